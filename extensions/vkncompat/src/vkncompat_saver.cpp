// The asynchronous saver: whole files written by the worker "async_saver"
// to a temporary file beside the target, then renamed over it; results go
// to the script's callbacks from the extension's update.

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "dlib/sys.h"
#include "dlib/thread.h"
#include "dlib/thread_queue.h"
#include "script/script.h"

#include "vkncompat.h"

#define LOG_DOMAIN "VKNCOMPAT"

namespace
{
    struct SaveTask
    {
        std::string m_Path;
        std::string m_Data;
        bool        m_Success = false;
        int         m_CallbackRef = LUA_NOREF;
    };

    const std::chrono::microseconds FLUSH_TIMEOUT(3000000);

    struct Saver
    {
        std::mutex              m_Mutex;
        std::condition_variable m_Work;
        std::condition_variable m_Idle;
        std::deque<SaveTask*>   m_Pending; // null: stop
        dmThreadQueue<SaveTask*> m_Done;
        int32_t                 m_InFlight = 0;
        bool                    m_Sync = false;
        dmThread::Thread        m_Thread;
        bool                    m_Started = false;
    };

    // Made by InitAsyncSaver and freed by ShutdownAsyncSaver after the join,
    // never by an exit handler: exit() from any thread leaves the waiting
    // worker a live mutex and condition variables.
    Saver* g_Saver = 0;
    std::atomic<Vkncompat::TemporaryFileCreator> g_CreateTemporary(0);
    // Numbers the temporary files of this process (the worker's alone).
    uint32_t g_TemporaryCounter = 0;

    bool Write(const SaveTask& task, bool sync)
    {
        // Unique to this process and save, and created exclusively: another
        // process saving to the same path, or a link planted at the name,
        // cannot meet it.
        std::string temp = task.m_Path + "_temp." + std::to_string(getpid()) + "." + std::to_string(g_TemporaryCounter++);
        // Saves of this path that were killed before their rename.
        dmSys::RemoveDeadTemporaries(task.m_Path.c_str(), "_temp.", '.');
        Vkncompat::TemporaryFileCreator create = g_CreateTemporary.load();
        FILE* file = (create ? create : dmSys::CreatePrivateFile)(temp.c_str());
        if (!file)
            return false;
        bool written = fwrite(task.m_Data.data(), 1, task.m_Data.size(), file) == task.m_Data.size();
        if (written && sync)
            written = fflush(file) == 0 && fsync(fileno(file)) == 0;
        if (fclose(file) != 0 || !written || rename(temp.c_str(), task.m_Path.c_str()) != 0)
        {
            remove(temp.c_str());
            return false;
        }
        return true;
    }

    void Worker(void* arg)
    {
        Saver* saver = (Saver*)arg;
        for (;;)
        {
            SaveTask* task;
            bool sync;
            {
                std::unique_lock<std::mutex> lock(saver->m_Mutex);
                saver->m_Work.wait(lock, [saver] { return !saver->m_Pending.empty(); });
                task = saver->m_Pending.front();
                saver->m_Pending.pop_front();
                sync = saver->m_Sync;
            }
            if (!task)
                return;
            task->m_Success = Write(*task, sync);
            // Queued before it stops counting: a flush that sees no save in
            // flight finds every finished one queued.
            saver->m_Done.Push(task);
            std::lock_guard<std::mutex> lock(saver->m_Mutex);
            if (--saver->m_InFlight == 0)
                saver->m_Idle.notify_all();
        }
    }

    int PushCallback(lua_State* L, void* user_data)
    {
        const SaveTask* task = (const SaveTask*)user_data;
        lua_rawgeti(L, LUA_REGISTRYINDEX, task->m_CallbackRef);
        lua_pushboolean(L, task->m_Success);
        return 1;
    }

    void LogCallbackError(const char* text, void*)
    {
        LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "vkncompat async_save callback error: %s", text);
    }

    // Main thread: the save's callback with its outcome; then the task goes.
    // The error text is made inside the protected call: converting a number
    // allocates, and a finalizer may raise there.
    void Deliver(lua_State* L, SaveTask* task)
    {
        if (task->m_CallbackRef != LUA_NOREF)
        {
            dmScript::PCallPushedQuiet(L, PushCallback, LogCallbackError, task);
            luaL_unref(L, LUA_REGISTRYINDEX, task->m_CallbackRef);
        }
        delete task;
    }
}

namespace Vkncompat
{
    void InitAsyncSaver()
    {
        g_Saver = new Saver();
        g_Saver->m_Thread = dmThread::New(Worker, 512 * 1024, g_Saver, "async_saver");
        g_Saver->m_Started = true;
    }

    void UpdateAsyncSaver(lua_State* L)
    {
        if (!g_Saver)
            return;
        g_Saver->m_Done.Flush([L](SaveTask* task) { Deliver(L, task); });
    }

    void ShutdownAsyncSaver(lua_State* L)
    {
        if (!g_Saver || !g_Saver->m_Started)
            return;
        {
            std::lock_guard<std::mutex> lock(g_Saver->m_Mutex);
            g_Saver->m_Pending.push_back(0);
            g_Saver->m_Work.notify_one();
        }
        dmThread::Join(g_Saver->m_Thread);
        g_Saver->m_Started = false;
        UpdateAsyncSaver(L);
        delete g_Saver;
        g_Saver = 0;
    }

    int AsyncSave(lua_State* L)
    {
        size_t length = 0;
        const char* path = luaL_checkstring(L, 1);
        const char* data = luaL_checklstring(L, 2, &length);
        if (!g_Saver)
            return luaL_error(L, "vkncompat async_save: the saver is not running");
        SaveTask* task = new SaveTask();
        task->m_Path = path;
        task->m_Data.assign(data, length);
        if (lua_type(L, 3) == LUA_TFUNCTION)
        {
            lua_pushvalue(L, 3);
            task->m_CallbackRef = luaL_ref(L, LUA_REGISTRYINDEX);
        }
        std::lock_guard<std::mutex> lock(g_Saver->m_Mutex);
        g_Saver->m_Pending.push_back(task);
        ++g_Saver->m_InFlight;
        g_Saver->m_Work.notify_one();
        return 0;
    }

    int AsyncSaveFlush(lua_State* L)
    {
        if (!g_Saver)
            return 0;
        {
            std::unique_lock<std::mutex> lock(g_Saver->m_Mutex);
            g_Saver->m_Sync = true;
            auto deadline = std::chrono::steady_clock::now() + FLUSH_TIMEOUT;
            if (!g_Saver->m_Idle.wait_until(lock, deadline, [] { return g_Saver->m_InFlight <= 0; }))
                LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "vkncompat async_save_flush: timed out");
            g_Saver->m_Sync = false;
        }
        UpdateAsyncSaver(L);
        return 0;
    }

    void SetTemporaryFileCreator(TemporaryFileCreator creator)
    {
        g_CreateTemporary.store(creator);
    }
}
