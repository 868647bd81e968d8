#ifndef DM_SPINE_TEST_GUI_SPINE_SCENE_H
#define DM_SPINE_TEST_GUI_SPINE_SCENE_H

// A packed scene whose GUI holds spine nodes, drawn headless on Mesa: the
// GUI component harness with the spine resource types, the "Spine" node
// type and the spine scene support of the extension.

#include "gui_spine_node.h"
#include "world_fixture.h"

void ResourceTypeSpineJsonExt();
void ResourceTypeSpineSkelExt();
void ResourceTypeSpineSceneExt();
void ComponentTypeGuiNodeSpineModelExt();

namespace guispine
{
    using gamesystest::Rgb;

    // The GUI world over the spine test pack.
    inline gamesystest::WorldOptions SpineGuiOptions()
    {
        gamesystest::WorldOptions o = gamesystest::WorldOptions::Gui().With(
            {ResourceTypeSpineJsonExt, ResourceTypeSpineSkelExt, ResourceTypeSpineSceneExt, ComponentTypeGuiNodeSpineModelExt});
        o.m_Pack = VK_SPINE_PACK;
        return o;
    }

    struct SpineGuiScene : gamesystest::World
    {
        explicit SpineGuiScene(dmPlatform::HWindow window)
        : World(window, SpineGuiOptions())
        {
            dmSpine::GuiSpineInitialize(m_Factory);
        }

        ~SpineGuiScene()
        {
            // The collection goes before the extension's GUI part, as in the engine.
            if (m_CollectionResource)
                dmResource::Release(m_Factory, m_CollectionResource);
            m_CollectionResource = 0;
            dmGameObject::PostUpdate(m_Register);
            dmGameObject::DeleteCollections(m_Register);
            dmSpine::GuiSpineFinalize();
        }

        dmResource::Result Load(const char* path = "/guispine/main.collectionc") { return World::Load(path); }

        dmGui::HScene Scene() { return Gui()->m_Scene; }

        dmSpine::InternalGuiNode* Record(const char* id) { return dmSpine::GetGuiNode(Scene(), Node(id)); }
    };
}

#endif
