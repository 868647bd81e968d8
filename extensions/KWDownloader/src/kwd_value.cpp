// KWDValue, the downloader's JSON value, with its reader and writer for descriptor files. Any thread.

#include "kwd_value.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dlib/json_writer.h"
#include "dlib/utf8.h"
#include "foundation/foundation.h"

// Each factory starts from a null value and sets the type and at most its own field. The other
// fields keep their defaults, so AsInteger on a real gives 0.
KWDValue KWDValue::Bool(bool value)
{
    KWDValue v;
    v.m_Type = TYPE_BOOL;
    v.m_Bool = value;
    return v;
}

KWDValue KWDValue::Integer(int64_t value)
{
    KWDValue v;
    v.m_Type = TYPE_INTEGER;
    v.m_Integer = value;
    return v;
}

KWDValue KWDValue::Real(double value)
{
    KWDValue v;
    v.m_Type = TYPE_REAL;
    v.m_Real = value;
    return v;
}

KWDValue KWDValue::String(const std::string& value)
{
    KWDValue v;
    v.m_Type = TYPE_STRING;
    v.m_String = value;
    return v;
}

// Starts empty; items are added through Elements(), and those of an object through Set() or
// Members().
KWDValue KWDValue::MakeArray()
{
    KWDValue v;
    v.m_Type = TYPE_ARRAY;
    return v;
}

KWDValue KWDValue::MakeObject()
{
    KWDValue v;
    v.m_Type = TYPE_OBJECT;
    return v;
}

uint64_t KWDValue::AsUnsigned(uint64_t limit) const
{
    switch (m_Type)
    {
    case TYPE_BOOL:
        // The limit is not applied to a boolean.
        return m_Bool ? 1 : 0;
    case TYPE_INTEGER:
        // The sign is tested before the cast, which would turn -1 into a huge number. With limit
        // 100, -3 gives 0 and 250 gives 100.
        return m_Integer < 0 ? 0 : ((uint64_t)m_Integer > limit ? limit : (uint64_t)m_Integer);
    case TYPE_REAL:
        // Written as a negation so that NaN, which fails every comparison, gives 0 as well.
        if (!(m_Real > 0))
            return 0;
        // Compared before the cast, since converting a double beyond the integer's range is
        // undefined. The fraction is dropped: 3.9 gives 3.
        return m_Real >= (double)limit ? limit : (uint64_t)m_Real;
    default:
        return 0;
    }
}

const KWDValue* KWDValue::Find(const std::string& key) const
{
    if (m_Type != TYPE_OBJECT)
        return 0;
    auto it = m_Object.find(key);
    // The pointer leads into this object's map and is valid only while that member exists. A
    // member holding JSON null gives a pointer to a null value, not 0.
    return it == m_Object.end() ? 0 : &it->second;
}

std::string KWDValue::StringMember(const std::string& key, const std::string& fallback) const
{
    const KWDValue* v = Find(key);
    // No conversion takes place: a member holding the number 5 gives the fallback, not "5".
    return v && v->IsString() ? v->m_String : fallback;
}

const char* KWDValue::ClassName() const
{
    switch (m_Type)
    {
    case TYPE_NULL:   return "NSNull";
    // Booleans share the number class, as on the platform, so the name alone does not tell them
    // apart.
    case TYPE_BOOL:
    case TYPE_INTEGER:
    case TYPE_REAL:   return "NSNumber";
    case TYPE_STRING: return "NSString";
    case TYPE_ARRAY:  return "NSArray";
    case TYPE_OBJECT: return "NSDictionary";
    }
    return "NSObject";
}

// -- Reading --

namespace
{
    // Bounds the recursion of Value, and with it the stack that deeply nested text can use.
    const int MAX_DEPTH = 64;

    // A cursor over text that need not end in a zero byte, so p is compared with end before it is
    // read. After a failure p may stand anywhere and the parse is given up; only Literal leaves p
    // in place when it fails.
    struct Reader
    {
        const char* p;
        const char* end;

        void SkipSpace()
        {
            while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
                ++p;
        }

        // Does not check what follows the word: in "truex" the x is left over, and the caller
        // refuses it.
        bool Literal(const char* word)
        {
            size_t n = strlen(word);
            if ((size_t)(end - p) < n || memcmp(p, word, n) != 0)
                return false;
            p += n;
            return true;
        }

