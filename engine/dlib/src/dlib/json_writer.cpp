// JSON string escaping and the compact object writer. Any thread.

#include "json_writer.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "utf8.h"

namespace dmJson
{
    namespace
    {
        // U+FFFD in UTF-8. It stands for a single invalid byte, so that byte grows to 3, within
        // the 6 per input byte that MaxQuotedLength allows.
        const char REPLACEMENT[] = "\xEF\xBF\xBD";
        const char HEX[] = "0123456789abcdef";

        // The escape of an ASCII byte, written to out; 0 when it is copied.
        size_t Escape(unsigned char c, uint32_t flags, char* out)
        {
            char short_form = 0;
            switch (c)
            {
            case '"': short_form = '"'; break;
            case '\\': short_form = '\\'; break;
            case '\b': short_form = 'b'; break;
            case '\t': short_form = 't'; break;
            case '\n': short_form = 'n'; break;
            case '\f': short_form = 'f'; break;
            case '\r': short_form = 'r'; break;
            case '/': short_form = (flags & QUOTE_ESCAPE_SLASH_AND_DEL) ? '/' : 0; break;
            default: break;
            }
            if (short_form)
            {
                out[0] = '\\';
                out[1] = short_form;
                return 2;
            }
            if (c < 0x20 || (c == 0x7f && (flags & QUOTE_ESCAPE_SLASH_AND_DEL)))
            {
                memcpy(out, "\\u00", 4);
                out[4] = HEX[c >> 4];
                out[5] = HEX[c & 15];
                return 6;
            }
            return 0;
        }
    }

    size_t WriteQuoted(char* out, const char* text, size_t length, uint32_t flags, bool* utf8)
    {
        bool valid = true;
        char* cursor = out;
        *cursor++ = '"';
        size_t run = 0; // start of the bytes copied as they are
        for (size_t i = 0; i < length;)
        {
            unsigned char c = (unsigned char)text[i];
            size_t sequence = 1;
            if (c >= 0x80)
            {
                // The remaining length goes along so that a sequence cut off by the end of the
                // text is not read past it. A result of 0 counts as invalid.
                sequence = dmUtf8::SequenceLength(text + i, length - i);
                if (sequence == 0)
                {
                    valid = false;
                    // Step over one byte only, so that decoding resumes at the next byte and a
                    // valid character right after a bad byte is kept.
                    sequence = 1;
                    if (!(flags & QUOTE_COPY_INVALID_UTF8))
                    {
                        // With x, FF, y this writes x, then EF BF BD, and restarts the run at y.
                        // When the copy flag is set the bad byte just stays in the run.
                        memcpy(cursor, text + run, i - run);
                        cursor += i - run;
                        memcpy(cursor, REPLACEMENT, 3);
                        cursor += 3;
                        run = i + 1;
                    }
                }
                // Multi-byte characters are left in the run and never reach Escape, which handles
                // ASCII only.
                i += sequence;
                continue;
            }
            char escape[6];
            size_t escaped = Escape(c, flags, escape);
            if (escaped)
            {
                memcpy(cursor, text + run, i - run);
                cursor += i - run;
                memcpy(cursor, escape, escaped);
                cursor += escaped;
                run = i + 1;
            }
            ++i;
        }
        // Flushes what follows the last replacement; for a text without any, this is the whole
        // text in one copy.
        memcpy(cursor, text + run, length - run);
        cursor += length - run;
        *cursor++ = '"';
        if (utf8)
            *utf8 = valid;
        return (size_t)(cursor - out);
    }

    // Grows the string to the worst case, writes in place and cuts it back to the bytes written.
    // For 3 bytes of text it reserves 20 and keeps 5 if nothing is escaped. The text must not
    // point into *out, because the first resize may move the buffer.
    bool AppendQuoted(std::string* out, const char* text, size_t length, uint32_t flags)
    {
        size_t start = out->size();
        out->resize(start + MaxQuotedLength(length));
        bool valid;
        size_t written = WriteQuoted(&(*out)[start], text, length, flags, &valid);
        out->resize(start + written);
        return valid;
    }

