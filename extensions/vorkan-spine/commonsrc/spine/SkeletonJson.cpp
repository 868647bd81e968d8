// JSON skeleton reader: setup data, skins, attachments and events from the
// document tree.
#include <math.h>
#include <string.h>

#include "SkeletonJsonAnimation.h"

// Turns skeleton JSON text into an spSkeletonData. The text is parsed to a tree, then one function
// per section fills the data in a fixed order, because later sections look up bones, slots,
// constraints and skins that earlier ones stored. A Reader carries the reader object, the data
// being built and the failure flag; a step returns 0 on failure, which stops the chain and
// disposes of the half-built data. Linked meshes are queued while skins are read and resolved once
// all skins exist. The reader object is the same type as the binary reader's, hence the shared
// create and dispose.
spSkeletonJson* spSkeletonJson_createWithLoader(spAttachmentLoader* attachmentLoader)
{
    return spSkeletonBinary_createWithLoader(attachmentLoader);
}

void spSkeletonJson_dispose(spSkeletonJson* self)
{
    spSkeletonBinary_dispose(self);
}

// Returns -1 for a character that is not a hex digit, which ColourChannel can tell apart from a
// valid 0.
static int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the k-th pair of hex digits as a value from 0 to 1, or -1 when the pair is absent or
// malformed. In "ff8000", k = 1 reads "80", which is 128 / 255, about 0.502, while k = 3 would
// need 8 characters and gives -1.
static float ColourChannel(const char* value, size_t length, int k)
{
    if (length < (size_t)(2 * k + 2))
        return -1;
    int high = HexValue(value[2 * k]), low = HexValue(value[2 * k + 1]);
    if (high < 0 || low < 0)
        return -1;
    return (high * 16 + low) / 255.0f;
}

// A null value is treated as an empty string, so the channels read from it become -1. Without
// hasAlpha the alpha is 1 and any further digits are ignored.
void toColor2(spColor* color, const char* value, int hasAlpha)
{
    size_t length = value ? strlen(value) : 0;
    color->r = ColourChannel(value, length, 0);
    color->g = ColourChannel(value, length, 1);
    color->b = ColourChannel(value, length, 2);
    color->a = hasAlpha ? ColourChannel(value, length, 3) : 1;
}

int _spJson_toIndex(float value)
{
    // Written as a negated range test so that NaN, which fails every comparison, is rejected as
    // well. The upper bound keeps the cast within int, and the floorf test turns away fractions:
    // 3.0 gives 3, 2.5 gives -1.
    if (!(value >= 0 && value < 2147483520.0f) || value != floorf(value))
        return -1;
    return (int)value;
}

typedef _spJsonRead Reader;

// Without the key the colour keeps its present value, so defaults such as a slot's opaque white
// survive.
static void ReadColor(Json* map, const char* key, spColor* color)
{
    const char* text = Json_getString(map, key, 0);
    if (text)
    {
        spColor parsed;
        toColor2(&parsed, text, 1);
        spColor_setFromFloats(color, parsed.r, parsed.g, parsed.b, parsed.a);
    }
}

// Returns null after recording the error, so callers just need to stop.
static Json* Required(Reader& r, Json* map, const char* key)
{
    Json* item = Json_getItem(map, key);
    if (!item)
        r.Fail("Missing required key: ", key);
    return item;
}

static const char* RequiredName(Reader& r, Json* map)
{
    const char* name = Json_getString(map, "name", 0);
    if (!name)
        r.Fail("Missing required key: ", "name");
    return name;
}

// Lookups by name; a missing name finds nothing.
static spBoneData* FindBone(const spSkeletonData* d, const char* name) { return name ? spSkeletonData_findBone(d, name) : 0; }
static spSlotData* FindSlot(const spSkeletonData* d, const char* name) { return name ? spSkeletonData_findSlot(d, name) : 0; }

// Returns nothing; the caller learns of a failure through r.failed.
static void ReadHeader(Reader& r, Json* skeleton)
{
    spSkeletonData* data = r.data;
    data->hash = SP_STRDUP(Json_getString(skeleton, "hash", "0"));
    // A header without this key reads as version "0" and still goes through the version check
    // below.
    const char* version = Json_getString(skeleton, "spine", "0");
    if (!version)
    {
        r.Fail("Skeleton version is missing");
        return;
    }
    data->version = SP_STRDUP(version);
    // The check gets the reader object and not r, so the failure flag has to be set here.
    if (!_spSkeletonReader_checkVersion(r.self, version))
    {
        r.failed = 1;
        return;
    }
    data->x = Json_getFloat(skeleton, "x", 0);
    data->y = Json_getFloat(skeleton, "y", 0);
    data->width = Json_getFloat(skeleton, "width", 0);
    data->height = Json_getFloat(skeleton, "height", 0);
    // A reference length, so it follows the load scale: the default 100 at scale 0.5 becomes 50.
    data->referenceScale = Json_getFloat(skeleton, "referenceScale", 100) * r.self->scale;
    data->fps = Json_getFloat(skeleton, "fps", 30);
    data->imagesPath = SP_STRDUP(Json_getString(skeleton, "images", 0));
    data->audioPath = SP_STRDUP(Json_getString(skeleton, "audio", 0));
}

// Returns the position of text in names, which callers cast to an enum, so each table must follow
// its enum's order. Null text skips the loop and gives the fallback, as does an unknown name.
static int NamedValue(const char* text, const char* const* names, int count, int fallback)
{
    for (int i = 0; text && i < count; ++i)
        if (!strcmp(text, names[i]))
            return i;
    return fallback;
}

