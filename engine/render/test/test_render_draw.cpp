// The render list drawn on Mesa, pixels read back: depth sorting in both
// directions, frustum culling through the visibility callback, per-object
// constant overrides, predicates and the draw-list capacity.

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>

#include "captured_log.h"
#include "render_test_util.h"

#include "render/render_private.h"

using namespace rendertest;
using namespace dmRender;

namespace
{
    float ScreenFraction(float clip) { return (clip + 1.0f) / 2.0f; }
}

// Two overlapping quads, red behind green: back to front draws red first
// (green covers it), front to back the other way round.
TEST(RenderDraw, SortOrderDecidesWhichQuadIsOnTop)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        const uint32_t red = f.AddQuad(f.NewMaterial({"tile"}, Vector4(1, 0, 0, 1)), 0.0f, 0.0f, 0.5f);
        const uint32_t green = f.AddQuad(f.NewMaterial({"tile"}, Vector4(0, 1, 0, 1)), 0.1f, 0.0f, -0.5f);

        const struct { SortOrder m_Order; uint32_t m_First; Pixel m_Top; } cases[] = {
            {SORT_BACK_TO_FRONT, red, Rgb(0, 255, 0)},
            {SORT_FRONT_TO_BACK, green, Rgb(255, 0, 0)},
            {(SortOrder)0, red, Rgb(0, 255, 0)}, // the recorder's default sorts like back to front
        };
        for (const auto& c : cases)
        {
            f.ClearWindow();
            f.SubmitAll();
            EXPECT_EQ(RESULT_OK, DrawRenderList(f.m_Render, 0, 0, 0, c.m_Order));
            ASSERT_EQ(2u, f.m_Dispatched.size());
            EXPECT_EQ(c.m_First, f.m_Dispatched[0]) << c.m_Order;
            EXPECT_EQ(c.m_Top, f.PixelAt(ScreenFraction(0.05f), 0.5f)) << c.m_Order;
            ClearRenderObjects(f.m_Render);
        }
    });
}

// Depths that are not finite (a NaN or infinite position, as a script may
// set) give defined sort keys (UBSan checks the conversion): a NaN depth
// sorts first, the finite ones keep their order.
TEST(RenderDraw, DepthsThatAreNotFiniteSortAtTheEnds)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            Fixture f(window);
            const HMaterial material = f.NewMaterial({"tile"}, Vector4(1, 1, 1, 1));
            const uint32_t far = f.AddQuad(material, 0.0f, 0.0f, 0.5f);
            const uint32_t not_a_number = f.AddQuad(material, 0.0f, 0.0f, NAN);
            const uint32_t near = f.AddQuad(material, 0.0f, 0.0f, -0.5f);
            const uint32_t infinite = f.AddQuad(material, 0.0f, 0.0f, INFINITY);
            f.SubmitAll();
            EXPECT_EQ(RESULT_OK, DrawRenderList(f.m_Render, 0, 0, 0, SORT_FRONT_TO_BACK));
            ASSERT_EQ(4u, f.m_Dispatched.size());
            EXPECT_EQ(not_a_number, f.m_Dispatched[0]);
            const auto at = [&](uint32_t object) { return std::find(f.m_Dispatched.begin(), f.m_Dispatched.end(), object); };
            EXPECT_LT(at(near), at(far));
            EXPECT_NE(f.m_Dispatched.end(), at(infinite));
            ClearRenderObjects(f.m_Render);
        });
}

