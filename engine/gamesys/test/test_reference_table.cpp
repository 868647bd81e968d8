// A resource naming another of a type its field cannot hold is refused with
// one line naming both files, the field and both types, and nothing of it
// stays loaded. The table of reference fields against the test archive:
// every field the packer found naming a resource has a row, and every row
// refuses, with its line, each type of the archive it cannot hold,
// substituted into a file that holds the field.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "captured_log.h"
#include "dlib/buffer.h"
#include "gamesys/resources/res_tilegrid.h"
#include "resource/reference_fields.h"
#include "sprite_scene.h"

using namespace spritescene;

void ResourceTypeAnimationSet();
void ResourceTypeLight();
void ResourceTypeOgg();
void ResourceTypeParticleFX();
void ResourceTypeTileMap();

namespace
{
    // The types a scene of sprites does not register itself, once (GUI
    // scenes need contexts of their own; their fields are left to the GUI
    // tests).
    void RegisterOtherTypes()
    {
        static bool once = false;
        if (once)
            return;
        once = true;
        ResourceTypeAnimationSet();
        ResourceTypeLight();
        ResourceTypeOgg();
        ResourceTypeParticleFX();
        ResourceTypeTileMap();
    }
}

namespace
{
    struct Reference
    {
        std::string m_File, m_Field, m_Target;
    };

    // The packer's list of the archive's references.
    std::vector<Reference> ReadReferences()
    {
        std::vector<Reference> out;
        std::ifstream in(VK_GAMESYS_REFERENCES);
        std::string line;
        while (std::getline(in, line))
        {
            std::istringstream fields(line);
            Reference r;
            if (fields >> r.m_File >> r.m_Field >> r.m_Target)
                out.push_back(r);
        }
        return out;
    }

    std::string ExtensionOf(const std::string& path)
    {
        const size_t dot = path.rfind('.');
        return dot == std::string::npos || path.find('/', dot) != std::string::npos ? "" : path.substr(dot + 1);
    }

    bool ReadVarint(const std::string& b, size_t* at, uint64_t* out)
    {
        *out = 0;
        for (int shift = 0; shift < 64 && *at < b.size(); shift += 7)
        {
            const uint8_t c = (uint8_t)b[(*at)++];
            *out |= (uint64_t)(c & 0x7f) << shift;
            if (!(c & 0x80))
                return true;
        }
        return false;
    }

    void WriteVarint(uint64_t v, std::string* out)
    {
        do
        {
            out->push_back((char)((v & 0x7f) | (v > 0x7f ? 0x80 : 0)));
            v >>= 7;
        } while (v);
    }

    // The message bytes with every string equal to from, at any depth,
    // replaced by to; false when the bytes are not a message.
    bool Substitute(const std::string& b, const std::string& from, const std::string& to, std::string* out)
    {
        out->clear();
        size_t at = 0;
        while (at < b.size())
        {
            uint64_t key = 0, value = 0;
            if (!ReadVarint(b, &at, &key))
                return false;
            WriteVarint(key, out);
            switch (key & 7)
            {
            case 0:
                if (!ReadVarint(b, &at, &value))
                    return false;
                WriteVarint(value, out);
                break;
            case 1:
            case 5:
            {
                const size_t n = (key & 7) == 1 ? 8 : 4;
                if (at + n > b.size())
                    return false;
                out->append(b, at, n);
                at += n;
                break;
            }
            case 2:
            {
                if (!ReadVarint(b, &at, &value) || at + value > b.size())
                    return false;
                const std::string payload = b.substr(at, value);
                at += value;
                std::string inner;
                const std::string& replaced = payload == from ? to : Substitute(payload, from, to, &inner) ? inner : payload;
                WriteVarint(replaced.size(), out);
                out->append(replaced);
                break;
            }
            default:
                return false;
            }
        }
        return true;
    }

