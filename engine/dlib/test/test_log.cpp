/*
 * Checks logging through its three outputs: the log file, registered listeners and a TCP server
 * for remote clients. Severity and line-format tests log without LogInitialize and read the file
 * back at once. Listener and server tests call LogInitialize first, after which a log thread hands
 * the lines on, so they call Flush before looking at what the listeners recorded. Listener calls
 * gather in one global vector under a mutex, which TakeCalls empties. Debug mode and DM_LOG_PORT
 * are process-wide and have to be set before LogInitialize, which is why ServerEnvironment is
 * declared ahead of LogFile.
 */
#include <gtest/gtest.h>

#include "temp_path.h"
#include "assert_regex.h"
#include "dlib/dlib.h"
#include "dlib/dmtime.h"
#include "dlib/log.h"
#include "dlib/socket.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
    std::string TempPath(const char* stem)
    {
        return MakeTempFile(stem);
    }

    // A log file for the test's lifetime; closed by LogFinalize.
    struct LogFile
    {
        std::string m_Path;
        explicit LogFile(bool open = true)
        : m_Path(TempPath("vk_log"))
        {
            // With open false only the path is made, for a test that handles SetLogFile itself.
            if (open)
            {
                EXPECT_TRUE(dmLog::SetLogFile(m_Path.c_str()));
            }
        }
        ~LogFile()
        {
            // Comes before unlink so that the file is closed first. It also ends a session left
            // running when a failed ASSERT returns early from the test; a second call after the
            // test's own LogFinalize does no harm.
            dmLog::LogFinalize();
            unlink(m_Path.c_str());
        }
        std::string Text() const
        {
            // Opens the file anew on each call, so the result holds what has been written up to
            // now, even while the logger has it open. A file that can't be opened gives an empty
            // string.
            std::ifstream in(m_Path);
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        }
        bool Contains(const std::string& text) const
        {
            return Text().find(text) != std::string::npos;
        }
        long Size() const
        {
            struct stat st;
            // A missing file gives -1, which can't be mistaken for an empty file of size 0.
            return stat(m_Path.c_str(), &st) == 0 ? (long)st.st_size : -1;
        }
    };

    // Waits (bounded) until the log thread has handled every posted line.
    void Flush()
    {
        // The bound makes a stuck log thread fail the check below instead of hanging the run. That
        // ASSERT returns from Flush only; the calling test carries on.
        for (int i = 0; i < 10000 && dmLog::GetPendingCount() != 0; ++i)
            dmTime::Sleep(1000);
        ASSERT_EQ(0u, dmLog::GetPendingCount());
    }

    // One listener call. The strings are copies, so they can be compared after the callback has
    // returned.
    struct Call
    {
        int         m_Listener;
        LogSeverity m_Severity;
        std::string m_Domain;
        std::string m_Text;
    };

    // Guards g_Calls, which the log thread appends to while the test thread takes from it.
    std::mutex g_CallsMutex;
    std::vector<Call> g_Calls;

    // A listener is a plain function pointer with no user data, so the number is built into the
    // function: each N gives a separate function with its own address, which records N as the one
    // called.
    template <int N>
    void Listener(LogSeverity severity, const char* domain, const char* text)
    {
        std::lock_guard<std::mutex> lock(g_CallsMutex);
        g_Calls.push_back({N, severity, domain, text});
    }

    // Expands the sequence 0, 1, 2, ... into the addresses of Listener<0>, Listener<1>,
    // Listener<2>, ..., so that g_Listeners[i] records its calls under i.
    template <int... N>
    std::vector<dmLog::FLogListener> MakeListeners(std::integer_sequence<int, N...>)
    {
        return {&Listener<N>...};
    }

    // Listeners 0..32.
    const std::vector<dmLog::FLogListener> g_Listeners = MakeListeners(std::make_integer_sequence<int, 33>());

    // Swapping under the lock leaves g_Calls empty, so a call returns what came in since the
    // previous one. Tests also use it to throw away leftovers before they start.
    std::vector<Call> TakeCalls()
    {
        std::lock_guard<std::mutex> lock(g_CallsMutex);
        std::vector<Call> calls;
        calls.swap(g_Calls);
        return calls;
    }

    // Picks the calls whose whole text matches and keeps their order, so the result shows both who
    // received a line and in which sequence. A listener called twice appears twice.
    std::vector<int> ListenersOf(const std::vector<Call>& calls, const std::string& text)
    {
        std::vector<int> ids;
        for (const Call& c : calls)
        {
            if (c.m_Text == text)
                ids.push_back(c.m_Listener);
        }
        return ids;
    }

    // Reads exactly length bytes, or what came before the peer closed or
    // the receive time-out passed.
    std::string ReadBytes(dmSocket::Socket s, size_t length)
    {
        std::string data;
        char buffer[256];
        while (data.size() < length)
        {
            int received = 0;
            // Never asks for more than is still missing, so later bytes stay in the socket for the
            // next read. A length of 300 is read as at most 256 bytes and then the rest.
            size_t want = std::min(sizeof(buffer), length - data.size());
            if (dmSocket::Receive(s, buffer, (int)want, &received) != dmSocket::RESULT_OK || received == 0)
                break;
            data.append(buffer, received);
        }
        return data;
    }

    // Without a result pointer the connection is expected to succeed; a caller that expects a
    // refusal passes one and checks it. The caller has to delete the returned socket in both
    // cases.
    dmSocket::Socket ConnectClient(uint16_t port, dmSocket::Result* result = 0)
    {
        dmSocket::Address address;
        EXPECT_EQ(dmSocket::RESULT_OK, dmSocket::GetHostByName("127.0.0.1", &address, true, false));
        dmSocket::Socket s;
        EXPECT_EQ(dmSocket::RESULT_OK, dmSocket::New(dmSocket::DOMAIN_IPV4, dmSocket::TYPE_STREAM, dmSocket::PROTOCOL_TCP, &s));
        // Makes a reply that never comes end ReadBytes with short data, so the comparison fails
        // instead of the test blocking.
        dmSocket::SetReceiveTimeout(s, 5000000);
        dmSocket::Result r = dmSocket::Connect(s, address, port);
        if (result)
            *result = r;
        else
            EXPECT_EQ(dmSocket::RESULT_OK, r);
        return s;
    }

    // A port nothing listens on right now.
    uint16_t FreePort()
    {
        dmSocket::Address any;
        EXPECT_EQ(dmSocket::RESULT_OK, dmSocket::GetHostByName("0.0.0.0", &any, true, false));
        dmSocket::Socket s;
        EXPECT_EQ(dmSocket::RESULT_OK, dmSocket::New(dmSocket::DOMAIN_IPV4, dmSocket::TYPE_STREAM, dmSocket::PROTOCOL_TCP, &s));
        // Binding to port 0 lets the system choose an unused port, which GetName then reads back.
        // The socket is deleted before returning so that the log server, or nobody, can have the
        // port.
        EXPECT_EQ(dmSocket::RESULT_OK, dmSocket::Bind(s, any, 0));
        uint16_t port = 0;
        EXPECT_EQ(dmSocket::RESULT_OK, dmSocket::GetName(s, &any, &port));
        dmSocket::Delete(s);
        return port;
    }

    // The port the log server reported at initialisation.
    int ReportedPort(const LogFile& file)
    {
        const std::string marker = "INFO:DLIB: Log server started on port ";
        std::string text = file.Text();
        size_t at = text.find(marker);
        // Gives -1 when the start-up line is missing, which differs from the 0 that is reported
        // when no server runs. atoi stops at the newline after the number.
        return at == std::string::npos ? -1 : atoi(text.c_str() + at + marker.size());
    }

    // Debug mode and DM_LOG_PORT for one test.
    struct ServerEnvironment
    {
        // Has to be constructed before LogInitialize. A null port removes the variable, so that a
        // value from the surrounding environment can't leak into the test.
        ServerEnvironment(bool debug, const char* port)
        {
            dLib::SetDebugMode(debug);
            if (port)
                setenv("DM_LOG_PORT", port, 1);
            else
                unsetenv("DM_LOG_PORT");
        }
        ~ServerEnvironment()
        {
            dLib::SetDebugMode(false);
            unsetenv("DM_LOG_PORT");
        }
    };
}

