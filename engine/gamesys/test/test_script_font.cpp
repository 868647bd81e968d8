// The font Lua module over the packed dynamic fonts: request ids, prewarm
// callbacks run by a game-object script once the glyphs are cached (and not
// for a deleted script), fonts added and removed, font information and styles.

#include <gtest/gtest.h>

#include <string>

#include "dlib/message.h"
#include "dlib/utf8.h"
#include "gamesys/fonts/script_font.h"
#include "world_fixture.h"

using namespace gamesystest;

namespace
{
    const char* FONT = "/text/plain.fontc";

    struct FontScene : World
    {
        dmGameSystem::FontResource* m_Font;

        explicit FontScene(dmPlatform::HWindow window)
        : World(window, WorldOptions::Text())
        {
            dmGameSystem::ScriptFontRegister(L, m_Factory);
            m_Font = GetFont(FONT);
            lua_newtable(L);
            lua_setglobal(L, "results");
            // glyphs_cached(text): whether every glyph of the text is in the font's cache.
            lua_pushlightuserdata(L, this);
            lua_pushcclosure(L, GlyphsCached, 1);
            lua_setglobal(L, "glyphs_cached");
        }

        ~FontScene()
        {
            dmResource::Release(m_Factory, m_Font);
            dmGameSystem::ScriptFontFinalize();
        }

        static int GlyphsCached(lua_State* L)
        {
            FontScene* scene = (FontScene*)lua_touserdata(L, lua_upvalueindex(1));
            const char* text = luaL_checkstring(L, 1);
            Font* face = FontCollectionGetFont(dmGameSystem::ResFontGetFontCollection(scene->m_Font), 0);
            bool all = true;
            while (uint32_t codepoint = dmUtf8::NextChar(&text))
                all = all && dmGameSystem::ResFontIsGlyphIndexCached(scene->m_Font, face, FontGetGlyphIndex(face, codepoint));
            lua_pushboolean(L, all);
            return 1;
        }

        std::string Run(const std::string& chunk) { return gamesystest::RunChunk(L, chunk); }

        // Has the script of instance 'id' call the global function run_next.
        void RunAs(const char* id, const char* function)
        {
            ASSERT_EQ("", Run(std::string("run_next = ") + function));
            dmMessage::URL receiver;
            memset(&receiver, 0, sizeof(receiver));
            receiver.m_Socket = dmGameObject::GetMessageSocket(m_Collection);
            receiver.m_Path = dmHashString64(id);
            receiver.m_Fragment = dmHashString64("script");
            ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::Post(&receiver, &receiver, dmHashString64("run"), 0, 0, 0, 0, 0, 0));
            Step(0.0f);
        }

        std::string Results() { return Run("local r = table.concat(results, ',') results = {} return r"); }
    };
}

// Ids count from 1 for the process, a call that fails still takes one,
// and a call without a function (or outside a script, where none can be
// kept) returns its id and calls nothing.
TEST(ScriptFont, PrewarmRequestIds)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        FontScene scene(window);
        EXPECT_EQ("1", scene.Run("return tostring(font.prewarm_text('/text/plain.fontc', 'abc'))"));
        EXPECT_EQ("error: Failed to get font /text/missing.fontc: -3", scene.Run("return font.prewarm_text('/text/missing.fontc', 'abc')"));
        EXPECT_EQ("3", scene.Run("return tostring(font.prewarm_text(hash('/text/plain.fontc'), 'abc', 'not a function'))"));
        {
            CapturedLog log;
            EXPECT_EQ("4", scene.Run("return tostring(font.prewarm_text('/text/plain.fontc', 'abc', function() table.insert(results, 'x') end))"));
            EXPECT_TRUE(log.Contains("CreateCallback failed")) << log.Text();
        }
        EXPECT_TRUE(scene.PumpUntil([&] { return scene.Run("return tostring(glyphs_cached('abc'))") == "true"; }));
        EXPECT_EQ("", scene.Results());
    });
}

