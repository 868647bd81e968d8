// Animations and their timelines: the curve machinery shared by keyed
// timelines, bone timelines, and slot, event, draw-order and constraint
// timelines.
#ifndef SPINE_ANIMATION_H
#define SPINE_ANIMATION_H

#include "Skeleton.h"

// Lays out keyframe data for skeletal animation and the calls that build and play it. Each
// timeline struct starts with its base as the member super, so a pointer to it can be used as
// spTimeline* and dispatched through the function table stored inside. A timeline is created with
// fixed frame and Bezier counts, its frames and curves are then filled in, and an spAnimation
// groups the finished timelines. Playing passes a skeleton and a time span to spTimeline_apply,
// with alpha, blend and direction saying how strongly and against which pose the keyed values
// count. The underscored functions at the end are the common machinery of the timeline modules.
typedef uint64_t spPropertyId;
typedef spArray<spEvent*> spEventArray;

// Chooses what a keyed value is mixed with: the setup pose, the current pose, or, for ADD, a sum
// on top of the current pose. FIRST and REPLACE differ before the first key, where FIRST returns
// towards the setup pose and REPLACE leaves the current value.
enum spMixBlend { SP_MIX_BLEND_SETUP, SP_MIX_BLEND_FIRST, SP_MIX_BLEND_REPLACE, SP_MIX_BLEND_ADD };
// Matters for values that can't be blended, such as attachments and draw order, which have to
// switch at once when an animation is mixed out.
enum spMixDirection { SP_MIX_DIRECTION_IN, SP_MIX_DIRECTION_OUT };

// One bit per property, combined with a bone, slot or constraint index by _spPropertyId. The
// highest, 1 << 28, still fits a signed 32-bit int; a shift by 31 would not.
enum spProperty
{
    SP_PROPERTY_ROTATE = 1 << 0,
    SP_PROPERTY_X = 1 << 1,
    SP_PROPERTY_Y = 1 << 2,
    SP_PROPERTY_SCALEX = 1 << 3,
    SP_PROPERTY_SCALEY = 1 << 4,
    SP_PROPERTY_SHEARX = 1 << 5,
    SP_PROPERTY_SHEARY = 1 << 6,
    SP_PROPERTY_INHERIT = 1 << 7,
    SP_PROPERTY_RGB = 1 << 8,
    SP_PROPERTY_ALPHA = 1 << 9,
    SP_PROPERTY_RGB2 = 1 << 10,
    SP_PROPERTY_ATTACHMENT = 1 << 11,
    SP_PROPERTY_DEFORM = 1 << 12,
    SP_PROPERTY_EVENT = 1 << 13,
    SP_PROPERTY_DRAWORDER = 1 << 14,
    SP_PROPERTY_IKCONSTRAINT = 1 << 15,
    SP_PROPERTY_TRANSFORMCONSTRAINT = 1 << 16,
    SP_PROPERTY_PATHCONSTRAINT_POSITION = 1 << 17,
    SP_PROPERTY_PATHCONSTRAINT_SPACING = 1 << 18,
    SP_PROPERTY_PATHCONSTRAINT_MIX = 1 << 19,
    SP_PROPERTY_PHYSICSCONSTRAINT_INERTIA = 1 << 20,
    SP_PROPERTY_PHYSICSCONSTRAINT_STRENGTH = 1 << 21,
    SP_PROPERTY_PHYSICSCONSTRAINT_DAMPING = 1 << 22,
    SP_PROPERTY_PHYSICSCONSTRAINT_MASS = 1 << 23,
    SP_PROPERTY_PHYSICSCONSTRAINT_WIND = 1 << 24,
    SP_PROPERTY_PHYSICSCONSTRAINT_GRAVITY = 1 << 25,
    SP_PROPERTY_PHYSICSCONSTRAINT_MIX = 1 << 26,
    SP_PROPERTY_PHYSICSCONSTRAINT_RESET = 1 << 27,
    SP_PROPERTY_SEQUENCE = 1 << 28
};

