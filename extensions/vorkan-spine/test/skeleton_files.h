// Shared by the skeleton-file tests: reading fixtures, writing their binary
// twins, and field-by-field comparison of skeleton data.
#ifndef SPINE_TEST_SKELETON_FILES_H
#define SPINE_TEST_SKELETON_FILES_H

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "data_file.h"
#include "skeleton_writer.h"
#include "spine/Animation.h"
#include "spine/SkeletonReader.h"
#include "spine_loader.h"
#include "test_texture_set.h"

// Turns a JSON skeleton into its binary form and compares two loaded skeletons through gtest
// expectations. ExpectEqualData walks the header, bones, slots, constraints, skins, events and
// animations in turn and passes the parts to the helpers in skeleton_compare, which add a label to
// their failures so that the differing item can be found. Counts, types and null states are
// checked with ASSERT where later steps index or cast by them, other values with EXPECT so that
// one run shows many differences. A failed ASSERT leaves just the function it stands in, so a
// caller goes on after a helper has stopped. A failed conversion is recorded too, and the bytes
// are still returned.
inline std::vector<uint8_t> ToBinary(const std::string& json)
{
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_EQ(dmSkeletonWriter::RESULT_OK, dmSkeletonWriter::JsonToBinary(json.c_str(), &bytes, &error)) << error;
    return bytes;
}

// Field-by-field comparison of two readings of one skeleton.
namespace skeleton_compare
{
    // Two nulls agree. A null against an empty string fails, because the null is compared as the
    // text "(null)", which also keeps the message readable.
    inline void Str(const char* a, const char* b, const std::string& where)
    {
        EXPECT_STREQ(a ? a : "(null)", b ? b : "(null)") << where;
    }

    inline void Colour(const spColor& a, const spColor& b, const std::string& where)
    {
        EXPECT_FLOAT_EQ(a.r, b.r) << where;
        EXPECT_FLOAT_EQ(a.g, b.g) << where;
        EXPECT_FLOAT_EQ(a.b, b.b) << where;
        EXPECT_FLOAT_EQ(a.a, b.a) << where;
    }

    // Compares element by element as floats, with gtest's tolerance of four units in the last
    // place; unsigned short indices convert without loss. With both counts at 0 the pointers are
    // not read, so they may be null. A failure shows the position after the label, as in "header
    // [4]".
    template <typename T>
    inline void Values(int countA, const T* a, int countB, const T* b, const std::string& where)
    {
        ASSERT_EQ(countA, countB) << where;
        for (int i = 0; i < countA; ++i)
            EXPECT_FLOAT_EQ((float)a[i], (float)b[i]) << where << " [" << i << "]";
    }

    inline void Vertices(const spVertexAttachment* a, const spVertexAttachment* b, const std::string& where)
    {
        // An unweighted attachment has no bones, so both counts are 0 and the first comparison
        // passes without reading the arrays.
        Values(a->bonesCount, a->bones, b->bonesCount, b->bones, where + " bones");
        Values(a->verticesCount, a->vertices, b->verticesCount, b->vertices, where + " vertices");
        // Not implied by the vertex count: with weights the vertices hold a position and a weight
        // for each influence, while this length stays at two per vertex.
        EXPECT_EQ(a->worldVerticesLength, b->worldVerticesLength) << where;
    }

    inline void Sequence(const spSequence* a, const spSequence* b, const std::string& where)
    {
        // After this check both are null or neither is, so testing a alone is enough below.
        ASSERT_EQ(a == 0, b == 0) << where;
        if (!a)
            return;
        EXPECT_EQ(a->start, b->start) << where;
        EXPECT_EQ(a->digits, b->digits) << where;
        EXPECT_EQ(a->setupIndex, b->setupIndex) << where;
        ASSERT_EQ(a->regionsCount, b->regionsCount) << where;
        // Regions are compared by address, so both skeletons must have been loaded against the
        // same atlas regions.
        for (int i = 0; i < a->regionsCount; ++i)
            EXPECT_EQ(a->regions[i], b->regions[i]) << where;
    }

