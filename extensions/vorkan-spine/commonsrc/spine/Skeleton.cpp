// Skeletons: creation, the update cache and world transform updates. Main thread.

#include "Skeleton.h"
#include "Attachment.h"
#include "Constraints.h"

#include <string.h>

// Builds a posable skeleton from shared data and works out the order in which its bones and
// constraints must be updated. That order is kept as a flat list, in which a bone follows its
// parent and is queued again after a constraint has changed something above it. The list depends
// on the current skin, so changing the skin rebuilds it. For each frame, advance the time first,
// then run the world transform update, which resets the applied pose and walks the list.
// Attachments are looked up in the current skin first and then in the default one.
template <typename Instance, typename Data, typename Skel>
static Instance** CreateConstraints(int count, Data** data, Skel* skeleton, Instance* (*create)(Data*, Skel*))
{
    Instance** list = SP_MALLOC(Instance*, count);
    for (int i = 0; i < count; ++i)
        list[i] = create(data[i], skeleton);
    return list;
}

spSkeleton* spSkeleton_create(spSkeletonData* data)
{
    spSkeleton* self = SP_NEW(spSkeleton);
    self->data = data;
    self->color = {1, 1, 1, 1};
    self->scaleX = self->scaleY = 1;

    self->bonesCount = data->bonesCount;
    self->bones = SP_MALLOC(spBone*, self->bonesCount);
    int* childCounts = SP_CALLOC(int, self->bonesCount);
    // Parents must come before their children in the data, since the parent is read from the array
    // that is still being filled. The same pass counts children so that each child array can be
    // allocated at its exact size.
    for (int i = 0; i < self->bonesCount; ++i)
    {
        spBoneData* boneData = data->bones[i];
        spBone* parent = 0;
        if (boneData->parent)
        {
            parent = self->bones[boneData->parent->index];
            childCounts[boneData->parent->index]++;
        }
        self->bones[i] = spBone_create(boneData, self, parent);
    }
    for (int i = 0; i < self->bonesCount; ++i)
        self->bones[i]->children = SP_MALLOC(spBone*, childCounts[i]);
    // childrenCount serves as the write position, so it ends up as the true count and children
    // stay in bone order.
    for (int i = 0; i < self->bonesCount; ++i)
    {
        spBone* parent = self->bones[i]->parent;
        if (parent)
            parent->children[parent->childrenCount++] = self->bones[i];
    }
    SP_FREE(childCounts);
    self->root = self->bonesCount > 0 ? self->bones[0] : 0;

    self->slotsCount = data->slotsCount;
    self->slots = SP_MALLOC(spSlot*, self->slotsCount);
    for (int i = 0; i < self->slotsCount; ++i)
    {
        spSlotData* slotData = data->slots[i];
        self->slots[i] = spSlot_create(slotData, self->bones[slotData->boneData->index]);
    }
    self->drawOrder = SP_MALLOC(spSlot*, self->slotsCount);
    // The draw order starts as the slot order. Both arrays point to the same slots, which is why
    // disposing frees this one as a plain array.
    memcpy(self->drawOrder, self->slots, sizeof(spSlot*) * self->slotsCount);

    self->ikConstraintsCount = data->ikConstraintsCount;
    // The cast makes the skeleton argument agree with the const pointer this create function
    // takes; without it the template could not settle on one skeleton type. The physics create
    // function takes a non-const skeleton, so its call has no cast.
    self->ikConstraints = CreateConstraints(data->ikConstraintsCount, data->ikConstraints, (const spSkeleton*)self, spIkConstraint_create);
    self->transformConstraintsCount = data->transformConstraintsCount;
    self->transformConstraints = CreateConstraints(data->transformConstraintsCount, data->transformConstraints,
                                                   (const spSkeleton*)self, spTransformConstraint_create);
    self->pathConstraintsCount = data->pathConstraintsCount;
    self->pathConstraints = CreateConstraints(data->pathConstraintsCount, data->pathConstraints, (const spSkeleton*)self, spPathConstraint_create);
    self->physicsConstraintsCount = data->physicsConstraintsCount;
    self->physicsConstraints = CreateConstraints(data->physicsConstraintsCount, data->physicsConstraints, self, spPhysicsConstraint_create);

    // Needs the bones, slots and constraints in place, so it comes after all of them.
    spSkeleton_updateCache(self);
    _spSkeleton_addLive(self);
    return self;
}

