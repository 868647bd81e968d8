// Writes the archive index, the data file and the manifest.

#include "archive_writer.h"

#include <algorithm>

#include <openssl/evp.h>

#include "ddf/ddf.h"
#include "resource/resource_archive.h"
#include "resource/resource_manifest.h"

namespace packer
{
    // Lays out collected blobs as an archive index and a data file, and separately encodes the
    // manifest that describes the resources. Blobs are gathered first, and Write then sorts them
    // by digest and fills both outputs in one pass, with the index numbers in big-endian order.
    // The manifest is built in two layers: the resource list is encoded to bytes, and those bytes
    // are wrapped with their digest in an outer message. The records handed to the encoder only
    // point into the caller's resources and into local buffers, so these must stay alive and
    // unmoved until encoding is done.
    static void PutBE32(uint8_t* p, uint32_t v)
    {
        p[0] = (uint8_t)(v >> 24);
        p[1] = (uint8_t)(v >> 16);
        p[2] = (uint8_t)(v >> 8);
        p[3] = (uint8_t)v;
    }

    static void PutBE64(uint8_t* p, uint64_t v)
    {
        PutBE32(p, (uint32_t)(v >> 32));
        PutBE32(p + 4, (uint32_t)v);
    }

    void ArchiveWriter::AddBlob(Blob blob)
    {
        // The first blob with a digest wins, together with its stored bytes and its compressed and
        // encrypted flags. The search is linear in the number of blobs held.
        for (const Blob& b : m_Blobs)
        {
            if (b.m_Digest == blob.m_Digest)
                return;
        }
        m_Blobs.push_back(std::move(blob));
    }

    void ArchiveWriter::Write(std::vector<uint8_t>* index, std::vector<uint8_t>* data) const
    {
        using namespace dmResourceArchive;
        std::vector<const Blob*> sorted;
        for (const Blob& b : m_Blobs)
            sorted.push_back(&b);
        // Digests compare byte by byte from the front. Sorting pointers leaves m_Blobs untouched,
        // which lets this method be const, and the data file follows the same digest order.
        std::sort(sorted.begin(), sorted.end(), [](const Blob* a, const Blob* b) { return a->m_Digest < b->m_Digest; });

        const uint32_t count = (uint32_t)sorted.size();
        const uint32_t digest_table = INDEX_HEADER_SIZE;
        const uint32_t entry_table = digest_table + count * DIGEST_SLOT_SIZE;
        // The zero fill pads digests shorter than their slot and clears the header bytes that are
        // not set below.
        index->assign(entry_table + count * ENTRY_RECORD_SIZE, 0);
        data->clear();

        // Bytes 4-15 and 28-47 are not read; 28 carries the digest length.
        uint8_t* header = index->data();
        PutBE32(header + INDEX_VERSION_OFFSET, VERSION);
        PutBE32(header + INDEX_ENTRY_COUNT_OFFSET, count);
        PutBE32(header + INDEX_ENTRY_TABLE_OFFSET, entry_table);
        PutBE32(header + INDEX_DIGEST_TABLE_OFFSET, digest_table);
        // One length stands for every slot, so all blobs must carry digests of the same algorithm.
        // An empty archive stores 0.
        PutBE32(header + 28, count ? (uint32_t)sorted[0]->m_Digest.size() : 0);

        for (uint32_t i = 0; i < count; ++i)
        {
            const Blob* blob = sorted[i];
            // The digest must fit in DIGEST_SLOT_SIZE bytes, or it would run into the next slot or
            // the entry table.
            std::copy(blob->m_Digest.begin(), blob->m_Digest.end(), index->begin() + digest_table + i * DIGEST_SLOT_SIZE);
            uint8_t* record = index->data() + entry_table + i * ENTRY_RECORD_SIZE;
            // The size of the data so far is this blob's offset: stored blobs of 10 and 6 bytes
            // start at 0 and 10. The offset has to be written before the flags, because they share
            // its top byte and would otherwise be overwritten.
            PutBE64(record, (uint64_t)data->size());
            if (blob->m_Encrypted)
                record[0] |= ENTRY_RECORD_ENCRYPTED;
            if (blob->m_Compressed)
                record[0] |= ENTRY_RECORD_COMPRESSED;
            PutBE32(record + 8, blob->m_Size);
            PutBE32(record + 12, blob->m_Compressed ? (uint32_t)blob->m_Stored.size() : NOT_COMPRESSED);
            data->insert(data->end(), blob->m_Stored.begin(), blob->m_Stored.end());
        }
    }

