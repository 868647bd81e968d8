// Skeleton data and its lookups by name. Read-only once loaded.

#include "SkeletonData.h"
#include "Animation.h"
#include "Attachment.h"

#include <string.h>

// Creates, frees and searches the setup objects of a skeleton. The create functions copy the name
// they are given, and the dispose functions free an object's own strings and arrays while leaving
// alone the bones, slots and targets it merely points to. Those belong to the lists in
// spSkeletonData, which spSkeletonData_dispose releases together with their elements. Lookups by
// name are linear scans over the same lists.
spSkeletonData* spSkeletonData_create()
{
    return SP_NEW(spSkeletonData);
}

// Gives _spDisposeList a function to call for each string.
static void FreeString(char* text) { SP_FREE(text); }

// Each list is freed by its count, so data abandoned halfway through loading can be passed here as
// long as the counts cover just the stored elements. defaultSkin gets no call of its own because
// it is one of the skins.
void spSkeletonData_dispose(spSkeletonData* data)
{
    _spDisposeList(data->stringsCount, data->strings, FreeString);
    _spDisposeList(data->bonesCount, data->bones, spBoneData_dispose);
    _spDisposeList(data->slotsCount, data->slots, spSlotData_dispose);
    _spDisposeList(data->skinsCount, data->skins, spSkin_dispose);
    _spDisposeList(data->eventsCount, data->events, spEventData_dispose);
    _spDisposeList(data->animationsCount, data->animations, spAnimation_dispose);
    _spDisposeList(data->ikConstraintsCount, data->ikConstraints, spIkConstraintData_dispose);
    _spDisposeList(data->transformConstraintsCount, data->transformConstraints, spTransformConstraintData_dispose);
    _spDisposeList(data->pathConstraintsCount, data->pathConstraints, spPathConstraintData_dispose);
    _spDisposeList(data->physicsConstraintsCount, data->physicsConstraints, spPhysicsConstraintData_dispose);
    SP_FREE(data->hash);
    SP_FREE(data->version);
    SP_FREE(data->imagesPath);
    SP_FREE(data->audioPath);
    SP_FREE(data);
}

// The first match wins when names repeat. Neither the searched name nor an element's name may be
// null, since both go to strcmp. An empty list gives null.
template <typename T>
static T* FindByName(int count, T** items, const char* name)
{
    for (int i = 0; i < count; ++i)
        if (strcmp(items[i]->name, name) == 0)
            return items[i];
    return 0;
}

spBoneData* spSkeletonData_findBone(const spSkeletonData* d, const char* name) { return FindByName(d->bonesCount, d->bones, name); }
spSlotData* spSkeletonData_findSlot(const spSkeletonData* d, const char* name) { return FindByName(d->slotsCount, d->slots, name); }
spSkin* spSkeletonData_findSkin(const spSkeletonData* d, const char* name) { return FindByName(d->skinsCount, d->skins, name); }
spEventData* spSkeletonData_findEvent(const spSkeletonData* d, const char* name) { return FindByName(d->eventsCount, d->events, name); }
spIkConstraintData* spSkeletonData_findIkConstraint(const spSkeletonData* d, const char* name)
{
    return FindByName(d->ikConstraintsCount, d->ikConstraints, name);
}
spTransformConstraintData* spSkeletonData_findTransformConstraint(const spSkeletonData* d, const char* name)
{
    return FindByName(d->transformConstraintsCount, d->transformConstraints, name);
}
spPathConstraintData* spSkeletonData_findPathConstraint(const spSkeletonData* d, const char* name)
{
    return FindByName(d->pathConstraintsCount, d->pathConstraints, name);
}
spPhysicsConstraintData* spSkeletonData_findPhysicsConstraint(const spSkeletonData* d, const char* name)
{
    return FindByName(d->physicsConstraintsCount, d->physicsConstraints, name);
}

spBoneData* spBoneData_create(int index, const char* name, spBoneData* parent)
{
    spBoneData* data = SP_NEW(spBoneData);
    data->index = index;
    data->name = SP_STRDUP(name);
    data->parent = parent;
    // A scale of 0 would flatten the bone, so the fields whose neutral value is not zero are set
    // by hand.
    data->scaleX = data->scaleY = 1;
    data->inherit = SP_INHERIT_NORMAL;
    data->visible = SP_TRUE;
    return data;
}

void spBoneData_dispose(spBoneData* data)
{
    SP_FREE(data->name);
    SP_FREE(data->icon);
    SP_FREE(data);
}

spSlotData* spSlotData_create(int index, const char* name, spBoneData* boneData)
{
    spSlotData* data = SP_NEW(spSlotData);
    data->index = index;
    data->name = SP_STRDUP(name);
    data->boneData = boneData;
    data->color = {1, 1, 1, 1};
    data->visible = SP_TRUE;
    return data;
}

// Frees the old name before copying the new one, so the argument must not point at the slot's
// current attachmentName.
void spSlotData_setAttachmentName(spSlotData* data, const char* attachmentName)
{
    SP_FREE(data->attachmentName);
    data->attachmentName = SP_STRDUP(attachmentName);
}

void spSlotData_dispose(spSlotData* data)
{
    SP_FREE(data->name);
    SP_FREE(data->attachmentName);
    // The slot's own allocation, made when the file gives a dark colour; boneData is borrowed and
    // stays.
    SP_FREE(data->darkColor);
    SP_FREE(data);
}

// Copies the name and leaves the other fields as SP_NEW provides them, for the readers to fill in.
template <typename T>
static T* CreateNamed(const char* name)
{
    T* data = SP_NEW(T);
    data->name = SP_STRDUP(name);
    return data;
}

// IK, transform and path constraint data own a name and a borrowed-bones array.
template <typename T>
static void DisposeBonesConstraintData(T* data)
{
    SP_FREE(data->name);
    SP_FREE(data->bones);
    SP_FREE(data);
}

spIkConstraintData* spIkConstraintData_create(const char* name) { return CreateNamed<spIkConstraintData>(name); }
void spIkConstraintData_dispose(spIkConstraintData* data) { DisposeBonesConstraintData(data); }
spTransformConstraintData* spTransformConstraintData_create(const char* name) { return CreateNamed<spTransformConstraintData>(name); }
void spTransformConstraintData_dispose(spTransformConstraintData* data) { DisposeBonesConstraintData(data); }
spPathConstraintData* spPathConstraintData_create(const char* name) { return CreateNamed<spPathConstraintData>(name); }
void spPathConstraintData_dispose(spPathConstraintData* data) { DisposeBonesConstraintData(data); }
spPhysicsConstraintData* spPhysicsConstraintData_create(const char* name) { return CreateNamed<spPhysicsConstraintData>(name); }

// Physics data points at a single borrowed bone instead of owning an array, so the name is all
// there is to free besides the struct.
void spPhysicsConstraintData_dispose(spPhysicsConstraintData* data)
{
    SP_FREE(data->name);
    SP_FREE(data);
}

spEventData* spEventData_create(const char* name) { return CreateNamed<spEventData>(name); }

void spEventData_dispose(spEventData* data)
{
    SP_FREE(data->audioPath);
    SP_FREE(data->stringValue);
    SP_FREE(data->name);
    SP_FREE(data);
}
