// Game-object script instances and their Lua type: URLs, paths, properties. Main thread.

#include <atomic>
#include <stdio.h>
#include <string.h>

#include <new>

#include "dlib/array.h"
#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "ddf/ddf.h"
#include "script/lua_ddf.h"
#include "script/properties_ddf.h"
#include "script/script_type.h"

#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_anim.h"
#include "gameobject/gameobject_props_lua.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_script_private.h"

namespace dmGameObject
{
    // The position is the key. A name's slot here is also the slot of its reference in
    // m_FunctionReferences and of its counter in g_ScriptsDefining, which AnyScriptDefines indexes
    // by ScriptFunction, so "update" in slot 2 must match the value of that enum. Reorder or
    // extend the names and the enum together.
    const char* SCRIPT_FUNCTION_NAMES[MAX_SCRIPT_FUNCTION_COUNT] = {
        "init", "final", "update", "late_update", "fixed_update", "on_message", "on_input", "on_reload",
    };

    // Indexed by PropertyType when PropertiesToLuaTable reports a mismatch, so the order has to
    // follow that enum.
    const char* TYPE_NAMES[PROPERTY_TYPE_COUNT] = {
        "number", "hash", "msg.url", "vmath.vector3", "vmath.vector4", "vmath.quat", "boolean", "vmath.matrix4", "string",
    };

    // Both hashes are zero until InitializeScript stores what RegisterScriptType returns.
    // ToScriptInstance depends on the second one, so it is of use after that call.
    uint32_t SCRIPT_TYPE_HASH = 0;
    uint32_t SCRIPTINSTANCE_TYPE_HASH = 0;

    static const char SCRIPT_TYPE_NAME[] = "GOScript";
    static const char SCRIPTINSTANCE_TYPE_NAME[] = "GOScriptInstance";

    // Callers take a null result to mean that the value at index is of another type, and then
    // raise an error or try another way to resolve it.
    ScriptInstance* ToScriptInstance(lua_State* L, int index)
    {
        return (ScriptInstance*)dmScript::ToUserType(L, index, SCRIPTINSTANCE_TYPE_HASH);
    }

    // The instance whose callback RunScript is running, if any.
    static ScriptInstance* g_RunningScriptInstance = 0;

    // Returning the previous instance lets callbacks nest: if a callback of one instance triggers
    // a callback of another, the caller keeps the returned pointer and passes it back in when the
    // inner call ends.
    ScriptInstance* SetRunningScriptInstance(ScriptInstance* instance)
    {
        ScriptInstance* previous = g_RunningScriptInstance;
        g_RunningScriptInstance = instance;
        return previous;
    }

    // Returns null, without raising a Lua error, when the current instance is not a script
    // instance. The shortcut also compares the instance id, because SetInstance may have made
    // something else current since the callback began; the running pointer alone would then give
    // the wrong instance.
    ScriptInstance* GetCurrentScriptInstance(lua_State* L)
    {
        // The running callback's own instance needs no type check.
        if (g_RunningScriptInstance && dmScript::GetInstanceId(L) == (uintptr_t)g_RunningScriptInstance)
            return g_RunningScriptInstance;
        // GetInstance pushes the current instance, and the pop below takes it off again. The
        // pointer outlives the pop because the userdata is held by the instance's registry
        // reference, not by the stack slot.
        dmScript::GetInstance(L);
        ScriptInstance* instance = ToScriptInstance(L, -1);
        lua_pop(L, 1);
        return instance;
    }

    // For use inside calls from Lua: luaL_error does not return, it unwinds to the nearest
    // protected call, so callers can use the result without a null check.
    ScriptInstance* CheckScriptInstance(lua_State* L)
    {
        ScriptInstance* instance = GetCurrentScriptInstance(L);
        if (!instance)
            luaL_error(L, "You can only access go.* functions and values from a script instance (.script file)");
        return instance;
    }

    // Builds the address from the live game object on each call, so it follows the object's
    // present identifier. If the handle no longer leads to an object, the URL comes back as
    // ResetURL left it.
    dmMessage::URL ScriptInstanceURL(const ScriptInstance* instance)
    {
        dmMessage::URL url;
        dmMessage::ResetURL(&url);
        Collection* collection = 0;
        Instance* go = GetInstanceFromHandle(instance->m_Instance, &collection);
        if (!go)
            return url;
        url.m_Socket = collection->m_Socket;
        url.m_Path = go->m_Identifier;
        // An index past the prototype's component list leaves the fragment reset, so the URL then
        // names the game object rather than a component.
        if (instance->m_ComponentIndex < go->m_Prototype->m_ComponentCount)
            url.m_Fragment = go->m_Prototype->m_Components[instance->m_ComponentIndex].m_Id;
        return url;
    }

    // A null or empty path means the instance itself and gives its own identifier. Other paths are
    // handed to GetAbsoluteIdentifier, with this instance as the point of reference.
    static uint64_t ResolvePathFromInstance(HInstance handle, const char* path, uint32_t path_size)
    {
        if (!path || path_size == 0)
            return GetIdentifier(handle);
        char buffer[512];
        // The path comes with a length and need not be zero-terminated, so it is copied and
        // terminated here. At most 511 of the 512 bytes are filled, which leaves room for the
        // terminator: a path of 20 bytes gives n = 20 and a zero in buffer[20].
        const uint32_t n = path_size < sizeof(buffer) - 1 ? path_size : (uint32_t)sizeof(buffer) - 1;
        memcpy(buffer, path, n);
        buffer[n] = 0;
        return GetAbsoluteIdentifier(handle, buffer);
    }

