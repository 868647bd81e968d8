/*
 * Checks the gamepad half of the HID library: the 16-byte identity GUID, the parser for mapping
 * lines, and the driver that turns controller state into packets. The plain tests call the GUID
 * and parser functions directly, or build their own platform where something has to happen before
 * Init. The fixture tests share one initialised context over virtual controllers: a controller is
 * connected, its state is set, and Read runs an Update and hands back the packet. Controller
 * features have to be set before the connection, and stick, trigger and button state before the
 * Read that should show it.
 */
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hid/gamepad_mapping.h"
#include "hid/hid.h"
#include "hid/hid_private.h"
#include "hid_test_platform.h"

using hidtest::TestLog;
using hidtest::TestPlatform;
using hidtest::VirtualController;

// Copies the GUID into a vector because gtest can compare vectors with EXPECT_EQ and prints their
// elements on a mismatch, which a raw array does not give.
static std::vector<uint8_t> GuidBytes(const dmHID::GamepadGuid& guid)
{
    return std::vector<uint8_t>(guid.m_Data, guid.m_Data + sizeof(guid.m_Data));
}

// Takes the running checksum first, so calls can be nested to cover several strings in a row.
// strlen leaves the terminator out of the sum.
static uint16_t Crc(uint16_t crc, const char* text)
{
    return dmHID::Crc16(crc, text, (uint32_t)strlen(text));
}

TEST(GamepadGuid, Crc16)
{
    // 0xBB3D is the well-known check value of CRC-16/ARC for these nine digits, so a change of
    // polynomial, bit order or start value shows up here.
    EXPECT_EQ(0xBB3D, Crc(0, "123456789"));
    EXPECT_EQ(0, dmHID::Crc16(0, "", 0));
    // Continuing over pieces equals one pass over the whole.
    EXPECT_EQ(Crc(0, "123456789"), Crc(Crc(0, "1234"), "56789"));
}

TEST(GamepadGuid, FormatIsLowerCaseHex)
{
    dmHID::GamepadGuid guid;
    for (uint8_t i = 0; i < 16; ++i)
        guid.m_Data[i] = i;
    // Two digits for each of the 16 bytes plus the terminator make 33 characters.
    char text[33];
    dmHID::FormatGamepadGuid(&guid, text);
    EXPECT_STREQ("000102030405060708090a0b0c0d0e0f", text);
    // The counting bytes 00 to 0f have letters only as second digits. 0xAB and 0xF0 put letters
    // into the first digit as well, at both ends of the text.
    guid.m_Data[0] = 0xAB;
    guid.m_Data[15] = 0xF0;
    dmHID::FormatGamepadGuid(&guid, text);
    EXPECT_STREQ("ab0102030405060708090a0b0c0d0ef0", text);
}

// The GUID is a row of 16-bit fields stored low byte first: bus at byte 0, name checksum at 2,
// vendor at 4, product at 8 and an identity value at 12. A stored GUID or mapping stops matching
// its pad if this layout moves.
TEST(GamepadGuid, FromIdentity)
{
    const char* name = "Wireless Controller";
    uint16_t name_crc = Crc(0, name);

    dmHID::GamepadIdentity identity = {0x054C, 0x0CE6, 0};
    dmHID::GamepadGuid guid = dmHID::CreateGUIDFromIdentity(5, &identity, name, 0, 0, 0, 0, 0x07DF);
    // Vendor 0x054C becomes 4C 05 and product 0x0CE6 becomes E6 0C. No element names are passed,
    // so the last argument, 0x07DF, lands unchanged in bytes 12 and 13 as DF 07.
    std::vector<uint8_t> expected = {0x05, 0x00, (uint8_t)(name_crc & 0xFF), (uint8_t)(name_crc >> 8),
                                     0x4C, 0x05, 0x00, 0x00, 0xE6, 0x0C, 0x00, 0x00, 0xDF, 0x07, 0x00, 0x00};
    EXPECT_EQ(expected, GuidBytes(guid));

    // With element names the identity value is the checksum of the name and the lists.
    const char* first[] = {"Left Trigger"};
    // The count of 3 includes the null entry. It has to be skipped without ending the list, since
    // "Button B" after it still enters the checksum.
    const char* second[] = {"Button A", 0, "Button B"};
    guid = dmHID::CreateGUIDFromIdentity(5, &identity, name, first, 1, second, 3, 0x07DF);
    // The order is the name, then the first list, then the second, with no separators between the
    // strings.
    uint16_t crc = Crc(Crc(Crc(Crc(0, name), "Left Trigger"), "Button A"), "Button B");
    EXPECT_EQ(crc & 0xFF, guid.m_Data[12]);
    EXPECT_EQ(crc >> 8, guid.m_Data[13]);

    // Without a vendor the name's first 11 bytes follow the bus and checksum.
    dmHID::GamepadIdentity anonymous = {0, 0, 0};
    guid = dmHID::CreateGUIDFromIdentity(5, &anonymous, "Long Controller Name", 0, 0, 0, 0, 0x07DF);
    uint16_t long_crc = Crc(0, "Long Controller Name");
    // Four bytes of bus and checksum, the eleven characters "Long Contro" and a closing zero fill
    // the 16 bytes, which leaves no room for the 0x07DF value.
    expected = {0x05, 0x00, (uint8_t)(long_crc & 0xFF), (uint8_t)(long_crc >> 8),
                'L', 'o', 'n', 'g', ' ', 'C', 'o', 'n', 't', 'r', 'o', 0x00};
    EXPECT_EQ(expected, GuidBytes(guid));

    // A null name counts as empty: its checksum is 0 and no characters follow, so the bus number
    // is the one byte that is not zero.
    guid = dmHID::CreateGUIDFromIdentity(5, &anonymous, 0, 0, 0, 0, 0, 0x07DF);
    expected = std::vector<uint8_t>(16, 0);
    expected[0] = 5;
    EXPECT_EQ(expected, GuidBytes(guid));

    // A given name is returned as it is. Null and empty names get the same generic text, even
    // though this identity has a vendor and a product.
    EXPECT_STREQ("Pad", dmHID::GetGamepadIdentityName(&identity, "Pad"));
    EXPECT_STREQ("Game Controller", dmHID::GetGamepadIdentityName(&identity, ""));
    EXPECT_STREQ("Game Controller", dmHID::GetGamepadIdentityName(&identity, 0));
}

