// Animations read from binary skeleton data. One thread per reader.

#include "SkeletonBinaryAnimation.h"

#include <string.h>

namespace
{
    // The float buffers in ReadCurveFrames and the scale table in Channels are sized by this, so
    // no timeline may have more channels. RGBA2 timelines use all 7; raise it before adding a
    // wider kind, including one that enters through SP_BONE_TIMELINES.
    enum { MAX_CHANNELS = 7 };

    // State handed by reference to each section reader below. The input is a forward stream, so
    // each reader must consume its section exactly for the next one to start at the right byte.
    // The input's error flag is the shared stop signal: loops test it before going on, and nothing
    // here clears it. The data must already hold its slots, bones, constraints, skins and events,
    // because indices are checked against them.
    struct Reader
    {
        spSkeletonBinary* self;
        _dataInput* input;
        spSkeletonData* data;
        // Collects timelines from all sections in stream order, and goes to
        // _spSkeletonReader_finishAnimation at the end.
        spTimelineArray* timelines;
    };

    // How the values of one frame are stored.
    struct Channels
    {
        int count;
        int colour; // bytes / 255 instead of floats
        // One factor per channel, applied to the float values and also to the y coordinates of the
        // Bezier control points, so a curve stays in the same unit as the values it joins.
        float scale[MAX_CHANNELS];
    };
}

// Builds a layout in which all channels share one scale. The count must not exceed MAX_CHANNELS.
// For colours the scale argument is ignored and 1 is stored: frame values come as bytes, but the
// control points of their curves are still floats that ReadCurve multiplies by this scale.
static Channels UniformChannels(int count, float scale, int colour = 0)
{
    Channels channels = {count, colour, {}};
    for (int i = 0; i < count; ++i)
        channels.scale[i] = colour ? 1 : scale;
    return channels;
}

// Every timeline holds at least one frame.
static int ReadFrameCount(_dataInput* input)
{
    int frames = readCount(input);
    if (frames == 0)
        _input_fail(input, "Timeline has no frames");
    return frames;
}

// Called right after a timeline is created and before its frames are read. If reading then breaks
// off, the half-filled timeline is already in the array and reaches the finishing call with the
// others, so the readers can return without cleaning it up.
static void Add(Reader& r, spTimeline* timeline)
{
    spTimelineArray_add(r.timelines, timeline);
}

// Works out how many Bezier curves the timeline has room for. The curve array starts with one
// entry per frame, followed by 18 floats per Bezier. With 5 frames and an array of 41 floats, (41
// - 5) / 18 gives 2.
static int BezierCapacity(const spCurveTimeline* timeline)
{
    return (timeline->curves->size - timeline->super.frameCount) / 18;
}

// Reads the curve that leads from the given frame to the next one, so both end points must be
// known before the call. The Bezier counter belongs to the caller and runs on through the whole
// timeline, because the curves of all frames and channels share one storage area.
static void ReadCurve(Reader& r, spCurveTimeline* timeline, int* bezier, int frame, float time1, const float* values1,
                      float time2, const float* values2, const Channels& channels)
{
    int type = readByte(r.input);
    if (type == 1)
        spCurveTimeline_setStepped(timeline, frame);
    // Stepped curves end here too, as they have no further data. A type other than 1 or 2 leaves
    // the frame's curve entry as it was created.
    if (type != 2)
        return;
    // A Bezier frame stores one curve per channel, each with four floats. An RGBA timeline with 3
    // such frames therefore uses 12 Beziers, not 3.
    for (int c = 0; c < channels.count && !r.input->error; ++c)
    {
        float cx1 = readFloat(r.input), cy1 = readFloat(r.input);
        float cx2 = readFloat(r.input), cy2 = readFloat(r.input);
        // The Bezier count and the curve types are separate values in the stream and may disagree.
        // Without this test, a count of 2 followed by a third curve would write past the end of
        // the curve array.
        if (*bezier >= BezierCapacity(timeline))
        {
            _input_fail(r.input, "Too many Bezier curves");
            return;
        }
        spTimeline_setBezier(&timeline->super, (*bezier)++, frame, (float)c, time1, values1[c], cx1,
                             cy1 * channels.scale[c], cx2, cy2 * channels.scale[c], time2, values2[c]);
    }
}

