// Timelines of slots: colours, attachments, deforms and sequences. Main thread.

#include "Animation.h"
#include "Attachment.h"

#include <math.h>
#include <string.h>

// Applies animation keys to slots: colours, the shown attachment, mesh deformation and sequence
// frames. Each kind has a create function that binds an apply function to the timeline, and a
// setFrame function that fills its keys before use. An apply function first skips slots on
// inactive bones, then treats times before the first key separately, and otherwise finds the
// current key and writes the result to the slot. The blend mode decides whether mixing starts from
// the setup pose or from the slot's current value. Deform and sequence timelines also check that
// the slot shows an attachment they belong to.
static spSlot* ActiveSlot(spSkeleton* skeleton, int slotIndex)
{
    spSlot* slot = skeleton->slots[slotIndex];
    return slot->bone->active ? slot : 0;
}

// Colour timelines.

enum ColorKind { RGBA, RGB, ALPHA, RGBA2, RGB2 };

// Describes one colour timeline kind. The entries field counts the floats per key including the
// time, so RGB has 1 + 3 = 4; the flags say which colour parts are keyed.
struct ColorLayout
{
    spTimelineType type;
    int entries;
    int hasRgb, hasAlpha, hasDark;
};

// Indexed by ColorKind, so the rows must stay in the order of that enum.
static const ColorLayout LAYOUTS[] = {
    {SP_TIMELINE_RGBA, 5, 1, 1, 0},  {SP_TIMELINE_RGB, 4, 1, 0, 0},   {SP_TIMELINE_ALPHA, 2, 0, 1, 0},
    {SP_TIMELINE_RGBA2, 8, 1, 1, 1}, {SP_TIMELINE_RGB2, 7, 1, 0, 1},
};

// Finds the row for a type. Its position doubles as the enum value, and an unknown type falls back
// to RGBA.
static ColorKind KindOf(spTimelineType type)
{
    for (int i = 0; i < 5; ++i)
        if (LAYOUTS[i].type == type)
            return (ColorKind)i;
    return RGBA;
}

static void MoveToward3(spColor* color, const spColor* target, float alpha, int clamp)
{
    float r = (target->r - color->r) * alpha, g = (target->g - color->g) * alpha, b = (target->b - color->b) * alpha;
    if (clamp)
        spColor_addFloats3(color, r, g, b);
    else
    {
        color->r += r;
        color->g += g;
        color->b += b;
    }
}

// Handles times before the first key, where the timeline has no value of its own. SETUP snaps to
// the setup colour and ignores alpha, FIRST moves towards it by alpha, and the other blends leave
// the slot as it is.
static void ColorBeforeFirst(ColorKind kind, spSlot* slot, float alpha, spMixBlend blend)
{
    const spColor* setup = &slot->data->color;
    const spColor* setupDark = slot->data->darkColor;
    spColor* color = &slot->color;
    spColor* dark = slot->darkColor;
    if (blend == SP_MIX_BLEND_SETUP)
    {
        switch (kind)
        {
        case RGBA: spColor_setFromColor(color, setup); break;
        case RGB: spColor_setFromColor3(color, setup); break;
        case ALPHA: color->a = setup->a; break;
        case RGBA2:
            spColor_setFromColor(color, setup);
            if (dark && setupDark)
                spColor_setFromFloats3(dark, setupDark->r, setupDark->g, setupDark->b);
            break;
        case RGB2:
            spColor_setFromColor3(color, setup);
            if (dark && setupDark)
                spColor_setFromColor3(dark, setupDark);
            break;
        }
        return;
    }
    if (blend != SP_MIX_BLEND_FIRST)
        return;
    switch (kind)
    {
    case RGBA:
    case RGBA2:
        spColor_addFloats(color, (setup->r - color->r) * alpha, (setup->g - color->g) * alpha,
                          (setup->b - color->b) * alpha, (setup->a - color->a) * alpha);
        break;
    case RGB:
    case RGB2: MoveToward3(color, setup, alpha, SP_TRUE); break;
    case ALPHA: color->a += (setup->a - color->a) * alpha; break;
    }
    // The dark colour is optional on both the slot and its data, so both pointers are tested
    // before mixing.
    if ((kind == RGBA2 || kind == RGB2) && dark && setupDark)
        MoveToward3(dark, setupDark, alpha, SP_FALSE);
}

