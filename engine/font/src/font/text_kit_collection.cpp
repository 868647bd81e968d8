// The paragraph layout kit's font collection. Main thread.

#include "font/text_kit.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace
{
    // Shared by every collection in the process. It starts at 1 because a serial of 0 is what a
    // null collection reports.
    std::atomic<uint64_t> g_NextSerial{1};

    // Relaxed order is enough: the atomic add alone makes each value unique, and no other data is
    // published through the counter.
    uint64_t NewSerial()
    {
        return g_NextSerial.fetch_add(1, std::memory_order_relaxed);
    }

    struct KitFont
    {
        uint32_t   m_Handle;
        hb_font_t* m_Font;
        char*      m_Name;
    };
}

// Fonts lie in one array in the order they were added. Handles are searched for linearly and are
// not array indices: removal shifts later fonts down while their handles stay the same.
struct skb_font_collection_t
{
    KitFont* m_Fonts;
    uint32_t m_Count;
    uint32_t m_Capacity;
    // Counts up and is not wound back by a removal. Once it wraps to 0, adding refuses, so 0 stays
    // free as the failure value.
    uint32_t m_NextHandle;
    uint64_t m_Serial;
};

skb_font_collection_t* skb_font_collection_create(void)
{
    skb_font_collection_t* c = (skb_font_collection_t*)calloc(1, sizeof(skb_font_collection_t));
    if (c)
    {
        c->m_NextHandle = 1;
        c->m_Serial = NewSerial();
    }
    return c;
}

void skb_font_collection_destroy(skb_font_collection_t* collection)
{
    if (!collection)
        return;
    for (uint32_t i = 0; i < collection->m_Count; ++i)
    {
        hb_font_destroy(collection->m_Fonts[i].m_Font);
        free(collection->m_Fonts[i].m_Name);
    }
    free(collection->m_Fonts);
    free(collection);
}

// Both allocations come before the count, the handle and the font reference change, so a failed
// add leaves the fonts and the serial as they were. The new serial makes a layout drop what it
// cached of the fonts.
uint32_t skb_font_collection_add_hb_font(skb_font_collection_t* collection, const char* name, hb_font_t* font, uint8_t font_family,
                                         void* user_data)
{
    if (!collection || !font || collection->m_NextHandle == 0)
        return 0;
    if (collection->m_Count == collection->m_Capacity)
    {
        uint32_t capacity = collection->m_Capacity + 8;
        KitFont* grown = (KitFont*)realloc(collection->m_Fonts, sizeof(KitFont) * capacity);
        if (!grown)
            return 0;
        collection->m_Fonts = grown;
        collection->m_Capacity = capacity;
    }
    char* copy = strdup(name ? name : "");
    if (!copy)
        return 0;
    KitFont& f = collection->m_Fonts[collection->m_Count++];
    f.m_Handle = collection->m_NextHandle++;
    f.m_Font = hb_font_reference(font);
    f.m_Name = copy;
    collection->m_Serial = NewSerial();
    return f.m_Handle;
}

bool skb_font_collection_remove_font(skb_font_collection_t* collection, uint32_t handle)
{
    for (uint32_t i = 0; collection && i < collection->m_Count; ++i)
    {
        if (collection->m_Fonts[i].m_Handle != handle)
            continue;
        hb_font_destroy(collection->m_Fonts[i].m_Font);
        free(collection->m_Fonts[i].m_Name);
        // Closes the gap with the order kept. Removing index 1 of 4 moves 4 - 1 - 1 = 2 entries;
        // for the last entry the size is 0.
        memmove(&collection->m_Fonts[i], &collection->m_Fonts[i + 1], sizeof(KitFont) * (collection->m_Count - i - 1));
        collection->m_Count--;
        collection->m_Serial = NewSerial();
        return true;
    }
    return false;
}

uint64_t skb_font_collection_get_serial(const skb_font_collection_t* collection)
{
    return collection ? collection->m_Serial : 0;
}

uint32_t skb_font_collection_get_font_count(const skb_font_collection_t* collection)
{
    return collection ? collection->m_Count : 0;
}

uint32_t skb_font_collection_get_handle(const skb_font_collection_t* collection, uint32_t index)
{
    return collection && index < collection->m_Count ? collection->m_Fonts[index].m_Handle : 0;
}

hb_font_t* skb_font_collection_get_hb_font(const skb_font_collection_t* collection, uint32_t handle)
{
    for (uint32_t i = 0; collection && i < collection->m_Count; ++i)
        if (collection->m_Fonts[i].m_Handle == handle)
            return collection->m_Fonts[i].m_Font;
    return 0;
}
