// The camera component type: cameras, focus and their render data. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_camera.h"

#include <string.h>

#include "dlib/log.h"
#include "gamesys/camera_ddf.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/view_projection_ddf.h"

namespace dmGameSystem
{
    using namespace dmVMath;
    using dmGamesysDDF::CameraDesc;

    // Keeps a fixed pool of cameras per world, each paired with a camera in the render context
    // that holds its settings and computes its matrices. Creating, enabling or acquiring focus
    // puts a camera on top of the world's focus stack; disabling, releasing or destroying takes it
    // off. The late update walks that stack, refreshes each camera that has been added to update
    // from its game object's transform, and posts its view and projection to the render socket.
    // Messages, reloads and property writes change settings by reading the whole render data,
    // altering some fields and writing it back. The user data of a component is a pointer into the
    // pool, so the pool must not be resized.
    static const HashValue64 MSG_SET_CAMERA = dmHashString64("set_camera");
    static const HashValue64 MSG_ACQUIRE_CAMERA_FOCUS = dmHashString64("acquire_camera_focus");
    static const HashValue64 MSG_RELEASE_CAMERA_FOCUS = dmHashString64("release_camera_focus");
    static const HashValue64 MSG_ENABLE = dmHashString64("enable");
    static const HashValue64 MSG_DISABLE = dmHashString64("disable");
    static const HashValue64 MSG_SET_VIEW_PROJECTION = dmHashString64("set_view_projection");

    static const HashValue64 PROP_FOV = dmHashString64("fov");
    static const HashValue64 PROP_NEAR_Z = dmHashString64("near_z");
    static const HashValue64 PROP_FAR_Z = dmHashString64("far_z");
    static const HashValue64 PROP_ORTHOGRAPHIC_ZOOM = dmHashString64("orthographic_zoom");
    static const HashValue64 PROP_ORTHOGRAPHIC_AUTO_ZOOM = dmHashString64("orthographic_auto_zoom");
    static const HashValue64 PROP_PROJECTION = dmHashString64("projection");
    static const HashValue64 PROP_VIEW = dmHashString64("view");
    static const HashValue64 PROP_ASPECT_RATIO = dmHashString64("aspect_ratio");

    // The user data holds the pointer stored by CompCameraCreate. Nothing is checked here, so the
    // hooks using it need a component whose creation succeeded.
    static CameraComponent* Camera(const uintptr_t* user_data)
    {
        return (CameraComponent*)*user_data;
    }

    // Takes the camera off the stack if it is there and does nothing otherwise. It leaves the
    // render camera's enabled state alone, which is the job of ReleaseFocus.
    static void RemoveFromFocus(CameraWorld* world, CameraComponent* camera)
    {
        dmArray<CameraComponent*>& stack = world->m_FocusStack;
        for (uint32_t i = 0; i < stack.Size(); ++i)
        {
            if (stack[i] != camera)
                continue;
            // The later entries move down one place instead of the last one filling the gap,
            // because the order records who took focus last. Removing the second of three leaves
            // the first and third in that order.
            for (uint32_t j = i + 1; j < stack.Size(); ++j)
                stack[j - 1] = stack[j];
            stack.SetSize(stack.Size() - 1);
            return;
        }
    }

    // Moves the camera to the top, whether or not it was on the stack. Cameras below it stay
    // enabled and stay on the stack.
    static void PushFocus(CameraWorld* world, CameraComponent* camera)
    {
        // Removing first keeps each camera on the stack at most once. The stack has room for
        // exactly as many entries as there are cameras, so a duplicate could overflow it.
        RemoveFromFocus(world, camera);
        world->m_FocusStack.Push(camera);
        dmRender::SetRenderCameraEnabled(world->m_RenderContext, camera->m_RenderCamera, true);
    }

    static void ReleaseFocus(CameraWorld* world, CameraComponent* camera)
    {
        RemoveFromFocus(world, camera);
        // The render camera is switched off but still exists, so its settings can be read and
        // changed, and PushFocus can enable it again.
        dmRender::SetRenderCameraEnabled(world->m_RenderContext, camera->m_RenderCamera, false);
    }