        bool Hex4(uint32_t* out)
        {
            if (end - p < 4)
                return false;
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
            {
                char c = *p++;
                // Each digit moves the earlier ones up by four bits: "00e9" goes through 0, 0, 0xE
                // and 0xE9.
                v <<= 4;
                if (c >= '0' && c <= '9') v |= (uint32_t)(c - '0');
                else if (c >= 'a' && c <= 'f') v |= (uint32_t)(c - 'a' + 10);
                else if (c >= 'A' && c <= 'F') v |= (uint32_t)(c - 'A' + 10);
                else return false;
            }
            *out = v;
            return true;
        }

        // Expects p on the opening quote, which both callers check, and appends to *out, so that
        // must start empty.
        bool String(std::string* out)
        {
            ++p; // opening quote
            while (p < end)
            {
                // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters
                // in the test below.
                unsigned char c = (unsigned char)*p++;
                if (c == '"')
                    return true;
                if (c < 0x20)
                    return false;
                if (c != '\\')
                {
                    out->push_back((char)c);
                    continue;
                }
                if (p >= end)
                    return false;
                char e = *p++;
                switch (e)
                {
                case '"': out->push_back('"'); break;
                case '\\': out->push_back('\\'); break;
                case '/': out->push_back('/'); break;
                case 'b': out->push_back('\b'); break;
                case 'f': out->push_back('\f'); break;
                case 'n': out->push_back('\n'); break;
                case 'r': out->push_back('\r'); break;
                case 't': out->push_back('\t'); break;
                case 'u':
                {
                    uint32_t u;
                    if (!Hex4(&u))
                        return false;
                    if (u >= 0xD800 && u <= 0xDBFF)
                    {
                        uint32_t low;
                        // The second half of a pair takes six characters, a backslash, a u and
                        // four digits, and must follow at once.
                        if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
                            return false;
                        p += 2;
                        if (!Hex4(&low) || low < 0xDC00 || low > 0xDFFF)
                            return false;
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200, which is 0x1F600.
                        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                    }
                    else if (u >= 0xDC00 && u <= 0xDFFF)
                        return false;
                    // Four bytes is the longest UTF-8 form. Lone surrogates were refused above, so
                    // u is a valid character code here.
                    char utf8[4];
                    out->append(utf8, dmUtf8::CodePointToUtf8(u, utf8));
                    break;
                }
                default:
                    return false;
                }
            }
            return false;
        }

        bool Number(KWDValue* out)
        {
            // The grammar is checked by hand because strtoll and strtod accept more than JSON
            // does, such as "+1", "inf" or leading spaces.
            const char* start = p;
            bool integer = true;
            if (p < end && *p == '-')
                ++p;
            if (p >= end)
                return false;
            // Nothing more is taken after a leading zero, so "012" leaves "12" behind and the
            // caller refuses the text.
            if (*p == '0')
                ++p;
            else if (*p >= '1' && *p <= '9')
                while (p < end && *p >= '0' && *p <= '9')
                    ++p;
            else
                return false;
            if (p < end && *p == '.')
            {
                integer = false;
                ++p;
                if (p >= end || *p < '0' || *p > '9')
                    return false;
                while (p < end && *p >= '0' && *p <= '9')
                    ++p;
            }
            if (p < end && (*p == 'e' || *p == 'E'))
            {
                integer = false;
                ++p;
                if (p < end && (*p == '+' || *p == '-'))
                    ++p;
                if (p >= end || *p < '0' || *p > '9')
                    return false;
                while (p < end && *p >= '0' && *p <= '9')
                    ++p;
            }
            // The copy supplies the terminator that the conversion functions need.
            std::string text(start, p);
            if (integer)
            {
                // strtoll reports overflow through errno but does not clear it on success. An
                // integer too large for 64 bits, such as 9223372036854775808, goes on to be stored
                // as a real.
                errno = 0;
                long long v = strtoll(text.c_str(), 0, 10);
                if (errno == 0)
                {
                    *out = KWDValue::Integer((int64_t)v);
                    return true;
                }
            }
            double d = strtod(text.c_str(), 0);
            // A number too large for a double, such as 1e999, becomes infinity and is refused.
            if (!isfinite(d))
                return false;
            *out = KWDValue::Real(d);
            return true;
        }

