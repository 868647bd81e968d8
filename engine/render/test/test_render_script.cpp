// Render scripts on Mesa, pixels read back: a script that clears, sets view
// and projection and draws a predicate; the command buffer's capacity;
// commands recorded in on_message; the render module's argument checks.

#include <gtest/gtest.h>

#include "captured_log.h"
#include "render_test_util.h"

#include "render/render_private.h"

using namespace rendertest;
using namespace dmRender;

namespace
{
    // Runs 'code' with the instance current; the Lua error text, or "" when
    // the chunk ran.
    std::string RunInInstance(Fixture& f, HRenderScriptInstance instance, const char* code)
    {
        // The current instance is process-wide Lua state, so the chunk is bracketed by two
        // SetInstance calls: the first installs this instance, the second puts nil back on success
        // and on error alike.
        lua_State* L = dmScript::GetLuaState(f.m_Script);
        const int top = lua_gettop(L);
        // SetInstance takes its value from the top of the stack. The height check at the end holds
        // only because both calls consume what was pushed for them.
        lua_rawgeti(L, LUA_REGISTRYINDEX, instance->m_InstanceReference);
        dmScript::SetInstance(L);
        std::string error;
        // Loading and running each leave exactly one error value when they fail, and a successful
        // run leaves nothing because zero results are requested. That is why only this branch
        // pops.
        if (luaL_loadstring(L, code) != 0 || lua_pcall(L, 0, 0, 0) != 0)
        {
            // The text is copied into the std::string before the pop, since Lua's pointer is valid
            // only while the value is on the stack.
            error = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        // Without this reset a later plain lua_pcall would still count as running inside the
        // instance. ModuleArgumentErrors relies on the nil for its last check.
        lua_pushnil(L);
        dmScript::SetInstance(L);
        EXPECT_EQ(top, lua_gettop(L));
        return error;
    }

    std::string GlobalString(Fixture& f, const char* name)
    {
        lua_State* L = dmScript::GetLuaState(f.m_Script);
        lua_getglobal(L, name);
        std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : "<none>";
        lua_pop(L, 1);
        return value;
    }

    // Owns one script and one instance of it for the length of a scope. It keeps a reference to
    // the fixture and uses its render context in the destructor, so it must be declared after the
    // Fixture and destroyed before it.
    struct ScriptRun
    {
        ScriptRun(Fixture& f, const std::string& source)
        : m_Fixture(f), m_Source(source)
        {
            // A script that fails to load is recorded as a test failure but does not stop the
            // constructor. The instance then stays 0, and the destructor skips whichever handle
            // was not made.
            m_Script = NewRenderScript(f.m_Render, &m_Source.m_Source);
            EXPECT_NE(nullptr, m_Script);
            m_Instance = m_Script ? NewRenderScriptInstance(f.m_Render, m_Script) : 0;
        }

        ~ScriptRun()
        {
            // The instance goes first because it was created from the script.
            if (m_Instance)
                DeleteRenderScriptInstance(m_Instance);
            if (m_Script)
                DeleteRenderScript(m_Fixture.m_Render, m_Script);
        }

        Fixture&              m_Fixture;
        // The source is a member rather than a temporary, so the text handed to NewRenderScript
        // lives as long as this object does.
        Source                m_Source;
        HRenderScript         m_Script = 0;
        HRenderScriptInstance m_Instance = 0;
    };

    // init stores the predicate in self, so InitRenderScriptInstance has to run before the first
    // update, or render.draw would be given nil. The projection spans -2 to 2 on both axes, so a
    // world x maps to (x + 2) / 4 of the width: 1 gives 0.75 and -1 gives 0.25.
    const char* DRAWING_SCRIPT = R"(
function init(self)
    self.tiles = render.predicate({"tile"})
end

function update(self, dt)
    render.set_viewport(0, 0, render.get_window_width(), render.get_window_height())
    render.clear({[graphics.BUFFER_TYPE_COLOR0_BIT] = vmath.vector4(0.2, 0.4, 0.6, 1),
                  [graphics.BUFFER_TYPE_DEPTH_BIT] = 1})
    render.set_view(vmath.matrix4())
    render.set_projection(vmath.matrix4_orthographic(-2, 2, -2, 2, -1, 1))
    render.draw(self.tiles)
end
)";
}

