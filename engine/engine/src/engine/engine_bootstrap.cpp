// Bootstrap resources, window callbacks, the records handed to extensions,
// component types and physics, and the crash dump's extra text.
#define DLIB_LOG_DOMAIN "ENGINE"

#include "engine/engine_private.h"
#include "engine/engine_clock.h"
#include "engine/engine_render.h"

#include <stdlib.h>
#include <string.h>

#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "input/input_ddf.h"
#include "resource/reference_fields.h"

namespace dmEngine
{
    // Fills the engine's shared records from the Engine structure and the project settings, and
    // loads the content needed at start. The two Scoped types initialise an extension record in
    // the constructor and finalise it in the destructor, so a record is valid just as long as its
    // object. The window callbacks get the Engine back from user_data, update state that input and
    // GUI code read, and pass the change on to extensions or the game system. LoadDependencyJson
    // stores text in the Engine that CrashHandlerCallback later copies into a crash dump.
    ScopedExtensionParams::ScopedExtensionParams(Engine* engine)
    : m_Engine(engine)
    {
        ExtensionParamsInitialize(&m_Params);
        ExtensionParamsSetContextRegistry(&m_Params, engine->m_ContextRegistry);
        m_Params.m_ConfigFile = engine->m_Config;
        m_Params.m_ResourceFactory = engine->m_Factory;
        SetLuaContext(engine->m_ScriptContext);
    }

    ScopedExtensionParams::~ScopedExtensionParams()
    {
        ExtensionParamsFinalize(&m_Params);
    }

    // Sets the Lua state in the record and in the shared registry together, so that an extension
    // finds the same state whichever way it asks. With a null context, "script", "lua" and m_L all
    // become null.
    void ScopedExtensionParams::SetLuaContext(dmScript::HContext context)
    {
        m_Params.m_L = context ? dmScript::GetLuaState(context) : 0;
        ContextRegistrySet(m_Engine->m_ContextRegistry, "script", context);
        ContextRegistrySet(m_Engine->m_ContextRegistry, "lua", m_Params.m_L);
    }

    ScopedExtensionAppParams::ScopedExtensionAppParams(Engine* engine)
    {
        ExtensionAppParamsInitialize(&m_Params);
        m_Params.m_ConfigFile = engine->m_Config;
        ExtensionAppParamsSetContextRegistry(&m_Params, engine->m_ContextRegistry);
        // The run action is mapped when the record is built; a later change of m_RunAction does
        // not show in an existing record.
        m_Params.m_ExitStatus = MapRunAction(engine->m_RunAction);
    }

    ScopedExtensionAppParams::~ScopedExtensionAppParams()
    {
        ExtensionAppParamsFinalize(&m_Params);
    }

    // The record and the event live on this stack frame and end with the call, so an extension
    // must not keep pointers to them.
    void DispatchExtensionEvent(Engine* engine, ExtensionEventID id)
    {
        ScopedExtensionParams params(engine);
        ExtensionEvent event;
        event.m_Event = id;
        dmExtension::DispatchEvent(&params.m_Params, &event);
    }

    ComponentTypeCreateCtxImpl::ComponentTypeCreateCtxImpl()
    {
        memset(&m_Ctx, 0, sizeof(m_Ctx));
    }

    // The context ends up pointing at the name table inside impl, so impl must outlive every use
    // of it and must not be copied or moved afterwards.
    void SetupComponentCreateContext(Engine* engine, ComponentTypeCreateCtxImpl* impl)
    {
        dmGameObject::ComponentTypeCreateCtx& ctx = impl->m_Ctx;
        ctx.m_Contexts = engine->m_ContextRegistry;
        ctx.m_Config = engine->m_Config;
        ctx.m_Factory = engine->m_Factory;
        ctx.m_Register = engine->m_Register;
        ctx.m_Script = engine->m_ScriptContext;
        impl->m_Contexts.SetCapacity(3, 8);
        impl->m_Contexts.Put(dmHashString64("graphics"), engine->m_GraphicsContext);
        impl->m_Contexts.Put(dmHashString64("render"), engine->m_RenderContext);
        if (engine->m_GuiContext)
        {
            impl->m_Contexts.Put(dmHashString64("gui_scriptc"), engine->m_ScriptContext);
            impl->m_Contexts.Put(dmHashString64("guic"), engine->m_GuiContext);
        }
        ctx.m_ContextsByName = &impl->m_Contexts;
    }

