// Binary skeleton reader: header, string table, bones, slots, constraints,
// skins, attachments and events in one forward pass.
#include <stdio.h>
#include <string.h>

#include "BinaryInput.h"
#include "SkeletonBinaryAnimation.h"

// A scale of 1 leaves lengths as stored; set another before reading, since it is applied while
// values are read. The loader stays the caller's unless ownsLoader is set.
spSkeletonBinary* spSkeletonBinary_createWithLoader(spAttachmentLoader* attachmentLoader)
{
    spSkeletonBinary* self = SP_NEW(spSkeletonBinary);
    self->scale = 1;
    self->attachmentLoader = attachmentLoader;
    return self;
}

// The error text belongs to the reader and goes with it, so copy the message before this call if
// it is still needed.
void spSkeletonBinary_dispose(spSkeletonBinary* self)
{
    if (self->ownsLoader)
        spAttachmentLoader_dispose(self->attachmentLoader);
    SP_FREE(self->linkedMeshes);
    SP_FREE(self->error);
    SP_FREE(self);
}

// Turns a stored position into a pointer into items. count is the number of items read so far, so
// a record can refer only to records that came earlier. A position out of range fails the input
// with what as the reason and gives null.
template <typename T>
static T* Position(_dataInput* input, int count, T** items, const char* what)
{
    int index = readIndex(input, count, what);
    return index >= 0 ? items[index] : 0;
}

static spBoneData* ReadBone(_dataInput* input, const spSkeletonData* data)
{
    return Position(input, data->bonesCount, data->bones, "Bone position out of range");
}

// Accepts 0 to last. The sign is tested too, because a varint can fill all 32 bits and come out
// negative. A refused value comes back as 0, so the caller's cast still yields a listed enum value
// while the error ends the read.
static int ReadEnum(_dataInput* input, int last, const char* what)
{
    int value = readVarint(input, 1);
    if (value < 0 || value > last)
    {
        _input_fail(input, what);
        return 0;
    }
    return value;
}

// Names of records may not be null: lookups compare them.
static char* ReadName(_dataInput* input)
{
    // The string is the caller's to free, which the record readers do right after passing it to a
    // create function.
    char* name = readString(input);
    if (!name)
        _input_fail(input, "Name is missing");
    return name;
}

// Reads fields in stored order. The nonessential flag goes back to the caller because bones,
// slots, skins and attachments hold extra fields when it is set, and skipping or adding one would
// shift every later read.
static void ReadHeader(_dataInput* input, spSkeletonData* data, int* nonessential)
{
    data->x = readFloat(input);
    data->y = readFloat(input);
    data->width = readFloat(input);
    data->height = readFloat(input);
    data->referenceScale = readFloat(input);
    *nonessential = readBoolean(input);
    // Without nonessential data the stream goes straight on to the string table, so fps and both
    // paths keep what spSkeletonData_create gave them.
    if (!*nonessential)
        return;
    data->fps = readFloat(input);
    data->imagesPath = readString(input);
    // An empty path is turned into null, so users of the data have one value to test for no path.
    if (data->imagesPath && !*data->imagesPath)
    {
        SP_FREE(data->imagesPath);
        data->imagesPath = 0;
    }
    data->audioPath = readString(input);
    if (data->audioPath && !*data->audioPath)
    {
        SP_FREE(data->audioPath);
        data->audioPath = 0;
    }
}

// Must run before slots and skins, whose names are references into this table. The code below does
// not free what readStringRef returns, and duplicates it where an attachment has to keep a path.
static void ReadStrings(_dataInput* input, spSkeletonData* data)
{
    int count = readCount(input);
    data->strings = SP_CALLOC(char*, count);
    // The count grows with each string rather than being set up front, so after a failed read it
    // covers just the entries that were reached.
    for (int i = 0; i < count && !input->error; ++i)
        data->strings[data->stringsCount++] = readString(input);
}

static void ReadBones(spSkeletonBinary* self, _dataInput* input, spSkeletonData* data, int nonessential)
{
    int count = readCount(input);
    data->bones = SP_CALLOC(spBoneData*, count);
    for (int i = 0; i < count && !input->error; ++i)
    {
        char* name = ReadName(input);
        // The first bone is the root and has no parent position in the stream. For later ones
        // bonesCount equals i, so at i = 3 only positions 0 to 2 pass. Parents therefore precede
        // their children, and a cycle cannot be formed.
        spBoneData* parent = i == 0 ? 0 : ReadBone(input, data);
        spBoneData* bone = spBoneData_create(i, name, parent);
        SP_FREE(name);
        // Stored before its remaining fields are read, so the bone belongs to data and is released
        // with it if a later read fails. The other record readers follow the same order.
        data->bones[data->bonesCount++] = bone;
        bone->rotation = readFloat(input);
        // Only lengths take the scale: with a scale of 0.5 a stored x of 100 becomes 50, while
        // rotation, scale and shear are kept as read.
        bone->x = readFloat(input) * self->scale;
        bone->y = readFloat(input) * self->scale;
        bone->scaleX = readFloat(input);
        bone->scaleY = readFloat(input);
        bone->shearX = readFloat(input);
        bone->shearY = readFloat(input);
        bone->length = readFloat(input) * self->scale;
        bone->inherit = (spInherit)ReadEnum(input, SP_INHERIT_NOSCALEORREFLECTION, "Invalid bone inherit mode");
        bone->skinRequired = readBoolean(input);
        if (nonessential)
        {
            readColor(input, &bone->color);
            bone->icon = readString(input);
            bone->visible = readBoolean(input);
        }
    }
}

