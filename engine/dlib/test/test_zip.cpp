/*
 * Reads a prepared archive through dmZip and compares every result with the unpacked originals
 * kept beside it. The usual path is to open an archive, open an entry by name or index, then fetch
 * its size and its data, whole or by range. An archive handle holds at most one open entry, so
 * each open affects what later reads return. Other tests damage or shorten temporary copies, or
 * hand over a minizip reader directly to check who releases what.
 */
#include "temp_path.h"
#include "dlib/zip.h"

#include <gtest/gtest.h>

#include <minizip/unzip.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data_file.h"

namespace
{
    // archive.zip was made by the zip program from the content folder.
    struct Entry { const char* name; bool is_file; };
    // The order is the archive's own index order. Tests also depend on poem.txt coming first and
    // noise.bin having index 3, so a rebuilt archive must keep both.
    const Entry ENTRIES[] = {
        {"poem.txt", true},        // deflated
        {"dir/", false},
        {"dir/nested.txt", true},  // deflated
        {"noise.bin", true},       // stored
        {"empty.txt", true},       // stored
    };
    const uint32_t ENTRY_COUNT = sizeof(ENTRIES) / sizeof(ENTRIES[0]);

    std::string Content(const char* name)
    {
        return ReadFile(DataPath((std::string("zip/content/") + name).c_str()));
    }

    // Needs an open entry. It uses EXPECT because the fatal ASSERT macros cannot be used in a
    // function that returns a value.
    std::string ReadEntry(dmZip::HZip zip)
    {
        uint32_t size = 0;
        EXPECT_EQ(dmZip::RESULT_OK, dmZip::GetEntrySize(zip, &size));
        // The extra byte keeps the buffer non-empty for entries of size 0 such as "dir/"; only
        // size bytes are offered to the reader.
        std::vector<char> data(size + 1);
        EXPECT_EQ(dmZip::RESULT_OK, dmZip::GetEntryData(zip, data.data(), size));
        return std::string(data.data(), size);
    }

    // A copy of archive.zip in a temporary file, removed with the object.
    struct TempZip
    {
        std::string m_Path;
        // Writes the given bytes to a new file, which this object owns. A copy of the object would
        // unlink the same path again.
        explicit TempZip(const std::string& bytes)
        {
            m_Path = MakeTempFile("dmzip");
            EXPECT_FALSE(m_Path.empty());
            EXPECT_TRUE(WriteFile(m_Path, bytes));
        }
        ~TempZip() { unlink(m_Path.c_str()); }
    };

    class ZipTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_EQ(dmZip::RESULT_OK, dmZip::Open(DataPath("zip/archive.zip").c_str(), &m_Zip));
            ASSERT_TRUE(m_Zip != 0);
        }
        void TearDown() override { dmZip::Close(m_Zip); }
        // If Open fails in SetUp, the test body is skipped but TearDown still runs, so the handle
        // needs a defined value. Closing 0 is checked in OpenFailures.
        dmZip::HZip m_Zip = 0;
    };
}

TEST_F(ZipTest, ReadsEntriesByName)
{
    EXPECT_EQ(ENTRY_COUNT, dmZip::GetNumEntries(m_Zip));
    // Reverse order: lookups do not depend on the previous entry.
    for (uint32_t i = ENTRY_COUNT; i-- > 0;)
    {
        // The decrement in the condition lets the body see 4 down to 0 without the unsigned
        // counter wrapping inside it.
        const Entry& e = ENTRIES[i];
        ASSERT_EQ(dmZip::RESULT_OK, dmZip::OpenEntry(m_Zip, e.name)) << e.name;
        EXPECT_STREQ(e.name, dmZip::GetEntryName(m_Zip));
        // 1000 is no valid index, so a call that reports success without writing the result is
        // noticed.
        uint32_t index = 1000;
        EXPECT_EQ(dmZip::RESULT_OK, dmZip::GetEntryIndex(m_Zip, &index));
        EXPECT_EQ(i, index) << e.name;
        std::string expected = e.is_file ? Content(e.name) : std::string();
        EXPECT_TRUE(ReadEntry(m_Zip) == expected) << e.name;
        // Reading twice restarts at the first byte.
        EXPECT_TRUE(ReadEntry(m_Zip) == expected) << e.name;
        EXPECT_EQ(dmZip::RESULT_OK, dmZip::CloseEntry(m_Zip));
    }
    // Confirms that the reference text really was loaded, since two empty strings would also have
    // compared equal.
    EXPECT_EQ(50000u, Content("poem.txt").size());
}