// Reads the channel values at the given time and mixes them into the slot colour. SETUP mixes from
// the setup colour; the remaining blends, ADD included, mix from the current colour. With alpha 1
// the starting colour does not matter and the values are written directly.
static void ApplyColorTimeline(spTimeline* timeline, spSkeleton* skeleton, float lastTime, float time,
                               spEventArray* firedEvents, float alpha, spMixBlend blend, spMixDirection direction)
{
    spIndexedCurveTimeline* self = (spIndexedCurveTimeline*)timeline;
    spSlot* slot = ActiveSlot(skeleton, self->index);
    if (!slot)
        return;
    ColorKind kind = KindOf(timeline->type);
    const ColorLayout& layout = LAYOUTS[kind];
    if (time < timeline->frames->items[0])
    {
        ColorBeforeFirst(kind, slot, alpha, blend);
        return;
    }
    int i = _spTimeline_search(timeline->frames, time, layout.entries);
    // Seven is the largest channel count: RGBA2 has 8 entries, one of which is the time.
    float v[7];
    for (int j = 0; j < layout.entries - 1; ++j)
        v[j] = _spCurveTimeline_getValue(&self->super, time, i, j);
    spColor* color = &slot->color;
    spColor* dark = slot->darkColor;
    const spColor* setup = &slot->data->color;
    const spColor* setupDark = slot->data->darkColor;
    // Dark channels follow the light ones, so they begin at index 4 when alpha is keyed and at 3
    // when it is not. The pointer is read just for the two kinds with a dark colour.
    const float* v2 = &v[layout.hasAlpha ? 4 : 3];
    switch (kind)
    {
    case RGBA:
        if (alpha == 1)
            spColor_setFromFloats(color, v[0], v[1], v[2], v[3]);
        else
        {
            // Resetting to the setup colour first lets the add below serve every blend: it then
            // covers the fraction alpha of the distance from whichever colour is the base.
            if (blend == SP_MIX_BLEND_SETUP)
                spColor_setFromColor(color, setup);
            spColor_addFloats(color, (v[0] - color->r) * alpha, (v[1] - color->g) * alpha, (v[2] - color->b) * alpha,
                              (v[3] - color->a) * alpha);
        }
        break;
    case RGB:
        if (alpha == 1)
        {
            color->r = v[0];
            color->g = v[1];
            color->b = v[2];
        }
        else
        {
            // With current red 0.2, setup red 0.6, key 1 and alpha 0.25, SETUP gives 0.7 and the
            // other blends give 0.4.
            const spColor* base = blend == SP_MIX_BLEND_SETUP ? setup : color;
            float r = base->r, g = base->g, b = base->b;
            color->r = r + (v[0] - r) * alpha;
            color->g = g + (v[1] - g) * alpha;
            color->b = b + (v[2] - b) * alpha;
        }
        break;
    case ALPHA:
        if (alpha == 1)
            color->a = v[0];
        else
        {
            float base = blend == SP_MIX_BLEND_SETUP ? setup->a : color->a;
            color->a = base + (v[0] - base) * alpha;
        }
        break;
    case RGBA2:
    case RGB2:
        if (alpha == 1)
        {
            if (kind == RGBA2)
                spColor_setFromFloats(color, v[0], v[1], v[2], v[3]);
            else
                spColor_setFromFloats3(color, v[0], v[1], v[2]);
            if (dark)
                spColor_setFromFloats3(dark, v2[0], v2[1], v2[2]);
        }
        else
        {
            if (blend == SP_MIX_BLEND_SETUP)
            {
                if (kind == RGBA2)
                    spColor_setFromColor(color, setup);
                else
                    spColor_setFromColor3(color, setup);
                // Without a setup dark colour the reset is left out, and the mix below starts from
                // the slot's current dark colour.
                if (dark && setupDark)
                    spColor_setFromColor3(dark, setupDark);
            }
            if (kind == RGBA2)
                spColor_addFloats(color, (v[0] - color->r) * alpha, (v[1] - color->g) * alpha,
                                  (v[2] - color->b) * alpha, (v[3] - color->a) * alpha);
            else
                spColor_addFloats3(color, (v[0] - color->r) * alpha, (v[1] - color->g) * alpha, (v[2] - color->b) * alpha);
            if (dark)
            {
                dark->r += (v2[0] - dark->r) * alpha;
                dark->g += (v2[1] - dark->g) * alpha;
                dark->b += (v2[2] - dark->b) * alpha;
            }
        }
        break;
    }
}

