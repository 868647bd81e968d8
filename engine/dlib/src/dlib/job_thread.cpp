// The job system: jobs with dependencies run by the worker, completed on the main thread.
// Any thread creates jobs; the queues are locked.

#include "job_thread.h"

#include "array.h"
#include "condition_variable.h"
#include "dm_assert.h"
#include "dmtime.h"
#include "dstrings.h"
#include "log.h"
#include "mutex.h"
#include "object_pool.h"
#include "ring_buffer.h"
#include "thread.h"
#include "dlib/enum_names.h"

#include <atomic>
#include <inttypes.h>
#include <string.h>

// Runs jobs that may depend on other jobs, on worker threads or, without workers, on the calling
// thread. A job is an item in a pool, reached through a handle whose generation tells whether the
// slot still belongs to it. Pushed jobs wait in the work queue until their children are counted as
// completed; SelectNext then hands them to Process, and PutDone enters the outcome in the done
// queue. JobSystemUpdate empties that queue, runs the callbacks and frees the items. One mutex
// guards the queues and the links between jobs, and it is released while process functions and
// callbacks run.
static const uint32_t POOL_GROWTH = 64;
static const uint32_t QUEUE_GROWTH = 16;
static const uint32_t WORKER_STACK_SIZE = 524288;
// Written into an item when it is freed. Job creation skips this value, so no handle it returns
// can match a freed item.
static const uint32_t FREED_GENERATION = 0xFFFFFFFF;
static const char DEFAULT_THREAD_NAME_PREFIX[] = "vorkanjob";

// JobItem flags.
static const uint32_t FLAG_CANCEL_REQUESTED = 1u << 0;
static const uint32_t FLAG_QUEUED           = 1u << 1; // pushed into the work queue once
// Set after the first report, so that later updates do not log the same parent again.
static const uint32_t FLAG_ORPHAN_REPORTED  = 1u << 2;

// One slot of the pool. The children form a singly linked list from m_FirstChild through each
// child's m_Sibling, and the links are handles, so FindItem can check them. Freeing a child
// unlinks it but leaves both child counts alone, so it does not change whether the parent is
// ready.
struct JobItem
{
    JobDesc         m_Desc;
    HJob            m_Parent;
    HJob            m_Sibling;
    HJob            m_FirstChild;
    HJob            m_LastChild;
    uint64_t        m_TimeCreated;
    uint32_t        m_Generation;
    int32_t         m_Result;
    uint32_t        m_NumChildren;          // changed atomically
    uint32_t        m_NumChildrenCompleted; // changed atomically
    JobSystemStatus m_Status;
    uint32_t        m_Flags;
};

// The state the workers share; its mutex and condition variable exist only
// when there are workers.
struct JobThreadContext
{
    JobContext*                             m_Context;
    dmObjectPool<JobItem>                   m_Pool;
    dmRingBuffer<HJob>                      m_WorkQueue;
    dmRingBuffer<HJob>                      m_DoneQueue;
    // The generation for the next job created; it advances per job, not per slot.
    uint32_t                                m_Generation;
    dmMutex::HMutex                         m_Mutex;
    dmConditionVariable::HConditionVariable m_WakeUp;
    dmConditionVariable::HConditionVariable m_JobDone; // a worker finished a job
    uint32_t m_Running;                                // jobs taken by workers and not yet done
    // Workers leave their loop once this is false.
    bool                                    m_Run;
};

// What the callers hold. The thread context lies inside it and the workers keep a pointer to that
// part, so they must be joined before this is deleted.
struct JobContext
{
    dmArray<dmThread::Thread> m_Threads;
    JobThreadContext          m_ThreadContext;
    // 1 while pushes are accepted, 0 once destruction has begun.
    std::atomic<int32_t>      m_Accepting;
    bool                      m_HasWorkers;
};

