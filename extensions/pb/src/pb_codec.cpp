// Messages between Lua tables and wire bytes, by their types.
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Turns wire bytes into Lua tables and back, guided by the Type and Field descriptions in a State.
// Decoding goes tag by tag: DecodeMessage finds the field, DecodeField sorts out maps, packed runs
// and repeated values, and DecodeValue pushes one value, entering DecodeMessage again for a nested
// message. Encoding mirrors this through EncodeMessageValue, EncodeField and EncodeValue. Both
// directions use the Lua stack as workspace and share one nesting limit, and a false return ends
// the whole run.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "pb_codec.h"
#include "script/script.h"

namespace dmPb
{
    namespace
    {
        // Bounds the recursion in both directions. The outermost message has depth 0, so depth 100
        // still passes and 101 is refused.
        const int MAX_DEPTH = 100;

        uint32_t WireTypeOf(int32_t type)
        {
            switch (type)
            {
            case TYPE_DOUBLE: case TYPE_FIXED64: case TYPE_SFIXED64: return WIRE_FIXED64;
            case TYPE_FLOAT: case TYPE_FIXED32: case TYPE_SFIXED32: return WIRE_FIXED32;
            case TYPE_STRING: case TYPE_BYTES: case TYPE_MESSAGE: return WIRE_BYTES;
            case TYPE_GROUP: return WIRE_START;
            // The other integer types, bool and enum travel as varints. The decoder compares this
            // result with the tag it read and the encoder writes it into the tag, so both depend
            // on the same table.
            default: return WIRE_VARINT;
            }
        }

        void PushInt64(lua_State* L, const State* state, int64_t value, bool is_unsigned)
        {
            // A Lua number is a double and holds whole numbers exactly only up to 2^53; text keeps
            // each digit. With all 64 bits set, the value reads as 18446744073709551615 when
            // unsigned and as -1 when signed.
            if (state->m_Options.m_Int64AsString)
            {
                // The longest text has 20 characters, sign included, plus the terminator.
                char text[32];
                if (is_unsigned)
                    snprintf(text, sizeof(text), "%" PRIu64, (uint64_t)value);
                else
                    snprintf(text, sizeof(text), "%" PRId64, value);
                lua_pushstring(L, text);
            }
            else
                lua_pushnumber(L, is_unsigned ? (lua_Number)(uint64_t)value : (lua_Number)value);
        }

        void PushEnum(lua_State* L, const State* state, const Field* field, int32_t value)
        {
            const Type* type = FindType(state, field->m_TypeName.c_str());
            if (state->m_Options.m_EnumAsName && type && type->m_IsEnum)
            {
                std::map<int32_t, std::string>::const_iterator it = type->m_EnumNames.find(value);
                if (it != type->m_EnumNames.end())
                {
                    lua_pushstring(L, it->second.c_str());
                    return;
                }
            }
            // Also reached when names are wanted but this number has none, so an unknown value
            // still arrives as its number.
            lua_pushnumber(L, value);
        }

        // Declared ahead because DecodeValue and DecodeMessage call each other.
        bool DecodeMessage(lua_State* L, const State* state, const Type* type, Slice in, int hooks_index, int depth,
                           std::string* error);

