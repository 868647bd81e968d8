// The engine host's render steps.
#define DLIB_LOG_DOMAIN "ENGINE"

#include "engine/engine_render.h"
#include "engine/engine_private.h"

#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/resources/res_render_prototype.h"
#include "graphics/graphics_ddf.h"
#include "resource/reference_fields.h"

namespace dmEngine
{
    // Drives the renderer for the engine: it creates the render context, loads the render script
    // and display profiles that the project settings name, renders each frame and releases these
    // objects again. They are kept as untyped pointers in Engine, and Render and Instance cast
    // them back. The context must exist before the script is initialised or a frame is rendered.
    // An engine without a render script is a supported state, in which RenderFrame clears the
    // window and draws the render list itself. The release functions null their pointers, so a
    // second call does nothing.
    static dmRender::HRenderContext Render(Engine* engine)
    {
        return (dmRender::HRenderContext)engine->m_RenderContext;
    }

    // m_RenderScript points to the "renderc" prototype, not to the instance, so the instance is
    // read through it at each use. The result is null when no prototype is loaded, and callers
    // test for that.
    static dmRender::HRenderScriptInstance Instance(Engine* engine)
    {
        dmGameSystem::RenderScriptPrototype* prototype = (dmGameSystem::RenderScriptPrototype*)engine->m_RenderScript;
        return prototype ? prototype->m_Instance : 0;
    }

    // The debug renderer's program: position and colour, one view-projection.
    static const char* DEBUG_VERTEX_SOURCE =
        "#version 300 es\n"
        "in vec4 position;\n"
        "in vec4 color;\n"
        "uniform mat4 view_proj;\n"
        "out vec4 var_color;\n"
        "void main() { var_color = color; gl_Position = view_proj * position; }\n";
    // GLSL ES has no default float precision in fragment shaders, so the precision line is
    // required here but not in the vertex source.
    static const char* DEBUG_FRAGMENT_SOURCE =
        "#version 300 es\n"
        "precision mediump float;\n"
        "in vec4 var_color;\n"
        "out vec4 out_color;\n"
        "void main() { out_color = var_color; }\n";

    // Serialises a two-stage shader description into out, because the render context parameters
    // take the debug program as a block of bytes.
    static void SaveDebugShader(dmArray<uint8_t>& out)
    {
        dmGraphics::ShaderDesc::Shader shaders[2];
        // Only some fields are filled in below; zeroing keeps the serialiser from reading stray
        // pointers and counts in the rest.
        memset(shaders, 0, sizeof(shaders));
        const char* sources[2] = {DEBUG_VERTEX_SOURCE, DEBUG_FRAGMENT_SOURCE};
        const dmGraphics::ShaderDesc::ShaderType types[2] = {dmGraphics::ShaderDesc::SHADER_TYPE_VERTEX,
                                                             dmGraphics::ShaderDesc::SHADER_TYPE_FRAGMENT};
        for (int i = 0; i < 2; ++i)
        {
            shaders[i].m_Source.m_Data = (uint8_t*)sources[i];
            // The length leaves out the terminating null character.
            shaders[i].m_Source.m_Count = (uint32_t)strlen(sources[i]);
            shaders[i].m_ShaderType = types[i];
            shaders[i].m_Language = dmGraphics::ShaderDesc::LANGUAGE_GLES_SM300;
        }
        dmGraphics::ShaderDesc desc;
        memset(&desc, 0, sizeof(desc));
        desc.m_Shaders.m_Data = shaders;
        desc.m_Shaders.m_ArrayCount = 2;
        // desc points at the local shaders array, so it has to be saved before this function
        // returns.
        dmDDF::SaveMessageToArray(&desc, dmGraphics::ShaderDesc::m_DDFDescriptor, out);
    }