    // "GOScript": a script is the current instance while its file runs.

    static bool Script_IsValid(void* object)
    {
        // DeleteScript zeroes the struct, so a script userdata that Lua still holds afterwards
        // reports itself as invalid through the cleared module pointer.
        return ((Script*)object)->m_LuaModule != 0;
    }

    // The initializers are positional, so the zeros matter: a script has no data table, context
    // table, id, URL or path of its own to offer, and only the validity slot is filled.
    static const dmScript::ScriptTypeProtocol SCRIPT_PROTOCOL = {"GOScript", 0, 0, 0, Script_IsValid, 0, 0, 0};

    // "GOScriptInstance".

    static int ScriptInstance_DataTableRef(void* object)
    {
        return ((ScriptInstance*)object)->m_ScriptDataReference;
    }

    static int ScriptInstance_ContextTableRef(void* object)
    {
        return ((ScriptInstance*)object)->m_ContextTableReference;
    }

    static lua_Integer ScriptInstance_UniqueScriptId(void* object)
    {
        return (lua_Integer)((ScriptInstance*)object)->m_UniqueScriptId;
    }

    static bool ScriptInstance_IsValid(void* object)
    {
        // The validity of a script instance is that of its game object: it ends when the handle in
        // m_Instance goes stale, even if the userdata is still reachable from Lua.
        return IsValid(((ScriptInstance*)object)->m_Instance);
    }

    static void ScriptInstance_GetURL(void* object, dmMessage::URL* url)
    {
        *url = ScriptInstanceURL((ScriptInstance*)object);
    }

    static HashValue64 ScriptInstance_ResolvePath(void* object, const char* path, uint32_t path_size)
    {
        return ResolvePathFromInstance(((ScriptInstance*)object)->m_Instance, path, path_size);
    }

    static void* ScriptInstance_GetUserData(void* object)
    {
        return object;
    }

    // The entries are positional and must keep the order of the fields in ScriptTypeProtocol.
    // Several callbacks have different signatures, but the two table reference getters share one,
    // so swapping those would compile and hand out the wrong table.
    static const dmScript::ScriptTypeProtocol SCRIPT_INSTANCE_PROTOCOL = {
        "Script",
        ScriptInstance_DataTableRef,
        ScriptInstance_ContextTableRef,
        ScriptInstance_UniqueScriptId,
        ScriptInstance_IsValid,
        ScriptInstance_GetURL,
        ScriptInstance_ResolvePath,
        ScriptInstance_GetUserData,
    };

    // Has to run before any script or instance is created, since NewScript and NewScriptInstance
    // look up the metatables by the names registered here. The assert checks that the
    // registrations and OpenGoModule leave the Lua stack at its old height.
    void InitializeScript(dmScript::HContext context)
    {
        lua_State* L = dmScript::GetLuaState(context);
        const int top = lua_gettop(L);
        SCRIPT_TYPE_HASH = dmScript::RegisterScriptType(L, SCRIPT_TYPE_NAME, &SCRIPT_PROTOCOL);
        SCRIPTINSTANCE_TYPE_HASH = dmScript::RegisterScriptType(L, SCRIPTINSTANCE_TYPE_NAME, &SCRIPT_INSTANCE_PROTOCOL);
        OpenGoModule(L);
        dmAssert(top == lua_gettop(L));
    }

    // The services the runtime reaches through its function table.
    static lua_State* g_LuaState = 0;

    // A null L falls back to the state stored by Initialize, which lets code with no Lua state at
    // hand resolve an address. The result is -1 if there is no state at all, otherwise the numeric
    // value of what ResolveURL returned.
    static int32_t ResolveURLText(lua_State* L, const char* text, dmMessage::URL* out, const dmMessage::URL* default_url)
    {
        if (!L)
            L = g_LuaState;
        if (!L)
            return -1;
        dmMessage::ResetURL(out);
        return (int32_t)dmScript::ResolveURL(L, text, out, default_url);
    }

    // Does nothing until Initialize has stored a state.
    static void ReleaseHash(uint64_t hash)
    {
        if (g_LuaState)
            dmScript::ReleaseHash(g_LuaState, hash);
    }

    Result Initialize(HRegister regist, dmScript::HContext context)
    {
        (void)regist;
        InitializeScript(context);
        g_LuaState = dmScript::GetLuaState(context);
        // The table is read, changed in two entries and written back, so functions that others
        // have already installed in it are kept. Building a fresh table here would drop them.
        ExternalFunctions functions = GetExternalFunctions();
        functions.m_ResolveURL = ResolveURLText;
        functions.m_ReleaseHash = ReleaseHash;
        SetExternalFunctions(functions);
        return RESULT_OK;
    }

    // Loading

