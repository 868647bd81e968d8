#ifndef SAFARISERVICES_SAFARI_VIEW_CONTROLLER_H
#define SAFARISERVICES_SAFARI_VIEW_CONTROLLER_H

// The in-app browser: a view controller showing the page of an http or
// https URL. Every browser made is listed with its URL, for tests.

#include <stdint.h>

#include <string>

#include "uikit/shell_uikit.h"

class SFSafariViewController : public UIViewController
{
public:
    // Null for a URL whose scheme is neither http nor https (the platform
    // refuses those).
    static SFSafariViewController* InitWithURL(const char* url);
    const std::string& URL() const { return m_URL; }

private:
    std::string m_URL;
};

// URLs of the browsers made so far, oldest first.
uint32_t SFSafariStandinBrowserCount();
const char* SFSafariStandinBrowserURL(uint32_t index);

#endif