    inline void Attachment(const spAttachment* a, const spAttachment* b, const std::string& where)
    {
        Str(a->name, b->name, where);
        // Must stop here on a difference, because the switch casts both attachments by the type of
        // a.
        ASSERT_EQ(a->type, b->type) << where;
        switch (a->type)
        {
        case SP_ATTACHMENT_REGION:
        {
            const spRegionAttachment *x = (const spRegionAttachment*)a, *y = (const spRegionAttachment*)b;
            Str(x->path, y->path, where);
            // The two lists must name the fields in the same order, since a failure reports just
            // the position: [5] is the width.
            const float fx[] = {x->x, x->y, x->scaleX, x->scaleY, x->rotation, x->width, x->height};
            const float fy[] = {y->x, y->y, y->scaleX, y->scaleY, y->rotation, y->width, y->height};
            Values(7, fx, 7, fy, where);
            Colour(x->color, y->color, where);
            // The same region object is expected here, not an equal one.
            EXPECT_EQ(x->region, y->region) << where;
            Values(8, x->uvs, 8, y->uvs, where + " uvs");
            Values(8, x->offset, 8, y->offset, where + " offset");
            Sequence(x->sequence, y->sequence, where);
            break;
        }
        // A linked mesh uses the same struct as a mesh, so both go through one case.
        case SP_ATTACHMENT_MESH:
        case SP_ATTACHMENT_LINKED_MESH:
        {
            const spMeshAttachment *x = (const spMeshAttachment*)a, *y = (const spMeshAttachment*)b;
            Str(x->path, y->path, where);
            Vertices(&x->super, &y->super, where);
            // The uvs have no count of their own; they hold two floats per vertex, the same as the
            // world vertices.
            Values(x->super.worldVerticesLength, x->regionUVs, y->super.worldVerticesLength, y->regionUVs, where + " regionUVs");
            // Missing uvs count as 0 elements, so two meshes without them agree, and one with them
            // against one without fails on the count.
            Values(x->uvs ? x->super.worldVerticesLength : 0, x->uvs, y->uvs ? y->super.worldVerticesLength : 0, y->uvs,
                   where + " uvs");
            Values(x->trianglesCount, x->triangles, y->trianglesCount, y->triangles, where + " triangles");
            Values(x->edgesCount, x->edges, y->edgesCount, y->edges, where + " edges");
            EXPECT_EQ(x->hullLength, y->hullLength) << where;
            EXPECT_FLOAT_EQ(x->width, y->width) << where;
            EXPECT_FLOAT_EQ(x->height, y->height) << where;
            Colour(x->color, y->color, where);
            EXPECT_EQ(x->region, y->region) << where;
            // The parents belong to different skeletons, so their addresses cannot match; what is
            // compared is whether there is one.
            EXPECT_EQ(x->parentMesh == 0, y->parentMesh == 0) << where;
            // Tells whether the mesh follows its own deform timelines or those of another mesh, as
            // a linked mesh may. Comparing each pointer with its own attachment makes the answer
            // independent of the addresses.
            EXPECT_EQ(x->super.timelineAttachment == a, y->super.timelineAttachment == b) << where;
            Sequence(x->sequence, y->sequence, where);
            break;
        }
        case SP_ATTACHMENT_BOUNDING_BOX:
            Vertices(&((const spBoundingBoxAttachment*)a)->super, &((const spBoundingBoxAttachment*)b)->super, where);
            Colour(((const spBoundingBoxAttachment*)a)->color, ((const spBoundingBoxAttachment*)b)->color, where);
            break;
        case SP_ATTACHMENT_PATH:
        {
            const spPathAttachment *x = (const spPathAttachment*)a, *y = (const spPathAttachment*)b;
            Vertices(&x->super, &y->super, where);
            Values(x->lengthsCount, x->lengths, y->lengthsCount, y->lengths, where + " lengths");
            // Flags are ints, and the comparison with 0 makes different non-zero values count as
            // the same.
            EXPECT_EQ(x->closed != 0, y->closed != 0) << where;
            EXPECT_EQ(x->constantSpeed != 0, y->constantSpeed != 0) << where;
            break;
        }
        case SP_ATTACHMENT_POINT:
        {
            const spPointAttachment *x = (const spPointAttachment*)a, *y = (const spPointAttachment*)b;
            const float fx[] = {x->x, x->y, x->rotation}, fy[] = {y->x, y->y, y->rotation};
            Values(3, fx, 3, fy, where);
            Colour(x->color, y->color, where);
            break;
        }
        case SP_ATTACHMENT_CLIPPING:
        {
            const spClippingAttachment *x = (const spClippingAttachment*)a, *y = (const spClippingAttachment*)b;
            Vertices(&x->super, &y->super, where);
            // The slots are objects of two skeletons, so the end slot is matched by name; a
            // clipping without one is passed as null, which Str accepts.
            Str(x->endSlot ? x->endSlot->name : 0, y->endSlot ? y->endSlot->name : 0, where);
            break;
        }
        }
    }