static void ReadValues(_dataInput* input, const Channels& channels, float* values)
{
    // A colour byte of 255 becomes 1 and 51 becomes 0.2. Other channels take four bytes each, so a
    // wrong colour setting would also shift everything read afterwards.
    for (int c = 0; c < channels.count; ++c)
        values[c] = channels.colour ? (float)(readByte(input) / 255.0) : readFloat(input) * channels.scale[c];
}

// Frames of time and values, with a curve after every frame but the first.
static void ReadCurveFrames(Reader& r, spCurveTimeline* timeline, int frameCount, const Channels& channels)
{
    float values[MAX_CHANNELS], previous[MAX_CHANNELS];
    float time = readFloat(r.input);
    ReadValues(r.input, channels, previous);
    _spCurveTimeline_setFrameValues(timeline, 0, time, previous);
    int bezier = 0;
    for (int frame = 1; frame < frameCount && !r.input->error; ++frame)
    {
        float time2 = readFloat(r.input);
        ReadValues(r.input, channels, values);
        _spCurveTimeline_setFrameValues(timeline, frame, time2, values);
        ReadCurve(r, timeline, &bezier, frame - 1, time, previous, time2, values, channels);
        time = time2;
        // The frame just read becomes the start point of the next curve, so this must come after
        // ReadCurve has used the old values.
        memcpy(previous, values, sizeof(values));
    }
}

// Reads, for each listed slot, its index, a timeline count and then the timelines. Each has a type
// byte and a frame count; all but attachment timelines add a Bezier count before the frames.
static void ReadSlotTimelines(Reader& r)
{
    int slots = readCount(r.input);
    for (int i = 0; i < slots && !r.input->error; ++i)
    {
        int slotIndex = readIndex(r.input, r.data->slotsCount, "Slot position out of range");
        int count = readCount(r.input);
        for (int j = 0; j < count && !r.input->error; ++j)
        {
            int type = readByte(r.input);
            int frames = ReadFrameCount(r.input);
            // Stops before anything is allocated from a bad frame count or attached to a bad slot
            // index.
            if (r.input->error)
                return;
            // Attachment changes have no values to interpolate, so there is no Bezier count and no
            // curve between the frames. This case must be handled before the Bezier count is read.
            if (type == 0)
            {
                spAttachmentTimeline* timeline = spAttachmentTimeline_create(frames, slotIndex);
                Add(r, &timeline->super);
                for (int frame = 0; frame < frames && !r.input->error; ++frame)
                {
                    float time = readFloat(r.input);
                    spAttachmentTimeline_setFrame(timeline, frame, time, readStringRef(r.input, r.data));
                }
                continue;
            }
            int beziers = readCount(r.input);
            spIndexedCurveTimeline* timeline;
            int channels;
            // The channel count must agree with the timeline created, as it decides how many bytes
            // each frame takes from the stream and how many Beziers a curved frame uses.
            switch (type)
            {
            case 1: timeline = spRGBATimeline_create(frames, beziers, slotIndex); channels = 4; break;
            case 2: timeline = spRGBTimeline_create(frames, beziers, slotIndex); channels = 3; break;
            case 3: timeline = spRGBA2Timeline_create(frames, beziers, slotIndex); channels = 7; break;
            case 4: timeline = spRGB2Timeline_create(frames, beziers, slotIndex); channels = 6; break;
            case 5: timeline = spAlphaTimeline_create(frames, beziers, slotIndex); channels = 1; break;
            default: _input_fail(r.input, "Invalid timeline type for a slot"); return;
            }
            Add(r, &timeline->super.super);
            ReadCurveFrames(r, &timeline->super, frames, UniformChannels(channels, 1, 1));
        }
    }
}

