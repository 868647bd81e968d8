// Property containers built from Lua tables, and values pushed to Lua. Main thread.

#include <string.h>

#include "dlib/hash.h"
#include "dlib/log.h"
#include "script/script.h"

#undef DLIB_LOG_DOMAIN
// Converts property values between Lua and PropertyVar, and builds property containers out of Lua
// tables. GetPropertyType sorts a Lua value into a property type, and both LuaToVar and the table
// code rest on that one classification. PropertyContainerCreateFromLua walks its table twice: the
// first walk sums up counts and text bytes, a builder is made from those sums, and the second walk
// fills it. Both walks must accept the same entries, so a change to what one counts needs the same
// change in what the other pushes.
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "gameobject/gameobject_props_lua.h"

namespace dmGameObject
{
    // Looks at the basic Lua type first and then tries the userdata kinds one after another. For
    // booleans, numbers and texts the pointer handed out is null, so callers read those from the
    // stack themselves. A value of no known kind raises no Lua error; callers have to check the
    // returned type.
    PropertyType GetPropertyType(lua_State* L, int index, void** out_value)
    {
        void* value = 0;
        PropertyType type = PROPERTY_TYPE_COUNT;
        // lua_type reports the stored type without coercion, so the text "12" counts as a char
        // array and not as a number.
        switch (lua_type(L, index))
        {
        case LUA_TBOOLEAN:
            type = PROPERTY_TYPE_BOOLEAN;
            break;
        case LUA_TNUMBER:
            type = PROPERTY_TYPE_NUMBER;
            break;
        case LUA_TSTRING:
            type = PROPERTY_TYPE_CHAR_ARRAY;
            break;
        case LUA_TUSERDATA:
            if (dmScript::IsHash(L, index))
            {
                type = PROPERTY_TYPE_HASH;
                value = dmScript::ToHash(L, index);
            }
            else if (dmScript::IsURL(L, index))
            {
                type = PROPERTY_TYPE_URL;
                value = dmScript::CheckURL(L, index);
            }
            else if (dmScript::IsVector3(L, index))
            {
                type = PROPERTY_TYPE_VECTOR3;
                value = dmScript::ToVector3(L, index);
            }
            else if (dmScript::IsVector4(L, index))
            {
                type = PROPERTY_TYPE_VECTOR4;
                value = dmScript::ToVector4(L, index);
            }
            else if (dmScript::IsQuat(L, index))
            {
                type = PROPERTY_TYPE_QUAT;
                value = dmScript::ToQuat(L, index);
            }
            else if (dmScript::IsMatrix4(L, index))
            {
                type = PROPERTY_TYPE_MATRIX4;
                value = dmScript::ToMatrix4(L, index);
            }
            else
            {
                dmLogError("Properties type can not be determined.");
            }
            break;
        default:
            dmLogError("Properties can not be of type '%s'.", luaL_typename(L, index));
            break;
        }
        if (out_value)
            *out_value = value;
        return type;
    }

