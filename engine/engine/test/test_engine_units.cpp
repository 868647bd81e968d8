// Engine host pieces that need no window: frame timing, settings records,
// the project-file search, input conversion and the system messages, on an
// engine object that has only been constructed.

#include <math.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>

#include <string>
#include <vector>

#include "temp_path.h"
#include "engine_test_util.h"
#include "engine/engine_options.h"
#include "script/sys_ddf.h"

using namespace enginetest;

namespace
{
    // Gives each test an engine that was constructed but never initialised, so tests write its
    // fields directly and call single engine functions on it. Anything that needs a window or
    // loaded resources is out of reach here.
    struct BareEngine : public ::testing::Test
    {
        void SetUp() override { m_Engine = dmEngine::New(0); }
        void TearDown() override { dmEngine::Delete(m_Engine); }
        dmEngine::Engine* m_Engine;
    };

    // The longest step used by the timing tests, and also exactly one frame at an update frequency
    // of 30.
    const float STEP_30 = 1.0f / 30.0f;
}

TEST_F(BareEngine, VariableStepClampsLongPausesAndDropsTheExcess)
{
    m_Engine->m_MaxTimeStep = STEP_30;
    struct Case { float m_Real; float m_Step; };
    const Case cases[] = {{5.0f, STEP_30}, {0.01f, 0.01f}, {0.0f, 0.0f}, {1.0f / 30.0f, STEP_30}};
    // The pause is cut to the maximum before it can be carried: 5 s gives one step of 1/30 s and a
    // carry of 0, so no later frame has to catch up. A pause of 0 still counts as one frame, with
    // a step of 0.
    for (const Case& c : cases)
    {
        // Starts at a value no case expects, so the case with a step of 0 also proves that the
        // step was written.
        float step = -1.0f;
        EXPECT_EQ(1u, dmEngine::CalcTimeStep(m_Engine, c.m_Real, &step)) << c.m_Real;
        EXPECT_FLOAT_EQ(c.m_Step, step) << c.m_Real;
        EXPECT_FLOAT_EQ(0.0f, m_Engine->m_CarriedTime) << c.m_Real;
    }
}

TEST_F(BareEngine, VariableStepCarriesWhatExceedsTheMaximum)
{
    m_Engine->m_MaxTimeStep = STEP_30;
    // With 0.02 s already carried, a tick of 0.03 s makes 0.05 s. The step takes 1/30 s of it and
    // about 0.0167 s stays for the next call. Unlike the long pause above, the tick itself is
    // below the maximum, so nothing is dropped.
    m_Engine->m_CarriedTime = 0.02f;
    float step = 0;
    EXPECT_EQ(1u, dmEngine::CalcTimeStep(m_Engine, 0.03f, &step));
    EXPECT_FLOAT_EQ(STEP_30, step);
    EXPECT_NEAR(0.05f - STEP_30, m_Engine->m_CarriedTime, 1e-6f);
}

TEST_F(BareEngine, FixedFrequencyCutsTicksIntoWholeFramesAndCarriesTheRest)
{
    m_Engine->m_MaxTimeStep = STEP_30;
    dmEngine::SetUpdateFrequency(m_Engine, 30);
    // Ticks of 1/64 s (exact in binary) at 30 frames a second: a frame on
    // the ticks where the carried time reaches 1/30 s.
    std::vector<uint32_t> frames;
    // A tick adds 0.015625 s. The third reaches 0.046875, runs a frame and leaves 0.013542; the
    // fourth makes 0.029167, which is too short; the fifth makes 0.044792 and runs the next. The
    // remainder shrinks by about 0.002 s with each frame, so within these eight ticks a frame
    // falls on every second tick from the third on.
    for (int i = 0; i < 8; ++i)
    {
        float step = 0;
        frames.push_back(dmEngine::CalcTimeStep(m_Engine, 1.0f / 64.0f, &step));
        // The step is the frame length even on ticks that run no frame, and what stays accumulated
        // is always less than one frame.
        EXPECT_FLOAT_EQ(STEP_30, step);
        EXPECT_LT(m_Engine->m_AccumFrameTime, STEP_30);
    }
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 1, 0, 1, 0, 1, 0}), frames);

    // A tick longer than a frame is clamped first and runs one frame of its own length.
    m_Engine->m_AccumFrameTime = 0;
    // A frame at 120 lasts 1/120 s, so the clamped 1/30 s would hold four of them. The expected
    // result is one frame with the full 1/30 s as its step, not four short ones.
    dmEngine::SetUpdateFrequency(m_Engine, 120);
    float step = 0;
    EXPECT_EQ(1u, dmEngine::CalcTimeStep(m_Engine, 2.0f, &step));
    EXPECT_FLOAT_EQ(STEP_30, step);
}

