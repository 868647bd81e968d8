#ifndef FOUNDATION_CALL_RECORD_H
#define FOUNDATION_CALL_RECORD_H

// The lines a stand-in records for its calls: the latest MAX_CALLS kept,
// each cut at MAX_LINE bytes. Not locked: the owner holds its own mutex.

#include <stddef.h>

#include <deque>
#include <string>
#include <vector>

class CallRecord
{
public:
    static const size_t MAX_CALLS = 1024;
    static const size_t MAX_LINE = 4096;

    void Add(std::string line)
    {
        if (line.size() > MAX_LINE)
        {
            line.resize(MAX_LINE);
            line += "...";
        }
        if (m_Lines.size() == MAX_CALLS)
            m_Lines.pop_front();
        m_Lines.push_back(std::move(line));
    }

    std::vector<std::string> Lines() const { return std::vector<std::string>(m_Lines.begin(), m_Lines.end()); }

    std::vector<std::string> Take()
    {
        std::vector<std::string> lines = Lines();
        m_Lines.clear();
        return lines;
    }

    void Clear() { m_Lines.clear(); }

private:
    std::deque<std::string> m_Lines;
};

#endif
