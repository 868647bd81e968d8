// Constraint creation and IK constraints with one and two bones. Main thread.

#include "Constraints.h"

#include <math.h>

// Creates IK, transform and path constraints from their setup data and solves IK for chains of one
// or two bones. Creation looks up bones by name in the given skeleton, then copies the tunable
// values from the data. Each IK update passes the target's world position to a one-bone or
// two-bone solver. The solvers carry that position into the space of the first bone's parent, find
// the rotation still missing, scale it by the mix and rebuild the world transforms, parent before
// child.
template <typename Instance, typename Data>
static void ResolveBones(Instance* self, const Data* data, const spSkeleton* skeleton)
{
    self->bonesCount = data->bonesCount;
    self->bones = SP_MALLOC(spBone*, self->bonesCount);
    for (int i = 0; i < self->bonesCount; ++i)
        self->bones[i] = spSkeleton_findBone(skeleton, data->bones[i]->name);
}

spIkConstraint* spIkConstraint_create(spIkConstraintData* data, const spSkeleton* skeleton)
{
    spIkConstraint* self = SP_NEW(spIkConstraint);
    // Must be set before the setup pose call below, which reads its values through self->data.
    self->data = data;
    ResolveBones(self, data, skeleton);
    self->target = spSkeleton_findBone(skeleton, data->target->name);
    spIkConstraint_setToSetupPose(self);
    return self;
}

spTransformConstraint* spTransformConstraint_create(spTransformConstraintData* data, const spSkeleton* skeleton)
{
    spTransformConstraint* self = SP_NEW(spTransformConstraint);
    self->data = data;
    ResolveBones(self, data, skeleton);
    self->target = spSkeleton_findBone(skeleton, data->target->name);
    spTransformConstraint_setToSetupPose(self);
    return self;
}

spPathConstraint* spPathConstraint_create(spPathConstraintData* data, const spSkeleton* skeleton)
{
    spPathConstraint* self = SP_NEW(spPathConstraint);
    self->data = data;
    ResolveBones(self, data, skeleton);
    // Unlike the other two kinds, a path constraint targets a slot, because the path is an
    // attachment that the slot holds.
    self->target = spSkeleton_findSlot(skeleton, data->target->name);
    spPathConstraint_setToSetupPose(self);
    return self;
}

// IK and transform constraints own only their bones array.
template <typename T>
static void DisposeWithBones(T* self)
{
    SP_FREE(self->bones);
    SP_FREE(self);
}

void spIkConstraint_dispose(spIkConstraint* self) { DisposeWithBones(self); }
void spTransformConstraint_dispose(spTransformConstraint* self) { DisposeWithBones(self); }

void spIkConstraint_setToSetupPose(spIkConstraint* self)
{
    const spIkConstraintData* data = self->data;
    self->bendDirection = data->bendDirection;
    self->compress = data->compress;
    self->stretch = data->stretch;
    self->mix = data->mix;
    self->softness = data->softness;
}

void spIkConstraint_update(spIkConstraint* self)
{
    // With a mix of 0 the bones keep the transforms they already have.
    if (self->mix == 0)
        return;
    const spBone* target = self->target;
    if (self->bonesCount == 1)
        spIkConstraint_apply1(self->bones[0], target->worldX, target->worldY, self->compress, self->stretch,
                              self->data->uniform, self->mix);
    else if (self->bonesCount == 2)
        spIkConstraint_apply2(self->bones[0], self->bones[1], target->worldX, target->worldY, self->bendDirection,
                              self->stretch, self->data->uniform, self->softness, self->mix);
}

// The frame a bone's local pose is expressed in; a root bone's is the
// skeleton's own scale and position.
struct ParentFrame
{
    float a, b, c, d, worldX, worldY;
};

static ParentFrame FrameOfParent(const spBone* bone)
{
    const spBone* p = bone->parent;
    if (p)
        return {p->a, p->b, p->c, p->d, p->worldX, p->worldY};
    const spSkeleton* skeleton = bone->skeleton;
    // A root has no parent matrix, so the skeleton's scale forms a diagonal one; its y axis is
    // negated when y points down.
    return {skeleton->scaleX, 0, 0, skeleton->scaleY * (spBone_isYDown() ? -1 : 1), skeleton->x, skeleton->y};
}

