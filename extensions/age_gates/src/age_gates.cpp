// The extension "AgeGates" and its Lua module age_gates: the stored answer
// and its delivery to the script in the update.

#include "age_gates.h"

#include <assert.h>

// Carries age answers from the platform layer to a single waiting Lua callback. A script request
// checks its arguments, stores its callback in the slot and asks the platform layer, or reuses the
// payload already held. Answers may arrive on another thread, where the AG_Set functions copy them
// under the mutex and raise a flag; the update step later takes the answer and calls the script.
// Initialise has to run first because it creates the mutex, and finalise marks the state inactive
// so that late answers are dropped.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "dlib/mutex.h"
#include "extension/extension.h"
#include "script/script.h"

namespace
{
    const char LOG_DOMAIN[] = "AGEGATES";

    // Says which answer the slot waits for. TakeDelivery looks only at the flags of that kind, so
    // an eligibility answer never reaches a request_data callback.
    enum CallbackKind
    {
        KIND_REQUEST,
        KIND_ELIGIBILITY,
    };

    // The slot and its kind are changed only by the Lua functions, the update and finalise,
    // without the lock. The active flag, the stored answers and their ready flags are shared with
    // answering threads and need the mutex.
    struct State
    {
        // Kept for the life of the process: platform threads may still
        // answer after finalise, and find the extension inactive.
        dmMutex::HMutex            m_Mutex;
        bool                       m_Active;
        // At most one callback waits. A new request of either kind replaces it, and the replaced
        // one is destroyed without being called.
        dmScript::LuaCallbackInfo* m_Callback;
        CallbackKind               m_CallbackKind;
        // The last payload received. It stays after delivery, and even after finalise, so that
        // use_held can hand it out again without asking the platform.
        AG::SignalPayload          m_Held;
        bool                       m_PayloadReady;
        // Set when a request chose the held payload, so that the next update delivers it although
        // no new answer came.
        bool                       m_DeliverHeld;
        bool                       m_Eligible;
        std::string                m_EligibilityText;
        bool                       m_EligibilityReady;
    };

    State g_State;

    // Needs an existing mutex, which is why the AG_Set functions test for one before they build
    // this lock.
    struct ScopedLock
    {
        ScopedLock() { dmMutex::Lock(g_State.m_Mutex); }
        ~ScopedLock() { dmMutex::Unlock(g_State.m_Mutex); }
    };

    // Does nothing for an empty slot, so a first request and finalise can both call it. Clearing
    // the pointer prevents a second destroy.
    void DestroySlot()
    {
        if (g_State.m_Callback)
            dmScript::DestroyCallback(g_State.m_Callback);
        g_State.m_Callback = 0;
    }

    // The callback is taken from stack index 1, so each Lua function that uses the slot must have
    // it as its first argument.
    void StoreCallback(lua_State* L, CallbackKind kind)
    {
        DestroySlot();
        g_State.m_Callback = dmScript::CreateCallback(L, 1);
        g_State.m_CallbackKind = kind;
    }

    // A Lua error does not return here. As the check runs before StoreCallback, a bad call leaves
    // an earlier waiting callback in place.
    void CheckCallback(lua_State* L, const char* message)
    {
        if (lua_type(L, 1) != LUA_TFUNCTION)
            luaL_error(L, "%s", message);
    }

