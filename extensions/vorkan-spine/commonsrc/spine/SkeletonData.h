// Setup data of a skeleton: bones, slots, constraints, events, skins and
// animations, shared read-only by every skeleton posed from it.
#ifndef SPINE_SKELETON_DATA_H
#define SPINE_SKELETON_DATA_H

#include "Support.h"

// Describes a skeleton's setup pose as plain structs, owned in counted arrays by spSkeletonData.
// Bones, slots and constraints refer to one another by pointers to elements of those arrays, so an
// element must not be freed or replaced while the rest is in use. Several enums are filled by
// casting a name's position in a table, which ties their order to the JSON reader's tables. Skins
// relate a slot index and a name to an attachment.
enum spInherit
{
    // Order must match INHERIT_NAMES in the JSON reader: "noScale" is entry 3 there and value 3
    // here.
    SP_INHERIT_NORMAL,
    SP_INHERIT_ONLYTRANSLATION,
    SP_INHERIT_NOROTATIONORREFLECTION,
    SP_INHERIT_NOSCALE,
    SP_INHERIT_NOSCALEORREFLECTION
};

// Same order as BLEND_NAMES in the JSON reader.
enum spBlendMode { SP_BLEND_MODE_NORMAL, SP_BLEND_MODE_ADDITIVE, SP_BLEND_MODE_MULTIPLY, SP_BLEND_MODE_SCREEN };
enum spPositionMode { SP_POSITION_MODE_FIXED, SP_POSITION_MODE_PERCENT };
// The JSON reader's name table covers the first three; a name outside it becomes PROPORTIONAL.
enum spSpacingMode { SP_SPACING_MODE_LENGTH, SP_SPACING_MODE_FIXED, SP_SPACING_MODE_PERCENT, SP_SPACING_MODE_PROPORTIONAL };
enum spRotateMode { SP_ROTATE_MODE_TANGENT, SP_ROTATE_MODE_CHAIN, SP_ROTATE_MODE_CHAIN_SCALE };
enum spPhysics { SP_PHYSICS_NONE, SP_PHYSICS_RESET, SP_PHYSICS_UPDATE, SP_PHYSICS_POSE };

struct spBoneData
{
    // Position in the bones array of spSkeletonData; weighted vertices refer to bones by this
    // number.
    int index;
    char* name;
    // Null for a root. The JSON reader accepts a parent just when it comes before the child.
    spBoneData* parent;
    float length;
    float x, y, rotation, scaleX, scaleY, shearX, shearY;
    spInherit inherit;
    int skinRequired;
    spColor color;
    char* icon;
    int visible;
};

struct spSlotData
{
    int index;
    char* name;
    spBoneData* boneData;
    // Owned copy; change it through spSlotData_setAttachmentName, which frees the old one.
    char* attachmentName;
    spColor color;
    // Owned, and null unless the slot was given a dark colour.
    spColor* darkColor;
    spBlendMode blendMode;
    int visible;
};

struct spIkConstraintData
{
    char* name;
    int order;
    int skinRequired;
    int bonesCount;
    // The array is owned, the bones in it are not.
    spBoneData** bones;
    spBoneData* target;
    // The JSON reader stores 1 for a positive bend and -1 otherwise.
    int bendDirection;
    int compress, stretch, uniform;
    float mix;
    float softness;
};

struct spTransformConstraintData
{
    char* name;
    int order;
    int skinRequired;
    int bonesCount;
    spBoneData** bones;
    spBoneData* target;
    float mixRotate, mixX, mixY, mixScaleX, mixScaleY, mixShearY;
    float offsetRotation, offsetX, offsetY, offsetScaleX, offsetScaleY, offsetShearY;
    int relative;
    int local;
};

struct spPathConstraintData
{
    char* name;
    int order;
    int skinRequired;
    int bonesCount;
    spBoneData** bones;
    // A slot here, where the IK and transform constraints aim at a bone.
    spSlotData* target;
    spPositionMode positionMode;
    spSpacingMode spacingMode;
    spRotateMode rotateMode;
    float offsetRotation, position, spacing, mixRotate, mixX, mixY;
};

struct spPhysicsConstraintData
{
    char* name;
    int order;
    int skinRequired;
    spBoneData* bone;
    float x, y, rotate, scaleX, shearX;
    // step is the length of one simulation step in seconds: 60 fps gives about 0.0167.
    float limit, step;
    // massInverse is 1 / mass, so a mass of 4 is stored as 0.25.
    float inertia, strength, damping, massInverse, wind, gravity, mix;
    int inertiaGlobal, strengthGlobal, dampingGlobal, massGlobal, windGlobal, gravityGlobal, mixGlobal;
};