static const char* const INHERIT_NAMES[] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale", "noScaleOrReflection"};

// Bones are the one section that must be present. Each bone is stored before the next is read, and
// a parent is searched among the stored ones, so a parent has to precede its children in the file.
static int ReadBones(Reader& r, Json* root)
{
    Json* bones = Required(r, root, "bones");
    if (!bones)
        return 0;
    spSkeletonData* data = r.data;
    data->bones = SP_CALLOC(spBoneData*, bones->size);
    for (Json* map = bones->child; map; map = map->next)
    {
        spBoneData* parent = 0;
        const char* parentName = Json_getString(map, "parent", 0);
        // Tests for the key itself, so that a "parent" holding no usable name is an error and does
        // not quietly make the bone a root.
        if (Json_getItem(map, "parent"))
        {
            parent = FindBone(data, parentName);
            if (!parent)
                return r.Fail("Parent bone not found: ", parentName);
        }
        // Checked before the bone is created, so a nameless entry leaves nothing behind to free.
        const char* name = RequiredName(r, map);
        if (!name)
            return 0;
        spBoneData* bone = spBoneData_create(data->bonesCount, name, parent);
        // Stored at once, before the remaining fields are read, so that disposing the data also
        // frees this bone if a later step fails.
        data->bones[data->bonesCount++] = bone;
        // The load scale applies to lengths and positions; rotation, scale and shear do not depend
        // on size.
        float scale = r.self->scale;
        bone->length = Json_getFloat(map, "length", 0) * scale;
        bone->x = Json_getFloat(map, "x", 0) * scale;
        bone->y = Json_getFloat(map, "y", 0) * scale;
        bone->rotation = Json_getFloat(map, "rotation", 0);
        bone->scaleX = Json_getFloat(map, "scaleX", 1);
        bone->scaleY = Json_getFloat(map, "scaleY", 1);
        bone->shearX = Json_getFloat(map, "shearX", 0);
        bone->shearY = Json_getFloat(map, "shearY", 0);
        // An unknown name falls back to entry 0, "normal", without an error.
        bone->inherit = (spInherit)NamedValue(Json_getString(map, "inherit", "normal"), INHERIT_NAMES, 5, 0);
        bone->skinRequired = Json_getInt(map, "skin", 0) ? 1 : 0;
        ReadColor(map, "color", &bone->color);
        bone->icon = SP_STRDUP(Json_getString(map, "icon", ""));
        // The default of -1 is nonzero, so a bone without the key is visible.
        bone->visible = Json_getInt(map, "visible", -1) ? SP_TRUE : 0;
    }
    return 1;
}

// A skeleton without slots is valid, so a missing section counts as success. Each slot must name a
// bone that ReadBones has already stored.
static int ReadSlots(Reader& r, Json* root)
{
    Json* slots = Json_getItem(root, "slots");
    if (!slots)
        return 1;
    spSkeletonData* data = r.data;
    data->slots = SP_CALLOC(spSlotData*, slots->size);
    for (Json* map = slots->child; map; map = map->next)
    {
        const char* boneName = Json_getString(map, "bone", 0);
        spBoneData* bone = FindBone(data, boneName);
        if (!bone)
            return r.Fail("Slot bone not found: ", boneName);
        const char* name = RequiredName(r, map);
        if (!name)
            return 0;
        spSlotData* slot = spSlotData_create(data->slotsCount, name, bone);
        data->slots[data->slotsCount++] = slot;
        ReadColor(map, "color", &slot->color);
        const char* dark = Json_getString(map, "dark", 0);
        // darkColor is allocated just when the key exists; otherwise the pointer stays as
        // spSlotData_create left it. The dark colour is read without alpha, and 1 is passed in its
        // place.
        if (dark)
        {
            spColor parsed;
            toColor2(&parsed, dark, 0);
            slot->darkColor = spColor_create();
            spColor_setFromFloats(slot->darkColor, parsed.r, parsed.g, parsed.b, 1);
        }
        Json* attachment = Json_getItem(map, "attachment");
        if (attachment)
            spSlotData_setAttachmentName(slot, attachment->valueString);
        static const char* const BLEND_NAMES[] = {"normal", "additive", "multiply", "screen"};
        slot->blendMode = (spBlendMode)NamedValue(Json_getString(map, "blend", 0), BLEND_NAMES, 4, 0);
        // Kept as read: a missing key stores -1, which tests as true.
        slot->visible = Json_getInt(map, "visible", -1);
    }
    return 1;
}

// Fills a constraint's bone list from its required "bones" array.
static int ReadConstraintBones(Reader& r, Json* map, const char* error, int* count, spBoneData*** bones)
{
    // The count is raised through the pointer as each bone is stored, so it matches the filled
    // part of the array even when a later name is not found.
    Json* names = Required(r, map, "bones");
    if (!names)
        return 0;
    *bones = SP_CALLOC(spBoneData*, names->size);
    for (Json* entry = names->child; entry; entry = entry->next)
    {
        spBoneData* bone = FindBone(r.data, entry->valueString);
        if (!bone)
            return r.Fail(error, entry->valueString);
        (*bones)[(*count)++] = bone;
    }
    return 1;
}

// Succeeds just when the named bone exists; a missing "target" key is reported the same way as an
// unknown name.
static int ReadTargetBone(Reader& r, Json* map, spBoneData** target)
{
    const char* name = Json_getString(map, "target", 0);
    *target = FindBone(r.data, name);
    return *target ? 1 : r.Fail("Target bone not found: ", name);
}

