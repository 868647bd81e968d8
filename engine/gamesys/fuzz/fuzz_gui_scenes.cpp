// GUI scene descriptions from outside, as a game uses them, on a real GL ES
// context (Mesa) over the test archive: each file of the pair is created
// through the resource factory, which resolves the fonts, textures,
// materials and particle effects the scene names with the types their
// fields may hold (a file refused without a line naming it aborts the
// target). The scene is set up as a component's scene (nodes, custom
// properties, layers, parents and layouts) in the GUI world of a loaded
// collection, updated, walked for its render entries and drawn with what it
// named for a few frames, then the resource is recreated in place from the
// second file, as resource.set does, and the component clears its scene,
// sets it up again and runs again.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dlib/buffer.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "world_fixture.h"

#include "fuzz_gl_host.h"
#include "fuzz_pair.h"
#include "fuzz_refusal_lines.h"

namespace
{
    const char* const PATH = "/fuzz/scene.guic";

    gamesystest::World* g_Scene = 0;
    dmGameSystem::GuiWorld* g_World = 0;
    FuzzRefusalLines g_Refusals;

    void Teardown()
    {
        delete g_Scene;
    }

    // A world with a GUI component of the archive in it, drawn by Step.
    bool Setup()
    {
        dmBuffer::NewContext();
        g_Scene = new gamesystest::World(FuzzWindow(), gamesystest::WorldOptions::Gui());
        atexit(Teardown);
        if (!g_Refusals.Open() || g_Scene->m_TypesResult != dmGameObject::RESULT_OK ||
            g_Scene->Load("/gui/main.collectionc") != dmResource::RESULT_OK)
            return false;
        return g_Scene->Gui("/hud", &g_World) && g_World;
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

    // Frames of the world with the component in it: updated and drawn by
    // the GUI component type, its render entries walked too.
    void Play(dmGameSystem::GuiComponent* c)
    {
        c->m_Enabled = 1;
        c->m_AddedToUpdate = 1;
        c->m_ComponentIndex = (uint16_t)g_World->m_Components.Size();
        if (g_World->m_Components.Full())
            g_World->m_Components.OffsetCapacity(1);
        g_World->m_Components.Push(c);
        dmGui::RenderSceneParams params;
        params.m_RenderNodes = WalkEntries;
        float sum = 0.0f;
        for (int frame = 0; frame < 3; ++frame)
        {
            g_Scene->Step(1.0f / 30.0f);
            dmGui::RenderScene(c->m_Scene, params, &sum);
        }
        g_World->m_Components.Pop();
    }

    // The component's scene set up again from its resource, as its reload does.
    bool SetUp(dmGameSystem::GuiComponent* c)
    {
        return dmGameSystem::GuiSceneFitsLimits(c->m_Resource) && dmGameSystem::SetupGuiScene(g_World, c, c->m_Scene, c->m_Resource);
    }

    int Input(const uint8_t* data, size_t size)
    {
        FuzzPair pair;
        if (size > (1u << 20) || !SplitFuzzPair(data, size, &pair))
            return 0;
        HResourceFactory factory = g_Scene->m_Factory;
        void* resource = 0;
        g_Refusals.Restart();
        if (dmResource::CreateResource(factory, PATH, (void*)pair.m_First, pair.m_FirstSize, &resource) != dmResource::RESULT_OK)
        {
            g_Refusals.ExpectNamed(PATH);
            return 0;
        }
        // The component is made only of a scene within the limits, as its create does.
        if (!dmGameSystem::GuiSceneFitsLimits((dmGameSystem::GuiSceneResource*)resource))
        {
            g_Refusals.ExpectNamed(PATH);
            dmResource::Release(factory, resource);
            return 0;
        }
        dmGameSystem::GuiComponent* c = new dmGameSystem::GuiComponent();
        c->m_World = g_World;
        c->m_Resource = (dmGameSystem::GuiSceneResource*)resource;
        c->m_Scene = dmGameSystem::NewComponentScene(c);
        if (SetUp(c))
            Play(c);
        g_Refusals.Restart();
        if (dmResource::SetResource(factory, dmHashString64(PATH), (void*)pair.m_Second, pair.m_SecondSize) != dmResource::RESULT_OK)
        {
            g_Refusals.ExpectNamed(PATH);
        }
        else
        {
            dmGameSystem::ClearLinkTargets(c);
            dmGameSystem::ClearTextLayouts(c);
            dmGui::ClearTextures(c->m_Scene);
            dmGui::ClearFonts(c->m_Scene);
            dmGui::ClearNodes(c->m_Scene);
            dmGui::ClearLayouts(c->m_Scene);
            if (SetUp(c))
                Play(c);
        }
        dmGameSystem::ClearLinkTargets(c);
        dmGameSystem::ClearTextLayouts(c);
        dmGui::DeleteScene(c->m_Scene);
        delete c;
        dmResource::Release(factory, resource);
        return 0;
    }
}

int main(int argc, char** argv)
{
    return FuzzRunWithGL(argc, argv, Setup, Input);
}
