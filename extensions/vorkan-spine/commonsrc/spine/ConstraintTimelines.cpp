// Timelines of IK, transform, path and physics constraints. Main thread.

#include "Animation.h"
#include "Constraints.h"

// entries counts the time as well as the values, so a timeline with one value passes 2. The index
// selects the constraint when the timeline is applied and also goes into the property id, which
// keeps timelines of different constraints distinct.
static spIndexedCurveTimeline* CreateConstraintTimeline(spTimelineType type, int entries, int property, int frameCount,
                                                        int bezierCount, int index, spTimelineApply apply)
{
    spIndexedCurveTimeline* self = SP_NEW(spIndexedCurveTimeline);
    spPropertyId id = _spPropertyId(property, index);
    _spCurveTimeline_init(&self->super, type, frameCount, entries, bezierCount, &id, 1, apply, _spCurveTimeline_dispose);
    self->index = index;
    return self;
}

// Moves each mix toward its key (or the setup value before the first frame).
static void ApplyMixes(const spIndexedCurveTimeline* self, float time, float alpha, spMixBlend blend, float** mixes,
                       const float* setup, int count)
{
    // Before the first key, setup blending restores the setup values regardless of alpha and first
    // blending eases toward them. Replace and add change nothing.
    if (time < self->super.super.frames->items[0])
    {
        for (int j = 0; j < count; ++j)
        {
            if (blend == SP_MIX_BLEND_SETUP)
                *mixes[j] = setup[j];
            else if (blend == SP_MIX_BLEND_FIRST)
                *mixes[j] += (setup[j] - *mixes[j]) * alpha;
        }
        return;
    }
    int i = _spTimeline_search(self->super.super.frames, time, self->super.super.frameEntries);
    for (int j = 0; j < count; ++j)
    {
        float value = _spCurveTimeline_getValue(&self->super, time, i, j);
        // Setup blending starts from the setup value and discards the current one; every other
        // mode, add included, starts from the current value. With setup 1, current 0.5, key 0 and
        // alpha 0.25 the results are 0.75 and 0.375.
        if (blend == SP_MIX_BLEND_SETUP)
            *mixes[j] = setup[j] + (value - setup[j]) * alpha;
        else
            *mixes[j] += (value - *mixes[j]) * alpha;
    }
}

// IK constraint timeline.

static void ApplyIkTimeline(spTimeline* timeline, spSkeleton* skeleton, float lastTime, float time,
                            spEventArray* firedEvents, float alpha, spMixBlend blend, spMixDirection direction)
{
    spIndexedCurveTimeline* self = (spIndexedCurveTimeline*)timeline;
    spIkConstraint* constraint = skeleton->ikConstraints[self->index];
    if (!constraint->active)
        return;
    const spIkConstraintData* data = constraint->data;
    // Only mix and softness can be interpolated. Their order here must match the setup array and
    // the frame slots 1 and 2, since ApplyMixes pairs them by position.
    float* mixes[] = {&constraint->mix, &constraint->softness};
    const float setup[] = {data->mix, data->softness};
    ApplyMixes(self, time, alpha, blend, mixes, setup, 2);
    const float* frames = timeline->frames->items;
    // Bend direction, compress and stretch switch instead of blending. Before the first key, setup
    // and first blending take them from the data. From the first key on, mixing in takes them from
    // the frame, and mixing out restores the data only under setup blending. In the remaining
    // cases they stay as they are.
    int fromData = time < frames[0] ? (blend == SP_MIX_BLEND_SETUP || blend == SP_MIX_BLEND_FIRST)
                                    : (blend == SP_MIX_BLEND_SETUP && direction == SP_MIX_DIRECTION_OUT);
    int fromFrame = time >= frames[0] && direction == SP_MIX_DIRECTION_IN;
    if (fromData)
    {
        constraint->bendDirection = data->bendDirection;
        constraint->compress = data->compress;
        constraint->stretch = data->stretch;
    }
    else if (fromFrame)
    {
        // The stride of 6 must equal the entry count given at creation. The result is the offset
        // of the frame's time, so slots 3 to 5 hold the switched values.
        int i = _spTimeline_search(timeline->frames, time, 6);
        constraint->bendDirection = (int)frames[i + 3];
        constraint->compress = frames[i + 4] != 0 ? SP_TRUE : SP_FALSE;
        constraint->stretch = frames[i + 5] != 0 ? SP_TRUE : SP_FALSE;
    }
}