// Tells timelines apart at run time; many kinds share one struct, so the C type alone can't.
enum spTimelineType
{
    SP_TIMELINE_ATTACHMENT,
    SP_TIMELINE_ALPHA,
    SP_TIMELINE_PATHCONSTRAINTPOSITION,
    SP_TIMELINE_PATHCONSTRAINTSPACING,
    SP_TIMELINE_ROTATE,
    SP_TIMELINE_SCALEX,
    SP_TIMELINE_SCALEY,
    SP_TIMELINE_SHEARX,
    SP_TIMELINE_SHEARY,
    SP_TIMELINE_TRANSLATEX,
    SP_TIMELINE_TRANSLATEY,
    SP_TIMELINE_SCALE,
    SP_TIMELINE_SHEAR,
    SP_TIMELINE_TRANSLATE,
    SP_TIMELINE_DEFORM,
    SP_TIMELINE_SEQUENCE,
    SP_TIMELINE_INHERIT,
    SP_TIMELINE_IKCONSTRAINT,
    SP_TIMELINE_PATHCONSTRAINTMIX,
    SP_TIMELINE_PHYSICSCONSTRAINT_INERTIA,
    SP_TIMELINE_PHYSICSCONSTRAINT_STRENGTH,
    SP_TIMELINE_PHYSICSCONSTRAINT_DAMPING,
    SP_TIMELINE_PHYSICSCONSTRAINT_MASS,
    SP_TIMELINE_PHYSICSCONSTRAINT_WIND,
    SP_TIMELINE_PHYSICSCONSTRAINT_GRAVITY,
    SP_TIMELINE_PHYSICSCONSTRAINT_MIX,
    SP_TIMELINE_PHYSICSCONSTRAINT_RESET,
    SP_TIMELINE_RGB2,
    SP_TIMELINE_RGBA2,
    SP_TIMELINE_RGBA,
    SP_TIMELINE_RGB,
    SP_TIMELINE_TRANSFORMCONSTRAINT,
    SP_TIMELINE_DRAWORDER,
    SP_TIMELINE_EVENT
};

// How a sequence moves on from its keyed image: HOLD stays there, ONCE stops at the end, LOOP
// wraps round and PINGPONG turns back at the ends. The REVERSE forms run the other way.
enum spSequenceMode
{
    SP_SEQUENCE_MODE_HOLD,
    SP_SEQUENCE_MODE_ONCE,
    SP_SEQUENCE_MODE_LOOP,
    SP_SEQUENCE_MODE_PINGPONG,
    SP_SEQUENCE_MODE_ONCEREVERSE,
    SP_SEQUENCE_MODE_LOOPREVERSE,
    SP_SEQUENCE_MODE_PINGPONGREVERSE
};

// firedEvents may be null: no events are wanted.
typedef void (*spTimelineApply)(spTimeline* self, spSkeleton* skeleton, float lastTime, float time,
                                spEventArray* firedEvents, float alpha, spMixBlend blend, spMixDirection direction);

// Held by value in each timeline, so one instance's operations can be set without touching others
// of its type.
struct spTimelineOperations
{
    spTimelineApply apply;
    void (*dispose)(spTimeline* self);
    // _spTimeline_init has no parameter for this entry, unlike apply and dispose.
    void (*setBezier)(spTimeline* self, int bezier, int frame, float value, float time1, float value1, float cx1,
                      float cy1, float cx2, float cy2, float time2, float value2);
};

struct spTimeline
{
    spTimelineOperations vtable;
    // Up to three ids, of which the first propertyIdsCount are valid. A two-colour timeline with
    // alpha needs all three: RGB, ALPHA and RGB2.
    spPropertyId propertyIds[3];
    int propertyIdsCount;
    // Frames lie flat, one after another, each starting with its time. With three entries per
    // frame (time, x, y), the time of frame 2 is at index 6. Times must ascend for the search to
    // work.
    spFloatArray* frames;
    int frameCount;
    // Floats per frame, the time included; this is the step for _spTimeline_search.
    int frameEntries;
    spTimelineType type;
};

struct spCurveTimeline
{
    spTimeline super;
    // How each frame runs to the next: linear, stepped or Bezier. A Bezier is stored as nine
    // sampled x and y pairs, 18 floats, so playback interpolates between samples and needn't solve
    // the cubic.
    spFloatArray* curves;
};

// Curve timelines keyed on one bone, slot or constraint.
struct spIndexedCurveTimeline
{
    spCurveTimeline super;
    // Which array of the skeleton this points into follows from the timeline's type.
    int index;
};