TEST(Log, SeverityLevel)
{
    LogFile file;
    // The initial level keeps user-debug lines and drops plain debug lines.
    LogInternal(LOG_SEVERITY_DEBUG, "TEST", "plain debug");
    // User-debug lines carry the same DEBUG label as plain ones, so the message texts differ to
    // tell which of the two got through.
    LogInternal(LOG_SEVERITY_USER_DEBUG, "TEST", "user debug");
    EXPECT_FALSE(file.Contains("plain debug"));
    EXPECT_TRUE(file.Contains("DEBUG:TEST: user debug\n"));

    dmLogSetLevel(LOG_SEVERITY_DEBUG);
    LogInternal(LOG_SEVERITY_DEBUG, "TEST", "now shown");
    EXPECT_TRUE(file.Contains("DEBUG:TEST: now shown\n"));

    dmLogSetLevel(LOG_SEVERITY_ERROR);
    LogInternal(LOG_SEVERITY_WARNING, "TEST", "dropped warning");
    LogInternal(LOG_SEVERITY_FATAL, "TEST", "fatal %d", 5);
    EXPECT_FALSE(file.Contains("dropped warning"));
    EXPECT_TRUE(file.Contains("FATAL:TEST: fatal 5\n"));
    // The level is shared by the whole process. Restoring it lets the info and warning lines below
    // pass and gives later tests the level they start from.
    dmLogSetLevel(LOG_SEVERITY_USER_DEBUG);

    dmLogInfo("info");
    dmLogWarning("warning");
    dmLogError("error");
    // One search string for three lines also checks their order and that nothing comes between
    // them.
    EXPECT_TRUE(file.Contains("INFO:DLIB: info\nWARNING:DLIB: warning\nERROR:DLIB: error\n"));
}

