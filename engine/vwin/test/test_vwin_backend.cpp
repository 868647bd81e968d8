// Choosing the back end: a window that cannot open leaves the way to the
// headless back end open. The back end is process-wide, so this test has a
// process of its own.

#include "uikit/shell_standin.h"

#include <gtest/gtest.h>

#include <stdlib.h>

TEST(Backend, DesktopWithoutADisplayFallsBackToHeadless)
{
    // SDL's offscreen driver is what SDL picks when no display answers.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    UIKitStandinParams params;
    UIKitStandinParamsInitialize(&params);
    params.m_Backend = UIKIT_BACKEND_DESKTOP;
    UIKitStandinSetParams(&params);
    EXPECT_FALSE(UIKitStandinBackendReady());
    EXPECT_FALSE(UIKitStandinBackendReady()); // not tried again

    params.m_Backend = UIKIT_BACKEND_HEADLESS;
    UIKitStandinSetParams(&params);
    EXPECT_TRUE(UIKitStandinBackendReady());

    // The running back end stays.
    params.m_Backend = UIKIT_BACKEND_DESKTOP;
    UIKitStandinSetParams(&params);
    EXPECT_TRUE(UIKitStandinBackendReady());
    unsetenv("SDL_VIDEODRIVER");
}
