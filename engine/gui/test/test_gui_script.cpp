/*
 * Exercises gui scripts from both sides. SetScript installs a script whose functions the scene
 * then calls through InitScene, UpdateScene, DispatchInput, DispatchMessage and FinalScene, while
 * RunInScene runs a loose chunk that calls the gui module directly. Results travel back through
 * Lua globals, which Global and Number read and which Error fills with the message of a failed
 * chunk. Chunks of one test build on the globals and nodes of earlier ones, so their order
 * matters. Some tests also compare the count of Lua references before and after, to show that
 * callbacks and easing vectors are let go.
 */
#include "gui_fixture.h"

class GuiScriptTest : public GuiTest
{
protected:
    // Returns a global as text and leaves the Lua stack as it was. Numbers pass lua_isstring and
    // come back as their digits; a table, a function or a node gives "nil" like an unset global.
    // The value is copied into the string before the pop, after which Lua may free its own.
    std::string Global(const char* name)
    {
        lua_getglobal(L, name);
        std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : (lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? "true" : "false") : "nil");
        lua_pop(L, 1);
        return value;
    }

    // Reads a global as a number. Anything that can't be converted gives 0, an unset global
    // included.
    double Number(const char* name)
    {
        lua_getglobal(L, name);
        double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    }

    // Runs the chunk in the scene; its error, when any, in the global "err".
    std::string Error(const std::string& chunk)
    {
        // The error is caught inside the chunk, so RunInScene itself must succeed even when the
        // tested call fails. Success leaves "none". The chunk becomes the body of an inner
        // function, so whatever a test wants to read later must be a global and not a local.
        EXPECT_TRUE(RunInScene("local ok, e = pcall(function() " + chunk + " end) err = (not ok) and tostring(e) or 'none'"));
        return Global("err");
    }
};

TEST_F(GuiScriptTest, ScriptFunctionsAndReturnValues)
{
    CapturedLog log;
    ASSERT_EQ(dmGui::RESULT_OK, SetScript(
        "update = 3\n"
        "function on_input(self, action_id, action) return 1 end\n"
        "function final(self) return true end\n", "rules.gui_script"));
    // A value of the wrong kind under a script function's name is logged but does not fail
    // SetScript. The update below then returns OK, as if the script had no such function.
    EXPECT_TRUE(log.Contains("'update' is not a function (rules.gui_script)"));
    EXPECT_EQ(dmGui::RESULT_OK, dmGui::UpdateScene(m_Scene, 0.1f));
    dmGui::InputAction action;
    action.m_ActionId = dmHashString64("touch");
    // Starts as true, so the later check proves that a failed on_input clears it.
    bool consumed = true;
    // The script returns 1, which Lua would treat as true in a condition, but only a real boolean
    // or nothing is accepted.
    EXPECT_EQ(dmGui::RESULT_SCRIPT_ERROR, dmGui::DispatchInput(m_Scene, &action, 1, &consumed));
    EXPECT_FALSE(consumed);
    EXPECT_TRUE(log.Contains("The function on_input must either return true/false, or no value at all."));
    // The stricter rule for final: even a boolean is an error, as no return value is allowed.
    EXPECT_EQ(dmGui::RESULT_SCRIPT_ERROR, dmGui::FinalScene(m_Scene));
    EXPECT_TRUE(log.Contains("The function final must have exactly 0 return values."));

    // Two different stages: this text does not compile, while the next one compiles and fails when
    // its top level runs, so the result codes differ.
    EXPECT_EQ(dmGui::RESULT_SYNTAX_ERROR, SetScript("function ("));
    EXPECT_TRUE(log.Contains("Error compiling script:"));
    EXPECT_EQ(dmGui::RESULT_SCRIPT_ERROR, SetScript("error('boom')"));
}

