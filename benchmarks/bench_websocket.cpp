// WebSocket echo rate on loopback against one python3-websockets server
// that the benchmark starts itself: this client (a connection of the
// websocket extension and its worker) and, side by side in the same run, a
// python3-websockets client. Each iteration echoes 1000 binary messages
// with at most 100 unanswered.
//
//   build/bench/benchmarks/bench_websocket
//   build/bench/benchmarks/bench_websocket --benchmark_filter=/65536
#include <stdio.h>

#include <benchmark/benchmark.h>

#include "websocket_test_client.h"

namespace
{
    const int MESSAGES = 1000;
    const int IN_FLIGHT = 100;

    // Both benchmarks share this one server. The static is initialised on the first call only, so
    // a failed start is remembered as null and later calls do not try again; a started server
    // stays up until the process ends.
    wstest::Server* EchoServer()
    {
        static wstest::Server* server = [] {
            wstest::Server* s = new wstest::Server();
            if (!s->Start("websockets"))
            {
                delete s;
                return (wstest::Server*)0;
            }
            return s;
        }();
        return server;
    }

    // state.range(0): message size.
    void BM_WebsocketEcho(benchmark::State& state)
    {
        wstest::Server* server = EchoServer();
        if (!server)
            return state.SkipWithError("python3-websockets server did not start");
        wstest::Client client;
        dmWebsocket::WebsocketConnection* conn = client.Open(server->Url("ws", "127.0.0.1", "/echo"));
        // Opening and connecting happen before the timed loop, so the handshake is not part of the
        // echo rate.
        if (!wstest::Client::WaitState(conn, dmWebsocket::STATE_CONNECTED))
            return state.SkipWithError("no connection");
        const std::string payload((size_t)state.range(0), 'x');
        for (auto _ : state)
        {
            // The counters restart in each iteration, and the loop below ends only when all 1000
            // echoes are in, so no message is left in flight for the next iteration.
            int sent = 0, received = 0;
            while (received < MESSAGES)
            {
                // Refills the window. The first pass sends 100 messages; if 30 echoes then arrive,
                // sent - received drops to 70 and 30 more go out.
                for (; sent < MESSAGES && sent - received < IN_FLIGHT; ++sent)
                    wstest::Client::Send(conn, payload);
                size_t got = wstest::Client::Take(conn).size();
                received += (int)got;
                // Sleeps only when nothing had arrived, so a steady stream is drained without
                // pauses.
                if (!got)
                    dmTime::Sleep(500);
            }
        }
        state.SetItemsProcessed(state.iterations() * MESSAGES);
        // Counts each payload once, although it travels to the server and back.
        state.SetBytesProcessed(state.iterations() * MESSAGES * state.range(0));
    }
    // Wall time is used because the server and the connection's worker do much of the work outside
    // this thread, where its CPU time would not show it.
    BENCHMARK(BM_WebsocketEcho)->Arg(64)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

    // The python3-websockets client on the same server; its own clock.
    void BM_PythonClientEcho(benchmark::State& state)
    {
        wstest::Server* server = EchoServer();
        if (!server)
            return state.SkipWithError("python3-websockets server did not start");
        // The script gets the same URL, message size, message count and window as the client
        // above, which keeps the two results comparable.
        std::string command = "/usr/bin/python3 " + std::string(VK_WEBSOCKET_TEST_DATA) + "/ws_bench_client.py "
                              + server->Url("ws", "127.0.0.1", "/echo") + " " + std::to_string(state.range(0)) + " "
                              + std::to_string(MESSAGES) + " " + std::to_string(IN_FLIGHT);
        for (auto _ : state)
        {
            double seconds = 0;
            FILE* p = popen(command.c_str(), "r");
            // Anything but a number on the script's output becomes 0, which the check below
            // reports as a failure after the pipe is closed.
            if (!p || fscanf(p, "%lf", &seconds) != 1)
                seconds = 0;
            if (p)
                pclose(p);
            if (seconds <= 0)
                return state.SkipWithError("python client failed");
            // Only the seconds the script prints are counted; starting the process and waiting for
            // it here do not enter the result by themselves.
            state.SetIterationTime(seconds);
        }
        state.SetItemsProcessed(state.iterations() * MESSAGES);
        state.SetBytesProcessed(state.iterations() * MESSAGES * state.range(0));
    }
    BENCHMARK(BM_PythonClientEcho)->Arg(64)->Arg(65536)->Unit(benchmark::kMillisecond)->UseManualTime();
}
