// The log: lines formatted, written to the console, the file, listeners and clients.
// Any thread logs; listeners run on the log thread.

#include "log.h"

#include "array.h"
#include "dlib.h"
#include "dm_assert.h"
#include "dmtime.h"
#include "dstrings.h"
#include "message.h"
#include "socket.h"
#include "spinlock.h"
#include "thread.h"

#include <atomic>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

namespace dmLog
{
    // Bytes written to the log file after which it takes no more lines.
    static const uint32_t MAX_LOG_FILE_SIZE = 0x1FFFFFF;
    // 23 characters and a NUL, 24 bytes in all; FormatLine takes its sizeof to find where the
    // notice starts.
    static const char TRUNCATION_NOTICE[] = "...\n[Output truncated]\n";

    static const uint32_t MAX_LISTENERS = 32;
    static const uint32_t MAX_CONNECTIONS = 16;
    static const uint32_t LOG_THREAD_STACK_SIZE = 512 * 1024;
    static const uint32_t LOG_THREAD_SLEEP = 30000;
    static const int SERVER_BACKLOG = 32;

    static const char CONNECTION_OK[] = "0 OK\n";
    static const char CONNECTION_REFUSED[] = "1 Too many log connections opened\n";

    // Has to fit the two low bits of m_KindAndSeverity, so values up to 3 are possible.
    enum MessageKind : uint8_t
    {
        MESSAGE_KIND_LINE = 0,
        MESSAGE_KIND_STOP = 1,
    };

    // Payload of an "@log" message; a line message carries the line text,
    // NUL-terminated, right after this header.
    struct LogMessage
    {
        // A warning line is 3 << 2 | 0 = 12; HandleMessage gets the kind back with 12 & 3 = 0 and
        // the severity with 12 >> 2 = 3.
        uint8_t m_KindAndSeverity; // bits 0-1 kind, bits 2-7 severity
        // One byte before it and 15 here put m_Text at offset 16. The name is cut to 14 characters
        // and a NUL.
        char    m_Domain[15];
        char    m_Text[0];
    };
    static_assert(sizeof(LogMessage) == 16, "log message header is 16 bytes");
    static_assert(sizeof(LogMessage) + MAX_LINE_BUFFER <= dmMessage::MAX_PAYLOAD_SIZE, "a line fits a message");

    // Created by LogInitialize, published through g_LogServer and deleted by LogFinalize once the
    // log thread has been joined. Logging threads reach it only under the server lock.
    struct LogServer
    {
        dmArray<dmSocket::Socket> m_Connections;
        dmSocket::Socket          m_ServerSocket;
        uint16_t                  m_Port;
        dmMessage::HSocket        m_MessageSocket;
        dmThread::Thread          m_Thread;
    };

    // The default lets everything through but LOG_SEVERITY_DEBUG, the one value below it.
    static std::atomic<int> g_LogLevel(LOG_SEVERITY_USER_DEBUG);
    static FILE* g_LogFile = 0;
    static std::atomic<uint32_t> g_LogFileSize(0);

    // The listener lock guards the listener table, the server lock the
    // server record and its client table. Both live for the whole process:
    // no exit handler frees them, so threads that log while exit() runs
    // still find them.
    static dmSpinlock::Spinlock g_ListenerLock;
    static dmSpinlock::Spinlock g_ServerLock;
    static FLogListener g_Listeners[MAX_LISTENERS];
    static std::atomic<uint32_t> g_ListenerCount(0);
    static LogServer* g_LogServer = 0;
    // True between the end of LogInitialize and the start of LogFinalize's shutdown. While it is
    // false, PostLine posts nothing and the log thread accepts no clients.
    static std::atomic<bool> g_Initialized(false);
    static std::atomic<uint32_t> g_PendingCount(0);
    // Set on the log thread so that LogInternal does not post from there. Otherwise a listener
    // that logs would cause a new message for each one it handles, without end.
    static thread_local bool t_OnLogThread = false;