    // request_data(callback[, gates[, use_held]])
    int RequestData(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        int top = lua_gettop(L);
        CheckCallback(L, "age_gates.request_data: callback must be a function");
        // A nil and a missing second argument mean the same: count stays 0 and the platform layer
        // gets an empty list.
        bool has_gates = top >= 2 && !lua_isnil(L, 2);
        int count = 0;
        if (has_gates)
        {
            if (!lua_istable(L, 2))
                return luaL_error(L, "age_gates.request_data: second argument must be nil or an array of numbers");
            count = (int)lua_objlen(L, 2);
            for (int i = 1; i <= count; ++i)
            {
                lua_rawgeti(L, 2, i);
                // lua_isnumber also accepts strings that convert, so {"13", 16} passes and becomes
                // 13 and 16 in the second loop.
                bool number = lua_isnumber(L, -1) != 0;
                lua_pop(L, 1);
                if (!number)
                    return luaL_error(L, "age_gates.request_data: all elements in age_gates array must be numbers");
            }
        }
        bool use_held = false;
        if (top >= 3 && !lua_isnil(L, 3))
        {
            if (!lua_isboolean(L, 3))
                return luaL_error(L, "age_gates.request_data: third argument must be nil or a boolean");
            use_held = lua_toboolean(L, 3) != 0;
        }
        // Copied once every argument is checked: a Lua error skips destructors.
        std::vector<int32_t> gates;
        for (int i = 1; i <= count; ++i)
        {
            lua_rawgeti(L, 2, i);
            gates.push_back((int32_t)lua_tonumber(L, -1));
            lua_pop(L, 1);
        }
        StoreCallback(L, KIND_REQUEST);
        {
            // The lock covers only the flags. It must be released before the platform layer is
            // asked, since an answer takes the same mutex.
            ScopedLock lock;
            // A held payload counts only if it has a platform part. Before the first answer
            // neither is set, so the platform is asked in spite of use_held.
            if (use_held && (g_State.m_Held.apple || g_State.m_Held.android))
            {
                g_State.m_DeliverHeld = true;
                return 0;
            }
            // An answer already waiting here belongs to an earlier request; dropping it keeps it
            // from being given to the new callback.
            g_State.m_PayloadReady = false;
            g_State.m_DeliverHeld = false;
        }
        AG::PlatformRequestData(gates);
        return 0;
    }

    // test_request_data(callback, scenario)
    int TestRequestData(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        if (lua_gettop(L) != 2)
            return luaL_error(L, "age_gates.test_request_data: expected 2 arguments (callback, string)");
        CheckCallback(L, "age_gates.request_data: callback must be a function");
        if (lua_type(L, 2) != LUA_TSTRING)
            return luaL_error(L, "age_gates.test_request_data: second argument must be a string");
        std::string scenario = lua_tostring(L, 2);
        StoreCallback(L, KIND_REQUEST);
        {
            ScopedLock lock;
            // Has to be cleared before the call below: the test scenario answers inside that call,
            // and clearing afterwards would lose the answer.
            g_State.m_PayloadReady = false;
        }
        AG::PlatformTestRequestData(scenario.c_str());
        return 0;
    }

    int SetTestData(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        if (lua_gettop(L) != 1)
            return luaL_error(L, "age_gates.set_test_data: expected 1 argument (boolean)");
        if (!lua_isboolean(L, 1))
            return luaL_error(L, "age_gates.set_test_data: argument must be a boolean");
        AG::PlatformSetSkipEligibilityCheck(lua_toboolean(L, 1) != 0);
        return 0;
    }

    // Shares the slot with request_data, so calling it while a data request waits discards that
    // request's callback.
    int IsEligible(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CheckCallback(L, "age_gates.is_eligible: callback must be a function");
        StoreCallback(L, KIND_ELIGIBILITY);
        {
            ScopedLock lock;
            g_State.m_EligibilityReady = false;
        }
        AG::PlatformIsEligible();
        return 0;
    }

    // key = { [inner] = value }
    void SetBoxedField(lua_State* L, const char* key, const char* inner, lua_Number value)
    {
        // With the key "lower_bound", the inner name "value" and 18, the table on top gains
        // lower_bound = { value = 18 }. lua_setfield pops the inner table, so the caller's table
        // is on top again.
        lua_newtable(L);
        dmScript::SetField(L, inner, value);
        lua_setfield(L, -2, key);
    }

    // Leaves one table on the stack for the caller to attach. Absent optional fields read as nil
    // in the script, while metadata is always a table, possibly an empty one.
    void PushError(lua_State* L, const AG::PlatformError& error)
    {
        lua_newtable(L);
        if (error.code)
            dmScript::SetField(L, "code", *error.code);
        if (error.domain)
            dmScript::SetField(L, "domain", error.domain->data(), error.domain->size());
        if (error.message)
            dmScript::SetField(L, "message", error.message->data(), error.message->size());
        lua_newtable(L);
        for (const auto& entry : error.metadata)
            dmScript::SetField(L, entry.first.c_str(), entry.second.data(), entry.second.size());
        lua_setfield(L, -2, "metadata");
    }

