// Exact signed-distance fields and coverage bitmaps of glyph outlines. Any thread.

#include "font/font_sdf.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "font/font_sdf_private.h"

namespace
{
    // Turns a glyph outline into a padded bitmap. BuildSegments converts the commands to
    // pixel-space segments, ResolveOverlaps marks the stretches of contours that other contours
    // cover, and GenerateDistanceField fills the pixels from the segments and those marks.
    // Segments must stay grouped by contour in path order, since the overlap step relies on it.
    // Curves have to be monotonic in y beforehand, because a segment carries a single winding
    // direction. Temporary memory is released before FontSDFGenerate returns, and only finished
    // pixels reach the caller.
    struct SegmentList
    {
        FontSDFSegment* m_Segments;
        uint32_t        m_Count;
    };

    static void SetBounds(FontSDFSegment* s)
    {
        // Box of the end and control points. A Bezier curve stays inside their hull, so the box
        // may be loose but does not cut the curve.
        uint32_t n = s->m_Type == FONT_SDF_SEGMENT_LINE ? 2 : (s->m_Type == FONT_SDF_SEGMENT_QUADRATIC ? 3 : 4);
        s->m_MinX = s->m_MaxX = s->m_Points[0].x;
        s->m_MinY = s->m_MaxY = s->m_Points[0].y;
        for (uint32_t i = 1; i < n; ++i)
        {
            s->m_MinX = fminf(s->m_MinX, s->m_Points[i].x);
            s->m_MinY = fminf(s->m_MinY, s->m_Points[i].y);
            s->m_MaxX = fmaxf(s->m_MaxX, s->m_Points[i].x);
            s->m_MaxY = fmaxf(s->m_MaxY, s->m_Points[i].y);
        }
    }

    // points needs four readable entries whatever the type, since p0 to p3 are all loaded below.
    // The list does not grow; the caller provides the room.
    static void PushSegment(SegmentList* list, FontSDFSegmentType type, uint32_t contour, const FontOutlinePoint* points)
    {
        FontSDFSegment* s = &list->m_Segments[list->m_Count++];
        memset(s, 0, sizeof(*s));
        s->m_Type = type;
        s->m_Contour = contour;
        uint32_t n = type == FONT_SDF_SEGMENT_LINE ? 2 : (type == FONT_SDF_SEGMENT_QUADRATIC ? 3 : 4);
        for (uint32_t i = 0; i < n; ++i)
            s->m_Points[i] = points[i];
        SetBounds(s);
        const FontOutlinePoint p0 = points[0], p1 = points[1], p2 = points[2], p3 = points[3];
        if (type == FONT_SDF_SEGMENT_QUADRATIC)
        {
            // Power form, point(t) = A t^2 + B t + p0, as EvaluateSegmentPointD uses it. x values
            // 0, 1, 0 give A = -2 and B = 2, so x(0.5) = 0.5.
            s->m_A = FontOutlinePoint{p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y};
            s->m_B = FontOutlinePoint{2 * (p1.x - p0.x), 2 * (p1.y - p0.y)};
        }
        else if (type == FONT_SDF_SEGMENT_CUBIC)
        {
            s->m_A = FontOutlinePoint{-p0.x + 3 * p1.x - 3 * p2.x + p3.x, -p0.y + 3 * p1.y - 3 * p2.y + p3.y};
            s->m_B = FontOutlinePoint{3 * p0.x - 6 * p1.x + 3 * p2.x, 3 * p0.y - 6 * p1.y + 3 * p2.y};
            s->m_C = FontOutlinePoint{3 * (p1.x - p0.x), 3 * (p1.y - p0.y)};
        }
        float sy = p0.y, ey = SegmentEnd(*s).y;
        // 1 when y grows from start to end, -1 when it shrinks, 0 when the ends are level.
        // WindingNumber adds this value for each crossing.
        s->m_Direction = ey > sy ? 1 : (ey < sy ? -1 : 0);
        // Level segments have no crossing of their own, so IsBoundaryPoint must compare both sides
        // of them. ResolveOverlaps later sets this for coinciding segments too.
        s->m_NormalProbe = !(sy < ey || sy > ey);
    }

    static FontOutlinePoint ToPixels(FontOutlinePoint p, float scale)
    {
        // Outlines have y up, pixel space has y down. FontSDFGenerate flips its bounds the same
        // way, and the two must agree.
        return FontOutlinePoint{scale * p.x, -(scale * p.y)};
    }

