// The content downloader fetching 1 GiB from nginx on loopback in 4 MiB
// blocks with 4 workers, beside what bounds it in the same run: curl
// fetching the file, dd writing 1 GiB with conv=fsync and md5sum reading it.
// The pass floor is 256 blocks / 4 per pass x 0.1 s = 6.4 s; the goal is
// the downloader within 1.1 x (floor + dd + md5sum).
//
//   build/benchmarks/bench_downloader
//   VK_BENCH_DOWNLOAD_MIB=256 build/benchmarks/bench_downloader   # smaller file
//
// Needs nginx, openssl, curl, dd and md5sum; a missing server skips the runs.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include "kwd_bridge.h"
#include "net_test_util.h"

namespace
{
    // Used for the downloader's block size, the pass floor and dd's block count; dd's "bs=4M" has
    // to stay equal to it.
    const uint64_t BLOCK = 4194304;
    const int32_t  WORKERS = 4;

    // The server, the content file and its checksum, prepared once and shared by all four
    // benchmarks. Any failing step returns early and leaves m_Ok false, which the benchmarks test
    // before their loops.
    struct Setup
    {
        nettest::Nginx   m_Nginx;
        nettest::TempDir m_Work;
        uint64_t         m_Size = 0;
        std::string      m_File, m_Url, m_Checksum;
        bool             m_Ok = false;

        Setup()
        {
            const char* mib = getenv("VK_BENCH_DOWNLOAD_MIB");
            m_Size = (uint64_t)(mib ? atoi(mib) : 1024) * 1048576u;
            if (!nettest::HaveProgram("curl") || !m_Nginx.Start())
                return;
            m_File = m_Nginx.Root() + "/content.bin";
            // The content is random, so its checksum differs from run to run and has to be
            // computed here.
            std::string make = "head -c " + std::to_string(m_Size) + " /dev/urandom > " + m_File;
            if (system(make.c_str()) != 0)
                return;
            FILE* p = popen(("md5sum " + m_File).c_str(), "r");
            char line[128] = {0};
            if (!p || !fgets(line, sizeof(line), p))
                return;
            pclose(p);
            // md5sum prints 32 hex digits before the file name, and only these are kept.
            m_Checksum = std::string(line).substr(0, 32);
            m_Url = "http://127.0.0.1:" + std::to_string(m_Nginx.m_HttpPort) + "/content.bin";
            // Points the documents folder of this process into the temporary folder. BM_Downloader
            // calls Get() first, so this is set before InitExtension runs.
            setenv("XDG_DOCUMENTS_DIR", (m_Work / "documents").c_str(), 1);
            m_Ok = true;
            fprintf(stderr, "bench_downloader: %llu MiB from nginx on 127.0.0.1:%d\n",
                    (unsigned long long)(m_Size >> 20), m_Nginx.m_HttpPort);
        }

        // Rounds the block count up, then divides as floating point. A 256 MiB file has 64 blocks,
        // so 64 / 4 * 0.1 = 1.6 s; 65 blocks would give 1.625 s, not a whole extra pass.
        double PassFloor() const { return (double)((m_Size + BLOCK - 1) / BLOCK) / WORKERS * 0.1; }

        static Setup& Get()
        {
            static Setup setup;
            return setup;
        }
    };

    // Times a shell command with its output dropped. The time includes starting the shell, and a
    // non-zero exit status marks the run as failed.
    void Command(benchmark::State& state, const std::string& command)
    {
        Setup& s = Setup::Get();
        if (!s.m_Ok)
        {
            state.SkipWithError("no nginx or curl");
            return;
        }
        for (auto _ : state)
        {
            if (system((command + " >/dev/null 2>&1").c_str()) != 0)
                state.SkipWithError(command.c_str());
        }
        state.SetBytesProcessed((int64_t)(state.iterations() * s.m_Size));
    }
}

static void BM_Downloader(benchmark::State& state)
{
    Setup& s = Setup::Get();
    if (!s.m_Ok)
    {
        state.SkipWithError("no nginx or curl");
        return;
    }
    Downloader::InitExtension((int32_t)BLOCK, 1, 5000, 60000, 3, 100, WORKERS, "", "");
    int round = 0;
    for (auto _ : state)
    {
        // A new id each round, so no round meets the content of an earlier one.
        std::string id = "bench_" + std::to_string(round++);
        Downloader::DownloadContent(s.m_Url, id, s.m_Checksum, KWDStringDict(), KWDStringDict(), 0);
        int32_t result;
        // State 0 is success, -1 and -4 end the wait as failures, and any other value means
        // polling again. The 10 ms sleep can add about that much to the result.
        while ((result = Downloader::GetState(id, s.m_Checksum)) != 0 && result != -1 && result != -4)
            usleep(10000);
        // Removing the content is clean-up, so it runs with the clock stopped.
        state.PauseTiming();
        if (result != 0)
            state.SkipWithError("the download failed");
        Downloader::RemoveContent(id);
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * s.m_Size));
    state.counters["pass_floor_s"] = s.PassFloor();
}

static void BM_Curl(benchmark::State& state)
{
    Setup& s = Setup::Get();
    Command(state, "curl -s -o " + (s.m_Work / "curl.bin") + " " + s.m_Url);
}

static void BM_DdFsync(benchmark::State& state)
{
    Setup& s = Setup::Get();
    // The count is a whole-number division: 1 GiB gives 256 blocks. The amount written equals the
    // file's size only when that is a multiple of 4 MiB.
    Command(state, "dd if=/dev/zero of=" + (s.m_Work / "dd.bin") + " bs=4M count=" + std::to_string(s.m_Size / BLOCK) +
                       " conv=fsync");
}

static void BM_Md5sum(benchmark::State& state)
{
    Command(state, "md5sum " + Setup::Get().m_File);
}

// Wall time is needed here and below because the work happens in other processes or in workers,
// whose CPU time is not that of the benchmark's own thread.
BENCHMARK(BM_Downloader)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curl)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DdFsync)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5sum)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
