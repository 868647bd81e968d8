// Share sheets over a stand-in window: which items each offers, in order,
// and how the popover is anchored.
#include <gtest/gtest.h>

#include "share.h"
#include "uikit/share_sheet.h"
#include "uikit/shell_standin.h"
#include "uikit/shell_uikit.h"

namespace
{
    // A 1x1 red PNG.
    const unsigned char RED_PNG[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00,
        0x0c, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xc9,
        0xfe, 0x92, 0xef, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

    // Gives each test a window with a root view controller, because dmShare::Share presents from
    // that root, and reads back the sheet that was recorded.
    class ShareTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            UIKitStandinClearShareSheets();
            m_Window = (new UIWindow())->InitWithWindowScene(0);
            UIViewController* root = new UIViewController();
            m_Window->SetRootViewController(root);
            // The window holds the controller from here on, so this drops the test's own
            // reference; RootViewController() still returns it below.
            root->Release();
        }
        void TearDown() override
        {
            m_Window->Release();
        }

        // Shares, reads the sheet's line, dismisses it.
        std::string ShareAndRead(const dmShare::Items& items)
        {
            // Taken before sharing, so the check for one new sheet holds whatever was recorded
            // earlier.
            uint32_t before = UIKitStandinShareSheetCount();
            dmShare::Share(m_Window, m_Window->RootViewController()->View(), items);
            UIViewController* presented = m_Window->RootViewController()->PresentedViewController();
            EXPECT_NE(nullptr, presented);
            if (presented)
            {
                // The cast relies on dmShare::Share presenting a UIActivityViewController; nothing
                // checks the type at run time.
                UIActivityViewController* sheet = (UIActivityViewController*)presented;
                EXPECT_EQ(UIModalPresentationPopover, sheet->ModalPresentationStyle());
                UIPopoverPresentationController* popover = sheet->PopoverPresentationController();
                // 15 is the four arrow directions together, 1 + 2 + 4 + 8, the value of
                // UIPopoverArrowDirectionAny.
                EXPECT_EQ(15u, popover->m_PermittedArrowDirections);
                EXPECT_EQ(m_Window->RootViewController()->View(), popover->m_SourceView);
                EXPECT_DOUBLE_EQ(1, popover->m_SourceRect.size.width);
                // Dismissed so that the next case can present from the same root, which presents
                // one controller at a time.
                m_Window->RootViewController()->DismissViewController(false, 0);
            }
            EXPECT_EQ(before + 1, UIKitStandinShareSheetCount());
            // The newest sheet is the last one: with a count of 3 it has index 2.
            return UIKitStandinShareSheetAt(UIKitStandinShareSheetCount() - 1);
        }

        UIWindow* m_Window;
    };
}

TEST_F(ShareTest, ItemsInOrderAndUnmakeableOnesLeftOut)
{
    struct Case
    {
        const void* image;
        size_t image_size;
        const char* file;
        const char* text;
        const char* expected;
    } cases[] = {
        {0, 0, 0, "hello", "text:hello"},
        {RED_PNG, sizeof(RED_PNG), 0, "look", "image:1x1 | text:look"},
        {RED_PNG, sizeof(RED_PNG), 0, 0, "image:1x1"},
        {"not a picture", 13, 0, "only text", "text:only text"},
        {0, 0, "/tmp/save.bin", "my save", "file:file:///tmp/save.bin | text:my save"},
        {0, 0, 0, "bad \xff utf-8", ""},
    };
    // A null field leaves that item out. The byte 0xff cannot begin a UTF-8 character, so the last
    // case offers a sheet without items, which still has to be presented and counted.
    for (const Case& c : cases)
    {
        dmShare::Items items;
        items.m_ImageBytes = c.image;
        items.m_ImageSize = c.image_size;
        items.m_FilePath = c.file;
        items.m_Text = c.text;
        EXPECT_EQ(c.expected, ShareAndRead(items)) << c.expected;
    }
}
