// The in-app browser stand-in: controllers for http and https URLs, listed for
// tests.

#include "safariservices/safari_view_controller.h"

#include <strings.h>

#include "foundation/call_record.h"

namespace
{
    // Makes a controller for a web URL and adds the URL to a record that tests read by index,
    // oldest first. A test can arm one exception beforehand, and the next web URL then reports it
    // instead of making a browser.
    CallRecord& Browsers()
    {
        static CallRecord urls;
        return urls;
    }

    // The exception the next web URL raises; an empty name for none.
    SFPlatformException& Armed()
    {
        static SFPlatformException armed;
        return armed;
    }

    bool IsWebURL(const char* url)
    {
        return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
    }
}

SFSafariViewController* SFSafariViewController::InitWithURL(const char* url, SFPlatformException* raised)
{
    // Refused URLs return before the armed exception is looked at, so it stays armed for the next
    // web URL.
    if (!url || !IsWebURL(url))
        return 0;
    if (!Armed().m_Name.empty())
    {
        if (raised)
            *raised = Armed();
        // Disarmed once raised, even when the caller passed no raised to fill.
        Armed() = SFPlatformException();
        return 0;
    }
    SFSafariViewController* browser = new SFSafariViewController();
    browser->m_URL = url;
    Browsers().Add(url);
    return browser;
}

void SFSafariStandinRaiseNext(const char* name, const char* reason)
{
    Armed().m_Name = name ? name : "";
    Armed().m_Reason = reason ? reason : "";
}

uint32_t SFSafariStandinBrowserCount()
{
    return (uint32_t)Browsers().Size();
}

const char* SFSafariStandinBrowserURL(uint32_t index)
{
    return index < Browsers().Size() ? Browsers().At(index).c_str() : 0;
}