    // Needs the script and graphics contexts in place, since both are passed on to the new render
    // context. The result is false when no context could be made.
    bool CreateRenderContext(Engine* engine)
    {
        HConfigFile c = engine->m_Config;
        dmRender::RenderContextParams params;
        params.m_ScriptContext = engine->m_ScriptContext;
        params.m_MaxRenderTypes = 16;
        params.m_MaxInstances = dmConfigFile::GetCount(c, "graphics.max_draw_calls", 1024, dmConfigFile::MAX_COUNT);
        params.m_MaxRenderTargets = 32;
        params.m_MaxCharacters = dmConfigFile::GetCount(c, "graphics.max_characters", 8192, dmRender::MAX_TEXT_CHARACTER_COUNT);
        params.m_CommandBufferSize = 1024;
        params.m_MaxBatches = dmConfigFile::GetCount(c, "graphics.max_font_batches", 128, dmRender::MAX_FONT_BATCH_COUNT);
        // The debug renderer draws "draw_line" messages at the render script's debug draw.
        dmArray<uint8_t> debug_shader;
        SaveDebugShader(debug_shader);
        // The parameters borrow this array's memory, which is freed on return, so the bytes can be
        // used only during the creation call below.
        params.m_ShaderProgramDesc = debug_shader.Begin();
        params.m_ShaderProgramDescSize = debug_shader.Size();
        params.m_MaxDebugVertexCount = dmConfigFile::GetCount(c, "graphics.max_debug_vertices", 10000, dmConfigFile::MAX_COUNT);
        engine->m_RenderContext = dmRender::NewRenderContext(engine->m_GraphicsContext, params);
        PopulateContextRegistry(engine);
        return engine->m_RenderContext != 0;
    }

    bool LoadRenderScript(Engine* engine)
    {
        const char* path = dmConfigFile::GetString(engine->m_Config, "bootstrap.render", "/builtins/render/default.renderc");
        const dmResource::Result r =
            dmResource::GetReference(engine->m_Factory, PROJECT_FILE, "bootstrap.render", path, &engine->m_RenderScript);
        if (r != dmResource::RESULT_OK)
        {
            dmLogFatal("Unable to load the render script '%s' (bootstrap.render): %s", path, dmResource::ResultToString(r));
            // Null marks "nothing loaded": Instance would otherwise read through the pointer, and
            // ReleaseRenderScript would release a reference that was never obtained.
            engine->m_RenderScript = 0;
            return false;
        }
        return true;
    }

    bool LoadDisplayProfiles(Engine* engine)
    {
        const char* path = dmConfigFile::GetString(engine->m_Config, "display.display_profiles",
                                                   "/builtins/render/default.display_profilesc");
        const dmResource::Result r =
            dmResource::GetReference(engine->m_Factory, PROJECT_FILE, "display.display_profiles", path, &engine->m_DisplayProfiles);
        if (r != dmResource::RESULT_OK)
        {
            // This is logged as an error, where a missing render script is fatal; the caller
            // learns of either through the false result.
            dmLogError("Unable to load the display profiles '%s': %s", path, dmResource::ResultToString(r));
            engine->m_DisplayProfiles = 0;
            return false;
        }
        return true;
    }

    bool InitRenderScript(Engine* engine)
    {
        dmRender::HRenderScriptInstance instance = Instance(engine);
        // With no instance there is nothing to run, and that counts as success.
        if (instance && dmRender::InitRenderScriptInstance(instance) != dmRender::RENDER_SCRIPT_RESULT_OK)
        {
            dmLogFatal("Render script could not be initialized.");
            return false;
        }
        return true;
    }

