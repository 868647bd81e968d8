// Animations read from JSON skeleton data. One thread per reader.

#include "SkeletonJsonAnimation.h"

#include <string.h>

namespace
{
    // The widest key is that of rgba2, with four light and three dark channels, so a format with
    // more channels needs this raised.
    enum { MAX_VALUES = 7 };

    // State passed by reference through all the readers below. They return 1 to go on and, on an
    // error, the result of Fail, which stops the whole animation.
    struct Reader : _spJsonRead
    {
        // Each timeline goes in here before its first key is read. A reader can therefore return
        // halfway through a timeline without losing hold of it, and the list still reaches
        // _spSkeletonReader_finishAnimation.
        spTimelineArray* timelines;
    };

    // What one key of a curve timeline holds: named numbers, or colour texts.
    struct KeyFormat
    {
        // Count of channels that carry their own curve, at most MAX_VALUES. Values written by
        // extra are not counted.
        int channels;
        const char* names[MAX_VALUES];
        float defaults[MAX_VALUES];
        // The source channel must have a lower index than the one it feeds, because values are
        // filled in ascending order.
        int defaultFrom[MAX_VALUES]; // channel whose value is the default, else -1
        // Applied to the key's numbers and also to the value half of its curve's control points,
        // so both stay in the same units.
        float scales[MAX_VALUES];
        // A null first entry selects named numbers instead of colours; a null second entry means
        // there is no dark colour.
        const char* colours[2];
        // Nonzero where the colour also stores its alpha, which takes one more channel.
        int colourAlpha[2];
        // Values stored after the curve channels (the IK frame's flags).
        void (*extra)(Json* key, float* values);
    };
}

// Gives every channel the same default and scale; callers then overwrite the entries that differ.
// Only the name pointers are kept, so the names must outlive the format, as the static arrays
// passed in do.
static KeyFormat NamedFormat(int channels, const char* const* names, float defaultValue, float scale)
{
    KeyFormat f = {};
    f.channels = channels;
    for (int c = 0; c < channels; ++c)
    {
        f.names[c] = names[c];
        f.defaults[c] = defaultValue;
        // Zero would be a valid source channel, so the zeroed struct is not enough to mean "no
        // source".
        f.defaultFrom[c] = -1;
        f.scales[c] = scale;
    }
    return f;
}

// Channels are laid out light first, then dark, and dark never has alpha. With lightAlpha 1 and a
// dark name that makes 4 + 3 = 7 channels; with lightAlpha 0 it makes 3 + 3 = 6.
static KeyFormat ColourFormat(const char* light, int lightAlpha, const char* dark)
{
    KeyFormat f = {};
    f.channels = (lightAlpha ? 4 : 3) + (dark ? 3 : 0);
    f.colours[0] = light;
    f.colourAlpha[0] = lightAlpha;
    f.colours[1] = dark;
    // Colour values are stored unscaled, but ReadCurveKeys still hands these scales to ReadCurve,
    // where a zero would flatten every control point.
    for (int c = 0; c < f.channels; ++c)
        f.scales[c] = 1;
    return f;
}

// Fills values in channel order. A missing number falls back to a default and cannot fail, while a
// missing colour text ends the read.
static int ReadKeyValues(Reader& r, Json* key, const KeyFormat& f, float* values)
{
    if (!f.colours[0])
    {
        // The source channel's value has already been scaled, so its scale is divided out before
        // this channel's own is applied. A key with mixX 0.5 and no mixY gives mixY 0.5 / 1 * 1 =
        // 0.5.
        for (int c = 0; c < f.channels; ++c)
            values[c] = Json_getFloat(key, f.names[c], f.defaultFrom[c] >= 0 ? values[f.defaultFrom[c]] / f.scales[f.defaultFrom[c]]
                                                                            : f.defaults[c]) * f.scales[c];
        // Runs after the channels are filled and writes behind them; no scale is applied to what
        // it stores.
        if (f.extra)
            f.extra(key, values);
        return 1;
    }
    int c = 0;
    for (int i = 0; i < 2 && f.colours[i]; ++i)
    {
        const char* text = Json_getString(key, f.colours[i], 0);
        if (!text)
            return r.Fail("Missing colour in key: ", f.colours[i]);
        spColor colour;
        toColor2(&colour, text, f.colourAlpha[i]);
        // The index runs on from one colour to the next: for rgba2 the light colour takes 0 to 3
        // and the dark one 4 to 6, while for rgb2 they take 0 to 2 and 3 to 5.
        values[c++] = colour.r;
        values[c++] = colour.g;
        values[c++] = colour.b;
        if (f.colourAlpha[i])
            values[c++] = colour.a;
    }
    return 1;
}

