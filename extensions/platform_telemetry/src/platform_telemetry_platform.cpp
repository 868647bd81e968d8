// This platform has no start-up telemetry: the markers do nothing.

#include "platform_telemetry_private.h"

namespace PlatformTelemetry
{
    ExtensionResult Initialize()
    {
        return EXTENSION_RESULT_OK;
    }

    void LoadingStarted()
    {
    }

    void GameplayStarted()
    {
    }
}
