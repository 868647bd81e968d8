// HTTP GET throughput on loopback against an nginx that the benchmark starts
// itself, for this client and, side by side in the same run, for curl
// fetching the same file. Each iteration is 50 GETs over one kept-alive
// connection (curl: one process fetching the URL 50 times).
//
//   build/benchmarks/bench_http                      # all sizes, http and https
//   build/benchmarks/bench_http --benchmark_filter=Http/65536
//
// Needs nginx, openssl and curl on the PATH; a missing one skips the runs.
#include <benchmark/benchmark.h>

#include "dlib/http_client.h"
#include "dlib/sslsocket.h"
#include "net_test_util.h"

namespace
{
    const int FETCHES = 50;

    // One nginx for the whole process, holding the files that both benchmarks fetch. m_Ok stays
    // false if a program is missing or the start fails, and each benchmark checks it before use.
    struct Server
    {
        nettest::Nginx m_Nginx;
        bool           m_Ok = false;

        Server()
        {
            if (!nettest::HaveProgram("nginx") || !nettest::HaveProgram("openssl"))
                return;
            m_Ok = m_Nginx.Start();
            if (!m_Ok)
                return;
            // A file is named by its size, so 65536 becomes /65536.bin. Both benchmarks build
            // their paths from state.range(0) in the same way, so a size added to Sizes must be
            // added here too.
            for (int size : {1024, 65536, 1048576})
                nettest::WriteFile(m_Nginx.Root() + "/" + std::to_string(size) + ".bin", std::string((size_t)size, 'x'));
            // The https runs need the test CA, so it is handed to the socket layer before any
            // client is created.
            std::string pem = nettest::ReadFile(nettest::Certificates::Get().CA());
            dmSSLSocket::SetSslPublicKeys((const uint8_t*)pem.data(), (uint32_t)pem.size());
            fprintf(stderr, "bench_http: nginx on 127.0.0.1:%d (http) and :%d (https); %d GETs per iteration\n",
                    m_Nginx.m_HttpPort, m_Nginx.m_HttpsPort, FETCHES);
        }

        std::string Url(bool secure) const
        {
            return std::string(secure ? "https" : "http") + "://localhost:"
                   + std::to_string(secure ? m_Nginx.m_HttpsPort : m_Nginx.m_HttpPort);
        }

        static Server& Get()
        {
            // Started on the first call and shared by all later runs. A failed start is not tried
            // again, so every later run is skipped as well.
            static Server server;
            return server;
        }
    };

    // Adds up the length of each delivered piece, so a body that arrives in several calls is still
    // counted in full.
    void CountBytes(dmHttpClient::HResponse, void* user_data, int, const void*, uint32_t length, int32_t, uint32_t,
                    uint32_t, uint32_t, const char*)
    {
        *(uint64_t*)user_data += length;
    }

    // state.range(0): file size; state.range(1): 1 for https.
    void BM_HttpClientGet(benchmark::State& state)
    {
        Server& server = Server::Get();
        if (!server.m_Ok)
        {
            state.SkipWithError("nginx or openssl missing");
            return;
        }
        // The client keeps a pointer to this counter through m_Userdata, so it has to outlive the
        // client, which is deleted below.
        uint64_t received = 0;
        dmHttpClient::NewParams params;
        dmHttpClient::SetDefaultParams(&params);
        params.m_Userdata = &received;
        params.m_HttpContent = CountBytes;
        dmURI::Parts uri;
        dmURI::Parse(server.Url(state.range(1) != 0).c_str(), &uri);
        dmHttpClient::HClient client = dmHttpClient::New(&params, &uri, 0);
        std::string path = "/" + std::to_string(state.range(0)) + ".bin";
        for (auto _ : state)
        {
            for (int i = 0; i < FETCHES; ++i)
            {
                if (dmHttpClient::Get(client, path.c_str()) != dmHttpClient::RESULT_OK)
                {
                    state.SkipWithError("GET failed");
                    break;
                }
            }
        }
        dmHttpClient::Delete(client);
        state.SetBytesProcessed((int64_t)received);
        state.SetItemsProcessed(state.iterations() * FETCHES);
    }

    void BM_CurlGet(benchmark::State& state)
    {
        Server& server = Server::Get();
        if (!server.m_Ok || !nettest::HaveProgram("curl"))
        {
            state.SkipWithError("nginx, openssl or curl missing");
            return;
        }
        std::string url = server.Url(state.range(1) != 0) + "/" + std::to_string(state.range(0)) + ".bin";
        std::vector<std::string> args = {"curl", "-s", "-S", "--fail", "--cacert", nettest::Certificates::Get().CA()};
        // curl pairs each -o with one URL, so the option is repeated for all 50; otherwise the
        // later bodies would go to standard output.
        for (int i = 0; i < FETCHES; ++i)
        {
            args.push_back("-o");
            args.push_back("/dev/null");
            args.push_back(url);
        }
        // Each iteration starts a new curl, so process start and connection setup are part of its
        // time.
        for (auto _ : state)
        {
            if (!nettest::RunProgram(args))
            {
                state.SkipWithError("curl failed");
                break;
            }
        }
        // Computed from the file size because curl discards the data: 50 files of 1024 bytes count
        // as 51,200 bytes per iteration.
        state.SetBytesProcessed(state.iterations() * FETCHES * state.range(0));
        state.SetItemsProcessed(state.iterations() * FETCHES);
    }

    void Sizes(benchmark::internal::Benchmark* b)
    {
        // The order {size, secure} must match state.range(0), state.range(1) and the argument
        // names. Real time is used because nginx and curl work in other processes, whose CPU time
        // would not be counted here.
        for (int secure : {0, 1})
            for (int size : {1024, 65536, 1048576})
                b->Args({size, secure});
        b->ArgNames({"size", "tls"})->UseRealTime()->Unit(benchmark::kMillisecond);
    }
}

BENCHMARK(BM_HttpClientGet)->Apply(Sizes);
BENCHMARK(BM_CurlGet)->Apply(Sizes);
