/*
 * Checks that registered engine messages are found by the hash of their snake case name and keep
 * their expected struct sizes.
 */
#include <gtest/gtest.h>

#include "ddf/ddf.h"
#include "dlib/hash.h"
#include "engine/engine_ddf.h"

TEST(EngineMessages, RegisteredByName)
{
    dmDDF::RegisterAllTypes();
    EXPECT_EQ(dmEngineDDF::RunScript::m_DDFDescriptor, dmDDF::GetDescriptorFromHash(dmHashString64("run_script")));
    // The C++ struct name is not a lookup key.
    EXPECT_EQ(nullptr, dmDDF::GetDescriptorFromHash(dmHashString64("RunScript")));
    EXPECT_EQ(dmEngineDDF::HideApp::m_DDFDescriptor, dmDDF::GetDescriptorFromHash(dmHashString64("hide_app")));
    EXPECT_EQ(1u, dmEngineDDF::HideApp::m_DDFDescriptor->m_Size);
    EXPECT_EQ(312u, dmEngineDDF::RunScript::m_DDFDescriptor->m_Size);
}
