// Read access to zip archives held in memory or stored in a file.
#ifndef VK_MINIZIP_ZIP_READER_H
#define VK_MINIZIP_ZIP_READER_H

#include <stddef.h>

#include <string>
#include <vector>

namespace dmMinizip
{
    struct Source
    {
        // Archive bytes (m_Path null) or a file path.
        const char* m_Data = 0;
        size_t m_Size = 0;
        const char* m_Path = 0;
    };

    // The opening error line of the source's kind.
    const char* OpenErrorText(const Source& source);

    // True when the archive's central directory reads.
    bool Validate(const Source& source);

    // Names of the file entries in order (folders left out). False when the
    // archive does not open.
    bool List(const Source& source, std::vector<std::string>* names);

    enum ExtractResult
    {
        EXTRACT_OK,
        EXTRACT_OPEN_FAILED,
        EXTRACT_FAILED,
    };

    // Extracts the first entry whose whole name matches ignoring letter case.
    ExtractResult Extract(const Source& source, const std::string& name, std::string* bytes);

    // The whole file; empty when it cannot be read.
    std::string ReadWholeFile(const char* path);
}

#endif
