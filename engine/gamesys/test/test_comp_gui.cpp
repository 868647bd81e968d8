// GUI components of a packed scene drawn headless on Mesa: the nodes'
// pixels, how runs batch, layouts by display profile, settings limits,
// enabling and disabling, and hot reload of scenes and scripts.

#include "text_links.h"
#include "world_fixture.h"

#include <functional>
#include <set>
#include <vector>

#include "dlib/dlib.h"
#include "font/text_layout.h"
#include "script/lua_ddf.h"

#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_font.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_textureset.h"
#include "render/font_map.h"

using namespace gamesystest;
using dmGameSystem::GuiComponent;
using dmGameSystem::GuiWorld;

namespace
{
    // "Hello" of the text node "hello" is drawn from its south-west pivot at
    // (100, 450) inside its 200 x 60 box, nothing lit around it.
    void ExpectHelloInItsBox(World& scene, const char* what)
    {
        // The rectangle is the node's box: 100 + 200 = 300 and 450 + 60 = 510. The lower bound of
        // 100 lit pixels makes a blank text fail, while a single lit pixel outside the box is
        // enough to fail the other check.
        uint32_t inside = 0, outside = 0;
        scene.CountLit(100, 450, 300, 510, 30, &inside, &outside);
        EXPECT_GT(inside, 100u) << what;
        EXPECT_EQ(0u, outside) << what;
    }

    // The tests compare pixels with these colours exactly, without a tolerance, so the sampled
    // points have to lie on fully covered areas and not on blended edges.
    const Rgb BLACK = {0, 0, 0};
    const Rgb RED = {255, 0, 0};
    const Rgb GREEN = {0, 255, 0};
    const Rgb BLUE = {0, 0, 255};
    const Rgb WHITE = {255, 255, 255};

    // Queues a message without data for the GUI component of "/hud". It arrives in a later Step,
    // so a test has to step before it looks at the effect.
    void PostTo(World& scene, const char* message)
    {
        dmMessage::URL url;
        dmMessage::ResetURL(&url);
        url.m_Socket = dmGameObject::GetMessageSocket(scene.m_Collection);
        url.m_Path = dmHashString64("/hud");
        url.m_Fragment = dmHashString64("gui");
        ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::Post(0, &url, dmHashString64(message), 0, 0, 0, 0, 0, 0));
    }
}

// The packed scene: a red box, a nine-slice box, a pie at 90 degrees, a
// text and a clipper whose child sticks out.
TEST(GuiRender, PackedSceneShowsItsNodes)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
            scene.Step();
            scene.Step();

            // Red box 100 x 50 around (400, 300): red inside, clear one pixel outside.
            EXPECT_EQ(RED, scene.PixelAt(400, 300));
            // The box covers x from 350 to 449 and y from 275 to 324: 400 - 50 = 350 and 300 - 25
            // = 275. The lower left edge belongs to it and the upper right does not, so these two
            // corners are red while 450 and 325 are already clear.
            EXPECT_EQ(RED, scene.PixelAt(350, 275));
            EXPECT_EQ(RED, scene.PixelAt(449, 324));
            EXPECT_EQ(BLACK, scene.PixelAt(349, 300));
            EXPECT_EQ(BLACK, scene.PixelAt(450, 300));
            EXPECT_EQ(BLACK, scene.PixelAt(400, 274));
            EXPECT_EQ(BLACK, scene.PixelAt(400, 325));

            // Nine-slice over the green image of the atlas.
            EXPECT_EQ(GREEN, scene.PixelAt(150, 100));
            // The box starts at (100, 75) with borders of 10 pixels, so this point lies in its
            // lower left corner piece, while the one before lies in the stretched middle.
            EXPECT_EQ(GREEN, scene.PixelAt(102, 77));

            // A pie of 90 degrees lights only the quadrant above right of its centre.
            EXPECT_EQ(GREEN, scene.PixelAt(470, 620));
            // The four points sit 20 pixels from the centre (450, 600) in each direction, one in
            // each quadrant. Only the one with both offsets positive belongs to the pie.
            EXPECT_EQ(BLACK, scene.PixelAt(430, 620));
            EXPECT_EQ(BLACK, scene.PixelAt(430, 580));
            EXPECT_EQ(BLACK, scene.PixelAt(470, 580));

            ExpectHelloInItsBox(scene, "the packed scene");

            // The clipper (blue, 60 x 60 around (150, 750)) shows its white child only inside.
            EXPECT_EQ(WHITE, scene.PixelAt(150, 750));
            // The clipper reaches from 120 to 179 on x, so 121 is just inside and 118 just
            // outside. The point at (150, 730) is inside the clipper but below the child, so the
            // clipper's own blue shows there.
            EXPECT_EQ(WHITE, scene.PixelAt(121, 750));
            EXPECT_EQ(BLUE, scene.PixelAt(150, 730));
            EXPECT_EQ(BLACK, scene.PixelAt(118, 750));
            EXPECT_EQ(BLACK, scene.PixelAt(200, 750));
        });
}

// How runs become render objects: shared state batches, a blend change
// splits; the nine-slice grid; one stencil clear per scene.
TEST(GuiRender, RunsGridAndStencilClear)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        {
            // This scene lives in its own block, so it is destroyed before the second World of the
            // test is made in the same window.
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load("/gui/batch.collectionc"));
            GuiWorld* world = 0;
            GuiComponent* c = scene.Gui("/hud", &world);
            scene.Step();
            // Two boxes with the same state share one render object: 2 boxes of 6 vertices are the
            // 12 checked next.
            ASSERT_EQ(1u, world->m_GuiRenderObjects.Size());
            EXPECT_EQ(12u, world->m_GuiRenderObjects[0].m_VertexCount);
            EXPECT_EQ(RED, scene.PixelAt(100, 100));
            EXPECT_EQ(RED, scene.PixelAt(150, 100));

            // Additive blending gives "b" a different render state, so it can no longer share the
            // object. Its 6 vertices move to a second one, with a destination factor of one
            // because adding keeps what is already in the frame.
            dmGui::SetNodeBlendMode(c->m_Scene, scene.Node("b"), dmGui::BLEND_MODE_ADD);
            scene.Step();
            ASSERT_EQ(2u, world->m_GuiRenderObjects.Size());
            EXPECT_EQ(6u, world->m_GuiRenderObjects[1].m_VertexCount);
            EXPECT_EQ(dmGraphics::BLEND_FACTOR_ONE, world->m_GuiRenderObjects[1].m_DestinationBlendFactor);
        }
        World scene(window, WorldOptions::Gui());
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
        GuiWorld* world = 0;
        scene.Gui("/hud", &world);
        scene.Step();
        const dmRender::RenderObject* nine = 0;
        uint32_t clears = 0, stencilled = 0;
        for (uint32_t i = 0; i < world->m_GuiRenderObjects.Size(); ++i)
        {
            const dmRender::RenderObject& ro = world->m_GuiRenderObjects[i];
            // The nine-slice box is found by its vertex count: 3 x 3 cells of two triangles are 9
            // x 6 = 54 vertices. Another node with 54 vertices in the packed scene would make this
            // search ambiguous.
            if (ro.m_VertexCount == 54)
                nine = &ro;
            if (ro.m_StencilTestParams.m_Front.m_Func == dmGraphics::COMPARE_FUNC_EQUAL)
                ++stencilled;
            // The flag is added up as a number, so the sum is the count of render objects that ask
            // for a stencil clear. One is expected although two objects test against the stencil.
            clears += ro.m_StencilTestParams.m_ClearBuffer;
        }
        EXPECT_EQ(2u, stencilled);
        EXPECT_EQ(1u, clears);
        ASSERT_NE(nullptr, nine);
        // 100 x 50 around (150, 100) with borders of 10: columns at 0, 0.1, 0.9, 1 and rows at 0, 0.2, 0.8, 1.
        std::set<float> xs, ys;
        // The sets reduce the 54 vertices to their distinct coordinates. The grid has four lines
        // in each direction, 150 - 50 = 100 and 110, 190, 200 on x, for example. A line that two
        // cells compute slightly differently would show up as a fifth value.
        for (uint32_t v = 0; v < nine->m_VertexCount; ++v)
        {
            const dmGameSystem::GuiVertex& gv = world->m_ClientVertexBuffer[nine->m_VertexStart + v];
            xs.insert(gv.m_Position[0]);
            ys.insert(gv.m_Position[1]);
        }
        EXPECT_EQ((std::set<float>{100.0f, 110.0f, 190.0f, 200.0f}), xs);
        EXPECT_EQ((std::set<float>{75.0f, 85.0f, 115.0f, 125.0f}), ys);
    });
}

