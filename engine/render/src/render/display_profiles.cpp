// Display profiles and the choice of the profile that fits a window best.
#include "render/display_profiles.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "dlib/array.h"
#include "dlib/sys.h"

namespace dmRender
{
    // Keeps named profiles with their screen qualifiers and scores the qualifiers against a window
    // to pick a profile id. SetDisplayProfiles copies a loaded description into one shared
    // qualifier array that the profiles point into; GetOptimalDisplayProfile walks the profiles
    // for the lowest score, and the id it returns can be passed to GetDisplayProfileDesc for a
    // size. FreeQualifiers releases the copied model strings, both before a refill and at
    // deletion. A new handle holds no profiles, so a query before the first fill gets id 0.
    struct DisplayProfiles
    {
        struct Qualifier
        {
            float     m_Width;
            float     m_Height;
            float     m_Dpi;
            uint32_t  m_NumDeviceModels;
            // The array and its strings are heap copies owned by the qualifier; null when the
            // count is 0.
            char**    m_DeviceModels;
        };

        struct Profile
        {
            HashValue64 m_Id;
            uint32_t    m_QualifierCount;
            // Points into the shared m_Qualifiers array and owns nothing, so that array must not
            // be reallocated while profiles refer to it.
            Qualifier*  m_Qualifiers;
        };

        dmArray<Profile>   m_Profiles;
        dmArray<Qualifier> m_Qualifiers;
        HashValue64        m_NameHash;
        bool               m_AutoLayoutSelection;
    };

    // Empties both arrays together, as the profiles point at the qualifiers. The strings are freed
    // first because the qualifiers hold the only pointers to them.
    static void FreeQualifiers(HDisplayProfiles profiles)
    {
        for (uint32_t i = 0; i < profiles->m_Qualifiers.Size(); ++i)
        {
            DisplayProfiles::Qualifier& q = profiles->m_Qualifiers[i];
            for (uint32_t m = 0; m < q.m_NumDeviceModels; ++m)
                free(q.m_DeviceModels[m]);
            free(q.m_DeviceModels);
        }
        profiles->m_Qualifiers.SetSize(0);
        profiles->m_Profiles.SetSize(0);
    }

    HDisplayProfiles NewDisplayProfiles()
    {
        DisplayProfiles* profiles = new DisplayProfiles();
        profiles->m_NameHash = 0;
        profiles->m_AutoLayoutSelection = true;
        return profiles;
    }

    uint32_t SetDisplayProfiles(HDisplayProfiles profiles, DisplayProfilesParams& params)
    {
        profiles->m_NameHash = params.m_NameHash;
        const dmRenderDDF::DisplayProfiles* ddf = params.m_DisplayProfilesDDF;
        if (!ddf)
        {
            FreeQualifiers(profiles);
            return 0;
        }
        profiles->m_AutoLayoutSelection = ddf->m_AutoLayoutSelection;
        const uint32_t profile_count = ddf->m_Profiles.m_ArrayCount;
        if (profile_count == 0)
            return 0;
        FreeQualifiers(profiles);

        // The total is counted first so the array has its final size before a pointer into it is
        // taken; growing it in the fill loop could move it and leave earlier profiles dangling.
        uint32_t qualifier_count = 0;
        for (uint32_t i = 0; i < profile_count; ++i)
            qualifier_count += ddf->m_Profiles.m_Data[i].m_Qualifiers.m_ArrayCount;
        profiles->m_Profiles.SetCapacity(profile_count);
        profiles->m_Profiles.SetSize(profile_count);
        profiles->m_Qualifiers.SetCapacity(qualifier_count);
        profiles->m_Qualifiers.SetSize(qualifier_count);

        uint32_t next = 0;
        for (uint32_t i = 0; i < profile_count; ++i)
        {
            const dmRenderDDF::DisplayProfile& p = ddf->m_Profiles.m_Data[i];
            DisplayProfiles::Profile& profile = profiles->m_Profiles[i];
            profile.m_Id = dmHashString64(p.m_Name);
            profile.m_QualifierCount = p.m_Qualifiers.m_ArrayCount;
            // With qualifier counts of 2 and 3, the first profile starts at element 0 and the
            // second at element 2, where next stands by then.
            profile.m_Qualifiers = profiles->m_Qualifiers.Begin() + next;
            for (uint32_t j = 0; j < p.m_Qualifiers.m_ArrayCount; ++j)
            {
                const dmRenderDDF::DisplayProfileQualifier& in = p.m_Qualifiers.m_Data[j];
                DisplayProfiles::Qualifier& q = profiles->m_Qualifiers[next++];
                q.m_Width = (float)in.m_Width;
                q.m_Height = (float)in.m_Height;
                q.m_Dpi = 0.0f;
                q.m_NumDeviceModels = in.m_DeviceModels.m_ArrayCount;
                q.m_DeviceModels = q.m_NumDeviceModels ? (char**)malloc(sizeof(char*) * q.m_NumDeviceModels) : 0;
                // Duplicated strings keep the qualifiers independent of the description's
                // lifetime.
                for (uint32_t m = 0; m < q.m_NumDeviceModels; ++m)
                    q.m_DeviceModels[m] = strdup(in.m_DeviceModels.m_Data[m]);
            }
        }
        return profile_count;
    }

