// The store stand-in: product requests, payment outcomes on the store's
// thread, finishing, restoring and unfinished transactions kept in a file.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "storekit/storekit.h"

namespace
{
    // These tests drive the payment queue and product requests, let the store's thread finish its
    // work, then compare what the callbacks wrote down as one line of text. Delegate does this for
    // product requests and Observer for transactions, and both build short tokens whose order
    // matters. The fixture gives each test its own directory and transactions file, a small
    // catalogue and one registered observer. Because callbacks run on another thread, a test has
    // to wait for the store to go idle before it reads any text. Setting the same transactions
    // file again plays the part of a restarted program.
    class Delegate : public SKProductsRequestDelegate
    {
    public:
        void ProductsRequestDidReceiveResponse(SKProductsRequest*, const SKProductsResponse& response) override
        {
            for (const SKProduct& p : response.m_Products)
                m_Text += p.m_ProductIdentifier + " ";
            for (const std::string& id : response.m_InvalidProductIdentifiers)
                m_Text += "!" + id + " ";
        }
        void RequestDidFailWithError(SKProductsRequest*, const SKError& error) override { m_Text += "failed:" + error.m_LocalizedDescription; }
        void RequestDidFinish(SKProductsRequest*) override { m_Text += "finished"; }
        std::string m_Text;
    };

    class Observer : public SKPaymentTransactionObserver
    {
    public:
        // Writes each transaction as "product:state", then "/code" if it has an error and "<id" if
        // it has an original, then a space. A cancelled payment reads "cancel_me:2/2 " and a
        // restored one "gems:3<id ".
        void PaymentQueueUpdatedTransactions(SKPaymentQueue*, const std::vector<SKPaymentTransaction*>& transactions) override
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (SKPaymentTransaction* t : transactions)
            {
                m_Text += t->m_ProductIdentifier + ":" + std::to_string(t->m_State);
                if (t->m_HasError)
                    m_Text += "/" + std::to_string(t->m_Error.m_Code);
                if (t->m_Original)
                    m_Text += "<" + t->m_Original->m_TransactionIdentifier;
                m_Text += " ";
                m_OnMainThread |= std::this_thread::get_id() == m_Main;
                // The snapshot is used after this callback returns, so the observer takes a
                // reference of its own; the destructor gives it back.
                t->Retain();
                m_Last.push_back(t);
            }
        }
        void PaymentQueueRemovedTransactions(SKPaymentQueue*, const std::vector<SKPaymentTransaction*>& transactions) override
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (SKPaymentTransaction* t : transactions)
                m_Text += "removed:" + t->m_ProductIdentifier + " ";
        }
        ~Observer() override
        {
            for (SKPaymentTransaction* t : m_Last)
                t->Release();
        }
        // Returns the text gathered since the last call and empties it, but leaves m_Last growing.
        // The wait has to come before the lock: a callback needs m_Mutex, so waiting with it held
        // could block the store's thread for good.
        std::string Take()
        {
            SKStandinWaitIdle();
            std::lock_guard<std::mutex> lock(m_Mutex);
            std::string text = m_Text;
            m_Text.clear();
            return text;
        }
        std::mutex                         m_Mutex;
        std::string                        m_Text;
        std::vector<SKPaymentTransaction*> m_Last;
        // Taken when the observer is built, so it has to be built on the test's own thread for
        // m_OnMainThread to mean anything.
        std::thread::id                    m_Main = std::this_thread::get_id();
        bool                               m_OnMainThread = false;
    };
}

class StoreKitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into this array, so it has to be writable and not a
        // pointer to a literal.
        char dir[] = "/tmp/storekit_test_XXXXXX";
        m_Dir = mkdtemp(dir);
        m_File = m_Dir + "/StoreKit/transactions";
        SKStandinSetTransactionsFile(m_File);
        SKStandinReset();
        SKStandinSetProducts({{"gems", true, "Gems", true, "A pile", 0.99, "en_US@currency=USD"},
                              {"coins", false, "", true, "Coins", 1.99, "de_DE@currency=EUR"}});
        SKStandinSetProductsFailure("");
        // These two names are not in the product list; giving them an outcome is enough for their
        // payments to be taken instead of refused as unknown.
        SKStandinSetOutcome("cancel_me", SK_OUTCOME_CANCELLED);
        SKStandinSetOutcome("ask_parent", SK_OUTCOME_DEFERRED);
        SKPaymentQueue::DefaultQueue()->AddTransactionObserver(&m_Observer);
    }

    void TearDown() override
    {
        // The observer is a member of the fixture and dies after TearDown, so it leaves the queue
        // first. The wait then lets running work end before the directory is deleted.
        SKPaymentQueue::DefaultQueue()->RemoveTransactionObserver(&m_Observer);
        SKStandinWaitIdle();
        SKStandinReset();
        EXPECT_EQ(0, system(("rm -rf " + m_Dir).c_str()));
    }

    std::string m_Dir, m_File;
    Observer    m_Observer;
};

TEST_F(StoreKitTest, ProductRequestsLeaveOutUnknownIdentifiersOrFail)
{
    Delegate delegate;
    SKProductsRequest* request = new SKProductsRequest({"coins", "gems", "nothing"});
    request->SetDelegate(&delegate);
    request->Start();
    // The test drops its reference right after Start, so the request has to last without it until
    // its callbacks are done. The delegate lives on the stack and has to outlast the wait below.
    request->Release();
    SKStandinWaitIdle();
    EXPECT_EQ("coins gems !nothing finished", delegate.m_Text);

    SKStandinSetProductsFailure("Cannot connect to the store");
    Delegate failing;
    request = new SKProductsRequest({"gems"});
    request->SetDelegate(&failing);
    request->Start();
    request->Release();
    SKStandinWaitIdle();
    // A failed request gives the error alone: "finished" does not follow it.
    EXPECT_EQ("failed:Cannot connect to the store", failing.m_Text);
}

TEST_F(StoreKitTest, PaymentsReachTheObserverOnTheStoresThread)
{
    SKPaymentQueue* queue = SKPaymentQueue::DefaultQueue();
    queue->AddPayment("gems", 1);
    queue->AddPayment("cancel_me", 1);
    queue->AddPayment("ask_parent", 1);
    // Each payment is reported first as purchasing (0), then with its outcome: 1 purchased, 2
    // failed, 4 deferred. The payments do not interleave.
    EXPECT_EQ("gems:0 gems:1 cancel_me:0 cancel_me:2/2 ask_parent:0 ask_parent:4 ", m_Observer.Take());
    EXPECT_FALSE(m_Observer.m_OnMainThread);
    // Transactions hands out references which the caller has to release. The cancelled payment is
    // still among the three, as a failure stays in the queue until it is finished.
    std::vector<SKPaymentTransaction*> all = queue->Transactions();
    EXPECT_EQ(3u, all.size());
    for (SKPaymentTransaction* t : all)
        t->Release();

    // finishing removes; purchasing snapshots cannot be finished
    for (SKPaymentTransaction* t : m_Observer.m_Last)
        if (t->m_State == SKPaymentTransactionStateFailed)
            queue->FinishTransaction(t);
    EXPECT_EQ("removed:cancel_me ", m_Observer.Take());
    std::vector<SKPaymentTransaction*> left = queue->Transactions();
    ASSERT_EQ(2u, left.size());
    EXPECT_EQ("gems", left[0]->m_ProductIdentifier);
    EXPECT_EQ(SKPaymentTransactionStatePurchased, left[0]->m_State);
    EXPECT_FALSE(left[0]->m_TransactionIdentifier.empty());
    EXPECT_EQ(SKPaymentTransactionStateDeferred, left[1]->m_State);
    for (SKPaymentTransaction* t : left)
        t->Release();
}

