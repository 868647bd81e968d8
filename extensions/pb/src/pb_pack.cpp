// pb.pack and pb.unpack: wire values by format letters, no tags.
#include <string.h>

#include <string>

// The Lua headers declare plain C functions; without C linkage the linker would look for mangled
// C++ names.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "pb_script.h"
#include "pb_wire.h"

namespace dmPb
{
    namespace
    {
        // Yields 64 raw bits, signed or not, and leaves narrowing to PackOne. Strings are accepted
        // because a double holds integers exactly only up to 2^53.
        bool ArgInteger(lua_State* L, int index, uint64_t* value)
        {
            if (lua_type(L, index) == LUA_TNUMBER)
            {
                // Converting a negative double straight to an unsigned type is undefined, so it
                // goes through int64_t first: -1 becomes 0xFFFFFFFFFFFFFFFF.
                const lua_Number n = lua_tonumber(L, index);
                *value = n < 0 ? (uint64_t)(int64_t)n : (uint64_t)n;
                return true;
            }
            if (lua_type(L, index) == LUA_TSTRING)
            {
                const char* text = lua_tostring(L, index);
                // Base 0 takes the base from the prefix: "0x10" is 16 and "010" is 8. An empty
                // string or trailing characters, as in "12a", are refused through end.
                char* end = 0;
                *value = text[0] == '-' ? (uint64_t)strtoll(text, &end, 0) : strtoull(text, &end, 0);
                return end != text && *end == 0;
            }
            return false;
        }

        // Writes argument index by letter; false when it does not fit.
        bool PackOne(lua_State* L, char letter, int index, std::string* out)
        {
            uint64_t v = 0;
            // Letters that take strings, booleans or floats return from this switch; the rest fall
            // through to the shared integer conversion below.
            switch (letter)
            {
            case 's':
            case 'c':
            {
                // Tests the exact type because lua_tolstring would also accept a number and turn
                // the stack slot itself into a string.
                if (lua_type(L, index) != LUA_TSTRING)
                    return false;
                size_t size = 0;
                const char* bytes = lua_tolstring(L, index, &size);
                if (letter == 's')
                    WriteBytes(out, bytes, size);
                else
                    out->append(bytes, size);
                return true;
            }
            case 'b':
                if (lua_type(L, index) != LUA_TBOOLEAN)
                    return false;
                WriteVarint(out, lua_toboolean(L, index) ? 1 : 0);
                return true;
            case 'f':
            case 'F':
            {
                if (lua_type(L, index) != LUA_TNUMBER)
                    return false;
                if (letter == 'f')
                    WriteFloat(out, (float)lua_tonumber(L, index));
                else
                    WriteDouble(out, lua_tonumber(L, index));
                return true;
            }
            default:
                break;
            }
            if (!ArgInteger(L, index, &v))
                return false;
            switch (letter)
            {
            case 'v': WriteVarint(out, v); return true;
            // Cuts to 32 bits, then sign-extends to 64 as protobuf does for int32 and enum, so -1
            // takes ten bytes. With 'u' it becomes 4294967295 in five bytes, and with 'z' it is 1
            // in a single byte.
            case 'i': case 'e': WriteVarint(out, (uint64_t)(int64_t)(int32_t)v); return true;
            case 'u': WriteVarint(out, (uint32_t)v); return true;
            case 'z': WriteVarint(out, ZigZag((int64_t)v)); return true;
            case 'd': WriteFixed32(out, (uint32_t)v); return true;
            case 'q': WriteFixed64(out, v); return true;
            default: return false;
            }
        }

