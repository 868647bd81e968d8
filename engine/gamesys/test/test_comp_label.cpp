// A label "Hello" over packed DejaVu Sans drawn headless: pixels inside its
// pivot box, placement by pivot and subpixels, messages and properties,
// layouts rebuilt when the font changes, and pointer input over links.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamesys/components/comp_label.h"
#include "gamesys/label_ddf.h"
#include "text_links.h"
#include "world_fixture.h"

using namespace gamesystest;
using dmGameSystem::LabelComponent;

namespace
{
    using namespace dmVMath;

    // The text world with the script's log "text_log".
    inline WorldOptions LabelOptions()
    {
        WorldOptions o = WorldOptions::Text();
        o.m_LogTable = "text_log";
        return o;
    }

    struct LabelScene : World
    {
        explicit LabelScene(dmPlatform::HWindow window, const char* collection = "/text/text.collectionc")
        : World(window, LabelOptions())
        {
            LoadMain(collection);
        }

        LabelComponent* Label() { return (LabelComponent*)Component("/hello", "label"); }

        // Lit pixels of the last frame inside and outside the window box [x0, x1) x [y0, y1).
        void CountLit(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t* inside, uint32_t* outside)
        {
            const uint32_t w = dmGraphics::GetWindowWidth(m_Graphics), h = dmGraphics::GetWindowHeight(m_Graphics);
            std::vector<uint8_t> pixels(w * h * 4);
            dmGraphics::ReadPixels(m_Graphics, 0, 0, w, h, pixels.data(), (uint32_t)pixels.size());
            *inside = *outside = 0;
            for (uint32_t y = 0; y < h; ++y)
            {
                for (uint32_t x = 0; x < w; ++x)
                {
                    if (pixels[(y * w + x) * 4 + 1] < 128)
                        continue;
                    const int32_t wy = (int32_t)(h - 1 - y); // the buffer's first row is the top one
                    const bool in = (int32_t)x >= x0 && (int32_t)x < x1 && wy >= y0 && wy < y1;
                    ++*(in ? inside : outside);
                }
            }
        }

        // The distinct green levels of the last frame.
        uint32_t Levels()
        {
            const std::vector<uint8_t> bgra = WindowPixels();
            bool seen[256] = {};
            uint32_t levels = 0;
            for (size_t i = 1; i < bgra.size(); i += 4)
            {
                levels += seen[bgra[i]] ? 0 : 1;
                seen[bgra[i]] = true;
            }
            return levels;
        }

        void PostSetText(const char* text)
        {
            alignas(16) uint8_t payload[128];
            dmGameSystemDDF::SetText* message = (dmGameSystemDDF::SetText*)payload;
            const uint32_t offset = sizeof(dmGameSystemDDF::SetText);
            memcpy(payload + offset, text, strlen(text) + 1);
            message->m_Text = (const char*)(uintptr_t)offset;
            dmMessage::URL receiver = Url();
            ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK,
                      dmMessage::Post(0, &receiver, dmHashString64("set_text"), 0, 0, (uintptr_t)dmGameSystemDDF::SetText::m_DDFDescriptor,
                                      payload, offset + (uint32_t)strlen(text) + 1, 0));
        }

        dmMessage::URL Url()
        {
            dmMessage::URL url;
            memset(&url, 0, sizeof(url));
            url.m_Socket = dmGameObject::GetMessageSocket(m_Collection);
            url.m_Path = dmHashString64("/hello");
            url.m_Fragment = dmHashString64("label");
            return url;
        }

        dmGameObject::PropertyResult Set(const char* name, const dmGameObject::PropertyVar& value)
        {
            return dmGameObject::SetProperty(Instance("/hello"), dmHashString64("label"), dmHashString64(name),
                                             dmGameObject::PropertyOptions(), value);
        }

        // The script's entries, each followed by ';'.
        std::string TextLog() { return Log(); }
    };
}

