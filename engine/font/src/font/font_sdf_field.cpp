// Scanline pass of the distance-field generator: inside/outside from sorted
// crossings, exact distances to lines and curves by polynomial roots.

#include <float.h>
#include <math.h>
#include <stdlib.h>

#include "font/font_sdf_private.h"

namespace
{
    // A scanline's meeting point with one segment. GenerateDistanceField gathers these for a row,
    // sorts them by x and takes each direction off the winding as the pixel walk passes it. The
    // sign of a pixel comes from these alone, while its magnitude comes from the separate distance
    // pass.
    struct Crossing
    {
        float   x;
        int32_t direction;
    };

    // The distance polynomials have degree 3 or 5, so at most five distinct roots are expected;
    // the arrays of this size leave room to spare.
    static const uint32_t MAX_ROOTS = 8;
    // Refinement steps of a scanline crossing. Eight leave the crossing of a
    // curve near its horizontal end off by enough to flip a pixel's sign.
    static const int CROSSING_ITERATIONS = 24;

    // Ascending x for qsort. Crossings at equal x may land in either order, because both are
    // consumed before the same pixel is signed.
    static int CompareCrossings(const void* a, const void* b)
    {
        float xa = ((const Crossing*)a)->x, xb = ((const Crossing*)b)->x;
        return xa < xb ? -1 : (xa > xb ? 1 : 0);
    }

    static double Horner(const double* power, uint32_t degree, double t)
    {
        double v = power[degree];
        for (uint32_t i = degree; i-- > 0;)
            v = v * t + power[i];
        return v;
    }

    // Derivative by the same nested scheme as Horner, with each coefficient multiplied by its
    // exponent as it is folded in. For degree 3 it builds ((3a3)t + 2a2)t + a1. The degree must be
    // at least 1, as the unsigned loop counter starts at degree - 1.
    static double HornerDerivative(const double* power, uint32_t degree, double t)
    {
        double v = degree * power[degree];
        for (uint32_t i = degree - 1; i >= 1; --i)
            v = v * t + i * power[i];
        return v;
    }

    // Expands (B(t) - P) · B'(t), half the derivative of the squared distance from P to the curve.
    // Its roots are the parameters where the line to P is perpendicular to the curve, so an
    // interior nearest point is among them. Coefficients are stored lowest power first: a
    // quadratic gives a cubic in out[0..3], and a cubic gives a quintic in out[0..5].
    static void BuildDistancePolynomial(double px, double py, const FontSDFSegment& s, double out[6])
    {
        // Moving the pixel to the origin changes just the constant term of the curve, so m_A, m_B
        // and m_C serve all pixels unchanged.
        double d0x = s.m_Points[0].x - px, d0y = s.m_Points[0].y - py;
        double ax = s.m_A.x, ay = s.m_A.y, bx = s.m_B.x, by = s.m_B.y, cx = s.m_C.x, cy = s.m_C.y;
        if (s.m_Type == FONT_SDF_SEGMENT_QUADRATIC)
        {
            out[0] = bx * d0x + by * d0y;
            out[1] = 2 * (ax * d0x + ay * d0y) + (bx * bx + by * by);
            out[2] = 3 * (ax * bx + ay * by);
            out[3] = 2 * (ax * ax + ay * ay);
            return;
        }
        out[0] = cx * d0x + cy * d0y;
        out[1] = 2 * (bx * d0x + by * d0y) + (cx * cx + cy * cy);
        out[2] = 3 * ((bx * cx + by * cy) + (ax * d0x + ay * d0y));
        out[3] = 4 * (ax * cx + ay * cy) + 2 * (bx * bx + by * by);
        out[4] = 5 * (ax * bx + ay * by);
        out[5] = 3 * (ax * ax + ay * ay);
    }

