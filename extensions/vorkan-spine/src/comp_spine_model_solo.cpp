// The forms of the shared late-update steps for models that animate alone,
// at full detail, without IK targets or bone game objects. The groups, IK
// and bone units replace these functions with their own.
#include "comp_spine_model.h"

namespace dmSpine
{
    void BeginGroupFrame(SpineModelWorld*) {}
    void AssignAnimationGroup(SpineModelWorld*, SpineModelComponent* component) { component->m_AnimationGroup = 0; }
    void UpdateAnimationGroups(SpineModelWorld*, float) {}
    void ErasePendingGroups(SpineModelWorld* world) { world->m_GroupsPendingErase.SetSize(0); }
    void LeaveAnimationGroup(SpineModelWorld*, SpineModelComponent* component) { component->m_AnimationGroup = 0; }
    void DestroyAnimationGroups(SpineModelWorld* world) { world->m_AnimationGroups.Clear(); }
    bool SkipFrameForLod(SpineModelWorld*, const SpineModelComponent*) { return false; }
    void UpdateRenderHash(SpineModelComponent* component) { component->m_Flags &= ~SPINE_FLAG_RENDER_HASH_DIRTY; }
}
