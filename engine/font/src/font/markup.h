#ifndef DM_FONT_MARKUP_H
#define DM_FONT_MARKUP_H

// The rich-text markup back-end: parsing and style compilation. Main thread.

#include <stdint.h>

#include "dlib/array.h"
#include "font/text_style.h"

// The rich-text markup back-end: parsing of markup texts and compilation of
// style fragments.

struct Markup;

struct MarkupError
{
    uint32_t m_Position;
    uint32_t m_Code;
};

enum MarkupResult : int32_t
{
    MARKUP_RESULT_OK          = 0,
    MARKUP_RESULT_UNSUPPORTED = 5,
};

MarkupResult MarkupCreate(const char* source, uint32_t length, Markup** out, MarkupError* error);

bool TextLayoutCompileStyleFragment(const char* fragment, uint32_t length, TextRenderStyle* style, dmArray<TextEffect>* effects,
                                    TextNamedStyleDecoration* decoration, MarkupError* error);

#endif