    // Multiplies and divides in turn, so each partial result is itself a binomial coefficient. For
    // n = 5, k = 2 it goes 1, 4, 10. Needs k <= n, since n - k is unsigned.
    static double Binomial(uint32_t n, uint32_t k)
    {
        double r = 1;
        for (uint32_t i = 1; i <= k; ++i)
            r = r * (n - k + i) / i;
        return r;
    }

    // Rewrites the polynomial in the Bernstein basis on [0, 1], where the signs of the
    // coefficients bound the number of roots. For t² at degree 3 the result is 0, 0, 1/3, 1. The
    // first and last coefficients equal the values at t = 0 and t = 1.
    static void ConvertPolynomialToBernstein(const double* power, uint32_t degree, double* bernstein)
    {
        for (uint32_t i = 0; i <= degree; ++i)
        {
            double b = 0;
            for (uint32_t j = 0; j <= i; ++j)
                b += (Binomial(i, j) / Binomial(degree, j)) * power[j];
            bernstein[i] = b;
        }
    }

    // By Descartes' rule for Bernstein coefficients, zero changes means no root inside the
    // interval and one change means exactly one. A higher count is only an upper bound, which is
    // why FindBernsteinRoots splits in that case.
    static uint32_t CountSignChanges(const double* bernstein, uint32_t degree)
    {
        double largest = 0;
        for (uint32_t i = 0; i <= degree; ++i)
            largest = fmax(largest, fabs(bernstein[i]));
        // The threshold scales with the largest coefficient, so rounding noise around zero does
        // not count as a sign. An all-zero polynomial has every coefficient skipped and reports no
        // changes.
        double eps = 1e-12 * largest;
        uint32_t changes = 0;
        int prev_sign = 0;
        for (uint32_t i = 0; i <= degree; ++i)
        {
            if (fabs(bernstein[i]) <= eps)
                continue;
            int sign = bernstein[i] < 0 ? -1 : 1;
            if (prev_sign != 0 && sign != prev_sign)
                ++changes;
            prev_sign = sign;
        }
        return changes;
    }

    // Seven bisections on [lo, hi] (whose ends differ in sign), the midpoint,
    // then one Newton step kept only when strictly inside the final bracket.
    static double RefineRoot(const double* power, uint32_t degree, double lo, double hi)
    {
        double f_lo = Horner(power, degree, lo);
        for (int i = 0; i < 7; ++i)
        {
            // Seven halvings of [0, 1] leave a bracket 1/128 wide, narrow enough in ordinary cases
            // for one Newton step to gain most of the remaining precision.
            double mid = (lo + hi) * 0.5;
            double f_mid = Horner(power, degree, mid);
            if ((f_mid < 0) == (f_lo < 0))
            {
                lo = mid;
                f_lo = f_mid;
            }
            else
            {
                hi = mid;
            }
        }
        double t = (lo + hi) * 0.5;
        double slope = HornerDerivative(power, degree, t);
        // A flat tangent would divide by zero; the bracket's midpoint is kept instead.
        if (slope != 0)
        {
            double next = t - Horner(power, degree, t) / slope;
            if (next > lo && next < hi)
                t = next;
        }
        return t;
    }

