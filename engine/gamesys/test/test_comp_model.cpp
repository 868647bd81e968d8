// Model components of a packed rig drawn headless: bone game objects,
// equal pixels over the three draw paths, the bone texture, morph weights,
// resources and their reloads, properties and the pool limit.

#include <gtest/gtest.h>

#include <vector>

#include "gamesys/components/comp_model.h"
#include "gamesys/resources/res_render_target.h"
#include "gamesys/model_ddf.h"
#include "gamesys/sprite_ddf.h"
#include "gamesys/scripts/script_model.h"
#include "rig_fixtures.h"
#include "world_fixture.h"

// lua.h and lauxlib.h declare plain C functions without a linkage guard of their own. Included
// bare from C++, their names would be mangled and the linker would not find them in a Lua library
// built as C.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

using namespace gamesystest;

// Declared at global scope because the initialiser of g_AnimationSetType, inside the unnamed
// namespace below, calls it. That call runs during static initialisation, before a test starts.
void ResourceTypeAnimationSet();

namespace
{
    // The animation set type registers through its static registrar.
    const bool g_AnimationSetType = (ResourceTypeAnimationSet(), true);

    // A World that draws what carries the tag "model" and hands out model components with their
    // real type. Its constructor loads no collection, so a test may still change the contexts
    // first, as FullPoolNamesItsSetting does, and must call LoadMain itself before asking for a
    // component.
    struct ModelScene : World
    {
        // max_instances caps the game objects of the scene, and bones made as game objects count
        // towards it. The default leaves plenty of room; FailedRebuildDrawsNothing passes 4, which
        // one model object and its three bones fill exactly.
        explicit ModelScene(dmPlatform::HWindow window, uint32_t max_instances = 1024)
        : World(window, {.m_MaxInstances = max_instances, .m_Tags = {"model"}})
        {
        }

        dmGameSystem::ModelComponent* Model(const char* id, dmGameSystem::ModelWorld** world = 0)
        {
            // Component looks up by object id and component id and hands back an untyped pointer,
            // so the cast holds as long as the component called "model" really is a model. Leave
            // world at 0 when the world behind the component is not needed.
            return (dmGameSystem::ModelComponent*)Component(id, "model", (void**)world);
        }
    };

    // The pixels of a band across the arm's reach.
    std::vector<Rgb> Band(World& scene)
    {
        // Samples the last drawn frame on a grid of 50 by 50 points, row by row from 40 to 236 in
        // steps of 4. A failing index i therefore lies at x = 40 + 4 * (i % 50) and y = 40 + 4 *
        // (i / 50); index 53 is the pixel (52, 44).
        std::vector<Rgb> out;
        for (int32_t y = 40; y < 240; y += 4)
            for (int32_t x = 40; x < 240; x += 4)
                out.push_back(scene.PixelAt(x, y));
        return out;
    }

    // Plays one collection for 8 steps of 0.1 s and returns the sampled pixels of the last frame.
    // They are copied out before the scene is destroyed at the return, so several collections can
    // be drawn one after another in the same window and compared afterwards.
    std::vector<Rgb> Frames(dmPlatform::HWindow window, const char* collection)
    {
        ModelScene scene(window);
        scene.LoadMain(collection);
        for (int i = 0; i < 8; ++i)
            scene.Step(0.1f);
        return Band(scene);
    }

    // Compares two samplings point by point, allowing a difference of 1 per channel for rounding
    // on different draw paths. It also requires something to be drawn, since two black frames
    // would otherwise count as equal. The text in what tells which comparison failed.
    void ExpectSamePixels(const std::vector<Rgb>& a, const std::vector<Rgb>& b, const char* what)
    {
        // The loop indexes b with the size of a, so unequal sizes must stop here. The assertion
        // leaves this helper alone; the calling test goes on with its next comparison.
        ASSERT_EQ(a.size(), b.size());
        uint32_t lit = 0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            // A sample counts as lit when its red channel is not 0, which holds for the orange the
            // models draw here. More than 20 of the 2500 samples must be lit. Counting in a is
            // enough, because b has just been held to within 1 of it.
            lit += a[i].r != 0;
            EXPECT_LE(abs(a[i].r - b[i].r), 1) << what << " at " << i;
            EXPECT_LE(abs(a[i].g - b[i].g), 1) << what << " at " << i;
            EXPECT_LE(abs(a[i].b - b[i].b), 1) << what << " at " << i;
        }
        EXPECT_GT(lit, 20u) << what;
    }
}

// The skinned arm waving for 0.8 s gives the same pixels drawn instanced,
// one draw per model, and skinned on the processor into world space.
TEST(ModelRender, DrawPathsGiveEqualPixels)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        // The local-space frame is the reference for both comparisons. Instanced and world frames
        // are not compared with each other, so these two could differ by up to 2 in a channel
        // while each stays within 1 of the reference.
        const std::vector<Rgb> local = Frames(window, "/model/local.collectionc");
        ExpectSamePixels(local, Frames(window, "/model/instanced.collectionc"), "instanced");
        ExpectSamePixels(local, Frames(window, "/model/world.collectionc"), "world");
    });
}

// Two instanced models of one mesh are one draw; their pixels are apart.
TEST(ModelRender, EqualModelsAreOneInstancedDraw)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/pair.collectionc");
        // A step of zero length still updates and draws, so the frame can be read back while the
        // animation has not moved.
        scene.Step(0.0f);
        EXPECT_EQ(1u, scene.m_RenderObjects);
        dmGameSystem::ModelWorld* world = 0;
        scene.Model("/a", &world);
        // One render object alone would also be the result if a model were left out. The instance
        // count of 2 shows that the single draw carries both, and the two pixels below, 140 rows
        // apart, show that each landed at its own place.
        EXPECT_EQ(2u, world->m_RenderObjects[0].m_InstanceCount);
        EXPECT_EQ(Rgb({255, 128, 64}), scene.PixelAt(100, 60));
        EXPECT_EQ(Rgb({255, 128, 64}), scene.PixelAt(100, 200));
    });
}

// 341 cached matrices are 1023 pixels in one row; 342 need a second row.
TEST(ModelRender, BoneTextureSizes)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        // A matrix takes 3 pixels. 341 * 3 = 1023 still fits a row of 1024, and the texture is
        // made just that wide. 342 * 3 = 1026 does not fit, so the width becomes the full 1024 and
        // the height 2.
        const struct { const char* collection; uint16_t width, height; } cases[] = {
            {"/model/big341.collectionc", 1023, 1},
            {"/model/big171.collectionc", 1024, 2},
        };
        for (const auto& c : cases)
        {
            // A fresh scene for each case gives the second one a world that has no bone texture
            // yet, so its size cannot be left over from the first case.
            ModelScene scene(window);
            scene.LoadMain(c.collection);
            scene.Step(0.0f);
            dmGameSystem::ModelWorld* world = 0;
            scene.Model("/a", &world);
            EXPECT_EQ(c.width, world->m_BoneTextureWidth) << c.collection;
            EXPECT_EQ(c.height, world->m_BoneTextureHeight) << c.collection;
            // Asks the graphics device for the real texture's width as well, so the sizes recorded
            // in the world cannot drift from the texture that was made.
            EXPECT_EQ(c.width, dmGraphics::GetTextureWidth(scene.m_Graphics, world->m_BoneTexture)) << c.collection;
        }
    });
}

// 10 morph targets on a uniform of 2 vectors: the line once, 8 weights.
TEST(ModelRender, MorphWeightsAreCutToTheUniform)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/morph.collectionc");
        // Without an override the rig's weights (all 0, nothing plays) are used.
        const float weights[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        // The weights run from 1 to 10 so that each value names its own position. A shifted or
        // swapped weight would show in the comparison at the end, which equal weights could not
        // reveal.
        dmGameSystem::CompModelSetBlendWeights(scene.Model("/a"), weights, 10);
        CapturedLog log;
        // Two frames are drawn under the captured log. A line written per frame instead of once
        // per cause would appear twice, and the second search below would find it.
        scene.Step(0.0f);
        scene.Step(0.0f);
        const std::string line = "Model mesh has 10 morph targets; material uniform `morph_targets_weights` has 2 vec4 slot(s) (8 weights).";
        const std::string text = log.Text();
        ASSERT_NE(std::string::npos, text.find(line)) << text;
        // The second search starts one character after the first hit, so it can find just a
        // further copy of the line; npos means it was logged once.
        EXPECT_EQ(std::string::npos, text.find(line, text.find(line) + 1));
        dmGameSystem::ModelWorld* world = 0;
        scene.Model("/a", &world);
        // The constants of the draw are read from the world's scratch list. Index 0 is used
        // directly, so an empty list has to stop the test here.
        ASSERT_FALSE(world->m_ScratchConstants.Empty());
        dmRender::HConstant constant = 0;
        ASSERT_TRUE(dmGameSystem::GetRenderConstant(world->m_ScratchConstants[0], dmRender::CONSTANT_MORPH_TARGETS_WEIGHTS, &constant));
        uint32_t count = 0;
        const Vector4* values = dmRender::GetConstantValues(constant, &count);
        ASSERT_EQ(2u, count);
        // Weight i sits in vector i / 4, component i % 4. For i = 5 that is values[1][1], which
        // must hold 6. Weights 9 and 10 have no slot in the two vectors and are dropped.
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ((float)(i + 1), values[i / 4][i % 4]) << i;
    });
}

