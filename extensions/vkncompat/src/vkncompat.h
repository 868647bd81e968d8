#ifndef VKNCOMPAT_H
#define VKNCOMPAT_H

// The services of the compatibility extension "vkncompat", one file each:
// the asynchronous saver, the address lookup, the native interface helpers
// and the resource-limit reports. Everything runs on the main thread unless
// said.

#include <stdio.h>
#include <stdint.h>

#include "dlib/configfile.h"
#include "dlib/log.h"

struct lua_State;
struct addrinfo;

namespace Vkncompat
{
    // Asynchronous saver (vkncompat_saver.cpp).
    void InitAsyncSaver();
    // Writes what is queued, delivers the last results, stops the worker.
    void ShutdownAsyncSaver(lua_State* L);
    void UpdateAsyncSaver(lua_State* L);
    int AsyncSave(lua_State* L);
    int AsyncSaveFlush(lua_State* L);
    // Creates a save's temporary file (a new, private file opened for
    // binary writing, or null); null goes back to dmSys::CreatePrivateFile.
    // Set while the saver is idle.
    typedef FILE* (*TemporaryFileCreator)(const char* path);
    void SetTemporaryFileCreator(TemporaryFileCreator creator);

    // Address lookup (vkncompat_addrinfo.cpp). The resolver has the form of
    // getaddrinfo; results are freed with freeaddrinfo.
    typedef int (*AddressResolver)(const char* host, const char* service, const struct addrinfo* hints,
                                   struct addrinfo** result);
    // Null goes back to getaddrinfo; any thread.
    void SetAddressResolver(AddressResolver resolver);
    int GetAddrInfoAsync(lua_State* L);
    void UpdateGetAddrInfoAsync();
    // The error code reported for a lookup that timed out.
    static const int32_t LOOKUP_TIMED_OUT = 60;

    // Native interface helpers (vkncompat_ui.cpp).
    int ShowNativeAlertWindow(lua_State* L);
    int OpenURL(lua_State* L);
    int OpenInAppBrowser(lua_State* L);
    int CloseInAppBrowser(lua_State* L);
    int ArePushNotificationsEnabled(lua_State* L);
    int OpenAppNotificationsSettings(lua_State* L);
    int SetAlternateIcon(lua_State* L);
    int PatchMissedApi(lua_State* L);
    void InvokeShowNativeAlertWindowCallbacks();
    void ClearShowNativeAlertWindowCallbacks();

    // Resource-limit reports (vkncompat_limits.cpp). The handler runs on the
    // log thread.
    void ResourceLimitHandler(LogSeverity severity, const char* domain, const char* message);
    void SetResourceLimitConfig(HConfigFile config);
    int CreateResourceLimitCallback(lua_State* L);
    void UpdateResourceLimitErrorCallback();
    void FinalizeResourceLimitCallback();
}

#endif
