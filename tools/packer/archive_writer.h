#ifndef PACKER_ARCHIVE_WRITER_H
#define PACKER_ARCHIVE_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "dlib/hash_types.h"
#include "resource/liveupdate_ddf.h"

// Writers of the archive index, data file and manifest.
namespace packer
{
    // Stored as the compressed size of an entry that is not compressed.
    const uint32_t NOT_COMPRESSED = 0xffffffffu;

    struct Blob
    {
        std::vector<uint8_t> m_Digest;
        std::vector<uint8_t> m_Stored;   // the bytes as they go into the data file
        uint32_t             m_Size = 0; // after decompression
        bool                 m_Compressed = false;
        bool                 m_Encrypted = false;
    };

    // Collects blobs, one per digest, and lays out the index and data file.
    class ArchiveWriter
    {
    public:
        // A blob whose digest is already present is dropped.
        void AddBlob(Blob blob);
        void Write(std::vector<uint8_t>* index, std::vector<uint8_t>* data) const;

    private:
        std::vector<Blob> m_Blobs;
    };

    struct ManifestResource
    {
        std::string              m_Url;
        HashValue64              m_UrlHash = 0;
        std::vector<uint8_t>     m_Digest;
        uint32_t                 m_Size = 0;
        uint32_t                 m_CompressedSize = NOT_COMPRESSED;
        bool                     m_Compressed = false;
        bool                     m_Encrypted = false;
        bool                     m_Excluded = false; // listed, but left out of the archive
        std::vector<HashValue64> m_Dependants;
    };

    // Encodes the ManifestFile (version 5) with the engine's own encoder;
    // false when two resources share a url hash or encoding fails.
    bool WriteManifest(const std::vector<ManifestResource>& resources, dmLiveUpdateDDF::HashAlgorithm algorithm,
                       const std::vector<uint8_t>& project_identifier, std::vector<uint8_t>* out);
}

#endif
