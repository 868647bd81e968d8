/*
 * Exercises the animation component in a real collection: a test starts animations, steps frames
 * with chosen time steps, and compares property values, stopped callbacks, curve releases and the
 * number of animations in the world. Targets come in two kinds: transform properties of the
 * instance, and those of a "props" component whose values can be reached only through its get and
 * set callbacks. Listener records the stopped callbacks and can run test code from inside them.
 * Make creates the collection and has to come before NewObject, AnimateTo or Step; the two tests
 * that need no collection leave it out.
 */
#include <map>

#include "gameobject_test_util.h"

#include "dlib/easing.h"
#include "gameobject/gameobject_anim.h"

using namespace got;

namespace
{
    uint64_t H(const char* text) { return dmHashString64(text); }

    // Takes points and vectors alike. The w of a Vector4 is not compared, so a caller checks it
    // separately.
    template <typename A>
    void ExpectXYZ(float x, float y, float z, const A& actual)
    {
        EXPECT_FLOAT_EQ(x, actual.getX());
        EXPECT_FLOAT_EQ(y, actual.getY());
        EXPECT_FLOAT_EQ(z, actual.getZ());
    }

    // The arguments of one stopped callback, except the first user data, which is the Listener
    // itself.
    struct Stopped
    {
        HInstance m_Instance;
        uint64_t  m_ComponentId;
        uint64_t  m_PropertyId;
        bool      m_Finished;
        void*     m_Userdata2;
    };

    // Set by Make and cleared by SetUp. It is global because a Listener is created without access
    // to the fixture.
    HCollection g_Collection = 0;

    // Receives the stopped callbacks registered with it as user data 1; a
    // test that ends early leaves no animation calling back into it.
    struct Listener
    {
        ~Listener()
        {
            // Listeners are locals of a test body and die before TearDown, while the collection
            // still exists. Without this, an animation stopped later would call into a dead stack
            // object.
            if (g_Collection)
                CancelAnimationCallbacks(g_Collection, this);
        }

        std::vector<Stopped>  m_Calls;
        // Runs inside the callback, which may be in the middle of an animation pass; tests use it
        // to start animations or delete instances at that moment.
        std::function<void()> m_OnStopped;

        static void Callback(HInstance instance, uint64_t component_id, uint64_t property_id, bool finished,
                             void* userdata1, void* userdata2)
        {
            Listener* self = (Listener*)userdata1;
            // Recorded before m_OnStopped runs, so code there already finds the current call in
            // m_Calls.
            self->m_Calls.push_back({instance, component_id, property_id, finished, userdata2});
            if (self->m_OnStopped)
                self->m_OnStopped();
        }
    };

    int g_Releases = 0;
    void CountRelease(dmEasing::Curve*) { ++g_Releases; }

    // Values of the "props" component of each instance: a vector4 "tint"
    // and a number "speed" served through the property callbacks (no live
    // pointer), a read-only "locked" and a hash "kind".
    struct PropsValues
    {
        dmVMath::Vector4 m_Tint = dmVMath::Vector4(0.0f);
        float            m_Speed = 0.0f;
        // Counts element writes made through PropsSet; values a test assigns directly are not
        // included.
        uint32_t         m_Sets = 0;
    };

    struct PropsContext
    {
        // Keyed by handle rather than by Instance pointer, so the values survive when an instance
        // record is rebuilt. Looking up an unknown handle creates zeroed values.
        std::map<HInstance, PropsValues> m_Values;
    };

    PropertyResult PropsGet(const ComponentGetPropertyParams& params, PropertyDesc& out)
    {
        PropsValues& v = ((PropsContext*)params.m_Context)->m_Values[params.m_Instance];
        const uint64_t id = params.m_PropertyId;
        if (id == H("tint"))
        {
            // The whole vector is returned together with the ids of its four elements, by which it
            // can be animated one element at a time. No pointer to the value is handed out, so
            // writes have to come through PropsSet.
            out.m_Variant = PropertyVar(v.m_Tint);
            out.m_ElementIds[0] = H("tint.x");
            out.m_ElementIds[1] = H("tint.y");
            out.m_ElementIds[2] = H("tint.z");
            out.m_ElementIds[3] = H("tint.w");
            return PROPERTY_RESULT_OK;
        }
        const char* elements[] = {"tint.x", "tint.y", "tint.z", "tint.w"};
        for (int i = 0; i < 4; ++i)
        {
            if (id == H(elements[i]))
            {
                out.m_Variant = PropertyVar(v.m_Tint.getElem(i));
                return PROPERTY_RESULT_OK;
            }
        }
        if (id == H("speed"))
        {
            out.m_Variant = PropertyVar(v.m_Speed);
            return PROPERTY_RESULT_OK;
        }
        if (id == H("locked"))
        {
            out.m_Variant = PropertyVar(1.0f);
            // Readable but not to be written, which Animate has to answer with an unsupported
            // operation.
            out.m_ReadOnly = 1;
            return PROPERTY_RESULT_OK;
        }
        if (id == H("kind"))
        {
            // A hash has no values in between, so it serves as the property that cannot be
            // animated.
            out.m_Variant = PropertyVar(H("stone"));
            return PROPERTY_RESULT_OK;
        }
        return PROPERTY_RESULT_NOT_FOUND;
    }