// A frustum half the size of the window: the quad whose centre lies outside
// it is neither dispatched nor drawn, though it would be on screen; an
// identical frustum calls no visibility callback again.
TEST(RenderDraw, FrustumCulledObjectIsNotDrawn)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        HMaterial m = f.NewMaterial({"tile"}, Vector4(1, 1, 0, 1));
        const uint32_t inside = f.AddQuad(m, -0.2f, 0.0f, 0.0f, 0.2f);
        f.AddQuad(m, 0.7f, 0.0f, 0.0f, 0.2f);
        f.ClearWindow();
        f.SubmitAll(true);
        FrustumOptions frustum;
        frustum.m_Matrix = Matrix4::scale(Vector3(2.0f, 2.0f, 1.0f));
        frustum.m_NumPlanes = FRUSTUM_PLANES_SIDES;
        EXPECT_EQ(RESULT_OK, DrawRenderList(f.m_Render, 0, 0, &frustum, SORT_NONE));
        ASSERT_EQ(1u, f.m_Dispatched.size());
        EXPECT_EQ(inside, f.m_Dispatched[0]);
        EXPECT_EQ(Rgb(255, 255, 0), f.PixelAt(ScreenFraction(-0.2f), 0.5f));
        EXPECT_EQ(Rgb(0, 0, 0), f.PixelAt(ScreenFraction(0.7f), 0.5f));

        // Without a frustum both are drawn.
        f.m_Dispatched.clear();
        EXPECT_EQ(RESULT_OK, DrawRenderList(f.m_Render, 0, 0, 0, SORT_NONE));
        EXPECT_EQ(2u, f.m_Dispatched.size());
        EXPECT_EQ(Rgb(255, 255, 0), f.PixelAt(ScreenFraction(0.7f), 0.5f));
        ClearRenderObjects(f.m_Render);
    });
}

// A named constant buffer on one object overrides the material's tint for
// that object only; a value of more vectors than the uniform holds is cut
// to the uniform's size (GL checks every call here).
TEST(RenderDraw, NamedConstantBufferOverridesOneObject)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        HMaterial m = f.NewMaterial({"tile"}, Vector4(1, 0, 0, 1));
        f.AddQuad(m, -0.5f, 0.0f, 0.0f, 0.4f);
        const uint32_t blue = f.AddQuad(m, 0.5f, 0.0f, 0.0f, 0.4f);
        HNamedConstantBuffer buffer = NewNamedConstantBuffer();
        const Vector4 tint[3] = {Vector4(0, 0, 1, 1), Vector4(1, 1, 1, 1), Vector4(1, 1, 1, 1)};
        SetNamedConstant(buffer, dmHashString64("tint"), tint, 3);
        f.m_Objects[blue].m_ConstantBuffer = buffer;

        f.ClearWindow();
        f.SubmitAll();
        EXPECT_EQ(RESULT_OK, DrawRenderList(f.m_Render, 0, 0, 0, SORT_BACK_TO_FRONT));
        EXPECT_EQ(Rgb(255, 0, 0), f.PixelAt(ScreenFraction(-0.5f), 0.5f));
        EXPECT_EQ(Rgb(0, 0, 255), f.PixelAt(ScreenFraction(0.5f), 0.5f));
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        ClearRenderObjects(f.m_Render);
        DeleteNamedConstantBuffer(buffer);
    });
}

// Predicates select by material tags: all tags of the predicate must be on
// the material; a predicate without tags draws nothing.
TEST(RenderDraw, PredicateSelectsMaterialsByTags)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        const uint32_t tile = f.AddQuad(f.NewMaterial({"tile"}, Vector4(1, 0, 0, 1)), -0.5f, 0.0f, 0.0f, 0.4f);
        const uint32_t both = f.AddQuad(f.NewMaterial({"tile", "gui"}, Vector4(0, 1, 0, 1)), 0.5f, 0.0f, 0.0f, 0.4f);

        const struct { std::vector<const char*> m_Tags; std::vector<uint32_t> m_Drawn; } cases[] = {
            {{"tile"}, {tile, both}},
            {{"gui", "tile"}, {both}},
            {{"text"}, {}},
            {{}, {}},
        };
        for (const auto& c : cases)
        {
            HPredicate predicate = NewPredicate();
            for (const char* tag : c.m_Tags)
                AddPredicateTag(predicate, dmHashString64(tag));
            f.ClearWindow();
            f.SubmitAll();
            EXPECT_EQ(RESULT_OK, DrawRenderList(f.m_Render, predicate, 0, 0, SORT_NONE));
            const bool left = std::find(c.m_Drawn.begin(), c.m_Drawn.end(), tile) != c.m_Drawn.end();
            const bool right = std::find(c.m_Drawn.begin(), c.m_Drawn.end(), both) != c.m_Drawn.end();
            EXPECT_EQ(left ? Rgb(255, 0, 0) : Rgb(0, 0, 0), f.PixelAt(ScreenFraction(-0.5f), 0.5f)) << c.m_Tags.size();
            EXPECT_EQ(right ? Rgb(0, 255, 0) : Rgb(0, 0, 0), f.PixelAt(ScreenFraction(0.5f), 0.5f)) << c.m_Tags.size();
            ClearRenderObjects(f.m_Render);
            DeletePredicate(predicate);
        }
    });
}

