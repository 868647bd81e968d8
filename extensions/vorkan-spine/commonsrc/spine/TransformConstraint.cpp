// Transform constraints in absolute or relative, world or local mode. Main thread.

#include "Constraints.h"

#include <math.h>

void spTransformConstraint_setToSetupPose(spTransformConstraint* self)
{
    const spTransformConstraintData* data = self->data;
    // Restores the mixes from the data and leaves the target and bone list untouched.
    self->mixRotate = data->mixRotate;
    self->mixX = data->mixX;
    self->mixY = data->mixY;
    self->mixScaleX = data->mixScaleX;
    self->mixScaleY = data->mixScaleY;
    self->mixShearY = data->mixShearY;
}

static void ApplyAbsoluteWorld(spTransformConstraint* self, float offsetRotation, float offsetShearY)
{
    const spTransformConstraintData* data = self->data;
    const spBone* target = self->target;
    // World axes of the target: (a, c) is its x axis and (b, d) its y axis. The offsets passed in
    // are already in radians with their sign settled.
    float ta = target->a, tb = target->b, tc = target->c, td = target->d;
    for (int i = 0; i < self->bonesCount; ++i)
    {
        spBone* bone = self->bones[i];
        // The difference is wrapped before it is scaled by the mix, so a partial mix turns the
        // short way round. Rotation comes first because the later steps read the rotated axes.
        if (self->mixRotate != 0)
            _spBone_rotateWorld(bone, _spWrapPi(atan2f(tc, ta) - atan2f(bone->c, bone->a) + offsetRotation) * self->mixRotate);
        if (self->mixX != 0 || self->mixY != 0)
        {
            float x, y;
            // The offset is a point in the target's own space, so it turns and scales with the
            // target. The bone then moves part of the way there.
            spBone_localToWorld(target, data->offsetX, data->offsetY, &x, &y);
            bone->worldX += (x - bone->worldX) * self->mixX;
            bone->worldY += (y - bone->worldY) * self->mixY;
        }
        if (self->mixScaleX > 0)
        {
            float s = sqrtf(bone->a * bone->a + bone->c * bone->c);
            // Turns s from a length into the ratio of new to old length. For length 2, target
            // length 4, no offset and mix 0.5, it is (2 + 1) / 2 = 1.5, making the axis 3 long. A
            // zero length skips the division and stays zero.
            if (s != 0)
                s = (s + (sqrtf(ta * ta + tc * tc) - s + data->offsetScaleX) * self->mixScaleX) / s;
            bone->a *= s;
            bone->c *= s;
        }
        if (self->mixScaleY > 0)
        {
            float s = sqrtf(bone->b * bone->b + bone->d * bone->d);
            if (s != 0)
                s = (s + (sqrtf(tb * tb + td * td) - s + data->offsetScaleY) * self->mixScaleY) / s;
            bone->b *= s;
            bone->d *= s;
        }
        if (self->mixShearY > 0)
        {
            // Shear is the angle between the two axes, so the target's angle is compared with the
            // bone's and just the y axis is turned. With the bone's x axis at 0, its y axis at 60
            // degrees, a target angle of 90 and mix 0.5, the y axis ends at 75.
            float by = atan2f(bone->d, bone->b);
            float r = _spWrapPi(atan2f(td, tb) - atan2f(tc, ta) - (by - atan2f(bone->c, bone->a)));
            r = by + (r + offsetShearY) * self->mixShearY;
            // The length is taken before the axis is rebuilt, so shearing keeps the scale set
            // above.
            float s = sqrtf(bone->b * bone->b + bone->d * bone->d);
            bone->b = cosf(r) * s;
            bone->d = sinf(r) * s;
        }
        // Comes last, once all direct edits to the bone's world values are done.
        spBone_updateAppliedTransform(bone);
    }
}

static void ApplyRelativeWorld(spTransformConstraint* self, float offsetRotation, float offsetShearY)
{
    const spTransformConstraintData* data = self->data;
    const spBone* target = self->target;
    float ta = target->a, tb = target->b, tc = target->c, td = target->d;
    // Relative mode adds the target's own rotation instead of closing a gap, so the amount does
    // not depend on the bone and is computed once.
    float rotation = _spWrapPi(atan2f(tc, ta) + offsetRotation) * self->mixRotate;
    for (int i = 0; i < self->bonesCount; ++i)
    {
        spBone* bone = self->bones[i];
        if (self->mixRotate != 0)
            _spBone_rotateWorld(bone, rotation);
        if (self->mixX != 0 || self->mixY != 0)
        {
            float x, y;
            spBone_localToWorld(target, data->offsetX, data->offsetY, &x, &y);
            // The target point is added to the bone's position, scaled by the mix, rather than
            // approached.
            bone->worldX += x * self->mixX;
            bone->worldY += y * self->mixY;
        }
        if (self->mixScaleX != 0)
        {
            // A target length of 1 counts as no change. Length 1.5 with no offset and mix 0.5
            // gives a factor of 1.25.
            float s = (sqrtf(ta * ta + tc * tc) - 1 + data->offsetScaleX) * self->mixScaleX + 1;
            bone->a *= s;
            bone->c *= s;
        }
        if (self->mixScaleY > 0)
        {
            float s = (sqrtf(tb * tb + td * td) - 1 + data->offsetScaleY) * self->mixScaleY + 1;
            bone->b *= s;
            bone->d *= s;
        }
        if (self->mixShearY > 0)
        {
            float r = _spWrapPi(atan2f(td, tb) - atan2f(tc, ta));
            // Unsheared axes are a quarter turn apart, so that is subtracted and just the target's
            // deviation from it is added.
            r = atan2f(bone->d, bone->b) + (r - SP_PI / 2 + offsetShearY) * self->mixShearY;
            float s = sqrtf(bone->b * bone->b + bone->d * bone->d);
            bone->b = cosf(r) * s;
            bone->d = sinf(r) * s;
        }
        spBone_updateAppliedTransform(bone);
    }
}

