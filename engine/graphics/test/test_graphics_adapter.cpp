// Adapter registry and installation. Installation happens once per process,
// so every scenario registers and installs in a child process of its own.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "assert_regex.h"
#include "captured_log.h"
#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"
#include "graphics_test_util.h"

using namespace dmGraphics;
using namespace graphicstest;

namespace
{
    // Ends the child with 0 when every check held, else prints the first
    // failed check and ends with 1.
    struct Checks
    {
        // Keeps the label of the first failed check and ignores later ones, which are often just
        // consequences of it. The scenario runs on to the end either way, so a check does not
        // protect the statements after it.
        void operator()(bool ok, const char* what)
        {
            if (!ok && m_Failed.empty())
                m_Failed = what;
        }
        // exit does not unwind the stack: locals still alive in the child are not destroyed, so a
        // scenario must not rely on their destructors.
        [[noreturn]] void Exit()
        {
            // gtest shows the child's stderr when an exit test fails, which is how the label
            // reaches the reader.
            if (!m_Failed.empty())
                fprintf(stderr, "failed: %s\n", m_Failed.c_str());
            exit(m_Failed.empty() ? 0 : 1);
        }
        // Empty means that no check has failed, so a label must not be empty or its failure would
        // count as success.
        std::string m_Failed;
    };

    // Pairs an adapter with the answer its support callback gives.
    struct TestAdapter
    {
        GraphicsAdapter m_Adapter;
        bool            m_Supported;
    };

    // Static storage, because the registry hands back the very pointers it was given: the adapters
    // have to outlive their registration.
    TestAdapter g_Adapters[4];

    // The callback takes no argument, so the slot number is a template parameter: every slot gets
    // a function of its own that reads its own flag.
    template <int N>
    bool IsSupported()
    {
        return g_Adapters[N].m_Supported;
    }

    // With every entry null the table is enough to install an adapter, but a scenario using it
    // must not call a graphics function that goes through the table.
    GraphicsAdapterFunctionTable EmptyTable()
    {
        GraphicsAdapterFunctionTable table;
        memset(&table, 0, sizeof(table));
        return table;
    }

    HContext NoContext() { return 0; }

    // Fills slot N before registering it, so that family and support are in place when the
    // registry looks at them. A lower priority value is preferred. Calling it again with the same
    // N passes the same adapter pointer, which RegisteringTwiceKeepsTheList uses.
    template <int N>
    void Register(AdapterFamily family, int8_t priority, bool supported)
    {
        g_Adapters[N].m_Adapter.m_AdapterFamily = family;
        g_Adapters[N].m_Supported = supported;
        RegisterGraphicsAdapter(&g_Adapters[N].m_Adapter, IsSupported<N>, EmptyTable, NoContext, priority);
    }

    const char* const INSTALLED_OPENGL = "Installed graphics device 'ADAPTER_FAMILY_OPENGL'";
}

