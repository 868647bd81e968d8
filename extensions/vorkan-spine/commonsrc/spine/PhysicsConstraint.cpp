// Physics constraints: springs stepped over the elapsed time. Main thread.

#include "Constraints.h"

#include <math.h>

// Makes a bone lag and swing as if held by damped springs. Each update turns the bone's movement
// since the last one into position, rotation and scale offsets, steps them over the elapsed
// skeleton time in fixed steps, and adds them to the bone's world transform. Because they are
// added, that transform must be computed afresh before each update. The first simulation after
// creation or a reset only records where the bone is. The skeleton's bones must exist before a
// constraint is created.
spPhysicsConstraint* spPhysicsConstraint_create(spPhysicsConstraintData* data, spSkeleton* skeleton)
{
    spPhysicsConstraint* self = SP_NEW(spPhysicsConstraint);
    self->data = data;
    self->skeleton = skeleton;
    self->bone = skeleton->bones[data->bone->index];
    spPhysicsConstraint_setToSetupPose(self);
    self->reset = SP_TRUE;
    return self;
}

void spPhysicsConstraint_dispose(spPhysicsConstraint* self)
{
    SP_FREE(self);
}

// Restores only the tunable settings. Offsets, velocities and the reset flag are kept, so a swing
// in progress carries on through a return to the setup pose.
void spPhysicsConstraint_setToSetupPose(spPhysicsConstraint* self)
{
    const spPhysicsConstraintData* data = self->data;
    self->inertia = data->inertia;
    self->strength = data->strength;
    self->damping = data->damping;
    self->massInverse = data->massInverse;
    self->wind = data->wind;
    self->gravity = data->gravity;
    self->mix = data->mix;
}

// Taking the current time as lastTime keeps time from before the reset out of the next delta.
void spPhysicsConstraint_reset(spPhysicsConstraint* self)
{
    self->remaining = 0;
    self->lastTime = self->skeleton->time;
    self->reset = SP_TRUE;
    self->xOffset = self->xVelocity = 0;
    self->yOffset = self->yVelocity = 0;
    self->rotateOffset = self->rotateVelocity = 0;
    self->scaleOffset = self->scaleVelocity = 0;
}

static float Clamp(float value, float low, float high)
{
    return value < low ? low : (value > high ? high : value);
}

static void ApplyTranslationOffsets(spPhysicsConstraint* self, int x, int y)
{
    if (x)
        self->bone->worldX += self->xOffset * self->mix * self->data->x;
    if (y)
        self->bone->worldY += self->yOffset * self->mix * self->data->y;
}

// Steps the springs over the time gathered since the previous update.
static void Simulate(spPhysicsConstraint* self, int x, int y, int rotateOrShearX, int scaleX)
{
    const spPhysicsConstraintData* data = self->data;
    spBone* bone = self->bone;
    float l = bone->data->length;
    float delta = fmaxf(self->skeleton->time - self->lastTime, 0);
    self->remaining += delta;
    self->lastTime = self->skeleton->time;
    float bx = bone->worldX, by = bone->worldY;
    if (self->reset)
    {
        self->reset = SP_FALSE;
        self->inputX = bx;
        self->inputY = by;
        self->positionX = bx;
        self->positionY = by;
        return;
    }
    // A d of -1 means the damping factor is not worked out yet; the rotation block computes it
    // only if the translation block did not.
    float a = self->remaining, i = self->inertia, t = data->step, f = self->skeleton->data->referenceScale, d = -1;
    // The limit acts as a speed: 1000 with a delta of 0.02 lets through at most 20 units of bone
    // movement.
    float q = data->limit * delta;
    // A step that is not positive and finite never advances the loops below.
    int canStep = t > 0 && isfinite(t);
    if (x || y)
    {
        if (x)
        {
            // The offset takes the reverse of the bone's movement: going from 10 to 14 with
            // inertia 0.5 adds -2, so the bone trails behind.
            self->xOffset += Clamp((self->inputX - bx) * i, -q, q);
            self->inputX = bx;
        }
        if (y)
        {
            self->yOffset += Clamp((self->inputY - by) * i, -q, q);
            self->inputY = by;
        }
        if (canStep && a >= t)
        {
            // Damping is given per 1/60 second and raised to fit the step: 0.5 with a step of 1/30
            // becomes 0.25.
            d = powf(self->damping, 60 * t);
            float m = self->massInverse * t, e = self->strength, w = self->wind * f;
            float g = self->gravity * f * (spBone_isYDown() ? -1 : 1);
            do
            {
                if (x)
                {
                    self->xVelocity += (w - self->xOffset * e) * m;
                    self->xOffset += self->xVelocity * t;
                    self->xVelocity *= d;
                }
                if (y)
                {
                    self->yVelocity -= (g + self->yOffset * e) * m;
                    self->yOffset += self->yVelocity * t;
                    self->yVelocity *= d;
                }
                a -= t;
            } while (a >= t);
        }
        ApplyTranslationOffsets(self, x, y);
    }
    if (rotateOrShearX || scaleX)
    {
        float ca = atan2f(bone->c, bone->a), cosine, sine, mr = 0;
        float dx = Clamp(self->positionX - bone->worldX, -q, q), dy = Clamp(self->positionY - bone->worldY, -q, q);
        if (rotateOrShearX)
        {
            mr = (data->rotate + data->shearX) * self->mix;
            // The atan2f arguments point from the bone's new origin to where its tip was, so r is
            // the turn that would keep it pointing there, less the rotation offset already held.
            float r = atan2f(dy + self->tipY, dx + self->tipX) - ca - self->rotateOffset * mr;
            // The ceilf term wraps r to within half a turn, so the spring takes the short way
            // round: 4 radians becomes about -2.28.
            self->rotateOffset += (r - ceilf(r * 0.15915494f - 0.5f) * SP_PI2) * i;
            r = self->rotateOffset * mr + ca;
            cosine = cosf(r);
            sine = sinf(r);
        }
        else
        {
            cosine = cosf(ca);
            sine = sinf(ca);
        }
        if (scaleX)
        {
            // scaleOffset is a fraction of the bone's length: moving 5 units forward along a bone
            // 50 long, at inertia 1, adds -0.1. A zero length cannot be divided by and is skipped.
            float length = l * spBone_getWorldScaleX(bone);
            if (length > 0)
                self->scaleOffset += (dx * cosine + dy * sine) * i / length;
        }
        a = self->remaining;
        if (canStep && a >= t)
        {
            if (d == -1)
                d = powf(self->damping, 60 * t);
            float m = self->massInverse * t, e = self->strength, w = self->wind, g = self->gravity, h = l / f;
            // At least one step is due here, so time is taken off first. The direction is
            // recomputed only if rotation changed it and another step follows.
            while (SP_TRUE)
            {
                a -= t;
                if (scaleX)
                {
                    self->scaleVelocity += (w * cosine - g * sine - self->scaleOffset * e) * m;
                    self->scaleOffset += self->scaleVelocity * t;
                    self->scaleVelocity *= d;
                }
                if (!rotateOrShearX)
                {
                    if (a < t)
                        break;
                    continue;
                }
                self->rotateVelocity -= ((w * sine + g * cosine) * h + self->rotateOffset * e) * m;
                self->rotateOffset += self->rotateVelocity * t;
                self->rotateVelocity *= d;
                if (a < t)
                    break;
                float r = self->rotateOffset * mr + ca;
                cosine = cosf(r);
                sine = sinf(r);
            }
        }
    }
    // Time short of a full step carries over: 0.05 gathered with a step of 0.02 gives two steps
    // and leaves 0.01.
    self->remaining = a;
    self->positionX = bone->worldX;
    self->positionY = bone->worldY;
}