// Layouts follow the display profile of the window: a resize to the
// portrait profile tells the script, one that keeps it says nothing.
TEST(GuiLayouts, ResizeSwitchesProfileOnce)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Gui("", 1280, 720));
            // The profiles are in place before the load, so the scene chooses its layout by the
            // 1280 x 720 window as it is created and starts in Landscape.
            scene.UseProfiles();
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load("/gui/layouts.collectionc"));
            GuiComponent* c = scene.Gui();
            EXPECT_EQ(dmHashString64("Landscape"), dmGui::GetLayout(c->m_Scene));
            // The same node has 600 on x in Landscape and on y in Portrait. That shows the switch
            // brings in the node values of the layout and does not just change the layout's name.
            EXPECT_EQ(600.0f, dmGui::GetNodeProperty(c->m_Scene, scene.Node("box"), dmGui::PROPERTY_POSITION).getX());
            scene.Step();

            // The change takes effect inside this call: layout, node position and the script's log
            // are all checked without a Step in between.
            dmGui::SetPhysicalResolution(scene.m_Gui, 720, 1280);
            EXPECT_EQ(dmHashString64("Portrait"), dmGui::GetLayout(c->m_Scene));
            EXPECT_EQ(600.0f, dmGui::GetNodeProperty(c->m_Scene, scene.Node("box"), dmGui::PROPERTY_POSITION).getY());
            EXPECT_EQ("init;layout_changed Portrait Landscape;", scene.Log());

            // 700 x 1300 still matches the portrait profile, so the unchanged log shows that the
            // script hears of a change of layout and not of each resize.
            dmGui::SetPhysicalResolution(scene.m_Gui, 700, 1300);
            EXPECT_EQ("init;layout_changed Portrait Landscape;", scene.Log());
        });
}

namespace
{
    // Returns the global "results", which the snippets set to report back, or an empty text when
    // it is unset. The text is copied before the pop, because Lua guarantees the pointer only
    // while the value is on the stack. The global stays set, so a snippet that does not assign it
    // leaves the previous result.
    std::string Results(World& scene)
    {
        lua_getglobal(scene.L, "results");
        std::string text = lua_isstring(scene.L, -1) ? lua_tostring(scene.L, -1) : "";
        lua_pop(scene.L, 1);
        return text;
    }
}

// Dynamic textures from script pixels, and the argument checks of the
// texture and safe-area functions.
TEST(GuiScript, NewTextureDrawsItsPixels)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
            // The data is four pixels of three bytes, 12 in all, each pure blue. The node's colour
            // multiplies the texture, so it is set to white: the red it had would turn blue into
            // black. RunInScene returns the error text, so an empty string means the snippet ran
            // through.
            ASSERT_EQ("", scene.RunInScene(R"(
            local data = string.rep("\0\0\255", 4)
            local ok1, e1 = gui.new_texture("t", 2, 2, "rgb", data)
            local ok2, e2 = gui.new_texture("t", 2, 2, "rgb", data)
            results = tostring(ok1) .. " " .. tostring(e1) .. " " .. tostring(ok2) .. " " .. tostring(e2)
            local n = gui.get_node("red")
            gui.set_texture(n, "t")
            gui.set(n, "color", vmath.vector4(1, 1, 1, 1))
        )"));
            // The first call gives true without an error. The second uses a name that is already
            // taken and reports this through its return values, false and -6, rather than by
            // raising an error.
            EXPECT_EQ("true nil false -6", Results(scene));
            scene.Step();
            EXPECT_EQ(BLUE, scene.PixelAt(400, 300));
            EXPECT_EQ(BLACK, scene.PixelAt(349, 300));

            struct Case
            {
                const char* m_Code;
                const char* m_Error;
            };
            // Each snippet is wrong in one point only. The first one's 12 bytes fit a 2 x 2 rgb
            // image, so nothing but the upper-case format name can be refused. In the second, an
            // explicit nil counts as a given argument and fails the boolean check, while the call
            // above that leaves it out is accepted.
            const Case cases[] = {
                {"gui.new_texture('u', 2, 2, 'RGB', string.rep('x', 12))", "unsupported texture format 'RGB'"},
                {"gui.new_texture('u', 2, 2, 'rgb', string.rep('x', 12), nil)", "boolean expected"},
                {"gui.set_safe_area_mode(4)", "Invalid safe area mode"},
                {"gui.set_safe_area_mode(-1)", "Invalid safe area mode"},
                {"gui.set_texture(gui.get_node('red'), 'none')", "Texture 'none' is not specified in scene"},
                {"gui.show_keyboard(gui.KEYBOARD_TYPE_DEFAULT)", "boolean expected"},
            };
            // The message is searched for within the error text, since Lua puts the position of
            // the failing chunk in front of it.
            for (const Case& c : cases)
                EXPECT_NE(std::string::npos, scene.RunInScene(c.m_Code).find(c.m_Error)) << c.m_Code;
            // An unknown layout is no error: set_layout answers false and the snippet runs on,
            // unlike the unknown texture in the table above.
            EXPECT_EQ("", scene.RunInScene("gui.set_safe_area_mode(gui.SAFE_AREA_BOTH) results = tostring(gui.set_layout('nope'))"));
            EXPECT_EQ("false", Results(scene));
            EXPECT_EQ("", scene.RunInScene(R"(
            local layouts = gui.get_layouts()
            local size = layouts[hash("")]
            results = tostring(size.x == gui.get_width() and size.y == gui.get_height())
        )"));
            EXPECT_EQ("true", Results(scene));
        });
}

