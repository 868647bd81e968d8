/*
 * Runs skeletons through the whole chain: build the data, queue animations, advance and apply the
 * state, update the world transforms and generate vertices. The first test compares every bone but
 * the root and the target with matrices worked out here by plain trigonometry, the second runs the
 * demo skeleton for 150 frames. Both record the state's callbacks through one global log pointer,
 * which has to be set before the first animation is queued. States are disposed before their state
 * data, and skeletons before their skeleton data.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "skeleton_builder.h"
#include "spine/AnimationState.h"
#include "spine_demo_skeleton.h"
#include "spine_vertices.h"

// Points to a local vector of the running test, which is declared after the state but is still
// alive when the state is disposed.
static std::vector<std::string>* g_Events;

static void Listen(spAnimationState*, spEventType type, spTrackEntry* entry, spEvent* event)
{
    // Indexed by the event type, so the order must follow the enum. Only the last type carries an
    // event; the others log the name of the entry's animation.
    static const char* NAMES[] = {"start", "interrupt", "end", "complete", "dispose", "event"};
    g_Events->push_back(std::string(NAMES[type]) + " " + (event ? event->data->name : entry->animation->name));
}

// These are array indices into the skeleton's bones, so the order must match the Bone calls in the
// test below.
enum Bones { ROOT, UPPER, MIDDLE, HAND, TARGET, COPY, FOLLOWER, TAIL };

static spAnimation* Linear(SkeletonBuilder& builder, const char* name, std::vector<spTimeline*> timelines)
{
    return builder.Animation(name, timelines, 1);
}

static spTimeline* RotateKeys(int bone, std::vector<std::pair<float, float>> keys)
{
    spRotateTimeline* timeline = spRotateTimeline_create((int)keys.size(), 0, bone);
    for (size_t i = 0; i < keys.size(); ++i)
    {
        spCurveTimeline1_setFrame(&timeline->super, (int)i, keys[i].first, keys[i].second);
        // A curve belongs to the stretch after a key, so the last key gets none: two keys make one
        // linear stretch.
        if (i + 1 < keys.size())
            spCurveTimeline_setLinear(&timeline->super, (int)i);
    }
    return &timeline->super.super;
}

// Laid out as a bone's world transform: a and c are where the x axis points, b and d the y axis.
struct Matrix
{
    float a, b, c, d, x, y;
};

static Matrix Rotation(float degrees, float x, float y)
{
    float r = degrees * 0.017453292f;
    return {cosf(r), -sinf(r), sinf(r), cosf(r), x, y};
}

static void ExpectBone(const Matrix& m, const spBone* bone, const char* what)
{
    EXPECT_NEAR(m.a, bone->a, 1e-4) << what;
    EXPECT_NEAR(m.b, bone->b, 1e-4) << what;
    EXPECT_NEAR(m.c, bone->c, 1e-4) << what;
    EXPECT_NEAR(m.d, bone->d, 1e-4) << what;
    EXPECT_NEAR(m.x, bone->worldX, 1e-4) << what;
    EXPECT_NEAR(m.y, bone->worldY, 1e-4) << what;
}

TEST(SpineWholeRun, ConstrainedChainAnimatedOnTwoTracks)
{
    SkeletonBuilder builder;
    builder.Bone("root", -1, 0, 0, 0, 0);
    builder.Bone("upper", ROOT, 0, 0, 0, 10);
    builder.Bone("middle", UPPER, 10, 0, 0, 10);
    builder.Bone("hand", MIDDLE, 10, 0, 0, 5);
    builder.Bone("target", ROOT, 0, 50, 0, 0);
    builder.Bone("copy", ROOT, 0, 0, 0, 0);
    builder.Bone("follower", ROOT, 0, 0, 0, 10);
    builder.Bone("tail", ROOT, 20, 20, 0, 10);
    builder.Slot("upper", UPPER, "plate");
    builder.Slot("clip", ROOT, "clip");
    builder.Slot("mesh", ROOT, "mesh");
    builder.Slot("path", ROOT, "path");
    builder.Region(0, "plate", 10, 10, 5, 0);
    // The clip starts at slot 1 and ends with slot 2, so it cuts the mesh but not the plate in
    // slot 0.
    builder.Clipping(1, "clip", {0, 0, 10, 0, 10, 10, 0, 10}, 2);
    // The slanted edge runs along x + y = 25, and the square's far corner (10, 10) adds up to 20,
    // so the triangle covers the whole square.
    builder.Mesh(2, "mesh", {-5, -5, 30, -5, -5, 30}, {0, 1, 2});
    // Handles a third of the way along: evenly parameterised.
    builder.Path(3, "path", {-40.0f / 3, -20, 0, -20, 40.0f / 3, -20, 80.0f / 3, -20, 40, -20, 160.0f / 3, -20}, {40}, false);
    builder.Ik("ik", {HAND}, TARGET, 1);
    spTransformConstraintData* copy = builder.Transform("copy", {COPY}, MIDDLE);
    // Just the position is mixed, so the copy sits on the middle bone but keeps its own rotation
    // of 0.
    copy->mixX = copy->mixY = 1;
    spPathConstraintData* path = builder.PathConstraint("path", {FOLLOWER}, 3);
    path->position = 10;
    path->mixRotate = path->mixX = path->mixY = 1;
    path->spacingMode = SP_SPACING_MODE_FIXED;
    spPhysicsConstraintData* physics = builder.Physics("tail", TAIL);
    // The root never moves, so the physics has nothing to react to and the tail is expected to
    // stay in its setup pose.
    physics->x = physics->rotate = 1;
    spEventData* mid = builder.Event("mid");
    spEventTimeline* events = spEventTimeline_create(1);
    spEventTimeline_setFrame(events, 0, spEvent_create(0.5f, mid));
    // The middle bone's key of 0 on track 0 resets it in each frame. Without it the 30 degrees
    // that track 1 adds would pile up, giving 60 on the second frame.
    spAnimation* swing = Linear(builder, "swing", {RotateKeys(UPPER, {{0, 0}, {1, 90}}), RotateKeys(MIDDLE, {{0, 0}}), &events->super});
    spAnimation* reach = Linear(builder, "reach", {RotateKeys(MIDDLE, {{0, 30}})});

    spSkeletonData* data = builder.Build();
    spSkeleton* skeleton = spSkeleton_create(data);
    spAnimationStateData* stateData = spAnimationStateData_create(data);
    spAnimationState* state = spAnimationState_create(stateData);
    std::vector<std::string> log;
    g_Events = &log;
    state->listener = Listen;
    spAnimationState_setAnimation(state, 0, swing, 0);
    spAnimationState_setAnimation(state, 1, reach, 1)->mixBlend = SP_MIX_BLEND_ADD;
    spSkeletonClipping* clipper = spSkeletonClipping_create();

    for (float t : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(t);
        // The first pass advances by 0 to check the start pose; the other two advance by half a
        // second each.
        spAnimationState_update(state, t == 0 ? 0 : 0.5f);
        spAnimationState_apply(state, skeleton);
        spSkeleton_update(skeleton, t == 0 ? 0 : 0.5f);
        spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_UPDATE);

        // Expected joints: the middle bone starts 10 along the upper one, the hand 10 along the
        // middle one. At t = 0.5 the angles are 45 and 75 degrees, which puts the hand at about
        // (9.66, 16.73), and the constraint turns it toward (0, 50), about 106 degrees.
        float theta = 90 * t, r = theta * 0.017453292f, r2 = (theta + 30) * 0.017453292f;
        float mx = 10 * cosf(r), my = 10 * sinf(r);
        float hx = mx + 10 * cosf(r2), hy = my + 10 * sinf(r2);
        ExpectBone(Rotation(theta, 0, 0), skeleton->bones[UPPER], "upper");
        ExpectBone(Rotation(theta + 30, mx, my), skeleton->bones[MIDDLE], "middle");
        ExpectBone(Rotation(atan2f(50 - hy, -hx) * 57.295776f, hx, hy), skeleton->bones[HAND], "hand");
        ExpectBone(Rotation(0, mx, my), skeleton->bones[COPY], "copy");
        ExpectBone(Rotation(0, 10, -20), skeleton->bones[FOLLOWER], "follower");
        ExpectBone(Rotation(0, 20, 20), skeleton->bones[TAIL], "tail");
    }
    const std::vector<std::string> expected = {"start swing", "start reach", "event mid", "complete swing", "complete reach"};
    EXPECT_EQ(expected, log);

    // The plate is drawn as is; the mesh triangle covers the clip square, which it becomes.
    dmArray<dmSpine::SpineVertex> vertices;
    dmArray<dmSpine::SpineDrawDesc> descs;
    // Six vertices for the plate's two triangles and six for the clipped square's two.
    ASSERT_EQ(12u, dmSpine::GenerateVertexData(vertices, skeleton, clipper, dmVMath::Matrix4::identity(),
                                              dmVMath::Vector4(1, 1, 1, 1), &descs));
    ASSERT_EQ(2u, descs.Size());
    // Sums the triangles after the plate by half their cross product. With each corner on the
    // square, a total of 100 holds whichever diagonal the clipper cuts along.
    float area = 0;
    for (uint32_t i = 6; i < 12; i += 3)
    {
        const dmSpine::SpineVertex* v = &vertices[i];
        area += fabsf((v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y)) / 2;
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_TRUE(fabsf(v[k].x) < 1e-4 || fabsf(v[k].x - 10) < 1e-4) << v[k].x;
            EXPECT_TRUE(fabsf(v[k].y) < 1e-4 || fabsf(v[k].y - 10) < 1e-4) << v[k].y;
            EXPECT_NEAR(v[k].x, v[k].u, 1e-4); // the test mesh's uvs equal its positions
        }
    }
    EXPECT_NEAR(100, area, 1e-3);

    spSkeletonClipping_dispose(clipper);
    spAnimationState_dispose(state);
    spAnimationStateData_dispose(stateData);
    spSkeleton_dispose(skeleton);
    spSkeletonData_dispose(data);
}

TEST(SpineDemoSkeleton, CraneArmSwingsAndFiresItsEvent)
{
    spSkeletonData* data = dmSpine::CreateDemoSkeletonData();
    ASSERT_EQ(3, data->bonesCount);
    spAnimation* swing = data->animations[0];
    EXPECT_STREQ("swing", swing->name);
    spSkeleton* skeleton = spSkeleton_create(data);
    spAnimationStateData* stateData = spAnimationStateData_create(data);
    spAnimationState* state = spAnimationState_create(stateData);
    std::vector<std::string> log;
    g_Events = &log;
    state->listener = Listen;
    spAnimationState_setAnimation(state, 0, swing, 1);
    float jibX = 0;
    // 150 steps of 1/60 make 2.5 seconds. The log expects a single completion in that time, so
    // changing the loop's length or the frame count can change the expected list.
    for (int frame = 0; frame < 150; ++frame)
    {
        spAnimationState_update(state, 1.0f / 60);
        spAnimationState_apply(state, skeleton);
        spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_UPDATE);
        if (frame == 60)
            jibX = skeleton->bones[2]->worldX;
    }
    EXPECT_NE(jibX, skeleton->bones[2]->worldX);
    const std::vector<std::string> expected = {"start swing", "event swing_peak", "complete swing"};
    EXPECT_EQ(expected, log);
    dmArray<dmSpine::SpineVertex> vertices;
    // Three pieces of six vertices each, so index 12 starts the third. No clipper and no draw list
    // are passed here.
    EXPECT_EQ(18u, dmSpine::GenerateVertexData(vertices, skeleton, nullptr, dmVMath::Matrix4::identity(),
                                              dmVMath::Vector4(1, 1, 1, 1), nullptr));
    EXPECT_FLOAT_EQ(0.25f, vertices[12].r); // the jib's blue
    spAnimationState_dispose(state);
    spAnimationStateData_dispose(stateData);
    spSkeleton_dispose(skeleton);
    spSkeletonData_dispose(data);
}
