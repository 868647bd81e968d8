/*
 * Exercises the job system from the calling thread: a job is created, may be given a parent, is
 * pushed, and then runs on a worker thread or, when the system has no workers, inside the update.
 * Most tests pass a TestJob as the job's data; Process records its id wherever the job runs, and
 * Complete records status and result while the test thread updates. Gates and started flags, not
 * timing, fix what a worker is doing when a test acts. Jobs are handed over as raw pointers, so a
 * TestJob and its Recorder must outlive the system's use of them.
 */
#include "dlib/dmtime.h"
#include "dlib/job_thread.h"
#include "dlib/log.h"

#include "assert_regex.h"
#include "captured_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <mutex>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// One completion callback as the test saw it. Equality and printing let whole vectors of them be
// compared in a single expectation.
struct Completion
{
    int             m_Id;
    JobSystemStatus m_Status;
    int32_t         m_Result;

    bool operator==(const Completion& o) const
    {
        return m_Id == o.m_Id && m_Status == o.m_Status && m_Result == o.m_Result;
    }
};

// gtest finds this by argument lookup and uses it to print the entries when a comparison fails.
static std::ostream& operator<<(std::ostream& out, const Completion& c)
{
    return out << "{" << c.m_Id << " status " << (int)c.m_Status << " result " << c.m_Result << "}";
}

// What the jobs did: processed ids (any thread) and completions (updating
// thread), in order.
struct Recorder
{
    // Guards m_Processed, which a worker appends to. m_Completed needs no lock because its
    // callbacks run inside JobSystemUpdate, on the thread that also reads it.
    std::mutex              m_Mutex;
    std::vector<int>        m_Processed;
    std::vector<Completion> m_Completed;

    // Returns a copy made under the lock, so a test can compare it while a worker goes on
    // appending.
    std::vector<int> Processed()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Processed;
    }
};

// The data behind one job, found again through the void pointer in the callbacks. Its atomics make
// it impossible to copy or move, so tests keep it as a local or on the heap at a fixed address.
struct TestJob
{
    Recorder*          m_Recorder;
    int                m_Id;
    // Comes back as the completion's result if the job finishes; a canceled job reports 0 instead.
    int32_t            m_Return;
    std::atomic<bool>* m_Gate;     // when set, processing waits until it opens
    // Set on entry, before the gate is waited for, so a test that sees it knows the job is
    // occupying its thread.
    std::atomic<bool>  m_Started;
    // Set after the id has been recorded, as the last step before returning.
    std::atomic<bool>  m_Finished;

    TestJob(Recorder* recorder, int id, int32_t ret = 0, std::atomic<bool>* gate = nullptr)
    : m_Recorder(recorder), m_Id(id), m_Return(ret), m_Gate(gate), m_Started(false), m_Finished(false)
    {
    }
};

// Bounded wait for a condition another thread makes true.
template <typename F>
static bool WaitUntil(F condition)
{
    // The number of rounds is limited so that a condition that stays false ends in a failed
    // expectation rather than a hanging test.
    for (int i = 0; i < 5000; ++i)
    {
        if (condition())
            return true;
        dmTime::Sleep(1000);
    }
    // Checks once more, since the condition may have come true during the last sleep.
    return condition();
}

// The process function of most jobs here: announces the start, waits at the gate if there is one,
// records the id and returns the preset value. A gate that stays shut delays it only until
// WaitUntil gives up.
static int32_t Process(JobContext*, HJob, void* context, void* data)
{
    TestJob* job = (TestJob*)data;
    job->m_Started = true;
    if (job->m_Gate)
        WaitUntil([job] { return job->m_Gate->load(); });
    {
        // The inner block releases the lock before m_Finished is set.
        std::lock_guard<std::mutex> lock(job->m_Recorder->m_Mutex);
        job->m_Recorder->m_Processed.push_back(job->m_Id);
    }
    job->m_Finished = true;
    return job->m_Return;
}

// The completion callback. It appends without a lock, which holds as long as just one thread
// updates the context.
static void Complete(JobContext*, HJob, JobSystemStatus status, void* context, void* data, int32_t result)
{
    TestJob* job = (TestJob*)data;
    job->m_Recorder->m_Completed.push_back({job->m_Id, status, result});
}

