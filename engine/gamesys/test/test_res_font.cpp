// Font resources over packed DejaVu Sans and FreeSans: glyph generation as
// jobs, fonts added and removed at run time, style tables, reloads and
// deletion while glyphs are generated; glyph banks and TTF resources.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dlib/utf8.h"
#include "gamesys/resources/res_glyph_bank.h"
#include "render/font_map_private.h"
#include "world_fixture.h"

using namespace gamesystest;
using dmGameSystem::FontResource;

namespace
{
    // Every font built by FontMessage names this file in m_Font, and its face sits at index 0 of
    // the font collection, where neither a second add nor a removal is accepted.
    const char* DEFAULT_FONT = "/fonts/DejaVuSans.ttf";
    // The face that tests add at run time. It lands at index 1 behind the default face, so the two
    // can be told apart by position as well as by path hash.
    const char* FALLBACK_FONT = "/fonts/FreeSans.otf";

    // Its address travels as the context pointer of a glyph batch, so a Counter has to stay in
    // scope until its batch has reported or been cancelled. Tests poll m_Calls to learn that a
    // batch has ended.
    struct Counter
    {
        int m_Calls = 0;
        int m_Result = 0;
        // Static, so that it can be passed as a plain function pointer. The last result overwrites
        // earlier ones, which is why tests also check that m_Calls is exactly 1 where one report
        // is due.
        static void Callback(void* context, int result, const char*)
        {
            Counter* c = (Counter*)context;
            c->m_Calls++;
            c->m_Result = result;
        }
    };

    // Asks the cache first and returns null on a miss, so that a glyph nobody generated never
    // reaches the get-or-create call. The codepoint is turned into the glyph index of the given
    // face, so the same character under another face is a separate lookup.
    FontGlyph* CachedGlyph(FontResource* font, Font* face, uint32_t codepoint)
    {
        const uint32_t index = FontGetGlyphIndex(face, codepoint);
        if (!dmGameSystem::ResFontIsGlyphIndexCached(font, face, index))
            return 0;
        FontGlyph* glyph = 0;
        dmRender::GetOrCreateGlyphByIndex(dmGameSystem::ResFontGetHandle(font), face, index, &glyph);
        return glyph;
    }

    // Index 0 is the face from the font description; faces added later follow it. The collection
    // keeps the reference, so callers must not release the pointer.
    Font* DefaultFace(FontResource* font)
    {
        return FontCollectionGetFont(dmGameSystem::ResFontGetFontCollection(font), 0);
    }

    // A font map message with the fields the engine reads, as the packer writes it.
    struct FontMessage
    {
        // Holds raw pointers only: the strings and arrays it refers to must outlive the call to
        // Bytes, which is when they are read.
        dmRenderDDF::FontMap                    m_Map;
        std::vector<dmRenderDDF::CompiledStyle> m_Styles;
        // A style points straight into this vector, so an effect has to be pushed before its
        // address is taken, and a later push may move the storage away from under the style.
        std::vector<dmRenderDDF::StyleEffect>   m_Effects;
        // Shared by all styles: each of their three colours points at the first 4 of the 16
        // floats. Growing this vector after AddStyle would leave those pointers dangling.
        std::vector<float>                      m_Colors;

        FontMessage()
        {
            // Clears pointers and counts, so that an array field nobody sets is written as empty
            // and not as garbage. The cast tells the compiler that overwriting the whole struct is
            // intended.
            memset((void*)&m_Map, 0, sizeof(m_Map));
            m_Map.m_Material = "/builtins/fonts/label.materialc";
            m_Map.m_GlyphBank = "";
            m_Map.m_Font = DEFAULT_FONT;
            m_Map.m_Size = 24;
            m_Map.m_Alpha = m_Map.m_OutlineAlpha = m_Map.m_ShadowAlpha = 1.0f;
            m_Map.m_LayerMask = 1;
            m_Map.m_SdfSpread = 1.0f;
            m_Map.m_Characters = "";
            // The format a font generated at run time needs; the tests of refusals switch it to
            // TYPE_BITMAP and expect RESULT_NOT_SUPPORTED.
            m_Map.m_OutputFormat = dmRenderDDF::TYPE_DISTANCE_FIELD;
            // Filled before any style exists, because AddStyle takes the address of the data.
            m_Colors.assign(16, 1.0f);
        }

