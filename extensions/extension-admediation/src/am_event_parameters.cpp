// Reads the JSON object of a custom event's parameters into text pairs. Any thread.

#include "am_event_parameters.h"

#include <stdint.h>

namespace dmAdMediation
{
    namespace
    {
        // Member values of the outer object count as level 1, so 64 nested arrays pass if the
        // innermost is empty, while a value inside the 64th is refused. The limit bounds the
        // recursion of SkipValue.
        const int MAX_DEPTH = 64;

        // A single forward pass over the text with m_At as the cursor. Each reading method leaves
        // the cursor just behind what it took and answers false after Fail has recorded the
        // reason, so callers simply pass the false on.
        class Reader
        {
        public:
            Reader(const char* text, size_t length) : m_Text(text), m_End(text + length), m_At(text) {}

            // String values are stored decoded, other values as their source text:
            // {"a":"x","b":[1, 2]} gives a = x and b = [1, 2]. On failure, members read so far
            // remain in *parameters, which is why ReadEventParameters passes in a temporary.
            bool ReadObjectMembers(EventParameters* parameters)
            {
                SkipBlanks();
                if (!Expect('{'))
                    return false;
                SkipBlanks();
                if (Peek() == '}')
                {
                    ++m_At;
                    return AtEnd();
                }
                for (;;)
                {
                    std::string key, value;
                    SkipBlanks();
                    // Also reached after a comma, so a trailing comma as in {"a":1,} is refused
                    // here.
                    if (Peek() != '"')
                        return Fail("expected a member name");
                    if (!ReadString(&key))
                        return false;
                    SkipBlanks();
                    if (!Expect(':'))
                        return false;
                    SkipBlanks();
                    if (Peek() == '"')
                    {
                        if (!ReadString(&value))
                            return false;
                    }
                    else
                    {
                        // The blanks are already skipped and SkipValue stops right behind the
                        // value, so the copied text has none around it.
                        const char* start = m_At;
                        if (!SkipValue(1))
                            return false;
                        value.assign(start, m_At);
                    }
                    (*parameters)[key] = value;
                    SkipBlanks();
                    if (Peek() == ',')
                    {
                        ++m_At;
                        continue;
                    }
                    if (!Expect('}'))
                        return false;
                    return AtEnd();
                }
            }

            // Meaningful only after a failure, because m_ErrorAt is null until then. For {"a" 1}
            // the result is "expected ':' at offset 5".
            std::string Error() const
            {
                return m_Error + " at offset " + std::to_string(m_ErrorAt - m_Text);
            }

        private:
            // The cast keeps each byte within 0 to 255, so the byte 0xff is not mistaken for the
            // -1 that marks the end.
            int Peek() const { return m_At < m_End ? (unsigned char)*m_At : -1; }

            bool Fail(const char* why)
            {
                // The first failure wins, so its reason and position survive any later call. The
                // constant false lets callers write "return Fail(...)".
                if (m_Error.empty())
                {
                    m_Error = why;
                    m_ErrorAt = m_At;
                }
                return false;
            }

            bool Expect(char c)
            {
                // The message is picked for the three characters passed in this class; any other
                // would be reported as "expected an object".
                if (Peek() != (unsigned char)c)
                    return Fail(c == ':' ? "expected ':'" : c == '}' ? "expected ',' or '}'" : "expected an object");
                ++m_At;
                return true;
            }

            bool AtEnd()
            {
                SkipBlanks();
                return m_At == m_End || Fail("unexpected text after the object");
            }

            void SkipBlanks()
            {
                while (m_At < m_End && (*m_At == ' ' || *m_At == '\t' || *m_At == '\n' || *m_At == '\r'))
                    ++m_At;
            }

            bool ReadHex4(uint32_t* code)
            {
                // Checked once for all four digits, so the loop can read without testing for the
                // end.
                if (m_End - m_At < 4)
                    return Fail("short \\u escape");
                *code = 0;
                for (int i = 0; i < 4; ++i, ++m_At)
                {
                    char c = *m_At;
                    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                    if (digit < 0)
                        return Fail("bad \\u escape");
                    *code = (*code << 4) | (uint32_t)digit;
                }
                return true;
            }

            // Picks the shortest form for the code: 0x20ac lies below 0x10000 and becomes the
            // three bytes e2 82 ac. Surrogates do not arrive here, since ReadString joins or
            // refuses them first.
            static void AppendUtf8(uint32_t code, std::string* out)
            {
                if (code < 0x80)
                    *out += (char)code;
                else if (code < 0x800)
                {
                    *out += (char)(0xc0 | (code >> 6));
                    *out += (char)(0x80 | (code & 0x3f));
                }
                else if (code < 0x10000)
                {
                    *out += (char)(0xe0 | (code >> 12));
                    *out += (char)(0x80 | ((code >> 6) & 0x3f));
                    *out += (char)(0x80 | (code & 0x3f));
                }
                else
                {
                    *out += (char)(0xf0 | (code >> 18));
                    *out += (char)(0x80 | ((code >> 12) & 0x3f));
                    *out += (char)(0x80 | ((code >> 6) & 0x3f));
                    *out += (char)(0x80 | (code & 0x3f));
                }
            }