// A mesh_index matching no model loads and draws nothing; one material
// over a mesh set of three materials gives three entries.
TEST(ModelResource, MeshSelectionAndMaterialEntries)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/three.collectionc");
        scene.Step(0.0f);
        // The component itself exists although its mesh selection matched nothing. An empty
        // selection is a valid model with no meshes, not a load error.
        dmGameSystem::ModelComponent* none = scene.Model("/b");
        ASSERT_NE(nullptr, none);
        EXPECT_EQ(0u, none->m_Resource->m_Meshes.Size());
        EXPECT_EQ(0u, dmGameSystem::CompModelGetMeshCount(none));
        // Both corners start at 9 so that a call that returned without writing them would fail the
        // checks. For a model without meshes the bounds have to be set to a box of zero size at
        // the origin.
        Vector3 min(9.0f), max(9.0f);
        dmGameSystem::CompModelGetAABB(none, &min, &max);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(0.0f, min[i]);
            EXPECT_EQ(0.0f, max[i]);
        }

        dmGameSystem::ModelResource* three = scene.Model("/a")->m_Resource;
        // The one material of the model is repeated until there is an entry per material of the
        // mesh set. The meshes checked below carry the material indices 0, 1 and 2, and each of
        // these must find an entry in this array.
        ASSERT_EQ(3u, three->m_Materials.Size());
        for (uint32_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(three->m_Materials[0].m_Material, three->m_Materials[i].m_Material);
            EXPECT_EQ(-1, three->m_Materials[i].m_MeshSetMaterialIndex);
        }
        ASSERT_EQ(3u, three->m_Meshes.Size());
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(i, three->m_Meshes[i].m_Mesh->m_MaterialIndex);
    });
}

// Bones as game objects: three, bone 0 under the model's object, bone 2
// following the pose; a reload of the model makes them anew.
TEST(ModelComponent, BoneGameObjectsFollowThePose)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/bones.collectionc");
        scene.Step(0.5f);
        dmGameSystem::ModelComponent* c = scene.Model("/a");
        ASSERT_EQ(3u, c->m_NodeInstances.Size());
        // The hierarchy functions used here work on the collection and instance pointers behind
        // the handles, so handles are converted before parents are compared. Bone 0 must hang
        // under the object of the model itself.
        dmGameObject::HCollection collection = scene.m_Collection;
        dmGameObject::Collection* co = dmGameObject::GetCollectionFromHandle(collection);
        EXPECT_EQ(dmGameObject::GetInstanceFromHandle(co, scene.Instance("/a")),
                  dmGameObject::GetParent(co, dmGameObject::GetInstanceFromHandle(co, c->m_NodeInstances[0])));
        // The arm is a plain chain, so bone i has bone i - 1 as its parent. The loop starts at 1
        // because bone 0 has no bone above it and was checked against the model's object.
        for (uint32_t i = 1; i < 3; ++i)
            EXPECT_EQ(dmGameObject::GetInstanceFromHandle(co, c->m_NodeInstances[i - 1]),
                      dmGameObject::GetParent(co, dmGameObject::GetInstanceFromHandle(co, c->m_NodeInstances[i])));
        // Another update without time: the pose stays where the half second left it, and the bone
        // objects' world matrices are read after a step that did not move it.
        scene.Step(0.0f);
        // Bone 2's object sits where the pose puts bone 2, in the model's space.
        const Vector3 pose = dmRig::GetPose(c->m_RigInstance)[2].m_World.m_Translation;
        // The pose is in the model's space, so the world matrix of the model's object carries it
        // into world space. Point3 makes the matrix apply its translation too; a vector would be
        // turned and scaled but not moved.
        const Vector4 expected = *dmGameObject::GetWorldMatrix(scene.Instance("/a")) * Point3(pose);
        const Vector4 actual = dmGameObject::GetWorldMatrix(c->m_NodeInstances[2])->getCol3();
        EXPECT_NEAR(expected.getX(), actual.getX(), 1e-3f);
        EXPECT_NEAR(expected.getY(), actual.getY(), 1e-3f);

        // The component pointer stays valid over the reload while the bone objects behind it are
        // replaced. The identifier is kept as a number, since the old instance may be gone when it
        // is compared.
        const uint64_t before = dmGameObject::GetIdentifier(c->m_NodeInstances[2]);
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(scene.m_Factory, "/model/bones.modelc", 0));
        // Read without a step in between: the bones are already made anew when ReloadResource
        // returns. The count must be 3 again, not 6 with the old handles kept beside the new ones.
        ASSERT_EQ(3u, c->m_NodeInstances.Size());
        EXPECT_NE(before, dmGameObject::GetIdentifier(c->m_NodeInstances[2]));
        scene.Step(0.1f);
        EXPECT_NE(nullptr, c->m_RigInstance);
    });
}

// Models with game-object bones spawned at run time: deleting their
// collection deletes each bone once, whatever order their indices have.
TEST(ModelComponent, SpawnedBoneModelsGoWithTheirCollection)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/bones.collectionc");
        void* prototype = 0;
        // Get takes a reference on the prototype that belongs to the test. It is held over the
        // three spawns and given back by the Release below.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/model/bones.goc", &prototype));
        for (const char* id : {"/spawned0", "/spawned1", "/spawned2"})
        {
            // The instances are spawned while the collection runs, after /a and its bones were
            // made by the load. Their bones thus take instance indices handed out at run time,
            // which is the situation the deletion has to cope with.
            dmGameObject::HInstance instance = 0;
            ASSERT_EQ(dmGameObject::RESULT_OK,
                      dmGameObject::Spawn(scene.m_Collection, (dmGameObject::Prototype*)prototype, "/model/bones.goc", dmHashString64(id), 0,
                                          Point3(0, 0, 0), Quat::identity(), Vector3(1, 1, 1), &instance));
        }
        scene.Step(0.1f);
        dmResource::Release(scene.m_Factory, prototype);
        // The scene deletes the collection on its way out.
    });
}

// "model.max_count" 2: the third model is refused with the shared line.
TEST(ModelComponent, FullPoolNamesItsSetting)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        // Must come before the collection is loaded, because the limit applies to the models that
        // load creates. This is possible since ModelScene loads nothing by itself.
        scene.m_ModelContext.m_MaxModelCount = 2;
        CapturedLog log;
        void* resource = 0;
        // The refused third model fails the load of the whole collection; it is not skipped with
        // the other two kept.
        EXPECT_NE(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/model/many.collectionc", &resource));
        EXPECT_NE(std::string::npos, log.Text().find("Model could not be created since the buffer is full (2). Increase the "
                                                     "'model.max_count' value in [game.project](vorkan://open?path=/game.project)"))
            << log.Text();
        // The expected outcome leaves resource at 0. Should the load succeed after all, the
        // reference is returned so that the failure does not disturb the teardown of the scene.
        if (resource)
            dmResource::Release(scene.m_Factory, resource);
    });
}

// "skin": a number is a type mismatch; an unknown hash logs and is refused.
TEST(ModelComponent, SkinProperty)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/local.collectionc");
        dmGameObject::HInstance a = scene.Instance("/a");
        const HashValue64 model = dmHashString64("model"), skin = dmHashString64("skin");
        // The value is a number where "skin" needs a hash. The refusal for the wrong type must
        // differ from the one below, where the type is right and the name is unknown.
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH,
                  dmGameObject::SetProperty(a, model, skin, dmGameObject::PropertyOptions(), dmGameObject::PropertyVar(1.0f)));
        CapturedLog log;
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE,
                  dmGameObject::SetProperty(a, model, skin, dmGameObject::PropertyOptions(),
                                            dmGameObject::PropertyVar(dmHashString64("nobody"))));
        // A hash was passed, yet the line shows the text 'nobody', so the hash has to be turned
        // back into its string for the message.
        EXPECT_NE(std::string::npos, log.Text().find("Could not find skin 'nobody' on the model.")) << log.Text();
        // A valid skin is accepted after the refused ones, and reading the property returns the
        // hash that was set.
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::SetProperty(a, model, skin, dmGameObject::PropertyOptions(), dmGameObject::PropertyVar(dmHashString64("arm"))));
        dmGameObject::PropertyDesc desc;
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK, dmGameObject::GetProperty(a, model, skin, dmGameObject::PropertyOptions(), desc));
        EXPECT_EQ(dmHashString64("arm"), desc.m_Variant.m_Hash);
    });
}