    // Takes the description's settings into the render camera's, keeping the viewport.
    static void ApplyDesc(dmRender::RenderCameraData* data, const CameraDesc* desc)
    {
        data->m_AspectRatio = desc->m_AspectRatio;
        data->m_Fov = desc->m_Fov;
        data->m_NearZ = desc->m_NearZ;
        data->m_FarZ = desc->m_FarZ;
        data->m_AutoAspectRatio = desc->m_AutoAspectRatio != 0;
        data->m_OrthographicProjection = desc->m_OrthographicProjection != 0;
        data->m_OrthographicZoom = desc->m_OrthographicZoom;
        // Only the two low bits are kept, so the stored mode lies between 0 and 3.
        data->m_OrthographicMode = (uint8_t)desc->m_OrthographicMode & 3;
    }

    // Passes the object's world transform to the render camera, then copies the resulting matrices
    // into the component. These copies are what the "view" and "projection" properties and the
    // posted message use.
    static void Refresh(CameraWorld* world, CameraComponent* camera)
    {
        const Point3 position = dmGameObject::GetWorldPosition(camera->m_Instance);
        const Quat rotation = dmGameObject::GetWorldRotation(camera->m_Instance);
        // The update must come before the two reads, which would otherwise fetch the matrices of
        // the previous transform or settings.
        dmRender::UpdateRenderCamera(world->m_RenderContext, camera->m_RenderCamera, &position, &rotation);
        dmRender::GetRenderCameraView(world->m_RenderContext, camera->m_RenderCamera, &camera->m_View);
        dmRender::GetRenderCameraProjection(world->m_RenderContext, camera->m_RenderCamera, &camera->m_Projection);
    }

    // Builds the address of the component from its collection's socket, object id and component
    // id. On false the component id could not be found, while socket and path are still filled in.
    static bool CameraURL(const CameraComponent* camera, dmMessage::URL* out)
    {
        dmMessage::ResetURL(out);
        out->m_Socket = dmGameObject::GetMessageSocket(dmGameObject::GetCollection(camera->m_Instance));
        out->m_Path = dmGameObject::GetIdentifier(camera->m_Instance);
        return dmGameObject::GetComponentId(camera->m_Instance, camera->m_ComponentIndex, &out->m_Fragment) == dmGameObject::RESULT_OK;
    }

    static dmGameObject::CreateResult CompCameraNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        CameraWorld* world = new CameraWorld();
        world->m_RenderContext = (dmRender::HRenderContext)params.m_Context;
        // The smaller of the two limits wins. A collection with room for fewer component instances
        // than MAX_CAMERA_COUNT does not reserve slots it cannot use.
        const uint32_t capacity = params.m_MaxComponentInstances < MAX_CAMERA_COUNT ? params.m_MaxComponentInstances : MAX_CAMERA_COUNT;
        world->m_Cameras.SetCapacity(capacity);
        // The array gets its full size at once and is not resized later, so pointers to its
        // elements in user data and on the focus stack stay valid.
        world->m_Cameras.SetSize(capacity);
        // Zeroing marks the slots as free, since FreeSlot looks for m_InUse being 0.
        if (capacity)
            memset((void*)world->m_Cameras.Begin(), 0, capacity * sizeof(CameraComponent));
        // One place per camera is enough because PushFocus never leaves a camera on the stack
        // twice.
        world->m_FocusStack.SetCapacity(capacity);
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompCameraDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        CameraWorld* world = (CameraWorld*)params.m_World;
        for (uint32_t i = 0; i < world->m_Cameras.Size(); ++i)
        {
            // Cameras still in use own a render camera in the shared context, which would outlive
            // the world if it were not deleted here. Free slots have none.
            if (world->m_Cameras[i].m_InUse)
                dmRender::DeleteRenderCamera(world->m_RenderContext, world->m_Cameras[i].m_RenderCamera);
        }
        delete world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Finds the first free slot, or null when the pool is full. Destroyed cameras leave gaps that
    // are reused, so the slot order says nothing about age.
    static CameraComponent* FreeSlot(CameraWorld* world)
    {
        for (uint32_t i = 0; i < world->m_Cameras.Size(); ++i)
        {
            if (!world->m_Cameras[i].m_InUse)
                return &world->m_Cameras[i];
        }
        return 0;
    }

