// Compute programs, the one-layer twins of the built-in text materials,
// the registration table's order and failure rule, and the input
// configuration resources, loaded through the game system's registration.

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "graphics/graphics_adapter.h"
#include "gamesys/compute_ddf.h"
#include "gamesys/resources/res_compute.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_sound.h"
#include "input/input_ddf.h"
#include "render/font_renderer.h"
#include "render/render_compute.h"
#include "world_fixture.h"

using namespace gamesystest;

namespace
{
    // A compute file naming 'program' with one constant and one sampler.
    std::vector<uint8_t> ComputeFile(const char* program)
    {
        // The messages below own nothing: they point at value, constant and sampler on this stack
        // frame, so the file has to be serialized before the function returns. The four components
        // all differ, so a test that reads one back can tell it from its neighbours.
        dmVMath::Vector4 value(0.25f, 0.5f, 0.75f, 1.0f);
        dmRenderDDF::MaterialDesc::Constant constant;
        // Fields not set below must be zero, because the serializer walks the whole message and
        // would follow a garbage pointer or count.
        memset((void*)&constant, 0, sizeof(constant));
        constant.m_Name = "glow";
        constant.m_Type = dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER;
        // The cast only reinterprets the pointer, so it relies on both vector types sharing one
        // layout of four floats.
        constant.m_Value.m_Data = (dmMath::Vector4*)&value;
        constant.m_Value.m_ArrayCount = 1;
        dmRenderDDF::MaterialDesc::Sampler sampler;
        memset((void*)&sampler, 0, sizeof(sampler));
        sampler.m_Name = "texture_sampler";
        sampler.m_MaxAnisotropy = 1.0f;
        dmRenderDDF::ComputeDesc desc;
        memset((void*)&desc, 0, sizeof(desc));
        desc.m_ComputeProgram = program;
        desc.m_Constants.m_Data = &constant;
        desc.m_Constants.m_ArrayCount = 1;
        desc.m_Samplers.m_Data = &sampler;
        desc.m_Samplers.m_ArrayCount = 1;
        dmArray<uint8_t> bytes;
        EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&desc, dmRenderDDF::ComputeDesc::m_DDFDescriptor, bytes));
        // The serialized bytes belong to a local dmArray, so they are copied into a vector that
        // the caller owns.
        return std::vector<uint8_t>(bytes.Begin(), bytes.End());
    }

    // Gives the program handle of a shader resource, to compare with the one a compute resource
    // wraps. The reference is handed back before returning, so the handle stays valid only while
    // something else holds the shader; the callers here ask while their compute resource does.
    dmGraphics::HProgram ProgramOf(HResourceFactory factory, const char* path)
    {
        void* resource = 0;
        EXPECT_EQ(dmResource::RESULT_OK, dmResource::Get(factory, path, &resource));
        dmResource::Release(factory, resource);
        // The shader resource pointer is itself the graphics handle, so it is converted and not
        // dereferenced. That is why it can still be used after the release.
        return (dmGraphics::HProgram)(uintptr_t)resource;
    }
}

