#ifndef GRAPHICS_TEST_GL_CALL_RECORDER_H
#define GRAPHICS_TEST_GL_CALL_RECORDER_H

// Records the GL calls that reach the GL library. A test executable wraps
// the entry points it wants to see with GL_RECORDED_CALL (once per
// executable: the wrapper is the symbol the adapter links against) and
// collects what a piece of code sent with Recorded().

#include <dlfcn.h>
#include <functional>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include "graphics/opengl/graphics_opengl_private.h"

namespace graphicstest
{
    struct CallLog
    {
        bool                     m_Recording = false;
        std::vector<std::string> m_Calls;
    };

    inline CallLog& GetCallLog()
    {
        static CallLog log;
        return log;
    }

    // "name(0x1,0x2)": the call as it is recorded.
    inline std::string Call(const char* name, std::vector<uint32_t> args)
    {
        std::string text = std::string(name) + "(";
        for (size_t i = 0; i < args.size(); ++i)
        {
            char arg[16];
            snprintf(arg, sizeof(arg), "%s0x%x", i ? "," : "", args[i]);
            text += arg;
        }
        return text + ")";
    }

    inline void Record(const char* name, std::vector<uint32_t> args)
    {
        CallLog& log = GetCallLog();
        if (log.m_Recording)
            log.m_Calls.push_back(Call(name, args));
    }

    template <typename F>
    F RealGLFunction(const char* name)
    {
        void* address = dlsym(RTLD_NEXT, name);
        if (!address)
            abort();
        return (F)address;
    }

    // The wrapped calls that reached GL during 'body'.
    inline std::vector<std::string> Recorded(std::function<void()> body)
    {
        CallLog& log = GetCallLog();
        log.m_Calls.clear();
        log.m_Recording = true;
        body();
        log.m_Recording = false;
        return log.m_Calls;
    }

    // The recorded calls with this name.
    inline std::vector<std::string> Named(const std::vector<std::string>& calls, const char* name)
    {
        const std::string prefix = std::string(name) + "(";
        std::vector<std::string> named;
        for (const std::string& call : calls)
        {
            if (call.compare(0, prefix.size(), prefix) == 0)
                named.push_back(call);
        }
        return named;
    }
}

// A wrapped GL entry point: record, then call the GL library.
#define GL_RECORDED_CALL(ret, name, params, record_args, call_args)                       \
    extern "C" GL_APICALL ret GL_APIENTRY name params                                     \
    {                                                                                     \
        typedef ret(GL_APIENTRY * Fn) params;                                             \
        static Fn real = graphicstest::RealGLFunction<Fn>(#name);                         \
        graphicstest::Record(#name, std::vector<uint32_t> record_args);                   \
        return real call_args;                                                            \
    }

#endif
