#ifndef DM_GAMESYS_COMP_COLLECTION_PROXY_H
#define DM_GAMESYS_COMP_COLLECTION_PROXY_H

// The collection proxy component "collectionproxyc": loads a second
// collection on request and runs it inside the owning collection's passes.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/index_pool.h"
#include "dlib/message.h"
#include "gameobject/gameobject.h"
#include "gamesys/resources/res_collection_proxy.h"

namespace dmGameSystem
{
    struct CollectionProxyComponent
    {
        dmMessage::URL           m_Unloader;
        CollectionProxyResource* m_Resource;
        void*                    m_Collection; // the loaded "collectionc" resource, or null
        dmGameObject::HInstance  m_Instance;
        uint32_t                 m_TimeStepMode;
        float                    m_TimeStepFactor;
        float                    m_AccumulatedTime;
        uint16_t                 m_ComponentIndex;
        uint16_t                 m_Initialized : 1;
        uint16_t                 m_Enabled : 1;
        uint16_t                 m_EnableRequested : 1;
        uint16_t                 m_UnloadPending : 1;
        uint16_t                 m_AddedToUpdate : 1;
        uint16_t                 m_Loading : 1;
        uint16_t                 m_InUse : 1;
        dmResource::HPreloader   m_Preloader;
        dmMessage::URL           m_LoadSender;
        dmMessage::URL           m_LoadReceiver;
        uint32_t                 m_CallbackRef; // as carried by the load message, 0 when none
        char*                    m_CustomPath;
    };

    struct CollectionProxyWorld
    {
        HResourceFactory                  m_Factory;
        dmArray<CollectionProxyComponent> m_Components;
        dmIndexPool32                     m_Free;
        bool m_LoadsFinishInTheirFrame;
    };

    void FillCollectionProxyComponentType(dmGameObject::ComponentType* type);

    // The hash of the collection path of the proxy on that instance and
    // component index; 0 when there is none.
    HashValue64 GetCollectionUrlHashFromComponent(CollectionProxyWorld* world, HashValue64 instance_id, uint32_t component_index);
    // -1 while loading, -2 while loaded, -3 when the proxy does not
    // exclude its collection; 0 when set (null clears).
    int32_t CollectionProxySetCollectionPath(CollectionProxyWorld* world, CollectionProxyComponent* component, const char* path);
}

#endif