    // Isolates roots by recursive halving. bernstein describes the polynomial on [lo, hi] alone,
    // while power stays the polynomial over the full range and is what gets evaluated. Roots are
    // appended to roots in ascending order of interval, with *root_count set to its starting value
    // by the caller.
    static void FindBernsteinRoots(const double* bernstein, const double* power, uint32_t degree, double lo, double hi,
                                   int depth, double* roots, uint32_t* root_count)
    {
        uint32_t changes = CountSignChanges(bernstein, degree);
        if (changes == 0)
            return;
        if (changes > 1)
        {
            // At depth 20 the interval is 2^-20 of the original, about a millionth. Roots too
            // close to be told apart there, such as a double root, end the recursion without being
            // recorded.
            if (depth >= 20)
                return;
            double left[6], right[6], work[6];
            for (uint32_t i = 0; i <= degree; ++i)
                work[i] = bernstein[i];
            // De Casteljau subdivision at the midpoint. Each level averages neighbours; the first
            // entry of each level becomes a left coefficient and the last a right one.
            // Coefficients 0, 2, 4 split into 0, 1, 2 and 2, 3, 4.
            for (uint32_t level = 0; level <= degree; ++level)
            {
                left[level] = work[0];
                right[degree - level] = work[degree - level];
                for (uint32_t i = 0; i + level < degree; ++i)
                    work[i] = (work[i] + work[i + 1]) * 0.5;
            }
            double mid = (lo + hi) * 0.5;
            FindBernsteinRoots(left, power, degree, lo, mid, depth + 1, roots, root_count);
            FindBernsteinRoots(right, power, degree, mid, hi, depth + 1, roots, root_count);
            return;
        }
        // RefineRoot bisects on values of the power form, so those must differ in sign at the
        // ends, whatever the Bernstein count says.
        if ((Horner(power, degree, lo) < 0) == (Horner(power, degree, hi) < 0))
            return;
        double t = RefineRoot(power, degree, lo, hi);
        // The ends are left out because the distance functions test u = 0 and u = 1 themselves.
        // Written as a negation, the test also rejects NaN.
        if (!(t > 0.0 && t < 1.0))
            return;
        // Neighbouring halves can converge on their shared end from both sides; such a root is
        // stored once.
        for (uint32_t i = 0; i < *root_count; ++i)
            if (fabs(roots[i] - t) < 1e-7)
                return;
        if (*root_count < MAX_ROOTS)
            roots[(*root_count)++] = t;
    }

    // Tells whether RefineRoot can run on the whole of [0, 1] with no subdivision: one sign change
    // in the Bernstein form and opposite signs at the ends.
    static bool HasSingleIsolatedRoot(const double* power, uint32_t degree)
    {
        double bernstein[6];
        ConvertPolynomialToBernstein(power, degree, bernstein);
        if (CountSignChanges(bernstein, degree) != 1)
            return false;
        return (Horner(power, degree, 0.0) < 0) != (Horner(power, degree, 1.0) < 0);
    }

    // Shortcut for two pixels at once. When both polynomials have a single isolated root, it
    // yields the same values FindBernsteinRoots would reach at depth 0. If either fails the test,
    // out is left unset and the caller must solve both the long way.
    static bool FindPolynomialRootPair(const double* first, const double* second, uint32_t degree, double out[2])
    {
        if (!HasSingleIsolatedRoot(first, degree) || !HasSingleIsolatedRoot(second, degree))
            return false;
        out[0] = RefineRoot(first, degree, 0.0, 1.0);
        out[1] = RefineRoot(second, degree, 0.0, 1.0);
        return true;
    }

    static void FindRoots(const double* power, uint32_t degree, double* roots, uint32_t* count)
    {
        double bernstein[6];
        ConvertPolynomialToBernstein(power, degree, bernstein);
        *count = 0;
        FindBernsteinRoots(bernstein, power, degree, 0.0, 1.0, 0, roots, count);
    }

    static double DistanceSqAt(const FontSDFSegment& s, double px, double py, double u)
    {
        double x, y;
        EvaluateSegmentPointD(s, u, &x, &y);
        return (px - x) * (px - x) + (py - y) * (py - y);
    }

    // Takes the least squared distance over both ends and the interior roots. The ends are needed
    // because the nearest point may lie there without the derivative being zero, and they also
    // give an answer when count is 0. Roots that mark a local maximum do no harm under the
    // minimum.
    static float PointCurveDistanceSquaredFromRoots(double px, double py, const FontSDFSegment& s, const double* roots, uint32_t count)
    {
        FontOutlinePoint end = SegmentEnd(s);
        double best = (px - s.m_Points[0].x) * (px - s.m_Points[0].x) + (py - s.m_Points[0].y) * (py - s.m_Points[0].y);
        best = fmin(best, (px - end.x) * (px - end.x) + (py - end.y) * (py - end.y));
        for (uint32_t i = 0; i < count; ++i)
            best = fmin(best, DistanceSqAt(s, px, py, roots[i]));
        return (float)best;
    }

