/*
 * Tests dmConfigFile, which turns INI-style text into values looked up as "section.key". Many
 * tests parse a string in memory through LoadText and keep the handle in Settings, which frees it;
 * others call Load with a path or with a URL served by a scripted local HTTP server. Arguments
 * that start with "--config=" override the text on either route. Warnings are part of the checked
 * behaviour, so a CapturedLog is created before the call whose messages are counted. Hooks are
 * registered apart from any one configuration, so the test that uses them must also remove its
 * own.
 */
#include <gtest/gtest.h>

#include "assert_regex.h"
#include "captured_log.h"
#include "dlib/configfile.h"
#include "net_test_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
    // Owns one configuration and frees it at the end of its scope, also after a failed ASSERT.
    // Delete is called with null too, as after a failed load. A copy would free the same handle
    // twice, so hand it on by pointer.
    struct Settings
    {
        HConfigFile m_Config = 0x0;
        ~Settings() { dmConfigFile::Delete(m_Config); }
    };

    dmConfigFile::Result LoadText(const std::string& text, const std::vector<const char*>& args, Settings* settings)
    {
        // The text goes in by length, and "test.ini" is a label for parse warnings, not a file to
        // open. An empty argument list becomes a null pointer with count 0. The cast is needed
        // because a const vector gives pointers to const elements.
        return dmConfigFile::LoadFromBuffer("test.ini", text.data(), (uint32_t)text.size(), (int)args.size(),
                                            args.empty() ? 0x0 : const_cast<const char**>(args.data()), &settings->m_Config);
    }

    // Not the empty string, so a key with an empty value, "b=", can be told from a key that is
    // absent.
    const char* MISSING = "<missing>";

    struct ParseCase
    {
        // Becomes part of the test name through the lambda after the table, so it must be unique
        // and made of letters, digits and underscores.
        const char*                                      m_Name;
        std::string                                      m_Text;
        // Those of the form --config=section.key=value override the text and others are ignored.
        // The key ends at the first "=" after the prefix, so "--config=a.b=x=y" sets a.b to "x=y".
        // For a repeated key the first argument wins, as in the text.
        std::vector<const char*>                         m_Args;
        dmConfigFile::Result                             m_Result;
        // Looked up after a successful load alone. A key that stands before any section starts
        // with the dot, as in ".alone".
        std::vector<std::pair<std::string, const char*>> m_Expected;  // key, value or MISSING
    };

    class ConfigParse : public ::testing::TestWithParam<ParseCase> {};

    std::string Repeat(char c, size_t n) { return std::string(n, c); }
}

TEST_P(ConfigParse, Table)
{
    const ParseCase& c = GetParam();
    Settings settings;
    ASSERT_EQ(c.m_Result, LoadText(c.m_Text, c.m_Args, &settings)) << dmConfigFile::ResultToString(c.m_Result);
    if (c.m_Result != dmConfigFile::RESULT_OK)
    {
        // A failed parse hands out no partial configuration, even if a valid header came first.
        EXPECT_EQ(0x0, settings.m_Config);
        return;
    }
    ASSERT_NE((HConfigFile)0x0, settings.m_Config);
    for (const auto& kv : c.m_Expected)
        EXPECT_STREQ(kv.second, dmConfigFile::GetString(settings.m_Config, kv.first.c_str(), MISSING)) << kv.first;
}

