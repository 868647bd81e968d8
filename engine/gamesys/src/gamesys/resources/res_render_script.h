/*
 * Declares the create, destroy and recreate callbacks through which the resource system builds,
 * frees and reloads a render script in place.
 */
#ifndef DM_GAMESYS_RES_RENDER_SCRIPT_H
#define DM_GAMESYS_RES_RENDER_SCRIPT_H

// The "render_scriptc" resource: the render script itself.

#include "resource/resource.h"

namespace dmGameSystem
{
    dmResource::Result ResRenderScriptCreate(const ResourceCreateParams* params);
    dmResource::Result ResRenderScriptDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResRenderScriptRecreate(const ResourceRecreateParams* params);
}

#endif
