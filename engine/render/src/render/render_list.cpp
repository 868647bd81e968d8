// The per-frame render list: entries submitted by components, predicates
// and material tag lists, culling, sort keys, batching and dispatch.
#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "dlib/dm_assert.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
// Gathers the drawable entries of a frame and turns them into sorted batches for each draw. After
// RenderListBegin, callers register callbacks, allocate entries, fill them in and submit them.
// DrawRenderList groups the submitted entries by tag list, culls them, filters them by predicate,
// sorts what is left and hands runs of alike entries to the callbacks before it calls Draw. The
// state sits in the render context, and sorting moves indices, not entries. The grouping lasts
// until the next submit, while the sort buffer is rebuilt by each draw.
#define DLIB_LOG_DOMAIN "RENDER"

#include "render/render_private.h"

namespace dmRender
{
    using namespace dmVMath;

    // Sizes drop to zero but the arrays keep their memory for the next frame. Dispatch indices and
    // entry pointers obtained earlier are stale after this, so callbacks must be registered again
    // before entries refer to them.
    void RenderListBegin(HRenderContext render_context)
    {
        render_context->m_RenderList.SetSize(0);
        render_context->m_RenderListSortIndices.SetSize(0);
        render_context->m_RenderListDispatch.SetSize(0);
        render_context->m_RenderListRanges.SetSize(0);
        render_context->m_ConstantBuffersInUse = 0;
    }

    // The result is the table index to store in an entry's m_Dispatch. A full table gives
    // INVALID_DISPATCH; entries that carry it are still sorted, but DispatchBatches skips them.
    // With a null visibility function the entries count as visible whatever the frustum is.
    uint8_t RenderListMakeDispatch(HRenderContext render_context, RenderListDispatchFn dispatch_fn,
                                   RenderListVisibilityFn visibility_fn, void* user_data)
    {
        dmArray<RenderListDispatch>& table = render_context->m_RenderListDispatch;
        if (table.Size() == MAX_DISPATCH_COUNT)
        {
            dmLogError("Exhausted number of render dispatches. Too many collections?");
            return INVALID_DISPATCH;
        }
        RenderListDispatch d = {dispatch_fn, visibility_fn, user_data};
        table.Push(d);
        return (uint8_t)(table.Size() - 1);
    }

    uint8_t RenderListMakeDispatch(HRenderContext render_context, RenderListDispatchFn dispatch_fn, void* user_data)
    {
        return RenderListMakeDispatch(render_context, dispatch_fn, 0, user_data);
    }

    // Growing may move the array, so a pointer from an earlier call must not be used after the
    // next one. Growth is at least 256 entries: with 10 free, a request for 20 adds 256, and a
    // request for 300 adds 290.
    RenderListEntry* RenderListAlloc(HRenderContext render_context, uint32_t entries)
    {
        dmArray<RenderListEntry>& list = render_context->m_RenderList;
        if (list.Remaining() < entries)
        {
            const uint32_t missing = entries - list.Remaining();
            const uint32_t grow = missing > 256 ? missing : 256;
            list.OffsetCapacity((int32_t)grow);
            // Kept at the list's capacity so that RenderListSubmit can push one index per entry
            // without growing the array.
            render_context->m_RenderListSortIndices.SetCapacity(list.Capacity());
        }
        const uint32_t start = list.Size();
        list.SetSize(start + entries);
        RenderListEntry* first = list.Begin() + start;
        memset((void*)first, 0, entries * sizeof(RenderListEntry));
        return first;
    }

