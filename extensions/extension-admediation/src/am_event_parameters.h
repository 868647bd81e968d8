#ifndef DM_ADMEDIATION_EVENT_PARAMETERS_H
#define DM_ADMEDIATION_EVENT_PARAMETERS_H

// The parameters of a custom event, given by scripts as the text of a JSON
// object: its members become text parameters. A string member gives its
// text; a number, true, false or null the literal as written; an object or
// array member its JSON text. A later duplicate key wins.

#include <stddef.h>

#include <map>
#include <string>

namespace dmAdMediation
{
    typedef std::map<std::string, std::string> EventParameters;

    // False with the reason and the byte offset when the text is no JSON
    // object (or nests deeper than 64 levels).
    bool ReadEventParameters(const char* text, size_t length, EventParameters* parameters, std::string* error);
}

#endif
