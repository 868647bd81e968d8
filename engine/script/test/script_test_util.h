/*
 * Lets tests drive the script runtime from Lua code, through a userdata type that answers the
 * instance protocol with functions in its metatable. RegisterTestModules must run on a state
 * before instances are made, since it registers the type and stores the hash that
 * CheckTestInstance compares with. Scripts then reach the runtime through the tables test_instance
 * and test_callback, while Run and Eval turn Lua errors into strings or test failures. The fixture
 * ScriptTest wraps each test in a fresh context and checks afterwards that the Lua stack is
 * balanced and no counted reference is left.
 */
#ifndef DM_SCRIPT_TEST_UTIL_H
#define DM_SCRIPT_TEST_UTIL_H

#include <gtest/gtest.h>

#include "script/script.h"
#include "extension/extension.h"

#include "dlib/hash.h"
#include "dlib/log.h"

#include "captured_log.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

// A script instance type implementing the whole instance protocol, so tests
// can run code "inside" an instance the way the instance owners do.
namespace dmScriptTest
{
    // Lives in a Lua userdata block, so Lua owns the memory and no constructor runs;
    // NewTestInstance fills in the fields by hand. The two tables are kept alive by registry
    // references, which DeleteTestInstance has to give back.
    struct TestInstance
    {
        int            m_ContextTableRef;
        int            m_DataTableRef;
        int32_t        m_UniqueScriptId;
        bool           m_Valid;
        dmMessage::URL m_URL;
    };

    static const char TEST_INSTANCE_TYPE[] = "TestInstance";
    // Stays 0 until RegisterTestModules has run.
    static uint32_t g_TestInstanceTypeHash = 0;

    inline TestInstance* CheckTestInstance(lua_State* L, int index)
    {
        return (TestInstance*)dmScript::CheckUserType(L, index, g_TestInstanceTypeHash, 0);
    }

    // Releases the instance's tables, as the owner does when its game
    // object is deleted. The context table goes last, so the next instance
    // gets the same context table reference.
    inline void DeleteTestInstance(lua_State* L, TestInstance* instance)
    {
        dmScript::Unref(L, LUA_REGISTRYINDEX, instance->m_DataTableRef);
        dmScript::Unref(L, LUA_REGISTRYINDEX, instance->m_ContextTableRef);
        // The userdata outlives this call when a script deletes the instance, and __gc comes here
        // a second time. Without the reset it would release the old slots again, which by then may
        // belong to another instance.
        instance->m_ContextTableRef = LUA_NOREF;
        instance->m_DataTableRef = LUA_NOREF;
        instance->m_Valid = false;
    }

    // Pushes a new instance whose id is the hash of path.
    inline TestInstance* NewTestInstance(lua_State* L, const char* path)
    {
        TestInstance* instance = (TestInstance*)lua_newuserdata(L, sizeof(TestInstance));
        memset(instance, 0, sizeof(*instance));
        // Once the metatable is set, __gc will run on this block even if a later allocation raises
        // an error. The references must therefore be LUA_NOREF already, and not the 0 that memset
        // left.
        instance->m_ContextTableRef = LUA_NOREF;
        instance->m_DataTableRef = LUA_NOREF;
        luaL_getmetatable(L, TEST_INSTANCE_TYPE);
        lua_setmetatable(L, -2);
        // Ref pops the table it stores, so the userdata is back on top after each pair and stays
        // as the result. The context table is stored first and so takes the slot that
        // DeleteTestInstance released last.
        lua_newtable(L);
        instance->m_ContextTableRef = dmScript::Ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        instance->m_DataTableRef = dmScript::Ref(L, LUA_REGISTRYINDEX);
        instance->m_UniqueScriptId = dmScript::GenerateUniqueScriptId();
        instance->m_Valid = true;
        // Only the path differs between instances. Two instances made with the same path have
        // equal URLs and are told apart by m_UniqueScriptId.
        instance->m_URL.m_Socket = dmHashString64("test_socket");
        instance->m_URL.m_Path = dmHashString64(path);
        instance->m_URL.m_Fragment = dmHashString64("script");
        return instance;
    }

    inline int TestInstance_tostring(lua_State* L)
    {
        lua_pushfstring(L, "TestInstance: %p", CheckTestInstance(L, 1));
        return 1;
    }

    inline int TestInstance_GetURL(lua_State* L)
    {
        dmScript::PushURL(L, CheckTestInstance(L, 1)->m_URL);
        return 1;
    }

