// The gui module's property getters and setters. Main thread.

#include <math.h>
#include <string.h>

#include "dlib/hash.h"
#include "font/text_layout.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_props_lua.h"
#include "gameobject/gameobject_script.h"
#include "gui/gui_script_private.h"

namespace dmGui
{
    // Names the Lua type a getter hands back. The node stores each property as a Vector4, so the
    // kind only decides how those four floats are wrapped for the script.
    enum VectorKind { KIND_VECTOR3, KIND_VECTOR4, KIND_QUAT };

    // P and K are fixed at compile time, so each table entry gets its own getter with a single
    // live branch. KIND_VECTOR3 drops w: a stored size of (10, 20, 0, 1) reaches Lua as
    // vector3(10, 20, 0). The value is pushed as a new Lua object, so changing it in the script
    // leaves the node alone until a setter is called.
    template <Property P, VectorKind K> static int LuaGetVector(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        dmVMath::Vector4 v = GetNodeProperty(LuaCheckScene(L), node, P);
        if (K == KIND_VECTOR3)
            dmScript::PushVector3(L, v.getXYZ());
        else if (K == KIND_QUAT)
            dmScript::PushQuat(L, dmVMath::Quat(v));
        else
            dmScript::PushVector4(L, v);
        return 1;
    }

    // A vector3 keeps the property's w; anything else must be a vector4.
    static dmVMath::Vector4 CheckVectorValue(lua_State* L, int index, const dmVMath::Vector4& current)
    {
        dmVMath::Vector3* v3 = dmScript::ToVector3(L, index);
        if (v3)
            return dmVMath::Vector4(*v3, current.getW());
        // CheckVector4 raises a Lua error for any other type and does not return then, which is
        // why its result can be dereferenced without a null test.
        return *dmScript::CheckVector4(L, index);
    }

    // The node check has already found the node in the current scene.
    template <Property P> static int LuaSetVector(lua_State* L)
    {
        InternalNode* n = LuaCheckNodeInternal(L, 1, 0);
        // A refused size is only logged, so the calling script runs on. The value argument has not
        // been looked at by then, so a wrong type raises nothing here.
        if (P == PROPERTY_SIZE && HasFlag(n->m_Node, STATE_SIZE_MODE_AUTO))
        {
            dmLogWarning("Can not set size on auto-sized nodes.");
            return 0;
        }
        // Bones ignore the write silently, with no warning and no error. The same rule opens the
        // rotation and euler setters.
        if (HasFlag(n->m_Node, STATE_IS_BONE))
            return 0;
        // The old value goes in so that a vector3 can keep its w: vector3(7, 8, 9) over (1, 2, 3,
        // 1) stores (7, 8, 9, 1). A wrong type raises before the assignment, leaving the property
        // as it was.
        n->m_Node.m_Properties[P] = CheckVectorValue(L, 2, n->m_Node.m_Properties[P]);
        // The property array is written directly here instead of through SetNodeProperty, so the
        // dirty flag has to be set by hand.
        n->m_Node.m_State |= STATE_DIRTY;
        return 0;
    }