// A reload that names another shader makes the compute program of that
// shader: its constants are the new shader's, the old shader is released.
TEST(ComputeResource, ReloadBuildsTheProgramFromTheNewShader)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            // This has to come before the create, which otherwise ends in RESULT_NOT_SUPPORTED.
            // The program is never dispatched; only its handle, constants and samplers are
            // examined.
            SetComputeSupport(scene.m_Graphics, true);
            std::vector<uint8_t> file = ComputeFile("/builtins/materials/sprite.spc");
            void* resource = 0;
            CapturedLog log;
            // The resource is made from memory under a path of its own. The reload below finds it
            // again by the hash of that same path.
            ASSERT_EQ(dmResource::RESULT_OK,
                      dmResource::CreateResource(scene.m_Factory, "/c.computec", file.data(), (uint32_t)file.size(), &resource));
            dmGameSystem::ComputeResource* compute = (dmGameSystem::ComputeResource*)resource;
            const dmGraphics::HProgram sprite_program = dmRender::GetComputeProgram(compute->m_Program);
            EXPECT_EQ(ProgramOf(scene.m_Factory, "/builtins/materials/sprite.spc"), sprite_program);
            // The two shaders are opposites for the file ComputeFile writes. sprite.spc has
            // texture_sampler, which gets unit 0, but no glow; glow.spc has glow but no such
            // sampler, which gives unit -1. Each load therefore logs a line about the name it
            // lacks.
            EXPECT_EQ(0, dmRender::GetComputeProgramSamplerUnit(compute->m_Program, dmHashString64("texture_sampler")));
            EXPECT_EQ(
                1,
                log.Count("Compute /c.computec has specified a constant named 'glow', but it does not exist or isn't used in the shader."));

            // Only the program path differs from the first file. The constant and the sampler are
            // the same, so a change in what can be found comes from the new shader.
            std::vector<uint8_t> reload = ComputeFile("/main/glow.spc");
            ASSERT_EQ(dmResource::RESULT_OK,
                      dmResource::SetResource(scene.m_Factory, dmHashString64("/c.computec"), reload.data(), (uint32_t)reload.size()));
            EXPECT_EQ(resource, (void*)compute);
            // The program is read through the resource again and not from a handle saved earlier,
            // because the reload may have put another one there.
            EXPECT_EQ(ProgramOf(scene.m_Factory, "/main/glow.spc"), dmRender::GetComputeProgram(compute->m_Program));
            dmRender::HConstant glow = 0;
            // An ASSERT, since the values are read through this handle next.
            ASSERT_TRUE(dmRender::GetComputeProgramConstant(compute->m_Program, dmHashString64("glow"), &glow));
            uint32_t count = 0;
            const dmVMath::Vector4* values = dmRender::GetConstantValues(glow, &count);
            ASSERT_EQ(1u, count);
            // Component z is the third of (0.25, 0.5, 0.75, 1.0), so 0.75 shows that the value
            // from the file reached the constant the new shader brought.
            EXPECT_FLOAT_EQ(0.75f, values[0].getZ());
            EXPECT_EQ(-1, dmRender::GetComputeProgramSamplerUnit(compute->m_Program, dmHashString64("texture_sampler")));
            // The log has been capturing since before the first create, so a count of 1 also shows
            // that the first load had no complaint about the sampler.
            EXPECT_EQ(1, log.Count("Compute /c.computec has specified a sampler named 'texture_sampler', but it does not exist or isn't "
                                   "used in the shader."));
            // One release is enough: the create took the only reference, and SetResource hands out
            // none.
            dmResource::Release(scene.m_Factory, resource);
        });
}

// A compute source packed with the game loads as the compute program of
// its shader, with the constant values the source gives.
TEST(ComputeResource, PackedComputeSourceLoads)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            SetComputeSupport(scene.m_Graphics, true);
            void* resource = 0;
            // Get reads the file from the pack by path, where the reload test feeds bytes from
            // memory.
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/main/glow.computec", &resource));
            dmGameSystem::ComputeResource* compute = (dmGameSystem::ComputeResource*)resource;
            EXPECT_EQ(ProgramOf(scene.m_Factory, "/main/glow.spc"), dmRender::GetComputeProgram(compute->m_Program));
            dmRender::HConstant glow = 0;
            ASSERT_TRUE(dmRender::GetComputeProgramConstant(compute->m_Program, dmHashString64("glow"), &glow));
            uint32_t count = 0;
            const dmVMath::Vector4* values = dmRender::GetConstantValues(glow, &count);
            ASSERT_EQ(1u, count);
            // The expected values are those of the packed source. ComputeFile is not used here, so
            // changing its numbers does not affect this test.
            EXPECT_FLOAT_EQ(0.5f, values[0].getY());
            EXPECT_FLOAT_EQ(0.75f, values[0].getZ());
            dmResource::Release(scene.m_Factory, resource);
        });
}