// Limits are tested from both sides: a section name may have 511 characters but not 512, and a
// full key 1023 but not 1024, counted with its dot: 500 + 1 + 522 = 1023. A "#" or ";" starts a
// comment in the first column; an indented "#" is a syntax error, and inside a value both are
// text. Carriage returns are dropped even within a value, so "x\ry" reads as "xy", while blanks at
// the end of a value stay. A 0xff byte where "=" or "]" is due counts as the end of the input, not
// as a wrong character.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigParse, ::testing::Values(
    ParseCase{"SectionAndKey", "[project]\ntitle = My Game\n", {}, dmConfigFile::RESULT_OK,
              {{"project.title", "My Game"}, {"title", MISSING}, {"project.Title", MISSING}}},
    ParseCase{"TrailingBlanksKept", "[display]\nwidth = 960 \t\n", {}, dmConfigFile::RESULT_OK, {{"display.width", "960 \t"}}},
    ParseCase{"KeyBeforeSection", "alone=1\n[s]\nk=2", {}, dmConfigFile::RESULT_OK, {{".alone", "1"}, {"s.k", "2"}}},
    ParseCase{"CommentCharsInValue", "[a]\nb = x # y ; z\n", {}, dmConfigFile::RESULT_OK, {{"a.b", "x # y ; z"}}},
    ParseCase{"CommentLines", "#c=1\n;d=2\n[a]\n# [b]\nb=1\n;b=3", {}, dmConfigFile::RESULT_OK,
              {{"a.b", "1"}, {".c", MISSING}, {".d", MISSING}}},
    ParseCase{"IndentedCommentIsError", "[a]\n #x\n", {}, dmConfigFile::RESULT_SYNTAX_ERROR, {}},
    ParseCase{"IndentedEntryAllowed", "[a]\n   b=1\n\t[c]\n d = 2", {}, dmConfigFile::RESULT_OK, {{"a.b", "1"}, {"c.d", "2"}}},
    ParseCase{"DashInSection", "[a-b]\nc=1\n", {}, dmConfigFile::RESULT_SYNTAX_ERROR, {}},
    ParseCase{"DotInSection", "[a.b]\nc=1\n", {}, dmConfigFile::RESULT_SYNTAX_ERROR, {}},
    ParseCase{"DashInKey", "[a]\nb-c=1\n", {}, dmConfigFile::RESULT_SYNTAX_ERROR, {}},
    ParseCase{"DotInKey", "[a]\nb.c=1\n", {}, dmConfigFile::RESULT_SYNTAX_ERROR, {}},
    ParseCase{"MissingEquals", "[a]\nb 1\n", {}, dmConfigFile::RESULT_SYNTAX_ERROR, {}},
    ParseCase{"UnclosedSection", "[a\nb=1\n", {}, dmConfigFile::RESULT_SYNTAX_ERROR, {}},
    ParseCase{"FFWhereEqualsExpected", "[a]\nb\xff=1\n", {}, dmConfigFile::RESULT_UNEXPECTED_EOF, {}},
    ParseCase{"FFWhereBracketExpected", "[a\xff]\n", {}, dmConfigFile::RESULT_UNEXPECTED_EOF, {}},
    ParseCase{"CarriageReturns", "[a]\r\nb = 1\r\nc=x\ry\r\n\r\n[d]\r\ne=\r\n", {}, dmConfigFile::RESULT_OK,
              {{"a.b", "1"}, {"a.c", "xy"}, {"d.e", ""}}},
    ParseCase{"EntryAfterHeaderOnSameLine", "[a] b=1\n", {}, dmConfigFile::RESULT_OK, {{"a.b", "1"}}},
    ParseCase{"TabsAroundEquals", "[a]\nb\t=\tv\n", {}, dmConfigFile::RESULT_OK, {{"a.b", "v"}}},
    ParseCase{"EmptyValue", "[a]\nb=\n", {}, dmConfigFile::RESULT_OK, {{"a.b", ""}}},
    ParseCase{"RepeatedKeyFirstWins", "[a]\nb=1\n[c]\nd=0\n[a]\nb=2\n", {}, dmConfigFile::RESULT_OK, {{"a.b", "1"}}},
    ParseCase{"EmptyText", "", {}, dmConfigFile::RESULT_OK, {{".", MISSING}}},
    ParseCase{"OnlyWhitespace", " \n\t\r\n", {}, dmConfigFile::RESULT_OK, {}},
    ParseCase{"SectionOf511", "[" + Repeat('s', 511) + "]\nk=1\n", {}, dmConfigFile::RESULT_OK,
              {{Repeat('s', 511) + ".k", "1"}}},
    ParseCase{"SectionOf512", "[" + Repeat('s', 512) + "]\nk=1\n", {}, dmConfigFile::RESULT_LITERAL_TOO_LONG, {}},
    ParseCase{"FullKeyOf1023", "[" + Repeat('s', 500) + "]\n" + Repeat('k', 522) + "=1\n", {}, dmConfigFile::RESULT_OK,
              {{Repeat('s', 500) + "." + Repeat('k', 522), "1"}}},
    ParseCase{"FullKeyOf1024", "[" + Repeat('s', 500) + "]\n" + Repeat('k', 523) + "=1\n", {}, dmConfigFile::RESULT_LITERAL_TOO_LONG, {}},
    ParseCase{"OverrideReplacesOnlyItsKey", "[project]\ntitle = File\ntitle_as_file_name = keep\n",
              {"engine", "--config=project.title=Over"}, dmConfigFile::RESULT_OK,
              {{"project.title", "Over"}, {"project.title_as_file_name", "keep"}}},
    ParseCase{"OverrideAddsKey", "[a]\nb=1\n", {"--config=new.key=5", "--config=x.y="}, dmConfigFile::RESULT_OK,
              {{"a.b", "1"}, {"new.key", "5"}, {"x.y", ""}}},
    ParseCase{"FirstOverrideWins", "[a]\nb=file\n", {"--config=a.b=first", "--config=a.b=second", "--config=c.d=one", "--config=c.d=two"},
              dmConfigFile::RESULT_OK, {{"a.b", "first"}, {"c.d", "one"}}},
    ParseCase{"OverrideValueWithEquals", "", {"--config=a.b=x=y"}, dmConfigFile::RESULT_OK, {{"a.b", "x=y"}}},
    ParseCase{"OverrideOfRepeatedKey", "[a]\nb=1\nb=2\n", {"--config=a.b=3"}, dmConfigFile::RESULT_OK, {{"a.b", "3"}}},
    ParseCase{"OtherArgumentsIgnored", "[a]\nb=1\n", {"--verbose", "config=a.b=2", "--config", "--config=a.b"},
              dmConfigFile::RESULT_OK, {{"a.b", "1"}}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.m_Name); });