// Aliases of one struct, not separate types: the compiler accepts a scale timeline where a shear
// timeline is meant, so check super.super.type when in doubt.
typedef spIndexedCurveTimeline spRotateTimeline, spTranslateTimeline, spTranslateXTimeline, spTranslateYTimeline,
    spScaleTimeline, spScaleXTimeline, spScaleYTimeline, spShearTimeline, spShearXTimeline, spShearYTimeline,
    spRGBATimeline, spRGBTimeline, spAlphaTimeline, spRGBA2Timeline, spRGB2Timeline, spIkConstraintTimeline,
    spTransformConstraintTimeline, spPathConstraintPositionTimeline, spPathConstraintSpacingTimeline,
    spPathConstraintMixTimeline, spPhysicsConstraintTimeline;

// Has no curves, since an inherit mode can't be interpolated; a key holds until the next one.
struct spInheritTimeline
{
    spTimeline super;
    int boneIndex;
};

struct spAttachmentTimeline
{
    spTimeline super;
    int slotIndex;
    // One name per frame; a null name is a key that empties the slot.
    char** attachmentNames;
};

struct spDeformTimeline
{
    spCurveTimeline super;
    int frameVertexCount;
    // One row per frame, each of frameVertexCount floats. They are kept apart from frames, and the
    // curve supplies only the blend factor between two rows.
    float** frameVertices;
    int slotIndex;
    spAttachment* attachment;
};

struct spSequenceTimeline
{
    spTimeline super;
    int slotIndex;
    spAttachment* attachment;
};

struct spEventTimeline
{
    spTimeline super;
    // One event per frame, parallel to the times in frames.
    spEvent** events;
};

struct spDrawOrderTimeline
{
    spTimeline super;
    // One row of slotsCount slot indices per frame; a null row stands for the setup draw order.
    int** drawOrders;
    int slotsCount;
};

struct spPhysicsConstraintResetTimeline
{
    spTimeline super;
    int constraintIndex;
};

struct spAnimation
{
    char* name;
    // Given by the caller of spAnimation_create, so it can be longer than the last key of the
    // timelines.
    float duration;
    spTimelineArray* timelines;
    // Property ids of the timelines gathered together, so spAnimation_hasTimeline needn't visit
    // each timeline.
    spPropertyIdArray* timelineIds;
};

spAnimation* spAnimation_create(const char* name, spTimelineArray* timelines, float duration);
void spAnimation_dispose(spAnimation* self);
// Nonzero as soon as one of the ids is animated; they needn't all be.
int spAnimation_hasTimeline(const spAnimation* self, const spPropertyId* ids, int idsCount);

// Values depend on time alone; lastTime matters to timelines that fire when a key is passed, such
// as events and physics resets.
void spTimeline_apply(spTimeline* self, spSkeleton* skeleton, float lastTime, float time, spEventArray* firedEvents,
                      float alpha, spMixBlend blend, spMixDirection direction);
void spTimeline_dispose(spTimeline* self);
// The parameter bezier counts curves over the whole timeline, and value picks the component within
// the frame. A translate timeline curving both x and y from frame 0 uses bezier 0 with value 0,
// then bezier 1 with value 1. The control points are absolute times and values, not fractions of
// the span.
void spTimeline_setBezier(spTimeline* self, int bezier, int frame, float value, float time1, float value1, float cx1,
                          float cy1, float cx2, float cy2, float time2, float value2);
// Time of the last frame, found at (frameCount - 1) * frameEntries.
float spTimeline_getDuration(const spTimeline* self);

void spCurveTimeline_setLinear(spCurveTimeline* self, int frame);
// Holds the frame's values until the next key instead of moving towards it.
void spCurveTimeline_setStepped(spCurveTimeline* self, int frame);
// For frames of one time and one value. Between linear keys (0, 10) and (1, 20), time 0.25 gives
// 12.5.
float spCurveTimeline1_getCurveValue(const spCurveTimeline* self, float time);
// Fills two floats from index 2 * frame; the two-value form below fills three from 3 * frame.
void spCurveTimeline1_setFrame(spCurveTimeline* self, int frame, float time, float value);
void spCurveTimeline2_setFrame(spCurveTimeline* self, int frame, float time, float value1, float value2);

