// What scripts change on a spine model besides playback: properties,
// skins, slots, IK targets, bone game objects, physics nudges and
// constants. Names are hashes resolved in the scene in use; a missing name
// is logged and the operation returns false.
#ifndef DM_COMP_SPINE_MODEL_PROPERTIES_H
#define DM_COMP_SPINE_MODEL_PROPERTIES_H

#include <dlib/vmath.h>
#include <gameobject/gameobject.h>

#include "comp_spine_model.h"

namespace dmSpine
{
    // Skin hashes: 0 names the data's default skin.
    bool CompSpineModelSetSkin(SpineModelComponent* component, HashValue64 skin_id);
    // Clearing changes the scene's shared data: every skeleton of it that
    // showed a freed attachment returns those slots to their setup pose.
    bool CompSpineModelClearSkin(SpineModelComponent* component, HashValue64 skin_id);
    bool CompSpineModelCopySkin(SpineModelComponent* component, HashValue64 to_skin_id, HashValue64 from_skin_id);
    bool CompSpineModelAddSkin(SpineModelComponent* component, HashValue64 to_skin_id, HashValue64 from_skin_id);

    bool CompSpineModelSetSlotColor(SpineModelComponent* component, HashValue64 slot_id, const dmVMath::Vector4& color);
    // attachment_id 0 empties the slot.
    bool CompSpineModelSetAttachment(SpineModelComponent* component, HashValue64 slot_id, HashValue64 attachment_id);

    // target_id 0 removes the constraint's first game-object target. A
    // target game object deleted later is dropped at the next update.
    bool CompSpineModelSetIKTargetInstance(SpineModelComponent* component, HashValue64 constraint_id, HashValue64 target_id);
    // Used by the next posing update only.
    bool CompSpineModelSetIKTargetPosition(SpineModelComponent* component, HashValue64 constraint_id, const dmVMath::Point3& position);
    bool CompSpineModelResetIKTarget(SpineModelComponent* component, HashValue64 constraint_id);

    // The id of the game object that follows the bone.
    bool CompSpineModelGetBone(SpineModelComponent* component, HashValue64 bone_id, HashValue64* out_id);

    void CompSpineModelPhysicsTranslate(SpineModelComponent* component, const dmVMath::Point3& offset);
    void CompSpineModelPhysicsRotate(SpineModelComponent* component, const dmVMath::Point3& center, float degrees);
    bool CompSpineModelResetConstant(SpineModelComponent* component, HashValue64 constant_id);

    // Component type callbacks.
    dmGameObject::PropertyResult CompSpineModelGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                           dmGameObject::PropertyDesc& out);
    dmGameObject::PropertyResult CompSpineModelSetProperty(const dmGameObject::ComponentSetPropertyParams& params);
    // Builds the bone game objects scheduled by a scene change or reload.
    dmGameObject::UpdateResult CompSpineModelPostUpdate(const dmGameObject::ComponentsPostUpdateParams& params);
}

#endif