// A model file that cannot be built (no materials, a missing rig scene)
// is refused at load; as a reload it leaves the model as it was.
TEST(ModelResource, FailedLoadsAndReloadsKeepTheRecord)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/local.collectionc");
        scene.Step(0.1f);
        dmGameSystem::ModelComponent* c = scene.Model("/a");
        dmGameSystem::ModelResource* resource = c->m_Resource;
        // The address of the mesh array is remembered, not its contents. A rebuild from equal data
        // would look the same by value, while an unchanged address shows that the failed reload
        // left the array alone.
        const dmGameSystem::MeshInfo* meshes = resource->m_Meshes.Begin();
        // Each case breaks one thing. The first names the existing rig scene but has no material,
        // which is an error in the file itself; the second has a material but a rig scene that
        // does not exist, which fails as a resource not found.
        const struct { const char* rig_scene; const char* material; dmResource::Result result; } cases[] = {
            {"/model/arm.rigscenec", 0, dmResource::RESULT_FORMAT_ERROR},
            {"/model/missing.rigscenec", "/model/local.materialc", dmResource::RESULT_RESOURCE_NOT_FOUND},
        };
        for (const auto& k : cases)
        {
            dmModelDDF::Model desc;
            // The message struct is filled by hand, so it is cleared first: counts that are not
            // set below must read as 0 and pointers as null when the message is serialised.
            memset(&desc, 0, sizeof(desc));
            desc.m_RigScene = k.rig_scene;
            desc.m_DefaultAnimation = "";
            desc.m_MeshIndex = 0xFFFFFFFF;
            dmModelDDF::Material material;
            memset(&material, 0, sizeof(material));
            material.m_Name = "default";
            material.m_Material = k.material;
            // Without a material the array keeps its count of 0 from the memset. With one it
            // points at the local struct, which lives until the message has been written to bytes.
            if (k.material)
            {
                desc.m_Materials.m_Data = &material;
                desc.m_Materials.m_ArrayCount = 1;
            }
            dmArray<uint8_t> bytes;
            ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&desc, dmModelDDF::Model::m_DDFDescriptor, bytes));
            CapturedLog log;
            // Setting bytes on a loaded path acts as a reload of that resource, which is how the
            // same refusal is tried against a model already in use.
            EXPECT_EQ(k.result, dmResource::SetResource(scene.m_Factory, dmHashString64("/model/local.modelc"), bytes.Begin(), bytes.Size()))
                << k.rig_scene;
            EXPECT_EQ(resource, c->m_Resource);
            EXPECT_EQ(meshes, resource->m_Meshes.Begin());
            EXPECT_EQ(1u, resource->m_Meshes.Size());
            // In the second case this string would read "/model/missing.rigscenec" if the new
            // message had been taken over. In the first case both messages name the same rig
            // scene, so there the array address above is the telling check.
            EXPECT_STREQ("/model/arm.rigscenec", resource->m_Model->m_RigScene);
        }
        // The kept model must still update and draw with its old data after both refusals.
        scene.Step(0.1f);
        EXPECT_NE(nullptr, c->m_RigInstance);
    });
}

// Reloading the mesh set rebuilds the meshes and the rig instance, which
// then point into the new message.
TEST(ModelResource, ReloadedMeshSetIsNotReadFromTheFreedMessage)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/local.collectionc");
        scene.Step(0.1f);
        dmGameSystem::ModelComponent* c = scene.Model("/a");
        // The test reloads the mesh set alone. The change has to travel from there over the rig
        // scene and the model resource to the component, as the checks below look at each of these
        // holders.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(scene.m_Factory, "/rig/arm.meshsetc", 0));
        // Fetched after the reload, since the reload replaces the message and a pointer taken
        // earlier would refer to the old one.
        const dmRigDDF::MeshSet* set = c->m_Resource->m_RigScene->m_MeshSetRes->m_MeshSet;
        // Addresses are compared because the file is unchanged: a pointer into the old message
        // would have pointed at equal values. The resource, the rig instance and the render item
        // each keep a pointer of their own, and each must have been renewed.
        EXPECT_EQ(&set->m_Models.m_Data[0].m_Meshes.m_Data[0], c->m_Resource->m_Meshes[0].m_Mesh);
        ASSERT_NE(nullptr, c->m_RigInstance);
        EXPECT_EQ(set, c->m_RigInstance->m_MeshSet);
        EXPECT_EQ(&set->m_Models.m_Data[0].m_Meshes.m_Data[0], c->m_RenderItems[0].m_Mesh);
        scene.Step(0.1f);
    });
}

namespace
{
    // The animator scene: a model and a script that plays it when told.
    struct AnimatorScene : ModelScene
    {
        // The order matters: the model module and the global results table have to be in the Lua
        // state before LoadMain brings in the script that uses them.
        explicit AnimatorScene(dmPlatform::HWindow window) : ModelScene(window)
        {
            dmGameSystem::ScriptModelRegister(L);
            lua_newtable(L);
            lua_setglobal(L, "results");
            LoadMain("/model/animator.collectionc");
        }

        // Sends an empty message with the given id to the script on /a. Post just queues it, so
        // nothing happens until a later Step delivers it, and several calls before one Step are
        // handled together.
        void Tell(const char* id)
        {
            dmMessage::URL receiver;
            memset(&receiver, 0, sizeof(receiver));
            receiver.m_Socket = dmGameObject::GetMessageSocket(m_Collection);
            receiver.m_Path = dmHashString64("/a");
            receiver.m_Fragment = dmHashString64("script");
            ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::Post(&receiver, &receiver, dmHashString64(id), 0, 0, 0, 0, 0, 0));
        }

        // Joins what the script has put into the global results table and replaces the table with
        // an empty one, so a call returns what came in since the previous call. Nothing recorded
        // gives an empty string.
        std::string Results()
        {
            const int top = lua_gettop(L);
            luaL_loadstring(L, "local r = table.concat(results, ',') results = {} return r");
            // On an error in the chunk pcall leaves the message on the stack in place of the
            // result. It is then returned as the text, so a failing test prints the Lua error.
            lua_pcall(L, 0, 1, 0);
            // The string is copied before the stack is cut back to top, because Lua guarantees the
            // pointer just while the value is on the stack. A null result, from a value that is no
            // string, becomes an empty text.
            std::string out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
            lua_settop(L, top);
            return out;
        }
    };
}

// Without a function the completion is a message to the caller; with one
// the function gets it; an unknown animation logs and calls nothing.
TEST(ModelScript, PlayAnimReportsCompletion)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        const struct { const char* tell; const char* results; const char* log; } cases[] = {
            {"play_message", "message:wave:1", 0},
            {"play_callback", "callback:done:wave:1", 0},
            {"play_unknown", "", "has no animation named 'nothing'"},
        };
        // Each case gets its own scene, so results and running animations of one play cannot reach
        // the next.
        for (const auto& c : cases)
        {
            AnimatorScene scene(window);
            CapturedLog log;
            scene.Tell(c.tell);
            // Six steps of 0.1 s give the message time to be delivered and the play time to finish
            // within 0.6 s.
            for (int i = 0; i < 6; ++i)
                scene.Step(0.1f);
            // The whole result is compared, so a second completion would fail as well. For the
            // unknown animation it must be empty, which shows that its function was not called.
            EXPECT_EQ(c.results, scene.Results()) << c.tell;
            if (c.log)
                EXPECT_NE(std::string::npos, log.Text().find(c.log)) << log.Text();
        }
    });
}

// A play replaced by another, or held when the model goes, frees its
// callback; looping plays never complete.
TEST(ModelScript, ReplacedAndHeldCallbacksAreFreed)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        AnimatorScene scene(window);
        scene.Tell("play_twice");
        // 3 s is five times what PlayAnimReportsCompletion gives its plays to finish. The result
        // must still be empty: neither the replaced play nor the looping one reports. The scene is
        // then destroyed with a play still running.
        for (int i = 0; i < 30; ++i)
            scene.Step(0.1f);
        EXPECT_EQ("", scene.Results());
    });
}