        // The items of an object or array after its opening bracket,
        // separated by commas, up to the closing one.
        template <typename Item>
        bool Sequence(char close, Item item)
        {
            ++p;
            SkipSpace();
            // The closing bracket is accepted without an item only here. After a comma the loop
            // requires another item, so "[1,]" fails.
            if (p < end && *p == close)
            {
                ++p;
                return true;
            }
            for (;;)
            {
                if (!item())
                    return false;
                SkipSpace();
                if (p < end && *p == ',')
                {
                    ++p;
                    continue;
                }
                if (p < end && *p == close)
                {
                    ++p;
                    return true;
                }
                return false;
            }
        }

        bool Value(KWDValue* out, int depth)
        {
            // The outermost value has depth 0 and each enclosing array or object adds one, so
            // depth 64 is accepted and 65 is refused.
            if (depth > MAX_DEPTH)
                return false;
            SkipSpace();
            if (p >= end)
                return false;
            char c = *p;
            if (c == '{')
            {
                *out = KWDValue::MakeObject();
                return Sequence('}', [&] {
                    SkipSpace();
                    std::string key;
                    if (p >= end || *p != '"' || !String(&key))
                        return false;
                    SkipSpace();
                    if (p >= end || *p != ':')
                        return false;
                    ++p;
                    // Parsed into a local first, so a member enters the object only once it has
                    // been read completely.
                    KWDValue member;
                    if (!Value(&member, depth + 1))
                        return false;
                    // The first of repeated keys wins.
                    out->Members().insert(std::make_pair(key, member));
                    return true;
                });
            }
            if (c == '[')
            {
                *out = KWDValue::MakeArray();
                return Sequence(']', [&] {
                    KWDValue element;
                    if (!Value(&element, depth + 1))
                        return false;
                    out->Elements().push_back(element);
                    return true;
                });
            }
            if (c == '"')
            {
                std::string s;
                if (!String(&s))
                    return false;
                *out = KWDValue::String(s);
                return true;
            }
            if (Literal("true"))
            {
                *out = KWDValue::Bool(true);
                return true;
            }
            if (Literal("false"))
            {
                *out = KWDValue::Bool(false);
                return true;
            }
            if (Literal("null"))
            {
                *out = KWDValue();
                return true;
            }
            // All that remains must be a number; Number refuses any other first character.
            return Number(out);
        }
    };

    // The descriptor files keep the bytes they were given.
    const uint32_t QUOTE_FLAGS = dmJson::QUOTE_COPY_INVALID_UTF8;

    void Write(const KWDValue& v, std::string* out)
    {
        switch (v.GetType())
        {
        case KWDValue::TYPE_NULL: out->append("null"); break;
        case KWDValue::TYPE_BOOL: out->append(v.AsBool() ? "true" : "false"); break;
        case KWDValue::TYPE_INTEGER: out->append(NSNumberText(v.AsInteger())); break;
        case KWDValue::TYPE_REAL: out->append(NSNumberText(v.AsReal())); break;
        case KWDValue::TYPE_STRING: dmJson::AppendQuoted(out, v.AsString(), QUOTE_FLAGS); break;
        case KWDValue::TYPE_ARRAY:
        {
            out->push_back('[');
            // The comma is written before every item but the first, so an empty array gives "[]".
            bool first = true;
            for (const KWDValue& e : v.Elements())
            {
                if (!first)
                    out->push_back(',');
                first = false;
                Write(e, out);
            }
            out->push_back(']');
            break;
        }
        case KWDValue::TYPE_OBJECT:
        {
            out->push_back('{');
            bool first = true;
            // The map iterates in key order, so the text does not depend on the order in which
            // members were added or read.
            for (const auto& m : v.Members())
            {
                if (!first)
                    out->push_back(',');
                first = false;
                dmJson::AppendQuoted(out, m.first, QUOTE_FLAGS);
                out->push_back(':');
                Write(m.second, out);
            }
            out->push_back('}');
            break;
        }
        }
    }
}

bool KWDParseJson(const char* text, size_t length, KWDValue* out)
{
    Reader reader = {text, text + length};
    // Parsed into a local, so *out keeps its old value when the text is refused.
    KWDValue value;
    if (!reader.Value(&value, 0))
        return false;
    reader.SkipSpace();
    // Only white space may follow the value: "{} x" fails here, while empty text already fails in
    // Value.
    if (reader.p != reader.end)
        return false;
    *out = value;
    return true;
}

std::string KWDWriteJson(const KWDValue& value)
{
    std::string out;
    Write(value, &out);
    return out;
}