    // The list is cut at end, so a caller may allocate for the worst case, fill fewer entries and
    // submit just those. Whatever lies beyond end is dropped, including entries of a later
    // allocation, so allocate and submit in pairs.
    void RenderListSubmit(HRenderContext render_context, RenderListEntry* begin, RenderListEntry* end)
    {
        dmArray<RenderListEntry>& list = render_context->m_RenderList;
        dmArray<uint32_t>& indices = render_context->m_RenderListSortIndices;
        dmAssert(end - begin <= (intptr_t)render_context->m_RenderListSortIndices.Remaining());
        dmAssert(end <= render_context->m_RenderList.End());
        list.SetSize((uint32_t)(end - list.Begin()));
        for (RenderListEntry* e = begin; e != end; ++e)
            indices.Push((uint32_t)(e - list.Begin()));
        // The new indices belong to no range yet; an empty range array makes the next
        // DrawRenderList sort and cut them again.
        render_context->m_RenderListRanges.SetSize(0);
    }

    void RenderListEnd(HRenderContext render_context)
    {
        FlushTexts(render_context, RENDER_ORDER_AFTER_WORLD, true);
    }

    // The copy lets the caller change its own buffer after submitting. It stays reserved until
    // RenderListBegin resets the counter, after which the same pooled buffer is overwritten for
    // another caller. A null buffer gives 0.
    HNamedConstantBuffer PushRenderConstants(HRenderContext render_context, HNamedConstantBuffer constant_buffer)
    {
        if (!constant_buffer)
            return 0;
        dmArray<HNamedConstantBuffer>& pool = render_context->m_ConstantBufferPool;
        if (render_context->m_ConstantBuffersInUse == pool.Size())
        {
            if (pool.Full())
                pool.OffsetCapacity(16);
            pool.Push(NewNamedConstantBuffer());
        }
        HNamedConstantBuffer copy = pool[render_context->m_ConstantBuffersInUse++];
        CopyNamedConstantBuffer(copy, constant_buffer);
        return copy;
    }

    // Predicates and tag lists

    HPredicate NewPredicate()
    {
        Predicate* predicate = new Predicate();
        memset((void*)predicate, 0, sizeof(*predicate));
        return predicate;
    }

    void DeletePredicate(HPredicate predicate)
    {
        delete predicate;
    }

    // Kept in ascending order because MatchMaterialTags walks both tag arrays once, side by side.
    // When the predicate is full it is left unchanged.
    Result AddPredicateTag(HPredicate predicate, HashValue64 tag)
    {
        if (predicate->m_TagCount == MAX_PREDICATE_TAG_COUNT)
            return RESULT_OUT_OF_RESOURCES;
        predicate->m_Tags[predicate->m_TagCount++] = tag;
        std::sort(predicate->m_Tags, predicate->m_Tags + predicate->m_TagCount);
        return RESULT_OK;
    }

    // The key is a hash of the tags in the order given, so equal lists share one table entry. The
    // tags are stored as they come and must already be ascending for MatchMaterialTags to find
    // them.
    uint32_t RegisterMaterialTagList(HRenderContext render_context, uint32_t tag_count, const HashValue64* tags)
    {
        dmAssert(tag_count <= dmRender::MAX_MATERIAL_TAG_COUNT);
        const uint32_t key = dmHashBuffer32(tags, tag_count * sizeof(HashValue64));
        dmHashTable32<MaterialTagList>& table = render_context->m_MaterialTagLists;
        if (table.Get(key))
            return key;
        if (table.Full())
        {
            const uint32_t capacity = table.Capacity() + 8;
            table.SetCapacity(capacity * 2, capacity);
        }
        MaterialTagList list;
        memset((void*)&list, 0, sizeof(list));
        list.m_Count = tag_count;
        if (tag_count)
            memcpy(list.m_Tags, tags, tag_count * sizeof(HashValue64));
        table.Put(key, list);
        return key;
    }

    // An unknown key yields a count of 0, which no predicate with tags can match; m_Tags is then
    // left unwritten.
    void GetMaterialTagList(HRenderContext render_context, uint32_t list_key, MaterialTagList* out_list)
    {
        const MaterialTagList* list = render_context->m_MaterialTagLists.Get(list_key);
        if (!list)
        {
            dmLogError("Failed to get material tag list with hash 0x%08x", list_key);
            out_list->m_Count = 0;
            return;
        }
        *out_list = *list;
    }