    // An empty path gives the instance's own path, and both "go" and "/go" give the hash of "/go".
    // A relative path is not joined to the instance's path: for an instance at "/test", "go" does
    // not become "/test/go".
    inline int TestInstance_ResolvePath(lua_State* L)
    {
        TestInstance* instance = CheckTestInstance(L, 1);
        size_t length = 0;
        const char* path = luaL_checklstring(L, 2, &length);
        if (length == 0)
            dmScript::PushHash(L, instance->m_URL.m_Path);
        else if (path[0] == '/')
            dmScript::PushHash(L, dmHashString64(path));
        else
            dmScript::PushHash(L, dmHashString64((std::string("/") + path).c_str()));
        return 1;
    }

    inline int TestInstance_IsValid(lua_State* L)
    {
        lua_pushboolean(L, CheckTestInstance(L, 1)->m_Valid);
        return 1;
    }

    // After a delete this returns LUA_NOREF, which is still a number, as the runtime requires of
    // this function.
    inline int TestInstance_GetContextTableRef(lua_State* L)
    {
        lua_pushnumber(L, CheckTestInstance(L, 1)->m_ContextTableRef);
        return 1;
    }

    inline int TestInstance_GetDataTableRef(lua_State* L)
    {
        lua_pushnumber(L, CheckTestInstance(L, 1)->m_DataTableRef);
        return 1;
    }

    inline int TestInstance_GetUniqueScriptId(lua_State* L)
    {
        lua_pushinteger(L, CheckTestInstance(L, 1)->m_UniqueScriptId);
        return 1;
    }

    // The pointer is the userdata block itself, so it is good only as long as Lua keeps the
    // instance alive.
    inline int TestInstance_GetUserData(lua_State* L)
    {
        lua_pushlightuserdata(L, CheckTestInstance(L, 1));
        return 1;
    }

    inline int TestInstance_gc(lua_State* L)
    {
        // Lua passes the userdata being collected, so its type is known and no check that could
        // raise is made. For an instance deleted earlier both references are LUA_NOREF by now.
        DeleteTestInstance(L, (TestInstance*)lua_touserdata(L, 1));
        return 0;
    }

    // test_instance.new([path]) -> instance
    inline int TestInstanceModule_New(lua_State* L)
    {
        NewTestInstance(L, luaL_optstring(L, 1, "/test"));
        return 1;
    }

    // test_instance.set(instance or nil): makes it the current instance
    inline int TestInstanceModule_Set(lua_State* L)
    {
        // Makes the argument the top value whatever the script passed: a missing one becomes nil,
        // which clears the current instance, and extra ones are dropped.
        lua_settop(L, 1);
        dmScript::SetInstance(L);
        return 0;
    }

    inline int TestInstanceModule_Get(lua_State* L)
    {
        dmScript::GetInstance(L);
        return 1;
    }

    // test_instance.delete(instance): the owner is gone
    inline int TestInstanceModule_Delete(lua_State* L)
    {
        // Only the tables go and the instance turns invalid. The userdata remains usable, so a
        // script can still make it current and see how the runtime treats an instance without an
        // owner.
        DeleteTestInstance(L, CheckTestInstance(L, 1));
        return 0;
    }

    // test_instance.set_valid(instance, valid)
    inline int TestInstanceModule_SetValid(lua_State* L)
    {
        // A missing second argument counts as false. The tables are left alone, so an instance can
        // be invalid while its references still work.
        CheckTestInstance(L, 1)->m_Valid = lua_toboolean(L, 2) != 0;
        return 0;
    }

    inline int TestInstanceModule_ContextRef(lua_State* L)
    {
        // Lets a script see that a new instance has taken over the reference number of a deleted
        // one.
        lua_pushinteger(L, CheckTestInstance(L, 1)->m_ContextTableRef);
        return 1;
    }

    inline int TestInstanceModule_Id(lua_State* L)
    {
        dmScript::PushHash(L, CheckTestInstance(L, 1)->m_URL.m_Path);
        return 1;
    }

    // Queries of the runtime on the current instance.
    inline int TestInstanceModule_CurrentUrl(lua_State* L)
    {
        dmMessage::URL url;
        dmMessage::ResetURL(&url);
        // On failure the script gets no value at all: an assignment sees nil, but
        // tostring(test_instance.current_url()) raises for lack of an argument.
        if (!dmScript::GetURL(L, &url))
            return 0;
        dmScript::PushURL(L, url);
        return 1;
    }