// Creates the job without pushing it, so the caller can still set a parent. The TestJob goes in as
// the data argument and the context argument stays null.
static HJob Create(JobContext* context, TestJob* job)
{
    JobDesc desc = {Process, Complete, nullptr, job};
    return JobSystemCreateJob(context, &desc);
}

// With 0 workers the jobs run on the thread that updates. The default prefix applies when the
// argument is left out; an explicit nullptr is passed on to JobSystemCreate.
static JobContext* NewJobSystem(uint8_t workers, const char* prefix = "VorkanJob")
{
    JobSystemParams params = {prefix, workers};
    return JobSystemCreate(&params);
}

// Updates until the recorder holds count completions (bounded).
static void UpdateUntil(JobContext* context, Recorder& recorder, size_t count)
{
    // Each poll must update, because callbacks are delivered by that call and the count would
    // otherwise stand still. One update may deliver several, hence the test for at least count.
    WaitUntil([&] {
        JobSystemUpdate(context, 0);
        return recorder.m_Completed.size() >= count;
    });
}

static const JobSystemStatus FINISHED = JOBSYSTEM_STATUS_FINISHED;
static const JobSystemStatus CANCELED = JOBSYSTEM_STATUS_CANCELED;

// -- creation --

struct NameProbe
{
    // Larger than the 16 bytes, terminator included, that a Linux thread name can take.
    char m_Name[32];
    // A plain bool is enough: the callback sets it and the test reads it on the same thread.
    bool m_Completed;
};

// Asks for the name of the thread it runs on, which is a worker here because each case that uses
// it has at least one.
static int32_t ReadThreadName(JobContext*, HJob, void*, void* data)
{
    pthread_getname_np(pthread_self(), ((NameProbe*)data)->m_Name, 32);
    return 0;
}

static void NameProbeDone(JobContext*, HJob, JobSystemStatus, void*, void* data, int32_t)
{
    ((NameProbe*)data)->m_Completed = true;
}

// Covers null arguments, the worker count and the thread names, which are the prefix, an
// underscore and the worker's index. A null prefix falls back to a built-in one.
TEST(JobSystem, CreateAndWorkerNames)
{
    EXPECT_EQ(nullptr, JobSystemCreate(nullptr));
    JobSystemDestroy(nullptr);

    struct Case { const char* prefix; uint8_t workers; const char* expected; };
    // Twelve characters plus "_0" make 14, within the 15 that Linux allows. With three workers any
    // of them may take the job, so that case leaves out the index.
    const Case cases[] = {
        {"VorkanJob", 1, "VorkanJob_0"},
        {nullptr, 1, "vorkanjob_0"},
        {"abcdefghijkl", 1, "abcdefghijkl_0"},  // twelve characters are accepted
        {"liveupdate", 3, "liveupdate_"},
    };
    for (const Case& c : cases)
    {
        JobContext* context = NewJobSystem(c.workers, c.prefix);
        ASSERT_NE(nullptr, context);
        EXPECT_EQ(c.workers, JobSystemGetWorkerCount(context));
        NameProbe probe = {"", false};
        JobDesc desc = {ReadThreadName, NameProbeDone, nullptr, &probe};
        ASSERT_EQ(JOBSYSTEM_RESULT_OK, JobSystemPushJob(context, JobSystemCreateJob(context, &desc)));
        // The probe is a local of this round, so its callback has to arrive before the round ends.
        WaitUntil([&] {
            JobSystemUpdate(context, 0);
            return probe.m_Completed;
        });
        // Compares just the length of the expected text, which lets "liveupdate_" match whichever
        // worker ran the job.
        EXPECT_EQ(0, strncmp(c.expected, probe.m_Name, strlen(c.expected))) << probe.m_Name;
        JobSystemDestroy(context);
    }

    JobContext* context = NewJobSystem(0);
    EXPECT_EQ(0u, JobSystemGetWorkerCount(context));
    JobSystemDestroy(context);
}

