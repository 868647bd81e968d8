// OpenGL ES programs on Mesa headless: compilation and linking with their
// error texts, reflection of attributes, uniforms and uniform blocks,
// reloading, uniform values with the upload of dirty blocks, caller-owned
// uniform buffers, and a triangle drawn with a block colour.

#include <gtest/gtest.h>

#include <algorithm>
#include <string.h>
#include <string>
#include <vector>

#include "assert_regex.h"
#include "captured_log.h"
#include "graphics/opengl/graphics_opengl_program.h"
#include "graphics_test_util.h"
#include "opengl_frame.h"
#include "shader_desc_builder.h"

using namespace dmGraphics;
using namespace graphicstest;

namespace
{
    // Builds programs from GLSL text and a matching reflection, then compares what the adapter
    // recorded about them with what GL reports. DescribeMainProgram supplies the program used by
    // most tests here; the small helpers split a uniform location into block and member and read
    // the uniform buffers back from GL. Constants land in a block's CPU copy and mark it dirty,
    // and BindUniformBlocks uploads it, so a test that looks at GL has to call that first. A
    // program must be enabled before its constants are set. The shader text itself uses every
    // uniform it declares, so that the linker keeps them active.
    const char* VERTEX_SOURCE =
        "#version 300 es\n"
        "in vec4 position;\n"
        "in vec2 texcoord0;\n"
        "uniform mat4 view_proj;\n"
        "struct Light { vec4 color; float power; };\n"
        "uniform Light lights[2];\n"
        "out vec2 var_texcoord0;\n"
        "out vec4 var_light;\n"
        "void main() {\n"
        "  var_texcoord0 = texcoord0;\n"
        "  var_light = lights[0].color * lights[0].power + lights[1].color * lights[1].power;\n"
        "  gl_Position = view_proj * position;\n"
        "}\n";

    // Three blocks cover three ways of naming: instance fb, instance ex, and no instance. In
    // FragmentBlock std140 puts tint at 0, offset at 16, scale at 28 in the space left behind the
    // vec3, and inner at 32, which makes 48 bytes. The sizes given to AddBlock have to follow from
    // this text.
    const char* FRAGMENT_SOURCE =
        "#version 300 es\n"
        "precision mediump float;\n"
        "in vec2 var_texcoord0;\n"
        "in vec4 var_light;\n"
        "uniform sampler2D tex;\n"
        "struct Inner { vec4 a; };\n"
        "layout(std140) uniform FragmentBlock { vec4 tint; vec3 offset; float scale; Inner inner; } fb;\n"
        "layout(std140) uniform Extra { vec4 extra_color; } ex;\n"
        "layout(std140) uniform Anonymous { vec4 anon[2]; };\n"
        "out vec4 out_color;\n"
        "void main() {\n"
        "  out_color = texture(tex, var_texcoord0) * fb.tint + vec4(fb.offset * fb.scale, 0.0) + fb.inner.a\n"
        "            + ex.extra_color + anon[0] + anon[1] + var_light;\n"
        "}\n";

    // The reflection of VERTEX_SOURCE and FRAGMENT_SOURCE.
    void DescribeMainProgram(Desc& d)
    {
        d.AddShader(SD::SHADER_TYPE_VERTEX, VERTEX_SOURCE);
        d.AddShader(SD::SHADER_TYPE_FRAGMENT, FRAGMENT_SOURCE);
        // The 1 given to StructMember is the index of the type "Inner", which is the second one
        // added.
        d.AddType("FragmentBlock", {d.Member("tint", SD::SHADER_TYPE_VEC4), d.Member("offset", SD::SHADER_TYPE_VEC3),
                                    d.Member("scale", SD::SHADER_TYPE_FLOAT), d.StructMember("inner", 1)});
        // The AddType calls have to keep their order, because StructMember and AddBlock refer to
        // types by position: 0 FragmentBlock, 1 Inner, 2 Extra, 3 Anonymous.
        d.AddType("Inner", {d.Member("a", SD::SHADER_TYPE_VEC4)});
        d.AddType("Extra", {d.Member("extra_color", SD::SHADER_TYPE_VEC4)});
        d.AddType("Anonymous", {d.Member("anon", SD::SHADER_TYPE_VEC4, 0, 2)});
        // After the names come type index, set, binding and size in bytes.
        d.AddBlock("FragmentBlock", "fb", 0, 0, 0, 48);
        d.AddBlock("Extra", "", 2, 0, 1, 16); // the reflection names no instance
        d.AddBlock("Anonymous", "", 3, 0, 2, 32);
        // Set 1, binding 0: the one resource outside set 0, so the program spans two sets.
        d.AddTexture("tex", 1, 0);
    }

    // The handle is the address of the program record, so the result is valid until DeleteProgram.
    OpenGLProgram* ToProgram(HProgram program)
    {
        return (OpenGLProgram*)(uintptr_t)program;
    }

    // The low 16 bits of a block location are the block's index. Pass a block location only, since
    // a plain GL location would pick some unrelated index. The reference points into the program's
    // own array, so look it up again after a reload.
    const OpenGLUniformBlock& BlockOf(HProgram program, HUniformLocation location)
    {
        return ToProgram(program)->m_UniformBlocks[(uint32_t)location & 0xFFFF];
    }

    // Bits 16 to 31 hold the member's index within the block: 0x00020001 means block 1, member 2.
    // The result is the member's offset in bytes.
    uint32_t MemberOffset(HProgram program, HUniformLocation location)
    {
        return (uint32_t)BlockOf(program, location).m_Offsets[((uint32_t)location >> 16) & 0xFFFF];
    }

    // Reads the GL buffer, not the CPU copy in m_Data, and so shows what has really been uploaded.
    // The handle is resolved through the global g_Context, which therefore has to be the context
    // under test.
    std::vector<uint8_t> BlockBytes(HProgram program, HUniformLocation location)
    {
        const OpenGLUniformBlock& block = BlockOf(program, location);
        return ReadGLBuffer(GL_UNIFORM_BUFFER, GetGLHandle(g_Context, block.m_Handle), block.m_Size);
    }

    // The offset counts bytes and the count counts floats: Floats(bytes, 28, 1) reads bytes 28 to
    // 31. There is no range check, so the caller has to stay inside the vector.
    std::vector<float> Floats(const std::vector<uint8_t>& bytes, uint32_t offset, uint32_t count)
    {
        std::vector<float> values(count);
        memcpy(values.data(), bytes.data() + offset, count * sizeof(float));
        return values;
    }

