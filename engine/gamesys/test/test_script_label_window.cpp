// The label module (text by message, layout objects, deprecation warnings)
// and the window module (dimming, listener events, size).

#include <gtest/gtest.h>

#include <string>

#include <uikit/application.h>

#include "captured_log.h"
#include "gamesys/components/comp_label.h"
#include "gamesys/scripts/script_window.h"
#include "module_scene.h"

using namespace modulescene;

namespace
{
    // Matches may overlap, because the search resumes one character after the last hit and not
    // after the whole match: "aa" is found twice in "aaa".
    size_t Count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
}

// The only test of this program that calls set_text and get_text: the
// warnings come once per process.
TEST(ScriptLabel, TextByMessageWithOneWarningEach)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModuleScene scene(window);
        // The log has to exist before the first set_text call: each warning comes once per
        // process, so a later capture would miss it.
        CapturedLog log;
        // The error below reports 3969 for 3960 characters, so the message needs 9 bytes besides
        // the text. 3959 + 9 = 3968 is exactly the maximum and still passes.
        EXPECT_EQ("", scene.Run("label.set_text('#label', string.rep('a', 3959))"));
        EXPECT_EQ("", scene.Run("label.set_text('#label', 'Coins: 3')"));
        EXPECT_NE(std::string::npos, scene.Run("label.set_text('#label', string.rep('a', 3960))")
                                         .find("The label string is too long: 3969 (max is message size 3968)"));
        EXPECT_NE("", scene.Run("label.set_text('#label', {})"));
        // The text travels as a message, so an update has to run before it can be read back. The
        // two rejected calls must not have replaced "Coins: 3".
        scene.Update();
        EXPECT_EQ("", scene.Run("report(label.get_text('#label')) report(label.get_text('#label'))"));
        EXPECT_EQ("Coins: 3, Coins: 3", scene.Results());
        const std::string text = log.Text();
        EXPECT_EQ(1u, Count(text, "Function 'label.set_text' is deprecated. Please use 'go.set' instead.")) << text;
        EXPECT_EQ(1u, Count(text, "Function 'label.get_text' is deprecated. Please use 'go.get' instead.")) << text;
        EXPECT_NE(std::string::npos, scene.Run("label.get_text('#coins')").find("type"));
    });
}

// Plain text has no objects; an object placed in the layout is listed with
// its attributes, a nameless one under "value".
TEST(ScriptLabel, LayoutObjects)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModuleScene scene(window);
        // In Lua the # applies to the result of the call, so this reports the number of objects.
        EXPECT_EQ("", scene.Run("report(#label.get_layout_objects('#label'))"));
        EXPECT_EQ("0", scene.Results());
        auto* label = (dmGameSystem::LabelComponent*)scene.Component("/runner", "label");
        TextLayout* layout = dmGameSystem::CompLabelGetTextLayout(label);
        ASSERT_NE(nullptr, layout);
        static const char source[] = "id=coin big";
        // The capacity comes first because a dmArray does not grow on a push. sizeof counts the
        // terminating zero, so "id=coin big" takes 12 bytes.
        layout->m_ObjectSource.SetCapacity(sizeof(source));
        layout->m_ObjectSource.SetSize(0);
        layout->m_ObjectSource.PushArray(source, sizeof(source));
        layout->m_ObjectAttributes.SetCapacity(2);
        // The order is name offset, value offset, name length, value length: {0, 3, 2, 4} cuts
        // "id" and "coin" out of the source. The next entry has name length 0 and cuts "big" at
        // offset 8.
        layout->m_ObjectAttributes.Push({0, 3, 2, 4});
        layout->m_ObjectAttributes.Push({0, 8, 0, 3});
        layout->m_Objects.SetCapacity(2);
        // The numbers after the id are width, height, text offset, text length, first attribute
        // and attribute count. The count of 2 gives this object both attributes; the next one has
        // 0, hence its nil/nil.
        layout->m_Objects.Push({0, dmHashString64("coin"), 16, 12, 1, 3, 0, 2, dmHashString64("sprite")});
        layout->m_Objects.Push({0, dmHashString64("more"), 8, 8, 4, 1, 0, 0, dmHashString64("link")});
        EXPECT_EQ("", scene.Run(R"(
            local objects = label.get_layout_objects("#label")
            for _, o in ipairs(objects) do
                report(string.format("%s %s %d %d %g %g %s %s", o.type, tostring(o.id == hash(o.type == "sprite" and "coin" or "more")),
                    o.text_offset, o.text_length, o.width, o.height, tostring(type(o.x) == "number" and type(o.y) == "number"),
                    tostring(o.attributes.id) .. "/" .. tostring(o.attributes.value)))
            end
        )"));
        EXPECT_EQ("sprite true 1 3 16 12 true coin/big, link true 4 1 8 8 true nil/nil", scene.Results());
    });
}