static float Sign(float value)
{
    return value > 0 ? 1.0f : (value < 0 ? -1.0f : 0.0f);
}

// Aims one bone at a world position. The target is converted to the parent's space, its angle is
// compared with the bone's current one, and alpha scales the difference. Scale changes only if
// compress or stretch asks for it.
void spIkConstraint_apply1(spBone* bone, float targetX, float targetY, int compress, int stretch, int uniform, float alpha)
{
    const spSkeleton* skeleton = bone->skeleton;
    const ParentFrame p = FrameOfParent(bone);
    float pa = p.a, pb = p.b, pc = p.c, pd = p.d;
    // Starting from the negated current angle makes the final sum a correction to add, not an
    // absolute rotation.
    float rotationIK = -bone->appliedShearX - bone->appliedRotation, tx, ty;
    switch (bone->inherit)
    {
    case SP_INHERIT_ONLYTRANSLATION:
        // This bone ignores its parent's axes, so a plain world offset is enough; the signs undo a
        // mirrored skeleton.
        tx = (targetX - bone->worldX) * Sign(skeleton->scaleX);
        ty = (targetY - bone->worldY) * Sign(skeleton->scaleY);
        break;
    case SP_INHERIT_NOROTATIONORREFLECTION:
    {
        // Rebuilds the parent's y axis at a right angle to its x axis. Taking the absolute
        // determinant drops any reflection: with unit skeleton scale, x axis (0, 2) and y axis (3,
        // 0) give s = 1.5 and a new y axis of (-3, 0).
        float s = fabsf(pa * pd - pb * pc) / fmaxf(0.0001f, pa * pa + pc * pc);
        float sa = pa / skeleton->scaleX, sc = pc / skeleton->scaleY;
        pb = -sc * s * skeleton->scaleX;
        pd = sa * s * skeleton->scaleY;
        // The bone does not inherit the parent's rotation, so that angle has to be part of its
        // own.
        rotationIK += atan2f(sc, sa) * SP_RAD_DEG;
    }
    // fall through
    default:
    {
        float x = targetX - p.worldX, y = targetY - p.worldY, det = pa * pd - pb * pc;
        // A collapsed parent matrix has no inverse; a zero offset avoids the division.
        if (fabsf(det) <= 0.0001f)
            tx = ty = 0;
        else
        {
            // Applies the inverse of the parent matrix, then measures from the bone's own origin.
            tx = (x * pd - y * pb) / det - bone->appliedX;
            ty = (y * pa - x * pc) / det - bone->appliedY;
        }
    }
    }
    rotationIK += atan2f(ty, tx) * SP_RAD_DEG;
    // A negative x scale makes the bone point backwards, hence the half turn.
    if (bone->appliedScaleX < 0)
        rotationIK += 180;
    // Wrapping before the mix makes the bone turn the short way: 190 becomes -170, so half a mix
    // turns it by -85 and not 95.
    rotationIK = _spWrap180(rotationIK);
    float sx = bone->appliedScaleX, sy = bone->appliedScaleY;
    if (compress || stretch)
    {
        if (bone->inherit == SP_INHERIT_NOSCALE || bone->inherit == SP_INHERIT_NOSCALEORREFLECTION)
        {
            // The parent's scale does not affect this bone's length, so the distance is measured
            // in world units instead.
            tx = targetX - bone->worldX;
            ty = targetY - bone->worldY;
        }
        float b = bone->data->length * sx, dd = sqrtf(tx * tx + ty * ty);
        if ((compress && dd < b) || (stretch && dd > b && b > 0.0001f))
        {
            // Mixes from no change to an exact fit. For length 100, distance 150 and alpha 0.5, s
            // is (1.5 - 1) * 0.5 + 1 = 1.25.
            float s = (dd / b - 1) * alpha + 1;
            sx *= s;
            if (uniform)
                sy *= s;
        }
    }
    spBone_updateWorldTransformWith(bone, bone->appliedX, bone->appliedY, bone->appliedRotation + rotationIK * alpha, sx,
                                    sy, bone->appliedShearX, bone->appliedShearY);
}