static const dmEnumName JOB_SYSTEM_RESULT_NAMES[] = {
    DM_ENUM_NAME(JOBSYSTEM_RESULT_OK),       DM_ENUM_NAME(JOBSYSTEM_RESULT_SHUTTING_DOWN),  DM_ENUM_NAME(JOBSYSTEM_RESULT_INVALID_JOB),
    DM_ENUM_NAME(JOBSYSTEM_RESULT_CANCELED), DM_ENUM_NAME(JOBSYSTEM_RESULT_CANCEL_PENDING),
};

const char* JobSystemResultToString(JobSystemResult result)
{
    return dmEnumNameOf(JOB_SYSTEM_RESULT_NAMES, result, "RESULT_UNDEFINED");
}

// Does nothing when there is no mutex: without workers the jobs run on the calling thread.
static void Lock(JobThreadContext* t)
{
    if (t->m_Mutex)
        dmMutex::Lock(t->m_Mutex);
}

static void Unlock(JobThreadContext* t)
{
    if (t->m_Mutex)
        dmMutex::Unlock(t->m_Mutex);
}

// Holds the job system's mutex (when it has one) for the scope.
class JobLock
{
public:
    explicit JobLock(JobThreadContext* t) : m_Thread(t) { Lock(m_Thread); }
    ~JobLock() { Unlock(m_Thread); }
    JobLock(const JobLock&) = delete;
    JobLock& operator=(const JobLock&) = delete;
private:
    JobThreadContext* m_Thread;
};

// Wakes one worker; without workers there is no condition variable and nothing to wake.
static void Signal(JobThreadContext* t)
{
    if (t->m_WakeUp)
        dmConditionVariable::Signal(t->m_WakeUp);
}

// The handle 0x0000000300000005 has generation 3 and slot 5.
static uint32_t HandleGeneration(HJob job)
{
    return (uint32_t)(job >> 32);
}

static uint32_t HandleIndex(HJob job)
{
    return (uint32_t)job;
}

// The live item of a handle, or null when its slot is free or reused.
static JobItem* FindItem(JobThreadContext* t, HJob job)
{
    uint32_t generation = HandleGeneration(job);
    // INVALID_JOB has generation 0 and is turned away here, before its low half could be taken for
    // slot 0.
    if (generation == 0)
        return 0;
    uint32_t index = HandleIndex(job);
    if (!t->m_Pool.IsAllocated(index))
        return 0;
    JobItem* item = &t->m_Pool.Get(index);
    // The slot may have been given to a later job; the generations then differ and the old handle
    // yields null.
    return item->m_Generation == generation ? item : 0;
}

// Grows a full queue before pushing.
static void PushHandle(dmRingBuffer<HJob>& queue, HJob job)
{
    if (queue.Full())
        queue.OffsetCapacity(QUEUE_GROWTH);
    queue.Push(job);
}

// A job without children is ready at once (0 == 0); one with 3 children of which 2 are counted has
// to wait. Canceled children are counted too, since they also pass through PutDone.
static bool IsReady(const JobItem* item)
{
    return __atomic_load_n(&item->m_NumChildrenCompleted, __ATOMIC_SEQ_CST) ==
           __atomic_load_n(&item->m_NumChildren, __ATOMIC_SEQ_CST);
}

// Under the mutex.
static void PutDone(JobThreadContext* t, HJob job, JobSystemStatus status, int32_t result)
{
    JobItem* item = FindItem(t, job);
    dmAssertMsg(item != 0, "item.m_Generation == generation");
    // A cancel that arrived while the job was running takes effect here: the result of the process
    // function is dropped, and the callback gets CANCELED with 0.
    if (status == JOBSYSTEM_STATUS_FINISHED && (item->m_Flags & FLAG_CANCEL_REQUESTED))
    {
        status = JOBSYSTEM_STATUS_CANCELED;
        result = 0;
    }
    item->m_Status = status;
    item->m_Result = result;
    PushHandle(t->m_DoneQueue, job);
    if (item->m_Parent != INVALID_JOB)
    {
        JobItem* parent = FindItem(t, item->m_Parent);
        // The child counts as completed before its callback has run, so a worker may process the
        // parent ahead of that callback.
        if (parent)
            __atomic_add_fetch(&parent->m_NumChildrenCompleted, 1, __ATOMIC_SEQ_CST);
    }
}

