// What the binary and JSON skeleton readers share: errors, versions and linked meshes.
// One thread per reader.

#include "SkeletonReader.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

// Three characters of this text are compared by the version check, and the whole text appears in
// its error message.
const char* const SP_RUNTIME_VERSION = "4.2";

// Replaces the reader's error with the two values joined, cut to 255 characters. The message is
// built before the old error is freed, so either value may point into that old error.
void _spSkeletonReader_setError(spSkeletonReader* self, const char* value1, const char* value2)
{
    char message[256];
    snprintf(message, sizeof(message), "%s%s", value1, value2 ? value2 : "");
    SP_FREE(self->error);
    self->error = SP_STRDUP(message);
}

// The comparison covers three characters, so a version such as "4.2.33" passes and "4.1.24" fails.
// A null version is not allowed.
int _spSkeletonReader_checkVersion(spSkeletonReader* self, const char* version)
{
    if (strncmp(version, SP_RUNTIME_VERSION, 3) == 0)
        return 1;
    char message[255];
    snprintf(message, sizeof(message), "Skeleton version %s does not match runtime version %s", version, SP_RUNTIME_VERSION);
    _spSkeletonReader_setError(self, message, 0);
    return 0;
}

// Clears the error and empties the list for another read. The list's memory and capacity stay, so
// the next read can fill it without allocating.
void _spSkeletonReader_resetLinkedMeshes(spSkeletonReader* self)
{
    SP_FREE(self->error);
    self->error = 0;
    self->linkedMeshCount = 0;
}

// Copies the entry into the list, growing it when count equals capacity: first to 8 entries, then
// 16, then 32. The names inside the entry remain borrowed.
void _spSkeletonReader_addLinkedMesh(spSkeletonReader* self, const spLinkedMeshEntry& entry)
{
    if (self->linkedMeshCount == self->linkedMeshCapacity)
    {
        int capacity = self->linkedMeshCount * 2 < 8 ? 8 : self->linkedMeshCount * 2;
        spLinkedMeshEntry* grown = SP_MALLOC(spLinkedMeshEntry, capacity);
        if (self->linkedMeshCount)
            memcpy(grown, self->linkedMeshes, sizeof(spLinkedMeshEntry) * self->linkedMeshCount);
        SP_FREE(self->linkedMeshes);
        self->linkedMeshes = grown;
        self->linkedMeshCapacity = capacity;
    }
    self->linkedMeshes[self->linkedMeshCount++] = entry;
}

// Whether the attachment is a linked mesh at or after index, not bound yet.
static int IsPendingLink(const spSkeletonReader* self, int index, const spAttachment* attachment)
{
    for (int i = index; i < self->linkedMeshCount; ++i)
        if (&self->linkedMeshes[i].mesh->super.super == attachment)
            return 1;
    return 0;
}

// Entries must be bound in ascending index order, because the pending test treats those below
// index as bound. A linked mesh can therefore lend its geometry to another if its own entry has a
// lower index.
int _spSkeletonReader_linkMesh(spSkeletonReader* self, int index, spSkin* skin)
{
    const spLinkedMeshEntry& entry = self->linkedMeshes[index];
    spAttachment* parent = spSkin_getAttachment(skin, entry.slotIndex, entry.parent);
    // Only a mesh with geometry can lend it: not a linked mesh still unbound
    // (itself included).
    if (!parent || (parent->type != SP_ATTACHMENT_MESH && parent->type != SP_ATTACHMENT_LINKED_MESH) ||
        IsPendingLink(self, index, parent))
    {
        _spSkeletonReader_setError(self, "Parent mesh not found: ", entry.parent);
        return 0;
    }
    spMeshAttachment* mesh = entry.mesh;
    // With inherited timelines, deform keys made for the parent also apply to this mesh; otherwise
    // the mesh answers to its own keys.
    mesh->super.timelineAttachment = entry.inheritTimelines ? parent : &mesh->super.super;
    spMeshAttachment_setParentMesh(mesh, (spMeshAttachment*)parent);
    // The region update works on the geometry taken from the parent, so it has to follow
    // setParentMesh.
    if (mesh->region)
        spMeshAttachment_updateRegion(mesh);
    spAttachmentLoader_configureAttachment(self->attachmentLoader, &mesh->super.super);
    return 1;
}

