// Spawning of instances and of whole collections. Main thread.

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_ddf.h"

namespace dmGameObject
{
    // The hash is computed on the first call and kept in a function static, so comparing component
    // types later costs one integer compare. Both spawn paths use it to tell script components
    // from the rest.
    static uint64_t ScriptTypeNameHash()
    {
        static const uint64_t hash = dmHashString64("scriptc");
        return hash;
    }

    // Joins the update at the collection's next Update.
    static void FinishSpawnedInstance(Collection* collection, Instance* instance)
    {
        // Init has already run by now and can have marked the instance for deletion; such an
        // instance must not enter the update list.
        if (!instance->m_ToBeDeleted)
        {
            // An instance may be queued for update once. A nonzero value here would mean that
            // something queued it before its spawn was finished.
            dmAssertMsg(instance->m_ToBeAdded == 0, "instance->m_ToBeAdded == 0");
            QueueAddToUpdate(collection, instance);
        }
        instance->m_Generated = 1;
    }

    // Creates one instance in a fixed order: allocate, transform, path state, identifier,
    // components, properties, init, update queue. Each step relies on those before it, and the
    // cleanup after a failure depends on how far the spawn got. Until the components exist,
    // UndoNewInstance takes the instance back; from then on Delete does it. On success
    // out_instance gets the handle; on every failure after the null check it holds 0.
    Result Spawn(HCollection collection_handle, Prototype* prototype, const char* prototype_name, uint64_t id,
                 HPropertyContainer properties, const Point3& position, const Quat& rotation, const Vector3& scale,
                 HInstance* out_instance)
    {
        if (!out_instance)
            return RESULT_INVALID_OPERATION;
        *out_instance = 0;
        Collection* collection = GetCollectionFromHandle(collection_handle);
        if (!collection)
            return RESULT_INVALID_HANDLE;
        // Checked before anything is allocated, so a refused spawn has nothing to take back.
        if (collection->m_ToBeDeleted)
        {
            dmLogWarning("Spawning is not allowed in the given collection because it is being deleted.");
            return RESULT_INVALID_OPERATION;
        }

        Instance* instance = NewInstance(collection, prototype, prototype_name);
        if (!instance)
            return RESULT_OUT_OF_RESOURCES;
        // The caller keeps its own reference to the prototype, so the new instance needs one more.
        // SpawnFromCollection has no such step because its dmResource::Get already takes one per
        // instance. The empty prototype is left out, and without a factory there is nothing to
        // count.
        if (prototype != GetEmptyPrototype() && collection->m_Factory)
            dmResource::IncRef(collection->m_Factory, prototype);

        SetPosition(collection, instance, position);
        SetRotation(collection, instance, rotation);
        SetScale(collection, instance, scale);
        // Written before CreateComponents, so the world transform already matches the spawn
        // arguments when component code first runs.
        WriteWorldTransform(collection, instance);

        // The state from NewInstance is released before it is initialised again, since
        // initialising over a live state would lose what it holds. The path becomes "/", which
        // places the instance at the root whatever its id looks like.
        dmHashRelease64(&instance->m_CollectionPathHashState);
        dmHashInit64(&instance->m_CollectionPathHashState, true);
        dmHashUpdateBuffer64(&instance->m_CollectionPathHashState, "/", 1);

        // A taken identifier is the one failure reported here; other results go back to the caller
        // without a log line. The identifier was not given, so the undo below has none to release.
        Result result = SetIdentifier(collection, instance, id);
        if (result != RESULT_OK)
        {
            if (result == RESULT_IDENTIFIER_IN_USE)
                dmLogError("The identifier '%s' is already in use.", dmHashReverseSafe64(id));
            UndoNewInstance(collection, instance);
            return result;
        }

        if (CreateComponents(collection, instance) != CREATE_RESULT_OK)
        {
            // The identifier goes first, while the instance that carries it still exists.
            ReleaseIdentifier(collection, instance);
            UndoNewInstance(collection, instance);
            return RESULT_COMPONENT_CREATE_FAILED;
        }

        const HInstance handle = GetInstanceHandle(collection, instance);
        for (uint32_t i = 0; i < prototype->m_ComponentCount; ++i)
        {
            ComponentType* type = prototype->m_Components[i].m_Type;
            // Only script components receive the caller's properties, and each of them gets its
            // own copy of the same container. With two scripts on the prototype, both are handed
            // the full set, and the caller still owns the original.
            if (type->m_NameHash != ScriptTypeNameHash() || !type->m_SetPropertiesFunction)
                continue;
            ComponentSetPropertiesParams params;
            params.m_Instance = handle;
            // The component owns the copy; without properties the set reads nothing.
            params.m_PropertySet = ContainerPropertySet(properties ? PropertyContainerCopy(properties) : 0);
            params.m_UserData = GetComponentUserData(instance, i);
            if (type->m_SetPropertiesFunction(params) != PROPERTY_RESULT_OK)
            {
                dmLogError("Could not load properties when spawning '%s'.", prototype_name);
                // The components exist by now, so the instance goes through Delete and not through
                // UndoNewInstance as in the failures above.
                Delete(collection, instance, false);
                return RESULT_PROPERTIES_FAILED;
            }
        }

        // Runs after the property loop, so that init already sees the overridden values.
        if (!InitInstance(collection, instance))
        {
            dmLogError("Could not initialize when spawning %s.", prototype_name);
            Delete(collection, instance, false);
            return RESULT_INIT_FAILED;
        }

        // Queued only once init has succeeded, so a failed spawn never reaches the update list.
        FinishSpawnedInstance(collection, instance);
        *out_instance = handle;
        return RESULT_OK;
    }

