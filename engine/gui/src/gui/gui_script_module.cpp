// The gui module's scene and node user types and the script instance metatable. Main thread.

#include <string.h>

#include "dlib/easing.h"
#include "dlib/hash.h"
#include "gui/gui_script_private.h"
#include "script/script_type.h"

namespace dmGui
{
    // Connects gui scenes and their nodes to Lua. InitializeScript has to run first: it registers
    // the types, stores the hashes that the type checks use, and fills the gui table. A node goes
    // out through LuaPushNode as a small proxy holding a scene pointer and a versioned handle, and
    // comes back through LuaCheckNodeInternal, which tests type, scene and liveness in that order.
    // The scene test depends on the running script instance, remembered in one cache that the
    // checks and proxy metamethods share. Lua values kept for a scene sit in its context table and
    // are reached by integer references.
    uint32_t GUI_SCRIPT_INSTANCE_TYPE_HASH = 0;
    uint32_t NODE_PROXY_TYPE_HASH = 0;
    static uint32_t GUI_SCRIPT_TYPE_HASH = 0;
    const HashValue64 GUI_PROP_TEXTURES = dmHashString64("textures");
    const HashValue64 TAG_SPRITE = dmHashString64("sprite");

    static const char* GUI_SCRIPT = "GuiScript";
    static const char* GUI_SCRIPT_INSTANCE = "GuiScriptInstance";
    static const char* NODE_PROXY = "NodeProxy";

    // -- Scene context table --