    static bool SamePoint(FontOutlinePoint a, FontOutlinePoint b)
    {
        return a.x == b.x && a.y == b.y;
    }

    static void BuildSegments(const FontOutline* outline, float scale, SegmentList* list)
    {
        // Each move adds one, so the first contour is 0 and the numbers ascend along the list.
        int32_t contour = -1;
        bool open = false;
        FontOutlinePoint current = {0, 0}, first = {0, 0};
        for (uint32_t i = 0; i < outline->m_CommandCount; ++i)
        {
            const FontOutlineCommand& c = outline->m_Commands[i];
            // Start point followed by the command's own points, the layout PushSegment takes. A
            // command yields at most one segment, which is why m_CommandCount entries are enough.
            FontOutlinePoint p[4] = {current, ToPixels(c.m_Points[0], scale), ToPixels(c.m_Points[1], scale),
                                     ToPixels(c.m_Points[2], scale)};
            switch (c.m_Type)
            {
            case FONT_OUTLINE_MOVE_TO:
                ++contour;
                first = current = p[1];
                open = true;
                break;
            case FONT_OUTLINE_LINE_TO:
                if (!SamePoint(current, p[1]))
                    PushSegment(list, FONT_SDF_SEGMENT_LINE, (uint32_t)contour, p);
                current = p[1];
                break;
            case FONT_OUTLINE_QUADRATIC_TO:
                PushSegment(list, FONT_SDF_SEGMENT_QUADRATIC, (uint32_t)contour, p);
                current = p[2];
                break;
            case FONT_OUTLINE_CUBIC_TO:
                PushSegment(list, FONT_SDF_SEGMENT_CUBIC, (uint32_t)contour, p);
                current = p[3];
                break;
            case FONT_OUTLINE_CLOSE_PATH:
                // Adds the closing line unless the path already ended at its start. Clearing open
                // makes a second close add nothing.
                if (open && !SamePoint(current, first))
                {
                    FontOutlinePoint line[4] = {current, first, {0, 0}, {0, 0}};
                    PushSegment(list, FONT_SDF_SEGMENT_LINE, (uint32_t)contour, line);
                }
                open = false;
                break;
            }
        }
    }

    static double Cross(double ax, double ay, double bx, double by)
    {
        return ax * by - ay * bx;
    }

    // True if the control points lie within 0.001 pixels of the line through the ends, or of the
    // start when both ends coincide. The 1e-6 below is that distance squared.
    static bool IsStraight(const FontSDFSegment& s)
    {
        if (s.m_Type == FONT_SDF_SEGMENT_LINE)
            return true;
        FontOutlinePoint p0 = s.m_Points[0], end = SegmentEnd(s);
        double dx = (double)end.x - p0.x, dy = (double)end.y - p0.y;
        double len_sq = dx * dx + dy * dy;
        uint32_t inner = s.m_Type == FONT_SDF_SEGMENT_QUADRATIC ? 1 : 2;
        for (uint32_t i = 1; i <= inner; ++i)
        {
            double qx = s.m_Points[i].x, qy = s.m_Points[i].y;
            double dist_sq;
            if (len_sq == 0.0)
                dist_sq = (qx - p0.x) * (qx - p0.x) + (qy - p0.y) * (qy - p0.y);
            else
            {
                double c = Cross(dx, dy, p0.x - qx, p0.y - qy);
                dist_sq = c * c / len_sq;
            }
            if (dist_sq > 1e-6)
                return false;
        }
        return true;
    }

    static bool BoxesOverlap(const FontSDFSegment& a, const FontSDFSegment& b)
    {
        return a.m_MinX <= b.m_MaxX && a.m_MaxX >= b.m_MinX && a.m_MinY <= b.m_MaxY && a.m_MaxY >= b.m_MinY;
    }