// Leaves the live list first, while the skeleton is still whole. The skeleton data and the skin
// are not freed here.
void spSkeleton_dispose(spSkeleton* self)
{
    _spSkeleton_removeLive(self);
    SP_FREE(self->updateCache);
    _spDisposeList(self->bonesCount, self->bones, spBone_dispose);
    _spDisposeList(self->slotsCount, self->slots, spSlot_dispose);
    _spDisposeList(self->ikConstraintsCount, self->ikConstraints, spIkConstraint_dispose);
    _spDisposeList(self->transformConstraintsCount, self->transformConstraints, spTransformConstraint_dispose);
    _spDisposeList(self->pathConstraintsCount, self->pathConstraints, spPathConstraint_dispose);
    _spDisposeList(self->physicsConstraintsCount, self->physicsConstraints, spPhysicsConstraint_dispose);
    SP_FREE(self->drawOrder);
    SP_FREE(self);
}

// Update cache.

static void AddToCache(spSkeleton* self, spUpdateCacheKind kind, void* object)
{
    // The list starts with room for each bone and constraint once, but a bone can be queued again
    // after a constraint, so it may have to grow. An empty list grows to 8 entries, a full one to
    // twice its size.
    if (self->updateCacheCount == self->updateCacheCapacity)
    {
        self->updateCacheCapacity = self->updateCacheCapacity > 0 ? self->updateCacheCapacity * 2 : 8;
        self->updateCache = SP_REALLOC(self->updateCache, spUpdateCacheEntry, self->updateCacheCapacity);
    }
    self->updateCache[self->updateCacheCount].kind = kind;
    self->updateCache[self->updateCacheCount].object = object;
    self->updateCacheCount++;
}

// Queues the bone after its ancestors: asking for C under B under A, with none sorted yet, gives
// A, B, C. The sorted flag stops repeats, and it also keeps out inactive bones, which start out
// sorted.
static void SortBone(spSkeleton* self, spBone* bone)
{
    if (bone->sorted)
        return;
    if (bone->parent)
        SortBone(self, bone->parent);
    bone->sorted = SP_TRUE;
    AddToCache(self, SP_UPDATE_BONE, bone);
}

// Clears the sorted flag below a bone that a constraint changes, so those descendants are queued
// again after it. Inactive bones are passed over and keep their flag; clearing it would let them
// into the list.
static void SortReset(spBone** bones, int count)
{
    for (int i = 0; i < count; ++i)
    {
        spBone* bone = bones[i];
        if (!bone->active)
            continue;
        if (bone->sorted)
            SortReset(bone->children, bone->childrenCount);
        bone->sorted = SP_FALSE;
    }
}

// A constraint runs only if the bone that drives it is active. If its data is marked skinRequired,
// the current skin must list it as well, so with no skin set it stays off. The default skin is not
// consulted.
template <typename Data>
static int IsConstraintActive(const spBone* drivingBone, const Data* data, const spSkin* skin,
                              spArray<Data*>* spSkin::*skinArray)
{
    return drivingBone->active && (!data->skinRequired || (skin && spArray_contains(skin->*skinArray, (Data*)data)));
}

// The target and the constrained bones must be queued before the constraint. With target T and a
// chain A, B, C where the constraint holds A and B, the result is T, A, B, the constraint, and
// later C.
static void SortIkConstraint(spSkeleton* self, spIkConstraint* constraint)
{
    constraint->active = IsConstraintActive(constraint->target, constraint->data, self->skin, &spSkin::ikConstraints) ? SP_TRUE : SP_FALSE;
    if (!constraint->active)
        return;
    SortBone(self, constraint->target);
    spBone* parent = constraint->bones[0];
    SortBone(self, parent);
    if (constraint->bonesCount == 1)
    {
        AddToCache(self, SP_UPDATE_IK_CONSTRAINT, constraint);
        SortReset(parent->children, parent->childrenCount);
        return;
    }
    spBone* child = constraint->bones[constraint->bonesCount - 1];
    SortBone(self, child);
    AddToCache(self, SP_UPDATE_IK_CONSTRAINT, constraint);
    SortReset(parent->children, parent->childrenCount);
    // The reset above also cleared the child. Marking it again keeps it from being queued after
    // the constraint, while its own children are still queued again.
    child->sorted = SP_TRUE;
}

// Needs two passes because one bone may lie below another in the list. With B under A and the
// order B, A, a single pass would mark B and then clear it again while resetting A's children.
static void ResetAndMarkSorted(spBone** bones, int count)
{
    for (int i = 0; i < count; ++i)
        SortReset(bones[i]->children, bones[i]->childrenCount);
    for (int i = 0; i < count; ++i)
        bones[i]->sorted = SP_TRUE;
}