    // True when every wanted tag is found among the material's tags, both in ascending order.
    // Material {1, 3, 5} matches {3, 5}; for {3, 4} the search for 4 runs off the end and fails.
    // An empty request gives false here, so MakeSortBuffer handles an empty predicate before
    // calling.
    bool MatchMaterialTags(uint32_t material_tag_count, const HashValue64* material_tags, uint32_t tag_count,
                           const HashValue64* tags)
    {
        if (tag_count == 0)
            return false;
        uint32_t m = 0;
        for (uint32_t i = 0; i < tag_count; ++i)
        {
            while (m < material_tag_count && material_tags[m] != tags[i])
                ++m;
            if (m == material_tag_count)
                return false;
            ++m;
        }
        return true;
    }

    // Range finding: the submitted indices sorted by tag-list key and cut
    // into runs of one key.

    static void CollectRanges(HRenderContext context, uint32_t* indices, uint32_t start, uint32_t count)
    {
        const RenderListEntry* entries = context->m_RenderList.Begin();
        while (count > 0)
        {
            // The key in the middle picks a run, and the two searches find its ends. For keys A A
            // B B B C the middle is B, giving start 2 and count 3; the recursion takes the two A's
            // and the loop goes on with C. Ranges are thus stored as B, A, C and not in key order.
            const uint32_t key = entries[indices[start + count / 2]].m_TagListKey;
            uint32_t* span_begin = indices + start;
            uint32_t* span_end = span_begin + count;
            uint32_t* first = std::lower_bound(span_begin, span_end, key,
                                               [entries](uint32_t i, uint32_t k) { return entries[i].m_TagListKey < k; });
            uint32_t* last = std::upper_bound(span_begin, span_end, key,
                                              [entries](uint32_t k, uint32_t i) { return k < entries[i].m_TagListKey; });
            dmArray<RenderListRange>& ranges = context->m_RenderListRanges;
            if (ranges.Full())
                ranges.OffsetCapacity(16);
            RenderListRange range;
            range.m_TagListKey = key;
            range.m_Start = (uint32_t)(first - indices);
            range.m_Count = (uint32_t)(last - first);
            range.m_Skipped = 0;
            ranges.Push(range);
            CollectRanges(context, indices, start, (uint32_t)(first - span_begin));
            const uint32_t after = (uint32_t)(last - indices);
            // Uses the old start, so it must come before start is moved.
            count = start + count - after;
            start = after;
        }
    }

    static void FindRenderListRanges(HRenderContext context)
    {
        dmArray<uint32_t>& indices = context->m_RenderListSortIndices;
        const RenderListEntry* entries = context->m_RenderList.Begin();
        // Stable, so entries with the same tag list stay in the order they were submitted.
        std::stable_sort(indices.Begin(), indices.End(),
                         [entries](uint32_t a, uint32_t b) { return entries[a].m_TagListKey < entries[b].m_TagListKey; });
        CollectRanges(context, indices.Begin(), 0, indices.Size());
    }

    static void MarkAllVisible(HRenderContext context)
    {
        dmArray<RenderListEntry>& list = context->m_RenderList;
        for (uint32_t i = 0; i < list.Size(); ++i)
        {
            // Hash 0 marks the entry as not tested, so a later draw with a frustum will test it.
            list[i].m_CulledWithHash = 0;
            list[i].m_Visibility = 1;
        }
    }

