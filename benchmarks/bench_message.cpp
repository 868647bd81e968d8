/*
 * Measures the cost of a message from post to handler on a single thread, with a handler that does
 * nothing, so that only the message system is timed.
 */
#include <benchmark/benchmark.h>

#include "dlib/message.h"

static void Ignore(dmMessage::Message*, void*)
{
}

// Post a batch of small messages, then dispatch them all.
static void BM_MessagePostDispatch(benchmark::State& state)
{
    dmMessage::HSocket socket;
    dmMessage::NewSocket("bench", &socket);
    dmMessage::URL receiver;
    dmMessage::ResetURL(&receiver);
    receiver.m_Socket = socket;
    const int batch = (int)state.range(0);
    uint64_t payload[4] = {1, 2, 3, 4};
    for (auto _ : state)
    {
        for (int i = 0; i < batch; ++i)
            dmMessage::Post(0, &receiver, 1, 0, 0, payload, sizeof(payload), 0);
        // Dispatching inside the loop empties the socket, so the next iteration doesn't start with
        // queued messages.
        benchmark::DoNotOptimize(dmMessage::Dispatch(socket, Ignore, 0));
    }
    state.SetItemsProcessed(state.iterations() * batch);
    dmMessage::DeleteSocket(socket);
}
BENCHMARK(BM_MessagePostDispatch)->Arg(1)->Arg(64)->Arg(1024);
