// The go.property declarations of a Lua script source.

#include "script_properties.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "dlib/hash.h"

namespace packer
{
    namespace
    {
        // Reads Lua source and gathers the literal arguments of go.property calls into a
        // PropertyDeclarations. ScanScriptProperties first has Lexer turn the whole source into a
        // token list that ends with TOKEN_END, then walks the list once, tracking open blocks so
        // that only calls outside function bodies count. Each such call goes to a CallParser,
        // which starts just past the word property, appends one entry with its values, and reports
        // through Position where the walk resumes. Nothing is evaluated, so a value has to be
        // spelled out as a literal. The first problem stops the scan with a "line: message" error.
        enum TokenKind { TOKEN_NAME, TOKEN_STRING, TOKEN_NUMBER, TOKEN_SYMBOL, TOKEN_END };

        struct Token
        {
            // Compared together with the text wherever a token is matched, so the string "end" or
            // "(" is never mistaken for the keyword or the bracket.
            TokenKind   m_Kind;
            std::string m_Text; // a string's decoded value
            // The line where the token starts; a string that spans several lines is reported at
            // its opening.
            int         m_Line;
        };

        // Splits Lua source into names, strings, numbers and symbols;
        // comments and whitespace are dropped.
        class Lexer
        {
        public:
            // Keeps a reference to source, not a copy, so the string must outlive the lexer.
            explicit Lexer(const std::string& source) : m_Source(source) {}

            // Each round skips blanks and comments, then picks the token kind from the first
            // character. On success the list ends with exactly one TOKEN_END, which lets the later
            // code look at the current token without a bounds check; on failure out holds the
            // tokens read so far and no end token.
            bool Run(std::vector<Token>* out, std::string* error)
            {
                while (true)
                {
                    SkipSpaceAndComments();
                    // SkipSpaceAndComments returns nothing, so an unfinished long comment shows
                    // only in this flag.
                    if (m_Failed)
                        return Error(error);
                    Token token = {TOKEN_END, "", m_Line};
                    if (m_Pos >= m_Source.size())
                    {
                        out->push_back(token);
                        return true;
                    }
                    const char c = m_Source[m_Pos];
                    if (isalpha((unsigned char)c) || c == '_')
                    {
                        const size_t start = m_Pos;
                        // Keywords come out as TOKEN_NAME too; telling them apart is left to the
                        // code that walks the tokens.
                        while (m_Pos < m_Source.size() && (isalnum((unsigned char)m_Source[m_Pos]) || m_Source[m_Pos] == '_'))
                            ++m_Pos;
                        token.m_Kind = TOKEN_NAME;
                        token.m_Text = m_Source.substr(start, m_Pos - start);
                    }
                    else if (isdigit((unsigned char)c) || (c == '.' && isdigit((unsigned char)Peek(1))))
                    {
                        const size_t start = m_Pos;
                        // A sign belongs to the number only right after an exponent letter: "1e-5"
                        // is one token, while "1-5" gives "1", "-" and "5". The first character is
                        // a digit or a dot, so the look back at the previous character stays
                        // inside the token. The spelling is not checked here; CallParser::Number
                        // does that.
                        while (m_Pos < m_Source.size() &&
                               (isalnum((unsigned char)m_Source[m_Pos]) || m_Source[m_Pos] == '.' ||
                                ((m_Source[m_Pos] == '-' || m_Source[m_Pos] == '+') && strchr("eEpP", m_Source[m_Pos - 1]))))
                            ++m_Pos;
                        token.m_Kind = TOKEN_NUMBER;
                        token.m_Text = m_Source.substr(start, m_Pos - start);
                    }
                    else if (c == '"' || c == '\'')
                    {
                        token.m_Kind = TOKEN_STRING;
                        if (!QuotedString(c, &token.m_Text))
                            return Error(error);
                    }
                    else if (c == '[' && LongBracketLevel() >= 0)
                    {
                        token.m_Kind = TOKEN_STRING;
                        if (!LongString(&token.m_Text))
                            return Error(error);
                    }
                    else
                    {
                        // Symbols are always one character, so ".." arrives as two "." tokens and
                        // "==" as two "=" tokens. A leading minus is a symbol of its own as well.
                        token.m_Kind = TOKEN_SYMBOL;
                        token.m_Text = std::string(1, c);
                        ++m_Pos;
                    }
                    out->push_back(token);
                }
            }

