// The extension "Websocket" and its Lua module websocket: connect, send
// and disconnect, and the update that delivers connection events.

#include "websocket.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

// The Lua headers declare plain C functions; without C linkage their names would be mangled and
// not match the Lua library at link time.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/dmtime.h"
#include "dlib/http_client.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "script/script.h"

namespace dmWebsocket
{
    // The numbers reach scripts as the "event" field. Initialize publishes each under the same
    // name, so a new event needs an entry in its CONSTANTS table too.
    enum Event
    {
        EVENT_CONNECTED    = 0,
        EVENT_DISCONNECTED = 1,
        EVENT_MESSAGE      = 2,
        EVENT_ERROR        = 3,
    };

    // Never destroyed: connection threads may still read it while exit() runs.
    static Context& g_Websocket = *new Context();

    // The field of the table at index when it is set, else the default;
    // a field of another type is an argument error.
    static bool GetTableField(lua_State* L, int index, const char* name, int type)
    {
        // An absent options argument, or one that is no table, gives the default without an error,
        // as a missing field does.
        if (!lua_istable(L, index))
            return false;
        lua_getfield(L, index, name);
        if (lua_isnil(L, -1))
        {
            // Each path that returns false leaves the stack as it was. On true the field's value
            // stays on top, and the caller has to pop it.
            lua_pop(L, 1);
            return false;
        }
        // Lua's own conversions count as a match: the string "3000" passes as a number and a
        // number passes as a string.
        bool ok = type == LUA_TNUMBER ? lua_isnumber(L, -1) : lua_isstring(L, -1);
        if (!ok)
        {
            // The type name is taken while the value is still on the stack. luaL_argerror doesn't
            // return, and it names index as the argument number, so index must be the real
            // argument position and not one relative to the top.
            const char* got = luaL_typename(L, -1);
            lua_pop(L, 1);
            luaL_argerror(L, index, lua_pushfstring(L, "'%s' must be a %s, got %s", name, lua_typename(L, type), got));
        }
        return true;
    }