        // Appends a style that passes the table checks, for a test to alter through the returned
        // reference. The next AddStyle may move the vector, so the reference must be used before
        // then. The name is stored as a pointer, which suits string literals.
        dmRenderDDF::CompiledStyle& AddStyle(const char* name)
        {
            dmRenderDDF::CompiledStyle s;
            memset((void*)&s, 0, sizeof(s));
            s.m_Name = name;
            // The stored hash has to agree with the name: a table in which "bold" carries the hash
            // 7 is refused as a whole.
            s.m_NameHash = dmHashString64(name);
            s.m_FaceColor.m_Data = s.m_OutlineColor.m_Data = s.m_ShadowColor.m_Data = m_Colors.data();
            s.m_FaceColor.m_ArrayCount = s.m_OutlineColor.m_ArrayCount = s.m_ShadowColor.m_ArrayCount = 4;
            s.m_OutlineAlpha = s.m_ShadowAlpha = 1.0f;
            s.m_FontSizeUnit = dmRenderDDF::FONT_SIZE_MULTIPLY;
            m_Styles.push_back(s);
            return m_Styles.back();
        }

        // Serializes the message as it stands. The style pointer and count are set only here
        // because each AddStyle may reallocate the vector; the result is a copy that no longer
        // depends on this object.
        std::vector<uint8_t> Bytes()
        {
            m_Map.m_Styles.m_Data = m_Styles.data();
            m_Map.m_Styles.m_ArrayCount = (uint32_t)m_Styles.size();
            dmArray<uint8_t> out;
            EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&m_Map, dmRenderDDF::FontMap::m_DDFDescriptor, out));
            return std::vector<uint8_t>(out.Begin(), out.End());
        }
    };

    // Takes the bytes by value, so the temporary returned by FontMessage::Bytes stays alive until
    // the factory call has returned. On success the caller owns one reference in out and has to
    // release it.
    dmResource::Result CreateFrom(World& scene, const char* path, std::vector<uint8_t> bytes, void** out)
    {
        return dmResource::CreateResource(scene.m_Factory, path, bytes.data(), (uint32_t)bytes.size(), out);
    }
}

// Creation answers PENDING until the batch of "Hello" has ended; then every
// glyph of it is cached with an image, "l" once.
TEST(FontResource, DynamicFontPendingUntilGlyphsAreGenerated)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Text());
            void* bytes = 0;
            uint32_t size = 0;
            // The create and post-create steps are called by hand here, which lets the test see
            // the PENDING answer in between instead of only the finished resource.
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::GetRaw(scene.m_Factory, "/text/hello.fontc", &bytes, &size));
            dmRenderDDF::FontMap* ddf = 0;
            ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::LoadMessage(bytes, size, dmRenderDDF::FontMap::m_DDFDescriptor, (void**)&ddf));
            // The parsed message does not lean on the raw file bytes, so they can go before the
            // message is used.
            free(bytes);

            // A descriptor made on the stack and not registered with the factory. That is why the
            // font is taken down with ResFontDestroy at the end and not with dmResource::Release.
            ResourceDescriptor rd;
            memset((void*)&rd, 0, sizeof(rd));
            rd.m_NameHash = dmHashString64("/text/direct.fontc");
            ResourceCreateParams create;
            memset((void*)&create, 0, sizeof(create));
            create.m_Factory = scene.m_Factory;
            create.m_Context = scene.m_Render;
            create.m_Filename = "/text/direct.fontc";
            // Hands over the parsed message as the result of a preload step; the test does not
            // free it itself.
            create.m_PreloadData = ddf;
            create.m_Resource = &rd;
            ASSERT_EQ(dmResource::RESULT_OK, dmGameSystem::ResFontCreate(&create));
            FontResource* font = (FontResource*)rd.m_Resource;

            ResourcePostCreateParams post;
            memset((void*)&post, 0, sizeof(post));
            post.m_Factory = scene.m_Factory;
            post.m_Context = scene.m_Render;
            post.m_Filename = create.m_Filename;
            // The same descriptor as in the create call, since post-create finds the new font
            // through its m_Resource.
            post.m_Resource = &rd;
            EXPECT_EQ(dmResource::RESULT_PENDING, dmGameSystem::ResFontPostCreate(&post));
            ASSERT_EQ(1u, font->m_PendingJobs.Size());
            // "Hello" has 5 characters, but the second "l" maps to a glyph index already in the
            // batch, so 4 items remain.
            EXPECT_EQ(4u, font->m_PendingJobs[0]->m_JobData->m_Items.Size()) << "H, e, l, o";
            dmResource::Result r = dmResource::RESULT_PENDING;
            // Post-create is repeated on every poll, as a loader would do while it answers
            // PENDING. The assignment inside the condition keeps the final answer for the check
            // below.
            EXPECT_TRUE(scene.PumpUntil([&] { return (r = dmGameSystem::ResFontPostCreate(&post)) != dmResource::RESULT_PENDING; }));
            EXPECT_EQ(dmResource::RESULT_OK, r);
            EXPECT_TRUE(font->m_PendingJobs.Empty());

            for (const char* c = "Hello"; *c; ++c)
            {
                FontGlyph* glyph = CachedGlyph(font, DefaultFace(font), (uint8_t)*c);
                ASSERT_NE(nullptr, glyph) << *c;
                EXPECT_GT(glyph->m_BitmapWidth, 0) << *c;
                EXPECT_GT(glyph->m_BitmapHeight, 0) << *c;
                EXPECT_NE(nullptr, glyph->m_Data) << *c;
            }
            // Guards against a lookup that succeeds for everything: "x" is not in the text, so it
            // must still be missing.
            EXPECT_EQ(nullptr, CachedGlyph(font, DefaultFace(font), 'x'));

            ResourceDestroyParams destroy;
            memset((void*)&destroy, 0, sizeof(destroy));
            destroy.m_Factory = scene.m_Factory;
            destroy.m_Resource = &rd;
            EXPECT_EQ(dmResource::RESULT_OK, dmGameSystem::ResFontDestroy(&destroy));
        });
}

