// A resource naming another of a type its field cannot hold is refused with
// one line naming both files, the field and both types, and nothing of it
// stays loaded. The table of reference fields against the test archive:
// every field the packer found naming a resource has a row, and every row
// refuses, with its line, each type of the archive it cannot hold,
// substituted into a file that holds the field.

#include <gtest/gtest.h>

#include <deque>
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
#include "reference_files.h"
#include "world_fixture.h"

using namespace gamesystest;
using namespace referencefiles;
using namespace dmVMath;

void ResourceTypeAnimationSet();
void ResourceTypeLight();
void ResourceTypeOgg();
void ResourceTypeParticleFX();
void ResourceTypeTileMap();

namespace
{
    // The types a scene of sprites does not register itself and the buffer
    // context, once (GUI scenes need contexts of their own: their rows are
    // refused in a GUI scene).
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
        dmBuffer::NewContext();
    }
}

namespace
{
    std::string ExtensionOf(const std::string& path)
    {
        const size_t dot = path.rfind('.');
        return dot == std::string::npos || path.find('/', dot) != std::string::npos ? "" : path.substr(dot + 1);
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
    const std::vector<Reference> references = ReadReferences(VK_GAMESYS_REFERENCES);
    ASSERT_FALSE(references.empty()) << VK_GAMESYS_REFERENCES;
    for (const Reference& r : references)
    {
        EXPECT_NE(nullptr, dmResource::FindReferenceField(ExtensionOf(r.m_File).c_str(), r.m_Field.c_str()))
            << r.m_File << " names " << r.m_Target << " by " << r.m_Field << ", a field without a row in the reference table";
    }
}

namespace
{
    typedef std::map<const dmResource::ReferenceField*, Reference> Holders;

    // One resource of each type of the archive, and one file per row that
    // is checked when its file is created.
    void RowsAndSamples(Holders* holders, std::map<std::string, std::string>* samples)
    {
        for (const Reference& r : ReadReferences(VK_GAMESYS_REFERENCES))
        {
            samples->emplace(ExtensionOf(r.m_Target), r.m_Target);
            samples->emplace(ExtensionOf(r.m_File), r.m_File);
            const dmResource::ReferenceField* row = dmResource::FindReferenceField(ExtensionOf(r.m_File).c_str(), r.m_Field.c_str());
            // A proxy's collection is checked when the proxy loads it (see the
            // collection proxy tests), other fields when their file is created.
            if (row && row->m_Types[0] != dmResource::ANY_REFERENCE_TYPE && ExtensionOf(r.m_File) != "collectionproxyc")
                holders->emplace(row, r);
        }
    }