    namespace
    {
        // What one SpawnFromCollection call works with.
        struct CollectionSpawn
        {
            // The fields from here to the id map are borrowed pointers, valid for the length of
            // one SpawnFromCollection call.
            Collection*                             m_Collection;
            const dmGameObjectDDF::CollectionDesc*  m_Desc;
            // Used for log messages only; the identifiers are built from the hash state of the
            // same text.
            const char*                             m_Prefix;
            // From the hash of an id as the description writes it to the hash of the prefixed id:
            // with the prefix "/collection0", the hash of "/go" leads to that of
            // "/collection0/go". It is either the caller's map or a local one, and it is emptied
            // when the spawn fails.
            dmHashTable64<uint64_t>*                m_IdMap;
            // Per description: its instance, null when it has none.
            dmArray<Instance*>                      m_Instances;
            // In creation order.
            dmArray<Instance*>                      m_Created;
            // Those whose components exist, to be initialised.
            dmArray<Instance*>                      m_ToInit;
        };
    }

    // Tests the eleven floats of each description and stops at the first that is NaN or infinite,
    // logging the instance it belongs to. A description without instances passes. Such a value
    // would otherwise spread from a parent to its children through the transform products.
    bool CollectionTransformsAreFinite(const char* path, const dmGameObjectDDF::CollectionDesc* desc)
    {
        for (uint32_t i = 0; i < desc->m_Instances.m_ArrayCount; ++i)
        {
            const dmGameObjectDDF::InstanceDesc& d = desc->m_Instances.m_Data[i];
            // Both scale fields are tested, although SetTransformFromDesc uses just one of them.
            const float values[] = {d.m_Position.m_X, d.m_Position.m_Y, d.m_Position.m_Z, d.m_Rotation.m_X,
                                    d.m_Rotation.m_Y, d.m_Rotation.m_Z, d.m_Rotation.m_W, d.m_Scale,
                                    d.m_Scale3.m_X,   d.m_Scale3.m_Y,   d.m_Scale3.m_Z};
            for (float v : values)
            {
                if (!isfinite(v))
                {
                    dmLogError("%s: the instance %s has a position, rotation or scale that is not a finite number", path, d.m_Id);
                    return false;
                }
            }
        }
        return true;
    }

