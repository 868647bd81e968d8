#ifndef DM_TEST_NET_TEST_UTIL_H
#define DM_TEST_NET_TEST_UTIL_H

// Helpers for tests that talk to servers on loopback: temporary folders,
// test certificates made with the openssl command, child server processes,
// a scripted HTTP server thread that replays canned responses, and an echo
// server thread that records the raw bytes it receives.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <errno.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "data_file.h"
#include "temp_path.h"

namespace nettest
{
    using ::ReadFile;
    using ::WriteFile;

    // A folder that is removed with everything in it.
    struct TempDir
    {
        std::string m_Path;
        TempDir() { m_Path = MakeTempFolder("vk_net"); }
        ~TempDir()
        {
            std::error_code ec;
            if (!m_Path.empty())
                std::filesystem::remove_all(m_Path, ec);
        }
        std::string operator/(const std::string& name) const { return m_Path + "/" + name; }
    };

    inline bool HaveProgram(const char* name)
    {
        std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
        return system(cmd.c_str()) == 0;
    }

    inline bool Run(const std::string& command)
    {
        return system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    // Runs a program with its arguments (no shell); whether it exited with 0.
    inline bool RunProgram(const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(0);
        pid_t pid = fork();
        if (pid == 0)
        {
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // A loopback port that was free a moment ago.
    inline uint16_t PickPort()
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, (sockaddr*)&a, sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(s, (sockaddr*)&a, &len);
        close(s);
        return ntohs(a.sin_port);
    }

    // A TCP connection to 127.0.0.1:port, or -1.
    inline int ConnectLoopback(uint16_t port)
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (connect(s, (sockaddr*)&a, sizeof(a)) == 0)
            return s;
        close(s);
        return -1;
    }

    inline bool CanConnect(uint16_t port)
    {
        int s = ConnectLoopback(port);
        if (s >= 0)
            close(s);
        return s >= 0;
    }

    // A listening TCP socket on 127.0.0.1 at a free port, which goes to *port.
    inline int ListenLoopback(uint16_t* port)
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, (sockaddr*)&a, sizeof(a));
        listen(s, 16);
        socklen_t len = sizeof(a);
        getsockname(s, (sockaddr*)&a, &len);
        *port = ntohs(a.sin_port);
        return s;
    }

    // A server process started by the test and stopped with it.
    struct ChildProcess
    {
        pid_t       m_Pid = -1;
        std::string m_Log;

        ChildProcess(const std::vector<std::string>& args, const std::string& log_path)
        : m_Log(log_path)
        {
            m_Pid = fork();
            if (m_Pid == 0)
            {
                // Ends with the test even when the test dies.
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd >= 0)
                {
                    dup2(fd, 1);
                    dup2(fd, 2);
                }
                int null_fd = open("/dev/null", O_RDONLY);
                if (null_fd >= 0)
                    dup2(null_fd, 0);
                std::vector<char*> argv;
                for (const std::string& a : args)
                    argv.push_back(const_cast<char*>(a.c_str()));
                argv.push_back(0);
                execvp(argv[0], argv.data());
                _exit(127);
            }
        }

        bool Running()
        {
            if (m_Pid <= 0)
                return false;
            int status;
            if (waitpid(m_Pid, &status, WNOHANG) == m_Pid)
            {
                m_Pid = -1;
                return false;
            }
            return true;
        }

        // Waits (at most 10 s) until the process accepts connections on port.
        bool WaitForPort(uint16_t port)
        {
            for (int i = 0; i < 500; ++i)
            {
                if (!Running())
                    return false;
                if (CanConnect(port))
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return false;
        }

        ~ChildProcess()
        {
            if (m_Pid <= 0)
                return;
            kill(m_Pid, SIGTERM);
            for (int i = 0; i < 250; ++i)
            {
                if (waitpid(m_Pid, 0, WNOHANG) == m_Pid)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, 0, 0);
        }
    };

    // Test certificates: a certificate authority, a server certificate for
    // "localhost" that it signed, and a self-signed "localhost" certificate.
    struct Certificates
    {
        TempDir m_Dir;
        bool    m_Ok = false;

        std::string CA() const { return m_Dir / "ca.pem"; }
        std::string ServerCert() const { return m_Dir / "server.pem"; }
        std::string ServerKey() const { return m_Dir / "server.key"; }
        std::string SelfSigned() const { return m_Dir / "self.pem"; }
        std::string SelfSignedDER() const { return m_Dir / "self.der"; }
        std::string SelfSignedKey() const { return m_Dir / "self.key"; }

        Certificates()
        {
            const std::string d = m_Dir.m_Path;
            const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
            WriteFile(d + "/server.ext", "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                         "extendedKeyUsage=serverAuth\n");
            m_Ok = Run("openssl req -x509" + key + " -keyout " + d + "/ca.key -out " + d + "/ca.pem -days 2"
                       " -subj /CN=Vorkan-Test-CA -addext basicConstraints=critical,CA:TRUE"
                       " -addext keyUsage=critical,keyCertSign,cRLSign")
                && Run("openssl req" + key + " -keyout " + d + "/server.key -out " + d + "/server.csr -subj /CN=localhost")
                && Run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key"
                       " -CAcreateserial -out " + d + "/server.pem -days 2 -extfile " + d + "/server.ext")
                && Run("openssl req -x509" + key + " -keyout " + d + "/self.key -out " + d + "/self.pem -days 2"
                       " -subj /CN=localhost -addext subjectAltName=DNS:localhost")
                && Run("openssl x509 -in " + d + "/self.pem -outform DER -out " + d + "/self.der");
        }

        static const Certificates& Get()
        {
            static Certificates certificates;
            return certificates;
        }
    };

    // nginx as a child process with a generated configuration in a
    // temporary prefix: plain HTTP on one port, HTTPS with the given
    // certificate on another, and HTTPS with the self-signed certificate on a
    // third. Files are served from Root(), with an ETag, and under /fresh/
    // also with a max-age of an hour; POST to /echo answers "posted"; PUT
    // under /dav/ stores the body. The access log records connection
    // number, request count on it, method, request length and status.
    struct Nginx
    {
        TempDir                       m_Dir;
        uint16_t                      m_HttpPort = 0;
        uint16_t                      m_HttpsPort = 0;
        uint16_t                      m_SelfSignedPort = 0;
        std::unique_ptr<ChildProcess> m_Process;

        std::string Root() const { return m_Dir / "www"; }
        std::string AccessLog() const { return ReadFile(m_Dir / "access.log"); }

        bool Start()
        {
            const Certificates& certs = Certificates::Get();
            if (!certs.m_Ok || !HaveProgram("nginx"))
                return false;
            std::filesystem::create_directories(m_Dir / "www/dav");
            for (int attempt = 0; attempt < 3; ++attempt)
            {
                m_HttpPort = PickPort();
                m_HttpsPort = PickPort();
                m_SelfSignedPort = PickPort();
                const std::string p = m_Dir.m_Path;
                WriteFile(p + "/nginx.conf",
                          "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + p + "/nginx.pid;\n"
                          "error_log " + p + "/error.log warn;\nevents { worker_connections 256; }\n"
                          "http {\n"
                          "  log_format t '$connection $connection_requests $request_method $request_length $status';\n"
                          "  access_log " + p + "/access.log t;\n"
                          "  client_body_temp_path " + p + "/body; proxy_temp_path " + p + "/proxy;\n"
                          "  fastcgi_temp_path " + p + "/fastcgi; uwsgi_temp_path " + p + "/uwsgi;\n"
                          "  scgi_temp_path " + p + "/scgi;\n"
                          "  default_type application/octet-stream;\n"
                          "  client_max_body_size 16m;\n"
                          "  server {\n"
                          "    listen 127.0.0.1:" + std::to_string(m_HttpPort) + ";\n"
                          "    listen 127.0.0.1:" + std::to_string(m_HttpsPort) + " ssl;\n"
                          "    server_name localhost;\n"
                          "    ssl_certificate " + certs.ServerCert() + ";\n"
                          "    ssl_certificate_key " + certs.ServerKey() + ";\n"
                          "    root " + p + "/www;\n"
                          "    location /echo { return 200 \"posted\"; }\n"
                          "    location /dav/ { dav_methods PUT; create_full_put_path on; }\n"
                          "    location /fresh/ { expires 1h; }\n"
                          "  }\n"
                          "  server {\n"
                          "    listen 127.0.0.1:" + std::to_string(m_SelfSignedPort) + " ssl;\n"
                          "    ssl_certificate " + certs.SelfSigned() + ";\n"
                          "    ssl_certificate_key " + certs.SelfSignedKey() + ";\n"
                          "    root " + p + "/www;\n"
                          "  }\n"
                          "}\n");
                m_Process.reset(new ChildProcess({"nginx", "-p", p, "-c", p + "/nginx.conf", "-e", p + "/error.log"},
                                                 p + "/stdout.log"));
                if (m_Process->WaitForPort(m_HttpPort) && m_Process->WaitForPort(m_HttpsPort)
                    && m_Process->WaitForPort(m_SelfSignedPort))
                    return true;
                m_Process.reset();
            }
            return false;
        }
    };

    // A TLS server context over a certificate and key file.
    inline SSL_CTX* NewServerContext(const std::string& cert, const std::string& key)
    {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1
            || SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
        {
            SSL_CTX_free(ctx);
            return 0;
        }
        return ctx;
    }

    // A thread with a listening socket on 127.0.0.1 that serves a script:
    // one entry per connection, in order of arrival, each a list of raw
    // responses. For each response it first reads one whole request (headers
    // and a Content-Length or chunked body); an empty response means: read
    // the request, send nothing. After its last response a connection is
    // closed. Connections are served in parallel; every wait is bounded.
    class ScriptServer
    {
    public:
        typedef std::vector<std::vector<std::string>> Script;

        ScriptServer(std::initializer_list<std::vector<std::string>> script, SSL_CTX* tls = 0)
        : m_Script(script), m_TLS(tls), m_Stop(false), m_Accepted(0), m_Closed(0)
        {
            m_Listener = ListenLoopback(&m_Port);
            m_Thread = std::thread([this] { Serve(); });
        }

        ScriptServer(const ScriptServer&) = delete;
        ScriptServer& operator=(const ScriptServer&) = delete;

        ~ScriptServer()
        {
            m_Stop = true;
            m_Thread.join();
            for (std::thread& t : m_Connections)
                t.join();
            close(m_Listener);
        }

        uint16_t Port() const { return m_Port; }
        int Accepted() const { return m_Accepted.load(); }

        std::vector<std::string> Requests()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Requests;
        }

        // Waits (at most 5 s) until the server has closed n connections.
        bool WaitClosed(int n)
        {
            for (int i = 0; i < 250 && m_Closed.load() < n; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return m_Closed.load() >= n;
        }

    private:
        struct Peer
        {
            int  m_Fd;
            SSL* m_SSL;
        };

        // Waits for fd to become readable; false on stop or after 10 s.
        bool WaitReadable(int fd)
        {
            for (int i = 0; i < 200 && !m_Stop; ++i)
            {
                pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 50) > 0)
                    return true;
            }
            return false;
        }

        int Read(Peer& peer, char* buffer, int size)
        {
            if (peer.m_SSL && SSL_pending(peer.m_SSL) > 0)
                return SSL_read(peer.m_SSL, buffer, size);
            if (!WaitReadable(peer.m_Fd))
                return -1;
            return peer.m_SSL ? SSL_read(peer.m_SSL, buffer, size) : (int)recv(peer.m_Fd, buffer, size, 0);
        }

        void Write(Peer& peer, const std::string& data)
        {
            size_t done = 0;
            while (done < data.size())
            {
                int n = peer.m_SSL ? SSL_write(peer.m_SSL, data.data() + done, (int)(data.size() - done))
                                   : (int)send(peer.m_Fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                done += (size_t)n;
            }
        }

        static bool RequestComplete(const std::string& request)
        {
            size_t end = request.find("\r\n\r\n");
            if (end == std::string::npos)
                return false;
            std::string head = request.substr(0, end + 2);
            for (char& c : head)
                c = (char)tolower((unsigned char)c);
            size_t body = end + 4;
            if (head.find("\r\ntransfer-encoding: chunked\r\n") != std::string::npos)
                return request.size() >= body + 5 && request.compare(request.size() - 5, 5, "0\r\n\r\n") == 0;
            size_t cl = head.find("\r\ncontent-length: ");
            if (cl == std::string::npos)
                return true;
            size_t length = strtoul(head.c_str() + cl + 18, 0, 10);
            return request.size() >= body + length;
        }

        // Reads one request into m_Requests; false when the peer closed.
        bool ReadRequest(Peer& peer, std::string& pending)
        {
            char buffer[16384];
            while (!RequestComplete(pending))
            {
                int n = Read(peer, buffer, sizeof(buffer));
                if (n <= 0)
                    return false;
                pending.append(buffer, (size_t)n);
            }
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Requests.push_back(pending);
            pending.clear();
            return true;
        }

        void ServeConnection(int fd, const std::vector<std::string>& responses)
        {
            Peer peer = {fd, 0};
            if (m_TLS)
            {
                peer.m_SSL = SSL_new(m_TLS);
                SSL_set_fd(peer.m_SSL, fd);
                if (SSL_accept(peer.m_SSL) != 1)
                {
                    SSL_free(peer.m_SSL);
                    ERR_clear_error();
                    return;
                }
            }
            std::string pending;
            for (const std::string& response : responses)
            {
                if (!ReadRequest(peer, pending))
                    break;
                Write(peer, response);
            }
            if (peer.m_SSL)
            {
                SSL_shutdown(peer.m_SSL);
                SSL_free(peer.m_SSL);
                ERR_clear_error();
            }
        }

        void Serve()
        {
            for (const std::vector<std::string>& responses : m_Script)
            {
                if (!WaitReadable(m_Listener))
                    return;
                int fd = accept(m_Listener, 0, 0);
                if (fd < 0)
                    return;
                ++m_Accepted;
                m_Connections.emplace_back([this, fd, &responses] {
                    ServeConnection(fd, responses);
                    shutdown(fd, SHUT_RDWR);
                    close(fd);
                    ++m_Closed;
                });
            }
        }

        Script                   m_Script;
        SSL_CTX*                 m_TLS;
        int                      m_Listener;
        uint16_t                 m_Port;
        std::atomic<bool>        m_Stop;
        std::atomic<int>         m_Accepted;
        std::atomic<int>         m_Closed;
        std::mutex               m_Mutex;
        std::vector<std::string> m_Requests;
        std::thread              m_Thread;
        std::vector<std::thread> m_Connections;
    };
    // An echo server thread on 127.0.0.1 that records every byte it
    // receives, raw, on every connection it accepts. Each request head
    // (up to an empty line) is answered with a 200 whose body is that head
    // (headers only for HEAD), so callers see their own request; bytes
    // after the head are searched for the next one. Every wait is bounded
    // and the destructor stops and joins everything.
    class RecordingServer
    {
    public:
        RecordingServer()
        : m_Stop(false), m_Accepted(0)
        {
            m_Listener = ListenLoopback(&m_Port);
            m_Thread = std::thread([this] { Serve(); });
        }

        RecordingServer(const RecordingServer&) = delete;
        RecordingServer& operator=(const RecordingServer&) = delete;

        ~RecordingServer()
        {
            m_Stop = true;
            m_Thread.join();
            for (std::thread& t : m_Connections)
                t.join();
            close(m_Listener);
        }

        uint16_t Port() const { return m_Port; }
        int Accepted() const { return m_Accepted.load(); }
        std::string Url(const std::string& scheme, const std::string& path) const
        {
            return scheme + "://127.0.0.1:" + std::to_string(m_Port) + path;
        }

        // Everything received, connection after connection in order of arrival.
        std::string Received()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            std::string all;
            for (const std::string& bytes : m_Received)
                all += bytes;
            return all;
        }

        // Waits (at most 10 s) until text has been received.
        bool WaitFor(const std::string& text)
        {
            for (int i = 0; i < 500 && Received().find(text) == std::string::npos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return Received().find(text) != std::string::npos;
        }

    private:
        void Answer(int fd, const std::string& head)
        {
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                                + std::to_string(head.size()) + "\r\n\r\n";
            if (head.compare(0, 5, "HEAD ") != 0)
                reply += head;
            size_t done = 0;
            while (done < reply.size())
            {
                ssize_t n = send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                done += (size_t)n;
            }
        }

        void ServeConnection(int fd, size_t index)
        {
            std::string pending;
            char buffer[16384];
            // Until the peer closes, the server stops, or 20 s pass.
            for (int i = 0; i < 400 && !m_Stop; ++i)
            {
                pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
                if (n <= 0)
                    return;
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_Received[index].append(buffer, (size_t)n);
                }
                pending.append(buffer, (size_t)n);
                for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;)
                {
                    Answer(fd, pending.substr(0, end + 4));
                    pending.erase(0, end + 4);
                }
            }
        }

        void Serve()
        {
            while (!m_Stop)
            {
                pollfd p = {m_Listener, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                int fd = accept(m_Listener, 0, 0);
                if (fd < 0)
                    continue;
                size_t index;
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    index = m_Received.size();
                    m_Received.emplace_back();
                }
                ++m_Accepted;
                m_Connections.emplace_back([this, fd, index] {
                    ServeConnection(fd, index);
                    shutdown(fd, SHUT_RDWR);
                    close(fd);
                });
            }
        }

        int                      m_Listener;
        uint16_t                 m_Port;
        std::atomic<bool>        m_Stop;
        std::atomic<int>         m_Accepted;
        std::mutex               m_Mutex;
        std::vector<std::string> m_Received;
        std::thread              m_Thread;
        std::vector<std::thread> m_Connections;
    };
}

#endif