static void ReadBoneTimelines(Reader& r)
{
    int bones = readCount(r.input);
    for (int i = 0; i < bones && !r.input->error; ++i)
    {
        int boneIndex = readIndex(r.input, r.data->bonesCount, "Bone position out of range");
        int count = readCount(r.input);
        for (int j = 0; j < count && !r.input->error; ++j)
        {
            int type = readByte(r.input);
            int frames = ReadFrameCount(r.input);
            if (r.input->error)
                return;
            // Inherit modes switch without interpolation, so this type carries no Bezier count and
            // is dealt with before the table lookup below.
            if (type == 10)
            {
                spInheritTimeline* timeline = spInheritTimeline_create(frames, boneIndex);
                Add(r, &timeline->super);
                for (int frame = 0; frame < frames && !r.input->error; ++frame)
                {
                    float time = readFloat(r.input);
                    int inherit = readByte(r.input);
                    // The byte is checked before the cast, so no value above the last inherit mode
                    // is stored in a frame.
                    if (inherit > SP_INHERIT_NOSCALEORREFLECTION)
                        _input_fail(r.input, "Invalid bone inherit mode");
                    else
                        spInheritTimeline_setFrame(timeline, frame, time, (spInherit)inherit);
                }
                continue;
            }
            if (type > 10)
            {
                _input_fail(r.input, "Invalid timeline type for a bone");
                return;
            }
            // Types 10 and above have been dealt with by now, so the table is indexed with 9 at
            // most. Its entry supplies the create function, the channel count and whether the
            // values follow the loader's scale.
            const spBoneTimelineKind& kind = SP_BONE_TIMELINES[type];
            int beziers = readCount(r.input);
            spIndexedCurveTimeline* timeline = kind.create(frames, beziers, boneIndex);
            Add(r, &timeline->super.super);
            // For a scaled kind and a loader scale of 0.5, a stored 100 becomes 50, and the curve
            // control points shrink with it. Other kinds pass through unchanged.
            ReadCurveFrames(r, &timeline->super, frames, UniformChannels(kind.channels, kind.scaled ? r.self->scale : 1));
        }
    }
}

// IK frames have their own loop because a flag byte comes before the time and says which values
// are stored at all. It also takes the place of the curve byte, so ReadCurveFrames and ReadCurve
// can't be used.
static void ReadIkTimelines(Reader& r)
{
    int count = readCount(r.input);
    for (int i = 0; i < count && !r.input->error; ++i)
    {
        int index = readIndex(r.input, r.data->ikConstraintsCount, "IK constraint position out of range");
        int frames = ReadFrameCount(r.input);
        int beziers = readCount(r.input);
        if (r.input->error)
            return;
        spIkConstraintTimeline* timeline = spIkConstraintTimeline_create(frames, beziers, index);
        Add(r, &timeline->super.super);
        // The first channel, the mix, is a plain factor. The second, the softness, is scaled, so
        // its control points need the loader's scale as well.
        Channels channels = {2, 0, {1, r.self->scale}};
        float previous[2] = {0, 0}, time = 0;
        int bezier = 0;
        for (int frame = 0; frame < frames && !r.input->error; ++frame)
        {
            int flags = readByte(r.input);
            float time2 = readFloat(r.input);
            float values[2];
            // Bit 1 clear means a mix of 0, bits 1 and 2 together mean a stored float, and bit 1
            // alone means exactly 1. Flags of 1 thus take no float from the stream, while flags of
            // 7 take one for the mix and one for the softness.
            values[0] = flags & 1 ? (flags & 2 ? readFloat(r.input) : 1) : 0;
            values[1] = flags & 4 ? readFloat(r.input) * r.self->scale : 0;
            spIkConstraintTimeline_setFrame(timeline, frame, time2, values[0], values[1], flags & 8 ? 1 : -1,
                                            (flags & 16) != 0, (flags & 32) != 0);
            // The curve bits of a frame describe the way from the previous frame to this one, so
            // they are ignored on frame 0 and stored under frame - 1.
            if (frame > 0)
            {
                if (flags & 64)
                    spCurveTimeline_setStepped(&timeline->super, frame - 1);
                else if (flags & 128)
                {
                    // The Bezier data follows the frame values without a curve byte.
                    for (int c = 0; c < 2 && !r.input->error; ++c)
                    {
                        float cx1 = readFloat(r.input), cy1 = readFloat(r.input);
                        float cx2 = readFloat(r.input), cy2 = readFloat(r.input);
                        if (bezier >= BezierCapacity(&timeline->super))
                        {
                            _input_fail(r.input, "Too many Bezier curves");
                            return;
                        }
                        spTimeline_setBezier(&timeline->super.super, bezier++, frame - 1, (float)c, time, previous[c],
                                             cx1, cy1 * channels.scale[c], cx2, cy2 * channels.scale[c], time2,
                                             values[c]);
                    }
                }
            }
            // Must follow the curve block, which still needs the previous frame's time and values
            // as its start point.
            time = time2;
            previous[0] = values[0];
            previous[1] = values[1];
        }
    }
}