    // Copies the local transform only; the world transform is left for the caller to write once
    // parents are known.
    void SetTransformFromDesc(Instance* instance, const dmGameObjectDDF::InstanceDesc& desc)
    {
        dmTransform::Transform& t = instance->m_Transform;
        t.m_Rotation = Quat(desc.m_Rotation.m_X, desc.m_Rotation.m_Y, desc.m_Rotation.m_Z, desc.m_Rotation.m_W);
        t.m_Translation = Vector3(desc.m_Position.m_X, desc.m_Position.m_Y, desc.m_Position.m_Z);
        const dmMath::Vector3& scale3 = desc.m_Scale3;
        // A three-axis scale of exactly zero on all axes counts as not set, and the uniform scale
        // is used. With scale3 (0, 0, 0) and scale 2 the result is (2, 2, 2); with scale3 (1, 0,
        // 1) the result is (1, 0, 1), as one nonzero axis is enough.
        if (scale3.m_X == 0.0f && scale3.m_Y == 0.0f && scale3.m_Z == 0.0f)
            t.m_Scale = Vector3(desc.m_Scale);
        else
            t.m_Scale = Vector3(scale3.m_X, scale3.m_Y, scale3.m_Z);
    }

    // Sets the instance's path state to the prefix followed by the id up to and including its last
    // slash. For the prefix "/collection0" and the id "/a/b" the hashed text is "/collection0/a/".
    // A null prefix_state stands for no prefix. An id without a slash is logged and gives false.
    bool SetPathFromDesc(Instance* instance, const HashState64* prefix_state, const dmGameObjectDDF::InstanceDesc& desc, const char* file)
    {
        const char* slash = strrchr(desc.m_Id, '/');
        // Replaced before the slash is checked, so that even after a false return the instance
        // holds an initialised state.
        dmHashRelease64(&instance->m_CollectionPathHashState);
        if (prefix_state)
            dmHashClone64(&instance->m_CollectionPathHashState, prefix_state, true);
        else
            dmHashInit64(&instance->m_CollectionPathHashState, true);
        if (!slash)
        {
            dmLogError("The id of %s has an incorrect format, missing path specifier. (%s: instances.id \"%s\", \"/%s\" was expected)",
                       desc.m_Id, file, desc.m_Id, desc.m_Id);
            return false;
        }
        // The + 1 takes in the slash itself: in "/a/b" it sits at offset 2, so three characters
        // are hashed.
        dmHashUpdateBuffer64(&instance->m_CollectionPathHashState, desc.m_Id, (uint32_t)(slash - desc.m_Id) + 1);
        return true;
    }

    // Gives the hash of the prefix text followed by the given text, as if both had been hashed in
    // one go. It works on a clone, so the caller's prefix state can serve the next id as well.
    static uint64_t PrefixedHash(const HashState64* prefix_state, const char* text, uint32_t length)
    {
        HashState64 state;
        dmHashClone64(&state, prefix_state, true);
        dmHashUpdateBuffer64(&state, text, length);
        const uint64_t hash = dmHashFinal64(&state);
        dmHashRelease64(&state);
        return hash;
    }

    // Removes every instance that the create and parenting passes made.
    static Result UndoCollectionSpawn(CollectionSpawn& spawn, Result result)
    {
        // Valid only before the component pass, when no instance has components yet and
        // UndoNewInstance is enough. Each instance is unlinked from parent and children before it
        // goes, so that the hierarchy keeps no index to it.
        for (uint32_t i = 0; i < spawn.m_Created.Size(); ++i)
        {
            Instance* instance = spawn.m_Created[i];
            DetachFromHierarchy(spawn.m_Collection, instance);
            ReleaseIdentifier(spawn.m_Collection, instance);
            UndoNewInstance(spawn.m_Collection, instance);
        }
        // The caller may own this map, and it must not keep ids of instances that are gone.
        spawn.m_IdMap->Clear();
        return result;
    }

