// The system share sheet offered over the engine's window.
#ifndef VK_SHARE_H
#define VK_SHARE_H

#include <stddef.h>

class UIView;
class UIWindow;

namespace dmShare
{
    // What to share: image bytes or a file path first (either may be
    // null), then the text (null for none).
    struct Items
    {
        const void* m_ImageBytes = 0;
        size_t m_ImageSize = 0;
        const char* m_FilePath = 0;
        const char* m_Text = 0;
    };

    // Presents a share sheet with the items that can be made (an image
    // that does not decode or a text that is not UTF-8 is left out) from the
    // window's root view controller, as a popover anchored to view.
    void Share(UIWindow* window, UIView* view, const Items& items);
}

#endif
