// The demo: worker threads post positions to a message socket, the main
// thread dispatches them into a typed buffer and reports through the log.

#define DLIB_LOG_DOMAIN "DEMO"
#include "dlib/buffer.h"
#include "dlib/dlib.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "dlib/message.h"
#include "dlib/thread.h"
#include "dlib/vmath.h"
#include "dlib/dmtime.h"

#include "archive_demo.h"

#include <atomic>
#include <stdio.h>
#include <string.h>

namespace
{
    const uint32_t WORKERS = 3;
    const uint32_t MESSAGES_PER_WORKER = 1000;

    // Sent as the raw bytes of the struct. m_Sequence counts from 0 within one worker and picks
    // the slot in the buffer.
    struct PositionMessage
    {
        uint32_t m_Sequence;
        float    m_Position[3];
    };

    // Each thread gets a pointer into the array in main, so that array must stay alive until the
    // thread is joined.
    struct Worker
    {
        uint32_t          m_Index;
        dmMessage::URL    m_Receiver;
        dmMessage::URL    m_Sender;
    };

    // Touched only by the main thread, inside OnMessage or between dispatches, so plain fields are
    // enough. m_Positions points into the buffer and is valid until the buffer is destroyed.
    struct Collector
    {
        float*   m_Positions;
        uint32_t m_Stride;
        uint32_t m_Received;
        uint32_t m_NextSequence[WORKERS];
        bool     m_InOrder;
    };

    // Atomic because CountLine runs on the log thread while main reads the count.
    std::atomic<uint32_t> g_ListenerLines(0);

    void CountLine(LogSeverity, const char*, const char*)
    {
        ++g_ListenerLines;
    }

    void WorkerMain(void* arg)
    {
        Worker* w = (Worker*)arg;
        HashValue64 id = dmHashString64("position");
        for (uint32_t i = 0; i < MESSAGES_PER_WORKER; ++i)
        {
            dmVMath::Vector3 p((float)w->m_Index, (float)i, (float)(w->m_Index * i));
            PositionMessage m = {i, {p.getX(), p.getY(), p.getZ()}};
            // The worker index travels beside the payload as user data, where OnMessage reads it
            // back as m_UserData1.
            dmMessage::Post(&w->m_Sender, &w->m_Receiver, id, w->m_Index, 0, &m, sizeof(m), 0);
        }
    }

    void OnMessage(dmMessage::Message* message, void* user)
    {
        Collector* c = (Collector*)user;
        const PositionMessage* m = (const PositionMessage*)message->m_Data;
        uint32_t worker = (uint32_t)message->m_UserData1;
        // The expected number advances even on a mismatch, so it also serves as the count of
        // messages per worker that main logs.
        if (m->m_Sequence != c->m_NextSequence[worker]++)
            c->m_InOrder = false;
        // Each worker owns a run of 1000 slots: worker 2 with sequence 5 writes slot 2 * 1000 + 5
        // = 2005. The byte stride is divided back to floats because the pointer is a float
        // pointer.
        float* out = c->m_Positions + (worker * MESSAGES_PER_WORKER + m->m_Sequence) * (c->m_Stride / sizeof(float));
        memcpy(out, m->m_Position, sizeof(m->m_Position));
        ++c->m_Received;
    }
}

int main(int argc, char** argv)
{
    dLib::SetDebugMode(true);
    // Switched on before the names are hashed, so that the worker paths can be turned back into
    // text for the log.
    dmHashEnableReverseHash(true);
    dmLog::LogParams log_params;
    dmLog::LogInitialize(&log_params);
    dmLog::RegisterLogListener(CountLine);
    dmBuffer::NewContext();

    dmMessage::HSocket socket;
    if (dmMessage::NewSocket("demo", &socket) != dmMessage::MESSAGE_RESULT_OK)
    {
        dmLogError("Could not create the demo socket");
        return 1;
    }

    const dmBuffer::StreamDeclaration streams[] = {
        {dmHashString64("position"), dmBuffer::VALUE_TYPE_FLOAT32, 3, 0},
    };
    dmBuffer::HBuffer buffer = 0;
    dmBuffer::Create(WORKERS * MESSAGES_PER_WORKER, streams, 1, &buffer);
    Collector collector = {};
    collector.m_InOrder = true;
    uint32_t count = 0, components = 0;
    dmBuffer::GetStream(buffer, dmHashString64("position"), (void**)&collector.m_Positions, &count, &components, &collector.m_Stride);
    // GetStream gives the stride in floats; from here on the field holds bytes.
    collector.m_Stride *= sizeof(float);

    Worker workers[WORKERS];
    dmThread::Thread threads[WORKERS];
    char name[32];
    for (uint32_t i = 0; i < WORKERS; ++i)
    {
        snprintf(name, sizeof(name), "worker_%u", i);
        workers[i].m_Index = i;
        dmMessage::ResetURL(&workers[i].m_Receiver);
        workers[i].m_Receiver.m_Socket = socket;
        dmMessage::ResetURL(&workers[i].m_Sender);
        workers[i].m_Sender.m_Path = dmHashString64(name);
        threads[i] = dmThread::New(WorkerMain, 0x10000, &workers[i], name);
    }

    const uint32_t total = WORKERS * MESSAGES_PER_WORKER;
    // One dispatch may deliver only part of the 3000 messages, so the loop goes by the number
    // received.
    while (collector.m_Received < total)
        dmMessage::DispatchBlocking(socket, OnMessage, &collector);
    for (uint32_t i = 0; i < WORKERS; ++i)
    {
        dmThread::Join(threads[i]);
        dmLogInfo("%s posted %u positions", dmHashReverseSafe64(workers[i].m_Sender.m_Path), collector.m_NextSequence[i]);
    }

    // Slot 2999 belongs to worker 2, sequence 999, so the values logged are (2, 999, 1998).
    float* last = collector.m_Positions + (total - 1) * (collector.m_Stride / sizeof(float));
    dmLogInfo("received %u messages on '%s', %s per sender; last position (%g, %g, %g)",
              collector.m_Received, dmMessage::GetSocketName(socket),
              collector.m_InOrder ? "in order" : "OUT OF ORDER", last[0], last[1], last[2]);

    // The game archive packed from examples/demo/content.
    bool archive_ok = ReadDemoArchive(argc > 1 ? argv[1] : VK_DEMO_ARCHIVE);

    dmBuffer::Destroy(buffer);
    dmBuffer::DeleteContext();
    dmMessage::DeleteSocket(socket);
    // The log must drain before the counter is read and the listener removed, or late lines would
    // be missing from the total.
    while (dmLog::GetPendingCount() > 0)
        dmTime::Sleep(1000);
    uint32_t heard = g_ListenerLines;
    dmLog::UnregisterLogListener(CountLine);
    dmLog::LogFinalize();
    printf("demo: %u log lines reached the listener on the log thread\n", heard);
    return collector.m_InOrder && collector.m_Received == total && archive_ok ? 0 : 1;
}