TEST(ConfigFile, ParseErrorNamesSourceAndLine)
{
    CapturedLog log;
    Settings settings;
    EXPECT_EQ(dmConfigFile::RESULT_SYNTAX_ERROR, LoadText("[a]\nb=1\r\n\n  # not a comment\n", {}, &settings));
    EXPECT_TRUE(log.Contains("WARNING:DLIB: Config file parse error in file 'test.ini' at line: 4")) << log.Text();

    // A source URL is named with its userinfo and query masked.
    const std::string text = "[a\n";
    HConfigFile config = 0x0;
    // The URL is a label here, as the text is passed in and nothing is fetched.
    EXPECT_EQ(dmConfigFile::RESULT_SYNTAX_ERROR, dmConfigFile::LoadFromBuffer("http://u:secret@h/game.projectc?token=secret", text.data(),
                                                                              (uint32_t)text.size(), 0, 0x0, &config));
    EXPECT_TRUE(log.Contains("Config file parse error in file 'http://***@h/game.projectc?***' at line: 1")) << log.Text();
    EXPECT_FALSE(log.Contains("secret")) << log.Text();
}

TEST(ConfigFile, RepeatedKeyWarns)
{
    CapturedLog log;
    Settings settings;
    ASSERT_EQ(dmConfigFile::RESULT_OK, LoadText("[a]\nb=1\nb=2\n", {}, &settings));
    EXPECT_EQ(1, log.Count("Config value 'a.b' specified twice. First value will be used."));
}