    // Takes a vector3 or vector4 as euler angles, or a quaternion. Whichever form comes in, the
    // other is computed from it, so that PROPERTY_ROTATION, PROPERTY_EULER and PROPERTY_PREV_EULER
    // leave this function describing one orientation. A new path through it must update all three
    // and set the dirty flag.
    static int LuaSetRotation(lua_State* L)
    {
        HNode handle = 0;
        InternalNode* n = LuaCheckNodeInternal(L, 1, &handle);
        if (HasFlag(n->m_Node, STATE_IS_BONE))
            return 0;
        Node& node = n->m_Node;
        // This is a reference into the node, so assigning to it below stores the property at once,
        // and the shared tail can read the new angles back from it.
        dmVMath::Vector4& euler = node.m_Properties[PROPERTY_EULER];
        if (dmVMath::Vector3* v3 = dmScript::ToVector3(L, 2))
        {
            // Only the three angles are replaced, and w stays. The vector4 case below takes the
            // caller's w instead, and the quaternion case sets it to 0.
            euler = dmVMath::Vector4(*v3, euler.getW());
        }
        else if (dmVMath::Vector4* v4 = dmScript::ToVector4(L, 2))
        {
            euler = *v4;
        }
        else
        {
            // This is the last accepted type, so CheckQuat raises for everything else. It comes
            // before the first write of this branch, and a rejected value therefore leaves the
            // node unchanged.
            dmVMath::Quat q = *dmScript::CheckQuat(L, 2);
            // The quaternion is stored exactly as given and the angles are derived from it.
            // Falling through to the shared tail would rebuild it from those angles instead, hence
            // the early return.
            node.m_Properties[PROPERTY_ROTATION] = dmVMath::Vector4(q);
            euler = dmVMath::Vector4(QuatToEuler(q), 0.0f);
            node.m_Properties[PROPERTY_PREV_EULER] = euler;
            node.m_State |= STATE_DIRTY;
            return 0;
        }
        node.m_Properties[PROPERTY_ROTATION] = dmVMath::Vector4(dmVMath::EulerToQuat(euler.getXYZ()));
        node.m_Properties[PROPERTY_PREV_EULER] = euler;
        node.m_State |= STATE_DIRTY;
        return 0;
    }

    // Sets the angles and derives the quaternion from them. Quaternions are refused, unlike in
    // LuaSetRotation. The argument is fully read into a local before the node is touched, so the
    // type error leaves no half-written state.
    static int LuaSetEuler(lua_State* L)
    {
        HNode handle = 0;
        InternalNode* n = LuaCheckNodeInternal(L, 1, &handle);
        if (HasFlag(n->m_Node, STATE_IS_BONE))
            return 0;
        dmVMath::Vector3 angles;
        if (dmVMath::Vector3* v3 = dmScript::ToVector3(L, 2))
            angles = *v3;
        else if (dmVMath::Vector4* v4 = dmScript::ToVector4(L, 2))
            angles = v4->getXYZ();
        else
            return luaL_argerror(L, 2, "Valid types are vmath.vector3 and vmath.vector4");
        Node& node = n->m_Node;
        node.m_Properties[PROPERTY_ROTATION] = dmVMath::Vector4(dmVMath::EulerToQuat(angles));
        dmVMath::Vector4& euler = node.m_Properties[PROPERTY_EULER];
        // The stored w survives even when a vector4 was passed, because only its xyz was copied
        // into angles.
        euler = dmVMath::Vector4(angles, euler.getW());
        node.m_Properties[PROPERTY_PREV_EULER] = euler;
        node.m_State |= STATE_DIRTY;
        return 0;
    }

    // Accepts a vector4 only, since all four components carry a value here and a vector3 would
    // leave one undefined. The write goes through SetNodeProperty, so this function does not touch
    // the state flags itself.
    static int LuaSetSlice9(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        dmVMath::Vector4* v = dmScript::ToVector4(L, 2);
        if (!v)
            return luaL_error(L, "invalid parameter given");
        SetNodeProperty(LuaCheckScene(L), node, PROPERTY_SLICE9, *v);
        return 0;
    }

    // -- gui.set and gui.get --

    static const char* PropertyText(HashValue64 property)
    {
        // Names travel as 64-bit hashes, so the text for an error message has to come from a
        // reverse lookup.
        return dmHashReverseSafe64(property);
    }

    // Resolves the URL target and its instance; raises for anything but the component itself.
    static dmGameObject::HInstance CheckOwnComponent(lua_State* L, int index, dmMessage::URL* target)
    {
        dmMessage::URL current;
        dmScript::ResolveURL(L, index, target, &current);
        // All three parts must match. Another component on the same game object shares socket and
        // path but differs in the fragment, so it is turned away too. luaL_error does not return,
        // so a caller that gets an instance back also holds a target equal to its own URL.
        if (target->m_Socket != current.m_Socket || target->m_Path != current.m_Path || target->m_Fragment != current.m_Fragment)
            luaL_error(L, "'gui.set()' can only be used to change a property of the GUI component itself, use 'msg.url()'");
        dmGameObject::HInstance instance = dmGameObject::GetInstanceFromLua(L);
        if (!instance)
            luaL_error(L, "'gui.set()' could not resolve the current game object");
        return instance;
    }