// Exactly 32 hex digits, so the comma that Line appends falls at index 32, where the parser
// requires it.
static const char* GUID_PREFIX = "05000000c82d00000161000000010000";

// Completes a mapping line with the GUID and a pad name, so "a:b3" becomes "0500...0000,Some
// Pad,a:b3". The result is a temporary: its c_str() is good until the end of the calling
// statement, which is long enough for the calls below but not for keeping the pointer.
static std::string Line(const char* pairs)
{
    return std::string(GUID_PREFIX) + ",Some Pad," + pairs;
}

TEST(GamepadMapping, ButtonsAndAxis)
{
    dmHID::GamepadCustomRemap remap;
    dmHID::GamepadRemapCounts counts;
    ASSERT_TRUE(dmHID::ParseGamepadMapping(Line("a:b3,b:b2,leftx:a0").c_str(), &remap, &counts));
    EXPECT_EQ(1, counts.m_Axes);
    // A count is the highest index used plus one, not the number of pairs. b3 and b2 therefore
    // give 4 buttons, with 0 and 1 left unmapped.
    EXPECT_EQ(4, counts.m_Buttons);
    EXPECT_EQ(0, counts.m_Hats);

    const dmHID::GamepadRemapEntry& a = remap.m_Buttons[dmHID::SEMANTIC_BUTTON_A];
    EXPECT_EQ(dmHID::REMAP_TYPE_BUTTON, a.m_Type);
    EXPECT_EQ(3, a.m_Index);
    EXPECT_EQ(2, remap.m_Buttons[dmHID::SEMANTIC_BUTTON_B].m_Index);
    // A semantic axis has two entries, so that its two halves can go to different targets. A
    // single pair fills entry 0 and leaves entry 1 at REMAP_TYPE_NONE.
    const dmHID::GamepadRemapEntry& x = remap.m_Axes[dmHID::SEMANTIC_AXIS_LEFT_X][0];
    EXPECT_EQ(dmHID::REMAP_TYPE_AXIS, x.m_Type);
    EXPECT_EQ(0, x.m_Index);
    // Without a sign in the pair, both the input and the output cover the full range from -1 to 1.
    EXPECT_EQ(-1, x.m_OutputMin);
    EXPECT_EQ(1, x.m_OutputMax);
    EXPECT_EQ(-1, x.m_InputMin);
    EXPECT_EQ(1, x.m_InputMax);
    EXPECT_EQ(dmHID::REMAP_TYPE_NONE, remap.m_Axes[dmHID::SEMANTIC_AXIS_LEFT_X][1].m_Type);
    EXPECT_EQ(dmHID::REMAP_TYPE_NONE, remap.m_Buttons[dmHID::SEMANTIC_BUTTON_X].m_Type);
}

// Runs one pair per line through the parser and compares the whole entry. A sign before the value
// limits the output range, a sign before the key limits the input range, and a trailing ~ swaps
// the output ends.
TEST(GamepadMapping, ValueForms)
{
    // One pair and the entry it should give. m_Axis tells whether m_Semantic indexes the axis
    // table or the button table, since the two enums are separate number ranges.
    struct Case
    {
        const char* m_Pair;
        uint32_t    m_Semantic;
        bool        m_Axis;
        uint8_t     m_Type;
        uint8_t     m_Index;
        int8_t      m_OutMin, m_OutMax, m_InMin, m_InMax;
    };
    // "+a5" writes 0 to 1, "-a1" writes -1 to 0 and "a4~" runs from 1 down to -1. "-rightx" reads
    // from 0 to -1, so pushing further left gives a larger result. A hat is packed into one byte
    // as number times 16 plus direction bit: h3.8 is 3 * 16 + 8 = 56. Numbers are decimal even
    // with leading zeros, so b006 is 6.
    const Case cases[] =
    {
        {"lefttrigger:+a5", dmHID::SEMANTIC_AXIS_LEFT_TRIGGER, true, dmHID::REMAP_TYPE_AXIS, 5, 0, 1, -1, 1},
        {"lefty:-a1", dmHID::SEMANTIC_AXIS_LEFT_Y, true, dmHID::REMAP_TYPE_AXIS, 1, -1, 0, -1, 1},
        {"righty:a4~", dmHID::SEMANTIC_AXIS_RIGHT_Y, true, dmHID::REMAP_TYPE_AXIS, 4, 1, -1, -1, 1},
        {"+rightx:b7", dmHID::SEMANTIC_AXIS_RIGHT_X, true, dmHID::REMAP_TYPE_BUTTON, 7, -1, 1, 0, 1},
        {"-rightx:b8", dmHID::SEMANTIC_AXIS_RIGHT_X, true, dmHID::REMAP_TYPE_BUTTON, 8, -1, 1, 0, -1},
        {"dpup:h0.1", dmHID::SEMANTIC_BUTTON_DPAD_UP, false, dmHID::REMAP_TYPE_HAT, 1, -1, 1, -1, 1},
        {"dpleft:h3.8", dmHID::SEMANTIC_BUTTON_DPAD_LEFT, false, dmHID::REMAP_TYPE_HAT, 3 * 16 + 8, -1, 1, -1, 1},
        {"misc1:b31", dmHID::SEMANTIC_BUTTON_SHARE, false, dmHID::REMAP_TYPE_BUTTON, 31, -1, 1, -1, 1},
        {"guide:b006", dmHID::SEMANTIC_BUTTON_HOME, false, dmHID::REMAP_TYPE_BUTTON, 6, -1, 1, -1, 1},
    };
    for (const Case& c : cases)
    {
        dmHID::GamepadCustomRemap remap;
        dmHID::GamepadRemapCounts counts;
        ASSERT_TRUE(dmHID::ParseGamepadMapping(Line(c.m_Pair).c_str(), &remap, &counts)) << c.m_Pair;
        // The line holds a single pair, so an axis result has to be in entry 0.
        const dmHID::GamepadRemapEntry& e = c.m_Axis ? remap.m_Axes[c.m_Semantic][0] : remap.m_Buttons[c.m_Semantic];
        EXPECT_EQ(c.m_Type, e.m_Type) << c.m_Pair;
        EXPECT_EQ(c.m_Index, e.m_Index) << c.m_Pair;
        EXPECT_EQ(c.m_OutMin, e.m_OutputMin) << c.m_Pair;
        EXPECT_EQ(c.m_OutMax, e.m_OutputMax) << c.m_Pair;
        EXPECT_EQ(c.m_InMin, e.m_InputMin) << c.m_Pair;
        EXPECT_EQ(c.m_InMax, e.m_InputMax) << c.m_Pair;
    }
}

