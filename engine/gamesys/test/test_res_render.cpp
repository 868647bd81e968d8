// The render pipeline's resources: a render prototype's named resources
// and their kinds, an unsupported one refused with nothing kept, render
// targets with their attachment textures, and display profiles reloads.

#include <gtest/gtest.h>

#include "gamesys/compute_ddf.h"
#include "gamesys/resources/res_compute.h"
#include "gamesys/resources/res_render_prototype.h"
#include "gamesys/resources/res_render_target.h"
#include "render/material_ddf.h"
#include "world_fixture.h"

using namespace gamesystest;

namespace
{
    // A lookup that leaves the reference count alone. Tests call it on live resources and then
    // expect them gone after a release, which would fail if it held on to them.
    bool IsLoaded(World& scene, const char* path)
    {
        return dmResource::FindByHash(scene.m_Factory, dmHashString64(path)) != 0;
    }

    // A material over the units program whose samplers, all named tex_a,
    // name the given textures.
    std::vector<uint8_t> MaterialFile(const std::vector<const char*>& textures)
    {
        // Sized once and never grown afterwards, because the message below points straight into
        // this storage.
        std::vector<dmRenderDDF::MaterialDesc::Sampler> samplers(textures.size());
        for (size_t i = 0; i < textures.size(); ++i)
        {
            memset((void*)&samplers[i], 0, sizeof(samplers[i]));
            samplers[i].m_Name = "tex_a";
            samplers[i].m_MaxAnisotropy = 1.0f;
            // Only the pointer is stored, so the strings must live until the message is
            // serialized. The callers pass string literals.
            samplers[i].m_Texture = textures[i];
        }
        dmRenderDDF::MaterialDesc desc;
        memset((void*)&desc, 0, sizeof(desc));
        desc.m_Name = "shared";
        desc.m_Program = "/materials/units.spc";
        desc.m_Samplers.m_Data = samplers.data();
        desc.m_Samplers.m_ArrayCount = (uint32_t)samplers.size();
        dmArray<uint8_t> bytes;
        EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&desc, dmRenderDDF::MaterialDesc::m_DDFDescriptor, bytes));
        return std::vector<uint8_t>(bytes.Begin(), bytes.End());
    }
}

// Samplers that share a texture unit hold one reference to the texture the
// unit ends with: releasing the material (also after a reload) releases
// every texture it named.
TEST(Material, SamplersOfOneUnitReleaseTheirTextures)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            // The order inside a list matters, because the last texture is the one the unit ends
            // with. In the third case four.texturec comes first and last with two.texturec between
            // them, so a reference left over from either replaced sampler would keep a texture
            // loaded.
            const struct
            {
                const char* m_Name;
                std::vector<const char*> m_Textures;
            } cases[] = {
                {"one texture twice", {"/atlas/two.texturec", "/atlas/two.texturec"}},
                {"two textures", {"/atlas/two.texturec", "/atlas/four.texturec"}},
                {"three, one repeated", {"/atlas/four.texturec", "/atlas/two.texturec", "/atlas/four.texturec"}},
            };
            // The cases share one World and one material path, so each create relies on the case
            // before having released /shared.materialc.
            for (const auto& c : cases)
            {
                SCOPED_TRACE(c.m_Name);
                std::vector<uint8_t> file = MaterialFile(c.m_Textures);
                void* resource = 0;
                ASSERT_EQ(dmResource::RESULT_OK,
                          dmResource::CreateResource(scene.m_Factory, "/shared.materialc", file.data(), (uint32_t)file.size(), &resource));
                // Only the last texture is required here, since the shared unit ends with it. The
                // earlier ones are checked after the release.
                EXPECT_TRUE(IsLoaded(scene, c.m_Textures.back()));
                // Reloading the same bytes acquires the same textures again while the material
                // still has its old ones. If the old references were not dropped, the single
                // release below would leave a texture loaded.
                ASSERT_EQ(dmResource::RESULT_OK, dmResource::SetResource(scene.m_Factory, dmHashString64("/shared.materialc"), file.data(),
                                                                         (uint32_t)file.size()));
                dmResource::Release(scene.m_Factory, resource);
                // Both textures are checked in every case, even where the list names only one of
                // them; the other then simply was never loaded.
                EXPECT_FALSE(IsLoaded(scene, "/atlas/two.texturec"));
                EXPECT_FALSE(IsLoaded(scene, "/atlas/four.texturec"));
                EXPECT_FALSE(IsLoaded(scene, "/materials/units.spc"));
            }
        });
}

