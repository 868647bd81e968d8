// Glyph generation for fonts on the job system; finished jobs are flushed on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/fonts/font_gen.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "dlib/configfile.h"
#include "dlib/log.h"
#include "extension/context_registry.h"
#include "font/font_glyph_gen.h"
#include "render/font_map.h"

namespace dmGameSystem
{
    // Turns glyphs of a font resource into generation jobs and hands the results back to the
    // resource. FontGenInitialize must have stored the job system in g_FontExtContext before a
    // batch can start. A caller creates the job data, adds glyphs to it, and gets back a sentinel
    // that is the parent of the glyph jobs. A glyph job writes only to its own item; the
    // post-process callbacks, run when finished jobs are flushed, move the glyphs to the resource,
    // and the sentinel's callback reports the batch.
    FontExtContext* g_FontExtContext = 0;

    static const uint32_t OUTPUT_FORMAT_DISTANCE_FIELD = dmRenderDDF::TYPE_DISTANCE_FIELD;

    ExtensionResult FontGenInitialize(ExtensionParams* params)
    {
        if (!g_FontExtContext)
            g_FontExtContext = new FontExtContext();
        HConfigFile config = params->m_ConfigFile;
        // Without a config file the same defaults apply as for a missing key. The cast keeps 8
        // bits, so both settings belong in 0 to 255.
        g_FontExtContext->m_BasePadding = (uint8_t)(config ? dmConfigFile::GetInt(config, "fontgen.stbtt_sdf_base_padding", 3) : 3);
        g_FontExtContext->m_EdgeValue = (uint8_t)(config ? dmConfigFile::GetInt(config, "fontgen.stbtt_sdf_edge_value", 191) : 191);
        g_FontExtContext->m_Jobs = (JobContext*)ContextRegistryGet(ExtensionParamsGetContextRegistry(params), "jobs");
        return EXTENSION_RESULT_OK;
    }

    ExtensionResult FontGenFinalize(ExtensionParams*)
    {
        delete g_FontExtContext;
        g_FontExtContext = 0;
        return EXTENSION_RESULT_OK;
    }

    float FontGenGetBasePadding()
    {
        return g_FontExtContext ? (float)g_FontExtContext->m_BasePadding : 3.0f;
    }

    void FontGenFlushFinishedJobs(uint64_t time_budget_us)
    {
        if (g_FontExtContext && g_FontExtContext->m_Jobs)
            JobSystemUpdate(g_FontExtContext->m_Jobs, time_budget_us);
    }

    FontGenJobData* FontGenCreateJobData(FontResource* resource, uint32_t glyph_count)
    {
        FontGenJobData* data = new FontGenJobData();
        // Jobs will hold pointers into this array, so it gets its full size here and must not grow
        // afterwards. The slots are zeroed so that FontGenDestroyJobData can skip those that never
        // got a glyph.
        data->m_Items.SetCapacity(glyph_count);
        data->m_Items.SetSize(glyph_count);
        if (glyph_count)
            memset((void*)data->m_Items.Begin(), 0, sizeof(FontGenGlyphItem) * glyph_count);
        ResFontGetInfo(resource, &data->m_FontInfo);
        data->m_Resource = resource;
        return data;
    }

    void FontGenDestroyJobData(FontGenJobData* data)
    {
        for (uint32_t i = 0; i < data->m_Items.Size(); ++i)
        {
            FontGenGlyphItem& item = data->m_Items[i];
            // Null means that no glyph was made or that the resource already took it; the batch
            // still owns only the others.
            if (item.m_Glyph)
            {
                // The glyph's contents go first, through the font that made them, then the struct
                // itself.
                FontFreeGlyph(item.m_Font, item.m_Glyph);
                free(item.m_Glyph);
            }
        }
        delete data;
    }

