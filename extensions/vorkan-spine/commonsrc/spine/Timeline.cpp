// Timelines and curve timelines: Bezier samples and application. Main thread.

#include "Animation.h"

#include <string.h>

spPropertyId _spPropertyId(int property, int index)
{
    // The property fills the upper 32 bits and the index the lower, so property 1 with index 3
    // gives 0x100000003. Casting through uint32_t keeps a negative index from sign-extending over
    // the property.
    return ((spPropertyId)(uint32_t)property << 32) | (uint32_t)index;
}

void _spTimeline_init(spTimeline* self, spTimelineType type, int frameCount, int frameEntries,
                      const spPropertyId* propertyIds, int propertyIdsCount, spTimelineApply apply,
                      void (*dispose)(spTimeline*))
{
    self->type = type;
    self->frameCount = frameCount;
    self->frameEntries = frameEntries;
    // The array is created zeroed and its size set at once, so frame setters can write by index in
    // any order instead of appending.
    self->frames = spFloatArray_create(frameCount * frameEntries);
    self->frames->size = frameCount * frameEntries;
    self->propertyIdsCount = propertyIdsCount;
    // The ids are copied, so the caller's list may be temporary. Their count must fit the storage
    // in the timeline.
    memcpy(self->propertyIds, propertyIds, sizeof(spPropertyId) * propertyIdsCount);
    // setBezier is not assigned here. The record must arrive zeroed for a timeline without curves
    // to skip Bezier calls.
    self->vtable.apply = apply;
    self->vtable.dispose = dispose;
}

void _spCurveTimeline_writeSamples(float* samples, float x, float y, float dx, float dy, float ddx, float ddy,
                                   float dddx, float dddy)
{
    // Writes nine x,y pairs by forward differencing, which needs additions alone. Each difference
    // must be added before it is itself updated; swapping these lines shifts the whole curve.
    for (int i = 0; i < 18; i += 2)
    {
        samples[i] = x;
        samples[i + 1] = y;
        dx += ddx;
        dy += ddy;
        ddx += dddx;
        ddy += dddy;
        x += dx;
        y += dy;
    }
}

static void SetBezier(spTimeline* timeline, int bezier, int frame, float value, float time1, float value1, float cx1,
                      float cy1, float cx2, float cy2, float time2, float value2)
{
    spCurveTimeline* self = (spCurveTimeline*)timeline;
    float* curves = self->curves->items;
    // The curves array starts with one type per frame, followed by blocks of 18 floats. With 3
    // frames, block 1 starts at 3 + 18 = 21.
    int i = timeline->frameCount + bezier * 18;
    // Here value is the component number. The first component records the block position, offset
    // by 2 because 0 and 1 mean linear and stepped. Further components are found 18 floats apart,
    // so their blocks must follow consecutively.
    if (value == 0)
        curves[frame] = (float)(2 + i);
    // Sets up the differences for a cubic sampled in steps of 0.1: the factors 0.3, 0.03 and 0.006
    // are 3h, 3h² and 6h³ for h = 0.1. Times 0, 1/3, 2/3, 1 give dx = 0.1 and zero higher
    // differences, so samples fall at 0.1 to 0.9.
    float tmpx = (float)((time1 - cx1 * 2 + cx2) * 0.03), tmpy = (float)((value1 - cy1 * 2 + cy2) * 0.03);
    float dddx = (float)(((cx1 - cx2) * 3 - time1 + time2) * 0.006);
    float dddy = (float)(((cy1 - cy2) * 3 - value1 + value2) * 0.006);
    float ddx = tmpx * 2 + dddx, ddy = tmpy * 2 + dddy;
    float dx = (float)((cx1 - time1) * 0.3 + tmpx + dddx * 0.16666667);
    float dy = (float)((cy1 - value1) * 0.3 + tmpy + dddy * 0.16666667);
    // Sampling starts one step past the first key. Neither key is stored in the block, since the
    // reader takes both from the frames.
    _spCurveTimeline_writeSamples(curves + i, time1 + dx, value1 + dy, dx, dy, ddx, ddy, dddx, dddy);
}

void _spCurveTimeline_init(spCurveTimeline* self, spTimelineType type, int frameCount, int frameEntries,
                           int bezierCount, const spPropertyId* propertyIds, int propertyIdsCount,
                           spTimelineApply apply, void (*dispose)(spTimeline*))
{
    _spTimeline_init(&self->super, type, frameCount, frameEntries, propertyIds, propertyIdsCount, apply, dispose);
    self->super.vtable.setBezier = SetBezier;
    int size = frameCount + bezierCount * 18;
    self->curves = spFloatArray_create(size);
    self->curves->size = size;
    // The last frame is stepped because there is no later key to interpolate towards. The other
    // frames start at 0, which is linear, from the zeroed allocation.
    if (frameCount > 0)
        self->curves->items[frameCount - 1] = 1;
}

