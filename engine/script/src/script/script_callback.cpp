// Stored Lua callbacks: creation, validation, set-up, calls and error handlers. Main thread.

#define DLIB_LOG_DOMAIN "SCRIPT"

#include "script/script_private.h"

#include "dlib/dm_assert.h"
#include "dlib/log.h"
#include "dlib/profile.h"

namespace dmScript
{
    struct LuaCallbackInfo
    {
        lua_State* m_L;
        int        m_ContextTableRef;
        int        m_CallbackInfoRef;
        int        m_Callback;
        int        m_Self;
        int32_t    m_InstanceId;
    };

    static const int32_t INVALID_SCRIPT_ID = -1;

    // Calls the named meta function of the value on top (raw lookup) and
    // leaves its one result on the stack; false with the stack unchanged when
    // the value has no metatable or no such function.
    static bool CallMetaFunction(lua_State* L, const char* name)
    {
        if (!lua_getmetatable(L, -1))
            return false;
        lua_pushstring(L, name);
        lua_rawget(L, -2);
        lua_remove(L, -2);
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 1);
            return false;
        }
        lua_pushvalue(L, -2);
        lua_call(L, 1, 1);
        return true;
    }

    LuaCallbackInfo* CreateCallback(lua_State* L, int index)
    {
        luaL_checktype(L, index, LUA_TFUNCTION);
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = lua_gettop(L) + index + 1;
        DM_LUA_STACK_CHECK(L, 0);

        GetInstance(L);
        if (!CallMetaFunction(L, META_GET_INSTANCE_CONTEXT_TABLE_REF))
        {
            dmLogError("CreateCallback failed: missing %s meta function for instance context table", "INSTANCE_CONTEXT");
            lua_pop(L, 1);
            return 0;
        }
        dmAssertMsg(lua_type(L, -1) == LUA_TNUMBER, "__get_instance_context_table_ref must return a number");
        int context_table_ref = (int)lua_tointeger(L, -1);
        lua_pop(L, 1);

        if (!CallMetaFunction(L, META_GET_UNIQUE_SCRIPT_ID))
        {
            dmLogError("CreateCallback failed: missing %s meta function for instance context table", "UNIQUE_SCRIPT");
            lua_pop(L, 1);
            return 0;
        }
        int32_t instance_id = (int32_t)lua_tointeger(L, -1);
        lua_pop(L, 2);

        lua_pushvalue(L, index);
        lua_rawgeti(L, LUA_REGISTRYINDEX, context_table_ref);
        if (!lua_istable(L, -1))
        {
            dmLogError("CreateCallback failed: expected context table (LUA_TTABLE), got %s", lua_typename(L, lua_type(L, -1)));
            lua_pop(L, 2);
            return 0;
        }

        LuaCallbackInfo* info = (LuaCallbackInfo*)lua_newuserdata(L, sizeof(LuaCallbackInfo));
        info->m_InstanceId = instance_id;
        info->m_L = GetMainThread(L);
        info->m_ContextTableRef = context_table_ref;
        info->m_CallbackInfoRef = Ref(L, LUA_REGISTRYINDEX);

        // stack: function, context table
        lua_pushvalue(L, -2);
        info->m_Callback = luaL_ref(L, -2);
        GetInstance(L);
        info->m_Self = luaL_ref(L, -2);
        lua_pop(L, 2);
        return info;
    }

    // Whether the instance that registered the callback still exists and is
    // the same one (unique id). Steps that find the owner's tables gone mark
    // the record invalid.
    static bool CheckCallbackInstance(LuaCallbackInfo* info)
    {
        if (info->m_InstanceId == INVALID_SCRIPT_ID)
            return false;
        lua_State* L = info->m_L;
        DM_LUA_STACK_CHECK(L, 0);

        GetInstance(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, info->m_ContextTableRef);
        if (!lua_istable(L, -1))
        {
            info->m_InstanceId = INVALID_SCRIPT_ID;
            lua_pop(L, 2);
            return false;
        }
        lua_rawgeti(L, -1, info->m_Self);
        if (lua_isnil(L, -1))
        {
            info->m_InstanceId = INVALID_SCRIPT_ID;
            lua_pop(L, 3);
            return false;
        }

        // stack: previous instance, context table, self
        lua_pushvalue(L, -1);
        SetInstance(L);
        int32_t id = INVALID_SCRIPT_ID;
        if (CallMetaFunction(L, META_GET_UNIQUE_SCRIPT_ID))
        {
            id = (int32_t)lua_tointeger(L, -1);
            lua_pop(L, 1);
        }
        lua_pop(L, 2);
        SetInstance(L);
        return id == info->m_InstanceId;
    }

    bool IsCallbackValid(LuaCallbackInfo* info)
    {
        if (!info || !info->m_L)
            return false;
        if (info->m_ContextTableRef == LUA_NOREF || info->m_CallbackInfoRef == LUA_NOREF ||
            info->m_Callback == LUA_NOREF || info->m_Self == LUA_NOREF || info->m_InstanceId == INVALID_SCRIPT_ID)
            return false;
        if (!CheckCallbackInstance(info))
        {
            info->m_InstanceId = INVALID_SCRIPT_ID;
            return false;
        }
        return true;
    }

    lua_State* GetCallbackLuaContext(LuaCallbackInfo* info)
    {
        return info ? info->m_L : 0;
    }

    bool SetupCallback(LuaCallbackInfo* info)
    {
        if (info->m_CallbackInfoRef == LUA_NOREF)
        {
            dmLogWarning("Failed to invoke callback (it was not registered)");
            return false;
        }
        // A record whose owner is gone, or whose context table now belongs to
        // another instance, must not call that instance's functions.
        if (!CheckCallbackInstance(info))
        {
            info->m_InstanceId = INVALID_SCRIPT_ID;
            return false;
        }
        lua_State* L = info->m_L;
        DM_LUA_STACK_CHECK(L, 0);

        GetInstance(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, info->m_ContextTableRef);
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 2);
            return false;
        }
        lua_rawgeti(L, -1, info->m_Callback);
        if (!lua_isfunction(L, -1))
        {
            lua_pop(L, 3);
            return false;
        }
        lua_rawgeti(L, -2, info->m_Self);
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 4);
            return false;
        }
        lua_pushvalue(L, -1);
        SetInstance(L);
        if (!IsInstanceValid(L))
        {
            lua_pop(L, 3);
            SetInstance(L);
            return false;
        }
        // Four values stay on the stack: previous instance, context table,
        // function and self.
        _DM_LuaStackCheck.m_Diff = 4;
        return true;
    }

    void TeardownCallback(LuaCallbackInfo* info)
    {
        lua_State* L = info->m_L;
        DM_LUA_STACK_CHECK(L, -2);
        lua_pop(L, 1);
        SetInstance(L);
    }

    bool InvokeCallback(LuaCallbackInfo* info, void (*push_arguments)(lua_State* L, void* user_data), void* user_data)
    {
        if (!SetupCallback(info))
            return false;
        lua_State* L = info->m_L;
        // stack: previous instance, context table, function, self
        int base = lua_gettop(L) - 1;
        if (push_arguments)
            push_arguments(L, user_data);
        int nargs = lua_gettop(L) - base;

        char profiler_string[128];
        const char* scope = GetProfilerString(L, -(nargs + 1), "?", "on_timer", 0, profiler_string, sizeof(profiler_string));
        HashValue64 scope_hash = 0;
        if (scope)
            ProfileScopeBegin(scope, &scope_hash);
        int status = PCall(L, nargs, 0);
        if (scope)
            ProfileScopeEnd(scope, scope_hash);

        TeardownCallback(info);
        return status == 0;
    }

    void DestroyCallback(LuaCallbackInfo* info)
    {
        if (info->m_ContextTableRef == LUA_NOREF)
        {
            dmLogWarning("Failed to unregister callback (it was not registered)");
            return;
        }
        lua_State* L = info->m_L;
        DM_LUA_STACK_CHECK(L, 0);

        lua_rawgeti(L, LUA_REGISTRYINDEX, info->m_ContextTableRef);
        if (lua_istable(L, -1) && CheckCallbackInstance(info))
        {
            luaL_unref(L, -1, info->m_Self);
            luaL_unref(L, -1, info->m_Callback);
        }
        else
        {
            info->m_InstanceId = INVALID_SCRIPT_ID;
        }
        if (info->m_CallbackInfoRef != LUA_NOREF)
            Unref(L, LUA_REGISTRYINDEX, info->m_CallbackInfoRef);
        lua_pop(L, 1);

        info->m_ContextTableRef = LUA_NOREF;
        info->m_CallbackInfoRef = LUA_NOREF;
        info->m_Callback = LUA_NOREF;
        info->m_Self = LUA_NOREF;
        info->m_InstanceId = INVALID_SCRIPT_ID;
    }

    // Protected calls

    static const char ERROR_NOT_STRING[] = "(error value could not be converted to string)";
    static const char TRACEBACK_UNAVAILABLE[] = "(traceback unavailable)";
    static const uint32_t TRACEBACK_BUFFER_SIZE = 8192;

    // Runs inside lua_pcall with the error value: returns the error table
    // {error = text, traceback = text}.
    static int TracebackErrorHandler(lua_State* L)
    {
        lua_settop(L, 1);
        if (lua_type(L, 1) == LUA_TNUMBER)
            lua_tostring(L, 1);  // converts in place
        else if (lua_type(L, 1) != LUA_TSTRING)
        {
            bool converted = false;
            lua_getglobal(L, "tostring");
            if (lua_isfunction(L, -1))
            {
                lua_pushvalue(L, 1);
                converted = lua_pcall(L, 1, 1, 0) == 0 && lua_type(L, -1) == LUA_TSTRING;
            }
            if (!converted)
            {
                lua_pop(L, 1);
                lua_pushfstring(L, "(%s)", luaL_typename(L, 1));
            }
            lua_replace(L, 1);
        }

        lua_createtable(L, 0, 2);
        char traceback[TRACEBACK_BUFFER_SIZE];
        WriteLuaTraceback(L, "stack traceback:\n", traceback, sizeof(traceback));
        lua_pushvalue(L, 1);
        lua_setfield(L, -2, "error");
        dmScript::SetField(L, "traceback", traceback);
        return 1;
    }

    // Reads a string field of the error table on top, or the fallback.
    static const char* ErrorField(lua_State* L, const char* name, const char* fallback)
    {
        if (!lua_istable(L, -1))
            return fallback;
        lua_getfield(L, -1, name);
        const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : fallback;
        lua_pop(L, 1);  // the string stays alive in the table
        return text;
    }

    // The traceback handler is one function per state, kept in the registry
    // under its own address, instead of a new closure per call.
    void PushErrorHandler(lua_State* L)
    {
        lua_pushlightuserdata(L, (void*)TracebackErrorHandler);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (lua_isfunction(L, -1))
            return;
        lua_pop(L, 1);
        lua_pushcfunction(L, TracebackErrorHandler);
        lua_pushlightuserdata(L, (void*)TracebackErrorHandler);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }

    static int CallWithHandler(lua_State* L, int nargs, int nresults, int handler_index, bool in_error_handler);

    // Logs the error value on top (and hands it to debug.__error_handler),
    // then pops it.
    static void ReportError(lua_State* L, int status, int handler_index, bool in_error_handler)
    {
        if (status == LUA_ERRMEM)
        {
            lua_pop(L, 1);
            dmLogError("Lua memory allocation error.");
            return;
        }

        int top = lua_gettop(L);  // the error value
        const char* error;
        const char* traceback;
        if (lua_type(L, -1) == LUA_TSTRING)
        {
            error = lua_tostring(L, -1);
            traceback = TRACEBACK_UNAVAILABLE;
        }
        else
        {
            error = ErrorField(L, "error", ERROR_NOT_STRING);
            traceback = ErrorField(L, "traceback", TRACEBACK_UNAVAILABLE);
        }

        if (in_error_handler)
        {
            dmLogError("In error handler: %s%s", error, traceback);
        }
        else
        {
            dmLogError("%s\n%s", error, traceback);
            lua_getglobal(L, "debug");
            if (lua_istable(L, -1))
            {
                lua_pushliteral(L, "__error_handler");
                lua_rawget(L, -2);
                if (lua_isfunction(L, -1))
                {
                    lua_pushliteral(L, "lua");
                    lua_pushstring(L, error);
                    lua_pushstring(L, traceback);
                    CallWithHandler(L, 3, 0, handler_index, true);
                }
                else if (!lua_isnil(L, -1))
                {
                    dmLogError("Registered error handler is not a function");
                }
            }
        }
        lua_settop(L, top - 1);
    }

    static int CallWithHandler(lua_State* L, int nargs, int nresults, int handler_index, bool in_error_handler)
    {
        int status = lua_pcall(L, nargs, nresults, handler_index);
        if (status != 0)
            ReportError(L, status, handler_index, in_error_handler);
        return status;
    }

    static int PCallInternal(lua_State* L, int nargs, int nresults, bool in_error_handler)
    {
        int base = lua_gettop(L) - nargs;
        PushErrorHandler(L);
        lua_insert(L, base);
        int status = CallWithHandler(L, nargs, nresults, base, in_error_handler);
        lua_remove(L, base);
        return status;
    }

    int PCallWithHandler(lua_State* L, int nargs, int nresults, int handler_index)
    {
        return CallWithHandler(L, nargs, nresults, handler_index, false);
    }

    int PCall(lua_State* L, int nargs, int nresults)
    {
        DM_LUA_STACK_CHECK(L, 0);
        int top = lua_gettop(L);
        int status = PCallInternal(L, nargs, nresults, false);
        // The function and its arguments are replaced by the results.
        int results = status == 0 ? (nresults == LUA_MULTRET ? lua_gettop(L) - (top - nargs - 1) : nresults) : 0;
        _DM_LuaStackCheck.m_Diff = results - nargs - 1;
        return status;
    }
}
