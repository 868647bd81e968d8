// URL resolution relative to the running instance and the msg module.

#include "script/script_private.h"

#include "ddf/ddf.h"

#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/hash.h"

#include <string.h>

namespace dmScript
{
    // Turns Lua values into message addresses and moves messages between Lua and the message
    // system. The indexed ResolveURL accepts a URL, text, a hash or nothing, filling the gaps from
    // the running instance, and hands text that is not fully qualified to the text version.
    // Msg_Post uses it for both receiver and sender, then packs the message table into a fixed
    // buffer. PushMessageArgs does the reverse for a received message, choosing the decoder by
    // what Msg_Post stored with it.
    static const uint32_t MAX_MESSAGE_DATA_SIZE = 2048;
    static const char URL_FORMS_ERROR[] = "Only %s.%s(), %s.%s(\"[socket:][path][#fragment]\") or %s.%s(socket, path, fragment) is supported.";
    static const char PARSE_ERROR[] = "Could not parse '%s' because the URL is invalid (should be [socket:][path][#fragment]).";

    // A valid name without a socket is accepted, so a URL can be built before its socket exists.
    // Msg_Post reports the missing socket when it sends.
    static inline bool SocketResultAccepted(dmMessage::Result result)
    {
        return result == dmMessage::MESSAGE_RESULT_OK || result == dmMessage::MESSAGE_RESULT_NAME_OK_SOCKET_NOT_FOUND;
    }

    // Checks and hashes the socket part of a parsed URL.
    static dmMessage::Result GetSocketPart(const dmMessage::StringURL& parts, dmMessage::HSocket* socket, char name[dmMessage::MAX_SOCKET_NAME_LENGTH + 1])
    {
        // The part points into the URL text and has no terminator of its own, hence the copy. Its
        // length is capped so that the zero always fits.
        uint32_t size = parts.m_SocketSize < dmMessage::MAX_SOCKET_NAME_LENGTH ? parts.m_SocketSize : dmMessage::MAX_SOCKET_NAME_LENGTH;
        memcpy(name, parts.m_Socket, size);
        name[size] = 0;
        return dmMessage::GetSocket(name, socket);
    }

    static inline HashValue64 HashPart(const char* text, uint32_t size)
    {
        // An empty part becomes 0, the value that stands for no part, rather than the hash of an
        // empty text.
        return size ? dmHashBuffer64(text, size) : 0;
    }

    // The current instance's URL, all zero without one.
    static void DefaultURL(lua_State* L, dmMessage::URL* out)
    {
        dmMessage::ResetURL(out);
        GetURL(L, out);
    }

    // Resolves text against default_url and returns failures as results instead of raising them
    // itself. The caller must have reset out, since "." leaves its fragment as it was and the
    // socket case asserts that _reserved is 0.
    dmMessage::Result ResolveURL(lua_State* L, const char* text, dmMessage::URL* out, const dmMessage::URL* default_url)
    {
        // "#" is the default URL with its fragment; "." below is the same object without one.
        if (strcmp(text, "#") == 0)
        {
            *out = *default_url;
            return dmMessage::MESSAGE_RESULT_OK;
        }
        if (strcmp(text, ".") == 0)
        {
            out->m_Socket = default_url->m_Socket;
            out->m_Path = default_url->m_Path;
            return dmMessage::MESSAGE_RESULT_OK;
        }
        dmMessage::StringURL parts;
        dmMessage::Result result = dmMessage::ParseURL(text, &parts);
        if (result != dmMessage::MESSAGE_RESULT_OK)
            return result;

        if (parts.m_SocketSize > 0)
        {
            dmAssert(out->_reserved == 0);
            char name[dmMessage::MAX_SOCKET_NAME_LENGTH + 1];
            result = GetSocketPart(parts, &out->m_Socket, name);
            if (!SocketResultAccepted(result))
                return result;
            // With a socket given, the path is hashed as written and not made relative to the
            // instance: "main:enemy" gets the hash of "enemy".
            out->m_Path = HashPart(parts.m_Path, parts.m_PathSize);
        }
        else
        {
            out->m_Socket = default_url->m_Socket;
            if (parts.m_PathSize > 0)
                ResolvePath(L, parts.m_Path, parts.m_PathSize, &out->m_Path);
            else
                out->m_Path = default_url->m_Path;
        }

        // The fragment is inherited only when the text names no part at all. "#sprite" keeps the
        // default socket and path with its own fragment, while "enemy" gets fragment 0, as the
        // default fragment belongs to another object.
        if (parts.m_FragmentSize > 0)
            out->m_Fragment = dmHashBuffer64(parts.m_Fragment, parts.m_FragmentSize);
        else if (parts.m_SocketSize > 0 || parts.m_PathSize > 0)
            out->m_Fragment = 0;
        else
            out->m_Fragment = default_url->m_Fragment;
        return dmMessage::MESSAGE_RESULT_OK;
    }