void _spCurveTimeline_dispose(spTimeline* self)
{
    // Releases the curve data alone; spTimeline_dispose frees the frames and the record
    // afterwards.
    spFloatArray_dispose(((spCurveTimeline*)self)->curves);
}

void spTimeline_apply(spTimeline* self, spSkeleton* skeleton, float lastTime, float time, spEventArray* firedEvents,
                      float alpha, spMixBlend blend, spMixDirection direction)
{
    self->vtable.apply(self, skeleton, lastTime, time, firedEvents, alpha, blend, direction);
}

void spTimeline_dispose(spTimeline* self)
{
    // The type's own cleanup runs first, while the record is still valid. It must not free the
    // frames or the timeline itself.
    if (self->vtable.dispose)
        self->vtable.dispose(self);
    spFloatArray_dispose(self->frames);
    SP_FREE(self);
}

void spTimeline_setBezier(spTimeline* self, int bezier, int frame, float value, float time1, float value1, float cx1,
                          float cy1, float cx2, float cy2, float time2, float value2)
{
    // Timelines without curves ignore the call.
    if (self->vtable.setBezier)
        self->vtable.setBezier(self, bezier, frame, value, time1, value1, cx1, cy1, cx2, cy2, time2, value2);
}

float spTimeline_getDuration(const spTimeline* self)
{
    // The time is the first entry of each frame, so 3 frames of 2 entries read index 4. At least
    // one frame is required.
    return self->frames->items[self->frames->size - self->frameEntries];
}

void spCurveTimeline_setLinear(spCurveTimeline* self, int frame)
{
    // Do not use this on the last frame, as linear reading looks at the following key.
    self->curves->items[frame] = 0;
}

void spCurveTimeline_setStepped(spCurveTimeline* self, int frame)
{
    self->curves->items[frame] = 1;
}

int _spTimeline_search(const spFloatArray* frames, float time, int step)
{
    // Returns an index into the float array, not a frame number. With step 2 and times 0, 1, 2, a
    // time of 1.5 returns 2. A time before the first key returns 0, and among equal times the last
    // one wins.
    for (int i = step; i < frames->size; i += step)
        if (frames->items[i] > time)
            return i - step;
    return frames->size - step;
}

static float BezierValue(const spCurveTimeline* self, float time, int i, int valueOffset, int b)
{
    const float* curves = self->curves->items;
    const float* frames = self->super.frames->items;
    // Before the first sample, the segment runs from the key itself to that sample.
    if (curves[b] > time)
    {
        float x = frames[i], y = frames[i + valueOffset];
        return y + (time - x) / (curves[b] - x) * (curves[b + 1] - y);
    }
    int n = b + 18;
    for (b += 2; b < n; b += 2)
    {
        // The first sample at or after the time closes the segment, and the pair before it opens
        // it.
        if (curves[b] >= time)
        {
            float x = curves[b - 2], y = curves[b - 1];
            return y + (time - x) / (curves[b] - x) * (curves[b + 1] - y);
        }
    }
    // Past the ninth sample, the segment ends at the next key. That key exists because the last
    // frame is stepped and never gets here.
    i += self->super.frameEntries;
    float x = curves[n - 2], y = curves[n - 1];
    return y + (time - x) / (frames[i] - x) * (frames[i + valueOffset] - y);
}

float _spCurveTimeline_getValue(const spCurveTimeline* self, float time, int i, int j)
{
    const float* frames = self->super.frames->items;
    int entries = self->super.frameEntries;
    // The index i counts floats, so dividing by the entries per frame gives the slot of the curve
    // type; j selects the component after the time.
    int curveType = (int)self->curves->items[i / entries];
    switch (curveType)
    {
    case 0:
    {
        // Between a key of 10 at time 1 and one of 20 at time 3, time 1.5 gives 10 + 0.5 / 2 * 10
        // = 12.5.
        float before = frames[i], value = frames[i + 1 + j];
        return value + (time - before) / (frames[i + entries] - before) * (frames[i + entries + 1 + j] - value);
    }
    case 1:
        return frames[i + 1 + j];
    default:
        // Undoes the offset of 2 added when the curve was stored, then moves on one 18-float block
        // per component.
        return BezierValue(self, time, i, 1 + j, curveType - 2 + 18 * j);
    }
}

float spCurveTimeline1_getCurveValue(const spCurveTimeline* self, float time)
{
    // Requires two entries per frame. A time before the first key would extrapolate, so callers
    // test for that beforehand.
    return _spCurveTimeline_getValue(self, time, _spTimeline_search(self->super.frames, time, 2), 0);
}

void spCurveTimeline1_setFrame(spCurveTimeline* self, int frame, float time, float value)
{
    float* frames = self->super.frames->items;
    frames[frame * 2] = time;
    frames[frame * 2 + 1] = value;
}

void spCurveTimeline2_setFrame(spCurveTimeline* self, int frame, float time, float value1, float value2)
{
    // Three entries per frame: the time, then two values.
    float* frames = self->super.frames->items;
    frames[frame * 3] = time;
    frames[frame * 3 + 1] = value1;
    frames[frame * 3 + 2] = value2;
}