// A message that ends in a newline (as lines written for a terminal do) ends
// its line with that one newline.
TEST(Log, OneNewlinePerLine)
{
    LogFile file;
    LogInternal(LOG_SEVERITY_INFO, "TEST", "ends in one\n");
    LogInternal(LOG_SEVERITY_INFO, "TEST", "ends in two\n\n");
    LogInternal(LOG_SEVERITY_INFO, "TEST", "%s", "");
    LogInternal(LOG_SEVERITY_INFO, "TEST", "last");
    // A newline is added just where the message lacks one: "ends in two" keeps both of its own,
    // and the empty message still gets a line with its prefix.
    EXPECT_TRUE(file.Contains("INFO:TEST: ends in one\nINFO:TEST: ends in two\n\nINFO:TEST: \nINFO:TEST: last\n")) << file.Text();
}

TEST(Log, SeverityAboveFatalIsFatal)
{
    dLib::SetDebugMode(true);
    EXPECT_DEATH(LogInternal((LogSeverity)6, "TEST", "x"), AssertRegex("severity <= LOG_SEVERITY_FATAL"));
    // EXPECT_DEATH runs its statement in a child process, so the parent is still alive here with
    // debug mode on and has to turn it off.
    dLib::SetDebugMode(false);
}

TEST(Log, LineTruncation)
{
    LogFile file;
    const std::string prefix = "INFO:TEST: "; // 11 characters
    const std::string notice = "...\n[Output truncated]\n";

    // 11 prefix characters and 3939 of 'a' make 3950, the longest line that stays whole; its
    // newline brings it to 3951 bytes.
    std::string whole(3950 - prefix.size(), 'a');
    LogInternal(LOG_SEVERITY_INFO, "TEST", "%s", whole.c_str());
    // One character more is already too long. The line is cut to its first 3928 characters, prefix
    // included, and the 23-character notice brings it to 3951 bytes again.
    std::string longer(3951 - prefix.size(), 'b');
    LogInternal(LOG_SEVERITY_INFO, "TEST", "%s", longer.c_str());
    std::string huge(10000, 'c');
    LogInternal(LOG_SEVERITY_INFO, "TEST", "%s", huge.c_str());

    std::string text = file.Text();
    // Skips what the logger itself wrote when the file was opened; those lines have another domain
    // and don't match the prefix.
    size_t start = text.find(prefix);
    ASSERT_NE(std::string::npos, start);
    std::string lines = text.substr(start);

    std::string expected = prefix + whole + "\n";
    expected += (prefix + longer).substr(0, 3928) + notice;
    expected += (prefix + huge).substr(0, 3928) + notice;
    EXPECT_EQ(3951u, (prefix + whole + "\n").size());
    EXPECT_EQ(3951u, (prefix + longer).substr(0, 3928).size() + notice.size());
    EXPECT_EQ(expected, lines);
}