        private:
            char Peek(size_t ahead) const
            {
                // Past the end this gives '\0', which is no digit, hex digit or brace, so callers
                // that test for those stop there without a check of their own.
                return m_Pos + ahead < m_Source.size() ? m_Source[m_Pos + ahead] : '\0';
            }

            bool Error(std::string* error)
            {
                *error = std::to_string(m_ErrorLine) + ": " + m_Error;
                return false;
            }

            // Records the message with the current line and returns false, so that a reader can
            // fail in one statement; Run later turns the record into the error text through Error.
            bool Fail(const char* what)
            {
                m_Failed = true;
                m_Error = what;
                m_ErrorLine = m_Line;
                return false;
            }

            // Steps over one character and counts '\n', for text that may contain newlines. Code
            // that moves m_Pos directly must know that it crosses none, or count them through
            // LineEnd.
            void Advance()
            {
                if (m_Source[m_Pos] == '\n')
                    ++m_Line;
                ++m_Pos;
            }

            // The level of the long bracket at m_Pos ("[[" 0, "[=[" 1, ...), -1 if none.
            int LongBracketLevel() const
            {
                // Expects m_Pos on the first '['. Nothing is consumed, so a '[' that opens no long
                // bracket, as in t[1], can still become a symbol.
                size_t at = m_Pos + 1;
                int level = 0;
                while (at < m_Source.size() && m_Source[at] == '=')
                {
                    ++at;
                    ++level;
                }
                return at < m_Source.size() && m_Source[at] == '[' ? level : -1;
            }

            bool LongString(std::string* out)
            {
                // Called only where LongBracketLevel found a bracket. The opening takes level + 2
                // characters: "[==[" is level 2 and 4 characters long, and is closed by "]==]". No
                // escapes are decoded in between.
                const int level = LongBracketLevel();
                m_Pos += level + 2;
                const std::string close = "]" + std::string(level, '=') + "]";
                const size_t end = m_Source.find(close, m_Pos);
                // m_Line has not moved yet, so the error names the line of the opening bracket.
                if (end == std::string::npos)
                    return Fail("unfinished long string or comment");
                // A newline right after the opening bracket is not part of the text.
                size_t start = m_Pos;
                if (start < end && m_Source[start] == '\n')
                    ++start;
                *out = m_Source.substr(start, end - start);
                // Walks over the text one character at a time, since the newlines inside must be
                // counted for the lines of later tokens.
                while (m_Pos < end + close.size())
                    Advance();
                return true;
            }

            bool IsLineEnd(size_t at) const
            {
                return at < m_Source.size() && (m_Source[at] == '\n' || m_Source[at] == '\r');
            }

            // Skips one line end; "\r\n" and "\n\r" count as one, as Lua reads them.
            void LineEnd()
            {
                const char first = m_Source[m_Pos++];
                // Only a different second character joins the first: "\r\n" is one line end, while
                // "\n\n" leaves the second one for the next call.
                if (IsLineEnd(m_Pos) && m_Source[m_Pos] != first)
                    ++m_Pos;
                ++m_Line;
            }

            // The value of the hex digit at m_Pos, -1 for another character.
            int HexDigit() const
            {
                const char c = Peek(0);
                if (isdigit((unsigned char)c))
                    return c - '0';
                if (isxdigit((unsigned char)c))
                    return tolower((unsigned char)c) - 'a' + 10;
                return -1;
            }

