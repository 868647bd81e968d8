/*
 * Exercises the disk cache for HTTP bodies through its public calls and through the files it
 * leaves behind. An entry is written by Begin, Add and End, and read by Get followed by Release;
 * the fixture's Store and Body wrap these two sequences. The hash of URI and ETag joined names the
 * content file, while the index file holds one record per entry and is written by Flush or Close.
 * Some tests plant hand-built index and content images before Open, so the helpers must follow the
 * on-disk layout. Two tests drive the cache from an HTTP client against a scripted local server.
 */
#include <gtest/gtest.h>

#include "assert_regex.h"
#include "captured_log.h"
#include "dlib/dmtime.h"
#include "dlib/hash.h"
#include "dlib/array.h"
#include "dlib/http_cache.h"
#include "dlib/http_cache_headers.h"
#include "dlib/http_cache_index.h"
#include "dlib/http_client.h"
#include "net_test_util.h"
#include "temp_path.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    // One day in microseconds, the unit of the cache's timestamps: 86400 s * 1000000 =
    // 86400000000. That does not fit in 32 bits, hence the ull on the first factor.
    const uint64_t DAY = 24ull * 60 * 60 * 1000000;

    // True for folders as well as files. stat follows symbolic links, so a link whose target is
    // missing counts as absent.
    bool FileExists(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    // The same 64-bit hash serves for URI keys, for content identifiers and for checksums. The
    // NoReverse form is used so that whole bodies are not offered to the reverse hash table.
    uint64_t Hash(const std::string& bytes)
    {
        return dmHashBufferNoReverse64(bytes.data(), (uint32_t)bytes.size());
    }

    // An index file image: header and records, checksum over the records.
    std::string IndexImage(const std::vector<dmHttpCacheIndex::Record>& records)
    {
        std::string body;
        uint8_t buffer[dmHttpCacheIndex::RECORD_SIZE];
        for (const dmHttpCacheIndex::Record& r : records)
        {
            dmHttpCacheIndex::WriteRecord(&r, buffer);
            body.append((const char*)buffer, sizeof(buffer));
        }
        uint8_t header[dmHttpCacheIndex::HEADER_SIZE];
        // The checksum covers the records and not the header itself. A test that edits record
        // bytes in a finished image must therefore recompute it, or the load stops at the
        // checksum.
        dmHttpCacheIndex::WriteHeader(Hash(body), header);
        return std::string((const char*)header, sizeof(header)) + body;
    }

    // Builds a record for an entry that no Store call made. Both strings are copied with strcpy,
    // so they must fit the record's fields with their terminators.
    dmHttpCacheIndex::Record MakeRecord(const char* uri, const char* etag, uint64_t last_accessed, uint64_t expires)
    {
        dmHttpCacheIndex::Record r;
        // Clears the text fields past their terminators too, so equal arguments give equal record
        // bytes and the same checksum.
        memset(&r, 0, sizeof(r));
        r.m_UriHash = Hash(uri);
        strcpy(r.m_ETag, etag);
        strcpy(r.m_URI, uri);
        // The identifier hashes URI and ETag joined without a separator, as ContentPath does, so
        // the record and its content file agree.
        r.m_IdentifierHash = Hash(std::string(uri) + etag);
        r.m_LastAccessed = last_accessed;
        r.m_Expires = expires;
        // The checksum 77 matches no real body; a test that reads the body back has to replace it.
        // The distinct 1, 2 and 3 below would expose range and size fields that were swapped while
        // loading.
        r.m_Checksum = 77;
        r.m_RangeStart = 1;
        r.m_RangeEnd = 2;
        r.m_DocumentSize = 3;
        return r;
    }

    // Gives each test its own folder. m_Cache is the open handle or null, and TearDown closes
    // whatever it finds there, so a test that closes the cache itself must also clear m_Cache.
    class HttpCache : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Root = MakeTempFolder("vk_http_cache");
            ASSERT_FALSE(m_Root.empty());
            // Only the parent folder exists at this point; Open creates the cache folder. Tests
            // that plant an index make the folder themselves first.
            m_Path = m_Root + "/http-cache";
        }

        void TearDown() override
        {
            if (m_Cache)
                dmHttpCache::Close(m_Cache);
            // Close comes before this, because closing may still write the index into the folder
            // being removed.
            std::string command = "rm -rf '" + m_Root + "'";
            ASSERT_EQ(0, system(command.c_str()));
        }

        dmHttpCache::Result Open()
        {
            dmHttpCache::NewParams params;
            dmHttpCache::SetDefaultParams(&params);
            params.m_Path = m_Path.c_str();
            return dmHttpCache::Open(&params, &m_Cache);
        }

        // Stands in for a restart of the program: Close flushes the index and Open loads it again,
        // so whatever is found afterwards came from disk. Needs an open cache.
        dmHttpCache::Result Reopen()
        {
            EXPECT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Close(m_Cache));
            m_Cache = 0x0;
            return Open();
        }

        // Runs one complete write. A refusal by Begin is returned as it is, with nothing to clean
        // up, while a later failure shows in End's result. Add is checked with EXPECT because
        // ASSERT macros need a function returning void.
        dmHttpCache::Result Store(const char* uri, const char* etag, uint32_t max_age, const std::string& body,
                                  uint32_t range_start = 0, uint32_t range_end = 0, uint32_t document_size = 0)
        {
            dmHttpCache::CacheCreator* creator;
            dmHttpCache::Result r = dmHttpCache::Begin(m_Cache, uri, etag, max_age, range_start, range_end, document_size, &creator);
            if (r != dmHttpCache::RESULT_OK)
                return r;
            // In two pieces, so the checksum runs across calls.
            size_t half = body.size() / 2;
            EXPECT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Add(m_Cache, creator, body.data(), (uint32_t)half));
            EXPECT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Add(m_Cache, creator, body.data() + half, (uint32_t)(body.size() - half)));
            return dmHttpCache::End(m_Cache, creator);
        }

        // The body stored for uri and etag, or the Get result's name.
        std::string Body(const char* uri, const char* etag)
        {
            FILE* file;
            uint32_t size = 0;
            uint64_t checksum = 0;
            dmHttpCache::Result r = dmHttpCache::Get(m_Cache, uri, etag, &file, &size, &checksum, 0x0, 0x0, 0x0);
            if (r != dmHttpCache::RESULT_OK)
                return dmHttpCache::ResultToString(r);
            std::string body(size, '\0');
            EXPECT_EQ(size, fread(&body[0], 1, size, file));
            // Get reports the checksum from the entry; comparing it with the bytes just read ties
            // the index data to the content file.
            EXPECT_EQ(Hash(body), checksum);
            // Get took a read lock that blocks updates of the entry. Without this Release, a later
            // Store to the same URI would be refused as locked.
            EXPECT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Release(m_Cache, uri, etag, file));
            return body;
        }

        std::string ContentPath(const std::string& uri, const std::string& etag)
        {
            char hex[17];
            // The leading zeros matter: with exactly 16 digits the split is always 2 for the
            // folder and 14 for the file. A hash of 0x0123456789abcdef gives "01/23456789abcdef".
            snprintf(hex, sizeof(hex), "%016llx", (unsigned long long)Hash(uri + etag));
            return m_Path + "/" + std::string(hex, 2) + "/" + (hex + 2);
        }

        std::string IndexPath() { return m_Path + "/index"; }

        // A content file holding body and no header fields: the block's size
        // (0) and checksum, then the body.
        static std::string ContentImage(const std::string& body)
        {
            // Bytes 0 to 3 are the block size, left at zero, and bytes 4 to 11 its checksum,
            // written lowest byte first by the loop below. The body starts at offset 12.
            std::string image(12, '\0');
            uint64_t checksum = Hash("");
            for (int i = 0; i < 8; ++i)
                image[4 + i] = (char)(checksum >> (8 * i));
            return image + body;
        }

        std::string                m_Root;
        std::string                m_Path;
        dmHttpCache::Cache*        m_Cache = 0x0;
    };
}