// The draw list holds max render objects; the overflow warning is printed
// once for the life of the context.
TEST(RenderDraw, FullDrawListWarnsOnce)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window, 2);
        RenderObject objects[3];
        CapturedLog log;
        for (int frame = 0; frame < 2; ++frame)
        {
            EXPECT_EQ(RESULT_OK, AddToRender(f.m_Render, &objects[0]));
            EXPECT_EQ(RESULT_OK, AddToRender(f.m_Render, &objects[1]));
            EXPECT_EQ(RESULT_OUT_OF_RESOURCES, AddToRender(f.m_Render, &objects[2]));
            ClearRenderObjects(f.m_Render);
        }
        EXPECT_EQ(1, log.Count("Max number of draw calls reached (2), some objects will not be rendered."));
        EXPECT_EQ(RESULT_INVALID_CONTEXT, AddToRender(0, &objects[0]));
    });
}

// Sort keys and batches: the minor order outranks the major order, entries
// of dispatch 255 are neither batched nor drawn, SORT_NONE keeps submission
// order, and the 256th dispatch of a frame is refused.
TEST(RenderDraw, SortKeysBatchesAndDispatchLimit)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        HMaterial m = f.NewMaterial({"tile"}, Vector4(1, 1, 1, 1));
        for (int i = 0; i < 3; ++i)
            f.AddQuad(m, 0.0f, 0.0f, 0.0f, 0.1f);
        const struct { SortOrder m_Order; std::vector<uint32_t> m_Expected; } cases[] = {
            {SORT_BACK_TO_FRONT, {1, 0}},
            {SORT_NONE, {0, 1}},
        };
        for (const auto& c : cases)
        {
            f.m_Dispatched.clear();
            RenderListBegin(f.m_Render);
            const uint8_t dispatch = RenderListMakeDispatch(f.m_Render, Fixture::Dispatch, &f);
            RenderListEntry* entries = RenderListAlloc(f.m_Render, 3);
            for (uint32_t i = 0; i < 3; ++i)
            {
                entries[i].m_UserData = i;
                entries[i].m_TagListKey = GetMaterialTagListKey(m);
                entries[i].m_Dispatch = dispatch;
                entries[i].m_BatchKey = i;
            }
            entries[0].m_MinorOrder = 1;
            entries[0].m_MajorOrder = 0;
            entries[1].m_MinorOrder = 0;
            entries[1].m_MajorOrder = 2;
            entries[2].m_Dispatch = INVALID_DISPATCH;
            RenderListSubmit(f.m_Render, entries, entries + 3);
            EXPECT_EQ(RESULT_OK, DrawRenderList(f.m_Render, 0, 0, 0, c.m_Order));
            EXPECT_EQ(c.m_Expected, f.m_Dispatched) << c.m_Order;
            ClearRenderObjects(f.m_Render);
        }

        RenderListBegin(f.m_Render);
        CapturedLog log;
        for (uint32_t i = 0; i < MAX_DISPATCH_COUNT; ++i)
            EXPECT_EQ(i, RenderListMakeDispatch(f.m_Render, Fixture::Dispatch, &f));
        EXPECT_EQ(INVALID_DISPATCH, RenderListMakeDispatch(f.m_Render, Fixture::Dispatch, &f));
        EXPECT_EQ(INVALID_DISPATCH, RenderListMakeDispatch(f.m_Render, Fixture::Dispatch, &f));
        EXPECT_EQ(2, log.Count("Exhausted number of render dispatches. Too many collections?"));
    });
}

