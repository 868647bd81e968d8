// The dump of the GUI scene tree for UI automation. Main thread.

#include "uiprobe_dump.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

// Turns the running scene into nested Lua tables of name, payload and children. The work has two
// stages: Fill first copies the whole scene into a tree of Node objects without calling Lua, then
// PushNode builds the tables from that tree. This keeps a Lua error from breaking off the
// traversal halfway. A Walk carries the two projection matrices and the first bad number through
// the recursion, and such a number makes the whole dump fail with an error.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/hash.h"
#include "gameobject/gameobject_traversal.h"
#include "script/script_fields.h"

namespace dmUiProbe
{
    namespace
    {
        using dmGameObject::SceneNode;
        using dmGameObject::SceneNodeProperty;

        enum ValueKind
        {
            VALUE_NIL,
            VALUE_NUMBER,
            VALUE_TEXT,
            VALUE_BOOLEAN,
            VALUE_ARRAY,
        };

        // m_Kind says which one of the other members counts; the rest keep their defaults.
        struct Value
        {
            ValueKind          m_Kind = VALUE_NIL;
            double             m_Number = 0;
            bool               m_Boolean = false;
            std::string        m_Text;
            std::vector<float> m_Array;
        };

        // Payload entries in order; a later key replaces an earlier one.
        struct Node
        {
            std::string                                 m_Name;
            std::vector<std::pair<std::string, Value>>  m_Payload;
            std::vector<std::unique_ptr<Node>>          m_Children;

            // A linear search that keeps the place of the first entry with this key. Fill relies
            // on the replacing: it sets defaults first and lets real properties overwrite them.
            void Set(const std::string& key, const Value& value)
            {
                for (auto& entry : m_Payload)
                {
                    if (entry.first == key)
                    {
                        entry.second = value;
                        return;
                    }
                }
                m_Payload.emplace_back(key, value);
            }
        };

        // The matrices are borrowed and must outlive the walk.
        struct Walk
        {
            const dmVMath::Matrix4* m_World;
            const dmVMath::Matrix4* m_Gui;
            // The first NaN or infinity met, "" when none.
            char                    m_Error[512];
        };

        Value Array(std::initializer_list<float> values)
        {
            Value v;
            v.m_Kind = VALUE_ARRAY;
            v.m_Array = values;
            return v;
        }

        // Anchor points have y growing downward, like the flipped y of "pos": PIVOT_NW is (0, 0)
        // and PIVOT_S is (0.5, 1). An unknown pivot gives (0, 0), the same as PIVOT_NW.
        Value AnchorPoint(HashValue64 pivot)
        {
            static const struct
            {
                const char* m_Name;
                float       m_X, m_Y;
            } PIVOTS[] = {
                {"PIVOT_NW", 0, 0},     {"PIVOT_N", 0.5f, 0}, {"PIVOT_NE", 1, 0},    {"PIVOT_W", 0, 0.5f},
                {"PIVOT_CENTER", 0.5f, 0.5f}, {"PIVOT_E", 1, 0.5f}, {"PIVOT_SW", 0, 1}, {"PIVOT_S", 0.5f, 1},
                {"PIVOT_SE", 1, 1},
            };
            for (const auto& p : PIVOTS)
            {
                if (dmHashString64(p.m_Name) == pivot)
                    return Array({p.m_X, p.m_Y});
            }
            return Array({0, 0});
        }

        // One row of the matrix times (v, w); getElem takes the column first. With w = 1 the
        // translation in column 3 is included, as a position needs; with w = 0 it drops out, as a
        // size needs.
        float RowDot(const dmVMath::Matrix4& m, int row, const float* v, float w)
        {
            return m.getElem(0, row) * v[0] + m.getElem(1, row) * v[1] + m.getElem(2, row) * v[2] + m.getElem(3, row) * w;
        }

