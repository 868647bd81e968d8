// Screenshots through the program on headless GL: the test game captures a
// red frame; python3-pil reads its PNG and JPEG files.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "temp_path.h"
#include "extension_test_host.h"

namespace
{
    // Runs the capture game and checks the pictures it wrote with a Python image reader. RedFrame
    // gives the game a temporary output folder, counts the expected lines in its log, then
    // compares what Pil prints: width, height and the RGBA of the first and last pixel. Pil
    // returns an empty string when the reader prints nothing, so a failed read shows up as a
    // mismatch. Rounded coarsens the colour for JPEG, whose values are not exact.
    std::string Pil(const std::string& path)
    {
        std::string command = "/usr/bin/python3 -c \"from PIL import Image; i = Image.open('" + path +
                              "').convert('RGBA'); print(i.size[0], i.size[1], *i.getpixel((0, 0)), "
                              "*i.getpixel((i.size[0] - 1, i.size[1] - 1)))\"";
        FILE* pipe = popen(command.c_str(), "r");
        char line[256] = {0};
        if (pipe)
        {
            if (!fgets(line, sizeof(line), pipe))
                line[0] = 0;
            pclose(pipe);
        }
        return line;
    }

    // "R G B" of the first pixel of a PIL line, each rounded to tens.
    std::string Rounded(const std::string& pil)
    {
        int w, h, r, g, b, a;
        // A line without six numbers, such as an empty one, is returned as it is, so the failing
        // comparison shows it.
        if (sscanf(pil.c_str(), "%d %d %d %d %d %d", &w, &h, &r, &g, &b, &a) != 6)
            return pil;
        char text[64];
        // Adding 5 before the integer division rounds to the nearest ten: 254 + 5 = 259 gives 250,
        // and 3 + 5 = 8 gives 0.
        snprintf(text, sizeof(text), "%d %d %d", (r + 5) / 10 * 10, (g + 5) / 10 * 10, (b + 5) / 10 * 10);
        return text;
    }
}

TEST(ScreenshotGames, RedFrame)
{
    const std::string folder = MakeTempFolder("screenshot_games");
    // Fatal, because with an empty name the paths below would start at the root, such as
    // /frame.png.
    ASSERT_FALSE(folder.empty());
    const char* dir = folder.c_str();
    extension_test::GameOptions options;
    options.m_Settings["out"] = dir;
    const std::string game = std::string(VK_TEST_GAMES) + "/capture";
    extension_test::GameRun run = extension_test::RunGame(game, options);
    EXPECT_EQ(0, run.m_ExitCode) << run.m_Output;
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "TEST PASSED")) << run.m_Output;
    EXPECT_EQ(2, extension_test::CountIn(run.m_Output, "ERROR:SCREENSHOT: Invalid arguments for screenshot.jpeg"));
    EXPECT_EQ(1, extension_test::CountIn(run.m_Output, "ERROR:SCREENSHOT: JPEG sides must be at most 65535 (got 65536x1)"));
    EXPECT_EQ(3, extension_test::CountIn(run.m_Output, "ERROR:SCREENSHOT: Screenshot size must be above 0"));

    // The viewport of the 320 x 240 display, red from corner to corner.
    EXPECT_EQ("320 240 255 0 0 255 255 0 0 255\n", Pil(std::string(dir) + "/frame.png"));
    const std::string jpeg = Pil(std::string(dir) + "/frame.jpg");
    EXPECT_EQ(0u, jpeg.find("320 240 ")) << jpeg;
    EXPECT_EQ("250 0 0", Rounded(jpeg)) << jpeg;
    EXPECT_EQ(0u, Pil(std::string(dir) + "/small.jpg").find("8 4 ")) << Pil(std::string(dir) + "/small.jpg");
    EXPECT_EQ(0, system(("rm -rf " + std::string(dir)).c_str()));
}