    // Copies the value into out according to its classification. Use out only after
    // PROPERTY_RESULT_OK: a text with an embedded zero has already set m_Type to
    // PROPERTY_TYPE_CHAR_ARRAY when it is refused, while m_String has not been written.
    PropertyResult LuaToVar(lua_State* L, int index, PropertyVar& out)
    {
        void* value = 0;
        out.m_Type = GetPropertyType(L, index, &value);
        switch (out.m_Type)
        {
        case PROPERTY_TYPE_NUMBER:
            out.m_Number = lua_tonumber(L, index);
            return PROPERTY_RESULT_OK;
        case PROPERTY_TYPE_HASH:
            out.m_Hash = *(uint64_t*)value;
            return PROPERTY_RESULT_OK;
        case PROPERTY_TYPE_URL:
            out.m_URL = *(dmMessage::URL*)value;
            return PROPERTY_RESULT_OK;
        case PROPERTY_TYPE_VECTOR3:
        {
            // A vector3 fills three of the slots; m_V4[3] keeps whatever it held before and has no
            // meaning for this type.
            const dmVMath::Vector3& v = *(dmVMath::Vector3*)value;
            out.m_V4[0] = v.getX();
            out.m_V4[1] = v.getY();
            out.m_V4[2] = v.getZ();
            return PROPERTY_RESULT_OK;
        }
        case PROPERTY_TYPE_VECTOR4:
        {
            const dmVMath::Vector4& v = *(dmVMath::Vector4*)value;
            out.m_V4[0] = v.getX();
            out.m_V4[1] = v.getY();
            out.m_V4[2] = v.getZ();
            out.m_V4[3] = v.getW();
            return PROPERTY_RESULT_OK;
        }
        case PROPERTY_TYPE_QUAT:
        {
            const dmVMath::Quat& q = *(dmVMath::Quat*)value;
            out.m_V4[0] = q.getX();
            out.m_V4[1] = q.getY();
            out.m_V4[2] = q.getZ();
            out.m_V4[3] = q.getW();
            return PROPERTY_RESULT_OK;
        }
        case PROPERTY_TYPE_BOOLEAN:
            out.m_Bool = lua_toboolean(L, index) != 0;
            return PROPERTY_RESULT_OK;
        case PROPERTY_TYPE_MATRIX4:
        {
            const dmVMath::Matrix4& m = *(dmVMath::Matrix4*)value;
            for (int c = 0; c < 4; ++c)
            {
                // Elements are stored column by column, so column 3, row 1 lands in m_M4[3 * 4 +
                // 1], slot 13. LuaPushVar reads with the same formula, and the two must change
                // together.
                for (int r = 0; r < 4; ++r)
                    out.m_M4[c * 4 + r] = m.getElem(c, r);
            }
            return PROPERTY_RESULT_OK;
        }
        case PROPERTY_TYPE_CHAR_ARRAY:
        {
            size_t length = 0;
            const char* text = lua_tolstring(L, index, &length);
            // m_String carries no length, so a text with a zero inside would be cut short. For
            // "a\0b" Lua reports 3 while strlen stops at 1, and the value is refused.
            if (strlen(text) != length)
                return PROPERTY_RESULT_UNSUPPORTED_VALUE;
            // No copy is made: the pointer holds only while Lua keeps the string alive, so the
            // value must stay reachable for as long as out is used.
            out.m_String = text;
            return PROPERTY_RESULT_OK;
        }
        default:
            return PROPERTY_RESULT_UNSUPPORTED_TYPE;
        }
    }

    // Mirrors LuaToVar and pushes one value for each type it handles. A caller that counts on a
    // result must rule out other types first, since the stack then stays as it was.
    void LuaPushVar(lua_State* L, const PropertyVar& var)
    {
        switch (var.m_Type)
        {
        case PROPERTY_TYPE_NUMBER:
            lua_pushnumber(L, var.m_Number);
            break;
        case PROPERTY_TYPE_HASH:
            dmScript::PushHash(L, var.m_Hash);
            break;
        case PROPERTY_TYPE_URL:
            dmScript::PushURL(L, var.m_URL);
            break;
        case PROPERTY_TYPE_VECTOR3:
            dmScript::PushVector3(L, dmVMath::Vector3(var.m_V4[0], var.m_V4[1], var.m_V4[2]));
            break;
        case PROPERTY_TYPE_VECTOR4:
            dmScript::PushVector4(L, dmVMath::Vector4(var.m_V4[0], var.m_V4[1], var.m_V4[2], var.m_V4[3]));
            break;
        case PROPERTY_TYPE_QUAT:
            dmScript::PushQuat(L, dmVMath::Quat(var.m_V4[0], var.m_V4[1], var.m_V4[2], var.m_V4[3]));
            break;
        case PROPERTY_TYPE_BOOLEAN:
            lua_pushboolean(L, var.m_Bool);
            break;
        case PROPERTY_TYPE_MATRIX4:
        {
            dmVMath::Matrix4 m;
            for (int c = 0; c < 4; ++c)
            {
                for (int r = 0; r < 4; ++r)
                    m.setElem(c, r, var.m_M4[c * 4 + r]);
            }
            dmScript::PushMatrix4(L, m);
            break;
        }
        case PROPERTY_TYPE_CHAR_ARRAY:
            // Lua makes its own copy, so var may go away afterwards. A null m_String is pushed as
            // nil.
            lua_pushstring(L, var.m_String);
            break;
        default:
            break;
        }
    }

    // Keys are texts or numbers; the id is the hash of the key's text, taken
    // from a copy so that the table walk's key stays untouched.
    static bool KeyId(lua_State* L, uint64_t* out_id)
    {
        // During a lua_next walk the value is on top and its key just below it, hence -2. For
        // other kinds of key the function leaves out_id unset.
        const int key_type = lua_type(L, -2);
        if (key_type != LUA_TSTRING && key_type != LUA_TNUMBER)
            return false;
        // lua_tolstring turns a number into a string in place, and doing that to the key itself
        // would confuse the next lua_next. Because the text is hashed, the number 1 and the text
        // "1" give the same id.
        lua_pushvalue(L, -2);
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        *out_id = dmHashBuffer64(text, (uint32_t)length);
        // The copy may be dropped only after hashing, as it is what keeps a converted number's
        // text alive.
        lua_pop(L, 1);
        return true;
    }

