// The "animc" resource type: it gives the property-animation component type
// a resource type; no file of it can be loaded.
#include "gameobject/gameobject_res.h"

namespace dmGameObject
{
    static ResourceResult AnimCreate(const ResourceCreateParams* params)
    {
        return dmResource::RESULT_NOT_SUPPORTED;
    }

    static ResourceResult AnimDestroy(const ResourceDestroyParams* params)
    {
        return dmResource::RESULT_NOT_SUPPORTED;
    }

    static ResourceResult RegisterAnimType(HResourceTypeContext ctx, HResourceType type)
    {
        return dmResource::SetupType(ctx, type, 0, 0, AnimCreate, 0, AnimDestroy, 0);
    }
}

alignas(8) static char g_AnimTypeCreator[128];

void ResourceTypeAnim()
{
    ResourceRegisterTypeCreatorDesc(g_AnimTypeCreator, sizeof(g_AnimTypeCreator), "animc", dmGameObject::RegisterAnimType, 0);
}