// The curve of one channel of the segment from frame to the next key.
static int ReadCurve(Reader& r, Json* curve, spCurveTimeline* timeline, int* bezier, int frame, int channel,
                     float time1, float time2, float value1, float value2, float scale)
{
    // Stepping belongs to the whole frame, so with several channels the same call is simply
    // repeated. No Bezier slot is used up.
    if (curve->valueString && !strcmp(curve->valueString, "stepped"))
    {
        spCurveTimeline_setStepped(timeline, frame);
        return 1;
    }
    // Any other kind of value sets no curve and is not an error.
    if (curve->type != Json_Array)
        return 1;
    // One flat array holds four numbers per channel: cx1, cy1, cx2, cy2. Channel 1 starts at item
    // 4 and needs a size of at least 8.
    Json* first = Json_getItemAtIndex(curve, channel * 4);
    // This must come before the chain of next pointers below, which relies on three more items
    // following the first.
    if (channel * 4 + 4 > curve->size || !first)
        return r.Fail("Curve has too few values");
    float cx1 = first->valueFloat, cy1 = first->next->valueFloat;
    float cx2 = first->next->next->valueFloat, cy2 = first->next->next->next->valueFloat;
    // The cx numbers are times and stay as they are; the cy numbers are scaled to match value1 and
    // value2, which arrive already scaled. The counter advances once per Bezier, so curves fill
    // the timeline's slots without gaps.
    spTimeline_setBezier(&timeline->super, (*bezier)++, frame, (float)channel, time1, value1, cx1, cy1 * scale, cx2,
                         cy2 * scale, time2, value2);
    return 1;
}

// Walks the keys with one key of lookahead, since a curve needs the time and values at both ends
// of its segment. The map must hold at least one key, as the first child is used without a check;
// callers skip empty maps.
static int ReadCurveKeys(Reader& r, Json* keys, spCurveTimeline* timeline, const KeyFormat& f)
{
    spTimelineArray_add(r.timelines, &timeline->super);
    // The three spare places are for values stored by extra, and zeroing keeps unused places
    // defined.
    float values[MAX_VALUES + 3] = {}, next[MAX_VALUES + 3] = {};
    Json* key = keys->child;
    float time = Json_getFloat(key, "time", 0);
    if (!ReadKeyValues(r, key, f, values))
        return 0;
    int bezier = 0;
    for (int frame = 0;; ++frame)
    {
        // The last key's values are stored too, before the loop finds that no key follows.
        _spCurveTimeline_setFrameValues(timeline, frame, time, values);
        Json* nextKey = key->next;
        if (!nextKey)
            return 1;
        float time2 = Json_getFloat(nextKey, "time", 0);
        if (!ReadKeyValues(r, nextKey, f, next))
            return 0;
        // A curve describes the segment from its own key to the next, so one on the last key is
        // never read. Three keys with two channels use at most 2 * 2 = 4 Beziers, within the 3 * 2
        // = 6 the timeline is created with.
        Json* curve = Json_getItem(key, "curve");
        for (int c = 0; curve && c < f.channels; ++c)
            if (!ReadCurve(r, curve, timeline, &bezier, frame, c, time, time2, values[c], next[c], f.scales[c]))
                return 0;
        time = time2;
        // Moving next into values means each key is parsed only once. Both are real arrays here,
        // so sizeof covers the extra values as well.
        memcpy(values, next, sizeof(values));
        key = nextKey;
    }
}

