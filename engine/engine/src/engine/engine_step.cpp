// The frame step: time steps from the display-link ticks, then per frame
// input, scripts, extensions, the game-object passes, drawing, system
// messages and the buffer flip.
#define DLIB_LOG_DOMAIN "ENGINE"

#include "engine/engine_private.h"
#include "engine/engine_clock.h"
#include "engine/engine_capture.h"
#include "engine/engine_render.h"

#include <algorithm>
#include <stdio.h>

#include "dlib/configfile.h"
#include "dlib/dlib.h"
#include "dlib/dmtime.h"
#include "dlib/job_thread.h"
#include "dlib/log.h"
#include "script/script_engine.h"
#include "sound/sound.h"

namespace dmEngine
{
    // How long an iconified engine that does not run while iconified waits
    // per frame instead of running it.
    static const uint32_t ICONIFIED_FRAME_WAIT_US = 100000;

    // Turns the real time since the last tick into a number of frames and the step each of them
    // gets. With an update frequency of 0 it gives one frame of variable length; otherwise it
    // saves time in m_AccumFrameTime until a whole step is there, so it may return 0.
    uint32_t CalcTimeStep(Engine* engine, float real, float* out_step)
    {
        // Time beyond the maximum is dropped, not caught up: with a maximum of 0.5 s, a gap of 2 s
        // counts as 0.5 s.
        const float max_step = engine->m_MaxTimeStep;
        const float clamped = real < max_step ? real : max_step;
        if (engine->m_UpdateFrequency == 0)
        {
            // A remainder left from a fixed frequency is used up here. What does not fit goes to
            // the next tick: with a maximum of 0.5, a remainder of 0.01 and a clamped time of 0.5,
            // t is 0.51, the step 0.5 and 0.01 is carried.
            float t = engine->m_CarriedTime + engine->m_AccumFrameTime + clamped;
            engine->m_AccumFrameTime = 0.0f;
            float step = t < 0.0f ? 0.0f : (t < max_step ? t : max_step);
            engine->m_CarriedTime = t - step;
            *out_step = step;
            return 1;
        }
        const float min_step = 1.0f / (float)engine->m_UpdateFrequency;
        // The step stretches when ticks come slower than the frequency. At 60 Hz, a tick of 0.05 s
        // gives one step of 0.05 s rather than three short ones.
        const float step = clamped > min_step ? clamped : min_step;
        const float a = clamped + engine->m_AccumFrameTime;
        // At 30 Hz with ticks of 1/60 s, the first tick yields 0 frames and keeps 1/60 s; the
        // second reaches 1/30 s and yields one frame.
        const uint32_t n = (uint32_t)(a / step);
        engine->m_AccumFrameTime = a - (float)n * step;
        *out_step = step;
        return n;
    }

    static bool IsIconified(Engine* engine)
    {
        return dmGraphics::GetWindowStateParam(engine->m_GraphicsContext, dmPlatform::WINDOW_STATE_ICONIFIED) != 0;
    }

    // Asks keyboard 0 only. The packet is read only after it was filled, so a missing keyboard or
    // a failed read counts as not pressed.
    static bool EscapePressed(Engine* engine)
    {
        dmHID::KeyboardPacket packet;
        dmHID::HKeyboard keyboard = dmHID::GetKeyboard(engine->m_HidContext, 0);
        return keyboard && dmHID::GetKeyboardPacket(keyboard, &packet) && dmHID::GetKey(&packet, dmHID::KEY_ESC);
    }

    // Order matters: the devices are updated before the binding, the buffer is emptied of last
    // frame's actions before the callback runs, and the sort settles the order in which the game
    // objects get the actions.
    static void UpdateInput(Engine* engine, float dt)
    {
        dmInput::Update(engine->m_InputContext);
        dmInput::UpdateBinding(engine->m_GameInputBinding, dt);
        engine->m_InputBuffer.SetSize(0);
        dmInput::ForEachActive(engine->m_GameInputBinding, GOActionCallback, engine);
        std::sort(engine->m_InputBuffer.Begin(), engine->m_InputBuffer.End(), InputBufferOrderSort);
        dmGameObject::HCollection main = GetMainCollection(engine);
        if (engine->m_InputBuffer.Size() > 0 && main)
            dmGameObject::DispatchInput(main, engine->m_InputBuffer.Begin(), engine->m_InputBuffer.Size());
    }

    static void RecordFrame(Engine* engine)
    {
        RecordData& record = engine->m_RecordData;
        if (!record.m_Recorder)
            return;
        // A period of 0 records every frame and must be tested first, as the modulo would divide
        // by zero. A period of 3 records counts 0, 3 and 6.
        if (record.m_FramePeriod == 0 || record.m_FrameCount % record.m_FramePeriod == 0)
        {
            int32_t x, y;
            uint32_t width, height;
            dmGraphics::GetViewport(engine->m_GraphicsContext, &x, &y, &width, &height);
            uint32_t size = width * height * 4;
            dmGraphics::ReadPixels(engine->m_GraphicsContext, x, y, width, height, record.m_Buffer, size);
            dmRecord::Result r = dmRecord::RecordFrame(record.m_Recorder, record.m_Buffer, size, dmRecord::BUFFER_FORMAT_BGRA);
            if (r != dmRecord::RESULT_OK)
                dmLogError("Error while recoding frame (%d)", (int)r);
        }
        ++record.m_FrameCount;
    }

