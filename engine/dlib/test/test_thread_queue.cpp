#include "dlib/thread_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
    struct Item
    {
        int m_Producer;
        int m_Sequence;
    };
}

// Producers push while the taker flushes: every item arrives once, each
// producer's items in the order it pushed them.
TEST(ThreadQueue, ItemsFromManyThreadsArriveOnceInOrder)
{
    const int PRODUCERS = 4;
    const int ITEMS = 2000;
    dmThreadQueue<Item> queue;
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p)
    {
        producers.emplace_back(
            [&queue, p]
            {
                for (int i = 0; i < ITEMS; ++i)
                    queue.Push(Item{p, i});
            });
    }
    int next[PRODUCERS] = {};
    int received = 0;
    bool in_order = true;
    auto take = [&](Item& item)
    {
        in_order = in_order && item.m_Sequence == next[item.m_Producer];
        next[item.m_Producer] = item.m_Sequence + 1;
        ++received;
    };
    for (int round = 0; round < 1000000 && received < PRODUCERS * ITEMS; ++round)
        queue.Flush(take);
    for (std::thread& t : producers)
        t.join();
    queue.Flush(take);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(PRODUCERS * ITEMS, received);
    EXPECT_EQ(0u, queue.Size());
}

// What runs is run without the lock: it may push (and that waits for the
// next take) and may take again.
TEST(ThreadQueue, WhatRunsMayPushAndTake)
{
    dmThreadQueue<std::string> queue;
    queue.Push(std::string("a"));
    queue.Push(std::string("b"));
    std::vector<std::string> ran;
    queue.Flush(
        [&](std::string& text)
        {
            ran.push_back(text);
            EXPECT_EQ(ran.size(), queue.Push(text + "+"));
            std::vector<std::string> inside;
            queue.TakeAll(&inside);
            EXPECT_EQ(ran.size(), inside.size());
            queue.PutBack(&inside);
            EXPECT_TRUE(inside.empty());
        });
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), ran);
    std::vector<std::string> taken;
    queue.TakeAll(&taken);
    EXPECT_EQ((std::vector<std::string>{"a+", "b+"}), taken);
}

TEST(ThreadQueue, ClosedQueueRefusesAndKeepsTheItemWithTheCaller)
{
    dmThreadQueue<std::unique_ptr<int>> queue(dmThreadQueue<std::unique_ptr<int>>::CLOSED);
    std::unique_ptr<int> item(new int(1));
    EXPECT_EQ(0u, queue.Push(std::move(item)));
    ASSERT_TRUE(item);

    queue.Open();
    EXPECT_EQ(1u, queue.Push(std::move(item)));
    EXPECT_EQ(2u, queue.Push(std::unique_ptr<int>(new int(2))));
    EXPECT_FALSE(item);

    std::vector<std::unique_ptr<int>> dropped;
    queue.Close(&dropped);
    ASSERT_EQ(2u, dropped.size());
    EXPECT_EQ(1, *dropped[0]);
    EXPECT_EQ(2, *dropped[1]);
    EXPECT_EQ(0u, queue.Size());
    EXPECT_EQ(0u, queue.Push(std::unique_ptr<int>(new int(3))));

    std::vector<std::unique_ptr<int>> back;
    back.emplace_back(new int(4));
    queue.PutBack(&back);
    EXPECT_EQ(1u, back.size()) << "a closed queue takes nothing back";
}

TEST(ThreadQueue, TakenItemsPutBackGoBeforeNewerOnes)
{
    dmThreadQueue<int> queue;
    queue.Push(1);
    queue.Push(2);
    std::vector<int> taken;
    queue.TakeAll(&taken);
    queue.Push(3);
    std::vector<int> rest(taken.begin() + 1, taken.end());
    queue.PutBack(&rest);
    EXPECT_TRUE(rest.empty());

    std::vector<int> all = {0};
    queue.TakeAll(&all);
    EXPECT_EQ((std::vector<int>{0, 2, 3}), all) << "taken items are appended to what the vector holds";
}
