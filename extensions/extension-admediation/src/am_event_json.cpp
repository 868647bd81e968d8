/*
 * Builds a JSON object as text, member by member. Each adder writes the key through one shared
 * helper, which also places the commas, then appends the value to the body; the braces are added
 * only when the text is read out. A number JSON cannot express is remembered as an error, which
 * Write reports and Json ignores.
 */
#include "am_event_json.h"

#include <math.h>
#include <stdio.h>

namespace dmAdMediation
{
    std::string JsonQuote(const std::string& text)
    {
        std::string out = "\"";
        // Unsigned, so that UTF-8 bytes from 0x80 up are copied as they are; as negative chars
        // they would pass the test for control characters.
        for (unsigned char c : text)
        {
            switch (c)
            {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                {
                    char escaped[8];
                    snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                    out += escaped;
                }
                else
                    out += (char)c;
            }
        }
        return out + "\"";
    }

    void JsonObject::Key(const char* key)
    {
        // An empty body means this is the first member, so no comma. Repeated keys are not
        // detected.
        if (!m_Body.empty())
            m_Body += ",";
        m_Body += JsonQuote(key) + ":";
    }

    JsonObject& JsonObject::Text(const char* key, const std::string& value)
    {
        Key(key);
        m_Body += JsonQuote(value);
        return *this;
    }

    JsonObject& JsonObject::Integer(const char* key, int64_t value)
    {
        Key(key);
        m_Body += std::to_string(value);
        return *this;
    }

    JsonObject& JsonObject::Boolean(const char* key, bool value)
    {
        Key(key);
        m_Body += value ? "true" : "false";
        return *this;
    }

    JsonObject& JsonObject::Number(const char* key, double value)
    {
        Key(key);
        if (!isfinite(value))
        {
            // Only the first bad number is reported; the 0 written below keeps the body well
            // formed for further members.
            if (m_Error.empty())
                m_Error = std::string("Invalid number value (") + (isnan(value) ? "NaN" : "infinite") + ") in JSON write";
            m_Body += "0";
            return *this;
        }
        char text[32];
        // Seventeen significant digits let any double be read back exactly, so 0.1 appears as
        // 0.10000000000000001.
        snprintf(text, sizeof(text), "%.17g", value);
        m_Body += text;
        return *this;
    }

    bool JsonObject::Write(std::string* json, std::string* error) const
    {
        if (!m_Error.empty())
        {
            *error = m_Error;
            return false;
        }
        *json = Json();
        return true;
    }
}