TEST_F(StoreKitTest, UnfinishedTransactionsComeBackFromTheFile)
{
    SKPaymentQueue* queue = SKPaymentQueue::DefaultQueue();
    queue->AddPayment("gems", 1);
    m_Observer.Take();
    // a later run: the store reads its file again, a new observer hears of it
    SKStandinSetTransactionsFile(m_File);
    Observer later;
    queue->AddTransactionObserver(&later);
    // The purchase comes back in its settled state alone, with no purchasing step before it.
    EXPECT_EQ("gems:1 ", later.Take());
    ASSERT_EQ(1u, later.m_Last.size());
    queue->FinishTransaction(later.m_Last[0]);
    // Drops what m_Observer heard of the reload and the removal, so that the last check sees the
    // restore alone.
    m_Observer.Take();
    // Off the queue, but still in scope: its snapshot supplies the purchase's identifier further
    // down.
    queue->RemoveTransactionObserver(&later);

    Observer after_finish;
    SKStandinSetTransactionsFile(m_File);
    queue->AddTransactionObserver(&after_finish);
    EXPECT_EQ("", after_finish.Take());
    queue->RemoveTransactionObserver(&after_finish);

    // restoring brings the purchase back with it as the original
    std::string purchase_id = later.m_Last[0]->m_TransactionIdentifier;
    queue->RestoreCompletedTransactions();
    EXPECT_EQ("gems:3<" + purchase_id + " ", m_Observer.Take());
}

// A record longer than any line buffer reads back whole.
TEST_F(StoreKitTest, LongProductIdentifiersComeBackFromTheFile)
{
    SKPaymentQueue* queue = SKPaymentQueue::DefaultQueue();
    const std::string id(5000, 'p');
    // Without an outcome this name would count as unknown, and its payment would leave no record
    // to read back.
    SKStandinSetOutcome(id, SK_OUTCOME_PURCHASED);
    queue->AddPayment(id, 1);
    m_Observer.Take();
    SKStandinSetTransactionsFile(m_File);
    Observer later;
    queue->AddTransactionObserver(&later);
    later.Take();
    ASSERT_EQ(1u, later.m_Last.size());
    EXPECT_EQ(id, later.m_Last[0]->m_ProductIdentifier);
    queue->RemoveTransactionObserver(&later);
}

// Payments for products the store does not sell fail, and the store keeps
// nothing of them: not in memory, not in its file, not for a restore.
TEST_F(StoreKitTest, PaymentsForUnknownProductsFailAndAreNotKept)
{
    SKPaymentQueue* queue = SKPaymentQueue::DefaultQueue();
    queue->AddPayment("gems", 1);
    m_Observer.Take();
    struct stat before, after;
    // The file's size with just the gems purchase in it, the baseline for the refused payments.
    ASSERT_EQ(0, stat(m_File.c_str(), &before));
    for (int i = 0; i < 50; ++i)
        queue->AddPayment("unknown" + std::to_string(i), 1);
    queue->AddPayment(std::string(1 << 20, 'u'), 1);
    m_Observer.Take();
    int refused = 0;
    // The condition adds 1 or 0. Purchasing snapshots and the gems purchase add nothing, which
    // leaves 50 numbered names and the one of 1,048,576 bytes: 51.
    for (SKPaymentTransaction* t : m_Observer.m_Last)
        refused += t->m_State == SKPaymentTransactionStateFailed && t->m_Error.m_Code == SKErrorStoreProductNotAvailable;
    EXPECT_EQ(51, refused);

    std::vector<SKPaymentTransaction*> all = queue->Transactions();
    // Unlike a cancelled payment, a refused one is gone without being finished.
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ("gems", all[0]->m_ProductIdentifier);
    for (SKPaymentTransaction* t : all)
        t->Release();
    ASSERT_EQ(0, stat(m_File.c_str(), &after));
    EXPECT_EQ(before.st_size, after.st_size);
    queue->RestoreCompletedTransactions();
    std::string restored = m_Observer.Take();
    EXPECT_EQ(0u, restored.find("gems:3<")) << restored;
    // Each event ends in one space and gems has none in its name, so one space means one event.
    EXPECT_EQ(1, std::count(restored.begin(), restored.end(), ' ')) << restored;
}

