// The desktop back end: the shell opens a real SDL window under a virtual X
// server started by the test, clears the engine view (its top quarter red)
// and presents it. The clear colour is read back from the view's framebuffer
// and from the X screen, where the red band must be at the window's top;
// both pictures are saved as PNG files in the build folder.

#include "shell_harness.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace shelltest;

namespace
{
    bool InPath(const char* program)
    {
        const char* path = getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        size_t start = 0;
        while (start <= dirs.size())
        {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos)
                end = dirs.size();
            std::string candidate = dirs.substr(start, end - start) + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0)
                return true;
            start = end + 1;
        }
        return false;
    }

    // An Xvfb on a free display, for as long as the object lives.
    class VirtualDisplay
    {
    public:
        bool Start()
        {
            int fds[2];
            if (pipe(fds) != 0)
                return false;
            m_Pid = fork();
            if (m_Pid == 0)
            {
                close(fds[0]);
                char fd[16];
                snprintf(fd, sizeof(fd), "%d", fds[1]);
                execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", "640x480x24", "-nolisten", "tcp", (char*)0);
                _exit(127);
            }
            close(fds[1]);
            if (m_Pid < 0)
            {
                close(fds[0]);
                return false;
            }
            // Xvfb writes the display number once it accepts clients.
            std::string number;
            struct pollfd p = {fds[0], POLLIN, 0};
            while (number.find('\n') == std::string::npos && poll(&p, 1, 15000) > 0)
            {
                char buffer[16];
                ssize_t n = read(fds[0], buffer, sizeof(buffer));
                if (n <= 0)
                    break;
                number.append(buffer, (size_t)n);
            }
            close(fds[0]);
            if (number.find('\n') == std::string::npos)
                return false;
            m_Display = ":" + number.substr(0, number.find('\n'));
            setenv("DISPLAY", m_Display.c_str(), 1);
            return true;
        }

        ~VirtualDisplay()
        {
            if (m_Pid <= 0)
                return;
            kill(m_Pid, SIGTERM);
            for (int i = 0; i < 50; ++i)
            {
                if (waitpid(m_Pid, 0, WNOHANG) == m_Pid)
                    return;
                usleep(100000);
            }
            kill(m_Pid, SIGKILL);
            waitpid(m_Pid, 0, 0);
        }

        const std::string& Display() const { return m_Display; }

    private:
        pid_t       m_Pid = -1;
        std::string m_Display;
    };

    // The shell's back end serves the process and keeps the display it
    // first opened: the tests share one, started on first use.
    const VirtualDisplay* SharedDisplay()
    {
        static VirtualDisplay display;
        static const bool started = display.Start();
        return started ? &display : 0;
    }

    void Chunk(FILE* f, const char* type, const std::vector<uint8_t>& data)
    {
        uint8_t length[4] = {(uint8_t)(data.size() >> 24), (uint8_t)(data.size() >> 16), (uint8_t)(data.size() >> 8), (uint8_t)data.size()};
        fwrite(length, 1, 4, f);
        fwrite(type, 1, 4, f);
        if (!data.empty())
            fwrite(data.data(), 1, data.size(), f);
        uLong crc = crc32(0, (const Bytef*)type, 4);
        if (!data.empty())
            crc = crc32(crc, data.data(), (uInt)data.size());
        uint8_t c[4] = {(uint8_t)(crc >> 24), (uint8_t)(crc >> 16), (uint8_t)(crc >> 8), (uint8_t)crc};
        fwrite(c, 1, 4, f);
    }

    // RGBA rows, top row first.
    bool WritePng(const char* path, const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height)
    {
        std::vector<uint8_t> raw;
        for (uint32_t y = 0; y < height; ++y)
        {
            raw.push_back(0); // no filter
            raw.insert(raw.end(), rgba.begin() + y * width * 4, rgba.begin() + (y + 1) * width * 4);
        }
        uLongf size = compressBound((uLong)raw.size());
        std::vector<uint8_t> idat(size);
        if (compress(idat.data(), &size, raw.data(), (uLong)raw.size()) != Z_OK)
            return false;
        idat.resize(size);
        std::vector<uint8_t> ihdr = {(uint8_t)(width >> 24), (uint8_t)(width >> 16), (uint8_t)(width >> 8), (uint8_t)width,
                                     (uint8_t)(height >> 24), (uint8_t)(height >> 16), (uint8_t)(height >> 8), (uint8_t)height,
                                     8, 6, 0, 0, 0};
        FILE* f = fopen(path, "wb");
        if (!f)
            return false;
        const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        fwrite(signature, 1, 8, f);
        Chunk(f, "IHDR", ihdr);
        Chunk(f, "IDAT", idat);
        Chunk(f, "IEND", {});
        return fclose(f) == 0;
    }

    std::string Command(const std::string& command)
    {
        std::string out;
        FILE* p = popen(command.c_str(), "r");
        if (!p)
            return out;
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), p))
            out += buffer;
        pclose(p);
        return out;
    }

    const uint32_t WIDTH = 160, HEIGHT = 120;
}

