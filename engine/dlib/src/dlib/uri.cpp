// URI parsing, encoding and comparison. Any thread.

#include "uri.h"

#include "dm_assert.h"
#include "dstrings.h"
#include "dlib/enum_names.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace dmURI
{
    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),
        DM_ENUM_NAME(RESULT_TOO_SMALL_BUFFER),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNKNOWN");
    }

    // ASCII only and independent of the locale; both the scheme check and the encoder rely on it.
    static bool IsAlnum(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }

    // Copies [begin, end) into field, cut to field_size - 1 characters.
    static void CopyRange(char* field, size_t field_size, const char* begin, const char* end)
    {
        size_t length = (size_t)(end - begin);
        // field_size must be at least 1, since 0 would wrap around here; one character is kept
        // free for the NUL.
        if (length > field_size - 1)
            length = field_size - 1;
        memcpy(field, begin, length);
        field[length] = 0;
    }

    static int ParsePort(const char* text)
    {
        // Reading stops at the first character that is not a digit, so "8080/x" gives 8080 and an
        // empty text gives 0. Larger numbers are clamped, not wrapped, when narrowed to int.
        long port = strtol(text, 0, 10);
        if (port > INT_MAX)
            return INT_MAX;
        if (port < INT_MIN)
            return INT_MIN;
        return (int)port;
    }

    // The authority ends at the first '/', '?' or '#' after it.
    static const char* AuthorityEnd(const char* authority)
    {
        return authority + strcspn(authority, "/?#");
    }

    // Userinfo runs to the last '@' of the authority: the host starts after it.
    static const char* HostStart(const char* authority, const char* end)
    {
        const char* host = authority;
        for (const char* p = authority; p < end; ++p)
        {
            // There is no early exit, so the last '@' wins: in "a@b@host" the host is "host".
            if (*p == '@')
                host = p + 1;
        }
        return host;
    }

    // The ':' after the scheme; null when the text has no scheme.
    static const char* SchemeEnd(const char* uri)
    {
        const char* colon = strchr(uri, ':');
        for (const char* p = uri; colon && p < colon; ++p)
        {
            // Only letters and digits may stand before the colon, so in "data/a:b" the slash rules
            // out a scheme and the colon belongs to the path.
            if (!IsAlnum(*p))
                return 0;
        }
        return colon;
    }

    // Where the text is scheme ":" ... "//" authority, the authority's start.
    static const char* FindAuthority(const char* uri)
    {
        const char* slashes = SchemeEnd(uri) ? strstr(uri, "//") : 0;
        return slashes ? slashes + 2 : 0;
    }

    Result Parse(const char* uri, Parts* parts)
    {
        // Parts that the text lacks stay empty strings, and a port of -1 means that none is known.
        memset(parts, 0, sizeof(*parts));
        parts->m_Port = -1;

        const char* colon = SchemeEnd(uri);
        if (!colon)
        {
            dmStrlCpy(parts->m_Scheme, "file", sizeof(parts->m_Scheme));
            dmStrlCpy(parts->m_Path, uri, sizeof(parts->m_Path));
            return RESULT_OK;
        }

        CopyRange(parts->m_Scheme, sizeof(parts->m_Scheme), uri, colon);
        // The scheme's default port, which a port written in the location replaces further down.
        if (strcmp(parts->m_Scheme, "http") == 0 || strcmp(parts->m_Scheme, "ws") == 0)
            parts->m_Port = 80;
        else if (strcmp(parts->m_Scheme, "https") == 0 || strcmp(parts->m_Scheme, "wss") == 0)
            parts->m_Port = 443;

        const char* authority = FindAuthority(uri);
        if (!authority)
        {
            // Without an authority, everything after the colon is the path: "mailto:x" gives "x".
            dmStrlCpy(parts->m_Path, colon + 1, sizeof(parts->m_Path));
            return RESULT_OK;
        }

        const char* end = AuthorityEnd(authority);
        const char* host = HostStart(authority, end);
        CopyRange(parts->m_Location, sizeof(parts->m_Location), host, end);
        // The path keeps its query and fragment, and is empty when the text ends with the
        // authority.
        dmStrlCpy(parts->m_Path, end, sizeof(parts->m_Path));

        // An IPv6 literal keeps its colons; its brackets are not the host's.
        const char* location = parts->m_Location;
        const char* port = 0;
        if (location[0] == '[')
        {
            const char* close = strchr(location, ']');
            if (close)
            {
                // "[::1]:8080" gives host name "::1" and port 8080. Without a closing bracket the
                // host name stays empty and the port keeps its default.
                CopyRange(parts->m_Hostname, sizeof(parts->m_Hostname), location + 1, close);
                if (close[1] == ':')
                    port = close + 2;
            }
        }
        else
        {
            port = strchr(location, ':');
            CopyRange(parts->m_Hostname, sizeof(parts->m_Hostname), location, port ? port : location + strlen(location));
            if (port)
                ++port;
        }
        if (port)
            parts->m_Port = ParsePort(port);
        return RESULT_OK;
    }

    bool HasUserinfo(const char* uri)
    {
        const char* authority = FindAuthority(uri);
        // An '@' with nothing before it also counts, because it still moves the start of the host.
        return authority && HostStart(authority, AuthorityEnd(authority)) != authority;
    }

    // Appends [begin, end) to out at *length, cut to size - 1 characters.
    static void Append(char* out, uint32_t size, uint32_t* length, const char* begin, const char* end)
    {
        uint32_t n = (uint32_t)(end - begin);
        // Needs *length to be at most size - 1, or the room left would wrap. With size 8 and 5
        // characters present, a text of 4 is cut to 2.
        if (*length + n > size - 1)
            n = size - 1 - *length;
        memcpy(out + *length, begin, n);
        *length += n;
        out[*length] = 0;
    }

    static void AppendText(char* out, uint32_t size, uint32_t* length, const char* text)
    {
        Append(out, size, length, text, text + strlen(text));
    }

    void MaskForLog(const char* uri, char* out, uint32_t size)
    {
        dmAssert(size > 0);
        out[0] = 0;
        uint32_t length = 0;
        const char* authority = FindAuthority(uri);
        const char* cursor = uri;
        if (authority)
        {
            const char* end = AuthorityEnd(authority);
            const char* host = HostStart(authority, end);
            Append(out, size, &length, uri, authority);
            if (host != authority)
            {
                AppendText(out, size, &length, "***@");
            }
            // Copying resumes at the host, so the userinfo never reaches out.
            cursor = host;
        }
        // The query and the fragment keep their marks, not their text.
        const char* hidden = cursor + strcspn(cursor, "?#");
        Append(out, size, &length, cursor, hidden);
        if (*hidden == '?')
        {
            AppendText(out, size, &length, "?***");
            // Moves on to the fragment, if there is one; a '?' inside the fragment is therefore
            // not taken for a query.
            hidden += strcspn(hidden, "#");
        }
        if (*hidden == '#')
            AppendText(out, size, &length, "#***");
    }

    // Drops the fragment and makes sure of a leading slash: "" gives "/", "?q=1" gives "/?q=1" and
    // "a#b" gives "/a".
    bool RequestTarget(const char* path, char* out, uint32_t size)
    {
        size_t length = strcspn(path, "#");
        bool slash = length == 0 || path[0] != '/';
        // A size of 0 is tested first because size - 1 would wrap. "abc" needs 5 bytes with the
        // slash and the NUL; a target that does not fit is refused with out untouched, not cut.
        if (size == 0 || length + (slash ? 1 : 0) > size - 1)
            return false;
        char* p = out;
        if (slash)
            *p++ = '/';
        memcpy(p, path, length);
        p[length] = 0;
        return true;
    }

    static bool IsUnreserved(char c)
    {
        // The slash is kept so that a path stays a path. '%' is not, so text already encoded is
        // encoded again: "%20" becomes "%2520".
        return IsAlnum(c) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
    }

    // Measures and writes in one pass; a null dst only measures. "a b" becomes "a%20b" and needs 6
    // bytes with the NUL.
    Result Encode(const char* src, char* dst, uint32_t dst_len, uint32_t* bytes_needed)
    {
        dmAssertMsg(src != (const char*) dst, "src != (const char*) dst");
        dmAssert(dst == 0 || dst_len > 0);
        static const char HEX[] = "0123456789ABCDEF";

        uint32_t needed = 1; // the NUL
        uint32_t written = 0;
        bool full = false;
        for (const char* p = src; *p; ++p)
        {
            bool plain = IsUnreserved(*p);
            uint32_t n = plain ? 1 : 3;
            needed += n;
            // Once the buffer is full only the counting goes on, so *bytes_needed is the full size
            // even when RESULT_TOO_SMALL_BUFFER is returned.
            if (dst == 0 || full)
                continue;
            // An escape is written whole or not at all, and nothing after it is written either: "a
            // b" with dst_len 4 leaves "a".
            if (written + n > dst_len - 1)
            {
                full = true;
                continue;
            }
            if (plain)
            {
                dst[written] = *p;
            }
            else
            {
                // Without the cast, a byte of 0x80 or more could be negative and index outside
                // HEX.
                unsigned char byte = (unsigned char)*p;
                dst[written] = '%';
                dst[written + 1] = HEX[byte >> 4];
                dst[written + 2] = HEX[byte & 0xF];
            }
            written += n;
        }
        if (dst)
            dst[written] = 0;
        if (bytes_needed)
            *bytes_needed = needed;
        return full ? RESULT_TOO_SMALL_BUFFER : RESULT_OK;
    }

    int Compare(const Parts* a, const Parts* b)
    {
        return a->m_Port == b->m_Port
            && strcmp(a->m_Scheme, b->m_Scheme) == 0
            && strcmp(a->m_Location, b->m_Location) == 0
            && strcmp(a->m_Hostname, b->m_Hostname) == 0
            && strcmp(a->m_Path, b->m_Path) == 0;
    }
}