TEST_F(StoreKitTest, StorefrontAndReview)
{
    SKStorefront storefront;
    SKStandinSetStorefront("SWE");
    EXPECT_TRUE(SKPaymentQueue::DefaultQueue()->Storefront(&storefront));
    EXPECT_EQ("SWE", storefront.m_CountryCode);
    SKStandinSetStorefront("");
    EXPECT_FALSE(SKPaymentQueue::DefaultQueue()->Storefront(&storefront));
    SKStandinSetStorefront("USA");
    // The counters are compared with their earlier values, so calls made before this test do not
    // matter.
    uint32_t reviews = SKStandinReviewRequests();
    SKStoreReviewControllerRequestReview();
    EXPECT_EQ(reviews + 1, SKStandinReviewRequests());
    uint32_t registrations = SKStandinAdNetworkRegistrations();
    SKAdNetworkRegisterAppForAdNetworkAttribution();
    EXPECT_EQ(registrations + 1, SKStandinAdNetworkRegistrations());
    EXPECT_EQ(reviews + 1, SKStandinReviewRequests());
}

// What the store keeps is bounded by what was bought: a purchase's restore
// stands in for its earlier one not yet finished. A change is appended to
// the file, not the file rewritten.
TEST_F(StoreKitTest, RecordsStayBoundedAndChangesAreAppended)
{
    SKPaymentQueue* queue = SKPaymentQueue::DefaultQueue();
    for (int i = 0; i < 5; ++i)
        queue->AddPayment("gems", 1);
    for (int i = 0; i < 20; ++i)
        queue->RestoreCompletedTransactions();
    SKStandinWaitIdle();
    m_Observer.Take();
    std::vector<SKPaymentTransaction*> all = queue->Transactions();
    int restored = 0;
    for (SKPaymentTransaction* t : all)
    {
        restored += t->m_State == SKPaymentTransactionStateRestored;
        t->Release();
    }
    EXPECT_EQ(5, restored);
    // Five purchases and one restore for each make 10. Were every restore kept, 20 rounds would
    // leave 100 restored records besides the purchases.
    EXPECT_EQ(10u, all.size());

    // finishing one of many long records appends one short line
    const std::string id(5000, 'q');
    SKStandinSetOutcome(id, SK_OUTCOME_PURCHASED);
    for (int i = 0; i < 20; ++i)
        queue->AddPayment(id, 1);
    SKStandinWaitIdle();
    m_Observer.Take();
    struct stat before, after;
    ASSERT_EQ(0, stat(m_File.c_str(), &before));
    // The last snapshot is the twentieth long payment in its purchased state. No wait follows, so
    // the change has to be in the file when FinishTransaction returns.
    queue->FinishTransaction(m_Observer.m_Last.back());
    ASSERT_EQ(0, stat(m_File.c_str(), &after));
    EXPECT_GT(after.st_size, before.st_size);
    // One record holds a name of 5000 bytes, so growth under 64 bytes rules out writing any record
    // again, and a file rewritten without the finished one would have shrunk.
    EXPECT_LT(after.st_size, before.st_size + 64);

    // read again, the file gives the same records
    SKStandinSetTransactionsFile(m_File);
    std::vector<SKPaymentTransaction*> again = queue->Transactions();
    // Ten gems records and 19 of the 20 long ones: the appended line has to cancel its record on
    // reading.
    EXPECT_EQ(10u + 19u, again.size());
    for (SKPaymentTransaction* t : again)
        t->Release();
}