    // 101 is the lowest priority open to programs, so the locks exist before static constructors
    // of default priority run, which may already log or register listeners.
    __attribute__((constructor(101))) static void CreateLocks()
    {
        dmSpinlock::Create(&g_ListenerLock);
        dmSpinlock::Create(&g_ServerLock);
    }

    const char* SeverityName(LogSeverity severity)
    {
        switch (severity)
        {
            case LOG_SEVERITY_DEBUG:
            case LOG_SEVERITY_USER_DEBUG: return "DEBUG";
            case LOG_SEVERITY_INFO:       return "INFO";
            case LOG_SEVERITY_WARNING:    return "WARNING";
            case LOG_SEVERITY_ERROR:      return "ERROR";
            case LOG_SEVERITY_FATAL:      return "FATAL";
        }
        // Reached only by a value outside the enum; the switch has no default.
        return "UNKNOWN";
    }

    // Formats prefix, message and newline into buffer (MAX_LINE_BUFFER bytes);
    // returns the line length. A message that ends in a newline gets no second.
    static uint32_t FormatLine(char* buffer, LogSeverity severity, const char* domain, const char* format, va_list args)
    {
        // With MAX_LINE_BUFFER = 3952 this is 3950: a text of exactly that length gets its newline
        // at index 3950 and the NUL at 3951.
        const uint32_t max_text = MAX_LINE_BUFFER - 2; // room for "\n" and NUL
        int prefix = snprintf(buffer, MAX_LINE_BUFFER, "%s:%s: ", SeverityName(severity), domain);
        if (prefix < 0)
            prefix = 0;
        // snprintf returns the length it wanted, not what it wrote, so a very long domain could
        // put the next write outside the buffer.
        if ((uint32_t)prefix > max_text)
            prefix = max_text;
        int message = vsnprintf(buffer + prefix, MAX_LINE_BUFFER - prefix, format, args);
        // The wanted length again, so n above max_text means that the line did not fit. A
        // formatting error counts as an empty message.
        uint32_t n = (uint32_t)prefix + (message < 0 ? 0 : (uint32_t)message);
        if (n <= max_text)
        {
            // The first test keeps an empty message from being judged by the last character of the
            // prefix.
            if (n > (uint32_t)prefix && buffer[n - 1] == '\n')
                return n;
            buffer[n] = '\n';
            buffer[n + 1] = 0;
            return n + 1;
        }
        // Overwrites the end of the full buffer: 3928 bytes of the line stay, the notice fills the
        // rest with its NUL at index 3951, and the returned length is 3951.
        const uint32_t keep = MAX_LINE_BUFFER - sizeof(TRUNCATION_NOTICE); // 3928
        memcpy(buffer + keep, TRUNCATION_NOTICE, sizeof(TRUNCATION_NOTICE));
        return keep + sizeof(TRUNCATION_NOTICE) - 1;
    }

    static void WriteToLogFile(const char* line, uint32_t length)
    {
        // The size is tested before the write, so the line that crosses the limit is still written
        // whole and the next one is dropped.
        if (!g_LogFile || g_LogFileSize.load(std::memory_order_relaxed) > MAX_LOG_FILE_SIZE)
            return;
        fwrite(line, 1, length, g_LogFile);
        // Flushing each line hands it to the system at once, so it is not lost in the stdio buffer
        // if the process crashes.
        fflush(g_LogFile);
        g_LogFileSize.fetch_add(length, std::memory_order_relaxed);
    }

    static void CloseLogFile()
    {
        if (g_LogFile)
        {
            fclose(g_LogFile);
            g_LogFile = 0;
        }
    }

    // Replaces the current file; "wb" empties one that already exists. The old file is closed
    // first, so after a failed open there is no log file at all. The message goes through
    // LogInternal and thereby lands in the new file, if the level lets it pass.
    bool SetLogFile(const char* path)
    {
        CloseLogFile();
        g_LogFile = fopen(path, "wb");
        if (g_LogFile)
            LogInternal(LOG_SEVERITY_INFO, "DLIB", "Writing log to: %s", path);
        else
            LogInternal(LOG_SEVERITY_FATAL, "DLIB", "Failed to open log-file '%s'", path);
        return g_LogFile != 0;
    }