    // The record borrows the bytes of the digest, which must outlive it. The cast only satisfies
    // the record's non-const pointer.
    static dmLiveUpdateDDF::HashDigest DigestRecord(const std::vector<uint8_t>& digest)
    {
        dmLiveUpdateDDF::HashDigest record = {};
        record.m_Data.m_Data = const_cast<uint8_t*>(digest.data());
        record.m_Data.m_Count = (uint32_t)digest.size();
        return record;
    }

    bool WriteManifest(const std::vector<ManifestResource>& resources, dmLiveUpdateDDF::HashAlgorithm algorithm,
                       const std::vector<uint8_t>& project_identifier, std::vector<uint8_t>* out)
    {
        std::vector<const ManifestResource*> sorted;
        bool excluded = false;
        for (const ManifestResource& r : resources)
        {
            sorted.push_back(&r);
            excluded = excluded || r.m_Excluded;
        }
        // Sorting by url hash also puts equal hashes side by side, so the loop below finds a clash
        // by comparing neighbours only.
        std::sort(sorted.begin(), sorted.end(),
                  [](const ManifestResource* a, const ManifestResource* b) { return a->m_UrlHash < b->m_UrlHash; });

        std::vector<dmLiveUpdateDDF::ResourceEntry> entries;
        for (size_t i = 0; i < sorted.size(); ++i)
        {
            const ManifestResource* r = sorted[i];
            if (i > 0 && sorted[i - 1]->m_UrlHash == r->m_UrlHash)
            {
                fprintf(stderr, "packer: %s and %s have the same url hash\n", sorted[i - 1]->m_Url.c_str(), r->m_Url.c_str());
                return false;
            }
            dmLiveUpdateDDF::ResourceEntry entry = {};
            entry.m_Hash = DigestRecord(r->m_Digest);
            entry.m_Url = r->m_Url.c_str();
            entry.m_UrlHash = r->m_UrlHash;
            entry.m_Size = r->m_Size;
            entry.m_CompressedSize = r->m_CompressedSize;
            // The flags are bits that combine, so a resource can be both encrypted and compressed.
            entry.m_Flags = (r->m_Encrypted ? dmLiveUpdateDDF::ENCRYPTED : 0) | (r->m_Compressed ? dmLiveUpdateDDF::COMPRESSED : 0);
            entry.m_Dependants.m_Data = const_cast<uint64_t*>(r->m_Dependants.data());
            entry.m_Dependants.m_ArrayCount = (uint32_t)r->m_Dependants.size();
            entries.push_back(entry);
        }

        dmLiveUpdateDDF::ManifestData data = {};
        data.m_Header.m_ResourceHashAlgorithm = algorithm;
        data.m_Header.m_SignatureHashAlgorithm = dmLiveUpdateDDF::HASH_SHA256;
        data.m_Header.m_SignatureSignAlgorithm = dmLiveUpdateDDF::SIGN_UNKNOWN;
        data.m_Header.m_ProjectIdentifier = DigestRecord(project_identifier);
        // The pointer is taken only after the last push_back, since a growing vector moves its
        // elements.
        data.m_Resources.m_Data = entries.data();
        data.m_Resources.m_ArrayCount = (uint32_t)entries.size();
        data.m_HasExcludedResources = excluded;

        dmArray<uint8_t> data_bytes;
        // The inner message is encoded first because the digest below must cover exactly the bytes
        // that go into the file.
        if (dmDDF::SaveMessageToArray(&data, dmLiveUpdateDDF::ManifestData::m_DDFDescriptor, data_bytes) != dmDDF::DDF_RESULT_OK)
            return false;

        // The signature field carries an unsigned SHA-256 digest of the data.
        std::vector<uint8_t> signature(EVP_MAX_MD_SIZE);
        unsigned int signature_length = 0;
        EVP_Digest(data_bytes.Begin(), data_bytes.Size(), signature.data(), &signature_length, EVP_sha256(), 0);
        // The buffer has room for the longest digest OpenSSL makes, and is cut here to the 32
        // bytes of SHA-256.
        signature.resize(signature_length);

        dmLiveUpdateDDF::ManifestFile file = {};
        file.m_Data.m_Data = data_bytes.Begin();
        file.m_Data.m_Count = data_bytes.Size();
        file.m_Signature.m_Data = signature.data();
        file.m_Signature.m_Count = (uint32_t)signature.size();
        file.m_Version = dmResource::MANIFEST_VERSION;

        dmArray<uint8_t> file_bytes;
        if (dmDDF::SaveMessageToArray(&file, dmLiveUpdateDDF::ManifestFile::m_DDFDescriptor, file_bytes) != dmDDF::DDF_RESULT_OK)
            return false;
        // The output is assigned only once everything has succeeded, so a failure leaves it as it
        // was.
        out->assign(file_bytes.Begin(), file_bytes.End());
        return true;
    }
}