// Keys of the file that nothing read are named once, in the sections the
// engine reads; the game's own sections stay silent, a read from another
// thread counts, and an option's key is not the file's.
TEST(ConfigFile, UnreadKeysOfEngineSectionsWarnOnce)
{
    Settings settings;
    // Keep "widht", "gian" and "titel" misspelt: the first two stand for typing errors in a
    // project and are what should be named. "titel" comes from an option, not from the text, and
    // must stay silent.
    ASSERT_EQ(dmConfigFile::RESULT_OK, LoadText("[display]\nwidth = 960\nwidht = 480\nheight = 640\n[sound]\ngain = 1\ngian = 0.5\n"
                                                "[mygame]\nspeed = 3\n[network]\ntimeout = 5\n",
                                                {"--config=display.titel=x"}, &settings));
    // display and sound are each read at least once without READER_GAME, mygame and network only
    // with it; this decides whether their unread keys are named.
    EXPECT_EQ(960, dmConfigFile::GetInt(settings.m_Config, "display.width", 0));
    EXPECT_EQ(640, dmConfigFile::GetInt(settings.m_Config, "display.height", 0, dmConfigFile::READER_GAME));
    std::thread reader([&] { dmConfigFile::GetFloat(settings.m_Config, "sound.gain", 0.0f); });
    // Joined before WarnUnread runs; otherwise sound.gain could still count as unread.
    reader.join();
    // The game's reads leave its sections silent: mygame.speed is not named.
    EXPECT_STREQ("5", dmConfigFile::GetString(settings.m_Config, "network.timeout", "", dmConfigFile::READER_GAME));
    EXPECT_EQ(0, dmConfigFile::GetInt(settings.m_Config, "mygame.absent", 0, dmConfigFile::READER_GAME));

    CapturedLog log;
    dmConfigFile::WarnUnread(settings.m_Config, "game.project");
    dmConfigFile::WarnUnread(settings.m_Config, "game.project");
    EXPECT_EQ(1, log.Count("game.project sets display.widht, which nothing reads")) << log.Text();
    EXPECT_EQ(1, log.Count("game.project sets sound.gian, which nothing reads")) << log.Text();
    // The total of two rules out mygame.speed, display.titel and repeats from the second call.
    EXPECT_EQ(2, log.Count("which nothing reads")) << log.Text();
}

TEST(ConfigFile, InvalidOptionWarnsOnce)
{
    CapturedLog log;
    Settings settings;
    // Three entries, so a warning repeated per entry would be counted three times.
    ASSERT_EQ(dmConfigFile::RESULT_OK, LoadText("[a]\nb=1\nc=2\nd=3\n", {"--config=novalue"}, &settings));
    EXPECT_EQ(1, log.Count("Invalid config option: --config=novalue"));
}

TEST(ConfigFile, TypedGetters)
{
    Settings settings;
    // A value must convert as a whole: "12abc" and "960 " with its trailing blank give the
    // default, as does "3.25" for an int. 99999999999 is beyond int32, whose maximum is
    // 2147483647, and 1e40 beyond float, whose maximum is about 3.4e38.
    ASSERT_EQ(dmConfigFile::RESULT_OK, LoadText(
        "[n]\nint = 42\nneg = -7\nfloat = 3.25\nexp = 1e-3\nblank = 960 \nempty =\ntext = 12abc\n"
        "huge = 99999999999\nbig = 1e40\n", {}, &settings));
    HConfigFile c = settings.m_Config;

    struct IntCase { const char* m_Key; int32_t m_Expected; };
    const IntCase ints[] = {
        {"n.int", 42}, {"n.neg", -7}, {"n.float", -1}, {"n.blank", -1}, {"n.empty", -1},
        {"n.text", -1}, {"n.huge", -1}, {"n.missing", -1},
    };
    for (const IntCase& i : ints)
    {
        EXPECT_EQ(i.m_Expected, dmConfigFile::GetInt(c, i.m_Key, -1)) << i.m_Key;
        EXPECT_EQ(i.m_Expected, ConfigFileGetInt(c, i.m_Key, -1)) << i.m_Key;
    }

    struct FloatCase { const char* m_Key; float m_Expected; };
    const FloatCase floats[] = {
        {"n.float", 3.25f}, {"n.int", 42.0f}, {"n.exp", 1e-3f}, {"n.blank", 0.5f}, {"n.empty", 0.5f},
        {"n.text", 0.5f}, {"n.big", 0.5f}, {"n.missing", 0.5f},
    };
    for (const FloatCase& f : floats)
    {
        EXPECT_FLOAT_EQ(f.m_Expected, dmConfigFile::GetFloat(c, f.m_Key, 0.5f)) << f.m_Key;
        EXPECT_FLOAT_EQ(f.m_Expected, ConfigFileGetFloat(c, f.m_Key, 0.5f)) << f.m_Key;
    }

    const char* fallback = "fallback";
    // Compares addresses: the default comes back as the very pointer passed in, so it is valid as
    // long as the caller's string is.
    EXPECT_EQ(fallback, dmConfigFile::GetString(c, "n.missing", fallback));
    EXPECT_STREQ("12abc", ConfigFileGetString(c, "n.text", fallback));
}