// Shared constructor of the five colour timelines. It registers one property id per keyed part, so
// RGBA carries the same RGB and alpha ids for a slot as separate RGB and alpha timelines would,
// and an overlap can be recognised by id.
static spIndexedCurveTimeline* CreateColorTimeline(ColorKind kind, int frameCount, int bezierCount, int slotIndex)
{
    const ColorLayout& layout = LAYOUTS[kind];
    // Three ids are enough, since the layout has three flags.
    spPropertyId ids[3];
    int count = 0;
    if (layout.hasRgb)
        ids[count++] = _spPropertyId(SP_PROPERTY_RGB, slotIndex);
    if (layout.hasAlpha)
        ids[count++] = _spPropertyId(SP_PROPERTY_ALPHA, slotIndex);
    if (layout.hasDark)
        ids[count++] = _spPropertyId(SP_PROPERTY_RGB2, slotIndex);
    spIndexedCurveTimeline* self = SP_NEW(spIndexedCurveTimeline);
    _spCurveTimeline_init(&self->super, layout.type, frameCount, layout.entries, bezierCount, ids, count,
                          ApplyColorTimeline, _spCurveTimeline_dispose);
    self->index = slotIndex;
    return self;
}

spRGBATimeline* spRGBATimeline_create(int f, int b, int slot) { return CreateColorTimeline(RGBA, f, b, slot); }
spRGBTimeline* spRGBTimeline_create(int f, int b, int slot) { return CreateColorTimeline(RGB, f, b, slot); }
spAlphaTimeline* spAlphaTimeline_create(int f, int b, int slot) { return CreateColorTimeline(ALPHA, f, b, slot); }
spRGBA2Timeline* spRGBA2Timeline_create(int f, int b, int slot) { return CreateColorTimeline(RGBA2, f, b, slot); }
spRGB2Timeline* spRGB2Timeline_create(int f, int b, int slot) { return CreateColorTimeline(RGB2, f, b, slot); }

// Writes one key into the flat frame array. The count must be frameEntries - 1, or the copy runs
// into the next key. For RGB, frame 2 starts at float 2 * 4 = 8: the time goes there and the
// values to 9, 10 and 11.
static void SetFrameValues(spTimeline* timeline, int frame, float time, const float* values, int count)
{
    float* frames = timeline->frames->items + frame * timeline->frameEntries;
    frames[0] = time;
    memcpy(frames + 1, values, sizeof(float) * count);
}

void spRGBATimeline_setFrame(spRGBATimeline* self, int frame, float time, float r, float g, float b, float a)
{
    const float values[] = {r, g, b, a};
    SetFrameValues(&self->super.super, frame, time, values, 4);
}

void spRGBTimeline_setFrame(spRGBTimeline* self, int frame, float time, float r, float g, float b)
{
    const float values[] = {r, g, b};
    SetFrameValues(&self->super.super, frame, time, values, 3);
}

