// The store side of the IAP extension: the products request delegate, the
// transaction observer and the conversion of store objects into records.

#include "iap.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Connects the store to the extension's command queues: store callbacks are copied into plain heap
// records and pushed as commands, and the Platform_ functions carry calls the other way.
// Transactions go from the observer through ProcessTransactions into m_PlatformQueue, which
// Platform_UpdateExtension flushes, while product lists go through the request delegate into the
// command queue of the object IAP_GetPlatform returns. With auto-finish off, a purchase is also
// retained in m_Pending, under m_PendingMutex, until Platform_ConsumeItem finishes it or Clear
// releases it. Init has to run before transactions can flow, because it opens the queue and adds
// the observer.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/hash.h"
#include "dlib/log.h"
#include "foundation/foundation.h"
#include "storekit/storekit.h"

#define LOG_DOMAIN "IAPEXT"

class IAP_ios;

class IAPPaymentTransactionObserver : public SKPaymentTransactionObserver
{
public:
    explicit IAPPaymentTransactionObserver(IAP_ios* iap) : m_IAP(iap) {}
    void PaymentQueueUpdatedTransactions(SKPaymentQueue* queue, const std::vector<SKPaymentTransaction*>& transactions) override;
    void PaymentQueueRemovedTransactions(SKPaymentQueue* queue, const std::vector<SKPaymentTransaction*>& transactions) override;

private:
    IAP_ios* m_IAP;
};

class IAP_ios : public IAP
{
public:
    IAP_ios()
    : IAP(PROVIDER_ID_APPLE),
      m_PlatformQueue(IAPCommandQueue::CLOSED),
      m_Observer(0)
    {
    }

    void Init(ExtensionParams* params) override
    {
        m_Pending.clear();
        // The queue is opened before the observer is added, because from then on the store may
        // call back and ProcessTransactions pushes into it.
        m_PlatformQueue.Open();
        m_Observer = new IAPPaymentTransactionObserver(this);
        SKPaymentQueue::DefaultQueue()->AddTransactionObserver(m_Observer);
    }

    void Clear(ExtensionParams* params) override
    {
        if (m_Observer)
        {
            // The observer is taken off the store's queue before it is deleted, so the queue is
            // not left with a dangling pointer. Pending purchases are released and the command
            // queue closed only after that, when this observer no longer feeds them.
            SKPaymentQueue::DefaultQueue()->RemoveTransactionObserver(m_Observer);
            delete m_Observer;
            m_Observer = 0;
        }
        ReleasePending();
        IAP_Queue_Close(&m_PlatformQueue);
    }

    void ProcessTransactions(const std::vector<SKPaymentTransaction*>& transactions);
    void ReleasePending();

    // Purchases kept for iap.finish (auto-finish off), by the hash of their
    // identifier; the store thread adds, the main thread finishes.
    std::mutex                               m_PendingMutex;
    std::map<uint64_t, SKPaymentTransaction*> m_Pending; // retained
    IAPCommandQueue                          m_PlatformQueue;
    // Owned, and set only between Init and Clear; Platform_UpdateExtension reads it as the sign
    // that the queue may be flushed.
    IAPPaymentTransactionObserver*           m_Observer;
};

static IAP_ios g_PlatformIAP;

IAP* IAP_GetPlatform()
{
    return &g_PlatformIAP;
}

namespace
{
    // The copy comes from strdup because IAPTransaction_Clear and IAPResponse_Clear release these
    // texts with free.
    char* Copy(const std::string& text)
    {
        return strdup(text.c_str());
    }

    // Both sides of m_Pending must build their key here: ProcessTransactions from the store's
    // identifier, Platform_ConsumeItem from the trans_ident string of the Lua table. The
    // terminating zero is not hashed.
    uint64_t TransactionKey(const char* identifier)
    {
        return dmHashBuffer64(identifier, (uint32_t)strlen(identifier));
    }

    // "yyyy-MM-dd'T'HH:mm:ssZZZ" in the device's time zone.
    char* FormatDate(double seconds)
    {
        // Fractions of a second are cut off. With the device on UTC, 0.9 gives
        // "1970-01-01T00:00:00+0000", which is 24 characters and well within the buffer.
        time_t t = (time_t)seconds;
        struct tm local;
        localtime_r(&t, &local);
        char text[64];
        strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S%z", &local);
        return strdup(text);
    }