// A built-in text material brings its one-layer twins and hands them to the
// font renderer; they stay loaded as long as it does, and no other material
// loads them.
TEST(MaterialResource, BuiltinTextMaterialsHoldTheirTwins)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            // Each row gives a text material and the paths of its two twins. The paths serve only
            // the loaded checks; the material's own m_TextTwins pointers are checked separately.
            const struct
            {
                const char* m_Material;
                const char* m_Twins[2];
            } sets[] = {
                {"/builtins/fonts/label.materialc",
                 {"/builtins/fonts/label_face.materialc", "/builtins/fonts/label_face_single.materialc"}},
                {"/builtins/fonts/text.materialc", {"/builtins/fonts/text_face.materialc", "/builtins/fonts/text_face_single.materialc"}},
            };
            // The lookup must not add a reference, or the twins would still be found after the
            // material is released.
            auto loaded = [&](const char* path) { return dmResource::FindByHash(scene.m_Factory, dmHashString64(path)) != 0; };
            for (const auto& set : sets)
            {
                // Without this check a twin that something else had loaded would make the later
                // one pass for nothing.
                EXPECT_FALSE(loaded(set.m_Twins[0])) << set.m_Material;
                void* resource = 0;
                ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, set.m_Material, &resource)) << set.m_Material;
                const dmGameSystem::MaterialResource* material = (const dmGameSystem::MaterialResource*)resource;
                const dmGameSystem::MaterialResource* face = (const dmGameSystem::MaterialResource*)material->m_TextTwins[0];
                // Stops the test here if a twin is missing, because face is dereferenced on the
                // next line.
                ASSERT_TRUE(face && material->m_TextTwins[1]) << set.m_Material;
                // The font renderer is asked with the text material's render material and has to
                // answer with the render material of twin 0, which proves the handover and not
                // just the loading.
                EXPECT_EQ(face->m_Material, dmRender::GetFaceOnlyTextMaterial(scene.m_Render, material->m_Material)) << set.m_Material;
                EXPECT_TRUE(loaded(set.m_Twins[0]) && loaded(set.m_Twins[1])) << set.m_Material;
                dmResource::Release(scene.m_Factory, resource);
                // The text material is the only thing released in this loop, so the twins can go
                // away only if it held their references.
                EXPECT_FALSE(loaded(set.m_Twins[0]) || loaded(set.m_Twins[1])) << set.m_Material;
            }
            void* sprite = 0;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/builtins/materials/sprite.materialc", &sprite));
            // An ordinary material leaves the twin slot null, and loading it must not bring in the
            // first row's twins as a side effect.
            EXPECT_FALSE(((const dmGameSystem::MaterialResource*)sprite)->m_TextTwins[0]);
            EXPECT_FALSE(loaded(sets[0].m_Twins[0]));
            dmResource::Release(scene.m_Factory, sprite);
        });
}

// Without compute shaders no compute program is made and nothing stays acquired.
TEST(ComputeResource, ContextsWithoutComputeShadersRefuseIt)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            SetComputeSupport(scene.m_Graphics, false);
            const uint32_t before = dmResource::GetResourceCount(scene.m_Factory);
            // The first test loads these same bytes successfully, so the refusal here comes from
            // the context and not from the file.
            std::vector<uint8_t> file = ComputeFile("/builtins/materials/sprite.spc");
            void* resource = 0;
            CapturedLog log;
            EXPECT_EQ(dmResource::RESULT_NOT_SUPPORTED,
                      dmResource::CreateResource(scene.m_Factory, "/c.computec", file.data(), (uint32_t)file.size(), &resource));
            EXPECT_EQ(1, log.Count("Compute programs are not supported on this context."));
            // A shader acquired before the refusal and then kept would leave this count above the
            // one taken before the create.
            EXPECT_EQ(before, dmResource::GetResourceCount(scene.m_Factory));
        });
}