    static dmGameObject::CreateResult CompCameraCreate(const dmGameObject::ComponentCreateParams& params)
    {
        CameraWorld* world = (CameraWorld*)params.m_World;
        CameraComponent* camera = FreeSlot(world);
        if (!camera)
        {
            ShowFullBufferError("Camera", (int)MAX_CAMERA_COUNT);
            return (dmGameObject::CreateResult)-1;
        }
        // Clears the slot before it is filled, which also resets m_AddedToUpdate; the late update
        // skips the camera until CompCameraAddToUpdate has run.
        memset((void*)camera, 0, sizeof(*camera));
        camera->m_InUse = 1;
        camera->m_Instance = params.m_Instance;
        camera->m_World = world;
        camera->m_ComponentIndex = params.m_ComponentIndex;
        camera->m_RenderCamera = dmRender::NewRenderCamera(world->m_RenderContext);

        dmRender::RenderCameraData data;
        // ApplyDesc does not touch the viewport, so a new camera needs this starting value.
        data.m_Viewport = Vector4(0.0f, 0.0f, 1.0f, 1.0f);
        ApplyDesc(&data, (const CameraDesc*)params.m_Resource);
        dmMessage::URL url;
        CameraURL(camera, &url);
        dmRender::SetRenderCameraURL(world->m_RenderContext, camera->m_RenderCamera, &url);
        dmRender::SetRenderCameraData(world->m_RenderContext, camera->m_RenderCamera, &data);
        // Comes after the settings have been stored, so the matrices are valid and readable as
        // properties before the first late update.
        Refresh(world, camera);
        *params.m_UserData = (uintptr_t)camera;
        // A new camera takes focus at once, and of several created in a row the last one ends up
        // on top.
        PushFocus(world, camera);
        return dmGameObject::CREATE_RESULT_OK;
    }

    // The camera of the user data, so two cameras on one object each remove themselves.
    static dmGameObject::CreateResult CompCameraDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        CameraWorld* world = (CameraWorld*)params.m_World;
        CameraComponent* camera = params.m_UserData ? Camera(params.m_UserData) : 0;
        // A destroyed slot is zeroed, so destroying the same component twice is caught by m_InUse.
        // The world is compared as well, so a camera of another world is refused.
        if (!camera || !camera->m_InUse || camera->m_World != world)
        {
            dmLogError("Destroyed camera could not be found.");
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        }
        // The stack holds raw pointers, so the camera must leave it before the slot is cleared.
        // Otherwise the late update would work on an empty or reused slot.
        RemoveFromFocus(world, camera);
        dmRender::DeleteRenderCamera(world->m_RenderContext, camera->m_RenderCamera);
        // Frees the slot for FreeSlot. It has to come after the render camera is deleted, as it
        // wipes the handle.
        memset((void*)camera, 0, sizeof(*camera));
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompCameraAddToUpdate(const dmGameObject::ComponentAddToUpdateParams& params)
    {
        Camera(params.m_UserData)->m_AddedToUpdate = 1;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static void* CompCameraGet(const dmGameObject::ComponentGetParams& params)
    {
        return Camera(params.m_UserData);
    }

    // Refreshes and announces the cameras on the focus stack. One that has released focus is
    // skipped, so its stored matrices stay as they were at its last refresh.
    static dmGameObject::UpdateResult CompCameraLateUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                           dmGameObject::ComponentsUpdateResult&)
    {
        CameraWorld* world = (CameraWorld*)params.m_World;
        dmArray<CameraComponent*>& stack = world->m_FocusStack;
        // Counts down from the top without letting the unsigned index wrap: with two entries, i is
        // 1, then 0, and an empty stack ends the loop at once.
        for (uint32_t i = stack.Size(); i-- > 0;)
        {
            CameraComponent* camera = stack[i];
            if (!camera->m_AddedToUpdate)
                continue;
            Refresh(world, camera);
            dmMessage::URL sender;
            if (!CameraURL(camera, &sender))
            {
                dmLogError("Could not send set_view_projection because of incomplete component.");
                // The error ends the whole pass, so cameras further down the stack are neither
                // refreshed nor announced in this update.
                return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
            }
            dmMessage::URL receiver;
            dmMessage::ResetURL(&receiver);
            if (dmMessage::GetSocket(dmRender::RENDER_SOCKET_NAME, &receiver.m_Socket) != dmMessage::MESSAGE_RESULT_OK)
            {
                dmLogError("The socket '%s' could not be found.", dmRender::RENDER_SOCKET_NAME);
                return dmGameObject::UPDATE_RESULT_UNKNOWN_ERROR;
            }
            dmGameSystemDDF::SetViewProjection message;
            // The component id goes along as the message's id, letting the receiver tell several
            // cameras apart.
            message.m_Id = sender.m_Fragment;
            memcpy(&message.m_View, &camera->m_View, sizeof(message.m_View));
            memcpy(&message.m_Projection, &camera->m_Projection, sizeof(message.m_Projection));
            dmMessage::Post(&sender, &receiver, MSG_SET_VIEW_PROJECTION, 0,
                            (uintptr_t)dmGameSystemDDF::SetViewProjection::m_DDFDescriptor, &message, sizeof(message), 0);
        }
        return dmGameObject::UPDATE_RESULT_OK;
    }

