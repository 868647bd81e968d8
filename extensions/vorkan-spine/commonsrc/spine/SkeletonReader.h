// The binary and JSON skeleton readers: one record shape for both, and the
// steps they share (errors, version test, linked meshes, deform and
// draw-order frames).
#ifndef SPINE_SKELETON_READER_H
#define SPINE_SKELETON_READER_H

#include "Animation.h"
#include "Attachment.h"
#include "SkeletonData.h"

// A linked mesh whose parent is bound once every skin is read. The binary
// reader names the parent's skin by position, the JSON reader by name (null:
// the default skin). Names are borrowed from the string table or document.
struct spLinkedMeshEntry
{
    const char* parent;
    const char* skin;
    int skinIndex;
    int slotIndex;
    spMeshAttachment* mesh;
    int inheritTimelines;
};

// Frame-number digits a sequence may ask for.
enum { SP_SEQUENCE_MAX_DIGITS = 16 };
// Frames a sequence of a JSON document may ask for.
enum { SP_SEQUENCE_MAX_FRAMES = 65536 };

struct spSkeletonReader
{
    float scale;
    spAttachmentLoader* attachmentLoader;
    char* error;
    int ownsLoader;
    int linkedMeshCount;
    int linkedMeshCapacity;
    spLinkedMeshEntry* linkedMeshes;
};

typedef spSkeletonReader spSkeletonBinary;
typedef spSkeletonReader spSkeletonJson;

spSkeletonBinary* spSkeletonBinary_createWithLoader(spAttachmentLoader* attachmentLoader);
spSkeletonData* spSkeletonBinary_readSkeletonData(spSkeletonBinary* self, const unsigned char* bytes, int length);
void spSkeletonBinary_dispose(spSkeletonBinary* self);

spSkeletonJson* spSkeletonJson_createWithLoader(spAttachmentLoader* attachmentLoader);
spSkeletonData* spSkeletonJson_readSkeletonData(spSkeletonJson* self, const char* text);
void spSkeletonJson_dispose(spSkeletonJson* self);

// Shared steps.
extern const char* const SP_RUNTIME_VERSION;
void _spSkeletonReader_setError(spSkeletonReader* self, const char* value1, const char* value2);
// Sets the version error and returns 0 unless the version begins with "4.2".
int _spSkeletonReader_checkVersion(spSkeletonReader* self, const char* version);
void _spSkeletonReader_resetLinkedMeshes(spSkeletonReader* self);
void _spSkeletonReader_addLinkedMesh(spSkeletonReader* self, const spLinkedMeshEntry& entry);
// Binds the pending linked mesh at index to its parent in skin; sets the
// error and returns 0 on failure.
int _spSkeletonReader_linkMesh(spSkeletonReader* self, int index, spSkin* skin);
// Places an attachment in a skin; one it replaces leaves the pending linked meshes too.
void _spSkeletonReader_placeAttachment(spSkeletonReader* self, spSkin* skin, int slotIndex, const char* name,
                                       spAttachment* attachment);
// Places the error of a refused attachment; returns 0 when the loader gave no reason.
int _spSkeletonReader_takeLoaderError(spSkeletonReader* self);

// Checks of data the pose relies on: null when sound, else why not.
// An IK constraint bends one bone or two.
const char* _spIkConstraintData_check(const spIkConstraintData* data);
// A path has the vertices of at least one curve (open: 12 floats, closed: 6)
// and finite, positive, non-decreasing curve lengths.
const char* _spPathAttachment_check(const spPathAttachment* path);
// A sequence key that advances frames divides by a finite, positive delay.
const char* _spSequenceKey_check(int mode, float delay);

// The image sequence of a region or mesh, else null.
const spSequence* _spAttachment_getSequence(const spAttachment* attachment);
// Whether a sequence timeline may show frame index of the attachment's sequence.
int _spSequence_hasFrame(const spSequence* sequence, int index);

// The animation of the timelines read, lasting as long as the longest; when
// the read failed, disposes them and returns null.
spAnimation* _spSkeletonReader_finishAnimation(const char* name, spTimelineArray* timelines, int failed);

// Deform values of a vertex attachment: its vertex count unweighted, 2/3 of it weighted.
int _spDeformLength(const spVertexAttachment* attachment);
// Adds the setup vertices to a deform frame of an unweighted attachment.
void _spDeformFrame_addSetup(const spVertexAttachment* attachment, float* frame, int length);
// Draw order from (slot, offset) pairs with increasing slots; 0 when a pair
// is out of order or moves a slot outside the slot count.
int _spDrawOrder_build(int slotCount, const int* slots, const int* offsets, int pairCount, int* order);


// Bone curve timelines by binary type (position) and JSON name.
struct spBoneTimelineKind
{
    const char* name;
    int channels;
    float defaultValue;
    int scaled;
    spIndexedCurveTimeline* (*create)(int frameCount, int bezierCount, int boneIndex);
};
extern const spBoneTimelineKind SP_BONE_TIMELINES[10];
// Physics timeline types by binary type (-1: none; 8 is reset).
extern const int SP_PHYSICS_TIMELINES[9];
// Stores a frame of time and values into any multi-value curve timeline.
void _spCurveTimeline_setFrameValues(spCurveTimeline* timeline, int frame, float time, const float* values);

#endif