TEST(Log, LogFile)
{
    LogFile missing(false);
    EXPECT_FALSE(dmLog::SetLogFile("/nonexistent-dir/log.txt"));

    // The byte count runs from initialisation, across log files.
    dmLog::LogInitialize(0);
    dmLog::LogFinalize();
    LogFile file;
    EXPECT_TRUE(file.Contains("INFO:DLIB: Writing log to: " + file.m_Path + "\n"));

    // Lines stop once the count has passed 0x1FFFFFF bytes: at most one line more.
    std::string message(3000, 'x');
    const long cap = 0x1FFFFFF;
    // Each line takes 11 + 3000 + 1 = 3012 bytes, so the cap of 33554431 is passed after about
    // 11141 lines. The limit of 20000 ends the loop if the file doesn't grow.
    for (int i = 0; i < 20000 && file.Size() <= cap; ++i)
        LogInternal(LOG_SEVERITY_INFO, "TEST", "%s", message.c_str());
    long size = file.Size();
    ASSERT_GT(size, cap);
    EXPECT_LE(size, cap + 3012);
    LogInternal(LOG_SEVERITY_INFO, "TEST", "after the cap");
    EXPECT_EQ(size, file.Size());

    // Initialisation restarts the count.
    dmLog::LogInitialize(0);
    // The same file is still open and already larger than the cap, so growth here shows that the
    // limit depends on the running count and not on the file's size.
    EXPECT_GT(file.Size(), size);
    dmLog::LogFinalize();

    // Finalisation closed the file.
    size = file.Size();
    LogInternal(LOG_SEVERITY_INFO, "TEST", "after finalize");
    EXPECT_EQ(size, file.Size());
}

TEST(Log, InitializeTwice)
{
    LogFile file;
    dmLog::LogInitialize(0);
    EXPECT_EQ(0, ReportedPort(file)); // no server without debug mode
    // Capturing starts after the first initialisation, so the text can be compared whole: the
    // refused second call writes this one line and leaves the running session alone.
    testing::internal::CaptureStderr();
    dmLog::LogInitialize(0);
    EXPECT_EQ("ERROR:DLIB: dmLog already initialized\n", testing::internal::GetCapturedStderr());
    dmLog::LogFinalize();
    // Finalising twice only closes the (already closed) file.
    dmLog::LogFinalize();
}

TEST(Log, Listeners)
{
    LogFile file;
    dmLog::LogInitialize(0);
    // Lets the start-up line pass before listeners are registered; otherwise it could turn up
    // among their calls.
    Flush();
    TakeCalls();

    // Registered through the other entry point on purpose: both feed the same list, as the calling
    // order below shows.
    dmLogRegisterListener(g_Listeners[0]);
    dmLog::RegisterLogListener(g_Listeners[1]);
    dmLog::RegisterLogListener(g_Listeners[2]);

    // Called last to first, with the domain cut to 14 characters.
    LogInternal(LOG_SEVERITY_WARNING, "ABCDEFGHIJKLMNOPQ", "hello %s", "there");
    Flush();
    std::vector<Call> calls = TakeCalls();
    ASSERT_EQ(3u, calls.size());
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(2 - i, calls[i].m_Listener);
        EXPECT_EQ(LOG_SEVERITY_WARNING, calls[i].m_Severity);
        EXPECT_EQ("ABCDEFGHIJKLMN", calls[i].m_Domain);
        // The cut applies to the domain argument alone; the text keeps all 17 characters.
        EXPECT_EQ("WARNING:ABCDEFGHIJKLMNOPQ: hello there\n", calls[i].m_Text);
    }

    // The last listener takes the place of the removed first one.
    dmLog::UnregisterLogListener(g_Listeners[0]);
    dmLogInfo("second");
    Flush();
    // Removing 0 from [0, 1, 2] moves 2 into its place, giving [2, 1]. Called last to first, that
    // is 1 and then 2.
    EXPECT_EQ((std::vector<int>{1, 2}), ListenersOf(TakeCalls(), "INFO:DLIB: second\n"));

    // Listener 0 is already gone, so this logs a warning, which reaches the two remaining
    // listeners like any other line.
    dmLogUnregisterListener(g_Listeners[0]);
    Flush();
    EXPECT_EQ((std::vector<int>{1, 2}), ListenersOf(TakeCalls(), "WARNING:DLIB: dmLog listener not found\n"));

    // 32 at most; the 33rd is refused with a warning.
    for (int i = 3; i < 33; ++i)
        dmLog::RegisterLogListener(g_Listeners[i]);
    Flush();
    EXPECT_FALSE(file.Contains("Max dmLog listeners reached"));
    dmLog::RegisterLogListener(g_Listeners[0]);
    Flush();
    calls = TakeCalls();
    std::vector<int> warned = ListenersOf(calls, "WARNING:DLIB: Max dmLog listeners reached (32)\n");
    EXPECT_EQ(32u, warned.size());
    for (int id : warned)
        EXPECT_NE(0, id);
    EXPECT_TRUE(file.Contains("WARNING:DLIB: Max dmLog listeners reached (32)\n"));

    // Starts at 1 because listener 0 was refused; unregistering it would log another warning, and
    // the last check expects no further calls.
    for (int i = 1; i < 33; ++i)
        dmLog::UnregisterLogListener(g_Listeners[i]);
    dmLog::LogFinalize();
    EXPECT_TRUE(TakeCalls().empty());
}

