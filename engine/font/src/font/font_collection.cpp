// Font collections: ordered fonts with named styles for one text. Main thread.

#include "font/font_collection.h"

#include <string.h>

#include "dlib/array.h"
#include "dlib/dm_assert.h"
#include "dlib/hashtable.h"
#include "font/text_kit.h"

namespace
{
    // Keeps the fonts of one text beside a kit collection for the paragraph-shaped ones, and a
    // list of styles found by name hash. Adding a font to the kit yields a handle, which is mapped
    // back to the font so that a handle coming out of the kit can be turned into a Font again.
    // Style setters find or create an entry, replace the parts they cover and raise one shared
    // revision number, by which a holder of older style data can notice a change. Fonts are
    // borrowed, while the styles and the kit collection are released on destruction.
    struct NamedStyle
    {
        uint64_t                 m_NameHash;
        TextRenderStyle          m_Style;
        TextNamedStyleDecoration m_Decoration;
        // The last decoration given through FontCollectionSetNamedStyleDecoration; markup without
        // a decoration of its own falls back to it.
        TextNamedStyleDecoration m_BaseDecoration;
        dmArray<TextEffect>      m_Effects;
    };
}

struct FontCollection
{
    dmArray<Font*>              m_Fonts;
    // Held by pointer so that growing the array leaves each style at its address; the getters hand
    // out pointers into these objects.
    dmArray<NamedStyle*>        m_NamedStyles;
    // Starts as paragraph and turns legacy with the first font of another layout type; fonts added
    // after that skip the kit.
    uint32_t                    m_LayoutType;
    uint32_t                    m_NamedStyleRevision;
    skb_font_collection_t*      m_Kit;
    dmHashTable<uint32_t, Font*> m_Handles;
    dmArray<uint64_t>           m_MissingStyles; // reported once each
};

FontCollection* FontCollectionCreate()
{
    FontCollection* c = new FontCollection;
    c->m_LayoutType = FONT_LAYOUT_PARAGRAPH;
    c->m_NamedStyleRevision = 0;
    c->m_Kit = skb_font_collection_create();
    return c;
}

void FontCollectionDestroy(FontCollection* collection)
{
    for (uint32_t i = 0; i < collection->m_NamedStyles.Size(); ++i)
        delete collection->m_NamedStyles[i];
    skb_font_collection_destroy(collection->m_Kit);
    delete collection;
}

// The font goes into m_Fonts whatever its type, and into the kit only while the collection has
// paragraph layout. Only the pointer is kept, so the font must stay alive while it is listed.
FontResult FontCollectionAddFont(FontCollection* collection, Font* font)
{
    collection->m_Fonts.OffsetCapacity(1);
    collection->m_Fonts.Push(font);
    if (FontGetLayoutType(font) != FONT_LAYOUT_PARAGRAPH)
    {
        collection->m_LayoutType = FONT_LAYOUT_LEGACY;
        return FONT_RESULT_OK;
    }
    if (collection->m_LayoutType == FONT_LAYOUT_LEGACY)
        return FONT_RESULT_OK;
    uint32_t handle = skb_font_collection_add_hb_font(collection->m_Kit, FontGetPath(font), FontGetHarfbuzzFontFromTTF(font), 0, 0);
    // Handle 0 means the kit refused the font, so 0 is never a key in m_Handles.
    if (handle == 0)
        return FONT_RESULT_ERROR;
    if (collection->m_Handles.Full())
    {
        // Makes room for one more entry with about two buckets per three entries; the + 1 keeps
        // the bucket count above zero. Capacity 0 becomes 1 bucket and 1 entry, capacity 8 becomes
        // 7 buckets and 9 entries.
        uint32_t capacity = collection->m_Handles.Capacity() + 1;
        collection->m_Handles.SetCapacity(capacity * 2 / 3 + 1, capacity);
    }
    collection->m_Handles.Put(handle, font);
    return FONT_RESULT_OK;
}

// A font added under legacy layout has no kit handle, so the second loop finds nothing for it. A
// font that is not listed at all also gives FONT_RESULT_OK.
FontResult FontCollectionRemoveFont(FontCollection* collection, Font* font)
{
    for (uint32_t i = 0; i < collection->m_Fonts.Size(); ++i)
    {
        if (collection->m_Fonts[i] == font)
        {
            collection->m_Fonts.EraseSwap(i);
            break;
        }
    }
    for (uint32_t i = 0, n = skb_font_collection_get_font_count(collection->m_Kit); i < n; ++i)
    {
        uint32_t handle = skb_font_collection_get_handle(collection->m_Kit, i);
        Font** mapped = collection->m_Handles.Get(handle);
        if (mapped && *mapped == font)
        {
            // The count n was read before this removal, so the loop has to stop here instead of
            // indexing with it again.
            skb_font_collection_remove_font(collection->m_Kit, handle);
            collection->m_Handles.Erase(handle);
            break;
        }
    }
    return FONT_RESULT_OK;
}

uint32_t FontCollectionGetFontCount(FontCollection* collection)
{
    return collection->m_Fonts.Size();
}

Font* FontCollectionGetFont(FontCollection* collection, uint32_t index)
{
    dmAssert(index < collection->m_Fonts.Size());
    return collection->m_Fonts[index];
}