TEST_F(HttpCache, CommittedEntriesSurviveFlushAndReopen)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    // The three entries differ on purpose: an ETag alone, a max-age alone, and both together with
    // a range and a body of 100000 bytes.
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/a", "\"etag-a\"", 0, "alpha body"));
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/b", "", 2592000, "bravo"));
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/c", "\"c\"", 60, std::string(100000, 'c'), 10, 20, 300));
    // Set before the flush, so a verified flag that reached the index would still be visible after
    // reopening.
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::SetVerified(m_Cache, "http://host:80/a", true));
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Flush(m_Cache));
    ASSERT_TRUE(FileExists(IndexPath()));

    // Expiry depends on the time of the store, so it is noted here and compared after reopening
    // instead of being computed again.
    dmHttpCache::EntryInfo before;
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::GetInfo(m_Cache, "http://host:80/c", &before));

    ASSERT_EQ(dmHttpCache::RESULT_OK, Reopen());
    EXPECT_EQ("alpha body", Body("http://host:80/a", "\"etag-a\""));
    EXPECT_EQ("bravo", Body("http://host:80/b", ""));
    EXPECT_EQ(std::string(100000, 'c'), Body("http://host:80/c", "\"c\""));

    dmHttpCache::EntryInfo info;
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::GetInfo(m_Cache, "http://host:80/c", &info));
    EXPECT_STREQ("\"c\"", info.m_ETag);
    EXPECT_STREQ("http://host:80/c", info.m_URI);
    EXPECT_EQ(Hash(std::string("http://host:80/c") + "\"c\""), info.m_IdentifierHash);
    EXPECT_EQ(Hash(std::string(100000, 'c')), info.m_Checksum);
    EXPECT_EQ(before.m_Expires, info.m_Expires);
    EXPECT_EQ(10u, info.m_RangeStart);
    EXPECT_EQ(20u, info.m_RangeEnd);
    EXPECT_EQ(300u, info.m_DocumentSize);

    // Verification belongs to one run.
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::GetInfo(m_Cache, "http://host:80/a", &info));
    EXPECT_EQ(0u, info.m_Verified);

    // The content file lies under the first two hexadecimal digits.
    EXPECT_EQ(ContentImage("alpha body"), ReadFile(ContentPath("http://host:80/a", "\"etag-a\"")));

    // Close flushes without an explicit Flush.
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/d", "\"d\"", 0, "delta"));
    ASSERT_EQ(dmHttpCache::RESULT_OK, Reopen());
    EXPECT_EQ("delta", Body("http://host:80/d", "\"d\""));
}

TEST_F(HttpCache, FlushWritesOnlyAfterACommit)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Flush(m_Cache));
    // Opening a new cache and flushing it writes nothing: a missing index is the normal state of
    // an empty cache.
    EXPECT_FALSE(FileExists(IndexPath()));

    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/a", "\"1\"", 0, "x"));
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Flush(m_Cache));
    ASSERT_TRUE(FileExists(IndexPath()));
    // The exact size shows one header and one record, with nothing before, between or after them.
    EXPECT_EQ(dmHttpCacheIndex::HEADER_SIZE + dmHttpCacheIndex::RECORD_SIZE, ReadFile(IndexPath()).size());

    // Reads alone do not make the index dirty.
    unlink(IndexPath().c_str());
    EXPECT_EQ("x", Body("http://host:80/a", "\"1\""));
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Flush(m_Cache));
    EXPECT_FALSE(FileExists(IndexPath()));
    EXPECT_FALSE(FileExists(IndexPath() + ".tmp"));
}

// Each case starts from the same valid image and damages one place. Faults in the header's fixed
// fields or its length are reported as invalid, while a mismatch between checksum and records is
// reported as corrupt. Both lead to the same end: the file is deleted, Open still succeeds, and
// the cache is empty and usable.
TEST_F(HttpCache, DamagedIndexIsDeletedAndCacheStartsEmpty)
{
    ASSERT_EQ(0, mkdir(m_Path.c_str(), 0755));
    // Last accessed now, so the entry cannot be dropped for age and its absence can only come from
    // the damage.
    uint64_t now = dmTime::GetTime();
    const std::string valid = IndexImage({MakeRecord("http://host:80/a", "\"a\"", now, 0)});

    struct Damage
    {
        const char* m_Name;
        uint32_t    m_Offset;   // byte to change, or the size to cut to when m_Cut
        bool        m_Cut;
        const char* m_Message;
    };
    const Damage cases[] = {
        {"magic", 0, false, "Invalid cache index file"},
        {"version", 4, false, "Invalid cache index file"},
        {"constant", 16, false, "Invalid cache index file"},
        {"record size", 20, false, "Invalid cache index file"},
        {"short header", 23, true, "Invalid cache index file"},
        {"checksum", 8, false, "Corrupt cache index file"},
        {"record byte", 100, false, "Corrupt cache index file"},
        {"partial record", (uint32_t)valid.size() - 1, true, "Corrupt cache index file"},
    };
    for (const Damage& d : cases)
    {
        std::string image = valid;
        if (d.m_Cut)
            image.resize(d.m_Offset);
        else
            image[d.m_Offset] ^= 0x01;
        EXPECT_TRUE(WriteFile(IndexPath(), image));

        CapturedLog log;
        ASSERT_EQ(dmHttpCache::RESULT_OK, Open()) << d.m_Name;
        EXPECT_TRUE(log.Contains(std::string(d.m_Message) + " '" + IndexPath() + "'. Removing file.")) << d.m_Name;
        EXPECT_FALSE(FileExists(IndexPath())) << d.m_Name;
        dmHttpCache::EntryInfo info;
        EXPECT_EQ(dmHttpCache::RESULT_NO_ENTRY, dmHttpCache::GetInfo(m_Cache, "http://host:80/a", &info)) << d.m_Name;
        // The empty cache still works.
        EXPECT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/new", "\"n\"", 0, "n")) << d.m_Name;
        dmHttpCache::Close(m_Cache);
        m_Cache = 0x0;
        // Close has flushed the entry stored above into a new index. It is removed so that the
        // next case sees only its own image.
        unlink(IndexPath().c_str());
    }

    // The undamaged image loads.
    EXPECT_TRUE(WriteFile(IndexPath(), valid));
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    dmHttpCache::EntryInfo info;
    EXPECT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::GetInfo(m_Cache, "http://host:80/a", &info));
}