    // The whole application receipt; a missing one reads as empty.
    void ReadReceipt(IAPTransaction* out)
    {
        std::string path = NSBundle::MainBundle()->AppStoreReceiptPath();
        std::string bytes;
        if (FILE* file = fopen(path.c_str(), "rb"))
        {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
                bytes.append(buffer, n);
            fclose(file);
        }
        // The receipt is binary and may hold zero bytes, so its real size goes into
        // m_ReceiptLength and the added terminator is not counted. With no file this still
        // allocates one byte, giving an empty string of length 0 and not a null pointer.
        out->receipt = (char*)malloc(bytes.size() + 1);
        memcpy(out->receipt, bytes.data(), bytes.size());
        out->receipt[bytes.size()] = 0;
        out->m_ReceiptLength = (uint32_t)bytes.size();
    }

    // Fills a freshly made record, setting only the fields that fit the state and leaving the
    // others as the record's constructor left them. Each text is a separate heap copy, so the
    // record does not depend on the transaction staying alive.
    void CopyTransaction(const SKPaymentTransaction* t, IAPTransaction* out)
    {
        if (t->m_State == SKPaymentTransactionStateFailed)
        {
            out->error = Copy(t->m_Error.m_LocalizedDescription);
            out->error_reason = t->m_Error.m_Code == SKErrorPaymentCancelled ? REASON_USER_CANCELED : REASON_UNSPECIFIED;
        }
        out->ident = Copy(t->m_ProductIdentifier);
        if (t->m_HasDate)
            out->date = FormatDate(t->m_Date);
        out->state = t->m_State;
        if (t->m_State == SKPaymentTransactionStatePurchased || t->m_State == SKPaymentTransactionStateRestored)
            out->trans_ident = Copy(t->m_TransactionIdentifier);
        if (t->m_State == SKPaymentTransactionStatePurchased)
            ReadReceipt(out);
        if (t->m_State == SKPaymentTransactionStateRestored && t->m_Original)
        {
            // A restored transaction points to the purchase it repeats. The recursion gives that
            // purchase a record of its own, with its own receipt if its state is purchased;
            // IAPTransaction_Clear walks the same chain when freeing.
            out->original = new IAPTransaction();
            CopyTransaction(t->m_Original, out->original);
        }
    }

    void QueueCommand(IAPCommandQueue* queue, int32_t type, void* data, void* store_transaction)
    {
        IAPCommand command = {type, IAP_CurrentInitCount(), data, store_transaction};
        // A refused push leaves the command with the caller, so it is freed here; callers can hand
        // over data and never look at it again.
        if (!queue->Push(command))
            IAP_FreeCommand(&command, 0);
    }

    // Lives on the heap and deletes itself in whichever callback ends the request:
    // RequestDidFailWithError or RequestDidFinish. The response callback must not delete it,
    // because RequestDidFinish still follows a response.
    class IAPProductsRequestDelegate : public SKProductsRequestDelegate
    {
    public:
        void ProductsRequestDidReceiveResponse(SKProductsRequest*, const SKProductsResponse& response) override
        {
            IAPResponse* result = new IAPResponse();
            result->m_Products.SetCapacity((uint32_t)response.m_Products.size());
            for (const SKProduct& p : response.m_Products)
            {
                const char* id = p.m_ProductIdentifier.c_str();
                if (!p.m_HasLocalizedTitle)
                    LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "Product %s has no localizedTitle", id);
                if (!p.m_HasLocalizedDescription)
                    LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "Product %s has no localizedDescription", id);
                // The initialiser is positional, so its order must match the fields of IAPProduct.
                // A missing title or description becomes an empty string, which keeps each text a
                // heap copy that IAPResponse_Clear can free.
                IAPProduct product = {Copy(p.m_ProductIdentifier), Copy(p.m_HasLocalizedTitle ? p.m_LocalizedTitle : ""),
                                      Copy(p.m_HasLocalizedDescription ? p.m_LocalizedDescription : ""), (float)p.m_Price,
                                      Copy(NSNumberFormatterCurrencyString(p.m_Price, p.m_PriceLocale)),
                                      Copy(NSLocaleCurrencyCode(p.m_PriceLocale))};
                result->m_Products.Push(product);
            }
            Queue(result);
        }

        void RequestDidFailWithError(SKProductsRequest*, const SKError& error) override
        {
            LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "SKProductsRequest failed: %s", error.m_LocalizedDescription.c_str());
            IAPResponse* result = new IAPResponse();
            result->error = Copy(error.m_LocalizedDescription);
            Queue(result);
            delete this;
        }

        void RequestDidFinish(SKProductsRequest*) override
        {
            delete this;
        }

    private:
        static void Queue(IAPResponse* response)
        {
            IAP* iap = IAP_GetPlatform();
            // The init count is read and the command pushed under one lock, so the count stored in
            // the command belongs to the moment it was queued. A refused response is freed after
            // the lock is let go.
            dmMutex::Lock(iap->m_Mutex);
            IAPCommand command = {IAP_PRODUCT_RESULT, iap->m_InitCount, response, 0};
            bool queued = iap->m_CommandQueue.Push(command) != 0;
            dmMutex::Unlock(iap->m_Mutex);
            if (!queued)
            {
                IAPResponse_Clear(response);
                delete response;
            }
        }
    };
}