    // Runs one frame in a fixed order: extensions first, then the game objects between the begin
    // and end of the render list, then the drawing. The script's messages are dispatched before
    // its update, so a "window_resized" sent by PostWindowResized reaches it before it draws.
    void RenderFrame(Engine* engine, float dt)
    {
        dmRender::HRenderContext render = Render(engine);
        dmGraphics::HContext g = engine->m_GraphicsContext;
        // The frame's time includes the current step: with m_TotalTime at 10.0 and dt at 0.5 it is
        // 10.5.
        dmRender::BeginFrame(render, engine->m_TotalTime + dt, dt);
        {
            // The inner block ends the life of the extension parameters before the render list is
            // begun.
            ScopedExtensionParams params(engine);
            dmExtension::PreRender(&params.m_Params);
        }
        dmRender::RenderListBegin(render);
        dmGameObject::HCollection main = GetMainCollection(engine);
        if (main)
            dmGameObject::Render(main);
        dmRender::HRenderScriptInstance instance = Instance(engine);
        if (instance)
            dmRender::DispatchRenderScriptInstance(instance);
        dmRender::RenderListEnd(render);
        dmGraphics::BeginFrame(g);
        if (instance)
        {
            // A render script does its own clearing and drawing, so the fallback below must be
            // skipped.
            dmRender::UpdateRenderScriptInstance(instance, dt);
            return;
        }
        const uint32_t c = engine->m_ClearColor;
        dmGraphics::SetViewport(g, 0, 0, (int32_t)dmGraphics::GetWindowWidth(g), (int32_t)dmGraphics::GetWindowHeight(g));
        // The colour is unpacked from the low byte up: 0xff336699 gives red 0x99, green 0x66, blue
        // 0x33 and alpha 0xff. Alpha needs no mask because the shift of a 32-bit unsigned value
        // leaves just the top byte. Depth is cleared to 1.0, the far end of the default range.
        dmGraphics::Clear(g, dmGraphics::BUFFER_TYPE_COLOR0_BIT | dmGraphics::BUFFER_TYPE_DEPTH_BIT | dmGraphics::BUFFER_TYPE_STENCIL_BIT,
                          c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff, c >> 24, 1.0f, 0);
        dmRender::DrawRenderList(render, 0, 0, 0, dmRender::SORT_BACK_TO_FRONT);
    }

    void ClearRenderObjects(Engine* engine)
    {
        dmRender::ClearRenderObjects(Render(engine));
    }

    // Tells the render script of the new size by message rather than by a direct call. A missing
    // socket or a failed post is logged, and the caller isn't told.
    void PostWindowResized(Engine* engine, uint32_t width, uint32_t height)
    {
        dmMessage::HSocket socket = 0;
        if (dmMessage::GetSocket(dmRender::RENDER_SOCKET_NAME, &socket) != dmMessage::MESSAGE_RESULT_OK)
        {
            dmLogError("Could not find '%s' socket.", dmRender::RENDER_SOCKET_NAME);
            return;
        }
        dmRenderDDF::WindowResized message;
        message.m_Width = width;
        message.m_Height = height;
        dmMessage::URL receiver;
        // The reset must come before the socket is assigned, or it would wipe it; it also keeps
        // the other fields of the address from holding stray values.
        dmMessage::ResetURL(&receiver);
        receiver.m_Socket = socket;
        const dmMessage::Result r = dmMessage::Post(0, &receiver, dmHashString64("window_resized"), 0,
                                                    (uintptr_t)dmRenderDDF::WindowResized::m_DDFDescriptor, &message, sizeof(message), 0);
        if (r != dmMessage::MESSAGE_RESULT_OK)
            dmLogError("Could not send 'window_resized' to '%s' socket.", dmRender::RENDER_SOCKET_NAME);
    }

    void ResumeRendering(Engine* engine)
    {
        dmRender::SetRenderPause(Render(engine), 0);
    }

    // May be asked before the context exists or after it is deleted, and then answers false.
    // ResumeRendering has no such test and needs a live context.
    bool IsRenderPaused(Engine* engine)
    {
        return engine->m_RenderContext && dmRender::IsRenderPaused(Render(engine));
    }

    // The reference goes back to m_Factory, so this has to run while the factory still exists.
    void ReleaseRenderScript(Engine* engine)
    {
        if (engine->m_RenderScript)
            dmResource::Release(engine->m_Factory, engine->m_RenderScript);
        engine->m_RenderScript = 0;
    }

    void ReleaseDisplayProfiles(Engine* engine)
    {
        if (engine->m_DisplayProfiles)
            dmResource::Release(engine->m_Factory, engine->m_DisplayProfiles);
        engine->m_DisplayProfiles = 0;
    }

    // Call this after the render script is released, because destroying a "render_scriptc"
    // resource uses the render context. The script context must also still be alive, as it is
    // passed along here.
    void DeleteRenderContext(Engine* engine)
    {
        if (engine->m_RenderContext)
            dmRender::DeleteRenderContext(Render(engine), engine->m_ScriptContext);
        engine->m_RenderContext = 0;
    }
}
