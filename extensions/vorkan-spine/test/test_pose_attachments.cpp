/*
 * Exercises the Spine C runtime call by call: bone poses, slot attachments, regions, sequences,
 * meshes, attachment loaders and what a skin change does to live skeletons. A typical test builds
 * skeleton data in code or reads it from JSON, creates a skeleton, poses it with a world transform
 * update and compares plain fields. Skeletons point into their data, so teardown runs skeleton
 * first, data second. Some tests count on a memory checker such as ASan to catch reads of freed
 * memory. The y-down switch and the list of live skeletons belong to the whole process, so tests
 * must restore the one and count the other from its starting value.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <string.h>

#include <string>

#include "skeleton_builder.h"
#include "spine/SkeletonReader.h"
#include "test_texture_set.h"

// Looks for the object by address in the list that spSkeleton_updateWorldTransform walks. A bone
// or constraint missing from that list is passed over by the update.
static bool InCache(const spSkeleton* skeleton, const void* object)
{
    for (int i = 0; i < skeleton->updateCacheCount; ++i)
        if (skeleton->updateCache[i].object == object)
            return true;
    return false;
}

// Only the hand is listed in the skin, yet the arm is skin-required too. Selecting the skin has to
// wake the parents of a listed bone as well, since the hand's world position is built from the
// arm's.
TEST(SpinePose, SkinRequiredBoneActiveOnlyWithItsSkin)
{
    SkeletonBuilder builder;
    builder.Bone("root", -1, 0, 0, 0, 0);
    builder.Bone("arm", 0, 10, 0, 0, 5)->skinRequired = SP_TRUE;
    spBoneData* hand = builder.Bone("hand", 1, 5, 0, 0, 2);
    hand->skinRequired = SP_TRUE;
    spSkin* skin = builder.AddSkin("armed");
    // The skin lists bone data, not posed bones. The list must be filled before a skeleton selects
    // the skin, because the active flags are worked out at that moment.
    spBoneDataArray_add(skin->bones, hand);
    spSkeletonData* data = builder.Build();
    spSkeleton* skeleton = spSkeleton_create(data);
    spBone* arm = skeleton->bones[1];
    spBone* handBone = skeleton->bones[2];
    // With no skin set, a skin-required bone stays inactive and is left out of the update cache.
    EXPECT_FALSE(handBone->active);
    EXPECT_FALSE(InCache(skeleton, handBone));
    spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_NONE);
    // The update passes over the inactive hand, so its world x keeps its initial zero instead of
    // becoming 15.
    EXPECT_EQ(0.0f, handBone->worldX);

    // An unknown name returns 0 and leaves the current skin, here none, as it was.
    EXPECT_EQ(0, spSkeleton_setSkinByName(skeleton, "missing"));
    EXPECT_EQ(nullptr, skeleton->skin);
    EXPECT_EQ(1, spSkeleton_setSkinByName(skeleton, "armed"));
    EXPECT_TRUE(handBone->active);
    EXPECT_TRUE(arm->active);
    EXPECT_TRUE(InCache(skeleton, handBone));
    spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_NONE);
    // Root at 0, arm 10 along x, hand 5 further, no rotation: 0 + 10 + 5 = 15.
    EXPECT_FLOAT_EQ(15.0f, handBone->worldX);
    spSkeleton_dispose(skeleton);
    spSkeletonData_dispose(data);
}

// The update cache is built by walking the order numbers and taking one constraint for each, with
// IK looked up before transform constraints. A transform constraint that shares an IK constraint's
// order is therefore not run.
TEST(SpinePose, SharedOrderUpdatesOnlyTheFirstFound)
{
    SkeletonBuilder builder;
    builder.Bone("root", -1, 0, 0, 0, 0);
    builder.Bone("a", 0, 10, 0, 0, 10);
    builder.Bone("target", 0, 0, 10, 0, 0);
    spIkConstraintData* ik = builder.Ik("ik", {1}, 2, 1);
    spTransformConstraintData* transform = builder.Transform("t", {1}, 2);
    transform->order = ik->order;
    // With full x mix the transform constraint would pull bone "a" from x 10 to the target's x 0,
    // so a run of it would show in worldX.
    transform->mixX = 1;
    spSkeletonData* data = builder.Build();
    spSkeleton* skeleton = spSkeleton_create(data);
    EXPECT_TRUE(InCache(skeleton, skeleton->ikConstraints[0]));
    EXPECT_FALSE(InCache(skeleton, skeleton->transformConstraints[0]));
    // IK turns the bone about its own origin, so worldX stays 10 although the IK constraint does
    // run.
    spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_NONE);
    EXPECT_FLOAT_EQ(10.0f, skeleton->bones[1]->worldX); // not moved onto the target by the transform
    spSkeleton_dispose(skeleton);
    spSkeletonData_dispose(data);
}

// In this inherit mode the parent decides only where the child sits. The child's axes come from
// its own rotation and are then scaled by the skeleton. If the root's 60 degrees were inherited,
// the angle would be 90 and a would drop to about 0.
TEST(SpinePose, OnlyTranslationIgnoresParentRotation)
{
    SkeletonBuilder builder;
    builder.Bone("root", -1, 0, 0, 60, 0);
    builder.Bone("child", 0, 10, 0, 30, 0)->inherit = SP_INHERIT_ONLYTRANSLATION;
    spSkeletonData* data = builder.Build();
    spSkeleton* skeleton = spSkeleton_create(data);
    // The skeleton's x scale multiplies the top row of the matrix, a and b, and leaves c and d
    // alone.
    skeleton->scaleX = 2;
    spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_NONE);
    const spBone* child = skeleton->bones[1];
    float r = 30 * 0.017453292f;
    // For 30 degrees the four values are about 1.732, -1, 0.5 and 0.866.
    EXPECT_NEAR(cosf(r) * 2, child->a, 1e-5);
    EXPECT_NEAR(-sinf(r) * 2, child->b, 1e-5);
    EXPECT_NEAR(sinf(r), child->c, 1e-5);
    EXPECT_NEAR(cosf(r), child->d, 1e-5);
    spSkeleton_dispose(skeleton);
    spSkeletonData_dispose(data);
}

TEST(SpinePose, YDownFlipsTheRoot)
{
    SkeletonBuilder builder;
    builder.Bone("root", -1, 3, 4, 30, 0);
    spSkeletonData* data = builder.Build();
    spSkeleton* skeleton = spSkeleton_create(data);
    skeleton->y = 100;
    spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_NONE);
    // Saved by value, since the next update overwrites the same bone.
    float c = skeleton->root->c, d = skeleton->root->d;
    spBone_setYDown(1);
    spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_NONE);
    // The switch is global to the process, so it goes back before the checks and later tests find
    // y up again.
    spBone_setYDown(0);
    EXPECT_FLOAT_EQ(-c, skeleton->root->c);
    EXPECT_FLOAT_EQ(-d, skeleton->root->d);
    // The root's local y of 4 is flipped, the skeleton's own y is not: 100 - 4 = 96, where y up
    // gives 104.
    EXPECT_FLOAT_EQ(96.0f, skeleton->root->worldY);
    spSkeleton_dispose(skeleton);
    spSkeletonData_dispose(data);
}

// One call turns local values into a world matrix, the other works back from the matrix to the
// applied values. Run in turn, they have to return the numbers put in, for both inherit modes in
// the list.
TEST(SpinePose, AppliedTransformRoundTrips)
{
    SkeletonBuilder builder;
    builder.Bone("root", -1, 5, -3, 20, 0);
    builder.Bone("child", 0, 7, 2, 35, 10);
    spSkeletonData* data = builder.Build();
    spSkeleton* skeleton = spSkeleton_create(data);
    // The child's matrix is computed against its parent's, so the root needs a valid world
    // transform before the loop, which updates only the child.
    spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_NONE);
    const spInherit modes[] = {SP_INHERIT_NORMAL, SP_INHERIT_ONLYTRANSLATION};
    spBone* child = skeleton->bones[1];
    for (spInherit mode : modes)
    {
        child->inherit = mode;
        child->rotation = 35;
        // Position (7, 2), rotation 35, scale 1.5 by 0.75, no shear. With unequal scales, a mix-up
        // of the two axes would show.
        spBone_updateWorldTransformWith(child, 7, 2, 35, 1.5f, 0.75f, 0, 0);
        spBone_updateAppliedTransform(child);
        EXPECT_NEAR(7, child->appliedX, 1e-4) << mode;
        EXPECT_NEAR(2, child->appliedY, 1e-4) << mode;
        // Angles come back through an arctangent and are converted to degrees, which enlarges
        // rounding errors, so they get a wider tolerance than lengths.
        EXPECT_NEAR(35, child->appliedRotation, 1e-3) << mode;
        EXPECT_NEAR(1.5f, child->appliedScaleX, 1e-4) << mode;
        EXPECT_NEAR(0.75f, child->appliedScaleY, 1e-4) << mode;
        EXPECT_NEAR(0, child->appliedShearY, 1e-3) << mode;
    }
    spSkeleton_dispose(skeleton);
    spSkeletonData_dispose(data);
}

// Setting an attachment has three outcomes here. The same attachment changes nothing; another one
// with the same timeline attachment keeps the deform but resets the sequence index to -1; one that
// shares no deform keys drops the deform as well.
TEST(SpineSlot, SettingTheShownAttachmentKeepsDeformAndSequence)
{
    SkeletonBuilder builder;
    builder.Bone("root", -1, 0, 0, 0, 0);
    builder.Slot("slot", 0, "mesh");
    spMeshAttachment* mesh = builder.Mesh(0, "mesh", {0, 0, 1, 0, 0, 1}, {0, 1, 2});
    // A linked mesh made this way takes over its parent's timeline attachment, so deform keys made
    // for the parent fit it too.
    spMeshAttachment* linked = spMeshAttachment_newLinkedMesh(mesh);
    spSkin_setAttachment(builder.DefaultSkin(), 0, "linked", &linked->super.super);
    spRegionAttachment* region = builder.Region(0, "region", 1, 1);
    spSkeletonData* data = builder.Build();
    spSkeleton* skeleton = spSkeleton_create(data);
    spSlot* slot = skeleton->slots[0];
    // The size of a deform for three unweighted vertices, two floats each. Only the count matters
    // here, as nothing computes vertices from the slot.
    slot->deformCount = 6;
    slot->sequenceIndex = 2;
    // The slot already shows this mesh from its setup pose, so the call has nothing to do.
    spSlot_setAttachment(slot, &mesh->super.super);
    EXPECT_EQ(6, slot->deformCount);
    EXPECT_EQ(2, slot->sequenceIndex);
    spSlot_setAttachment(slot, &linked->super.super); // same timeline attachment
    EXPECT_EQ(6, slot->deformCount);
    EXPECT_EQ(-1, slot->sequenceIndex);
    // A region has no vertices to deform, so the count falls to 0.
    spSlot_setAttachment(slot, &region->super);
    EXPECT_EQ(0, slot->deformCount);
    spSkeleton_dispose(skeleton);
    spSkeletonData_dispose(data);
}

// The region is as large as its untrimmed image, unrotated and centred, so its offsets are plus
// and minus half the size: 100 by 50 gives 50 and 25.
TEST(SpineAttachments, RegionOffsetsAndUvs)
{
    spTextureRegion texture = {};
    texture.u = 0.1f;
    texture.v = 0.2f;
    texture.u2 = 0.6f;
    texture.v2 = 0.7f;
    texture.width = texture.untrimmedWidth = 100;
    texture.height = texture.untrimmedHeight = 50;
    spRegionAttachment* region = spRegionAttachment_create("r");
    region->width = 100;
    region->height = 50;
    region->region = &texture;
    spRegionAttachment_updateRegion(region);
    // The two arrays start at different corners. Offsets run lower left, upper left, upper right,
    // lower right, while the uvs begin at the lower right with (u2, v2). So uv pair 0 belongs to
    // offset pair 3 and uv pair 1 to offset pair 0; matching them by index would turn the image.
    const float offsets[8] = {-50, -25, -50, 25, 50, 25, 50, -25};
    const float uvs[8] = {0.6f, 0.7f, 0.1f, 0.7f, 0.1f, 0.2f, 0.6f, 0.2f};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_NEAR(offsets[i], region->offset[i], 1e-5) << i;
        EXPECT_FLOAT_EQ(uvs[i], region->uvs[i]) << i;
    }
    // No skin holds this region, so the test sets the single reference that the dispose call gives
    // up. The texture region lives on the stack and is only pointed to.
    region->super.refCount = 1;
    spAttachment_dispose(&region->super);
}

// Covers both uses of a sequence: making the image path of a frame and choosing the region a slot
// shows. An index outside the frames is clamped, so it cannot read past the region array.
TEST(SpineAttachments, SequencePathAndClampedIndex)
{
    spSequence* sequence = spSequence_create(3);
    // The number in the path is start plus index, padded with zeros to the digit count: 1 + 4 = 5,
    // written as 005.
    sequence->start = 1;
    sequence->digits = 3;
    // spSequence_getPath is given no buffer size, so the caller must leave room for base path,
    // digits and the terminating zero; "walk/005" takes 9 bytes.
    char path[64];
    spSequence_getPath(sequence, "walk/", 4, path);
    EXPECT_STREQ("walk/005", path);

    spTextureRegion frames[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        // Applying a frame recomputes the quad from the image's size and untrimmed size, so the
        // frames need sizes other than zero.
        frames[i].width = frames[i].untrimmedWidth = frames[i].height = frames[i].untrimmedHeight = 10;
        sequence->regions[i] = &frames[i];
    }
    SkeletonBuilder builder;
    builder.Bone("root", -1, 0, 0, 0, 0);
    builder.Slot("slot", 0, "r");
    spRegionAttachment* region = builder.Region(0, "r", 10, 10);
    // Hands the sequence to the region. It goes when the data is disposed, so the test does not
    // dispose it itself.
    region->sequence = sequence;
    spSkeletonData* data = builder.Build();
    spSkeleton* skeleton = spSkeleton_create(data);
    spSlot* slot = skeleton->slots[0];
    // -1 asks for the setup frame, which is 0 here; 1 is in range; 7 is past the end and becomes
    // the last frame, 2; -5 is below the range and becomes 0.
    const struct
    {
        int index;
        int frame;
    } cases[] = {{-1, 0}, {1, 1}, {7, 2}, {-5, 0}};
    for (const auto& c : cases)
    {
        slot->sequenceIndex = c.index;
        spSequence_apply(sequence, slot, &region->super);
        EXPECT_EQ(&frames[c.frame], region->region) << c.index;
    }
    spSkeleton_dispose(skeleton);
    spSkeletonData_dispose(data);
}

// A copy gets arrays of its own, while a link borrows its parent's. The order of the dispose calls
// matters: first one link, later the parent ahead of its last link, to show that neither takes the
// shared arrays away too early.
TEST(SpineAttachments, MeshCopiesAndLinkedMeshesShareTheParentsArrays)
{
    spMeshAttachment* mesh = spMeshAttachment_create("m");
    // The arrays come from Spine's own allocator because the attachment releases them with the
    // matching call.
    mesh->super.vertices = (float*)_spCalloc(6, sizeof(float), __FILE__, __LINE__);
    mesh->super.verticesCount = mesh->super.worldVerticesLength = 6;
    mesh->regionUVs = (float*)_spCalloc(6, sizeof(float), __FILE__, __LINE__);
    mesh->triangles = (unsigned short*)_spCalloc(3, sizeof(unsigned short), __FILE__, __LINE__);
    mesh->trianglesCount = 3;
    mesh->edges = (unsigned short*)_spCalloc(3, sizeof(unsigned short), __FILE__, __LINE__);
    // A value other than zero, so that a real copy can be told from an array that was merely
    // allocated.
    mesh->edges[2] = 7;
    mesh->edgesCount = 3;
    spMeshAttachment* copy = (spMeshAttachment*)spAttachment_copy(&mesh->super.super);
    EXPECT_EQ(3, copy->edgesCount);
    EXPECT_EQ(7, copy->edges[2]);
    EXPECT_NE(mesh->edges, copy->edges);
    spMeshAttachment* linked = spMeshAttachment_newLinkedMesh(mesh);
    EXPECT_EQ(mesh->super.vertices, linked->super.vertices);
    EXPECT_EQ(mesh, linked->parentMesh);
    // A link of a link shares the owner's arrays and names the owner.
    spMeshAttachment* second = spMeshAttachment_newLinkedMesh(linked);
    EXPECT_EQ(mesh, second->parentMesh);
    // The mesh and the second link still use the shared arrays, so disposing this link must not
    // free them.
    spAttachment_dispose(&linked->super.super);
    EXPECT_EQ(0.0f, mesh->super.vertices[5]); // parent arrays intact
    spAttachment_dispose(&copy->super.super);
    // Disposed before its last link, the mesh is kept for it.
    spAttachment_dispose(&mesh->super.super);
    EXPECT_EQ(0.0f, second->super.vertices[5]);
    // With its last link gone, the mesh that was kept for it is freed as well.
    spAttachment_dispose(&second->super.super);
}

// A loader reports an unknown type through two strings stored on itself, a fixed text and the
// number. The create call returns null, and the caller then reads the strings.
TEST(SpineAttachments, LoaderReportsUnknownType)
{
    struct Loader
    {
        // Must stay the first member: disposing frees the pointer to super, which has to be the
        // start of the allocation.
        spAttachmentLoader super;
    };
    auto create = [](spAttachmentLoader* self, spSkin*, spAttachmentType, const char*, const char*,
                     spSequence*) -> spAttachment* {
        // The number reported is the 9 passed here, not the type requested in the call below.
        _spAttachmentLoader_setUnknownTypeError(self, 9);
        return nullptr;
    };
    // Neither lambda captures anything, which is what lets both convert to the plain function
    // pointers the loader stores.
    auto dispose = [](spAttachmentLoader* self) { _spAttachmentLoader_deinit(self); };
    // spAttachmentLoader_dispose frees this block with Spine's allocator, so it must not come from
    // new.
    Loader* loader = (Loader*)_spCalloc(1, sizeof(Loader), __FILE__, __LINE__);
    _spAttachmentLoader_init(&loader->super, dispose, create, nullptr, nullptr);
    EXPECT_EQ(nullptr, spAttachmentLoader_createAttachment(&loader->super, nullptr, SP_ATTACHMENT_POINT, "n", "p", nullptr));
    EXPECT_STREQ("Unknown attachment type: ", loader->super.error1);
    EXPECT_STREQ("9", loader->super.error2);
    spAttachmentLoader_dispose(&loader->super);
}

// Skins over two slots: "default" places "a" and "b", "alt" its own "a",
// "shared" holds the default's "b" too.
// Every skeleton of the data that shows an attachment a skin change frees
// returns to its setup attachment; an attachment still held elsewhere stays.
TEST(SpineSkinChange, SlotsShowingAFreedAttachmentReturnToSetup)
{
    enum Change { CLEAR_DEFAULT, CLEAR_ALT, COPY_ALT_INTO_DEFAULT, ADD_ALT_INTO_DEFAULT };
    struct Case
    {
        Change change;
        const char* skin;                // skin of the second skeleton
        const char* expectFirst[2];      // names shown by the first skeleton (default skin) after the change
        const char* expectSecond[2];
    };
    // CLEAR_DEFAULT empties slot 0 of the first skeleton, as "a" is no longer found anywhere for
    // it. CLEAR_ALT sends the second skeleton back to the default skin's "a". Copying or adding
    // "alt" replaces the default's "a", so both skeletons look the name up again and find "alt-a".
    const Case cases[] = {
        {CLEAR_DEFAULT, "alt", {0, "b"}, {"alt-a", "b"}},
        {CLEAR_ALT, "alt", {"a", "b"}, {"a", "b"}},
        {COPY_ALT_INTO_DEFAULT, "default", {"alt-a", "b"}, {"alt-a", "b"}},
        {ADD_ALT_INTO_DEFAULT, "default", {"alt-a", "b"}, {"alt-a", "b"}},
    };
    for (const Case& c : cases)
    {
        SkeletonBuilder builder;
        builder.Bone("root", -1, 0, 0, 0, 0);
        builder.Slot("s0", 0, "a");
        builder.Slot("s1", 0, "b");
        builder.Region(0, "a", 1, 1);
        spRegionAttachment* b = builder.Region(1, "b", 1, 1);
        spSkin* alt = builder.AddSkin("alt");
        spRegionAttachment* altA = spRegionAttachment_create("alt-a");
        // The key in the skin is "a" but the attachment's own name is "alt-a", which lets the
        // checks tell the two apart.
        spSkin_setAttachment(alt, 0, "a", &altA->super);
        // A second holder for "b", so clearing the default skin gives up only one of its
        // references.
        spSkin_setAttachment(builder.AddSkin("shared"), 1, "b", &b->super);
        spSkeletonData* data = builder.Build();
        // Separate data that uses the same names; its skeleton must not react to changes made in
        // the first data.
        SkeletonBuilder otherBuilder;
        otherBuilder.Bone("root", -1, 0, 0, 0, 0);
        otherBuilder.Slot("s0", 0, "a");
        otherBuilder.Region(0, "a", 1, 1);
        spSkeletonData* otherData = otherBuilder.Build();

        spSkeleton* first = spSkeleton_create(data);
        spSkeleton* second = spSkeleton_create(data);
        spSkeleton* other = spSkeleton_create(otherData);
        for (spSkeleton* s : {first, second, other})
            spSkeleton_setSlotsToSetupPose(s);
        ASSERT_EQ(1, spSkeleton_setSkinByName(second, c.skin));
        // Looks up each slot's setup name again, in the selected skin first and the default skin
        // second. With "alt" the slots show "alt-a" and "b".
        spSkeleton_setSlotsToSetupPose(second);
        spAttachment* otherShown = other->slots[0]->attachment;
        switch (c.change)
        {
        case CLEAR_DEFAULT: spSkeletonData_clearSkin(data, data->defaultSkin); break;
        case CLEAR_ALT: spSkeletonData_clearSkin(data, alt); break;
        case COPY_ALT_INTO_DEFAULT: spSkeletonData_copySkin(data, data->defaultSkin, alt); break;
        case ADD_ALT_INTO_DEFAULT: spSkeletonData_addSkin(data, data->defaultSkin, alt); break;
        }
        // Under ASan a slot left on a freed attachment fails on these reads.
        const spSkeleton* skeletons[2] = {first, second};
        // expected[k][i] is the name for skeleton k in slot i; null means an empty slot.
        const char* const* expected[2] = {c.expectFirst, c.expectSecond};
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 2; ++i)
            {
                const spAttachment* shown = skeletons[k]->slots[i]->attachment;
                EXPECT_STREQ(expected[k][i] ? expected[k][i] : "(none)", shown ? shown->name : "(none)")
                    << "case " << c.change << " skeleton " << k << " slot " << i;
            }
        // The address shows that the slot was not switched; reading the name next shows that the
        // attachment is still alive.
        EXPECT_EQ(otherShown, other->slots[0]->attachment);
        EXPECT_STREQ("a", other->slots[0]->attachment->name);
        for (spSkeleton* s : {first, second, other})
            spSkeleton_dispose(s);
        spSkeletonData_dispose(data);
        spSkeletonData_dispose(otherData);
    }
}

// One slot showing "m": the default skin's mesh "m", skin "b" a link of it
// (with the link's options), an empty skin "c", and the animations.
static std::string LinkedMeshSkeleton(const char* link_options, const char* animations)
{
    // link_options is pasted right after the link's last field, so it must be empty or begin with
    // a comma. animations must be a whole JSON object, {} for none.
    return std::string(R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root", "attachment": "m"}],
        "skins": [{"name": "default", "attachments": {"s": {"m": {"type": "mesh", "path": "body", "uvs": [0, 0, 1, 0, 0, 1],
                   "vertices": [0, 0, 10, 0, 0, 10], "triangles": [0, 1, 2], "hull": 3}}}},
                  {"name": "b", "attachments": {"s": {"m": {"type": "linkedmesh", "path": "head", "parent": "m",
                                                             "skin": "default")") +
           link_options + R"(}}}}, {"name": "c"}], "animations": )" + animations + "}";
}

// Skin "b" links the default skin's mesh "m" from the file; skin "c" gets
// a link of its own by copying the default skin. Clearing the default
// skin frees "m" only once no link draws its arrays any more.
TEST(SpineSkinChange, ClearingAParentMeshLeavesItsLinkedMeshesDrawing)
{
    const std::string json = LinkedMeshSkeleton("", "{}");
    // One loader serves both rounds. A reader created with it does not own it, so disposing the
    // reader leaves the loader usable.
    TestLoader atlas(RichImages());
    for (const char* name : {"b", "c"})
    {
        spSkeletonJson* reader = spSkeletonJson_createWithLoader(&atlas.loader->super);
        spSkeletonData* data = spSkeletonJson_readSkeletonData(reader, json.c_str());
        ASSERT_TRUE(data) << reader->error;
        spSkin* skin = spSkeletonData_findSkin(data, name);
        if (!strcmp(name, "c"))
            spSkeletonData_copySkin(data, skin, data->defaultSkin);
        spSkeleton* skeleton = spSkeleton_create(data);
        spSkeleton_setSkin(skeleton, skin);
        spSkeleton_setSlotsToSetupPose(skeleton);
        // The link still draws with the vertices of "m", so the mesh has to outlive its place in
        // the default skin.
        spSkeletonData_clearSkin(data, data->defaultSkin);
        spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_NONE);
        spSlot* slot = skeleton->slots[0];
        // A parent mesh proves that the slot shows a link and not "m" itself. The null check must
        // come first because the cast pointer is read.
        ASSERT_TRUE(slot->attachment && ((spMeshAttachment*)slot->attachment)->parentMesh) << name;
        // Under ASan a freed parent fails here.
        float world[6];
        // The only bone has no offset or rotation, so the world vertices equal those in the JSON.
        // The 6 counts floats, not vertices.
        spVertexAttachment_computeWorldVertices((spVertexAttachment*)slot->attachment, slot, 0, 6, world, 0, 2);
        const float expected[6] = {0, 0, 10, 0, 0, 10};
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(expected[i], world[i], 1e-4f) << name << " " << i;
        // The last link takes the parent with it (the leak check sees the rest).
        spSkeletonData_clearSkin(data, skin);
        // Both skins are empty now, so the setup name "m" finds nothing and the slot ends up
        // without an attachment.
        EXPECT_EQ(nullptr, slot->attachment) << name;
        spSkeleton_dispose(skeleton);
        spSkeletonData_dispose(data);
        spSkeletonJson_dispose(reader);
    }
}

// Skin "b" links "m" with deform keys of its own; "c" copies "b", so its
// link follows those keys. Clearing "b" must leave the keyed attachment
// readable for the animation that still applies to "c".
TEST(SpineSkinChange, ClearingAKeyedAttachmentLeavesItsTimelinesReading)
{
    // With timelines off, the link is its own timeline attachment instead of using that of "m".
    // The single key holds six offsets, an x and a y for each of three vertices.
    const std::string json = LinkedMeshSkeleton(
        R"(, "timelines": false)", R"({"bend": {"attachments": {"b": {"s": {"m": {"deform": [{"time": 0, "vertices": [1, 2, 3, 4, 5, 6]}]}}}}}})");
    TestLoader atlas(RichImages());
    spSkeletonJson* reader = spSkeletonJson_createWithLoader(&atlas.loader->super);
    spSkeletonData* data = spSkeletonJson_readSkeletonData(reader, json.c_str());
    ASSERT_TRUE(data) << reader->error;
    spSkin* b = spSkeletonData_findSkin(data, "b");
    spSkin* c = spSkeletonData_findSkin(data, "c");
    spSkeletonData_copySkin(data, c, b);
    spSkeleton* skeleton = spSkeleton_create(data);
    spSkeleton_setSkin(skeleton, c);
    spSkeleton_setSlotsToSetupPose(skeleton);
    // The deform timeline still points to the link from "b" and compares it with the timeline
    // attachment of the slot's mesh, so this call must not free it.
    spSkeletonData_clearSkin(data, b);
    // Under ASan a freed keyed attachment fails here.
    spTimeline_apply(data->animations[0]->timelines->items[0], skeleton, -1, 0, 0, 1, SP_MIX_BLEND_REPLACE, SP_MIX_DIRECTION_IN);
    spSlot* slot = skeleton->slots[0];
    // A count of 6 shows that the timeline accepted the slot's attachment, and it guards the read
    // of deform[5]. The last y is 10 from the mesh plus 6 from the key.
    ASSERT_EQ(6, slot->deformCount);
    EXPECT_EQ(16.0f, slot->deform[5]); // key plus setup
    spSkeleton_dispose(skeleton);
    spSkeletonData_dispose(data);
    spSkeletonJson_dispose(reader);
}

TEST(SpineSkinChange, LiveSkeletonsAreListedUntilDisposed)
{
    SkeletonBuilder builder;
    builder.Bone("root", -1, 0, 0, 0, 0);
    spSkeletonData* data = builder.Build();
    // Other skeletons may be alive in the process, so the counts are compared with this starting
    // value.
    const int before = spSkeleton_getLiveCount();
    spSkeleton* a = spSkeleton_create(data);
    spSkeleton* b = spSkeleton_create(data);
    EXPECT_EQ(before + 2, spSkeleton_getLiveCount());
    spSkeleton_dispose(a);
    ASSERT_EQ(before + 1, spSkeleton_getLiveCount());
    bool found = false;
    // Searches the whole list, so the test does not depend on where "b" stands after the other
    // skeleton has left.
    for (int i = 0; i < spSkeleton_getLiveCount(); ++i)
        found = found || spSkeleton_getLive(i) == b;
    EXPECT_TRUE(found);
    // The count is one past the last valid index, and there the call returns null.
    EXPECT_EQ(nullptr, spSkeleton_getLive(spSkeleton_getLiveCount()));
    spSkeleton_dispose(b);
    EXPECT_EQ(before, spSkeleton_getLiveCount());
    spSkeletonData_dispose(data);
}
