// Process entry, the run-loop record and the six functions the application
// shell calls.
#define DLIB_LOG_DOMAIN "ENGINE"

#include "engine/engine_private.h"
#include "engine/engine_capture.h"
#include "engine/engine_options.h"

#include <stdlib.h>
#include <string.h>

#include "crash/crash.h"
#include "ddf/ddf.h"
#include "dlib/dlib.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "dlib/socket.h"
#include "dlib/sslsocket.h"
#include "dlib/thread.h"

namespace dmEngine
{
    // The engine web service does not exist in this system.
    static void* g_EngineService = 0;
    // Registered with the log each time it starts.
    static dmLog::FLogListener g_ProgramLogListener = 0;

    // The listener is only read in dmEngineInitialize, so it has to be set before the run loop
    // starts.
    void SetProgramLogListener(dmLog::FLogListener listener)
    {
        g_ProgramLogListener = listener;
    }

    int RunLoop(const RunLoopParams* params)
    {
        return dmGraphics::AppBootstrap(params->m_Argc, params->m_Argv, params->m_AppCtx, params->m_AppCreate,
                                        params->m_AppDestroy, params->m_EngineCreate, params->m_EngineDestroy,
                                        params->m_EngineUpdate, params->m_EngineGetResult);
    }

    static void AppCreate(void* context)
    {
        dmEngineInitialize();
    }

    static void AppDestroy(void* context)
    {
        dmEngineFinalize();
    }
}

// Sockets are started before the log, and dmEngineFinalize stops them after it, so they are there
// for as long as the log runs.
int dmEngineInitialize()
{
    dLib::SetDebugMode(false);
    dmThread::SetThreadName(dmThread::GetCurrentThread(), "engine_main");
    // Follows the debug mode set above, so reverse hashing is off here.
    dmHashEnableReverseHash(dLib::IsDebugMode());
    dmCrash::Init(dmEngine::ENGINE_VERSION, dmEngine::ENGINE_REVISION);
    dmDDF::RegisterAllTypes();
    dmSocket::Initialize();
    dmLog::LogParams log_params;
    dmLog::LogInitialize(&log_params);
    if (dmEngine::g_ProgramLogListener)
        dmLog::RegisterLogListener(dmEngine::g_ProgramLogListener);
    return 0;
}

void dmEngineFinalize()
{
    dmGraphics::Finalize();
    dmLog::LogFinalize();
    dmSSLSocket::Finalize();
    dmSocket::Finalize();
}

// Returns null when the adapter cannot be installed or the engine fails to initialise. The adapter
// comes before New, so its failure leaves no engine to delete.
void* dmEngineCreate(int argc, char** argv)
{
    const char* adapter = dmEngine::FindOption(argc, argv, dmEngine::OPTION_GRAPHICS_ADAPTER);
    if (!dmGraphics::InstallAdapter(dmGraphics::GetAdapterFamily(adapter)))
        return 0;

    dmEngine::HEngine engine = dmEngine::New(dmEngine::g_EngineService);
    if (!dmEngine::Init(engine, argc, argv))
    {
        // The caller only gets null and could not delete the engine itself.
        dmEngine::Delete(engine);
        return 0;
    }
    return engine;
}

// Frees the stored reboot arguments before the engine that holds them; free accepts null, so an
// empty slot needs no test. dmEngineGetResult reads the engine and must be called before this.
void dmEngineDestroy(void* e)
{
    dmEngine::Engine* engine = (dmEngine::Engine*)e;
    for (uint32_t i = 0; i < dmEngine::MAX_REBOOT_ARGS; ++i)
    {
        free(engine->m_RebootArgs[i]);
        engine->m_RebootArgs[i] = 0;
    }
    dmEngine::Delete(engine);
}

int dmEngineUpdate(void* e)
{
    dmEngine::Engine* engine = (dmEngine::Engine*)e;
    if (engine->m_Alive)
    {
        dmEngine::Step(engine);
        return dmEngine::MapRunAction(engine->m_RunAction);
    }
    // The engine has stopped without a run action, as after OnWindowClose, and -1 ends the run.
    if (engine->m_RunAction == 0)
        return -1;
    return dmEngine::MapRunAction(engine->m_RunAction);
}

// Each output pointer may be null and is then skipped.
void dmEngineGetResult(void* e, int* run_action, int* exit_code, int* argc, char*** argv)
{
    dmEngine::Engine* engine = (dmEngine::Engine*)e;
    const int action = dmEngine::MapRunAction(engine->m_RunAction);
    if (run_action)
        *run_action = action;
    // -1: the run ends (not a reboot).
    if (exit_code)
        *exit_code = action == -1 ? dmEngine::CaptureExitCode(engine->m_ExitCode) : engine->m_ExitCode;
    if (argc)
        *argc = engine->m_RebootArgCount;
    if (argv)
    {
        // The caller gets its own copy, because dmEngineDestroy frees the engine's strings. One
        // extra slot holds the closing null: 2 arguments take 3 pointers.
        char** copy = (char**)malloc(sizeof(char*) * (engine->m_RebootArgCount + 1));
        for (int32_t i = 0; i < engine->m_RebootArgCount; ++i)
            copy[i] = strdup(engine->m_RebootArgs[i]);
        copy[engine->m_RebootArgCount] = 0;
        *argv = copy;
    }
}

// Control passes to AppBootstrap through RunLoop, which gets the functions above as callbacks; its
// result is the exit code. The record can live on the stack because RunLoop passes its fields on
// one by one.
int engine_main(int argc, char** argv)
{
    dmExportedSymbols();
    dmEngine::RunLoopParams params;
    params.m_Argc = argc;
    params.m_Argv = argv;
    params.m_AppCtx = 0;
    params.m_AppCreate = dmEngine::AppCreate;
    params.m_AppDestroy = dmEngine::AppDestroy;
    params.m_EngineCreate = dmEngineCreate;
    params.m_EngineDestroy = dmEngineDestroy;
    params.m_EngineUpdate = dmEngineUpdate;
    params.m_EngineGetResult = dmEngineGetResult;
    return dmEngine::RunLoop(&params);
}
