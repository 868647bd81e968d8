// Script contexts: the Lua state, modules, references and the stack check. Main thread.

#define DLIB_LOG_DOMAIN "SCRIPT"

#include "script/script_private.h"
#include "script/script_allocator.h"
#include "script/script_error_fold.h"
#include "script/script_timer.h"

#include "dlib/dm_assert.h"
#include "dlib/dmtime.h"
#include "dlib/enum_names.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#include <new>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

// Carries a script context through its life: NewContext makes the Lua state, Initialize opens the
// libraries and engine modules and publishes the context in the registry, Finalize releases the
// context's references and DeleteContext closes the state. Registered extensions get their hooks
// called in registration order at initialisation, update and finalisation, and for script worlds,
// whose values live in a Lua table held by a registry reference. Registry references made through
// Ref share one process-wide count, and LuaStackCheck guards assert that functions leave the Lua
// stack at the height they declare.
extern "C"
{
#include <luajit.h>
int luaopen_socket_core(lua_State* L);
}

namespace dmScript
{
    // Registry keys (their addresses, as light userdata, which no Lua code
    // can make) of the context and the main thread.
    static char CONTEXT_KEY;
    static char MAIN_THREAD_KEY;

    int32_t g_LuaReferenceCount = 0;
    static uint32_t g_UniqueScriptId = 0;

    // Pushes the raw value under an unsigned 32-bit key. lua_rawgeti takes an int, so a key such
    // as 0x80000000 would turn into -2147483648 and miss its entry; keys of that size are pushed
    // as numbers instead.
    void RawGetHashKey(lua_State* L, int table_index, uint32_t key)
    {
        if (key <= 0x7fffffff)
        {
            lua_rawgeti(L, table_index, (int)key);
            return;
        }
        // The push below would shift a relative index, so it is made absolute first: with 5 values
        // on the stack, -2 becomes 4. Pseudo-indices such as the registry do not move and stay as
        // they are.
        if (table_index < 0 && table_index > LUA_REGISTRYINDEX)
            table_index = lua_gettop(L) + table_index + 1;
        lua_pushnumber(L, (lua_Number)key);
        lua_rawget(L, table_index);
    }

    // Pops the top value into the table under the same key form that RawGetHashKey reads. Both
    // functions must split at the same limit, or large hashes would be stored where no lookup
    // finds them.
    void RawSetHashKey(lua_State* L, int table_index, uint32_t key)
    {
        if (key <= 0x7fffffff)
        {
            lua_rawseti(L, table_index, (int)key);
            return;
        }
        // Computed while the value is still on top, so a relative table_index counts that value,
        // as it does for lua_rawseti.
        if (table_index < 0 && table_index > LUA_REGISTRYINDEX)
            table_index = lua_gettop(L) + table_index + 1;
        lua_pushnumber(L, (lua_Number)key);
        // lua_rawset expects the key below the value, but the value was there first.
        lua_insert(L, -2);
        lua_rawset(L, table_index);
    }

    // Stack-balance guard

    LuaStackCheck::LuaStackCheck(lua_State* L, int diff, const char* filename, int linenumber)
    : m_L(L)
    , m_Filename(filename)
    , m_Linenumber(linenumber)
    , m_Top(lua_gettop(L))
    , m_Diff(diff)
    , m_Finished(false)
    {
        // A scope cannot pop more than the stack holds: a diff of -2 with only 1 value present is
        // a wrong declaration and is caught before any work is done.
        if (!(m_Diff >= -m_Top))
        {
            dmLogError("%s:%d: LuaStackCheck: m_Diff >= -m_Top == false (m_Diff: %d, m_Top: %d)", m_Filename, m_Linenumber, m_Diff, m_Top);
            dmAssertMsg(false, "m_Diff >= -m_Top");
        }
    }

    void LuaStackCheck::Verify(int expected_top)
    {
        int actual_top = lua_gettop(m_L);
        if (expected_top != actual_top)
        {
            dmLogError("%s:%d: LuaStackCheck: Unbalanced Lua stack, expected (%d), actual (%d)", m_Filename, m_Linenumber, expected_top, actual_top);
            dmAssertMsg(false, "Unbalanced Lua stack");
        }
    }

