#ifndef DM_GAMESYS_COMP_FACTORY_LOAD_H
#define DM_GAMESYS_COMP_FACTORY_LOAD_H

// What the factory and the collection factory share: the world of
// component slots, the default and custom resource of a slot, and the
// load/unload state machine with its Lua completion callback. What
// differs (the resource) comes in a table of functions.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/index_pool.h"
#include "gameobject/gameobject.h"
#include "resource/resource.h"

struct lua_State;

namespace dmScript { struct Context; }

namespace dmGameSystem
{
    enum FactoryStatus
    {
        FACTORY_STATUS_UNLOADED = 0,
        FACTORY_STATUS_LOADING  = 1,
        FACTORY_STATUS_LOADED   = 2,
    };

    struct FactoryLoadKind
    {
        const char* m_ObjectName;          // "Factory"
        const char* m_ConfigKey;           // "factory.max_count"
        const char* m_LoadWhileLoading;    // error texts
        const char* m_UnloadWhileLoading;
        const char* m_CallbackInstanceDeleted;
        bool (*m_IsLoadDynamically)(const void* resource);
        bool (*m_IsDynamicPrototype)(const void* resource);
        // Holds what it spawns from.
        bool (*m_IsLoaded)(const void* resource);
        // A preloader for what a dynamic load still needs; *none is set
        // when nothing needs loading.
        dmResource::HPreloader (*m_NewPreloader)(HResourceFactory factory, const void* resource, bool* none);
        // Takes what the preloader loaded; false on failure.
        bool (*m_CompleteLoad)(HResourceFactory factory, void* resource);
        void (*m_Unload)(HResourceFactory factory, void* resource);
        void (*m_DestroyCustom)(HResourceFactory factory, void* resource);
        // The count of components of which the resource is the default.
        uint32_t* (*m_ComponentCount)(void* resource);
    };

    struct FactoryLoadComponent
    {
        void*                  m_DefaultResource;
        void*                  m_CustomResource; // used instead of the default when set
        dmResource::HPreloader m_Preloader;
        int                    m_CallbackRef; // Lua registry references, -2 when none
        int                    m_InstanceRef;
        int                    m_URLRef;
        uint8_t                m_Loading : 1;
        uint8_t                m_AddedToUpdate : 1;
    };

    struct FactoryLoadWorld
    {
        const FactoryLoadKind*        m_Kind;
        HResourceFactory              m_Factory;
        lua_State*                    m_LuaState;
        dmArray<FactoryLoadComponent> m_Components;
        dmIndexPool32                 m_Free;
        uint32_t m_LoadingCount; // components with a load pending
    };

    // The component callbacks both types share; the world's context is
    // (kind, factory, script context, max count) through NewWorld.
    dmGameObject::CreateResult FactoryLoadNewWorld(const FactoryLoadKind* kind, HResourceFactory factory, dmScript::Context* script,
                                                   uint32_t max_count, const dmGameObject::ComponentNewWorldParams& params);
    dmGameObject::CreateResult FactoryLoadDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params);
    dmGameObject::CreateResult FactoryLoadCreate(const dmGameObject::ComponentCreateParams& params);
    dmGameObject::CreateResult FactoryLoadDestroy(const dmGameObject::ComponentDestroyParams& params);
    dmGameObject::CreateResult FactoryLoadAddToUpdate(const dmGameObject::ComponentAddToUpdateParams& params);
    void* FactoryLoadGet(const dmGameObject::ComponentGetParams& params);
    dmGameObject::UpdateResult FactoryLoadUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                 dmGameObject::ComponentsUpdateResult& result);

    // The custom resource when set, else the default.
    void* FactoryLoadResource(const FactoryLoadComponent* component);
    // The three references are the script module's; on false it releases
    // them itself.
    bool FactoryLoadLoad(FactoryLoadWorld* world, FactoryLoadComponent* component, int callback_ref, int instance_ref, int url_ref);
    bool FactoryLoadUnload(FactoryLoadWorld* world, FactoryLoadComponent* component);
    FactoryStatus FactoryLoadGetStatus(const FactoryLoadKind* kind, const FactoryLoadComponent* component);
    bool FactoryLoadIsDynamicPrototype(const FactoryLoadKind* kind, const FactoryLoadComponent* component);
}

#endif