// A line is refused when its frame is wrong, when it needs more inputs than a packet can hold, or
// when no usable pair is left in it.
TEST(GamepadMapping, RefusedLines)
{
    // The first GUID has 31 digits, which puts its comma at index 31. The long line collects pairs
    // with one mistake each, such as trailing letters, a missing number, a missing hat direction
    // or an unknown key. One good pair is enough for a line to parse, so the line is refused only
    // while none of them is taken.
    const std::string refused[] =
    {
        std::string("0500000c82d00000161000000010000,Pad,a:b3"), // first comma not at 32
        std::string(GUID_PREFIX),                                  // nothing after the GUID
        std::string(GUID_PREFIX) + ",Pad without pairs",
        Line("dpup:h5.1"),                   // 6 hats
        Line("a:b32"),                       // 33 buttons
        Line("leftx:a40"),                   // 41 axes
        Line("a:b3x,+a:b1,b:z1,b:b,x:b256,y:h1,back:h1.16,guide:a2x,lefttrigger:b1~,rightx:,nosuchkey:b1,dpup:h16.1"),
        Line("leftx:a0123456789012345678901234567890"), // value of 32 characters or more
        Line(""),
    };
    for (const std::string& line : refused)
    {
        dmHID::GamepadCustomRemap remap;
        // Preset to 7 so that a write can be seen: a failed parse has to leave the caller's counts
        // as they were.
        dmHID::GamepadRemapCounts counts = {7, 7, 7};
        EXPECT_FALSE(dmHID::ParseGamepadMapping(line.c_str(), &remap, &counts)) << line;
        EXPECT_EQ(7, counts.m_Axes) << line;
    }
    dmHID::GamepadCustomRemap remap;
    dmHID::GamepadRemapCounts counts;
    EXPECT_FALSE(dmHID::ParseGamepadMapping(0, &remap, &counts));
}

// Bad pairs are dropped one by one and the rest of the line still counts. Packed into a byte,
// h16.1 would be 16 * 16 + 1 = 257, which wraps to 1 and would read as hat 0, direction 1. The
// unknown platform key and the empty pair between two commas are passed over too.
TEST(GamepadMapping, SkipsBadPairsAndFillsEntriesInOrder)
{
    dmHID::GamepadCustomRemap remap;
    dmHID::GamepadRemapCounts counts;
    // A hat number too large for its byte is refused instead of wrapping to hat 0.
    ASSERT_TRUE(dmHID::ParseGamepadMapping(Line("dpup:h16.1,platform:Linux,,a:b0,leftx:a0,leftx:a1,leftx:a2,a:b5").c_str(),
                                           &remap, &counts));
    EXPECT_EQ(dmHID::REMAP_TYPE_NONE, remap.m_Buttons[dmHID::SEMANTIC_BUTTON_DPAD_UP].m_Type);
    EXPECT_EQ(0, counts.m_Hats);
    // A button has one entry, so the later a:b5 replaces a:b0.
    EXPECT_EQ(5, remap.m_Buttons[dmHID::SEMANTIC_BUTTON_A].m_Index);
    EXPECT_EQ(0, remap.m_Axes[dmHID::SEMANTIC_AXIS_LEFT_X][0].m_Index);
    // The first two leftx pairs fill entries 0 and 1. The third finds both taken and replaces the
    // second, so a1 is lost and a2 stays.
    EXPECT_EQ(2, remap.m_Axes[dmHID::SEMANTIC_AXIS_LEFT_X][1].m_Index);
    EXPECT_EQ(3, counts.m_Axes);
    EXPECT_EQ(6, counts.m_Buttons);
}

