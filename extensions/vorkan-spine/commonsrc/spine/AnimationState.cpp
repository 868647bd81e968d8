// Animation state: tracks, mixing, queued events and their delivery. One thread per state (main).

#include "AnimationState.h"
#include "Attachment.h"

#include <math.h>
#include <string.h>

// How an entry's timeline is blended when mixing out. The FIRST variants start from the setup pose
// because no earlier entry or lower track keys the property; the SUBSEQUENT ones build on what was
// already applied. The HOLD variants keep full weight instead of fading, since the next entry keys
// the same property and fading both would dip toward the setup pose.
enum TimelineMode { SUBSEQUENT, FIRST, HOLD_SUBSEQUENT, HOLD_FIRST, HOLD_MIX };
// Offsets added to unkeyedState to mark a slot. Because apply raises unkeyedState by 2 each time,
// marks from earlier calls are at or below the new base and count as unset. With a base of 4 the
// marks are 5 and 6; the next base is 6.
enum { SETUP_STATE = 1, CURRENT_STATE = 2 };

// The skeleton data is borrowed: dispose frees the mix data alone.
spAnimationStateData* spAnimationStateData_create(spSkeletonData* skeletonData)
{
    spAnimationStateData* self = SP_NEW(spAnimationStateData);
    self->skeletonData = skeletonData;
    return self;
}

void spAnimationStateData_dispose(spAnimationStateData* self)
{
    SP_FREE(self);
}

// One mix duration serves each pair of animations; from and to do not affect the result.
float spAnimationStateData_getMix(const spAnimationStateData* self, const spAnimation* from, const spAnimation* to)
{
    return self->defaultMix;
}

// Event queue.

static void QueuePush(spEventQueue* queue, spEventQueueItem item)
{
    if (queue->count == queue->capacity)
    {
        // Doubling relies on a nonzero starting capacity, which spAnimationState_create sets to
        // 16.
        queue->capacity *= 2;
        queue->items = SP_REALLOC(queue->items, spEventQueueItem, queue->capacity);
    }
    queue->items[queue->count++] = item;
}

// Writes a record as two consecutive items, the type and then the entry, which Drain reads back in
// that order. Nothing is delivered here, so callers can finish relinking tracks before a listener
// runs.
static void QueueEntry(spEventQueue* queue, spEventType type, spTrackEntry* entry)
{
    spEventQueueItem item;
    item.type = type;
    QueuePush(queue, item);
    item.entry = entry;
    QueuePush(queue, item);
    // START and END change which entries share the tracks, so the timeline modes must be computed
    // again before the next apply.
    if (type == SP_ANIMATION_START || type == SP_ANIMATION_END)
        queue->state->animationsChanged = SP_TRUE;
}

// Extends the two-item record with a third item holding the event. Drain has to skip this extra
// item.
static void QueueEvent(spEventQueue* queue, spTrackEntry* entry, spEvent* event)
{
    QueueEntry(queue, SP_ANIMATION_EVENT, entry);
    spEventQueueItem item;
    item.event = event;
    QueuePush(queue, item);
}

// The entry's listener runs before the state's. It is passed in separately because
// spAnimationState_dispose reports mixed-out entries to the listener of the entry that replaced
// them.
static void Notify(spAnimationState* state, spEventType type, spTrackEntry* entry, spEvent* event,
                   spAnimationStateListener entryListener)
{
    if (entryListener)
        entryListener(state, type, entry, event);
    if (state->listener)
        state->listener(state, type, entry, event);
}

static void DisposeTrackEntry(spTrackEntry* entry)
{
    spIntArray_dispose(entry->timelineMode);
    spArray_dispose(entry->timelineHoldMix);
    SP_FREE(entry->timelinesRotation);
    SP_FREE(entry);
}

// Delivers the queued records in order, then empties the queue. Listeners may call back into the
// state: drainDisabled makes a nested call return at once, and what it queued is picked up by this
// loop, which rereads count and items on each pass because a push may grow the array.
static void Drain(spEventQueue* queue)
{
    if (queue->drainDisabled)
        return;
    queue->drainDisabled = SP_TRUE;
    spAnimationState* state = queue->state;
    for (int i = 0; i < queue->count; i += 2)
    {
        spEventType type = (spEventType)queue->items[i].type;
        spTrackEntry* entry = queue->items[i + 1].entry;
        switch (type)
        {
        case SP_ANIMATION_START:
        case SP_ANIMATION_INTERRUPT:
        case SP_ANIMATION_COMPLETE:
            Notify(state, type, entry, 0, entry->listener);
            break;
        // END is followed by DISPOSE and the entry is freed, so an entry must be unlinked from its
        // track before its END is drained, and listeners must drop their pointers to it by then.
        case SP_ANIMATION_END:
            Notify(state, type, entry, 0, entry->listener);
            // fall through
        case SP_ANIMATION_DISPOSE:
            Notify(state, SP_ANIMATION_DISPOSE, entry, 0, entry->listener);
            DisposeTrackEntry(entry);
            break;
        case SP_ANIMATION_EVENT:
            Notify(state, type, entry, queue->items[i + 2].event, entry->listener);
            // An event record spans three items, so this adds one to the loop's step of two.
            ++i;
            break;
        }
    }
    queue->count = 0;
    queue->drainDisabled = SP_FALSE;
}