// Bone timelines.
spRotateTimeline* spRotateTimeline_create(int frameCount, int bezierCount, int boneIndex);
// Here bezierCount covers x and y separately: four frames have three spans, so up to 6 curves.
spTranslateTimeline* spTranslateTimeline_create(int frameCount, int bezierCount, int boneIndex);
spTranslateXTimeline* spTranslateXTimeline_create(int frameCount, int bezierCount, int boneIndex);
spTranslateYTimeline* spTranslateYTimeline_create(int frameCount, int bezierCount, int boneIndex);
spScaleTimeline* spScaleTimeline_create(int frameCount, int bezierCount, int boneIndex);
spScaleXTimeline* spScaleXTimeline_create(int frameCount, int bezierCount, int boneIndex);
spScaleYTimeline* spScaleYTimeline_create(int frameCount, int bezierCount, int boneIndex);
spShearTimeline* spShearTimeline_create(int frameCount, int bezierCount, int boneIndex);
spShearXTimeline* spShearXTimeline_create(int frameCount, int bezierCount, int boneIndex);
spShearYTimeline* spShearYTimeline_create(int frameCount, int bezierCount, int boneIndex);
spInheritTimeline* spInheritTimeline_create(int frameCount, int boneIndex);
void spInheritTimeline_setFrame(spInheritTimeline* self, int frame, float time, spInherit inherit);

// Slot timelines.
spRGBATimeline* spRGBATimeline_create(int frameCount, int bezierCount, int slotIndex);
spRGBTimeline* spRGBTimeline_create(int frameCount, int bezierCount, int slotIndex);
spAlphaTimeline* spAlphaTimeline_create(int frameCount, int bezierCount, int slotIndex);
spRGBA2Timeline* spRGBA2Timeline_create(int frameCount, int bezierCount, int slotIndex);
spRGB2Timeline* spRGB2Timeline_create(int frameCount, int bezierCount, int slotIndex);
void spRGBATimeline_setFrame(spRGBATimeline* self, int frame, float time, float r, float g, float b, float a);
void spRGBTimeline_setFrame(spRGBTimeline* self, int frame, float time, float r, float g, float b);
// Seven colour values and the time make eight floats per frame, and up to seven curves per span.
void spRGBA2Timeline_setFrame(spRGBA2Timeline* self, int frame, float time, float r, float g, float b, float a,
                              float r2, float g2, float b2);
void spRGB2Timeline_setFrame(spRGB2Timeline* self, int frame, float time, float r, float g, float b, float r2,
                             float g2, float b2);
void spAlphaTimeline_setFrame(spAlphaTimeline* self, int frame, float time, float alpha);

spAttachmentTimeline* spAttachmentTimeline_create(int frameCount, int slotIndex);
void spAttachmentTimeline_setFrame(spAttachmentTimeline* self, int frame, float time, const char* attachmentName);
// One curve per span serves all vertices, so at most frameCount - 1 Beziers are needed.
spDeformTimeline* spDeformTimeline_create(int frameCount, int frameVertexCount, int bezierCount, int slotIndex,
                                          spVertexAttachment* attachment);
void spDeformTimeline_setFrame(spDeformTimeline* self, int frame, float time, const float* vertices);
spSequenceTimeline* spSequenceTimeline_create(int frameCount, int slotIndex, spAttachment* attachment);
// The index is the image shown at the key, and delay the seconds each image lasts from there.
void spSequenceTimeline_setFrame(spSequenceTimeline* self, int frame, float time, spSequenceMode mode, int index, float delay);

// Skeleton timelines.
spEventTimeline* spEventTimeline_create(int frameCount);
// Takes no time argument, unlike its neighbours: the event carries its own.
void spEventTimeline_setFrame(spEventTimeline* self, int frame, spEvent* event);
spDrawOrderTimeline* spDrawOrderTimeline_create(int frameCount, int slotsCount);
void spDrawOrderTimeline_setFrame(spDrawOrderTimeline* self, int frame, float time, const int* drawOrder);

// Constraint timelines.
spIkConstraintTimeline* spIkConstraintTimeline_create(int frameCount, int bezierCount, int ikConstraintIndex);
// Only mix and softness follow the curves; the bend direction and the two flags are taken whole
// from the key.
void spIkConstraintTimeline_setFrame(spIkConstraintTimeline* self, int frame, float time, float mix, float softness,
                                     int bendDirection, int compress, int stretch);
