// The ad-quality SDK stand-in: recorded starts answered as the test says.

#include "adqualitysdk/ad_quality_sdk.h"

#include <functional>
#include <mutex>
#include <thread>

#include "foundation/call_record.h"
#include "foundation/foundation.h"

namespace
{
    // Code 0 means success, and the other two fields are then ignored. The separate flag keeps "no
    // message" apart from an empty message.
    struct Answer
    {
        int32_t     m_Code = 0;
        bool        m_HasMessage = false;
        std::string m_Message;
    };

    // State shared by all starts and the control functions, guarded by m_Mutex. The delegate
    // itself is called without that lock.
    struct Sdk
    {
        std::mutex                          m_Mutex;
        Answer                              m_Answer;
        int32_t                             m_Thread = DISPATCH_CALLING_THREAD;
        CallRecord m_Recorded;
        // A delegate's position plus one is its number in the record. The pointers are only
        // compared here.
        std::vector<AdQualitySdk::InitDelegate*> m_Delegates;
        std::thread                         m_Worker;
    };

    // Never destroyed: an exit() with the worker unjoined would otherwise
    // end in std::terminate.
    Sdk& GetSdk()
    {
        static Sdk* sdk = new Sdk();
        return *sdk;
    }

    // The caller must hold the mutex, as an unknown delegate is appended. Starts with delegates A,
    // B, A and none give 1, 2, 1 and 0.
    uint32_t DelegateNumber(Sdk& sdk, AdQualitySdk::InitDelegate* delegate)
    {
        if (!delegate)
            return 0;
        for (size_t i = 0; i < sdk.m_Delegates.size(); ++i)
            if (sdk.m_Delegates[i] == delegate)
                return (uint32_t)i + 1;
        sdk.m_Delegates.push_back(delegate);
        return (uint32_t)sdk.m_Delegates.size();
    }

    // The message pointer refers to the answer's own string, so a delegate that needs it after the
    // call must copy it.
    void Deliver(AdQualitySdk::InitDelegate* delegate, const Answer& answer)
    {
        if (answer.m_Code == 0)
            delegate->DidInitialize();
        else
            delegate->DidFailToInitialize(answer.m_Code, answer.m_HasMessage ? answer.m_Message.c_str() : 0);
    }

    // Moves the thread out under the lock but joins without it, so a delegate still running on the
    // worker can call functions that lock the mutex. With no worker it does nothing.
    void JoinWorker(Sdk& sdk)
    {
        std::thread worker;
        {
            std::lock_guard<std::mutex> lock(sdk.m_Mutex);
            worker.swap(sdk.m_Worker);
        }
        if (worker.joinable())
            worker.join();
    }
}

namespace AdQualitySdk
{
    AdQuality* AdQuality::SharedInstance()
    {
        static AdQuality instance;
        return &instance;
    }

    void AdQuality::Initialize(const std::string& app_key, const Configuration& configuration)
    {
        Sdk& sdk = GetSdk();
        // Assigning to a std::thread that is still joinable ends the program, so the previous
        // worker is joined before a new one can be stored.
        JoinWorker(sdk);
        Answer answer;
        int32_t thread;
        {
            std::lock_guard<std::mutex> lock(sdk.m_Mutex);
            uint32_t number = DelegateNumber(sdk, configuration.m_Delegate);
            sdk.m_Recorded.Add("start key=" + app_key + " user=" + configuration.m_UserId + " delegate=" + std::to_string(number) +
                               " test_mode=" + (configuration.m_TestMode ? "on" : "off") +
                               " log_level=" + std::to_string(configuration.m_LogLevel));
            // Copied under the lock, so a later change of answer or thread does not affect this
            // start.
            answer = sdk.m_Answer;
            thread = sdk.m_Thread;
        }
        InitDelegate* delegate = configuration.m_Delegate;
        // A start without a delegate is still recorded, with number 0, but nobody is answered.
        if (!delegate)
            return;
        // Captures by value because it may run after Initialize has returned. The delegate is held
        // as a bare pointer and must live until it is answered.
        std::function<void()> deliver = [delegate, answer]() { Deliver(delegate, answer); };
        // The lock is already released here, since a direct answer runs the delegate before this
        // call returns.
        if (thread != DISPATCH_BACKGROUND)
            DispatchOn(thread, deliver);
        else
        {
            std::lock_guard<std::mutex> lock(sdk.m_Mutex);
            sdk.m_Worker = std::thread(deliver);
        }
    }
}

void AdQualityStandinSetAnswer(int32_t code, bool has_message, const std::string& message)
{
    Sdk& sdk = GetSdk();
    std::lock_guard<std::mutex> lock(sdk.m_Mutex);
    sdk.m_Answer.m_Code = code;
    sdk.m_Answer.m_HasMessage = has_message;
    sdk.m_Answer.m_Message = message;
}

void AdQualityStandinSetThread(int32_t thread)
{
    Sdk& sdk = GetSdk();
    std::lock_guard<std::mutex> lock(sdk.m_Mutex);
    sdk.m_Thread = thread;
}

void AdQualityStandinWaitIdle()
{
    JoinWorker(GetSdk());
}

std::vector<std::string> AdQualityStandinTakeRecorded()
{
    Sdk& sdk = GetSdk();
    std::lock_guard<std::mutex> lock(sdk.m_Mutex);
    return sdk.m_Recorded.Take();
}

void AdQualityStandinReset()
{
    Sdk& sdk = GetSdk();
    // Has to come before the lock below, because JoinWorker takes the same non-recursive mutex.
    JoinWorker(sdk);
    std::lock_guard<std::mutex> lock(sdk.m_Mutex);
    sdk.m_Answer = Answer();
    sdk.m_Thread = DISPATCH_CALLING_THREAD;
    sdk.m_Recorded.Clear();
    // Numbering starts again from 1 with the next delegate seen.
    sdk.m_Delegates.clear();
}
