/*
 * Checks dmRingBuffer's growth, erasing, swapping, clearing and its asserts on misuse. Apart from
 * the misuse test, the tests first wrap the storage with FillWrapped and then read the elements
 * back oldest first with Contents, so index arithmetic that ignores the wrap shows up as a wrong
 * sequence.
 */
#include "dlib/ring_buffer.h"

#include "assert_regex.h"

#include <gtest/gtest.h>

#include <vector>

static std::vector<int> Contents(const dmRingBuffer<int>& ring)
{
    std::vector<int> out;
    for (uint32_t i = 0; i < ring.Size(); ++i)
        out.push_back(ring[i]);
    return out;
}

// Pushes and pops so that the oldest element sits at the end of the storage
// and the newest ones wrap around to its start.
static void FillWrapped(dmRingBuffer<int>& ring)
{
    // The ring must come in empty. 0 to 3 fill the four slots, three pops leave only 3 in the last
    // slot, and 4, 5 and 6 reuse the first three.
    ring.SetCapacity(4);
    for (int i = 0; i < 4; ++i)
        ring.Push(i);
    EXPECT_EQ(0, ring.Pop());
    EXPECT_EQ(1, ring.Pop());
    EXPECT_EQ(2, ring.Pop());
    ring.Push(4);
    ring.Push(5);
    ring.Push(6);
    ASSERT_TRUE(ring.Full());
}

TEST(dmRingBuffer, GrowingKeepsOrderAcrossTheWrap)
{
    dmRingBuffer<int> ring;
    EXPECT_EQ(0u, ring.Capacity());
    EXPECT_TRUE(ring.Full()) << "an empty ring without storage is full";
    FillWrapped(ring);
    EXPECT_EQ((std::vector<int>{3, 4, 5, 6}), Contents(ring));
    // The argument is added to the capacity: 4 + 16 = 20.
    ring.OffsetCapacity(16);
    EXPECT_EQ(20u, ring.Capacity());
    EXPECT_EQ((std::vector<int>{3, 4, 5, 6}), Contents(ring));
    ring.Push(7);
    EXPECT_EQ(3, ring.Pop());
    EXPECT_EQ((std::vector<int>{4, 5, 6, 7}), Contents(ring));
}

TEST(dmRingBuffer, EraseKeepsTheOrderOfTheOthers)
{
    struct Case { uint32_t index; std::vector<int> expected; };
    const Case cases[] = {
        {0, {4, 5, 6}},
        {1, {3, 5, 6}},  // across the wrap
        {2, {3, 4, 6}},
        {3, {3, 4, 5}},
    };
    for (const Case& c : cases)
    {
        dmRingBuffer<int> ring;
        FillWrapped(ring);
        ring.Erase(c.index);
        EXPECT_EQ(c.expected, Contents(ring)) << c.index;
        // Three elements remain after the erase, so the 9 must land at index 3.
        ring.Push(9);
        EXPECT_EQ(9, ring[3]) << c.index;
    }
}

TEST(dmRingBuffer, SwapAndClear)
{
    dmRingBuffer<int> a;
    dmRingBuffer<int> b;
    FillWrapped(a);
    a.Swap(b);
    EXPECT_EQ(0u, a.Capacity());
    EXPECT_TRUE(a.Empty());
    EXPECT_EQ((std::vector<int>{3, 4, 5, 6}), Contents(b));
    b.Clear();
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(4u, b.Capacity());
}

TEST(dmRingBufferDeathTest, Misuse)
{
    dmRingBuffer<int> ring;
    // Without storage the ring is full and empty at once, so both calls assert. Each death
    // statement runs in a child process and leaves this ring unchanged.
    EXPECT_DEATH(ring.Push(1), AssertRegex("!Full()"));
    EXPECT_DEATH(ring.Pop(), AssertRegex("!Empty()"));
    ring.SetCapacity(2);
    ring.Push(1);
    ring.Push(2);
    EXPECT_DEATH(ring[2], AssertRegex("i < m_Size"));
    EXPECT_DEATH(ring.SetCapacity(1), AssertRegex("capacity >= m_Size"));
}
