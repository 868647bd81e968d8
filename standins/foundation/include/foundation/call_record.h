#ifndef FOUNDATION_CALL_RECORD_H
#define FOUNDATION_CALL_RECORD_H

// What a stand-in records of its calls, bounded: the latest MAX_CALLS
// entries, each text cut at MAX_LINE bytes. Not locked: the owner holds its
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

// The text cut at CALL_RECORD_MAX_LINE bytes, "..." marking a cut.
inline std::string CallRecordCut(std::string text)
{
    if (text.size() > CALL_RECORD_MAX_LINE)
    {
        text.resize(CALL_RECORD_MAX_LINE);
        text += "...";
    }
    return text;
}

// The latest entries, oldest first.
template <typename T> class LatestRecord
{
public:
    static constexpr size_t MAX_CALLS = CALL_RECORD_MAX_CALLS;

    void Add(T entry)
    {
        if (m_Entries.size() == MAX_CALLS)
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
    std::deque<T> m_Entries;
};

// One line a call.
class CallRecord : public LatestRecord<std::string>
{
public:
    static constexpr size_t MAX_LINE = CALL_RECORD_MAX_LINE;

    void Add(std::string line) { LatestRecord<std::string>::Add(CallRecordCut(std::move(line))); }
};

// The latest value of each key, for the MAX_CALLS keys set last; keys and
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