    // Queries one indexed binding point. The start value -1 keeps a failed query from looking like
    // 0, which means that nothing is bound.
    GLuint BoundUniformBuffer(uint32_t binding_point)
    {
        GLint name = -1;
        glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, binding_point, &name);
        return (GLuint)name;
    }
}

// Walks through the record of one program: language, attributes, uniforms, blocks and resource
// table. Where the driver chooses an order, as for attributes and binding points, the checks do
// not depend on it.
TEST(OpenGLProgram, CompilesLinksAndReflects)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        OpenGLContext* gl = (OpenGLContext*)context;
        Desc d;
        DescribeMainProgram(d);
        // Taken before the program is made, to show that creating it raises the version by exactly
        // one.
        const uint32_t version = gl->m_ModificationVersion;
        char error[1024] = {0};
        HProgram program = NewProgram(context, d.Build(), error, sizeof(error));
        ASSERT_NE(0u, program) << error;
        EXPECT_STREQ("", error);
        EXPECT_EQ(version + 1, gl->m_ModificationVersion);
        EXPECT_EQ(SD::LANGUAGE_GLES_SM300, g_functions.m_GetProgramLanguage(context, program));
        // The query says yes to a compute stage, although NewProgram refuses compute programs
        // here, as the failure test shows. A yes concerns the language and does not promise that a
        // program can be built.
        EXPECT_TRUE(g_functions.m_IsShaderLanguageSupported(context, SD::LANGUAGE_GLES_SM300, SD::SHADER_TYPE_COMPUTE));
        EXPECT_FALSE(g_functions.m_IsShaderLanguageSupported(context, SD::LANGUAGE_SPIRV, SD::SHADER_TYPE_VERTEX));

        // Attributes.
        ASSERT_EQ(2u, GetAttributeCount(program));
        // The driver decides which attribute comes first, so they are recognised by hash, and
        // these flags make sure that both turned up.
        bool seen_position = false, seen_texcoord = false;
        for (uint32_t i = 0; i < 2; ++i)
        {
            HashValue64 hash = 0;
            Type type;
            uint32_t elements = 0, values = 0;
            // GL answers -1 for an unknown attribute; starting at -2 shows whether the location
            // was written at all.
            int32_t location = -2;
            GetAttribute(program, i, &hash, &type, &elements, &values, &location);
            EXPECT_EQ(glGetAttribLocation(GetGLHandle(gl, ToProgram(program)->m_Handle), hash == dmHashString64("position") ? "position" : "texcoord0"), location);
            EXPECT_EQ(1u, values);
            if (hash == dmHashString64("position"))
            {
                seen_position = true;
                EXPECT_EQ(TYPE_FLOAT_VEC4, type);
                EXPECT_EQ(4u, elements);
            }
            else if (hash == dmHashString64("texcoord0"))
            {
                seen_texcoord = true;
                EXPECT_EQ(TYPE_FLOAT_VEC2, type);
                EXPECT_EQ(2u, elements);
            }
        }
        EXPECT_TRUE(seen_position && seen_texcoord);
        // Index 2 is one past the last attribute. The outputs start with odd values so that a
        // write to them would be seen.
        HashValue64 untouched = 77;
        Type type = TYPE_BYTE;
        uint32_t elements = 5, values = 5;
        int32_t location = 5;
        GetAttribute(program, 2, &untouched, &type, &elements, &values, &location);
        EXPECT_EQ(77u, untouched);
        EXPECT_EQ(5, location);

        // Uniforms: names, types, counts and locations.
        struct Expected
        {
            const char* m_Name;
            Type        m_Type;
            uint32_t    m_Count;
            bool        m_InBlock;
            int32_t     m_Offset; // in its block
        };
        // The offset of a uniform outside a block is given as -1 and not looked at. In a block,
        // the float scale follows the 12 bytes of the vec3 directly, 16 + 12 = 28, while the
        // struct inner has to start at a multiple of 16, hence 32.
        const Expected expected[] = {
            {"view_proj", TYPE_FLOAT_MAT4, 1, false, -1},
            {"color", TYPE_FLOAT_VEC4, 1, false, -1},      // lights[n].color
            {"power", TYPE_FLOAT, 1, false, -1},
            {"tex", TYPE_SAMPLER_2D, 1, false, -1},
            {"fb.tint", TYPE_FLOAT_VEC4, 1, true, 0},      // instance name and member path
            {"fb.offset", TYPE_FLOAT_VEC3, 1, true, 16},
            {"fb.scale", TYPE_FLOAT, 1, true, 28},
            {"fb.inner.a", TYPE_FLOAT_VEC4, 1, true, 32},
            {"extra_color", TYPE_FLOAT_VEC4, 1, true, 0},  // empty instance name: the path alone
            {"anon", TYPE_FLOAT_VEC4, 2, true, 0},         // anonymous block, index dropped
        };
        for (const Expected& e : expected)
        {
            SCOPED_TRACE(e.m_Name);
            Uniform uniform;
            // An ASSERT, because the fields of uniform have no values to compare when the name is
            // not found.
            ASSERT_TRUE(FindUniform(program, e.m_Name, &uniform));
            EXPECT_EQ(dmHashString64(e.m_Name), uniform.m_NameHash);
            EXPECT_EQ(e.m_Type, uniform.m_Type);
            EXPECT_EQ(e.m_Count, uniform.m_Count);
            EXPECT_EQ(e.m_InBlock, IsBlockLocation(uniform.m_Location));
            if (e.m_InBlock)
                EXPECT_EQ((uint32_t)e.m_Offset, MemberOffset(program, uniform.m_Location));
            else
                EXPECT_GE(uniform.m_Location, 0);
        }
        // Outside a block the location is GL's own number, so it can go to glUniform calls
        // unchanged.
        EXPECT_EQ(glGetUniformLocation(GetGLHandle(gl, ToProgram(program)->m_Handle), "view_proj"), Location(program, "view_proj"));

        // Blocks: std140 sizes, one binding point each, the own buffer bound.
        const OpenGLProgram* p = ToProgram(program);
        ASSERT_EQ(3u, p->m_UniformBlocks.Size());
        const OpenGLUniformBlock& fb = BlockOf(program, Location(program, "fb.tint"));
        EXPECT_EQ(48u, fb.m_Size);
        // Leaf members are counted: tint, offset, scale and inner.a.
        EXPECT_EQ(4u, fb.m_UniformCount);
        EXPECT_EQ(0, fb.m_ResourceBinding);
        EXPECT_EQ(32u, BlockOf(program, Location(program, "anon")).m_Size);
        // Which block gets which point is left open, so the points are collected and sorted. What
        // matters is that they are 0, 1 and 2 without a repeat, as two blocks on one point would
        // read the same buffer.
        std::vector<uint32_t> points;
        for (uint32_t i = 0; i < p->m_UniformBlocks.Size(); ++i)
        {
            const OpenGLUniformBlock& block = p->m_UniformBlocks[i];
            points.push_back(block.m_BindingPoint);
            // Nothing has been drawn yet, so creating the program already bound the buffers.
            EXPECT_EQ(GetGLHandle(gl, block.m_Handle), BoundUniformBuffer(block.m_BindingPoint));
            // A block that the caller has not filled in reads as zeros.
            EXPECT_EQ(std::vector<uint8_t>(block.m_Size, 0), ReadGLBuffer(GL_UNIFORM_BUFFER, GetGLHandle(gl, block.m_Handle), block.m_Size));
        }
        std::sort(points.begin(), points.end());
        EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), points);
        // The front end's std140 layout of the reflection agrees with the
        // driver's.
        ShaderResourceTypeInfo* types = ToProgram(program)->m_ShaderMeta.m_TypeInfos.Begin();
        // Writes the computed offsets into the program's own type table, in place. Type 0 is
        // FragmentBlock, so the members checked below are offset, scale and inner.
        UpdateShaderTypesOffsets(types, 4);
        EXPECT_EQ(MemberOffset(program, Location(program, "fb.offset")), types[0].m_Members[1].m_Offset);
        EXPECT_EQ(MemberOffset(program, Location(program, "fb.scale")), types[0].m_Members[2].m_Offset);
        EXPECT_EQ(MemberOffset(program, Location(program, "fb.inner.a")), types[0].m_Members[3].m_Offset);
        EXPECT_EQ(fb.m_Size, GetUniformBufferTypeSize(0, types, 4));

        // One more than the highest set in use, which is set 1 with the texture.
        EXPECT_EQ(2, p->m_MaxSet);
        EXPECT_NE(nullptr, p->m_ResourceBindings[1][0].m_Res);

        DeleteProgram(context, program);
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        DeleteContext(context);
    });
}

