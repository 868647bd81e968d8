#include "dlib.h"

namespace dLib
{
    static bool g_DebugMode = false;

    void SetDebugMode(bool debug_mode)
    {
        g_DebugMode = debug_mode;
    }

    bool IsDebugMode()
    {
        return g_DebugMode;
    }
}