// The script's clear colour fills the window and the tile quad at world
// (1, 0) lands at three quarters of its width under the projection.
TEST(RenderScript, ClearsSetsViewProjectionAndDrawsPredicate)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        f.AddQuad(f.NewMaterial({"tile"}, Vector4(1, 0, 0, 1)), 1.0f, 0.0f, 0.0f, 0.4f);
        // Same size and height as the first quad, differing in tag, colour and side. A draw that
        // ignored the predicate would turn the pixel at 0.25 green.
        f.AddQuad(f.NewMaterial({"gui"}, Vector4(0, 1, 0, 1)), -1.0f, 0.0f, 0.0f, 0.4f);
        ScriptRun run(f, DRAWING_SCRIPT);
        ASSERT_EQ(RENDER_SCRIPT_RESULT_OK, InitRenderScriptInstance(run.m_Instance));
        // Objects must be submitted before the update, because the update call both records the
        // script's commands and runs them.
        f.SubmitAll();
        ASSERT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRenderScriptInstance(run.m_Instance, 1.0f / 60.0f));
        EXPECT_EQ(Rgb(255, 0, 0), f.PixelAt(0.75f, 0.5f));
        // The clear colour in bytes is 0.2 * 255 = 51, 0.4 * 255 = 102 and 0.6 * 255 = 153.
        EXPECT_EQ(Rgb(51, 102, 153), f.PixelAt(0.25f, 0.5f)); // the "gui" quad is not drawn
        // This point is world (-1.8, -1.8), away from both quads, so it shows that the clear
        // reached the corner of the window too.
        EXPECT_EQ(Rgb(51, 102, 153), f.PixelAt(0.05f, 0.05f));
        ClearRenderObjects(f.m_Render);
    });
}

// Clear colour channels outside 0..1 are clamped to it (a setting or a
// script may give any number).
TEST(RenderScript, ClearColourChannelsAreClamped)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            Fixture f(window);
            // Red -1 becomes 0, green 2 becomes 1 and so 255, blue -1e30 becomes 0. The 1e30
            // values do not fit a 64-bit integer, so the clamp has to come before any conversion
            // to a byte; converting first would be undefined in C++.
            ScriptRun run(f, R"(
function update(self, dt)
    render.clear({[graphics.BUFFER_TYPE_COLOR0_BIT] = vmath.vector4(-1, 2, -1e30, 1e30)})
end
)");
            ASSERT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRenderScriptInstance(run.m_Instance, 0.0f));
            EXPECT_EQ(Rgb(0, 255, 0), f.PixelAt(0.5f, 0.5f));
        });
}

// The 1025th command raises the error and records nothing; the 1024 before
// it still run after update returns.
TEST(RenderScript, CommandBufferHoldsTheConfiguredCount)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        // The clear takes the first of the 1024 places and the loop fills the other 1023 with its
        // calls 1 to 1023, so its 1024th call is the one that raises. The pcall catches the error,
        // which lets update return normally and the recorded commands run.
        ScriptRun run(f, R"(
function update(self, dt)
    render.clear({[graphics.BUFFER_TYPE_COLOR0_BIT] = vmath.vector4(0, 1, 0, 1)})
    local ok, err = pcall(function()
        for i = 1, 1024 do render.set_depth_mask(true) end
    end)
    overflow = err
end
)");
        ASSERT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRenderScriptInstance(run.m_Instance, 0.0f));
        EXPECT_NE(std::string::npos, GlobalString(f, "overflow").find("Command buffer is full (1024)."));
        // Green comes from the very first command, so an overflow did not throw away what was
        // recorded before it.
        EXPECT_EQ(Rgb(0, 255, 0), f.PixelAt(0.5f, 0.5f));
    });
}

