// What a game does with skeleton data a spine scene accepts, for the fuzz
// targets: the scene's reading and state data, then a spine model's and a
// GUI spine node's skeletons posed over frames as their late updates pose
// them (tracks played, skins copied, added, cleared and set, attachments,
// slot colours, IK targets and physics nudges as the scripts change them),
// with the vertices of every generator written each frame; then the scene
// recreated in place from a second file, the owners rebuilt on it.
//
// Input: a little-endian u32 length, the first file of that length (cut to
// what follows), then the second file.
#ifndef SPINE_FUZZ_DRIVE_H
#define SPINE_FUZZ_DRIVE_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <dlib/array.h>
#include <dlib/log.h>
#include <dlib/vmath.h>

#include "../test/test_texture_set.h"
#include "spine/AnimationState.h"
#include "spine/Constraints.h"
#include "spine/Skeleton.h"
#include "spine/SkeletonClipping.h"
#include "spine/SkeletonData.h"
#include "spine_loader.h"
#include "spine_vertices.h"

namespace spinefuzz
{
    // The path that picks the reader (".skelc": binary, else JSON).
    typedef const char* (*PathOf)(const uint8_t* bytes, uint32_t size);

    struct Scene
    {
        spSkeletonData*       data;
        spAnimationStateData* stateData;
    };

    // A spine model or a GUI spine node.
    struct Owner
    {
        spSkeleton*       skeleton;
        spAnimationState* state;
        bool              gui;
    };

    struct Buffers
    {
        dmArray<dmSpine::SpineVertex>          vertices;
        dmArray<dmSpine::GuiSpineVertex>       guiVertices;
        dmArray<uint32_t>                      indices;
        dmArray<dmSpine::SpineDrawDesc>        descs;
        dmArray<dmSpine::SpineIndexedDrawDesc> indexedDescs;
        dmArray<dmSpine::SpineIndexedDrawDesc> mergedDescs;
        dmArray<float>                         scratch;
    };

    // The images of the seeds' skeletons.
    inline std::vector<std::string> Images()
    {
        std::vector<std::string> names = RichImages();
        for (const char* name : {"base", "boom", "jib", "arm", "part"})
            names.push_back(name);
        return names;
    }

    inline uint32_t Hash(const uint8_t* bytes, uint32_t size)
    {
        uint32_t h = 2166136261u;
        for (uint32_t i = 0; i < size; ++i)
            h = (h ^ bytes[i]) * 16777619u;
        return h;
    }

    inline bool Read(TestLoader* atlas, PathOf path_of, const uint8_t* bytes, uint32_t size, Scene* out)
    {
        out->data = dmSpine::ReadSkeletonData(atlas->loader, path_of(bytes, size), bytes, size);
        if (!out->data)
            return false;
        out->stateData = spAnimationStateData_create(out->data);
        out->stateData->defaultMix = 0.1f;
        return true;
    }

    inline void Dispose(Scene* scene)
    {
        spAnimationStateData_dispose(scene->stateData);
        spSkeletonData_dispose(scene->data);
    }

    inline void Create(Owner* o, const Scene& scene, uint32_t seed, bool gui)
    {
        spSkeletonData* data = scene.data;
        o->gui = gui;
        o->skeleton = spSkeleton_create(data);
        spSkin* skin = data->skinsCount > 0 && (seed & 1) ? data->skins[seed % data->skinsCount] : data->defaultSkin;
        spSkeleton_setSkin(o->skeleton, skin);
        spSkeleton_setSlotsToSetupPose(o->skeleton);
        o->state = spAnimationState_create(scene.stateData);
        spSkeleton_setToSetupPose(o->skeleton);
        spSkeleton_updateWorldTransform(o->skeleton, gui ? SP_PHYSICS_NONE : SP_PHYSICS_UPDATE);
    }

