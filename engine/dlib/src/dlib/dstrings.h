#ifndef DM_DSTRINGS_H
#define DM_DSTRINGS_H

#include <stddef.h>

// Bounded text helpers. Every function touches only its arguments.

// Formats like snprintf. Returns the length written, or -1 when buffer or
// format is null, size is 0, or the text did not fit (the buffer then holds
// the truncated, NUL-terminated text).
int dmSnPrintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Reentrant tokenizer: skips leading delimiters and returns the next token
// NUL-terminated in place; *lasts receives the continuation (null after the
// last token). A null string continues from *lasts.
char* dmStrTok(char* string, const char* delim, char** lasts);

// Copies at most size - 1 characters and NUL-terminates when size > 0.
// Returns strlen(src).
size_t dmStrlCpy(char* dst, const char* src, size_t size);

// Appends src within size bytes in total, NUL-terminated. Returns the length
// it tried to create: strlen(dst) + strlen(src), or size + strlen(src) when
// dst holds no NUL within size.
size_t dmStrlCat(char* dst, const char* src, size_t size);

// Returns the length of src without leading and trailing whitespace; when
// dst_size > 0 copies as much of it as fits to dst, NUL-terminated.
size_t dmStrTrim(char* dst, size_t dst_size, const char* src);

// Case-insensitive ASCII comparison, like strcasecmp.
int dmStrCaseCmp(const char* a, const char* b);

// Writes the text for error number err into dst (cut, NUL-terminated)
// without changing errno. Does nothing when dst is null or size is 0.
void dmStrError(char* dst, size_t size, int err);

#endif