// A material and a render target become named render resources of the
// instance with kinds 1 and 2 and their handles as values; a recreated
// target's new handle replaces the old one.
TEST(RenderPrototype, NamedResourcesReachTheInstance)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            void* resource = 0;
            CapturedLog log;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/render/pipeline.renderc", &resource)) << log.Text();
            dmGameSystem::RenderScriptPrototype* prototype = (dmGameSystem::RenderScriptPrototype*)resource;
            // An ASSERT, because entries 0 and 1 are indexed below. Entry 0 is the material and
            // entry 1 the render target.
            ASSERT_EQ(2u, prototype->m_RenderResources.Size());
            dmRender::HRenderScriptInstance instance = prototype->m_Instance;
            const dmRender::RenderResource* material = dmRender::GetRenderScriptInstanceRenderResource(instance, dmHashString64("sprites"));
            const dmRender::RenderResource* target = dmRender::GetRenderScriptInstanceRenderResource(instance, dmHashString64("offscreen"));
            ASSERT_NE(nullptr, material);
            ASSERT_NE(nullptr, target);
            EXPECT_EQ(dmRender::RENDER_RESOURCE_TYPE_MATERIAL, material->m_Type);
            EXPECT_EQ(dmRender::RENDER_RESOURCE_TYPE_RENDER_TARGET, target->m_Type);
            // A render resource keeps its value as 64 bits. The material is a pointer, so it goes
            // through uintptr_t before it is widened, while the render target's handle is cast
            // directly.
            EXPECT_EQ((uint64_t)(uintptr_t)((dmGameSystem::MaterialResource*)prototype->m_RenderResources[0])->m_Material,
                      material->m_Resource);
            EXPECT_EQ((uint64_t)((dmGameSystem::RenderTargetResource*)prototype->m_RenderResources[1])->m_RenderTarget, target->m_Resource);

            // A recreated target has a new handle, which the instance then holds.
            const dmGameSystem::RenderTargetResource* held = (dmGameSystem::RenderTargetResource*)prototype->m_RenderResources[1];
            // The bytes of another valid target, used as new content for target.render_targetc.
            // The file nodepth.render_targetc itself is not changed.
            const std::vector<uint8_t> other = scene.RawResource("/render/nodepth.render_targetc");
            // Both ways of recreating the target are tried in turn: first its content is replaced
            // with the other file's bytes, then it is reloaded by path. The second round starts
            // from the target the first one made.
            for (bool reload : {false, true})
            {
                // The handle is copied out first because the resource object stays where it is and
                // the recreation overwrites its m_RenderTarget.
                const dmGraphics::HRenderTarget before = held->m_RenderTarget;
                ASSERT_EQ(dmResource::RESULT_OK, reload ? dmResource::ReloadResource(scene.m_Factory, "/render/target.render_targetc", 0)
                                                        : scene.Replace("/render/target.render_targetc", other));
                // If the handle had stayed the same, the comparison with the instance below would
                // pass even when nothing was updated.
                EXPECT_NE(before, held->m_RenderTarget);
                // Looked up again by name, so the check does not depend on the entry found before
                // the recreation still being the current one.
                target = dmRender::GetRenderScriptInstanceRenderResource(instance, dmHashString64("offscreen"));
                ASSERT_NE(nullptr, target);
                EXPECT_EQ((uint64_t)held->m_RenderTarget, target->m_Resource) << reload;
                EXPECT_EQ(dmRender::RENDER_RESOURCE_TYPE_RENDER_TARGET, target->m_Type);
            }
            dmResource::Release(scene.m_Factory, resource);
            // The prototype held the only reference to the target, so releasing the prototype has
            // to unload it too.
            EXPECT_FALSE(IsLoaded(scene, "/render/target.render_targetc"));
        });
}