// The section is optional, but each entry needs a name, a bone list and a target. Each constraint
// joins the data before its bones are read, so that a failure partway still leaves it with an
// owner.
static int ReadIkConstraints(Reader& r, Json* root)
{
    Json* list = Json_getItem(root, "ik");
    if (!list)
        return 1;
    spSkeletonData* data = r.data;
    data->ikConstraints = SP_CALLOC(spIkConstraintData*, list->size);
    for (Json* map = list->child; map; map = map->next)
    {
        const char* name = RequiredName(r, map);
        if (!name)
            return 0;
        spIkConstraintData* ik = spIkConstraintData_create(name);
        data->ikConstraints[data->ikConstraintsCount++] = ik;
        ik->order = Json_getInt(map, "order", 0);
        ik->skinRequired = Json_getInt(map, "skin", 0) ? 1 : 0;
        if (!ReadConstraintBones(r, map, "IK bone not found: ", &ik->bonesCount, &ik->bones) ||
            !ReadTargetBone(r, map, &ik->target))
            return 0;
        // Runs once the bones and the target are in place, and returns null when it has no
        // complaint.
        if (const char* why = _spIkConstraintData_check(ik))
            return r.FailNamed(why, name);
        // Turns the flag into a sign: a missing or nonzero value gives 1, zero gives -1.
        ik->bendDirection = Json_getInt(map, "bendPositive", 1) ? 1 : -1;
        ik->compress = Json_getInt(map, "compress", 0) ? 1 : 0;
        ik->stretch = Json_getInt(map, "stretch", 0) ? 1 : 0;
        ik->uniform = Json_getInt(map, "uniform", 0) ? 1 : 0;
        ik->mix = Json_getFloat(map, "mix", 1);
        // Softness is a distance and so follows the load scale, unlike mix.
        ik->softness = Json_getFloat(map, "softness", 0) * r.self->scale;
    }
    return 1;
}

// Follows the same pattern as the IK reader: optional section, stored at once, then bones and
// target, then the settings.
static int ReadTransformConstraints(Reader& r, Json* root)
{
    Json* list = Json_getItem(root, "transform");
    if (!list)
        return 1;
    spSkeletonData* data = r.data;
    data->transformConstraints = SP_CALLOC(spTransformConstraintData*, list->size);
    for (Json* map = list->child; map; map = map->next)
    {
        const char* name = RequiredName(r, map);
        if (!name)
            return 0;
        spTransformConstraintData* t = spTransformConstraintData_create(name);
        data->transformConstraints[data->transformConstraintsCount++] = t;
        t->order = Json_getInt(map, "order", 0);
        t->skinRequired = Json_getInt(map, "skin", 0) ? 1 : 0;
        if (!ReadConstraintBones(r, map, "Transform bone not found: ", &t->bonesCount, &t->bones) ||
            !ReadTargetBone(r, map, &t->target))
            return 0;
        t->local = Json_getInt(map, "local", 0);
        t->relative = Json_getInt(map, "relative", 0);
        // These are offsets, so the scale offsets default to 0, where a bone's own scale defaults
        // to 1. The x and y offsets follow the load scale.
        t->offsetRotation = Json_getFloat(map, "rotation", 0);
        t->offsetX = Json_getFloat(map, "x", 0) * r.self->scale;
        t->offsetY = Json_getFloat(map, "y", 0) * r.self->scale;
        t->offsetScaleX = Json_getFloat(map, "scaleX", 0);
        t->offsetScaleY = Json_getFloat(map, "scaleY", 0);
        t->offsetShearY = Json_getFloat(map, "shearY", 0);
        t->mixRotate = Json_getFloat(map, "mixRotate", 1);
        t->mixX = Json_getFloat(map, "mixX", 1);
        // A missing Y mix copies the X mix, so the X value must be read first. With just "mixX":
        // 0.5 in the file, both become 0.5.
        t->mixY = Json_getFloat(map, "mixY", t->mixX);
        t->mixScaleX = Json_getFloat(map, "mixScaleX", 1);
        // Same inheritance as above, this time from the scale X mix.
        t->mixScaleY = Json_getFloat(map, "mixScaleY", t->mixScaleX);
        t->mixShearY = Json_getFloat(map, "mixShearY", 1);
    }
    return 1;
}

