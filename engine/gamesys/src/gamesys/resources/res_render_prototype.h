#ifndef DM_GAMESYS_RES_RENDER_PROTOTYPE_H
#define DM_GAMESYS_RES_RENDER_PROTOTYPE_H

// The "renderc" resource: the render script, the named render resources
// it may use (held) and the one instance the engine runs every frame.

#include "dlib/array.h"
#include "dlib/hash.h"
#include "render/render.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct RenderScriptPrototype
    {
        RenderScriptPrototype() : m_ScriptNameHash(0), m_Instance(0), m_Script(0) {}

        dmArray<void*>                  m_RenderResources;
        dmArray<HashValue64> m_RenderResourceNames; // the name hash and kind of each
        dmArray<uint32_t> m_RenderResourceKinds;
        HashValue64                     m_ScriptNameHash;
        dmRender::HRenderScriptInstance m_Instance;
        dmRender::HRenderScript         m_Script;
    };

    dmResource::Result ResRenderPrototypeCreate(const ResourceCreateParams* params);
    dmResource::Result ResRenderPrototypeDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResRenderPrototypeRecreate(const ResourceRecreateParams* params);
}

#endif