// A material, a render target and a compute program add kinds 1, 2 and 3
// in their order. The GL ES 3.0 context has no compute shaders, so the
// test turns the feature on and the compute resource wraps a drawing
// program: only the resource's kind is looked at here.
TEST(RenderPrototype, MaterialTargetAndComputeKindsInOrder)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            ((dmGraphics::GraphicsContext*)scene.m_Graphics)->m_ContextFeatures |= 1u << dmGraphics::CONTEXT_FEATURE_COMPUTE_SHADER;
            dmRenderDDF::ComputeDesc compute;
            // Constants and samplers stay empty, so the file names a shader and nothing else.
            memset((void*)&compute, 0, sizeof(compute));
            compute.m_ComputeProgram = "/builtins/materials/sprite.spc";
            dmArray<uint8_t> compute_file;
            ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&compute, dmRenderDDF::ComputeDesc::m_DDFDescriptor, compute_file));
            void* compute_resource = 0;
            CapturedLog log;
            // Created before the prototype and kept alive, because this path exists only in
            // memory: the prototype can find it only as a resource that is already loaded.
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::CreateResource(scene.m_Factory, "/render/c.computec", compute_file.Begin(),
                                                                        compute_file.Size(), &compute_resource))
                << log.Text();

            // Name and path of each entry. Their order decides the index in m_RenderResources and
            // has to match the kinds array below.
            dmRenderDDF::RenderPrototypeDesc::RenderResourceDesc entries[3] = {{"sprites", "/builtins/materials/sprite.materialc"},
                                                                               {"offscreen", "/render/target.render_targetc"},
                                                                               {"blur", "/render/c.computec"}};
            dmRenderDDF::RenderPrototypeDesc desc;
            memset((void*)&desc, 0, sizeof(desc));
            desc.m_Script = "/render/pipeline.render_scriptc";
            desc.m_RenderResources.m_Data = entries;
            desc.m_RenderResources.m_ArrayCount = 3;
            dmArray<uint8_t> file;
            ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&desc, dmRenderDDF::RenderPrototypeDesc::m_DDFDescriptor, file));
            void* resource = 0;
            ASSERT_EQ(dmResource::RESULT_OK,
                      dmResource::CreateResource(scene.m_Factory, "/render/three.renderc", file.Begin(), file.Size(), &resource))
                << log.Text();
            dmGameSystem::RenderScriptPrototype* prototype = (dmGameSystem::RenderScriptPrototype*)resource;
            ASSERT_EQ(3u, prototype->m_RenderResources.Size());
            // The same pointer shows that the prototype shares the live compute resource and did
            // not create a second one.
            EXPECT_EQ(compute_resource, prototype->m_RenderResources[2]);
            const dmRender::RenderResourceType kinds[] = {dmRender::RENDER_RESOURCE_TYPE_MATERIAL,
                                                          dmRender::RENDER_RESOURCE_TYPE_RENDER_TARGET,
                                                          dmRender::RENDER_RESOURCE_TYPE_COMPUTE};
            for (uint32_t i = 0; i < 3; ++i)
            {
                // The instance is asked by name hash, not by index, which is how the names in the
                // file are shown to have reached it.
                const dmRender::RenderResource* r =
                    dmRender::GetRenderScriptInstanceRenderResource(prototype->m_Instance, dmHashString64(entries[i].m_Name));
                ASSERT_NE(nullptr, r) << entries[i].m_Name;
                EXPECT_EQ(kinds[i], r->m_Type) << entries[i].m_Name;
            }
            // The compute program is a pointer like the material, so it is widened the same way.
            // The ASSERT in the loop has already made sure that "blur" exists.
            EXPECT_EQ((uint64_t)(uintptr_t)((dmGameSystem::ComputeResource*)compute_resource)->m_Program,
                      dmRender::GetRenderScriptInstanceRenderResource(prototype->m_Instance, dmHashString64("blur"))->m_Resource);
            // The compute resource has two owners here, the prototype and this test, so the test's
            // own reference needs a release of its own.
            dmResource::Release(scene.m_Factory, resource);
            dmResource::Release(scene.m_Factory, compute_resource);
        });
}