static void ReadSlots(_dataInput* input, spSkeletonData* data, int nonessential)
{
    int count = readCount(input);
    data->slots = SP_CALLOC(spSlotData*, count);
    for (int i = 0; i < count && !input->error; ++i)
    {
        char* name = ReadName(input);
        spBoneData* bone = ReadBone(input, data);
        spSlotData* slot = spSlotData_create(i, name, bone);
        SP_FREE(name);
        data->slots[data->slotsCount++] = slot;
        readColor(input, &slot->color);
        // The dark color is stored with its first byte ahead of red, green and blue. Separate
        // declarators are evaluated left to right, so this single statement keeps the stream
        // order; function arguments would not.
        int a = readByte(input), r = readByte(input), g = readByte(input), b = readByte(input);
        // Four bytes of 255 mean that the slot has no dark color. Otherwise the first byte is
        // dropped and alpha becomes 1: bytes 0, 255, 0, 0 give pure red.
        if (!(a == 255 && r == 255 && g == 255 && b == 255))
        {
            slot->darkColor = spColor_create();
            spColor_setFromFloats(slot->darkColor, r / 255.0f, g / 255.0f, b / 255.0f, 1);
        }
        spSlotData_setAttachmentName(slot, readStringRef(input, data));
        slot->blendMode = (spBlendMode)ReadEnum(input, SP_BLEND_MODE_SCREEN, "Invalid slot blend mode");
        if (nonessential)
            slot->visible = readBoolean(input);
    }
}

// Fills a constraint's bone list through the two pointers. The count must be 0 on entry, as it is
// used as the write position. A bad bone position stores null and ends the loop; the input error
// then causes the whole data to be discarded.
static void ReadConstraintBones(_dataInput* input, const spSkeletonData* data, int* bonesCount, spBoneData*** bones)
{
    int count = readCount(input);
    *bones = SP_CALLOC(spBoneData*, count);
    for (int i = 0; i < count && !input->error; ++i)
        (*bones)[(*bonesCount)++] = ReadBone(input, data);
}

static void ReadIkConstraints(spSkeletonBinary* self, _dataInput* input, spSkeletonData* data)
{
    int count = readCount(input);
    data->ikConstraints = SP_CALLOC(spIkConstraintData*, count);
    for (int i = 0; i < count && !input->error; ++i)
    {
        char* name = ReadName(input);
        spIkConstraintData* ik = spIkConstraintData_create(name);
        SP_FREE(name);
        data->ikConstraints[data->ikConstraintsCount++] = ik;
        ik->order = readVarint(input, 1);
        ReadConstraintBones(input, data, &ik->bonesCount, &ik->bones);
        // The check needs the bone list, so it runs after ReadConstraintBones. Its reason is
        // reported only if the input has not failed already, which keeps the first cause as the
        // message.
        const char* why = _spIkConstraintData_check(ik);
        if (why && !input->error)
            _input_fail(input, why);
        ik->target = ReadBone(input, data);
        // One byte holds the switches and also tells which optional floats follow, so those floats
        // have to be read in exactly this order.
        int flags = readByte(input);
        ik->skinRequired = flags & 1;
        // A direction is a sign, not a switch: a clear bit means -1, not 0.
        ik->bendDirection = flags & 2 ? 1 : -1;
        ik->compress = (flags & 4) != 0;
        ik->stretch = (flags & 8) != 0;
        ik->uniform = (flags & 16) != 0;
        // Two bits give three cases. With 32 clear, mix keeps its value from create; 32 alone sets
        // it to 1 without reading anything; 32 and 64 together, 96, read a float.
        if (flags & 32)
            ik->mix = flags & 64 ? readFloat(input) : 1;
        // Softness is a distance, so it is scaled like a position.
        if (flags & 128)
            ik->softness = readFloat(input) * self->scale;
    }
}

static void ReadTransformConstraints(spSkeletonBinary* self, _dataInput* input, spSkeletonData* data)
{
    int count = readCount(input);
    data->transformConstraints = SP_CALLOC(spTransformConstraintData*, count);
    for (int i = 0; i < count && !input->error; ++i)
    {
        char* name = ReadName(input);
        spTransformConstraintData* t = spTransformConstraintData_create(name);
        SP_FREE(name);
        data->transformConstraints[data->transformConstraintsCount++] = t;
        t->order = readVarint(input, 1);
        ReadConstraintBones(input, data, &t->bonesCount, &t->bones);
        t->target = ReadBone(input, data);
        // Two flag bytes are needed because there are more optional fields than one byte has bits.
        // Each bit says whether its float is present, and an absent one leaves the value from
        // create in place.
        int flags = readByte(input);
        t->skinRequired = flags & 1;
        t->local = (flags & 2) != 0;
        t->relative = (flags & 4) != 0;
        if (flags & 8) t->offsetRotation = readFloat(input);
        // The translation offsets are lengths and take the scale. The mixes further down are
        // proportions and must not, or the constraint would weaken or strengthen with the import
        // scale.
        if (flags & 16) t->offsetX = readFloat(input) * self->scale;
        if (flags & 32) t->offsetY = readFloat(input) * self->scale;
        if (flags & 64) t->offsetScaleX = readFloat(input);
        if (flags & 128) t->offsetScaleY = readFloat(input);
        // Reuses the variable for the second byte, so from here on the bits have new meanings: 8
        // was offsetRotation above and is mixY below.
        flags = readByte(input);
        if (flags & 1) t->offsetShearY = readFloat(input);
        if (flags & 2) t->mixRotate = readFloat(input);
        if (flags & 4) t->mixX = readFloat(input);
        if (flags & 8) t->mixY = readFloat(input);
        if (flags & 16) t->mixScaleX = readFloat(input);
        if (flags & 32) t->mixScaleY = readFloat(input);
        if (flags & 64) t->mixShearY = readFloat(input);
    }
}

