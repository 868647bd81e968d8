#ifndef DM_GAMESYS_RES_INPUT_BINDING_H
#define DM_GAMESYS_RES_INPUT_BINDING_H

// The input configuration: "input_bindingc" (an input binding of the input
// context, refilled in place on reload) and "gamepadsc" (the parsed gamepad
// maps, not reloadable).

#include "resource/resource.h"

namespace dmGameSystem
{
    dmResource::Result ResInputBindingCreate(const ResourceCreateParams* params);
    dmResource::Result ResInputBindingDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResInputBindingRecreate(const ResourceRecreateParams* params);

    dmResource::Result ResGamepadMapCreate(const ResourceCreateParams* params);
    dmResource::Result ResGamepadMapDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResGamepadMapRecreate(const ResourceRecreateParams* params);
}

#endif
