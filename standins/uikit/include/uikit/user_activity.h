#ifndef UIKIT_USER_ACTIVITY_H
#define UIKIT_USER_ACTIVITY_H

// A user activity the application continues (a universal link, a
// hand-off): its type and the web page it shows ("" when none).

#include <string>

#include "foundation/foundation.h"

static const char* const NSUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

class NSUserActivity : public NSObject
{
public:
    NSUserActivity(const char* activity_type, const char* webpage_url) : m_Type(activity_type), m_WebpageURL(webpage_url) {}
    const std::string& ActivityType() const { return m_Type; }
    const std::string& WebpageURL() const { return m_WebpageURL; }

private:
    std::string m_Type;
    std::string m_WebpageURL;
};

#endif