static void ReadPathConstraints(spSkeletonBinary* self, _dataInput* input, spSkeletonData* data)
{
    int count = readCount(input);
    data->pathConstraints = SP_CALLOC(spPathConstraintData*, count);
    for (int i = 0; i < count && !input->error; ++i)
    {
        char* name = ReadName(input);
        spPathConstraintData* p = spPathConstraintData_create(name);
        SP_FREE(name);
        data->pathConstraints[data->pathConstraintsCount++] = p;
        p->order = readVarint(input, 1);
        p->skinRequired = readBoolean(input);
        ReadConstraintBones(input, data, &p->bonesCount, &p->bones);
        // A path constraint targets a slot, not a bone, because the path is an attachment. Slots
        // must therefore be read before this section.
        p->target = Position(input, data->slotsCount, data->slots, "Slot position out of range");
        // Packs three modes into one byte: bit 0 for position, bits 1 and 2 for spacing, bits 3
        // and 4 for rotation. A value of 13, binary 01101, gives position mode 1, spacing mode 2
        // and rotate mode 1.
        int flags = readByte(input);
        p->positionMode = (spPositionMode)(flags & 1);
        p->spacingMode = (spSpacingMode)((flags >> 1) & 3);
        // Two bits can hold 0 to 3, so a value past the last rotate mode is refused before the
        // cast.
        if (((flags >> 3) & 3) > SP_ROTATE_MODE_CHAIN_SCALE)
            _input_fail(input, "Invalid path rotate mode");
        else
            p->rotateMode = (spRotateMode)((flags >> 3) & 3);
        if (flags & 128)
            p->offsetRotation = readFloat(input);
        p->position = readFloat(input);
        // In fixed mode the position is a distance along the path and takes the scale; otherwise
        // it is a fraction of the path length and must stay as stored.
        if (p->positionMode == SP_POSITION_MODE_FIXED)
            p->position *= self->scale;
        p->spacing = readFloat(input);
        // The same rule holds for spacing: the length and fixed modes are distances, the other
        // modes are not.
        if (p->spacingMode == SP_SPACING_MODE_LENGTH || p->spacingMode == SP_SPACING_MODE_FIXED)
            p->spacing *= self->scale;
        p->mixRotate = readFloat(input);
        p->mixX = readFloat(input);
        p->mixY = readFloat(input);
    }
}

// The first flag byte marks optional axis values, limit and mass; the second, read after the plain
// floats, holds the global switches and marks an optional mix.
static void ReadPhysicsConstraints(spSkeletonBinary* self, _dataInput* input, spSkeletonData* data)
{
    int count = readCount(input);
    data->physicsConstraints = SP_CALLOC(spPhysicsConstraintData*, count);
    for (int i = 0; i < count && !input->error; ++i)
    {
        char* name = ReadName(input);
        spPhysicsConstraintData* p = spPhysicsConstraintData_create(name);
        SP_FREE(name);
        data->physicsConstraints[data->physicsConstraintsCount++] = p;
        p->order = readVarint(input, 1);
        p->bone = ReadBone(input, data);
        int flags = readByte(input);
        p->skinRequired = flags & 1;
        if (flags & 2) p->x = readFloat(input);
        if (flags & 4) p->y = readFloat(input);
        if (flags & 8) p->rotate = readFloat(input);
        if (flags & 16) p->scaleX = readFloat(input);
        if (flags & 32) p->shearX = readFloat(input);
        // The parentheses make the default take the scale as well: with a scale of 0.5 and no
        // stored limit the result is 2500.
        p->limit = (flags & 64 ? readFloat(input) : 5000) * self->scale;
        p->step = 1.0f / readByte(input);
        p->inertia = readFloat(input);
        p->strength = readFloat(input);
        p->damping = readFloat(input);
        // An absent value means 1, so ordinary constraints need no stored mass.
        p->massInverse = flags & 128 ? readFloat(input) : 1;
        p->wind = readFloat(input);
        p->gravity = readFloat(input);
        flags = readByte(input);
        if (flags & 1) p->inertiaGlobal = SP_TRUE;
        if (flags & 2) p->strengthGlobal = SP_TRUE;
        if (flags & 4) p->dampingGlobal = SP_TRUE;
        if (flags & 8) p->massGlobal = SP_TRUE;
        if (flags & 16) p->windGlobal = SP_TRUE;
        if (flags & 32) p->gravityGlobal = SP_TRUE;
        if (flags & 64) p->mixGlobal = SP_TRUE;
        // Bit 128 of the second byte, not the first: without it the constraint is fully mixed in.
        p->mix = flags & 128 ? readFloat(input) : 1;
    }
}

// Skins, attachments and events.

static float* ReadFloats(_dataInput* input, int count, float scale)
{
    // A float takes four bytes, so a count that the remaining input cannot hold is refused before
    // memory is allocated for it. The product is taken in 64 bits because 600,000,000 * 4 would
    // not fit in an int.
    if ((int64_t)count * 4 > bytesLeft(input))
    {
        _input_fail(input, "Skeleton data is truncated");
        return 0;
    }
    // An empty list still gets one element, so null from this function means truncated input and
    // not zero values.
    float* values = SP_MALLOC(float, count > 0 ? count : 1);
    for (int i = 0; i < count; ++i)
        values[i] = readFloat(input) * scale;
    return values;
}

