// The forms of the shared late-update steps for models without IK targets
// or bone game objects. The IK and bone units replace these functions with
// their own.
#include "comp_spine_model.h"

namespace dmSpine
{
    void ApplyIKTargets(SpineModelComponent*) {}
    bool CreateBoneGameObjects(SpineModelComponent* component) { return component->m_BoneInstances.Empty(); }
    void UpdateBoneGameObjects(SpineModelComponent*) {}
}
