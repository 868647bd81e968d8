// Dynamic loading and unloading of factory prototypes through the preloader. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_factory_load.h"

#include <assert.h>
#include <string.h>

#include "dlib/log.h"
#include "gamesys/gamesys_private.h"
#include "script/script.h"

extern "C" {
#include <lua.h>
}

namespace dmGameSystem
{
    // The value of Lua's own LUA_NOREF. It has to be written explicitly, because a zeroed slot
    // would hold 0, which is not taken as none.
    static const int NO_REF = -2;
    // A dynamic load advances at most about this long per frame.
    static const uint32_t PRELOAD_TIME_LIMIT_US = 10000;

    // The one place that changes m_Loading, so that m_LoadingCount always equals the number of
    // slots with the flag set. Setting the same state twice leaves the count alone.
    static void SetLoading(FactoryLoadWorld* world, FactoryLoadComponent* c, bool loading)
    {
        if (c->m_Loading && !loading)
            --world->m_LoadingCount;
        else if (!c->m_Loading && loading)
            ++world->m_LoadingCount;
        c->m_Loading = loading;
    }

    dmGameObject::CreateResult FactoryLoadNewWorld(const FactoryLoadKind* kind, HResourceFactory factory, dmScript::Context* script,
                                                   uint32_t max_count, const dmGameObject::ComponentNewWorldParams& params)
    {
        FactoryLoadWorld* world = new FactoryLoadWorld();
        world->m_Kind = kind;
        world->m_Factory = factory;
        world->m_LoadingCount = 0;
        world->m_LuaState = script ? dmScript::GetLuaState(script) : 0;
        // The smaller limit decides: 1024 instances and a max_count of 128 give 128 slots.
        const uint32_t capacity = params.m_MaxComponentInstances < max_count ? params.m_MaxComponentInstances : max_count;
        world->m_Components.SetCapacity(capacity);
        // The array gets its full size at once and is not resized later, since pointers to its
        // slots are handed out as user data.
        world->m_Components.SetSize(capacity);
        if (capacity)
            memset(world->m_Components.Begin(), 0, capacity * sizeof(FactoryLoadComponent));
        world->m_Free.SetCapacity(capacity);
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    dmGameObject::CreateResult FactoryLoadDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        delete (FactoryLoadWorld*)params.m_World;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Takes a free slot and binds it to its default resource. The slot starts without custom
    // resource, pending load or Lua references.
    dmGameObject::CreateResult FactoryLoadCreate(const dmGameObject::ComponentCreateParams& params)
    {
        FactoryLoadWorld* world = (FactoryLoadWorld*)params.m_World;
        if (world->m_Free.Remaining() == 0)
        {
            ShowFullBufferError(world->m_Kind->m_ObjectName, world->m_Kind->m_ConfigKey, (int)world->m_Free.Capacity());
            return (dmGameObject::CreateResult)-1;
        }
        const uint32_t index = world->m_Free.Pop();
        FactoryLoadComponent* c = &world->m_Components[index];
        // The slot may have served an earlier component, so its old state is wiped.
        memset(c, 0, sizeof(*c));
        c->m_DefaultResource = params.m_Resource;
        // Balanced by the decrement in FactoryLoadDestroy, which relies on it to find the last
        // component of the resource.
        ++*world->m_Kind->m_ComponentCount(params.m_Resource);
        c->m_CallbackRef = c->m_InstanceRef = c->m_URLRef = NO_REF;
        *params.m_UserData = (uintptr_t)c; // slots never move
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Can be called repeatedly: each reference is set to NO_REF once released, so it is not
    // released twice. Without a Lua state they are only forgotten.
    static void ReleaseReferences(FactoryLoadWorld* world, FactoryLoadComponent* c)
    {
        int* refs[3] = {&c->m_CallbackRef, &c->m_InstanceRef, &c->m_URLRef};
        for (int* ref : refs)
        {
            if (*ref != NO_REF && world->m_LuaState)
                dmScript::Unref(world->m_LuaState, LUA_REGISTRYINDEX, *ref);
            *ref = NO_REF;
        }
    }

    static void DeletePreloader(FactoryLoadComponent* c)
    {
        if (c->m_Preloader)
            dmResource::DeletePreloader(c->m_Preloader);
        c->m_Preloader = 0;
    }

    // Undoes FactoryLoadCreate and drops a pending load without calling its callback. The slot
    // goes back to the pool last, after all it held has been let go.
    dmGameObject::CreateResult FactoryLoadDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        FactoryLoadWorld* world = (FactoryLoadWorld*)params.m_World;
        FactoryLoadComponent* c = (FactoryLoadComponent*)*params.m_UserData;
        // Keeps the world's count right; otherwise it would stay above zero and FactoryLoadUpdate
        // would scan all slots every frame.
        SetLoading(world, c, false);
        ReleaseReferences(world, c);
        DeletePreloader(c);
        // What a dynamic load got is held while a component of the resource
        // lives: a prototype holding its own factory keeps both otherwise.
        const FactoryLoadKind* kind = world->m_Kind;
        // With two components on one resource, the first destroy takes the count from 2 to 1 and
        // keeps the prototype, the second reaches 0 and unloads it.
        if (--*kind->m_ComponentCount(c->m_DefaultResource) == 0 && kind->m_IsLoadDynamically(c->m_DefaultResource))
            kind->m_Unload(world->m_Factory, c->m_DefaultResource);
        c->m_DefaultResource = 0;
        // The component owns its custom resource, unlike the default one, which it only counts.
        if (c->m_CustomResource)
            world->m_Kind->m_DestroyCustom(world->m_Factory, c->m_CustomResource);
        c->m_CustomResource = 0;
        c->m_AddedToUpdate = 0;
        // The distance from the array's start is the slot index that FactoryLoadCreate popped.
        world->m_Free.Push((uint32_t)(c - world->m_Components.Begin()));
        return dmGameObject::CREATE_RESULT_OK;
    }

    dmGameObject::CreateResult FactoryLoadAddToUpdate(const dmGameObject::ComponentAddToUpdateParams& params)
    {
        ((FactoryLoadComponent*)*params.m_UserData)->m_AddedToUpdate = 1;
        return dmGameObject::CREATE_RESULT_OK;
    }

    void* FactoryLoadGet(const dmGameObject::ComponentGetParams& params)
    {
        return (FactoryLoadComponent*)*params.m_UserData;
    }

    void* FactoryLoadResource(const FactoryLoadComponent* component)
    {
        return component->m_CustomResource ? component->m_CustomResource : component->m_DefaultResource;
    }

    // Starts a load and returns; the callback comes later from FactoryLoadUpdate. On true the
    // component owns the three references, on false they remain the caller's.
    bool FactoryLoadLoad(FactoryLoadWorld* world, FactoryLoadComponent* c, int callback_ref, int instance_ref, int url_ref)
    {
        // A pending load keeps its own references.
        if (c->m_Loading)
        {
            dmLogError("%s", world->m_Kind->m_LoadWhileLoading);
            return false;
        }
        c->m_CallbackRef = callback_ref;
        c->m_InstanceRef = instance_ref;
        c->m_URLRef = url_ref;
        const void* resource = FactoryLoadResource(c);
        // A resource that is not loaded dynamically gets no preloader. It still goes through the
        // loading state, so the callback arrives in the same way, with success true.
        if (world->m_Kind->m_IsLoadDynamically(resource))
        {
            bool none = false;
            dmResource::HPreloader preloader = world->m_Kind->m_NewPreloader(world->m_Factory, resource, &none);
            // A null preloader is a failure only if something had to be loaded.
            if (!preloader && !none)
            {
                // The caller releases its references after false; keeping them here would release
                // them a second time on destroy.
                c->m_CallbackRef = c->m_InstanceRef = c->m_URLRef = NO_REF;
                return false;
            }
            c->m_Preloader = preloader;
        }
        SetLoading(world, c, true);
        return true;
    }

    // Works on the resource in use. One that is not dynamic keeps its prototype, and the call
    // still succeeds.
    bool FactoryLoadUnload(FactoryLoadWorld* world, FactoryLoadComponent* c)
    {
        void* resource = FactoryLoadResource(c);
        if (!world->m_Kind->m_IsLoadDynamically(resource))
            return true;
        if (c->m_Loading)
        {
            dmLogError("%s", world->m_Kind->m_UnloadWhileLoading);
            return false;
        }
        world->m_Kind->m_Unload(world->m_Factory, resource);
        return true;
    }

    // Loading takes precedence: a component reads as loading until the update ends its load, even
    // if the prototype is already held.
    FactoryStatus FactoryLoadGetStatus(const FactoryLoadKind* kind, const FactoryLoadComponent* c)
    {
        if (c->m_Loading)
            return FACTORY_STATUS_LOADING;
        return kind->m_IsLoaded(FactoryLoadResource(c)) ? FACTORY_STATUS_LOADED : FACTORY_STATUS_UNLOADED;
    }

    bool FactoryLoadIsDynamicPrototype(const FactoryLoadKind* kind, const FactoryLoadComponent* c)
    {
        return kind->m_IsDynamicPrototype(c->m_DefaultResource);
    }

    struct PreloadCompletion
    {
        FactoryLoadWorld*     m_World;
        FactoryLoadComponent* m_Component;
    };

    // Runs from within UpdatePreloader, hands the resource in use to the kind's m_CompleteLoad and
    // returns its verdict to the preloader.
    static bool OnPreloaded(const dmResource::PreloaderCompleteCallbackParams* params)
    {
        PreloadCompletion* completion = (PreloadCompletion*)params->m_UserData;
        return completion->m_World->m_Kind->m_CompleteLoad(params->m_Factory, FactoryLoadResource(completion->m_Component));
    }

    struct Completion
    {
        FactoryLoadWorld* m_World;
        FactoryLoadComponent* m_Component;
        bool m_Success;
    };

    // The callback, its instance (made current), url and success; nothing
    // when the instance is gone or no callback is set.
    static int PushCompletion(lua_State* L, void* user_data)
    {
        const Completion* completion = (const Completion*)user_data;
        const FactoryLoadComponent* c = completion->m_Component;
        lua_rawgeti(L, LUA_REGISTRYINDEX, c->m_CallbackRef);
        lua_rawgeti(L, LUA_REGISTRYINDEX, c->m_InstanceRef);
        // SetInstance takes its value from the stack, so a copy is pushed and the original stays
        // as the callback's first argument.
        lua_pushvalue(L, -1);
        dmScript::SetInstance(L);
        // Checked after SetInstance, because it tests the instance that is now current. The -1
        // says that there is nothing to call.
        if (!dmScript::IsInstanceValid(L))
        {
            dmLogError("%s", completion->m_World->m_Kind->m_CallbackInstanceDeleted);
            return -1;
        }
        if (c->m_CallbackRef == NO_REF)
        {
            dmLogError("No callback set");
            return -1;
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, c->m_URLRef);
        lua_pushboolean(L, completion->m_Success);
        // The number of arguments above the callback: instance, url and success.
        return 3;
    }

    // Calls callback(instance, url, success) in the instance that loaded.
    static void RunCompletion(FactoryLoadWorld* world, FactoryLoadComponent* c, bool success)
    {
        lua_State* L = world->m_LuaState;
        if (L)
        {
            const int top = lua_gettop(L);
            // Pushes the current instance and leaves it at the bottom during the call; the
            // SetInstance afterwards takes it off again and restores it. The assert checks that
            // the stack is back at its old height.
            dmScript::GetInstance(L);
            Completion completion = {world, c, success};
            dmScript::PCallPushed(L, PushCompletion, &completion, 0);
            dmScript::SetInstance(L); // the one before
            assert(lua_gettop(L) == top);
            (void)top;
        }
        ReleaseReferences(world, c);
        DeletePreloader(c);
    }

    // Advances pending loads and is the only place that completes them, so a callback does not run
    // inside the load call itself, even when nothing had to be loaded.
    dmGameObject::UpdateResult FactoryLoadUpdate(const dmGameObject::ComponentsUpdateParams& params, dmGameObject::ComponentsUpdateResult&)
    {
        FactoryLoadWorld* world = (FactoryLoadWorld*)params.m_World;
        // The slots span the whole capacity: most frames have nothing to scan.
        for (uint32_t i = 0; world->m_LoadingCount && i < world->m_Components.Size(); ++i)
        {
            FactoryLoadComponent* c = &world->m_Components[i];
            // A load started before the component was added to the update stays pending until
            // then.
            if (!c->m_Loading || !c->m_AddedToUpdate)
                continue;
            bool success = true;
            if (c->m_Preloader)
            {
                // Built anew on the stack for each call, so OnPreloaded must not keep the pointer.
                PreloadCompletion completion = {world, c};
                dmResource::PreloaderCompleteCallbackParams cp;
                cp.m_Factory = world->m_Factory;
                cp.m_UserData = &completion;
                const dmResource::Result r = dmResource::UpdatePreloader(c->m_Preloader, OnPreloaded, &cp, PRELOAD_TIME_LIMIT_US);
                // Still pending: flag, references and preloader stay in place for the next frame.
                if (r == dmResource::RESULT_PENDING)
                    continue;
                // A failed load is completed too, and its callback is told success false.
                success = r == dmResource::RESULT_OK;
            }
            SetLoading(world, c, false);
            RunCompletion(world, c, success);
        }
        return dmGameObject::UPDATE_RESULT_OK;
    }
}
