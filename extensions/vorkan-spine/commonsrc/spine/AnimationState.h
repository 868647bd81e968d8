// Plays animations on numbered tracks with queueing, cross-fade mixing and
// event delivery through listeners.
#ifndef SPINE_ANIMATION_STATE_H
#define SPINE_ANIMATION_STATE_H

#include "Animation.h"

// Declares the state and entry points for animation playback. An spAnimationState points to the
// spAnimationStateData that supplies the skeleton data and default mix, and keeps an array of
// track entries. Entries link along a track through previous and next, and across a fade through
// mixingFrom and mixingTo. The caller passes a time delta to spAnimationState_update and a
// skeleton to spAnimationState_apply. Listeners share one callback signature, whether set on the
// whole state or on a single entry, and receive the state, event type and entry concerned.
enum spEventType
{
    SP_ANIMATION_START,
    SP_ANIMATION_INTERRUPT,
    SP_ANIMATION_END,
    SP_ANIMATION_COMPLETE,
    SP_ANIMATION_DISPOSE,
    SP_ANIMATION_EVENT
};

struct spAnimationState;
struct spTrackEntry;
typedef void (*spAnimationStateListener)(spAnimationState* state, spEventType type, spTrackEntry* entry, spEvent* event);

// Tracks above this index are refused rather than grown into.
enum { SP_MAX_TRACKS = 256 };
// Room for fired events of one track application; the buffer grows past it.
enum { SP_FIRED_EVENTS_CAPACITY = 128 };

// defaultMix is the one mix time held here; the struct carries no table of its own for pairs of
// animations.
struct spAnimationStateData
{
    spSkeletonData* skeletonData;
    float defaultMix;
};

struct spTrackEntry
{
    spAnimation* animation;
    spTrackEntry* previous;
    spTrackEntry* next;
    spTrackEntry* mixingFrom;
    spTrackEntry* mixingTo;
    spAnimationStateListener listener;
    int trackIndex;
    int loop, holdPrevious, reverse, shortestRotation;
    float eventThreshold, mixAttachmentThreshold, alphaAttachmentThreshold, mixDrawOrderThreshold;
    float animationStart, animationEnd, animationLast, nextAnimationLast;
    float delay, trackTime, trackLast, nextTrackLast, trackEnd, timeScale;
    float alpha, mixTime, mixDuration, interruptAlpha, totalAlpha;
    spMixBlend mixBlend;
    spIntArray* timelineMode;
    spArray<spTrackEntry*>* timelineHoldMix;
    float* timelinesRotation;
    int timelinesRotationCount;
    void* rendererObject;
    void* userData;
};

// Nothing in an item records which member is stored, and writing one overwrites the others. Code
// that walks the items array must therefore know from the order of writing which member to read
// next.
union spEventQueueItem
{
    int type;
    spTrackEntry* entry;
    spEvent* event;
};

struct spEventQueue
{
    spAnimationState* state;
    spEventQueueItem* items;
    int count;
    int capacity;
    int drainDisabled;
};

struct spAnimationState
{
    spAnimationStateData* data;
    int tracksCount;
    spTrackEntry** tracks;
    spAnimationStateListener listener;
    float timeScale;
    void* rendererObject;
    void* userData;
    int unkeyedState;
    spEventArray* firedEvents;
    spEventQueue* queue;
    spPropertyIdArray* propertyIds;
    int animationsChanged;
};

spAnimationStateData* spAnimationStateData_create(spSkeletonData* skeletonData);
void spAnimationStateData_dispose(spAnimationStateData* self);
float spAnimationStateData_getMix(const spAnimationStateData* self, const spAnimation* from, const spAnimation* to);

spAnimationState* spAnimationState_create(spAnimationStateData* data);
void spAnimationState_dispose(spAnimationState* self);
void spAnimationState_update(spAnimationState* self, float delta);
int spAnimationState_apply(spAnimationState* self, spSkeleton* skeleton);
// Returns null for a track index that is negative or not below SP_MAX_TRACKS.
spTrackEntry* spAnimationState_setAnimation(spAnimationState* self, int trackIndex, spAnimation* animation, int loop);
void spAnimationState_clearTrack(spAnimationState* self, int trackIndex);

#endif