// The callback gets the script, its request id, success and no error, and
// runs when every glyph of the text is cached; a script deleted before
// then gets no call.
TEST(ScriptFont, PrewarmCallbackRunsOnceTheGlyphsExist)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        FontScene scene(window);
        scene.LoadMain("/text/runner.collectionc");
        scene.RunAs("/runner", "function(self) runner = self prewarm_id = font.prewarm_text('/text/plain.fontc', 'Quartz', "
                               "function(s, id, ok, err) table.insert(results, tostring(s == runner) .. ':' .. tostring(id == prewarm_id) .. ':' "
                               ".. tostring(ok) .. ':' .. tostring(err) .. ':' .. tostring(glyphs_cached('Quartz'))) end) end");
        EXPECT_EQ("false", scene.Run("return tostring(glyphs_cached('Quartz'))"));
        EXPECT_TRUE(scene.PumpUntil([&] { return scene.Run("return tostring(#results)") == "1"; }));
        EXPECT_EQ("true:true:true:nil:true", scene.Results());

        scene.RunAs("/other", "function(self) font.prewarm_text('/text/plain.fontc', 'Wyvern', function() table.insert(results, 'other') end) end");
        dmGameObject::Delete(scene.m_Collection, scene.Instance("/other"), false);
        dmGameObject::PostUpdate(scene.m_Collection);
        EXPECT_TRUE(scene.PumpUntil([&] { return scene.Run("return tostring(glyphs_cached('Wyvern'))") == "true"; }));
        for (int i = 0; i < 3; ++i)
            scene.Step(0.0f);
        EXPECT_EQ("", scene.Results());
    });
}

// Fonts added by path or by the hash of a loaded font are listed in
// collection order and removed by path; refusals raise naming both.
TEST(ScriptFont, AddRemoveAndGetInfo)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        FontScene scene(window);
        const char* LIST = "local info = font.get_info('/text/plain.fontc') local out = {tostring(info.path == hash('/text/plain.fontc'))} "
                           "for i, f in ipairs(info.fonts) do out[#out + 1] = i .. '=' .. f.path .. ':' .. tostring(f.path_hash == hash(f.path)) end "
                           "return table.concat(out, ',')";
        EXPECT_EQ("true,1=/fonts/DejaVuSans.ttf:true", scene.Run(LIST));
        EXPECT_EQ("", scene.Run("font.add_font('/text/plain.fontc', '/fonts/FreeSans.otf')"));
        EXPECT_EQ("true,1=/fonts/DejaVuSans.ttf:true,2=/fonts/FreeSans.otf:true", scene.Run(LIST));
        EXPECT_EQ("", scene.Run("font.remove_font('/text/plain.fontc', hash('/fonts/FreeSans.otf'))"));
        EXPECT_EQ("true,1=/fonts/DejaVuSans.ttf:true", scene.Run(LIST));

        void* freesans = 0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/fonts/FreeSans.otf", &freesans));
        EXPECT_EQ("", scene.Run("font.add_font(hash('/text/plain.fontc'), hash('/fonts/FreeSans.otf'))"));
        EXPECT_EQ("true,1=/fonts/DejaVuSans.ttf:true,2=/fonts/FreeSans.otf:true", scene.Run(LIST));
        EXPECT_EQ("", scene.Run("font.remove_font('/text/plain.fontc', '/fonts/FreeSans.otf')"));
        dmResource::Release(scene.m_Factory, freesans);

        const struct { const char* chunk; const char* error; } cases[] = {
            {"font.add_font('/text/plain.fontc', '/fonts/none.ttf')", "error: Failed to add font '/fonts/none.ttf' to font collection '/text/plain.fontc'"},
            {"font.add_font('/text/plain.fontc', hash('/fonts/none.ttf'))", "error: Failed to add font '/fonts/none.ttf' to font collection '/text/plain.fontc'"},
            {"font.remove_font('/text/plain.fontc', '/fonts/never.ttf')", "error: Failed to remove font '/fonts/never.ttf' from font collection '/text/plain.fontc'"},
            {"font.get_info('/text/none.fontc')", "error: Failed to get font /text/none.fontc: -3"},
        };
        CapturedLog log;
        for (const auto& c : cases)
            EXPECT_EQ(c.error, scene.Run(c.chunk)) << c.chunk;
        EXPECT_EQ("true,1=/fonts/DejaVuSans.ttf:true", scene.Run(LIST));
    });
}

// An empty style name is refused before the font is looked up; markup the
// collection refuses raises with the byte it reports.
TEST(ScriptFont, SetStyle)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        FontScene scene(window);
        const struct { const char* chunk; const char* error; } cases[] = {
            {"font.set_style('/text/none.fontc', '', '<b>')", "error: font.set_style() style name must not be empty"},
            {"font.set_style('/text/none.fontc', 'title', '<b>')", "error: Failed to get font /text/none.fontc: -3"},
            {"font.set_style('/text/plain.fontc', 'title', '<b>')", "error: font.set_style() invalid markup at byte 0"},
        };
        for (const auto& c : cases)
            EXPECT_EQ(c.error, scene.Run(c.chunk)) << c.chunk;
    });
}
