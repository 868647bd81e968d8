#ifndef UIPROBE_INPUT_H
#define UIPROBE_INPUT_H

// Synthesised input: each request is an event in a queue; every update
// advances all of them by the frame time and writes touch, mouse and
// keyboard state into the HID context, as a user would have made it.

#include <stdint.h>

#include "hid/hid.h"

namespace dmUiProbe
{
    // HashToKey's answer for a name that is no key.
    const uint32_t NO_KEY = dmHID::MAX_KEY_COUNT;

    void InitInput();
    uint32_t HashToKey(uint64_t name_hash);

    void Click(uint32_t button, int32_t x, int32_t y);
    void DoubleClick(int32_t x, int32_t y);
    void LongClick(int32_t x, int32_t y, float duration);
    void Swipe(int32_t x1, int32_t y1, int32_t x2, int32_t y2, float duration);
    // An empty text queues nothing.
    void KeyEvent(const char* text);

    void UpdateInput(dmHID::HContext context, float dt);
    uint32_t QueuedInputEvents();
}

#endif
