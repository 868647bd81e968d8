// The Lua module pb and the extension "pb": descriptor sets loaded into a
// state ("pb.State"), messages encoded and decoded by type name, type
// queries, hooks, options, hex texts and raw packing.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

// Exposes protobuf type data and the codec to Lua, with the types, options and hooks kept in a
// State owned by a Lua userdata. The registry names one such userdata as current, and Current()
// finds or makes it for the functions that work on types. Functions that read types go through
// Held, which counts them in m_Busy and anchors the state while they run. Functions that would
// free types look at that count first and raise an error if it is not zero. OpenModule has to run
// before any state is made, because it creates the metatable that marks and frees them.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "extension/extension.h"
#include "script/script.h"

#include "pb_codec.h"
#include "pb_script.h"

namespace dmPb
{
    namespace
    {
        const char* const STATE_METATABLE = "pb.State";
        // Registry key of the current userdata; this reference is what keeps the current state
        // from being collected.
        const char* const CURRENT_STATE = "pb.current_state";
        const char* const LAST_RESULT = "pb.last_result";

        // Payload of a "pb.State" userdata, which owns the State. m_State is null once StateGc has
        // run, and Current() then treats the box like a missing one.
        struct StateBox
        {
            State* m_State;
        };

        // Leaves the new userdata on the stack for the caller to store.
        StateBox* PushNewState(lua_State* L)
        {
            StateBox* box = (StateBox*)lua_newuserdata(L, sizeof(StateBox));
            // m_State is filled in before the metatable is set, so __gc can't meet an
            // uninitialised pointer.
            box->m_State = new State();
            luaL_getmetatable(L, STATE_METATABLE);
            lua_setmetatable(L, -2);
            lua_newtable(L);
            // The hook table lives in the registry under this reference until StateGc releases it.
            // If making the table fails, m_Hooks is still -2, which luaL_unref ignores.
            box->m_State->m_Hooks = luaL_ref(L, LUA_REGISTRYINDEX);
            return box;
        }

        // Returns null instead of raising an error as luaL_checkudata would, since Current() calls
        // it on a registry value that may be nil. The stack is left as it was.
        StateBox* TestState(lua_State* L, int index)
        {
            StateBox* box = (StateBox*)lua_touserdata(L, index);
            if (!box || !lua_getmetatable(L, index))
                return 0;
            // Comparing metatables by identity tells a pb.State from any other userdata; index may
            // be relative, so it must not be used after these pushes.
            luaL_getmetatable(L, STATE_METATABLE);
            const bool same = lua_rawequal(L, -1, -2);
            lua_pop(L, 2);
            return same ? box : 0;
        }

        // The current state, made on first use.
        State* Current(lua_State* L)
        {
            lua_getfield(L, LUA_REGISTRYINDEX, CURRENT_STATE);
            StateBox* box = TestState(L, -1);
            if (!box || !box->m_State)
            {
                // Drops the nil or emptied box. PushNewState then leaves the new one in its place,
                // so both paths reach the final pop with one value on the stack.
                lua_pop(L, 1);
                box = PushNewState(L);
                lua_pushvalue(L, -1);
                lua_setfield(L, LUA_REGISTRYINDEX, CURRENT_STATE);
            }
            // The registry still refers to the box, so the returned pointer outlives this pop. It
            // stays good only while that state is current or otherwise referenced.
            lua_pop(L, 1);
            return box->m_State;
        }

        // Raises a Lua error instead of returning null. With want_message set, an enum counts as
        // not existing, so callers may go straight to the message's fields.
        const Type* CheckType(lua_State* L, int index, bool want_message)
        {
            const char* name = luaL_checkstring(L, index);
            const Type* type = FindType(Current(L), name);
            if (!type || (want_message && type->m_IsEnum))
            {
                luaL_error(L, "type '%s' does not exist", name);
                return 0;
            }
            return type;
        }

        // Readers of a state's types (a decode's hooks, an encode's tables'
        // __index, any finalizer) may run Lua that changes the state: while
        // one runs, its state stays alive (upvalue 2 of the running call)
        // and nothing it reads may be freed (m_Busy).
        struct Hold
        {
            // Null until RunHeld has counted itself, so Held knows whether there is anything to
            // take back.
            State* m_State;
        };

