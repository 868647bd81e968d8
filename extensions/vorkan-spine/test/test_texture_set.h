// A texture set built in memory whose animations name a skeleton's images.
#ifndef SPINE_TEST_TEXTURE_SET_H
#define SPINE_TEST_TEXTURE_SET_H

#include <string.h>

#include <string>
#include <vector>

#include <gamesys/texture_set_ddf.h>

#include "spine_loader.h"

// A texture set with one single-frame animation per name.
class TestTextureSet
{
public:
    explicit TestTextureSet(const std::vector<std::string>& names) : m_Names(names)
    {
        memset(&m_Set, 0, sizeof(m_Set));
        m_Animations.resize(names.size());
        for (size_t i = 0; i < names.size(); ++i)
        {
            dmGameSystemDDF::TextureSetAnimation& a = m_Animations[i];
            memset(&a, 0, sizeof(a));
            a.m_Id = m_Names[i].c_str();
            a.m_Width = 16 + (uint32_t)i;
            a.m_Height = 8;
            a.m_Start = (uint32_t)i;
            float u = 0.1f * i;
            // Corners (u0,v0)..(u3,v3); v0 == v3 means not rotated.
            float frame[8] = {u, 0.5f, u, 0.25f, u + 0.1f, 0.25f, u + 0.1f, 0.5f};
            m_Coords.insert(m_Coords.end(), frame, frame + 8);
        }
        m_Set.m_Animations.m_Data = m_Animations.data();
        m_Set.m_Animations.m_ArrayCount = (uint32_t)names.size();
        m_Set.m_TexCoords.m_Data = (uint8_t*)m_Coords.data();
        m_Set.m_TexCoords.m_Count = (uint32_t)(m_Coords.size() * sizeof(float));
    }

    std::vector<float>& Coords() { return m_Coords; }
    const dmGameSystemDDF::TextureSet* Get() const { return &m_Set; }

private:
    std::vector<std::string> m_Names;
    std::vector<dmGameSystemDDF::TextureSetAnimation> m_Animations;
    std::vector<float> m_Coords;
    dmGameSystemDDF::TextureSet m_Set;
};

// The images the rich fixture asks for.
inline std::vector<std::string> RichImages()
{
    return {"head", "body", "flame01", "flame02", "flame03"};
}

// Regions and loader over a texture set, released together.
struct TestLoader
{
    explicit TestLoader(const std::vector<std::string>& names) : textureSet(names)
    {
        regions = dmSpine::CreateRegions(textureSet.Get());
        loader = dmSpine::CreateAttachmentLoader(textureSet.Get(), regions);
    }
    ~TestLoader()
    {
        dmSpine::Dispose(loader);
        delete[] regions;
    }
    TestTextureSet textureSet;
    spAtlasRegion* regions;
    spVorkanAtlasAttachmentLoader* loader;
};

#endif