// The section nests slot name, then timeline name, then the list of keys. An absent section
// succeeds with nothing added; an unknown slot, or an unknown timeline type that has keys, is an
// error.
static int ReadSlotTimelines(Reader& r, Json* slots)
{
    for (Json* slotMap = slots ? slots->child : 0; slotMap; slotMap = slotMap->next)
    {
        spSlotData* slot = slotMap->name ? spSkeletonData_findSlot(r.data, slotMap->name) : 0;
        if (!slot)
            return r.Fail("Slot not found: ", slotMap->name);
        for (Json* map = slotMap->child; map; map = map->next)
        {
            // The number of keys is the number of frames, and it fixes the size of the timeline
            // when it is created.
            int frames = map->size;
            const char* name = map->name ? map->name : "";
            if (frames == 0)
                continue;
            if (!strcmp(name, "attachment"))
            {
                spAttachmentTimeline* timeline = spAttachmentTimeline_create(frames, slot->index);
                spTimelineArray_add(r.timelines, &timeline->super);
                int frame = 0;
                for (Json* key = map->child; key; key = key->next)
                {
                    // A key without a name passes null, which clears the slot's attachment at that
                    // time.
                    Json* item = Json_getItem(key, "name");
                    spAttachmentTimeline_setFrame(timeline, frame++, Json_getFloat(key, "time", 0),
                                                  item ? item->valueString : 0);
                }
                continue;
            }
            spIndexedCurveTimeline* timeline;
            KeyFormat f;
            if (!strcmp(name, "rgba"))
            {
                // The second argument reserves Beziers, one per channel per key, so its factor
                // must equal the channel count of the format chosen beside it.
                timeline = spRGBATimeline_create(frames, frames * 4, slot->index);
                f = ColourFormat("color", 1, 0);
            }
            else if (!strcmp(name, "rgb"))
            {
                timeline = spRGBTimeline_create(frames, frames * 3, slot->index);
                f = ColourFormat("color", 0, 0);
            }
            else if (!strcmp(name, "alpha"))
            {
                static const char* const VALUE[] = {"value"};
                timeline = spAlphaTimeline_create(frames, frames, slot->index);
                f = NamedFormat(1, VALUE, 0, 1);
            }
            else if (!strcmp(name, "rgba2"))
            {
                timeline = spRGBA2Timeline_create(frames, frames * 7, slot->index);
                f = ColourFormat("light", 1, "dark");
            }
            else if (!strcmp(name, "rgb2"))
            {
                timeline = spRGB2Timeline_create(frames, frames * 6, slot->index);
                f = ColourFormat("light", 0, "dark");
            }
            else
                return r.Fail("Invalid timeline type for a slot: ", name);
            if (!ReadCurveKeys(r, map, &timeline->super, f))
                return 0;
        }
    }
    return 1;
}

// Shared by the bone, path and physics readers for timelines with a single value.
static const char* const VALUE_NAME[] = {"value"};
static const char* const XY_NAMES[] = {"x", "y"};

