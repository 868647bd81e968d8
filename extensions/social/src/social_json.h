#ifndef DM_SOCIAL_JSON_H
#define DM_SOCIAL_JSON_H

// JSON text of the results handed to scripts: objects of texts, text
// arrays and nested objects, keys in the order they were added.

#include <map>
#include <string>
#include <vector>

namespace dmSocial
{
    class JsonObject
    {
    public:
        JsonObject& Text(const std::string& key, const std::string& value);
        JsonObject& Texts(const std::string& key, const std::vector<std::string>& values);
        JsonObject& TextObject(const std::string& key, const std::map<std::string, std::string>& entries);
        JsonObject& Object(const std::string& key, const JsonObject& value);
        // False with the reason when a key or value is not UTF-8.
        bool Write(std::string* json, std::string* error) const;

    private:
        void Key(const std::string& key);
        void Quoted(const std::string& text);
        std::string m_Body;
        bool        m_Valid = true;
    };

    // {"error":"message"}; bytes that are not UTF-8 become U+FFFD.
    std::string ErrorJson(const std::string& message);

    // The text as a JSON string literal. False when it is not UTF-8 (the
    // bad bytes are written as U+FFFD).
    bool JsonQuote(const std::string& text, std::string* out);
}

#endif