    static FontOutlinePoint Mid(FontOutlinePoint a, FontOutlinePoint b)
    {
        return FontOutlinePoint{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
    }

    static void SetIntersectionSegmentBounds(FontSDFSegment* s)
    {
        SetBounds(s);
    }

    // Halves at t = 0.5. Only points and bounds are updated; m_A, m_B and m_C are still those of
    // src, so the halves suit the intersection test but not EvaluateSegmentPoint.
    static void SplitIntersectionSegment(const FontSDFSegment& src, FontSDFSegment* first, FontSDFSegment* second)
    {
        *first = src;
        *second = src;
        const FontOutlinePoint* p = src.m_Points;
        if (src.m_Type == FONT_SDF_SEGMENT_LINE)
        {
            FontOutlinePoint m = Mid(p[0], p[1]);
            first->m_Points[1] = m;
            second->m_Points[0] = m;
        }
        else if (src.m_Type == FONT_SDF_SEGMENT_QUADRATIC)
        {
            FontOutlinePoint q0 = Mid(p[0], p[1]), q1 = Mid(p[1], p[2]), m = Mid(q0, q1);
            first->m_Points[1] = q0;
            first->m_Points[2] = m;
            second->m_Points[0] = m;
            second->m_Points[1] = q1;
        }
        else
        {
            FontOutlinePoint q0 = Mid(p[0], p[1]), q1 = Mid(p[1], p[2]), q2 = Mid(p[2], p[3]);
            FontOutlinePoint r0 = Mid(q0, q1), r1 = Mid(q1, q2), m = Mid(r0, r1);
            first->m_Points[1] = q0;
            first->m_Points[2] = r0;
            first->m_Points[3] = m;
            second->m_Points[0] = m;
            second->m_Points[1] = r1;
            second->m_Points[2] = q2;
        }
        SetIntersectionSegmentBounds(first);
        SetIntersectionSegmentBounds(second);
    }

    // Rejects pairs whose boxes are apart, compares straight pairs directly and otherwise halves
    // one curve and retries. It leans towards true: an extra hit only costs ResolveOverlaps more
    // samples, while a missed one would leave a change of visibility unsampled.
    static bool SegmentsIntersect(const FontSDFSegment& a, const FontSDFSegment& b, int depth)
    {
        if (!BoxesOverlap(a, b))
            return false;
        bool a_straight = IsStraight(a), b_straight = IsStraight(b);
        if (a_straight && b_straight)
        {
            FontOutlinePoint as = a.m_Points[0], ae = SegmentEnd(a), bs = b.m_Points[0], be = SegmentEnd(b);
            const double e = 1e-5;
            // d1 and d2 tell on which side of a the ends of b lie, d3 and d4 the reverse; opposite
            // signs in both pairs mean a crossing. For a from (0,0) to (2,2) and b from (0,2) to
            // (2,0) they are 4, -4, -4 and 4.
            double d1 = Cross((double)ae.x - as.x, (double)ae.y - as.y, (double)bs.x - as.x, (double)bs.y - as.y);
            double d2 = Cross((double)ae.x - as.x, (double)ae.y - as.y, (double)be.x - as.x, (double)be.y - as.y);
            double d3 = Cross((double)be.x - bs.x, (double)be.y - bs.y, (double)as.x - bs.x, (double)as.y - bs.y);
            double d4 = Cross((double)be.x - bs.x, (double)be.y - bs.y, (double)ae.x - bs.x, (double)ae.y - bs.y);
            bool opposite12 = (d1 > e && d2 < -e) || (d1 < -e && d2 > e);
            bool opposite34 = (d3 > e && d4 < -e) || (d3 < -e && d4 > e);
            if (opposite12 && opposite34)
                return true;
            // An end on the other segment's line counts as a hit, so contours that merely touch or
            // share an edge get sampled too.
            if (fabs(d1) <= e || fabs(d2) <= e || fabs(d3) <= e)
                return true;
            return fabs(d4) <= e;
        }
        // Bounds the recursion: pieces whose boxes still overlap after 16 halvings are taken as
        // touching.
        if (depth >= 16)
            return true;
        float a_size = (a.m_MaxX - a.m_MinX) + (a.m_MaxY - a.m_MinY);
        float b_size = (b.m_MaxX - b.m_MinX) + (b.m_MaxY - b.m_MinY);
        // Halves the curved one, or the larger of two curves, so that both shrink at a similar
        // pace.
        bool split_b = a_straight || (!b_straight && a_size < b_size);
        FontSDFSegment first, second;
        if (split_b)
        {
            SplitIntersectionSegment(b, &first, &second);
            return SegmentsIntersect(a, first, depth + 1) || SegmentsIntersect(a, second, depth + 1);
        }
        SplitIntersectionSegment(a, &first, &second);
        return SegmentsIntersect(first, b, depth + 1) || SegmentsIntersect(second, b, depth + 1);
    }

    // Exact comparison that also accepts the same curve run backwards; a reversed cubic has its
    // two controls swapped.
    static bool SamePoints(const FontSDFSegment& a, const FontSDFSegment& b)
    {
        if (a.m_Type != b.m_Type)
            return false;
        FontOutlinePoint as = a.m_Points[0], ae = SegmentEnd(a), bs = b.m_Points[0], be = SegmentEnd(b);
        bool same_order = SamePoint(as, bs) && SamePoint(ae, be);
        bool swapped = SamePoint(as, be) && SamePoint(ae, bs);
        if (a.m_Type == FONT_SDF_SEGMENT_LINE)
            return same_order || swapped;
        if (a.m_Type == FONT_SDF_SEGMENT_QUADRATIC)
            return (same_order || swapped) && SamePoint(a.m_Points[1], b.m_Points[1]);
        return (same_order && SamePoint(a.m_Points[1], b.m_Points[1]) && SamePoint(a.m_Points[2], b.m_Points[2])) ||
               (swapped && SamePoint(a.m_Points[1], b.m_Points[2]) && SamePoint(a.m_Points[2], b.m_Points[1]));
    }

    // For straight pairs this tests only that both ends of b lie on the endless line through a.
    // The caller's box test rules out collinear segments that are far apart.
    static bool SegmentsCoincide(const FontSDFSegment& a, const FontSDFSegment& b)
    {
        if (IsStraight(a) && IsStraight(b))
        {
            FontOutlinePoint as = a.m_Points[0], ae = SegmentEnd(a);
            double dx = (double)ae.x - as.x, dy = (double)ae.y - as.y;
            FontOutlinePoint q[2] = {b.m_Points[0], SegmentEnd(b)};
            for (int i = 0; i < 2; ++i)
                if (fabs(Cross(dx, dy, (double)q[i].x - as.x, (double)q[i].y - as.y)) > 1e-5)
                    return false;
            return true;
        }
        return SamePoints(a, b);
    }

    // Tells whether the filled area ends at this point, meaning that exactly one side of the
    // segment has winding 0.
    static bool IsBoundaryPoint(const FontSDFSegment* segments, uint32_t count, const FontSDFSegment& s, double t)
    {
        // Keeps the probe off the exact ends, where two segments meet and the sides are not
        // clear-cut.
        if (t < 1e-5)
            t = 1e-5;
        if (t > 0.99999)
            t = 0.99999;
        FontOutlinePoint p = EvaluateSegmentPoint(s, t);
        double tx, ty;
        if (s.m_Type == FONT_SDF_SEGMENT_LINE)
        {
            tx = (double)s.m_Points[1].x - s.m_Points[0].x;
            ty = (double)s.m_Points[1].y - s.m_Points[0].y;
        }
        else if (s.m_Type == FONT_SDF_SEGMENT_QUADRATIC)
        {
            tx = 2.0 * s.m_A.x * t + s.m_B.x;
            ty = 2.0 * s.m_A.y * t + s.m_B.y;
        }
        else
        {
            tx = 3.0 * s.m_A.x * t * t + 2.0 * s.m_B.x * t + s.m_C.x;
            ty = 3.0 * s.m_A.y * t * t + 2.0 * s.m_B.y * t + s.m_C.y;
        }
        float fx = (float)tx, fy = (float)ty;
        float len_sq = fx * fx + fy * fy;
        // Without a usable tangent there is no normal to step along, so the point counts as
        // boundary.
        if (len_sq < 1e-12f)
            return true;
        if (s.m_NormalProbe)
        {
            if (count == 0)
                return false;
            // Scales the tangent to 0.001 pixels; turned by 90 degrees either way, it steps to
            // both sides of the segment.
            float n = 0.001f / sqrtf(len_sq);
            int w1 = WindingNumber(segments, count, p.x - n * fy, p.y + n * fx);
            int w2 = WindingNumber(segments, count, p.x + n * fy, p.y - n * fx);
            return (w1 == 0) != (w2 == 0);
        }
        // One probe is enough: passing the segment from left to right drops its own crossing, so
        // the winding on the right is w - m_Direction. With m_Direction 1, w = 1 leaves 0 on the
        // right, a boundary; w = 2 leaves 1, so both sides are filled.
        int w = WindingNumber(segments, count, p.x - 0.001f, p.y);
        return (w == 0) != (w == s.m_Direction);
    }

    // Marks the parts of every contour that are not on the boundary of the
    // filled union. False when memory runs out.
    static bool ResolveOverlaps(FontSDFSegment* segments, uint32_t count, float** out_transitions)
    {
        uint32_t contours = segments[count - 1].m_Contour + 1;
        uint8_t* seg_hit = (uint8_t*)calloc(count, 1);
        uint8_t* contour_hit = (uint8_t*)calloc(contours, 1);
        if (!seg_hit || !contour_hit)
        {
            free(seg_hit);
            free(contour_hit);
            return false;
        }
        uint32_t hit_count = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            for (uint32_t j = i + 1; j < count; ++j)
            {
                FontSDFSegment& a = segments[i];
                FontSDFSegment& b = segments[j];
                // Only different contours are compared, which is why FontSDFGenerate skips this
                // function for a single contour.
                if (a.m_Contour == b.m_Contour)
                    continue;
                if (SegmentsIntersect(a, b, 0))
                {
                    // Must come before the marking below, so that a segment is counted once
                    // however many others it meets.
                    hit_count += !seg_hit[i] + !seg_hit[j];
                    seg_hit[i] = seg_hit[j] = 1;
                    contour_hit[a.m_Contour] = contour_hit[b.m_Contour] = 1;
                }
                // Where two edges share a line, the left probe sees both crossings but the test
                // subtracts only one. Probing both sides avoids that.
                if (BoxesOverlap(a, b) && SegmentsCoincide(a, b))
                    a.m_NormalProbe = b.m_NormalProbe = 1;
            }
        }

        float* transitions = 0;
        if (hit_count > 0)
        {
            // A segment takes at most 32 samples and so changes at most 31 times; 32 entries per
            // hit segment are enough.
            transitions = (float*)malloc(sizeof(float) * 32 * (size_t)hit_count);
            if (!transitions)
            {
                free(seg_hit);
                free(contour_hit);
                return false;
            }
        }

        uint32_t transition_count = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            FontSDFSegment& s = segments[i];
            // A contour that meets no other is visible or hidden as a whole, so one sample on its
            // first segment settles all its segments.
            if (!contour_hit[s.m_Contour])
            {
                bool first_of_contour = i == 0 || segments[i - 1].m_Contour != s.m_Contour;
                if (first_of_contour && !IsBoundaryPoint(segments, count, s, 0.5))
                    for (uint32_t k = i; k < count && segments[k].m_Contour == s.m_Contour; ++k)
                        segments[k].m_Visibility = FONT_SDF_HIDDEN;
                continue;
            }
            // Its contour is hit elsewhere, but this segment meets nothing, so its middle speaks
            // for all of it.
            if (!seg_hit[i])
            {
                if (!IsBoundaryPoint(segments, count, s, 0.5))
                    s.m_Visibility = FONT_SDF_HIDDEN;
                continue;
            }
            float size = fmaxf(s.m_MaxX - s.m_MinX, s.m_MaxY - s.m_MinY);
            // Two samples per pixel of the longer side, kept between 4 and 32: 1 pixel gives 4, 10
            // give 20, 40 give 32.
            double n_samples = ceil(2.0 * size);
            uint32_t n = n_samples < 4 ? 4 : (n_samples > 32 ? 32 : (uint32_t)n_samples);
            // Samples sit at the centres of n equal steps, for n = 4 at 0.125, 0.375, 0.625 and
            // 0.875, so none falls on an end.
            double prev_t = 0.5 / n;
            bool prev = IsBoundaryPoint(segments, count, s, prev_t);
            s.m_FirstSampleStatus = prev;
            s.m_FirstTransition = transition_count;
            for (uint32_t k = 1; k < n; ++k)
            {
                double t = (k + 0.5) / n;
                bool status = IsBoundaryPoint(segments, count, s, t);
                if (status != prev)
                {
                    double lo = prev_t, hi = t;
                    // Bisection: lo keeps the earlier status, hi the changed one. Twelve halvings
                    // shrink a gap of 0.25 to about 0.00006.
                    for (int b = 0; b < 12; ++b)
                    {
                        double mid = (lo + hi) * 0.5;
                        if (IsBoundaryPoint(segments, count, s, mid) == prev)
                            lo = mid;
                        else
                            hi = mid;
                    }
                    transitions[transition_count++] = (float)((lo + hi) * 0.5);
                }
                prev = status;
                prev_t = t;
            }
            s.m_TransitionCount = transition_count - s.m_FirstTransition;
            // Without a transition the first sample's status holds for the whole segment.
            if (s.m_TransitionCount > 0)
                s.m_Visibility = FONT_SDF_PARTLY_HIDDEN;
            else
                s.m_Visibility = s.m_FirstSampleStatus ? FONT_SDF_VISIBLE : FONT_SDF_HIDDEN;
        }
        free(seg_hit);
        free(contour_hit);
        *out_transitions = transitions;
        return true;
    }
}

