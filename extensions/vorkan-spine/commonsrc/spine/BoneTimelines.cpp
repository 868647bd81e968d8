/*
 * Animates the local pose of bones: rotation, position, scale, shear and the way a bone inherits
 * from its parent. One table describes the numeric timelines, so a single create function and a
 * single apply function serve them all, looking up the row by timeline type. Applying finds the
 * keyed frame, evaluates the curve for each value and mixes it into the bone's local fields
 * according to alpha, blend and direction. The inherit timeline stands apart because its value is
 * a mode that switches and cannot be mixed. Inactive bones are left untouched, and world
 * transforms are not updated here.
 */
#include "Animation.h"

#include <math.h>

// Each bone property a timeline can key, as the bone and its data hold it.
enum BoneValue { ROTATION, X, Y, SCALE_X, SCALE_Y, SHEAR_X, SHEAR_Y };

// The array is indexed by BoneValue, so its order must match the enum, as must the one in
// SetupValue. The pointer leads into the bone, which lets callers write through it.
static float* CurrentValue(spBone* bone, BoneValue value)
{
    float* fields[] = {&bone->rotation, &bone->x, &bone->y, &bone->scaleX, &bone->scaleY, &bone->shearX, &bone->shearY};
    return fields[value];
}

static float SetupValue(const spBoneData* data, BoneValue value)
{
    const float fields[] = {data->rotation, data->x, data->y, data->scaleX, data->scaleY, data->shearX, data->shearY};
    return fields[value];
}

// Used while time is ahead of the first key. Setup blending returns to the setup value at once
// whatever alpha is, first blending eases toward it, and the other modes leave the bone as it is.
static float RelativeBeforeFirst(float current, float setup, float alpha, spMixBlend blend)
{
    switch (blend)
    {
    case SP_MIX_BLEND_SETUP: return setup;
    case SP_MIX_BLEND_FIRST: return current + (setup - current) * alpha;
    default: return current;
    }
}

// Keys are offsets from the setup value. With setup 10, key 5, current 20 and alpha 0.5, setup
// blending gives 12.5, first and replace give 17.5, and add gives 22.5.
static float RelativeKeyed(float current, float setup, float value, float alpha, spMixBlend blend)
{
    switch (blend)
    {
    case SP_MIX_BLEND_SETUP: return setup + value * alpha;
    case SP_MIX_BLEND_FIRST:
    case SP_MIX_BLEND_REPLACE: return current + (value + setup - current) * alpha;
    default: return current + value * alpha;
    }
}

static float Sign(float value)
{
    return value > 0 ? 1.0f : (value < 0 ? -1.0f : 0.0f);
}

// v is the keyed factor already multiplied by the setup scale.
static float ScaleKeyed(float current, float setup, float v, float alpha, spMixBlend blend, spMixDirection direction)
{
    // At full alpha the key wins outright, sign included, so the sign handling below is needed
    // only for partial mixes.
    if (alpha == 1)
        return blend == SP_MIX_BLEND_ADD ? current + v - setup : v;
    if (blend == SP_MIX_BLEND_ADD)
        return current + (v - setup) * alpha;
    // Mixing out changes the size but keeps the sign of the pose being returned to, so the scale
    // does not pass through zero. With setup blending, setup 1, v = -2 and alpha 0.5 give 1.5.
    if (direction == SP_MIX_DIRECTION_OUT)
    {
        if (blend == SP_MIX_BLEND_SETUP)
            return setup + (fabsf(v) * Sign(setup) - setup) * alpha;
        return current + (fabsf(v) * Sign(current) - current) * alpha;
    }
    // Mixing in takes the key's sign at once and blends only the size: current 1, v = -2 and alpha
    // 0.5 start from s = -1 and give -1.5.
    float s = fabsf(blend == SP_MIX_BLEND_SETUP ? setup : current) * Sign(v);
    return s + (v - s) * alpha;
}

static int IsScale(BoneValue value)
{
    return value == SCALE_X || value == SCALE_Y;
}

