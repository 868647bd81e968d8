// Cameras: projections by the formulas of each mode, screen and world
// conversions, the camera module's functions and errors, and a draw that
// takes view and projection from the selected camera.

#include <gtest/gtest.h>

#include <math.h>

#include "render_test_util.h"

using namespace rendertest;
using namespace dmRender;

namespace
{
    void ExpectMatrixNear(const Matrix4& expected, const Matrix4& actual)
    {
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                EXPECT_NEAR(expected.getElem(c, r), actual.getElem(c, r), 1e-5f) << "column " << c << " row " << r;
    }

    Matrix4 Rows(Vector4 a, Vector4 b, Vector4 c, Vector4 d) { return transpose(Matrix4(a, b, c, d)); }

    HRenderCamera NewCamera(HRenderContext render, const RenderCameraData& data)
    {
        HRenderCamera camera = NewRenderCamera(render);
        SetRenderCameraData(render, camera, &data);
        return camera;
    }

    void Update(HRenderContext render, HRenderCamera camera, Point3 position, Quat rotation = Quat::identity())
    {
        UpdateRenderCamera(render, camera, &position, &rotation);
    }
}

TEST(RenderCamera, PerspectiveProjectionAndView)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        RenderCameraData data;
        data.m_Fov = 1.0f;
        data.m_AspectRatio = 2.0f;
        data.m_NearZ = 1.0f;
        data.m_FarZ = 100.0f;
        HRenderCamera camera = NewCamera(f.m_Render, data);
        Update(f.m_Render, camera, Point3(1, 2, 10));
        const float c = tanf((float)M_PI_2 - 0.5f), n = 1.0f, fz = 100.0f;
        Matrix4 projection;
        GetRenderCameraProjection(f.m_Render, camera, &projection);
        ExpectMatrixNear(Rows(Vector4(c / 2.0f, 0, 0, 0), Vector4(0, c, 0, 0),
                              Vector4(0, 0, (n + fz) / (n - fz), 2 * n * fz / (n - fz)), Vector4(0, 0, -1, 0)),
                         projection);
        Matrix4 view;
        GetRenderCameraView(f.m_Render, camera, &view);
        ExpectMatrixNear(Matrix4::translation(Vector3(-1, -2, -10)), view);

        // Auto aspect ratio takes the window's.
        data.m_AutoAspectRatio = 1;
        SetRenderCameraData(f.m_Render, camera, &data);
        const float w = (float)dmGraphics::GetWindowWidth(f.m_Graphics), h = (float)dmGraphics::GetWindowHeight(f.m_Graphics);
        EXPECT_FLOAT_EQ(w / h, GetRenderCameraEffectiveAspectRatio(f.m_Render, camera));
        DeleteRenderCamera(f.m_Render, camera);
        GetRenderCameraView(f.m_Render, camera, &view); // a stale handle leaves the output alone
        ExpectMatrixNear(Matrix4::translation(Vector3(-1, -2, -10)), view);
    });
}

// Orthographic zoom modes with the window at twice the configured size in
// both directions (fit and cover agree), then a square configured size.
TEST(RenderCamera, OrthographicZoomModes)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        const uint32_t w = dmPlatform::GetWindowWidth(window), h = dmPlatform::GetWindowHeight(window);
        const struct { uint32_t m_Width, m_Height; uint8_t m_Mode; float m_Zoom; float m_AutoZoom; } cases[] = {
            {w / 2, h / 2, ORTHO_MODE_AUTO_FIT, 1.0f, 2.0f},
            {w / 2, h / 2, ORTHO_MODE_FIXED, 1.0f, 1.0f},
            {w / 2, w / 2, ORTHO_MODE_AUTO_COVER, 1.0f, fmaxf(2.0f, (float)h / (float)(w / 2))},
            {w / 2, w / 2, ORTHO_MODE_AUTO_FIT, 0.5f, fminf(2.0f, (float)h / (float)(w / 2))},
        };
        for (const auto& c : cases)
        {
            Fixture f(window, 8, c.m_Width, c.m_Height);
            RenderCameraData data;
            data.m_OrthographicProjection = 1;
            data.m_OrthographicMode = c.m_Mode;
            data.m_OrthographicZoom = c.m_Zoom;
            data.m_NearZ = -1.0f;
            data.m_FarZ = 1.0f;
            HRenderCamera camera = NewCamera(f.m_Render, data);
            Update(f.m_Render, camera, Point3(0, 0, 0));
            EXPECT_FLOAT_EQ(c.m_AutoZoom, GetRenderCameraOrthographicAutoZoom(f.m_Render, camera));
            const float zoom = c.m_Zoom * c.m_AutoZoom;
            const float width = w / zoom, height = h / zoom;
            Matrix4 projection;
            GetRenderCameraProjection(f.m_Render, camera, &projection);
            ExpectMatrixNear(Rows(Vector4(2 / width, 0, 0, 0), Vector4(0, 2 / height, 0, 0), Vector4(0, 0, -1, 0), Vector4(0, 0, 0, 1)),
                             projection);
        }
    });
}

