#ifndef DM_DLIB_H
#define DM_DLIB_H

#include <stdint.h>

// Library-wide debug-mode flag and optional-feature query.
namespace dLib
{
    // Written once at start-up, before other threads exist.
    void SetDebugMode(bool debug_mode);
    bool IsDebugMode();

    // True when every bit of mask is a supported feature (bits 0-4, all
    // present in this build).
    bool FeaturesSupported(uint32_t mask);
}

#endif
