/*
 * Shared fixtures for text layout tests: a collection with one font of fixed metrics, so that
 * expected sizes are simple arithmetic, the settings to lay text out with, an owner that releases
 * the resulting layout, and a long text with its checks. A test builds the bank, lays out code
 * points with its collection and some settings, and stores the result in the owner. The helpers
 * sit in an unnamed namespace, so each source that includes them gets its own copy.
 */
#ifndef DM_TEXT_TEST_UTIL_H
#define DM_TEXT_TEST_UTIL_H

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

#include "dlib/array.h"
#include "dlib/hash.h"
#include "font/font_collection.h"
#include "font/font_glyph_bank.h"
#include "font/text_layout.h"

namespace
{
    // A glyph bank of fixed-width glyphs (advance and width 2, no bearing),
    // ascent 8 and descent 2, for the code points given, in one collection.
    struct FixedBank
    {
        // A glyph's index is its position here; both callbacks read this list through the context
        // pointer.
        std::vector<uint32_t>  m_Codepoints;
        FontGlyphBankProvider  m_Provider;
        Font*                  m_Font;
        FontCollection*        m_Collection;

        explicit FixedBank(const std::string& chars = " abcdefghijklmnopqrstuvwxyz~")
        {
            // Each byte is taken as one code point, without UTF-8 decoding. The unsigned type
            // keeps bytes above 127 from turning into huge values by sign extension.
            for (unsigned char c : chars)
                m_Codepoints.push_back(c);
            std::sort(m_Codepoints.begin(), m_Codepoints.end());
            memset(&m_Provider, 0, sizeof(m_Provider));
            // The callbacks capture nothing and find their data through this pointer, so the bank
            // must stay at one address while the font lives.
            m_Provider.m_Context = this;
            m_Provider.m_GetCodepoint = [](void* context, uint32_t index) { return ((FixedBank*)context)->m_Codepoints[index]; };
            m_Provider.m_GetGlyph = [](void* context, uint32_t index, FontGlyphBankGlyph* out) {
                // Leaves the fields not set below at zero.
                memset(out, 0, sizeof(*out));
                out->m_Codepoint = ((FixedBank*)context)->m_Codepoints[index];
                out->m_Width = 2.0f;
                out->m_Advance = 2.0f;
                out->m_Ascent = 8.0f;
                out->m_Descent = 2.0f;
                return true;
            };
            m_Provider.m_GlyphCount = (uint32_t)m_Codepoints.size();
            m_Provider.m_Channels = 1;
            m_Provider.m_MaxAscent = 8.0f;
            m_Provider.m_MaxDescent = 2.0f;
            m_Font = FontCreateGlyphBank("fixed.glyph_bankc", &m_Provider);
            m_Collection = FontCollectionCreate();
            FontCollectionAddFont(m_Collection, m_Font);
        }
        ~FixedBank()
        {
            // The collection goes before the font it was given, and both go while the provider and
            // code points still exist.
            FontCollectionDestroy(m_Collection);
            FontDestroy(m_Font);
        }
        // A copy would destroy the same font and collection a second time.
        FixedBank(const FixedBank&) = delete;
        FixedBank& operator=(const FixedBank&) = delete;
    };

    TextLayoutSettings Settings(float width = 0.0f, uint8_t flags = 0)
    {
        TextLayoutSettings s;
        memset(&s, 0, sizeof(s));
        // Equals the bank's ascent 8 plus descent 2.
        s.m_Size = 10.0f;
        s.m_Width = width;
        s.m_Leading = 1.0f;
        s.m_Flags = flags;
        return s;
    }

    // An empty named style with the given decoration, and settings that use
    // it as the base style.
    TextLayoutSettings DecoratedStyle(FontCollection* collection, const char* name, TextNamedStyleDecoration decoration,
                                      TextLayoutSettings settings)
    {
        TextRenderStyle style;
        memset(&style, 0, sizeof(style));
        const uint64_t hash = dmHashString64(name);
        FontCollectionSetNamedStyle(collection, hash, style, 0, 0);
        FontCollectionSetNamedStyleDecoration(collection, hash, decoration);
        // Adds to the caller's flags; settings is a copy, so the caller's own record stays as it
        // was.
        settings.m_Flags |= TEXT_LAYOUT_BASE_STYLE;
        settings.m_Style = hash;
        return settings;
    }

    std::vector<uint32_t> Codepoints(const char* text)
    {
        dmArray<uint32_t> array;
        TextToCodePoints(text, array);
        return std::vector<uint32_t>(array.Begin(), array.End());
    }

    // Owns a layout.
    struct Laid
    {
        TextLayout* m_Layout = 0;
        ~Laid()
        {
            if (m_Layout)
                TextLayoutRelease(m_Layout);
        }
        TextLayout* operator->() const { return m_Layout; }
        // Does not check the index, so assert the line count first.
        const TextLine& Line(uint32_t i) const { return m_Layout->m_Lines[i]; }
    };

    // A paragraph of 70,000 letters, then one of "cd": line starts, counts,
    // paragraph indices and the drawn glyph count all pass 16 bits.
    const uint32_t LONG_PARAGRAPH = 70000;
    // The letters run from a to g and repeat, without a space. The text has 70,000 + 3 characters.
    std::string LongParagraphs()
    {
        std::string text;
        for (uint32_t i = 0; i < LONG_PARAGRAPH; ++i)
            text += (char)('a' + i % 7);
        return text + "\ncd";
    }

    // A failed ASSERT leaves this helper but not the test that called it. Cut to 16 bits, 70,000
    // would read as 4,464.
    void ExpectLongParagraphs(const Laid& layout)
    {
        ASSERT_EQ(2u, layout->m_Lines.Size());
        ASSERT_EQ(2u, layout->m_Paragraphs.Size());
        EXPECT_EQ(0u, layout.Line(0).m_GlyphStart);
        EXPECT_EQ(LONG_PARAGRAPH, layout.Line(0).m_GlyphCount);
        const TextLine& last = layout.Line(1);
        ASSERT_EQ(2u, last.m_GlyphCount);
        // Guards the two reads below. With one glyph per letter, a start of 70,001 cut to 16 bits
        // would be 4,465, where the letters are "ga" and not "cd".
        ASSERT_LT(last.m_GlyphStart + 1, layout->m_Glyphs.Size());
        EXPECT_EQ((uint32_t)'c', layout->m_Glyphs[last.m_GlyphStart].m_Codepoint);
        EXPECT_EQ((uint32_t)'d', layout->m_Glyphs[last.m_GlyphStart + 1].m_Codepoint);
        EXPECT_EQ(1u, last.m_Paragraph);
        EXPECT_EQ(1u, layout->m_Paragraphs[1].m_FirstLine);
        EXPECT_EQ(1u, layout->m_Paragraphs[1].m_LineCount);
        // The newline is not counted as a drawn glyph.
        EXPECT_EQ(LONG_PARAGRAPH + 2, layout->m_RenderGlyphCount);
    }
}

#endif
