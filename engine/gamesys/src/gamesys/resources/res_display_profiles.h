/*
 * Callbacks through which the resource system creates, destroys and reloads a render profiles
 * object, whose handle is kept in the resource descriptor.
 */
#ifndef DM_GAMESYS_RES_DISPLAY_PROFILES_H
#define DM_GAMESYS_RES_DISPLAY_PROFILES_H

// The "display_profilesc" resource: named screen profiles.

#include "resource/resource.h"

namespace dmGameSystem
{
    dmResource::Result ResDisplayProfilesCreate(const ResourceCreateParams* params);
    dmResource::Result ResDisplayProfilesDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResDisplayProfilesRecreate(const ResourceRecreateParams* params);
}

#endif