void _spSkeletonReader_placeAttachment(spSkeletonReader* self, spSkin* skin, int slotIndex, const char* name,
                                       spAttachment* attachment)
{
    spAttachment* replaced = spSkin_getAttachment(skin, slotIndex, name);
    if (replaced)
    {
        // Drops the replaced attachment's entry by moving the kept ones down in their old order.
        // This happens before the skin gives up the attachment, so that no entry is left for
        // linkMesh to bind to a mesh outside the skin.
        int kept = 0;
        for (int i = 0; i < self->linkedMeshCount; ++i)
            if (&self->linkedMeshes[i].mesh->super.super != replaced)
                self->linkedMeshes[kept++] = self->linkedMeshes[i];
        self->linkedMeshCount = kept;
    }
    spSkin_setAttachment(skin, slotIndex, name, attachment);
}

int _spSkeletonReader_takeLoaderError(spSkeletonReader* self)
{
    spAttachmentLoader* loader = self->attachmentLoader;
    if (!loader->error1)
        return 0;
    _spSkeletonReader_setError(self, loader->error1, loader->error2);
    return 1;
}

const char* _spIkConstraintData_check(const spIkConstraintData* data)
{
    return data->bonesCount == 1 || data->bonesCount == 2 ? 0 : "IK constraint needs one or two bones";
}

const char* _spPathAttachment_check(const spPathAttachment* path)
{
    if (path->super.worldVerticesLength < (path->closed ? 6 : 12))
        return "Too few path vertices for one curve";
    // Each length is compared with the one before it: 10, 10, 25 passes, while 10, 8 fails.
    // Testing isfinite first catches NaN, which would slip through the other comparisons.
    for (int i = 0; i < path->lengthsCount; ++i)
    {
        const float length = path->lengths[i];
        if (!isfinite(length) || length <= 0 || (i > 0 && length < path->lengths[i - 1]))
            return "Path lengths must be finite, positive and non-decreasing";
    }
    return 0;
}

// A hold key may have a zero or negative delay, since it doesn't advance, but even there the delay
// must be finite.
const char* _spSequenceKey_check(int mode, float delay)
{
    if (!isfinite(delay) || (mode != SP_SEQUENCE_MODE_HOLD && delay <= 0))
        return "Sequence delay must be finite and positive";
    return 0;
}

const spSequence* _spAttachment_getSequence(const spAttachment* attachment)
{
    if (attachment->type == SP_ATTACHMENT_REGION)
        return ((const spRegionAttachment*)attachment)->sequence;
    if (attachment->type == SP_ATTACHMENT_MESH || attachment->type == SP_ATTACHMENT_LINKED_MESH)
        return ((const spMeshAttachment*)attachment)->sequence;
    return 0;
}

// Index 0 is accepted even for a sequence without regions. The sequence itself must not be null.
int _spSequence_hasFrame(const spSequence* sequence, int index)
{
    return index >= 0 && (index < sequence->regionsCount || index == 0);
}

// Takes over the timelines in both outcomes: they are disposed on failure and handed to the
// animation on success. An empty list gives a duration of 0.
spAnimation* _spSkeletonReader_finishAnimation(const char* name, spTimelineArray* timelines, int failed)
{
    if (failed)
    {
        // Disposing the array does not dispose its items, so they go first.
        for (int i = 0; i < timelines->size; ++i)
            spTimeline_dispose(timelines->items[i]);
        spTimelineArray_dispose(timelines);
        return 0;
    }
    float duration = 0;
    for (int i = 0; i < timelines->size; ++i)
    {
        float d = spTimeline_getDuration(timelines->items[i]);
        if (d > duration)
            duration = d;
    }
    return spAnimation_create(name, timelines, duration);
}

// Weighted vertices are stored as x, y and weight, and deform moves just x and y: 12 stored floats
// give 8 deform values. Unweighted, 12 floats give 12.
int _spDeformLength(const spVertexAttachment* attachment)
{
    return attachment->bones ? attachment->verticesCount / 3 * 2 : attachment->verticesCount;
}

