// The device battery, read from the host's power-supply folder.

#include "uikit/battery.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace UIKit
{
    namespace
    {
        // Finds a battery among the entries of a power-supply folder and turns its small text
        // files into a level and a state. Both queries search the folder again on each call, so
        // they follow changes of the folder and of the monitoring flag. While monitoring is off
        // they report no battery without reading a file.
        const char* DEFAULT_FOLDER = "/sys/class/power_supply";
        std::string g_Folder = DEFAULT_FOLDER;
        bool g_Monitoring = false;

        // First line of a small file, without its line end; empty when unreadable.
        std::string ReadLine(const std::string& path)
        {
            char line[128] = {0};
            FILE* file = fopen(path.c_str(), "rb");
            if (!file)
                return std::string();
            if (!fgets(line, sizeof(line), file))
                line[0] = 0;
            fclose(file);
            line[strcspn(line, "\r\n")] = 0;
            return line;
        }

        // The folder of the first battery; empty when there is none.
        std::string BatteryFolder()
        {
            DIR* dir = opendir(g_Folder.c_str());
            if (!dir)
                return std::string();
            std::string found;
            while (struct dirent* entry = readdir(dir))
            {
                if (entry->d_name[0] == '.')
                    continue;
                std::string folder = g_Folder + "/" + entry->d_name;
                // The order of readdir is not fixed, so the smallest path wins: with BAT0 and BAT1
                // the answer is BAT0.
                if (ReadLine(folder + "/type") == "Battery" && (found.empty() || folder < found))
                    found = folder;
            }
            closedir(dir);
            return found;
        }
    }

    void SetBatteryMonitoringEnabled(bool enabled)
    {
        g_Monitoring = enabled;
    }

    bool BatteryMonitoringEnabled()
    {
        return g_Monitoring;
    }

    float BatteryLevel()
    {
        std::string folder = g_Monitoring ? BatteryFolder() : std::string();
        if (folder.empty())
            return -1.0f;
        std::string text = ReadLine(folder + "/capacity");
        char* end = 0;
        long capacity = strtol(text.c_str(), &end, 10);
        // The whole text must be a number from 0 to 100: "57" gives 0.57, while "57%", an empty
        // file and "101" give -1.
        if (text.empty() || *end != 0 || capacity < 0 || capacity > 100)
            return -1.0f;
        return capacity / 100.0f;
    }

    BatteryState GetBatteryState()
    {
        std::string folder = g_Monitoring ? BatteryFolder() : std::string();
        if (folder.empty())
            return BATTERY_STATE_UNKNOWN;
        std::string status = ReadLine(folder + "/status");
        if (status == "Charging")
            return BATTERY_STATE_CHARGING;
        if (status == "Full")
            return BATTERY_STATE_FULL;
        // A battery that is plugged in but not charging also counts as unplugged here.
        if (status == "Discharging" || status == "Not charging")
            return BATTERY_STATE_UNPLUGGED;
        return BATTERY_STATE_UNKNOWN;
    }

    void SetBatteryPowerSupplyFolder(const char* path)
    {
        // Null goes back to the default folder.
        g_Folder = path ? path : DEFAULT_FOLDER;
    }
}
