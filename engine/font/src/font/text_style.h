/*
 * Plain data for styled text: render styles, animated effects and decorations over ranges. A
 * render style carries bits that tell which of its values are set, and TextApplyStyle lays one
 * style over another by the values set. A span marks text by start and length and refers to its
 * effects by a first index and a count. Each effect has a range of its own and a type that tells
 * which union member holds its parameters.
 */
#ifndef DM_TEXT_STYLE_H
#define DM_TEXT_STYLE_H

#include <stdint.h>

// Render styles, animated effects and decorations of text ranges.

enum TextStyleFlags : uint32_t
{
    // One bit per value, so flags combine with or: face colour and font size together give 0x003.
    TEXT_STYLE_FACE_COLOR    = 0x001,
    TEXT_STYLE_FONT_SIZE     = 0x002,
    TEXT_STYLE_OUTLINE_COLOR = 0x004,
    TEXT_STYLE_OUTLINE_WIDTH = 0x008,
    TEXT_STYLE_SHADOW_COLOR  = 0x010,
    TEXT_STYLE_SHADOW_X      = 0x020,
    TEXT_STYLE_SHADOW_Y      = 0x040,
    TEXT_STYLE_SHADOW_BLUR   = 0x080,
    TEXT_STYLE_OUTLINE_ALPHA = 0x100,
    TEXT_STYLE_SHADOW_ALPHA  = 0x200,
};

enum TextFontSizeUnit : uint32_t
{
    TEXT_FONT_SIZE_ABSOLUTE = 0,
    TEXT_FONT_SIZE_MULTIPLY = 1,
    TEXT_FONT_SIZE_ADD      = 2,
};

struct TextRenderStyle
{
    float    m_FaceColor[4];
    float    m_OutlineColor[4];
    float    m_ShadowColor[4];
    float    m_FontSize;
    float    m_OutlineWidth;
    float    m_ShadowX;
    float    m_ShadowY;
    float    m_ShadowBlur;
    float    m_OutlineAlpha;
    float    m_ShadowAlpha;
    uint32_t m_Flags;  // TextStyleFlags
    // The unit has no bit among TextStyleFlags, so it has to travel with m_FontSize.
    uint32_t m_FontSizeUnit;
};

enum TextEffectType : uint16_t
{
    TEXT_EFFECT_GRADIENT = 0,
    TEXT_EFFECT_WAVE     = 1,
    TEXT_EFFECT_JITTER   = 2,
};

struct TextEffectGradient
{
    float   m_Colors[4][4];
    float   m_Speed;  // cycles per second
    uint8_t m_Mode;
    uint8_t m_Fit;
};

struct TextEffectWave
{
    float   m_Amplitude;
    float   m_Speed;
    float   m_Wavelength;  // glyphs
    uint8_t m_Fit;         // 1: all glyphs in phase
};

struct TextEffectJitter
{
    float   m_Amplitude;
    float   m_Speed;
    uint8_t m_Fit;  // 1: one random stream for the range
};

struct TextEffect
{
    // The members share storage, and m_Fit lies at a different offset in each: with four-byte
    // floats, 69 in the gradient, 12 in the wave and 8 in the jitter. Read it only through the
    // member that m_Type names.
    union
    {
        TextEffectGradient m_Gradient;
        TextEffectWave     m_Wave;
        TextEffectJitter   m_Jitter;
    };
    uint32_t m_RangeStart;
    uint32_t m_RangeLength;
    uint16_t m_Type;  // TextEffectType
};

enum TextDecorationFlags : uint8_t
{
    TEXT_DECORATION_UNDERLINE     = 1,
    TEXT_DECORATION_STRIKETHROUGH = 2,
};

struct TextNamedStyleDecoration
{
    uint8_t m_Flags;  // TextDecorationFlags
    uint8_t m_UnderlinePattern;
    uint8_t m_StrikethroughPattern;
};

struct TextStyleSpan
{
    uint32_t m_TextStart;
    uint32_t m_TextLength;
    uint16_t m_Style;
    // With the top value taken, 65534 is the largest index a span can give.
    uint16_t m_FirstEffect;  // 0xFFFF: none
    uint16_t m_EffectCount;
    uint8_t  m_DecorationFlags;
    uint8_t  m_OwnDecorationFlags;
    uint8_t  m_UnderlinePattern;
    uint8_t  m_StrikethroughPattern;
    uint16_t m_ForcedDecoration;
};

struct TextGlyphFaceColors
{
    float m_Colors[4][4];
};

struct TextGlyphRenderData
{
    float    m_FaceColors[4][4];
    float    m_OutlineColor[4];
    float    m_ShadowColor[4];
    float    m_OffsetX;
    float    m_OffsetY;
    float    m_OutlineWidth;
    float    m_ShadowX;
    float    m_ShadowY;
    float    m_ShadowBlur;
    uint32_t m_Flags;
};

// Copies every field B sets over M (colours clear the alpha given before).
void TextApplyStyle(TextRenderStyle* merged, const TextRenderStyle& style);

#endif