// A device input context with the platform driver over virtual controllers.
class GamepadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Context = m_Platform.NewContext();
        // Set before Init, because Init already takes up controllers that are present and the
        // callback decides about a connection.
        dmHID::SetGamepadConnectivityCallback(m_Context, Connectivity, this);
        // When this fails gtest skips the test body but still runs TearDown, so Final can meet a
        // context that was not initialised.
        ASSERT_TRUE(dmHID::Init(m_Context));
    }

    void TearDown() override
    {
        // Final comes first because it releases the controllers and frees the gamepad slots, which
        // live in the context that DeleteContext then destroys.
        dmHID::Final(m_Context);
        dmHID::DeleteContext(m_Context);
    }

    // Static because the library takes a plain function pointer; the fixture comes back through
    // user_data. It is called for connections and disconnections, and returning false for a
    // connection leaves the gamepad disconnected.
    static bool Connectivity(uint32_t index, bool connected, void* user_data)
    {
        GamepadTest* self = (GamepadTest*)user_data;
        self->m_Events.push_back(std::make_pair(index, connected));
        return self->m_Accept;
    }

    // The packet shows the state of the last Update, so changes to a controller are invisible
    // until this runs. It uses EXPECT because the ASSERT macros need a function that returns void.
    dmHID::GamepadPacket Read(uint32_t index)
    {
        dmHID::Update(m_Context);
        dmHID::GamepadPacket packet;
        EXPECT_TRUE(dmHID::GetGamepadPacket(dmHID::GetGamepad(m_Context, index), &packet));
        return packet;
    }

    dmHID::GamepadGuid Guid(uint32_t index)
    {
        dmHID::GamepadGuid guid;
        // Cleared so that a failed call gives a zero GUID to compare with, not stray stack bytes.
        memset(&guid, 0, sizeof(guid));
        EXPECT_TRUE(dmHID::GetGamepadDeviceGuid(m_Context, dmHID::GetGamepad(m_Context, index), &guid));
        return guid;
    }

    // The return value is not checked, so the call has to leave a terminated string even for a
    // disconnected gamepad, whose name reads as "".
    std::string Name(uint32_t index)
    {
        char name[dmHID::MAX_GAMEPAD_NAME_LENGTH];
        dmHID::GetGamepadDeviceName(m_Context, dmHID::GetGamepad(m_Context, index), name);
        return name;
    }

    // The platform outlives the context: TearDown deletes the context before the members are
    // destroyed.
    TestPlatform m_Platform;
    dmHID::HContext m_Context;
    // Index and connected flag of the callback calls, in the order they came.
    std::vector<std::pair<uint32_t, bool>> m_Events;
    // The answer Connectivity gives. It has to be changed before the Connect it should affect.
    bool m_Accept = true;
};

TEST_F(GamepadTest, ConnectionIsReportedOnce)
{
    // Connect reports the controller at once. The event is there before the first Update.
    VirtualController* controller = m_Platform.Connect();
    ASSERT_EQ(1u, m_Events.size());
    EXPECT_EQ(0u, m_Events[0].first);
    EXPECT_TRUE(m_Events[0].second);
    // The driver keeps one reference while the controller is attached and gives it back on
    // disconnection, where the count is 0 again.
    EXPECT_EQ(1, controller->m_RetainCount);
    EXPECT_EQ(1, controller->m_GestureRequests);

    dmHID::HGamepad gamepad = dmHID::GetGamepad(m_Context, 0);
    EXPECT_TRUE(dmHID::IsGamepadConnected(gamepad));
    dmHID::GamepadPacket packet = Read(0);
    EXPECT_TRUE(packet.m_GamepadConnected);
    EXPECT_FALSE(packet.m_GamepadDisconnected);
    // The connected flag marks the moment, not the state: the first packet carries it and the
    // second does not, although the pad is still there.
    packet = Read(0);
    EXPECT_FALSE(packet.m_GamepadConnected);
    EXPECT_FALSE(packet.m_GamepadDisconnected);
    EXPECT_EQ(1, dmHID::GetGamepadMappingSupport(m_Context, gamepad));
    EXPECT_STREQ("Test Pad", Name(0).c_str());
    // Slots run from 0 to 15, so 16 is the first index without a gamepad.
    EXPECT_EQ(nullptr, dmHID::GetGamepad(m_Context, 16));

    m_Platform.m_Controllers.Disconnect(controller);
    EXPECT_FALSE(dmHID::IsGamepadConnected(gamepad));
    EXPECT_EQ(dmHID::DRIVER_HANDLE_FREE, gamepad->m_Driver);
    EXPECT_EQ(0, controller->m_RetainCount);
    ASSERT_EQ(2u, m_Events.size());
    EXPECT_FALSE(m_Events[1].second);
    dmHID::GamepadPacket gone;
    // Read without an Update, since the disconnection itself sets the flag. The call still
    // succeeds for a gamepad that has gone, which is how a game learns of the loss.
    ASSERT_TRUE(dmHID::GetGamepadPacket(gamepad, &gone));
    EXPECT_TRUE(gone.m_GamepadDisconnected);
    EXPECT_FALSE(gone.m_GamepadConnected);
    EXPECT_EQ("", Name(0));
}

// Builds its own platform because the fixture runs Init before a test body could list controllers.
// Init has to find the two that are already there, in list order, and also start observing for
// later ones.
TEST(GamepadDriver, ControllersPresentAtInitAreDetected)
{
    TestPlatform platform;
    VirtualController first("First", "DualShock 4"), second("Second", "DualSense");
    platform.m_Controllers.List(&first);
    platform.m_Controllers.List(&second);
    dmHID::HContext context = platform.NewContext();
    ASSERT_TRUE(dmHID::Init(context));
    EXPECT_TRUE(platform.m_Controllers.m_Observing);
    EXPECT_TRUE(dmHID::IsGamepadConnected(dmHID::GetGamepad(context, 0)));
    EXPECT_TRUE(dmHID::IsGamepadConnected(dmHID::GetGamepad(context, 1)));
    EXPECT_FALSE(dmHID::IsGamepadConnected(dmHID::GetGamepad(context, 2)));
    dmHID::Final(context);
    EXPECT_FALSE(platform.m_Controllers.m_Observing);
    EXPECT_EQ(0, first.m_RetainCount);
    EXPECT_EQ(0, second.m_RetainCount);
    // The slot is looked at between Final and DeleteContext, because the gamepad belongs to the
    // context.
    EXPECT_EQ(dmHID::DRIVER_HANDLE_FREE, dmHID::GetGamepad(context, 0)->m_Driver);
    dmHID::DeleteContext(context);
}

