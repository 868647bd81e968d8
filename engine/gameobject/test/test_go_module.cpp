// The go Lua module, run from script callbacks.

#include "script_test_util.h"

using namespace got;

namespace
{
    // A script whose init runs each code text of the global table "cases"
    // under pcall and records "ok" or the error text.
    const char* CASE_RUNNER = R"(
        function init(self)
            for i, code in ipairs(cases) do
                local ok, err = pcall(loadstring(code))
                results[i] = ok and "ok" or tostring(err)
            end
        end)";
}

// Fixture that turns Lua snippets into one result text each. RunCases hands them to a script on
// "/me" through the global table cases, the script's init fills results, and the texts come back
// in the same order. The two instances stay in m_Me and m_Other so that a test can check the
// engine side afterwards.
class GoModuleTest : public ScriptTest
{
protected:
    // Runs the codes inside the init of the script of "/me", next to "/other".
    std::vector<std::string> RunCases(const std::vector<std::string>& codes, const std::vector<PropDecl>& properties = {})
    {
        // The new table stays on the Lua stack while the loop fills it. With a string pushed on
        // top the table sits at -2, lua_rawseti pops the string again, and lua_setglobal finally
        // pops the table, which leaves the stack as it was.
        lua_newtable(L);
        for (size_t i = 0; i < codes.size(); ++i)
        {
            lua_pushstring(L, codes[i].c_str());
            // The runner walks the table with ipairs, which starts at 1 and stops at the first
            // gap, so code 0 has to go to slot 1.
            lua_rawseti(L, -2, (int)i + 1);
        }
        lua_setglobal(L, "cases");
        HScript script = LoadScript("/runner" + std::to_string(m_Runs++) + ".scriptc", CASE_RUNNER, properties);
        EXPECT_TRUE(script);
        m_Me = SpawnScript(script, "/me");
        // "/other" gets an empty script with the same declared properties, so cases can address
        // '/other#script' too. If the runner did not load, the second load is skipped.
        m_Other = SpawnScript(script == 0 ? 0 : LoadScript("/other.scriptc", "", properties), "/other");
        // What spawning does: the declared properties reach self.
        for (Instance* go : {m_Me, m_Other})
        {
            ComponentSetPropertiesParams params = {Handle(go), PropertySet(), GetComponentUserData(go, 0)};
            EXPECT_EQ(PROPERTY_RESULT_OK, CompScriptSetProperties(params));
        }
        // All codes run here, one after another inside a single init. A later case therefore sees
        // what an earlier one changed, and the order of the list matters to tests that build on
        // it.
        EXPECT_TRUE(Init(m_CollectionHandle));
        std::vector<std::string> out;
        for (size_t i = 0; i < codes.size(); ++i)
            out.push_back(Eval("return results[" + std::to_string(i + 1) + "]"));
        return out;
    }

    Instance* m_Me = 0;
    Instance* m_Other = 0;
    int       m_Runs = 0;
};

