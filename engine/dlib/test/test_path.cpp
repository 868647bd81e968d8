/*
 * Runs tables of inputs through the path functions, which write their result into a caller's
 * buffer and cut it to the given size, terminator included. Dirname and Concat return normalised
 * paths as well, so their tables mix in backslashes and repeated separators.
 */
#include "dlib/path.h"

#include <gtest/gtest.h>

#include <string>

TEST(Path, Normalize)
{
    struct Case { const char* path; const char* expected; };
    // Backslashes become '/', runs of separators shrink to one, and a trailing one goes unless it
    // is the whole path. "." and ".." are not resolved.
    const Case cases[] = {
        {"\\a//b\\", "/a/b"},
        {"",         ""},
        {"/",        "/"},
        {"//\\",     "/"},
        {"a",        "a"},
        {"a/",       "a"},
        {"a\\\\b",   "a/b"},
        {"./x/../y", "./x/../y"},
    };
    for (const Case& c : cases)
    {
        char out[64];
        dmPath::Normalize(c.path, out, sizeof(out));
        EXPECT_STREQ(c.expected, out) << "'" << c.path << "'";
    }
}

TEST(Path, NormalizeCuts)
{
    struct Case { const char* path; uint32_t size; const char* expected; };
    const Case cases[] = {
        {"abcdef",  4, "abc"},
        {"ab//cd",  4, "ab/"},
        {"abc/",    4, "abc"},   // trailing separator removed before cutting
        {"abc//",   4, "abc"},
        {"abcd",    1, ""},
    };
    for (const Case& c : cases)
    {
        char out[8];
        dmPath::Normalize(c.path, out, c.size);
        EXPECT_STREQ(c.expected, out) << "'" << c.path << "' size " << c.size;
    }

    char in_place[] = "\\\\a\\\\b//";
    dmPath::Normalize(in_place, in_place, sizeof(in_place));
    EXPECT_STREQ("/a/b", in_place);
}

TEST(PathDeathTest, NormalizeZeroSize)
{
    char out[1];
    EXPECT_DEATH(dmPath::Normalize("a", out, 0), "Assertion failed: out_size > 0 ");
}

TEST(Path, Dirname)
{
    struct Case { const char* path; const char* expected; };
    const Case cases[] = {
        {"a",         ""},
        {"/a",        "/"},
        {"a/b/c",     "a/b"},
        {".",         "."},
        {"/",         "/"},
        {"",          ""},
        {"a/b/",      "a"},
        {"\\x\\y",    "/x"},
        {"//a//b//",  "/a"},
    };
    for (const Case& c : cases)
    {
        char out[64];
        dmPath::Dirname(c.path, out, sizeof(out));
        EXPECT_STREQ(c.expected, out) << "'" << c.path << "'";
    }
    char small[3];
    // The last part is removed before the cut: "abcd/e" gives "abcd", then "ab". Cutting first
    // would leave no separator to find.
    dmPath::Dirname("abcd/e", small, sizeof(small));
    EXPECT_STREQ("ab", small);
}

TEST(Path, Concat)
{
    struct Case { const char* first; const char* second; const char* expected; };
    const Case cases[] = {
        {"assets", "/game.arci", "assets/game.arci"},
        {"a/",     "b",          "a/b"},
        {"",       "b\\c/",      "b/c"},
        {"a",      "",           "a"},
        {"/",      "x",          "/x"},
    };
    for (const Case& c : cases)
    {
        char out[64];
        dmPath::Concat(c.first, c.second, out, sizeof(out));
        EXPECT_STREQ(c.expected, out) << "'" << c.first << "' + '" << c.second << "'";
    }

    // The join is cut to 1023 characters before normalising.
    std::string first(1020, 'a');
    char out[2048];
    dmPath::Concat(first.c_str(), "bcdef", out, sizeof(out));
    EXPECT_EQ(first + "/bc", std::string(out));
    char small[5];
    dmPath::Concat("ab", "cd", small, sizeof(small));
    EXPECT_STREQ("ab/c", small);
}
