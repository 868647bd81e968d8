#include "social_json.h"

#include <stdint.h>
#include <stdio.h>

namespace dmSocial
{
    namespace
    {
        // Length of the UTF-8 sequence at text[i], or 0 when it is not one
        // (overlong forms, surrogates and values past U+10FFFF included).
        size_t SequenceLength(const std::string& text, size_t i)
        {
            uint8_t c = (uint8_t)text[i];
            if (c < 0x80)
                return 1;
            size_t length;
            uint32_t value;
            if ((c & 0xE0) == 0xC0)
            {
                length = 2;
                value = c & 0x1F;
            }
            else if ((c & 0xF0) == 0xE0)
            {
                length = 3;
                value = c & 0x0F;
            }
            else if ((c & 0xF8) == 0xF0)
            {
                length = 4;
                value = c & 0x07;
            }
            else
            {
                return 0;
            }
            if (i + length > text.size())
                return 0;
            for (size_t k = 1; k < length; ++k)
            {
                uint8_t next = (uint8_t)text[i + k];
                if ((next & 0xC0) != 0x80)
                    return 0;
                value = (value << 6) | (next & 0x3F);
            }
            static const uint32_t MINIMUM[] = {0, 0, 0x80, 0x800, 0x10000};
            if (value < MINIMUM[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                return 0;
            return length;
        }
    }

    bool JsonQuote(const std::string& text, std::string* out)
    {
        bool valid = true;
        *out += '"';
        for (size_t i = 0; i < text.size();)
        {
            unsigned char c = (unsigned char)text[i];
            size_t length = SequenceLength(text, i);
            if (length == 0)
            {
                *out += "\xEF\xBF\xBD";
                valid = false;
                ++i;
                continue;
            }
            if (length > 1)
            {
                out->append(text, i, length);
                i += length;
                continue;
            }
            switch (c)
            {
                case '"':  *out += "\\\""; break;
                case '\\': *out += "\\\\"; break;
                case '\b': *out += "\\b"; break;
                case '\f': *out += "\\f"; break;
                case '\n': *out += "\\n"; break;
                case '\r': *out += "\\r"; break;
                case '\t': *out += "\\t"; break;
                default:
                    if (c < 0x20)
                    {
                        char escaped[8];
                        snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                        *out += escaped;
                    }
                    else
                    {
                        *out += (char)c;
                    }
            }
            ++i;
        }
        *out += '"';
        return valid;
    }

    void JsonObject::Key(const std::string& key)
    {
        if (!m_Body.empty())
            m_Body += ',';
        Quoted(key);
        m_Body += ':';
    }

    void JsonObject::Quoted(const std::string& text)
    {
        m_Valid = JsonQuote(text, &m_Body) && m_Valid;
    }

    JsonObject& JsonObject::Text(const std::string& key, const std::string& value)
    {
        Key(key);
        Quoted(value);
        return *this;
    }

    JsonObject& JsonObject::Texts(const std::string& key, const std::vector<std::string>& values)
    {
        Key(key);
        m_Body += '[';
        for (size_t i = 0; i < values.size(); ++i)
        {
            if (i)
                m_Body += ',';
            Quoted(values[i]);
        }
        m_Body += ']';
        return *this;
    }

    JsonObject& JsonObject::TextObject(const std::string& key, const std::map<std::string, std::string>& entries)
    {
        JsonObject object;
        for (const auto& entry : entries)
            object.Text(entry.first, entry.second);
        return Object(key, object);
    }

    JsonObject& JsonObject::Object(const std::string& key, const JsonObject& value)
    {
        Key(key);
        m_Body += '{' + value.m_Body + '}';
        m_Valid = m_Valid && value.m_Valid;
        return *this;
    }

    bool JsonObject::Write(std::string* json, std::string* error) const
    {
        if (!m_Valid)
        {
            *error = "The data couldn't be written because a text is not valid UTF-8.";
            return false;
        }
        *json = '{' + m_Body + '}';
        return true;
    }

    std::string ErrorJson(const std::string& message)
    {
        std::string json = "{\"error\":";
        JsonQuote(message, &json);
        return json + "}";
    }
}