    static dmGameObject::UpdateResult CompCameraOnMessage(const dmGameObject::ComponentOnMessageParams& params)
    {
        CameraWorld* world = (CameraWorld*)params.m_World;
        CameraComponent* camera = Camera(params.m_UserData);
        const dmMessage::Message* m = params.m_Message;
        // The descriptor is compared too, because the data is then read as a SetCamera struct. A
        // message with the right id but another payload is ignored.
        if (m->m_Id == MSG_SET_CAMERA && m->m_Descriptor == (uintptr_t)dmGamesysDDF::SetCamera::m_DDFDescriptor)
        {
            const dmGamesysDDF::SetCamera* set = (const dmGamesysDDF::SetCamera*)m->m_Data;
            dmRender::RenderCameraData data;
            // The current data is read first because the message carries no viewport and does not
            // set the automatic aspect flag; both keep their values.
            dmRender::GetRenderCameraData(world->m_RenderContext, camera->m_RenderCamera, &data);
            data.m_AspectRatio = set->m_AspectRatio;
            data.m_Fov = set->m_Fov;
            data.m_NearZ = set->m_NearZ;
            data.m_FarZ = set->m_FarZ;
            data.m_OrthographicProjection = set->m_OrthographicProjection & 1;
            data.m_OrthographicZoom = set->m_OrthographicZoom;
            data.m_OrthographicMode = (uint8_t)set->m_OrthographicMode & 3;
            // The stored matrices are not recomputed here. They follow at the next Refresh, which
            // for a camera with focus is the next late update.
            dmRender::SetRenderCameraData(world->m_RenderContext, camera->m_RenderCamera, &data);
        }
        else if (m->m_Id == MSG_ENABLE || m->m_Id == MSG_ACQUIRE_CAMERA_FOCUS)
        {
            // A camera that already has focus moves to the top again, so repeating the message
            // changes the order but adds no second entry.
            PushFocus(world, camera);
        }
        else if (m->m_Id == MSG_DISABLE || m->m_Id == MSG_RELEASE_CAMERA_FOCUS)
        {
            ReleaseFocus(world, camera);
        }
        return dmGameObject::UPDATE_RESULT_OK;
    }

    static void CompCameraOnReload(const dmGameObject::ComponentOnReloadParams& params)
    {
        CameraWorld* world = (CameraWorld*)params.m_World;
        CameraComponent* camera = Camera(params.m_UserData);
        dmRender::RenderCameraData data;
        dmRender::GetRenderCameraData(world->m_RenderContext, camera->m_RenderCamera, &data);
        // The reloaded description overrides settings made by messages or property writes; the
        // viewport survives because it is read just before. Focus is not affected.
        ApplyDesc(&data, (const CameraDesc*)params.m_Resource);
        dmRender::SetRenderCameraData(world->m_RenderContext, camera->m_RenderCamera, &data);
        // Unlike the message and property paths, a reload recomputes the matrices at once.
        Refresh(world, camera);
    }