    // Candidates at the visible ones of u = 0, the roots and 1, and at every
    // transition (the visible ends of the hidden stretches).
    static float PointVariableCurveDistanceSquaredFromRoots(double px, double py, const FontSDFSegment& s, const double* roots,
                                                            uint32_t count, const float* transitions)
    {
        double best = FLT_MAX;
        if (IsSegmentVisibleAt(s, transitions, 0.0))
            best = fmin(best, DistanceSqAt(s, px, py, 0.0));
        for (uint32_t i = 0; i < count; ++i)
            if (IsSegmentVisibleAt(s, transitions, roots[i]))
                best = fmin(best, DistanceSqAt(s, px, py, roots[i]));
        if (IsSegmentVisibleAt(s, transitions, 1.0))
            best = fmin(best, DistanceSqAt(s, px, py, 1.0));
        for (uint32_t i = 0; i < s.m_TransitionCount; ++i)
            best = fmin(best, DistanceSqAt(s, px, py, transitions[s.m_FirstTransition + i]));
        return (float)best;
    }

    // Only a partly hidden segment has to test its candidates for visibility; the others skip the
    // transition table altogether.
    static float CurveDistanceSq(double px, double py, const FontSDFSegment& s, const double* roots, uint32_t count,
                                 const float* transitions)
    {
        if (s.m_Visibility == FONT_SDF_PARTLY_HIDDEN)
            return PointVariableCurveDistanceSquaredFromRoots(px, py, s, roots, count, transitions);
        return PointCurveDistanceSquaredFromRoots(px, py, s, roots, count);
    }

    // Projects the pixel onto the line and clamps to its ends. For the line (0, 0) to (4, 0) and
    // the pixel (5, 3), t = 20/16 = 1.25 is clamped to 1, which gives 1 + 9 = 10.
    static float LineDistanceSq(double px, double py, const FontSDFSegment& s, const float* transitions)
    {
        double x0 = s.m_Points[0].x, y0 = s.m_Points[0].y;
        double dx = (double)s.m_Points[1].x - x0, dy = (double)s.m_Points[1].y - y0;
        double t = (dx * (px - x0) + dy * (py - y0)) / (dx * dx + dy * dy);
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        if (s.m_Visibility != FONT_SDF_PARTLY_HIDDEN)
        {
            double cx = x0 + t * dx - px, cy = y0 + t * dy - py;
            return (float)(cx * cx + cy * cy);
        }
        // Distance grows steadily away from the projection, so the nearest point of a visible
        // stretch is either the clamped projection or an end of that stretch. Those ends are 0, 1
        // or a transition.
        double candidates[3] = {0.0, t, 1.0};
        double best = FLT_MAX;
        for (int i = 0; i < 3; ++i)
            if (IsSegmentVisibleAt(s, transitions, candidates[i]))
                best = fmin(best, DistanceSqAt(s, px, py, candidates[i]));
        for (uint32_t i = 0; i < s.m_TransitionCount; ++i)
            best = fmin(best, DistanceSqAt(s, px, py, transitions[s.m_FirstTransition + i]));
        return (float)best;
    }

    // Lower bound for the squared distance to the segment, zero inside its box. With m_MinX = 2
    // and m_MaxX = 5, both px = 0 and px = 7 give dx = 2.
    static float BoxDistanceSq(const FontSDFSegment& s, float px, float py)
    {
        float dx = fmaxf(fmaxf(s.m_MinX - px, 0.0f), px - s.m_MaxX);
        float dy = fmaxf(fmaxf(s.m_MinY - py, 0.0f), py - s.m_MaxY);
        return dx * dx + dy * dy;
    }

