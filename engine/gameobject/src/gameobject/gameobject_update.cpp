// The per-frame passes: init, update, render, post-update and final. Main thread.

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "gameobject/gameobject_private.h"

namespace dmGameObject
{
    // Calls one per-component function on every component of the instance
    // that has it; stop_at_failure ends the walk at the first failure.
    template <typename Params, typename Function>
    static bool CallComponents(Collection* collection, Instance* instance, Function ComponentType::*function,
                               bool stop_at_failure)
    {
        const HInstance handle = GetInstanceHandle(collection, instance);
        Prototype* prototype = instance->m_Prototype;
        bool ok = true;
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            Prototype::Component& component = prototype->m_Components[i];
            ComponentType* type = component.m_Type;
            Function call = type->*function;
            if (!call)
                continue;
            // The braces fill the fields in order, so the init, add-to-update and final parameter
            // types must all declare these five fields in the same order. The world is found by
            // the component's type index, the user data by its position in the prototype.
            Params params = {collection->m_Handle, handle, collection->m_ComponentWorlds[component.m_TypeIndex],
                             type->m_Context, GetComponentUserData(instance, i)};
            if (call(params) != CREATE_RESULT_OK)
            {
                // Without stop_at_failure the failure is just remembered: with three components of
                // which the second fails, all three are called and the result is false. With it,
                // the third is not called.
                ok = false;
                if (stop_at_failure)
                    break;
            }
        }
        return ok;
    }

    // Writes the world transform before the init callbacks, so that they can read it. A second
    // call warns but still runs the callbacks again, and a null instance counts as success.
    bool InitInstance(Collection* collection, Instance* instance)
    {
        if (!instance)
            return true;
        if (instance->m_Initialized)
            dmLogWarning("Instance '%s' is initialized twice, this may lead to undefined behaviour.",
                         dmHashReverseSafe64(instance->m_Identifier));
        else
            instance->m_Initialized = 1;

        WriteWorldTransform(collection, instance);

        return CallComponents<ComponentInitParams>(collection, instance, &ComponentType::m_InitFunction, false);
    }

    bool DoAddToUpdate(Collection* collection, Instance* instance)
    {
        if (!instance)
            return true;
        // Cleared before the early return and before the callbacks, so that QueueAddToUpdate
        // accepts the instance again from this point on.
        instance->m_ToBeAdded = 0;
        if (instance->m_ToBeDeleted)
            return true;
        return CallComponents<ComponentAddToUpdateParams>(collection, instance, &ComponentType::m_AddToUpdateFunction, false);
    }

    bool FinalInstance(Collection* collection, Instance* instance)
    {
        if (!instance)
            return true;
        if (instance->m_Initialized)
            instance->m_Initialized = 0;
        else
            dmLogWarning("Instance is finalized without being initialized, this may lead to undefined behaviour.");

        // Unlike init and add-to-update, finalizing stops at the first component that fails.
        return CallComponents<ComponentFinalParams>(collection, instance, &ComponentType::m_FinalFunction, true);
    }

    // Appends to a singly linked list threaded through the instances by index, which Update
    // empties in the same order. With an empty list, queueing instance 5 sets head and tail to 5;
    // queueing 9 then sets m_NextToAdd of 5 to 9 and moves the tail to 9.
    void QueueAddToUpdate(Collection* collection, Instance* instance)
    {
        if (instance->m_ToBeAdded)
            return;
        instance->m_ToBeAdded = 1;
        instance->m_NextToAdd = INVALID_INSTANCE_INDEX;
        if (collection->m_InstancesToAddTail == INVALID_INSTANCE_INDEX)
            collection->m_InstancesToAddHead = instance->m_Index;
        else
            collection->m_Instances[collection->m_InstancesToAddTail]->m_NextToAdd = instance->m_Index;
        collection->m_InstancesToAddTail = instance->m_Index;
    }

    // Dispatches the collection's ordinary socket and its frame socket. RunPass dispatches just
    // the first, so messages on the frame socket wait for PostUpdate or Init.
    static bool DispatchAllSockets(Collection* collection)
    {
        dmMessage::HSocket sockets[] = {collection->m_Socket, collection->m_FrameSocket};
        return DispatchMessages(collection, sockets, 2);
    }

    // A failing callback or dispatch makes the result false, but the remaining instances are still
    // initialized and added, and the collection still counts as initialized.
    bool Init(HCollection handle)
    {
        Collection* collection = GetCollectionFromHandle(handle);
        if (!collection)
            return false;
        dmAssertMsg(collection->m_InUpdate == 0, "Initializing instances during an update is not supported");
        CollectionBusyScope busy(collection);

        UpdateTransforms(collection);

        // One past the highest slot index in the level lists: with indices 0, 3 and 7 it ends as
        // 8, so the loops below visit slots 0 to 7.
        uint32_t bound = 0;
        for (uint32_t level = 0; level < MAX_HIERARCHICAL_DEPTH; ++level)
        {
            dmArray<uint32_t>& indices = collection->m_LevelIndices[level];
            for (uint32_t i = 0; i < indices.Size(); ++i)
            {
                // The mark fixes the set before the callbacks run. They may change the level
                // lists, so the loops below go by slot and mark instead of walking the lists.
                collection->m_Instances[indices[i]]->m_InitializingMark = 1;
                if (indices[i] + 1 > bound)
                    bound = indices[i] + 1;
            }
        }

        bool ok = true;
        for (uint32_t i = 0; i < bound; ++i)
        {
            Instance* instance = collection->m_Instances[i];
            if (instance && instance->m_InitializingMark)
                ok &= InitInstance(collection, instance);
        }
        // A separate loop, so that the marked instances have all had their init callbacks before
        // the first add-to-update callback. The slot is read again, as it may have been emptied
        // meanwhile.
        for (uint32_t i = 0; i < bound; ++i)
        {
            Instance* instance = collection->m_Instances[i];
            if (instance && instance->m_InitializingMark)
            {
                instance->m_InitializingMark = 0;
                ok &= DoAddToUpdate(collection, instance);
            }
        }
        ok &= DispatchAllSockets(collection);
        collection->m_Initialized = 1;
        return ok;
    }

    bool Final(HCollection handle)
    {
        Collection* collection = GetCollectionFromHandle(handle);
        if (!collection)
            return false;
        FinalCollection(collection);
        return true;
    }

    enum PassKind
    {
        PASS_FIXED_UPDATE,
        PASS_UPDATE,
        PASS_LATE_UPDATE,
    };

    // Runs one kind of update callback over the registered types. m_ComponentTypesOrder turns a
    // running position into a type index, and worlds are stored by type index: with the order 2,
    // 0, 1 the first round uses type 2 and world 2.
    static bool RunPass(Collection* collection, PassKind kind, const UpdateContext* context)
    {
        Register* regist = collection->m_Register;
        bool ok = true;
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            const uint16_t type_index = regist->m_ComponentTypesOrder[i];
            ComponentType* type = &regist->m_ComponentTypes[type_index];
            // Refreshed just ahead of a type that reads transforms, so several types in a row that
            // move instances can share one refresh.
            if (type->m_ReadsTransforms && collection->m_DirtyTransforms)
                UpdateTransforms(collection);

            ComponentsUpdate fn = kind == PASS_FIXED_UPDATE ? type->m_FixedUpdateFunction
                                : kind == PASS_UPDATE       ? type->m_UpdateFunction
                                                            : type->m_LateUpdateFunction;
            if (fn)
            {
                ComponentsUpdateParams params = {collection->m_Handle, context, collection->m_ComponentWorlds[type_index],
                                                 type->m_Context};
                ComponentsUpdateResult result = {0};
                if (fn(params, result) != UPDATE_RESULT_OK)
                    ok = false;
                if (result.m_TransformsUpdated)
                    collection->m_DirtyTransforms = 1;
            }
            // Runs even when the type has no callback for this pass, so messages posted by one
            // type are handled before the next type updates.
            if (!DispatchMessages(collection, &collection->m_Socket, 1))
                ok = false;
        }
        return ok;
    }

    // Adds the queued instances, then runs zero or more fixed steps, one update pass and one late
    // pass. Time that does not fill a fixed step is carried to the next call in m_FixedAccumTime.
    bool Update(HCollection handle, const UpdateContext* update_context)
    {
        Collection* collection = GetCollectionFromHandle(handle);
        if (!collection)
            return false;
        CollectionBusyScope busy(collection);

        bool ok = true;
        if (collection->m_InUpdate)
        {
            dmLogError("Instances can not be added to update during the update.");
        }
        else
        {
            // Instances queued by the callbacks wait for the next update.
            uint32_t index = collection->m_InstancesToAddHead;
            collection->m_InstancesToAddHead = INVALID_INSTANCE_INDEX;
            collection->m_InstancesToAddTail = INVALID_INSTANCE_INDEX;
            while (index != INVALID_INSTANCE_INDEX)
            {
                Instance* instance = collection->m_Instances[index];
                // The link is read and cleared before the callbacks run: DoAddToUpdate clears
                // m_ToBeAdded first, so a callback may queue this same instance again and rewrite
                // m_NextToAdd.
                index = instance->m_NextToAdd;
                instance->m_NextToAdd = INVALID_INSTANCE_INDEX;
                ok &= DoAddToUpdate(collection, instance);
            }
        }

        collection->m_InUpdate = 1;

        const float time_scale = update_context->m_TimeScale;
        UpdateContext context = *update_context;
        // The carried time is kept in scaled time, so dividing by the scale gives unscaled time. A
        // scale near zero skips the division, whose result would grow without bound.
        context.m_AccumFrameTime = time_scale > 0.001f ? collection->m_FixedAccumTime / time_scale : collection->m_FixedAccumTime;

        UpdateContext fixed_context;
        fixed_context.m_TimeScale = 1.0f;
        fixed_context.m_DT = 0.0f;
        fixed_context.m_AccumFrameTime = 0.0f;
        fixed_context.m_FixedUpdateFrequency = 0;
        uint32_t steps = 0;
        if (time_scale > 0.001f && update_context->m_FixedUpdateFrequency != 0)
        {
            if (collection->m_FirstUpdate)
            {
                collection->m_FirstUpdate = 0;
                collection->m_FixedAccumTime = update_context->m_AccumFrameTime * time_scale;
            }
            const float fixed_dt = time_scale * (1.0f / (float)update_context->m_FixedUpdateFrequency);
            // With scale 1, a frequency of 4, 0.125 carried and a DT of 0.5, fixed_dt is 0.25 and
            // accumulated is 0.625, so whole is 2.5: two steps run and 0.125 is carried on.
            const float accumulated = collection->m_FixedAccumTime + update_context->m_DT;
            // An infinite time scale gives no count of steps: none run and
            // the carried time starts again.
            const float whole = accumulated / fixed_dt;
            // The bound is 2 to the power 32, one past the largest uint32_t, so the cast below
            // stays in range. A NaN fails the comparison too and gives false.
            const bool counted = whole < 4294967296.0f;
            steps = counted && whole >= 1.0f ? (uint32_t)whole : 0;
            collection->m_FixedAccumTime = counted ? accumulated - (float)steps * fixed_dt : 0.0f;
            if (steps > 0)
            {
                fixed_context = context;
                fixed_context.m_DT = fixed_dt;
            }
        }

        for (uint32_t i = 0; i < steps; ++i)
            ok &= RunPass(collection, PASS_FIXED_UPDATE, &fixed_context);
        ok &= RunPass(collection, PASS_UPDATE, &context);
        ok &= RunPass(collection, PASS_LATE_UPDATE, &context);

        collection->m_InUpdate = 0;
        if (collection->m_DirtyTransforms)
            UpdateTransforms(collection);
        return ok;
    }

    bool Render(HCollection handle)
    {
        Collection* collection = GetCollectionFromHandle(handle);
        if (!collection)
            return false;
        Register* regist = collection->m_Register;
        bool ok = true;
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            const uint16_t type_index = regist->m_ComponentTypesOrder[i];
            ComponentType* type = &regist->m_ComponentTypes[type_index];
            if (!type->m_RenderFunction)
                continue;
            ComponentsRenderParams params = {collection->m_Handle, collection->m_ComponentWorlds[type_index], type->m_Context};
            if (type->m_RenderFunction(params) != UPDATE_RESULT_OK)
                ok = false;
        }
        return ok;
    }

    // After the post-update callbacks, instances queued for deletion are handled in batches: a
    // batch is finalized, both sockets are dispatched, and then the batch is deleted.
    bool PostUpdate(HCollection handle)
    {
        Collection* collection = GetCollectionFromHandle(handle);
        if (!collection)
            return false;
        CollectionBusyScope busy(collection);
        Register* regist = collection->m_Register;
        bool ok = true;
        for (uint32_t i = 0; i < regist->m_ComponentTypeCount; ++i)
        {
            const uint16_t type_index = regist->m_ComponentTypesOrder[i];
            ComponentType* type = &regist->m_ComponentTypes[type_index];
            if (!type->m_PostUpdateFunction)
                continue;
            ComponentsPostUpdateParams params = {collection->m_Handle, collection->m_ComponentWorlds[type_index], type->m_Context};
            if (type->m_PostUpdateFunction(params) != UPDATE_RESULT_OK)
                ok = false;
        }

        // The dispatch stands first in the expression so that it still runs when a callback has
        // failed.
        if (collection->m_InstancesToDeleteHead == INVALID_INSTANCE_INDEX)
            return DispatchAllSockets(collection) && ok;

        bool dispatched = true;
        // Final callbacks and message handlers may queue more deletions; these form a new list for
        // the next cycle, since the current one is detached first. The limit ends the loop when
        // batches keep producing new ones, and what is left stays queued for the next PostUpdate.
        for (uint32_t cycle = 0; cycle < MAX_DELETION_CYCLES; ++cycle)
        {
            const uint32_t head = collection->m_InstancesToDeleteHead;
            collection->m_InstancesToDeleteHead = INVALID_INSTANCE_INDEX;
            collection->m_InstancesToDeleteTail = INVALID_INSTANCE_INDEX;

            for (uint32_t index = head; index != INVALID_INSTANCE_INDEX;)
            {
                Instance* instance = collection->m_Instances[index];
                dmAssertMsg(instance && collection->m_Instances[instance->m_Index] == instance,
                            "collection->m_Instances[instance->m_Index] == instance");
                dmAssertMsg(instance->m_ToBeDeleted, "instance->m_ToBeDeleted");
                index = instance->m_NextToDelete;
                if (instance->m_Initialized)
                    ok &= FinalInstance(collection, instance);
            }

            // Comes between the two walks so that messages posted by final callbacks are handled
            // while the instances of this batch still exist.
            dispatched = DispatchAllSockets(collection);

            for (uint32_t index = head; index != INVALID_INSTANCE_INDEX;)
            {
                Instance* instance = collection->m_Instances[index];
                index = instance->m_NextToDelete;
                DeleteInstanceNow(collection, instance);
            }

            if (collection->m_InstancesToDeleteHead == INVALID_INSTANCE_INDEX)
                break;
            if (cycle == MAX_DELETION_CYCLES - 1)
                dmLogWarning("Creation/deletion cycles encountered, postponing to next frame to avoid infinite hang.");
        }
        return ok && dispatched;
    }
}
