// The URL user type of scripts. Main thread.

#define DLIB_LOG_DOMAIN "SCRIPT"

#include "script/script_private.h"

#include "dlib/allocator.h"
#include "dlib/dstrings.h"
#include "dlib/hash.h"

#include <string.h>

namespace dmScript
{
    // Gives scripts an address value made of a socket, a path and a fragment, each a 64-bit hash,
    // held by value in a Lua userdata. PushURL copies a URL into a new userdata and attaches the
    // metatable that InitializeURL registered, so InitializeURL has to run first. Scripts then
    // reach the copy through the metamethods, which recover it by its type hash and read, write,
    // print or compare its three parts. A part of 0 means absent: it reads as nil, and assigning
    // nil stores 0.
    static const char SCRIPT_TYPE_NAME_URL[] = "url";
    // Starts as the name's own hash and is overwritten by the hash that RegisterUserType returns;
    // the type tests below compare with it.
    uint32_t SCRIPT_URL_TYPE_HASH = dmHashString32(SCRIPT_TYPE_NAME_URL);

    void PushURL(lua_State* L, const dmMessage::URL& url)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmMessage::URL* value = (dmMessage::URL*)lua_newuserdata(L, sizeof(dmMessage::URL));
        *value = url;
        luaL_getmetatable(L, SCRIPT_TYPE_NAME_URL);
        lua_setmetatable(L, -2);
    }

    bool IsURL(lua_State* L, int index)
    {
        return GetUserType(L, index) == SCRIPT_URL_TYPE_HASH;
    }

    dmMessage::URL* CheckURL(lua_State* L, int index)
    {
        dmMessage::URL* url = (dmMessage::URL*)ToUserType(L, index, SCRIPT_URL_TYPE_HASH);
        if (!url)
            TypeError(L, index, SCRIPT_TYPE_NAME_URL);
        return url;
    }

    const char* UrlToString(const dmMessage::URL* url, char* buffer, uint32_t size)
    {
        // Backs the strings made when hashes are reversed, so they must be copied into buffer
        // before the function returns.
        uint8_t arena[512];
        dmFixedMemAllocator allocator;
        dmFixedMemAllocatorInit(&allocator, sizeof(arena), arena);

        const char* socket = 0;
        if (dmMessage::IsSocketValid(url->m_Socket))
            socket = dmMessage::GetSocketName(url->m_Socket);
        // A socket that is not valid, or has no name, is shown by its hash instead.
        if (!socket)
            socket = dmHashReverseSafe64Alloc(&allocator, url->m_Socket);
        dmStrlCpy(buffer, socket, size);
        dmStrlCat(buffer, ":", size);
        // A URL with all parts shows as socket:path#fragment. The colon is written even with no
        // path, while # appears only with a fragment.
        if (url->m_Path != 0)
            dmStrlCat(buffer, dmHashReverseSafe64Alloc(&allocator, url->m_Path), size);
        if (url->m_Fragment != 0)
        {
            dmStrlCat(buffer, "#", size);
            dmStrlCat(buffer, dmHashReverseSafe64Alloc(&allocator, url->m_Fragment), size);
        }
        return buffer;
    }

    static int URL_tostring(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmMessage::URL* url = CheckURL(L, 1);
        char text[512];
        UrlToString(url, text, sizeof(text));
        lua_pushfstring(L, "%s: [%s]", SCRIPT_TYPE_NAME_URL, text);
        return 1;
    }

    // Lua calls __concat for either operand order, but this needs the text on the left: "at " ..
    // url gives "at [socket:path]", and a URL on the left raises an argument error.
    static int URL_concat(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const char* prefix = luaL_checklstring(L, 1, 0);
        dmMessage::URL* url = CheckURL(L, 2);
        char text[512];
        UrlToString(url, text, sizeof(text));
        lua_pushfstring(L, "%s[%s]", prefix, text);
        return 1;
    }

    static const char FIELDS_ERROR[] = "%s.%s only has fields socket, path, fragment.";

    static void PushHashOrNil(lua_State* L, HashValue64 hash)
    {
        if (hash == 0)
            lua_pushnil(L);
        else
            PushHash(L, hash);
    }

    // Absent parts come back as nil, while an unknown key is an error rather than nil.
    static int URL_index(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmMessage::URL* url = CheckURL(L, 1);
        const char* key = luaL_checkstring(L, 2);
        if (strcmp(key, "socket") == 0)
            PushHashOrNil(L, url->m_Socket);
        else if (strcmp(key, "path") == 0)
            PushHashOrNil(L, url->m_Path);
        else if (strcmp(key, "fragment") == 0)
            PushHashOrNil(L, url->m_Fragment);
        else
            return DM_LUA_ERROR(FIELDS_ERROR, "msg", "url");
        return 1;
    }

    // A path or fragment value: string or number (hashed), nil (0) or hash.
    static bool ToPathHash(lua_State* L, int index, HashValue64* out)
    {
        // lua_tostring turns a number into its text first, so the number 12 and the text 12 give
        // the same hash.
        int type = lua_type(L, index);
        if (type == LUA_TSTRING || type == LUA_TNUMBER)
            *out = dmHashString64(lua_tostring(L, index));
        else if (type == LUA_TNIL)
            *out = 0;
        else if (IsHash(L, index))
            *out = *ToHash(L, index);
        else
            return false;
        return true;
    }

    static int URL_newindex(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        dmMessage::URL* url = CheckURL(L, 1);
        const char* key = luaL_checkstring(L, 2);
        if (strcmp(key, "socket") == 0)
        {
            int type = lua_type(L, 3);
            // A hash is stored as it is, with no lookup; a name goes through GetSocket, which can
            // reject it.
            if (IsHash(L, 3))
            {
                url->m_Socket = *ToHash(L, 3);
            }
            else if (type == LUA_TSTRING || type == LUA_TNUMBER)
            {
                const char* name = lua_tostring(L, 3);
                dmMessage::HSocket socket = 0;
                dmMessage::Result result = dmMessage::GetSocket(name, &socket);
                if (result == dmMessage::MESSAGE_RESULT_INVALID_SOCKET_NAME)
                    return DM_LUA_ERROR("The socket '%s' name is invalid.", name);
                // A well-formed name with no socket behind it is not an error here; the value
                // GetSocket left in socket is stored.
                if (result != dmMessage::MESSAGE_RESULT_OK && result != dmMessage::MESSAGE_RESULT_NAME_OK_SOCKET_NOT_FOUND)
                    return DM_LUA_ERROR("Error when getting socket '%s': %d.", name, result);
                url->m_Socket = socket;
            }
            else if (type == LUA_TNIL)
            {
                url->m_Socket = 0;
            }
            else
            {
                return DM_LUA_ERROR("Invalid type for socket, must be number, string or nil.");
            }
        }
        else if (strcmp(key, "path") == 0)
        {
            // On failure ToPathHash leaves the field as it was, so a rejected assignment does not
            // change the URL.
            if (!ToPathHash(L, 3, &url->m_Path))
                return DM_LUA_ERROR("Invalid type for path, must be hash, string or nil.");
        }
        else if (strcmp(key, "fragment") == 0)
        {
            if (!ToPathHash(L, 3, &url->m_Fragment))
                return DM_LUA_ERROR("Invalid type for fragment, must be hash, string or nil.");
        }
        else
        {
            return DM_LUA_ERROR(FIELDS_ERROR, "msg", "url");
        }
        return 0;
    }

    // ToUserType gives null for another type, so a mixed comparison is false and not an error.
    static int URL_eq(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmMessage::URL* a = (dmMessage::URL*)ToUserType(L, 1, SCRIPT_URL_TYPE_HASH);
        dmMessage::URL* b = (dmMessage::URL*)ToUserType(L, 2, SCRIPT_URL_TYPE_HASH);
        lua_pushboolean(L, a && b && a->m_Socket == b->m_Socket && a->m_Path == b->m_Path && a->m_Fragment == b->m_Fragment);
        return 1;
    }

    static const luaL_Reg URL_methods[] =
    {
        {0, 0},
    };

    static const luaL_Reg URL_meta[] =
    {
        {"__tostring", URL_tostring},
        {"__concat", URL_concat},
        {"__index", URL_index},
        {"__newindex", URL_newindex},
        {"__eq", URL_eq},
        {0, 0},
    };

    void InitializeURL(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        SCRIPT_URL_TYPE_HASH = RegisterUserType(L, SCRIPT_TYPE_NAME_URL, URL_methods, URL_meta);
    }
}