// A texture among the render resources fails the prototype with -18 and
// releases the script and the resources taken before it; the texture is
// never loaded.
TEST(RenderPrototype, UnsupportedResourceReleasesEverything)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            CapturedLog log;
            void* resource = 0;
            // A failed Get leaves the caller no reference, so there is no release in this test and
            // whatever is still loaded below was left behind by the prototype.
            EXPECT_EQ(dmResource::RESULT_INVALID_FILE_EXTENSION, dmResource::Get(scene.m_Factory, "/render/bad.renderc", &resource));
            EXPECT_TRUE(log.Contains("/render/bad.renderc: render_resources.path /atlas/four.texturec is a texture, a material, a render "
                                     "target or a compute program was expected"))
                << log.Text();
            EXPECT_FALSE(IsLoaded(scene, "/builtins/materials/sprite.materialc"));
            EXPECT_FALSE(IsLoaded(scene, "/render/pipeline.render_scriptc"));
            EXPECT_FALSE(IsLoaded(scene, "/atlas/four.texturec"));
        });
}

// Two colour attachments and a sampled depth buffer register three texture
// resources that borrow the target's textures; a depth attachment of width
// 0 gives neither depth nor stencil; a red clear of the target reads back
// red; releasing the target releases its attachment resources.
TEST(RenderTarget, AttachmentTextures)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            void* resource = 0;
            CapturedLog log;
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/render/target.render_targetc", &resource)) << log.Text();
            dmGameSystem::RenderTargetResource* rt = (dmGameSystem::RenderTargetResource*)resource;
            // An attachment's path is the target's full path, extension included, followed by
            // _color_0, _color_1 or _depth and then .texturec. The arrays names, types and
            // textures run in parallel, so index 2 is the depth buffer in each of them.
            const char* names[] = {"/render/target.render_targetc_color_0.texturec", "/render/target.render_targetc_color_1.texturec",
                                   "/render/target.render_targetc_depth.texturec"};
            dmGraphics::BufferType types[] = {dmGraphics::BUFFER_TYPE_COLOR0_BIT, dmGraphics::BUFFER_TYPE_COLOR1_BIT,
                                              dmGraphics::BUFFER_TYPE_DEPTH_BIT};
            dmGameSystem::TextureResource* textures[] = {rt->m_ColorAttachmentResources[0], rt->m_ColorAttachmentResources[1],
                                                         rt->m_DepthAttachmentResource};
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_TRUE(IsLoaded(scene, names[i])) << names[i];
                ASSERT_NE(nullptr, textures[i]) << names[i];
                // Equal handles show that the texture resource borrows the target's texture and
                // did not make one of its own.
                EXPECT_EQ(dmGraphics::GetRenderTargetTexture(scene.m_Graphics, rt->m_RenderTarget, types[i]), textures[i]->m_Texture);
                // Needed beside the comparison above, which would also hold if both handles were
                // 0.
                EXPECT_NE(0u, textures[i]->m_Texture);
            }
            // The target keeps the hash of each attachment's path at the attachment's index, so
            // slot 1 must match the _color_1 name.
            EXPECT_EQ(dmHashString64(names[1]), rt->m_ColorAttachmentPathHashes[1]);

            const dmGraphics::RenderTargetBindingParams binding;
            dmGraphics::SetRenderTarget(scene.m_Graphics, rt->m_RenderTarget, binding);
            dmGraphics::SetViewport(scene.m_Graphics, 0, 0, 64, 32);
            dmGraphics::Clear(scene.m_Graphics, dmGraphics::BUFFER_TYPE_COLOR0_BIT, 255, 0, 0, 255, 1.0f, 0);
            // The pixel is read while the target is still bound; after the next call the read
            // would no longer come from it.
            EXPECT_EQ((Rgb{255, 0, 0}), scene.PixelAt(10, 10));
            // Handle 0 takes the target off the context before the release further down destroys
            // it.
            dmGraphics::SetRenderTarget(scene.m_Graphics, 0, binding);

            void* plain = 0;
            // The second target is loaded while the first is still held, so each must keep its
            // attachments apart from the other's.
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/render/nodepth.render_targetc", &plain));
            dmGameSystem::RenderTargetResource* nodepth = (dmGameSystem::RenderTargetResource*)plain;
            // The missing depth buffer is checked in three places: no resource pointer, no
            // registered texture path, and texture 0 from the graphics layer.
            EXPECT_EQ(nullptr, nodepth->m_DepthAttachmentResource);
            EXPECT_FALSE(IsLoaded(scene, "/render/nodepth.render_targetc_depth.texturec"));
            EXPECT_EQ(0u, dmGraphics::GetRenderTargetTexture(scene.m_Graphics, nodepth->m_RenderTarget, dmGraphics::BUFFER_TYPE_DEPTH_BIT));
            dmResource::Release(scene.m_Factory, plain);

            dmResource::Release(scene.m_Factory, resource);
            // The test never took a reference to the attachments, so they can only disappear
            // together with the target that registered them.
            for (const char* name : names)
                EXPECT_FALSE(IsLoaded(scene, name)) << name;
        });
}

