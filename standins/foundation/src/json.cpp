// JSON values of property lists: reading and writing UTF-8 text.

#include "foundation/json.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/foundation.h"

// Builds JSON values, reads them from text and writes them back as compact text.
// NSJSONSerializationRead runs a recursive descent over the bytes: a Reader holds one position
// that its methods move forward, Value picks a method by the first byte, and Container calls Value
// again for what it holds. A method of Reader that returns false has already stored the error
// text, so callers just pass the false up. Dictionary members stay in the order they were first
// set, which is also the order in which Write puts them out.
NSJSONValue NSJSONValue::Bool(bool value)
{
    NSJSONValue v;
    v.m_Type = TYPE_BOOL;
    v.m_Bool = value;
    return v;
}

NSJSONValue NSJSONValue::Number(double value)
{
    NSJSONValue v;
    v.m_Type = TYPE_NUMBER;
    v.m_Number = value;
    return v;
}

NSJSONValue NSJSONValue::String(const std::string& value)
{
    NSJSONValue v;
    v.m_Type = TYPE_STRING;
    v.m_String = value;
    return v;
}

NSJSONValue NSJSONValue::Array()
{
    NSJSONValue v;
    v.m_Type = TYPE_ARRAY;
    return v;
}

NSJSONValue NSJSONValue::Dictionary()
{
    NSJSONValue v;
    v.m_Type = TYPE_DICTIONARY;
    return v;
}

// Looks through the members in turn. Setting a known key replaces its value and keeps its place:
// k=1 followed by k=2 leaves one member, with 2.
void NSJSONValue::Set(const std::string& key, const NSJSONValue& value)
{
    for (auto& member : m_Members)
    {
        if (member.first == key)
        {
            member.second = value;
            return;
        }
    }
    m_Members.emplace_back(key, value);
}

// Returns null for a missing key. The pointer leads into this value and not to a copy, so it must
// not outlive the member.
const NSJSONValue* NSJSONValue::Find(const std::string& key) const
{
    for (const auto& member : m_Members)
        if (member.first == key)
            return &member.second;
    return 0;
}

// A missing key, a null, an array and a dictionary all give empty text, so a caller can't tell
// them apart here, nor from an empty string.
std::string NSJSONValue::MemberText(const std::string& key) const
{
    const NSJSONValue* member = Find(key);
    if (!member)
        return std::string();
    switch (member->m_Type)
    {
        case TYPE_STRING: return member->m_String;
        case TYPE_NUMBER: return NSNumberText(member->m_Number);
        case TYPE_BOOL:   return NSNumberTextBool(member->m_Bool);
        default:          return std::string();
    }
}

namespace
{
    // Value and Container call each other, so this bounds the use of the stack. The outermost
    // container has depth 0: 64 nested brackets are read, the 65th fails.
    const int MAX_DEPTH = 64;

    struct Reader
    {
        const char*  m_Text;
        size_t       m_Length;
        size_t       m_At;
        std::string* m_Error;

        // Returns false so that a caller can report and leave in one statement. The offset is
        // where the reader stands, which can be one past the bad byte, as String and Hex4 step
        // over a byte before they judge it.
        bool Fail(const char* what)
        {
            char line[96];
            snprintf(line, sizeof(line), "%s at offset %zu", what, m_At);
            *m_Error = line;
            return false;
        }

        void SkipBlanks()
        {
            // strchr also finds the terminator of its list, so without the last test a zero byte
            // in the text would pass as a blank.
            while (m_At < m_Length && strchr(" \t\r\n", m_Text[m_At]) && m_Text[m_At])
                ++m_At;
        }

        bool Literal(const char* word)
        {
            size_t n = strlen(word);
            // m_At never exceeds m_Length, so the subtraction can't wrap; testing it first keeps
            // memcmp inside the text.
            if (m_Length - m_At < n || memcmp(m_Text + m_At, word, n) != 0)
                return Fail("unexpected character");
            m_At += n;
            return true;
        }

        bool Hex4(uint32_t* out)
        {
            if (m_Length - m_At < 4)
                return Fail("short \\u escape");
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
            {
                char c = m_Text[m_At++];
                // Makes room for the next four bits, high digit first: 00e9 ends as 0xE9.
                v <<= 4;
                if (c >= '0' && c <= '9')
                    v |= (uint32_t)(c - '0');
                else if (c >= 'a' && c <= 'f')
                    v |= (uint32_t)(c - 'a' + 10);
                else if (c >= 'A' && c <= 'F')
                    v |= (uint32_t)(c - 'A' + 10);
                else
                    return Fail("bad \\u escape");
            }
            *out = v;
            return true;
        }

