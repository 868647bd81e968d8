#ifndef GAMECONTROLLER_GAMECONTROLLER_HID_H
#define GAMECONTROLLER_GAMECONTROLLER_HID_H

// The game-controller calls of the device input context, served by the
// framework stand-in: install with dmHID::SetGameControllerFunctions.

#include "hid/hid_platform.h"

const dmHID::GameControllerFunctions* GCControllerStandinGetFunctions();

#endif