TEST(GamepadDriver, UnavailableFrameworkLeavesNoDriver)
{
    TestPlatform platform;
    platform.m_Controllers.m_Available = false;
    VirtualController controller("Pad", "DualSense");
    platform.m_Controllers.List(&controller);
    dmHID::HContext context = platform.NewContext();
    TestLog().Mark();
    // Init still succeeds: a missing gamepad driver is logged and left out, and the other devices
    // remain usable.
    EXPECT_TRUE(dmHID::Init(context));
    EXPECT_TRUE(TestLog().Contains("ERROR:HID: Unable to initialize gamepad driver 'Apple'"));
    EXPECT_EQ(0u, context->m_NativeContextUserData->m_GamepadDrivers.Size());
    EXPECT_FALSE(dmHID::IsGamepadConnected(dmHID::GetGamepad(context, 0)));
    EXPECT_FALSE(platform.m_Controllers.m_Observing);
    // Update and Final have to work with an empty driver list.
    dmHID::Update(context);
    dmHID::Final(context);
    dmHID::DeleteContext(context);
}

TEST_F(GamepadTest, ControllerWithoutExtendedProfileIsIgnored)
{
    // NewController makes the pad without announcing it, so its features can be changed before
    // Connect, when the driver reads them.
    VirtualController* controller = m_Platform.NewController("Micro", "Siri Remote");
    controller->m_Info.m_HasExtendedProfile = 0;
    m_Platform.m_Controllers.Connect(controller);
    EXPECT_TRUE(m_Events.empty());
    EXPECT_EQ(0, controller->m_RetainCount);
    EXPECT_EQ(dmHID::DRIVER_HANDLE_FREE, dmHID::GetGamepad(m_Context, 0)->m_Driver);
    // The slot is free for the next controller.
    m_Platform.Connect();
    EXPECT_TRUE(dmHID::IsGamepadConnected(dmHID::GetGamepad(m_Context, 0)));
}

// There are 16 slots. One more controller causes no event and takes no reference, and the pads
// already connected keep their slots.
TEST_F(GamepadTest, SeventeenthControllerIsIgnored)
{
    for (int i = 0; i < 16; ++i)
        m_Platform.Connect();
    VirtualController* extra = m_Platform.Connect();
    EXPECT_EQ(16u, m_Events.size());
    EXPECT_EQ(0, extra->m_RetainCount);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_TRUE(dmHID::IsGamepadConnected(dmHID::GetGamepad(m_Context, i)));

    // A freed id and slot are taken again.
    m_Platform.m_Controllers.Disconnect(m_Platform.m_Made[3].get());
    // Slot 3 is the only free one. The ignored seventeenth controller was not taken up when it
    // became free, or this one would find no room.
    VirtualController* again = m_Platform.Connect();
    EXPECT_EQ(1, again->m_RetainCount);
    EXPECT_TRUE(dmHID::IsGamepadConnected(dmHID::GetGamepad(m_Context, 3)));
}

TEST_F(GamepadTest, RefusedConnectionStaysDisconnected)
{
    m_Accept = false;
    TestLog().Mark();
    m_Platform.Connect("Refused Pad");
    EXPECT_TRUE(TestLog().Contains("WARNING:HID: The connection for 'Refused Pad' was ignored by the callback function!"));
    dmHID::HGamepad gamepad = dmHID::GetGamepad(m_Context, 0);
    EXPECT_FALSE(dmHID::IsGamepadConnected(gamepad));
    // The refused pad keeps its driver and its slot, it just does not count as connected. That is
    // why the next controller below gets index 1.
    EXPECT_NE(dmHID::DRIVER_HANDLE_FREE, gamepad->m_Driver);
    dmHID::GamepadPacket packet = Read(0);
    EXPECT_FALSE(packet.m_GamepadConnected);

    // Without a callback nobody can refuse, so the connection is accepted and a message is logged.
    dmHID::SetGamepadConnectivityCallback(m_Context, 0, 0);
    TestLog().Mark();
    m_Platform.Connect("Unwatched Pad");
    EXPECT_TRUE(TestLog().Contains("There was no callback function set to handle the gamepad connection!"));
    EXPECT_TRUE(dmHID::IsGamepadConnected(dmHID::GetGamepad(m_Context, 1)));
}

// The category picks vendor and product, with features and the vendor name refining the choice.
TEST_F(GamepadTest, ClassificationGivesVendorAndProduct)
{
    struct Case
    {
        const char* m_Vendor;
        const char* m_Category;
        const char* m_Element;
        bool        m_Paddle;
        uint16_t    m_VendorId;
        uint16_t    m_ProductId;
    };
    // Three Xbox One rows differ in features alone: a paddle gives 0x0B05, a share element 0x0B13
    // and neither 0x02E0. A Backbone name overrides a known category, but the last row shows that
    // the bare name with an unknown category gets the generic pair.
    const Case cases[] =
    {
        {"Pad", "DualShock 4", 0, false, 0x054C, 0x09CC},
        {"Pad", "DualSense", 0, false, 0x054C, 0x0CE6},
        {"Pad", "Switch Pro Controller", 0, false, 0x057E, 0x2009},
        {"Pad", "Nintendo Switch Joy-Con (L/R)", 0, false, 0x057E, 0x2008},
        {"Pad", "Nintendo Switch Joy-Con (L)", 0, false, 0x057E, 0x2006},
        {"Pad", "Nintendo Switch Joy-Con (R)", 0, false, 0x057E, 0x2007},
        {"Pad", "Xbox One", 0, true, 0x045E, 0x0B05},
        {"Pad", "Xbox One", "Button Share", false, 0x045E, 0x0B13},
        {"Pad", "Xbox One", 0, false, 0x045E, 0x02E0},
        {"Backbone One PlayStation", "DualSense", 0, false, 0x358A, 0x0104},
        {"Backbone One", "Xbox One", 0, false, 0x358A, 0x0103},
        {"Backbone", "Some Other Pad", 0, false, 0x05AC, 0x0004},
    };
    // Nothing is disconnected in the loop, so case i sits in gamepad slot i. The table can
    // therefore hold at most 16 rows.
    for (uint32_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const Case& c = cases[i];
        VirtualController* controller = m_Platform.NewController(c.m_Vendor, c.m_Category);
        controller->m_Info.m_HasFirstPaddle = c.m_Paddle;
        if (c.m_Element)
            controller->AddElement(c.m_Element, false, false, true);
        m_Platform.m_Controllers.Connect(controller);
        dmHID::GamepadGuid guid = Guid(i);
        // Fields are put together low byte first: 4C 05 at bytes 4 and 5 reads as 0x054C.
        EXPECT_EQ(5, guid.m_Data[0] | (guid.m_Data[1] << 8)) << i;
        EXPECT_EQ(c.m_VendorId, guid.m_Data[4] | (guid.m_Data[5] << 8)) << i;
        EXPECT_EQ(c.m_ProductId, guid.m_Data[8] | (guid.m_Data[9] << 8)) << i;
        EXPECT_EQ(0, guid.m_Data[14]) << i;
    }
}