TEST_F(GoModuleTest, ErrorTexts)
{
    struct Case
    {
        const char* m_Code;
        const char* m_Error;
    };
    // The expected texts are matched as parts of the error. They also pin how addresses are
    // printed: for a missing property go.get names the resolved '/me#script', while go.set repeats
    // '#script' as it was written. An index of 0 is reported as -1, the value after the step from
    // Lua's counting from 1 to counting from 0.
    const Case cases[] = {
        {"go.get('/nope', 'speed')", "Could not find any instance with id '/nope'."},
        {"go.set('/nope', 'speed', 1)", "could not find any instance with id '/nope'."},
        {"go.get('other:/me', 'speed')", "go.get can only access instances within the same collection."},
        {"go.set('other:/me', 'speed', 1)", "go.set can only access instances within the same collection."},
        {"go.get('#script', 'missing')", "'/me#script' does not have any property called 'missing'"},
        {"go.get('/me', 'missing')", "'/me' does not have any property called 'missing'"},
        {"go.get('#nothing', 'speed')", "Could not find component 'nothing' when resolving '#nothing'"},
        {"go.set('#script', 'missing', 1)", "'#script' does not have any property called 'missing'"},
        {"go.set('#script', 'speed', true)", "the property 'speed' of '#script' must be a number"},
        {"go.set('#nothing', 'speed', 1)", "could not find component 'nothing' when resolving '#nothing'"},
        {"go.get('#script', 'speed', {index = 0})", "Negative or zero number passed as index argument in options table (-1)."},
        {"go.get('#script', 'speed', {index = 'a'})", "Invalid number passed as index argument in options table."},
        {"go.get('#script', 'speed', {keys = 1})", "'keys' must be a table when passed in as options table."},
        {"go.get('#script', 'speed', {keys = {1, 2, 3, 4, 5}})", "Too many keys passed in to the 'keys' table: 5 (max=4)."},
        {"go.get('#script', 'speed', {key = 'a', index = 1})",
         "Options table can only contain a single entry of either 'key', 'index' or 'keys', not multiple."},
        {"go.set('#script', 'speed', {[0] = 1})", "Trying to set property value 'speed' as array with a negative key (0) is not permitted."},
        {"go.set('#script', 'speed', {a = 1})", "Trying to set property value 'speed' as array with a non-integer key."},
        {"go.get_position('/nope')", "Instance /nope not found"},
        {"go.get_position('other:/me')", "function called can only access instances within the same collection."},
        {"go.set_scale(0)", "The scale supplied to go.set_scale must be greater than 0."},
        {"go.set_scale(vmath.vector3(1, 0, 1))", "Vector passed to go.set_scale contains components that are below or equal to zero"},
        {"go.set_scale_xy(-1)", "The scale supplied to go.set_scale_xy must be greater than 0."},
        {"go.set_scale_xy(vmath.vector3(1, 0, 5))", "Vector passed to go.set_scale_xy contains components that are below or equal to zero"},
        {"go.set_parent('/nope')", "Could not find any instance with id '/nope'."},
        {"go.set_parent('/me', '/nope')", "Could not find any instance with id '/nope'."},
        {"go.set_parent('other:/me')", "go.set_parent can only access instances within the same collection."},
        {"go.delete(1, 2, 3)", "go.delete invoked with too many argumengs"},
        {"go.delete(true, false)", "go.delete expected one argument when argument #1 is boolean type"},
        {"go.delete('/other', 1)", "go.delete expected boolean as argument #2"},
        {"go.delete(nil)", "go.delete() invoked with first argument 'id' set to 'nil'"},
        {"go.delete({'other:/me'})", "Function called can only access instances within the same collection."},
        {"go.property('x', 1)", "go.property can only be called outside the functions."},
        {"go.exists(nil)", "The url shouldn't be `nil`"},
        {"go.get_id(1)", "ok"},
        {"go.get_id({})", "bad argument #1 to 'get_id'"},
    };
    std::vector<std::string> codes;
    for (const Case& c : cases)
        codes.push_back(c.m_Code);
    // The property speed is declared as a number on both scripts, so the cases about wrong
    // options, keys and value types get past the property lookup and fail at the check they are
    // meant for.
    const std::vector<std::string> results = RunCases(codes, {Number("speed", 1)});
    for (size_t i = 0; i < codes.size(); ++i)
        EXPECT_NE(std::string::npos, results[i].find(cases[i].m_Error)) << cases[i].m_Code << " gave " << results[i];

    // outside a script instance
    EXPECT_NE(std::string::npos, Eval("return go.get_position()")
                                     .find("You can only access go.* functions and values from a script instance (.script file)"));
}

