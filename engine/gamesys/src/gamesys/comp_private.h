#ifndef DM_GAMESYS_COMP_PRIVATE_H
#define DM_GAMESYS_COMP_PRIVATE_H

// Helpers of the game-system components besides those of
// component_support.h: scene inspection and render resource types.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hash.h"
#include "dlib/hashtable.h"
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_traversal.h"
#include "gamesys/component_support.h"
#include "render/render.h"

namespace dmGameSystem
{
    // One vector-like property of a scene inspection.
    void SetNodePropertyV4(dmGameObject::SceneNodeProperty& p, const char* name, dmGameObject::SceneNodePropertyType type,
                           const dmVMath::Vector4& v);

    // Scene inspection of a component whose only property is "enabled".
    void IterateEnabledProperty(dmGameObject::SceneNodePropertyIterator* it, dmGameObject::SceneNode* node,
                                bool (*is_enabled)(const dmGameObject::SceneNode* node));

    // "materialc" 1, "render_targetc" 2, "computec" 3, else 0.
    uint32_t ResourcePathToRenderResourceType(const char* path);
}

#endif
