/*
 * Pins down container behaviour that callers can come to rely on: which storage is used, the order
 * in which indices and slots are handed out, iteration order, and the assertions that guard
 * preconditions. Small cases are worked by hand, while the randomized tests run a container beside
 * a standard library model, with a fixed seed so that a failure repeats. Broken preconditions go
 * through ExpectDeaths, which matches the assertion's own text, so rewording an assert expression
 * in a container also means changing its case here.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "dlib/array.h"
#include "dlib/double_linked_list.h"
#include "dlib/hashtable.h"
#include "dlib/index_pool.h"
#include "dlib/object_pool.h"
#include "dlib/opaque_handle_container.h"

#include "assert_regex.h"

// One broken precondition. m_Run builds its own container, so cases share no state. m_Message is
// plain assertion text such as "i < Size()"; its parentheses are special in a regular expression,
// hence the pass through AssertRegex.
struct DeathCase
{
    const char*           m_Name;
    std::function<void()> m_Run;
    const char*           m_Message;
};

// EXPECT_DEATH runs the call in a child process, so the parent survives and goes on to the next
// case. A failure does not stop the loop, and m_Name tells which case it was.
static void ExpectDeaths(const std::vector<DeathCase>& cases)
{
    for (const DeathCase& c : cases)
        EXPECT_DEATH(c.m_Run(), AssertRegex(c.m_Message)) << c.m_Name;
}

// -- dmArray --

TEST(dmArray, SetCapacityKeepsElementsAndDropsTail)
{
    dmArray<int> a;
    // With size and capacity both 0, a new array is empty and full at once; a capacity must be set
    // before the first Push.
    EXPECT_EQ(0u, a.Capacity());
    EXPECT_TRUE(a.Empty());
    EXPECT_TRUE(a.Full());

    a.SetCapacity(4);
    for (int i = 0; i < 3; ++i)
        a.Push(i * 10);

    // Same capacity: storage untouched.
    int* front = a.Begin();
    a.SetCapacity(4);
    EXPECT_EQ(front, a.Begin());
    EXPECT_EQ(3u, a.Size());

    // The argument is added to the capacity: 4 + 4 = 8, and with three elements 5 places remain.
    a.OffsetCapacity(4);
    EXPECT_EQ(8u, a.Capacity());
    EXPECT_EQ(5u, a.Remaining());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(i * 10, a[i]);

    // Shrinking below the size keeps the head.
    a.SetCapacity(2);
    EXPECT_EQ(2u, a.Size());
    EXPECT_EQ(2u, a.Capacity());
    EXPECT_TRUE(a.Full());
    EXPECT_EQ(0, a[0]);
    EXPECT_EQ(10, a[1]);

    // Capacity 0 gives up the storage altogether, so Begin is null.
    a.SetCapacity(0);
    EXPECT_EQ(nullptr, a.Begin());
    EXPECT_EQ(0u, a.Size());
}

TEST(dmArray, PushPopEraseSwap)
{
    dmArray<uint64_t> a;
    a.SetCapacity(8);
    const uint64_t values[] = {1, 2, 3, 4, 5};
    a.PushArray(values, 5);
    a.Push(6);
    EXPECT_EQ(1u, a.Front());
    EXPECT_EQ(6u, a.Back());

    a.EraseSwap(1); // 6 moves into slot 1
    EXPECT_EQ(5u, a.Size());
    EXPECT_EQ(6u, a[1]);
    EXPECT_EQ(5u, a.Back());

    a.EraseSwap(a.Size() - 1); // erasing the last just drops it
    EXPECT_EQ(4u, a.Size());
    // Traced: {1,2,3,4,5,6} becomes {1,6,3,4,5} after the first erase and {1,6,3,4} after the
    // second. EraseSwap does not keep the order.
    EXPECT_EQ((std::vector<uint64_t>{1, 6, 3, 4}), std::vector<uint64_t>(a.Begin(), a.End()));

    a.Pop();
    EXPECT_EQ(3u, a.Back());

    // SetSize does not touch memory: the popped value is still there.
    a.SetSize(4);
    EXPECT_EQ(4u, a[3]);
}

TEST(dmArray, UserAllocatedUsesCallerStorage)
{
    int storage[4] = {7, 8, 0, 0};
    // Size 2 makes the values 7 and 8 elements from the start, so the next Push lands in
    // storage[2].
    dmArray<int> a(storage, 2, 4);
    EXPECT_EQ(2u, a.Size());
    EXPECT_EQ(4u, a.Capacity());
    a.Push(9);
    EXPECT_EQ(9, storage[2]);
    EXPECT_EQ(storage, a.Begin());
}

TEST(dmArrayDeathTest, Preconditions)
{
    // The bounds follow the size, not the capacity: a[1] dies with one element in room for four,
    // and EraseSwap(0) dies on an array that has room but no elements. OffsetCapacity on user
    // storage reports SetCapacity's message.
    ExpectDeaths({
        {"SetCapacity on user storage", [] { int s[2]; dmArray<int> a(s, 0, 2); a.SetCapacity(4); },
         "SetCapacity is not allowed for user-allocated arrays"},
        {"OffsetCapacity on user storage", [] { int s[2]; dmArray<int> a(s, 0, 2); a.OffsetCapacity(1); },
         "SetCapacity is not allowed for user-allocated arrays"},
        {"SetSize beyond capacity", [] { dmArray<int> a; a.SetCapacity(2); a.SetSize(3); }, "size <= Capacity()"},
        {"Push when full", [] { dmArray<int> a; a.SetCapacity(1); a.Push(1); a.Push(2); }, "Size() < Capacity()"},
        {"PushArray beyond capacity", [] { int v[3] = {}; dmArray<int> a; a.SetCapacity(2); a.PushArray(v, 3); },
         "(Size() + count) <= Capacity()"},
        {"Pop empty", [] { dmArray<int> a; a.Pop(); }, "Size() > 0"},
        {"index beyond size", [] { dmArray<int> a; a.SetCapacity(4); a.Push(1); (void)a[1]; }, "i < Size()"},
        {"Front empty", [] { dmArray<int> a; (void)a.Front(); }, "Size() > 0"},
        {"Back empty", [] { dmArray<int> a; (void)a.Back(); }, "Size() > 0"},
        {"EraseSwap beyond size", [] { dmArray<int> a; a.SetCapacity(1); a.EraseSwap(0); }, "index < Size()"},
    });
}

// -- dmHashTable --

template <typename KEY, typename T>
static std::vector<KEY> KeysInIterationOrder(dmHashTable<KEY, T>& table)
{
    std::vector<KEY> keys;
    // Iterate hands the context pointer back as the first argument, so the lambda needs no
    // capture. The template keyword is required because the table's type depends on KEY and T.
    table.template Iterate<std::vector<KEY>>([](std::vector<KEY>* out, const KEY* key, T*) { out->push_back(*key); }, &keys);
    return keys;
}

TEST(dmHashTable, PutGetOverwriteErase)
{
    dmHashTable64<int> t;
    EXPECT_EQ(nullptr, t.Get(1));
    t.SetCapacity(7, 4);
    EXPECT_TRUE(t.Empty());

    // The halves are 0xfedcba98 and 0x76543210. The upper half is stored as a key of its own and
    // the lower is not, so a table that cut keys to 32 bits would wrongly find the lower half
    // below.
    const uint64_t big = 0xfedcba9876543210ull;
    t.Put(big, 1);
    t.Put(big >> 32, 2);
    t.Put(big, 3); // overwrite
    EXPECT_EQ(2u, t.Size());
    EXPECT_EQ(3, *t.Get(big));
    EXPECT_EQ(2, *t.Get(big >> 32));
    EXPECT_EQ(nullptr, t.Get(big & 0xffffffff));

    t.Erase(big);
    EXPECT_EQ(nullptr, t.Get(big));
    EXPECT_EQ(1u, t.Size());

    // Clear drops the entries but keeps the capacity, so Put works again without another
    // SetCapacity.
    t.Clear();
    EXPECT_EQ(0u, t.Size());
    EXPECT_EQ(4u, t.Capacity());
    EXPECT_EQ(nullptr, t.Get(big >> 32));
    t.Put(5, 50);
    EXPECT_EQ(50, *t.Get(5));

    dmHashTable32<int> t32;
    t32.SetCapacity(3, 2);
    // The largest 32-bit key is an ordinary key, not a reserved marker.
    t32.Put(0xffffffffu, 9);
    EXPECT_EQ(9, *t32.Get(0xffffffffu));
}

TEST(dmHashTable, IterationOrderFollowsBucketsAndChains)
{
    // Bucket = key mod 3 over the full 64-bit key: 1 << 32 lands in bucket 1.
    dmHashTable64<int> t;
    t.SetCapacity(3, 8);
    // Bucket 0 gets 3, 0 and 6 in the order of insertion, bucket 1 gets 1 << 32 (4294967296 mod 3
    // = 1) and bucket 2 gets 2. Were the key cut to 32 bits, 1 << 32 would become 0 and land in
    // bucket 0.
    const uint64_t keys[] = {3, 1ull << 32, 2, 0, 6};
    for (uint64_t k : keys)
        t.Put(k, 0);
    EXPECT_EQ((std::vector<uint64_t>{3, 0, 6, 1ull << 32, 2}), KeysInIterationOrder(t));

    // Re-insertion walks the old buckets in order: one bucket keeps that order.
    t.SetCapacity(1, 8);
    EXPECT_EQ((std::vector<uint64_t>{3, 0, 6, 1ull << 32, 2}), KeysInIterationOrder(t));
    // With two buckets the walk 3, 0, 6, 1 << 32, 2 sends the even keys to bucket 0 in that order
    // and 3 to bucket 1, so 3 now comes last.
    t.SetCapacity(2, 10);
    EXPECT_EQ((std::vector<uint64_t>{0, 6, 1ull << 32, 2, 3}), KeysInIterationOrder(t));
    EXPECT_EQ(10u, t.Capacity());
    EXPECT_EQ(5u, t.Size());
}

TEST(dmHashTable, FreedEntriesReusedOnlyAfterNeverUsedOnes)
{
    dmHashTable32<int> t;
    // Four entries for three keys leave exactly one never-used entry for the Put after the first
    // Erase.
    t.SetCapacity(5, 4);
    t.Put(1, 1);
    t.Put(2, 2);
    t.Put(3, 3);
    // Value addresses stand for entries here. The comparison works because the table is not
    // resized in between.
    int* entry_of_1 = t.Get(1);
    int* entry_of_2 = t.Get(2);

    t.Erase(1);
    t.Put(4, 4); // the last never-used entry, not the freed one
    EXPECT_NE(entry_of_1, t.Get(4));

    t.Erase(2);
    t.Put(5, 5); // free list: most recently freed first
    EXPECT_EQ(entry_of_2, t.Get(5));
    t.Put(6, 6);
    EXPECT_EQ(entry_of_1, t.Get(6));
    EXPECT_TRUE(t.Full());
    for (uint32_t k : {3u, 4u, 5u, 6u})
        EXPECT_EQ((int)k, *t.Get(k));
}

TEST(dmHashTable, RandomMixMatchesModel)
{
    std::mt19937 rng(1234);
    dmHashTable64<uint32_t> t;
    t.SetCapacity(13, 32);
    std::map<uint64_t, uint32_t> model;

    for (int step = 0; step < 20000; ++step)
    {
        // The factor copies the number into both halves: 5 becomes 0x0000000500000005. There are
        // 80 possible keys, more than either capacity (32, later 48), so the table has a chance to
        // fill up.
        uint64_t key = (uint64_t)(rng() % 80) * 0x100000001ull;
        if (rng() % 2)
        {
            // Put asserts that the table is not full even when it would overwrite, so a full table
            // skips the step whether or not the key is present.
            if (!t.Full())
            {
                uint32_t value = rng();
                t.Put(key, value);
                model[key] = value;
            }
        }
        else if (model.count(key))
        {
            // Guarded by the model, because erasing a missing key asserts.
            t.Erase(key);
            model.erase(key);
        }
        // Grows buckets and capacity halfway through, while entries may be live, so the remaining
        // steps also check what was re-inserted.
        if (step == 10000)
            t.SetCapacity(29, 48);

        ASSERT_EQ(model.size(), t.Size());
        // The sizes are compared at every step, the whole contents only on every 97th to keep the
        // test quick.
        if (step % 97 == 0)
        {
            for (uint32_t k = 0; k < 80; ++k)
            {
                uint64_t probe = (uint64_t)k * 0x100000001ull;
                // Absent keys are probed too, so an erased key that still resolves is caught.
                uint32_t* v = t.Get(probe);
                auto it = model.find(probe);
                ASSERT_EQ(it != model.end(), v != 0x0) << probe;
                if (v)
                {
                    ASSERT_EQ(it->second, *v);
                }
            }
            std::vector<uint64_t> keys = KeysInIterationOrder(t);
            // Iteration follows the buckets while the model is sorted by key, so the keys are
            // sorted first. A key visited twice would make the vectors differ.
            std::sort(keys.begin(), keys.end());
            std::vector<uint64_t> expected;
            for (auto& kv : model)
                expected.push_back(kv.first);
            ASSERT_EQ(expected, keys);
        }
    }
}

TEST(dmHashTable, UserAllocatedStorage)
{
    typedef dmHashTable64<uint32_t> Table;
    // StorageSize is in bytes; adding 7 rounds up to whole 64-bit words, as 9 bytes need 2. Using
    // uint64_t elements also gives the buffer 8-byte alignment.
    std::vector<uint64_t> storage((Table::StorageSize(3, 4) + 7) / 8);
    Table t(storage.data(), 3, 4);
    EXPECT_EQ(4u, t.Capacity());
    for (uint64_t k = 0; k < 4; ++k)
        t.Put(k, (uint32_t)k + 100);
    EXPECT_TRUE(t.Full());
    // The value's address lies inside the buffer, which shows that the table works in the caller's
    // memory.
    uint8_t* v = (uint8_t*)t.Get(3);
    EXPECT_GE(v, (uint8_t*)storage.data());
    EXPECT_LT(v, (uint8_t*)(storage.data() + storage.size()));
    EXPECT_EQ(103u, *t.Get(3));
}

TEST(dmHashTableDeathTest, Preconditions)
{
    // The two last cases fail in different places. With two buckets, key 1 maps to an empty
    // bucket, while key 2 shares bucket 0 with key 0, so the chain is searched before the key is
    // found missing. Putting an existing key into a full table dies as well: overwriting needs a
    // spare entry.
    ExpectDeaths({
        {"Put on a table without storage", [] { dmHashTable64<int> t; t.Put(1, 1); }, "!Full()"},
        {"overwrite on a full table", [] { dmHashTable64<int> t; t.SetCapacity(2, 1); t.Put(1, 1); t.Put(1, 2); }, "!Full()"},
        {"zero buckets", [] { dmHashTable64<int> t; t.SetCapacity(0, 4); }, "table_size > 0"},
        {"too many buckets", [] { dmHashTable64<int> t; t.SetCapacity(0xffffffff, 4); }, "table_size < MAX_SIZE"},
        {"too many entries", [] { dmHashTable64<int> t; t.SetCapacity(4, 0xffffffff); }, "capacity < MAX_SIZE"},
        {"shrinking", [] { dmHashTable64<int> t; t.SetCapacity(4, 8); t.SetCapacity(4, 7); }, "capacity >= Capacity()"},
        {"resizing user storage",
         [] { uint64_t s[16]; dmHashTable64<int> t(s, 2, 2); t.SetCapacity(2, 4); },
         "(m_State & STATE_USER_ALLOCATED) == 0"},
        {"Erase without storage", [] { dmHashTable64<int> t; t.Erase(1); }, "m_HashTableSize != 0"},
        {"Erase from an empty bucket", [] { dmHashTable64<int> t; t.SetCapacity(2, 2); t.Put(0, 0); t.Erase(1); },
         "entry_ptr != INVALID_INDEX"},
        {"Erase of a missing key", [] { dmHashTable64<int> t; t.SetCapacity(2, 2); t.Put(0, 0); t.Erase(2); },
         "Key not found (erase)"},
    });
}

// -- dmIndexPool --

TEST(dmIndexPool, PopPushAndGrowth)
{
    dmIndexPool32 pool;
    pool.SetCapacity(4);
    EXPECT_EQ(0u, pool.Pop());
    EXPECT_EQ(1u, pool.Pop());
    EXPECT_EQ(2u, pool.Pop());
    pool.Push(1);
    // Size counts the indices handed out: three popped less one pushed back is 2.
    EXPECT_EQ(2u, pool.Size());
    EXPECT_EQ(2u, pool.Remaining());

    // Existing free indices keep their order; new ones follow.
    pool.SetCapacity(6);
    std::vector<uint32_t> popped;
    while (pool.Remaining())
        popped.push_back(pool.Pop());
    // 1 was pushed back in front of the unused 3, and growing from 4 to 6 appended 4 and 5.
    EXPECT_EQ((std::vector<uint32_t>{1, 3, 4, 5}), popped);

    // Clear takes back the indices still out and restores the initial order, 0 to 5.
    pool.Clear();
    EXPECT_EQ(0u, pool.Size());
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(i, pool.Pop());
}

TEST(dmIndexPool, SixteenBitPoolCoversItsRange)
{
    dmIndexPool16 pool;
    // 65536 is one more than a uint16_t can hold, but the highest index is 65535, which fits. The
    // set then proves that no index came out twice.
    pool.SetCapacity(65536);
    std::set<uint16_t> seen;
    while (pool.Remaining())
        seen.insert(pool.Pop());
    EXPECT_EQ(65536u, seen.size());
}

TEST(dmIndexPoolDeathTest, Preconditions)
{
    // Push with nothing handed out dies, so returning more indices than were taken is caught.
    // 65537 is the first capacity a 16-bit pool refuses.
    ExpectDeaths({
        {"Pop without storage", [] { dmIndexPool32 p; p.Pop(); }, "m_Pool"},
        {"Push without storage", [] { dmIndexPool32 p; p.Push(0); }, "m_Pool"},
        {"Pop when exhausted", [] { dmIndexPool32 p; p.SetCapacity(1); p.Pop(); p.Pop(); }, "m_Size < m_Capacity"},
        {"Push more than popped", [] { dmIndexPool32 p; p.SetCapacity(1); p.Push(0); }, "m_Size != 0 && m_Size <= m_Capacity"},
        {"shrinking", [] { dmIndexPool32 p; p.SetCapacity(4); p.SetCapacity(3); }, "capacity >= m_Capacity"},
        {"beyond the index type", [] { dmIndexPool16 p; p.SetCapacity(65537); }, "capacity <= max_capacity"},
    });
}

// -- dmObjectPool --

struct PoolObject
{
    // Tests put an identifying number here, so an entry of the raw array, which is in physical
    // order, can be traced to its owner.
    uint32_t m_Id;
    uint32_t m_Payload;
};

TEST(dmObjectPool, IndicesStayStableAcrossFrees)
{
    dmObjectPool<PoolObject> pool;
    pool.SetCapacity(5);
    uint32_t ids[5];
    for (uint32_t i = 0; i < 5; ++i)
    {
        ids[i] = pool.Alloc();
        EXPECT_EQ(i, ids[i]);
        pool.Get(ids[i]) = PoolObject{i, i * 10};
    }
    EXPECT_TRUE(pool.Full());

    // The freed place is filled by the last object, so the live objects stay contiguous. Logical
    // index 4 now refers to physical place 1, and callers notice nothing.
    pool.Free(ids[1], false);
    // The last object moved into the freed place.
    dmArray<PoolObject>& objects = pool.GetRawObjects();
    ASSERT_EQ(4u, objects.Size());
    EXPECT_EQ(4u, objects[1].m_Id);
    for (uint32_t i : {0u, 2u, 3u, 4u})
        EXPECT_EQ(i * 10, pool.Get(ids[i]).m_Payload);

    pool.Free(ids[3], false);
    // Freed logical indices come back, the latest first.
    EXPECT_EQ(ids[3], pool.Alloc());
    EXPECT_EQ(ids[1], pool.Alloc());

    // Growth keeps objects and indices.
    pool.SetCapacity(8);
    EXPECT_EQ(8u, pool.Capacity());
    // 1 and 3 are left out: they were allocated again and their objects not written since.
    for (uint32_t i : {0u, 2u, 4u})
        EXPECT_EQ(i * 10, pool.Get(ids[i]).m_Payload);
    // Indices 0 to 4 are in use again, so the first new one is 5.
    EXPECT_EQ(5u, pool.Alloc());
}

TEST(dmObjectPool, ClearZeroesTheVacatedSlot)
{
    dmObjectPool<PoolObject> pool;
    pool.SetCapacity(3);
    uint32_t a = pool.Alloc();
    uint32_t b = pool.Alloc();
    uint32_t c = pool.Alloc();
    pool.Get(a) = PoolObject{1, 1};
    pool.Get(b) = PoolObject{2, 2};
    pool.Get(c) = PoolObject{3, 3};

    pool.Free(a, true);
    // A raw pointer, because place 2 lies beyond the size after the free, and the array's own
    // operator asserts on that.
    const PoolObject* raw = pool.GetRawObjects().Begin();
    // Freeing a moves c from place 2 to place 0. The place to clear is therefore 2, which c left,
    // not 0, where a was.
    EXPECT_EQ(3u, raw[0].m_Id);
    EXPECT_EQ(0u, raw[2].m_Id); // no stale copy of c behind the live objects
    EXPECT_EQ(0u, raw[2].m_Payload);

    // The new object takes place 2 and starts from the zeroes left there.
    uint32_t d = pool.Alloc();
    EXPECT_EQ(0u, pool.Get(d).m_Payload);
}

TEST(dmObjectPool, RandomMixMatchesModel)
{
    std::mt19937 rng(99);
    dmObjectPool<PoolObject> pool;
    pool.SetCapacity(16);
    std::map<uint32_t, uint32_t> model; // logical -> payload
    for (int step = 0; step < 5000; ++step)
    {
        // An empty model forces an allocation, so the other branch has an object to free and does
        // not take a remainder by zero.
        if (!pool.Full() && (model.empty() || rng() % 2))
        {
            uint32_t logical = pool.Alloc();
            // An index that is still in use must not be handed out again.
            ASSERT_EQ(0u, model.count(logical));
            uint32_t payload = rng();
            pool.Get(logical) = PoolObject{logical, payload};
            model[logical] = payload;
        }
        else
        {
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            // The clear flag is random as well, so both kinds of free are mixed.
            pool.Free(it->first, rng() % 2);
            model.erase(it);
        }
        ASSERT_EQ(model.size(), pool.Size());
        for (auto& kv : model)
            ASSERT_EQ(kv.second, pool.Get(kv.first).m_Payload);
        std::set<uint32_t> dense;
        const dmArray<PoolObject>& objects = pool.GetRawObjects();
        for (uint32_t i = 0; i < objects.Size(); ++i)
            dense.insert(objects[i].m_Id);
        // As many distinct ids as live objects, together with the next check that they are in the
        // model, means that the raw array holds one entry per live object and no leftovers.
        ASSERT_EQ(model.size(), dense.size());
        ASSERT_TRUE(std::all_of(dense.begin(), dense.end(), [&](uint32_t id) { return model.count(id) == 1; }));
    }
}

TEST(dmObjectPoolDeathTest, Preconditions)
{
    // In the double free, the second Alloc keeps one object live, so the repeated Free meets a
    // pool that is not empty.
    ExpectDeaths({
        {"double free", [] { dmObjectPool<int> p; p.SetCapacity(2); uint32_t i = p.Alloc(); p.Alloc(); p.Free(i, false); p.Free(i, false); },
         "e->m_Physical < size"},
        {"Get of a freed index", [] { dmObjectPool<int> p; p.SetCapacity(2); uint32_t i = p.Alloc(); p.Free(i, false); (void)p.Get(i); },
         "i < Size()"},
        {"shrinking", [] { dmObjectPool<int> p; p.SetCapacity(4); p.SetCapacity(3); }, "capacity >= m_Objects.Capacity()"},
        {"Alloc when full", [] { dmObjectPool<int> p; p.SetCapacity(1); p.Alloc(); p.Alloc(); }, "!Full()"},
    });
}

// -- dmOpaqueHandleContainer --

TEST(dmOpaqueHandleContainer, PutGetRelease)
{
    int a = 1, b = 2, c = 3;
    dmOpaqueHandleContainer<int> container(2);
    HOpaqueHandle ha = container.Put(&a);
    HOpaqueHandle hb = container.Put(&b);
    // A handle is the version in the upper 16 bits and the slot in the lower. The version counts
    // puts on the whole container, not on a slot: b in slot 1 gets 2, and c, reusing slot 0, gets
    // 3.
    EXPECT_EQ((1u << 16) | 0u, ha);
    EXPECT_EQ((2u << 16) | 1u, hb);
    EXPECT_TRUE(container.Full());
    EXPECT_EQ(&a, container.Get(ha));
    EXPECT_EQ(&b, container.GetByIndex(1));

    container.Release(ha);
    EXPECT_EQ(nullptr, container.Get(ha));
    EXPECT_EQ(nullptr, container.GetByIndex(0));
    HOpaqueHandle hc = container.Put(&c); // reuses slot 0 with a new version
    EXPECT_EQ((3u << 16) | 0u, hc);
    EXPECT_EQ(nullptr, container.Get(ha));

    // A stale handle neither resolves nor releases the slot's new occupant.
    container.Release(ha);
    EXPECT_EQ(&c, container.Get(hc));

    // Slots 2 and 0xffff lie outside a container of two. The last value, 1, names the occupied
    // slot 1 but with version 0, so the version check has to refuse it.
    const HOpaqueHandle bad[] = {0, INVALID_OPAQUE_HANDLE, (3u << 16) | 2u, (3u << 16) | 0xffffu, 1u};
    for (HOpaqueHandle h : bad)
        EXPECT_EQ(nullptr, container.Get(h)) << h;

    // Growth keeps the existing slots.
    container.Allocate(3);
    // Allocate adds to the capacity: 2 + 3 = 5.
    EXPECT_EQ(5u, container.Capacity());
    EXPECT_FALSE(container.Full());
    EXPECT_EQ(&b, container.Get(hb));
    EXPECT_EQ(2u, container.Put(&a) & 0xffff);
}

TEST(dmOpaqueHandleContainer, VersionsWrapToOne)
{
    int x = 0;
    dmOpaqueHandleContainer<int> container(1);
    // Versions run from 1 to 0xfffe and start over. Put 65534 gets version 65534 and put 65535
    // gets 1 again; the loop goes one further. A version of 0 in slot 0 would make the handle
    // itself 0.
    for (uint32_t put = 1; put <= 0xfffe + 2; ++put)
    {
        HOpaqueHandle h = container.Put(&x);
        ASSERT_NE(0u, h);
        ASSERT_NE(INVALID_OPAQUE_HANDLE, h);
        ASSERT_EQ((put - 1) % 0xfffe + 1, h >> 16) << put;
        ASSERT_EQ(&x, container.Get(h));
        container.Release(h);
    }
}

// Put takes the lowest empty slot, across words of 64 slots and groups of
// 4096, also after releases in any order; Full follows the empty slots;
// growth a few slots at a time adds exactly those slots.
TEST(dmOpaqueHandleContainer, PutTakesTheLowestEmptySlot)
{
    // Static, since 65535 ints are a lot for a stack. A separate address per slot lets Get show
    // which slot a handle reached.
    static int items[0xFFFF];
    dmOpaqueHandleContainer<int> container;
    std::vector<HOpaqueHandle> handles(0xFFFF);
    for (uint32_t i = 0; i < 0xFFFF; ++i)
    {
        if (container.Full())
        {
            // Capacity goes up by 8 until fewer than 8 slots are left: 65535 = 8 * 8191 + 7, so
            // the last step adds 7. The empty container counts as full, so the first pass
            // allocates too.
            const uint32_t step = container.Capacity() + 8 <= 0xFFFF ? 8 : 0xFFFF - container.Capacity();
            container.Allocate(step);
            ASSERT_EQ(i + step, container.Capacity());
        }
        handles[i] = container.Put(&items[i]);
        ASSERT_EQ(i, handles[i] & 0xffff);
        ASSERT_EQ(&items[i], container.Get(handles[i]));
    }
    EXPECT_TRUE(container.Full());

    // Picks the first and last slots and both sides of the edges at 64 and 4096, in scrambled
    // order, so that the order of release cannot pass for the order of reuse.
    const uint32_t released[] = {0xFFFE, 4096, 63, 4095, 64, 0, 0xF000, 4097, 1000};
    for (uint32_t slot : released)
        container.Release(handles[slot]);
    EXPECT_FALSE(container.Full());
    std::vector<uint32_t> expected(std::begin(released), std::end(released));
    std::sort(expected.begin(), expected.end());
    for (uint32_t slot : expected)
    {
        handles[slot] = container.Put(&items[slot]);
        EXPECT_EQ(slot, handles[slot] & 0xffff);
        EXPECT_EQ(&items[slot], container.Get(handles[slot]));
    }
    EXPECT_TRUE(container.Full());

    // Mixed releases and puts against a model of the empty slots.
    std::set<uint32_t> empty;
    std::mt19937 random(12345);
    for (uint32_t step = 0; step < 20000; ++step)
    {
        const uint32_t slot = random() % 0xFFFF;
        // Three draws in four try to release. If the drawn slot is already empty, the step fills
        // the lowest empty slot instead, provided there is one.
        if (random() % 4 != 0 && !empty.count(slot))
        {
            container.Release(handles[slot]);
            empty.insert(slot);
        }
        else if (!empty.empty())
        {
            // std::set is ordered, so its first element is the slot that Put has to choose.
            const uint32_t lowest = *empty.begin();
            empty.erase(empty.begin());
            handles[lowest] = container.Put(&items[lowest]);
            ASSERT_EQ(lowest, handles[lowest] & 0xffff) << step;
        }
        ASSERT_EQ(empty.empty(), container.Full()) << step;
    }
}

TEST(dmOpaqueHandleContainerDeathTest, Preconditions)
{
    ExpectDeaths({
        {"Put when full", [] { int x; dmOpaqueHandleContainer<int> c(1); c.Put(&x); c.Put(&x); }, "index != INVALID_OPAQUE_HANDLE"},
        {"growth past 0xFFFF slots", [] { dmOpaqueHandleContainer<int> c(0xFFFF); c.Allocate(1); }, "new_capacity <= 0xFFFF"},
        {"GetByIndex out of range", [] { dmOpaqueHandleContainer<int> c(2); c.GetByIndex(2); }, "index < m_Capacity"},
    });
}

// -- dmDoubleLinkedList --

struct LruItem
{
    int                          m_Id;
    // The links live inside the item, so the list allocates nothing and an item must stay in place
    // while it is linked.
    dmDoubleLinkedList::ListNode m_Node;
};

// Steps back from the node to the item around it by subtracting the member's offset. Returns -1
// for an empty list, which no item here uses as its id.
static int LastId(dmDoubleLinkedList::List* list)
{
    dmDoubleLinkedList::ListNode* node = dmDoubleLinkedList::ListGetLast(list);
    if (!node)
        return -1;
    return ((LruItem*)((uint8_t*)node - offsetof(LruItem, m_Node)))->m_Id;
}

TEST(dmDoubleLinkedList, LeastRecentlyUsedOrder)
{
    using namespace dmDoubleLinkedList;
    List list;
    ListInit(&list);
    EXPECT_EQ(nullptr, ListGetLast(&list));

    LruItem items[3] = {{0, {}}, {1, {}}, {2, {}}};
    // Additions go to the front, so item 0, added first, ends up last and is the least recently
    // used.
    for (LruItem& item : items)
        ListAdd(&list, &item.m_Node);
    EXPECT_EQ(0, LastId(&list));

    // Use item 0 again: it moves to the front.
    ListRemove(&list, &items[0].m_Node);
    // The links are nulled on removal, which marks the node as unlinked.
    EXPECT_EQ(nullptr, items[0].m_Node.m_Prev);
    EXPECT_EQ(nullptr, items[0].m_Node.m_Next);
    ListAdd(&list, &items[0].m_Node);
    EXPECT_EQ(1, LastId(&list));

    // Removing from the middle, then the same node again, keeps the list intact.
    ListRemove(&list, &items[2].m_Node);
    // From front to back the list was 0, 2, 1. The first removal leaves 0, 1, and the repeated one
    // must not disturb the neighbours.
    ListRemove(&list, &items[2].m_Node);
    EXPECT_EQ(1, LastId(&list));
    ListRemove(&list, &items[1].m_Node);
    EXPECT_EQ(0, LastId(&list));
    ListRemove(&list, &items[0].m_Node);
    EXPECT_EQ(-1, LastId(&list));
    // An emptied list is back in its initial shape, with the head and tail nodes pointing at each
    // other.
    EXPECT_EQ(&list.m_Tail, list.m_Head.m_Next);
    EXPECT_EQ(&list.m_Head, list.m_Tail.m_Prev);
}