    int RefInSceneContext(lua_State* L, HScene scene, int index)
    {
        // A relative index is made absolute because the next push would shift it. With three
        // values on the stack, -1 becomes 3 + (-1) + 1 = 3. Pseudo-indices, from LUA_REGISTRYINDEX
        // down, do not move with the stack and stay as they are.
        index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_ContextTableReference);
        lua_pushvalue(L, index);
        // luaL_ref pops the copied value, so only the context table is left to pop. A nil value
        // yields LUA_REFNIL and takes no slot.
        int reference = luaL_ref(L, -2);
        lua_pop(L, 1);
        return reference;
    }

    // The reference must come from RefInSceneContext on the same scene, since numbers are handed
    // out per table and the same number can mean another value elsewhere. After release the number
    // may be handed out again, so the caller must drop its copy.
    void UnrefInSceneContext(lua_State* L, HScene scene, int reference)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_ContextTableReference);
        luaL_unref(L, -1, reference);
        lua_pop(L, 1);
    }

    // Leaves exactly one value on the stack. A released reference does not reliably give nil,
    // because luaL_unref keeps its free list in the same table.
    void PushFromSceneContext(lua_State* L, HScene scene, int reference)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_ContextTableReference);
        lua_rawgeti(L, -1, reference);
        lua_remove(L, -2);
    }

    // -- Checks --

    // The scene of the current instance (null for any other instance), kept
    // for the state that asked last until the current instance is set again.
    struct CurrentSceneCache
    {
        lua_State* m_State;
        uint64_t m_Generation;
        // Null is a valid cached answer, so repeated calls from some other kind of instance skip
        // the lookup too.
        Scene* m_Scene;
    };
    static CurrentSceneCache g_CurrentScene;

    // On a cache miss the instance is converted with ToUserType, which gives null for another type
    // instead of raising. Callers can then choose their reaction: LuaCheckScene raises an error,
    // while NodeProxy_tostring returns a placeholder.
    static Scene* CurrentScene(lua_State* L)
    {
        const uint64_t generation = dmScript::GetInstanceGeneration();
        // The state is compared as well, because GetInstance is asked through that state. The
        // zeroed cache cannot match on the first call, as L is not null.
        if (g_CurrentScene.m_State == L && g_CurrentScene.m_Generation == generation)
            return g_CurrentScene.m_Scene;
        int top = lua_gettop(L);
        (void)top;
        dmScript::GetInstance(L);
        Scene* scene = (Scene*)dmScript::ToUserType(L, -1, GUI_SCRIPT_INSTANCE_TYPE_HASH);
        lua_pop(L, 1);
        dmAssert(top == lua_gettop(L));
        g_CurrentScene = {L, generation, scene};
        return scene;
    }

    HScene LuaCheckScene(lua_State* L)
    {
        // The usual case ends here. Below, the instance is fetched again only so that
        // CheckUserType can raise the error with a message fit for script writers.
        if (Scene* scene = CurrentScene(L))
            return scene;
        dmScript::GetInstance(L);
        Scene* scene =
            (Scene*)dmScript::CheckUserType(L, -1, GUI_SCRIPT_INSTANCE_TYPE_HASH,
                                            "You can only access gui.* functions and values from a gui script instance (.gui_script file)");
        lua_pop(L, 1);
        return scene;
    }

    // A handle keeps the slot index in its low 16 bits and the version in the high 16. For
    // 0x00030005 that is slot 5, version 3; if slot 5 now holds version 4, the old handle is
    // refused.
    static bool IsLiveNode(Scene* scene, HNode handle)
    {
        uint16_t index = (uint16_t)(handle & 0xFFFF);
        uint16_t version = (uint16_t)(handle >> 16);
        // The bounds test must come before the slot is read, since the index comes straight from
        // the handle.
        if (index >= scene->m_Nodes.Size())
            return false;
        const InternalNode* n = &scene->m_Nodes[index];
        return n->m_Version == version && n->m_Index == index && !HasFlag(n->m_Node, STATE_DELETED);
    }

    // The scene is compared by address before the handle is looked up, so the proxy's scene
    // pointer is followed only when it equals the current scene. luaL_error does not return, so
    // later lines can rely on the earlier tests. The result points into the scene's node array:
    // hold on to the handle, not the pointer, across calls that may change that array.
    InternalNode* LuaCheckNodeInternal(lua_State* L, int index, HNode* out_handle)
    {
        NodeProxy* proxy = (NodeProxy*)dmScript::CheckUserType(L, index, NODE_PROXY_TYPE_HASH, 0);
        if (proxy->m_Scene != CurrentScene(L))
            luaL_error(L, "Node used in the wrong scene");
        if (!IsLiveNode(proxy->m_Scene, proxy->m_Node))
            luaL_error(L, "Deleted node");
        if (out_handle)
            *out_handle = proxy->m_Node;
        return &proxy->m_Scene->m_Nodes[proxy->m_Node & 0xFFFF];
    }

    HNode LuaCheckNode(lua_State* L, int index)
    {
        HNode handle = 0;
        LuaCheckNodeInternal(L, index, &handle);
        return handle;
    }

    HNode LuaToNode(lua_State* L, int index)
    {
        const NodeProxy* proxy = (const NodeProxy*)lua_touserdata(L, index);
        return proxy ? proxy->m_Node : 0;
    }

    // Makes a new userdata on each call, so two proxies for one node are different Lua objects and
    // need NodeProxy_eq to compare equal. The proxy does not keep the node alive; a stale handle
    // is found when the proxy is checked.
    void LuaPushNode(lua_State* L, HScene scene, HNode node)
    {
        NodeProxy* proxy = (NodeProxy*)lua_newuserdata(L, sizeof(NodeProxy));
        proxy->m_Scene = scene;
        proxy->m_Node = node;
        luaL_getmetatable(L, NODE_PROXY);
        lua_setmetatable(L, -2);
    }

    // -- GuiScript --

    static bool GuiScript_IsValid(void* object)
    {
        return ((Script*)object)->m_Context != 0;
    }

    static const dmScript::ScriptTypeProtocol GUI_SCRIPT_PROTOCOL = {"GuiScript", 0, 0, 0, GuiScript_IsValid, 0, 0, 0};

    // -- GuiScriptInstance --

    static int GuiScriptInstance_DataTableRef(void* object)
    {
        return ((Scene*)object)->m_DataReference;
    }

    static int GuiScriptInstance_ContextTableRef(void* object)
    {
        return ((Scene*)object)->m_ContextTableReference;
    }

    static lua_Integer GuiScriptInstance_UniqueScriptId(void* object)
    {
        return ((Scene*)object)->m_UniqueScriptId;
    }

    static bool GuiScriptInstance_IsValid(void* object)
    {
        return ((Scene*)object)->m_Context != 0;
    }

    // Leaves url untouched when the context or its callback is missing, so the caller must not
    // count on it being written.
    static void GuiScriptInstance_GetURL(void* object, dmMessage::URL* url)
    {
        Scene* scene = (Scene*)object;
        if (scene->m_Context && scene->m_Context->m_GetURLCallback)
            scene->m_Context->m_GetURLCallback(scene, url);
    }

    static HashValue64 GuiScriptInstance_ResolvePath(void* object, const char* path, uint32_t path_size)
    {
        Scene* scene = (Scene*)object;
        if (scene->m_Context && scene->m_Context->m_ResolvePathCallback)
            return scene->m_Context->m_ResolvePathCallback(scene, path, path_size);
        return 0;
    }

    static void* GuiScriptInstance_GetUserData(void* object)
    {
        return ((Scene*)object)->m_UserData;
    }

    // The functions are matched to the protocol's fields by position, so their order here must
    // follow the struct.
    static const dmScript::ScriptTypeProtocol GUI_SCRIPT_INSTANCE_PROTOCOL = {
        "GuiScript",
        GuiScriptInstance_DataTableRef,
        GuiScriptInstance_ContextTableRef,
        GuiScriptInstance_UniqueScriptId,
        GuiScriptInstance_IsValid,
        GuiScriptInstance_GetURL,
        GuiScriptInstance_ResolvePath,
        GuiScriptInstance_GetUserData,
    };

    // -- NodeProxy --

    static int NodeProxy_tostring(lua_State* L)
    {
        NodeProxy* proxy = (NodeProxy*)dmScript::CheckUserType(L, 1, NODE_PROXY_TYPE_HASH, 0);
        // A proxy from another scene gets fixed text, because LuaCheckNodeInternal would raise an
        // error and merely printing the value would stop the script. A deleted node of the current
        // scene still raises.
        if (proxy->m_Scene != CurrentScene(L))
        {
            lua_pushstring(L, "<foreign scene node>");
            return 1;
        }
        InternalNode* n = LuaCheckNodeInternal(L, 1, 0);
        const dmVMath::Vector4& p = n->m_Node.m_Properties[PROPERTY_POSITION];
        lua_Number x = p.getX(), y = p.getY(), z = p.getZ();
        switch (TypeOf(n->m_Node))
        {
            case NODE_TYPE_BOX:
                lua_pushfstring(L, "box@(%f, %f, %f)", x, y, z);
                break;
            case NODE_TYPE_TEXT:
                // A text node can have a null text pointer, which must not reach %s.
                lua_pushfstring(L, "%s@(%f, %f, %f)", n->m_Node.m_Text ? n->m_Node.m_Text : "", x, y, z);
                break;
            case NODE_TYPE_PARTICLEFX:
                lua_pushfstring(L, "particlefx@(%f, %f, %f)", x, y, z);
                break;
            case NODE_TYPE_CUSTOM:
                lua_pushfstring(L, "custom_%d@(%f, %f, %f)", (int)n->m_Node.m_CustomType, x, y, z);
                break;
            default:
                lua_pushfstring(L, "unknown@(%f, %f, %f)", x, y, z);
                break;
        }
        return 1;
    }

    // Reading a field is refused with a hint built from the key: node.position suggests
    // gui.get_position(<node>). The node is checked first, so a deleted or foreign one reports
    // that problem instead.
    static int NodeProxy_index(lua_State* L)
    {
        LuaCheckNodeInternal(L, 1, 0);
        return luaL_error(L, "Illegal operation, try %s.get_%s(<node>)", "gui", luaL_checkstring(L, 2));
    }

    static int NodeProxy_newindex(lua_State* L)
    {
        LuaCheckNodeInternal(L, 1, 0);
        return luaL_error(L, "Illegal operation, try %s.set_%s(<node>, <value>)", "gui", luaL_checkstring(L, 2));
    }

    // Proxies from different scenes compare as false without an error, even if their nodes are
    // deleted. Within one scene the handles decide, but both nodes must be live and the scene must
    // be the current one, otherwise the check raises.
    static int NodeProxy_eq(lua_State* L)
    {
        NodeProxy* a = (NodeProxy*)dmScript::ToUserType(L, 1, NODE_PROXY_TYPE_HASH);
        NodeProxy* b = (NodeProxy*)dmScript::ToUserType(L, 2, NODE_PROXY_TYPE_HASH);
        if (!a || !b || a->m_Scene != b->m_Scene)
        {
            lua_pushboolean(L, 0);
            return 1;
        }
        HNode ha = 0, hb = 0;
        LuaCheckNodeInternal(L, 1, &ha);
        LuaCheckNodeInternal(L, 2, &hb);
        lua_pushboolean(L, ha == hb);
        return 1;
    }

    static const luaL_Reg NodeProxy_methods[] = {{0, 0}};
    static const luaL_Reg NodeProxy_meta[] = {
        {"__tostring", NodeProxy_tostring},
        {"__index", NodeProxy_index},
        {"__newindex", NodeProxy_newindex},
        {"__eq", NodeProxy_eq},
        {0, 0},
    };

    // -- Registration --

    static void SetConstant(lua_State* L, const char* name, lua_Number value)
    {
        dmScript::SetField(L, name, value);
    }

    // Expects the gui table on top of the stack and leaves it there.
    static void AddConstants(lua_State* L)
    {
        static const char* PROPS[][2] = {
            {"PROP_POSITION", "position"}, {"PROP_ROTATION", "rotation"}, {"PROP_EULER", "euler"}, {"PROP_SCALE", "scale"},
            {"PROP_COLOR", "color"}, {"PROP_OUTLINE", "outline"}, {"PROP_SHADOW", "shadow"}, {"PROP_SIZE", "size"},
            {"PROP_FILL_ANGLE", "fill_angle"}, {"PROP_INNER_RADIUS", "inner_radius"}, {"PROP_LEADING", "leading"},
            {"PROP_TRACKING", "tracking"}, {"PROP_SLICE9", "slice9"},
        };
        for (auto& p : PROPS)
        {
            dmScript::SetField(L, p[0], p[1]);
        }
        struct Constant { const char* m_Name; int m_Value; };
        // Apart from the RESULT entries these are literal numbers, so renumbering an engine enum
        // does not carry over and the matching row has to be changed by hand.
        static const Constant CONSTANTS[] = {
            {"TYPE_BOX", 0}, {"TYPE_TEXT", 1}, {"TYPE_PIE", 2}, {"TYPE_PARTICLEFX", 5}, {"TYPE_CUSTOM", 6},
            {"EASING_NONE", 0}, {"EASING_IN", 5}, {"EASING_OUT", 6}, {"EASING_INOUT", 7},
            {"BLEND_ALPHA", 0}, {"BLEND_ADD", 1}, {"BLEND_ADD_ALPHA", 2}, {"BLEND_MULT", 3}, {"BLEND_SCREEN", 4},
            {"CLIPPING_MODE_NONE", 0}, {"CLIPPING_MODE_STENCIL", 2},
            {"KEYBOARD_TYPE_DEFAULT", 0}, {"KEYBOARD_TYPE_NUMBER_PAD", 1}, {"KEYBOARD_TYPE_EMAIL", 2}, {"KEYBOARD_TYPE_PASSWORD", 3},
            {"ANCHOR_NONE", 0}, {"ANCHOR_LEFT", 1}, {"ANCHOR_RIGHT", 2}, {"ANCHOR_TOP", 1}, {"ANCHOR_BOTTOM", 2},
            {"PIVOT_CENTER", 0}, {"PIVOT_N", 1}, {"PIVOT_NE", 2}, {"PIVOT_E", 3}, {"PIVOT_SE", 4}, {"PIVOT_S", 5},
            {"PIVOT_SW", 6}, {"PIVOT_W", 7}, {"PIVOT_NW", 8},
            {"ADJUST_FIT", 0}, {"ADJUST_ZOOM", 1}, {"ADJUST_STRETCH", 2},
            {"SAFE_AREA_NONE", 0}, {"SAFE_AREA_LONG", 1}, {"SAFE_AREA_SHORT", 2}, {"SAFE_AREA_BOTH", 3},
            {"PLAYBACK_ONCE_FORWARD", 0}, {"PLAYBACK_ONCE_BACKWARD", 1}, {"PLAYBACK_ONCE_PINGPONG", 2},
            {"PLAYBACK_LOOP_FORWARD", 3}, {"PLAYBACK_LOOP_BACKWARD", 4}, {"PLAYBACK_LOOP_PINGPONG", 5},
            {"PIEBOUNDS_RECTANGLE", 0}, {"PIEBOUNDS_ELLIPSE", 1},
            {"RESULT_TEXTURE_ALREADY_EXISTS", RESULT_TEXTURE_ALREADY_EXISTS}, {"RESULT_OUT_OF_RESOURCES", RESULT_OUT_OF_RESOURCES},
            {"RESULT_DATA_ERROR", RESULT_DATA_ERROR},
            {"SIZE_MODE_MANUAL", 0}, {"SIZE_MODE_AUTO", 1},
        };
        for (const Constant& c : CONSTANTS)
            SetConstant(L, c.m_Name, c.m_Value);
        // TYPE_FLOAT_VECTOR is an exclusive bound: it gets no constant of its own.
        for (uint32_t type = dmEasing::TYPE_LINEAR; type < dmEasing::TYPE_FLOAT_VECTOR; ++type)
            SetConstant(L, dmEasing::GetName(type), type);
    }

    // Stops at the entry with a null name, so a list without one would be read past its end.
    // lua_setfield pops the function, which keeps the target table on top for the next round.
    static void RegisterFunctions(lua_State* L, const luaL_Reg* functions)
    {
        for (const luaL_Reg* f = functions; f->name; ++f)
        {
            lua_pushcfunction(L, f->func);
            lua_setfield(L, -2, f->name);
        }
    }

    // Must run before a node is pushed: until then NODE_PROXY has no metatable for LuaPushNode to
    // attach, and the type hashes are zero.
    lua_State* InitializeScript(dmScript::HContext script_context)
    {
        lua_State* L = dmScript::GetLuaState(script_context);
        int top = lua_gettop(L);
        (void)top;
        GUI_SCRIPT_TYPE_HASH = dmScript::RegisterScriptType(L, GUI_SCRIPT, &GUI_SCRIPT_PROTOCOL);
        GUI_SCRIPT_INSTANCE_TYPE_HASH = dmScript::RegisterScriptType(L, GUI_SCRIPT_INSTANCE, &GUI_SCRIPT_INSTANCE_PROTOCOL);
        NODE_PROXY_TYPE_HASH = dmScript::RegisterUserType(L, NODE_PROXY, NodeProxy_methods, NodeProxy_meta);
        static const luaL_Reg empty[] = {{0, 0}};
        // With an empty list luaL_register just finds or creates the global gui table and leaves
        // it on the stack, where the calls below add to it.
        luaL_register(L, "gui", empty);
        RegisterFunctions(L, GUI_NODE_FUNCTIONS);
        RegisterFunctions(L, GUI_PROPERTY_FUNCTIONS);
        RegisterFunctions(L, GUI_ANIMATION_FUNCTIONS);
        RegisterFunctions(L, GUI_RESOURCE_FUNCTIONS);
        AddConstants(L);
        lua_pop(L, 1);
        dmAssert(top == lua_gettop(L));
        return L;
    }

    // The pointer goes on the metatable shared by gui script instances, so a second call with the
    // same key replaces it for them all. Lua stores only the address as light userdata and never
    // frees it, so the object must outlive its use. InitializeScript must have created the
    // metatable first.
    void SetScriptInstanceMetaData(dmScript::HContext script_context, const char* key, void* pointer)
    {
        lua_State* L = dmScript::GetLuaState(script_context);
        DM_LUA_STACK_CHECK(L, 0);
        luaL_getmetatable(L, GUI_SCRIPT_INSTANCE);
        lua_pushlightuserdata(L, pointer);
        lua_setfield(L, -2, key);
        lua_pop(L, 1);
    }
}