static void SortTransformConstraint(spSkeleton* self, spTransformConstraint* constraint)
{
    constraint->active = IsConstraintActive(constraint->target, constraint->data, self->skin, &spSkin::transformConstraints) ? SP_TRUE : SP_FALSE;
    if (!constraint->active)
        return;
    SortBone(self, constraint->target);
    for (int i = 0; i < constraint->bonesCount; ++i)
    {
        spBone* bone = constraint->bones[i];
        // SortBone returns at once for a bone that is already sorted, without looking at its
        // parent, so the parent is asked for separately.
        if (constraint->data->local && bone->parent)
            SortBone(self, bone->parent);
        SortBone(self, bone);
    }
    AddToCache(self, SP_UPDATE_TRANSFORM_CONSTRAINT, constraint);
    ResetAndMarkSorted(constraint->bones, constraint->bonesCount);
}

// A path without bones of its own depends only on the slot's bone. Otherwise the array holds
// groups, each a count followed by that many bone indices: 2, 4, 7, 1, 3 asks for bones 4 and 7,
// then bone 3. The second bound stops a count that reaches past the end of the array.
static void SortPathAttachment(spSkeleton* self, const spAttachment* attachment, spBone* slotBone)
{
    if (!attachment || attachment->type != SP_ATTACHMENT_PATH)
        return;
    const spVertexAttachment* path = (const spVertexAttachment*)attachment;
    if (!path->bones)
    {
        SortBone(self, slotBone);
        return;
    }
    for (int i = 0; i < path->bonesCount;)
    {
        int n = path->bones[i++];
        for (n += i; i < n && i < path->bonesCount; ++i)
            SortBone(self, self->bones[path->bones[i]]);
    }
}

static void SortPathAttachmentsOfSkin(spSkeleton* self, const spSkin* skin, int slotIndex, spBone* slotBone)
{
    for (const spSkinEntry* entry = skin->entries; entry; entry = entry->next)
        if (entry->slotIndex == slotIndex)
            SortPathAttachment(self, entry->attachment, slotBone);
}

static void SortPathConstraint(spSkeleton* self, spPathConstraint* constraint)
{
    spSlot* slot = constraint->target;
    constraint->active = IsConstraintActive(slot->bone, constraint->data, self->skin, &spSkin::pathConstraints) ? SP_TRUE : SP_FALSE;
    if (!constraint->active)
        return;
    int slotIndex = slot->data->index;
    spBone* slotBone = slot->bone;
    if (self->skin)
        SortPathAttachmentsOfSkin(self, self->skin, slotIndex, slotBone);
    if (self->data->defaultSkin && self->data->defaultSkin != self->skin)
        SortPathAttachmentsOfSkin(self, self->data->defaultSkin, slotIndex, slotBone);
    // Goes through the skins in the data, not just the current one, because the slot's attachment
    // can be changed later without rebuilding the list. Bones met more than once cost nothing, as
    // they are already sorted.
    for (int i = 0; i < self->data->skinsCount; ++i)
        SortPathAttachmentsOfSkin(self, self->data->skins[i], slotIndex, slotBone);
    // Covers an attachment that was set on the slot directly and is in none of the skins.
    SortPathAttachment(self, slot->attachment, slotBone);
    for (int i = 0; i < constraint->bonesCount; ++i)
        SortBone(self, constraint->bones[i]);
    AddToCache(self, SP_UPDATE_PATH_CONSTRAINT, constraint);
    ResetAndMarkSorted(constraint->bones, constraint->bonesCount);
}

static void SortPhysicsConstraint(spSkeleton* self, spPhysicsConstraint* constraint)
{
    spBone* bone = constraint->bone;
    constraint->active = IsConstraintActive(bone, constraint->data, self->skin, &spSkin::physicsConstraints) ? SP_TRUE : SP_FALSE;
    if (!constraint->active)
        return;
    SortBone(self, bone);
    AddToCache(self, SP_UPDATE_PHYSICS_CONSTRAINT, constraint);
    ResetAndMarkSorted(&bone, 1);
}

template <typename T>
static T* FindByOrder(int count, T** constraints, int order)
{
    for (int i = 0; i < count; ++i)
        if (constraints[i]->data->order == order)
            return constraints[i];
    return 0;
}

