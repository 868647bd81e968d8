#ifndef DM_ADMEDIATION_EVENT_JSON_H
#define DM_ADMEDIATION_EVENT_JSON_H

// A compact JSON object writer for event payloads: keys keep the order they
// were added in.

#include <stdint.h>

#include <string>

namespace dmAdMediation
{
    class JsonObject
    {
    public:
        JsonObject& Text(const char* key, const std::string& value);
        JsonObject& Integer(const char* key, int64_t value);
        JsonObject& Boolean(const char* key, bool value);
        // JSON has no text for NaN or the infinities: such a value makes the
        // object fail to write.
        JsonObject& Number(const char* key, double value);
        std::string Json() const { return "{" + m_Body + "}"; }
        // False with the reason when a value cannot be written.
        bool Write(std::string* json, std::string* error) const;

    private:
        void Key(const char* key);
        std::string m_Body;
        std::string m_Error;
    };

    // The text as a JSON string literal, quotes included.
    std::string JsonQuote(const std::string& text);
}

#endif
