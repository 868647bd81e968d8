// GUI scene descriptions from outside: decoded as the scene resource does,
// then set up as a component's scene (nodes, custom properties, layers,
// parents and layouts). Named resources come from the resource factory,
// which checks their paths, so the lists of fonts, textures, effects,
// materials and resources are left out here.

#include <stddef.h>
#include <stdint.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/components/comp_gui_private.h"
#include "script/script.h"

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
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dmLogSetLevel(LOG_SEVERITY_FATAL);
    static Host* host = new Host();
    dmGuiDDF::SceneDesc* desc = 0;
    if (dmDDF::LoadMessage(data, (uint32_t)size, dmGuiDDF::SceneDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
        return 0;
    dmGameSystem::FixAutoSizes(desc);
    desc->m_Fonts.m_ArrayCount = 0;
    desc->m_Textures.m_ArrayCount = 0;
    desc->m_Particlefxs.m_ArrayCount = 0;
    desc->m_Materials.m_ArrayCount = 0;
    desc->m_Resources.m_ArrayCount = 0;

    dmGameSystem::GuiSceneResource resource = {};
    resource.m_SceneDesc = desc;
    resource.m_GuiContext = host->m_Gui;
    resource.m_Path = (char*)"/fuzz.guic";
    if (dmGameSystem::GuiSceneFitsLimits(&resource))
    {
        dmGameSystem::GuiComponent* c = new dmGameSystem::GuiComponent();
        c->m_World = &host->m_World;
        c->m_Resource = &resource;
        c->m_Scene = dmGameSystem::NewComponentScene(c);
        dmGameSystem::SetupGuiScene(&host->m_World, c, c->m_Scene, &resource);
        dmGameSystem::ClearTextLayouts(c);
        dmGui::DeleteScene(c->m_Scene);
        delete c;
    }
    resource.m_Path = 0;
    dmDDF::FreeMessage(desc);
    return 0;
}
