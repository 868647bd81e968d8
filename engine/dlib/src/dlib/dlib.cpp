// The library's debug mode and feature flags. Main thread at start-up.

#include "dlib.h"

namespace dLib
{
    static bool g_DebugMode = false;

    // The five optional features, bits 0-4.
    static const uint32_t SUPPORTED_FEATURES = 0x1F;

    void SetDebugMode(bool debug_mode)
    {
        g_DebugMode = debug_mode;
    }

    bool IsDebugMode()
    {
        return g_DebugMode;
    }

    bool FeaturesSupported(uint32_t mask)
    {
        return (mask & ~SUPPORTED_FEATURES) == 0;
    }
}