// on_message receives "window_resized" with its fields; what it records is
// discarded when the next update starts, so its clear never runs.
TEST(RenderScript, CommandsRecordedInOnMessageAreDiscarded)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        // on_message records three commands: a clear, a view and a draw. The draw also carries a
        // predicate and a frustum matrix, so the test covers commands that hold Lua objects as
        // well as plain ones.
        ScriptRun run(f, R"(
function on_message(self, message_id, message, sender)
    if message_id == hash("window_resized") then
        resized = message.width .. "x" .. message.height
    end
    render.clear({[graphics.BUFFER_TYPE_COLOR0_BIT] = vmath.vector4(1, 0, 0, 1)})
    render.set_view(vmath.matrix4())
    render.draw(render.predicate({"tile"}), {frustum = vmath.matrix4()})
end

function update(self, dt)
end
)");
        // Gives the window a known black, so that a red pixel at the end could only come from the
        // clear in on_message.
        f.ClearWindow();
        dmRenderDDF::WindowResized resized = {320, 200};
        dmMessage::URL receiver;
        // The URL is reset first so that the socket set below is the only part that addresses the
        // message.
        dmMessage::ResetURL(&receiver);
        receiver.m_Socket = GetRenderSocket(f.m_Render);
        // The descriptor goes with the raw struct so that the receiver can turn its bytes into the
        // Lua table whose width and height the script reads. Posting only queues the message; the
        // dispatch below delivers it.
        ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK,
                  dmMessage::Post(0, &receiver, dmHashString64("window_resized"), 0,
                                  (uintptr_t)dmRenderDDF::WindowResized::m_DDFDescriptor, &resized, sizeof(resized), 0));
        EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, DispatchRenderScriptInstance(run.m_Instance));
        EXPECT_EQ("320x200", GlobalString(f, "resized"));
        // The commands are still waiting after the dispatch, which records but does not run them.
        EXPECT_EQ(3u, run.m_Instance->m_CommandBuffer.Size());
        EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRenderScriptInstance(run.m_Instance, 0.0f));
        EXPECT_EQ(0u, run.m_Instance->m_CommandBuffer.Size());
        // The references that keep recorded objects alive must be dropped together with their
        // commands, or the predicate and the matrix would never be collected.
        EXPECT_EQ(0u, run.m_Instance->m_CommandReferences.Size());
        EXPECT_EQ(Rgb(0, 0, 0), f.PixelAt(0.5f, 0.5f));
    });
}

// A predicate made and dropped within one update is still alive when the
// draw runs after update returned: the recorded command holds it.
TEST(RenderScript, RecordedPredicateOutlivesTheScriptsReference)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        f.AddQuad(f.NewMaterial({"tile"}, Vector4(1, 0, 0, 1)), 0.0f, 0.0f, 0.0f, 0.5f);
        // The predicate is never stored in a variable, so after the draw call only the recorded
        // command can keep it alive. Lua needs two full collections to be sure: the first runs a
        // dead userdata's finalizer, the second frees its memory.
        ScriptRun run(f, R"(
function update(self, dt)
    render.clear({[graphics.BUFFER_TYPE_COLOR0_BIT] = vmath.vector4(0, 0, 0, 1)})
    render.draw(render.predicate({"tile"}))
    collectgarbage("collect")
    collectgarbage("collect")
end
)");
        f.ClearWindow();
        f.SubmitAll();
        EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRenderScriptInstance(run.m_Instance, 0.0f));
        EXPECT_EQ(Rgb(255, 0, 0), f.PixelAt(0.5f, 0.5f));
        ClearRenderObjects(f.m_Render);
    });
}

