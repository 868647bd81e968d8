// The extension "IAP" and its Lua module iap: listeners, the command
// queues and the delivery of store results on the main thread.

#include "iap.h"

#include <assert.h>
#include <string.h>

// Connects Lua scripts to the store. Calls on the iap module go straight to the Platform
// functions, while results come back as commands that UpdateIAP drains and IAP_OnCommand passes to
// the listener for their type. Everything shares g_IAP, so AppInitializeIAP has to run first;
// InitializeIAP then opens the queue and FinalizeIAP closes it. A command owns its data and its
// retained store transaction, and IAP_FreeCommand ends its life whether or not it was delivered.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/configfile.h"
#include "dlib/log.h"
#include "extension/extension.h"
#include "script/script.h"

#define LOG_DOMAIN "IAPEXT"

namespace
{
    // Null until AppInitializeIAP. The functions here use it without a check.
    IAP* g_IAP = 0;

    // Holds the extension mutex for a scope. The mutex is made in AppInitializeIAP, so no lock may
    // be taken before that.
    struct ExtensionLock
    {
        ExtensionLock() { dmMutex::Lock(g_IAP->m_Mutex); }
        ~ExtensionLock() { dmMutex::Unlock(g_IAP->m_Mutex); }
    };

    // The store's threads ask whether a listener is set: slots change under
    // the extension lock.
    dmScript::LuaCallbackInfo* SwapListener(dmScript::LuaCallbackInfo** slot, dmScript::LuaCallbackInfo* next)
    {
        ExtensionLock lock;
        dmScript::LuaCallbackInfo* previous = *slot;
        *slot = next;
        // The old listener is handed back rather than destroyed here, so the caller destroys it
        // after the lock is released.
        return previous;
    }

    void ReplaceListener(lua_State* L, dmScript::LuaCallbackInfo** slot)
    {
        // The new callback is built from argument 1 before SwapListener takes the lock, so the
        // lock covers only the pointer exchange.
        dmScript::LuaCallbackInfo* previous = SwapListener(slot, dmScript::CreateCallback(L, 1));
        if (previous)
            dmScript::DestroyCallback(previous);
    }

    int List(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        Platform_ListItems(L, 1);
        return 0;
    }

    int Buy(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // luaL_checkstring raises a Lua error when the argument is neither a string nor a number,
        // and the store is then not called.
        Platform_Buy(luaL_checkstring(L, 1));
        return 0;
    }