    // What one segment needs to update one pixel row. m_Row holds the smallest squared distance
    // found so far per column, and m_Y is the height of the row's pixel centres.
    struct RowContext
    {
        const FontSDFSegment* m_Segment;
        const float*          m_Transitions;
        float*                m_Row;
        int                   m_X0;
        float                 m_Y;
    };

    // Handles the one column left over when AccumulateSegment finds an odd number of columns to
    // solve.
    static void SolveCurveColumn(const RowContext& ctx, uint32_t column)
    {
        const FontSDFSegment& s = *ctx.m_Segment;
        uint32_t degree = s.m_Type == FONT_SDF_SEGMENT_QUADRATIC ? 3 : 5;
        double px = (double)ctx.m_X0 + column + 0.5, py = ctx.m_Y;
        double power[6], roots[MAX_ROOTS];
        uint32_t count;
        BuildDistancePolynomial(px, py, s, power);
        FindRoots(power, degree, roots, &count);
        ctx.m_Row[column] = fminf(ctx.m_Row[column], CurveDistanceSq(px, py, s, roots, count, ctx.m_Transitions));
    }

    // Solves two columns of a curve together to try the single-root shortcut on both. The columns
    // need not be adjacent, as skipped ones may lie between them.
    static void SolveCurveColumnPair(const RowContext& ctx, uint32_t first, uint32_t second)
    {
        const FontSDFSegment& s = *ctx.m_Segment;
        uint32_t degree = s.m_Type == FONT_SDF_SEGMENT_QUADRATIC ? 3 : 5;
        double px[2] = {(double)ctx.m_X0 + first + 0.5, (double)ctx.m_X0 + second + 0.5}, py = ctx.m_Y;
        double power[2][6], pair[2];
        BuildDistancePolynomial(px[0], py, s, power[0]);
        BuildDistancePolynomial(px[1], py, s, power[1]);
        uint32_t columns[2] = {first, second};
        bool paired = FindPolynomialRootPair(power[0], power[1], degree, pair);
        for (int i = 0; i < 2; ++i)
        {
            double roots[MAX_ROOTS];
            uint32_t count = 1;
            if (paired)
                roots[0] = pair[i];
            else
            {
                double bernstein[6];
                ConvertPolynomialToBernstein(power[i], degree, bernstein);
                count = 0;
                FindBernsteinRoots(bernstein, power[i], degree, 0.0, 1.0, 0, roots, &count);
            }
            float d = CurveDistanceSq(px[i], py, s, roots, count, ctx.m_Transitions);
            ctx.m_Row[columns[i]] = fminf(ctx.m_Row[columns[i]], d);
        }
    }

    // Lowers the row's squared distances wherever this segment is nearer. Box tests weed out
    // columns first; lines are solved at once, and curve columns are held back until two can go to
    // SolveCurveColumnPair.
    static void AccumulateSegment(const RowContext& ctx, uint32_t width, float spread)
    {
        const FontSDFSegment& s = *ctx.m_Segment;
        // Column c has its centre at m_X0 + c + 0.5, hence the 0.5. With m_MinX = 10, m_MaxX = 12,
        // spread 4 and m_X0 = 0, begin is floor(5.5) = 5 and end is ceil(15.5) + 1 = 17, one past
        // the last column.
        double begin_d = floor((double)s.m_MinX - spread - ctx.m_X0 - 0.5);
        // The floor of -1 keeps end at 0 or above for a segment left of the image, so the
        // conversion to unsigned is defined and the loop is empty.
        double end_d = fmax(ceil((double)s.m_MaxX + spread - ctx.m_X0 - 0.5), -1.0) + 1.0;
        uint32_t begin = begin_d <= 0 ? 0 : (begin_d >= width ? width : (uint32_t)begin_d);
        uint32_t end = end_d >= width ? width : (uint32_t)end_d;
        bool pending = false;
        uint32_t pending_column = 0;
        for (uint32_t c = begin; c < end; ++c)
        {
            float px = (float)((double)ctx.m_X0 + c + 0.5);
            // The segment cannot come closer than its box, so a column already at or below that
            // bound is done. This avoids most root finding.
            if (ctx.m_Row[c] <= BoxDistanceSq(s, px, ctx.m_Y))
                continue;
            if (s.m_Type == FONT_SDF_SEGMENT_LINE)
            {
                ctx.m_Row[c] = fminf(ctx.m_Row[c], LineDistanceSq((double)ctx.m_X0 + c + 0.5, ctx.m_Y, s, ctx.m_Transitions));
                continue;
            }
            if (!pending)
            {
                pending = true;
                pending_column = c;
                continue;
            }
            SolveCurveColumnPair(ctx, pending_column, c);
            pending = false;
        }
        if (pending)
            SolveCurveColumn(ctx, pending_column);
    }

