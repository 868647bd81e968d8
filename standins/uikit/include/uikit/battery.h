#ifndef UIKIT_BATTERY_H
#define UIKIT_BATTERY_H

// The battery of the current device (UIDevice batteryLevel/batteryState),
// read from the host's power-supply folder (the first entry whose "type"
// is "Battery": its "capacity" and "status" files).
namespace UIKit
{
    enum BatteryState
    {
        BATTERY_STATE_UNKNOWN   = 0,
        BATTERY_STATE_UNPLUGGED = 1,
        BATTERY_STATE_CHARGING  = 2,
        BATTERY_STATE_FULL      = 3,
    };

    // Readings are only taken while monitoring is on; off, the level is
    // -1 and the state unknown, as on the device.
    void SetBatteryMonitoringEnabled(bool enabled);
    bool BatteryMonitoringEnabled();

    // 0.0 to 1.0; -1.0 when unknown (no battery, monitoring off).
    float BatteryLevel();
    BatteryState GetBatteryState();

    // The power-supply folder ("/sys/class/power_supply" unless set; null
    // goes back to it).
    void SetBatteryPowerSupplyFolder(const char* path);
}

#endif
