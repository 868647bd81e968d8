// Lights and the light buffer: the std140 "LightBuffer" read back from the
// GPU after a light-aware material applied it, ambient sums, instance
// slots and versions, unchanged commits and the count clamp.

#include <gtest/gtest.h>

#include "captured_log.h"
#include "light_buffer.h"
#include "render_test_util.h"

#include "render/render_light.h"
#include "render/render_private.h"

using namespace rendertest;
using namespace dmRender;

namespace
{
    HLightPrototype Prototype(HRenderContext r, LightType type, const Vector4& color, float intensity)
    {
        LightPrototypeParams params;
        params.m_Type = type;
        params.m_Color = color;
        params.m_Intensity = intensity;
        params.m_Range = 5.0f;
        params.m_InnerConeAngle = 0.25f;
        params.m_OuterConeAngle = 0.5f;
        return NewLightPrototype(r, params);
    }

    std::vector<float> Slice(const std::vector<float>& v, uint32_t first, uint32_t count)
    {
        return std::vector<float>(v.begin() + first, v.begin() + first + count);
    }
}

// Point, spot and directional lights and two ambient lights submitted, one
// point light not: the buffer holds the ambient sum (0.5, 0, 2) with the
// count 3, then the three lights in slot order with the fields each type
// keeps.
TEST(RenderLight, BufferReadBackMatchesTheSubmittedLights)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        HRenderContext r = f.m_Render;
        SetLightBufferCount(r, 4 + 2);
        graphicstest::Desc desc;
        dmGraphics::HProgram program = LightProgram(f.m_Graphics, desc, 4);
        HMaterial material = NewMaterial(r, program);
        ASSERT_TRUE(material->m_HasLightBuffer);
        EXPECT_EQ(4u, material->m_LightCount);

        const Quat down = Quat::rotationX(-1.5707964f); // (0, 0, -1) to (0, -1, 0)
        HLightInstance point = NewLightInstance(r, Prototype(r, LIGHT_TYPE_POINT, Vector4(1, 0.5f, 0.25f, 1), 2.0f));
        HLightInstance spot = NewLightInstance(r, Prototype(r, LIGHT_TYPE_SPOT, Vector4(0, 1, 0, 1), 3.0f));
        HLightInstance sun = NewLightInstance(r, Prototype(r, LIGHT_TYPE_DIRECTIONAL, Vector4(1, 1, 1, 1), 1.0f));
        HLightInstance red = NewLightInstance(r, Prototype(r, LIGHT_TYPE_AMBIENT, Vector4(1, 0, 0, 1), 0.5f));
        HLightInstance blue = NewLightInstance(r, Prototype(r, LIGHT_TYPE_AMBIENT, Vector4(0, 0, 1, 1), 2.0f));
        HLightInstance hidden = NewLightInstance(r, Prototype(r, LIGHT_TYPE_POINT, Vector4(9, 9, 9, 9), 9.0f));
        SetLightInstance(r, point, Point3(1, 2, 3), Quat::identity(), 2.0f);
        SetLightInstance(r, spot, Point3(4, 5, 6), down, 1.0f);
        SetLightInstance(r, sun, Point3(0, 0, 0), down, 1.0f);
        for (HLightInstance light : {point, spot, sun, red, blue})
            SubmitLightInstance(r, light);
        (void)hidden;

        ApplyMaterialProgramLightBuffers(r, material);
        uint32_t size = 0, info = 0, lights = 0;
        GetLightBufferLayout(6, &size, &info, &lights);
        EXPECT_EQ(16u + 6 * 64, size);
        const std::vector<float> b = ReadLightBuffer(f.m_Graphics, f.m_Render, size);
        const uint32_t l = lights / 4;
        EXPECT_EQ((std::vector<float>{0.5f, 0, 2, 3}), Slice(b, info / 4, 4));
        EXPECT_EQ((std::vector<float>{1, 2, 3, 1, 1, 0.5f, 0.25f, 1, 0, 0, 0, 10, 1, 2, 0, 0}), Slice(b, l, 16)) << "point";
        std::vector<float> s = Slice(b, l + 16, 16);
        EXPECT_EQ((std::vector<float>{4, 5, 6, 1, 0, 1, 0, 1}), Slice(s, 0, 8)) << "spot";
        EXPECT_NEAR(0.0f, s[8], 1e-6f);
        EXPECT_NEAR(-1.0f, s[9], 1e-6f);
        EXPECT_NEAR(0.0f, s[10], 1e-6f);
        EXPECT_EQ((std::vector<float>{5, 2, 3, 0.25f, 0.5f}), Slice(s, 11, 5));
        std::vector<float> d = Slice(b, l + 32, 16);
        EXPECT_NEAR(-1.0f, d[9], 1e-6f) << "directional";
        EXPECT_EQ((std::vector<float>{0, 0, 1, 0, 0}), Slice(d, 11, 5)) << "no range, no cone";
        EXPECT_EQ(0u, r->m_LightBufferStale);

        // The same transform again leaves the buffer as it is; a move does not.
        SetLightInstance(r, point, Point3(1, 2, 3), Quat::identity(), 2.0f);
        EXPECT_EQ(0u, r->m_LightBufferStale);
        SetLightInstance(r, point, Point3(1, 2, 3.5f), Quat::identity(), 2.0f);
        EXPECT_EQ(1u, r->m_LightBufferStale);

        DeleteMaterial(r, material);
        dmGraphics::DeleteProgram(f.m_Graphics, program);
    });
}

// Instance slots: with two slots the third instance is refused; a freed
// slot comes back with a higher version. Programs with a lights array past
// the maximum are not light-aware; counts past 65535 are clamped.
TEST(RenderLight, SlotsVersionsAndLimits)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        HRenderContext r = f.m_Render;
        SetLightBufferCount(r, 2);
        HLightPrototype prototype = Prototype(r, LIGHT_TYPE_POINT, Vector4(1), 1.0f);
        EXPECT_EQ(0u, NewLightInstance(r, 12345));
        HLightInstance a = NewLightInstance(r, prototype);
        HLightInstance b = NewLightInstance(r, prototype);
        EXPECT_NE(0u, a);
        EXPECT_NE(0u, b);
        EXPECT_EQ(0u, NewLightInstance(r, prototype));
        DeleteLightInstance(r, a);
        HLightInstance c = NewLightInstance(r, prototype);
        EXPECT_EQ(a & 0xFFFF, c & 0xFFFF);
        EXPECT_GT(c >> 16, a >> 16);

        graphicstest::Desc desc;
        dmGraphics::HProgram program = LightProgram(f.m_Graphics, desc, 4);
        CapturedLog log;
        HMaterial material = NewMaterial(r, program);
        EXPECT_FALSE(material->m_HasLightBuffer);
        EXPECT_EQ(1, log.Count("The light buffer lights array is larger than the max light count in the project configuration."));
        DeleteMaterial(r, material);
        dmGraphics::DeleteProgram(f.m_Graphics, program);

        DeleteLightInstance(r, b);
        DeleteLightInstance(r, c);
        SetLightBufferCount(r, 70000);
        EXPECT_EQ(1, log.Count("The max light count is limited to 65535; clamping the requested value 70000."));
        EXPECT_EQ(65535u, r->m_MaxLightCount);
        SetLightBufferCount(r, 0);
    });
}