    // Turns a signed distance in pixels, positive inside, into a byte. With m_Edge = 128 and k =
    // 16, d = 2 gives 160, and d = -10 gives -32, clamped to 0. k matters in distance-field mode
    // only.
    static uint8_t EncodeDistance(const FontSDFParams* params, float d, float k)
    {
        if (params->m_Mode == FONT_SDF_MODE_DISTANCE_FIELD)
        {
            float v = d * k + params->m_Edge;
            v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
            return (uint8_t)(int)(v + 0.5f);
        }
        if (params->m_Antialias)
        {
            // Coverage ramps over one pixel centred on the outline: d = -0.5 gives 0, d = 0 gives
            // 128 and d = 0.5 gives 255.
            float c = d + 0.5f;
            c = c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
            return (uint8_t)(int)(c * 255.0f + 0.5f);
        }
        return d >= 0.0f ? 255 : 0;
    }
}

// Needs a segment whose ends differ in y, with y between them; the caller's range test ensures
// both. Lines are interpolated directly. Curves use Newton's method inside a bracket that shrinks
// each round, so a poor step cannot leave the segment.
float FindCurveCrossingX(const FontSDFSegment& s, float y)
{
    const FontOutlinePoint p0 = s.m_Points[0];
    if (s.m_Type == FONT_SDF_SEGMENT_LINE)
    {
        float ratio = (y - p0.y) / (s.m_Points[1].y - p0.y);
        return (float)(p0.x + ((double)s.m_Points[1].x - p0.x) * ratio);
    }
    const bool cubic = s.m_Type == FONT_SDF_SEGMENT_CUBIC;
    double t = (y - p0.y) / (SegmentEnd(s).y - p0.y);
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < CROSSING_ITERATIONS; ++i)
    {
        double yt = cubic ? (((double)s.m_A.y * t + s.m_B.y) * t + s.m_C.y) * t + p0.y : ((double)s.m_A.y * t + s.m_B.y) * t + p0.y;
        if (yt == y)
            break;
        // m_Direction is 1 when y grows with t and -1 when it falls, so the comparison flips for
        // falling segments and the root stays between lo and hi.
        if ((yt < y) != (s.m_Direction < 1))
            lo = t;
        else
            hi = t;
        double slope = cubic ? (3.0 * s.m_A.y * t + 2.0 * s.m_B.y) * t + s.m_C.y : 2.0 * s.m_A.y * t + s.m_B.y;
        // A zero slope yields lo, which fails the strict test on the next line and so falls back
        // to bisection.
        double next = slope == 0.0 ? lo : t - (yt - y) / slope;
        t = (next > lo && next < hi) ? next : (lo + hi) * 0.5;
    }
    double x = cubic ? (((double)s.m_A.x * t + s.m_B.x) * t + s.m_C.x) * t + p0.x : ((double)s.m_A.x * t + s.m_B.x) * t + p0.x;
    return (float)x;
}