        // Pushes one value of the field read from in.
        bool DecodeValue(lua_State* L, const State* state, const Field* field, Slice* in, int hooks_index, int depth,
                         std::string* error)
        {
            uint64_t v = 0;
            uint32_t v32 = 0;
            Slice part;
            // Types with a fixed size or a length prefix are finished in this switch. The varint
            // types leave through default, share one ReadVarint and are told apart in the second
            // switch.
            switch (field->m_Type)
            {
            case TYPE_DOUBLE:
            {
                double d;
                if (!in->ReadDouble(&d))
                    return false;
                lua_pushnumber(L, d);
                return true;
            }
            case TYPE_FLOAT:
            {
                float f;
                if (!in->ReadFloat(&f))
                    return false;
                lua_pushnumber(L, f);
                return true;
            }
            case TYPE_FIXED64: case TYPE_SFIXED64:
                if (!in->ReadFixed64(&v))
                    return false;
                PushInt64(L, state, (int64_t)v, field->m_Type == TYPE_FIXED64);
                return true;
            case TYPE_FIXED32:
                if (!in->ReadFixed32(&v32))
                    return false;
                lua_pushnumber(L, v32);
                return true;
            case TYPE_SFIXED32:
                if (!in->ReadFixed32(&v32))
                    return false;
                // The cast brings back the sign: 0xFFFFFFFF becomes -1.
                lua_pushnumber(L, (int32_t)v32);
                return true;
            case TYPE_STRING: case TYPE_BYTES:
                if (!in->ReadBytes(&part))
                    return false;
                lua_pushlstring(L, (const char*)part.m_Data, part.m_Size);
                return true;
            case TYPE_MESSAGE:
            {
                const Type* sub = FindType(state, field->m_TypeName.c_str());
                // Read before the type is checked, so a body cut short is reported as invalid
                // bytes and not as an unknown type.
                if (!in->ReadBytes(&part))
                    return false;
                if (!sub || sub->m_IsEnum)
                {
                    *error = "unknown message type '" + field->m_TypeName + "'";
                    return false;
                }
                // The nested message gets its own slice, so it cannot read on into the bytes of
                // its parent.
                return DecodeMessage(L, state, sub, part, hooks_index, depth + 1, error);
            }
            case TYPE_GROUP:
                return false;
            default:
                break;
            }
            if (!in->ReadVarint(&v))
                return false;
            switch (field->m_Type)
            {
            case TYPE_INT64: PushInt64(L, state, (int64_t)v, false); break;
            case TYPE_UINT64: PushInt64(L, state, (int64_t)v, true); break;
            case TYPE_SINT64: PushInt64(L, state, UnZigZag(v), false); break;
            // A negative int32 arrives as a 64-bit varint; keeping the low 32 bits gives the value
            // back, such as -1 from 64 set bits.
            case TYPE_INT32: lua_pushnumber(L, (int32_t)v); break;
            case TYPE_UINT32: lua_pushnumber(L, (uint32_t)v); break;
            // Zigzag puts small negative numbers near zero: 1 stands for -1, 2 for 1 and 3 for -2.
            case TYPE_SINT32: lua_pushnumber(L, (int32_t)UnZigZag((uint32_t)v)); break;
            case TYPE_BOOL: lua_pushboolean(L, v != 0); break;
            case TYPE_ENUM: PushEnum(L, state, field, (int32_t)v); break;
            default: return false;
            }
            return true;
        }

        // Appends the value on top of the stack to the array at table_index.
        void Append(lua_State* L, int table_index)
        {
            // The new slot is one past the current length, so the fourth value goes to slot 4;
            // lua_rawseti pops the value.
            lua_rawseti(L, table_index, (int)lua_objlen(L, table_index) + 1);
        }

        // The array (or map) table of a repeated field in the message table
        // at index, made when missing; pushed.
        void PushRepeated(lua_State* L, int message_index, const Field* field)
        {
            // An existing table is used again because the values of one field may be spread over
            // the message. message_index must count from the bottom of the stack, as the pushes
            // here would shift a negative one.
            lua_getfield(L, message_index, field->m_Name.c_str());
            if (!lua_istable(L, -1))
            {
                lua_pop(L, 1);
                lua_newtable(L);
                // lua_setfield pops one reference, so a second is pushed to stay on the stack for
                // the caller.
                lua_pushvalue(L, -1);
                lua_setfield(L, message_index, field->m_Name.c_str());
            }
        }