    int Finish(lua_State* L)
    {
        // With auto-finish on, IAP_OnCommand finishes the purchase once the listener has run, so a
        // call from the script is only logged.
        if (g_IAP->m_AutoFinishTransactions)
        {
            LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "Calling iap.finish when autofinish transactions is enabled. Ignored.");
            return 0;
        }
        return Platform_ConsumeItem(L);
    }

    int Acknowledge(lua_State* L)
    {
        return 0;
    }

    int Restore(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Platform_Restore();
        // True says only that the request was made; Platform_Restore reports no outcome.
        lua_pushboolean(L, 1);
        return 1;
    }

    int SetProductInfoListener(lua_State* L)
    {
        ReplaceListener(L, &g_IAP->m_ProductInfoListener);
        return 0;
    }

    int SetPurchaseListener(lua_State* L)
    {
        ReplaceListener(L, &g_IAP->m_PurchaseListener);
        return 0;
    }

    int SetAcknowledgeListener(lua_State* L)
    {
        ReplaceListener(L, &g_IAP->m_AcknowledgeListener);
        return 0;
    }

    int SetConsumeListener(lua_State* L)
    {
        ReplaceListener(L, &g_IAP->m_ConsumeListener);
        return 0;
    }

    int GetProviderId(lua_State* L)
    {
        lua_pushinteger(L, g_IAP->m_ProviderId);
        return 1;
    }

    int ProcessPendingTransactions(lua_State* L)
    {
        Platform_ProcessPendingTransactions();
        return 0;
    }

    int GetStoreCountryCode(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        Platform_GetStoreCountryCode(L);
        return 1;
    }

    // The store is ready at once on this platform.
    int NotifyBillingSetupFinished(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_checktype(L, 1, LUA_TFUNCTION);
        // Calls a copy of the function with the value from GetInstance as its one argument.
        // lua_pcall removes both, which keeps the stack balanced as the check above demands.
        lua_pushvalue(L, 1);
        dmScript::GetInstance(L);
        if (lua_pcall(L, 1, 0, 0) != 0)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "notify_billing_setup_finished callback error: %s", lua_tostring(L, -1));
            // On failure lua_pcall leaves the message on the stack; it is popped only after the
            // log line has used its text.
            lua_pop(L, 1);
        }
        return 0;
    }

    const luaL_Reg IAP_methods[] = {
        {"list", List},
        {"buy", Buy},
        {"finish", Finish},
        {"acknowledge", Acknowledge},
        {"restore", Restore},
        {"set_product_info_listener", SetProductInfoListener},
        {"set_purchase_listener", SetPurchaseListener},
        {"set_acknowledge_listener", SetAcknowledgeListener},
        {"set_consume_listener", SetConsumeListener},
        {"get_provider_id", GetProviderId},
        {"process_pending_transactions", ProcessPendingTransactions},
        {"get_store_country_code", GetStoreCountryCode},
        {"notify_billing_setup_finished", NotifyBillingSetupFinished},
        {0, 0},
    };

    const struct
    {
        const char* m_Name;
        int32_t     m_Value;
    } IAP_constants[] = {
        {"TRANS_STATE_PURCHASING", TRANS_STATE_PURCHASING}, {"TRANS_STATE_PURCHASED", TRANS_STATE_PURCHASED},
        {"TRANS_STATE_FAILED", TRANS_STATE_FAILED},         {"TRANS_STATE_RESTORED", TRANS_STATE_RESTORED},
        {"TRANS_STATE_UNVERIFIED", TRANS_STATE_UNVERIFIED}, {"REASON_UNSPECIFIED", REASON_UNSPECIFIED},
        {"REASON_USER_CANCELED", REASON_USER_CANCELED},     {"PROVIDER_ID_GOOGLE", PROVIDER_ID_GOOGLE},
        {"PROVIDER_ID_AMAZON", PROVIDER_ID_AMAZON},         {"PROVIDER_ID_APPLE", PROVIDER_ID_APPLE},
        {"PROVIDER_ID_SOCIAL", PROVIDER_ID_SOCIAL},
    };

    // Writes an empty string for null, so the field is present in the Lua table either way.
    void SetText(lua_State* L, const char* key, const char* value)
    {
        dmScript::SetField(L, key, value ? value : "");
    }

    // Leaves one table on the stack. ident and state are set every time, but date, trans_ident,
    // receipt and original_trans are absent, so nil in Lua, when the transaction lacks them.
    void PushTransaction(lua_State* L, const IAPTransaction* t)
    {
        lua_newtable(L);
        SetText(L, "ident", t->ident);
        dmScript::SetField(L, "state", t->state);
        if (t->date)
            SetText(L, "date", t->date);
        if (t->trans_ident)
            SetText(L, "trans_ident", t->trans_ident);
        if (t->receipt)
        {
            // Passes the stored length, so the receipt need not end at the first zero byte.
            dmScript::SetField(L, "receipt", t->receipt, t->m_ReceiptLength);
        }
        if (t->original)
        {
            // Recursion leaves the nested table on top with its parent below at -2; lua_setfield
            // then pops it.
            PushTransaction(L, t->original);
            lua_setfield(L, -2, "original_trans");
        }
    }

    // nil, or {error = text, reason = n}
    void PushError(lua_State* L, const char* error, int32_t reason)
    {
        if (!error)
        {
            lua_pushnil(L);
            return;
        }
        lua_newtable(L);
        SetText(L, "error", error);
        dmScript::SetField(L, "reason", reason);
    }

    // Leaves a table keyed by product ident, not by position, so a script must walk it with pairs.
    // If two products share an ident, the later one replaces the earlier.
    void PushProducts(lua_State* L, const IAPResponse* response)
    {
        lua_newtable(L);
        for (uint32_t i = 0; i < response->m_Products.Size(); ++i)
        {
            const IAPProduct& p = response->m_Products[i];
            lua_newtable(L);
            SetText(L, "ident", p.ident);
            SetText(L, "title", p.title);
            SetText(L, "description", p.description);
            dmScript::SetField(L, "price", p.price);
            SetText(L, "price_string", p.price_string);
            SetText(L, "currency_code", p.currency_code);
            lua_setfield(L, -2, p.ident);
        }
    }

    // Two log texts per listener: m_Missing for when no valid callback is there, m_Empty for when
    // the callback has lost its Lua context.
    struct ListenerNames
    {
        const char* m_Missing;
        const char* m_Empty;
    };

    // Indexed by command type, so the rows must keep the order of IAP_PRODUCT_RESULT (0) to
    // IAP_CONSUME_RESULT (3). IAP_BILLING_SETUP (4) has no row.
    const ListenerNames LISTENER_NAMES[] = {
        {"No product info callback is set", "Product info listener is empty!"},
        {"No purchase callback is set", "Purchase listener is empty!"},
        {"No acknowledge callback is set", "Acknowledge listener is empty!"},
        {"No consume callback is set", "Consume listener is empty!"},
    };

    dmScript::LuaCallbackInfo* ListenerFor(int32_t type)
    {
        switch (type)
        {
            case IAP_PRODUCT_RESULT: return g_IAP->m_ProductInfoListener;
            case IAP_PURCHASE_RESULT: return g_IAP->m_PurchaseListener;
            case IAP_ACKNOWLEDGE_RESULT: return g_IAP->m_AcknowledgeListener;
            case IAP_CONSUME_RESULT: return g_IAP->m_ConsumeListener;
            default: return 0;
        }
    }

    // Pushes exactly two values, the result and then the error or nil. The command type alone
    // decides what m_Data is cast to, so a command made with the wrong type would be read as the
    // wrong struct.
    void PushCommandValues(lua_State* L, void* user_data)
    {
        const IAPCommand* command = (const IAPCommand*)user_data;
        if (command->m_Command == IAP_PRODUCT_RESULT)
        {
            const IAPResponse* response = (const IAPResponse*)command->m_Data;
            PushProducts(L, response);
            // A product response has no reason field, so a failed request is reported as
            // unspecified.
            PushError(L, response->error, REASON_UNSPECIFIED);
        }
        else
        {
            const IAPTransaction* t = (const IAPTransaction*)command->m_Data;
            // A consume result gives the listener just the transaction id, or nil, instead of the
            // whole transaction table.
            if (command->m_Command == IAP_CONSUME_RESULT)
            {
                if (t->trans_ident)
                    lua_pushstring(L, t->trans_ident);
                else
                    lua_pushnil(L);
            }
            else
            {
                PushTransaction(L, t);
            }
            PushError(L, t->error, t->error_reason);
        }
    }

    // Calls the listener with the command's values; true when it ran
    // without error.
    bool CallListener(dmScript::LuaCallbackInfo* listener, IAPCommand* command)
    {
        return dmScript::InvokeCallback(listener, PushCommandValues, command);
    }
}