static float WrapDegrees(float r)
{
    // Brings an angle into the range above -180 up to and including 180: 270 becomes -90, and -180
    // becomes 180.
    return r - ceilf(r / 360 - 0.5f) * 360;
}

static float MixScale(float scale, float targetScale, float offset, float mix)
{
    if (mix != 0 && scale != 0)
        scale = (scale + (targetScale - scale + offset) * mix) / scale;
    return scale;
}

static void ApplyAbsoluteLocal(spTransformConstraint* self)
{
    const spTransformConstraintData* data = self->data;
    const spBone* target = self->target;
    for (int i = 0; i < self->bonesCount; ++i)
    {
        spBone* bone = self->bones[i];
        float rotation = bone->appliedRotation;
        // Local angles are in degrees, hence the degree wrap here in place of the radian one used
        // in world mode.
        if (self->mixRotate != 0)
            rotation += WrapDegrees(target->appliedRotation - rotation + data->offsetRotation) * self->mixRotate;
        float x = bone->appliedX + (target->appliedX - bone->appliedX + data->offsetX) * self->mixX;
        float y = bone->appliedY + (target->appliedY - bone->appliedY + data->offsetY) * self->mixY;
        float scaleX = MixScale(bone->appliedScaleX, target->appliedScaleX, data->offsetScaleX, self->mixScaleX);
        float scaleY = MixScale(bone->appliedScaleY, target->appliedScaleY, data->offsetScaleY, self->mixScaleY);
        float shearY = bone->appliedShearY;
        if (self->mixShearY != 0)
            shearY += WrapDegrees(target->appliedShearY - shearY + data->offsetShearY) * self->mixShearY;
        // Rebuilds the world transform from the mixed local values. Shear on x is passed through
        // unchanged, as there is no mix for it.
        spBone_updateWorldTransformWith(bone, x, y, rotation, scaleX, scaleY, bone->appliedShearX, shearY);
    }
}

static void ApplyRelativeLocal(spTransformConstraint* self)
{
    const spTransformConstraintData* data = self->data;
    const spBone* target = self->target;
    for (int i = 0; i < self->bonesCount; ++i)
    {
        spBone* bone = self->bones[i];
        // Adds the target's local values and offsets, scaled by the mix, to those of the bone. The
        // sum is not wrapped, so a target rotation of 270 at mix 0.5 adds 135.
        float rotation = bone->appliedRotation + (target->appliedRotation + data->offsetRotation) * self->mixRotate;
        float x = bone->appliedX + (target->appliedX + data->offsetX) * self->mixX;
        float y = bone->appliedY + (target->appliedY + data->offsetY) * self->mixY;
        // Scales combine by multiplication, with 1 as neutral: a bone at 2 and a target at 1.5
        // with full mix and no offset give 3.
        float scaleX = bone->appliedScaleX * ((target->appliedScaleX - 1 + data->offsetScaleX) * self->mixScaleX + 1);
        float scaleY = bone->appliedScaleY * ((target->appliedScaleY - 1 + data->offsetScaleY) * self->mixScaleY + 1);
        float shearY = bone->appliedShearY + (target->appliedShearY + data->offsetShearY) * self->mixShearY;
        spBone_updateWorldTransformWith(bone, x, y, rotation, scaleX, scaleY, bone->appliedShearX, shearY);
    }
}

void spTransformConstraint_update(spTransformConstraint* self)
{
    // With all six mixes at zero the bones are left entirely untouched, with no transform
    // recomputed.
    if (self->mixRotate == 0 && self->mixX == 0 && self->mixY == 0 && self->mixScaleX == 0 && self->mixScaleY == 0 &&
        self->mixShearY == 0)
        return;
    const spTransformConstraintData* data = self->data;
    // Local modes leave before the sign handling below, because they use the offsets directly in
    // degrees.
    if (data->local)
    {
        if (data->relative)
            ApplyRelativeLocal(self);
        else
            ApplyAbsoluteLocal(self);
        return;
    }
    const spBone* target = self->target;
    // Converts the offsets to radians and flips their sign when the target's determinant is not
    // positive, as in a mirrored bone, where a positive angle turns the other way. For a mirrored
    // target, an offset of 90 degrees becomes minus a quarter turn.
    float reflect = target->a * target->d - target->b * target->c > 0 ? SP_DEG_RAD : -SP_DEG_RAD;
    if (data->relative)
        ApplyRelativeWorld(self, data->offsetRotation * reflect, data->offsetShearY * reflect);
    else
        ApplyAbsoluteWorld(self, data->offsetRotation * reflect, data->offsetShearY * reflect);
}