TEST(JobSystemDeathTest, PrefixOfThirteenCharacters)
{
    // Runs the death test in a freshly started process instead of a bare fork, which matters in a
    // program that has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Thirteen characters fail the check, since 13 < 13 is false.
    EXPECT_DEATH(NewJobSystem(1, "abcdefghijklm"), AssertRegex("strlen(thread_name_prefix) < 16-3"));
}

// A handle holds a generation in its upper 32 bits and a slot index in its lower 32. The
// generation counts creations across all slots: the third job gets generation 3 although it is the
// second user of slot 0.
TEST(JobSystem, HandlesCarryGenerationAndSlot)
{
    JobContext* context = NewJobSystem(0);
    Recorder recorder;
    TestJob a(&recorder, 1), b(&recorder, 2), c(&recorder, 3);
    HJob ha = Create(context, &a);
    HJob hb = Create(context, &b);
    EXPECT_EQ((1ull << 32) | 0, ha);
    EXPECT_EQ((2ull << 32) | 1, hb);
    // Running and completing the first job in this update frees slot 0 for the next creation.
    JobSystemPushJob(context, ha);
    JobSystemUpdate(context, 0);
    HJob hc = Create(context, &c);
    EXPECT_EQ((3ull << 32) | 0, hc) << "a freed slot is reused under a new generation";
    JobSystemDestroy(context);
}

// -- order --

TEST(JobSystem, OneWorkerKeepsPushOrder)
{
    // A single worker makes the processing order predictable; several could finish the jobs in a
    // different order.
    JobContext* context = NewJobSystem(1);
    Recorder recorder;
    std::vector<TestJob*> jobs;
    std::vector<Completion> expected;
    for (int i = 0; i < 8; ++i)
    {
        // Allocated one by one, because the system keeps the address while the vector of pointers
        // grows.
        jobs.push_back(new TestJob(&recorder, i, i * 10));
        ASSERT_EQ(JOBSYSTEM_RESULT_OK, JobSystemPushJob(context, Create(context, jobs.back())));
        expected.push_back({i, FINISHED, i * 10});
    }
    UpdateUntil(context, recorder, 8);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}), recorder.Processed());
    EXPECT_EQ(expected, recorder.m_Completed);
    JobSystemDestroy(context);
    for (TestJob* job : jobs)
        delete job;
}

// The parent is pushed first and still has to run after both children, with its callback after
// theirs.
TEST(JobSystem, ParentRunsAfterItsChildren)
{
    JobContext* context = NewJobSystem(1);
    Recorder recorder;
    TestJob parent(&recorder, 0, 100), a(&recorder, 1, 1), b(&recorder, 2, 2), marker(&recorder, 3);
    HJob hp = Create(context, &parent);
    HJob ha = Create(context, &a);
    HJob hb = Create(context, &b);
    // The link must be made before the child is pushed; 0 means success.
    EXPECT_EQ(0, JobSystemSetParent(context, ha, hp));
    EXPECT_EQ(0, JobSystemSetParent(context, hb, hp));
    JobSystemPushJob(context, hp);
    JobSystemPushJob(context, ha);
    JobSystemPushJob(context, hb);
    // Queued after the parent: once it starts, the parent has been done.
    JobSystemPushJob(context, Create(context, &marker));
    ASSERT_TRUE(WaitUntil([&] { return marker.m_Started.load(); }));

    JobSystemUpdate(context, 0);
    // The marker may or may not have completed by this update, so there are three or four entries
    // and the first three are compared.
    ASSERT_GE(recorder.m_Completed.size(), 3u);
    std::vector<Completion> first(recorder.m_Completed.begin(), recorder.m_Completed.begin() + 3);
    EXPECT_EQ((std::vector<Completion>{{1, FINISHED, 1}, {2, FINISHED, 2}, {0, FINISHED, 100}}), first)
        << "children's callbacks before the parent's, in one update";
    std::vector<int> processed = recorder.Processed();
    // Cuts off the marker's id if it has been recorded already.
    processed.resize(3);
    EXPECT_EQ((std::vector<int>{1, 2, 0}), processed);
    // Collects the marker's callback too, which may still be due.
    UpdateUntil(context, recorder, 4);
    JobSystemDestroy(context);
}