            // Encodes code in one to four bytes. 0x20ac, for example, takes the three-byte branch
            // and gives e2 82 ac. Escape has already refused surrogates and values from 0x110000
            // up, so the last branch never needs more than four bytes.
            static void PutUtf8(uint32_t code, std::string* out)
            {
                if (code < 0x80)
                    out->push_back((char)code);
                else if (code < 0x800)
                {
                    out->push_back((char)(0xc0 | (code >> 6)));
                    out->push_back((char)(0x80 | (code & 0x3f)));
                }
                else if (code < 0x10000)
                {
                    out->push_back((char)(0xe0 | (code >> 12)));
                    out->push_back((char)(0x80 | ((code >> 6) & 0x3f)));
                    out->push_back((char)(0x80 | (code & 0x3f)));
                }
                else
                {
                    out->push_back((char)(0xf0 | (code >> 18)));
                    out->push_back((char)(0x80 | ((code >> 12) & 0x3f)));
                    out->push_back((char)(0x80 | ((code >> 6) & 0x3f)));
                    out->push_back((char)(0x80 | (code & 0x3f)));
                }
            }

            // One escape sequence, m_Pos past the backslash; the escapes of LuaJIT.
            bool Escape(std::string* out)
            {
                // Pairs of the letter after the backslash and the byte it stands for, which is why
                // the loop steps by two.
                static const char SIMPLE[] = "a\ab\bf\fn\nr\rt\tv\v\\\\\"\"''";
                const char e = Peek(0);
                if (m_Pos >= m_Source.size())
                    return Fail("unfinished string");
                for (const char* s = SIMPLE; *s; s += 2)
                {
                    if (*s == e)
                    {
                        out->push_back(s[1]);
                        ++m_Pos;
                        return true;
                    }
                }
                // A backslash before a line end continues the string on the next line; whichever
                // form the line end has, the value gets a single '\n'.
                if (IsLineEnd(m_Pos))
                {
                    out->push_back('\n');
                    LineEnd();
                    return true;
                }
                // Drops all whitespace that follows, line ends included, and adds nothing to the
                // value; the line ends still have to be counted.
                if (e == 'z')
                {
                    ++m_Pos;
                    while (m_Pos < m_Source.size() && isspace((unsigned char)m_Source[m_Pos]))
                    {
                        if (IsLineEnd(m_Pos))
                            LineEnd();
                        else
                            ++m_Pos;
                    }
                    return true;
                }
                if (e == 'x')
                {
                    ++m_Pos;
                    int value = 0;
                    // Exactly two digits are required: "\x41" gives 4 * 16 + 1 = 65, and a third
                    // hex digit is ordinary text.
                    for (int i = 0; i < 2; ++i, ++m_Pos)
                    {
                        const int digit = HexDigit();
                        if (digit < 0)
                            return Fail("invalid escape sequence in a string");
                        value = value * 16 + digit;
                    }
                    out->push_back((char)value);
                    return true;
                }
                if (e == 'u')
                {
                    if (Peek(1) != '{')
                        return Fail("invalid escape sequence in a string");
                    m_Pos += 2;
                    uint32_t code = 0;
                    do
                    {
                        const int digit = HexDigit();
                        code = code * 16 + (uint32_t)digit;
                        if (digit < 0 || code >= 0x110000)
                            return Fail("invalid escape sequence in a string");
                        ++m_Pos;
                    } while (Peek(0) != '}');
                    ++m_Pos;
                    // Surrogate halves are not characters and have no valid UTF-8 form.
                    if (code >= 0xd800 && code < 0xe000)
                        return Fail("invalid escape sequence in a string");
                    PutUtf8(code, out);
                    return true;
                }
                if (isdigit((unsigned char)e))
                {
                    int value = 0;
                    // Takes at most three digits, so "\0651" is the byte 65 followed by the
                    // character '1'. Three digits can reach 999, hence the check against 255.
                    for (int i = 0; i < 3 && isdigit((unsigned char)Peek(0)); ++i, ++m_Pos)
                        value = value * 10 + (Peek(0) - '0');
                    if (value > 255)
                        return Fail("invalid escape sequence in a string");
                    out->push_back((char)value);
                    return true;
                }
                return Fail("invalid escape sequence in a string");
            }