// Unlike the two readers before it, this one aims at a slot. The modes have to be read before
// position and spacing, since they decide whether those are distances.
static int ReadPathConstraints(Reader& r, Json* root)
{
    Json* list = Json_getItem(root, "path");
    if (!list)
        return 1;
    spSkeletonData* data = r.data;
    data->pathConstraints = SP_CALLOC(spPathConstraintData*, list->size);
    for (Json* map = list->child; map; map = map->next)
    {
        const char* name = RequiredName(r, map);
        if (!name)
            return 0;
        spPathConstraintData* p = spPathConstraintData_create(name);
        data->pathConstraints[data->pathConstraintsCount++] = p;
        p->order = Json_getInt(map, "order", 0);
        p->skinRequired = Json_getInt(map, "skin", 0) ? 1 : 0;
        if (!ReadConstraintBones(r, map, "Path bone not found: ", &p->bonesCount, &p->bones))
            return 0;
        const char* target = Json_getString(map, "target", 0);
        p->target = FindSlot(data, target);
        if (!p->target)
            return r.Fail("Target slot not found: ", target);
        static const char* const POSITION_NAMES[] = {"fixed", "percent"};
        static const char* const SPACING_NAMES[] = {"length", "fixed", "percent"};
        static const char* const ROTATE_NAMES[] = {"tangent", "chain", "chainScale"};
        // Two defaults are at work: a missing key reads as "percent", while an unknown name falls
        // back to 0, which is "fixed".
        p->positionMode = (spPositionMode)NamedValue(Json_getString(map, "positionMode", "percent"), POSITION_NAMES, 2, 0);
        // A missing key means "length", but a name outside the table, "proportional" among them,
        // gives PROPORTIONAL.
        p->spacingMode = (spSpacingMode)NamedValue(Json_getString(map, "spacingMode", "length"), SPACING_NAMES, 3,
                                                   SP_SPACING_MODE_PROPORTIONAL);
        p->rotateMode = (spRotateMode)NamedValue(Json_getString(map, "rotateMode", "tangent"), ROTATE_NAMES, 3, 0);
        p->offsetRotation = Json_getFloat(map, "rotation", 0);
        p->position = Json_getFloat(map, "position", 0);
        // A fixed position is a distance and is scaled: 100 at scale 0.5 becomes 50. A percent
        // position is a share of the path and stays as it is.
        if (p->positionMode == SP_POSITION_MODE_FIXED)
            p->position *= r.self->scale;
        p->spacing = Json_getFloat(map, "spacing", 0);
        // Length and fixed spacing are distances; percent and proportional spacing are left
        // unscaled.
        if (p->spacingMode == SP_SPACING_MODE_LENGTH || p->spacingMode == SP_SPACING_MODE_FIXED)
            p->spacing *= r.self->scale;
        p->mixRotate = Json_getFloat(map, "mixRotate", 1);
        p->mixX = Json_getFloat(map, "mixX", 1);
        // Falls back to the X mix, which was read on the line before.
        p->mixY = Json_getFloat(map, "mixY", p->mixX);
    }
    return 1;
}

// A physics constraint names a single bone under "bone", so the shared bone-list and target
// helpers are not used.
static int ReadPhysicsConstraints(Reader& r, Json* root)
{
    Json* list = Json_getItem(root, "physics");
    if (!list)
        return 1;
    spSkeletonData* data = r.data;
    data->physicsConstraints = SP_CALLOC(spPhysicsConstraintData*, list->size);
    for (Json* map = list->child; map; map = map->next)
    {
        const char* name = RequiredName(r, map);
        if (!name)
            return 0;
        spPhysicsConstraintData* p = spPhysicsConstraintData_create(name);
        data->physicsConstraints[data->physicsConstraintsCount++] = p;
        p->order = Json_getInt(map, "order", 0);
        p->skinRequired = Json_getInt(map, "skin", 0);
        const char* boneName = Json_getString(map, "bone", 0);
        p->bone = FindBone(data, boneName);
        if (!p->bone)
            return r.Fail("Physics bone not found: ", boneName);
        p->x = Json_getFloat(map, "x", 0);
        p->y = Json_getFloat(map, "y", 0);
        p->rotate = Json_getFloat(map, "rotate", 0);
        p->scaleX = Json_getFloat(map, "scaleX", 0);
        p->shearX = Json_getFloat(map, "shearX", 0);
        // The limit follows the load scale: the default of 5000 at scale 0.01 becomes 50.
        p->limit = Json_getFloat(map, "limit", 5000) * r.self->scale;
        // An fps of 0 or less gives a step the physics update never takes.
        p->step = 1.0f / (float)Json_getInt(map, "fps", 60);
        p->inertia = Json_getFloat(map, "inertia", 1);
        p->strength = Json_getFloat(map, "strength", 100);
        p->damping = Json_getFloat(map, "damping", 1);
        // Stored inverted: a mass of 4 gives 0.25, and the default of 1 stays 1.
        p->massInverse = 1.0f / Json_getFloat(map, "mass", 1);
        p->wind = Json_getFloat(map, "wind", 0);
        p->gravity = Json_getFloat(map, "gravity", 0);
        p->mix = Json_getFloat(map, "mix", 1);
        p->inertiaGlobal = Json_getInt(map, "inertiaGlobal", 0);
        p->strengthGlobal = Json_getInt(map, "strengthGlobal", 0);
        p->dampingGlobal = Json_getInt(map, "dampingGlobal", 0);
        p->massGlobal = Json_getInt(map, "massGlobal", 0);
        p->windGlobal = Json_getInt(map, "windGlobal", 0);
        p->gravityGlobal = Json_getInt(map, "gravityGlobal", 0);
        p->mixGlobal = Json_getInt(map, "mixGlobal", 0);
    }
    return 1;
}

// Attachments.

