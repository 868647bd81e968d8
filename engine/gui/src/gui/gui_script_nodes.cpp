// The gui module's node creation, lookup, hierarchy and cloning functions. Main thread.

#include <string.h>

#include "dlib/hash.h"
#include "gui/gui_script_private.h"

namespace dmGui
{
    // Creates, finds, arranges, copies and picks gui nodes on behalf of Lua scripts. The functions
    // mostly follow one path: check the arguments, get the scene of the running instance, call the
    // engine with plain handles, and wrap a resulting node in a proxy with LuaPushNode. Handle 0
    // means no node, and as a parent it stands for the root level. The tree functions gather
    // proxies in a table keyed by hashed node id, built by PushNodeTable and filled by StoreNode.
    // The list at the end is what InitializeScript registers in the gui table.
    static dmVMath::Point3 CheckPosition(lua_State* L, int index)
    {
        // ToVector4 gives null on a mismatch, so a vector4 can be tried first. Its w is dropped:
        // (10, 20, 0, 1) becomes the point (10, 20, 0). Anything else must pass CheckVector3,
        // which raises on a wrong type.
        dmVMath::Vector4* v4 = dmScript::ToVector4(L, index);
        if (v4)
            return dmVMath::Point3(v4->getX(), v4->getY(), v4->getZ());
        return dmVMath::Point3(*dmScript::CheckVector3(L, index));
    }

