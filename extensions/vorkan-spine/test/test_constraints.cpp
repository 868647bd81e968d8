/*
 * Poses small skeletons built in code and checks what IK, transform, path and physics constraints
 * do to their bones. Each test adds bones parent first and names them afterwards by the index they
 * were added at. Setup values are set on the builder's data; Posed then builds and owns that data
 * and a skeleton on it, and Update applies the constraints. The physics tests share a fixture that
 * keeps one skeleton alive over several updates, since their results depend on earlier ones.
 */
#include <gtest/gtest.h>

#include <math.h>

#include "skeleton_builder.h"

// A skeleton from a builder, disposed with its data.
struct Posed
{
    explicit Posed(SkeletonBuilder& builder) : data(builder.Build()), skeleton(spSkeleton_create(data)) {}
    ~Posed()
    {
        // The skeleton refers to its data, so it goes first.
        spSkeleton_dispose(skeleton);
        spSkeletonData_dispose(data);
    }
    spBone* Bone(int i) { return skeleton->bones[i]; }
    void Update(spPhysics physics = SP_PHYSICS_UPDATE) { spSkeleton_updateWorldTransform(skeleton, physics); }
    // Must stay declared before skeleton: members are initialised in this order, and the skeleton
    // is created from data.
    spSkeletonData* data;
    spSkeleton* skeleton;
};

TEST(SpineIk, OneBoneTurnsByMix)
{
    // The arm starts at 0 degrees. A target at (0, 10) lies at 90 degrees, so mix 0.5 gives 45 and
    // mix 1 gives 90. The target at (20, 0) is out of reach but straight ahead, so nothing turns.
    const struct
    {
        float targetX, targetY, mix, rotation;
    } cases[] = {{0, 10, 0.5f, 45}, {0, 10, 1, 90}, {20, 0, 1, 0}, {0, 10, 0, 0}};
    for (const auto& c : cases)
    {
        SkeletonBuilder builder;
        builder.Bone("root", -1, 0, 0, 0, 0);
        builder.Bone("arm", 0, 0, 0, 0, 10);
        builder.Bone("target", 0, c.targetX, c.targetY, 0, 0);
        builder.Ik("ik", {1}, 2, c.mix);
        Posed posed(builder);
        posed.Update();
        EXPECT_NEAR(c.rotation, spBone_getWorldRotationX(posed.Bone(1)), 1e-3) << c.mix;
    }
}

TEST(SpineIk, TwoBoneStretchScalesParent)
{
    for (float mix : {1.0f, 0.5f})
    {
        SkeletonBuilder builder;
        builder.Bone("root", -1, 0, 0, 0, 0);
        builder.Bone("upper", 0, 0, 0, 0, 10);
        builder.Bone("lower", 1, 10, 0, 0, 10);
        builder.Bone("target", 0, 30, 0, 0, 0);
        builder.Ik("ik", {1, 2}, 3, mix)->stretch = SP_TRUE;
        Posed posed(builder);
        posed.Update();
        // Two segments of 10 reach 20 and the target is 30 away: the parent scales by 1.5 at full
        // mix and by 0.5 * 0.5 + 1 = 1.25 at half mix.
        EXPECT_NEAR((30.0f / 20 - 1) * mix + 1, posed.Bone(1)->appliedScaleX, 1e-5) << mix;
        EXPECT_NEAR(1, posed.Bone(1)->appliedScaleY, 1e-5);
    }
}

TEST(SpineIk, ZeroLengthFirstSegmentFallsBackToOneBone)
{
    SkeletonBuilder builder;
    builder.Bone("root", -1, 0, 0, 0, 0);
    builder.Bone("upper", 0, 0, 0, 0, 10);
    builder.Bone("lower", 1, 0, 0, 30, 10);
    builder.Bone("target", 0, 0, 10, 0, 0);
    builder.Ik("ik", {1, 2}, 3, 1);
    Posed posed(builder);
    posed.Update();
    EXPECT_NEAR(90, spBone_getWorldRotationX(posed.Bone(1)), 1e-3);
    // The child sits on the parent's origin, so the first segment has length 0. The fallback turns
    // the parent alone and sets the child to 0 instead of keeping its setup rotation of 30.
    EXPECT_NEAR(0, posed.Bone(2)->appliedRotation, 1e-5);
}

TEST(SpineIk, RootBoneIsSolvedInSkeletonSpace)
{
    SkeletonBuilder builder;
    builder.Bone("root", -1, 0, 0, 0, 10);
    builder.Bone("target", 0, 0, 10, 0, 0)->inherit = SP_INHERIT_ONLYTRANSLATION;
    // Bone 0 has no parent whose transform could carry the target into local space.
    builder.Ik("ik", {0}, 1, 1);
    Posed posed(builder);
    posed.Update();
    EXPECT_TRUE(isfinite(posed.Bone(0)->a));
}