void spPathConstraintMixTimeline_setFrame(spPathConstraintMixTimeline* self, int frame, float time, float mixRotate,
                                          float mixX, float mixY)
{
    // A key here is also a time and three floats, so the RGB setter writes the right layout, with
    // the mixes in place of the colour channels.
    spRGBTimeline_setFrame(self, frame, time, mixRotate, mixX, mixY);
}

void spRGBA2Timeline_setFrame(spRGBA2Timeline* self, int frame, float time, float r, float g, float b, float a,
                              float r2, float g2, float b2)
{
    // The order must match the reading side in ApplyColorTimeline: light channels first, then dark
    // ones from index 4.
    const float values[] = {r, g, b, a, r2, g2, b2};
    SetFrameValues(&self->super.super, frame, time, values, 7);
}

void spRGB2Timeline_setFrame(spRGB2Timeline* self, int frame, float time, float r, float g, float b, float r2,
                             float g2, float b2)
{
    // There is no alpha here, so the dark channels start at index 3.
    const float values[] = {r, g, b, r2, g2, b2};
    SetFrameValues(&self->super.super, frame, time, values, 6);
}

void spAlphaTimeline_setFrame(spAlphaTimeline* self, int frame, float time, float alpha)
{
    spCurveTimeline1_setFrame(&self->super, frame, time, alpha);
}

// Attachment timeline.

static void SetAttachmentByName(spSkeleton* skeleton, spSlot* slot, const char* name)
{
    // A null name is a valid key and means that the slot shows nothing.
    spSlot_setAttachment(slot, name ? spSkeleton_getAttachmentForSlotIndex(skeleton, slot->data->index, name) : 0);
}

// Switches the attachment at key times. Nothing is interpolated, so alpha plays no part, and while
// mixing out the keys are ignored.
static void ApplyAttachmentTimeline(spTimeline* timeline, spSkeleton* skeleton, float lastTime, float time,
                                    spEventArray* firedEvents, float alpha, spMixBlend blend, spMixDirection direction)
{
    spAttachmentTimeline* self = (spAttachmentTimeline*)timeline;
    spSlot* slot = ActiveSlot(skeleton, self->slotIndex);
    if (!slot)
        return;
    if (direction == SP_MIX_DIRECTION_OUT)
    {
        // Mixing out returns the slot to its setup attachment for SETUP; for the other blends it
        // keeps what it shows.
        if (blend == SP_MIX_BLEND_SETUP)
            SetAttachmentByName(skeleton, slot, slot->data->attachmentName);
        return;
    }
    if (time < timeline->frames->items[0])
    {
        if (blend == SP_MIX_BLEND_SETUP || blend == SP_MIX_BLEND_FIRST)
            SetAttachmentByName(skeleton, slot, slot->data->attachmentName);
        return;
    }
    // With one float per key, the search result is also the index of the name.
    SetAttachmentByName(skeleton, slot, self->attachmentNames[_spTimeline_search(timeline->frames, time, 1)]);
}

static void DisposeAttachmentTimeline(spTimeline* timeline)
{
    spAttachmentTimeline* self = (spAttachmentTimeline*)timeline;
    for (int i = 0; i < timeline->frameCount; ++i)
        SP_FREE(self->attachmentNames[i]);
    SP_FREE(self->attachmentNames);
}

spAttachmentTimeline* spAttachmentTimeline_create(int frameCount, int slotIndex)
{
    spAttachmentTimeline* self = SP_NEW(spAttachmentTimeline);
    spPropertyId id = _spPropertyId(SP_PROPERTY_ATTACHMENT, slotIndex);
    _spTimeline_init(&self->super, SP_TIMELINE_ATTACHMENT, frameCount, 1, &id, 1, ApplyAttachmentTimeline,
                     DisposeAttachmentTimeline);
    self->slotIndex = slotIndex;
    // Zeroed so that the first spAttachmentTimeline_setFrame on a frame frees a null pointer, and
    // not garbage.
    self->attachmentNames = SP_CALLOC(char*, frameCount);
    return self;
}