// Script calls around the model's morph weights, bones and bounds: two refused weight tables, a
// valid one that is reset again, a bone without a game object, and the bounding box.
TEST(ModelScript, BlendWeightsBonesAndBounds)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        AnimatorScene scene(window);
        // The four messages are queued first and handled in the single step below. Their results
        // arrive in one string, so the checks search for parts of it and do not depend on the
        // order of the groups.
        for (const char* tell : {"empty_weights", "bad_weights", "weights", "bones"})
            scene.Tell(tell);
        scene.Step(0.0f);
        const std::string r = scene.Results();
        EXPECT_NE(std::string::npos, r.find("error:blend weights table must not be empty (use model.set_blend_weights without "
                                            "weights or pass nil to reset)")) << r;
        EXPECT_NE(std::string::npos, r.find("error:blend weights must be numbers (bad value at index 2)")) << r;
        // The comma is the one Results puts between entries, so this asks for two entries in a
        // row: the weights read back, then a count of 0 after the reset. 0.5 and 0.25 are exact as
        // floats and print without extra digits.
        EXPECT_NE(std::string::npos, r.find("weights:2:0.5:0.25,reset:0")) << r;
        EXPECT_NE(std::string::npos, r.find("bone:no game object found for the bone 'bone1'")) << r;
        EXPECT_NE(std::string::npos, r.find("aabb:3")) << r;
    });
}

// Rig data whose indices leave their arrays is refused on reload, and a
// rig scene naming a missing mesh set keeps what it had.
TEST(ModelResource, RigDataReloadsAreCheckedAndKeepTheRecord)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/local.collectionc");
        dmGameSystem::RigSceneResource* rig = scene.Model("/a")->m_Resource->m_RigScene;
        dmGameSystem::SkeletonResource* skeleton = rig->m_SkeletonRes;
        dmGameSystem::MeshSetResource* mesh_set = rig->m_MeshSetRes;
        // The messages are remembered beside the records that own them. A refused file must leave
        // both alone, while a reload that succeeds may give the same record a new message.
        const dmRigDDF::Skeleton* skeleton_message = skeleton->m_Skeleton;
        const dmRigDDF::MeshSet* mesh_set_message = mesh_set->m_MeshSet;

        std::vector<dmRigFixtures::Bone> bones = dmRigFixtures::Chain(3, 1.0f);
        // A parent must come before its child in the bone list. Bone 2 of this chain of 3 may name
        // 0 or 1; naming 5 breaks the order and also leaves the array.
        bones[2].m_Parent = 5;
        dmRigFixtures::Model model;
        model.m_Name = "arm";
        model.m_Meshes.push_back(dmRigFixtures::ArmMesh(3.0f, 0.4f, 2, 1.0f, 3));
        // The arm mesh has 6 vertices and 12 indices, 0 to 11. The added one becomes index 12 and
        // names vertex 99, far past the last vertex 5, which is what the expected log line
        // reports.
        model.m_Meshes[0].m_Indices.push_back(99);
        dmRigDDF::RigScene desc;
        memset(&desc, 0, sizeof(desc));
        desc.m_Skeleton = "/rig/arm.skeletonc";
        desc.m_AnimationSet = "";
        desc.m_MeshSet = "/rig/missing.meshsetc";
        desc.m_TextureSet = "";
        dmArray<uint8_t> scene_bytes;
        ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&desc, dmRigDDF::RigScene::m_DDFDescriptor, scene_bytes));
        const dmRigFixtures::Bytes skeleton_bytes = dmRigFixtures::WriteSkeleton(bones);
        const dmRigFixtures::Bytes mesh_set_bytes = dmRigFixtures::WriteMeshSet({model}, {"default"});
        // The cases hold pointers into the byte arrays made above, so those arrays have to live
        // until the loop is done. They go from the rig files up to the scene that names them.
        const struct { const char* path; const void* bytes; uint32_t size; dmResource::Result result; const char* log; } cases[] = {
            {"/rig/arm.skeletonc", skeleton_bytes.data(), (uint32_t)skeleton_bytes.size(), dmResource::RESULT_FORMAT_ERROR,
             "bone 2 names parent 5, which does not come before it"},
            {"/rig/arm.meshsetc", mesh_set_bytes.data(), (uint32_t)mesh_set_bytes.size(), dmResource::RESULT_FORMAT_ERROR,
             "index 12 names vertex 99 of 6"},
            {"/model/arm.rigscenec", scene_bytes.Begin(), scene_bytes.Size(), dmResource::RESULT_RESOURCE_NOT_FOUND, 0},
        };
        for (const auto& c : cases)
        {
            CapturedLog log;
            EXPECT_EQ(c.result, dmResource::SetResource(scene.m_Factory, dmHashString64(c.path), (void*)c.bytes, c.size)) << c.path;
            // A refused file leaves its message; the rig scene's reload
            // reloads its rig files in place, so only the records stay.
            if (c.log)
            {
                EXPECT_NE(std::string::npos, log.Text().find(c.log)) << log.Text();
                EXPECT_EQ(skeleton_message, skeleton->m_Skeleton);
                EXPECT_EQ(mesh_set_message, mesh_set->m_MeshSet);
            }
            // Whatever the result, the rig scene must keep pointing at the same two records. A
            // scene that let go of its old files before the new ones were found would fail here in
            // the third case.
            EXPECT_EQ(skeleton, rig->m_SkeletonRes);
            EXPECT_EQ(mesh_set, rig->m_MeshSetRes);
            EXPECT_EQ(3u, rig->m_BindPose.Size());
        }
        // After three refused reloads the model still has to update and draw from the kept data.
        scene.Step(0.1f);
    });
}

// A material asking for metallic-roughness values gets them from the mesh
// set's description (all defaults here), with the component's own
// constants over them and no texture flags.
TEST(ModelRender, PBRConstantsFromTheMeshSetMaterial)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/pbr.collectionc");
        // The component's own tint is set before the first frame, so the values from the mesh set
        // are filled into a constant set that already holds one entry and must not lose it.
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::SetProperty(scene.Instance("/a"), dmHashString64("model"), dmHashString64("tint"),
                                            dmGameObject::PropertyOptions(), dmGameObject::PropertyVar(Vector4(0.0f, 1.0f, 0.0f, 1.0f))));
        scene.Step(0.0f);
        scene.Step(0.0f);
        dmGameSystem::CompRenderConstants* constants = scene.Model("/a")->m_RenderItems[0].m_Constants;
        ASSERT_NE(nullptr, constants);
        // Base colour, metallic and roughness default to 1 and the alpha cutoff to 0.5, with
        // double-sided and unlit both off as 0. Unused components of a vector are 0. The tint is
        // the value set above, not the material's.
        const struct { const char* name; Vector4 value; } cases[] = {
            {"pbrMetallicRoughness.baseColorFactor", Vector4(1.0f, 1.0f, 1.0f, 1.0f)},
            {"pbrMetallicRoughness.metallicAndRoughnessFactor", Vector4(1.0f, 1.0f, 0.0f, 0.0f)},
            {"pbrAlphaCutoffAndDoubleSidedAndIsUnlit", Vector4(0.5f, 0.0f, 0.0f, 0.0f)},
            {"tint", Vector4(0.0f, 1.0f, 0.0f, 1.0f)},
        };
        for (const auto& c : cases)
        {
            dmRender::HConstant constant = 0;
            ASSERT_TRUE(dmGameSystem::GetRenderConstant(constants, dmHashString64(c.name), &constant)) << c.name;
            uint32_t count = 0;
            const Vector4* v = dmRender::GetConstantValues(constant, &count);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(c.value[i], v[0][i]) << c.name << " " << i;
        }
        dmRender::HConstant none = 0;
        // The flags are left out altogether when the group has no texture; they are not written as
        // a vector of zeros. The lookup therefore has to fail here.
        EXPECT_FALSE(dmGameSystem::GetRenderConstant(constants, dmHashString64("pbrMetallicRoughness.metallicRoughnessTextures"), &none));
        EXPECT_FALSE(dmGameSystem::GetRenderConstant(constants, dmHashString64("pbrCommonTextures"), &none));
        // The tinted model draws green.
        EXPECT_EQ(Rgb({0, 255, 0}), scene.PixelAt(80, 100));
    });
}