        // Runs inside the protected call made by Held. Upvalue 1 points to the Hold in Held's
        // frame, and upvalue 2 receives the state's userdata.
        template <lua_CFunction READER> int RunHeld(lua_State* L)
        {
            Hold* hold = (Hold*)lua_touserdata(L, lua_upvalueindex(1));
            State* state = Current(L);
            lua_getfield(L, LUA_REGISTRYINDEX, CURRENT_STATE);
            // A running closure's upvalues can't be collected, so the state survives even if a
            // hook makes another one current.
            lua_replace(L, lua_upvalueindex(2));
            // The count goes up only after the calls that can raise an error, and the Hold is
            // filled right after it, so the two can't disagree.
            ++state->m_Busy;
            hold->m_State = state;
            return READER(L);
        }

        // Wraps a reader so that m_Busy drops again whether it returns or raises an error. Calls
        // nest: a decode whose hook calls pb.decode on the same state takes the count from 1 to 2
        // and back to 1.
        template <lua_CFunction READER> int Held(lua_State* L)
        {
            Hold hold = {0};
            lua_pushlightuserdata(L, &hold);
            lua_pushnil(L);
            lua_pushcclosure(L, RunHeld<READER>, 2);
            // Puts the closure below the arguments, where lua_pcall expects it. With 2 arguments
            // the top becomes 3, and 3 - 1 gives the argument count.
            lua_insert(L, 1);
            const int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
            // This has to come straight after the call: the closure no longer anchors the state,
            // so an allocation here could let the collector free it before the count is lowered.
            if (hold.m_State)
                --hold.m_State->m_Busy;
            if (status != 0)
                return lua_error(L);
            // The closure and its arguments are gone from the stack, so what remains is exactly
            // the reader's results.
            return lua_gettop(L);
        }

        // Does not return when the state is busy, so callers can free types on the next line.
        void CheckIdle(lua_State* L, const State* state, const char* what)
        {
            if (state->m_Busy)
                luaL_error(L, "%s: the types are in use by a decode or encode that is running", what);
        }

        // Loaded descriptor bytes: true and the bytes read, or false and
        // where reading stopped. While the types are in use only new types
        // may be added.
        int LoadBytes(lua_State* L, const char* data, size_t size)
        {
            size_t pos = 0;
            State* state = Current(L);
            bool ok;
            if (state->m_Busy)
            {
                bool added;
                {
                    // These objects live in an inner block so that their destructors run before
                    // lua_error, which may leave by longjmp. The message is pushed first because
                    // it needs clash.
                    std::string clash;
                    State loaded;
                    // Reads into a separate state, because loading directly would replace types of
                    // the same name that a running reader may point to.
                    ok = LoadDescriptorSet(&loaded, data, size, &pos);
                    // Runs even when ok is false, so types read before the bad byte are kept here
                    // just as in the idle case.
                    added = AddNewTypes(state, &loaded, &clash);
                    if (!added)
                        lua_pushfstring(L, "pb.load: type '%s' is in use by a decode or encode that is running", clash.c_str());
                }
                if (!added)
                    return lua_error(L);
            }
            else
            {
                ok = LoadDescriptorSet(state, data, size, &pos);
            }
            lua_pushboolean(L, ok);
            lua_pushnumber(L, (lua_Number)pos);
            return 2;
        }

        int Load(lua_State* L)
        {
            size_t size = 0;
            const char* data = luaL_checklstring(L, 1, &size);
            return LoadBytes(L, data, size);
        }

        int LoadFile(lua_State* L)
        {
            const char* path = luaL_checkstring(L, 1);
            FILE* file = fopen(path, "rb");
            if (!file)
            {
                // A file that can't be opened gives nil and a message, unlike bad contents, which
                // give false and a position.
                lua_pushnil(L);
                lua_pushfstring(L, "cannot open %s", path);
                return 2;
            }
            luaL_Buffer buffer;
            // The buffer may keep pieces on the Lua stack, so nothing else may push or pop until
            // luaL_pushresult.
            luaL_buffinit(L, &buffer);
            char chunk[4096];
            size_t n;
            while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0)
                luaL_addlstring(&buffer, chunk, n);
            fclose(file);
            luaL_pushresult(&buffer);
            size_t size = 0;
            // The string stays on the stack during LoadBytes, which keeps data valid.
            const char* data = lua_tolstring(L, -1, &size);
            return LoadBytes(L, data, size);
        }

