// The advertising identifier stand-in: a UUID text, reads counted.

#include "adsupport/identifier_manager.h"

#include <mutex>

namespace
{
    // Keeps one identifier and one read counter for the whole process, both behind the same mutex.
    // Setting the identifier leaves the counter alone, so a test has to compare counts before and
    // after.
    struct State
    {
        std::mutex  m_Mutex;
        std::string m_Identifier = "00000000-0000-0000-0000-000000000000";
        uint32_t    m_Reads = 0;
    };

    // Never freed, so calls made during static destruction at exit still find it.
    State& GetState()
    {
        static State* state = new State();
        return *state;
    }
}

namespace AdSupport
{
    std::string AdvertisingIdentifier()
    {
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.m_Mutex);
        ++state.m_Reads;
        return state.m_Identifier;
    }
}

void ASIStandinSetIdentifier(const std::string& identifier)
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.m_Mutex);
    state.m_Identifier = identifier;
}

uint32_t ASIStandinReads()
{
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.m_Mutex);
    return state.m_Reads;
}