    inline void Destroy(Owner* o)
    {
        spAnimationState_dispose(o->state);
        spSkeleton_dispose(o->skeleton);
    }

    // Tracks as spine.play_anim and gui.play_spine_anim set them.
    inline void Play(Owner* o, const spSkeletonData* data, uint32_t seed)
    {
        if (data->animationsCount == 0)
            return;
        static const float RATES[] = {1.0f, 2.0f, -1.0f, 0.0f};
        const int tracks = data->animationsCount < 3 ? data->animationsCount : 3;
        for (int t = 0; t < tracks; ++t)
        {
            const uint32_t s = seed >> (3 * t);
            spAnimation* animation = data->animations[(s + (uint32_t)t) % (uint32_t)data->animationsCount];
            spTrackEntry* entry = spAnimationState_setAnimation(o->state, t, animation, s & 1);
            if (!entry)
                continue;
            entry->reverse = (s >> 1) & 1;
            entry->mixDuration = 0.1f * (float)t;
            entry->trackTime = (s & 4) ? entry->animationEnd * 0.5f : entry->animationStart;
            entry->mixBlend = (spMixBlend)((s >> 2) & 3);
            entry->timeScale = RATES[(s >> 4) & 3];
            entry->alpha = (s & 8) ? 0.5f : 1.0f;
        }
    }

    // One late update and the vertices the owner's renderer writes.
    inline void Frame(Owner* o, float dt, spSkeletonClipping* clipper, Buffers* b)
    {
        spAnimationState_update(o->state, dt);
        spAnimationState_apply(o->state, o->skeleton);
        spSkeleton_update(o->skeleton, dt);
        spSkeleton_updateWorldTransform(o->skeleton, SP_PHYSICS_UPDATE);
        const dmVMath::Matrix4 transform = dmVMath::Matrix4::identity();
        const dmVMath::Vector4 tint(1.0f, 1.0f, 1.0f, 1.0f);
        if (o->gui)
        {
            b->guiVertices.SetSize(0);
            dmSpine::GenerateVertexData(b->guiVertices, o->skeleton, clipper, transform, tint, 0);
            return;
        }
        dmSpine::SpineModelBounds bounds;
        dmSpine::GetSkeletonBounds(o->skeleton, bounds, b->scratch);
        b->vertices.SetSize(0);
        b->indices.SetSize(0);
        b->indexedDescs.SetSize(0);
        b->mergedDescs.SetSize(0);
        dmSpine::GenerateIndexedVertexData(b->vertices, b->indices, o->skeleton, clipper, transform, tint, &b->indexedDescs,
                                           b->scratch);
        dmSpine::MergeIndexedDrawDescs(b->indexedDescs, b->mergedDescs);
        // An animation group's copy: plain triangles.
        b->vertices.SetSize(0);
        b->descs.SetSize(0);
        const uint32_t estimate = dmSpine::CalcVertexBufferSize(o->skeleton, clipper, 0);
        if (b->vertices.Capacity() < estimate)
            b->vertices.SetCapacity(estimate);
        dmSpine::GenerateVertexData(b->vertices, o->skeleton, clipper, transform, tint, &b->descs);
    }