    // Visibility is cached per entry: m_CulledWithHash records the frustum of the last test, and a
    // repeated draw with the same matrix and plane count reuses m_Visibility. The callbacks get
    // contiguous spans of entries, so entries are first split into runs of one dispatch.
    static void FrustumCulling(HRenderContext context, const Matrix4* frustum_matrix, uint32_t num_planes)
    {
        if (!frustum_matrix)
        {
            MarkAllVisible(context);
            return;
        }
        struct { Matrix4 m_Matrix; uint32_t m_Planes; } key;
        key.m_Matrix = *frustum_matrix;
        key.m_Planes = num_planes;
        // The size is summed from the members so that padding at the end of the struct, which is
        // never set, stays out of the hash.
        const uint32_t hash = dmHashBuffer32(&key, sizeof(Matrix4) + sizeof(uint32_t));
        dmIntersection::Frustum frustum;
        dmIntersection::CreateFrustumFromMatrix(*frustum_matrix, true, (int)num_planes, frustum);

        dmArray<RenderListEntry>& list = context->m_RenderList;
        RenderListEntry* entries = list.Begin();
        const uint32_t size = list.Size();
        uint32_t i = 0;
        while (i < size)
        {
            const uint8_t dispatch = entries[i].m_Dispatch;
            uint32_t run_end = i;
            while (run_end < size && entries[run_end].m_Dispatch == dispatch)
                ++run_end;
            // An index outside the table, such as INVALID_DISPATCH, is treated as having no
            // visibility function.
            const RenderListDispatch* d = dispatch < context->m_RenderListDispatch.Size() ? &context->m_RenderListDispatch[dispatch] : 0;
            if (d && d->m_VisibilityFn)
            {
                uint32_t j = i;
                while (j < run_end)
                {
                    if (entries[j].m_CulledWithHash == hash)
                    {
                        ++j;
                        continue;
                    }
                    uint32_t k = j;
                    // Extends the span over entries not yet tested against this frustum and stamps
                    // them on the way, so the callback must write m_Visibility for the whole span.
                    while (k < run_end && entries[k].m_CulledWithHash != hash)
                        entries[k++].m_CulledWithHash = hash;
                    RenderListVisibilityParams params;
                    params.m_Frustum = &frustum;
                    params.m_UserData = d->m_UserData;
                    params.m_Entries = entries + j;
                    params.m_NumEntries = k - j;
                    d->m_VisibilityFn(params);
                    j = k;
                }
            }
            else
            {
                for (uint32_t j = i; j < run_end; ++j)
                {
                    entries[j].m_CulledWithHash = 0;
                    entries[j].m_Visibility = 1;
                }
            }
            i = run_end;
        }
    }

    // From the top bits down: minor order, major order, 24 bits of order, dispatch, low 24 bits of
    // the batch key. Minor 0, major 1, order 5, dispatch 2 and batch key 0xABC give
    // 0x0100000502000ABC. A major order above 15 would spill into the minor order's bits.
    static uint64_t MakeSortKey(const RenderListEntry& e, uint32_t order)
    {
        return ((uint64_t)e.m_MinorOrder << 60) | ((uint64_t)e.m_MajorOrder << 56) | ((uint64_t)(order & 0xFFFFFF) << 32) |
               ((uint64_t)e.m_Dispatch << 24) | (uint64_t)(e.m_BatchKey & 0xFFFFFF);
    }

