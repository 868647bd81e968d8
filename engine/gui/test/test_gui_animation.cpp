/*
 * Checks how a GUI scene runs property animations and texture-set flipbooks. Tests start
 * animations through Animate or AnimateNodeHash, advance time with UpdateScene, then read node
 * properties, the animation count and what the callbacks recorded. Completions land in m_Done or
 * in a small struct passed as user data, and curve releases add to g_Releases. That counter is
 * shared by the whole file, and starting an animation can already report or release, so tests
 * clear the records before the step they measure.
 */
#include "gui_fixture.h"

// Completion records of the core's callback.
struct Completions
{
    struct Call { dmGui::HNode m_Node; bool m_Finished; };
    std::vector<Call> m_Calls;

    // The object behind user_data1 has to outlive the animations that point to it.
    static void Callback(dmGui::HScene, dmGui::HNode node, bool finished, void* user_data1, void*)
    {
        ((Completions*)user_data1)->m_Calls.push_back({node, finished});
    }
};

static int g_Releases = 0;
static void CountRelease(dmEasing::Curve*) { ++g_Releases; }

class GuiAnimationTest : public GuiTest
{
protected:
    // Gives the four target components the same value, so one helper serves a single float such as
    // position.x and the whole position, which starts four animations.
    void Animate(dmGui::HNode node, const char* property, float to, float duration, float delay,
                 dmGui::Playback playback = dmGui::PLAYBACK_ONCE_FORWARD)
    {
        dmEasing::Curve curve(dmEasing::TYPE_LINEAR);
        curve.m_ReleaseCallback = CountRelease;
        dmGui::AnimateNodeHash(m_Scene, node, dmHashString64(property), dmVMath::Vector4(to), curve, playback, duration, delay,
                               Completions::Callback, &m_Done, 0);
    }

    float X(dmGui::HNode node) { return dmGui::GetNodeProperty(m_Scene, node, dmGui::PROPERTY_POSITION).getX(); }

    Completions m_Done;
};

// The steps do not divide the 1 s duration. At 0.4 s the third one would pass the end and is held
// at 100. At 0.3 s it reaches 0.9 s, yet 100 is expected and not 90: the 0.1 s left is less than
// half a step, so the animation ends early. After two steps of 0.4 s half a step is left, and x
// stays at 80.
TEST_F(GuiAnimationTest, StepsSnapAndCompleteOnce)
{
    struct Case { float dt; float after[3]; };
    const Case cases[] = {{0.4f, {40, 80, 100}}, {0.3f, {30, 60, 100}}};
    for (const Case& c : cases)
    {
        m_Done.m_Calls.clear();
        g_Releases = 0;
        dmGui::HNode n = Box(0, 0, 1, 1);
        Animate(n, "position.x", 100, 1.0f, 0.0f);
        for (int step = 0; step < 3; ++step)
        {
            dmGui::UpdateScene(m_Scene, c.dt);
            EXPECT_NEAR(c.after[step], X(n), 1e-3f) << "dt " << c.dt << " step " << step;
            EXPECT_EQ(step == 2 ? 1u : 0u, m_Done.m_Calls.size()) << "dt " << c.dt << " step " << step;
        }
        // One update past the end would expose a second report or release.
        dmGui::UpdateScene(m_Scene, c.dt);
        ASSERT_EQ(1u, m_Done.m_Calls.size());
        EXPECT_TRUE(m_Done.m_Calls[0].m_Finished);
        EXPECT_EQ(1, g_Releases);
        EXPECT_EQ(0u, dmGui::GetAnimationCount(m_Scene));
        dmGui::DeleteNode(m_Scene, n);
    }
}

// After 0.6 s, 0.5 s of it delay, 0.1 s of the 1 s move has run, so x is 10. Dropping the rest of
// that step would leave 0.
TEST_F(GuiAnimationTest, DelayCountsThePartOfTheStepAfterIt)
{
    dmGui::HNode n = Box(0, 0, 1, 1);
    Animate(n, "position.x", 100, 1.0f, 0.5f);
    dmGui::UpdateScene(m_Scene, 0.3f);
    EXPECT_EQ(0.0f, X(n));
    dmGui::UpdateScene(m_Scene, 0.3f);
    EXPECT_NEAR(10.0f, X(n), 1e-3f);
}