            // At the opening quote; out may be null (skipping).
            bool ReadString(std::string* out)
            {
                ++m_At;
                while (m_At < m_End)
                {
                    // The cursor moves past the byte before it is judged, so an error about it
                    // gives the offset after it.
                    unsigned char c = (unsigned char)*m_At++;
                    if (c == '"')
                        return true;
                    if (c < 0x20)
                        return Fail("control character in a string");
                    if (c != '\\')
                    {
                        if (out)
                            *out += (char)c;
                        continue;
                    }
                    // A backslash as the last byte has nothing to escape, and the string is
                    // reported as unterminated.
                    if (m_At == m_End)
                        break;
                    char e = *m_At++;
                    // Two parallel tables: the escape letter's position in the first gives its
                    // character in the second, so "n" at index 5 yields a line feed. They must be
                    // changed together.
                    const char* simple = "\"\\/bfnrt";
                    const char* meaning = "\"\\/\b\f\n\r\t";
                    const char* found = 0;
                    for (int i = 0; simple[i]; ++i)
                        if (simple[i] == e)
                            found = meaning + i;
                    if (found)
                    {
                        if (out)
                            *out += *found;
                        continue;
                    }
                    if (e != 'u')
                        return Fail("bad escape");
                    uint32_t code;
                    if (!ReadHex4(&code))
                        return false;
                    // A low surrogate is valid only as the second half of a pair, and that half is
                    // consumed below, so meeting one here means it stands alone.
                    if (code >= 0xdc00 && code <= 0xdfff)
                        return Fail("lone low surrogate");
                    if (code >= 0xd800 && code <= 0xdbff)
                    {
                        uint32_t low;
                        if (m_End - m_At < 2 || m_At[0] != '\\' || m_At[1] != 'u')
                            return Fail("lone high surrogate");
                        m_At += 2;
                        if (!ReadHex4(&low))
                            return false;
                        if (low < 0xdc00 || low > 0xdfff)
                            return Fail("bad surrogate pair");
                        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                    }
                    if (out)
                        AppendUtf8(code, out);
                }
                return Fail("unterminated string");
            }

            // Looks no further than the word itself; in "truex" the leftover "x" is refused by the
            // caller, which expects a comma or a closing bracket.
            bool SkipLiteral(const char* word)
            {
                for (; *word; ++word, ++m_At)
                    if (m_At == m_End || *m_At != *word)
                        return Fail("bad literal");
                return true;
            }

            bool SkipNumber()
            {
                if (Peek() == '-')
                    ++m_At;
                // A leading zero stands alone: for 012 the scan stops behind the 0 and the caller
                // then refuses the 1.
                if (Peek() == '0')
                    ++m_At;
                else if (Peek() >= '1' && Peek() <= '9')
                    while (Peek() >= '0' && Peek() <= '9')
                        ++m_At;
                else
                    return Fail("bad number");
                if (Peek() == '.')
                {
                    ++m_At;
                    // At least one digit must follow the point, and likewise the exponent sign
                    // below, so "1." and "1e+" fail.
                    if (!(Peek() >= '0' && Peek() <= '9'))
                        return Fail("bad number");
                    while (Peek() >= '0' && Peek() <= '9')
                        ++m_At;
                }
                if (Peek() == 'e' || Peek() == 'E')
                {
                    ++m_At;
                    if (Peek() == '+' || Peek() == '-')
                        ++m_At;
                    if (!(Peek() >= '0' && Peek() <= '9'))
                        return Fail("bad number");
                    while (Peek() >= '0' && Peek() <= '9')
                        ++m_At;
                }
                return true;
            }

            // Any JSON value (checked, not kept).
            bool SkipValue(int depth)
            {
                if (depth > MAX_DEPTH)
                    return Fail("nesting too deep");
                SkipBlanks();
                int c = Peek();
                if (c == '"')
                    return ReadString(0);
                if (c == 't')
                    return SkipLiteral("true");
                if (c == 'f')
                    return SkipLiteral("false");
                if (c == 'n')
                    return SkipLiteral("null");
                // Anything that starts no other kind of value is tried as a number, so a stray
                // character, or the "]" after a trailing comma in an array, is reported as "bad
                // number".
                if (c != '{' && c != '[')
                    return SkipNumber();
                // Objects and arrays share the loop below; the closing character tells them apart,
                // and only objects read a name and colon before each value.
                char close = c == '{' ? '}' : ']';
                ++m_At;
                SkipBlanks();
                if (Peek() == close)
                {
                    ++m_At;
                    return true;
                }
                for (;;)
                {
                    SkipBlanks();
                    if (close == '}')
                    {
                        // Tested before ReadString, which steps over the first character without
                        // looking at it.
                        if (Peek() != '"')
                            return Fail("expected a member name");
                        if (!ReadString(0))
                            return false;
                        SkipBlanks();
                        if (!Expect(':'))
                            return false;
                    }
                    if (!SkipValue(depth + 1))
                        return false;
                    SkipBlanks();
                    if (Peek() == ',')
                    {
                        ++m_At;
                        continue;
                    }
                    if (Peek() != close)
                        return Fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
                    ++m_At;
                    return true;
                }
            }

            // The start of the text, kept only to turn the error position into an offset. The
            // reader copies nothing, so the text must outlive it.
            const char* m_Text;
            const char* m_End;
            const char* m_At;
            const char* m_ErrorAt = 0;
            std::string m_Error;
        };
    }

    bool ReadEventParameters(const char* text, size_t length, EventParameters* parameters, std::string* error)
    {
        Reader reader(text, length);
        // Filled separately and swapped in on success, so a failed read leaves the caller's
        // parameters as they were and a successful one replaces them entirely.
        EventParameters read;
        if (!reader.ReadObjectMembers(&read))
        {
            *error = reader.Error();
            return false;
        }
        parameters->swap(read);
        return true;
    }
}