// Counts within their range pass; others give the default with a warning
// naming the setting, or, in the refusing form, answer false in silence.
TEST(ConfigFile, Counts)
{
    Settings settings;
    ASSERT_EQ(dmConfigFile::RESULT_OK, LoadText("[c]\nlow = 1\nhigh = 8\nover = 9\nzero = 0\nneg = -3\ntext = x\n", {}, &settings));
    HConfigFile c = settings.m_Config;
    struct Case
    {
        const char* m_Key;
        int32_t m_Read;
        bool m_Within;
    };
    // The calls below pass default 5, maximum 8 and minimum 1, in that order. m_Read is the value
    // before the range check, so c.over reads 9. "x" is not a number, so c.text already reads as
    // the default 5, which lies in the range and passes.
    const Case cases[] = {
        {"c.low", 1, true},   {"c.high", 8, true}, {"c.over", 9, false},   {"c.zero", 0, false},
        {"c.neg", -3, false}, {"c.text", 5, true}, {"c.missing", 5, true},
    };
    for (const Case& k : cases)
    {
        CapturedLog log;
        int32_t read = 0;
        EXPECT_EQ(k.m_Within, dmConfigFile::GetCount(c, k.m_Key, 5, 8, 1, &read)) << k.m_Key;
        EXPECT_EQ(k.m_Read, read) << k.m_Key;
        // Must come before the next call, which logs into the same capture: this form leaves the
        // range unreported, the other warns.
        EXPECT_FALSE(log.Contains("outside")) << k.m_Key;
        EXPECT_EQ(k.m_Within ? (uint32_t)k.m_Read : 5u, dmConfigFile::GetCount(c, k.m_Key, 5, 8, 1)) << k.m_Key;
        EXPECT_EQ(k.m_Within ? 0 : 1, log.Count("is outside 1..8; using the default")) << k.m_Key;
    }
    CapturedLog log;
    dmConfigFile::GetCount(c, "c.neg", 5, 8);
    EXPECT_TRUE(log.Contains("WARNING:DLIB: The project setting 'c.neg' (-3) is outside 0..8; using the default"));
}

// Floats within their range pass; others, and what is not a number, give
// the default with a warning naming the setting and the value.
TEST(ConfigFile, BoundedFloats)
{
    Settings settings;
    // nan and inf do parse as floats, so the range check has to catch them. NaN compares false
    // with either limit, so testing for "below minimum or above maximum" would let it through.
    ASSERT_EQ(dmConfigFile::RESULT_OK, LoadText("[f]\nin = 2.5\nlow = -1\nhigh = 3000\nnan = nan\ninf = inf\n", {}, &settings));
    HConfigFile c = settings.m_Config;
    const struct
    {
        const char* m_Key;
        float m_Value;
        // Null where no warning is due; the test then looks for "outside" and expects it zero
        // times.
        const char* m_Line;
    } cases[] = {
        {"f.in", 2.5f, 0},
        {"f.missing", 0.5f, 0},
        {"f.low", 0.5f, "The project setting 'f.low' (-1) is outside 0..2147; using the default"},
        {"f.high", 0.5f, "The project setting 'f.high' (3000) is outside 0..2147; using the default"},
        {"f.nan", 0.5f, "The project setting 'f.nan' (nan) is outside 0..2147; using the default"},
        {"f.inf", 0.5f, "The project setting 'f.inf' (inf) is outside 0..2147; using the default"},
    };
    for (const auto& k : cases)
    {
        CapturedLog log;
        EXPECT_EQ(k.m_Value, dmConfigFile::GetFloat(c, k.m_Key, 0.5f, 0.0f, 2147.0f)) << k.m_Key;
        EXPECT_EQ(k.m_Line ? 1 : 0, log.Count(k.m_Line ? k.m_Line : "outside")) << k.m_Key << "\n" << log.Text();
    }
}

