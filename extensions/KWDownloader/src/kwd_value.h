#ifndef KWD_VALUE_H
#define KWD_VALUE_H

// The values of descriptors and payload dictionaries: JSON values with
// integers kept apart from other numbers, objects with text keys in
// byte-wise order.

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class KWDValue
{
public:
    enum Type
    {
        TYPE_NULL,
        TYPE_BOOL,
        TYPE_INTEGER,
        TYPE_REAL,
        TYPE_STRING,
        TYPE_ARRAY,
        TYPE_OBJECT,
    };
    typedef std::map<std::string, KWDValue> Object;
    typedef std::vector<KWDValue> Array;

    KWDValue() : m_Type(TYPE_NULL), m_Bool(false), m_Integer(0), m_Real(0) {}
    static KWDValue Bool(bool value);
    static KWDValue Integer(int64_t value);
    static KWDValue Real(double value);
    static KWDValue String(const std::string& value);
    static KWDValue MakeArray();
    static KWDValue MakeObject();

    Type GetType() const { return m_Type; }
    bool IsObject() const { return m_Type == TYPE_OBJECT; }
    bool IsString() const { return m_Type == TYPE_STRING; }
    bool IsNumber() const { return m_Type == TYPE_INTEGER || m_Type == TYPE_REAL; }

    const std::string& AsString() const { return m_String; }
    bool AsBool() const { return m_Bool; }
    int64_t AsInteger() const { return m_Integer; }
    double AsReal() const { return m_Type == TYPE_INTEGER ? (double)m_Integer : m_Real; }
    // A number (or boolean) as an unsigned value: negative values and
    // non-numbers give 0, values above the limit the limit.
    uint64_t AsUnsigned(uint64_t limit) const;

    Object& Members() { return m_Object; }
    const Object& Members() const { return m_Object; }
    Array& Elements() { return m_Array; }
    const Array& Elements() const { return m_Array; }

    // Object access: the member or null.
    const KWDValue* Find(const std::string& key) const;
    void Set(const std::string& key, const KWDValue& value) { m_Object[key] = value; }
    // The text of a string member, or the fallback.
    std::string StringMember(const std::string& key, const std::string& fallback = std::string()) const;

    // The platform class name of the value ("NSString", "NSArray" ...).
    const char* ClassName() const;

private:
    Type        m_Type;
    bool        m_Bool;
    int64_t     m_Integer;
    double      m_Real;
    std::string m_String;
    Array       m_Array;
    Object      m_Object;
};

// Strict JSON (RFC 8259) of at most 64 nesting levels; false on any error.
bool KWDParseJson(const char* text, size_t length, KWDValue* out);
// Compact JSON text.
std::string KWDWriteJson(const KWDValue& value);

#endif