// The duration covers both ways: with 1 s the target is reached at 0.5 s and the start again at 1
// s. At 1.25 s the second cycle is at 50. A loop has no end, so it reports nothing.
TEST_F(GuiAnimationTest, LoopPingPong)
{
    dmGui::HNode n = Box(0, 0, 1, 1);
    Animate(n, "position.x", 100, 1.0f, 0.0f, dmGui::PLAYBACK_LOOP_PINGPONG);
    dmGui::UpdateScene(m_Scene, 0.25f);
    EXPECT_NEAR(50.0f, X(n), 1e-3f);
    dmGui::UpdateScene(m_Scene, 0.25f);
    EXPECT_NEAR(100.0f, X(n), 1e-3f);
    dmGui::UpdateScene(m_Scene, 0.5f);
    EXPECT_NEAR(0.0f, X(n), 1e-3f);
    dmGui::UpdateScene(m_Scene, 0.25f);
    EXPECT_NEAR(50.0f, X(n), 1e-3f) << "the second cycle runs back the same way";
    EXPECT_TRUE(m_Done.m_Calls.empty());
}

TEST_F(GuiAnimationTest, ReplaceCancelAndDeleteReportNotFinished)
{
    g_Releases = 0;
    dmGui::HNode n = Box(0, 0, 1, 1);
    Animate(n, "position.x", 100, 1.0f, 0.0f);
    // Same node and float as the running animation, so that one ends at once, without an update.
    Animate(n, "position.x", 50, 1.0f, 0.0f);
    ASSERT_EQ(1u, m_Done.m_Calls.size());
    EXPECT_FALSE(m_Done.m_Calls[0].m_Finished);
    EXPECT_EQ(1u, dmGui::GetAnimationCount(m_Scene));
    EXPECT_EQ(1, g_Releases) << "the replaced curve is released";

    m_Done.m_Calls.clear();
    Animate(n, "position", 10, 1.0f, 0.0f);
    // One animation for each of x, y, z and w; the new x replaces the running one, so there are
    // not 5.
    EXPECT_EQ(4u, dmGui::GetAnimationCount(m_Scene));
    // This x carries no callback, so cancelling it adds no record. The count is read after an
    // update because cancelled animations leave in its removal pass.
    dmGui::CancelAnimationHash(m_Scene, n, dmHashString64("position.x"));
    dmGui::UpdateScene(m_Scene, 0.1f);
    EXPECT_EQ(3u, dmGui::GetAnimationCount(m_Scene));
    // Property 0 cancels whatever still runs on the node, here y, z and w.
    dmGui::CancelAnimationHash(m_Scene, n, 0);
    dmGui::UpdateScene(m_Scene, 0.1f);
    EXPECT_EQ(0u, dmGui::GetAnimationCount(m_Scene));
    ASSERT_EQ(2u, m_Done.m_Calls.size()) << "x (replaced) and w carry the callback";

    m_Done.m_Calls.clear();
    Animate(n, "scale.y", 2, 1.0f, 0.0f);
    // Deletion reports and removes the animation without an update.
    dmGui::DeleteNode(m_Scene, n);
    ASSERT_EQ(1u, m_Done.m_Calls.size());
    EXPECT_FALSE(m_Done.m_Calls[0].m_Finished);
    EXPECT_EQ(0u, dmGui::GetAnimationCount(m_Scene));
}

// A curve whose release drops its data, as a script's vector curve does.
static float g_CurveValues[3] = {0.0f, 0.5f, 1.0f};
static dmVMath::FloatVector g_CurveData = {3, g_CurveValues};
// With the data pointer gone, a read of the vector curve after its release would show up.
static void DropVector(dmEasing::Curve* curve)
{
    ++g_Releases;
    curve->m_Vector = 0;
}

