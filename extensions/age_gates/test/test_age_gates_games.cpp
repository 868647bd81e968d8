// The age gates end to end: the program linking the framework, and test
// games run by it against the age-range stand-in.

#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "extension_test_host.h"

namespace
{
    // Returns what the command writes to standard output. A pipe that cannot be opened gives an
    // empty text and the exit status is dropped, so a failing tool shows up as a missing string in
    // the expectations.
    std::string Capture(const std::string& command)
    {
        std::string text;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return text;
        char buffer[4096];
        size_t n;
        // The buffer has no terminator, so the count from fread sets how much is appended.
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
        return text;
    }

    // The scenario reaches the game through an environment variable. Output is printed for a
    // nonzero exit because several expectations below do not show it themselves.
    extension_test::GameRun RunWithScenario(const char* game, const char* scenario)
    {
        extension_test::GameOptions options;
        options.m_Environment["VK_STANDIN_SCENARIO"] = std::string(VK_TEST_DATA_DIR) + "/" + scenario;
        extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/" + game, options);
        if (run.m_ExitCode != 0)
            printf("%s\n", run.m_Output.c_str());
        return run;
    }
}

TEST(AgeGatesProgram, LinksTheFrameworkWhichExportsOnlyItsClass)
{
    std::string ldd = Capture(std::string("ldd ") + VK_QUARRYTIDE);
    EXPECT_NE(std::string::npos, ldd.find("liblunetta.so.1 => ")) << ldd;
    // ldd also lists libraries that are pulled in indirectly; the dynamic section read here names
    // the program's own direct dependencies.
    std::string needed = Capture(std::string("readelf -d ") + VK_QUARRYTIDE);
    EXPECT_NE(std::string::npos, needed.find("Shared library: [liblunetta.so.1]")) << needed;

    std::string nm = Capture(std::string("nm -D --defined-only ") + VK_LUNETTA);
    std::set<std::string> symbols;
    char name[1024];
    // Each nm line is address, type and name; the scan skips the first two. The width 1023 leaves
    // room for the terminator in name. A last line without a newline is stepped over by its own
    // length, which ends the loop.
    for (const char* line = nm.c_str(); *line; )
    {
        const char* end = strchr(line, '\n');
        std::string text(line, end ? end - line : strlen(line));
        if (sscanf(text.c_str(), "%*s %*s %1023s", name) == 1)
            symbols.insert(name);
        line = end ? end + 1 : line + text.size();
    }
    // Mangled names as the library exports them. The request method is matched by prefix in the
    // loop below, because the rest of its name depends on its parameter types.
    std::set<std::string> expected = {
        "LunettaVersionNumber", "LunettaVersionString", "_ZN13KW_AgeService11isAvailableEv",
        "_ZN13KW_AgeService22isEligibleWithCallbackERKSt8functionIFvbPKcEE"};
    for (const std::string& symbol : symbols)
    {
        if (symbol.find("_ZN13KW_AgeService27requestAgeRangeWithAgeGates") == 0)
            continue;
        EXPECT_TRUE(expected.count(symbol)) << "exported: " << symbol;
    }
    // Four listed names and one request method make five symbols. The loop above finds extra
    // names, this count finds missing ones.
    EXPECT_EQ(expected.size() + 1, symbols.size()) << nm;
    // The linker copies this name into programs that link the library, so it has to equal the one
    // found in the program above.
    std::string soname = Capture(std::string("readelf -d ") + VK_LUNETTA);
    EXPECT_NE(std::string::npos, soname.find("Library soname: [liblunetta.so.1]")) << soname;
}

TEST(AgeGatesGames, ModuleAgainstTheFramework)
{
    extension_test::GameRun run = RunWithScenario("api", "current_system.json");
    EXPECT_EQ(0, run.m_ExitCode);
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED"));
    EXPECT_NE(std::string::npos, run.m_Output.find("INFO:AGEGATES: Registered age_gates Extension"));
    // the framework's lines go to the system log, not the engine log
    EXPECT_NE(std::string::npos, run.m_Output.find("os_log: Is available"));
    EXPECT_EQ(std::string::npos, run.m_Output.find("AGEGATES: Is available"));
}

TEST(AgeGatesGames, OlderSystemHasNoService)
{
    extension_test::GameRun run = RunWithScenario("old_system", "old_system.json");
    EXPECT_EQ(0, run.m_ExitCode);
    EXPECT_NE(std::string::npos, run.m_Output.find("TEST PASSED"));
}

// Runs the same game as the test before, so the scenario file alone makes the difference. The
// message must give the full dotted path of the offending key.
TEST(AgeGatesGames, BadScenarioStopsTheGameNamingTheKey)
{
    extension_test::GameRun run = RunWithScenario("old_system", "bad_key.json");
    EXPECT_NE(0, run.m_ExitCode);
    EXPECT_NE(std::string::npos, run.m_Output.find("stand-in scenario: age_range.response.lower: unknown key")) << run.m_Output;
}
