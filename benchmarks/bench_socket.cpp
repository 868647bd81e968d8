/*
 * Each round fills the selector anew before it polls, so the time covers building the set of
 * sockets as well as the select call. The 1, 16 or 64 sockets are opened once before the loop and
 * deleted after it.
 */
#include <benchmark/benchmark.h>

#include "dlib/socket.h"

#include <vector>

// A zero-millisecond readiness wait over N idle UDP sockets.
static void BM_SocketSelectIdle(benchmark::State& state)
{
    std::vector<dmSocket::Socket> sockets((size_t)state.range(0));
    for (dmSocket::Socket& s : sockets)
        dmSocket::New(dmSocket::DOMAIN_IPV4, dmSocket::TYPE_DGRAM, dmSocket::PROTOCOL_UDP, &s);
    dmSocket::Selector selector;
    for (auto _ : state)
    {
        dmSocket::SelectorZero(&selector);
        for (dmSocket::Socket s : sockets)
            dmSocket::SelectorSet(&selector, dmSocket::SELECTOR_KIND_READ, s);
        benchmark::DoNotOptimize(dmSocket::Select(&selector, 0));
    }
    for (dmSocket::Socket s : sockets)
        dmSocket::Delete(s);
}
BENCHMARK(BM_SocketSelectIdle)->Arg(1)->Arg(16)->Arg(64);