TEST_F(BareEngine, UpdateFrequencyRefusesNegativeValues)
{
    // A valid frequency goes in first, so the 0 read afterwards shows that the refused value
    // replaced the old setting rather than leaving it at 30.
    dmEngine::SetUpdateFrequency(m_Engine, 30);
    CapturedLog log;
    dmEngine::SetUpdateFrequency(m_Engine, -4);
    std::string text = log.Text();
    EXPECT_EQ(0u, m_Engine->m_UpdateFrequency);
    EXPECT_NE(std::string::npos, text.find("Invalid update frequency -4. Falling back to variable frame rate."));
}

TEST(EngineSettings, ClearColourChannelsAreClampedBeforeScaling)
{
    struct Case { float m_R, m_G, m_B, m_A; uint32_t m_Packed; };
    // Red goes into the lowest byte and alpha into the highest. Scaling by 255 drops the fraction:
    // 0.5 gives 127.5 and is stored as 0x7f, 0.25 gives 63.75 and is stored as 0x3f. A channel
    // that is not a number becomes 0.
    const Case cases[] = {
        {1.0f, 0.0f, 0.0f, 0.0f, 0x000000ff},
        {0.0f, 0.0f, 1.0f, 1.0f, 0xffff0000},
        {0.5f, 0.25f, 0.0f, 1.0f, 0xff003f7f},
        {2.0f, -1.0f, 1.5f, 300.0f, 0xffff00ff}, // out of range: clamped, not wrapped
        {NAN, 0.0f, 0.0f, 1.0f, 0xff000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Packed, dmEngine::PackClearColor(c.m_R, c.m_G, c.m_B, c.m_A)) << c.m_R << " " << c.m_G;
}

TEST(EngineSettings, MinTextureFilterNames)
{
    // Names are matched with their case, so "Linear" is as unknown as an empty name. A null name
    // has to be accepted too and gives the same -1.
    const std::pair<const char*, int32_t> cases[] = {
        {"nearest", 1}, {"linear", 2}, {"nearest_mipmap_nearest", 3}, {"nearest_mipmap_linear", 4},
        {"linear_mipmap_nearest", 5}, {"linear_mipmap_linear", 6}, {"Linear", -1}, {"", -1}, {0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, dmEngine::ConvertMinTextureFilter(c.first)) << (c.first ? c.first : "(null)");
}

TEST(EngineSettings, PhysicsRecordDefaultsAndOverrides)
{
    const char* text = "[physics]\nmax_collisions = 7\ndebug = 1\n[box2d]\nsub_step_count = 9\n";
    HConfigFile config = 0;
    ASSERT_EQ(dmConfigFile::RESULT_OK, dmConfigFile::LoadFromBuffer("physics", text, (uint32_t)strlen(text), 0, 0, &config));
    dmGameSystem::PhysicsContext record;
    // The record is cleared first, so every non-zero value checked below was written by the call.
    // Only 7, the debug flag and 9 come from the text; the others are the defaults for settings
    // that are absent.
    memset(&record, 0, sizeof(record));
    dmEngine::SetupPhysicsContextParams(&record, config);
    EXPECT_EQ(7u, record.m_MaxCollisionCount);
    EXPECT_EQ(128u, record.m_MaxCollisionObjectCount);
    EXPECT_EQ(128u, record.m_MaxContactPointCount);
    EXPECT_EQ(1u, record.m_Debug);
    EXPECT_EQ(1u, record.m_UseFixedTimestep);
    EXPECT_EQ(2u, record.m_MaxFixedTimesteps);
    EXPECT_EQ(10u, record.m_VelocityIterations);
    EXPECT_EQ(10u, record.m_PositionIterations);
    EXPECT_EQ(9u, record.m_SubStepCount);
    dmConfigFile::Delete(config);
}

TEST(EngineProjectFile, SearchOrder)
{
    std::string dir = MakeTempFolder("vk_engine_project");
    ASSERT_FALSE(dir.empty());
    // The hosted folder is used as a plain prefix of the file name, so it carries its own trailing
    // slash.
    std::string hostfs = dir + "/";
    std::ofstream(hostfs + "game.projectc") << "[project]\n";
    mkdir((hostfs + "build").c_str(), 0755);
    mkdir((hostfs + "build/default").c_str(), 0755);
    std::ofstream(hostfs + "build/default/game.projectc") << "[project]\n";
    std::string resources = dir + "/res";
    mkdir(resources.c_str(), 0755);
    std::ofstream(resources + "/game.projectc") << "[project]\n";

    struct Case
    {
        std::vector<std::string> m_Args;
        const char*              m_HostFs; // null: unset
        std::string              m_Expected; // "": none found
    };
    // The order under test is a project argument, the hosted folder, its build/default folder,
    // then the resources folder. The test never creates /x/other.projectc, so a project argument
    // is returned as given. Every candidate below the hosted folder exists at this point, so a
    // wrong order would show as another path.
    const Case cases[] = {
        {{"quarrytide", "/x/other.projectc"}, hostfs.c_str(), "/x/other.projectc"},
        {{"quarrytide", "--config=a.projectc"}, hostfs.c_str(), hostfs + "game.projectc"},
        {{"/x/last.projectc"}, hostfs.c_str(), hostfs + "game.projectc"},      // one argument is no project
        {{"quarrytide", "-v.projectc"}, hostfs.c_str(), hostfs + "game.projectc"}, // an option
        {{"quarrytide", "projectc"}, hostfs.c_str(), hostfs + "game.projectc"},
        {{"quarrytide"}, "/nowhere/", resources + "/game.projectc"},
        {{"quarrytide"}, 0, ""},
    };
    for (const Case& c : cases)
    {
        if (c.m_HostFs)
            setenv("DM_HOSTFS", c.m_HostFs, 1);
        else
            unsetenv("DM_HOSTFS");
        std::vector<std::string> args = c.m_Args;
        std::vector<char*> argv = shelltest::Argv(args);
        char out[1024] = "";
        // The case without a hosted folder also gets an empty resources path; otherwise the file
        // in the resources folder would be found and the "none" result could not be reached.
        const char* res = c.m_HostFs ? resources.c_str() : "";
        bool found = dmEngine::GetProjectFile((int)args.size(), argv.data(), res, out, sizeof(out));
        EXPECT_EQ(!c.m_Expected.empty(), found) << c.m_Args.back();
        if (found)
        {
            EXPECT_EQ(c.m_Expected, std::string(out)) << c.m_Args.back();
        }
    }
    // With the hosted folder's file gone, the build folder's is next.
    unlink((hostfs + "game.projectc").c_str());
    setenv("DM_HOSTFS", hostfs.c_str(), 1);
    char* argv[] = {(char*)"quarrytide"};
    char out[1024];
    ASSERT_TRUE(dmEngine::GetProjectFile(1, argv, resources.c_str(), out, sizeof(out)));
    EXPECT_EQ(hostfs + "build/default/game.projectc", std::string(out));
    // Removes the variable so that later tests in this process do not search this temporary
    // folder.
    unsetenv("DM_HOSTFS");
}

// Command-line options -------------------------------------------------------

TEST(EngineOptions, ValuesFollowTheEqualsSignAndFlagsMatchWhole)
{
    struct Case
    {
        const char* m_Arg;
        dmEngine::OptionId m_Id;
        const char* m_Value; // null: not the option
    };
    const Case cases[] = {
        {"--graphics-adapter=null", dmEngine::OPTION_GRAPHICS_ADAPTER, "null"},
        {"--graphics-adapter=", dmEngine::OPTION_GRAPHICS_ADAPTER, ""},
        {"--graphics-adapter", dmEngine::OPTION_GRAPHICS_ADAPTER, 0}, // a value option needs its "="
        {"--graphics-adapterx=null", dmEngine::OPTION_GRAPHICS_ADAPTER, 0},
        {"--config=a.b=c", dmEngine::OPTION_CONFIG, "a.b=c"},
        {"--verbose", dmEngine::OPTION_VERBOSE, ""},
        {"-v", dmEngine::OPTION_VERBOSE, ""},
        {"--verbosely", dmEngine::OPTION_VERBOSE, 0},
        {"-vv", dmEngine::OPTION_VERBOSE, 0},
        {"--verbose=1", dmEngine::OPTION_VERBOSE, 0},
        {"-h", dmEngine::OPTION_HELP, ""},
        {"--capture-frame=12", dmEngine::OPTION_CAPTURE_FRAME, "12"},
    };
    for (const Case& c : cases)
    {
        const char* value = dmEngine::OptionValue(c.m_Arg, c.m_Id);
        // Null means "not this option", while an empty string is a match: a flag, or a value
        // option with nothing after its equals sign. The two have to be told apart before the
        // strings are compared.
        EXPECT_EQ(c.m_Value != 0, value != 0) << c.m_Arg;
        if (c.m_Value && value)
        {
            EXPECT_STREQ(c.m_Value, value) << c.m_Arg;
        }
        // IsOption tries every option, so this also shows that a rejected argument such as
        // "--verbosely" is not taken for some other option.
        EXPECT_EQ(c.m_Value != 0, dmEngine::IsOption(c.m_Arg)) << c.m_Arg;
    }
    EXPECT_FALSE(dmEngine::IsOption("--no-such-flag"));
    EXPECT_FALSE(dmEngine::IsOption("game.projectc"));
}

TEST(EngineOptions, TheFirstOccurrenceAfterTheProgramNameIsFound)
{
    // The first entry would match if the program name were searched, so the expected "first"
    // proves that the search starts at index 1. For the same reason a count of 1 finds nothing.
    char* argv[] = {(char*)"--graphics-adapter=argv0", (char*)"--graphics-adapter=first", (char*)"--verbose",
                    (char*)"--graphics-adapter=second"};
    EXPECT_STREQ("first", dmEngine::FindOption(4, argv, dmEngine::OPTION_GRAPHICS_ADAPTER));
    EXPECT_STREQ("", dmEngine::FindOption(4, argv, dmEngine::OPTION_VERBOSE));
    EXPECT_EQ(nullptr, dmEngine::FindOption(4, argv, dmEngine::OPTION_HELP));
    EXPECT_EQ(nullptr, dmEngine::FindOption(1, argv, dmEngine::OPTION_GRAPHICS_ADAPTER));
}

// Input conversion ----------------------------------------------------------

namespace
{
    // Fixes the game size at 960 by 640 while the window size can change per case, so that scaling
    // between the two can be tested. The base set-up has to run first because it creates the
    // engine.
    struct InputConversion : public BareEngine
    {
        void SetUp() override
        {
            BareEngine::SetUp();
            m_Engine->m_Width = 960;
            m_Engine->m_Height = 640;
            SetWindow(960, 640);
        }

        void SetWindow(uint32_t width, uint32_t height)
        {
            // The engine keeps the window size as reciprocals, so neither side may be 0.
            m_Engine->m_InvPhysicalWidth = 1.0f / (float)width;
            m_Engine->m_InvPhysicalHeight = 1.0f / (float)height;
        }

        dmInput::Action NewAction()
        {
            dmInput::Action action;
            memset(&action, 0, sizeof(action));
            return action;
        }

        // Passes one action through the engine's input callback and returns the converted record.
        // The buffer is emptied first, so the result is element 0. The reference points into that
        // buffer and holds only until the next call.
        const dmGameObject::InputAction& Convert(dmInput::Action& action, uint64_t id = 1)
        {
            m_Engine->m_InputBuffer.SetSize(0);
            dmEngine::GOActionCallback(id, &action, m_Engine);
            EXPECT_EQ(1u, m_Engine->m_InputBuffer.Size());
            return m_Engine->m_InputBuffer[0];
        }
    };
}

TEST_F(InputConversion, PositionsInGameAndScreenCoordinates)
{
    struct Case
    {
        uint32_t m_WindowWidth, m_WindowHeight;
        int16_t  m_X, m_Y, m_DX, m_DY;
        float    m_GameX, m_GameY, m_GameDX, m_GameDY;
        float    m_ScreenX, m_ScreenY, m_ScreenDY;
    };
    // In the half-size window the pixel centre is scaled: x = (10 + 0.5) * 2 = 21, and y = 640 -
    // (20 + 0.5) * 2 = 599, as the y axis is flipped. The screen y is 320 - 1 - 20 = 299 in whole
    // window pixels. A movement has no half pixel, only scale and flip: 10 down becomes -20 in the
    // game and -10 on the screen.
    const Case cases[] = {
        {960, 640, 0, 0, 0, 0, 0.5f, 639.5f, 0, 0, 0, 639, 0},
        {960, 640, 959, 639, 0, 10, 959.5f, 0.5f, 0, -10, 959, 0, -10},
        // Half-size window: game coordinates scale by two, screen ones do not.
        {480, 320, 10, 20, 4, 10, 21.0f, 599.0f, 8, -20, 10, 299, -10},
    };
    for (const Case& c : cases)
    {
        SetWindow(c.m_WindowWidth, c.m_WindowHeight);
        dmInput::Action action = NewAction();
        action.m_X = c.m_X;
        action.m_Y = c.m_Y;
        action.m_DX = c.m_DX;
        action.m_DY = c.m_DY;
        action.m_PositionSet = 1;
        action.m_Value = 1.0f;
        const dmGameObject::InputAction& r = Convert(action);
        EXPECT_FLOAT_EQ(c.m_GameX, r.m_X);
        EXPECT_FLOAT_EQ(c.m_GameY, r.m_Y);
        EXPECT_FLOAT_EQ(c.m_GameDX, r.m_DX);
        EXPECT_FLOAT_EQ(c.m_GameDY, r.m_DY);
        EXPECT_FLOAT_EQ(c.m_ScreenX, r.m_ScreenX);
        EXPECT_FLOAT_EQ(c.m_ScreenY, r.m_ScreenY);
        EXPECT_FLOAT_EQ(c.m_ScreenDY, r.m_ScreenDY);
        EXPECT_EQ(1u, r.m_PositionSet);
        EXPECT_EQ(1.0f, r.m_Value);
    }
}

TEST_F(InputConversion, TouchesAreRewrittenAndCappedAtSixteen)
{
    dmInput::Action action = NewAction();
    // The count claims more touches than the 16 that are filled in, so the converted count has to
    // be cut to 16 rather than copied.
    action.m_Count = 20;
    for (int i = 0; i < 16; ++i)
    {
        action.m_Touch[i].m_X = (int16_t)i;
        action.m_Touch[i].m_Y = 0;
        action.m_Touch[i].m_DY = 10;
        action.m_Touch[i].m_Id = (int16_t)(100 + i);
        action.m_Touch[i].m_TapCount = 2;
        action.m_Touch[i].m_Phase = dmHID::PHASE_MOVED;
    }
    const dmGameObject::InputAction& r = Convert(action);
    ASSERT_EQ(16, r.m_Count);
    // Window and game have the same size here, so both coordinate pairs agree: row 0 at the top
    // becomes 639, and a movement of 10 becomes -10.
    EXPECT_EQ(0, r.m_Touch[0].m_X);
    EXPECT_EQ(639, r.m_Touch[0].m_Y);
    EXPECT_EQ(0, r.m_Touch[0].m_ScreenX);
    EXPECT_EQ(639, r.m_Touch[0].m_ScreenY);
    EXPECT_EQ(-10, r.m_Touch[0].m_DY);
    EXPECT_EQ(-10, r.m_Touch[0].m_ScreenDY);
    // The last touch shows that order is kept and that the id, tap count and phase pass through
    // unchanged.
    EXPECT_EQ(15, r.m_Touch[15].m_X);
    EXPECT_EQ(115, r.m_Touch[15].m_Id);
    EXPECT_EQ(2u, r.m_Touch[15].m_TapCount);
    EXPECT_EQ((uint32_t)dmHID::PHASE_MOVED, r.m_Touch[15].m_Phase);
}

TEST_F(InputConversion, TextIsCappedAndCarriesNoTouches)
{
    dmInput::Action action = NewAction();
    action.m_HasText = 1;
    action.m_Count = 300; // more than the buffer can have held
    // The text is filled to its last byte with no terminator, so the count alone gives its length.
    // Reading byte 255 below shows that the copy reached the end of the capped range.
    memset(action.m_Text, 'a', sizeof(action.m_Text));
    const dmGameObject::InputAction& r = Convert(action);
    EXPECT_EQ(256, r.m_Count);
    EXPECT_EQ(1u, r.m_HasText);
    EXPECT_EQ('a', r.m_Text[255]);
}

TEST_F(InputConversion, FlagsMoveOneBitUpAndGamepadNamesKeepTheirIdentity)
{
    // Released and position stay clear while the flags around them are set, so a flag that lands
    // in the wrong place shows up as a wrong 0 or 1 below.
    dmInput::Action action = NewAction();
    action.m_GamepadConnected = 1;
    action.m_HasText = 1;
    action.m_Pressed = 1;
    action.m_Repeated = 1;
    action.m_AccelerationSet = 1;
    action.m_GamepadIndex = 3;
    action.m_UserID = 9;
    action.m_Count = 4;
    // The four characters are copied without a NUL, and m_Count says how many are valid. That is
    // why the check builds its string from exactly four characters.
    memcpy(action.m_Text, "Pad1", 4);
    memset(&action.m_GamepadGuid, 0x5a, sizeof(action.m_GamepadGuid));
    const dmGameObject::InputAction& r = Convert(action);
    EXPECT_EQ(1u, r.m_GamepadConnected);
    EXPECT_EQ(1u, r.m_HasText);
    EXPECT_EQ(1u, r.m_Pressed);
    EXPECT_EQ(0u, r.m_Released);
    EXPECT_EQ(1u, r.m_Repeated);
    EXPECT_EQ(1u, r.m_AccelerationSet);
    EXPECT_EQ(0u, r.m_PositionSet);
    EXPECT_EQ(std::string("Pad1"), std::string(r.m_Text, 4));
    EXPECT_EQ(0, memcmp(&r.m_GamepadGuid, &action.m_GamepadGuid, sizeof(action.m_GamepadGuid)));
    EXPECT_EQ(3u, r.m_GamepadIndex);
    EXPECT_EQ(9u, r.m_UserId);
}

TEST_F(InputConversion, BufferHoldsAtMostSixtyFourActionsAndTextSortsLast)
{
    m_Engine->m_InputBuffer.SetSize(0);
    // Six more actions are sent than the buffer takes. The callback keeps the first 64 and ignores
    // the rest, so the buffer holds the actions numbered 0 to 63.
    for (int i = 0; i < 70; ++i)
    {
        dmInput::Action action = NewAction();
        action.m_HasText = (i % 3) == 0;
        dmEngine::GOActionCallback((uint64_t)i, &action, m_Engine);
    }
    ASSERT_EQ(64u, m_Engine->m_InputBuffer.Size());
    std::sort(m_Engine->m_InputBuffer.Begin(), m_Engine->m_InputBuffer.End(), dmEngine::InputBufferOrderSort);
    // 64 stands for "no text seen yet", as it is one past the last index. Once the first text
    // action is found, each later one must have text as well.
    uint32_t first_text = 64;
    for (uint32_t i = 0; i < 64; ++i)
    {
        if (m_Engine->m_InputBuffer[i].m_HasText && first_text == 64)
            first_text = i;
        if (i > first_text)
        {
            EXPECT_TRUE(m_Engine->m_InputBuffer[i].m_HasText) << i;
        }
    }
    // Text was set for the multiples of 3 from 0 to 63, which are 22 actions, so 64 - 22 = 42
    // without text come first.
    EXPECT_EQ(42u, first_text); // 22 of the first 64 have text
}

// System messages -----------------------------------------------------------

namespace
{
    // A posted reboot message: the record with string offsets, then the strings.
    struct RebootMessage
    {
        // Takes at most six arguments, one for each string field. A string field holds the offset
        // of its text from the start of the payload, not an address: for "a", "", "c" the offsets
        // are the record size, then that plus 2, then plus 3, since each text is stored with its
        // NUL.
        RebootMessage(const std::vector<const char*>& args)
        {
            std::string strings;
            const char** fields[] = {&m_Record.m_Arg1, &m_Record.m_Arg2, &m_Record.m_Arg3,
                                     &m_Record.m_Arg4, &m_Record.m_Arg5, &m_Record.m_Arg6};
            // Has to come before the loop, which fills only the fields that have an argument; the
            // others keep offset 0.
            memset(&m_Record, 0, sizeof(m_Record));
            for (size_t i = 0; i < args.size(); ++i)
            {
                *fields[i] = (const char*)(uintptr_t)(sizeof(m_Record) + strings.size());
                strings += args[i];
                strings += '\0';
            }
            size_t size = sizeof(dmMessage::Message) + sizeof(m_Record) + strings.size();
            // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up
            // to the next 16: 100 bytes become 112. Only the header is cleared afterwards, because
            // the two copies below fill the whole payload.
            m_Message = (dmMessage::Message*)aligned_alloc(16, (size + 15) / 16 * 16);
            memset(m_Message, 0, sizeof(dmMessage::Message));
            m_Message->m_Descriptor = (uintptr_t)dmSystemDDF::Reboot::m_DDFDescriptor;
            m_Message->m_DataSize = (uint32_t)(sizeof(m_Record) + strings.size());
            memcpy(m_Message->m_Data, &m_Record, sizeof(m_Record));
            memcpy(m_Message->m_Data + sizeof(m_Record), strings.data(), strings.size());
        }
        // The message block belongs to this object, so a copy of the object would free the same
        // block twice.
        ~RebootMessage() { free(m_Message); }

        dmSystemDDF::Reboot m_Record;
        dmMessage::Message* m_Message;
    };

    std::vector<std::string> RebootArgs(dmEngine::Engine* engine)
    {
        std::vector<std::string> args;
        for (int32_t i = 0; i < engine->m_RebootArgCount; ++i)
            args.push_back(engine->m_RebootArgs[i]);
        return args;
    }
}

TEST_F(BareEngine, RebootArgumentsStopAtTheFirstEmptyOne)
{
    struct Case { std::vector<const char*> m_Args; std::vector<std::string> m_Expected; };
    // The result always begins with "dmengine" in the place of the program name. All cases share
    // one engine, so each message has to replace the previous arguments: the last case goes from
    // seven entries back to one.
    const Case cases[] = {
        {{}, {"dmengine"}},
        {{"a", "", "c"}, {"dmengine", "a"}},
        {{"1", "2", "3", "4", "5", "6"}, {"dmengine", "1", "2", "3", "4", "5", "6"}},
        {{"", "b"}, {"dmengine"}},
    };
    for (const Case& c : cases)
    {
        RebootMessage message(c.m_Args);
        dmEngine::Dispatch(message.m_Message, m_Engine);
        EXPECT_EQ(c.m_Expected, RebootArgs(m_Engine));
        EXPECT_EQ(1, dmEngine::GetRunAction(m_Engine));
        EXPECT_FALSE(dmEngine::IsAlive(m_Engine));

        int run_action = 0, exit_code = -1, argc = 0;
        char** argv = 0;
        dmEngineGetResult(m_Engine, &run_action, &exit_code, &argc, &argv);
        EXPECT_EQ(1, run_action);
        ASSERT_EQ((int)c.m_Expected.size(), argc);
        // The array and each string in it belong to the caller, who frees the strings first and
        // then the array. The pointer check makes sure that these are not the engine's own
        // strings.
        for (int i = 0; i < argc; ++i)
        {
            EXPECT_EQ(c.m_Expected[i], argv[i]);
            EXPECT_NE(m_Engine->m_RebootArgs[i], argv[i]); // fresh copies
            free(argv[i]);
        }
        free(argv);
    }
    // Every output is optional, so null for all of them has to be accepted.
    dmEngineGetResult(m_Engine, 0, 0, 0, 0);
}

TEST_F(BareEngine, MalformedSystemMessagesAreRefused)
{
    struct Case { const char* m_Name; void (*m_Change)(dmMessage::Message*); };
    const Case cases[] = {
        {"text past the payload", [](dmMessage::Message* m) {
             // Overwrites the first argument's offset inside the payload so that it points 64
             // bytes beyond the end. The other case shortens the payload by one byte, which cuts
             // off the NUL of its only string.
             uintptr_t offset = m->m_DataSize + 64;
             memcpy(m->m_Data + offsetof(dmSystemDDF::Reboot, m_Arg1), &offset, sizeof(offset)); }},
        {"text without its NUL", [](dmMessage::Message* m) { m->m_DataSize -= 1; }},
    };
    for (const Case& c : cases)
    {
        RebootMessage message({"--config=a.b=1"});
        c.m_Change(message.m_Message);
        CapturedLog log;
        dmEngine::Dispatch(message.m_Message, m_Engine);
        EXPECT_NE(std::string::npos, log.Text().find("Malformed 'reboot' message sent to socket '@system'.")) << c.m_Name;
        // A refused message must leave no trace: the engine keeps running and no reboot is
        // requested, which also lets the next case use the same engine.
        EXPECT_EQ(0, dmEngine::GetRunAction(m_Engine)) << c.m_Name;
        EXPECT_TRUE(dmEngine::IsAlive(m_Engine)) << c.m_Name;
    }
}

TEST_F(BareEngine, RunActionMapsUnknownValuesToRunning)
{
    // Only 1 and -1 are passed on. Any other value counts as 0, so 2 and -7 both keep the engine
    // running.
    const std::pair<int32_t, int32_t> cases[] = {{1, 1}, {-1, -1}, {0, 0}, {2, 0}, {-7, 0}};
    for (const auto& c : cases)
    {
        m_Engine->m_RunAction = c.first;
        EXPECT_EQ(c.second, dmEngine::GetRunAction(m_Engine)) << c.first;
    }
}

TEST_F(BareEngine, UpdateAfterAWindowCloseReportsExitWithoutStepping)
{
    EXPECT_EQ(0, dmEngine::OnWindowClose(m_Engine));
    // The -1 is the exit action, and the frame counter still at 0 shows that the update returned
    // before a frame was run.
    EXPECT_EQ(-1, dmEngineUpdate(m_Engine));
    EXPECT_EQ(0u, m_Engine->m_Frame);
}

TEST(EngineCrashText, DependencyDataThenTheRoomLeft)
{
    dmEngine::Engine* engine = dmEngine::New(0);
    engine->m_DependencyData = strdup("{\"deps\":1}");
    engine->m_DependencyDataSize = 10;
    struct Case { uint32_t m_Capacity; std::string m_Text; };
    // The capacity includes the NUL. With 5 there is room for four characters, with 11 for all ten
    // but not the newline, and from 12 on the newline fits too. A capacity of 1 leaves just the
    // NUL.
    const Case cases[] = {{1, ""}, {5, "{\"de"}, {11, "{\"deps\":1}"}, {12, "{\"deps\":1}\n"}, {64, "{\"deps\":1}\n"}};
    for (const Case& c : cases)
    {
        // One byte more than the capacity that is passed on, filled with a marker, so a write past
        // the end changes the last byte and is noticed.
        std::vector<char> buffer(c.m_Capacity + 1, 'x');
        dmEngine::CrashHandlerCallback(engine, buffer.data(), c.m_Capacity);
        EXPECT_EQ(c.m_Text, std::string(buffer.data())) << c.m_Capacity;
        EXPECT_EQ('x', buffer[c.m_Capacity]) << c.m_Capacity; // nothing past the capacity
    }
    dmEngine::Delete(engine);
}