static void ReadTransformTimelines(Reader& r)
{
    int count = readCount(r.input);
    for (int i = 0; i < count && !r.input->error; ++i)
    {
        int index = readIndex(r.input, r.data->transformConstraintsCount, "Transform constraint position out of range");
        int frames = ReadFrameCount(r.input);
        int beziers = readCount(r.input);
        if (r.input->error)
            return;
        spTransformConstraintTimeline* timeline = spTransformConstraintTimeline_create(frames, beziers, index);
        Add(r, &timeline->super.super);
        // The six channels are read unscaled, whatever the loader's scale is.
        ReadCurveFrames(r, &timeline->super, frames, UniformChannels(6, 1));
    }
}

static void ReadPathTimelines(Reader& r)
{
    int count = readCount(r.input);
    for (int i = 0; i < count && !r.input->error; ++i)
    {
        int index = readIndex(r.input, r.data->pathConstraintsCount, "Path constraint position out of range");
        int timelines = readCount(r.input);
        if (r.input->error)
            return;
        // The constraint's setup decides below whether its values are lengths, so its data must be
        // loaded before any animation. The index has passed the error test above.
        const spPathConstraintData* path = r.data->pathConstraints[index];
        for (int j = 0; j < timelines && !r.input->error; ++j)
        {
            int type = readByte(r.input);
            int frames = ReadFrameCount(r.input);
            int beziers = readCount(r.input);
            if (r.input->error)
                return;
            spIndexedCurveTimeline* timeline;
            Channels channels;
            switch (type)
            {
            case 0:
                timeline = spPathConstraintPositionTimeline_create(frames, beziers, index);
                // A fixed position is a distance and follows the loader's scale; in other modes
                // the value is taken as stored. With a scale of 0.5, a fixed position of 40
                // becomes 20.
                channels = UniformChannels(1, path->positionMode == SP_POSITION_MODE_FIXED ? r.self->scale : 1);
                break;
            case 1:
                timeline = spPathConstraintSpacingTimeline_create(frames, beziers, index);
                // Spacing is scaled in the length and fixed modes and left alone in the others.
                channels = UniformChannels(1, path->spacingMode == SP_SPACING_MODE_LENGTH ||
                                                      path->spacingMode == SP_SPACING_MODE_FIXED
                                                  ? r.self->scale : 1);
                break;
            case 2:
                timeline = spPathConstraintMixTimeline_create(frames, beziers, index);
                channels = UniformChannels(3, 1);
                break;
            default: continue;
            }
            Add(r, &timeline->super.super);
            ReadCurveFrames(r, &timeline->super, frames, channels);
        }
    }
}

