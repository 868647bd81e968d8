// The factory and collectionfactory modules: spawning from factory and
// collection factory components, loading and unloading their prototypes,
// and replacing the prototype of a component with a dynamic one.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_factory.h"

#include <string.h>

// Two Lua modules share one set of functions here, and a ModuleKind record supplies the messages,
// extensions and callbacks in which they differ. Calls resolve argument 1 to a world and a
// component, then work on that pair. The create functions stay separate, because one spawns a
// single instance and the other a whole collection with property tables per instance. Both
// spawning and loading a prototype can run other scripts, so those calls are enclosed by
// KeepInstance and RestoreInstance. Native property containers and registry references are
// released by hand, which makes the order of steps and possible Lua errors matter throughout.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/hashtable.h"
#include "dlib/log.h"
#include "gameobject/gameobject_props.h"
#include "gameobject/gameobject_props_lua.h"
#include "gameobject/gameobject_script.h"
#include "gamesys/components/comp_collection_factory.h"
#include "gamesys/components/comp_factory.h"
#include "gamesys/gamesys_script.h"
#include "script/script.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    // Limits the fixed arrays of CollectionProperties and the capacity of the hash table built
    // from them.
    static const uint32_t MAX_COLLECTION_PROPERTIES = 32;

    // What differs between the two modules' shared functions.
    struct ModuleKind
    {
        const char* m_Module;
        // The component type that argument 1 must resolve to, as opposed to m_PrototypeExt, which
        // is checked on a path.
        const char* m_Extension;
        const char* m_LoadingLog;
        const char* m_LoadError;
        const char* m_UnloadError;
        const char* m_ObjectName;     // in set_prototype's messages
        const char* m_PrototypeExt;   // the only extension set_prototype takes
        // The three integers are registry references to the callback, the script instance and the
        // URL, in that order. The component takes ownership of them.
        bool (*m_Load)(FactoryLoadWorld*, FactoryLoadComponent*, int, int, int);
        bool (*m_Unload)(FactoryLoadWorld*, FactoryLoadComponent*);
        // Loads a custom resource for the path; false (nothing kept) on failure.
        bool (*m_LoadCustom)(FactoryLoadWorld*, FactoryLoadComponent*, const char* path, void** out);
        void (*m_DestroyCustom)(FactoryLoadWorld*, void* resource);
        // Hash of the prototype path held by a default or custom resource. SetPrototype compares
        // it with the hash of the requested path.
        HashValue64 (*m_PrototypeHash)(const void* resource);
    };

    // The custom resource takes over the dynamic loading flag of the default one, so replacing a
    // prototype doesn't change when its resources are loaded.
    static bool LoadCustomFactory(FactoryLoadWorld* world, FactoryLoadComponent* component, const char* path, void** out)
    {
        const FactoryResource* def = (const FactoryResource*)component->m_DefaultResource;
        // Starts as null so that the failure branch passes a defined value to the destroy call
        // even if the load stored nothing.
        FactoryResource* resource = 0;
        if (ResFactoryLoadResource(world->m_Factory, path, def->m_Flags & FACTORY_LOAD_DYNAMICALLY, true, &resource) != dmResource::RESULT_OK)
        {
            ResFactoryDestroyResource(world->m_Factory, resource);
            return false;
        }
        *out = resource;
        return true;
    }

    static void DestroyCustomFactory(FactoryLoadWorld* world, void* resource)
    {
        ResFactoryDestroyResource(world->m_Factory, (FactoryResource*)resource);
    }

    // A resource without a prototype path gives 0, the same value SetPrototype uses for no path.
    static HashValue64 FactoryPrototypeHash(const void* resource)
    {
        const char* path = ((const FactoryResource*)resource)->m_PrototypePath;
        return path ? dmHashString64(path) : 0;
    }

    // Works in two steps: the resource is loaded first, and unless the component loads dynamically
    // its prototypes are acquired at once. A failure in either step destroys the resource and
    // leaves *out unwritten.
    static bool LoadCustomCollectionFactory(FactoryLoadWorld* world, FactoryLoadComponent* component, const char* path, void** out)
    {
        HResourceFactory factory = CompCollectionFactoryGetResourceFactory(world);
        const CollectionFactoryResource* def = CompCollectionFactoryGetDefaultResource(component);
        const bool dynamic_load = def->m_Flags & FACTORY_LOAD_DYNAMICALLY;
        CollectionFactoryResource* resource = 0;
        dmResource::Result r = ResCollectionFactoryLoadResource(factory, path, dynamic_load, true, &resource);
        // With dynamic loading the prototypes are left for a later load, so this step is skipped.
        if (r == dmResource::RESULT_OK && !dynamic_load)
            r = AcquireCollectionPrototypes(factory, resource);
        if (r != dmResource::RESULT_OK)
        {
            ResCollectionFactoryDestroyResource(factory, resource);
            return false;
        }
        *out = resource;
        return true;
    }

    static void DestroyCustomCollectionFactory(FactoryLoadWorld* world, void* resource)
    {
        ResCollectionFactoryDestroyResource(CompCollectionFactoryGetResourceFactory(world), (CollectionFactoryResource*)resource);
    }

    static HashValue64 CollectionPrototypeHash(const void* resource)
    {
        return ((const CollectionFactoryResource*)resource)->m_PrototypePathHash;
    }

    // Gives the component's unload function the exact signature that m_Unload holds.
    static bool CollectionFactoryUnload(FactoryLoadWorld* world, FactoryLoadComponent* component)
    {
        return CompCollectionFactoryUnload(world, component);
    }

    // Filled by position in the order of ModuleKind. The record is also a template argument for
    // the Lua wrappers, so it must remain an object with static storage.
    static const ModuleKind FACTORY = {
        "factory", "factoryc", "Trying to load factory prototype resource when already loading.", "Error loading factory resources",
        "Error unloading factory resources", "factory", "goc", CompFactoryLoad, CompFactoryUnload,
        LoadCustomFactory, DestroyCustomFactory, FactoryPrototypeHash,
    };

    static const ModuleKind COLLECTION_FACTORY = {
        "collectionfactory", "collectionfactoryc", "Trying to load collection factory resource when already loading.",
        "Error loading collection factory resources", "Error unloading collection factory resources", "collection factory",
        "collectionc", CompCollectionFactoryLoad, CollectionFactoryUnload, LoadCustomCollectionFactory,
        DestroyCustomCollectionFactory, CollectionPrototypeHash,
    };

    // Raises a Lua error if argument 1 is not a component of the kind's type. url is left null by
    // callers that need no address for messages or callbacks.
    static void Resolve(lua_State* L, const ModuleKind& kind, FactoryLoadWorld** world, FactoryLoadComponent** component,
                        dmMessage::URL* url = 0)
    {
        dmScript::GetComponentFromLua(L, 1, kind.m_Extension, (void**)world, (void**)component, url);
    }

    // Position, rotation and scale from arguments 2, 3 and 5, else the caller's.
    static void SpawnTransform(lua_State* L, dmGameObject::HInstance caller, Point3* position, Quat* rotation, Vector3* scale)
    {
        // The argument count is read before anything is pushed, so that a pushed value can't be
        // mistaken for an argument. With create(url, nil, nil, nil, 2) the count is 5: position
        // and rotation come from the caller and the scale becomes (2, 2, 2).
        const int top = lua_gettop(L);
        *position = top >= 2 && !lua_isnil(L, 2) ? Point3(*dmScript::CheckVector3(L, 2)) : dmGameObject::GetWorldPosition(caller);
        *rotation = top >= 3 && !lua_isnil(L, 3) ? *dmScript::CheckQuat(L, 3) : dmGameObject::GetWorldRotation(caller);
        if (top >= 5 && !lua_isnil(L, 5))
        {
            // A value that is not a vector gives null here and must then be a number, used for all
            // three axes; anything else raises.
            Vector3* v = dmScript::ToVector3(L, 5);
            *scale = v ? *v : Vector3((float)luaL_checknumber(L, 5));
        }
        else
        {
            *scale = dmGameObject::GetWorldScale(caller);
        }
    }

    // What both create functions read: the caller's collection, the
    // component of argument 1 and the transform.
    struct SpawnRequest
    {
        dmGameObject::HCollection m_Collection;
        FactoryLoadWorld*         m_World;
        FactoryLoadComponent*     m_Component;
        Point3                    m_Position;
        Quat                      m_Rotation;
        Vector3                   m_Scale;
    };

    // Can raise at several points, so the create functions call it before they own anything that
    // needs releasing. It also fails when the caller is not a game object script.
    static void CheckSpawnRequest(lua_State* L, const ModuleKind& kind, SpawnRequest* r)
    {
        dmGameObject::HInstance caller = CheckGoInstance(L);
        r->m_Collection = dmGameObject::GetCollection(caller);
        Resolve(L, kind, &r->m_World, &r->m_Component);
        SpawnTransform(L, caller, &r->m_Position, &r->m_Rotation, &r->m_Scale);
    }

    // Spawning may run other scripts: the caller's instance is made current again after.
    static int KeepInstance(lua_State* L)
    {
        // GetInstance pushes the current instance and Ref pops it into the registry, where it
        // can't be collected. Each reference must be given to RestoreInstance exactly once.
        dmScript::GetInstance(L);
        return dmScript::Ref(L, LUA_REGISTRYINDEX);
    }

    // The instance is pushed and made current before its reference is dropped, so it stays
    // reachable throughout.
    static void RestoreInstance(lua_State* L, int ref)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        dmScript::SetInstance(L);
        dmScript::Unref(L, LUA_REGISTRYINDEX, ref);
    }

    // Returns the id of the new instance, or nil when the spawn fails.
    static int Factory_Create(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        SpawnRequest r;
        CheckSpawnRequest(L, FACTORY, &r);
        // Argument 4 is used only if it is a table; any other value counts as no properties. This
        // is the last argument read, so a bad argument elsewhere has raised before the container
        // exists.
        dmGameObject::HPropertyContainer properties =
            lua_gettop(L) >= 4 && lua_istable(L, 4) ? dmGameObject::PropertyContainerCreateFromLua(L, 4) : 0;
        // The id is chosen before the spawn and passed in, so on success it can be returned
        // without asking the new instance.
        const HashValue64 id = dmGameObject::CreateInstanceId();
        const int kept = KeepInstance(L);
        dmGameObject::HInstance spawned = 0;
        const dmGameObject::Result result =
            CompFactorySpawn(r.m_World, r.m_Component, r.m_Collection, id, r.m_Position, r.m_Rotation, r.m_Scale, properties, &spawned);
        // Done first after the spawn, on success and failure alike. The container belongs to this
        // function and is destroyed only now that the spawn has finished with it.
        RestoreInstance(L, kept);
        if (properties)
            dmGameObject::PropertyContainerDestroy(properties);
        // Both conditions are needed: an OK result with a null instance also returns nil.
        if (result == dmGameObject::RESULT_OK && spawned)
            dmScript::PushHash(L, id);
        else
            lua_pushnil(L);
        return 1;
    }

    // Parallel arrays in which the first m_Count entries are valid. The record has no destructor,
    // so a Lua error that jumps past it skips no cleanup of its own; DestroyContainers must be
    // called instead.
    struct CollectionProperties
    {
        HashValue64                      m_Ids[MAX_COLLECTION_PROPERTIES];
        dmGameObject::HPropertyContainer m_Containers[MAX_COLLECTION_PROPERTIES];
        uint32_t                         m_Count;
    };

    static void DestroyContainers(CollectionProperties* properties)
    {
        for (uint32_t i = 0; i < properties->m_Count; ++i)
            dmGameObject::PropertyContainerDestroy(properties->m_Containers[i]);
        // Resetting the count makes a second call do nothing rather than destroy the same
        // containers again.
        properties->m_Count = 0;
    }

    // Converts the table at index 1 into the record at light userdata 2;
    // run protected so that a bad entry leaves nothing behind.
    static int ConvertCollectionProperties(lua_State* L)
    {
        CollectionProperties* out = (CollectionProperties*)lua_touserdata(L, 2);
        lua_pushnil(L);
        while (lua_next(L, 1))
        {
            // The checks and the conversion can raise. The count is raised only after the
            // container exists, so an error leaves complete entries alone in the record for the
            // caller to destroy.
            const HashValue64 id = dmScript::CheckHash(L, -2);
            luaL_checktype(L, -1, LUA_TTABLE);
            dmGameObject::HPropertyContainer container = dmGameObject::PropertyContainerCreateFromLua(L, -1);
            // Looks for an entry with the same id. If there is one, its container is destroyed and
            // replaced, so the later table wins and the count stays the same; otherwise i equals
            // the old count and points at the new slot.
            uint32_t i = 0;
            while (i < out->m_Count && out->m_Ids[i] != id)
                ++i;
            if (i < out->m_Count)
                dmGameObject::PropertyContainerDestroy(out->m_Containers[i]);
            else
                out->m_Count++;
            out->m_Ids[i] = id;
            out->m_Containers[i] = container;
            // Pops the value and keeps the key, which lua_next needs to find the next entry.
            lua_pop(L, 1);
        }
        return 0;
    }

    // Argument 4: prototype instance id to property table. On error nothing
    // is kept.
    static void ReadCollectionProperties(lua_State* L, CollectionProperties* out)
    {
        // Set before the early return, so an absent or nil argument yields an empty, usable
        // record.
        out->m_Count = 0;
        if (lua_gettop(L) < 4 || lua_isnil(L, 4))
            return;
        if (!lua_istable(L, 4))
            luaL_error(L, "expected table at argument #4 to collectionfactory.create");
        // The entries are counted before any container is made, which keeps the conversion within
        // its arrays: 32 tables are accepted, while 33 raise with nothing to release.
        uint32_t count = 0;
        lua_pushnil(L);
        while (lua_next(L, 4))
        {
            ++count;
            lua_pop(L, 1);
        }
        if (count > MAX_COLLECTION_PROPERTIES)
            luaL_error(L, "too many property tables at argument #4 to collectionfactory.create: %u (max is %u)", count,
                       MAX_COLLECTION_PROPERTIES);
        // The protected call receives the table as index 1 and the record's address as index 2. On
        // failure lua_pcall leaves the error on top of the stack, the containers made so far are
        // destroyed, and lua_error raises the same error again.
        lua_pushcfunction(L, ConvertCollectionProperties);
        lua_pushvalue(L, 4);
        lua_pushlightuserdata(L, out);
        if (lua_pcall(L, 2, 0, 0) != 0)
        {
            DestroyContainers(out);
            lua_error(L);
        }
    }

    // Runs when a plain lookup in the ids table finds nothing. The keys are hashes, so
    // ids["/enemy"] is retried with the hash of "/enemy". The raw lookup keeps this function from
    // calling itself, and an unknown id gives nil.
    static int Ids_Index(lua_State* L)
    {
        if (lua_type(L, 2) == LUA_TSTRING)
        {
            dmScript::PushHash(L, dmHashString64(lua_tostring(L, 2)));
            lua_rawget(L, 1);
        }
        else
        {
            lua_pushvalue(L, 2);
            lua_rawget(L, 1);
        }
        return 1;
    }

    // Returns a table from the ids in the prototype to the ids of the spawned instances. A failed
    // spawn gives an empty table, not nil, and that table has no string lookup.
    static int CollectionFactory_Create(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        SpawnRequest r;
        CheckSpawnRequest(L, COLLECTION_FACTORY, &r);
        // Read before the hash tables are created, because a Lua error could jump past their
        // destructors and leak their memory.
        CollectionProperties read;
        ReadCollectionProperties(L, &read);
        // Nothing raises from here until the containers are gone.
        dmHashTable64<dmGameObject::HPropertyContainer> properties;
        // The arguments are 8 buckets and room for 32 entries. The limit in
        // ReadCollectionProperties ensures that the Put calls below fit.
        properties.SetCapacity(8, MAX_COLLECTION_PROPERTIES);
        for (uint32_t i = 0; i < read.m_Count; ++i)
            properties.Put(read.m_Ids[i], read.m_Containers[i]);
        const int kept = KeepInstance(L);
        dmHashTable64<uint64_t> instances;
        const bool ok = CompCollectionFactorySpawn(r.m_World, r.m_Component, r.m_Collection, 0, r.m_Position, r.m_Rotation, r.m_Scale,
                                                   &properties, &instances);
        RestoreInstance(L, kept);
        // The properties table still holds the handles after this, so it must not be used for
        // lookups from here on.
        DestroyContainers(&read);
        lua_newtable(L);
        if (!ok)
            return 1;
        // This second table becomes the metatable of the result and is popped by lua_setmetatable,
        // leaving the result on top.
        lua_newtable(L);
        lua_pushcfunction(L, Ids_Index);
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);
        // The plus sign turns the lambda, which captures nothing, into a function pointer, and the
        // state is passed as its context. With key and value pushed, the result table lies at -3.
        instances.Iterate(+[](lua_State* L, const HashValue64* key, uint64_t* value) {
            dmScript::PushHash(L, *key);
            dmScript::PushHash(L, *value);
            lua_rawset(L, -3);
        }, L);
        return 1;
    }

    // Starts an asynchronous load and returns nothing; the outcome reaches the script through the
    // callback. The function argument is checked before the component is resolved.
    static int Load(lua_State* L, const ModuleKind& kind)
    {
        DM_LUA_STACK_CHECK(L, 0);
        if (lua_gettop(L) < 2 || !lua_isfunction(L, 2))
            return DM_LUA_ERROR("Argument #2 is expected to be completion function.");
        FactoryLoadWorld* world = 0;
        FactoryLoadComponent* component = 0;
        dmMessage::URL url;
        Resolve(L, kind, &world, &component, &url);
        // Refused before any reference is made, so nothing has to be released. The log gives the
        // reason, while the Lua error carries the general message.
        if (component->m_Loading)
        {
            dmLogError("%s", kind.m_LoadingLog);
            return DM_LUA_ERROR("%s", kind.m_LoadError);
        }
        // Each Ref pops what was pushed before it, so the stack ends level. The instance and URL
        // are kept because the callback runs later, when another script may be current.
        lua_pushvalue(L, 2);
        const int callback = dmScript::Ref(L, LUA_REGISTRYINDEX);
        dmScript::GetInstance(L);
        const int instance = dmScript::Ref(L, LUA_REGISTRYINDEX);
        dmScript::PushURL(L, url);
        const int url_ref = dmScript::Ref(L, LUA_REGISTRYINDEX);
        // On refusal the component has released the three references.
        if (!kind.m_Load(world, component, callback, instance, url_ref))
            return DM_LUA_ERROR("%s", kind.m_LoadError);
        return 0;
    }

    static int Unload(lua_State* L, const ModuleKind& kind)
    {
        DM_LUA_STACK_CHECK(L, 0);
        FactoryLoadWorld* world = 0;
        FactoryLoadComponent* component = 0;
        Resolve(L, kind, &world, &component);
        if (!kind.m_Unload(world, component))
            return DM_LUA_ERROR("%s", kind.m_UnloadError);
        return 0;
    }

    // The integer is meant to be compared with the STATUS_ constants registered with both modules.
    static int GetStatus(lua_State* L, const ModuleKind& kind)
    {
        DM_LUA_STACK_CHECK(L, 1);
        FactoryLoadWorld* world = 0;
        FactoryLoadComponent* component = 0;
        Resolve(L, kind, &world, &component);
        lua_pushinteger(L, FactoryLoadGetStatus(world->m_Kind, component));
        return 1;
    }

    // Gives the text after the last dot, so "/enemies/orc.goc" yields "goc", or an empty string if
    // there is no dot.
    static const char* Extension(const char* path)
    {
        const char* dot = strrchr(path, '.');
        return dot ? dot + 1 : "";
    }

    // Take a default A and a custom B. Asking for A or nil clears the custom resource and destroys
    // B; asking for B again changes nothing; asking for C loads C, stores it and then destroys B.
    // Instances of this choice are decided by path hash alone, without loading anything to
    // compare.
    static int SetPrototype(lua_State* L, const ModuleKind& kind)
    {
        DM_LUA_STACK_CHECK(L, 0);
        FactoryLoadWorld* world = 0;
        FactoryLoadComponent* component = 0;
        dmMessage::URL url;
        Resolve(L, kind, &world, &component, &url);
        const char* socket = dmMessage::GetSocketName(url.m_Socket);
        socket = socket ? socket : "";
        const char* url_path = dmHashReverseSafe64(url.m_Path);
        const char* url_fragment = dmHashReverseSafe64(url.m_Fragment);
        if (!FactoryLoadIsDynamicPrototype(world->m_Kind, component))
            return DM_LUA_ERROR("Cannot set prototype to a %s that doesn't have dynamic prototype set: '%s:%s#%s'", kind.m_ObjectName,
                                socket, url_path, url_fragment);
        // The custom resource is not exchanged while a load is under way on the component.
        if (component->m_Loading)
            return DM_LUA_ERROR("Cannot set prototype while %s is loading", kind.m_ObjectName);
        const char* path = 0;
        if (lua_gettop(L) >= 2 && !lua_isnil(L, 2))
        {
            // Testing the type first keeps lua_tostring from accepting a number and converting the
            // argument in place.
            path = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : 0;
            if (!path || strcmp(Extension(path), kind.m_PrototypeExt) != 0)
                return DM_LUA_ERROR("Trying to set '%s' as prototype to '%s:%s#%s'. Only .%s resources are allowed",
                                    path ? path : luaL_typename(L, 2), socket, url_path, url_fragment, kind.m_PrototypeExt);
        }
        // The old pointer is remembered here because the component's field is overwritten before
        // the old resource is destroyed.
        void* custom = component->m_CustomResource;
        const HashValue64 path_hash = path ? dmHashString64(path) : 0;
        // The default resource is kept by the component beside the custom one, so going back to it
        // needs no load, just a null custom pointer.
        if (!path || path_hash == kind.m_PrototypeHash(component->m_DefaultResource))
        {
            component->m_CustomResource = 0;
        }
        else if (custom && path_hash == kind.m_PrototypeHash(custom))
        {
            // Must return here: falling through would destroy the custom resource that the
            // component goes on using.
            return 0;
        }
        else
        {
            void* loaded = 0;
            // Loading a prototype may load scripts, which changes the current instance.
            const int kept = KeepInstance(L);
            // The component is changed only after success, so a failed load leaves the earlier
            // prototype in use. The instance is restored before the error is raised, since raising
            // would skip it.
            const bool ok = kind.m_LoadCustom(world, component, path, &loaded);
            RestoreInstance(L, kept);
            if (!ok)
                return DM_LUA_ERROR("Failed to load the prototype '%s' of '%s:%s#%s'", path, socket, url_path, url_fragment);
            component->m_CustomResource = loaded;
        }
        // Comes last, when the component no longer points to the old resource. It is skipped if
        // there was no custom resource before.
        if (custom)
            kind.m_DestroyCustom(world, custom);
        return 0;
    }

    // Lua calls a function with the state alone, so the kind is a template argument and each
    // module gets its own set of functions.
    template <const ModuleKind& K> static int LoadFn(lua_State* L) { return Load(L, K); }
    template <const ModuleKind& K> static int UnloadFn(lua_State* L) { return Unload(L, K); }
    template <const ModuleKind& K> static int GetStatusFn(lua_State* L) { return GetStatus(L, K); }
    template <const ModuleKind& K> static int SetPrototypeFn(lua_State* L) { return SetPrototype(L, K); }

    static const luaL_Reg FACTORY_FUNCTIONS[] = {
        {"create", Factory_Create},
        {"load", LoadFn<FACTORY>},
        {"unload", UnloadFn<FACTORY>},
        {"get_status", GetStatusFn<FACTORY>},
        {"set_prototype", SetPrototypeFn<FACTORY>},
        {0, 0},
    };

    static const luaL_Reg COLLECTION_FACTORY_FUNCTIONS[] = {
        {"create", CollectionFactory_Create},
        {"load", LoadFn<COLLECTION_FACTORY>},
        {"unload", UnloadFn<COLLECTION_FACTORY>},
        {"get_status", GetStatusFn<COLLECTION_FACTORY>},
        {"set_prototype", SetPrototypeFn<COLLECTION_FACTORY>},
        {0, 0},
    };

    // Shared by both modules. The count 3 in the two register functions must match this array.
    static const ScriptConstant STATUSES[] = {
        {"STATUS_UNLOADED", FACTORY_STATUS_UNLOADED},
        {"STATUS_LOADING", FACTORY_STATUS_LOADING},
        {"STATUS_LOADED", FACTORY_STATUS_LOADED},
    };

    // Uses the context's Lua state and stores nothing, so this module has no factory or other
    // handle to clear later.
    void ScriptFactoryRegister(const ScriptLibContext& context)
    {
        RegisterScriptModule(context.m_LuaState, FACTORY.m_Module, FACTORY_FUNCTIONS, STATUSES, 3);
    }

    void ScriptCollectionFactoryRegister(const ScriptLibContext& context)
    {
        RegisterScriptModule(context.m_LuaState, COLLECTION_FACTORY.m_Module, COLLECTION_FACTORY_FUNCTIONS, STATUSES, 3);
    }
}