TEST_F(GoModuleTest, TransformsAndTheOptionalTarget)
{
    // The cases build on each other. "/me" is put at x 1 and "/other" at x 5, so a read that
    // ignores '/other' shows up as 1. set_scale_xy is given z 9 but must leave z at 1. A turn of 1
    // radian stores the sine of the half angle, sin(0.5), in z. Converting the object's own world
    // position to local space gives the origin, whatever its scale and rotation.
    const std::vector<std::string> results = RunCases({
        "go.set_position(vmath.vector3(1, 2, 3)) return",
        "go.set_position(vmath.vector3(5, 0, 0), '/other')",
        "assert(go.get_position('/other').x == 5)",
        // the id is read only when it is the last argument
        "assert(go.get_position('/other', 'extra').x == 1)",
        "go.set_scale(2) assert(go.get_scale_uniform() == 2)",
        "go.set_scale_xy(vmath.vector3(3, 4, 9), '/other') local s = go.get_scale('/other') assert(s.x == 3 and s.y == 4 and s.z == 1)",
        "go.set_rotation(vmath.quat_rotation_z(1)) assert(math.abs(go.get_rotation().z - math.sin(0.5)) < 1e-6)",
        "assert(go.get_id() == hash('/me') and go.get_id('/other') == hash('/other'))",
        "assert(go.get_parent() == nil)",
        "go.update_world_transform() assert(go.get_world_position().y == 2)",
        "local p = go.world_to_local_position(vmath.vector3(1, 2, 3)) assert(vmath.length(p) < 1e-5)",
        "assert(go.exists('/other') and not go.exists('/nope'))",
        "assert(not go.exists('elsewhere:/other'))",
    });
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ("ok", results[i]) << i;
}

// One hash value serves every script of the context: what it resolved to
// before must not outlive its object or leak into another collection.
TEST_F(GoModuleTest, AHashedIdFindsTheObjectNamedNowInTheCallersCollection)
{
    // TARGET is hashed when the script is loaded and not in update, so the same value is looked up
    // in every frame and by the movers of both collections.
    HScript mover = LoadScript("/mover.scriptc", "local TARGET = hash('/target')\n"
                                                 "function update(self) go.set_position(vmath.vector3(results.x, 0, 0), TARGET) end");
    ASSERT_TRUE(mover);
    Prototype* empty = MakePrototype({});
    // Sets the x that the mover will write and updates just the given collection. A different
    // number for each step shows which update moved which object.
    auto step = [&](HCollection collection, int x)
    {
        Eval("results.x = " + std::to_string(x));
        UpdateContext context;
        context.m_DT = 0.1f;
        ASSERT_TRUE(Update(collection, &context));
    };
    const HCollection main = m_CollectionHandle;
    Collection* main_collection = m_Collection;
    SpawnScript(mover, "/mover");
    Instance* first = Spawn(empty, "/target");
    ASSERT_TRUE(Init(main));
    step(main, 1);
    EXPECT_EQ(1.0f, GetPosition(first).getX());

    // The id's next object sits at another index; its old index holds an unnamed one.
    const uint32_t index = first->m_Index;
    // Deletion is deferred, so the post-update is needed to give up both the id and the index
    // before new instances are spawned.
    Delete(main_collection, first, false);
    ASSERT_TRUE(PostUpdate(main));
    // The unnamed instance is spawned before the new "/target" so that it takes the freed index.
    // The assertion on its index guards this premise: without it, a lookup that still used the old
    // index would not be noticed.
    Instance* filler = Spawn(empty);
    Instance* second = Spawn(empty, "/target");
    ASSERT_TRUE(filler && second);
    ASSERT_EQ(index, filler->m_Index);
    step(main, 2);
    EXPECT_EQ(2.0f, GetPosition(second).getX());
    // A position of 2 here would mean that the id still led to the old index.
    EXPECT_EQ(0.0f, GetPosition(filler).getX());

    // MakeCollection also switches the fixture to the new collection, so the spawns that follow
    // land in "level".
    const HCollection level = MakeCollection("level", 16);
    SpawnScript(mover, "/mover");
    Instance* there = Spawn(empty, "/target");
    ASSERT_TRUE(Init(level));
    // Both collections now hold a "/target", and their updates run back to back with the same
    // hash. Had the lookup of one carried over to the other, the values 3 and 4 would end up on
    // the wrong object.
    step(level, 3);
    step(main, 4);
    EXPECT_EQ(3.0f, GetPosition(there).getX());
    EXPECT_EQ(4.0f, GetPosition(second).getX());
    // m_Collection is "level" at this point. After deleting it the fixture is pointed back at the
    // main collection, which it held at the start.
    DeleteCollection(m_Collection);
    m_Collection = main_collection;
    m_CollectionHandle = main;
}