static void ReadPhysicsTimelines(Reader& r)
{
    int count = readCount(r.input);
    for (int i = 0; i < count && !r.input->error; ++i)
    {
        // The index is stored one higher than it is, so a stored 0 gives -1, which is accepted and
        // passed on to the timelines. With 3 constraints, stored values 0 to 3 are valid and 4
        // fails. This is why readIndex, used for the other constraints, isn't used here.
        int index = readVarint(r.input, 1) - 1;
        if (index < -1 || index >= r.data->physicsConstraintsCount)
            _input_fail(r.input, "Physics constraint position out of range");
        int timelines = readCount(r.input);
        for (int j = 0; j < timelines && !r.input->error; ++j)
        {
            int type = readByte(r.input);
            int frames = ReadFrameCount(r.input);
            if (r.input->error)
                return;
            // Reset frames consist of a time alone, with no Bezier count, so this type must be
            // handled before that count is read.
            if (type == 8)
            {
                spPhysicsConstraintResetTimeline* timeline = spPhysicsConstraintResetTimeline_create(frames, index);
                Add(r, &timeline->super);
                for (int frame = 0; frame < frames && !r.input->error; ++frame)
                    spPhysicsConstraintResetTimeline_setFrame(timeline, frame, readFloat(r.input));
                continue;
            }
            int beziers = readCount(r.input);
            if (type > 8 || SP_PHYSICS_TIMELINES[type] < 0)
                continue;
            spPhysicsConstraintTimeline* timeline =
                spPhysicsConstraintTimeline_create(frames, beziers, index, (spTimelineType)SP_PHYSICS_TIMELINES[type]);
            Add(r, &timeline->super.super);
            ReadCurveFrames(r, &timeline->super, frames, UniformChannels(1, 1));
        }
    }
}

// Reads vertex offsets per frame. The curve doesn't blend the vertices one by one: it is a single
// channel running from 0 to 1 between two frames. The stream order also differs from
// ReadCurveFrames, since the next time and the curve come before the next frame's vertices, so the
// curve is stored under the current frame.
static void ReadDeformTimeline(Reader& r, int slotIndex, spAttachment* attachment, int frames)
{
    int beziers = readCount(r.input);
    if (!spAttachment_isVertexAttachment(attachment))
    {
        _input_fail(r.input, "Deform timeline for an attachment without vertices");
        return;
    }
    spVertexAttachment* vertex = (spVertexAttachment*)attachment;
    int length = _spDeformLength(vertex);
    spDeformTimeline* timeline = spDeformTimeline_create(frames, length, beziers, slotIndex, vertex);
    Add(r, &timeline->super.super);
    // One buffer serves all frames and is freed at the end, so the timeline must not keep this
    // pointer. At least one float is requested, so that a length of 0 isn't a zero-sized
    // allocation.
    float* deform = SP_MALLOC(float, length > 0 ? length : 1);
    static const Channels UNIT = {1, 0, {1}};
    static const float ZERO = 0, ONE = 1;
    float time = readFloat(r.input);
    int bezier = 0;
    for (int frame = 0; frame < frames && !r.input->error; ++frame)
    {
        // Just a run of values is stored per frame, so the rest must be zero and not left over
        // from the frame before.
        memset(deform, 0, sizeof(float) * (size_t)length);
        // Despite its name this is first the number of stored values. Zero means none, and then no
        // start position follows. With a start of 2 and a count of 3, values 2, 3 and 4 are
        // filled.
        int end = readVarint(r.input, 1);
        if (end != 0)
        {
            int start = readVarint(r.input, 1);
            // The sum is formed in 64 bits, as two large ints could overflow and slip under the
            // length.
            if (end < 0 || start < 0 || (int64_t)start + end > length)
            {
                _input_fail(r.input, "Deform values out of range");
                // Leaves the loop instead of returning, so that the buffer is still freed below.
                break;
            }
            for (int v = start; v < start + end; ++v)
                deform[v] = r.self->scale == 1 ? readFloat(r.input) : readFloat(r.input) * r.self->scale;
        }
        // Runs after the stored values have been filled in and before the frame is set, so it
        // works on the complete set of offsets, zeros included.
        _spDeformFrame_addSetup(vertex, deform, length);
        spDeformTimeline_setFrame(timeline, frame, time, deform);
        if (frame + 1 < frames)
        {
            float time2 = readFloat(r.input);
            ReadCurve(r, &timeline->super, &bezier, frame, time, &ZERO, time2, &ONE, UNIT);
            time = time2;
        }
    }
    SP_FREE(deform);
}

