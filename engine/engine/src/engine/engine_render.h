#ifndef DM_ENGINE_RENDER_H
#define DM_ENGINE_RENDER_H

// The engine host's render steps: the render context, the render script
// resource with its instance, and each frame's rendering.

#include "dlib/array.h"
#include "render/render.h"
#include "resource/resource.h"

namespace dmEngine
{
    struct Engine;

    // The "renderc" resource: the render script, the named render
    // resources it may use (held) and the one instance the engine runs.
    struct RenderScriptPrototype
    {
        RenderScriptPrototype() : m_ScriptNameHash(0), m_Instance(0), m_Script(0) {}

        dmArray<void*>                  m_RenderResources;
        HashValue64                     m_ScriptNameHash;
        dmRender::HRenderScriptInstance m_Instance;
        dmRender::HRenderScript         m_Script;
    };

    // Render resource kind of a path by its extension; 0 when unsupported.
    dmRender::RenderResourceType ResourcePathToRenderResourceType(const char* path);
    // "render_scriptc", "renderc" and "display_profilesc".
    dmResource::Result RegisterRenderResourceTypes(dmResource::HFactory factory, dmRender::HRenderContext render_context);

    bool CreateRenderContext(Engine* engine);
    // Loads "bootstrap.render" as the engine's render script resource.
    bool LoadRenderScript(Engine* engine);
    // Loads "display.display_profiles" as the engine's display profiles.
    bool LoadDisplayProfiles(Engine* engine);
    // Runs the render script's init; false when it fails.
    bool InitRenderScript(Engine* engine);
    // The frame's render: render list, game-object render pass, "@render"
    // messages, graphics frame start and the script's update (or, without a
    // script, a clear and a draw of the whole list).
    void RenderFrame(Engine* engine, float dt);
    void ClearRenderObjects(Engine* engine);
    void PostWindowResized(Engine* engine, uint32_t width, uint32_t height);
    void ResumeRendering(Engine* engine);
    bool IsRenderPaused(Engine* engine);
    void ReleaseRenderScript(Engine* engine);
    void ReleaseDisplayProfiles(Engine* engine);
    void DeleteRenderContext(Engine* engine);
}

#endif
