#ifndef DM_GAMESYS_FONT_GEN_H
#define DM_GAMESYS_FONT_GEN_H

// Glyph generation for dynamic fonts: one job per distance-field glyph on
// the job system's workers, ended by a sentinel job whose completion
// reports the batch.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/job_thread.h"
#include "extension/extension.h"
#include "font/font.h"
#include "font/text_layout.h"
#include "gamesys/resources/res_font.h"

namespace dmGameSystem
{
    struct FontExtContext
    {
        JobContext* m_Jobs;
        uint8_t     m_BasePadding;
        uint8_t     m_EdgeValue;
    };

    extern FontExtContext* g_FontExtContext;

    struct FontGenGlyphItem
    {
        Font*      m_Font;
        uint32_t   m_GlyphIndex;
        float      m_Padding;
        uint32_t   m_EdgeValue;
        float      m_Scale;
        float      m_OutlineWidth;
        float      m_ShadowBlur;
        uint8_t    m_IsSdf;
        FontGlyph* m_Glyph; // owned until the font resource takes it
    };

    struct FontGenJobData
    {
        dmArray<FontGenGlyphItem> m_Items;
        FontInfo                  m_FontInfo;
        FontResource*             m_Resource;
        JobContext*               m_Jobs;
        FPrewarmTextCallback      m_Callback;
        void*                     m_CallbackContext;
    };

    ExtensionResult FontGenInitialize(ExtensionParams* params);
    ExtensionResult FontGenFinalize(ExtensionParams* params);
    float FontGenGetBasePadding();
    // Completes finished glyph jobs (and runs queued ones without workers).
    void FontGenFlushFinishedJobs(uint64_t time_budget_us);

    FontGenJobData* FontGenCreateJobData(FontResource* resource, uint32_t glyph_count);
    void FontGenDestroyJobData(FontGenJobData* data);
    // The sentinel job of the batch (not yet pushed), 0 for a font that is
    // not a distance-field font.
    HJob FontGenAddGlyphs(FontGenJobData* data, const TextGlyph* glyphs, uint32_t count, FPrewarmTextCallback callback,
                          void* context);
    HJob FontGenAddGlyphByIndex(FontGenJobData* data, Font* font, uint32_t glyph_index, FPrewarmTextCallback callback,
                                void* context);
}

#endif
