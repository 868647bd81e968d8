/*
 * Walks a Lua table and hands each value to a visitor, which takes it off the top of the stack
 * with the typed Read functions. Nested opens an inner table with a longer path. A failure writes
 * one message to the shared error string and returns false, which passes up through each level and
 * stops the walk.
 */
#ifndef STANDIN_READER_H
#define STANDIN_READER_H

// Reading scenario tables: typed values with errors that name the key.

#include <string>

extern "C"
{
#include <lua.h>
}

#include "standin_names.h"

namespace dmStandin
{
    // The table being read, for its error texts: "age_range.response".
    struct Reader
    {
        lua_State*   L;
        // Must be an absolute index: ForEach pushes keys above the table, after which a negative
        // one would mean another slot.
        int          m_Index;
        std::string  m_Path;
        // Not owned; nested readers write to the same string.
        std::string* m_Error;

        // With the path "age_range" and the key "response" the text names "age_range.response"; an
        // empty path drops the dot.
        bool Fail(const std::string& key, const char* why)
        {
            *m_Error = "stand-in scenario: " + m_Path + (m_Path.empty() ? "" : ".") + key + ": " + why;
            return false;
        }
    };

    // Calls visit(key) for each entry, value on top; stops at a failure.
    // Arrays (numbered keys, in order) when array is set, else objects.
    template <typename Visit>
    bool ForEach(Reader& r, Visit visit, bool array = false)
    {
        if (array)
        {
            int count = (int)lua_objlen(r.L, r.m_Index);
            for (int i = 1; i <= count; ++i)
            {
                lua_rawgeti(r.L, r.m_Index, i);
                bool ok = visit(std::to_string(i));
                lua_pop(r.L, 1);
                if (!ok)
                    return false;
            }
            return true;
        }
        lua_pushnil(r.L);
        while (lua_next(r.L, r.m_Index) != 0)
        {
            // Tested before lua_tostring, which would turn a number key into a string in place and
            // confuse lua_next.
            if (lua_type(r.L, -2) != LUA_TSTRING)
            {
                lua_pop(r.L, 2);
                return r.Fail("?", "keys must be texts");
            }
            std::string key = lua_tostring(r.L, -2);
            bool ok = visit(key);
            // Only the value goes; lua_next needs the key to find the next entry. On failure the
            // key is popped too.
            lua_pop(r.L, 1);
            if (!ok)
            {
                lua_pop(r.L, 1);
                return false;
            }
        }
        return true;
    }

    inline bool ReadText(Reader& r, const std::string& key, std::string* out)
    {
        if (lua_type(r.L, -1) != LUA_TSTRING)
            return r.Fail(key, "expected a text");
        *out = lua_tostring(r.L, -1);
        return true;
    }

    inline bool ReadNumber(Reader& r, const std::string& key, double* out)
    {
        if (lua_type(r.L, -1) != LUA_TNUMBER)
            return r.Fail(key, "expected a number");
        *out = lua_tonumber(r.L, -1);
        return true;
    }

    inline bool ReadBool(Reader& r, const std::string& key, bool* out)
    {
        if (lua_type(r.L, -1) != LUA_TBOOLEAN)
            return r.Fail(key, "expected true or false");
        *out = lua_toboolean(r.L, -1) != 0;
        return true;
    }

    // On failure out keeps its old value, so a default set by the caller survives.
    inline bool ReadName(Reader& r, const std::string& key, const Name* names, int32_t* out)
    {
        std::string text;
        if (!ReadText(r, key, &text))
            return false;
        if (!FindName(names, text.c_str(), out))
            return r.Fail(key, ("unknown value \"" + text + "\"").c_str());
        return true;
    }

    inline bool Nested(Reader& r, const std::string& key, bool (*read)(Reader&, void*), void* user)
    {
        if (!lua_istable(r.L, -1))
            return r.Fail(key, "expected an object");
        // lua_gettop gives the absolute index of the value on top.
        Reader inner = {r.L, lua_gettop(r.L), r.m_Path.empty() ? key : r.m_Path + "." + key, r.m_Error};
        return read(inner, user);
    }

}

#endif