        int Clear(lua_State* L)
        {
            State* state = Current(L);
            // Checked before either branch, since both free Type objects that a running reader may
            // hold.
            CheckIdle(L, state, "pb.clear");
            if (lua_isnoneornil(L, 1))
                state->m_Types.clear();
            else
            {
                const char* name = luaL_checkstring(L, 1);
                // Keys in m_Types carry the leading dot, so "pkg.Name" is looked up as
                // ".pkg.Name". Erasing an unknown name does nothing.
                state->m_Types.erase(name[0] == '.' ? std::string(name) : std::string(".") + name);
            }
            return 0;
        }

        int Encode(lua_State* L)
        {
            const Type* type = CheckType(L, 1, true);
            luaL_checktype(L, 2, LUA_TTABLE);
            bool ok;
            {
                // The strings are confined to this block. The bytes or the message are copied to
                // the Lua stack, so luaL_error below can't skip a destructor.
                std::string out, error;
                ok = dmPb::Encode(L, Current(L), type, 2, &out, &error);
                lua_pushlstring(L, ok ? out.data() : error.data(), ok ? out.size() : error.size());
            }
            if (!ok)
                return luaL_error(L, "pb.encode: %s", lua_tostring(L, -1));
            // Setfield pops the copy, which leaves the original as the return value. A failed
            // encode doesn't get here, so pb.result keeps the last successful one.
            lua_pushvalue(L, -1);
            lua_setfield(L, LUA_REGISTRYINDEX, LAST_RESULT);
            return 1;
        }

        int Decode(lua_State* L)
        {
            const Type* type = CheckType(L, 1, true);
            size_t size = 0;
            // With no second argument size stays 0 and an empty message is decoded.
            const char* data = lua_isnoneornil(L, 2) ? "" : luaL_checklstring(L, 2, &size);
            State* state = Current(L);
            lua_rawgeti(L, LUA_REGISTRYINDEX, state->m_Hooks);
            // An absolute index, which stays right while the codec pushes more values.
            const int hooks = lua_gettop(L);
            bool ok;
            {
                std::string error;
                ok = dmPb::Decode(L, state, type, MakeSlice(data, size), hooks, &error);
                if (!ok)
                {
                    // Malformed bytes give nil and a message, whereas an unknown type name raises
                    // an error in CheckType.
                    lua_pushnil(L);
                    lua_pushlstring(L, error.data(), error.size());
                }
            }
            return ok ? 1 : 2;
        }

        // Iterator over the array of texts in upvalue 1: pushes the entry's
        // values (upvalue 2 gives the count per entry).
        int NextEntry(lua_State* L)
        {
            const int width = (int)lua_tointeger(L, lua_upvalueindex(2));
            const int at = (int)lua_tointeger(L, lua_upvalueindex(3));
            // Returning nothing gives the generic for loop a nil, which ends it.
            if (at >= (int)lua_objlen(L, lua_upvalueindex(1)))
                return 0;
            for (int i = 1; i <= width; ++i)
                lua_rawgeti(L, lua_upvalueindex(1), at + i);
            lua_pushinteger(L, at + width);
            lua_replace(L, lua_upvalueindex(3));
            return width;
        }

        // Expects the filled array on top of the stack and turns it into upvalue 1, replacing it
        // with the iterator. The array length must be a multiple of width.
        void PushIterator(lua_State* L, int width)
        {
            lua_pushinteger(L, width);
            lua_pushinteger(L, 0);
            lua_pushcclosure(L, NextEntry, 3);
        }

        const char* KindOf(const Type& type)
        {
            return type.m_IsEnum ? "enum" : type.m_IsMap ? "map" : "message";
        }

        int Types(lua_State* L)
        {
            // Names are copied into a flat array up front, so the script's loop body may clear or
            // load types without disturbing the iteration.
            lua_newtable(L);
            int n = 0;
            for (const auto& entry : Current(L)->m_Types)
            {
                lua_pushstring(L, entry.first.c_str());
                lua_rawseti(L, -2, ++n);
                lua_pushstring(L, entry.second.m_Basename.c_str());
                lua_rawseti(L, -2, ++n);
                lua_pushstring(L, KindOf(entry.second));
                lua_rawseti(L, -2, ++n);
            }
            PushIterator(L, 3);
            return 1;
        }

        const char* LabelOf(const Field& field)
        {
            // The packed flag shows only on repeated fields; on others it is ignored.
            if (field.m_Label == LABEL_REPEATED)
                return field.m_Packed ? "packed" : "repeated";
            return field.m_Label == LABEL_REQUIRED ? "required" : "optional";
        }