// Called by the observer for store updates and by Platform_ProcessPendingTransactions for what is
// still in the store's queue. What happens to a transaction depends on its state: failed and
// restored ones are finished at once, a purchase is finished after delivery or through iap.finish,
// and other states are reported but not finished.
void IAP_ios::ProcessTransactions(const std::vector<SKPaymentTransaction*>& transactions)
{
    SKPaymentQueue* queue = SKPaymentQueue::DefaultQueue();
    for (SKPaymentTransaction* t : transactions)
    {
        if (!m_AutoFinishTransactions && t->m_State == SKPaymentTransactionStatePurchased)
        {
            std::lock_guard<std::mutex> lock(m_PendingMutex);
            // The same purchase can come in again, for example through
            // Platform_ProcessPendingTransactions. The slot then drops its old reference before
            // taking the new one, so the map holds one reference per key. The two may be the same
            // object, so the caller has to keep t alive during this call.
            SKPaymentTransaction*& slot = m_Pending[TransactionKey(t->m_TransactionIdentifier.c_str())];
            if (slot)
                slot->Release();
            slot = (SKPaymentTransaction*)t->Retain();
        }
        // Without a listener the rest stay in the store's queue for
        // process_pending_transactions.
        if (!IAP_HasPurchaseListener())
            return;
        IAPTransaction* record = new IAPTransaction();
        CopyTransaction(t, record);
        bool finish_after_delivery = m_AutoFinishTransactions && t->m_State == SKPaymentTransactionStatePurchased;
        // For an auto-finished purchase the command carries an extra reference, which keeps the
        // transaction alive until the delivery side has finished and released it. For other
        // transactions the pointer is null.
        QueueCommand(&m_PlatformQueue, IAP_PURCHASE_RESULT, record, finish_after_delivery ? t->Retain() : 0);
        if (t->m_State == SKPaymentTransactionStateFailed || t->m_State == SKPaymentTransactionStateRestored)
            queue->FinishTransaction(t);
    }
}

void IAP_ios::ReleasePending()
{
    std::lock_guard<std::mutex> lock(m_PendingMutex);
    for (auto& entry : m_Pending)
        entry.second->Release();
    m_Pending.clear();
}

void IAPPaymentTransactionObserver::PaymentQueueUpdatedTransactions(SKPaymentQueue*, const std::vector<SKPaymentTransaction*>& transactions)
{
    m_IAP->ProcessTransactions(transactions);
}

void IAPPaymentTransactionObserver::PaymentQueueRemovedTransactions(SKPaymentQueue*, const std::vector<SKPaymentTransaction*>& transactions)
{
    // With no consume listener no record is built, which also saves reading the receipt file for
    // each removed purchase.
    if (!IAP_HasConsumeListener())
        return;
    for (SKPaymentTransaction* t : transactions)
    {
        IAPTransaction* record = new IAPTransaction();
        CopyTransaction(t, record);
        // The transaction has already left the store's queue, so there is nothing to finish later
        // and no reference travels with the command.
        QueueCommand(&m_IAP->m_PlatformQueue, IAP_CONSUME_RESULT, record, 0);
    }
}

// The index must be absolute: the keys and values pushed during the loops would shift a relative
// one.
void Platform_ListItems(lua_State* L, int index)
{
    luaL_checktype(L, index, LUA_TTABLE);
    // Every identifier is checked before any is copied: a Lua error skips
    // the destructors of what this function holds.
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        // A number passes this check too and is turned into a string in place. That is harmless to
        // the traversal because it changes the value on the stack and not the key lua_next needs.
        luaL_checklstring(L, -1, 0);
        lua_pop(L, 1);
    }
    std::set<std::string> identifiers;
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        size_t length = 0;
        const char* id = lua_tolstring(L, -1, &length);
        // The set removes duplicates, so a table with gems, coins and gems again asks the store
        // for two products.
        identifiers.insert(std::string(id, length));
        lua_pop(L, 1);
    }
    SKProductsRequest* request = new SKProductsRequest(identifiers);
    request->SetDelegate(new IAPProductsRequestDelegate());
    request->Start();
    request->Release();
}

