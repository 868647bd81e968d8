/*
 * Hands commands from the threads that push them to the one that flushes, under a single mutex.
 * QueueCreate must come first and QueueDestroy last; QueueDestroy does not free what pending
 * commands point to, so QueueDiscard has to run before it.
 */
#include "push.h"

#include <stdlib.h>

#include "dlib/dm_assert.h"
#include "script/script.h"

namespace dmPush
{
    void QueueCreate(CommandQueue* queue)
    {
        queue->m_Mutex = dmMutex::New();
    }

    void QueuePush(CommandQueue* queue, const Command& command)
    {
        dmMutex::Lock(queue->m_Mutex);
        if (queue->m_Commands.Full())
            queue->m_Commands.OffsetCapacity(2);
        queue->m_Commands.Push(command);
        dmMutex::Unlock(queue->m_Mutex);
    }

    void QueueFlush(CommandQueue* queue, CommandFn fn, void* context)
    {
        dmAssert(fn != 0);
        dmArray<Command> taken;
        dmMutex::Lock(queue->m_Mutex);
        if (!queue->m_Commands.Empty())
        {
            // The batch is copied out under the lock and handled after it is released, so a
            // command pushed by fn waits for the next flush. Nothing is freed here; fn has to
            // release what a command owns.
            taken.SetCapacity(queue->m_Commands.Size());
            taken.PushArray(queue->m_Commands.Begin(), queue->m_Commands.Size());
            queue->m_Commands.SetCapacity(0);
        }
        dmMutex::Unlock(queue->m_Mutex);
        for (uint32_t i = 0; i < taken.Size(); ++i)
            fn(&taken[i], context);
    }

    static void FreeCommand(Command* command, void*)
    {
        free(command->m_Result);
        free(command->m_Error);
        // For other command types the callback is left alone, as the command does not own it.
        if (command->m_Command == COMMAND_TYPE_REGISTRATION_RESULT && command->m_Callback)
            dmScript::DestroyCallback(command->m_Callback);
    }

    void QueueDiscard(CommandQueue* queue)
    {
        QueueFlush(queue, FreeCommand, 0);
    }

    void QueueDestroy(CommandQueue* queue)
    {
        dmMutex::Lock(queue->m_Mutex);
        queue->m_Commands.SetCapacity(0);
        dmMutex::Unlock(queue->m_Mutex);
        dmMutex::Delete(queue->m_Mutex);
        queue->m_Mutex = 0;
    }
}