    void DeleteDisplayProfiles(HDisplayProfiles profiles)
    {
        FreeQualifiers(profiles);
        delete profiles;
    }

    static bool DeviceModelMatches(const DisplayProfiles::Qualifier& q, const char* device_model)
    {
        for (uint32_t m = 0; m < q.m_NumDeviceModels; ++m)
        {
            // The listed name has to be a prefix of the device's: an entry "pad7" accepts
            // "pad7,3", but "pad7,3" does not accept "pad7".
            if (strncmp(q.m_DeviceModels[m], device_model, strlen(q.m_DeviceModels[m])) == 0)
                return true;
        }
        return false;
    }

    static bool IsChosen(const dmArray<HashValue64>* choices, HashValue64 id)
    {
        // Null means no restriction, while an empty array rejects every profile.
        if (!choices)
            return true;
        for (uint32_t i = 0; i < choices->Size(); ++i)
        {
            if ((*choices)[i] == id)
                return true;
        }
        return false;
    }

    HashValue64 GetOptimalDisplayProfile(HDisplayProfiles profiles, uint32_t width, uint32_t height, uint32_t dpi,
                                         const dmArray<HashValue64>* choices)
    {
        dmSys::SystemInfo info;
        dmSys::GetSystemInfo(&info);
        // A window of zero height gets aspect 0 instead of a division by zero.
        const float aspect = height ? (float)width / (float)height : 0.0f;
        const float area = (float)width * (float)height;

        double best_score[2] = {DBL_MAX, DBL_MAX}; // landscape, portrait
        HashValue64 best_id[2] = {0, 0};
        for (uint32_t i = 0; i < profiles->m_Profiles.Size(); ++i)
        {
            const DisplayProfiles::Profile& profile = profiles->m_Profiles[i];
            if (!IsChosen(choices, profile.m_Id))
                continue;
            for (uint32_t j = 0; j < profile.m_QualifierCount; ++j)
            {
                const DisplayProfiles::Qualifier& q = profile.m_Qualifiers[j];
                // A qualifier that lists no models competes on every device. A matching model only
                // admits the qualifier; it earns no better score.
                if (q.m_NumDeviceModels && !DeviceModelMatches(q, info.m_DeviceModel))
                    continue;
                // Relative area error plus relative aspect error, lower is better. For a 1280x720
                // window, a 1920x1080 qualifier scores 0.556 + 0 and a 1280x800 one 0.1 + 0.111 =
                // 0.211, so the latter wins despite its different aspect.
                double score = fabsf(1.0f - area / (q.m_Width * q.m_Height));
                score += fabsf(1.0f - aspect / (q.m_Width / q.m_Height));
                if (dpi != 0)
                    score += fabsf(1.0f - q.m_Dpi / (float)dpi);
                // A square qualifier counts as portrait, as a square window does in the final
                // choice.
                const int orientation = (uint32_t)q.m_Width > (uint32_t)q.m_Height ? 0 : 1;
                // The strict comparison lets the earlier qualifier win a tie.
                if (score < best_score[orientation])
                {
                    best_score[orientation] = score;
                    best_id[orientation] = profile.m_Id;
                }
            }
        }
        // Orientation outranks score: a landscape window takes a portrait profile only when no
        // landscape qualifier was accepted, however well the portrait one scored.
        if (width > height)
            return best_id[0] ? best_id[0] : best_id[1];
        return best_id[1] ? best_id[1] : best_id[0];
    }

    Result GetDisplayProfileDesc(HDisplayProfiles profiles, HashValue64 id, DisplayProfileDesc& desc_out)
    {
        for (uint32_t i = 0; i < profiles->m_Profiles.Size(); ++i)
        {
            const DisplayProfiles::Profile& profile = profiles->m_Profiles[i];
            if (profile.m_Id != id || profile.m_QualifierCount == 0)
                continue;
            // The first qualifier speaks for the whole profile, even if another one won the
            // selection. When no profile is found, desc_out is left untouched.
            const DisplayProfiles::Qualifier& q = profile.m_Qualifiers[0];
            desc_out.m_Width = (uint32_t)q.m_Width;
            desc_out.m_Height = (uint32_t)q.m_Height;
            desc_out.m_Dpi = (uint32_t)q.m_Dpi;
            return RESULT_OK;
        }
        return RESULT_INVALID_PARAMETER;
    }

    bool GetAutoLayoutSelection(HDisplayProfiles profiles)
    {
        return profiles->m_AutoLayoutSelection;
    }
}