// Stores its own copy of the name and frees the one set before, so a frame can be set repeatedly.
void spAttachmentTimeline_setFrame(spAttachmentTimeline* self, int frame, float time, const char* attachmentName)
{
    self->super.frames->items[frame] = time;
    SP_FREE(self->attachmentNames[frame]);
    self->attachmentNames[frame] = SP_STRDUP(attachmentName);
}

// Deform timeline.

static void SetDeformBezier(spTimeline* timeline, int bezier, int frame, float value, float time1, float value1,
                            float cx1, float cy1, float cx2, float cy2, float time2, float value2)
{
    spCurveTimeline* self = (spCurveTimeline*)timeline;
    float* curves = self->curves->items;
    // The array starts with one type per frame, followed by blocks of 18 floats. With 4 frames,
    // curve 1 begins at 4 + 18 = 22.
    int i = timeline->frameCount + bezier * 18;
    // The type doubles as a position: 0 is linear, 1 is stepped, and from 2 up it is the block
    // start plus 2. The curve at 22 is stored as 24.
    if (value == 0)
        curves[frame] = (float)(2 + i);
    float tmpx = (float)((time1 - cx1 * 2 + cx2) * 0.03), tmpy = (float)(cy2 * 0.03 - cy1 * 0.06);
    float dddx = (float)(((cx1 - cx2) * 3 - time1 + time2) * 0.006), dddy = (float)((cy1 - cy2 + 0.33333333) * 0.018);
    float ddx = tmpx * 2 + dddx, ddy = tmpy * 2 + dddy;
    float dx = (float)((cx1 - time1) * 0.3 + tmpx + dddx * 0.16666667), dy = (float)(cy1 * 0.3 + tmpy + dddy * 0.16666667);
    _spCurveTimeline_writeSamples(curves + i, time1 + dx, dy, dx, dy, ddx, ddy, dddx, dddy);
}

// Returns how far the shape has moved from the given key to the next. It reads the time of frame +
// 1, so it must not be called for the last key. For linear keys at 1 and 3, time 1.5 gives 0.5 / 2
// = 0.25.
static float DeformCurvePercent(const spDeformTimeline* self, float time, int frame)
{
    const float* curves = self->super.curves->items;
    const float* frames = self->super.super.frames->items;
    int type = (int)curves[frame];
    switch (type)
    {
    case 0:
    {
        float x = frames[frame];
        return (time - x) / (frames[frame + 1] - x);
    }
    case 1: return 0;
    }
    int b = type - 2;
    // Before the first sample, the line runs from the key itself, whose share is 0.
    if (curves[b] > time)
    {
        float x = frames[frame];
        return curves[b + 1] * (time - x) / (curves[b] - x);
    }
    int n = b + 18;
    // Finds the first sample at or after the time and interpolates from the one before it.
    for (b += 2; b < n; b += 2)
        if (curves[b] >= time)
        {
            float x = curves[b - 2], y = curves[b - 1];
            return y + (time - x) / (curves[b] - x) * (curves[b + 1] - y);
        }
    // Past the ninth sample, the last stretch runs to the next key, where the share is 1.
    float x = curves[n - 2], y = curves[n - 1];
    return y + (1 - y) * (time - x) / (frames[frame + 1] - x);
}

