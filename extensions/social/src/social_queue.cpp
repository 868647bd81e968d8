/*
 * Hands commands from any thread to the one that flushes the queue. MakeCommand copies the texts,
 * QueuePush appends under the mutex, and QueueFlush empties the array and passes each command to a
 * function in the order pushed. QueueCreate must come before all other queue calls and
 * QueueDestroy after them, as they make and delete the mutex.
 */
#include "social_private.h"

#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"

namespace dmSocial
{
    void QueueCreate(CommandQueue* queue)
    {
        queue->m_Mutex = dmMutex::New();
    }

    void QueuePush(CommandQueue* queue, const SocialCommand& command)
    {
        dmMutex::Lock(queue->m_Mutex);
        // The array doesn't grow by itself; room is added in steps of 8.
        if (queue->m_Commands.Full())
            queue->m_Commands.OffsetCapacity(8);
        queue->m_Commands.Push(command);
        dmMutex::Unlock(queue->m_Mutex);
    }

    void QueueFlush(CommandQueue* queue, CommandFn fn, void* context)
    {
        dmAssert(fn != 0);
        dmArray<SocialCommand> taken;
        dmMutex::Lock(queue->m_Mutex);
        if (queue->m_Commands.Empty())
        {
            dmMutex::Unlock(queue->m_Mutex);
            return;
        }
        taken.SetCapacity(queue->m_Commands.Size());
        taken.PushArray(queue->m_Commands.Begin(), queue->m_Commands.Size());
        queue->m_Commands.SetCapacity(0);
        // Unlocked before the commands run, so fn may push to this queue without deadlock; such
        // commands wait for the next flush.
        dmMutex::Unlock(queue->m_Mutex);
        for (uint32_t i = 0; i < taken.Size(); ++i)
            fn(&taken[i], context);
    }

    void QueueDestroy(CommandQueue* queue)
    {
        dmMutex::Lock(queue->m_Mutex);
        queue->m_Commands.SetCapacity(0);
        dmMutex::Unlock(queue->m_Mutex);
        dmMutex::Delete(queue->m_Mutex);
        queue->m_Mutex = 0;
    }

    SocialCommand MakeCommand(uint8_t type, dmScript::LuaCallbackInfo* callback, int16_t state, const char* results,
                              const char* error)
    {
        SocialCommand command;
        command.m_Callback = callback;
        command.m_Results = results ? strdup(results) : 0;
        command.m_Error = error ? strdup(error) : 0;
        command.m_Type = type;
        command.m_State = state;
        return command;
    }
}
