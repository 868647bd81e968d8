#ifndef EXTENSION_TEST_HOST_H
#define EXTENSION_TEST_HOST_H

// Runs a packed extension test game (cmake/extension_test.cmake) with the
// program quarrytide, headless, and gives back its exit code and output.
// Needs VK_QUARRYTIDE (the program) defined by the test target.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace extension_test
{
    struct GameRun
    {
        int         m_ExitCode;  // -1 when killed
        bool        m_TimedOut;
        std::string m_Output;    // standard output and error together
    };

    struct GameOptions
    {
        std::map<std::string, std::string> m_Settings;     // "test.KEY" values
        std::map<std::string, std::string> m_Environment;  // added to the program's
        std::vector<std::string>           m_Arguments;    // before the project file
        double                             m_TimeoutSeconds = 180; // a bound for a loaded machine
        // Called about every 50 ms while the game runs, with its process
        // id; answering true kills the game with SIGKILL.
        bool (*m_KillWhen)(void* user_data) = 0;
        void* m_KillUserData = 0;
    };

    inline double Now()
    {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_sec + t.tv_nsec * 1e-9;
    }

    // game_dir holds game.projectc and the archive.
    inline GameRun RunGame(const std::string& game_dir, const GameOptions& options)
    {
        std::vector<std::string> args = {VK_QUARRYTIDE};
        for (const auto& s : options.m_Settings)
            args.push_back("--config=test." + s.first + "=" + s.second);
        args.insert(args.end(), options.m_Arguments.begin(), options.m_Arguments.end());
        args.push_back(game_dir + "/game.projectc");

        int out[2];
        GameRun run = {-1, false, std::string()};
        if (pipe(out) != 0)
            return run;
        pid_t pid = fork();
        if (pid == 0)
        {
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            close(out[1]);
            unsetenv("DISPLAY");
            setenv("VK_UIKIT_BACKEND", "headless", 1);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            for (const auto& e : options.m_Environment)
                setenv(e.first.c_str(), e.second.c_str(), 1);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(0);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        double deadline = Now() + options.m_TimeoutSeconds;
        bool killed = false;
        int status = 0;
        for (;;)
        {
            struct pollfd p = {out[0], POLLIN, 0};
            poll(&p, 1, 50);
            char buffer[4096];
            ssize_t n;
            while ((n = read(out[0], buffer, sizeof(buffer))) > 0)
                run.m_Output.append(buffer, (size_t)n);
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;
            if (!killed && (Now() > deadline || (options.m_KillWhen && options.m_KillWhen(options.m_KillUserData))))
            {
                run.m_TimedOut = Now() > deadline;
                kill(pid, SIGKILL);
                killed = true;
            }
        }
        char buffer[4096];
        ssize_t n;
        while ((n = read(out[0], buffer, sizeof(buffer))) > 0)
            run.m_Output.append(buffer, (size_t)n);
        close(out[0]);
        run.m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    // Occurrences of needle in a game's output.
    inline int CountIn(const std::string& text, const std::string& needle)
    {
        int count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++count;
        return count;
    }
}

#endif