// A font whose characters size its automatic cache holds all of them at
// once from its first frame: capitals with accents, taller than the font's
// ascent, widen the cells without losing their number.
TEST(FontResource, CharactersFitTheirCacheAtOnce)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Text());
            FontMessage message;
            // The escapes are UTF-8 with two bytes for each capital, so the string has 26 + 7 = 33
            // characters in 40 bytes. It has to be walked with a UTF-8 reader and not byte by
            // byte.
            const char* characters = "abcdefghijklmnopqrstuvwxyz\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C\xC3\x85\xC3\x87";
            message.m_Map.m_Characters = characters;
            void* resource = 0;
            ASSERT_EQ(dmResource::RESULT_OK, CreateFrom(scene, "/text/characters.fontc", message.Bytes(), &resource));
            FontResource* font = (FontResource*)resource;
            // The glyphs come from jobs, so the lookups below would return null if they ran before
            // the batch has ended.
            EXPECT_TRUE(scene.PumpUntil([&] { return font->m_PendingJobs.Empty(); }));
            dmRender::HFontMap map = dmGameSystem::ResFontGetHandle(font);
            dmRender::UpdateCacheTexture(map);
            Font* face = DefaultFace(font);
            uint32_t count = 0, placed = 0;
            const char* cursor = characters;
            // NextChar moves the cursor and returns 0 at the terminator, which ends the loop. The
            // count is raised in the loop header, once for each character.
            for (uint32_t c; (c = dmUtf8::NextChar(&cursor)) != 0; ++count)
            {
                FontGlyph* glyph = CachedGlyph(font, face, c);
                ASSERT_NE(nullptr, glyph) << c;
                // The key joins face and glyph index, so equal indices in two faces do not claim
                // the same cell.
                const uint64_t key = dmRender::MakeGlyphIndexKey(face, FontGetGlyphIndex(face, c));
                // All glyphs are added under the same frame number, 1, so the test asks for them
                // to be in the cache together and not one after another. The last argument lines
                // up the baselines: with a cell ascent of 26, a glyph of ascent 20 starts 6 rows
                // down. The comparison adds 1 only when a cell was found.
                placed += dmRender::AddGlyphToCache(map, 1, key, glyph, map->m_CellMaxAscent - (int32_t)glyph->m_Ascent) != 0;
            }
            // Every character needs its own cell; a cache with too few leaves placed below count,
            // and the message then shows how many cells there were.
            EXPECT_EQ(count, placed) << "cells " << map->m_CellCount;
            dmResource::Release(scene.m_Factory, resource);
        });
}

// A font's output_format chooses the linear filtering of its cache texture:
// every format but bitmap.
TEST(FontResource, OutputFormatChoosesLinearFiltering)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Text());
            // Covers both sides of the rule: one bitmap font without the flag and two other fonts
            // with it.
            const struct
            {
                const char* m_Path;
                bool m_Linear;
            } cases[] = {
                {"/text/bitmap.fontc", false},
                {"/text/outline_sdf.fontc", true},
                {"/text/hello.fontc", true},
            };
            for (const auto& c : cases)
            {
                void* font = 0;
                ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, c.m_Path, &font)) << c.m_Path;
                const dmRender::FontMap* map = dmGameSystem::ResFontGetHandle((FontResource*)font);
                EXPECT_EQ(c.m_Linear, (map->m_Flags & dmRender::FLAG_LINEAR_FILTER) != 0) << c.m_Path;
                // The exact filters are checked only where linear filtering is expected; for the
                // bitmap font the test asserts no more than the missing flag.
                if (c.m_Linear)
                {
                    EXPECT_EQ(dmGraphics::TEXTURE_FILTER_LINEAR, map->m_MinFilter) << c.m_Path;
                    EXPECT_EQ(dmGraphics::TEXTURE_FILTER_LINEAR, map->m_MagFilter) << c.m_Path;
                }
                dmResource::Release(scene.m_Factory, font);
            }
        });
}