TEST_F(GuiScriptTest, InputActionsAndTouches)
{
    ASSERT_EQ(dmGui::RESULT_OK, SetScript(
        "function on_input(self, action_id, action)\n"
        "  if action.touch then touch_released = action.touch[1].released touch_pressed = action.touch[1].pressed touch_x = action.touch[1].x end\n"
        "  if action.text then text = action.text end\n"
        "  if action_id == hash('first') then return true end\n"
        "end\n"));
    dmGui::InputAction actions[2];
    actions[0].m_ActionId = dmHashString64("first");
    actions[1].m_ActionId = dmHashString64("second");
    actions[1].m_TouchCount = 1;
    // Phase 4 must reach the script as released = true and pressed = false.
    actions[1].m_Touch[0].m_Phase = 4;
    actions[1].m_Touch[0].m_X = 12;
    // Each flag starts as the opposite of what is expected, so both have to be written: true for
    // "first", and false for "second", where on_input returns nothing.
    bool consumed[2] = {false, true};
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::DispatchInput(m_Scene, actions, 2, consumed));
    EXPECT_TRUE(consumed[0]);
    EXPECT_FALSE(consumed[1]);
    EXPECT_EQ("true", Global("touch_released"));
    EXPECT_EQ("false", Global("touch_pressed"));
    EXPECT_EQ(12, Number("touch_x"));

    dmGui::InputAction text;
    text.m_ActionId = dmHashString64("type");
    text.m_Flags = dmGui::INPUT_TEXT_ACTION;
    // The bytes are copied without a terminating zero; m_TextCount carries the length.
    memcpy(text.m_Text, "hi", 2);
    text.m_TextCount = 2;
    bool c = false;
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::DispatchInput(m_Scene, &text, 1, &c));
    EXPECT_EQ("hi", Global("text"));

    // A reloaded chunk without on_input drops the old one.
    ASSERT_EQ(dmGui::RESULT_OK, SetScript("function init(self) end"));
    // Set to true again, so the dispatch must clear the flag even though the scene has no on_input
    // left to call. The action is the one that was consumed before the reload.
    c = true;
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::DispatchInput(m_Scene, &actions[0], 1, &c));
    EXPECT_FALSE(c);
}

TEST_F(GuiScriptTest, MessagesAndOneShotCallbacks)
{
    CapturedLog log;
    ASSERT_EQ(dmGui::RESULT_OK, SetScript("function on_message(self, message_id, message, sender) got = message_id == hash('ping') end"));
    dmMessage::Message message;
    // Leaves m_UserData2 at 0, which is what sends this first message to on_message.
    memset(&message, 0, sizeof(message));
    message.m_Id = dmHashString64("ping");
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::DispatchMessage(m_Scene, &message));
    EXPECT_EQ("true", Global("got"));
    // Reset so that a second run of on_message would show. The handler would set it to true again,
    // since the message id stays the same.
    RunInScene("got = false");
    message.m_UserData2 = 12345 + 2;  // a reference that holds no function
    // The broken reference is logged, yet the dispatch returns OK. The message is dropped and
    // on_message is not used as a fallback.
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::DispatchMessage(m_Scene, &message));
    EXPECT_TRUE(log.Contains("Failed to call message response callback function, has it been deleted?"));
    EXPECT_EQ("false", Global("got"));
}

