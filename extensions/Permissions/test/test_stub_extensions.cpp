// The registration-only extensions: they join the extension list, walk
// through every lifecycle step and log only their registration lines.
#include <gtest/gtest.h>

#include "captured_log.h"
#include "extension/extension.h"

// Registers three extensions through their plain functions, then drives the extension list through
// application start, initialise, update and both finalise steps, expecting 0 from each. The log is
// captured across these steps and then searched for two registration lines.
void LuaPreprocessor();
void AndroidApplication();
void PermissionsExt();

TEST(StubExtensions, RegisterAndWalkTheLifecycle)
{
    LuaPreprocessor();
    AndroidApplication();
    PermissionsExt();
    ExtensionAppParams app_params;
    ExtensionParams params;
    ExtensionAppParamsInitialize(&app_params);
    ExtensionParamsInitialize(&params);
    // Created ahead of the lifecycle steps, since the Permissions line is logged by its initialise
    // callback and not at registration.
    CapturedLog log;
    EXPECT_EQ(0, dmExtension::AppInitialize(&app_params));
    EXPECT_EQ(0, dmExtension::Initialize(&params));
    EXPECT_EQ(0, dmExtension::Update(&params));
    EXPECT_EQ(0, dmExtension::Finalize(&params));
    EXPECT_EQ(0, dmExtension::AppFinalize(&app_params));
    EXPECT_TRUE(log.Contains("ANDROIDAPPLICATION: android_application_extension: AppInitialize")) << log.Text();
    EXPECT_TRUE(log.Contains("PERMISSIONSEXT: Registered extension Permissions (null)")) << log.Text();
    ExtensionParamsFinalize(&params);
    ExtensionAppParamsFinalize(&app_params);
}