TEST(Desktop, ClearColourReachesTheWindow)
{
    if (!InPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    const VirtualDisplay* display = SharedDisplay();
    ASSERT_TRUE(display) << "Xvfb did not start";
    setenv("SDL_VIDEODRIVER", "x11", 1);

    std::string screenshot_note;
    UseCoreWindow(VWIN_OPENGL_API, [&](Engine* e) {
        glBindFramebuffer(GL_FRAMEBUFFER, vwinGetDefaultFramebuffer());
        glViewport(0, 0, WIDTH, HEIGHT);
        glClearColor(0.2f, 0.4f, 0.8f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // GL rows run bottom to top: the last quarter is the top one.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, HEIGHT * 3 / 4, WIDTH, HEIGHT / 4);
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        std::vector<uint8_t> pixels(WIDTH * HEIGHT * 4);
        glReadPixels(0, 0, WIDTH, HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        EXPECT_EQ(51, pixels[0]);
        EXPECT_EQ(102, pixels[1]);
        EXPECT_EQ(204, pixels[2]);
        EXPECT_EQ(255, pixels[3]);
        vwinSwapBuffers();
        if (e->m_Frames != 3)
            return;

        // GL rows run bottom to top.
        std::vector<uint8_t> flipped(pixels.size());
        for (uint32_t y = 0; y < HEIGHT; ++y)
            memcpy(&flipped[y * WIDTH * 4], &pixels[(HEIGHT - 1 - y) * WIDTH * 4], WIDTH * 4);
        EXPECT_TRUE(WritePng("vwin_desktop_framebuffer.png", flipped, WIDTH, HEIGHT));

        // What the X server shows: the window is centred on the 640x480
        // screen, rows 180 to 299: red at its top, blue in the middle and at
        // its bottom.
        if (InPath("import") && InPath("convert"))
        {
            Command("timeout 20 import -display " + display->Display() + " -window root vwin_desktop_screen.png 2>&1");
            const struct
            {
                const char* m_Crop;
                const char* m_Colour;
            } points[] = {{"1x1+320+240", "#3366CC"}, {"1x1+245+183", "#FF0000"}, {"1x1+395+296", "#3366CC"}};
            for (const auto& point : points)
            {
                std::string pixel =
                    Command(std::string("timeout 20 convert vwin_desktop_screen.png -crop ") + point.m_Crop + " -depth 8 txt:- 2>&1");
                EXPECT_NE(std::string::npos, pixel.find(point.m_Colour)) << point.m_Crop << ": " << pixel;
            }
            screenshot_note = "screen saved";
        }
        Note("checked");
    });

    UIKitStandinParams params = HeadlessParams(5);
    params.m_Backend = UIKIT_BACKEND_DESKTOP;
    params.m_ScreenWidth = WIDTH;
    params.m_ScreenHeight = HEIGHT;
    params.m_ScreenScale = 1;
    EXPECT_EQ(0, RunShell(params, {}));
    ASSERT_TRUE(UIKitStandinBackendReady());
    EXPECT_NE(-1, Find("checked"));
    EXPECT_GE(UIKitStandinPresentCount(), 3u);
    FILE* f = fopen("vwin_desktop_framebuffer.png", "rb");
    EXPECT_NE(nullptr, f);
    if (f)
        fclose(f);
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd)))
        printf("framebuffer picture: %s/vwin_desktop_framebuffer.png%s\n", cwd,
               screenshot_note.empty() ? "" : ", screen: vwin_desktop_screen.png");
}

// The view's layer does not retain its backing: its frames are drawn into
// two images in turn, and each still reaches the window, in order, by the
// next tick once it is drawn; the view reads back what it drew into either.
TEST(Desktop, EveryFrameReachesTheWindowInTurn)
{
    if (!InPath("Xvfb") || !InPath("import") || !InPath("convert"))
        GTEST_SKIP() << "Xvfb or ImageMagick is not installed";
    const VirtualDisplay* display = SharedDisplay();
    ASSERT_TRUE(display) << "Xvfb did not start";
    setenv("SDL_VIDEODRIVER", "x11", 1);

    const struct
    {
        float       m_Rgb[3];
        const char* m_Hex;
    } colours[] = {{{1, 0, 0}, "#FF0000"}, {{0, 1, 0}, "#00FF00"}, {{0, 0, 1}, "#0000FF"}, {{1, 1, 1}, "#FFFFFF"}};
    const int count = sizeof(colours) / sizeof(colours[0]);
    std::vector<std::string> shown;
    UseCoreWindow(VWIN_OPENGL_API, [&](Engine* e) {
        // The window centre, before this frame draws: the frame before it.
        if (e->m_Frames >= 2 && e->m_Frames <= count + 1)
        {
            Command("timeout 20 import -display " + display->Display() + " -window root vwin_turns.png 2>&1");
            shown.push_back(Command("timeout 20 convert vwin_turns.png -crop 1x1+320+240 -depth 8 txt:- 2>&1"));
        }
        if (e->m_Frames > count)
            return;
        const float* rgb = colours[e->m_Frames - 1].m_Rgb;
        glBindFramebuffer(GL_FRAMEBUFFER, vwinGetDefaultFramebuffer());
        glViewport(0, 0, WIDTH, HEIGHT);
        glClearColor(rgb[0], rgb[1], rgb[2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        uint8_t pixel[4] = {0, 0, 0, 0};
        glReadPixels(WIDTH / 2, HEIGHT / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        EXPECT_EQ((int)(rgb[0] * 255), pixel[0]) << "frame " << e->m_Frames;
        EXPECT_EQ((int)(rgb[1] * 255), pixel[1]) << "frame " << e->m_Frames;
        EXPECT_EQ((int)(rgb[2] * 255), pixel[2]) << "frame " << e->m_Frames;
        vwinSwapBuffers();
        // Drawn before the next tick pumps the events.
        glFinish();
    });

    UIKitStandinParams params = HeadlessParams(count + 2);
    params.m_Backend = UIKIT_BACKEND_DESKTOP;
    params.m_ScreenWidth = WIDTH;
    params.m_ScreenHeight = HEIGHT;
    params.m_ScreenScale = 1;
    EXPECT_EQ(0, RunShell(params, {}));
    ASSERT_EQ((size_t)count, shown.size());
    for (int i = 0; i < count; ++i)
        EXPECT_NE(std::string::npos, shown[i].find(colours[i].m_Hex)) << "frame " << i + 1 << ": " << shown[i];
}