// Reads a vertex list into attachment; returns the vertex count.
static int ReadVertices(spSkeletonBinary* self, _dataInput* input, const spSkeletonData* data, int weighted,
                        spVertexAttachment* attachment)
{
    int vertexCount = readCount(input);
    // World vertices are x and y pairs whether or not the list is weighted, so four vertices give
    // a length of 8.
    attachment->worldVerticesLength = vertexCount * 2;
    // Unweighted vertices are plain x and y pairs, and bones stays unset, which is how later code
    // tells the two layouts apart.
    if (!weighted)
    {
        attachment->vertices = ReadFloats(input, vertexCount * 2, self->scale);
        attachment->verticesCount = attachment->vertices ? vertexCount * 2 : 0;
        return vertexCount;
    }
    // Room for three bones per vertex, at three floats each, is only a starting capacity; the
    // arrays grow when a vertex has more.
    spIntArray* bones = spIntArray_create(vertexCount * 3);
    spFloatArray* vertices = spFloatArray_create(vertexCount * 9);
    for (int i = 0; i < vertexCount && !input->error; ++i)
    {
        // Each vertex writes its bone count and then its bone indices to bones, and x, y and
        // weight per bone to vertices. A vertex bound to bones 2 and 5 adds 2, 2, 5 to the first
        // array and six floats to the second.
        int boneCount = readCount(input);
        spIntArray_add(bones, boneCount);
        for (int b = 0; b < boneCount && !input->error; ++b)
        {
            spIntArray_add(bones, readIndex(input, data->bonesCount, "Bone position out of range"));
            spFloatArray_add(vertices, readFloat(input) * self->scale);
            spFloatArray_add(vertices, readFloat(input) * self->scale);
            // The weight is a proportion and is not scaled, unlike the two coordinates before it.
            spFloatArray_add(vertices, readFloat(input));
        }
    }
    // This is the length of the mixed array, including the per-vertex counts, and not a number of
    // bones.
    attachment->bonesCount = bones->size;
    attachment->bones = bones->items;
    attachment->verticesCount = vertices->size;
    attachment->vertices = vertices->items;
    // Frees only the array headers. The item buffers now belong to the attachment, so a full array
    // dispose here would leave it with freed memory.
    SP_FREE(bones);
    SP_FREE(vertices);
    // A partly read weighted list is marked as having no world vertices. The buffers stay with the
    // attachment, whose owner releases them.
    if (input->error)
        attachment->worldVerticesLength = 0;
    return vertexCount;
}

// Returns the sequence even when it fails the input, so the caller has to dispose it on the error
// path as well.
static spSequence* ReadSequence(_dataInput* input)
{
    int count = readCount(input);
    spSequence* sequence = spSequence_create(count);
    sequence->start = readVarint(input, 1);
    sequence->digits = readVarint(input, 1);
    sequence->setupIndex = readVarint(input, 1);
    // Frame numbers start + index must stay ints.
    if (sequence->digits < 0 || sequence->digits > SP_SEQUENCE_MAX_DIGITS || (int64_t)sequence->start + count > 0x7FFFFFFF)
        _input_fail(input, "Invalid sequence digits");
    return sequence;
}

// The parts every textured attachment reads before it is created.
struct TexturedFields
{
    // Borrowed, from the string table or the attachment name, so it is duplicated before an
    // attachment keeps it.
    const char* path;
    spColor color;
    // Owned by these fields until it is moved to an attachment; if none is created, the reader
    // must dispose it.
    spSequence* sequence;
};

// Regions, meshes and linked meshes share bits 16, 32 and 64 for path, color and sequence. Bit 128
// is left to the type: a region uses it for a stored rotation, a mesh for weighted vertices.
static void ReadTexturedFields(_dataInput* input, const spSkeletonData* data, int flags, const char* name,
                               TexturedFields* fields)
{
    // Either a clear bit or a null reference falls back to the attachment name, so the path is set
    // for any named attachment.
    fields->path = flags & 16 ? readStringRef(input, data) : 0;
    if (!fields->path)
        fields->path = name;
    fields->color = {1, 1, 1, 1};
    if (flags & 32)
        readColor(input, &fields->color);
    fields->sequence = flags & 64 ? ReadSequence(input) : 0;
}

// Shapes pass no fields, so the loader gets a null path and sequence for them. A null result means
// that the loader gave no attachment, and callers have to clean up what they have read.
static spAttachment* CreateAttachment(spSkeletonBinary* self, spSkin* skin, spAttachmentType type, const char* name,
                                      const TexturedFields* fields)
{
    return spAttachmentLoader_createAttachment(self->attachmentLoader, skin, type, name, fields ? fields->path : 0,
                                               fields ? fields->sequence : 0);
}

