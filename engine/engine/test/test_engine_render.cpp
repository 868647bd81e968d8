// The engine host's render steps: the project's render prototype runs every
// frame and hears "window_resized"; render prototypes that name what is not
// a render script or a render resource stop the start.

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "engine/engine_render.h"
#include "render/display_profiles.h"
#include "engine_test_util.h"
#include "platform/window.h"

#include <GLES3/gl3.h>

using namespace enginetest;

namespace
{
    struct EngineRender : public ::testing::Test
    {
        void SetUp() override { GetHooks() = Hooks(); }
        void TearDown() override { GetHooks() = Hooks(); }

        std::string Project(const std::string& text)
        {
            return WriteProject(::testing::UnitTest::GetInstance()->current_test_info()->name(), text);
        }
    };

    std::string LuaGlobal(dmEngine::Engine* e, const char* name)
    {
        lua_State* L = dmScript::GetLuaState(e->m_ScriptContext);
        lua_getglobal(L, name);
        std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<none>";
        lua_pop(L, 1);
        return value;
    }
}

TEST_F(EngineRender, ProjectRenderScriptRunsEachFrameAndHearsWindowResized)
{
    std::string project = Project("[bootstrap]\nrender = /render/resize.renderc\n");
    std::vector<uint8_t> pixel(4, 0);
    std::string resized, updates;
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
        if (update == 1)
            dmEngine::PostWindowResized(e, 320, 200);
        if (update != 3)
            return;
        resized = LuaGlobal(e, "render_resized");
        updates = LuaGlobal(e, "render_updates");
        glBindFramebuffer(GL_FRAMEBUFFER, dmPlatform::OpenGLGetDefaultFramebufferId());
        glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    };
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 4));
    EXPECT_EQ("320x200", resized);
    EXPECT_EQ("3", updates);
    EXPECT_EQ((std::vector<uint8_t>{255, 0, 0, 255}), pixel);
}

// "draw_line" messages to "@render" are drawn by the render script's debug draw.
TEST_F(EngineRender, DebugLinesDrawWhenTheRenderScriptAsks)
{
    std::string project = Project("[bootstrap]\nrender = /render/debug.renderc\n");
    std::vector<uint8_t> pixel(4, 0);
    HashValue64 landscape = 0;
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
        if (update != 3)
            return;
        // The default display profiles came with the engine's content.
        landscape = dmRender::GetOptimalDisplayProfile((dmRender::HDisplayProfiles)e->m_DisplayProfiles, 1920, 1080, 0, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, dmPlatform::OpenGLGetDefaultFramebufferId());
        glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    };
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 4));
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 0, 255}), pixel);
    EXPECT_EQ(dmHashString64("Landscape"), landscape);
}

// Reloading the render script reloads it in place and tells the instance;
// reloading another resource does not.
TEST_F(EngineRender, RenderScriptReloadReachesTheInstance)
{
    std::string project = Project("[bootstrap]\nrender = /render/resize.renderc\n");
    std::string after_script, after_other;
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t update) {
        if (update == 1)
        {
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(e->m_Factory, "/render/resize.render_scriptc", 0));
            after_script = LuaGlobal(e, "render_reloads");
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(e->m_Factory, "/input/game.input_bindingc", 0));
            after_other = LuaGlobal(e, "render_reloads");
        }
    };
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 3));
    EXPECT_EQ("1", after_script);
    EXPECT_EQ("1", after_other);
}

// A failed start ends the process with code 1 and the reason: render
// prototypes naming what they cannot use, display profiles that are missing.
TEST_F(EngineRender, RenderPrototypesNamingOtherResourcesStopTheStart)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct { const char* m_Render; const char* m_Error;
    } cases[] = {
        {"/render/unsupported.renderc", "/render/unsupported.renderc: render_resources.path /game/exit.scriptc is a script, a "
                                        "material, a render target or a compute program was expected"},
        {"/render/not_a_script.renderc",
         "/render/not_a_script.renderc: script /game/exit.scriptc is a script, a render script was expected"},
        {"/render/missing.renderc", "Unable to load the render script '/render/missing.renderc'"},
        {"/builtins/render/default.renderc\n[display]\ndisplay_profiles = /render/missing.display_profilesc",
         "Unable to load the display profiles '/render/missing.display_profilesc'"},
    };
    for (const auto& c : cases)
    {
        std::string project = Project(std::string("[bootstrap]\nrender = ") + c.m_Render + "\n");
        EXPECT_EXIT(
            {
                dup2(2, 1);
                RunEngine({"quarrytide", project}, 2);
                exit(100);
            },
            testing::ExitedWithCode(1), std::string(c.m_Error) + "(.|\n)*Unable to load bootstrap data")
            << c.m_Render;
    }
}

// Display sizes of 0 and clear colours that are not numbers use their
// defaults with a warning naming the setting; the default render script
// draws every frame without an error.
TEST_F(EngineRender, DisplaySizeAndClearColourOutOfRangeUseTheDefaults)
{
    std::string project = Project("[display]\nheight = 0\nwidth = -3\n[render]\nclear_color_red = nan\nclear_color_alpha = inf\n");
    uint32_t width = 0, height = 0;
    GetHooks().m_AfterUpdate = [&](dmEngine::Engine* e, uint32_t)
    {
        width = e->m_Width;
        height = e->m_Height;
    };
    CapturedLog log;
    EXPECT_EQ(0, RunEngine({"quarrytide", project}, 4));
    const std::string text = log.Text();
    EXPECT_EQ(960u, width);
    EXPECT_EQ(640u, height);
    for (const char* line : {"The project setting 'display.height' (0) is outside 1..16384; using the default",
                             "The project setting 'display.width' (-3) is outside 1..16384; using the default",
                             "The project setting 'render.clear_color_red' is not a finite number; using 0",
                             "The project setting 'render.clear_color_alpha' is not a finite number; using 0"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
    EXPECT_EQ(std::string::npos, text.find("ERROR:SCRIPT")) << text;
}