    PropertyResult PropsSet(const ComponentSetPropertyParams& params)
    {
        PropsValues& v = ((PropsContext*)params.m_Context)->m_Values[params.m_Instance];
        // Checked before the id, so a value that is not a number gives a type mismatch even for an
        // unknown property.
        if (params.m_Value.m_Type != PROPERTY_TYPE_NUMBER)
            return PROPERTY_RESULT_TYPE_MISMATCH;
        const float value = (float)params.m_Value.m_Number;
        const char* elements[] = {"tint.x", "tint.y", "tint.z", "tint.w"};
        // Accepts single elements; setting "tint" as a whole falls through to not found.
        for (int i = 0; i < 4; ++i)
        {
            if (params.m_PropertyId == H(elements[i]))
            {
                v.m_Tint.setElem(i, value);
                v.m_Sets++;
                return PROPERTY_RESULT_OK;
            }
        }
        if (params.m_PropertyId == H("speed"))
        {
            v.m_Speed = value;
            v.m_Sets++;
            return PROPERTY_RESULT_OK;
        }
        return PROPERTY_RESULT_NOT_FOUND;
    }

    // RegisterType is given these two so that "animc" exists as a resource type and can be looked
    // up. The tests load no such resource, so both just refuse.
    ResourceResult NoCreate(const ResourceCreateParams*) { return dmResource::RESULT_NOT_SUPPORTED; }
    ResourceResult NoDestroy(const ResourceDestroyParams*) { return dmResource::RESULT_NOT_SUPPORTED; }
}

class AnimTest : public GameObjectTest
{
protected:
    void SetUp() override
    {
        GameObjectTest::SetUp();
        // Both globals outlive a test, so a count or handle from the previous one is cleared here.
        g_Releases = 0;
        g_Collection = 0;
        HResourceFactory factory = Factory()->m_Factory;
        ASSERT_EQ(dmResource::RESULT_OK,
                  dmResource::RegisterType(factory, "animc", 0, 0, NoCreate, 0, NoDestroy, 0));
        HResourceType resource_type = 0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::GetTypeFromExtension(factory, "animc", &resource_type));

        // Registered before "animc" and thus type 0, the type Make's prototype refers to.
        ComponentType props;
        props.m_ResourceType = (HResourceType)0x1000;
        props.m_Name = "propsc";
        ComponentTypeSetContext(&props, &m_Props);
        ComponentTypeSetGetPropertyFn(&props, PropsGet);
        ComponentTypeSetSetPropertyFn(&props, PropsSet);
        ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, props));

        ComponentType anim;
        anim.m_ResourceType = resource_type;
        anim.m_Name = "animc";
        // Fills in the callbacks of the animation component; the name and the resource type are
        // set by the caller.
        ASSERT_EQ(RESULT_OK, CompAnimTypeCreate(0, &anim));
        ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, anim));
    }

    // Separate from SetUp so that a test can choose the capacity, which also bounds the instance
    // and listener tables of the animation world.
    void Make(uint32_t max_instances = 16)
    {
        MakeCollection("anim", max_instances, Factory()->m_Factory);
        ASSERT_TRUE(m_Collection);
        g_Collection = m_CollectionHandle;
        m_World = GetWorld(m_CollectionHandle);
        ASSERT_TRUE(m_World);
        // A prototype with one "props" component (type 0).
        Factory()->Write("props.goc", "1");
    }

    HInstance NewObject(const char* id)
    {
        HInstance instance = New(m_CollectionHandle, "/props.goc");
        EXPECT_NE(0u, instance);
        // An id of 0 leaves the instance unnamed, for tests that create many of them.
        if (instance && id)
        {
            EXPECT_EQ(RESULT_OK, SetIdentifier(m_CollectionHandle, instance, dmHashString64(id)));
        }
        return instance;
    }

    // Looked up again at every use: the handle stays valid when the record behind it is replaced,
    // a stored pointer does not.
    Instance* Get(HInstance handle) { return GetInstanceFromHandle(m_Collection, handle); }

    void Step(float dt, uint32_t frames = 1)
    {
        UpdateContext context;
        context.m_DT = dt;
        // Runs Update without PostUpdate, so a test that calls Delete has to call PostUpdate
        // itself for the deletion to take effect.
        for (uint32_t i = 0; i < frames; ++i)
            ASSERT_TRUE(Update(m_CollectionHandle, &context));
    }

    PropertyResult AnimateTo(HInstance instance, const char* property, const PropertyVar& to, Playback playback,
                             float duration, float delay = 0.0f, Listener* listener = 0,
                             const dmEasing::Curve& curve = dmEasing::Curve(), uint64_t component = 0)
    {
        // Component 0 addresses the instance's own transform properties. The listener travels as
        // the first user data, and without one no callback is registered.
        return Animate(m_CollectionHandle, instance, component, H(property), playback, to, curve,
                       listener ? Listener::Callback : 0, duration, delay, listener, 0);
    }

    float X(HInstance instance) { return GetPosition(Get(instance)).getX(); }

    PropsContext m_Props;
    AnimWorld*   m_World = 0;
};

TEST_F(AnimTest, VectorPropertyRunsElementsAndOneCompositeCallback)
{
    Make();
    HInstance go = NewObject("/go");
    Listener listener;
    ASSERT_EQ(PROPERTY_RESULT_OK,
              AnimateTo(go, "position", PropertyVar(dmVMath::Vector3(4, 8, -4)), PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f,
                        &listener));
    // Three element animations plus the composite that carries the callback.
    EXPECT_EQ(4u, GetAnimationCount(m_World));

    for (int frame = 1; frame <= 4; ++frame)
    {
        Step(0.25f);
        // The start position is 0, so after a fraction t of the 1 s each element is t times its
        // target: x is 1, 2, 3 and 4 over the four frames.
        const float t = frame * 0.25f;
        const Point3 p = GetPosition(Get(go));
        EXPECT_FLOAT_EQ(4 * t, p.getX()) << frame;
        EXPECT_FLOAT_EQ(8 * t, p.getY()) << frame;
        EXPECT_FLOAT_EQ(-4 * t, p.getZ()) << frame;
        // The writes went through live pointers; the world transform still
        // follows because the pass reports moved transforms.
        EXPECT_FLOAT_EQ(4 * t, GetWorldPosition(m_Collection, Get(go)).getX()) << frame;
    }
    // One call for the whole vector, under the name given to Animate and not per element.
    ASSERT_EQ(1u, listener.m_Calls.size());
    EXPECT_EQ(go, listener.m_Calls[0].m_Instance);
    EXPECT_EQ(0u, listener.m_Calls[0].m_ComponentId);
    EXPECT_EQ(H("position"), listener.m_Calls[0].m_PropertyId);
    EXPECT_TRUE(listener.m_Calls[0].m_Finished);
    EXPECT_EQ(0u, GetAnimationCount(m_World));

    // Nothing of the old chains is left behind.
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "position.y", PropertyVar(0.0f), PLAYBACK_ONCE_FORWARD, 0.5f));
    // y runs from 8 back to 0 while x keeps the 4 it reached before, so the finished animations
    // write no more.
    Step(0.5f);
    EXPECT_FLOAT_EQ(0.0f, GetPosition(Get(go)).getY());
    EXPECT_FLOAT_EQ(4.0f, X(go));
}

