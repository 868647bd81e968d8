/*
 * Reads one JSON value out of a text by recursive descent and turns code points back into UTF-8.
 * JsonParse sets a Reader at the caller's position; Value looks at the first character and hands
 * over to String, Number or Literal, or calls itself for the contents of arrays and objects. The
 * methods share one position that moves forward through the text, and a failure stores its reason
 * and returns false up through the callers. Strings are kept as code points, so Member widens the
 * name it looks for. What follows the value is left to the caller.
 */
#include "json.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace
{
    // Limits the recursion of Value, and so the use of the call stack. The outermost value has
    // depth 0, so depth 64 is still accepted.
    const int MAX_DEPTH = 64;

    // The state of one parse. It refers to the text without copying it, so the text must outlive
    // the reader.
    struct Reader
    {
        const std::string& m_Text;
        size_t             m_Pos;
        std::string        m_Error;

        // Returns false so that a caller can record the reason and leave in one statement.
        bool Fail(const char* why)
        {
            m_Error = why;
            return false;
        }

        void SkipSpace()
        {
            while (m_Pos < m_Text.size() && strchr(" \t\r\n", m_Text[m_Pos]))
                ++m_Pos;
        }

        // Compares at the current position; a text that ends early compares unequal. What follows
        // the word is not looked at: in "[nullx]" the x is refused by the array, which expects a
        // comma or bracket.
        bool Literal(const char* word)
        {
            size_t n = strlen(word);
            if (m_Text.compare(m_Pos, n, word) != 0)
                return Fail("unexpected characters");
            m_Pos += n;
            return true;
        }

        bool Hex4(uint32_t* out)
        {
            // Checked once for all four digits, so the loop can read without a test of its own.
            if (m_Pos + 4 > m_Text.size())
                return Fail("a \\u escape ends early");
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i)
            {
                char c = m_Text[m_Pos++];
                // Makes room for the next digit, highest first: "00e9" ends as 0xE9.
                v <<= 4;
                if (c >= '0' && c <= '9')
                    v |= (uint32_t)(c - '0');
                else if (c >= 'a' && c <= 'f')
                    v |= (uint32_t)(c - 'a' + 10);
                else if (c >= 'A' && c <= 'F')
                    v |= (uint32_t)(c - 'A' + 10);
                else
                    return Fail("a \\u escape with a character that is not hexadecimal");
            }
            *out = v;
            return true;
        }

        // One UTF-8 sequence, well formed and shortest.
        bool Utf8Char(uint32_t* out)
        {
            // The caller has made sure that a byte is left.
            const unsigned char c = (unsigned char)m_Text[m_Pos++];
            // n is the number of bytes that follow the lead byte; 4 marks a byte that cannot lead,
            // such as a stray continuation byte.
            uint32_t n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
            if (n == 4)
                return Fail("a byte that starts no UTF-8 sequence");
            // Keeps the payload bits of the lead byte, which get fewer as the sequence gets
            // longer.
            uint32_t v = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
            for (uint32_t i = 0; i < n; ++i)
            {
                if (m_Pos >= m_Text.size() || ((unsigned char)m_Text[m_Pos] & 0xC0) != 0x80)
                    return Fail("a UTF-8 sequence that ends early");
                // Each following byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
                v = (v << 6) | ((unsigned char)m_Text[m_Pos++] & 0x3F);
            }
            // The smallest code point that needs each length. C0 80 decodes to 0, which is below
            // 0x80, and is refused as overlong.
            static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
            if (v < least[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
                return Fail("an overlong or invalid UTF-8 sequence");
            *out = v;
            return true;
        }

        // Expects the position on the opening quote and leaves it behind the closing one. Code
        // points are appended to *out, which may hold a part of the string on failure.
        bool String(std::u32string* out)
        {
            ++m_Pos;  // opening quote
            for (;;)
            {
                if (m_Pos >= m_Text.size())
                    return Fail("a string without its closing quote");
                char c = m_Text[m_Pos];
                if (c == '"')
                {
                    ++m_Pos;
                    return true;
                }
                if ((unsigned char)c < 0x20)
                    return Fail("a control character inside a string");
                if (c != '\\')
                {
                    uint32_t cp;
                    if (!Utf8Char(&cp))
                        return false;
                    out->push_back(cp);
                    continue;
                }
                if (++m_Pos >= m_Text.size())
                    return Fail("a string without its closing quote");
                char e = m_Text[m_Pos++];
                // The two strings run in parallel: n is at index 5 in the first, the line feed at
                // index 5 in the second.
                const char* from = "\"\\/bfnrt";
                const char* to = "\"\\/\b\f\n\r\t";
                const char* at = strchr(from, e);
                // The test of e itself is needed because strchr also finds the terminating zero,
                // so a zero byte after the backslash would pass as a known escape.
                if (e != 'u' && at && e)
                {
                    out->push_back((uint32_t)to[at - from]);
                    continue;
                }
                if (e != 'u')
                    return Fail("an unknown escape in a string");
                uint32_t unit;
                if (!Hex4(&unit))
                    return false;
                if (unit >= 0xD800 && unit <= 0xDBFF)
                {
                    uint32_t low;
                    if (m_Text.compare(m_Pos, 2, "\\u") != 0)
                        return Fail("a lone high surrogate escape");
                    m_Pos += 2;
                    if (!Hex4(&low))
                        return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return Fail("a high surrogate escape without its low surrogate");
                    // Each unit carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                else if (unit >= 0xDC00 && unit <= 0xDFFF)
                    return Fail("a lone low surrogate escape");
                out->push_back(unit);
            }
        }

        bool Number(JsonValue* out)
        {
            const size_t start = m_Pos;
            if (m_Text[m_Pos] == '-')
                ++m_Pos;
            if (m_Pos >= m_Text.size() || !isdigit((unsigned char)m_Text[m_Pos]))
                return Fail("a number without digits");
            // Refuses 01 and -01, while 0 and 0.5 pass.
            if (m_Text[m_Pos] == '0' && m_Pos + 1 < m_Text.size() && isdigit((unsigned char)m_Text[m_Pos + 1]))
                return Fail("a number with a leading zero");
            bool integer = true;
            // Gathers the characters a number can contain without checking their order; strtod
            // judges that below. The leading minus is already passed, so -5 still counts as an
            // integer and 1e2 does not.
            while (m_Pos < m_Text.size() && (isdigit((unsigned char)m_Text[m_Pos]) || strchr(".eE+-", m_Text[m_Pos])))
            {
                if (!isdigit((unsigned char)m_Text[m_Pos]))
                    integer = false;
                ++m_Pos;
            }
            // The copy ends where the number ends, so strtod cannot read on into the text behind
            // it.
            std::string digits = m_Text.substr(start, m_Pos - start);
            char* end = 0;
            out->m_Kind = JsonValue::NUMBER;
            out->m_Number = strtod(digits.c_str(), &end);
            out->m_Integer = integer;
            // strtod stops at the first character it cannot use: for 1-2 that is the second minus,
            // so the number is refused.
            if (*end)
                return Fail("a malformed number");
            return true;
        }

        // Fills *out in place and leaves the position right behind the value. On failure *out may
        // hold what was read so far.
        bool Value(JsonValue* out, int depth)
        {
            if (depth > MAX_DEPTH)
                return Fail("values nested too deeply");
            SkipSpace();
            if (m_Pos >= m_Text.size())
                return Fail("the text ends where a value should be");
            char c = m_Text[m_Pos];
            if (c == '{' || c == '[')
            {
                const bool object = c == '{';
                out->m_Kind = object ? JsonValue::OBJECT : JsonValue::ARRAY;
                ++m_Pos;
                SkipSpace();
                // The empty container is handled before the loop, because the loop demands an
                // element on each pass. That is also why [1,] is refused.
                if (m_Pos < m_Text.size() && m_Text[m_Pos] == (object ? '}' : ']'))
                {
                    ++m_Pos;
                    return true;
                }
                for (;;)
                {
                    SkipSpace();
                    if (object)
                    {
                        if (m_Pos >= m_Text.size() || m_Text[m_Pos] != '"')
                            return Fail("an object member without a quoted name");
                        std::u32string name;
                        if (!String(&name))
                            return false;
                        SkipSpace();
                        if (m_Pos >= m_Text.size() || m_Text[m_Pos] != ':')
                            return Fail("an object member without a colon");
                        ++m_Pos;
                        // The member is added first and its value read into it. Deeper calls add
                        // to the vectors of that value, not to this one, so the reference stays
                        // valid. Repeated names are all kept.
                        out->m_Members.emplace_back(name, JsonValue());
                        if (!Value(&out->m_Members.back().second, depth + 1))
                            return false;
                    }
                    else
                    {
                        out->m_Array.emplace_back();
                        if (!Value(&out->m_Array.back(), depth + 1))
                            return false;
                    }
                    SkipSpace();
                    if (m_Pos < m_Text.size() && m_Text[m_Pos] == ',')
                    {
                        ++m_Pos;
                        continue;
                    }
                    if (m_Pos < m_Text.size() && m_Text[m_Pos] == (object ? '}' : ']'))
                    {
                        ++m_Pos;
                        return true;
                    }
                    return Fail(object ? "an object without its closing brace" : "an array without its closing bracket");
                }
            }
            if (c == '"')
            {
                out->m_Kind = JsonValue::STRING;
                return String(&out->m_String);
            }
            if (c == 't' || c == 'f')
            {
                out->m_Kind = JsonValue::BOOLEAN;
                out->m_Boolean = c == 't';
                return Literal(c == 't' ? "true" : "false");
            }
            // Nothing is set for null, so *out stays as the caller constructed it.
            if (c == 'n')
                return Literal("null");
            // Any other character ends up here, so a stray letter is reported as a number without
            // digits.
            return Number(out);
        }
    };
}

// Searches in order, so the first of several equal names wins; null when there is none. The
// pointer leads into this value and lasts as long as its member list is unchanged.
const JsonValue* JsonValue::Member(const char* ascii_name) const
{
    // Widens each char to one code point, which matches the parsed names for ASCII.
    std::u32string name(ascii_name, ascii_name + strlen(ascii_name));
    for (const auto& m : m_Members)
        if (m.first == name)
            return &m.second;
    return 0;
}

// *pos is updated on failure too, and then tells how far the reader got. *error is written on
// failure alone. White space before the value is skipped, but not after it.
bool JsonParse(const std::string& text, size_t* pos, JsonValue* out, std::string* error)
{
    Reader reader{text, *pos, {}};
    bool ok = reader.Value(out, 0);
    *pos = reader.m_Pos;
    if (!ok)
        *error = reader.m_Error;
    return ok;
}

// The reverse of what Utf8Char reads. It does not check its input, so the code points must be
// valid, as those from a parsed string are.
std::string Utf8(const std::u32string& text)
{
    std::string out;
    for (uint32_t c : text)
    {
        if (c < 0x80)
            out += (char)c;
        else if (c < 0x800)
        {
            // Two bytes: 0xE9 becomes C3 A9, the upper bits in the lead byte and the lower six in
            // the second.
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
        else
        {
            // Four bytes, with three bits in the lead byte and six in each of the others.
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}