// Horner evaluation in double precision with the coefficients from PushSegment; lines have none
// and are interpolated between their ends.
void EvaluateSegmentPointD(const FontSDFSegment& s, double t, double* x, double* y)
{
    const FontOutlinePoint p0 = s.m_Points[0];
    switch (s.m_Type)
    {
    case FONT_SDF_SEGMENT_LINE:
        *x = p0.x + ((double)s.m_Points[1].x - p0.x) * t;
        *y = p0.y + ((double)s.m_Points[1].y - p0.y) * t;
        break;
    case FONT_SDF_SEGMENT_QUADRATIC:
        *x = ((double)s.m_A.x * t + s.m_B.x) * t + p0.x;
        *y = ((double)s.m_A.y * t + s.m_B.y) * t + p0.y;
        break;
    case FONT_SDF_SEGMENT_CUBIC:
        *x = (((double)s.m_A.x * t + s.m_B.x) * t + s.m_C.x) * t + p0.x;
        *y = (((double)s.m_A.y * t + s.m_B.y) * t + s.m_C.y) * t + p0.y;
        break;
    }
}

FontOutlinePoint EvaluateSegmentPoint(const FontSDFSegment& s, double t)
{
    double x, y;
    EvaluateSegmentPointD(s, t, &x, &y);
    return FontOutlinePoint{(float)x, (float)y};
}