// This pad lists no elements, so bytes 12 and 13 hold the value 0x07DF and not a checksum of
// names.
TEST_F(GamepadTest, GuidOfADualSense)
{
    m_Platform.Connect("Wireless Controller", "DualSense");
    uint16_t name_crc = Crc(0, "Wireless Controller");
    std::vector<uint8_t> expected = {0x05, 0x00, (uint8_t)(name_crc & 0xFF), (uint8_t)(name_crc >> 8),
                                     0x4C, 0x05, 0x00, 0x00, 0xE6, 0x0C, 0x00, 0x00, 0xDF, 0x07, 0x00, 0x00};
    EXPECT_EQ(expected, GuidBytes(Guid(0)));
}

// Elements are added out of order and partly overlap. The checksum has to depend on neither, or
// the same pad could get a different GUID.
TEST_F(GamepadTest, GuidListsSortedElementsThatAreNotCovered)
{
    VirtualController* controller = m_Platform.NewController("Pad", "DualSense");
    controller->AddElement("button B", false, false, true);
    controller->AddElement("Left Trigger", true, false, true);
    controller->AddElement("Button A", false, false, true);
    controller->AddElement("Left Thumbstick X Axis", true, true, false);
    controller->AddElement("Left Thumbstick Left", true, false, true);   // covered by the X axis
    controller->AddElement("Touchpad 1 X Axis", true, true, false);      // always covered
    controller->AddElement("Direction Pad X Axis", true, true, false);   // kept: no left and right
    m_Platform.m_Controllers.Connect(controller);

    uint16_t crc = Crc(0, "Pad");
    // Covers the name, then the sorted axis list, then the sorted button list. "Left Trigger" is
    // in both because it was added as analog and as a button. "button B" before "Left Trigger"
    // shows that sorting ignores case; by byte value it would come last.
    for (const char* name : {"Direction Pad X Axis", "Left Thumbstick X Axis", "Left Trigger"})
        crc = Crc(crc, name);
    for (const char* name : {"Button A", "button B", "Left Trigger"})
        crc = Crc(crc, name);
    dmHID::GamepadGuid guid = Guid(0);
    EXPECT_EQ(crc, guid.m_Data[12] | (guid.m_Data[13] << 8));
}

// The vendor name is tried first, then the category, then the generic text. Null and empty count
// the same, and spaces and tabs are cut at both ends.
TEST_F(GamepadTest, DisplayNameFallsBackAndIsTrimmed)
{
    m_Platform.Connect("  Spaced Pad \t", "DualSense");
    m_Platform.Connect("", "DualShock 4");
    m_Platform.Connect(0, "");
    EXPECT_EQ("Spaced Pad", Name(0));
    EXPECT_EQ("DualShock 4", Name(1));
    EXPECT_EQ("Game Controller", Name(2));
}

TEST_F(GamepadTest, StandardLayout)
{
    VirtualController* controller = m_Platform.Connect("Pad", "DualSense");
    dmHID::HGamepad gamepad = dmHID::GetGamepad(m_Context, 0);
    // Gamepads start in the legacy layout, so the standard one has to be chosen before the first
    // Read.
    dmHID::SetGamepadLayoutLegacy(gamepad, false);
    controller->m_State.m_LeftThumbstick[0] = 0.25f;
    controller->m_State.m_LeftThumbstick[1] = 0.5f;
    controller->m_State.m_RightThumbstick[1] = -1.0f;
    controller->m_State.m_LeftTrigger = 1.0f;
    controller->m_State.m_RightTrigger = 0.5f;
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_B);
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_MENU);
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_RIGHT_SHOULDER);
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_HOME); // no home button: never read
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_SHARE);
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_DPAD_UP);
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_DPAD_DOWN);
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_DPAD_RIGHT);

    dmHID::GamepadPacket packet = Read(0);
    EXPECT_EQ(6u, gamepad->m_AxisCount);
    EXPECT_EQ(12u, gamepad->m_ButtonCount);
    EXPECT_EQ(1u, gamepad->m_HatCount);
    // The order is left x and y, right x and y, left and right trigger. Stick y is negated, so 0.5
    // becomes -0.5. Triggers are stretched from 0..1 to -1..1: 0.5 gives 2 * 0.5 - 1 = 0, and a
    // released one would give -1.
    const float axes[6] = {0.25f, -0.5f, 0.0f, 1.0f, 1.0f, 0.0f};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(axes[i], packet.m_Axis[i]) << i;
    // Pressed are B at 1, right shoulder at 5 and menu at 9. Home and share are missing on this
    // pad, yet the count stays 12 with places 10 and 11 unpressed.
    for (uint32_t b = 0; b < 64; ++b)
        EXPECT_EQ(b == 1 || b == 5 || b == 9, dmHID::GetGamepadButton(&packet, b)) << b;
    uint8_t hat;
    ASSERT_TRUE(dmHID::GetGamepadHat(&packet, 0, &hat));
    // The hat bits are 1 up, 2 right, 4 down and 8 left. With up and down held together, up wins
    // and down is dropped.
    EXPECT_EQ(1 | 2, hat);
    EXPECT_FALSE(dmHID::GetGamepadHat(&packet, 4, &hat));
    EXPECT_FALSE(dmHID::GetGamepadButton(0, 0));

    // With home and share buttons they are buttons 10 and 11.
    controller = m_Platform.Connect("Full Pad", "DualSense");
    // The driver reads the features on connection, so the change takes effect through the
    // reconnection that follows.
    controller->m_Info.m_HasHomeButton = 1;
    m_Platform.m_Controllers.Disconnect(controller);
    m_Platform.m_Controllers.Connect(controller);
    controller->AddElement("Button Share", false, false, true);
    dmHID::SetGamepadLayoutLegacy(dmHID::GetGamepad(m_Context, 1), false);
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_HOME);
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_SHARE);
    packet = Read(1);
    EXPECT_TRUE(dmHID::GetGamepadButton(&packet, 10));
    EXPECT_FALSE(dmHID::GetGamepadButton(&packet, 11)); // share came after the connection
}

