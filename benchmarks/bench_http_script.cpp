// http.request round trips from a game-object script to an nginx on
// loopback that the benchmark starts itself, beside curl fetching the same
// file in the same run. Each iteration is 50 GETs one after the other: the
// script issues the next request from the callback of the last, and the
// frame loop (game-object update and message dispatch, no drawing) runs
// until the 50th response is delivered. curl: one process fetching the URL
// 50 times over a kept-alive connection.
//
//   build/bench/benchmarks/bench_http_script
//
// Needs nginx and curl on the PATH; a missing one skips the runs.
#include <benchmark/benchmark.h>

#include "bench_window.h"

#include <chrono>

#include "http_extension.h"
#include "net_test_util.h"
#include "script_probe.h"
#include "world_fixture.h"

namespace
{
    const int FETCHES = 50;

    struct Server
    {
        nettest::Nginx m_Nginx;
        bool           m_Ok = false;

        Server()
        {
            m_Ok = nettest::HaveProgram("nginx") && m_Nginx.Start();
            if (!m_Ok)
                return;
            for (int size : {1024, 65536})
                nettest::WriteFile(m_Nginx.Root() + "/" + std::to_string(size) + ".bin", std::string((size_t)size, 'x'));
            fprintf(stderr, "bench_http_script: nginx on 127.0.0.1:%d; %d GETs per iteration\n", m_Nginx.m_HttpPort, FETCHES);
        }

        std::string Url(int64_t size) const
        {
            return "http://127.0.0.1:" + std::to_string(m_Nginx.m_HttpPort) + "/" + std::to_string(size) + ".bin";
        }

        static Server& Get()
        {
            static Server server;
            return server;
        }
    };

    const char* FETCH = R"(
        function fetch(url, n)
            local left = n
            local function one()
                http.request(url, 'GET', function(self, id, t)
                    if t.status ~= 200 then failed = true end
                    left = left - 1
                    if left == 0 then done = true else one() end
                end)
            end
            one()
        end
    )";

    // A scene with the http module and the probe script.
    struct HttpScene : gamesystest::World
    {
        httptest::HttpExtension m_Http;

        HttpScene()
        : World(g_BenchWindow),
          m_Http(m_Registry, m_Config, L)
        {
            scriptprobe::Reset(L);
            luaL_dostring(L, FETCH);
            LoadMain("/scripting/probe.collectionc");
        }

        bool Global(const char* name)
        {
            lua_getglobal(L, name);
            const bool value = lua_toboolean(L, -1);
            lua_pop(L, 1);
            return value;
        }

        // FETCHES round trips; false on a failure or after 60 s.
        bool Fetch(const std::string& url)
        {
            lua_pushboolean(L, 0);
            lua_setglobal(L, "done");
            scriptprobe::Queue(L, "fetch('" + url + "', " + std::to_string(FETCHES) + ")");
            const auto start = std::chrono::steady_clock::now();
            dmGameObject::UpdateContext context;
            context.m_DT = 1.0f / 60.0f;
            while (!Global("done"))
            {
                dmGameObject::Update(m_Collection, &context);
                dmGameObject::PostUpdate(m_Collection);
                if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60))
                    return false;
            }
            return !Global("failed");
        }
    };

    void BM_LuaHttpRequest(benchmark::State& state)
    {
        Server& server = Server::Get();
        if (!server.m_Ok)
        {
            state.SkipWithError("nginx missing");
            return;
        }
        HttpScene scene;
        if (!scene.m_Http.Ok())
        {
            state.SkipWithError("no http service");
            return;
        }
        const std::string url = server.Url(state.range(0));
        for (auto _ : state)
        {
            if (!scene.Fetch(url))
            {
                state.SkipWithError("a request failed");
                break;
            }
        }
        state.SetBytesProcessed(state.iterations() * FETCHES * state.range(0));
        state.SetItemsProcessed(state.iterations() * FETCHES);
    }

    void BM_CurlGet(benchmark::State& state)
    {
        Server& server = Server::Get();
        if (!server.m_Ok || !nettest::HaveProgram("curl"))
        {
            state.SkipWithError("nginx or curl missing");
            return;
        }
        std::vector<std::string> args = {"curl", "-s", "-S", "--fail"};
        for (int i = 0; i < FETCHES; ++i)
        {
            args.push_back("-o");
            args.push_back("/dev/null");
            args.push_back(server.Url(state.range(0)));
        }
        for (auto _ : state)
        {
            if (!nettest::RunProgram(args))
            {
                state.SkipWithError("curl failed");
                break;
            }
        }
        state.SetBytesProcessed(state.iterations() * FETCHES * state.range(0));
        state.SetItemsProcessed(state.iterations() * FETCHES);
    }

    BENCHMARK(BM_LuaHttpRequest)->Arg(1024)->Arg(65536)->ArgName("size")->UseRealTime()->Unit(benchmark::kMillisecond);
    BENCHMARK(BM_CurlGet)->Arg(1024)->Arg(65536)->ArgName("size")->UseRealTime()->Unit(benchmark::kMillisecond);
}

int main(int argc, char** argv)
{
    return RunBenchmarksInWindow(argc, argv);
}
