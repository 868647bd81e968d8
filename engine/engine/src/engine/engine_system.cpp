// The "@system" socket's messages and the engine's teardown.
#define DLIB_LOG_DOMAIN "ENGINE"

#include "engine/engine_private.h"
#include "engine/engine_render.h"

#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/buffer.h"
#include "dlib/dlib.h"
#include "dlib/dmtime.h"
#include "dlib/hash.h"
#include "dlib/http_cache.h"
#include "dlib/http_client.h"
#include "dlib/job_thread.h"
#include "dlib/log.h"
#include "engine/engine_ddf.h"
#include "script/script_engine.h"
#include "script/sys_ddf.h"
#include "sound/sound.h"

namespace dmEngine
{
    static const char* SYSTEM_SOCKET = "@system";

    static void ClearRebootArgs(Engine* engine)
    {
        for (uint32_t i = 0; i < MAX_REBOOT_ARGS; ++i)
        {
            free(engine->m_RebootArgs[i]);
            engine->m_RebootArgs[i] = 0;
        }
        engine->m_RebootArgCount = 0;
    }

    static void Reboot(Engine* engine, const dmSystemDDF::Reboot* reboot)
    {
        ClearRebootArgs(engine);
        engine->m_RebootArgs[0] = strdup("dmengine");
        const char* args[] = {reboot->m_Arg1, reboot->m_Arg2, reboot->m_Arg3,
                              reboot->m_Arg4, reboot->m_Arg5, reboot->m_Arg6};
        int32_t count = 1;
        for (uint32_t i = 0; i < 6 && args[i] && args[i][0]; ++i)
            engine->m_RebootArgs[count++] = strdup(args[i]);
        engine->m_RebootArgCount = count;
        engine->m_Alive = 0;
        engine->m_RunAction = 1;
    }

    static void StartRecord(Engine* engine, const dmSystemDDF::StartRecord* start)
    {
        RecordData& record = engine->m_RecordData;
        record.m_FramePeriod = (uint32_t)start->m_FramePeriod;
        int32_t x, y;
        uint32_t width, height;
        dmGraphics::GetViewport(engine->m_GraphicsContext, &x, &y, &width, &height);
        dmRecord::NewParams params;
        params.m_Width = width;
        params.m_Height = height;
        params.m_Filename = start->m_FileName;
        params.m_Fps = (uint32_t)start->m_Fps;
        dmRecord::Result r = dmRecord::New(&params, &record.m_Recorder);
        if (r != dmRecord::RESULT_OK)
        {
            dmLogError("Unable to start recording (%d)", (int)r);
            record.m_Recorder = 0;
            return;
        }
        record.m_Buffer = (char*)malloc(width * height * 4);
        record.m_FrameCount = 0;
    }

    static void StopRecord(Engine* engine)
    {
        RecordData& record = engine->m_RecordData;
        if (!record.m_Recorder)
        {
            dmLogError("No recording in progress");
            return;
        }
        dmRecord::Delete(record.m_Recorder);
        free(record.m_Buffer);
        record.m_Recorder = 0;
        record.m_Buffer = 0;
    }

    static void SetVsync(Engine* engine, int32_t swap_interval)
    {
        if (swap_interval < 0)
            swap_interval = 0;
        if (swap_interval == engine->m_SwapInterval)
            return;
        engine->m_SwapInterval = swap_interval;
    }

    static void RunScript(Engine* engine, dmLuaDDF::LuaModule* module)
    {
        lua_State* L = dmScript::GetLuaState(engine->m_ScriptContext);
        int top = lua_gettop(L);
        if (dmScript::LuaLoad(L, &module->m_Source) == 0)
            dmScript::PCall(L, 0, 0);
        else
            dmLogError("Unable to load the script %s: %s", module->m_Source.m_Filename, lua_tostring(L, -1));
        lua_settop(L, top);
    }