// Computes the mesh shape at the given time and mixes it into the slot's deform buffer. For
// weighted attachments the buffer holds offsets, and for unweighted ones whole vertex positions,
// so several formulas below come in two forms.
static void ApplyDeformTimeline(spTimeline* timeline, spSkeleton* skeleton, float lastTime, float time,
                                spEventArray* firedEvents, float alpha, spMixBlend blend, spMixDirection direction)
{
    spDeformTimeline* self = (spDeformTimeline*)timeline;
    spSlot* slot = ActiveSlot(skeleton, self->slotIndex);
    if (!slot || !slot->attachment || !spAttachment_isVertexAttachment(slot->attachment))
        return;
    const spVertexAttachment* vertexAttachment = (const spVertexAttachment*)slot->attachment;
    // Compares timeline attachments instead of the shown one, so a mesh that shares another's
    // timelines is deformed by them too.
    if (vertexAttachment->timelineAttachment != self->attachment)
        return;
    const spVertexAttachment* attachment = (const spVertexAttachment*)self->attachment;
    int weighted = attachment->bones != 0;
    const float* setup = attachment->vertices;
    int count = self->frameVertexCount;
    // The old content is not carried over when the buffer grows, and the new memory is
    // uninitialised.
    if (slot->deformCount < count && slot->deformCapacity < count)
    {
        SP_FREE(slot->deform);
        slot->deform = SP_MALLOC(float, count);
        slot->deformCapacity = count;
    }
    // A count of 0 means there is no deform to mix with. SETUP is forced because its branches
    // write the buffer without reading it.
    if (slot->deformCount == 0)
        blend = SP_MIX_BLEND_SETUP;
    float* deform = slot->deform;
    const float* frames = timeline->frames->items;

    if (time < frames[0])
    {
        switch (blend)
        {
        // Before the first key, a count of 0 is enough to show the setup shape; no vertices need
        // writing.
        case SP_MIX_BLEND_SETUP: slot->deformCount = 0; return;
        case SP_MIX_BLEND_FIRST:
            if (alpha == 1)
            {
                slot->deformCount = 0;
                return;
            }
            slot->deformCount = count;
            // Fades the current deform out: offsets shrink towards 0, while positions move towards
            // the setup vertices. With alpha 0.25 an offset of 8 becomes 6.
            for (int i = 0; i < count; ++i)
                deform[i] = weighted ? deform[i] * (1 - alpha) : deform[i] + (setup[i] - deform[i]) * alpha;
            return;
        default: return;
        }
    }

    slot->deformCount = count;
    int frame = _spTimeline_search(timeline->frames, time, 1);
    const float* target = self->frameVertices[timeline->frameCount - 1];
    const float* next = 0;
    // From the last key on there is no next frame to read, so the last shape is held.
    int between = time < frames[timeline->frameCount - 1];
    float percent = 0;
    if (between)
    {
        target = self->frameVertices[frame];
        next = self->frameVertices[frame + 1];
        percent = DeformCurvePercent(self, time, frame);
    }
    for (int i = 0; i < count; ++i)
    {
        // A frame without vertices keys the setup shape: all offsets 0.
        float from = target ? target[i] : 0, to = next ? next[i] : 0;
        float t = between ? from + (to - from) * percent : from;
        if (alpha == 1)
        {
            // ADD needs a difference. Offsets already are one, whereas for positions the setup
            // vertex has to be subtracted first.
            if (blend == SP_MIX_BLEND_ADD)
                deform[i] += weighted ? t : t - setup[i];
            else
                deform[i] = t;
            continue;
        }
        switch (blend)
        {
        // For an unweighted vertex with setup 10, key 14 and alpha 0.5, SETUP gives 12, while ADD
        // raises the current value by 2.
        case SP_MIX_BLEND_SETUP: deform[i] = weighted ? t * alpha : setup[i] + (t - setup[i]) * alpha; break;
        case SP_MIX_BLEND_FIRST:
        case SP_MIX_BLEND_REPLACE: deform[i] += (t - deform[i]) * alpha; break;
        case SP_MIX_BLEND_ADD: deform[i] += weighted ? t * alpha : (t - setup[i]) * alpha; break;
        }
    }
}

static void DisposeDeformTimeline(spTimeline* timeline)
{
    spDeformTimeline* self = (spDeformTimeline*)timeline;
    for (int i = 0; i < timeline->frameCount; ++i)
        SP_FREE(self->frameVertices[i]);
    SP_FREE(self->frameVertices);
    // Gives back the reference taken in spDeformTimeline_create.
    _spAttachment_release(self->attachment);
    _spCurveTimeline_dispose(timeline);
}