TEST_F(GuiScriptTest, ScriptRulesOfTheModule)
{
    // Outside a gui script instance.
    lua_pushnil(L);
    // With nil as the instance, no gui script is current. RunInScene would set one up, so the
    // chunk is loaded and called by hand, with its own pcall to bring the message into err.
    dmScript::SetInstance(L);
    ASSERT_EQ(0, luaL_loadstring(L, "local ok, e = pcall(gui.new_box_node, vmath.vector3(), vmath.vector3()) err = e"));
    ASSERT_EQ(0, dmScript::PCall(L, 0, 0));
    EXPECT_EQ("You can only access gui.* functions and values from a gui script instance (.gui_script file)", Global("err"));

    EXPECT_EQ("none", Error("n = gui.new_text_node(vmath.vector3(1, 2, 3), 'hi') s = tostring(n)"));
    // A node prints as its text followed by its position. The pie node below has no text and
    // prints "unknown", while a text node with an empty string prints nothing before the @.
    EXPECT_EQ("hi@(1, 2, 3)", Global("s"));
    EXPECT_EQ("none", Error("p = gui.new_pie_node(vmath.vector3(), vmath.vector3(1, 1, 0)) s = tostring(p)"));
    EXPECT_EQ("unknown@(0, 0, 0)", Global("s"));
    EXPECT_EQ("none", Error("e = gui.new_text_node(vmath.vector3(), '') s = tostring(e)"));
    EXPECT_EQ("@(0, 0, 0)", Global("s"));

    // A deleted node's slot reused by a new node.
    EXPECT_EQ("none", Error("old = gui.new_box_node(vmath.vector3(), vmath.vector3()) gui.delete_node(old) same_callback = gui.get_id(old)"));
    // The update really frees the node, so its slot is open for the next one. The old value must
    // then be reported as deleted and must not reach the new node.
    dmGui::UpdateScene(m_Scene, 0.0f);
    EXPECT_EQ("none", Error("new = gui.new_box_node(vmath.vector3(), vmath.vector3())"));
    EXPECT_NE(std::string::npos, Error("gui.get_position(old)").find("Deleted node"));
    EXPECT_EQ("none", Error("eq_num = (new == 1)"));
    EXPECT_NE(std::string::npos, Error("local x = gui.get_node('missing')").find("No such node: missing"));
    // A name given as a hash is printed in quotes, one given as a string without them.
    EXPECT_NE(std::string::npos, Error("local x = gui.get_node(hash('missing'))").find("No such node: 'missing'"));
    EXPECT_NE(std::string::npos, Error("local x = new.position").find("Illegal operation, try gui.get_position(<node>)"));

    // The node in another scene's call, back in its own, then outside any gui script.
    dmGui::HScene own = m_Scene;
    // The helpers run their chunk in m_Scene, so swapping in a second scene makes the node a
    // foreign one. The first scene is put back afterwards because the rest of the test and the
    // fixture work with it.
    m_Scene = dmGui::NewScene(m_Context, &m_SceneParams);
    EXPECT_NE(std::string::npos, Error("gui.set_position(new, vmath.vector3())").find("Node used in the wrong scene"));
    dmGui::DeleteScene(m_Scene);
    m_Scene = own;
    EXPECT_EQ("none", Error("gui.set_position(new, vmath.vector3(1, 2, 3)) s = tostring(gui.get_position(new))"));
    EXPECT_EQ("vmath.vector3(1, 2, 3)", Global("s"));
    lua_pushnil(L);
    dmScript::SetInstance(L);
    ASSERT_EQ(0, luaL_loadstring(L, "local ok, e = pcall(gui.set_color, new, vmath.vector4()) err = e"));
    ASSERT_EQ(0, dmScript::PCall(L, 0, 0));
    // Without any instance, set_color on an existing node complains about the scene, not about
    // access from outside a gui script as new_box_node did above.
    EXPECT_NE(std::string::npos, Global("err").find("Node used in the wrong scene")) << Global("err");
}

TEST_F(GuiScriptTest, HierarchyFunctions)
{
    ASSERT_TRUE(RunInScene(
        "a = gui.new_box_node(vmath.vector3(), vmath.vector3(1, 1, 0)) gui.set_id(a, 'a')\n"
        "for i = 1, 3 do local c = gui.new_box_node(vmath.vector3(), vmath.vector3(1, 1, 0)) gui.set_id(c, 'c' .. i) gui.set_parent(c, a) end\n"
        "third = gui.get_node('c3')\n"));
    // c3 is a child of a, so making it the parent of a would close a circle.
    EXPECT_NE(std::string::npos, Error("gui.set_parent(a, third)").find("Unable to set parent since it would cause an infinite loop"));
    // A missing parent argument is an error, not a request to move the node to the top level.
    EXPECT_NE(std::string::npos, Error("gui.set_parent(a)").find("NodeProxy expected"));
    EXPECT_EQ("none", Error("idx1 = gui.get_index(gui.get_node('c1')) idx3 = gui.get_index(third)"));
    // Indices count from 0 among the siblings, unlike Lua tables: c1 has 0 and c3 has 2.
    EXPECT_EQ(0, Number("idx1"));
    EXPECT_EQ(2, Number("idx3"));
    EXPECT_EQ("none", Error(
        "local t = gui.clone_tree(a) count = 0 for k, v in pairs(t) do count = count + 1 end\n"
        "same = t['c2'] == t[hash('c2')] and t.a ~= a and gui.get_parent(t.c1) == t.a\n"));
    // One entry for a and three for its children. A string and its hash find the same node, and
    // pairs still visits each node once.
    EXPECT_EQ(4, Number("count"));
    EXPECT_EQ("true", Global("same"));
    // In contrast to clone_tree, this table holds the original nodes.
    EXPECT_EQ("none", Error("local t = gui.get_tree(a) tree_same = t.c3 == third"));
    EXPECT_EQ("true", Global("tree_same"));
    // The clone joins the same parent behind the last child, so after the indices 0 to 2 it gets
    // 3.
    EXPECT_EQ("none", Error("local c = gui.clone(third) cloned_parent = gui.get_parent(c) == a and gui.get_index(c) == 3"));
    EXPECT_EQ("true", Global("cloned_parent"));
    EXPECT_EQ("none", Error("gui.set_render_order(20)"));
    // Values outside 0 to 15 are clamped without an error: 20 becomes 15 and -3 becomes 0.
    EXPECT_EQ(15, dmGui::GetRenderOrder(m_Scene));
    EXPECT_EQ("none", Error("gui.set_render_order(-3)"));
    EXPECT_EQ(0, dmGui::GetRenderOrder(m_Scene));
}