// Settings that bound the type and its worlds.
TEST(GuiComponent, SettingsLimits)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        struct Case
        {
            const char* m_Settings;
            bool        m_TypeCreated;
        };
        // The two values sit on either side of the limit: 128 is still accepted and 129 is not.
        // The World is built in both cases and keeps the outcome in m_TypesResult, so a refused
        // type can be looked at afterwards.
        const Case cases[] = {
            {"[gui]\nmax_instance_count = 129\n", false},
            {"[gui]\nmax_instance_count = 128\n", true},
        };
        for (const Case& c : cases)
        {
            CapturedLog log;
            World scene(window, WorldOptions::Gui(c.m_Settings));
            EXPECT_EQ(c.m_TypeCreated, scene.m_TypesResult == dmGameObject::RESULT_OK) << c.m_Settings;
            EXPECT_EQ(c.m_TypeCreated ? 0 : 1, log.Count("`gui.max_instance_count` has a maximum value of 128")) << log.Text();
        }
        // The particle effects of a GUI world are indexed in 16 bits.
        for (const char* count : {"65535", "65536"})
        {
            // Declared before the World, so that lines logged while the scene is being set up are
            // captured too.
            CapturedLog particles;
            World effects(window, WorldOptions::Gui(std::string("[gui]\nmax_particlefx_count = ") + count + "\n"));
            // Both values load. The one past the range costs a log line and falls back to the
            // default, in contrast to max_instance_count, where a value past the limit refuses the
            // whole type.
            EXPECT_EQ(dmResource::RESULT_OK, effects.Load()) << count;
            // One line is expected for 65536 and none for 65535, the largest number that 16 bits
            // can hold.
            EXPECT_EQ(strcmp(count, "65536") == 0 ? 1 : 0,
                      particles.Count("The project setting 'gui.max_particlefx_count' (65536) is outside 0..65535; using the default"))
                << particles.Text();
        }
        CapturedLog log;
        // The world has room for two components and the collection asks for three, so the third
        // creation fails, and the load of the collection fails with it.
        World scene(window, WorldOptions::Gui("[gui]\nmax_count = 2\n"));
        EXPECT_NE(dmResource::RESULT_OK, scene.Load("/gui/three.collectionc"));
        EXPECT_TRUE(log.Contains("Gui could not be created since the buffer is full (2). Increase the 'gui.max_count'")) << log.Text();
    });
}

// A disabled component is neither updated nor drawn but hears messages;
// the "fonts" property needs a key.
TEST(GuiComponent, DisabledKeepsHearingMessages)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
            scene.Step();
            EXPECT_EQ(RED, scene.PixelAt(400, 300));
            PostTo(scene, "disable");
            // PostTo has only queued the message. One Step delivers it, and the next runs a full
            // frame in the new state before the pixel is read.
            scene.Step();
            scene.Step();
            EXPECT_EQ(BLACK, scene.PixelAt(400, 300));
            PostTo(scene, "ping");
            scene.Step();
            // The script's log holds "disable" as well as "ping": the component passes both on.
            // The picture shows that it is switched off, the log that it still listens.
            EXPECT_EQ("init;disable;ping;", scene.Log());
            PostTo(scene, "enable");
            scene.Step();
            scene.Step();
            EXPECT_EQ(RED, scene.PixelAt(400, 300));

            dmGameObject::HInstance hud = dmGameObject::GetInstanceFromIdentifier(scene.m_Collection, dmHashString64("/hud"));
            dmGameObject::PropertyDesc desc;
            // "fonts" is a table of several fonts, so asking for it without a key cannot name one
            // and gives PROPERTY_RESULT_INVALID_KEY. With the key "bitmap" the same query yields
            // the path hash of that font.
            EXPECT_EQ(
                dmGameObject::PROPERTY_RESULT_INVALID_KEY,
                dmGameObject::GetProperty(hud, dmHashString64("gui"), dmHashString64("fonts"), dmGameObject::PropertyOptions(), desc));
            dmGameObject::PropertyOptions options;
            dmGameObject::AddPropertyOptionsKey(&options, dmHashString64("bitmap"));
            ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                      dmGameObject::GetProperty(hud, dmHashString64("gui"), dmHashString64("fonts"), options, desc));
            EXPECT_EQ(dmHashString64("/text/bitmap.fontc"), desc.m_Variant.m_Hash);
        });
}

// A reloaded scene changes what is drawn and keeps its record; one that
// names a missing font fails and the old scene stays; a reloaded script
// runs its new code.
TEST(GuiReload, SceneAndScript)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
            // The address is kept to show that a reload fills the existing record instead of
            // making a new one; the component holds this pointer across the reload.
            dmGameSystem::GuiSceneResource* record = scene.Gui()->m_Resource;
            scene.Step();
            EXPECT_EQ(RED, scene.PixelAt(400, 300));

            // Both edits below start from these first bytes, in which the box is red. So if the
            // failing scene were applied by mistake, the box would turn red again, and the later
            // check for green would catch it.
            const std::vector<uint8_t> original = scene.RawResource("/gui/main.guic");
            ASSERT_EQ(dmResource::RESULT_OK,
                      scene.Replace("/gui/main.guic", Edited<dmGuiDDF::SceneDesc>(original,
                                                                                  [](dmGuiDDF::SceneDesc* d)
                                                                                  {
                                                                                      // The first node is the red box at (400, 300).
                                                                                      // Swapping its red and green parts gives a change
                                                                                      // that a single pixel can show.
                                                                                      d->m_Nodes.m_Data[0].m_Color.m_X = 0.0f;
                                                                                      d->m_Nodes.m_Data[0].m_Color.m_Y = 1.0f;
                                                                                  })));
            EXPECT_EQ(record, scene.Gui()->m_Resource);
            scene.Step();
            EXPECT_EQ(GREEN, scene.PixelAt(400, 300));

            {
                CapturedLog log;
                const std::vector<uint8_t> green = scene.RawResource("/gui/main.guic");
                EXPECT_NE(
                    dmResource::RESULT_OK,
                    scene.Replace("/gui/main.guic", Edited<dmGuiDDF::SceneDesc>(original, [](dmGuiDDF::SceneDesc* d)
                                                                                { d->m_Fonts.m_Data[0].m_Font = "/text/missing.fontc"; })));
            }
            EXPECT_EQ(record, scene.Gui()->m_Resource);
            // The failed reload has not emptied the record either: the font map of the old scene
            // is still in it.
            ASSERT_EQ(1u, record->m_FontMaps.Size());
            scene.Step();
            EXPECT_EQ(GREEN, scene.PixelAt(400, 300));

            const std::vector<uint8_t> script = scene.RawResource("/gui/log.gui_scriptc");
            // The edited message points straight at this text, so it must stay valid while the
            // message is written out; static storage takes care of that. The length comes from
            // strlen and leaves out the closing zero.
            static const char SOURCE[] = "function update(self, dt) gui_reloaded = true end";
            ASSERT_EQ(dmResource::RESULT_OK,
                      scene.Replace("/gui/log.gui_scriptc", Edited<dmLuaDDF::LuaModule>(script,
                                                                                        [](dmLuaDDF::LuaModule* m)
                                                                                        {
                                                                                            m->m_Source.m_Script.m_Data = (uint8_t*)SOURCE;
                                                                                            m->m_Source.m_Script.m_Count =
                                                                                                (uint32_t)strlen(SOURCE);
                                                                                        })));
            scene.Step();
            // The new update function sets this global in the Step above. If the old script still
            // ran, the global would be nil, which lua_toboolean reads as false.
            lua_getglobal(scene.L, "gui_reloaded");
            EXPECT_TRUE(lua_toboolean(scene.L, -1));
            lua_pop(scene.L, 1);
        });
}

namespace
{
    // Collects the names of the node types in the order in which their create functions run. It is
    // process-wide, so the test clears it before building its World.
    std::string g_TypeOrder;

    // Gives each node a heap integer of its own as custom data. The 7 is a recognisable value that
    // the test reads back through a cloned node; QuadDestroy frees it.
    void* QuadCreate(const dmGameSystem::CompGuiNodeContext*, void*, dmGui::HScene, dmGui::HNode, uint32_t)
    {
        return new int(7);
    }

    void QuadDestroy(const dmGameSystem::CompGuiNodeContext*, const dmGameSystem::CustomNodeCtx* ctx)
    {
        delete (int*)ctx->m_NodeData;
    }

