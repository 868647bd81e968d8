#ifndef DM_GAMEOBJECT_SCRIPT_H
#define DM_GAMEOBJECT_SCRIPT_H

// Game-object scripts, their instances and the script world. Main thread.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/message.h"
#include "script/script.h"

#include "gameobject/gameobject.h"
#include "gameobject/gameobject_props.h"

// Game-object scripts: the loaded script ("GOScript"), its instances
// ("GOScriptInstance"), the script component's callbacks, the go Lua module
// and the "scriptc" / "luac" resource types.

namespace dmLuaDDF
{
    struct LuaModule;
}

namespace dmDDF
{
    struct Descriptor;
}

namespace dmGameObject
{
    enum ScriptFunction
    {
        SCRIPT_FUNCTION_INIT        = 0,
        SCRIPT_FUNCTION_FINAL       = 1,
        SCRIPT_FUNCTION_UPDATE      = 2,
        SCRIPT_FUNCTION_LATEUPDATE  = 3,
        SCRIPT_FUNCTION_FIXEDUPDATE = 4,
        SCRIPT_FUNCTION_ONMESSAGE   = 5,
        SCRIPT_FUNCTION_ONINPUT     = 6,
        SCRIPT_FUNCTION_ONRELOAD    = 7,
        MAX_SCRIPT_FUNCTION_COUNT   = 8,
    };

    extern const char* SCRIPT_FUNCTION_NAMES[MAX_SCRIPT_FUNCTION_COUNT];
    // Lua-facing names of the property types, by PropertyType.
    extern const char* TYPE_NAMES[PROPERTY_TYPE_COUNT];

    extern uint32_t SCRIPT_TYPE_HASH;
    extern uint32_t SCRIPTINSTANCE_TYPE_HASH;

    // A loaded script: Lua userdata of type "GOScript", alive while its self
    // reference is held.
    struct Script
    {
        lua_State*           m_LuaState;
        int                  m_FunctionReferences[MAX_SCRIPT_FUNCTION_COUNT];
        PropertySet          m_PropertySet;
        dmLuaDDF::LuaModule* m_LuaModule;
        int                  m_InstanceReference;
        dmArray<void*>       m_PropertyResources;
    };
    typedef Script* HScript;

    struct CompScriptWorld;

    // The self of a running script: Lua userdata of type "GOScriptInstance".
    struct ScriptInstance
    {
        Script*          m_Script;
        HInstance        m_Instance;
        CompScriptWorld* m_ScriptWorld;
        HProperties      m_Properties;  // m_PropertyStorage
        Properties       m_PropertyStorage;
        int              m_InstanceReference;
        int              m_ScriptDataReference;
        int              m_ContextTableReference;
        uint32_t         m_UniqueScriptId;
        uint16_t         m_ComponentIndex;
        uint8_t          m_Update : 1;
        uint8_t          m_Initialized : 1;
    };

    // The script instances of one collection.
    struct CompScriptWorld
    {
        dmArray<ScriptInstance*> m_Instances;
        dmScript::HScriptWorld   m_ScriptWorld;
        HCollection              m_Collection;
    };

    // Script objects and loading.
    void InitializeScript(dmScript::HContext context);
    // Opens the go module on the script context and hands the runtime the
    // script services it calls; 0 on success.
    Result Initialize(HRegister regist, dmScript::HContext context);

    HScript NewScript(lua_State* L, dmLuaDDF::LuaModule* module);
    bool LoadScript(lua_State* L, dmLuaDDF::LuaSource* source, Script* script);
    bool ReloadScript(HScript script, dmLuaDDF::LuaModule* module);
    void DeleteScript(HScript script);

    ScriptInstance* NewScriptInstance(CompScriptWorld* world, HScript script, HInstance instance, uint16_t component_index);
    void DeleteScriptInstance(ScriptInstance* instance);

    PropertyResult GetPropertyDefault(const HProperties properties, uintptr_t user_data, uint64_t id, PropertyVar& out);
    // Writes the declared properties, as read through properties, into the
    // table at index.
    PropertyResult PropertiesToLuaTable(HInstance instance, HScript script, const HProperties properties, lua_State* L,
                                        int index);

    void ScriptInstanceGetURLCB(lua_State* L, dmMessage::URL* url);
    uint64_t ScriptInstanceResolvePathCB(uintptr_t user_data, const char* path, uint32_t path_size);