    // Fills options from the table in argument 4. With three arguments or fewer, options keeps the
    // state it was constructed with.
    static void ReadOptions(lua_State* L, dmGameObject::PropertyOptions* options)
    {
        if (lua_gettop(L) > 3)
        {
            bool index_given = false, keys_given = false;
            dmGameObject::LuaToPropertyOptions(L, 4, options, &index_given, &keys_given);
        }
    }

    // Handles gui.set with nil, which has one meaning: delete the dynamic texture named by the key
    // option. A node as first argument, or any property other than textures, raises an error.
    static int SetNilTextures(lua_State* L, Scene* scene, HashValue64 property, const dmGameObject::PropertyOptions& options)
    {
        if (!dmScript::IsURL(L, 1) || property != GUI_PROP_TEXTURES)
            return luaL_error(L, "'gui.set()' only supports nil for gui.set(msg.url(), \"textures\", nil, {key = ...})");
        dmMessage::URL target;
        dmGameObject::HInstance instance = CheckOwnComponent(L, 1, &target);
        uint64_t key = 0;
        dmGameObject::PropertyResult pr = dmGameObject::GetPropertyOptionsKey(&options, 0, &key);
        // Whatever made the key lookup fail, the script is told the key is invalid. A missing key
        // therefore ends here and never reaches the delete call.
        if (pr != dmGameObject::PROPERTY_RESULT_OK)
            return dmGameObject::HandleGoSetResult(L, dmGameObject::PROPERTY_RESULT_INVALID_KEY, property, instance, target, options);
        Result r = DeleteDynamicTexture(scene, key);
        if (r != RESULT_OK)
            return luaL_error(L, "failed to delete texture '%s' (result = %d)", PropertyText(key), (int)r);
        return 0;
    }

    // Writes one property of a node. The name is tried as a built-in property first and as a
    // material property only when no descriptor exists, so a built-in name wins over a material
    // constant with the same name. The built-in paths read the value from stack index 3 again,
    // while var serves the material path.
    static int SetNodePropertyFromLua(lua_State* L, Scene* scene, HNode node, HashValue64 property,
                                      const dmGameObject::PropertyVar& var, const dmGameObject::PropertyOptions& options)
    {
        const PropDesc* desc = GetPropertyDesc(property);
        if (!desc)
        {
            // The callback is tested first, so a scene without one never calls
            // SetMaterialProperty. Every result other than OK ends in the same "not found" error.
            if (!scene->m_Callbacks.m_SetMaterialPropertyCallback ||
                SetMaterialProperty(scene, node, property, var, &options) != dmGameObject::PROPERTY_RESULT_OK)
                return luaL_error(L, "Property '%s' not found", PropertyText(property));
            return 0;
        }
        // The current value is read first so that whatever the caller does not supply, one or more
        // components, is written back unchanged.
        dmVMath::Vector4 current = GetNodeProperty(scene, node, desc->m_Property);
        if (desc->m_Component != PROPERTY_WHOLE)
        {
            // lua_isnumber also accepts strings that convert to a number, and lua_tonumber does
            // that conversion.
            if (!lua_isnumber(L, 3))
                return luaL_error(L, "Unable to set property '%s', vector elements can only be set by numbers", PropertyText(property));
            // With component 0 and the value 5, a stored (1, 2, 3, 1) becomes (5, 2, 3, 1).
            current.setElem(desc->m_Component, (float)lua_tonumber(L, 3));
            SetNodeProperty(scene, node, desc->m_Property, current);
            return 0;
        }
        // A whole rotation must be a quaternion. Without this branch a vector4 would be taken as
        // raw quaternion elements.
        if (desc->m_Property == PROPERTY_ROTATION)
        {
            dmVMath::Quat* q = dmScript::ToQuat(L, 3);
            if (!q)
                return luaL_error(L, "Unable to set property '%s', the value must be a vmath.quat", PropertyText(property));
            SetNodeProperty(scene, node, PROPERTY_ROTATION, dmVMath::Vector4(*q));
            return 0;
        }
        // A vector4 replaces everything, and a vector3 keeps the w read above, as CheckVectorValue
        // does for the dedicated setters.
        if (dmVMath::Vector4* v4 = dmScript::ToVector4(L, 3))
            current = *v4;
        else if (dmVMath::Vector3* v3 = dmScript::ToVector3(L, 3))
            current = dmVMath::Vector4(*v3, current.getW());
        else
            return luaL_error(L, "Unable to set property '%s', the value must be a vmath.vector4 or a vmath.vector3", PropertyText(property));
        SetNodeProperty(scene, node, desc->m_Property, current);
        return 0;
    }