// Apart from inherit, which has no curves, every bone timeline is described by a row of
// SP_BONE_TIMELINES and read by the same code.
static int ReadBoneTimelines(Reader& r, Json* bones)
{
    for (Json* boneMap = bones ? bones->child : 0; boneMap; boneMap = boneMap->next)
    {
        spBoneData* bone = boneMap->name ? spSkeletonData_findBone(r.data, boneMap->name) : 0;
        if (!bone)
            return r.Fail("Bone not found: ", boneMap->name);
        for (Json* map = boneMap->child; map; map = map->next)
        {
            int frames = map->size;
            if (frames == 0)
                continue;
            // Comes after the empty check, so an unnamed map is an error only if it has keys.
            if (!map->name)
                return r.Fail("Invalid timeline type for a bone: ", "");
            if (!strcmp(map->name, "inherit"))
            {
                // The position in this array is cast to spInherit, so the order must match that
                // enum.
                static const char* const NAMES[] = {"normal", "onlyTranslation", "noRotationOrReflection", "noScale",
                                                    "noScaleOrReflection"};
                spInheritTimeline* timeline = spInheritTimeline_create(frames, bone->index);
                spTimelineArray_add(r.timelines, &timeline->super);
                int frame = 0;
                for (Json* key = map->child; key; key = key->next)
                {
                    const char* value = Json_getString(key, "value", "normal");
                    // Text that matches no name leaves this at 0, the same as "normal".
                    int inherit = 0;
                    for (int i = 0; value && i < 5; ++i)
                        if (!strcmp(value, NAMES[i]))
                            inherit = i;
                    spInheritTimeline_setFrame(timeline, frame++, Json_getFloat(key, "time", 0), (spInherit)inherit);
                }
                continue;
            }
            const spBoneTimelineKind* kind = 0;
            for (int i = 0; i < 10 && !kind; ++i)
                if (!strcmp(map->name, SP_BONE_TIMELINES[i].name))
                    kind = &SP_BONE_TIMELINES[i];
            if (!kind)
                return r.Fail("Invalid timeline type for a bone: ", map->name);
            // The row supplies the constructor, channel count, default and whether the skeleton
            // scale applies. For a scaled kind a keyed value of 30 with scale 0.5 is stored as 15,
            // and the curve's values shrink with it.
            spIndexedCurveTimeline* timeline = kind->create(frames, frames * kind->channels, bone->index);
            KeyFormat f = NamedFormat(kind->channels, kind->channels == 2 ? XY_NAMES : VALUE_NAME, kind->defaultValue,
                                      kind->scaled ? r.self->scale : 1);
            if (!ReadCurveKeys(r, map, &timeline->super, f))
                return 0;
        }
    }
    return 1;
}

// Indexes 2 to 4 follow mix at 0 and softness at 1. Bend direction is kept as a sign, 1 or -1, and
// is positive when absent; the other two flags are 0 or 1 and off when absent.
static void IkExtra(Json* key, float* values)
{
    values[2] = Json_getInt(key, "bendPositive", 1) ? 1.0f : -1.0f;
    values[3] = Json_getInt(key, "compress", 0) ? 1.0f : 0.0f;
    values[4] = Json_getInt(key, "stretch", 0) ? 1.0f : 0.0f;
}

static int ReadIkTimelines(Reader& r, Json* ik)
{
    for (Json* map = ik ? ik->child : 0; map; map = map->next)
    {
        spIkConstraintData* constraint = map->name ? spSkeletonData_findIkConstraint(r.data, map->name) : 0;
        if (!constraint)
            return r.Fail("IK constraint not found: ", map->name);
        if (map->size == 0)
            continue;
        // The timeline wants a position, not a pointer. The search has no bound because the
        // constraint was just found in the same skeleton data.
        int index = 0;
        while (r.data->ikConstraints[index] != constraint)
            ++index;
        spIkConstraintTimeline* timeline = spIkConstraintTimeline_create(map->size, map->size * 2, index);
        static const char* const NAMES[] = {"mix", "softness"};
        // Starts both channels at default 0 and scale 1, then corrects each: mix defaults to 1 and
        // softness, being a length, is scaled. With scale 0.5 a key holding only softness 10 gives
        // 1, 5, 1, 0, 0.
        KeyFormat f = NamedFormat(2, NAMES, 0, 1);
        f.defaults[0] = 1;
        f.scales[1] = r.self->scale;
        f.extra = IkExtra;
        if (!ReadCurveKeys(r, map, &timeline->super, f))
            return 0;
    }
    return 1;
}

static int ReadTransformTimelines(Reader& r, Json* transform)
{
    for (Json* map = transform ? transform->child : 0; map; map = map->next)
    {
        spTransformConstraintData* constraint =
            map->name ? spSkeletonData_findTransformConstraint(r.data, map->name) : 0;
        if (!constraint)
            return r.Fail("Transform constraint not found: ", map->name);
        if (map->size == 0)
            continue;
        int index = 0;
        while (r.data->transformConstraints[index] != constraint)
            ++index;
        spTransformConstraintTimeline* timeline = spTransformConstraintTimeline_create(map->size, map->size * 6, index);
        static const char* const NAMES[] = {"mixRotate", "mixX", "mixY", "mixScaleX", "mixScaleY", "mixShearY"};
        // A missing mix counts as 1, except that the two Y channels below copy their X partner. A
        // key with mixX 0.5 and mixScaleX 0.3 gives 1, 0.5, 0.5, 0.3, 0.3, 1.
        KeyFormat f = NamedFormat(6, NAMES, 1, 1);
        f.defaultFrom[2] = 1;
        f.defaultFrom[4] = 3;
        if (!ReadCurveKeys(r, map, &timeline->super, f))
            return 0;
    }
    return 1;
}