// Rebuilds the whole update list from the current skin. For a bone A with child B and a physics
// constraint on A, the list becomes A, the constraint, B.
void spSkeleton_updateCache(spSkeleton* self)
{
    int constraintCount = self->ikConstraintsCount + self->transformConstraintsCount + self->pathConstraintsCount +
                          self->physicsConstraintsCount;
    SP_FREE(self->updateCache);
    self->updateCacheCapacity = self->bonesCount + constraintCount;
    self->updateCache = SP_CALLOC(spUpdateCacheEntry, self->updateCacheCapacity);
    self->updateCacheCount = 0;

    for (int i = 0; i < self->bonesCount; ++i)
    {
        spBone* bone = self->bones[i];
        // A bone that needs a skin starts as sorted and inactive, which keeps SortBone from
        // queuing it unless the skin below enables it.
        bone->sorted = bone->data->skinRequired ? SP_TRUE : SP_FALSE;
        bone->active = bone->sorted ? SP_FALSE : SP_TRUE;
    }
    if (self->skin)
    {
        const spBoneDataArray* skinBones = self->skin->bones;
        // Enabling a skin's bone also enables its ancestors, since its world transform builds on
        // theirs.
        for (int i = 0; i < skinBones->size; ++i)
            for (spBone* bone = self->bones[skinBones->items[i]->index]; bone; bone = bone->parent)
            {
                bone->sorted = SP_FALSE;
                bone->active = SP_TRUE;
            }
    }

    // Order numbers must be unique across the four kinds and run from 0 to the total less one.
    // Each turn takes a single constraint, so one that shares its number with another, or lies
    // outside the range, is not queued.
    for (int order = 0; order < constraintCount; ++order)
    {
        if (spIkConstraint* ik = FindByOrder(self->ikConstraintsCount, self->ikConstraints, order))
            SortIkConstraint(self, ik);
        else if (spTransformConstraint* transform = FindByOrder(self->transformConstraintsCount, self->transformConstraints, order))
            SortTransformConstraint(self, transform);
        else if (spPathConstraint* path = FindByOrder(self->pathConstraintsCount, self->pathConstraints, order))
            SortPathConstraint(self, path);
        else if (spPhysicsConstraint* physics = FindByOrder(self->physicsConstraintsCount, self->physicsConstraints, order))
            SortPhysicsConstraint(self, physics);
    }

    // Picks up the bones that no constraint asked for and those cleared by a constraint and not
    // queued again since.
    for (int i = 0; i < self->bonesCount; ++i)
        SortBone(self, self->bones[i]);
}

void spSkeleton_updateWorldTransform(spSkeleton* self, spPhysics physics)
{
    // The applied pose starts again from the local pose on each call, so what constraints changed
    // in the last call does not build up.
    for (int i = 0; i < self->bonesCount; ++i)
    {
        spBone* bone = self->bones[i];
        bone->appliedX = bone->x;
        bone->appliedY = bone->y;
        bone->appliedRotation = bone->rotation;
        bone->appliedScaleX = bone->scaleX;
        bone->appliedScaleY = bone->scaleY;
        bone->appliedShearX = bone->shearX;
        bone->appliedShearY = bone->shearY;
    }
    // The list order matters: a constraint works on bones queued before it, and bones below them
    // are computed afterwards. The kind tells which type the untyped object pointer has, so the
    // two must be stored together.
    for (int i = 0; i < self->updateCacheCount; ++i)
    {
        const spUpdateCacheEntry& entry = self->updateCache[i];
        switch (entry.kind)
        {
        case SP_UPDATE_BONE: spBone_update((spBone*)entry.object); break;
        case SP_UPDATE_IK_CONSTRAINT: spIkConstraint_update((spIkConstraint*)entry.object); break;
        case SP_UPDATE_PATH_CONSTRAINT: spPathConstraint_update((spPathConstraint*)entry.object); break;
        case SP_UPDATE_TRANSFORM_CONSTRAINT: spTransformConstraint_update((spTransformConstraint*)entry.object); break;
        case SP_UPDATE_PHYSICS_CONSTRAINT: spPhysicsConstraint_update((spPhysicsConstraint*)entry.object, physics); break;
        }
    }
}

// Only moves the clock and changes no bone. Physics constraints compare this time with their own
// last time, so without this call they see no time passing.
void spSkeleton_update(spSkeleton* self, float delta)
{
    self->time += delta;
}

void spSkeleton_setToSetupPose(spSkeleton* self)
{
    spSkeleton_setBonesToSetupPose(self);
    spSkeleton_setSlotsToSetupPose(self);
}

template <typename T>
static void SetAllToSetupPose(int count, T** items, void (*setToSetupPose)(T*))
{
    for (int i = 0; i < count; ++i)
        setToSetupPose(items[i]);
}