TEST_F(GuiScriptTest, PropertyFunctions)
{
    ASSERT_TRUE(RunInScene("n = gui.new_box_node(vmath.vector3(1, 2, 3), vmath.vector3(10, 10, 0))"));
    struct Case { const char* chunk; const char* error; };
    // Pairs a chunk with a part of the error it must raise; an error of 0 means that the chunk has
    // to succeed. The accepted cases mark the limits: 100000 vertices pass and 100001 fail, -360
    // degrees pass and -360.5 fail. All cases work on the same node, so what an accepted one sets
    // is still there for the checks after the loop.
    const Case cases[] = {
        {"gui.set_pivot(n, 9)", "Invalid pivot: 9"},
        {"gui.set_pivot(n, -1)", "Invalid pivot: -1"},
        {"gui.set_xanchor(n, 3)", "Invalid x-anchor: 3"},
        {"gui.set_perimeter_vertices(n, 1)", "Unreasonable number of vertices: 1"},
        {"gui.set_perimeter_vertices(n, 100001)", "Unreasonable number of vertices: 100001"},
        {"gui.set_perimeter_vertices(n, 100000)", 0},
        {"gui.set_fill_angle(n, -360)", 0},
        {"gui.set_fill_angle(n, -360.5)", "Fill angle out of bounds"},
        {"gui.set_inner_radius(n, -1)", "Inner radius out of bounds"},
        {"gui.set_outer_bounds(n, 2)", "Invalid value for outer bounds! 2"},
        {"gui.set(n, 'position.y', vmath.vector3())", "vector elements can only be set by numbers"},
        {"gui.set(n, 'rotation', vmath.vector3())", "the value must be a vmath.quat"},
        {"gui.set(n, 'bogus', 1)", "Property 'bogus' not found"},
        {"gui.set_euler(n, 1)", "Valid types are vmath.vector3 and vmath.vector4"},
        {"gui.animate(n, 'position', vmath.vector3(), 42, 1)", "invalid easing constant"},
        {"gui.animate(n, 'position', vmath.vector3(), gui.EASING_OUTINBOUNCE, 1)", 0},
        {"gui.animate(n, 'bogus', 1, gui.EASING_LINEAR, 1)", "property 'bogus' not found"},
        {"gui.animate(n, 'position', 1, gui.EASING_LINEAR, 1, nil, function() end)", "number expected"},
        {"gui.play_flipbook(n, 'run', nil, nil)", "table expected"},
    };
    for (const Case& c : cases)
    {
        std::string e = Error(c.chunk);
        if (!c.error)
            EXPECT_EQ("none", e) << c.chunk;
        else
            EXPECT_NE(std::string::npos, e.find(c.error)) << c.chunk << " gave " << e;
    }
    EXPECT_EQ("none", Error(
        "gui.set_color(n, vmath.vector4(1, 1, 1, 0.5)) gui.set_color(n, vmath.vector3(1, 0, 0)) alpha = gui.get_color(n).w\n"
        "gui.set_blend_mode(n, 17) blend = gui.get_blend_mode(n)\n"
        "gui.set_blend_mode(n, 15) unknown_blend = gui.get_blend_mode(n) gui.set_blend_mode(n, 0)\n"
        "gui.set(n, 'position.y', 5) y = gui.get_position(n).y x = gui.get(n, 'position.x')\n"
        "gui.set_rotation(n, vmath.vector3(0, 0, 45)) ez = gui.get_euler(n).z\n"
        "gui.set_rotation(n, vmath.quat_rotation_z(math.pi / 2)) ez2 = gui.get_euler(n).z\n"
        "fill = gui.get_fill_angle(n)\n"
        "easing_equal = gui.EASING_IN == gui.EASING_INCUBIC and gui.ANCHOR_LEFT == gui.ANCHOR_TOP\n"));
    // Setting the colour with a vector3 replaces red, green and blue and keeps the alpha of 0.5
    // from the call before.
    EXPECT_DOUBLE_EQ(0.5, Number("alpha"));
    // Only four bits of the blend mode survive: 17 - 16 = 1, while 15 fits and is read back
    // unchanged.
    EXPECT_EQ(1, Number("blend"));
    EXPECT_EQ(15, Number("unknown_blend"));
    EXPECT_EQ(5, Number("y"));
    EXPECT_EQ(1, Number("x"));
    // set_rotation takes a vector3 as angles in degrees. A quaternion works as well: pi / 2
    // radians read back as 90 degrees.
    EXPECT_NEAR(45.0, Number("ez"), 1e-4);
    EXPECT_NEAR(90.0, Number("ez2"), 1e-3);
    // Left over from the table above: the accepted -360 remains, because the refused -360.5
    // changed nothing.
    EXPECT_EQ(-360, Number("fill"));
    EXPECT_EQ("true", Global("easing_equal"));
}

