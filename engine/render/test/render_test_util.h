#ifndef RENDER_TEST_UTIL_H
#define RENDER_TEST_UTIL_H

// A render context over the OpenGL ES adapter on Mesa (headless), with a
// flat-colour material and unit quads drawn through the render list: each
// submitted entry becomes one render object of the fixture, added by its
// dispatch callback in batch order. Pixels are read back from the window.

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

#include "opengl_frame.h"
#include "shader_desc_builder.h"

#include "graphics/graphics_script.h"
#include "render/render.h"
#include "script/script.h"

namespace rendertest
{
    using namespace dmVMath;

    static const char* VERTEX_SOURCE =
        "#version 300 es\n"
        "in vec4 position;\n"
        "uniform mat4 view_proj;\n"
        "uniform mat4 world;\n"
        "void main() { gl_Position = view_proj * world * vec4(position.xyz, 1.0); }\n";
    static const char* FRAGMENT_SOURCE =
        "#version 300 es\n"
        "precision mediump float;\n"
        "uniform vec4 tint;\n"
        "out vec4 out_color;\n"
        "void main() { out_color = tint; }\n";

    struct Pixel
    {
        uint8_t r, g, b, a;
        bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    };

    inline std::ostream& operator<<(std::ostream& out, const Pixel& p)
    {
        return out << "(" << (int)p.r << ", " << (int)p.g << ", " << (int)p.b << ", " << (int)p.a << ")";
    }

    struct Fixture
    {
        dmGraphics::HContext              m_Graphics = 0;
        dmScript::HContext                m_Script = 0;
        dmRender::HRenderContext          m_Render = 0;
        graphicstest::Desc                m_Desc;
        dmGraphics::HProgram              m_Program = 0;
        dmGraphics::HVertexBuffer         m_Quad = 0;
        dmGraphics::HVertexStreamDeclaration m_Streams = 0;
        dmGraphics::HVertexDeclaration    m_Declaration = 0;
        std::vector<dmRender::HMaterial>  m_Materials;
        std::vector<dmRender::RenderObject> m_Objects;
        std::vector<uint32_t>             m_Dispatched; // object indices in batch order
        uint8_t                           m_Dispatch = 0;

        // The graphics context's configured size is the window's unless given.
        // 'debug_shader' is a serialized shader description for the debug renderer.
        explicit Fixture(dmPlatform::HWindow window, uint32_t max_objects = 64, uint32_t width = 0, uint32_t height = 0,
                         uint8_t flags = dmGraphics::CONTEXT_PARAMS_FLAG_VERIFY_GRAPHICS_CALLS,
                         uint32_t max_characters = 2048, const dmArray<uint8_t>* debug_shader = 0)
        {
            dmHashEnableReverseHash(true); // error texts name resources and constants
            dmGraphics::ContextParams gp;
            gp.m_Window = window;
            gp.m_Width = width ? width : dmPlatform::GetWindowWidth(window);
            gp.m_Height = height ? height : dmPlatform::GetWindowHeight(window);
            gp.m_Flags = flags;
            m_Graphics = dmGraphics::NewContext(gp);
            dmScript::ContextParams sp;
            sp.m_GraphicsContext = m_Graphics;
            m_Script = dmScript::NewContext(sp);
            dmScript::Initialize(m_Script);
            dmGraphics::InitializeScriptModule(dmScript::GetLuaState(m_Script), (dmGraphics::GraphicsContext*)m_Graphics);
            dmRender::RenderContextParams params;
            params.m_ScriptContext = m_Script;
            params.m_MaxInstances = max_objects;
            params.m_MaxCharacters = max_characters;
            params.m_MaxBatches = 16;
            if (debug_shader)
            {
                params.m_ShaderProgramDesc = (void*)debug_shader->Begin();
                params.m_ShaderProgramDescSize = debug_shader->Size();
                params.m_MaxDebugVertexCount = 64;
            }
            m_Render = dmRender::NewRenderContext(m_Graphics, params);

            m_Desc.AddShader(graphicstest::SD::SHADER_TYPE_VERTEX, VERTEX_SOURCE);
            m_Desc.AddShader(graphicstest::SD::SHADER_TYPE_FRAGMENT, FRAGMENT_SOURCE);
            char error[1024] = {0};
            m_Program = dmGraphics::NewProgram(m_Graphics, m_Desc.Build(), error, sizeof(error));
            EXPECT_NE(0u, m_Program) << error;

            const float quad[] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0.5f, 0.5f, 0};
            m_Quad = dmGraphics::NewVertexBuffer(m_Graphics, sizeof(quad), quad, dmGraphics::BUFFER_USAGE_STATIC_DRAW);
            m_Streams = dmGraphics::NewVertexStreamDeclaration(m_Graphics);
            dmGraphics::AddVertexStream(m_Streams, "position", 3, dmGraphics::TYPE_FLOAT, false);
            m_Declaration = dmGraphics::NewVertexDeclaration(m_Graphics, m_Streams);
        }

