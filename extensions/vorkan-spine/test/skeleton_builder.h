// Builds skeleton data in code for tests and benchmarks.
#ifndef SPINE_TEST_SKELETON_BUILDER_H
#define SPINE_TEST_SKELETON_BUILDER_H

#include <string.h>

#include <vector>

#include "spine/Animation.h"
#include "spine/Attachment.h"
#include "spine/Constraints.h"

// Collects bones, slots, skins, attachments, constraints, events and animations, and Build hands
// them over as one skeleton data. Parts refer to each other by index in the order they were added,
// so a bone must exist before its children, slots and constraints, and a slot before a path
// constraint or clipping end that names it. The adding methods return the new object, so a test
// can set further fields before Build. Build empties the lists, and the default skin then belongs
// to the returned data, so a builder serves for one skeleton.
class SkeletonBuilder
{
public:
    // Adding the default skin first puts it at index 0 of the skins.
    SkeletonBuilder() { m_DefaultSkin = AddSkin("default"); }

    // A negative parent makes a root. Since a parent has to be in the list already, parents come
    // before their children, the order in which the runtime updates bones.
    spBoneData* Bone(const char* name, int parent, float x, float y, float rotation, float length)
    {
        spBoneData* bone = spBoneData_create((int)m_Bones.size(), name, parent >= 0 ? m_Bones[parent] : 0);
        bone->x = x;
        bone->y = y;
        bone->rotation = rotation;
        bone->length = length;
        m_Bones.push_back(bone);
        return bone;
    }

    // The order of the calls is also the setup draw order. A null attachment name leaves the slot
    // empty in the setup pose.
    spSlotData* Slot(const char* name, int bone, const char* attachmentName = 0)
    {
        spSlotData* slot = spSlotData_create((int)m_Slots.size(), name, m_Bones[bone]);
        spSlotData_setAttachmentName(slot, attachmentName);
        m_Slots.push_back(slot);
        return slot;
    }

    spSkin* AddSkin(const char* name)
    {
        m_Skins.push_back(spSkin_create(name));
        return m_Skins.back();
    }

    spSkin* DefaultSkin() { return m_DefaultSkin; }

    // Goes into the default skin unless another one is given.
    spRegionAttachment* Region(int slot, const char* name, float width, float height, float x = 0, float y = 0,
                               spSkin* skin = 0)
    {
        spRegionAttachment* region = spRegionAttachment_create(name);
        region->width = width;
        region->height = height;
        region->x = x;
        region->y = y;
        region->region = UnitRegion();
        // Works out the corner offsets and uvs from the fields set above, so it must come after
        // them. A test that changes size, position or rotation on the returned region has to call
        // it again.
        spRegionAttachment_updateRegion(region);
        Place(skin, slot, name, &region->super);
        return region;
    }

    // Unweighted mesh; uvs equal the region uvs.
    spMeshAttachment* Mesh(int slot, const char* name, const std::vector<float>& vertices,
                           const std::vector<unsigned short>& triangles)
    {
        spMeshAttachment* mesh = spMeshAttachment_create(name);
        // The same numbers serve as position and as uvs: the vertex (0.5, 1) is also sampled at
        // (0.5, 1). They are copied three times because the mesh frees these arrays one by one.
        SetVertices(&mesh->super, vertices);
        mesh->regionUVs = Copy(vertices);
        mesh->uvs = Copy(vertices);
        // Counts indices, not triangles: a quad of two triangles gives 6.
        mesh->trianglesCount = (int)triangles.size();
        mesh->triangles = (unsigned short*)_spMalloc(sizeof(unsigned short) * triangles.size(), __FILE__, __LINE__);
        memcpy(mesh->triangles, triangles.data(), sizeof(unsigned short) * triangles.size());
        Place(0, slot, name, &mesh->super.super);
        return mesh;
    }

    spClippingAttachment* Clipping(int slot, const char* name, const std::vector<float>& polygon, int endSlot)
    {
        spClippingAttachment* clip = spClippingAttachment_create(name);
        SetVertices(&clip->super, polygon);
        // With a negative endSlot the clipping has no end slot and runs to the end of the draw
        // order.
        clip->endSlot = endSlot >= 0 ? m_Slots[endSlot] : 0;
        Place(0, slot, name, &clip->super.super);
        return clip;
    }

    spBoundingBoxAttachment* BoundingBox(int slot, const char* name, const std::vector<float>& polygon)
    {
        spBoundingBoxAttachment* box = spBoundingBoxAttachment_create(name);
        SetVertices(&box->super, polygon);
        Place(0, slot, name, &box->super.super);
        return box;
    }

    // Open path of cubic curves; vertices hold (handle, point, handle) triples.
    spPathAttachment* Path(int slot, const char* name, const std::vector<float>& vertices,
                           const std::vector<float>& lengths, bool closed)
    {
        // A point takes six floats, so a path with two points has 12. The lengths are stored as
        // given and not measured from the vertices.
        spPathAttachment* path = spPathAttachment_create(name);
        SetVertices(&path->super, vertices);
        path->lengthsCount = (int)lengths.size();
        path->lengths = Copy(lengths);
        path->closed = closed ? SP_TRUE : SP_FALSE;
        Place(0, slot, name, &path->super.super);
        return path;
    }

    spIkConstraintData* Ik(const char* name, std::vector<int> bones, int target, float mix, int bendDirection = 1)
    {
        spIkConstraintData* ik = spIkConstraintData_create(name);
        SetBones(ik, bones);
        ik->target = m_Bones[target];
        ik->mix = mix;
        ik->bendDirection = bendDirection;
        // The constraint kinds share one counter, as the runtime sorts them together: an IK, a
        // physics and a transform constraint added in turn get 0, 1 and 2, without gaps or
        // repeats.
        ik->order = NextOrder();
        m_Ik.push_back(ik);
        return ik;
    }