// A render target without a depth-stencil attachment (one colour
// attachment of 16 x 16, as the packer writes it) loads without a line.
TEST(RenderTarget, NoDepthAttachmentLoadsQuietly)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            const uint8_t bytes[] = {0x0a, 0x04, 0x08, 0x10, 0x10, 0x10};
            // Capturing starts after the World is built, so lines written during its setup do not
            // count against the target.
            CapturedLog log;
            void* resource = 0;
            // The array is const and the parameter is not, hence the cast.
            ASSERT_EQ(dmResource::RESULT_OK,
                      dmResource::CreateResource(scene.m_Factory, "/render/colour.render_targetc", (void*)bytes, sizeof(bytes), &resource));
            EXPECT_FALSE(log.Contains("WARNING")) << log.Text();
            dmResource::Release(scene.m_Factory, resource);
        });
}

// A damaged display-profiles file fails the reload with -13 and keeps the
// previous profiles object.
TEST(DisplayProfiles, DamagedReloadKeepsProfiles)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            void* resource = 0;
            // The reference from this Get keeps the profiles alive, so the damaged file meets a
            // loaded resource to reload.
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/render/profiles.display_profilesc", &resource));
            uint8_t damaged[] = {0x0a, 0xff, 0xff, 0xff, 0x7f};
            EXPECT_EQ(
                dmResource::RESULT_FORMAT_ERROR,
                dmResource::SetResource(scene.m_Factory, dmHashString64("/render/profiles.display_profilesc"), damaged, sizeof(damaged)));
            void* again = 0;
            // A second Get for a loaded path returns the existing object. The same pointer
            // therefore shows that the failed reload neither removed the profiles nor put another
            // object in their place.
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/render/profiles.display_profilesc", &again));
            EXPECT_EQ(resource, again);
            // Each successful Get added a reference, so there are two releases for the one object.
            dmResource::Release(scene.m_Factory, again);
            dmResource::Release(scene.m_Factory, resource);
        });
}