// State.

spAnimationState* spAnimationState_create(spAnimationStateData* data)
{
    spAnimationState* self = SP_NEW(spAnimationState);
    self->data = data;
    self->timeScale = 1;
    self->firedEvents = spArray_create<spEvent*>(SP_FIRED_EVENTS_CAPACITY);
    self->queue = SP_NEW(spEventQueue);
    self->queue->state = self;
    self->queue->capacity = 16;
    self->queue->items = SP_CALLOC(spEventQueueItem, self->queue->capacity);
    self->propertyIds = spArray_create<spPropertyId>(128);
    return self;
}

// Bypasses the queue: each entry is reported and freed directly, without END. The animation state
// data is left to its owner.
void spAnimationState_dispose(spAnimationState* self)
{
    for (int i = 0; i < self->tracksCount; ++i)
    {
        for (spTrackEntry* entry = self->tracks[i]; entry;)
        {
            // The links are read before the entry is freed, here and in the inner loop.
            spTrackEntry* next = entry->next;
            for (spTrackEntry* from = entry->mixingFrom; from;)
            {
                spTrackEntry* nextFrom = from->mixingFrom;
                Notify(self, SP_ANIMATION_DISPOSE, from, 0, entry->listener);
                DisposeTrackEntry(from);
                from = nextFrom;
            }
            Notify(self, SP_ANIMATION_DISPOSE, entry, 0, entry->listener);
            DisposeTrackEntry(entry);
            entry = next;
        }
    }
    SP_FREE(self->tracks);
    SP_FREE(self->queue->items);
    SP_FREE(self->queue);
    spArray_dispose(self->firedEvents);
    spArray_dispose(self->propertyIds);
    SP_FREE(self);
}

// Returns the track's current entry, or null for a track that is empty or newly made. Growing may
// move the tracks array.
static spTrackEntry* ExpandToIndex(spAnimationState* self, int index)
{
    if (index < self->tracksCount)
        return self->tracks[index];
    self->tracks = SP_REALLOC(self->tracks, spTrackEntry*, index + 1);
    // Indexes between the old count and the new one become empty tracks. Asking for index 3 with
    // one track clears slots 1 to 3.
    memset(self->tracks + self->tracksCount, 0, sizeof(spTrackEntry*) * (index + 1 - self->tracksCount));
    self->tracksCount = index + 1;
    return 0;
}

// Drops the entries waiting behind this one. They did not start, so they get DISPOSE without END.
// Walking the list is fine because the entries are freed later, in Drain.
static void DisposeNext(spAnimationState* self, spTrackEntry* entry)
{
    for (spTrackEntry* next = entry->next; next; next = next->next)
        QueueEntry(self->queue, SP_ANIMATION_DISPOSE, next);
    entry->next = 0;
}

// Makes an entry current and turns the old one into its mixing source. Repeated changes build a
// chain through mixingFrom, newest to oldest, with mixingTo pointing the other way.
static void SetCurrent(spAnimationState* self, int index, spTrackEntry* current, int interrupt)
{
    spTrackEntry* from = ExpandToIndex(self, index);
    self->tracks[index] = current;
    current->previous = 0;
    if (from)
    {
        if (interrupt)
            QueueEntry(self->queue, SP_ANIMATION_INTERRUPT, from);
        current->mixingFrom = from;
        from->mixingTo = current;
        current->mixTime = 0;
        // If the old entry was itself still mixing in, it had not reached full weight. At 0.1 of a
        // 0.4 mix the new entry's interruptAlpha becomes 0.25, and ApplyMixingFrom fades the old
        // entry from there instead of jumping to 1.
        if (from->mixingFrom && from->mixDuration > 0)
            current->interruptAlpha *= fminf(1, from->mixTime / from->mixDuration);
        // Makes PrepareRotations start afresh, since the turn directions kept while the entry was
        // current do not hold for mixing out.
        from->timelinesRotationCount = 0;
    }
    QueueEntry(self->queue, SP_ANIMATION_START, current);
}

