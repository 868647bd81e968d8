#ifndef DM_GAMESYS_RES_GUI_H
#define DM_GAMESYS_RES_GUI_H

// The GUI scene resource ("guic": a scene description with every resource
// it names) and the GUI script resource ("gui_scriptc"). Registered by
// ResourceTypeGui and ResourceTypeGuiScript.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hashtable.h"
#include "gui/gui.h"
#include "gui/gui_ddf.h"
#include "particle/particle.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct FontResource;
    struct MaterialResource;

    struct GuiSceneTextureSetResource
    {
        void* m_Resource;      // a TextureSetResource or a TextureResource
        bool  m_IsTextureSet;
    };

    struct GuiSceneResource
    {
        dmGuiDDF::SceneDesc*                 m_SceneDesc;
        dmGui::HScript                       m_Script;
        dmArray<FontResource*>               m_FontMaps;
        dmArray<HashValue64>                 m_FontMapPaths;
        dmArray<GuiSceneTextureSetResource>  m_GuiTextureSets;
        dmArray<dmParticle::HPrototype>      m_ParticlePrototypes;
        dmArray<MaterialResource*>           m_Materials;
        char*                                m_Path;
        dmGui::HContext                      m_GuiContext;
        MaterialResource*                    m_Material;
        dmHashTable64<void*>                 m_Resources;     // name hash -> resource
        dmHashTable64<HashValue64>           m_ResourceTypes; // name hash -> hash of ".ext"
    };

    // Size (1, 1) for automatic-size nodes whose size is 0.
    void FixAutoSizes(dmGuiDDF::SceneDesc* desc);
}

#endif