// Reads "vertices" for a world vertex length; weighted when the counts differ.
static int ReadVertices(Reader& r, Json* map, spVertexAttachment* attachment, int64_t length)
{
    Json* list = Required(r, map, "vertices");
    if (!list)
        return 0;
    // length is the number of world floats wanted, two per vertex. An array of exactly that many
    // numbers holds plain x, y pairs; otherwise each vertex is a bone count followed by a bone
    // index, x, y and weight per bone. One vertex with 2 bones therefore takes 1 + 2 * 4 = 9
    // numbers for a length of 2.
    int size = list->size;
    // A weighted vertex takes at least one number, its bone count, and yields two world floats, so
    // length can be at most twice the size. A negative length comes from a negative vertex count.
    if (length < 0 || length > 2 * (int64_t)size)
        return r.Fail("Vertex count does not match \"vertices\"");
    float scale = r.self->scale;
    attachment->worldVerticesLength = (int)length;
    if (size == length)
    {
        // Allocates at least one float, so an empty list still gets an array.
        attachment->vertices = SP_MALLOC(float, size > 0 ? size : 1);
        int i = 0;
        for (Json* v = list->child; v; v = v->next)
            attachment->vertices[i++] = v->valueFloat * scale;
        attachment->verticesCount = size;
        return 1;
    }
    // The JSON list is linked, so its numbers are copied to an array that can be read by position.
    // size is above 0 here, since an empty list has either matched or been rejected by now.
    float* values = SP_MALLOC(float, size);
    int i = 0;
    for (Json* v = list->child; v; v = v->next)
        values[i++] = v->valueFloat;
    spIntArray* bones = spIntArray_create(size);
    spFloatArray* weights = spFloatArray_create(size);
    int vertices = 0, ok = 1;
    for (i = 0; i < size && ok;)
    {
        int boneCount = _spJson_toIndex(values[i++]);
        // Makes sure the bone entries fit in what is left before the inner loop reads them. The
        // 64-bit product keeps a huge bone count from overflowing.
        ok = boneCount >= 0 && (int64_t)i + (int64_t)boneCount * 4 <= size;
        if (!ok)
            break;
        spIntArray_add(bones, boneCount);
        for (int b = 0; b < boneCount && ok; ++b, i += 4)
        {
            // The index must name an existing bone; a bad one clears ok, which ends both loops.
            int bone = _spJson_toIndex(values[i]);
            ok = bone >= 0 && bone < r.data->bonesCount;
            spIntArray_add(bones, bone);
            spFloatArray_add(weights, values[i + 1] * scale);
            spFloatArray_add(weights, values[i + 2] * scale);
            // The weight is a share, not a distance, so it is left unscaled, unlike the x and y
            // before it.
            spFloatArray_add(weights, values[i + 3]);
        }
        ++vertices;
    }
    SP_FREE(values);
    // The attachment takes over both item buffers, and just the array headers are freed below.
    // This happens before the failure test, so the buffers have an owner either way. bones mixes
    // counts and indices: a vertex on bones 4 and 7 adds 2, 4, 7 here and six floats to the
    // weights.
    attachment->bonesCount = bones->size;
    attachment->bones = bones->items;
    attachment->verticesCount = weights->size;
    attachment->vertices = weights->items;
    SP_FREE(bones);
    SP_FREE(weights);
    // The numbers must also describe exactly the expected vertices: with a length of 8, decoding 3
    // vertices is an error even if the array ended neatly.
    if (!ok || vertices * 2 != length)
    {
        attachment->worldVerticesLength = 0;
        return r.Fail("Invalid weighted \"vertices\"");
    }
    return 1;
}

// Null means either that there is no sequence or that it was invalid, so the caller has to look at
// r.failed to tell them apart.
static spSequence* ReadSequence(Reader& r, Json* map)
{
    Json* item = Json_getItem(map, "sequence");
    if (!item)
        return 0;
    int count = Json_getInt(item, "count", 0);
    int digits = Json_getInt(item, "digits", 0);
    int start = Json_getInt(item, "start", 1);
    // Frame numbers start + index must stay ints.
    if (count > SP_SEQUENCE_MAX_FRAMES || digits < 0 || digits > SP_SEQUENCE_MAX_DIGITS ||
        (int64_t)start + (count > 0 ? count : 0) > 0x7FFFFFFF)
    {
        r.Fail("Invalid sequence");
        return 0;
    }
    spSequence* sequence = spSequence_create(count);
    sequence->start = start;
    sequence->digits = digits;
    sequence->setupIndex = Json_getInt(item, "setupIndex", 0);
    return sequence;
}

// Reads indices from 0 up to but not including limit. Even an empty list yields an allocated
// array, so null means failure and nothing else.
static unsigned short* ReadShorts(Reader& r, Json* list, int limit, const char* key)
{
    unsigned short* values = SP_MALLOC(unsigned short, list->size > 0 ? list->size : 1);
    int i = 0;
    for (Json* v = list->child; v; v = v->next)
    {
        int value = v->valueInt;
        if (value < 0 || value >= limit)
        {
            // The array has no owner yet, so it is freed before the failure is reported.
            SP_FREE(values);
            r.Fail("Index out of range in ", key);
            return 0;
        }
        values[i++] = (unsigned short)value;
    }
    return values;
}

