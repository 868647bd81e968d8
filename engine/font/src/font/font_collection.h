#ifndef DM_FONT_COLLECTION_H
#define DM_FONT_COLLECTION_H

// Font collections: ordered fonts with named styles for one text. Main thread.

#include <stdint.h>

#include "font/font.h"
#include "font/markup.h"
#include "font/text_style.h"

struct skb_font_collection_t;

// The ordered fonts one text uses (index 0 first), mirrored into the
// paragraph kit, with the named styles texts refer to by hash.
struct FontCollection;

enum FontLayoutType : uint32_t
{
    FONT_LAYOUT_LEGACY    = 0,
    FONT_LAYOUT_PARAGRAPH = 1,
};

FontCollection* FontCollectionCreate();
// Frees the named styles; never the fonts.
void            FontCollectionDestroy(FontCollection* collection);

FontResult FontCollectionAddFont(FontCollection* collection, Font* font);
FontResult FontCollectionRemoveFont(FontCollection* collection, Font* font);

uint32_t               FontCollectionGetFontCount(FontCollection* collection);
Font*                  FontCollectionGetFont(FontCollection* collection, uint32_t index);
uint32_t               FontCollectionGetLayoutType(FontCollection* collection);
skb_font_collection_t* FontCollectionGetSkribidiPtr(FontCollection* collection);
Font*                  FontCollectionGetFontFromHandle(FontCollection* collection, uint32_t handle);

void FontCollectionSetNamedStyle(FontCollection* collection, uint64_t name_hash, const TextRenderStyle& style, const TextEffect* effects,
                                 uint32_t effect_count);
bool FontCollectionSetNamedStyleMarkup(FontCollection* collection, uint64_t name_hash, const char* fragment, uint32_t length,
                                       MarkupError* error);
void FontCollectionSetNamedStyleDecoration(FontCollection* collection, uint64_t name_hash, const TextNamedStyleDecoration& decoration);

const TextRenderStyle*          FontCollectionGetNamedStyle(FontCollection* collection, uint64_t name_hash);
const TextEffect*               FontCollectionGetNamedStyleEffects(FontCollection* collection, uint64_t name_hash, uint32_t* count);
const TextNamedStyleDecoration* FontCollectionGetNamedStyleDecoration(FontCollection* collection, uint64_t name_hash);
uint32_t                        FontCollectionGetNamedStyleRevision(FontCollection* collection);
// Records that text asked for a named style the collection lacks; true only
// the first time for each name, so that it is reported once.
bool                            FontCollectionNoteMissingStyle(FontCollection* collection, uint64_t name_hash);

#endif