// Six entries: the time, two curve values and three switched values. ApplyIkTimeline and the frame
// setter depend on this same layout.
spIkConstraintTimeline* spIkConstraintTimeline_create(int frameCount, int bezierCount, int index)
{
    return CreateConstraintTimeline(SP_TIMELINE_IKCONSTRAINT, 6, SP_PROPERTY_IKCONSTRAINT, frameCount, bezierCount,
                                    index, ApplyIkTimeline);
}

void spIkConstraintTimeline_setFrame(spIkConstraintTimeline* self, int frame, float time, float mix, float softness,
                                     int bendDirection, int compress, int stretch)
{
    // Frame n starts at n * 6, so frame 2 fills slots 12 to 17. The frame number is not checked
    // against the frame count.
    float* frames = self->super.super.frames->items + frame * 6;
    frames[0] = time;
    frames[1] = mix;
    frames[2] = softness;
    // Stored as a float because the frame array holds nothing else; applying casts it back to int.
    frames[3] = (float)bendDirection;
    // Any nonzero flag becomes exactly 1, and applying tests the slot against 0.
    frames[4] = compress ? 1.0f : 0.0f;
    frames[5] = stretch ? 1.0f : 0.0f;
}

// Transform constraint timeline.

static void ApplyTransformTimeline(spTimeline* timeline, spSkeleton* skeleton, float lastTime, float time,
                                   spEventArray* firedEvents, float alpha, spMixBlend blend, spMixDirection direction)
{
    spIndexedCurveTimeline* self = (spIndexedCurveTimeline*)timeline;
    spTransformConstraint* c = skeleton->transformConstraints[self->index];
    if (!c->active)
        return;
    const spTransformConstraintData* d = c->data;
    // The order must match the setup array below and slots 1 to 6 written by the frame setter.
    // Swapping two entries in one place alone would drive one mix with the key of another.
    float* mixes[] = {&c->mixRotate, &c->mixX, &c->mixY, &c->mixScaleX, &c->mixScaleY, &c->mixShearY};
    const float setup[] = {d->mixRotate, d->mixX, d->mixY, d->mixScaleX, d->mixScaleY, d->mixShearY};
    ApplyMixes(self, time, alpha, blend, mixes, setup, 6);
}

// Seven entries: the time and six mixes, all of them on curves.
spTransformConstraintTimeline* spTransformConstraintTimeline_create(int frameCount, int bezierCount, int index)
{
    return CreateConstraintTimeline(SP_TIMELINE_TRANSFORMCONSTRAINT, 7, SP_PROPERTY_TRANSFORMCONSTRAINT, frameCount,
                                    bezierCount, index, ApplyTransformTimeline);
}

void spTransformConstraintTimeline_setFrame(spTransformConstraintTimeline* self, int frame, float time, float mixRotate,
                                            float mixX, float mixY, float mixScaleX, float mixScaleY, float mixShearY)
{
    // Frame n starts at n * 7, so frame 2 fills slots 14 to 20.
    float* frames = self->super.super.frames->items + frame * 7;
    frames[0] = time;
    frames[1] = mixRotate;
    frames[2] = mixX;
    frames[3] = mixY;
    frames[4] = mixScaleX;
    frames[5] = mixScaleY;
    frames[6] = mixShearY;
}

// Path constraint timelines.

static void ApplyPathValueTimeline(spTimeline* timeline, spSkeleton* skeleton, float lastTime, float time,
                                   spEventArray* firedEvents, float alpha, spMixBlend blend, spMixDirection direction)
{
    spIndexedCurveTimeline* self = (spIndexedCurveTimeline*)timeline;
    spPathConstraint* c = skeleton->pathConstraints[self->index];
    if (!c->active)
        return;
    // Position and spacing timelines share this function; the type stored at creation decides
    // which field and which setup value are used.
    int position = timeline->type == SP_TIMELINE_PATHCONSTRAINTPOSITION;
    float* value = position ? &c->position : &c->spacing;
    // The keys are absolute values, not offsets from setup as bone keys are, so setup serves only
    // as a base for blending.
    float setup = position ? c->data->position : c->data->spacing;
    *value = _spCurveTimeline1_getAbsoluteValue(&self->super, time, alpha, blend, *value, setup);
}

spPathConstraintPositionTimeline* spPathConstraintPositionTimeline_create(int frameCount, int bezierCount, int index)
{
    return CreateConstraintTimeline(SP_TIMELINE_PATHCONSTRAINTPOSITION, 2, SP_PROPERTY_PATHCONSTRAINT_POSITION,
                                    frameCount, bezierCount, index, ApplyPathValueTimeline);
}

