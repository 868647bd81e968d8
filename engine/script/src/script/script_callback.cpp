// Stored Lua callbacks: creation, validation, set-up, calls and error handlers. Main thread.

#define DLIB_LOG_DOMAIN "SCRIPT"

#include "script/script_private.h"
#include "script/script_error_fold.h"

#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/dmtime.h"
#include "dlib/log.h"
#include "dlib/profile.h"

#include <string.h>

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
    void RawGetName(lua_State* L, int index, const char* name)
    {
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = lua_gettop(L) + index + 1;
        // Without a metatable lua_getfield reads raw, and it makes the
        // key with no collector step.
        if (!lua_getmetatable(L, index))
        {
            lua_getfield(L, index, name);
            return;
        }
        lua_pop(L, 1);
        lua_pushstring(L, name);
        lua_rawget(L, index);
    }

    static bool CallMetaFunction(lua_State* L, const char* name)
    {
        if (!lua_getmetatable(L, -1))
            return false;
        RawGetName(L, -1, name);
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

    struct Invocation
    {
        LuaCallbackInfo* m_Info;
        void (*m_PushArguments)(lua_State* L, void* user_data);
        void* m_UserData;
        const char* m_Scope;
        HashValue64 m_ScopeHash;
        bool m_SetUp;
        bool m_Called;
        char m_ProfilerString[128];
    };

    // The setup, the function, self and the arguments, inside the protected
    // call: the context table stays below the function.
    static int PushInvocation(lua_State* L, void* user_data)
    {
        Invocation* invocation = (Invocation*)user_data;
        if (!SetupCallback(invocation->m_Info))
            return -1;
        invocation->m_SetUp = true;
        // stack: previous instance, context table, function, self
        lua_remove(L, -4);
        const int base = lua_gettop(L) - 1;
        if (invocation->m_PushArguments)
            invocation->m_PushArguments(L, invocation->m_UserData);
        const int nargs = lua_gettop(L) - base;
        invocation->m_Scope =
            GetProfilerString(L, -(nargs + 1), "?", "on_timer", 0, invocation->m_ProfilerString, sizeof(invocation->m_ProfilerString));
        if (invocation->m_Scope)
            ProfileScopeBegin(invocation->m_Scope, &invocation->m_ScopeHash);
        invocation->m_Called = true;
        return nargs;
    }

    bool InvokeCallback(LuaCallbackInfo* info, void (*push_arguments)(lua_State* L, void* user_data), void* user_data, bool* set_up)
    {
        if (set_up)
            *set_up = false;
        if (info->m_CallbackInfoRef == LUA_NOREF)
        {
            dmLogWarning("Failed to invoke callback (it was not registered)");
            return false;
        }
        lua_State* L = info->m_L;
        DM_LUA_STACK_CHECK(L, 0);
        Invocation invocation = {info, push_arguments, user_data, 0, 0, false, false, {0}};
        // The previous instance is kept outside, to be restored on every path.
        GetInstance(L);
        const int status = PCallPushed(L, PushInvocation, &invocation, 0);
        if (invocation.m_Scope)
            ProfileScopeEnd(invocation.m_Scope, invocation.m_ScopeHash);
        SetInstance(L);
        if (set_up)
            *set_up = invocation.m_SetUp;
        return status == 0 && invocation.m_Called;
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
    // A finalizer may raise while an error is being reported; the report
    // is tried again this many times.
    static const int REPORT_ATTEMPTS = 4;
    // A step that allocates is tried this many times (see PCallStep).
    static const int STEP_ATTEMPTS = 8;

    // Pushes the value of the raw field name of the table at index.
    static void RawGetField(lua_State* L, int index, const char* name)
    {
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = lua_gettop(L) + index + 1;
        lua_pushstring(L, name);
        lua_rawget(L, index);
    }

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
            RawGetField(L, LUA_GLOBALSINDEX, "tostring");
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
        RawGetField(L, -1, name);
        const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : fallback;
        lua_pop(L, 1);  // the string stays alive in the table
        return text;
    }

    // Creates the C function of StoreFunction's light userdata and keeps
    // it in the registry under that address. Runs protected.
    static int StoreFunction(lua_State* L)
    {
        lua_CFunction function = (lua_CFunction)lua_touserdata(L, 1);
        lua_pushcfunction(L, function);
        lua_rawset(L, LUA_REGISTRYINDEX);
        return 0;
    }

    static int StoreText(lua_State* L)
    {
        lua_pushstring(L, (const char*)lua_touserdata(L, 1));
        lua_rawset(L, LUA_REGISTRYINDEX);
        return 0;
    }

    void KeepText(lua_State* L, const char* text)
    {
        if (lua_cpcall(L, StoreText, (void*)text) != 0)
            lua_pop(L, 1);
    }

    void PushKeptText(lua_State* L, const char* text)
    {
        lua_pushlightuserdata(L, (void*)text);
        lua_rawget(L, LUA_REGISTRYINDEX);
    }

    // Pushes the registry's one function for a C function, kept under its
    // address; pushing a kept one allocates nothing, so no finalizer can
    // run here. Pushes nil when it cannot be made (out of memory).
    static void PushKeptFunction(lua_State* L, lua_CFunction function)
    {
        lua_pushlightuserdata(L, (void*)function);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (lua_isfunction(L, -1))
            return;
        lua_pop(L, 1);
        if (lua_cpcall(L, StoreFunction, (void*)function) != 0)
        {
            lua_pop(L, 1);
            lua_pushnil(L);
            return;
        }
        lua_pushlightuserdata(L, (void*)function);
        lua_rawget(L, LUA_REGISTRYINDEX);
    }

    void PushErrorHandler(lua_State* L)
    {
        PushKeptFunction(L, TracebackErrorHandler);
    }

    // The texts of the error value on top: a string, or the error table's
    // fields. The value must stay on the stack while they are used.
    static void ErrorTexts(lua_State* L, const char** error, const char** traceback)
    {
        if (lua_type(L, -1) == LUA_TSTRING)
        {
            *error = lua_tostring(L, -1);
            *traceback = TRACEBACK_UNAVAILABLE;
            return;
        }
        *error = ErrorField(L, "error", ERROR_NOT_STRING);
        *traceback = ErrorField(L, "traceback", TRACEBACK_UNAVAILABLE);
    }

    // Whether debug.__error_handler is running (main thread only).
    static bool g_InErrorHandler = false;

    // Logs the error value (argument 1) and hands it to
    // debug.__error_handler, called with the error handler of argument 2.
    // Runs protected: the values it pushes may run finalizers, and the
    // globals may have a metatable that raises.
    static int ReportErrorProtected(lua_State* L)
    {
        lua_settop(L, 2);
        lua_pushvalue(L, 1);
        const char* error;
        const char* traceback;
        ErrorTexts(L, &error, &traceback);
        // An error under the handler (in a callback it ran) is its own:
        // handing it over again would nest handler in handler.
        if (g_InErrorHandler)
        {
            dmLogError("In error handler: %s%s", error, traceback);
            return 0;
        }
        if (FoldError(error, traceback, dmTime::GetMonotonicTime()))
            dmLogError("%s\n%s", error, traceback);
        RawGetField(L, LUA_GLOBALSINDEX, "debug");
        if (!lua_istable(L, -1))
            return 0;
        RawGetField(L, -1, "__error_handler");
        if (lua_isfunction(L, -1))
        {
            lua_pushliteral(L, "lua");
            lua_pushstring(L, error);
            lua_pushstring(L, traceback);
            g_InErrorHandler = true;
            const int status = lua_pcall(L, 3, 0, 2);
            g_InErrorHandler = false;
            if (status != 0)
            {
                ErrorTexts(L, &error, &traceback);
                dmLogError("In error handler: %s%s", error, traceback);
            }
        }
        else if (!lua_isnil(L, -1))
        {
            dmLogError("Registered error handler is not a function");
        }
        return 0;
    }

    // Logs the error value on top (and hands it to debug.__error_handler),
    // then pops it. Everything it pushes is pushed inside a protected call.
    static void ReportError(lua_State* L, int status, int handler_index)
    {
        if (status == LUA_ERRMEM)
        {
            lua_pop(L, 1);
            dmLogError("Lua memory allocation error.");
            return;
        }
        if (handler_index < 0 && handler_index > LUA_REGISTRYINDEX)
            handler_index = lua_gettop(L) + handler_index + 1;
        for (int attempt = 0; attempt < REPORT_ATTEMPTS; ++attempt)
        {
            PushKeptFunction(L, ReportErrorProtected);
            lua_pushvalue(L, -2);
            lua_pushvalue(L, handler_index);
            if (lua_pcall(L, 2, 0, 0) == 0)
                break;
            // What failed the report (a finalizer's error, or no memory); the
            // value's text is only read when reading it allocates nothing.
            // Folded as errors are: a frame of raising finalizers says it once.
            char text[1024];
            dmSnPrintf(text, sizeof(text), "While reporting a Lua error: %s",
                       lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : ERROR_NOT_STRING);
            lua_pop(L, 1);
            if (FoldError(text, "", dmTime::GetMonotonicTime()))
                dmLogError("%s", text);
        }
        lua_pop(L, 1);
    }

    static int CallWithHandler(lua_State* L, int nargs, int nresults, int handler_index)
    {
        if (NativeStackNearEnd())
        {
            lua_pop(L, nargs + 1);
            dmLogError("C stack overflow: a call into Lua nested too deep in engine calls");
            return LUA_ERRRUN;
        }
        int status = lua_pcall(L, nargs, nresults, handler_index);
        if (status != 0)
            ReportError(L, status, handler_index);
        return status;
    }

    static int PCallInternal(lua_State* L, int nargs, int nresults)
    {
        int base = lua_gettop(L) - nargs;
        PushErrorHandler(L);
        lua_insert(L, base);
        int status = CallWithHandler(L, nargs, nresults, base);
        lua_remove(L, base);
        return status;
    }

    struct PushedCall
    {
        int (*m_Push)(lua_State* L, void* user_data);
        void* m_UserData;
        int m_Results;
    };

    // Runs inside the protected call: pushes the function and its
    // arguments, calls it and returns its results.
    static int CallPushed(lua_State* L)
    {
        PushedCall* call = (PushedCall*)lua_touserdata(L, 1);
        const int nargs = call->m_Push(L, call->m_UserData);
        if (nargs < 0)
        {
            lua_settop(L, 1);
            return 0;
        }
        lua_call(L, nargs, call->m_Results);
        return lua_gettop(L) - 1;
    }

    struct PushedQuietCall
    {
        int (*m_Push)(lua_State* L, void* user_data);
        void (*m_OnError)(const char* text, void* user_data);
        void* m_UserData;
        int m_Status;
    };

    // Runs inside the protected call: pushes the function and its
    // arguments and calls it with no handler; its error goes to m_OnError.
    static int CallPushedQuiet(lua_State* L)
    {
        PushedQuietCall* call = (PushedQuietCall*)lua_touserdata(L, 1);
        const int nargs = call->m_Push(L, call->m_UserData);
        if (nargs < 0)
        {
            call->m_Status = -1;
            lua_settop(L, 1);
            return 0;
        }
        call->m_Status = lua_pcall(L, nargs, 0, 0);
        if (call->m_Status != 0)
        {
            const int type = lua_type(L, -1);
            call->m_OnError(type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, -1) : ERROR_NOT_STRING, call->m_UserData);
        }
        lua_settop(L, 1);
        return 0;
    }

    static int NewUserDataProtected(lua_State* L)
    {
        const size_t size = *(const size_t*)lua_touserdata(L, 1);
        memset(lua_newuserdata(L, size), 0, size);
        return 1;
    }

    static int NewTableProtected(lua_State* L)
    {
        lua_newtable(L);
        return 1;
    }

    void KeepCallFunctions(lua_State* L)
    {
        const lua_CFunction functions[] = {TracebackErrorHandler, ReportErrorProtected, CallPushed,
                                           CallPushedQuiet,       NewUserDataProtected, NewTableProtected};
        for (lua_CFunction function : functions)
        {
            PushKeptFunction(L, function);
            lua_pop(L, 1);
        }
    }

    int PCallWithHandler(lua_State* L, int nargs, int nresults, int handler_index)
    {
        return CallWithHandler(L, nargs, nresults, handler_index);
    }

    int PCallFunction(lua_State* L, lua_CFunction function, void* user_data, int nresults)
    {
        PushKeptFunction(L, function);
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 1);
            dmLogError("Lua memory allocation error.");
            return LUA_ERRMEM;
        }
        lua_pushlightuserdata(L, user_data);
        return PCall(L, 1, nresults);
    }

    int PCallStep(lua_State* L, lua_CFunction function, void* user_data, int nresults)
    {
        for (int attempt = 1; attempt < STEP_ATTEMPTS; ++attempt)
        {
            if (PCallFunction(L, function, user_data, nresults) == 0)
                return 0;
        }
        // Each finalizer runs once, but there may be more of them than
        // attempts: the last one runs with the collector held.
        lua_gc(L, LUA_GCSTOP, 0);
        const int status = PCallFunction(L, function, user_data, nresults);
        lua_gc(L, LUA_GCRESTART, 0);
        if (status != 0)
        {
            for (int i = 0; i < nresults; ++i)
                lua_pushnil(L);
        }
        return status;
    }

    void* NewUserData(lua_State* L, size_t size)
    {
        PCallStep(L, NewUserDataProtected, &size, 1);
        return lua_touserdata(L, -1);
    }

    void NewTable(lua_State* L)
    {
        PCallStep(L, NewTableProtected, 0, 1);
    }

    int PCallPushed(lua_State* L, int (*push)(lua_State* L, void* user_data), void* user_data, int nresults)
    {
        PushedCall call = {push, user_data, nresults};
        return PCallFunction(L, CallPushed, &call, nresults);
    }

    int PCallPushedQuiet(lua_State* L, int (*push)(lua_State* L, void* user_data), void (*on_error)(const char* text, void* user_data),
                         void* user_data)
    {
        PushedQuietCall call = {push, on_error, user_data, -1};
        if (PCallFunction(L, CallPushedQuiet, &call, 0) != 0)
            return -1;
        return call.m_Status;
    }

    int PCall(lua_State* L, int nargs, int nresults)
    {
        DM_LUA_STACK_CHECK(L, 0);
        int top = lua_gettop(L);
        int status = PCallInternal(L, nargs, nresults);
        // The function and its arguments are replaced by the results.
        int results = status == 0 ? (nresults == LUA_MULTRET ? lua_gettop(L) - (top - nargs - 1) : nresults) : 0;
        _DM_LuaStackCheck.m_Diff = results - nargs - 1;
        return status;
    }
}
