// The go Lua module: properties, transforms, hierarchy and deletion. Main thread.

#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/easing.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
// The #undef above drops any domain already set, so that this definition does not clash with it.
// The warning logged by go.delete is tagged with this name.
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "gameobject/gameobject_ddf.h"
#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_props_lua.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_script_private.h"

// The go Lua module. Errors are raised with luaL_error, which does not
// return, so nothing here keeps heap objects across a raise.

namespace dmGameObject
{
    // Text for an argument of whatever type, for error messages, obtained by calling Lua's global
    // tostring. The string stays on the stack, which keeps the returned pointer valid; callers
    // raise right afterwards, so they do not pop it.
    const char* ArgText(lua_State* L, int index)
    {
        // An absent argument has no stack slot to copy, so it must be handled before
        // lua_pushvalue; it reads as "nil" in the message.
        if (lua_isnone(L, index))
        {
            lua_pushliteral(L, "nil");
            return lua_tostring(L, -1);
        }
        // Pushing the tostring function would shift a relative index, so it is made absolute
        // first: with three values on the stack, -1 becomes 3. Indices at or below
        // LUA_REGISTRYINDEX are pseudo-indices and stay unchanged.
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = lua_gettop(L) + index + 1;
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, index);
        lua_call(L, 1, 1);
        return lua_tostring(L, -1);
    }

    // Turns a hash back into text for messages. Nothing in this module bases a decision on the
    // result.
    static const char* HashText(uint64_t hash)
    {
        return dmHashReverseSafe64(hash);
    }

    // The game object that the running script belongs to, together with its collection. A handle
    // that no longer resolves gives null and raises here, so callers use the result without
    // testing it.
    static Instance* OwnInstance(lua_State* L, Collection** out_collection, ScriptInstance** out_script = 0)
    {
        ScriptInstance* script_instance = CheckScriptInstance(L);
        Instance* instance = GetInstanceFromHandle(script_instance->m_Instance, out_collection);
        if (!instance)
            luaL_error(L, "You can only access go.* functions and values from a script instance (.script file)");
        if (out_script)
            *out_script = script_instance;
        return instance;
    }

    // The optional id argument at index: used only when it is the last
    // argument and not nil; otherwise the caller's own instance.
    static Instance* ResolveTarget(lua_State* L, int index, Collection** out_collection)
    {
        // Resolved first on every path, because it also fills in out_collection, which the lookups
        // below and the callers depend on.
        Instance* own = OwnInstance(L, out_collection);
        if (lua_gettop(L) != index || lua_isnil(L, index))
            return own;
        // A hashed id names an instance of the caller's collection, as the
        // URL resolution below would find it, without building the URLs.
        if (HashValue64* id = dmScript::ToHash(L, index))
        {
            Instance* target = GetInstanceFromIdentifier(*out_collection, *id, dmScript::HashMemo(id));
            if (!target)
                luaL_error(L, "Instance %s not found", ArgText(L, index));
            return target;
        }
        dmMessage::URL receiver;
        dmMessage::URL sender;
        dmMessage::ResetURL(&receiver);
        dmMessage::ResetURL(&sender);
        dmScript::ResolveURL(L, index, &receiver, &sender);
        // Sockets identify collections here. The check must precede the lookup, since the same
        // path could also exist in the caller's own collection and the wrong instance would be
        // returned.
        if (receiver.m_Socket != (*out_collection)->m_Socket)
            luaL_error(L, "function called can only access instances within the same collection.");
        Instance* target = GetInstanceFromIdentifier(*out_collection, receiver.m_Path);
        if (!target)
            luaL_error(L, "Instance %s not found", ArgText(L, index));
        return target;
    }

    // Strings are hashed and hashes pass through. Checking for exactly LUA_TSTRING keeps numbers
    // out, as lua_isstring would accept them too; they reach CheckHash and are refused.
    static uint64_t CheckPropertyId(lua_State* L, int index)
    {
        if (lua_type(L, index) == LUA_TSTRING)
            return dmHashString64(lua_tostring(L, index));
        return dmScript::CheckHash(L, index);
    }

    // Options

    static void AddOption(lua_State* L, PropertyOptions* options, bool key, uint64_t hash, int32_t index)
    {
        // Only one of hash and index is used, chosen by key; callers pass 0 for the other. A false
        // result means the fixed-size option list is full, which is raised rather than silently
        // dropping the entry.
        const bool ok = key ? AddPropertyOptionsKey(options, hash) : AddPropertyOptionsIndex(options, index);
        if (!ok)
            luaL_error(L, "Too many options supplied to options table (max=%d).", (int)MAX_PROPERTY_OPTIONS_COUNT);
    }

    // Reads one of the forms {key = k}, {index = i} or {keys = {k1, k2}}. Options are appended to
    // out, which is not cleared here, so callers pass a fresh one. The two flags record which form
    // was used; a single key sets neither.
    void LuaToPropertyOptions(lua_State* L, int index, PropertyOptions* out, bool* index_given, bool* keys_given)
    {
        luaL_checktype(L, index, LUA_TTABLE);
        // Each lua_getfield below pushes a value, so a relative index would no longer point at the
        // options table.
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = lua_gettop(L) + index + 1;
        *index_given = false;
        *keys_given = false;
        // Counts which of the three fields are present. The verdict comes at the end, after all of
        // them are read, so a bad value in one field is reported before the complaint about
        // combining fields.
        int entries = 0;

        lua_getfield(L, index, "key");
        if (!lua_isnil(L, -1))
        {
            ++entries;
            AddOption(L, out, true, dmScript::CheckHashOrString(L, -1), 0);
        }
        lua_pop(L, 1);

        lua_getfield(L, index, "index");
        if (!lua_isnil(L, -1))
        {
            ++entries;
            if (!lua_isnumber(L, -1))
                luaL_error(L, "Invalid number passed as index argument in options table.");
            // Scripts count from 1 and the engine from 0, so {index = 3} is stored as 2. The upper
            // bound makes the cast to int32_t below lossless, and the wide lower bound lets zero
            // and negative input reach the specific message that follows.
            const int64_t value = dmScript::CheckIntegerInRange(L, -1, INT64_MIN, INT32_MAX, "index") - 1;
            if (value < 0)
                luaL_error(L, "Negative or zero number passed as index argument in options table (%f).", (double)value);
            AddOption(L, out, false, 0, (int32_t)value);
            *index_given = true;
        }
        lua_pop(L, 1);

        lua_getfield(L, index, "keys");
        if (!lua_isnil(L, -1))
        {
            ++entries;
            if (!lua_istable(L, -1))
                luaL_error(L, "'keys' must be a table when passed in as options table.");
            const int count = (int)lua_objlen(L, -1);
            // Checked up front so the message can give the script's own count, instead of failing
            // at the first key that does not fit.
            if (count > (int)MAX_PROPERTY_OPTIONS_COUNT)
                luaL_error(L, "Too many keys passed in to the 'keys' table: %d (max=%d).", count, (int)MAX_PROPERTY_OPTIONS_COUNT);
            for (int i = 1; i <= count; ++i)
            {
                // The keys table is at -1 at the start of each round. Reading an entry puts the
                // key there instead, and the pop at the end of the round restores the table for
                // the next lua_rawgeti. Keys are added in list order.
                lua_rawgeti(L, -1, i);
                AddOption(L, out, true, dmScript::CheckHashOrString(L, -1), 0);
                lua_pop(L, 1);
            }
            *keys_given = true;
        }
        lua_pop(L, 1);

        // A table with none of the three fields is accepted and leaves out without options.
        if (entries > 1)
            luaL_error(L, "Options table can only contain a single entry of either 'key', 'index' or 'keys', not multiple.");
    }

    // The count is tested first because the first slot only has meaning once an option has been
    // added.
    static bool FirstOptionIsKey(const PropertyOptions& options)
    {
        return options.m_OptionsCount > 0 && options.m_Options[0].m_HasKey;
    }

    // The errors of an options table that does not fit the property.
    static int RaiseOptionsError(lua_State* L, PropertyResult result, bool key_given, const char* property,
                                 const PropertyOptions& options)
    {
        // An invalid index means that the property behaved as an array, so a key was the wrong
        // kind of option. In the other case the property is a hashtable, and a key means that this
        // particular key was not found.
        if (result == PROPERTY_RESULT_INVALID_INDEX)
        {
            if (key_given)
                return luaL_error(L, "Property '%s' is an array, but in options table specified key instead of index.", property);
            // The stored index is zero-based; adding 1 shows the number the script wrote, so a
            // stored 4 is reported as 5.
            return luaL_error(L, "Invalid index %d for property '%s'", (int)options.m_Options[0].m_Index + 1, property);
        }
        if (key_given)
            return luaL_error(L, "Invalid key '%s' for property '%s'", HashText(options.m_Options[0].m_Key), property);
        return luaL_error(L, "Property '%s' is a hashtable, but in options table specified index instead of key.", property);
    }

    // The common ending of a property read. On success it pushes the value and returns 1, the
    // number of Lua results; otherwise it raises. Callers can therefore return its result
    // directly. module_name only serves the message for otherwise unlisted errors.
    int CheckGetPropertyResult(lua_State* L, const char* module_name, PropertyResult result, const PropertyDesc& desc,
                               uint64_t property_id, const dmMessage::URL& target, const PropertyOptions& options,
                               bool index_given, bool keys_given)
    {
        // index_given takes precedence. Otherwise the first option decides, which is also true for
        // a keys list that starts with a key.
        const bool key_given = !index_given && FirstOptionIsKey(options);
        const char* property = HashText(property_id);
        switch (result)
        {
        case PROPERTY_RESULT_OK:
            // A read can succeed although the option does not match the kind of property, so the
            // description is compared as well: {index = 1} on a hashtable property raises here. A
            // keys list is exempt, since it may hold several steps and desc only describes what
            // they led to.
            if (!keys_given)
            {
                if (index_given && desc.m_IsHashTable)
                    return luaL_error(L, "Options table contains index, but property '%s' is not an array.", property);
                if (key_given && !desc.m_IsHashTable)
                    return luaL_error(L, "Options table contains key, but property '%s' is not a hashtable.", property);
            }
            LuaPushVar(L, desc.m_Variant);
            return 1;
        case PROPERTY_RESULT_NOT_FOUND:
            // The fragment names the component. It is 0 when the URL addresses the game object
            // itself, and then the message leaves out the '#' part.
            if (target.m_Fragment)
                return luaL_error(L, "'%s#%s' does not have any property called '%s'", HashText(target.m_Path),
                                  HashText(target.m_Fragment), property);
            return luaL_error(L, "'%s' does not have any property called '%s'", HashText(target.m_Path), property);
        case PROPERTY_RESULT_COMP_NOT_FOUND:
            // ArgText reads argument 1, so this helper expects the calling Lua function to take
            // the URL first.
            return luaL_error(L, "Could not find component '%s' when resolving '%s'", HashText(target.m_Fragment),
                              ArgText(L, 1));
        case PROPERTY_RESULT_RESOURCE_NOT_FOUND:
            // With a key, the key is what names the missing resource; without one, only the
            // property can be named.
            if (key_given)
                return luaL_error(L, "Resource `%s` for property '%s' not found!", HashText(options.m_Options[0].m_Key), property);
            return luaL_error(L, "Property '%s' not found!", property);
        case PROPERTY_RESULT_INVALID_INDEX:
        case PROPERTY_RESULT_INVALID_KEY:
            return RaiseOptionsError(L, result, key_given, property, options);
        default:
            return luaL_error(L, "%s.get failed with error code %d", module_name, (int)result);
        }
    }

    // The common ending of a property write. Success gives 0 Lua results and everything else
    // raises. Go_Set also sends failures of LuaToVar through here, so a value that could not be
    // converted gets the same messages as one the property refused.
    int HandleGoSetResult(lua_State* L, PropertyResult result, uint64_t property_id, HInstance instance,
                          const dmMessage::URL& target, const PropertyOptions& options)
    {
        const bool key_given = FirstOptionIsKey(options);
        const char* property = HashText(property_id);
        switch (result)
        {
        case PROPERTY_RESULT_OK:
            return 0;
        case PROPERTY_RESULT_NOT_FOUND:
            return luaL_error(L, "'%s' does not have any property called '%s'", ArgText(L, 1), property);
        case PROPERTY_RESULT_UNSUPPORTED_TYPE:
        case PROPERTY_RESULT_TYPE_MISMATCH:
        {
            PropertyDesc desc;
            // The failed write does not say which type was expected, so the property is read again
            // with the same options and its current type is named in the message.
            GetProperty(instance, target.m_Fragment, property_id, options, desc);
            const int32_t type = desc.m_Variant.m_Type;
            // The range test keeps a type outside the table from indexing past TYPE_NAMES; such a
            // type prints as "unknown".
            const char* type_name = type >= 0 && type < PROPERTY_TYPE_COUNT ? TYPE_NAMES[type] : "unknown";
            return luaL_error(L, "the property '%s' of '%s' must be a %s", property, ArgText(L, 1), type_name);
        }
        case PROPERTY_RESULT_COMP_NOT_FOUND:
            return luaL_error(L, "could not find component '%s' when resolving '%s'", HashText(target.m_Fragment),
                              ArgText(L, 1));
        case PROPERTY_RESULT_UNSUPPORTED_VALUE:
            return luaL_error(L, "go.set failed because the value is unsupported");
        case PROPERTY_RESULT_UNSUPPORTED_OPERATION:
            return luaL_error(L, "could not perform unsupported operation on '%s'", property);
        case PROPERTY_RESULT_INVALID_INDEX:
        case PROPERTY_RESULT_INVALID_KEY:
            return RaiseOptionsError(L, result, key_given, property, options);
        case PROPERTY_RESULT_READ_ONLY:
            return luaL_error(L, "Unable to set the property '%s' since it is read only", property);
        default:
            return luaL_error(L, "go.set failed with error code %d", (int)result);
        }
    }

    // The url argument of get, set and animate: resolved against the own
    // URL; it must lie in the own collection.
    static Instance* ResolvePropertyTarget(lua_State* L, const char* socket_error, const char* missing_error,
                                           Collection** out_collection, dmMessage::URL* out_target)
    {
        // Called for its checks and for out_collection; the instance itself is not needed, because
        // the URL in argument 1 decides the target.
        OwnInstance(L, out_collection);
        dmMessage::URL own;
        dmMessage::ResetURL(&own);
        // The script's own URL serves as the base for resolving, so a partial address is completed
        // from the caller. The component part stays in out_target, where callers read it as
        // m_Fragment.
        dmScript::GetURL(L, &own);
        dmMessage::ResetURL(out_target);
        dmScript::ResolveURL(L, 1, out_target, &own);
        if (out_target->m_Socket != (*out_collection)->m_Socket)
            luaL_error(L, "%s", socket_error);
        Instance* target = GetInstanceFromIdentifier(*out_collection, out_target->m_Path);
        if (!target)
            luaL_error(L, missing_error, HashText(out_target->m_Path));
        return target;
    }

    // Not static, unlike its neighbours: go.animate and go.cancel_animations live in another
    // source and use this to follow the same rules as go.get and go.set.
    Instance* ResolveAnimationTarget(lua_State* L, Collection** out_collection, dmMessage::URL* out_target)
    {
        return ResolvePropertyTarget(L, "go.animate can only animate instances within the same collection.",
                                     "Could not find any instance with id '%s'.", out_collection, out_target);
    }

    // Reads a property of an instance or component. A single value is returned as it is, while an
    // array read without an index comes back as a Lua table with all its elements.
    static int Go_Get(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Collection* collection = 0;
        dmMessage::URL target;
        Instance* instance = ResolvePropertyTarget(L, "go.get can only access instances within the same collection.",
                                                   "Could not find any instance with id '%s'.", &collection, &target);
        const uint64_t property_id = CheckPropertyId(L, 2);
        PropertyOptions options;
        bool index_given = false;
        bool keys_given = false;
        if (lua_gettop(L) >= 3)
            LuaToPropertyOptions(L, 3, &options, &index_given, &keys_given);

        PropertyDesc desc;
        PropertyResult result = GetProperty(collection, instance, target.m_Fragment, property_id, options, desc);
        // Errors, and reads of one chosen element, end here. The index test matters on success
        // too: without it, go.get(url, id, {index = 2}) on an array would fall into the branch
        // below and return the whole array.
        if (result != PROPERTY_RESULT_OK || index_given)
            return CheckGetPropertyResult(L, "go", result, desc, property_id, target, options, index_given, keys_given);

        // The first read reports the array length and already holds the first element. For a
        // length of 3, that value goes to slot 1, and the loop reads indices 1 and 2 into slots 2
        // and 3. An array of length 1 is returned as a plain value instead of a table.
        if (desc.m_ArrayLength >= 2 && !desc.m_IsHashTable)
        {
            lua_createtable(L, desc.m_ArrayLength, 0);
            LuaPushVar(L, desc.m_Variant);
            lua_rawseti(L, -2, 1);
            for (uint32_t i = 1; i < desc.m_ArrayLength; ++i)
            {
                // A fresh option list per element: adding to a shared one would append a further
                // step rather than replace the index.
                PropertyOptions element;
                AddPropertyOptionsIndex(&element, (int32_t)i);
                PropertyDesc element_desc;
                PropertyResult r = GetProperty(collection, instance, target.m_Fragment, property_id, element, element_desc);
                if (r != PROPERTY_RESULT_OK)
                {
                    // The unfinished table is dropped first, and the element's own options are
                    // passed on so that the message names the index that failed.
                    lua_pop(L, 1);
                    return CheckGetPropertyResult(L, "go", r, element_desc, property_id, target, element, true, false);
                }
                LuaPushVar(L, element_desc.m_Variant);
                lua_rawseti(L, -2, (int)i + 1);
            }
            return 1;
        }
        LuaPushVar(L, desc.m_Variant);
        return 1;
    }

    // Writes one value, or several array elements when argument 3 is a table. In the table form
    // argument 4 is not read, since the table's keys already supply the indices.
    static int Go_Set(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        Collection* collection = 0;
        dmMessage::URL target;
        Instance* instance = ResolvePropertyTarget(L, "go.set can only access instances within the same collection.",
                                                   "could not find any instance with id '%s'.", &collection, &target);
        // HandleGoSetResult works with a handle rather than an instance pointer, because it may
        // have to read the property again for its message.
        const HInstance handle = GetInstanceHandle(collection, instance);
        const uint64_t property_id = CheckPropertyId(L, 2);

        if (lua_istable(L, 3))
        {
            // lua_next visits the entries in no guaranteed order and each one is written as it is
            // met. An error midway therefore leaves the elements written so far in place.
            lua_pushnil(L);
            while (lua_next(L, 3) != 0)
            {
                // Requires a real number, not a numeric string. This also protects the loop,
                // because converting a string or number key in place would confuse the following
                // lua_next.
                if (lua_type(L, -2) != LUA_TNUMBER)
                    return luaL_error(L, "Trying to set property value '%s' as array with a non-integer key.", HashText(property_id));
                // Keys count from 1 and are stored less one, so {[2] = v} writes index 1 only. The
                // upper bound keeps the cast below lossless, and values below 1 get their own
                // message.
                const int64_t key = dmScript::CheckIntegerInRange(L, -2, INT64_MIN, INT32_MAX, "key");
                if (key < 1)
                    return luaL_error(L, "Trying to set property value '%s' as array with a negative key (%f) is not permitted.",
                                      HashText(property_id), (double)key);
                PropertyVar var;
                if (LuaToVar(L, -1, var) == PROPERTY_RESULT_OK)
                {
                    PropertyOptions element;
                    AddPropertyOptionsIndex(&element, (int32_t)(key - 1));
                    PropertyResult r = SetProperty(collection, instance, target.m_Fragment, property_id, element, var);
                    if (r != PROPERTY_RESULT_OK)
                        return HandleGoSetResult(L, r, property_id, handle, target, element);
                }
                // Removes the value and leaves the key, which lua_next needs to find the next
                // entry. After the last entry lua_next pops the key itself, so the stack is
                // balanced at the return.
                lua_pop(L, 1);
            }
            return 0;
        }

        PropertyOptions options;
        bool index_given = false;
        bool keys_given = false;
        if (lua_gettop(L) >= 4)
            LuaToPropertyOptions(L, 4, &options, &index_given, &keys_given);
        PropertyVar var;
        PropertyResult result = LuaToVar(L, 3, var);
        // The property is only touched when the conversion worked; either way the outcome goes
        // through the same error handling.
        if (result == PROPERTY_RESULT_OK)
            result = SetProperty(collection, instance, target.m_Fragment, property_id, options, var);
        return HandleGoSetResult(L, result, property_id, handle, target, options);
    }

    // Transforms

    static int Go_GetPosition(lua_State* L)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 1, &collection);
        // The position is a Point3 in the engine and is converted, because scripts receive it as a
        // vector3.
        dmScript::PushVector3(L, Vector3(GetPosition(instance)));
        return 1;
    }

    static int Go_GetRotation(lua_State* L)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 1, &collection);
        dmScript::PushQuat(L, GetRotation(instance));
        return 1;
    }

    static int Go_GetScale(lua_State* L)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 1, &collection);
        dmScript::PushVector3(L, GetScale(instance));
        return 1;
    }

    static int Go_GetScaleUniform(lua_State* L)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 1, &collection);
        lua_pushnumber(L, GetUniformScale(instance));
        return 1;
    }

    // Returns the parent's identifier rather than an instance. Without a parent the result is an
    // explicit nil, so there is always one return value.
    static int Go_GetParent(lua_State* L)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 1, &collection);
        Instance* parent = GetParent(collection, instance);
        if (parent)
            dmScript::PushHash(L, parent->m_Identifier);
        else
            lua_pushnil(L);
        return 1;
    }

    // The value is argument 1 and the optional id argument 2, so ResolveTarget is asked about
    // index 2: go.set_position(p) moves the caller, go.set_position(p, id) another instance.
    static int Go_SetPosition(lua_State* L)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 2, &collection);
        // Copied out of the Lua userdata before the conversion to a Point3, so the setter does not
        // work on memory that the script can still change.
        const Vector3 position = *dmScript::CheckVector3(L, 1);
        SetPosition(collection, instance, Point3(position));
        return 0;
    }

    static int Go_SetRotation(lua_State* L)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 2, &collection);
        SetRotation(collection, instance, *dmScript::CheckQuat(L, 1));
        return 0;
    }

    // Shared by go.set_scale and go.set_scale_xy. Accepts a vector3 or a single number; components
    // at or below zero are refused before anything is written, so a rejected call leaves the scale
    // as it was.
    static int SetScaleCommon(lua_State* L, bool xy_only)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 2, &collection);
        const char* name = xy_only ? "go.set_scale_xy" : "go.set_scale";
        // ToVector3 returns null for other types instead of raising, which is what allows the
        // fallback to a number below.
        if (Vector3* v = dmScript::ToVector3(L, 1))
        {
            // The z component only counts when it will be used: (2, 3, 0) passes for
            // go.set_scale_xy but raises for go.set_scale.
            const bool bad = v->getX() <= 0.0f || v->getY() <= 0.0f || (!xy_only && v->getZ() <= 0.0f);
            if (bad)
                return luaL_error(L, "Vector passed to %s contains components that are below or equal to zero", name);
            if (xy_only)
                SetScaleXY(collection, instance, v->getX(), v->getY());
            else
                SetScale(collection, instance, *v);
            return 0;
        }
        // Anything that is neither a vector3 nor convertible to a number raises here.
        const float scale = (float)luaL_checknumber(L, 1);
        if (scale <= 0.0f)
            return luaL_error(L, "The scale supplied to %s must be greater than 0.", name);
        if (xy_only)
            SetScaleXY(collection, instance, scale, scale);
        else
            SetScale(collection, instance, scale);
        return 0;
    }

    static int Go_SetScale(lua_State* L)
    {
        return SetScaleCommon(L, false);
    }

    static int Go_SetScaleXY(lua_State* L)
    {
        return SetScaleCommon(L, true);
    }

    // Takes the child, an optional parent and an optional flag to keep the world transform. The
    // hierarchy is not changed in this function: it checks both ends and posts a SetParent message
    // addressed to the child.
    static int Go_SetParent(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        Collection* collection;
        // Only the collection is wanted; unlike the transform functions, the child in argument 1
        // does not default to the caller.
        OwnInstance(L, &collection);
        dmMessage::URL child;
        dmMessage::URL sender;
        dmMessage::ResetURL(&child);
        dmMessage::ResetURL(&sender);
        dmScript::ResolveURL(L, 1, &child, &sender);
        if (child.m_Socket != collection->m_Socket)
            return luaL_error(L, "go.set_parent can only access instances within the same collection.");
        // Checked now so that a wrong id raises at the script line that made the mistake, not
        // later when the message is handled.
        if (!GetInstanceFromIdentifier(collection, child.m_Path))
            return luaL_error(L, "Could not find any instance with id '%s'.", HashText(child.m_Path));

        // Stays 0 when the parent is missing or nil, and the message then carries no parent id. A
        // nil parent can still be followed by the flag in argument 3.
        uint64_t parent_id = 0;
        if (lua_gettop(L) >= 2 && !lua_isnil(L, 2))
        {
            dmMessage::URL parent;
            dmMessage::ResetURL(&parent);
            dmScript::ResolveURL(L, 2, &parent, &sender);
            if (parent.m_Socket != collection->m_Socket)
                return luaL_error(L, "go.set_parent can only access instances within the same collection.");
            if (!GetInstanceFromIdentifier(collection, parent.m_Path))
                return luaL_error(L, "Could not find any instance with id '%s'.", HashText(parent.m_Path));
            parent_id = parent.m_Path;
        }

        dmGameObjectDDF::SetParent message;
        message.m_ParentId = parent_id;
        // lua_toboolean gives 0 for a missing argument, so the world transform is only kept when
        // the script asks for it.
        message.m_KeepWorldTransform = lua_toboolean(L, 3) ? 1 : 0;
        dmMessage::URL receiver;
        dmMessage::ResetURL(&receiver);
        receiver.m_Socket = collection->m_Socket;
        receiver.m_Path = child.m_Path;
        const dmDDF::Descriptor* descriptor = dmGameObjectDDF::SetParent::m_DDFDescriptor;
        // The message id is the descriptor's name hash, and the descriptor travels along so that
        // the receiver can tell the type of the raw bytes. The struct is on the stack and is
        // passed with its size.
        if (dmMessage::Post(0, &receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, &message, sizeof(message), 0) !=
            dmMessage::MESSAGE_RESULT_OK)
            return luaL_error(L, "Could not send parenting message!");
        return 0;
    }

    static int Go_GetWorldPosition(lua_State* L)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 1, &collection);
        dmScript::PushVector3(L, Vector3(GetWorldPosition(collection, instance)));
        return 1;
    }

    static int Go_GetWorldRotation(lua_State* L)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 1, &collection);
        dmScript::PushQuat(L, GetWorldRotation(collection, instance));
        return 1;
    }

    static int Go_GetWorldScale(lua_State* L)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 1, &collection);
        dmScript::PushVector3(L, GetWorldScale(collection, instance));
        return 1;
    }

    static int Go_GetWorldScaleUniform(lua_State* L)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 1, &collection);
        lua_pushnumber(L, GetWorldUniformScale(collection, instance));
        return 1;
    }

    static int Go_GetWorldTransform(lua_State* L)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 1, &collection);
        // GetWorldMatrix returns a pointer; it is dereferenced so that the matrix value is handed
        // to Lua.
        dmScript::PushMatrix4(L, *GetWorldMatrix(collection, instance));
        return 1;
    }

    static int Go_UpdateWorldTransform(lua_State* L)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 1, &collection);
        UpdateTransformsForInstance(collection, instance);
        return 0;
    }

    // Without an argument this is the caller's own identifier. With a string, the identifier is
    // computed relative to the caller, and no instance is looked up for it here, so a result does
    // not prove that one exists.
    static int Go_GetId(lua_State* L)
    {
        Collection* collection;
        Instance* own = OwnInstance(L, &collection);
        if (lua_gettop(L) > 0)
            dmScript::PushHash(L, GetAbsoluteIdentifier(own, luaL_checkstring(L, 1)));
        else
            dmScript::PushHash(L, own->m_Identifier);
        return 1;
    }

    // Every deletion in go.delete passes through here, so the refusal of bones holds for single
    // ids, lists and the caller alike.
    static void DeleteChecked(lua_State* L, Collection* collection, Instance* instance, bool recursive)
    {
        if (IsBone(instance))
            luaL_error(L, "Can not delete subinstances of spine or model components. '%s'", HashText(instance->m_Identifier));
        Delete(collection, instance, recursive);
    }

    // Accepts go.delete(), go.delete(recursive), go.delete(id), go.delete(id, recursive) and the
    // last two with a table of ids. The order of the tests below is what tells these forms apart.
    static int Go_Delete(lua_State* L)
    {
        const int top = lua_gettop(L);
        if (top > 2)
            return luaL_error(L, "go.delete invoked with too many argumengs");
        Collection* collection;
        Instance* own = OwnInstance(L, &collection);
        bool recursive = false;
        // A leading boolean means that the caller itself is deleted and the boolean is the
        // recursive flag, so a second argument would have no meaning and is refused.
        if (lua_isboolean(L, 1))
        {
            if (top == 2)
                return luaL_error(L, "go.delete expected one argument when argument #1 is boolean type");
            DeleteChecked(L, collection, own, lua_toboolean(L, 1) != 0);
            return 0;
        }
        if (top == 2)
        {
            if (!lua_isboolean(L, 2))
                return luaL_error(L, "go.delete expected boolean as argument #2");
            recursive = lua_toboolean(L, 2) != 0;
        }
        // URLs and hashes are userdata, so a table here can only be a list of ids. Its keys are
        // ignored and only the values are resolved.
        if (lua_istable(L, 1))
        {
            lua_pushnil(L);
            while (lua_next(L, 1) != 0)
            {
                dmMessage::URL url;
                dmMessage::URL sender;
                dmMessage::ResetURL(&url);
                dmMessage::ResetURL(&sender);
                dmScript::ResolveURL(L, -1, &url, &sender);
                // Raises in the middle of the list, after earlier entries have already been passed
                // to Delete.
                if (url.m_Socket != collection->m_Socket)
                    return luaL_error(L, "Function called can only access instances within the same collection.");
                Instance* instance = GetInstanceFromIdentifier(collection, url.m_Path);
                // In a list, an id without an instance is only logged and the rest is still
                // processed. The single-id form below raises for the same case.
                if (instance)
                    DeleteChecked(L, collection, instance, recursive);
                else
                    dmLogWarning("go.delete(): instance could not be resolved");
                lua_pop(L, 1);
            }
            return 0;
        }
        // Without this test, an id variable that happens to be nil would be an ordinary mistake
        // with a misleading outcome, so it is told apart from go.delete() with no arguments, which
        // deletes the caller.
        if (top > 0 && lua_isnil(L, 1))
            return luaL_error(L, "go.delete() invoked with first argument 'id' set to 'nil'");
        Instance* target = own;
        if (top >= 1)
        {
            // The id is argument 1, also when a flag follows it.
            dmMessage::URL url;
            dmMessage::URL sender;
            dmMessage::ResetURL(&url);
            dmMessage::ResetURL(&sender);
            dmScript::ResolveURL(L, 1, &url, &sender);
            if (url.m_Socket != collection->m_Socket)
                return luaL_error(L, "function called can only access instances within the same collection.");
            target = GetInstanceFromIdentifier(collection, url.m_Path);
            if (!target)
                return luaL_error(L, "Instance %s not found", ArgText(L, 1));
        }
        DeleteChecked(L, collection, target, recursive);
        return 0;
    }

    // Only validates the declaration; the name and the default value are not stored by this
    // function.
    static int Go_Property(lua_State* L)
    {
        dmScript::GetInstance(L);
        // While a script file is being loaded, the current instance is the script object itself;
        // inside its functions it is a script instance. The user type therefore tells whether the
        // call is at file level. GetInstance pushes that object, hence the pop.
        const bool loading = dmScript::ToUserType(L, -1, SCRIPT_TYPE_HASH) != 0;
        lua_pop(L, 1);
        if (!loading)
            return luaL_error(L, "go.property can only be called outside the functions.");
        luaL_checkstring(L, 1);
        // The accepted default types. A string is not among them as such, so text has to be given
        // as a hash.
        const bool valid = lua_isnumber(L, 2) || dmScript::IsURL(L, 2) || dmScript::IsHash(L, 2) ||
                           dmScript::IsVector3(L, 2) || dmScript::IsVector4(L, 2) || dmScript::IsQuat(L, 2) ||
                           lua_isboolean(L, 2);
        if (!valid)
            return luaL_error(L, "Invalid type (%s) supplied to go.property, must be either a number, boolean, hash, URL, vector3, vector4 or quaternion.",
                              luaL_typename(L, 2));
        return 0;
    }

    // Unlike the other lookups in this module, this one may address another collection, and a
    // missing instance gives false instead of an error.
    static int Go_Exists(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        if (lua_isnil(L, 1))
            return luaL_error(L, "The url shouldn't be `nil`");
        Collection* collection;
        OwnInstance(L, &collection);
        dmMessage::URL url;
        dmMessage::URL sender;
        dmMessage::ResetURL(&url);
        dmMessage::ResetURL(&sender);
        dmScript::ResolveURL(L, 1, &url, &sender);
        bool exists = false;
        if (url.m_Socket == collection->m_Socket)
        {
            exists = GetInstanceFromIdentifier(collection, url.m_Path) != 0;
        }
        else
        {
            // A foreign socket is mapped to its collection through the register, by the hash of
            // the socket's name. When no collection matches, the test for 0 stops the lookup and
            // the answer is false.
            const HCollection other = GetCollectionByHash(collection->m_Register, dmMessage::GetSocketNameHash(url.m_Socket));
            exists = other != 0 && GetInstanceFromIdentifier(other, url.m_Path) != 0;
        }
        lua_pushboolean(L, exists);
        return 1;
    }

    // Multiplies the point by the inverse of the instance's world matrix. For an instance at (10,
    // 0, 0) without rotation or scale, the world position (12, 5, 0) becomes (2, 5, 0).
    static int Go_WorldToLocalPosition(lua_State* L)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 2, &collection);
        const Vector3 position = *dmScript::CheckVector3(L, 1);
        const Matrix4 inverse = dmVMath::inverse(*GetWorldMatrix(collection, instance));
        // The conversion to Point3 matters: a matrix applies its translation to points but not to
        // vectors, so a Vector3 would ignore where the instance stands.
        dmScript::PushVector3(L, (inverse * Point3(position)).getXYZ());
        return 1;
    }

    static int Go_WorldToLocalTransform(lua_State* L)
    {
        Collection* collection;
        Instance* instance = ResolveTarget(L, 2, &collection);
        const Matrix4 transform = *dmScript::CheckMatrix4(L, 1);
        // The inverse must stand on the left, as matrix products do not commute: the transform is
        // applied first and its result is then taken into the instance's space.
        dmScript::PushMatrix4(L, dmVMath::inverse(*GetWorldMatrix(collection, instance)) * transform);
        return 1;
    }

    // The names are those scripts see in the go table. The closing pair of zeros is what ends the
    // loop in luaL_register, so new entries belong above it.
    static const luaL_Reg GO_FUNCTIONS[] = {
        {"get", Go_Get},
        {"set", Go_Set},
        {"get_position", Go_GetPosition},
        {"get_rotation", Go_GetRotation},
        {"get_scale", Go_GetScale},
        {"get_scale_uniform", Go_GetScaleUniform},
        {"get_parent", Go_GetParent},
        {"set_position", Go_SetPosition},
        {"set_rotation", Go_SetRotation},
        {"set_scale", Go_SetScale},
        {"set_scale_xy", Go_SetScaleXY},
        {"set_parent", Go_SetParent},
        {"get_world_position", Go_GetWorldPosition},
        {"get_world_rotation", Go_GetWorldRotation},
        {"get_world_scale", Go_GetWorldScale},
        {"get_world_scale_uniform", Go_GetWorldScaleUniform},
        {"get_world_transform", Go_GetWorldTransform},
        {"update_world_transform", Go_UpdateWorldTransform},
        {"get_id", Go_GetId},
        {"animate", Go_Animate},
        {"cancel_animations", Go_CancelAnimations},
        {"delete", Go_Delete},
        {"property", Go_Property},
        {"exists", Go_Exists},
        {"world_to_local_position", Go_WorldToLocalPosition},
        {"world_to_local_transform", Go_WorldToLocalTransform},
        {0, 0},
    };

    // The position of a name is the number published to scripts, and Go_Animate casts that number
    // to Playback. The order must therefore follow that enum.
    static const char* PLAYBACK_NAMES[] = {
        "PLAYBACK_NONE", "PLAYBACK_ONCE_FORWARD", "PLAYBACK_ONCE_BACKWARD", "PLAYBACK_ONCE_PINGPONG",
        "PLAYBACK_LOOP_FORWARD", "PLAYBACK_LOOP_BACKWARD", "PLAYBACK_LOOP_PINGPONG",
    };

    // luaL_register leaves the module table on the stack, the SetField calls add the constants to
    // it, and the final pop restores the balance.
    void OpenGoModule(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "go", GO_FUNCTIONS);
        for (uint32_t i = 0; i < sizeof(PLAYBACK_NAMES) / sizeof(PLAYBACK_NAMES[0]); ++i)
        {
            dmScript::SetField(L, PLAYBACK_NAMES[i], i);
        }
        // Stops before TYPE_FLOAT_VECTOR, matching Go_Animate, which refuses that number: a custom
        // curve is chosen by passing a vector, not a constant.
        for (uint32_t i = 0; i < dmEasing::TYPE_FLOAT_VECTOR; ++i)
        {
            dmScript::SetField(L, dmEasing::GetName(i), i);
        }
        lua_pop(L, 1);
    }
}