        bool DecodeField(lua_State* L, const State* state, const Field* field, uint32_t wire_type,
                         Slice* in, int message_index, int hooks_index, int depth, std::string* error)
        {
            const bool repeated = field->m_Label == LABEL_REPEATED;
            const Type* sub = field->m_Type == TYPE_MESSAGE ? FindType(state, field->m_TypeName.c_str()) : 0;
            if (repeated && sub && sub->m_IsMap && wire_type == WIRE_BYTES)
            {
                // A map entry: key 1, value 2.
                const Field* key = FindField(sub, 1);
                const Field* value = FindField(sub, 2);
                // The entry is decoded like any nested message, which leaves its table on the
                // stack.
                if (!key || !value || !DecodeValue(L, state, field, in, hooks_index, depth, error))
                    return false;
                PushRepeated(L, message_index, field);
                // The stack holds entry, map; the key goes on top, which moves the entry to -3 for
                // the value.
                lua_getfield(L, -2, key->m_Name.c_str());
                lua_getfield(L, -3, value->m_Name.c_str());
                // A nil key would make lua_rawset raise an error, so such an entry is dropped.
                // Otherwise the pair is stored, and a key that comes again replaces the earlier
                // value.
                if (!lua_isnil(L, -2))
                    lua_rawset(L, -3);
                else
                    lua_pop(L, 2);
                // Takes the map and the entry off together.
                lua_pop(L, 2);
                return true;
            }
            const uint32_t expected = WireTypeOf(field->m_Type);
            // Decided by the tag and not by m_Packed, so packed and single values are both
            // accepted, even mixed for one field. Strings, bytes and messages never get here, as
            // WIRE_BYTES is their normal wire type.
            if (repeated && wire_type == WIRE_BYTES && expected != WIRE_BYTES)
            {
                // Packed values.
                Slice part;
                if (!in->ReadBytes(&part))
                    return false;
                PushRepeated(L, message_index, field);
                const int array = lua_gettop(L);
                // The bytes 01 02 96 01, for example, give the varints 1, 2 and 150, each appended
                // in turn.
                while (!part.AtEnd())
                {
                    // Returning with the array still on the stack is fine, since DecodeMessage
                    // resets the stack on failure.
                    if (!DecodeValue(L, state, field, &part, hooks_index, depth, error))
                        return false;
                    Append(L, array);
                }
                lua_pop(L, 1);
                return true;
            }
            // A field with an unexpected wire type is passed over like an unknown one. Skip gets
            // what is left of the nesting limit.
            if (wire_type != expected)
                return in->Skip(wire_type, MAX_DEPTH - depth);
            if (!DecodeValue(L, state, field, in, hooks_index, depth, error))
                return false;
            if (repeated)
            {
                PushRepeated(L, message_index, field);
                // PushRepeated put the table above the value; swapping them gives Append the value
                // on top and the table just below.
                lua_insert(L, -2);
                Append(L, lua_gettop(L) - 1);
                lua_pop(L, 1);
            }
            else
                lua_setfield(L, message_index, field->m_Name.c_str());
            return true;
        }

        void FillDefaults(lua_State* L, const State* state, const Type* type, int message_index)
        {
            for (const Field& field : type->m_Fields)
            {
                lua_getfield(L, message_index, field.m_Name.c_str());
                const bool missing = lua_isnil(L, -1);
                lua_pop(L, 1);
                // PushDefault pushes nothing when it returns false, so repeated and message fields
                // that were absent stay nil.
                if (missing && PushDefault(L, state, &field))
                    lua_setfield(L, message_index, field.m_Name.c_str());
            }
        }