// Goes through the ways NewProgram can fail and compares the text, the version counter and the
// zero handle. A case builds its own description, so the cases do not depend on one another.
TEST(OpenGLProgram, FailuresWriteTheirErrorTexts)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        OpenGLContext* gl = (OpenGLContext*)context;

        // The undeclared name breaks the source in either stage, so it serves as a vertex and as a
        // fragment shader.
        const char* broken = "#version 300 es\nvoid main() { gl_Position = undefined_thing; }\n";
        // Writes v as vec3 while mismatched_fragment reads it as vec4. Either compiles alone, so
        // the error does not appear before the link.
        const char* good_vertex = "#version 300 es\nout vec3 v;\nvoid main() { v = vec3(1.0); gl_Position = vec4(0.0); }\n";
        const char* mismatched_fragment =
            "#version 300 es\nprecision mediump float;\nin vec4 v;\nout vec4 o;\nvoid main() { o = v; }\n";
        const char* good_fragment = "#version 300 es\nprecision mediump float;\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n";

        struct Case
        {
            const char* m_Name;
            const char* m_Vertex;
            const char* m_Fragment;
            // Marks the fragment variant as the texture-array fallback, which changes the word in
            // brackets in the message.
            bool        m_FragmentIsFallback;
            // Null and the empty string both count as unnamed. In a link error one missing name is
            // enough to drop the other from the text too, as "half-named link" expects.
            const char* m_VertexName;
            const char* m_FragmentName;
            bool        m_Compute;
            bool        m_StorageBuffer;
            const char* m_Prefix;       // the error text starts with it
            bool        m_HasDriverLog; // followed by the driver's log
            bool        m_Versioned;    // the version rose before the failure
        };
        // The link failures are the ones that raise the version; a failed compile, a compute stage
        // or a storage buffer leaves it alone.
        const Case cases[] = {
            {"named vertex compile", broken, good_fragment, false, "main.vp", "main.fp", false, false,
             "Unable to compile vertex shader 'main.vp'.\nVariant: LANGUAGE_GLES_SM300 (base).\nError: ", true, false},
            {"unnamed fragment compile", good_vertex, broken, true, "", 0, false, false,
             "Unable to compile fragment shader.\nVariant: LANGUAGE_GLES_SM300 (texture-array fallback).\nError: ", true, false},
            {"named link", good_vertex, mismatched_fragment, true, "a.vp", "b.fp", false, false,
             "Unable to link shader program (vertex 'a.vp', fragment 'b.fp').\n"
             "Variants: vertex LANGUAGE_GLES_SM300 (base), fragment LANGUAGE_GLES_SM300 (texture-array fallback).\nError: ", true, true},
            {"half-named link", good_vertex, mismatched_fragment, false, "a.vp", 0, false, false,
             "Unable to link shader program.\nVariants: vertex LANGUAGE_GLES_SM300 (base), fragment LANGUAGE_GLES_SM300 (base).\nError: ", true, true},
            {"compute", 0, 0, false, 0, 0, true, false, "Compute Shaders are not supported for OpenGL on this platform.", false, false},
            {"storage buffer", good_vertex, good_fragment, false, 0, 0, false, true,
             "Storage buffer binding 0 exceeds the adapter's supported binding range.", false, false},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Name);
            Desc d;
            if (c.m_Compute)
            {
                d.AddShader(SD::SHADER_TYPE_COMPUTE, "#version 310 es\nlayout(local_size_x = 1) in;\nvoid main() {}\n");
                d.m_Desc.m_ComputeProgram = "work.cp";
            }
            else
            {
                d.AddShader(SD::SHADER_TYPE_VERTEX, c.m_Vertex);
                d.AddShader(SD::SHADER_TYPE_FRAGMENT, c.m_Fragment, c.m_FragmentIsFallback);
            }
            // Binding 0 is the lowest there is, so its refusal means that no storage buffer
            // binding is accepted.
            if (c.m_StorageBuffer)
                d.m_StorageBuffers.push_back(d.Binding("particles", 0, 4));
            d.m_Desc.m_VertexProgram = c.m_VertexName;
            d.m_Desc.m_FragmentProgram = c.m_FragmentName;

            const uint32_t version = gl->m_ModificationVersion;
            char error[2048];
            // The buffer starts full of 'x', so a message written without its own terminator would
            // drag a tail of them along and fail the exact comparisons.
            memset(error, 'x', sizeof(error));
            error[sizeof(error) - 1] = 0;
            EXPECT_EQ(0u, NewProgram(context, d.Build(), error, sizeof(error)));
            std::string text = error;
            // Position 0 means that the text begins with the prefix; npos would mean that it is
            // missing.
            EXPECT_EQ(0u, text.find(c.m_Prefix)) << text;
            // The wording of the log belongs to the driver, so just its presence is checked.
            // Without a log the text has to match to the last character.
            if (c.m_HasDriverLog)
                EXPECT_GT(text.size(), strlen(c.m_Prefix)) << text;
            else
                EXPECT_EQ(c.m_Prefix, text);
            EXPECT_EQ(version + (c.m_Versioned ? 1 : 0), gl->m_ModificationVersion);

            // Without a buffer nothing is written and nothing breaks.
            EXPECT_EQ(0u, NewProgram(context, d.Build(), 0, 0));
            // A real pointer with size 0: the size has to be respected, not just a null pointer.
            char untouched[4] = {'k', 'e', 'p', 0};
            EXPECT_EQ(0u, NewProgram(context, d.Build(), untouched, 0));
            EXPECT_STREQ("kep", untouched);
        }

        // No variant in a language this adapter takes.
        Desc spirv;
        // The text is still GLSL; the language tag alone makes the adapter pass the variant over.
        spirv.AddShader(SD::SHADER_TYPE_VERTEX, good_vertex, false, SD::LANGUAGE_SPIRV);
        spirv.AddShader(SD::SHADER_TYPE_FRAGMENT, good_fragment, false, SD::LANGUAGE_SPIRV);
        char error[256] = {0};
        EXPECT_EQ(0u, NewProgram(context, spirv.Build(), error, sizeof(error)));
        EXPECT_STRNE("", error);

        // Every GL shader and program made on the way was deleted again.
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        DeleteContext(context);
    });
}

