// The input-focus stack and input dispatch down it. Main thread.

#include <string.h>

#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
// Keeps a stack of instance handles that want input and offers each action to them from the top
// down. Acquiring focus puts a handle on top, and releasing it takes the handle out wherever it
// is. An instance that consumes an action hides it from those below, and the caller sees this in
// the action itself, which is overwritten.
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "gameobject/gameobject_private.h"

namespace dmGameObject
{
    InputAction::InputAction()
    {
        memset((void*)this, 0, sizeof(*this));
    }

    // Closes the gaps without changing the order; a handle that is not in the stack leaves it as
    // it was.
    static void RemoveHandle(dmArray<HInstance>& stack, HInstance handle)
    {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < stack.Size(); ++i)
        {
            if (stack[i] != handle)
                stack[kept++] = stack[i];
        }
        stack.SetSize(kept);
    }

    // Removing the handle first keeps it unique, moves it to the top on a repeated call, and lets
    // an instance already in a full stack acquire again. The stack does not grow here, so a new
    // handle is turned away when it is full.
    void AcquireInputFocus(Collection* collection, Instance* instance)
    {
        const HInstance handle = GetInstanceHandle(collection, instance);
        dmArray<HInstance>& stack = collection->m_InputFocusStack;
        RemoveHandle(stack, handle);
        if (stack.Full())
        {
            dmLogWarning("Input focus could not be acquired since the buffer is full (%d).", (int)stack.Size());
            return;
        }
        stack.Push(handle);
    }

    void ReleaseInputFocus(Collection* collection, Instance* instance)
    {
        RemoveHandle(collection->m_InputFocusStack, GetInstanceHandle(collection, instance));
    }

    Result DispatchInput(Collection* collection, InputAction* actions, uint32_t count)
    {
        CollectionBusyScope busy(collection);
        dmArray<HInstance>& stack = collection->m_InputFocusStack;
        for (uint32_t a = 0; a < count; ++a)
        {
            InputAction* action = &actions[a];
            // An action with no id, position or acceleration carries nothing to deliver.
            if (action->m_ActionId == 0 && !action->m_PositionSet && !action->m_AccelerationSet)
                continue;
            for (uint32_t s = stack.Size(); s-- > 0;)
            {
                // Callbacks may change the stack.
                if (s >= stack.Size())
                    continue;
                const HInstance handle = stack[s];
                Instance* instance = GetInstanceFromHandle(collection, handle);
                if (!instance || instance->m_Prototype->m_ComponentCount == 0)
                    continue;
                bool consumed = false;
                Prototype* prototype = instance->m_Prototype;
                // Every component of the instance gets the action, even after one has consumed it;
                // consuming only stops the instances below.
                for (uint32_t c = 0; c < prototype->m_ComponentCount; ++c)
                {
                    ComponentType* type = prototype->m_Components[c].m_Type;
                    if (!type->m_OnInputFunction)
                        continue;
                    ComponentOnInputParams params = {handle, action, type->m_Context, GetComponentUserData(instance, c)};
                    InputResult result = type->m_OnInputFunction(params);
                    if (result == INPUT_RESULT_CONSUMED)
                        consumed = true;
                    else if (result == INPUT_RESULT_UNKNOWN_ERROR)
                        return RESULT_UNKNOWN_ERROR;
                }
                if (consumed)
                {
                    // Wipes the input data so that only the consumed mark is left for the caller.
                    memset((void*)action, 0, sizeof(*action));
                    action->m_Consumed = 1;
                    break;
                }
            }
        }
        return RESULT_OK;
    }

    // A collection handle that does not resolve gives RESULT_UNKNOWN_ERROR, the same result as a
    // failing component.
    Result DispatchInput(HCollection handle, InputAction* actions, uint32_t count)
    {
        Collection* collection = GetCollectionFromHandle(handle);
        if (!collection)
            return RESULT_UNKNOWN_ERROR;
        return DispatchInput(collection, actions, count);
    }
}
