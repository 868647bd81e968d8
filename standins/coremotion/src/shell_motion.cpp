// The motion manager stand-in: accelerometer readings pushed by tests or the
// shell.

#include "coremotion/shell_motion.h"
#include "uikit/shell_standin.h"

#include <algorithm>
#include <vector>

// Gives the newest pushed reading to every manager that is updating. Starting a manager makes the
// push function the UIKit sink and lists the manager; pushes are dropped while the list is empty,
// and the last stop discards the reading.
static bool g_Available = true;
static std::vector<CMMotionManager*> g_Active;
static CMAccelerometerData* g_Latest = 0;

void CMMotionStandinSetAccelerometerAvailable(bool available)
{
    g_Available = available;
}

void CMMotionStandinPushAcceleration(double x, double y, double z)
{
    if (g_Active.empty())
        return;
    CMAcceleration a = {x, y, z};
    objc_storeStrong(&g_Latest, new CMAccelerometerData(a));
    // The store took its own reference, so the one from new is given up.
    g_Latest->Release();
}

CMMotionManager::CMMotionManager()
: m_Interval(0.1), m_Active(false)
{
}

CMMotionManager::~CMMotionManager()
{
    StopAccelerometerUpdates();
}

bool CMMotionManager::IsAccelerometerAvailable() const
{
    return g_Available;
}

void CMMotionManager::StartAccelerometerUpdates()
{
    // A manager must be listed once only, because stopping removes a single entry.
    if (m_Active || !g_Available)
        return;
    UIKitStandinSetAccelerationSink(CMMotionStandinPushAcceleration);
    m_Active = true;
    g_Active.push_back(this);
}

void CMMotionManager::StopAccelerometerUpdates()
{
    if (!m_Active)
        return;
    m_Active = false;
    // m_Active is true exactly while the manager is listed, so the search finds it.
    g_Active.erase(std::find(g_Active.begin(), g_Active.end(), this));
    if (g_Active.empty())
        objc_storeStrong(&g_Latest, (CMAccelerometerData*)0);
}

CMAccelerometerData* CMMotionManager::AccelerometerData() const
{
    return m_Active ? g_Latest : 0;
}
