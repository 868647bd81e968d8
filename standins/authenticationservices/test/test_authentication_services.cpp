// The sign-in stand-in's record: the calls in order, bounded.

#include <gtest/gtest.h>

#include "authenticationservices/authentication_services.h"

// A game that asks for a credential state every frame for hours keeps a
// bounded record: the latest calls, each line cut to a bounded length.
TEST(AuthenticationServices, KeepsTheLatestCallsBounded)
{
    int32_t answers = 0;
    for (int i = 0; i < 5001; ++i)
        AuthenticationServices::GetCredentialState(std::to_string(i), [&answers](int32_t) { ++answers; });
    AuthenticationServices::GetCredentialState(std::string(100000, 'u'), [&answers](int32_t) { ++answers; });
    EXPECT_EQ(5002, answers);
    std::vector<std::string> recorded = ASStandinRecorded();
    ASSERT_EQ(1024u, recorded.size());
    EXPECT_EQ("state 3978", recorded.front());
    EXPECT_EQ("state 5000", recorded[recorded.size() - 2]);
    EXPECT_LT(recorded.back().size(), 4200u);
    EXPECT_EQ(0u, recorded.back().find("state uuu"));
}
