// The attribution stand-in: its record of calls, the customer id and
// stopped state it keeps, and deep links resolved on a chosen thread.

#include <thread>

#include <gtest/gtest.h>

#include "attributionsdk/attribution_sdk.h"
#include "foundation/foundation.h"

namespace
{
    // The tests call the shared Attribution instance and check three things: the recorded lines
    // with the values that can be read back, deep links arriving at a delegate, and the limits of
    // the record. The instance outlives each test, so the fixture resets it before and after.
    // RecordingDeepLinks copies what it is given, because the link it receives is valid only
    // during the call. Its fields have no lock, so a background delivery must be waited for before
    // they are read.
    class AttributionSdkTest : public ::testing::Test
    {
    protected:
        void SetUp() override { AttributionStandinReset(); }
        // Also drops the installed delegate, which is a local of the test body and no longer
        // exists by now.
        void TearDown() override { AttributionStandinReset(); }
        AttributionSdk::Attribution* Sdk() { return AttributionSdk::Attribution::SharedInstance(); }
    };

    class RecordingDeepLinks : public AttributionSdk::DeepLinkDelegate
    {
    public:
        void DidResolveDeepLink(const AttributionSdk::DeepLinkResult& result) override
        {
            m_Thread = std::this_thread::get_id();
            m_Status = result.m_Status;
            m_HadLink = result.m_DeepLink != 0;
            // The click event is turned into text at once, since the link cannot be read after the
            // callback returns.
            m_ClickEvent = result.m_DeepLink ? NSJSONSerializationWrite(result.m_DeepLink->m_ClickEvent) : "";
        }
        std::thread::id m_Thread;
        // No DeepLinkResultStatus has the value -1, so it shows that nothing has been delivered.
        int32_t         m_Status = -1;
        bool            m_HadLink = false;
        std::string     m_ClickEvent;
    };
}

TEST_F(AttributionSdkTest, RecordsCallsAndKeepsState)
{
    NSJSONValue values = NSJSONValue::Dictionary();
    // Set with price before item, so the expected event line proves that members are sorted.
    values.Set("price", NSJSONValue::Number(1.5));
    values.Set("item", NSJSONValue::String("sword"));
    Sdk()->SetDevKey("dev");
    Sdk()->SetAppleAppID("id42");
    Sdk()->WaitForATTUserAuthorization(30);
    Sdk()->SetIsStopped(true);
    EXPECT_TRUE(Sdk()->IsStopped());
    Sdk()->SetIsStopped(false);
    EXPECT_EQ("", Sdk()->CustomerUserID());
    Sdk()->SetCustomerUserID("c-1");
    EXPECT_EQ("c-1", Sdk()->CustomerUserID());
    Sdk()->LogEvent("buy", values);
    Sdk()->SetSharingFilterForPartners({"all"});
    AttributionSdk::ConsentData consent;
    // One flag differs from the defaults, so a mix-up between the four in the recorded line would
    // show.
    consent.m_IsUserSubjectToGDPR = true;
    Sdk()->SetConsentData(consent);
    Sdk()->HandleOpenURL("quarry://shop", {{AttributionSdk::OPEN_URL_OPTION_SOURCE_APPLICATION, "mail"}});
    Sdk()->ContinueUserActivity("NSUserActivityTypeBrowsingWeb", "https://q.example/shop");
    std::vector<std::string> expected = {
        "dev_key dev", "app_id id42", "wait_att 30", "stopped on", "stopped off", "customer_user_id c-1",
        "event buy {\"item\":\"sword\",\"price\":1.5}", "sharing_filter [all]",
        "consent gdpr=on data_usage=off ads_personalization=off ad_storage=off",
        "open_url quarry://shop UIApplicationOpenURLOptionsSourceApplicationKey=mail",
        "user_activity NSUserActivityTypeBrowsingWeb https://q.example/shop"};
    // Eleven calls give eleven lines; IsStopped and CustomerUserID are also called but leave none.
    EXPECT_EQ(expected, AttributionStandinTakeRecorded());
    std::string uid;
    // The reset in SetUp removed the identifier, so there is none until the test sets one.
    EXPECT_FALSE(Sdk()->GetAttributionUID(&uid));
    AttributionStandinSetUID("uid-7");
    EXPECT_TRUE(Sdk()->GetAttributionUID(&uid));
    EXPECT_EQ("uid-7", uid);
}

TEST_F(AttributionSdkTest, DeepLinksReachTheDelegateOnTheChosenThread)
{
    AttributionSdk::DeepLinkResult result;
    result.m_Status = AttributionSdk::DEEP_LINK_FOUND;
    AttributionSdk::DeepLink link;
    link.m_HasClickEvent = true;
    link.m_ClickEvent = NSJSONValue::Dictionary();
    link.m_ClickEvent.Set("media_source", NSJSONValue::String("promo"));
    // Without a delegate the link is dropped, not kept for one installed later; the test has to
    // resolve it again.
    EXPECT_FALSE(AttributionStandinResolve(result, &link, DISPATCH_CALLING_THREAD)) << "no delegate yet";
    RecordingDeepLinks delegate;
    Sdk()->SetDeepLinkDelegate(&delegate);
    // A delivery on the calling thread is finished when this returns, so the fields can be read
    // without a wait.
    ASSERT_TRUE(AttributionStandinResolve(result, &link, DISPATCH_CALLING_THREAD));
    EXPECT_EQ(std::this_thread::get_id(), delegate.m_Thread);
    EXPECT_TRUE(delegate.m_HadLink);
    EXPECT_EQ("{\"media_source\":\"promo\"}", delegate.m_ClickEvent);
    result.m_Status = AttributionSdk::DEEP_LINK_FAILURE;
    // The null link must clear m_HadLink, which the first delivery left true, so the later check
    // cannot pass on an old value.
    ASSERT_TRUE(AttributionStandinResolve(result, 0, DISPATCH_BACKGROUND));
    AttributionStandinWaitIdle();
    // The delegate ran on a worker thread; reading its fields is in order only because the wait
    // above has returned.
    EXPECT_NE(std::this_thread::get_id(), delegate.m_Thread);
    EXPECT_EQ(AttributionSdk::DEEP_LINK_FAILURE, delegate.m_Status);
    EXPECT_FALSE(delegate.m_HadLink);
}

// A key set anew every frame for hours keeps a bounded record: the latest
// calls, each line cut to a bounded length.
TEST_F(AttributionSdkTest, KeepsTheLatestCallsBounded)
{
    // Keys 0 to 5000 and the long key make 5002 lines. With 1024 kept, the first 3978 are dropped,
    // so the oldest left is "dev_key 3978" and key 5000 comes just before the long one.
    for (int i = 0; i < 5001; ++i)
        Sdk()->SetDevKey(std::to_string(i));
    Sdk()->SetDevKey(std::string(100000, 'k'));
    std::vector<std::string> recorded = AttributionStandinTakeRecorded();
    ASSERT_EQ(1024u, recorded.size());
    EXPECT_EQ("dev_key 3978", recorded.front());
    EXPECT_EQ("dev_key 5000", recorded[recorded.size() - 2]);
    // The full line would have 100008 characters. The check sets an upper limit and looks at the
    // start, not at the exact length of the cut.
    EXPECT_LT(recorded.back().size(), 4200u);
    EXPECT_EQ(0u, recorded.back().find("dev_key kkk"));
    EXPECT_TRUE(AttributionStandinTakeRecorded().empty());
}