            bool QuotedString(char quote, std::string* out)
            {
                // Steps over the opening quote. A bare line end fails the string; only Escape may
                // carry it over to another line.
                ++m_Pos;
                while (true)
                {
                    if (m_Pos >= m_Source.size() || IsLineEnd(m_Pos))
                        return Fail("unfinished string");
                    const char c = m_Source[m_Pos++];
                    if (c == quote)
                        return true;
                    if (c != '\\')
                        out->push_back(c);
                    else if (!Escape(out))
                        return false;
                }
            }

            void SkipSpaceAndComments()
            {
                while (m_Pos < m_Source.size())
                {
                    if (isspace((unsigned char)m_Source[m_Pos]))
                        Advance();
                    else if (m_Source.compare(m_Pos, 2, "--") == 0)
                    {
                        m_Pos += 2;
                        // "--[[" and "--[=[" open a long comment, read like a long string and
                        // thrown away. With any other text after the dashes, such as "--[x", the
                        // comment runs to the end of the line.
                        if (m_Pos < m_Source.size() && m_Source[m_Pos] == '[' && LongBracketLevel() >= 0)
                        {
                            std::string ignored;
                            if (!LongString(&ignored))
                                return;
                        }
                        else
                        {
                            // Stops in front of the newline, leaving it to Advance so that it is
                            // counted.
                            while (m_Pos < m_Source.size() && m_Source[m_Pos] != '\n')
                                ++m_Pos;
                        }
                    }
                    else
                        return;
                }
            }

            const std::string& m_Source;
            size_t             m_Pos = 0;
            int                m_Line = 1;
            bool               m_Failed = false;
            std::string        m_Error;
            int                m_ErrorLine = 0;
        };

        // Reads the arguments of one go.property call.
        class CallParser
        {
        public:
            // The position at is the token after the word property. The parser moves on only past
            // a token it has matched, and nothing matches TOKEN_END, so m_At never leaves the
            // list.
            CallParser(const std::vector<Token>& tokens, size_t at) : m_Tokens(tokens), m_At(at) {}

            size_t Position() const { return m_At; }

