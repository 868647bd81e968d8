// A posed instance of skeleton data: bones, slots, constraints, the current
// skin and draw order, and the update cache that orders world transforms.
#ifndef SPINE_SKELETON_H
#define SPINE_SKELETON_H

#include "SkeletonData.h"

// Keeps the local pose twice, as set and as applied, beside the world transform.
// spBone_updateWorldTransformWith takes the local values as arguments, so a world transform can be
// built from values other than the stored pose.
struct spBone
{
    spBoneData* data;
    spSkeleton* skeleton;
    spBone* parent;
    int childrenCount;
    spBone** children;
    float x, y, rotation, scaleX, scaleY, shearX, shearY;
    float appliedX, appliedY, appliedRotation, appliedScaleX, appliedScaleY, appliedShearX, appliedShearY;
    float a, b, worldX;
    float c, d, worldY;
    int sorted;
    int active;
    spInherit inherit;
};

struct spSlot
{
    spSlotData* data;
    spBone* bone;
    spColor color;
    // A pointer, unlike color, because a slot may have no dark color; the binary reader leaves it
    // unset on the slot data in that case.
    spColor* darkColor;
    spAttachment* attachment;
    int attachmentState;
    // Capacity is the allocated length of deform and count the part in use, so a shorter deform
    // can reuse the buffer.
    int deformCapacity;
    int deformCount;
    float* deform;
    int sequenceIndex;
};

enum spUpdateCacheKind
{
    SP_UPDATE_BONE,
    SP_UPDATE_IK_CONSTRAINT,
    SP_UPDATE_PATH_CONSTRAINT,
    SP_UPDATE_TRANSFORM_CONSTRAINT,
    SP_UPDATE_PHYSICS_CONSTRAINT
};

struct spUpdateCacheEntry
{
    spUpdateCacheKind kind;
    // Untyped, so kind must be read first: it alone tells which bone or constraint type to cast
    // to.
    void* object;
};

struct spSkeleton
{
    spSkeletonData* data;
    int bonesCount;
    spBone** bones;
    spBone* root;
    int slotsCount;
    spSlot** slots;
    // Points to the same spSlot objects as slots, with slotsCount entries in both; slots stays in
    // data order, so slot indices remain valid when the draw order changes.
    spSlot** drawOrder;
    int ikConstraintsCount;
    spIkConstraint** ikConstraints;
    int transformConstraintsCount;
    spTransformConstraint** transformConstraints;
    int pathConstraintsCount;
    spPathConstraint** pathConstraints;
    int physicsConstraintsCount;
    spPhysicsConstraint** physicsConstraints;
    spSkin* skin;
    spColor color;
    float scaleX, scaleY;
    float x, y;
    float time;
    int updateCacheCount;
    int updateCacheCapacity;
    spUpdateCacheEntry* updateCache;
};

spSkeleton* spSkeleton_create(spSkeletonData* data);
void spSkeleton_dispose(spSkeleton* self);
// Has to run again after a change to which bones or constraints are active, such as a new skin,
// since world transforms follow the cached order.
void spSkeleton_updateCache(spSkeleton* self);
void spSkeleton_updateWorldTransform(spSkeleton* self, spPhysics physics);
void spSkeleton_update(spSkeleton* self, float delta);
void spSkeleton_setToSetupPose(spSkeleton* self);
void spSkeleton_setBonesToSetupPose(spSkeleton* self);
void spSkeleton_setSlotsToSetupPose(spSkeleton* self);
spBone* spSkeleton_findBone(const spSkeleton* self, const char* boneName);
spSlot* spSkeleton_findSlot(const spSkeleton* self, const char* slotName);
int spSkeleton_setSkinByName(spSkeleton* self, const char* skinName);
void spSkeleton_setSkin(spSkeleton* self, spSkin* skin);
spAttachment* spSkeleton_getAttachmentForSlotIndex(const spSkeleton* self, int slotIndex, const char* attachmentName);
int spSkeleton_setAttachment(spSkeleton* self, const char* slotName, const char* attachmentName);
void spSkeleton_physicsTranslate(spSkeleton* self, float x, float y);
void spSkeleton_physicsRotate(spSkeleton* self, float x, float y, float degrees);

// Every skeleton between its create and dispose, in no particular order.
int spSkeleton_getLiveCount();
// Valid from 0 to spSkeleton_getLiveCount() - 1. As the order is not fixed, an index should not be
// kept across a create or dispose.
spSkeleton* spSkeleton_getLive(int index);
void _spSkeleton_addLive(spSkeleton* self);
void _spSkeleton_removeLive(spSkeleton* self);

// Skin changes on shared data: the slots of every live skeleton of the data
// that showed an attachment freed by the change return to their setup
// attachment, so no slot keeps a freed attachment.
void spSkeletonData_clearSkin(spSkeletonData* data, spSkin* skin);
void spSkeletonData_addSkin(spSkeletonData* data, spSkin* skin, const spSkin* other);
void spSkeletonData_copySkin(spSkeletonData* data, spSkin* skin, const spSkin* other);

// Takes no bone or skeleton, so the setting is shared by all of them.
void spBone_setYDown(int yDown);
int spBone_isYDown();
spBone* spBone_create(spBoneData* data, spSkeleton* skeleton, spBone* parent);
void spBone_dispose(spBone* self);
void spBone_setToSetupPose(spBone* self);
void spBone_update(spBone* self);
void spBone_updateWorldTransformWith(spBone* self, float x, float y, float rotation, float scaleX, float scaleY,
                                     float shearX, float shearY);
void spBone_updateAppliedTransform(spBone* self);
// Results go out through worldX and worldY; the bone is only read, so its world transform must be
// current.
void spBone_localToWorld(const spBone* self, float localX, float localY, float* worldX, float* worldY);
float spBone_getWorldRotationX(const spBone* self);
float spBone_getWorldScaleX(const spBone* self);
float spBone_getWorldScaleY(const spBone* self);

spSlot* spSlot_create(spSlotData* data, spBone* bone);
void spSlot_dispose(spSlot* self);
void spSlot_setToSetupPose(spSlot* self);
void spSlot_setAttachment(spSlot* self, spAttachment* attachment);

#endif
