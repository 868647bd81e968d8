// The boolean reading of texts, URL texts, application-group folders,
// file contents and the wait group of background blocks.

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/foundation.h"

// Checks each foundation helper through its public call, and every test sets up what it needs. The
// text tests walk tables of inputs and name the failing one in the message. The folder and file
// tests work on fresh names under /tmp and remove them at the end, and the last test counts what
// blocks on several threads add up to.
TEST(Foundation, StringBoolValue)
{
    struct Case
    {
        // A space, a sign and leading zeros do not decide the value: " +007" is true through its
        // 7, while "-0" holds no digit but zero and is false.
        const char* m_Text;
        bool        m_Value;
    } cases[] = {{"1", true}, {"YES", true}, {"true", true}, {" +007", true}, {"0", false}, {"NO", false},
                 {"false", false}, {"", false}, {"-0", false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Value, NSStringBoolValue(c.m_Text)) << c.m_Text;
    EXPECT_FALSE(NSStringBoolValue(0));
}

TEST(Foundation, ApplicationGroupFolders)
{
    char dir[] = "/tmp/app_groups_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string group = std::string(dir) + "/group.quarry";
    ASSERT_EQ(0, mkdir(group.c_str(), 0700));
    // Cleared first, so that a value inherited from the environment cannot answer the lookup
    // below.
    unsetenv("VK_APP_GROUP_CONTAINERS");
    EXPECT_EQ("", NSFileManagerContainerPathForApplicationGroup("group.quarry"));
    setenv("VK_APP_GROUP_CONTAINERS", dir, 1);
    EXPECT_EQ(group, NSFileManagerContainerPathForApplicationGroup("group.quarry"));
    EXPECT_EQ("", NSFileManagerContainerPathForApplicationGroup("group.other"));
    EXPECT_EQ("", NSFileManagerContainerPathForApplicationGroup(""));
    unsetenv("VK_APP_GROUP_CONTAINERS");
    // The group folder goes first, because rmdir removes only empty folders.
    rmdir(group.c_str());
    rmdir(dir);
}

TEST(Foundation, URLStrings)
{
    const char* valid[] = {"quarry://shop/item?id=7&x=%20", "https://example.com/a#b", "a"};
    const char* invalid[] = {"", "has space", "quarry://shop/%2", "quarry://%zz", "caf\xc3\xa9", "a\"b", "<x>"};
    for (const char* text : valid)
        EXPECT_TRUE(NSURLStringIsValid(text)) << text;
    for (const char* text : invalid)
        EXPECT_FALSE(NSURLStringIsValid(text)) << text;
    EXPECT_FALSE(NSURLStringIsValid(0));
}

TEST(Foundation, ReadFileContents)
{
    char path[] = "/tmp/file_contents_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string big(10000, 'q');
    ASSERT_EQ((ssize_t)big.size(), write(fd, big.data(), big.size()));
    close(fd);
    // Starts with text in it, to show that reading appends and does not replace.
    std::string text = "kept ";
    EXPECT_TRUE(NSReadFileContents(path, &text));
    EXPECT_EQ("kept " + big, text);
    unlink(path);
    EXPECT_FALSE(NSReadFileContents(path, &text));
}

TEST(Foundation, WaitGroupJoinsBackgroundBlocks)
{
    DispatchWaitGroup group;
    std::atomic<int> done(0), elsewhere(0);
    std::thread::id caller = std::this_thread::get_id();
    group.On(DISPATCH_CALLING_THREAD, [&] { done += 1; });
    EXPECT_EQ(1, done.load()) << "the calling thread runs it before On returns";
    for (int i = 0; i < 3; ++i)
        group.On(DISPATCH_BACKGROUND, [&] {
            // The delay keeps blocks running when Wait is reached; a Wait that returned early
            // would see less than 31, which is 1 + 3 * 10.
            usleep(20000);
            if (std::this_thread::get_id() != caller)
                elsewhere += 1;
            done += 10;
        });
    group.Wait();
    EXPECT_EQ(31, done.load());
    EXPECT_EQ(3, elsewhere.load());
}