struct spEventData
{
    char* name;
    int intValue;
    float floatValue;
    char* stringValue;
    char* audioPath;
    // The JSON reader sets these just for events that have an audioPath.
    float volume, balance;
};

struct spSkinEntry
{
    int slotIndex;
    char* name;
    spAttachment* attachment;
    spSkinEntry* next;
};

// Points at an entry instead of holding a copy, so a bucket can refer to the same object as the
// entry list.
struct spSkinBucketNode
{
    spSkinEntry* entry;
    spSkinBucketNode* next;
};

enum { SP_SKIN_BUCKETS = 100 };

struct spSkin
{
    char* name;
    // Bones and constraints named by this skin, borrowed from the skeleton data.
    spBoneDataArray* bones;
    spIkConstraintDataArray* ikConstraints;
    spTransformConstraintDataArray* transformConstraints;
    spPathConstraintDataArray* pathConstraints;
    spPhysicsConstraintDataArray* physicsConstraints;
    spColor color;
    spSkinEntry* entries;
    spSkinBucketNode* buckets[SP_SKIN_BUCKETS];
};

struct spSkeletonData
{
    char* version;
    char* hash;
    float x, y, width, height;
    // The JSON reader multiplies this by the load scale.
    float referenceScale;
    float fps;
    char* imagesPath;
    char* audioPath;
    int stringsCount;
    char** strings;
    // The JSON reader raises it as each bone is stored, so dispose frees exactly what has been
    // read.
    int bonesCount;
    spBoneData** bones;
    int slotsCount;
    spSlotData** slots;
    int skinsCount;
    spSkin** skins;
    // Also present in skins, so it is not freed on its own; the JSON reader sets it for a skin
    // named "default".
    spSkin* defaultSkin;
    int eventsCount;
    spEventData** events;
    int animationsCount;
    spAnimation** animations;
    int ikConstraintsCount;
    spIkConstraintData** ikConstraints;
    int transformConstraintsCount;
    spTransformConstraintData** transformConstraints;
    int pathConstraintsCount;
    spPathConstraintData** pathConstraints;
    int physicsConstraintsCount;
    spPhysicsConstraintData** physicsConstraints;
};

spSkeletonData* spSkeletonData_create();
void spSkeletonData_dispose(spSkeletonData* data);
spBoneData* spSkeletonData_findBone(const spSkeletonData* data, const char* name);
spSlotData* spSkeletonData_findSlot(const spSkeletonData* data, const char* name);
spSkin* spSkeletonData_findSkin(const spSkeletonData* data, const char* name);
spEventData* spSkeletonData_findEvent(const spSkeletonData* data, const char* name);
spIkConstraintData* spSkeletonData_findIkConstraint(const spSkeletonData* data, const char* name);
spTransformConstraintData* spSkeletonData_findTransformConstraint(const spSkeletonData* data, const char* name);
spPathConstraintData* spSkeletonData_findPathConstraint(const spSkeletonData* data, const char* name);
spPhysicsConstraintData* spSkeletonData_findPhysicsConstraint(const spSkeletonData* data, const char* name);

spBoneData* spBoneData_create(int index, const char* name, spBoneData* parent);
void spBoneData_dispose(spBoneData* data);
spSlotData* spSlotData_create(int index, const char* name, spBoneData* boneData);
void spSlotData_setAttachmentName(spSlotData* data, const char* attachmentName);
void spSlotData_dispose(spSlotData* data);
spIkConstraintData* spIkConstraintData_create(const char* name);
void spIkConstraintData_dispose(spIkConstraintData* data);
spTransformConstraintData* spTransformConstraintData_create(const char* name);
void spTransformConstraintData_dispose(spTransformConstraintData* data);
spPathConstraintData* spPathConstraintData_create(const char* name);
void spPathConstraintData_dispose(spPathConstraintData* data);
spPhysicsConstraintData* spPhysicsConstraintData_create(const char* name);
void spPhysicsConstraintData_dispose(spPhysicsConstraintData* data);
spEventData* spEventData_create(const char* name);
void spEventData_dispose(spEventData* data);

spSkin* spSkin_create(const char* name);
void spSkin_dispose(spSkin* skin);
void spSkin_setAttachment(spSkin* skin, int slotIndex, const char* name, spAttachment* attachment);
spAttachment* spSkin_getAttachment(const spSkin* skin, int slotIndex, const char* name);
spSkinEntry* spSkin_getAttachments(const spSkin* skin);
void spSkin_attachAll(const spSkin* skin, spSkeleton* skeleton, const spSkin* oldSkin);
void spSkin_addSkin(spSkin* skin, const spSkin* other);
void spSkin_copySkin(spSkin* skin, const spSkin* other);
void spSkin_clear(spSkin* skin);

#endif