TEST_F(HttpCache, LoadedTextFieldsAreTerminated)
{
    ASSERT_EQ(0, mkdir(m_Path.c_str(), 0755));
    std::string image = IndexImage({MakeRecord("http://host:80/a", "\"a\"", dmTime::GetTime(), 0)});
    // ETag and URI fields without any terminator.
    const uint32_t record = dmHttpCacheIndex::HEADER_SIZE;
    // Offsets within the record: 8 bytes of URI hash, then 64 of ETag, then 2128 of URI. The URI
    // hash stays untouched, which is why the lookup below still finds the entry under its original
    // URI.
    memset(&image[record + 8], 'e', 64);
    memset(&image[record + 72], 'u', 2128);
    std::string body = image.substr(dmHttpCacheIndex::HEADER_SIZE);
    uint64_t checksum = Hash(body);
    // Bytes 8 to 15 of the header hold the checksum. It is renewed after the edit; otherwise the
    // image would be discarded as corrupt and the text fields would not be reached.
    memcpy(&image[8], &checksum, sizeof(checksum));
    EXPECT_TRUE(WriteFile(IndexPath(), image));

    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    dmHttpCache::EntryInfo info;
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::GetInfo(m_Cache, "http://host:80/a", &info));
    // The last byte of the 64-byte ETag field gives way to the terminator, leaving 63 characters.
    // The URI is cut to 2123, the longest URI the cache accepts, although its field is 2128 bytes
    // wide.
    EXPECT_EQ(std::string(63, 'e'), info.m_ETag);
    EXPECT_EQ(std::string(2123, 'u'), info.m_URI);
}

TEST_F(HttpCache, UnusedEntriesExpireAtOpen)
{
    ASSERT_EQ(0, mkdir(m_Path.c_str(), 0755));
    uint64_t now = dmTime::GetTime();
    // Both entries are past their expiry, so that cannot be what separates them. Only the time
    // since last access does: 6 days is dropped and 4 days is kept.
    dmHttpCacheIndex::Record old_record = MakeRecord("http://host:80/old", "\"o\"", now - 6 * DAY, now - 5 * DAY);
    dmHttpCacheIndex::Record kept_record = MakeRecord("http://host:80/kept", "\"k\"", now - 4 * DAY, now - 3 * DAY);
    // Replaces the dummy checksum, because this body is read back at the end and compared with it.
    kept_record.m_Checksum = Hash("kept");
    EXPECT_TRUE(WriteFile(IndexPath(), IndexImage({old_record, kept_record})));
    for (const char* name : {"old", "kept"})
    {
        std::string uri = std::string("http://host:80/") + name;
        std::string etag = std::string("\"") + name[0] + "\"";
        std::string path = ContentPath(uri, etag);
        // The result is ignored: both files may fall under the same two digits, and then the
        // second mkdir finds the folder already there.
        mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
        EXPECT_TRUE(WriteFile(path, ContentImage(name)));
    }

    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    dmHttpCache::EntryInfo info;
    EXPECT_EQ(dmHttpCache::RESULT_NO_ENTRY, dmHttpCache::GetInfo(m_Cache, "http://host:80/old", &info));
    // Dropping an entry at open takes its content file along, so no body stays behind without a
    // record.
    EXPECT_FALSE(FileExists(ContentPath("http://host:80/old", "\"o\"")));

    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::GetInfo(m_Cache, "http://host:80/kept", &info));
    EXPECT_EQ(0u, info.m_Valid);  // its max-age ran out, the entry stays for revalidation
    EXPECT_EQ(kept_record.m_LastAccessed, info.m_LastAccessed);
    EXPECT_EQ(Hash("kept"), info.m_Checksum);
    EXPECT_EQ(1u, info.m_RangeStart);
    EXPECT_EQ(2u, info.m_RangeEnd);
    EXPECT_EQ(3u, info.m_DocumentSize);
    char etag[64];
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::GetETag(m_Cache, "http://host:80/kept", etag, sizeof(etag)));
    EXPECT_STREQ("\"k\"", etag);
    EXPECT_EQ("kept", Body("http://host:80/kept", "\"k\""));
}

// Neither record has a content file. The stale one fails to delete its body, yet it must still
// leave the index, while the recent one is kept because Open does not look for its body.
TEST_F(HttpCache, MissingStaleBodyMarksIndexDirty)
{
    ASSERT_EQ(0, mkdir(m_Path.c_str(), 0755));
    uint64_t now = dmTime::GetTime();
    EXPECT_TRUE(WriteFile(IndexPath(), IndexImage({MakeRecord("http://host:80/old", "\"o\"", now - 6 * DAY, 0),
                                       MakeRecord("http://host:80/kept", "\"k\"", now, 0)})));
    CapturedLog log;
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    EXPECT_TRUE(log.Contains("WARNING:DLIB: Unable to remove " + ContentPath("http://host:80/old", "\"o\"")));
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Flush(m_Cache));
    // One record left proves that the flush really wrote. Had the failed removal kept the index
    // clean, the file would still hold both records.
    EXPECT_EQ(dmHttpCacheIndex::HEADER_SIZE + dmHttpCacheIndex::RECORD_SIZE, ReadFile(IndexPath()).size());
}