    bool AppendQuoted(std::string* out, const std::string& text, uint32_t flags)
    {
        return AppendQuoted(out, text.data(), text.size(), flags);
    }

    std::string Quote(const std::string& text)
    {
        std::string out;
        AppendQuoted(&out, text);
        return out;
    }

    // Keeps the first reason only; later failures do not overwrite it. An empty m_Error means that
    // nothing has failed, so a reason must not be empty.
    void Object::Fail(const std::string& reason)
    {
        if (m_Error.empty())
            m_Error = reason;
    }

    // Starts a member. m_Body holds the members without the outer braces, so an empty body means
    // that no comma is due. Keys are not checked for duplicates: adding one twice writes it twice.
    void Object::Key(const std::string& key)
    {
        if (!m_Body.empty())
            m_Body += ',';
        // The key is passed as its own name, so a key that is not UTF-8 fails the object just as a
        // bad value does.
        Quoted(key, key);
        m_Body += ':';
    }

    // Appends the literal even when the text is invalid, with U+FFFD in it, so the body stays
    // well-formed JSON while the failure is recorded.
    void Object::Quoted(const std::string& key, const std::string& text)
    {
        if (!AppendQuoted(&m_Body, text))
            Fail("The text of the member \"" + key + "\" is not valid UTF-8.");
    }

    Object& Object::Text(const std::string& key, const std::string& value)
    {
        Key(key);
        Quoted(key, value);
        return *this;
    }

    Object& Object::TextIfSet(const char* key, const char* value)
    {
        return value ? Text(key, value) : *this;
    }

    Object& Object::Texts(const std::string& key, const std::vector<std::string>& values)
    {
        Key(key);
        m_Body += '[';
        for (size_t i = 0; i < values.size(); ++i)
        {
            // Commas between the elements are placed here, since Key handles only those between
            // members. No values give [].
            if (i)
                m_Body += ',';
            Quoted(key, values[i]);
        }
        m_Body += ']';
        return *this;
    }

    Object& Object::Integer(const std::string& key, int64_t value)
    {
        Key(key);
        m_Body += std::to_string(value);
        return *this;
    }

    Object& Object::Boolean(const std::string& key, bool value)
    {
        Key(key);
        m_Body += value ? "true" : "false";
        return *this;
    }

    Object& Object::Number(const std::string& key, double value)
    {
        Key(key);
        // JSON has no form for NaN or infinity. The 0 keeps the body parseable for Json(), while
        // Write reports the failure.
        if (!isfinite(value))
        {
            Fail(std::string("Invalid number value (") + (isnan(value) ? "NaN" : "infinite") + ") in JSON write");
            m_Body += '0';
            return *this;
        }
        // 17 significant digits bring a double back exactly. The longest result has 24 characters,
        // such as -2.2250738585072014e-308, so 32 bytes are enough.
        char text[32];
        snprintf(text, sizeof(text), "%.17g", value);
        m_Body += text;
        return *this;
    }

    Object& Object::Member(const std::string& key, const Object& value)
    {
        Key(key);
        // The nested body gets its braces here and is copied, so later additions to value do not
        // show up in this object. Its failure is taken over too, unless this object already has
        // one.
        m_Body += '{' + value.m_Body + '}';
        if (!value.m_Error.empty())
            Fail(value.m_Error);
        return *this;
    }

    // Sets just one of the two outputs: *json is left as it was on failure, *error on success.
    bool Object::Write(std::string* json, std::string* error) const
    {
        if (!m_Error.empty())
        {
            *error = m_Error;
            return false;
        }
        *json = Json();
        return true;
    }

    std::string Object::Json() const
    {
        return '{' + m_Body + '}';
    }
}