// Buttons are numbered by position, not by label. On this layout A sits where others have B and so
// reports as 1, and Y reports as 2, the place of X.
TEST_F(GamepadTest, FaceButtonsSwapOnNintendoLayouts)
{
    VirtualController* controller = m_Platform.Connect("Pad", "Switch Pro Controller");
    dmHID::SetGamepadLayoutLegacy(dmHID::GetGamepad(m_Context, 0), false);
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_A);
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_Y);
    dmHID::GamepadPacket packet = Read(0);
    EXPECT_FALSE(dmHID::GetGamepadButton(&packet, 0));
    EXPECT_TRUE(dmHID::GetGamepadButton(&packet, 1));
    EXPECT_TRUE(dmHID::GetGamepadButton(&packet, 2));
    EXPECT_FALSE(dmHID::GetGamepadButton(&packet, 3));
}

TEST_F(GamepadTest, LegacyDefaultRemap)
{
    VirtualController* controller = m_Platform.NewController("Pad", "DualSense");
    controller->m_Info.m_HasOptionsButton = 0;
    controller->m_Info.m_HasShareButton = 1;
    m_Platform.m_Controllers.Connect(controller);
    dmHID::HGamepad gamepad = dmHID::GetGamepad(m_Context, 0);
    ASSERT_TRUE(gamepad->m_LayoutLegacy);

    controller->m_State.m_LeftTrigger = 0.75f;
    controller->m_State.m_RightThumbstick[0] = -0.5f;
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_LEFT_SHOULDER);
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_RIGHT_THUMBSTICK);
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_SHARE);
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_DPAD_LEFT);
    dmHID::GamepadPacket packet = Read(0);

    // Buttons: A B X Y LB RB, then left stick, right stick, menu, share.
    EXPECT_EQ(6u, gamepad->m_AxisCount);
    // Ten real buttons are followed by the four d-pad directions as buttons 10 to 13, while the
    // d-pad also appears as hat 0. Without an options button, share moves up to 9, and d-pad left
    // is 10 + 2.
    EXPECT_EQ(10u + 4u, gamepad->m_ButtonCount);
    EXPECT_EQ(1u, gamepad->m_HatCount);
    // Legacy axes put the left trigger at 2, between the sticks, and right x at 3. A trigger of
    // 0.75 gives 2 * 0.75 - 1 = 0.5.
    EXPECT_EQ(0.5f, packet.m_Axis[2]);   // left trigger
    EXPECT_EQ(-0.5f, packet.m_Axis[3]);  // right x
    for (uint32_t b = 0; b < 64; ++b)
        EXPECT_EQ(b == 4 || b == 7 || b == 9 || b == 10 + 2, dmHID::GetGamepadButton(&packet, b)) << b;
    EXPECT_EQ(8, packet.m_Hat[0]);
}

TEST_F(GamepadTest, MappingLineRemapsInTheLegacyLayout)
{
    VirtualController* controller = m_Platform.Connect();
    dmHID::HGamepad gamepad = dmHID::GetGamepad(m_Context, 0);
    dmHID::SetGamepadMapping(m_Context, gamepad, Line("a:b3,b:b2,leftx:a0").c_str());
    controller->m_State.m_LeftThumbstick[0] = -0.75f;
    controller->m_State.m_RightThumbstick[0] = 1.0f;
    controller->Press(dmHID::GAME_CONTROLLER_BUTTON_A);
    dmHID::GamepadPacket packet = Read(0);
    // The mapping replaces the default remap as a whole. The counts come from its highest indices,
    // and the right stick, which has no pair, disappears from the packet.
    EXPECT_EQ(1u, gamepad->m_AxisCount);
    EXPECT_EQ(4u, gamepad->m_ButtonCount);
    EXPECT_EQ(0u, gamepad->m_HatCount);
    EXPECT_EQ(-0.75f, packet.m_Axis[0]);
    EXPECT_EQ(0.0f, packet.m_Axis[1]);
    for (uint32_t b = 0; b < 64; ++b)
        EXPECT_EQ(b == 3, dmHID::GetGamepadButton(&packet, b)) << b;

    // A malformed line brings the default remap back.
    dmHID::SetGamepadMapping(m_Context, gamepad, "0500,Pad,a:b3");
    // The controller state has not changed since the first Read, so the differences below come
    // from the remap alone: A is button 0 again and right x is back on axis 3.
    packet = Read(0);
    EXPECT_EQ(6u, gamepad->m_AxisCount);
    EXPECT_TRUE(dmHID::GetGamepadButton(&packet, 0));
    EXPECT_EQ(-0.75f, packet.m_Axis[0]);
    EXPECT_EQ(1.0f, packet.m_Axis[3]);
}

