// The engine view on the headless stand-in: touches into the windowing
// core's slots (the first touch is the mouse), the on-screen keyboard's
// text, marked text and soft keys, safe-area changes and presenting.

#include "shell_harness.h"

#include "vwin/ios_extension.h"
#include "vwin/vwin_ios.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

using namespace shelltest;

namespace
{
    // Each touch becomes "slot:phase@x,y", joined by spaces, and no touches give an empty string.
    // Reading has an effect: it moves the slots on, so a touch that began and ended between two
    // reads shows phase 0 in the first and phase 3 in the next. Call it once per frame.
    std::string ReadTouches()
    {
        VWINTouch touches[VWIN_MAX_TOUCH];
        int count = 0;
        vwinGetTouch(touches, VWIN_MAX_TOUCH, &count);
        std::string s;
        for (int i = 0; i < count; ++i)
            s += (i ? " " : "") + std::to_string(touches[i].Id) + ":" + std::to_string(touches[i].Phase) + "@" +
                 std::to_string(touches[i].X) + "," + std::to_string(touches[i].Y);
        return s;
    }

    void OnButton(int button, int action) { Note("button " + std::to_string(button) + " " + std::to_string(action)); }
    void OnMousePos(int x, int y) { Note("mouse " + std::to_string(x) + "," + std::to_string(y)); }
    void OnChar(int code_point, int action) { Note("char " + std::to_string(code_point)); }
    void OnMarkedText(char* text) { Note(std::string("marked '") + text + "'"); }
    void OnSize(int w, int h) { Note("size " + std::to_string(w) + "x" + std::to_string(h)); }

    // A GL window with the input callbacks recorded; 'frame' runs each frame.
    void UseInputWindow(std::function<void(Engine*)> frame, bool keyboard = false)
    {
        UseCoreWindow(VWIN_OPENGL_API, frame);
        // 'keyboard' is captured by value because the hook runs later, when RunShell creates the
        // engine and this function has returned. The callbacks go in after the window is open, and
        // a failed open is passed on before they are touched.
        GetHooks().m_Open = [keyboard](Engine*) {
            if (!OpenCoreWindow(VWIN_OPENGL_API))
                return false;
            vwinSetMouseButtonCallback(OnButton);
            vwinSetMousePosCallback(OnMousePos);
            vwinSetCharCallback(OnChar);
            vwinSetMarkedTextCallback(OnMarkedText);
            // The last argument, 0, turns auto-close off, so a touch does not hide this keyboard.
            if (keyboard)
                vwinShowKeyboard(1, VWIN_KEYBOARD_DEFAULT, 0);
            return true;
        };
    }

    // Only the lines that start with one of the prefixes (the harness's own
    // frame and focus lines left out).
    std::vector<std::string> Lines(std::vector<std::string> prefixes)
    {
        // The harness notes "frame 1" and "focus 1", which the short prefix "f" would also catch.
        // They are dropped by their trailing space, so a test's own "frame: presented" still gets
        // through. Prefixes in one call should not overlap, since a line matching two of them is
        // added twice.
        std::vector<std::string> out;
        for (const std::string& line : Log())
            for (const std::string& p : prefixes)
                if (line.compare(0, 6, "frame ") != 0 && line.compare(0, 6, "focus ") != 0 &&
                    line.compare(0, p.size(), p) == 0)
                    out.push_back(line);
        return out;
    }

    void NoteTouches(Engine* e)
    {
        // The button is read like the touches: a press and release that both fall between two
        // reads still show as b1 once, then as b0.
        Note("f" + std::to_string(e->m_Frames) + " [" + ReadTouches() + "] b" + std::to_string(vwinGetMouseButton(0)));
    }
}

// Both events land on tick 2, before frame 2, so the button callback fires twice ahead of the
// first read. The slot holds the latest position even while it reports the began phase: x goes
// from 10.7 * 2 = 21.4, cut to 21, to 11.0 * 2 = 22, and 22 is what both reads show.
TEST(ViewTouches, TapBetweenReadsIsBeganThenEnded)
{
    UseInputWindow(NoteTouches);
    // Positions in points at scale 2, truncated.
    RunShell(HeadlessParams(5), {Touch(2, 1, UIKIT_TOUCH_BEGAN, 10.7f, 20.2f), Touch(2, 1, UIKIT_TOUCH_ENDED, 11.0f, 20.2f)});
    std::vector<std::string> expected = {"f1 [] b0", "button 0 1", "button 0 0", "f2 [0:0@22,40] b1", "f3 [0:3@22,40] b0", "f4 [] b0"};
    EXPECT_EQ(expected, Lines({"f", "button"}));
}