    void Dispatch(dmMessage::Message* message, void* user_data)
    {
        Engine* engine = (Engine*)user_data;
        const dmMessage::URL& sender = message->m_Sender;
        if (!message->m_Descriptor)
        {
            dmLogError("Only system messages can be sent to the '%s' socket. Message sent from: %s:%s#%s", SYSTEM_SOCKET,
                       dmMessage::GetSocketName(sender.m_Socket), dmHashReverseSafe64(sender.m_Path),
                       dmHashReverseSafe64(sender.m_Fragment));
            return;
        }
        const dmDDF::Descriptor* descriptor = (const dmDDF::Descriptor*)message->m_Descriptor;
        void* data = message->m_Data;
        if (!dmDDF::ResolvePointers(descriptor, data, message->m_DataSize))
        {
            dmLogError("Malformed '%s' message sent to socket '%s'.", descriptor->m_Name, SYSTEM_SOCKET);
            return;
        }

        if (descriptor == dmSystemDDF::Exit::m_DDFDescriptor)
        {
            engine->m_Alive = 0;
            engine->m_ExitCode = ((dmSystemDDF::Exit*)data)->m_Code;
            engine->m_RunAction = -1;
        }
        else if (descriptor == dmSystemDDF::Reboot::m_DDFDescriptor)
            Reboot(engine, (dmSystemDDF::Reboot*)data);
        else if (descriptor == dmSystemDDF::ToggleProfile::m_DDFDescriptor)
        {
        }
        else if (descriptor == dmSystemDDF::TogglePhysicsDebug::m_DDFDescriptor)
        {
            if (dLib::IsDebugMode())
            {
                engine->m_PhysicsContext2D.m_Debug = !engine->m_PhysicsContext2D.m_Debug;
                engine->m_PhysicsContext3D.m_Debug = !engine->m_PhysicsContext3D.m_Debug;
            }
        }
        else if (descriptor == dmSystemDDF::StartRecord::m_DDFDescriptor)
            StartRecord(engine, (dmSystemDDF::StartRecord*)data);
        else if (descriptor == dmSystemDDF::StopRecord::m_DDFDescriptor)
            StopRecord(engine);
        else if (descriptor == dmSystemDDF::SetUpdateFrequency::m_DDFDescriptor)
            SetUpdateFrequency(engine, ((dmSystemDDF::SetUpdateFrequency*)data)->m_Frequency);
        else if (descriptor == dmEngineDDF::HideApp::m_DDFDescriptor)
            dmGraphics::IconifyWindow(engine->m_GraphicsContext);
        else if (descriptor == dmSystemDDF::SetVsync::m_DDFDescriptor)
            SetVsync(engine, ((dmSystemDDF::SetVsync*)data)->m_SwapInterval);
        else if (descriptor == dmEngineDDF::RunScript::m_DDFDescriptor)
            RunScript(engine, &((dmEngineDDF::RunScript*)data)->m_Module);
        else if (descriptor == dmSystemDDF::ResumeRendering::m_DDFDescriptor)
            ResumeRendering(engine);
        else
        {
            dmLogError("Unknown system message '%s' sent to socket '%s' from %s:%s#%s.", descriptor->m_Name, SYSTEM_SOCKET,
                       dmMessage::GetSocketName(sender.m_Socket), dmHashReverseSafe64(sender.m_Path),
                       dmHashReverseSafe64(sender.m_Fragment));
        }
    }

    // Runs every queued job and its completion: a marker job queued last
    // completes after all of them (one worker, in queue order).
    static void FinishJobs(JobContext* jobs)
    {
        if (!jobs)
            return;
        bool finished = false;
        JobDesc desc = {};
        desc.m_Process = [](JobContext*, HJob, void*, void*) { return 0; };
        desc.m_Callback = [](JobContext*, HJob, JobSystemStatus, void*, void* data, int32_t) { *(bool*)data = true; };
        desc.m_Data = &finished;
        HJob job = JobSystemCreateJob(jobs, &desc);
        if (!job || JobSystemPushJob(jobs, job) != JOBSYSTEM_RESULT_OK)
            return;
        while (!finished)
        {
            JobSystemUpdate(jobs, 0);
            if (!finished)
                dmTime::Sleep(1000);
        }
    }

