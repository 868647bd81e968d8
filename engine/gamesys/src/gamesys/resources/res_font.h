#ifndef DM_GAMESYS_RES_FONT_H
#define DM_GAMESYS_RES_FONT_H

// The "fontc" resource: a render font map over a glyph bank or over
// TTF/OTF fonts whose glyphs are generated while the game runs.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hashtable.h"
#include "dlib/job_thread.h"
#include "font/font.h"
#include "font/font_collection.h"
#include "render/font_map.h"
#include "render/font_ddf.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct MaterialResource;
    struct GlyphBankResource;
    struct TTFResource;
    struct FontGenJobData;

    extern const HashValue64 EXT_HASH_TTF;
    extern const HashValue64 EXT_HASH_OTF;
    extern const HashValue64 EXT_HASH_FONTC;

    // Called on the main thread when a glyph batch ends; result non-zero
    // on success, message may be null.
    typedef void (*FPrewarmTextCallback)(void* context, int result, const char* message);

    enum FontResourceState : uint8_t
    {
        FONT_STATE_PREWARM_RUNNING  = 1,
        FONT_STATE_PREWARM_FINISHED = 2,
        FONT_STATE_DELETING         = 4,
    };

    struct FontResource;

    // One glyph batch in flight, with the fonts it keeps alive.
    struct FontJobResourceInfo
    {
        dmArray<void*>       m_HeldFonts;
        FontGenJobData*      m_JobData;
        FontResource*        m_Resource;
        HJob                 m_Sentinel;
        FPrewarmTextCallback m_Callback;
        void*                m_CallbackContext;
    };

    struct FontResource
    {
        dmRenderDDF::FontMap*                m_DDF;
        dmRender::HFontMap                   m_FontMap;
        MaterialResource*                    m_Material;
        GlyphBankResource*                   m_GlyphBank;
        TTFResource*                         m_TTFResource;
        HResourceFactory                     m_Factory;
        uint32_t                             m_GlyphPadding;
        uint32_t                             m_Version;
        uint8_t                              m_IsDynamic;
        uint8_t                              m_Padding;
        uint8_t                              m_State; // FontResourceState
        dmHashTable64<TTFResource*>          m_Fonts;      // resource path hash -> font
        dmHashTable32<HashValue64>           m_FontHashes; // Font path hash -> resource path hash
        HashValue64                          m_NameHash;
        dmArray<FontJobResourceInfo*>        m_PendingJobs;
    };

    struct FontInfo
    {
        uint32_t m_Size;
        float    m_ShadowX;
        float    m_ShadowY;
        uint32_t m_ShadowBlur;
        float    m_ShadowAlpha;
        float    m_Alpha;
        float    m_OutlineAlpha;
        float    m_OutlineWidth;
        uint32_t m_OutputFormat;
        uint32_t m_RenderMode;
    };

    dmRender::HFontMap ResFontGetHandle(FontResource* resource);
    FontCollection* ResFontGetFontCollection(FontResource* resource);
    uint32_t ResFontGetVersion(FontResource* resource);
    dmResource::Result ResFontGetInfo(FontResource* resource, FontInfo* out);
    // The resource path hash recorded for the font, 0 when it is not one of ours.
    HashValue64 ResFontGetPathHashFromFont(FontResource* resource, Font* font);
    bool ResFontIsGlyphIndexCached(FontResource* resource, Font* font, uint32_t glyph_index);
    // The font map takes the glyph; a null font means the default font.
    dmResource::Result ResFontAddGlyph(FontResource* resource, Font* font, FontGlyph* glyph);

    dmResource::Result ResFontAddFontByPath(HResourceFactory factory, FontResource* resource, const char* path);
    dmResource::Result ResFontAddFontByPathHash(HResourceFactory factory, FontResource* resource, HashValue64 path_hash);
    dmResource::Result ResFontRemoveFont(HResourceFactory factory, FontResource* resource, HashValue64 path_hash);
    // Queues the glyphs of the text; the callback runs when they are cached.
    dmResource::Result ResFontPrewarmText(FontResource* resource, const char* text, FPrewarmTextCallback callback, void* context);

    // An empty collection with the message's named styles; null (logged)
    // when one of them is invalid.
    FontCollection* CreateFontStyleCollection(const dmRenderDDF::FontMap* ddf, const char* file_name);

    dmResource::Result ResFontPreload(const ResourcePreloadParams* params);
    dmResource::Result ResFontCreate(const ResourceCreateParams* params);
    dmResource::Result ResFontPostCreate(const ResourcePostCreateParams* params);
    dmResource::Result ResFontDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResFontRecreate(const ResourceRecreateParams* params);
}

#endif
