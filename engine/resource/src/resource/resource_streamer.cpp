// Streamed reads of resource pieces on the job system; completions on the main thread.

#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/job_thread.h"
#include "resource/resource_private.h"

// Streamed reads: one piece of a resource file read on the job system's
// worker and handed to a callback on the thread that updates the jobs.
namespace dmResource
{
    // Everything one read needs, passed from PreloadData to the worker and then to the completion.
    // It is owned by the job once queued, and StreamComplete frees it.
    struct StreamJob
    {
        FPreloadDataCallback m_Callback;
        void*                m_UserData;
        dmArray<char>        m_Buffer;
        uint32_t             m_Offset;
        uint32_t             m_Size;
        char*                m_Path;
        char*                m_CanonicalPath;
    };

    // The paths come from strdup and need free, while the record comes from new and needs delete,
    // which also releases m_Buffer.
    static void FreeStreamJob(StreamJob* stream)
    {
        free(stream->m_Path);
        free(stream->m_CanonicalPath);
        delete stream;
    }

    static int32_t StreamProcess(JobContext* context, HJob job, void* job_context, void* data)
    {
        HFactory factory = (HFactory)job_context;
        StreamJob* stream = (StreamJob*)data;
        // The buffer grows before the lock is taken, so the allocation does not hold up other
        // users of m_LoadMutex.
        if (stream->m_Buffer.Capacity() < stream->m_Size)
            stream->m_Buffer.SetCapacity(stream->m_Size);

        // Held until the function returns, so the read excludes other work done under the
        // factory's load mutex.
        DM_MUTEX_SCOPED_LOCK(factory->m_LoadMutex);
        uint32_t file_size = 0, buffer_size = 0;
        Result r = LoadResourceToBufferWithOffset(factory, stream->m_CanonicalPath, stream->m_Path, stream->m_Offset,
                                                  stream->m_Size, &file_size, &buffer_size, stream->m_Buffer);
        if (r != RESULT_OK)
        {
            dmLogError("Failed to read chunk (offset: %u, size: %u) from '%s' (%s)",
                       stream->m_Offset, stream->m_Size, stream->m_Path, ResultToString(r));
            // A failed read still reaches the callback, and the size of 0 is how it shows there.
            // It also keeps partly read bytes from being handed over.
            stream->m_Buffer.SetSize(0);
        }
        return r;
    }

    static void StreamComplete(JobContext* context, HJob job, JobSystemStatus status, void* job_context, void* data, int32_t result)
    {
        HFactory factory = (HFactory)job_context;
        StreamJob* stream = (StreamJob*)data;
        dmAssert(stream->m_Callback != 0x0);
        HResourceDescriptor rd = 0x0;
        // Looked up at completion, not when the read was queued, so the callback gets the
        // descriptor the factory holds now. Without one the callback is not called.
        if (GetDescriptor(factory, stream->m_CanonicalPath, &rd) != RESULT_OK)
            dmLogError("RESOURCE STREAMER: No resource found for '%s'", stream->m_Path);
        else
            stream->m_Callback(factory, stream->m_UserData, rd, stream->m_Offset, stream->m_Buffer.Size(),
                               (uint8_t*)stream->m_Buffer.Begin());
        // Frees the buffer just shown to the callback, so the callback must copy any bytes it
        // wants to keep.
        FreeStreamJob(stream);
    }

    // Only queues the read: RESULT_OK means that it was accepted, not that the data exists. On
    // failure the callback is not called from here and user_data stays with the caller.
    Result PreloadData(HFactory factory, const char* path, uint32_t offset, uint32_t size,
                       FPreloadDataCallback callback, void* user_data)
    {
        dmAssert(factory->m_JobContext != 0x0);
        char canonical[RESOURCE_PATH_MAX];
        GetCanonicalPath(path, canonical, sizeof(canonical));

        StreamJob* stream = new StreamJob;
        stream->m_Callback = callback;
        stream->m_UserData = user_data;
        stream->m_Offset = offset;
        stream->m_Size = size;
        // Both paths are copied because the job outlives this call, and with it the caller's
        // string and the local canonical buffer.
        stream->m_Path = strdup(path);
        stream->m_CanonicalPath = strdup(canonical);

        JobDesc desc;
        desc.m_Process = StreamProcess;
        desc.m_Callback = StreamComplete;
        desc.m_Context = factory;
        desc.m_Data = stream;
        HJob job = JobSystemCreateJob(factory->m_JobContext, &desc);
        JobSystemResult pushed = JobSystemPushJob(factory->m_JobContext, job);
        if (pushed != JOBSYSTEM_RESULT_OK)
        {
            // Never run, so never completed: the record goes here.
            dmLogError("Failed to queue the read of chunk (offset: %u, size: %u) from '%s' (%s)", offset, size, path,
                       JobSystemResultToString(pushed));
            JobSystemCancelJob(factory->m_JobContext, job);
            FreeStreamJob(stream);
            return RESULT_OUT_OF_RESOURCES;
        }
        return RESULT_OK;
    }
}
