// Bones: setup pose, world transforms and local/world conversions. Main thread.

#include "Skeleton.h"
#include "Constraints.h"

#include <math.h>

// Shared by all skeletons. A change shows in a bone only when its world transform is next
// computed, because the flag enters through SkeletonScaleY.
static int g_YDown = 0;

void spBone_setYDown(int yDown) { g_YDown = yDown; }
int spBone_isYDown() { return g_YDown; }

spBone* spBone_create(spBoneData* data, spSkeleton* skeleton, spBone* parent)
{
    spBone* self = SP_NEW(spBone);
    self->data = data;
    self->skeleton = skeleton;
    self->parent = parent;
    self->a = self->d = 1;
    self->active = SP_TRUE;
    spBone_setToSetupPose(self);
    return self;
}

// Frees the array of child pointers but not the child bones, which need their own dispose call.
// The data, skeleton and parent are left alone.
void spBone_dispose(spBone* self)
{
    SP_FREE(self->children);
    SP_FREE(self);
}

// Resets just the local pose. The applied values and the world matrix keep their old contents
// until the next world transform update.
void spBone_setToSetupPose(spBone* self)
{
    const spBoneData* data = self->data;
    self->x = data->x;
    self->y = data->y;
    self->rotation = data->rotation;
    self->scaleX = data->scaleX;
    self->scaleY = data->scaleY;
    self->shearX = data->shearX;
    self->shearY = data->shearY;
    self->inherit = data->inherit;
}

// Works from the applied values, not from x, y, rotation and the rest, so changes made to the
// applied pose after the local one was read are kept.
void spBone_update(spBone* self)
{
    spBone_updateWorldTransformWith(self, self->appliedX, self->appliedY, self->appliedRotation, self->appliedScaleX,
                                    self->appliedScaleY, self->appliedShearX, self->appliedShearY);
}

static float SkeletonScaleY(const spSkeleton* skeleton)
{
    return skeleton->scaleY * (g_YDown ? -1 : 1);
}

