#ifndef DM_ENGINE_PRIVATE_H
#define DM_ENGINE_PRIVATE_H

// The engine record and its start-up parameters. Main thread.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/configfile.h"
#include "dlib/hashtable.h"
#include "dlib/message.h"
#include "dlib/record.h"
#include "extension/extension.h"
#include "gameobject/gameobject.h"
#include "graphics/graphics.h"
#include "hid/hid.h"
#include "input/input.h"
#include "platform/window.h"
#include "resource/resource.h"
#include "script/script.h"

#include "engine/engine.h"
#include "engine/engine_contexts.h"
#include "gamesys/scripts/script_libs.h"

struct JobContext;
namespace dmHttpCache { struct Cache; }

namespace dmEngine
{
    // The project settings as references to resources name them.
    static const char PROJECT_FILE[] = "game.project";

    extern const char* const ENGINE_VERSION;
    extern const char* const ENGINE_REVISION;

    static const uint32_t MAX_REBOOT_ARGS = 32;
    static const uint32_t INPUT_BUFFER_CAPACITY = 64;

    struct RecordData
    {
        dmRecord::HRecorder m_Recorder;
        char*               m_Buffer;
        uint32_t            m_FrameCount;
        uint32_t            m_FramePeriod;
    };

    // Sound start-up parameters as the settings give them.
    struct SoundParams
    {
        const char* m_OutputDevice;
        uint8_t     m_UseThread : 1;
    };

    // GUI context parameters as the settings give them.
    struct GuiParams
    {
        dmScript::HContext m_ScriptContext;
        dmHID::HContext    m_HidContext;
        uint32_t           m_PhysicalWidth;
        uint32_t           m_PhysicalHeight;
        uint32_t           m_DefaultProjectWidth;
        uint32_t           m_DefaultProjectHeight;
        uint32_t           m_Dpi;
        const char*        m_SafeAreaMode;
    };

    struct Engine
    {
        explicit Engine(void* engine_service);

        void*                                    m_EngineService;
        HConfigFile                              m_Config;
        dmPlatform::HWindow                      m_Window;

        int32_t                                  m_RebootArgCount;
        char*                                    m_RebootArgs[MAX_REBOOT_ARGS];
        int32_t                                  m_ExitCode;
        int32_t                                  m_RunAction;
        uint8_t                                  m_Alive : 1;

        dmGameObject::HRegister                  m_Register;
        void*                                    m_MainCollection; // "collectionc" resource: a cell holding the handle

        dmArray<dmGameObject::InputAction>       m_InputBuffer;
        dmHashTable64<void*>                     m_ResourceTypeContexts;

        JobContext*                              m_JobContext;
        dmGraphics::HContext                     m_GraphicsContext;
        void*                                    m_RenderContext;

        dmGameSystem::PhysicsContext             m_PhysicsContext2D;
        dmGameSystem::PhysicsContext             m_PhysicsContext3D;
        dmPhysics::NewContextParams              m_PhysicsParams;

        dmScript::HContext                       m_ScriptContext;
        dmResource::HFactory                     m_Factory;
        void*                                    m_GuiContext;
        dmMessage::HSocket                       m_SystemSocket;

        dmGameSystem::SpriteContext              m_SpriteContext;
        dmGameSystem::CollectionProxyContext     m_CollectionProxyContext;
        dmGameSystem::FactoryContext             m_FactoryContext;
        dmGameSystem::CollectionFactoryContext   m_CollectionFactoryContext;
        dmGameSystem::ModelContext               m_ModelContext;
        dmGameSystem::LabelContext               m_LabelContext;
        SoundParams                              m_SoundParams;
        GuiParams                                m_GuiParams;

        dmArray<dmScript::HContext>              m_ScriptContexts;

        dmHID::HContext                          m_HidContext;
        dmInput::HContext                        m_InputContext;
        dmInput::HBinding                        m_GameInputBinding; // resource
        void*                                    m_DisplayProfiles;
        dmHttpCache::Cache*                      m_HttpCache;
        HContextRegistry                         m_ContextRegistry;
        void* m_RenderScript;