    // Absent parts are left out, so a script can tell a missing lower bound (nil) from a bound of
    // zero ({ value = 0 }).
    void PushApple(lua_State* L, const AG::AppleAgeRangeResult& apple)
    {
        lua_newtable(L);
        if (apple.age_range)
        {
            const AG::AppleAgeRangeResult::AgeRange& range = *apple.age_range;
            lua_newtable(L);
            if (range.lower_bound)
                SetBoxedField(L, "lower_bound", "value", *range.lower_bound);
            if (range.upper_bound)
                SetBoxedField(L, "upper_bound", "value", *range.upper_bound);
            if (range.declaration)
                dmScript::SetField(L, "declaration", range.declaration->data(), range.declaration->size());
            if (range.active_parental_controls)
                SetBoxedField(L, "active_parental_controls", "raw_value", *range.active_parental_controls);
            lua_setfield(L, -2, "age_range");
        }
        if (apple.declined_sharing)
        {
            dmScript::SetField(L, "declined_sharing", *apple.declined_sharing);
        }
        if (apple.error)
        {
            PushError(L, *apple.error);
            lua_setfield(L, -2, "error");
        }
    }

    void PushPayload(lua_State* L, const AG::SignalPayload& payload)
    {
        lua_newtable(L);
        dmScript::SetField(L, "status", payload.status);
        dmScript::SetField(L, "platform", payload.platform);
        // AgeVerification is added even when neither platform part is present, so a script can
        // index it without a nil test.
        lua_newtable(L);
        if (payload.android)
        {
            lua_newtable(L);
            for (const auto& entry : payload.android->values)
                dmScript::SetField(L, entry.first.c_str(), entry.second.data(), entry.second.size());
            lua_setfield(L, -2, "AndroidAgeSignals");
        }
        if (payload.apple)
        {
            PushApple(L, *payload.apple);
            lua_setfield(L, -2, "AppleAgeRange");
        }
        lua_setfield(L, -2, "AgeVerification");
    }

    // A private copy of one answer, so that the script runs without the mutex held. m_Eligibility
    // tells which of the other fields count.
    struct Delivery
    {
        bool              m_Eligibility;
        bool              m_Eligible;
        std::string       m_Text;
        AG::SignalPayload m_Payload;
    };

    // Pushes the callback's arguments: a boolean and a text or nil for eligibility, a single table
    // for a payload.
    void PushDelivery(lua_State* L, void* user_data)
    {
        const Delivery* delivery = (const Delivery*)user_data;
        if (delivery->m_Eligibility)
        {
            lua_pushboolean(L, delivery->m_Eligible);
            // The text is passed on only with a refusal; for an eligible answer it is dropped, and
            // an empty text becomes nil.
            if (delivery->m_Eligible || delivery->m_Text.empty())
                lua_pushnil(L);
            else
                lua_pushlstring(L, delivery->m_Text.data(), delivery->m_Text.size());
        }
        else
        {
            PushPayload(L, delivery->m_Payload);
        }
    }

    // Calls the slot's callback once and destroys it.
    void Deliver(const Delivery& delivery)
    {
        dmScript::LuaCallbackInfo* callback = g_State.m_Callback;
        // Emptied before the call because the script may start a new request from inside its
        // callback. StoreCallback then finds a free slot, so it neither destroys the running
        // callback nor has its new one cleared afterwards.
        g_State.m_Callback = 0;
        // Without a Lua context the call is skipped, but the callback is still destroyed.
        if (dmScript::GetCallbackLuaContext(callback))
            dmScript::InvokeCallback(callback, PushDelivery, (void*)&delivery);
        dmScript::DestroyCallback(callback);
    }

