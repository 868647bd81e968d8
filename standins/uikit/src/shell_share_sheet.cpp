// The system share sheet: what each sheet offered, recorded for tests.

#include "uikit/share_sheet.h"

#include <mutex>

#include <stb/stb_image.h>

namespace
{
    // Records one line of text for each appearance of a share sheet, describing the items offered,
    // and lets callers count, read and clear the lines. It also makes images from encoded bytes,
    // keeping just their size, which is what an image's description shows. The mutex guards the
    // list of lines.
    std::mutex g_Mutex;
    std::vector<std::string> g_Sheets;

    std::string Describe(const UIActivityItem& item)
    {
        switch (item.m_Kind)
        {
        case UIActivityItem::KIND_TEXT: return "text:" + item.m_Text;
        case UIActivityItem::KIND_FILE_URL: return "file:" + item.m_Text;
        case UIActivityItem::KIND_IMAGE:
            return "image:" + std::to_string(item.m_Image->Width()) + "x" + std::to_string(item.m_Image->Height());
        }
        // Reached only by a kind outside the enumeration.
        return std::string();
    }
}

UIImage* UIImage::ImageWithData(const void* bytes, size_t size)
{
    int width = 0, height = 0, channels = 0;
    // The decoder takes the size as an int, hence the upper limit. Reading the header first turns
    // away other data before a full decode.
    if (!bytes || size == 0 || size > INT32_MAX ||
        !stbi_info_from_memory((const stbi_uc*)bytes, (int)size, &width, &height, &channels))
        return 0;
    // Check that the whole picture decodes, not just its header.
    stbi_uc* pixels = stbi_load_from_memory((const stbi_uc*)bytes, (int)size, &width, &height, &channels, 0);
    if (!pixels)
        return 0;
    // The pixels served only as proof of decoding.
    stbi_image_free(pixels);
    UIImage* image = new UIImage();
    image->m_Width = (uint32_t)width;
    image->m_Height = (uint32_t)height;
    return image;
}

UIActivityViewController::UIActivityViewController(const std::vector<UIActivityItem>& items) : m_Items(items)
{
    // The items are copied but their image pointers are shared, so the controller takes a
    // reference to each, which its destructor gives back.
    for (UIActivityItem& item : m_Items)
        if (item.m_Image)
            item.m_Image->Retain();
}

UIActivityViewController::~UIActivityViewController()
{
    for (UIActivityItem& item : m_Items)
        if (item.m_Image)
            item.m_Image->Release();
}

UIPopoverPresentationController* UIActivityViewController::PopoverPresentationController()
{
    // Null for other presentation styles, so callers must check before setting an anchor.
    return m_Style == UIModalPresentationPopover ? &m_Popover : 0;
}

void UIActivityViewController::ViewDidAppear(bool)
{
    std::string line;
    // A text "hi" and a 4 by 2 image give "text:hi | image:4x2". A sheet without items still adds
    // an empty line and is counted.
    for (const UIActivityItem& item : m_Items)
        line += (line.empty() ? "" : " | ") + Describe(item);
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Sheets.push_back(line);
}

uint32_t UIKitStandinShareSheetCount()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    return (uint32_t)g_Sheets.size();
}

std::string UIKitStandinShareSheetAt(uint32_t index)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    // An index past the end gives an empty string, just like a sheet without items; the count
    // tells them apart.
    return index < g_Sheets.size() ? g_Sheets[index] : std::string();
}

void UIKitStandinClearShareSheets()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Sheets.clear();
}