// render.clear reads its depth as a number: 0.75 lets a quad at depth 0.5
// pass a LESS test, 0.25 does not.
TEST(RenderScript, ClearDepthIsANumber)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        f.AddQuad(f.NewMaterial({"tile"}, Vector4(1, 1, 1, 1)), 0.0f, 0.0f, 0.0f, 0.5f);
        // 'clear_depth' is a global that the loop below sets before each update, so one loaded
        // script serves both cases. The depth test is switched off at the end so that the second
        // case starts from the same state as the first.
        ScriptRun run(f, R"(
function update(self, dt)
    render.clear({[graphics.BUFFER_TYPE_COLOR0_BIT] = vmath.vector4(0, 0, 0, 1),
                  [graphics.BUFFER_TYPE_DEPTH_BIT] = clear_depth})
    render.enable_state(graphics.STATE_DEPTH_TEST)
    render.set_depth_func(graphics.COMPARE_FUNC_LESS)
    render.draw(render.predicate({"tile"}))
    render.disable_state(graphics.STATE_DEPTH_TEST)
end
)");
        // With LESS, 0.5 < 0.75 passes and the quad shows white, while 0.5 < 0.25 fails and the
        // clear's black stays. Reading the depth as an integer would turn 0.75 into 0 and fail the
        // first case.
        const struct { const char* m_Depth; Pixel m_Expected; } cases[] = {
            {"clear_depth = 0.75", Rgb(255, 255, 255)},
            {"clear_depth = 0.25", Rgb(0, 0, 0)},
        };
        for (const auto& c : cases)
        {
            ASSERT_TRUE(f.RunLua(c.m_Depth));
            f.ClearWindow();
            f.SubmitAll();
            EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRenderScriptInstance(run.m_Instance, 0.0f));
            EXPECT_EQ(c.m_Expected, f.PixelAt(0.5f, 0.5f)) << c.m_Depth;
            // The submitted objects are dropped on each pass, so the next SubmitAll starts from an
            // empty list.
            ClearRenderObjects(f.m_Render);
        }
    });
}

// A texture unit of 16 or more is refused with the warning; the binding
// table does not grow and nothing is recorded.
TEST(RenderScript, EnableTextureRefusesUnitsPastTheSupportedCount)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        ScriptRun run(f, "function update(self, dt) end\n");
        dmGraphics::TextureCreationParams creation;
        creation.m_Width = 2;
        creation.m_Height = 2;
        dmGraphics::HTexture texture = dmGraphics::NewTexture(f.m_Graphics, creation);
        // The handle is written into the Lua source as a decimal number. The fixed text is 55
        // characters and a 64-bit value has at most 20 digits, so two handles and the terminator
        // need 96 of the 128 bytes.
        char code[128];
        snprintf(code, sizeof(code), "render.enable_texture(16, %llu) render.enable_texture(15, %llu)",
                 (unsigned long long)texture, (unsigned long long)texture);
        CapturedLog log;
        // The refusal is a logged warning and not a Lua error, so the chunk goes on to its second
        // call, which uses 15, the highest accepted unit.
        EXPECT_EQ("", RunInInstance(f, run.m_Instance, code));
        EXPECT_EQ(1, log.Count("Unable to bind texture to unit 16, max 16 texture units are supported."));
        // This must be an ASSERT, because the next line reads element 0.
        ASSERT_EQ(1u, run.m_Instance->m_CommandBuffer.Size());
        EXPECT_EQ(15u, run.m_Instance->m_CommandBuffer[0].m_Operands[1]);
        // Calls the engine function directly, past the script module's own check. The table is
        // still empty because the recorded command for unit 15 has not been run.
        SetTextureBindingByUnit(f.m_Render, 40, texture);
        EXPECT_EQ(0u, f.m_Render->m_TextureBindTable.Size());
        // The shorter text matches both warnings, the one for unit 16 and the one for unit 40.
        EXPECT_EQ(2, log.Count("Unable to bind texture to unit"));
        // No update follows to consume the recorded command, so it is removed before the texture
        // it names is deleted.
        ClearCommandBuffer(run.m_Instance);
        dmGraphics::DeleteTexture(f.m_Graphics, texture);
    });
}