    // Takes the answer of the slot's kind, if one waits.
    bool TakeDelivery(Delivery* delivery)
    {
        // Held while flag and answer are read together, so that another thread cannot replace the
        // answer halfway through the copy.
        ScopedLock lock;
        if (g_State.m_CallbackKind == KIND_ELIGIBILITY)
        {
            if (!g_State.m_EligibilityReady)
                return false;
            g_State.m_EligibilityReady = false;
            delivery->m_Eligibility = true;
            delivery->m_Eligible = g_State.m_Eligible;
            delivery->m_Text = g_State.m_EligibilityText;
            return true;
        }
        // Fresh and reused payloads both come from m_Held. If a new answer lands before the
        // update, the script gets that one, once, as both flags are cleared together.
        if (!g_State.m_PayloadReady && !g_State.m_DeliverHeld)
            return false;
        g_State.m_PayloadReady = false;
        g_State.m_DeliverHeld = false;
        delivery->m_Eligibility = false;
        delivery->m_Payload = g_State.m_Held;
        return true;
    }

    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"request_data", RequestData},
        {"test_request_data", TestRequestData},
        {"set_test_data", SetTestData},
        {"is_eligible", IsEligible},
        {0, 0},
    };

    const struct
    {
        const char* m_Name;
        int32_t     m_Value;
    } MODULE_CONSTANTS[] = {
        {"PLATFORM_UNKNOWN", AG::PLATFORM_UNKNOWN}, {"PLATFORM_IOS", AG::PLATFORM_IOS},
        {"PLATFORM_ANDROID", AG::PLATFORM_ANDROID}, {"STATUS_UNKNOWN", AG::STATUS_UNKNOWN},
        {"STATUS_ERROR", AG::STATUS_ERROR},         {"STATUS_OK", AG::STATUS_OK},
    };

    ExtensionResult AppInitializeAgeGates(ExtensionAppParams*)
    {
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "AppInitializeAgeGates");
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult AppFinalizeAgeGates(ExtensionAppParams*)
    {
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "AppFinalizeAgeGates");
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult InitializeAgeGates(ExtensionParams* params)
    {
        // Created once; a later initialise after finalise finds the same mutex and keeps it.
        if (!g_State.m_Mutex)
            g_State.m_Mutex = dmMutex::New();
        if (!g_State.m_Mutex)
        {
            LogInternal(LOG_SEVERITY_ERROR, LOG_DOMAIN, "Failed to create mutex");
            return -1;
        }
        {
            ScopedLock lock;
            // Made active before the platform layer starts, as answers are dropped while this is
            // false.
            g_State.m_Active = true;
        }
        int result = AG::PlatformInitialize();
        // A failure here is only logged; the Lua module is still registered, so scripts find its
        // functions.
        if (result != 0)
            LogInternal(LOG_SEVERITY_WARNING, LOG_DOMAIN, "Platform initialization failed: %d", result);
        lua_State* L = params->m_L;
        int top = lua_gettop(L);
        luaL_register(L, "age_gates", MODULE_FUNCTIONS);
        // The constants go into the module table that luaL_register left on top of the stack, so
        // this must come before the pop.
        for (const auto& c : MODULE_CONSTANTS)
            dmScript::SetField(L, c.m_Name, c.m_Value);
        lua_pop(L, 1);
        assert(top == lua_gettop(L));
        (void)top;
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "Registered %s Extension", "age_gates");
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult FinalizeAgeGates(ExtensionParams*)
    {
        LogInternal(LOG_SEVERITY_INFO, LOG_DOMAIN, "FinalizeAgeGates");
        // A request still waiting is dropped here without an answer to the script.
        DestroySlot();
        AG::PlatformFinalize();
        ScopedLock lock;
        // From here on the AG_Set functions ignore answers. The flags are cleared too, so a later
        // initialise does not start with an old answer marked ready.
        g_State.m_Active = false;
        g_State.m_PayloadReady = g_State.m_DeliverHeld = g_State.m_EligibilityReady = false;
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult UpdateAgeGates(ExtensionParams*)
    {
        // Needs no lock, since answering threads do not touch the slot. Without a callback, an
        // answer stays stored with its flag raised.
        if (!g_State.m_Callback)
            return EXTENSION_RESULT_OK;
        Delivery delivery;
        if (TakeDelivery(&delivery))
            Deliver(delivery);
        return EXTENSION_RESULT_OK;
    }
}

// Copies the payload, so the caller may pass a local variable. A second answer before the next
// update overwrites the first, and only the later one is delivered.
void AG_SetPayloadResult(const AG::SignalPayload* payload)
{
    if (!payload || !g_State.m_Mutex)
        return;
    ScopedLock lock;
    if (!g_State.m_Active)
        return;
    g_State.m_Held = *payload;
    g_State.m_PayloadReady = true;
}

void AG_SetEligibilityResult(bool eligible, const char* text)
{
    if (!g_State.m_Mutex)
        return;
    ScopedLock lock;
    if (!g_State.m_Active)
        return;
    g_State.m_Eligible = eligible;
    // A null text is stored as an empty one, which PushDelivery turns into nil for the script.
    g_State.m_EligibilityText = text ? text : "";
    g_State.m_EligibilityReady = true;
}

static ExtensionDescBuffer g_AgeGatesDesc;

void AgeGates()
{
    ExtensionRegister(&g_AgeGatesDesc, sizeof(g_AgeGatesDesc), "AgeGates", AppInitializeAgeGates, AppFinalizeAgeGates,
                      InitializeAgeGates, FinalizeAgeGates, UpdateAgeGates, 0);
}
