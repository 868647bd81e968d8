// Property animations of game objects and components: easing, playback and callbacks. Main thread.

#include "gameobject/gameobject_anim.h"

#include <math.h>
#include <string.h>

#include "dlib/array.h"
#include "dlib/dm_assert.h"
#include "dlib/hashtable.h"
#include "dlib/index_pool.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_priorities.h"

namespace dmGameObject
{
    // Marks the end of both linked lists and "no previous". Since 0 is an ordinary handle, list
    // links must be set to this value explicitly and not left zeroed.
    static const uint16_t INVALID_ANIMATION = 0xFFFF;
    static const uint32_t INITIAL_ANIMATION_CAPACITY = 512;

    // One running animation, kept by value in a packed array. Its position changes when other
    // animations are removed, so links between records are handles, which stay the same for the
    // animation's whole life.
    struct Animation
    {
        HInstance        m_Instance;
        // 0 means the property belongs to the game object itself and not to one of its components.
        uint64_t         m_ComponentId;
        uint64_t         m_PropertyId;
        Playback         m_Playback;
        dmEasing::Curve  m_Curve;
        // The live value, or null to go through SetProperty.
        float*           m_Value;
        // Filled in by PlayAnimation and read again by StartAnimation when the delay runs out, so
        // the animation departs from the value the property has at that moment.
        float            m_From;
        float            m_To;
        // Time left to wait. It counts down to 0 and stays there once the animation is running.
        float            m_Delay;
        float            m_Elapsed;
        float            m_Duration;
        // 0 when the duration is 0. AdvanceAnimation doesn't use it then, because elapsed is never
        // below such a duration.
        float            m_InvDuration;
        // Null when nobody is to be told. Exactly the animations where this is set are linked into
        // a listener list, and RemoveAnimation relies on that to decide whether to unlink.
        AnimationStopped m_AnimationStopped;
        void*            m_Userdata1;
        void*            m_Userdata2;
        // Doubly linked list of the animations that share m_Userdata1. The two-way links let one
        // be taken out without walking the list.
        uint16_t         m_PrevListener;
        uint16_t         m_NextListener;
        uint16_t         m_Handle;
        // Next animation of the same instance.
        uint16_t         m_Next;
        uint8_t          m_Playing : 1;
        // Passed to the listener: 1 when the animation ran to its end, 0 when it was cancelled or
        // replaced.
        uint8_t          m_Finished : 1;
        // Stands for a whole vector-like property. It keeps time, holds the curve and calls the
        // listener, but writes no value.
        uint8_t          m_Composite : 1;
        uint8_t          m_Backwards : 1;
        // Set until StartAnimation has run, which happens in the first update where the delay fits
        // within the time step.
        uint8_t          m_PendingStart : 1;
        uint8_t          m_AnimatesTransform : 1;
    };

    // The animations of one instance: a singly linked list.
    struct InstanceChain
    {
        uint16_t m_First;
        uint16_t m_Last;
    };

    // Per-collection state. Each animation is reachable by position, by handle, through its
    // instance's chain and, if it has a callback, through its listener's list. Adding or removing
    // one has to keep all of these in agreement.
    struct AnimWorld
    {
        dmArray<Animation>      m_Animations;
        // Handle -> position in m_Animations.
        uint16_t                m_HandleToPosition[MAX_ANIMATION_COUNT];
        dmIndexPool16           m_Handles;
        // Instance -> its animations.
        dmHashTable64<InstanceChain> m_InstanceToChain;
        // User data 1 -> the first animation registered with it.
        dmHashTable64<uint16_t> m_ListenerToFirst;
        // The instance whose animations are being removed for its deletion;
        // no new animation may start on it meanwhile.
        HInstance               m_DeletingInstance;
        uint8_t                 m_InUpdate : 1;
    };

    // The pointer lasts only until the array grows or a removal moves records, so keep the handle,
    // not the pointer, across anything that may start or remove animations.
    static Animation* Lookup(AnimWorld* world, uint16_t handle)
    {
        const uint32_t position = world->m_HandleToPosition[handle];
        dmAssert(position < world->m_Animations.Size());
        return &world->m_Animations[position];
    }

    static uint64_t ListenerKey(void* listener)
    {
        return (uint64_t)(uintptr_t)listener;
    }

    // Looks up the "animc" world of a collection by the component type's
    // name, so collections made without a factory find it too; null when
    // the type is not registered.
    static AnimWorld* FindWorld(Collection* collection, bool must_exist)
    {
        const uint32_t count = GetNumComponentTypes(collection->m_Register);
        for (uint32_t i = 0; i < count; ++i)
        {
            const ComponentType* type = GetComponentType(collection->m_Register, i);
            if (type->m_Name && strcmp(type->m_Name, "animc") == 0)
                return (AnimWorld*)collection->m_ComponentWorlds[i];
        }
        if (must_exist)
            dmAssertMsg(false, "type != 0");
        return 0;
    }

