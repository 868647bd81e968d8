// The game system's additions to the sys module: sys.load_buffer and
// sys.load_buffer_async, whose files are read on a job-system worker.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_sys_gamesys.h"

#include <stdio.h>
#include <string.h>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/array.h"
#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "dlib/job_thread.h"
#include "dlib/log.h"
#include "dlib/mutex.h"
#include "dlib/opaque_handle_container.h"
#include "dlib/dmtime.h"
#include "gamesys/scripts/script_buffer.h"
#include "gamesys/scripts/script_libs.h"
#include "script/script.h"

namespace dmGameSystem
{
    // PENDING is the state of a request whose load has not ended. Any other value makes
    // ScriptSysGameSysUpdate deliver the request and free it, so it must be written only when
    // nothing more will be stored in the request.
    enum RequestStatus : int32_t
    {
        REQUEST_STATUS_ERROR_IO_ERROR  = -2,
        REQUEST_STATUS_ERROR_NOT_FOUND = -1,
        REQUEST_STATUS_PENDING         = 1,
        REQUEST_STATUS_FINISHED        = 2,
    };

    // One asynchronous load, allocated by Sys_LoadBufferAsync and freed by FreeRequest. The worker
    // fills m_Data, CompleteLoad turns that into m_Buffer, and the update hands the buffer to Lua.
    struct LoadRequest
    {
        dmScript::LuaCallbackInfo* m_Callback;
        HJob                       m_Job;
        // The job gets this handle instead of a pointer, so a job that outlives its request looks
        // it up and finds nothing.
        HOpaqueHandle              m_Handle;
        // 0 except between CompleteLoad and delivery; whoever takes the buffer over sets it back
        // to 0.
        dmBuffer::HBuffer          m_Buffer;
        dmArray<char>              m_Data;
        char*                      m_Path;
        // Used only to warn about a second load of a path that is still pending.
        HashValue64                m_PathHash;
        int32_t                    m_Status;
    };

    // State shared by the script functions, the job callbacks and the per-frame update. m_Mutex
    // guards m_Requests and the requests in it while jobs may run.
    struct SysModule
    {
        HResourceFactory                     m_Factory;
        JobContext*                          m_Jobs;
        dmMutex::HMutex                      m_Mutex;
        dmOpaqueHandleContainer<LoadRequest> m_Requests;
    };

    static SysModule g_SysModule = {};

    static const uint32_t REQUEST_GROWTH = 4;

    // The file's bytes into data: as a resource, else as a plain file. -3
    // when neither has it, -9 on a read error; the status tells which.
    static int32_t LoadPath(HResourceFactory factory, const char* path, dmArray<char>& data, int32_t* status)
    {
        // Without a factory the path goes straight to the file system; with one, any failure to
        // load the resource falls through to the same place.
        if (factory)
        {
            char canonical[1024];
            dmResource::GetCanonicalPath(path, canonical, sizeof(canonical));
            uint32_t resource_size = 0, buffer_size = 0;
            if (dmResource::LoadResourceToBuffer(factory, canonical, path, 0xffffffff, &resource_size, &buffer_size, data) ==
                dmResource::RESULT_OK)
            {
                data.SetSize(buffer_size);
                // The status is left alone on success. An asynchronous request thus stays pending
                // until CompleteLoad has made its buffer, and the update cannot free it in
                // between.
                return 0;
            }
        }
        FILE* file = fopen(path, "rb");
        if (!file)
        {
            *status = REQUEST_STATUS_ERROR_NOT_FOUND;
            return dmResource::RESULT_RESOURCE_NOT_FOUND;
        }
        long size = -1;
        if (fseek(file, 0, SEEK_END) == 0)
            size = ftell(file);
        bool ok = size >= 0 && size <= (long)UINT32_MAX && fseek(file, 0, SEEK_SET) == 0;
        if (ok)
        {
            data.SetCapacity((uint32_t)size);
            data.SetSize((uint32_t)size);
            // An empty file counts as read without calling fread; a short read counts as an error.
            ok = size == 0 || fread(data.Begin(), 1, (size_t)size, file) == (size_t)size;
        }
        fclose(file);
        if (!ok)
        {
            // Drops partly read bytes, so that a failed load leaves no data behind.
            data.SetSize(0);
            *status = REQUEST_STATUS_ERROR_IO_ERROR;
            return dmResource::RESULT_IO_ERROR;
        }
        return 0;
    }

    static bool MakeDataBuffer(const char* bytes, uint32_t size, dmBuffer::HBuffer* out)
    {
        return NewDataBuffer(bytes, size, 1, out) == dmBuffer::RESULT_OK;
    }

    // Loads on the calling thread into a local array, without a request or the module mutex. The
    // status is needed only to satisfy LoadPath; failures are raised as Lua errors that carry its
    // return code.
    static int Sys_LoadBuffer(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const char* path = luaL_checkstring(L, 1);
        dmArray<char> data;
        int32_t status = REQUEST_STATUS_PENDING;
        const int32_t r = LoadPath(g_SysModule.m_Factory, path, data, &status);
        if (r != 0)
            return DM_LUA_ERROR("sys.load_buffer failed to load the resource (code=%d)", r);
        dmBuffer::HBuffer buffer = 0;
        if (!MakeDataBuffer(data.Begin(), data.Size(), &buffer))
            return DM_LUA_ERROR("sys.load_buffer could not create a buffer of %u bytes for '%s'", data.Size(), path);
        dmScript::PushBuffer(L, dmScript::LuaHBuffer(buffer, dmScript::OWNER_LUA));
        return 1;
    }

