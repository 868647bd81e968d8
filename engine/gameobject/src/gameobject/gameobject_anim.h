#ifndef DM_GAMEOBJECT_ANIM_H
#define DM_GAMEOBJECT_ANIM_H

// Property animation: the "animc" component type, whose per-collection world
// tweens numeric properties of the collection's instances.

#include <stdint.h>

#include "dlib/easing.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_props.h"

namespace dmGameObject
{
    enum Playback : uint32_t
    {
        PLAYBACK_NONE          = 0,
        PLAYBACK_ONCE_FORWARD  = 1,
        PLAYBACK_ONCE_BACKWARD = 2,
        PLAYBACK_ONCE_PINGPONG = 3,
        PLAYBACK_LOOP_FORWARD  = 4,
        PLAYBACK_LOOP_BACKWARD = 5,
        PLAYBACK_LOOP_PINGPONG = 6,
        PLAYBACK_COUNT         = 7,
    };

    struct AnimWorld;

    // Called when an animation that registered it is removed; finished is
    // false for cancelled and replaced animations.
    typedef void (*AnimationStopped)(HInstance instance, uint64_t component_id, uint64_t property_id,
                                     bool finished, void* userdata1, void* userdata2);

    // What the animations of a failed Animate keep of what they were given:
    // the curve (released when they end) and the listener (called when they
    // end). The caller releases the rest.
    struct AnimateKept
    {
        bool m_Curve;
        bool m_Listener;
    };

    PropertyResult Animate(HCollection collection, HInstance instance, uint64_t component_id, uint64_t property_id,
                           Playback playback, const PropertyVar& to, const dmEasing::Curve& curve,
                           AnimationStopped stopped, float duration, float delay, void* userdata1,
                           void* userdata2, AnimateKept* out_kept = 0);

    // out_stored: whether the animation was stored, also when it was refused
    // a listener and runs without one.
    bool PlayAnimation(AnimWorld* world, HInstance instance, uint64_t component_id, uint64_t property_id,
                       Playback playback, float* value, const dmEasing::Curve& curve, AnimationStopped stopped,
                       float from, float to, float duration, float delay, void* userdata1, void* userdata2,
                       bool composite, bool* out_stored = 0);

    // Script cancel: marks the animations; the next update removes them.
    PropertyResult CancelAnimations(HCollection collection, HInstance instance, uint64_t component_id,
                                    uint64_t property_id);

    // The instance is being deleted.
    void CancelAnimations(HCollection collection, HInstance instance);

    void CancelAnimationCallbacks(HCollection collection, void* listener);

    AnimWorld* GetWorld(HCollection collection);

    // Most animations one collection holds at a time.
    const uint32_t MAX_ANIMATION_COUNT = 65000;

    // The instance was rebuilt in place (hot reload): its animations stop
    // writing through pointers into the old record and its old components
    // and go through the property calls instead.
    void ForgetAnimationValuePointers(HCollection collection, HInstance instance);

    // Number of animations the world holds, finished ones included until
    // the next update removes them.
    uint32_t GetAnimationCount(AnimWorld* world);

    // Callbacks of the "animc" component type.
    CreateResult CompAnimNewWorld(const ComponentNewWorldParams& params);
    CreateResult CompAnimDeleteWorld(const ComponentDeleteWorldParams& params);
    CreateResult CompAnimAddToUpdate(const ComponentAddToUpdateParams& params);
    UpdateResult CompAnimUpdate(const ComponentsUpdateParams& params, ComponentsUpdateResult& result);

    // Fills the "animc" type: priority PRIORITY_ANIM, reads transforms, no user data.
    Result CompAnimTypeCreate(const ComponentTypeCreateCtx* ctx, ComponentType* type);
}

// Links the static "animc" component type descriptor (once per process).
void ComponentTypeAnim();

#endif