namespace
{
    // Logs from inside a listener, and so on the log thread. Its own line doesn't contain
    // "trigger", so it couldn't set off another one.
    void LoggingListener(LogSeverity, const char*, const char* text)
    {
        if (strstr(text, "trigger"))
            dmLogInfo("from the log thread");
    }
}

TEST(Log, LinesOfTheLogThreadSkipListeners)
{
    LogFile file;
    dmLog::LogInitialize(0);
    Flush();
    TakeCalls();
    dmLog::RegisterLogListener(LoggingListener);
    dmLog::RegisterLogListener(g_Listeners[0]);
    dmLogInfo("trigger");
    Flush();
    dmLog::UnregisterLogListener(LoggingListener);
    dmLog::UnregisterLogListener(g_Listeners[0]);
    dmLog::LogFinalize();

    // Listener 0 runs before LoggingListener: the line it causes would come after.
    EXPECT_TRUE(file.Contains("INFO:DLIB: trigger\nINFO:DLIB: from the log thread\n"));
    std::vector<Call> calls = TakeCalls();
    // Just the trigger line was delivered. The nested line is in the file, as checked above, but
    // was not passed to the listeners.
    EXPECT_EQ(1u, calls.size());
    EXPECT_EQ(0u, ListenersOf(calls, "INFO:DLIB: from the log thread\n").size());
}

TEST(LogServer, ClientsReceiveLines)
{
    uint16_t port = FreePort();
    std::string port_text = std::to_string(port);
    ServerEnvironment env(true, port_text.c_str());
    LogFile file;
    dmLog::LogInitialize(0);
    ASSERT_EQ(port, ReportedPort(file));
    Flush(); // the start-up line goes out before any client connects

    dmSocket::Socket a = ConnectClient(port);
    dmSocket::Socket b = ConnectClient(port);
    // Reading the greeting first means that the server has taken both clients on before the line
    // is logged; a line sent earlier would miss them.
    EXPECT_EQ("0 OK\n", ReadBytes(a, 5));
    EXPECT_EQ("0 OK\n", ReadBytes(b, 5));

    const std::string line = "WARNING:NET: line 1\n";
    LogInternal(LOG_SEVERITY_WARNING, "NET", "line %d", 1);
    EXPECT_EQ(line, ReadBytes(a, line.size()));
    EXPECT_EQ(line, ReadBytes(b, line.size()));

    // A client that went away is dropped; the others keep receiving.
    dmSocket::Delete(a);
    // Several lines, because with TCP the first send to a closed peer can still succeed and the
    // failure shows on a later one.
    for (int i = 0; i < 3; ++i)
    {
        dmLogInfo("after close %d", i);
        Flush();
    }
    EXPECT_EQ("INFO:DLIB: after close 0\nINFO:DLIB: after close 1\nINFO:DLIB: after close 2\n",
              ReadBytes(b, 3 * 25));

    dmLog::LogFinalize();
    // Finalisation closes the connection.
    char c;
    // Starts at -1 so that the 0 below must come from Receive: an orderly close is a successful
    // read of no bytes.
    int received = -1;
    EXPECT_EQ(dmSocket::RESULT_OK, dmSocket::Receive(b, &c, 1, &received));
    EXPECT_EQ(0, received);
    dmSocket::Delete(b);
}