    // Settings are read from the render camera rather than from the component, so they include
    // changes made by messages. "view" and "projection" come from the component's copies and are
    // as old as the last Refresh.
    static dmGameObject::PropertyResult CompCameraGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                              dmGameObject::PropertyDesc& out)
    {
        CameraWorld* world = (CameraWorld*)params.m_World;
        CameraComponent* camera = Camera(params.m_UserData);
        dmRender::RenderCameraData data;
        dmRender::GetRenderCameraData(world->m_RenderContext, camera->m_RenderCamera, &data);
        const HashValue64 id = params.m_PropertyId;
        if (id == PROP_FOV)
            out.m_Variant = dmGameObject::PropertyVar(data.m_Fov);
        else if (id == PROP_NEAR_Z)
            out.m_Variant = dmGameObject::PropertyVar(data.m_NearZ);
        else if (id == PROP_FAR_Z)
            out.m_Variant = dmGameObject::PropertyVar(data.m_FarZ);
        else if (id == PROP_ORTHOGRAPHIC_ZOOM)
            out.m_Variant = dmGameObject::PropertyVar(data.m_OrthographicZoom);
        else if (id == PROP_ORTHOGRAPHIC_AUTO_ZOOM)
            out.m_Variant = dmGameObject::PropertyVar(dmRender::GetRenderCameraOrthographicAutoZoom(world->m_RenderContext, camera->m_RenderCamera));
        else if (id == PROP_ASPECT_RATIO)
            out.m_Variant = dmGameObject::PropertyVar(dmRender::GetRenderCameraEffectiveAspectRatio(world->m_RenderContext, camera->m_RenderCamera));
        else if (id == PROP_VIEW)
            out.m_Variant = dmGameObject::PropertyVar(camera->m_View);
        else if (id == PROP_PROJECTION)
            out.m_Variant = dmGameObject::PropertyVar(camera->m_Projection);
        else
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    static dmGameObject::PropertyResult CompCameraSetProperty(const dmGameObject::ComponentSetPropertyParams& params)
    {
        CameraWorld* world = (CameraWorld*)params.m_World;
        CameraComponent* camera = Camera(params.m_UserData);
        const HashValue64 id = params.m_PropertyId;
        // These are computed values without a setting behind them. They are refused before the
        // type check, so a value of the wrong type also gets the read-only result.
        if (id == PROP_ORTHOGRAPHIC_AUTO_ZOOM || id == PROP_VIEW || id == PROP_PROJECTION)
            return dmGameObject::PROPERTY_RESULT_READ_ONLY;
        // Will point into the local copy below, so a write takes effect only once that copy is
        // handed back with SetRenderCameraData.
        float* field = 0;
        dmRender::RenderCameraData data;
        dmRender::GetRenderCameraData(world->m_RenderContext, camera->m_RenderCamera, &data);
        if (id == PROP_FOV)
            field = &data.m_Fov;
        else if (id == PROP_NEAR_Z)
            field = &data.m_NearZ;
        else if (id == PROP_FAR_Z)
            field = &data.m_FarZ;
        else if (id == PROP_ASPECT_RATIO)
            field = &data.m_AspectRatio;
        else if (id == PROP_ORTHOGRAPHIC_ZOOM)
            field = &data.m_OrthographicZoom;
        else
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        if (params.m_Value.m_Type != dmGameObject::PROPERTY_TYPE_NUMBER)
            return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
        const float value = (float)params.m_Value.m_Number;
        // Written as a negated comparison so that NaN is refused together with zero and negative
        // numbers; NaN would slip past a test for value <= 0.
        if (id == PROP_ORTHOGRAPHIC_ZOOM && !(value > 0.0f))
            return dmGameObject::PROPERTY_RESULT_UNSUPPORTED_VALUE;
        *field = value;
        dmRender::SetRenderCameraData(world->m_RenderContext, camera->m_RenderCamera, &data);
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    // Only these hooks are set, and the others keep what the caller put there. The per-frame work
    // is registered as a late update, with no ordinary update beside it.
    void FillCameraComponentType(dmGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompCameraNewWorld;
        type->m_DeleteWorldFunction = CompCameraDeleteWorld;
        type->m_CreateFunction = CompCameraCreate;
        type->m_DestroyFunction = CompCameraDestroy;
        type->m_AddToUpdateFunction = CompCameraAddToUpdate;
        type->m_GetFunction = CompCameraGet;
        type->m_LateUpdateFunction = CompCameraLateUpdate;
        type->m_OnMessageFunction = CompCameraOnMessage;
        type->m_OnReloadFunction = CompCameraOnReload;
        type->m_GetPropertyFunction = CompCameraGetProperty;
        type->m_SetPropertyFunction = CompCameraSetProperty;
    }
}
