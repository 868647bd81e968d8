// Bounded string helpers: formatting, copying, tokens, trimming, errors. Any thread.

#include "dstrings.h"

#include "dm_assert.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#if defined(__GLIBC__)
// The POSIX variant of strerror_r (the GNU one is the default in C++).
extern "C" int __xpg_strerror_r(int errnum, char* buf, size_t buflen);
// dmStrError needs the variant that returns an int status; the GNU one returns a char pointer.
#define DM_STRERROR_R __xpg_strerror_r
#else
#define DM_STRERROR_R strerror_r
#endif

int dmSnPrintf(char* buffer, size_t size, const char* format, ...)
{
    if (buffer == 0 || format == 0 || size == 0)
        return -1;
    va_list args;
    va_start(args, format);
    int result = vsnprintf(buffer, size, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needs, without the NUL. "abcd" in a buffer of 4
    // gives 4, so it counts as cut and the buffer holds "abc".
    if (result < 0 || (size_t)result >= size)
        return -1;
    return result;
}

char* dmStrTok(char* string, const char* delim, char** lasts)
{
    dmAssertMsg(delim != NULL, "delim != NULL");
    dmAssertMsg(lasts != NULL, "lasts != NULL");
    if (string == 0)
        string = *lasts;
    if (string == 0)
        return 0;
    // Runs of delimiters are skipped together, so no empty token is returned: ",,a,b" split at ","
    // gives "a", then "b".
    string += strspn(string, delim);
    if (*string == 0)
    {
        *lasts = 0;
        return 0;
    }
    char* end = string + strcspn(string, delim);
    // The delimiter is overwritten, so string must be writable. A token ending at the NUL leaves
    // *lasts null, and the next continuing call returns null.
    if (*end)
    {
        *end = 0;
        *lasts = end + 1;
    }
    else
    {
        *lasts = 0;
    }
    return string;
}

size_t dmStrlCpy(char* dst, const char* src, size_t size)
{
    size_t length = strlen(src);
    if (size > 0)
    {
        size_t n = length < size - 1 ? length : size - 1;
        memcpy(dst, src, n);
        dst[n] = 0;
    }
    // A result of size or more tells the caller the copy was cut: "abcdef" with size 4 stores
    // "abc" and returns 6.
    return length;
}

size_t dmStrlCat(char* dst, const char* src, size_t size)
{
    size_t dst_length = strnlen(dst, size);
    size_t src_length = strlen(src);
    // Also catches size 0, which would make the subtraction below wrap. dst is left unchanged.
    if (dst_length == size)
        return size + src_length;
    size_t room = size - dst_length - 1;
    size_t n = src_length < room ? src_length : room;
    memcpy(dst + dst_length, src, n);
    dst[dst_length + n] = 0;
    return dst_length + src_length;
}

// Whitespace of the C locale.
static bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

size_t dmStrTrim(char* dst, size_t dst_size, const char* src)
{
    const char* start = src;
    while (IsSpace(*start))
        ++start;
    const char* end = start + strlen(start);
    // The start bound stops the scan on text that is all whitespace, giving length 0.
    while (end > start && IsSpace(end[-1]))
        --end;
    size_t length = (size_t)(end - start);
    if (dst_size > 0)
    {
        size_t n = length < dst_size - 1 ? length : dst_size - 1;
        // memmove allows dst and src to overlap, so a string can be trimmed in place.
        memmove(dst, start, n);
        dst[n] = 0;
    }
    return length;
}

static char ToLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}

int dmStrCaseCmp(const char* a, const char* b)
{
    const unsigned char* pa = (const unsigned char*)a;
    const unsigned char* pb = (const unsigned char*)b;
    for (;;)
    {
        // Going through unsigned char orders bytes above 0x7F after ASCII, whatever the signedness
        // of char.
        int ca = (unsigned char)ToLower((char)*pa);
        int cb = (unsigned char)ToLower((char)*pb);
        // Equal characters that are both NUL end the loop with 0; if just one string ends, the
        // difference is non-zero.
        if (ca != cb || ca == 0)
            return ca - cb;
        ++pa;
        ++pb;
    }
}

void dmStrError(char* dst, size_t size, int err)
{
    if (dst == 0 || size == 0)
        return;
    // The calls below may change errno, so it is put back at the end.
    int saved_errno = errno;

    char scratch[256];
    scratch[0] = 0;
    int ret = DM_STRERROR_R(err, scratch, sizeof(scratch));
    // ERANGE means the text did not fit scratch; what was stored is still used.
    if (ret == 0 || ret == ERANGE)
    {
        // Generic texts are replaced with the form the EINVAL branch writes, so an unknown code
        // such as 9999 reads "Unknown error 9999" either way.
        if (dmStrCaseCmp(scratch, "Unknown error") == 0 || strncmp(scratch, "error_code=0x", 13) == 0)
            dmSnPrintf(scratch, sizeof(scratch), "Unknown error %d", err);
    }
    else if (ret == EINVAL)
    {
        dmSnPrintf(scratch, sizeof(scratch), "Unknown error %d", err);
    }
    else
    {
        dmSnPrintf(scratch, sizeof(scratch), "Failed getting error (code %d)", ret);
    }
    dmStrlCpy(dst, scratch, size);

    errno = saved_errno;
}