TEST_F(AnimTest, NumberTargetForVectorSetsEveryElement)
{
    Make();
    HInstance go = NewObject("/go");
    // The 7 in z is the witness: an animation of "scale.xy" must leave it alone.
    SetScale(m_Collection, Get(go), dmVMath::Vector3(1, 1, 7));
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "position", PropertyVar(5.0f), PLAYBACK_ONCE_FORWARD, 1.0f));
    // "scale.xy" has two elements: z stays.
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "scale.xy", PropertyVar(3.0f), PLAYBACK_ONCE_FORWARD, 1.0f));
    // "position" takes three elements and a composite, "scale.xy" two elements and a composite.
    EXPECT_EQ(4u + 3u, GetAnimationCount(m_World));
    ASSERT_EQ(PROPERTY_RESULT_OK,
              AnimateTo(go, "tint", PropertyVar(2.0f), PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f, 0, dmEasing::Curve(),
                        H("c0")));
    Step(0.5f, 2);
    ExpectXYZ(5, 5, 5, GetPosition(Get(go)));
    ExpectXYZ(3, 3, 7, GetScale(Get(go)));
    // Without a live pointer the values go through the component's setter.
    const PropsValues& props = m_Props.m_Values[go];
    ExpectXYZ(2, 2, 2, props.m_Tint);
    EXPECT_FLOAT_EQ(2.0f, props.m_Tint.getW());
    // Four elements written in each of two frames; the composite itself writes nothing.
    EXPECT_EQ(8u, props.m_Sets);
    EXPECT_EQ(0u, GetAnimationCount(m_World));
}

TEST_F(AnimTest, AnimateRefusals)
{
    Make();
    HInstance go = NewObject("/go");
    const uint64_t props = H("c0");
    // One row per reason to refuse. The second handle differs from the live one and must not
    // resolve. "kind" appears twice because the types are compared first: a number against a hash
    // is a mismatch, while a matching hash fails as a type that cannot be animated.
    struct Case
    {
        HCollection    collection;
        uint64_t       component;
        const char*    property;
        PropertyVar    to;
        PropertyResult expected;
    } cases[] = {
        {0, 0, "position", PropertyVar(1.0f), PROPERTY_RESULT_INVALID_INSTANCE},
        {m_CollectionHandle + 0x10000, 0, "position", PropertyVar(1.0f), PROPERTY_RESULT_INVALID_INSTANCE},
        {m_CollectionHandle, 0, "nothing", PropertyVar(1.0f), PROPERTY_RESULT_NOT_FOUND},
        {m_CollectionHandle, H("missing"), "tint", PropertyVar(1.0f), PROPERTY_RESULT_COMP_NOT_FOUND},
        {m_CollectionHandle, props, "locked", PropertyVar(1.0f), PROPERTY_RESULT_UNSUPPORTED_OPERATION},
        {m_CollectionHandle, 0, "rotation", PropertyVar(1.0f), PROPERTY_RESULT_TYPE_MISMATCH},
        {m_CollectionHandle, 0, "position.x", PropertyVar(dmVMath::Vector3(1.0f)), PROPERTY_RESULT_TYPE_MISMATCH},
        {m_CollectionHandle, props, "kind", PropertyVar(1.0f), PROPERTY_RESULT_TYPE_MISMATCH},
        {m_CollectionHandle, props, "kind", PropertyVar(H("sand")), PROPERTY_RESULT_UNSUPPORTED_TYPE},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.expected, Animate(c.collection, go, c.component, H(c.property), PLAYBACK_ONCE_FORWARD, c.to,
                                      dmEasing::Curve(), 0, 1.0f, 0.0f, 0, 0))
            << c.property;
    }
    // A refusal leaves nothing behind, not even for a vector property whose elements might have
    // been started one by one.
    EXPECT_EQ(0u, GetAnimationCount(m_World));
}

