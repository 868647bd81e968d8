#ifndef KWD_LOG_H
#define KWD_LOG_H

// The downloader's log: domain "KWDOWNLOADER" of the engine log, one
// formatted text per line.
#include <string>

namespace LogUtils
{
    void D(const char* format, ...) __attribute__((format(printf, 1, 2)));  // debug
    void M(const char* format, ...) __attribute__((format(printf, 1, 2)));  // info
    void E(const char* format, ...) __attribute__((format(printf, 1, 2)));  // error
    void F(const char* format, ...) __attribute__((format(printf, 1, 2)));  // fatal: a line only

    // A URL as logged: userinfo, query and fragment masked.
    std::string Url(const std::string& url);
}

#endif