// An unknown constraint is an error, but an unknown timeline name under a known one is skipped,
// unlike in the slot and bone readers.
static int ReadPathTimelines(Reader& r, Json* paths)
{
    for (Json* constraintMap = paths ? paths->child : 0; constraintMap; constraintMap = constraintMap->next)
    {
        spPathConstraintData* path = constraintMap->name ? spSkeletonData_findPathConstraint(r.data, constraintMap->name) : 0;
        if (!path)
            return r.Fail("Path constraint not found: ", constraintMap->name);
        int index = 0;
        while (r.data->pathConstraints[index] != path)
            ++index;
        for (Json* map = constraintMap->child; map; map = map->next)
        {
            int frames = map->size;
            if (frames == 0 || !map->name)
                continue;
            spIndexedCurveTimeline* timeline;
            KeyFormat f;
            if (!strcmp(map->name, "position"))
            {
                timeline = spPathConstraintPositionTimeline_create(frames, frames, index);
                // The position is multiplied by the skeleton scale only in fixed mode; otherwise
                // it is stored as written.
                f = NamedFormat(1, VALUE_NAME, 0, path->positionMode == SP_POSITION_MODE_FIXED ? r.self->scale : 1);
            }
            else if (!strcmp(map->name, "spacing"))
            {
                timeline = spPathConstraintSpacingTimeline_create(frames, frames, index);
                // Length and fixed spacing are scaled with the skeleton; the remaining modes keep
                // the number as written.
                int scaled = path->spacingMode == SP_SPACING_MODE_LENGTH || path->spacingMode == SP_SPACING_MODE_FIXED;
                f = NamedFormat(1, VALUE_NAME, 0, scaled ? r.self->scale : 1);
            }
            else if (!strcmp(map->name, "mix"))
            {
                static const char* const NAMES[] = {"mixRotate", "mixX", "mixY"};
                timeline = spPathConstraintMixTimeline_create(frames, frames * 3, index);
                f = NamedFormat(3, NAMES, 1, 1);
                // A missing mixY takes this key's mixX, not 1.
                f.defaultFrom[2] = 1;
            }
            else
                continue;
            if (!ReadCurveKeys(r, map, &timeline->super, f))
                return 0;
        }
    }
    return 1;
}

static int ReadPhysicsTimelines(Reader& r, Json* physics)
{
    // The position found here picks the entry of SP_PHYSICS_TIMELINES, so the two arrays must keep
    // the same order.
    static const char* const NAMES[] = {"inertia", "strength", "damping", "", "mass", "wind", "gravity", "mix"};
    for (Json* constraintMap = physics ? physics->child : 0; constraintMap; constraintMap = constraintMap->next)
    {
        // Stays -1 when the constraint's name is empty, so the timeline is then tied to no single
        // constraint. A null name is an error instead.
        int index = -1;
        if (!constraintMap->name)
            return r.Fail("Physics constraint not found: ", 0);
        if (*constraintMap->name)
        {
            spPhysicsConstraintData* constraint = spSkeletonData_findPhysicsConstraint(r.data, constraintMap->name);
            if (!constraint)
                return r.Fail("Physics constraint not found: ", constraintMap->name);
            index = 0;
            while (r.data->physicsConstraints[index] != constraint)
                ++index;
        }
        for (Json* map = constraintMap->child; map; map = map->next)
        {
            int frames = map->size;
            if (frames == 0 || !map->name)
                continue;
            if (!strcmp(map->name, "reset"))
            {
                // Reset keys carry only a time, so they have neither values nor curves and bypass
                // ReadCurveKeys.
                spPhysicsConstraintResetTimeline* timeline = spPhysicsConstraintResetTimeline_create(frames, index);
                spTimelineArray_add(r.timelines, &timeline->super);
                int frame = 0;
                for (Json* key = map->child; key; key = key->next)
                    spPhysicsConstraintResetTimeline_setFrame(timeline, frame++, Json_getFloat(key, "time", 0));
                continue;
            }
            int kind = -1;
            for (int i = 0; i < 8 && kind < 0; ++i)
                if (*NAMES[i] && !strcmp(map->name, NAMES[i]))
                    kind = i;
            // Unknown names are skipped without an error.
            if (kind < 0)
                continue;
            spPhysicsConstraintTimeline* timeline =
                spPhysicsConstraintTimeline_create(frames, frames, index, (spTimelineType)SP_PHYSICS_TIMELINES[kind]);
            if (!ReadCurveKeys(r, map, &timeline->super, NamedFormat(1, VALUE_NAME, 0, 1)))
                return 0;
        }
    }
    return 1;
}