// "Hello" at the box's lower-left corner (pivot south-west, position
// (40, 50), box 200 x 60): lit pixels inside the box and none outside.
TEST(LabelRender, HelloInsideItsPivotBox)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        LabelScene scene(window);
        LabelComponent* label = scene.Label();
        ASSERT_NE(nullptr, label);
        EXPECT_STREQ("Hello", dmGameSystem::CompLabelGetText(label));
        uint32_t inside = 0, outside = 0;
        for (int i = 0; i < 3; ++i)
            scene.Step(0.016f);
        scene.CountLit(40, 50, 240, 110, &inside, &outside);
        EXPECT_GT(inside, 100u);
        EXPECT_EQ(0u, outside);
        ASSERT_NE(nullptr, label->m_TextLayout);
        EXPECT_EQ(5u, TextLayoutGetGlyphCount(label->m_TextLayout));

        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, scene.Set("color", dmGameObject::PropertyVar(Vector4(0.0f, 0.0f, 0.0f, 0.0f))));
        const uint32_t key = label->m_BatchKey;
        scene.Step(0.016f);
        scene.CountLit(40, 50, 240, 110, &inside, &outside);
        EXPECT_EQ(0u, inside);
        EXPECT_EQ(key, label->m_BatchKey);
    });
}

// The same label over a bitmap font: glyphs from the glyph bank the packer
// rasterised.
TEST(LabelRender, BitmapFontFromItsGlyphBank)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        LabelScene scene(window, "/text/bitmap.collectionc");
        LabelComponent* label = scene.Label();
        ASSERT_NE(nullptr, label);
        dmGameSystem::FontResource* font = label->m_Resource->m_Font;
        ASSERT_NE(nullptr, font->m_GlyphBank);
        EXPECT_EQ(0, font->m_IsDynamic);
        for (int i = 0; i < 3; ++i)
            scene.Step(0.016f);
        uint32_t inside = 0, outside = 0;
        scene.CountLit(40, 50, 240, 110, &inside, &outside);
        EXPECT_GT(inside, 100u);
        EXPECT_EQ(0u, outside);
    });
}

// White "Hello" over black shades its edges: grey levels between ink and
// ground, at 1x and 4x, for distance-field and bitmap fonts. A field's
// edge is one screen pixel wide at any scale, as FreeType's coverage is,
// so a few levels (not a smooth two-pixel ramp's many) show it is graded.
TEST(LabelRender, EdgesShadeBetweenInkAndGround)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            struct Case
            {
                const char* m_Collection;
                float m_Scale;
            };
            const Case cases[] = {
                {"/text/text.collectionc", 1.0f},
                {"/text/text.collectionc", 4.0f},
                {"/text/bitmap.collectionc", 1.0f},
                {"/text/bitmap.collectionc", 4.0f},
            };
            for (const Case& c : cases)
            {
                LabelScene scene(window, c.m_Collection);
                LabelComponent* label = scene.Label();
                ASSERT_NE(nullptr, label);
                dmGameObject::SetScale(scene.Instance("/hello"), Vector3(c.m_Scale, c.m_Scale, 1.0f));
                for (int i = 0; i < 3; ++i)
                    scene.Step(0.016f);
                EXPECT_GE(scene.Levels(), 5u) << c.m_Collection << " at " << c.m_Scale << "x";
            }
        });
}