    // Runs gui.set(target, property, value, options), where target is a node or the component's
    // own URL. A nil value is split off first, then the value is converted, and only then does the
    // target type choose the route: SetProperty on the game object for a URL,
    // SetNodePropertyFromLua for a node.
    static int LuaSet(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        Scene* scene = LuaCheckScene(L);
        HashValue64 property = dmScript::CheckHashOrString(L, 2);
        dmGameObject::PropertyOptions options;
        ReadOptions(L, &options);
        // This must come after ReadOptions, because the texture key sits in the options, and
        // before LuaToVar, because nil is not handled as a value to store. A missing third
        // argument counts as nil too.
        if (lua_isnoneornil(L, 3))
            return SetNilTextures(L, scene, property, options);
        dmGameObject::PropertyVar var;
        if (dmGameObject::LuaToVar(L, 3, var) != dmGameObject::PROPERTY_RESULT_OK)
            return DM_LUA_ERROR("Property '%s' has an unsupported type", PropertyText(property));
        if (dmScript::IsURL(L, 1))
        {
            dmMessage::URL target;
            dmGameObject::HInstance instance = CheckOwnComponent(L, 1, &target);
            // The fragment identifies the component within the instance. CheckOwnComponent has
            // already made sure it is the calling one.
            dmGameObject::PropertyResult r = dmGameObject::SetProperty(instance, target.m_Fragment, property, options, var);
            return dmGameObject::HandleGoSetResult(L, r, property, instance, target, options);
        }
        HNode node = LuaCheckNode(L, 1);
        return SetNodePropertyFromLua(L, scene, node, property, var, options);
    }

    // Reads a property by the same name lookup as gui.set: built-in descriptor first, then
    // material property. Each successful path pushes exactly one value, as the stack check
    // demands.
    static int LuaGet(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HNode node = LuaCheckNode(L, 1);
        Scene* scene = LuaCheckScene(L);
        HashValue64 property = dmScript::CheckHashOrString(L, 2);
        dmGameObject::PropertyOptions options;
        ReadOptions(L, &options);
        const PropDesc* desc = GetPropertyDesc(property);
        if (desc)
        {
            // The type returned depends on the descriptor. A single component gives a number, a
            // whole rotation a quaternion, and anything else a vector4. Position therefore comes
            // back with its w here, while gui.get_position returns a vector3.
            // SetNodePropertyFromLua accepts each of these forms back.
            dmVMath::Vector4 v = GetNodeProperty(scene, node, desc->m_Property);
            if (desc->m_Component != PROPERTY_WHOLE)
                lua_pushnumber(L, v.getElem(desc->m_Component));
            else if (desc->m_Property == PROPERTY_ROTATION)
                dmScript::PushQuat(L, dmVMath::Quat(v));
            else
                dmScript::PushVector4(L, v);
            return 1;
        }
        dmGameObject::PropertyDesc out;
        if (!scene->m_Callbacks.m_GetMaterialPropertyCallback ||
            GetMaterialProperty(scene, node, property, out, &options) != dmGameObject::PROPERTY_RESULT_OK)
            return DM_LUA_ERROR("Property '%s' not found", PropertyText(property));
        dmGameObject::LuaPushVar(L, out.m_Variant);
        return 1;
    }

    // -- Text --

    static int LuaGetText(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        const char* text = GetNodeText(LuaCheckScene(L), node);
        // A null text is reported as nil, which lets the script tell it apart from an empty
        // string.
        if (text)
            lua_pushstring(L, text);
        else
            lua_pushnil(L);
        return 1;
    }

