// The haptics stand-in: no motor, so playing means checking the pattern and
// recording each event it would play.
#include <stdio.h>
#include <time.h>

#include <mutex>
#include <thread>

#include "corehaptics/corehaptics.h"

#include "foundation/call_record.h"

// Plays haptic patterns without a motor: a pattern is checked when it is built, and starting a
// player writes each of its events as a line of text. An engine makes players, and a player
// retains both its engine and its pattern, so neither can go away under it. One process-wide state
// behind one mutex holds the armed failures, the record and the engine that StopEngine and
// ResetEngine act on. Creating and starting calls look for an armed failure first, so a failure
// set by a test wins over the built-in checks.
const char* const CHHapticEventTypeHapticContinuous = "HapticContinuous";
const char* const CHHapticEventTypeHapticTransient = "HapticTransient";
const char* const CHHapticEventParameterIDHapticIntensity = "HapticIntensity";
const char* const CHHapticEventParameterIDHapticSharpness = "HapticSharpness";

namespace
{
    // One slot per operation, not a queue: arming the same operation twice before it is used keeps
    // only the second code and description.
    struct Failure
    {
        bool          m_Armed = false;
        CHHapticError m_Error;
    };

    // m_Lock also guards the m_Running flag and the handlers of the engines. It is not recursive,
    // so code that holds it must not call Note, TakeFailure or CapabilitiesForHardware.
    struct StandinState
    {
        std::mutex               m_Lock;
        bool                     m_Supported = true;
        Failure                  m_Failures[CoreHapticsStandin::OPERATION_COUNT];
        CallRecord m_Record;
        // The engine created last. When it dies this becomes null and does not fall back to an
        // older engine that still lives.
        CHHapticEngine*          m_LiveEngine = 0; // not retained
    };

    // Built on first use, so a call made during static initialization of another source file finds
    // it ready.
    StandinState& State()
    {
        static StandinState state;
        return state;
    }

    void Note(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(State().m_Lock);
        State().m_Record.Add(line);
    }

    // True, with the error filled, when a test armed a failure of operation.
    bool TakeFailure(CoreHapticsStandin::Operation operation, CHHapticError* error)
    {
        std::lock_guard<std::mutex> lock(State().m_Lock);
        Failure& failure = State().m_Failures[operation];
        if (!failure.m_Armed)
            return false;
        // One shot: disarmed even when the caller passed no error to fill, so the following call
        // goes through.
        failure.m_Armed = false;
        if (error)
            *error = failure.m_Error;
        return true;
    }

    void SetError(CHHapticError* error, long code, const char* description)
    {
        if (error)
        {
            error->m_Code = code;
            error->m_LocalizedDescription = description;
        }
    }

    // Codes of the framework's errors the stand-in raises itself.
    const long ERROR_ENGINE_NOT_RUNNING = -4805;
    const long ERROR_NOT_SUPPORTED = -4809;
    const long ERROR_INVALID_PATTERN = -4813;

    // The first parameter with this ID wins. The -1 for a missing one lies outside the 0..1 a
    // pattern accepts, so it can't be mistaken for a real value: an event with only intensity 0.5
    // is recorded as "intensity 0.500 sharpness -1.000".
    double ParameterValue(const CHHapticEvent* event, const char* id)
    {
        for (const CHHapticEventParameter& p : event->m_Parameters)
            if (p.m_ParameterID == id)
                return p.m_Value;
        return -1;
    }

    // Runs handler on a framework thread and waits for it.
    void OnFrameworkThread(const std::function<void()>& handler)
    {
        std::thread thread(handler);
        // Joining lets the handler refer to locals of the caller. The caller must not hold the
        // state's lock here, or a handler that calls the engine would wait for it forever.
        thread.join();
    }
}