    void SetupPhysicsContextParams(dmGameSystem::PhysicsContext* record, HConfigFile settings)
    {
        record->m_MaxCollisionCount = dmConfigFile::GetCount(settings, "physics.max_collisions", 64, dmConfigFile::MAX_COUNT);
        record->m_MaxCollisionObjectCount =
            dmConfigFile::GetCount(settings, "physics.max_collision_object_count", 128, dmConfigFile::MAX_COUNT);
        record->m_MaxContactPointCount = dmConfigFile::GetCount(settings, "physics.max_contacts", 128, dmConfigFile::MAX_COUNT);
        record->m_Debug = dmConfigFile::GetInt(settings, "physics.debug", 0) != 0;
        record->m_UseFixedTimestep = dmConfigFile::GetInt(settings, "physics.use_fixed_timestep", 1) != 0;
        record->m_MaxFixedTimesteps = dmConfigFile::GetCount(settings, "physics.max_fixed_timesteps", 2, dmConfigFile::MAX_COUNT);
        record->m_VelocityIterations = dmConfigFile::GetCount(settings, "box2d.velocity_iterations", 10, dmConfigFile::MAX_COUNT);
        record->m_PositionIterations = dmConfigFile::GetCount(settings, "box2d.position_iterations", 10, dmConfigFile::MAX_COUNT);
        record->m_SubStepCount = dmConfigFile::GetCount(settings, "box2d.sub_step_count", 4, dmConfigFile::MAX_COUNT);
    }

    // The result is the position in NAMES plus one, so the order of the table matters: "linear" is
    // at index 1 and gives 2. Null skips the loop and gives -1, and the match is case-sensitive.
    int32_t ConvertMinTextureFilter(const char* name)
    {
        static const char* NAMES[] = {"nearest", "linear", "nearest_mipmap_nearest", "nearest_mipmap_linear",
                                      "linear_mipmap_nearest", "linear_mipmap_linear"};
        for (uint32_t i = 0; name && i < sizeof(NAMES) / sizeof(NAMES[0]); ++i)
        {
            if (strcmp(name, NAMES[i]) == 0)
                return (int32_t)i + 1;
        }
        return -1;
    }

    // Returns false at the first item that fails; what was loaded before it is not undone here.
    bool LoadBootstrapContent(Engine* engine, HConfigFile settings)
    {
        if (dmConfigFile::GetInt(settings, "dmengine.unload_builtins", 1))
            dmResource::ReleaseBuiltinsArchive(engine->m_Factory);

        const char* gamepads = dmConfigFile::GetString(settings, "input.gamepads", 0);
        // Gamepad maps are optional: a missing or empty setting skips them, but a path that is
        // given and cannot be loaded is fatal.
        if (gamepads && gamepads[0])
        {
            dmInputDDF::GamepadMapsRuntime* maps = 0;
            dmResource::Result r = dmResource::GetReference(engine->m_Factory, PROJECT_FILE, "input.gamepads", gamepads, (void**)&maps);
            if (r != dmResource::RESULT_OK)
            {
                dmLogFatal("Unable to load the gamepad maps '%s' (input.gamepads): %s", gamepads, dmResource::ResultToString(r));
                return false;
            }
            dmInput::RegisterGamepads(engine->m_InputContext, maps);
            // This reference is needed just for the registration and is given back at once, while
            // the binding below stays held in the engine.
            dmResource::Release(engine->m_Factory, maps);
        }

        const char* binding = dmConfigFile::GetString(settings, "input.game_binding", "/input/game.input_bindingc");
        dmResource::Result r =
            dmResource::GetReference(engine->m_Factory, PROJECT_FILE, "input.game_binding", binding, (void**)&engine->m_GameInputBinding);
        if (r != dmResource::RESULT_OK)
        {
            dmLogFatal("Unable to load the input binding '%s' (input.game_binding): %s", binding, dmResource::ResultToString(r));
            engine->m_GameInputBinding = 0;
            return false;
        }
        if (!LoadRenderScript(engine) || !LoadDisplayProfiles(engine))
            return false;
        SetGuiDisplayProfiles(engine);
        return true;
    }

    // Read ahead of time, so that the crash callback only has to copy memory. A missing file is no
    // error and leaves the fields as they were.
    void LoadDependencyJson(Engine* engine)
    {
        void* data = 0;
        uint32_t size = 0;
        if (dmResource::GetRaw(engine->m_Factory, "/.internal/dependencies.json", &data, &size) == dmResource::RESULT_OK)
        {
            engine->m_DependencyData = (char*)data;
            engine->m_DependencyDataSize = size;
        }
    }

