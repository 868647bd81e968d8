#ifndef DM_LIVEUPDATE_H
#define DM_LIVEUPDATE_H

// Live update: archives mounted at run time. Main thread; the work runs on the live-update job
// thread and its result comes back to the main thread.

#include <stdint.h>

#include "dlib/hash_types.h"

struct ExtensionParams;
struct ResourceFactory;
struct lua_State;

// Live update: archives added to the resource factory's mount list at run
// time. Adding runs on the "liveupdate" job worker and reports on the main
// thread, from the extension's update.
namespace dmLiveUpdate
{
    enum Result : int32_t
    {
        RESULT_OK                        = 0,
        RESULT_INVALID_HEADER            = -1,
        RESULT_MEM_ERROR                 = -2,
        RESULT_INVALID_RESOURCE          = -3,
        RESULT_VERSION_MISMATCH          = -4,
        RESULT_ENGINE_VERSION_MISMATCH   = -5,
        RESULT_SIGNATURE_MISMATCH        = -6,
        RESULT_SCHEME_MISMATCH           = -7,
        RESULT_BUNDLED_RESOURCE_MISMATCH = -8,
        RESULT_FORMAT_ERROR              = -9,
        RESULT_IO_ERROR                  = -10,
        RESULT_INVAL                     = -11,
        RESULT_NOT_INITIALIZED           = -12,
        RESULT_UNKNOWN                   = -1000,
    };

    // The value's text without the "RESULT_" prefix ("OK", "IO_ERROR");
    // "RESULT_UNDEFINED" for other values.
    const char* ResultToString(Result result);

    // Runs on the main thread with the job's result.
    typedef void (*FAddMountCallback)(HashValue64 name_hash, const char* uri, Result result, void* context);

    // Extension callbacks.
    int Initialize(ExtensionParams* params);
    int Update(ExtensionParams* params);
    int Finalize(ExtensionParams* params);

    // Queues the creation of a mount from uri and its insertion into the
    // mount list; callback gets the outcome, which is never RESULT_OK
    // unless the mount is in the list.
    Result AddMountAsync(HashValue64 name_hash, const char* uri, int32_t priority, FAddMountCallback callback, void* context);
    // Removes the mount and unmounts its archive.
    Result RemoveMountSync(HashValue64 name_hash);
    bool IsBuiltWithExcludedFiles();

    // The liveupdate Lua table; the stack is left as it was.
    void ScriptInit(lua_State* L, ResourceFactory* factory);
}

// Registers the native extension "LiveUpdate".
void LiveUpdateExt();

#endif
