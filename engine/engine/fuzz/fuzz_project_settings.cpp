// Project settings: every count setting (each read through
// dmConfigFile::GetCount, whose bounds the run learns) and every float
// setting the engine and its extensions read takes the value the input
// chooses for it (kept, 0, 1, -1, the bounds and their neighbours, the
// int32 extremes, NaN, infinities, the float extremes, raw bits; counts
// within their bounds at most 2^16), the
// first read of a key taking the next choice and later reads the same
// value, as one file would give. With those settings the real engine
// starts on the headless shell, builds the small world of the test content
// (sprites spawned every frame, particles, a GUI, a sound, a collection
// factory and a proxy's level) and steps it for a few frames. A start-up
// refused without a line naming a setting that was changed is a fault, and
// so is a count outside its bound that no line names.
// The program is linked with --wrap for the two GetCount functions (see
// CMakeLists.txt): each reaches the recorder here first, which lets the
// settings hook know a count is being read and within what bounds.

#include <float.h>
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dlib/configfile.h"
#include "engine_test_util.h"
#include "fuzz_refusal_lines.h"

namespace
{
    struct CountRead
    {
        bool m_Active;
        uint32_t m_Most;
        uint32_t m_Least;
    };

    thread_local CountRead t_CountRead = {false, 0, 0};

    // The most a count within its bounds is given. Each count's bound
    // holds its own pool, but a run sets every count at once: at 2^20 each
    // the pools together do not fit the 4 GiB the runs have.
    const uint32_t MOST_HELD = 1u << 16;

    // The choices of the current input and what they gave.
    struct Choices
    {
        std::mutex m_Mutex;
        const uint8_t* m_Data = 0;
        size_t m_Size = 0;
        size_t m_At = 0;
        std::map<std::string, int32_t> m_Counts;
        std::map<std::string, float> m_Floats;
        std::vector<std::string> m_Changed; // keys given a value other than their own
        std::vector<std::string> m_Outside; // count keys given a value outside a bound they were read with

        uint8_t Byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }

        uint32_t Word()
        {
            uint32_t word = 0;
            for (int i = 0; i < 4; ++i)
                word = word << 8 | Byte();
            return word;
        }

        int32_t Count(int32_t own, uint32_t most, uint32_t least)
        {
            switch (Byte() % 12)
            {
            case 1: return 0;
            case 2: return 1;
            case 3: return -1;
            case 4: return INT32_MAX;
            case 5: return INT32_MIN;
            case 6: return (int32_t)Held(most);
            case 7: return (int32_t)(most + 1);
            case 8: return (int32_t)least;
            case 9: return (int32_t)least - 1;
            case 10: return Byte();
            case 11:
            {
                const uint32_t word = Word();
                return (int32_t)(word >= least && word <= most ? Held(word) : word);
            }
            default: return own;
            }
        }

        // A count within its bounds, at most MOST_HELD.
        static uint32_t Held(uint32_t count) { return count < MOST_HELD ? count : MOST_HELD; }

        float Float(float own)
        {
            switch (Byte() % 12)
            {
            case 1: return 0.0f;
            case 2: return -0.0f;
            case 3: return NAN;
            case 4: return INFINITY;
            case 5: return -INFINITY;
            case 6: return FLT_MAX;
            case 7: return -FLT_MAX;
            case 8: return FLT_TRUE_MIN;
            case 9: return -1.0f;
            case 10: return (float)Byte();
            case 11:
            {
                const uint32_t bits = Word();
                float value;
                memcpy(&value, &bits, sizeof(value));
                return value;
            }
            default: return own;
            }
        }