TEST(ViewTouches, FirstFingerDrivesTheMouse)
{
    UseInputWindow([](Engine* e) {
        int x = 0, y = 0;
        vwinGetMousePos(&x, &y);
        vwinGetMouseButton(0);
        Note("f" + std::to_string(e->m_Frames) + " at " + std::to_string(x) + "," + std::to_string(y));
    });
    // Begin and end store the mouse position without calling the position callback; a move does
    // call it, hence the single "mouse" line. The second finger takes the mouse over at its next
    // move after the first has ended, not at the moment of that end, so frame 5 still shows 24,24
    // from the first finger's last point at 12,12.
    RunShell(HeadlessParams(8), {
        Touch(2, 1, UIKIT_TOUCH_BEGAN, 10, 10),
        Touch(3, 2, UIKIT_TOUCH_BEGAN, 50, 50),
        Touch(4, 2, UIKIT_TOUCH_MOVED, 60, 60),
        Touch(5, 1, UIKIT_TOUCH_ENDED, 12, 12),
        Touch(6, 2, UIKIT_TOUCH_MOVED, 70, 70),
        Touch(7, 2, UIKIT_TOUCH_ENDED, 71, 71),
    });
    std::vector<std::string> expected = {
        "f1 at 0,0",
        "button 0 1", "f2 at 20,20",
        "f3 at 20,20",
        "f4 at 20,20",                 // the second finger does not move the mouse
        "button 0 0", "f5 at 24,24",   // the first finger ends
        "mouse 140,140", "f6 at 140,140", // now the second one does
        "button 0 0", "f7 at 142,142", // and its end releases the button again
    };
    EXPECT_EQ(expected, Lines({"f", "button", "mouse"}));
}

TEST(ViewTouches, MoveOfATouchThatNeverBeganChangesNothing)
{
    UseInputWindow(NoteTouches);
    // The stray move takes no slot and presses no button. The touch that begins on tick 3 then
    // gets slot 0, which also shows that ids are slot numbers and not the platform's finger
    // numbers.
    RunShell(HeadlessParams(4), {Touch(2, 5, UIKIT_TOUCH_MOVED, 10, 10), Touch(3, 6, UIKIT_TOUCH_BEGAN, 30, 30)});
    std::vector<std::string> expected = {"f1 [] b0", "f2 [] b0", "button 0 1", "f3 [0:0@60,60] b1"};
    EXPECT_EQ(expected, Lines({"f", "button", "mouse"}));
}

TEST(ViewTouches, TwelfthTouchGetsNoSlot)
{
    UseInputWindow([](Engine* e) {
        // The buffer has one place more than there are slots, so that a count above the limit
        // would show up instead of being cut off by the buffer.
        VWINTouch touches[VWIN_MAX_TOUCH + 1];
        int count = 0;
        vwinGetTouch(touches, VWIN_MAX_TOUCH + 1, &count);
        if (e->m_Frames == 2)
        {
            // A failing ASSERT leaves just this hook, not the test; it keeps the loop below from
            // running on a wrong count.
            ASSERT_EQ(VWIN_MAX_TOUCH, count);
            for (int i = 0; i < count; ++i)
            {
                EXPECT_EQ(i, touches[i].Id);
                EXPECT_EQ(i * 20, touches[i].X); // finger i is at x = 10 i points
            }
        }
    });
    std::vector<UIKitEvent> events;
    for (int i = 0; i < 12; ++i)
        events.push_back(Touch(2, i, UIKIT_TOUCH_BEGAN, 10.0f * i, 100));
    RunShell(HeadlessParams(3), events);
    // The checks above sit in a hook, so they would pass unnoticed if frame 2 were not reached.
    // This line proves that it was.
    EXPECT_NE(-1, Find("frame 2"));
}