// A font asking for an outline, a shadow or both draws each layer in the
// label's own colours (red outline, blue shadow) at the font's alpha, for
// distance-field and bitmap fonts; a layer it does not ask for stays away.
TEST(LabelRender, OutlineAndShadowTheFontAsksFor)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            for (const TextLayerCase& c : TEXT_LAYER_CASES)
            {
                LabelScene scene(window);
                // Layers blend over each other, as the built-in render script draws text.
                dmGraphics::EnableState(scene.m_Graphics, dmGraphics::STATE_BLEND);
                ASSERT_EQ(dmResource::RESULT_OK, scene.Replace("/text/hello.fontc", scene.RawResource(c.m_Font))) << c.m_Font;
                EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                          scene.Set("outline", dmGameObject::PropertyVar(Vector4(1.0f, 0.0f, 0.0f, 1.0f))));
                EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                          scene.Set("shadow", dmGameObject::PropertyVar(Vector4(0.0f, 0.0f, 1.0f, 1.0f))));
                TextLayerPixels px;
                EXPECT_TRUE(scene.PumpUntil(
                    [&]
                    {
                        scene.Step(0.016f);
                        px = CountTextLayers(scene.WindowPixels());
                        return ShowsTextLayers(c, px);
                    }))
                    << c.m_Font << ": face " << px.m_Face << ", outline " << px.m_Outline << ", shadow " << px.m_Shadow;
                ExpectTextLayers(c, px);
            }
        });
}

// The packer gives a label the style its font has ("default"); a stored
// font without styles and a stored label without a style hash, as older
// packs hold them, load and draw the face and log nothing.
TEST(LabelRender, StoredFontAndLabelWithoutStyles)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            LabelScene scene(window);
            LabelComponent* label = scene.Label();
            ASSERT_NE(nullptr, label);
            EXPECT_EQ(dmHashString64("default"), label->m_Resource->m_DDF->m_StyleHash);
            CapturedLog log;
            ASSERT_EQ(dmResource::RESULT_OK,
                      scene.Replace("/text/hello.fontc", Edited<dmRenderDDF::FontMap>(scene.RawResource("/text/hello.fontc"),
                                                                                      [](dmRenderDDF::FontMap* m)
                                                                                      {
                                                                                          m->m_Styles.m_ArrayCount = 0;
                                                                                          m->m_LayerMask = 1;
                                                                                      })));
            ASSERT_EQ(dmResource::RESULT_OK,
                      scene.Replace("/text/hello.labelc",
                                    Edited<dmGameSystemDDF::LabelDesc>(scene.RawResource("/text/hello.labelc"),
                                                                       [](dmGameSystemDDF::LabelDesc* d) { d->m_StyleHash = 0; })));
            label = scene.Label();
            uint32_t inside = 0, outside = 0;
            EXPECT_TRUE(scene.PumpUntil(
                [&]
                {
                    scene.Step(0.016f);
                    scene.CountLit(40, 50, 240, 110, &inside, &outside);
                    return inside > 100;
                }));
            EXPECT_EQ(0u, outside);
            EXPECT_FALSE(log.Contains("unavailable")) << log.Text();
        });
}

// The box's lower-left corner by pivot, with the scale applied to the box
// and subpixels kept or cut.
TEST(LabelRender, PlacementByPivotAndSubpixels)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        LabelScene scene(window);
        LabelComponent* label = scene.Label();
        dmGameObject::SetPosition(scene.Instance("/hello"), Point3(10.7f, -3.2f, 0.0f));
        struct Case
        {
            uint32_t m_Pivot;
            float    m_ScaleX;
            bool     m_Subpixels;
            float    m_X, m_Y;
        };
        const Case cases[] = {
            {dmGameSystemDDF::LabelDesc::PIVOT_SE, 2.0f, true, 10.7f - 200.0f, -3.2f},
            {dmGameSystemDDF::LabelDesc::PIVOT_CENTER, 1.0f, true, 10.7f - 50.0f, -3.2f - 10.0f},
            {dmGameSystemDDF::LabelDesc::PIVOT_NW, 1.0f, true, 10.7f, -3.2f - 20.0f},
            {dmGameSystemDDF::LabelDesc::PIVOT_SW, 1.0f, false, 10.0f, -3.0f},
            {12, 1.0f, true, 10.7f, -3.2f},
        };
        for (const Case& c : cases)
        {
            label->m_Pivot = c.m_Pivot;
            label->m_Size = Vector3(100.0f, 20.0f, 0.0f);
            label->m_Scale = Vector3(c.m_ScaleX, 1.0f, 1.0f);
            scene.m_LabelContext.m_Subpixels = c.m_Subpixels;
            scene.Step(0.0f);
            EXPECT_NEAR(c.m_X, label->m_World.getCol3().getX(), 1e-4f) << "pivot " << c.m_Pivot;
            EXPECT_NEAR(c.m_Y, label->m_World.getCol3().getY(), 1e-4f) << "pivot " << c.m_Pivot;
            EXPECT_FLOAT_EQ(c.m_ScaleX, label->m_World.getCol0().getX());
        }
    });
}

