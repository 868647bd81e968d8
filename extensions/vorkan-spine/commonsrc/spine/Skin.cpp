// Skins: attachments by slot and name, and skin merging. Main thread.

#include "SkeletonData.h"
#include "Attachment.h"
#include "Skeleton.h"

#include <string.h>

// Stores attachments under a slot index and name, and merges, copies or clears whole sets of them.
// An entry is reachable two ways: through the linked list that owns it and serves iteration, and
// through a bucket chain used for lookup, so adding and teardown must handle both. An entry counts
// as one reference on its attachment, taken in spSkin_setAttachment and given back when the entry
// is overwritten or freed. Merging goes through that same setter, which keeps a single entry per
// slot and name.
spSkin* spSkin_create(const char* name)
{
    spSkin* skin = SP_NEW(spSkin);
    skin->name = SP_STRDUP(name);
    skin->bones = spBoneDataArray_create(4);
    skin->ikConstraints = spIkConstraintDataArray_create(4);
    skin->transformConstraints = spTransformConstraintDataArray_create(4);
    skin->pathConstraints = spPathConstraintDataArray_create(4);
    skin->physicsConstraints = spPhysicsConstraintDataArray_create(4);
    skin->color = {0.99607843f, 0.61960787f, 0.30980393f, 1};
    return skin;
}

// Returns the chain head by reference, so the caller can push a node onto it. The unsigned cast
// keeps the remainder non-negative even for a negative slot index.
static spSkinBucketNode*& Bucket(spSkin* skin, int slotIndex)
{
    return skin->buckets[(unsigned)slotIndex % SP_SKIN_BUCKETS];
}

static spSkinEntry* FindEntry(const spSkin* skin, int slotIndex, const char* name)
{
    // Slots whose indices differ by a multiple of SP_SKIN_BUCKETS share a chain, as do the names
    // of one slot, so both fields have to be compared.
    for (spSkinBucketNode* node = skin->buckets[(unsigned)slotIndex % SP_SKIN_BUCKETS]; node; node = node->next)
        if (node->entry->slotIndex == slotIndex && strcmp(node->entry->name, name) == 0)
            return node->entry;
    return 0;
}

static void DisposeEntries(spSkin* skin)
{
    for (spSkinEntry* entry = skin->entries; entry;)
    {
        spSkinEntry* next = entry->next;
        if (entry->attachment)
            spAttachment_dispose(entry->attachment);
        SP_FREE(entry->name);
        SP_FREE(entry);
        entry = next;
    }
    // spSkin_clear keeps using the skin after this, so list and buckets must end up empty; a stale
    // head would lead the next lookup into freed memory.
    skin->entries = 0;
    for (int i = 0; i < SP_SKIN_BUCKETS; ++i)
    {
        for (spSkinBucketNode* node = skin->buckets[i]; node;)
        {
            spSkinBucketNode* next = node->next;
            SP_FREE(node);
            node = next;
        }
        skin->buckets[i] = 0;
    }
}

void spSkin_dispose(spSkin* skin)
{
    DisposeEntries(skin);
    spBoneDataArray_dispose(skin->bones);
    spIkConstraintDataArray_dispose(skin->ikConstraints);
    spTransformConstraintDataArray_dispose(skin->transformConstraints);
    spPathConstraintDataArray_dispose(skin->pathConstraints);
    spPhysicsConstraintDataArray_dispose(skin->physicsConstraints);
    SP_FREE(skin->name);
    SP_FREE(skin);
}

