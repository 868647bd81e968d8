#define DLIB_LOG_DOMAIN "CHARACTERSPROPERTIESEXT"

#include "characters_properties.h"

#include <assert.h>

#include "ddf/ddf.h"
#include "dlib/configfile.h"
#include "dlib/log.h"
#include "dlib/hash.h"
#include "gameobject/gameobject.h"
#include "resource/resource.h"

void ResourceTypeCharactersPropertiesExt();
void ComponentTypeCharactersPropertiesExt();

namespace dmCharactersProperties
{
    static const HashValue64 PROP_CHAR_ID = dmHashString64("char_id");
    static const HashValue64 PROP_BUNDLE_ID = dmHashString64("bundle_id");
    static const HashValue64 PROP_HEIGHT_BOTTOM = dmHashString64("height_bottom");
    static const HashValue64 PROP_HEIGHT_TOP = dmHashString64("height_top");
    static const HashValue64 PROP_ITEM_OFFSET_Y = dmHashString64("item_offset_y");
    static const HashValue64 PROP_SCALE = dmHashString64("scale");
    static const HashValue64 PROP_WIDTH = dmHashString64("width");
    static const HashValue64 PROP_SPEED_WALK = dmHashString64("speed_walk");
    static const HashValue64 PROP_SPEED_RUN = dmHashString64("speed_run");
    static const HashValue64 PROP_IS_HUMAN = dmHashString64("is_human");
    static const HashValue64 PROP_WORK_TYPES = dmHashString64("work_types");
    static const HashValue64 PROP_AVAILABLE_TASKS = dmHashString64("available_tasks");

    static dmGameSystemDDF::CharactersPropertiesDesc* LoadDesc(const void* buffer, uint32_t size)
    {
        dmGameSystemDDF::CharactersPropertiesDesc* ddf = 0;
        if (dmDDF::LoadMessage(buffer, size, dmGameSystemDDF::CharactersPropertiesDesc::m_DDFDescriptor, (void**)&ddf) != dmDDF::DDF_RESULT_OK)
            return 0;
        return ddf;
    }

    static dmResource::Result ResCreate(const ResourceCreateParams* params)
    {
        dmGameSystemDDF::CharactersPropertiesDesc* ddf = LoadDesc(params->m_Buffer, params->m_BufferSize);
        if (!ddf)
            return dmResource::RESULT_FORMAT_ERROR;
        CharactersPropertiesResource* resource = new CharactersPropertiesResource;
        resource->m_DDF = ddf;
        ResourceDescriptorSetResource(params->m_Resource, resource);
        return dmResource::RESULT_OK;
    }

    static dmResource::Result ResDestroy(const ResourceDestroyParams* params)
    {
        CharactersPropertiesResource* resource = (CharactersPropertiesResource*)ResourceDescriptorGetResource(params->m_Resource);
        dmDDF::FreeMessage(resource->m_DDF);
        delete resource;
        return dmResource::RESULT_OK;
    }