static spTrackEntry* CreateTrackEntry(spAnimationState* self, int trackIndex, spAnimation* animation, int loop,
                                      const spTrackEntry* last)
{
    spTrackEntry* entry = SP_NEW(spTrackEntry);
    entry->trackIndex = trackIndex;
    entry->animation = animation;
    entry->loop = loop;
    entry->animationEnd = animation->duration;
    // Minus one lies before any key at time 0, so an event there still fires on the first apply.
    // It also marks the entry as not yet applied, which spAnimationState_setAnimation tests
    // through nextTrackLast.
    entry->animationLast = entry->nextAnimationLast = -1;
    entry->trackLast = entry->nextTrackLast = -1;
    // Two to the 31st, large enough that a track does not end by itself in practice unless
    // trackEnd is lowered.
    entry->trackEnd = 2147483648.0f;
    entry->timeScale = 1;
    entry->alpha = 1;
    entry->interruptAlpha = 1;
    // Without an entry to mix from, the duration is 0 and the animation takes over at once.
    entry->mixDuration = last ? spAnimationStateData_getMix(self->data, last->animation, animation) : 0;
    entry->mixBlend = SP_MIX_BLEND_REPLACE;
    entry->timelineMode = spIntArray_create(16);
    entry->timelineHoldMix = spArray_create<spTrackEntry*>(16);
    return entry;
}

// Replaces whatever plays or waits on the track. Returns null for an index out of range or a null
// animation; otherwise the state owns the returned entry and frees it after its END or DISPOSE.
spTrackEntry* spAnimationState_setAnimation(spAnimationState* self, int trackIndex, spAnimation* animation, int loop)
{
    if (trackIndex < 0 || trackIndex >= SP_MAX_TRACKS || !animation)
        return 0;
    int interrupt = SP_TRUE;
    spTrackEntry* current = ExpandToIndex(self, trackIndex);
    if (current)
    {
        if (current->nextTrackLast == -1)
        {
            // Never applied: replace it without mixing from it.
            self->tracks[trackIndex] = current->mixingFrom;
            QueueEntry(self->queue, SP_ANIMATION_INTERRUPT, current);
            QueueEntry(self->queue, SP_ANIMATION_END, current);
            DisposeNext(self, current);
            // The new entry mixes from whatever the skipped one was mixing from, which may be
            // null. SetCurrent then relinks that older entry, so its mixingTo no longer points at
            // the entry about to be freed. It was already interrupted once, hence no second
            // INTERRUPT.
            current = current->mixingFrom;
            interrupt = SP_FALSE;
        }
        else
            DisposeNext(self, current);
    }
    spTrackEntry* entry = CreateTrackEntry(self, trackIndex, animation, loop, current);
    SetCurrent(self, trackIndex, entry, interrupt);
    // Must come last: listeners run here, and replaced entries may be freed.
    Drain(self->queue);
    return entry;
}

// Ends the current entry and its whole mixing chain and drops the waiting ones. The skeleton is
// not touched, so it keeps its last pose.
void spAnimationState_clearTrack(spAnimationState* self, int trackIndex)
{
    if (trackIndex < 0 || trackIndex >= self->tracksCount)
        return;
    spTrackEntry* current = self->tracks[trackIndex];
    if (!current)
        return;
    QueueEntry(self->queue, SP_ANIMATION_END, current);
    DisposeNext(self, current);
    for (spTrackEntry* entry = current; entry->mixingFrom;)
    {
        spTrackEntry* from = entry->mixingFrom;
        QueueEntry(self->queue, SP_ANIMATION_END, from);
        // Both links are cut before the drain, so no listener sees a chain leading to freed
        // entries.
        entry->mixingFrom = 0;
        from->mixingTo = 0;
        entry = from;
    }
    self->tracks[trackIndex] = 0;
    Drain(self->queue);
}

// Update.

static int UpdateMixingFrom(spAnimationState* self, spTrackEntry* to, float delta)
{
    spTrackEntry* from = to->mixingFrom;
    if (!from)
        return SP_TRUE;
    int finished = UpdateMixingFrom(self, from, delta);
    from->animationLast = from->nextAnimationLast;
    from->trackLast = from->nextTrackLast;
    // A mixTime above 0 means the old entry had a frame in which to be applied as a mixing source,
    // even with a zero mix duration.
    if (to->mixTime > 0 && to->mixTime >= to->mixDuration)
    {
        // A nonzero totalAlpha means held timelines still carry weight. Removing the entry now
        // would make the pose jump, so it stays until the entries above finish mixing.
        if (from->totalAlpha == 0 || to->mixDuration == 0)
        {
            // Unlinks the finished entry from the middle of the chain by joining its neighbors.
            to->mixingFrom = from->mixingFrom;
            if (from->mixingFrom)
                from->mixingFrom->mixingTo = to;
            to->interruptAlpha = from->interruptAlpha;
            QueueEntry(self->queue, SP_ANIMATION_END, from);
        }
        return finished;
    }
    from->trackTime += delta * from->timeScale;
    to->mixTime += delta;
    return SP_FALSE;
}