// Lookup ignores case, as "opengl" and "OpenGL" show. The DirectX family answers to "DX12", not to
// "directx", which therefore serves as the unknown name below.
TEST(AdapterFamily, Names)
{
    struct Case
    {
        const char*   m_Name;
        AdapterFamily m_Family;
    };
    const Case cases[] = {
        {"null", ADAPTER_FAMILY_NULL},       {"opengl", ADAPTER_FAMILY_OPENGL}, {"OpenGL", ADAPTER_FAMILY_OPENGL},
        {"OPENGLES", ADAPTER_FAMILY_OPENGLES}, {"vulkan", ADAPTER_FAMILY_VULKAN}, {"vendor", ADAPTER_FAMILY_VENDOR},
        {"webgpu", ADAPTER_FAMILY_WEBGPU},   {"DX12", ADAPTER_FAMILY_DIRECTX},  {"metal", ADAPTER_FAMILY_METAL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.m_Family, GetAdapterFamily(c.m_Name)) << c.m_Name;
    // The casts pick the overload: a plain 0 would fit both pointer types and not compile.
    EXPECT_EQ(ADAPTER_FAMILY_NONE, GetAdapterFamily((const char*)0));
    EXPECT_EQ(ADAPTER_FAMILY_NONE, GetAdapterFamily((GraphicsAdapter*)0));

    // An unknown name asks for the best adapter and says so.
    CapturedLog log;
    EXPECT_EQ(ADAPTER_FAMILY_NONE, GetAdapterFamily("directx"));
    EXPECT_TRUE(Contains(log.Text(), "Unknown graphics adapter 'directx'"));

    EXPECT_STREQ("ADAPTER_FAMILY_METAL", GetAdapterFamilyLiteral(ADAPTER_FAMILY_METAL));
    EXPECT_STREQ("ADAPTER_FAMILY_NONE", GetAdapterFamilyLiteral(ADAPTER_FAMILY_NONE));
    // NONE is -1 and has a literal, while 0 and 9 belong to no family and give the placeholder.
    EXPECT_STREQ("<unknown dmGraphics::AdapterFamily>", GetAdapterFamilyLiteral((AdapterFamily)0));
    EXPECT_STREQ("<unknown dmGraphics::AdapterFamily>", GetAdapterFamilyLiteral((AdapterFamily)9));
}

TEST(AdapterInstallDeathTest, OnlyOpenGLRegistered)
{
    struct Case
    {
        const char* m_Name;
        // Kept as a plain number and cast at the call; -1 is ADAPTER_FAMILY_NONE, the request for
        // the best adapter.
        int32_t     m_Family;
    };
    // OpenGL is the sole candidate, so all three requests end with it, even the one for family 8,
    // which has no registered adapter.
    const Case cases[] = {{"none", -1}, {"opengl", 2}, {"metal falls back", 8}};
    for (const Case& c : cases)
    {
        // The child checks the state before, during and after installation. A second install
        // reports success but keeps OpenGL and logs nothing, although it asks for Metal. The
        // feature checks at the end show two rules: VSYNC holds even with a feature word of 0, and
        // feature 10 is refused even with all 32 bits set, so the number is checked against a
        // limit and not just against its bit.
        EXPECT_EXIT(
            {
                Checks check;
                GraphicsAdapterOpenGL();
                check(GetRegisteredAdaptersCount() == 1, "one adapter");
                check(GetAdapterFamily(GetRegisteredAdapter(0)) == ADAPTER_FAMILY_OPENGL, "first is OpenGL");
                check(GetRegisteredAdapter(1) == 0, "no second");
                check(GetInstalledAdapterFamily() == ADAPTER_FAMILY_NONE, "none installed yet");
                {
                    CapturedLog log;
                    check(InstallAdapter((AdapterFamily)c.m_Family), "installs");
                    check(Contains(log.Text(), INSTALLED_OPENGL), "log line");
                }
                check(GetInstalledAdapterFamily() == ADAPTER_FAMILY_OPENGL, "installed OpenGL");
                check(g_functions.m_NewContext != 0 && g_functions.m_SetTextureAsync != 0, "table copied");
                {
                    CapturedLog log;
                    check(InstallAdapter(ADAPTER_FAMILY_METAL), "second install");
                    check(!Contains(log.Text(), "Installed graphics device"), "no second log line");
                }
                // VSYNC comes from the adapter, whatever the context says.
                GraphicsContext head;
                head.m_ContextFeatures = 0;
                check(IsContextFeatureSupported(&head, CONTEXT_FEATURE_VSYNC), "vsync");
                check(!IsContextFeatureSupported(&head, CONTEXT_FEATURE_TEXTURE_ARRAY), "no texture arrays");
                head.m_ContextFeatures = 0xFFFFFFFF;
                check(IsContextFeatureSupported(&head, CONTEXT_FEATURE_BC_ARRAY_TEXTURES), "bit 9");
                check(!IsContextFeatureSupported(&head, (ContextFeature)10), "feature 10");
                check.Exit();
            },
            testing::ExitedWithCode(0), "")
            << c.m_Name;
    }
}

TEST(AdapterInstallDeathTest, ByName)
{
    // An unknown name becomes ADAPTER_FAMILY_NONE, so the call warns and then installs the best
    // adapter instead of failing. One log has to hold both lines, hence a single capture around
    // the call.
    EXPECT_EXIT(
        {
            Checks check;
            GraphicsAdapterOpenGL();
            CapturedLog log;
            check(InstallAdapterByName("no-such-adapter"), "installs the best");
            std::string text = log.Text();
            check(Contains(text, "Unknown graphics adapter 'no-such-adapter'"), "warning");
            check(Contains(text, INSTALLED_OPENGL), "log line");
            check.Exit();
        },
        testing::ExitedWithCode(0), "");
}

TEST(AdapterInstallDeathTest, NothingSupported)
{
    // Two ways to find no adapter: an empty list, then a list whose one entry reports itself
    // unsupported. The second fails even though its family is requested by name. VSYNC is false
    // afterwards in spite of the full feature word, because there is no adapter to ask.
    EXPECT_EXIT(
        {
            Checks check;
            {
                CapturedLog log;
                check(!InstallAdapter(ADAPTER_FAMILY_NONE), "empty list");
                check(Contains(log.Text(), "Could not install a graphics adapter. No compatible adapter was found."), "error line");
            }
            Register<0>(ADAPTER_FAMILY_VULKAN, 0, false);
            check(!InstallAdapter(ADAPTER_FAMILY_VULKAN), "unsupported");
            check(GetInstalledAdapterFamily() == ADAPTER_FAMILY_NONE, "nothing installed");
            GraphicsContext head;
            head.m_ContextFeatures = 0xFFFFFFFF;
            check(!IsContextFeatureSupported(&head, CONTEXT_FEATURE_VSYNC), "no vsync without an adapter");
            check.Exit();
        },
        testing::ExitedWithCode(0), "");
}

// Covers the choice among several adapters: a supported adapter of the requested family wins
// whatever its priority, otherwise the lowest priority value among the supported ones does.
TEST(AdapterInstallDeathTest, PriorityAndFamily)
{
    struct Case
    {
        const char*   m_Name;
        AdapterFamily m_Request;
        AdapterFamily m_Installed;
    };
    // Registered: vendor (priority 3), webgpu (1, unsupported), metal (1),
    // vulkan (1), the last registered first in the list.
    const Case cases[] = {
        {"best", ADAPTER_FAMILY_NONE, ADAPTER_FAMILY_VULKAN}, // equal priority: met first
        {"requested", ADAPTER_FAMILY_VENDOR, ADAPTER_FAMILY_VENDOR},
        {"requested unsupported", ADAPTER_FAMILY_WEBGPU, ADAPTER_FAMILY_VULKAN},
        {"requested metal", ADAPTER_FAMILY_METAL, ADAPTER_FAMILY_METAL},
    };
    for (const Case& c : cases)
    {
        // The list is walked as vulkan, metal, webgpu, vendor. For "best", vulkan and metal tie at
        // 1 and vulkan is met first; vendor loses with 3. For webgpu the requested entry is
        // unsupported, so the same search gives vulkan again.
        EXPECT_EXIT(
            {
                Checks check;
                Register<0>(ADAPTER_FAMILY_VENDOR, 3, true);
                Register<1>(ADAPTER_FAMILY_WEBGPU, 1, false);
                Register<2>(ADAPTER_FAMILY_METAL, 1, true);
                Register<3>(ADAPTER_FAMILY_VULKAN, 1, true);
                check(GetRegisteredAdaptersCount() == 4, "four");
                check(GetRegisteredAdapter(0) == &g_Adapters[3].m_Adapter, "newest first");
                check(GetRegisteredAdapter(3) == &g_Adapters[0].m_Adapter, "oldest last");
                check(InstallAdapter(c.m_Request), "installs");
                check(GetInstalledAdapterFamily() == c.m_Installed, "family");
                check.Exit();
            },
            testing::ExitedWithCode(0), "")
            << c.m_Name;
    }
}

TEST(AdapterInstallDeathTest, RegisteringTwiceKeepsTheList)
{
    // Slot 1 is registered twice, with priority 1 and then 2. The count stays at 2 and index 1
    // still reaches slot 0, so the adapter was not linked in again, while its priority was
    // updated.
    EXPECT_EXIT(
        {
            Checks check;
            Register<0>(ADAPTER_FAMILY_VENDOR, 3, true);
            Register<1>(ADAPTER_FAMILY_METAL, 1, true);
            Register<1>(ADAPTER_FAMILY_METAL, 2, true);
            check(GetRegisteredAdaptersCount() == 2, "two");
            check(GetRegisteredAdapter(0) == &g_Adapters[1].m_Adapter, "newest first");
            check(GetRegisteredAdapter(1) == &g_Adapters[0].m_Adapter, "then the other");
            check(g_Adapters[1].m_Adapter.m_Priority == 2, "the second registration's priority");
            check.Exit();
        },
        testing::ExitedWithCode(0), "");
}

TEST(AdapterInstallDeathTest, PageCountNeedsAnAdapter)
{
    // The call takes a texture handle and no context, so it has to get the context from the
    // installed adapter and asserts when there is none. The handle's value plays no part here.
    EXPECT_DEATH(GetTexturePageCount(1), AssertRegex("g_adapter && \"No graphics adapter installed\""));
}

TEST(Adapter, FinalizeBeforeInstallation)
{
    // The other tests in this file install in child processes, so this one still finds the process
    // without an adapter.
    Finalize(); // no adapter, no table: nothing to call
}