// Under the mutex: takes the oldest ready job out of the work queue; ready
// jobs that were canceled go to the done queue on the way (counted in
// *moved, when given).
static bool SelectNext(JobThreadContext* t, HJob* job_out, uint32_t* moved = 0)
{
    dmRingBuffer<HJob>& queue = t->m_WorkQueue;
    uint32_t i = 0;
    while (i < queue.Size())
    {
        HJob job = queue[i];
        JobItem* item = FindItem(t, job);
        dmAssertMsg(item != 0, "item.m_Generation == generation");
        // A job held back by its children keeps its place, and ready jobs behind it may overtake
        // it.
        if (!IsReady(item))
        {
            ++i;
            continue;
        }
        // After the erase the next entry sits at position i, so the canceled branch continues
        // without advancing i.
        queue.Erase(i);
        if (item->m_Status == JOBSYSTEM_STATUS_CANCELED)
        {
            PutDone(t, job, JOBSYSTEM_STATUS_CANCELED, 0);
            if (moved)
                ++*moved;
            continue;
        }
        *job_out = job;
        return true;
    }
    return false;
}

// Runs one job that SelectNext has already taken out of the work queue. The lock covers the
// bookkeeping before and after but not the process function, which would otherwise hold up the
// other workers and the callers.
static void Process(JobThreadContext* t, HJob job)
{
    Lock(t);
    JobItem* item = FindItem(t, job);
    dmAssertMsg(item != 0, "item.m_Generation == generation");
    // The worker released the lock after SelectNext, so the job may have been canceled in between.
    // It then goes to the done queue without being run.
    if (item->m_Status >= JOBSYSTEM_STATUS_PROCESSING)
    {
        PutDone(t, job, item->m_Status, 0);
        Unlock(t);
        return;
    }
    // The description is copied under the lock because the call below is made without it.
    JobDesc desc = item->m_Desc;
    item->m_Status = JOBSYSTEM_STATUS_PROCESSING;
    Unlock(t);

    int32_t result = desc.m_Process(t->m_Context, job, desc.m_Context, desc.m_Data);

    JobLock lock(t);
    PutDone(t, job, JOBSYSTEM_STATUS_FINISHED, result);
}

// A worker sleeps while no queued job is ready, so that a parent waiting for
// a child that is never pushed does not keep it busy: only a push, a cancel
// or the end of the system can change that. Canceled jobs moved on by a scan
// can make their parents ready, so such a scan is repeated first.
static void Worker(void* arg)
{
    JobThreadContext* t = (JobThreadContext*)arg;
    Lock(t);
    while (t->m_Run)
    {
        HJob job;
        uint32_t moved = 0;
        if (!SelectNext(t, &job, &moved))
        {
            // JobSystemWaitForReadyJobs may be waiting for the very jobs this scan moved, so it is
            // told before the scan is repeated.
            if (moved == 0)
                dmConditionVariable::Wait(t->m_WakeUp, t->m_Mutex);
            else
                dmConditionVariable::Broadcast(t->m_JobDone);
            continue;
        }
        // Raised under the same lock hold that took the job from the queue. Otherwise
        // JobSystemWaitForReadyJobs could see the job neither queued nor running and return too
        // early.
        ++t->m_Running;
        Unlock(t);
        Process(t, job);
        Lock(t);
        // Lowered only after Process has put the job into the done queue, so a count of 0 means
        // the outcomes are ready for the next update.
        --t->m_Running;
        dmConditionVariable::Broadcast(t->m_JobDone);
    }
    Unlock(t);
}

