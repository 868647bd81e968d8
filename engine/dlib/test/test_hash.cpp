/*
 * Checks the 32-bit and 64-bit string hashes against fixed values, then the optional reverse table
 * that maps a hash back to its text. That table is global state: dmHashEnableReverseHash switches
 * recording on, and switching it off discards what was recorded, so the fixture turns it on before
 * a test and off afterwards to start from an empty table. When no text is recorded a lookup gives
 * null, or "<unknown>" from the Safe forms. The NoReverse functions supply lookup keys, because
 * computing a hash with them records nothing.
 */
#include <gtest/gtest.h>

#include "dlib/hash.h"
#include "dlib/allocator.h"

#include <string.h>
#include <string>
#include <vector>

TEST(Hash, ReferenceValues)
{
    EXPECT_EQ(0u, dmHashString32(""));
    EXPECT_EQ(0u, dmHashString64(""));
    EXPECT_EQ(0x11589f67u, dmHashString32("abc"));
    EXPECT_EQ(0xa6a0c9c608477507ull, dmHashString64("abc"));
    EXPECT_EQ(dmHashString64("abc"), dmHashBufferNoReverse64("abc", 3));
    EXPECT_EQ(dmHashString32("abc"), dmHashBufferNoReverse32("abc", 3));
}

// Every way of cutting the input into update calls, zero-length calls
// included, must give the one-shot value.
TEST(Hash, IncrementalMatchesOneShot)
{
    std::string text;
    // Steps of 7 modulo 26 visit all 26 letters before repeating (a, h, o, v, c, ...), so
    // neighbouring bytes differ and a byte lost or swapped at a cut changes the input.
    for (int i = 0; i < 41; ++i)
        text.push_back((char)('a' + (i * 7) % 26));
    const std::vector<std::vector<uint32_t>> splits = {
        {41}, {0, 41, 0}, {1, 1, 1, 38}, {3, 5, 7, 26}, {8, 8, 8, 8, 9}, {7, 9, 25}, {4, 0, 4, 33},
    };
    for (uint32_t length = 0; length <= text.size(); ++length)
    {
        HashValue32 h32 = dmHashBufferNoReverse32(text.data(), length);
        HashValue64 h64 = dmHashBufferNoReverse64(text.data(), length);
        for (const std::vector<uint32_t>& split : splits)
        {
            HashState32 s32;
            HashState64 s64;
            dmHashInit32(&s32, false);
            dmHashInit64(&s64, false);
            uint32_t offset = 0;
            for (uint32_t piece : split)
            {
                // Clips the split to the current length. With length 10 the split {3, 5, 7, 26}
                // feeds 3, 5, 2 and 0 bytes. Since n is at most length - offset, the unsigned
                // subtraction cannot wrap.
                uint32_t n = std::min(piece, length - offset);
                dmHashUpdateBuffer32(&s32, text.data() + offset, n);
                dmHashUpdateBuffer64(&s64, text.data() + offset, n);
                offset += n;
            }
            // Each split adds up to 41, the longest length, so offset equals length here and these
            // calls pass zero bytes just before the final.
            dmHashUpdateBuffer32(&s32, text.data() + offset, length - offset);
            dmHashUpdateBuffer64(&s64, text.data() + offset, length - offset);
            EXPECT_EQ(h32, dmHashFinal32(&s32)) << "length " << length;
            EXPECT_EQ(h64, dmHashFinal64(&s64)) << "length " << length;
        }
    }
}

class ReverseHash : public ::testing::Test
{
protected:
    void SetUp() override { dmHashEnableReverseHash(true); }
    void TearDown() override { dmHashEnableReverseHash(false); }
};

TEST_F(ReverseHash, RecordsAndLooksUp)
{
    HashValue64 h = dmHashString64("/main/go");
    uint32_t length = 0;
    const char* text = (const char*)dmHashReverse64(h, &length);
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("/main/go", text);
    EXPECT_EQ(8u, length);
    EXPECT_STREQ("/main/go", dmHashReverseSafe64(h));

    HashValue32 h32 = dmHashString32("sprite");
    EXPECT_STREQ("sprite", (const char*)dmHashReverse32(h32, 0));

    dmHashReverseErase64(h);
    // After the erase the plain lookup gives null, while the Safe form still gives printable text.
    EXPECT_EQ(nullptr, dmHashReverse64(h, 0));
    EXPECT_STREQ("<unknown>", dmHashReverseSafe64(h));
}

TEST_F(ReverseHash, NoReverseFormsDoNotRecord)
{
    HashValue64 h = dmHashBufferNoReverse64("hidden", 6);
    EXPECT_EQ(nullptr, dmHashReverse64(h, 0));
}

TEST_F(ReverseHash, LengthLimit)
{
    std::string exact(1024, 'x');
    std::string over(1025, 'y');
    HashValue64 h1 = dmHashString64(exact.c_str());
    HashValue64 h2 = dmHashString64(over.c_str());
    EXPECT_NE(nullptr, dmHashReverse64(h1, 0));
    EXPECT_EQ(nullptr, dmHashReverse64(h2, 0));

    // The incremental form drops the text once the total passes 1024 bytes.
    HashState64 s;
    dmHashInit64(&s, true);
    dmHashUpdateBuffer64(&s, over.data(), 1000);
    // 1000 + 25 = 1025 bytes: each piece is below the limit alone, so it is the running total that
    // has to be compared.
    dmHashUpdateBuffer64(&s, over.data() + 1000, 25);
    EXPECT_EQ(h2, dmHashFinal64(&s));
    EXPECT_EQ(nullptr, dmHashReverse64(h2, 0));
}