        void Reset(const uint8_t* data, size_t size)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Data = data;
            m_Size = size;
            m_At = 0;
            m_Counts.clear();
            m_Floats.clear();
            m_Changed.clear();
            m_Outside.clear();
        }
    };

    Choices g_Choices;

    bool HookGetInt(HConfigFile, const char* key, int32_t result, int32_t* out)
    {
        const CountRead read = t_CountRead;
        if (!read.m_Active)
            return false;
        Choices& c = g_Choices;
        std::lock_guard<std::mutex> lock(c.m_Mutex);
        auto it = c.m_Counts.find(key);
        if (it == c.m_Counts.end())
        {
            it = c.m_Counts.emplace(key, c.Count(result, read.m_Most, read.m_Least)).first;
            if (it->second != result)
                c.m_Changed.push_back(key);
        }
        *out = it->second;
        if (*out < 0 || (uint32_t)*out < read.m_Least || (uint32_t)*out > read.m_Most)
            c.m_Outside.push_back(key);
        return true;
    }

    bool HookGetFloat(HConfigFile, const char* key, float result, float* out)
    {
        Choices& c = g_Choices;
        std::lock_guard<std::mutex> lock(c.m_Mutex);
        auto it = c.m_Floats.find(key);
        if (it == c.m_Floats.end())
        {
            it = c.m_Floats.emplace(key, c.Float(result)).first;
            if (memcmp(&it->second, &result, sizeof(result)) != 0)
                c.m_Changed.push_back(key);
        }
        *out = it->second;
        return true;
    }

    dmConfigFile::Hook g_Hook = {0, 0, 0, 0, HookGetInt, HookGetFloat};

    std::string g_Project;
    FuzzRefusalLines g_Refusals;
    const uint32_t TICKS = 4;

    // A refused start-up ends the process in the shell: the run goes on with
    // this stand-in, which does nothing until the shell's ticks run out.
    char g_NoEngine;
    bool g_Refused = false;

    void* EngineCreate(int argc, char** argv)
    {
        void* engine = enginetest::EngineCreate(argc, argv);
        g_Refused = engine == 0;
        return engine ? engine : &g_NoEngine;
    }

    void EngineDestroy(void* engine)
    {
        if (engine != &g_NoEngine)
            enginetest::EngineDestroy(engine);
    }

    int EngineUpdate(void* engine)
    {
        return engine == &g_NoEngine ? 0 : enginetest::EngineUpdate(engine);
    }

    void EngineGetResult(void* engine, int* run_action, int* exit_code, int* argc, char*** argv)
    {
        if (engine != &g_NoEngine)
            return dmEngineGetResult(engine, run_action, exit_code, argc, argv);
        if (run_action)
            *run_action = -1;
        if (exit_code)
            *exit_code = 1;
        if (argc)
            *argc = 0;
        if (argv)
            *argv = 0;
    }

    // The real engine on the headless shell for TICKS ticks; its exit code.
    int RunEngine()
    {
        UIKitStandinParams params = enginetest::Params(TICKS);
        UIKitStandinSetParams(&params);
        std::vector<std::string> args = {"quarrytide", g_Project};
        std::vector<char*> argv = shelltest::Argv(args);
        dmEngine::RunLoopParams run = {
            (int32_t)args.size(), argv.data(),    0, enginetest::AppCreate, enginetest::AppDestroy, EngineCreate, EngineDestroy,
            EngineUpdate,         EngineGetResult};
        return dmEngine::RunLoop(&run);
    }
}

extern "C"
{
    // The linker's names for the two dmConfigFile::GetCount functions.
    uint32_t __real__ZN12dmConfigFile8GetCountEP10ConfigFilePKcjjj(HConfigFile config, const char* key, uint32_t default_value,
                                                                   uint32_t most, uint32_t least);
    bool __real__ZN12dmConfigFile8GetCountEP10ConfigFilePKcjjjPi(HConfigFile config, const char* key, uint32_t default_value, uint32_t most,
                                                                 uint32_t least, int32_t* read);

    uint32_t __wrap__ZN12dmConfigFile8GetCountEP10ConfigFilePKcjjj(HConfigFile config, const char* key, uint32_t default_value,
                                                                   uint32_t most, uint32_t least)
    {
        const CountRead outer = t_CountRead;
        t_CountRead = {true, most, least};
        const uint32_t value = __real__ZN12dmConfigFile8GetCountEP10ConfigFilePKcjjj(config, key, default_value, most, least);
        t_CountRead = outer;
        return value;
    }

    bool __wrap__ZN12dmConfigFile8GetCountEP10ConfigFilePKcjjjPi(HConfigFile config, const char* key, uint32_t default_value, uint32_t most,
                                                                 uint32_t least, int32_t* read)
    {
        const CountRead outer = t_CountRead;
        t_CountRead = {true, most, least};
        const bool within = __real__ZN12dmConfigFile8GetCountEP10ConfigFilePKcjjjPi(config, key, default_value, most, least, read);
        t_CountRead = outer;
        return within;
    }

    int LLVMFuzzerInitialize(int*, char***)
    {
        // Headless, and no sound device (its library's allocations outlive a run).
        setenv("VK_UIKIT_BACKEND", "headless", 0);
        setenv("VK_AVFAUDIO_SINK", "null", 0);
        g_Project = enginetest::WriteProject("fuzz_project_settings", "[project]\ntitle = Settings fuzz\n"
                                                                      "[bootstrap]\nmain_collection = /world/world.collectionc\n");
        dmConfigFile::RegisterHook(&g_Hook);
        return g_Refusals.Open() ? 0 : 1;
    }

    int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
    {
        if (size > 1024)
            return 0;
        g_Choices.Reset(data, size);
        g_Refusals.Restart();
        const int result = RunEngine();
        std::lock_guard<std::mutex> lock(g_Choices.m_Mutex);
        if (result != 0 || g_Refused)
            g_Refusals.ExpectNamedOneOf(g_Choices.m_Changed, "the start-up with these settings");
        for (const std::string& key : g_Choices.m_Outside)
            g_Refusals.ExpectNamed(key.c_str());
        return 0;
    }
}