        // The engine's names of scene-node properties: a property's key is its
        // name, read without the reverse hash table (which release runs keep
        // off); a name outside the list is keyed "<unknown:N>".
        const char* const PROPERTY_NAMES[] = {
            "id",          "type",       "resource",   "position",    "rotation",    "scale",   "world_position", "world_rotation",
            "world_scale", "world_size", "size",       "pivot",       "custom_type", "euler",   "color",          "outline",
            "shadow",      "slice9",     "pie_params", "text_params", "text",        "enabled",
        };

        std::string PropertyName(HashValue64 name_hash)
        {
            static std::vector<std::pair<HashValue64, const char*>> names;
            // Filled on the first call and kept, so the names are hashed once. The unguarded
            // static relies on the dump staying on the main thread.
            if (names.empty())
            {
                for (const char* name : PROPERTY_NAMES)
                    names.emplace_back(dmHashString64(name), name);
            }
            for (const auto& n : names)
            {
                if (n.first == name_hash)
                    return n.second;
            }
            // Large enough for the longest case: 9 characters before the number, up to 20 digits,
            // the closing bracket and the terminator make 31.
            char unknown[32];
            snprintf(unknown, sizeof(unknown), "<unknown:%llu>", (unsigned long long)name_hash);
            return unknown;
        }

        // A node of a GUI scene, by its "type" value (the hashes of "gui_node_*").
        bool IsGuiNodeType(HashValue64 type)
        {
            static const char* const GUI_TYPES[] = {"gui_node_box",   "gui_node_text",       "gui_node_pie",   "gui_node_template",
                                                    "gui_node_spine", "gui_node_particlefx", "gui_node_custom"};
            for (const char* name : GUI_TYPES)
            {
                if (dmHashString64(name) == type)
                    return true;
            }
            return false;
        }

        // Renames of node properties in the payload; null leaves it out.
        const char* PayloadKey(const char* name)
        {
            // "world_size" takes over the key "size", so the node's own "size" has to be left out
            // or one would replace the other. An unlisted name is returned as the same pointer, so
            // the caller's string must outlive the key.
            if (strcmp(name, "world_position") == 0)
                return "pos";
            if (strcmp(name, "id") == 0)
                return "name";
            if (strcmp(name, "pivot") == 0)
                return "anchorPoint";
            if (strcmp(name, "world_size") == 0)
                return "size";
            if (strcmp(name, "size") == 0)
                return 0;
            return name;
        }

        // The name matters as well as the type: pivots, world positions and world sizes get their
        // own conversion. The matrix is used for the last two only.
        Value ReadValue(const SceneNodeProperty& p, const char* name, const dmVMath::Matrix4& m)
        {
            Value v;
            const float* f = p.m_Value.m_V4;
            switch (p.m_Type)
            {
            case dmGameObject::SCENE_NODE_PROPERTY_TYPE_NUMBER:
                v.m_Kind = VALUE_NUMBER;
                v.m_Number = p.m_Value.m_Number;
                return v;
            case dmGameObject::SCENE_NODE_PROPERTY_TYPE_HASH:
                if (strcmp(name, "pivot") == 0)
                    return AnchorPoint(p.m_Value.m_Hash);
                v.m_Kind = VALUE_TEXT;
                // Hash values, unlike property names, go through the reverse lookup, so their text
                // depends on the table of known hashes.
                v.m_Text = dmHashReverseSafe64(p.m_Value.m_Hash);
                return v;
            case dmGameObject::SCENE_NODE_PROPERTY_TYPE_URL:
                v.m_Kind = VALUE_TEXT;
                v.m_Text = p.m_Value.m_URL;
                return v;
            case dmGameObject::SCENE_NODE_PROPERTY_TYPE_TEXT:
                v.m_Kind = VALUE_TEXT;
                v.m_Text = p.m_Value.m_Text ? p.m_Value.m_Text : "";
                return v;
            case dmGameObject::SCENE_NODE_PROPERTY_TYPE_BOOLEAN:
                v.m_Kind = VALUE_BOOLEAN;
                v.m_Boolean = p.m_Value.m_Bool;
                return v;
            case dmGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR3:
                // Maps the projected range -1 to 1 onto 0 to 1 and flips y so that it grows
                // downward: a projected (0, 0.5) becomes (0.5, 0.25). There is no division by w,
                // so the matrix has to be one that leaves w at 1.
                if (strcmp(name, "world_position") == 0)
                    return Array({RowDot(m, 0, f, 1) * 0.5f + 0.5f, 1.0f - (RowDot(m, 1, f, 1) * 0.5f + 0.5f)});
                // The projected range is 2 wide, so half the projected length is the share of the
                // screen. With an x scale of 2/960, a width of 480 projects to 1 and gives 0.5.
                if (strcmp(name, "world_size") == 0)
                    return Array({RowDot(m, 0, f, 0) * 0.5f, RowDot(m, 1, f, 0) * 0.5f});
                return Array({f[0], f[1], f[2]});
            case dmGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR4:
            case dmGameObject::SCENE_NODE_PROPERTY_TYPE_QUAT:
                return Array({f[0], f[1], f[2], f[3]});
            }
            // A type not handled above gives VALUE_NIL, and setting nil in a Lua table leaves the
            // key out of the payload.
            return v;
        }