// Non-finite durations and delays count as 0: the animation completes once,
// releases its curve once and leaves; the released curve is never read again.
TEST_F(GuiAnimationTest, NonFiniteTimesEndAtOnce)
{
    const float nan = NAN, inf = INFINITY;
    // Comparisons with NaN are false, so an unfiltered NaN could keep an animation from ever
    // reaching its end.
    const struct { float m_Duration, m_Delay; } cases[] = {{nan, 0}, {0, nan}, {nan, nan}, {-inf, 0}, {0, inf}, {inf, 0}};
    for (const auto& c : cases)
    {
        for (bool vector : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "duration " << c.m_Duration << " delay " << c.m_Delay << " vector " << vector);
            g_Releases = 0;
            m_Done.m_Calls.clear();
            dmGui::HNode n = Box(0, 0, 1, 1);
            dmEasing::Curve curve(vector ? dmEasing::TYPE_FLOAT_VECTOR : dmEasing::TYPE_LINEAR);
            curve.m_Vector = vector ? &g_CurveData : 0;
            curve.m_ReleaseCallback = DropVector;
            dmGui::AnimateNodeHash(m_Scene, n, dmHashString64("position.x"), dmVMath::Vector4(5), curve,
                                   dmGui::PLAYBACK_ONCE_FORWARD, c.m_Duration, c.m_Delay, Completions::Callback, &m_Done, 0);
            for (int frame = 0; frame < 3; ++frame)
                dmGui::UpdateScene(m_Scene, 0.1f);
            EXPECT_EQ(0u, dmGui::GetAnimationCount(m_Scene));
            EXPECT_EQ(1, g_Releases);
            ASSERT_EQ(1u, m_Done.m_Calls.size());
            EXPECT_TRUE(m_Done.m_Calls[0].m_Finished);
            EXPECT_EQ(5.0f, X(n));
            dmGui::DeleteNode(m_Scene, n);
        }
    }
}

// 32 nodes with four floats each fill the 128 places exactly. The next start is refused, but its
// curve is still released and its callback told false, so the caller's cleanup can run.
TEST_F(GuiAnimationTest, OutOfAnimations)
{
    CapturedLog log;
    std::vector<dmGui::HNode> nodes;
    for (int i = 0; i < 32; ++i)
    {
        nodes.push_back(Box(0, 0, 1, 1));
        Animate(nodes.back(), "position", 1, 1.0f, 0.0f);
    }
    EXPECT_EQ(128u, dmGui::GetAnimationCount(m_Scene));
    g_Releases = 0;
    m_Done.m_Calls.clear();
    dmGui::HNode extra = Box(0, 0, 1, 1);
    Animate(extra, "position.x", 1, 1.0f, 0.0f);
    EXPECT_TRUE(log.Contains("WARNING:GUI: Out of animation resources (128)"));
    EXPECT_EQ(128u, dmGui::GetAnimationCount(m_Scene));
    EXPECT_EQ(1, g_Releases) << "a refused animation releases its curve";
    ASSERT_EQ(1u, m_Done.m_Calls.size());
    EXPECT_FALSE(m_Done.m_Calls[0].m_Finished);
}

// A completion that starts, cancels and deletes other animations while the
// update walks the array: every other animation still advances once.
struct Chain
{
    dmGui::HScene m_Scene;
    dmGui::HNode  m_Other;
    int           m_Calls;
};

// The chained animation on position.x uses this same callback, so the early return is what stops
// the chain: a second report, finished or not, just raises the counter.
static void ChainComplete(dmGui::HScene scene, dmGui::HNode node, bool finished, void* user_data1, void*)
{
    Chain* chain = (Chain*)user_data1;
    ++chain->m_Calls;
    if (!finished || chain->m_Calls > 1)
        return;
    dmEasing::Curve linear(dmEasing::TYPE_LINEAR);
    // Back again on the same float, and a new animation elsewhere.
    dmGui::AnimateNodeHash(scene, node, dmHashString64("position.x"), dmVMath::Vector4(0.0f), linear,
                           dmGui::PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f, ChainComplete, chain, 0);
    dmGui::AnimateNodeHash(scene, chain->m_Other, dmHashString64("scale.x"), dmVMath::Vector4(3.0f), linear,
                           dmGui::PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f, 0, 0, 0);
}

