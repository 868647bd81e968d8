#ifndef STOREKIT_STOREKIT_H
#define STOREKIT_STOREKIT_H

// Stand-in for the store framework: product requests, the payment queue
// with its transaction observers, finishing, restoring, the storefront and
// the review prompt. Answers come on the store's own background thread, in
// the order they were made. Transactions that are not finished are kept in
// a file and come again to every new observer, in this process or a later
// one, until they are finished.

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/foundation.h"

enum : int64_t
{
    SKErrorUnknown             = 0,
    SKErrorClientInvalid       = 1,
    SKErrorPaymentCancelled    = 2,
    SKErrorPaymentInvalid      = 3,
    SKErrorPaymentNotAllowed   = 4,
    SKErrorStoreProductNotAvailable = 5,
};

struct SKError
{
    int64_t     m_Code;
    std::string m_LocalizedDescription;
};

struct SKProduct
{
    std::string m_ProductIdentifier;
    bool        m_HasLocalizedTitle;
    std::string m_LocalizedTitle;
    bool        m_HasLocalizedDescription;
    std::string m_LocalizedDescription;
    double      m_Price;
    // "en_US@currency=USD": language, region and the currency.
    std::string m_PriceLocale;
};

struct SKProductsResponse
{
    std::vector<SKProduct>   m_Products;                  // in request order
    std::vector<std::string> m_InvalidProductIdentifiers;
};

class SKProductsRequest;

class SKProductsRequestDelegate
{
public:
    virtual ~SKProductsRequestDelegate() {}
    virtual void ProductsRequestDidReceiveResponse(SKProductsRequest* request, const SKProductsResponse& response) = 0;
    virtual void RequestDidFailWithError(SKProductsRequest* request, const SKError& error) = 0;
    // After a response (not after a failure).
    virtual void RequestDidFinish(SKProductsRequest* request) = 0;
};

class SKProductsRequest : public NSObject
{
public:
    explicit SKProductsRequest(const std::set<std::string>& identifiers) : m_Identifiers(identifiers), m_Delegate(0) {}
    // Not retained.
    void SetDelegate(SKProductsRequestDelegate* delegate) { m_Delegate = delegate; }
    // The request keeps itself alive until its delegate has been told.
    void Start();

private:
    std::set<std::string>      m_Identifiers;
    SKProductsRequestDelegate* m_Delegate;
};

enum SKPaymentTransactionState : int32_t
{
    SKPaymentTransactionStatePurchasing = 0,
    SKPaymentTransactionStatePurchased  = 1,
    SKPaymentTransactionStateFailed     = 2,
    SKPaymentTransactionStateRestored   = 3,
    SKPaymentTransactionStateDeferred   = 4,
};

class SKPaymentTransaction : public NSObject
{
public:
    std::string               m_ProductIdentifier;  // of the payment
    int32_t                   m_Quantity;
    SKPaymentTransactionState m_State;
    std::string               m_TransactionIdentifier; // purchased and restored ones
    bool                      m_HasDate;
    double                    m_Date;               // seconds since 1970
    bool                      m_HasError;           // failed ones
    SKError                   m_Error;
    SKPaymentTransaction*     m_Original;           // restored ones, retained
    // Identity in the store: each delivery hands out a fresh snapshot of
    // the transaction, so observers never see it change under them.
    uint64_t                  m_Serial;

    SKPaymentTransaction();
    ~SKPaymentTransaction() override;
};

class SKPaymentQueue;

class SKPaymentTransactionObserver
{
public:
    virtual ~SKPaymentTransactionObserver() {}
    virtual void PaymentQueueUpdatedTransactions(SKPaymentQueue* queue, const std::vector<SKPaymentTransaction*>& transactions) = 0;
    virtual void PaymentQueueRemovedTransactions(SKPaymentQueue* queue, const std::vector<SKPaymentTransaction*>& transactions) {}
};

struct SKStorefront
{
    std::string m_CountryCode; // ISO 3166-1 alpha-3, "USA"
};

class SKPaymentQueue : public NSObject
{
public:
    static SKPaymentQueue* DefaultQueue();

    // The observer gets every unfinished transaction at once (on the
    // store's thread), then every update. Not retained.
    void AddTransactionObserver(SKPaymentTransactionObserver* observer);
    // No call reaches the observer once this returns.
    void RemoveTransactionObserver(SKPaymentTransactionObserver* observer);

    // A payment for the product: purchasing, then the outcome the stand-in
    // has for the product (purchased unless set otherwise). A product that
    // is neither set nor given an outcome fails with
    // SKErrorStoreProductNotAvailable and is not kept.
    void AddPayment(const std::string& product_identifier, int32_t quantity);
    // Ends an unfinished transaction (observers hear of its removal);
    // purchasing ones cannot be finished.
    void FinishTransaction(SKPaymentTransaction* transaction);
    // Every purchase made so far comes again as restored, with the purchase
    // as its original; its restored transaction of an earlier restore that
    // is not finished yet is removed for it.
    void RestoreCompletedTransactions();

    // The unfinished transactions (retained for the caller).
    std::vector<SKPaymentTransaction*> Transactions();
    // False when the store has no storefront.
    bool Storefront(SKStorefront* storefront);
};

// The review prompt; counted by the stand-in.
void SKStoreReviewControllerRequestReview();

// Registration for the store's ad-network attribution; counted.
void SKAdNetworkRegisterAppForAdNetworkAttribution();

// Control ----------------------------------------------------------------------

enum SKStandinOutcome : int32_t
{
    SK_OUTCOME_PURCHASED = 0,
    SK_OUTCOME_CANCELLED = 1, // failed, SKErrorPaymentCancelled
    SK_OUTCOME_FAILED    = 2, // failed, SKErrorPaymentNotAllowed
    SK_OUTCOME_DEFERRED  = 3, // waits for approval, unfinished
};

// The products the store knows.
void SKStandinSetProducts(const std::vector<SKProduct>& products);
// Product requests fail with this text; empty: they answer.
void SKStandinSetProductsFailure(const std::string& failure);
void SKStandinSetOutcome(const std::string& product_identifier, SKStandinOutcome outcome);
// The store's thread waits this long before a payment's outcome.
void SKStandinSetPaymentDelay(uint32_t milliseconds);
// Empty: no storefront.
void SKStandinSetStorefront(const std::string& country_code);
// The file of unfinished transactions and purchases: read now (replacing
// what the store holds), each change appended to it (written anew when it
// holds many more lines than records). The default is
// "<Documents>/StoreKit/transactions".
void SKStandinSetTransactionsFile(const std::string& path);
// Forgets every transaction and purchase, and the file's content.
void SKStandinReset();
// Waits until the store's thread has delivered everything asked so far.
void SKStandinWaitIdle();
uint32_t SKStandinReviewRequests();
uint32_t SKStandinAdNetworkRegistrations();
uint32_t SKStandinFinishedCount();

#endif