    static lua_Number CheckTableNumber(lua_State* L, int index, const char* name, lua_Number default_value)
    {
        if (!GetTableField(L, index, name, LUA_TNUMBER))
            return default_value;
        lua_Number value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    // The text stays referenced by the table at index.
    // The most a connection's buffer may take.
    static const uint32_t MAX_BUFFER_SIZE = 64u << 20;

    static const char* CheckTableString(lua_State* L, int index, const char* name, const char* default_value)
    {
        if (!GetTableField(L, index, name, LUA_TSTRING))
            return default_value;
        const char* value = lua_tostring(L, -1);
        lua_pop(L, 1);
        return value;
    }

    // Compares addresses only and never follows conn, so a handle that a script kept after its
    // connection was destroyed can be tested here. It reads the list without the context lock,
    // which holds as long as the calling thread is the one that changes the list, as in Connect,
    // Update and Finalize.
    static bool IsListed(WebsocketConnection* conn)
    {
        for (uint32_t i = 0; i < g_Websocket.m_Connections.Size(); ++i)
        {
            if (g_Websocket.m_Connections[i] == conn)
                return true;
        }
        return false;
    }

    // Deadline of a connect time-out in milliseconds; bad values end at once.
    static uint64_t DeadlineAfter(lua_Number milliseconds)
    {
        uint64_t now = dmTime::GetMonotonicTime();
        // Written as a negation so that NaN, for which each comparison is false, ends here
        // together with zero and negative values.
        if (!(milliseconds > 0))
            return now;
        // The factor 1000 turns milliseconds into the clock's microseconds: the default of 3000
        // puts the deadline 3,000,000 after now. Converting a double beyond the range of uint64_t
        // is undefined, so sums from 1.8e19 on, infinity included, become UINT64_MAX, a little
        // above that bound.
        double deadline = fma((double)milliseconds, 1000.0, (double)now);
        return deadline >= 1.8e19 ? UINT64_MAX : (uint64_t)deadline;
    }

    static bool HasControlBytes(const char* text)
    {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
        // and count as below 0x20. Tab, carriage return and line feed all count as control bytes.
        for (const char* c = text; *c; ++c)
            if ((unsigned char)*c < 0x20 || *c == 0x7f)
                return true;
        return false;
    }

    // The extra header text follows a line end and is followed by one unless
    // it ends in one: an empty line there, also one of bare line feeds
    // (lenient servers take those for line ends), would end the request
    // early and begin another.
    static bool FormsEmptyLine(const char* headers)
    {
        // "A: 1\r\n" becomes "\r\nA: 1\r\n" and passes. "A: 1\n" doesn't end in a full line end,
        // becomes "\r\nA: 1\n\r\n" and is caught by the second search. The test for n < 2 keeps
        // headers + n - 2 from pointing before the text.
        const size_t n = strlen(headers);
        std::string framed = "\r\n";
        framed += headers;
        if (n < 2 || strcmp(headers + n - 2, "\r\n") != 0)
            framed += "\r\n";
        return framed.find("\n\n") != std::string::npos || framed.find("\n\r\n") != std::string::npos;
    }

    static int Connect(lua_State* L)
    {
        // The stack check expects exactly one more value at return, the connection handle.
        DM_LUA_STACK_CHECK(L, 1);
        if (!g_Websocket.m_Initialized)
            return DM_LUA_ERROR("The web socket module isn't initialized");
        size_t url_length = 0;
        const char* url = luaL_checklstring(L, 1, &url_length);
        // The URL's host and path and the protocol go into the request as
        // they are: nothing in them may end a line, nor a NUL cut them short.
        if (strlen(url) != url_length || !dmHttpClient::IsVisibleText(url))
            return DM_LUA_ERROR("The url must not contain spaces or control characters: '%s'", url);
        lua_Number timeout = CheckTableNumber(L, 2, "timeout", 3000);
        const char* headers = CheckTableString(L, 2, "headers", 0);
        if (headers && !*headers)
            headers = 0; // no lines to add
        if (headers && FormsEmptyLine(headers))
            return DM_LUA_ERROR("The header field must not contain double '\\r\\n\\r\\n': '%s'", headers);
        const char* protocol = CheckTableString(L, 2, "protocol", 0);
        if (protocol && HasControlBytes(protocol))
            return DM_LUA_ERROR("The protocol must not contain control characters: '%s'", protocol);
        // The url and the options are checked before this point, so an error raised by one of
        // those checks leaves neither a callback nor a connection record behind.
        dmScript::LuaCallbackInfo* callback = dmScript::CreateCallback(L, 3);

        WebsocketConnection* conn = CreateConnection(&g_Websocket, url);
        conn->m_ConnectDeadline = DeadlineAfter(timeout);
        // The record gets its own copies, as Lua may collect its strings once this call has
        // returned while the connection lives on.
        conn->m_Headers = headers ? strdup(headers) : 0;
        conn->m_Protocol = protocol ? strdup(protocol) : 0;
        conn->m_Callback = callback;
        // The update must not take the new record for an ended one.
        conn->m_State = STATE_CONNECTING;
        {
            // Push needs free room, so a full list first grows by two. Growing may move the array,
            // which is why the list changes under the context lock.
            DM_MUTEX_SCOPED_LOCK(g_Websocket.m_Mutex);
            if (g_Websocket.m_Connections.Full())
                g_Websocket.m_Connections.OffsetCapacity(2);
            g_Websocket.m_Connections.Push(conn);
        }
        // Started only once the record is listed and complete: the worker gives up on a connection
        // that IsConnectionListed doesn't find, and it reads the deadline without taking a lock.
        StartWorker(conn);
        lua_pushlightuserdata(L, conn);
        return 1;
    }

    // Takes the caller's stack check because the error is raised through it. The result is just an
    // address from the script: look it up with IsListed before following it.
    static WebsocketConnection* CheckConnectionArgument(lua_State* L, dmScript::LuaStackCheck& check)
    {
        if (!lua_islightuserdata(L, 1))
        {
            check.Error("The first argument must be a valid connection!");
            return 0;
        }
        return (WebsocketConnection*)lua_touserdata(L, 1);
    }

    static int Disconnect(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        if (!g_Websocket.m_Initialized)
            return DM_LUA_ERROR("The web socket module isn't initialized");
        WebsocketConnection* conn = CheckConnectionArgument(L, _DM_LuaStackCheck);
        // A handle that is no longer listed is ignored here, so a script may disconnect after the
        // end was delivered. Send raises an error for the same handle.
        if (!IsListed(conn))
            return 0;
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        // The close frame is only queued here. PollLoop sees the new state, leaves, and
        // FlushQueuedFrames then sends the frame. Both changes happen under one lock, so the
        // worker can't see the state without the frame. During a handshake there is no frame to
        // queue, and the state alone makes the worker's next Advance fail.
        if (conn->m_State == STATE_CONNECTED && conn->m_Ctx)
            wslay_event_queue_close(conn->m_Ctx, WSLAY_CODE_NORMAL_CLOSURE, 0, 0);
        if (conn->m_State != STATE_DISCONNECTED)
            SetState(conn, STATE_DISCONNECTED);
        return 0;
    }

    static int Send(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        if (!g_Websocket.m_Initialized)
            return DM_LUA_ERROR("The web socket module isn't initialized");
        WebsocketConnection* conn = CheckConnectionArgument(L, _DM_LuaStackCheck);
        if (!conn || !IsListed(conn))
            return DM_LUA_ERROR("Invalid connection");
        size_t length = 0;
        const char* data = luaL_checklstring(L, 2, &length);
        lua_Number type = CheckTableNumber(L, 3, "type", WSLAY_BINARY_FRAME);
        // Compared before the cast to uint8_t, so a value such as 1.5 is refused and not cut down
        // to a valid type.
        if (type != WSLAY_TEXT_FRAME && type != WSLAY_BINARY_FRAME)
            return DM_LUA_ERROR("The message type must be websocket.DATA_TYPE_TEXT or websocket.DATA_TYPE_BINARY");

        // A Lua error unwinds no C++ scope: the lock is released before raising.
        int r = 0;
        dmMutex::Lock(conn->m_Mutex);
        bool connected = conn->m_State == STATE_CONNECTED;
        if (connected)
        {
            struct wslay_event_msg msg = {(uint8_t)type, (const uint8_t*)data, length};
            // This queues the message, and the worker's next PollWslay sends it. The state test
            // under the same lock is what vouches for m_Ctx, since the worker sets it up before it
            // moves to STATE_CONNECTED. A refused message is logged as a warning and raises no
            // error in the script.
            r = wslay_event_queue_msg(conn->m_Ctx, &msg);
        }
        dmMutex::Unlock(conn->m_Mutex);
        if (!connected)
            return DM_LUA_ERROR("Connection isn't connected");
        if (r != 0)
            LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "Failed to send on websocket: %s", WslayErrorToString(r));
        return 0;
    }

