// URL requests and their header fields.

#include "urlsession/urlsession.h"

#include <strings.h>

// Keeps header fields as an ordered list searched from the front, ignoring case in names. The
// lookup returns a pointer into that list, so it is good only until the list changes.
const std::string* NSHTTPHeaderFieldValue(const NSHTTPHeaderFields& fields, const char* name)
{
    for (const auto& field : fields)
        if (strcasecmp(field.first.c_str(), name) == 0)
            return &field.second;
    return 0;
}

// Changes only the first match, keeping its position and the spelling of its name.
void NSMutableURLRequest::SetValueForHTTPHeaderField(const std::string& value, const std::string& name)
{
    for (auto& field : m_Fields)
    {
        if (strcasecmp(field.first.c_str(), name.c_str()) == 0)
        {
            field.second = value;
            return;
        }
    }
    m_Fields.push_back(std::make_pair(name, value));
}

// Adding "b" to a field holding "a" leaves "a, b".
void NSMutableURLRequest::AddValueForHTTPHeaderField(const std::string& value, const std::string& name)
{
    for (auto& field : m_Fields)
    {
        if (strcasecmp(field.first.c_str(), name.c_str()) == 0)
        {
            field.second += ", " + value;
            return;
        }
    }
    m_Fields.push_back(std::make_pair(name, value));
}