    // Entries are looked up by slot and name, so their order within the skin does not matter. The
    // bone and constraint lists are compared by size.
    inline void Skin(const spSkin* a, const spSkin* b)
    {
        std::string where = std::string("skin ") + a->name;
        Str(a->name, b->name, where);
        EXPECT_EQ(a->bones->size, b->bones->size) << where;
        EXPECT_EQ(a->ikConstraints->size, b->ikConstraints->size) << where;
        EXPECT_EQ(a->transformConstraints->size, b->transformConstraints->size) << where;
        EXPECT_EQ(a->pathConstraints->size, b->pathConstraints->size) << where;
        EXPECT_EQ(a->physicsConstraints->size, b->physicsConstraints->size) << where;
        int countA = 0, countB = 0;
        for (const spSkinEntry* e = spSkin_getAttachments(a); e; e = e->next, ++countA)
        {
            const spAttachment* other = spSkin_getAttachment(b, e->slotIndex, e->name);
            // The lookup gives null when b lacks the entry, and the comparison below would read
            // through it.
            ASSERT_TRUE(other) << where << " " << e->name;
            Attachment(e->attachment, other, where + " " + e->name);
        }
        // The lookups above miss what exists only in b: with 3 entries in a and the same 3 plus
        // another in b each lookup succeeds, and 3 against 4 fails here.
        for (const spSkinEntry* e = spSkin_getAttachments(b); e; e = e->next)
            ++countB;
        EXPECT_EQ(countA, countB) << where;
    }

    // Deform and sequence ids carry an attachment's serial number, which differs between readings.
    inline bool SameTarget(const spTimeline* a, const spTimeline* b)
    {
        // The casts of b rest on the caller having checked that both timelines have the same type.
        // Slot index and attachment name stand in for the id.
        if (a->type == SP_TIMELINE_DEFORM)
            return ((const spDeformTimeline*)a)->slotIndex == ((const spDeformTimeline*)b)->slotIndex &&
                   !strcmp(((const spDeformTimeline*)a)->attachment->name, ((const spDeformTimeline*)b)->attachment->name);
        if (a->type == SP_TIMELINE_SEQUENCE)
            return ((const spSequenceTimeline*)a)->slotIndex == ((const spSequenceTimeline*)b)->slotIndex &&
                   !strcmp(((const spSequenceTimeline*)a)->attachment->name, ((const spSequenceTimeline*)b)->attachment->name);
        // The first id holds the property and the bone, slot or constraint it changes, which is
        // enough to tell apart timelines of one type.
        return a->propertyIds[0] == b->propertyIds[0];
    }