TEST(SpineTransform, MixScaleSignTestsDiffer)
{
    // Relative world: mixScaleX acts when not 0, mixScaleY only when above 0.
    SkeletonBuilder builder;
    builder.Bone("root", -1, 0, 0, 0, 0);
    builder.Bone("bone", 0, 0, 0, 0, 0);
    spBoneData* target = builder.Bone("target", 0, 0, 0, 0, 0);
    target->scaleX = target->scaleY = 2;
    spTransformConstraintData* t = builder.Transform("t", {1}, 2);
    t->relative = SP_TRUE;
    t->mixScaleX = t->mixScaleY = -1;
    Posed posed(builder);
    posed.Update();
    EXPECT_NEAR(0, spBone_getWorldScaleX(posed.Bone(1)), 1e-5); // (2 - 1) * -1 + 1
    // The same formula would give 0 here too, but a mixScaleY of -1 is not above 0, so y keeps its
    // scale.
    EXPECT_NEAR(1, spBone_getWorldScaleY(posed.Bone(1)), 1e-5);
}

TEST(SpineTransform, AbsoluteLocalScaleIsTheRatio)
{
    SkeletonBuilder builder;
    builder.Bone("root", -1, 0, 0, 0, 0);
    builder.Bone("bone", 0, 0, 0, 0, 0)->scaleX = 2;
    builder.Bone("target", 0, 0, 0, 0, 0)->scaleX = 2;
    spTransformConstraintData* t = builder.Transform("t", {1}, 2);
    t->local = SP_TRUE;
    t->mixScaleX = 1;
    Posed posed(builder);
    posed.Update();
    // The mixed scale is divided by the bone's own scale: 2 / 2 = 1, not 2.
    EXPECT_NEAR(1, posed.Bone(1)->appliedScaleX, 1e-6);
}

static void BuildPath(SkeletonBuilder& builder, bool closed, const std::vector<float>& vertices, float length)
{
    builder.Bone("root", -1, 0, 0, 0, 0);
    builder.Bone("follower", 0, 50, 50, 0, 10);
    builder.Slot("path", 0, "path");
    builder.Path(0, "path", vertices, {length}, closed);
    spPathConstraintData* path = builder.PathConstraint("p", {1}, 0);
    path->mixRotate = path->mixX = path->mixY = 1;
    path->spacingMode = SP_SPACING_MODE_FIXED;
}

// Negative positions extend the open path straight back, past the end straight on.
TEST(SpinePath, PositionsAlongAStraightOpenPath)
{
    // One unit along the 45 degree line is 0.7071 on each axis, so position -10 lands at 10 - 7.07
    // = 2.93.
    const struct
    {
        float position;
        float x, y;
    } cases[] = {{-10, 10 - 10 * 0.70710678f, 10 - 10 * 0.70710678f}, {0, 10, 10}, {sqrtf(1800) + 5, 40 + 5 * 0.70710678f, 40 + 5 * 0.70710678f}};
    for (const auto& c : cases)
    {
        SkeletonBuilder builder;
        // The curve runs from the second point, (10, 10), to the fifth, (40, 40), with handles
        // around them. That is 30 on each axis, so the length is sqrt(30 * 30 + 30 * 30) =
        // sqrt(1800).
        BuildPath(builder, false, {0, 0, 10, 10, 20, 20, 30, 30, 40, 40, 50, 50}, sqrtf(1800));
        Posed posed(builder);
        posed.skeleton->pathConstraints[0]->position = c.position;
        posed.Update();
        EXPECT_NEAR(c.x, posed.Bone(1)->worldX, 1e-3) << c.position;
        EXPECT_NEAR(c.y, posed.Bone(1)->worldY, 1e-3) << c.position;
        EXPECT_NEAR(45, spBone_getWorldRotationX(posed.Bone(1)), 1e-2) << c.position;
    }
}

TEST(SpinePath, SlotShowingAMeshLeavesBonesAlone)
{
    SkeletonBuilder builder;
    BuildPath(builder, false, {0, 0, 10, 10, 20, 20, 30, 30, 40, 40, 50, 50}, sqrtf(1800));
    builder.Mesh(0, "mesh", {0, 0, 1, 0, 0, 1}, {0, 1, 2});
    Posed posed(builder);
    spSkeleton_setAttachment(posed.skeleton, "path", "mesh");
    posed.Update();
    // The constraint takes its path from the slot. With a mesh there it has none to follow, and
    // the follower keeps its setup x.
    EXPECT_FLOAT_EQ(50, posed.Bone(1)->worldX);
}