// Moves time forward and changes entries without posing anything. The span since the last apply
// begins at the next* values that apply stored, which become the last* values here.
void spAnimationState_update(spAnimationState* self, float delta)
{
    delta *= self->timeScale;
    for (int i = 0; i < self->tracksCount; ++i)
    {
        spTrackEntry* current = self->tracks[i];
        if (!current)
            continue;
        current->animationLast = current->nextAnimationLast;
        current->trackLast = current->nextTrackLast;
        float currentDelta = delta * current->timeScale;
        if (current->delay > 0)
        {
            current->delay -= currentDelta;
            if (current->delay > 0)
                continue;
            // The part of the step left over after the delay. With a delay of 0.1 and a step of
            // 0.25, the entry starts at 0.15.
            currentDelta = -current->delay;
            current->delay = 0;
        }
        spTrackEntry* next = current->next;
        if (next)
        {
            // Measured from the last applied time, so an entry that has not been applied yet, with
            // trackLast at -1, is not replaced by one with a delay of zero or more.
            float nextTime = current->trackLast - next->delay;
            if (nextTime >= 0)
            {
                next->delay = 0;
                // Gives the next entry the overshoot, converted out of the old entry's time scale.
                // If trackLast is 1.25, the delay 1 and the old scale 2, it gets 0.125 plus delta,
                // times its own scale. A zero scale would divide by zero, so it adds nothing.
                next->trackTime += current->timeScale == 0 ? 0 : (nextTime / current->timeScale + delta) * next->timeScale;
                current->trackTime += currentDelta;
                SetCurrent(self, i, next, SP_TRUE);
                // The continue below skips UpdateMixingFrom, so the mix times of the chain are
                // advanced here.
                for (; next->mixingFrom; next = next->mixingFrom)
                    next->mixTime += delta;
                // Tests trackLast and not trackTime, so the entry goes only after an apply at or
                // past its end. That apply uses a mix of 0, which lets its timelines undo their
                // pose.
                continue;
            }
        }
        else if (current->trackLast >= current->trackEnd && !current->mixingFrom)
        {
            self->tracks[i] = 0;
            QueueEntry(self->queue, SP_ANIMATION_END, current);
            DisposeNext(self, current);
            continue;
        }
        if (current->mixingFrom && UpdateMixingFrom(self, current, delta))
        {
            spTrackEntry* from = current->mixingFrom;
            current->mixingFrom = 0;
            if (from)
                from->mixingTo = 0;
            // The chain was finished, so the entries held until now end together.
            for (; from; from = from->mixingFrom)
                QueueEntry(self->queue, SP_ANIMATION_END, from);
        }
        current->trackTime += currentDelta;
    }
    Drain(self->queue);
}

// Apply.

static float AnimationTime(const spTrackEntry* entry)
{
    if (entry->loop)
    {
        float duration = entry->animationEnd - entry->animationStart;
        if (duration == 0)
            return entry->animationStart;
        return fmodf(entry->trackTime, duration) + entry->animationStart;
    }
    return fminf(entry->trackTime + entry->animationStart, entry->animationEnd);
}

// With attachments false the change is provisional: later timelines in this apply see the
// attachment, but the slot is not marked as keyed, and the end of spAnimationState_apply may put
// the setup attachment back.
static void SetSlotAttachment(spAnimationState* self, spSkeleton* skeleton, spSlot* slot, const char* name, int attachments)
{
    spSlot_setAttachment(slot, name ? spSkeleton_getAttachmentForSlotIndex(skeleton, slot->data->index, name) : 0);
    if (attachments)
        slot->attachmentState = self->unkeyedState + CURRENT_STATE;
}

static void ApplyAttachmentTimeline(spAnimationState* self, spTimeline* timeline, spSkeleton* skeleton, float time,
                                    spMixBlend blend, int attachments)
{
    spAttachmentTimeline* attachmentTimeline = (spAttachmentTimeline*)timeline;
    spSlot* slot = skeleton->slots[attachmentTimeline->slotIndex];
    if (!slot->bone->active)
        return;
    if (time < timeline->frames->items[0])
    {
        if (blend == SP_MIX_BLEND_SETUP || blend == SP_MIX_BLEND_FIRST)
            SetSlotAttachment(self, skeleton, slot, slot->data->attachmentName, attachments);
    }
    else
        SetSlotAttachment(self, skeleton, slot,
                          attachmentTimeline->attachmentNames[_spTimeline_search(timeline->frames, time, 1)], attachments);
    // No attachment has been set for keeps during this apply, so the slot is marked for the setup
    // attachment. A later timeline can still replace the mark with CURRENT_STATE.
    if (slot->attachmentState <= self->unkeyedState)
        slot->attachmentState = self->unkeyedState + SETUP_STATE;
}