TEST_F(AnimTest, PlaybackModes)
{
    Make();
    struct Case
    {
        Playback playback;
        // x after each of six frames of 0.25 s, for an animation from 0 to 1 over 1 s. Pingpong
        // covers both legs within that second, hence 0.5, 1, 0.5, 0. At exactly 1 s a forward loop
        // is back at 0 and a backward loop at 1.
        float    values[6];
        int      finished_at;  // frame of the callback, 0 = never
    } cases[] = {
        {PLAYBACK_NONE, {0, 0, 0, 0, 0, 0}, 0},
        {PLAYBACK_ONCE_FORWARD, {0.25f, 0.5f, 0.75f, 1, 1, 1}, 4},
        {PLAYBACK_ONCE_BACKWARD, {0.75f, 0.5f, 0.25f, 0, 0, 0}, 4},
        {PLAYBACK_ONCE_PINGPONG, {0.5f, 1, 0.5f, 0, 0, 0}, 4},
        {PLAYBACK_LOOP_FORWARD, {0.25f, 0.5f, 0.75f, 0, 0.25f, 0.5f}, 0},
        {PLAYBACK_LOOP_BACKWARD, {0.75f, 0.5f, 0.25f, 1, 0.75f, 0.5f}, 0},
        {PLAYBACK_LOOP_PINGPONG, {0.5f, 1, 0.5f, 0, 0.5f, 1}, 0},
    };
    for (const Case& c : cases)
    {
        // A fresh instance per mode, so x starts from 0 each time.
        HInstance go = NewObject(0);
        Listener listener;
        ASSERT_EQ(PROPERTY_RESULT_OK,
                  AnimateTo(go, "position.x", PropertyVar(1.0f), c.playback, 1.0f, 0.0f, &listener));
        int finished_at = 0;
        for (int frame = 1; frame <= 6; ++frame)
        {
            Step(0.25f);
            EXPECT_FLOAT_EQ(c.values[frame - 1], X(go)) << "playback " << c.playback << " frame " << frame;
            // Notes the first frame with a callback; the frames after it show that a finished
            // animation does not report again.
            if (!listener.m_Calls.empty() && finished_at == 0)
            {
                finished_at = frame;
                EXPECT_TRUE(listener.m_Calls[0].m_Finished);
            }
        }
        EXPECT_EQ(c.finished_at, finished_at) << "playback " << c.playback;
        EXPECT_LE(listener.m_Calls.size(), 1u);
        // Ends the looping animations before the listener goes out of scope. A callback made by
        // the deletion arrives after the checks above and does not disturb them.
        Delete(m_Collection, Get(go), false);
        PostUpdate(m_CollectionHandle);
    }
    EXPECT_EQ(0u, GetAnimationCount(m_World));
}

TEST_F(AnimTest, EasingCurvesAndTheirRelease)
{
    Make();
    HInstance go = NewObject("/go");
    float values[] = {0.0f, 0.9f, 1.0f};
    dmVMath::FloatVector samples = {3, values};

    // The one curve here with a release callback, so g_Releases counts this curve alone.
    dmEasing::Curve custom(dmEasing::TYPE_FLOAT_VECTOR);
    custom.m_Vector = &samples;
    custom.m_ReleaseCallback = CountRelease;
    const dmEasing::Curve curves[] = {dmEasing::Curve(dmEasing::TYPE_INQUAD), dmEasing::Curve(dmEasing::TYPE_OUTBOUNCE),
                                      dmEasing::Curve(dmEasing::TYPE_INOUTELASTIC), custom};
    for (const dmEasing::Curve& curve : curves)
    {
        // Every curve starts again at 2 and aims for 6, so the expected x is 2 + 4 * curve(t).
        SetPosition(m_Collection, Get(go), Point3(2, 0, 0));
        ASSERT_EQ(PROPERTY_RESULT_OK,
                  AnimateTo(go, "position", PropertyVar(dmVMath::Vector3(6, 0, 0)), PLAYBACK_ONCE_FORWARD, 1.0f,
                            0.0f, 0, curve));
        Step(0.3f);
        EXPECT_NEAR(2 + 4 * dmEasing::GetValue(curve, 0.3f), X(go), 1e-5f) << curve.m_Type;
        Step(0.3f);
        EXPECT_NEAR(2 + 4 * dmEasing::GetValue(curve, 0.6f), X(go), 1e-5f) << curve.m_Type;
        // The total is now 1.1 s, past the end; x must stop at the target and not follow the curve
        // further.
        Step(0.5f);
        EXPECT_FLOAT_EQ(6.0f, X(go));
    }
    // Released once, by the composite, though four animations shared it.
    EXPECT_EQ(1, g_Releases);
}

TEST_F(AnimTest, DelayRunsOutWithinAFrame)
{
    Make();
    HInstance go = NewObject("/go");
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "position.x", PropertyVar(1.0f), PLAYBACK_ONCE_FORWARD, 1.0f, 0.5f));
    // 0.2 s of the 0.5 s delay have passed, so nothing moves yet.
    Step(0.2f);
    EXPECT_EQ(0.0f, X(go));
    // The start value is read when the delay runs out, not at the call.
    SetPosition(m_Collection, Get(go), Point3(-1, 0, 0));
    // Still waiting at 0.4 s, so the position set by hand stays untouched.
    Step(0.2f);
    EXPECT_EQ(-1.0f, X(go));
    // 0.6 s in all: 0.5 s use up the delay and the remaining 0.1 s already animate, from -1
    // towards 1, which gives -0.8.
    Step(0.2f);
    EXPECT_NEAR(-1.0f + 2.0f * 0.1f, X(go), 1e-5f);
}

TEST_F(AnimTest, StartValueThroughPropertyCallbacks)
{
    Make();
    HInstance go = NewObject("/go");
    ASSERT_EQ(PROPERTY_RESULT_OK,
              AnimateTo(go, "speed", PropertyVar(10.0f), PLAYBACK_ONCE_FORWARD, 1.0f, 0.25f, 0, dmEasing::Curve(),
                        H("c0")));
    // Changed while the delay runs. The start value must be this 6, read through PropsGet, and not
    // the 0 from the time of the call.
    m_Props.m_Values[go].m_Speed = 6.0f;
    // The delay ends exactly with this frame, leaving 0 s of movement, so the value is still 6.
    Step(0.25f);
    EXPECT_EQ(6.0f, m_Props.m_Values[go].m_Speed);
    // Half of the way from 6 to 10.
    Step(0.5f);
    EXPECT_FLOAT_EQ(8.0f, m_Props.m_Values[go].m_Speed);
}