void Platform_Buy(const char* product_identifier)
{
    SKPaymentQueue::DefaultQueue()->AddPayment(product_identifier, 1);
}

// Handles iap.finish by looking up the retained purchase behind a Lua transaction table. Wrong
// data in the table is logged and ignored; only an argument that is not a table raises a Lua
// error.
int Platform_ConsumeItem(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    int top = lua_gettop(L);
    lua_getfield(L, top, "state");
    // A state that is missing or not a number passes on to the identifier check. Only a number
    // other than TRANS_STATE_PURCHASED is refused here.
    if (lua_isnumber(L, -1) && lua_tointeger(L, -1) != TRANS_STATE_PURCHASED)
    {
        lua_pop(L, 1);
        LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN,
                    "Transaction error. Invalid transaction state for transaction finish (must be iap.TRANS_STATE_PURCHASED).");
        return 0;
    }
    lua_pop(L, 1);
    lua_getfield(L, top, "trans_ident");
    if (lua_type(L, -1) != LUA_TSTRING)
    {
        lua_pop(L, 1);
        LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN,
                    "Transaction error. Invalid transaction data for transaction finish, does not contain 'trans_ident' key.");
        return 0;
    }
    // The key is computed before the pop, while the string is still on the stack and cannot be
    // collected.
    uint64_t key = TransactionKey(lua_tostring(L, -1));
    lua_pop(L, 1);
    SKPaymentTransaction* transaction = 0;
    {
        std::lock_guard<std::mutex> lock(g_PlatformIAP.m_PendingMutex);
        auto it = g_PlatformIAP.m_Pending.find(key);
        if (it != g_PlatformIAP.m_Pending.end())
        {
            // Erasing the entry moves the map's reference into the local variable, so the store
            // can be called without holding the lock. It also means a second finish of the same
            // purchase finds nothing and ends in the error below.
            transaction = it->second;
            g_PlatformIAP.m_Pending.erase(it);
        }
    }
    if (!transaction)
    {
        LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Transaction error. Invalid trans_ident value for transaction finish.");
        return 0;
    }
    SKPaymentQueue::DefaultQueue()->FinishTransaction(transaction);
    // Gives up the reference ProcessTransactions took when it stored the purchase.
    transaction->Release();
    return 0;
}

void Platform_Restore()
{
    SKPaymentQueue::DefaultQueue()->RestoreCompletedTransactions();
}

void Platform_ProcessPendingTransactions()
{
    // The transactions come with a reference each, released by the loop below. ProcessTransactions
    // retains on its own whatever it keeps for longer.
    std::vector<SKPaymentTransaction*> transactions = SKPaymentQueue::DefaultQueue()->Transactions();
    g_PlatformIAP.ProcessTransactions(transactions);
    for (SKPaymentTransaction* t : transactions)
        t->Release();
}

// Leaves exactly one value on the Lua stack on both paths: the country code, or nil when the store
// has no storefront to give.
void Platform_GetStoreCountryCode(lua_State* L)
{
    SKStorefront storefront;
    if (SKPaymentQueue::DefaultQueue()->Storefront(&storefront))
    {
        LogInternal(LOG_SEVERITY_DEBUG, LOG_DOMAIN, "IAP_GetStoreCountryCode: countryCode is %s", storefront.m_CountryCode.c_str());
        lua_pushstring(L, storefront.m_CountryCode.c_str());
        return;
    }
    LogInternal(LOG_SEVERITY_DEBUG, LOG_DOMAIN, "IAP_GetStoreCountryCode: countryCode is nil");
    lua_pushnil(L);
}

void Platform_UpdateExtension(IAPCommandFn fn, void* ctx)
{
    if (g_PlatformIAP.m_Observer)
        IAP_Queue_Flush(&g_PlatformIAP.m_PlatformQueue, fn, ctx);
}

// Finishing does not drop the reference the command carried; Platform_ReleaseDelivered does that
// separately, so it has to come after this call.
void Platform_FinishDelivered(void* store_transaction)
{
    SKPaymentQueue::DefaultQueue()->FinishTransaction((SKPaymentTransaction*)store_transaction);
}

void Platform_ReleaseDelivered(void* store_transaction)
{
    ((SKPaymentTransaction*)store_transaction)->Release();
}