    std::string FileBytes(HResourceFactory factory, const std::string& path)
    {
        void* data = 0;
        uint32_t size = 0;
        if (dmResource::GetRaw(factory, path.c_str(), &data, &size) != dmResource::RESULT_OK)
            return "";
        std::string bytes((const char*)data, size);
        free(data);
        return bytes;
    }
}

TEST(ReferenceTable, EveryFieldTheArchiveNamesHasARow)
{
    const std::vector<Reference> references = ReadReferences();
    ASSERT_FALSE(references.empty()) << VK_GAMESYS_REFERENCES;
    for (const Reference& r : references)
    {
        EXPECT_NE(nullptr, dmResource::FindReferenceField(ExtensionOf(r.m_File).c_str(), r.m_Field.c_str()))
            << r.m_File << " names " << r.m_Target << " by " << r.m_Field << ", a field without a row in the reference table";
    }
}

TEST(ReferenceTable, EveryRowRefusesTheTypesItCannotHold)
{
    const std::vector<Reference> references = ReadReferences();
    // One resource of each type of the archive, and one file per row.
    std::map<std::string, std::string> samples;
    std::map<const dmResource::ReferenceField*, Reference> holders;
    for (const Reference& r : references)
    {
        samples.emplace(ExtensionOf(r.m_Target), r.m_Target);
        samples.emplace(ExtensionOf(r.m_File), r.m_File);
        const dmResource::ReferenceField* row = dmResource::FindReferenceField(ExtensionOf(r.m_File).c_str(), r.m_Field.c_str());
        // A proxy's collection is checked when the proxy loads it (see the
        // collection proxy tests), other fields when their file is created.
        if (row && row->m_Types[0] != dmResource::ANY_REFERENCE_TYPE && ExtensionOf(r.m_File) != "collectionproxyc")
            holders.emplace(row, r);
    }
    ASSERT_FALSE(holders.empty());
    RegisterOtherTypes();
    dmBuffer::NewContext();
    graphicstest::RunInFrame([&](dmPlatform::HWindow window) {
        SpriteScene scene(window);
        uint32_t substitutions = 0;
        for (const auto& holder : holders)
        {
            const dmResource::ReferenceField* row = holder.first;
            const Reference& r = holder.second;
            HResourceType type = 0;
            if (dmResource::GetTypeFromExtension(scene.m_Factory, ExtensionOf(r.m_File).c_str(), &type) != dmResource::RESULT_OK)
            {
                printf("not loaded by this scene: %s %s\n", r.m_File.c_str(), r.m_Field.c_str());
                continue;
            }
            const std::string bytes = FileBytes(scene.m_Factory, r.m_File);
            ASSERT_FALSE(bytes.empty()) << r.m_File;
            for (const auto& sample : samples)
            {
                if (dmResource::ReferenceAccepts(row, sample.second.c_str()))
                    continue;
                std::string changed;
                ASSERT_TRUE(Substitute(bytes, r.m_Target, sample.second, &changed)) << r.m_File;
                const std::string path = "/reference_table/" + std::to_string(substitutions++) + "." + ExtensionOf(r.m_File);
                ASSERT_EQ(dmResource::RESULT_OK, ResourceAddFile(scene.m_Factory, path.c_str(), (uint32_t)changed.size(), changed.data()));
                CapturedLog log;
                void* resource = 0;
                const dmResource::Result result = dmResource::Get(scene.m_Factory, path.c_str(), &resource);
                char line[1024];
                dmResource::FormatReferenceRefusal(row, path.c_str(), sample.second.c_str(), line, sizeof(line));
                EXPECT_NE(dmResource::RESULT_OK, result) << line;
                EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
                if (resource)
                    dmResource::Release(scene.m_Factory, resource);
                dmResource::RemoveFile(scene.m_Factory, path.c_str());
            }
        }
        EXPECT_GT(substitutions, 0u);
    });
}