// Replaces the fragment stage of a living program, then tries two reloads that must fail, and
// finally returns to the first description. The handle and the GL name stay the same throughout.
TEST(OpenGLProgram, ReloadKeepsTheLiveProgramOnFailure)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        OpenGLContext* gl = (OpenGLContext*)context;
        Desc d;
        DescribeMainProgram(d);
        char error[1024] = {0};
        HProgram program = NewProgram(context, d.Build(), error, sizeof(error));
        ASSERT_NE(0u, program) << error;
        const GLuint gl_program = GetGLHandle(gl, ToProgram(program)->m_Handle);

        // A new fragment stage with one block of its own.
        const char* fragment =
            "#version 300 es\nprecision mediump float;\n"
            "layout(std140) uniform Solid { vec4 solid_color; } s;\n"
            "in vec2 var_texcoord0;\n"
            "out vec4 o;\nvoid main() { o = s.solid_color + vec4(var_texcoord0, 0.0, 0.0); }\n";
        Desc next;
        // The vertex stage stays as it was, so the attribute count has to remain 2 after the
        // reload.
        next.AddShader(SD::SHADER_TYPE_VERTEX, VERTEX_SOURCE);
        next.AddShader(SD::SHADER_TYPE_FRAGMENT, fragment);
        next.AddType("Solid", {next.Member("solid_color", SD::SHADER_TYPE_VEC4)});
        next.AddBlock("Solid", "s", 0, 0, 0, 16);
        const uint32_t version = gl->m_ModificationVersion;
        ASSERT_TRUE(ReloadProgram(context, program, next.Build(), error, sizeof(error))) << error;
        // Code that holds the HProgram or the GL name can go on using it after a reload.
        EXPECT_EQ(gl_program, GetGLHandle(gl, ToProgram(program)->m_Handle));
        EXPECT_GT(gl->m_ModificationVersion, version);
        Uniform uniform;
        // The old block is gone, so locations looked up before a reload must be looked up again.
        EXPECT_FALSE(FindUniform(program, "fb.tint", &uniform));
        ASSERT_TRUE(FindUniform(program, "s.solid_color", &uniform));
        EXPECT_TRUE(IsBlockLocation(uniform.m_Location));
        EXPECT_EQ(1u, ToProgram(program)->m_UniformBlocks.Size());
        EXPECT_EQ(2u, GetAttributeCount(program));

        // A stage that does not compile, then a pair that does not link:
        // false with the text, and the live program stays linked.
        struct Case
        {
            const char* m_Fragment;
            const char* m_Prefix;
        };
        // The first source does not compile. The second compiles, but reads var_texcoord0 as vec3
        // where the vertex stage writes vec2, so it fails at the link.
        const Case cases[] = {
            {"#version 300 es\nvoid main() { nope; }\n", "Unable to compile fragment shader.\nVariant: LANGUAGE_GLES_SM300 (base).\nError: "},
            {"#version 300 es\nprecision mediump float;\nin vec3 var_texcoord0;\nout vec4 o;\nvoid main() { o = vec4(var_texcoord0, 1.0); }\n",
             "Unable to link shader program.\nVariants: vertex LANGUAGE_GLES_SM300 (base), fragment LANGUAGE_GLES_SM300 (base).\nError: "},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Prefix);
            Desc bad;
            bad.AddShader(SD::SHADER_TYPE_VERTEX, VERTEX_SOURCE);
            bad.AddShader(SD::SHADER_TYPE_FRAGMENT, c.m_Fragment);
            // Clears the text of the case before, so that it cannot pass for this one.
            memset(error, 0, sizeof(error));
            EXPECT_FALSE(ReloadProgram(context, program, bad.Build(), error, sizeof(error)));
            EXPECT_EQ(0u, std::string(error).find(c.m_Prefix)) << error;
            GLint linked = 0;
            // A failed glLinkProgram leaves this status false on the program it was called for, so
            // a true value means that the live program was spared or linked again.
            glGetProgramiv(gl_program, GL_LINK_STATUS, &linked);
            EXPECT_TRUE(linked);
            // Its uniforms and binding table are those of the live program.
            EXPECT_TRUE(FindUniform(program, "s.solid_color", &uniform));
            // The failing description lists no blocks, so had its reflection been taken over, the
            // count would be 0.
            EXPECT_EQ(1u, ToProgram(program)->m_ShaderMeta.m_UniformBuffers.Size());
            EXPECT_NE(nullptr, ToProgram(program)->m_ResourceBindings[0][0].m_Res);
        }

        // The blocks of the failed reload stay usable at a draw.
        EnableProgram(context, program);
        BindUniformBlocks(gl);
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

        // And a good description brings the program back.
        Desc again;
        DescribeMainProgram(again);
        ASSERT_TRUE(ReloadProgram(context, program, again.Build(), error, sizeof(error))) << error;
        EXPECT_TRUE(FindUniform(program, "fb.inner.a", &uniform));
        EXPECT_EQ(3u, ToProgram(program)->m_UniformBlocks.Size());

        DisableProgram(context);
        EXPECT_EQ(nullptr, gl->m_CurrentProgram);
        DeleteProgram(context, program);
        DeleteContext(context);
    });
}

