// The extension "AppleSignInExt" and its Lua module applesignin: sign-in
// with the platform account and credential-state checks. Platform answers
// come on any thread; they wait in a thread queue for the update.

#include <assert.h>

#include <functional>
#include <mutex>
#include <string>

extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "authenticationservices/authentication_services.h"
#include "dlib/thread_queue.h"
#include "extension/extension.h"
#include "script/script.h"
#include "ravix_lua_callback.h"

namespace AppleSignin
{
    // Reported when the platform gives no usable credential. The value is above the int32_t
    // maximum, so the cast makes it negative and scripts see -18751827.
    const int32_t ERROR_CODE = (int32_t)0xFEE1DEAD;

    // Holds copies of the credential's values, so an answer can wait in the queue after the
    // platform's objects are gone. An empty string stands for a value that was not given.
    struct UserInfo
    {
        std::string m_UserId, m_FamilyName, m_GivenName, m_Email, m_IdentityToken, m_AuthorizationCode;
    };

    // One queued answer. The parts are separate so that clear can let go of the callbacks without
    // running any script.
    struct CallbackSet
    {
        std::function<void()> m_Call;
        std::function<void()> m_CleanUp;
    };

    // Shared by the sign-ins, unlike the records of CheckAuth. PerfomAuth binds both for a
    // request, and ReleaseSignInRecords releases both after either answer.
    ravix::Lua::Callback*      s_auth_callback;
    ravix::Lua::Callback*      s_error_callback;
    // The crossing point between threads: platform answers are pushed from any thread and taken
    // out in update or clear.
    dmThreadQueue<CallbackSet> thread_safe_queue;

    // Builds the table a script receives after a successful sign-in. The strings are pushed with
    // their sizes, so zero bytes inside a token do not cut it short. The return value is the
    // number of values pushed.
    class AuthCallbackParams : public ravix::Lua::CallbackParams
    {
    public:
        explicit AuthCallbackParams(const UserInfo& info) : m_Info(info) {}
        int32_t PushToStack(lua_State* L) override
        {
            lua_createtable(L, 0, 6);
            dmScript::SetField(L, "user_id", m_Info.m_UserId.data(), m_Info.m_UserId.size());
            dmScript::SetField(L, "family_name", m_Info.m_FamilyName.data(), m_Info.m_FamilyName.size());
            dmScript::SetField(L, "given_name", m_Info.m_GivenName.data(), m_Info.m_GivenName.size());
            dmScript::SetField(L, "email", m_Info.m_Email.data(), m_Info.m_Email.size());
            dmScript::SetField(L, "identity_token", m_Info.m_IdentityToken.data(), m_Info.m_IdentityToken.size());
            dmScript::SetField(L, "authorization_code", m_Info.m_AuthorizationCode.data(), m_Info.m_AuthorizationCode.size());
            return 1;
        }
        UserInfo m_Info;
    };

    class AuthErrorCallbackParams : public ravix::Lua::CallbackParams
    {
    public:
        AuthErrorCallbackParams(int32_t code, const std::string& text) : m_Code(code), m_Text(text) {}
        int32_t PushToStack(lua_State* L) override
        {
            lua_createtable(L, 0, 2);
            dmScript::SetField(L, "code", m_Code);
            dmScript::SetField(L, "description", m_Text.data(), m_Text.size());
            return 1;
        }
        int32_t     m_Code;
        std::string m_Text;
    };

    // The text is passed on in both cases, so a successful check has "Success" in
    // error_description. Scripts must look at success to tell the cases apart.
    class CheckAuthCallbackParams : public ravix::Lua::CallbackParams
    {
    public:
        CheckAuthCallbackParams(bool success, const std::string& text) : m_Success(success), m_Text(text) {}
        int32_t PushToStack(lua_State* L) override
        {
            lua_createtable(L, 0, 2);
            dmScript::SetField(L, "success", m_Success);
            dmScript::SetField(L, "error_description", m_Text.data(), m_Text.size());
            return 1;
        }
        bool        m_Success;
        std::string m_Text;
    };