    // What scripts change between frames: skins of the shared data, the
    // second owner's skin, an attachment, a slot colour, IK targets and
    // physics nudges.
    inline void Change(const Scene& scene, Owner* owners, int count, uint32_t seed)
    {
        spSkeletonData* data = scene.data;
        if (data->skinsCount > 0)
        {
            const uint32_t n = (uint32_t)data->skinsCount;
            spSkin* a = data->skins[seed % n];
            spSkin* b = data->skins[(seed / 7) % n];
            spSkeletonData_copySkin(data, a, b);
            spSkeletonData_addSkin(data, b, a);
            spSkeleton_setSkin(owners[count - 1].skeleton, b);
            spSkeleton_setSlotsToSetupPose(owners[count - 1].skeleton);
            spAnimationState_apply(owners[count - 1].state, owners[count - 1].skeleton);
            spSkeleton_updateWorldTransform(owners[count - 1].skeleton, SP_PHYSICS_NONE);
            spSkeletonData_clearSkin(data, data->skins[(seed / 13) % n]);
        }
        for (int i = 0; i < count; ++i)
        {
            spSkeleton* skeleton = owners[i].skeleton;
            if (skeleton->slotsCount > 0)
            {
                spSlot* slot = skeleton->slots[(seed >> 3) % (uint32_t)skeleton->slotsCount];
                spColor_setFromFloats(&slot->color, 0.5f, 1.0f, 0.25f, 0.75f);
                const spSkin* skin = data->skinsCount > 0 ? data->skins[(seed >> 5) % (uint32_t)data->skinsCount] : 0;
                const spSkinEntry* entry = skin ? spSkin_getAttachments(skin) : 0;
                spSkeleton_setAttachment(skeleton, slot->data->name, entry ? entry->name : 0);
            }
            for (int k = 0; k < skeleton->ikConstraintsCount; ++k)
            {
                spBone* target = skeleton->ikConstraints[k]->target;
                target->x = 12.5f * (float)k;
                target->y = -4.0f;
            }
            spSkeleton_physicsTranslate(skeleton, 3.0f, -2.0f);
            spSkeleton_physicsRotate(skeleton, 1.0f, 1.0f, 30.0f);
        }
    }

    inline void Pose(const Scene& scene, Owner* owners, int count, uint32_t seed, spSkeletonClipping* clipper, Buffers* b)
    {
        static const float STEPS[] = {1.0f / 60.0f, 0.25f, 0.0f, 1.0f / 30.0f, 2.0f, 1.0f / 60.0f};
        for (int i = 0; i < count; ++i)
            Play(&owners[i], scene.data, seed + (uint32_t)i);
        for (uint32_t f = 0; f < sizeof(STEPS) / sizeof(STEPS[0]); ++f)
        {
            if (f == 3)
                Change(scene, owners, count, seed);
            for (int i = 0; i < count; ++i)
                Frame(&owners[i], STEPS[f], clipper, b);
        }
    }

    inline int Run(PathOf path_of, const uint8_t* bytes, size_t size)
    {
        static TestLoader* atlas = 0;
        static spSkeletonClipping* clipper = 0;
        if (!atlas)
        {
            dmLogSetLevel(LOG_SEVERITY_FATAL);
            atlas = new TestLoader(Images());
            clipper = spSkeletonClipping_create();
        }
        if (size < 4 || size > 0x7FFFFFFF)
            return 0;
        const uint32_t rest = (uint32_t)size - 4;
        uint32_t first = (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
        if (first > rest)
            first = rest;
        const uint8_t* a = bytes + 4;
        const uint8_t* second = a + first;
        const uint32_t second_size = rest - first;

        Scene scene;
        if (!Read(atlas, path_of, a, first, &scene))
            return 0;
        const uint32_t seed = Hash(bytes, (uint32_t)size);
        Buffers buffers;
        Owner owners[2];
        Create(&owners[0], scene, seed, false);
        Create(&owners[1], scene, seed >> 1, true);
        Pose(scene, owners, 2, seed, clipper, &buffers);

        // Recreated in place: on success the owners are rebuilt on the new
        // data, else they go on with the old.
        Scene fresh;
        if (Read(atlas, path_of, second, second_size, &fresh))
        {
            for (Owner& o : owners)
                Destroy(&o);
            Dispose(&scene);
            scene = fresh;
            Create(&owners[0], scene, seed >> 2, false);
            Create(&owners[1], scene, seed >> 3, true);
        }
        Pose(scene, owners, 2, seed >> 4, clipper, &buffers);
        for (Owner& o : owners)
            Destroy(&o);
        Dispose(&scene);
        return 0;
    }
}

#endif