// Follows one block from the CPU copy to the GL buffer: two writes, one upload, no upload while
// clean, and a full upload after the next write. BindUniformBlocks stands in for the draw.
TEST(OpenGLUniforms, DirtyBlocksUploadOnceAtTheDraw)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        OpenGLContext* gl = (OpenGLContext*)context;
        Desc d;
        DescribeMainProgram(d);
        HProgram program = NewProgram(context, d.Build(), 0, 0);
        ASSERT_NE(0u, program);
        EnableProgram(context, program);
        EXPECT_EQ(ToProgram(program), gl->m_CurrentProgram);

        const HUniformLocation tint = Location(program, "fb.tint");
        const HUniformLocation scale = Location(program, "fb.scale");
        const dmVMath::Vector4 first(1, 2, 3, 4), last(5, 6, 7, 8);
        SetConstantV4(context, &first, 1, tint);
        // The same member again before any upload, so just 5, 6, 7, 8 may reach GL.
        SetConstantV4(context, &last, 1, tint);
        // Nothing reaches GL before the draw.
        EXPECT_EQ(std::vector<float>(4, 0.0f), Floats(BlockBytes(program, tint), 0, 4));

        BindUniformBlocks(gl);
        EXPECT_EQ((std::vector<float>{5, 6, 7, 8}), Floats(BlockBytes(program, tint), 0, 4));
        EXPECT_FALSE(BlockOf(program, tint).m_Dirty);

        // A clean block is not uploaded again: bytes written behind the
        // adapter's back survive the next draw.
        const OpenGLUniformBlock& fb = BlockOf(program, tint);
        const GLuint fb_buffer = GetGLHandle(gl, fb.m_Handle);
        // 48 / 4 = 12 floats, enough to cover the whole block.
        std::vector<float> sentinel(fb.m_Size / 4, 42.0f);
        glBindBuffer(GL_UNIFORM_BUFFER, fb_buffer);
        glBufferSubData(GL_UNIFORM_BUFFER, 0, fb.m_Size, sentinel.data());
        // Clears the general binding alone; the block's indexed binding point is separate and
        // keeps its buffer.
        glBindBuffer(GL_UNIFORM_BUFFER, 0);
        BindUniformBlocks(gl);
        EXPECT_EQ(sentinel, Floats(BlockBytes(program, tint), 0, fb.m_Size / 4));

        // The next write uploads the whole CPU copy once more.
        const dmVMath::Vector4 scale_value(9, 0, 0, 0);
        // Four floats are offered, but scale has 4 bytes before inner begins at 32, so just the 9
        // is stored.
        SetConstantV4(context, &scale_value, 1, scale);
        BindUniformBlocks(gl);
        std::vector<uint8_t> bytes = BlockBytes(program, tint);
        // The 42s are gone although tint was not written again: the upload covers the whole block,
        // not just the changed member.
        EXPECT_EQ((std::vector<float>{5, 6, 7, 8}), Floats(bytes, 0, 4));
        EXPECT_EQ(9.0f, Floats(bytes, 28, 1)[0]);

        // A uniform outside any block goes straight to GL.
        const dmVMath::Vector4 matrix[4] = {dmVMath::Vector4(1, 0, 0, 0), dmVMath::Vector4(0, 2, 0, 0),
                                            dmVMath::Vector4(0, 0, 3, 0), dmVMath::Vector4(0, 0, 0, 4)};
        // Goes to the program in use, which is why the program had to be enabled first.
        SetConstantM4(context, matrix, 1, Location(program, "view_proj"));
        GLfloat read[16] = {0};
        glGetUniformfv(GetGLHandle(gl, ToProgram(program)->m_Handle), (GLint)Location(program, "view_proj"), read);
        // Matrices are stored column by column, so element 5 is the second entry of the second
        // column and 15 the last entry of the fourth.
        EXPECT_EQ(2.0f, read[5]);
        EXPECT_EQ(4.0f, read[15]);
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

        DeleteProgram(context, program);
        // Deleting the current program also clears the context's pointer to it, which would
        // otherwise dangle.
        EXPECT_EQ(nullptr, gl->m_CurrentProgram);
        DeleteContext(context);
    });
}