    inline int TestInstanceModule_ResolvePath(lua_State* L)
    {
        size_t length = 0;
        const char* path = luaL_checklstring(L, 1, &length);
        HashValue64 hash = 0;
        if (!dmScript::ResolvePath(L, path, (uint32_t)length, &hash))
            return 0;
        dmScript::PushHash(L, hash);
        return 1;
    }

    inline int TestInstanceModule_IsValid(lua_State* L)
    {
        // Asks about the current instance and ignores arguments, unlike set_valid, which takes the
        // instance to change.
        lua_pushboolean(L, dmScript::IsInstanceValid(L));
        return 1;
    }

    // test_instance.set_value(key, value) -> stored
    inline int TestInstanceModule_SetValue(lua_State* L)
    {
        // Leaves exactly the key and the value as the top two slots for the runtime call; a
        // missing value is passed as nil.
        lua_settop(L, 2);
        lua_pushboolean(L, dmScript::SetInstanceContextValue(L));
        return 1;
    }

    inline int TestInstanceModule_GetValue(lua_State* L)
    {
        lua_settop(L, 1);
        dmScript::GetInstanceContextValue(L);
        return 1;
    }

    inline int TestInstanceModule_Ref(lua_State* L)
    {
        // Cuts the stack to the one value to store, so that extra arguments cannot be taken for
        // it.
        lua_settop(L, 1);
        lua_pushinteger(L, dmScript::RefInInstance(L));
        return 1;
    }

    inline int TestInstanceModule_Resolve(lua_State* L)
    {
        dmScript::ResolveInInstance(L, (int)luaL_checkinteger(L, 1));
        return 1;
    }

    inline int TestInstanceModule_Unref(lua_State* L)
    {
        dmScript::UnrefInInstance(L, (int)luaL_checkinteger(L, 1));
        return 0;
    }

    // test_callback.create(fn) -> handle or nil
    inline int TestCallback_Create(lua_State* L)
    {
        dmScript::LuaCallbackInfo* info = dmScript::CreateCallback(L, 1);
        if (!info)
            return 0;
        // A light userdata carries the bare pointer, and Lua never frees what it points to. The
        // script has to call test_callback.destroy once and must not use the handle after that.
        lua_pushlightuserdata(L, info);
        return 1;
    }

    // Checks the Lua type only, so scripts must pass a handle that came from test_callback.create.
    inline dmScript::LuaCallbackInfo* CheckCallback(lua_State* L)
    {
        luaL_checktype(L, 1, LUA_TLIGHTUSERDATA);
        return (dmScript::LuaCallbackInfo*)lua_touserdata(L, 1);
    }

    inline int TestCallback_IsValid(lua_State* L)
    {
        lua_pushboolean(L, dmScript::IsCallbackValid(CheckCallback(L)));
        return 1;
    }

    // Lives on the C stack of TestCallback_Invoke, so it is valid only while InvokeCallback runs.
    struct CallbackArguments
    {
        int m_Table; // registry reference of the arguments, in order
        int m_Count;
    };

    // The arguments are handed over in a registry table: the callback's
    // arguments are pushed in a call of its own.
    inline void PushCallbackArguments(lua_State* L, void* user_data)
    {
        CallbackArguments* args = (CallbackArguments*)user_data;
        lua_rawgeti(L, LUA_REGISTRYINDEX, args->m_Table);
        // The table sinks one slot with each value pushed, hence the index -i. With two arguments
        // it is read at -1, then at -2, and ends at -3, which is the slot removed below. With
        // none, the table itself is on top and is removed, leaving nothing.
        for (int i = 1; i <= args->m_Count; ++i)
            lua_rawgeti(L, -i, i);
        lua_remove(L, -(args->m_Count + 1));
    }

