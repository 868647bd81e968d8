// The demo game's skeleton, built in code: a three-bone crane arm with one
// coloured region per bone and a looping "swing" animation with an event.
#ifndef DM_SPINE_DEMO_SKELETON_H
#define DM_SPINE_DEMO_SKELETON_H

#include "spine/SkeletonData.h"

namespace dmSpine
{
    // The caller disposes the result with spSkeletonData_dispose.
    spSkeletonData* CreateDemoSkeletonData();
}

#endif