        // Changes no value; it records the first NaN or infinity of the walk and ignores later
        // ones. The index counts from 0, so a NaN in the y of a position is reported as
        // prop='pos'[1].
        void Sanitize(Walk& walk, const Node& node, const std::string& key, const Value& v)
        {
            if (walk.m_Error[0])
                return;
            std::vector<double> numbers;
            if (v.m_Kind == VALUE_NUMBER)
                numbers.push_back(v.m_Number);
            for (float f : v.m_Array)
                numbers.push_back(f);
            for (size_t i = 0; i < numbers.size(); ++i)
            {
                if (!isnan(numbers[i]) && !isinf(numbers[i]))
                    continue;
                snprintf(walk.m_Error, sizeof(walk.m_Error), "%s in node='%s' prop='%s'[%d]",
                         isnan(numbers[i]) ? "[uiprobe] SanitizeFloat: NaN" : "[uiprobe] SanitizeFloat: Inf",
                         node.m_Name.c_str(), key.c_str(), (int)i);
                return;
            }
        }

        std::unique_ptr<Node> Fill(Walk& walk, SceneNode* scene_node)
        {
            std::unique_ptr<Node> node(new Node);
            bool gui = false;
            const HashValue64 id_hash = dmHashString64("id");
            const HashValue64 type_hash = dmHashString64("type");
            dmGameObject::SceneNodePropertyIterator pit = dmGameObject::TraverseIterateProperties(scene_node);
            // A first pass over the properties, because the second needs its results whatever
            // order they come in: the name for error texts, and the node type to choose the
            // matrix.
            while (dmGameObject::TraverseIteratePropertiesNext(&pit))
            {
                const SceneNodeProperty& p = pit.m_Property;
                if (p.m_NameHash == id_hash)
                    node->m_Name = ReadValue(p, "id", *walk.m_World).m_Text;
                if (p.m_NameHash == type_hash && p.m_Type == dmGameObject::SCENE_NODE_PROPERTY_TYPE_HASH)
                    gui = IsGuiNodeType(p.m_Value.m_Hash);
            }
            Value yes;
            yes.m_Kind = VALUE_BOOLEAN;
            yes.m_Boolean = true;
            Value no = yes;
            no.m_Boolean = false;
            // Defaults go in before the properties. No property maps to "visible" or "clickable",
            // so these two keep their values, while "pos" and "anchorPoint" give way to the node's
            // own.
            node->Set("visible", yes);
            node->Set("clickable", no);
            node->Set("pos", Array({0, 0, 0}));
            node->Set("anchorPoint", Array({0.5f, 0.5f}));
            // GUI nodes are projected with the GUI matrix, all others with the world matrix.
            const dmVMath::Matrix4& m = gui ? *walk.m_Gui : *walk.m_World;
            pit = dmGameObject::TraverseIterateProperties(scene_node);
            while (dmGameObject::TraverseIteratePropertiesNext(&pit))
            {
                const std::string name = PropertyName(pit.m_Property.m_NameHash);
                const char* key = PayloadKey(name.c_str());
                if (!key)
                    continue;
                Value v = ReadValue(pit.m_Property, name.c_str(), m);
                Sanitize(walk, *node, key, v);
                node->Set(key, v);
            }
            // Walked to the end always: the walk holds the collection's lock.
            dmGameObject::SceneNodeIterator cit = dmGameObject::TraverseIterateChildren(scene_node);
            while (dmGameObject::TraverseIterateNext(&cit))
                node->m_Children.push_back(Fill(walk, &cit.m_Node));
            return node;
        }