TEST(References, WrongTypesAreRefusedWithALine)
{
    const struct
    {
        const char* m_Path;
        const char* m_Line;
    } cases[] = {
        {"/refs/material_texture.spritec", "/refs/material_texture.spritec: material /atlas/four.texturec is a texture, a material was expected"},
        {"/refs/texture_material.spritec",
         "/refs/texture_material.spritec: textures.texture /main/glow.materialc is a material, a texture set was expected"},
        {"/refs/font_atlas.labelc", "/refs/font_atlas.labelc: font /atlas/four.texturesetc is a texture set, a font was expected"},
        {"/refs/program_texture.materialc",
         "/refs/program_texture.materialc: program /atlas/four.texturec is a texture, a shader program was expected"},
        {"/refs/material_font.tilemapc", "/refs/material_font.tilemapc: material /text/hello.fontc is a font, a material was expected"},
        {"/refs/material_texture.particlefxc",
         "/refs/material_texture.particlefxc: emitters.material /atlas/four.texturec is a texture, a material was expected"},
    };
    RegisterOtherTypes();
    graphicstest::RunInFrame([&](dmPlatform::HWindow window) {
        SpriteScene scene(window);
        for (const auto& c : cases)
        {
            CapturedLog log;
            const uint32_t before = dmResource::GetResourceCount(scene.m_Factory);
            void* resource = 0;
            EXPECT_EQ(dmResource::RESULT_INVALID_FILE_EXTENSION, dmResource::Get(scene.m_Factory, c.m_Path, &resource)) << c.m_Path;
            EXPECT_EQ(nullptr, resource);
            EXPECT_TRUE(log.Contains(c.m_Line)) << log.Text();
            EXPECT_FALSE(log.Contains("RESULT_UNDEFINED")) << log.Text();
            EXPECT_EQ(before, dmResource::GetResourceCount(scene.m_Factory)) << c.m_Path;
        }
    });
}

// Positions and depths read from files that are not finite numbers are
// refused at load with a line naming the file.
TEST(References, TransformsThatAreNotFiniteAreRefused)
{
    const struct
    {
        const char* m_Path;
        const char* m_Line;
    } cases[] = {
        {"/refs/nan.collectionc", "/refs/nan.collectionc: the instance /left has a position, rotation or scale that is not a finite number"},
        {"/refs/infinite_z.tilemapc", "/refs/infinite_z.tilemapc: the layer ground has a z that is not a finite number"},
    };
    RegisterOtherTypes();
    graphicstest::RunInFrame([&](dmPlatform::HWindow window) {
        SpriteScene scene(window);
        for (const auto& c : cases)
        {
            CapturedLog log;
            void* resource = 0;
            EXPECT_NE(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, c.m_Path, &resource)) << c.m_Path;
            EXPECT_TRUE(log.Contains(c.m_Line)) << log.Text();
        }
    });
}

// A tile map cell naming a tile past its tile source's tiles is loaded
// empty; one line names the first such cell of the map.
TEST(References, CellsPastTheTilesAreEmpty)
{
    RegisterOtherTypes();
    graphicstest::RunInFrame([&](dmPlatform::HWindow window) {
        SpriteScene scene(window);
        CapturedLog log;
        void* resource = 0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/refs/past_tiles.tilemapc", &resource));
        const dmGameSystemDDF::TileLayer& layer = ((dmGameSystem::TileGridResource*)resource)->m_TileGrid->m_Layers.m_Data[0];
        EXPECT_EQ(1u, layer.m_Cell.m_Data[0].m_Tile);
        EXPECT_EQ(0xFFFFu, layer.m_Cell.m_Data[1].m_Tile);
        EXPECT_EQ(0xFFFFu, layer.m_Cell.m_Data[2].m_Tile);
        const std::string text = log.Text();
        EXPECT_NE(std::string::npos, text.find("/refs/past_tiles.tilemapc: the cell (2, 3) of the layer ground names the tile 999 of "
                                               "/tilemap/tiles.texturesetc"))
            << text;
        EXPECT_EQ(std::string::npos, text.find("(4, 4)")) << text;
        dmResource::Release(scene.m_Factory, resource);
    });
}