// Has its own loop instead of using ReadCurveKeys because a frame holds a whole array of vertex
// values, with a single curve that blends between two such arrays.
static int ReadDeform(Reader& r, Json* keys, int slotIndex, spAttachment* attachment)
{
    if (!spAttachment_isVertexAttachment(attachment))
        return r.Fail("Deform timeline for an attachment without vertices: ", attachment->name);
    spVertexAttachment* vertex = (spVertexAttachment*)attachment;
    int length = _spDeformLength(vertex);
    int frames = keys->size;
    spDeformTimeline* timeline = spDeformTimeline_create(frames, length, frames, slotIndex, vertex);
    spTimelineArray_add(r.timelines, &timeline->super.super);
    // Asks for at least one float so that a zero length never turns into an empty allocation.
    float* deform = SP_MALLOC(float, length > 0 ? length : 1);
    int frame = 0, bezier = 0, ok = 1;
    for (Json* key = keys->child; key && ok; key = key->next, ++frame)
    {
        // The buffer is reused for every key, and a key may list only part of the values, so
        // leftovers from the previous key have to go.
        memset(deform, 0, sizeof(float) * (size_t)length);
        Json* vertices = Json_getItem(key, "vertices");
        if (vertices)
        {
            int start = Json_getInt(key, "offset", 0);
            // The sum is taken in 64 bits so a huge offset cannot wrap round and pass. With length
            // 8, offset 4 and 6 values end at 10 and fail. This check is what keeps the writes
            // below inside the buffer.
            if (start < 0 || (int64_t)start + vertices->size > length)
            {
                ok = r.Fail("Deform values out of range: ", attachment->name);
                break;
            }
            int v = start;
            for (Json* value = vertices->child; value; value = value->next)
                deform[v++] = r.self->scale == 1 ? value->valueFloat : value->valueFloat * r.self->scale;
        }
        // Runs for keys without vertices too, and only after the offsets have been scaled.
        _spDeformFrame_addSetup(vertex, deform, length);
        float time = Json_getFloat(key, "time", 0);
        spDeformTimeline_setFrame(timeline, frame, time, deform);
        Json* curve = Json_getItem(key, "curve");
        // The curve runs from 0 to 1 as channel 0, being the share of the next frame rather than a
        // vertex value, so it is not scaled. The last key has no segment to shape.
        if (key->next && curve)
            ok = ReadCurve(r, curve, &timeline->super, &bezier, frame, 0, time, Json_getFloat(key->next, "time", 0), 0,
                           1, 1);
    }
    // The range failure leaves the loop by break rather than by return so that the buffer is freed
    // here on every path.
    SP_FREE(deform);
    return ok;
}

