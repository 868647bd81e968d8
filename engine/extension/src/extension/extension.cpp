// The extension registry and its walks (initialise, update, render, events, finalise). Main thread.

#define DLIB_LOG_DOMAIN "EXTENSION"

#include "extension.h"

#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/log.h"
#include "dlib/profile.h"

#include <stdlib.h>
#include <string.h>

namespace dmExtension
{
    // Progress bits kept per extension, which decide what each walk may call. A successful
    // app-level initialise sets the first, which opens the render hooks, events and app-level
    // finalise; a successful initialise sets the second, which opens update and finalise. An
    // extension whose callback failed or was null never gets the bit, so the later walks that
    // depend on it pass it by.
    enum Flag
    {
        FLAG_APP_INITIALIZED = 1 << 0,
        FLAG_INITIALIZED     = 1 << 1,
    };

    // List node built directly inside the storage the extension hands over, so registering
    // allocates nothing. The link lives in that storage too, which is why it has to outlive every
    // walk.
    struct Desc
    {
        Desc*                   m_Next;
        char                    m_Name[16];
        FExtensionAppInitialize m_AppInitialize;
        FExtensionAppFinalize   m_AppFinalize;
        FExtensionInitialize    m_Initialize;
        FExtensionFinalize      m_Finalize;
        FExtensionUpdate        m_Update;
        FExtensionOnEvent       m_OnEvent;
        FExtensionCallback      m_PreRender;
        FExtensionCallback      m_PostRender;
        uint8_t                 m_Flags;
    };

    // The caller's buffer has a fixed size, so new fields must fit in it. With 8-byte pointers the
    // fields take 8 + 16 + 64 + 1 = 89 bytes, padded to 96 of the 128.
    static_assert(sizeof(Desc) <= EXTENSION_DESC_BUFFER_SIZE, "extension descriptor exceeds its storage");

    // Head: the most recently registered extension.
    static Desc* g_FirstExtension = 0x0;
    // The extension whose application-initialise callback is running.
    static Desc* g_CurrentExtension = 0x0;

    // Finds its target through g_CurrentExtension, which AppInitialize sets around each callback,
    // so the caller never names itself. A second call for the same type replaces the first, and a
    // null callback clears the hook.
    bool RegisterCallback(CallbackType type, FExtensionCallback callback)
    {
        if (!g_CurrentExtension)
        {
            dmLogError("Cannot call dmExtension::RegisterCallback outside of AppInitialize");
            return false;
        }
        switch (type)
        {
            case CALLBACK_PRE_RENDER:
                g_CurrentExtension->m_PreRender = callback;
                return true;
            case CALLBACK_POST_RENDER:
                g_CurrentExtension->m_PostRender = callback;
                return true;
        }
        // Reached only for a value outside the two enumerators; nothing is stored.
        return false;
    }