        // Starts with the backslash already consumed and appends the decoded character to out.
        bool Escape(std::string* out)
        {
            if (m_At >= m_Length)
                return Fail("unterminated string");
            char c = m_Text[m_At++];
            const char* from = "\"\\/bfnrt";
            const char* to = "\"\\/\b\f\n\r\t";
            if (c != 'u')
            {
                const char* at = strchr(from, c);
                // A zero byte matches the terminator of the list, so it has to be refused
                // separately.
                if (!at || !c)
                    return Fail("bad escape");
                // Both lists run in parallel: n is at index 5 of from, and index 5 of to is the
                // line feed.
                out->push_back(to[at - from]);
                return true;
            }
            uint32_t unit;
            if (!Hex4(&unit))
                return false;
            // A low surrogate counts only as the second half of a pair, and that half is consumed
            // below, so one met here has no partner.
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return Fail("lone low surrogate");
            if (unit >= 0xD800 && unit <= 0xDBFF)
            {
                uint32_t low;
                if (m_Length - m_At < 2 || m_Text[m_At] != '\\' || m_Text[m_At + 1] != 'u')
                    return Fail("lone high surrogate");
                m_At += 2;
                if (!Hex4(&low))
                    return false;
                if (low < 0xDC00 || low > 0xDFFF)
                    return Fail("lone high surrogate");
                // Each half carries ten bits. For d83d and de00 this is 0x10000 + 0xF400 + 0x200 =
                // 0x1F600, which goes out as one four-byte character.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            NSAppendUTF8(out, unit);
            return true;
        }

        // Expects m_At on the opening quote and leaves it just past the closing one. Text is
        // appended, so out should start empty.
        bool String(std::string* out)
        {
            ++m_At; // opening quote
            while (true)
            {
                if (m_At >= m_Length)
                    return Fail("unterminated string");
                // Unsigned, because with a signed char the bytes of multi-byte characters would be
                // negative and fail the control character test below.
                unsigned char c = (unsigned char)m_Text[m_At++];
                if (c == '"')
                    return true;
                if (c < 0x20)
                    return Fail("control character in string");
                if (c == '\\')
                {
                    if (!Escape(out))
                        return false;
                }
                else
                    out->push_back((char)c);
            }
        }

        // Checks the form by hand, since strtod alone would also accept text that JSON forbids,
        // such as hex digits or a leading plus.
        bool Number(NSJSONValue* out)
        {
            size_t start = m_At;
            if (m_At < m_Length && m_Text[m_At] == '-')
                ++m_At;
            auto digits = [&]() {
                size_t from = m_At;
                while (m_At < m_Length && m_Text[m_At] >= '0' && m_Text[m_At] <= '9')
                    ++m_At;
                return m_At - from;
            };
            size_t first = m_At;
            size_t whole = digits();
            // A leading zero must stand alone: 0 and 0.5 pass, 01 has two whole digits and fails,
            // and a bare minus has none.
            if (whole == 0 || (whole > 1 && m_Text[first] == '0'))
                return Fail("bad number");
            if (m_At < m_Length && m_Text[m_At] == '.')
            {
                ++m_At;
                if (digits() == 0)
                    return Fail("bad number");
            }
            if (m_At < m_Length && (m_Text[m_At] == 'e' || m_Text[m_At] == 'E'))
            {
                ++m_At;
                if (m_At < m_Length && (m_Text[m_At] == '+' || m_Text[m_At] == '-'))
                    ++m_At;
                if (digits() == 0)
                    return Fail("bad number");
            }
            // strtod needs a terminated string, while the input is bounded only by its length, so
            // the checked part is copied.
            std::string text(m_Text + start, m_At - start);
            *out = NSJSONValue::Number(strtod(text.c_str(), 0));
            return true;
        }

        // Skips blanks before the value but not after it; what follows is left to the caller.
        bool Value(NSJSONValue* out, int depth)
        {
            SkipBlanks();
            if (m_At >= m_Length)
                return Fail("unexpected end");
            char c = m_Text[m_At];
            switch (c)
            {
                // The comma expression sets out only once the whole word has matched, and then
                // yields true.
                case 'n': return Literal("null") && (*out = NSJSONValue(), true);
                case 't': return Literal("true") && (*out = NSJSONValue::Bool(true), true);
                case 'f': return Literal("false") && (*out = NSJSONValue::Bool(false), true);
                case '"':
                {
                    std::string text;
                    if (!String(&text))
                        return false;
                    *out = NSJSONValue::String(text);
                    return true;
                }
                case '[': return Container(out, depth, false);
                case '{': return Container(out, depth, true);
                default:
                    if (c == '-' || (c >= '0' && c <= '9'))
                        return Number(out);
                    return Fail("unexpected character");
            }
        }

        bool Container(NSJSONValue* out, int depth, bool dictionary)
        {
            if (depth >= MAX_DEPTH)
                return Fail("nested too deeply");
            const char close = dictionary ? '}' : ']';
            *out = dictionary ? NSJSONValue::Dictionary() : NSJSONValue::Array();
            ++m_At;
            SkipBlanks();
            // The empty container is settled before the loop. Inside the loop an element is
            // required, so a comma before the closing bracket, as in [1,], fails.
            if (m_At < m_Length && m_Text[m_At] == close)
            {
                ++m_At;
                return true;
            }
            while (true)
            {
                std::string key;
                if (dictionary)
                {
                    SkipBlanks();
                    if (m_At >= m_Length || m_Text[m_At] != '"')
                        return Fail("expected a member name");
                    if (!String(&key))
                        return false;
                    SkipBlanks();
                    if (m_At >= m_Length || m_Text[m_At] != ':')
                        return Fail("expected ':'");
                    ++m_At;
                }
                NSJSONValue element;
                if (!Value(&element, depth + 1))
                    return false;
                // Set makes the last of several equal keys win.
                if (dictionary)
                    out->Set(key, element);
                else
                    out->Append(element);
                SkipBlanks();
                if (m_At < m_Length && m_Text[m_At] == ',')
                {
                    ++m_At;
                    continue;
                }
                if (m_At < m_Length && m_Text[m_At] == close)
                {
                    ++m_At;
                    return true;
                }
                return Fail(dictionary ? "expected ',' or '}'" : "expected ',' or ']'");
            }
        }
    };