// At 0.5 s a reaches 100 and its completion starts two 1 s animations, while position.y of b must
// be at 25, a quarter of its 2 s way to 100. Had the new ones already advanced in that update, the
// next 0.5 s would not leave them halfway, a at 50 and the scale of b at 2 between 1 and 3.
TEST_F(GuiAnimationTest, CompletionsMayChangeTheAnimations)
{
    dmGui::HNode a = Box(0, 0, 1, 1);
    dmGui::HNode b = Box(0, 0, 1, 1);
    Chain chain = {m_Scene, b, 0};
    dmEasing::Curve linear(dmEasing::TYPE_LINEAR);
    dmGui::AnimateNodeHash(m_Scene, a, dmHashString64("position.x"), dmVMath::Vector4(100.0f), linear,
                           dmGui::PLAYBACK_ONCE_FORWARD, 0.5f, 0.0f, ChainComplete, &chain, 0);
    Animate(b, "position.y", 100, 2.0f, 0.0f);
    dmGui::UpdateScene(m_Scene, 0.5f);
    EXPECT_EQ(1, chain.m_Calls);
    EXPECT_NEAR(25.0f, dmGui::GetNodeProperty(m_Scene, b, dmGui::PROPERTY_POSITION).getY(), 1e-3f);
    EXPECT_EQ(3u, dmGui::GetAnimationCount(m_Scene)) << "the chained animation survives the removal pass";
    dmGui::UpdateScene(m_Scene, 0.5f);
    EXPECT_NEAR(50.0f, X(a), 1e-3f);
    EXPECT_NEAR(2.0f, dmGui::GetNodeProperty(m_Scene, b, dmGui::PROPERTY_SCALE).getX(), 1e-3f);
    EXPECT_NEAR(50.0f, dmGui::GetNodeProperty(m_Scene, b, dmGui::PROPERTY_POSITION).getY(), 1e-3f);
    // Must run while chain is in scope: ending the chained animation writes to it.
    DeleteScene();
    EXPECT_EQ(2, chain.m_Calls) << "the chained animation reports once when the scene goes";
}

TEST_F(GuiAnimationTest, DisabledNodesDoNotAnimate)
{
    dmGui::HNode parent = Box(0, 0, 1, 1);
    dmGui::HNode n = Box(0, 0, 1, 1);
    dmGui::SetNodeParent(m_Scene, n, parent, false);
    Animate(n, "position.x", 100, 1.0f, 0.5f);
    dmGui::SetNodeEnabled(m_Scene, parent, false);
    dmGui::UpdateScene(m_Scene, 0.5f);
    dmGui::SetNodeEnabled(m_Scene, parent, true);
    dmGui::UpdateScene(m_Scene, 0.25f);
    EXPECT_EQ(0.0f, X(n)) << "the delay did not run while disabled";
}

// A texture set of 10 frames at 10 fps.
static float g_TexCoords[10 * 8];
static int32_t FetchAnim(void*, HashValue64 animation, dmGui::TextureSetAnimDesc* out)
{
    if (animation != dmHashString64("run"))
        return dmGui::FETCH_ANIMATION_NOT_FOUND;
    memset(out, 0, sizeof(*out));
    out->m_Start = 0;
    // One past the last frame, so 0 to 10 are 10 frames, 1 s one way and 2 s for the ping-pong.
    out->m_End = 10;
    out->m_FPS = 10;
    out->m_Playback = dmGui::PLAYBACK_LOOP_PINGPONG;
    out->m_TexCoords = g_TexCoords;
    out->m_TexCoordCount = 10;
    out->m_TextureWidth = 64;
    out->m_TextureHeight = 64;
    return dmGui::FETCH_ANIMATION_OK;
}