    ExtensionResult AppInitialize(ExtensionAppParams* params)
    {
        for (Desc* ext = g_FirstExtension; ext; ext = ext->m_Next)
        {
            if (!ext->m_AppInitialize)
                continue;
            // Must be set before the call, since RegisterCallback writes into this descriptor
            // while the callback runs.
            g_CurrentExtension = ext;
            ExtensionResult r = ext->m_AppInitialize(params);
            if (r != EXTENSION_RESULT_OK)
            {
                dmLogError("Failed to initialize (app-level) extension: %s", ext->m_Name);
                // Cleared on the failure path as well, so that a later RegisterCallback is refused
                // instead of changing the failed extension. Extensions initialised earlier in the
                // walk keep their bit, so AppFinalize can still reach them.
                g_CurrentExtension = 0x0;
                return r;
            }
            // Set only after success: a render hook registered by a callback that then failed
            // stays stored but is never run.
            ext->m_Flags |= FLAG_APP_INITIALIZED;
        }
        g_CurrentExtension = 0x0;
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult Initialize(ExtensionParams* params)
    {
        ExtensionResult result = EXTENSION_RESULT_OK;
        for (Desc* ext = g_FirstExtension; ext; ext = ext->m_Next)
        {
            if (!ext->m_Initialize)
                continue;
            ExtensionResult r = ext->m_Initialize(params);
            if (r != EXTENSION_RESULT_OK)
            {
                dmLogError("Failed to initialize extension: %s", ext->m_Name);
                // Keeps the first failure only: if one extension returns 3 and a later one 5, the
                // result is 3.
                if (result == EXTENSION_RESULT_OK)
                    result = r;
                continue;
            }
            ext->m_Flags |= FLAG_INITIALIZED;
        }
        return result;
    }

    ExtensionResult Update(ExtensionParams* params)
    {
        for (Desc* ext = g_FirstExtension; ext; ext = ext->m_Next)
        {
            // The bit comes only from a successful initialise callback, so an extension that
            // supplies update without initialise is not updated.
            if (!ext->m_Update || (ext->m_Flags & FLAG_INITIALIZED) == 0)
                continue;
            DM_PROFILE_DYN(ext->m_Name, 0);
            if (ext->m_Update(params) != EXTENSION_RESULT_OK)
                dmLogError("Failed to update extension: %s", ext->m_Name);
        }
        // Failures show up in the log only; the result is success whatever the callbacks returned.
        return EXTENSION_RESULT_OK;
    }

    void PreRender(ExtensionParams* params)
    {
        for (Desc* ext = g_FirstExtension; ext; ext = ext->m_Next)
        {
            // Tests the app-level bit, not the one set by Initialize, so a hook can run for an
            // extension whose initialise failed or has not run yet.
            if (ext->m_PreRender && (ext->m_Flags & FLAG_APP_INITIALIZED))
                ext->m_PreRender(params);
        }
    }

    void PostRender(ExtensionParams* params)
    {
        for (Desc* ext = g_FirstExtension; ext; ext = ext->m_Next)
        {
            if (ext->m_PostRender && (ext->m_Flags & FLAG_APP_INITIALIZED))
                ext->m_PostRender(params);
        }
    }

    void DispatchEvent(ExtensionParams* params, const ExtensionEvent* event)
    {
        for (Desc* ext = g_FirstExtension; ext; ext = ext->m_Next)
        {
            if (ext->m_OnEvent && (ext->m_Flags & FLAG_APP_INITIALIZED))
                ext->m_OnEvent(params, event);
        }
    }

    // Walks from the head just as Initialize does, so extensions are finalised in the order they
    // were initialised, not in reverse.
    ExtensionResult Finalize(ExtensionParams* params)
    {
        for (Desc* ext = g_FirstExtension; ext; ext = ext->m_Next)
        {
            if (!ext->m_Finalize || (ext->m_Flags & FLAG_INITIALIZED) == 0)
                continue;
            // Cleared before the call, so a finalise that fails is not tried again by a second
            // walk, and a new Initialize can set the bit again.
            ext->m_Flags &= ~FLAG_INITIALIZED;
            if (ext->m_Finalize(params) != EXTENSION_RESULT_OK)
                dmLogError("Failed to finalize extension: %s", ext->m_Name);
        }
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult AppFinalize(ExtensionAppParams* params)
    {
        for (Desc* ext = g_FirstExtension; ext; ext = ext->m_Next)
        {
            if (!ext->m_AppFinalize || (ext->m_Flags & FLAG_APP_INITIALIZED) == 0)
                continue;
            ext->m_Flags &= ~FLAG_APP_INITIALIZED;
            if (ext->m_AppFinalize(params) != EXTENSION_RESULT_OK)
                dmLogError("Failed to finalize (app-level) extension: %s", ext->m_Name);
        }
        return EXTENSION_RESULT_OK;
    }

    // Allocates the slot that holds a registry handle. The params records keep a pointer to it, so
    // copies of a record share one slot and see the same registry. It starts null, meaning no
    // registry has been set.
    static HContextRegistry* NewCell()
    {
        HContextRegistry* cell = (HContextRegistry*)malloc(sizeof(HContextRegistry));
        dmAssert(cell);
        *cell = 0x0;
        return cell;
    }
}

void ExtensionRegister(void* storage, uint32_t desc_size, const char* name,
                       FExtensionAppInitialize app_initialize, FExtensionAppFinalize app_finalize,
                       FExtensionInitialize initialize, FExtensionFinalize finalize,
                       FExtensionUpdate update, FExtensionOnEvent on_event)
{
    using namespace dmExtension;
    dmAssert(storage && name);
    // The descriptor is written in place through a cast, so the storage must meet its alignment.
    dmAssert(((uintptr_t)storage % alignof(Desc)) == 0);

    // Checked before the storage is written: a storage already linked keeps its link.
    Desc* desc = (Desc*)storage;
    char desc_name[sizeof(desc->m_Name)];
    // Cut to the stored length before comparing, so the check sees what the list holds: two names
    // that share their first 15 characters count as duplicates.
    dmStrlCpy(desc_name, name, sizeof(desc_name));
    for (Desc* ext = g_FirstExtension; ext; ext = ext->m_Next)
    {
        // Matching the address too catches one storage registered under two names; linking it
        // again would break the list.
        if (ext == desc || strcmp(ext->m_Name, desc_name) == 0)
        {
            dmLogError("Extension %s is already registered!", desc_name);
            return;
        }
    }

    memset(desc, 0, sizeof(*desc));
    memcpy(desc->m_Name, desc_name, sizeof(desc->m_Name));
    desc->m_AppInitialize = app_initialize;
    desc->m_AppFinalize = app_finalize;
    desc->m_Initialize = initialize;
    desc->m_Finalize = finalize;
    desc->m_Update = update;
    desc->m_OnEvent = on_event;
    // Pushing at the head makes the walks run in reverse order of registration: A, B, C are
    // visited as C, B, A.
    desc->m_Next = g_FirstExtension;
    g_FirstExtension = desc;
}

void ExtensionAppParamsInitialize(ExtensionAppParams* params)
{
    memset(params, 0, sizeof(*params));
    // Has to follow the memset, which would otherwise wipe the cell pointer. The getter and setter
    // dereference the cell unchecked, so they are valid only between this call and
    // ExtensionAppParamsFinalize.
    params->m_ContextRegistry = dmExtension::NewCell();
}

ExtensionResult ExtensionAppInitializeNothing(ExtensionAppParams*)
{
    return EXTENSION_RESULT_OK;
}

void ExtensionAppParamsFinalize(ExtensionAppParams* params)
{
    // Frees the cell alone; the registry it points to remains with whoever created it. Nulling the
    // pointer makes a repeated finalise harmless, as free accepts null.
    free(params->m_ContextRegistry);
    params->m_ContextRegistry = 0x0;
}

void ExtensionAppParamsSetContextRegistry(ExtensionAppParams* params, HContextRegistry registry)
{
    *params->m_ContextRegistry = registry;
}

HContextRegistry ExtensionAppParamsGetContextRegistry(ExtensionAppParams* params)
{
    return *params->m_ContextRegistry;
}

void ExtensionParamsInitialize(ExtensionParams* params)
{
    memset(params, 0, sizeof(*params));
    params->m_ContextRegistry = dmExtension::NewCell();
}

void ExtensionParamsFinalize(ExtensionParams* params)
{
    free(params->m_ContextRegistry);
    params->m_ContextRegistry = 0x0;
}

void ExtensionParamsSetContextRegistry(ExtensionParams* params, HContextRegistry registry)
{
    *params->m_ContextRegistry = registry;
}

HContextRegistry ExtensionParamsGetContextRegistry(ExtensionParams* params)
{
    return *params->m_ContextRegistry;
}

void* ExtensionParamsGetContextByName(ExtensionParams* params, const char* name)
{
    HContextRegistry registry = *params->m_ContextRegistry;
    // ContextRegistryGet dereferences its registry, so an unset one is caught here. A null result
    // therefore means either no registry or no such name.
    return registry ? ContextRegistryGet(registry, name) : 0x0;
}