    // Resolves the Lua value at index and raises a Lua error when it cannot. If default_out is
    // given, each successful path also stores the running instance's URL there, which Msg_Post
    // uses as the sender.
    dmMessage::Result ResolveURL(lua_State* L, int index, dmMessage::URL* out, dmMessage::URL* default_out)
    {
        if (IsURL(L, index))
        {
            *out = *(dmMessage::URL*)lua_touserdata(L, index);
            if (default_out)
                DefaultURL(L, default_out);
            return dmMessage::MESSAGE_RESULT_OK;
        }

        int type = lua_type(L, index);
        bool is_text = type == LUA_TSTRING || type == LUA_TNUMBER;
        // lua_tostring turns a number into a string in place on the stack, so it is called only
        // for these two types; the type was read before that.
        const char* text = is_text ? lua_tostring(L, index) : 0;
        if (text)
        {
            // Fully qualified: socket and an absolute path; no instance needed.
            dmMessage::StringURL parts;
            // "main:/enemy#sprite" is handled here. "main:enemy" has no leading slash and goes on
            // to the general text case below.
            if (dmMessage::ParseURL(text, &parts) == dmMessage::MESSAGE_RESULT_OK && parts.m_SocketSize > 0 &&
                parts.m_PathSize > 0 && parts.m_Path[0] == '/')
            {
                char name[dmMessage::MAX_SOCKET_NAME_LENGTH + 1];
                // Built in a local, so out is untouched if one of the errors below is raised.
                dmMessage::URL url;
                dmMessage::ResetURL(&url);
                dmMessage::Result result = GetSocketPart(parts, &url.m_Socket, name);
                // luaL_error does not return; the cast only gives the expression the function's
                // return type.
                if (result == dmMessage::MESSAGE_RESULT_INVALID_SOCKET_NAME)
                    return (dmMessage::Result)luaL_error(L, "The socket '%s' name is invalid.", name);
                if (!SocketResultAccepted(result))
                    return (dmMessage::Result)luaL_error(L, "Error when checking socket '%s': %d.", name, (int)result);
                url.m_Path = dmHashBuffer64(parts.m_Path, parts.m_PathSize);
                url.m_Fragment = HashPart(parts.m_Fragment, parts.m_FragmentSize);
                *out = url;
                if (default_out)
                    DefaultURL(L, default_out);
                return dmMessage::MESSAGE_RESULT_OK;
            }
        }

        dmMessage::URL default_url;
        DefaultURL(L, &default_url);
        if (default_out)
            *default_out = default_url;

        // LUA_TNONE covers msg.url() called without arguments, where index 1 does not exist.
        if (type == LUA_TNONE || type == LUA_TNIL)
        {
            *out = default_url;
            return dmMessage::MESSAGE_RESULT_OK;
        }
        if (text)
        {
            dmMessage::StringURL parts;
            if (dmMessage::ParseURL(text, &parts) != dmMessage::MESSAGE_RESULT_OK)
                return (dmMessage::Result)luaL_error(L, PARSE_ERROR, text);
            // Gives the text version the cleared out that it needs.
            dmMessage::ResetURL(out);
            dmMessage::Result result = ResolveURL(L, text, out, &default_url);
            // From here a failed result becomes a Lua error that quotes the text the script
            // passed.
            switch (result)
            {
                case dmMessage::MESSAGE_RESULT_OK:
                    return result;
                case dmMessage::MESSAGE_RESULT_MALFORMED_URL:
                    return (dmMessage::Result)luaL_error(L, PARSE_ERROR, text);
                case dmMessage::MESSAGE_RESULT_INVALID_SOCKET_NAME:
                    return (dmMessage::Result)luaL_error(L, "The socket name in '%s' is invalid.", text);
                case dmMessage::MESSAGE_RESULT_SOCKET_NOT_FOUND:
                    return (dmMessage::Result)luaL_error(L, "The socket in '%s' could not be found.", text);
                default:
                    return (dmMessage::Result)luaL_error(L, "Error when resolving the URL '%s': %d.", text, (int)result);
            }
        }
        // A bare hash is a path in the current socket, with no fragment. _reserved is cleared too,
        // as out is not reset on this path.
        if (IsHash(L, index))
        {
            out->m_Socket = default_url.m_Socket;
            out->_reserved = 0;
            out->m_Path = *ToHash(L, index);
            out->m_Fragment = 0;
            return dmMessage::MESSAGE_RESULT_OK;
        }
        return (dmMessage::Result)TypeError(L, index, "url");
    }