// Build has to run before Advance or Constraint, which both go through posed.
struct PhysicsFixture : testing::Test
{
    void Build(float step = 1.0f / 60)
    {
        builder.Bone("root", -1, 0, 0, 0, 0);
        builder.Bone("tail", 0, 0, 0, 0, 10);
        spPhysicsConstraintData* physics = builder.Physics("p", 1);
        physics->x = 1;
        physics->rotate = 1;
        physics->step = step;
        posed = new Posed(builder);
    }
    void TearDown() override { delete posed; }
    spPhysicsConstraint* Constraint() { return posed->skeleton->physicsConstraints[0]; }
    void Advance(float seconds, float moveX)
    {
        // Time and movement both go in before the world update, where the constraint compares the
        // bone's new position with the recorded one and steps through the time that has passed.
        spSkeleton_update(posed->skeleton, seconds);
        posed->skeleton->x += moveX;
        posed->Update(SP_PHYSICS_UPDATE);
    }
    SkeletonBuilder builder;
    Posed* posed = nullptr;
};

TEST_F(PhysicsFixture, WholeStepsAreTakenAndTheRestKept)
{
    Build();
    Advance(0, 0); // first update only records the bone position
    Advance(0.0501f, 10);
    // 0.0501 s holds three steps of 1/60 s, 0.05 s together, and leaves 0.0001 s for the next
    // update.
    EXPECT_NEAR(0.0501f - 3.0f / 60, Constraint()->remaining, 1e-6);
    EXPECT_NE(0.0f, Constraint()->xOffset);
}

TEST_F(PhysicsFixture, MixZeroLeavesTheBoneUntouched)
{
    Build();
    Advance(0, 0);
    Constraint()->mix = 0;
    for (spPhysics mode : {SP_PHYSICS_RESET, SP_PHYSICS_UPDATE, SP_PHYSICS_POSE})
    {
        spSkeleton_update(posed->skeleton, 0.1f);
        posed->skeleton->x += 7;
        posed->Update(mode);
        spBone* tail = posed->Bone(1);
        EXPECT_FLOAT_EQ(posed->skeleton->x, tail->worldX) << mode;
        EXPECT_FLOAT_EQ(1, tail->a) << mode;
    }
}

TEST_F(PhysicsFixture, ResetShowsNoJump)
{
    Build();
    Advance(0, 0);
    Advance(0.1f, 20);
    posed->skeleton->x += 50;
    spSkeleton_update(posed->skeleton, 0.1f);
    posed->Update(SP_PHYSICS_RESET);
    // The move of 20 had left an offset. The reset drops it and takes the new position as the
    // starting point, so the jump of 50 causes no lag.
    EXPECT_FLOAT_EQ(posed->skeleton->x, posed->Bone(1)->worldX);
    EXPECT_FLOAT_EQ(0, Constraint()->xOffset);
    EXPECT_FLOAT_EQ(1, posed->Bone(1)->a);
}

TEST_F(PhysicsFixture, PhysicsTranslateActsAsAMove)
{
    Build();
    Advance(0, 0);
    Advance(0.1f, 30);
    float movedOffset = Constraint()->xOffset;
    spPhysicsConstraint_reset(Constraint());
    Advance(0, 0);
    // Shifts the position the constraint remembers while the skeleton stays put. The difference it
    // then sees is the same 30, so the offset must match the one from the real move.
    spSkeleton_physicsTranslate(posed->skeleton, 30, 0);
    Advance(0.1f, 0);
    EXPECT_NEAR(movedOffset, Constraint()->xOffset, 1e-4);
    float inputX = Constraint()->inputX, positionX = Constraint()->positionX;
    spSkeleton_physicsRotate(posed->skeleton, Constraint()->positionX, Constraint()->positionY, 0);
    EXPECT_FLOAT_EQ(inputX, Constraint()->inputX);
    EXPECT_FLOAT_EQ(positionX, Constraint()->positionX);
}

class PhysicsStepTest : public PhysicsFixture, public testing::WithParamInterface<float>
{
};

TEST_P(PhysicsStepTest, StepThatIsNotPositiveAndFiniteTakesNoStep)
{
    Build(GetParam());
    Advance(0, 0);
    Advance(0.5f, 10); // returns instead of looping for ever
    EXPECT_FLOAT_EQ(0, Constraint()->xVelocity);
    EXPECT_TRUE(isfinite(posed->Bone(1)->worldX));
}

// Steps of 0 or below never use up the remaining time, NAN fails ordered comparisons, and INFINITY
// is longer than any time.
INSTANTIATE_TEST_SUITE_P(SpinePhysics, PhysicsStepTest, testing::Values(0.0f, -0.01f, NAN, INFINITY));