    static dmMessage::Result PostToLogThread(LogServer* server, const LogMessage* message, uint32_t size)
    {
        dmMessage::URL receiver;
        dmMessage::ResetURL(&receiver);
        receiver.m_Socket = server->m_MessageSocket;
        return dmMessage::Post(0, &receiver, 0, 0, 0, message, size, 0);
    }

    // Hands a formatted line (in the text field of message) to the log thread.
    static void PostLine(LogMessage* message, LogSeverity severity, const char* domain, uint32_t length)
    {
        // The line is already in m_Text, so only the header is filled in here.
        message->m_KindAndSeverity = (uint8_t)(MESSAGE_KIND_LINE | (severity << 2));
        dmStrlCpy(message->m_Domain, domain, sizeof(message->m_Domain));
        // Header, line and NUL: a line of 20 bytes makes 16 + 20 + 1 = 37. HandleMessage reverses
        // this sum to get the length.
        uint32_t size = sizeof(LogMessage) + length + 1;

        // Held across the post, so that LogFinalize cannot unpublish and delete the record or its
        // message socket in the meantime. The flag is tested again under the lock because it may
        // have been cleared since LogInternal looked.
        dmSpinlock::Lock(&g_ServerLock);
        LogServer* server = g_LogServer;
        if (server && g_Initialized.load(std::memory_order_acquire))
        {
            // Counted before the post: the log thread could handle the line at once, and its
            // decrement would then come first and wrap the unsigned count.
            g_PendingCount.fetch_add(1);
            if (PostToLogThread(server, message, size) != dmMessage::MESSAGE_RESULT_OK)
                g_PendingCount.fetch_sub(1);
        }
        dmSpinlock::Unlock(&g_ServerLock);
    }

    // Goes straight to stderr instead of through the log, so that it works before the log is set
    // up and does not depend on the level.
    static void ServerError(const char* what, dmSocket::Result result)
    {
        fprintf(stderr, "ERROR:DLIB: %s (%d): %s\n", what, (int)result, dmSocket::ResultToString(result));
    }

    // Returns 0 for a missing, malformed or out-of-range value, and binding to port 0 lets the
    // system choose a free port. "8001x" is refused because strtol stops at the x and *end is not
    // 0.
    static uint16_t PortFromEnvironment()
    {
        const char* text = getenv("DM_LOG_PORT");
        if (!text || !*text)
            return 0;
        char* end = 0;
        // strtol reports overflow through errno but does not clear it on success, so an older
        // error has to be removed first.
        errno = 0;
        long port = strtol(text, &end, 10);
        if (errno != 0 || *end != 0 || port < 1 || port > 65534)
            return 0;
        return (uint16_t)port;
    }