// Casts a ray from (x, y) towards larger x and sums the directions of the segments it crosses; 0
// means outside. Segments must be monotonic in y, so that the ray crosses each at most once.
int WindingNumber(const FontSDFSegment* segments, uint32_t count, float x, float y)
{
    int winding = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const FontSDFSegment& s = segments[i];
        if (s.m_Direction == 0)
            continue;
        float sy = s.m_Points[0].y, ey = SegmentEnd(s).y;
        // The upper end is excluded, so a joint between two rising segments counts once. At a peak
        // or dip both neighbours count and cancel, or neither does.
        if (!(y >= fminf(sy, ey) && y < fmaxf(sy, ey)))
            continue;
        if (FindCurveCrossingX(s, y) > x)
            winding += s.m_Direction;
    }
    return winding;
}

// Starts from the first sample's status and flips it at each transition up to u. Visible at first
// with transitions 0.3 and 0.7, a segment is hidden at 0.5 and visible again at 0.8.
bool IsSegmentVisibleAt(const FontSDFSegment& s, const float* transitions, double u)
{
    bool status = s.m_FirstSampleStatus != 0;
    for (uint32_t i = 0; i < s.m_TransitionCount; ++i)
        if (transitions[s.m_FirstTransition + i] <= u)
            status = !status;
    return status;
}

