#ifndef COREMOTION_SHELL_MOTION_H
#define COREMOTION_SHELL_MOTION_H

// The motion manager the windowing core reads the accelerometer through.
// Readings come from CMMotionStandinPushAcceleration; a manager that starts
// updates makes it the UIKit stand-in's sink for UIKIT_EVENT_ACCELERATION.

#include "foundation/foundation.h"

struct CMAcceleration
{
    double x, y, z; // units of gravity
};

class CMAccelerometerData : public NSObject
{
public:
    explicit CMAccelerometerData(CMAcceleration acceleration) : m_Acceleration(acceleration) {}
    CMAcceleration Acceleration() const { return m_Acceleration; }

private:
    CMAcceleration m_Acceleration;
};

class CMMotionManager : public NSObject
{
public:
    CMMotionManager();
    ~CMMotionManager() override;

    bool IsAccelerometerAvailable() const;
    bool IsAccelerometerActive() const { return m_Active; }
    double AccelerometerUpdateInterval() const { return m_Interval; }
    void SetAccelerometerUpdateInterval(double seconds) { m_Interval = seconds; }
    void StartAccelerometerUpdates();
    void StopAccelerometerUpdates();
    // The latest reading while updates run, or null before the first one.
    CMAccelerometerData* AccelerometerData() const;

private:
    double m_Interval;
    bool   m_Active;
};

// Stand-in control: whether the device has an accelerometer (default yes),
// and a new reading for every active manager.
void CMMotionStandinSetAccelerometerAvailable(bool available);
void CMMotionStandinPushAcceleration(double x, double y, double z);

#endif
