#ifndef DM_RENDER_DISPLAY_PROFILES_H
#define DM_RENDER_DISPLAY_PROFILES_H

// Named screen configurations chosen by window size, aspect and device
// model, for picking GUI layouts.

#include <stdint.h>

#include "dlib/hash.h"
#include "render/render.h"

namespace dmRender
{
    struct DisplayProfiles;
    typedef DisplayProfiles* HDisplayProfiles;

    struct DisplayProfilesParams
    {
        dmRenderDDF::DisplayProfiles* m_DisplayProfilesDDF;
        HashValue64                   m_NameHash;
    };

    struct DisplayProfileDesc
    {
        uint32_t m_Width;
        uint32_t m_Height;
        uint32_t m_Dpi;
    };

    HDisplayProfiles NewDisplayProfiles();
    uint32_t SetDisplayProfiles(HDisplayProfiles profiles, DisplayProfilesParams& params);
    void DeleteDisplayProfiles(HDisplayProfiles profiles);
    // The id of the best-fitting profile (among 'choices' when given), 0 when none qualifies.
    HashValue64 GetOptimalDisplayProfile(HDisplayProfiles profiles, uint32_t width, uint32_t height, uint32_t dpi,
                                         const dmArray<HashValue64>* choices);
    Result GetDisplayProfileDesc(HDisplayProfiles profiles, HashValue64 id, DisplayProfileDesc& desc_out);
    bool GetAutoLayoutSelection(HDisplayProfiles profiles);
}

#endif
