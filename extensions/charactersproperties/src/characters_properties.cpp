// The character-properties component and resource types: list properties read by option index.
// Main thread.

#define DLIB_LOG_DOMAIN "CHARACTERSPROPERTIESEXT"

#include "characters_properties.h"

#include "dlib/hash.h"

void ResourceTypeCharactersPropertiesExt();
void ComponentTypeCharactersPropertiesExt();

namespace dmCharactersProperties
{
    using dmGameSystemDDF::CharactersPropertiesDesc;

    // Hashed once at start-up, so a property read compares 64-bit numbers and no strings. The
    // texts are the names by which properties are asked for; changing one breaks those who read
    // it.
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

    // One element of a list property, chosen by the first option's index
    // (the first element without one).
    static dmGameObject::PropertyResult GetListElement(const dmGameObject::ComponentGetPropertyParams& params, const char* name,
                                                       const int32_t* values, uint32_t count, dmGameObject::PropertyDesc& out)
    {
        int32_t index = 0;
        // The result code has two meanings in this function: from this call INVALID_INDEX stands
        // for "no index given", while returned to the caller it means a failed read. A type
        // mismatch must therefore be turned into INVALID_INDEX and returned before the
        // missing-index case is handled.
        dmGameObject::PropertyResult r = dmGameObject::GetPropertyOptionsIndex(&params.m_Options, 0, &index);
        if (r == dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH)
            return dmGameObject::PROPERTY_RESULT_INVALID_INDEX;
        // Other failures go to the caller unchanged; only success and a missing index carry on.
        if (r != dmGameObject::PROPERTY_RESULT_OK && r != dmGameObject::PROPERTY_RESULT_INVALID_INDEX)
            return r;
        if (r == dmGameObject::PROPERTY_RESULT_INVALID_INDEX)
            index = 0;
        // The sign is tested before the cast to unsigned. With three elements, indices 0 to 2 pass
        // and 3 is refused. An empty list refuses even index 0, so reading it without an index
        // fails as well.
        if (index < 0 || (uint32_t)index >= count)
        {
            dmLogError("Index %d is out of bounds. Array %s only has %u elements.", (int)index, name, count);
            return dmGameObject::PROPERTY_RESULT_INVALID_INDEX;
        }
        // Elements leave as float, which holds whole numbers exactly only up to 16777216; 16777217
        // would read as 16777216.
        out.m_Variant = dmGameObject::PropertyVar((float)values[index]);
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    // The component's property getter, handed over in CompTypeCreate. The scalar branches fill the
    // variant and fall through to the common OK at the end; the two list branches return
    // GetListElement's own result, because an index can fail. An id that matches none of the
    // hashes gives NOT_FOUND and leaves out untouched. A new property needs its hash above and a
    // branch here.
    static dmGameObject::PropertyResult CompGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                        dmGameObject::PropertyDesc& out)
    {
        // The world and the instance's user data together lead to the descriptor, which is only
        // read here.
        const CharactersPropertiesDesc* ddf = dmDataComponent::GetDesc<CharactersPropertiesDesc>(params.m_World, *params.m_UserData);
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
        // The shared data-component code does the set-up; this type adds its descriptor type, its
        // names, its limit and the getter.
        return dmDataComponent::SetupComponentType<CharactersPropertiesDesc>(ctx, type, "CharactersProperties",
                                                                            "charactersproperties.max_count", 1060, CompGetProperty);
    }

    // Raw bytes handed over with their size when the resource type is registered. The alignment is
    // spelled out because a plain byte array promises none beyond one byte.
    alignas(16) static uint8_t g_ResourceTypeStorage[128];
    static dmGameObject::ComponentTypeDescriptor g_ComponentTypeDescriptor;
}

void ResourceTypeCharactersPropertiesExt()
{
    // The same "charpropsc" names the resource type here, the component type below and the type
    // the Lua module asks for in CheckDesc, so the three must change together.
    ResourceRegisterTypeCreatorDesc(dmCharactersProperties::g_ResourceTypeStorage, sizeof(dmCharactersProperties::g_ResourceTypeStorage),
                                    "charpropsc", dmDataComponent::RegisterResourceType<dmGameSystemDDF::CharactersPropertiesDesc>, 0);
}

void ComponentTypeCharactersPropertiesExt()
{
    dmGameObject::RegisterComponentTypeDescriptor(&dmCharactersProperties::g_ComponentTypeDescriptor, "charpropsc",
                                                  dmCharactersProperties::CompTypeCreate, dmDataComponent::DestroyComponentType);
}
