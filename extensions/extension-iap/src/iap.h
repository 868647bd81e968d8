#ifndef IAP_H
#define IAP_H

// The in-app purchase extension "IAP": a platform-neutral core (Lua module,
// command queue, listeners, command delivery) and the store side.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/mutex.h"
#include "dlib/thread_queue.h"

struct ExtensionParams;
struct lua_State;

namespace dmScript
{
    struct LuaCallbackInfo;
}

enum IAPCommandType : int32_t
{
    IAP_PRODUCT_RESULT     = 0,
    IAP_PURCHASE_RESULT    = 1,
    IAP_ACKNOWLEDGE_RESULT = 2,
    IAP_CONSUME_RESULT     = 3,
    IAP_BILLING_SETUP      = 4,
};

enum IAPTransactionState : int32_t
{
    TRANS_STATE_PURCHASING = 0,
    TRANS_STATE_PURCHASED  = 1,
    TRANS_STATE_FAILED     = 2,
    TRANS_STATE_RESTORED   = 3,
    TRANS_STATE_UNVERIFIED = 4,
};

enum IAPReason : int32_t
{
    REASON_UNSPECIFIED   = 0,
    REASON_USER_CANCELED = 1,
};

enum IAPProvider : int32_t
{
    PROVIDER_ID_GOOGLE = 0,
    PROVIDER_ID_AMAZON = 1,
    PROVIDER_ID_APPLE  = 2,
    PROVIDER_ID_SOCIAL = 3,
};

struct IAPProduct
{
    char* ident;
    char* title;
    char* description;
    float price;
    char* price_string;
    char* currency_code;
};

struct IAPResponse
{
    char*               error; // set only when the request failed
    dmArray<IAPProduct> m_Products;
};

struct IAPTransaction
{
    char*           ident;
    int32_t         state;
    char*           date;
    char*           trans_ident;
    char*           receipt;
    uint32_t        m_ReceiptLength;
    char*           signature; // stays null here
    char*           error;
    int32_t         error_reason;
    IAPTransaction* original;
};

void IAPTransaction_Clear(IAPTransaction* transaction);
void IAPResponse_Clear(IAPResponse* response);

struct IAPCommand
{
    int32_t m_Command;   // IAPCommandType
    int32_t m_InitCount; // initialisation counter when made
    void*   m_Data;      // IAPResponse (type 0) or IAPTransaction (1, 3)
    // The store transaction to finish once the purchase listener has it
    // (auto-finish), retained; null otherwise.
    void*   m_Data2;
};

// Open from initialise to finalise; a command pushed while it is closed
// is refused.
typedef dmThreadQueue<IAPCommand> IAPCommandQueue;

typedef void (*IAPCommandFn)(IAPCommand* command, void* ctx);

// Hands every queued command to fn with the queue's lock released.
void IAP_Queue_Flush(IAPCommandQueue* queue, IAPCommandFn fn, void* ctx);
// Refuses commands from now on and frees those still queued.
void IAP_Queue_Close(IAPCommandQueue* queue);

// State shared by the core and the store side.
class IAP
{
public:
    IAP(int32_t provider_id) : m_ProviderId(provider_id) {}
    virtual ~IAP() {}
    virtual void Init(ExtensionParams* params) {}
    virtual void Clear(ExtensionParams* params) {}

    IAPCommandQueue m_CommandQueue{IAPCommandQueue::CLOSED};
    dmMutex::HMutex            m_Mutex = 0;
    dmScript::LuaCallbackInfo* m_ProductInfoListener = 0;
    dmScript::LuaCallbackInfo* m_PurchaseListener = 0;
    dmScript::LuaCallbackInfo* m_AcknowledgeListener = 0;
    dmScript::LuaCallbackInfo* m_ConsumeListener = 0;
    dmScript::LuaCallbackInfo* m_BillingSetupCallback = 0;
    int32_t                    m_InitCount = 0;
    int32_t                    m_ProviderId;
    bool                       m_AutoFinishTransactions = true;
};

// The one platform object, made at static initialisation.
IAP* IAP_GetPlatform();
// The initialisation counter, read under the extension mutex (any thread).
int32_t IAP_CurrentInitCount();
bool IAP_HasPurchaseListener();
bool IAP_HasConsumeListener();

// Delivers one command to its listener (main thread).
void IAP_OnCommand(IAPCommand* command, void* ctx);
// Frees what a command owns, undelivered.
void IAP_FreeCommand(IAPCommand* command, void* ctx);

// Store side, main thread.
void Platform_ListItems(lua_State* L, int index);
void Platform_Buy(const char* product_identifier);
int  Platform_ConsumeItem(lua_State* L);
void Platform_Restore();
void Platform_ProcessPendingTransactions();
// Pushes the country code or nil.
void Platform_GetStoreCountryCode(lua_State* L);
void Platform_UpdateExtension(IAPCommandFn fn, void* ctx);
// The store transaction of a command delivered to the purchase listener.
void Platform_FinishDelivered(void* store_transaction);
void Platform_ReleaseDelivered(void* store_transaction);

#endif