// The second list, parameters for the whole pattern, is ignored. All events are checked before
// anything is allocated or retained, so a rejected pattern leaves nothing to undo. The event
// pointers must not be null.
CHHapticPattern* CHHapticPattern::InitWithEvents(const std::vector<CHHapticEvent*>& events,
                                                 const std::vector<CHHapticEventParameter>&, CHHapticError* error)
{
    if (TakeFailure(CoreHapticsStandin::OPERATION_CREATE_PATTERN, error))
        return 0;
    if (events.empty())
    {
        SetError(error, ERROR_INVALID_PATTERN, "The pattern has no events");
        return 0;
    }
    for (const CHHapticEvent* event : events)
    {
        bool bad = event->m_RelativeTime < 0 || event->m_Duration < 0;
        // Both ends are allowed, whatever the parameter's ID: 0 and 1 pass, 1.5 rejects the whole
        // pattern.
        for (const CHHapticEventParameter& p : event->m_Parameters)
            bad = bad || p.m_Value < 0 || p.m_Value > 1;
        if (bad)
        {
            SetError(error, ERROR_INVALID_PATTERN, "A pattern event is out of range");
            return 0;
        }
    }
    CHHapticPattern* pattern = new CHHapticPattern();
    for (CHHapticEvent* event : events)
    {
        // The caller keeps its own reference and may release it once the pattern exists.
        event->Retain();
        pattern->m_Events.push_back(event);
    }
    char line[64];
    snprintf(line, sizeof(line), "pattern %zu events", events.size());
    Note(line);
    return pattern;
}

// Undoes one retain per list entry, so an event listed twice is also released twice.
CHHapticPattern::~CHHapticPattern()
{
    for (CHHapticEvent* event : m_Events)
        event->Release();
}

// Takes the maximum, since events may overlap or be out of order: one at 0 lasting 0.5 and one at
// 0.2 lasting 0.1 end at 0.5 and 0.3, which gives 0.5.
double CHHapticPattern::Duration() const
{
    double end = 0;
    for (const CHHapticEvent* event : m_Events)
        if (event->m_RelativeTime + event->m_Duration > end)
            end = event->m_RelativeTime + event->m_Duration;
    return end;
}

// CreatePlayerWithPattern sets both pointers before it hands the player out, so neither is null.
// The last release of the engine runs its destructor, which takes the state's lock.
CHHapticPatternPlayer::~CHHapticPatternPlayer()
{
    m_Pattern->Release();
    m_Engine->Release();
}

bool CHHapticPatternPlayer::StartAtTime(double time, CHHapticError* error)
{
    if (TakeFailure(CoreHapticsStandin::OPERATION_START_PLAYER, error))
        return false;
    if (!m_Engine->IsRunning())
    {
        SetError(error, ERROR_ENGINE_NOT_RUNNING, "The haptic engine is not running");
        return false;
    }
    (void)time;
    // The start time is not used: the events are recorded at once, with their times relative to
    // the pattern. Each Note locks separately, so lines of players started on two threads can mix.
    Note("player started");
    for (const CHHapticEvent* event : m_Pattern->Events())
    {
        char line[160];
        snprintf(line, sizeof(line), "event %.3f+%.3f intensity %.3f sharpness %.3f", event->m_RelativeTime,
                 event->m_Duration, ParameterValue(event, CHHapticEventParameterIDHapticIntensity),
                 ParameterValue(event, CHHapticEventParameterIDHapticSharpness));
        Note(line);
    }
    return true;
}

CHHapticDeviceCapability CHHapticEngine::CapabilitiesForHardware()
{
    std::lock_guard<std::mutex> lock(State().m_Lock);
    return CHHapticDeviceCapability{State().m_Supported};
}

CHHapticEngine* CHHapticEngine::InitAndReturnError(CHHapticError* error)
{
    if (TakeFailure(CoreHapticsStandin::OPERATION_CREATE_ENGINE, error))
        return 0;
    if (!CapabilitiesForHardware().m_SupportsHaptics)
    {
        SetError(error, ERROR_NOT_SUPPORTED, "The device does not support haptics");
        return 0;
    }
    CHHapticEngine* engine = new CHHapticEngine();
    {
        // The block ends the lock before Note takes it again; holding it across that call would
        // deadlock.
        std::lock_guard<std::mutex> lock(State().m_Lock);
        State().m_LiveEngine = engine;
    }
    Note("engine created");
    return engine;
}

CHHapticEngine::~CHHapticEngine()
{
    std::lock_guard<std::mutex> lock(State().m_Lock);
    // An older engine that dies after a newer one was created must leave the newer one registered.
    if (State().m_LiveEngine == this)
        State().m_LiveEngine = 0;
}

// Starting an engine that already runs succeeds too and adds another "engine started" line.
bool CHHapticEngine::StartAndReturnError(CHHapticError* error)
{
    if (TakeFailure(CoreHapticsStandin::OPERATION_START_ENGINE, error))
        return false;
    {
        std::lock_guard<std::mutex> lock(State().m_Lock);
        m_Running = true;
    }
    Note("engine started");
    return true;
}

