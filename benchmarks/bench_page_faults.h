// Minor page faults per iteration as a benchmark counter: fresh memory is
// what separates runs of equal instruction counts on a virtual machine.
#ifndef VK_BENCH_PAGE_FAULTS_H
#define VK_BENCH_PAGE_FAULTS_H

#include <sys/resource.h>

#include <benchmark/benchmark.h>

namespace bench
{
    inline long MinorFaults()
    {
        rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    }

    // Counts from construction to the end of the scope, which should
    // enclose the benchmark loop only.
    struct PageFaultCounter
    {
        explicit PageFaultCounter(benchmark::State& state) : m_State(state), m_Start(MinorFaults()) {}
        ~PageFaultCounter()
        {
            m_State.counters["page_faults"] = benchmark::Counter((double)(MinorFaults() - m_Start), benchmark::Counter::kAvgIterations);
        }
        benchmark::State& m_State;
        long m_Start;
    };
}

#endif
