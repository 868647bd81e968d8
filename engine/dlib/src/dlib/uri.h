#ifndef DM_URI_H
#define DM_URI_H

#include <stdint.h>

// URI splitting and percent-encoding.
namespace dmURI
{
    enum Result : int32_t
    {
        RESULT_OK               = 0,
        RESULT_TOO_SMALL_BUFFER = 1,
    };

    const char* ResultToString(Result result);

    // All texts NUL-terminated and cut to their field.
    struct Parts
    {
        char m_Scheme[8];
        char m_Location[64];  // host plus optional ":port"
        char m_Hostname[64];
        int  m_Port;          // -1 when unknown
        char m_Path[2048];
    };

    // Splits uri into parts; a text that is not scheme:... is a "file" path.
    // The authority ends at '/', '?' or '#'; userinfo (up to its last '@') is
    // neither host nor port; an IPv6 literal's host is the text inside its
    // brackets. The path holds the rest, query and fragment included.
    // Always succeeds.
    Result Parse(const char* uri, Parts* parts);

    // True when the authority of uri holds userinfo ("user:password@").
    bool HasUserinfo(const char* uri);

    // uri with its userinfo, query and fragment replaced by "***", for logs;
    // cut to size - 1 characters.
    void MaskForLog(const char* uri, char* out, uint32_t size);

    // A path as a request target: without its fragment, starting with '/'.
    // False when it does not fit into size bytes.
    bool RequestTarget(const char* path, char* out, uint32_t size);

    // Percent-encodes every byte except ASCII letters, digits and "-./_~".
    // With dst null only the size is computed. *bytes_needed (when not null)
    // receives the encoded length + 1. RESULT_TOO_SMALL_BUFFER when dst holds
    // fewer than that; dst is then NUL-terminated where encoding stopped.
    Result Encode(const char* src, char* dst, uint32_t dst_len, uint32_t* bytes_needed);

    // 1 when port, scheme, location, host name and path are all equal, else 0.
    int Compare(const Parts* a, const Parts* b);
}

#endif