TEST_F(ZipTest, ReadsEntriesByIndex)
{
    for (uint32_t i = 0; i < ENTRY_COUNT; ++i)
    {
        const Entry& e = ENTRIES[i];
        // Opening another entry replaces the open one without CloseEntry.
        ASSERT_EQ(dmZip::RESULT_OK, dmZip::OpenEntry(m_Zip, i));
        EXPECT_STREQ(e.name, dmZip::GetEntryName(m_Zip));
        uint32_t index = 1000;
        EXPECT_EQ(dmZip::RESULT_OK, dmZip::GetEntryIndex(m_Zip, &index));
        EXPECT_EQ(i, index);
        uint32_t size = 1000;
        EXPECT_EQ(dmZip::RESULT_OK, dmZip::GetEntrySize(m_Zip, &size));
        EXPECT_EQ(e.is_file ? Content(e.name).size() : 0u, size) << e.name;
        EXPECT_TRUE(ReadEntry(m_Zip) == (e.is_file ? Content(e.name) : std::string())) << e.name;
    }
}

TEST_F(ZipTest, MissingEntries)
{
    // Names must match exactly: different case, a folder without its final slash and a leading
    // slash all fail.
    const char* names[] = {"missing.txt", "POEM.TXT", "dir", "/poem.txt", ""};
    for (const char* name : names)
        EXPECT_EQ(dmZip::RESULT_NOT_FOUND, dmZip::OpenEntry(m_Zip, name)) << name;
    // The last valid index is ENTRY_COUNT - 1, so this is the first one out of range.
    EXPECT_EQ(dmZip::RESULT_NOT_FOUND, dmZip::OpenEntry(m_Zip, ENTRY_COUNT));
    EXPECT_EQ(dmZip::RESULT_NOT_FOUND, dmZip::OpenEntry(m_Zip, 0xffffffffu));

    // A failed open leaves no entry open.
    ASSERT_EQ(dmZip::RESULT_OK, dmZip::OpenEntry(m_Zip, "poem.txt"));
    // The failed lookup also drops poem.txt, which was open until now.
    EXPECT_EQ(dmZip::RESULT_NOT_FOUND, dmZip::OpenEntry(m_Zip, "missing.txt"));
    uint32_t index = 77, size = 77, read = 77;
    char buffer[16];
    EXPECT_EQ(dmZip::RESULT_NOT_FOUND, dmZip::GetEntryIndex(m_Zip, &index));
    EXPECT_STREQ("", dmZip::GetEntryName(m_Zip));
    // With no entry open, the size call still succeeds and reports 0. GetEntryIndex is the one
    // that tells this apart from an empty entry.
    EXPECT_EQ(dmZip::RESULT_OK, dmZip::GetEntrySize(m_Zip, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(dmZip::RESULT_IO_ERROR, dmZip::GetEntryData(m_Zip, buffer, sizeof(buffer)));
    EXPECT_EQ(dmZip::RESULT_IO_ERROR, dmZip::GetEntryDataOffset(m_Zip, 0, sizeof(buffer), buffer, &read));
    EXPECT_EQ(0u, read);
}

TEST_F(ZipTest, ReadsRanges)
{
    // One deflated and one stored entry. Deflate data decodes only forwards, so going back, as
    // from 2000 to 5, means decoding again from an earlier point.
    for (const char* name : {"poem.txt", "noise.bin"})
    {
        const std::string content = Content(name);
        const uint32_t size = (uint32_t)content.size();
        ASSERT_EQ(dmZip::RESULT_OK, dmZip::OpenEntry(m_Zip, name));

        // Forward, backward, overlapping, clipped at the end, past the end.
        struct Range { uint32_t offset; uint32_t size; };
        const Range ranges[] = {
            {0, 10}, {10, 100}, {2000, 1000}, {5, 3}, {size - 7, 7}, {size - 3, 100},
            {size / 2, 0}, {size, 10}, {size + 1, 10}, {0, size}, {1, size},
        };
        std::vector<char> buffer(size + 100);
        for (const Range& r : ranges)
        {
            uint32_t read = 12345;
            ASSERT_EQ(dmZip::RESULT_OK, dmZip::GetEntryDataOffset(m_Zip, r.offset, r.size, buffer.data(), &read))
                << name << " " << r.offset;
            // substr throws when the offset exceeds the size, hence the test first. Otherwise it
            // clips as the reader should: {size - 3, 100} yields 3 bytes.
            std::string expected = r.offset < size ? content.substr(r.offset, r.size) : std::string();
            EXPECT_EQ(expected.size(), read) << name << " " << r.offset;
            EXPECT_TRUE(std::string(buffer.data(), read) == expected) << name << " " << r.offset;
        }

        // Streaming in chunks of an odd size puts the entry back together.
        std::string streamed;
        for (uint32_t offset = 0;; )
        {
            uint32_t read = 0;
            // For the 50000 bytes of poem.txt this gives 64 full chunks, then one of 272, then a
            // read of 0 that ends the loop.
            ASSERT_EQ(dmZip::RESULT_OK, dmZip::GetEntryDataOffset(m_Zip, offset, 777, buffer.data(), &read));
            if (read == 0)
                break;
            streamed.append(buffer.data(), read);
            offset += read;
        }
        EXPECT_TRUE(streamed == content) << name;
        // The whole entry after partial reads.
        EXPECT_TRUE(ReadEntry(m_Zip) == content) << name;
    }
}

TEST_F(ZipTest, WholeEntryNeedsRoom)
{
    ASSERT_EQ(dmZip::RESULT_OK, dmZip::OpenEntry(m_Zip, "dir/nested.txt"));
    // Exact-size heap buffer: a write past it trips ASan.
    std::vector<char> small(299);
    // One byte short of the 300 needed is an error here, whereas a range read returns as much as
    // was asked for.
    EXPECT_EQ(dmZip::RESULT_IO_ERROR, dmZip::GetEntryData(m_Zip, small.data(), (uint32_t)small.size()));
    std::vector<char> exact(300);
    EXPECT_EQ(dmZip::RESULT_OK, dmZip::GetEntryData(m_Zip, exact.data(), (uint32_t)exact.size()));
    EXPECT_TRUE(std::string(exact.data(), exact.size()) == Content("dir/nested.txt"));
}

TEST(Zip, DamagedEntryDataFails)
{
    const std::string zip = ReadFile(DataPath("zip/archive.zip"));
    const std::string noise = Content("noise.bin");
    const std::string poem = Content("poem.txt");
    // noise.bin is stored uncompressed, so its exact bytes can be found inside the archive.
    size_t stored_at = zip.find(noise);
    ASSERT_NE(std::string::npos, stored_at);
    // The first entry's data follows its local header at offset 0.
    size_t poem_at = 30 + (uint8_t)zip[26] + ((uint8_t)zip[27] << 8) + (uint8_t)zip[28] + ((uint8_t)zip[29] << 8);

    struct Case { const char* name; size_t at; const std::string* content; };
    // poem_at skips the 30 fixed header bytes, the name and the extra field, whose lengths are
    // little-endian 16-bit values at 26 and 28. The 8-character name with no extra field would
    // give 38. Both cases then hit entry data, not a header.
    const Case cases[] = {
        {"noise.bin", stored_at + 1500, &noise},  // stored: only the CRC-32 notices
        {"poem.txt",  poem_at + 4000, &poem},
    };
    for (const Case& c : cases)
    {
        // A fresh copy for each case, so only one entry is damaged at a time.
        std::string damaged = zip;
        // XOR with a non-zero value changes the byte whatever it held.
        damaged[c.at] ^= 0x55;
        TempZip file(damaged);
        dmZip::HZip archive = 0;
        // The archive and the entry still open normally, because the damage shows only when the
        // data is read.
        ASSERT_EQ(dmZip::RESULT_OK, dmZip::Open(file.m_Path.c_str(), &archive));
        ASSERT_EQ(dmZip::RESULT_OK, dmZip::OpenEntry(archive, c.name));
        std::vector<char> buffer(c.content->size());
        EXPECT_EQ(dmZip::RESULT_IO_ERROR, dmZip::GetEntryData(archive, buffer.data(), (uint32_t)buffer.size())) << c.name;
        // Other entries are unaffected.
        ASSERT_EQ(dmZip::RESULT_OK, dmZip::OpenEntry(archive, "dir/nested.txt"));
        EXPECT_TRUE(ReadEntry(archive) == Content("dir/nested.txt"));
        // Closed before the end of the loop body, where TempZip removes the file.
        dmZip::Close(archive);
    }
}

TEST(Zip, OpenFailures)
{
    const std::string paths[] = {
        DataPath("zip/missing.zip"),
        DataPath("zip"),                     // a folder
        DataPath("compression/text.txt"),    // not a zip
        DataPath("crypt/empty.bin"),
    };
    for (const std::string& path : paths)
    {
        // A non-null start value shows that a failed Open resets the handle to 0.
        dmZip::HZip archive = (dmZip::HZip)1;
        EXPECT_EQ(dmZip::RESULT_NOT_FOUND, dmZip::Open(path.c_str(), &archive)) << path;
        EXPECT_TRUE(archive == 0) << path;
    }

    // A zip cut short loses its directory.
    const std::string zip = ReadFile(DataPath("zip/archive.zip"));
    // The record that locates the directory ends the file and takes 22 bytes without an archive
    // comment, so cutting 30 removes it.
    TempZip cut(zip.substr(0, zip.size() - 30));
    dmZip::HZip archive = 0;
    EXPECT_EQ(dmZip::RESULT_NOT_FOUND, dmZip::Open(cut.m_Path.c_str(), &archive));

    dmZip::Close(0);
}

TEST(Zip, OpenNormalisesThePath)
{
    std::string path = DataPath("zip//archive.zip");
    // Only the last slash is replaced, which leaves a slash followed by a backslash before the
    // file name. Open must cope with both the doubled and the mixed separator.
    path.replace(path.rfind('/'), 1, "\\");
    dmZip::HZip archive = 0;
    ASSERT_EQ(dmZip::RESULT_OK, dmZip::Open(path.c_str(), &archive)) << path;
    EXPECT_EQ(ENTRY_COUNT, dmZip::GetNumEntries(archive));
    dmZip::Close(archive);
}

namespace
{
    struct Destroyed
    {
        int   m_Calls = 0;
        void* m_LastUserData = 0;
    };
    // Global because the callback is a plain function. Each part of the test resets it, so the
    // counts start from 0.
    Destroyed g_Destroyed;

    void OnDestroy(void* user_data)
    {
        ++g_Destroyed.m_Calls;
        g_Destroyed.m_LastUserData = user_data;
    }
}

TEST(Zip, OpenArchiveOwnsReaderAndCallsDestroy)
{
    int user = 0;
    g_Destroyed = Destroyed();
    dmZip::HZip archive = (dmZip::HZip)1;
    EXPECT_EQ(dmZip::RESULT_NOT_FOUND, dmZip::OpenArchive(0, &user, OnDestroy, &archive));
    EXPECT_TRUE(archive == 0);
    // Even a failed open runs the callback once. The caller gives up user_data in either case and
    // must not release it again.
    EXPECT_EQ(1, g_Destroyed.m_Calls);
    EXPECT_EQ(&user, g_Destroyed.m_LastUserData);

    g_Destroyed = Destroyed();
    unzFile reader = unzOpen64(DataPath("zip/archive.zip").c_str());
    ASSERT_TRUE(reader != 0);
    // From here the archive owns the reader, so the test does not call unzClose itself.
    ASSERT_EQ(dmZip::RESULT_OK, dmZip::OpenArchive(reader, &user, OnDestroy, &archive));
    // The unsigned literal selects the overload that takes an index.
    ASSERT_EQ(dmZip::RESULT_OK, dmZip::OpenEntry(archive, 3u));
    EXPECT_TRUE(ReadEntry(archive) == Content("noise.bin"));
    // The callback must wait for Close, since the reader may depend on user_data until then.
    EXPECT_EQ(0, g_Destroyed.m_Calls);
    dmZip::Close(archive);  // with the entry still open
    EXPECT_EQ(1, g_Destroyed.m_Calls);
    EXPECT_EQ(&user, g_Destroyed.m_LastUserData);
}

TEST(Zip, ResultToString)
{
    EXPECT_STREQ("RESULT_NOT_FOUND", dmZip::ResultToString(dmZip::RESULT_NOT_FOUND));
    EXPECT_STREQ("RESULT_IO_ERROR", dmZip::ResultToString(dmZip::RESULT_IO_ERROR));
    // A value without a name of its own yields a fixed fallback string.
    EXPECT_STREQ("RESULT_UNDEFINED", dmZip::ResultToString((dmZip::Result)3));
}