static spAttachment* ReadRegion(spSkeletonBinary* self, _dataInput* input, spSkin* skin, const spSkeletonData* data,
                                int flags, const char* name)
{
    TexturedFields fields;
    ReadTexturedFields(input, data, flags, name, &fields);
    float rotation = flags & 128 ? readFloat(input) : 0;
    // The position comes after the optional rotation in the stream. Each declaration here reads
    // left to right, so neither the names nor the lines can be reordered.
    float x = readFloat(input) * self->scale, y = readFloat(input) * self->scale;
    float scaleX = readFloat(input), scaleY = readFloat(input);
    float width = readFloat(input) * self->scale, height = readFloat(input) * self->scale;
    spRegionAttachment* region = 0;
    // The loader is asked only after all fields have been read without error, so damaged input
    // does not make it look up a texture region.
    if (!input->error)
        region = (spRegionAttachment*)CreateAttachment(self, skin, SP_ATTACHMENT_REGION, name, &fields);
    if (!region)
    {
        if (fields.sequence)
            spSequence_dispose(fields.sequence);
        return 0;
    }
    region->path = SP_STRDUP(fields.path);
    region->rotation = rotation;
    region->x = x;
    region->y = y;
    region->scaleX = scaleX;
    region->scaleY = scaleY;
    region->width = width;
    region->height = height;
    spColor_setFromColor(&region->color, &fields.color);
    // Ownership of the sequence moves to the region here; nothing after this point may dispose it
    // separately.
    region->sequence = fields.sequence;
    // With a sequence the texture region depends on the frame shown, so the vertex and texture
    // coordinates are not computed here.
    if (!region->sequence)
        spRegionAttachment_updateRegion(region);
    // Comes last because the loader should see the finished attachment, with its size, color and
    // path in place.
    spAttachmentLoader_configureAttachment(self->attachmentLoader, &region->super);
    return &region->super;
}

static spAttachment* ReadMesh(spSkeletonBinary* self, _dataInput* input, spSkin* skin, const spSkeletonData* data,
                              int flags, const char* name, int nonessential)
{
    TexturedFields fields;
    ReadTexturedFields(input, data, flags, name, &fields);
    // Collects the mesh data before the loader is asked for a mesh. It starts zeroed, so the
    // failure branch can free every buffer, including those that were not reached.
    spMeshAttachment scratch = {};
    scratch.hullLength = readVarint(input, 1);
    int vertexCount = ReadVertices(self, input, data, flags & 128, &scratch.super);
    // Texture coordinates are fractions of the region, hence a scale of 1 instead of the reader's.
    scratch.regionUVs = ReadFloats(input, vertexCount * 2, 1);
    // The number of triangle indices is not stored but follows from the vertices and the hull.
    // Four vertices that all lie on the hull give (8 - 4 - 2) * 3 = 6 indices, two triangles; a
    // fifth vertex inside gives 12.
    int64_t triangles = ((int64_t)vertexCount * 2 - scratch.hullLength - 2) * 3;
    // An index takes at least one byte, so more indices than bytes left cannot be genuine. A hull
    // too large for the vertex count makes the result negative and is refused here too.
    if (triangles < 0 || triangles > bytesLeft(input))
        _input_fail(input, "Invalid mesh triangle count");
    else
    {
        scratch.trianglesCount = (int)triangles;
        scratch.triangles = SP_MALLOC(unsigned short, triangles > 0 ? triangles : 1);
        for (int i = 0; i < scratch.trianglesCount; ++i)
        {
            int index = readIndex(input, vertexCount, "Triangle index out of range");
            // A bad index is stored as 0 and the loop runs on; the input error already ensures
            // that no mesh is created from this list.
            scratch.triangles[i] = (unsigned short)(index < 0 ? 0 : index);
        }
    }
    // Edges and size are present only with nonessential data. The error test avoids taking a count
    // from input that has already failed.
    if (nonessential && !input->error)
    {
        scratch.edgesCount = readCount(input);
        scratch.edges = SP_MALLOC(unsigned short, scratch.edgesCount > 0 ? scratch.edgesCount : 1);
        for (int i = 0; i < scratch.edgesCount; ++i)
            scratch.edges[i] = (unsigned short)readVarint(input, 1);
        scratch.width = readFloat(input);
        scratch.height = readFloat(input);
    }
    spMeshAttachment* mesh = 0;
    if (!input->error)
        mesh = (spMeshAttachment*)CreateAttachment(self, skin, SP_ATTACHMENT_MESH, name, &fields);
    // Reached on bad input and when the loader gives no mesh. In both cases the buffers still
    // belong to scratch, so they are freed here.
    if (!mesh)
    {
        if (fields.sequence)
            spSequence_dispose(fields.sequence);
        SP_FREE(scratch.super.bones);
        SP_FREE(scratch.super.vertices);
        SP_FREE(scratch.regionUVs);
        SP_FREE(scratch.triangles);
        SP_FREE(scratch.edges);
        return 0;
    }
    mesh->path = SP_STRDUP(fields.path);
    spColor_setFromColor(&mesh->color, &fields.color);
    // From here the buffers change owner: the pointers are moved to the mesh and scratch goes out
    // of scope without freeing them.
    mesh->super.bonesCount = scratch.super.bonesCount;
    mesh->super.bones = scratch.super.bones;
    mesh->super.verticesCount = scratch.super.verticesCount;
    mesh->super.vertices = scratch.super.vertices;
    mesh->super.worldVerticesLength = scratch.super.worldVerticesLength;
    mesh->regionUVs = scratch.regionUVs;
    mesh->trianglesCount = scratch.trianglesCount;
    mesh->triangles = scratch.triangles;
    mesh->hullLength = scratch.hullLength;
    mesh->edgesCount = scratch.edgesCount;
    mesh->edges = scratch.edges;
    mesh->width = scratch.width;
    mesh->height = scratch.height;
    mesh->sequence = fields.sequence;
    // Unlike a plain region, a mesh also needs a region from the loader before its texture
    // coordinates can be computed.
    if (!mesh->sequence && mesh->region)
        spMeshAttachment_updateRegion(mesh);
    spAttachmentLoader_configureAttachment(self->attachmentLoader, &mesh->super.super);
    return &mesh->super.super;
}

