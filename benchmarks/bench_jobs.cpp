#include <benchmark/benchmark.h>

#include "dlib/job_thread.h"

static int32_t Work(JobContext*, HJob, void*, void* data)
{
    return ++*(int32_t*)data;
}

static void Done(JobContext*, HJob, JobSystemStatus, void* context, void*, int32_t)
{
    ++*(int64_t*)context;
}

// Create, push and complete a batch of jobs on the updating thread; the
// pool and queues are reused from the first iteration on.
static void BM_JobsWithoutWorkers(benchmark::State& state)
{
    JobSystemParams params = {"bench", 0};
    JobContext* context = JobSystemCreate(&params);
    const int batch = (int)state.range(0);
    int32_t counter = 0;
    int64_t completed = 0;
    JobDesc desc = {Work, Done, &completed, &counter};
    for (auto _ : state)
    {
        for (int i = 0; i < batch; ++i)
            JobSystemPushJob(context, JobSystemCreateJob(context, &desc));
        JobSystemUpdate(context, UINT64_MAX);
    }
    state.SetItemsProcessed(completed);
    JobSystemDestroy(context);
}
BENCHMARK(BM_JobsWithoutWorkers)->Arg(1)->Arg(64)->Arg(1024);

// A batch through one worker and back, as the engine's frame does it.
static void BM_JobsOneWorker(benchmark::State& state)
{
    JobSystemParams params = {"bench", 1};
    JobContext* context = JobSystemCreate(&params);
    const int batch = (int)state.range(0);
    int32_t counter = 0;
    int64_t completed = 0;
    JobDesc desc = {Work, Done, &completed, &counter};
    for (auto _ : state)
    {
        int64_t target = completed + batch;
        for (int i = 0; i < batch; ++i)
            JobSystemPushJob(context, JobSystemCreateJob(context, &desc));
        while (completed < target)
            JobSystemUpdate(context, 0);
    }
    state.SetItemsProcessed(completed);
    JobSystemDestroy(context);
}
BENCHMARK(BM_JobsOneWorker)->Arg(1)->Arg(64);