// Offers more data than a member can hold and checks the CPU copy byte by byte, so a write that
// spills into the next member or past the block is found.
TEST(OpenGLUniforms, OversizedConstantSetsCopyOnlyWhatFits)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        OpenGLContext* gl = (OpenGLContext*)context;
        Desc d;
        DescribeMainProgram(d);
        HProgram program = NewProgram(context, d.Build(), 0, 0);
        ASSERT_NE(0u, program);
        EnableProgram(context, program);

        std::vector<dmVMath::Vector4> values;
        // Vector i holds i + 1 four times, so a copy that started at the wrong vector would show.
        for (int i = 0; i < 64; ++i)
            values.push_back(dmVMath::Vector4((float)i + 1, (float)i + 1, (float)i + 1, (float)i + 1));

        struct Case
        {
            const char* m_Name;
            int         m_Count;
            bool        m_Matrix;
            uint32_t    m_Offset;   // of the member in its block
            uint32_t    m_Written;  // bytes that change
        };
        // For fb.tint 3 vectors are 48 bytes, but offset begins at 16, so 16 are written.
        // fb.inner.a has 48 - 32 = 16 bytes left, whether 40 vectors or 4 matrices are offered.
        // anon takes 32 of 1024 bytes, and a single vector leaves its second element alone.
        const Case cases[] = {
            {"fb.tint", 3, false, 0, 16},     // up to the next member
            {"fb.inner.a", 40, false, 32, 16}, // up to the end of the block
            {"fb.inner.a", 4, true, 32, 16},
            {"anon", 64, false, 0, 32},       // the whole array, no more
            {"anon", 1, false, 0, 16},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.m_Name);
            const HUniformLocation location = Location(program, c.m_Name);
            OpenGLUniformBlock& block = ToProgram(program)->m_UniformBlocks[(uint32_t)location & 0xFFFF];
            // The floats 1 to 64 contain no byte 0xAB, so a byte with this value was not written.
            memset(block.m_Data, 0xAB, block.m_Size);
            if (c.m_Matrix)
                SetConstantM4(context, values.data(), c.m_Count, location);
            else
                SetConstantV4(context, values.data(), c.m_Count, location);
            EXPECT_TRUE(block.m_Dirty);
            for (uint32_t i = 0; i < block.m_Size; ++i)
            {
                // For fb.inner.a this is true for bytes 32 to 47, and byte 33 has to equal byte 1
                // of the source.
                const bool written = i >= c.m_Offset && i < c.m_Offset + c.m_Written;
                const uint8_t expected = written ? ((const uint8_t*)values.data())[i - c.m_Offset] : 0xAB;
                ASSERT_EQ(expected, block.m_Data[i]) << "byte " << i;
            }
        }
        BindUniformBlocks(gl);
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        DeleteProgram(context, program);
        DeleteContext(context);
    });
}

// Sets a valid unit first and then offers bad ones, reading the uniform back from GL to see that
// the valid one stays.
TEST(OpenGLUniforms, SamplersOutOfRangeAreRefused)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        Desc d;
        DescribeMainProgram(d);
        HProgram program = NewProgram(context, d.Build(), 0, 0);
        ASSERT_NE(0u, program);
        EnableProgram(context, program);
        const HUniformLocation tex = Location(program, "tex");
        const GLuint gl_program = GetGLHandle((OpenGLContext*)context, ToProgram(program)->m_Handle);

        SetSampler(context, tex, 3);
        GLint unit = -1;
        glGetUniformiv(gl_program, (GLint)tex, &unit);
        EXPECT_EQ(3, unit);

        // 32 is the first value past the range, 100 is well past it, and -1 lies below it.
        const int32_t refused[] = {32, 100, -1};
        for (int32_t value : refused)
        {
            SCOPED_TRACE(value);
            // A fresh capture for every value, so a message from the round before cannot satisfy
            // the check.
            CapturedLog log;
            SetSampler(context, tex, value);
            std::string text = log.Text();
            EXPECT_TRUE(Contains(text, "Texture unit " + std::to_string(value) + " is out of range [0, 32).")) << text;
            glGetUniformiv(gl_program, (GLint)tex, &unit);
            EXPECT_EQ(3, unit);
        }
        // The highest unit in range. It also shows that the refusals did not block later calls.
        SetSampler(context, tex, 31);
        glGetUniformiv(gl_program, (GLint)tex, &unit);
        EXPECT_EQ(31, unit);
        DeleteProgram(context, program);
        DeleteContext(context);
    });
}

// Leaves the block Extra out of the reflection while the shader still uses it. The program is
// expected to work with a warning, and calls without a valid location must do nothing.
TEST(OpenGLUniforms, UnknownLocationsAndUnlistedMembersAreIgnored)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        // The reflection does not list the block "Extra".
        Desc d;
        d.AddShader(SD::SHADER_TYPE_VERTEX, VERTEX_SOURCE);
        d.AddShader(SD::SHADER_TYPE_FRAGMENT, FRAGMENT_SOURCE);
        d.AddType("FragmentBlock", {d.Member("tint", SD::SHADER_TYPE_VEC4), d.Member("offset", SD::SHADER_TYPE_VEC3),
                                    d.Member("scale", SD::SHADER_TYPE_FLOAT), d.StructMember("inner", 1)});
        d.AddType("Inner", {d.Member("a", SD::SHADER_TYPE_VEC4)});
        // The type stays in the list even though no block uses it. Without it Anonymous would move
        // from index 3 to 2 and its AddBlock line would point at nothing.
        d.AddType("Extra", {d.Member("extra_color", SD::SHADER_TYPE_VEC4)});
        d.AddType("Anonymous", {d.Member("anon", SD::SHADER_TYPE_VEC4, 0, 2)});
        d.AddBlock("FragmentBlock", "fb", 0, 0, 0, 48);
        d.AddBlock("Anonymous", "", 3, 0, 2, 32);
        d.AddTexture("tex", 1, 0);
        // The warning comes while the program is being made, so the capture has to start before
        // NewProgram.
        CapturedLog log;
        HProgram program = NewProgram(context, d.Build(), 0, 0);
        ASSERT_NE(0u, program);
        EXPECT_TRUE(Contains(log.Text(), "The uniform 'Extra.extra_color' belongs to a block the program's reflection does not list")) << log.Text();
        Uniform uniform;
        // Neither the block name nor the instance name from the shader leads to the member.
        EXPECT_FALSE(FindUniform(program, "Extra.extra_color", &uniform));
        EXPECT_FALSE(FindUniform(program, "ex.extra_color", &uniform));
        EXPECT_TRUE(IsBlockLocation(Location(program, "fb.tint")));

        // Location -1 (a name the program does not have) changes nothing.
        EnableProgram(context, program);
        // Four vectors make up the one matrix that SetConstantM4 reads.
        const dmVMath::Vector4 values[4] = {};
        SetConstantV4(context, values, 1, INVALID_UNIFORM_LOCATION);
        SetConstantM4(context, values, 1, INVALID_UNIFORM_LOCATION);
        SetSampler(context, INVALID_UNIFORM_LOCATION, 2);
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        DeleteProgram(context, program);
        DeleteContext(context);
    });
}