        bool DecodeMessage(lua_State* L, const State* state, const Type* type, Slice in, int hooks_index, int depth,
                           std::string* error)
        {
            // Each level asks for its own stack slots, because nesting would soon use up the few
            // that Lua guarantees a C function.
            if (depth > MAX_DEPTH || !lua_checkstack(L, 8))
            {
                *error = "message nested too deep";
                return false;
            }
            // The height to return to on failure, whatever the deeper calls have left behind.
            const int top = lua_gettop(L);
            lua_newtable(L);
            const int message = lua_gettop(L);
            while (!in.AtEnd())
            {
                // Taken before the tag is read, so the error names the place where the failing
                // field begins.
                const size_t start = in.m_Pos;
                uint64_t tag = 0;
                // A tag of 26 is field 3 with wire type 2, since 26 >> 3 is 3 and 26 & 7 is 2.
                // Field number 0 is not allowed, so it also serves to mark a tag that could not be
                // read.
                const uint32_t number = in.ReadVarint(&tag) ? (uint32_t)(tag >> 3) : 0;
                const uint32_t wire_type = (uint32_t)(tag & 7);
                const Field* field = number ? FindField(type, (int32_t)number) : 0;
                bool ok = number != 0;
                if (ok && field)
                    ok = DecodeField(L, state, field, wire_type, &in, message, hooks_index, depth, error);
                else if (ok)
                    ok = in.Skip(wire_type, MAX_DEPTH - depth);
                if (!ok)
                {
                    // A text set further down is kept, so the innermost message reports the
                    // failure.
                    if (error->empty())
                    {
                        char text[96];
                        snprintf(text, sizeof(text), "invalid bytes for '%s' at offset %zu", type->m_Name.c_str() + 1,
                                 start);
                        *error = text;
                    }
                    lua_settop(L, top);
                    return false;
                }
            }
            // Filled in before the hook runs, so the hook sees the defaults as well.
            if (state->m_Options.m_UseDefaultValues)
                FillDefaults(L, state, type, message);
            if (hooks_index)
            {
                // Hooks are looked up by the full stored type name. Nested messages are finished
                // first, so an inner hook runs before the outer one. An index of 0 means no hooks.
                lua_getfield(L, hooks_index, type->m_Name.c_str());
                if (lua_isfunction(L, -1))
                {
                    lua_pushvalue(L, message);
                    // The protected call turns an error in the hook into a false return;
                    // unprotected, it would jump past the C++ objects of the callers.
                    if (lua_pcall(L, 1, 1, 0) != 0)
                    {
                        *error = std::string("hook of '") + (type->m_Name.c_str() + 1) + "' failed: " +
                                 (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
                        lua_settop(L, top);
                        return false;
                    }
                    // A hook's result, when there is one, stands for the message.
                    if (!lua_isnil(L, -1))
                        lua_replace(L, message);
                }
                // Drops a nil result or a value that is not a function and leaves the message on
                // top, where the caller expects it.
                lua_settop(L, message);
            }
            return true;
        }

        // -- Encoding --

        bool Fail(std::string* error, const Field* field, const char* expected, lua_State* L, int index)
        {
            *error = "field '" + field->m_Name + "' expects " + expected + ", got " + luaL_typename(L, index);
            // The constant false lets a caller report and stop in one return statement.
            return false;
        }

        // The integer of the value at index: a number, or a decimal text.
        bool ToInteger(lua_State* L, int index, int64_t* value, bool is_unsigned)
        {
            if (lua_type(L, index) == LUA_TNUMBER)
            {
                // The limits are 2^63, which a double holds exactly. The upper one is excluded
                // because the largest int64_t is one less. NaN fails each comparison and is
                // refused.
                const lua_Number n = lua_tonumber(L, index);
                if (is_unsigned && n >= 9223372036854775808.0)
                    *value = (int64_t)(uint64_t)n;
                else if (n >= -9223372036854775808.0 && n < 9223372036854775808.0)
                    *value = (int64_t)n;
                else
                    return false;
                return true;
            }
            if (lua_type(L, index) != LUA_TSTRING)
                return false;
            // Text can carry 64-bit values that a double would round. Base 0 lets the prefix
            // choose the base: "0x10" is 16 and "010" is 8.
            const char* text = lua_tostring(L, index);
            char* end = 0;
            *value = is_unsigned ? (int64_t)strtoull(text, &end, 0) : (int64_t)strtoll(text, &end, 0);
            // The whole text must be used up: empty text fails the first test and "12a" the
            // second.
            return end != text && *end == 0;
        }

        bool EncodeMessageValue(lua_State* L, const State* state, const Type* type, int index, std::string* out,
                                std::string* error, int depth);

        // Appends the value at index (no tag).
        bool EncodeValue(lua_State* L, const State* state, const Field* field, int index, std::string* out,
                         std::string* error, int depth)
        {
            int64_t i = 0;
            switch (field->m_Type)
            {
            case TYPE_DOUBLE:
            case TYPE_FLOAT:
            {
                // Tests the exact type, so the text "1.5" is refused where lua_isnumber would
                // accept it.
                if (lua_type(L, index) != LUA_TNUMBER)
                    return Fail(error, field, "a number", L, index);
                if (field->m_Type == TYPE_DOUBLE)
                    WriteDouble(out, lua_tonumber(L, index));
                else
                    WriteFloat(out, (float)lua_tonumber(L, index));
                return true;
            }
            case TYPE_BOOL:
                if (lua_type(L, index) != LUA_TBOOLEAN)
                    return Fail(error, field, "a boolean", L, index);
                WriteVarint(out, lua_toboolean(L, index) ? 1 : 0);
                return true;
            case TYPE_STRING:
            case TYPE_BYTES:
            {
                // Numbers are refused and not converted: lua_tolstring would change one in place,
                // and for a map key that would upset the lua_next loop in EncodeMap.
                if (lua_type(L, index) != LUA_TSTRING)
                    return Fail(error, field, "a string", L, index);
                size_t size = 0;
                const char* bytes = lua_tolstring(L, index, &size);
                WriteBytes(out, bytes, size);
                return true;
            }
            case TYPE_MESSAGE:
            {
                const Type* sub = FindType(state, field->m_TypeName.c_str());
                if (!sub || sub->m_IsEnum)
                {
                    *error = "unknown message type '" + field->m_TypeName + "'";
                    return false;
                }
                if (!lua_istable(L, index))
                    return Fail(error, field, "a table", L, index);
                // Built apart because the length goes before the body and is known only once the
                // body is complete.
                std::string body;
                if (!EncodeMessageValue(L, state, sub, index, &body, error, depth + 1))
                    return false;
                WriteBytes(out, body.data(), body.size());
                return true;
            }
            case TYPE_ENUM:
                if (lua_type(L, index) == LUA_TSTRING)
                {
                    const Type* type = FindType(state, field->m_TypeName.c_str());
                    std::map<std::string, int32_t>::const_iterator it;
                    if (!type || (it = type->m_EnumValues.find(lua_tostring(L, index))) == type->m_EnumValues.end())
                    {
                        *error = std::string("field '") + field->m_Name + "': unknown enum value '" +
                                 lua_tostring(L, index) + "'";
                        return false;
                    }
                    // Widened with its sign, as the format asks: -1 goes out as a varint of ten
                    // bytes.
                    WriteVarint(out, (uint64_t)(int64_t)it->second);
                    return true;
                }
                if (lua_type(L, index) != LUA_TNUMBER ||
                    dmScript::ToIntegerInRange(lua_tonumber(L, index), INT32_MIN, INT32_MAX, &i) != dmScript::INTEGER_OK)
                    return Fail(error, field, "an enum name or 32-bit whole number", L, index);
                WriteVarint(out, (uint64_t)i);
                return true;
            case TYPE_GROUP:
                *error = "field '" + field->m_Name + "': groups are not supported";
                return false;
            default:
                break;
            }
            // Tells ToInteger to accept values from 2^63 upward, which do not fit the signed type.
            const bool is_unsigned = field->m_Type == TYPE_UINT64 || field->m_Type == TYPE_FIXED64 ||
                                     field->m_Type == TYPE_UINT32 || field->m_Type == TYPE_FIXED32;
            if (!ToInteger(L, index, &i, is_unsigned))
                return Fail(error, field, "an integer", L, index);
            switch (field->m_Type)
            {
            // Passing through int64_t extends the sign, so a negative int32 takes ten bytes;
            // uint32 below is widened with zeros and takes at most five.
            case TYPE_INT32: WriteVarint(out, (uint64_t)(int64_t)(int32_t)i); break;
            case TYPE_INT64: case TYPE_UINT64: WriteVarint(out, (uint64_t)i); break;
            case TYPE_UINT32: WriteVarint(out, (uint32_t)i); break;
            case TYPE_SINT32: WriteVarint(out, ZigZag((int32_t)i)); break;
            case TYPE_SINT64: WriteVarint(out, ZigZag(i)); break;
            // Signed and unsigned values share a line because their bits are the same.
            case TYPE_FIXED32: case TYPE_SFIXED32: WriteFixed32(out, (uint32_t)i); break;
            case TYPE_FIXED64: case TYPE_SFIXED64: WriteFixed64(out, (uint64_t)i); break;
            default: return false;
            }
            return true;
        }

        bool EncodeMap(lua_State* L, const State* state, const Field* field, const Type* entry, int index,
                       std::string* out, std::string* error, int depth)
        {
            const Field* key = FindField(entry, 1);
            const Field* value = FindField(entry, 2);
            if (!key || !value)
                return false;
            // nil asks lua_next for the first pair. Pairs come in no set order, so equal maps may
            // give different bytes.
            lua_pushnil(L);
            while (lua_next(L, index) != 0)
            {
                // The value is on top and its key just below; fixed indexes keep both clear while
                // nested values use the stack.
                const int top = lua_gettop(L);
                std::string body;
                WriteTag(&body, 1, WireTypeOf(key->m_Type));
                bool ok = EncodeValue(L, state, key, top - 1, &body, error, depth);
                if (ok)
                {
                    WriteTag(&body, 2, WireTypeOf(value->m_Type));
                    ok = EncodeValue(L, state, value, top, &body, error, depth);
                }
                if (!ok)
                {
                    lua_pop(L, 2);
                    return false;
                }
                // Each pair is a small message of its own. A string key 'a' with the int32 value 1
                // has the body 0A 01 61 10 01, written after this field's tag and the length 5.
                WriteTag(out, (uint32_t)field->m_Number, WIRE_BYTES);
                WriteBytes(out, body.data(), body.size());
                // Only the value goes; lua_next needs the key to find the next pair.
                lua_pop(L, 1);
            }
            return true;
        }

        bool EncodeField(lua_State* L, const State* state, const Field* field, int index, std::string* out,
                         std::string* error, int depth)
        {
            const uint32_t number = (uint32_t)field->m_Number;
            if (field->m_Label != LABEL_REPEATED)
            {
                // The tag goes out before the value is checked, so after a failure out may end in
                // an unfinished field and must not be used.
                WriteTag(out, number, WireTypeOf(field->m_Type));
                return EncodeValue(L, state, field, index, out, error, depth);
            }
            if (!lua_istable(L, index))
                return Fail(error, field, "a table", L, index);
            const Type* sub = field->m_Type == TYPE_MESSAGE ? FindType(state, field->m_TypeName.c_str()) : 0;
            if (sub && sub->m_IsMap)
                return EncodeMap(L, state, field, sub, index, out, error, depth);
            const int count = (int)lua_objlen(L, index);
            std::string packed;
            for (int i = 1; i <= count; ++i)
            {
                // A hole in the list gives nil here, which EncodeValue refuses with an error.
                lua_rawgeti(L, index, i);
                if (!field->m_Packed)
                    WriteTag(out, number, WireTypeOf(field->m_Type));
                // Packed values gather without tags in one buffer; others go straight to out, each
                // behind its own tag.
                const bool ok = EncodeValue(L, state, field, lua_gettop(L), field->m_Packed ? &packed : out, error, depth);
                lua_pop(L, 1);
                if (!ok)
                    return false;
            }
            // An empty list writes nothing at all. For field 4 the packed values 1, 2 and 150
            // become 22 04 01 02 96 01.
            if (field->m_Packed && count > 0)
            {
                WriteTag(out, number, WIRE_BYTES);
                WriteBytes(out, packed.data(), packed.size());
            }
            return true;
        }

        bool EncodeMessageValue(lua_State* L, const State* state, const Type* type, int index, std::string* out,
                                std::string* error, int depth)
        {
            if (depth > MAX_DEPTH || !lua_checkstack(L, 8))
            {
                *error = "message nested too deep";
                return false;
            }
            // Goes through the type's fields and not the table's keys, so the output follows
            // m_Fields and keys the type does not know are ignored.
            for (const Field& field : type->m_Fields)
            {
                lua_getfield(L, index, field.m_Name.c_str());
                // Only nil counts as absent; false, 0 and an empty string are written.
                const bool ok = lua_isnil(L, -1) || EncodeField(L, state, &field, lua_gettop(L), out, error, depth);
                lua_pop(L, 1);
                if (!ok)
                    return false;
            }
            return true;
        }
    }