// Up to two bone values keyed by one timeline, in frame order.
struct BoneTimelineKind
{
    spTimelineType type;
    int valueCount;
    // values and properties pair up by position. In a row with one value the second slots are
    // zero, and zero is also ROTATION, so loops must stop at valueCount.
    BoneValue values[2];
    int properties[2];
};

static const BoneTimelineKind KINDS[] = {
    {SP_TIMELINE_ROTATE, 1, {ROTATION}, {SP_PROPERTY_ROTATE}},
    {SP_TIMELINE_TRANSLATE, 2, {X, Y}, {SP_PROPERTY_X, SP_PROPERTY_Y}},
    {SP_TIMELINE_TRANSLATEX, 1, {X}, {SP_PROPERTY_X}},
    {SP_TIMELINE_TRANSLATEY, 1, {Y}, {SP_PROPERTY_Y}},
    {SP_TIMELINE_SCALE, 2, {SCALE_X, SCALE_Y}, {SP_PROPERTY_SCALEX, SP_PROPERTY_SCALEY}},
    {SP_TIMELINE_SCALEX, 1, {SCALE_X}, {SP_PROPERTY_SCALEX}},
    {SP_TIMELINE_SCALEY, 1, {SCALE_Y}, {SP_PROPERTY_SCALEY}},
    {SP_TIMELINE_SHEAR, 2, {SHEAR_X, SHEAR_Y}, {SP_PROPERTY_SHEARX, SP_PROPERTY_SHEARY}},
    {SP_TIMELINE_SHEARX, 1, {SHEAR_X}, {SP_PROPERTY_SHEARX}},
    {SP_TIMELINE_SHEARY, 1, {SHEAR_Y}, {SP_PROPERTY_SHEARY}},
};

// Gives null for a type with no row, and the callers use the result untested, so each type passed
// to CreateBoneTimeline must be in KINDS.
static const BoneTimelineKind* KindOf(spTimelineType type)
{
    for (const BoneTimelineKind& kind : KINDS)
        if (kind.type == type)
            return &kind;
    return 0;
}

static void ApplyBoneTimeline(spTimeline* timeline, spSkeleton* skeleton, float lastTime, float time,
                              spEventArray* firedEvents, float alpha, spMixBlend blend, spMixDirection direction)
{
    spIndexedCurveTimeline* self = (spIndexedCurveTimeline*)timeline;
    spBone* bone = skeleton->bones[self->index];
    if (!bone->active)
        return;
    const BoneTimelineKind* kind = KindOf(timeline->type);
    if (time < timeline->frames->items[0])
    {
        for (int j = 0; j < kind->valueCount; ++j)
        {
            float* current = CurrentValue(bone, kind->values[j]);
            *current = RelativeBeforeFirst(*current, SetupValue(bone->data, kind->values[j]), alpha, blend);
        }
        return;
    }
    int i = _spTimeline_search(timeline->frames, time, timeline->frameEntries);
    for (int j = 0; j < kind->valueCount; ++j)
    {
        // i is the offset of the frame's time in the flat frame array, and j picks which of the
        // frame's values to evaluate.
        float value = _spCurveTimeline_getValue(&self->super, time, i, j);
        float* current = CurrentValue(bone, kind->values[j]);
        float setup = SetupValue(bone->data, kind->values[j]);
        // A scale key is a factor on the setup scale, while the other keys are added to setup: key
        // 1.5 on setup 2 means 3.
        if (IsScale(kind->values[j]))
            *current = ScaleKeyed(*current, setup, value * setup, alpha, blend, direction);
        else
            *current = RelativeKeyed(*current, setup, value, alpha, blend);
    }
}