// "set_text" and the text property replace the text and drop the layout,
// also for the same text; wrongly typed writes are refused; a font added
// to the label's font makes it lay out again.
TEST(LabelComponent, TextMessagesPropertiesAndFontVersion)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        LabelScene scene(window);
        LabelComponent* label = scene.Label();
        scene.Step(0.0f);
        ASSERT_NE(nullptr, label->m_TextLayout);

        scene.PostSetText("Bye");
        scene.Step(0.0f);
        EXPECT_STREQ("Bye", dmGameSystem::CompLabelGetText(label));
        EXPECT_EQ(3u, TextLayoutGetGlyphCount(label->m_TextLayout));
        scene.PostSetText("Bye");
        dmMessage::HSocket socket = dmGameObject::GetMessageSocket(scene.m_Collection);
        dmGameObject::DispatchMessages(scene.m_Collection, &socket, 1);
        EXPECT_EQ(nullptr, label->m_TextLayout) << "the same text still drops the layout";

        const dmGameObject::PropertyResult mismatch = dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
        EXPECT_EQ(mismatch, scene.Set("text", dmGameObject::PropertyVar(1.0f)));
        EXPECT_EQ(mismatch, scene.Set("leading", dmGameObject::PropertyVar(true)));
        EXPECT_EQ(mismatch, scene.Set("line_break", dmGameObject::PropertyVar(1.0f)));
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, scene.Set("text", dmGameObject::PropertyVar("Hi")));
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, scene.Set("line_break", dmGameObject::PropertyVar(true)));
        EXPECT_STREQ("Hi", dmGameSystem::CompLabelGetText(label));
        dmGameObject::PropertyDesc desc;
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, dmGameObject::GetProperty(scene.Instance("/hello"), dmHashString64("label"),
                                                                               dmHashString64("text"), dmGameObject::PropertyOptions(), desc));
        EXPECT_STREQ("Hi", desc.m_Variant.m_String);

        scene.Step(0.0f);
        dmGameSystem::FontResource* font = label->m_Resource->m_Font;
        const uint32_t version = dmGameSystem::ResFontGetVersion(font);
        EXPECT_EQ(version, label->m_FontVersion);
        ASSERT_EQ(dmResource::RESULT_OK, dmGameSystem::ResFontAddFontByPath(scene.m_Factory, font, "/fonts/FreeSans.otf"));
        scene.Step(0.0f);
        EXPECT_EQ(version + 1, label->m_FontVersion);
        ASSERT_NE(nullptr, label->m_TextLayout);
    });
}