// Fonts added and removed at run time: each success raises the version by
// one, every refusal leaves it.
TEST(FontResource, AddAndRemoveFonts)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Text());
            FontResource* font = scene.GetFont("/text/plain.fontc");
            ASSERT_NE(nullptr, font);
            // Held here too, so that it stays loaded for the hash form below.
            void* fallback = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, FALLBACK_FONT, &fallback));
            // Versions are compared relative to this value, so the test does not depend on where
            // counting starts. The accepted add, remove and second add below give v + 1, v + 2 and
            // v + 3.
            const uint32_t v = dmGameSystem::ResFontGetVersion(font);
            FontCollection* collection = dmGameSystem::ResFontGetFontCollection(font);
            HResourceFactory f = scene.m_Factory;
            CapturedLog log;

            EXPECT_EQ(dmResource::RESULT_OK, dmGameSystem::ResFontAddFontByPath(f, font, FALLBACK_FONT));
            EXPECT_EQ(v + 1, dmGameSystem::ResFontGetVersion(font));
            ASSERT_EQ(2u, FontCollectionGetFontCount(collection));
            // The way back from a face to its file: code that holds only a Font can find the path
            // hash under which it was added.
            EXPECT_EQ(dmHashString64(FALLBACK_FONT), dmGameSystem::ResFontGetPathHashFromFont(font, FontCollectionGetFont(collection, 1)));

            struct Case
            {
                const char* m_Path;
                dmResource::Result m_Result;
                const char* m_Line;
            };
            // The default font has its own message because it is in the collection without having
            // been added. The .labelc path and the missing file share one result and one log line.
            const Case refused[] = {
                {FALLBACK_FONT, dmResource::RESULT_INVALID_DATA, "The font is already added to the font collection: '/fonts/FreeSans.otf'"},
                {DEFAULT_FONT, dmResource::RESULT_INVALID_DATA, "The default font is already added to the font collection"},
                {"/text/hello.labelc", dmResource::RESULT_RESOURCE_NOT_FOUND, "Failed to get font '/text/hello.labelc'"},
                {"/fonts/missing.ttf", dmResource::RESULT_RESOURCE_NOT_FOUND, "Failed to get font '/fonts/missing.ttf'"},
            };
            for (const Case& c : refused)
            {
                EXPECT_EQ(c.m_Result, dmGameSystem::ResFontAddFontByPath(f, font, c.m_Path)) << c.m_Path;
                EXPECT_TRUE(log.Contains(c.m_Line)) << c.m_Line;
            }
            // Four refusals later the version is still that of the single accepted add, so users
            // of the version see no false change.
            EXPECT_EQ(v + 1, dmGameSystem::ResFontGetVersion(font));

            // The two refusals differ: a hash that is not in the collection is not found, while
            // the default font is found but may not go, so it answers INVALID_DATA.
            EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, dmGameSystem::ResFontRemoveFont(f, font, dmHashString64("/fonts/never.ttf")));
            EXPECT_EQ(dmResource::RESULT_INVALID_DATA, dmGameSystem::ResFontRemoveFont(f, font, dmHashString64(DEFAULT_FONT)));
            EXPECT_TRUE(log.Contains("You cannot remove the default font from the font collection"));
            EXPECT_EQ(v + 1, dmGameSystem::ResFontGetVersion(font));
            EXPECT_EQ(dmResource::RESULT_OK, dmGameSystem::ResFontRemoveFont(f, font, dmHashString64(FALLBACK_FONT)));
            EXPECT_EQ(v + 2, dmGameSystem::ResFontGetVersion(font));
            EXPECT_EQ(1u, FontCollectionGetFontCount(collection));
            EXPECT_EQ(dmResource::RESULT_OK, dmGameSystem::ResFontAddFontByPathHash(f, font, dmHashString64(FALLBACK_FONT)));
            EXPECT_EQ(v + 3, dmGameSystem::ResFontGetVersion(font));
            dmResource::Release(f, font);
            dmResource::Release(f, fallback);
        });
}