// Fills a mesh that has its own geometry. uvs sets the vertex count; vertices and triangles are
// then checked against it.
static int FillMesh(Reader& r, Json* map, spMeshAttachment* mesh)
{
    Json* triangles = Required(r, map, "triangles");
    // Skipped when triangles is missing, so the single test below covers both keys and the first
    // error is the one reported.
    Json* uvs = triangles ? Required(r, map, "uvs") : 0;
    if (!uvs)
        return 0;
    if (uvs->size % 2)
        return r.Fail("Odd number of \"uvs\"");
    // Each vertex has one u, v pair and one world x, y pair, so the number of uvs is also the
    // world vertex length: 4 vertices give 8 of each.
    if (!ReadVertices(r, map, &mesh->super, uvs->size))
        return 0;
    int vertexCount = uvs->size / 2;
    mesh->regionUVs = SP_MALLOC(float, uvs->size > 0 ? uvs->size : 1);
    int i = 0;
    for (Json* v = uvs->child; v; v = v->next)
        mesh->regionUVs[i++] = v->valueFloat;
    // Indices are checked here against the vertex count, because code such as
    // spSkeletonClipping_clipTriangles uses them as array positions without testing them.
    mesh->triangles = ReadShorts(r, triangles, vertexCount, "\"triangles\"");
    if (!mesh->triangles)
        return 0;
    mesh->trianglesCount = triangles->size;
    mesh->hullLength = Json_getInt(map, "hull", 0);
    Json* edges = Json_getItem(map, "edges");
    if (edges)
    {
        // Edges are limited by the 16-bit storage alone and not by the vertex count.
        mesh->edges = ReadShorts(r, edges, 0x10000, "\"edges\"");
        if (!mesh->edges)
            return 0;
        mesh->edgesCount = edges->size;
    }
    // Done last, when the region UVs have been read; a mesh without a region skips it.
    if (mesh->region)
        spMeshAttachment_updateRegion(mesh);
    return 1;
}

// Fills an attachment by type; returns 0 with the error set.
static int FillAttachment(Reader& r, Json* map, spAttachment* attachment, const char* path, spSequence* sequence,
                          int slotIndex, int* linked)
{
    // Applied to positions and sizes throughout; rotations and scale factors are read as they are.
    float scale = r.self->scale;
    switch (attachment->type)
    {
    case SP_ATTACHMENT_REGION:
    {
        spRegionAttachment* region = (spRegionAttachment*)attachment;
        region->path = SP_STRDUP(path);
        region->x = Json_getFloat(map, "x", 0) * scale;
        region->y = Json_getFloat(map, "y", 0) * scale;
        region->scaleX = Json_getFloat(map, "scaleX", 1);
        region->scaleY = Json_getFloat(map, "scaleY", 1);
        region->rotation = Json_getFloat(map, "rotation", 0);
        region->width = Json_getFloat(map, "width", 32) * scale;
        region->height = Json_getFloat(map, "height", 32) * scale;
        // The attachment takes the sequence over from ReadAttachment, which no longer disposes of
        // it once an attachment exists.
        region->sequence = sequence;
        ReadColor(map, "color", &region->color);
        if (region->region)
            spRegionAttachment_updateRegion(region);
        return 1;
    }
    case SP_ATTACHMENT_MESH:
    case SP_ATTACHMENT_LINKED_MESH:
    {
        spMeshAttachment* mesh = (spMeshAttachment*)attachment;
        mesh->path = SP_STRDUP(path);
        ReadColor(map, "color", &mesh->color);
        mesh->width = Json_getFloat(map, "width", 32) * scale;
        mesh->height = Json_getFloat(map, "height", 32) * scale;
        // Set ahead of the returns that can fail, so a mesh that is rejected still holds its
        // sequence when it is disposed of.
        mesh->sequence = sequence;
        // The "parent" key decides, not the type: a "mesh" with a parent is linked, and a
        // "linkedmesh" without one is read as a full mesh.
        if (Json_getItem(map, "parent"))
        {
            const char* parent = Json_getString(map, "parent", 0);
            if (!parent)
                return r.Fail("Parent mesh not found: ", parent);
            // The parent may sit in a skin that has not been read yet, so the link is queued for
            // LinkMeshes. The strings belong to the JSON tree, which is kept until after that
            // step. "timelines" counts as set when missing.
            spLinkedMeshEntry entry = {parent, Json_getString(map, "skin", 0), 0, slotIndex, mesh,
                                       Json_getInt(map, "timelines", 1) != 0};
            _spSkeletonReader_addLinkedMesh(r.self, entry);
            *linked = 1;
            return 1;
        }
        return FillMesh(r, map, mesh);
    }
    case SP_ATTACHMENT_BOUNDING_BOX:
    {
        spBoundingBoxAttachment* box = (spBoundingBoxAttachment*)attachment;
        // Doubled in 64 bits so that a large vertexCount cannot overflow; ReadVertices then
        // rejects what does not fit the array.
        if (!ReadVertices(r, map, &box->super, (int64_t)Json_getInt(map, "vertexCount", 0) * 2))
            return 0;
        ReadColor(map, "color", &box->color);
        return 1;
    }
    case SP_ATTACHMENT_PATH:
    {
        spPathAttachment* path = (spPathAttachment*)attachment;
        path->closed = Json_getInt(map, "closed", 0);
        path->constantSpeed = Json_getInt(map, "constantSpeed", 1);
        int vertexCount = Json_getInt(map, "vertexCount", 0);
        if (!ReadVertices(r, map, &path->super, (int64_t)vertexCount * 2))
            return 0;
        Json* lengths = Required(r, map, "lengths");
        if (!lengths)
            return 0;
        // One length is kept for every three vertices, so 9 vertices need 3 lengths. vertexCount
        // cannot be negative here, as ReadVertices would have failed.
        int count = vertexCount / 3;
        if (lengths->size < count)
            return r.Fail("Too few \"lengths\"");
        // Entries past vertexCount / 3 are ignored.
        path->lengths = SP_MALLOC(float, count > 0 ? count : 1);
        Json* v = lengths->child;
        for (int i = 0; i < count; ++i, v = v->next)
            path->lengths[i] = v->valueFloat * scale;
        path->lengthsCount = count;
        // Runs last, with the vertices, the lengths and the closed flag all in place.
        if (const char* why = _spPathAttachment_check(path))
            return r.FailNamed(why, attachment->name);
        return 1;
    }
    case SP_ATTACHMENT_POINT:
    {
        spPointAttachment* point = (spPointAttachment*)attachment;
        point->x = Json_getFloat(map, "x", 0) * scale;
        point->y = Json_getFloat(map, "y", 0) * scale;
        point->rotation = Json_getFloat(map, "rotation", 0);
        ReadColor(map, "color", &point->color);
        return 1;
    }
    // The type comes from the seven-entry name table and the other six are handled above, so this
    // is the clipping case.
    default:
    {
        spClippingAttachment* clip = (spClippingAttachment*)attachment;
        // An unknown or missing slot leaves null and is not an error; spSkeletonClipping_clipEnd
        // then finds no match, and the clip lasts until clipEnd2.
        clip->endSlot = FindSlot(r.data, Json_getString(map, "end", 0));
        return ReadVertices(r, map, &clip->super, (int64_t)Json_getInt(map, "vertexCount", 0) * 2);
    }
    }
}

