#include "dlib/condition_variable.h"
#include "dlib/dlib.h"
#include "dlib/dmtime.h"
#include "dlib/mutex.h"
#include "dlib/spinlock.h"
#include "dlib/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <string.h>
#include <time.h>

TEST(ThreadStackSize, Formula)
{
    struct Case { uint32_t requested; long page; size_t expected; };
    const Case cases[] = {
        {0,          4096,  16384 + 4096},
        {1000,       4096,  16384 + 4096},
        {1000,       16384, 16384 + 16384},
        {16384,      4096,  16384 + 4096},
        {16385,      4096,  20480},
        {524288,     16384, 540672},
        {524288 + 1, 16384, 540672},
        {20000,      0,     20480},          // unknown page size: 4096
        {20000,      -1,    20480},
        {0xFFFFFFFFu, 4096, (size_t)0xFFFFF000u + 4096},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, dmThread::StackSize(c.requested, c.page))
            << "requested " << c.requested << " page " << c.page;
}

struct ThreadInfo
{
    char     m_Name[32];
    size_t   m_StackSize;
    int      m_Value;
};

static void ReadThreadInfo(void* arg)
{
    ThreadInfo* info = (ThreadInfo*)arg;
    pthread_getname_np(pthread_self(), info->m_Name, sizeof(info->m_Name));
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &info->m_StackSize);
    pthread_attr_destroy(&attr);
    info->m_Value = 42;
}

TEST(Thread, RunsWithNameAndStack)
{
    ThreadInfo info = {};
    dmThread::Thread t = dmThread::New(ReadThreadInfo, 0x10000, &info, "worker");
    dmThread::Join(t);
    EXPECT_EQ(42, info.m_Value);
    EXPECT_STREQ("worker", info.m_Name);
    EXPECT_GE(info.m_StackSize, (size_t)0x10000);
}

TEST(Thread, LongNameIsCut)
{
    ThreadInfo info = {};
    dmThread::Thread t = dmThread::New(ReadThreadInfo, 0, &info, "a_very_long_thread_name");
    dmThread::Join(t);
    EXPECT_STREQ("a_very_long_thr", info.m_Name);
}

struct NameProbe
{
    dmThread::Thread  m_Main;
    std::atomic<bool> m_Done;
    char              m_Name[32];
};

static void RenameFromOtherThread(void* arg)
{
    NameProbe* probe = (NameProbe*)arg;
    dmThread::SetThreadName(probe->m_Main, "renamed");
    pthread_getname_np(pthread_self(), probe->m_Name, sizeof(probe->m_Name));
    probe->m_Done = true;
}

TEST(Thread, SetThreadNameNamesTheCallingThread)
{
    dmThread::SetThreadName(dmThread::GetCurrentThread(), "engine_main");
    NameProbe probe;
    probe.m_Main = dmThread::GetCurrentThread();
    probe.m_Done = false;
    dmThread::Thread t = dmThread::New(RenameFromOtherThread, 0, &probe, "probe");
    dmThread::Join(t);
    ASSERT_TRUE(probe.m_Done);

    char name[32];
    pthread_getname_np(pthread_self(), name, sizeof(name));
    EXPECT_STREQ("engine_main", name);
    EXPECT_STREQ("renamed", probe.m_Name);
}

static void SetFlag(void* arg)
{
    std::atomic<bool>* flag = (std::atomic<bool>*)arg;
    *flag = true;
}

TEST(Thread, Detach)
{
    std::atomic<bool> flag(false);
    dmThread::Thread t = dmThread::New(SetFlag, 0, &flag, "detached");
    dmThread::Detach(t);
    for (int i = 0; i < 10000 && !flag; ++i)
        dmTime::Sleep(1000);
    EXPECT_TRUE(flag);
}

struct TryLockProbe
{
    dmMutex::HMutex m_Mutex;
    bool            m_Result;
};

static void TryLockOnce(void* arg)
{
    TryLockProbe* probe = (TryLockProbe*)arg;
    probe->m_Result = dmMutex::TryLock(probe->m_Mutex);
    if (probe->m_Result)
        dmMutex::Unlock(probe->m_Mutex);
}