// Glyphs of two fonts that share a glyph index each get their job; a
// repeated glyph and glyphs already cached get none, and a batch without
// jobs still reports once.
TEST(FontResource, BatchesDeduplicateOnFontAndGlyphIndex)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Text());
            FontResource* font = scene.GetFont("/text/plain.fontc");
            ASSERT_EQ(dmResource::RESULT_OK, dmGameSystem::ResFontAddFontByPath(scene.m_Factory, font, FALLBACK_FONT));
            FontCollection* collection = dmGameSystem::ResFontGetFontCollection(font);
            Font* dejavu = FontCollectionGetFont(collection, 0);
            Font* freesans = FontCollectionGetFont(collection, 1);
            // All four entries use glyph index 40. Entries 0 and 1 differ in the face, entry 2
            // repeats entry 0, and entry 3 is the same pair marked as an inline object. Only the
            // pairs (dejavu, 40) and (freesans, 40) are left to generate.
            TextGlyph glyphs[4];
            memset(glyphs, 0, sizeof(glyphs));
            glyphs[0].m_Font = dejavu;
            glyphs[1].m_Font = freesans;
            glyphs[2].m_Font = dejavu;
            glyphs[3].m_Font = dejavu;
            glyphs[3].m_Flags = TEXT_GLYPH_OBJECT;
            for (TextGlyph& g : glyphs)
                g.m_GlyphIndex = 40;

            // The same input runs twice: the first round finds an empty cache and makes 2 jobs,
            // the second finds both glyphs cached and makes 0.
            for (uint32_t expected_jobs : {2u, 0u})
            {
                Counter counter;
                dmGameSystem::FontGenJobData* data = dmGameSystem::FontGenCreateJobData(font, 4);
                // The returned job stands for the whole batch and carries the callback. It exists
                // even when no glyph needs work, so a caller waiting for the report is not left
                // hanging in the second round.
                HJob sentinel = dmGameSystem::FontGenAddGlyphs(data, glyphs, 4, Counter::Callback, &counter);
                ASSERT_NE(0u, sentinel);
                EXPECT_EQ(expected_jobs, data->m_Items.Size());
                // The test has to push this job itself; until then the batch cannot report.
                JobSystemPushJob(scene.m_Jobs, sentinel);
                EXPECT_TRUE(scene.PumpUntil([&] { return counter.m_Calls > 0; }));
                EXPECT_EQ(1, counter.m_Calls);
                // A nonzero result means success, also for the batch that had nothing to do.
                EXPECT_NE(0, counter.m_Result);
                // Must come after the callback, since the jobs of the batch work on this data
                // until then.
                dmGameSystem::FontGenDestroyJobData(data);
                EXPECT_TRUE(dmGameSystem::ResFontIsGlyphIndexCached(font, dejavu, 40));
                EXPECT_TRUE(dmGameSystem::ResFontIsGlyphIndexCached(font, freesans, 40));
            }
            dmResource::Release(scene.m_Factory, font);
        });
}

// A prewarm of a text reports once through its callback; a font deleted
// while its batch runs cancels it and never calls back.
TEST(FontResource, PrewarmCallbackAndDeletionCancels)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Text());
            FontResource* font = scene.GetFont("/text/plain.fontc");
            Counter done;
            // The repeated "a" does not lead to repeated reports: the callback belongs to the text
            // and not to its glyphs.
            EXPECT_EQ(dmResource::RESULT_OK, dmGameSystem::ResFontPrewarmText(font, "aaa bcd", Counter::Callback, &done));
            EXPECT_TRUE(scene.PumpUntil([&] { return done.m_Calls > 0; }));
            EXPECT_EQ(1, done.m_Calls);
            EXPECT_NE(nullptr, CachedGlyph(font, DefaultFace(font), 'd'));

            // Declared outside any inner scope so that it is still valid during the loop below; a
            // callback that came late by mistake would then be counted instead of writing to dead
            // memory.
            Counter cancelled;
            EXPECT_EQ(dmResource::RESULT_OK, dmGameSystem::ResFontPrewarmText(font, "The quick brown fox", Counter::Callback, &cancelled));
            // Released right after the request, without pumping in between, so that the batch is
            // still pending. The font pointer must not be used from here on.
            dmResource::Release(scene.m_Factory, font);
            // There is no event to wait for when a callback must not come, so the test keeps the
            // job system running for a while: 20 rounds with a sleep of 1000 microseconds each, at
            // least 20 ms in total.
            for (int i = 0; i < 20; ++i)
            {
                JobSystemUpdate(scene.m_Jobs, 1000);
                dmTime::Sleep(1000);
            }
            EXPECT_EQ(0, cancelled.m_Calls);
        });
}