    static int32_t JobGenerateGlyph(JobContext*, HJob, void*, void* item_data)
    {
        FontGenGlyphItem* item = (FontGenGlyphItem*)item_data;
        item->m_Glyph = (FontGlyph*)calloc(1, sizeof(FontGlyph));
        FontGlyphGenParams params;
        params.m_Scale = item->m_Scale;
        params.m_Spread = item->m_Padding;
        params.m_OutlineWidth = item->m_OutlineWidth;
        params.m_ShadowBlur = item->m_ShadowBlur;
        params.m_Edge = (uint8_t)item->m_EdgeValue;
        if (FontGenerateGlyph(item->m_Font, item->m_GlyphIndex, &params, item->m_Glyph) != FONT_RESULT_OK)
        {
            dmLogError("Glyph index %u not found in font '%s'", item->m_GlyphIndex, FontGetPath(item->m_Font));
            // An empty glyph is still cached, so it is not asked for again.
            memset(item->m_Glyph, 0, sizeof(FontGlyph));
        }
        // Set after the memset, so an empty glyph also carries the index it stands for.
        item->m_Glyph->m_GlyphIndex = item->m_GlyphIndex;
        return 1;
    }

    static void JobPostProcessGlyph(JobContext*, HJob, JobSystemStatus status, void* job_data, void* item_data, int32_t)
    {
        // A canceled batch has been freed by its font resource.
        if (status != JOBSYSTEM_STATUS_FINISHED)
            return;
        FontGenJobData* data = (FontGenJobData*)job_data;
        FontGenGlyphItem* item = (FontGenGlyphItem*)item_data;
        if (!item->m_Glyph)
            return;
        if (!item->m_Font)
        {
            free(item->m_Glyph);
            item->m_Glyph = 0;
            return;
        }
        ResFontAddGlyph(data->m_Resource, item->m_Font, item->m_Glyph);
        // The resource owns the glyph from here on; clearing the slot keeps FontGenDestroyJobData
        // from freeing it a second time.
        item->m_Glyph = 0;
    }

    // Does no work of its own: the sentinel exists for its done callback, which marks the end of
    // the glyph jobs parented to it.
    static int32_t JobProcessSentinelGlyph(JobContext*, HJob, void*, void*)
    {
        return 1;
    }

    static void JobSentinelDone(JobContext*, HJob, JobSystemStatus status, void* job_data, void*, int32_t)
    {
        if (status != JOBSYSTEM_STATUS_FINISHED)
            return;
        FontGenJobData* data = (FontGenJobData*)job_data;
        if (data->m_Callback)
            data->m_Callback(data->m_CallbackContext, 1, 0);
    }

    static void BeginBatch(FontGenJobData* data, FPrewarmTextCallback callback, void* context)
    {
        data->m_Callback = callback;
        data->m_CallbackContext = context;
        data->m_Jobs = g_FontExtContext ? g_FontExtContext->m_Jobs : 0;
    }

    static HJob CreateSentinel(FontGenJobData* data)
    {
        JobDesc desc = {JobProcessSentinelGlyph, JobSentinelDone, data, 0};
        return JobSystemCreateJob(data->m_Jobs, &desc);
    }

    static bool IsDistanceField(const FontGenJobData* data)
    {
        if (data->m_FontInfo.m_OutputFormat == OUTPUT_FORMAT_DISTANCE_FIELD)
            return true;
        dmLogError("Only SDF fonts are supported");
        return false;
    }

    // Fills one slot and pushes its job. With an outline of 2, the default base padding of 3 and a
    // shadow blur of 4, the padding comes to 9.
    static void GenerateGlyphByIndex(FontGenJobData* data, Font* font, uint32_t slot, uint32_t glyph_index, HJob sentinel, float scale)
    {
        if (!IsDistanceField(data))
            return;
        const FontInfo& info = data->m_FontInfo;
        FontGenGlyphItem& item = data->m_Items[slot];
        item.m_Font = font;
        item.m_GlyphIndex = glyph_index;
        // The spread of the font map's edges: the field reaches past the
        // outline by the shadow's blur in every render mode.
        item.m_Padding = info.m_OutlineWidth + FontGenGetBasePadding() + (float)info.m_ShadowBlur;
        item.m_EdgeValue = g_FontExtContext ? g_FontExtContext->m_EdgeValue : 191;
        item.m_Scale = scale;
        item.m_OutlineWidth = info.m_OutlineWidth;
        item.m_ShadowBlur = (float)info.m_ShadowBlur;
        item.m_IsSdf = 1;
        item.m_Glyph = 0;
        JobDesc desc = {JobGenerateGlyph, JobPostProcessGlyph, data, &item};
        HJob job = JobSystemCreateJob(data->m_Jobs, &desc);
        // The parent is set before the push, since a pushed job may run at once and the sentinel
        // must already be waiting for it.
        JobSystemSetParent(data->m_Jobs, job, sentinel);
        JobSystemPushJob(data->m_Jobs, job);
    }