// Sequence frames don't interpolate, so no Bezier count or curves are read. Each key is checked
// against the attachment's own sequence before it is set, and the first failed check ends the
// loop.
static void ReadSequenceTimeline(Reader& r, int slotIndex, spAttachment* attachment, int frames)
{
    const spSequence* sequence = _spAttachment_getSequence(attachment);
    if (!sequence)
    {
        _input_fail(r.input, "Sequence timeline for an attachment without a sequence");
        return;
    }
    spSequenceTimeline* timeline = spSequenceTimeline_create(frames, slotIndex, attachment);
    Add(r, &timeline->super);
    for (int frame = 0; frame < frames && !r.input->error; ++frame)
    {
        float time = readFloat(r.input);
        // Two values share this int: the low 4 bits are the mode and the rest is the frame index.
        // 0x32, for example, gives mode 2 and index 3.
        int modeAndIndex = readInt(r.input);
        float delay = readFloat(r.input);
        int mode = modeAndIndex & 0xF;
        if (mode > SP_SEQUENCE_MODE_PINGPONGREVERSE)
            _input_fail(r.input, "Invalid sequence mode");
        else if (!_spSequence_hasFrame(sequence, modeAndIndex >> 4))
            _input_fail(r.input, "Sequence index out of range");
        else if (const char* why = _spSequenceKey_check(mode, delay))
            _input_fail(r.input, why);
        else
            spSequenceTimeline_setFrame(timeline, frame, time, (spSequenceMode)mode, modeAndIndex >> 4, delay);
    }
}

// Descends from skin to slot to attachment name. The attachment is looked up in the skin already
// loaded, so skins must be complete before animations are read.
static void ReadAttachmentTimelines(Reader& r)
{
    int skins = readCount(r.input);
    for (int i = 0; i < skins && !r.input->error; ++i)
    {
        int skinIndex = readIndex(r.input, r.data->skinsCount, "Skin position out of range");
        int slots = readCount(r.input);
        for (int j = 0; j < slots && !r.input->error; ++j)
        {
            int slotIndex = readIndex(r.input, r.data->slotsCount, "Slot position out of range");
            int count = readCount(r.input);
            for (int k = 0; k < count && !r.input->error; ++k)
            {
                // A missing name leaves the attachment null, which is reported further down, once
                // the type and frame count have been read without error.
                const char* name = readStringRef(r.input, r.data);
                spAttachment* attachment = name && !r.input->error
                    ? spSkin_getAttachment(r.data->skins[skinIndex], slotIndex, name) : 0;
                int type = readByte(r.input);
                int frames = ReadFrameCount(r.input);
                if (r.input->error)
                    return;
                if (!attachment)
                {
                    _input_fail(r.input, "Attachment not found");
                    return;
                }
                if (type == 0)
                    ReadDeformTimeline(r, slotIndex, attachment, frames);
                else if (type == 1)
                    ReadSequenceTimeline(r, slotIndex, attachment, frames);
            }
        }
    }
}