spTransformConstraintTimeline* spTransformConstraintTimeline_create(int frameCount, int bezierCount, int transformConstraintIndex);
void spTransformConstraintTimeline_setFrame(spTransformConstraintTimeline* self, int frame, float time, float mixRotate,
                                            float mixX, float mixY, float mixScaleX, float mixScaleY, float mixShearY);
// Position and spacing have no setFrame of their own: a single value per key goes through
// spCurveTimeline1_setFrame.
spPathConstraintPositionTimeline* spPathConstraintPositionTimeline_create(int frameCount, int bezierCount, int pathConstraintIndex);
spPathConstraintSpacingTimeline* spPathConstraintSpacingTimeline_create(int frameCount, int bezierCount, int pathConstraintIndex);
spPathConstraintMixTimeline* spPathConstraintMixTimeline_create(int frameCount, int bezierCount, int pathConstraintIndex);
void spPathConstraintMixTimeline_setFrame(spPathConstraintMixTimeline* self, int frame, float time, float mixRotate,
                                          float mixX, float mixY);
// The type names the physics value to drive, since all of them share this constructor. Resets are
// the exception and have their own struct below.
spPhysicsConstraintTimeline* spPhysicsConstraintTimeline_create(int frameCount, int bezierCount,
                                                                int physicsConstraintIndex, spTimelineType type);
spPhysicsConstraintResetTimeline* spPhysicsConstraintResetTimeline_create(int frameCount, int physicsConstraintIndex);
// A key is just a time: passing it is what triggers the reset.
void spPhysicsConstraintResetTimeline_setFrame(spPhysicsConstraintResetTimeline* self, int frame, float time);

// Shared by the timeline modules.
spPropertyId _spPropertyId(int property, int index);
void _spTimeline_init(spTimeline* self, spTimelineType type, int frameCount, int frameEntries,
                      const spPropertyId* propertyIds, int propertyIdsCount, spTimelineApply apply,
                      void (*dispose)(spTimeline*));
// Needs bezierCount on top of the base's arguments, to size the curves array.
void _spCurveTimeline_init(spCurveTimeline* self, spTimelineType type, int frameCount, int frameEntries,
                           int bezierCount, const spPropertyId* propertyIds, int propertyIdsCount,
                           spTimelineApply apply, void (*dispose)(spTimeline*));
// Takes the base pointer so it can serve directly as a dispose entry. A type with further
// allocations, like the deform rows, needs its own function.
void _spCurveTimeline_dispose(spTimeline* self);
// Nine Bezier sample points from the forward differences.
void _spCurveTimeline_writeSamples(float* samples, float x, float y, float dx, float dy, float ddx, float ddy,
                                   float dddx, float dddy);
// Gives the float index of the last frame at or before time, not the frame number: with times 0,
// 1, 2 and step 3, time 1.5 gives 3. Times before the first key have to be handled by the caller.
int _spTimeline_search(const spFloatArray* frames, float time, int step);
// Curve value j of a multi-value frame starting at float index i.
float _spCurveTimeline_getValue(const spCurveTimeline* self, float time, int i, int j);
// Absolute-value rules (path position and spacing, physics values).
float _spMixAbsolute(int beforeFirst, float value, float alpha, spMixBlend blend, float current, float setup);
// Reads the curve and mixes the result by _spMixAbsolute. With setup 10, a keyed 30 and alpha 0.5,
// SETUP blending gives 20.
float _spCurveTimeline1_getAbsoluteValue(const spCurveTimeline* self, float time, float alpha, spMixBlend blend,
                                         float current, float setup);
// Calls fire for keys after lastTime up to and including time, so a key on the boundary of two
// updates fires once: with keys at 0, 0.5 and 1, going from 0.5 to 1 fires just the last. A
// lastTime greater than time means the animation looped. The context is handed on to fire.
void _spEventLikeTimeline_fire(const spTimeline* self, float lastTime, float time, void (*fire)(const spTimeline*, int frame, void* context),
                               void* context);
void _spTimeline_addEvent(spEventArray* firedEvents, spEvent* event);

#endif
