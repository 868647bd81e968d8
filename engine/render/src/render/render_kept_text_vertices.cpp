// Glyph vertices of laid-out texts kept between frames.
#include "render/kept_text_vertices.h"

#include <string.h>

namespace dmRender
{
    bool MayKeepTextVertices(const TextLayout* layout)
    {
        return layout->m_Effects.Empty() && layout->m_Objects.Empty();
    }

    static uint64_t LayoutKey(const TextLayout* layout)
    {
        // A text in m_ByLayout holds a reference to its layout, so that address stays taken while
        // the entry lives. The m_Seen tables hold none, which is why they store the serial beside
        // the address.
        return (uint64_t)(uintptr_t)layout;
    }

    template <typename T> static void PutGrowing(dmHashTable64<T>& table, uint64_t key, const T& value)
    {
        if (table.Full())
        {
            // Growth starts from nothing: capacity 0 becomes 64 with a table of 33, then 192 with
            // a table of 97.
            const uint32_t capacity = table.Capacity() * 2 + 64;
            table.SetCapacity(capacity / 2 + 1, capacity);
        }
        table.Put(key, value);
    }

    // Notes the layout as written in this frame and tells whether the same serial was noted one
    // frame earlier. Going from frame 7 to 8, the table of 7 becomes the one looked up; going from
    // 7 to 10, it is cleared first.
    bool WrittenTheFrameBefore(KeptTexts& kept, const TextLayout* layout, uint32_t frame)
    {
        if (frame != kept.m_SeenFrame)
        {
            // Of the frame before: the one now; of two frames before or older: none.
            kept.m_SeenNow ^= 1;
            dmHashTable64<uint64_t>& before = kept.m_Seen[kept.m_SeenNow ^ 1];
            if (frame != kept.m_SeenFrame + 1 && !before.Empty())
                before.Clear();
            if (!kept.m_Seen[kept.m_SeenNow].Empty())
                kept.m_Seen[kept.m_SeenNow].Clear();
            kept.m_SeenFrame = frame;
        }
        PutGrowing(kept.m_Seen[kept.m_SeenNow], LayoutKey(layout), layout->m_Serial);
        const uint64_t* serial = kept.m_Seen[kept.m_SeenNow ^ 1].Get(LayoutKey(layout));
        return serial && *serial == layout->m_Serial;
    }

    KeptText* UseKeptText(KeptTexts& kept, TextLayout* layout, const KeptTextKey& key, uint32_t frame)
    {
        KeptText** found = kept.m_ByLayout.Get(LayoutKey(layout));
        if (!found || memcmp(&(*found)->m_Key, &key, sizeof(key)) != 0)
            return 0;
        KeptText* text = *found;
        // Reused vertices still point at these cached glyphs, so the cells get the frame number
        // here.
        for (uint32_t i = 0; i < text->m_Cells.Size(); ++i)
            text->m_Cells[i]->m_Frame = frame;
        return text;
    }

    void KeepText(KeptTexts& kept, TextLayout* layout, const KeptTextKey& key, const FontGlyphVertex* vertices, uint32_t count,
                  const dmArray<CacheGlyph*>& cells, uint32_t frame, uint32_t written_at)
    {
        KeptText** found = kept.m_ByLayout.Get(LayoutKey(layout));
        KeptText* text = found ? *found : 0;
        if (!text)
        {
            if (kept.m_Texts.Full())
                kept.m_Texts.OffsetCapacity(kept.m_Texts.Capacity() + 64);
            text = new KeptText();
            text->m_Layout = layout;
            // Paired with the release in DropKeptTextsBefore. A text that is only rewritten takes
            // no second reference.
            TextLayoutAcquire(layout);
            PutGrowing(kept.m_ByLayout, LayoutKey(layout), text);
            kept.m_Texts.Push(text);
        }
        memcpy(&text->m_Key, &key, sizeof(key)); // padding too: keys are compared bytewise
        text->m_Frame = frame;
        text->m_WrittenAt = written_at;
        text->m_Vertices.SetSize(0);
        if (text->m_Vertices.Capacity() < count)
            text->m_Vertices.SetCapacity(count);
        text->m_Vertices.PushArray(vertices, count);
        text->m_Cells.SetSize(0);
        if (text->m_Cells.Capacity() < cells.Size())
            text->m_Cells.SetCapacity(cells.Size());
        text->m_Cells.PushArray(cells.Begin(), cells.Size());
    }

    void DropKeptTextsBefore(KeptTexts& kept, uint32_t frame)
    {
        // Runs backwards because EraseSwap fills the hole with the last element, which has then
        // been looked at already.
        for (uint32_t i = kept.m_Texts.Size(); i-- > 0;)
        {
            KeptText* text = kept.m_Texts[i];
            // The value ~0u drops all texts, whatever their frame.
            if (frame != ~0u && text->m_Frame >= frame)
                continue;
            // The key and the release both read the text's layout, so they come before the delete.
            kept.m_ByLayout.Erase(LayoutKey(text->m_Layout));
            TextLayoutRelease(text->m_Layout);
            delete text;
            kept.m_Texts.EraseSwap(i);
        }
    }
}