    // msg.url(), msg.url(text, hash or url), msg.url(socket, path, fragment)
    static int Msg_Url(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        int top = lua_gettop(L);
        dmMessage::URL url;
        dmMessage::ResetURL(&url);
        // No argument and one argument share a path, since ResolveURL takes a missing value as the
        // current instance.
        if (top <= 1)
        {
            ResolveURL(L, 1, &url, 0);
            PushURL(L, url);
            return 1;
        }
        // Two arguments, or more than three, match no supported form. The format takes the module
        // and function name three times.
        if (top != 3)
            return DM_LUA_ERROR(URL_FORMS_ERROR, "msg", "url", "msg", "url", "msg", "url");

        dmMessage::URL instance;
        DefaultURL(L, &instance);

        bool socket_nil = lua_isnil(L, 1);
        if (socket_nil)
        {
            url.m_Socket = instance.m_Socket;
        }
        else if (IsHash(L, 1))
        {
            // A hash is used as the socket as it is, without the name check that text gets below.
            url.m_Socket = *ToHash(L, 1);
        }
        else
        {
            const char* name = lua_tostring(L, 1);
            dmMessage::Result result = dmMessage::GetSocket(name, &url.m_Socket);
            if (result == dmMessage::MESSAGE_RESULT_INVALID_SOCKET_NAME)
                return DM_LUA_ERROR("The socket '%s' name is invalid.", name);
            if (!SocketResultAccepted(result))
                return DM_LUA_ERROR("Error when getting socket '%s': %d.", name, (int)result);
        }

        bool path_nil = lua_isnil(L, 2);
        if (path_nil)
        {
            // A nil path means the instance's own path only if the socket is nil too. With a
            // socket and a fragment it is an error, and with a socket alone the path stays 0.
            if (socket_nil)
                url.m_Path = instance.m_Path;
            else if (!lua_isnil(L, 3))
                return DM_LUA_ERROR("Can't resolve id with specified socket and fragment.");
        }
        else if (lua_type(L, 2) == LUA_TSTRING)
        {
            size_t length = 0;
            const char* path = lua_tolstring(L, 2, &length);
            // Text is resolved relative to the instance only in the current socket; for a named
            // socket it is hashed as written.
            if (socket_nil)
                ResolvePath(L, path, (uint32_t)length, &url.m_Path);
            else
                url.m_Path = dmHashBuffer64(path, (uint32_t)length);
        }
        else
        {
            url.m_Path = CheckHash(L, 2);
        }

        if (lua_type(L, 3) == LUA_TSTRING)
        {
            size_t length = 0;
            const char* fragment = lua_tolstring(L, 3, &length);
            url.m_Fragment = dmHashBuffer64(fragment, (uint32_t)length);
        }
        else if (!lua_isnil(L, 3))
        {
            url.m_Fragment = CheckHash(L, 3);
        }
        else if (socket_nil && path_nil)
        {
            // Reached when all three are nil, which gives the instance's full URL. With a path but
            // no fragment, as in msg.url(nil, "enemy", nil), the fragment stays 0.
            url.m_Fragment = instance.m_Fragment;
        }

        PushURL(L, url);
        return 1;
    }

    // The reverse text of a hash, or "<unknown>".
    static const char* ReverseOrUnknown(HashValue64 hash)
    {
        const char* text = (const char*)dmHashReverse64(hash, 0);
        return text ? text : "<unknown>";
    }

