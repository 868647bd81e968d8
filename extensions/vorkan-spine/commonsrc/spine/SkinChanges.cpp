/*
 * Changes a skin while skeletons may be showing its attachments, without leaving slots that point
 * at freed ones. Skeletons are registered in a global array, and ChangeSkin walks it after running
 * the requested change. Extra references keep the old attachments alive until the slots showing
 * doomed ones have been emptied; then the references are released and those slots look up their
 * setup attachment again.
 */
#include "Skeleton.h"
#include "Attachment.h"

// Live skeletons, so that a change of shared skin data can reach every pose
// built on it. Main thread only, like the rest of the runtime.
static spSkeleton** s_Live = 0;
static int s_LiveCount = 0;
static int s_LiveCapacity = 0;

void _spSkeleton_addLive(spSkeleton* self)
{
    if (s_LiveCount == s_LiveCapacity)
    {
        // Capacity goes 16, 32, 64 and so on, so the array is seldom moved.
        s_LiveCapacity = s_LiveCapacity > 0 ? s_LiveCapacity * 2 : 16;
        s_Live = SP_REALLOC(s_Live, spSkeleton*, s_LiveCapacity);
    }
    s_Live[s_LiveCount++] = self;
}

void _spSkeleton_removeLive(spSkeleton* self)
{
    for (int i = 0; i < s_LiveCount; ++i)
    {
        if (s_Live[i] != self)
            continue;
        // The last skeleton fills the gap, which avoids shifting but changes the order. An index
        // for spSkeleton_getLive is therefore not stable across removals.
        s_Live[i] = s_Live[--s_LiveCount];
        break;
    }
    if (s_LiveCount == 0)
    {
        SP_FREE(s_Live);
        s_Live = 0;
        s_LiveCapacity = 0;
    }
}

int spSkeleton_getLiveCount()
{
    return s_LiveCount;
}

spSkeleton* spSkeleton_getLive(int index)
{
    return index >= 0 && index < s_LiveCount ? s_Live[index] : 0;
}

namespace
{
    // One extra reference on every attachment a skin holds while it changes;
    // an attachment left with only these references dies with the release.
    struct HeldAttachments
    {
        spArray<spAttachment*>* held;

        explicit HeldAttachments(const spSkin* skin) : held(spArray_create<spAttachment*>(16))
        {
            for (const spSkinEntry* entry = skin->entries; entry; entry = entry->next)
            {
                if (!entry->attachment)
                    continue;
                entry->attachment->refCount++;
                spArray_add(held, entry->attachment);
            }
        }

        // Frees the list but not the references in it, so Release has to run first.
        ~HeldAttachments() { spArray_dispose(held); }

        // An attachment stored under two entries is held twice, so the holds have to be counted.
        int Holds(const spAttachment* attachment) const
        {
            int count = 0;
            for (int i = 0; i < held->size; ++i)
                count += held->items[i] == attachment;
            return count;
        }

        // With two entries the count is 2, and 4 once held. After a clear it is 2, equal to the
        // holds, so the attachment is dying; one more owner makes it 3 and it survives.
        bool Dying(const spAttachment* attachment) const
        {
            const int holds = Holds(attachment);
            return holds > 0 && attachment->refCount <= holds;
        }

        void Release()
        {
            for (int i = 0; i < held->size; ++i)
                spAttachment_dispose(held->items[i]);
            held->size = 0;
        }
    };

    struct DetachedSlot
    {
        spSkeleton* skeleton;
        spSlot* slot;
    };
}

template <typename Change>
static void ChangeSkin(spSkeletonData* data, spSkin* skin, Change change)
{
    HeldAttachments held(skin);
    change();
    spArray<DetachedSlot>* detached = spArray_create<DetachedSlot>(8);
    for (int s = 0; s < s_LiveCount; ++s)
    {
        spSkeleton* skeleton = s_Live[s];
        if (skeleton->data != data)
            continue;
        for (int i = 0; i < skeleton->slotsCount; ++i)
        {
            spSlot* slot = skeleton->slots[i];
            if (!slot->attachment || !held.Dying(slot->attachment))
                continue;
            // Must precede Release, because spSlot_setAttachment still reads the outgoing
            // attachment to compare timelines.
            spSlot_setAttachment(slot, 0);
            spArray_add(detached, DetachedSlot{skeleton, slot});
        }
    }
    held.Release();
    // The lookup waits until the change is complete, so it sees the skin's new content. A slot
    // without a setup name, or with no match, stays empty.
    for (int i = 0; i < detached->size; ++i)
    {
        spSlot* slot = detached->items[i].slot;
        const char* name = slot->data->attachmentName;
        spSlot_setAttachment(slot, name ? spSkeleton_getAttachmentForSlotIndex(detached->items[i].skeleton, slot->data->index, name) : 0);
    }
    spArray_dispose(detached);
}

void spSkeletonData_clearSkin(spSkeletonData* data, spSkin* skin)
{
    ChangeSkin(data, skin, [skin]() { spSkin_clear(skin); });
}

void spSkeletonData_addSkin(spSkeletonData* data, spSkin* skin, const spSkin* other)
{
    ChangeSkin(data, skin, [skin, other]() { spSkin_addSkin(skin, other); });
}

void spSkeletonData_copySkin(spSkeletonData* data, spSkin* skin, const spSkin* other)
{
    ChangeSkin(data, skin, [skin, other]() { spSkin_copySkin(skin, other); });
}