static float SignOf(float value)
{
    return value > 0 ? 1.0f : (value < 0 ? -1.0f : 0.0f);
}

// Keeps a mixed rotation turning the way it did on its first frame.
static void ApplyRotateTimeline(spTimeline* timeline, spSkeleton* skeleton, float time, float alpha, spMixBlend blend,
                                float* timelinesRotation, int i, int firstFrame)
{
    if (firstFrame)
        timelinesRotation[i] = 0;
    // At full weight the direction of the turn makes no difference to the result, so the timeline
    // is applied directly.
    if (alpha == 1)
    {
        spTimeline_apply(timeline, skeleton, 0, time, 0, 1, blend, SP_MIX_DIRECTION_IN);
        return;
    }
    spRotateTimeline* rotateTimeline = (spRotateTimeline*)timeline;
    spBone* bone = skeleton->bones[rotateTimeline->index];
    if (!bone->active)
        return;
    float r1, r2;
    if (time < timeline->frames->items[0])
    {
        if (blend == SP_MIX_BLEND_SETUP)
            bone->rotation = bone->data->rotation;
        if (blend != SP_MIX_BLEND_FIRST)
            return;
        r1 = bone->rotation;
        r2 = bone->data->rotation;
    }
    else
    {
        r1 = blend == SP_MIX_BLEND_SETUP ? bone->data->rotation : bone->rotation;
        r2 = bone->data->rotation + spCurveTimeline1_getCurveValue(&rotateTimeline->super, time);
    }
    float total, diff = r2 - r1;
    // Wraps the difference into the range above -180 up to 180. Going from 350 to 10 gives -340,
    // which becomes 20.
    diff -= ceilf(diff / 360 - 0.5f) * 360;
    if (diff == 0)
        total = timelinesRotation[i];
    else
    {
        float lastTotal, lastDiff;
        if (firstFrame)
        {
            lastTotal = 0;
            lastDiff = diff;
        }
        else
        {
            lastTotal = timelinesRotation[i];
            lastDiff = timelinesRotation[i + 1];
        }
        // Whole turns already made, which are kept as the shortest difference changes.
        float loops = lastTotal - fmodf(lastTotal, 360);
        total = diff + loops;
        int current = diff >= 0, dir = lastTotal >= 0;
        // A sign change after a small difference means the target crossed 0; after a large one it
        // crossed 180. From a total of 5, a difference of -5 simply gives -5. From a total of 355
        // with a last difference of -5, a difference of 5 gives 365, completing the turn.
        if (fabsf(lastDiff) <= 90 && SignOf(lastDiff) != SignOf(diff))
        {
            if (fabsf(lastTotal - loops) > 180)
            {
                total += 360 * SignOf(lastTotal);
                dir = current;
            }
            else if (loops != 0)
                total -= 360 * SignOf(lastTotal);
            else
                dir = current;
        }
        // Keeps the old direction past the half turn. After a total of 170, a difference of -175
        // becomes 185, where the shortest route would flip the bone to the other side.
        if (dir != current)
            total += 360 * SignOf(lastTotal);
        timelinesRotation[i] = total;
    }
    timelinesRotation[i + 1] = diff;
    bone->rotation = r1 + total * alpha;
}

// Moves the fired events into the queue with COMPLETE in its proper place. For a loop of length 2
// going from 1.9 to 2.1, an event at 1.95 is queued before COMPLETE and one at 0.05 after it.
static void QueueTrackEvents(spAnimationState* self, spTrackEntry* entry, float animationTime)
{
    float animationStart = entry->animationStart, animationEnd = entry->animationEnd;
    float duration = animationEnd - animationStart;
    float trackLastWrapped = fmodf(entry->trackLast, duration);
    spEventArray* events = self->firedEvents;
    int i = 0, n = events->size;
    for (; i < n; ++i)
    {
        spEvent* event = events->items[i];
        // An event earlier than the last position belongs to the new cycle. The index stays here
        // for the loop after COMPLETE.
        if (event->time < trackLastWrapped)
            break;
        if (event->time > animationEnd)
            continue;
        QueueEvent(self->queue, entry, event);
    }
    int complete;
    if (entry->loop)
    {
        if (duration == 0)
            complete = SP_TRUE;
        else
        {
            // Whole cycles, kept as floats: a tiny duration or a huge time
            // gives more than an int holds.
            const double cycles = trunc((double)entry->trackTime / duration);
            complete = cycles > 0 && cycles > trunc((double)entry->trackLast / duration);
        }
    }
    else
        complete = animationTime >= animationEnd && entry->animationLast < animationEnd;
    if (complete)
        QueueEntry(self->queue, SP_ANIMATION_COMPLETE, entry);
    for (; i < n; ++i)
    {
        spEvent* event = events->items[i];
        if (event->time < animationStart)
            continue;
        QueueEvent(self->queue, entry, event);
    }
}