    bool LoadScript(lua_State* L, dmLuaDDF::LuaSource* source, Script* script)
    {
        // The script's own reference goes along so that the script can be the current instance
        // while its source runs. The function references are written in the order of
        // SCRIPT_FUNCTION_NAMES. Counting them is left to the callers, NewScript and ReloadScript.
        return dmScript::LoadScriptFunctions(L, source, script->m_InstanceReference, SCRIPT_FUNCTION_NAMES,
                                             MAX_SCRIPT_FUNCTION_COUNT, script->m_FunctionReferences);
    }

    // How many loaded scripts hold a reference to each callback; scripts may
    // be loaded by one thread while another runs update passes.
    static std::atomic<uint32_t> g_ScriptsDefining[MAX_SCRIPT_FUNCTION_COUNT];

    // Call this with 1 once a set of references is in place and with -1 before it is cleared, as
    // LUA_NOREF slots are skipped. The cast turns -1 into 0xFFFFFFFF, and unsigned addition wraps,
    // so a counter of 3 becomes 2. Relaxed order is enough because the counters guard no other
    // data.
    static void CountFunctions(const int references[MAX_SCRIPT_FUNCTION_COUNT], int32_t delta)
    {
        for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
        {
            if (references[i] != LUA_NOREF)
                g_ScriptsDefining[i].fetch_add((uint32_t)delta, std::memory_order_relaxed);
        }
    }

    // Answers for all counted scripts together, not for one script. With relaxed order, a thread
    // may see a count that another thread is just changing, so the result is a hint about the
    // moment, not a lock on it.
    bool AnyScriptDefines(ScriptFunction function)
    {
        return g_ScriptsDefining[function].load(std::memory_order_relaxed) != 0;
    }

    // The counters go down first, while the slots still show which callbacks were held. Each slot
    // ends as LUA_NOREF, so a second call changes neither counters nor registry.
    static void ReleaseFunctionReferences(Script* script)
    {
        CountFunctions(script->m_FunctionReferences, -1);
        for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
        {
            if (script->m_FunctionReferences[i] != LUA_NOREF)
                dmScript::Unref(script->m_LuaState, LUA_REGISTRYINDEX, script->m_FunctionReferences[i]);
            script->m_FunctionReferences[i] = LUA_NOREF;
        }
    }

    // Returns null if the source fails to load, with everything taken here given back. The struct
    // lives in a Lua userdata that the registry reference keeps alive until DeleteScript, so the
    // returned pointer stays good after the stack is cleared.
    HScript NewScript(lua_State* L, dmLuaDDF::LuaModule* module)
    {
        const int top = lua_gettop(L);
        Script* script = (Script*)dmScript::NewUserData(L, sizeof(Script));
        memset((void*)script, 0, sizeof(Script));
        // The memory comes raw from Lua, so the array is constructed in place, after the memset,
        // which would otherwise overwrite it. DeleteScript calls the matching destructor.
        new (&script->m_PropertyResources) dmArray<void*>();
        script->m_LuaState = L;
        for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
            script->m_FunctionReferences[i] = LUA_NOREF;
        lua_pushvalue(L, -1);
        script->m_InstanceReference = dmScript::Ref(L, LUA_REGISTRYINDEX);
        // The script itself is the user data of the callback. GetPropertyDefault thus reads the
        // declarations through m_LuaModule at each lookup, and instances see the new defaults once
        // ReloadScript has swapped the module.
        script->m_PropertySet.m_GetPropertyCallback = GetPropertyDefault;
        script->m_PropertySet.m_FreeUserDataCallback = 0;
        script->m_PropertySet.m_UserData = (uintptr_t)script;
        // The module and the metatable are set before LoadScript because the script is the current
        // instance while its source runs, and Script_IsValid would report it as invalid with a
        // null module.
        script->m_LuaModule = module;
        luaL_getmetatable(L, SCRIPT_TYPE_NAME);
        lua_setmetatable(L, -2);

        const bool ok = LoadScript(L, &module->m_Source, script);
        // Counted whether or not loading succeeded: a failed load may have left some references
        // behind, and DeleteScript takes away exactly what was counted here.
        CountFunctions(script->m_FunctionReferences, 1);
        lua_pop(L, 1);
        dmAssert(top == lua_gettop(L));
        if (ok)
            return script;
        DeleteScript(script);
        return 0;
    }

    // The script keeps its address, so existing instances pick up the new callbacks without being
    // touched. On failure the old module and references are put back and the result is false.
    bool ReloadScript(HScript script, dmLuaDDF::LuaModule* module)
    {
        // The references of the running version stay valid until the new
        // one has loaded; a failed reload keeps them.
        int previous[MAX_SCRIPT_FUNCTION_COUNT];
        memcpy(previous, script->m_FunctionReferences, sizeof(previous));
        dmLuaDDF::LuaModule* previous_module = script->m_LuaModule;
        script->m_LuaModule = module;
        const bool ok = LoadScript(script->m_LuaState, &module->m_Source, script);
        // The new references are counted before the old ones are discounted. A callback that both
        // versions define goes, for example, from 1 to 2 and back to 1, so AnyScriptDefines on
        // another thread does not see it vanish during the reload.
        CountFunctions(script->m_FunctionReferences, 1);
        if (!ok)
        {
            // Drops what the failed load left in the slots, together with its count, before the
            // old references are copied over them. The counts of the old references were not
            // touched yet and still hold.
            ReleaseFunctionReferences(script);
            memcpy(script->m_FunctionReferences, previous, sizeof(previous));
            script->m_LuaModule = previous_module;
            return false;
        }
        CountFunctions(previous, -1);
        for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
        {
            if (previous[i] != LUA_NOREF)
                dmScript::Unref(script->m_LuaState, LUA_REGISTRYINDEX, previous[i]);
        }
        return true;
    }

