// The custom-event parameter reader on arbitrary bytes: it answers or
// refuses, and what it answers is the members of an object it re-reads
// the same way when written back as strings.

#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "dlib/json_writer.h"

#include "am_event_parameters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dmAdMediation::EventParameters parameters;
    std::string error;
    if (!dmAdMediation::ReadEventParameters((const char*)data, size, &parameters, &error))
    {
        if (error.empty())
            abort();
        return 0;
    }
    // The reader keeps the bytes it is given; so does the writing here.
    std::string json = "{";
    for (const auto& entry : parameters)
    {
        if (json.size() > 1)
            json += ",";
        dmJson::AppendQuoted(&json, entry.first, dmJson::QUOTE_COPY_INVALID_UTF8);
        json += ":";
        dmJson::AppendQuoted(&json, entry.second, dmJson::QUOTE_COPY_INVALID_UTF8);
    }
    json += "}";
    dmAdMediation::EventParameters again;
    if (!dmAdMediation::ReadEventParameters(json.data(), json.size(), &again, &error))
        abort();
    if (again != parameters)
        abort();
    return 0;
}
