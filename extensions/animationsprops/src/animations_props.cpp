#define DLIB_LOG_DOMAIN "ANIMATIONSPROPSEXT"

#include "animations_props.h"

#include <assert.h>

#include "ddf/ddf.h"
#include "dlib/configfile.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "gameobject/gameobject.h"
#include "resource/resource.h"

void ResourceTypeAnimationsPropsExt();
void ComponentTypeAnimationsPropsExt();

namespace dmAnimationsProps
{
    static const HashValue64 PROP_CHAR_ID = dmHashString64("char_id");
    static const HashValue64 PROP_BUNDLE_ID = dmHashString64("bundle_id");

    static dmGameSystemDDF::AnimationsPropsDesc* LoadDesc(const void* buffer, uint32_t size)
    {
        dmGameSystemDDF::AnimationsPropsDesc* ddf = 0;
        if (dmDDF::LoadMessage(buffer, size, dmGameSystemDDF::AnimationsPropsDesc::m_DDFDescriptor, (void**)&ddf) != dmDDF::DDF_RESULT_OK)
            return 0;
        return ddf;
    }

    static dmResource::Result ResCreate(const ResourceCreateParams* params)
    {
        dmGameSystemDDF::AnimationsPropsDesc* ddf = LoadDesc(params->m_Buffer, params->m_BufferSize);
        if (!ddf)
            return dmResource::RESULT_FORMAT_ERROR;
        AnimationsPropsResource* resource = new AnimationsPropsResource;
        resource->m_DDF = ddf;
        ResourceDescriptorSetResource(params->m_Resource, resource);
        return dmResource::RESULT_OK;
    }

    static dmResource::Result ResDestroy(const ResourceDestroyParams* params)
    {
        AnimationsPropsResource* resource = (AnimationsPropsResource*)ResourceDescriptorGetResource(params->m_Resource);
        dmDDF::FreeMessage(resource->m_DDF);
        delete resource;
        return dmResource::RESULT_OK;
    }

    static dmResource::Result ResRecreate(const ResourceRecreateParams* params)
    {
        dmGameSystemDDF::AnimationsPropsDesc* ddf = LoadDesc(params->m_Buffer, params->m_BufferSize);
        if (!ddf)
            return dmResource::RESULT_FORMAT_ERROR;
        AnimationsPropsResource* resource = (AnimationsPropsResource*)ResourceDescriptorGetResource(params->m_Resource);
        dmDDF::FreeMessage(resource->m_DDF);
        resource->m_DDF = ddf;
        return dmResource::RESULT_OK;
    }

    static ResourceResult RegisterResourceType(HResourceTypeContext ctx, HResourceType type)
    {
        return dmResource::SetupType(ctx, type, 0, 0, ResCreate, 0, ResDestroy, ResRecreate);
    }

    static dmGameObject::CreateResult CompNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        AnimationsPropsContext* context = (AnimationsPropsContext*)params.m_Context;
        AnimationsPropsWorld* world = new AnimationsPropsWorld;
        world->m_Context = context;
        const uint32_t capacity = context->m_MaxComponentCount < params.m_MaxComponentInstances ? context->m_MaxComponentCount
                                                                                                : params.m_MaxComponentInstances;
        world->m_Components.SetCapacity(capacity);
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        delete (AnimationsPropsWorld*)params.m_World;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompCreate(const dmGameObject::ComponentCreateParams& params)
    {
        AnimationsPropsWorld* world = (AnimationsPropsWorld*)params.m_World;
        if (world->m_Components.Full())
        {
            dmLogError("AnimationsProps component could not be created since the buffer is full (%d). See '%s' in game.project",
                       (int)world->m_Components.Capacity(), "animationsprops.max_count");
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        }
        const uint32_t index = world->m_Components.Alloc();
        world->m_Components.Get(index).m_Resource = (AnimationsPropsResource*)params.m_Resource;
        *params.m_UserData = index;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        ((AnimationsPropsWorld*)params.m_World)->m_Components.Free((uint32_t)*params.m_UserData, true);
        return dmGameObject::CREATE_RESULT_OK;
    }