    // A clone gets a copy in its own allocation. If it took over the pointer, QuadDestroy would
    // delete the same integer once for each of the two nodes.
    void* QuadClone(const dmGameSystem::CompGuiNodeContext*, const dmGameSystem::CustomNodeCtx* ctx)
    {
        return new int(*(int*)ctx->m_NodeData);
    }

    // The unit square in white, as two triangles.
    void QuadVertices(const dmGameSystem::CustomNodeCtx*, uint32_t, dmBuffer::StreamDeclaration*, uint32_t vertex_size,
                      dmArray<uint8_t>& out)
    {
        static const float CORNERS[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
        // The room for all six vertices is made before the first PushArray, which appends to
        // existing capacity.
        out.SetCapacity(6 * vertex_size);
        for (const float* c : CORNERS)
        {
            // Ten floats make one vertex: a position with z at 0, the same corner as texture
            // coordinates, four ones for white, and a final 0. vertex_size bytes are copied from
            // here, so the vertex format may not grow past these 40 bytes. The node's size and
            // position turn the unit square into pixels.
            const float v[10] = {c[0], c[1], 0, c[0], c[1], 1, 1, 1, 1, 0};
            out.PushArray((const uint8_t*)v, vertex_size);
        }
    }

    // This type exists for the order check alone: it notes its name and sets no functions, and the
    // test makes no nodes of it.
    dmGameObject::Result CreateTypeA(const dmGameSystem::CompGuiNodeTypeCtx*, dmGameSystem::CompGuiNodeType*)
    {
        g_TypeOrder += "A,";
        return dmGameObject::RESULT_OK;
    }

    dmGameObject::Result CreateTypeB(const dmGameSystem::CompGuiNodeTypeCtx* ctx, dmGameSystem::CompGuiNodeType* type)
    {
        g_TypeOrder += "B,";
        EXPECT_NE(nullptr, dmGameSystem::GetLuaState(ctx));
        dmGameSystem::CompGuiNodeTypeSetCreateFn(type, QuadCreate);
        dmGameSystem::CompGuiNodeTypeSetDestroyFn(type, QuadDestroy);
        dmGameSystem::CompGuiNodeTypeSetCloneFn(type, QuadClone);
        dmGameSystem::CompGuiNodeTypeSetGetVerticesFn(type, QuadVertices);
        return dmGameObject::RESULT_OK;
    }

    // The descriptors have static storage because registration is given their addresses and lasts
    // for the whole process, longer than a single test or World.
    dmGameSystem::CompGuiNodeTypeDescriptor g_TypeA, g_TypeB;
}

// Registered node types are made newest first and draw their nodes; an
// unknown type is reported once per process.
TEST(GuiNodeTypes, InstantiatedNewestFirstAndDrawn)
{
    // The registration outlives the test, so when the test is repeated in one process the same two
    // descriptors must not be registered again.
    static bool registered = false;
    if (!registered)
    {
        registered = true;
        dmGameSystem::RegisterCompGuiNodeTypeDescriptor(&g_TypeA, "A", CreateTypeA, 0);
        dmGameSystem::RegisterCompGuiNodeTypeDescriptor(&g_TypeB, "B", CreateTypeB, 0);
    }
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        // The node types are made while the World is being constructed, so the order is cleared
        // just before and checked right after. A was registered before B, hence "B,A,".
        g_TypeOrder.clear();
        World scene(window, WorldOptions::Gui());
        EXPECT_EQ("B,A,", g_TypeOrder);
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
        dmGui::HScene s = scene.Gui()->m_Scene;
        // A custom node names its type by the 32-bit hash of the registered name, not by the
        // 64-bit hashes that most other names here use.
        dmGui::HNode quad = dmGui::NewNode(s, Point3(550, 200, 0), Vector3(100, 50, 0), dmGui::NODE_TYPE_CUSTOM, dmHashString32("B"));
        ASSERT_NE(0u, quad);
        dmGui::HNode copy = 0;
        ASSERT_EQ(dmGui::RESULT_OK, dmGui::CloneNode(s, quad, &copy));
        EXPECT_EQ(7, *(int*)dmGui::GetNodeCustomData(s, copy));
        // The clone starts at the position of its source. Moving it up to y = 400 lets the two
        // squares be seen separately.
        dmGui::SetNodePosition(s, copy, Point3(550, 400, 0));
        scene.Step();
        // The square is 100 x 50 around (550, 200), so x runs from 500 to 600 and y from 175 to
        // 225. (510, 180) is near its lower left corner, and 490 is outside.
        EXPECT_EQ(WHITE, scene.PixelAt(550, 200));
        EXPECT_EQ(WHITE, scene.PixelAt(510, 180));
        EXPECT_EQ(BLACK, scene.PixelAt(490, 200));
        EXPECT_EQ(WHITE, scene.PixelAt(550, 400));

        CapturedLog log;
        // Two nodes of an unregistered type over two frames give four occasions to report it, yet
        // a single line is expected.
        dmGui::NewNode(s, Point3(50, 50, 0), Vector3(10, 10, 0), dmGui::NODE_TYPE_CUSTOM, 12345);
        dmGui::NewNode(s, Point3(60, 50, 0), Vector3(10, 10, 0), dmGui::NODE_TYPE_CUSTOM, 12345);
        scene.Step();
        scene.Step();
        EXPECT_EQ(1, log.Count("Couldn't find gui node type: 12345")) << log.Text();

        EXPECT_EQ(0, dmGameSystem::CompGuiRegisterSetPropertyFn(dmHashString64("p"), 0));
        EXPECT_EQ(0, dmGameSystem::CompGuiUnregisterSetPropertyFn(dmHashString64("p")));
        // The property was removed by the line before, so a second removal finds nothing and
        // answers -2 instead of succeeding quietly. The getter table has its own code, -7, for a
        // name that is not there.
        EXPECT_EQ(-2, dmGameSystem::CompGuiUnregisterSetPropertyFn(dmHashString64("p")));
        EXPECT_EQ(-7, dmGameSystem::CompGuiUnregisterGetPropertyFn(dmHashString64("p")));
    });
}