// A linked mesh takes its geometry from a parent mesh, so only its own appearance is read here,
// plus the skin index and name that identify the parent.
static spAttachment* ReadLinkedMesh(spSkeletonBinary* self, _dataInput* input, spSkin* skin,
                                    const spSkeletonData* data, int slotIndex, int flags, const char* name,
                                    int nonessential)
{
    TexturedFields fields;
    ReadTexturedFields(input, data, flags, name, &fields);
    // Not checked here, because the parent may sit in a skin that has not been read yet; ReadSkins
    // tests the range once all skins are known.
    int skinIndex = readVarint(input, 1);
    const char* parent = readStringRef(input, data);
    float width = 0, height = 0;
    if (nonessential)
    {
        width = readFloat(input) * self->scale;
        height = readFloat(input) * self->scale;
    }
    if (!parent && !input->error)
        _input_fail(input, "Parent mesh name is missing");
    spMeshAttachment* mesh = 0;
    if (!input->error)
        mesh = (spMeshAttachment*)CreateAttachment(self, skin, SP_ATTACHMENT_LINKED_MESH, name, &fields);
    if (!mesh)
    {
        if (fields.sequence)
            spSequence_dispose(fields.sequence);
        return 0;
    }
    mesh->path = SP_STRDUP(fields.path);
    spColor_setFromColor(&mesh->color, &fields.color);
    mesh->sequence = fields.sequence;
    mesh->width = width;
    mesh->height = height;
    // Records the link for later. The entry borrows both the parent name, from the string table,
    // and the mesh, which ends up in the skin, so it is usable only while the data being read
    // exists.
    spLinkedMeshEntry entry = {parent, 0, skinIndex, slotIndex, mesh, (flags & 128) != 0};
    _spSkeletonReader_addLinkedMesh(self, entry);
    return &mesh->super.super;
}

// Bounding box, path, point and clipping: created first, then filled.
static spAttachment* ReadShape(spSkeletonBinary* self, _dataInput* input, spSkin* skin, const spSkeletonData* data,
                               spAttachmentType type, int flags, const char* name, int nonessential)
{
    spSlotData* endSlot = 0;
    // The end slot comes first in a clipping record. Reading it before creation means that a bad
    // position needs no attachment cleaned up.
    if (type == SP_ATTACHMENT_CLIPPING)
    {
        endSlot = Position(input, data->slotsCount, data->slots, "Slot position out of range");
        if (input->error)
            return 0;
    }
    spAttachment* attachment = CreateAttachment(self, skin, type, name, 0);
    if (!attachment)
        return 0;
    // The vertices are read straight into the new attachment, so weighted data and color go where
    // the type keeps them and no scratch copy is needed.
    switch (type)
    {
    case SP_ATTACHMENT_BOUNDING_BOX:
    {
        spBoundingBoxAttachment* box = (spBoundingBoxAttachment*)attachment;
        ReadVertices(self, input, data, flags & 16, &box->super);
        if (nonessential)
            readColor(input, &box->color);
        break;
    }
    case SP_ATTACHMENT_PATH:
    {
        spPathAttachment* path = (spPathAttachment*)attachment;
        path->closed = (flags & 16) != 0;
        path->constantSpeed = (flags & 32) != 0;
        // The weighted bit is 64 here, while boxes and clipping use 16, because a path already
        // uses 16 and 32 for its own switches.
        int vertexCount = ReadVertices(self, input, data, flags & 64, &path->super);
        // One length is stored per three vertices, that is per six floats: 12 vertices make 24 / 6
        // = 4 lengths.
        int lengths = vertexCount * 2 / 6;
        path->lengths = ReadFloats(input, lengths, self->scale);
        path->lengthsCount = path->lengths ? lengths : 0;
        // Runs after vertices and lengths are both in place, since it judges the finished path. An
        // earlier input error keeps its own message.
        const char* why = _spPathAttachment_check(path);
        if (why && !input->error)
            _input_fail(input, why);
        if (nonessential)
        {
            // The path has no use for this color here, but it must still be consumed or the next
            // record would start in the middle of it.
            spColor ignored;
            readColor(input, &ignored);
        }
        break;
    }
    case SP_ATTACHMENT_POINT:
    {
        spPointAttachment* point = (spPointAttachment*)attachment;
        point->rotation = readFloat(input);
        point->x = readFloat(input) * self->scale;
        point->y = readFloat(input) * self->scale;
        if (nonessential)
            readColor(input, &point->color);
        break;
    }
    // Only clipping gets here: the textured types and the unused value 7 are handled in
    // ReadAttachment, and the other shapes have their own cases.
    default:
    {
        spClippingAttachment* clip = (spClippingAttachment*)attachment;
        clip->endSlot = endSlot;
        ReadVertices(self, input, data, flags & 16, &clip->super);
        if (nonessential)
        {
            spColor ignored;
            readColor(input, &ignored);
        }
        break;
    }
    }
    // Because a shape exists before its data is read, a failed read leaves a half-filled one,
    // which is disposed here and not passed to the loader for configuration.
    if (input->error)
    {
        spAttachment_dispose(attachment);
        return 0;
    }
    spAttachmentLoader_configureAttachment(self->attachmentLoader, attachment);
    return attachment;
}