// Bends two bones so the child's tip reaches the target. It works in the space of the parent's
// parent, with l1 and l2 as the bone lengths, a1 as the parent's angle and a2 as the child's angle
// relative to it.
void spIkConstraint_apply2(spBone* parent, spBone* child, float targetX, float targetY, int bendDir, int stretch,
                           int uniform, float softness, float alpha)
{
    float px = parent->appliedX, py = parent->appliedY, psx = parent->appliedScaleX, psy = parent->appliedScaleY;
    float sx = psx, sy = psy, csx = child->appliedScaleX;
    int o1, o2, s2;
    // The solver needs positive scales. The removed signs live on in o1 and o2, half turns in
    // degrees, and in s2, the direction of the child's rotation; sx and sy keep the signed values.
    if (psx < 0)
    {
        psx = -psx;
        o1 = 180;
        s2 = -1;
    }
    else
    {
        o1 = 0;
        s2 = 1;
    }
    if (psy < 0)
    {
        psy = -psy;
        s2 = -s2;
    }
    if (csx < 0)
    {
        csx = -csx;
        o2 = 180;
    }
    else
        o2 = 0;
    float cx = child->appliedX, cy, cwx, cwy;
    int u = fabsf(psx - psy) <= 0.0001f;
    if (!u || stretch)
    {
        // Unequal scales and stretching are solved with the child on the parent's x axis. This 0
        // is also what the child is given as its y position below.
        cy = 0;
        cwx = parent->a * cx + parent->worldX;
        cwy = parent->c * cx + parent->worldY;
    }
    else
    {
        cy = child->appliedY;
        cwx = parent->a * cx + parent->b * cy + parent->worldX;
        cwy = parent->c * cx + parent->d * cy + parent->worldY;
    }
    const ParentFrame pp = FrameOfParent(parent);
    float a = pp.a, b = pp.b, c = pp.c, d = pp.d;
    float id = a * d - b * c;
    id = fabsf(id) <= 0.0001f ? 0 : 1 / id;
    float x = cwx - pp.worldX, y = cwy - pp.worldY;
    float dx = (x * d - y * b) * id - px, dy = (y * a - x * c) * id - py;
    float l1 = sqrtf(dx * dx + dy * dy), l2 = child->data->length * csx, a1, a2;
    // Both joints coincide, so there is no triangle to solve: the parent aims alone and the child
    // gets rotation 0.
    if (l1 < 0.0001f)
    {
        spIkConstraint_apply1(parent, targetX, targetY, SP_FALSE, stretch, SP_FALSE, alpha);
        spBone_updateWorldTransformWith(child, cx, cy, 0, child->appliedScaleX, child->appliedScaleY,
                                        child->appliedShearX, child->appliedShearY);
        return;
    }
    x = targetX - pp.worldX;
    y = targetY - pp.worldY;
    float tx = (x * d - y * b) * id - px, ty = (y * a - x * c) * id - py;
    float dd = tx * tx + ty * ty;
    if (softness != 0)
    {
        // Pulls the target in near full reach so the joint does not snap straight. With lengths 50
        // and 50, unit scales and softness 10, a target at 100 is moved to 97.5, and one at 110 to
        // 100.
        softness *= psx * (csx + 1) * 0.5f;
        float td = sqrtf(dd), sd = td - l1 - l2 * psx + softness;
        if (sd > 0)
        {
            float p = fminf(1, sd / (softness * 2)) - 1;
            p = (sd - softness * (1 - p * p)) / td;
            tx -= p * tx;
            ty -= p * ty;
            dd = tx * tx + ty * ty;
        }
    }
    if (u)
    {
        l2 *= psx;
        // Law of cosines for equal parent scales: lengths 3 and 4 with a target at distance 5 give
        // 0, a right angle at the joint.
        float cosine = (dd - l1 * l1 - l2 * l2) / (2 * l1 * l2);
        if (cosine < -1)
        {
            // The target is closer than the folded chain can reach, so the child folds back
            // completely.
            cosine = -1;
            a2 = SP_PI * bendDir;
        }
        else if (cosine > 1)
        {
            // The target is out of reach: the chain goes straight, and stretch lengthens it
            // through the parent's scale.
            cosine = 1;
            a2 = 0;
            if (stretch)
            {
                float s = (sqrtf(dd) / (l1 + l2) - 1) * alpha + 1;
                sx *= s;
                if (uniform)
                    sy *= s;
            }
        }
        else
            a2 = acosf(cosine) * bendDir;
        // (A, B) is the tip with the parent unrotated; the single atan2 yields the target's angle
        // minus the tip's.
        float A = l1 + l2 * cosine, B = l2 * sinf(a2);
        a1 = atan2f(ty * A - tx * B, tx * A + ty * B);
    }
    else
    {
        // Under unequal scales the child's tip traces an ellipse with half axes A and B around the
        // joint. Its crossing with the circle through the target leads to the quadratic c2 * x * x
        // + c1 * x + c0 = 0.
        float A = psx * l2, B = psy * l2, aa = A * A, bb = B * B, ta = atan2f(ty, tx);
        float c0 = bb * l1 * l1 + aa * dd - aa * bb, c1 = -2 * bb * l1, c2 = bb - aa;
        float disc = c1 * c1 - 4 * c2 * c0;
        int solved = SP_FALSE;
        if (disc >= 0)
        {
            float q = sqrtf(disc);
            // Giving q the sign of c1 avoids subtracting nearly equal numbers; the two roots are
            // then q / c2 and c0 / q.
            if (c1 < 0)
                q = -q;
            q = -(c1 + q) * 0.5f;
            float r0 = q / c2, r1 = c0 / q;
            float r = fabsf(r0) < fabsf(r1) ? r0 : r1;
            float yy = dd - r * r;
            if (yy > 0)
            {
                yy = sqrtf(yy) * bendDir;
                a1 = ta - atan2f(yy, r);
                // Dividing by the scales turns the point on the ellipse back into the child's own
                // rotation.
                a2 = atan2f(yy / psy, (r - l1) / psx);
                solved = SP_TRUE;
            }
        }
        if (!solved)
        {
            // No crossing was found, so the tip goes to the ellipse's nearest or farthest point.
            // The candidates start at its two ends on the x axis, angles PI and 0.
            float minAngle = SP_PI, minX = l1 - A, minDist = minX * minX, minY = 0;
            float maxAngle = 0, maxX = l1 + A, maxDist = maxX * maxX, maxY = 0;
            // Cosine of the angle where the distance has another extreme; outside -1 to 1 there is
            // none.
            c0 = -A * l1 / (aa - bb);
            if (c0 >= -1 && c0 <= 1)
            {
                c0 = acosf(c0);
                float xx = A * cosf(c0) + l1, yy = B * sinf(c0), dist = xx * xx + yy * yy;
                if (dist < minDist)
                {
                    minAngle = c0;
                    minDist = dist;
                    minX = xx;
                    minY = yy;
                }
                if (dist > maxDist)
                {
                    maxAngle = c0;
                    maxDist = dist;
                    maxX = xx;
                    maxY = yy;
                }
            }
            if (dd <= (minDist + maxDist) * 0.5f)
            {
                a1 = ta - atan2f(minY * bendDir, minX);
                a2 = minAngle * bendDir;
            }
            else
            {
                a1 = ta - atan2f(maxY * bendDir, maxX);
                a2 = maxAngle * bendDir;
            }
        }
    }
    // The solver measured the parent along the line to the child's origin. This is that line's
    // angle from the parent's x axis, taken off the parent and given to the child.
    float os = atan2f(cy, cx) * s2;
    float r = _spWrap180((a1 - os) * SP_RAD_DEG + o1 - parent->appliedRotation);
    // The parent goes first because the child's world transform is built on it. It is written with
    // zero shear.
    spBone_updateWorldTransformWith(parent, px, py, parent->appliedRotation + r * alpha, sx, sy, 0, 0);
    r = _spWrap180(((a2 + os) * SP_RAD_DEG - child->appliedShearX) * s2 + o2 - child->appliedRotation);
    spBone_updateWorldTransformWith(child, cx, cy, child->appliedRotation + r * alpha, child->appliedScaleX,
                                    child->appliedScaleY, child->appliedShearX, child->appliedShearY);
}