// The road of a touch: pick, animate with a callback, consume.
TEST_F(GuiScriptTest, RoadOfATouch)
{
    ASSERT_EQ(dmGui::RESULT_OK, SetScript(
        "function init(self) self.button = gui.new_box_node(vmath.vector3(400, 300, 0), vmath.vector3(100, 50, 0)) calls = 0 end\n"
        "function on_input(self, action_id, action)\n"
        "  if action_id == hash('touch') and action.pressed and gui.pick_node(self.button, action.x, action.y) then\n"
        "    gui.animate(self.button, 'position.x', 500, gui.EASING_LINEAR, 0.2, 0, function(self, node) calls = calls + 1 done_with = node == self.button end)\n"
        "    return true\n"
        "  end\n"
        "end\n"));
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::InitScene(m_Scene));
    dmGui::InputAction action;
    action.m_ActionId = dmHashString64("touch");
    action.m_Flags = dmGui::INPUT_PRESSED | dmGui::INPUT_POSITION_VALID;
    // The button is 100 by 50 around (400, 300) and so covers 350 to 450 in x and 275 to 325 in y.
    // The point (449, 324) lies just inside its corner.
    action.m_X = 449;
    action.m_Y = 324;
    bool consumed = false;
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::DispatchInput(m_Scene, &action, 1, &consumed));
    EXPECT_TRUE(consumed);
    CapturedRender render;
    render.Render(m_Scene);
    ASSERT_EQ(1u, render.m_Entries.size());
    // The render transform starts at the left edge: 400 - 50 = 350. The animation exists by now
    // but has not been updated, so the button has not moved.
    EXPECT_FLOAT_EQ(350.0f, render.m_Transforms[0].getTranslation().getX());
    dmGui::UpdateScene(m_Scene, 0.1f);
    render.Render(m_Scene);
    // Half of the 0.2 s has passed, so the centre is at 450 and the edge at 400.
    EXPECT_FLOAT_EQ(400.0f, render.m_Transforms[0].getTranslation().getX());
    for (int i = 0; i < 3; ++i)
        dmGui::UpdateScene(m_Scene, 0.1f);
    render.Render(m_Scene);
    EXPECT_FLOAT_EQ(450.0f, render.m_Transforms[0].getTranslation().getX());
    // The updates add up to 0.4 s, twice the duration, and the callback must still have run just
    // once.
    EXPECT_EQ(1, Number("calls"));
    EXPECT_EQ("true", Global("done_with"));

    // The button now covers 450 to 550, so 100 misses it. on_input then returns nothing, and the
    // flag preset to true must come back false.
    action.m_X = 100;
    consumed = true;
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::DispatchInput(m_Scene, &action, 1, &consumed));
    EXPECT_FALSE(consumed);
}