        ~Fixture()
        {
            for (dmRender::HMaterial m : m_Materials)
                dmRender::DeleteMaterial(m_Render, m);
            dmGraphics::DeleteVertexDeclaration(m_Declaration);
            dmGraphics::DeleteVertexStreamDeclaration(m_Streams);
            dmGraphics::DeleteVertexBuffer(m_Quad);
            dmGraphics::DeleteProgram(m_Graphics, m_Program);
            dmRender::DeleteRenderContext(m_Render, m_Script);
            dmScript::Finalize(m_Script);
            dmScript::DeleteContext(m_Script);
            dmGraphics::DeleteContext(m_Graphics);
        }

        // A material over the flat program with its tags and tint.
        dmRender::HMaterial NewMaterial(std::vector<const char*> tags, const Vector4& tint)
        {
            dmRender::HMaterial m = dmRender::NewMaterial(m_Render, m_Program);
            dmRender::SetMaterialProgramConstantType(m, dmHashString64("view_proj"), dmRenderDDF::MaterialDesc::CONSTANT_TYPE_VIEWPROJ);
            dmRender::SetMaterialProgramConstantType(m, dmHashString64("world"), dmRenderDDF::MaterialDesc::CONSTANT_TYPE_WORLD);
            dmRender::SetMaterialProgramConstant(m, dmHashString64("tint"), &tint, 1);
            std::vector<HashValue64> hashes;
            for (const char* tag : tags)
                hashes.push_back(dmHashString64(tag));
            std::sort(hashes.begin(), hashes.end());
            dmRender::SetMaterialTags(m, (uint32_t)hashes.size(), hashes.data());
            m_Materials.push_back(m);
            return m;
        }

        // A quad of 'size' clip units centred at (x, y, z) in world space.
        uint32_t AddQuad(dmRender::HMaterial material, float x, float y, float z, float size = 1.0f)
        {
            dmRender::RenderObject ro;
            ro.m_Material = material;
            ro.m_WorldTransform = Matrix4::translation(Vector3(x, y, z)) * Matrix4::scale(Vector3(size, size, 1.0f));
            ro.m_VertexBuffers[0] = m_Quad;
            ro.m_VertexDeclarations[0] = m_Declaration;
            ro.m_PrimitiveType = dmGraphics::PRIMITIVE_TRIANGLE_STRIP;
            ro.m_VertexCount = 4;
            ro.m_InstanceCount = 1;
            m_Objects.push_back(ro);
            return (uint32_t)m_Objects.size() - 1;
        }

        static void Dispatch(const dmRender::RenderListDispatchParams& params)
        {
            Fixture* self = (Fixture*)params.m_UserData;
            if (params.m_Operation != dmRender::RENDER_LIST_OPERATION_BATCH)
                return;
            for (uint32_t* i = params.m_Begin; i != params.m_End; ++i)
            {
                const uint32_t index = (uint32_t)params.m_Buf[*i].m_UserData;
                self->m_Dispatched.push_back(index);
                dmRender::AddToRender(params.m_Context, &self->m_Objects[index]);
            }
        }