    // Worker thread: the whole read happens under the module mutex.
    static int32_t ProcessLoad(JobContext*, HJob, void* context, void*)
    {
        DM_MUTEX_SCOPED_LOCK(g_SysModule.m_Mutex);
        LoadRequest* request = g_SysModule.m_Requests.Get((HOpaqueHandle)(uintptr_t)context);
        // The request may have been freed before the job ran; the non-zero result then makes
        // CompleteLoad return at once.
        if (!request)
            return -1;
        return LoadPath(g_SysModule.m_Factory, request->m_Path, request->m_Data, &request->m_Status);
    }

    // Turns the loaded bytes into a buffer and only then marks the request finished, which lets
    // the update deliver it.
    static void CompleteLoad(JobContext*, HJob, JobSystemStatus status, void* context, void*, int32_t result)
    {
        // On a failed read LoadPath has already stored the error status, and the request may even
        // have been delivered and freed by now, so there is nothing to do here.
        if (status != JOBSYSTEM_STATUS_FINISHED || result != 0)
            return;
        DM_MUTEX_SCOPED_LOCK(g_SysModule.m_Mutex);
        LoadRequest* request = g_SysModule.m_Requests.Get((HOpaqueHandle)(uintptr_t)context);
        if (!request)
            return;
        if (MakeDataBuffer(request->m_Data.Begin(), request->m_Data.Size(), &request->m_Buffer))
            request->m_Status = REQUEST_STATUS_FINISHED;
        else
        {
            dmLogError("sys.load_buffer_async could not create a buffer of %u bytes for '%s'", request->m_Data.Size(), request->m_Path);
            request->m_Status = REQUEST_STATUS_ERROR_IO_ERROR;
        }
    }

    // Queues a load and returns the request's handle, the same number that the callback later
    // receives first.
    static int Sys_LoadBufferAsync(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const char* path = luaL_checkstring(L, 1);
        dmScript::LuaCallbackInfo* callback = dmScript::CreateCallback(L, 2);
        if (!callback)
            return DM_LUA_ERROR("sys.load_buffer_async failed to create callback");
        const HashValue64 path_hash = dmHashString64(path);

        // Taken after the argument checks, since a Lua error may leave by a long jump that skips
        // the unlock. Held to the end, it also keeps the worker out of the request until m_Handle
        // and m_Job are set.
        DM_MUTEX_SCOPED_LOCK(g_SysModule.m_Mutex);
        dmOpaqueHandleContainer<LoadRequest>& requests = g_SysModule.m_Requests;
        // A repeated path only earns a warning; the new request is still queued and loads the file
        // again.
        for (uint32_t i = 0; i < requests.Capacity(); ++i)
        {
            LoadRequest* other = requests.GetByIndex(i);
            if (other && other->m_Status == REQUEST_STATUS_PENDING && other->m_PathHash == path_hash)
            {
                dmLogWarning("sys.load_buffer_async called with path '%s' that is already pending", path);
                break;
            }
        }
        // Put needs a free slot, so a full container is grown first.
        if (requests.Full())
            requests.Allocate(REQUEST_GROWTH);
        LoadRequest* request = new LoadRequest();
        request->m_Callback = callback;
        request->m_Job = INVALID_JOB;
        request->m_Buffer = 0;
        // The string belongs to Lua and may be collected before the worker reads it, so the
        // request keeps a copy that FreeRequest releases with free.
        request->m_Path = strdup(path);
        request->m_PathHash = path_hash;
        request->m_Status = REQUEST_STATUS_PENDING;
        // Must come before the job is described, because the job's context is this handle.
        request->m_Handle = requests.Put(request);

        JobDesc job = {ProcessLoad, CompleteLoad, (void*)(uintptr_t)request->m_Handle, 0};
        request->m_Job = JobSystemCreateJob(g_SysModule.m_Jobs, &job);
        JobSystemPushJob(g_SysModule.m_Jobs, request->m_Job);
        lua_pushnumber(L, request->m_Handle);
        return 1;
    }

    // Does not touch m_Buffer: both callers deal with it first. The handle is released before the
    // delete, so that later lookups by a job return nothing.
    static void FreeRequest(LoadRequest* request)
    {
        if (request->m_Callback)
            dmScript::DestroyCallback(request->m_Callback);
        g_SysModule.m_Requests.Release(request->m_Handle);
        free(request->m_Path);
        delete request;
    }

