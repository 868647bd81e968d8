#ifndef DM_GAMESYS_SCRIPT_SCENE_H
#define DM_GAMESYS_SCRIPT_SCENE_H

// The sprite world with the component script modules and the image module
// registered, and the collection "/scriptlibs/runner.collectionc": the game
// object "/runner" (a script and a sprite at (64, 64), scaled 4) and
// "/listener" (a script). Both scripts call the global test_update(self, dt)
// every frame; tests set it with Lua code and read globals back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffer_fixture.h"
#include "gamesys/scripts/script_image.h"
#include "gamesys/scripts/script_libs.h"
#include "gamesys/scripts/script_material.h"
#include "world_fixture.h"

#include <lodepng.h>

namespace scriptscene
{
    struct ScriptScene : gamesystest::World
    {
        dmGameSystem::ScriptLibContext m_LibContext = {};

        explicit ScriptScene(dmPlatform::HWindow window)
        : World(window)
        {
            m_LibContext = LibContext(window);
            EXPECT_TRUE(dmGameSystem::InitializeScriptLibs(m_LibContext));
            dmGameSystem::ScriptImageRegister(L);
            dmGameSystem::ScriptMaterialRegister(L, m_Factory);
            LoadMain("/scriptlibs/runner.collectionc");
        }

        ~ScriptScene()
        {
            Lua("test_update = nil");
            // Twice: a collected stream lets go of its buffer value, which
            // the second pass collects.
            lua_gc(L, LUA_GCCOLLECT, 0);
            lua_gc(L, LUA_GCCOLLECT, 0);
            dmGameSystem::FinalizeScriptLibs(m_LibContext);
            dmGameSystem::ScriptMaterialFinalize();
        }

        void Lua(const char* code)
        {
            ASSERT_EQ(0, luaL_dostring(L, code)) << lua_tostring(L, -1);
        }

        // A global as text (tostring), "nil" when unset.
        std::string Global(const char* name)
        {
            lua_getglobal(L, name);
            lua_getglobal(L, "tostring");
            lua_insert(L, -2);
            lua_call(L, 1, 1);
            std::string out = lua_tostring(L, -1);
            lua_pop(L, 1);
            return out;
        }

        // One frame as the engine runs it: the script libraries first.
        void Frame()
        {
            dmGameSystem::UpdateScriptLibs(m_LibContext);
            Step(1.0f / 60.0f);
        }

        // Frames until the global is set, at most max_frames.
        bool FramesUntil(const char* name, uint32_t max_frames = 200)
        {
            for (uint32_t i = 0; i < max_frames; ++i)
            {
                if (Global(name) != "nil")
                    return true;
                Frame();
            }
            return Global(name) != "nil";
        }
    };

    // An RGBA PNG of w x h pixels whose 2 x 2 quadrants have the colours
    // given (top left, top right, bottom left, bottom right), written to path.
    inline void WriteQuadrantPng(const char* path, uint32_t w, uint32_t h, const uint8_t colours[4][4])
    {
        std::vector<uint8_t> pixels(w * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                memcpy(&pixels[(y * w + x) * 4], colours[(y >= h / 2) * 2 + (x >= w / 2)], 4);
        ASSERT_EQ(0u, lodepng_encode32_file(path, pixels.data(), w, h));
    }
}

#endif
