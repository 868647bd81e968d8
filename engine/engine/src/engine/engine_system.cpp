// The "@system" socket's messages and the engine's teardown.
#define DLIB_LOG_DOMAIN "ENGINE"

#include "engine/engine_private.h"
#include "engine/engine_render.h"

#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/dlib.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "engine/engine_ddf.h"
#include "script/script_engine.h"
#include "script/sys_ddf.h"

namespace dmEngine
{
    // Carries out the messages sent to the system socket and frees the engine at the end. The
    // frame step passes Dispatch as the callback for the socket; it checks and unpacks each
    // message, then picks a handler by its descriptor. Exit, reboot and swap interval changes are
    // only noted in the engine's fields, which the frame loop acts on later, while recording and
    // scripts start at once. The engine owns the copied reboot arguments and the recording buffer,
    // and both are released here.
    static const char* SYSTEM_SOCKET = "@system";

    // Goes through all slots rather than m_RebootArgCount. Unused slots are null, which free
    // accepts, and nulling the others lets this run again, as it does for a second reboot and in
    // Delete.
    static void ClearRebootArgs(Engine* engine)
    {
        for (uint32_t i = 0; i < MAX_REBOOT_ARGS; ++i)
        {
            free(engine->m_RebootArgs[i]);
            engine->m_RebootArgs[i] = 0;
        }
        engine->m_RebootArgCount = 0;
    }

    // Stores the arguments like an argv, with a program name in slot 0. They are copied so that
    // they do not depend on the message's memory.
    static void Reboot(Engine* engine, const dmSystemDDF::Reboot* reboot)
    {
        ClearRebootArgs(engine);
        engine->m_RebootArgs[0] = strdup("dmengine");
        const char* args[] = {reboot->m_Arg1, reboot->m_Arg2, reboot->m_Arg3,
                              reboot->m_Arg4, reboot->m_Arg5, reboot->m_Arg6};
        int32_t count = 1;
        // The first null or empty argument ends the list: "a", "", "c" gives the program name and
        // "a", a count of 2.
        for (uint32_t i = 0; i < 6 && args[i] && args[i][0]; ++i)
            engine->m_RebootArgs[count++] = strdup(args[i]);
        engine->m_RebootArgCount = count;
        engine->m_Alive = 0;
        // Tells a reboot (1) from an exit (-1) and from carrying on (0, set by Step).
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
            // RecordFrame and StopRecord take a null recorder to mean that nothing is being
            // recorded.
            record.m_Recorder = 0;
            return;
        }
        record.m_Buffer = (char*)malloc(width * height * 4);
        // Messages are handled before RecordFrame within a frame, so the frame that starts the
        // recording has count 0 and is itself recorded.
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
        // Nulling both fields stops RecordFrame and keeps Delete from releasing them a second
        // time.
        record.m_Recorder = 0;
        record.m_Buffer = 0;
    }

    // Negative intervals count as 0. The value is only stored, so of several changes before the
    // next Step the last one wins, and going from 1 to 0 and back to 1 makes no graphics call.
    static void SetVsync(Engine* engine, int32_t swap_interval)
    {
        if (swap_interval < 0)
            swap_interval = 0;
        if (swap_interval == engine->m_SwapInterval)
            return;
        engine->m_SwapInterval = swap_interval;
    }

    // Runs the chunk with no arguments and no results, on the Lua state the game's scripts use.
    static void RunScript(Engine* engine, dmLuaDDF::LuaModule* module)
    {
        lua_State* L = dmScript::GetLuaState(engine->m_ScriptContext);
        int top = lua_gettop(L);
        if (dmScript::LuaLoad(L, &module->m_Source) == 0)
            dmScript::PCall(L, 0, 0);
        else
            dmLogError("Unable to load the script %s: %s", module->m_Source.m_Filename, lua_tostring(L, -1));
        // Drops whatever the load or the call left behind, including the error text, which
        // therefore has to be logged before this.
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
        // Must succeed before any handler runs, since handlers such as Reboot and StartRecord
        // follow string pointers inside the data.
        if (!dmDDF::ResolvePointers(descriptor, data, message->m_DataSize))
        {
            dmLogError("Malformed '%s' message sent to socket '%s'.", descriptor->m_Name, SYSTEM_SOCKET);
            return;
        }

        // Message types are told apart by the address of their descriptor, not by name.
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
            // Outside debug mode the message is ignored without an error.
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

    // Ends a recording still in progress directly, as StopRecord would log an error when there is
    // none. The reboot arguments are freed too, so whoever restarts the engine must have copied
    // them before this call.
    void Delete(HEngine engine)
    {
        EndStartUp(engine);
        ContextRegistryDestroy(engine->m_ContextRegistry);
        if (engine->m_RecordData.m_Recorder)
            dmRecord::Delete(engine->m_RecordData.m_Recorder);
        free(engine->m_RecordData.m_Buffer);
        ClearRebootArgs(engine);
        engine->m_InputBuffer.SetCapacity(0);
        delete engine;
    }
}