        // The type of a field as a script sees it: a type name for messages
        // and enums, else the scalar name.
        const char* FieldTypeName(const Field& field)
        {
            return field.m_TypeName.empty() ? TypeName(field.m_Type) : field.m_TypeName.c_str();
        }

        int Fields(lua_State* L)
        {
            // Enums are accepted here, and their values are listed as name, number and "enum".
            // These come in name order, as the map sorts them, while message fields keep their
            // declaration order.
            const Type* type = CheckType(L, 1, false);
            lua_newtable(L);
            int n = 0;
            if (type->m_IsEnum)
            {
                for (const auto& value : type->m_EnumValues)
                {
                    lua_pushstring(L, value.first.c_str());
                    lua_rawseti(L, -2, ++n);
                    lua_pushnumber(L, value.second);
                    lua_rawseti(L, -2, ++n);
                    lua_pushstring(L, "enum");
                    lua_rawseti(L, -2, ++n);
                }
            }
            for (const Field& field : type->m_Fields)
            {
                lua_pushstring(L, field.m_Name.c_str());
                lua_rawseti(L, -2, ++n);
                lua_pushnumber(L, field.m_Number);
                lua_rawseti(L, -2, ++n);
                lua_pushstring(L, FieldTypeName(field));
                lua_rawseti(L, -2, ++n);
            }
            PushIterator(L, 3);
            return 1;
        }

        int TypeInfo(lua_State* L)
        {
            // Uses FindType directly so that an unknown name returns no values instead of raising
            // an error.
            const Type* type = FindType(Current(L), luaL_checkstring(L, 1));
            if (!type)
                return 0;
            lua_pushstring(L, type->m_Name.c_str());
            lua_pushstring(L, type->m_Basename.c_str());
            lua_pushstring(L, KindOf(*type));
            return 3;
        }

        int FieldInfo(lua_State* L)
        {
            const Type* type = CheckType(L, 1, true);
            // The real Lua type decides, so 1 is looked up as a field number and the string "1" as
            // a field name.
            const Field* field = lua_type(L, 2) == LUA_TNUMBER ? FindField(type, dmScript::CheckInteger<int32_t>(L, 2))
                                                                : FindField(type, luaL_checkstring(L, 2));
            if (!field)
                return 0;
            lua_pushstring(L, field->m_Name.c_str());
            lua_pushnumber(L, field->m_Number);
            lua_pushstring(L, FieldTypeName(*field));
            // A nil fills the slot when there is no default, which keeps the label in fifth place.
            if (!PushDefault(L, Current(L), field))
                lua_pushnil(L);
            lua_pushstring(L, LabelOf(*field));
            return 5;
        }

        // Type names and the pack format letters that write them.
        struct Format
        {
            char        m_Letter;
            const char* m_Type;
        };
        const Format FORMATS[] = {
            {'v', "uint64"}, {'i', "int32"},   {'u', "uint32"}, {'z', "sint64"}, {'d', "fixed32"}, {'q', "fixed64"},
            {'f', "float"},  {'F', "double"}, {'b', "bool"},   {'s', "bytes"},  {'e', "enum"},
        };

        // Translates both ways: "i" gives "int32" and "int32" gives "i". Text that matches nothing
        // gives nil.
        int TypeFmt(lua_State* L)
        {
            const char* text = luaL_checkstring(L, 1);
            for (const Format& f : FORMATS)
            {
                if (text[0] == f.m_Letter && text[1] == 0)
                {
                    lua_pushstring(L, f.m_Type);
                    return 1;
                }
                if (strcmp(text, f.m_Type) == 0)
                {
                    lua_pushlstring(L, &f.m_Letter, 1);
                    return 1;
                }
            }
            // The other scalar names share a letter.
            const struct
            {
                const char* m_Type;
                char        m_Letter;
            } aliases[] = {{"int64", 'v'}, {"sint32", 'z'}, {"sfixed32", 'd'}, {"sfixed64", 'q'}, {"string", 's'},
                           {"message", 's'}};
            for (const auto& a : aliases)
                if (strcmp(text, a.m_Type) == 0)
                {
                    lua_pushlstring(L, &a.m_Letter, 1);
                    return 1;
                }
            lua_pushnil(L);
            return 1;
        }