// A budget of 0 still runs one job per update. The parent stands first in the queue but is passed
// over until both children are done.
TEST(JobSystem, WithoutWorkersOneJobPerUpdateOfBudgetZero)
{
    JobContext* context = NewJobSystem(0);
    Recorder recorder;
    TestJob parent(&recorder, 0), a(&recorder, 1), b(&recorder, 2);
    HJob hp = Create(context, &parent);
    HJob ha = Create(context, &a);
    HJob hb = Create(context, &b);
    JobSystemSetParent(context, ha, hp);
    JobSystemSetParent(context, hb, hp);
    JobSystemPushJob(context, hp);
    JobSystemPushJob(context, ha);
    JobSystemPushJob(context, hb);
    EXPECT_TRUE(recorder.Processed().empty()) << "nothing runs before the update";

    // Processed ids after each of the three updates: child 1, then child 2, then the parent 0.
    const std::vector<int> after[] = {{1}, {1, 2}, {1, 2, 0}};
    for (const std::vector<int>& ids : after)
    {
        JobSystemUpdate(context, 0);
        EXPECT_EQ(ids, recorder.Processed());
        ASSERT_EQ(ids.size(), recorder.m_Completed.size()) << "processed and completed in the same call";
        EXPECT_EQ(ids.back(), recorder.m_Completed.back().m_Id);
    }
    // With the queue empty, a further update adds no completion.
    JobSystemUpdate(context, 0);
    EXPECT_EQ(3u, recorder.m_Completed.size());
    JobSystemDestroy(context);
}

// Pool and queues grow in steps; many jobs in one update with an unbounded
// budget, including some without callbacks.
TEST(JobSystem, WithoutWorkersManyJobsInOneUpdate)
{
    JobContext* context = NewJobSystem(0);
    Recorder recorder;
    std::vector<TestJob*> jobs;
    // The second round creates its jobs after the first round's have completed, so it also covers
    // creation with freed slots.
    for (int round = 0; round < 2; ++round)
    {
        recorder.m_Completed.clear();
        for (int i = 0; i < 200; ++i)
        {
            jobs.push_back(new TestJob(&recorder, i, i));
            // Ids 0, 50, 100 and 150 get no callback, which leaves 200 - 4 = 196 completions per
            // round.
            JobDesc desc = {Process, (i % 50) ? Complete : nullptr, nullptr, jobs.back()};
            JobSystemPushJob(context, JobSystemCreateJob(context, &desc));
        }
        JobSystemUpdate(context, UINT64_MAX);
        ASSERT_EQ(196u, recorder.m_Completed.size());
        for (const Completion& c : recorder.m_Completed)
            EXPECT_EQ(c.m_Id, c.m_Result);
    }
    // Jobs without a callback are processed all the same: 2 * 200 ids.
    EXPECT_EQ(400u, recorder.Processed().size());
    JobSystemDestroy(context);
    for (TestJob* job : jobs)
        delete job;
}

// -- cancel --

TEST(JobSystem, CancelQueuedJob)
{
    // The blocker occupies the only worker, which keeps the second job in the queue while it is
    // canceled.
    JobContext* context = NewJobSystem(1);
    Recorder recorder;
    std::atomic<bool> gate(false);
    TestJob blocker(&recorder, 1, 0, &gate), queued(&recorder, 2, 5);
    JobSystemPushJob(context, Create(context, &blocker));
    ASSERT_TRUE(WaitUntil([&] { return blocker.m_Started.load(); }));

    HJob job = Create(context, &queued);
    ASSERT_EQ(JOBSYSTEM_RESULT_OK, JobSystemPushJob(context, job));
    // A job that has not started is canceled at once; pushing it again is refused with the same
    // result.
    EXPECT_EQ(JOBSYSTEM_RESULT_CANCELED, JobSystemCancelJob(context, job));
    EXPECT_EQ(JOBSYSTEM_RESULT_CANCELED, JobSystemPushJob(context, job));
    EXPECT_EQ(JOBSYSTEM_RESULT_CANCELED, JobSystemCancelJob(context, job)) << "canceling again";
    gate = true;

    UpdateUntil(context, recorder, 2);
    // The canceled job gets its callback with result 0, not the 5 it would have returned.
    EXPECT_EQ((std::vector<Completion>{{1, FINISHED, 0}, {2, CANCELED, 0}}), recorder.m_Completed);
    EXPECT_EQ((std::vector<int>{1}), recorder.Processed()) << "a canceled job never runs";
    JobSystemDestroy(context);
}