spPathConstraintSpacingTimeline* spPathConstraintSpacingTimeline_create(int frameCount, int bezierCount, int index)
{
    return CreateConstraintTimeline(SP_TIMELINE_PATHCONSTRAINTSPACING, 2, SP_PROPERTY_PATHCONSTRAINT_SPACING,
                                    frameCount, bezierCount, index, ApplyPathValueTimeline);
}

static void ApplyPathMixTimeline(spTimeline* timeline, spSkeleton* skeleton, float lastTime, float time,
                                 spEventArray* firedEvents, float alpha, spMixBlend blend, spMixDirection direction)
{
    spIndexedCurveTimeline* self = (spIndexedCurveTimeline*)timeline;
    spPathConstraint* c = skeleton->pathConstraints[self->index];
    if (!c->active)
        return;
    // The mixes sit in frame slots 1 to 3 in this order, and the setup array follows it.
    float* mixes[] = {&c->mixRotate, &c->mixX, &c->mixY};
    const float setup[] = {c->data->mixRotate, c->data->mixX, c->data->mixY};
    ApplyMixes(self, time, alpha, blend, mixes, setup, 3);
}

// Four entries: the time, then the rotate, x and y mixes.
spPathConstraintMixTimeline* spPathConstraintMixTimeline_create(int frameCount, int bezierCount, int index)
{
    return CreateConstraintTimeline(SP_TIMELINE_PATHCONSTRAINTMIX, 4, SP_PROPERTY_PATHCONSTRAINT_MIX, frameCount,
                                    bezierCount, index, ApplyPathMixTimeline);
}

// Physics constraint timelines.

struct PhysicsValue
{
    spTimelineType type;
    int property;
    // Pointers to members let one apply function handle each kind of physics value: the field on
    // the live constraint, its setup value, and the flag that lets a timeline without a target
    // constraint drive it.
    float spPhysicsConstraint::*value;
    float spPhysicsConstraintData::*setup;
    int spPhysicsConstraintData::*global;
};

// The mass row reads and writes massInverse on both sides, so the keys of a mass timeline must
// hold the inverse of the mass: a mass of 4 is keyed as 0.25.
static const PhysicsValue PHYSICS_VALUES[] = {
    {SP_TIMELINE_PHYSICSCONSTRAINT_INERTIA, SP_PROPERTY_PHYSICSCONSTRAINT_INERTIA, &spPhysicsConstraint::inertia,
     &spPhysicsConstraintData::inertia, &spPhysicsConstraintData::inertiaGlobal},
    {SP_TIMELINE_PHYSICSCONSTRAINT_STRENGTH, SP_PROPERTY_PHYSICSCONSTRAINT_STRENGTH, &spPhysicsConstraint::strength,
     &spPhysicsConstraintData::strength, &spPhysicsConstraintData::strengthGlobal},
    {SP_TIMELINE_PHYSICSCONSTRAINT_DAMPING, SP_PROPERTY_PHYSICSCONSTRAINT_DAMPING, &spPhysicsConstraint::damping,
     &spPhysicsConstraintData::damping, &spPhysicsConstraintData::dampingGlobal},
    {SP_TIMELINE_PHYSICSCONSTRAINT_MASS, SP_PROPERTY_PHYSICSCONSTRAINT_MASS, &spPhysicsConstraint::massInverse,
     &spPhysicsConstraintData::massInverse, &spPhysicsConstraintData::massGlobal},
    {SP_TIMELINE_PHYSICSCONSTRAINT_WIND, SP_PROPERTY_PHYSICSCONSTRAINT_WIND, &spPhysicsConstraint::wind,
     &spPhysicsConstraintData::wind, &spPhysicsConstraintData::windGlobal},
    {SP_TIMELINE_PHYSICSCONSTRAINT_GRAVITY, SP_PROPERTY_PHYSICSCONSTRAINT_GRAVITY, &spPhysicsConstraint::gravity,
     &spPhysicsConstraintData::gravity, &spPhysicsConstraintData::gravityGlobal},
    {SP_TIMELINE_PHYSICSCONSTRAINT_MIX, SP_PROPERTY_PHYSICSCONSTRAINT_MIX, &spPhysicsConstraint::mix,
     &spPhysicsConstraintData::mix, &spPhysicsConstraintData::mixGlobal},
};

// An unknown type falls back to the first row, inertia, so the reference returned is valid for any
// input.
static const PhysicsValue& PhysicsValueOf(spTimelineType type)
{
    for (const PhysicsValue& value : PHYSICS_VALUES)
        if (value.type == type)
            return value;
    return PHYSICS_VALUES[0];
}