JobContext* JobSystemCreate(const JobSystemParams* params)
{
    if (!params)
        return 0;
    JobContext* context = new JobContext();
    context->m_Accepting = 1;
    context->m_HasWorkers = params->m_ThreadCount != 0;
    JobThreadContext* t = &context->m_ThreadContext;
    t->m_Context = context;
    // Starting at 1 keeps valid handles apart from INVALID_JOB: the first job in slot 0 gets
    // 0x0000000100000000.
    t->m_Generation = 1;
    t->m_Mutex = 0;
    t->m_WakeUp = 0;
    t->m_JobDone = 0;
    t->m_Running = 0;
    t->m_Run = false;
    // The mutex and both condition variables stay null here, which Lock, Unlock and Signal treat
    // as nothing to do.
    if (!context->m_HasWorkers)
        return context;

    const char* thread_name_prefix = params->m_ThreadNamePrefix ? params->m_ThreadNamePrefix : DEFAULT_THREAD_NAME_PREFIX;
    // At most 12 characters: with "_" and a two-digit number that makes 15, or 16 with the
    // terminator.
    dmAssert(strlen(thread_name_prefix) < 16-3);
    t->m_Mutex = dmMutex::New();
    t->m_WakeUp = dmConditionVariable::New();
    t->m_JobDone = dmConditionVariable::New();
    t->m_Running = 0;
    // Must be set before the first thread starts, since a worker that finds it false returns at
    // once.
    t->m_Run = true;
    context->m_Threads.SetCapacity(params->m_ThreadCount);
    for (uint32_t i = 0; i < params->m_ThreadCount; ++i)
    {
        char name[32];
        dmSnPrintf(name, sizeof(name), "%s_%d", thread_name_prefix, (int)i);
        context->m_Threads.Push(dmThread::New(Worker, WORKER_STACK_SIZE, t, name));
    }
    return context;
}

void JobSystemDestroy(JobContext* context)
{
    if (!context)
        return;
    JobThreadContext* t = &context->m_ThreadContext;
    // From here on JobSystemPushJob refuses new jobs, so the queue emptied below is not refilled
    // by later pushes.
    context->m_Accepting.fetch_sub(1);
    {
        JobLock lock(t);
        while (!t->m_WorkQueue.Empty())
            PutDone(t, t->m_WorkQueue.Pop(), JOBSYSTEM_STATUS_CANCELED, 0);
    }
    if (context->m_HasWorkers)
    {
        {
            // The flag changes under the mutex so that a worker cannot check it, miss the
            // broadcast and then go to sleep. The scope ends before the joins because a worker
            // needs the mutex to leave its loop.
            JobLock lock(t);
            t->m_Run = false;
            dmConditionVariable::Broadcast(t->m_WakeUp);
        }
        for (uint32_t i = 0; i < context->m_Threads.Size(); ++i)
            dmThread::Join(context->m_Threads[i]);
        // Only after the joins is it certain that no worker still uses these objects.
        dmConditionVariable::Delete(t->m_WakeUp);
        dmConditionVariable::Delete(t->m_JobDone);
        dmMutex::Delete(t->m_Mutex);
    }
    delete context;
}

uint32_t JobSystemGetWorkerCount(JobContext* context)
{
    return context->m_Threads.Size();
}

HJob JobSystemCreateJob(JobContext* context, JobDesc* desc)
{
    JobThreadContext* t = &context->m_ThreadContext;
    uint32_t index;
    uint32_t generation;
    {
        JobLock lock(t);
        if (t->m_Pool.Full())
            t->m_Pool.SetCapacity(t->m_Pool.Capacity() + POOL_GROWTH);
        index = t->m_Pool.Alloc();
        // The counter wraps past both reserved values: 0xFFFFFFFE is followed by 1.
        generation = t->m_Generation;
        // 0 and the freed marker are never a job's generation.
        t->m_Generation = generation + 1 == FREED_GENERATION ? 1 : generation + 1;
    }
    // Only this thread creates jobs, and no other thread can reach the new
    // item before it is pushed.
    JobItem* item = &t->m_Pool.Get(index);
    // Zero is INVALID_JOB for the four links and also clears the counts and flags, so nothing of
    // the slot's previous job remains.
    memset((void*)item, 0, sizeof(*item));
    item->m_TimeCreated = dmTime::GetMonotonicTime();
    item->m_Desc = *desc;
    item->m_Generation = generation;
    item->m_Status = JOBSYSTEM_STATUS_CREATED;
    // The cast comes before the shift, because shifting a 32-bit value by 32 is undefined.
    return ((HJob)generation << 32) | index;
}