    // The number of slots is passed in because a draw order array does not carry its own length.
    inline void Timeline(const spTimeline* a, const spTimeline* b, int slots, const std::string& where)
    {
        ASSERT_EQ(a->type, b->type) << where;
        Values(a->frames->size, a->frames->items, b->frames->size, b->frames->items, where + " frames");
        if (a->type != SP_TIMELINE_DEFORM && a->type != SP_TIMELINE_SEQUENCE)
            Values(a->propertyIdsCount, a->propertyIds, b->propertyIdsCount, b->propertyIds, where + " ids");
        switch (a->type)
        {
        // A null name is a key that clears the slot, and Str handles it.
        case SP_TIMELINE_ATTACHMENT:
            for (int i = 0; i < a->frameCount; ++i)
                Str(((const spAttachmentTimeline*)a)->attachmentNames[i], ((const spAttachmentTimeline*)b)->attachmentNames[i], where);
            return;
        case SP_TIMELINE_DRAWORDER:
            for (int i = 0; i < a->frameCount; ++i)
            {
                const int *x = ((const spDrawOrderTimeline*)a)->drawOrders[i], *y = ((const spDrawOrderTimeline*)b)->drawOrders[i];
                // A null draw order means the setup order, so slot s is expected at place s. With
                // three slots, null and {0, 1, 2} therefore agree, whichever form a reader chose.
                for (int s = 0; s < slots; ++s)
                    EXPECT_EQ(x ? x[s] : s, y ? y[s] : s) << where;
            }
            return;
        case SP_TIMELINE_EVENT:
            for (int i = 0; i < a->frameCount; ++i)
            {
                const spEvent *x = ((const spEventTimeline*)a)->events[i], *y = ((const spEventTimeline*)b)->events[i];
                // The events point to the event data of their own skeleton, so that data is
                // matched by name.
                Str(x->data->name, y->data->name, where);
                EXPECT_EQ(x->intValue, y->intValue) << where;
                EXPECT_FLOAT_EQ(x->floatValue, y->floatValue) << where;
                Str(x->stringValue, y->stringValue, where);
                EXPECT_FLOAT_EQ(x->volume, y->volume) << where;
                EXPECT_FLOAT_EQ(x->balance, y->balance) << where;
            }
            return;
        // What these types key lies in the frames compared above. They have no curves, so they
        // must not reach the cast below.
        case SP_TIMELINE_INHERIT:
        case SP_TIMELINE_SEQUENCE:
        case SP_TIMELINE_PHYSICSCONSTRAINT_RESET:
            return;
        default:
            break;
        }
        // Curve timelines: the readers reserve different Bezier room; the used part must agree.
        const spFloatArray *x = ((const spCurveTimeline*)a)->curves, *y = ((const spCurveTimeline*)b)->curves;
        // Takes the shorter length: with sizes 20 and 38, the first 20 values are compared.
        int used = x->size < y->size ? x->size : y->size;
        Values(used, x->items, used, y->items, where + " curves");
        // Deform keys keep their vertex offsets in one array per frame, outside the frames list.
        // The type of b was found equal above, so its cast holds as well.
        if (a->type == SP_TIMELINE_DEFORM)
            for (int i = 0; i < a->frameCount; ++i)
                Values(((const spDeformTimeline*)a)->frameVertexCount, ((const spDeformTimeline*)a)->frameVertices[i],
                       ((const spDeformTimeline*)b)->frameVertexCount, ((const spDeformTimeline*)b)->frameVertices[i],
                       where + " deform");
    }
}