    // Opens the listening socket, or re-creates existing on its address and
    // port. Returns it with its port, or -1 (reported on stderr).
    static dmSocket::Socket OpenServerSocket(dmSocket::Socket existing, uint16_t* port_out)
    {
        dmSocket::Address address;
        uint16_t port = 0;
        dmSocket::Result r;
        if (existing == dmSocket::INVALID_SOCKET_HANDLE)
        {
            port = PortFromEnvironment();
            r = dmSocket::GetHostByName("0.0.0.0", &address, true, false);
            if (r != dmSocket::RESULT_OK)
            {
                ServerError("Unable to get listening address for log socket", r);
                return dmSocket::INVALID_SOCKET_HANDLE;
            }
        }
        else
        {
            // Address and port must be read before the socket is deleted. Binding to the same port
            // again lets clients find the server where it was. The caller must not use existing
            // afterwards, whatever is returned.
            r = dmSocket::GetName(existing, &address, &port);
            if (r != dmSocket::RESULT_OK)
            {
                ServerError("Unable to retrieve socket information", r);
                dmSocket::Delete(existing);
                return dmSocket::INVALID_SOCKET_HANDLE;
            }
            r = dmSocket::Delete(existing);
            if (r != dmSocket::RESULT_OK)
            {
                ServerError("Unable to delete old log socket", r);
                return dmSocket::INVALID_SOCKET_HANDLE;
            }
        }

        dmSocket::Socket s;
        r = dmSocket::New(address.m_family, dmSocket::TYPE_STREAM, dmSocket::PROTOCOL_TCP, &s);
        if (r != dmSocket::RESULT_OK)
        {
            ServerError("Unable to create log socket", r);
            return dmSocket::INVALID_SOCKET_HANDLE;
        }
        // Must come before Bind. Without it, binding to the port just given up can fail while old
        // connections on it are still winding down.
        dmSocket::SetReuseAddress(s, true);

        // Each later step is skipped once failure is set, so r still holds the result of the step
        // that failed when it is reported.
        const char* failure = 0;
        r = dmSocket::Bind(s, address, port);
        if (r != dmSocket::RESULT_OK)
            failure = "Unable to bind to log socket";
        if (!failure)
        {
            r = dmSocket::Listen(s, SERVER_BACKLOG);
            if (r != dmSocket::RESULT_OK)
                failure = "Unable to listen on log socket";
        }
        if (!failure)
        {
            // Asks the socket for its port, since the requested one may have been 0.
            r = dmSocket::GetName(s, &address, port_out);
            if (r != dmSocket::RESULT_OK)
                failure = "Unable to retrieve socket information";
        }
        if (failure)
        {
            ServerError(failure, r);
            dmSocket::Delete(s);
            return dmSocket::INVALID_SOCKET_HANDLE;
        }
        return s;
    }

    // Sends all bytes, repeating partial sends.
    static dmSocket::Result SendAll(dmSocket::Socket socket, const char* data, int length)
    {
        int total = 0;
        while (total < length)
        {
            int sent = 0;
            dmSocket::Result r = dmSocket::Send(socket, data + total, length - total, &sent);
            // Nothing was taken, so the same bytes are tried again. After a send that took 5 of 12
            // bytes, the next one starts at offset 5 with 7 left.
            if (r == dmSocket::RESULT_TRY_AGAIN)
                continue;
            if (r != dmSocket::RESULT_OK)
                return r;
            total += sent;
        }
        return dmSocket::RESULT_OK;
    }

    static void CloseConnection(dmSocket::Socket socket)
    {
        dmSocket::Shutdown(socket, dmSocket::SHUTDOWNTYPE_READWRITE);
        dmSocket::Delete(socket);
    }