        // Pushes exactly one value for each kind, nil included, as the lua_setfield in PushNode
        // takes one off.
        void PushValue(lua_State* L, const Value& v)
        {
            switch (v.m_Kind)
            {
            case VALUE_NUMBER: lua_pushnumber(L, v.m_Number); break;
            case VALUE_TEXT: lua_pushlstring(L, v.m_Text.data(), v.m_Text.size()); break;
            case VALUE_BOOLEAN: lua_pushboolean(L, v.m_Boolean); break;
            case VALUE_ARRAY:
                lua_createtable(L, (int)v.m_Array.size(), 0);
                for (size_t i = 0; i < v.m_Array.size(); ++i)
                {
                    lua_pushnumber(L, v.m_Array[i]);
                    lua_rawseti(L, -2, (int)i + 1);
                }
                break;
            case VALUE_NIL: lua_pushnil(L); break;
            }
        }

        void PushNode(lua_State* L, const Node& node)
        {
            // Four slots cover the deepest point within one node: its table, the payload table, an
            // array and a number in it. Each level of the recursion asks for its own four, since
            // the parents' tables stay on the stack.
            luaL_checkstack(L, 4, "scene too deep");
            lua_createtable(L, 0, 3);
            dmScript::SetField(L, "name", node.m_Name.data(), node.m_Name.size());
            lua_createtable(L, 0, (int)node.m_Payload.size());
            for (const auto& entry : node.m_Payload)
            {
                PushValue(L, entry.second);
                lua_setfield(L, -2, entry.first.c_str());
            }
            lua_setfield(L, -2, "payload");
            lua_createtable(L, (int)node.m_Children.size(), 0);
            for (size_t i = 0; i < node.m_Children.size(); ++i)
            {
                PushNode(L, *node.m_Children[i]);
                // Lua arrays count from 1, so child 0 goes to index 1; the order of the traversal
                // is kept.
                lua_rawseti(L, -2, (int)i + 1);
            }
            lua_setfield(L, -2, "children");
        }
    }

    // Leaves one value on the stack, the root's table, or nil when there is no register or no
    // root. Raises a Lua error when the scene holds a NaN or an infinity.
    void PushSceneDump(lua_State* L, dmGameObject::HRegister regist, const dmVMath::Matrix4& world,
                       const dmVMath::Matrix4& gui)
    {
        SceneNode root;
        if (!regist || !dmGameObject::TraverseGetRoot(regist, &root))
        {
            lua_pushnil(L);
            return;
        }
        Walk walk = {&world, &gui, ""};
        std::unique_ptr<Node> tree = Fill(walk, &root);
        if (walk.m_Error[0])
        {
            // Nothing owned may stay on the stack when the error jumps out.
            tree.reset();
            luaL_error(L, "%s", walk.m_Error);
            return;
        }
        PushNode(L, *tree);
    }
}