static bool TryLockFromOtherThread(dmMutex::HMutex mutex)
{
    TryLockProbe probe = {mutex, false};
    dmThread::Join(dmThread::New(TryLockOnce, 0, &probe, "trylock"));
    return probe.m_Result;
}

TEST(Mutex, RecursiveAndTryLock)
{
    dmMutex::HMutex mutex = dmMutex::New();
    EXPECT_TRUE(TryLockFromOtherThread(mutex));

    dmMutex::Lock(mutex);
    EXPECT_TRUE(dmMutex::TryLock(mutex)); // recursive: owner locks again
    dmMutex::Lock(mutex);
    EXPECT_FALSE(TryLockFromOtherThread(mutex));
    dmMutex::Unlock(mutex);
    dmMutex::Unlock(mutex);
    EXPECT_FALSE(TryLockFromOtherThread(mutex)); // still held once
    dmMutex::Unlock(mutex);
    EXPECT_TRUE(TryLockFromOtherThread(mutex));

    {
        DM_MUTEX_SCOPED_LOCK(mutex);
        EXPECT_FALSE(TryLockFromOtherThread(mutex));
    }
    EXPECT_TRUE(TryLockFromOtherThread(mutex));
    dmMutex::Delete(mutex);
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VK_TSAN_BUILD 1
#endif
#endif
#ifdef VK_TSAN_BUILD
static const char* UNLOCK_FAILURE = "ThreadSanitizer: unlock of an unlocked mutex";
#else
static const char* UNLOCK_FAILURE = "ERROR:DLIB: pthread_mutex_unlock:[0-9]+ failed: 1\n(.|\n)*Assertion failed: ret == 0";
#endif

TEST(MutexDeathTest, Failures)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(dmMutex::Lock(0), "Assertion failed: mutex ");
    EXPECT_DEATH(dmMutex::Delete(0), "Assertion failed: mutex ");
    EXPECT_DEATH(dmMutex::TryLock(0), "Assertion failed: mutex ");
    EXPECT_DEATH(dmMutex::GetNativeHandle(0), "Assertion failed: mutex ");
    // Unlocking a mutex the thread does not hold fails with EPERM (under
    // ThreadSanitizer its report ends the run first).
    EXPECT_DEATH({
        dLib::SetDebugMode(true);
        dmMutex::HMutex mutex = dmMutex::New();
        dmMutex::Unlock(mutex);
    }, UNLOCK_FAILURE);
}

// Two threads take turns incrementing a counter: each waits until the
// counter's parity is its own.
struct PingPong
{
    dmMutex::HMutex                         m_Mutex;
    dmConditionVariable::HConditionVariable m_Condition;
    int                                     m_Counter;
    int                                     m_Rounds;
    int                                     m_Mismatches;
};

static void Play(PingPong* game, int parity)
{
    for (int i = 0; i < game->m_Rounds; ++i)
    {
        DM_MUTEX_SCOPED_LOCK(game->m_Mutex);
        while (game->m_Counter % 2 != parity)
            dmConditionVariable::Wait(game->m_Condition, game->m_Mutex);
        if (game->m_Counter != 2 * i + parity)
            ++game->m_Mismatches;
        ++game->m_Counter;
        dmConditionVariable::Signal(game->m_Condition);
    }
}

static void PlayOdd(void* arg)
{
    Play((PingPong*)arg, 1);
}

TEST(ConditionVariable, PingPong)
{
    PingPong game = {dmMutex::New(), dmConditionVariable::New(), 0, 1000, 0};
    dmThread::Thread t = dmThread::New(PlayOdd, 0, &game, "pong");
    Play(&game, 0);
    dmThread::Join(t);
    EXPECT_EQ(2000, game.m_Counter);
    EXPECT_EQ(0, game.m_Mismatches);
    dmConditionVariable::Delete(game.m_Condition);
    dmMutex::Delete(game.m_Mutex);
}

struct Gate
{
    dmMutex::HMutex                         m_Mutex;
    dmConditionVariable::HConditionVariable m_Condition;
    bool                                    m_Open;
    int                                     m_Waiting;
    int                                     m_Passed;
};

