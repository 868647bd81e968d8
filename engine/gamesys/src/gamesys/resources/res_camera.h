/*
 * Callbacks through which the resource system loads, frees and reloads a camera description, with
 * reloads written into the object that users already hold.
 */
#ifndef DM_GAMESYS_RES_CAMERA_H
#define DM_GAMESYS_RES_CAMERA_H

// The "camerac" resource: the parsed camera description itself.

#include "gamesys/camera_ddf.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    dmResource::Result ResCameraCreate(const ResourceCreateParams* params);
    dmResource::Result ResCameraDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResCameraRecreate(const ResourceRecreateParams* params);
}

#endif
