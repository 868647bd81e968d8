#ifndef UIKIT_SHARE_SHEET_H
#define UIKIT_SHARE_SHEET_H

#include <stdint.h>

#include <string>
#include <vector>

#include "uikit/shell_uikit.h"

// The system share sheet (UIActivityViewController) with the images
// (UIImage) and file URLs it offers. Each sheet that appears records what
// it offers, so tests read what a user would have seen.

// A decoded picture; null from the factory when the bytes do not decode.
class UIImage : public NSObject
{
public:
    // A new image (caller's reference) from PNG, JPEG, BMP, GIF or TGA
    // bytes, or null.
    static UIImage* ImageWithData(const void* bytes, size_t size);
    uint32_t Width() const { return m_Width; }
    uint32_t Height() const { return m_Height; }

private:
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
};

// One item of a share sheet.
struct UIActivityItem
{
    enum Kind
    {
        KIND_TEXT,
        KIND_IMAGE,
        KIND_FILE_URL,
    };
    Kind m_Kind;
    std::string m_Text;        // the text, or the file URL ("file://" + path)
    UIImage* m_Image = 0;      // retained by the controller
};

enum UIPopoverArrowDirection : uint32_t
{
    UIPopoverArrowDirectionAny = 15,
};

class UIPopoverPresentationController : public NSObject
{
public:
    uint32_t m_PermittedArrowDirections = 0;
    UIView* m_SourceView = 0; // not retained
    CGRect m_SourceRect = CGRectZero;
};

enum UIModalPresentationStyle : int32_t
{
    UIModalPresentationFullScreen = 0,
    UIModalPresentationPopover = 7,
};

class UIActivityViewController : public UIViewController
{
public:
    // Items are retained; application activities are not modelled (none).
    explicit UIActivityViewController(const std::vector<UIActivityItem>& items);
    ~UIActivityViewController() override;

    const std::vector<UIActivityItem>& ActivityItems() const { return m_Items; }
    UIModalPresentationStyle ModalPresentationStyle() const { return m_Style; }
    void SetModalPresentationStyle(UIModalPresentationStyle style) { m_Style = style; }
    // Present only with the popover style.
    UIPopoverPresentationController* PopoverPresentationController();

    void ViewDidAppear(bool animated) override;

private:
    std::vector<UIActivityItem> m_Items;
    UIModalPresentationStyle m_Style = UIModalPresentationFullScreen;
    UIPopoverPresentationController m_Popover;
};

// What every share sheet that appeared offered, oldest first: one line per
// sheet, its items joined by " | " ("text:T", "image:WxH", "file:URL").
uint32_t UIKitStandinShareSheetCount();
std::string UIKitStandinShareSheetAt(uint32_t index);
void UIKitStandinClearShareSheets();

#endif
