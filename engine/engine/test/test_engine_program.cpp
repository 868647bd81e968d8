// The program quarrytide as a user runs it: start-up failures print one line
// on standard error that names the file or setting and the reason, and the
// process exits with 1.

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_file.h"
#include "dlib/hash.h"

namespace
{
    struct ProgramRun
    {
        int         m_ExitCode;
        std::string m_Stderr;
    };

    // Runs the program headless with the arguments; standard output is
    // dropped, standard error kept.
    ProgramRun RunProgram(const std::string& args)
    {
        const std::string command = "env -u DISPLAY DM_HOSTFS=/nonexistent/ VK_UIKIT_TICK_US=0 ASAN_OPTIONS=detect_leaks=0 '" +
                                    std::string(VK_QUARRYTIDE_PROGRAM) + "' " + args + " 2>&1 >/dev/null";
        ProgramRun run = {-1, ""};
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return run;
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            run.m_Stderr.append(buffer, n);
        const int status = pclose(pipe);
        run.m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    std::string Content(const std::string& name)
    {
        return std::string(VK_ENGINE_TEST_CONTENT) + "/" + name;
    }

    // Writes text as the whole file; returns its path.
    std::string WriteText(const std::string& path, const std::string& text)
    {
        std::ofstream(path) << text;
        return path;
    }

    // A copy of the test archive in the folder 'name', changed by 'edit'
    // (file name, bytes), with a project file; returns the project's path.
    std::string DamagedCopy(const std::string& name, void (*edit)(const std::string& file, std::string* bytes))
    {
        const std::string folder = Content(name);
        EXPECT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
        for (const char* file : {"game.arci", "game.arcd", "game.dmanifest"})
        {
            std::string bytes = ReadFile(Content(file));
            edit(file, &bytes);
            std::ofstream(folder + "/" + file, std::ios::binary) << bytes;
        }
        return WriteText(folder + "/game.projectc", "[project]\ntitle = Damaged\n");
    }
}

TEST(Program, StartupFailuresSayWhy)
{
    // A folder whose archive is damaged: the real manifest, garbage index and data.
    const std::string damaged = Content("damaged");
    ASSERT_EQ(0, system(("mkdir -p '" + damaged + "' && cp '" + Content("game.dmanifest") + "' '" + damaged + "/'").c_str()));
    WriteText(damaged + "/game.arci", "not an index");
    WriteText(damaged + "/game.arcd", "not data");
    const std::string damaged_project = WriteText(damaged + "/game.projectc", "[project]\ntitle = Damaged\n");
    const std::string no_collection =
        WriteText(Content("program_no_collection.projectc"), "[bootstrap]\nmain_collection = /logic/missing.collectionc\n");
    const std::string no_binding =
        WriteText(Content("program_no_binding.projectc"), "[input]\ngame_binding = /input/missing.input_bindingc\n");

    struct Case
    {
        std::string m_Args;
        std::string m_Line;
    };
    // The data file cut short; a path in the manifest changed by one letter.
    const std::string cut_data = DamagedCopy("cut_data", [](const std::string& file, std::string* bytes) {
        if (file == "game.arcd")
            bytes->resize(bytes->size() / 2);
    });
    const std::string bad_manifest = DamagedCopy("bad_manifest", [](const std::string& file, std::string* bytes) {
        const size_t at = bytes->find("input_bindingc");
        if (file == "game.dmanifest" && at != std::string::npos)
            (*bytes)[at] = 'I';
    });
    const std::string mount = "Unable to mount the game content 'archive:";

    const Case cases[] = {
        {"'" + Content("absent.projectc") + "'",
         "Unable to load project file: '" + Content("absent.projectc") + "' (-5): the file does not exist"},
        {"--verbose '" + Content("absent.projectc") + "'",
         "Unable to load project file: '" + Content("absent.projectc") + "' (-5): the file does not exist"},
        {"", "Unable to load project: no project file (.projectc) was named last on the command line"},
        {"'" + no_collection + "'", "Unable to load the main collection '/logic/missing.collectionc' (bootstrap.main_collection)"},
        {"'" + no_binding + "'", "Unable to load the input binding '/input/missing.input_bindingc' (input.game_binding)"},
        {"'" + damaged_project + "'", mount + damaged + "/game.dmanifest' (beside the project file): " + damaged +
                                          "/game.arci: not a game archive index"},
        {"'" + cut_data + "'", mount + Content("cut_data") + "/game.dmanifest' (beside the project file): " + Content("cut_data") +
                                   "/game.arcd: the data file holds"},
        {"'" + bad_manifest + "'", mount + Content("bad_manifest") + "/game.dmanifest' (beside the project file): " +
                                       Content("bad_manifest") + "/game.dmanifest: the entry of '/input/game.Input_bindingc' is damaged"},
    };
    for (const Case& c : cases)
    {
        const ProgramRun run = RunProgram(c.m_Args);
        EXPECT_EQ(1, run.m_ExitCode) << c.m_Args << "\n" << run.m_Stderr;
        EXPECT_NE(std::string::npos, run.m_Stderr.find("FATAL:ENGINE: " + c.m_Line)) << c.m_Args << "\n" << run.m_Stderr;
        // The shell's own last line, written just before the process ends.
        EXPECT_NE(std::string::npos, run.m_Stderr.find("Failed to create engine instance.")) << run.m_Stderr;
    }
}

// A URL's userinfo and query stay out of the log; the rest of each line is
// there.
TEST(Program, UrlSecretsAreMaskedInTheLog)
{
    const std::string project = WriteText(Content("program_secret_uri.projectc"), "[resource]\nuri = http://u:secret@/base?token=secret\n");
    struct Case
    {
        std::string m_Args;
        std::vector<std::string> m_Lines;
    };
    const Case cases[] = {
        {"'" + project + "'",
         {"Loading data from: http://***@/base?***",
          "FATAL:ENGINE: Unable to mount the game content 'http://***@/base?***' (resource.uri)"}},
        {"'http://u:secret@/x?token=secret&f=game.projectc'", {"FATAL:ENGINE: Unable to load project file: 'http://***@/x?***' ("}},
    };
    for (const Case& c : cases)
    {
        const ProgramRun run = RunProgram(c.m_Args);
        EXPECT_EQ(1, run.m_ExitCode) << c.m_Args << "\n" << run.m_Stderr;
        for (const std::string& line : c.m_Lines)
            EXPECT_NE(std::string::npos, run.m_Stderr.find(line)) << line << "\n" << run.m_Stderr;
        EXPECT_EQ(std::string::npos, run.m_Stderr.find("secret")) << run.m_Stderr;
    }
}

// Count settings that size pools and tables: a value outside what they can
// hold warns, naming the setting, and the default is used; the game runs.
TEST(Program, CountSettingsOutOfRangeUseTheirDefaults)
{
    struct Case
    {
        const char* m_Section;
        const char* m_Name;
        const char* m_Value;
    };
    const Case cases[] = {
        {"sprite", "max_count", "-1"},
        {"label", "max_count", "2147483647"},
        {"model", "max_count", "-1"},
        {"factory", "max_count", "2147483647"},
        {"collectionfactory", "max_count", "-1"},
        {"collection_proxy", "max_count", "2147483647"},
        {"collection", "max_input_stack_entries", "-1"},
        {"resource", "max_resources", "2147483647"},
        {"graphics", "max_draw_calls", "-1"},
        {"graphics", "max_characters", "2147483647"},
        {"graphics", "max_font_batches", "-1"},
        {"gui", "max_count", "-1"},
        {"gui", "max_animation_count", "2147483647"},
        {"gui", "max_particlefx_count", "-1"},
        {"mesh", "max_count", "2147483647"},
        {"tilemap", "max_count", "-1"},
        {"tilemap", "max_tile_count", "2147483647"},
        {"sound", "max_component_count", "-1"},
        {"spine", "max_count", "2147483647"},
        {"websocket", "max_connections", "2147483647"},
        {"model", "max_bone_matrix_texture_width", "0"},
        {"model", "max_bone_matrix_texture_height", "65536"},
        {"engine", "fixed_update_frequency", "2147483647"},
    };
    for (const Case& c : cases)
    {
        const std::string key = std::string(c.m_Section) + "." + c.m_Name;
        const std::string project = WriteText(Content("program_count_" + key + ".projectc"),
                                              std::string("[bootstrap]\nmain_collection = /game/exit.collectionc\n[") + c.m_Section +
                                                  "]\n" + c.m_Name + " = " + c.m_Value + "\n");
        const ProgramRun run = RunProgram("'" + project + "'");
        EXPECT_EQ(3, run.m_ExitCode) << key << "\n" << run.m_Stderr;
        EXPECT_NE(std::string::npos, run.m_Stderr.find("The project setting '" + key + "' (" + c.m_Value + ") is outside "))
            << key << "\n" << run.m_Stderr;
    }
}

// A longest frame step that is not above 0 (NaN among them) would stop the
// game's time or leave the count of its frames undefined.
TEST(Program, MaxTimeStepNotAboveZeroUsesTheDefault)
{
    for (const char* value : {"nan", "0", "-1"})
    {
        const std::string project = WriteText(Content(std::string("program_max_time_step_") + value + ".projectc"),
                                              std::string("[bootstrap]\nmain_collection = /game/exit.collectionc\n"
                                                          "[engine]\nmax_time_step = ") +
                                                  value + "\n");
        const ProgramRun run = RunProgram("'" + project + "'");
        EXPECT_EQ(3, run.m_ExitCode) << value << "\n" << run.m_Stderr;
        EXPECT_NE(std::string::npos, run.m_Stderr.find("The project setting 'engine.max_time_step' ("))
            << value << "\n" << run.m_Stderr;
        EXPECT_NE(std::string::npos, run.m_Stderr.find(") is not above 0; using the default")) << value << "\n" << run.m_Stderr;
    }
}

// A component type that refuses its settings ends start-up with its line;
// the types made before it are destroyed, the others are not touched.
TEST(Program, RefusedComponentTypeEndsStartup)
{
    const std::string project = WriteText(Content("program_gui_instances.projectc"),
                                          "[bootstrap]\nmain_collection = /game/exit.collectionc\n[gui]\nmax_instance_count = -1\n");
    const ProgramRun run = RunProgram("'" + project + "'");
    EXPECT_EQ(1, run.m_ExitCode) << run.m_Stderr;
    EXPECT_NE(std::string::npos, run.m_Stderr.find("`gui.max_instance_count` has a maximum value of 128, but it is set to -1"))
        << run.m_Stderr;
}

// A shipping run keeps the reverse hash table off, whatever extensions it
// links: hashes and URLs print their decimal hashes.
TEST(Program, HashesReadUnknownInTheShippingProgram)
{
    const std::string project = WriteText(Content("program_hash_text.projectc"), "[bootstrap]\nmain_collection = /game/exit.collectionc\n");
    // Script output is at debug severity.
    const ProgramRun run = RunProgram("--verbose '" + project + "'");
    EXPECT_EQ(3, run.m_ExitCode) << run.m_Stderr;
    const std::string unknown_x = "<unknown:" + std::to_string(dmHashString64("x")) + ">";
    EXPECT_NE(std::string::npos,
              run.m_Stderr.find("exit probe hash: [" + unknown_x + "] url: [exit:<unknown:" + std::to_string(dmHashString64("/probe")) +
                                ">#<unknown:" + std::to_string(dmHashString64("script")) + ">]"))
        << run.m_Stderr;
}
