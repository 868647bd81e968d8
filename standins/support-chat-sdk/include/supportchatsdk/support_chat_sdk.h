#ifndef SUPPORT_CHAT_SDK_H
#define SUPPORT_CHAT_SDK_H

// Stand-in for the support-chat SDK: records its latest calls, one text line
// each (configuration maps with their keys sorted) readable through
// SupportChatSdkRecorded; screens are recorded as presented over the view
// controller given, not drawn.

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class UIViewController;

namespace SupportChatSdk
{
    // A configuration value: a boolean, a text, an array or a map.
    struct Value
    {
        enum Kind
        {
            KIND_BOOLEAN,
            KIND_TEXT,
            KIND_ARRAY,
            KIND_MAP,
        };
        Kind                         m_Kind = KIND_TEXT;
        bool                         m_Boolean = false;
        std::string                  m_Text;
        std::vector<Value>           m_Array;
        std::map<std::string, Value> m_Map;

        static Value Boolean(bool b);
        static Value Text(const std::string& text);
        static Value Array(const std::vector<std::string>& texts);
    };
    typedef std::map<std::string, Value> Config;

    class Delegate
    {
    public:
        virtual ~Delegate() {}
        virtual void SessionBegan() {}
        virtual void SessionEnded() {}
        virtual void UnreadMessageCount(int32_t) {}
        virtual void AuthenticationFailed(int32_t) {}
        virtual void Event(const std::string&) {}
    };

    const char USER_NAME_KEY[] = "userName";
    const char USER_EMAIL_KEY[] = "userEmail";
    const char USER_ID_KEY[] = "userId";

    void Install(const std::string& platform_id, const std::string& domain, const Config& config);
    void SetDelegate(Delegate* delegate);
    void ShowConversation(UIViewController* over, const Config& config);
    void ShowFAQs(UIViewController* over, const Config& config);
    void Login(const std::map<std::string, std::string>& user);
    void Logout();
    void SetLanguage(const std::string& language);

    // The configuration as the recorded text: {key=value, ...}, sorted.
    std::string Describe(const Value& value);
}

std::vector<std::string> SupportChatSdkRecorded();
void SupportChatSdkClearRecorded();

#endif