    void Delete(HEngine engine)
    {
        DispatchExtensionEvent(engine, EXTENSION_EVENT_ID_ENGINE_DELETE);

        if (engine->m_MainCollection)
            dmResource::Release(engine->m_Factory, engine->m_MainCollection);
        engine->m_MainCollection = 0;

        dmGameObject::PostUpdate(engine->m_Register);
        dmGameObject::DeleteCollections(engine->m_Register);

        dmHttpClient::ShutdownConnectionPool();

        if (engine->m_Factory && engine->m_ResourceTypeContexts.Size() > 0)
            dmResource::DeregisterTypes(engine->m_Factory, &engine->m_ResourceTypeContexts);

        if (dmGameObject::GetNumComponentTypes(engine->m_Register) > 0)
        {
            ComponentTypeCreateCtxImpl create_ctx;
            SetupComponentCreateContext(engine, &create_ctx);
            dmGameObject::DestroyRegisteredComponentTypes(&create_ctx.m_Ctx);
        }

        if (engine->m_ScriptContext)
        {
            dmGameSystem::FinalizeScriptLibs(ScriptLibContextOf(engine));
            ScriptSysEngineFinalize(dmScript::GetLuaState(engine->m_ScriptContext));
        }
        DeleteGuiContext(engine);

        dmHttpClient::ReopenConnectionPool();
        dmGameObject::DeleteRegister(engine->m_Register);
        engine->m_Register = 0;

        if (engine->m_GameInputBinding)
            dmResource::Release(engine->m_Factory, engine->m_GameInputBinding);
        engine->m_GameInputBinding = 0;
        ReleaseTextMaterials(engine);
        ReleaseRenderScript(engine);
        ReleaseDisplayProfiles(engine);

        dmSound::Finalize();
        if (engine->m_InputContext)
            dmInput::DeleteContext(engine->m_InputContext);
        DeleteRenderContext(engine);
        if (engine->m_HidContext)
        {
            dmHID::Final(engine->m_HidContext);
            dmHID::DeleteContext(engine->m_HidContext);
        }

        if (engine->m_ScriptContext)
        {
            ScopedExtensionParams params(engine);
            dmExtension::Finalize(&params.m_Params);
            dmScript::Finalize(engine->m_ScriptContext);
            dmScript::DeleteContext(engine->m_ScriptContext);
            engine->m_ScriptContext = 0;
        }

        // Completions of jobs still in flight (texture uploads) may touch
        // resources: they run while the factory exists.
        FinishJobs(engine->m_JobContext);
        if (engine->m_Factory)
            dmResource::DeleteFactory(engine->m_Factory);
        engine->m_Factory = 0;

        if (engine->m_GraphicsContext)
        {
            dmGraphics::CloseWindow(engine->m_GraphicsContext);
            dmGraphics::DeleteContext(engine->m_GraphicsContext);
        }
        // The graphics context ends its work on the worker; then the worker
        // ends with the engine that started it.
        JobSystemDestroy(engine->m_JobContext);
        engine->m_JobContext = 0;
        if (engine->m_Window)
        {
            dmPlatform::CloseWindow(engine->m_Window);
            dmPlatform::DeleteWindow(engine->m_Window);
        }

        if (engine->m_SystemSocket)
            dmMessage::DeleteSocket(engine->m_SystemSocket);
        dmPhysics::DeleteContext2D(engine->m_PhysicsContext2D.m_Context);
        dmPhysics::DeleteContext3D(engine->m_PhysicsContext3D.m_Context);

        {
            ScopedExtensionAppParams app_params(engine);
            dmExtension::AppFinalize(&app_params.m_Params);
        }

        if (engine->m_HttpCache)
            dmHttpCache::Close(engine->m_HttpCache);
        ContextRegistryDestroy(engine->m_ContextRegistry);
        dmBuffer::DeleteContext();
        if (engine->m_Config)
            dmConfigFile::Delete(engine->m_Config);
        free(engine->m_DependencyData);
        if (engine->m_RecordData.m_Recorder)
            dmRecord::Delete(engine->m_RecordData.m_Recorder);
        free(engine->m_RecordData.m_Buffer);
        ClearRebootArgs(engine);

        engine->m_ScriptContexts.SetCapacity(0);
        engine->m_ResourceTypeContexts.Clear();
        engine->m_InputBuffer.SetCapacity(0);
        delete engine;
    }
}