// Style tables are checked as a whole; a dynamic font must be a
// distance-field font.
TEST(FontResource, RefusedDescriptions)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Text());
            // Each case starts from a valid message and makes one edit, so the result and the log
            // line can be put down to that edit.
            struct Case
            {
                const char* m_Name;
                std::function<void(FontMessage&)> m_Edit;
                dmResource::Result m_Result;
                const char* m_Line;
            };
            const char* STYLE_LINE = "Invalid style table in font '/text/refused.fontc'";
            const Case cases[] = {
                {"duplicate name",
                 [](FontMessage& m)
                 {
                     m.AddStyle("bold");
                     m.AddStyle("bold");
                 },
                 dmResource::RESULT_INVALID_DATA, STYLE_LINE},
                {"hash mismatch", [](FontMessage& m) { m.AddStyle("bold").m_NameHash = 7; }, dmResource::RESULT_INVALID_DATA, STYLE_LINE},
                {"short gradient",
                 [](FontMessage& m)
                 {
                     dmRenderDDF::StyleEffect e;
                     memset((void*)&e, 0, sizeof(e));
                     e.m_Type = dmRenderDDF::TEXT_EFFECT_GRADIENT;
                     e.m_Colors.m_Data = m.m_Colors.data();
                     // The vector holds 16 floats and only 12 are declared, so the refusal comes
                     // from the declared count and not from missing memory.
                     e.m_Colors.m_ArrayCount = 12;
                     // The effect is pushed before its address is taken two lines further on; the
                     // other order would store a pointer the push could invalidate.
                     m.m_Effects.push_back(e);
                     dmRenderDDF::CompiledStyle& s = m.AddStyle("rainbow");
                     s.m_Effects.m_Data = m.m_Effects.data();
                     s.m_Effects.m_ArrayCount = 1;
                 },
                 dmResource::RESULT_INVALID_DATA, STYLE_LINE},
                {"bitmap", [](FontMessage& m) { m.m_Map.m_OutputFormat = dmRenderDDF::TYPE_BITMAP; }, dmResource::RESULT_NOT_SUPPORTED,
                 "Currently only distance field fonts are supported: /text/refused.fontc"},
                {"missing font", [](FontMessage& m) { m.m_Map.m_Font = "/fonts/none.ttf"; }, dmResource::RESULT_RESOURCE_NOT_FOUND,
                 "Failed to find font '/fonts/none.ttf'"},
            };
            // Taken before the first refusal. A load that fails halfway has to give back whatever
            // it had already fetched, so the count must return to this number after each case.
            const uint32_t resources = dmResource::GetResourceCount(scene.m_Factory);
            for (const Case& c : cases)
            {
                // A fresh message for each case, or the edits of earlier cases would add up.
                FontMessage m;
                c.m_Edit(m);
                CapturedLog log;
                void* font = 0;
                EXPECT_EQ(c.m_Result, CreateFrom(scene, "/text/refused.fontc", m.Bytes(), &font)) << c.m_Name;
                EXPECT_TRUE(log.Contains(c.m_Line)) << c.m_Name << ": " << log.Text();
                EXPECT_EQ(resources, dmResource::GetResourceCount(scene.m_Factory)) << c.m_Name << ": something was left behind";
            }

            // The counterpart to the refusals: two styles with different names and matching hashes
            // are accepted, which shows that the cases above did not fail for some common reason.
            FontMessage styled;
            styled.AddStyle("bold");
            styled.AddStyle("italic").m_Flags = 3;
            void* font = 0;
            ASSERT_EQ(dmResource::RESULT_OK, CreateFrom(scene, "/text/styled.fontc", styled.Bytes(), &font));
            FontCollection* collection = dmGameSystem::ResFontGetFontCollection((FontResource*)font);
            EXPECT_NE(nullptr, FontCollectionGetNamedStyle(collection, dmHashString64("bold")));
            ASSERT_NE(nullptr, FontCollectionGetNamedStyle(collection, dmHashString64("italic")));
            // The flags arrive unchanged, so the lookup returns the stored style and not a default
            // one.
            EXPECT_EQ(3u, FontCollectionGetNamedStyle(collection, dmHashString64("italic"))->m_Flags);
            dmResource::Release(scene.m_Factory, font);
        });
}