// Canceling does not interrupt a running process function. The call reports a pending cancel, the
// function runs to its end, and the completion then says canceled.
TEST(JobSystem, CancelRunningJob)
{
    JobContext* context = NewJobSystem(1);
    Recorder recorder;
    std::atomic<bool> gate(false);
    TestJob running(&recorder, 1, 7, &gate);
    HJob job = Create(context, &running);
    JobSystemPushJob(context, job);
    ASSERT_TRUE(WaitUntil([&] { return running.m_Started.load(); }));
    EXPECT_EQ(JOBSYSTEM_RESULT_CANCEL_PENDING, JobSystemCancelJob(context, job));
    gate = true;

    UpdateUntil(context, recorder, 1);
    EXPECT_EQ((std::vector<Completion>{{1, CANCELED, 0}}), recorder.m_Completed)
        << "canceled with result 0 although the process function returned 7";
    EXPECT_EQ((std::vector<int>{1}), recorder.Processed());
    JobSystemDestroy(context);
}

// The job has been processed, but no update has delivered its callback yet. Canceling in that gap
// still succeeds and turns the result 5 into 0.
TEST(JobSystem, CancelFinishedJob)
{
    JobContext* context = NewJobSystem(1);
    Recorder recorder;
    TestJob finished(&recorder, 1, 5), marker(&recorder, 2);
    HJob job = Create(context, &finished);
    JobSystemPushJob(context, job);
    JobSystemPushJob(context, Create(context, &marker));
    // The single worker has put the first job done before it starts the next.
    ASSERT_TRUE(WaitUntil([&] { return marker.m_Started.load(); }));
    EXPECT_EQ(JOBSYSTEM_RESULT_CANCELED, JobSystemCancelJob(context, job));

    UpdateUntil(context, recorder, 2);
    EXPECT_EQ((Completion{1, CANCELED, 0}), recorder.m_Completed[0]);
    EXPECT_EQ((Completion{2, FINISHED, 0}), recorder.m_Completed[1]);
    JobSystemDestroy(context);
}

// A handle stops being valid once its job has completed, both while the slot is free and after
// another job has taken it.
TEST(JobSystem, CancelCompletedJobIsInvalid)
{
    JobContext* context = NewJobSystem(0);
    Recorder recorder;
    TestJob first(&recorder, 1), second(&recorder, 2);
    HJob old_job = Create(context, &first);
    JobSystemPushJob(context, old_job);
    JobSystemUpdate(context, 0);
    ASSERT_EQ(1u, recorder.m_Completed.size());
    EXPECT_EQ(JOBSYSTEM_RESULT_INVALID_JOB, JobSystemCancelJob(context, old_job)) << "slot freed";

    HJob new_job = Create(context, &second);
    // The lower halves are equal, so both handles name the same slot and the generation alone
    // tells them apart.
    ASSERT_EQ((uint32_t)old_job, (uint32_t)new_job);
    EXPECT_EQ(JOBSYSTEM_RESULT_INVALID_JOB, JobSystemCancelJob(context, old_job)) << "slot reused";
    EXPECT_EQ(JOBSYSTEM_RESULT_INVALID_JOB, JobSystemCancelJob(context, INVALID_JOB));
    // The new job can still be canceled by its own handle: the attempt with the old one left it
    // alone.
    EXPECT_EQ(JOBSYSTEM_RESULT_CANCELED, JobSystemCancelJob(context, new_job));
    JobSystemDestroy(context);
}