    // Works in two passes because the depth scale needs the nearest and farthest visible depth
    // first. The first pass also marks ranges to skip; the second writes the keys and collects the
    // visible indices.
    static void MakeSortBuffer(HRenderContext context, HPredicate predicate, SortOrder sort_order)
    {
        const uint32_t count = context->m_RenderListSortIndices.Size();
        dmArray<uint32_t>& sorted = context->m_RenderListSortBuffer;
        dmArray<uint64_t>& keys = context->m_RenderListSortValues;
        if (sorted.Capacity() < count)
            sorted.SetCapacity(count);
        if (keys.Capacity() < context->m_RenderList.Size())
            keys.SetCapacity(context->m_RenderList.Size());
        // Keys are looked up by entry index, not by position in the sort buffer, hence the size of
        // the whole list. Slots of hidden or filtered entries hold leftover values and are not
        // read.
        keys.SetSize(context->m_RenderList.Size());
        sorted.SetSize(0);

        const RenderListEntry* entries = context->m_RenderList.Begin();
        const uint32_t* indices = context->m_RenderListSortIndices.Begin();
        const Matrix4& view_proj = context->m_ViewProj;
        float min_z = FLT_MAX, max_z = -FLT_MAX;
        dmArray<RenderListRange>& ranges = context->m_RenderListRanges;
        for (uint32_t r = 0; r < ranges.Size(); ++r)
        {
            RenderListRange& range = ranges[r];
            // Cleared on each draw, as the previous one may have used another predicate.
            range.m_Skipped = 0;
            if (predicate && predicate->m_TagCount > 0)
            {
                MaterialTagList list;
                GetMaterialTagList(context, range.m_TagListKey, &list);
                if (!MatchMaterialTags(list.m_Count, list.m_Tags, predicate->m_TagCount, predicate->m_Tags))
                {
                    range.m_Skipped = 1;
                    continue;
                }
            }
            uint32_t hidden = 0;
            for (uint32_t i = range.m_Start; i < range.m_Start + range.m_Count; ++i)
            {
                const RenderListEntry& e = entries[indices[i]];
                if (!e.m_Visibility)
                {
                    ++hidden;
                    continue;
                }
                if (e.m_MajorOrder == RENDER_ORDER_WORLD)
                {
                    const Vector4 clip = view_proj * Vector4(e.m_WorldPosition);
                    const float z = clip.getZ() / clip.getW();
                    // The key slot holds the raw depth until the second pass replaces it with the
                    // final key.
                    memcpy(&keys[indices[i]], &z, sizeof(z));
                    // A depth that is not finite (a NaN or infinite
                    // position) keeps out of the range of the others.
                    if (isfinite(z))
                    {
                        min_z = z < min_z ? z : min_z;
                        max_z = z > max_z ? z : max_z;
                    }
                }
            }
            if (hidden == range.m_Count)
                range.m_Skipped = 1;
        }

        // Spreads the depths over 8 to 16777208, inside the 24 bits the key has. With depths from
        // 0.25 to 0.75 the scale is 33554400, so 0.375 becomes 4194308 front to back and 12582908
        // otherwise. If there are fewer than two distinct finite depths the scale is 0, which
        // avoids a division by zero.
        const float scale = max_z > min_z ? 16777200.0f / (max_z - min_z) : 0.0f;
        for (uint32_t r = 0; r < ranges.Size(); ++r)
        {
            const RenderListRange& range = ranges[r];
            if (range.m_Skipped)
                continue;
            for (uint32_t i = range.m_Start; i < range.m_Start + range.m_Count; ++i)
            {
                const uint32_t index = indices[i];
                const RenderListEntry& e = entries[index];
                if (!e.m_Visibility)
                    continue;
                uint32_t order = e.m_Order;
                if (e.m_MajorOrder == RENDER_ORDER_WORLD)
                {
                    float z;
                    memcpy(&z, &keys[index], sizeof(z));
                    const float d = sort_order == SORT_FRONT_TO_BACK ? 8.0f + (z - min_z) * scale
                                                                      : 16777208.0f - (z - min_z) * scale;
                    // NaN sorts first, past the range last.
                    order = d >= 0.0f && d <= 16777215.0f ? (uint32_t)d : d > 16777215.0f ? 16777215u : 0u;
                }
                keys[index] = MakeSortKey(e, order);
                sorted.Push(index);
            }
        }
    }

    // Every registered dispatch is called, even one without a visible entry. The entry and index
    // pointers are null for these operations.
    static void CallDispatches(HRenderContext context, RenderListOperation operation)
    {
        for (uint32_t i = 0; i < context->m_RenderListDispatch.Size(); ++i)
        {
            const RenderListDispatch& d = context->m_RenderListDispatch[i];
            RenderListDispatchParams params;
            memset((void*)&params, 0, sizeof(params));
            params.m_Context = context;
            params.m_UserData = d.m_UserData;
            params.m_Operation = operation;
            d.m_DispatchFn(params);
        }
    }