    // The mixes and offsets are not set here; the caller sets those it needs on the returned data.
    spTransformConstraintData* Transform(const char* name, std::vector<int> bones, int target)
    {
        spTransformConstraintData* transform = spTransformConstraintData_create(name);
        SetBones(transform, bones);
        transform->target = m_Bones[target];
        transform->order = NextOrder();
        m_Transform.push_back(transform);
        return transform;
    }

    spPathConstraintData* PathConstraint(const char* name, std::vector<int> bones, int targetSlot)
    {
        spPathConstraintData* path = spPathConstraintData_create(name);
        SetBones(path, bones);
        // The target is a slot and not a bone, because the path to follow is an attachment in that
        // slot.
        path->target = m_Slots[targetSlot];
        path->order = NextOrder();
        m_Path.push_back(path);
        return path;
    }

    spPhysicsConstraintData* Physics(const char* name, int bone)
    {
        spPhysicsConstraintData* physics = spPhysicsConstraintData_create(name);
        physics->bone = m_Bones[bone];
        physics->order = NextOrder();
        // These values give a working spring, but x, y, rotate, scaleX and shearX are not set, so
        // the caller chooses what the constraint moves.
        physics->step = 1.0f / 60;
        physics->mix = 1;
        physics->limit = 5000;
        physics->inertia = 1;
        physics->strength = 100;
        physics->damping = 1;
        physics->massInverse = 1;
        m_Physics.push_back(physics);
        return physics;
    }

    spEventData* Event(const char* name)
    {
        m_Events.push_back(spEventData_create(name));
        return m_Events.back();
    }

    spAnimation* Animation(const char* name, std::vector<spTimeline*> timelines, float duration)
    {
        // One place more than needed keeps the capacity above zero for an animation without
        // timelines.
        spTimelineArray* array = spTimelineArray_create((int)timelines.size() + 1);
        for (spTimeline* timeline : timelines)
            spTimelineArray_add(array, timeline);
        // The array must be full by now, since the animation gathers the property ids of its
        // timelines when it is created.
        m_Animations.push_back(spAnimation_create(name, array, duration));
        return m_Animations.back();
    }

    // Hands everything built so far to a new skeleton data.
    spSkeletonData* Build()
    {
        spSkeletonData* data = spSkeletonData_create();
        data->referenceScale = 100;
        data->defaultSkin = m_DefaultSkin;
        data->bones = Take(m_Bones, &data->bonesCount);
        data->slots = Take(m_Slots, &data->slotsCount);
        data->skins = Take(m_Skins, &data->skinsCount);
        data->events = Take(m_Events, &data->eventsCount);
        data->animations = Take(m_Animations, &data->animationsCount);
        data->ikConstraints = Take(m_Ik, &data->ikConstraintsCount);
        data->transformConstraints = Take(m_Transform, &data->transformConstraintsCount);
        data->pathConstraints = Take(m_Path, &data->pathConstraintsCount);
        data->physicsConstraints = Take(m_Physics, &data->physicsConstraintsCount);
        return data;
    }

    // The whole texture as one untrimmed region: any attachment size scales it.
    static spTextureRegion* UnitRegion()
    {
        // A single static object shared by the region attachments made here; it outlives them, and
        // nothing has to free it.
        static spTextureRegion region = {0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1};
        return &region;
    }

private:
    template <typename T>
    static T* Copy(const std::vector<T>& values)
    {
        // Allocated with the runtime's allocator because the runtime frees it. An empty list still
        // gets room for one element.
        T* copy = (T*)_spMalloc(sizeof(T) * (values.empty() ? 1 : values.size()), __FILE__, __LINE__);
        if (!values.empty())
            memcpy(copy, values.data(), sizeof(T) * values.size());
        return copy;
    }

    template <typename T>
    static T** Take(std::vector<T*>& items, int* count)
    {
        *count = (int)items.size();
        T** list = Copy(items);
        // Drops the pointers without freeing the objects, which now belong to the skeleton data.
        items.clear();
        return list;
    }

    static void SetVertices(spVertexAttachment* attachment, const std::vector<float>& vertices)
    {
        attachment->vertices = Copy(vertices);
        attachment->verticesCount = (int)vertices.size();
        // Equal to the vertex count because no bones are set: an unweighted x, y pair gives one
        // world pair, so a quad has 8 in both.
        attachment->worldVerticesLength = (int)vertices.size();
    }

    // A template because the IK, transform and path constraint data have the same two fields but
    // no common base.
    template <typename T>
    void SetBones(T* data, const std::vector<int>& bones)
    {
        data->bonesCount = (int)bones.size();
        data->bones = (spBoneData**)_spMalloc(sizeof(spBoneData*) * bones.size(), __FILE__, __LINE__);
        for (size_t i = 0; i < bones.size(); ++i)
            data->bones[i] = m_Bones[bones[i]];
    }

    void Place(spSkin* skin, int slot, const char* name, spAttachment* attachment)
    {
        spSkin_setAttachment(skin ? skin : m_DefaultSkin, slot, name, attachment);
    }

    int NextOrder() { return m_Order++; }

    std::vector<spBoneData*> m_Bones;
    std::vector<spSlotData*> m_Slots;
    std::vector<spSkin*> m_Skins;
    std::vector<spEventData*> m_Events;
    std::vector<spAnimation*> m_Animations;
    std::vector<spIkConstraintData*> m_Ik;
    std::vector<spTransformConstraintData*> m_Transform;
    std::vector<spPathConstraintData*> m_Path;
    std::vector<spPhysicsConstraintData*> m_Physics;
    spSkin* m_DefaultSkin;
    int m_Order = 0;
};

#endif
