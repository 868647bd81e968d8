// The load queue: the "AsyncLoad" thread reads requested files; the main thread begins and ends
// loads.

#include <new>
#include <string.h>

#include "dlib/condition_variable.h"
#include "dlib/dm_assert.h"
#include "dlib/mutex.h"
#include "dlib/thread.h"
#include "resource/load_queue.h"
#include "resource/resource_private.h"

namespace dmLoadQueue
{
    // The thread stops reading while this many bytes of loaded buffers wait.
    static const uint64_t MAX_HELD_BYTES = 4 * 1024 * 1024;
    // Idle slots give back buffers larger than this.
    static const uint32_t KEPT_BUFFER_CAPACITY = 5120;

    // The three counters only grow and are reduced modulo QUEUE_SLOTS to find a slot, with
    // m_Front, m_Load and m_Alloc in that order. With 14, 16 and 17, slots 14 and 15 are loaded
    // and slot 0 waits to be read. The counters, m_HeldBytes and m_Shutdown are shared by both
    // threads and change under m_Mutex once the thread runs.
    struct Queue
    {
        Request                                 m_Requests[QUEUE_SLOTS];
        HResourceFactory                        m_Factory;
        dmMutex::HMutex                         m_Mutex;
        dmConditionVariable::HConditionVariable m_WakeupCond;
        dmThread::Thread                        m_Thread;
        uint32_t                                m_Alloc;   // next slot to hand out
        uint32_t                                m_Front;   // oldest slot not yet freed
        uint32_t                                m_Load;    // next slot to load
        uint64_t                                m_HeldBytes;
        bool                                    m_Shutdown;
    };

    // Works without the queue's lock and reports through result, not request->m_Result, so the
    // caller decides when the outcome becomes visible. If the load fails, the preload function
    // isn't run and m_PreloadResult stays RESULT_PENDING.
    void DoLoadResource(HResourceFactory factory, Request* request, dmArray<char>* buffer, LoadResult* result)
    {
        HResourceType type = request->m_PreloadInfo.m_Type;
        // A streaming type reads only its preload size, so m_BufferSize may end up below
        // m_ResourceSize; m_IsBufferPartial tells the preload function so.
        uint32_t limit = ResourceTypeIsStreaming(type) ? ResourceTypeGetPreloadSize(type) : 0xFFFFFFFF;
        request->m_ResourceSize = 0;
        request->m_BufferSize = 0;
        result->m_LoadResult = dmResource::LoadResourceToBuffer(factory, request->m_CanonicalPath, request->m_Name, limit,
                                                                &request->m_ResourceSize, &request->m_BufferSize, *buffer);
        result->m_PreloadResult = dmResource::RESULT_PENDING;
        result->m_PreloadData = 0x0;
        result->m_IsBufferOwnershipTransferred = false;
        if (result->m_LoadResult != dmResource::RESULT_OK)
            return;

        // An empty file can leave the array without storage; one byte of capacity gives Begin()
        // something to point at.
        if (buffer->Capacity() == 0)
            buffer->SetCapacity(1);
        dmAssert(buffer->Size() == request->m_BufferSize);
        dmAssert(request->m_BufferSize <= request->m_ResourceSize);

        if (request->m_PreloadInfo.m_Function == 0x0)
        {
            result->m_PreloadResult = dmResource::RESULT_OK;
            return;
        }
        ResourcePreloadParams params;
        params.m_Factory = factory;
        params.m_Context = request->m_PreloadInfo.m_Context;
        params.m_Filename = request->m_CanonicalPath;
        params.m_Buffer = buffer->Begin();
        params.m_BufferSize = request->m_BufferSize;
        params.m_FileSize = request->m_ResourceSize;
        params.m_IsBufferPartial = request->m_BufferSize != request->m_ResourceSize;
        params.m_IsBufferOwnershipTransferrable = 1;
        params.m_HintInfo = &request->m_PreloadInfo.m_HintInfo;
        params.m_Type = type;
        params.m_PreloadData = &result->m_PreloadData;
        params.m_IsBufferTransferred = &result->m_IsBufferOwnershipTransferred;
        result->m_PreloadResult = request->m_PreloadInfo.m_Function(&params);
    }

    // Call with the mutex held. The byte limit is tested before a read, so one large file can
    // still push the total past it.
    static bool HasWaitingSlot(Queue* queue)
    {
        return queue->m_HeldBytes < MAX_HELD_BYTES && queue->m_Load != queue->m_Alloc;
    }

    static void ThreadMain(void* arg)
    {
        Queue* queue = (Queue*)arg;
        dmMutex::Lock(queue->m_Mutex);
        while (!queue->m_Shutdown)
        {
            if (!HasWaitingSlot(queue))
            {
                // With nothing to read, the thread uses the pause to trim. A null m_Name marks an
                // idle slot, and the held lock keeps BeginLoad from claiming one meanwhile.
                for (uint32_t i = 0; i < QUEUE_SLOTS; ++i)
                {
                    Request* request = &queue->m_Requests[i];
                    if (request->m_Name == 0x0 && request->m_Buffer.Capacity() > KEPT_BUFFER_CAPACITY)
                        request->m_Buffer.SetCapacity(0);
                }
                dmConditionVariable::Wait(queue->m_WakeupCond, queue->m_Mutex);
                continue;
            }

            Request* request = &queue->m_Requests[queue->m_Load % QUEUE_SLOTS];
            // Unlocked during the read so the main thread can go on queueing and polling. The slot
            // can't be handed out again meanwhile, because m_Front never passes m_Load.
            dmMutex::Unlock(queue->m_Mutex);
            LoadResult result;
            DoLoadResource(queue->m_Factory, request, &request->m_Buffer, &result);
            dmMutex::Lock(queue->m_Mutex);
            queue->m_HeldBytes += request->m_Buffer.Capacity();
            queue->m_Load++;
            // Storing the result under the lock is what ends RESULT_PENDING for EndLoad; the sizes
            // and buffer are already in place by then.
            request->m_Result = result;
        }
        dmMutex::Unlock(queue->m_Mutex);
    }