// Puts caller-owned buffers into set and binding slots and checks which buffer a block then reads
// from. A slot keeps its buffer only if the layout hash matches and the size reaches that of the
// block; otherwise BindUniformBlocks empties the slot and uses the block's own buffer.
TEST(OpenGLUniforms, CallerBuffersServeCompatibleBlocks)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        OpenGLContext* gl = (OpenGLContext*)context;
        Desc d;
        DescribeMainProgram(d);
        HProgram program = NewProgram(context, d.Build(), 0, 0);
        ASSERT_NE(0u, program);
        EnableProgram(context, program);
        const OpenGLUniformBlock& fb = BlockOf(program, Location(program, "fb.tint"));
        // The hash the program holds for set 0, binding 0, where FragmentBlock lives.
        const uint32_t layout = *ToProgram(program)->m_ResourceBindings[0][0].m_LayoutHash;

        // Compatible: same layout, at least as large.
        HUniformBuffer big = NewUniformBuffer(context, 64, layout);
        OpenGLUniformBuffer* big_record = (OpenGLUniformBuffer*)(uintptr_t)big;
        const GLuint big_name = GetGLHandle(gl, big_record->m_Handle);
        EXPECT_EQ(64, GetBufferSize(GL_UNIFORM_BUFFER, big_name));
        // 255 marks a buffer that sits in no slot; the same value comes back after it is disabled
        // or dropped.
        EXPECT_EQ(255, big_record->m_BaseUniformBuffer.m_Binding);
        const float values[4] = {1.5f, 2.5f, 3.5f, 4.5f};
        // Writes bytes 16 to 31, that is floats 4 to 7. The zeros expected before them show that a
        // new buffer starts cleared.
        SetUniformBuffer(context, big, 16, sizeof(values), values);
        EXPECT_EQ((std::vector<float>{0, 0, 0, 0, 1.5f, 2.5f, 3.5f, 4.5f}), Floats(ReadGLBuffer(GL_UNIFORM_BUFFER, big_name, 64), 0, 8));
        EnableUniformBuffer(context, big, 0, 0); // set 0, binding 0
        EXPECT_EQ(big_record, gl->m_CurrentUniformBuffers[0][0]);
        BindUniformBlocks(gl);
        // The caller's buffer takes over the block's own binding point, so the shader needs no
        // change.
        EXPECT_EQ(big_name, BoundUniformBuffer(fb.m_BindingPoint));

        // Smaller than the block: dropped with the warning, the block's
        // own buffer serves the draw.
        HUniformBuffer small = NewUniformBuffer(context, 32, layout);
        OpenGLUniformBuffer* small_record = (OpenGLUniformBuffer*)(uintptr_t)small;
        // Takes the slot over from big. 32 bytes are too few for the 48 of the block.
        EnableUniformBuffer(context, small, 0, 0);
        CapturedLog log;
        BindUniformBlocks(gl);
        std::string text = log.Text();
        // The layouts agree and just the size is wrong, so the message shows the same hash twice,
        // printed as a signed number.
        EXPECT_TRUE(Contains(text, "Uniform buffer with hash " + std::to_string((int32_t)layout) +
                                       " has an incompatible layout with the currently bound program at the shader binding 'FragmentBlock' (hash=" +
                                       std::to_string((int32_t)layout) + ")")) << text;
        // The slot is emptied, so the next draw does not meet the same buffer again.
        EXPECT_EQ(nullptr, gl->m_CurrentUniformBuffers[0][0]);
        EXPECT_EQ(255, small_record->m_BaseUniformBuffer.m_Set);
        EXPECT_EQ(GetGLHandle(gl, fb.m_Handle), BoundUniformBuffer(fb.m_BindingPoint));

        // A different layout is incompatible too.
        HUniformBuffer other = NewUniformBuffer(context, 64, layout + 1);
        // 64 bytes would be enough, so here the hash alone makes it unfit.
        EnableUniformBuffer(context, other, 0, 0);
        BindUniformBlocks(gl);
        EXPECT_EQ(nullptr, gl->m_CurrentUniformBuffers[0][0]);

        // Disabling clears every slot that holds the buffer.
        EnableUniformBuffer(context, big, 0, 0);
        // The buffer now sits in two slots, but its record has room for one pair and keeps the
        // latest, 2 and 7. Disabling therefore has to search the slots instead of trusting the
        // record.
        EnableUniformBuffer(context, big, 2, 7);
        EXPECT_EQ(big_record, gl->m_CurrentUniformBuffers[2][7]);
        EXPECT_EQ(2, big_record->m_BaseUniformBuffer.m_Set);
        EXPECT_EQ(7, big_record->m_BaseUniformBuffer.m_Binding);
        DisableUniformBuffer(context, big);
        EXPECT_EQ(nullptr, gl->m_CurrentUniformBuffers[0][0]);
        EXPECT_EQ(nullptr, gl->m_CurrentUniformBuffers[2][7]);
        EXPECT_EQ(255, big_record->m_BaseUniformBuffer.m_Binding);

        // Deleting does the same.
        EnableUniformBuffer(context, small, 3, 31);
        // The buffer is still in slot 3, 31 when it is deleted; a pointer left there would dangle
        // at the next draw.
        DeleteUniformBuffer(context, small);
        EXPECT_EQ(nullptr, gl->m_CurrentUniformBuffers[3][31]);
        DeleteUniformBuffer(context, big);
        DeleteUniformBuffer(context, other);
        EXPECT_FALSE(glIsBuffer(big_name));

        // Storage buffers are not backed; their slots still work.
        EXPECT_EQ(0u, g_functions.m_NewStorageBuffer(context, 64));
        // A null handle is accepted and has size 0.
        EXPECT_EQ(0u, g_functions.m_GetStorageBufferSize(context, 0));
        // Creating one returns 0, so the test makes the record itself and has to delete it itself.
        OpenGLStorageBuffer* fake = new OpenGLStorageBuffer();
        fake->m_Size = 12;
        HStorageBuffer storage = (HStorageBuffer)(uintptr_t)fake;
        EXPECT_EQ(12u, g_functions.m_GetStorageBufferSize(context, storage));
        // The slots of the function table take the binding before the set, so this lands in [0][1]
        // and the next call in [3][31]. The front end's EnableUniformBuffer takes them the other
        // way round.
        g_functions.m_EnableStorageBuffer(context, storage, 1, 0);
        g_functions.m_EnableStorageBuffer(context, storage, 31, 3);
        g_functions.m_DisableStorageBuffer(context, storage);
        EXPECT_EQ(nullptr, gl->m_CurrentStorageBuffers[0][1]);
        EXPECT_EQ(nullptr, gl->m_CurrentStorageBuffers[3][31]);
        g_functions.m_DeleteStorageBuffer(context, 0);
        // Both slots were cleared by the disable above, so no pointer to the record is left
        // behind.
        delete fake;

        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        DeleteProgram(context, program);
        DeleteContext(context);
    });
}

