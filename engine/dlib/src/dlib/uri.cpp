// URI parsing, encoding and comparison. Any thread.

#include "uri.h"

#include "dm_assert.h"
#include "dstrings.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

namespace dmURI
{
    const char* ResultToString(Result result)
    {
        switch (result)
        {
            case RESULT_OK:               return "RESULT_OK";
            case RESULT_TOO_SMALL_BUFFER: return "RESULT_TOO_SMALL_BUFFER";
        }
        return "RESULT_UNKNOWN";
    }

    static bool IsAlnum(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }

    // Copies [begin, end) into field, cut to field_size - 1 characters.
    static void CopyRange(char* field, size_t field_size, const char* begin, const char* end)
    {
        size_t length = (size_t)(end - begin);
        if (length > field_size - 1)
            length = field_size - 1;
        memcpy(field, begin, length);
        field[length] = 0;
    }

    static int ParsePort(const char* text)
    {
        long port = strtol(text, 0, 10);
        if (port > INT_MAX)
            return INT_MAX;
        if (port < INT_MIN)
            return INT_MIN;
        return (int)port;
    }

    Result Parse(const char* uri, Parts* parts)
    {
        memset(parts, 0, sizeof(*parts));
        parts->m_Port = -1;

        const char* colon = strchr(uri, ':');
        bool has_scheme = colon != 0;
        for (const char* p = uri; has_scheme && p < colon; ++p)
            has_scheme = IsAlnum(*p);

        if (!has_scheme)
        {
            dmStrlCpy(parts->m_Scheme, "file", sizeof(parts->m_Scheme));
            dmStrlCpy(parts->m_Path, uri, sizeof(parts->m_Path));
            return RESULT_OK;
        }

        CopyRange(parts->m_Scheme, sizeof(parts->m_Scheme), uri, colon);
        if (strcmp(parts->m_Scheme, "http") == 0 || strcmp(parts->m_Scheme, "ws") == 0)
            parts->m_Port = 80;
        else if (strcmp(parts->m_Scheme, "https") == 0 || strcmp(parts->m_Scheme, "wss") == 0)
            parts->m_Port = 443;

        const char* slashes = strstr(uri, "//");
        if (slashes == 0)
        {
            dmStrlCpy(parts->m_Path, colon + 1, sizeof(parts->m_Path));
            return RESULT_OK;
        }

        const char* authority = slashes + 2;
        const char* path = strchr(authority, '/');
        if (path)
        {
            CopyRange(parts->m_Location, sizeof(parts->m_Location), authority, path);
            dmStrlCpy(parts->m_Path, path, sizeof(parts->m_Path));
        }
        else
        {
            dmStrlCpy(parts->m_Location, authority, sizeof(parts->m_Location));
        }

        dmStrlCpy(parts->m_Hostname, parts->m_Location, sizeof(parts->m_Hostname));
        char* port = strchr(parts->m_Hostname, ':');
        if (port)
        {
            *port = 0;
            parts->m_Port = ParsePort(port + 1);
        }
        return RESULT_OK;
    }

    static bool IsUnreserved(char c)
    {
        return IsAlnum(c) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
    }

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
            if (dst == 0 || full)
                continue;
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