        int Enum(lua_State* L)
        {
            const Type* type = CheckType(L, 1, false);
            // CheckType was asked to let messages through, so they are refused here with a clearer
            // message; the + 1 skips the leading dot.
            if (!type->m_IsEnum)
                return luaL_error(L, "type '%s' is not an enum", type->m_Name.c_str() + 1);
            // A number gives its name and a string gives its number. If several names share a
            // value, the first one is returned, and an unknown value or name returns nothing.
            if (lua_type(L, 2) == LUA_TNUMBER)
            {
                std::map<int32_t, std::string>::const_iterator it = type->m_EnumNames.find(dmScript::CheckInteger<int32_t>(L, 2));
                if (it == type->m_EnumNames.end())
                    return 0;
                lua_pushstring(L, it->second.c_str());
                return 1;
            }
            std::map<std::string, int32_t>::const_iterator it = type->m_EnumValues.find(luaL_checkstring(L, 2));
            if (it == type->m_EnumValues.end())
                return 0;
            lua_pushnumber(L, it->second);
            return 1;
        }

        int Defaults(lua_State* L)
        {
            const Type* type = CheckType(L, 1, true);
            lua_newtable(L);
            for (const Field& field : type->m_Fields)
                if (PushDefault(L, Current(L), &field))
                    lua_setfield(L, -2, field.m_Name.c_str());
            return 1;
        }

        int Hook(lua_State* L)
        {
            const Type* type = CheckType(L, 1, true);
            // Taken before anything is pushed, to tell hook(name), which only asks, from
            // hook(name, nil), which removes the hook.
            const int n = lua_gettop(L);
            if (n >= 2 && !lua_isnil(L, 2))
                luaL_checktype(L, 2, LUA_TFUNCTION);
            lua_rawgeti(L, LUA_REGISTRYINDEX, Current(L)->m_Hooks);
            // Fetches the old hook before it is overwritten, as that is the return value. The key
            // is the full name, so spellings with and without the leading dot reach the same hook.
            lua_getfield(L, -1, type->m_Name.c_str());
            if (n >= 2)
            {
                lua_pushvalue(L, 2);
                // The table is at -3 here, below the old hook and the new value.
                lua_setfield(L, -3, type->m_Name.c_str());
            }
            return 1;
        }

        int ToHex(lua_State* L)
        {
            size_t size = 0;
            const unsigned char* data = (const unsigned char*)luaL_checklstring(L, 1, &size);
            luaL_Buffer buffer;
            luaL_buffinit(L, &buffer);
            for (size_t i = 0; i < size; ++i)
            {
                // Room for a space, two digits and the terminating zero. The bytes 10 and 255
                // become "0A FF", with no space before the first.
                char text[4];
                snprintf(text, sizeof(text), i ? " %02X" : "%02X", data[i]);
                luaL_addstring(&buffer, text);
            }
            luaL_pushresult(&buffer);
            return 1;
        }

        int HexDigit(char c)
        {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        }

        int FromHex(lua_State* L)
        {
            size_t size = 0;
            const char* text = luaL_checklstring(L, 1, &size);
            luaL_Buffer buffer;
            luaL_buffinit(L, &buffer);
            // Holds the first digit of a pair, or -1 between pairs. For "4A", 4 is kept and then 4
            // << 4 | 10 gives 74. A single digit left at the end adds no byte.
            int high = -1;
            for (size_t i = 0; i < size; ++i)
            {
                const int digit = HexDigit(text[i]);
                if (digit < 0)
                    continue; // spaces and other separators
                if (high < 0)
                    high = digit;
                else
                {
                    luaL_addchar(&buffer, (char)(high << 4 | digit));
                    high = -1;
                }
            }
            luaL_pushresult(&buffer);
            return 1;
        }

        int Result(lua_State* L)
        {
            lua_getfield(L, LUA_REGISTRYINDEX, LAST_RESULT);
            if (lua_isnil(L, -1))
            {
                lua_pop(L, 1);
                // Before the first successful encode the result is an empty string, so callers get
                // a string either way.
                lua_pushliteral(L, "");
            }
            return 1;
        }

