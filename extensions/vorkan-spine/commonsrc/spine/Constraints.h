// Instances of IK, transform, path and physics constraints.
#ifndef SPINE_CONSTRAINTS_H
#define SPINE_CONSTRAINTS_H

#include "Skeleton.h"

// Declares the run-time state and entry points of four kinds of bone constraint, each holding a
// pointer to its setup data, the bones it acts on and its current mix values. A create call
// resolves bones by name and copies the tunable values through the matching setToSetupPose, which
// can be called again later to restore them. An update call reads those values and writes its
// result into the bones, so target bones need current world values beforehand.
struct spPathAttachment;

struct spIkConstraint
{
    // Stored as a pointer, so the data must outlive the constraint: update still reads uniform
    // from it.
    spIkConstraintData* data;
    int bonesCount;
    // The array belongs to the constraint, the bones to the skeleton. With two entries the order
    // is parent, then child; other counts above two are skipped by update.
    spBone** bones;
    spBone* target;
    // Multiplied into the second bone's angle, so 1 and -1 pick the two mirrored solutions.
    int bendDirection;
    int compress;
    int stretch;
    float mix;
    // Distance short of full reach at which the two-bone solver starts easing; 0 turns it off.
    float softness;
    int active;
};

struct spTransformConstraint
{
    spTransformConstraintData* data;
    int bonesCount;
    spBone** bones;
    spBone* target;
    float mixRotate, mixX, mixY, mixScaleX, mixScaleY, mixShearY;
    int active;
};

// Scratch floats kept between updates; reallocated only when the count changes.
struct spPathBuffer
{
    // Must match the allocation of values, as it alone decides whether the buffer is reused.
    int count;
    float* values;
};

struct spPathConstraint
{
    spPathConstraintData* data;
    int bonesCount;
    spBone** bones;
    spSlot* target;
    float position, spacing, mixRotate, mixX, mixY;
    spPathBuffer spaces, positions, world, curves, lengths;
    // Running length at the end of each of ten steps along the curve loaded last, used for
    // constant speed.
    float segments[10];
    int active;
};

struct spPhysicsConstraint
{
    spPhysicsConstraintData* data;
    spBone* bone;
    float inertia, strength, damping, massInverse, wind, gravity, mix;
    int reset;
    float inputX, inputY;
    float positionX, positionY;
    float tipX, tipY;
    float xOffset, xVelocity, yOffset, yVelocity;
    float rotateOffset, rotateVelocity;
    float scaleOffset, scaleVelocity;
    int active;
    spSkeleton* skeleton;
    float remaining;
    float lastTime;
};

spIkConstraint* spIkConstraint_create(spIkConstraintData* data, const spSkeleton* skeleton);
void spIkConstraint_dispose(spIkConstraint* self);
void spIkConstraint_update(spIkConstraint* self);
void spIkConstraint_setToSetupPose(spIkConstraint* self);
void spIkConstraint_apply1(spBone* bone, float targetX, float targetY, int compress, int stretch, int uniform, float alpha);
void spIkConstraint_apply2(spBone* parent, spBone* child, float targetX, float targetY, int bendDirection, int stretch,
                           int uniform, float softness, float alpha);

spTransformConstraint* spTransformConstraint_create(spTransformConstraintData* data, const spSkeleton* skeleton);
void spTransformConstraint_dispose(spTransformConstraint* self);
void spTransformConstraint_update(spTransformConstraint* self);
void spTransformConstraint_setToSetupPose(spTransformConstraint* self);

spPathConstraint* spPathConstraint_create(spPathConstraintData* data, const spSkeleton* skeleton);
void spPathConstraint_dispose(spPathConstraint* self);
void spPathConstraint_update(spPathConstraint* self);
void spPathConstraint_setToSetupPose(spPathConstraint* self);
// Expects self->spaces to hold spacesCount entries already. The result is the constraint's own
// positions buffer, so callers must not free it.
float* spPathConstraint_computeWorldPositions(spPathConstraint* self, spPathAttachment* path, int spacesCount, int tangents);

spPhysicsConstraint* spPhysicsConstraint_create(spPhysicsConstraintData* data, spSkeleton* skeleton);
void spPhysicsConstraint_dispose(spPhysicsConstraint* self);
void spPhysicsConstraint_setToSetupPose(spPhysicsConstraint* self);
void spPhysicsConstraint_reset(spPhysicsConstraint* self);
void spPhysicsConstraint_update(spPhysicsConstraint* self, spPhysics physics);
void spPhysicsConstraint_translate(spPhysicsConstraint* self, float x, float y);
void spPhysicsConstraint_rotate(spPhysicsConstraint* self, float x, float y, float degrees);

// Shared helpers of the constraint solvers.
static const float SP_DEG_RAD = 0.017453292f;
static const float SP_RAD_DEG = 57.295776f;
static const float SP_PI = 3.1415927f;
static const float SP_PI2 = 6.2831855f;

float _spWrapPi(float radians);
float _spWrap180(float degrees);
// Rotates both columns of a bone's world matrix by radians.
void _spBone_rotateWorld(spBone* bone, float radians);

#endif