spDeformTimeline* spDeformTimeline_create(int frameCount, int frameVertexCount, int bezierCount, int slotIndex,
                                          spVertexAttachment* attachment)
{
    spDeformTimeline* self = SP_NEW(spDeformTimeline);
    // Packs property, slot and attachment id into one number, so timelines for different
    // attachments on one slot get different ids. Slot 3 with attachment id 5 gives 0x00030005 in
    // the low half. The cast to uint32_t stops a sign from spreading into the property bits.
    spPropertyId id = ((spPropertyId)SP_PROPERTY_DEFORM << 32) | ((spPropertyId)(uint32_t)slotIndex << 16) | (uint32_t)attachment->id;
    _spCurveTimeline_init(&self->super, SP_TIMELINE_DEFORM, frameCount, 1, bezierCount, &id, 1, ApplyDeformTimeline,
                          DisposeDeformTimeline);
    // Deform curves need samples running from 0 to 1, hence a setter of their own.
    self->super.super.vtable.setBezier = SetDeformBezier;
    self->frameVertexCount = frameVertexCount;
    self->frameVertices = SP_CALLOC(float*, frameCount);
    self->slotIndex = slotIndex;
    self->attachment = &attachment->super;
    // The timeline compares and reads this attachment when applied, so it keeps a reference of its
    // own.
    _spAttachment_keep(self->attachment);
    return self;
}

// Copies frameVertexCount floats, so a non-null array must be at least that long and remains the
// caller's. A shape set earlier for the frame is freed.
void spDeformTimeline_setFrame(spDeformTimeline* self, int frame, float time, const float* vertices)
{
    self->super.super.frames->items[frame] = time;
    SP_FREE(self->frameVertices[frame]);
    self->frameVertices[frame] = 0;
    if (vertices)
    {
        self->frameVertices[frame] = SP_MALLOC(float, self->frameVertexCount);
        memcpy(self->frameVertices[frame], vertices, sizeof(float) * self->frameVertexCount);
    }
}

// Sequence timeline.

static spSequence* SequenceOf(const spAttachment* attachment)
{
    if (attachment->type == SP_ATTACHMENT_REGION)
        return ((const spRegionAttachment*)attachment)->sequence;
    if (attachment->type == SP_ATTACHMENT_MESH)
        return ((const spMeshAttachment*)attachment)->sequence;
    return 0;
}

// Maps a running frame count to a region index. The count must be above 0 because of the
// divisions; the caller returns early for an empty sequence.
static int SequenceFrameIndex(spSequenceMode mode, int index, int count)
{
    switch (mode)
    {
    case SP_SEQUENCE_MODE_ONCE: return index < count - 1 ? index : count - 1;
    case SP_SEQUENCE_MODE_LOOP: return index % count;
    case SP_SEQUENCE_MODE_PINGPONG:
    {
        // One round trip shows the two end frames once. With 4 regions n is 6 and the order is 0 1
        // 2 3 2 1: index 5 is past the end and becomes 6 - 5 = 1. A single region makes n 0, which
        // must not be divided by.
        int n = (count << 1) - 2;
        index = n == 0 ? 0 : index % n;
        return index >= count ? n - index : index;
    }
    case SP_SEQUENCE_MODE_ONCEREVERSE: return count - 1 - index > 0 ? count - 1 - index : 0;
    case SP_SEQUENCE_MODE_LOOPREVERSE: return count - 1 - (index % count);
    case SP_SEQUENCE_MODE_PINGPONGREVERSE:
    {
        int n = (count << 1) - 2;
        // Adding count - 1 starts the same round trip at its far end, so 4 regions run 3 2 1 0 1
        // 2.
        index = n == 0 ? 0 : (index + count - 1) % n;
        return index >= count ? n - index : index;
    }
    default: return index;
    }
}