uint32_t FontCollectionGetLayoutType(FontCollection* collection)
{
    return collection->m_LayoutType;
}

skb_font_collection_t* FontCollectionGetSkribidiPtr(FontCollection* collection)
{
    return collection->m_Kit;
}

Font* FontCollectionGetFontFromHandle(FontCollection* collection, uint32_t handle)
{
    Font** font = collection->m_Handles.Get(handle);
    return font ? *font : 0;
}

static NamedStyle* FindNamedStyle(FontCollection* collection, uint64_t name_hash)
{
    for (uint32_t i = 0; i < collection->m_NamedStyles.Size(); ++i)
        if (collection->m_NamedStyles[i]->m_NameHash == name_hash)
            return collection->m_NamedStyles[i];
    return 0;
}

static NamedStyle* GetOrCreateNamedStyle(FontCollection* collection, uint64_t name_hash)
{
    NamedStyle* style = FindNamedStyle(collection, name_hash);
    if (style)
        return style;
    style = new NamedStyle;
    style->m_NameHash = name_hash;
    // Plain new leaves these structs unset. Zero decoration flags also make
    // FontCollectionGetNamedStyleDecoration return null until a decoration is given.
    memset(&style->m_Style, 0, sizeof(style->m_Style));
    memset(&style->m_Decoration, 0, sizeof(style->m_Decoration));
    memset(&style->m_BaseDecoration, 0, sizeof(style->m_BaseDecoration));
    collection->m_NamedStyles.OffsetCapacity(1);
    collection->m_NamedStyles.Push(style);
    return style;
}

static void SetEffects(NamedStyle* style, const TextEffect* effects, uint32_t count)
{
    style->m_Effects.SetCapacity(count);
    style->m_Effects.SetSize(0);
    style->m_Effects.PushArray(effects, count);
}

// Replaces the style and its effects; a decoration set earlier under the same name stays.
void FontCollectionSetNamedStyle(FontCollection* collection, uint64_t name_hash, const TextRenderStyle& style, const TextEffect* effects,
                                 uint32_t effect_count)
{
    NamedStyle* named = GetOrCreateNamedStyle(collection, name_hash);
    named->m_Style = style;
    SetEffects(named, effects, effect_count);
    collection->m_NamedStyleRevision++;
}

bool FontCollectionSetNamedStyleMarkup(FontCollection* collection, uint64_t name_hash, const char* fragment, uint32_t length,
                                       MarkupError* error)
{
    TextRenderStyle style;
    memset(&style, 0, sizeof(style));
    TextNamedStyleDecoration decoration = {0, 0, 0};
    dmArray<TextEffect> effects;
    // Compiles into locals, so a bad fragment neither creates the style, changes an existing one
    // nor raises the revision.
    if (!TextLayoutCompileStyleFragment(fragment, length, &style, &effects, &decoration, error))
        return false;
    NamedStyle* named = GetOrCreateNamedStyle(collection, name_hash);
    named->m_Style = style;
    SetEffects(named, effects.Begin(), effects.Size());
    // A fragment's own decoration hides the base one without erasing it: a later fragment with
    // zero flags brings the base back.
    named->m_Decoration = decoration.m_Flags ? decoration : named->m_BaseDecoration;
    collection->m_NamedStyleRevision++;
    return true;
}

void FontCollectionSetNamedStyleDecoration(FontCollection* collection, uint64_t name_hash, const TextNamedStyleDecoration& decoration)
{
    NamedStyle* named = GetOrCreateNamedStyle(collection, name_hash);
    named->m_Decoration = decoration;
    named->m_BaseDecoration = decoration;
    collection->m_NamedStyleRevision++;
}

const TextRenderStyle* FontCollectionGetNamedStyle(FontCollection* collection, uint64_t name_hash)
{
    NamedStyle* named = FindNamedStyle(collection, name_hash);
    return named ? &named->m_Style : 0;
}

const TextEffect* FontCollectionGetNamedStyleEffects(FontCollection* collection, uint64_t name_hash, uint32_t* count)
{
    NamedStyle* named = FindNamedStyle(collection, name_hash);
    *count = named ? named->m_Effects.Size() : 0;
    // Null for an unknown name and for a style without effects. Setting the style again can move
    // the array, so the pointer should not be kept across a set.
    return named && named->m_Effects.Size() ? named->m_Effects.Begin() : 0;
}

const TextNamedStyleDecoration* FontCollectionGetNamedStyleDecoration(FontCollection* collection, uint64_t name_hash)
{
    NamedStyle* named = FindNamedStyle(collection, name_hash);
    return named && named->m_Decoration.m_Flags ? &named->m_Decoration : 0;
}

uint32_t FontCollectionGetNamedStyleRevision(FontCollection* collection)
{
    return collection->m_NamedStyleRevision;
}

// A name stays recorded even if its style is set later, so it gives true once in the collection's
// lifetime.
bool FontCollectionNoteMissingStyle(FontCollection* collection, uint64_t name_hash)
{
    dmArray<uint64_t>& missing = collection->m_MissingStyles;
    for (uint32_t i = 0; i < missing.Size(); ++i)
    {
        if (missing[i] == name_hash)
            return false;
    }
    if (missing.Full())
        missing.OffsetCapacity(4);
    missing.Push(name_hash);
    return true;
}
