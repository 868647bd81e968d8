/*
 * Implements two timelines that switch at key times instead of blending: one collects events, the
 * other reorders the skeleton's slots for drawing. Each create function allocates zeroed per-frame
 * storage and registers its apply and dispose callbacks with the base timeline. setFrame then
 * fills in key times and data, which must be done before applying. The timelines own their
 * per-frame data: events are taken over, draw orders are copied.
 */
#include "Animation.h"

#include <string.h>

// Event timeline.

struct FireContext
{
    const spEventTimeline* timeline;
    spEventArray* firedEvents;
};

// Receives a frame number from the shared firing routine and adds that frame's event to the
// caller's list.
static void FireEvent(const spTimeline* timeline, int frame, void* context)
{
    FireContext* fire = (FireContext*)context;
    _spTimeline_addEvent(fire->firedEvents, fire->timeline->events[frame]);
}

// Without a list to collect into there is nothing to do, so null is accepted. Alpha, blend and
// direction have no effect on events.
static void ApplyEventTimeline(spTimeline* timeline, spSkeleton* skeleton, float lastTime, float time,
                               spEventArray* firedEvents, float alpha, spMixBlend blend, spMixDirection direction)
{
    if (!firedEvents)
        return;
    FireContext context = {(spEventTimeline*)timeline, firedEvents};
    _spEventLikeTimeline_fire(timeline, lastTime, time, FireEvent, &context);
}

static void DisposeEventTimeline(spTimeline* timeline)
{
    spEventTimeline* self = (spEventTimeline*)timeline;
    // Frames never set are still null and are skipped.
    for (int i = 0; i < timeline->frameCount; ++i)
        if (self->events[i])
            spEvent_dispose(self->events[i]);
    SP_FREE(self->events);
}

spEventTimeline* spEventTimeline_create(int frameCount)
{
    spEventTimeline* self = SP_NEW(spEventTimeline);
    // The property sits in the upper 32 bits, and the lower half stays zero because events belong
    // to no bone or slot.
    spPropertyId id = (spPropertyId)SP_PROPERTY_EVENT << 32;
    _spTimeline_init(&self->super, SP_TIMELINE_EVENT, frameCount, 1, &id, 1, ApplyEventTimeline, DisposeEventTimeline);
    self->events = SP_CALLOC(spEvent*, frameCount);
    return self;
}

// Takes ownership of the event and disposes the one it replaces. The frame's time comes from the
// event, which must not be null.
void spEventTimeline_setFrame(spEventTimeline* self, int frame, spEvent* event)
{
    self->super.frames->items[frame] = event->time;
    if (self->events[frame])
        spEvent_dispose(self->events[frame]);
    self->events[frame] = event;
}

// Draw order timeline.

static void ApplyDrawOrderTimeline(spTimeline* timeline, spSkeleton* skeleton, float lastTime, float time,
                                   spEventArray* firedEvents, float alpha, spMixBlend blend, spMixDirection direction)
{
    spDrawOrderTimeline* self = (spDrawOrderTimeline*)timeline;
    size_t size = sizeof(spSlot*) * skeleton->slotsCount;
    // An order can't be partly mixed out, so it returns to setup under setup blending and
    // otherwise stays as it is.
    if (direction == SP_MIX_DIRECTION_OUT)
    {
        if (blend == SP_MIX_BLEND_SETUP)
            memcpy(skeleton->drawOrder, skeleton->slots, size);
        return;
    }
    // Before the first key, the other blend modes keep the order set so far.
    if (time < timeline->frames->items[0])
    {
        if (blend == SP_MIX_BLEND_SETUP || blend == SP_MIX_BLEND_FIRST)
            memcpy(skeleton->drawOrder, skeleton->slots, size);
        return;
    }
    // The step is 1 because a frame holds just its time. A null order stands for the setup order.
    const int* order = self->drawOrders[_spTimeline_search(timeline->frames, time, 1)];
    if (!order)
    {
        memcpy(skeleton->drawOrder, skeleton->slots, size);
        return;
    }
    // Each entry is an index into the setup slots: 1, 2, 0, 3 draws slot 1 first. Both counts
    // bound the loop, since timeline and skeleton may differ in size.
    for (int i = 0; i < self->slotsCount && i < skeleton->slotsCount; ++i)
        skeleton->drawOrder[i] = skeleton->slots[order[i]];
}

static void DisposeDrawOrderTimeline(spTimeline* timeline)
{
    spDrawOrderTimeline* self = (spDrawOrderTimeline*)timeline;
    for (int i = 0; i < timeline->frameCount; ++i)
        SP_FREE(self->drawOrders[i]);
    SP_FREE(self->drawOrders);
}

spDrawOrderTimeline* spDrawOrderTimeline_create(int frameCount, int slotsCount)
{
    spDrawOrderTimeline* self = SP_NEW(spDrawOrderTimeline);
    spPropertyId id = (spPropertyId)SP_PROPERTY_DRAWORDER << 32;
    _spTimeline_init(&self->super, SP_TIMELINE_DRAWORDER, frameCount, 1, &id, 1, ApplyDrawOrderTimeline,
                     DisposeDrawOrderTimeline);
    self->drawOrders = SP_CALLOC(int*, frameCount);
    self->slotsCount = slotsCount;
    return self;
}

// A given order must hold slotsCount indices and remains the caller's; null selects the setup
// order.
void spDrawOrderTimeline_setFrame(spDrawOrderTimeline* self, int frame, float time, const int* drawOrder)
{
    self->super.frames->items[frame] = time;
    SP_FREE(self->drawOrders[frame]);
    self->drawOrders[frame] = 0;
    if (drawOrder)
    {
        self->drawOrders[frame] = SP_MALLOC(int, self->slotsCount);
        memcpy(self->drawOrders[frame], drawOrder, sizeof(int) * self->slotsCount);
    }
}
