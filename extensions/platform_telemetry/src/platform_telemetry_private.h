#ifndef PLATFORM_TELEMETRY_PRIVATE_H
#define PLATFORM_TELEMETRY_PRIVATE_H

// The platform side of the start-up markers.

#include "extension/extension.h"

namespace PlatformTelemetry
{
    // 0 when the markers can be used; anything else fails the extension.
    ExtensionResult Initialize();
    void LoadingStarted();
    void GameplayStarted();
}

#endif