TEST_F(GoModuleTest, ExistsLooksIntoOtherLoadedCollections)
{
    // Created directly and not through MakeCollection, so the fixture stays on the main collection
    // and RunCases spawns its scripts there.
    HCollection other = NewCollection("level", 0, m_Register, 16, 0);
    Collection* level = GetCollectionFromHandle(other);
    Instance* there = NewInstance(level, GetEmptyPrototype(), "test");
    ASSERT_TRUE(there);
    ASSERT_EQ(RESULT_OK, SetIdentifier(level, there, "/there"));
    // The second case shows that a loaded collection is not enough: the id must also be found in
    // it.
    const std::vector<std::string> results = RunCases({"assert(go.exists('level:/there'))", "assert(not go.exists('level:/gone'))"});
    EXPECT_EQ("ok", results[0]);
    EXPECT_EQ("ok", results[1]);
    DeleteCollection(level);
}

TEST_F(GoModuleTest, SetParentTakesEffectAtDispatch)
{
    // The second case runs right after the first in the same init. Its nil parent shows that
    // go.set_parent does not link the instances at once.
    const std::vector<std::string> results = RunCases({"go.set_parent('/me', '/other')", "assert(go.get_parent() == nil)"});
    EXPECT_EQ("ok", results[0]);
    EXPECT_EQ("ok", results[1]);
    // the collection's init pass dispatched the message
    EXPECT_EQ(m_Other, GetParent(m_Collection, m_Me));
}

TEST_F(GoModuleTest, DeleteIsDeferredToPostUpdate)
{
    // An unknown id inside a list raises no error. go.delete with just a boolean is aimed at the
    // calling object, which is why "/me" disappears along with "/other". The exists check between
    // them proves that the object outlives the call.
    const std::vector<std::string> results = RunCases({"go.delete({'/other', '/unknown'})", "assert(go.exists('/other'))", "go.delete(true)"});
    EXPECT_EQ("ok", results[0]);
    EXPECT_EQ("ok", results[1]);
    EXPECT_EQ("ok", results[2]);
    // The handles are taken while the instances still exist. After the post-update they can be
    // tested with IsValid, without reading through the instance pointers.
    const HInstance me = Handle(m_Me);
    const HInstance other = Handle(m_Other);
    EXPECT_TRUE(IsValid(me));
    PostUpdate(m_CollectionHandle);
    EXPECT_FALSE(IsValid(me));
    EXPECT_FALSE(IsValid(other));
}

TEST_F(GoModuleTest, GetAndSetScriptProperties)
{
    // The script property 'position' shares its name with the object's own position. '#script'
    // reaches the first and '.' the second, so writing (3, 0, 0) to one and (0, 7, 0) to the other
    // must not mix. 'dir.y' writes a single element of a vector, and the url declared as "/other"
    // is read back with its collection, main:/other.
    const std::vector<std::string> results = RunCases({
        "assert(go.get('#script', 'speed') == 1)",
        "go.set('/other#script', 'speed', 4) assert(go.get('/other#script', hash('speed')) == 4)",
        "go.set('#script', 'dir.y', 9) assert(go.get('#script', 'dir').y == 9)",
        "assert(go.get('#script', 'flag') == true)",
        "go.set('#script', 'position', vmath.vector3(3, 0, 0)) assert(go.get('#script', 'position').x == 3)",
        "go.set('.', 'position', vmath.vector3(0, 7, 0)) assert(go.get_position().y == 7)",
        "assert(go.get('#script', 'target') == msg.url('main:/other'))",
    }, {Number("speed", 1), Vec3("dir", 0, 0, 0), Bool("flag", true), Vec3("position", 0, 0, 0), Url("target", "/other")});
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ("ok", results[i]) << i;
}

