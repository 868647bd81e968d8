#ifndef DM_TEST_H11_SERVER_H
#define DM_TEST_H11_SERVER_H

// The strict HTTP/1.1 server of the conformance tables (test/data/
// h11_server.py, Debian's python3-h11 under /usr/bin/python3) and the
// record it keeps: one JSON line per connection, written when it ends.

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net_test_util.h"

namespace nettest
{
    typedef std::vector<std::pair<std::string, std::string>> Headers;

    class H11Server
    {
    public:
        H11Server()
        : m_Records(m_Dir / "records"),
          m_Process({"/usr/bin/python3", VK_H11_SERVER, m_Dir / "ports", m_Records}, m_Dir / "log")
        {
            for (int i = 0; i < 500 && !std::filesystem::exists(m_Dir / "ports") && m_Process.Running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::ifstream ports(m_Dir / "ports");
            ports >> m_Port >> m_Port6;
        }

        uint16_t Port() const { return (uint16_t)m_Port; }
        // 0 when the machine has no ::1.
        uint16_t Port6() const { return (uint16_t)m_Port6; }
        std::string Log() const { return ReadFile(m_Dir / "log"); }

        // The record of the n-th connection to end (from 0), waiting for it
        // at most 10 s; empty when it did not come.
        std::string Record(size_t n) const
        {
            for (int i = 0; i < 500; ++i)
            {
                std::ifstream in(m_Records);
                std::string line;
                for (size_t k = 0; std::getline(in, line); ++k)
                {
                    if (k == n)
                        return line;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return "";
        }

        // Records written so far.
        size_t RecordCount() const
        {
            std::ifstream in(m_Records);
            std::string line;
            size_t n = 0;
            while (std::getline(in, line))
                ++n;
            return n;
        }

    private:
        TempDir m_Dir;
        std::string m_Records;
        ChildProcess m_Process;
        int m_Port = 0;
        int m_Port6 = 0;
    };

    // A JSON string as the server writes it (Latin-1 text, ASCII escapes).
    inline std::string JsonText(const std::string& text)
    {
        std::string out = "\"";
        for (unsigned char c : text)
        {
            if (c == '"' || c == '\\')
                out += std::string("\\") + (char)c;
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else if (c < 0x20 || c > 0x7e)
            {
                char escaped[8];
                snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                out += escaped;
            }
            else
                out += (char)c;
        }
        return out + "\"";
    }

    // One request of a record: header names in lower case.
    inline std::string H11Request(const std::string& method, const std::string& target, const Headers& headers, const std::string& body)
    {
        std::string out = "[" + JsonText(method) + "," + JsonText(target) + ",[";
        for (size_t i = 0; i < headers.size(); ++i)
            out += (i ? ",[" : "[") + JsonText(headers[i].first) + "," + JsonText(headers[i].second) + "]";
        return out + "]," + JsonText(body) + "]";
    }

    // The record of a connection that carried exactly these requests and
    // parsed without error.
    inline std::string H11Record(const std::vector<std::string>& requests)
    {
        std::string out = "{\"r\":[";
        for (size_t i = 0; i < requests.size(); ++i)
            out += (i ? "," : "") + requests[i];
        return out + "],\"e\":null}";
    }
}

#endif