// Each row runs in three steps: collect nearby segments and crossings, reduce the row to its least
// squared distances, then walk the pixels to apply the sign and encode. Needs at least one segment
// and one column, since malloc may answer a zero size with null, which counts as failure here.
bool GenerateDistanceField(const FontSDFSegment* segments, uint32_t segment_count, const float* transitions, int x0, int y0,
                           uint32_t width, uint32_t height, const FontSDFParams* params, uint32_t channels, float spread_sq,
                           float k, uint8_t* out)
{
    // A y-monotonic segment crosses a scanline at most once, so one slot per segment is enough.
    Crossing* crossings = (Crossing*)malloc(sizeof(Crossing) * segment_count);
    uint32_t* active = (uint32_t*)malloc(sizeof(uint32_t) * segment_count);
    float* row = (float*)malloc(sizeof(float) * width);
    if (!crossings || !active || !row)
    {
        free(crossings);
        free(active);
        free(row);
        return false;
    }
    const float spread = params->m_Spread;
    for (uint32_t r = 0; r < height; ++r)
    {
        const float y = (float)(y0 + (int64_t)r) + 0.5f;
        uint32_t active_count = 0, crossing_count = 0;
        int winding = 0;
        for (uint32_t i = 0; i < segment_count; ++i)
        {
            const FontSDFSegment& s = segments[i];
            // Hidden segments give no distances, as they are not on the visible boundary, yet they
            // still reach the crossing test below because the winding number needs the full
            // outline.
            if (y >= s.m_MinY - spread && y <= s.m_MaxY + spread && s.m_Visibility != FONT_SDF_HIDDEN)
                active[active_count++] = i;
            if (s.m_Direction == 0)
                continue;
            float sy = s.m_Points[0].y, ey = SegmentEnd(s).y;
            // The range includes the lower y and excludes the upper, so a joint shared by two
            // segments counts once. At y = 4.5, a segment spanning 0 to 4.5 is skipped and its
            // neighbour spanning 4.5 to 9 is taken.
            if (y >= fminf(sy, ey) && y < fmaxf(sy, ey))
            {
                crossings[crossing_count].x = FindCurveCrossingX(s, y);
                crossings[crossing_count].direction = s.m_Direction;
                ++crossing_count;
                winding += s.m_Direction;
            }
        }
        qsort(crossings, crossing_count, sizeof(Crossing), CompareCrossings);

        // Starting at spread_sq caps the distance and lets the box test discard segments farther
        // away than that.
        for (uint32_t c = 0; c < width; ++c)
            row[c] = spread_sq;
        for (uint32_t i = 0; i < active_count; ++i)
        {
            RowContext ctx = {&segments[active[i]], transitions, row, x0, y};
            AccumulateSegment(ctx, width, spread);
        }

        uint32_t next = 0;
        for (uint32_t c = 0; c < width; ++c)
        {
            float px = (float)(x0 + (int64_t)c) + 0.5f;
            // winding starts as the sum over the row and loses each crossing at or left of the
            // pixel, leaving the sum of those to the right. With +1 at x = 2 and -1 at x = 6, it
            // is -1 at 2.5 (inside) and 0 at 6.5 (outside). Both px and the sorted crossings
            // ascend, so next never moves back.
            while (next < crossing_count && crossings[next].x <= px)
                winding -= crossings[next++].direction;
            float d = sqrtf(row[c]);
            if (winding == 0)
                d = -d;
            size_t i = ((size_t)r * width + c) * channels;
            out[i] = EncodeDistance(params, d, k);
            // Adding the width moves the edge outwards: with m_OutlineWidth = 2, a pixel at d =
            // -1.5 becomes 0.5 and counts as inside.
            if (channels == 2)
                out[i + 1] = EncodeDistance(params, d + params->m_OutlineWidth, k);
        }
    }
    free(crossings);
    free(active);
    free(row);
    return true;
}