// Recreating a label resource from a file that names an unknown material,
// an unknown font or an out-of-range blend mode or pivot fails and leaves
// the label as it was; the label still draws.
TEST(LabelResource, FailedRecreateKeepsTheOldLabel)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        LabelScene scene(window);
        LabelComponent* label = scene.Label();
        scene.Step(0.0f);
        dmGameSystem::LabelResource* resource = label->m_Resource;
        const dmGameSystem::LabelResource before = *resource;
        const struct { const char* m_Material; const char* m_Font; int32_t m_Blend, m_Pivot; const char* m_Log; } cases[] = {
            {"/no/such.materialc", 0, 0, 0, 0},
            {0, "/no/such.fontc", 0, 0, 0},
            {0, 0, 400000000, 0, "/text/hello.labelc: blend_mode 400000000 is not one of 0..4."},
            {0, 0, 0, -7, "/text/hello.labelc: pivot -7 is not one of 0..8."},
        };
        for (const auto& c : cases)
        {
            CapturedLog log;
            dmGameSystemDDF::LabelDesc desc = *before.m_DDF;
            if (c.m_Material)
                desc.m_Material = c.m_Material;
            if (c.m_Font)
                desc.m_Font = c.m_Font;
            desc.m_BlendMode = (dmGameSystemDDF::LabelDesc::BlendMode)c.m_Blend;
            desc.m_Pivot = (dmGameSystemDDF::LabelDesc::Pivot)c.m_Pivot;
            dmArray<uint8_t> bytes;
            ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&desc, dmGameSystemDDF::LabelDesc::m_DDFDescriptor, bytes));
            EXPECT_NE(dmResource::RESULT_OK,
                      dmResource::SetResource(scene.m_Factory, dmHashString64("/text/hello.labelc"), bytes.Begin(), bytes.Size()));
            EXPECT_EQ(before.m_DDF, resource->m_DDF);
            EXPECT_EQ(before.m_Material, resource->m_Material);
            EXPECT_EQ(before.m_Font, resource->m_Font);
            if (c.m_Log)
                EXPECT_TRUE(log.Contains(c.m_Log)) << log.Text();
        }
        scene.Step(0.0f);
        ASSERT_NE(nullptr, label->m_TextLayout);
    });
}

// Two links over "He" and "lo": the pointer hovers, leaves, presses and
// releases them, and the label's game object hears of it in order.
TEST(LabelInput, HoverUnhoverAndClickOverLinks)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        LabelScene scene(window);
        LabelComponent* label = scene.Label();
        scene.Step(0.0f);
        TextLayout* layout = dmGameSystem::CompLabelGetTextLayout(label);
        ASSERT_NE(nullptr, layout);
        gamesystest::AddTwoLinks(layout);

        // The label's box starts at (40, 50), pivot south-west.
        float ax, ay, bx, by;
        ASSERT_TRUE(gamesystest::FindLinkPoint(layout, 0, 40.0f, 50.0f, &ax, &ay));
        ASSERT_TRUE(gamesystest::FindLinkPoint(layout, 1, 40.0f, 50.0f, &bx, &by));

        auto input = [&](float x, float y, bool pressed, bool released) {
            dmGameObject::InputAction action;
            action.m_ActionId = dmHashString64("touch");
            action.m_PositionSet = 1;
            action.m_X = x;
            action.m_Y = y;
            action.m_Pressed = pressed;
            action.m_Released = released;
            dmGameObject::DispatchInput(scene.m_Collection, &action, 1);
            scene.Step(0.0f);
        };
        input(ax, ay, false, false);
        input(bx, by, false, false);
        input(bx, by, true, false);
        EXPECT_EQ(1u, label->m_PressedObject);
        input(bx, by, false, true);
        input(300.0f, 300.0f, false, false);
        input(ax, ay, true, false);
        input(300.0f, 300.0f, false, false); // slid off while held
        input(300.0f, 300.0f, false, true);
        EXPECT_EQ("hovered a https://a;unhovered a https://a;hovered b ;clicked b ;unhovered b ;"
                  "hovered a https://a;unhovered a https://a;",
                  scene.TextLog());

        // Disabled, it neither hovers nor keeps state changes.
        dmMessage::URL url = scene.Url();
        dmMessage::Post(0, &url, dmHashString64("disable"), 0, 0, 0, 0, 0, 0);
        scene.Step(0.0f);
        input(ax, ay, false, false);
        EXPECT_EQ(dmGameSystem::LABEL_OBJECT_NONE, label->m_HoveredObject);
        EXPECT_EQ("hovered a https://a;unhovered a https://a;hovered b ;clicked b ;unhovered b ;"
                  "hovered a https://a;unhovered a https://a;",
                  scene.TextLog());
    });
}