TEST_F(HttpCache, MaxAgeGivesExpiry)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/month", "", 2592000, "m"));
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/etag", "\"e\"", 0, "e"));

    dmHttpCache::EntryInfo info;
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::GetInfo(m_Cache, "http://host:80/month", &info));
    // 2592000 s / 86400 = 30 days. The equality is exact, so expiry and last access must be taken
    // from one reading of the clock.
    EXPECT_EQ(30 * DAY, info.m_Expires - info.m_LastAccessed);
    EXPECT_EQ(1u, info.m_Valid);

    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::GetInfo(m_Cache, "http://host:80/etag", &info));
    // Zero means that no expiry was given, not that it lies at time zero. Such an entry is never
    // valid by age and depends on its ETag for revalidation.
    EXPECT_EQ(0u, info.m_Expires);
    EXPECT_EQ(0u, info.m_Valid);
}

// Follows one URI through its states: stored, open for reading, being replaced, and replaced. The
// order matters, since each step relies on the entry the previous one left.
TEST_F(HttpCache, BeginGetAndETagLookups)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    // A pointer that is neither null nor usable, so the check below proves that Begin itself
    // writes null when it refuses.
    dmHttpCache::CacheCreator* creator = (dmHttpCache::CacheCreator*)0x1;
    // With neither an ETag nor a max-age, an entry could be neither revalidated nor considered
    // fresh.
    EXPECT_EQ(dmHttpCache::RESULT_NOT_CACHEABLE, dmHttpCache::Begin(m_Cache, "http://host:80/a", "", 0, 0, 0, 0, &creator));
    EXPECT_EQ(nullptr, creator);
    // The index holds URIs of at most 2123 characters.
    std::string longest = "http://host:80/" + std::string(dmHttpCacheIndex::MAX_URI_LENGTH - 15, 'x');
    EXPECT_EQ(dmHttpCache::RESULT_NOT_CACHEABLE, Store((longest + "y").c_str(), "\"1\"", 0, "long"));
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store(longest.c_str(), "\"1\"", 0, "long"));
    EXPECT_EQ("long", Body(longest.c_str(), "\"1\""));

    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/a", "\"v1\"", 0, "one"));
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/m", "", 60, "max-age only"));
    EXPECT_EQ(dmHttpCache::RESULT_ALREADY_CACHED, Store("http://host:80/a", "\"v1\"", 0, "again"));

    char etag[64];
    EXPECT_EQ(dmHttpCache::RESULT_NO_ENTRY, dmHttpCache::GetETag(m_Cache, "http://host:80/none", etag, sizeof(etag)));
    EXPECT_EQ(dmHttpCache::RESULT_NO_ETAG, dmHttpCache::GetETag(m_Cache, "http://host:80/m", etag, sizeof(etag)));
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::GetETag(m_Cache, "http://host:80/a", etag, sizeof(etag)));
    EXPECT_STREQ("\"v1\"", etag);
    // The size includes the terminator: 3 bytes hold two characters of the ETag, and the shortened
    // copy still counts as success.
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::GetETag(m_Cache, "http://host:80/a", etag, 3));
    EXPECT_STREQ("\"v", etag);

    EXPECT_EQ("RESULT_NO_ENTRY", Body("http://host:80/a", "\"other\""));
    EXPECT_EQ("RESULT_NO_ENTRY", Body("http://host:80/none", "\"v1\""));

    // An open reader locks the entry against updates.
    FILE* file;
    // The outputs after the file may be null when the caller does not need them.
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Get(m_Cache, "http://host:80/a", "\"v1\"", &file, 0x0, 0x0, 0x0, 0x0, 0x0));
    EXPECT_EQ(dmHttpCache::RESULT_LOCKED, dmHttpCache::Begin(m_Cache, "http://host:80/a", "\"v2\"", 0, 0, 0, 0, &creator));
    EXPECT_EQ("one", Body("http://host:80/a", "\"v1\""));  // readers share
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Release(m_Cache, "http://host:80/a", "\"v1\"", file));

    // A new ETag replaces the body; while it is written the entry is locked.
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Begin(m_Cache, "http://host:80/a", "\"v2\"", 0, 0, 0, 0, &creator));
    dmHttpCache::CacheCreator* second;
    EXPECT_EQ(dmHttpCache::RESULT_LOCKED, dmHttpCache::Begin(m_Cache, "http://host:80/a", "\"v3\"", 0, 0, 0, 0, &second));
    // The lookup uses the new ETag and gets locked, not missing: the entry already carries the
    // identifier of the version being written.
    EXPECT_EQ("RESULT_LOCKED", Body("http://host:80/a", "\"v2\""));
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Add(m_Cache, creator, "two", 3));
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::End(m_Cache, creator));
    EXPECT_EQ("two", Body("http://host:80/a", "\"v2\""));
    EXPECT_EQ("RESULT_NO_ENTRY", Body("http://host:80/a", "\"v1\""));

    // A max-age-only entry can be stored again.
    EXPECT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/m", "", 60, "fresh"));
    EXPECT_EQ("fresh", Body("http://host:80/m", ""));
    EXPECT_EQ(dmHttpCache::CONSISTENCY_POLICY_VERIFY, dmHttpCache::GetConsistencyPolicy(m_Cache));
}

// The cache logs its keys, which are URLs, with their queries masked.
TEST_F(HttpCache, WarningsMaskTheKeysQuery)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    const char* uri = "http://host:80/a?access_token=secret";
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store(uri, "\"v1\"", 0, "one"));
    CapturedLog log;
    EXPECT_EQ(dmHttpCache::RESULT_ALREADY_CACHED, Store(uri, "\"v1\"", 0, "again"));
    // Counting exactly one message also rules out a second, unmasked copy of the same warning.
    EXPECT_EQ(1, log.Count("Trying to update existing cache entry for uri: 'http://host:80/a?***' with etag: '\"v1\"'.")) << log.Text();
    EXPECT_EQ(0, log.Count("secret"));
}

// The content file's name depends on the ETag, so a new version gets a new file instead of
// overwriting the old one. Without an explicit delete, each change would leave a body that no
// record points to.
TEST_F(HttpCache, ChangedETagDeletesTheBodyItReplaces)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    const char* uri = "http://host:80/changing";
    const char* etags[] = {"\"v1\"", "\"v2\"", "\"v3\""};
    for (const char* etag : etags)
        ASSERT_EQ(dmHttpCache::RESULT_OK, Store(uri, etag, 0, std::string("body ") + etag));
    EXPECT_FALSE(FileExists(ContentPath(uri, etags[0])));
    EXPECT_FALSE(FileExists(ContentPath(uri, etags[1])));
    EXPECT_EQ("body \"v3\"", Body(uri, etags[2]));

    // A failed replacement drops the entry, and with it the body it held.
    dmHttpCache::CacheCreator* creator;
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Begin(m_Cache, uri, "\"v4\"", 0, 0, 0, 0, &creator));
    dmHttpCache::SetError(m_Cache, creator);
    EXPECT_EQ(dmHttpCache::RESULT_IO_ERROR, dmHttpCache::End(m_Cache, creator));
    // Neither version is left: the old body goes with its entry, and the new one never reached its
    // final name.
    EXPECT_FALSE(FileExists(ContentPath(uri, etags[2])));
    EXPECT_FALSE(FileExists(ContentPath(uri, "\"v4\"")));
}