// Labels come from the names in a, so a is best the reading taken as the reference. An ASSERT that
// fails in this body ends the whole comparison, while one that fails in a helper does not.
inline void ExpectEqualData(const spSkeletonData* a, const spSkeletonData* b)
{
    using namespace skeleton_compare;
    Str(a->hash, b->hash, "hash");
    Str(a->version, b->version, "version");
    const float ha[] = {a->x, a->y, a->width, a->height, a->referenceScale, a->fps};
    const float hb[] = {b->x, b->y, b->width, b->height, b->referenceScale, b->fps};
    Values(6, ha, 6, hb, "header");
    Str(a->imagesPath, b->imagesPath, "images");
    Str(a->audioPath, b->audioPath, "audio");
    // The loop takes its limit from a and indexes b with it, so the counts have to agree first.
    // The lists below follow the same pattern.
    ASSERT_EQ(a->bonesCount, b->bonesCount);
    for (int i = 0; i < a->bonesCount; ++i)
    {
        const spBoneData *x = a->bones[i], *y = b->bones[i];
        std::string where = std::string("bone ") + x->name;
        Str(x->name, y->name, where);
        // The parents are matched by index, as the pointers lead into different skeletons; -1
        // stands for a root bone.
        EXPECT_EQ(x->parent ? x->parent->index : -1, y->parent ? y->parent->index : -1) << where;
        const float fx[] = {x->length, x->x, x->y, x->rotation, x->scaleX, x->scaleY, x->shearX, x->shearY};
        const float fy[] = {y->length, y->x, y->y, y->rotation, y->scaleX, y->scaleY, y->shearX, y->shearY};
        Values(8, fx, 8, fy, where);
        EXPECT_EQ(x->inherit, y->inherit) << where;
        EXPECT_EQ(x->skinRequired != 0, y->skinRequired != 0) << where;
        Colour(x->color, y->color, where);
        Str(x->icon, y->icon, where);
        EXPECT_EQ(x->visible != 0, y->visible != 0) << where;
    }
    ASSERT_EQ(a->slotsCount, b->slotsCount);
    for (int i = 0; i < a->slotsCount; ++i)
    {
        const spSlotData *x = a->slots[i], *y = b->slots[i];
        std::string where = std::string("slot ") + x->name;
        Str(x->name, y->name, where);
        EXPECT_EQ(x->boneData->index, y->boneData->index) << where;
        Str(x->attachmentName, y->attachmentName, where);
        Colour(x->color, y->color, where);
        // The dark colour is optional. Both or neither must have one before the pointers are
        // followed.
        ASSERT_EQ(x->darkColor == 0, y->darkColor == 0) << where;
        if (x->darkColor)
            Colour(*x->darkColor, *y->darkColor, where);
        EXPECT_EQ(x->blendMode, y->blendMode) << where;
        EXPECT_EQ(x->visible != 0, y->visible != 0) << where;
    }
    ASSERT_EQ(a->ikConstraintsCount, b->ikConstraintsCount);
    for (int i = 0; i < a->ikConstraintsCount; ++i)
    {
        const spIkConstraintData *x = a->ikConstraints[i], *y = b->ikConstraints[i];
        Str(x->name, y->name, "ik");
        EXPECT_EQ(x->order, y->order);
        EXPECT_EQ(x->bonesCount, y->bonesCount);
        EXPECT_EQ(x->target->index, y->target->index);
        // Gathered into an int array so that Values can compare them together; "ik flags [1]" in a
        // failure is the bend direction.
        const int ix[] = {x->skinRequired != 0, x->bendDirection, x->compress, x->stretch, x->uniform};
        const int iy[] = {y->skinRequired != 0, y->bendDirection, y->compress, y->stretch, y->uniform};
        Values(5, ix, 5, iy, "ik flags");
        EXPECT_FLOAT_EQ(x->mix, y->mix);
        EXPECT_FLOAT_EQ(x->softness, y->softness);
    }
    ASSERT_EQ(a->transformConstraintsCount, b->transformConstraintsCount);
    for (int i = 0; i < a->transformConstraintsCount; ++i)
    {
        const spTransformConstraintData *x = a->transformConstraints[i], *y = b->transformConstraints[i];
        Str(x->name, y->name, "transform");
        // Both lists have 12 entries, the count given to Values below. A new field has to go into
        // both at the same place, and the count has to grow with them.
        const float fx[] = {x->mixRotate, x->mixX, x->mixY, x->mixScaleX, x->mixScaleY, x->mixShearY, x->offsetRotation,
                            x->offsetX, x->offsetY, x->offsetScaleX, x->offsetScaleY, x->offsetShearY};
        const float fy[] = {y->mixRotate, y->mixX, y->mixY, y->mixScaleX, y->mixScaleY, y->mixShearY, y->offsetRotation,
                            y->offsetX, y->offsetY, y->offsetScaleX, y->offsetScaleY, y->offsetShearY};
        Values(12, fx, 12, fy, "transform values");
        EXPECT_EQ(x->local != 0, y->local != 0);
        EXPECT_EQ(x->relative != 0, y->relative != 0);
        EXPECT_EQ(x->skinRequired != 0, y->skinRequired != 0);
        EXPECT_EQ(x->order, y->order);
    }
    ASSERT_EQ(a->pathConstraintsCount, b->pathConstraintsCount);
    for (int i = 0; i < a->pathConstraintsCount; ++i)
    {
        const spPathConstraintData *x = a->pathConstraints[i], *y = b->pathConstraints[i];
        Str(x->name, y->name, "path");
        // The target of a path constraint is a slot, so this is a slot index, unlike the bone
        // index of the IK target.
        EXPECT_EQ(x->target->index, y->target->index);
        EXPECT_EQ(x->positionMode, y->positionMode);
        EXPECT_EQ(x->spacingMode, y->spacingMode);
        EXPECT_EQ(x->rotateMode, y->rotateMode);
        const float fx[] = {x->offsetRotation, x->position, x->spacing, x->mixRotate, x->mixX, x->mixY};
        const float fy[] = {y->offsetRotation, y->position, y->spacing, y->mixRotate, y->mixX, y->mixY};
        Values(6, fx, 6, fy, "path values");
    }
    ASSERT_EQ(a->physicsConstraintsCount, b->physicsConstraintsCount);
    for (int i = 0; i < a->physicsConstraintsCount; ++i)
    {
        const spPhysicsConstraintData *x = a->physicsConstraints[i], *y = b->physicsConstraints[i];
        Str(x->name, y->name, "physics");
        EXPECT_EQ(x->bone->index, y->bone->index);
        const float fx[] = {x->x, x->y, x->rotate, x->scaleX, x->shearX, x->limit, x->step, x->inertia, x->strength,
                            x->damping, x->massInverse, x->wind, x->gravity, x->mix};
        const float fy[] = {y->x, y->y, y->rotate, y->scaleX, y->shearX, y->limit, y->step, y->inertia, y->strength,
                            y->damping, y->massInverse, y->wind, y->gravity, y->mix};
        Values(14, fx, 14, fy, "physics values");
        // Shows whether each physics value is also driven by global timelines, with the flags
        // reduced to 0 or 1 before they are compared.
        const int gx[] = {x->inertiaGlobal != 0, x->strengthGlobal != 0, x->dampingGlobal != 0, x->massGlobal != 0,
                          x->windGlobal != 0, x->gravityGlobal != 0, x->mixGlobal != 0};
        const int gy[] = {y->inertiaGlobal != 0, y->strengthGlobal != 0, y->dampingGlobal != 0, y->massGlobal != 0,
                          y->windGlobal != 0, y->gravityGlobal != 0, y->mixGlobal != 0};
        Values(7, gx, 7, gy, "physics globals");
    }
    ASSERT_EQ(a->skinsCount, b->skinsCount);
    // Compares whether the default skin comes first, not its address. It reads the first skin, so
    // both skeletons need at least one.
    EXPECT_EQ(a->defaultSkin == a->skins[0], b->defaultSkin == b->skins[0]);
    // Skins are paired by position, so both readings must list them in the same order.
    for (int i = 0; i < a->skinsCount; ++i)
        Skin(a->skins[i], b->skins[i]);
    ASSERT_EQ(a->eventsCount, b->eventsCount);
    for (int i = 0; i < a->eventsCount; ++i)
    {
        // These are the defaults of the event; the values set by a key are compared with its
        // timeline.
        const spEventData *x = a->events[i], *y = b->events[i];
        Str(x->name, y->name, "event");
        EXPECT_EQ(x->intValue, y->intValue);
        EXPECT_FLOAT_EQ(x->floatValue, y->floatValue);
        Str(x->stringValue, y->stringValue, "event string");
        Str(x->audioPath, y->audioPath, "event audio");
        EXPECT_FLOAT_EQ(x->volume, y->volume);
        EXPECT_FLOAT_EQ(x->balance, y->balance);
    }
    ASSERT_EQ(a->animationsCount, b->animationsCount);
    for (int i = 0; i < a->animationsCount; ++i)
    {
        const spAnimation *x = a->animations[i], *y = b->animations[i];
        std::string where = std::string("animation ") + x->name;
        Str(x->name, y->name, where);
        EXPECT_FLOAT_EQ(x->duration, y->duration) << where;
        // Equal sizes are needed because the search below starts from the timelines of a and would
        // not notice extra ones in b.
        ASSERT_EQ(x->timelines->size, y->timelines->size) << where;
        // The two formats list the timelines of a group in different orders: match by property.
        for (int t = 0; t < x->timelines->size; ++t)
        {
            const spTimeline* tx = x->timelines->items[t];
            const spTimeline* ty = 0;
            // Stops at the first match. The type is tested before SameTarget, which casts both
            // timelines by the type of the first.
            for (int u = 0; u < y->timelines->size && !ty; ++u)
                if (y->timelines->items[u]->type == tx->type && SameTarget(tx, y->timelines->items[u]))
                    ty = y->timelines->items[u];
            // Without a partner there is nothing to compare, and Timeline would read through null.
            ASSERT_TRUE(ty) << where << " timeline " << t;
            // The label ends in the number of the timeline type, not in its position in the list.
            Timeline(tx, ty, a->slotsCount, where + " timeline " + std::to_string(tx->type));
        }
    }
}

#endif