// Stores the given pose as the applied pose, then combines it with the parent's world matrix. The
// parent must be up to date first, as its matrix is read as it stands. In the result (a, c) is the
// bone's x axis and (b, d) its y axis, both in world space.
void spBone_updateWorldTransformWith(spBone* self, float x, float y, float rotation, float scaleX, float scaleY,
                                     float shearX, float shearY)
{
    const spSkeleton* skeleton = self->skeleton;
    float sx = skeleton->scaleX, sy = SkeletonScaleY(skeleton);
    self->appliedX = x;
    self->appliedY = y;
    self->appliedRotation = rotation;
    self->appliedScaleX = scaleX;
    self->appliedScaleY = scaleY;
    self->appliedShearX = shearX;
    self->appliedShearY = shearY;

    const spBone* parent = self->parent;
    if (!parent)
    {
        // The y axis starts 90 degrees ahead of the x axis and each shear turns one axis alone:
        // rotation 30 with shearY 10 puts the axes at 30 and 130 degrees.
        float rx = (rotation + shearX) * SP_DEG_RAD, ry = (rotation + 90 + shearY) * SP_DEG_RAD;
        self->a = cosf(rx) * scaleX * sx;
        self->b = cosf(ry) * scaleY * sx;
        self->c = sinf(rx) * scaleX * sy;
        self->d = sinf(ry) * scaleY * sy;
        // Skeleton scale and position enter at the root; children receive them through the parent
        // matrix.
        self->worldX = x * sx + skeleton->x;
        self->worldY = y * sy + skeleton->y;
        return;
    }
    float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
    self->worldX = pa * x + pb * y + parent->worldX;
    self->worldY = pc * x + pd * y + parent->worldY;

    switch (self->inherit)
    {
    case SP_INHERIT_NORMAL:
    {
        float rx = (rotation + shearX) * SP_DEG_RAD, ry = (rotation + 90 + shearY) * SP_DEG_RAD;
        float la = cosf(rx) * scaleX, lb = cosf(ry) * scaleY, lc = sinf(rx) * scaleX, ld = sinf(ry) * scaleY;
        self->a = pa * la + pb * lc;
        self->b = pa * lb + pb * ld;
        self->c = pc * la + pd * lc;
        self->d = pc * lb + pd * ld;
        // Returns instead of breaking because the parent matrix already contains the skeleton
        // scale; the multiplication after the switch would apply it twice.
        return;
    }
    case SP_INHERIT_ONLYTRANSLATION:
    {
        // The axes ignore the parent's matrix, though the position computed above still follows
        // it.
        float rx = (rotation + shearX) * SP_DEG_RAD, ry = (rotation + 90 + shearY) * SP_DEG_RAD;
        self->a = cosf(rx) * scaleX;
        self->b = cosf(ry) * scaleY;
        self->c = sinf(rx) * scaleX;
        self->d = sinf(ry) * scaleY;
        break;
    }
    case SP_INHERIT_NOROTATIONORREFLECTION:
    {
        float s = pa * pa + pc * pc, prx;
        if (s > 0.0001f)
        {
            // Rebuilds the parent's y axis at right angles to its x axis, using the absolute
            // determinant to drop reflection, and then subtracts the parent's angle prx. With
            // skeleton scale 1, a parent turned 90 degrees at scale 2 has pa = 0 and pc = 2, so s
            // = 1, pb = 2, pd = 0 and prx = 90. An unrotated child of scale 1 ends with a = d = 2
            // and b = c = 0: scale kept, rotation gone.
            s = fabsf(pa * pd - pb * pc) / s;
            pa /= sx;
            pc /= sy;
            pb = pc * s;
            pd = pa * s;
            prx = atan2f(pc, pa) * SP_RAD_DEG;
        }
        else
        {
            // The parent's x axis has almost no length here, so the angle comes from its y axis
            // and the division by s is avoided.
            pa = 0;
            pc = 0;
            prx = 90 - atan2f(pd, pb) * SP_RAD_DEG;
        }
        float rx = (rotation + shearX - prx) * SP_DEG_RAD, ry = (rotation + shearY - prx + 90) * SP_DEG_RAD;
        float la = cosf(rx) * scaleX, lb = cosf(ry) * scaleY, lc = sinf(rx) * scaleX, ld = sinf(ry) * scaleY;
        self->a = pa * la - pb * lc;
        self->b = pa * lb - pb * ld;
        self->c = pc * la + pd * lc;
        self->d = pc * lb + pd * ld;
        break;
    }
    case SP_INHERIT_NOSCALE:
    case SP_INHERIT_NOSCALEORREFLECTION:
    {
        float r = rotation * SP_DEG_RAD, cosine = cosf(r), sine = sinf(r);
        // Sends the bone's rotated x axis through the parent, with the skeleton scale divided out
        // because it is multiplied back after the switch.
        float za = (pa * cosine + pb * sine) / sx;
        float zc = (pc * cosine + pd * sine) / sy;
        float s = sqrtf(za * za + zc * zc);
        // Normalises the axis to length 1. A length near zero is not inverted, which avoids a
        // division by zero and leaves the axis tiny.
        if (s > 0.00001f)
            s = 1 / s;
        za *= s;
        zc *= s;
        s = sqrtf(za * za + zc * zc);
        // A negative determinant means mirroring, but a skeleton flipped on one axis causes that
        // by itself. The y axis is turned round only when the parent's mirroring differs from the
        // skeleton's: with sx = 1, sy = -1 and a negative determinant, nothing is flipped.
        if (self->inherit == SP_INHERIT_NOSCALE && (pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0)))
            s = -s;
        r = SP_PI / 2 + atan2f(zc, za);
        float zb = cosf(r) * s, zd = sinf(r) * s;
        float shx = shearX * SP_DEG_RAD, shy = (90 + shearY) * SP_DEG_RAD;
        float la = cosf(shx) * scaleX, lb = cosf(shy) * scaleY, lc = sinf(shx) * scaleX, ld = sinf(shy) * scaleY;
        self->a = za * la + zb * lc;
        self->b = za * lb + zb * ld;
        self->c = zc * la + zd * lc;
        self->d = zc * lb + zd * ld;
        break;
    }
    default:
        break;
    }
    self->a *= sx;
    self->b *= sx;
    self->c *= sy;
    self->d *= sy;
}