    // Carries one event through InvokeCallback's untyped pointer to PushEvent. It lives on
    // Deliver's stack and borrows the payload, so neither may be kept beyond the call.
    struct EventArgs
    {
        WebsocketConnection* m_Connection;
        Event m_Event;
        const uint8_t* m_Message;
        uint32_t m_Length;
    };

    // Leaves exactly two values for the callback, the handle and the event table; the nested
    // tables are taken off again by lua_setfield.
    static void PushEvent(lua_State* L, void* user_data)
    {
        const EventArgs* args = (const EventArgs*)user_data;
        WebsocketConnection* conn = args->m_Connection;
        lua_pushlightuserdata(L, conn);
        lua_newtable(L);
        dmScript::SetField(L, "event", args->m_Event);
        dmScript::SetField(L, "message", (const char*)args->m_Message, args->m_Length);
        if (args->m_Event == EVENT_DISCONNECTED)
        {
            dmScript::SetField(L, "code", conn->m_CloseCode);
        }
        if (HandshakeResponse* response = conn->m_HandshakeResponse)
        {
            // The tables nest on the stack: with "headers" on top, -2 is the response table. Once
            // that is stored the response is on top, and -2 is the event table. A header name that
            // occurs twice keeps its last value.
            lua_newtable(L);
            dmScript::SetField(L, "status", response->m_StatusCode);
            dmScript::SetField(L, "response", response->m_Body.data(), response->m_Body.size());
            lua_newtable(L);
            for (const HttpHeader& header : response->m_Headers)
            {
                dmScript::SetField(L, header.m_Name.c_str(), header.m_Value.c_str());
            }
            lua_setfield(L, -2, "headers");
            lua_setfield(L, -2, "handshake_response");
        }
    }