    // test_callback.invoke(handle, arguments...) -> whether it ran without error
    inline int TestCallback_Invoke(lua_State* L)
    {
        dmScript::LuaCallbackInfo* info = CheckCallback(L);
        // Slot 1 is the handle, so argument i sits in slot i + 1. The count travels beside the
        // table because nil arguments leave holes in it and its length could not be relied on.
        const int count = lua_gettop(L) - 1;
        lua_createtable(L, count, 0);
        for (int i = 1; i <= count; ++i)
        {
            lua_pushvalue(L, i + 1);
            lua_rawseti(L, -2, i);
        }
        // Uses luaL_ref directly, so the reference counter that the fixture checks does not move.
        // The call also pops the table.
        CallbackArguments args = {luaL_ref(L, LUA_REGISTRYINDEX), count};
        // An error in the callback comes back as false instead of passing through here, so the
        // reference below is released in both cases.
        lua_pushboolean(L, dmScript::InvokeCallback(info, PushCallbackArguments, &args));
        luaL_unref(L, LUA_REGISTRYINDEX, args.m_Table);
        return 1;
    }

    inline int TestCallback_Destroy(lua_State* L)
    {
        dmScript::DestroyCallback(CheckCallback(L));
        return 0;
    }

    inline void RegisterTestModules(lua_State* L)
    {
        // Scripts call nothing on an instance itself, so the list holds just its terminator. The
        // runtime finds the protocol functions by their names in the metatable.
        static const luaL_Reg methods[] = {{0, 0}};
        static const luaL_Reg meta[] =
        {
            {"__tostring", TestInstance_tostring},
            {"__gc", TestInstance_gc},
            {"__get_url", TestInstance_GetURL},
            {"__resolve_path", TestInstance_ResolvePath},
            {"__is_valid", TestInstance_IsValid},
            {"__get_instance_context_table_ref", TestInstance_GetContextTableRef},
            {"__get_instance_data_table_ref", TestInstance_GetDataTableRef},
            {"__get_unique_script_id", TestInstance_GetUniqueScriptId},
            {"__get_user_data", TestInstance_GetUserData},
            {0, 0},
        };
        g_TestInstanceTypeHash = dmScript::RegisterUserType(L, TEST_INSTANCE_TYPE, methods, meta);

        static const luaL_Reg instance_module[] =
        {
            {"new", TestInstanceModule_New},
            {"set", TestInstanceModule_Set},
            {"get", TestInstanceModule_Get},
            {"delete", TestInstanceModule_Delete},
            {"set_valid", TestInstanceModule_SetValid},
            {"id", TestInstanceModule_Id},
            {"context_ref", TestInstanceModule_ContextRef},
            {"current_url", TestInstanceModule_CurrentUrl},
            {"resolve_path", TestInstanceModule_ResolvePath},
            {"is_valid", TestInstanceModule_IsValid},
            {"set_value", TestInstanceModule_SetValue},
            {"get_value", TestInstanceModule_GetValue},
            {"ref", TestInstanceModule_Ref},
            {"resolve", TestInstanceModule_Resolve},
            {"unref", TestInstanceModule_Unref},
            {0, 0},
        };
        // luaL_register leaves the module table on the stack, hence the pop after it.
        luaL_register(L, "test_instance", instance_module);
        lua_pop(L, 1);

        static const luaL_Reg callback_module[] =
        {
            {"create", TestCallback_Create},
            {"is_valid", TestCallback_IsValid},
            {"invoke", TestCallback_Invoke},
            {"destroy", TestCallback_Destroy},
            {0, 0},
        };
        luaL_register(L, "test_callback", callback_module);
        lua_pop(L, 1);
    }

    // Runs code on the state; "" on success, else the error message.
    inline std::string Run(lua_State* L, const std::string& code)
    {
        std::string error;
        // Loading and running both leave a single message on top when they fail, and a failed load
        // skips the call, so one pop is enough. The chunk is named after its own text, which is
        // why expected messages begin with [string "..."].
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0)
        {
            error = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        return error;
    }

    // Runs code on the state that returns one string; a test failure when
    // the code raises an error.
    inline std::string Eval(lua_State* L, const std::string& code)
    {
        std::string result;
        // Asks for exactly one result: a missing one becomes nil and extra ones are dropped. Only
        // strings and numbers convert, so nil or a boolean gives "" and callers wrap such values
        // in tostring.
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
            ADD_FAILURE() << lua_tostring(L, -1);
        else if (const char* text = lua_tostring(L, -1))
            result = text;
        // Removes either the result or the error message. The text was copied first, as Lua may
        // free a string once it is off the stack.
        lua_pop(L, 1);
        return result;
    }