// Goes the other way from spBone_updateWorldTransformWith: reads the world matrix and derives
// applied values from it, for use after the matrix was changed directly. The parent's world matrix
// must be current.
void spBone_updateAppliedTransform(spBone* self)
{
    const spSkeleton* skeleton = self->skeleton;
    float sx = skeleton->scaleX, sy = SkeletonScaleY(skeleton);
    const spBone* parent = self->parent;
    float a = self->a, b = self->b, c = self->c, d = self->d;
    if (!parent)
    {
        self->appliedX = self->worldX - skeleton->x;
        self->appliedY = self->worldY - skeleton->y;
        self->appliedRotation = atan2f(c, a) * SP_RAD_DEG;
        self->appliedScaleX = sqrtf(a * a + c * c);
        self->appliedScaleY = sqrtf(b * b + d * d);
        self->appliedShearX = 0;
        self->appliedShearY = atan2f(a * b + c * d, a * d - b * c) * SP_RAD_DEG;
        return;
    }
    float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
    float pid = 1 / (pa * pd - pb * pc);
    float ia = pd * pid, ib = pb * pid, ic = pc * pid, id = pa * pid;
    float dx = self->worldX - parent->worldX, dy = self->worldY - parent->worldY;
    self->appliedX = dx * ia - dy * ib;
    self->appliedY = dy * id - dx * ic;

    float ra, rb, rc, rd;
    if (self->inherit == SP_INHERIT_ONLYTRANSLATION)
    {
        ra = a;
        rb = b;
        rc = c;
        rd = d;
    }
    else
    {
        if (self->inherit == SP_INHERIT_NOROTATIONORREFLECTION)
        {
            float s = fabsf(pa * pd - pb * pc) / (pa * pa + pc * pc);
            float sa = pa / sx, sc = pc / sy;
            pb = -sc * s * sx;
            pd = sa * s * sy;
            pid = 1 / (pa * pd - pb * pc);
            ia = pd * pid;
            ib = pb * pid;
        }
        else if (self->inherit == SP_INHERIT_NOSCALE || self->inherit == SP_INHERIT_NOSCALEORREFLECTION)
        {
            float r = self->rotation * SP_DEG_RAD, cosine = cosf(r), sine = sinf(r);
            pa = (pa * cosine + pb * sine) / sx;
            pc = (pc * cosine + pd * sine) / sy;
            float s = sqrtf(pa * pa + pc * pc);
            if (s > 0.00001f)
                s = 1 / s;
            pa *= s;
            pc *= s;
            s = sqrtf(pa * pa + pc * pc);
            // pid still holds the inverse of the parent's original determinant, whose sign tells
            // whether the parent mirrors. This test must come before pid is recomputed below.
            if (self->inherit == SP_INHERIT_NOSCALE && (pid < 0) != ((sx < 0) != (sy < 0)))
                s = -s;
            r = SP_PI / 2 + atan2f(pc, pa);
            pb = cosf(r) * s;
            pd = sinf(r) * s;
            pid = 1 / (pa * pd - pb * pc);
            ia = pd * pid;
            ib = pb * pid;
            ic = pc * pid;
            id = pa * pid;
        }
        // Multiplies the inverse parent matrix by the world matrix, leaving the bone's own axes
        // (ra, rc) and (rb, rd).
        ra = ia * a - ib * c;
        rb = ia * b - ib * d;
        rc = id * c - ic * a;
        rd = id * d - ic * b;
    }
    // Shear on x cannot be told apart from rotation in a matrix, so it is reported as zero and
    // ends up in the rotation.
    self->appliedShearX = 0;
    self->appliedScaleX = sqrtf(ra * ra + rc * rc);
    if (self->appliedScaleX > 0.0001f)
    {
        float det = ra * rd - rb * rc;
        self->appliedScaleY = det / self->appliedScaleX;
        self->appliedShearY = -atan2f(ra * rb + rc * rd, det) * SP_RAD_DEG;
        self->appliedRotation = atan2f(rc, ra) * SP_RAD_DEG;
    }
    else
    {
        self->appliedScaleX = 0;
        self->appliedScaleY = sqrtf(rb * rb + rd * rd);
        self->appliedShearY = 0;
        self->appliedRotation = 90 - atan2f(rd, rb) * SP_RAD_DEG;
    }
}

void spBone_localToWorld(const spBone* self, float localX, float localY, float* worldX, float* worldY)
{
    *worldX = localX * self->a + localY * self->b + self->worldX;
    *worldY = localX * self->c + localY * self->d + self->worldY;
}

float spBone_getWorldRotationX(const spBone* self) { return atan2f(self->c, self->a) * SP_RAD_DEG; }
// Being lengths of the axes, these two scales are never negative, so mirroring does not show in
// them.
float spBone_getWorldScaleX(const spBone* self) { return sqrtf(self->a * self->a + self->c * self->c); }
float spBone_getWorldScaleY(const spBone* self) { return sqrtf(self->b * self->b + self->d * self->d); }

// Turns both axes in world space and leaves worldX and worldY alone, so the bone spins about its
// own origin. Children and the applied values are not refreshed here.
void _spBone_rotateWorld(spBone* bone, float radians)
{
    float cosine = cosf(radians), sine = sinf(radians);
    float a = bone->a, b = bone->b, c = bone->c, d = bone->d;
    bone->a = cosine * a - sine * c;
    bone->b = cosine * b - sine * d;
    bone->c = sine * a + cosine * c;
    bone->d = sine * b + cosine * d;
}

// Adds or removes a single turn, so the input must lie within three half turns of zero, as the
// difference of two atan2f results does. For example 3.5 becomes about -2.78.
float _spWrapPi(float r)
{
    if (r > SP_PI)
        r -= SP_PI2;
    else if (r < -SP_PI)
        r += SP_PI2;
    return r;
}

// Same single step in degrees: 270 becomes -90 and 180 stays, but 600 would only come down to 240.
float _spWrap180(float r)
{
    if (r > 180)
        r -= 360;
    else if (r < -180)
        r += 360;
    return r;
}
