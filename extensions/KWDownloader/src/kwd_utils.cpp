// Paths of the cache, content and descriptor files, file helpers and checksums. Any thread.

#include "kwd_utils.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "dlib/uri.h"
#include "foundation/foundation.h"
#include "systemconfiguration/reachability.h"

#include "kwd_log.h"

// -- Paths --

namespace
{
    // Calls mkdir on each prefix that ends before a slash, then on the whole path: "/a/b" tries
    // "/a" and "/a/b". Results are ignored because existing parents fail with EEXIST, so a real
    // failure shows only when the folder is used.
    void MakeDirectories(const std::string& path)
    {
        for (size_t i = 1; i <= path.size(); ++i)
            if (i == path.size() || path[i] == '/')
                mkdir(path.substr(0, i).c_str(), 0700);
    }

    // False also when the file was not there, so callers log only deletions that happened.
    bool RemoveFile(const std::string& path)
    {
        return unlink(path.c_str()) == 0;
    }

    // Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
    // stay intact.
    std::string Lower(std::string text)
    {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z')
                c = (char)(c - 'A' + 'a');
        return text;
    }

    bool EndsWith(const std::string& text, const char* suffix)
    {
        size_t n = strlen(suffix);
        // The length test must come first, as size() - n would wrap around for a text shorter than
        // the suffix.
        return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
    }
}

std::string PathUtils::urlToCacheDirAndMakeItIfNeed()
{
    std::string dir = NSDocumentDirectoryPath() + "/http-storage";
    // Checked on every path request, so a folder deleted while the program runs is made again
    // before the next use.
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        MakeDirectories(dir);
    return dir;
}

// The final file has the bare id as its name. Id "a" owns "a", "a.dat" and "a.dtor", which is why
// isValidContentId refuses ids with those two endings. The id goes into the path unchanged, so it
// must be checked beforehand.
std::string PathUtils::urlToContentById(const std::string& id)
{
    return urlToCacheDirAndMakeItIfNeed() + "/" + id;
}

std::string PathUtils::urlToCacheFileById(const std::string& id)
{
    return urlToCacheDirAndMakeItIfNeed() + "/" + id + ".dat";
}

std::string PathUtils::urlToDescriptorById(const std::string& id)
{
    return urlToCacheDirAndMakeItIfNeed() + "/" + id + ".dtor";
}

std::string PathUtils::makePathReadableForSystem(const std::string& text)
{
    if (text.compare(0, 7, "file://") != 0)
        return text;
    std::string path;
    const char* p = text.c_str() + 7;
    while (*p)
    {
        // The tests run left to right and stop at the terminator, so a cut escape such as "%2" at
        // the end is never read past and is copied as it stands.
        if (*p == '%' && isxdigit((unsigned char)p[1]) && isxdigit((unsigned char)p[2]))
        {
            char hex[3] = {p[1], p[2], 0};
            path.push_back((char)strtol(hex, 0, 16));
            p += 3;
        }
        else
            path.push_back(*p++);
    }
    return path;
}

std::vector<std::string> PathUtils::getDescriptorsPaths()
{
    std::vector<std::string> paths;
    std::string dir = urlToCacheDirAndMakeItIfNeed();
    DIR* d = opendir(dir.c_str());
    if (!d)
        return paths;
    while (struct dirent* entry = readdir(d))
    {
        std::string name = entry->d_name;
        // Only the comparison uses lower case; the path keeps the spelling on disk, which a
        // case-sensitive file system needs to open it.
        if (EndsWith(Lower(name), ".dtor"))
            paths.push_back(dir + "/" + name);
    }
    closedir(d);
    return paths;
}

// On failure *size is left untouched, so callers must test the result first.
bool PathUtils::FileSize(const std::string& path, uint64_t* size)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    *size = (uint64_t)st.st_size;
    return true;
}

bool PathUtils::isContentFileExistsFor(const std::string& id)
{
    return access(urlToContentById(id).c_str(), F_OK) == 0;
}

bool PathUtils::isCacheFileExistsFor(const std::string& id)
{
    return access(urlToCacheFileById(id).c_str(), F_OK) == 0;
}

void PathUtils::removeDescriptorAndContentById(const std::string& id)
{
    // The descriptor goes first, so stopping between the steps leaves data without a descriptor
    // rather than a descriptor without its data. A missing file does not stop the later removals.
    std::string descriptor = urlToDescriptorById(id);
    if (RemoveFile(descriptor))
        LogUtils::D("Remove descriptor: %s", descriptor.c_str());
    std::string cache = urlToCacheFileById(id);
    if (RemoveFile(cache))
        LogUtils::D("Remove cache file: %s", cache.c_str());
    std::string content = urlToContentById(id);
    if (RemoveFile(content))
        LogUtils::D("Remove content: %s", content.c_str());
}