    static AnimationsPropsComponent* Component(void* world, uintptr_t user_data)
    {
        return &((AnimationsPropsWorld*)world)->m_Components.Get((uint32_t)user_data);
    }

    static void CompOnReload(const dmGameObject::ComponentOnReloadParams& params)
    {
        Component(params.m_World, *params.m_UserData)->m_Resource = (AnimationsPropsResource*)params.m_Resource;
    }

    static void* CompGet(const dmGameObject::ComponentGetParams& params)
    {
        return Component(params.m_World, *params.m_UserData);
    }

    static dmGameObject::PropertyResult CompGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                        dmGameObject::PropertyDesc& out)
    {
        AnimationsPropsComponent* component = Component(params.m_World, *params.m_UserData);
        assert(component->m_Resource && component->m_Resource->m_DDF && "ddf");
        const dmGameSystemDDF::AnimationsPropsDesc* ddf = component->m_Resource->m_DDF;
        if (params.m_PropertyId == PROP_CHAR_ID)
            out.m_Variant = dmGameObject::PropertyVar(ddf->m_CharId);
        else if (params.m_PropertyId == PROP_BUNDLE_ID)
            out.m_Variant = dmGameObject::PropertyVar(ddf->m_BundleId);
        else
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    static dmGameObject::Result CompTypeCreate(const dmGameObject::ComponentTypeCreateCtx* ctx, dmGameObject::ComponentType* type)
    {
        AnimationsPropsContext* context = new AnimationsPropsContext;
        const int32_t max_count = dmConfigFile::GetInt(ctx->m_Config, "animationsprops.max_count", 1024);
        context->m_MaxComponentCount = max_count < 0 ? 0 : (uint32_t)max_count;
        dmGameObject::ComponentTypeSetContext(type, context);
        dmGameObject::ComponentTypeSetPrio(type, 1050);
        dmGameObject::ComponentTypeSetHasUserData(type, true);
        dmGameObject::ComponentTypeSetReadsTransforms(type, false);
        dmGameObject::ComponentTypeSetNewWorldFn(type, CompNewWorld);
        dmGameObject::ComponentTypeSetDeleteWorldFn(type, CompDeleteWorld);
        dmGameObject::ComponentTypeSetCreateFn(type, CompCreate);
        dmGameObject::ComponentTypeSetDestroyFn(type, CompDestroy);
        dmGameObject::ComponentTypeSetOnReloadFn(type, CompOnReload);
        dmGameObject::ComponentTypeSetGetPropertyFn(type, CompGetProperty);
        dmGameObject::ComponentTypeSetGetFn(type, CompGet);
        return dmGameObject::RESULT_OK;
    }

    static dmGameObject::Result CompTypeDestroy(const dmGameObject::ComponentTypeCreateCtx*, dmGameObject::ComponentType* type)
    {
        delete (AnimationsPropsContext*)dmGameObject::ComponentTypeGetContext(type);
        return dmGameObject::RESULT_OK;
    }

    alignas(16) static uint8_t g_ResourceTypeStorage[128];
    static dmGameObject::ComponentTypeDescriptor g_ComponentTypeDescriptor;
}

void ResourceTypeAnimationsPropsExt()
{
    ResourceRegisterTypeCreatorDesc(dmAnimationsProps::g_ResourceTypeStorage, sizeof(dmAnimationsProps::g_ResourceTypeStorage),
                                    "animationspropsc", dmAnimationsProps::RegisterResourceType, 0);
}

void ComponentTypeAnimationsPropsExt()
{
    dmGameObject::RegisterComponentTypeDescriptor(&dmAnimationsProps::g_ComponentTypeDescriptor, "animationspropsc",
                                                  dmAnimationsProps::CompTypeCreate, dmAnimationsProps::CompTypeDestroy);
}
