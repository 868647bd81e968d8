#ifndef DM_ENGINE_RENDER_H
#define DM_ENGINE_RENDER_H

// The engine host's render steps: the render context, the render script
// resource with its instance, and each frame's rendering.

#include "render/render.h"

namespace dmEngine
{
    struct Engine;

    bool CreateRenderContext(Engine* engine);
    // Loads "bootstrap.render" as the engine's "renderc" resource, whose
    // instance runs every frame.
    bool LoadRenderScript(Engine* engine);
    // Loads "display.display_profiles" as a "display_profilesc" resource.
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
