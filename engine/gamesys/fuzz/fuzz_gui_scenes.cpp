// GUI scene descriptions from outside, as a game uses them: decoded as the
// scene resource does, set up as a component's scene (nodes, custom
// properties, layers, parents and layouts), updated and walked for its
// render entries for a few frames, then reloaded in place from the second
// file as the component's reload does and run again. Named resources come
// from the resource factory, which checks their paths, so the lists of
// fonts, textures, effects, materials and resources are left out here;
// without them and the GL layer the walk stops at the render entries.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/components/comp_gui_private.h"
#include "script/script.h"

#include "fuzz_pair.h"

namespace
{
    struct Host
    {
        dmScript::HContext             m_Script;
        dmGui::HContext                m_Gui;
        dmGameSystem::CompGuiContext   m_Context;
        dmGameSystem::GuiWorld         m_World;

        Host() : m_Context(), m_World()
        {
            m_Script = dmScript::NewContext(dmScript::ContextParams());
            dmScript::Initialize(m_Script);
            dmGui::NewContextParams params;
            dmGui::SetDefaultNewContextParams(&params);
            params.m_ScriptContext = m_Script;
            params.m_PhysicalWidth = params.m_DefaultProjectWidth = 960;
            params.m_PhysicalHeight = params.m_DefaultProjectHeight = 640;
            m_Gui = dmGui::NewContext(&params);
            m_Context.m_CustomNodeTypes.SetCapacity(1, 1);
            m_World.m_Context = &m_Context;
            m_World.m_MaxAnimationCount = 64;
            m_World.m_MaxParticleFXCount = 4;
        }
    };

    // A desc fit to set up, put in the resource; null, the resource as it
    // was, when refused.
    dmGuiDDF::SceneDesc* LoadDesc(const uint8_t* data, uint32_t size, dmGameSystem::GuiSceneResource* resource)
    {
        dmGuiDDF::SceneDesc* desc = 0;
        if (dmDDF::LoadMessage(data, size, dmGuiDDF::SceneDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return 0;
        dmGameSystem::FixAutoSizes(desc);
        desc->m_Fonts.m_ArrayCount = 0;
        desc->m_Textures.m_ArrayCount = 0;
        desc->m_Particlefxs.m_ArrayCount = 0;
        desc->m_Materials.m_ArrayCount = 0;
        desc->m_Resources.m_ArrayCount = 0;
        dmGuiDDF::SceneDesc* old = resource->m_SceneDesc;
        resource->m_SceneDesc = desc;
        if (dmGameSystem::GuiSceneFitsLimits(resource))
            return desc;
        resource->m_SceneDesc = old;
        dmDDF::FreeMessage(desc);
        return 0;
    }

    // Reads what the vertex writers read of every entry.
    void WalkEntries(dmGui::HScene scene, const dmGui::RenderEntry* entries, const dmVMath::Matrix4* transforms, const float* opacities,
                     const dmGui::StencilScope** scopes, uint32_t count, void* context)
    {
        float* sum = (float*)context;
        for (uint32_t i = 0; i < count; ++i)
        {
            const dmGui::HNode node = entries[i].m_Node;
            const dmVMath::Vector3 size = dmGui::GetNodeSize(scene, node);
            *sum += transforms[i].getElem(3, 0) + opacities[i] + size.getX() + (scopes[i] ? scopes[i]->m_RefVal : 0);
            if (dmGui::GetNodeType(scene, node) == dmGui::NODE_TYPE_PIE)
                *sum += (float)dmGui::GetNodePerimeterVertices(scene, node) + dmGui::GetNodePieFillAngle(scene, node);
            const char* text = dmGui::GetNodeText(scene, node);
            *sum += text ? (float)strlen(text) : 0.0f;
        }
    }

    void Play(dmGui::HScene scene)
    {
        dmGui::RenderSceneParams params;
        params.m_RenderNodes = WalkEntries;
        float sum = 0.0f;
        for (int frame = 0; frame < 3; ++frame)
        {
            dmGui::UpdateScene(scene, 1.0f / 30.0f);
            dmGui::RenderScene(scene, params, &sum);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dmLogSetLevel(LOG_SEVERITY_FATAL);
    static Host* host = new Host();
    FuzzPair pair;
    dmGameSystem::GuiSceneResource resource = {};
    resource.m_GuiContext = host->m_Gui;
    resource.m_Path = (char*)"/fuzz.guic";
    if (!SplitFuzzPair(data, size, &pair) || !LoadDesc(pair.m_First, pair.m_FirstSize, &resource))
        return 0;
    dmGameSystem::GuiComponent* c = new dmGameSystem::GuiComponent();
    c->m_World = &host->m_World;
    c->m_Resource = &resource;
    c->m_Scene = dmGameSystem::NewComponentScene(c);
    if (dmGameSystem::SetupGuiScene(&host->m_World, c, c->m_Scene, &resource))
        Play(c->m_Scene);
    // The recreate swaps the desc of the live record and the component
    // clears its scene and sets it up again.
    dmGuiDDF::SceneDesc* old = resource.m_SceneDesc;
    if (LoadDesc(pair.m_Second, pair.m_SecondSize, &resource))
    {
        dmDDF::FreeMessage(old);
        dmGameSystem::ClearLinkTargets(c);
        dmGameSystem::ClearTextLayouts(c);
        dmGui::ClearTextures(c->m_Scene);
        dmGui::ClearFonts(c->m_Scene);
        dmGui::ClearNodes(c->m_Scene);
        dmGui::ClearLayouts(c->m_Scene);
        if (dmGameSystem::SetupGuiScene(&host->m_World, c, c->m_Scene, &resource))
            Play(c->m_Scene);
    }
    dmGameSystem::ClearLinkTargets(c);
    dmGameSystem::ClearTextLayouts(c);
    dmGui::DeleteScene(c->m_Scene);
    delete c;
    resource.m_Path = 0;
    dmDDF::FreeMessage(resource.m_SceneDesc);
    return 0;
}
