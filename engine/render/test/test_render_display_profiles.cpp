// Display profiles: the best fit by size, aspect and device model, choice
// lists and profile sizes.

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "dlib/sys.h"
#include "render/display_profiles.h"

using namespace dmRender;

namespace
{
    // Builds a display profiles message in memory and registers it under a handle. The message
    // points into the vectors beside it, so they have to live as long as it is read. Each instance
    // deletes its own handle, so tests pass it by pointer and do not copy it.
    struct Profiles
    {
        std::vector<dmRenderDDF::DisplayProfileQualifier> m_Qualifiers;
        std::vector<dmRenderDDF::DisplayProfile>          m_Profiles;
        std::vector<const char*>                          m_Models;
        dmRenderDDF::DisplayProfiles                      m_Desc;
        HDisplayProfiles                                  m_Handle;

        // Each profile: name, then qualifiers (width, height, optional device model).
        struct Q { uint32_t w, h; const char* model; };
        Profiles(std::vector<std::pair<const char*, std::vector<Q>>> profiles)
        {
            // The qualifiers are counted first because pointers into m_Qualifiers and m_Models are
            // taken while both are being filled. Without the reserve, a push could move the
            // storage and leave those pointers dangling.
            size_t total = 0;
            for (auto& p : profiles)
                total += p.second.size();
            m_Qualifiers.reserve(total);
            m_Models.reserve(total);
            for (auto& p : profiles)
            {
                dmRenderDDF::DisplayProfile profile;
                memset(&profile, 0, sizeof(profile));
                profile.m_Name = p.first;
                // Points at the slot where this profile's first qualifier is about to be pushed.
                // With one qualifier already stored by an earlier profile, that is data() + 1.
                profile.m_Qualifiers.m_Data = m_Qualifiers.data() + m_Qualifiers.size();
                profile.m_Qualifiers.m_ArrayCount = (uint32_t)p.second.size();
                for (const Q& q : p.second)
                {
                    dmRenderDDF::DisplayProfileQualifier qualifier;
                    memset(&qualifier, 0, sizeof(qualifier));
                    qualifier.m_Width = q.w;
                    qualifier.m_Height = q.h;
                    m_Models.push_back(q.model);
                    if (q.model)
                    {
                        qualifier.m_DeviceModels.m_Data = &m_Models.back();
                        qualifier.m_DeviceModels.m_ArrayCount = 1;
                    }
                    m_Qualifiers.push_back(qualifier);
                }
                m_Profiles.push_back(profile);
            }
            memset(&m_Desc, 0, sizeof(m_Desc));
            // Taken only after the loop, since m_Profiles has no reserve and may move while it
            // grows.
            m_Desc.m_Profiles.m_Data = m_Profiles.data();
            m_Desc.m_Profiles.m_ArrayCount = (uint32_t)m_Profiles.size();
            m_Desc.m_AutoLayoutSelection = true;
            m_Handle = NewDisplayProfiles();
            DisplayProfilesParams params = {&m_Desc, dmHashString64("/profiles.display_profilesc")};
            // The call returns the number of profiles stored. EXPECT is used because the ASSERT
            // macros return from the function, which a constructor does not allow.
            EXPECT_EQ(m_Profiles.size(), SetDisplayProfiles(m_Handle, params));
        }
        ~Profiles() { DeleteDisplayProfiles(m_Handle); }
    };

    const HashValue64 L = dmHashString64("Landscape");
    const HashValue64 P = dmHashString64("Portrait");
}

TEST(DisplayProfiles, BestFitByOrientation)
{
    Profiles both({{"Landscape", {{1280, 720, 0}}}, {"Portrait", {{720, 1280, 0}}}});
    Profiles portrait_only({{"Portrait", {{720, 1280, 0}}}});
    // 1920x1080 has the same 16:9 shape as 1280x720, so shape decides although the size differs.
    // The last case shows that a lone profile is returned even when its orientation is wrong.
    const struct { Profiles* m_Profiles; uint32_t m_W, m_H; HashValue64 m_Want; } cases[] = {
        {&both, 1920, 1080, L},
        {&both, 1080, 1920, P},
        {&both, 1280, 720, L},
        {&portrait_only, 1920, 1080, P},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m_Want, GetOptimalDisplayProfile(c.m_Profiles->m_Handle, c.m_W, c.m_H, 0, 0)) << c.m_W << "x" << c.m_H;

    dmArray<HashValue64> none;
    // dmArray does not grow on Push, so the capacity has to be set first.
    none.SetCapacity(1);
    none.Push(dmHashString64("Missing"));
    EXPECT_EQ(0u, GetOptimalDisplayProfile(both.m_Handle, 1920, 1080, 0, &none));
    dmArray<HashValue64> portrait;
    portrait.SetCapacity(1);
    portrait.Push(P);
    // The choice list outranks the fit: Landscape suits this size better but is not listed.
    EXPECT_EQ(P, GetOptimalDisplayProfile(both.m_Handle, 1920, 1080, 0, &portrait));
    EXPECT_TRUE(GetAutoLayoutSelection(both.m_Handle));
}

// A qualifier naming a device model counts only on a device whose model
// starts with it.
TEST(DisplayProfiles, DeviceModelQualifiers)
{
    dmSys::SystemInfo info;
    dmSys::GetSystemInfo(&info);
    std::string prefix(info.m_DeviceModel);
    // Half of the name is enough to tell a prefix match from an equality test: a model of ten
    // characters is cut to its first five.
    prefix = prefix.substr(0, prefix.size() / 2);
    // The profiles keep the pointer from c_str(), so prefix must outlive p and stay unchanged.
    Profiles p({{"Landscape", {{1280, 720, "no-such-device"}}}, {"Portrait", {{720, 1280, prefix.c_str()}}}});
    // By shape alone 1920x1080 would give Landscape; Portrait wins because the other qualifier
    // names a different device.
    EXPECT_EQ(P, GetOptimalDisplayProfile(p.m_Handle, 1920, 1080, 0, 0));
}

TEST(DisplayProfiles, ProfileDescIsTheFirstQualifier)
{
    Profiles p({{"Landscape", {{1280, 720, 0}, {720, 1280, 0}}}, {"Empty", {}}});
    // The nines make sure that each field, the zero dpi included, is really written by the call.
    DisplayProfileDesc desc = {9, 9, 9};
    ASSERT_EQ(RESULT_OK, GetDisplayProfileDesc(p.m_Handle, L, desc));
    EXPECT_EQ(1280u, desc.m_Width);
    EXPECT_EQ(720u, desc.m_Height);
    EXPECT_EQ(0u, desc.m_Dpi);
    // A profile without qualifiers has no first one to report, so it fails just like an unknown
    // name.
    EXPECT_EQ(RESULT_INVALID_PARAMETER, GetDisplayProfileDesc(p.m_Handle, dmHashString64("Empty"), desc));
    EXPECT_EQ(RESULT_INVALID_PARAMETER, GetDisplayProfileDesc(p.m_Handle, dmHashString64("Missing"), desc));
}