TEST(ConfigFile, ConversionFailuresWarn)
{
    Settings settings;
    ASSERT_EQ(dmConfigFile::RESULT_OK, LoadText("[display]\nwidth = 960 \nscale = x\n", {}, &settings));
    CapturedLog log;
    EXPECT_EQ(640, dmConfigFile::GetInt(settings.m_Config, "display.width", 640));
    EXPECT_FLOAT_EQ(2.0f, dmConfigFile::GetFloat(settings.m_Config, "display.scale", 2.0f));
    EXPECT_TRUE(log.Contains("WARNING:DLIB: Unable to convert '960 ' to int"));
    EXPECT_TRUE(log.Contains("WARNING:DLIB: Unable to convert 'x' to float"));
}

TEST(ConfigFile, Sources)
{
    nettest::TempDir dir;
    std::string path = dir / "game.projectc";
    std::string empty = dir / "empty.projectc";
    nettest::WriteFile(path, "[project]\ntitle = From File\n");
    nettest::WriteFile(empty, "");
    std::string folder = dir / "folder";
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));

    struct SourceCase { std::string m_Source; dmConfigFile::Result m_Result; const char* m_Title; };
    const SourceCase cases[] = {
        {path, dmConfigFile::RESULT_OK, "From File"},
        {"file://" + path, dmConfigFile::RESULT_OK, "From File"},
        {"file:" + path, dmConfigFile::RESULT_OK, "From File"},
        {empty, dmConfigFile::RESULT_OK, "default"},
        {dir / "missing.projectc", dmConfigFile::RESULT_UNSUPPORTED_SOURCE, 0x0},
        {"ftp://localhost/game.projectc", dmConfigFile::RESULT_UNSUPPORTED_SOURCE, 0x0},
        {folder, dmConfigFile::RESULT_SOURCE_NOT_READABLE, 0x0},
        {"file://" + dir / "missing.projectc", dmConfigFile::RESULT_SOURCE_NOT_READABLE, 0x0},
    };
    for (const SourceCase& c : cases)
    {
        // Starts as a non-null junk value, so the null check after a failure shows that Load
        // itself cleared it.
        HConfigFile config = (HConfigFile)0x1;
        EXPECT_EQ(c.m_Result, dmConfigFile::Load(c.m_Source.c_str(), 0, 0x0, &config)) << c.m_Source;
        if (c.m_Title)
        {
            ASSERT_NE((HConfigFile)0x0, config);
            EXPECT_STREQ(c.m_Title, dmConfigFile::GetString(config, "project.title", "default"));
        }
        else
        {
            EXPECT_EQ((HConfigFile)0x0, config);
        }
        dmConfigFile::Delete(config);
    }
}

TEST(ConfigFile, FileOverrides)
{
    nettest::TempDir dir;
    std::string path = dir / "game.projectc";
    nettest::WriteFile(path, "[project]\ntitle = File\n");
    // The count of 2 passed below includes the program name, which is passed over because it is no
    // override.
    const char* argv[] = {"engine", "--config=project.title=Argument"};
    HConfigFile config;
    ASSERT_EQ(dmConfigFile::RESULT_OK, dmConfigFile::Load(path.c_str(), 2, argv, &config));
    EXPECT_STREQ("Argument", dmConfigFile::GetString(config, "project.title", ""));
    dmConfigFile::Delete(config);
}