// -- Utilities --

int32_t KWDUtils::connectionType()
{
    switch (CurrentReachabilityStatus())
    {
    case ReachableViaWiFi: return 0;
    case ReachableViaWWAN: return 1;
    default:               return -1;
    }
}

double KWDUtils::freeDiskSpace()
{
    uint64_t free_bytes = 0;
    std::string error;
    std::string documents = NSDocumentDirectoryPath();
    MakeDirectories(documents);
    if (!VolumeFreeBytes(documents.c_str(), &free_bytes, &error))
    {
        LogUtils::E("Error Obtaining System Memory Info: Domain = %s, Code = %ld", "NSPOSIXErrorDomain", (long)errno);
        // The same 0 is returned for a volume with less than 1 MiB free, so callers cannot tell
        // the two cases apart.
        return 0;
    }
    // The integer division drops the fraction before the cast: 1572864 bytes, or 1.5 MiB, give
    // 1.0.
    return (double)(free_bytes / 1048576u);
}

static std::string HexDigest(const unsigned char* digest, unsigned int size)
{
    std::string text;
    char hex[3];
    for (unsigned int i = 0; i < size; ++i)
    {
        // Two digits per byte keep leading zeros, 10 becoming "0a", so an MD5 digest always gives
        // 32 lower-case characters. The third element of hex holds the terminator.
        snprintf(hex, sizeof(hex), "%02x", digest[i]);
        text += hex;
    }
    return text;
}

std::string KWDUtils::md5OnData(const void* data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_md5(), 0);
    return HexDigest(digest, length);
}

bool KWDUtils::md5OnFile(const std::string& path, std::string* out)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), 0);
    // Reading in pieces keeps memory use constant however large the file is. The digest is the one
    // md5OnData gives for the same bytes.
    unsigned char piece[10240];
    size_t n;
    while ((n = fread(piece, 1, sizeof(piece), file)) > 0)
        EVP_DigestUpdate(ctx, piece, n);
    fclose(file);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    *out = HexDigest(digest, length);
    return true;
}

uint64_t KWDUtils::NSUIntegerFromDict(const KWDStringDict& dict, const char* key, uint64_t fallback)
{
    auto it = dict.find(key);
    if (it == dict.end())
        return fallback;
    const char* text = it->second.c_str();
    while (*text == ' ')
        ++text;
    // strtoull accepts a minus sign and wraps the result, so "-5" would end up at the upper limit
    // instead of 0. The spaces are skipped first so that this test sees the sign.
    if (*text == '-')
        return 0;
    // Parsing stops at the first other character: "12abc" gives 12 and "abc" gives 0, not the
    // fallback. "5000000000" is cut to 4294967295.
    unsigned long long value = strtoull(text, 0, 10);
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFull : (uint64_t)value;
}

bool KWDUtils::IsDecimalNumberText(const std::string& text)
{
    size_t i = 0, n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    size_t group = 0;
    bool grouped = false;
    for (; i < n && (isdigit((unsigned char)text[i]) || text[i] == ','); ++i)
    {
        if (text[i] == ',')
        {
            // A comma needs a digit before it, and each group between two commas must have three
            // digits. The first group may have any length, so "1234,567" passes while ",123" and
            // "1,23,456" fail.
            if (digits == 0 || (grouped && group != 3))
                return false;
            grouped = true;
            group = 0;
            continue;
        }
        ++digits;
        ++group;
    }
    // Checks the last group, which no comma follows: "1,234" passes and "1,23" fails.
    if (grouped && group != 3)
        return false;
    if (i < n && text[i] == '.')
    {
        ++i;
        for (; i < n && isdigit((unsigned char)text[i]); ++i)
            ++digits;
    }
    // "5." and ".5" pass, while a lone sign or point has no digits. Leftover text, as in "1e5" or
    // "2 ", leaves i short of n.
    return digits > 0 && i == n;
}