// Nothing is allocated here besides the timeline, which is already in the list, so the early
// returns have nothing to free.
static int ReadSequence(Reader& r, Json* keys, int slotIndex, spAttachment* attachment)
{
    const spSequence* sequence = _spAttachment_getSequence(attachment);
    if (!sequence)
        return r.Fail("Sequence timeline for an attachment without a sequence: ", attachment->name);
    static const char* const MODES[] = {"hold", "once", "loop", "pingpong", "onceReverse", "loopReverse", "pingpongReverse"};
    spSequenceTimeline* timeline = spSequenceTimeline_create(keys->size, slotIndex, attachment);
    spTimelineArray_add(r.timelines, &timeline->super);
    // Kept across keys: a key without a delay repeats the previous one, so 0.1, absent, 0.2 reads
    // as 0.1, 0.1, 0.2. Mode and index do not carry over and fall back to hold and 0.
    float delay = 0;
    int frame = 0;
    for (Json* key = keys->child; key; key = key->next)
    {
        delay = Json_getFloat(key, "delay", delay);
        const char* modeName = Json_getString(key, "mode", "hold");
        // The position in MODES becomes the spSequenceMode, so the order matters; unknown text
        // leaves it at hold.
        int mode = 0;
        for (int i = 0; modeName && i < 7; ++i)
            if (!strcmp(modeName, MODES[i]))
                mode = i;
        int index = Json_getInt(key, "index", 0);
        if (!_spSequence_hasFrame(sequence, index))
            return r.Fail("Sequence index out of range: ", attachment->name);
        // The check returns null when the key is acceptable, otherwise the text of the error.
        if (const char* why = _spSequenceKey_check(mode, delay))
            return r.FailNamed(why, attachment->name);
        spSequenceTimeline_setFrame(timeline, frame++, Json_getFloat(key, "time", 0), (spSequenceMode)mode, index, delay);
    }
    return 1;
}

// Nests skin, slot, attachment and timeline name. The skin, slot and attachment must all exist,
// while timeline names other than deform and sequence are ignored.
static int ReadAttachmentTimelines(Reader& r, Json* attachments)
{
    for (Json* skinMap = attachments ? attachments->child : 0; skinMap; skinMap = skinMap->next)
    {
        spSkin* skin = skinMap->name ? spSkeletonData_findSkin(r.data, skinMap->name) : 0;
        if (!skin)
            return r.Fail("Skin not found: ", skinMap->name);
        for (Json* slotMap = skinMap->child; slotMap; slotMap = slotMap->next)
        {
            spSlotData* slot = slotMap->name ? spSkeletonData_findSlot(r.data, slotMap->name) : 0;
            if (!slot)
                return r.Fail("Slot not found: ", slotMap->name);
            for (Json* attachmentMap = slotMap->child; attachmentMap; attachmentMap = attachmentMap->next)
            {
                spAttachment* attachment =
                    attachmentMap->name ? spSkin_getAttachment(skin, slot->index, attachmentMap->name) : 0;
                if (!attachment)
                    return r.Fail("Attachment not found: ", attachmentMap->name);
                for (Json* map = attachmentMap->child; map; map = map->next)
                {
                    if (map->size == 0 || !map->name)
                        continue;
                    if (!strcmp(map->name, "deform") && !ReadDeform(r, map, slot->index, attachment))
                        return 0;
                    if (!strcmp(map->name, "sequence") && !ReadSequence(r, map, slot->index, attachment))
                        return 0;
                }
            }
        }
    }
    return 1;
}

