/*
 * Checks the context registry, which maps names to untyped pointers, first alone and then through
 * the two parameter records that carry it. Each test creates its own registry, fills it with
 * addresses of local variables, compares what the getters return and destroys it at the end. The
 * registry has to be destroyed last, because the records only refer to it.
 */
#include <gtest/gtest.h>

#include "dlib/hash.h"
#include "extension/context_registry.h"
#include "extension/extension.h"

#include <string>
#include <vector>

TEST(ContextRegistry, SetGetAndRemove)
{
    HContextRegistry registry = ContextRegistryCreate();
    // Only the addresses of these locals are stored and compared; their values are not read.
    int script = 0, lua = 0, other = 0;
    EXPECT_EQ(nullptr, ContextRegistryGet(registry, "script"));

    EXPECT_EQ(0, ContextRegistrySet(registry, "script", &script));
    // Set by hash but read back by name below, so the key for a name has to be its dmHashString64
    // value.
    EXPECT_EQ(0, ContextRegistrySetByHash(registry, dmHashString64("lua"), &lua));
    EXPECT_EQ(&script, ContextRegistryGet(registry, "script"));
    EXPECT_EQ(&lua, ContextRegistryGet(registry, "lua"));
    EXPECT_EQ(nullptr, ContextRegistryGet(registry, "unknown"));

    EXPECT_EQ(0, ContextRegistrySet(registry, "script", &other));
    EXPECT_EQ(&other, ContextRegistryGet(registry, "script"));

    // Setting null removes the entry, and doing so for a name that has none still returns 0. The
    // entry for lua must survive both.
    EXPECT_EQ(0, ContextRegistrySet(registry, "script", 0x0));
    EXPECT_EQ(nullptr, ContextRegistryGet(registry, "script"));
    EXPECT_EQ(0, ContextRegistrySet(registry, "never_set", 0x0));
    EXPECT_EQ(&lua, ContextRegistryGet(registry, "lua"));

    ContextRegistryDestroy(registry);
    ContextRegistryDestroy(0x0);
}

TEST(ContextRegistry, GrowsAsEntriesArrive)
{
    HContextRegistry registry = ContextRegistryCreate();
    // Sized once and not resized afterwards, so the element addresses handed to the registry stay
    // valid through the test.
    std::vector<int> contexts(100);
    for (size_t i = 0; i < contexts.size(); ++i)
        ContextRegistrySet(registry, ("context" + std::to_string(i)).c_str(), &contexts[i]);
    // Overwriting when full must not fail either.
    ContextRegistrySet(registry, "context0", &contexts[1]);
    for (size_t i = 1; i < contexts.size(); ++i)
        EXPECT_EQ(&contexts[i], ContextRegistryGet(registry, ("context" + std::to_string(i)).c_str())) << i;
    EXPECT_EQ(&contexts[1], ContextRegistryGet(registry, "context0"));
    ContextRegistryDestroy(registry);
}

TEST(ContextRegistry, ParameterRecordsHoldTheRegistry)
{
    HContextRegistry registry = ContextRegistryCreate();
    int graphics = 0;
    ContextRegistrySet(registry, "graphics", &graphics);

    ExtensionParams params;
    ExtensionParamsInitialize(&params);
    EXPECT_EQ(nullptr, params.m_ConfigFile);
    EXPECT_EQ(nullptr, params.m_L);
    EXPECT_EQ(nullptr, ExtensionParamsGetContextRegistry(&params));
    EXPECT_EQ(nullptr, ExtensionParamsGetContextByName(&params, "graphics"));
    ExtensionParamsSetContextRegistry(&params, registry);
    EXPECT_EQ(registry, ExtensionParamsGetContextRegistry(&params));
    EXPECT_EQ(&graphics, ExtensionParamsGetContextByName(&params, "graphics"));
    EXPECT_EQ(nullptr, ExtensionParamsGetContextByName(&params, "render"));
    // Finalising the record leaves the registry usable: the application record takes the same one
    // next, and the test itself destroys it.
    ExtensionParamsFinalize(&params);

    ExtensionAppParams app_params;
    ExtensionAppParamsInitialize(&app_params);
    EXPECT_EQ(0, app_params.m_ExitStatus);
    EXPECT_EQ(nullptr, ExtensionAppParamsGetContextRegistry(&app_params));
    ExtensionAppParamsSetContextRegistry(&app_params, registry);
    EXPECT_EQ(registry, ExtensionAppParamsGetContextRegistry(&app_params));
    ExtensionAppParamsFinalize(&app_params);

    ContextRegistryDestroy(registry);
}