// Returns whether this is the first frame the rotations are kept for.
static int PrepareRotations(spTrackEntry* entry, int timelineCount)
{
    if (entry->shortestRotation || entry->timelinesRotationCount == timelineCount << 1)
        return SP_FALSE;
    SP_FREE(entry->timelinesRotation);
    entry->timelinesRotationCount = timelineCount << 1;
    entry->timelinesRotation = SP_CALLOC(float, entry->timelinesRotationCount);
    return SP_TRUE;
}

// Applies the entry being mixed out, oldest in the chain first, so newer entries blend over it.
// Returns how far the mix has come, by which the caller scales the new entry's alpha.
static float ApplyMixingFrom(spAnimationState* self, spTrackEntry* to, spSkeleton* skeleton, spMixBlend blend)
{
    spTrackEntry* from = to->mixingFrom;
    if (from->mixingFrom)
        ApplyMixingFrom(self, from, skeleton, blend);
    float mix;
    // With no mix time the old entry is applied once at a mix of 1, which takes its changes back
    // out of the pose.
    if (to->mixDuration == 0)
    {
        mix = 1;
        if (blend == SP_MIX_BLEND_FIRST)
            blend = SP_MIX_BLEND_SETUP;
    }
    else
    {
        mix = fminf(1, to->mixTime / to->mixDuration);
        if (blend != SP_MIX_BLEND_FIRST)
            blend = from->mixBlend;
    }
    int attachments = mix < from->mixAttachmentThreshold, drawOrder = mix < from->mixDrawOrderThreshold;
    spTimelineArray* timelines = from->animation->timelines;
    int timelineCount = timelines->size;
    // At a mix of 0.25 with both factors at 1, fading timelines get 0.75 while held ones stay at
    // 1.
    float alphaHold = from->alpha * to->interruptAlpha, alphaMix = alphaHold * (1 - mix);
    float animationLast = from->animationLast, animationTime = AnimationTime(from), applyTime = animationTime;
    spEventArray* events = 0;
    // Playing in reverse passes no event array, so no events fire.
    if (from->reverse)
        applyTime = from->animation->duration - applyTime;
    else if (mix < from->eventThreshold)
        events = self->firedEvents;

    if (blend == SP_MIX_BLEND_ADD)
    {
        for (int i = 0; i < timelineCount; ++i)
            spTimeline_apply(timelines->items[i], skeleton, animationLast, applyTime, events, alphaMix, blend,
                             SP_MIX_DIRECTION_OUT);
    }
    else
    {
        const int* timelineMode = from->timelineMode->items;
        spTrackEntry** timelineHoldMix = from->timelineHoldMix->items;
        int firstFrame = PrepareRotations(from, timelineCount);
        from->totalAlpha = 0;
        for (int i = 0; i < timelineCount; ++i)
        {
            spTimeline* timeline = timelines->items[i];
            spMixDirection direction = SP_MIX_DIRECTION_OUT;
            spMixBlend timelineBlend;
            float alpha;
            switch (timelineMode[i])
            {
            case SUBSEQUENT:
                if (!drawOrder && timeline->type == SP_TIMELINE_DRAWORDER)
                    continue;
                timelineBlend = blend;
                alpha = alphaMix;
                break;
            case FIRST:
                timelineBlend = SP_MIX_BLEND_SETUP;
                alpha = alphaMix;
                break;
            case HOLD_SUBSEQUENT:
                timelineBlend = blend;
                alpha = alphaHold;
                break;
            case HOLD_FIRST:
                timelineBlend = SP_MIX_BLEND_SETUP;
                alpha = alphaHold;
                break;
            default:
            {
                const spTrackEntry* holdMix = timelineHoldMix[i];
                timelineBlend = SP_MIX_BLEND_SETUP;
                // The property stays held until a later entry that does not key it mixes in, then
                // fades with that entry's mix. At 0.1 of 0.4 the weight is 0.75 of alphaHold.
                // ComputeHold picks holdMix only with a duration above 0, so the division is
                // sound.
                alpha = alphaHold * fmaxf(0, 1 - holdMix->mixTime / holdMix->mixDuration);
                break;
            }
            }
            // Summed so that UpdateMixingFrom can tell whether the entry still affects the pose.
            from->totalAlpha += alpha;
            if (!from->shortestRotation && timeline->type == SP_TIMELINE_ROTATE)
                ApplyRotateTimeline(timeline, skeleton, applyTime, alpha, timelineBlend, from->timelinesRotation, i << 1,
                                    firstFrame);
            else if (timeline->type == SP_TIMELINE_ATTACHMENT)
                ApplyAttachmentTimeline(self, timeline, skeleton, applyTime, timelineBlend,
                                        attachments && alpha >= from->alphaAttachmentThreshold);
            else
            {
                // Before its threshold the entry's own draw order is still applied; the OUT
                // direction would restore the setup order.
                if (drawOrder && timeline->type == SP_TIMELINE_DRAWORDER && timelineBlend == SP_MIX_BLEND_SETUP)
                    direction = SP_MIX_DIRECTION_IN;
                spTimeline_apply(timeline, skeleton, animationLast, applyTime, events, alpha, timelineBlend, direction);
            }
        }
    }
    if (to->mixDuration > 0)
        QueueTrackEvents(self, from, animationTime);
    // The event buffer is shared by all entries and tracks, so it must be emptied before the next
    // one is applied.
    self->firedEvents->size = 0;
    from->nextAnimationLast = animationTime;
    from->nextTrackLast = from->trackTime;
    return mix;
}