void spPhysicsConstraint_update(spPhysicsConstraint* self, spPhysics physics)
{
    float mix = self->mix;
    if (mix == 0 || physics == SP_PHYSICS_NONE)
        return;
    const spPhysicsConstraintData* data = self->data;
    int x = data->x > 0, y = data->y > 0, rotateOrShearX = data->rotate > 0 || data->shearX > 0, scaleX = data->scaleX > 0;
    spBone* bone = self->bone;
    switch (physics)
    {
    case SP_PHYSICS_RESET:
        spPhysicsConstraint_reset(self);
        Simulate(self, x, y, rotateOrShearX, scaleX);
        break;
    case SP_PHYSICS_UPDATE:
        Simulate(self, x, y, rotateOrShearX, scaleX);
        break;
    case SP_PHYSICS_POSE:
        ApplyTranslationOffsets(self, x, y);
        break;
    default:
        return;
    }
    if (rotateOrShearX)
    {
        float o = self->rotateOffset * mix;
        if (data->shearX > 0)
        {
            // With shear, the y axis turns by the rotate share only and the x axis by both: an o
            // of 0.2 with rotate 0.5 and shearX 0.25 gives 0.1 and 0.15 radians.
            float r = 0;
            if (data->rotate > 0)
            {
                r = o * data->rotate;
                float cosine = cosf(r), sine = sinf(r), b = bone->b;
                bone->b = cosine * b - sine * bone->d;
                bone->d = sine * b + cosine * bone->d;
            }
            r += o * data->shearX;
            float cosine = cosf(r), sine = sinf(r), a = bone->a;
            bone->a = cosine * a - sine * bone->c;
            bone->c = sine * a + cosine * bone->c;
        }
        else
            _spBone_rotateWorld(bone, o * data->rotate);
    }
    if (scaleX)
    {
        float s = 1 + self->scaleOffset * mix * data->scaleX;
        bone->a *= s;
        bone->c *= s;
    }
    // A pose-only update keeps the stored tip, so the next simulation still measures from the last
    // simulated one.
    if (physics != SP_PHYSICS_POSE)
    {
        float l = bone->data->length;
        self->tipX = l * bone->a;
        self->tipY = l * bone->c;
    }
    spBone_updateAppliedTransform(bone);
}

// Shifts the remembered positions the opposite way, so the next simulation sees the bone as having
// moved an extra x and y.
void spPhysicsConstraint_translate(spPhysicsConstraint* self, float x, float y)
{
    self->inputX -= x;
    self->inputY -= y;
    self->positionX -= x;
    self->positionY -= y;
}

// Passes on the shift that the turn gives the stored position: (10, 0) turned 90 degrees about the
// origin counts as an extra movement of (-10, 10).
void spPhysicsConstraint_rotate(spPhysicsConstraint* self, float x, float y, float degrees)
{
    float r = degrees * SP_DEG_RAD, cosine = cosf(r), sine = sinf(r);
    float dx = self->positionX - x, dy = self->positionY - y;
    spPhysicsConstraint_translate(self, dx * cosine - dy * sine - dx, dx * sine + dy * cosine - dy);
}