    // Accepts one pending client of the log server, without waiting.
    static void AcceptConnection(LogServer* server)
    {
        dmSocket::Selector selector;
        dmSocket::SelectorSet(&selector, dmSocket::SELECTOR_KIND_READ, server->m_ServerSocket);
        dmSocket::SelectorSet(&selector, dmSocket::SELECTOR_KIND_EXCEPT, server->m_ServerSocket);
        // A timeout of 0 only polls, so the log thread goes on to its messages when nobody is
        // connecting.
        if (dmSocket::Select(&selector, 0) != dmSocket::RESULT_OK)
            return;
        if (!dmSocket::SelectorIsSet(&selector, dmSocket::SELECTOR_KIND_READ, server->m_ServerSocket)
            && !dmSocket::SelectorIsSet(&selector, dmSocket::SELECTOR_KIND_EXCEPT, server->m_ServerSocket))
            return;

        dmSocket::Address address;
        dmSocket::Socket client;
        dmSocket::Result r = dmSocket::Accept(server->m_ServerSocket, &address, &client);
        // The listening socket itself is taken to be unusable and is replaced. Opening happens
        // outside the lock; only the swap needs it. If it fails, the handle is invalid and
        // LogThread stops calling this method.
        if (r == dmSocket::RESULT_CONNABORTED || r == dmSocket::RESULT_BADF)
        {
            uint16_t port = 0;
            dmSocket::Socket fresh = OpenServerSocket(server->m_ServerSocket, &port);
            dmSpinlock::Lock(&g_ServerLock);
            server->m_ServerSocket = fresh;
            server->m_Port = port;
            dmSpinlock::Unlock(&g_ServerLock);
            return;
        }
        if (r != dmSocket::RESULT_OK)
            return;

        // The table has room for MAX_CONNECTIONS, 16, so a 17th client gets the refusal line and
        // is closed. The error below is logged on the log thread and therefore reaches the console
        // and file, but not listeners or clients.
        if (server->m_Connections.Full())
        {
            dmLogError("Too many log connections opened");
            SendAll(client, CONNECTION_REFUSED, sizeof(CONNECTION_REFUSED) - 1);
            CloseConnection(client);
            return;
        }

        // The status line goes out before the client enters the table, so it comes before any log
        // line.
        SendAll(client, CONNECTION_OK, sizeof(CONNECTION_OK) - 1);
        dmSocket::SetNoDelay(client, true);
        bool added = false;
        dmSpinlock::Lock(&g_ServerLock);
        // LogFinalize may have begun since the caller's check; a client that arrives that late is
        // closed instead of added.
        if (g_Initialized.load(std::memory_order_acquire))
        {
            server->m_Connections.Push(client);
            added = true;
        }
        dmSpinlock::Unlock(&g_ServerLock);
        if (!added)
            CloseConnection(client);
    }

    // Sends a line to every client; a client that fails is dropped. Only
    // the log thread changes the client table while logging is initialised.
    static void SendToClients(LogServer* server, const char* text, int length)
    {
        // Sending happens without the server lock, so threads that log do not wait for a slow
        // client. The lock is taken only to change the table.
        uint32_t i = 0;
        while (i < server->m_Connections.Size())
        {
            dmSocket::Socket client = server->m_Connections[i];
            if (SendAll(client, text, length) == dmSocket::RESULT_OK)
            {
                ++i;
                continue;
            }
            CloseConnection(client);
            dmSpinlock::Lock(&g_ServerLock);
            // i is not advanced, so the entry that now stands at this index gets the line as well.
            server->m_Connections.EraseSwap(i);
            dmSpinlock::Unlock(&g_ServerLock);
        }
    }

    // Lives on the stack of LogThread and reaches HandleMessage through the user pointer; m_Stop
    // is how the handler ends the thread's loop.
    struct DispatchContext
    {
        LogServer* m_Server;
        bool       m_Stop;
    };

    // Runs on the log thread for each dispatched message: a line goes to the listeners, then to
    // the clients, and is then no longer pending. A stop message is not counted in g_PendingCount,
    // so it returns before the decrement.
    static void HandleMessage(dmMessage::Message* message, void* user_ptr)
    {
        DispatchContext* context = (DispatchContext*)user_ptr;
        const LogMessage* log_message = (const LogMessage*)message->m_Data;
        if ((log_message->m_KindAndSeverity & 3) == MESSAGE_KIND_STOP)
        {
            context->m_Stop = true;
            return;
        }
        LogSeverity severity = (LogSeverity)(log_message->m_KindAndSeverity >> 2);
        const char* text = log_message->m_Text;

        // Held while the listeners run, so an unregister call from another thread returns only
        // when its listener is no longer running. Registering or unregistering from inside a
        // listener would ask for this lock while it is held.
        dmSpinlock::Lock(&g_ListenerLock);
        for (uint32_t i = g_ListenerCount.load(); i-- > 0;)
            g_Listeners[i](severity, log_message->m_Domain, text);
        dmSpinlock::Unlock(&g_ListenerLock);

        // Leaves out header and NUL, so clients receive just the text: 37 - 16 - 1 = 20.
        int length = (int)(message->m_DataSize - sizeof(LogMessage) - 1);
        SendToClients(context->m_Server, text, length);
        g_PendingCount.fetch_sub(1);
    }