// Needs a non-null section, which the caller ensures. Errors clear ok instead of returning, so
// that both buffers are freed.
static int ReadDrawOrder(Reader& r, Json* drawOrder)
{
    int slotCount = r.data->slotsCount;
    spDrawOrderTimeline* timeline = spDrawOrderTimeline_create(drawOrder->size, slotCount);
    spTimelineArray_add(r.timelines, &timeline->super);
    int* order = SP_MALLOC(int, slotCount + 1);
    int frame = 0, ok = 1;
    for (Json* key = drawOrder->child; key && ok; key = key->next, ++frame)
    {
        float time = Json_getFloat(key, "time", 0);
        Json* offsets = Json_getItem(key, "offsets");
        if (!offsets)
        {
            // A null order stands for the setup draw order. The continue still advances the frame
            // counter.
            spDrawOrderTimeline_setFrame(timeline, frame, time, 0);
            continue;
        }
        int pairs = offsets->size;
        // One block holds both halves: slot indexes first, offsets after them. With three pairs
        // the indexes take 0 to 2 and the offsets 3 to 5. The extra int keeps the size above zero
        // for an empty list.
        int* slots = SP_MALLOC(int, pairs * 2 + 1);
        int i = 0;
        for (Json* offset = offsets->child; offset && ok; offset = offset->next, ++i)
        {
            const char* name = Json_getString(offset, "slot", 0);
            spSlotData* slot = name ? spSkeletonData_findSlot(r.data, name) : 0;
            if (!slot)
                ok = r.Fail("Slot not found: ", name);
            else
            {
                slots[i] = slot->index;
                slots[pairs + i] = Json_getInt(offset, "offset", 0);
            }
        }
        // Tested only if every pair was read, since after a failed lookup the rest of the block is
        // unset.
        if (ok && !_spDrawOrder_build(slotCount, slots, slots + pairs, pairs, order))
            ok = r.Fail("Draw order offset out of range");
        if (ok)
            spDrawOrderTimeline_setFrame(timeline, frame, time, order);
        SP_FREE(slots);
    }
    SP_FREE(order);
    return ok;
}

// Values missing from a key come from the event's own data, so a key needs to list only what
// differs from it.
static int ReadEvents(Reader& r, Json* events)
{
    spEventTimeline* timeline = spEventTimeline_create(events->size);
    spTimelineArray_add(r.timelines, &timeline->super);
    int frame = 0;
    for (Json* key = events->child; key; key = key->next)
    {
        const char* name = Json_getString(key, "name", 0);
        spEventData* data = name ? spSkeletonData_findEvent(r.data, name) : 0;
        if (!data)
            return r.Fail("Event not found: ", name);
        spEvent* event = spEvent_create(Json_getFloat(key, "time", 0), data);
        event->intValue = Json_getInt(key, "int", data->intValue);
        event->floatValue = Json_getFloat(key, "float", data->floatValue);
        // The text belongs to the JSON tree or to the event data, so the event takes its own copy.
        event->stringValue = SP_STRDUP(Json_getString(key, "string", data->stringValue));
        // Volume and balance are read only for events with audio, with 1 and 0 as their defaults.
        if (data->audioPath)
        {
            event->volume = Json_getFloat(key, "volume", 1);
            event->balance = Json_getFloat(key, "balance", 0);
        }
        spEventTimeline_setFrame(timeline, frame++, event);
    }
    return 1;
}

// Reads one animation, whose name is that of root. The readers look up slots, bones, constraints,
// skins, attachments and events by name, so skeletonData must already hold them.
spAnimation* _spSkeletonJson_readAnimation(spSkeletonJson* self, Json* root, spSkeletonData* skeletonData)
{
    Reader r = {{self, skeletonData, 0}, spTimelineArray_create(8)};
    // These two are fetched early because their readers dereference the section at once, so absent
    // or empty ones have to be ruled out in the chain below.
    Json* drawOrder = Json_getItem(root, "drawOrder");
    Json* events = Json_getItem(root, "events");
    // The chain stops at the first reader that fails, leaving later sections unread. Its order is
    // also the order in which timelines are added to the list.
    int ok = ReadSlotTimelines(r, Json_getItem(root, "slots")) && ReadBoneTimelines(r, Json_getItem(root, "bones")) &&
             ReadIkTimelines(r, Json_getItem(root, "ik")) &&
             ReadTransformTimelines(r, Json_getItem(root, "transform")) &&
             ReadPathTimelines(r, Json_getItem(root, "path")) &&
             ReadPhysicsTimelines(r, Json_getItem(root, "physics")) &&
             ReadAttachmentTimelines(r, Json_getItem(root, "attachments")) &&
             (!drawOrder || drawOrder->size == 0 || ReadDrawOrder(r, drawOrder)) &&
             (!events || events->size == 0 || ReadEvents(r, events));
    // Called on success and on failure alike, with the list and a flag that tells which it was.
    return _spSkeletonReader_finishAnimation(root->name, r.timelines, !ok);
}
