// The push-service bridge run by the program against the push-service
// stand-in, with the application-group container in a fresh folder.

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "temp_path.h"
#include "extension_test_host.h"

namespace
{
    // Runs the push-service game as a separate program over a prepared container and judges it by
    // its exit code, its output and the files left behind. The fixture makes a temporary root with
    // one folder named after the group; the program is given the root through its environment.
    // Files must be written before the run and checked after it.
    const char GROUP[] = "group.com.tolvanegames.quarrytide";

    class PushServiceGames : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Root = MakeTempFolder("pushservice_games");
            ASSERT_FALSE(m_Root.empty());
            m_Container = m_Root + "/" + GROUP;
            ASSERT_EQ(0, mkdir(m_Container.c_str(), 0700));
        }

        void TearDown() override
        {
            EXPECT_EQ(0, system(("rm -rf " + m_Root).c_str()));
        }

        void Write(const char* name, const char* text)
        {
            FILE* file = fopen((m_Container + "/" + name).c_str(), "wb");
            // A failed assertion returns only from Write, not from the test that called it.
            ASSERT_TRUE(file);
            fputs(text, file);
            fclose(file);
        }

        bool Exists(const char* name)
        {
            return access((m_Container + "/" + name).c_str(), F_OK) == 0;
        }

        std::string m_Root, m_Container;
    };
}

TEST_F(PushServiceGames, OpenedStoredAndLaunchURLNotifications)
{
    // The value of additional is itself JSON text inside a string, hence the double escaping: the
    // parsed string reads {"gift":5}.
    Write("pushservice_push1", "{\"id\": \"s1\", \"additional\": \"{\\\"gift\\\":5}\", \"time\": \"2026-12-01 10:00\"}");
    // Valid JSON, but its top level is an array, so it is passed over without a log line.
    Write("pushservice_push2", "[{\"id\": \"s2\"}]");
    // Cut off after 7 characters, which is the offset in the error expected below.
    Write("pushservice_push3", "{\"id\": ");
    Write("pushservice_push4", "");
    Write("other_file", "{\"id\": \"never\"}");
    Write(".pushservice_push5", "{\"id\": \"hidden\"}");

    extension_test::GameOptions options;
    options.m_Environment["VK_APP_GROUP_CONTAINERS"] = m_Root;
    options.m_Arguments.push_back("--config=pushservice.app_id=quarry-app");
    extension_test::GameRun run = extension_test::RunGame(std::string(VK_TEST_GAMES) + "/pushservice", options);
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "TEST PASSED")) << run.m_Output;

    // the dictionary was taken, everything else stays
    EXPECT_FALSE(Exists("pushservice_push1"));
    EXPECT_TRUE(Exists("pushservice_push2"));
    EXPECT_TRUE(Exists("pushservice_push3"));
    EXPECT_TRUE(Exists("pushservice_push4"));
    EXPECT_TRUE(Exists("other_file"));
    EXPECT_TRUE(Exists(".pushservice_push5"));

    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "INFO:PUSHSERVICE: Registered pushservice Extension")) << run.m_Output;
    // Only pushservice_push3 gives this line. A file that fails to parse is not deleted, so the
    // second pass reads it and logs it again.
    EXPECT_EQ(2, extension_test::CountIn(run.m_Output, "ERROR:PUSHSERVICE: pushservice_push: unexpected end at offset 7"))
        << "logged by each of the two passes" << run.m_Output;
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output,
                                         "ERROR:PUSHSERVICE: Could not run PushService callback because the instance has been deleted."))
        << run.m_Output;
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "ERROR:PUSHSERVICE: Error running callback:")) << run.m_Output;
}