// A rig scene set in memory to name another mesh set: the models using it
// take the new meshes and draw them.
TEST(ModelResource, RigSceneNamingAnotherMeshSet)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/local.collectionc");
        scene.Step(0.1f);
        dmGameSystem::ModelComponent* c = scene.Model("/a");
        // The starting point of one render item makes the later count of 3 meaningful: it can come
        // from the new mesh set alone.
        ASSERT_EQ(1u, c->m_RenderItems.Size());
        dmRigDDF::RigScene desc;
        memset(&desc, 0, sizeof(desc));
        desc.m_Skeleton = "/rig/arm.skeletonc";
        desc.m_AnimationSet = "/rig/arm.animationsetc";
        desc.m_MeshSet = "/rig/three.meshsetc";
        desc.m_TextureSet = "";
        dmArray<uint8_t> bytes;
        ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&desc, dmRigDDF::RigScene::m_DDFDescriptor, bytes));
        // The rig scene is replaced in memory while the model file stays as it is. The model using
        // it has to notice that its rig scene now leads to another mesh set.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::SetResource(scene.m_Factory, dmHashString64("/model/arm.rigscenec"), bytes.Begin(), bytes.Size()));
        const dmRigDDF::MeshSet* set = c->m_Resource->m_RigScene->m_MeshSetRes->m_MeshSet;
        // No step has run since SetResource, so the render items are rebuilt within that call.
        // Each must point at the mesh of the same position in the new message.
        ASSERT_EQ(3u, c->m_RenderItems.Size());
        for (uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(&set->m_Models.m_Data[0].m_Meshes.m_Data[i], c->m_RenderItems[i].m_Mesh) << i;
        ASSERT_NE(nullptr, c->m_RigInstance);
        EXPECT_EQ(set, c->m_RigInstance->m_MeshSet);
        scene.Step(0.1f);
        EXPECT_EQ(3u, scene.m_RenderObjects);
    });
}

namespace
{
    // Serves two purposes: it is the component id for the property calls and the fragment of the
    // URL when a message goes to the component.
    const HashValue64 MODEL = dmHashString64("model");

    // Returns the result instead of checking it, so a test can expect a refusal as well as a
    // success.
    dmGameObject::PropertyResult SetModelProperty(dmGameObject::HInstance instance, const char* name, const dmGameObject::PropertyVar& value)
    {
        return dmGameObject::SetProperty(instance, MODEL, dmHashString64(name), dmGameObject::PropertyOptions(), value);
    }

    dmGameObject::PropertyVar GetModelProperty(dmGameObject::HInstance instance, const char* name)
    {
        dmGameObject::PropertyDesc desc;
        // A failure is recorded but does not stop the test, and the variant is returned all the
        // same. Where a failing read is the expected outcome, call GetProperty directly, as the
        // check of "texture0" does.
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  dmGameObject::GetProperty(instance, MODEL, dmHashString64(name), dmGameObject::PropertyOptions(), desc)) << name;
        return desc.m_Variant;
    }

    // Copies the four floats of a vector property so that a whole value can be compared at once.
    // It makes sense for variants that hold a vector, since it reads m_V4 without looking at the
    // type.
    std::vector<float> Values(const dmGameObject::PropertyVar& v)
    {
        return std::vector<float>(v.m_V4, v.m_V4 + 4);
    }

    // Posts a message to the model component of one object; the next step delivers it. Messages
    // described by a DDF type take their id from the descriptor's name. Plain ones such as
    // "disable" pass no descriptor and no data and must give the name in message, as there is then
    // nothing else to take it from.
    void PostToModel(ModelScene& scene, const char* id, const dmDDF::Descriptor* descriptor, const void* data, uint32_t size,
                     const char* message = 0)
    {
        dmMessage::URL receiver;
        memset(&receiver, 0, sizeof(receiver));
        receiver.m_Socket = dmGameObject::GetMessageSocket(scene.m_Collection);
        receiver.m_Path = dmHashString64(id);
        receiver.m_Fragment = MODEL;
        const HashValue64 message_id = dmHashString64(message ? message : descriptor->m_Name);
        ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK,
                  dmMessage::Post(&receiver, &receiver, message_id, 0, (uintptr_t)descriptor, data, size, 0));
    }

    // ORANGE is the tint (1, 0.5, 0.25) that /model/local.materialc carries: 0.5 * 255 = 127.5 is
    // drawn as 128 and 0.25 * 255 = 63.75 as 64. BLACK is the background, read where no model
    // covers the pixel.
    const Rgb ORANGE = {255, 128, 64}, GREEN = {0, 255, 0}, BLUE = {0, 0, 255}, BLACK = {0, 0, 0};
}

// A custom per-vertex attribute draws the material's value, then the
// component's once set; an entry not drawn for 31 updates is released and
// made again when the mesh shows.
TEST(ModelAttributes, PerVertexValuesAndEntryAging)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/attr.collectionc");
        scene.Step(0.0f);
        dmGameSystem::ModelComponent* c = scene.Model("/a");
        ASSERT_EQ(1u, c->m_AttributeRenderData.Size());
        // The render item refers to its attribute entry by index, so the entry can give up its
        // buffer and get a new one without the item being changed.
        EXPECT_EQ(0, c->m_RenderItems[0].m_AttributeRenderDataIndex);
        EXPECT_EQ(GREEN, scene.PixelAt(80, 100));
        EXPECT_TRUE(c->m_AttributeRenderData[0].m_InUse);
        EXPECT_NE(0u, c->m_AttributeRenderData[0].m_VertexBuffer);
        // The entry has a vertex buffer for the per-vertex values but no instance declaration, as
        // this model has no per-instance values to feed.
        EXPECT_EQ(nullptr, (void*)c->m_AttributeRenderData[0].m_InstanceDeclaration);

        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  SetModelProperty(scene.Instance("/a"), "shade", dmGameObject::PropertyVar(Vector4(0.0f, 0.0f, 1.0f, 1.0f))));
        scene.Step(0.0f);
        EXPECT_EQ(BLUE, scene.PixelAt(80, 100));

        const uint64_t mesh = c->m_RenderItems[0].m_ModelId;
        ASSERT_TRUE(dmGameSystem::CompModelSetMeshEnabled(c, mesh, false));
        // 20 updates stay below the limit of 31, so the hidden mesh is black while its entry and
        // buffer are still held. The next 20 bring the count to 40, past the limit, and the entry
        // is released.
        for (int i = 0; i < 20; ++i)
            scene.Step(0.0f);
        EXPECT_EQ(BLACK, scene.PixelAt(80, 100));
        EXPECT_TRUE(c->m_AttributeRenderData[0].m_InUse);
        for (int i = 0; i < 20; ++i)
            scene.Step(0.0f);
        EXPECT_FALSE(c->m_AttributeRenderData[0].m_InUse);
        EXPECT_EQ(0u, c->m_AttributeRenderData[0].m_VertexBuffer);
        ASSERT_TRUE(dmGameSystem::CompModelSetMeshEnabled(c, mesh, true));
        scene.Step(0.0f);
        // Blue, not the material's green: the value lives in the component, and the new buffer is
        // filled from it. Releasing the entry loses the buffer but not what was set.
        EXPECT_EQ(BLUE, scene.PixelAt(80, 100));
        EXPECT_TRUE(c->m_AttributeRenderData[0].m_InUse);
    });
}

// Instanced models share one draw while only a per-instance value differs,
// each drawing its own; a per-vertex value of their own splits the run.
TEST(ModelAttributes, InstanceValuesShareADrawVertexValuesSplitIt)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/attr_pair.collectionc");
        scene.Step(0.0f);
        EXPECT_EQ(1u, scene.m_RenderObjects);
        EXPECT_EQ(GREEN, scene.PixelAt(100, 60));
        EXPECT_EQ(GREEN, scene.PixelAt(100, 200));

        // The new "glow" differs on /b alone. It is per instance, so both models stay in one draw;
        // /b turns from green to yellow because the red glow is added to its green shade, and /a
        // keeps its own value.
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  SetModelProperty(scene.Instance("/b"), "glow", dmGameObject::PropertyVar(Vector4(1.0f, 0.0f, 0.0f, 1.0f))));
        scene.Step(0.0f);
        EXPECT_EQ(1u, scene.m_RenderObjects);
        EXPECT_EQ(GREEN, scene.PixelAt(100, 60));
        EXPECT_EQ(Rgb({255, 255, 0}), scene.PixelAt(100, 200));

        // With a blue shade and the red glow /b becomes magenta. A per-vertex value needs other
        // vertex data than /a uses, so the two can no longer share a draw, and their batch keys
        // have to differ.
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  SetModelProperty(scene.Instance("/b"), "shade", dmGameObject::PropertyVar(Vector4(0.0f, 0.0f, 1.0f, 1.0f))));
        scene.Step(0.0f);
        EXPECT_EQ(2u, scene.m_RenderObjects);
        EXPECT_EQ(GREEN, scene.PixelAt(100, 60));
        EXPECT_EQ(Rgb({255, 0, 255}), scene.PixelAt(100, 200));
        EXPECT_NE(scene.Model("/a")->m_RenderItems[0].m_BatchKey, scene.Model("/b")->m_RenderItems[0].m_BatchKey);
    });
}