TEST(LogServer, SeventeenthClientIsRefused)
{
    ServerEnvironment env(true, 0);
    LogFile file;
    dmLog::LogInitialize(0);
    int port = ReportedPort(file);
    ASSERT_GT(port, 0);

    std::vector<dmSocket::Socket> clients;
    // Each greeting is awaited before the next connection, so all 16 places are taken when the
    // extra client arrives.
    for (int i = 0; i < 16; ++i)
    {
        clients.push_back(ConnectClient((uint16_t)port));
        EXPECT_EQ("0 OK\n", ReadBytes(clients.back(), 5)) << i;
    }

    dmSocket::Socket extra = ConnectClient((uint16_t)port);
    const std::string refusal = "1 Too many log connections opened\n";
    // The refusal is 34 bytes long. Asking for 64 makes ReadBytes run on until the close, so
    // equality also shows that nothing follows the message.
    EXPECT_EQ(refusal, ReadBytes(extra, 64)); // then closed
    dmSocket::Delete(extra);
    EXPECT_TRUE(file.Contains("ERROR:DLIB: Too many log connections opened\n"));

    // Closing one frees a place for a new client once its drop is noticed.
    dmSocket::Delete(clients[0]);
    clients.erase(clients.begin());
    // The server learns of the closed client when sending to it fails, which may take more than
    // one line.
    for (int i = 0; i < 3; ++i)
    {
        dmLogInfo("ping");
        Flush();
    }
    dmSocket::Socket again = ConnectClient((uint16_t)port);
    EXPECT_EQ("0 OK\n", ReadBytes(again, 5));
    clients.push_back(again);

    dmLog::LogFinalize();
    for (dmSocket::Socket s : clients)
        dmSocket::Delete(s);
}

TEST(LogServer, PortOutOfRangeTakesAFreePort)
{
    // With these values the server still starts, but on a port other than 65535 that accepts
    // clients. The guards live inside the loop, so each value gets its own environment, file and
    // log session.
    for (const char* value : {"0", "65535", "-5", "12ab", ""})
    {
        ServerEnvironment env(true, value);
        LogFile file;
        dmLog::LogInitialize(0);
        int port = ReportedPort(file);
        EXPECT_GT(port, 0) << value;
        EXPECT_NE(65535, port) << value;
        dmSocket::Socket s = ConnectClient((uint16_t)port);
        EXPECT_EQ("0 OK\n", ReadBytes(s, 5)) << value;
        dmLog::LogFinalize();
        dmSocket::Delete(s);
    }
}

TEST(LogServer, AbsentWithoutDebugMode)
{
    uint16_t port = FreePort();
    std::string port_text = std::to_string(port);
    ServerEnvironment env(false, port_text.c_str());
    LogFile file;
    dmLog::LogInitialize(0);
    EXPECT_EQ(0, ReportedPort(file));
    dmSocket::Result r;
    // A valid port is configured, so the refusal is down to debug mode being off. Passing r keeps
    // ConnectClient from expecting success.
    dmSocket::Socket s = ConnectClient(port, &r);
    EXPECT_EQ(dmSocket::RESULT_CONNREFUSED, r);
    dmSocket::Delete(s);
    dmLog::LogFinalize();
}

TEST(LogServer, UnusableAddressIsReported)
{
    // Another socket holds the port without address reuse: binding fails.
    dmSocket::Address any;
    ASSERT_EQ(dmSocket::RESULT_OK, dmSocket::GetHostByName("0.0.0.0", &any, true, false));
    dmSocket::Socket holder;
    ASSERT_EQ(dmSocket::RESULT_OK, dmSocket::New(dmSocket::DOMAIN_IPV4, dmSocket::TYPE_STREAM, dmSocket::PROTOCOL_TCP, &holder));
    ASSERT_EQ(dmSocket::RESULT_OK, dmSocket::Bind(holder, any, 0));
    ASSERT_EQ(dmSocket::RESULT_OK, dmSocket::Listen(holder, 1));
    uint16_t port = 0;
    ASSERT_EQ(dmSocket::RESULT_OK, dmSocket::GetName(holder, &any, &port));

    std::string port_text = std::to_string(port);
    ServerEnvironment env(true, port_text.c_str());
    LogFile file;
    testing::internal::CaptureStderr();
    dmLog::LogInitialize(0);
    std::string err = testing::internal::GetCapturedStderr();
    // Searches instead of comparing the whole output, since other start-up lines may be there too.
    // Initialisation goes on without a server, which the reported port 0 shows.
    EXPECT_NE(std::string::npos, err.find("ERROR:DLIB: Unable to bind to log socket (-30): ADDRINUSE\n")) << err;
    EXPECT_EQ(0, ReportedPort(file));
    dmLog::LogFinalize();
    dmSocket::Delete(holder);
}
