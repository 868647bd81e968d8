// Glyph outlines: command lists, monotonic splitting and bounds. Any thread.

#include "font/font_outline.h"
#include "dlib/enum_names.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

// Splits glyph curves at their vertical turning points and measures the box an outline covers.
// Both jobs walk the command array in order and carry a current point, because a curve command
// stores its controls and end but not its start. Splitting collects pieces in a temporary list and
// swaps an exact-size copy into the outline once every allocation has worked. Measuring grows a
// box from end points and from the curve points where x or y turns. The table here pairs results
// with their printed names.
static const dmEnumName FONT_RESULT_NAMES[] = {
    DM_ENUM_NAME(FONT_RESULT_OK),
    DM_ENUM_NAME(FONT_RESULT_ERROR),
};

const char* FontResultToString(FontResult result)
{
    return dmEnumNameOf(FONT_RESULT_NAMES, result, "RESULT_UNDEFINED");
}

void FontFreeGlyphOutline(FontOutline* outline)
{
    // free accepts null, so an empty outline is fine, and clearing both fields afterwards lets
    // this be called twice. The FontOutline itself stays with the caller.
    free(outline->m_Commands);
    outline->m_Commands = 0;
    outline->m_CommandCount = 0;
}

namespace
{
    // A command list that grows 32 commands at a time.
    struct CommandList
    {
        FontOutlineCommand* m_Commands;
        uint32_t            m_Count;
        uint32_t            m_Capacity;
        // Sticky: once an allocation fails, Push adds nothing more. Callers push freely and test
        // this once at the end.
        bool                m_Failed;
    };

    static void Push(CommandList* list, FontOutlineCommandType type, FontOutlinePoint p1, FontOutlinePoint p2, FontOutlinePoint p3)
    {
        if (list->m_Failed)
            return;
        // Count and capacity both start at 0, so the first push allocates through realloc on null;
        // the 33rd push grows the list to 64.
        if (list->m_Count == list->m_Capacity)
        {
            void* grown = realloc(list->m_Commands, sizeof(FontOutlineCommand) * (list->m_Capacity + 32));
            if (!grown)
            {
                // A failed realloc leaves the old block allocated and still in m_Commands, so the
                // owner's final free releases it.
                list->m_Failed = true;
                return;
            }
            list->m_Commands = (FontOutlineCommand*)grown;
            list->m_Capacity += 32;
        }
        FontOutlineCommand& c = list->m_Commands[list->m_Count++];
        c.m_Type = type;
        c.m_Points[0] = p1;
        c.m_Points[1] = p2;
        c.m_Points[2] = p3;
    }