static spAttachment* ReadAttachment(spSkeletonBinary* self, _dataInput* input, spSkin* skin, int slotIndex,
                                    const char* placeholderName, const spSkeletonData* data, int nonessential)
{
    // The low three bits are the type and bit 8 says that a name is stored. A value of 26 is 16 +
    // 8 + 2: type 2 with its own name and one more switch, whose meaning depends on the type.
    int flags = readByte(input);
    // Without a stored name the attachment is named after its placeholder, the key under which the
    // skin holds it.
    const char* name = flags & 8 ? readStringRef(input, data) : placeholderName;
    if (!name && !input->error)
        _input_fail(input, "Attachment name is missing");
    if (input->error)
        return 0;
    spAttachmentType type = (spAttachmentType)(flags & 7);
    switch (flags & 7)
    {
    case SP_ATTACHMENT_REGION: return ReadRegion(self, input, skin, data, flags, name);
    case SP_ATTACHMENT_MESH: return ReadMesh(self, input, skin, data, flags, name, nonessential);
    case SP_ATTACHMENT_LINKED_MESH: return ReadLinkedMesh(self, input, skin, data, slotIndex, flags, name, nonessential);
    // Three bits can hold one value more than there are types, so 7 is refused before anything
    // else is read.
    case 7:
        _input_fail(input, "Invalid attachment type: 7");
        return 0;
    default: return ReadShape(self, input, skin, data, type, flags, name, nonessential);
    }
}

// The stream holds positions, not names. The items stay owned by the skeleton data, and the skin's
// list only points to them, so they must be read before any skin.
template <typename T>
static void ReadSkinNames(_dataInput* input, int count, T** items, spArray<T*>* into, const char* what)
{
    int n = readCount(input);
    for (int i = 0; i < n && !input->error; ++i)
    {
        T* item = Position(input, count, items, what);
        if (item)
            spArray_add(into, item);
    }
}

// Returns 0 when the skin cannot be read; an empty default skin is read as none.
static int ReadSkin(spSkeletonBinary* self, _dataInput* input, int defaultSkin, spSkeletonData* data,
                    int nonessential, spSkin** result)
{
    spSkin* skin;
    int slotCount;
    *result = 0;
    if (defaultSkin)
    {
        slotCount = readCount(input);
        // Success without a skin: result stays null and ReadSkins then leaves out the default
        // entry. If the count itself could not be read, this is a failure instead.
        if (slotCount == 0)
            return !input->error;
        skin = spSkin_create("default");
    }
    else
    {
        char* name = ReadName(input);
        skin = spSkin_create(name);
        SP_FREE(name);
        if (nonessential)
            readColor(input, &skin->color);
        // Only named skins carry bone and constraint lists. The order of the five lists is fixed
        // by the stream, and the slot count follows them.
        ReadSkinNames(input, data->bonesCount, data->bones, skin->bones, "Bone position out of range");
        ReadSkinNames(input, data->ikConstraintsCount, data->ikConstraints, skin->ikConstraints,
                      "IK constraint position out of range");
        ReadSkinNames(input, data->transformConstraintsCount, data->transformConstraints, skin->transformConstraints,
                      "Transform constraint position out of range");
        ReadSkinNames(input, data->pathConstraintsCount, data->pathConstraints, skin->pathConstraints,
                      "Path constraint position out of range");
        ReadSkinNames(input, data->physicsConstraintsCount, data->physicsConstraints, skin->physicsConstraints,
                      "Physics constraint position out of range");
        slotCount = readCount(input);
    }
    for (int i = 0; i < slotCount && !input->error; ++i)
    {
        int slotIndex = readIndex(input, data->slotsCount, "Slot position out of range");
        int count = readCount(input);
        for (int j = 0; j < count && !input->error; ++j)
        {
            // The placeholder is the lookup key inside the skin. The attachment may have a
            // different name, which is how several skins fill the same key with different
            // attachments.
            const char* placeholder = readStringRef(input, data);
            if (!placeholder && !input->error)
                _input_fail(input, "Attachment name is missing");
            spAttachment* attachment = input->error ? 0
                : ReadAttachment(self, input, skin, slotIndex, placeholder, data, nonessential);
            // One missing attachment gives up the whole skin. Links recorded for its meshes stay
            // in the reader's list, but ReadSkins returns before following them.
            if (!attachment)
            {
                spSkin_dispose(skin);
                return 0;
            }
            _spSkeletonReader_placeAttachment(self, skin, slotIndex, placeholder, attachment);
        }
    }
    // Catches failures that ended the loops without a null attachment, such as a slot count or
    // slot position that could not be read.
    if (input->error)
    {
        spSkin_dispose(skin);
        return 0;
    }
    *result = skin;
    return 1;
}

// A refused attachment reports the loader's reason, else the input's.
static void FailSkin(spSkeletonBinary* self, _dataInput* input)
{
    if (!_spSkeletonReader_takeLoaderError(self))
        _input_fail(input, "Skin could not be read");
}

static int ReadSkins(spSkeletonBinary* self, _dataInput* input, spSkeletonData* data, int nonessential)
{
    spSkin* defaultSkin;
    if (!ReadSkin(self, input, 1, data, nonessential, &defaultSkin))
    {
        FailSkin(self, input);
        return 0;
    }
    int named = readCount(input);
    // One extra place is for the default skin, which is not part of the named count.
    data->skins = SP_CALLOC(spSkin*, named + 1);
    // A default skin takes index 0 and shifts the named ones up by one. Without one, the first
    // named skin is index 0. The skin indices of linked meshes count in this same array.
    if (defaultSkin)
        data->skins[data->skinsCount++] = data->defaultSkin = defaultSkin;
    for (int i = 0; i < named; ++i)
    {
        spSkin* skin;
        if (!ReadSkin(self, input, 0, data, nonessential, &skin))
        {
            FailSkin(self, input);
            return 0;
        }
        data->skins[data->skinsCount++] = skin;
    }
    // Links are followed only after the last skin, since a parent mesh may be in a skin that comes
    // later in the stream than the mesh using it.
    for (int i = 0; i < self->linkedMeshCount; ++i)
    {
        const spLinkedMeshEntry& entry = self->linkedMeshes[i];
        if (entry.skinIndex < 0 || entry.skinIndex >= data->skinsCount)
        {
            _spSkeletonReader_setError(self, "Skin not found", 0);
            return 0;
        }
        if (!_spSkeletonReader_linkMesh(self, i, data->skins[entry.skinIndex]))
            return 0;
    }
    return 1;
}