// The label's font replaced in place, its text not set again: by
// resource.set with another font's bytes, by a reload with its own. Both
// free the font collection the label's layout was made over; the next
// update drops that layout and the draw lays "Hello" out over the new one.
TEST(LabelComponent, ReplacedFontIsLaidOutAgain)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            const char* FONT = "/text/hello.fontc";
            struct Case
            {
                const char* m_Name;
                const char* m_Bytes; // whose bytes resource.set takes; 0: a reload
            };
            const Case cases[] = {
                {"resource.set with the bitmap font's bytes", "/text/bitmap.fontc"},
                {"reload", 0},
            };
            for (const Case& c : cases)
            {
                LabelScene scene(window);
                LabelComponent* label = scene.Label();
                scene.Step(0.016f);
                ASSERT_NE(nullptr, label->m_TextLayout) << c.m_Name;
                dmGameSystem::FontResource* font = label->m_Resource->m_Font;
                const uint32_t version = dmGameSystem::ResFontGetVersion(font);
                if (c.m_Bytes)
                {
                    ASSERT_EQ(dmResource::RESULT_OK, scene.Replace(FONT, scene.RawResource(c.m_Bytes))) << c.m_Name;
                }
                else
                {
                    ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(scene.m_Factory, FONT, 0)) << c.m_Name;
                }
                ASSERT_EQ(version + 1, dmGameSystem::ResFontGetVersion(font)) << c.m_Name;

                scene.Step(0.016f);
                ASSERT_NE(nullptr, label->m_TextLayout) << c.m_Name;
                EXPECT_EQ(dmRender::GetFontCollection(dmGameSystem::ResFontGetHandle(font)), label->m_TextLayout->m_FontCollection)
                    << c.m_Name;
                EXPECT_EQ(5u, TextLayoutGetGlyphCount(label->m_TextLayout)) << c.m_Name;
                uint32_t inside = 0, outside = 0;
                EXPECT_TRUE(scene.PumpUntil(
                    [&]
                    {
                        scene.Step(0.016f);
                        scene.CountLit(40, 50, 240, 110, &inside, &outside);
                        return inside > 100;
                    }))
                    << c.m_Name;
                EXPECT_EQ(0u, outside) << c.m_Name;
            }
        });
}

// Level one's sign is unloaded with its font; level two's sign "SCORE 20"
// loads the font anew. In level two's first frames every glyph is drawn
// with its own image or not at all: no pixel is lit that the settled
// frame leaves dark.
TEST(LabelRender, NextLevelsFirstFramesDrawOnlyTheirOwnGlyphs)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            LabelScene scene(window, "/text/levels.collectionc");
            ASSERT_TRUE(scene.PumpUntil(
                [&]
                {
                    scene.Step(0.016f);
                    return scene.TextLog() == "two;";
                }));
            std::vector<std::vector<uint8_t>> first_frames;
            for (int i = 0; i < 4; ++i)
            {
                scene.Step(0.016f);
                first_frames.push_back(scene.WindowPixels());
            }
            for (int i = 0; i < 30; ++i)
                scene.Step(0.016f);
            const std::vector<uint8_t> settled = scene.WindowPixels();
            uint32_t lit = 0;
            for (size_t p = 1; p < settled.size(); p += 4)
                lit += settled[p] >= 128 ? 1 : 0;
            EXPECT_GT(lit, 200u);
            for (size_t f = 0; f < first_frames.size(); ++f)
            {
                uint32_t stray = 0;
                for (size_t p = 1; p < settled.size(); p += 4)
                    stray += first_frames[f][p] >= 64 && settled[p] < 16 ? 1 : 0;
                EXPECT_EQ(0u, stray) << "frame " << f + 1 << " of level two";
            }
        });
}