TEST_F(AnimTest, ZeroDurationJumpsToTarget)
{
    Make();
    HInstance a = NewObject("/a");
    HInstance b = NewObject("/b");
    Listener listener;
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(a, "position.x", PropertyVar(3.0f), PLAYBACK_ONCE_FORWARD, 0.0f, 0.0f, &listener));
    // Zero duration combined with a delay: nothing may happen to b before 0.3 s have passed.
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(b, "position.x", PropertyVar(3.0f), PLAYBACK_ONCE_BACKWARD, 0.0f, 0.3f, &listener));
    // a is done in its first frame, while b still has 0.1 s to wait.
    Step(0.2f);
    EXPECT_EQ(3.0f, X(a));
    EXPECT_EQ(0.0f, X(b));
    ASSERT_EQ(1u, listener.m_Calls.size());
    EXPECT_TRUE(listener.m_Calls[0].m_Finished);
    Step(0.2f);
    // Backwards at t = 1 lands on the start value.
    EXPECT_EQ(0.0f, X(b));
    ASSERT_EQ(2u, listener.m_Calls.size());
    EXPECT_EQ(b, listener.m_Calls[1].m_Instance);
    EXPECT_TRUE(listener.m_Calls[1].m_Finished);
}

TEST_F(AnimTest, NewerAnimationReplacesOlderWhenItsDelayRunsOut)
{
    Make();
    HInstance go = NewObject("/go");
    Listener first, second;
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "position.x", PropertyVar(10.0f), PLAYBACK_LOOP_FORWARD, 1.0f, 0.0f, &first));
    Step(0.25f);
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "position.x", PropertyVar(-10.0f), PLAYBACK_ONCE_FORWARD, 1.0f, 0.5f, &second));
    // The first has run 0.5 s towards 10 and stands at 5. The second has 0.25 s of its delay left
    // and does not interfere yet.
    Step(0.25f);
    EXPECT_FLOAT_EQ(5.0f, X(go));
    EXPECT_TRUE(first.m_Calls.empty());
    Step(0.25f);
    // The second's delay ran out this frame: the first stopped at 5 (its
    // elapsed 0.75 was never written) and the second moved 0 s.
    ASSERT_EQ(1u, first.m_Calls.size());
    EXPECT_FALSE(first.m_Calls[0].m_Finished);
    EXPECT_FLOAT_EQ(5.0f, X(go));
    // The second started from 5 with -10 as its target, a distance of -15, so half a second later
    // x is -2.5.
    Step(0.5f);
    EXPECT_FLOAT_EQ(5.0f - 15.0f * 0.5f, X(go));
    EXPECT_TRUE(second.m_Calls.empty());

    // Vector replacement stops the old composite (its callback) and elements.
    Listener third, fourth;
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "scale", PropertyVar(4.0f), PLAYBACK_LOOP_PINGPONG, 1.0f, 0.0f, &third));
    Step(0.25f);
    // No delay this time, so the replacement takes place in the very next update.
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "scale", PropertyVar(1.0f), PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f, &fourth));
    Step(0.25f);
    // One callback for the old vector animation, though three elements were stopped along with it.
    ASSERT_EQ(1u, third.m_Calls.size());
    EXPECT_FALSE(third.m_Calls[0].m_Finished);
    EXPECT_EQ(H("scale"), third.m_Calls[0].m_PropertyId);
    Step(1.0f);
    ExpectXYZ(1, 1, 1, GetScale(Get(go)));
    ASSERT_EQ(1u, fourth.m_Calls.size());
    EXPECT_TRUE(fourth.m_Calls[0].m_Finished);
    // The second finished meanwhile: after its 0.5 s, the two steps of 0.25 s on the scale
    // completed its 1 s.
    ASSERT_EQ(1u, second.m_Calls.size());
    EXPECT_EQ(0u, GetAnimationCount(m_World));
}

TEST_F(AnimTest, ScriptCancelMarksAndNextUpdateRemoves)
{
    Make();
    HInstance go = NewObject("/go");
    const uint64_t props = H("c0");
    Listener position, tint, speed;
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "position", PropertyVar(8.0f), PLAYBACK_LOOP_FORWARD, 1.0f, 0.0f, &position));
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "tint", PropertyVar(1.0f), PLAYBACK_LOOP_FORWARD, 1.0f, 0.0f, &tint,
                                            dmEasing::Curve(), props));
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "speed", PropertyVar(1.0f), PLAYBACK_LOOP_FORWARD, 1.0f, 0.0f, &speed,
                                            dmEasing::Curve(), props));
    Step(0.25f);

    // Cancelling resolves its target much as Animate does; none of these rows may touch a running
    // animation, as the count of 10 further down confirms.
    struct Case
    {
        HCollection    collection;
        uint64_t       component;
        const char*    property;
        PropertyResult expected;
    } refusals[] = {
        {0, 0, "position", PROPERTY_RESULT_INVALID_INSTANCE},
        {m_CollectionHandle, 0, "nothing", PROPERTY_RESULT_NOT_FOUND},
        {m_CollectionHandle, H("missing"), "tint", PROPERTY_RESULT_COMP_NOT_FOUND},
        {m_CollectionHandle, props, "kind", PROPERTY_RESULT_UNSUPPORTED_TYPE},
    };
    for (const Case& c : refusals)
        EXPECT_EQ(c.expected, CancelAnimations(c.collection, go, c.component, H(c.property))) << c.property;

    ASSERT_EQ(PROPERTY_RESULT_OK, CancelAnimations(m_CollectionHandle, go, 0, H("position")));
    // Marked only: nothing is called before the next update.
    EXPECT_TRUE(position.m_Calls.empty());
    // Still there: 4 for "position", 5 for "tint" with its composite and 1 for "speed".
    EXPECT_EQ(10u, GetAnimationCount(m_World));
    Step(0.25f);
    ASSERT_EQ(1u, position.m_Calls.size());
    EXPECT_FALSE(position.m_Calls[0].m_Finished);
    // x keeps the 8 * 0.25 = 2 of the first frame, so a cancelled animation writes nothing in the
    // update that removes it.
    EXPECT_FLOAT_EQ(2.0f, X(go));
    // The four of "position" are gone; five for "tint" and one for "speed" remain.
    EXPECT_EQ(6u, GetAnimationCount(m_World));

    // Property 0 cancels every animation of that component only.
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "position.x", PropertyVar(0.0f), PLAYBACK_LOOP_FORWARD, 1.0f));
    ASSERT_EQ(PROPERTY_RESULT_OK, CancelAnimations(m_CollectionHandle, go, props, 0));
    Step(0.25f);
    EXPECT_EQ(1u, tint.m_Calls.size());
    EXPECT_EQ(1u, speed.m_Calls.size());
    // The "position.x" animation belongs to component 0 and survives the cancel on "props".
    EXPECT_EQ(1u, GetAnimationCount(m_World));
}

