// The skeleton data built in code for the demo and tests. Main thread.

#include "spine_demo_skeleton.h"

#include "spine/Animation.h"
#include "spine/Attachment.h"

namespace dmSpine
{
    // Builds a complete skeleton from a small table, without reading a file. A row's position in
    // SEGMENTS serves as bone index, slot index and timeline target, and each bone hangs from the
    // one before it. CreateDemoSkeletonData fills bones, slots, skin and events first, since
    // CreateSwing reads the event data.
    struct ArmSegment
    {
        const char* name;
        float length, rotation, width;
        spColor color;
        float swing; // degrees of the swing at its extreme
    };

    // Rotations are relative to the parent, so the arm at rest points to 90, then 90 - 60 = 30,
    // then 30 - 30 = 0 degrees. Parents must come before their children.
    static const ArmSegment SEGMENTS[] = {
        {"base", 120, 90, 40, {0.95f, 0.65f, 0.15f, 1}, 10},
        {"boom", 100, -60, 28, {0.85f, 0.25f, 0.2f, 1}, -25},
        {"jib", 70, -30, 18, {0.25f, 0.55f, 0.9f, 1}, 40},
    };
    static const int SEGMENT_COUNT = sizeof(SEGMENTS) / sizeof(SEGMENTS[0]);
    static const float SWING_DURATION = 2.0f;

    // Untextured regions span the whole (white) texture.
    static spTextureRegion g_WholeTexture = {0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1};

    template <typename T>
    static T** NewList(int count)
    {
        return SP_CALLOC(T*, count);
    }

    // Needs data->events[0] to exist already.
    static spAnimation* CreateSwing(spSkeletonData* data)
    {
        spTimelineArray* timelines = spTimelineArray_create(SEGMENT_COUNT + 1);
        for (int i = 0; i < SEGMENT_COUNT; ++i)
        {
            spRotateTimeline* rotate = spRotateTimeline_create(3, 0, i);
            // Each bone starts at 0, reaches its swing after 1 second and is back at 0 after 2, so
            // the loop has no jump.
            spCurveTimeline1_setFrame(&rotate->super, 0, 0, 0);
            spCurveTimeline1_setFrame(&rotate->super, 1, SWING_DURATION / 2, SEGMENTS[i].swing);
            spCurveTimeline1_setFrame(&rotate->super, 2, SWING_DURATION, 0);
            spTimelineArray_add(timelines, &rotate->super.super);
        }
        spEventTimeline* events = spEventTimeline_create(1);
        // The event fires at the peak of the swing, halfway through.
        spEvent* event = spEvent_create(SWING_DURATION / 2, data->events[0]);
        event->intValue = data->events[0]->intValue;
        spEventTimeline_setFrame(events, 0, event);
        spTimelineArray_add(timelines, &events->super);
        return spAnimation_create("swing", timelines, SWING_DURATION);
    }

    spSkeletonData* CreateDemoSkeletonData()
    {
        spSkeletonData* data = spSkeletonData_create();
        data->referenceScale = 100;
        data->bonesCount = SEGMENT_COUNT;
        data->bones = NewList<spBoneData>(SEGMENT_COUNT);
        data->slotsCount = SEGMENT_COUNT;
        data->slots = NewList<spSlotData>(SEGMENT_COUNT);
        data->skinsCount = 1;
        data->skins = NewList<spSkin>(1);
        data->skins[0] = data->defaultSkin = spSkin_create("default");
        for (int i = 0; i < SEGMENT_COUNT; ++i)
        {
            const ArmSegment& segment = SEGMENTS[i];
            spBoneData* parent = i > 0 ? data->bones[i - 1] : 0;
            spBoneData* bone = data->bones[i] = spBoneData_create(i, segment.name, parent);
            bone->length = segment.length;
            bone->rotation = segment.rotation;
            // A child starts at the tip of its parent: the boom sits at x = 120, the length of the
            // base.
            bone->x = parent ? parent->length : 0;
            spSlotData* slot = data->slots[i] = spSlotData_create(i, segment.name, bone);
            spSlotData_setAttachmentName(slot, segment.name);
            spRegionAttachment* region = spRegionAttachment_create(segment.name);
            // The region is centred on its position, so half the length makes it cover the bone
            // from 0 to its full length.
            region->x = segment.length / 2;
            region->width = segment.length;
            region->height = segment.width;
            region->color = segment.color;
            region->region = &g_WholeTexture;
            // Called after size, position and region are set, because the corner offsets and UVs
            // are computed from them.
            spRegionAttachment_updateRegion(region);
            spSkin_setAttachment(data->defaultSkin, i, segment.name, &region->super);
        }
        data->eventsCount = 1;
        data->events = NewList<spEventData>(1);
        data->events[0] = spEventData_create("swing_peak");
        data->events[0]->intValue = 1;
        data->animationsCount = 1;
        data->animations = NewList<spAnimation>(1);
        data->animations[0] = CreateSwing(data);
        return data;
    }
}