        int Option(lua_State* L)
        {
            const char* name = luaL_checkstring(L, 1);
            // Options belong to the current state, so switching states with pb.state also switches
            // them.
            Options& o = Current(L)->m_Options;
            if (strcmp(name, "enum_as_name") == 0) o.m_EnumAsName = true;
            else if (strcmp(name, "enum_as_value") == 0) o.m_EnumAsName = false;
            else if (strcmp(name, "int64_as_number") == 0) o.m_Int64AsString = false;
            else if (strcmp(name, "int64_as_string") == 0) o.m_Int64AsString = true;
            else if (strcmp(name, "use_default_values") == 0) o.m_UseDefaultValues = true;
            else if (strcmp(name, "no_default_values") == 0) o.m_UseDefaultValues = false;
            else return luaL_argerror(L, 1, "unknown option");
            lua_pushboolean(L, 1);
            return 1;
        }

        // state(): the current state; state(s): s becomes current;
        // state(nil): a new empty one does. Both return the previous one.
        int StateFn(lua_State* L)
        {
            const int n = lua_gettop(L);
            // Makes sure a state exists, so that the previous one returned is a userdata and not
            // nil.
            Current(L);
            lua_getfield(L, LUA_REGISTRYINDEX, CURRENT_STATE);
            if (n == 0)
                return 1;
            if (lua_isnil(L, 1))
                PushNewState(L);
            else
            {
                luaL_checkudata(L, 1, STATE_METATABLE);
                lua_pushvalue(L, 1);
            }
            // Pops the new state and leaves the previous one on top as the return value.
            lua_setfield(L, LUA_REGISTRYINDEX, CURRENT_STATE);
            return 1;
        }

        int StateGc(lua_State* L)
        {
            StateBox* box = (StateBox*)luaL_checkudata(L, 1, STATE_METATABLE);
            if (box->m_State)
            {
                // Scripts can reach __gc as a method, because __index is the metatable itself, so
                // a state in use has to be refused here too.
                CheckIdle(L, box->m_State, "pb.State");
                luaL_unref(L, LUA_REGISTRYINDEX, box->m_State->m_Hooks);
                delete box->m_State;
                // Lets a second call do nothing instead of freeing twice.
                box->m_State = 0;
            }
            return 0;
        }

        int StateSetDefault(lua_State* L)
        {
            luaL_checkudata(L, 1, STATE_METATABLE);
            // Does not call Current(), so the returned previous state is nil when none has been
            // made yet.
            lua_getfield(L, LUA_REGISTRYINDEX, CURRENT_STATE);
            lua_pushvalue(L, 1);
            lua_setfield(L, LUA_REGISTRYINDEX, CURRENT_STATE);
            return 1;
        }

        // Functions that read types are wrapped in Held. Clear must not be: it would count itself
        // as a reader and refuse to run.
        const luaL_Reg PB_FUNCTIONS[] = {
            {"pack", Pack},           {"unpack", Unpack},           {"clear", Clear},
            {"load", Load},           {"loadfile", LoadFile},       {"encode", Held<Encode>},
            {"decode", Held<Decode>}, {"types", Held<Types>},       {"fields", Held<Fields>},
            {"type", Held<TypeInfo>}, {"field", Held<FieldInfo>},   {"typefmt", TypeFmt},
            {"enum", Held<Enum>},     {"defaults", Held<Defaults>}, {"hook", Held<Hook>},
            {"tohex", ToHex},         {"fromhex", FromHex},         {"result", Result},
            {"option", Option},       {"state", StateFn},           {0, 0},
        };

        const luaL_Reg STATE_METHODS[] = {
            {"__gc", StateGc},
            {"setdefault", StateSetDefault},
            {0, 0},
        };

        ExtensionResult InitializePb(ExtensionParams* params)
        {
            OpenModule(params->m_L);
            printf("Registered %s Extension\n", "pb");
            return EXTENSION_RESULT_OK;
        }
    }

    void OpenModule(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, "pb", PB_FUNCTIONS);
        lua_pop(L, 1);
        // The metatable is pushed whether or not it is new, so the pop below is needed in both
        // cases; the methods are filled in only the first time.
        if (luaL_newmetatable(L, STATE_METATABLE))
        {
            luaL_register(L, 0, STATE_METHODS);
            // The metatable serves as its own __index, which makes state:setdefault() work.
            lua_pushvalue(L, -1);
            lua_setfield(L, -2, "__index");
        }
        lua_pop(L, 1);
    }
}

// Static storage, so the descriptor outlives the call that registers it.
static ExtensionDescBuffer g_PbDesc;

void pb()
{
    ExtensionRegister(&g_PbDesc, sizeof(g_PbDesc), "pb", ExtensionAppInitializeNothing, 0, dmPb::InitializePb, 0, 0, 0);
}