// The position is cast to spAttachmentType, so the order must match that enum.
static const char* const ATTACHMENT_TYPES[] = {"region", "boundingbox", "mesh", "linkedmesh", "path", "point", "clipping"};

// The JSON key is the placeholder under which the skin files the attachment; "name" and "path" may
// override what it is called and where its image is. Key "head" with the name "red/head" and no
// path gives name and path "red/head", filed under "head".
static int ReadAttachment(Reader& r, spSkin* skin, int slotIndex, Json* map)
{
    const char* placeholder = map->name;
    const char* name = Json_getString(map, "name", placeholder);
    if (!name)
        return r.Fail("Missing required key: ", "name");
    const char* path = Json_getString(map, "path", name);
    // Covers a "path" key that is present but holds no string.
    if (!path)
        path = name;
    const char* typeName = Json_getString(map, "type", "region");
    int type = NamedValue(typeName, ATTACHMENT_TYPES, 7, -1);
    // Unlike the mode names of bones, slots and constraints, an unknown type is an error, since
    // the rest of the entry could not be interpreted.
    if (type < 0)
        return r.Fail("Unknown attachment type: ", typeName);
    // Just these three types use an image, so just they get a path and a sequence.
    int textured = type == SP_ATTACHMENT_REGION || type == SP_ATTACHMENT_MESH || type == SP_ATTACHMENT_LINKED_MESH;
    spSequence* sequence = textured ? ReadSequence(r, map) : 0;
    // Tested through the flag because a null sequence is also the normal result for an attachment
    // without one.
    if (r.failed)
        return 0;
    spAttachment* attachment = spAttachmentLoader_createAttachment(r.self->attachmentLoader, skin, (spAttachmentType)type,
                                                                   name, textured ? path : 0, sequence);
    if (!attachment)
    {
        // No attachment was made to take the sequence over, so it is freed here.
        if (sequence)
            spSequence_dispose(sequence);
        // A refusal without a reason drops just this attachment.
        if (_spSkeletonReader_takeLoaderError(r.self))
            r.failed = 1;
        return !r.failed;
    }
    int linked = 0;
    if (!FillAttachment(r, map, attachment, path, sequence, slotIndex, &linked))
    {
        // The attachment is not in the skin yet, so disposing of the skeleton data would not reach
        // it.
        spAttachment_dispose(attachment);
        return 0;
    }
    // A linked mesh has no geometry of its own at this point, so it is not configured here.
    if (!linked)
        spAttachmentLoader_configureAttachment(r.self->attachmentLoader, attachment);
    // Placed after filling has succeeded, so the skin does not receive a half-read attachment.
    _spSkeletonReader_placeAttachment(r.self, skin, slotIndex, placeholder, attachment);
    return 1;
}

template <typename T>
static int ReadSkinNames(Reader& r, Json* skinMap, const char* key, spArray<T*>* into,
                         T* (*find)(const spSkeletonData*, const char*), const char* error)
{
    // A missing key is fine and adds nothing. The array receives borrowed pointers found in the
    // skeleton data, so bones and constraints must have been read before skins.
    Json* names = Json_getItem(skinMap, key);
    for (Json* entry = names ? names->child : 0; entry; entry = entry->next)
    {
        T* item = entry->valueString ? find(r.data, entry->valueString) : 0;
        if (!item)
            return r.Fail(error, entry->valueString);
        spArray_add(into, item);
    }
    return 1;
}

