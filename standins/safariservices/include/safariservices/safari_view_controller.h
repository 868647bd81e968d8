#ifndef SAFARISERVICES_SAFARI_VIEW_CONTROLLER_H
#define SAFARISERVICES_SAFARI_VIEW_CONTROLLER_H

// The in-app browser: a view controller showing the page of an http or
// https URL. Every browser made is listed with its URL, for tests.

#include <stdint.h>

#include <string>

#include "uikit/shell_uikit.h"

// A platform exception raised by a call: what a @try around it catches.
struct SFPlatformException
{
    std::string m_Name;
    std::string m_Reason;
};

class SFSafariViewController : public UIViewController
{
public:
    // Null for a URL whose scheme is neither http nor https (the platform
    // refuses those), and null with *raised filled when the platform raised
    // an exception (SFSafariStandinRaiseNext arms one).
    static SFSafariViewController* InitWithURL(const char* url, SFPlatformException* raised = 0);
    const std::string& URL() const { return m_URL; }

private:
    std::string m_URL;
};

// The next InitWithURL of a web URL raises the exception name with reason.
void SFSafariStandinRaiseNext(const char* name, const char* reason);

// URLs of the latest browsers made, oldest first.
uint32_t SFSafariStandinBrowserCount();
const char* SFSafariStandinBrowserURL(uint32_t index);

#endif
