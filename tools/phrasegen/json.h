#ifndef PHRASEGEN_JSON_H
#define PHRASEGEN_JSON_H

#include <stdint.h>

#include <string>
#include <vector>

// A JSON value as the phrase-table generator reads it: objects keep their
// members in file order, strings are decoded to code points.
struct JsonValue
{
    enum Kind
    {
        NUL,
        BOOLEAN,
        NUMBER,
        STRING,
        ARRAY,
        OBJECT,
    };
    Kind                                                     m_Kind = NUL;
    bool                                                     m_Boolean = false;
    double                                                   m_Number = 0.0;
    bool                                                     m_Integer = false;  // written without fraction or exponent
    std::u32string                                           m_String;
    std::vector<JsonValue>                                   m_Array;
    std::vector<std::pair<std::u32string, JsonValue>>        m_Members;

    const JsonValue* Member(const char* ascii_name) const;
};

// Parses one JSON value from text[*pos] on; on failure returns false with a
// reason and *pos at the fault.
bool JsonParse(const std::string& text, size_t* pos, JsonValue* out, std::string* error);

std::string Utf8(const std::u32string& text);

#endif