int32_t JobSystemSetParent(JobContext* context, HJob child, HJob parent)
{
    JobThreadContext* t = &context->m_ThreadContext;
    JobLock lock(t);
    JobItem* item = FindItem(t, child);
    dmAssert(item != 0);
    // The child must not have been pushed yet. PutDone credits the parent recorded at that moment,
    // so a child linked after it was done would never be counted and the parent would wait
    // forever.
    dmAssert(item->m_Status == JOBSYSTEM_STATUS_CREATED);
    JobItem* parent_item = FindItem(t, parent);
    dmAssertMsg(parent_item != 0, "item != 0");
    dmAssertMsg(parent_item->m_Status <= JOBSYSTEM_STATUS_QUEUED, "parent->m_Status <= JOBSYSTEM_STATUS_QUEUED");
    dmAssert(item->m_Parent == INVALID_JOB);
    dmAssert(item->m_Sibling == INVALID_JOB);

    item->m_Parent = parent;
    // m_LastChild lets the child be appended without walking the list, which keeps the children in
    // the order they were linked.
    if (parent_item->m_LastChild != INVALID_JOB)
        FindItem(t, parent_item->m_LastChild)->m_Sibling = child;
    else
        parent_item->m_FirstChild = child;
    parent_item->m_LastChild = child;
    // From now on IsReady is false for the parent until this child has passed through PutDone.
    __atomic_add_fetch(&parent_item->m_NumChildren, 1, __ATOMIC_SEQ_CST);
    return 0;
}

JobSystemResult JobSystemPushJob(JobContext* context, HJob job)
{
    if (context->m_Accepting.load() == 0)
        return JOBSYSTEM_RESULT_SHUTTING_DOWN;
    JobThreadContext* t = &context->m_ThreadContext;
    JobSystemStatus status;
    {
        JobLock lock(t);
        JobItem* item = FindItem(t, job);
        dmAssertMsg(item != 0, "item.m_Generation == generation");
        // Only a job in status CREATED enters the queue, so a repeated push adds no second entry
        // and still returns OK unless the job was canceled.
        if (item->m_Status == JOBSYSTEM_STATUS_CREATED)
        {
            item->m_Status = JOBSYSTEM_STATUS_QUEUED;
            item->m_Flags |= FLAG_QUEUED;
            PushHandle(t->m_WorkQueue, job);
        }
        // Read under the lock, since a worker may change the status as soon as the lock is
        // released.
        status = item->m_Status;
    }
    if (status == JOBSYSTEM_STATUS_CANCELED)
        return JOBSYSTEM_RESULT_CANCELED;
    Signal(t);
    return JOBSYSTEM_RESULT_OK;
}