    static void LogThread(void* arg)
    {
        t_OnLogThread = true;
        DispatchContext context = {(LogServer*)arg, false};
        LogServer* server = context.m_Server;
        // Each round sleeps, accepts at most one client and handles the queued messages. Lines
        // therefore reach listeners and clients with up to a sleep's delay, and a stop ends the
        // loop only after its dispatch has returned.
        while (!context.m_Stop)
        {
            dmTime::Sleep(LOG_THREAD_SLEEP);
            if (g_Initialized.load(std::memory_order_acquire) && server->m_ServerSocket != dmSocket::INVALID_SOCKET_HANDLE)
                AcceptConnection(server);
            dmMessage::Dispatch(server->m_MessageSocket, HandleMessage, &context);
        }
    }

    void LogInitialize(const LogParams* params)
    {
        (void)params;
        g_LogFileSize.store(0);
        if (g_Initialized.load())
        {
            fprintf(stderr, "ERROR:DLIB: dmLog already initialized\n");
            return;
        }

        // The log server exists in debug runs only.
        dmSocket::Socket server_socket = dmSocket::INVALID_SOCKET_HANDLE;
        uint16_t port = 0;
        // Outside debug mode the socket stays invalid, which keeps LogThread from accepting;
        // listeners are served all the same.
        if (dLib::IsDebugMode())
            server_socket = OpenServerSocket(dmSocket::INVALID_SOCKET_HANDLE, &port);

        dmMessage::HSocket message_socket = 0;
        if (dmMessage::NewSocket("@log", &message_socket) != dmMessage::MESSAGE_RESULT_OK)
        {
            fprintf(stderr, "ERROR:DLIB: Unable to create @log message socket\n");
            if (server_socket != dmSocket::INVALID_SOCKET_HANDLE)
                dmSocket::Delete(server_socket);
            return;
        }

        LogServer* server = new LogServer();
        server->m_Connections.SetCapacity(MAX_CONNECTIONS);
        server->m_ServerSocket = server_socket;
        server->m_Port = port;
        server->m_MessageSocket = message_socket;
        dmSpinlock::Lock(&g_ServerLock);
        g_LogServer = server;
        dmSpinlock::Unlock(&g_ServerLock);

        server->m_Thread = dmThread::New(LogThread, LOG_THREAD_STACK_SIZE, server, "log");
        // Clears the listener table, so listeners have to be registered after this call.
        g_ListenerCount.store(0);
        g_PendingCount.store(0);
        // Set last, with release order, so that a thread that sees true also sees the record and
        // the reset counters. Until then the new thread merely sleeps and dispatches.
        g_Initialized.store(true, std::memory_order_release);
        dmLogInfo("Log server started on port %u", (unsigned)port);
    }

    void LogFinalize()
    {
        // SetLogFile works without LogInitialize, so there may be a file to close even when no
        // thread was started.
        if (!g_Initialized.load())
        {
            CloseLogFile();
            return;
        }
        LogServer* server = g_LogServer;
        LogMessage stop;
        memset(&stop, 0, sizeof(stop));
        stop.m_KindAndSeverity = MESSAGE_KIND_STOP;
        // Posted directly, since PostLine builds line messages only. It is sent while the message
        // socket still exists and is asserted because the join below would wait forever without
        // it.
        dmMessage::Result posted = PostToLogThread(server, &stop, sizeof(stop));
        dmAssert(posted == dmMessage::MESSAGE_RESULT_OK);
        g_Initialized.store(false, std::memory_order_release);
        // After the join nothing else uses the client table or the server socket, so they can be
        // closed below without the lock.
        dmThread::Join(server->m_Thread);

        // Nobody reaches the record once it is unpublished.
        dmSpinlock::Lock(&g_ServerLock);
        g_LogServer = 0;
        dmSpinlock::Unlock(&g_ServerLock);

        for (uint32_t i = 0; i < server->m_Connections.Size(); ++i)
            CloseConnection(server->m_Connections[i]);
        if (server->m_ServerSocket != dmSocket::INVALID_SOCKET_HANDLE)
            dmSocket::Delete(server->m_ServerSocket);
        dmMessage::DeleteSocket(server->m_MessageSocket);
        delete server;
        CloseLogFile();
    }