// Returns true if at least one of the timeline's properties was not yet claimed in this pass.
static int AddPropertyIds(spAnimationState* self, const spTimeline* timeline)
{
    int added = SP_FALSE;
    for (int i = 0; i < timeline->propertyIdsCount; ++i)
    {
        spPropertyId id = timeline->propertyIds[i];
        if (spArray_contains(self->propertyIds, id))
            continue;
        if (self->propertyIds->size == self->propertyIds->capacity)
            spArray_ensureCapacity(self->propertyIds, (self->propertyIds->size + 1) * 2);
        spArray_add(self->propertyIds, id);
        added = SP_TRUE;
    }
    return added;
}

// Chooses the mode of each timeline. The result depends on the ids added by entries handled
// earlier, so the calls must follow the order in which apply poses them.
static void ComputeHold(spAnimationState* self, spTrackEntry* entry)
{
    const spTrackEntry* to = entry->mixingTo;
    const spTimelineArray* timelines = entry->animation->timelines;
    int count = timelines->size;
    spIntArray_setSize(entry->timelineMode, count);
    spArray_setSize(entry->timelineHoldMix, count);
    int* timelineMode = entry->timelineMode->items;
    spTrackEntry** timelineHoldMix = entry->timelineHoldMix->items;
    // With holdPrevious the new entry asks that the old one be kept at full weight for the whole
    // mix, whichever properties they share.
    if (to && to->holdPrevious)
    {
        for (int i = 0; i < count; ++i)
            timelineMode[i] = AddPropertyIds(self, timelines->items[i]) ? HOLD_FIRST : HOLD_SUBSEQUENT;
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        const spTimeline* timeline = timelines->items[i];
        const spPropertyId* ids = timeline->propertyIds;
        int idsCount = timeline->propertyIdsCount;
        timelineHoldMix[i] = 0;
        if (!AddPropertyIds(self, timeline))
            timelineMode[i] = SUBSEQUENT;
        else if (!to || timeline->type == SP_TIMELINE_ATTACHMENT || timeline->type == SP_TIMELINE_DRAWORDER ||
                 timeline->type == SP_TIMELINE_EVENT || !spAnimation_hasTimeline(to->animation, ids, idsCount))
            timelineMode[i] = FIRST;
        else
        {
            timelineMode[i] = HOLD_FIRST;
            // Looks up the chain for the first later entry that does not key the property. Entries
            // that do key it extend the hold.
            for (spTrackEntry* next = to->mixingTo; next; next = next->mixingTo)
            {
                if (spAnimation_hasTimeline(next->animation, ids, idsCount))
                    continue;
                if (next->mixDuration > 0)
                {
                    timelineMode[i] = HOLD_MIX;
                    timelineHoldMix[i] = next;
                }
                break;
            }
        }
    }
}