    // Checked by InitializeAppleSignIn; false would leave the Lua module unregistered.
    bool isOsSupported()
    {
        return true;
    }

    // An answer invokes only one of the two callbacks, but both were bound for the request, so
    // both have to be released.
    void ReleaseSignInRecords()
    {
        s_auth_callback->release();
        s_error_callback->release();
    }

    // The sets run with the queue's lock released: a script may call the
    // bridge again, whose answer may be queued at once. Sets queued
    // meanwhile wait for the next update.
    void update()
    {
        thread_safe_queue.Flush(
            [](CallbackSet& set)
            {
                // The call comes first, because the clean-up releases the very callback it
                // invokes.
                set.m_Call();
                set.m_CleanUp();
            });
    }

    // Used at finalization: answers still waiting are dropped without calling Lua, but their
    // callbacks are released and the records of CheckAuth deleted.
    void clear()
    {
        thread_safe_queue.Flush([](CallbackSet& set) { set.m_CleanUp(); });
    }
}

// The platform side: one instance, the delegate of the running request.
class AppleSingInUtil : public AuthenticationServices::AuthorizationControllerDelegate
{
public:
    // A null pointer means that the value is absent. The pointers lead into the platform's
    // credential and hold only during the call, so a receiver copies what it keeps.
    typedef std::function<void(const std::vector<uint8_t>& token, const std::vector<uint8_t>& code,
                               const std::string* user, const std::string* family_name, const std::string* given_name,
                               const std::string* email)>
        SuccessRoutine;
    typedef std::function<void(int32_t code, const std::string& message)> FailureRoutine;

    // Created on first use, which the language makes thread-safe for a local static. It is not
    // deleted, so a late platform answer still finds its delegate.
    static AppleSingInUtil* instance()
    {
        static AppleSingInUtil* util = new AppleSingInUtil();
        return util;
    }

    void perfomNewAccountSetupFlows(const SuccessRoutine& success, const FailureRoutine& failure)
    {
        {
            // The routines are stored before the request starts, since the answer may come at once
            // on another thread.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_authCallback = success;
            m_errorCallback = failure;
        }
        // Outside the lock on purpose: if the delegate were called from within this call, Routines
        // would lock the same mutex, and std::mutex cannot be locked twice by one thread.
        AuthenticationServices::PerformAppleIDRequest(true, true, this);
    }

    // Takes its result routine directly and does not touch the stored ones, so a check can run
    // beside a sign-in.
    void checkAutorization(const std::string& user_id, const std::function<void(int32_t)>& result)
    {
        AuthenticationServices::GetCredentialState(user_id, result);
    }

    // Sorts the platform's answer into three cases: another kind of credential is a failure, an
    // incomplete one is a success without a user, and a complete one passes on its values.
    void DidCompleteWithAuthorization(const AuthenticationServices::Authorization& authorization) override
    {
        SuccessRoutine success;
        FailureRoutine failure;
        Routines(&success, &failure);
        if (!authorization.m_IsAppleID)
        {
            failure(AppleSignin::ERROR_CODE, "ErrorUnknown");
            return;
        }
        const AuthenticationServices::AppleIDCredential& c = authorization.m_Credential;
        // A missing token or user takes the success routine with a null user; performAuth turns
        // that into its own error.
        if (!c.m_HasIdentityToken || !c.m_HasUser)
        {
            success(c.m_IdentityToken, c.m_AuthorizationCode, 0, 0, 0, 0);
            return;
        }
        // Both names depend on one flag, so they are given or left out together. A credential with
        // an email but no names passes two null names and the email.
        success(c.m_IdentityToken, c.m_AuthorizationCode, &c.m_User, c.m_HasNames ? &c.m_FamilyName : 0,
                c.m_HasNames ? &c.m_GivenName : 0, c.m_HasEmail ? &c.m_Email : 0);
    }