    // luaL_checkstring also accepts a number and turns it into text, so 12 is set as "12". Nil and
    // tables raise an error before SetText runs.
    static int LuaSetText(lua_State* L)
    {
        Node& node = LuaCheckNodeInternal(L, 1, 0)->m_Node;
        SetText(node, luaL_checkstring(L, 2));
        return 0;
    }

    // Leaves one new table on top of the stack describing the object, for the caller to store. The
    // layout must be the one the object came from, since positions, attributes and source text are
    // all looked up in it.
    static void PushLayoutObject(lua_State* L, TextLayout* layout, const TextLayoutObject* object, float width, float px, float py)
    {
        lua_newtable(L);
        // Any type other than TAG_SPRITE is reported as "link", so a new tag type needs its own
        // case here.
        dmScript::SetField(L, "type", object->m_Type == TAG_SPRITE ? "sprite" : "link");
        dmScript::PushHash(L, object->m_Id);
        lua_setfield(L, -2, "id");
        dmScript::SetField(L, "text_offset", object->m_TextStart);
        dmScript::SetField(L, "text_length", object->m_TextLength);
        dmScript::SetField(L, "width", object->m_Width);
        dmScript::SetField(L, "height", object->m_Height);
        float x = 0.0f, y = 0.0f;
        TextLayoutGetObjectPositionLocal(layout, object, width, px, py, &x, &y);
        dmScript::SetField(L, "x", x);
        dmScript::SetField(L, "y", y);
        // The attribute table now lies above the object table. Inside the loop a key and a value
        // are pushed on top of it, which puts it at -3 for lua_rawset. After the loop it is on top
        // itself, and lua_setfield moves it into the object at -2.
        lua_newtable(L);
        const TextLayoutObjectAttribute* attributes = TextLayoutGetObjectAttributes(layout);
        const char* source = TextLayoutGetObjectSource(layout);
        for (uint32_t a = 0; a < object->m_AttributeCount; ++a)
        {
            // The attributes of all objects share one array, and each object owns a run of it.
            // With m_FirstAttribute 3 and m_AttributeCount 2, entries 3 and 4 are read.
            const TextLayoutObjectAttribute& attr = attributes[object->m_FirstAttribute + a];
            const char* value = source + attr.m_ValueOffset;
            // An attribute without a name has no key to file it under, so it goes into the field
            // "value". A later attribute using the same key replaces the earlier one.
            if (attr.m_NameLength == 0)
            {
                dmScript::SetField(L, "value", value, attr.m_ValueLength);
                continue;
            }
            // Names and values are slices of the source text given by offset and length. They do
            // not end in a zero byte, so the length has to be passed along.
            lua_pushlstring(L, source + attr.m_NameOffset, attr.m_NameLength);
            lua_pushlstring(L, value, attr.m_ValueLength);
            lua_rawset(L, -3);
        }
        lua_setfield(L, -2, "attributes");
    }