static void AnimationsChanged(spAnimationState* self)
{
    self->animationsChanged = SP_FALSE;
    // Cleared once for all tracks, so a property claimed on a lower track is SUBSEQUENT on the
    // higher ones.
    self->propertyIds->size = 0;
    for (int i = 0; i < self->tracksCount; ++i)
    {
        spTrackEntry* entry = self->tracks[i];
        if (!entry)
            continue;
        // Starts at the oldest entry, matching the order in which ApplyMixingFrom applies the
        // chain.
        while (entry->mixingFrom)
            entry = entry->mixingFrom;
        for (; entry; entry = entry->mixingTo)
            if (!entry->mixingTo || entry->mixBlend != SP_MIX_BLEND_ADD)
                ComputeHold(self, entry);
    }
}

// Poses the skeleton track by track, higher tracks over lower ones, and returns whether an entry
// was applied. It does not advance time, so several skeletons can be posed between two updates
// over the same time span.
int spAnimationState_apply(spAnimationState* self, spSkeleton* skeleton)
{
    if (self->animationsChanged)
        AnimationsChanged(self);
    int applied = SP_FALSE;
    for (int i = 0; i < self->tracksCount; ++i)
    {
        spTrackEntry* current = self->tracks[i];
        if (!current || current->delay > 0)
            continue;
        applied = SP_TRUE;
        spMixBlend blend = i == 0 ? SP_MIX_BLEND_FIRST : current->mixBlend;
        float mix = current->alpha;
        if (current->mixingFrom)
            mix *= ApplyMixingFrom(self, current, skeleton, blend);
        else if (current->trackTime >= current->trackEnd && !current->next)
            mix = 0;
        int attachments = mix >= current->alphaAttachmentThreshold;
        float animationLast = current->animationLast, animationTime = AnimationTime(current), applyTime = animationTime;
        spEventArray* events = self->firedEvents;
        if (current->reverse)
        {
            applyTime = current->animation->duration - applyTime;
            events = 0;
        }
        spTimelineArray* timelines = current->animation->timelines;
        int timelineCount = timelines->size;
        // The base track at full weight overwrites and an additive track adds, so neither needs
        // the timeline modes or the stored rotations.
        if ((i == 0 && mix == 1) || blend == SP_MIX_BLEND_ADD)
        {
            for (int ii = 0; ii < timelineCount; ++ii)
            {
                spTimeline* timeline = timelines->items[ii];
                if (timeline->type == SP_TIMELINE_ATTACHMENT)
                    ApplyAttachmentTimeline(self, timeline, skeleton, applyTime, blend, attachments);
                else
                    spTimeline_apply(timeline, skeleton, animationLast, applyTime, events, mix, blend, SP_MIX_DIRECTION_IN);
            }
        }
        else
        {
            const int* timelineMode = current->timelineMode->items;
            int firstFrame = PrepareRotations(current, timelineCount);
            for (int ii = 0; ii < timelineCount; ++ii)
            {
                spTimeline* timeline = timelines->items[ii];
                // A current entry has no mixingTo, so ComputeHold gave it SUBSEQUENT or FIRST.
                spMixBlend timelineBlend = timelineMode[ii] == SUBSEQUENT ? blend : SP_MIX_BLEND_SETUP;
                if (!current->shortestRotation && timeline->type == SP_TIMELINE_ROTATE)
                    ApplyRotateTimeline(timeline, skeleton, applyTime, mix, timelineBlend, current->timelinesRotation,
                                        ii << 1, firstFrame);
                else if (timeline->type == SP_TIMELINE_ATTACHMENT)
                    ApplyAttachmentTimeline(self, timeline, skeleton, applyTime, timelineBlend, attachments);
                else
                    spTimeline_apply(timeline, skeleton, animationLast, applyTime, events, mix, timelineBlend,
                                     SP_MIX_DIRECTION_IN);
            }
        }
        QueueTrackEvents(self, current, animationTime);
        self->firedEvents->size = 0;
        // Kept apart from animationLast until the next update copies it, so this apply does not
        // alter the span it was given.
        current->nextAnimationLast = animationTime;
        current->nextTrackLast = current->trackTime;
    }

    // Slots still carrying this mark had an attachment timeline but no lasting attachment, for
    // example because the entry is past its threshold or before its first key. They return to the
    // setup attachment.
    int setupState = self->unkeyedState + SETUP_STATE;
    for (int i = 0; i < skeleton->slotsCount; ++i)
    {
        spSlot* slot = skeleton->slots[i];
        if (slot->attachmentState != setupState)
            continue;
        const char* name = slot->data->attachmentName;
        spSlot_setAttachment(slot, name ? spSkeleton_getAttachmentForSlotIndex(skeleton, slot->data->index, name) : 0);
    }
    // Makes the marks of this call stale without visiting the slots again.
    self->unkeyedState += 2;
    // Listeners run after the whole skeleton is posed, so they see the finished frame and may
    // change tracks without disturbing the loop above.
    Drain(self->queue);
    return applied ? SP_TRUE : SP_FALSE;
}