    HQueue CreateQueue(HResourceFactory factory)
    {
        Queue* queue = new Queue;
        for (uint32_t i = 0; i < QUEUE_SLOTS; ++i)
        {
            Request* request = &queue->m_Requests[i];
            // Zeroing leaves m_Name null, which marks the slot idle. The array is then constructed
            // again in place, as its bytes were overwritten too.
            memset((void*)request, 0, sizeof(*request));
            new (&request->m_Buffer) dmArray<char>();
        }
        queue->m_Factory = factory;
        queue->m_Mutex = dmMutex::New();
        queue->m_WakeupCond = dmConditionVariable::New();
        queue->m_Alloc = 0;
        queue->m_Front = 0;
        queue->m_Load = 0;
        queue->m_HeldBytes = 0;
        queue->m_Shutdown = false;
        // Started last, because ThreadMain uses the mutex, condition and counters at once.
        queue->m_Thread = dmThread::New(ThreadMain, 128 * 1024, queue, "AsyncLoad");
        return queue;
    }

    // A read in progress finishes first, but requests still waiting are dropped. The inner scope
    // releases the mutex before Join; otherwise the thread could never relock it to see
    // m_Shutdown.
    void DeleteQueue(HQueue queue)
    {
        {
            DM_MUTEX_SCOPED_LOCK(queue->m_Mutex);
            queue->m_Shutdown = true;
            dmConditionVariable::Signal(queue->m_WakeupCond);
        }
        dmThread::Join(queue->m_Thread);
        dmConditionVariable::Delete(queue->m_WakeupCond);
        dmMutex::Delete(queue->m_Mutex);
        delete queue;
    }

    // Copies info but keeps only the pointers to name and canonical_path, so both strings must
    // outlive the load.
    HRequest BeginLoad(HQueue queue, const char* name, const char* canonical_path, const PreloadInfo* info)
    {
        dmAssert(name != 0x0 && name[0] != 0);
        dmAssert(canonical_path != 0x0 && canonical_path[0] != 0);
        DM_MUTEX_SCOPED_LOCK(queue->m_Mutex);
        // Unsigned subtraction stays right when the counters wrap. An unfreed oldest slot counts
        // against the ring even if later ones are free.
        if (queue->m_Alloc - queue->m_Front == QUEUE_SLOTS)
            return 0x0;
        // Tested before m_Alloc moves: equal counters mean the thread had nothing queued and may
        // be asleep.
        if (queue->m_Load == queue->m_Alloc)
            dmConditionVariable::Signal(queue->m_WakeupCond);
        Request* request = &queue->m_Requests[queue->m_Alloc % QUEUE_SLOTS];
        queue->m_Alloc++;
        request->m_Name = name;
        request->m_CanonicalPath = canonical_path;
        request->m_PreloadInfo = *info;
        request->m_ResourceSize = 0;
        request->m_BufferSize = 0;
        request->m_Result.m_LoadResult = dmResource::RESULT_PENDING;
        request->m_Result.m_PreloadResult = dmResource::RESULT_PENDING;
        request->m_Result.m_PreloadData = 0x0;
        request->m_Result.m_IsBufferOwnershipTransferred = false;
        return request;
    }

    // Can be polled; while pending, the outputs are left untouched. The buffer returned is the
    // slot's own storage, so use it before FreeLoad, which recycles the slot.
    Result EndLoad(HQueue queue, HRequest request, void** buffer, uint32_t* buffer_size,
                   uint32_t* resource_size, LoadResult* load_result)
    {
        DM_MUTEX_SCOPED_LOCK(queue->m_Mutex);
        if (request->m_Result.m_LoadResult == dmResource::RESULT_PENDING)
            return RESULT_PENDING;
        *buffer = request->m_Buffer.Begin();
        *buffer_size = request->m_BufferSize;
        *resource_size = request->m_ResourceSize;
        *load_result = request->m_Result;
        return RESULT_OK;
    }

    void FreeLoad(HQueue queue, HRequest request)
    {
        DM_MUTEX_SCOPED_LOCK(queue->m_Mutex);
        // Taken before the array may be replaced by an empty one, so the amount subtracted equals
        // what ThreadMain added.
        uint32_t capacity = request->m_Buffer.Capacity();
        uint64_t held_before = queue->m_HeldBytes;
        queue->m_HeldBytes -= capacity;
        // A preload function that took the buffer owns its storage now.
        if (request->m_Result.m_IsBufferOwnershipTransferred)
            new (&request->m_Buffer) dmArray<char>();
        request->m_Buffer.SetSize(0);
        // A thread stopped by the byte limit isn't woken by BeginLoad while slots wait, so falling
        // below the limit must wake it: freeing 2 MiB of 5 MiB held crosses 4 MiB.
        bool crossed = held_before >= MAX_HELD_BYTES && queue->m_HeldBytes < MAX_HELD_BYTES;
        if (capacity != KEPT_BUFFER_CAPACITY || crossed)
            dmConditionVariable::Signal(queue->m_WakeupCond);
        request->m_Name = 0x0;
        request->m_CanonicalPath = 0x0;
        // Loads may be freed in any order, but slots return in ring order. With 3, 4 and 5 loaded,
        // freeing 4 leaves m_Front at 3; freeing 3 then moves it to 5.
        while (queue->m_Front != queue->m_Load && queue->m_Requests[queue->m_Front % QUEUE_SLOTS].m_Name == 0x0)
            queue->m_Front++;
    }
}