// Calls the function table directly with a null context, so the range checks have to come before
// any use of it. No window is needed.
TEST(OpenGLUniformsDeathTest, BufferRangesAndSlotsAreChecked)
{
    InstallOpenGLOnce();
    // A record on the stack without a GL buffer behind it; the size of 16 is all that the range
    // check reads.
    OpenGLUniformBuffer record = {};
    record.m_BaseUniformBuffer.m_Size = 16;
    HUniformBuffer buffer = (HUniformBuffer)(uintptr_t)&record;
    const uint8_t data[16] = {0};
    // 8 + 16 = 24 is more than 16.
    EXPECT_DEATH(g_functions.m_SetUniformBuffer(0, buffer, 8, 16, data), AssertRegex("offset + size <= ubo->m_BaseUniformBuffer.m_Size"));
    // In 32 bits the sum would wrap round to 8 and pass, so the check has to add in a wider type.
    EXPECT_DEATH(g_functions.m_SetUniformBuffer(0, buffer, 0xFFFFFFF8u, 16, data), AssertRegex("offset + size <= ubo->m_BaseUniformBuffer.m_Size"));
    EXPECT_DEATH(g_functions.m_EnableStorageBuffer(0, 0, 32, 0), AssertRegex("set < MAX_SET_COUNT && binding < MAX_BINDINGS_PER_SET_COUNT"));
    EXPECT_DEATH(g_functions.m_EnableStorageBuffer(0, 0, 0, 4), AssertRegex("set < MAX_SET_COUNT && binding < MAX_BINDINGS_PER_SET_COUNT"));
    // Binding 0, set 4. Read the other way round, set 0 and binding 4 would be in range and
    // nothing would die.
    EXPECT_DEATH(g_functions.m_EnableUniformBuffer(0, buffer, 0, 4), AssertRegex("set < MAX_SET_COUNT && binding < MAX_BINDINGS_PER_SET_COUNT"));
}

// Follows a constant from SetConstantV4 through the uploaded block to a pixel. The colour is the
// second member, at byte 16, so a wrong offset would show as a wrong colour.
TEST(OpenGLDraw, TriangleTakesTheBlockColour)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        OpenGLContext* gl = (OpenGLContext*)context;
        Desc d;
        d.AddShader(SD::SHADER_TYPE_VERTEX, "#version 300 es\nin vec2 position;\nvoid main() { gl_Position = vec4(position, 0.0, 1.0); }\n");
        d.AddShader(SD::SHADER_TYPE_FRAGMENT,
                    "#version 300 es\nprecision mediump float;\n"
                    "layout(std140) uniform Material { vec4 tint; vec4 color; } m;\n"
                    "out vec4 o;\nvoid main() { o = m.color * m.tint; }\n");
        d.AddType("Material", {d.Member("tint", SD::SHADER_TYPE_VEC4), d.Member("color", SD::SHADER_TYPE_VEC4)});
        d.AddBlock("Material", "m", 0, 0, 0, 32);
        char error[1024] = {0};
        HProgram program = NewProgram(context, d.Build(), error, sizeof(error));
        ASSERT_NE(0u, program) << error;

        // The lower-left half of the surface.
        const float corners[] = {-1, -1, 1, -1, -1, 1};
        HVertexBuffer vertices = NewVertexBuffer(context, sizeof(corners), corners, BUFFER_USAGE_STATIC_DRAW);
        HVertexStreamDeclaration streams = NewVertexStreamDeclaration(context);
        // The stream is tied to the shader's attribute by name, so this has to be the name used in
        // the vertex source.
        AddVertexStream(streams, "position", 2, TYPE_FLOAT, false);
        HVertexDeclaration declaration = NewVertexDeclaration(context, streams);

        BeginFrame(context);
        const int32_t width = (int32_t)GetWidth(context), height = (int32_t)GetHeight(context);
        SetViewport(context, 0, 0, width, height);
        // Opaque blue, a channel the triangle leaves at 0, so covered and uncovered pixels cannot
        // be confused.
        Clear(context, BUFFER_TYPE_COLOR0_BIT, 0, 0, 255, 255, 1.0f, 0);

        EnableProgram(context, program);
        // A tint of ones leaves the product equal to the colour; if tint did not arrive, the
        // triangle would be black.
        const dmVMath::Vector4 tint(1, 1, 1, 1), color(1, 0.5f, 0, 1);
        SetConstantV4(context, &tint, 1, Location(program, "m.tint"));
        SetConstantV4(context, &color, 1, Location(program, "m.color"));
        EnableVertexBuffer(context, vertices, 0);
        EnableVertexDeclaration(context, declaration, 0, 0, program);
        // glDrawArrays below bypasses the adapter's Draw, so the dirty block has to be uploaded by
        // hand.
        BindUniformBlocks(gl);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

        uint8_t inside[4] = {0}, outside[4] = {0};
        // A quarter of the way in is -0.5, -0.5 in clip coordinates, inside the triangle; three
        // quarters is 0.5, 0.5, beyond its long edge. This reads from GL directly, so the bytes
        // come as red, green, blue, alpha.
        glReadPixels(width / 4, height / 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, inside);
        glReadPixels(width * 3 / 4, height * 3 / 4, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, outside);
        EXPECT_EQ(255, inside[0]);
        // 0.5 * 255 = 127.5 may be rounded either way, hence the tolerance of 1.
        EXPECT_NEAR(128, inside[1], 1);
        EXPECT_EQ(0, inside[2]);
        EXPECT_EQ(0, outside[0]);
        EXPECT_EQ(255, outside[2]);

        DisableVertexDeclaration(context, declaration);
        DisableProgram(context);
        // Ends the frame that BeginFrame opened, before the objects it drew with are deleted.
        Flip(context);
        DeleteVertexDeclaration(declaration);
        DeleteVertexStreamDeclaration(streams);
        DeleteVertexBuffer(vertices);
        DeleteProgram(context, program);
        DeleteContext(context);
    });
}
