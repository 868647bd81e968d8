#ifndef DM_TEXT_LAYOUT_PRIVATE_H
#define DM_TEXT_LAYOUT_PRIVATE_H

// Helpers shared by the text layout sources. Any thread.

#include "dlib/array.h"
#include "font/text_layout.h"

template <typename T>
void PushGrow(dmArray<T>& array, const T& value)
{
    if (array.Full())
        array.OffsetCapacity(array.Capacity() < 8 ? 8 : (int32_t)array.Capacity() / 2);
    array.Push(value);
}

// Step of the style refresh for inline objects: their named styles, effects
// and decorations over the glyphs they cover. named_prefix holds, per span,
// how many of its effects come from the base named style.
void ApplyObjectStyles(TextLayout* layout, const dmArray<uint16_t>& named_prefix);

// Horizontal start of a line's glyphs in a box (right-to-left paragraphs
// swap left and right), before subtracting the line origin.
float TextLayoutLineStartX(TextLayout* layout, uint32_t line, float box_width, float padding, uint32_t horizontal_align);
// Vertical offset of the text block in a box.
float TextLayoutBlockOffsetY(TextLayout* layout, float box_height, uint32_t vertical_align);

#endif
