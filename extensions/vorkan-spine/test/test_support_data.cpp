/*
 * Exercises the Spine C runtime's building blocks without animation or rendering: growing arrays,
 * colour clamping, the allocation hook, skins and name lookups in skeleton data. Objects come
 * straight from the runtime's create functions or, where bones and slots are needed, from
 * SkeletonBuilder, whose Build result is disposed at the end. The skin tests turn on reference
 * counts: a skin holds one count on each attachment stored in it, and the attachment is freed when
 * the last count goes.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "skeleton_builder.h"

// A full array grows to 1.75 times its size, cut to an int, but to no less than 8. Adding to 16 of
// 16 gives 28; setSize(3) computes 5 and takes 8; setSize(20) gives 35.
TEST(SpineArrays, GrowthFollowsOneAndThreeQuarters)
{
    struct Case
    {
        int initialCapacity, size, action; // action 0: add one, else setSize(action)
        int expectedCapacity;
    };
    const Case cases[] = {{0, 0, 0, 8}, {16, 16, 0, 28}, {2, 0, 3, 8}, {2, 0, 20, 35}};
    for (const Case& c : cases)
    {
        spFloatArray* array = spFloatArray_create(c.initialCapacity);
        for (int i = 0; i < c.size; ++i)
            spFloatArray_add(array, (float)i);
        if (c.action == 0)
            spFloatArray_add(array, 42);
        else
            spFloatArray_setSize(array, c.action);
        EXPECT_EQ(c.expectedCapacity, array->capacity) << c.initialCapacity << " " << c.action;
        // Growing moves the items to a new block, so the earlier values are compared again.
        for (int i = 0; i < c.size; ++i)
            EXPECT_EQ((float)i, array->items[i]);
        spFloatArray_dispose(array);
    }
}

TEST(SpineArrays, RemoveAtAndPop)
{
    spShortArray* array = spShortArray_create(0);
    for (short i = 0; i < 5; ++i)
        spShortArray_add(array, i);
    // Later items move down by one: 0 1 2 3 4 becomes 0 2 3 4, so index 1 holds 2 and the pop
    // returns 4.
    spShortArray_removeAt(array, 1);
    ASSERT_EQ(4, array->size);
    EXPECT_EQ(2, array->items[1]);
    EXPECT_EQ(4, spShortArray_pop(array));
    EXPECT_EQ(3, array->size);
    spShortArray_dispose(array);
}

TEST(SpineColor, AddAndSetClamp)
{
    spColor color = {0.8f, 0, 0, 0.5f};
    spColor_addFloats(&color, 0.5f, 0, 0, 0);
    EXPECT_EQ(1.0f, color.r);
    // Alpha is pushed out of range by hand because the three-float setter takes none; it must
    // still clamp the alpha it finds.
    color.a = 2;
    spColor_setFromFloats3(&color, 1.5f, -1, 0.25f);
    EXPECT_EQ(1.0f, color.r);
    EXPECT_EQ(0.0f, color.g);
    EXPECT_EQ(0.25f, color.b);
    EXPECT_EQ(1.0f, color.a);
}

static void* FailingMalloc(size_t) { return 0; }

// The death test runs its block in a child process, so the replaced mallocFunc never reaches the
// other tests. The text is matched against what the child writes to stderr.
TEST(SpineAllocationDeathTest, FailedAllocationStopsWithLogLine)
{
    EXPECT_DEATH(
        {
            mallocFunc = FailingMalloc;
            spSkeletonData_create();
        },
        "SPINEEXT: Out of memory");
}

TEST(SpineSkin, SameSlotAndNameKeepsOneEntry)
{
    spSkin* skin = spSkin_create("s");
    spRegionAttachment* a = spRegionAttachment_create("a");
    spRegionAttachment* b = spRegionAttachment_create("b");
    spSkin_setAttachment(skin, 3, "name", &a->super);
    spSkin_setAttachment(skin, 3, "name", &b->super); // frees a
    int entries = 0;
    for (spSkinEntry* entry = spSkin_getAttachments(skin); entry; entry = entry->next)
        ++entries;
    EXPECT_EQ(1, entries);
    EXPECT_EQ(&b->super, spSkin_getAttachment(skin, 3, "name"));
    // The single count is the skin's own; disposing the skin therefore frees b.
    EXPECT_EQ(1, b->super.refCount);
    spSkin_dispose(skin);
}

// A slot index picks its bucket modulo 100, so 7, 107 and 207 all share bucket 7. A lookup must
// compare the slot index too, or slot 207 would find an attachment of another slot.
TEST(SpineSkin, BucketsShareButSlotsStayApart)
{
    spSkin* skin = spSkin_create("s");
    spPointAttachment* a = spPointAttachment_create("a");
    spPointAttachment* b = spPointAttachment_create("b");
    spSkin_setAttachment(skin, 7, "x", &a->super);
    spSkin_setAttachment(skin, 107, "x", &b->super);
    EXPECT_EQ(skin->buckets[7]->entry->slotIndex, 107);
    EXPECT_EQ(skin->buckets[7]->next->entry->slotIndex, 7);
    EXPECT_EQ(&a->super, spSkin_getAttachment(skin, 7, "x"));
    EXPECT_EQ(&b->super, spSkin_getAttachment(skin, 107, "x"));
    EXPECT_EQ(nullptr, spSkin_getAttachment(skin, 207, "x"));
    EXPECT_EQ(&b->super, spSkin_getAttachments(skin)->attachment); // newest first
    spSkin_dispose(skin);
}

TEST(SpineSkin, AttachmentHeldByTwoSkinsIsFreedOnSecondDispose)
{
    spSkin* first = spSkin_create("first");
    spSkin* second = spSkin_create("second");
    spRegionAttachment* region = spRegionAttachment_create("shared");
    spSkin_setAttachment(first, 0, "shared", &region->super);
    // Copies the entries, not the attachment: both skins now point to the same region, and its
    // count rises to 2.
    spSkin_addSkin(second, first);
    EXPECT_EQ(2, region->super.refCount);
    spSkin_dispose(first);
    EXPECT_EQ(1, region->super.refCount); // still alive: ASan flags a use after free otherwise
    EXPECT_STREQ("shared", region->super.name);
    spSkin_dispose(second);
}

TEST(SpineSkin, MergingIntoItselfAddsNothing)
{
    SkeletonBuilder builder;
    builder.Bone("root", -1, 0, 0, 0, 0);
    spSkin* skin = builder.AddSkin("mine");
    spBoneDataArray_add(skin->bones, builder.Bone("extra", 0, 0, 0, 0, 0));
    spPointAttachment* point = spPointAttachment_create("p");
    spSkin_setAttachment(skin, 0, "p", &point->super);
    // Source and target are the same lists here, so a merge that appended blindly would grow what
    // it is walking. Bone list and reference count must both stay at 1.
    spSkin_addSkin(skin, skin);
    EXPECT_EQ(1, skin->bones->size);
    EXPECT_EQ(1, point->super.refCount);
    spSkeletonData_dispose(builder.Build());
}

TEST(SpineSkeletonData, LookupsReturnFirstMatch)
{
    SkeletonBuilder builder;
    spBoneData* first = builder.Bone("twin", -1, 0, 0, 0, 0);
    builder.Bone("twin", 0, 0, 0, 0, 0);
    builder.Slot("slot", 1);
    spIkConstraintData* ik = builder.Ik("ik", {1}, 0, 0);
    ik->mix = 0;
    spSkeletonData* data = builder.Build();
    // Both bones are named "twin"; the search runs from index 0, so the root wins.
    EXPECT_EQ(first, spSkeletonData_findBone(data, "twin"));
    EXPECT_EQ(nullptr, spSkeletonData_findBone(data, "none"));
    EXPECT_STREQ("slot", spSkeletonData_findSlot(data, "slot")->name);
    EXPECT_STREQ("default", spSkeletonData_findSkin(data, "default")->name);
    EXPECT_EQ(ik, spSkeletonData_findIkConstraint(data, "ik"));
    // Not added to any skeleton data, so it is disposed on its own. Its zero mix and bend
    // direction mean that whoever creates a constraint has to set both.
    spIkConstraintData* fresh = spIkConstraintData_create("fresh");
    EXPECT_EQ(0, fresh->bendDirection);
    EXPECT_EQ(0.0f, fresh->mix);
    spIkConstraintData_dispose(fresh);
    spSkeletonData_dispose(data);
}
