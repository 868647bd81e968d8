/*
 * Builds an empty game object collection from its packed description and deletes it on release. A
 * global registrar announces the type during static initialization, before main; the type setup
 * then passes the game object register to the create function as its context. Create and destroy
 * also write to the shared hook log, so a test can check their order.
 */
#ifndef DM_ENGINE_TEST_COLLECTION_TYPE_H
#define DM_ENGINE_TEST_COLLECTION_TYPE_H

// A "collectionc" resource type for the tests: an empty collection named
// by the description, held in a cell as the engine expects. Linked into
// every test executable that includes this header.

#include <stdlib.h>

#include "engine_test_util.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_ddf.h"
#include "resource/resource.h"

namespace enginetest
{
    inline ResourceResult CollectionCreate(const ResourceCreateParams* params)
    {
        dmGameObjectDDF::CollectionDesc* desc = 0;
        if (dmDDF::LoadMessage(params->m_Buffer, params->m_BufferSize, &desc) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_FORMAT_ERROR;
        dmGameObject::HRegister regist = (dmGameObject::HRegister)params->m_Context;
        dmGameObject::HCollection collection = dmGameObject::NewCollection(
            desc->m_Name, params->m_Factory, regist, dmGameObject::GetCollectionDefaultCapacity(regist), desc);
        // Freed before the null check, so a failed creation does not leak the message.
        dmDDF::FreeMessage(desc);
        if (!collection)
            return dmResource::RESULT_OUT_OF_RESOURCES;
        // The resource is a pointer to the handle, not the handle itself; CollectionDestroy must
        // unwrap it the same way and release it with free.
        dmGameObject::HCollection* cell = (dmGameObject::HCollection*)malloc(sizeof(dmGameObject::HCollection));
        *cell = collection;
        ResourceDescriptorSetResource(params->m_Resource, cell);
        GetHooks().m_Log.push_back("collection create");
        return dmResource::RESULT_OK;
    }

    inline ResourceResult CollectionDestroy(const ResourceDestroyParams* params)
    {
        dmGameObject::HCollection* cell = (dmGameObject::HCollection*)ResourceDescriptorGetResource(params->m_Resource);
        dmGameObject::DeleteCollection(*cell);
        free(cell);
        GetHooks().m_Log.push_back("collection destroy");
        return dmResource::RESULT_OK;
    }

    inline ResourceResult CollectionTypeCreate(HResourceTypeContext ctx, HResourceType type)
    {
        // CollectionCreate casts this context back to a register without a check, so the value
        // stored under this hash must be one.
        void* regist = ResourceTypeContextGetContextByHash(ctx, dmHashString64("collectionc"));
        return dmResource::SetupType(ctx, type, regist, 0, CollectionCreate, 0, CollectionDestroy, 0);
    }

    inline char g_CollectionTypeStorage[128];
    // As an inline variable it exists once per program, so the type is registered once however
    // many sources include the header.
    inline struct CollectionTypeRegistrar
    {
        CollectionTypeRegistrar()
        {
            ResourceRegisterTypeCreatorDesc(g_CollectionTypeStorage, sizeof(g_CollectionTypeStorage), "collectionc",
                                            CollectionTypeCreate, 0);
        }
    } g_CollectionTypeRegistrar;
}

#endif