TEST(ConfigFile, NullArgumentsAssert)
{
    HConfigFile config;
    // The call runs in a child process, so the test continues after the assertion; the pattern
    // names the argument it must blame.
    EXPECT_DEATH(dmConfigFile::Load(0x0, 0, 0x0, &config), AssertRegex("source"));
    EXPECT_DEATH(dmConfigFile::Load("game.projectc", 0, 0x0, 0x0), AssertRegex("config"));
}

namespace
{
    // Never reset: the exact counts in the Hooks test hold as long as no other test registers
    // these functions.
    int g_Created = 0;
    int g_Destroyed = 0;

    void HookCreate(HConfigFile) { ++g_Created; }
    void HookDestroy(HConfigFile) { ++g_Destroyed; }

    // result is what GetInt would give without the hook, the stored value or the default: 5
    // becomes 105, and default 1 for a missing key becomes 101. Returning false leaves that result
    // in force.
    bool HookGetInt(HConfigFile, const char* key, int32_t result, int32_t* out)
    {
        if (strncmp(key, "hooked.", 7) != 0)
            return false;
        *out = result + 100;
        return true;
    }

    // Answers for a key the text does not hold. The literal lives as long as the program, so the
    // pointer stays valid for the caller.
    bool HookGetString(HConfigFile, const char* key, const char* result, const char** out)
    {
        if (strcmp(key, "hooked.text") != 0)
            return false;
        *out = "from hook";
        return true;
    }
}

TEST(ConfigFile, Hooks)
{
    dmConfigFile::Hook hook = {};
    hook.m_Create = HookCreate;
    hook.m_Destroy = HookDestroy;
    hook.m_GetInt = HookGetInt;
    hook.m_GetString = HookGetString;
    dmConfigFile::RegisterHook(&hook);

    Settings settings;
    ASSERT_EQ(dmConfigFile::RESULT_OK, LoadText("[hooked]\nvalue = 5\n", {}, &settings));
    EXPECT_EQ(1, g_Created);
    EXPECT_EQ(105, dmConfigFile::GetInt(settings.m_Config, "hooked.value", 0));
    EXPECT_EQ(101, dmConfigFile::GetInt(settings.m_Config, "hooked.missing", 1));
    EXPECT_EQ(6, dmConfigFile::GetInt(settings.m_Config, "other.value", 6));
    EXPECT_STREQ("from hook", dmConfigFile::GetString(settings.m_Config, "hooked.text", "default"));
    // The int hook does not apply to floats, hence 5 and not 105.
    EXPECT_FLOAT_EQ(5.0f, dmConfigFile::GetFloat(settings.m_Config, "hooked.value", 0.0f));

    // Deleted by hand while the hook is registered, so that HookDestroy runs. The null below keeps
    // ~Settings from freeing the handle again.
    dmConfigFile::Delete(settings.m_Config);
    settings.m_Config = 0x0;
    EXPECT_EQ(1, g_Destroyed);
    dmConfigFile::UnregisterHook(&hook);

    Settings plain;
    ASSERT_EQ(dmConfigFile::RESULT_OK, LoadText("[hooked]\nvalue = 5\n", {}, &plain));
    EXPECT_EQ(1, g_Created);
    EXPECT_EQ(5, dmConfigFile::GetInt(plain.m_Config, "hooked.value", 0));
}

TEST(ConfigFile, ResultToString)
{
    EXPECT_STREQ("RESULT_SYNTAX_ERROR", dmConfigFile::ResultToString(dmConfigFile::RESULT_SYNTAX_ERROR));
    EXPECT_STREQ("RESULT_UNDEFINED", dmConfigFile::ResultToString((dmConfigFile::Result)7));
}

namespace
{
    std::string HttpResponse(const char* status, const std::string& body)
    {
        return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: " + std::to_string(body.size())
             + "\r\nConnection: close\r\n\r\n" + body;
    }

