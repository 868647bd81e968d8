#ifndef AD_QUALITY_SDK_H
#define AD_QUALITY_SDK_H

// Stand-in for the ad-quality monitoring SDK. Its latest starts are
// recorded, one text line each; the start delegate is answered as the stand-in is told:
// success or failure (code and message, or no message), before the start
// returns, on a worker thread or later on the main queue.

#include <stdint.h>

#include <string>
#include <vector>

namespace AdQualitySdk
{
    class InitDelegate
    {
    public:
        virtual ~InitDelegate() {}
        virtual void DidInitialize() = 0;
        // message is null when the SDK has none.
        virtual void DidFailToInitialize(int32_t code, const char* message) = 0;
    };

    struct Configuration
    {
        std::string   m_UserId;
        InitDelegate* m_Delegate = 0;  // not owned
        bool          m_TestMode = true;
        int32_t       m_LogLevel = 0;  // 0 none .. 5 verbose
    };

    class AdQuality
    {
    public:
        static AdQuality* SharedInstance();
        void Initialize(const std::string& app_key, const Configuration& configuration);
    };
}

// The answer of the next starts: code 0 succeeds; otherwise the failure
// code with the message (has_message false: none).
void AdQualityStandinSetAnswer(int32_t code, bool has_message, const std::string& message);
// Where the delegate is answered (a DispatchTarget); a background answer
// runs on one thread of the SDK, joined before the next start.
void AdQualityStandinSetThread(int32_t target);
// Waits for a background answer still running.
void AdQualityStandinWaitIdle();
// The latest "start key=K user=U delegate=N test_mode=on|off log_level=L", with N
// the order (from 1) in which the delegate object was first seen, 0 for
// none. Reading clears the record.
std::vector<std::string> AdQualityStandinTakeRecorded();
// Back to success before returning, no record, delegates forgotten.
void AdQualityStandinReset();

#endif