TEST_F(GoModuleTest, OptionsTablesReachArrayProperties)
{
    // An array property of a component type that holds three numbers.
    static float values[3] = {10, 20, 30};
    // The handlers capture nothing: they reach the numbers because the array is static.
    AddType("arrays", 0, false, [](ComponentType& type) {
        // Returns one element per call, counted from 0, so {index = 2} in Lua arrives as 1 and
        // yields 20. Without options it gives element 0.
        ComponentTypeSetGetPropertyFn(&type, [](const ComponentGetPropertyParams& params, PropertyDesc& out) {
            int32_t index = 0;
            if (params.m_Options.m_OptionsCount > 0)
            {
                if (params.m_Options.m_Options[0].m_HasKey)
                    return PROPERTY_RESULT_INVALID_INDEX;
                index = params.m_Options.m_Options[0].m_Index;
            }
            if (index < 0 || index >= 3)
                return PROPERTY_RESULT_INVALID_INDEX;
            // The length goes out with each element. It lets go.get without options build the
            // whole table of three, although a single call delivers just one number.
            out.m_ArrayLength = 3;
            out.m_Variant = PropertyVar(values[index]);
            return PROPERTY_RESULT_OK;
        });
        ComponentTypeSetSetPropertyFn(&type, [](const ComponentSetPropertyParams& params) {
            // A call writes one element, so the Lua table {[1] = 1, [3] = 3} has to arrive as
            // separate calls for the indices 0 and 2. Element 1 is not touched and keeps 20.
            const int32_t index = params.m_Options.m_OptionsCount ? params.m_Options.m_Options[0].m_Index : 0;
            if (index < 0 || index >= 3)
                return PROPERTY_RESULT_INVALID_INDEX;
            values[index] = (float)params.m_Value.m_Number;
            return PROPERTY_RESULT_OK;
        });
    });
    HScript script = LoadScript("/arr.scriptc", CASE_RUNNER);
    // RunCases is not used here because the object needs a second component, "list", beside the
    // runner script.
    Prototype* prototype = MakePrototype({{"script", 0}, {"list", 1}});
    prototype->m_Components[0].m_Resource = script;
    lua_newtable(L);
    // The third case overwrites the values that the first two read, so it has to follow them.
    // Index 4 reaches the getter as 3, one past the last element; the error text still shows the 4
    // that the script passed.
    const char* codes[] = {
        "local t = go.get('#list', 'values') assert(#t == 3 and t[1] == 10 and t[3] == 30)",
        "assert(go.get('#list', 'values', {index = 2}) == 20)",
        "go.set('#list', 'values', {[1] = 1, [3] = 3}) local t = go.get('#list', 'values') assert(t[1] == 1 and t[2] == 20 and t[3] == 3)",
        "go.get('#list', 'values', {index = 4})",
        "go.get('#list', 'values', {key = 'a'})",
    };
    for (int i = 0; i < 5; ++i)
    {
        lua_pushstring(L, codes[i]);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setglobal(L, "cases");
    ASSERT_TRUE(Spawn(prototype, "/me"));
    ASSERT_TRUE(Init(m_CollectionHandle));
    EXPECT_EQ("ok", Eval("return results[1]"));
    EXPECT_EQ("ok", Eval("return results[2]"));
    EXPECT_EQ("ok", Eval("return results[3]"));
    EXPECT_NE(std::string::npos, Eval("return results[4]").find("Invalid index 4 for property 'values'"));
    EXPECT_NE(std::string::npos, Eval("return results[5]").find("Property 'values' is an array, but in options table specified key instead of index."));
}

TEST_F(GoModuleTest, PropertyIsOnlyForLoadTimeAndChecksItsValue)
{
    // A failing load gives a null script and no Lua error to catch, so the reason has to be read
    // from the log.
    CapturedLog log;
    EXPECT_EQ(nullptr, LoadScript("/bad_prop.scriptc", "go.property('name', 'text')"));
    EXPECT_NE(std::string::npos,
              log.Text().find("Invalid type (string) supplied to go.property, must be either a number, boolean, hash, URL, vector3, vector4 or quaternion."));
    // The string '2' is accepted where 'text' was refused, so a string that reads as a number
    // passes the check. The other calls cover the remaining accepted kinds, except vector3 and
    // quaternion.
    EXPECT_TRUE(LoadScript("/good_prop.scriptc",
                           "go.property('a', 1) go.property('b', '2') go.property('c', hash('x')) go.property('d', vmath.vector4()) "
                           "go.property('e', true) go.property('f', msg.url())"));
}

TEST_F(GoModuleTest, Constants)
{
    // The numbers themselves are pinned. The animation tests rely on 40 being a valid easing when
    // they pass 41 as an invalid one.
    EXPECT_EQ("6 0 40 3", Eval("return go.PLAYBACK_LOOP_PINGPONG .. ' ' .. go.EASING_LINEAR .. ' ' .. go.EASING_OUTINBOUNCE .. ' ' .. go.EASING_INOUTQUAD"));
}
