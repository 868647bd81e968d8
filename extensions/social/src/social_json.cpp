// JSON text of the social results handed to scripts. Any thread.

#include "social_json.h"

namespace dmSocial
{
    // The map is walked in its own sorted order, so the members come out sorted by key, not in
    // order of insertion.
    dmJson::Object TextObject(const std::map<std::string, std::string>& entries)
    {
        dmJson::Object object;
        for (const auto& entry : entries)
            object.Text(entry.first, entry.second);
        return object;
    }

    bool WriteJson(const dmJson::Object& data, std::string* json, std::string* error)
    {
        // The writer's own reason is dropped for one fixed message, and error is touched only on
        // failure.
        std::string reason;
        if (data.Write(json, &reason))
            return true;
        *error = "The data couldn't be written because a text is not valid UTF-8.";
        return false;
    }

    std::string ErrorJson(const std::string& message)
    {
        return dmJson::Object().Text("error", message).Json();
    }
}