    // Returns an array with one table per layout object, in the order of the layout. The list is
    // empty, not nil, when the node has no layout.
    static int LuaGetLayoutObjects(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HNode node = LuaCheckNode(L, 1);
        Scene* scene = LuaCheckScene(L);
        // The layout is prepared before it is fetched, so the objects read below come from the
        // prepared one. The pointer can still be null, which the count and the object array allow
        // for.
        PrepareNodeTextLayout(scene, node);
        TextLayout* layout = GetNodeTextLayout(scene, node);
        // Indexed by the pivot value, each entry gives x and y as fractions of the box. Pivot 0 is
        // the centre (0.5, 0.5), 2 is (1, 1) and 6 is (0, 0). The row order must follow the
        // numbering of the Pivot enum.
        static const float PIVOT[9][2] = {{0.5f, 0.5f}, {0.5f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.5f}, {1.0f, 0.0f},
                                          {0.5f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.5f}, {0.0f, 1.0f}};
        uint32_t pivot = GetNodePivot(scene, node);
        // A pivot outside the table falls back to the centre instead of reading past its end.
        float px = pivot < 9 ? PIVOT[pivot][0] : 0.5f, py = pivot < 9 ? PIVOT[pivot][1] : 0.5f;
        float width = GetNodeSize(scene, node).getX();
        lua_newtable(L);
        uint32_t count = layout ? TextLayoutGetObjectCount(layout) : 0;
        const TextLayoutObject* objects = layout ? TextLayoutGetObjects(layout) : 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            PushLayoutObject(L, layout, &objects[i], width, px, py);
            // Lua arrays start at 1, so object 0 lands at index 1. The call also pops the object's
            // table, leaving the list on top for the next round.
            lua_rawseti(L, -2, i + 1);
        }
        return 1;
    }

    // -- Enumerations and flags --

    template <typename T, T (*GET)(HScene, HNode)> static int LuaGetNumber(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        // The cast lets one template serve both the enum getters and the plain uint32_t ones.
        lua_pushnumber(L, (lua_Number)GET(LuaCheckScene(L), node));
        return 1;
    }

    template <bool (*GET)(HScene, HNode)> static int LuaGetFlag(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        lua_pushboolean(L, GET(LuaCheckScene(L), node));
        return 1;
    }

    // Follows Lua truth rules: nil, false and a missing argument turn the flag off, and everything
    // else turns it on, including the number 0.
    template <void (*SET)(HScene, HNode, bool)> static int LuaSetFlag(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        SET(LuaCheckScene(L), node, lua_toboolean(L, 2) != 0);
        return 0;
    }

    template <float (*GET)(HScene, HNode)> static int LuaGetFloat(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        lua_pushnumber(L, GET(LuaCheckScene(L), node));
        return 1;
    }

    // The number is checked before the setter runs, so a wrong type leaves the node unchanged. No
    // range is applied; properties with limits, such as the fill angle, have setters of their own.
    template <void (*SET)(HScene, HNode, float)> static int LuaSetFloat(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        float value = (float)luaL_checknumber(L, 2);
        SET(LuaCheckScene(L), node, value);
        return 0;
    }

    // Integer setters with a range: values outside 0..max (as unsigned) raise MESSAGE.
    struct RangedSetter
    {
        // Both limits are inclusive.
        uint32_t    m_Min;
        uint32_t    m_Max;
        // Used as a format string with the rejected value as its only argument, so it must hold
        // exactly one %d.
        const char* m_Message;
    };

    // Returns only when the value lies within the range, since luaL_error does not come back.
    // Callers can cast the result to their enum without another test.
    static uint32_t CheckRanged(lua_State* L, int index, const RangedSetter& range)
    {
        // Reading 64 bits keeps large and negative input intact for the comparison. 4294967296
        // would become 0 in 32 bits and pass, but here it exceeds the maximum and is rejected.
        const int64_t value = dmScript::CheckInteger<int64_t>(L, index);
        if (value < range.m_Min || value > range.m_Max)
            luaL_error(L, range.m_Message, (int)(value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : value));
        return (uint32_t)value;
    }

    // These ranges are passed to LuaSetRanged by address as template arguments, so they must stay
    // objects with static storage and cannot become locals.
    static const RangedSetter XANCHOR_RANGE = {0, 2, "Invalid x-anchor: %d"};
    static const RangedSetter YANCHOR_RANGE = {0, 2, "Invalid y-anchor: %d"};
    static const RangedSetter PIVOT_RANGE = {0, 8, "Invalid pivot: %d"};
    static const RangedSetter VERTICES_RANGE = {MIN_PERIMETER_VERTICES, MAX_PERIMETER_VERTICES, "Unreasonable number of vertices: %d"};
    static const RangedSetter BOUNDS_RANGE = {0, 1, "Invalid value for outer bounds! %d"};

    // The limits are part of the instantiation, so every table entry carries its own range and
    // message without any lookup at run time. The cast to T happens only after the check.
    template <typename T, void (*SET)(HScene, HNode, T), const RangedSetter* RANGE> static int LuaSetRanged(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        uint32_t value = CheckRanged(L, 2, *RANGE);
        SET(LuaCheckScene(L), node, (T)value);
        return 0;
    }

    // Setters that keep the low bits of the integer part.
    template <typename T, void (*SET)(HScene, HNode, T), uint32_t MASK> static int LuaSetMasked(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        // Out-of-range input wraps instead of raising: with mask 0xF, 17 becomes 1 and -1 becomes
        // 15.
        uint32_t value = (uint32_t)dmScript::CheckInteger<int64_t>(L, 2) & MASK;
        SET(LuaCheckScene(L), node, (T)value);
        return 0;
    }

    // Masks its value to two bits like LuaSetMasked, so 5 becomes 1, but it has its own function
    // because it also marks the node dirty.
    static int LuaSetAdjustMode(lua_State* L)
    {
        HNode handle = 0;
        InternalNode* n = LuaCheckNodeInternal(L, 1, &handle);
        uint32_t value = (uint32_t)dmScript::CheckInteger<int64_t>(L, 2) & 3;
        // The setter takes the handle, while the dirty flag needs the record. That is why the node
        // check is asked for both.
        SetNodeAdjustMode(LuaCheckScene(L), handle, (AdjustMode)value);
        n->m_Node.m_State |= STATE_DIRTY;
        return 0;
    }

    // The two enum values serve as limits, so the mode is range checked instead of masked.
    static int LuaSetSizeMode(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        SetNodeSizeMode(LuaCheckScene(L), node, (SizeMode)dmScript::CheckIntegerInRange(L, 2, SIZE_MODE_MANUAL, SIZE_MODE_AUTO));
        return 0;
    }

    // The second argument is optional. Without it recursive is false, and IsNodeEnabled is asked
    // about the node without the recursive option.
    static int LuaIsEnabled(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        bool recursive = lua_gettop(L) >= 2 && lua_toboolean(L, 2);
        lua_pushboolean(L, IsNodeEnabled(LuaCheckScene(L), node, recursive));
        return 1;
    }

    // The sign is kept, so both 360 and -360 are accepted, while 361 raises an error before the
    // node is changed.
    static int LuaSetFillAngle(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        float angle = (float)luaL_checknumber(L, 2);
        if (fabsf(angle) > 360.0f)
            return luaL_error(L, "Fill angle out of bounds %f", angle);
        SetNodePieFillAngle(LuaCheckScene(L), node, angle);
        return 0;
    }

    // Zero is allowed, and a negative radius such as -0.5 raises an error before the setter is
    // called.
    static int LuaSetInnerRadius(lua_State* L)
    {
        HNode node = LuaCheckNode(L, 1);
        float radius = (float)luaL_checknumber(L, 2);
        if (radius < 0.0f)
            return luaL_error(L, "Inner radius out of bounds %f", radius);
        SetNodeInnerRadius(LuaCheckScene(L), node, radius);
        return 0;
    }

    // Gives LuaGetFlag a function of exactly the type its template parameter demands, as no return
    // type conversion is applied to a function passed that way.
    static bool GetLineBreak(HScene scene, HNode node) { return GetNodeLineBreak(scene, node); }

    // Maps each script name to its function or template instantiation. The entry {0, 0} must stay
    // last, because it marks the end for whoever walks the table. The extern declaration in the
    // private header gives this const array external linkage; without it the array would be local
    // to this source. A setter and its getter need not use the same type: set_position also takes
    // a vector4, while get_position returns a vector3.
    const luaL_Reg GUI_PROPERTY_FUNCTIONS[] = {
        {"get_position", LuaGetVector<PROPERTY_POSITION, KIND_VECTOR3>},
        {"set_position", LuaSetVector<PROPERTY_POSITION>},
        {"get_rotation", LuaGetVector<PROPERTY_ROTATION, KIND_QUAT>},
        {"set_rotation", LuaSetRotation},
        {"get_euler", LuaGetVector<PROPERTY_EULER, KIND_VECTOR3>},
        {"set_euler", LuaSetEuler},
        {"get_scale", LuaGetVector<PROPERTY_SCALE, KIND_VECTOR3>},
        {"set_scale", LuaSetVector<PROPERTY_SCALE>},
        {"get_color", LuaGetVector<PROPERTY_COLOR, KIND_VECTOR4>},
        {"set_color", LuaSetVector<PROPERTY_COLOR>},
        {"get_size", LuaGetVector<PROPERTY_SIZE, KIND_VECTOR3>},
        {"set_size", LuaSetVector<PROPERTY_SIZE>},
        {"get_outline", LuaGetVector<PROPERTY_OUTLINE, KIND_VECTOR4>},
        {"set_outline", LuaSetVector<PROPERTY_OUTLINE>},
        {"get_shadow", LuaGetVector<PROPERTY_SHADOW, KIND_VECTOR4>},
        {"set_shadow", LuaSetVector<PROPERTY_SHADOW>},
        {"get_slice9", LuaGetVector<PROPERTY_SLICE9, KIND_VECTOR4>},
        {"set_slice9", LuaSetSlice9},
        {"set", LuaSet},
        {"get", LuaGet},
        {"get_text", LuaGetText},
        {"set_text", LuaSetText},
        {"get_line_break", LuaGetFlag<GetLineBreak>},
        {"set_line_break", LuaSetFlag<SetNodeLineBreak>},
        {"get_layout_objects", LuaGetLayoutObjects},
        {"get_blend_mode", LuaGetNumber<BlendMode, GetNodeBlendMode>},
        {"set_blend_mode", LuaSetMasked<BlendMode, SetNodeBlendMode, 0xF>},
        {"get_clipping_mode", LuaGetNumber<ClippingMode, GetNodeClippingMode>},
        {"set_clipping_mode", LuaSetMasked<ClippingMode, SetNodeClippingMode, 0x3>},
        {"get_clipping_visible", LuaGetFlag<GetNodeClippingVisible>},
        {"set_clipping_visible", LuaSetFlag<SetNodeClippingVisible>},
        {"get_clipping_inverted", LuaGetFlag<GetNodeClippingInverted>},
        {"set_clipping_inverted", LuaSetFlag<SetNodeClippingInverted>},
        {"get_xanchor", LuaGetNumber<XAnchor, GetNodeXAnchor>},
        {"set_xanchor", LuaSetRanged<XAnchor, SetNodeXAnchor, &XANCHOR_RANGE>},
        {"get_yanchor", LuaGetNumber<YAnchor, GetNodeYAnchor>},
        {"set_yanchor", LuaSetRanged<YAnchor, SetNodeYAnchor, &YANCHOR_RANGE>},
        {"get_pivot", LuaGetNumber<Pivot, GetNodePivot>},
        {"set_pivot", LuaSetRanged<Pivot, SetNodePivot, &PIVOT_RANGE>},
        {"get_adjust_mode", LuaGetNumber<AdjustMode, GetNodeAdjustMode>},
        {"set_adjust_mode", LuaSetAdjustMode},
        {"get_size_mode", LuaGetNumber<SizeMode, GetNodeSizeMode>},
        {"set_size_mode", LuaSetSizeMode},
        {"is_enabled", LuaIsEnabled},
        {"set_enabled", LuaSetFlag<SetNodeEnabled>},
        {"get_visible", LuaGetFlag<GetNodeVisible>},
        {"set_visible", LuaSetFlag<SetNodeVisible>},
        {"get_fill_angle", LuaGetFloat<GetNodePieFillAngle>},
        {"set_fill_angle", LuaSetFillAngle},
        {"get_perimeter_vertices", LuaGetNumber<uint32_t, GetNodePerimeterVertices>},
        {"set_perimeter_vertices", LuaSetRanged<uint32_t, SetNodePerimeterVertices, &VERTICES_RANGE>},
        {"get_inner_radius", LuaGetFloat<GetNodeInnerRadius>},
        {"set_inner_radius", LuaSetInnerRadius},
        {"get_outer_bounds", LuaGetNumber<PieBounds, GetNodeOuterBounds>},
        {"set_outer_bounds", LuaSetRanged<PieBounds, SetNodeOuterBounds, &BOUNDS_RANGE>},
        {"get_leading", LuaGetFloat<GetNodeTextLeading>},
        {"set_leading", LuaSetFloat<SetNodeTextLeading>},
        {"get_tracking", LuaGetFloat<GetNodeTextTracking>},
        {"set_tracking", LuaSetFloat<SetNodeTextTracking>},
        {"get_inherit_alpha", LuaGetFlag<GetNodeInheritAlpha>},
        {"set_inherit_alpha", LuaSetFlag<SetNodeInheritAlpha>},
        {"get_alpha", LuaGetFloat<GetNodeAlpha>},
        {"set_alpha", LuaSetFloat<SetNodeAlpha>},
        {0, 0},
    };
}
