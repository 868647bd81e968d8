#ifndef DM_SPINE_TEST_GUI_SPINE_SCENE_H
#define DM_SPINE_TEST_GUI_SPINE_SCENE_H

// A packed scene whose GUI holds spine nodes, drawn headless on Mesa: the
// GUI component harness with the spine resource types, the "Spine" node
// type and the spine scene support of the extension.

#undef VK_GAMESYS_PACK
#define VK_GAMESYS_PACK VK_SPINE_PACK
#include "gui_scene.h"

#include "gui_spine_node.h"

void ResourceTypeSpineJsonExt();
void ResourceTypeSpineSkelExt();
void ResourceTypeSpineSceneExt();
void ComponentTypeGuiNodeSpineModelExt();

namespace guispine
{
    using guiscene::Rgb;

    // Registered once per process, before the first factory is made.
    inline dmPlatform::HWindow RegisterSpineTypes(dmPlatform::HWindow window)
    {
        static bool once = false;
        if (!once)
        {
            once = true;
            ResourceTypeSpineJsonExt();
            ResourceTypeSpineSkelExt();
            ResourceTypeSpineSceneExt();
            ComponentTypeGuiNodeSpineModelExt();
        }
        return window;
    }

    struct SpineGuiScene : guiscene::GuiScene
    {
        explicit SpineGuiScene(dmPlatform::HWindow window) : guiscene::GuiScene(RegisterSpineTypes(window))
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

        dmResource::Result Load(const char* path = "/guispine/main.collectionc")
        {
            return guiscene::GuiScene::Load(path);
        }

        dmGui::HScene Scene() { return Component()->m_Scene; }

        dmSpine::InternalGuiNode* Record(const char* id) { return dmSpine::GetGuiNode(Scene(), Node(id)); }
    };
}

#endif
