/*
 * Implements a complete data-only component and its resource for a message type Desc, as templates
 * that an extension instantiates through RegisterResourceType and SetupComponentType. The resource
 * callbacks decode a file into a record; creating a component stores a pointer to that record in a
 * pool slot and returns the slot's index as user data. Later calls go from world and index to the
 * slot, then to the record and its message. Because readers pass through the record, a reload can
 * swap the message without visiting the components. The context made at type setup is shared by
 * the worlds and must outlive them.
 */
#ifndef DATA_COMPONENT_H
#define DATA_COMPONENT_H

// The shape the game's data-only components share: a resource record that
// holds one decoded message (replaced in place on reload), components in a
// per-collection pool whose user data is the pool index, and no update,
// rendering or messages. The including file defines DLIB_LOG_DOMAIN.

#include <assert.h>

#include "ddf/ddf.h"
#include "dlib/configfile.h"
#include "dlib/log.h"
#include "dlib/object_pool.h"
#include "gameobject/gameobject.h"
#include "resource/resource.h"

namespace dmDataComponent
{
    // Owns the message, which comes from dmDDF::LoadMessage and so must go back through
    // dmDDF::FreeMessage, not delete.
    template <typename Desc> struct Resource
    {
        Desc* m_DDF;
    };

    // Borrows the record; ResDestroy frees it, not the component.
    template <typename Desc> struct Component
    {
        Resource<Desc>* m_Resource;
    };

    // One per component type. Both strings are kept as pointers, so the caller must pass text that
    // outlives the type, such as literals.
    struct Context
    {
        uint32_t    m_MaxComponentCount;
        const char* m_Name;      // in the full-pool error
        const char* m_CountKey;  // the setting that sizes the pool
    };

    // One per collection. It owns its pool and borrows the context.
    template <typename Desc> struct World
    {
        Context*                      m_Context;
        dmObjectPool<Component<Desc>> m_Components;
    };

    // Returns null when the data does not decode; otherwise the caller owns the message.
    template <typename Desc> Desc* LoadDesc(const void* buffer, uint32_t size)
    {
        Desc* ddf = 0;
        if (dmDDF::LoadMessage(buffer, size, Desc::m_DDFDescriptor, (void**)&ddf) != dmDDF::DDF_RESULT_OK)
            return 0;
        return ddf;
    }

    template <typename Desc> dmResource::Result ResCreate(const ResourceCreateParams* params)
    {
        // Decoding comes before the record is allocated, so a damaged file leaves no record to
        // free.
        Desc* ddf = LoadDesc<Desc>(params->m_Buffer, params->m_BufferSize);
        if (!ddf)
            return dmResource::RESULT_FORMAT_ERROR;
        Resource<Desc>* resource = new Resource<Desc>;
        resource->m_DDF = ddf;
        ResourceDescriptorSetResource(params->m_Resource, resource);
        return dmResource::RESULT_OK;
    }

    template <typename Desc> dmResource::Result ResDestroy(const ResourceDestroyParams* params)
    {
        Resource<Desc>* resource = (Resource<Desc>*)ResourceDescriptorGetResource(params->m_Resource);
        // The message goes first, since the record holds the only pointer to it here.
        dmDDF::FreeMessage(resource->m_DDF);
        delete resource;
        return dmResource::RESULT_OK;
    }

    // The old message stays when the new data does not decode.
    template <typename Desc> dmResource::Result ResRecreate(const ResourceRecreateParams* params)
    {
        Desc* ddf = LoadDesc<Desc>(params->m_Buffer, params->m_BufferSize);
        if (!ddf)
            return dmResource::RESULT_FORMAT_ERROR;
        Resource<Desc>* resource = (Resource<Desc>*)ResourceDescriptorGetResource(params->m_Resource);
        // The new message is complete at this point. Pointers taken from the old one, such as a
        // result of GetDesc, dangle after this line and must not be kept across a reload.
        dmDDF::FreeMessage(resource->m_DDF);
        resource->m_DDF = ddf;
        return dmResource::RESULT_OK;
    }

    template <typename Desc> ResourceResult RegisterResourceType(HResourceTypeContext ctx, HResourceType type)
    {
        return dmResource::SetupType(ctx, type, 0, 0, ResCreate<Desc>, 0, ResDestroy<Desc>, ResRecreate<Desc>);
    }

    // The user data is the pool index written by CompCreate. It was a uint32_t there, so the cast
    // back loses nothing.
    template <typename Desc> Component<Desc>* GetComponent(void* world, uintptr_t user_data)
    {
        return &((World<Desc>*)world)->m_Components.Get((uint32_t)user_data);
    }