TEST_F(GamepadTest, HalfRangeOutputsOfAxesAndButtons)
{
    VirtualController* controller = m_Platform.Connect();
    dmHID::HGamepad gamepad = dmHID::GetGamepad(m_Context, 0);
    // An axis onto the negative half keeps its range (-1..0); a button onto
    // it pushes from 0 to -1, onto the positive half from 0 to 1.
    dmHID::SetGamepadMapping(m_Context, gamepad, Line("leftx:-a0,dpleft:-a1,dpright:+a2,a:a3").c_str());
    struct Case
    {
        float m_StickX;
        bool  m_Pressed;
        float m_Axes[4];
    };
    // With leftx:-a0 the input -1..1 is squeezed into -1..0, so 1 gives 0, -1 stays -1 and a
    // centred stick rests at -0.5. Released buttons give 0 on their axes, not the low end of the
    // range; a:a3 has the full range and still moves from 0 to 1.
    const Case cases[] =
    {
        {1.0f, false, {0.0f, 0.0f, 0.0f, 0.0f}},
        {-1.0f, false, {-1.0f, 0.0f, 0.0f, 0.0f}},
        {0.0f, false, {-0.5f, 0.0f, 0.0f, 0.0f}},
        {1.0f, true, {0.0f, -1.0f, 1.0f, 1.0f}},
    };
    for (uint32_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const Case& c = cases[i];
        // Cleared so that no press from the previous case carries over.
        controller->m_State.m_Buttons = 0;
        controller->Press(dmHID::GAME_CONTROLLER_BUTTON_DPAD_LEFT, c.m_Pressed);
        controller->Press(dmHID::GAME_CONTROLLER_BUTTON_DPAD_RIGHT, c.m_Pressed);
        controller->Press(dmHID::GAME_CONTROLLER_BUTTON_A, c.m_Pressed);
        controller->m_State.m_LeftThumbstick[0] = c.m_StickX;
        dmHID::GamepadPacket packet = Read(0);
        for (uint32_t a = 0; a < 4; ++a)
            EXPECT_FLOAT_EQ(c.m_Axes[a], packet.m_Axis[a]) << i << " axis " << a;
    }
}

TEST_F(GamepadTest, CustomRemapRanges)
{
    VirtualController* controller = m_Platform.Connect();
    dmHID::HGamepad gamepad = dmHID::GetGamepad(m_Context, 0);
    // Buttons onto halves of one axis, stick halves onto buttons and a hat,
    // and an inverted axis.
    dmHID::SetGamepadMapping(m_Context, gamepad,
        Line("dpleft:-a0,dpright:+a0,+leftx:b1,-leftx:h0.8,lefty:a1~,lefttrigger:+a2,x:b4").c_str());

    // Controller state on the left side of the mapping, then the axes, button and hat it should
    // produce.
    struct Case
    {
        bool  m_Left, m_Right;
        float m_StickX, m_StickY, m_Trigger;
        float m_Axis0, m_Axis1, m_Axis2;
        bool  m_Button1;
        uint8_t m_Hat;
    };
    // Stick x has no axis of its own here: its right half drives button 1, pressed at 0.75 but not
    // at 0.25, and its left half drives hat direction 8. The d-pad buttons share axis 0 and their
    // values are added, -1 + 1 = 0. A trigger of 0.5 is 0 after stretching, the middle of the
    // input range, and so becomes 0.5 on the positive half.
    const Case cases[] =
    {
        {false, false, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, false, 0},
        {true, false, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, false, 0},
        {false, true, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, false, 0},
        {true, true, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, false, 0},    // opposite signs cancel
        {false, false, 0.75f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, true, 0},
        {false, false, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, false, 0},
        {false, false, -0.75f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, false, 8},
        {false, false, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f, 0.0f, false, 0},   // y is negated, then inverted
        {false, false, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, false, 0},
        {false, false, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f, false, 0},
    };
    for (uint32_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const Case& c = cases[i];
        controller->m_State.m_Buttons = 0;
        controller->Press(dmHID::GAME_CONTROLLER_BUTTON_DPAD_LEFT, c.m_Left);
        controller->Press(dmHID::GAME_CONTROLLER_BUTTON_DPAD_RIGHT, c.m_Right);
        controller->m_State.m_LeftThumbstick[0] = c.m_StickX;
        controller->m_State.m_LeftThumbstick[1] = c.m_StickY;
        controller->m_State.m_LeftTrigger = c.m_Trigger;
        dmHID::GamepadPacket packet = Read(0);
        EXPECT_FLOAT_EQ(c.m_Axis0, packet.m_Axis[0]) << i;
        EXPECT_FLOAT_EQ(c.m_Axis1, packet.m_Axis[1]) << i;
        EXPECT_FLOAT_EQ(c.m_Axis2, packet.m_Axis[2]) << i;
        EXPECT_EQ(c.m_Button1, dmHID::GetGamepadButton(&packet, 1)) << i;
        EXPECT_EQ(c.m_Hat, packet.m_Hat[0]) << i;
    }
    EXPECT_EQ(3u, gamepad->m_AxisCount);
    // Five, because x:b4 is part of the mapping; that X is not pressed in these cases makes no
    // difference.
    EXPECT_EQ(5u, gamepad->m_ButtonCount);
    EXPECT_EQ(1u, gamepad->m_HatCount);
}