    // Calls the connection's callback with one event.
    static void Deliver(WebsocketConnection* conn, Event event, const uint8_t* message, uint32_t length)
    {
        if (!dmScript::IsCallbackValid(conn->m_Callback))
            return;
        EventArgs args = {conn, event, message, length};
        bool set_up = false;
        dmScript::InvokeCallback(conn->m_Callback, PushEvent, &args, &set_up);
        // Returns before the handshake response is released, so the next event that gets through
        // still carries it.
        if (!set_up)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to setup callback");
            return;
        }
        // the handshake response goes with the first event delivered
        delete conn->m_HandshakeResponse;
        conn->m_HandshakeResponse = 0;
    }

    // Connected (once) and the received messages; a close message ends the
    // connection and the walk.
    static void DeliverReceived(WebsocketConnection* conn)
    {
        // Held while the script's callbacks run, so the worker can't add to the buffer during the
        // walk. A callback that calls send or disconnect on this connection locks it again on the
        // same thread, so the mutex has to be recursive.
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        // Messages can still be waiting when the worker has already ended the connection. They
        // count as connected, so the script sees the connected event before its first message.
        bool connected = conn->m_State == STATE_CONNECTED || !conn->m_Messages.Empty();
        if (connected && !conn->m_ConnectedDelivered)
        {
            conn->m_ConnectedDelivered = true;
            Deliver(conn, EVENT_CONNECTED, (const uint8_t*)"", 0);
        }
        // Payloads lie back to back in descriptor order.
        uint32_t offset = 0;
        // Messages of 5 and 3 bytes are read at offsets 0 and 5; the offset is not stored but is
        // the sum of the lengths before it.
        for (uint32_t i = 0; i < conn->m_Messages.Size(); ++i)
        {
            uint64_t d = conn->m_Messages[i];
            uint32_t length = DescriptorLength(d);
            if (DescriptorKind(d) == MESSAGE_CLOSE)
            {
                // An OK status keeps DeliverEnd from sending an error event for a regular close.
                // The end itself is delivered by a later Update, which finds no messages pending.
                conn->m_Status = RESULT_OK;
                SetState(conn, STATE_DISCONNECTED);
                conn->m_CloseCode = DescriptorCode(d);
                break;
            }
            Deliver(conn, EVENT_MESSAGE, conn->m_Buffer + offset, length);
            offset += length;
        }
        // Descriptors and buffer are emptied together: as offsets are sums of lengths, resetting
        // just one would shift every later payload.
        conn->m_Messages.SetSize(0);
        conn->m_BufferLength = 0;
        conn->m_Buffer[0] = 0;
    }

    static void DeliverEnd(WebsocketConnection* conn)
    {
        DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
        // A failure gives the script two events: an error with the status text, then the
        // disconnect, whose message is empty because the buffer is reset in between.
        if (conn->m_Status != RESULT_OK)
        {
            Deliver(conn, EVENT_ERROR, (const uint8_t*)conn->m_StatusText.data(), (uint32_t)conn->m_StatusText.size());
            conn->m_BufferLength = 0;
            conn->m_Buffer[0] = 0;
        }
        Deliver(conn, EVENT_DISCONNECTED, conn->m_Buffer, (uint32_t)conn->m_BufferLength);
    }

    static ExtensionResult Update(ExtensionParams*)
    {
        // Without an increment here, since an erased slot is filled again and must be visited once
        // more. Size and element are read afresh each round because a callback may call connect
        // and grow the list.
        for (uint32_t i = 0; i < g_Websocket.m_Connections.Size();)
        {
            WebsocketConnection* conn = g_Websocket.m_Connections[i];
            State state;
            bool pending;
            {
                // A short look under the lock. Connections that are still dialing or in their
                // handshake match neither branch below and are left to their worker.
                DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
                state = conn->m_State;
                pending = !conn->m_Messages.Empty();
            }
            // Messages that came before a failure are delivered before its end.
            if (state == STATE_CONNECTED || state == STATE_DISCONNECTING || pending)
                DeliverReceived(conn);
            else if (state == STATE_DISCONNECTED)
            {
                // The end is delivered while the record is still listed, so the callback can use
                // the handle. It is taken off the list before it is destroyed, so that no lookup
                // finds a dead record.
                DeliverEnd(conn);
                {
                    DM_MUTEX_SCOPED_LOCK(g_Websocket.m_Mutex);
                    // The last element moves into slot i: erasing A from A, B, C gives C, B, and i
                    // stays 0 so that C gets its turn.
                    g_Websocket.m_Connections.EraseSwap(i);
                }
                DestroyConnection(conn);
                continue;
            }
            ++i;
        }
        return EXTENSION_RESULT_OK;
    }

    static const luaL_Reg MODULE_FUNCTIONS[] = {
        {"connect", Connect},
        {"disconnect", Disconnect},
        {"send", Send},
        {0, 0},
    };

    static ExtensionResult AppInitialize(ExtensionAppParams* params)
    {
        HConfigFile config = params->m_ConfigFile;
        // One buffer of this size per connection.
        g_Websocket.m_BufferSize = dmConfigFile::GetCount(config, "websocket.buffer_size", 65536, MAX_BUFFER_SIZE, 64);
        g_Websocket.m_SocketTimeout = dmConfigFile::GetInt(config, "websocket.socket_timeout", 500000);
        SetDebugLevel(DebugLevelFromText(dmConfigFile::GetString(config, "websocket.debug", "disabled")));
        dmConnectionPool::Params pool_params;
        // Pool handles index connections in 16 bits.
        pool_params.m_MaxConnections = dmConfigFile::GetCount(config, "websocket.max_connections", 2, 0xffff);
        pool_params.m_MaxKeepAlive = 10;
        dmConnectionPool::Result r = dmConnectionPool::New(&pool_params, &g_Websocket.m_Pool);
        // Leaves before m_Initialized is set, so Initialize will register no Lua module.
        if (r != dmConnectionPool::RESULT_OK)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to create connection pool: %d", (int)r);
            return -1;
        }
        // AppFinalize leaves the mutex and the list in place, so a second start takes them over
        // instead of making new ones.
        if (!g_Websocket.m_Mutex)
            g_Websocket.m_Mutex = dmMutex::New();
        if (g_Websocket.m_Connections.Capacity() == 0)
            g_Websocket.m_Connections.SetCapacity(4);
        g_Websocket.m_Initialized = true;
        return EXTENSION_RESULT_OK;
    }

    static ExtensionResult AppFinalize(ExtensionAppParams*)
    {
        if (g_Websocket.m_Pool)
        {
            // The shutdown comes before the delete so that sockets in use are cut off first; a
            // worker that dials then can get RESULT_SHUT_DOWN.
            dmConnectionPool::Shutdown(g_Websocket.m_Pool, dmSocket::SHUTDOWNTYPE_READWRITE);
            dmConnectionPool::Delete(g_Websocket.m_Pool);
            g_Websocket.m_Pool = 0;
        }
        g_Websocket.m_Initialized = false;
        return EXTENSION_RESULT_OK;
    }

    static ExtensionResult Initialize(ExtensionParams* params)
    {
        if (!g_Websocket.m_Initialized)
            return EXTENSION_RESULT_OK;
        lua_State* L = params->m_L;
        DM_LUA_STACK_CHECK(L, 0);
        // Leaves the module's table on the stack, where the loop below adds the constants. The
        // lua_pop after it restores the balance of zero that the stack check expects.
        luaL_register(L, "websocket", MODULE_FUNCTIONS);
        static const struct
        {
            const char* m_Name;
            int         m_Value;
        } CONSTANTS[] = {
            {"EVENT_CONNECTED", EVENT_CONNECTED}, {"EVENT_DISCONNECTED", EVENT_DISCONNECTED},
            {"EVENT_MESSAGE", EVENT_MESSAGE},     {"EVENT_ERROR", EVENT_ERROR},
            {"DATA_TYPE_TEXT", WSLAY_TEXT_FRAME}, {"DATA_TYPE_BINARY", WSLAY_BINARY_FRAME},
        };
        for (const auto& c : CONSTANTS)
        {
            dmScript::SetField(L, c.m_Name, c.m_Value);
        }
        lua_pop(L, 1);
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Registered %s extension", "websocket");
        return EXTENSION_RESULT_OK;
    }

    static ExtensionResult Finalize(ExtensionParams*)
    {
        // Takes connections from the back and destroys each outside the context lock. No events
        // are delivered, so scripts see no disconnect for connections that are open at exit.
        while (!g_Websocket.m_Connections.Empty())
        {
            WebsocketConnection* conn = g_Websocket.m_Connections.Back();
            {
                DM_MUTEX_SCOPED_LOCK(g_Websocket.m_Mutex);
                g_Websocket.m_Connections.Pop();
            }
            DestroyConnection(conn);
        }
        return EXTENSION_RESULT_OK;
    }
}

// Static because the engine links the registered description into its list of extensions and uses
// it for the whole run.
static ExtensionDescBuffer g_WebsocketDesc;

void Websocket()
{
    // The functions go by position: the pair for the application, the pair for a script context,
    // then the update. Initialize, Finalize and Update share one signature, so the compiler
    // wouldn't notice a swap.
    ExtensionRegister(&g_WebsocketDesc, sizeof(g_WebsocketDesc), "Websocket", dmWebsocket::AppInitialize,
                      dmWebsocket::AppFinalize, dmWebsocket::Initialize, dmWebsocket::Finalize, dmWebsocket::Update, 0);
}
