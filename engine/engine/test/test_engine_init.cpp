// The process-wide start-up order of dmEngineInitialize. The test program
// is linked with --wrap for the four start-up calls (see CMakeLists.txt), so
// each call reaches a recorder here first and then the real function.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash/crash.h"
#include "dlib/log.h"
#include "dlib/socket.h"
#include "engine/engine.h"

namespace
{
    std::vector<std::string>& Calls()
    {
        static std::vector<std::string> calls;
        return calls;
    }
}

// The linker's names for dmCrash::Init, dmDDF::RegisterAllTypes,
// dmSocket::Initialize and dmLog::LogInitialize.
extern "C"
{
    void __real__ZN7dmCrash4InitEPKcS1_(const char* version, const char* hash);
    void __real__ZN5dmDDF16RegisterAllTypesEv();
    dmSocket::Result __real__ZN8dmSocket10InitializeEv();
    void __real__ZN5dmLog13LogInitializeEPKNS_9LogParamsE(const dmLog::LogParams* params);

    void __wrap__ZN7dmCrash4InitEPKcS1_(const char* version, const char* hash)
    {
        Calls().push_back("crash handler");
        __real__ZN7dmCrash4InitEPKcS1_(version, hash);
    }

    void __wrap__ZN5dmDDF16RegisterAllTypesEv()
    {
        Calls().push_back("data-definition types");
        __real__ZN5dmDDF16RegisterAllTypesEv();
    }

    dmSocket::Result __wrap__ZN8dmSocket10InitializeEv()
    {
        Calls().push_back("sockets");
        return __real__ZN8dmSocket10InitializeEv();
    }

    void __wrap__ZN5dmLog13LogInitializeEPKNS_9LogParamsE(const dmLog::LogParams* params)
    {
        Calls().push_back("log");
        __real__ZN5dmLog13LogInitializeEPKNS_9LogParamsE(params);
    }
}

TEST(EngineInitialize, CrashHandlerThenTypesThenSocketsThenLog)
{
    Calls().clear();
    EXPECT_EQ(0, dmEngineInitialize());
    const std::vector<std::string> expected = {"crash handler", "data-definition types", "sockets", "log"};
    EXPECT_EQ(expected, Calls());
    EXPECT_TRUE(dmCrash::IsInitialized());
    dmEngineFinalize();
}