// Selects the region of a sequence for the given time. The outcome is a whole index, so alpha is
// not used.
static void ApplySequenceTimeline(spTimeline* timeline, spSkeleton* skeleton, float lastTime, float time,
                                  spEventArray* firedEvents, float alpha, spMixBlend blend, spMixDirection direction)
{
    spSequenceTimeline* self = (spSequenceTimeline*)timeline;
    spSlot* slot = ActiveSlot(skeleton, self->slotIndex);
    if (!slot || !slot->attachment)
        return;
    spAttachment* shown = slot->attachment;
    // Accepts the timeline's own attachment, or a vertex attachment that takes its timelines from
    // it. Other attachments keep their sequence index.
    if (shown != self->attachment &&
        !(spAttachment_isVertexAttachment(shown) && ((spVertexAttachment*)shown)->timelineAttachment == self->attachment))
        return;
    const float* frames = timeline->frames->items;
    if (time < frames[0])
    {
        // The value -1 marks that no timeline has chosen a frame; spSlot_setAttachment sets the
        // same.
        if (blend == SP_MIX_BLEND_SETUP || blend == SP_MIX_BLEND_FIRST)
            slot->sequenceIndex = -1;
        return;
    }
    const spSequence* sequence = SequenceOf(self->attachment);
    if (!sequence || sequence->regionsCount == 0)
        return;
    int i = _spTimeline_search(timeline->frames, time, 3);
    float before = frames[i];
    // The mode sits in the low 4 bits and the start index above them. A stored 82 is index 5 with
    // mode value 2, since 5 * 16 + 2 = 82.
    int modeAndIndex = (int)frames[i + 1];
    float delay = frames[i + 2];
    int index = modeAndIndex >> 4, count = sequence->regionsCount;
    spSequenceMode mode = (spSequenceMode)(modeAndIndex & 0xf);
    // HOLD keeps the keyed index as it is, without advancing or wrapping it.
    if (mode != SP_SEQUENCE_MODE_HOLD)
    {
        // Frames advanced, held to a count that keeps the index an int.
        const double steps = (double)(time - before) / delay + 0.0001;
        // A delay of 0 yields infinity, which is capped, or NaN at the key's own time. NaN fails
        // both comparisons and adds 0, so neither reaches the cast to int.
        index += steps >= 0 && steps < (double)(1 << 30) ? (int)steps : (steps >= 0 ? 1 << 30 : 0);
        index = SequenceFrameIndex(mode, index, count);
    }
    slot->sequenceIndex = index;
}

static void DisposeSequenceTimeline(spTimeline* timeline)
{
    _spAttachment_release(((spSequenceTimeline*)timeline)->attachment);
}

spSequenceTimeline* spSequenceTimeline_create(int frameCount, int slotIndex, spAttachment* attachment)
{
    spSequenceTimeline* self = SP_NEW(spSequenceTimeline);
    const spSequence* sequence = SequenceOf(attachment);
    // Built like the deform id, but with the sequence's id in the low bits, or 0 when the
    // attachment has no sequence.
    spPropertyId id = ((spPropertyId)SP_PROPERTY_SEQUENCE << 32) | ((spPropertyId)(uint32_t)slotIndex << 16) |
                      (uint32_t)(sequence ? sequence->id : 0);
    _spTimeline_init(&self->super, SP_TIMELINE_SEQUENCE, frameCount, 3, &id, 1, ApplySequenceTimeline,
                     DisposeSequenceTimeline);
    self->slotIndex = slotIndex;
    self->attachment = attachment;
    // Balanced by the release in DisposeSequenceTimeline.
    _spAttachment_keep(attachment);
    return self;
}

void spSequenceTimeline_setFrame(spSequenceTimeline* self, int frame, float time, spSequenceMode mode, int index, float delay)
{
    float* frames = self->super.frames->items + frame * 3;
    frames[0] = time;
    // A float holds whole numbers exactly up to 2^24, so the packed value is exact for indices
    // below 2^20. The mode must fit into 4 bits.
    frames[1] = (float)(mode | (index << 4));
    frames[2] = delay;
}