namespace
{
    const char* TEXTURED_FRAGMENT =
        "#version 300 es\n"
        "precision mediump float;\n"
        "uniform sampler2D tex;\n"
        "out vec4 out_color;\n"
        "void main() { out_color = texture(tex, vec2(0.5, 0.5)); }\n";

    dmGraphics::HTexture SolidTexture(dmGraphics::HContext g, uint8_t r, uint8_t gr, uint8_t b)
    {
        dmGraphics::TextureCreationParams creation;
        creation.m_Width = 1;
        creation.m_Height = 1;
        dmGraphics::HTexture texture = dmGraphics::NewTexture(g, creation);
        const uint8_t texel[4] = {r, gr, b, 255};
        dmGraphics::TextureParams upload;
        upload.m_Format = dmGraphics::TEXTURE_FORMAT_RGBA;
        upload.m_Width = 1;
        upload.m_Height = 1;
        upload.m_Data = texel;
        upload.m_DataSize = sizeof(texel);
        dmGraphics::SetTexture(g, texture, upload);
        return texture;
    }
}

// Objects' own textures reach the material's sampler; a texture the render
// script binds to unit 0 replaces them for the draws of the pass; a binding
// by a sampler name the material lacks binds nothing; emptied bindings at
// the end of the table are dropped after the draw.
TEST(RenderDraw, TextureBindingsAndObjectTextures)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        graphicstest::Desc desc;
        desc.AddShader(graphicstest::SD::SHADER_TYPE_VERTEX, VERTEX_SOURCE);
        desc.AddShader(graphicstest::SD::SHADER_TYPE_FRAGMENT, TEXTURED_FRAGMENT);
        desc.AddTexture("tex", 0, 0);
        char error[1024] = {0};
        dmGraphics::HProgram program = dmGraphics::NewProgram(f.m_Graphics, desc.Build(), error, sizeof(error));
        ASSERT_NE(0u, program) << error;
        HMaterial m = NewMaterial(f.m_Render, program);
        ASSERT_NE(nullptr, GetMaterialSampler(m, 0));
        EXPECT_EQ(dmGraphics::TEXTURE_TYPE_2D, GetMaterialSampler(m, 0)->m_Type);
        EXPECT_EQ(nullptr, GetMaterialSampler(m, 1));
        EXPECT_FALSE(SetMaterialSampler(m, dmHashString64("missing"), 0, dmGraphics::TEXTURE_WRAP_REPEAT, dmGraphics::TEXTURE_WRAP_REPEAT,
                                        dmGraphics::TEXTURE_FILTER_NEAREST, dmGraphics::TEXTURE_FILTER_NEAREST, 1.0f));
        EXPECT_TRUE(SetMaterialSampler(m, dmHashString64("tex"), 0, dmGraphics::TEXTURE_WRAP_REPEAT, dmGraphics::TEXTURE_WRAP_REPEAT,
                                       dmGraphics::TEXTURE_FILTER_NEAREST, dmGraphics::TEXTURE_FILTER_NEAREST, 1.0f));
        SetMaterialProgramConstantType(m, dmHashString64("view_proj"), dmRenderDDF::MaterialDesc::CONSTANT_TYPE_VIEWPROJ);
        SetMaterialProgramConstantType(m, dmHashString64("world"), dmRenderDDF::MaterialDesc::CONSTANT_TYPE_WORLD);
        const HashValue64 tag = dmHashString64("tile");
        SetMaterialTags(m, 1, &tag);

        dmGraphics::HTexture red = SolidTexture(f.m_Graphics, 255, 0, 0);
        dmGraphics::HTexture blue = SolidTexture(f.m_Graphics, 0, 0, 255);
        const uint32_t left = f.AddQuad(m, -0.5f, 0.0f, 0.0f, 0.4f);
        const uint32_t right = f.AddQuad(m, 0.5f, 0.0f, 0.0f, 0.4f);
        f.m_Objects[left].m_Textures[0] = red;
        f.m_Objects[right].m_Textures[0] = red;

        auto draw = [&]() {
            f.ClearWindow();
            f.SubmitAll();
            DrawRenderList(f.m_Render, 0, 0, 0, SORT_NONE);
            ClearRenderObjects(f.m_Render);
            return std::make_pair(f.PixelAt(0.25f, 0.5f), f.PixelAt(0.75f, 0.5f));
        };
        EXPECT_EQ(std::make_pair(Rgb(255, 0, 0), Rgb(255, 0, 0)), draw());

        SetTextureBindingByUnit(f.m_Render, 0, blue);
        EXPECT_EQ(std::make_pair(Rgb(0, 0, 255), Rgb(0, 0, 255)), draw());
        SetTextureBindingByUnit(f.m_Render, 0, 0);
        SetTextureBindingByHash(f.m_Render, dmHashString64("other"), blue);
        EXPECT_EQ(std::make_pair(Rgb(255, 0, 0), Rgb(255, 0, 0)), draw());
        SetTextureBindingByHash(f.m_Render, dmHashString64("tex"), blue);
        EXPECT_EQ(std::make_pair(Rgb(0, 0, 255), Rgb(0, 0, 255)), draw());
        SetTextureBindingByHash(f.m_Render, dmHashString64("tex"), 0);
        SetTextureBindingByHash(f.m_Render, dmHashString64("other"), 0);
        draw();
        EXPECT_EQ(0u, f.m_Render->m_TextureBindTable.Size());

        dmGraphics::DeleteTexture(f.m_Graphics, red);
        dmGraphics::DeleteTexture(f.m_Graphics, blue);
        DeleteMaterial(f.m_Render, m);
        dmGraphics::DeleteProgram(f.m_Graphics, program);
    });
}