static void ReadDrawOrderTimeline(Reader& r)
{
    // Here zero frames are valid and mean that the animation has no draw order timeline, so
    // ReadFrameCount, which would fail, isn't used.
    int frames = readCount(r.input);
    if (frames == 0)
        return;
    int slotCount = r.data->slotsCount;
    spDrawOrderTimeline* timeline = spDrawOrderTimeline_create(frames, slotCount);
    Add(r, &timeline->super);
    int* order = SP_MALLOC(int, slotCount + 1);
    for (int frame = 0; frame < frames && !r.input->error; ++frame)
    {
        float time = readFloat(r.input);
        int pairs = readCount(r.input);
        // A frame can't move more slots than exist. Checking first also bounds the allocation
        // below by the slot count.
        if (pairs > slotCount)
        {
            _input_fail(r.input, "Draw order offset out of range");
            break;
        }
        // One block holds two lists: slot indices in the first half and their offsets in the
        // second. With 2 pairs, the first pair goes to elements 0 and 2 and the second to 1 and 3.
        // The extra element avoids a zero-sized allocation when a frame moves nothing.
        int* slots = SP_MALLOC(int, pairs * 2 + 1);
        for (int p = 0; p < pairs; ++p)
        {
            slots[p] = readVarint(r.input, 1);
            slots[pairs + p] = readVarint(r.input, 1);
        }
        // Turns the list of moves into a full order of all slots. It is skipped after a read
        // error, when the pairs may be incomplete, and a frame is set just when both steps
        // succeed.
        if (!r.input->error && !_spDrawOrder_build(slotCount, slots, slots + pairs, pairs, order))
            _input_fail(r.input, "Draw order offset out of range");
        if (!r.input->error)
            spDrawOrderTimeline_setFrame(timeline, frame, time, order);
        SP_FREE(slots);
    }
    SP_FREE(order);
}

static void ReadEventTimeline(Reader& r)
{
    // As with the draw order, zero frames mean that there is no event timeline, not an error.
    int frames = readCount(r.input);
    if (frames == 0)
        return;
    spEventTimeline* timeline = spEventTimeline_create(frames);
    Add(r, &timeline->super);
    for (int frame = 0; frame < frames && !r.input->error; ++frame)
    {
        float time = readFloat(r.input);
        int index = readIndex(r.input, r.data->eventsCount, "Event position out of range");
        // Returns before the events array is indexed and before an event is allocated, so nothing
        // has to be released here.
        if (index < 0)
            return;
        const spEventData* data = r.data->events[index];
        spEvent* event = spEvent_create(time, data);
        event->intValue = readVarint(r.input, 0);
        event->floatValue = readFloat(r.input);
        event->stringValue = readString(r.input);
        // Without a string of its own, the event gets a copy of the one in the event data, so the
        // event never shares that pointer.
        if (!event->stringValue)
            event->stringValue = SP_STRDUP(data->stringValue);
        // Volume and balance are in the stream just for events with an audio path, so this test
        // must match the event data exactly or the following frames are misread.
        if (data->audioPath)
        {
            event->volume = readFloat(r.input);
            event->balance = readFloat(r.input);
        }
        // There is no exit between creating the event and this call, even after a read error, so
        // the timeline always receives the event and it isn't lost.
        spEventTimeline_setFrame(timeline, frame, event);
    }
}

// Reads the sections in the fixed order of the stream and skips the remaining ones after the first
// error. The finishing call is made in either case: it receives the timelines collected so far,
// along with a flag that tells whether reading failed.
spAnimation* _spSkeletonBinary_readAnimation(spSkeletonBinary* self, const char* name, _dataInput* input,
                                             spSkeletonData* skeletonData)
{
    Reader r = {self, input, skeletonData, spTimelineArray_create(18)};
    ReadSlotTimelines(r);
    if (!input->error) ReadBoneTimelines(r);
    if (!input->error) ReadIkTimelines(r);
    if (!input->error) ReadTransformTimelines(r);
    if (!input->error) ReadPathTimelines(r);
    if (!input->error) ReadPhysicsTimelines(r);
    if (!input->error) ReadAttachmentTimelines(r);
    if (!input->error) ReadDrawOrderTimeline(r);
    if (!input->error) ReadEventTimeline(r);
    return _spSkeletonReader_finishAnimation(name, r.timelines, input->error != 0);
}
