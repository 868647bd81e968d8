#ifndef DM_ENGINE_H
#define DM_ENGINE_H

// The engine host: the entry point and its run-loop record, the engine
// object that owns every engine-wide context for one run, the frame step,
// the conversion of input actions and the "@system" socket.
// Main thread only.

#include <stdint.h>

#include "dlib/log.h"
#include "vwin/vwin.h"

struct ExtensionAppParams;
namespace dmGameObject { struct InputAction; struct Register; }
namespace dmHID { struct Context; }
namespace dmInput { struct Action; }
namespace dmMessage { struct Message; }

namespace dmEngine
{
    struct Engine;
    typedef Engine* HEngine;

    // Engine version and revision, reported at start-up and to scripts.
    extern const char* const ENGINE_VERSION;
    extern const char* const ENGINE_REVISION;

    // What the shell gets from the engine to run the application.
    struct RunLoopParams
    {
        int32_t             m_Argc;
        char**              m_Argv;
        void*               m_AppCtx;
        VWINEngineInit      m_AppCreate;
        VWINEngineExit      m_AppDestroy;
        VWINEngineCreate    m_EngineCreate;
        VWINEngineDestroy   m_EngineDestroy;
        VWINEngineUpdate    m_EngineUpdate;
        VWINEngineGetResult m_EngineGetResult;
    };

    // Hands the record to the application shell through the graphics front
    // end and returns what the shell returns.
    int RunLoop(const RunLoopParams* params);

    // A listener that dmEngineInitialize registers as soon as the log runs,
    // so that it sees every line (the program prints them to standard error).
    void SetProgramLogListener(dmLog::FLogListener listener);

    // Engine object life cycle. New constructs with the engine service
    // (null in this system); Init builds every context from the project
    // settings (false: the caller deletes the engine); Delete tears down
    // whatever exists, in order.
    HEngine New(void* engine_service);
    bool Init(HEngine engine, int argc, char* argv[]);
    void Delete(HEngine engine);

    // One display-link tick: zero or more frames.
    void Step(HEngine engine);

    // 0 keeps running, 1 reboot, -1 exit; other stored values read as 0.
    int32_t GetRunAction(HEngine engine);
    bool IsAlive(HEngine engine);

    // A negative frequency warns and counts as 0 (variable frame rate).
    void SetUpdateFrequency(HEngine engine, int32_t frequency);

    // The project file: a last argument ending in ".projectc", else the
    // first existing of $DM_HOSTFS/game.projectc,
    // $DM_HOSTFS/build/default/game.projectc and resources_path/game.projectc.
    bool GetProjectFile(int argc, char* argv[], const char* resources_path, char* out, uint32_t out_size);

    // Rewrites the context registry entries from the engine's contexts.
    void PopulateContextRegistry(HEngine engine);

    // Handles one message of the "@system" socket; engine is the HEngine.
    void Dispatch(dmMessage::Message* message, void* engine);

    // Converts one active input action into the engine's input buffer.
    void GOActionCallback(uint64_t action_id, dmInput::Action* action, void* engine);
    // Orders actions without text before actions with text.
    bool InputBufferOrderSort(const dmGameObject::InputAction& a, const dmGameObject::InputAction& b);

    // Window callbacks (user data: the engine).
    void OnWindowResize(void* engine, uint32_t width, uint32_t height);
    int OnWindowClose(void* engine);
    void OnWindowFocus(void* engine, uint32_t focused);
    void OnWindowIconify(void* engine, uint32_t iconified);

    // Fills the crash dump's extra text: the dependency data, then the Lua
    // call stack of the script context.
    void CrashHandlerCallback(void* engine, char* buffer, uint32_t capacity);

    // For native extensions: the "register" and "hid" registry entries.
    dmGameObject::Register* GetGameObjectRegister(ExtensionAppParams* app_params);
    dmHID::Context* GetHIDContext(ExtensionAppParams* app_params);
}

// The six functions of the run-loop record and the process entry.
int   dmEngineInitialize();
void  dmEngineFinalize();
void* dmEngineCreate(int argc, char** argv);
void  dmEngineDestroy(void* engine);
int   dmEngineUpdate(void* engine);
void  dmEngineGetResult(void* engine, int* run_action, int* exit_code, int* argc, char*** argv);

// The registration list, generated at build time.
void dmExportedSymbols();
int  engine_main(int argc, char** argv);

#endif