void spSkin_setAttachment(spSkin* skin, int slotIndex, const char* name, spAttachment* attachment)
{
    spSkinEntry* existing = FindEntry(skin, slotIndex, name);
    // The new reference is taken before the old one is dropped. Setting the attachment that the
    // entry already holds could otherwise free it in between.
    if (attachment)
        attachment->refCount++;
    if (existing)
    {
        if (existing->attachment)
            spAttachment_dispose(existing->attachment);
        existing->attachment = attachment;
        return;
    }
    spSkinEntry* entry = SP_NEW(spSkinEntry);
    entry->slotIndex = slotIndex;
    entry->name = SP_STRDUP(name);
    entry->attachment = attachment;
    entry->next = skin->entries;
    skin->entries = entry;
    spSkinBucketNode* node = SP_NEW(spSkinBucketNode);
    node->entry = entry;
    node->next = Bucket(skin, slotIndex);
    Bucket(skin, slotIndex) = node;
}

spAttachment* spSkin_getAttachment(const spSkin* skin, int slotIndex, const char* name)
{
    spSkinEntry* entry = FindEntry(skin, slotIndex, name);
    return entry ? entry->attachment : 0;
}

spSkinEntry* spSkin_getAttachments(const spSkin* skin)
{
    return skin->entries;
}

// Replaces an attachment only while the slot still shows the one oldSkin holds for it, so
// attachments chosen elsewhere stay. A name that the new skin lacks leaves the old attachment in
// place.
void spSkin_attachAll(const spSkin* skin, spSkeleton* skeleton, const spSkin* oldSkin)
{
    for (const spSkinEntry* entry = oldSkin->entries; entry; entry = entry->next)
    {
        spSlot* slot = skeleton->slots[entry->slotIndex];
        if (slot->attachment != entry->attachment)
            continue;
        spAttachment* attachment = spSkin_getAttachment(skin, entry->slotIndex, entry->name);
        if (attachment)
            spSlot_setAttachment(slot, attachment);
    }
}

template <typename T>
static void MergeArray(spArray<T>* into, const spArray<T>* from)
{
    // Order is kept and duplicates are dropped: merging {B, C} into {A, B} gives {A, B, C}.
    for (int i = 0; i < from->size; ++i)
        if (!spArray_contains(into, from->items[i]))
            spArray_add(into, from->items[i]);
}

static void MergeArrays(spSkin* skin, const spSkin* other)
{
    MergeArray(skin->bones, other->bones);
    MergeArray(skin->ikConstraints, other->ikConstraints);
    MergeArray(skin->transformConstraints, other->transformConstraints);
    MergeArray(skin->pathConstraints, other->pathConstraints);
    MergeArray(skin->physicsConstraints, other->physicsConstraints);
}

// Shares the attachments instead of copying them. On a clash the entry of other wins, even when
// its attachment is null.
void spSkin_addSkin(spSkin* skin, const spSkin* other)
{
    MergeArrays(skin, other);
    for (const spSkinEntry* entry = other->entries; entry; entry = entry->next)
        spSkin_setAttachment(skin, entry->slotIndex, entry->name, entry->attachment);
}

void spSkin_copySkin(spSkin* skin, const spSkin* other)
{
    MergeArrays(skin, other);
    for (const spSkinEntry* entry = other->entries; entry; entry = entry->next)
    {
        // Empty entries are passed over here, so unlike in spSkin_addSkin they do not blank an
        // attachment the skin already has.
        if (!entry->attachment)
            continue;
        spAttachment* copy = entry->attachment->type == SP_ATTACHMENT_MESH
                                 ? &spMeshAttachment_newLinkedMesh((spMeshAttachment*)entry->attachment)->super.super
                                 : spAttachment_copy(entry->attachment);
        spSkin_setAttachment(skin, entry->slotIndex, entry->name, copy);
    }
}

// Empties the skin for reuse, keeping its name, colour and array storage. Slots hold plain
// pointers that this does not reset; spSkeletonData_clearSkin handles them.
void spSkin_clear(spSkin* skin)
{
    DisposeEntries(skin);
    skin->bones->size = 0;
    skin->ikConstraints->size = 0;
    skin->transformConstraints->size = 0;
    skin->pathConstraints->size = 0;
    skin->physicsConstraints->size = 0;
}