// Links inside a laid-out text: hover moves from link to link, a press and
// release on one link clicks it, leaving it while held clicks nothing.
TEST(GuiInput, LinksHoverAndClick)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
            scene.Step();
            GuiComponent* c = scene.Gui();
            dmGui::HNode hello = scene.Node("hello");
            // The links are added to this layout by hand, so it has to be the one that the input
            // code looks at for the node. The arguments repeat the node's text, its font and the
            // 200 pixel width of its box.
            TextLayout* layout = dmGameSystem::GetOrCreateNodeTextLayout(
                c, hello, (dmGameSystem::FontResource*)dmGui::GetNodeFont(c->m_Scene, hello), "Hello", 200.0f, false, 1.0f, 0.0f);
            ASSERT_NE(nullptr, layout);
            gamesystest::AddTwoLinks(layout);

            // The node's box starts at (100, 450), pivot south-west.
            float ax, ay, bx, by;
            ASSERT_TRUE(gamesystest::FindLinkPoint(layout, 0, 100.0f, 450.0f, &ax, &ay));
            ASSERT_TRUE(gamesystest::FindLinkPoint(layout, 1, 100.0f, 450.0f, &bx, &by));
            // Calls the component's input function directly, with no Step and no input stack in
            // between, so the script's log can be read right after. The component receives its
            // user data by address; the local variable is valid for the length of the call.
            auto input = [&](float x, float y, bool pressed, bool released)
            {
                dmGameObject::InputAction action;
                action.m_ActionId = dmHashString64("touch");
                action.m_PositionSet = 1;
                action.m_X = x;
                action.m_Y = y;
                action.m_Pressed = pressed;
                action.m_Released = released;
                dmGameObject::ComponentOnInputParams params;
                memset(&params, 0, sizeof(params));
                uintptr_t user_data = (uintptr_t)c;
                params.m_InputAction = &action;
                params.m_UserData = &user_data;
                dmGameSystem::CompGuiOnInput(params);
            };
            // Two plain moves without a press: the first enters link a, the second goes to b. The
            // log has to show a being left before b is entered. Link b has no address, so its
            // entries end in a blank before the semicolon.
            input(ax, ay, false, false);
            input(bx, by, false, false);
            EXPECT_EQ("init;hovered a https://a;unhovered a https://a;hovered b ;", scene.Log());
            // The press itself moves the hover from b back to a. The release on the same link then
            // adds the click.
            input(ax, ay, true, false);
            input(ax, ay, false, true);
            EXPECT_EQ("init;hovered a https://a;unhovered a https://a;hovered b ;unhovered b ;hovered a https://a;clicked a https://a;",
                      scene.Log());
            // The press starts on b, but the move to (1, 1) leaves every link and ends it. Coming
            // back and releasing on b therefore gives no click, although press and release were on
            // the same link.
            input(bx, by, true, false);
            input(1.0f, 1.0f, false, false);
            input(bx, by, false, false);
            input(bx, by, false, true);
            EXPECT_EQ(std::string::npos, scene.Log().find("clicked b"));
        });
}

// Descriptions the component refuses or repairs: more nodes than a scene
// can address, a resource name listed twice, a blend mode past the table.
TEST(GuiComponent, RefusedAndRepairedDescriptions)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        {
            CapturedLog log;
            World scene(window, WorldOptions::Gui());
            EXPECT_NE(dmResource::RESULT_OK, scene.Load("/gui/big.collectionc"));
            EXPECT_TRUE(log.Contains("asks for 9000 nodes, but a scene holds at most 8192")) << log.Text();
        }
        {
            CapturedLog log;
            World scene(window, WorldOptions::Gui());
            EXPECT_NE(dmResource::RESULT_OK, scene.Load("/gui/bigtex.collectionc"));
            // The count is above the largest signed 32-bit number but still fits 32 bits unsigned.
            // Seeing it printed in full shows that it is not taken for a negative number on its
            // way to the check.
            EXPECT_TRUE(log.Contains("asks for 4000000000 dynamic textures, but a scene holds at most 8192")) << log.Text();
        }
        {
            // Enumerations come as numbers: one naming no value fails the set-up.
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load("/gui/batch.collectionc"));
            const std::vector<uint8_t> original = scene.RawResource("/gui/batch.guic");
            CapturedLog log;
            // The replacement itself succeeds, since the resource can be read. The bad pivot is
            // found later, when the nodes are set up from it, so the refusal shows in the log and
            // not in this result.
            EXPECT_EQ(dmResource::RESULT_OK,
                      scene.Replace("/gui/batch.guic",
                                    Edited<dmGuiDDF::SceneDesc>(original, [](dmGuiDDF::SceneDesc* d)
                                                                { d->m_Nodes.m_Data[1].m_Pivot = (dmGuiDDF::NodeDesc::Pivot)120; })));
            EXPECT_TRUE(log.Contains("The node 'b' has an invalid pivot: 120.")) << log.Text();
            EXPECT_TRUE(log.Contains("Could not reload scene '/gui/batch.guic' because of errors in the resource.")) << log.Text();
            // This edit starts again from the untouched bytes, so the pivot is valid and the
            // adjust reference is the single thing wrong.
            EXPECT_EQ(dmResource::RESULT_OK,
                      scene.Replace("/gui/batch.guic",
                                    Edited<dmGuiDDF::SceneDesc>(original, [](dmGuiDDF::SceneDesc* d)
                                                                { d->m_AdjustReference = (dmGuiDDF::SceneDesc::AdjustReference)9; })));
            EXPECT_TRUE(log.Contains("The gui scene '/gui/batch.guic' has an invalid adjust reference: 9.")) << log.Text();
        }
        {
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load("/gui/twice.collectionc"));
            dmGameSystem::GuiSceneResource* r = scene.Gui()->m_Resource;
            // The record keeps resources by the hash of their name, so two entries called "atlas"
            // share one slot. The later entry wins it.
            void** kept = r->m_Resources.Get(dmHashString64("atlas"));
            ASSERT_NE(nullptr, kept);
            void* four = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/atlas/four.texturesetc", &four));
            EXPECT_EQ(four, *kept);
            // The Get above took a reference just to compare the pointers. It is given back so
            // that the test does not keep the atlas loaded.
            dmResource::Release(scene.m_Factory, four);
            // The earlier one was released: nothing else holds it.
            EXPECT_EQ(nullptr, dmResource::FindByHash(scene.m_Factory, dmHashString64("/atlas/two.texturesetc")));
        }
        World scene(window, WorldOptions::Gui());
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
        // The cast gives the node a value past the enumeration, which the scene's setter stores as
        // it is. The render code is what has to notice it: it logs the value, and the box does not
        // appear.
        dmGui::SetNodeBlendMode(scene.Gui()->m_Scene, scene.Node("red"), (dmGui::BlendMode)7);
        CapturedLog log;
        scene.Step();
        EXPECT_TRUE(log.Contains("Unknown blend mode: 7")) << log.Text();
        EXPECT_EQ(BLACK, scene.PixelAt(400, 300));
    });
}

// A pie's perimeter vertices from a scene file are held to what the
// script setter takes, 2..100000; the pie still draws.
TEST(GuiComponent, PiePerimeterVerticesHeldToTheSettersRange)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
            const std::vector<uint8_t> original = scene.RawResource("/gui/main.guic");
            // Too large is brought down to 100000, negative and too small are brought up to 2, and
            // 64 passes unchanged as the case that needs no repair.
            const struct
            {
                int32_t m_File;
                uint32_t m_Held;
            } cases[] = {{2000000000, 100000}, {-5, 2}, {1, 2}, {64, 64}};
            for (const auto& c : cases)
            {
                // A new capture for each case keeps the line logged for one value from counting
                // for the next.
                CapturedLog log;
                const int32_t vertices = c.m_File;
                ASSERT_EQ(dmResource::RESULT_OK,
                          scene.Replace("/gui/main.guic",
                                        Edited<dmGuiDDF::SceneDesc>(original,
                                                                    [vertices](dmGuiDDF::SceneDesc* d)
                                                                    {
                                                                        // The pie is looked up by its id, so the test does
                                                                        // not depend on where the node stands in the
                                                                        // description.
                                                                        for (uint32_t i = 0; i < d->m_Nodes.m_ArrayCount; ++i)
                                                                        {
                                                                            if (strcmp(d->m_Nodes.m_Data[i].m_Id, "pie") == 0)
                                                                                d->m_Nodes.m_Data[i].m_PerimeterVertices = vertices;
                                                                        }
                                                                    })));
                EXPECT_EQ(c.m_Held, dmGui::GetNodePerimeterVertices(scene.Gui()->m_Scene, scene.Node("pie"))) << c.m_File;
                // The log line is expected exactly when the value was changed. For 64 the file and
                // the held value agree, so a line there would be a failure too.
                EXPECT_EQ(c.m_File != (int32_t)c.m_Held, log.Contains("The pie node 'pie' has")) << log.Text();
                scene.Step();
                EXPECT_EQ(GREEN, scene.PixelAt(470, 620)) << c.m_File;
            }
        });
}

