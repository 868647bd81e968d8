// The forms of the shared late-update steps that the rendering unit
// replaces with its own.
#include "comp_spine_model.h"

namespace dmSpine
{
    void UpdateRenderHash(SpineModelComponent* component) { component->m_Flags &= ~SPINE_FLAG_RENDER_HASH_DIRTY; }
}