    // Each row whose owner type the factory registers, with every type of
    // the archive it cannot hold substituted into its file: refused with
    // the row's line, nothing left loaded. The rows of other owners are
    // left in *others; the count of substitutions made is returned.
    uint32_t RefuseRows(HResourceFactory factory, const Holders& holders, const std::map<std::string, std::string>& samples,
                        std::set<std::string>* others)
    {
        uint32_t substitutions = 0;
        for (const auto& holder : holders)
        {
            const dmResource::ReferenceField* row = holder.first;
            const Reference& r = holder.second;
            HResourceType type = 0;
            if (dmResource::GetTypeFromExtension(factory, ExtensionOf(r.m_File).c_str(), &type) != dmResource::RESULT_OK)
            {
                others->insert(std::string(row->m_Owner) + " " + row->m_Field);
                continue;
            }
            const std::string bytes = FileBytes(factory, r.m_File);
            EXPECT_FALSE(bytes.empty()) << r.m_File;
            for (const auto& sample : samples)
            {
                if (dmResource::ReferenceAccepts(row, sample.second.c_str()))
                    continue;
                std::string changed;
                EXPECT_TRUE(Substitute(bytes, {{r.m_Target, sample.second}}, &changed)) << r.m_File;
                const std::string path = "/reference_table/" + std::to_string(substitutions++) + "." + ExtensionOf(r.m_File);
                EXPECT_EQ(dmResource::RESULT_OK, ResourceAddFile(factory, path.c_str(), (uint32_t)changed.size(), changed.data()));
                CapturedLog log;
                const uint32_t before = dmResource::GetResourceCount(factory);
                void* resource = 0;
                const dmResource::Result result = dmResource::Get(factory, path.c_str(), &resource);
                char line[1024];
                dmResource::FormatReferenceRefusal(row, path.c_str(), sample.second.c_str(), line, sizeof(line));
                EXPECT_NE(dmResource::RESULT_OK, result) << line;
                EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
                EXPECT_EQ(before, dmResource::GetResourceCount(factory)) << line;
                if (resource)
                    dmResource::Release(factory, resource);
                dmResource::RemoveFile(factory, path.c_str());
            }
        }
        return substitutions;
    }
}

TEST(ReferenceTable, EveryRowRefusesTheTypesItCannotHold)
{
    Holders holders;
    std::map<std::string, std::string> samples;
    RowsAndSamples(&holders, &samples);
    ASSERT_FALSE(holders.empty());
    RegisterOtherTypes();
    graphicstest::RunInFrame(
        [&](dmPlatform::HWindow window)
        {
            World scene(window);
            std::set<std::string> others;
            EXPECT_GT(RefuseRows(scene.m_Factory, holders, samples, &others), 0u);
            // The GUI rows are refused in a GUI scene (below); no row is left.
            for (const std::string& row : others)
                EXPECT_EQ(0u, row.find("guic ")) << row << ": a row no scene of this test loads";
        });
}

namespace
{
    // Archive files with some of their paths replaced, added under new
    // paths; removed again with the set.
    struct MadeFiles
    {
        HResourceFactory m_Factory;
        std::deque<std::string> m_Bytes;
        std::vector<std::string> m_Paths;

        explicit MadeFiles(HResourceFactory factory)
        : m_Factory(factory)
        {
        }

        ~MadeFiles()
        {
            for (const std::string& path : m_Paths)
                dmResource::RemoveFile(m_Factory, path.c_str());
        }

        std::string Make(const std::string& from, const std::map<std::string, std::string>& paths)
        {
            static uint32_t count = 0;
            m_Bytes.emplace_back();
            EXPECT_TRUE(Substitute(FileBytes(m_Factory, from), paths, &m_Bytes.back())) << from;
            const std::string path = "/reference_table/made" + std::to_string(count++) + "." + ExtensionOf(from);
            EXPECT_EQ(dmResource::RESULT_OK,
                      ResourceAddFile(m_Factory, path.c_str(), (uint32_t)m_Bytes.back().size(), m_Bytes.back().data()));
            m_Paths.push_back(path);
            return path;
        }

