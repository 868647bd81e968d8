#ifndef DM_SOCIAL_JSON_H
#define DM_SOCIAL_JSON_H

// JSON text of the results handed to scripts, over the shared object
// writer: objects of texts, text arrays and nested objects.

#include <map>
#include <string>

#include "dlib/json_writer.h"

namespace dmSocial
{
    // The entries as an object of texts.
    dmJson::Object TextObject(const std::map<std::string, std::string>& entries);

    // False with the bridge's reason when a key or value is not UTF-8.
    bool WriteJson(const dmJson::Object& data, std::string* json, std::string* error);

    // {"error":"message"}; bytes that are not UTF-8 become U+FFFD.
    std::string ErrorJson(const std::string& message);
}

#endif