TEST_F(HttpCache, SixteenBodiesAtOnce)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/kept", "\"k\"", 0, "kept"));

    std::vector<dmHttpCache::CacheCreator*> creators;
    // Each Begin holds a slot and a temporary file until End. The URIs differ so that slots are
    // what runs out, not the lock on an entry.
    for (uint32_t i = 0; i < dmHttpCache::MAX_CACHE_CREATORS; ++i)
    {
        std::string uri = "http://host:80/" + std::to_string(i);
        dmHttpCache::CacheCreator* creator;
        ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Begin(m_Cache, uri.c_str(), "\"e\"", 0, 0, 0, 0, &creator));
        creators.push_back(creator);
    }
    dmHttpCache::CacheCreator* creator = (dmHttpCache::CacheCreator*)0x1;
    EXPECT_EQ(dmHttpCache::RESULT_OUT_OF_RESOURCES, dmHttpCache::Begin(m_Cache, "http://host:80/17", "\"e\"", 0, 0, 0, 0, &creator));
    EXPECT_EQ(nullptr, creator);

    // A refused update leaves the existing entry as it was, unlocked.
    EXPECT_EQ(dmHttpCache::RESULT_OUT_OF_RESOURCES, dmHttpCache::Begin(m_Cache, "http://host:80/kept", "\"new\"", 0, 0, 0, 0, &creator));
    EXPECT_EQ("kept", Body("http://host:80/kept", "\"k\""));

    // A refused new URI leaves no entry behind.
    dmHttpCache::EntryInfo info;
    EXPECT_EQ(dmHttpCache::RESULT_NO_ENTRY, dmHttpCache::GetInfo(m_Cache, "http://host:80/17", &info));

    for (dmHttpCache::CacheCreator* c : creators)
        ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::End(m_Cache, c));
    EXPECT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/17", "\"e\"", 0, "seventeen"));
    EXPECT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/kept", "\"new\"", 0, "new"));
    EXPECT_EQ("new", Body("http://host:80/kept", "\"new\""));
}

TEST_F(HttpCache, UnopenableTemporaryFileLeavesEntryUnlocked)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/a", "\"1\"", 0, "one"));

    // The first free slot's file is a folder, so it cannot be opened.
    std::string temp = m_Path + "/temp0000";
    ASSERT_EQ(0, mkdir(temp.c_str(), 0755));
    CapturedLog log;
    dmHttpCache::CacheCreator* creator;
    EXPECT_EQ(dmHttpCache::RESULT_IO_ERROR, dmHttpCache::Begin(m_Cache, "http://host:80/a", "\"2\"", 0, 0, 0, 0, &creator));
    // Fails for the same reason, which shows that the first failure returned its slot. Had it been
    // kept, this call would have moved on to the next slot and succeeded.
    EXPECT_EQ(dmHttpCache::RESULT_IO_ERROR, dmHttpCache::Begin(m_Cache, "http://host:80/b", "\"1\"", 0, 0, 0, 0, &creator));
    EXPECT_TRUE(log.Contains("ERROR:DLIB: Unable to open temporary file: '" + temp + "'"));

    // Read back under the old ETag, so the failed update restored the identifier as well as the
    // lock.
    EXPECT_EQ("one", Body("http://host:80/a", "\"1\""));
    dmHttpCache::EntryInfo info;
    EXPECT_EQ(dmHttpCache::RESULT_NO_ENTRY, dmHttpCache::GetInfo(m_Cache, "http://host:80/b", &info));

    ASSERT_EQ(0, rmdir(temp.c_str()));
    EXPECT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/a", "\"2\"", 0, "two"));
    EXPECT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/b", "\"1\"", 0, "b"));
    EXPECT_EQ("two", Body("http://host:80/a", "\"2\""));
}

TEST_F(HttpCache, FailedBodiesAreDiscarded)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    dmHttpCache::CacheCreator* creator;

    // SetError: the body and its entry go away, the slot comes back.
    for (uint32_t i = 0; i < dmHttpCache::MAX_CACHE_CREATORS + 1; ++i)
    {
        ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Begin(m_Cache, "http://host:80/a", "\"1\"", 0, 0, 0, 0, &creator));
        ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Add(m_Cache, creator, "part", 4));
        ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::SetError(m_Cache, creator));
        // The error sticks to the creator: later data is refused, and End reports the failure
        // while still releasing the slot.
        EXPECT_EQ(dmHttpCache::RESULT_IO_ERROR, dmHttpCache::Add(m_Cache, creator, "more", 4));
        EXPECT_EQ(dmHttpCache::RESULT_IO_ERROR, dmHttpCache::End(m_Cache, creator));
    }
    dmHttpCache::EntryInfo info;
    EXPECT_EQ(dmHttpCache::RESULT_NO_ENTRY, dmHttpCache::GetInfo(m_Cache, "http://host:80/a", &info));
    EXPECT_FALSE(FileExists(m_Path + "/temp0000"));

    // A short write: the temporary file is a full device.
    ASSERT_EQ(0, symlink("/dev/full", (m_Path + "/temp0000").c_str()));
    CapturedLog log;
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Begin(m_Cache, "http://host:80/b", "\"1\"", 0, 0, 0, 0, &creator));
    // One MiB is too much to wait in a small write buffer, so the failure already appears in Add.
    std::string big(1 << 20, 'b');
    EXPECT_EQ(dmHttpCache::RESULT_IO_ERROR, dmHttpCache::Add(m_Cache, creator, big.data(), (uint32_t)big.size()));
    EXPECT_TRUE(log.Contains("ERROR:DLIB: Error writing to cache file: '" + m_Path + "/temp0000'"));
    EXPECT_EQ(dmHttpCache::RESULT_IO_ERROR, dmHttpCache::End(m_Cache, creator));
    EXPECT_EQ(dmHttpCache::RESULT_NO_ENTRY, dmHttpCache::GetInfo(m_Cache, "http://host:80/b", &info));
    // Succeeds only if the failed End also removed the link; the slot would otherwise write to the
    // full device again.
    EXPECT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/b", "\"1\"", 0, "b"));
}