TEST(ViewTouches, ACancelEndsEveryTouch)
{
    UseInputWindow([](Engine* e) { Note("f" + std::to_string(e->m_Frames) + " [" + ReadTouches() + "]"); });
    // Finger 2 is cancelled on tick 3, and finger 1 goes with it. Frame 3 still reports what
    // happened last to each, phase 1 for the move and phase 4 for the cancel; frame 4 reports both
    // as ended with phase 3, and from frame 5 the slots are free. The move on tick 5 finds no slot
    // and is dropped.
    RunShell(HeadlessParams(7), {
        Touch(2, 1, UIKIT_TOUCH_BEGAN, 10, 10),
        Touch(2, 2, UIKIT_TOUCH_BEGAN, 20, 20),
        Touch(3, 1, UIKIT_TOUCH_MOVED, 11, 10),
        Touch(3, 2, UIKIT_TOUCH_CANCELLED, 20, 20),
        Touch(5, 1, UIKIT_TOUCH_MOVED, 12, 10), // the platform still tracks it; the view no longer does
    });
    std::vector<std::string> expected = {
        "f1 []", "f2 [0:0@20,20 1:0@40,40]", "f3 [0:1@22,20 1:4@40,40]", "f4 [0:3@22,20 1:3@40,40]", "f5 []", "f6 []",
    };
    EXPECT_EQ(expected, Lines({"f"}));
}

TEST(ViewText, CharactersJoinSurrogatePairs)
{
    // Input arrives as UTF-16, while the character callback takes whole code points. The pair D83D
    // DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which is 128512. In frame 4 the first
    // D83D is followed by 'x' and the first DE00 has no high half before it, so both vanish and
    // 'x' (120) and one joined pair remain.
    UseInputWindow([](Engine* e) {
        if (e->m_Frames == 4)
        {
            // Lone surrogates are dropped, in characters and in marked text.
            const char16_t units[] = {0xD83D, u'x', 0xDE00, 0xD83D, 0xDE00};
            g_BaseView->InsertText(NSString::FromUnits(units, 5));
            // One lone half stands between letters and one at the very end, where no next unit
            // exists to look at. Both go, leaving 'ab'.
            const char16_t marked[] = {u'a', 0xDC00, u'b', 0xD800};
            g_BaseView->SetMarkedText(NSString::FromUnits(marked, 4), NSMakeRange(4, 0));
        }
    }, true);
    RunShell(HeadlessParams(5), {
        Text(2, UIKIT_EVENT_TEXT, "ab"),
        Text(3, UIKIT_EVENT_TEXT, "\xF0\x9F\x98\x80"), // U+1F600
        Text(3, UIKIT_EVENT_MARKED_TEXT, "\xF0\x9F\x98\x80x"),
    });
    std::vector<std::string> expected = {
        "char 97", "char 98", "char 128512", "marked '\xF0\x9F\x98\x80x'",
        "char 120", "char 128512", "marked 'ab'",
    };
    EXPECT_EQ(expected, Lines({"char", "marked"}));
}

TEST(ViewText, TextReachesOnlyAShownKeyboard)
{
    UseInputWindow(nullptr);
    // The window is opened without showing the keyboard, so the view is not taking text and "ab"
    // produces no character callbacks.
    RunShell(HeadlessParams(3), {Text(2, UIKIT_EVENT_TEXT, "ab")});
    EXPECT_TRUE(Lines({"char"}).empty());
}

TEST(ViewText, SoftReturnKeyIsHeldForTenPolls)
{
    UseInputWindow([](Engine* e) {
        // The key is noted before this frame's poll. The return on tick 2 reads as pressed from
        // frame 2 to frame 11, ten reads with one poll after each, and the tenth poll releases it
        // for frame 12. Without a hold, a soft key has no separate release and could be missed by
        // a program that reads keys once a frame.
        Note("f" + std::to_string(e->m_Frames) + " " + std::to_string(vwinGetKey(VWIN_KEY_ENTER)));
        if (e->m_Frames == 14)
        {
            // The second return has just been pressed on tick 14 and has most of its hold left.
            // Hiding the keyboard releases it at once, so it does not stay down with no keyboard
            // on screen.
            vwinShowKeyboard(0, VWIN_KEYBOARD_DEFAULT, 0);
            Note("hidden " + std::to_string(vwinGetKey(VWIN_KEY_ENTER)));
        }
        vwinPollEvents();
    }, true);
    RunShell(HeadlessParams(15), {Text(2, UIKIT_EVENT_TEXT, "\n"), Text(14, UIKIT_EVENT_TEXT, "\n")});
    std::vector<std::string> expected = {"f1 0", "f2 1", "f3 1", "f4 1", "f5 1", "f6 1", "f7 1", "f8 1", "f9 1", "f10 1",
                                         "f11 1", "f12 0", "f13 0", "f14 1", "hidden 0"};
    EXPECT_EQ(expected, Lines({"f", "hidden"}));
}