    // Create pass: instances, transforms, path states and identifiers.
    static Result CreateSpawnInstances(CollectionSpawn& spawn, const HashState64* prefix_state)
    {
        Collection* collection = spawn.m_Collection;
        Result result = RESULT_OK;
        // A missing prototype or a failed allocation ends the loop at once. A bad or taken id is
        // only noted, so one run logs all the id errors of the collection, and the last one noted
        // is returned.
        for (uint32_t i = 0; i < spawn.m_Desc->m_Instances.m_ArrayCount; ++i)
        {
            const dmGameObjectDDF::InstanceDesc& desc = spawn.m_Desc->m_Instances.m_Data[i];
            void* resource = 0;
            // The factory is tested before the Get that needs it. A null or empty prototype name
            // fails in the same way as a resource that cannot be loaded.
            if (!desc.m_Prototype || !desc.m_Prototype[0] || !collection->m_Factory ||
                dmResource::Get(collection->m_Factory, desc.m_Prototype, &resource) != dmResource::RESULT_OK)
            {
                // The parenting and component passes need every instance.
                dmLogError("Could not instantiate game object from prototype %s.", desc.m_Prototype ? desc.m_Prototype : "");
                return RESULT_UNKNOWN_ERROR;
            }
            Prototype* prototype = (Prototype*)resource;
            Instance* instance = NewInstance(collection, prototype, desc.m_Prototype);
            if (!instance)
            {
                // No instance took over the reference from Get, so it is given back here.
                dmResource::Release(collection->m_Factory, prototype);
                return RESULT_OUT_OF_RESOURCES;
            }
            instance->m_Generated = 1;
            SetTransformFromDesc(instance, desc);
            if (!SetPathFromDesc(instance, prefix_state, desc, spawn.m_Desc->m_Name ? spawn.m_Desc->m_Name : ""))
                result = RESULT_IDENTIFIER_INVALID;

            const uint64_t new_id = PrefixedHash(prefix_state, desc.m_Id, (uint32_t)strlen(desc.m_Id));
            spawn.m_IdMap->Put(dmHashString64(desc.m_Id), new_id);
            // Recorded before the identifier is set, so that UndoCollectionSpawn also removes an
            // instance whose identifier was refused.
            spawn.m_Created.Push(instance);
            spawn.m_Instances[i] = instance;

            const Result id_result = SetIdentifier(collection, instance, new_id);
            if (id_result == RESULT_IDENTIFIER_IN_USE)
            {
                dmLogError("Unable to set identifier %s%s. Identifier already in use.", spawn.m_Prefix, desc.m_Id);
                result = id_result;
            }
            else if (id_result != RESULT_OK)
            {
                dmLogError("Unable to set identifier %s%s. %s", spawn.m_Prefix, desc.m_Id, dmHashReverseSafe64(new_id));
                result = id_result;
            }
        }
        return result;
    }

    // Parenting pass: the children of every description.
    static Result ParentSpawnInstances(CollectionSpawn& spawn)
    {
        Collection* collection = spawn.m_Collection;
        Result result = RESULT_OK;
        // A second pass over the descriptions, because a child may be listed after its parent and
        // has to exist before it can be linked. An error does not stop the loop, so every bad link
        // is logged before the whole spawn is undone.
        for (uint32_t i = 0; i < spawn.m_Desc->m_Instances.m_ArrayCount; ++i)
        {
            const dmGameObjectDDF::InstanceDesc& desc = spawn.m_Desc->m_Instances.m_Data[i];
            Instance* parent = spawn.m_Instances[i];
            for (uint32_t c = 0; c < desc.m_Children.m_ArrayCount; ++c)
            {
                const char* child_name = desc.m_Children.m_Data[c];
                uint64_t child_id = GetAbsoluteIdentifier(parent, child_name);
                // Children are named by the ids of the description, while the collection knows the
                // spawned ids. The hash of "/arm" is exchanged for that of "/collection0/arm"; an
                // id that is not in the map is looked up as it stands.
                const uint64_t* mapped = spawn.m_IdMap->Get(child_id);
                if (mapped)
                    child_id = *mapped;
                Instance* child = GetInstanceFromIdentifier(collection, child_id);
                if (!child)
                {
                    dmLogError("Child not found: %s", child_name);
                    result = RESULT_CHILD_NOT_FOUND;
                    continue;
                }
                const Result parent_result = SetParent(collection, child, parent);
                if (parent_result != RESULT_OK)
                {
                    dmLogError("Unable to set %s as parent to %s (%d)", desc.m_Id, child_name, (int)parent_result);
                    result = parent_result;
                }
            }
        }
        return result;
    }

