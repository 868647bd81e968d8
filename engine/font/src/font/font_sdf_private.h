#ifndef DM_FONT_SDF_PRIVATE_H
#define DM_FONT_SDF_PRIVATE_H

// The distance-field generator's segment model. Any thread.

#include <stdint.h>

#include "font/font_sdf.h"

// The distance-field generator's segment model, shared by the overlap
// analysis and the scanline pass.

enum FontSDFSegmentType : uint32_t
{
    FONT_SDF_SEGMENT_LINE      = 0,
    FONT_SDF_SEGMENT_QUADRATIC = 1,
    FONT_SDF_SEGMENT_CUBIC     = 2,
};

enum FontSDFVisibility : uint32_t
{
    FONT_SDF_VISIBLE        = 0,
    FONT_SDF_HIDDEN         = 1,
    FONT_SDF_PARTLY_HIDDEN  = 2,
};

// One outline piece in pixel space, y down.
struct FontSDFSegment
{
    FontOutlinePoint   m_Points[4];
    FontOutlinePoint   m_A;  // power coefficients
    FontOutlinePoint   m_B;
    FontOutlinePoint   m_C;
    float              m_MinX;
    float              m_MinY;
    float              m_MaxX;
    float              m_MaxY;
    FontSDFSegmentType m_Type;
    uint32_t           m_Visibility;  // FontSDFVisibility
    uint32_t           m_FirstTransition;
    uint32_t           m_TransitionCount;
    uint32_t           m_Contour;
    int32_t            m_Direction;
    uint8_t            m_NormalProbe;
    uint8_t            m_FirstSampleStatus;
};

inline FontOutlinePoint SegmentEnd(const FontSDFSegment& s)
{
    return s.m_Points[s.m_Type == FONT_SDF_SEGMENT_LINE ? 1 : (s.m_Type == FONT_SDF_SEGMENT_QUADRATIC ? 2 : 3)];
}

// B(t) in double precision.
void EvaluateSegmentPointD(const FontSDFSegment& s, double t, double* x, double* y);
FontOutlinePoint EvaluateSegmentPoint(const FontSDFSegment& s, double t);

// x where a y-monotonic segment crosses height y.
float FindCurveCrossingX(const FontSDFSegment& s, float y);

// True where a partly hidden segment lies on the boundary at parameter u.
bool IsSegmentVisibleAt(const FontSDFSegment& s, const float* transitions, double u);

// Nonzero-rule winding number of the full outline at (x, y).
int WindingNumber(const FontSDFSegment* segments, uint32_t count, float x, float y);

// Fills out (width × height × channels bytes). False when scratch memory
// cannot be had.
bool GenerateDistanceField(const FontSDFSegment* segments, uint32_t segment_count, const float* transitions, int x0, int y0,
                           uint32_t width, uint32_t height, const FontSDFParams* params, uint32_t channels, float spread_sq,
                           float k, uint8_t* out);

#endif