TEST(ViewText, BackspaceClearsACompositionFirst)
{
    UseInputWindow([](Engine* e) {
        Note("f" + std::to_string(e->m_Frames) + " " + std::to_string(vwinGetKey(VWIN_KEY_BACKSPACE)));
    }, true);
    // With "ka" being composed, the first backspace empties the composition and does not press the
    // key, so frame 3 reads 0. The second finds nothing to clear and reaches the program as a key
    // press in frame 4.
    RunShell(HeadlessParams(5), {
        Text(2, UIKIT_EVENT_MARKED_TEXT, "ka"),
        Event(3, UIKIT_EVENT_BACKSPACE),
        Event(4, UIKIT_EVENT_BACKSPACE),
    });
    std::vector<std::string> expected = {"f1 0", "marked 'ka'", "f2 0", "marked ''", "f3 0", "f4 1"};
    EXPECT_EQ(expected, Lines({"f", "marked"}));
}

TEST(ViewText, UnmarkInsertsTheComposition)
{
    uint32_t will = 0, did = 0;
    UseInputWindow([&](Engine* e) {
        if (e->m_Frames == 2)
        {
            // Baseline for the text-change notifications, taken before the events of tick 3.
            // Counting from here leaves out whatever opening the window and showing the keyboard
            // sent.
            will = UIKitStandinTextWillChangeCount();
            did = UIKitStandinTextDidChangeCount();
        }
        if (e->m_Frames == 4)
        {
            // Both events of tick 3 together raise each count by one.
            EXPECT_EQ(will + 1, UIKitStandinTextWillChangeCount());
            EXPECT_EQ(did + 1, UIKitStandinTextDidChangeCount());
            // A reset announces one more change and reports an empty composition again, even
            // though none is open. That is the second "marked ''" expected below.
            vwinResetKeyboard();
            EXPECT_EQ(will + 2, UIKitStandinTextWillChangeCount());
        }
    }, true);
    RunShell(HeadlessParams(5), {Text(3, UIKIT_EVENT_MARKED_TEXT, "ka"), Event(3, UIKIT_EVENT_UNMARK_TEXT)});
    std::vector<std::string> expected = {"marked 'ka'", "char 107", "char 97", "marked ''", "marked ''"};
    EXPECT_EQ(expected, Lines({"char", "marked"}));
}

