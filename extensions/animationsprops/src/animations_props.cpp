// The animation-properties component and resource types: properties read from the resource. Main thread.

#define DLIB_LOG_DOMAIN "ANIMATIONSPROPSEXT"

#include "animations_props.h"

#include "dlib/hash.h"

// animations_props.h does not declare these two functions, so a caller such as the reload test
// repeats the declaration.
void ResourceTypeAnimationsPropsExt();
void ComponentTypeAnimationsPropsExt();

namespace dmAnimationsProps
{
    using dmGameSystemDDF::AnimationsPropsDesc;

    // Hashed once at static initialization, so a property lookup compares hashes and not strings.
    static const HashValue64 PROP_CHAR_ID = dmHashString64("char_id");
    static const HashValue64 PROP_BUNDLE_ID = dmHashString64("bundle_id");

    // Reads the value from the message at the time of the call, so it follows a reload. An unknown
    // id returns NOT_FOUND and leaves out untouched.
    static dmGameObject::PropertyResult CompGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                        dmGameObject::PropertyDesc& out)
    {
        const AnimationsPropsDesc* ddf = dmDataComponent::GetDesc<AnimationsPropsDesc>(params.m_World, *params.m_UserData);
        if (params.m_PropertyId == PROP_CHAR_ID)
            out.m_Variant = dmGameObject::PropertyVar(ddf->m_CharId);
        else if (params.m_PropertyId == PROP_BUNDLE_ID)
            out.m_Variant = dmGameObject::PropertyVar(ddf->m_BundleId);
        else
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    // Allocates the type's context through SetupComponentType; DestroyComponentType, registered
    // beside it below, frees it. 1050 is the type's priority.
    static dmGameObject::Result CompTypeCreate(const dmGameObject::ComponentTypeCreateCtx* ctx, dmGameObject::ComponentType* type)
    {
        return dmDataComponent::SetupComponentType<AnimationsPropsDesc>(ctx, type, "AnimationsProps", "animationsprops.max_count", 1050,
                                                                       CompGetProperty);
    }

    // Static storage keeps both objects valid after the registering functions return.
    alignas(16) static uint8_t g_ResourceTypeStorage[128];
    static dmGameObject::ComponentTypeDescriptor g_ComponentTypeDescriptor;
}

// The name "animationspropsc" must stay the same here, in the component registration below and in
// the Lua lookup of GetAnimData.
void ResourceTypeAnimationsPropsExt()
{
    ResourceRegisterTypeCreatorDesc(dmAnimationsProps::g_ResourceTypeStorage, sizeof(dmAnimationsProps::g_ResourceTypeStorage),
                                    "animationspropsc",
                                    dmDataComponent::RegisterResourceType<dmGameSystemDDF::AnimationsPropsDesc>, 0);
}

void ComponentTypeAnimationsPropsExt()
{
    dmGameObject::RegisterComponentTypeDescriptor(&dmAnimationsProps::g_ComponentTypeDescriptor, "animationspropsc",
                                                  dmAnimationsProps::CompTypeCreate, dmDataComponent::DestroyComponentType);
}