// A render target deleted after a command naming it was recorded: the
// command is skipped with an error line, the rest of the frame runs.
TEST(RenderScript, DeletedRenderTargetCommandIsSkipped)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        // Creating and deleting the target take effect at once, while set_render_target is only
        // recorded. By the time the commands run, the handle no longer names a target.
        ScriptRun run(f, R"(
function update(self, dt)
    local target = render.render_target({[graphics.BUFFER_TYPE_COLOR0_BIT] =
        {format = graphics.TEXTURE_FORMAT_RGBA, width = 8, height = 8}})
    render.set_render_target(target)
    render.delete_render_target(target)
    render.clear({[graphics.BUFFER_TYPE_COLOR0_BIT] = vmath.vector4(0, 0, 1, 1)})
end
)");
        CapturedLog log;
        EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRenderScriptInstance(run.m_Instance, 0.0f));
        EXPECT_TRUE(log.Contains("no longer exists; the set_render_target command is skipped."));
        // With the target change skipped, the clear lands on the window, which is why blue can be
        // read back there.
        EXPECT_EQ(Rgb(0, 0, 255), f.PixelAt(0.5f, 0.5f));
    });
}

// The argument checks of the render module, each with its exact text.
TEST(RenderScript, ModuleArgumentErrors)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        ScriptRun run(f, "function update(self, dt) end\n");
        // Each row is a chunk and a part of the error it must raise; a part is enough because Lua
        // may put the chunk position in front. The last row needs the full number in its text:
        // 2^32 + 4 is 4294967300, which cut to 32 bits would read as 4.
        const struct { const char* m_Code; const char* m_Error; } cases[] = {
            {"render.enable_state(graphics.STATE_SCISSOR_TEST)", "Invalid state: render.enable_state(1)."},
            {"render.disable_state(graphics.STATE_ALPHA_TEST)", "Invalid state: render.disable_state(3)."},
            {"render.set_blend_func(1, 15)", "Invalid blend types: render.set_blend_func(self, 1, 15)"},
            {"render.set_color_mask(true, true, true, 1)", "Expected booleans but got boolean, boolean, boolean, number."},
            {"render.set_depth_mask(1)", "Expected boolean but got number."},
            {"render.set_cull_face(3)", "Invalid face types: render.set_cull_face(self, 3)"},
            {"render.set_stencil_op(0, 0, 8)", "Invalid stencil ops: render.set_stencil_op(self, 0, 0, 8)"},
            {"render.draw(5)", "No render predicate specified."},
            {"render.draw(render.constant_buffer())", "Expected a render predicate (acquired from the render.predicate function)"},
            {"render.draw(render.predicate({'a'}), 5)", "Invalid argument #2 type. Should be table or nil"},
            {"render.draw(render.predicate({'a'}), {constants = render.predicate({'a'})})",
             "Expected a constant buffer (acquired from a render.* function)"},
            {"render.clear({[7] = 1})", "Unknown buffer type supplied to render.clear."},
            {"render.render_target({[graphics.BUFFER_TYPE_COLOR0_BIT] = {format = graphics.TEXTURE_FORMAT_RGBA, width = 4}})",
             "Required parameter key not found: 'height'"},
            {"render.render_target({[graphics.BUFFER_TYPE_COLOR0_BIT] = {format = 3, width = 0, height = 4}})",
             "Invalid render target size: width 0 and height 4. Width and height must be greater than 0."},
            {"render.render_target({[graphics.BUFFER_TYPE_COLOR0_BIT] = {format = 3, width = 4, height = 4, depth = 1}})",
             "Unknown key supplied to render.rendertarget: depth."},
            {"render.set_render_target('missing')", "Could not find render target 'missing'"},
            {"render.set_render_target({})", "Invalid render target."},
            {"render.set_render_target(12345)", "Asset handle '(asset 12345 type=ASSET_TYPE_NONE)' is not valid."},
            {"render.delete_render_target(nil)", "Invalid render target (nil) supplied to render.delete_render_target."},
            {"render.enable_material(nil)", "render.enable_material was supplied nil as material."},
            {"render.enable_material('missing')", "Could not find material 'missing'"},
            {"render.set_compute('x')", "Compute shaders are not supported on this device or platform."},
            {"render.set_listener(5)", "argument 1 to render.set_listener() must be either nil or function"},
            {"render.set_camera(12345)", "Invalid handle."},
            {"render.enable_texture(0, {})", "render.enable_texture(unit, handle, buffer_type) for unit 0 called with illegal parameters."},
            {"local cb = render.constant_buffer() local x = cb.tint", "Constant tint not set."},
            {"local cb = render.constant_buffer() cb.tint = {vmath.vector4(), vmath.matrix4()}",
             "Constant tint[2] not set. Mixing types in array not allowed"},
            {"local cb = render.constant_buffer() cb.tint = {[0] = vmath.vector4()}", "Constant tint[0] not set. Indices must start from 1"},
            {"local cb = render.constant_buffer() cb.tint = {vmath.vector4()} local x = cb.tint[2]", "Constant tint[2] not set."},
            {"render.draw(render.predicate({'a'}), {frustum = vmath.matrix4(), frustum_planes = 7})",
             "Invalid frustum_planes 7: must be render.FRUSTUM_PLANES_SIDES or render.FRUSTUM_PLANES_ALL"},
            {"render.draw(render.predicate({'a'}), {frustum = vmath.matrix4(), frustum_planes = 4.5})", "Invalid frustum_planes 4.5"},
            {"render.draw_debug3d({frustum = vmath.matrix4(), frustum_planes = 0/0})", "Invalid frustum_planes"},
            {"render.draw_debug3d({frustum = vmath.matrix4(), frustum_planes = 2^32 + 4})", "Invalid frustum_planes 4294967300"},
        };
        for (const auto& c : cases)
        {
            const std::string error = RunInInstance(f, run.m_Instance, c.m_Code);
            EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Code << " gave: " << error;
        }
        // Checked once after all the rows: a call refused for its arguments must raise before it
        // records, so none of them may leave a command behind.
        EXPECT_EQ(0u, run.m_Instance->m_CommandBuffer.Size());

        // Outside a render script instance.
        lua_State* L = dmScript::GetLuaState(f.m_Script);
        // RunInInstance has put nil back as the current instance, so this chunk runs without one.
        // Compiling it still succeeds; the check is made when render.set_depth_mask is called.
        ASSERT_EQ(0, luaL_loadstring(L, "render.set_depth_mask(true)"));
        ASSERT_NE(0, lua_pcall(L, 0, 0, 0));
        EXPECT_NE(std::string::npos, std::string(lua_tostring(L, -1)).find("You can only access render.* functions and values from a render script instance (.render_script file)"));
        lua_pop(L, 1);
    });
}