TEST_F(AnimTest, DeletionOutsideUpdateRemovesAtOnce)
{
    Make();
    HInstance go = NewObject("/go");
    HInstance other = NewObject("/other");
    dmEasing::Curve curve;
    // Given to the "position" animation alone, so exactly one release is expected below.
    curve.m_ReleaseCallback = CountRelease;
    Listener listener;
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "position", PropertyVar(1.0f), PLAYBACK_LOOP_FORWARD, 1.0f, 0.0f, &listener, curve));
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "euler.z", PropertyVar(90.0f), PLAYBACK_ONCE_FORWARD, 1.0f, 0.0f, &listener));
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(other, "position.x", PropertyVar(1.0f), PLAYBACK_ONCE_FORWARD, 1.0f));
    Step(0.25f);

    // A callback that tries to animate the dying instance again is refused,
    // so nothing keeps a pointer into it.
    PropertyResult again = PROPERTY_RESULT_OK;
    // Runs while the instance is being removed. The result starts out as OK, so the check below
    // also fails if this code never ran.
    listener.m_OnStopped = [&]() {
        again = AnimateTo(go, "position.y", PropertyVar(5.0f), PLAYBACK_LOOP_FORWARD, 1.0f);
    };
    Delete(m_Collection, Get(go), false);
    // Delete only requests the removal; it happens here, outside an animation pass, and the
    // callbacks have to arrive within this call.
    ASSERT_TRUE(PostUpdate(m_CollectionHandle));
    // One from the composite of "position" and one from "euler.z".
    ASSERT_EQ(2u, listener.m_Calls.size());
    for (const Stopped& s : listener.m_Calls)
    {
        EXPECT_FALSE(s.m_Finished);
        EXPECT_EQ(go, s.m_Instance);
    }
    EXPECT_EQ(PROPERTY_RESULT_BUFFER_OVERFLOW, again);
    EXPECT_EQ(1, g_Releases);
    // Only the animation on the other instance is left.
    EXPECT_EQ(1u, GetAnimationCount(m_World));
    listener.m_OnStopped = nullptr;
    // Two quarters of the way to 1: the removal neither stopped nor delayed the neighbour.
    Step(0.25f);
    EXPECT_FLOAT_EQ(0.5f, X(other));
}

TEST_F(AnimTest, DeletionDuringUpdateOnlyMarks)
{
    Make();
    HInstance trigger = NewObject("/trigger");
    HInstance victim = NewObject("/victim");
    Listener on_trigger, on_victim;
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(victim, "position", PropertyVar(1.0f), PLAYBACK_LOOP_FORWARD, 1.0f, 0.0f, &on_victim));
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(trigger, "position.x", PropertyVar(1.0f), PLAYBACK_ONCE_FORWARD, 0.5f, 0.0f, &on_trigger));
    // A value the test cannot reach by counting, so it shows whether the deletion ran at all.
    size_t victim_calls_at_deletion = 99;
    on_trigger.m_OnStopped = [&]() {
        // Deleted at once from inside the pass: the record is gone after
        // this call, its animations must not touch it.
        DeleteInstanceNow(m_Collection, Get(victim));
        // Taken right after the deletion, to show that no callback was made while the pass was
        // still running.
        victim_calls_at_deletion = on_victim.m_Calls.size();
    };
    // The trigger's 0.5 s end in the second of these steps, so the deletion happens within that
    // pass.
    Step(0.25f, 2);
    ASSERT_EQ(1u, on_trigger.m_Calls.size());
    EXPECT_EQ(0u, victim_calls_at_deletion);
    // The marked animations are gone after this pass; their single callback reports the old handle
    // as not finished.
    Step(0.25f);
    ASSERT_EQ(1u, on_victim.m_Calls.size());
    EXPECT_FALSE(on_victim.m_Calls[0].m_Finished);
    EXPECT_EQ(victim, on_victim.m_Calls[0].m_Instance);
    EXPECT_EQ(0u, GetAnimationCount(m_World));
    on_trigger.m_OnStopped = nullptr;
}

TEST_F(AnimTest, CallbackStartsAnimationsDuringRemoval)
{
    Make();
    HInstance go = NewObject("/go");
    Listener listener;
    int chained = 0;
    // Every finish starts the next animation from inside the callback, that is, while the finished
    // one is being removed. The fourth finish starts nothing.
    listener.m_OnStopped = [&]() {
        if (++chained <= 3)
        {
            EXPECT_EQ(PROPERTY_RESULT_OK,
                      AnimateTo(go, "position", PropertyVar(dmVMath::Vector3((float)chained)), PLAYBACK_ONCE_FORWARD,
                                0.25f, 0.0f, &listener));
        }
    };
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "position", PropertyVar(0.5f), PLAYBACK_ONCE_FORWARD, 0.25f, 0.0f, &listener));
    // Targets 0.5, 1, 2 and 3 follow one another at 0.25 s each. Six steps leave spare frames, in
    // which nothing more may happen.
    for (int i = 0; i < 6; ++i)
        Step(0.25f);
    // The first animation and the three chained ones.
    EXPECT_EQ(4u, listener.m_Calls.size());
    ExpectXYZ(3, 3, 3, GetPosition(Get(go)));
    EXPECT_EQ(0u, GetAnimationCount(m_World));
    listener.m_OnStopped = nullptr;
}