// Flush writes a temporary file and then puts it in place of the index. The test breaks the two
// steps in turn and checks that neither loses the committed index or forgets that there is
// something to write.
TEST_F(HttpCache, FailedFlushKeepsIndexDirty)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/a", "\"1\"", 0, "one"));
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Flush(m_Cache));
    // Holds only the first entry. Comparing whole contents later proves that the failed flush did
    // not touch the file.
    const std::string committed = ReadFile(IndexPath());

    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/b", "\"1\"", 0, "two"));

    // The temporary index cannot be opened: the old index stays as it was.
    std::string temp = IndexPath() + ".tmp";
    // A folder under the temporary name makes opening it for writing fail.
    ASSERT_EQ(0, mkdir(temp.c_str(), 0755));
    {
        CapturedLog log;
        EXPECT_EQ(dmHttpCache::RESULT_IO_ERROR, dmHttpCache::Flush(m_Cache));
        EXPECT_TRUE(log.Contains("ERROR:DLIB: Unable to open index file '" + temp + "'"));
    }
    EXPECT_EQ(committed, ReadFile(IndexPath()));
    ASSERT_EQ(0, rmdir(temp.c_str()));

    // The index cannot be replaced (it is a folder that is not empty).
    ASSERT_EQ(0, unlink(IndexPath().c_str()));
    ASSERT_EQ(0, mkdir(IndexPath().c_str(), 0755));
    // The file inside matters: a rename can replace an empty folder only in some cases, while a
    // folder with content stands in the way of both rename and unlink.
    EXPECT_TRUE(WriteFile(IndexPath() + "/keep", "x"));
    {
        CapturedLog log;
        EXPECT_EQ(dmHttpCache::RESULT_IO_ERROR, dmHttpCache::Flush(m_Cache));
        EXPECT_TRUE(log.Contains("ERROR:DLIB: Error writing to index file '" + IndexPath() + "'"));
    }
    // A flush that fails at the second step removes its temporary file.
    EXPECT_FALSE(FileExists(temp));
    ASSERT_EQ(0, system(("rm -rf '" + IndexPath() + "'").c_str()));

    // Still dirty: the next flush writes both entries.
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Flush(m_Cache));
    EXPECT_EQ(dmHttpCacheIndex::HEADER_SIZE + 2 * dmHttpCacheIndex::RECORD_SIZE, ReadFile(IndexPath()).size());
    ASSERT_EQ(dmHttpCache::RESULT_OK, Reopen());
    EXPECT_EQ("one", Body("http://host:80/a", "\"1\""));
    EXPECT_EQ("two", Body("http://host:80/b", "\"1\""));
}

TEST_F(HttpCache, MissingBodyDropsEntry)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/a", "\"1\"", 0, "one"));
    ASSERT_EQ(0, unlink(ContentPath("http://host:80/a", "\"1\"").c_str()));
    CapturedLog log;
    // The file disappeared behind the cache's back. The caller sees an ordinary miss and can fetch
    // again, while the error goes to the log.
    EXPECT_EQ("RESULT_NO_ENTRY", Body("http://host:80/a", "\"1\""));
    EXPECT_TRUE(log.Contains("ERROR:DLIB: Unable to open " + ContentPath("http://host:80/a", "\"1\"")));
    dmHttpCache::EntryInfo info;
    EXPECT_EQ(dmHttpCache::RESULT_NO_ENTRY, dmHttpCache::GetInfo(m_Cache, "http://host:80/a", &info));
}

// The header block comes back from Get as it was stored, beside the body;
// a block that no longer matches its checksum, or a content file cut inside
// it, drops the entry and its file.
TEST_F(HttpCache, HeaderBlockIsKeptBesideTheBody)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    const char uri[] = "http://host:80/h";
    dmArray<uint8_t> block;
    dmHttpCacheHeaders::Begin(block, 200);
    ASSERT_TRUE(dmHttpCacheHeaders::Add(block, "Content-Type", "text/plain"));
    ASSERT_TRUE(dmHttpCacheHeaders::Add(block, "Set-Cookie", "a=1"));
    // A copy of the block's bytes, kept for comparison with what Get returns.
    const std::string stored((const char*)block.Begin(), block.Size());

    struct Damage
    {
        const char* m_Name;
        void (*m_Apply)(const std::string& path);
    } damages[] = {
        {"none", [](const std::string&) {}},
        {"a changed field",
         [](const std::string& path)
         {
             std::string bytes = ReadFile(path);
             // Changes one letter and keeps the length, so the sizes still agree and only the
             // checksum can reveal it.
             bytes[bytes.find("text/plain")] = 'T';
             WriteFile(path, bytes);
         }},
        {"cut inside the block", [](const std::string& path) { ASSERT_EQ(0, truncate(path.c_str(), 20)); }},
    };
    for (const Damage& d : damages)
    {
        dmHttpCache::CacheCreator* creator = 0;
        // The same URI and ETag in each round, which works only because the previous round left no
        // entry. A remaining one would be refused as already cached.
        ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Begin(m_Cache, uri, "\"1\"", 0, 0, 3, 4, &creator, block.Begin(), block.Size()));
        ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Add(m_Cache, creator, "body", 4));
        ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::End(m_Cache, creator));
        const std::string path = ContentPath(uri, "\"1\"");
        d.m_Apply(path);

        FILE* file = 0;
        uint32_t size = 0, headers_size = 0;
        uint8_t* headers = 0;
        dmHttpCache::Result r = dmHttpCache::Get(m_Cache, uri, "\"1\"", &file, &size, 0x0, 0x0, 0x0, 0x0, &headers, &headers_size);
        if (strcmp(d.m_Name, "none") != 0)
        {
            EXPECT_EQ(dmHttpCache::RESULT_NO_ENTRY, r) << d.m_Name;
            EXPECT_FALSE(FileExists(path)) << d.m_Name;
            dmHttpCache::EntryInfo info;
            EXPECT_EQ(dmHttpCache::RESULT_NO_ENTRY, dmHttpCache::GetInfo(m_Cache, uri, &info)) << d.m_Name;
            continue;
        }
        ASSERT_EQ(dmHttpCache::RESULT_OK, r);
        EXPECT_EQ(stored, std::string((const char*)headers, headers_size));
        std::string body(size, 0);
        EXPECT_EQ(4u, size);
        EXPECT_EQ(size, fread(&body[0], 1, size, file));
        EXPECT_EQ("body", body);
        // The header block is allocated by Get and belongs to the caller, unlike the file, which
        // goes back through Release.
        free(headers);
        EXPECT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Release(m_Cache, uri, "\"1\"", file));
        // The damaged cases lose their entry inside Get; this undamaged one has to be removed by
        // hand before the next round.
        ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Remove(m_Cache, uri));
    }
}