// Array constant indices are checked as the numbers they are: huge, NaN and
// fractional keys are refused and leave the buffer's other constants intact;
// the highest allowed element is stored.
TEST(RenderScript, ArrayConstantIndicesAreBounded)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        ScriptRun run(f, "function update(self, dt) end\n");
        // Several keys are picked to look valid after a careless conversion. A matrix fills four
        // vectors, so 1073741824 * 4 is 2^32 and wraps to 0 in 32 bits; 2^32 + 1 and 2^40 + 1 both
        // cut down to 1, and 1.5 truncates to 1. The NaN rows leave out the start of the message
        // because platforms differ in printing a sign before "nan".
        const struct { const char* m_Code; const char* m_Error; } cases[] = {
            {"cb.m = {[1073741824] = vmath.matrix4()}", "Constant m[1073741824] not set."},
            {"cb.v = {[2000000000] = vmath.vector4()}", "Constant v[2000000000] not set."},
            {"cb.v = {[2^40 + 1] = vmath.vector4()}", "Constant v[1099511627777] not set."},
            {"cb.v = {[4097] = vmath.vector4()}", "Constant v[4097] not set."},
            {"cb.v = {[-2^40] = vmath.vector4()}", "Constant v[-1099511627776] not set. Indices must start from 1"},
            {"cb.v = {[1.5] = vmath.vector4()}", "Constant v[1.5] not set."},
            {"cb.arr[0/0] = vmath.matrix4()", "nan] not set."},
            {"cb.arr[math.huge] = vmath.matrix4()", "Constant arr[inf] not set."},
            {"local x = cb.arr[1073741826]", "Constant arr[1073741826] not set."},
            {"local x = cb.arr[2^32 + 1]", "Constant arr[4294967297] not set."},
            {"local x = cb.arr[0/0]", "nan] not set."},
            {"local x = cb.arr[0]", "Constant arr[0] not set."},
        };
        // 'cb' is a global because every RunInInstance call is a separate chunk and locals would
        // not last from one to the next. The setup runs again for each row, so no row sees a
        // buffer touched by an earlier one.
        const char* setup = "cb = render.constant_buffer() cb.a = vmath.vector4(1, 2, 3, 4) "
                            "cb.arr = {vmath.matrix4(), vmath.matrix4()}";
        const char* intact = "assert(cb.a == vmath.vector4(1, 2, 3, 4)) assert(cb.arr[2] == vmath.matrix4())";
        for (const auto& c : cases)
        {
            ASSERT_EQ("", RunInInstance(f, run.m_Instance, setup));
            const std::string error = RunInInstance(f, run.m_Instance, c.m_Code);
            EXPECT_NE(std::string::npos, error.find(c.m_Error)) << c.m_Code << " gave: " << error;
            // Run after the refused access, this would catch a write that landed on another
            // constant before the error was raised.
            EXPECT_EQ("", RunInInstance(f, run.m_Instance, intact)) << c.m_Code;
        }
        // 4096 is the last accepted index, one below the refused 4097. It is the only key in the
        // table, so elements 1 to 4095 need not be given.
        EXPECT_EQ("", RunInInstance(f, run.m_Instance,
                                    "cb.big = {[4096] = vmath.matrix4()} assert(cb.big[4096] == vmath.matrix4()) "
                                    "assert(cb.a == vmath.vector4(1, 2, 3, 4))"));
        // Drops the global's reference and collects the buffer while the fixture still exists.
        EXPECT_EQ("", RunInInstance(f, run.m_Instance, "cb = nil collectgarbage()"));
    });
}