        // Pushes one value read by letter.
        bool UnpackOne(lua_State* L, char letter, Slice* in)
        {
            uint64_t v = 0;
            uint32_t v32 = 0;
            Slice part;
            switch (letter)
            {
            case 's':
                if (!in->ReadBytes(&part))
                    return false;
                lua_pushlstring(L, (const char*)part.m_Data, part.m_Size);
                return true;
            case 'c':
                // Raw bytes have no length prefix, so this takes all that is left, possibly an
                // empty string. Letters after it find no bytes.
                lua_pushlstring(L, (const char*)in->m_Data + in->m_Pos, in->m_Size - in->m_Pos);
                in->m_Pos = in->m_Size;
                return true;
            case 'f':
            {
                float f;
                if (!in->ReadFloat(&f))
                    return false;
                lua_pushnumber(L, f);
                return true;
            }
            case 'F':
            {
                double d;
                if (!in->ReadDouble(&d))
                    return false;
                lua_pushnumber(L, d);
                return true;
            }
            case 'd':
                if (!in->ReadFixed32(&v32))
                    return false;
                lua_pushnumber(L, v32);
                return true;
            case 'q':
                if (!in->ReadFixed64(&v))
                    return false;
                lua_pushnumber(L, (lua_Number)v);
                return true;
            default:
                break;
            }
            if (!in->ReadVarint(&v))
                return false;
            switch (letter)
            {
            case 'v': lua_pushnumber(L, (lua_Number)v); return true;
            case 'i': case 'e': lua_pushnumber(L, (int32_t)v); return true;
            case 'u': lua_pushnumber(L, (uint32_t)v); return true;
            case 'z': lua_pushnumber(L, (lua_Number)UnZigZag(v)); return true;
            case 'b': lua_pushboolean(L, v != 0); return true;
            default: return false;
            }
        }

        bool IsFormatLetter(char c)
        {
            // The test for zero is needed because strchr also matches the terminator of the letter
            // list.
            return c && strchr("vuizdqfFbsec", c) != 0;
        }
    }

    int Pack(lua_State* L)
    {
        const char* format = luaL_checkstring(L, 1);
        int bad = 0;
        {
            // The inner block destroys out before luaL_argerror runs; that call may leave by
            // longjmp, which would skip the destructor and leak the buffer.
            std::string out;
            int arg = 2;
            // Each letter uses one argument and spaces use none: in "v s", 'v' reads argument 2
            // and 's' argument 3. A missing argument has no matching type, so it is reported like
            // a wrong one.
            for (const char* f = format; *f && !bad; ++f)
            {
                if (*f == ' ')
                    continue;
                if (!IsFormatLetter(*f) || !PackOne(L, *f, arg, &out))
                    bad = arg;
                ++arg;
            }
            if (!bad)
                lua_pushlstring(L, out.data(), out.size());
        }
        if (bad)
            return luaL_argerror(L, bad, "value does not fit its format letter");
        return 1;
    }

    int Unpack(lua_State* L)
    {
        size_t size = 0;
        const char* data = luaL_checklstring(L, 1, &size);
        const char* format = luaL_checkstring(L, 2);
        const lua_Integer start = luaL_optinteger(L, 3, 1);
        // Positions are 1-based as in Lua. One past the end is allowed: for 3 bytes, 4 is accepted
        // and 5 is not.
        if (start < 1 || (size_t)(start - 1) > size)
            return luaL_argerror(L, 3, "position outside the bytes");
        Slice in = MakeSlice(data, size);
        in.m_Pos = (size_t)(start - 1);
        int count = 0;
        for (const char* f = format; *f; ++f)
        {
            if (*f == ' ')
                continue;
            // Room for this value plus the position pushed after the loop.
            luaL_checkstack(L, 2, "too many values");
            if (!IsFormatLetter(*f) || !UnpackOne(L, *f, &in))
                return luaL_error(L, "pb.unpack: no '%c' value at byte %d", *f, (int)in.m_Pos + 1);
            ++count;
        }
        // The next position comes last, ready to be passed as the third argument of another call.
        // Bytes 08 96 01 with "vv" return 8, 150 and 4.
        lua_pushinteger(L, (lua_Integer)in.m_Pos + 1);
        return count + 1;
    }
}