    static bool SameBatch(const RenderListEntry& a, const RenderListEntry& b)
    {
        return a.m_Dispatch == b.m_Dispatch && a.m_MinorOrder == b.m_MinorOrder && a.m_BatchKey == b.m_BatchKey;
    }

    // Each run of neighbours that SameBatch accepts becomes one call, so batch keys 7 7 9 7 give
    // three batches. Callbacks receive the whole entry array plus a span of indices into it. The
    // array pointers are read once up front, so a callback must not allocate entries.
    static void DispatchBatches(HRenderContext context)
    {
        RenderListEntry* entries = context->m_RenderList.Begin();
        uint32_t* sorted = context->m_RenderListSortBuffer.Begin();
        const uint32_t size = context->m_RenderListSortBuffer.Size();
        uint32_t start = 0;
        while (start < size)
        {
            const RenderListEntry& first = entries[sorted[start]];
            uint32_t end = start + 1;
            while (end < size && SameBatch(first, entries[sorted[end]]))
                ++end;
            if (first.m_Dispatch != INVALID_DISPATCH)
            {
                const RenderListEntry* last_entry = &entries[sorted[end - 1]];
                dmAssert(last_entry->m_Dispatch < context->m_RenderListDispatch.Size());
                (void)last_entry;
                const RenderListDispatch& d = context->m_RenderListDispatch[first.m_Dispatch];
                RenderListDispatchParams params;
                params.m_Context = context;
                params.m_UserData = d.m_UserData;
                params.m_Operation = RENDER_LIST_OPERATION_BATCH;
                params.m_Buf = entries;
                params.m_Begin = sorted + start;
                params.m_End = sorted + end;
                d.m_DispatchFn(params);
            }
            start = end;
        }
    }

    // Can be called several times per frame on the same submitted entries, with other predicates,
    // frustums or sort orders. If nothing is left to draw it returns RESULT_OK without running a
    // callback or Draw.
    Result DrawRenderList(HRenderContext render_context, HPredicate predicate, HNamedConstantBuffer constant_buffer,
                          const FrustumOptions* frustum_options, SortOrder sort_order)
    {
        if (!render_context)
            return RESULT_INVALID_CONTEXT;
        FlushDebug(render_context, 0xFFFFFE);
        const uint32_t num_planes = frustum_options ? frustum_options->m_NumPlanes : (uint32_t)FRUSTUM_PLANES_SIDES;
        const Matrix4* frustum_matrix = frustum_options ? &frustum_options->m_Matrix : 0;
        // Gets the address of the pointer, so it can put another matrix in place even when no
        // frustum options were given. The plane count has been chosen by then.
        ApplySelectedCamera(render_context, &frustum_matrix);

        if (render_context->m_RenderListRanges.Empty() && !render_context->m_RenderListSortIndices.Empty())
            FindRenderListRanges(render_context);

        // Must run before MakeSortBuffer, which reads m_Visibility.
        FrustumCulling(render_context, frustum_matrix, num_planes);
        MakeSortBuffer(render_context, predicate, sort_order);
        dmArray<uint32_t>& sorted = render_context->m_RenderListSortBuffer;
        if (sorted.Empty())
            return RESULT_OK;

        // With SORT_NONE the entries stay in the order of the ranges, and in submission order
        // within each.
        if (sort_order != SORT_NONE)
        {
            const uint64_t* keys = render_context->m_RenderListSortValues.Begin();
            std::stable_sort(sorted.Begin(), sorted.End(), [keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        }

        // Emptied before the callbacks run, since clearing it later would discard what they add
        // for Draw.
        render_context->m_RenderObjects.SetSize(0);
        CallDispatches(render_context, RENDER_LIST_OPERATION_BEGIN);
        DispatchBatches(render_context);
        CallDispatches(render_context, RENDER_LIST_OPERATION_END);
        return Draw(render_context, predicate, constant_buffer);
    }
}