TEST(ViewText, DocumentQueries)
{
    UseInputWindow([](Engine* e) {
        BaseView* view = g_BaseView;
        if (e->m_Frames == 1)
        {
            // No composition is open yet, but the view still answers as a document that has text:
            // range 0,2 reads "Ab" and the end lies at index 4.
            EXPECT_EQ("Ab", view->TextInRange(IndexedRange::RangeWithNSRange(NSMakeRange(0, 2))).UTF8String());
            EXPECT_EQ(nullptr, IndexedRange::RangeWithNSRange(NSMakeRange(NSNotFound, 0)));
            IndexedPosition* two = IndexedPosition::PositionWithIndex(2);
            // Positions are bounded by 0 and the end at 4. From 2, a step of 2 lands on the end
            // and is allowed, while 3 would give 5 and -3 would give -1, so both return null.
            IndexedPosition* four = (IndexedPosition*)view->PositionFromPosition(two, 2);
            ASSERT_NE(nullptr, four);
            EXPECT_EQ(4u, four->m_Index);
            EXPECT_EQ(nullptr, view->PositionFromPosition(two, 3));
            EXPECT_EQ(nullptr, view->PositionFromPosition(two, -3));
            EXPECT_EQ(4u, ((IndexedPosition*)view->EndOfDocument())->m_Index);
            EXPECT_EQ(nullptr, view->BeginningOfDocument());
            // The offset runs from the first argument to the second, 2 - 4 = -2. The range below,
            // built from the same two positions in the same order, is put in ascending order
            // instead: location 2, length 2.
            EXPECT_EQ(-2, view->OffsetFromPosition(four, two));
            IndexedRange* between = (IndexedRange*)view->TextRangeFromPosition(four, two);
            EXPECT_EQ(2u, between->m_Range.location);
            EXPECT_EQ(2u, between->m_Range.length);
            EXPECT_FALSE(between->IsEmpty());
            // From here on the queries answer from the marked text. The range 3,0 puts the caret
            // after the last of the three letters, which SelectedTextRange then returns as an
            // empty range at 3.
            view->SetMarkedText(NSString::FromUTF8("xyz"), NSMakeRange(3, 0));
            EXPECT_EQ("xy", view->TextInRange(IndexedRange::RangeWithNSRange(NSMakeRange(0, 2))).UTF8String());
            IndexedRange* marked = (IndexedRange*)view->MarkedTextRange();
            EXPECT_EQ(3u, marked->m_Range.length);
            IndexedRange* selected = (IndexedRange*)view->SelectedTextRange();
            EXPECT_EQ(3u, selected->m_Range.location);
            EXPECT_TRUE(selected->IsEmpty());
            // Replaces one unit at index 1 inside the composition: "x" + "QQ" + "z". The text
            // stays marked.
            view->ReplaceRange(IndexedRange::RangeWithNSRange(NSMakeRange(1, 1)), NSString::FromUTF8("QQ"));
            EXPECT_EQ("xQQz", view->MarkedText().UTF8String());
            EXPECT_EQ(UITextAutocorrectionTypeNo, view->AutocorrectionType());
            EXPECT_TRUE(view->HasText());
        }
    }, true);
    RunShell(HeadlessParams(2), {});
    EXPECT_NE(-1, Find("frame 1"));
}

TEST(ViewText, KeyboardTypesAndAutoClose)
{
    UseInputWindow([](Engine* e) {
        BaseView* view = g_BaseView;
        if (e->m_Frames == 1)
        {
            struct Case { int type; int32_t keyboard; bool secure; };
            // Type 9 is not a known type and falls back to the default keyboard. Password comes
            // last on purpose of order: it leaves secure entry on, so frame 3 can tell whether
            // closing the keyboard turns it off again.
            const Case cases[] = {
                {VWIN_KEYBOARD_NUMBER_PAD, UIKeyboardTypeNumberPad, false},
                {VWIN_KEYBOARD_EMAIL, UIKeyboardTypeEmailAddress, false},
                {VWIN_KEYBOARD_DEFAULT, UIKeyboardTypeDefault, false},
                {9, UIKeyboardTypeDefault, false},
                {VWIN_KEYBOARD_PASSWORD, UIKeyboardTypeDefault, true},
            };
            for (const Case& c : cases)
            {
                // The last argument, 1, turns auto-close on, which the touch on tick 3 relies on.
                // Calling this while the keyboard is already up must still switch the type.
                vwinShowKeyboard(1, c.type, 1);
                EXPECT_EQ(c.keyboard, view->KeyboardType()) << c.type;
                EXPECT_EQ(c.secure, view->IsSecureTextEntry()) << c.type;
            }
            EXPECT_TRUE(UIKitStandinKeyboardVisible());
        }
        if (e->m_Frames == 3)
        {
            // A touch closes an auto-close keyboard.
            EXPECT_FALSE(UIKitStandinKeyboardVisible());
            EXPECT_FALSE(view->KeyboardActive());
            EXPECT_FALSE(view->IsSecureTextEntry());
        }
    });
    RunShell(HeadlessParams(4), {Touch(3, 1, UIKIT_TOUCH_BEGAN, 5, 5)});
    EXPECT_NE(-1, Find("frame 3"));
}

