// Keeps one render context light in step with each light component. The type's create function
// reads the light limit, sizes the render context's light buffer with it and stores both in a
// context that the worlds share. A world lists pointers to heap-allocated components, and the same
// pointer is each component's user data. Creation takes the light instance, late update writes the
// game object's transform into it, and render submits it, so the transform must be written before
// the submit. Both per-frame steps skip components that have not been added to update.
#define DLIB_LOG_DOMAIN "GAMESYS"

// "lightc": a light instance of the render context per component that
// follows its game object and is submitted every frame.

#include <math.h>

#include "dlib/array.h"
#include "dlib/configfile.h"
#include "dlib/log.h"
#include "extension/context_registry.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_priorities.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_light.h"
#include "render/render_light.h"

void ComponentTypeLight();

namespace dmGameSystem
{
    // One per component type, made by CompLightTypeCreate and deleted by CompLightTypeDestroy. The
    // render context is borrowed from the registry and is not deleted with it.
    struct LightContext
    {
        dmRender::HRenderContext m_RenderContext;
        uint32_t                 m_MaxLightCount;
    };

    // Allocated on its own, so its address, kept as user data, stays valid when the world's array
    // is reordered.
    struct LightComponent
    {
        dmGameObject::HInstance  m_Instance;
        LightResource*           m_Resource;
        dmRender::HLightInstance m_Light;
        // False from creation until CompLightAddToUpdate; until then the light exists but is
        // neither moved nor submitted.
        bool                     m_AddedToUpdate;
    };

    struct LightWorld
    {
        dmArray<LightComponent*> m_Components;
    };