// Morph weights through a per-instance vec4 attribute: the first four of
// ten, with the attribute's line once.
TEST(ModelAttributes, MorphWeightsThroughTheInstanceAttribute)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/morph_attr.collectionc");
        // The first three weights are drawn as colour, so each has its own value: 0.25 * 255 =
        // 63.75 gives about 64 and 0.5 * 255 = 127.5 about 128, hence the tolerance of 1, while 1
        // gives 255.
        const float weights[10] = {0.25f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        dmGameSystem::CompModelSetBlendWeights(scene.Model("/a"), weights, 10);
        CapturedLog log;
        // Drawn twice for the same reason as in the uniform test: a line logged per frame would be
        // found a second time.
        scene.Step(0.0f);
        scene.Step(0.0f);
        const Rgb p = scene.PixelAt(80, 100);
        EXPECT_NEAR(64, p.r, 1);
        EXPECT_NEAR(128, p.g, 1);
        EXPECT_EQ(255, p.b);
        const std::string line = "Model mesh has 10 morph targets; material instance attribute `morph_targets_weights` has room for 4 "
                                 "weight(s). Increase the attribute vector type. Extra weights are ignored.";
        const std::string text = log.Text();
        ASSERT_NE(std::string::npos, text.find(line)) << text;
        EXPECT_EQ(std::string::npos, text.find(line, text.find(line) + 1));
    });
}

// Material, texture and constant properties: read back, drawn, and a
// texture in one unit alone parts two equal models' batch keys.
TEST(ModelComponent, MaterialTextureAndConstantProperties)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/props.collectionc");
        scene.Step(0.0f);
        dmGameObject::HInstance a = scene.Instance("/a");
        dmGameSystem::ModelComponent* ca = scene.Model("/a");
        dmGameSystem::ModelComponent* cb = scene.Model("/b");
        EXPECT_EQ(dmHashString64("/model/local.materialc"), GetModelProperty(a, "material").m_Hash);
        // Both models start with the same batch key. Without this check the difference found after
        // the texture change would prove nothing.
        EXPECT_EQ(ca->m_RenderItems[0].m_BatchKey, cb->m_RenderItems[0].m_BatchKey);

        const HashValue64 texture = dmHashString64("/atlas/four.texturec");
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK, SetModelProperty(a, "texture3", dmGameObject::PropertyVar(texture)));
        EXPECT_EQ(texture, GetModelProperty(a, "texture3").m_Hash);
        dmGameObject::PropertyDesc empty;
        // Setting unit 3 must leave unit 0 empty. Reading an empty unit is reported as a resource
        // that is not found, not as an unknown property.
        EXPECT_EQ(dmGameObject::PROPERTY_RESULT_RESOURCE_NOT_FOUND,
                  dmGameObject::GetProperty(a, MODEL, dmHashString64("texture0"), dmGameObject::PropertyOptions(), empty));
        // The path names an existing resource of the wrong type, a material where a texture is
        // needed. The test asks for a refusal without fixing which error it is.
        EXPECT_NE(dmGameObject::PROPERTY_RESULT_OK,
                  SetModelProperty(a, "texture1", dmGameObject::PropertyVar(dmHashString64("/model/attr.materialc"))));
        scene.Step(0.0f);
        EXPECT_NE(ca->m_RenderItems[0].m_BatchKey, cb->m_RenderItems[0].m_BatchKey);

        // Nothing has been set on the component yet, so the read falls through to the material's
        // value. After the set below, the same read returns the component's own.
        EXPECT_EQ(std::vector<float>({1.0f, 0.5f, 0.25f, 1.0f}), Values(GetModelProperty(a, "tint")));
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK, SetModelProperty(a, "tint", dmGameObject::PropertyVar(Vector4(0.0f, 0.0f, 1.0f, 1.0f))));
        EXPECT_EQ(std::vector<float>({0.0f, 0.0f, 1.0f, 1.0f}), Values(GetModelProperty(a, "tint")));
        scene.Step(0.0f);
        // The pixel at y = 100 belongs to /a and the one at y = 200 to /b. /b shares the material
        // but must stay orange, so the constant has to be kept per component and not written into
        // the material.
        EXPECT_EQ(BLUE, scene.PixelAt(80, 100));
        EXPECT_EQ(ORANGE, scene.PixelAt(80, 200));

        // A material with custom attributes set later draws them too.
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                  SetModelProperty(a, "material", dmGameObject::PropertyVar(dmHashString64("/model/attr.materialc"))));
        EXPECT_EQ(dmHashString64("/model/attr.materialc"), GetModelProperty(a, "material").m_Hash);
        scene.Step(0.0f);
        EXPECT_EQ(GREEN, scene.PixelAt(80, 100));
        EXPECT_EQ(ORANGE, scene.PixelAt(80, 200));
    });
}

// "disable" hides the model and "enable" shows it; "reset_constant" drops
// a constant; "model_cancel_animation" stops the cursor with the pose kept.
TEST(ModelComponent, Messages)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/local.collectionc");
        scene.Step(0.1f);
        EXPECT_EQ(ORANGE, scene.PixelAt(80, 100));
        dmGameSystem::ModelComponent* c = scene.Model("/a");
        PostToModel(scene, "/a", 0, 0, 0, "disable");
        // The message is handled before the drawing of the same step: no render object is left in
        // this very frame.
        scene.Step(0.1f);
        EXPECT_EQ(0u, scene.m_RenderObjects);
        EXPECT_EQ(BLACK, scene.PixelAt(80, 100));
        PostToModel(scene, "/a", 0, 0, 0, "enable");
        scene.Step(0.1f);
        EXPECT_EQ(ORANGE, scene.PixelAt(80, 100));

        dmGameObject::HInstance a = scene.Instance("/a");
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK, SetModelProperty(a, "tint", dmGameObject::PropertyVar(Vector4(0.0f, 1.0f, 0.0f, 1.0f))));
        scene.Step(0.1f);
        EXPECT_EQ(GREEN, scene.PixelAt(80, 100));
        // The constant is named by its hash in the message. Dropping it uncovers the material's
        // value again, which both the pixel and the property read below have to show.
        dmGameSystemDDF::ResetConstant reset;
        reset.m_NameHash = dmHashString64("tint");
        PostToModel(scene, "/a", dmGameSystemDDF::ResetConstant::m_DDFDescriptor, &reset, sizeof(reset));
        scene.Step(0.1f);
        EXPECT_EQ(ORANGE, scene.PixelAt(80, 100));
        EXPECT_EQ(std::vector<float>({1.0f, 0.5f, 0.25f, 1.0f}), Values(GetModelProperty(a, "tint")));

        dmModelDDF::ModelCancelAnimation cancel;
        PostToModel(scene, "/a", dmModelDDF::ModelCancelAnimation::m_DDFDescriptor, &cancel, sizeof(cancel));
        scene.Step(0.1f);
        const float cancelled = GetModelProperty(a, "cursor").m_Number;
        // A cursor above 0 shows that cancelling stops the animation where it is and does not send
        // it back to the start.
        EXPECT_LT(0.0f, cancelled);
        scene.Step(0.1f);
        scene.Step(0.1f);
        // Compared exactly on purpose: nothing may move the cursor after the cancel, not even by a
        // rounding error, although two more steps of 0.1 s have passed.
        EXPECT_EQ(cancelled, GetModelProperty(a, "cursor").m_Number);
        // The rig no longer counts as animated in the pose cache, yet the model is still drawn
        // from the pose it was left in, as the pixel below shows.
        EXPECT_FALSE(dmRig::HasPoseMatrixCacheAnimatedPose(c->m_RigInstance));
        EXPECT_EQ(ORANGE, scene.PixelAt(80, 100));
    });
}

// Meshes by id from Lua: their bounds, switching one off and on, unknown
// ids; cancel and reset_constant reach the component as messages.
TEST(ModelScript, MeshesCancelAndResetConstant)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        AnimatorScene scene(window);
        scene.Step(0.1f);
        EXPECT_EQ(ORANGE, scene.PixelAt(80, 100));
        scene.Tell("meshes");
        scene.Step(0.1f);
        const std::string r = scene.Results();
        // The long number is 0.2 stored as a float and widened to Lua's double, printed with 14
        // digits. The false after it is the state read back once the mesh was switched off.
        EXPECT_NE(std::string::npos, r.find("mesh:0:3:0.20000000298023,enabled:false,")) << r;
        // The same error stands twice because two separate calls are given the unknown id, and
        // each must raise it.
        EXPECT_NE(std::string::npos, r.find("error:Component #model had no mesh with id nothing,"
                                            "error:Component #model had no mesh with id nothing")) << r;
        EXPECT_EQ(BLACK, scene.PixelAt(80, 100));
        scene.Tell("show");
        scene.Step(0.1f);
        EXPECT_EQ(ORANGE, scene.PixelAt(80, 100));

        dmGameObject::HInstance a = scene.Instance("/a");
        ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK, SetModelProperty(a, "tint", dmGameObject::PropertyVar(Vector4(0.0f, 1.0f, 0.0f, 1.0f))));
        scene.Step(0.1f);
        EXPECT_EQ(GREEN, scene.PixelAt(80, 100));
        scene.Tell("reset_tint");
        scene.Step(0.1f);
        EXPECT_EQ(ORANGE, scene.PixelAt(80, 100));

        // Cancelling through the Lua function must end as the posted message does in the Messages
        // test: the cursor stands still and the pose is no longer counted as animated.
        scene.Tell("cancel");
        scene.Step(0.1f);
        const float cancelled = GetModelProperty(a, "cursor").m_Number;
        scene.Step(0.1f);
        scene.Step(0.1f);
        EXPECT_EQ(cancelled, GetModelProperty(a, "cursor").m_Number);
        EXPECT_FALSE(dmRig::HasPoseMatrixCacheAnimatedPose(scene.Model("/a")->m_RigInstance));
    });
}