    // Adds the value on top of the stack to the counters; false for a value
    // a container cannot hold.
    static bool CountLuaValue(lua_State* L, PropertyContainerBuilderParams& params)
    {
        switch (GetPropertyType(L, -1, 0))
        {
        case PROPERTY_TYPE_NUMBER:  params.m_NumberCount++; return true;
        case PROPERTY_TYPE_HASH:    params.m_HashCount++; return true;
        case PROPERTY_TYPE_URL:     params.m_URLCount++; return true;
        case PROPERTY_TYPE_VECTOR3: params.m_Vector3Count++; return true;
        case PROPERTY_TYPE_VECTOR4: params.m_Vector4Count++; return true;
        case PROPERTY_TYPE_QUAT:    params.m_QuatCount++; return true;
        case PROPERTY_TYPE_BOOLEAN: params.m_BoolCount++; return true;
        case PROPERTY_TYPE_CHAR_ARRAY:
        {
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            // The first test keeps length + 1 within 32 bits and the sum from wrapping. The last
            // bounds the running total: with m_StringSize at 0xFFFFFFF0, a length of 14 brings it
            // to 0xFFFFFFFF and fits, while 15 would reach 0x100000000 and is refused.
            if (length >= 0xFFFFFFFFull || strlen(text) != length ||
                (uint64_t)params.m_StringSize + length + 1 > 0xFFFFFFFFull)
                return false;
            params.m_StringCount++;
            // The extra byte is for each text's terminating zero.
            params.m_StringSize += (uint32_t)length + 1;
            return true;
        }
        // Matrices end up here too: GetPropertyType knows them, but there is no counter for them,
        // so a table holding one yields no container.
        default:
            return false;
        }
    }

    static void PushLuaValue(lua_State* L, HPropertyContainerBuilder builder, uint64_t id)
    {
        PropertyVar var;
        // The result can be ignored because CountLuaValue has already accepted this same value,
        // including the check for embedded zeros.
        LuaToVar(L, -1, var);
        switch (var.m_Type)
        {
        // Lua numbers are doubles and are narrowed here, so 16777217 is stored as 16777216.
        case PROPERTY_TYPE_NUMBER:  PropertyContainerPushFloat(builder, id, (float)var.m_Number); break;
        case PROPERTY_TYPE_HASH:    PropertyContainerPushHash(builder, id, var.m_Hash); break;
        case PROPERTY_TYPE_URL:     PropertyContainerPushURL(builder, id, var.m_URL); break;
        case PROPERTY_TYPE_VECTOR3: PropertyContainerPushVector3(builder, id, var.m_V4); break;
        case PROPERTY_TYPE_VECTOR4: PropertyContainerPushVector4(builder, id, var.m_V4); break;
        case PROPERTY_TYPE_QUAT:    PropertyContainerPushQuat(builder, id, var.m_V4); break;
        case PROPERTY_TYPE_BOOLEAN: PropertyContainerPushBool(builder, id, var.m_Bool); break;
        case PROPERTY_TYPE_CHAR_ARRAY:
            PropertyContainerPushText(builder, id, var.m_String, (uint32_t)strlen(var.m_String));
            break;
        default:
            break;
        }
    }

    HPropertyContainer PropertyContainerCreateFromLua(lua_State* L, int index)
    {
        // Raises a Lua error for anything but a table, which is why it comes before any builder
        // exists.
        luaL_checktype(L, index, LUA_TTABLE);
        // The walk pushes onto the stack, which would shift a relative index. With 5 values on the
        // stack, -2 becomes 4. Pseudo indices, at or below LUA_REGISTRYINDEX, do not depend on the
        // top and stay as they are.
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = lua_gettop(L) + index + 1;
        DM_LUA_STACK_CHECK(L, 0);

        PropertyContainerBuilderParams params;
        // A nil key makes lua_next start with the first entry.
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            uint64_t id;
            // Entries with other keys are skipped before their value is looked at, so an
            // unsupported value under such a key does no harm.
            if (KeyId(L, &id) && !CountLuaValue(L, params))
            {
                // Leaving early must remove both key and value to keep the stack balanced; no
                // builder has been made yet that would need releasing.
                lua_pop(L, 2);
                return 0;
            }
            // Only the value goes; lua_next needs the key to find the next entry.
            lua_pop(L, 1);
        }

        HPropertyContainerBuilder builder = PropertyContainerCreateBuilder(params);
        if (!builder)
            return 0;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            uint64_t id;
            // The same key test as in the first walk keeps the pushes in step with the counts.
            if (KeyId(L, &id))
                PushLuaValue(L, builder, id);
            lua_pop(L, 1);
        }
        return PropertyContainerCreate(builder);
    }
}