    // Applies the spawn transform to the roots of the spawned set.
    static void TransformSpawnRoots(CollectionSpawn& spawn, const Point3& position, const Quat& rotation, const Vector3& scale)
    {
        Collection* collection = spawn.m_Collection;
        for (uint32_t i = 0; i < spawn.m_Created.Size(); ++i)
        {
            Instance* instance = spawn.m_Created[i];
            // Only instances without a parent take the spawn transform. Children get it through
            // their parent, and applying it to them as well would count it twice. The parenting
            // pass must therefore have run.
            if (instance->m_Parent == INVALID_INSTANCE_INDEX)
            {
                dmTransform::Transform& t = instance->m_Transform;
                t.m_Rotation = rotation * t.m_Rotation;
                // Scale first, then rotation, then translation. With position (10, 0, 0), no
                // rotation and scale 2, a root at (1, 0, 0) lands at 2 * 1 + 10, so (12, 0, 0),
                // and its own scale of 1 becomes 2.
                t.m_Translation = Vector3(position) + dmVMath::rotate(rotation, dmVMath::mulPerElem(scale, t.m_Translation));
                t.m_Scale = dmVMath::mulPerElem(scale, t.m_Scale);
            }
        }
        // A loop of its own, so that all roots hold their final local transform before the first
        // world transform is written.
        for (uint32_t i = 0; i < spawn.m_Created.Size(); ++i)
            WriteWorldTransform(collection, spawn.m_Created[i]);
        collection->m_DirtyTransforms = 1;
    }

    // The overrides one component gets: the description's merged under the
    // script's. Null without overrides; result set on failure.
    static HPropertyContainer BuildComponentProperties(CollectionSpawn& spawn, const dmGameObjectDDF::InstanceDesc& desc,
                                                       const Prototype::Component& component,
                                                       dmHashTable64<HPropertyContainer>* properties, Result* result)
    {
        const char* component_name = dmHashReverseSafe64(component.m_Id);
        HPropertyContainer from_desc = 0;
        for (uint32_t p = 0; p < desc.m_ComponentProperties.m_ArrayCount; ++p)
        {
            const dmGameObjectDDF::ComponentPropertyDesc& entry = desc.m_ComponentProperties.m_Data[p];
            // The first entry with a matching id is used; later entries for the same component are
            // ignored.
            if (dmHashString64(entry.m_Id) != component.m_Id)
                continue;
            from_desc = CreatePropertyContainerFromResource(&entry.m_PropertyDecls);
            if (!from_desc)
            {
                dmLogError("Could not read properties parameters for the component '%s' in game object '%s' in collection '%s'.",
                           component_name, desc.m_Id, spawn.m_Desc->m_Name);
                *result = RESULT_PROPERTIES_FAILED;
                return 0;
            }
            break;
        }

        HPropertyContainer from_script = 0;
        // The script's overrides are keyed by the unprefixed id of the instance, not by component,
        // so each script component of that instance gets a copy of the same container. A copy is
        // needed because the component takes over what it is given, while the map keeps its own.
        if (properties && component.m_Type->m_NameHash == ScriptTypeNameHash())
        {
            HPropertyContainer* stored = properties->Get(dmHashString64(desc.m_Id));
            if (stored && *stored)
                from_script = PropertyContainerCopy(*stored);
        }

        // With a single source there is nothing to merge, and that container goes to the caller as
        // it is. With neither, the result is null and counts as success.
        if (!from_desc || !from_script)
            return from_desc ? from_desc : from_script;
        // The merge gives a third container, so both sources are destroyed here whether it worked
        // or not.
        HPropertyContainer merged = PropertyContainerMerge(from_desc, from_script);
        PropertyContainerDestroy(from_desc);
        PropertyContainerDestroy(from_script);
        if (!merged)
        {
            dmLogError("Could not merge properties parameters for the component '%s' in game object '%s' in collection '%s'",
                       component_name, desc.m_Id, spawn.m_Desc->m_Name);
            *result = RESULT_PROPERTIES_FAILED;
        }
        return merged;
    }