    // Delete the script's instances first: DeleteScriptInstance gets its Lua state from m_Script,
    // which is cleared here. The memory is not freed by hand; once the registry reference is gone,
    // the collector reclaims the userdata when nothing else in Lua refers to it.
    void DeleteScript(HScript script)
    {
        // Kept in a local because the memset below clears m_LuaState.
        lua_State* L = script->m_LuaState;
        ReleaseFunctionReferences(script);
        if (script->m_InstanceReference != LUA_NOREF)
            dmScript::Unref(L, LUA_REGISTRYINDEX, script->m_InstanceReference);
        script->m_PropertyResources.~dmArray<void*>();
        memset((void*)script, 0, sizeof(Script));
        // Zero is not the empty value for a reference, LUA_NOREF is. After the memset the slots
        // are set again, so that another release would skip them instead of freeing registry slot
        // 0.
        for (uint32_t i = 0; i < MAX_SCRIPT_FUNCTION_COUNT; ++i)
            script->m_FunctionReferences[i] = LUA_NOREF;
        script->m_InstanceReference = LUA_NOREF;
    }

    // Instances

    ScriptInstance* NewScriptInstance(CompScriptWorld* world, HScript script, HInstance instance, uint16_t component_index)
    {
        lua_State* L = script->m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);
        ScriptInstance* i = (ScriptInstance*)dmScript::NewUserData(L, sizeof(ScriptInstance));
        memset((void*)i, 0, sizeof(ScriptInstance));
        lua_pushvalue(L, -1);
        // Without this reference the collector could reclaim the userdata as soon as it leaves the
        // stack, while C++ code still holds the pointer.
        i->m_InstanceReference = dmScript::Ref(L, LUA_REGISTRYINDEX);
        dmScript::NewTable(L);
        i->m_ScriptDataReference = dmScript::Ref(L, LUA_REGISTRYINDEX);
        dmScript::NewTable(L);
        i->m_ContextTableReference = dmScript::Ref(L, LUA_REGISTRYINDEX);
        i->m_Script = script;
        i->m_Instance = instance;
        i->m_ScriptWorld = world;
        i->m_ComponentIndex = component_index;
        i->m_UniqueScriptId = (uint32_t)dmScript::GenerateUniqueScriptId();

        // The path and URL callbacks work on whichever instance is current in Lua, not on the one
        // that owns these properties, so the right instance has to be current when a URL or path
        // is resolved through them.
        NewPropertiesParams params;
        params.m_ResolvePathCallback = ScriptInstanceResolvePathCB;
        params.m_ResolvePathUserData = (uintptr_t)L;
        params.m_GetURLCallback = ScriptInstanceGetURLCB;
        // Points into the instance itself. That holds because Lua does not move a userdata, but a
        // bytewise copy of the struct would still point at the original's storage.
        i->m_Properties = &i->m_PropertyStorage;
        InitProperties(i->m_Properties, params);
        SetPropertySet(i->m_Properties, PROPERTY_LAYER_DEFAULT, script->m_PropertySet);