    bool Decode(lua_State* L, const State* state, const Type* type, Slice in, int hooks_index, std::string* error)
    {
        // On success one value is left on the stack, the message or what its hook returned; on
        // failure the stack is as before. hooks_index must be 0 or count from the bottom.
        return DecodeMessage(L, state, type, in, hooks_index, 0, error);
    }

    bool Encode(lua_State* L, const State* state, const Type* type, int index, std::string* out, std::string* error)
    {
        // Made absolute because the work below pushes values: with five on the stack, -1 becomes
        // 5. out is added to, not cleared.
        index = index < 0 ? lua_gettop(L) + index + 1 : index;
        return EncodeMessageValue(L, state, type, index, out, error, 0);
    }

    bool PushDefault(lua_State* L, const State* state, const Field* field)
    {
        // False means that nothing was pushed; lists, maps and messages have no default here.
        if (field->m_Label == LABEL_REPEATED || field->m_Type == TYPE_MESSAGE || field->m_Type == TYPE_GROUP)
            return false;
        const std::string& text = field->m_DefaultValue;
        switch (field->m_Type)
        {
        case TYPE_STRING:
        case TYPE_BYTES:
            lua_pushlstring(L, text.data(), text.size());
            return true;
        case TYPE_BOOL:
            // Any text but "true", the empty one included, gives false.
            lua_pushboolean(L, text == "true");
            return true;
        case TYPE_ENUM:
        {
            const Type* type = FindType(state, field->m_TypeName.c_str());
            // Without a stated default the first name of the enum is used; an enum with no names
            // has no default.
            const std::string name = !text.empty() ? text : type ? type->m_FirstEnumName : "";
            if (!type || name.empty())
                return false;
            if (state->m_Options.m_EnumAsName)
                lua_pushstring(L, name.c_str());
            else
                lua_pushnumber(L, type->m_EnumValues.find(name) != type->m_EnumValues.end() ? type->m_EnumValues.at(name) : 0);
            return true;
        }
        default:
            // With no stated default, numbers start at 0.
            lua_pushnumber(L, text.empty() ? 0 : strtod(text.c_str(), 0));
            return true;
        }
    }
}