// Resets the constraints' settings along with the bones. World transforms are not recomputed here,
// so a world transform update must follow before they show the new pose.
void spSkeleton_setBonesToSetupPose(spSkeleton* self)
{
    SetAllToSetupPose(self->bonesCount, self->bones, spBone_setToSetupPose);
    SetAllToSetupPose(self->ikConstraintsCount, self->ikConstraints, spIkConstraint_setToSetupPose);
    SetAllToSetupPose(self->transformConstraintsCount, self->transformConstraints, spTransformConstraint_setToSetupPose);
    SetAllToSetupPose(self->pathConstraintsCount, self->pathConstraints, spPathConstraint_setToSetupPose);
    SetAllToSetupPose(self->physicsConstraintsCount, self->physicsConstraints, spPhysicsConstraint_setToSetupPose);
}

void spSkeleton_setSlotsToSetupPose(spSkeleton* self)
{
    memcpy(self->drawOrder, self->slots, sizeof(spSlot*) * self->slotsCount);
    SetAllToSetupPose(self->slotsCount, self->slots, spSlot_setToSetupPose);
}

// Names live in the data, so this relies on the data and the skeleton keeping bones at the same
// index. Returns null if no name matches.
spBone* spSkeleton_findBone(const spSkeleton* self, const char* boneName)
{
    for (int i = 0; i < self->bonesCount; ++i)
        if (strcmp(self->data->bones[i]->name, boneName) == 0)
            return self->bones[i];
    return 0;
}

spSlot* spSkeleton_findSlot(const spSkeleton* self, const char* slotName)
{
    for (int i = 0; i < self->slotsCount; ++i)
        if (strcmp(self->data->slots[i]->name, slotName) == 0)
            return self->slots[i];
    return 0;
}

// A null name clears the skin. An unknown name returns 0 and leaves the current skin in place.
int spSkeleton_setSkinByName(spSkeleton* self, const char* skinName)
{
    if (!skinName)
    {
        if (self->skin)
        {
            self->skin = 0;
            spSkeleton_updateCache(self);
        }
        return 1;
    }
    spSkin* skin = spSkeletonData_findSkin(self->data, skinName);
    if (!skin)
        return 0;
    spSkeleton_setSkin(self, skin);
    return 1;
}

// Setting the skin already in use does nothing, not even a rebuild of the update list. Clearing
// the skin leaves the slots' attachments as they are.
void spSkeleton_setSkin(spSkeleton* self, spSkin* newSkin)
{
    if (self->skin == newSkin)
        return;
    if (newSkin)
    {
        if (self->skin)
            spSkin_attachAll(newSkin, self, self->skin);
        else
            for (int i = 0; i < self->slotsCount; ++i)
            {
                spSlot* slot = self->slots[i];
                if (!slot->data->attachmentName)
                    continue;
                spAttachment* attachment = spSkin_getAttachment(newSkin, i, slot->data->attachmentName);
                if (attachment)
                    spSlot_setAttachment(slot, attachment);
            }
    }
    self->skin = newSkin;
    // The skin decides which bones and constraints are active, so the list must be rebuilt after
    // the new one is stored.
    spSkeleton_updateCache(self);
}

// The current skin wins over the default skin, which fills in whatever the current one lacks.
spAttachment* spSkeleton_getAttachmentForSlotIndex(const spSkeleton* self, int slotIndex, const char* attachmentName)
{
    if (slotIndex == -1)
        return 0;
    if (self->skin)
        if (spAttachment* attachment = spSkin_getAttachment(self->skin, slotIndex, attachmentName))
            return attachment;
    if (self->data->defaultSkin)
        return spSkin_getAttachment(self->data->defaultSkin, slotIndex, attachmentName);
    return 0;
}

// A null attachment name empties the slot and counts as success. If the slot or the attachment is
// not found, it returns 0 and changes nothing.
int spSkeleton_setAttachment(spSkeleton* self, const char* slotName, const char* attachmentName)
{
    spSlot* slot = spSkeleton_findSlot(self, slotName);
    if (!slot)
        return 0;
    if (!attachmentName)
    {
        spSlot_setAttachment(slot, 0);
        return 1;
    }
    spAttachment* attachment = spSkeleton_getAttachmentForSlotIndex(self, slot->data->index, attachmentName);
    if (!attachment)
        return 0;
    spSlot_setAttachment(slot, attachment);
    return 1;
}

// Call this when the whole skeleton is moved by means the bones do not show, so that physics
// reacts to it at the next simulation.
void spSkeleton_physicsTranslate(spSkeleton* self, float x, float y)
{
    for (int i = 0; i < self->physicsConstraintsCount; ++i)
        spPhysicsConstraint_translate(self->physicsConstraints[i], x, y);
}

void spSkeleton_physicsRotate(spSkeleton* self, float x, float y, float degrees)
{
    for (int i = 0; i < self->physicsConstraintsCount; ++i)
        spPhysicsConstraint_rotate(self->physicsConstraints[i], x, y, degrees);
}
