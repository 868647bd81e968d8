// ravix::Lua::Callback, a stored Lua function with its script instance. Main thread.

#include "ravix_lua_callback.h"

#include <assert.h>

// Keeps a Lua callable and its script instance alive through two registry references and calls
// them later from native code. setup takes the references and release gives them back; a non-null
// m_lua marks a bound record, and the other methods rely on it. invoke makes a protected call in
// which pushInvocation lays out the callable, the instance and the parameters, with an Invocation
// carrying state in and out.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "script/script.h"

namespace ravix
{
namespace Lua
{
    static const char LOG_DOMAIN[] = "RAVIX";

    Callback::Callback(lua_State* L, int index) : m_lua(0), m_FunctionRef(LUA_NOREF), m_InstanceRef(LUA_NOREF)
    {
        setup(L, index);
    }

    Callback::Callback(Callback&& other)
    : m_lua(other.m_lua), m_FunctionRef(other.m_FunctionRef), m_InstanceRef(other.m_InstanceRef)
    {
        // Cleared, not released: this record now owns the two references, and the source's
        // destructor must not give them back.
        other.Clear();
    }

    Callback::~Callback()
    {
        release();
    }

    void Callback::Clear()
    {
        m_lua = 0;
        m_FunctionRef = LUA_NOREF;
        m_InstanceRef = LUA_NOREF;
    }

    void Callback::setup(lua_State* L, int index)
    {
        release();
        int type = lua_type(L, index);
        // A table passes because it may have a __call metamethod; one without it fails only when
        // invoked.
        if (type != LUA_TTABLE && type != LUA_TFUNCTION)
            return;
        // The main thread is stored because L may be a coroutine, which can be collected before
        // the callback runs.
        m_lua = dmScript::GetMainThread(L);
        lua_pushvalue(L, index);
        m_FunctionRef = dmScript::Ref(L, LUA_REGISTRYINDEX);
        dmScript::GetInstance(L);
        m_InstanceRef = dmScript::Ref(L, LUA_REGISTRYINDEX);
    }

    void Callback::release()
    {
        if (!m_lua)
            return;
        dmScript::Unref(m_lua, LUA_REGISTRYINDEX, m_InstanceRef);
        dmScript::Unref(m_lua, LUA_REGISTRYINDEX, m_FunctionRef);
        Clear();
    }

    struct Invocation
    {
        Callback* m_Callback;
        CallbackParams* m_Params;
        bool m_Released;
    };

    static void LogInvocationError(const char* text, void*)
    {
        LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error during callback invocation: %s", text);
    }

    int Callback::pushInvocation(lua_State* L, void* user_data)
    {
        Invocation* invocation = (Invocation*)user_data;
        Callback* callback = invocation->m_Callback;
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, callback->m_FunctionRef);
        lua_rawgeti(L, LUA_REGISTRYINDEX, callback->m_InstanceRef);
        // SetInstance takes this copy, while the original stays in place as the first argument.
        lua_pushvalue(L, -1);
        dmScript::SetInstance(L);
        if (!dmScript::IsInstanceValid(L))
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not run callback: script instance has been deleted.");
            lua_settop(L, top);
            // Only flagged here; invoke does the release once the protected call is over.
            invocation->m_Released = true;
            return -1;
        }
        int32_t n = invocation->m_Params->PushToStack(L);
        if (n == -1)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error during callback params preparation: %s", lua_tostring(L, -1));
            lua_settop(L, top);
            return -1;
        }
        // The instance counts as an argument too: two parameter values give 3.
        return n + 1;
    }

    // The pushes and the call run protected: a finalizer that raises while
    // they allocate is reported and the stack stays as it was.
    void Callback::invoke(CallbackParams& params)
    {
        if (!m_lua)
            return;
        // Kept in a local because release sets m_lua to null before the final height check.
        lua_State* L = m_lua;
        int top = lua_gettop(L);
        Invocation invocation = {this, &params, false};
        dmScript::PCallPushedQuiet(L, pushInvocation, LogInvocationError, &invocation);
        // The references go with the record: nothing can use them again.
        if (invocation.m_Released)
            release();
        assert(top == lua_gettop(L));
        (void)top;
    }
}
}