    // Pushes the two callback arguments: the handle and a table with the status. The table has a
    // buffer field only when the load finished; on an error the script sees the negative status
    // alone.
    static void PushResult(lua_State* L, void* user_data)
    {
        LoadRequest* request = (LoadRequest*)user_data;
        lua_pushnumber(L, request->m_Handle);
        lua_newtable(L);
        dmScript::SetField(L, "status", request->m_Status);
        if (request->m_Status == REQUEST_STATUS_FINISHED)
        {
            dmScript::PushBuffer(L, dmScript::LuaHBuffer(request->m_Buffer, dmScript::OWNER_LUA));
            lua_setfield(L, -2, "buffer");
            request->m_Buffer = 0; // Lua owns it now
        }
    }

    // Calls the callback of a finished request; a buffer it did not get is destroyed.
    static void DeliverRequest(LoadRequest* request)
    {
        if (dmScript::IsCallbackValid(request->m_Callback) && !dmScript::InvokeCallback(request->m_Callback, PushResult, request))
            dmLogError("Failed to setup sys.load_buffer_async callback (has the calling script been destroyed?)");
        // Still set when the callback was no longer valid or PushResult did not run; after a
        // delivery it is 0, which prevents destroying a buffer that Lua owns.
        if (request->m_Buffer)
            dmBuffer::Destroy(request->m_Buffer);
        request->m_Buffer = 0;
    }

    void ScriptSysGameSysRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        const int top = lua_gettop(L);
        (void)top;
        static const luaL_Reg SYS_FUNCTIONS[] = {
            {"load_buffer", Sys_LoadBuffer},
            {"load_buffer_async", Sys_LoadBufferAsync},
            {0, 0},
        };
        // Adds to the sys table if that module is already loaded, and leaves the table on the
        // stack for the constants below.
        luaL_register(L, "sys", SYS_FUNCTIONS);
        // PENDING is not exported, as the update never delivers a request in that state.
        const struct { const char* m_Name; int32_t m_Value; } CONSTANTS[] = {
            {"REQUEST_STATUS_FINISHED", REQUEST_STATUS_FINISHED},
            {"REQUEST_STATUS_ERROR_IO_ERROR", REQUEST_STATUS_ERROR_IO_ERROR},
            {"REQUEST_STATUS_ERROR_NOT_FOUND", REQUEST_STATUS_ERROR_NOT_FOUND},
        };
        for (const auto& c : CONSTANTS)
        {
            dmScript::SetField(L, c.m_Name, c.m_Value);
        }
        lua_pop(L, 1);
        dmAssert(top == lua_gettop(L));
        g_SysModule.m_Factory = context.m_Factory;
        g_SysModule.m_Jobs = context.m_JobContext;
        // A repeated registration keeps the existing mutex, which running jobs may hold.
        if (!g_SysModule.m_Mutex)
            g_SysModule.m_Mutex = dmMutex::New();
    }

    void ScriptSysGameSysUpdate(const ScriptLibContext&)
    {
        // Trying instead of waiting keeps the frame from stalling behind a file read; the finished
        // requests stay in the container for a later update. There is no mutex before registration
        // or after finalization.
        if (!g_SysModule.m_Mutex || !dmMutex::TryLock(g_SysModule.m_Mutex))
            return;
        dmOpaqueHandleContainer<LoadRequest>& requests = g_SysModule.m_Requests;
        for (uint32_t i = 0; i < requests.Capacity(); ++i)
        {
            LoadRequest* request = requests.GetByIndex(i);
            if (!request || request->m_Status == REQUEST_STATUS_PENDING)
                continue;
            DeliverRequest(request);
            FreeRequest(request);
        }
        dmMutex::Unlock(g_SysModule.m_Mutex);
    }

    // Ends all loads without calling their callbacks, then clears the module so that it can be
    // registered again.
    void ScriptSysGameSysFinalize(const ScriptLibContext&)
    {
        dmOpaqueHandleContainer<LoadRequest>& requests = g_SysModule.m_Requests;
        // Every job is cancelled before any is waited for, so that queued jobs need not run while
        // the loop below waits for a running one.
        for (uint32_t i = 0; i < requests.Capacity(); ++i)
            if (LoadRequest* request = requests.GetByIndex(i))
                JobSystemCancelJob(g_SysModule.m_Jobs, request->m_Job);
        for (uint32_t i = 0; i < requests.Capacity(); ++i)
        {
            LoadRequest* request = requests.GetByIndex(i);
            if (!request)
                continue;
            // A job that is already running cannot be taken back. The request must outlive it,
            // because the worker reads m_Path and writes m_Data, so the loop asks again until the
            // cancellation is no longer pending.
            while (JobSystemCancelJob(g_SysModule.m_Jobs, request->m_Job) == JOBSYSTEM_RESULT_CANCEL_PENDING)
                dmTime::Sleep(1000);
            if (dmBuffer::IsBufferValid(request->m_Buffer))
                dmBuffer::Destroy(request->m_Buffer);
            FreeRequest(request);
        }
        // Deleted only after the waits above, since the job callbacks lock it.
        if (g_SysModule.m_Mutex)
            dmMutex::Delete(g_SysModule.m_Mutex);
        g_SysModule.m_Mutex = 0;
        g_SysModule.m_Factory = 0;
        g_SysModule.m_Jobs = 0;
    }
}