            // Reads the key, then one value whose first token decides its kind, then the closing
            // bracket. The entry is added only at the very end, but a hash or string may already
            // be in its pool when a later token fails, so out is not usable after false.
            bool Parse(PropertyDeclarations* out, std::string* error)
            {
                const int line = m_Tokens[m_At].m_Line;
                if (!Symbol("(") || m_Tokens[m_At].m_Kind != TOKEN_STRING)
                    return Fail(line, "go.property needs a literal name as its first argument", error);
                const std::string key = m_Tokens[m_At++].m_Text;
                // Keys are unique across all kinds, not only within one, and across every call
                // that shares this out.
                for (const std::vector<PropertyEntry>& entries : out->m_Entries)
                    for (const PropertyEntry& entry : entries)
                        if (entry.m_Key == key)
                            return Fail(line, "the property \"" + key + "\" is declared twice", error);
                const std::string bad_value = "the value of the property \"" + key +
                    "\" must be a literal number, boolean, hash, URL, vector3, vector4 or quaternion";

                PropertyEntry entry;
                entry.m_Key = key;
                entry.m_Id = dmHashString64(key.c_str());
                PropertyKind kind;
                std::vector<float> floats;
                if (!Symbol(","))
                    return Fail(line, bad_value, error);
                if (Name("true") || Name("false"))
                {
                    kind = PROPERTY_KIND_BOOLEAN;
                    floats.push_back(m_Tokens[m_At - 1].m_Text == "true" ? 1.0f : 0.0f);
                }
                else if (Name("hash"))
                {
                    if (!Symbol("(") || m_Tokens[m_At].m_Kind != TOKEN_STRING)
                        return Fail(line, bad_value, error);
                    kind = PROPERTY_KIND_HASH;
                    // An entry holds the position of its value in a pool shared by all entries of
                    // that sort, so the index is taken before the value is appended.
                    entry.m_Index = (uint32_t)out->m_Hashes.size();
                    const std::string& text = m_Tokens[m_At++].m_Text;
                    out->m_Hashes.push_back(dmHashBuffer64(text.data(), (uint32_t)text.size()));
                    if (!Symbol(")"))
                        return Fail(line, bad_value, error);
                }
                else if (Name("msg"))
                {
                    if (!Symbol(".") || !Name("url") || !Symbol("("))
                        return Fail(line, bad_value, error);
                    kind = PROPERTY_KIND_URL;
                    std::string text;
                    // The argument is optional: msg.url() is stored as an empty string. The form
                    // with several arguments fails at the closing bracket.
                    if (m_Tokens[m_At].m_Kind == TOKEN_STRING)
                        text = m_Tokens[m_At++].m_Text;
                    if (!Symbol(")"))
                        return Fail(line, bad_value, error);
                    entry.m_Index = (uint32_t)out->m_Strings.size();
                    out->m_Strings.push_back(text);
                }
                else if (Name("vmath"))
                {
                    if (!Symbol("."))
                        return Fail(line, bad_value, error);
                    uint32_t size = 0;
                    if (Name("vector3")) { kind = PROPERTY_KIND_VECTOR3; size = 3; }
                    else if (Name("vector4")) { kind = PROPERTY_KIND_VECTOR4; size = 4; }
                    else if (Name("quat")) { kind = PROPERTY_KIND_QUAT; size = 4; }
                    else return Fail(line, bad_value, error);
                    if (!Symbol("(") || !Numbers(&floats) || !Symbol(")"))
                        return Fail(line, bad_value, error);
                    // As the constructors take them: none gives zero (the
                    // identity for a quaternion), one number fills a vector.
                    if (floats.empty())
                    {
                        floats.assign(size, 0.0f);
                        if (kind == PROPERTY_KIND_QUAT)
                            floats[3] = 1.0f;
                    }
                    else if (floats.size() == 1 && kind != PROPERTY_KIND_QUAT)
                        floats.assign(size, floats[0]);
                    // vector3(2) has become 2, 2, 2 by now, whereas vector3(1, 2) and quat(1)
                    // still have the wrong count and are refused.
                    if (floats.size() != size)
                        return Fail(line, bad_value, error);
                    const char* suffixes[] = {".x", ".y", ".z", ".w"};
                    // Vectors and quaternions get an id for each component: the key "pos" of a
                    // vector3 gives the hashes of "pos.x", "pos.y" and "pos.z".
                    for (uint32_t i = 0; i < size; ++i)
                        entry.m_ElementIds.push_back(dmHashString64((key + suffixes[i]).c_str()));
                }
                else
                {
                    float value = 0.0f;
                    if (!Number(&value))
                        return Fail(line, bad_value, error);
                    kind = PROPERTY_KIND_NUMBER;
                    floats.push_back(value);
                }
                // The value must end here, which also refuses expressions: in 1 + 2 the parser
                // finds "+" in place of the bracket.
                if (!Symbol(")"))
                    return Fail(line, bad_value, error);
                if (kind != PROPERTY_KIND_HASH && kind != PROPERTY_KIND_URL)
                {
                    // The index is that of the first float; the kind tells how many follow. A
                    // number and then a vector3 get the indices 0 and 1, and the next entry starts
                    // at 4.
                    entry.m_Index = (uint32_t)out->m_Floats.size();
                    out->m_Floats.insert(out->m_Floats.end(), floats.begin(), floats.end());
                }
                out->m_Entries[kind].push_back(entry);
                return true;
            }

        private:
            bool Fail(int line, const std::string& what, std::string* error)
            {
                *error = std::to_string(line) + ": " + what;
                return false;
            }

            bool Symbol(const char* text)
            {
                if (m_Tokens[m_At].m_Kind != TOKEN_SYMBOL || m_Tokens[m_At].m_Text != text)
                    return false;
                ++m_At;
                return true;
            }