    // Shared last step for box, pie and text nodes; text is null for the first two. NewNode
    // returns 0 when it cannot supply a node, and the error then reports the scene's node
    // capacity.
    static int NewNodeOfType(lua_State* L, const dmVMath::Point3& position, const dmVMath::Vector3& size, NodeType type,
                             Scene* scene, const char* text)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HNode node = NewNode(scene, position, size, type, 0);
        if (!node)
            return DM_LUA_ERROR("Out of nodes (max %d)", (int)scene->m_Nodes.Capacity());
        // Only text nodes receive the default font, which may itself be null; for other types the
        // font is set to null.
        SetNodeFontPointer(scene, node, type == NODE_TYPE_TEXT ? scene->m_DefaultFont : 0);
        SetNodeText(scene, node, text);
        LuaPushNode(L, scene, node);
        return 1;
    }

    // Arguments are checked before the node is made. A Lua error jumps out of the function, so a
    // node created earlier would stay in the scene with no proxy returned for it.
    static int LuaNewBoxLikeNode(lua_State* L, NodeType type)
    {
        dmVMath::Point3 position = CheckPosition(L, 1);
        dmVMath::Vector3 size = *dmScript::CheckVector3(L, 2);
        Scene* scene = LuaCheckScene(L);
        return NewNodeOfType(L, position, size, type, scene, 0);
    }

    static int LuaNewBoxNode(lua_State* L) { return LuaNewBoxLikeNode(L, NODE_TYPE_BOX); }
    static int LuaNewPieNode(lua_State* L) { return LuaNewBoxLikeNode(L, NODE_TYPE_PIE); }

    static int LuaNewTextNode(lua_State* L)
    {
        dmVMath::Point3 position = CheckPosition(L, 1);
        const char* text = luaL_checkstring(L, 2);
        Scene* scene = LuaCheckScene(L);
        // This size stays in use when the scene has no default font or the context cannot measure
        // text.
        dmVMath::Vector3 size(1.0f, 1.0f, 1.0f);
        Context* context = scene->m_Context;
        if (scene->m_DefaultFont && context->m_GetTextMetricsCallback)
        {
            TextMetrics metrics;
            // Cleared first, so a field the callback does not write counts as 0 in the size.
            memset(&metrics, 0, sizeof(metrics));
            context->m_GetTextMetricsCallback(scene->m_DefaultFont, text, 0.0f, false, 1.0f, 0.0f, &metrics);
            // The height is ascent plus descent: a width of 80, an ascent of 12 and a descent of 4
            // give the size (80, 16, 1).
            size = dmVMath::Vector3(metrics.m_Width, metrics.m_MaxAscent + metrics.m_MaxDescent, 1.0f);
        }
        return NewNodeOfType(L, position, size, NODE_TYPE_TEXT, scene, text);
    }

    static int LuaNewParticlefxNode(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmVMath::Point3 position = CheckPosition(L, 1);
        HashValue64 particlefx = dmScript::CheckHashOrString(L, 2);
        Scene* scene = LuaCheckScene(L);
        HNode node = NewNode(scene, position, dmVMath::Vector3(1.0f, 1.0f, 0.0f), NODE_TYPE_PARTICLEFX, 0);
        if (!node)
            return DM_LUA_ERROR("Out of nodes (max %d)", (int)scene->m_Nodes.Capacity());
        if (SetNodeParticlefx(scene, node, particlefx) == RESULT_RESOURCE_NOT_FOUND)
        {
            char name[128];
            return DM_LUA_ERROR("No particlefx resource '%s' found.", dmScript::GetStringFromHashOrString(L, 2, name, sizeof(name)));
        }
        LuaPushNode(L, scene, node);
        return 1;
    }

    // Bones are refused with an error. Other nodes are handed to SetNodePendingDelete and not
    // freed directly by this function.
    static int LuaDeleteNode(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        HNode handle = 0;
        InternalNode* n = LuaCheckNodeInternal(L, 1, &handle);
        if (HasFlag(n->m_Node, STATE_IS_BONE))
            return DM_LUA_ERROR("Unable to delete bone nodes");
        SetNodePendingDelete(LuaCheckScene(L), handle);
        return 0;
    }

    static int LuaGetNode(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Scene* scene = LuaCheckScene(L);
        HNode node = 0;
        // lua_type is used because lua_isstring also accepts numbers. A number therefore goes to
        // CheckHash below and is not looked up as text.
        if (lua_type(L, 1) == LUA_TSTRING)
        {
            const char* id = lua_tostring(L, 1);
            node = GetNodeById(scene, id);
            if (!node)
                return DM_LUA_ERROR("No such node: %s", id);
        }
        else
        {
            HashValue64 id = dmScript::CheckHash(L, 1);
            node = GetNodeById(scene, id);
            if (!node)
                return DM_LUA_ERROR("No such node: '%s'", dmHashReverseSafe64(id));
        }
        LuaPushNode(L, scene, node);
        return 1;
    }

    static int LuaGetId(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        dmScript::PushHash(L, GetNodeId(LuaCheckScene(L), node));
        return 1;
    }

    static int LuaSetId(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        HashValue64 id = dmScript::CheckHashOrString(L, 2);
        SetNodeId(LuaCheckScene(L), node, id);
        return 0;
    }

    // Returns two values in each case, so a script can always unpack both; the second is nil
    // unless the node is a custom one.
    static int LuaGetType(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        Scene* scene = LuaCheckScene(L);
        NodeType type = GetNodeType(scene, node);
        lua_pushnumber(L, type);
        if (type == NODE_TYPE_CUSTOM)
            lua_pushnumber(L, GetNodeCustomType(scene, node));
        else
            lua_pushnil(L);
        return 2;
    }

    // Counts the siblings in front of the node, so the first has index 0 and the third has index
    // 2. A node without a parent is counted among the root nodes. The cost grows with the
    // position, which matters when a script asks for many siblings in a loop.
    static int LuaGetIndex(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        Scene* scene = LuaCheckScene(L);
        HNode parent = GetNodeParent(scene, node);
        int index = 0;
        for (HNode at = GetFirstChildNode(scene, parent); at && at != node; at = GetNextNode(scene, at))
            ++index;
        lua_pushinteger(L, index);
        return 1;
    }

    static int LuaGetParent(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        Scene* scene = LuaCheckScene(L);
        HNode parent = GetNodeParent(scene, node);
        if (parent)
            LuaPushNode(L, scene, parent);
        else
            lua_pushnil(L);
        return 1;
    }

    // A node or nil; an absent argument raises the node type error.
    static HNode CheckOptionalNode(lua_State* L, int index)
    {
        return lua_isnil(L, index) ? 0 : LuaCheckNode(L, index);
    }

    // Bones are skipped silently here, whereas LuaDeleteNode raises an error for them. A nil
    // parent becomes handle 0 and moves the node to the root level.
    static int LuaSetParent(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        HNode node = 0;
        InternalNode* n = LuaCheckNodeInternal(L, 1, &node);
        if (HasFlag(n->m_Node, STATE_IS_BONE))
            return 0;
        HNode parent = CheckOptionalNode(L, 2);
        // Only a real boolean true counts. lua_toboolean alone would also accept values such as 0
        // or a string, which are true in Lua.
        bool keep = lua_gettop(L) >= 3 && lua_isboolean(L, 3) && lua_toboolean(L, 3);
        Result r = SetNodeParent(LuaCheckScene(L), node, parent, keep);
        if (r == RESULT_INF_RECURSION)
            return DM_LUA_ERROR("Unable to set parent since it would cause an infinite loop");
        if (r != RESULT_OK)
            return DM_LUA_ERROR("An unexpected error occurred");
        return 0;
    }

    static int LuaMove(lua_State* L, void (*move)(HScene, HNode, HNode))
    {
        HNode node = LuaCheckNode(L, 1);
        HNode reference = CheckOptionalNode(L, 2);
        move(LuaCheckScene(L), node, reference);
        return 0;
    }

    static int LuaMoveAbove(lua_State* L) { return LuaMove(L, MoveNodeAbove); }
    static int LuaMoveBelow(lua_State* L) { return LuaMove(L, MoveNodeBelow); }

    // Copies the node without its children; CloneSubtree is the function that walks them. The
    // clone is then placed relative to its source with MoveNodeAbove.
    static int LuaClone(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HNode node = LuaCheckNode(L, 1);
        Scene* scene = LuaCheckScene(L);
        HNode clone = 0;
        Result r = CloneNode(scene, node, &clone);
        if (r == RESULT_OUT_OF_RESOURCES)
            return DM_LUA_ERROR("Not enough resources to clone the node");
        if (r != RESULT_OK)
            return DM_LUA_ERROR("An unexpected error occurred");
        MoveNodeAbove(scene, clone, node);
        LuaPushNode(L, scene, clone);
        return 1;
    }

    // Node tables keyed by id: a string key is hashed before the raw lookup.
    static int NodeTable_index(lua_State* L)
    {
        // Lua calls this only after a plain lookup has missed. The raw reads keep a second miss
        // from calling it again, so an unknown id simply gives nil.
        if (lua_type(L, 2) == LUA_TSTRING)
        {
            dmScript::PushHash(L, dmHashString64(lua_tostring(L, 2)));
            lua_rawget(L, 1);
            return 1;
        }
        lua_pushvalue(L, 2);
        lua_rawget(L, 1);
        return 1;
    }

    // Ids are stored as hashes, so without this metatable tree["button"] would find nothing. The
    // metatable is popped when attached, which leaves just the new table on the stack.
    static void PushNodeTable(lua_State* L)
    {
        lua_newtable(L);
        lua_newtable(L);
        lua_pushcfunction(L, NodeTable_index);
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);
    }

    // The node table must be on top of the stack; after the two pushes it is at -3, and the stack
    // ends as it began. If two nodes share an id, the one stored later replaces the earlier.
    static void StoreNode(lua_State* L, HScene scene, HashValue64 key, HNode node)
    {
        dmScript::PushHash(L, key);
        LuaPushNode(L, scene, node);
        lua_rawset(L, -3);
    }

    static Result CloneList(lua_State* L, HScene scene, HNode first, HNode parent);

    static Result CloneSubtree(lua_State* L, HScene scene, HNode node, HNode* out_clone)
    {
        Result r = CloneNode(scene, node, out_clone);
        if (r != RESULT_OK)
            return r;
        // The key is the source node's id, not the clone's, so a script finds the copy of "button"
        // in the result under the name it already knows.
        StoreNode(L, scene, GetNodeId(scene, node), *out_clone);
        return CloneList(L, scene, GetFirstChildNode(scene, node), *out_clone);
    }

    static Result CloneList(lua_State* L, HScene scene, HNode first, HNode parent)
    {
        // The sibling handles are collected before the first clone is made. Cloning and
        // reparenting can change the links that GetNextNode follows, so walking the live list
        // could run into the new clones.
        dmArray<HNode> siblings;
        for (HNode at = first; at; at = GetNextNode(scene, at))
        {
            // Push needs free capacity, and a new array has none. Growing by 32 means that 40
            // siblings take two steps and end with room for 64.
            if (siblings.Full())
                siblings.OffsetCapacity(32);
            siblings.Push(at);
        }
        Result result = RESULT_OK;
        for (uint32_t i = 0; i < siblings.Size(); ++i)
        {
            HNode clone = 0;
            result = CloneSubtree(L, scene, siblings[i], &clone);
            if (result == RESULT_OK)
                SetNodeParent(scene, clone, parent, false);
        }
        return result;
    }

    // With nil the root nodes are copied and stay at root level; with a node its subtree is copied
    // and the top clone goes under the same parent as the source. A scene without nodes gives an
    // empty table.
    static int LuaCloneTree(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HNode node = CheckOptionalNode(L, 1);
        PushNodeTable(L);
        Scene* scene = LuaCheckScene(L);
        Result r;
        if (!node)
        {
            r = CloneList(L, scene, GetFirstChildNode(scene, 0), 0);
        }
        else
        {
            HNode clone = 0;
            r = CloneSubtree(L, scene, node, &clone);
            if (r == RESULT_OK)
                SetNodeParent(scene, clone, GetNodeParent(scene, node), false);
        }
        if (r != RESULT_OK)
        {
            // The table comes off first, so the stack is back at its entry height when the error
            // is raised.
            lua_pop(L, 1);
            if (r == RESULT_OUT_OF_RESOURCES)
                return DM_LUA_ERROR("Not enough resources to clone the node tree");
            return DM_LUA_ERROR("An unexpected error occurred");
        }
        return 1;
    }

    // Visits the parent before its children, so with duplicate ids the node visited last is the
    // one kept. StoreNode leaves the stack level unchanged, so deep hierarchies use no extra Lua
    // stack slots.
    static void AddTree(lua_State* L, HScene scene, HNode node)
    {
        StoreNode(L, scene, GetNodeId(scene, node), node);
        for (HNode child = GetFirstChildNode(scene, node); child; child = GetNextNode(scene, child))
            AddTree(L, scene, child);
    }

    // Copies no nodes: the table holds proxies for the existing ones. It reflects the hierarchy at
    // the time of the call, so nodes added later are not in it.
    static int LuaGetTree(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HNode node = CheckOptionalNode(L, 1);
        Scene* scene = LuaCheckScene(L);
        PushNodeTable(L);
        if (node)
        {
            AddTree(L, scene, node);
        }
        else
        {
            for (HNode root = GetFirstChildNode(scene, 0); root; root = GetNextNode(scene, root))
                AddTree(L, scene, root);
        }
        return 1;
    }

    static int LuaResetNodes(lua_State* L)
    {
        ResetNodes(LuaCheckScene(L));
        return 0;
    }

    static int LuaSetRenderOrder(lua_State* L)
    {
        lua_Integer order = luaL_checkinteger(L, 1);
        Scene* scene = LuaCheckScene(L);
        // The cast turns a negative order into a huge number, so one comparison catches both ends
        // of the range.
        if ((uint64_t)order > 15)
            dmLogWarning("Render must be in range [0,15]");
        // An order outside the range is clamped, not refused: -1 becomes 0 and 20 becomes 15.
        // Clamping comes before the cast, as 65536 would otherwise wrap to 0.
        SetRenderOrder(scene, (uint16_t)(order < 0 ? 0 : (order > 15 ? 15 : order)));
        return 0;
    }

    static int LuaPickNode(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        float x = (float)luaL_checknumber(L, 2);
        float y = (float)luaL_checknumber(L, 3);
        lua_pushboolean(L, PickNode(LuaCheckScene(L), node, x, y));
        return 1;
    }

    // A new function can be called from Lua only once it is listed here. The null entry must stay
    // last, because RegisterFunctions stops there.
    const luaL_Reg GUI_NODE_FUNCTIONS[] = {
        {"new_box_node", LuaNewBoxNode},
        {"new_text_node", LuaNewTextNode},
        {"new_pie_node", LuaNewPieNode},
        {"new_particlefx_node", LuaNewParticlefxNode},
        {"delete_node", LuaDeleteNode},
        {"get_node", LuaGetNode},
        {"get_id", LuaGetId},
        {"set_id", LuaSetId},
        {"get_type", LuaGetType},
        {"get_index", LuaGetIndex},
        {"get_parent", LuaGetParent},
        {"set_parent", LuaSetParent},
        {"move_above", LuaMoveAbove},
        {"move_below", LuaMoveBelow},
        {"clone", LuaClone},
        {"clone_tree", LuaCloneTree},
        {"get_tree", LuaGetTree},
        {"reset_nodes", LuaResetNodes},
        {"set_render_order", LuaSetRenderOrder},
        {"pick_node", LuaPickNode},
        {0, 0},
    };
}