    // Escapes only quotes, backslashes and control characters. A slash and bytes from 0x80 up go
    // out unchanged, so UTF-8 text stays as it is.
    void WriteString(const std::string& text, std::string* out)
    {
        out->push_back('"');
        for (unsigned char c : text)
        {
            switch (c)
            {
                case '"':  out->append("\\\""); break;
                case '\\': out->append("\\\\"); break;
                case '\n': out->append("\\n"); break;
                case '\r': out->append("\\r"); break;
                case '\t': out->append("\\t"); break;
                case '\b': out->append("\\b"); break;
                case '\f': out->append("\\f"); break;
                default:
                    if (c < 0x20)
                    {
                        char escape[8];
                        snprintf(escape, sizeof(escape), "\\u%04x", c);
                        out->append(escape);
                    }
                    else
                        out->push_back((char)c);
            }
        }
        out->push_back('"');
    }

    void Write(const NSJSONValue& value, std::string* out)
    {
        switch (value.GetType())
        {
            case NSJSONValue::TYPE_NULL: out->append("null"); break;
            case NSJSONValue::TYPE_BOOL: out->append(value.AsBool() ? "true" : "false"); break;
            case NSJSONValue::TYPE_NUMBER:
                // JSON has no form for infinity or NaN. A number too large for a double, such as
                // 1e999, is read as infinity and so is written as null.
                out->append(isfinite(value.AsNumber()) ? NSNumberText(value.AsNumber()) : std::string("null"));
                break;
            case NSJSONValue::TYPE_STRING: WriteString(value.AsString(), out); break;
            case NSJSONValue::TYPE_ARRAY:
            {
                out->push_back('[');
                bool first = true;
                for (const NSJSONValue& element : value.GetElements())
                {
                    if (!first)
                        out->push_back(',');
                    first = false;
                    Write(element, out);
                }
                out->push_back(']');
                break;
            }
            case NSJSONValue::TYPE_DICTIONARY:
            {
                out->push_back('{');
                bool first = true;
                for (const auto& member : value.GetMembers())
                {
                    if (!first)
                        out->push_back(',');
                    first = false;
                    WriteString(member.first, out);
                    out->push_back(':');
                    Write(member.second, out);
                }
                out->push_back('}');
                break;
            }
        }
    }
}

// error must point to a string, as Fail writes through it unchecked; it is left alone on success.
// With allow_fragments a lone string, number, bool or null is accepted too.
bool NSJSONSerializationRead(const char* text, size_t length, bool allow_fragments, NSJSONValue* out, std::string* error)
{
    Reader r = {text, length, 0, error};
    // Parsing into a local leaves the caller's out untouched when any step fails.
    NSJSONValue value;
    if (!r.Value(&value, 0))
        return false;
    r.SkipBlanks();
    // Blanks may follow the value, but anything else means the text holds more than one value.
    if (r.m_At != length)
        return r.Fail("text after the value");
    if (!allow_fragments && value.GetType() != NSJSONValue::TYPE_ARRAY && value.GetType() != NSJSONValue::TYPE_DICTIONARY)
        return r.Fail("top level is not an array or a dictionary");
    *out = value;
    return true;
}

std::string NSJSONSerializationWrite(const NSJSONValue& value)
{
    std::string out;
    Write(value, &out);
    return out;
}