// What render.clear, set_polygon_offset and draw record.
TEST(RenderScript, RecordedOperands)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        ScriptRun run(f, "function update(self, dt) end\n");
        // The chunk runs outside update, so its commands are recorded but not executed and can be
        // inspected afterwards. The two draws differ in their options: the first passes nil, the
        // second fills constants, sort order and frustum.
        EXPECT_EQ("", RunInInstance(f, run.m_Instance, R"(
render.clear({[graphics.BUFFER_TYPE_COLOR0_BIT] = vmath.vector4(1, 0, 0, 1), [graphics.BUFFER_TYPE_DEPTH_BIT] = 1})
render.set_polygon_offset(-1.5, -2)
render.draw(render.predicate({"a"}), nil)
local cb = render.constant_buffer()
cb.tint = vmath.vector4(1, 2, 3, 4)
cb.bones = {vmath.matrix4(), vmath.matrix4()}
assert(cb.tint.z == 3 and cb.bones[2].m33 == 1)
render.draw(render.predicate({"a"}), {constants = cb, sort_order = render.SORT_FRONT_TO_BACK, frustum = vmath.matrix4()})
)"));
        // This refers to the instance's own array and not to a copy, so every check has to come
        // before ClearCommandBuffer empties it.
        const dmArray<Command>& commands = run.m_Instance->m_CommandBuffer;
        ASSERT_EQ(4u, commands.Size());
        EXPECT_EQ(COMMAND_TYPE_CLEAR, commands[0].m_Type);
        // The mask is 16 + 1, one bit for each of the two buffers named in the table.
        EXPECT_EQ(17u, commands[0].m_Operands[0]);
        // The colour is packed into one 32-bit value, with FF for red and alpha and 00 for green
        // and blue.
        EXPECT_EQ(0xFF0000FFu, commands[0].m_Operands[1]);
        float depth, factor, units;
        // Floats are stored as their bit pattern in an integer operand. The value is narrowed to
        // 32 bits and copied with memcpy; a plain cast would convert the number instead, turning
        // 1.0, whose bits are 0x3F800000, into 1065353216.
        uint32_t bits = (uint32_t)commands[0].m_Operands[2];
        memcpy(&depth, &bits, 4);
        EXPECT_EQ(1.0f, depth);
        bits = (uint32_t)commands[1].m_Operands[0];
        memcpy(&factor, &bits, 4);
        bits = (uint32_t)commands[1].m_Operands[1];
        memcpy(&units, &bits, 4);
        EXPECT_EQ(-1.5f, factor);
        EXPECT_EQ(-2.0f, units);
        // Operands 1 and 2 of a draw are the constant buffer and the frustum; 0 means not given.
        // The last command fills the same two places.
        EXPECT_EQ(0u, commands[2].m_Operands[1]);
        EXPECT_EQ(0u, commands[2].m_Operands[2]);
        const HNamedConstantBuffer frozen = (HNamedConstantBuffer)(uintptr_t)commands[3].m_Operands[1];
        ASSERT_NE(nullptr, frozen);
        // The count is by name: 'tint' and 'bones' make two, although 'bones' holds two matrices.
        EXPECT_EQ(2u, GetNamedConstantCount(frozen));
        EXPECT_NE(0u, commands[3].m_Operands[2]);
        EXPECT_EQ((uint64_t)SORT_FRONT_TO_BACK, commands[3].m_Operands[3]);
        ClearCommandBuffer(run.m_Instance);
    });
}

