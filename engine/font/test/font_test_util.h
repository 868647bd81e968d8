/*
 * Builds glyph outlines by hand for tests. The small command makers fill in points, AddPolygon and
 * AddSquare append whole contours to a vector, and Outline copies the finished list into a
 * FontOutline that it owns until destruction. Several contours can go into one vector before the
 * Outline is made, as each helper only appends.
 */
#ifndef DM_FONT_TEST_UTIL_H
#define DM_FONT_TEST_UTIL_H

#include <initializer_list>
#include <stdlib.h>
#include <vector>

#include "font/font_outline.h"

namespace
{
    // Owns an outline built from a command list.
    struct Outline
    {
        FontOutline m_Outline;

        Outline(std::initializer_list<FontOutlineCommand> commands)
        : Outline(std::vector<FontOutlineCommand>(commands))
        {
        }
        explicit Outline(const std::vector<FontOutlineCommand>& commands)
        {
            m_Outline.m_CommandCount = (uint32_t)commands.size();
            // The extra element keeps the allocation above zero bytes for an empty list;
            // m_CommandCount does not include it.
            m_Outline.m_Commands = (FontOutlineCommand*)malloc(sizeof(FontOutlineCommand) * (commands.size() + 1));
            for (uint32_t i = 0; i < commands.size(); ++i)
                m_Outline.m_Commands[i] = commands[i];
        }
        ~Outline() { FontFreeGlyphOutline(&m_Outline); }
        // A copy would hold the same m_Commands pointer, and both destructors would then free it.
        Outline(const Outline&) = delete;
        Outline& operator=(const Outline&) = delete;
        // The index is not checked, so it must be below Count().
        const FontOutlineCommand& operator[](uint32_t i) const { return m_Outline.m_Commands[i]; }
        uint32_t Count() const { return m_Outline.m_CommandCount; }
    };

    inline FontOutlineCommand Move(float x, float y) { return {FONT_OUTLINE_MOVE_TO, {{x, y}, {0, 0}, {0, 0}}}; }
    inline FontOutlineCommand Line(float x, float y) { return {FONT_OUTLINE_LINE_TO, {{x, y}, {0, 0}, {0, 0}}}; }
    inline FontOutlineCommand Close() { return {FONT_OUTLINE_CLOSE_PATH, {{0, 0}, {0, 0}, {0, 0}}}; }
    // The control point goes first and the end point after it, so the end point's slot depends on
    // the command: 0 for a line, 1 here, 2 for a cubic.
    inline FontOutlineCommand Quad(float cx, float cy, float x, float y) { return {FONT_OUTLINE_QUADRATIC_TO, {{cx, cy}, {x, y}, {0, 0}}}; }
    inline FontOutlineCommand Cubic(float ax, float ay, float bx, float by, float x, float y)
    {
        return {FONT_OUTLINE_CUBIC_TO, {{ax, ay}, {bx, by}, {x, y}}};
    }

    // Appends a closed polygon through the given corners.
    inline void AddPolygon(std::vector<FontOutlineCommand>* out, std::initializer_list<FontOutlinePoint> corners)
    {
        bool first = true;
        for (const FontOutlinePoint& p : corners)
        {
            out->push_back(first ? Move(p.x, p.y) : Line(p.x, p.y));
            first = false;
        }
        // The close command stands for the edge back to the first corner, so callers don't repeat
        // that corner: four corners give one move, three lines and one close.
        out->push_back(Close());
    }

    // Axis-aligned square, counter-clockwise (y up) unless reversed.
    inline void AddSquare(std::vector<FontOutlineCommand>* out, float x0, float y0, float x1, float y1, bool reversed = false)
    {
        // Both orders start at (x0, y0) and differ only in direction, which holds as described
        // while x0 < x1 and y0 < y1. From (0, 0) to (1, 1) the signed area is -1 reversed and +1
        // otherwise.
        if (reversed)
            AddPolygon(out, {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
        else
            AddPolygon(out, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    }
}

#endif