    static dmResource::Result ResRecreate(const ResourceRecreateParams* params)
    {
        dmGameSystemDDF::CharactersPropertiesDesc* ddf = LoadDesc(params->m_Buffer, params->m_BufferSize);
        if (!ddf)
            return dmResource::RESULT_FORMAT_ERROR;
        CharactersPropertiesResource* resource = (CharactersPropertiesResource*)ResourceDescriptorGetResource(params->m_Resource);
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
        CharactersPropertiesContext* context = (CharactersPropertiesContext*)params.m_Context;
        CharactersPropertiesWorld* world = new CharactersPropertiesWorld;
        world->m_Context = context;
        const uint32_t capacity = context->m_MaxComponentCount < params.m_MaxComponentInstances ? context->m_MaxComponentCount
                                                                                                : params.m_MaxComponentInstances;
        world->m_Components.SetCapacity(capacity);
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        delete (CharactersPropertiesWorld*)params.m_World;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompCreate(const dmGameObject::ComponentCreateParams& params)
    {
        CharactersPropertiesWorld* world = (CharactersPropertiesWorld*)params.m_World;
        if (world->m_Components.Full())
        {
            dmLogError("CharactersProperties component could not be created since the buffer is full (%d). See '%s' in game.project",
                       (int)world->m_Components.Capacity(), "charactersproperties.max_count");
            return dmGameObject::CREATE_RESULT_UNKNOWN_ERROR;
        }
        const uint32_t index = world->m_Components.Alloc();
        world->m_Components.Get(index).m_Resource = (CharactersPropertiesResource*)params.m_Resource;
        *params.m_UserData = index;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        ((CharactersPropertiesWorld*)params.m_World)->m_Components.Free((uint32_t)*params.m_UserData, true);
        return dmGameObject::CREATE_RESULT_OK;
    }

    static CharactersPropertiesComponent* Component(void* world, uintptr_t user_data)
    {
        return &((CharactersPropertiesWorld*)world)->m_Components.Get((uint32_t)user_data);
    }

    static void CompOnReload(const dmGameObject::ComponentOnReloadParams& params)
    {
        Component(params.m_World, *params.m_UserData)->m_Resource = (CharactersPropertiesResource*)params.m_Resource;
    }

    static void* CompGet(const dmGameObject::ComponentGetParams& params)
    {
        return Component(params.m_World, *params.m_UserData);
    }

    // One element of a list property, chosen by the first option's index
    // (the first element without one).
    static dmGameObject::PropertyResult GetListElement(const dmGameObject::ComponentGetPropertyParams& params, const char* name,
                                                       const int32_t* values, uint32_t count, dmGameObject::PropertyDesc& out)
    {
        int32_t index = 0;
        dmGameObject::PropertyResult r = dmGameObject::GetPropertyOptionsIndex(&params.m_Options, 0, &index);
        if (r == dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH)
            return dmGameObject::PROPERTY_RESULT_INVALID_INDEX;
        if (r != dmGameObject::PROPERTY_RESULT_OK && r != dmGameObject::PROPERTY_RESULT_INVALID_INDEX)
            return r;
        if (r == dmGameObject::PROPERTY_RESULT_INVALID_INDEX)
            index = 0;
        if (index < 0 || (uint32_t)index >= count)
        {
            dmLogError("Index %d is out of bounds. Array %s only has %u elements.", (int)index, name, count);
            return dmGameObject::PROPERTY_RESULT_INVALID_INDEX;
        }
        out.m_Variant = dmGameObject::PropertyVar((float)values[index]);
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    static dmGameObject::PropertyResult CompGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                        dmGameObject::PropertyDesc& out)
    {
        CharactersPropertiesComponent* component = Component(params.m_World, *params.m_UserData);
        assert(component && "component");
        assert(component->m_Resource && component->m_Resource->m_DDF && "ddf");
        const dmGameSystemDDF::CharactersPropertiesDesc* ddf = component->m_Resource->m_DDF;
        const HashValue64 id = params.m_PropertyId;
        if (id == PROP_CHAR_ID)
            out.m_Variant = dmGameObject::PropertyVar(ddf->m_CharId);
        else if (id == PROP_BUNDLE_ID)
            out.m_Variant = dmGameObject::PropertyVar(ddf->m_BundleId);
        else if (id == PROP_HEIGHT_BOTTOM)
            out.m_Variant = dmGameObject::PropertyVar((float)ddf->m_HeightBottom);
        else if (id == PROP_HEIGHT_TOP)
            out.m_Variant = dmGameObject::PropertyVar((float)ddf->m_HeightTop);
        else if (id == PROP_ITEM_OFFSET_Y)
            out.m_Variant = dmGameObject::PropertyVar((float)ddf->m_ItemOffsetY);
        else if (id == PROP_SCALE)
            out.m_Variant = dmGameObject::PropertyVar(ddf->m_Scale);
        else if (id == PROP_WIDTH)
            out.m_Variant = dmGameObject::PropertyVar(ddf->m_Width);
        else if (id == PROP_SPEED_WALK)
            out.m_Variant = dmGameObject::PropertyVar(ddf->m_SpeedWalk);
        else if (id == PROP_SPEED_RUN)
            out.m_Variant = dmGameObject::PropertyVar(ddf->m_SpeedRun);
        else if (id == PROP_IS_HUMAN)
            out.m_Variant = dmGameObject::PropertyVar(ddf->m_IsHuman);
        else if (id == PROP_WORK_TYPES)
            return GetListElement(params, "work_types", ddf->m_WorkTypes.m_Data, ddf->m_WorkTypes.m_ArrayCount, out);
        else if (id == PROP_AVAILABLE_TASKS)
            return GetListElement(params, "available_tasks", ddf->m_AvailableTasks.m_Data, ddf->m_AvailableTasks.m_ArrayCount, out);
        else
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    static dmGameObject::Result CompTypeCreate(const dmGameObject::ComponentTypeCreateCtx* ctx, dmGameObject::ComponentType* type)
    {
        CharactersPropertiesContext* context = new CharactersPropertiesContext;
        const int32_t max_count = dmConfigFile::GetInt(ctx->m_Config, "charactersproperties.max_count", 1024);
        context->m_MaxComponentCount = max_count < 0 ? 0 : (uint32_t)max_count;
        dmGameObject::ComponentTypeSetContext(type, context);
        dmGameObject::ComponentTypeSetPrio(type, 1060);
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
        delete (CharactersPropertiesContext*)dmGameObject::ComponentTypeGetContext(type);
        return dmGameObject::RESULT_OK;
    }

    alignas(16) static uint8_t g_ResourceTypeStorage[128];
    static dmGameObject::ComponentTypeDescriptor g_ComponentTypeDescriptor;
}

void ResourceTypeCharactersPropertiesExt()
{
    ResourceRegisterTypeCreatorDesc(dmCharactersProperties::g_ResourceTypeStorage, sizeof(dmCharactersProperties::g_ResourceTypeStorage),
                                    "charpropsc", dmCharactersProperties::RegisterResourceType, 0);
}

void ComponentTypeCharactersPropertiesExt()
{
    dmGameObject::RegisterComponentTypeDescriptor(&dmCharactersProperties::g_ComponentTypeDescriptor, "charpropsc",
                                                  dmCharactersProperties::CompTypeCreate, dmCharactersProperties::CompTypeDestroy);
}