    template <typename Desc> dmGameObject::CreateResult CompNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        Context* context = (Context*)params.m_Context;
        World<Desc>* world = new World<Desc>;
        world->m_Context = context;
        // The smaller limit wins: a setting of 1024 in a collection that allows 300 component
        // instances gives a pool of 300.
        const uint32_t capacity = context->m_MaxComponentCount < params.m_MaxComponentInstances ? context->m_MaxComponentCount
                                                                                                : params.m_MaxComponentInstances;
        world->m_Components.SetCapacity(capacity);
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    template <typename Desc> dmGameObject::CreateResult CompDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        // The context stays, because other worlds of the same type may still use it.
        delete (World<Desc>*)params.m_World;
        return dmGameObject::CREATE_RESULT_OK;
    }

    template <typename Desc> dmGameObject::CreateResult CompCreate(const dmGameObject::ComponentCreateParams& params)
    {
        World<Desc>* world = (World<Desc>*)params.m_World;
        // The pool does not grow, so a full one refuses the component. The error names the
        // setting, but when the collection's own limit was the smaller one, the capacity it prints
        // is that limit.
        if (world->m_Components.Full())
        {
            dmLogError("%s component could not be created since the buffer is full (%d). See '%s' in game.project",
                       world->m_Context->m_Name, (int)world->m_Components.Capacity(), world->m_Context->m_CountKey);
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        }
        // The record is stored right after the slot is taken, because GetDesc asserts that it is
        // set. The index is what the other callbacks get back as user data.
        const uint32_t index = world->m_Components.Alloc();
        world->m_Components.Get(index).m_Resource = (Resource<Desc>*)params.m_Resource;
        *params.m_UserData = index;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Gives the slot back to the pool. The index may then be handed to another component, so it
    // must not be used again. The resource record is left alone.
    template <typename Desc> dmGameObject::CreateResult CompDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        ((World<Desc>*)params.m_World)->m_Components.Free((uint32_t)*params.m_UserData, true);
        return dmGameObject::CREATE_RESULT_OK;
    }

    // After a reload in place the pointer is the same as before; the assignment matters when the
    // component is given another record.
    template <typename Desc> void CompOnReload(const dmGameObject::ComponentOnReloadParams& params)
    {
        GetComponent<Desc>(params.m_World, *params.m_UserData)->m_Resource = (Resource<Desc>*)params.m_Resource;
    }

    // Returns the Component, not the message. GetAnimData relies on this when it reads the pointer
    // as an AnimationsPropsComponent.
    template <typename Desc> void* CompGet(const dmGameObject::ComponentGetParams& params)
    {
        return GetComponent<Desc>(params.m_World, *params.m_UserData);
    }

    // The message behind a property call's component.
    template <typename Desc> const Desc* GetDesc(void* world, uintptr_t user_data)
    {
        Component<Desc>* component = GetComponent<Desc>(world, user_data);
        // The string literals are non-null and do not change the conditions; they put a word into
        // the assertion's text.
        assert(component && "component");
        assert(component->m_Resource && component->m_Resource->m_DDF && "ddf");
        return component->m_Resource->m_DDF;
    }

    // Context, priority and callbacks of a data component type; the pool
    // size comes from count_key (default 1024).
    template <typename Desc> dmGameObject::Result SetupComponentType(const dmGameObject::ComponentTypeCreateCtx* ctx,
                                                                    dmGameObject::ComponentType* type, const char* name,
                                                                    const char* count_key, uint16_t priority,
                                                                    dmGameObject::ComponentGetProperty get_property)
    {
        // Belongs to the component type from here on and is freed by DestroyComponentType.
        Context* context = new Context;
        context->m_MaxComponentCount = dmConfigFile::GetCount(ctx->m_Config, count_key, 1024, dmConfigFile::MAX_COUNT);
        context->m_Name = name;
        context->m_CountKey = count_key;
        dmGameObject::ComponentTypeSetContext(type, context);
        dmGameObject::ComponentTypeSetPrio(type, priority);
        // Needed because the callbacks find a component's slot through its user data.
        dmGameObject::ComponentTypeSetHasUserData(type, true);
        dmGameObject::ComponentTypeSetReadsTransforms(type, false);
        dmGameObject::ComponentTypeSetNewWorldFn(type, CompNewWorld<Desc>);
        dmGameObject::ComponentTypeSetDeleteWorldFn(type, CompDeleteWorld<Desc>);
        dmGameObject::ComponentTypeSetCreateFn(type, CompCreate<Desc>);
        dmGameObject::ComponentTypeSetDestroyFn(type, CompDestroy<Desc>);
        dmGameObject::ComponentTypeSetOnReloadFn(type, CompOnReload<Desc>);
        // The one callback that the caller supplies, since the properties depend on the message
        // type.
        dmGameObject::ComponentTypeSetGetPropertyFn(type, get_property);
        dmGameObject::ComponentTypeSetGetFn(type, CompGet<Desc>);
        return dmGameObject::RESULT_OK;
    }

    // Counterpart of SetupComponentType. The stored context has no type, so the cast must name the
    // type that was allocated there. Worlds must be gone by now, as CompCreate reads the context
    // through them.
    inline dmGameObject::Result DestroyComponentType(const dmGameObject::ComponentTypeCreateCtx*, dmGameObject::ComponentType* type)
    {
        delete (Context*)dmGameObject::ComponentTypeGetContext(type);
        return dmGameObject::RESULT_OK;
    }
}

#endif