    void DidCompleteWithError(int32_t code, const std::string& description) override
    {
        SuccessRoutine success;
        FailureRoutine failure;
        Routines(&success, &failure);
        failure(code, description);
    }

private:
    // Copies the pair under the lock so that the caller runs it unlocked. A routine could then
    // start another request, which takes the same mutex.
    void Routines(SuccessRoutine* success, FailureRoutine* failure)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        *success = m_authCallback;
        *failure = m_errorCallback;
    }

    // Guards the two routines below, which are written by the requesting thread and read by the
    // answering one.
    std::mutex     m_Mutex;
    SuccessRoutine m_authCallback;
    FailureRoutine m_errorCallback;
};

namespace AppleSignin
{
    // Turns the delegate's raw answer into a UserInfo or an error. Both routines run on the thread
    // the platform answers on, so they must not touch Lua.
    void performAuth(const std::function<void(const UserInfo&)>& on_user,
                     const std::function<void(int32_t, const std::string&)>& on_error)
    {
        AppleSingInUtil::instance()->perfomNewAccountSetupFlows(
            [on_user, on_error](const std::vector<uint8_t>& token, const std::vector<uint8_t>& code,
                                const std::string* user, const std::string* family_name, const std::string* given_name,
                                const std::string* email) {
                // Null stands for a missing user or a missing token, which is why the text names
                // both.
                if (!user)
                {
                    on_error(ERROR_CODE, "Can't get userId and identityToken");
                    return;
                }
                UserInfo info;
                info.m_UserId = *user;
                // An absent value becomes an empty string, so the script's table has the same keys
                // in each successful answer.
                info.m_FamilyName = family_name ? *family_name : "";
                info.m_GivenName = given_name ? *given_name : "";
                info.m_Email = email ? *email : "";
                // The bytes are copied as they are, without decoding; the string keeps its length
                // even if zeros occur.
                info.m_IdentityToken.assign(token.begin(), token.end());
                info.m_AuthorizationCode.assign(code.begin(), code.end());
                on_user(info);
            },
            [on_error](int32_t code, const std::string& message) { on_error(code, message); });
    }

    // Reduces the credential state to a flag and a text. Only the authorized state is a success;
    // the default branch makes sure that an unlisted state gets an answer too.
    void checkAutorization(const std::string& user_id, const std::function<void(bool, const std::string&)>& on_result)
    {
        AppleSingInUtil::instance()->checkAutorization(user_id, [on_result](int32_t state) {
            switch (state)
            {
            case AuthenticationServices::CREDENTIAL_AUTHORIZED: on_result(true, "Success"); break;
            case AuthenticationServices::CREDENTIAL_REVOKED:
                on_result(false, "ASAuthorization AppleIDProvider Credential Revoked");
                break;
            case AuthenticationServices::CREDENTIAL_NOT_FOUND:
                on_result(false, "ASAuthorization AppleIDProvider Credential Not Found");
                break;
            case AuthenticationServices::CREDENTIAL_TRANSFERRED:
                on_result(false, "ASAuthorization AppleID Provider Credential Transferred");
                break;
            default: on_result(false, "Unknown Result"); break;
            }
        });
    }
}

namespace
{
    // Lua function with the success callback as argument 1 and the error callback as argument 2.
    // It returns at once; the answer is queued from the platform's thread and reaches the script
    // in a later update.
    int PerfomAuth(lua_State* L)
    {
        using namespace AppleSignin;
        // Both are bound before the request starts, so they are in place however soon the answer
        // comes.
        s_auth_callback->setup(L, 1);
        s_error_callback->setup(L, 2);
        performAuth(
            [](const UserInfo& info) {
                // The lambda copies info, because the reference ends with this call and the queue
                // is emptied later. ReleaseSignInRecords goes along as the clean-up.
                thread_safe_queue.Push(CallbackSet{[info]() {
                                                       AuthCallbackParams params(info);
                                                       s_auth_callback->invoke(params);
                                                   },
                                                   ReleaseSignInRecords});
            },
            [](int32_t code, const std::string& text) {
                thread_safe_queue.Push(CallbackSet{[code, text]() {
                                                       AuthErrorCallbackParams params(code, text);
                                                       s_error_callback->invoke(params);
                                                   },
                                                   ReleaseSignInRecords});
            });
        return 0;
    }