// Canceling the parent reaches both queued children. None of the three is processed, yet each gets
// its callback, the children's before the parent's.
TEST(JobSystem, CancelingAParentCancelsItsChildren)
{
    JobContext* context = NewJobSystem(0);
    Recorder recorder;
    TestJob parent(&recorder, 0), a(&recorder, 1), b(&recorder, 2);
    HJob hp = Create(context, &parent);
    HJob ha = Create(context, &a);
    HJob hb = Create(context, &b);
    JobSystemSetParent(context, ha, hp);
    JobSystemSetParent(context, hb, hp);
    JobSystemPushJob(context, hp);
    JobSystemPushJob(context, ha);
    JobSystemPushJob(context, hb);
    // Nothing in the tree is running, so the cancel takes effect at once instead of being pending.
    EXPECT_EQ(JOBSYSTEM_RESULT_CANCELED, JobSystemCancelJob(context, hp));

    // The scan passes the parent before its canceled children make it ready.
    JobSystemUpdate(context, 0);
    EXPECT_EQ((std::vector<Completion>{{1, CANCELED, 0}, {2, CANCELED, 0}}), recorder.m_Completed);
    JobSystemUpdate(context, 0);
    EXPECT_EQ((std::vector<Completion>{{1, CANCELED, 0}, {2, CANCELED, 0}, {0, CANCELED, 0}}), recorder.m_Completed);
    EXPECT_TRUE(recorder.Processed().empty());
    JobSystemDestroy(context);
}

// One child is held at the gate while its parent and sibling are queued, so canceling the parent
// meets a running and a waiting job in the same tree.
TEST(JobSystem, CancelingATreeWithARunningChildIsPending)
{
    JobContext* context = NewJobSystem(1);
    Recorder recorder;
    std::atomic<bool> gate(false);
    TestJob parent(&recorder, 0), running(&recorder, 1, 9, &gate), queued(&recorder, 2);
    HJob hp = Create(context, &parent);
    HJob hr = Create(context, &running);
    HJob hq = Create(context, &queued);
    JobSystemSetParent(context, hr, hp);
    JobSystemSetParent(context, hq, hp);
    // Pushed before the others and seen to start, so the single worker is inside this child when
    // the cancel comes.
    JobSystemPushJob(context, hr);
    ASSERT_TRUE(WaitUntil([&] { return running.m_Started.load(); }));
    JobSystemPushJob(context, hp);
    JobSystemPushJob(context, hq);
    EXPECT_EQ(JOBSYSTEM_RESULT_CANCEL_PENDING, JobSystemCancelJob(context, hp));
    gate = true;

    // The worker moves the canceled jobs on by itself, the parent last,
    // although its scan passes the parent before the queued child.
    UpdateUntil(context, recorder, 3);
    // The running child returned 9 but reports canceled with 0, like the jobs that were not
    // started.
    EXPECT_EQ((std::vector<Completion>{{1, CANCELED, 0}, {2, CANCELED, 0}, {0, CANCELED, 0}}), recorder.m_Completed);
    EXPECT_EQ((std::vector<int>{1}), recorder.Processed());
    JobSystemDestroy(context);
}

// -- destroy --

TEST(JobSystem, DestroyDropsQueuedJobsAndWaitsForTheRunningOne)
{
    Recorder recorder;
    {
        // Without workers and without an update nothing has run, and destroying the system drops
        // both jobs without calling their functions.
        JobContext* context = NewJobSystem(0);
        TestJob a(&recorder, 1), b(&recorder, 2);
        JobSystemPushJob(context, Create(context, &a));
        JobSystemPushJob(context, Create(context, &b));
        JobSystemDestroy(context);
        EXPECT_TRUE(recorder.Processed().empty());
        EXPECT_TRUE(recorder.m_Completed.empty());
    }
    {
        JobContext* context = NewJobSystem(1);
        std::atomic<bool> gate(false);
        TestJob running(&recorder, 1, 0, &gate), queued(&recorder, 2);
        JobSystemPushJob(context, Create(context, &running));
        JobSystemPushJob(context, Create(context, &queued));
        ASSERT_TRUE(WaitUntil([&] { return running.m_Started.load(); }));
        // Destroy blocks this thread until the running job ends, so another thread has to open the
        // gate.
        std::thread opener([&] {
            dmTime::Sleep(20000);
            gate = true;
        });
        JobSystemDestroy(context);
        EXPECT_TRUE(running.m_Finished.load()) << "the running job finishes before the workers end";
        // Joined before the block ends: the thread uses the gate by reference, and destroying a
        // joinable std::thread would terminate the program.
        opener.join();
        // The recorder is shared with the first block, which added nothing, so the 1 comes from
        // the running job and the queued one was dropped.
        EXPECT_EQ((std::vector<int>{1}), recorder.Processed());
        EXPECT_TRUE(recorder.m_Completed.empty()) << "no callbacks after destroy";
    }
}