        // A game object prototype that reaches made (standing for file)
        // through the files of the archive that name file, or "".
        std::string ObjectReaching(const std::vector<Reference>& references, const std::string& file, const std::string& made,
                                   int depth = 0)
        {
            if (ExtensionOf(file) == "goc")
                return made;
            if (depth > 6)
                return "";
            for (const Reference& r : references)
            {
                HResourceType type = 0;
                if (r.m_Target != file || r.m_File == file || ExtensionOf(r.m_File) == "collectionc" ||
                    dmResource::GetTypeFromExtension(m_Factory, ExtensionOf(r.m_File).c_str(), &type) != dmResource::RESULT_OK)
                    continue;
                const std::string object = ObjectReaching(references, r.m_File, Make(r.m_File, {{file, made}}), depth + 1);
                if (!object.empty())
                    return object;
            }
            return "";
        }
    };
}

// Each row, with a type it cannot hold, reached from a level loaded with
// "async_load" through a collection proxy, from a factory's prototype and
// from a collection factory's collection: the row's line, no
// "proxy_loaded", nothing of the level loaded, and the game goes on.
TEST(ReferenceTable, EveryRowRefusesThroughProxiesAndFactories)
{
    const std::vector<Reference> references = ReadReferences(VK_GAMESYS_REFERENCES);
    Holders holders;
    std::map<std::string, std::string> samples;
    RowsAndSamples(&holders, &samples);
    RegisterOtherTypes();
    graphicstest::RunInFrame(
        [&](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.m_Collection = dmGameObject::NewCollection("table", scene.m_Factory, scene.m_Register, 256, 0);
            ASSERT_TRUE(scene.m_Collection);
            dmGameObject::Init(scene.m_Collection);
            uint32_t rows = 0;
            for (const auto& holder : holders)
            {
                const dmResource::ReferenceField* row = holder.first;
                // Sounds need the sound system, which this scene does not start
                // (their rows are refused when their file is created, above).
                HResourceType type = 0;
                if (dmResource::GetTypeFromExtension(scene.m_Factory, row->m_Owner, &type) != dmResource::RESULT_OK ||
                    strcmp(row->m_Owner, "soundc") == 0)
                    continue;
                std::string sample;
                for (const auto& s : samples)
                {
                    if (!dmResource::ReferenceAccepts(row, s.second.c_str()) && ExtensionOf(s.second) != "goc")
                    {
                        sample = s.second;
                        break;
                    }
                }
                // The first file holding the field that a game object reaches.
                MadeFiles made(scene.m_Factory);
                std::string file, object;
                for (const Reference& r : references)
                {
                    if (!object.empty() || ExtensionOf(r.m_File) != row->m_Owner || r.m_Field != row->m_Field)
                        continue;
                    file = made.Make(r.m_File, {{r.m_Target, sample}});
                    object = made.ObjectReaching(references, r.m_File, file);
                }
                if (object.empty())
                {
                    printf("no game object of the archive reaches %s %s\n", row->m_Owner, row->m_Field);
                    continue;
                }
                ++rows;
                char line[1024];
                dmResource::FormatReferenceRefusal(row, file.c_str(), sample.c_str(), line, sizeof(line));
                const std::string level = made.Make("/proxy/level.collectionc", {{"/proxy/ticker.goc", object}});
                const std::string proxy = made.Make("/proxy/typo.collectionproxyc", {{"/proxy/typo.collectionc", level}});
                const std::string loader = made.Make("/proxy/typo_loader.goc", {{"/proxy/typo.collectionproxyc", proxy}});
                {
                    CapturedLog log;
                    const uint32_t before = dmResource::GetResourceCount(scene.m_Factory);
                    void* prototype = 0;
                    ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, loader.c_str(), &prototype)) << line;
                    dmGameObject::HInstance instance = 0;
                    // Its script posts "async_load" to the proxy in init.
                    dmGameObject::Spawn(scene.m_Collection, (dmGameObject::Prototype*)prototype, loader.c_str(), dmHashString64("/loader"),
                                        0, Point3(0.0f), Quat::identity(), Vector3(1.0f), &instance);
                    ASSERT_TRUE(instance) << line;
                    for (int i = 0; i < 600 && !log.Contains(line); ++i)
                        scene.Step(1.0f / 60.0f);
                    for (int i = 0; i < 4; ++i)
                        scene.Step(1.0f / 60.0f);
                    EXPECT_TRUE(log.Contains(line)) << "async_load: " << line << "\n" << log.Text();
                    EXPECT_FALSE(log.Contains("got proxy_loaded")) << line;
                    dmGameObject::Delete(scene.m_Collection, instance, false);
                    scene.Step(1.0f / 60.0f);
                    dmResource::Release(scene.m_Factory, prototype);
                    EXPECT_EQ(before, dmResource::GetResourceCount(scene.m_Factory)) << "async_load: " << line;
                }
                const std::string factories[] = {made.Make("/modules/coins.factoryc", {{"/modules/coin.goc", object}}),
                                                 made.Make("/modules/crates.collectionfactoryc", {{"/modules/crates.collectionc", level}})};
                for (const std::string& factory : factories)
                {
                    CapturedLog log;
                    const uint32_t before = dmResource::GetResourceCount(scene.m_Factory);
                    void* resource = 0;
                    EXPECT_NE(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, factory.c_str(), &resource))
                        << factory << ": " << line;
                    EXPECT_TRUE(log.Contains(line)) << factory << ": " << line << "\n" << log.Text();
                    EXPECT_EQ(before, dmResource::GetResourceCount(scene.m_Factory)) << factory << ": " << line;
                    if (resource)
                        dmResource::Release(scene.m_Factory, resource);
                    scene.Step(1.0f / 60.0f);
                }
            }
            EXPECT_GT(rows, 10u);
        });
}

