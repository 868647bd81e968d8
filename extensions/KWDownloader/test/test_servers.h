/*
 * Runs real HTTP servers as child processes on the loopback address and makes and checks the bytes
 * that tests send through them. Start comes first: it picks the ports, launches the child with its
 * files in a temporary folder and returns once the ports answer or the wait fails. Until then the
 * ports are 0 and the URLs built from them are useless. The children log each request to a file,
 * which Requests reads afresh on every call, so a test sees what has been logged up to that
 * moment.
 */
#ifndef KWD_TEST_SERVERS_H
#define KWD_TEST_SERVERS_H

// Servers on 127.0.0.1 for the downloader tests, started and stopped by the
// test (on the network test helpers of the foundation library's tests):
// nginx over a folder with plain HTTP and HTTPS (certificate of the test
// authority for "localhost"), logging the Range of every request, and the
// python fault server of test/data/fault_server.py.

#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "net_test_util.h"

namespace kwdtest
{
    using nettest::ReadFile;
    using nettest::WriteFile;

    // Deterministic bytes; the same formula as the fault server's.
    inline std::string PatternBytes(size_t size)
    {
        std::string bytes(size, 0);
        // The low byte of i * 7 repeats every 256 bytes, so i >> 12 is added to make each
        // 4096-byte stretch differ from the one before. Byte 0 is 0 while byte 4096 is 28672 + 1,
        // cut to 1. Blocks stored in the wrong place therefore show up in a comparison.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = (char)((i * 7 + (i >> 12)) & 0xff);
        return bytes;
    }

    inline std::string Md5Sum(const std::string& path)
    {
        // Uses the system's md5sum, so the expected digest does not come from the code under test.
        // The path goes to a shell in single quotes and must not contain one itself.
        FILE* p = popen(("md5sum '" + path + "'").c_str(), "r");
        char line[256] = {0};
        if (p)
        {
            if (!fgets(line, sizeof(line), p))
                line[0] = 0;
            pclose(p);
        }
        // The digest is the first 32 characters of the line, before the file name. If the command
        // gave no output the result is an empty string.
        return std::string(line).substr(0, 32);
    }

    inline std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream in(text);
        std::string line;
        // A final line without a line break is returned too, and a break at the very end adds no
        // empty line.
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }

    struct RangeNginx
    {
        // Declared before m_Process, and so destroyed after it: the folder outlasts the process
        // handle that works in it.
        nettest::TempDir                       m_Dir;
        uint16_t                               m_Port = 0;
        uint16_t                               m_TlsPort = 0;
        std::unique_ptr<nettest::ChildProcess> m_Process;

        std::string Root() const { return m_Dir / "www"; }
        // "METHOD URI RANGE STATUS" per request ("-" without a Range).
        std::vector<std::string> Requests() const { return Lines(ReadFile(m_Dir / "ranges.log")); }

        bool Start()
        {
            const nettest::Certificates& certs = nettest::Certificates::Get();
            if (!certs.m_Ok)
                return false;
            std::filesystem::create_directories(Root());
            const std::string p = m_Dir.m_Path;
            // The ports have to be known before the configuration is written, since it contains
            // them as text.
            m_Port = nettest::PickPort();
            m_TlsPort = nettest::PickPort();
            // Without daemon and master process nginx stays the very child that was started, so
            // the handle refers to the real server. The temporary paths all lie in the test's
            // folder, so no system folder has to be writable.
            WriteFile(p + "/nginx.conf",
                      "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + p + "/nginx.pid;\n"
                      "error_log " + p + "/error.log warn;\nevents { worker_connections 256; }\n"
                      "http {\n"
                      "  log_format ranges '$request_method $uri $http_range $status';\n"
                      "  access_log " + p + "/ranges.log ranges;\n"
                      "  client_body_temp_path " + p + "/body; proxy_temp_path " + p + "/proxy;\n"
                      "  fastcgi_temp_path " + p + "/fastcgi; uwsgi_temp_path " + p + "/uwsgi;\n"
                      "  scgi_temp_path " + p + "/scgi;\n"
                      "  keepalive_requests 100000;\n"
                      "  server {\n"
                      "    listen 127.0.0.1:" + std::to_string(m_Port) + ";\n"
                      "    listen 127.0.0.1:" + std::to_string(m_TlsPort) + " ssl;\n"
                      "    ssl_certificate " + certs.ServerCert() + ";\n"
                      "    ssl_certificate_key " + certs.ServerKey() + ";\n"
                      "    root " + Root() + ";\n"
                      "  }\n"
                      "}\n");
            // The error log is also given on the command line, because nginx opens one before it
            // has read the configuration.
            m_Process.reset(new nettest::ChildProcess({"nginx", "-p", p, "-c", p + "/nginx.conf", "-e", p + "/error.log"},
                                                      p + "/stdout.log"));
            return m_Process->WaitForPort(m_Port) && m_Process->WaitForPort(m_TlsPort);
        }

        std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_Port) + path; }
        // Uses the name the certificate was issued for, where the plain URL uses the address.
        std::string TlsUrl(const std::string& path) const { return "https://localhost:" + std::to_string(m_TlsPort) + path; }
    };

    // Every request is logged as "METHOD PATH RANGE" (see
    // test/data/fault_server.py for the paths).
    struct FaultServer
    {
        nettest::TempDir                       m_Dir;
        uint16_t                               m_Port = 0;
        std::unique_ptr<nettest::ChildProcess> m_Process;

        bool Start()
        {
            m_Port = nettest::PickPort();
            std::string script = std::string(VK_TEST_DATA_DIR) + "/fault_server.py";
            // The script gets its port and request log as arguments, while its own output goes to
            // a separate file and cannot mix with the logged requests.
            m_Process.reset(new nettest::ChildProcess(
                {"/usr/bin/python3", script, std::to_string(m_Port), m_Dir / "requests.log"}, m_Dir / "server.log"));
            return m_Process->WaitForPort(m_Port);
        }

        std::vector<std::string> Requests() const { return Lines(ReadFile(m_Dir / "requests.log")); }
        std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_Port) + path; }
    };
}

#endif