    // Hands every component with a SetProperties callback its overrides.
    static Result SetSpawnProperties(CollectionSpawn& spawn, const dmGameObjectDDF::InstanceDesc& desc, Instance* instance,
                                     dmHashTable64<HPropertyContainer>* properties)
    {
        Collection* collection = spawn.m_Collection;
        Prototype* prototype = instance->m_Prototype;
        const HInstance handle = GetInstanceHandle(collection, instance);
        for (uint32_t c = 0; c < prototype->m_ComponentCount; ++c)
        {
            const Prototype::Component& component = prototype->m_Components[c];
            ComponentType* type = component.m_Type;
            if (!type->m_SetPropertiesFunction)
                continue;
            // Tested before any overrides are looked up, so such a component type fails the spawn
            // even when the description has no properties for it.
            if (!type->m_InstanceHasUserData)
            {
                dmLogError("Unable to set properties for the component '%s' in game object '%s' in collection '%s' since it has no ability to store them.",
                           dmHashReverseSafe64(component.m_Id), desc.m_Id, spawn.m_Desc->m_Name);
                return RESULT_PROPERTIES_FAILED;
            }
            Result result = RESULT_OK;
            HPropertyContainer container = BuildComponentProperties(spawn, desc, component, properties, &result);
            // The result decides, not the container: null is also the normal answer for a
            // component without overrides.
            if (result != RESULT_OK)
                return result;
            ComponentSetPropertiesParams params;
            params.m_Instance = handle;
            params.m_PropertySet = ContainerPropertySet(container);
            params.m_UserData = GetComponentUserData(instance, c);
            // The set, and with it the container, now belongs to the component.
            if (type->m_SetPropertiesFunction(params) != PROPERTY_RESULT_OK)
            {
                dmLogError("Could not load properties for component '%s' when spawning '%s' in collection '%s'.",
                           dmHashReverseSafe64(component.m_Id), desc.m_Id, spawn.m_Desc->m_Name);
                return RESULT_PROPERTIES_FAILED;
            }
        }
        return RESULT_OK;
    }

    // Component pass; an instance whose components fail leaves the spawn.
    static Result CreateSpawnComponents(CollectionSpawn& spawn, dmHashTable64<HPropertyContainer>* properties)
    {
        Collection* collection = spawn.m_Collection;
        Result result = RESULT_OK;
        // The loop goes on after a failure, so that each instance ends in one of two states:
        // removed here, or complete with components and listed in m_ToInit. The caller can then
        // clean up through m_ToInit alone.
        for (uint32_t i = 0; i < spawn.m_Desc->m_Instances.m_ArrayCount; ++i)
        {
            const dmGameObjectDDF::InstanceDesc& desc = spawn.m_Desc->m_Instances.m_Data[i];
            Instance* instance = spawn.m_Instances[i];
            if (CreateComponents(collection, instance) != CREATE_RESULT_OK)
            {
                // This instance is gone afterwards, but m_Created still lists its pointer. From
                // this pass on m_Created must not be walked again.
                DetachFromHierarchy(collection, instance);
                ReleaseIdentifier(collection, instance);
                UndoNewInstance(collection, instance);
                spawn.m_Instances[i] = 0;
                result = RESULT_COMPONENT_CREATE_FAILED;
                continue;
            }
            spawn.m_ToInit.Push(instance);
            // After the first error properties are no longer set, as the remaining instances are
            // going to be deleted anyway.
            if (result == RESULT_OK)
                result = SetSpawnProperties(spawn, desc, instance, properties);
        }
        return result;
    }