// Files refused at load with a line naming them: references of types
// their fields cannot hold (-18, nothing of the file stays loaded) and
// positions or depths that are not finite numbers.
TEST(References, FilesAreRefusedWithALine)
{
    const dmResource::Result WRONG_TYPE = dmResource::RESULT_INVALID_FILE_EXTENSION;
    const struct
    {
        const char* m_Path;
        dmResource::Result m_Result;
        const char* m_Line;
    } cases[] = {
        {"/refs/material_texture.spritec", WRONG_TYPE,
         "/refs/material_texture.spritec: material /atlas/four.texturec is a texture, a material was expected"},
        {"/refs/texture_material.spritec", WRONG_TYPE,
         "/refs/texture_material.spritec: textures.texture /main/glow.materialc is a material, a texture set was expected"},
        {"/refs/font_atlas.labelc", WRONG_TYPE,
         "/refs/font_atlas.labelc: font /atlas/four.texturesetc is a texture set, a font was expected"},
        {"/refs/program_texture.materialc", WRONG_TYPE,
         "/refs/program_texture.materialc: program /atlas/four.texturec is a texture, a shader program was expected"},
        {"/refs/material_font.tilemapc", WRONG_TYPE,
         "/refs/material_font.tilemapc: material /text/hello.fontc is a font, a material was expected"},
        {"/refs/material_texture.particlefxc", WRONG_TYPE,
         "/refs/material_texture.particlefxc: emitters.material /atlas/four.texturec is a texture, a material was expected"},
        {"/refs/nan.collectionc", dmResource::RESULT_FORMAT_ERROR,
         "/refs/nan.collectionc: the instance /left has a position, rotation or scale that is not a finite number"},
        {"/refs/infinite_z.tilemapc", dmResource::RESULT_FORMAT_ERROR,
         "/refs/infinite_z.tilemapc: the layer ground has a z that is not a finite number"},
    };
    RegisterOtherTypes();
    graphicstest::RunInFrame(
        [&](dmPlatform::HWindow window)
        {
            World scene(window);
            for (const auto& c : cases)
            {
                CapturedLog log;
                const uint32_t before = dmResource::GetResourceCount(scene.m_Factory);
                void* resource = 0;
                EXPECT_EQ(c.m_Result, dmResource::Get(scene.m_Factory, c.m_Path, &resource)) << c.m_Path;
                EXPECT_EQ(nullptr, resource);
                EXPECT_TRUE(log.Contains(c.m_Line)) << log.Text();
                EXPECT_FALSE(log.Contains("RESULT_UNDEFINED")) << log.Text();
                if (c.m_Result == WRONG_TYPE)
                    EXPECT_EQ(before, dmResource::GetResourceCount(scene.m_Factory)) << c.m_Path;
            }
        });
}

// A tile map cell naming a tile past its tile source's tiles is loaded
// empty; one line names the first such cell of the map.
TEST(References, CellsPastTheTilesAreEmpty)
{
    RegisterOtherTypes();
    graphicstest::RunInFrame(
        [&](dmPlatform::HWindow window)
        {
            World scene(window);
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

// The GUI scene's rows, in a scene that registers the GUI (its component
// type stays registered: this suite comes last).
TEST(GuiReferenceTable, EveryRowRefusesTheTypesItCannotHold)
{
    Holders holders;
    std::map<std::string, std::string> samples;
    RowsAndSamples(&holders, &samples);
    RegisterOtherTypes();
    graphicstest::RunInFrame(
        [&](dmPlatform::HWindow window)
        {
            World scene(window, WorldOptions::Gui());
            ASSERT_EQ(dmGameObject::RESULT_OK, scene.m_TypesResult);
            Holders gui_rows;
            for (const auto& holder : holders)
            {
                if (strcmp(holder.first->m_Owner, "guic") == 0)
                    gui_rows.insert(holder);
            }
            ASSERT_FALSE(gui_rows.empty());
            std::set<std::string> others;
            EXPECT_GT(RefuseRows(scene.m_Factory, gui_rows, samples, &others), 0u);
            EXPECT_TRUE(others.empty()) << *others.begin();
        });
}