TEST(View, SafeAreaChangeReachesTheSizeCallbackAtThePoll)
{
    UseInputWindow([](Engine* e) {
        if (e->m_Frames == 1)
            vwinSetWindowSizeCallback(OnSize);
        // Noted before the poll, so that a size line after "poll N" is known to come from that
        // frame's poll. The first size line precedes "poll 1" because setting the callback reports
        // the current size at once.
        Note("poll " + std::to_string(e->m_Frames));
        vwinPollEvents();
    });
    UIKitEvent area = Event(3, UIKIT_EVENT_SAFE_AREA);
    // The change arrives before frame 3 but is held until that frame's poll. The inset does not
    // alter the window's size: the callback gets 640x960 again and serves as a notice that the
    // layout may have changed.
    area.m_SafeArea.m_Top = 20;
    RunShell(HeadlessParams(5), {area});
    std::vector<std::string> expected = {"size 640x960", "poll 1", "poll 2", "poll 3", "size 640x960", "poll 4"};
    EXPECT_EQ(expected, Lines({"size", "poll"}));
}

namespace
{
    // A scene delegate that tries to present while the scene resigns.
    class PresentOnResign : public NSObject
    {
    public:
        static void Imp(NSObject*, NSInvocation*)
        {
            // Comparing the count on both sides of the swap tells whether this very call
            // presented, whatever was presented earlier. It runs inside the resign notification,
            // so the window must already count as iconified by the time extensions are told.
            uint32_t before = UIKitStandinPresentCount();
            vwinSwapBuffers();
            Note(UIKitStandinPresentCount() == before ? "resigned: nothing presented" : "resigned: presented");
        }
        IMP MethodForSelector(SEL selector) const override
        {
            // Answers the resign selector alone; the rest is left to NSObject.
            return sel_isEqual(selector, "sceneWillResignActive:") ? Imp : NSObject::MethodForSelector(selector);
        }
    };
}

TEST(View, SwapPresentsOnlyWhileNotIconified)
{
    PresentOnResign* delegate = new PresentOnResign();
    vwinRegisterUISceneDelegate(delegate);
    UseInputWindow([](Engine* e) {
        // A working swap must add exactly one present, so a frame that presented twice would also
        // be noted as a failure.
        uint32_t before = UIKitStandinPresentCount();
        vwinSwapBuffers();
        Note(UIKitStandinPresentCount() == before + 1 ? "frame: presented" : "frame: nothing presented");
    });
    // Ticks 1 and 2 are frames and present. Tick 3 resigns before its frame could run, so the
    // third line comes from the delegate.
    RunShell(HeadlessParams(4), {Event(3, UIKIT_EVENT_SCENE_RESIGN)});
    std::vector<std::string> expected = {"frame: presented", "frame: presented", "resigned: nothing presented"};
    EXPECT_EQ(expected, Lines({"frame:", "resigned:"}));
    vwinUnregisterUISceneDelegate(delegate);
    delegate->Release();
}

TEST(View, GLWindowOnTheEngineView)
{
    UseInputWindow([](Engine* e) {
        if (e->m_Frames != 1)
            return;
        // These queries need the open window, and the GL calls further down need its current
        // context, hence the run inside a frame. Frame 1 is enough, as the values are not expected
        // to change.
        EXPECT_EQ(VWIN_OPENGL_API, vwinGetWindowParam(VWIN_CLIENT_API));
        EXPECT_GE(vwinGetWindowParam(VWIN_OPENGL_VERSION_MAJOR), 3);
        EXPECT_EQ(0, vwinGetWindowParam(VWIN_ICONIFIED));
        int w = 0, h = 0;
        vwinGetWindowSize(&w, &h);
        EXPECT_EQ(640, w); // 320x480 points at scale 2
        EXPECT_EQ(960, h);
        EXPECT_NE(0u, vwinGetDefaultFramebuffer());
        EXPECT_EQ(1, vwinQueryAuxContext());
        EXPECT_EQ(vwinGetiOSUIView(), static_cast<UIView*>(g_EAGLView));
        EXPECT_EQ(vwinGetiOSUIWindow(), static_cast<UIView*>(g_ApplicationWindow));

        // Extensions: whole names only.
        std::string name = (const char*)glGetStringi(GL_EXTENSIONS, 0);
        EXPECT_EQ(1, vwinExtensionSupported(name.c_str()));
        EXPECT_EQ(0, vwinExtensionSupported(name.substr(0, name.size() - 1).c_str()));
        EXPECT_EQ(0, vwinExtensionSupported(""));
        EXPECT_EQ(0, vwinExtensionSupported((name + " x").c_str()));
        EXPECT_NE(nullptr, vwinGetProcAddress("glClear"));
    });
    RunShell(HeadlessParams(2), {});
    EXPECT_NE(-1, Find("frame 1"));
}