    std::string LocalUrl(uint16_t port, const char* path)
    {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
}

TEST(ConfigFile, HttpSource)
{
    const std::string settings = "[project]\ntitle = Over HTTP\n";
    struct HttpCase { const char* m_Name; std::string m_Response; dmConfigFile::Result m_Result; const char* m_Title; };
    // The 404, 500 and 301 responses carry valid settings, so the status alone makes them fail.
    // Chunk sizes are hexadecimal: "a" is the 10 bytes of "[project]\n", "12" the 18 of "title =
    // Over HTTP\n", and 0 ends the body. A body that arrives but does not parse gives the parser's
    // own result.
    const HttpCase cases[] = {
        {"200", HttpResponse("200 OK", settings), dmConfigFile::RESULT_OK, "Over HTTP"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                    "a\r\n[project]\n\r\n12\r\ntitle = Over HTTP\n\r\n0\r\n\r\n", dmConfigFile::RESULT_OK, "Over HTTP"},
        {"empty", HttpResponse("200 OK", ""), dmConfigFile::RESULT_OK, "default"},
        // Any status but 200 fails: an error page is not settings.
        {"404", HttpResponse("404 Not Found", settings), dmConfigFile::RESULT_SOURCE_NOT_READABLE, 0x0},
        {"500", HttpResponse("500 Internal Server Error", settings), dmConfigFile::RESULT_SOURCE_NOT_READABLE, 0x0},
        {"206", "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/40\r\nContent-Length: 10\r\nConnection: close\r\n\r\n[project]\n",
                dmConfigFile::RESULT_SOURCE_NOT_READABLE, 0x0},
        {"301", HttpResponse("301 Moved Permanently", settings), dmConfigFile::RESULT_SOURCE_NOT_READABLE, 0x0},
        {"syntax", HttpResponse("200 OK", "[project\n"), dmConfigFile::RESULT_SYNTAX_ERROR, 0x0},
    };
    for (const HttpCase& c : cases)
    {
        nettest::ScriptServer server({{c.m_Response}});
        std::string url = LocalUrl(server.Port(), "/game.projectc");
        HConfigFile config = (HConfigFile)0x1;
        EXPECT_EQ(c.m_Result, dmConfigFile::Load(url.c_str(), 0, 0x0, &config)) << c.m_Name;
        if (c.m_Title)
        {
            ASSERT_NE((HConfigFile)0x0, config) << c.m_Name;
            EXPECT_STREQ(c.m_Title, dmConfigFile::GetString(config, "project.title", "default")) << c.m_Name;
        }
        else
        {
            EXPECT_EQ((HConfigFile)0x0, config) << c.m_Name;
        }
        dmConfigFile::Delete(config);
        // One request per load: an error status is not tried again.
        ASSERT_EQ(1u, server.Requests().size()) << c.m_Name;
        EXPECT_EQ(0u, server.Requests()[0].find("GET /game.projectc HTTP/1.1\r\n")) << c.m_Name;
    }
}

TEST(ConfigFile, HttpSourceWithOverridesAndUnreachable)
{
    {
        nettest::ScriptServer server({{HttpResponse("200 OK", "[project]\ntitle = Over HTTP\n")}});
        // The option stands at index 0, so Load must not skip the first argument as a program
        // name.
        const char* argv[] = {"--config=project.title=Argument"};
        HConfigFile config;
        ASSERT_EQ(dmConfigFile::RESULT_OK, dmConfigFile::Load(LocalUrl(server.Port(), "/game.projectc").c_str(), 1, argv, &config));
        EXPECT_STREQ("Argument", dmConfigFile::GetString(config, "project.title", ""));
        dmConfigFile::Delete(config);
    }

    // Nothing listens on the port.
    HConfigFile config = (HConfigFile)0x1;
    std::string url = LocalUrl(nettest::PickPort(), "/game.projectc");
    // A failed connection gives the same result as an error status.
    EXPECT_EQ(dmConfigFile::RESULT_SOURCE_NOT_READABLE, dmConfigFile::Load(url.c_str(), 0, 0x0, &config));
    EXPECT_EQ((HConfigFile)0x0, config);
}
