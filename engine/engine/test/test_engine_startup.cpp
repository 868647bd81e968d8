// Start-up failures: each ends engine creation, and the shell ends the
// process with code 1.

#include <stdlib.h>

#include <string>

#include "engine_test_util.h"

using namespace enginetest;

namespace
{
    struct EngineStartupDeathTest : public ::testing::Test
    {
        void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    };
}

TEST_F(EngineStartupDeathTest, FailuresEndCreation)
{
    std::string no_collection =
        WriteProject("startup_no_collection", "[bootstrap]\nmain_collection = /logic/missing.collectionc\n");
    std::string no_binding = WriteProject("startup_no_binding", "[input]\ngame_binding = /input/missing.input_bindingc\n");
    struct Case { std::vector<std::string> m_Args; const char* m_Log; };
    const Case cases[] = {
        {{"quarrytide", no_collection}, "/logic/missing\\.collectionc"},
        {{"quarrytide", no_binding}, "Unable to load bootstrap data\\."},
        {{"quarrytide", std::string(VK_ENGINE_TEST_CONTENT) + "/absent.projectc"}, "Unable to load project file: '.*absent\\.projectc' \\(-?[0-9]+\\)"},
        {{"quarrytide"}, "Unable to load project"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EXIT(
            {
                setenv("DM_HOSTFS", "/nonexistent/", 1);
                RunEngine(c.m_Args, 5);
                exit(100);
            },
            testing::ExitedWithCode(1), std::string(c.m_Log) + "(.|\n)*Failed to create engine instance\\.")
            << c.m_Args.back();
    }
}