    // Asserts when the component type isn't registered. The cancel functions that take a whole
    // instance or a listener call FindWorld directly with must_exist false, so they simply do
    // nothing in such a collection.
    AnimWorld* GetWorld(HCollection collection)
    {
        Collection* c = GetCollectionFromHandle(collection);
        if (!c)
            return 0;
        return FindWorld(c, true);
    }

    uint32_t GetAnimationCount(AnimWorld* world)
    {
        return world ? world->m_Animations.Size() : 0;
    }

    // Takes the animation out of its listener's list. If it was the head, the table entry moves to
    // the next one; if it was also the only one, the entry is erased, which frees room for another
    // listener.
    static void RemoveAnimationCallback(AnimWorld* world, Animation* anim)
    {
        const uint64_t key = ListenerKey(anim->m_Userdata1);
        if (anim->m_PrevListener != INVALID_ANIMATION)
        {
            Lookup(world, anim->m_PrevListener)->m_NextListener = anim->m_NextListener;
        }
        else
        {
            uint16_t* first = world->m_ListenerToFirst.Get(key);
            if (first && *first == anim->m_Handle)
            {
                if (anim->m_NextListener != INVALID_ANIMATION)
                    *first = anim->m_NextListener;
                else
                    world->m_ListenerToFirst.Erase(key);
            }
        }
        if (anim->m_NextListener != INVALID_ANIMATION)
            Lookup(world, anim->m_NextListener)->m_PrevListener = anim->m_PrevListener;
        anim->m_PrevListener = INVALID_ANIMATION;
        anim->m_NextListener = INVALID_ANIMATION;
    }

    static uint16_t FirstOf(AnimWorld* world, HInstance instance)
    {
        InstanceChain* chain = world->m_InstanceToChain.Get(instance);
        return chain ? chain->m_First : INVALID_ANIMATION;
    }

    // The chain is singly linked, so anything but its first animation is found by walking from the
    // front. An instance has a chain entry only while it has animations; the entry goes with the
    // last of them.
    static void UnlinkFromInstance(AnimWorld* world, Animation* anim)
    {
        InstanceChain* chain = world->m_InstanceToChain.Get(anim->m_Instance);
        dmAssert(chain != 0);
        // m_Last needs no change here: either another animation follows and remains the last, or
        // the whole entry is erased.
        if (chain->m_First == anim->m_Handle)
        {
            if (anim->m_Next != INVALID_ANIMATION)
                chain->m_First = anim->m_Next;
            else
                world->m_InstanceToChain.Erase(anim->m_Instance);
            return;
        }
        Animation* previous = Lookup(world, chain->m_First);
        while (previous->m_Next != anim->m_Handle)
        {
            dmAssert(previous->m_Next != INVALID_ANIMATION);
            previous = Lookup(world, previous->m_Next);
        }
        previous->m_Next = anim->m_Next;
        if (chain->m_Last == anim->m_Handle)
            chain->m_Last = previous->m_Handle;
    }

    // Takes the animation at that position out of the world, then tells its
    // listener and releases its curve. The world is consistent before any
    // callback runs, so callbacks may start or cancel animations.
    static void RemoveAnimation(AnimWorld* world, uint32_t position)
    {
        dmArray<Animation>& animations = world->m_Animations;
        dmAssert(position < animations.Size());
        // A copy is needed because the record is overwritten by the swap below, while the listener
        // and the curve release still need its data afterwards.
        const Animation anim = animations[position];
        Animation* record = &animations[position];
        // Both unlinking steps come before the swap, since they follow handles through the
        // position table and change the links of neighbouring records.
        if (record->m_AnimationStopped)
            RemoveAnimationCallback(world, record);
        UnlinkFromInstance(world, record);

        const uint32_t last = animations.Size() - 1;
        // Fills the gap with the last record to keep the array packed. With four animations,
        // removing position 1 moves the record at 3 to 1 and points its handle there. Lists need
        // no repair because they hold handles.
        if (position != last)
        {
            animations[position] = animations[last];
            world->m_HandleToPosition[animations[position].m_Handle] = (uint16_t)position;
        }
        animations.SetSize(last);
        // The handle is free from here on, so an animation started by the callback below may get
        // the same one.
        world->m_Handles.Push(anim.m_Handle);

        if (anim.m_AnimationStopped)
            anim.m_AnimationStopped(anim.m_Instance, anim.m_ComponentId, anim.m_PropertyId, anim.m_Finished != 0,
                                    anim.m_Userdata1, anim.m_Userdata2);
        // Runs after the listener, and also when there is none. The callback gets a local copy
        // because the stored record is already gone.
        if (anim.m_Curve.m_ReleaseCallback)
        {
            dmEasing::Curve curve = anim.m_Curve;
            curve.m_ReleaseCallback(&curve);
        }
    }