// Chooses the real type of m_Data from the command type, because deleting through a void pointer
// would be undefined. The Clear call comes first, while the struct still exists. The store
// transaction is released, not finished.
void IAP_FreeCommand(IAPCommand* command, void*)
{
    {
        if (command->m_Data)
        {
            if (command->m_Command == IAP_PRODUCT_RESULT)
            {
                IAPResponse* response = (IAPResponse*)command->m_Data;
                IAPResponse_Clear(response);
                delete response;
            }
            else
            {
                IAPTransaction* t = (IAPTransaction*)command->m_Data;
                IAPTransaction_Clear(t);
                delete t;
            }
        }
        if (command->m_Data2)
            Platform_ReleaseDelivered(command->m_Data2);
        // With both pointers null, a second call on the same command does nothing.
        command->m_Data = command->m_Data2 = 0;
    }
}

namespace
{

    ExtensionResult AppInitializeIAP(ExtensionAppParams*)
    {
        g_IAP = IAP_GetPlatform();
        // The platform object is static, so a mutex from an earlier run is kept instead of being
        // replaced.
        if (!g_IAP->m_Mutex)
            g_IAP->m_Mutex = dmMutex::New();
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult InitializeIAP(ExtensionParams* params)
    {
        {
            ExtensionLock lock;
            // Marks older results as stale: a command made at count 1 is dropped by IAP_OnCommand
            // once a reboot has raised the count to 2.
            ++g_IAP->m_InitCount;
        }
        // Opened before Init, because a closed queue refuses commands and the store side could
        // have results as soon as it starts.
        g_IAP->m_CommandQueue.Open();
        // On when the setting is missing. Only the value 1 enables it, so 0 and 2 both turn it
        // off.
        g_IAP->m_AutoFinishTransactions = dmConfigFile::GetInt(params->m_ConfigFile, "iap.auto_finish_transactions", 1) == 1;
        g_IAP->Init(params);
        lua_State* L = params->m_L;
        int top = lua_gettop(L);
        luaL_register(L, "iap", IAP_methods);
        for (const auto& c : IAP_constants)
        {
            dmScript::SetField(L, c.m_Name, c.m_Value);
        }
        // luaL_register left the module table on the stack for the constants; removing it restores
        // the height that the assert checks.
        lua_pop(L, 1);
        assert(top == lua_gettop(L));
        (void)top;
        return EXTENSION_RESULT_OK;
    }

    void DestroyListener(lua_State* L, dmScript::LuaCallbackInfo** slot)
    {
        // Touches only a listener created in the Lua state being finalised. The slot is emptied
        // under the lock first, so another thread never finds a pointer to a destroyed callback
        // there.
        if (*slot && dmScript::GetCallbackLuaContext(*slot) == L)
            dmScript::DestroyCallback(SwapListener(slot, 0));
    }

    ExtensionResult FinalizeIAP(ExtensionParams* params)
    {
        g_IAP->Clear(params);
        {
            ExtensionLock lock;
            // Frees the commands still queued and refuses new ones before the listeners go away
            // below, so no result is left waiting for them.
            IAP_Queue_Close(&g_IAP->m_CommandQueue);
        }
        lua_State* L = params->m_L;
        DestroyListener(L, &g_IAP->m_ProductInfoListener);
        DestroyListener(L, &g_IAP->m_PurchaseListener);
        DestroyListener(L, &g_IAP->m_AcknowledgeListener);
        DestroyListener(L, &g_IAP->m_ConsumeListener);
        DestroyListener(L, &g_IAP->m_BillingSetupCallback);
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult UpdateIAP(ExtensionParams*)
    {
        // Both sources, the shared queue and the store side's own update, deliver through
        // IAP_OnCommand, so the stale check and the cleanup apply to each.
        IAP_Queue_Flush(&g_IAP->m_CommandQueue, IAP_OnCommand, 0);
        Platform_UpdateExtension(IAP_OnCommand, 0);
        return EXTENSION_RESULT_OK;
    }
}

int32_t IAP_CurrentInitCount()
{
    ExtensionLock lock;
    return g_IAP->m_InitCount;
}

bool IAP_HasPurchaseListener()
{
    ExtensionLock lock;
    // Tells only that the slot is filled. A listener whose Lua context is gone still counts as
    // set.
    return g_IAP->m_PurchaseListener != 0;
}

bool IAP_HasConsumeListener()
{
    ExtensionLock lock;
    return g_IAP->m_ConsumeListener != 0;
}

// Takes over the command and frees it on every path. The listener runs only if the counter
// matches, the callback is valid and its Lua context still exists.
void IAP_OnCommand(IAPCommand* command, void*)
{
    // A result from before a reboot is dropped; an unfinished purchase
    // comes again to the new observer.
    if (command->m_InitCount != IAP_CurrentInitCount())
    {
        IAP_FreeCommand(command, 0);
        return;
    }
    dmScript::LuaCallbackInfo* listener = ListenerFor(command->m_Command);
    if (!dmScript::IsCallbackValid(listener))
    {
        // The unsigned cast lets one comparison reject negative types as well: -1 becomes
        // 4294967295. Types outside 0 to 3 get no log line.
        const ListenerNames* names = (uint32_t)command->m_Command < 4 ? &LISTENER_NAMES[command->m_Command] : 0;
        if (names)
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", names->m_Missing);
    }
    else if (!dmScript::GetCallbackLuaContext(listener))
    {
        // ListenerFor yields a slot only for types 0 to 3, so the index needs no further check
        // here.
        LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "%s", LISTENER_NAMES[command->m_Command].m_Empty);
    }
    else if (CallListener(listener, command) && command->m_Data2)
    {
        // The listener has the purchase: only now may the store forget it.
        Platform_FinishDelivered(command->m_Data2);
    }
    // Runs after the finish call, since it gives up the reference that m_Data2 holds.
    IAP_FreeCommand(command, 0);
}

// Static storage keeps the address passed to ExtensionRegister valid for the whole run of the
// program.
static ExtensionDescBuffer g_IAPDesc;

void IAPExt()
{
    ExtensionRegister(&g_IAPDesc, sizeof(g_IAPDesc), "IAP", AppInitializeIAP, 0, InitializeIAP, FinalizeIAP, UpdateIAP, 0);
}