// A particle-effect node played by its script: the world simulates it, its
// red quads draw at the node, the emitter callback hears its states until
// the effect sleeps, and a clearing stop removes the particles at once.
TEST(GuiParticlefx, NodesSimulateDrawAndReport)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load("/gui/sparks.collectionc"));
            GuiWorld* world = 0;
            GuiComponent* c = scene.Gui("/hud", &world);
            ASSERT_EQ(1u, dmGui::GetParticlefxCount(c->m_Scene));
            // Four steps of 0.05 are 0.2 seconds, enough for the emitter to have particles alive
            // while the burst is still visible.
            for (int i = 0; i < 4; ++i)
                scene.Step(0.05f);
            const dmParticle::HInstance instance = dmGui::GetParticlefxInstance(c->m_Scene, 0);
            EXPECT_GT(dmParticle::GetParticleCount(world->m_ParticleContext, instance, 0), 0u);
            EXPECT_EQ(RED, scene.PixelAt(300, 200));
            // The node is at (300, 200). Red 15 pixels off the centre and black 40 pixels off it
            // bound the size of the quads from both sides.
            EXPECT_EQ(RED, scene.PixelAt(285, 215));
            EXPECT_EQ(BLACK, scene.PixelAt(300, 240));
            EXPECT_EQ(BLACK, scene.PixelAt(260, 200));
            EXPECT_EQ(WHITE, scene.PixelAt(600, 200));
            uint32_t particle_objects = 0;
            for (uint32_t i = 0; i < world->m_GuiRenderObjects.Size(); ++i)
                particle_objects += world->m_GuiRenderObjects[i].m_Textures[0] != world->m_WhiteTexture;
            EXPECT_EQ(1u, particle_objects);

            // Once the burst is over every particle dies and the effect goes.
            for (int i = 0; i < 40 && dmGui::GetParticlefxCount(c->m_Scene) > 0; ++i)
                scene.Step(0.05f);
            EXPECT_EQ(0u, dmGui::GetParticlefxCount(c->m_Scene));
            // The effect went away during the last step of the loop. One more frame is drawn
            // without it before the pixel is read.
            scene.Step(0.05f);
            EXPECT_EQ(BLACK, scene.PixelAt(300, 200));
            const std::string log = scene.Log();
            EXPECT_NE(std::string::npos, log.find("burst 2 fx;")) << log;
            // The entry "burst 0 fx;" is 11 characters long. Its last occurrence starting 11
            // before the end means that the log ends with it, so the sleeping state is the last
            // thing the callback heard.
            EXPECT_EQ(log.size() - 11, log.rfind("burst 0 fx;")) << log;

            // Played again and stopped with clear: nothing is left to draw.
            ASSERT_EQ("", scene.RunInScene("gui.play_particlefx(gui.get_node('fx'))"));
            scene.Step(0.05f);
            scene.Step(0.05f);
            EXPECT_EQ(RED, scene.PixelAt(300, 200));
            CapturedLog warnings;
            // The unknown option is worth a warning but not an error: the snippet still returns an
            // empty text, and the clear beside it is carried out.
            ASSERT_EQ("", scene.RunInScene("gui.stop_particlefx(gui.get_node('fx'), {clear = true, foo = 1})"));
            EXPECT_TRUE(warnings.Contains("Unknown option to gui.stop_particlefx() foo"));
            scene.Step(0.05f);
            EXPECT_EQ(BLACK, scene.PixelAt(300, 200));

            // As a stencil clipper the node's own entries carry no emitter:
            // its shape is empty and the scene draws on.
            ASSERT_EQ("", scene.RunInScene("local fx = gui.get_node('fx') gui.set_clipping_mode(fx, gui.CLIPPING_MODE_STENCIL) "
                                           "gui.play_particlefx(fx)"));
            // The white box at (600, 200) is the proof that drawing goes on after the empty
            // clipper; the black pixel alone would also fit a frame that was given up halfway.
            scene.Step(0.05f);
            scene.Step(0.05f);
            EXPECT_EQ(BLACK, scene.PixelAt(300, 200));
            EXPECT_EQ(WHITE, scene.PixelAt(600, 200));
        });
}

// Custom properties of the descriptions reach the nodes with their types;
// a type the GUI refuses keeps the component from being created.
TEST(GuiComponent, DescriptionCustomPropertiesReachTheNodes)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        {
            CapturedLog log;
            World scene(window, WorldOptions::Gui());
            EXPECT_NE(dmResource::RESULT_OK, scene.Load("/gui/url.collectionc"));
            // The refused type is reported with the node's name, and the failed component takes
            // the load of the collection down with it.
            EXPECT_TRUE(log.Contains("The custom property for 'box' has an invalid type: 4.")) << log.Text();
        }
        World scene(window, WorldOptions::Gui());
        ASSERT_EQ(dmResource::RESULT_OK, scene.Load("/gui/props.collectionc"));
        dmGui::HScene s = scene.Gui()->m_Scene;
        const dmGui::HNode box = scene.Node("box");
        EXPECT_EQ(7u, dmGui::GetNodeCustomPropertyCount(s, box));
        // A second node in the same scene has none, so the seven belong to "box" and are not
        // shared through the scene.
        EXPECT_EQ(0u, dmGui::GetNodeCustomPropertyCount(s, scene.Node("plain")));
        dmGui::CustomProperty p;
        // Reads one property into the shared variable p and checks its type. The value checks that
        // follow each call refer to that property until the next call overwrites p. The key is
        // turned back into text for the failure message where that is possible.
        auto get = [&](HashValue64 key, dmGui::CustomPropertyType type) {
            EXPECT_EQ(dmGui::RESULT_OK, dmGui::GetNodeCustomProperty(s, box, key, &p)) << dmHashReverseSafe64(key);
            EXPECT_EQ(type, p.m_Type) << dmHashReverseSafe64(key);
        };
        get(dmHashString64("speed"), dmGui::CUSTOM_PROPERTY_TYPE_NUMBER);
        EXPECT_EQ(2.5f, p.m_Number);
        get(dmHashString64("on"), dmGui::CUSTOM_PROPERTY_TYPE_BOOLEAN);
        EXPECT_TRUE(p.m_Boolean);
        get(77, dmGui::CUSTOM_PROPERTY_TYPE_HASH);
        // This property is looked up by the plain number 77 instead of by the hash of a text, so a
        // key that comes as a ready hash has to be used as it is.
        EXPECT_EQ(1234u, p.m_Hash);
        get(dmHashString64("skin"), dmGui::CUSTOM_PROPERTY_TYPE_STRING);
        EXPECT_STREQ("gold", p.m_String);
        get(dmHashString64("at"), dmGui::CUSTOM_PROPERTY_TYPE_VECTOR3);
        EXPECT_EQ(3.0f, p.m_Vector[2]);
        get(dmHashString64("tint"), dmGui::CUSTOM_PROPERTY_TYPE_VECTOR4);
        EXPECT_EQ(0.5f, p.m_Vector[0]);
        EXPECT_EQ(1.0f, p.m_Vector[3]);
        get(dmHashString64("turn"), dmGui::CUSTOM_PROPERTY_TYPE_QUAT);
        // A z of 1 and a w of 0 are a half turn around the z axis: the sine and cosine of half the
        // angle, 90 degrees.
        EXPECT_EQ(1.0f, p.m_Vector[2]);
        EXPECT_EQ(0.0f, p.m_Vector[3]);
    });
}