TEST_F(GuiScriptTest, CallbacksAndCurvesAreReleased)
{
    // Taken before the chunk, as the later comparison needs the count without any callback or
    // curve.
    int refs = dmScript::GetLuaRefCount();
    ASSERT_TRUE(RunInScene(
        "n = gui.new_box_node(vmath.vector3(), vmath.vector3(1, 1, 0))\n"
        "calls = 0\n"
        "gui.animate(n, 'position', vmath.vector3(1, 1, 1), vmath.vector({0, 0.5, 1}), 1, 0, function() calls = calls + 1 end)\n"
        "gui.animate(n, 'scale.x', 2, gui.EASING_LINEAR, 1, 0, function() calls = calls + 1 end)\n"
        "gui.cancel_animations(n, 'scale.x')\n"));
    dmGui::UpdateScene(m_Scene, 0.5f);
    EXPECT_EQ(0, Number("calls")) << "a cancelled animation does not call back";
    // The two steps make 1.1 s and pass the 1 s duration, so the position animation ends and calls
    // back. The cancelled one would have added a second call.
    dmGui::UpdateScene(m_Scene, 0.6f);
    EXPECT_EQ(1, Number("calls"));
    // The chunk ignores whether play_flipbook succeeds. What counts is that its callback neither
    // runs nor keeps a reference.
    ASSERT_TRUE(RunInScene("local ok = pcall(gui.play_flipbook, n, 'run', function() calls = calls + 1 end)"));
    EXPECT_EQ(1, Number("calls"));
    EXPECT_EQ(refs, dmScript::GetLuaRefCount()) << "every callback, node value and easing vector was released";
    // Takes the third int at the start of the scene's memory as the registry reference of its
    // context table. This ties the test to the order of the scene's first fields: a change there
    // has to be matched here.
    lua_rawgeti(L, LUA_REGISTRYINDEX, *((int*)m_Scene + 2));
    lua_pushnil(L);
    int left = 0;
    while (lua_next(L, -2))
    {
        // Free reference slots hold the numbers of the free list.
        if (lua_type(L, -1) != LUA_TNUMBER)
            ++left;
        // Pops the value but keeps the key, which lua_next needs to find the next pair. At the end
        // lua_next removes the key itself, so the single pop after the loop takes the table.
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    EXPECT_EQ(0, left) << "the scene's context table is empty again";
}

// Non-finite durations and delays are refused before anything is kept.
TEST_F(GuiScriptTest, AnimateRefusesNonFiniteTimes)
{
    int refs = dmScript::GetLuaRefCount();
    ASSERT_TRUE(RunInScene("n = gui.new_box_node(vmath.vector3(), vmath.vector3(1, 1, 0)) calls = 0"));
    // m_Times is pasted into the call as its duration and delay. 0/0 is not a number. 1e300 is
    // finite as a Lua number but far above the largest float, about 3.4e38, so it has to be
    // refused like infinity.
    const struct { const char* m_Times; const char* m_Error; } cases[] = {
        {"0/0, 0", "duration must be a finite number"},
        {"math.huge, 0", "duration must be a finite number"},
        {"-math.huge, 0", "duration must be a finite number"},
        {"1e300, 0", "duration must be a finite number"},
        {"1, 0/0", "delay must be a finite number"},
        {"1, math.huge", "delay must be a finite number"},
    };
    for (const auto& c : cases)
    {
        // Each call brings a curve vector and a callback, the two things a late refusal could
        // leave referenced.
        const std::string call = std::string("gui.animate(n, 'position.x', 5, vmath.vector({0, 0.5, 1}), ") + c.m_Times +
                                 ", function() calls = calls + 1 end)";
        EXPECT_NE(std::string::npos, Error(call).find(c.m_Error)) << call << " gave " << Global("err");
    }
    // Runs a few frames so that an animation started in spite of the error would have time to show
    // or to call back.
    for (int frame = 0; frame < 3; ++frame)
        dmGui::UpdateScene(m_Scene, 0.1f);
    EXPECT_EQ(0u, dmGui::GetAnimationCount(m_Scene));
    EXPECT_EQ(0, Number("calls"));
    // Clears the global as well as deleting the node, so that the chunk's own node can't affect
    // the final count.
    ASSERT_TRUE(RunInScene("gui.delete_node(n) n = nil"));
    EXPECT_EQ(refs, dmScript::GetLuaRefCount());
}
