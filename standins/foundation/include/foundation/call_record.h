#ifndef FOUNDATION_CALL_RECORD_H
#define FOUNDATION_CALL_RECORD_H

// What a stand-in records of its calls, bounded: the latest entries (1024
// unless told), each text cut (at 4 KiB unless told). Not locked: the owner holds its
// own mutex.

#include <stddef.h>

#include <deque>
#include <iterator>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

static constexpr size_t CALL_RECORD_MAX_CALLS = 1024;
static constexpr size_t CALL_RECORD_MAX_LINE = 4096;

// The text cut at max_line bytes, "..." marking a cut.
inline std::string CallRecordCut(std::string text, size_t max_line = CALL_RECORD_MAX_LINE)
{
    // a copy, not a resize: the cut line must not keep the long one's buffer
    if (text.size() > max_line)
        return text.substr(0, max_line) + "...";
    return text;
}

// The latest max_calls entries, oldest first.
template <typename T> class LatestRecord
{
public:
    explicit LatestRecord(size_t max_calls = CALL_RECORD_MAX_CALLS)
    : m_MaxCalls(max_calls)
    {
    }

    void Add(T entry)
    {
        if (m_Entries.size() == m_MaxCalls)
            m_Entries.pop_front();
        m_Entries.push_back(std::move(entry));
    }

    std::vector<T> Lines() const { return std::vector<T>(m_Entries.begin(), m_Entries.end()); }

    size_t Size() const { return m_Entries.size(); }
    // Stays valid until the entry is dropped or the record cleared.
    const T& At(size_t index) const { return m_Entries[index]; }

    std::vector<T> Take()
    {
        std::vector<T> entries = Lines();
        m_Entries.clear();
        return entries;
    }

    void Clear() { m_Entries.clear(); }

private:
    size_t m_MaxCalls;
    std::deque<T> m_Entries;
};

// One line a call, each cut at max_line bytes.
class CallRecord : public LatestRecord<std::string>
{
public:
    explicit CallRecord(size_t max_calls = CALL_RECORD_MAX_CALLS, size_t max_line = CALL_RECORD_MAX_LINE)
    : LatestRecord<std::string>(max_calls),
      m_MaxLine(max_line)
    {
    }

    void Add(std::string line) { LatestRecord<std::string>::Add(CallRecordCut(std::move(line), m_MaxLine)); }

private:
    size_t m_MaxLine;
};

// The latest value of each key, for the CALL_RECORD_MAX_CALLS keys set last; keys and
// values cut as lines are.
class LatestValues
{
public:
    void Set(const std::string& key, const std::string& value)
    {
        std::string cut = CallRecordCut(key);
        auto found = m_Index.find(cut);
        if (found != m_Index.end())
            m_Entries.erase(found->second);
        else if (m_Entries.size() == CALL_RECORD_MAX_CALLS)
        {
            m_Index.erase(m_Entries.front().first);
            m_Entries.pop_front();
        }
        m_Entries.emplace_back(cut, CallRecordCut(value));
        m_Index[cut] = std::prev(m_Entries.end());
    }

    std::map<std::string, std::string> Values() const { return std::map<std::string, std::string>(m_Entries.begin(), m_Entries.end()); }

    void Clear()
    {
        m_Entries.clear();
        m_Index.clear();
    }

private:
    typedef std::list<std::pair<std::string, std::string>> Entries; // set first, first
    Entries m_Entries;
    std::map<std::string, Entries::iterator> m_Index;
};

#endif
