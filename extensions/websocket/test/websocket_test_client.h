/*
 * Gives the tests two halves of a live connection: a server process that writes a log file, and a
 * client that owns the context, mutex and pool the extension's connections work with. Open
 * prepares a connection and starts its worker; from then on the test and the worker share it, so
 * the static helpers lock its mutex for every access. Results are found by polling, either through
 * the client's helpers or by reading the server's log again. Each connection from Open ends in
 * Close, called by the test or by the client's destructor.
 */
#ifndef WEBSOCKET_TEST_CLIENT_H
#define WEBSOCKET_TEST_CLIENT_H

// Connections of the websocket extension driven from C++ without Lua, and
// the python servers of test/data/ws_server.py on 127.0.0.1 (on the network
// test helpers of the foundation library's tests).

#include <string>
#include <vector>

#include "dlib/dmtime.h"
#include "net_test_util.h"
#include "websocket.h"

namespace wstest
{
    inline std::string ServerScript()
    {
        return std::string(VK_WEBSOCKET_TEST_DATA) + "/ws_server.py";
    }

    // One ws_server.py process: "websockets" (optionally TLS) or "raw".
    struct Server
    {
        // Declared before the process, so it is destroyed after it: the log's directory outlives
        // the process that writes there.
        nettest::TempDir                       m_Dir;
        uint16_t                               m_Port = 0;
        std::unique_ptr<nettest::ChildProcess> m_Process;

        // The port is picked before the process binds it, so another program may take it in
        // between; each of the three attempts therefore picks a new one. The key is passed on only
        // together with a certificate.
        bool Start(const std::string& kind, const std::string& cert = "", const std::string& key = "")
        {
            for (int attempt = 0; attempt < 3; ++attempt)
            {
                m_Port = nettest::PickPort();
                std::vector<std::string> args = {"/usr/bin/python3", ServerScript(), kind, std::to_string(m_Port)};
                if (!cert.empty())
                {
                    args.push_back(cert);
                    args.push_back(key);
                }
                // Storing the new process destroys the one left from a failed attempt.
                m_Process.reset(new nettest::ChildProcess(args, m_Dir / "server.log"));
                if (m_Process->WaitForPort(m_Port))
                    return true;
            }
            return false;
        }

        std::string Log() const { return nettest::ReadFile(m_Dir / "server.log"); }
        std::string Url(const std::string& scheme, const std::string& host, const std::string& path) const
        {
            return scheme + "://" + host + ":" + std::to_string(m_Port) + path;
        }
    };

    // The extension's context with a pool of its own; connections that
    // outlive a test are destroyed with it.
    struct Client
    {
        dmWebsocket::Context m_Context;

        explicit Client(uint32_t max_connections = 8)
        {
            m_Context.m_Mutex = dmMutex::New();
            // Room for 16 connections is made once; Open pushes without growing the array.
            m_Context.m_Connections.SetCapacity(16);
            dmConnectionPool::Params params = {max_connections, 10};
            dmConnectionPool::New(&params, &m_Context.m_Pool);
        }

        ~Client()
        {
            // The connections go first, as they were created from the context whose pool and mutex
            // are deleted next. Close takes that mutex, so it must still exist here.
            while (!m_Context.m_Connections.Empty())
                Close(m_Context.m_Connections.Back());
            dmConnectionPool::Delete(m_Context.m_Pool);
            dmMutex::Delete(m_Context.m_Mutex);
        }

        dmWebsocket::WebsocketConnection* Open(const std::string& url, uint32_t max_message_size = dmWebsocket::MAX_MESSAGE_SIZE)
        {
            dmWebsocket::WebsocketConnection* conn = dmWebsocket::CreateConnection(&m_Context, url.c_str());
            // The deadline, cap and state are all set before StartWorker, because afterwards the
            // worker may read them at any time. The deadline is 10 seconds, in microseconds.
            conn->m_ConnectDeadline = dmTime::GetMonotonicTime() + 10000000;
            conn->m_MaxMessageSize = max_message_size;
            conn->m_State = dmWebsocket::STATE_CONNECTING;
            {
                DM_MUTEX_SCOPED_LOCK(m_Context.m_Mutex);
                m_Context.m_Connections.Push(conn);
            }
            dmWebsocket::StartWorker(conn);
            return conn;
        }

        // Takes the connection off the list under the context's mutex but destroys it after
        // releasing the lock. The pointer is invalid afterwards. EraseSwap does not keep the order
        // of the list.
        void Close(dmWebsocket::WebsocketConnection* conn)
        {
            {
                DM_MUTEX_SCOPED_LOCK(m_Context.m_Mutex);
                for (uint32_t i = 0; i < m_Context.m_Connections.Size(); ++i)
                {
                    if (m_Context.m_Connections[i] == conn)
                    {
                        m_Context.m_Connections.EraseSwap(i);
                        break;
                    }
                }
            }
            dmWebsocket::DestroyConnection(conn);
        }

        static dmWebsocket::State StateOf(dmWebsocket::WebsocketConnection* conn)
        {
            DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
            return conn->m_State;
        }

        // Waits (at most 10 s) for the state.
        static bool WaitState(dmWebsocket::WebsocketConnection* conn, dmWebsocket::State state)
        {
            // The state is sampled every 10 ms, so one that is entered and left between two
            // samples can be missed. Wait for states that last.
            for (int i = 0; i < 1000 && StateOf(conn) != state; ++i)
                dmTime::Sleep(10000);
            return StateOf(conn) == state;
        }

        static void Send(dmWebsocket::WebsocketConnection* conn, const std::string& data, uint8_t opcode = WSLAY_BINARY_FRAME)
        {
            DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
            struct wslay_event_msg msg = {opcode, (const uint8_t*)data.data(), data.size()};
            wslay_event_queue_msg(conn->m_Ctx, &msg);
        }

        // Takes the data messages received so far. Without any, the buffer
        // is left alone: during the handshake the worker fills it unlocked.
        static std::vector<std::string> Take(dmWebsocket::WebsocketConnection* conn)
        {
            DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
            std::vector<std::string> messages;
            if (conn->m_Messages.Empty())
                return messages;
            uint32_t offset = 0;
            for (uint32_t i = 0; i < conn->m_Messages.Size(); ++i)
            {
                uint32_t length = dmWebsocket::DescriptorLength(conn->m_Messages[i]);
                if (dmWebsocket::DescriptorKind(conn->m_Messages[i]) == dmWebsocket::MESSAGE_DATA)
                    messages.emplace_back((const char*)conn->m_Buffer + offset, length);
                // The offset moves on for close messages too, although they are not returned. With
                // data of 3 bytes, a close text of 5 and data of 2, the payloads start at 0, 3 and
                // 8.
                offset += length;
            }
            // Descriptors and bytes are cleared together under the one lock. If only the
            // descriptors went, the next payload would land behind the old bytes while the next
            // call counts from 0.
            conn->m_Messages.SetSize(0);
            conn->m_BufferLength = 0;
            return messages;
        }

        static std::string Status(dmWebsocket::WebsocketConnection* conn)
        {
            DM_MUTEX_SCOPED_LOCK(conn->m_Mutex);
            // An empty string means that no failure was recorded; tests compare with "" for that.
            return conn->m_Status == dmWebsocket::RESULT_OK ? std::string() : conn->m_StatusText;
        }
    };
}

#endif
