#ifndef DM_JOB_THREAD_H
#define DM_JOB_THREAD_H

#include <stdint.h>

// Job system: the owning thread creates jobs, ties them into parent-child
// trees and pushes them; workers run the process functions; the owning
// thread runs the completion callbacks in JobSystemUpdate. A parent is
// processed only after all its children have been processed. Without
// workers the jobs run inside JobSystemUpdate.
//
// Every call except the process functions is made from the owning thread.

struct JobContext;

// Generation in the high 32 bits, slot in the low 32 bits.
typedef uint64_t HJob;
const HJob INVALID_JOB = 0;

enum JobSystemStatus : int32_t
{
    JOBSYSTEM_STATUS_FREE       = 0,
    JOBSYSTEM_STATUS_CREATED    = 1,
    JOBSYSTEM_STATUS_QUEUED     = 2,
    JOBSYSTEM_STATUS_PROCESSING = 3,
    JOBSYSTEM_STATUS_FINISHED   = 4,
    JOBSYSTEM_STATUS_COMPLETING = 5,
    JOBSYSTEM_STATUS_CANCELED   = 6,
};

enum JobSystemResult : int32_t
{
    JOBSYSTEM_RESULT_OK             = 0,
    JOBSYSTEM_RESULT_SHUTTING_DOWN  = 1,
    JOBSYSTEM_RESULT_INVALID_JOB    = 2,
    JOBSYSTEM_RESULT_CANCELED       = 3,
    JOBSYSTEM_RESULT_CANCEL_PENDING = 4,
};

// The enumerator's name; "RESULT_UNDEFINED" for other values.
const char* JobSystemResultToString(JobSystemResult result);

// Runs on a worker (or inside the update without workers).
typedef int32_t (*FJobProcess)(JobContext* context, HJob job, void* job_context, void* data);
// Runs inside JobSystemUpdate; status is FINISHED or CANCELED.
typedef void (*FJobCallback)(JobContext* context, HJob job, JobSystemStatus status, void* job_context, void* data, int32_t result);

struct JobSystemParams
{
    const char* m_ThreadNamePrefix; // null: "vorkanjob"; at most 12 characters
    uint8_t     m_ThreadCount;      // 0: no workers
};

struct JobDesc
{
    FJobProcess  m_Process;
    FJobCallback m_Callback;        // may be null
    void*        m_Context;
    void*        m_Data;
};

// Null parameters give null.
JobContext* JobSystemCreate(const JobSystemParams* params);
// Jobs still queued are dropped without callbacks; a running job finishes
// first. Null is ignored.
void JobSystemDestroy(JobContext* context);
uint32_t JobSystemGetWorkerCount(JobContext* context);

// A new job in status CREATED.
HJob JobSystemCreateJob(JobContext* context, JobDesc* desc);
// Links a created child to a created or queued parent. Stale handles and
// wrong states are fatal assertions. Every linked child must be pushed.
int32_t JobSystemSetParent(JobContext* context, HJob child, HJob parent);
// Queues a created job: OK, SHUTTING_DOWN, or CANCELED for a canceled job.
JobSystemResult JobSystemPushJob(JobContext* context, HJob job);
// Cancels the job and its children: CANCELED, CANCEL_PENDING when a job is
// running, INVALID_JOB for a job that no longer exists.
JobSystemResult JobSystemCancelJob(JobContext* context, HJob job);
// Returns once no queued job is ready and none is running: the workers have
// run every job that could run (without workers they run here). Their
// completions are left to JobSystemUpdate. A parent whose child is never
// pushed is not waited for.
void JobSystemWaitForReadyJobs(JobContext* context);
// Without workers runs queued jobs (one for a budget of 0, else until the
// budget in microseconds is spent); then runs the completion callbacks.
void JobSystemUpdate(JobContext* context, uint64_t time_budget);

#endif