            bool Name(const char* text)
            {
                if (m_Tokens[m_At].m_Kind != TOKEN_NAME || m_Tokens[m_At].m_Text != text)
                    return false;
                ++m_At;
                return true;
            }

            // An optionally negated number literal.
            bool Number(float* out)
            {
                const bool negative = Symbol("-");
                if (m_Tokens[m_At].m_Kind != TOKEN_NUMBER)
                    return false;
                const std::string& text = m_Tokens[m_At++].m_Text;
                char* end = 0;
                const double value = strtod(text.c_str(), &end);
                // The whole token must be consumed, so a literal with a suffix such as "10LL" is
                // refused, while "0x10" is read as 16.
                if (end != text.c_str() + text.size())
                    return false;
                *out = (float)(negative ? -value : value);
                return true;
            }

            // Zero or more numbers separated by commas.
            bool Numbers(std::vector<float>* out)
            {
                if (m_Tokens[m_At].m_Kind == TOKEN_SYMBOL && m_Tokens[m_At].m_Text == ")")
                    return true;
                // A comma must be followed by another number, so "1, 2," is refused.
                do
                {
                    float value = 0.0f;
                    if (!Number(&value))
                        return false;
                    out->push_back(value);
                } while (Symbol(","));
                return true;
            }

            const std::vector<Token>& m_Tokens;
            size_t                    m_At;
        };

        bool IsName(const Token& token, const char* text)
        {
            return token.m_Kind == TOKEN_NAME && token.m_Text == text;
        }

        bool IsSymbol(const Token& token, const char* text)
        {
            return token.m_Kind == TOKEN_SYMBOL && token.m_Text == text;
        }
    }

    bool ScanScriptProperties(const std::string& source, PropertyDeclarations* out, std::string* error)
    {
        std::vector<Token> tokens;
        Lexer lexer(source);
        if (!lexer.Run(&tokens, error))
            return false;
        // Blocks open with function, if, do (also of while and for) and
        // repeat; they close with end and until. A declaration counts only
        // outside all of them; inside a function it is a run-time error.
        std::vector<bool> blocks; // true for a function body
        // How many of the open blocks are function bodies. It has to follow each push and pop of
        // blocks, since zero is what marks code that runs when the script loads.
        uint32_t functions = 0;
        for (size_t i = 0; tokens[i].m_Kind != TOKEN_END; ++i)
        {
            const Token& t = tokens[i];
            if (IsName(t, "function") || IsName(t, "if") || IsName(t, "do") || IsName(t, "repeat"))
            {
                blocks.push_back(IsName(t, "function"));
                functions += blocks.back();
            }
            else if (IsName(t, "end") || IsName(t, "until"))
            {
                // Without this check a stray end would read and pop an empty vector.
                if (blocks.empty())
                {
                    *error = std::to_string(t.m_Line) + ": '" + t.m_Text + "' closes no block";
                    return false;
                }
                functions -= blocks.back();
                blocks.pop_back();
            }
            else if (IsName(t, "go") && functions == 0 && i + 2 < tokens.size() && IsSymbol(tokens[i + 1], ".") &&
                     IsName(tokens[i + 2], "property") && !(i > 0 && (IsSymbol(tokens[i - 1], ".") || IsSymbol(tokens[i - 1], ":"))))
            {
                // A call within a function body never gets here and is passed over. What is
                // refused is one that sits only in blocks such as if or do: "if x then
                // go.property("a", 1) end".
                if (!blocks.empty())
                {
                    *error = std::to_string(t.m_Line) + ": go.property must be called at the top level of the script";
                    return false;
                }
                // Skips the three tokens go, "." and property. The third is a name, so at least
                // the end token follows it.
                CallParser parser(tokens, i + 3);
                if (!parser.Parse(out, error))
                    return false;
                // Position is the first token after the call; one less, because the loop adds one
                // before it looks at the next token.
                i = parser.Position() - 1;
            }
        }
        return true;
    }
}