// A node shows an atlas image at the image's size, and each frame of a
// flip-book animation (whose frame slots follow the image slots in the
// atlas) as its own image at its size: the k-th frame is the image that
// the frame indices name for slot start + k.
TEST(GuiFlipbook, FramesShowTheirOwnImages)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load("/gui/flip.collectionc"));
            scene.Step();
            dmGui::HScene gui = scene.Gui()->m_Scene;
            dmGui::HNode node = scene.Node("flip");
            Vector4 size = dmGui::GetNodeProperty(gui, node, dmGui::PROPERTY_SIZE);
            EXPECT_EQ(32.0f, size.getX());
            EXPECT_EQ(32.0f, size.getY());
            EXPECT_EQ(RED, scene.PixelAt(200, 200));

            // A playback rate of 0 keeps time from moving the animation, so the steps below draw
            // exactly the frame that the cursor selects.
            ASSERT_EQ("", scene.RunInScene("local n = gui.get_node('flip') gui.play_flipbook(n, 'cycle')"
                                           " gui.set_flipbook_playback_rate(n, 0)"));
            EXPECT_EQ(4, dmGui::GetNodeAnimationFrameCount(gui, node));
            const Rgb frames[] = {RED, GREEN, BLUE, WHITE};
            for (int k = 0; k < 4; ++k)
            {
                // The cursor is put in the middle of each frame's quarter: 0.125, 0.375, 0.625 and
                // 0.875. On a border such as 0.25, rounding could select either neighbour.
                const std::string cursor = std::to_string((k + 0.5) / 4.0);
                ASSERT_EQ("", scene.RunInScene(("gui.set_flipbook_cursor(gui.get_node('flip'), " + cursor + ")").c_str()));
                scene.Step();
                EXPECT_EQ(frames[k], scene.PixelAt(200, 200)) << "frame " << k;
                // The size is read again for each frame, since it follows the image being shown
                // and a wrong frame lookup could disturb it even where the colour is right.
                size = dmGui::GetNodeProperty(gui, node, dmGui::PROPERTY_SIZE);
                EXPECT_EQ(32.0f, size.getX()) << k;
                EXPECT_EQ(32.0f, size.getY()) << k;
            }
        });
}

// The atlas a node plays a flip-book from replaced in place (as
// resource.set_atlas and a reload do, here with its own bytes): the node
// reads its frames from the new data, not the freed one, and keeps its
// image and size. Release builds do not refresh flip-books every update.
TEST(GuiFlipbook, RecreatedAtlasIsReadAgain)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            const bool debug = dLib::IsDebugMode();
            // In debug mode the flip-books are refreshed in every update, which would hide a
            // pointer left on the old data. The previous mode is put back at the end because the
            // setting is shared by the whole process.
            dLib::SetDebugMode(false);
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load("/gui/flip.collectionc"));
            scene.Step();
            dmGui::HScene gui = scene.Gui()->m_Scene;
            dmGui::HNode node = scene.Node("flip");
            // Cursor 0.9 over four frames is 3.6, so the fourth frame is shown, the white one. It
            // is not the first image, so falling back to the start of the atlas would change the
            // colour.
            ASSERT_EQ("", scene.RunInScene("local n = gui.get_node('flip') gui.play_flipbook(n, 'cycle')"
                                           " gui.set_flipbook_playback_rate(n, 0) gui.set_flipbook_cursor(n, 0.9)"));
            scene.Step();
            EXPECT_EQ(WHITE, scene.PixelAt(200, 200));

            const HashValue64 path = dmHashString64("/atlas/four.texturesetc");
            HResourceDescriptor rd = dmResource::FindByHash(scene.m_Factory, path);
            ASSERT_NE(nullptr, rd);
            dmGameSystem::TextureSetResource* set = (dmGameSystem::TextureSetResource*)ResourceDescriptorGetResource(rd);
            // The live atlas is written out to bytes and set again below. The content is
            // identical, but the parsed message is a new one at another address, and that is what
            // the node has to follow.
            dmArray<uint8_t> bytes;
            ASSERT_EQ(dmDDF::DDF_RESULT_OK,
                      dmDDF::SaveMessageToArray(set->m_TextureSet, dmGameSystemDDF::TextureSet::m_DDFDescriptor, bytes));
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::SetResource(scene.m_Factory, path, bytes.Begin(), bytes.Size()));
            scene.Step();
            EXPECT_EQ(WHITE, scene.PixelAt(200, 200));
            // Read after SetResource on purpose: the resource record is the same, but the message
            // inside it was replaced.
            const dmGameSystemDDF::TextureSet* ts = set->m_TextureSet;
            const float* coords = (const float*)ts->m_TexCoords.m_Data;
            const float* uv = dmGui::GetNodeFlipbookAnimUV(gui, node);
            ASSERT_NE(nullptr, uv);
            // A frame's coordinates are four corners of two floats, hence the 8. m_Count is in
            // bytes and is divided by the size of a float. The whole range has to lie in the new
            // array, since stale data could still happen to look right on screen.
            EXPECT_TRUE(uv >= coords && uv + 8 <= coords + ts->m_TexCoords.m_Count / sizeof(float)) << "reads outside the new atlas";
            const Vector4 size = dmGui::GetNodeProperty(gui, node, dmGui::PROPERTY_SIZE);
            EXPECT_EQ(32.0f, size.getX());
            EXPECT_EQ(32.0f, size.getY());
            dLib::SetDebugMode(debug);
        });
}

// A font asking for an outline, a shadow or both draws each layer of the
// text node in the node's own colours (red outline, blue shadow) at the
// font's alpha, for distance-field and bitmap fonts.
TEST(GuiText, OutlineAndShadowTheFontAsksFor)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            // With the distance-field fonts' glyph generator.
            WorldOptions options = WorldOptions::Gui().With({ResourceTypeTTF});
            options.m_FontGen = true;
            options.m_Jobs = true;
            for (const TextLayerCase& c : TEXT_LAYER_CASES)
            {
                // Each case gets a fresh World, so the font replaced for one case does not carry
                // over into the next.
                World scene(window, options);
                ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
                scene.Step();
                // The reference taken here is released at the end of the case. The node goes on
                // naming /text/bitmap.fontc; the font of the case arrives as new bytes under that
                // path.
                dmGameSystem::FontResource* font = scene.GetFont("/text/bitmap.fontc");
                ASSERT_EQ(dmResource::RESULT_OK, scene.Replace("/text/bitmap.fontc", scene.RawResource(c.m_Font))) << c.m_Font;
                dmGui::HScene gui = scene.Gui()->m_Scene;
                dmGui::HNode node = scene.Node("hello");
                // Pure red for the outline and pure blue for the shadow let the layers be told
                // apart by colour when the pixels are counted.
                dmGui::SetNodeProperty(gui, node, dmGui::PROPERTY_OUTLINE, Vector4(1.0f, 0.0f, 0.0f, 1.0f));
                dmGui::SetNodeProperty(gui, node, dmGui::PROPERTY_SHADOW, Vector4(0.0f, 0.0f, 1.0f, 1.0f));
                // Declared outside the lambda, so the last counts are still there for the failure
                // message and for the detailed check after the wait.
                TextLayerPixels px;
                // The glyphs of a distance-field font may come some frames after they are asked
                // for, so the picture is looked at again after each step until the expected layers
                // show.
                EXPECT_TRUE(scene.PumpUntil(
                    [&]
                    {
                        scene.Step();
                        // The region is the node's box with 30 pixels added on each side: 100 - 30
                        // = 70 and 510 + 30 = 540. Outline and shadow may reach beyond the box and
                        // are counted there too.
                        px = CountTextLayers(scene.RegionPixels(70, 420, 330, 540));
                        return ShowsTextLayers(c, px);
                    }))
                    << c.m_Font << ": face " << px.m_Face << ", outline " << px.m_Outline << ", shadow " << px.m_Shadow;
                ExpectTextLayers(c, px);
                dmResource::Release(scene.m_Factory, font);
            }
        });
}