float _spMixAbsolute(int beforeFirst, float value, float alpha, spMixBlend blend, float current, float setup)
{
    // Before the first key there is no keyed value, so the pose returns to setup, fades towards
    // it, or stays as it is. With current 4, setup 0 and alpha 0.5, the FIRST blend gives 2.
    if (beforeFirst)
    {
        switch (blend)
        {
        case SP_MIX_BLEND_SETUP: return setup;
        case SP_MIX_BLEND_FIRST: return current + (setup - current) * alpha;
        default: return current;
        }
    }
    // Setup blending starts from the setup value and ignores the current pose; other blends start
    // from the current one. For setup 0, current 4, value 10 and alpha 0.5 the results are 5 and
    // 7.
    if (blend == SP_MIX_BLEND_SETUP)
        return setup + (value - setup) * alpha;
    return current + (value - current) * alpha;
}

float _spCurveTimeline1_getAbsoluteValue(const spCurveTimeline* self, float time, float alpha, spMixBlend blend,
                                         float current, float setup)
{
    // The 0 passed as value is not read on this path.
    if (time < self->super.frames->items[0])
        return _spMixAbsolute(SP_TRUE, 0, alpha, blend, current, setup);
    return _spMixAbsolute(SP_FALSE, spCurveTimeline1_getCurveValue(self, time), alpha, blend, current, setup);
}

void _spTimeline_addEvent(spEventArray* firedEvents, spEvent* event)
{
    spArray_add(firedEvents, event);
}

// Fires frames with lastTime < frame time <= time, wrapping when the animation looped.
void _spEventLikeTimeline_fire(const spTimeline* self, float lastTime, float time,
                               void (*fire)(const spTimeline*, int frame, void* context), void* context)
{
    const float* frames = self->frames->items;
    int frameCount = self->frameCount;
    if (frameCount == 0)
        return;
    if (lastTime > time)
    {
        // A looped step becomes two passes: first everything after lastTime up to an unreachably
        // late time, then from -1 so that a key at 0 fires too. With keys 0, 0.5 and 1, going from
        // 0.8 to 0.2 fires 1 and then 0.
        _spEventLikeTimeline_fire(self, lastTime, 2147483648.0f, fire, context);
        lastTime = -1;
    }
    else if (lastTime >= frames[frameCount - 1])
        return;
    if (time < frames[0])
        return;
    int i;
    if (lastTime < frames[0])
        i = 0;
    else
    {
        // The search finds the last key at or before lastTime, which has already fired, so firing
        // resumes one past it. The step of 1 relies on one entry per frame.
        i = _spTimeline_search(self->frames, lastTime, 1) + 1;
        // Keys all at or before a wrapped start (-1) leave nothing to fire.
        if (i >= frameCount)
            return;
        float frameTime = frames[i];
        while (i > 0 && frames[i - 1] == frameTime)
            --i;
    }
    for (; i < frameCount && time >= frames[i]; ++i)
        fire(self, i, context);
}

// Animations.

spAnimation* spAnimation_create(const char* name, spTimelineArray* timelines, float duration)
{
    spAnimation* self = SP_NEW(spAnimation);
    // The name is copied, but the timeline list is taken over, and a null list becomes an empty
    // one.
    self->name = SP_STRDUP(name);
    self->timelines = timelines ? timelines : spTimelineArray_create(1);
    int idsCount = 0;
    for (int i = 0; i < self->timelines->size; ++i)
        idsCount += self->timelines->items[i]->propertyIdsCount;
    // Gathers the ids of all timelines into one flat list, sized by the count above, so lookups
    // need not walk the timelines.
    self->timelineIds = spArray_create<spPropertyId>(idsCount);
    for (int i = 0; i < self->timelines->size; ++i)
    {
        const spTimeline* timeline = self->timelines->items[i];
        for (int j = 0; j < timeline->propertyIdsCount; ++j)
            spArray_add(self->timelineIds, timeline->propertyIds[j]);
    }
    self->duration = duration;
    return self;
}

void spAnimation_dispose(spAnimation* self)
{
    // Disposes the timelines too, so a timeline must not be shared between animations.
    for (int i = 0; i < self->timelines->size; ++i)
        spTimeline_dispose(self->timelines->items[i]);
    spTimelineArray_dispose(self->timelines);
    spArray_dispose(self->timelineIds);
    SP_FREE(self->name);
    SP_FREE(self);
}

int spAnimation_hasTimeline(const spAnimation* self, const spPropertyId* ids, int idsCount)
{
    // One id in common is enough; the ids need not all be present.
    for (int i = 0; i < self->timelineIds->size; ++i)
        for (int j = 0; j < idsCount; ++j)
            if (self->timelineIds->items[i] == ids[j])
                return SP_TRUE;
    return SP_FALSE;
}