TEST_F(HttpCache, UnfinishedBodyIsLeftOutAtClose)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/done", "\"1\"", 0, "done"));
    dmHttpCache::CacheCreator* creator;
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Begin(m_Cache, "http://host:80/open", "\"pending\"", 0, 0, 0, 0, &creator));
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Add(m_Cache, creator, "half", 4));
    {
        CapturedLog log;
        ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Close(m_Cache));
        // Cleared at once, so that TearDown does not close the same cache again if a later check
        // ends the test early.
        m_Cache = 0x0;
        EXPECT_TRUE(log.Contains("Invalid http cache state. Not yet flushed cache entry (etag: \"pending\")."));
    }
    // Close leaves the partial file in place. It does no harm, since no record refers to it and
    // the next Open succeeds beside it.
    EXPECT_TRUE(FileExists(m_Path + "/temp0000"));

    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    dmHttpCache::EntryInfo info;
    EXPECT_EQ(dmHttpCache::RESULT_NO_ENTRY, dmHttpCache::GetInfo(m_Cache, "http://host:80/open", &info));
    EXPECT_EQ("done", Body("http://host:80/done", "\"1\""));
}

// Four workers store, read and flush at once, 160 entries in all. Their URIs do not overlap, so a
// locked result would mean that one worker's entry blocks another's.
TEST_F(HttpCache, WorkersShareTheCache)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    const int THREADS = 4;
    const int URIS = 40;  // the table grows past its first capacity meanwhile
    std::vector<std::thread> workers;
    for (int t = 0; t < THREADS; ++t)
    {
        // t is captured by value because the loop changes it while the threads run.
        workers.emplace_back([this, t] {
            for (int i = 0; i < URIS; ++i)
            {
                std::string uri = "http://host:80/" + std::to_string(t) + "/" + std::to_string(i);
                std::string body = uri + " body";
                // Each worker holds at most one of the 16 slots.
                EXPECT_EQ(dmHttpCache::RESULT_OK, Store(uri.c_str(), "\"e\"", 0, body));
                EXPECT_EQ(body, Body(uri.c_str(), "\"e\""));
                if (i % 10 == 0)
                {
                    // Runs at i = 0, 10, 20 and 30, so the index is written while other workers
                    // are adding entries to it.
                    EXPECT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::Flush(m_Cache));
                }
            }
        });
    }
    for (std::thread& w : workers)
        w.join();

    // Runs after all joins, since closing must not overlap with use. Reading everything back from
    // disk shows that no entry was lost between the flushes.
    ASSERT_EQ(dmHttpCache::RESULT_OK, Reopen());
    for (int t = 0; t < THREADS; ++t)
    {
        for (int i = 0; i < URIS; ++i)
        {
            std::string uri = "http://host:80/" + std::to_string(t) + "/" + std::to_string(i);
            EXPECT_EQ(uri + " body", Body(uri.c_str(), "\"e\""));
        }
    }
}

namespace
{
    // What the client delivered for one request. Assigning a new Received clears it between
    // requests.
    struct Received
    {
        std::string m_Body;
        int         m_Status = 0;
    };

    void OnContent(dmHttpClient::HResponse, void* user_data, int status, const void* data, uint32_t length, int32_t,
                   uint32_t, uint32_t, uint32_t, const char*)
    {
        Received* r = (Received*)user_data;
        r->m_Status = status;
        // A call with no data and no length tells the receiver to start over, so whatever an
        // earlier attempt delivered is dropped.
        if (data == 0x0 && length == 0)
            r->m_Body.clear();
        else
            r->m_Body.append((const char*)data, length);
    }
}

TEST_F(HttpCache, AnswersTheHttpClient)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    // Three answers for the four requests below; the last request must be met by the cache alone.
    nettest::ScriptServer server({
        {"HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"},
        {"HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nConnection: close\r\n\r\n"},
        {"HTTP/1.1 200 OK\r\nCache-Control: max-age=60\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfresh"},
    });

    Received received;
    dmHttpClient::NewParams params;
    dmHttpClient::SetDefaultParams(&params);
    params.m_Userdata = &received;
    params.m_HttpContent = OnContent;
    params.m_HttpCache = m_Cache;
    dmURI::Parts uri;
    dmURI::Parse(("http://127.0.0.1:" + std::to_string(server.Port()) + "/").c_str(), &uri);
    dmHttpClient::HClient client = dmHttpClient::New(&params, &uri, 0x0);
    ASSERT_NE(nullptr, client);
    std::string base = "http://127.0.0.1:" + std::to_string(server.Port());

    // Stored with its ETag, then revalidated: the 304 is answered from disk.
    std::string doc = base + "/doc";
    // The key is set before each request, because the client looks up and stores under it and the
    // two documents need separate entries.
    ASSERT_EQ(dmHttpClient::RESULT_OK, dmHttpClient::SetCacheKey(client, doc.c_str()));
    EXPECT_EQ(dmHttpClient::RESULT_OK, dmHttpClient::Get(client, "/doc"));
    EXPECT_EQ("hello", received.m_Body);
    EXPECT_EQ("hello", Body(doc.c_str(), "\"v1\""));
    received = Received();
    // The status stays 304, so the result is not OK although the full body arrived, read from the
    // cache.
    EXPECT_EQ(dmHttpClient::RESULT_NOT_200_OK, dmHttpClient::Get(client, "/doc"));
    EXPECT_EQ(304, received.m_Status);
    EXPECT_EQ("hello", received.m_Body);
    ASSERT_EQ(2u, server.Requests().size());
    EXPECT_NE(std::string::npos, server.Requests()[1].find("If-None-Match: \"v1\"\r\n"));
    dmHttpCache::EntryInfo info;
    ASSERT_EQ(dmHttpCache::RESULT_OK, dmHttpCache::GetInfo(m_Cache, doc.c_str(), &info));
    // The 304 confirmed the stored body, so the entry now counts as verified for this run.
    EXPECT_EQ(1u, info.m_Verified);

    // A fresh entry answers without the network.
    std::string fresh = base + "/fresh";
    ASSERT_EQ(dmHttpClient::RESULT_OK, dmHttpClient::SetCacheKey(client, fresh.c_str()));
    EXPECT_EQ(dmHttpClient::RESULT_OK, dmHttpClient::Get(client, "/fresh"));
    received = Received();
    EXPECT_EQ(dmHttpClient::RESULT_NOT_200_OK, dmHttpClient::Get(client, "/fresh"));
    EXPECT_EQ("fresh", received.m_Body);
    // Still three after the second request for this document: it was fresh for 60 seconds, so
    // nothing was sent.
    EXPECT_EQ(3u, server.Requests().size());
    // The client was given the cache handle, so it goes before TearDown closes the cache.
    dmHttpClient::Delete(client);
}