        // Visible when the quad's centre lies inside the frustum.
        static void Visibility(const dmRender::RenderListVisibilityParams& params)
        {
            for (uint32_t i = 0; i < params.m_NumEntries; ++i)
            {
                dmRender::RenderListEntry& e = params.m_Entries[i];
                e.m_Visibility = dmIntersection::TestFrustumSphere(*params.m_Frustum, Vector4(e.m_WorldPosition), 0.01f);
            }
        }

        // Starts the frame's list and submits every object as an entry of
        // major order 1 (depth sorted), with its material's tag list.
        void SubmitAll(bool with_visibility = false)
        {
            m_Dispatched.clear();
            dmRender::RenderListBegin(m_Render);
            m_Dispatch = dmRender::RenderListMakeDispatch(m_Render, Dispatch, with_visibility ? Visibility : 0, this);
            dmRender::RenderListEntry* entries = dmRender::RenderListAlloc(m_Render, (uint32_t)m_Objects.size());
            for (uint32_t i = 0; i < m_Objects.size(); ++i)
            {
                const Vector4 t = m_Objects[i].m_WorldTransform.getCol3();
                entries[i].m_WorldPosition = Point3(t.getX(), t.getY(), t.getZ());
                entries[i].m_UserData = i;
                entries[i].m_TagListKey = dmRender::GetMaterialTagListKey(m_Objects[i].m_Material);
                entries[i].m_MajorOrder = dmRender::RENDER_ORDER_WORLD;
                entries[i].m_Dispatch = m_Dispatch;
                entries[i].m_BatchKey = i; // one object per batch
            }
            dmRender::RenderListSubmit(m_Render, entries, entries + m_Objects.size());
            dmRender::RenderListEnd(m_Render);
        }

        void ClearWindow()
        {
            dmGraphics::SetViewport(m_Graphics, 0, 0, (int32_t)dmGraphics::GetWindowWidth(m_Graphics),
                                    (int32_t)dmGraphics::GetWindowHeight(m_Graphics));
            dmGraphics::Clear(m_Graphics, dmGraphics::BUFFER_TYPE_COLOR0_BIT | dmGraphics::BUFFER_TYPE_DEPTH_BIT, 0, 0, 0, 255, 1.0f, 0);
        }

        // The window pixel at fractions (fx, fy) of its size, from the bottom left.
        Pixel PixelAt(float fx, float fy)
        {
            const uint32_t w = dmGraphics::GetWindowWidth(m_Graphics), h = dmGraphics::GetWindowHeight(m_Graphics);
            uint8_t bgra[4] = {0, 0, 0, 0};
            dmGraphics::ReadPixels(m_Graphics, (int32_t)(fx * w), (int32_t)(fy * h), 1, 1, bgra, sizeof(bgra));
            return Pixel{bgra[2], bgra[1], bgra[0], bgra[3]};
        }

        // Runs Lua in the script state with 'instance' current.
        bool RunLua(const char* source)
        {
            lua_State* L = dmScript::GetLuaState(m_Script);
            if (luaL_loadstring(L, source) != 0)
            {
                ADD_FAILURE() << lua_tostring(L, -1);
                lua_pop(L, 1);
                return false;
            }
            return dmScript::PCall(L, 0, 0) == 0;
        }
    };

    inline Pixel Rgb(uint8_t r, uint8_t g, uint8_t b) { return Pixel{r, g, b, 255}; }

    // A render script source as the packer would store it.
    struct Source
    {
        explicit Source(const std::string& text, const char* filename = "/test.render_script")
        : m_Text(text)
        {
            memset((void*)&m_Source, 0, sizeof(m_Source));
            m_Source.m_Script.m_Data = (uint8_t*)m_Text.data();
            m_Source.m_Script.m_Count = (uint32_t)m_Text.size();
            m_Source.m_Filename = filename;
        }

        std::string          m_Text;
        dmLuaDDF::LuaSource  m_Source;
    };
}

#endif