    // Grows by a quarter plus 1024 while small, then by a fixed 2048, up to the maximum. From 512
    // the step is 128 + 1024 = 1152, giving 1664 if the maximum allows it. Growing may move the
    // storage, which invalidates pointers to records.
    static void GrowAnimations(dmArray<Animation>& animations)
    {
        const uint32_t capacity = animations.Capacity();
        const uint32_t step = capacity < 4096 ? capacity / 4 + 1024 : 2048;
        uint32_t new_capacity = capacity + step;
        if (new_capacity > MAX_ANIMATION_COUNT)
            new_capacity = MAX_ANIMATION_COUNT;
        animations.SetCapacity(new_capacity);
    }

    // Properties are read and written with one options entry: index 0.
    static PropertyOptions IndexZeroOptions()
    {
        PropertyOptions options;
        AddPropertyOptionsIndex(&options, 0);
        return options;
    }

    // Adds one animation and links it to its instance and, if a callback is given, to its
    // listener. A false result doesn't always mean that nothing was added: when only the listener
    // table is full, the animation stays and runs. out_stored tells the two cases apart.
    bool PlayAnimation(AnimWorld* world, HInstance instance, uint64_t component_id, uint64_t property_id,
                       Playback playback, float* value, const dmEasing::Curve& curve, AnimationStopped stopped,
                       float from, float to, float duration, float delay, void* userdata1, void* userdata2,
                       bool composite, bool* out_stored)
    {
        if (out_stored)
            *out_stored = false;
        dmArray<Animation>& animations = world->m_Animations;
        // Each animation holds one handle and the pool is as large as this limit, so passing this
        // check also means that Pop below has a handle to give.
        if (animations.Size() >= MAX_ANIMATION_COUNT)
        {
            dmLogError("Animation could not be stored since the buffer is full (%d).", (int)MAX_ANIMATION_COUNT);
            return false;
        }
        // Without this, a stop callback that restarts its animation would keep the removal loop in
        // CancelAnimations going forever.
        if (instance == world->m_DeletingInstance)
            return false;

        const uint16_t handle = world->m_Handles.Pop();
        InstanceChain* chain = world->m_InstanceToChain.Get(instance);
        if (chain)
        {
            // Appends at the end. The new handle has no position yet, so nothing may walk this
            // chain until the position table is filled in below.
            Lookup(world, chain->m_Last)->m_Next = handle;
            chain->m_Last = handle;
        }
        else if (world->m_InstanceToChain.Full())
        {
            dmLogError("Animation could not be stored since the instance buffer is full (%d).",
                       (int)world->m_InstanceToChain.Size());
            // The handle was taken before the table was found to be full, so it has to go back to
            // the pool.
            world->m_Handles.Push(handle);
            return false;
        }
        else
        {
            InstanceChain new_chain = {handle, handle};
            world->m_InstanceToChain.Put(instance, new_chain);
        }

        // Must come before any pointer to a record is kept, and before Push, which needs free
        // capacity.
        if (animations.Full())
            GrowAnimations(animations);

        Animation anim;
        // Fields not assigned below, such as m_Elapsed and m_Finished, start at zero.
        memset((void*)&anim, 0, sizeof(anim));
        anim.m_Instance = instance;
        anim.m_ComponentId = component_id;
        anim.m_PropertyId = property_id;
        anim.m_Playback = playback;
        anim.m_Curve = curve;
        anim.m_Value = value;
        anim.m_From = from;
        anim.m_To = to;
        // Negative times count as 0. With a duration of 0, a forward animation is at its end value
        // in the first update after the delay.
        anim.m_Delay = delay < 0.0f ? 0.0f : delay;
        anim.m_Duration = duration < 0.0f ? 0.0f : duration;
        anim.m_InvDuration = anim.m_Duration > 0.0f ? 1.0f / anim.m_Duration : 0.0f;
        anim.m_AnimationStopped = stopped;
        anim.m_Userdata1 = userdata1;
        anim.m_Userdata2 = userdata2;
        anim.m_PrevListener = INVALID_ANIMATION;
        anim.m_NextListener = INVALID_ANIMATION;
        anim.m_Handle = handle;
        anim.m_Next = INVALID_ANIMATION;
        anim.m_Playing = 1;
        anim.m_Composite = composite ? 1 : 0;
        anim.m_PendingStart = 1;
        anim.m_Backwards = (playback == PLAYBACK_ONCE_BACKWARD || playback == PLAYBACK_LOOP_BACKWARD) ? 1 : 0;
        // Remembered here so that the update can report moved transforms without comparing
        // property ids each frame.
        anim.m_AnimatesTransform = (component_id == 0 && IsGameObjectTransformProperty(property_id)) ? 1 : 0;

        world->m_HandleToPosition[handle] = (uint16_t)animations.Size();
        animations.Push(anim);
        if (out_stored)
            *out_stored = true;

        if (!stopped)
            return true;

        // Taken after Push, since this is the record's place in the array; the local anim is only
        // a copy by now.
        Animation* record = &animations.Back();
        const uint64_t key = ListenerKey(userdata1);
        uint16_t* listener_first = world->m_ListenerToFirst.Get(key);
        if (listener_first)
        {
            // New animations go in at the head. If the table holds 7 and handle 9 arrives, 9 links
            // on to 7, 7 links back to 9, and the table then holds 9.
            record->m_NextListener = *listener_first;
            Lookup(world, *listener_first)->m_PrevListener = handle;
            *listener_first = handle;
        }
        else if (world->m_ListenerToFirst.Full())
        {
            dmLogError("Animation listener could not be stored since the buffer is full (%d).",
                       (int)world->m_ListenerToFirst.Size());
            // The animation runs on without a callback, so nothing calls back
            // into a listener the caller was told was refused.
            record->m_AnimationStopped = 0;
            record->m_Userdata1 = 0;
            record->m_Userdata2 = 0;
            return false;
        }
        else
        {
            world->m_ListenerToFirst.Put(key, handle);
        }
        return true;
    }

