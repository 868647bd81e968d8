#ifndef COREHAPTICS_COREHAPTICS_H
#define COREHAPTICS_COREHAPTICS_H

#include <functional>
#include <string>
#include <vector>

#include "foundation/foundation.h"

// The haptic engine of the device and the patterns it plays. Objects are
// reference counted (NSObject); constructors return one reference.

// An error of the framework: its code and description.
struct CHHapticError
{
    long        m_Code = 0;
    std::string m_LocalizedDescription;
};

struct CHHapticDeviceCapability
{
    bool m_SupportsHaptics;
};

extern const char* const CHHapticEventTypeHapticContinuous;
extern const char* const CHHapticEventTypeHapticTransient;
extern const char* const CHHapticEventParameterIDHapticIntensity;
extern const char* const CHHapticEventParameterIDHapticSharpness;

struct CHHapticEventParameter
{
    std::string m_ParameterID;
    float       m_Value;
};

class CHHapticEvent : public NSObject
{
public:
    CHHapticEvent(const char* type, const std::vector<CHHapticEventParameter>& parameters, double relative_time,
                  double duration)
    : m_Type(type), m_Parameters(parameters), m_RelativeTime(relative_time), m_Duration(duration)
    {
    }

    std::string                         m_Type;
    std::vector<CHHapticEventParameter> m_Parameters;
    double                              m_RelativeTime;
    double                              m_Duration;
};

class CHHapticPattern : public NSObject
{
public:
    // Retains the events. Null, with the error filled, when there are no
    // events, a time or duration is negative, a parameter value is outside
    // 0..1, or a test made the next pattern fail.
    static CHHapticPattern* InitWithEvents(const std::vector<CHHapticEvent*>& events,
                                           const std::vector<CHHapticEventParameter>& parameters,
                                           CHHapticError* error);
    ~CHHapticPattern() override;

    // Relative end of the last event.
    double Duration() const;
    const std::vector<CHHapticEvent*>& Events() const { return m_Events; }

private:
    CHHapticPattern() {}
    std::vector<CHHapticEvent*> m_Events;
};

class CHHapticEngine;

class CHHapticPatternPlayer : public NSObject
{
public:
    ~CHHapticPatternPlayer() override;
    // Plays the pattern from the given engine time (0: now). Fails when the
    // engine is not running.
    bool StartAtTime(double time, CHHapticError* error);

private:
    friend class CHHapticEngine;
    CHHapticPatternPlayer() {}
    CHHapticEngine*  m_Engine = 0;  // retained
    CHHapticPattern* m_Pattern = 0; // retained
};

class CHHapticEngine : public NSObject
{
public:
    typedef std::function<void(long reason)> StoppedHandler;
    typedef std::function<void()>            ResetHandler;

    static CHHapticDeviceCapability CapabilitiesForHardware();

    // Null, with the error filled, when the device has no haptics or a test
    // made the next creation fail.
    static CHHapticEngine* InitAndReturnError(CHHapticError* error);
    ~CHHapticEngine() override;

    bool StartAndReturnError(CHHapticError* error);
    bool IsRunning() const;

    // Called on a framework thread.
    void SetStoppedHandler(const StoppedHandler& handler);
    void SetResetHandler(const ResetHandler& handler);

    // A player holding the pattern; null with the error filled when a test
    // made it fail.
    CHHapticPatternPlayer* CreatePlayerWithPattern(CHHapticPattern* pattern, CHHapticError* error);

    // Seconds on the engine's clock (monotonic).
    double CurrentTime() const;

private:
    friend struct CHHapticEngineAccess;
    CHHapticEngine() {}
    bool                   m_Running = false;
    StoppedHandler         m_StoppedHandler;
    ResetHandler           m_ResetHandler;
};

// Controls and record of the stand-in, for tests.
namespace CoreHapticsStandin
{
    // Haptics hardware present (default: yes).
    void SetSupportsHaptics(bool supported);

    enum Operation
    {
        OPERATION_CREATE_ENGINE,
        OPERATION_START_ENGINE,
        OPERATION_CREATE_PATTERN,
        OPERATION_CREATE_PLAYER,
        OPERATION_START_PLAYER,
        OPERATION_COUNT,
    };
    // The next call of that operation fails with the code and description.
    void FailNext(Operation operation, long code, const char* description);

    // The system stops, or resets, the live engine: it is no longer running
    // and its handler runs on a framework thread; returns once it ran.
    void StopEngine(long reason);
    void ResetEngine();

    // The latest calls that did something, one line each: "engine created",
    // "engine started", "engine stopped <reason>", "engine reset",
    // "pattern <n> events", "player started" and per played event
    // "event <time>+<duration> intensity <i> sharpness <s>" (three decimals).
    std::vector<std::string> Record();
    // Empties the record and the failures, supported again.
    void Reset();
}

#endif