static spIndexedCurveTimeline* CreateBoneTimeline(spTimelineType type, int frameCount, int bezierCount, int boneIndex)
{
    const BoneTimelineKind* kind = KindOf(type);
    spIndexedCurveTimeline* self = SP_NEW(spIndexedCurveTimeline);
    spPropertyId ids[2];
    for (int j = 0; j < kind->valueCount; ++j)
        ids[j] = _spPropertyId(kind->properties[j], boneIndex);
    // A frame holds its time plus one entry per value, so a translate frame takes three floats and
    // a rotate frame two.
    _spCurveTimeline_init(&self->super, type, frameCount, 1 + kind->valueCount, bezierCount, ids, kind->valueCount,
                          ApplyBoneTimeline, _spCurveTimeline_dispose);
    self->index = boneIndex;
    return self;
}

spRotateTimeline* spRotateTimeline_create(int f, int b, int bone) { return CreateBoneTimeline(SP_TIMELINE_ROTATE, f, b, bone); }
spTranslateTimeline* spTranslateTimeline_create(int f, int b, int bone) { return CreateBoneTimeline(SP_TIMELINE_TRANSLATE, f, b, bone); }
spTranslateXTimeline* spTranslateXTimeline_create(int f, int b, int bone) { return CreateBoneTimeline(SP_TIMELINE_TRANSLATEX, f, b, bone); }
spTranslateYTimeline* spTranslateYTimeline_create(int f, int b, int bone) { return CreateBoneTimeline(SP_TIMELINE_TRANSLATEY, f, b, bone); }
spScaleTimeline* spScaleTimeline_create(int f, int b, int bone) { return CreateBoneTimeline(SP_TIMELINE_SCALE, f, b, bone); }
spScaleXTimeline* spScaleXTimeline_create(int f, int b, int bone) { return CreateBoneTimeline(SP_TIMELINE_SCALEX, f, b, bone); }
spScaleYTimeline* spScaleYTimeline_create(int f, int b, int bone) { return CreateBoneTimeline(SP_TIMELINE_SCALEY, f, b, bone); }
spShearTimeline* spShearTimeline_create(int f, int b, int bone) { return CreateBoneTimeline(SP_TIMELINE_SHEAR, f, b, bone); }
spShearXTimeline* spShearXTimeline_create(int f, int b, int bone) { return CreateBoneTimeline(SP_TIMELINE_SHEARX, f, b, bone); }
spShearYTimeline* spShearYTimeline_create(int f, int b, int bone) { return CreateBoneTimeline(SP_TIMELINE_SHEARY, f, b, bone); }

static void ApplyInheritTimeline(spTimeline* timeline, spSkeleton* skeleton, float lastTime, float time,
                                 spEventArray* firedEvents, float alpha, spMixBlend blend, spMixDirection direction)
{
    spInheritTimeline* self = (spInheritTimeline*)timeline;
    spBone* bone = skeleton->bones[self->boneIndex];
    if (!bone->active)
        return;
    const float* frames = timeline->frames->items;
    if (time < frames[0])
    {
        // Setup and first blending restore the setup mode before the first key; the others keep
        // the current one.
        if (blend == SP_MIX_BLEND_SETUP || blend == SP_MIX_BLEND_FIRST)
            bone->inherit = bone->data->inherit;
        return;
    }
    // Frames are pairs of time and mode, and the search returns the offset of the time, so the
    // mode is one further. It applies in full, whatever alpha is.
    bone->inherit = (spInherit)(int)frames[_spTimeline_search(timeline->frames, time, 2) + 1];
}

spInheritTimeline* spInheritTimeline_create(int frameCount, int boneIndex)
{
    spInheritTimeline* self = SP_NEW(spInheritTimeline);
    spPropertyId id = _spPropertyId(SP_PROPERTY_INHERIT, boneIndex);
    _spTimeline_init(&self->super, SP_TIMELINE_INHERIT, frameCount, 2, &id, 1, ApplyInheritTimeline, 0);
    self->boneIndex = boneIndex;
    return self;
}

void spInheritTimeline_setFrame(spInheritTimeline* self, int frame, float time, spInherit inherit)
{
    float* frames = self->super.frames->items;
    frames[frame * 2] = time;
    frames[frame * 2 + 1] = (float)inherit;
}