        uint32_t                                 m_Frame;
        float                                    m_TotalTime;
        uint8_t                                  m_IconifiedMode;
        uint8_t                                  m_QuitOnEsc;
        uint8_t                                  m_RunWhileIconified;

        int32_t                                  m_SwapInterval;
        int32_t                                  m_AppliedSwapInterval;
        uint64_t                                 m_PreviousFrameTime;
        uint64_t                                 m_PacingNextFrameTime;
        uint32_t                                 m_PacingFrequency;
        float                                    m_PacingRemainder;

        float                                    m_CarriedTime;
        float                                    m_AccumFrameTime;
        uint32_t                                 m_UpdateFrequency;
        uint32_t                                 m_FixedUpdateFrequency;

        uint32_t                                 m_Width;
        uint32_t                                 m_Height;
        uint32_t                                 m_ClearColor; // red in the low byte
        float                                    m_InvPhysicalWidth;
        float                                    m_InvPhysicalHeight;
        float                                    m_MaxTimeStep;

        float                                    m_ThrottleCooldownMax;
        float                                    m_ThrottleCooldown;
        uint8_t                                  m_ThrottleEnabled;

        RecordData                               m_RecordData;

        char*                                    m_DependencyData;
        uint32_t                                 m_DependencyDataSize;

        uint8_t                                  m_GuiSafeAreaMode;
    };

    // Extension parameters that remember their engine; finalised at the end
    // of their scope.
    struct ScopedExtensionParams
    {
        explicit ScopedExtensionParams(Engine* engine);
        ~ScopedExtensionParams();
        void SetLuaContext(dmScript::HContext context);

        ExtensionParams m_Params;
        Engine*         m_Engine;
    };

    struct ScopedExtensionAppParams
    {
        explicit ScopedExtensionAppParams(Engine* engine);
        ~ScopedExtensionAppParams();

        ExtensionAppParams m_Params;
    };

    // The component-type create context with its own name table.
    struct ComponentTypeCreateCtxImpl
    {
        ComponentTypeCreateCtxImpl();

        dmGameObject::ComponentTypeCreateCtx m_Ctx;
        dmHashTable64<void*>                 m_Contexts;
    };
    void SetupComponentCreateContext(Engine* engine, ComponentTypeCreateCtxImpl* impl);

    // The clear colour of the four channels (clamped to 0..1), red low.
    uint32_t PackClearColor(float red, float green, float blue, float alpha);

    // Frame timing of one tick of 'real' seconds: the number of frames to
    // run and the time step of each, with the engine's carried time and
    // fixed-step accumulator updated.
    uint32_t CalcTimeStep(Engine* engine, float real, float* out_step);

    // Sound from the project settings: a failure leaves the engine without sound.
    void InitSound(Engine* engine);

    // The one GUI context from m_GuiParams, with the platform's safe area;
    // resized with the window, deleted after every scene.
    void CreateGuiContext(Engine* engine);
    void ResizeGuiContext(Engine* engine, uint32_t width, uint32_t height);
    dmGameSystem::ScriptLibContext ScriptLibContextOf(Engine* engine);
    void SetGuiDisplayProfiles(Engine* engine);
    void DeleteGuiContext(Engine* engine);

    bool LoadBootstrapContent(Engine* engine, HConfigFile settings);
    void LoadDependencyJson(Engine* engine);
    void SetupStreamingResourceTypes(Engine* engine);

    // The handle of the main collection, 0 without one.
    dmGameObject::HCollection GetMainCollection(Engine* engine);

    // Sends an extension event through scoped extension parameters.
    void DispatchExtensionEvent(Engine* engine, ExtensionEventID event);

    // Undoes every start-up step of Init, last step first; also those of a
    // start-up that failed or never ran.
    void EndStartUp(Engine* engine);

    // The mapped run action (1, -1 or 0).
    int32_t MapRunAction(int32_t stored);
}

#endif