static void WaitAtGate(void* arg)
{
    Gate* gate = (Gate*)arg;
    DM_MUTEX_SCOPED_LOCK(gate->m_Mutex);
    ++gate->m_Waiting;
    dmConditionVariable::Broadcast(gate->m_Condition);
    while (!gate->m_Open)
        dmConditionVariable::Wait(gate->m_Condition, gate->m_Mutex);
    ++gate->m_Passed;
}

TEST(ConditionVariable, BroadcastWakesAll)
{
    const int count = 4;
    Gate gate = {dmMutex::New(), dmConditionVariable::New(), false, 0, 0};
    dmThread::Thread threads[count];
    for (int i = 0; i < count; ++i)
        threads[i] = dmThread::New(WaitAtGate, 0, &gate, "gate");
    {
        DM_MUTEX_SCOPED_LOCK(gate.m_Mutex);
        while (gate.m_Waiting < count)
            dmConditionVariable::Wait(gate.m_Condition, gate.m_Mutex);
        gate.m_Open = true;
        dmConditionVariable::Broadcast(gate.m_Condition);
    }
    for (int i = 0; i < count; ++i)
        dmThread::Join(threads[i]);
    EXPECT_EQ(count, gate.m_Passed);
    dmConditionVariable::Delete(gate.m_Condition);
    dmMutex::Delete(gate.m_Mutex);
}

TEST(ConditionVariableDeathTest, NullHandle)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(dmConditionVariable::Signal(0), "Assertion failed: condition ");
    EXPECT_DEATH(dmConditionVariable::Broadcast(0), "Assertion failed: condition ");
    EXPECT_DEATH(dmConditionVariable::Delete(0), "Assertion failed: condition ");
    EXPECT_DEATH(dmConditionVariable::Wait(0, 0), "Assertion failed: condition ");
}

struct SpinCounter
{
    dmSpinlock::Spinlock m_Lock;
    uint64_t             m_Value; // deliberately non-atomic
};

static const int SPIN_ITERATIONS = 100000;

static void SpinIncrement(void* arg)
{
    SpinCounter* counter = (SpinCounter*)arg;
    for (int i = 0; i < SPIN_ITERATIONS; ++i)
    {
        dmSpinlock::Lock(&counter->m_Lock);
        uint64_t v = counter->m_Value;
        counter->m_Value = v + 1;
        dmSpinlock::Unlock(&counter->m_Lock);
    }
}

TEST(Spinlock, Contention)
{
    const int count = 4;
    SpinCounter counter;
    dmSpinlock::Create(&counter.m_Lock);
    ASSERT_NE(nullptr, counter.m_Lock.m_NativeHandle);
    EXPECT_EQ(0u, *counter.m_Lock.m_NativeHandle);
    counter.m_Value = 0;
    dmThread::Thread threads[count];
    for (int i = 0; i < count; ++i)
        threads[i] = dmThread::New(SpinIncrement, 0, &counter, "spin");
    for (int i = 0; i < count; ++i)
        dmThread::Join(threads[i]);
    EXPECT_EQ((uint64_t)count * SPIN_ITERATIONS, counter.m_Value);
    dmSpinlock::Destroy(&counter.m_Lock);
    EXPECT_EQ(nullptr, counter.m_Lock.m_NativeHandle);
}

TEST(Time, Clocks)
{
    uint64_t previous = dmTime::GetMonotonicTime();
    for (int i = 0; i < 1000; ++i)
    {
        uint64_t now = dmTime::GetMonotonicTime();
        ASSERT_GE(now, previous);
        previous = now;
    }

    uint64_t before = dmTime::GetMonotonicTime();
    dmTime::Sleep(20000);
    EXPECT_GE(dmTime::GetMonotonicTime() - before, 20000u);

    // Wall clock: microseconds since 1970, agreeing with time(0) in seconds.
    uint64_t first = (uint64_t)time(0);
    uint64_t wall = dmTime::GetTime() / 1000000;
    uint64_t last = (uint64_t)time(0);
    EXPECT_LE(first, wall);
    EXPECT_LE(wall, last + 1);
}
