// The factory component type: spawning and dynamic prototypes. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_factory.h"

#include "dlib/log.h"
#include "gamesys/factory_ddf.h"
#include "gamesys/gamesys.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    static const HashValue64 MSG_CREATE = dmHashString64("create");
    static const HashValue64 PROP_PROTOTYPE = dmHashString64("prototype");
    // A prototype that cannot be had.
    static const dmGameObject::Result RESULT_PROTOTYPE_MISSING = (dmGameObject::Result)-11;

    // This and the functions below fill FACTORY_KIND. They take void pointers because the shared
    // code does not know the resource type; each casts back to FactoryResource.
    static bool IsLoadDynamically(const void* resource)
    {
        return ((const FactoryResource*)resource)->m_Flags & FACTORY_LOAD_DYNAMICALLY;
    }

    static bool IsDynamicPrototype(const void* resource)
    {
        return ((const FactoryResource*)resource)->m_Flags & FACTORY_DYNAMIC_PROTOTYPE;
    }

    static bool IsLoaded(const void* resource)
    {
        return ((const FactoryResource*)resource)->m_Prototype != 0;
    }

    // A null return has two meanings, told apart by none: true means the prototype is already held
    // and there is nothing to load, false means the preloader could not be made. FactoryLoadLoad
    // fails only in the second case.
    static dmResource::HPreloader NewPreloader(HResourceFactory factory, const void* resource, bool* none)
    {
        const FactoryResource* r = (const FactoryResource*)resource;
        *none = r->m_Prototype != 0;
        return *none ? 0 : dmResource::NewPreloader(factory, r->m_PrototypePath);
    }

    // Makes the resource hold its prototype. Used both when a preload finishes and when a spawn
    // finds no prototype, so a failure is logged once here for both.
    static bool GetPrototype(HResourceFactory factory, FactoryResource* resource)
    {
        if (AcquireFactoryPrototype(factory, resource) == dmResource::RESULT_OK)
            return true;
        dmLogError("Failed to get factory prototype resource: %s", resource->m_PrototypePath);
        return false;
    }

    // Called while the preloader still exists, so the resource takes its own hold on the prototype
    // before the preloader is deleted.
    static bool CompleteLoad(HResourceFactory factory, void* resource)
    {
        return GetPrototype(factory, (FactoryResource*)resource);
    }

    static void Unload(HResourceFactory factory, void* resource)
    {
        ReleaseFactoryPrototype(factory, (FactoryResource*)resource);
    }

    // Returns a pointer because the shared code raises and lowers the count in place. The count
    // lives in the resource, so components with the same default resource share it.
    static uint32_t* ComponentCount(void* resource)
    {
        return &((FactoryResource*)resource)->m_ComponentCount;
    }

    static void DestroyCustom(HResourceFactory factory, void* resource)
    {
        ResFactoryDestroyResource(factory, (FactoryResource*)resource);
    }

    // The entries are positional and must stay in the order of the fields of FactoryLoadKind;
    // several neighbours have the same type, so a swap would compile unnoticed.
    static const FactoryLoadKind FACTORY_KIND = {
        "Factory",
        "factory.max_count",
        "Trying to load factory prototype resource when already loading.",
        "Trying to unload factory prototype resource while loading.",
        "Could not run factory.load complete callback because the instance has been deleted.",
        IsLoadDynamically,
        IsDynamicPrototype,
        IsLoaded,
        NewPreloader,
        CompleteLoad,
        Unload,
        DestroyCustom,
        ComponentCount,
    };

    // Supplies the factory's own table and limit; the shared function does the rest of the setup.
    static dmGameObject::CreateResult CompFactoryNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        const FactoryContext* context = (const FactoryContext*)params.m_Context;
        return FactoryLoadNewWorld(&FACTORY_KIND, context->m_Factory, context->m_ScriptContext, context->m_MaxFactoryCount, params);
    }

    // Reserves an instance index, finds the prototype, then spawns. From the reservation on, each
    // way out must either assign the index to the new instance or release it, or the collection
    // loses a place for good.
    dmGameObject::Result CompFactorySpawn(FactoryWorld* world, FactoryComponent* component, dmGameObject::HCollection collection,
                                          HashValue64 id, const Point3& position, const Quat& rotation, const Vector3& scale,
                                          dmGameObject::HPropertyContainer properties, dmGameObject::HInstance* out_instance)
    {
        // The caller must pass somewhere to put the instance; it is cleared first, so it reads 0
        // after the later failures that come before the spawn.
        if (!out_instance)
            return dmGameObject::RESULT_INVALID_OPERATION;
        *out_instance = 0;
        if (!dmGameObject::GetRegister(collection))
            return dmGameObject::RESULT_INVALID_HANDLE;
        // Taken before the prototype is looked up, so a full collection costs no resource load.
        // 0xFFFFFFFF means no index was free.
        const uint32_t index = dmGameObject::AcquireInstanceIndex(collection);
        if (index == 0xFFFFFFFF)
        {
            dmLogWarning("Gameobject buffer is full. See `collection.max_instances` in game.project.");
            return dmGameObject::RESULT_OUT_OF_RESOURCES;
        }
        // Zero stands for no id given, and a fresh one is made.
        if (id == 0)
            id = dmGameObject::CreateInstanceId();
        // The custom resource is used when set. If its prototype is not held yet, as with a
        // dynamic factory that was never loaded, it is acquired right here, and the spawn waits
        // for it.
        FactoryResource* resource = (FactoryResource*)FactoryLoadResource(component);
        if (!resource->m_Prototype && !GetPrototype(world->m_Factory, resource))
            resource = 0;
        if (!resource || !resource->m_Prototype)
        {
            dmLogError("Unable to find the prototype specified in the factory component.");
            dmGameObject::ReleaseInstanceIndex(index, collection);
            return RESULT_PROTOTYPE_MISSING;
        }
        const dmGameObject::Result r = dmGameObject::Spawn(collection, resource->m_Prototype, resource->m_PrototypePath, id, properties,
                                                           position, rotation, scale, out_instance);
        if (r != dmGameObject::RESULT_OK)
        {
            dmLogError("Could not spawn an instance of prototype %s.", resource->m_PrototypePath);
            dmGameObject::ReleaseInstanceIndex(index, collection);
            return r;
        }
        // A spawn can report success and still leave no instance; the index then goes back to the
        // collection.
        if (*out_instance)
            dmGameObject::AssignInstanceIndex(index, *out_instance);
        else
            dmGameObject::ReleaseInstanceIndex(index, collection);
        return dmGameObject::RESULT_OK;
    }

    // Spawns for a "create" message. Id and descriptor must both match before the data is read as
    // a Create record; other messages are ignored with an OK result.
    static dmGameObject::UpdateResult CompFactoryOnMessage(const dmGameObject::ComponentOnMessageParams& params)
    {
        dmMessage::Message* message = params.m_Message;
        if (message->m_Id != MSG_CREATE || message->m_Descriptor != (uintptr_t)dmGameSystemDDF::Create::m_DDFDescriptor)
            return dmGameObject::UPDATE_RESULT_OK;
        FactoryWorld* world = (FactoryWorld*)params.m_World;
        FactoryComponent* component = (FactoryLoadComponent*)*params.m_UserData;
        const dmGameSystemDDF::Create* create = (const dmGameSystemDDF::Create*)message->m_Data;
        const uint32_t record_size = (uint32_t)sizeof(dmGameSystemDDF::Create);
        dmGameObject::HPropertyContainer properties = 0;
        // Whatever follows the fixed record is a serialized property container: a message 20 bytes
        // longer than the record gives a size of 20. Without extra bytes, properties stays 0.
        if (message->m_DataSize > record_size)
        {
            const uint32_t size = message->m_DataSize - record_size;
            properties = dmGameObject::PropertyContainerAllocateWithSize(size);
            dmGameObject::PropertyContainerDeserialize(message->m_Data + record_size, size, properties);
        }
        const dmMath::Vector3& s3 = create->m_Scale3;
        // The vector scale wins if at least one axis is nonzero, so (0, 2, 0) is used as it
        // stands; only (0, 0, 0) falls back to the uniform m_Scale on all three axes.
        const Vector3 scale = (s3.m_X != 0.0f || s3.m_Y != 0.0f || s3.m_Z != 0.0f) ? Vector3(s3.m_X, s3.m_Y, s3.m_Z) : Vector3(create->m_Scale);
        const dmMath::Point3& p = create->m_Position;
        const dmMath::Quat& q = create->m_Rotation;
        dmGameObject::HInstance instance = 0;
        // The result is not passed on: the message counts as handled whether or not the spawn
        // worked.
        CompFactorySpawn(world, component, dmGameObject::GetCollection(params.m_Instance), create->m_Id, Point3(p.m_X, p.m_Y, p.m_Z),
                         Quat(q.m_X, q.m_Y, q.m_Z, q.m_W), scale, properties, &instance);
        // The container was allocated here for this one spawn, so it is released here, also when
        // the spawn failed.
        if (properties)
            dmGameObject::PropertyContainerDestroy(properties);
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Answers only for "prototype", with the hash of the path of the resource in use. After a
    // custom resource is set, the value therefore changes with it.
    static dmGameObject::PropertyResult CompFactoryGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                               dmGameObject::PropertyDesc& out)
    {
        if (params.m_PropertyId != PROP_PROTOTYPE)
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        const FactoryResource* resource = (const FactoryResource*)FactoryLoadResource((FactoryLoadComponent*)*params.m_UserData);
        out.m_Variant = dmGameObject::PropertyVar(dmHashString64(resource->m_PrototypePath));
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    // Only world creation, messages and properties are the factory's own. The other callbacks are
    // the shared ones, which reach the factory's functions through the world's m_Kind.
    void FillFactoryComponentType(dmGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompFactoryNewWorld;
        type->m_DeleteWorldFunction = FactoryLoadDeleteWorld;
        type->m_CreateFunction = FactoryLoadCreate;
        type->m_DestroyFunction = FactoryLoadDestroy;
        type->m_AddToUpdateFunction = FactoryLoadAddToUpdate;
        type->m_GetFunction = FactoryLoadGet;
        type->m_UpdateFunction = FactoryLoadUpdate;
        type->m_OnMessageFunction = CompFactoryOnMessage;
        type->m_GetPropertyFunction = CompFactoryGetProperty;
    }

    bool CompFactoryLoad(FactoryWorld* world, FactoryComponent* component, int callback_ref, int instance_ref, int url_ref)
    {
        return FactoryLoadLoad(world, component, callback_ref, instance_ref, url_ref);
    }

    // Also true when the factory is not loaded dynamically and nothing was released; false means a
    // load is pending.
    bool CompFactoryUnload(FactoryWorld* world, FactoryComponent* component)
    {
        return FactoryLoadUnload(world, component);
    }

    FactoryStatus CompFactoryGetStatus(FactoryWorld* world, FactoryComponent* component)
    {
        return FactoryLoadGetStatus(world->m_Kind, component);
    }

    bool CompFactoryIsLoading(FactoryWorld*, FactoryComponent* component)
    {
        return component->m_Loading;
    }

    // Asks about the default resource, even while a custom one is in use.
    bool CompFactoryIsDynamicPrototype(FactoryWorld* world, FactoryComponent* component)
    {
        return FactoryLoadIsDynamicPrototype(world->m_Kind, component);
    }

    // The cast holds because the slots of a factory world are filled with FactoryResource
    // pointers.
    FactoryResource* CompFactoryGetDefaultResource(FactoryWorld*, FactoryComponent* component)
    {
        return (FactoryResource*)component->m_DefaultResource;
    }

    FactoryResource* CompFactoryGetCustomResource(FactoryWorld*, FactoryComponent* component)
    {
        return (FactoryResource*)component->m_CustomResource;
    }

    // Only swaps the pointer. The component owns the new resource from here on and destroys it
    // with itself; null returns the component to its default.
    void CompFactorySetResource(FactoryWorld*, FactoryComponent* component, FactoryResource* resource)
    {
        component->m_CustomResource = resource;
    }
}