namespace
{
    // The constants of a set as name -> value, for comparison.
    void ExpectConstants(dmGameSystem::CompRenderConstants* constants, const std::vector<std::pair<const char*, Vector4>>& expected,
                         const std::vector<const char*>& absent, const char* what)
    {
        // Compares the first vector of each named constant. A constant that is not there ends the
        // helper, so later entries go unchecked, but the calling test continues.
        for (const auto& e : expected)
        {
            dmRender::HConstant constant = 0;
            ASSERT_TRUE(dmGameSystem::GetRenderConstant(constants, dmHashString64(e.first), &constant)) << what << " " << e.first;
            uint32_t count = 0;
            const Vector4* v = dmRender::GetConstantValues(constant, &count);
            for (int i = 0; i < 4; ++i)
                EXPECT_FLOAT_EQ(e.second[i], v[0][i]) << what << " " << e.first << " " << i;
        }
        // These constants must not exist at all. A vector of zeros would also fail, since the
        // lookup would succeed.
        for (const char* name : absent)
        {
            dmRender::HConstant constant = 0;
            EXPECT_FALSE(dmGameSystem::GetRenderConstant(constants, dmHashString64(name), &constant)) << what << " " << name;
        }
    }
}

// A material asking for every group gets each from the mesh set's
// description, texture flags only where a texture is present; a material
// index past the descriptions gets the defaults; a material without
// parameters gets nothing.
TEST(ModelRender, PBRGroupsFromTheDescription)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModelScene scene(window);
        scene.LoadMain("/model/pbr.collectionc");
        // The loaded material is borrowed for its handle, so that its parameter flags can be set
        // below. The description it is filled from is built by hand and does not come from the
        // loaded mesh set.
        dmRender::HMaterial material = scene.Model("/a")->m_Resource->m_Materials[0].m_Material->m_Material;

        dmRigDDF::Material* m = 0;
        const uint8_t empty[1] = {0};
        // Decoding zero bytes yields a message with the declared defaults in its fields, which a
        // memset to 0 would not: the base colour is not set below and is still expected as 1. The
        // one-byte array is there just to have a valid pointer. The message is freed at the end of
        // the test.
        ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::LoadMessage(empty, 0, dmRigDDF::Material::m_DDFDescriptor, (void**)&m));
        // Index 0 is a real texture and must raise its flag; a texture left at its default index
        // counts as absent. Metallic-roughness is the second in its group, so the expected flags
        // are (0, 1, 0, 0).
        m->m_PbrMetallicRoughness.m_MetallicRoughnessTexture.m_Texture.m_Index = 0;
        dmRigDDF::PbrSpecularGlossiness& sg = m->m_PbrSpecularGlossiness;
        sg.m_DiffuseFactor = {0.1f, 0.2f, 0.3f, 0.4f};
        sg.m_SpecularFactor = {0.5f, 0.6f, 0.7f};
        sg.m_GlossinessFactor = 0.8f;
        sg.m_DiffuseTexture.m_Texture.m_Index = 0;
        m->m_Clearcoat.m_ClearcoatFactor = 0.3f;
        m->m_Clearcoat.m_ClearcoatRoughnessFactor = 0.4f;
        // The normal texture is the third of the clear coat group, so index 2 leads to the flags
        // (0, 0, 1, 0). The flag says that a texture is present and does not carry its index.
        m->m_Clearcoat.m_ClearcoatNormalTexture.m_Texture.m_Index = 2;
        m->m_Transmission.m_TransmissionFactor = 0.6f;
        m->m_Ior.m_Ior = 1.5f;
        m->m_Specular.m_SpecularColorFactor = {0.1f, 0.2f, 0.3f};
        m->m_Specular.m_SpecularFactor = 0.9f;
        m->m_Specular.m_SpecularColorTexture.m_Texture.m_Index = 1;
        m->m_Volume.m_ThicknessFactor = 0.25f;
        m->m_Volume.m_AttenuationColor = {0.5f, 0.4f, 0.3f};
        m->m_Volume.m_AttenuationDistance = 7.0f;
        m->m_Sheen.m_SheenColorFactor = {0.2f, 0.3f, 0.4f};
        m->m_Sheen.m_SheenRoughnessFactor = 0.6f;
        m->m_Sheen.m_SheenRoughnessTexture.m_Texture.m_Index = 3;
        m->m_EmissiveStrength.m_EmissiveStrength = 2.5f;
        m->m_Iridescence.m_IridescenceFactor = 0.7f;
        m->m_Iridescence.m_IridescenceIor = 1.4f;
        m->m_Iridescence.m_IridescenceThicknessMin = 120.0f;
        m->m_Iridescence.m_IridescenceThicknessMax = 380.0f;
        m->m_Iridescence.m_IridescenceThicknessTexture.m_Texture.m_Index = 0;
        m->m_AlphaCutoff = 0.25f;
        m->m_DoubleSided = true;
        m->m_Unlit = true;
        m->m_OcclusionTexture.m_Texture.m_Index = 0;

        // The smallest chain the call can follow: resource, rig scene, mesh set, one material.
        // These are locals that borrow m, so m must stay alive until the last FillPBRConstants
        // call.
        dmRigDDF::MeshSet set;
        memset(&set, 0, sizeof(set));
        set.m_Materials.m_Data = m;
        set.m_Materials.m_ArrayCount = 1;
        dmGameSystem::MeshSetResource mesh_set = {&set, 0};
        dmGameSystem::RigSceneResource rig;
        rig.m_MeshSetRes = &mesh_set;
        dmGameSystem::ModelResource resource;
        resource.m_RigScene = &rig;

        dmRenderDDF::MaterialDesc::PbrParameters all;
        // Sets each byte to 1, which turns on the flag of every group at once, so a group added to
        // the parameters later is requested here too.
        memset(&all, 1, sizeof(all));
        dmRender::SetMaterialPBRParameters(material, &all);
        // Starts as null; the call creates the set when it has something to write, and the test
        // then owns it and destroys it below.
        dmGameSystem::CompRenderConstants* constants = 0;
        ASSERT_TRUE(dmGameSystem::FillPBRConstants(&resource, 0, &constants, material, 0));
        ExpectConstants(constants,
                        {
                            {"pbrMetallicRoughness.baseColorFactor", Vector4(1.0f, 1.0f, 1.0f, 1.0f)},
                            {"pbrMetallicRoughness.metallicRoughnessTextures", Vector4(0.0f, 1.0f, 0.0f, 0.0f)},
                            {"pbrSpecularGlossiness.diffuseFactor", Vector4(0.1f, 0.2f, 0.3f, 0.4f)},
                            {"pbrSpecularGlossiness.specularAndSpecularGlossinessFactor", Vector4(0.5f, 0.6f, 0.7f, 0.8f)},
                            {"pbrSpecularGlossiness.specularGlossinessTextures", Vector4(1.0f, 0.0f, 0.0f, 0.0f)},
                            {"pbrClearCoat.clearCoatAndClearCoatRoughnessFactor", Vector4(0.3f, 0.4f, 0.0f, 0.0f)},
                            {"pbrClearCoat.clearCoatTextures", Vector4(0.0f, 0.0f, 1.0f, 0.0f)},
                            {"pbrTransmission.transmissionFactor", Vector4(0.6f, 0.0f, 0.0f, 0.0f)},
                            {"pbrIor.ior", Vector4(1.5f, 0.0f, 0.0f, 0.0f)},
                            {"pbrSpecular.specularColorAndSpecularFactor", Vector4(0.1f, 0.2f, 0.3f, 0.9f)},
                            {"pbrSpecular.specularTextures", Vector4(0.0f, 1.0f, 0.0f, 0.0f)},
                            {"pbrVolume.thicknessFactorAndAttenuationColor", Vector4(0.25f, 0.5f, 0.4f, 0.3f)},
                            {"pbrVolume.attenuationDistance", Vector4(7.0f, 0.0f, 0.0f, 0.0f)},
                            {"pbrSheen.sheenColorAndRoughnessFactor", Vector4(0.2f, 0.3f, 0.4f, 0.6f)},
                            {"pbrSheen.sheenTextures", Vector4(0.0f, 1.0f, 0.0f, 0.0f)},
                            {"pbrEmissiveStrength.emissiveStrength", Vector4(2.5f, 0.0f, 0.0f, 0.0f)},
                            {"pbrIridescence.iridescenceFactorAndIorAndThicknessMinMax", Vector4(0.7f, 1.4f, 120.0f, 380.0f)},
                            {"pbrIridescence.iridescenceTextures", Vector4(0.0f, 1.0f, 0.0f, 0.0f)},
                            {"pbrAlphaCutoffAndDoubleSidedAndIsUnlit", Vector4(0.25f, 1.0f, 1.0f, 0.0f)},
                            {"pbrCommonTextures", Vector4(0.0f, 1.0f, 0.0f, 0.0f)},
                        },
                        {"pbrTransmission.transmissionTextures", "pbrVolume.volumeTextures"}, "described");

        dmGameSystem::CompRenderConstants* defaults = 0;
        // Material index 5 lies past the single description. That is no error: the call still
        // returns true and writes default values, with none of the texture flags listed as absent
        // below.
        ASSERT_TRUE(dmGameSystem::FillPBRConstants(&resource, 0, &defaults, material, 5));
        ExpectConstants(defaults,
                        {
                            {"pbrMetallicRoughness.baseColorFactor", Vector4(1.0f, 1.0f, 1.0f, 1.0f)},
                            {"pbrMetallicRoughness.metallicAndRoughnessFactor", Vector4(1.0f, 1.0f, 0.0f, 0.0f)},
                            {"pbrSpecularGlossiness.specularAndSpecularGlossinessFactor", Vector4(1.0f, 1.0f, 1.0f, 1.0f)},
                            {"pbrSpecular.specularColorAndSpecularFactor", Vector4(1.0f, 1.0f, 1.0f, 1.0f)},
                            {"pbrVolume.thicknessFactorAndAttenuationColor", Vector4(0.0f, 1.0f, 1.0f, 1.0f)},
                            {"pbrVolume.attenuationDistance", Vector4(-1.0f, 0.0f, 0.0f, 0.0f)},
                            {"pbrSheen.sheenColorAndRoughnessFactor", Vector4(0.0f, 0.0f, 0.0f, 0.0f)},
                            {"pbrEmissiveStrength.emissiveStrength", Vector4(1.0f, 0.0f, 0.0f, 0.0f)},
                            {"pbrIridescence.iridescenceFactorAndIorAndThicknessMinMax", Vector4(0.0f, 1.3f, 100.0f, 400.0f)},
                            {"pbrAlphaCutoffAndDoubleSidedAndIsUnlit", Vector4(0.5f, 0.0f, 0.0f, 0.0f)},
                        },
                        {"pbrMetallicRoughness.metallicRoughnessTextures", "pbrSpecularGlossiness.specularGlossinessTextures",
                         "pbrClearCoat.clearCoatTextures", "pbrSheen.sheenTextures", "pbrCommonTextures"},
                        "defaults");

        dmRenderDDF::MaterialDesc::PbrParameters none;
        // With the flags cleared the material asks for nothing, so the call returns false and
        // makes no set. The pointer stays null and there is nothing to destroy for it.
        memset(&none, 0, sizeof(none));
        dmRender::SetMaterialPBRParameters(material, &none);
        dmGameSystem::CompRenderConstants* untouched = 0;
        EXPECT_FALSE(dmGameSystem::FillPBRConstants(&resource, 0, &untouched, material, 0));
        EXPECT_EQ(nullptr, untouched);

        dmGameSystem::DestroyRenderConstants(constants);
        dmGameSystem::DestroyRenderConstants(defaults);
        dmDDF::FreeMessage(m);
    });
}