    // Spawns a whole collection in passes: create, parent, transform, components with properties,
    // init, update queue. Each pass finishes for the whole set before the next begins, so init
    // code finds the other spawned instances in place with their components. Errors in the first
    // two passes are undone directly, later ones through Delete. On success id_map tells which
    // identifier each described instance received.
    Result SpawnFromCollection(HCollection collection_handle, const dmGameObjectDDF::CollectionDesc* collection_desc,
                               const char* id_prefix, dmHashTable64<HPropertyContainer>* properties,
                               const Point3& position, const Quat& rotation, const Vector3& scale,
                               dmHashTable64<uint64_t>* id_map)
    {
        Collection* collection = GetCollectionFromHandle(collection_handle);
        if (!collection)
            return RESULT_INVALID_HANDLE;

        // Parenting needs the map even when the caller did not ask for it.
        dmHashTable64<uint64_t> local_id_map;
        if (!id_map)
            id_map = &local_id_map;
        // Entries of an earlier spawn would otherwise be taken for ids of this one.
        if (!id_map->Empty())
            id_map->Clear();

        char generated_prefix[32];
        if (id_prefix)
        {
            // The prefix is joined to the ids without a separator, so "/level" and "/go" give
            // "/level/go".
            if (id_prefix[0] != '/')
            {
                dmLogError("The id_prefix must start with the path specifier '%s', in this case: \"%s%s\"", "/", "/", id_prefix);
                return RESULT_IDENTIFIER_INVALID;
            }
        }
        else
        {
            uint32_t number;
            {
                // Reading and advancing the counter under one lock keeps two spawns from taking
                // the same number. The number stays used even if the spawn fails later.
                DM_MUTEX_SCOPED_LOCK(collection->m_Mutex);
                number = collection->m_GenCollectionInstanceCounter++;
            }
            // Gives "/collection0", "/collection1" and so on. The 11 fixed characters, at most 11
            // for the number and the terminator come to 23, which fits the 32 bytes.
            snprintf(generated_prefix, sizeof(generated_prefix), "%scollection%d", "/", (int)number);
            id_prefix = generated_prefix;
        }

        CollectionSpawn spawn;
        spawn.m_Collection = collection;
        spawn.m_Desc = collection_desc;
        spawn.m_Prefix = id_prefix;
        spawn.m_IdMap = id_map;

        const uint32_t count = collection_desc->m_Instances.m_ArrayCount;
        // An empty collection succeeds with an empty map, and the capacities below are never zero.
        if (count == 0)
            return RESULT_OK;
        // Makes room for one entry per instance, so the Puts of the create pass cannot overfill
        // the map. The table size is a third of the count but at least 1: 2 instances give 1, 12
        // give 4. A map that is already large enough is left as it is.
        if (spawn.m_IdMap->Capacity() < count)
            spawn.m_IdMap->SetCapacity(count / 3 < 2 ? 1 : count / 3, count);
        spawn.m_Instances.SetCapacity(count);
        spawn.m_Instances.SetSize(count);
        // The array is indexed by description, so entries the create pass has not reached must
        // read as null.
        memset(spawn.m_Instances.Begin(), 0, sizeof(Instance*) * count);
        // Push does not grow a dmArray. Each pass pushes at most one entry per description, so
        // count is enough for both lists.
        spawn.m_Created.SetCapacity(count);
        spawn.m_ToInit.SetCapacity(count);

        HashState64 prefix_state;
        dmHashInit64(&prefix_state, true);
        dmHashUpdateBuffer64(&prefix_state, id_prefix, (uint32_t)strlen(id_prefix));
        Result result = CreateSpawnInstances(spawn, &prefix_state);
        // The path states and ids were built from clones, so the prefix state can go before the
        // result is looked at.
        dmHashRelease64(&prefix_state);
        if (result != RESULT_OK)
            return UndoCollectionSpawn(spawn, result);

        result = ParentSpawnInstances(spawn);
        if (result != RESULT_OK)
            return UndoCollectionSpawn(spawn, result);

        // Needs the parent links to tell roots from children, and comes before the component pass
        // so that components are created at their final place.
        TransformSpawnRoots(spawn, position, rotation, scale);

        result = CreateSpawnComponents(spawn, properties);
        // Init starts only if the component pass succeeded for the whole set; otherwise no script
        // of this spawn runs its init.
        if (result == RESULT_OK)
        {
            for (uint32_t i = 0; i < spawn.m_ToInit.Size(); ++i)
            {
                Instance* instance = spawn.m_ToInit[i];
                if (!InitInstance(collection, instance))
                {
                    dmLogError("Could not initialize instance '%s' in collection '%s'.",
                               dmHashReverseSafe64(instance->m_Identifier), collection_desc->m_Name);
                    result = RESULT_INIT_FAILED;
                    // The first failure ends init. Instances after it were never initialised, but
                    // they are deleted below together with the others.
                    break;
                }
            }
        }
        if (result != RESULT_OK)
        {
            // Walks m_ToInit because it holds just the instances that still exist and have
            // components; those that failed earlier have already been removed.
            for (uint32_t i = 0; i < spawn.m_ToInit.Size(); ++i)
                Delete(collection, spawn.m_ToInit[i], false);
            spawn.m_IdMap->Clear();
            return result;
        }
        // Starts after the last init has succeeded, so a failed spawn leaves none of its instances
        // queued for update.
        for (uint32_t i = 0; i < spawn.m_ToInit.Size(); ++i)
            FinishSpawnedInstance(collection, spawn.m_ToInit[i]);
        return RESULT_OK;
    }
}
