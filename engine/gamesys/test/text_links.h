#ifndef DM_GAMESYS_TEST_TEXT_LINKS_H
#define DM_GAMESYS_TEST_TEXT_LINKS_H

// Links in a laid-out "Hello" for the input tests of labels and GUI text,
// as resolved markup would hand them over:
// <link id=a src=https://a>He</link>l<link id=b>lo</link>.

#include <string.h>

#include "dlib/hash.h"
#include "font/text_layout.h"

namespace gamesystest
{
    inline void AddTwoLinks(TextLayout* layout)
    {
        const char source[] = "srchttps://a";
        layout->m_ObjectSource.SetCapacity(sizeof(source));
        layout->m_ObjectSource.SetSize(sizeof(source));
        memcpy(layout->m_ObjectSource.Begin(), source, sizeof(source));
        const TextLayoutObjectAttribute src = {0, 3, 3, 9};
        layout->m_ObjectAttributes.SetCapacity(1);
        layout->m_ObjectAttributes.Push(src);
        const TextLayoutObject a = {0, dmHashString64("a"), 0, 0, 0, 2, 0, 1, dmHashString64("link")};
        const TextLayoutObject b = {0, dmHashString64("b"), 0, 0, 3, 2, 0, 0, dmHashString64("link")};
        layout->m_Objects.SetCapacity(2);
        layout->m_Objects.Push(a);
        layout->m_Objects.Push(b);
        TextLayoutInitializeObjectStyles(layout);
        TextLayoutInitializeDecorationGeometry(layout);
    }

    // A window point over the link 'object' of 32 px text in a 200 x 60 box
    // whose south-west corner is at (x0, y0); false when none hits it.
    inline bool FindLinkPoint(TextLayout* layout, int32_t object, float x0, float y0, float* wx, float* wy)
    {
        TextLayoutHitTestParams p;
        memset(&p, 0, sizeof(p));
        p.m_Type = dmHashString64("link");
        p.m_BoxWidth = 200.0f;
        p.m_BoxHeight = 60.0f;
        p.m_FontSize = 32.0f;
        p.m_HorizontalAlign = TEXT_ALIGN_LEFT;
        p.m_VerticalAlign = TEXT_VALIGN_BOTTOM;
        for (p.m_Y = 1.0f; p.m_Y < 60.0f; p.m_Y += 2.0f)
            for (p.m_X = 1.0f; p.m_X < 200.0f; p.m_X += 1.0f)
                if (TextLayoutHitTestObject(layout, p) == object)
                {
                    *wx = x0 + p.m_X;
                    *wy = y0 + p.m_Y;
                    return true;
                }
        return false;
    }
}

#endif