// A reload applies the checks of creation and keeps the resource as it was
// when they fail; a good reload swaps in the new contents and raises the
// version.
TEST(FontResource, ReloadChecksAsCreationDoes)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Text());
            FontResource* font = scene.GetFont("/text/plain.fontc");
            // ResFontRecreate works on the descriptor the factory already holds, so the font
            // pointer obtained above stays valid across the reloads.
            HResourceDescriptor rd = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::GetDescriptor(scene.m_Factory, "/text/plain.fontc", &rd));
            const uint32_t v = dmGameSystem::ResFontGetVersion(font);
            // Remembered to show that a refused reload does not even replace the font map.
            dmRender::HFontMap map = dmGameSystem::ResFontGetHandle(font);

            // Calls the reload function directly with a serialized message. The bytes are a local
            // of the lambda because the parameters only point at them and they must live through
            // the call.
            auto reload = [&](FontMessage& m)
            {
                std::vector<uint8_t> bytes = m.Bytes();
                ResourceRecreateParams params;
                memset((void*)&params, 0, sizeof(params));
                params.m_Factory = scene.m_Factory;
                params.m_Context = scene.m_Render;
                params.m_Filename = "/text/plain.fontc";
                params.m_Buffer = bytes.data();
                params.m_BufferSize = (uint32_t)bytes.size();
                params.m_Resource = rd;
                return dmGameSystem::ResFontRecreate(&params);
            };
            FontMessage bitmap;
            bitmap.m_Map.m_OutputFormat = dmRenderDDF::TYPE_BITMAP;
            {
                CapturedLog log;
                EXPECT_EQ(dmResource::RESULT_NOT_SUPPORTED, reload(bitmap));
                EXPECT_TRUE(log.Contains("Currently only distance field fonts are supported"));
            }
            EXPECT_EQ(v, dmGameSystem::ResFontGetVersion(font));
            // The same handle as before: text already laid out with this map can go on using it
            // after the refusal.
            EXPECT_EQ(map, dmGameSystem::ResFontGetHandle(font));

            // Size 48 differs from the 24 set by the constructor, so the check below cannot pass
            // on a default value.
            FontMessage bigger;
            bigger.m_Map.m_Size = 48;
            bigger.m_Map.m_Characters = "ab";
            EXPECT_EQ(dmResource::RESULT_OK, reload(bigger));
            EXPECT_EQ(v + 1, dmGameSystem::ResFontGetVersion(font));
            EXPECT_EQ(48.0f, dmRender::GetFontMapSize(dmGameSystem::ResFontGetHandle(font)));
            // The map leads back to its font resource through the user data, and the map in use
            // after a reload must carry that link too. The handle is fetched again because a
            // reload may exchange it.
            EXPECT_EQ(font, dmRender::GetFontMapUserData(dmGameSystem::ResFontGetHandle(font)));
            // The reload starts the generation of "ab" but need not have finished it. The face is
            // looked up anew on every poll, so no stale face from before the reload is used.
            EXPECT_TRUE(scene.PumpUntil([&] { return CachedGlyph(font, DefaultFace(font), 'b') != 0; }));
            dmResource::Release(scene.m_Factory, font);
        });
}

// A TTF that cannot be read fails; a reload keeps the font that font
// collections still hold alive, and they keep drawing glyphs from it.
TEST(TTFResource, LoadFailureAndReloadKeepsHeldFont)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Text());
            {
                CapturedLog log;
                char junk[] = "not a font at all";
                void* ttf = 0;
                EXPECT_EQ(dmResource::RESULT_INVALID_DATA,
                          dmResource::CreateResource(scene.m_Factory, "/fonts/junk.ttf", junk, sizeof(junk), &ttf));
                EXPECT_TRUE(log.Contains("Failed to load font from '/fonts/junk.ttf'"));
            }
            FontResource* font = scene.GetFont("/text/plain.fontc");
            // Kept as a plain pointer for comparison; it stays valid after the reload only because
            // the collection of this font still holds the face.
            Font* held = DefaultFace(font);
            dmGameSystem::TTFResource* ttf = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, DEFAULT_FONT, (void**)&ttf));
            // Both ways lead to the same face, so the difference seen after the reload is due to
            // the reload alone.
            ASSERT_EQ(held, dmGameSystem::GetFont(ttf));
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(scene.m_Factory, DEFAULT_FONT, 0));
            // The resource now has a new face while the collection keeps the old one, so for a
            // time both exist side by side.
            EXPECT_NE(held, dmGameSystem::GetFont(ttf));

            Counter done;
            // Requested after the reload, so the glyphs have to be generated from the old face and
            // its font data, which must therefore still be in memory.
            EXPECT_EQ(dmResource::RESULT_OK, dmGameSystem::ResFontPrewarmText(font, "kept", Counter::Callback, &done));
            EXPECT_TRUE(scene.PumpUntil([&] { return done.m_Calls > 0; }));
            // Looked up under the old face, since the cache distinguishes faces and the collection
            // has not moved to the new one.
            FontGlyph* glyph = CachedGlyph(font, held, 'k');
            ASSERT_NE(nullptr, glyph);
            EXPECT_GT(glyph->m_BitmapWidth, 0);
            dmResource::Release(scene.m_Factory, ttf);
            dmResource::Release(scene.m_Factory, font);
        });
}