TEST(ScriptWindow, DimMode)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModuleScene scene(window);
        EXPECT_NE(std::string::npos, scene.Run("window.set_dim_mode(window.DIMMING_UNKNOWN)").find("The dim mode specified is not supported."));
        EXPECT_EQ("", scene.Run("window.set_dim_mode(window.DIMMING_OFF) report(window.get_dim_mode())"));
        EXPECT_EQ("2", scene.Results());
        // The sense is inverted: dimming off means the idle timer is disabled, dimming on means it
        // runs.
        EXPECT_TRUE(UIKit::ApplicationIsIdleTimerDisabled());
        EXPECT_EQ("", scene.Run("window.set_dim_mode(window.DIMMING_ON) report(window.get_dim_mode())"));
        EXPECT_EQ("1", scene.Results());
        EXPECT_FALSE(UIKit::ApplicationIsIdleTimerDisabled());
        EXPECT_NE(std::string::npos, scene.Run("window.set_dim_mode(3)").find("The dim mode specified is not supported."));
    });
}

// Events reach the one listener: a resize with the size, the others with an
// empty table; a cleared listener hears nothing.
TEST(ScriptWindow, ListenerEventsAndSize)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ModuleScene scene(window);
        // No listener is set yet, so this only provides the size that get_size reports.
        dmGameSystem::OnWindowCreated(64, 48);
        EXPECT_EQ("", scene.Run(R"(
            report(table.concat({ window.get_size() }, " "))
            window.set_listener(function(self, event, data)
                local keys = {}
                for k, v in pairs(data) do keys[#keys + 1] = k .. "=" .. v end
                table.sort(keys)
                report(event .. " {" .. table.concat(keys, " ") .. "}")
            end)
        )"));
        // Results also empties the list, so the next check sees nothing but the events.
        EXPECT_EQ("64 48", scene.Results());
        dmGameSystem::OnWindowResized(320, 240);
        dmGameSystem::OnWindowFocus(false);
        dmGameSystem::OnWindowFocus(true);
        dmGameSystem::OnWindowIconify(true);
        dmGameSystem::OnWindowIconify(false);
        // The entries follow the order of the calls: resize 2, focus lost 0, focus gained 1,
        // iconify 3, deiconify 4. The listener sorts the keys because pairs has no fixed order.
        EXPECT_EQ("2 {height=240 width=320}, 0 {}, 1 {}, 3 {}, 4 {}", scene.Results());
        EXPECT_EQ("", scene.Run("report(table.concat({ window.get_size() }, ' ')) local a = window.get_safe_area() report(a.width .. ' ' .. a.inset_left)"));
        const std::string size = scene.Results();
        // Only the seven characters of "320 240" are compared, as the safe area values after them
        // are not fixed here.
        EXPECT_EQ("320 240", size.substr(0, 7)) << size;
        EXPECT_NE(std::string::npos, scene.Run("window.set_listener()").find("bad argument #1"));
        EXPECT_NE("", scene.Run("window.set_listener(5)"));
        // An explicit nil clears the listener, while leaving the argument out is an error.
        EXPECT_EQ("", scene.Run("window.set_listener(nil)"));
        dmGameSystem::OnWindowFocus(true);
        EXPECT_EQ("", scene.Results());
        EXPECT_EQ("", scene.Run("report(window.WINDOW_EVENT_ICONFIED .. ' ' .. window.WINDOW_EVENT_ICONIFIED .. ' ' .. window.WINDOW_EVENT_DEICONIFIED)"));
        EXPECT_EQ("3 3 4", scene.Results());
    });
}