    static FontOutlinePoint Lerp(FontOutlinePoint a, FontOutlinePoint b, float t)
    {
        return FontOutlinePoint{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    }

    // A root at or next to an end would cut off a sliver of almost no length, so it counts as no
    // split. NaN is rejected too.
    static bool InsideSplitRange(float t)
    {
        return t > 1e-6f && t < 0.999999f;
    }

    // De Casteljau: repeated interpolation at t gives the controls of both parts. For y values 0,
    // 4, 4, 0 at t = 0.5, q is 2, 4, 2, r is 3, 3 and s is 3. Both parts store the same s, so they
    // meet exactly.
    static void SplitCubic(const FontOutlinePoint p[4], float t, FontOutlinePoint first[4], FontOutlinePoint second[4])
    {
        FontOutlinePoint q0 = Lerp(p[0], p[1], t), q1 = Lerp(p[1], p[2], t), q2 = Lerp(p[2], p[3], t);
        FontOutlinePoint r0 = Lerp(q0, q1, t), r1 = Lerp(q1, q2, t);
        FontOutlinePoint s = Lerp(r0, r1, t);
        first[0] = p[0]; first[1] = q0; first[2] = r0; first[3] = s;
        second[0] = s; second[1] = r1; second[2] = q2; second[3] = p[3];
    }

    // p[0] is dropped because a command starts where the previous one ended; pieces must therefore
    // be pushed in path order.
    static void PushCubic(CommandList* list, const FontOutlinePoint p[4])
    {
        Push(list, FONT_OUTLINE_CUBIC_TO, p[1], p[2], p[3]);
    }

    static void PushMonotonicQuadratic(CommandList* list, FontOutlinePoint p0, FontOutlinePoint p1, FontOutlinePoint p2)
    {
        const FontOutlinePoint zero = {0, 0};
        float d = p0.y - 2.0f * p1.y + p2.y;
        if (d != 0.0f)
        {
            // dy/dt is zero here. Heights 0, 2, 0 give d = -4 and t = 0.5, and the pieces run 0,
            // 1, 1 and 1, 1, 0. If d is zero, y has a constant slope and nothing needs splitting.
            float t = (p0.y - p1.y) / d;
            if (InsideSplitRange(t))
            {
                FontOutlinePoint q0 = Lerp(p0, p1, t), q1 = Lerp(p1, p2, t);
                FontOutlinePoint s = Lerp(q0, q1, t);
                Push(list, FONT_OUTLINE_QUADRATIC_TO, q0, s, zero);
                Push(list, FONT_OUTLINE_QUADRATIC_TO, q1, p2, zero);
                return;
            }
        }
        Push(list, FONT_OUTLINE_QUADRATIC_TO, p1, p2, zero);
    }

    static void PushMonotonicCubic(CommandList* list, const FontOutlinePoint p[4])
    {
        // Coefficients of dy/dt = a t^2 + b t + c, whose roots are the turning points. Heights 0,
        // 1, -1, 0 give 18, -18, 3 and roots near 0.211 and 0.789.
        float a = 3.0f * (-p[0].y + 3.0f * p[1].y - 3.0f * p[2].y + p[3].y);
        float b = 6.0f * (p[0].y - 2.0f * p[1].y + p[2].y);
        float c = 3.0f * (p[1].y - p[0].y);
        int roots = 0;
        float ta = 0.0f, tb = 0.0f;
        // dy/dt is then practically linear, and dividing by 2a would blow up. If b is near zero as
        // well, there is no root to use.
        if (fabsf(a) < 1e-7f)
        {
            if (!(fabsf(b) < 1e-7f))
            {
                ta = -c / b;
                roots = 1;
            }
        }
        else
        {
            float disc = b * b - 4.0f * a * c;
            if (disc >= 0.0f)
            {
                ta = (-b - sqrtf(disc)) / (2.0f * a);
                roots = 1;
                if (disc != 0.0f)
                {
                    tb = (sqrtf(disc) - b) / (2.0f * a);
                    // A negative a yields the roots in reverse. They must ascend, since the second
                    // split works on what the first left over.
                    if (tb < ta)
                    {
                        float swap = ta;
                        ta = tb;
                        tb = swap;
                    }
                    roots = 2;
                }
            }
        }

        FontOutlinePoint rest[4] = {p[0], p[1], p[2], p[3]};
        // Parameter of the original curve at which rest begins; stays 0 if the first root is not
        // used.
        float f = 0.0f;
        if (roots >= 1 && InsideSplitRange(ta))
        {
            FontOutlinePoint first[4];
            SplitCubic(p, ta, first, rest);
            PushCubic(list, first);
            f = ta;
        }
        if (roots == 2 && tb > f + 1e-6f && tb < 0.999999f)
        {
            // Maps tb from the original curve onto rest. With roots 0.211 and 0.789, u is 0.578 /
            // 0.789, about 0.73.
            float u = (tb - f) / (1.0f - f);
            FontOutlinePoint whole[4] = {rest[0], rest[1], rest[2], rest[3]};
            FontOutlinePoint first[4];
            SplitCubic(whole, u, first, rest);
            PushCubic(list, first);
        }
        PushCubic(list, rest);
    }
}

FontResult FontOutlineMakeYMonotonic(FontOutline* outline)
{
    CommandList list = {0, 0, 0, false};
    FontOutlinePoint current = {0, 0};
    for (uint32_t i = 0; i < outline->m_CommandCount; ++i)
    {
        const FontOutlineCommand& c = outline->m_Commands[i];
        switch (c.m_Type)
        {
        case FONT_OUTLINE_MOVE_TO:
        case FONT_OUTLINE_LINE_TO:
            Push(&list, c.m_Type, c.m_Points[0], c.m_Points[1], c.m_Points[2]);
            current = c.m_Points[0];
            break;
        case FONT_OUTLINE_QUADRATIC_TO:
            PushMonotonicQuadratic(&list, current, c.m_Points[0], c.m_Points[1]);
            current = c.m_Points[1];
            break;
        case FONT_OUTLINE_CUBIC_TO:
        {
            FontOutlinePoint p[4] = {current, c.m_Points[0], c.m_Points[1], c.m_Points[2]};
            PushMonotonicCubic(&list, p);
            current = c.m_Points[2];
            break;
        }
        case FONT_OUTLINE_CLOSE_PATH:
            Push(&list, c.m_Type, c.m_Points[0], c.m_Points[1], c.m_Points[2]);
            break;
        }
    }

    // The working list can have up to 31 spare entries, so the outline gets a copy of just the
    // used size. With no commands exact stays null, the agreed form of an empty outline.
    FontOutlineCommand* exact = 0;
    if (!list.m_Failed && list.m_Count > 0)
    {
        exact = (FontOutlineCommand*)malloc(sizeof(FontOutlineCommand) * list.m_Count);
        if (exact)
            memcpy(exact, list.m_Commands, sizeof(FontOutlineCommand) * list.m_Count);
    }
    free(list.m_Commands);
    if (list.m_Failed || (list.m_Count > 0 && !exact))
        return FONT_RESULT_ERROR;

    // The loop read its commands from this array, so it can go only now, with the copy complete.
    free(outline->m_Commands);
    outline->m_Commands = exact;
    outline->m_CommandCount = list.m_Count;
    return FONT_RESULT_OK;
}

static void IncludePoint(FontOutlineBounds* bounds, FontOutlinePoint p)
{
    // The first point sets all four sides; growing from the zeroed box instead would pull the
    // origin into it.
    if (!bounds->m_Valid)
    {
        bounds->m_MinX = bounds->m_MaxX = p.x;
        bounds->m_MinY = bounds->m_MaxY = p.y;
        bounds->m_Valid = true;
        return;
    }
    bounds->m_MinX = fminf(bounds->m_MinX, p.x);
    bounds->m_MinY = fminf(bounds->m_MinY, p.y);
    bounds->m_MaxX = fmaxf(bounds->m_MaxX, p.x);
    bounds->m_MaxY = fmaxf(bounds->m_MaxY, p.y);
}

static float Axis(FontOutlinePoint p, int axis)
{
    return axis == 0 ? p.x : p.y;
}

void FontOutlineBoundsQuadraticTo(FontOutlineBounds* bounds, FontOutlinePoint p1, FontOutlinePoint p2)
{
    // The curve starts at m_Current, which is not added to the box here; the command that ended
    // there has to have added it.
    FontOutlinePoint p0 = bounds->m_Current;
    IncludePoint(bounds, p2);
    for (int axis = 0; axis < 2; ++axis)
    {
        float d = Axis(p0, axis) - 2.0f * Axis(p1, axis) + Axis(p2, axis);
        if (d == 0.0f)
            continue;
        float t = (Axis(p0, axis) - Axis(p1, axis)) / d;
        // The ends are covered already, so only interior turning points matter. Heights 0, 2, 0
        // turn at t = 0.5 and add height 1, not the control's 2.
        if (t > 0.0f && t < 1.0f)
        {
            float u = 1.0f - t;
            IncludePoint(bounds, FontOutlinePoint{u * u * p0.x + 2 * t * u * p1.x + t * t * p2.x,
                                                  u * u * p0.y + 2 * t * u * p1.y + t * t * p2.y});
        }
    }
    bounds->m_Current = p2;
}

void FontOutlineBoundsCubicTo(FontOutlineBounds* bounds, FontOutlinePoint p1, FontOutlinePoint p2, FontOutlinePoint p3)
{
    FontOutlinePoint p0 = bounds->m_Current;
    IncludePoint(bounds, p3);
    for (int axis = 0; axis < 2; ++axis)
    {
        // a, b and c are a third of the derivative's coefficients, which leaves the roots
        // unchanged.
        float a = -Axis(p0, axis) + 3 * Axis(p1, axis) - 3 * Axis(p2, axis) + Axis(p3, axis);
        float b = 2 * (Axis(p0, axis) - 2 * Axis(p1, axis) + Axis(p2, axis));
        float c = Axis(p1, axis) - Axis(p0, axis);
        float roots[2];
        int count = 0;
        if (fabsf(a) < 1e-8f)
        {
            if (b != 0.0f)
                roots[count++] = -c / b;
        }
        else
        {
            float disc = b * b - 4 * a * c;
            if (disc >= 0.0f)
            {
                // A zero disc yields the same root twice. Adding a point twice does not change the
                // box, and the order of roots does not matter here.
                roots[count++] = (sqrtf(disc) - b) / (2 * a);
                roots[count++] = (-b - sqrtf(disc)) / (2 * a);
            }
        }
        for (int i = 0; i < count; ++i)
        {
            float t = roots[i];
            // Written negated so that a NaN root is skipped as well.
            if (!(t > 0.0f && t < 1.0f))
                continue;
            float u = 1.0f - t;
            float w0 = u * u * u, w1 = 3 * t * u * u, w2 = 3 * t * t * u, w3 = t * t * t;
            IncludePoint(bounds, FontOutlinePoint{w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x,
                                                  w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y});
        }
    }
    bounds->m_Current = p3;
}

bool FontGetOutlineBounds(const FontOutline* outline, float* min_x, float* min_y, float* max_x, float* max_y)
{
    FontOutlineBounds bounds;
    memset(&bounds, 0, sizeof(bounds));
    for (uint32_t i = 0; i < outline->m_CommandCount; ++i)
    {
        const FontOutlineCommand& c = outline->m_Commands[i];
        switch (c.m_Type)
        {
        case FONT_OUTLINE_MOVE_TO:
        case FONT_OUTLINE_LINE_TO:
            // A move counts even if nothing is drawn after it, so an outline of one move yields a
            // box of zero size.
            IncludePoint(&bounds, c.m_Points[0]);
            bounds.m_Current = c.m_Points[0];
            break;
        case FONT_OUTLINE_QUADRATIC_TO:
            FontOutlineBoundsQuadraticTo(&bounds, c.m_Points[0], c.m_Points[1]);
            break;
        case FONT_OUTLINE_CUBIC_TO:
            FontOutlineBoundsCubicTo(&bounds, c.m_Points[0], c.m_Points[1], c.m_Points[2]);
            break;
        case FONT_OUTLINE_CLOSE_PATH:
            break;
        }
    }
    // The four outputs stay unwritten in this case.
    if (!bounds.m_Valid)
        return false;
    *min_x = bounds.m_MinX;
    *min_y = bounds.m_MinY;
    *max_x = bounds.m_MaxX;
    *max_y = bounds.m_MaxY;
    return true;
}