void FontSDFFree(FontGlyphBitmap* bitmap)
{
    // free accepts null and the struct is zeroed afterwards, so an empty or already freed bitmap
    // may be passed.
    free(bitmap->m_Data);
    memset(bitmap, 0, sizeof(*bitmap));
}

FontResult FontSDFGenerate(const FontOutline* outline, const FontSDFParams* params, FontGlyphBitmap* out, int* out_x0, int* out_y0)
{
    // Cleared first, so a failure leaves an empty bitmap. Pixels that out already holds are not
    // freed here.
    memset(out, 0, sizeof(*out));
    *out_x0 = 0;
    *out_y0 = 0;
    const float spread = params->m_Spread;
    // The spread becomes a divisor and the padding, so it must be finite and positive. This
    // precedes the empty test, so a bad spread fails even for an outline without commands.
    if (!isfinite(spread) || spread <= 0.0f || spread >= 2147483648.0f)
        return FONT_RESULT_ERROR;
    if (outline->m_CommandCount == 0)
        return FONT_RESULT_OK;

    SegmentList list = {(FontSDFSegment*)malloc(sizeof(FontSDFSegment) * outline->m_CommandCount), 0};
    if (!list.m_Segments)
        return FONT_RESULT_ERROR;
    BuildSegments(outline, params->m_Scale, &list);
    if (list.m_Count == 0)
    {
        free(list.m_Segments);
        return FONT_RESULT_OK;
    }

    // Stays an error unless a branch below succeeds, which covers sizes that do not fit, a failed
    // allocation and a failed fill.
    FontResult result = FONT_RESULT_ERROR;
    float* transitions = 0;
    float min_x, min_y, max_x, max_y;
    if (list.m_Segments[list.m_Count - 1].m_Contour > 0 && !ResolveOverlaps(list.m_Segments, list.m_Count, &transitions))
    {
        free(list.m_Segments);
        return FONT_RESULT_ERROR;
    }
    if (!FontGetOutlineBounds(outline, &min_x, &min_y, &max_x, &max_y))
    {
        result = FONT_RESULT_OK;
    }
    else
    {
        const float scale = params->m_Scale;
        int64_t pad = (int64_t)ceilf(spread);
        // Box in whole pixels, before padding. x from 0.3 to 9.2 with spread 2.5 gives 0 to 10 and
        // pad 3, hence x0 = -3, x1 = 13 and width 16. In y the flip turns max_y into the top edge.
        double fx0 = floor((double)(min_x * scale)), fx1 = ceil((double)(max_x * scale));
        double fy0 = floor((double)(-(max_y * scale))), fy1 = ceil((double)(-(min_y * scale)));
        const double limit = 4294967295.0;
        uint32_t channels = (params->m_Mode == FONT_SDF_MODE_BITMAP && params->m_OutlineWidth > 0.0f) ? 2 : 1;
        // Tested before the casts below, because converting NaN or an out-of-range double to an
        // integer is undefined.
        bool finite = isfinite(fx0) && isfinite(fx1) && isfinite(fy0) && isfinite(fy1) && fabs(fx0) < limit &&
                      fabs(fx1) < limit && fabs(fy0) < limit && fabs(fy1) < limit;
        int64_t x0 = finite ? (int64_t)fx0 - pad : 0, x1 = finite ? (int64_t)fx1 + pad : 0;
        int64_t y0 = finite ? (int64_t)fy0 - pad : 0, y1 = finite ? (int64_t)fy1 + pad : 0;
        int64_t width = x1 - x0, height = y1 - y0;
        // Halved for two channels so that the byte count still fits the 32-bit m_DataSize. The
        // side limits below match the 16-bit m_Width and m_Height.
        uint64_t max_pixels = 0xFFFFFFFFull >> (channels == 2 ? 1 : 0);
        bool fits = finite && width > 0 && height > 0 && width <= 0xFFFF && height <= 0xFFFF &&
                    (uint64_t)width * (uint64_t)height <= max_pixels && x0 >= INT32_MIN && y0 >= INT32_MIN;
        uint8_t* data = fits ? (uint8_t*)calloc((size_t)(width * height * channels), 1) : 0;
        if (data)
        {
            if (GenerateDistanceField(list.m_Segments, list.m_Count, transitions, (int)x0, (int)y0, (uint32_t)width,
                                      (uint32_t)height, params, channels, spread * spread, 63.75f / spread, data))
            {
                // From here the pixels belong to out, to be released with FontSDFFree.
                out->m_Data = data;
                out->m_DataSize = (uint32_t)(width * height * channels);
                out->m_Width = (uint16_t)width;
                out->m_Height = (uint16_t)height;
                out->m_Channels = (uint8_t)channels;
                out->m_Flags = 0;
                *out_x0 = (int)x0;
                *out_y0 = (int)y0;
                result = FONT_RESULT_OK;
            }
            else
            {
                free(data);
            }
        }
    }
    // Kept until now because the fill reads it; null if no contours met, which free accepts.
    free(transitions);
    free(list.m_Segments);
    return result;
}