TEST(Standin, AccelerationAndGamepadInjection)
{
    // The handler is passed as a plain function pointer, so its lambda cannot capture and the
    // vector has to be static. It is cleared because a static keeps its contents when the test is
    // repeated in one process.
    static std::vector<UIKitGamepadEvent> gamepad;
    gamepad.clear();
    UIKitStandinSetGamepadHandler([](const UIKitGamepadEvent* e, void*) { gamepad.push_back(*e); }, 0);
    UseInputWindow([](Engine* e) {
        if (e->m_Frames == 1)
            vwinAccelerometerEnable();
        // The values start at 0 and are overwritten by the call. The reading lasts until the next
        // event: -0.5 arrives on tick 3, is noted as -0.5 * 10 = -5, and is still there in frame
        // 4.
        float x = 0, y = 0, z = 0;
        vwinGetAcceleration(&x, &y, &z);
        Note("f" + std::to_string(e->m_Frames) + " " + std::to_string((int)(y * 10)));
    });
    UIKitEvent acceleration = Event(3, UIKIT_EVENT_ACCELERATION);
    acceleration.m_Acceleration.m_Y = -0.5;
    UIKitEvent pad = Event(2, UIKIT_EVENT_GAMEPAD);
    pad.m_Gamepad.m_Kind = UIKIT_GAMEPAD_BUTTON;
    pad.m_Gamepad.m_Control = 3;
    pad.m_Gamepad.m_Value = 1;
    RunShell(HeadlessParams(5), {acceleration, pad});
    std::vector<std::string> expected = {"f1 0", "f2 0", "f3 -5", "f4 -5"};
    EXPECT_EQ(expected, Lines({"f"}));
    ASSERT_EQ(1u, gamepad.size());
    EXPECT_EQ(3u, gamepad[0].m_Control);
    // Takes the handler out again, so that later tests do not add to this vector.
    UIKitStandinSetGamepadHandler(0, 0);
}

TEST(Standin, ParametersFromTheEnvironment)
{
    UIKitStandinParams params;
    // Fills in the defaults first, because the environment changes just those fields for which it
    // has a usable value. "bad" is not a number, so the tick interval keeps its default of 16667.
    UIKitStandinParamsInitialize(&params);
    setenv("VK_UIKIT_BACKEND", "desktop", 1);
    setenv("VK_UIKIT_SCREEN", "100x50@3", 1);
    setenv("VK_UIKIT_TICK_US", "bad", 1);
    UIKitStandinParamsFromEnvironment(&params);
    EXPECT_EQ(UIKIT_BACKEND_DESKTOP, params.m_Backend);
    EXPECT_EQ(100.0f, params.m_ScreenWidth);
    EXPECT_EQ(50.0f, params.m_ScreenHeight);
    EXPECT_EQ(3.0f, params.m_ScreenScale);
    EXPECT_EQ(16667u, params.m_TickIntervalUs);
    // The second pass works on the same parameters. A screen size without "@" leaves the scale at
    // 3 from the first pass, and "0" is a valid interval, unlike "bad".
    setenv("VK_UIKIT_SCREEN", "200x80", 1);
    setenv("VK_UIKIT_TICK_US", "0", 1);
    UIKitStandinParamsFromEnvironment(&params);
    EXPECT_EQ(200.0f, params.m_ScreenWidth);
    EXPECT_EQ(3.0f, params.m_ScreenScale);
    EXPECT_EQ(0u, params.m_TickIntervalUs);
    // The environment belongs to the whole process, so the variables are removed before another
    // test can read them.
    unsetenv("VK_UIKIT_BACKEND");
    unsetenv("VK_UIKIT_SCREEN");
    unsetenv("VK_UIKIT_TICK_US");
}

TEST(StandinDeathTest, TheBaseViewHasNoLayerClass)
{
    // In this style the child starts the test program afresh and runs this one test, instead of
    // going on from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Creating a view with a frame asks it for its layer class. The base view does not supply one,
    // so it cannot be used directly and a subclass has to answer the selector.
    EXPECT_DEATH((new BaseView())->InitWithFrame(CGRectMake(0, 0, 10, 10)), "layerClass\\]: unrecognized selector");
}