    // Checks the declared height on every normal way out of the scope; Error has already done its
    // own check and sets m_Finished to suppress this one.
    LuaStackCheck::~LuaStackCheck()
    {
        if (!m_Finished)
            Verify(m_Top + m_Diff);
    }

    int LuaStackCheck::Error(const char* format, ...)
    {
        // Compared with the starting top, without m_Diff: results pushed so far must be popped
        // before raising an error.
        Verify(m_Top);
        luaL_where(m_L, 1);
        va_list args;
        va_start(args, format);
        lua_pushvfstring(m_L, format, args);
        va_end(args);
        lua_concat(m_L, 2);
        // The message now lies on top of the stack, so a destructor run while the error unwinds
        // would report a false imbalance without this flag.
        m_Finished = true;
        return lua_error(m_L);
    }

    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_LUA_ERROR),
        DM_ENUM_NAME(RESULT_MODULE_NOT_LOADED),
        DM_ENUM_NAME(RESULT_MODULE_NAME_COLLISION),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    // Registry references

    int Ref(lua_State* L, int table_index)
    {
        // Counts nil values too, for which luaL_ref returns LUA_REFNIL without storing anything.
        ++g_LuaReferenceCount;
        return luaL_ref(L, table_index);
    }

    void Unref(lua_State* L, int table_index, int reference)
    {
        // Only LUA_NOREF is skipped. A LUA_REFNIL was counted by Ref, so it has to pass through
        // here to bring the count back; luaL_unref itself ignores negative references.
        if (reference == LUA_NOREF)
            return;
        if (g_LuaReferenceCount <= 0)
            dmLogError("Unbalanced number of Lua refs - possibly double calls to dmScript::Unref");
        --g_LuaReferenceCount;
        luaL_unref(L, table_index, reference);
    }

    int32_t GetLuaRefCount()
    {
        return g_LuaReferenceCount;
    }

    void ClearLuaRefCount()
    {
        g_LuaReferenceCount = 0;
    }

    uint32_t GetLuaGCCount(lua_State* L)
    {
        return (uint32_t)lua_gc(L, LUA_GCCOUNT, 0);
    }

    // Context

    // Reached only by an error raised where no call protects it, which the
    // engine never lets happen: LuaJIT's line on stderr, written at once,
    // then the process ends.
    static int Panic(lua_State* L)
    {
        fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
                lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error object is not a string");
        fflush(stderr);
        exit(EXIT_FAILURE);
        return 0;
    }

    HContext NewContext(const ContextParams& params)
    {
        Context* context = new (std::nothrow) Context();
        if (!context)
        {
            dmLogFatal("The script context could not be had (out of memory).");
            return 0;
        }
        context->m_ConfigFile = params.m_ConfigFile;
        context->m_ResourceFactory = params.m_ResourceFactory;
        context->m_GraphicsContext = params.m_GraphicsContext;
        context->m_HashInstances.SetCapacity(443, 256);
        context->m_Modules.SetCapacity(127, 256);
        context->m_PathToModule.SetCapacity(127, 256);
        context->m_ScriptExtensions.SetCapacity(8);
        context->m_RandomSeed = 0;
        // LUA_NOREF here marks the context as not open: CheckOpenScriptContext refuses it until
        // Initialize stores a real reference.
        context->m_ContextTableRef = LUA_NOREF;
        context->m_ContextWeakTableRef = LUA_NOREF;
        context->m_HashRingNext = 0;
        context->m_HashPeak = 0;
        context->m_LuaState = NewLuaState();
        if (!context->m_LuaState)
        {
            dmLogFatal("The Lua VM could not be had (out of memory).");
            delete context;
            return 0;
        }
        lua_atpanic(context->m_LuaState, Panic);
        return context;
    }

    void DeleteContext(HContext context)
    {
        ClearModules(context);
        ForgetInstance(context->m_LuaState);
        // Before: no other thread takes a new table for one of its types;
        // after: the collector's metamethods may have looked them up again.
        ForgetUserTypes();
        CloseLuaState(context->m_LuaState);
        ForgetUserTypes();
        // Finalize sets the pointer to null after freeing it, so this does nothing in the usual
        // order of calls.
        free(context->m_RandomSeed);  // when Finalize was not called
        delete context;
    }

    // Opens a Lua C module as require would, leaving the stack as it was;
    // with keep_as set the module table becomes that global.
    static void OpenModule(lua_State* L, lua_CFunction open, const char* name, const char* keep_as)
    {
        int top = lua_gettop(L);
        lua_pushcfunction(L, open);
        lua_pushstring(L, name);
        lua_call(L, 1, 1);
        if (keep_as && lua_istable(L, -1))
        {
            lua_getglobal(L, "package");
            if (lua_istable(L, -1))
            {
                lua_getfield(L, -1, "loaded");
                if (lua_istable(L, -1))
                {
                    // The stack holds module, package, loaded, so -3 is the module. Storing a copy
                    // in package.loaded lets require("socket") find the table that was opened as
                    // "socket.core".
                    lua_pushvalue(L, -3);
                    lua_setfield(L, -2, keep_as);
                }
            }
            // Drops package and loaded, however far the lookups got, so that the module is on top
            // for lua_setglobal to pop.
            lua_settop(L, top + 1);
            lua_setglobal(L, keep_as);
        }
        lua_settop(L, top);
    }

    void Initialize(HContext context)
    {
        lua_State* L = context->m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);

        // Records the stack of the calling thread, so Initialize has to be called on the thread
        // that will run Lua.
        ReadNativeStackBounds();
        AddInterruptibleState(L);
        luaL_openlibs(L);
        KeepCallFunctions(L);
        // Interpreter only; opening the jit library switches the compiler on.
        luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);

        lua_getglobal(L, "math");
        if (lua_istable(L, -1))
        {
            // Makes math.mod a second name for math.fmod; the math table exists only once
            // luaL_openlibs has run.
            lua_getfield(L, -1, "fmod");
            lua_setfield(L, -2, "mod");
        }
        lua_pop(L, 1);

        InitializeHash(L);
        InitializeMsg(L);
        InitializeVmath(L);
        InitializeSys(L);
        InitializeModule(L);
        InitializeJson(L);
        InitializeZlib(L);
        OpenModule(L, luaopen_socket_core, "socket.core", "socket");
        OpenModule(L, luaopen_bit, LUA_BITLIBNAME, 0);

        InitializeOutput(L);
        if (!InitializeRandom(L, context))
            dmLogWarning("math library not loaded");

        // The registry is shared by all coroutines of the state, so GetScriptContext and
        // GetMainThread work from any of them.
        lua_pushlightuserdata(L, &CONTEXT_KEY);
        lua_pushlightuserdata(L, context);
        lua_rawset(L, LUA_REGISTRYINDEX);
        lua_pushlightuserdata(L, &MAIN_THREAD_KEY);
        lua_pushlightuserdata(L, L);
        lua_rawset(L, LUA_REGISTRYINDEX);

        // Interning tables of hash values: an anchor table (the ring of the
        // values made last) and a table with weak values keyed by the hash
        // bytes.
        lua_newtable(L);  // anchor
        lua_newtable(L);  // weak
        lua_newtable(L);  // weak's metatable
        // With weak values an entry disappears once nothing else holds its hash value; the anchor
        // table is what keeps recent ones alive.
        dmScript::SetField(L, "__mode", "v");
        lua_setmetatable(L, -2);
        // Ref pops the top value, so the weak table goes first and the anchor below it second.
        // Swapping these two lines would swap the tables.
        context->m_ContextWeakTableRef = Ref(L, LUA_REGISTRYINDEX);
        context->m_ContextTableRef = Ref(L, LUA_REGISTRYINDEX);

        // Runs after the modules, registry entries and interning tables are in place, as do the
        // extension hooks below, which may therefore use all of them.
        InitializeTimer(context);
        for (uint32_t i = 0; i < context->m_ScriptExtensions.Size(); ++i)
        {
            ScriptExtension* extension = context->m_ScriptExtensions[i];
            if (extension->Initialize)
                extension->Initialize(context);
        }
    }

    void Update(HContext context)
    {
        LogFoldedErrors(dmTime::GetMonotonicTime());
        for (uint32_t i = 0; i < context->m_ScriptExtensions.Size(); ++i)
        {
            ScriptExtension* extension = context->m_ScriptExtensions[i];
            if (extension->Update)
                extension->Update(context);
        }
    }

    // Extension hooks run first, while the context's table references are still valid; only then
    // are these released. The Lua state itself stays open until DeleteContext.
    void Finalize(HContext context)
    {
        FlushFoldedErrors();
        lua_State* L = context->m_LuaState;
        for (uint32_t i = 0; i < context->m_ScriptExtensions.Size(); ++i)
        {
            ScriptExtension* extension = context->m_ScriptExtensions[i];
            if (extension->Finalize)
                extension->Finalize(context);
        }
        free(context->m_RandomSeed);
        context->m_RandomSeed = 0;
        Unref(L, LUA_REGISTRYINDEX, context->m_ContextTableRef);
        Unref(L, LUA_REGISTRYINDEX, context->m_ContextWeakTableRef);
        // Marks the context as closing for CheckOpenScriptContext, and makes a repeated Unref of
        // these fields harmless to the count.
        context->m_ContextTableRef = LUA_NOREF;
        context->m_ContextWeakTableRef = LUA_NOREF;
    }

    // Stores the pointer without looking for duplicates, so a record registered twice has its
    // hooks called twice. Registration after Initialize misses the Initialize hook but still takes
    // part in later calls.
    void RegisterScriptExtension(HContext context, ScriptExtension* extension)
    {
        // NewContext reserves 8 places; the ninth registration raises that to 16.
        if (context->m_ScriptExtensions.Full())
            context->m_ScriptExtensions.OffsetCapacity(8);
        context->m_ScriptExtensions.Push(extension);
    }

    lua_State* GetLuaState(HContext context)
    {
        // Accepts a null context, unlike the three getters that follow, which read through it
        // directly.
        return context ? context->m_LuaState : 0;
    }

    void* GetConfigFile(HContext context)
    {
        return context->m_ConfigFile;
    }

    void* GetResourceFactory(HContext context)
    {
        return context->m_ResourceFactory;
    }

    void* GetGraphicsContext(HContext context)
    {
        return context->m_GraphicsContext;
    }

    // The light userdata in the registry under key.
    static void* GetRegistryPointer(lua_State* L, char* key)
    {
        lua_pushlightuserdata(L, key);
        lua_rawget(L, LUA_REGISTRYINDEX);
        // A missing entry reads as nil, for which lua_touserdata gives null; callers thus get null
        // before Initialize has stored the pointers.
        void* pointer = lua_touserdata(L, -1);
        lua_pop(L, 1);
        return pointer;
    }

    HContext GetScriptContext(lua_State* L)
    {
        return (Context*)GetRegistryPointer(L, &CONTEXT_KEY);
    }

    lua_State* GetMainThread(lua_State* L)
    {
        return (lua_State*)GetRegistryPointer(L, &MAIN_THREAD_KEY);
    }

    // Returns only an open context. luaL_error does not return, so callers need no null test of
    // their own.
    Context* CheckOpenScriptContext(lua_State* L)
    {
        Context* context = GetScriptContext(L);
        if (!context || context->m_ContextTableRef == LUA_NOREF)
            luaL_error(L, "the script context is closing");
        return context;
    }

    uint32_t SetGlobal(lua_State* L, const char* name)
    {
        DM_LUA_STACK_CHECK(L, -1);
        uint32_t hash = dmHashString32(name);
        // Two stores follow and each pops one value, hence the copy. The store by name respects a
        // metatable on the globals table, while the one by hash is raw.
        lua_pushvalue(L, -1);
        lua_setglobal(L, name);
        RawSetHashKey(L, LUA_GLOBALSINDEX, hash);
        return hash;
    }

    void GetGlobal(lua_State* L, uint32_t id)
    {
        DM_LUA_STACK_CHECK(L, 1);
        RawGetHashKey(L, LUA_GLOBALSINDEX, id);
    }

    // Script worlds

    HScriptWorld NewScriptWorld(HContext context)
    {
        ScriptWorld* world = (ScriptWorld*)malloc(sizeof(ScriptWorld));
        dmAssert(world);
        lua_State* L = context->m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);
        world->m_Context = context;
        NewTable(L);
        // The table is referenced before the hooks run, so an extension can already store values
        // in the new world.
        world->m_WorldContextTableRef = Ref(L, LUA_REGISTRYINDEX);
        for (uint32_t i = 0; i < context->m_ScriptExtensions.Size(); ++i)
        {
            ScriptExtension* extension = context->m_ScriptExtensions[i];
            if (extension->NewScriptWorld)
                extension->NewScriptWorld(world);
        }
        return world;
    }

    // Hooks run before the world's table is released, so they can still read what they stored. The
    // context and its Lua state must still exist, which means worlds go before DeleteContext.
    void DeleteScriptWorld(HScriptWorld world)
    {
        dmAssert(world);
        Context* context = world->m_Context;
        for (uint32_t i = 0; i < context->m_ScriptExtensions.Size(); ++i)
        {
            ScriptExtension* extension = context->m_ScriptExtensions[i];
            if (extension->DeleteScriptWorld)
                extension->DeleteScriptWorld(world);
        }
        Unref(context->m_LuaState, LUA_REGISTRYINDEX, world->m_WorldContextTableRef);
        free(world);
    }

    HContext GetScriptWorldContext(HScriptWorld world)
    {
        return world ? world->m_Context : 0;
    }

    // Calls slot member of every extension with the world and extra arguments.
    template <typename Slot, typename... Args>
    static void CallWorldSlot(HScriptWorld world, Slot ScriptExtension::*slot, Args... args)
    {
        if (!world)
            return;
        dmArray<ScriptExtension*>& extensions = world->m_Context->m_ScriptExtensions;
        for (uint32_t i = 0; i < extensions.Size(); ++i)
        {
            // slot selects which hook to read from each record, so one loop serves hooks with and
            // without a dt argument; a null hook is passed over.
            Slot fn = extensions[i]->*slot;
            if (fn)
                fn(world, args...);
        }
    }

    void UpdateScriptWorld(HScriptWorld world, float dt)
    {
        CallWorldSlot(world, &ScriptExtension::UpdateScriptWorld, dt);
    }

    void FixedUpdateScriptWorld(HScriptWorld world, float dt)
    {
        CallWorldSlot(world, &ScriptExtension::FixedUpdateScriptWorld, dt);
    }

    void InitializeInstance(HScriptWorld world)
    {
        CallWorldSlot(world, &ScriptExtension::InitializeScriptInstance);
    }

    void FinalizeInstance(HScriptWorld world)
    {
        CallWorldSlot(world, &ScriptExtension::FinalizeScriptInstance);
    }

    void SetScriptWorldContextValue(HScriptWorld world)
    {
        // This is the context's main state, so the key and value must lie on its stack, not on
        // that of a coroutine.
        lua_State* L = world->m_Context->m_LuaState;
        DM_LUA_STACK_CHECK(L, -2);
        lua_rawgeti(L, LUA_REGISTRYINDEX, world->m_WorldContextTableRef);
        // Turns key, value, table into table, key, value, the order lua_settable needs; it pops
        // the pair and leaves the table for the final pop.
        lua_insert(L, -3);
        lua_settable(L, -3);
        lua_pop(L, 1);
    }

    void GetScriptWorldContextValue(HScriptWorld world)
    {
        lua_State* L = world->m_Context->m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);
        lua_rawgeti(L, LUA_REGISTRYINDEX, world->m_WorldContextTableRef);
        // The stack goes from key, table to table, key; lua_gettable replaces the key by its
        // value, or nil when absent, and lua_remove takes the table out from under it.
        lua_insert(L, -2);
        lua_gettable(L, -2);
        lua_remove(L, -2);
    }

    // Misc

    int32_t GenerateUniqueScriptId()
    {
        ++g_UniqueScriptId;
        // 0xffffffff would be -1 as an int32_t, the invalid id, so the counter restarts at 0. Ids
        // begin at 1 and turn negative past 0x7fffffff, so callers may test only against -1, not
        // for a sign.
        if (g_UniqueScriptId == 0xffffffffu)
            g_UniqueScriptId = 0;
        return (int32_t)g_UniqueScriptId;
    }

    // Sets the last id given out, not the next: after a call with 41 the next script gets 42.
    void SetUniqueScriptIdCounter(int32_t value)
    {
        g_UniqueScriptId = (uint32_t)value;
    }

    bool CheckBoolean(lua_State* L, int index)
    {
        // Tests the exact type, without Lua's truthiness: nil, 0 and a missing argument all raise
        // the error.
        if (lua_type(L, index) != LUA_TBOOLEAN)
        {
            luaL_error(L, "Argument %d must be a boolean", index);
            return false;
        }
        return lua_toboolean(L, index) != 0;
    }
}