namespace
{
    // Drops the entry of key while the request is on its way: after the
    // cache's If-None-Match went out, before the answer arrives.
    struct Vanishing
    {
        dmHttpCache::Cache* m_Cache;
        const char* m_Key;
        Received m_Received;
        // One result per request that was sent, in order, which also counts how often the write
        // callback ran.
        std::vector<dmHttpCache::Result> m_Removed;
    };

    void OnVanishingContent(dmHttpClient::HResponse response, void* user_data, int status, const void* data, uint32_t length,
                            int32_t content_length, uint32_t range_start, uint32_t range_end, uint32_t document_size, const char* method)
    {
        // The client passes a single user pointer to all callbacks. It is the Vanishing object
        // here, so its Received part is handed on to the shared callback.
        OnContent(response, &((Vanishing*)user_data)->m_Received, status, data, length, content_length, range_start, range_end,
                  document_size, method);
    }

    // Announces a request body of one byte. That makes the client call the write callback, which
    // is the point where the entry can be dropped.
    uint32_t OneByte(dmHttpClient::HResponse, void*)
    {
        return 1;
    }

    dmHttpClient::Result DropWhileSending(dmHttpClient::HResponse response, uint32_t, uint32_t, void* user_data)
    {
        Vanishing* v = (Vanishing*)user_data;
        v->m_Removed.push_back(dmHttpCache::Remove(v->m_Cache, v->m_Key));
        // Exactly the one byte announced, so the request is complete and the server can answer.
        return dmHttpClient::Write(response, "x", 1);
    }
}

// A 304 to the cache's If-None-Match whose entry is gone by the time it
// arrives: the request is made once more without If-None-Match.
TEST_F(HttpCache, VanishedEntryIsFetchedAgain)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    // The failed exchange closes its connection: the second request comes on another.
    nettest::ScriptServer server({
        {"HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nagain"},
    });
    const std::string key = "http://127.0.0.1:" + std::to_string(server.Port()) + "/doc";
    // The body is one that must not turn up later: seeing "stale" would mean the removed entry had
    // still been used.
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store(key.c_str(), "\"v1\"", 0, "stale"));

    // Holds only a pointer to the key's characters, so key has to outlive the client.
    Vanishing vanishing = {m_Cache, key.c_str(), Received(), {}};
    dmHttpClient::NewParams params;
    dmHttpClient::SetDefaultParams(&params);
    params.m_Userdata = &vanishing;
    params.m_HttpContent = OnVanishingContent;
    params.m_HttpSendContentLength = OneByte;
    params.m_HttpWrite = DropWhileSending;
    params.m_HttpCache = m_Cache;
    dmURI::Parts uri;
    dmURI::Parse(key.c_str(), &uri);
    params.m_RequestTimeout = 20000000;
    dmHttpClient::HClient client = dmHttpClient::New(&params, &uri, 0x0);
    ASSERT_NE(nullptr, client);
    ASSERT_EQ(dmHttpClient::RESULT_OK, dmHttpClient::SetCacheKey(client, key.c_str()));
    EXPECT_EQ(dmHttpClient::RESULT_OK, dmHttpClient::Get(client, "/doc"));
    EXPECT_EQ(200, vanishing.m_Received.m_Status);
    // Only the second answer's body is delivered, with nothing from the failed first attempt in
    // front of it.
    EXPECT_EQ("again", vanishing.m_Received.m_Body);
    std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].find("If-None-Match: \"v1\"\r\n"));
    EXPECT_EQ(std::string::npos, requests[1].find("If-None-Match"));
    // Dropped while the first request was sent; nothing left at the second.
    EXPECT_EQ(std::vector<dmHttpCache::Result>({dmHttpCache::RESULT_OK, dmHttpCache::RESULT_NO_ENTRY}), vanishing.m_Removed);
    dmHttpClient::Delete(client);
}

// In both cases the handle must come back null, or TearDown would try to close a cache that was
// never opened.
TEST_F(HttpCache, OpenPaths)
{
    EXPECT_TRUE(WriteFile(m_Path, "not a folder"));
    CapturedLog log;
    EXPECT_EQ(dmHttpCache::RESULT_INVALID_PATH, Open());
    EXPECT_EQ(nullptr, m_Cache);
    EXPECT_TRUE(log.Contains("Unable to use '" + m_Path + "' as http cache directory. Path exists and is not a directory."));

    // Open creates only the last folder of the path, so a missing parent is an error. TearDown
    // still cleans up, because it removes m_Root and not m_Path.
    m_Path = m_Root + "/missing/http-cache";
    EXPECT_EQ(dmHttpCache::RESULT_IO_ERROR, Open());
    EXPECT_EQ(nullptr, m_Cache);
    EXPECT_TRUE(log.Contains("Unable to create directory '" + m_Path + "' (-2)"));
}

// Wrong use of Release is a programming error and stops the process. EXPECT_DEATH runs each
// statement in a child process, so this one and its cache go on unharmed.
TEST_F(HttpCache, ReadMisuseAsserts)
{
    ASSERT_EQ(dmHttpCache::RESULT_OK, Open());
    ASSERT_EQ(dmHttpCache::RESULT_OK, Store("http://host:80/a", "\"1\"", 0, "one"));
    // A real open file, so that the asserts are triggered by the entry's state and not by a bad
    // file pointer.
    FILE* file = tmpfile();
    EXPECT_DEATH(dmHttpCache::Release(m_Cache, "http://host:80/a", "\"1\"", file), AssertRegex("entry->m_ReadLockCount > 0"));
    EXPECT_DEATH(dmHttpCache::Release(m_Cache, "http://host:80/none", "\"1\"", file), AssertRegex("entry"));
    // The entry has no reader here either, yet the identifier assert is the one expected, so that
    // check has to come before the one on the lock count.
    EXPECT_DEATH(dmHttpCache::Release(m_Cache, "http://host:80/a", "\"2\"", file),
                 AssertRegex("entry->m_Info.m_IdentifierHash == identifier_hash"));
    fclose(file);
}

TEST(HttpCacheResult, ToString)
{
    EXPECT_STREQ("RESULT_OUT_OF_RESOURCES", dmHttpCache::ResultToString(dmHttpCache::RESULT_OUT_OF_RESOURCES));
    // A value outside the enumeration still gives a printable name, so results can be logged
    // without checking them first.
    EXPECT_STREQ("RESULT_UNDEFINED", dmHttpCache::ResultToString((dmHttpCache::Result)42));
}