// -- orphaned parents --

// The scheduler state letter ("R" running, "S" sleeping, ...) of this
// process's thread with the given name, or 0.
static char ThreadState(const char* name)
{
    // Stays 0 if no thread has the name, for instance before the worker has named itself.
    char state = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return 0;
    while (struct dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string comm = ReadFile(task + "/comm");
        // The kernel ends the name in comm with a newline.
        if (comm != std::string(name) + "\n")
            continue;
        std::string stat = ReadFile(task + "/stat");
        // In stat the name stands in parentheses and may itself contain one, so the last ')' is
        // looked for. In "12 (orphan_0) S 1" the state is two characters after it.
        size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size())
            state = stat[close + 2];
    }
    closedir(dir);
    return state;
}

// A parent waiting for a child that was created but not pushed cannot run. That must be logged
// once per parent, and a worker must go to sleep instead of scanning the queue over and over.
TEST(JobSystem, ParentWithAChildNeverPushedIsReportedAndDoesNotBusyTheWorker)
{
    CapturedLog log;
    ASSERT_TRUE(log.Opened());

    for (uint8_t workers = 0; workers <= 1; ++workers)
    {
        JobContext* context = NewJobSystem(workers, "orphan");
        Recorder recorder;
        TestJob parent(&recorder, 0), child(&recorder, 1);
        HJob hp = Create(context, &parent);
        HJob hc = Create(context, &child);
        JobSystemSetParent(context, hc, hp);
        JobSystemPushJob(context, hp);

        char expected[128];
        snprintf(expected, sizeof(expected), "ERROR:DLIB: Job 0x%016llx can never run: its child job 0x%016llx was not pushed\n",
                 (unsigned long long)hp, (unsigned long long)hc);
        // Both rounds create their jobs in the same order in a fresh system and so get equal
        // handles. The first round's message matches in the second as well, which is why the
        // increase is checked, not the total.
        int before = log.Count(expected);
        // Several updates show that the report is not repeated.
        for (int i = 0; i < 3; ++i)
            JobSystemUpdate(context, 0);
        EXPECT_EQ(before + 1, log.Count(expected)) << "reported once, workers " << (int)workers;
        EXPECT_TRUE(recorder.Processed().empty());

        if (workers == 1)
        {
            // A spinning worker would always be found running.
            EXPECT_TRUE(WaitUntil([] { return ThreadState("orphan_0") == 'S'; }))
                << "worker state " << ThreadState("orphan_0");
        }

        // Pushing the child late still completes the tree.
        JobSystemPushJob(context, hc);
        UpdateUntil(context, recorder, 2);
        EXPECT_EQ((std::vector<Completion>{{1, FINISHED, 0}, {0, FINISHED, 0}}), recorder.m_Completed);
        JobSystemDestroy(context);
    }
}

// -- misuse --