    void RegisterLogListener(FLogListener listener)
    {
        dmSpinlock::Lock(&g_ListenerLock);
        uint32_t count = g_ListenerCount.load();
        bool full = count >= MAX_LISTENERS;
        if (!full)
        {
            g_Listeners[count] = listener;
            g_ListenerCount.store(count + 1);
        }
        // Released before the warning, so that logging never happens with the listener lock held
        // here.
        dmSpinlock::Unlock(&g_ListenerLock);
        if (full)
            dmLogWarning("Max dmLog listeners reached (%d)", (int)MAX_LISTENERS);
    }

    void UnregisterLogListener(FLogListener listener)
    {
        bool found = false;
        dmSpinlock::Lock(&g_ListenerLock);
        uint32_t count = g_ListenerCount.load();
        for (uint32_t i = 0; i < count; ++i)
        {
            if (g_Listeners[i] == listener)
            {
                // The last entry fills the gap: removing A from A, B, C leaves C, B. Only the
                // first match goes, so a listener registered twice needs two calls.
                g_Listeners[i] = g_Listeners[count - 1];
                g_ListenerCount.store(count - 1);
                found = true;
                break;
            }
        }
        dmSpinlock::Unlock(&g_ListenerLock);
        if (!found)
            dmLogWarning("dmLog listener not found");
    }

    uint32_t GetPendingCount()
    {
        return g_PendingCount.load();
    }
}

void dmLogRegisterListener(dmLog::FLogListener listener)
{
    dmLog::RegisterLogListener(listener);
}

void dmLogUnregisterListener(dmLog::FLogListener listener)
{
    dmLog::UnregisterLogListener(listener);
}

void dmLogSetLevel(LogSeverity severity)
{
    // Lines below the level are dropped: with LOG_SEVERITY_WARNING (3), info (2) is dropped and
    // errors (4) pass.
    dmLog::g_LogLevel = severity;
}

void LogInternal(LogSeverity severity, const char* domain, const char* format, ...)
{
    using namespace dmLog;
    // Tested first so that a filtered line costs no formatting.
    if ((int)severity < g_LogLevel.load(std::memory_order_relaxed))
        return;
    bool debug = dLib::IsDebugMode();
    // Without console, file or listeners nobody would receive the line. Clients need no test, as
    // the server exists only in debug mode.
    if (!debug && !g_LogFile && g_ListenerCount.load() == 0)
        return;
    dmAssertMsg((int)severity <= LOG_SEVERITY_FATAL, "severity <= LOG_SEVERITY_FATAL");

    // The line is formatted behind room for the "@log" header, so that
    // posting it copies it once.
    alignas(16) char storage[sizeof(LogMessage) + MAX_LINE_BUFFER];
    // FormatLine may fill all MAX_LINE_BUFFER bytes from m_Text on, which is exactly what storage
    // holds behind the 16-byte header.
    LogMessage* message = (LogMessage*)storage;
    char* line = message->m_Text;
    va_list args;
    va_start(args, format);
    uint32_t length = FormatLine(line, severity, domain, format, args);
    va_end(args);

    if (debug)
    {
        // Passed as an argument to "%s" so that percent signs in the finished line are not taken
        // as format directives.
        syslog(LOG_USER | LOG_NOTICE, "%s", line);
        FILE* out = severity >= LOG_SEVERITY_ERROR ? stderr : stdout;
        fwrite(line, 1, length, out);
        fflush(out);
    }
    WriteToLogFile(line, length);

    // Console and file are written on the calling thread; only listeners and clients go through
    // the log thread. This test is a shortcut, and PostLine repeats the one of the flag under the
    // lock.
    if (g_Initialized.load(std::memory_order_acquire) && !t_OnLogThread)
        PostLine(message, severity, domain, length);
}
