#ifndef KWD_UTILS_H
#define KWD_UTILS_H

// Storage paths and the class-level utilities of the downloader: network
// type, free space, digests, identifier and URL checks, pre-sized files and
// descriptor loading. Stateless; any thread.

#include <stdint.h>

#include <string>
#include <vector>

#include "kwd_settings.h"
#include "kwd_value.h"

namespace PathUtils
{
    // The storage folder "http-storage" in the documents folder, created
    // (with its parents) when missing; every path below goes through it.
    std::string urlToCacheDirAndMakeItIfNeed();
    std::string urlToContentById(const std::string& id);
    std::string urlToCacheFileById(const std::string& id);
    std::string urlToDescriptorById(const std::string& id);
    // A "file://" URL text becomes its path (percent escapes decoded);
    // other texts come back unchanged.
    std::string makePathReadableForSystem(const std::string& text);
    // Entries whose extension, lower-cased, is "dtor", in listing order.
    std::vector<std::string> getDescriptorsPaths();
    bool isContentFileExistsFor(const std::string& id);
    bool isCacheFileExistsFor(const std::string& id);
    // Deletes the descriptor, the cache file and the final file.
    void removeDescriptorAndContentById(const std::string& id);
    // The size of a file, false when its attributes cannot be read.
    bool FileSize(const std::string& path, uint64_t* size);
}

namespace KWDUtils
{
    // 0 Wi-Fi, 1 cellular, -1 offline.
    int32_t connectionType();
    // Free MiB of the documents volume (0 on failure, with an error line).
    double freeDiskSpace();
    std::string md5OnData(const void* data, size_t size);
    // False when the file cannot be opened.
    bool md5OnFile(const std::string& path, std::string* digest);
    // The key's decimal value as an unsigned 32-bit number, widened; the
    // default when the key is absent.
    uint64_t NSUIntegerFromDict(const KWDStringDict& dict, const char* key, uint64_t fallback);
    // A decimal number as the platform's number formatter reads it.
    bool IsDecimalNumberText(const std::string& text);
    bool isValidUrlStr(const std::string& text);
    bool isValidContentId(const std::string& text);
    bool isHTTPCodeOkey(int32_t status);
    // Replaces the file with size zero bytes, written in 1 MiB pieces.
    bool CreateEmptyFileWith(const std::string& path, uint64_t size);
    // The parsed file when it holds a JSON object.
    bool LoadJsonByURL(const std::string& path, KWDValue* out);
    // Writes the bytes to a temporary file beside path, mode 0600, and
    // renames it over path.
    bool WriteFileAtomically(const std::string& path, const std::string& bytes);
}

#endif
