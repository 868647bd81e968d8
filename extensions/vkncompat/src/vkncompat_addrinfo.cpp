// getaddrinfo_async: one detached thread per host-name lookup; results and
// time-outs reach the script's callback from the extension's update.

#include <errno.h>
#include <math.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Resolves host names without blocking the script. GetAddrInfoAsync stores a task with the
// callback in g_Tasks under a new id and starts a thread that runs Lookup, which resolves the name
// and writes the outcome into the task. UpdateGetAddrInfoAsync then calls the callbacks of
// finished or expired tasks and erases them. g_TasksMutex guards the map and the tasks, and the id
// is the only link between thread and task, so a task may go while its thread is still resolving.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/dmtime.h"
#include "dlib/log.h"
#include "dlib/mutex.h"
#include "dlib/thread.h"
#include "ravix_lua_callback.h"

#include "script/script_fields.h"
#include "vkncompat.h"

#define LOG_DOMAIN "VKNCOMPAT"

namespace
{
    // Owns the address list once Lookup has stored it; whoever frees the list earlier must set
    // m_Result to null, or the destructor frees it a second time.
    struct GetAddrInfoData
    {
        explicit GetAddrInfoData(ravix::Lua::Callback&& callback) : m_Callback(std::move(callback)) {}
        ~GetAddrInfoData()
        {
            if (m_Result)
                freeaddrinfo(m_Result);
        }

        ravix::Lua::Callback m_Callback;
        uint64_t             m_Deadline = 0; // dmTime::GetTime microseconds, 0: none
        bool                 m_Ready = false;
        struct addrinfo*     m_Result = 0;
        int32_t              m_Error = 0;
        const char*          m_ErrorText = 0;
    };

    // Carries its own copy of the host name, because the Lua string may be collected while the
    // thread still needs it. Lookup takes ownership and frees the request.
    struct LookupRequest
    {
        std::string m_Host;
        uint64_t    m_Id;
    };

    dmMutex::HMutex g_TasksMutex = dmMutex::New();
    // Never destroyed: lookup threads may still reach it while exit() runs.
    std::unordered_map<uint64_t, std::unique_ptr<GetAddrInfoData>>& g_Tasks =
        *new std::unordered_map<uint64_t, std::unique_ptr<GetAddrInfoData>>();
    // Ids are counted up under the lock and not reused, so a late thread cannot write into the
    // task of a newer lookup.
    uint64_t g_LastId = 0;
    std::atomic<Vkncompat::AddressResolver> g_Resolver(0);

    struct TasksLock
    {
        TasksLock() { dmMutex::Lock(g_TasksMutex); }
        ~TasksLock() { dmMutex::Unlock(g_TasksMutex); }
    };

    class GetAddrInfoCallbackParams : public ravix::Lua::CallbackParams
    {
    public:
        GetAddrInfoCallbackParams(const struct addrinfo* result, int32_t error, const char* text)
            : m_Result(result), m_Error(error), m_Text(text) {}

        int32_t PushToStack(lua_State* L) override
        {
            if (m_Error != 0)
                return PushError(L, m_Error, m_Text);
            lua_newtable(L);
            int index = 1;
            for (const struct addrinfo* a = m_Result; a; a = a->ai_next)
            {
                char host[1025];
                int rc = getnameinfo(a->ai_addr, a->ai_addrlen, host, sizeof(host), 0, 0, NI_NUMERICHOST);
                if (rc != 0)
                {
                    // Drops the partly filled list, so that one address that cannot be converted
                    // turns the whole result into an error.
                    lua_pop(L, 1);
                    if (rc == EAI_SYSTEM)
                        return PushError(L, errno, strerror(errno));
                    return PushError(L, rc, gai_strerror(rc));
                }
                lua_newtable(L);
                dmScript::SetField(L, "family", FamilyName(a->ai_family));
                dmScript::SetField(L, "addr", host);
                lua_rawseti(L, -2, index++);
            }
            lua_pushinteger(L, 0);
            lua_pushnil(L);
            return 3;
        }

    private:
        static int32_t PushError(lua_State* L, int32_t code, const char* text)
        {
            lua_pushnil(L);
            lua_pushinteger(L, code);
            lua_pushstring(L, text);
            return 3;
        }

        static const char* FamilyName(int family)
        {
            switch (family)
            {
            case AF_INET:
                return "inet";
            case AF_INET6:
                return "inet6";
            case AF_UNSPEC:
                return "unspec";
            default:
                return "unknown";
            }
        }

        const struct addrinfo* m_Result;
        int32_t                m_Error;
        const char*            m_Text;
    };