    HInstance GetInstanceFromLua(lua_State* L);
    HInstance ResolveInstanceFromLua(lua_State* L, uint32_t user_type_hash);
    // Turns the URL argument at index into a component of the collection;
    // misuse raises Lua errors.
    Result GetComponentFromLua(lua_State* L, int index, HCollection collection, const char* component_ext,
                               void** out_component, dmMessage::URL* out_url, void** out_world);

    bool RegisterSubModules(HResourceFactory factory, dmScript::HContext context, dmLuaDDF::LuaModule* module);
    Result LuaLoad(HResourceFactory factory, dmScript::HContext context, dmLuaDDF::LuaModule* module);

    // A loaded source without bytecode or delta uses its 64-bit bytecode.
    void PatchLuaBytecode(dmLuaDDF::LuaSource* source);

    // Script component.
    struct RunScriptParams
    {
        RunScriptParams() : m_UpdateContext(0) {}
        const UpdateContext* m_UpdateContext;
    };

    // 1 when it ran (or the script lacks the function), -1 on a Lua error.
    int32_t RunScript(lua_State* L, HScript script, ScriptFunction function, ScriptInstance* instance,
                      const RunScriptParams& params);

    CreateResult CompScriptNewWorld(const ComponentNewWorldParams& params);
    CreateResult CompScriptDeleteWorld(const ComponentDeleteWorldParams& params);
    CreateResult CompScriptCreate(const ComponentCreateParams& params);
    CreateResult CompScriptDestroy(const ComponentDestroyParams& params);
    CreateResult CompScriptInit(const ComponentInitParams& params);
    CreateResult CompScriptFinal(const ComponentFinalParams& params);
    CreateResult CompScriptAddToUpdate(const ComponentAddToUpdateParams& params);
    UpdateResult CompScriptUpdate(const ComponentsUpdateParams& params, ComponentsUpdateResult& result);
    UpdateResult CompScriptFixedUpdate(const ComponentsUpdateParams& params, ComponentsUpdateResult& result);
    UpdateResult CompScriptLateUpdate(const ComponentsUpdateParams& params, ComponentsUpdateResult& result);
    UpdateResult CompScriptOnMessage(const ComponentOnMessageParams& params);
    InputResult CompScriptOnInput(const ComponentOnInputParams& params);
    void CompScriptOnReload(const ComponentOnReloadParams& params);
    PropertyResult CompScriptSetProperties(const ComponentSetPropertiesParams& params);
    PropertyResult CompScriptGetProperty(const ComponentGetPropertyParams& params, PropertyDesc& out_value);
    PropertyResult CompScriptSetProperty(const ComponentSetPropertyParams& params);
    // Scene traversal of the declared properties and their values.
    void CompScriptIterProperties(SceneNodePropertyIterator* it, SceneNode* node);

    // Fills the script component's callback table (what the "scriptc"
    // component type descriptor does); context is the script context.
    void SetupScriptComponentType(ComponentType* type, dmScript::HContext context);

    // Replies to a script with a stored Lua callback (reference + 2, 0 for
    // on_message); 0 or -1000.
    int32_t PostScriptMessage(const dmDDF::Descriptor* descriptor, const uint8_t* payload, uint32_t payload_size,
                              const dmMessage::URL* sender, const dmMessage::URL* receiver, int function_ref, bool unref);
    int32_t PostScriptUnrefMessage(const dmMessage::URL* sender, const dmMessage::URL* receiver, int reference);

    // Lua-facing property helpers shared with other script modules.
    // Reads the options table at index; raises Lua errors on misuse.
    void LuaToPropertyOptions(lua_State* L, int index, PropertyOptions* out, bool* index_given, bool* keys_given);
    // Pushes the value (1) or raises the error for result.
    int CheckGetPropertyResult(lua_State* L, const char* module_name, PropertyResult result, const PropertyDesc& desc,
                               uint64_t property_id, const dmMessage::URL& target, const PropertyOptions& options,
                               bool index_given, bool keys_given);
    // Raises the error for a failed set; 0 results.
    int HandleGoSetResult(lua_State* L, PropertyResult result, uint64_t property_id, HInstance instance,
                          const dmMessage::URL& target, const PropertyOptions& options);
}

// Static registrations of the script component type and the script resource
// types ("scriptc" takes the script context, "luac" a dmArray of them).
void ComponentTypeScript();
void ResourceTypeScript();
void ResourceTypeLua();

#endif
