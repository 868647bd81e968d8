/*
 * Extends the sprite scene so font glyphs can be generated by jobs: the constructor passes the
 * base's job system to the generator through a context registry, and PumpUntil drives those jobs.
 */
#ifndef DM_GAMESYS_TEXT_SCENE_H
#define DM_GAMESYS_TEXT_SCENE_H

// The sprite scene drawing label materials, with the glyph generator of
// dynamic fonts started over the scene's job system.

#include <functional>

#include "dlib/dmtime.h"
#include "extension/context_registry.h"
#include "extension/extension.h"
#include "gamesys/fonts/font_gen.h"
#include "gamesys/resources/res_font.h"
#include "sprite_scene.h"

namespace textscene
{
    struct TextScene : spritescene::SpriteScene
    {
        HContextRegistry m_Registry;
        ExtensionParams  m_Params;

        explicit TextScene(dmPlatform::HWindow window)
        : SpriteScene(window, 128, 1024, "label")
        {
            m_Registry = ContextRegistryCreate();
            // Must precede FontGenInitialize, which is handed only m_Params and the registry set
            // in it.
            ContextRegistrySet(m_Registry, "jobs", m_Jobs);
            ExtensionParamsInitialize(&m_Params);
            ExtensionParamsSetContextRegistry(&m_Params, m_Registry);
            dmGameSystem::FontGenInitialize(&m_Params);
        }

        ~TextScene()
        {
            if (m_CollectionResource)
                dmResource::Release(m_Factory, m_CollectionResource);
            m_CollectionResource = 0;
            dmGameObject::PostUpdate(m_Register);
            dmGameObject::DeleteCollections(m_Register);
            // Collections go first, while the generator still runs; the registry goes last because
            // m_Params refers to it.
            dmGameSystem::FontGenFinalize(&m_Params);
            ExtensionParamsFinalize(&m_Params);
            ContextRegistryDestroy(m_Registry);
        }

        dmGameSystem::FontResource* GetFont(const char* path)
        {
            void* font = 0;
            // A failed expectation doesn't stop the test, and each successful Get takes a
            // reference the caller must release.
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, path, &font)) << path;
            return (dmGameSystem::FontResource*)font;
        }

        // Completes glyph jobs until done() holds; false when it never does.
        bool PumpUntil(const std::function<bool()>& done)
        {
            // Sleeps of 1000 microseconds over 2000 rounds give up after roughly two seconds at
            // least.
            for (int i = 0; i < 2000 && !done(); ++i)
            {
                JobSystemUpdate(m_Jobs, 1000);
                dmTime::Sleep(1000);
            }
            // Asked again so the last round counts; done must tolerate repeated calls.
            return done();
        }
    };
}

#endif