        // Field reads and writes on self go straight to the data table, as
        // its own metatable's __index and __newindex.
        dmScript::PushOwnMetatable(L, SCRIPTINSTANCE_TYPE_NAME);
        // Stack from here: instance, metatable, data table. The table is doubled, as each
        // lua_setfield takes one copy off; the first finds the metatable at -3, the second at -2.
        // lua_setmetatable then consumes the metatable, and SetInstance the instance.
        lua_rawgeti(L, LUA_REGISTRYINDEX, i->m_ScriptDataReference);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, "__index");
        lua_setfield(L, -2, "__newindex");
        lua_setmetatable(L, -2);
        dmScript::SetInstance(L);
        // InitializeInstance works on the current instance, so it has to come between the two
        // SetInstance calls. A null world is passed on as a null script world.
        dmScript::InitializeInstance(world ? world->m_ScriptWorld : 0);
        lua_pushnil(L);
        dmScript::SetInstance(L);
        return i;
    }

    // A self kept past its instance reads and writes through the type's
    // __index and __newindex again, which find no data table.
    static void DetachDataTable(lua_State* L)
    {
        // Expects the instance on top of the stack and leaves it there. With the instance's
        // metatable and the type's pushed above it, each fetched field sits at -1 and is stored
        // into the instance's metatable at -3.
        DM_LUA_STACK_CHECK(L, 0);
        lua_getmetatable(L, -1);
        luaL_getmetatable(L, SCRIPTINSTANCE_TYPE_NAME);
        lua_getfield(L, -1, "__index");
        lua_setfield(L, -3, "__index");
        lua_getfield(L, -1, "__newindex");
        lua_setfield(L, -3, "__newindex");
        lua_pop(L, 2);
    }

    // The order matters. Callbacks are cancelled and the instance is finalized while its tables
    // are still referenced, the references are released next, and the struct is zeroed last
    // because every earlier step reads from it. The current instance is nil afterwards.
    void DeleteScriptInstance(ScriptInstance* instance)
    {
        lua_State* L = instance->m_Script->m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);
        CancelAnimationCallbacks(instance->m_ScriptWorld ? instance->m_ScriptWorld->m_Collection : 0, instance);
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_InstanceReference);
        DetachDataTable(L);
        dmScript::SetInstance(L);
        dmScript::FinalizeInstance(instance->m_ScriptWorld ? instance->m_ScriptWorld->m_ScriptWorld : 0);
        lua_pushnil(L);
        dmScript::SetInstance(L);
        dmScript::Unref(L, LUA_REGISTRYINDEX, instance->m_ContextTableReference);
        dmScript::Unref(L, LUA_REGISTRYINDEX, instance->m_InstanceReference);
        dmScript::Unref(L, LUA_REGISTRYINDEX, instance->m_ScriptDataReference);
        FinalizeProperties(instance->m_Properties);
        memset((void*)instance, 0, sizeof(ScriptInstance));
        // The zeros left by the memset would read as real registry slots, so the three references
        // are set to the value that means none.
        instance->m_InstanceReference = LUA_NOREF;
        instance->m_ScriptDataReference = LUA_NOREF;
        instance->m_ContextTableReference = LUA_NOREF;
    }

    void ScriptInstanceGetURLCB(lua_State* L, dmMessage::URL* url)
    {
        *url = ScriptInstanceURL(CheckScriptInstance(L));
    }

    // The user data is the Lua state given in NewScriptInstance. Raises a Lua error if no script
    // instance is current. A null path counts as empty whatever its size says, and gives the
    // instance's own identifier.
    uint64_t ScriptInstanceResolvePathCB(uintptr_t user_data, const char* path, uint32_t path_size)
    {
        lua_State* L = (lua_State*)user_data;
        ScriptInstance* instance = CheckScriptInstance(L);
        return ResolvePathFromInstance(instance->m_Instance, path, path ? path_size : 0);
    }

    // Default property values

    // The typed groups of a script's property declarations.
    struct DeclarationGroup
    {
        // Borrowed from the module's declarations, not owned, so a group must not be kept beyond a
        // reload or the module's lifetime.
        const dmPropertiesDDF::PropertyDeclarationEntry* m_Entries;
        uint32_t     m_Count;
        PropertyType m_Type;
    };
    // Has to equal the number of assignments in GetDeclarationGroups, since the loops over the
    // groups visit each slot. Matrix properties have no group.
    static const uint32_t DECLARATION_GROUP_COUNT = 8;

    static void GetDeclarationGroups(const dmPropertiesDDF::PropertyDeclarations& d,
                                     DeclarationGroup groups[DECLARATION_GROUP_COUNT])
    {
        groups[0] = {d.m_NumberEntries.m_Data, d.m_NumberEntries.m_ArrayCount, PROPERTY_TYPE_NUMBER};
        groups[1] = {d.m_HashEntries.m_Data, d.m_HashEntries.m_ArrayCount, PROPERTY_TYPE_HASH};
        groups[2] = {d.m_UrlEntries.m_Data, d.m_UrlEntries.m_ArrayCount, PROPERTY_TYPE_URL};
        groups[3] = {d.m_Vector3Entries.m_Data, d.m_Vector3Entries.m_ArrayCount, PROPERTY_TYPE_VECTOR3};
        groups[4] = {d.m_Vector4Entries.m_Data, d.m_Vector4Entries.m_ArrayCount, PROPERTY_TYPE_VECTOR4};
        groups[5] = {d.m_QuatEntries.m_Data, d.m_QuatEntries.m_ArrayCount, PROPERTY_TYPE_QUAT};
        groups[6] = {d.m_BoolEntries.m_Data, d.m_BoolEntries.m_ArrayCount, PROPERTY_TYPE_BOOLEAN};
        groups[7] = {d.m_TextEntries.m_Data, d.m_TextEntries.m_ArrayCount, PROPERTY_TYPE_CHAR_ARRAY};
    }

    // The lookup scans the groups in order and takes the first entry with a matching id. m_Index
    // is then a position in a pool of values: numbers, vectors, quaternions and booleans share the
    // float pool, while URLs and text share the string pool. With a number at 0 and a vector3 at
    // 1, the vector takes floats 1 to 3, and a quaternion at 4 needs a count of at least 8, as 4 +
    // 4 <= 8.
    PropertyResult GetPropertyDefault(const HProperties properties, uintptr_t user_data, uint64_t id, PropertyVar& out)
    {
        const Script* script = (const Script*)user_data;
        if (!script || !script->m_LuaModule)
            return PROPERTY_RESULT_NOT_FOUND;
        const dmPropertiesDDF::PropertyDeclarations& d = script->m_LuaModule->m_Properties;
        const auto& floats = d.m_FloatValues;

        DeclarationGroup groups[DECLARATION_GROUP_COUNT];
        GetDeclarationGroups(d, groups);
        for (const DeclarationGroup& group : groups)
        {
            for (uint32_t i = 0; i < group.m_Count; ++i)
            {
                const dmPropertiesDDF::PropertyDeclarationEntry& entry = group.m_Entries[i];
                if (entry.m_Id != id)
                    continue;
                const uint32_t index = entry.m_Index;
                switch (group.m_Type)
                {
                case PROPERTY_TYPE_NUMBER:
                    dmAssertMsg(index < floats.m_ArrayCount, "index < float_values count");
                    out = PropertyVar(floats.m_Data[index]);
                    return PROPERTY_RESULT_OK;
                case PROPERTY_TYPE_HASH:
                    dmAssertMsg(index < d.m_HashValues.m_ArrayCount, "index < hash_values count");
                    out = PropertyVar((uint64_t)d.m_HashValues.m_Data[index]);
                    return PROPERTY_RESULT_OK;
                case PROPERTY_TYPE_URL:
                {
                    dmAssertMsg(index < d.m_StringValues.m_ArrayCount, "index < string_values count");
                    dmMessage::URL default_url;
                    // The string may be relative, so the URL of the current script instance
                    // supplies the missing parts. Without properties there is no Lua state to
                    // resolve with, and the result is PROPERTY_RESULT_INVALID_FORMAT.
                    dmMessage::ResetURL(&default_url);
                    lua_State* L = properties ? (lua_State*)properties->m_Params.m_ResolvePathUserData : 0;
                    if (properties && properties->m_Params.m_GetURLCallback)
                        properties->m_Params.m_GetURLCallback(L, &default_url);
                    dmMessage::URL url;
                    dmMessage::ResetURL(&url);
                    if (!L || dmScript::ResolveURL(L, d.m_StringValues.m_Data[index], &url, &default_url) != dmMessage::MESSAGE_RESULT_OK)
                        return PROPERTY_RESULT_INVALID_FORMAT;
                    out = PropertyVar(url);
                    return PROPERTY_RESULT_OK;
                }
                case PROPERTY_TYPE_VECTOR3:
                    dmAssertMsg(index + 3 <= floats.m_ArrayCount, "index < float_values count");
                    out = PropertyVar(dmVMath::Vector3(floats.m_Data[index], floats.m_Data[index + 1], floats.m_Data[index + 2]));
                    return PROPERTY_RESULT_OK;
                case PROPERTY_TYPE_VECTOR4:
                    dmAssertMsg(index + 4 <= floats.m_ArrayCount, "index < float_values count");
                    out = PropertyVar(dmVMath::Vector4(floats.m_Data[index], floats.m_Data[index + 1],
                                                       floats.m_Data[index + 2], floats.m_Data[index + 3]));
                    return PROPERTY_RESULT_OK;
                case PROPERTY_TYPE_QUAT:
                    dmAssertMsg(index + 4 <= floats.m_ArrayCount, "index < float_values count");
                    out = PropertyVar(dmVMath::Quat(floats.m_Data[index], floats.m_Data[index + 1],
                                                    floats.m_Data[index + 2], floats.m_Data[index + 3]));
                    return PROPERTY_RESULT_OK;
                case PROPERTY_TYPE_BOOLEAN:
                    dmAssertMsg(index < floats.m_ArrayCount, "index < float_values count");
                    // Booleans are stored as floats, and any value other than zero counts as true.
                    out = PropertyVar(floats.m_Data[index] != 0.0f);
                    return PROPERTY_RESULT_OK;
                // Among the groups, text is the one type without a case of its own, so it ends up
                // here. A new group needs its own case, or its index would be used on the string
                // pool.
                default:
                    dmAssertMsg(index < d.m_StringValues.m_ArrayCount, "index < string_values count");
                    out = PropertyVar(d.m_StringValues.m_Data[index]);
                    return PROPERTY_RESULT_OK;
                }
            }
        }
        return PROPERTY_RESULT_NOT_FOUND;
    }

    // Writes each declared property into the table at index under its readable key. It stops at
    // the first failure, and entries written before that stay in the table.
    PropertyResult PropertiesToLuaTable(HInstance instance, HScript script, const HProperties properties, lua_State* L,
                                        int index)
    {
        (void)instance;
        DM_LUA_STACK_CHECK(L, 0);
        // A relative index would shift once the key and value are pushed, so it is made absolute
        // first: with five values on the stack, -1 becomes 5 + (-1) + 1 = 5. Pseudo-indices, at
        // LUA_REGISTRYINDEX and below, do not depend on the stack and stay as they are.
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = lua_gettop(L) + index + 1;
        const dmPropertiesDDF::PropertyDeclarations& d = script->m_LuaModule->m_Properties;
        DeclarationGroup groups[DECLARATION_GROUP_COUNT];
        GetDeclarationGroups(d, groups);
        for (const DeclarationGroup& group : groups)
        {
            for (uint32_t i = 0; i < group.m_Count; ++i)
            {
                const dmPropertiesDDF::PropertyDeclarationEntry& entry = group.m_Entries[i];
                PropertyVar var;
                // The value is asked for by id instead of being read from the declaration, so one
                // set in another property layer can take the default's place. Such a value need
                // not have the declared type, hence the check that follows.
                PropertyResult result = GetProperty(properties, entry.m_Id, var);
                if (result != PROPERTY_RESULT_OK)
                    return result;
                if (var.m_Type != group.m_Type)
                {
                    dmLogError("The property '%s' must be of type '%s'.", entry.m_Key, TYPE_NAMES[group.m_Type]);
                    return PROPERTY_RESULT_TYPE_MISMATCH;
                }
                lua_pushstring(L, entry.m_Key);
                LuaPushVar(L, var);
                lua_settable(L, index);
            }
        }
        return PROPERTY_RESULT_OK;
    }

    // Instances from Lua

    HInstance GetInstanceFromLua(lua_State* L)
    {
        // Type hash 0 accepts any registered type that can name its game object.
        return ResolveInstanceFromLua(L, 0);
    }

    typedef HInstance (*GetGameObjectFunction)(void* user_data);

    // Returns null, without a Lua error, if the current instance has no registered type, has a
    // type other than the one asked for, or offers no resolver. The stack is left as it was found.
    HInstance ResolveInstanceFromLua(lua_State* L, uint32_t user_type_hash)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmScript::GetInstance(L);
        HInstance result = 0;
        // Only a metatable of an engine type (known by identity) is asked
        // for its resolver: a value a script built never gives a pointer.
        const uint32_t type_hash = dmScript::GetUserType(L, -1);
        if (type_hash != 0 && (user_type_hash == 0 || type_hash == user_type_hash))
        {
            if (ScriptInstance* instance = ToScriptInstance(L, -1))
            {
                result = instance->m_Instance;
            }
            else if (lua_getmetatable(L, -1))
            {
                lua_pushliteral(L, "__get_game_object");
                // A raw read, so no __index metamethod can run or supply the field from elsewhere.
                lua_rawget(L, -2);
                if (lua_type(L, -1) == LUA_TLIGHTUSERDATA)
                {
                    GetGameObjectFunction fn = (GetGameObjectFunction)lua_touserdata(L, -1);
                    // The stack holds the instance, its metatable and the resolver, so -3 is the
                    // instance whose userdata pointer the resolver receives.
                    result = fn(lua_touserdata(L, -3));
                }
                lua_pop(L, 2);
            }
        }
        lua_pop(L, 1);
        return result;
    }

    // Turns the argument at index into a component of the given collection. Most failures leave
    // through luaL_error, which does not return; the return statements after it just complete the
    // control flow for the compiler. The output pointers are optional.
    Result GetComponentFromLua(lua_State* L, int index, HCollection collection_handle, const char* component_ext,
                               void** out_component, dmMessage::URL* out_url, void** out_world)
    {
        dmMessage::URL sender;
        if (!dmScript::GetURL(L, &sender))
        {
            luaL_error(L, "function called is not available from this script-type.");
            return RESULT_UNKNOWN_ERROR;
        }
        dmMessage::URL receiver;
        dmMessage::ResetURL(&receiver);
        // The caller's own URL fills in what the argument leaves out, so a script can name a
        // component relative to itself.
        dmScript::ResolveURL(L, index, &receiver, &sender);

        Collection* collection = GetCollectionFromHandle(collection_handle);
        // Both ends must share a socket, and it must be that of the collection passed in, because
        // the identifier lookup below searches this one collection.
        if (!collection || receiver.m_Socket != sender.m_Socket || receiver.m_Socket != collection->m_Socket)
        {
            luaL_error(L, "function called can only access instances within the same collection.");
            return RESULT_UNKNOWN_ERROR;
        }
        Instance* instance = GetInstanceFromIdentifier(collection, receiver.m_Path);
        if (!instance)
        {
            luaL_error(L, "Instance %s not found", ArgText(L, index));
            return RESULT_UNKNOWN_ERROR;
        }

        uint32_t type_index = 0;
        void* component = 0;
        void* world = 0;
        Result result = GetComponent(collection, instance, receiver.m_Fragment, &type_index, &component, &world);
        // If no type was asked for and no component came back, the failure is not raised but
        // returned as the result, so a caller that passes a null component_ext has to check it.
        if (result != RESULT_OK && (component_ext || component))
        {
            char text[128];
            dmScript::UrlToString(&receiver, text, sizeof(text));
            luaL_error(L, "The component could not be found: '%s'", text);
            return result;
        }
        if (out_world)
            *out_world = world;

        if (component_ext && result == RESULT_OK)
        {
            HResourceType resource_type;
            if (dmResource::GetTypeFromExtension(collection->m_Factory, component_ext, &resource_type) != dmResource::RESULT_OK)
            {
                luaL_error(L, "Component type '%s' not found", component_ext);
                return RESULT_UNKNOWN_ERROR;
            }
            // Types are compared by resource type, found from the extension, since that is what
            // ties a component type to the kind of resource the caller expects.
            ComponentType* type = GetComponentType(collection->m_Register, type_index);
            if (type->m_ResourceType != resource_type)
            {
                luaL_error(L, "Component expected to be of type '%s' but was '%s'", component_ext, type->m_Name);
                return RESULT_UNKNOWN_ERROR;
            }
        }
        if (out_component)
            *out_component = component;
        if (out_url)
            *out_url = receiver;
        return result;
    }

    // Required modules

    void PatchLuaBytecode(dmLuaDDF::LuaSource* source)
    {
        if (source->m_Bytecode.m_Count == 0 && source->m_Delta.m_Count == 0)
        {
            source->m_Bytecode.m_Data = source->m_Bytecode64.m_Data;
            source->m_Bytecode.m_Count = source->m_Bytecode64.m_Count;
        }
    }

    // The modules whose own requires are being registered, innermost last:
    // a module that requires one of them back is added once, by its frame.
    typedef dmArray<uint64_t> ModulesInProgress;

    static bool InProgress(const ModulesInProgress& in_progress, uint64_t name_hash)
    {
        for (uint32_t i = 0; i < in_progress.Size(); ++i)
        {
            if (in_progress[i] == name_hash)
                return true;
        }
        return false;
    }

    static bool IsLuaModuleResource(HResourceFactory factory, HResourceDescriptor descriptor)
    {
        // The check comes before the cast to LuaScript in RegisterSubModules, as a path may lead
        // to a resource of any type. If "luac" is not a registered type, the answer is false.
        HResourceType luac = 0;
        return dmResource::GetTypeFromExtension(factory, "luac", &luac) == dmResource::RESULT_OK &&
               ResourceDescriptorGetType(descriptor) == luac;
    }

    // Adds the required modules depth first, so a module is added after those it requires. If a
    // script requires A, A requires B and B requires A, then A is in progress when B is handled, B
    // skips it and is added, and A follows. Without the list this would recurse without end.
    static bool RegisterSubModules(HResourceFactory factory, dmScript::HContext context, dmLuaDDF::LuaModule* module,
                                   ModulesInProgress& in_progress)
    {
        const uint32_t count = module->m_Modules.m_ArrayCount;
        for (uint32_t i = 0; i < count && i < module->m_Resources.m_ArrayCount; ++i)
        {
            const char* name = module->m_Modules.m_Data[i];
            const char* path = module->m_Resources.m_Data[i];
            void* resource = 0;
            if (ResourceGet(factory, path, &resource) != dmResource::RESULT_OK)
            {
                dmLogError("The module '%s' required by %s could not be loaded from %s.", name,
                           module->m_Source.m_Filename, path);
                return false;
            }
            HResourceDescriptor descriptor = 0;
            ResourceResult r = ResourceGetDescriptor(factory, path, &descriptor);
            dmAssert(r == dmResource::RESULT_OK);
            (void)r;
            if (!IsLuaModuleResource(factory, descriptor))
            {
                dmLogError("The module '%s' required by %s is %s, which is not a Lua module (luac).", name,
                           module->m_Source.m_Filename, path);
                dmResource::Release(factory, resource);
                return false;
            }
            const uint64_t name_hash = ResourceDescriptorGetNameHash(descriptor);
            if (dmScript::ModuleLoaded(context, name_hash) || InProgress(in_progress, name_hash))
            {
                // ResourceGet took a reference for this pass. The module is already held elsewhere
                // or will be added by an outer call, so this one is given back.
                dmResource::Release(factory, resource);
                continue;
            }
            LuaScript* lua_script = (LuaScript*)resource;
            if (in_progress.Full())
                in_progress.OffsetCapacity(8);
            in_progress.Push(name_hash);
            const bool registered = RegisterSubModules(factory, context, lua_script->m_LuaModule, in_progress);
            in_progress.Pop();
            if (!registered)
            {
                dmResource::Release(factory, resource);
                return false;
            }
            // On success the resource is not released here: its reference goes with the module,
            // whose source still points into it. On failure it is given back.
            if (dmScript::AddModule(context, &lua_script->m_LuaModule->m_Source, name, resource, name_hash) != dmScript::RESULT_OK)
            {
                dmResource::Release(factory, resource);
                return false;
            }
        }
        return true;
    }

    bool RegisterSubModules(HResourceFactory factory, dmScript::HContext context, dmLuaDDF::LuaModule* module)
    {
        ModulesInProgress in_progress;
        return RegisterSubModules(factory, context, module, in_progress);
    }

    // The required modules are registered first so that require calls can find them when the chunk
    // runs. LuaLoad compiles the source and leaves the chunk on the stack, or an error message
    // that is logged and popped; PCall then runs the chunk with no arguments and no results.
    Result LuaLoad(HResourceFactory factory, dmScript::HContext context, dmLuaDDF::LuaModule* module)
    {
        if (!RegisterSubModules(factory, context, module))
        {
            dmLogError("Failed to load sub modules to module %s", module->m_Source.m_Filename);
            return RESULT_COMPONENT_NOT_FOUND;
        }
        lua_State* L = dmScript::GetLuaState(context);
        DM_LUA_STACK_CHECK(L, 0);
        if (dmScript::LuaLoad(L, &module->m_Source) != 0)
        {
            dmLogError("Error running script: %s", lua_tostring(L, -1));
            lua_pop(L, 1);
            return RESULT_UNKNOWN_ERROR;
        }
        dmScript::PCall(L, 0, 0);
        return RESULT_OK;
    }
}