static void ApplyPhysicsTimeline(spTimeline* timeline, spSkeleton* skeleton, float lastTime, float time,
                                 spEventArray* firedEvents, float alpha, spMixBlend blend, spMixDirection direction)
{
    spIndexedCurveTimeline* self = (spIndexedCurveTimeline*)timeline;
    const PhysicsValue& kind = PhysicsValueOf(timeline->type);
    // An index of -1 means the timeline has no single target and drives the constraints that opted
    // in. It must be told apart here, before it is used as an array position.
    if (self->index != -1)
    {
        spPhysicsConstraint* c = skeleton->physicsConstraints[self->index];
        if (c->active)
            c->*kind.value = _spCurveTimeline1_getAbsoluteValue(&self->super, time, alpha, blend, c->*kind.value,
                                                                c->data->*kind.setup);
        return;
    }
    int beforeFirst = time < timeline->frames->items[0];
    // The curve depends only on time, so it is evaluated once for all constraints. Before the
    // first key there is no value to read, and beforeFirst tells the mixing function so.
    float value = beforeFirst ? 0 : spCurveTimeline1_getCurveValue(&self->super, time);
    for (int i = 0; i < skeleton->physicsConstraintsCount; ++i)
    {
        spPhysicsConstraint* c = skeleton->physicsConstraints[i];
        // Each constraint blends from its own current and setup values, so one key can give
        // different results per constraint when alpha is below 1. Inactive ones and those whose
        // data lacks the global flag are skipped.
        if (c->active && c->data->*kind.global)
            c->*kind.value = _spMixAbsolute(beforeFirst, value, alpha, blend, c->*kind.value, c->data->*kind.setup);
    }
}

spPhysicsConstraintTimeline* spPhysicsConstraintTimeline_create(int frameCount, int bezierCount, int index, spTimelineType type)
{
    // Uses the type from the row and not the argument, so the timeline's type and property always
    // belong together, even when the lookup falls back.
    const PhysicsValue& kind = PhysicsValueOf(type);
    return CreateConstraintTimeline(kind.type, 2, kind.property, frameCount, bezierCount, index, ApplyPhysicsTimeline);
}

// Callback for a reset key. The context is the skeleton passed by ApplyPhysicsResetTimeline, and
// the frame number is not used because each key does the same thing.
static void FireReset(const spTimeline* timeline, int frame, void* context)
{
    spSkeleton* skeleton = (spSkeleton*)context;
    int index = ((const spPhysicsConstraintResetTimeline*)timeline)->constraintIndex;
    // A single target is reset without looking at its active flag, as the apply function has
    // already tested it. With -1 the flag is tested for each constraint in the loop instead.
    if (index != -1)
    {
        spPhysicsConstraint_reset(skeleton->physicsConstraints[index]);
        return;
    }
    for (int i = 0; i < skeleton->physicsConstraintsCount; ++i)
        if (skeleton->physicsConstraints[i]->active)
            spPhysicsConstraint_reset(skeleton->physicsConstraints[i]);
}

static void ApplyPhysicsResetTimeline(spTimeline* timeline, spSkeleton* skeleton, float lastTime, float time,
                                      spEventArray* firedEvents, float alpha, spMixBlend blend, spMixDirection direction)
{
    int index = ((spPhysicsConstraintResetTimeline*)timeline)->constraintIndex;
    if (index != -1 && !skeleton->physicsConstraints[index]->active)
        return;
    // A reset is an event and not a value, so alpha, blend and direction play no part. Both
    // lastTime and time are passed on because firing depends on the span between them.
    _spEventLikeTimeline_fire(timeline, lastTime, time, FireReset, skeleton);
}

spPhysicsConstraintResetTimeline* spPhysicsConstraintResetTimeline_create(int frameCount, int index)
{
    spPhysicsConstraintResetTimeline* self = SP_NEW(spPhysicsConstraintResetTimeline);
    // The property goes into the upper 32 bits and the lower ones stay zero, so the constraint
    // index is not part of the id and all reset timelines share one. The cast comes first so that
    // the shift is done in the width of spPropertyId and not of the enum.
    spPropertyId id = (spPropertyId)SP_PROPERTY_PHYSICSCONSTRAINT_RESET << 32;
    // One entry per frame: a reset key has a time and no value.
    _spTimeline_init(&self->super, SP_TIMELINE_PHYSICSCONSTRAINT_RESET, frameCount, 1, &id, 1,
                     ApplyPhysicsResetTimeline, 0);
    self->constraintIndex = index;
    return self;
}

void spPhysicsConstraintResetTimeline_setFrame(spPhysicsConstraintResetTimeline* self, int frame, float time)
{
    // With one entry per frame, the frame number is itself the slot and needs no multiplication.
    self->super.frames->items[frame] = time;
}