    // Each check keeps a record of its own: an older answer cannot reach a
    // newer check's callback.
    int CheckAuth(lua_State* L)
    {
        using namespace AppleSignin;
        // Raises a Lua error for an argument that is neither a string nor a number. This must stay
        // ahead of the new below, or the error would leak the record.
        const char* user_id = luaL_checkstring(L, 1);
        ravix::Lua::Callback* record = new ravix::Lua::Callback(L, 2);
        checkAutorization(user_id, [record](bool success, const std::string& text) {
            // The plain pointer to the record travels with the queued answer, and the clean-up
            // deletes it.
            thread_safe_queue.Push(CallbackSet{[record, success, text]() {
                                                   CheckAuthCallbackParams params(success, text);
                                                   // A record without a bound callback is skipped here,
                                                   // but the clean-up still runs.
                                                   if (record->IsBound())
                                                       record->invoke(params);
                                               },
                                               [record]() {
                                                   // Runs in update after the call, or in clear in
                                                   // place of it. A set is taken from the queue by one
                                                   // of the two, so the record is deleted once.
                                                   record->release();
                                                   delete record;
                                               }});
        });
        return 0;
    }

    const luaL_Reg MODULE_FUNCTIONS[] = {
        {"perfom_auth", PerfomAuth},
        {"check_auth", CheckAuth},
        {0, 0},
    };

    ExtensionResult InitializeAppleSignIn(ExtensionParams* params)
    {
        if (!AppleSignin::isOsSupported())
            return EXTENSION_RESULT_OK;
        lua_State* L = params->m_L;
        // The callback objects are made once and kept for later initializations, since
        // finalization does not delete them.
        if (!AppleSignin::s_auth_callback)
        {
            // The index just above the top of the stack holds no value, so the objects start out
            // without a function; PerfomAuth binds the real ones.
            AppleSignin::s_auth_callback = new ravix::Lua::Callback(L, lua_gettop(L) + 1);
            AppleSignin::s_error_callback = new ravix::Lua::Callback(L, lua_gettop(L) + 1);
        }
        int top = lua_gettop(L);
        luaL_register(L, "applesignin", MODULE_FUNCTIONS);
        lua_pop(L, 1);
        // Makes sure that the pop has removed the module table luaL_register left. The cast after
        // it keeps builds without assertions from warning about an unused variable.
        assert(top == lua_gettop(L));
        (void)top;
        return EXTENSION_RESULT_OK;
    }

    // Lets go of the callbacks of answers that have come but were not delivered, without calling a
    // script. The two sign-in objects stay for the next initialization.
    ExtensionResult FinalizeAppleSignIn(ExtensionParams*)
    {
        AppleSignin::clear();
        return EXTENSION_RESULT_OK;
    }

    // The point where scripts get their answers, on the engine's update and not on the platform's
    // thread.
    ExtensionResult UpdateAppleSignIn(ExtensionParams*)
    {
        AppleSignin::update();
        return EXTENSION_RESULT_OK;
    }
}

static ExtensionDescBuffer g_AppleSignInDesc;

// Initialize, finalize and update are passed in that order; update has to be among them, or queued
// answers would not be delivered.
void AppleSignInExt()
{
    ExtensionRegister(&g_AppleSignInDesc, sizeof(g_AppleSignInDesc), "AppleSignInExt", ExtensionAppInitializeNothing, 0,
                      InitializeAppleSignIn, FinalizeAppleSignIn, UpdateAppleSignIn, 0);
}