// The table registers in order and stops at the first type it cannot
// register: the types before it stay, the ones after it are not registered.
TEST(Registration, StopsAtTheFirstFailingResourceType)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        // The contexts and the factory are built by hand because soundc has to be registered
        // before RegisterResourceTypes runs.
        dmGraphics::HContext graphics = graphicstest::NewGLContext(window);
        dmScript::HContext script = dmScript::NewContext(dmScript::ContextParams());
        dmRender::RenderContextParams rp;
        rp.m_ScriptContext = script;
        dmRender::HRenderContext render = dmRender::NewRenderContext(graphics, rp);
        dmResource::NewFactoryParams fp;
        dmResource::SetDefaultNewFactoryParams(&fp);
        HResourceFactory factory = dmResource::NewFactory(&fp, (std::string("archive:") + VK_GAMESYS_PACK).c_str());
        ASSERT_NE(nullptr, factory);
        // Taking the soundc extension first makes the table's own entry for it fail, which fixes
        // the point where registration has to stop.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterType(factory, "soundc", 0, 0, dmGameSystem::ResSoundCreate, 0,
                                                                  dmGameSystem::ResSoundDestroy, 0));
        dmGameSystem::PhysicsContext physics = {};
        CapturedLog log;
        EXPECT_EQ(dmResource::RESULT_ALREADY_REGISTERED, dmGameSystem::RegisterResourceTypes(factory, render, 0, &physics, 0));
        EXPECT_EQ(1, log.Count("Unable to register resource type: soundc (ALREADY_REGISTERED)"));
        HResourceType type = 0;
        // These extensions stand before soundc in the table, so they were registered before the
        // failure and must not be rolled back.
        for (const char* before : {"texturec", "spc", "materialc", "computec"})
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::GetTypeFromExtension(factory, before, &type)) << before;
        // These stand after soundc. Moving a table entry across soundc means moving it between
        // these two lists as well.
        for (const char* after : {"input_bindingc", "gamepadsc", "spritec", "texturesetc"})
            EXPECT_NE(dmResource::RESULT_OK, dmResource::GetTypeFromExtension(factory, after, &type)) << after;
        // The render context was made from the script and graphics contexts, so it is deleted
        // before both of them.
        dmResource::DeleteFactory(factory);
        dmRender::DeleteRenderContext(render, script);
        dmScript::DeleteContext(script);
        dmGraphics::DeleteContext(graphics);
    });
}

// A damaged input binding creates nothing; gamepad maps are not reloaded
// and keep their mappings.
TEST(InputResources, DamagedBindingAndGamepadReload)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            const uint32_t before = dmResource::GetResourceCount(scene.m_Factory);
            uint8_t damaged[] = {0x0a, 0x7f, 0x01};
            void* resource = 0;
            EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR,
                      dmResource::CreateResource(scene.m_Factory, "/bad.input_bindingc", damaged, sizeof(damaged), &resource));
            EXPECT_EQ(before, dmResource::GetResourceCount(scene.m_Factory));

            // Writes a gamepad file with one mapping for the given device. The two files differ
            // only in that name, which later tells which of them the resource holds.
            auto maps_file = [](const char* device)
            {
                dmInputDDF::GamepadMapRuntime map;
                memset((void*)&map, 0, sizeof(map));
                map.m_Device = device;
                map.m_RawMapping = "";
                dmInputDDF::GamepadMapsRuntime maps;
                memset((void*)&maps, 0, sizeof(maps));
                maps.m_Mappings.m_Data = &map;
                maps.m_Mappings.m_ArrayCount = 1;
                dmArray<uint8_t> bytes;
                EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&maps, dmInputDDF::GamepadMapsRuntime::m_DDFDescriptor, bytes));
                return std::vector<uint8_t>(bytes.Begin(), bytes.End());
            };
            std::vector<uint8_t> first = maps_file("Pad One");
            ASSERT_EQ(dmResource::RESULT_OK,
                      dmResource::CreateResource(scene.m_Factory, "/p.gamepadsc", first.data(), (uint32_t)first.size(), &resource));
            std::vector<uint8_t> second = maps_file("Pad Two");
            // The refusal is the expected result: the second file is built just like the first,
            // which was accepted at creation.
            EXPECT_EQ(dmResource::RESULT_NOT_SUPPORTED,
                      dmResource::SetResource(scene.m_Factory, dmHashString64("/p.gamepadsc"), second.data(), (uint32_t)second.size()));
            // The resource pointer is the message itself, with no wrapper around it. It is read
            // after the refused reload, so "Pad One" shows that the old mapping was neither
            // replaced nor freed.
            const dmInputDDF::GamepadMapsRuntime* maps = (const dmInputDDF::GamepadMapsRuntime*)resource;
            ASSERT_EQ(1u, maps->m_Mappings.m_ArrayCount);
            EXPECT_STREQ("Pad One", maps->m_Mappings.m_Data[0].m_Device);
            dmResource::Release(scene.m_Factory, resource);
        });
}
