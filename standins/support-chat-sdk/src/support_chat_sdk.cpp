// The support-chat SDK stand-in: its latest calls recorded, one line each.

#include "supportchatsdk/support_chat_sdk.h"

#include <mutex>

#include "foundation/call_record.h"

namespace
{
    // Each SDK call is turned into one line of text and added to a shared bounded record, which
    // tests read back or clear. Configurations pass through Describe and DescribeMap, which call
    // each other to write nested arrays and maps. The mutex guards the record alone, so a line is
    // fully built before the lock is taken.
    std::mutex               g_Mutex;
    // Lines hold whole configurations (the extension bounds their labels at
    // 100,000 bytes): fewer, longer lines than other records.
    const size_t MAX_CALLS = 64;
    // 262,144 bytes leave room for the 100,000 bytes of labels plus keys, brackets and separators.
    const size_t MAX_LINE = 256 * 1024;
    CallRecord g_Recorded(MAX_CALLS, MAX_LINE);

    void Record(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Recorded.Add(line);
    }

    // std::map iterates in key order, so equal maps give equal text however they were filled.
    // Values go in without quotes: a=true and b=[x, y] give {a=true, b=[x, y]}, and an empty map
    // gives {}.
    std::string DescribeMap(const std::map<std::string, SupportChatSdk::Value>& map)
    {
        std::string text = "{";
        for (const auto& entry : map)
        {
            // A size above 1 means an entry already follows the opening brace, so the first one
            // gets no separator.
            if (text.size() > 1)
                text += ", ";
            text += entry.first + "=" + SupportChatSdk::Describe(entry.second);
        }
        return text + "}";
    }
}

namespace SupportChatSdk
{
    Value Value::Boolean(bool b)
    {
        Value v;
        v.m_Kind = KIND_BOOLEAN;
        v.m_Boolean = b;
        return v;
    }

    // Sets no kind, as a new Value is already KIND_TEXT; a change to that default would break
    // this.
    Value Value::Text(const std::string& text)
    {
        Value v;
        v.m_Text = text;
        return v;
    }

    Value Value::Array(const std::vector<std::string>& texts)
    {
        Value v;
        v.m_Kind = KIND_ARRAY;
        for (const std::string& t : texts)
            v.m_Array.push_back(Text(t));
        return v;
    }

    std::string Describe(const Value& value)
    {
        switch (value.m_Kind)
        {
        case Value::KIND_BOOLEAN: return value.m_Boolean ? "true" : "false";
        case Value::KIND_TEXT: return value.m_Text;
        case Value::KIND_ARRAY:
        {
            std::string text = "[";
            for (size_t i = 0; i < value.m_Array.size(); ++i)
                text += (i ? ", " : "") + Describe(value.m_Array[i]);
            return text + "]";
        }
        case Value::KIND_MAP: return DescribeMap(value.m_Map);
        }
        // Reached only if m_Kind holds none of the four kinds.
        return "";
    }

    void Install(const std::string& platform_id, const std::string& domain, const Config& config)
    {
        Record("install " + platform_id + " " + domain + " " + DescribeMap(config));
    }

    // Notes only whether the pointer is null and does not keep it, so nothing here calls the
    // delegate back.
    void SetDelegate(Delegate* delegate)
    {
        Record(delegate ? "delegate set" : "delegate cleared");
    }

    void ShowConversation(UIViewController* over, const Config& config)
    {
        // A null view controller does not stop the call; it is marked in the line. The std::string
        // comes first because two character pointers cannot be added.
        Record(std::string("show conversation") + (over ? "" : " (no view controller)") + " " + DescribeMap(config));
    }

    void ShowFAQs(UIViewController* over, const Config& config)
    {
        Record(std::string("show faqs") + (over ? "" : " (no view controller)") + " " + DescribeMap(config));
    }

    void Login(const std::map<std::string, std::string>& user)
    {
        // Wrapped as text values so that a login is written like a configuration, for example
        // login {userId=7}.
        std::map<std::string, Value> values;
        for (const auto& entry : user)
            values[entry.first] = Value::Text(entry.second);
        Record("login " + DescribeMap(values));
    }

    void Logout()
    {
        Record("logout");
    }

    void SetLanguage(const std::string& language)
    {
        Record("language " + language);
    }
}

// The returned vector is built before the lock is released, so later calls do not change it.
std::vector<std::string> SupportChatSdkRecorded()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Recorded.Lines();
}

void SupportChatSdkClearRecorded()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Recorded.Clear();
}