// Loading: only update defined; a non-function global; globals cleared.
TEST(RenderScript, Loading)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        Fixture f(window);
        {
            // init and on_reload are not defined, and calling them must still return OK. The
            // script counts its updates in self, so the test can see which calls really ran it.
            ScriptRun run(f, "function update(self, dt) self.count = (self.count or 0) + 1 end\n");
            EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, InitRenderScriptInstance(run.m_Instance));
            EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, OnReloadRenderScriptInstance(run.m_Instance));
            EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRenderScriptInstance(run.m_Instance, 0.0f));
            // Loading keeps the function and clears the global, so a script loaded later cannot
            // pick up this one's update by accident.
            EXPECT_EQ("", RunInInstance(f, run.m_Instance, "assert(update == nil)"));
            lua_State* L = dmScript::GetLuaState(f.m_Script);
            // The fields a script sets on self are stored in the table behind this reference, so
            // 'count' can be read without running any Lua.
            lua_rawgeti(L, LUA_REGISTRYINDEX, run.m_Instance->m_RenderScriptDataReference);
            lua_getfield(L, -1, "count");
            // Exactly one: neither the init nor the reload call fell through to update.
            EXPECT_EQ(1, (int)lua_tonumber(L, -1));
            lua_pop(L, 2);
        }
        {
            CapturedLog log;
            // The path is given so that the error message can name it. The chunk itself is valid
            // Lua and runs; it is refused because of the type it leaves in 'init'.
            Source bad("init = 5\n", "/bad.render_script");
            EXPECT_EQ(nullptr, NewRenderScript(f.m_Render, &bad.m_Source));
            EXPECT_TRUE(log.Contains("The global name 'init' in '/bad.render_script' must be a function."));
            // This one fails earlier, at parsing, and must also return null with an error in the
            // log.
            Source broken("function update(", "/broken.render_script");
            EXPECT_EQ(nullptr, NewRenderScript(f.m_Render, &broken.m_Source));
            EXPECT_TRUE(log.Contains("Error running script:"));
        }
        {
            // An error inside update is reported as a result and leaves the instance usable. After
            // the reload the same instance, not a new one, runs the replaced function and
            // succeeds.
            ScriptRun run(f, "function update(self, dt) error('boom') end\n");
            EXPECT_EQ(RENDER_SCRIPT_RESULT_FAILED, UpdateRenderScriptInstance(run.m_Instance, 0.0f));
            Source next("function update(self, dt) end\n");
            EXPECT_TRUE(ReloadRenderScript(f.m_Render, run.m_Script, &next.m_Source));
            EXPECT_EQ(RENDER_SCRIPT_RESULT_OK, UpdateRenderScriptInstance(run.m_Instance, 0.0f));
        }
    });
}