// Under the mutex.
static JobSystemResult Cancel(JobThreadContext* t, HJob job)
{
    JobItem* item = FindItem(t, job);
    if (!item)
        return JOBSYSTEM_RESULT_INVALID_JOB;

    JobSystemResult result = JOBSYSTEM_RESULT_CANCELED;
    switch (item->m_Status)
    {
        // Only the status changes here. A queued job stays in the work queue until its children
        // are counted and SelectNext moves it to the done queue.
        case JOBSYSTEM_STATUS_CREATED:
        case JOBSYSTEM_STATUS_QUEUED:
        case JOBSYSTEM_STATUS_CANCELED:
            item->m_Status = JOBSYSTEM_STATUS_CANCELED;
            break;
        // A running process function is not interrupted; PutDone reads the flag when it returns.
        // In status COMPLETING the callback already has its copy of status and result, so the flag
        // no longer alters them.
        case JOBSYSTEM_STATUS_PROCESSING:
        case JOBSYSTEM_STATUS_COMPLETING:
            item->m_Flags |= FLAG_CANCEL_REQUESTED;
            result = JOBSYSTEM_RESULT_CANCEL_PENDING;
            break;
        // The process function has returned but the callback is still to come, so it will report
        // CANCELED with result 0.
        case JOBSYSTEM_STATUS_FINISHED:
            item->m_Status = JOBSYSTEM_STATUS_CANCELED;
            item->m_Result = 0;
            break;
        case JOBSYSTEM_STATUS_FREE:
            dmAssertMsg(false, "item->m_Status == JOBSYSTEM_STATUS_CREATED || item->m_Status == JOBSYSTEM_STATUS_QUEUED || item->m_Status == JOBSYSTEM_STATUS_CANCELED");
            break;
    }

    // The recursion reaches the whole subtree. One running descendant is enough to turn the answer
    // into CANCEL_PENDING, even when the job itself was canceled at once.
    for (HJob child = item->m_FirstChild; child != INVALID_JOB; child = FindItem(t, child)->m_Sibling)
    {
        JobSystemResult child_result = Cancel(t, child);
        if (child_result == JOBSYSTEM_RESULT_INVALID_JOB)
            return result;
        if (child_result == JOBSYSTEM_RESULT_CANCEL_PENDING)
            result = JOBSYSTEM_RESULT_CANCEL_PENDING;
    }
    return result;
}

JobSystemResult JobSystemCancelJob(JobContext* context, HJob job)
{
    JobThreadContext* t = &context->m_ThreadContext;
    JobSystemResult result;
    {
        JobLock lock(t);
        result = Cancel(t, job);
    }
    // A worker waiting on jobs that are not ready moves canceled ones on.
    Signal(t);
    return result;
}

// Under the mutex: removes the job from its parent's child list.
static void UnlinkFromParent(JobThreadContext* t, JobItem* parent, HJob job)
{
    // The list has links in one direction only, so the walk remembers the predecessor whose link
    // must be changed.
    HJob previous = INVALID_JOB;
    HJob current = parent->m_FirstChild;
    while (current != INVALID_JOB && current != job)
    {
        previous = current;
        current = FindItem(t, current)->m_Sibling;
    }
    if (current == INVALID_JOB)
        return;
    HJob next = FindItem(t, job)->m_Sibling;
    if (previous == INVALID_JOB)
        parent->m_FirstChild = next;
    else
        FindItem(t, previous)->m_Sibling = next;
    // The tail moves back to the predecessor, or to INVALID_JOB when the only child leaves. A
    // stale tail would make the next JobSystemSetParent look up a freed job.
    if (parent->m_LastChild == job)
        parent->m_LastChild = previous;
}

// Under the mutex.
static void FreeJob(JobThreadContext* t, HJob job)
{
    JobItem* item = FindItem(t, job);
    dmAssertMsg(item != 0, "item.m_Generation == generation");
    if (item->m_Parent != INVALID_JOB)
    {
        // The parent may already have been freed, and then there is no list to leave.
        JobItem* parent = FindItem(t, item->m_Parent);
        if (parent)
            UnlinkFromParent(t, parent, job);
        item->m_Parent = INVALID_JOB;
    }
    item->m_Generation = FREED_GENERATION;
    item->m_Status = JOBSYSTEM_STATUS_FREE;
    item->m_Flags = 0;
    t->m_Pool.Free(HandleIndex(job), true);
}