TEST_F(GuiAnimationTest, Flipbooks)
{
    CapturedLog log;
    // The fetch callback is part of the scene parameters, so a new scene is needed to use it.
    DeleteScene();
    m_SceneParams.m_FetchTextureSetAnimCallback = FetchAnim;
    m_Scene = dmGui::NewScene(m_Context, &m_SceneParams);
    int atlas = 0;
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::AddTexture(m_Scene, dmHashString64("atlas"), &atlas, dmGui::NODE_TEXTURE_TYPE_TEXTURE_SET, 64, 64));
    dmGui::HNode n = Box(0, 0, 1, 1);
    EXPECT_EQ(dmGui::RESULT_INVAL_ERROR, dmGui::PlayNodeFlipbookAnim(m_Scene, n, "run", 0, 1, 0, 0, 0));
    EXPECT_TRUE(log.Contains("PlayNodeFlipbookAnim called with node not containing animation."));
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::SetNodeTexture(m_Scene, n, "atlas"));
    EXPECT_EQ(dmGui::RESULT_RESOURCE_NOT_FOUND, dmGui::PlayNodeFlipbookAnim(m_Scene, n, "walk", 0, 1, 0, 0, 0));
    EXPECT_TRUE(log.Contains("The animation 'walk' could not be found."));
    // Offset 0.5 is half of the forward run. A step of 0.5 s then reaches the turn at 1 s, cursor
    // 1, and a step of 1 s runs back to frame 0.
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::PlayNodeFlipbookAnim(m_Scene, n, "run", 0.5f, 1, 0, 0, 0));
    EXPECT_EQ(dmHashString64("run"), dmGui::GetNodeFlipbookAnimId(m_Scene, n));
    EXPECT_FLOAT_EQ(0.5f, dmGui::GetNodeFlipbookCursor(m_Scene, n));
    dmGui::UpdateScene(m_Scene, 0.5f);
    EXPECT_NEAR(1.0f, dmGui::GetNodeFlipbookCursor(m_Scene, n), 1e-4f) << "offset 0.5 of a 2 s ping-pong starts at 0.5 s";
    dmGui::UpdateScene(m_Scene, 1.0f);
    EXPECT_NEAR(0.0f, dmGui::GetNodeFlipbookCursor(m_Scene, n), 1e-4f);
    EXPECT_EQ(0, dmGui::GetNodeAnimationFrame(m_Scene, n));
    EXPECT_EQ(10, dmGui::GetNodeAnimationFrameCount(m_Scene, n));

    dmGui::HNode clone = 0;
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::CloneNode(m_Scene, n, &clone));
    EXPECT_EQ(dmHashString64("run"), dmGui::GetNodeFlipbookAnimId(m_Scene, clone));
    dmGui::CancelNodeFlipbookAnim(m_Scene, n);
    EXPECT_EQ(0u, dmGui::GetNodeFlipbookAnimId(m_Scene, n));
}

struct CancelOnComplete
{
    dmGui::HScene m_Scene;
    dmGui::HNode  m_Other;

    static void Callback(dmGui::HScene, dmGui::HNode, bool, void* user_data1, void*)
    {
        CancelOnComplete* c = (CancelOnComplete*)user_data1;
        dmGui::CancelAnimationHash(c->m_Scene, c->m_Other, 0);
    }
};

// The removal pass runs when a completion cancels an animation that was
// still running in the same update.
TEST_F(GuiAnimationTest, CompletionCancelsARunningAnimation)
{
    dmGui::HNode a = Box(0, 0, 1, 1);
    dmGui::HNode b = Box(0, 0, 1, 1);
    CancelOnComplete cancel = {m_Scene, b};
    dmEasing::Curve linear(dmEasing::TYPE_LINEAR);
    dmGui::AnimateNodeHash(m_Scene, b, dmHashString64("position.y"), dmVMath::Vector4(100.0f), linear,
                           dmGui::PLAYBACK_LOOP_FORWARD, 1.0f, 0.0f, 0, 0, 0);
    dmGui::AnimateNodeHash(m_Scene, a, dmHashString64("position.x"), dmVMath::Vector4(100.0f), linear,
                           dmGui::PLAYBACK_ONCE_FORWARD, 0.5f, 0.0f, CancelOnComplete::Callback, &cancel, 0);
    dmGui::UpdateScene(m_Scene, 0.25f);
    EXPECT_EQ(2u, dmGui::GetAnimationCount(m_Scene));
    dmGui::UpdateScene(m_Scene, 0.25f);
    EXPECT_EQ(0u, dmGui::GetAnimationCount(m_Scene));
    // How far b moved in the cancelling update is left open; it just has to stay there.
    float y = dmGui::GetNodeProperty(m_Scene, b, dmGui::PROPERTY_POSITION).getY();
    dmGui::UpdateScene(m_Scene, 0.25f);
    EXPECT_EQ(y, dmGui::GetNodeProperty(m_Scene, b, dmGui::PROPERTY_POSITION).getY());
}