// A glyph bank whose glyphs end exactly at the end of the data is read; a
// font over it refuses prewarming and added fonts.
TEST(GlyphBankResource, BankFontsAreStatic)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Text());
            // The padding of 1 counts on both sides: width 2 + 2 = 4, height 2 + 2 + 2 = 6, one
            // channel, which makes 24 bytes. With the header byte the array has 25.
            uint8_t data[1 + 4 * 6]; // header byte, then 4 x 6 pixels with the padding
            memset(data, 0xFF, sizeof(data));
            data[0] = 0;
            dmFontDDF::GlyphBank::Glyph glyph;
            memset((void*)&glyph, 0, sizeof(glyph));
            glyph.m_Character = 'A';
            glyph.m_Width = 2.0f;
            glyph.m_Advance = 3.0f;
            glyph.m_Ascent = 2;
            glyph.m_Descent = 2;
            // The glyph claims all 25 bytes, so it ends exactly where the data ends; a bounds
            // check that is off by one would refuse it.
            glyph.m_GlyphDataSize = sizeof(data);
            // Points at the glyph and the pixel array on the stack, so both have to stay in scope
            // for the second save further down as well.
            dmFontDDF::GlyphBank bank;
            memset((void*)&bank, 0, sizeof(bank));
            bank.m_Glyphs.m_Data = &glyph;
            bank.m_Glyphs.m_ArrayCount = 1;
            bank.m_GlyphPadding = 1;
            bank.m_GlyphChannels = 1;
            bank.m_GlyphData.m_Data = data;
            bank.m_GlyphData.m_Count = sizeof(data);
            bank.m_MaxAscent = 2.0f;
            bank.m_MaxDescent = 2.0f;
            bank.m_SdfSpread = 1.0f;
            bank.m_CacheWidth = bank.m_CacheHeight = 64;
            // Cells of 8 x 8 leave room for the padded 4 x 6 glyph, and a 64 x 64 cache holds 64
            // of them.
            bank.m_CacheCellWidth = bank.m_CacheCellHeight = 8;
            bank.m_CacheCellMaxAscent = 4;
            dmArray<uint8_t> bytes;
            ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&bank, dmFontDDF::GlyphBank::m_DDFDescriptor, bytes));
            void* resource = 0;
            ASSERT_EQ(dmResource::RESULT_OK,
                      dmResource::CreateResource(scene.m_Factory, "/text/bank.glyph_bankc", bytes.Begin(), bytes.Size(), &resource));
            Font* face = dmGameSystem::GetFont((dmGameSystem::GlyphBankResource*)resource);
            FontGlyph out;
            const FontGlyphOptions options = {1.0f, FONT_GLYPH_OPTION_IMAGE, 0.0f, 0};
            ASSERT_EQ(FONT_RESULT_OK, FontGetGlyph(face, 'A', &options, &out));
            // 25 stored bytes less the header byte; the image pointer starts behind the header
            // too.
            EXPECT_EQ(24u, out.m_DataSize);

            // A reload of the bank leaves the image bytes a glyph borrowed in place.
            memset(data + 1, 0x11, sizeof(data) - 1);
            dmArray<uint8_t> reloaded;
            ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&bank, dmFontDDF::GlyphBank::m_DDFDescriptor, reloaded));
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::SetResource(scene.m_Factory, dmHashString64("/text/bank.glyph_bankc"),
                                                                     reloaded.Begin(), reloaded.Size()));
            // The old glyph was read before the reload and holds a pointer, not a copy, so the
            // earlier bytes must still be there.
            EXPECT_EQ(0xFF, ((const uint8_t*)out.m_Data)[0]);
            FontGlyph fresh;
            // The same face pointer serves the new contents, so holders of the face need not fetch
            // it again after a reload.
            ASSERT_EQ(FONT_RESULT_OK, FontGetGlyph(face, 'A', &options, &fresh));
            EXPECT_EQ(0x11, ((const uint8_t*)fresh.m_Data)[0]);

            FontMessage m;
            // The message still names the default font from the constructor, so the refusals below
            // show that the bank takes precedence over m_Font.
            m.m_Map.m_GlyphBank = "/text/bank.glyph_bankc";
            void* font = 0;
            ASSERT_EQ(dmResource::RESULT_OK, CreateFrom(scene, "/text/bank.fontc", m.Bytes(), &font));
            FontResource* f = (FontResource*)font;
            CapturedLog log;
            EXPECT_EQ(dmResource::RESULT_NOT_SUPPORTED, dmGameSystem::ResFontPrewarmText(f, "A", 0, 0));
            EXPECT_EQ(dmResource::RESULT_NOT_SUPPORTED, dmGameSystem::ResFontAddFontByPath(scene.m_Factory, f, FALLBACK_FONT));
            EXPECT_TRUE(log.Contains("Cannot only add font to a dynamic font collection!"));
            // The face comes from a bank and not from a font file in the collection's list, so
            // there is no path hash to report and the answer is 0.
            EXPECT_EQ(0u, dmGameSystem::ResFontGetPathHashFromFont(f, face));
            // The font goes first because it was built over the bank; the second release gives
            // back the reference the test got when it created the bank.
            dmResource::Release(scene.m_Factory, font);
            dmResource::Release(scene.m_Factory, resource);
        });
}