// Turns offsets into absolute positions for unweighted vertices, while weighted frames stay
// offsets. The length must not exceed the attachment's vertex count.
void _spDeformFrame_addSetup(const spVertexAttachment* attachment, float* frame, int length)
{
    if (attachment->bones)
        return;
    for (int i = 0; i < length; ++i)
        frame[i] += attachment->vertices[i];
}

// Writes to order[i] the slot drawn at position i. With 4 slots and the pair (0, +2), slot 0 goes
// to position 2, slots 1, 2 and 3 are unchanged, and the result is 1, 2, 0, 3. After a return of 0
// the contents of order must not be used.
int _spDrawOrder_build(int slotCount, const int* slots, const int* offsets, int pairCount, int* order)
{
    if (pairCount > slotCount)
        return 0;
    // Room for every slot: a bad pair list is only found after the slots
    // before it were counted as unchanged.
    int* unchanged = SP_MALLOC(int, slotCount + 1);
    // -1 marks a free position, both for the collision test and for the final fill.
    for (int i = 0; i < slotCount; ++i)
        order[i] = -1;
    int original = 0, unchangedCount = 0, ok = 1;
    for (int i = 0; i < pairCount && ok; ++i)
    {
        int slot = slots[i];
        // Adding as unsigned avoids signed overflow, which is undefined; a wrapped sum still goes
        // through the range test below.
        int target = (int)((unsigned)slot + (unsigned)offsets[i]);
        // original is one past the last slot handled, so a smaller slot is a repeat or out of
        // order. The last test rejects two slots moved to the same position.
        if (slot < original || slot >= slotCount || target < 0 || target >= slotCount || order[target] != -1)
        {
            ok = 0;
            break;
        }
        while (original != slot)
            unchanged[unchangedCount++] = original++;
        order[target] = original++;
    }
    if (ok)
    {
        while (original < slotCount)
            unchanged[unchangedCount++] = original++;
        // Free positions and unchanged slots are equal in number, so filling from the back uses up
        // the list exactly and keeps those slots in their relative order.
        for (int i = slotCount - 1; i >= 0; --i)
            if (order[i] == -1)
                order[i] = unchanged[--unchangedCount];
    }
    SP_FREE(unchanged);
    return ok;
}

// The row position is the binary type, so reordering rows would change what a stored type means.
// The scale rows default to 1, the others to 0, and the translate rows alone are marked as scaled.
const spBoneTimelineKind SP_BONE_TIMELINES[10] = {
    {"rotate", 1, 0, 0, spRotateTimeline_create},
    {"translate", 2, 0, 1, spTranslateTimeline_create},
    {"translatex", 1, 0, 1, spTranslateXTimeline_create},
    {"translatey", 1, 0, 1, spTranslateYTimeline_create},
    {"scale", 2, 1, 0, spScaleTimeline_create},
    {"scalex", 1, 1, 0, spScaleXTimeline_create},
    {"scaley", 1, 1, 0, spScaleYTimeline_create},
    {"shear", 2, 0, 0, spShearTimeline_create},
    {"shearx", 1, 0, 0, spShearXTimeline_create},
    {"sheary", 1, 0, 0, spShearYTimeline_create},
};

// Position is the binary type here too; the -1 at 3 keeps the later types at their numbers.
const int SP_PHYSICS_TIMELINES[9] = {
    SP_TIMELINE_PHYSICSCONSTRAINT_INERTIA, SP_TIMELINE_PHYSICSCONSTRAINT_STRENGTH,
    SP_TIMELINE_PHYSICSCONSTRAINT_DAMPING, -1, SP_TIMELINE_PHYSICSCONSTRAINT_MASS,
    SP_TIMELINE_PHYSICSCONSTRAINT_WIND, SP_TIMELINE_PHYSICSCONSTRAINT_GRAVITY, SP_TIMELINE_PHYSICSCONSTRAINT_MIX,
    SP_TIMELINE_PHYSICSCONSTRAINT_RESET,
};

// frameEntries counts the time as well as the values. With 3 entries, frame 2 starts at float 6:
// time at 6, values at 7 and 8.
void _spCurveTimeline_setFrameValues(spCurveTimeline* timeline, int frame, float time, const float* values)
{
    int entries = timeline->super.frameEntries;
    float* frames = timeline->super.frames->items + frame * entries;
    frames[0] = time;
    memcpy(frames + 1, values, sizeof(float) * (entries - 1));
}