    static dmGameObject::CreateResult CompLightNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        LightContext* context = (LightContext*)params.m_Context;
        LightWorld* world = new LightWorld;
        // The smaller of the two limits is reserved: with 1024 possible instances and a light
        // limit of 64, the array holds 64.
        const uint32_t capacity = params.m_MaxComponentInstances < context->m_MaxLightCount ? params.m_MaxComponentInstances
                                                                                            : context->m_MaxLightCount;
        world->m_Components.SetCapacity(capacity);
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    // Frees the array of pointers but not the components behind them, so those must have gone
    // through CompLightDestroy first.
    static dmGameObject::CreateResult CompLightDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        delete (LightWorld*)params.m_World;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompLightCreate(const dmGameObject::ComponentCreateParams& params)
    {
        LightContext* context = (LightContext*)params.m_Context;
        LightWorld* world = (LightWorld*)params.m_World;
        // The array is not grown after the world is made, so a full one has to be refused before
        // anything is allocated.
        if (world->m_Components.Full())
        {
            ShowFullBufferError("Light", "light.max_count", world->m_Components.Size());
            return (dmGameObject::CreateResult)-1;
        }
        LightComponent* component = new LightComponent;
        component->m_Instance = params.m_Instance;
        component->m_Resource = (LightResource*)params.m_Resource;
        component->m_AddedToUpdate = false;
        // The instance comes from the render context, which the worlds share, so this can fail
        // while this world's own array still has room. The component is then deleted before it
        // reaches the array or the user data.
        component->m_Light = dmRender::NewLightInstance(context->m_RenderContext, component->m_Resource->m_Prototype);
        if (!component->m_Light)
        {
            ShowFullBufferError("Light", "light.max_count", context->m_MaxLightCount);
            delete component;
            return (dmGameObject::CreateResult)-1;
        }
        world->m_Components.Push(component);
        *params.m_UserData = (uintptr_t)component;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompLightDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        LightContext* context = (LightContext*)params.m_Context;
        LightWorld* world = (LightWorld*)params.m_World;
        LightComponent* component = (LightComponent*)*params.m_UserData;
        // A linear search, as the component does not store its slot. EraseSwap fills the gap with
        // the last element, so the order of the array is not kept.
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            if (world->m_Components[i] == component)
            {
                world->m_Components.EraseSwap(i);
                break;
            }
        }
        // The light goes before the component, which holds the only handle to it here.
        if (component->m_Light)
            dmRender::DeleteLightInstance(context->m_RenderContext, component->m_Light);
        delete component;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompLightAddToUpdate(const dmGameObject::ComponentAddToUpdateParams& params)
    {
        ((LightComponent*)*params.m_UserData)->m_AddedToUpdate = true;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static void* CompLightGetComponent(const dmGameObject::ComponentGetParams& params)
    {
        return (void*)*params.m_UserData;
    }

    // The smallest absolute scale component, so a mirrored axis does not
    // flip the light.
    static float UniformScale(const dmVMath::Vector3& scale)
    {
        // A scale of (-2, 3, 1.5) gives 1.5, and one axis at zero gives zero.
        return fminf(fabsf(scale.getX()), fminf(fabsf(scale.getY()), fabsf(scale.getZ())));
    }

    // Copies each game object's world transform into its light instance. Rotation and translation
    // pass unchanged, while the scale is reduced to a single number by UniformScale.
    static dmGameObject::UpdateResult CompLightLateUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                           dmGameObject::ComponentsUpdateResult&)
    {
        LightContext* context = (LightContext*)params.m_Context;
        LightWorld* world = (LightWorld*)params.m_World;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            LightComponent* component = world->m_Components[i];
            if (!component->m_AddedToUpdate)
                continue;
            if (!component->m_Light)
            {
                component->m_Light = dmRender::NewLightInstance(context->m_RenderContext, component->m_Resource->m_Prototype);
                if (!component->m_Light)
                {
                    ShowFullBufferError("Light", "light.max_count", context->m_MaxLightCount);
                    continue;
                }
            }
            dmTransform::Transform t = dmGameObject::GetWorldTransform(component->m_Instance);
            dmRender::SetLightInstance(context->m_RenderContext, component->m_Light, dmVMath::Point3(t.m_Translation),
                                       t.m_Rotation, UniformScale(t.m_Scale));
        }
        return dmGameObject::UPDATE_RESULT_OK;
    }

    // Hands over the lights with the transforms that late update last stored; no transform is read
    // here.
    static dmGameObject::UpdateResult CompLightRender(const dmGameObject::ComponentsRenderParams& params)
    {
        LightContext* context = (LightContext*)params.m_Context;
        LightWorld* world = (LightWorld*)params.m_World;
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            LightComponent* component = world->m_Components[i];
            if (component->m_AddedToUpdate && component->m_Light)
                dmRender::SubmitLightInstance(context->m_RenderContext, component->m_Light);
        }
        return dmGameObject::UPDATE_RESULT_OK;
    }

    static dmGameObject::Result CompLightTypeCreate(const dmGameObject::ComponentTypeCreateCtx* ctx, dmGameObject::ComponentType* type)
    {
        // A missing registry and a missing "render" entry both end as null and fail the type
        // before the context is allocated.
        void* registered = ctx->m_Contexts ? ContextRegistryGet(ctx->m_Contexts, "render") : 0;
        dmRender::HRenderContext render = (dmRender::HRenderContext)registered;
        if (!render)
        {
            dmLogError("The light component type needs the render context");
            return dmGameObject::RESULT_UNKNOWN_ERROR;
        }
        LightContext* context = new LightContext;
        context->m_RenderContext = render;
        // A negative count gives no lights; the worlds reserve no more than
        // the render context holds.
        int32_t max_count;
        if (!dmConfigFile::GetCount(ctx->m_Config, "light.max_count", 64, dmRender::MAX_LIGHT_COUNT, 0, &max_count))
        {
            if (max_count > 0)
                dmLogWarning("The project setting 'light.max_count' (%d) is above %u, the most lights a render context holds; using %u",
                             (int)max_count, dmRender::MAX_LIGHT_COUNT, dmRender::MAX_LIGHT_COUNT);
            else
                dmLogWarning("The project setting 'light.max_count' (%d) is below 0; using 0", (int)max_count);
            // Only a count outside the range gets here, so its sign tells which end was passed: -3
            // becomes 0, and a count above MAX_LIGHT_COUNT becomes MAX_LIGHT_COUNT.
            max_count = max_count > 0 ? (int32_t)dmRender::MAX_LIGHT_COUNT : 0;
        }
        context->m_MaxLightCount = (uint32_t)max_count;
        // The render context gets the same limit that CompLightNewWorld uses to cap its arrays, so
        // the two must stay equal.
        dmRender::SetLightBufferCount(render, context->m_MaxLightCount);

        dmGameObject::ComponentTypeSetContext(type, context);
        dmGameObject::ComponentTypeSetPrio(type, dmGameObject::PRIORITY_LIGHT);
        // Needed because the component pointer travels in the user data of the later callbacks.
        dmGameObject::ComponentTypeSetHasUserData(type, true);
        // Declared because late update reads world transforms.
        dmGameObject::ComponentTypeSetReadsTransforms(type, true);
        dmGameObject::ComponentTypeSetNewWorldFn(type, CompLightNewWorld);
        dmGameObject::ComponentTypeSetDeleteWorldFn(type, CompLightDeleteWorld);
        dmGameObject::ComponentTypeSetCreateFn(type, CompLightCreate);
        dmGameObject::ComponentTypeSetDestroyFn(type, CompLightDestroy);
        dmGameObject::ComponentTypeSetAddToUpdateFn(type, CompLightAddToUpdate);
        dmGameObject::ComponentTypeSetLateUpdateFn(type, CompLightLateUpdate);
        dmGameObject::ComponentTypeSetRenderFn(type, CompLightRender);
        dmGameObject::ComponentTypeSetGetFn(type, CompLightGetComponent);
        return dmGameObject::RESULT_OK;
    }

    static dmGameObject::Result CompLightTypeDestroy(const dmGameObject::ComponentTypeCreateCtx*, dmGameObject::ComponentType* type)
    {
        delete (LightContext*)dmGameObject::ComponentTypeGetContext(type);
        return dmGameObject::RESULT_OK;
    }

    // Static storage, since registration is given its address and it has to outlive the call to
    // ComponentTypeLight.
    static dmGameObject::ComponentTypeDescriptor g_LightComponentTypeDescriptor;
}

void ComponentTypeLight()
{
    dmGameObject::RegisterComponentTypeDescriptor(&dmGameSystem::g_LightComponentTypeDescriptor, "lightc",
                                                  dmGameSystem::CompLightTypeCreate, dmGameSystem::CompLightTypeDestroy);
}