bool KWDUtils::isValidUrlStr(const std::string& text)
{
    // Only bytes a URL may hold, as the platform's URL type takes them:
    // nothing that could end a request line or a header.
    if (text.find('\0') != std::string::npos || !NSURLStringIsValid(text.c_str()))
        return false;
    // scheme ":" "//" host ...
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i)
    {
        char c = text[i];
        // A scheme starts with a letter; digits, plus, minus and dot are allowed only after it.
        bool ok = isalpha((unsigned char)c) || (i > 0 && (isdigit((unsigned char)c) || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return false;
    }
    if (text.compare(colon + 1, 2, "//") != 0)
        return false;
    dmURI::Parts parts;
    // A text that would fill the path buffer is refused before parsing, so the path of an accepted
    // URL fits in it.
    if (text.size() >= sizeof(parts.m_Path) || dmURI::Parse(text.c_str(), &parts) != dmURI::RESULT_OK)
        return false;
    return parts.m_Hostname[0] != 0;
}

namespace
{
    // Code points of the digit zero of every block of Unicode decimal digits
    // (general category Nd); each block holds ten digits.
    const uint32_t DIGIT_ZEROS[] = {
        0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66,
        0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50,
        0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10, 0x104A0, 0x10D30,
        0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950,
        0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6,
        0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0,
    };

    bool IsDecimalDigit(uint32_t c)
    {
        // Each entry covers ten code points, so 0x0660 matches 0x0660 to 0x0669.
        for (uint32_t zero : DIGIT_ZEROS)
            if (c >= zero && c < zero + 10)
                return true;
        return false;
    }

    // The next code point of well-formed UTF-8, or false.
    bool NextCodePoint(const std::string& text, size_t* i, uint32_t* out)
    {
        unsigned char c = (unsigned char)text[*i];
        // The top bits of the lead byte give the number of bytes that follow: 110 one, 1110 two,
        // 11110 three. A continuation byte in lead position gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || *i + (size_t)extra >= text.size())
            return false;
        // The mask keeps the payload bits of the lead byte. For D9 A0, 0xD9 & 0x1F is 0x19, and
        // adding the low six bits of 0xA0 gives 0x660.
        uint32_t cp = extra == 0 ? c : (uint32_t)(c & (0x3F >> extra));
        for (int k = 1; k <= extra; ++k)
        {
            unsigned char cc = (unsigned char)text[*i + (size_t)k];
            if ((cc >> 6) != 2)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        *i += (size_t)extra + 1;
        *out = cp;
        return true;
    }
}

bool KWDUtils::isValidContentId(const std::string& text)
{
    if (text.empty())
        return false;
    bool dots_only = true;
    for (size_t i = 0; i < text.size();)
    {
        uint32_t c;
        if (!NextCodePoint(text, &i, &c))
            return false;
        // The range test guards isalpha, which is defined only for unsigned char values and EOF.
        // ASCII digits pass through IsDecimalDigit instead. A slash fails both tests, so an id
        // cannot name another folder.
        bool ascii = c < 0x80 && (isalpha((int)c) || c == '.' || c == '_' || c == '-');
        if (!ascii && !IsDecimalDigit(c))
            return false;
        dots_only = dots_only && c == '.';
    }
    // Never "." or "..", nor the name of another content's cache file or
    // descriptor.
    std::string lower = Lower(text);
    // Compared in lower case because getDescriptorsPaths ignores case too: content named "a.DTOR"
    // would be listed as a descriptor.
    return !dots_only && !EndsWith(lower, ".dat") && !EndsWith(lower, ".dtor");
}

bool KWDUtils::isHTTPCodeOkey(int32_t status)
{
    return status == 200 || status == 206;
}

bool KWDUtils::CreateEmptyFileWith(const std::string& path, uint64_t size)
{
    // Removing the old file first makes open create a new one, so mode 0600 applies, and a handle
    // still open on the old file keeps its old data.
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    static const size_t PIECE = 1048576;
    // For size 0 the buffer is empty and the loop never runs, leaving an empty file.
    std::vector<char> zeros(size < PIECE ? (size_t)size : PIECE, 0);
    uint64_t written = 0;
    while (written < size)
    {
        // A size of 2500000 is written as 1048576, 1048576 and 402848 bytes. Writing real zeros
        // makes a full disk fail here and not later, when blocks are filled in.
        size_t n = size - written < PIECE ? (size_t)(size - written) : PIECE;
        ssize_t w = write(fd, zeros.data(), n);
        if (w <= 0)
        {
            close(fd);
            return false;
        }
        written += (uint64_t)w;
    }
    return close(fd) == 0;
}

bool KWDUtils::LoadJsonByURL(const std::string& path, KWDValue* out)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::string bytes;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.append(buffer, n);
    fclose(file);
    KWDValue value;
    // A file holding valid JSON of another kind, such as an array, is refused as well, and *out
    // stays unchanged.
    if (!KWDParseJson(bytes.data(), bytes.size(), &value) || !value.IsObject())
        return false;
    *out = value;
    return true;
}

bool KWDUtils::WriteFileAtomically(const std::string& path, const std::string& bytes)
{
    // Being in the same folder keeps both names on one file system, which rename needs. A leftover
    // "a.dtor.tmp" does not end in ".dtor", so getDescriptorsPaths skips it.
    std::string temporary = path + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0)
        {
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        done += (size_t)w;
    }
    // close can report a late write error, so it is checked before rename; on failure the old file
    // at path remains in place.
    if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0)
    {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
