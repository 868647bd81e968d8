// The collection proxy component type: loading, enabling and updating a proxied collection.
// Main thread; its asynchronous load runs through the preloader.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_collection_proxy.h"

#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gameobject/gameobject_res.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_traversal.h"
#include "gamesys/gamesys.h"
#include "gamesys/gamesys_private.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    using namespace dmCollectionProxyDDF;

    // Ids are compared as hashes in CompCollectionProxyOnMessage. The last two are not handled
    // there: the proxy posts them itself when a load without a callback succeeds and when an
    // unload is done.
    static const HashValue64 MSG_LOAD = dmHashString64("load");
    static const HashValue64 MSG_ASYNC_LOAD = dmHashString64("async_load");
    static const HashValue64 MSG_ASYNC_LOAD_AND_INIT = dmHashString64("async_load_and_init");
    static const HashValue64 MSG_UNLOAD = dmHashString64("unload");
    static const HashValue64 MSG_INIT = dmHashString64("init");
    static const HashValue64 MSG_FINAL = dmHashString64("final");
    static const HashValue64 MSG_ENABLE = dmHashString64("enable");
    static const HashValue64 MSG_DISABLE = dmHashString64("disable");
    static const HashValue64 MSG_SET_TIME_STEP = dmHashString64("set_time_step");
    static const HashValue64 MSG_RESET_TIME_STEP = dmHashString64("reset_time_step");
    static const HashValue64 MSG_PROXY_LOADED = dmHashString64("proxy_loaded");
    static const HashValue64 MSG_PROXY_UNLOADED = dmHashString64("proxy_unloaded");

    // Sent to scripts as the code in proxy_error as well as used as an internal result, so any
    // nonzero value means failure.
    static const int32_t STEP_FAILED = -1000;
    static const int32_t ALREADY_HELD = -2;
    // The budget in microseconds for one UpdatePreloader call, so 10 ms. It applies to each
    // loading proxy separately: two of them can take 20 ms in a frame.
    static const uint32_t PRELOAD_TIME_LIMIT_US = 10000;

    // A path set at run time wins over the one in the proxy resource. The pointer is borrowed and
    // becomes invalid when the custom path is replaced or the slot is destroyed.
    static const char* CollectionPath(const CollectionProxyComponent* c)
    {
        return c->m_CustomPath ? c->m_CustomPath : c->m_Resource->m_DDF->m_Collection;
    }

    // Returns null while nothing is loaded. m_Collection holds the resource, and the live
    // collection has to be looked up from it.
    static dmGameObject::HCollection Collection(const CollectionProxyComponent* c)
    {
        return c->m_Collection ? dmGameObject::GetCollectionFromResource(c->m_Collection) : 0;
    }

    // Logs the report; a step called for a message has handled it (0).
    static int32_t Report(dmMessage::Message* message, const char* format, const char* a, const char* b = 0)
    {
        char text[1280];
        snprintf(text, sizeof(text), format, a, b);
        if (message)
        {
            LogMessageError(message, "%s", text);
            return 0;
        }
        dmLogError("%s", text);
        return STEP_FAILED;
    }

    // The reply travels encoded; the receiving script decodes it.
    static void PostReply(const dmDDF::Descriptor* descriptor, const void* message, const dmMessage::URL* sender,
                          const dmMessage::URL* receiver, uint32_t reference, const char* what)
    {
        dmArray<uint8_t> payload;
        dmDDF::SaveMessageToArray(message, descriptor, payload);
        // References are stored two higher than their real value so that 0 can mean "no callback",
        // even though Lua's LUA_NOREF is -2. A stored 7 is posted as 5.
        const int32_t r = dmGameObject::PostScriptMessage(descriptor, payload.Begin(), payload.Size(), sender, receiver, (int)reference - 2, false);
        if (r != 0)
            dmLogWarning("%s could not be posted: %d", what, r);
    }

    static void PostProxyErrorMessage(int32_t code, const dmMessage::URL* sender, const dmMessage::URL* receiver, uint32_t reference)
    {
        ProxyError error;
        error.m_Code = code;
        PostReply(ProxyError::m_DDFDescriptor, &error, sender, receiver, reference, "proxy_error");
    }

    // The reply goes the opposite way to the request: the URL that received the load is now the
    // sender. The reference is kept, since further replies to the same callback follow.
    static void PostProxyLoadingMessage(CollectionProxyComponent* c, float progress)
    {
        ProxyLoading loading;
        loading.m_Progress = progress;
        PostReply(ProxyLoading::m_DDFDescriptor, &loading, &c->m_LoadReceiver, &c->m_LoadSender, c->m_CallbackRef,
                  "proxy_loading");
    }

    // Ends the life of the stored callback. It needs the two load URLs, so it has to run before
    // they are reset or the slot is cleared. Zeroing the reference makes a second call harmless
    // and lets the next load message through.
    static void DropCallback(CollectionProxyComponent* c)
    {
        if (c->m_CallbackRef)
            dmGameObject::PostScriptUnrefMessage(&c->m_LoadReceiver, &c->m_LoadSender, (int)c->m_CallbackRef - 2);
        c->m_CallbackRef = 0;
    }

    // Answers a load refused before it started and drops its reference.
    static void RefuseCallbackLoad(int32_t code, const dmMessage::URL* sender, const dmMessage::URL* receiver, uint32_t reference)
    {
        PostProxyErrorMessage(code, sender, receiver, reference);
        dmGameObject::PostScriptUnrefMessage(sender, receiver, (int)reference - 2);
    }

    // Posts a message without a payload. A URL that was reset because the request had no sender
    // has no valid socket, and the message is then skipped without a warning.
    static void PostEmpty(const dmMessage::URL* sender, const dmMessage::URL* receiver, HashValue64 id, const char* what)
    {
        if (!dmMessage::IsSocketValid(receiver->m_Socket))
            return;
        const dmMessage::Result r = dmMessage::Post(sender, receiver, id, 0, 0, 0, 0, 0);
        if (r != dmMessage::MESSAGE_RESULT_OK)
            dmLogWarning("%s could not be posted: %d", what, (int)r);
    }

    // Init runs at most once per loaded collection, guarded by m_Initialized. When called for a
    // message, a refusal is logged and returned as 0; with a null message it comes back as
    // STEP_FAILED.
    static int32_t CompCollectionProxyInitializeInternal(CollectionProxyComponent* c, dmMessage::Message* message)
    {
        if (!c->m_Collection)
            return Report(message, "The collection %s could not be initialized since it has not been loaded.", CollectionPath(c));
        if (c->m_Initialized)
            return Report(message, "The collection %s is already initialized.", CollectionPath(c));
        dmGameObject::Init(Collection(c));
        c->m_Initialized = 1;
        return 0;
    }

    // The common end of synchronous and asynchronous loads, successful or not. Without a callback,
    // success posts proxy_loaded and failure posts nothing. With a callback, success gives
    // progress 1, initializes the collection and posts proxy_ready, while a failure at either step
    // posts proxy_error. The callback reference is released last, after the replies that use it.
    static void LoadComplete(CollectionProxyComponent* c, int32_t result)
    {
        c->m_Loading = 0;
        if (!c->m_CallbackRef)
        {
            if (result == 0)
                PostEmpty(&c->m_LoadReceiver, &c->m_LoadSender, MSG_PROXY_LOADED, "proxy_loaded");
            return;
        }
        if (result != 0)
        {
            PostProxyErrorMessage(result, &c->m_LoadReceiver, &c->m_LoadSender, c->m_CallbackRef);
        }
        else
        {
            PostProxyLoadingMessage(c, 1.0f);
            // The null message matters: with a message, a refused initialization would return 0
            // and be answered as ready.
            const int32_t init = CompCollectionProxyInitializeInternal(c, 0);
            if (init != 0)
            {
                PostProxyErrorMessage(init, &c->m_LoadReceiver, &c->m_LoadSender, c->m_CallbackRef);
            }
            else
            {
                ProxyReady ready;
                PostReply(ProxyReady::m_DDFDescriptor, &ready, &c->m_LoadReceiver, &c->m_LoadSender, c->m_CallbackRef,
                          "proxy_ready");
            }
        }
        DropCallback(c);
    }

    // Takes the reference that the component holds until unload or destruction. The pointer is
    // reset on failure because a nonzero m_Collection is what the rest of the code takes to mean
    // "loaded".
    static bool GetCollection(HResourceFactory factory, CollectionProxyComponent* c)
    {
        if (dmResource::Get(factory, CollectionPath(c), &c->m_Collection) == dmResource::RESULT_OK)
            return true;
        c->m_Collection = 0;
        return false;
    }

    static int32_t LoadResult(CollectionProxyComponent* c, bool loaded)
    {
        if (loaded)
            return 0;
        dmLogError("The collection %s could not be loaded.", CollectionPath(c));
        return STEP_FAILED;
    }

    // Sends the delayed answer to an unload. The proxy's own URL is built from its instance and
    // component index, because the unload request stores only who asked.
    static void UnloadComplete(CollectionProxyComponent* c)
    {
        c->m_UnloadPending = 0;
        dmMessage::URL self;
        dmMessage::ResetURL(&self);
        self.m_Socket = dmGameObject::GetMessageSocket(dmGameObject::GetCollection(c->m_Instance));
        self.m_Path = dmGameObject::GetIdentifier(c->m_Instance);
        dmGameObject::GetComponentId(c->m_Instance, c->m_ComponentIndex, &self.m_Fragment);
        PostEmpty(&self, &c->m_Unloader, MSG_PROXY_UNLOADED, "proxy_unloaded");
    }

    // Starts a load or refuses it. The refusals come before any load state is written, so a
    // refused request cannot disturb a load in progress. A synchronous load completes before the
    // return; an asynchronous one only creates the preloader, and CompCollectionProxyUpdate
    // carries it to LoadComplete.
    static int32_t CompCollectionProxyLoadInternal(CollectionProxyWorld* world, CollectionProxyComponent* c, const dmMessage::URL* sender,
                                                   const dmMessage::URL* receiver, dmMessage::Message* message, uint32_t callback_ref,
                                                   bool async)
    {
        const char* path = CollectionPath(c);
        if (c->m_Collection || c->m_Preloader)
        {
            if (callback_ref)
                RefuseCallbackLoad(STEP_FAILED, receiver, sender, callback_ref);
            return Report(message, "Collection proxy %s: '%s'", c->m_Collection ? "already loaded" : "already being loaded", path);
        }
        // The resource system is searched by the hash of the canonical path, so two spellings of
        // one path count as the same collection. If it is held already, by another proxy for
        // example, the load is refused.
        char canonical[dmResource::RESOURCE_PATH_MAX];
        dmResource::GetCanonicalPath(path, canonical, sizeof(canonical));
        if (dmResource::FindByHash(world->m_Factory, dmHashString64(canonical)))
        {
            Report(message, "Collection proxy %s: '%s'", "already loaded", path);
            if (callback_ref)
                RefuseCallbackLoad(ALREADY_HELD, receiver, sender, callback_ref);
            // Unlike the refusal above, this one returns a nonzero code even for a message, so the
            // message handler reports an error.
            return ALREADY_HELD;
        }
        // An accepted unload is answered before the next load is taken.
        if (c->m_UnloadPending)
            UnloadComplete(c);
        // The URLs, the reference and the loading flag must be in place before LoadComplete can
        // run, since it answers through them and clears them. A missing sender or receiver leaves
        // a reset URL.
        dmMessage::ResetURL(&c->m_LoadSender);
        dmMessage::ResetURL(&c->m_LoadReceiver);
        if (sender)
            c->m_LoadSender = *sender;
        if (receiver)
            c->m_LoadReceiver = *receiver;
        c->m_CallbackRef = callback_ref;
        c->m_Loading = 1;
        // A collection of a wrong type fails as a missing one does.
        if (!dmResource::CheckReference(c->m_Resource->m_Path, "collection", path))
        {
            LoadComplete(c, STEP_FAILED);
            return STEP_FAILED;
        }
        if (async)
        {
            // Progress 0 tells the callback that the load was accepted. The matching 1 follows
            // from LoadComplete.
            if (callback_ref)
                PostProxyLoadingMessage(c, 0.0f);
            c->m_Preloader = dmResource::NewPreloader(world->m_Factory, path);
            return 0;
        }
        const int32_t result = LoadResult(c, GetCollection(world->m_Factory, c));
        LoadComplete(c, result);
        return result;
    }

    // Releases the collection at once but leaves the proxy_unloaded answer to the next update, or
    // to the next accepted load if that comes first. The time-step factor and mode survive the
    // unload.
    static int32_t CompCollectionProxyUnloadInternal(CollectionProxyWorld* world, CollectionProxyComponent* c, const dmMessage::URL* sender,
                                                     dmMessage::Message* message)
    {
        // Deleting the preloader cancels a load in progress. The callback reference is then
        // dropped so that it is not leaked.
        if (c->m_Preloader)
        {
            dmResource::DeletePreloader(c->m_Preloader);
            c->m_Preloader = 0;
            c->m_Loading = 0;
        }
        DropCallback(c);
        if (!c->m_Collection)
            return Report(message, "The collection %s could not be unloaded since it was never loaded.", CollectionPath(c));
        dmResource::Release(world->m_Factory, c->m_Collection);
        c->m_Collection = 0;
        // These flags describe the collection just released. If they stayed set, the next one
        // would be treated as initialized and its Init would be skipped.
        c->m_Initialized = c->m_Enabled = c->m_EnableRequested = 0;
        c->m_UnloadPending = 1;
        dmMessage::ResetURL(&c->m_Unloader);
        if (sender)
            c->m_Unloader = *sender;
        return 0;
    }

    // Records only the wish to run; m_Enabled follows in the next update. A collection that is not
    // yet initialized is initialized here, so load followed by enable is enough. Either flag
    // refuses the call, so enabling again between a disable and the next update is refused too.
    static int32_t CompCollectionProxyEnableInternal(CollectionProxyComponent* c, dmMessage::Message* message)
    {
        if (!c->m_Collection)
            return Report(message, "The collection %s could not be initialized since it has not been loaded.", CollectionPath(c));
        if (c->m_Enabled || c->m_EnableRequested)
            return Report(message, "The collection %s is already enabled", CollectionPath(c));
        c->m_EnableRequested = 1;
        if (!c->m_Initialized)
        {
            dmGameObject::Init(Collection(c));
            c->m_Initialized = 1;
        }
        return 0;
    }

    // Needs both flags, so it accepts only a collection that an update has already switched on and
    // that has no disable waiting. It keeps running until the next update copies the request.
    static int32_t CompCollectionProxyDisableInternal(CollectionProxyComponent* c, dmMessage::Message* message)
    {
        if (c->m_Enabled && c->m_EnableRequested)
        {
            c->m_EnableRequested = 0;
            return 0;
        }
        return Report(message, "The collection %s could not be disabled since it is not enabled.", CollectionPath(c));
    }

    // Frees nothing: the preloader, collection, callback reference and custom path must be given
    // up first or they leak. Zero also means a time-step factor of 0, which stops time, so
    // CompCollectionProxyCreate sets it to 1.
    static void ClearSlot(CollectionProxyComponent* c)
    {
        memset((void*)c, 0, sizeof(*c));
    }

    static dmGameObject::CreateResult CompCollectionProxyNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        const CollectionProxyContext* context = (const CollectionProxyContext*)params.m_Context;
        CollectionProxyWorld* world = new CollectionProxyWorld();
        world->m_Factory = context->m_Factory;
        world->m_LoadsFinishInTheirFrame = context->m_LoadsFinishInTheirFrame;
        const uint32_t max = context->m_MaxCollectionProxyCount;
        // The smaller of the two limits wins: 128 possible instances and a configured maximum of 8
        // give 8 slots. The array is sized once and never grows, which keeps the slot pointers in
        // the user data valid.
        const uint32_t capacity = params.m_MaxComponentInstances < max ? params.m_MaxComponentInstances : max;
        world->m_Components.SetCapacity(capacity);
        world->m_Components.SetSize(capacity);
        for (uint32_t i = 0; i < capacity; ++i)
            ClearSlot(&world->m_Components[i]);
        world->m_Free.SetCapacity(capacity);
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Cleans up slots that still hold something. Slots already destroyed are all zero, so free
    // gets null and the other steps are skipped. Final must come before the release, while the
    // collection still exists.
    static dmGameObject::CreateResult CompCollectionProxyDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)params.m_World;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            CollectionProxyComponent* c = &world->m_Components[i];
            free(c->m_CustomPath);
            c->m_CustomPath = 0;
            if (c->m_Preloader)
                dmResource::DeletePreloader(c->m_Preloader);
            if (c->m_Collection)
            {
                if (c->m_Initialized)
                    dmGameObject::Final(Collection(c));
                dmResource::Release(world->m_Factory, c->m_Collection);
            }
        }
        delete world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompCollectionProxyCreate(const dmGameObject::ComponentCreateParams& params)
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)params.m_World;
        // With no free index the creation fails before any slot is touched, and the error names
        // the setting that limits the count.
        if (world->m_Free.Remaining() == 0)
        {
            ShowFullBufferError("Collection proxy", "collection_proxy.max_count", (int)world->m_Free.Capacity());
            return (dmGameObject::CreateResult)-1;
        }
        const uint32_t index = world->m_Free.Pop();
        CollectionProxyComponent* c = &world->m_Components[index];
        ClearSlot(c);
        c->m_TimeStepFactor = 1.0f;
        c->m_Resource = (CollectionProxyResource*)params.m_Resource;
        c->m_Instance = params.m_Instance;
        c->m_ComponentIndex = params.m_ComponentIndex;
        c->m_InUse = 1;
        *params.m_UserData = (uintptr_t)c; // slots never move: OnInput has no world

        return dmGameObject::CREATE_RESULT_OK;
    }

    static CollectionProxyComponent* Slot(const uintptr_t* user_data)
    {
        return (CollectionProxyComponent*)*user_data;
    }

    // Gives up what the slot owns, then clears it. The callback goes first because it needs the
    // URLs in the slot, and the index is returned last, when the slot is ready for reuse.
    static dmGameObject::CreateResult CompCollectionProxyDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)params.m_World;
        CollectionProxyComponent* c = Slot(params.m_UserData);
        if (c->m_Preloader)
            dmResource::DeletePreloader(c->m_Preloader);
        DropCallback(c);
        if (c->m_Collection)
            dmResource::Release(world->m_Factory, c->m_Collection);
        free(c->m_CustomPath);
        ClearSlot(c);
        // Subtracting pointers gives the element index: the slot three places after Begin()
        // returns index 3.
        world->m_Free.Push((uint32_t)(c - world->m_Components.Begin()));
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompCollectionProxyFinal(const dmGameObject::ComponentFinalParams& params)
    {
        CollectionProxyComponent* c = Slot(params.m_UserData);
        if (c->m_Initialized)
        {
            // The flag is cleared before Final runs, so the collection is not finalized a second
            // time. The reference stays until destruction.
            c->m_Initialized = 0;
            dmGameObject::Final(Collection(c));
        }
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompCollectionProxyAddToUpdate(const dmGameObject::ComponentAddToUpdateParams& params)
    {
        Slot(params.m_UserData)->m_AddedToUpdate = 1;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Runs from within UpdatePreloader, so the component takes its own reference before the
    // preloader, and whatever it holds, is deleted.
    static bool OnPreloaded(const dmResource::PreloaderCompleteCallbackParams* params)
    {
        return GetCollection(params->m_Factory, (CollectionProxyComponent*)params->m_UserData);
    }

    // The proxied collection's step under the proxy's time-step factor and mode.
    static dmGameObject::UpdateContext ProxyUpdateContext(CollectionProxyComponent* c, const dmGameObject::UpdateContext* frame)
    {
        dmGameObject::UpdateContext context = *frame;
        const float dt = frame->m_DT;
        // Scaled in both modes, so the time scale passes through nested proxies as a product: a
        // 0.5 proxy inside a 0.5 proxy runs at 0.25.
        context.m_TimeScale = frame->m_TimeScale * c->m_TimeStepFactor;
        if (c->m_TimeStepMode == 0)
        {
            // Continuous mode: every update runs with a scaled step. A factor of 0.5 turns 0.02 s
            // into 0.01 s.
            context.m_DT = dt * c->m_TimeStepFactor;
            c->m_AccumulatedTime = 0.0f;
        }
        else
        {
            // Discrete mode: scaled time is saved up and paid out as whole frame steps, at most
            // one per update. With dt 0.02 and factor 0.5, the first update saves 0.01 and steps
            // by 0; the second reaches 0.02, steps by 0.02 and leaves 0.
            c->m_AccumulatedTime += dt * c->m_TimeStepFactor;
            if (c->m_AccumulatedTime >= dt)
            {
                context.m_DT = dt;
                c->m_AccumulatedTime -= dt;
            }
            else
            {
                context.m_DT = 0.0f;
            }
        }
        return context;
    }

    // For each slot in order: advance a pending load, apply the requested enable state, step the
    // collection, then answer an unload. A failed collection only marks the result, and the
    // remaining proxies are still updated. Slots not yet added to update are skipped, so their
    // asynchronous loads make no progress.
    static dmGameObject::UpdateResult CompCollectionProxyUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                                dmGameObject::ComponentsUpdateResult&)
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)params.m_World;
        dmGameObject::UpdateResult result = dmGameObject::UPDATE_RESULT_OK;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            CollectionProxyComponent* c = &world->m_Components[i];
            if (!c->m_InUse || !c->m_AddedToUpdate)
                continue;
            if (c->m_Preloader)
            {
                dmResource::PreloaderCompleteCallbackParams cp;
                cp.m_Factory = world->m_Factory;
                cp.m_UserData = c;
                dmResource::Result r;
                // One pass is made per frame unless the world wants loads finished in their frame.
                // In that case the loop blocks until the preloader is no longer pending, however
                // many time slices it takes.
                do
                    r = dmResource::UpdatePreloader(c->m_Preloader, OnPreloaded, &cp, PRELOAD_TIME_LIMIT_US);
                while (r == dmResource::RESULT_PENDING && world->m_LoadsFinishInTheirFrame);
                // Skipping the rest loses nothing: while a preloader exists no collection is held,
                // and a waiting unload was answered before the load began.
                if (r == dmResource::RESULT_PENDING)
                    continue;
                // The preloader goes before LoadComplete, so the proxy is no longer loading when
                // the replies are posted and the collection is initialized.
                dmResource::DeletePreloader(c->m_Preloader);
                c->m_Preloader = 0;
                LoadComplete(c, LoadResult(c, r == dmResource::RESULT_OK));
            }
            if (c->m_Collection)
            {
                // The only place where an enable or disable takes effect. Rendering, post-update
                // and input read m_Enabled, so they all change together from this point in the
                // frame.
                if (c->m_Enabled != c->m_EnableRequested)
                    c->m_Enabled = c->m_EnableRequested;
                if (c->m_Enabled)
                {
                    const dmGameObject::UpdateContext context = ProxyUpdateContext(c, params.m_UpdateContext);
                    if (!dmGameObject::Update(Collection(c), &context))
                        result = dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
                }
                else
                {
                    // A disabled collection saves up no time, so discrete mode starts from zero
                    // when it is enabled again.
                    c->m_AccumulatedTime = 0.0f;
                }
            }
            if (c->m_UnloadPending)
                UnloadComplete(c);
        }
        return result;
    }

    // Tests the applied state, not the requested one. The collection check comes along because
    // callers pass Collection(c) straight on, which would be null without it.
    static bool IsRunning(const CollectionProxyComponent* c)
    {
        return c->m_InUse && c->m_Collection && c->m_Enabled;
    }

    static dmGameObject::UpdateResult CompCollectionProxyRender(const dmGameObject::ComponentsRenderParams& params)
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)params.m_World;
        dmGameObject::UpdateResult result = dmGameObject::UPDATE_RESULT_OK;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            CollectionProxyComponent* c = &world->m_Components[i];
            if (IsRunning(c) && !dmGameObject::Render(Collection(c)))
                result = dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        }
        return result;
    }

    static dmGameObject::UpdateResult CompCollectionProxyPostUpdate(const dmGameObject::ComponentsPostUpdateParams& params)
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)params.m_World;
        dmGameObject::UpdateResult result = dmGameObject::UPDATE_RESULT_OK;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            CollectionProxyComponent* c = &world->m_Components[i];
            if (IsRunning(c) && !dmGameObject::PostUpdate(Collection(c)))
                result = dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
        }
        return result;
    }

    // Dispatches by message id to the internal steps. Refusals reported through Report are handled
    // and leave step at 0; a nonzero step becomes an update error. Ids that match no branch are
    // ignored.
    static dmGameObject::UpdateResult CompCollectionProxyOnMessage(const dmGameObject::ComponentOnMessageParams& params)
    {
        CollectionProxyWorld* world = (CollectionProxyWorld*)params.m_World;
        CollectionProxyComponent* c = Slot(params.m_UserData);
        dmMessage::Message* m = params.m_Message;
        const uint32_t message_ref = (uint32_t)m->m_UserData2;
        int32_t step = 0;
        if (m->m_Id == MSG_LOAD || m->m_Id == MSG_ASYNC_LOAD || m->m_Id == MSG_ASYNC_LOAD_AND_INIT)
        {
            // A stored reference means a load with a callback is still running. Its URLs must not
            // be overwritten, so a new load is refused here, and answered only if it brought a
            // callback of its own.
            if (c->m_CallbackRef)
            {
                if (message_ref)
                    RefuseCallbackLoad(STEP_FAILED, &m->m_Receiver, &m->m_Sender, message_ref);
                return dmGameObject::UPDATE_RESULT_OK;
            }
            // Only async_load_and_init hands its reference on. The other two load messages pass 0
            // and are answered with proxy_loaded.
            const bool with_callback = m->m_Id == MSG_ASYNC_LOAD_AND_INIT;
            step = CompCollectionProxyLoadInternal(world, c, &m->m_Sender, &m->m_Receiver, m, with_callback ? message_ref : 0,
                                                   m->m_Id != MSG_LOAD);
        }
        else if (m->m_Id == MSG_UNLOAD)
        {
            step = CompCollectionProxyUnloadInternal(world, c, &m->m_Sender, m);
        }
        else if (m->m_Id == MSG_INIT)
        {
            step = CompCollectionProxyInitializeInternal(c, m);
        }
        else if (m->m_Id == MSG_FINAL)
        {
            if (c->m_Initialized && c->m_Collection)
            {
                // The collection stays loaded, so a later init can initialize it again.
                dmGameObject::Final(Collection(c));
                c->m_Initialized = 0;
            }
            else
            {
                Report(m, "The collection %s could not be finalized since it was never initialized.", CollectionPath(c));
            }
        }
        else if (m->m_Id == MSG_ENABLE)
        {
            step = CompCollectionProxyEnableInternal(c, m);
        }
        else if (m->m_Id == MSG_DISABLE)
        {
            step = CompCollectionProxyDisableInternal(c, m);
        }
        else if (m->m_Id == MSG_SET_TIME_STEP && m->m_Descriptor == (uintptr_t)SetTimeStep::m_DDFDescriptor)
        {
            // The descriptor was compared above because the payload is read as this struct without
            // further checks. A set_time_step without it changes nothing.
            const SetTimeStep* ts = (const SetTimeStep*)m->m_Data;
            // A negative factor or NaN stops the collection's time.
            c->m_TimeStepFactor = ts->m_Factor >= 0.0f ? ts->m_Factor : 0.0f;
            // Any nonzero mode is stored as 1, the discrete mode of ProxyUpdateContext.
            c->m_TimeStepMode = ts->m_Mode != 0 ? 1 : 0;
        }
        else if (m->m_Id == MSG_RESET_TIME_STEP)
        {
            c->m_TimeStepFactor = 1.0f;
            c->m_TimeStepMode = 0;
        }
        return step != 0 ? dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR : dmGameObject::UPDATE_RESULT_OK;
    }

    static dmGameObject::InputResult CompCollectionProxyOnInput(const dmGameObject::ComponentOnInputParams& params)
    {
        CollectionProxyComponent* c = Slot(params.m_UserData);
        if (!IsRunning(c))
            return dmGameObject::INPUT_RESULT_IGNORED;
        // Input is dispatched on a copy. Whether something inside the collection consumed it is
        // read from the copy and passed on as the result, so the outer collection can stop
        // handling it.
        dmGameObject::InputAction action = *params.m_InputAction;
        dmGameObject::DispatchInput(Collection(c), &action, 1);
        return action.m_Consumed ? dmGameObject::INPUT_RESULT_CONSUMED : dmGameObject::INPUT_RESULT_IGNORED;
    }

    // Yields the proxied collection as the single child. m_NextChild.m_Node serves as a "done"
    // marker: 0 before the child is given out, 1 afterwards, so the second call returns false.
    // Without a loaded collection the first call already does.
    static bool NextProxyChild(dmGameObject::SceneNodeIterator* it)
    {
        if (it->m_NextChild.m_Node != 0 || !it->m_NextChild.m_Collection)
            return false;
        memset(&it->m_Node, 0, sizeof(it->m_Node));
        it->m_Node.m_Node = it->m_NextChild.m_Collection;
        it->m_Node.m_Type = dmGameObject::SCENE_NODE_TYPE_COLLECTION;
        it->m_Node.m_Collection = it->m_NextChild.m_Collection;
        it->m_NextChild.m_Node = 1;
        return true;
    }

    // Prepares the iterator for NextProxyChild, which relies on m_Node starting at 0. An unloaded
    // proxy gets a null collection and so has no children.
    static void CompCollectionProxyIterChildren(dmGameObject::SceneNodeIterator* it, dmGameObject::SceneNode* node)
    {
        const CollectionProxyComponent* c = Slot((const uintptr_t*)&node->m_ComponentData);
        it->m_NextChild.m_Type = dmGameObject::SCENE_NODE_TYPE_COLLECTION;
        it->m_NextChild.m_Node = 0;
        it->m_NextChild.m_Collection = Collection(c);
        it->m_FnIterateNext = NextProxyChild;
    }

    void FillCollectionProxyComponentType(dmGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompCollectionProxyNewWorld;
        type->m_DeleteWorldFunction = CompCollectionProxyDeleteWorld;
        type->m_CreateFunction = CompCollectionProxyCreate;
        type->m_DestroyFunction = CompCollectionProxyDestroy;
        type->m_FinalFunction = CompCollectionProxyFinal;
        type->m_AddToUpdateFunction = CompCollectionProxyAddToUpdate;
        type->m_UpdateFunction = CompCollectionProxyUpdate;
        type->m_RenderFunction = CompCollectionProxyRender;
        type->m_PostUpdateFunction = CompCollectionProxyPostUpdate;
        type->m_OnMessageFunction = CompCollectionProxyOnMessage;
        type->m_OnInputFunction = CompCollectionProxyOnInput;
        type->m_IterChildren = CompCollectionProxyIterChildren;
    }

    // Linear search for the proxy with this owner and component index; 0 if there is none. Free
    // slots are ruled out first because they have no instance to ask for an identifier. The result
    // hashes the path as it is written, without the canonical form used when loading.
    HashValue64 GetCollectionUrlHashFromComponent(CollectionProxyWorld* world, HashValue64 instance_id, uint32_t component_index)
    {
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            const CollectionProxyComponent* c = &world->m_Components[i];
            if (c->m_InUse && c->m_ComponentIndex == component_index && dmGameObject::GetIdentifier(c->m_Instance) == instance_id)
                return dmHashString64(CollectionPath(c));
        }
        return 0;
    }

    // Changes what the next load fetches. Returns -1 while a load is running, -2 while a
    // collection is held and -3 if the resource is not marked as excluded; the current path is
    // then unchanged. The slot keeps its own copy of the string, and a null path goes back to the
    // one in the resource.
    int32_t CollectionProxySetCollectionPath(CollectionProxyWorld*, CollectionProxyComponent* c, const char* path)
    {
        if (c->m_Loading)
            return -1;
        if (c->m_Collection)
            return -2;
        if (!c->m_Resource->m_DDF->m_Exclude)
            return -3;
        free(c->m_CustomPath);
        c->m_CustomPath = path ? strdup(path) : 0;
        return 0;
    }
}