    // 64 finalizers that raise, left pending with a collector that steps at
    // every allocation: the next engine call that allocates meets them.
    // Returns a registry reference to a full collection, for SettleRaisingFinalizers.
    inline int ArmRaisingFinalizers(lua_State* L)
    {
        // newproxy(true) makes a userdata with a metatable of its own, which gives each object a
        // finalizer written in Lua.
        EXPECT_EQ("", Run(L, "kept = {} for i = 1, 64 do kept[i] = newproxy(true) "
                             "getmetatable(kept[i]).__gc = function() error('from gc') end end"));
        // Compiled before the collector is armed, since loading a chunk allocates and would itself
        // run into the finalizers afterwards.
        EXPECT_EQ(0, luaL_loadstring(L, "collectgarbage()"));
        const int collect = luaL_ref(L, LUA_REGISTRYINDEX);
        // A pause of 0 begins the next cycle without waiting for memory to grow, and the huge
        // multiplier makes each step do a great deal of work.
        lua_gc(L, LUA_GCSETPAUSE, 0);
        lua_gc(L, LUA_GCSETSTEPMUL, 1000000);
        // the collection stops at the first finalizer; the rest stay pending
        EXPECT_EQ(0, luaL_loadstring(L, "kept = nil collectgarbage()"));
        // The nonzero result shows that the finalizer's error came out through the collecting
        // call.
        EXPECT_NE(0, dmScript::PCall(L, 0, 0));
        // a step lowers the collector's threshold, so the next allocation steps
        EXPECT_EQ(0, luaL_loadstring(L, "collectgarbage('step')"));
        EXPECT_NE(0, dmScript::PCall(L, 0, 0));
        return collect;
    }

    // The collector back to its defaults, and collections until every
    // pending finalizer has run.
    inline void SettleRaisingFinalizers(lua_State* L, int collect)
    {
        lua_gc(L, LUA_GCSETPAUSE, 200);
        lua_gc(L, LUA_GCSETSTEPMUL, 200);
        int collections = 0;
        // Each collection that fails has used up a finalizer, so 64 of them are gone well before
        // the limit of 128, which only keeps the loop from running on forever. The first
        // collection without an error ends it.
        do
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, collect);
        } while (dmScript::PCall(L, 0, 0) != 0 && ++collections < 128);
        luaL_unref(L, LUA_REGISTRYINDEX, collect);
    }
}

// A context with the test modules, torn down after each test; the
// reference counter must be back where it started.
class ScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the context is made, so that every reference taken from here on is counted
        // from 0.
        dmScript::ClearLuaRefCount();
        m_Context = dmScript::NewContext(dmScript::ContextParams());
        dmScript::Initialize(m_Context);
        L = dmScript::GetLuaState(m_Context);
        // The types module comes with the native extensions, as in the engine.
        static bool registered = false;
        // The registration lasts for the whole process, while the fixture is set up anew for each
        // test, so only the first test performs it.
        if (!registered)
        {
            ScriptTypesExt();
            registered = true;
        }
        ExtensionParamsInitialize(&m_ExtensionParams);
        // Has to be set before the extensions are initialized, as this is how they get the state
        // to register their modules in.
        m_ExtensionParams.m_L = L;
        EXPECT_EQ(EXTENSION_RESULT_OK, dmExtension::Initialize(&m_ExtensionParams));
        dmScriptTest::RegisterTestModules(L);
        // Taken after all registration, so TearDown measures only what the test itself left on the
        // stack.
        m_Top = lua_gettop(L);
    }

    void TearDown() override
    {
        EXPECT_EQ(m_Top, lua_gettop(L));
        // Extensions are finalized while the context and its Lua state still exist, in the reverse
        // of the order in SetUp.
        EXPECT_EQ(EXTENSION_RESULT_OK, dmExtension::Finalize(&m_ExtensionParams));
        ExtensionParamsFinalize(&m_ExtensionParams);
        dmScript::Finalize(m_Context);
        dmScript::DeleteContext(m_Context);
        // Checked last, because each instance still alive holds two counted references until its
        // __gc has run.
        EXPECT_EQ(0, dmScript::GetLuaRefCount());
    }

    std::string Run(const char* code) { return dmScriptTest::Run(L, code); }

    std::string Eval(const char* code) { return dmScriptTest::Eval(L, code); }

    dmScript::HContext m_Context;
    // Belongs to m_Context and must not be used once the context is deleted.
    lua_State*         L;
    int                m_Top;
    ExtensionParams    m_ExtensionParams;
};

#endif
