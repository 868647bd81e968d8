// The "goc" resource type: a game-object prototype.
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_res.h"
#include "gameobject/gameobject_ddf.h"

namespace dmGameObject
{
    // Releases what the prototype holds and frees it.
    static void DestroyPrototype(HResourceFactory factory, Prototype* prototype)
    {
        // m_ComponentCount covers just the slots that were completely accepted, not the size of
        // the array, so this also works on a prototype whose build stopped halfway.
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            Prototype::Component& component = prototype->m_Components[i];
            dmResource::Release(factory, component.m_Resource);
            // The prototype owns these containers: their property sets were made with false as the
            // second argument, so instances using them do not free them.
            PropertyContainerDestroy((HPropertyContainer)component.m_PropertySet.m_UserData);
        }
        UnloadPropertyResources(factory, prototype->m_PropertyResources);
        delete prototype;
    }

    // Fills the prototype from the description; what it acquired stays in
    // the prototype on failure, for DestroyPrototype.
    static ResourceResult AcquirePrototypeResources(HResourceFactory factory, HRegister regist,
                                                    const dmGameObjectDDF::PrototypeDesc* desc, Prototype* prototype,
                                                    const char* path)
    {
        int32_t loaded = LoadPropertyResources(factory, desc->m_PropertyResources.m_Data,
                                               desc->m_PropertyResources.m_ArrayCount, prototype->m_PropertyResources);
        if (loaded != dmResource::RESULT_OK)
            return (ResourceResult)loaded;

        const uint32_t count = desc->m_Components.m_ArrayCount;
        prototype->m_Components = new Prototype::Component[count];
        // The count starts at 0 and grows only when a component has passed its checks. It thereby
        // marks how far the cleanup in DestroyPrototype may go.
        prototype->m_ComponentCount = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            const dmGameObjectDDF::ComponentDesc& component_desc = desc->m_Components.m_Data[i];
            void* resource = 0;
            ResourceResult result = dmResource::Get(factory, component_desc.m_Component, &resource);
            if (result != dmResource::RESULT_OK)
                return result;

            const uint64_t id = dmHashString64(component_desc.m_Id);
            // Ids are compared as hashes against the components accepted so far. With the ids "a",
            // "b", "a" the third one fails while the count is 2: its resource is released here,
            // because DestroyPrototype will release only the first two.
            for (uint32_t j = 0; j < prototype->m_ComponentCount; ++j)
            {
                if (prototype->m_Components[j].m_Id == id)
                {
                    dmLogError("The id '%s' has already been used in the prototype %s.", component_desc.m_Id, path);
                    dmResource::Release(factory, resource);
                    return dmResource::RESULT_FORMAT_ERROR;
                }
            }

            HResourceType resource_type = 0;
            uint32_t type_index = 0;
            ComponentType* type = 0;
            // The component type follows from the type of the loaded resource, not from the
            // description. If either lookup fails, type stays null and the resource, not yet owned
            // by the prototype, is released below.
            if (dmResource::GetType(factory, resource, &resource_type) == dmResource::RESULT_OK)
                type = FindComponentType(regist, resource_type, &type_index);
            if (!type)
            {
                dmLogError("Failed to find component type for '%s'/'%s'", component_desc.m_Id, component_desc.m_Component);
                dmResource::Release(factory, resource);
                return dmResource::RESULT_NOT_SUPPORTED;
            }

            // From here on the prototype owns the resource. An error further down must not release
            // it again, since DestroyPrototype will.
            Prototype::Component& component = prototype->m_Components[prototype->m_ComponentCount++];
            component.m_Id = id;
            // The component keeps the hash of its resource's path as its resource id, starting
            // from 0 because the result of GetPath is not checked.
            HashValue64 resource_path_hash = 0;
            dmResource::GetPath(factory, resource, &resource_path_hash);
            component.m_ResourceId = resource_path_hash;
            component.m_Type = type;
            component.m_TypeIndex = type_index;
            component.m_Resource = resource;
            const dmMath::Point3& p = component_desc.m_Position;
            const dmMath::Quat& r = component_desc.m_Rotation;
            const dmMath::Vector3One& s = component_desc.m_Scale;
            component.m_Position = Point3(p.m_X, p.m_Y, p.m_Z);
            component.m_Rotation = Quat(r.m_X, r.m_Y, r.m_Z, r.m_W);
            component.m_Scale = Vector3(s.m_X, s.m_Y, s.m_Z);
            HPropertyContainer container = CreatePropertyContainerFromResource(&component_desc.m_PropertyDecls);
            // The prototype keeps the container; instances borrow it.
            component.m_PropertySet = ContainerPropertySet(container, false);
            // The component has already been counted with its resource set, so returning is enough
            // and DestroyPrototype cleans up.
            if (!container)
                return dmResource::RESULT_FORMAT_ERROR;
        }
        return dmResource::RESULT_OK;
    }

    // Replaces the contents of one list with another. Emptying it first means no old elements are
    // carried over, and the capacity is set to the exact need because dmArray does not grow when
    // elements are pushed. An empty source leaves an empty list and skips the push.
    static void CopyResources(dmArray<void*>& to, const dmArray<void*>& from)
    {
        to.SetSize(0);
        to.SetCapacity(from.Size());
        if (from.Size())
            to.PushArray(from.Begin(), from.Size());
    }

    // Exchanges two lists through a temporary copy: with a = [1, 2] and b = [3], held becomes [1,
    // 2], a becomes [3] and b becomes [1, 2]. Only pointers move; no reference is taken or
    // released, so each resource still has one list that must unload it.
    static void SwapResources(dmArray<void*>& a, dmArray<void*>& b)
    {
        dmArray<void*> held;
        CopyResources(held, a);
        CopyResources(a, b);
        CopyResources(b, held);
    }

    // A prototype built from the bytes of a "goc" file, or null with result.
    static Prototype* BuildPrototype(HResourceFactory factory, HRegister regist, dmGameObjectDDF::PrototypeDesc* desc,
                                     const char* path, ResourceResult* result)
    {
        Prototype* prototype = new Prototype;
        *result = AcquirePrototypeResources(factory, regist, desc, prototype, path);
        // The message is freed whether the build succeeds or not. Callers hand it over with the
        // call and must not use or free it afterwards.
        dmDDF::FreeMessage(desc);
        if (*result != dmResource::RESULT_OK)
        {
            // Gives back the property resources and components acquired before the failure.
            DestroyPrototype(factory, prototype);
            return 0;
        }
        return prototype;
    }

    // Decodes the prototype and hints its components and property resources so they can be loaded
    // ahead. The message is not freed here: PrototypeCreate takes it from the preload data and
    // BuildPrototype frees it.
    static ResourceResult PrototypePreload(const ResourcePreloadParams* params)
    {
        dmGameObjectDDF::PrototypeDesc* desc = 0;
        if (dmDDF::LoadMessage(params->m_Buffer, params->m_BufferSize, &desc) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_FORMAT_ERROR;
        for (uint32_t i = 0; i < desc->m_Components.m_ArrayCount; ++i)
            dmResource::PreloadHint(params->m_HintInfo, desc->m_Components.m_Data[i].m_Component);
        for (uint32_t i = 0; i < desc->m_PropertyResources.m_ArrayCount; ++i)
            dmResource::PreloadHint(params->m_HintInfo, desc->m_PropertyResources.m_Data[i]);
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    // BuildPrototype writes result on both outcomes, so it can be returned as it is. The resource
    // is set only when there is a prototype.
    static ResourceResult PrototypeCreate(const ResourceCreateParams* params)
    {
        dmGameObjectDDF::PrototypeDesc* desc = (dmGameObjectDDF::PrototypeDesc*)params->m_PreloadData;
        if (!desc)
            return dmResource::RESULT_FORMAT_ERROR;
        ResourceResult result;
        Prototype* prototype = BuildPrototype(params->m_Factory, (HRegister)params->m_Context, desc, params->m_Filename, &result);
        if (prototype)
            ResourceDescriptorSetResource(params->m_Resource, prototype);
        return result;
    }

    // Releases the prototype's references to its component resources as well, so it needs the same
    // factory that loaded them.
    static ResourceResult PrototypeDestroy(const ResourceDestroyParams* params)
    {
        DestroyPrototype(params->m_Factory, (Prototype*)ResourceDescriptorGetResource(params->m_Resource));
        return dmResource::RESULT_OK;
    }

    // The live prototype keeps its address (instances point to it) and takes
    // the new contents; the old contents go as the previous version.
    static ResourceResult PrototypeRecreate(const ResourceRecreateParams* params)
    {
        dmGameObjectDDF::PrototypeDesc* desc = 0;
        if (dmDDF::LoadMessage(params->m_Buffer, params->m_BufferSize, &desc) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_FORMAT_ERROR;
        ResourceResult result;
        // The new prototype is built completely before the live one is touched. If a component is
        // missing or damaged, the error is returned and the instances keep working with the old
        // contents.
        Prototype* fresh = BuildPrototype(params->m_Factory, (HRegister)params->m_Context, desc, params->m_Filename, &result);
        if (!fresh)
            return result;
        Prototype* live = (Prototype*)ResourceDescriptorGetResource(params->m_Resource);
        Prototype::Component* components = live->m_Components;
        const uint32_t count = live->m_ComponentCount;
        // The array and its count must change together, as loops over the components trust the
        // count. If live had 2 components and fresh has 3, live ends with the 3 new ones and fresh
        // holds the 2 old ones.
        live->m_Components = fresh->m_Components;
        live->m_ComponentCount = fresh->m_ComponentCount;
        fresh->m_Components = components;
        fresh->m_ComponentCount = count;
        // The property resources belong to the components just exchanged, so they have to move
        // with them; otherwise destroying the old contents would unload resources that the live
        // prototype uses.
        SwapResources(live->m_PropertyResources, fresh->m_PropertyResources);
        ResourceDescriptorSetPrevResource(params->m_Resource, fresh);
        return dmResource::RESULT_OK;
    }

    // The lookup uses the hash of the type's own name, and the context becomes the HRegister in
    // which AcquirePrototypeResources searches for component types. A missing entry trips the
    // assert at registration instead of failing at the first load.
    static ResourceResult RegisterPrototypeType(HResourceTypeContext ctx, HResourceType type)
    {
        void* context = ResourceTypeContextGetContextByHash(ctx, ResourceTypeGetNameHash(type));
        dmAssertMsg(context, "context");
        return dmResource::SetupType(ctx, type, context, PrototypePreload, PrototypeCreate, 0, PrototypeDestroy,
                                     PrototypeRecreate);
    }
}

// Static because the resource system links to the creator in this storage after the call below has
// returned.
alignas(8) static char g_PrototypeTypeCreator[128];

void ResourceTypeGameObject()
{
    ResourceRegisterTypeCreatorDesc(g_PrototypeTypeCreator, sizeof(g_PrototypeTypeCreator), "goc",
                                    dmGameObject::RegisterPrototypeType, 0);
}