// Conversions and the module, from Lua with cameras in slots 0 and 2.
TEST(RenderCamera, CameraModule)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        RenderCameraData data;
        data.m_Fov = 1.2f;
        data.m_AutoAspectRatio = 1;
        data.m_NearZ = 0.5f;
        data.m_FarZ = 50.0f;
        HRenderCamera first = NewCamera(f.m_Render, data);
        HRenderCamera gone = NewCamera(f.m_Render, data);
        HRenderCamera third = NewCamera(f.m_Render, data);
        DeleteRenderCamera(f.m_Render, gone);
        dmMessage::URL url;
        dmMessage::ResetURL(&url);
        url.m_Path = dmHashString64("/camera");
        SetRenderCameraURL(f.m_Render, third, &url);
        SetRenderCameraEnabled(f.m_Render, third, true);
        Update(f.m_Render, first, Point3(0, 0, 10));
        Update(f.m_Render, third, Point3(0, 0, 10));
        char code[2048];
        snprintf(code, sizeof(code), R"(
local first, third = %u, %u
local w, h = %u, %u
assert(#camera.get_cameras() == 2, "two cameras")
local p = camera.screen_xy_to_world(w / 2, h / 2)
assert(math.abs(p.z - (10 - 0.5001)) < 1e-3 and math.abs(p.x) < 1e-3, "screen_xy_to_world " .. tostring(p))
local s = camera.world_to_screen(vmath.vector3(0, 0, 0), first)
assert(math.abs(s.x - w / 2) < 1e-2 and math.abs(s.y - h / 2) < 1e-2 and math.abs(s.z - 10) < 1e-4, "world_to_screen")
local back = camera.screen_to_world(s, first)
assert(vmath.length(back) < 1e-3, "round trip " .. tostring(back))
assert(camera.get_enabled(third) and not camera.get_enabled(first))
camera.set_fov(first, 0.5)
assert(math.abs(camera.get_fov(first) - 0.5) < 1e-6)
camera.set_orthographic_mode(first, camera.ORTHO_MODE_AUTO_COVER)
assert(camera.get_orthographic_mode(first) == 2)
errors = {}
for _, f in ipairs({
    function() camera.world_to_screen(vmath.vector3(0, 0, 10), first) end,
    function() camera.set_orthographic_mode(first, 3) end,
    function() camera.set_orthographic_zoom(first, 0) end,
    function() camera.get_fov(%u) end,
    function() camera.get_fov(0) end,
}) do
    local ok, err = pcall(f)
    errors[#errors + 1] = err
end
)", first, third, dmGraphics::GetWindowWidth(f.m_Graphics), dmGraphics::GetWindowHeight(f.m_Graphics), gone);
        ASSERT_TRUE(f.RunLua(code));
        const char* expected[] = {"Can't convert position (-4)", "Invalid orthographic zoom mode: 3",
                                  "Orthographic zoom must be greater than 0.", "Invalid handle.", "Invalid handle."};
        lua_State* L = dmScript::GetLuaState(f.m_Script);
        lua_getglobal(L, "errors");
        for (int i = 0; i < 5; ++i)
        {
            lua_rawgeti(L, -1, i + 1);
            const char* text = lua_tostring(L, -1);
            EXPECT_NE(nullptr, text ? strstr(text, expected[i]) : nullptr) << expected[i] << " got " << (text ? text : "nil");
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    });
}

// A draw with a camera selected uses its view and projection; a dirty
// camera is recomputed first; a deleted one leaves the context matrices.
TEST(RenderCamera, DrawUsesTheSelectedCamera)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        f.AddQuad(f.NewMaterial({"tile"}, Vector4(1, 0, 0, 1)), 4.0f, 0.0f, 0.0f, 1.0f);
        RenderCameraData data;
        data.m_OrthographicProjection = 1;
        data.m_OrthographicZoom = (float)dmGraphics::GetWindowWidth(f.m_Graphics) / 20.0f; // 20 units wide
        data.m_NearZ = -1.0f;
        data.m_FarZ = 1.0f;
        HRenderCamera camera = NewCamera(f.m_Render, data);
        Update(f.m_Render, camera, Point3(0, 0, 0));
        Command set_camera(COMMAND_TYPE_SET_CAMERA, camera, 0);
        ParseCommands(f.m_Render, &set_camera, 1);
        f.ClearWindow();
        f.SubmitAll();
        DrawRenderList(f.m_Render, 0, 0, 0, SORT_NONE);
        EXPECT_EQ(Rgb(255, 0, 0), f.PixelAt(0.7f, 0.5f)); // x = 4 of -10..10
        EXPECT_EQ(Rgb(0, 0, 0), f.PixelAt(0.5f, 0.5f));
        ClearRenderObjects(f.m_Render);

        DeleteRenderCamera(f.m_Render, camera);
        SetViewMatrix(f.m_Render, Matrix4::identity());
        SetProjectionMatrix(f.m_Render, Matrix4::scale(Vector3(0.2f, 0.2f, 1.0f)));
        f.ClearWindow();
        f.SubmitAll();
        DrawRenderList(f.m_Render, 0, 0, 0, SORT_NONE);
        EXPECT_EQ(Rgb(255, 0, 0), f.PixelAt(0.9f, 0.5f)); // x = 4 of -5..5
        ClearRenderObjects(f.m_Render);
    });
}