    // The resource types must already be registered, since they are looked up by extension; one
    // that is not found is logged and skipped, and the other is still set.
    void SetupStreamingResourceTypes(Engine* engine)
    {
        if (!dmConfigFile::GetInt(engine->m_Config, "sound.stream_enabled", 0))
            return;
        // Bytes read before create; file sizes take 30 bits.
        uint32_t preload_size = dmConfigFile::GetCount(engine->m_Config, "sound.stream_preload_size", 0, (1u << 30) - 1);
        // Sound data is recognised from the bytes read before create.
        if (preload_size == 0)
            dmLogWarning("sound.stream_enabled is set but sound.stream_preload_size is 0: a streamed sound needs its headers "
                         "in the preload (e.g. 16384 bytes), else no sound loads");
        const char* extensions[] = {"oggc", "wavc"};
        for (uint32_t i = 0; i < 2; ++i)
        {
            HResourceType type = 0;
            if (dmResource::GetTypeFromExtension(engine->m_Factory, extensions[i], &type) != dmResource::RESULT_OK)
            {
                dmLogWarning("Failed to find resource type %s, couldn't enable for streaming", extensions[i]);
                continue;
            }
            ResourceTypeSetStreaming(type, preload_size);
        }
    }

    // Writes the dependency text, a newline and the Lua traceback as far as they fit. With
    // capacity 8 and 5 bytes of text, the newline goes to index 5, the terminator to index 6, and
    // 2 bytes are left for the traceback. With 10 bytes of text, 7 are copied, index 7 is the
    // terminator, and neither newline nor traceback follows.
    void CrashHandlerCallback(void* user_data, char* buffer, uint32_t capacity)
    {
        Engine* engine = (Engine*)user_data;
        // With a capacity of 0 there is no room even for the terminator, and capacity - 1 below
        // would wrap around.
        if (capacity == 0)
            return;
        buffer[0] = 0;
        uint32_t used = 0;
        if (engine->m_DependencyData)
        {
            used = engine->m_DependencyDataSize < capacity - 1 ? engine->m_DependencyDataSize : capacity - 1;
            memcpy(buffer, engine->m_DependencyData, used);
            buffer[used] = 0;
            if (capacity - used >= 2)
            {
                buffer[used++] = '\n';
                buffer[used] = 0;
            }
        }
        if (engine->m_ScriptContext && capacity - used > 1)
            dmScript::WriteLuaTraceback(dmScript::GetLuaState(engine->m_ScriptContext), "Lua Callstack:\n",
                                        buffer + used, capacity - used);
    }

    // GOActionCallback scales input with the inverse sizes, so they must follow each resize: a
    // width of 1280 gives 0.00078125. The size is also kept in m_GuiParams, where CreateGuiContext
    // reads it if the context is made later.
    void OnWindowResize(void* user_data, uint32_t width, uint32_t height)
    {
        Engine* engine = (Engine*)user_data;
        PostWindowResized(engine, width, height);
        engine->m_InvPhysicalWidth = 1.0f / (float)width;
        engine->m_InvPhysicalHeight = 1.0f / (float)height;
        engine->m_GuiParams.m_PhysicalWidth = width;
        engine->m_GuiParams.m_PhysicalHeight = height;
        ResizeGuiContext(engine, width, height);
        dmGameSystem::OnWindowResized((int32_t)width, (int32_t)height);
    }

    // Only clears the flag, so nothing is torn down inside the callback. The next dmEngineUpdate
    // sees m_Alive at 0 and takes no step.
    int OnWindowClose(void* user_data)
    {
        Engine* engine = (Engine*)user_data;
        engine->m_Alive = 0;
        return 0;
    }

    void OnWindowFocus(void* user_data, uint32_t focused)
    {
        DispatchExtensionEvent((Engine*)user_data, focused ? EXTENSION_EVENT_ID_ACTIVATEAPP : EXTENSION_EVENT_ID_DEACTIVATEAPP);
        dmGameSystem::OnWindowFocus(focused != 0);
    }

    void OnWindowIconify(void* user_data, uint32_t iconified)
    {
        Engine* engine = (Engine*)user_data;
        // Restarts frame timing from now, so that the time before the change is not counted into
        // the next frame.
        engine->m_PreviousFrameTime = GetFrameTime();
        DispatchExtensionEvent(engine, iconified ? EXTENSION_EVENT_ID_ICONIFYAPP : EXTENSION_EVENT_ID_DEICONIFYAPP);
        dmGameSystem::OnWindowIconify(iconified != 0);
    }

    // The cast is unchecked: whatever sets "register" in the registry must store a
    // dmGameObject::Register pointer there. GetHIDContext relies on "hid" in the same way.
    dmGameObject::Register* GetGameObjectRegister(ExtensionAppParams* app_params)
    {
        return (dmGameObject::Register*)ContextRegistryGet(ExtensionAppParamsGetContextRegistry(app_params), "register");
    }

    dmHID::Context* GetHIDContext(ExtensionAppParams* app_params)
    {
        return (dmHID::Context*)ContextRegistryGet(ExtensionAppParamsGetContextRegistry(app_params), "hid");
    }
}