// A packed font carries the style "default" text nodes ask for, so nothing
// is said about it; a stored font without styles still draws the face.
TEST(GuiText, DefaultStyleOfPackedAndStoredFonts)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            // The capture starts before the World, so a complaint about the style during loading
            // would be caught as well as one during drawing.
            CapturedLog log;
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
            scene.Step();
            ExpectHelloInItsBox(scene, "the packed font");
            EXPECT_FALSE(log.Contains("is unavailable")) << log.Text();
            const std::vector<uint8_t> stored = Edited<dmRenderDDF::FontMap>(scene.RawResource("/text/bitmap.fontc"),
                                                                             [](dmRenderDDF::FontMap* m)
                                                                             {
                                                                                 // Setting the count to zero leaves the styles out
                                                                                 // when the message is written again, and a layer
                                                                                 // mask of 1 keeps just the lowest layer bit.
                                                                                 m->m_Styles.m_ArrayCount = 0;
                                                                                 m->m_LayerMask = 1;
                                                                             });
            ASSERT_EQ(dmResource::RESULT_OK, scene.Replace("/text/bitmap.fontc", stored));
            scene.Step();
            ExpectHelloInItsBox(scene, "a stored font without styles");
        });
}

// The text node's font replaced in place, its text not set again: by
// resource.set with another font's bytes (here the bitmap font with an
// outline), then with its own as a reload does. Each frees the font
// collection the node's layout was made over; the node lays "Hello" out
// again over the new one and draws it.
TEST(GuiText, ReplacedFontIsLaidOutAgain)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            const char* FONT = "/text/bitmap.fontc";
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
            scene.Step();
            dmGui::HScene gui = scene.Gui()->m_Scene;
            dmGui::HNode node = scene.Node("hello");
            // The node must already have a layout before the font is replaced. Without one, the
            // test would show a first layout instead of a renewed one.
            ASSERT_NE(nullptr, dmGui::GetNodeTextLayout(gui, node));
            dmGameSystem::FontResource* font = 0;
            // This reference keeps the same font record in hand over both replacements, so its
            // version and handle can be compared. It is released at the end.
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, FONT, (void**)&font));
            // Taken before the first replacement, so the second case really returns to the plain
            // font after the one with the outline.
            const std::vector<uint8_t> own = scene.RawResource(FONT);
            const struct
            {
                const char* m_Name;
                std::vector<uint8_t> m_Bytes;
            } cases[] = {
                {"another font's bytes", Edited<dmRenderDDF::FontMap>(own, [](dmRenderDDF::FontMap* m) { m->m_OutlineWidth = 2.0f; })},
                {"its own bytes", own},
            };
            for (const auto& c : cases)
            {
                const uint32_t version = dmGameSystem::ResFontGetVersion(font);
                ASSERT_EQ(dmResource::RESULT_OK, scene.Replace(FONT, c.m_Bytes)) << c.m_Name;
                // The version rises by exactly one for each replacement. It would not move if the
                // font had been left alone or if a different record had taken its place.
                ASSERT_EQ(version + 1, dmGameSystem::ResFontGetVersion(font)) << c.m_Name;
                scene.Step();
                // The layout is fetched anew after the Step, because the earlier one was made over
                // the font collection that has been freed. Its collection has to be the one the
                // font holds now.
                TextLayout* layout = dmGui::GetNodeTextLayout(gui, node);
                ASSERT_NE(nullptr, layout) << c.m_Name;
                EXPECT_EQ(dmRender::GetFontCollection(dmGameSystem::ResFontGetHandle(font)), layout->m_FontCollection) << c.m_Name;
                // One glyph for each letter of "Hello": the text was laid out again without the
                // script setting it.
                EXPECT_EQ(5u, TextLayoutGetGlyphCount(layout)) << c.m_Name;
                ExpectHelloInItsBox(scene, c.m_Name);
            }
            dmResource::Release(scene.m_Factory, font);
        });
}

// Texts a game changes every frame are laid out without being recorded in
// the reverse-hash table, which would grow with each new text.
TEST(GuiText, ChangingTextsStayOutOfTheReverseHashTable)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            // With the table switched off the lookup at the end would find nothing in any case,
            // and the test would pass without showing anything.
            dmHashEnableReverseHash(true);
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
            dmGui::HScene gui = scene.Gui()->m_Scene;
            dmGui::HNode node = scene.Node("hello");
            const char* text = "score 4711";
            dmGui::SetNodeText(gui, node, text);
            scene.Step();
            TextLayout* layout = dmGui::GetNodeTextLayout(gui, node);
            ASSERT_NE(nullptr, layout);
            // "score 4711" has ten characters, blank included. The count shows that the new text
            // really went through layout, which is the step that must not record it.
            EXPECT_EQ(10u, TextLayoutGetGlyphCount(layout));
            // The hash for the lookup is made by the variant that does not record either. The
            // ordinary one would enter the text itself, and the lookup would then find what the
            // test had just put there.
            EXPECT_EQ(nullptr, dmHashReverse32(dmHashBufferNoReverse32(text, (uint32_t)strlen(text)), 0));
        });
}

// The material of the text node's font recreated (resource.set with its
// own bytes, a reload) makes a new render material and deletes the old:
// the node, which has no material of its own, draws with the new one.
TEST(GuiText, RecreatedFontMaterialIsDrawnWith)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            const char* MATERIAL = "/builtins/fonts/label.materialc";
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
            scene.Step();
            dmGameSystem::FontResource* font = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/text/bitmap.fontc", (void**)&font));
            // The rest of the test depends on this: a node with a material of its own would not
            // draw with the one that comes from the font.
            ASSERT_EQ(nullptr, dmGui::GetNodeMaterial(scene.Gui()->m_Scene, scene.Node("hello")));
            // The material record stays at its address while the render material inside it is
            // exchanged, so the pointer remains good over both cases and the handle is read from
            // it each time.
            dmGameSystem::MaterialResource* material = font->m_Material;
            const std::vector<uint8_t> own = scene.RawResource(MATERIAL);
            const char* cases[] = {"resource.set", "reload"};
            for (const char* c : cases)
            {
                const dmRender::HMaterial before = material->m_Material;
                // This compares pointers, not texts. It works because c is taken from the very
                // array it is compared with.
                if (c == cases[0])
                    ASSERT_EQ(dmResource::RESULT_OK, scene.Replace(MATERIAL, own)) << c;
                else
                    ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(scene.m_Factory, MATERIAL, 0)) << c;
                // Makes sure that the material was really made anew. With the same handle the
                // checks below would pass even if the font had never been told.
                ASSERT_NE(before, material->m_Material) << c;
                scene.Step();
                // The font map has to have taken over the new handle, since the old render
                // material is deleted. The text check after it shows that drawing with it works.
                EXPECT_EQ(material->m_Material, dmRender::GetFontMapMaterial(dmGameSystem::ResFontGetHandle(font))) << c;
                ExpectHelloInItsBox(scene, c);
            }
            dmResource::Release(scene.m_Factory, font);
        });
}