    // Runs one frame. The early returns (iconified, throttled, quitting) leave m_Frame and
    // m_TotalTime as they were, so these count only frames that ran to the end.
    static void Frame(Engine* engine, float dt)
    {
        dmGraphics::HContext g = engine->m_GraphicsContext;
        bool iconified = IsIconified(engine);
        if (iconified)
        {
            // Sound is paused only on the change to iconified, not on each iconified frame.
            if (!engine->m_IconifiedMode)
            {
                engine->m_IconifiedMode = 1;
                if (!engine->m_RunWhileIconified)
                    dmSound::Pause(true);
            }
            if (!engine->m_RunWhileIconified)
            {
                // The sleep keeps a waiting engine from spinning. Its dt is dropped, so the game's
                // time stands still meanwhile.
                dmHID::Update(engine->m_HidContext);
                dmTime::Sleep(ICONIFIED_FRAME_WAIT_US);
                return;
            }
        }
        else if (engine->m_IconifiedMode)
        {
            engine->m_IconifiedMode = 0;
            dmSound::Pause(false);
        }

        // Decided once, so that drawing, clearing and flipping agree within the frame even if a
        // message handled in between resumes rendering.
        bool render = g_EngineRenderEnabled && !IsRenderPaused(engine);

        bool input_changed = dmHID::Update(engine->m_HidContext);

        if (engine->m_ThrottleEnabled)
        {
            if (input_changed)
            {
                engine->m_ThrottleCooldown = 0.0f;
            }
            else
            {
                // Tested before dt is added. With a limit of 1.0 and a dt of 0.5, frames starting
                // at 0, 0.5 and 1.0 still run and the one at 1.5 is skipped. The input update
                // above comes first, so a change of input ends the throttling at once.
                bool throttled = engine->m_ThrottleCooldown > engine->m_ThrottleCooldownMax;
                engine->m_ThrottleCooldown += dt;
                if (throttled)
                    return;
            }
        }

        // Under a set clock, the jobs asked for last frame (glyphs a text
        // lacked) are done before this frame's update, whatever the worker's
        // speed, so that each run of a game draws the same frames.
        if (IsFrameClockSet() && engine->m_JobContext)
            JobSystemWaitForReadyJobs(engine->m_JobContext);
        JobSystemUpdate(engine->m_JobContext, 0);
        dmResource::UpdateFactory(engine->m_Factory);
        dmGameSystem::UpdateScriptLibs(ScriptLibContextOf(engine));
        dmScript::Update(engine->m_ScriptContext);
        {
            ScopedExtensionParams params(engine);
            dmExtension::Update(&params.m_Params);
        }

        bool open = dmGraphics::GetWindowStateParam(g, dmPlatform::WINDOW_STATE_OPENED) != 0;
        if ((engine->m_QuitOnEsc && EscapePressed(engine)) || !open)
        {
            // The same outcome as an Exit message with code 0. Clearing m_Alive also stops the
            // loop in Step, so no further frame of this tick runs.
            engine->m_Alive = 0;
            engine->m_ExitCode = 0;
            engine->m_RunAction = -1;
            return;
        }

        UpdateInput(engine, dt);

        dmGameObject::HCollection main = GetMainCollection(engine);
        dmGameObject::UpdateContext update_context;
        update_context.m_TimeScale = 1.0f;
        update_context.m_DT = dt;
        update_context.m_AccumFrameTime = engine->m_AccumFrameTime;
        update_context.m_FixedUpdateFrequency = engine->m_FixedUpdateFrequency;
        if (main)
            dmGameObject::Update(main, &update_context);

        dmSound::Update();

        if (render && !iconified)
            RenderFrame(engine, dt);

        if (main)
            dmGameObject::PostUpdate(main);
        dmGameObject::PostUpdate(engine->m_Register);

        if (render)
            ClearRenderObjects(engine);

        // Messages that scripts sent during this update are handled in the same frame. An exit or
        // reboot only clears m_Alive, so this frame is still presented.
        dmMessage::Dispatch(engine->m_SystemSocket, Dispatch, engine);

        if (dLib::IsDebugMode())
        {
            fflush(stdout);
            fflush(stderr);
        }

        if (render)
        {
            if (!iconified)
            {
                ScopedExtensionParams params(engine);
                dmExtension::PostRender(&params.m_Params);
                // Comes before the increment below, so the first completed frame is number 0.
                CaptureFrame(g, engine->m_Frame);
            }
            // Read before the present: a view that does not retain its
            // backing may hold another frame after it.
            RecordFrame(engine);
            dmGraphics::Flip(g);
        }

        ++engine->m_Frame;
        engine->m_TotalTime += dt;
        // By the first frame's end the engine has read its settings.
        if (engine->m_Frame == 1 && engine->m_Config)
            dmConfigFile::WarnUnread(engine->m_Config, "game.project");
    }

    // Runs the frames due at one tick. The outcome fields are reset at each call, so the caller
    // has to read them before the next one.
    void Step(HEngine engine)
    {
        engine->m_Alive = 1;
        engine->m_ExitCode = 0;
        engine->m_RunAction = 0;

        // SetVsync only stores the interval; it reaches the graphics context here, between frames.
        if (engine->m_SwapInterval != engine->m_AppliedSwapInterval)
        {
            dmGraphics::SetSwapInterval(engine->m_GraphicsContext, (uint32_t)engine->m_SwapInterval);
            engine->m_AppliedSwapInterval = engine->m_SwapInterval;
        }

        uint64_t now = GetFrameTime();
        // Subtracted as integers first, since a float could not hold a large microsecond count
        // exactly.
        float real = (float)(now - engine->m_PreviousFrameTime) / 1000000.0f;
        engine->m_PreviousFrameTime = now;

        float step = 0.0f;
        uint32_t frames = CalcTimeStep(engine, real, &step);
        for (uint32_t i = 0; i < frames && engine->m_Alive; ++i)
            Frame(engine, step);
    }
}