bool CHHapticEngine::IsRunning() const
{
    std::lock_guard<std::mutex> lock(State().m_Lock);
    return m_Running;
}

void CHHapticEngine::SetStoppedHandler(const StoppedHandler& handler)
{
    std::lock_guard<std::mutex> lock(State().m_Lock);
    m_StoppedHandler = handler;
}

void CHHapticEngine::SetResetHandler(const ResetHandler& handler)
{
    std::lock_guard<std::mutex> lock(State().m_Lock);
    m_ResetHandler = handler;
}

// Adds no line to the record and does not need a running engine; that is checked when the player
// starts.
CHHapticPatternPlayer* CHHapticEngine::CreatePlayerWithPattern(CHHapticPattern* pattern, CHHapticError* error)
{
    if (TakeFailure(CoreHapticsStandin::OPERATION_CREATE_PLAYER, error))
        return 0;
    if (!pattern)
    {
        SetError(error, ERROR_INVALID_PATTERN, "No pattern");
        return 0;
    }
    CHHapticPatternPlayer* player = new CHHapticPatternPlayer();
    Retain();
    player->m_Engine = this;
    pattern->Retain();
    player->m_Pattern = pattern;
    return player;
}

double CHHapticEngine::CurrentTime() const
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Joins whole seconds and nanoseconds: 5 s and 250000000 ns give 5.25.
    return t.tv_sec + t.tv_nsec * 1e-9;
}

namespace CoreHapticsStandin
{
    // Counts for engines created later; one that exists already still starts and plays.
    void SetSupportsHaptics(bool supported)
    {
        std::lock_guard<std::mutex> lock(State().m_Lock);
        State().m_Supported = supported;
    }

    void FailNext(Operation operation, long code, const char* description)
    {
        std::lock_guard<std::mutex> lock(State().m_Lock);
        Failure& failure = State().m_Failures[operation];
        failure.m_Armed = true;
        failure.m_Error.m_Code = code;
        failure.m_Error.m_LocalizedDescription = description;
    }

}

// Stops the live engine; returns it retained (or null) with the handler to
// call.
struct CHHapticEngineAccess
{
        static CHHapticEngine* StopLiveEngine(CHHapticEngine::StoppedHandler* stopped, CHHapticEngine::ResetHandler* reset)
        {
            std::lock_guard<std::mutex> lock(State().m_Lock);
            CHHapticEngine* engine = State().m_LiveEngine;
            if (!engine)
                return 0;
            // This reference keeps the engine alive while its handler runs, even if the handler
            // drops the last other one. The caller must release it.
            engine->Retain();
            engine->m_Running = false;
            // The handler is copied out so that it can be called after the lock is gone. A null
            // pointer means the caller doesn't want that handler.
            if (stopped)
                *stopped = engine->m_StoppedHandler;
            if (reset)
                *reset = engine->m_ResetHandler;
            return engine;
        }
};

namespace CoreHapticsStandin
{
    // The engine is marked stopped and the line noted before the handler runs, so the handler sees
    // IsRunning return false and may start the engine again. Without a live engine nothing is
    // recorded; one that is already stopped is reported again.
    void StopEngine(long reason)
    {
        CHHapticEngine::StoppedHandler handler;
        CHHapticEngine* engine = CHHapticEngineAccess::StopLiveEngine(&handler, 0);
        if (!engine)
            return;
        char line[64];
        snprintf(line, sizeof(line), "engine stopped %ld", reason);
        Note(line);
        if (handler)
            OnFrameworkThread([&handler, reason]() { handler(reason); });
        engine->Release();
    }

    // Works like StopEngine but calls only the reset handler; the stopped handler stays silent.
    void ResetEngine()
    {
        CHHapticEngine::ResetHandler handler;
        CHHapticEngine* engine = CHHapticEngineAccess::StopLiveEngine(0, &handler);
        if (!engine)
            return;
        Note("engine reset");
        if (handler)
            OnFrameworkThread(handler);
        engine->Release();
    }

    std::vector<std::string> Record()
    {
        std::lock_guard<std::mutex> lock(State().m_Lock);
        return State().m_Record.Lines();
    }

    // Leaves the live engine, its running state and its handlers alone, so a test has to release
    // its own engine.
    void Reset()
    {
        std::lock_guard<std::mutex> lock(State().m_Lock);
        State().m_Record.Clear();
        State().m_Supported = true;
        for (Failure& f : State().m_Failures)
            f.m_Armed = false;
    }
}