// Under the mutex: a queued parent with a child that was never pushed can
// never become ready. Reported once per parent.
static void ReportOrphanedParents(JobThreadContext* t)
{
    for (uint32_t i = 0; i < t->m_WorkQueue.Size(); ++i)
    {
        HJob job = t->m_WorkQueue[i];
        JobItem* item = FindItem(t, job);
        // Parents already reported and jobs that can run are skipped.
        if ((item->m_Flags & FLAG_ORPHAN_REPORTED) || IsReady(item))
            continue;
        for (HJob child = item->m_FirstChild; child != INVALID_JOB; )
        {
            JobItem* child_item = FindItem(t, child);
            // The flag is tested instead of the status because the status moves on from QUEUED,
            // while the flag stays until the job is freed.
            if ((child_item->m_Flags & FLAG_QUEUED) == 0)
            {
                dmLogError("Job 0x%016" PRIx64 " can never run: its child job 0x%016" PRIx64 " was not pushed", job, child);
                item->m_Flags |= FLAG_ORPHAN_REPORTED;
                break;
            }
            child = child_item->m_Sibling;
        }
    }
}

// Under the mutex: whether a queued job can run now.
static bool HasReadyJob(JobThreadContext* t)
{
    // Canceled jobs count as well: they still need a scan to reach the done queue.
    for (uint32_t i = 0; i < t->m_WorkQueue.Size(); ++i)
        if (IsReady(FindItem(t, t->m_WorkQueue[i])))
            return true;
    return false;
}

void JobSystemWaitForReadyJobs(JobContext* context)
{
    JobThreadContext* t = &context->m_ThreadContext;
    if (!context->m_HasWorkers)
    {
        HJob job;
        while (SelectNext(t, &job))
            Process(t, job);
        return;
    }
    JobLock lock(t);
    // Both conditions are checked again after each wake-up, because a job that finishes can make
    // its parent ready.
    while (t->m_Running > 0 || HasReadyJob(t))
    {
        // Canceled jobs are moved on by a worker's scan; one is woken for them.
        dmConditionVariable::Signal(t->m_WakeUp);
        // Waiting gives up the mutex, which the workers need in order to take and finish jobs.
        dmConditionVariable::Wait(t->m_JobDone, t->m_Mutex);
    }
}

void JobSystemUpdate(JobContext* context, uint64_t time_budget)
{
    JobThreadContext* t = &context->m_ThreadContext;
    if (!context->m_HasWorkers)
    {
        uint64_t start = dmTime::GetMonotonicTime();
        while (!t->m_WorkQueue.Empty())
        {
            HJob job;
            if (!SelectNext(t, &job))
                break;
            Process(t, job);
            // The time is checked after each job, so one job may overrun the budget: with 1000 and
            // jobs of 600 each, the second ends at 1200 and the loop stops.
            if (time_budget == 0 || dmTime::GetMonotonicTime() - start > time_budget)
                break;
        }
    }

    // Take the whole done queue so that workers never wait on callbacks.
    dmRingBuffer<HJob> done;
    {
        JobLock lock(t);
        done.Swap(t->m_DoneQueue);
    }
    for (uint32_t i = 0; i < done.Size(); ++i)
    {
        HJob job = done[i];
        JobDesc desc;
        JobSystemStatus status;
        int32_t result;
        {
            JobLock lock(t);
            JobItem* item = FindItem(t, job);
            // A handle whose job no longer exists gets no callback.
            if (!item)
                continue;
            desc = item->m_Desc;
            status = item->m_Status;
            result = item->m_Result;
            // From here a cancel only returns CANCEL_PENDING; the callback uses the copies taken
            // above.
            item->m_Status = JOBSYSTEM_STATUS_COMPLETING;
        }
        // Called without the lock, so workers can go on taking and finishing jobs during a slow
        // callback.
        if (desc.m_Callback)
            desc.m_Callback(context, job, status, desc.m_Context, desc.m_Data, result);
        JobLock lock(t);
        // Freed only after the callback, so the handle passed to it still names a live job.
        FreeJob(t, job);
    }

    JobLock lock(t);
    // Hand the storage back for the next frame unless the queue has its own.
    if (t->m_DoneQueue.Capacity() == 0)
    {
        // Cleared first, so that the handles already dealt with do not return to the done queue
        // along with the storage.
        done.Clear();
        done.Swap(t->m_DoneQueue);
    }
    ReportOrphanedParents(t);
}