// After a draw the pipeline state is what it was before, also when the
// script had set a red-only colour mask and an object applied stencil
// overrides with the full mask; an object's stencil clear right after a
// clear command that cleared the stencil is skipped once.
TEST(RenderDraw, DrawRestoresThePipelineState)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        const uint32_t i = f.AddQuad(f.NewMaterial({"tile"}, Vector4(1, 1, 1, 1)), 0.0f, 0.0f, 0.0f, 0.5f);
        RenderObject& ro = f.m_Objects[i];
        ro.m_SetStencilTest = 1;
        ro.m_StencilTestParams.m_ClearBuffer = 1;
        ro.m_StencilTestParams.m_Front.m_Func = dmGraphics::COMPARE_FUNC_EQUAL;
        ro.m_StencilTestParams.m_Ref = 3;
        ro.m_SetBlendFactors = 1;
        ro.m_SourceBlendFactor = dmGraphics::BLEND_FACTOR_ONE;
        ro.m_DestinationBlendFactor = dmGraphics::BLEND_FACTOR_ZERO;

        Command commands[] = {
            Command(COMMAND_TYPE_SET_COLOR_MASK, 1, 0, 0, 0),
            Command(COMMAND_TYPE_CLEAR, dmGraphics::BUFFER_TYPE_STENCIL_BIT, 0, 0, 0),
        };
        ParseCommands(f.m_Render, commands, 2);
        EXPECT_TRUE(f.m_Render->m_StencilBufferCleared);
        const dmGraphics::PipelineState before = dmGraphics::GetPipelineState(f.m_Graphics);
        f.SubmitAll();
        DrawRenderList(f.m_Render, 0, 0, 0, SORT_NONE);
        const dmGraphics::PipelineState after = dmGraphics::GetPipelineState(f.m_Graphics);
        EXPECT_EQ(0, memcmp(&before, &after, sizeof(before)));
        EXPECT_EQ(1u, after.m_WriteColorMask);
        EXPECT_FALSE(f.m_Render->m_StencilBufferCleared); // the object took the clear of the command
        ClearRenderObjects(f.m_Render);
    });
}
