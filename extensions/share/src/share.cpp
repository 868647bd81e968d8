// Shares a text through the activity sheet. Main thread.

#include "share.h"

#include <uikit/share_sheet.h>

namespace dmShare
{
    // Collects the items in the order image, file, text and presents them in an activity sheet.
    // Share leaves out an image that cannot be made and a text that IsUtf8 refuses, and still
    // presents the sheet when no item is left. IsUtf8 steps from lead byte to lead byte and checks
    // the continuation bytes between them; an empty text passes.
    static bool IsUtf8(const char* text)
    {
        const unsigned char* p = (const unsigned char*)text;
        while (*p)
        {
            // The high bits of the lead byte give the number of bytes that follow: 0xC3 >> 5 is 6,
            // so 1 follows; 0xFF fits no pattern and gives -1.
            int follow = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : -1;
            if (follow < 0)
                return false;
            ++p;
            // The terminating 0 fails this test as well, so a text cut inside a character is
            // refused without reading past its end.
            for (int i = 0; i < follow; ++i, ++p)
                if ((*p >> 6) != 2)
                    return false;
        }
        return true;
    }

    void Share(UIWindow* window, UIView* view, const Items& items)
    {
        std::vector<UIActivityItem> activity_items;
        UIImage* image = items.m_ImageBytes ? UIImage::ImageWithData(items.m_ImageBytes, items.m_ImageSize) : 0;
        if (image)
            activity_items.push_back({UIActivityItem::KIND_IMAGE, std::string(), image});
        if (items.m_FilePath)
            activity_items.push_back({UIActivityItem::KIND_FILE_URL, std::string("file://") + items.m_FilePath, 0});
        if (items.m_Text && IsUtf8(items.m_Text))
            activity_items.push_back({UIActivityItem::KIND_TEXT, items.m_Text, 0});

        UIActivityViewController* controller = new UIActivityViewController(activity_items);
        if (image)
            image->Release();
        // Set before the popover controller is asked for, since UIKit supplies one for the popover
        // style.
        controller->SetModalPresentationStyle(UIModalPresentationPopover);
        if (UIPopoverPresentationController* popover = controller->PopoverPresentationController())
        {
            popover->m_PermittedArrowDirections = UIPopoverArrowDirectionAny;
            popover->m_SourceView = view;
            popover->m_SourceRect = CGRectMake(0, 0, 1, 1);
        }
        UIViewController* root = window ? window->RootViewController() : 0;
        if (root)
            root->PresentViewController(controller, true, 0);
        controller->Release();
    }
}