// A reload whose bones cannot be made (the collection is full while the
// old bones are still being deleted) leaves a model that draws nothing and
// is destroyed with its collection.
TEST(ModelComponent, FailedRebuildDrawsNothing)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        // Room for 4 objects: the model's own and its three bones. During the reload the old bones
        // still hold their places until the frame's deletions are done, so three new ones cannot
        // be made.
        ModelScene scene(window, 4);
        scene.LoadMain("/model/bones.collectionc");
        scene.Step(0.1f);
        EXPECT_EQ(ORANGE, scene.PixelAt(80, 100));
        dmGameSystem::ModelComponent* c = scene.Model("/a");
        ASSERT_EQ(3u, c->m_NodeInstances.Size());
        CapturedLog log;
        // The reload itself succeeds, because the file is good. It is the component that fails to
        // rebuild from it, which shows in the log and in the emptied component, not in this
        // result.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(scene.m_Factory, "/model/bones.modelc", 0));
        EXPECT_NE(std::string::npos, log.Text().find("Failed to create game objects for bones in model.")) << log.Text();
        // A failed rebuild must leave nothing half made: no rig instance, no render items and no
        // bone handles. The step below then has to get through an update and a draw with this
        // empty component.
        EXPECT_EQ(nullptr, c->m_RigInstance);
        EXPECT_EQ(0u, c->m_RenderItems.Size());
        EXPECT_EQ(0u, c->m_NodeInstances.Size());
        scene.Step(0.1f);
        EXPECT_EQ(0u, scene.m_RenderObjects);
        EXPECT_EQ(BLACK, scene.PixelAt(80, 100));
    });
}

// A custom attribute's value, the material's and then the component's, in
// each vertex space: local through the attribute buffer, world written
// into the material's own vertex layout.
TEST(ModelAttributes, ValuesInBothVertexSpaces)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        // The same checks run for both collections, so the two ways of feeding the attribute must
        // agree in what they draw, before and after the component sets its own value.
        for (const char* collection : {"/model/attr.collectionc", "/model/attr_world.collectionc"})
        {
            ModelScene scene(window);
            scene.LoadMain(collection);
            scene.Step(0.0f);
            EXPECT_EQ(GREEN, scene.PixelAt(80, 100)) << collection;
            ASSERT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                      SetModelProperty(scene.Instance("/a"), "shade", dmGameObject::PropertyVar(Vector4(0.0f, 0.0f, 1.0f, 1.0f))));
            scene.Step(0.0f);
            EXPECT_EQ(BLUE, scene.PixelAt(80, 100)) << collection;
        }
    });
}

// A material entry that names a render target draws the target's first
// colour attachment as it is at draw time: after the target is set from
// another target's file and after a reload of its unchanged file (each
// makes new attachments), the draw binds the new attachment's texture.
TEST(ModelRender, RenderTargetTextureAfterTheTargetIsRecreated)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            ModelScene scene(window);
            scene.LoadMain("/model/target.collectionc");
            const char* path = "/render/target.render_targetc";
            void* resource = 0;
            // The test's own reference keeps the record alive, and the same pointer is read after
            // each change. The record stays in place while its attachments are replaced, which is
            // why target is not fetched again in the loop.
            ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, path, &resource));
            const dmGameSystem::RenderTargetResource* target = (const dmGameSystem::RenderTargetResource*)resource;
            dmGameSystem::ModelWorld* world = 0;
            ASSERT_NE(nullptr, scene.Model("/a", &world));
            const std::vector<uint8_t> other = scene.RawResource("/render/nodepth.render_targetc");
            const char* steps[] = {"as loaded", "set from another target", "reloaded unchanged"};
            for (const char* step : steps)
            {
                SCOPED_TRACE(step);
                // The steps are told apart by address, which works because step is copied from the
                // same array. The first pass matches neither branch and draws the target as it was
                // loaded.
                if (step == steps[1])
                    ASSERT_EQ(dmResource::RESULT_OK, scene.Replace(path, other));
                else if (step == steps[2])
                    ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(scene.m_Factory, path, 0));
                scene.Step(0.1f);
                // Both assertions guard the comparison below, which indexes the first render
                // object and reads through the first attachment.
                ASSERT_LE(1u, world->m_RenderObjects.Size());
                ASSERT_NE(nullptr, target->m_ColorAttachmentResources[0]);
                // Both sides are read after the draw. A texture handle remembered when the
                // material was loaded would match in the first pass and differ once the target had
                // made new attachments.
                EXPECT_EQ(target->m_ColorAttachmentResources[0]->m_Texture, world->m_RenderObjects[0].m_Textures[0]);
            }
            dmResource::Release(scene.m_Factory, resource);
        });
}