    // Elements of a vector-like property: 4 for vector4 and quaternion, 3 for
    // vector3 (2 without a third element id), 0 for anything else.
    static uint32_t ElementCount(const PropertyDesc& desc)
    {
        switch (desc.m_Variant.m_Type)
        {
        case PROPERTY_TYPE_VECTOR4:
        case PROPERTY_TYPE_QUAT:
            return 4;
        case PROPERTY_TYPE_VECTOR3:
            // Some vector3 properties have just two animatable elements, shown by a zero third id.
            return desc.m_ElementIds[2] == 0 ? 2 : 3;
        default:
            return 0;
        }
    }

    // Starts an animation towards a target for a number or a vector-like property. After a failure
    // out_kept still matters: it tells whether the curve was stored, and so will be released by
    // the animation, and whether the listener will be called.
    PropertyResult Animate(HCollection collection, HInstance instance, uint64_t component_id, uint64_t property_id,
                           Playback playback, const PropertyVar& to, const dmEasing::Curve& curve,
                           AnimationStopped stopped, float duration, float delay, void* userdata1,
                           void* userdata2, AnimateKept* out_kept)
    {
        AnimateKept kept = {false, false};
        if (out_kept)
            *out_kept = kept;
        if (collection == 0 || GetCollection(instance) != collection)
            return PROPERTY_RESULT_INVALID_INSTANCE;

        PropertyDesc desc;
        // The description supplies the type, the current value, the element ids and, if there is
        // one, a pointer to the live value.
        PropertyResult r = GetProperty(instance, component_id, property_id, IndexZeroOptions(), desc);
        if (r != PROPERTY_RESULT_OK)
            return r;
        if (desc.m_ReadOnly)
            return PROPERTY_RESULT_UNSUPPORTED_OPERATION;

        PropertyVar target = to;
        const PropertyType type = desc.m_Variant.m_Type;
        if (target.m_Type != type)
        {
            // A single number can be the target of a vector: 2 towards a vector3 becomes (2, 2,
            // 2). Quaternions are left out, so a number for one is a type mismatch.
            const float v = (float)to.m_Number;
            if (to.m_Type == PROPERTY_TYPE_NUMBER && type == PROPERTY_TYPE_VECTOR3)
                target = PropertyVar(dmVMath::Vector3(v));
            else if (to.m_Type == PROPERTY_TYPE_NUMBER && type == PROPERTY_TYPE_VECTOR4)
                target = PropertyVar(dmVMath::Vector4(v));
            else
                return PROPERTY_RESULT_TYPE_MISMATCH;
        }

        AnimWorld* world = GetWorld(collection);
        const uint32_t count = type == PROPERTY_TYPE_NUMBER ? 0 : ElementCount(desc);
        if (type != PROPERTY_TYPE_NUMBER && count == 0)
            return PROPERTY_RESULT_UNSUPPORTED_TYPE;

        // A number animates itself; a vector-like value through a composite
        // that owns the curve and the callback, and one animation per element.
        const bool started = type == PROPERTY_TYPE_NUMBER
            ? PlayAnimation(world, instance, component_id, property_id, playback, desc.m_ValuePtr, curve, stopped,
                            (float)desc.m_Variant.m_Number, (float)target.m_Number, duration, delay, userdata1,
                            userdata2, false, &kept.m_Curve)
            : PlayAnimation(world, instance, component_id, property_id, playback, 0, curve, stopped, 0.0f, 0.0f,
                            duration, delay, userdata1, userdata2, true, &kept.m_Curve);
        // Set before the element animations are started. If one of those fails below, the caller
        // gets an error although the composite is stored, with its curve and its listener.
        kept.m_Listener = started && stopped;
        if (out_kept)
            *out_kept = kept;
        if (!started)
            return PROPERTY_RESULT_BUFFER_OVERFLOW;

        // Only the composite may release the curve, otherwise it would be released once per
        // element as well. All of them get the same delay and duration, so left alone they finish
        // in the same update, and removal comes after the last evaluation.
        dmEasing::Curve element_curve = curve;
        element_curve.m_ReleaseCallback = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            float* value = desc.m_ValuePtr ? desc.m_ValuePtr + i : 0;
            // Elements are stored under their own ids, so a later animation of a single element
            // replaces just that one and the others run on.
            if (!PlayAnimation(world, instance, component_id, desc.m_ElementIds[i], playback, value, element_curve, 0,
                               desc.m_Variant.m_V4[i], target.m_V4[i], duration, delay, 0, 0, false))
                return PROPERTY_RESULT_BUFFER_OVERFLOW;
        }
        return PROPERTY_RESULT_OK;
    }

    // Marks the instance's animations on the component whose property is one
    // of ids (every property when count is 0); the next update removes them.
    static void MarkAnimations(AnimWorld* world, HInstance instance, uint64_t component_id, const uint64_t* ids,
                               uint32_t count)
    {
        uint16_t handle = FirstOf(world, instance);
        while (handle != INVALID_ANIMATION)
        {
            Animation* anim = Lookup(world, handle);
            handle = anim->m_Next;
            if (anim->m_ComponentId != component_id)
                continue;
            bool match = count == 0;
            for (uint32_t i = 0; i < count && !match; ++i)
                match = anim->m_PropertyId == ids[i];
            if (match)
            {
                anim->m_Playing = 0;
                anim->m_Finished = 0;
            }
        }
    }

    PropertyResult CancelAnimations(HCollection collection, HInstance instance, uint64_t component_id,
                                    uint64_t property_id)
    {
        if (collection == 0 || GetCollection(instance) != collection)
            return PROPERTY_RESULT_INVALID_INSTANCE;

        AnimWorld* world = GetWorld(collection);
        // No property id means every property of the component.
        if (property_id == 0)
        {
            MarkAnimations(world, instance, component_id, 0, 0);
            return PROPERTY_RESULT_OK;
        }

        PropertyDesc desc;
        PropertyResult r = GetProperty(instance, component_id, property_id, IndexZeroOptions(), desc);
        if (r != PROPERTY_RESULT_OK)
            return r;

        // Room for the property itself and up to four elements. The property's own id matches the
        // composite, which would otherwise run on and report a normal finish.
        uint64_t ids[5] = {property_id};
        uint32_t count = 1;
        if (desc.m_Variant.m_Type != PROPERTY_TYPE_NUMBER)
        {
            const uint32_t elements = ElementCount(desc);
            if (elements == 0)
                return PROPERTY_RESULT_UNSUPPORTED_TYPE;
            for (uint32_t i = 0; i < elements; ++i)
                ids[count++] = desc.m_ElementIds[i];
        }
        MarkAnimations(world, instance, component_id, ids, count);
        return PROPERTY_RESULT_OK;
    }

    // Cancels everything on an instance, its components included. Outside an update the animations
    // are gone and their listeners told on return; during one they are only marked.
    void CancelAnimations(HCollection collection, HInstance instance)
    {
        Collection* c = GetCollectionFromHandle(collection);
        if (!c)
            return;
        AnimWorld* world = FindWorld(c, false);
        if (!world)
            return;

        // The update goes through the array by position, so removing records here would move
        // others under it. Its last pass removes what is marked.
        if (world->m_InUpdate)
        {
            for (uint16_t handle = FirstOf(world, instance); handle != INVALID_ANIMATION;)
            {
                Animation* anim = Lookup(world, handle);
                handle = anim->m_Next;
                anim->m_Playing = 0;
                anim->m_Finished = 0;
                anim->m_PendingStart = 0;
            }
            return;
        }

        // Saved and restored because a stop callback may delete another instance, which enters
        // this function again.
        const HInstance previous_deleting = world->m_DeletingInstance;
        world->m_DeletingInstance = instance;
        // Fetches the first animation anew each round, as callbacks may have changed the chain and
        // each removal may move records.
        for (uint16_t first = FirstOf(world, instance); first != INVALID_ANIMATION; first = FirstOf(world, instance))
        {
            const uint32_t position = world->m_HandleToPosition[first];
            world->m_Animations[position].m_Finished = 0;
            RemoveAnimation(world, position);
        }
        world->m_DeletingInstance = previous_deleting;
    }

    // Cuts a listener off from its animations, which run on silently. No callback is made, so this
    // suits a listener that is about to disappear.
    void CancelAnimationCallbacks(HCollection collection, void* listener)
    {
        Collection* c = GetCollectionFromHandle(collection);
        if (!c)
            return;
        AnimWorld* world = FindWorld(c, false);
        if (!world)
            return;
        const uint64_t key = ListenerKey(listener);
        uint16_t* first = world->m_ListenerToFirst.Get(key);
        if (!first)
            return;
        for (uint16_t handle = *first; handle != INVALID_ANIMATION;)
        {
            Animation* anim = Lookup(world, handle);
            handle = anim->m_NextListener;
            anim->m_PrevListener = INVALID_ANIMATION;
            anim->m_NextListener = INVALID_ANIMATION;
            // Must be cleared along with the links: RemoveAnimation would otherwise try to unlink
            // the animation from a list that no longer exists, and call the listener.
            anim->m_AnimationStopped = 0;
            anim->m_Userdata1 = 0;
            anim->m_Userdata2 = 0;
        }
        world->m_ListenerToFirst.Erase(key);
    }

    // Call this when the memory behind the values moves or goes away. The animations continue, but
    // from then on read and write through GetProperty and SetProperty.
    void ForgetAnimationValuePointers(HCollection collection, HInstance instance)
    {
        Collection* c = GetCollectionFromHandle(collection);
        if (!c)
            return;
        AnimWorld* world = FindWorld(c, false);
        if (!world)
            return;
        for (uint16_t handle = FirstOf(world, instance); handle != INVALID_ANIMATION;)
        {
            Animation* anim = Lookup(world, handle);
            handle = anim->m_Next;
            anim->m_Value = 0;
        }
    }

    CreateResult CompAnimNewWorld(const ComponentNewWorldParams& params)
    {
        if (!params.m_World)
            return CREATE_RESULT_UNKNOWN_ERROR;
        AnimWorld* world = new AnimWorld;
        world->m_Animations.SetCapacity(INITIAL_ANIMATION_CAPACITY);
        world->m_Handles.SetCapacity(MAX_ANIMATION_COUNT);
        // Every entry becomes 0xFFFF, so looking up a handle that was never given out fails the
        // assert in Lookup instead of returning the record at position 0.
        memset(world->m_HandleToPosition, 0xFF, sizeof(world->m_HandleToPosition));
        const uint32_t capacity = params.m_MaxInstances;
        // At least one bucket, even for a tiny collection: a capacity of 2 gives 2 / 3 = 0, raised
        // to 1.
        const uint32_t buckets = capacity / 3 > 0 ? capacity / 3 : 1;
        world->m_InstanceToChain.SetCapacity(buckets, capacity);
        // The limit counts different listeners, not animations; any number of animations can share
        // one entry.
        world->m_ListenerToFirst.SetCapacity(buckets, capacity);
        world->m_DeletingInstance = 0;
        world->m_InUpdate = 0;
        *params.m_World = world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompAnimDeleteWorld(const ComponentDeleteWorldParams& params)
    {
        AnimWorld* world = (AnimWorld*)params.m_World;
        if (!world)
            return CREATE_RESULT_UNKNOWN_ERROR;
        // Running animations are dropped without their callbacks, but what
        // their curves hold is still released.
        for (uint32_t i = 0; i < world->m_Animations.Size(); ++i)
        {
            dmEasing::Curve curve = world->m_Animations[i].m_Curve;
            if (curve.m_ReleaseCallback)
                curve.m_ReleaseCallback(&curve);
        }
        delete world;
        return CREATE_RESULT_OK;
    }

    // Nothing to enlist, since the update walks the world's own array and not component instances.
    CreateResult CompAnimAddToUpdate(const ComponentAddToUpdateParams&)
    {
        return CREATE_RESULT_OK;
    }

    // Reads the start value of an animation whose delay runs out this frame
    // and stops the older animations of the same property.
    static void StartAnimation(AnimWorld* world, Animation* anim)
    {
        anim->m_PendingStart = 0;
        if (!anim->m_Composite)
        {
            if (anim->m_Value)
            {
                // The value may have changed since the animation was requested, for instance while
                // the delay ran. Starting from the old one would make it jump.
                anim->m_From = *anim->m_Value;
            }
            else
            {
                PropertyDesc desc;
                // If the property can't be read any more, the start value from PlayAnimation
                // stays.
                if (GetProperty(anim->m_Instance, anim->m_ComponentId, anim->m_PropertyId, IndexZeroOptions(), desc) ==
                        PROPERTY_RESULT_OK &&
                    desc.m_Variant.m_Type == PROPERTY_TYPE_NUMBER)
                    anim->m_From = (float)desc.m_Variant.m_Number;
            }
        }

        for (uint16_t handle = FirstOf(world, anim->m_Instance); handle != INVALID_ANIMATION;)
        {
            Animation* other = Lookup(world, handle);
            handle = other->m_Next;
            if (other == anim || other->m_ComponentId != anim->m_ComponentId ||
                other->m_PropertyId != anim->m_PropertyId)
                continue;
            // Animations still waiting out their delay are left alone, so several can be lined up
            // on one property, each taking over when its turn comes.
            if (!other->m_PendingStart && other->m_Delay <= 0.0f)
            {
                other->m_Playing = 0;
                other->m_Finished = 0;
                other->m_PendingStart = 0;
            }
        }
    }

    // Brings elapsed below the duration; returns whether an odd number of
    // whole durations was taken off. Long frames over short durations take
    // the remainder at once.
    static bool WrapElapsed(float& elapsed, float duration)
    {
        if (elapsed < duration)
            return false;
        elapsed -= duration;
        if (elapsed < duration)
            return true;
        const float before = elapsed;
        // With elapsed 3.5 and duration 1, the subtraction above leaves 2.5 and this leaves 0.5.
        elapsed = fmodf(elapsed, duration);
        // Adding 0.5 before floor rounds to the nearest whole number, so a small error in the
        // division can't lose a wrap. In the example this gives 2; with the one taken off first
        // that makes 3, so an even count here means an odd total.
        const double wraps = floor(((double)before - (double)elapsed) / (double)duration + 0.5);
        return fmod(wraps, 2.0) == 0.0;
    }

    // Advances one playing animation by dt; returns whether it wrote a value.
    static bool AdvanceAnimation(AnimWorld* world, uint32_t position, float dt)
    {
        Animation* anim = &world->m_Animations[position];
        // The exact opposite of the delay test in CompAnimUpdate, so an animation that gets past
        // this line has already been through StartAnimation.
        if (anim->m_Delay > dt)
        {
            anim->m_Delay -= dt;
            return false;
        }
        const float old_delay = anim->m_Delay;
        anim->m_Delay = 0.0f;
        // Only the part of the frame after the delay counts: with 0.010 left and a step of 0.016,
        // elapsed grows by 0.006. PLAYBACK_NONE stands still and never finishes on its own.
        if (anim->m_Playback != PLAYBACK_NONE)
            anim->m_Elapsed += dt - old_delay;

        bool finished = false;
        switch (anim->m_Playback)
        {
        case PLAYBACK_ONCE_FORWARD:
        case PLAYBACK_ONCE_BACKWARD:
        case PLAYBACK_ONCE_PINGPONG:
            if (anim->m_Elapsed >= anim->m_Duration)
            {
                finished = true;
                // Clamped so that the last write lands on the end of the curve however far the
                // frame overshot.
                anim->m_Elapsed = anim->m_Duration;
            }
            break;
        case PLAYBACK_LOOP_FORWARD:
        case PLAYBACK_LOOP_BACKWARD:
            // Without a length there is nothing to wrap, and fmodf by zero would give NaN.
            if (anim->m_Duration > 0.0f)
                WrapElapsed(anim->m_Elapsed, anim->m_Duration);
            break;
        case PLAYBACK_LOOP_PINGPONG:
            if (anim->m_Duration > 0.0f && WrapElapsed(anim->m_Elapsed, anim->m_Duration))
                anim->m_Backwards ^= 1;
            break;
        default:
            break;
        }

        bool wrote = false;
        if (!anim->m_Composite)
        {
            float t = 1.0f;
            if (anim->m_Elapsed < anim->m_Duration)
            {
                t = anim->m_Elapsed * anim->m_InvDuration;
                t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
            }
            if (anim->m_Backwards)
                t = 1.0f - t;
            // Folds progress into a there-and-back trip: 0.25 becomes 0.5, and 0.75 becomes 1.5
            // and then 0.5. At the end, 1 becomes 2 and then 0, so a single ping-pong finishes
            // where it began.
            if (anim->m_Playback == PLAYBACK_ONCE_PINGPONG || anim->m_Playback == PLAYBACK_LOOP_PINGPONG)
            {
                t *= 2.0f;
                if (t > 1.0f)
                    t = 2.0f - t;
            }
            const float value = anim->m_From + (anim->m_To - anim->m_From) * dmEasing::GetValue(anim->m_Curve, t);
            if (anim->m_Value)
            {
                *anim->m_Value = value;
            }
            else
            {
                // Copied out first, because the setter may cause the array to grow and leave anim
                // pointing at old memory. The position itself holds, as nothing is removed during
                // this pass.
                const HInstance instance = anim->m_Instance;
                const uint64_t component_id = anim->m_ComponentId;
                const uint64_t property_id = anim->m_PropertyId;
                SetProperty(instance, component_id, property_id, IndexZeroOptions(), PropertyVar(value));
                // A component's setter may have started animations.
                anim = &world->m_Animations[position];
            }
            // True only for a transform property of the game object itself; writes to other
            // properties don't count.
            wrote = anim->m_AnimatesTransform != 0;
        }
        if (finished)
        {
            // Only marked here. The removal pass calls the listener once all animations have been
            // advanced.
            anim->m_Playing = 0;
            anim->m_Finished = 1;
        }
        return wrote;
    }

    // Works in three passes: start what is due, advance what is playing, then remove what has
    // stopped. Listeners are called in the last pass, so they see the values of this frame for all
    // animations.
    UpdateResult CompAnimUpdate(const ComponentsUpdateParams& params, ComponentsUpdateResult& result)
    {
        AnimWorld* world = (AnimWorld*)params.m_World;
        result.m_TransformsUpdated = 0;
        if (!world)
            return UPDATE_RESULT_UNKNOWN_ERROR;
        // Animations started by setters during the first two passes lie beyond this count and wait
        // until the next update.
        const uint32_t count = world->m_Animations.Size();
        if (count == 0)
            return UPDATE_RESULT_OK;

        const float dt = params.m_UpdateContext->m_DT;
        world->m_InUpdate = 1;

        // A pass of its own, so start values are read and replaced animations stopped before any
        // animation writes in this frame.
        for (uint32_t i = 0; i < count; ++i)
        {
            Animation* anim = &world->m_Animations[i];
            if (anim->m_Playing && anim->m_PendingStart && anim->m_Delay <= dt)
                StartAnimation(world, anim);
        }

        bool transforms_updated = false;
        for (uint32_t i = 0; i < count; ++i)
        {
            if (world->m_Animations[i].m_Playing && AdvanceAnimation(world, i, dt))
                transforms_updated = true;
        }

        uint32_t i = 0;
        // The size is read again each round because callbacks may add animations. After a removal
        // i stays put, since the last record has moved into that position and has to be checked
        // too.
        while (i < world->m_Animations.Size())
        {
            if (world->m_Animations[i].m_Playing)
                ++i;
            else
                RemoveAnimation(world, i);
        }

        if (transforms_updated)
            result.m_TransformsUpdated = 1;
        // Cleared only after the removals, so a callback that cancels an instance's animations
        // just marks them. Those already passed by the loop are removed in the next update.
        world->m_InUpdate = 0;
        return UPDATE_RESULT_OK;
    }

    // Connects the functions above to the component type. It is handed over at registration as the
    // creation callback.
    Result CompAnimTypeCreate(const ComponentTypeCreateCtx*, ComponentType* type)
    {
        ComponentTypeSetHasUserData(type, false);
        ComponentTypeSetReadsTransforms(type, true);
        ComponentTypeSetNewWorldFn(type, CompAnimNewWorld);
        ComponentTypeSetDeleteWorldFn(type, CompAnimDeleteWorld);
        ComponentTypeSetAddToUpdateFn(type, CompAnimAddToUpdate);
        ComponentTypeSetUpdateFn(type, CompAnimUpdate);
        ComponentTypeSetPrio(type, PRIORITY_ANIM);
        return RESULT_OK;
    }
}

void ComponentTypeAnim()
{
    // Static, so the descriptor outlives this call.
    static dmGameObject::ComponentTypeDescriptor descriptor;
    // FindWorld searches for this same name, so the two strings must be changed together.
    dmGameObject::RegisterComponentTypeDescriptor(&descriptor, "animc", dmGameObject::CompAnimTypeCreate, 0);
}
