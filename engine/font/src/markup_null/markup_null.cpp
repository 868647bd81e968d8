// The markup back-end of this build: markup and style fragments are not
// supported, every call fails with error code 11.

#include "font/markup.h"

static void SetUnsupported(MarkupError* error)
{
    if (error)
    {
        error->m_Position = 0;
        error->m_Code = 11;
    }
}

MarkupResult MarkupCreate(const char* source, uint32_t length, Markup** out, MarkupError* error)
{
    if (out)
        *out = 0;
    SetUnsupported(error);
    return MARKUP_RESULT_UNSUPPORTED;
}

bool TextLayoutCompileStyleFragment(const char* fragment, uint32_t length, TextRenderStyle* style, dmArray<TextEffect>* effects,
                                    TextNamedStyleDecoration* decoration, MarkupError* error)
{
    SetUnsupported(error);
    return false;
}
