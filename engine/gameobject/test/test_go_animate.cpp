// go.animate and go.cancel_animations over the property animation component.

#include "script_test_util.h"

#include "gameobject/gameobject_anim.h"

using namespace got;

// Fixture for tests that start animations from a script's init. Run puts the Lua code into a
// script and initialises it, Step then plays frames, and the script leaves what it saw in the
// global table results, which Eval and Results read back.
class GoAnimateTest : public ScriptTest
{
protected:
    // The main collection again, now with a property animation world.
    void SetUp() override
    {
        ScriptTest::SetUp();
        // The base setup made its collection before the animation type was in the register. That
        // collection goes first, and a new one is made once registration has succeeded.
        DeleteCollection(m_CollectionHandle);
        ComponentType anim;
        anim.m_Name = "animc";
        anim.m_ResourceType = (HResourceType)0xa4;
        ASSERT_EQ(RESULT_OK, CompAnimTypeCreate(0, &anim));
        ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, anim));
        MakeCollection("main", 64, 0);
    }

    // Loads a script running code in init; spawns it as "/me".
    Instance* Run(const char* init_code, const std::vector<PropDecl>& properties = {})
    {
        // The code is pasted in front of the last "end", so a text may close init itself and open
        // another function. RefusedAnimationsLeaveNoReferences does this: it begins with "end" and
        // leaves its update function open for the "end" added here.
        const std::string source = std::string("function init(self) ") + init_code + " end";
        // The counter gives every call its own resource path.
        HScript script = LoadScript("/anim" + std::to_string(m_Runs++) + ".scriptc", source, properties);
        EXPECT_TRUE(script);
        Instance* go = SpawnScript(script, "/me");
        ComponentSetPropertiesParams params = {Handle(go), PropertySet(), GetComponentUserData(go, 0)};
        EXPECT_EQ(PROPERTY_RESULT_OK, CompScriptSetProperties(params));
        // The init code has run by the time Run returns, but no frame has been stepped yet.
        EXPECT_TRUE(Init(m_CollectionHandle));
        return go;
    }

    int m_Runs = 0;
};

TEST_F(GoAnimateTest, ArgumentErrorsRaiseBeforeAnythingStarts)
{
    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    // The easing 41 is one above go.EASING_OUTINBOUNCE, which the Constants test of the go module
    // pins at 40; -1 lies just below go.EASING_LINEAR, which is 0.
    const Case cases[] = {
        {"go.animate('.', 'position.x', 7, 1, go.EASING_LINEAR, 1)", "invalid playback mode when starting an animation"},
        {"go.animate('.', 'position.x', go.PLAYBACK_ONCE_FORWARD, 1, 41, 1)", "invalid easing constant"},
        {"go.animate('.', 'position.x', go.PLAYBACK_ONCE_FORWARD, 1, -1, 1)", "invalid easing constant"},
        {"go.animate('.', 'position.x', go.PLAYBACK_ONCE_FORWARD, 1, 'fast', 1)",
         "easing must be either a easing constant or a vmath.vector"},
        {"go.animate('.', 'position.x', go.PLAYBACK_ONCE_FORWARD, {}, go.EASING_LINEAR, 1)",
         "only numerical values can be used as target values for animation"},
        {"go.animate('/nope', 'position.x', go.PLAYBACK_ONCE_FORWARD, 1, go.EASING_LINEAR, 1)",
         "Could not find any instance with id '/nope'."},
        {"go.cancel_animations('/nope')", "Could not find any instance with id '/nope'."},
    };
    // Each case gets its own pcall, so an error ends that case and not the init around it. Lua
    // tables count from 1, hence case 0 writes results[1]. If a call raised nothing, the entry
    // would be the text "nil" and the search below would fail.
    std::string code = "";
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        code += "do local ok, err = pcall(function() " + std::string(cases[i].m_Code) +
                " end) results[" + std::to_string(i + 1) + "] = tostring(err) end ";
    Run(code.c_str());
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_NE(std::string::npos, Eval("return results[" + std::to_string(i + 1) + "]").find(cases[i].m_Error))
            << cases[i].m_Code;
}

TEST_F(GoAnimateTest, FinishedAnimationCallsBackWithUrlAndProperty)
{
    Instance* go = Run(R"(
        go.animate('.', 'position.x', go.PLAYBACK_ONCE_FORWARD, 10, go.EASING_LINEAR, 0.2, 0,
            function(self, url, property)
                table.insert(results, tostring(url.path == hash('/me')) .. ':' .. tostring(property == hash('position.x')))
            end))");
    // Five steps of 0.1 cover 0.5 seconds, well past the duration of 0.2, so further frames after
    // the end must neither move the object nor add a second entry to results.
    for (int i = 0; i < 5; ++i)
        Step(0.1f);
    EXPECT_FLOAT_EQ(10.0f, GetPosition(go).getX());
    EXPECT_EQ("true:true", Results());
}

TEST_F(GoAnimateTest, CancelledAnimationDoesNotCallBack)
{
    Instance* go = Run(R"(
        go.animate('.', 'position.x', go.PLAYBACK_ONCE_FORWARD, 10, go.EASING_LINEAR, 1, 0,
            function() table.insert(results, 'called') end)
        go.cancel_animations('.', 'position.x'))");
    // Three steps of 0.5 make 1.5 seconds against a duration of 1. Without the cancel the position
    // would have reached 10 and the callback would have run.
    for (int i = 0; i < 3; ++i)
        Step(0.5f);
    EXPECT_GT(10.0f, GetPosition(go).getX());
    EXPECT_EQ("", Results());
}

TEST_F(GoAnimateTest, RefusedAnimationsLeaveNoReferences)
{
    // Each frame: a bad duration after a curve, a bad delay with a callback,
    // and more listeners than the world holds (64), so some are refused
    // with -7 while their animations run on.
    Run(R"( end
        function update(self)
            local curve = vmath.vector({0, 0.5, 1})
            results.errors = {}
            local function try(...)
                local ok, err = pcall(go.animate, ...)
                if not ok then table.insert(results.errors, err) end
            end
            try('.', 'position.x', go.PLAYBACK_ONCE_FORWARD, 1, curve, 'slow')
            try('.', 'position.x', go.PLAYBACK_ONCE_FORWARD, 1, curve, 1, 'later', function() end)
            for i = 1, 70 do
                try('.', i % 2 == 0 and 'position.x' or 'scale', go.PLAYBACK_ONCE_FORWARD, 2, curve, 1, 0, function() end)
            end )");
    // The 70 tries of one frame already pass the 64 listeners, so the baseline is taken with
    // refusals under way. Four more frames must leave the count where it was, although each of
    // them makes new curves and callbacks.
    Step();
    Step();
    const int32_t references = dmScript::GetLuaRefCount();
    for (int i = 0; i < 4; ++i)
        Step();
    EXPECT_EQ(references, dmScript::GetLuaRefCount());
    // The script renews results.errors in every update, so this is the list of the last frame
    // alone. Entries 1 and 2 come from the bad duration and the bad delay, which makes entry 3 the
    // first refused listener.
    EXPECT_LE(3, std::stoi(Eval("return #results.errors")));
    EXPECT_NE(std::string::npos, Eval("return results.errors[3]").find("go.animate failed with error code -7"));
}
