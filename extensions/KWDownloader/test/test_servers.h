#ifndef KWD_TEST_SERVERS_H
#define KWD_TEST_SERVERS_H

// Servers on 127.0.0.1 for the downloader tests, started and stopped by the
// test: nginx (plain and TLS with a test CA made here) over a folder, and
// the python fault server of test/data/fault_server.py.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kwdtest
{
    inline std::string MakeTempDir(const char* stem)
    {
        std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
    }

    inline void RemoveTree(const std::string& dir)
    {
        if (dir.size() > 5 && dir.compare(0, 5, "/tmp/") == 0)
            system(("rm -rf '" + dir + "'").c_str());
    }

    inline std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    inline void WriteFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // A file of deterministic bytes; the same formula as the fault server.
    inline std::string PatternBytes(size_t size)
    {
        std::string bytes(size, 0);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = (char)((i * 7 + (i >> 12)) & 0xff);
        return bytes;
    }

    inline std::string Md5Sum(const std::string& path)
    {
        FILE* p = popen(("md5sum '" + path + "'").c_str(), "r");
        char line[256] = {0};
        if (p)
        {
            if (!fgets(line, sizeof(line), p))
                line[0] = 0;
            pclose(p);
        }
        return std::string(line).substr(0, 32);
    }

    inline int FreePort()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&a, sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd, (sockaddr*)&a, &len);
        close(fd);
        return ntohs(a.sin_port);
    }

    inline bool WaitForPort(int port, double seconds)
    {
        for (int i = 0; i < (int)(seconds * 50); ++i)
        {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool ok = connect(fd, (sockaddr*)&a, sizeof(a)) == 0;
            close(fd);
            if (ok)
                return true;
            usleep(20000);
        }
        return false;
    }

    inline pid_t Spawn(const std::vector<std::string>& args, const std::string& log)
    {
        pid_t pid = fork();
        if (pid == 0)
        {
            FILE* out = fopen(log.c_str(), "w");
            if (out)
            {
                dup2(fileno(out), 1);
                dup2(fileno(out), 2);
            }
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back((char*)a.c_str());
            argv.push_back(0);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    inline void Stop(pid_t pid)
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 100 && waitpid(pid, 0, WNOHANG) == 0; ++i)
            usleep(20000);
        kill(pid, SIGKILL);
        waitpid(pid, 0, 0);
    }

    // A certificate authority and a server certificate for 127.0.0.1 and
    // localhost signed by it.
    struct TestCA
    {
        std::string m_Dir, m_CaCert, m_ServerCert, m_ServerKey;

        bool Make(const std::string& dir)
        {
            m_Dir = dir;
            m_CaCert = dir + "/ca.pem";
            m_ServerCert = dir + "/server.pem";
            m_ServerKey = dir + "/server.key";
            std::string ext = dir + "/san.ext";
            WriteFile(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
            std::string q = " 2>>'" + dir + "/openssl.log'";
            std::string cmds[] = {
                "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Quarrytide Test CA' -keyout '" + dir +
                    "/ca.key' -out '" + m_CaCert + "'" + q,
                "openssl req -newkey rsa:2048 -nodes -subj '/CN=localhost' -keyout '" + m_ServerKey + "' -out '" + dir +
                    "/server.csr'" + q,
                "openssl x509 -req -in '" + dir + "/server.csr' -CA '" + m_CaCert + "' -CAkey '" + dir +
                    "/ca.key' -CAcreateserial -days 2 -extfile '" + ext + "' -out '" + m_ServerCert + "'" + q,
            };
            for (const std::string& c : cmds)
                if (system(c.c_str()) != 0)
                    return false;
            return true;
        }
    };

    struct Nginx
    {
        // "METHOD URI RANGE STATUS" per request ("-" without a Range).
        std::vector<std::string> Requests() const
        {
            std::vector<std::string> lines;
            std::istringstream in(ReadFile(m_Dir + "/ranges.log"));
            std::string line;
            while (std::getline(in, line))
                lines.push_back(line);
            return lines;
        }

        pid_t       m_Pid = -1;
        int         m_Port = 0;
        int         m_TlsPort = 0;
        std::string m_Dir;

        // Serves root on a plain port and, with a CA, on a TLS port.
        bool Start(const std::string& dir, const std::string& root, const TestCA* ca)
        {
            m_Dir = dir;
            m_Port = FreePort();
            std::ostringstream conf;
            conf << "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " << dir << "/error.log;\npid "
                 << dir << "/nginx.pid;\nevents { worker_connections 256; }\nhttp {\n  access_log " << dir
                 << "/access.log;\n  client_body_temp_path " << dir << "/body;\n  proxy_temp_path " << dir
                 << "/proxy;\n  fastcgi_temp_path " << dir << "/fastcgi;\n  uwsgi_temp_path " << dir
                 << "/uwsgi;\n  scgi_temp_path " << dir << "/scgi;\n  keepalive_requests 100000;\n"
                 << "  log_format ranges '$request_method $uri $http_range $status';\n  access_log " << dir
                 << "/ranges.log ranges;\n"
                 << "  server { listen 127.0.0.1:" << m_Port << "; root " << root << "; }\n";
            if (ca)
            {
                m_TlsPort = FreePort();
                conf << "  server { listen 127.0.0.1:" << m_TlsPort << " ssl; root " << root << "; ssl_certificate "
                     << ca->m_ServerCert << "; ssl_certificate_key " << ca->m_ServerKey << "; }\n";
            }
            conf << "}\n";
            WriteFile(dir + "/nginx.conf", conf.str());
            m_Pid = Spawn({"nginx", "-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"}, dir + "/nginx.out");
            return WaitForPort(m_Port, 5) && (!ca || WaitForPort(m_TlsPort, 5));
        }

        ~Nginx() { Stop(m_Pid); }
    };

    // The fault server: every request is logged as "METHOD PATH RANGE"
    // lines in the log file (see test/data/fault_server.py for the paths).
    struct FaultServer
    {
        pid_t       m_Pid = -1;
        int         m_Port = 0;
        std::string m_Log;

        bool Start(const std::string& dir)
        {
            m_Port = FreePort();
            m_Log = dir + "/requests.log";
            std::string script = std::string(VK_TEST_DATA_DIR) + "/fault_server.py";
            m_Pid = Spawn({"/usr/bin/python3", script, std::to_string(m_Port), m_Log}, dir + "/fault_server.out");
            return WaitForPort(m_Port, 10);
        }

        std::vector<std::string> Requests() const
        {
            std::vector<std::string> lines;
            std::istringstream in(ReadFile(m_Log));
            std::string line;
            while (std::getline(in, line))
                lines.push_back(line);
            return lines;
        }

        ~FaultServer() { Stop(m_Pid); }
    };
}

#endif