TEST_F(AnimTest, CancelAnimationCallbacksDetachesOneListener)
{
    Make();
    HInstance go = NewObject("/go");
    Listener silenced, kept;
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "position.x", PropertyVar(1.0f), PLAYBACK_ONCE_FORWARD, 0.5f, 0.0f, &silenced));
    // Half as long as the other two, so it leaves the middle of the listener's three animations
    // first.
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "position.y", PropertyVar(1.0f), PLAYBACK_ONCE_FORWARD, 0.25f, 0.0f, &silenced));
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "position.z", PropertyVar(1.0f), PLAYBACK_ONCE_FORWARD, 0.5f, 0.0f, &silenced));
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "scale.x", PropertyVar(2.0f), PLAYBACK_ONCE_FORWARD, 0.5f, 0.0f, &kept));
    // The middle one of the listener's chain goes first.
    Step(0.25f);
    ASSERT_EQ(1u, silenced.m_Calls.size());
    // Detaches the two that remain. The repeated call finds nothing, and the pointer after it was
    // never registered; both must have no effect.
    CancelAnimationCallbacks(m_CollectionHandle, &silenced);
    CancelAnimationCallbacks(m_CollectionHandle, &silenced);
    CancelAnimationCallbacks(m_CollectionHandle, (void*)0x1234);
    Step(0.25f);
    EXPECT_EQ(1u, silenced.m_Calls.size());
    // The other listener is still called, so detaching one leaves the rest alone.
    EXPECT_EQ(1u, kept.m_Calls.size());
    // They still ran to their ends.
    ExpectXYZ(1, 1, 1, GetPosition(Get(go)));
    EXPECT_EQ(0u, GetAnimationCount(m_World));
}

TEST_F(AnimTest, BufferFullAt65000)
{
    // Room for the 1000 animated instances and the spare one, so the animation limit is reached
    // before the instance limit.
    Make(1024);
    // 1000 instances with 65 animations each fill the world.
    std::vector<HInstance> instances;
    for (int i = 0; i < 1000; ++i)
        instances.push_back(NewObject(0));
    HInstance spare = NewObject("/spare");
    dmEasing::Curve curve;
    {
        CapturedLog log;
        // 1000 * 65 = 65000. i / 65 picks the instance and i % 65 the target, so each instance
        // gets the targets 0 to 64 in that order.
        for (uint32_t i = 0; i < MAX_ANIMATION_COUNT; ++i)
            ASSERT_TRUE(PlayAnimation(m_World, instances[i / 65], 0, H("position.x"), PLAYBACK_LOOP_FORWARD, 0, curve,
                                      0, 0.0f, (float)(i % 65), 1.0f, 0.0f, 0, 0, false));
        // The world is full; the refusal has to hold for the direct call and for Animate alike,
        // each logging the message once.
        EXPECT_FALSE(PlayAnimation(m_World, spare, 0, H("position.x"), PLAYBACK_LOOP_FORWARD, 0, curve, 0, 0.0f, 1.0f,
                                   1.0f, 0.0f, 0, 0, false));
        EXPECT_EQ(PROPERTY_RESULT_BUFFER_OVERFLOW,
                  AnimateTo(spare, "position.y", PropertyVar(1.0f), PLAYBACK_ONCE_FORWARD, 1.0f));
        EXPECT_EQ(2, log.Count("ERROR:GAMEOBJECT: Animation could not be stored since the buffer is full (65000)."));
    }
    EXPECT_EQ(MAX_ANIMATION_COUNT, GetAnimationCount(m_World));
    // All start in one frame; per instance only the newest survives, and it
    // writes through the property path (no pointer was given).
    Step(0.5f);
    EXPECT_EQ(1000u, GetAnimationCount(m_World));
    // The newest animation of an instance aims for 64, and half of its 1 s has passed.
    EXPECT_FLOAT_EQ(32.0f, X(instances[0]));
    EXPECT_FLOAT_EQ(32.0f, X(instances[999]));
    for (HInstance instance : instances)
        ASSERT_EQ(PROPERTY_RESULT_OK, CancelAnimations(m_CollectionHandle, instance, 0, 0));
    Step(0.5f);
    EXPECT_EQ(0u, GetAnimationCount(m_World));
    // The removed entries can be used again after the world has been full.
    EXPECT_TRUE(PlayAnimation(m_World, spare, 0, H("position.x"), PLAYBACK_LOOP_FORWARD, 0, curve, 0, 0.0f, 1.0f,
                              1.0f, 0.0f, 0, 0, false));
}

