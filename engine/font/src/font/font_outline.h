#ifndef DM_FONT_OUTLINE_H
#define DM_FONT_OUTLINE_H

// Glyph outlines: command lists, monotonic splitting and bounds. Any thread.

#include <stdint.h>

#include "font/font_result.h"

// A glyph's path in font units, y up, as a flat array of commands.

struct FontOutlinePoint
{
    float x;
    float y;
};

enum FontOutlineCommandType : uint32_t
{
    FONT_OUTLINE_MOVE_TO      = 0,
    FONT_OUTLINE_LINE_TO      = 1,
    FONT_OUTLINE_QUADRATIC_TO = 2,
    FONT_OUTLINE_CUBIC_TO     = 3,
    FONT_OUTLINE_CLOSE_PATH   = 4,
};

// Move/line: point 0 is the target. Quadratic: control, end. Cubic: two
// controls, end. Unused points are zero.
struct FontOutlineCommand
{
    FontOutlineCommandType m_Type;
    FontOutlinePoint       m_Points[3];
};

// Commands are allocated with the C allocator; empty is null and 0.
struct FontOutline
{
    FontOutlineCommand* m_Commands;
    uint32_t            m_CommandCount;
};

struct FontOutlineBounds
{
    FontOutlinePoint m_Current;
    float            m_MinX;
    float            m_MinY;
    float            m_MaxX;
    float            m_MaxY;
    bool             m_Valid;
};

void FontFreeGlyphOutline(FontOutline* outline);

// Splits every curve at its y extrema. On allocation failure returns
// FONT_RESULT_ERROR and leaves the outline unchanged.
FontResult FontOutlineMakeYMonotonic(FontOutline* outline);

// Exact bounds including curve extrema; false for an outline without points.
bool FontGetOutlineBounds(const FontOutline* outline, float* min_x, float* min_y, float* max_x, float* max_y);

void FontOutlineBoundsQuadraticTo(FontOutlineBounds* bounds, FontOutlinePoint control, FontOutlinePoint end);
void FontOutlineBoundsCubicTo(FontOutlineBounds* bounds, FontOutlinePoint control1, FontOutlinePoint control2, FontOutlinePoint end);

#endif