TEST(JobSystemDeathTest, StaleHandlesAndWrongStates)
{
    // Each statement below runs in a process of its own that is expected to die, so the contexts
    // need no destroying.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Recorder recorder;
    TestJob job(&recorder, 1);

    // Bit 40 is bit 8 of the generation: the child's 2 becomes 258 while the slot stays the same,
    // so the lookup finds no job.
    EXPECT_DEATH({
        JobContext* context = NewJobSystem(0);
        HJob parent = Create(context, &job);
        HJob child = Create(context, &job);
        JobSystemSetParent(context, child ^ (1ull << 40), parent);
    }, AssertRegex("item != 0"));

    // The same with the parent's handle, whose generation 1 becomes 257.
    EXPECT_DEATH({
        JobContext* context = NewJobSystem(0);
        HJob parent = Create(context, &job);
        HJob child = Create(context, &job);
        JobSystemSetParent(context, child, parent ^ (1ull << 40));
    }, AssertRegex("item != 0"));

    // Once pushed, the child has left the created state and can no longer be given a parent.
    EXPECT_DEATH({
        JobContext* context = NewJobSystem(0);
        HJob parent = Create(context, &job);
        HJob child = Create(context, &job);
        JobSystemPushJob(context, child);
        JobSystemSetParent(context, child, parent);
    }, AssertRegex("item->m_Status == JOBSYSTEM_STATUS_CREATED"));

    // A parent may be created or queued when a child is attached, but not canceled.
    EXPECT_DEATH({
        JobContext* context = NewJobSystem(0);
        HJob parent = Create(context, &job);
        HJob child = Create(context, &job);
        JobSystemCancelJob(context, parent);
        JobSystemSetParent(context, child, parent);
    }, AssertRegex("parent->m_Status <= JOBSYSTEM_STATUS_QUEUED"));

    // A child accepts one parent; a second link is refused even though both parents are valid.
    EXPECT_DEATH({
        JobContext* context = NewJobSystem(0);
        HJob first = Create(context, &job);
        HJob second = Create(context, &job);
        HJob child = Create(context, &job);
        JobSystemSetParent(context, child, first);
        JobSystemSetParent(context, child, second);
    }, AssertRegex("item->m_Parent == INVALID_JOB"));

    // The update frees the slot and the next creation takes it with generation 2, so pushing the
    // old handle, generation 1, fails the check.
    EXPECT_DEATH({
        JobContext* context = NewJobSystem(0);
        HJob done = Create(context, &job);
        JobSystemPushJob(context, done);
        JobSystemUpdate(context, 0);
        Create(context, &job);
        JobSystemPushJob(context, done);
    }, AssertRegex("item.m_Generation == generation"));
}

// Waiting for the ready jobs returns once the worker (held back until the
// wait has begun) has run each, parents after their children, so that the
// next update completes them all; a parent whose child was never pushed is
// not waited for. Without workers the jobs run in the wait.
TEST(JobSystem, WaitForReadyJobsRunsEveryJobThatCanRun)
{
    for (uint8_t workers : {1, 0})
    {
        JobContext* context = NewJobSystem(workers);
        Recorder recorder;
        // Without workers the held job runs inside the wait on this thread, so its gate is open
        // from the start.
        std::atomic<bool> gate(workers == 0);
        TestJob held(&recorder, 1, 0, &gate), parent(&recorder, 2), child(&recorder, 3), orphan(&recorder, 4), unpushed(&recorder, 5);
        JobSystemPushJob(context, Create(context, &held));
        HJob hp = Create(context, &parent), hc = Create(context, &child);
        JobSystemSetParent(context, hc, hp);
        JobSystemPushJob(context, hp);
        JobSystemPushJob(context, hc);
        HJob ho = Create(context, &orphan), hu = Create(context, &unpushed);
        JobSystemSetParent(context, hu, ho);
        JobSystemPushJob(context, ho);
        // The wait blocks this thread, so the gate is opened from another one, as soon as the held
        // job has started.
        std::thread opener(
            [&]
            {
                WaitUntil([&] { return held.m_Started.load(); });
                gate = true;
            });
        JobSystemWaitForReadyJobs(context);
        opener.join();
        JobSystemUpdate(context, 0);
        // One update delivers all three: the held job, then the child 3 before its parent 2,
        // although the parent was pushed first.
        EXPECT_EQ((std::vector<Completion>{{1, FINISHED, 0}, {3, FINISHED, 0}, {2, FINISHED, 0}}), recorder.m_Completed)
            << workers << " workers";
        EXPECT_FALSE(orphan.m_Started.load());
        // Pushing the missing child lets the orphan run too, which brings the completions to five.
        JobSystemPushJob(context, hu);
        UpdateUntil(context, recorder, 5);
        JobSystemDestroy(context);
    }
}