TEST_F(ReverseHash, FirstTextWins)
{
    // The incremental final keeps the text already recorded for the hash.
    HashValue64 h = dmHashString64("first");
    HashState64 s;
    dmHashInit64(&s, true);
    dmHashUpdateBuffer64(&s, "fir", 3);
    dmHashUpdateBuffer64(&s, "st", 2);
    EXPECT_EQ(h, dmHashFinal64(&s));
    EXPECT_STREQ("first", dmHashReverseSafe64(h));
}

TEST_F(ReverseHash, IncrementalRecordsAndClones)
{
    HashState64 a;
    dmHashInit64(&a, true);
    dmHashUpdateBuffer64(&a, "/level/", 7);

    HashState64 with_text, without_text;
    // The clones are taken after "/level/", so three states share a prefix and then diverge. The
    // flag decides whether a clone carries the recorded text; the hash comes out right either way.
    dmHashClone64(&with_text, &a, true);
    dmHashClone64(&without_text, &a, false);

    dmHashUpdateBuffer64(&a, "one", 3);
    dmHashUpdateBuffer64(&with_text, "two", 3);
    dmHashUpdateBuffer64(&without_text, "three", 5);

    HashValue64 h_one = dmHashFinal64(&a);
    HashValue64 h_two = dmHashFinal64(&with_text);
    HashValue64 h_three = dmHashFinal64(&without_text);
    EXPECT_EQ(dmHashBufferNoReverse64("/level/one", 10), h_one);
    EXPECT_EQ(dmHashBufferNoReverse64("/level/two", 10), h_two);
    EXPECT_EQ(dmHashBufferNoReverse64("/level/three", 12), h_three);
    EXPECT_STREQ("/level/one", dmHashReverseSafe64(h_one));
    EXPECT_STREQ("/level/two", dmHashReverseSafe64(h_two));
    EXPECT_EQ(nullptr, dmHashReverse64(h_three, 0));

    HashState64 abandoned;
    dmHashInit64(&abandoned, true);
    dmHashUpdateBuffer64(&abandoned, "never", 5);
    // Release ends a state without a final: its entry index goes back to 0 and the partial text is
    // not recorded.
    dmHashRelease64(&abandoned);
    EXPECT_EQ(0u, abandoned.m_ReverseHashEntryIndex);
    EXPECT_EQ(nullptr, dmHashReverse64(dmHashBufferNoReverse64("never", 5), 0));
}

TEST_F(ReverseHash, SwitchingOffAndOnStartsEmpty)
{
    HashValue64 h = dmHashString64("transient");
    EXPECT_NE(nullptr, dmHashReverse64(h, 0));
    dmHashEnableReverseHash(false);
    EXPECT_EQ(nullptr, dmHashReverse64(h, 0));
    dmHashEnableReverseHash(true);
    EXPECT_EQ(nullptr, dmHashReverse64(h, 0));
}

TEST_F(ReverseHash, ManyEntriesGrowTheTable)
{
    char name[32];
    for (int i = 0; i < 20000; ++i)
    {
        snprintf(name, sizeof(name), "name_%d", i);
        dmHashString64(name);
    }
    // The first and the last name are looked up because growth must keep old entries and still
    // accept new ones.
    EXPECT_STREQ("name_0", dmHashReverseSafe64(dmHashBufferNoReverse64("name_0", 6)));
    EXPECT_STREQ("name_19999", dmHashReverseSafe64(dmHashBufferNoReverse64("name_19999", 10)));
}

TEST(ReverseHashOff, SafeFormsAndAllocator)
{
    dmHashEnableReverseHash(false);
    HashValue64 h = dmHashString64("abc");
    EXPECT_EQ(nullptr, dmHashReverse64(h, 0));
    EXPECT_STREQ("<unknown>", dmHashReverseSafe64(h));

    char buffer[64];
    dmFixedMemAllocator allocator;
    dmFixedMemAllocatorInit(&allocator, sizeof(buffer), buffer);
    const char* text = dmHashReverseSafe64Alloc(&allocator, h);
    // The number is the 64-bit hash of "abc" in decimal. The whole text takes 30 characters and a
    // terminator, which fits in 64 bytes but not in the 8 bytes used below.
    EXPECT_STREQ("<unknown:12006818458949350663>", text);
    EXPECT_EQ(buffer, text);

    // A full allocator falls back to the static text.
    char tiny[8];
    dmFixedMemAllocator small;
    dmFixedMemAllocatorInit(&small, sizeof(tiny), tiny);
    EXPECT_STREQ("<unknown>", dmHashReverseSafe64Alloc(&small, h));
}

TEST(ReverseHashOn, AllocCopies)
{
    // This test has no fixture, so it switches recording on and off by hand; left on, the table
    // would carry over into later tests.
    dmHashEnableReverseHash(true);
    HashValue64 h = dmHashString64("copied");
    char buffer[64];
    dmFixedMemAllocator allocator;
    dmFixedMemAllocatorInit(&allocator, sizeof(buffer), buffer);
    uint32_t length = 0;
    const char* copy = dmHashReverse64Alloc(&allocator, h, &length);
    EXPECT_STREQ("copied", copy);
    EXPECT_EQ(6u, length);
    EXPECT_EQ(buffer, copy);
    dmHashEnableReverseHash(false);
}