// Each skin first collects its bones and constraints, then its attachments, nested as slot name,
// then placeholder, then attachment. The skin is stored as soon as it is created, so a failure
// inside it is cleaned up with the data.
static int ReadSkins(Reader& r, Json* root)
{
    Json* skins = Json_getItem(root, "skins");
    if (!skins)
        return 1;
    spSkeletonData* data = r.data;
    data->skins = SP_CALLOC(spSkin*, skins->size);
    for (Json* skinMap = skins->child; skinMap; skinMap = skinMap->next)
    {
        const char* name = Json_getString(skinMap, "name", "");
        spSkin* skin = spSkin_create(name ? name : "");
        data->skins[data->skinsCount++] = skin;
        // Remembered for linked meshes that name no skin; if several skins are called "default",
        // the last one is kept.
        if (!strcmp(skin->name, "default"))
            data->defaultSkin = skin;
        if (!ReadSkinNames(r, skinMap, "bones", skin->bones, spSkeletonData_findBone, "Skin bone constraint not found: ") ||
            !ReadSkinNames(r, skinMap, "ik", skin->ikConstraints, spSkeletonData_findIkConstraint,
                           "Skin IK constraint not found: ") ||
            !ReadSkinNames(r, skinMap, "path", skin->pathConstraints, spSkeletonData_findPathConstraint,
                           "Skin path constraint not found: ") ||
            !ReadSkinNames(r, skinMap, "transform", skin->transformConstraints, spSkeletonData_findTransformConstraint,
                           "Skin transform constraint not found: ") ||
            !ReadSkinNames(r, skinMap, "physics", skin->physicsConstraints, spSkeletonData_findPhysicsConstraint,
                           "Skin physics constraint not found: "))
            return 0;
        Json* attachments = Json_getItem(skinMap, "attachments");
        for (Json* slotMap = attachments ? attachments->child : 0; slotMap; slotMap = slotMap->next)
        {
            spSlotData* slot = FindSlot(data, slotMap->name);
            if (!slot)
                return r.Fail("Slot not found: ", slotMap->name);
            for (Json* map = slotMap->child; map; map = map->next)
                if (!map->name || !ReadAttachment(r, skin, slot->index, map))
                    return r.Fail("Missing required key: ", "name");
        }
    }
    return 1;
}

// Runs after all skins are read, so a mesh may link to a parent in a skin that comes later in the
// file.
static int LinkMeshes(Reader& r)
{
    for (int i = 0; i < r.self->linkedMeshCount; ++i)
    {
        const spLinkedMeshEntry& entry = r.self->linkedMeshes[i];
        // An entry without a skin name looks for its parent in the default skin, which can be null
        // if the file has none.
        spSkin* skin = entry.skin ? spSkeletonData_findSkin(r.data, entry.skin) : r.data->defaultSkin;
        if (!skin)
            return r.Fail("Skin not found: ", entry.skin);
        // The call does not receive r, so its failure is noted here by hand.
        if (!_spSkeletonReader_linkMesh(r.self, i, skin))
        {
            r.failed = 1;
            return 0;
        }
    }
    return 1;
}

// The JSON key is the event's name, so an entry without a key is an error.
static int ReadEvents(Reader& r, Json* root)
{
    Json* events = Json_getItem(root, "events");
    if (!events)
        return 1;
    spSkeletonData* data = r.data;
    data->events = SP_CALLOC(spEventData*, events->size);
    for (Json* map = events->child; map; map = map->next)
    {
        if (!map->name)
            return r.Fail("Missing required key: ", "name");
        spEventData* event = spEventData_create(map->name);
        data->events[data->eventsCount++] = event;
        event->intValue = Json_getInt(map, "int", 0);
        event->floatValue = Json_getFloat(map, "float", 0);
        event->stringValue = SP_STRDUP(Json_getString(map, "string", 0));
        event->audioPath = SP_STRDUP(Json_getString(map, "audio", 0));
        // Volume and balance matter just for a sound, so without an audio path they keep what
        // spEventData_create left.
        if (event->audioPath)
        {
            event->volume = Json_getFloat(map, "volume", 1);
            event->balance = Json_getFloat(map, "balance", 0);
        }
    }
    return 1;
}

// Comes last, so the animation reader gets data whose bones, slots, constraints, skins and events
// are complete.
static int ReadAnimations(Reader& r, Json* root)
{
    Json* animations = Json_getItem(root, "animations");
    if (!animations)
        return 1;
    spSkeletonData* data = r.data;
    data->animations = SP_CALLOC(spAnimation*, animations->size);
    for (Json* map = animations->child; map; map = map->next)
    {
        // An entry without a key counts as broken without being read.
        spAnimation* animation = map->name ? _spSkeletonJson_readAnimation(r.self, map, data) : 0;
        if (!animation)
            return r.Fail("Animation broken: ", map->name);
        data->animations[data->animationsCount++] = animation;
    }
    return 1;
}

// Returns data that the caller must release with spSkeletonData_dispose, or null with the error
// set on the reader object.
spSkeletonData* spSkeletonJson_readSkeletonData(spSkeletonJson* self, const char* text)
{
    // Drops links queued by an earlier read, whose entries point at meshes of other skeleton data.
    _spSkeletonReader_resetLinkedMeshes(self);
    Json* root = Json_create(text);
    if (!root)
    {
        _spSkeletonReader_setError(self, "Invalid skeleton JSON: ", Json_getError());
        return 0;
    }
    Reader r = {self, spSkeletonData_create(), 0};
    Json* skeleton = Json_getItem(root, "skeleton");
    // The header is optional; without it the version check is skipped and the header fields stay
    // as created.
    if (skeleton)
        ReadHeader(r, skeleton);
    // The chain stops at the first failure, and its order matters: slots need bones, constraints
    // need bones and slots, skins need all of those, and mesh links need all skins.
    int ok = !r.failed && ReadBones(r, root) && ReadSlots(r, root) && ReadIkConstraints(r, root) &&
             ReadTransformConstraints(r, root) && ReadPathConstraints(r, root) && ReadPhysicsConstraints(r, root) &&
             ReadSkins(r, root) && LinkMeshes(r) && ReadEvents(r, root) && ReadAnimations(r, root);
    // Freed after the last step, since names and queued links point into the tree until then; the
    // strings the data keeps are copies.
    Json_dispose(root);
    if (!ok)
    {
        // Each list's count covers just what was stored, so partly built data can be disposed of
        // like finished data.
        spSkeletonData_dispose(r.data);
        return 0;
    }
    return r.data;
}
