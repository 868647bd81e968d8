#ifndef DM_EXTENSION_H
#define DM_EXTENSION_H

// The native-extension interface: registration, parameters, events and callbacks. Main thread.

#include <stdint.h>

#include "dlib/configfile.h"
#include "extension/context_registry.h"

// Native extensions: compiled into the program, registered before the
// engine starts, and driven by the engine host through application
// initialise, initialise, update, render hooks, events, finalise and
// application finalise. Every walk visits the most recently registered
// extension first. Main thread only.

struct ResourceFactory;
typedef struct ResourceFactory* HResourceFactory;
struct lua_State;

// 0 is success, anything else failure.
typedef int ExtensionResult;
static const ExtensionResult EXTENSION_RESULT_OK = 0;

struct ExtensionAppParams
{
    HConfigFile       m_ConfigFile;
    int               m_ExitStatus;       // 1 rebooting, -1 exiting, 0 otherwise
    HContextRegistry* m_ContextRegistry;  // cell owned by the record
};

struct ExtensionParams
{
    HConfigFile       m_ConfigFile;
    HResourceFactory  m_ResourceFactory;
    lua_State*        m_L;
    HContextRegistry* m_ContextRegistry;  // cell owned by the record
};

enum ExtensionEventID : int32_t
{
    EXTENSION_EVENT_ID_ACTIVATEAPP        = 0,  // application gained focus
    EXTENSION_EVENT_ID_DEACTIVATEAPP      = 1,  // application lost focus
    EXTENSION_EVENT_ID_ICONIFYAPP         = 2,  // window iconified
    EXTENSION_EVENT_ID_DEICONIFYAPP       = 3,  // window restored
    EXTENSION_EVENT_ID_ENGINE_INITIALIZED = 4,
    EXTENSION_EVENT_ID_ENGINE_DELETE      = 5,  // engine about to be deleted
};

struct ExtensionEvent
{
    ExtensionEventID m_Event;
};

typedef ExtensionResult (*FExtensionAppInitialize)(ExtensionAppParams* params);
typedef ExtensionResult (*FExtensionAppFinalize)(ExtensionAppParams* params);
typedef ExtensionResult (*FExtensionInitialize)(ExtensionParams* params);
typedef ExtensionResult (*FExtensionFinalize)(ExtensionParams* params);
typedef ExtensionResult (*FExtensionUpdate)(ExtensionParams* params);
typedef void (*FExtensionOnEvent)(ExtensionParams* params, const ExtensionEvent* event);
typedef void (*FExtensionCallback)(ExtensionParams* params);

// Storage an extension provides for its descriptor; it must live for the
// whole process.
#define EXTENSION_DESC_BUFFER_SIZE 128
typedef union ExtensionDescBuffer
{
    uint8_t m_Data[EXTENSION_DESC_BUFFER_SIZE];
    void*   m_Align;
} ExtensionDescBuffer;

extern "C"
{
    // Links the descriptor at the head of the extension list. At most 15
    // characters of the name are kept; a name already registered logs an
    // error and the descriptor stays unlinked. Any callback may be null;
    // desc_size is not used.
    void ExtensionRegister(void* desc, uint32_t desc_size, const char* name,
                           FExtensionAppInitialize app_initialize, FExtensionAppFinalize app_finalize,
                           FExtensionInitialize initialize, FExtensionFinalize finalize,
                           FExtensionUpdate update, FExtensionOnEvent on_event);

    // The app-level initialise of an extension with nothing to do there:
    // it still counts as app-initialised, so its event and render
    // callbacks run (a null app_initialize does not).
    ExtensionResult ExtensionAppInitializeNothing(ExtensionAppParams* params);

    // Zero the record and allocate its registry cell; Finalize frees it.
    void ExtensionAppParamsInitialize(ExtensionAppParams* params);
    void ExtensionAppParamsFinalize(ExtensionAppParams* params);
    void ExtensionAppParamsSetContextRegistry(ExtensionAppParams* params, HContextRegistry registry);
    HContextRegistry ExtensionAppParamsGetContextRegistry(ExtensionAppParams* params);

    void ExtensionParamsInitialize(ExtensionParams* params);
    void ExtensionParamsFinalize(ExtensionParams* params);
    void ExtensionParamsSetContextRegistry(ExtensionParams* params, HContextRegistry registry);
    HContextRegistry ExtensionParamsGetContextRegistry(ExtensionParams* params);
    // ContextRegistryGet on the record's registry.
    void* ExtensionParamsGetContextByName(ExtensionParams* params, const char* name);
}

namespace dmExtension
{
    enum CallbackType : int32_t
    {
        CALLBACK_PRE_RENDER  = 0,
        CALLBACK_POST_RENDER = 1,
    };

    // Sets the calling extension's pre- or post-render callback. Only valid
    // inside that extension's application-initialise callback.
    bool RegisterCallback(CallbackType type, FExtensionCallback callback);

    // Stops at the first failure and returns its result; 0 otherwise.
    ExtensionResult AppInitialize(ExtensionAppParams* params);
    // Initialises every extension with an initialise callback; a failure is
    // logged and the walk goes on. Returns the first failure, else 0.
    ExtensionResult Initialize(ExtensionParams* params);
    // The walks below log failures and go on.
    ExtensionResult Update(ExtensionParams* params);
    void PreRender(ExtensionParams* params);
    void PostRender(ExtensionParams* params);
    void DispatchEvent(ExtensionParams* params, const ExtensionEvent* event);
    ExtensionResult Finalize(ExtensionParams* params);
    ExtensionResult AppFinalize(ExtensionAppParams* params);
}

#endif
