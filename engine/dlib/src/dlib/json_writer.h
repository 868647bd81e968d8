#ifndef DM_JSON_WRITER_H
#define DM_JSON_WRITER_H

// JSON text out: the string escaper of the engine and the extensions, and a
// compact object writer (members in the order added). Any thread; an
// Object belongs to one thread at a time.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace dmJson
{
    enum QuoteFlags : uint32_t
    {
        // A slash as "\/" and DEL as "\u007f" as well (json.encode's table).
        QUOTE_ESCAPE_SLASH_AND_DEL = 1u << 0,
        // Bytes that are not UTF-8 are copied as they are; without the flag
        // each becomes U+FFFD.
        QUOTE_COPY_INVALID_UTF8 = 1u << 1,
    };

    // The most WriteQuoted writes for length bytes of text.
    inline size_t MaxQuotedLength(size_t length)
    {
        return length * 6 + 2;
    }

    // Writes the text as a JSON string literal, quotes included, to out
    // (room for MaxQuotedLength(length) bytes) and returns the byte count.
    // Quotation mark and backslash are escaped, bytes 08, 09, 0A, 0C and 0D
    // as \b \t \n \f \r, other bytes below 0x20 as \u00xx. *utf8, when
    // given, tells whether the text was well-formed UTF-8.
    size_t WriteQuoted(char* out, const char* text, size_t length, uint32_t flags, bool* utf8);

    // Appends the literal to *out; false when the text is not UTF-8.
    bool AppendQuoted(std::string* out, const char* text, size_t length, uint32_t flags = 0);
    bool AppendQuoted(std::string* out, const std::string& text, uint32_t flags = 0);

    // The text as a JSON string literal (bytes that are not UTF-8 as U+FFFD).
    std::string Quote(const std::string& text);

    // A JSON object. A member that cannot be written (a text that is not
    // UTF-8, a NaN or infinite number) makes the object fail to write; the
    // first such member names the reason.
    class Object
    {
    public:
        Object& Text(const std::string& key, const std::string& value);
        // A null value is left out.
        Object& TextIfSet(const char* key, const char* value);
        Object& Texts(const std::string& key, const std::vector<std::string>& values);
        Object& Integer(const std::string& key, int64_t value);
        Object& Boolean(const std::string& key, bool value);
        // Written with "%.17g".
        Object& Number(const std::string& key, double value);
        Object& Member(const std::string& key, const Object& value);

        // False with the reason when a member cannot be written.
        bool Write(std::string* json, std::string* error) const;
        // The text whatever failed: bad texts carry U+FFFD, bad numbers 0.
        std::string Json() const;

    private:
        void Key(const std::string& key);
        void Quoted(const std::string& key, const std::string& text);
        void Fail(const std::string& reason);

        std::string m_Body;
        std::string m_Error;
    };
}

#endif