    void Lookup(void* arg)
    {
        std::unique_ptr<LookupRequest> request((LookupRequest*)arg);
        struct addrinfo hints;
        memset(&hints, 0, sizeof(hints));
        // Without a socket type getaddrinfo may list the same address once for each type. The
        // zeroed family lets both IPv4 and IPv6 through.
        hints.ai_socktype = SOCK_STREAM;
        struct addrinfo* result = 0;
        Vkncompat::AddressResolver resolver = g_Resolver.load();
        int rc = (resolver ? resolver : getaddrinfo)(request->m_Host.c_str(), 0, &hints, &result);
        int32_t error = rc;
        const char* text = rc == 0 ? 0 : gai_strerror(rc);
        // EAI_SYSTEM only says that the cause is in errno, so the system's code and text are
        // reported in its place.
        if (rc == EAI_SYSTEM)
        {
            error = errno;
            text = strerror(errno);
        }

        // Taken only after the resolver has returned, so a slow lookup does not hold up Update or
        // other lookups.
        TasksLock lock;
        auto it = g_Tasks.find(request->m_Id);
        if (it == g_Tasks.end())
        {
            // timed out and delivered already
            if (result)
                freeaddrinfo(result);
            return;
        }
        GetAddrInfoData* task = it->second.get();
        if (task->m_Ready)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "addrinfo result already set");
            if (result)
                freeaddrinfo(result);
            return;
        }
        // From here on the task owns the list, and Update may deliver it once this lock is
        // released.
        task->m_Result = result;
        task->m_Error = error;
        task->m_ErrorText = text;
        task->m_Ready = true;
    }
}

namespace Vkncompat
{
    void SetAddressResolver(AddressResolver resolver)
    {
        g_Resolver.store(resolver);
    }

    int GetAddrInfoAsync(lua_State* L)
    {
        // The arguments are checked before the callback, the lock and the task exist, so a Lua
        // error raised here leaves none of them behind.
        const char* host = luaL_checkstring(L, 1);
        double timeout = 0;
        if (lua_gettop(L) >= 3)
        {
            timeout = luaL_checknumber(L, 3);
            if (timeout <= 0)
                return luaL_error(L, "timeout must be a positive number");
        }
        ravix::Lua::Callback callback(L, 2);

        TasksLock lock;
        uint64_t id = ++g_LastId;
        std::unique_ptr<GetAddrInfoData> task(new GetAddrInfoData(std::move(callback)));
        // Seconds become an absolute time in microseconds: a timeout of 2.5 gives the current time
        // plus 2500000. Without a third argument the deadline stays 0 and the lookup never
        // expires.
        if (timeout > 0)
            task->m_Deadline = (uint64_t)fma(timeout, 1000000.0, (double)dmTime::GetTime());
        // The task must be in the map before its thread can look for it: Lookup takes a missing id
        // for a lookup already delivered and throws the result away.
        g_Tasks[id] = std::move(task);
        dmThread::Thread thread = dmThread::New(Lookup, 0x20000, new LookupRequest{host, id}, "getaddrinfo");
        dmThread::Detach(thread);
        return 0;
    }

    void UpdateGetAddrInfoAsync()
    {
        // Held while the callbacks run. A callback that starts a lookup locks the same mutex again
        // on this thread, so the mutex has to permit that.
        TasksLock lock;
        uint64_t now = dmTime::GetTime();
        // The loop goes over a copy of the ids because a callback may insert tasks, and a rehash
        // would invalidate iterators into the map. Lookups started by a callback wait for the next
        // update.
        std::vector<uint64_t> ids;
        for (const auto& entry : g_Tasks)
            ids.push_back(entry.first);
        for (uint64_t id : ids)
        {
            auto it = g_Tasks.find(id);
            GetAddrInfoData* task = it->second.get();
            // a result that is ready but late counts as a time-out
            if (task->m_Deadline != 0 && task->m_Deadline < now)
            {
                // A thread still resolving at this point finds its id gone later and frees its own
                // result.
                if (task->m_Result)
                    freeaddrinfo(task->m_Result);
                task->m_Result = 0;
                task->m_Ready = true;
                GetAddrInfoCallbackParams params(0, LOOKUP_TIMED_OUT, strerror(ETIMEDOUT));
                task->m_Callback.invoke(params);
            }
            else if (task->m_Ready)
            {
                // The parameters only borrow the address list; the task keeps it until it is
                // erased after the call.
                GetAddrInfoCallbackParams params(task->m_Result, task->m_Error, task->m_ErrorText);
                task->m_Callback.invoke(params);
            }
            else
                continue;
            // the callback may have started lookups: find the task again
            g_Tasks.erase(id);
        }
    }
}