TEST_F(AnimTest, InstanceAndListenerTablesFull)
{
    // Two instances, and with them room for two listeners, so a third of either kind overflows its
    // table.
    Make(2);
    HInstance a = NewObject("/a");
    HInstance b = NewObject("/b");
    Listener l1, l2, l3;
    CapturedLog log;
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(a, "position.x", PropertyVar(1.0f), PLAYBACK_ONCE_FORWARD, 0.5f, 0.0f, &l1));
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(b, "position.x", PropertyVar(1.0f), PLAYBACK_ONCE_FORWARD, 0.5f, 0.0f, &l2));
    // A third instance does not fit the instance table.
    dmEasing::Curve curve;
    // Called directly with a handle that no instance has, because the collection itself holds no
    // more than two.
    EXPECT_FALSE(PlayAnimation(m_World, 0x77700000001ull, 0, H("position.x"), PLAYBACK_ONCE_FORWARD, 0, curve, 0,
                               0.0f, 1.0f, 1.0f, 0.0f, 0, 0, false));
    // A third listener does not fit: the animation runs, without callback.
    EXPECT_EQ(PROPERTY_RESULT_BUFFER_OVERFLOW,
              AnimateTo(a, "position.y", PropertyVar(1.0f), PLAYBACK_ONCE_FORWARD, 0.5f, 0.0f, &l3));
    // The animation without its listener counts as well, although its call reported an overflow.
    EXPECT_EQ(3u, GetAnimationCount(m_World));
    Step(0.25f, 2);
    EXPECT_EQ(1, log.Count("ERROR:GAMEOBJECT: Animation could not be stored since the instance buffer is full (2)."));
    EXPECT_EQ(1, log.Count("ERROR:GAMEOBJECT: Animation listener could not be stored since the buffer is full (2)."));
    // The animation whose listener was refused still ran to its target.
    EXPECT_EQ(1.0f, GetPosition(Get(a)).getY());
    EXPECT_TRUE(l3.m_Calls.empty());
    EXPECT_EQ(1u, l1.m_Calls.size());
    EXPECT_EQ(1u, l2.m_Calls.size());
    EXPECT_EQ(0u, GetAnimationCount(m_World));
}

TEST_F(AnimTest, WorldLifecycle)
{
    void* world = 0;
    // The fourth field is where the new world is returned; with a null there, creation must fail.
    ComponentNewWorldParams no_slot = {0, 0, 4, 0, 0};
    EXPECT_EQ(CREATE_RESULT_UNKNOWN_ERROR, CompAnimNewWorld(no_slot));
    ComponentNewWorldParams params = {0, 0, 4, &world, 0};
    ASSERT_EQ(CREATE_RESULT_OK, CompAnimNewWorld(params));
    ASSERT_TRUE(world);

    // Without Make, g_Collection stays 0 and the listener's destructor has no collection to detach
    // from.
    Listener listener;
    dmEasing::Curve curve;
    curve.m_ReleaseCallback = CountRelease;
    ASSERT_TRUE(PlayAnimation((AnimWorld*)world, 0x100000001ull, 0, H("position.x"), PLAYBACK_LOOP_FORWARD, 0, curve,
                              Listener::Callback, 0.0f, 1.0f, 1.0f, 0.0f, &listener, 0, false));
    // Deleting a null world is reported as an error.
    EXPECT_EQ(CREATE_RESULT_UNKNOWN_ERROR, CompAnimDeleteWorld(ComponentDeleteWorldParams{0, 0}));
    // Running animations are dropped without their callbacks; their curves
    // are released.
    EXPECT_EQ(CREATE_RESULT_OK, CompAnimDeleteWorld(ComponentDeleteWorldParams{0, world}));
    EXPECT_TRUE(listener.m_Calls.empty());
    EXPECT_EQ(1, g_Releases);
}

TEST_F(AnimTest, RegisteredThroughTheDescriptor)
{
    // Called twice on purpose: registering the descriptor again must do no harm.
    ComponentTypeAnim();
    ComponentTypeAnim();
    dmHashTable64<void*> contexts;
    ComponentTypeCreateCtx ctx = {0, 0, Factory()->m_Factory, m_Register, 0, &contexts};
    // The fixture registered "animc" already under the same resource type.
    EXPECT_EQ(RESULT_ALREADY_REGISTERED, CreateRegisteredComponentTypes(&ctx));

    // A separate type, neither registered nor given a name, used to look at what
    // CompAnimTypeCreate fills in.
    ComponentType type;
    ASSERT_EQ(RESULT_OK, CompAnimTypeCreate(0, &type));
    EXPECT_EQ(250, type.m_UpdateOrderPrio);
    EXPECT_EQ(1u, type.m_ReadsTransforms);
    EXPECT_EQ(0u, type.m_InstanceHasUserData);
    EXPECT_TRUE(type.m_NewWorldFunction && type.m_DeleteWorldFunction && type.m_AddToUpdateFunction &&
                type.m_UpdateFunction);
    // The component has no per-instance creation and takes part in neither the fixed nor the late
    // update.
    EXPECT_FALSE(type.m_CreateFunction || type.m_FixedUpdateFunction || type.m_LateUpdateFunction);
}

TEST_F(AnimTest, RebuiltInstanceKeepsAnimating)
{
    Make();
    HInstance go = NewObject("/go");
    Init(m_CollectionHandle);
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "position.x", PropertyVar(1.0f), PLAYBACK_LOOP_FORWARD, 1.0f));
    // A second animation that goes through the callbacks, so both ways of writing are covered by
    // the rebuild.
    ASSERT_EQ(PROPERTY_RESULT_OK, AnimateTo(go, "tint.x", PropertyVar(1.0f), PLAYBACK_LOOP_FORWARD, 1.0f, 0.0f, 0,
                                            dmEasing::Curve(), H("c0")));
    Step(0.25f);
    // Kept for comparison only; after the reload it must not be dereferenced.
    Instance* before = Get(go);

    // The record is replaced; the animations must not write into the old one.
    Factory()->Write("props.goc", "2");
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::ReloadResource(Factory()->m_Factory, "/props.goc", 0));
    // Same handle, different record.
    ASSERT_NE(before, Get(go));
    // Both values reach 0.5 after two quarters of a second, so the rebuild neither restarted nor
    // paused the animations.
    Step(0.25f);
    EXPECT_FLOAT_EQ(0.5f, X(go));
    EXPECT_FLOAT_EQ(0.5f, m_Props.m_Values[go].m_Tint.getX());
    EXPECT_EQ(2u, GetAnimationCount(m_World));
}
