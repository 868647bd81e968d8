#ifndef FOUNDATION_JSON_H
#define FOUNDATION_JSON_H

// JSON values of the platform's property lists (dictionaries keep their
// members in insertion order), read from and written as UTF-8 text.

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

class NSJSONValue
{
public:
    enum Type
    {
        TYPE_NULL,
        TYPE_BOOL,
        TYPE_NUMBER,
        TYPE_STRING,
        TYPE_ARRAY,
        TYPE_DICTIONARY,
    };
    typedef std::vector<std::pair<std::string, NSJSONValue>> Members;
    typedef std::vector<NSJSONValue> Elements;

    NSJSONValue() {}
    static NSJSONValue Bool(bool value);
    static NSJSONValue Number(double value);
    static NSJSONValue String(const std::string& value);
    static NSJSONValue Array();
    static NSJSONValue Dictionary();

    Type GetType() const { return m_Type; }
    bool IsDictionary() const { return m_Type == TYPE_DICTIONARY; }
    bool IsString() const { return m_Type == TYPE_STRING; }
    bool AsBool() const { return m_Bool; }
    double AsNumber() const { return m_Number; }
    const std::string& AsString() const { return m_String; }
    const Elements& GetElements() const { return m_Elements; }
    const Members& GetMembers() const { return m_Members; }

    // Arrays: appends. Dictionaries: replaces the member of that key, or
    // appends a new one.
    void Append(const NSJSONValue& value) { m_Elements.push_back(value); }
    void Set(const std::string& key, const NSJSONValue& value);
    // The member of the key, or null.
    const NSJSONValue* Find(const std::string& key) const;
    // The member's text: a string as it is, a number or boolean in its text
    // form, anything else (or no member) "".
    std::string MemberText(const std::string& key) const;

private:
    Type        m_Type = TYPE_NULL;
    bool        m_Bool = false;
    double      m_Number = 0;
    std::string m_String;
    Elements    m_Elements;
    Members     m_Members;
};

// Reads JSON text (RFC 8259, at most 64 levels deep). Without
// allow_fragments the top level must be an array or a dictionary. On
// failure answers false with a one-line reason in *error.
bool NSJSONSerializationRead(const char* text, size_t length, bool allow_fragments, NSJSONValue* out, std::string* error);
// Compact JSON text; texts are escaped, numbers that are not finite
// become null.
std::string NSJSONSerializationWrite(const NSJSONValue& value);

#endif