static void ReadEvents(_dataInput* input, spSkeletonData* data)
{
    int count = readCount(input);
    data->events = SP_CALLOC(spEventData*, count);
    for (int i = 0; i < count && !input->error; ++i)
    {
        char* name = ReadName(input);
        spEventData* event = spEventData_create(name);
        SP_FREE(name);
        data->events[data->eventsCount++] = event;
        // The 0 selects the signed form of the varint, as an event value may be negative; counts,
        // orders and sequence values are read with 1.
        event->intValue = readVarint(input, 0);
        event->floatValue = readFloat(input);
        event->stringValue = readString(input);
        event->audioPath = readString(input);
        // Volume and balance are stored only for events with audio, so reading them for others
        // would consume the start of the next event.
        if (event->audioPath)
        {
            event->volume = readFloat(input);
            event->balance = readFloat(input);
        }
    }
}

// The return value is not used by ReadSetup; a failure travels through the reader's error, which
// the top-level call tests.
static int ReadAnimations(spSkeletonBinary* self, _dataInput* input, spSkeletonData* data)
{
    int count = readCount(input);
    data->animations = SP_CALLOC(spAnimation*, count);
    for (int i = 0; i < count; ++i)
    {
        char* name = ReadName(input);
        // A failed name skips the animation reader, so both kinds of failure end in the branch
        // below.
        spAnimation* animation = input->error ? 0 : _spSkeletonBinary_readAnimation(self, name, input, data);
        if (!animation)
        {
            // The message includes the name, so the name may be freed only afterwards.
            _spSkeletonReader_setError(self, "Animation corrupted: ", name);
            SP_FREE(name);
            return 0;
        }
        SP_FREE(name);
        data->animations[data->animationsCount++] = animation;
    }
    return 1;
}

// Returns the data in every case, even when it stops halfway. The caller decides from the recorded
// errors whether to keep it, which leaves a single place that disposes it.
static spSkeletonData* ReadSetup(spSkeletonBinary* self, _dataInput* input)
{
    spSkeletonData* data = spSkeletonData_create();
    // The low half is stored first but printed last, without zero padding: a high half of 1 and a
    // low half of 0xab give "1ab". Two halves need at most 16 digits, so the buffer is large
    // enough.
    int lowHash = readInt(input), highHash = readInt(input);
    char hash[24];
    snprintf(hash, sizeof(hash), "%x%x", (unsigned)highHash, (unsigned)lowHash);
    data->hash = SP_STRDUP(hash);
    char* version = readString(input);
    if (!version)
    {
        if (!input->error)
            _spSkeletonReader_setError(self, "Skeleton version is missing", 0);
        return data;
    }
    // An empty version is accepted without a check and is not kept, while a null one is an error.
    if (!*version)
        SP_FREE(version);
    else
    {
        data->version = version;
        // Tested before going on, because the layout of everything that follows depends on the
        // version.
        if (!_spSkeletonReader_checkVersion(self, version))
            return data;
    }
    int nonessential = 0;
    // The sections refer back to one another by position, so their order is fixed: slots need
    // bones and strings, path constraints need slots, and skins and animations need nearly
    // everything before them.
    ReadHeader(input, data, &nonessential);
    ReadStrings(input, data);
    ReadBones(self, input, data, nonessential);
    ReadSlots(input, data, nonessential);
    ReadIkConstraints(self, input, data);
    ReadTransformConstraints(self, input, data);
    ReadPathConstraints(self, input, data);
    ReadPhysicsConstraints(self, input, data);
    if (input->error || !ReadSkins(self, input, data, nonessential))
        return data;
    ReadEvents(input, data);
    if (!input->error)
        ReadAnimations(self, input, data);
    return data;
}

// Returns data that the caller owns, or null with the reason in the reader's error. length is the
// number of bytes, and the bytes are not modified.
spSkeletonData* spSkeletonBinary_readSkeletonData(spSkeletonBinary* self, const unsigned char* bytes, int length)
{
    // Drops links from an earlier read, whose mesh and name pointers belong to different skeleton
    // data.
    _spSkeletonReader_resetLinkedMeshes(self);
    // The fields are the read position, the end and the first error. A negative length is treated
    // as empty input, so the end does not lie before the start.
    _dataInput input = {bytes, bytes + (length > 0 ? length : 0), 0};
    spSkeletonData* data = ReadSetup(self, &input);
    // An error set by the reader itself, such as a version mismatch or a named animation, is more
    // specific and is not overwritten by the input's.
    if (input.error && !self->error)
        _spSkeletonReader_setError(self, input.error, 0);
    if (self->error)
    {
        // Releases whatever was read so far, which works because the readers put each record into
        // data as soon as it is created.
        spSkeletonData_dispose(data);
        return 0;
    }
    return data;
}