    // Glyph jobs are pushed as they are found, but the sentinel is left to the caller to push, so
    // the batch cannot be reported while glyphs are still being added.
    HJob FontGenAddGlyphs(FontGenJobData* data, const TextGlyph* glyphs, uint32_t count, FPrewarmTextCallback callback, void* context)
    {
        BeginBatch(data, callback, context);
        if (!IsDistanceField(data) || !data->m_Jobs)
            return 0;
        const HJob sentinel = CreateSentinel(data);
        // Glyph keys already met: font and glyph index together, so fonts
        // that share an index each get their glyph.
        dmArray<uint64_t> seen;
        // Room for the case that all glyphs differ, so the growth by one in the loop always fits.
        seen.SetCapacity(count);
        Font* previous = 0;
        float scale = 1.0f;
        uint32_t jobs = 0;
        for (uint32_t i = 0; i < count; ++i)
        {
            const TextGlyph& g = glyphs[i];
            if (g.m_Flags & TEXT_GLYPH_OBJECT)
                continue;
            const uint64_t key = dmRender::MakeGlyphIndexKey(g.m_Font, g.m_GlyphIndex);
            uint64_t* place = std::lower_bound(seen.Begin(), seen.End(), key);
            if (place != seen.End() && *place == key)
                continue;
            const uint32_t at = (uint32_t)(place - seen.Begin());
            seen.SetSize(seen.Size() + 1);
            // Opens a gap that keeps the keys sorted for the binary search: with keys 3 and 9 and
            // a new key 5, at is 1, the size becomes 3, and one key moves up, giving 3, 5, 9.
            memmove(seen.Begin() + at + 1, seen.Begin() + at, sizeof(uint64_t) * (seen.Size() - 1 - at));
            seen[at] = key;
            if (ResFontIsGlyphIndexCached(data->m_Resource, g.m_Font, g.m_GlyphIndex))
                continue;
            // The scale depends on the font and the resource's size, so a run of glyphs from one
            // font needs a single lookup.
            if (g.m_Font != previous)
            {
                scale = FontGetScaleFromSize(g.m_Font, (float)data->m_FontInfo.m_Size);
                previous = g.m_Font;
            }
            GenerateGlyphByIndex(data, g.m_Font, jobs++, g.m_GlyphIndex, sentinel, scale);
        }
        // Drops the slots not needed because of duplicates, objects and cached glyphs: 10 glyphs
        // that gave 4 jobs leave 4 items. Shrinking moves nothing, so the pointers held by running
        // jobs stay valid.
        data->m_Items.SetSize(jobs);
        return sentinel;
    }

    // Does not ask the resource's cache, unlike FontGenAddGlyphs. It uses slot 0, so the job data
    // must have been created for at least one glyph.
    HJob FontGenAddGlyphByIndex(FontGenJobData* data, Font* font, uint32_t glyph_index, FPrewarmTextCallback callback, void* context)
    {
        BeginBatch(data, callback, context);
        if (!data->m_Jobs)
            return 0;
        const HJob sentinel = CreateSentinel(data);
        GenerateGlyphByIndex(data, font, 0, glyph_index, sentinel, FontGetScaleFromSize(font, (float)data->m_FontInfo.m_Size));
        return sentinel;
    }
}