    // msg.post(receiver, message_id[, message])
    static int Msg_Post(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        int top = lua_gettop(L);
        // ResolveURL would take nil as the current instance, so without this test a message to a
        // nil receiver would go to the sender.
        if (lua_isnil(L, 1))
            return DM_LUA_ERROR("The receiver shouldn't be `nil`");

        dmMessage::URL receiver;
        dmMessage::URL sender;
        dmMessage::ResetURL(&receiver);
        dmMessage::ResetURL(&sender);
        ResolveURL(L, 1, &receiver, &sender);

        HashValue64 message_id;
        int id_type = lua_type(L, 2);
        if (id_type == LUA_TSTRING || id_type == LUA_TNUMBER)
            message_id = dmHashString64(lua_tostring(L, 2));
        else
            message_id = CheckHash(L, 2);

        // Holds either a packed message structure or a serialized table; the alignment is for the
        // structure's fields.
        alignas(16) char data[MAX_MESSAGE_DATA_SIZE];
        uint32_t data_size = 0;
        // The id alone decides the format: an id with a descriptor is packed as that type, any
        // other as a plain Lua table.
        const dmDDF::Descriptor* descriptor = dmDDF::GetDescriptorFromHash(message_id);
        if (descriptor)
        {
            if (IsNativeOnlyMessage(descriptor))
                return DM_LUA_ERROR("Messages of type '%s' carry native data and cannot be posted from a script.",
                                    ReverseOrUnknown(message_id));
            if (descriptor->m_Size > MAX_MESSAGE_DATA_SIZE)
                return DM_LUA_ERROR("The message is too large to be sent (%d bytes, max is %d).", (int)descriptor->m_Size, (int)MAX_MESSAGE_DATA_SIZE);
            // A missing message is packed from an empty table, so CheckDDF still fills in the
            // structure.
            if (top < 3)
            {
                lua_newtable(L);
                data_size = CheckDDF(L, descriptor, data, sizeof(data), -1);
                lua_pop(L, 1);
            }
            else
            {
                // An explicit nil raises here, whereas a message without a descriptor accepts nil
                // and is sent with no data.
                luaL_checktype(L, 3, LUA_TTABLE);
                data_size = CheckDDF(L, descriptor, data, sizeof(data), 3);
            }
        }
        else if (top >= 3 && !lua_isnil(L, 3))
        {
            data_size = CheckTable(L, data, sizeof(data), 3);
        }

        // The descriptor pointer travels with the message, and PushMessageArgs casts it back to
        // pick the decoder. It is 0 for plain tables.
        dmMessage::Result result = dmMessage::Post(&sender, &receiver, message_id, 0, (uintptr_t)descriptor, data, data_size, 0);
        // This result gets a message of its own with both addresses written out, since the URL may
        // have been built without its socket existing.
        if (result == dmMessage::MESSAGE_RESULT_SOCKET_NOT_FOUND)
        {
            char sender_text[512];
            char receiver_text[512];
            UrlToString(&sender, sender_text, sizeof(sender_text));
            UrlToString(&receiver, receiver_text, sizeof(receiver_text));
            return DM_LUA_ERROR("Could not find socket '%s' when sending message '%s' from '%s' to '%s'.",
                                ReverseOrUnknown(receiver.m_Socket), ReverseOrUnknown(message_id), sender_text, receiver_text);
        }
        if (result != dmMessage::MESSAGE_RESULT_OK)
        {
            const char* name = dmMessage::GetSocketName(receiver.m_Socket);
            return DM_LUA_ERROR("Could not send message to %s.", name ? name : "<unknown>");
        }
        return 0;
    }

    // Pushes the id, the message and the sender, in that order, as three arguments for a handler.
    void PushMessageArgs(lua_State* L, const dmMessage::Message* message)
    {
        DM_LUA_STACK_CHECK(L, 3);
        PushHash(L, message->m_Id);
        // Follows the choices of Msg_Post: a descriptor means a packed structure, data without one
        // a serialized table. With neither, the handler gets an empty table and not nil, so it can
        // index it without a test.
        if (message->m_Descriptor)
            PushDDF(L, (const dmDDF::Descriptor*)message->m_Descriptor, (const char*)message->m_Data, true);
        else if (message->m_DataSize > 0)
            PushTable(L, (const char*)message->m_Data, message->m_DataSize);
        else
            lua_newtable(L);
        PushURL(L, message->m_Sender);
    }

    static const luaL_Reg MSG_FUNCTIONS[] =
    {
        {"url", Msg_Url},
        {"post", Msg_Post},
        {0, 0},
    };

    void InitializeMsg(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        InitializeURL(L);
        luaL_register(L, "msg", MSG_FUNCTIONS);
        // luaL_register leaves the module table on the stack.
        lua_pop(L, 1);
    }
}
