// Texture files and texture sets are checked before anything reads
// through their offsets and indices.

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "captured_log.h"
#include "ddf/ddf.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_texture.h"
#include "gamesys/resources/res_textureset.h"

using namespace dmGameSystem;
using dmGraphics::TextureImage;

namespace
{
    // One 8x8 RGBA alternative of two levels, back to back in 320 bytes.
    struct TextureFixture
    {
        // A level's size is width x height x 4 bytes: 8 x 8 x 4 = 256 and 4 x 4 x 4 = 64, together
        // 320. The dimensions are pairs of width and height, two entries for each level.
        std::vector<uint32_t> m_Offsets{0, 256}, m_Sizes{256, 64}, m_Dims{8, 8, 4, 4};
        TextureImage::Image   m_Alt;
        TextureImage          m_Image;

        // m_Image points at this object's own m_Alt, so a copied fixture would still refer to the
        // original. The zeroing gives the fields not set here a known value before they are
        // validated or saved.
        TextureFixture()
        {
            memset((void*)&m_Alt, 0, sizeof(m_Alt));
            memset((void*)&m_Image, 0, sizeof(m_Image));
            m_Alt.m_Width = m_Alt.m_Height = 8;
            m_Alt.m_Format = TextureImage::TEXTURE_FORMAT_RGBA;
            m_Alt.m_DataSize = 320;
            m_Image.m_Type = TextureImage::TYPE_2D;
            m_Image.m_Count = 1;
            m_Image.m_Alternatives.m_Data = &m_Alt;
            m_Image.m_Alternatives.m_ArrayCount = 1;
        }

        // Attaches the arrays at the time of the call, because a case may have resized the vectors
        // and moved their storage. 'data_size' is the number of image bytes the file is said to
        // hold, which can differ from m_DataSize.
        bool Valid(uint64_t data_size)
        {
            m_Alt.m_MipMapOffset.m_Data = m_Offsets.data();
            m_Alt.m_MipMapOffset.m_ArrayCount = (uint32_t)m_Offsets.size();
            m_Alt.m_MipMapSize.m_Data = m_Sizes.data();
            m_Alt.m_MipMapSize.m_ArrayCount = (uint32_t)m_Sizes.size();
            m_Alt.m_MipMapDimensions.m_Data = m_Dims.data();
            m_Alt.m_MipMapDimensions.m_ArrayCount = (uint32_t)m_Dims.size();
            return ValidateTextureImage("/t.texturec", &m_Image, data_size);
        }
    };
}

TEST(TextureValidation, OffsetsSizesLevelsTypeAndFormat)
{
    struct Case
    {
        const char* m_Name;
        void (*m_Change)(TextureFixture&);
        uint64_t m_DataSize;
        bool m_Valid;
        const char* m_Log;
    };
    // The level at 257 ends at 257 + 64 = 321, one byte past the block. The wrapping size is
    // chosen so that 256 + 0xFFFFFFF0 becomes 240 in 32 bits, which would seem to fit in 320. The
    // array of two layers needs 2 x 256 = 512 bytes for its first level.
    const Case cases[] = {
        {"as built", [](TextureFixture&) {}, 320, true, ""},
        {"block beyond the file", [](TextureFixture&) {}, 319, false, "beyond the 319 of image data"},
        {"level beyond its block", [](TextureFixture& f) { f.m_Offsets[1] = 257; }, 320, false, "mipmap 1 of alternative 0 lies outside"},
        {"size wraps past the block", [](TextureFixture& f) { f.m_Sizes[1] = 0xFFFFFFF0u; }, 320, false, "lies outside"},
        {"fewer sizes than levels", [](TextureFixture& f) { f.m_Sizes.pop_back(); }, 320, false, "fewer mipmap sizes"},
        {"fewer dimensions than levels", [](TextureFixture& f) { f.m_Dims.resize(3); }, 320, false, "fewer mipmap sizes or dimensions"},
        {"sixteen levels", [](TextureFixture& f) { f.m_Offsets.assign(16, 0); f.m_Sizes.assign(16, 1); f.m_Dims.assign(32, 1); }, 320, false,
         "16 mipmap levels"},
        {"unknown type", [](TextureFixture& f) { f.m_Image.m_Type = (TextureImage::Type)7; }, 320, false, "Unknown texture image type 7"},
        {"unknown format", [](TextureFixture& f) { f.m_Alt.m_Format = (TextureImage::TextureFormat)39; }, 320, false,
         "Unknown texture image format 39"},
        // An upload reads six faces of a cube map and every layer of an array.
        {"cube map of two layers", [](TextureFixture& f) { f.m_Image.m_Type = TextureImage::TYPE_CUBEMAP; f.m_Image.m_Count = 2; }, 320,
         false, "2 layers do not make a texture of type TEXTURE_TYPE_CUBE_MAP"},
        {"cube faces beyond the block", [](TextureFixture& f) { f.m_Image.m_Type = TextureImage::TYPE_CUBEMAP; f.m_Image.m_Count = 6; },
         320, false, "mipmap 0 of alternative 0 lies outside"},
        {"cube faces in the block",
         [](TextureFixture& f) {
             f.m_Image.m_Type = TextureImage::TYPE_CUBEMAP;
             f.m_Image.m_Count = 6;
             // m_Sizes stays the size of one face. Six faces of the first level take 6 x 256 =
             // 1536 bytes, so the second level starts there and ends at 1536 + 6 x 64 = 1920.
             f.m_Alt.m_DataSize = 1920;
             f.m_Offsets[1] = 1536;
         },
         1920, true, ""},
        {"array layers beyond the block", [](TextureFixture& f) { f.m_Image.m_Type = TextureImage::TYPE_2D_ARRAY; f.m_Image.m_Count = 2; },
         320, false, "mipmap 0 of alternative 0 lies outside"},
        {"256 layers", [](TextureFixture& f) { f.m_Image.m_Type = TextureImage::TYPE_2D_ARRAY; f.m_Image.m_Count = 256; }, 320, false,
         "256 layers do not make"},
    };
    for (const Case& c : cases)
    {
        // A new fixture for each row keeps one row's change from reaching the next.
        TextureFixture f;
        c.m_Change(f);
        CapturedLog log;
        EXPECT_EQ(c.m_Valid, f.Valid(c.m_DataSize)) << c.m_Name;
        // An empty m_Log is found in any text, so the valid rows ask nothing of the log.
        EXPECT_NE(std::string::npos, log.Text().find(c.m_Log)) << c.m_Name << ": " << log.Text();
    }
}

// A file whose message claims more than the file holds is refused at parse.
TEST(TextureValidation, ParseRefusesShortFiles)
{
    TextureFixture f;
    // This call also attaches the arrays to the message; saved without it, the message would have
    // no mipmap levels.
    ASSERT_TRUE(f.Valid(320));
    dmArray<uint8_t> message;
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&f.m_Image, TextureImage::m_DDFDescriptor, message));
    // The file is laid out as a 4-byte message length, the message, then the image data. The 320
    // filler bytes added below match m_DataSize.
    std::vector<uint8_t> file(4);
    const uint32_t length = message.Size();
    memcpy(file.data(), &length, 4);
    file.insert(file.end(), message.Begin(), message.End());
    file.resize(file.size() + 320, 0x7f);
    TextureImage* image = 0;
    const uint8_t* data = 0;
    ASSERT_EQ(dmResource::RESULT_OK, ParseTextureFile("/t.texturec", file.data(), (uint32_t)file.size(), &image, &data));
    // The image data is not copied: 'data' points into 'file' just behind the message, so the file
    // buffer has to outlive its use. The parsed message is a separate allocation, freed below.
    EXPECT_EQ(file.data() + 4 + length, data);
    dmDDF::FreeMessage(image);

    CapturedLog log;
    // One byte less leaves 319 bytes of image data for a block that claims 320.
    EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR, ParseTextureFile("/t.texturec", file.data(), (uint32_t)file.size() - 1, &image, &data));
    // The whole file size as the message length is 4 too many, since the length field itself takes
    // 4 of those bytes. The last call passes 3 bytes, too few even for that field.
    const uint32_t too_long = (uint32_t)file.size();
    memcpy(file.data(), &too_long, 4);
    EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR, ParseTextureFile("/t.texturec", file.data(), (uint32_t)file.size(), &image, &data));
    EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR, ParseTextureFile("/t.texturec", file.data(), 3, &image, &data));
}

namespace
{
    // Two frames, three frame slots; animation "a" plays slots 0-2.
    struct SetFixture
    {
        dmGameSystemDDF::TextureSetAnimation m_Anim;
        // Slots name frames, so slots 1 and 2 both show frame 1. The 16 floats below are 8 for
        // each frame, an x and a y for four corners.
        std::vector<uint32_t> m_Frames{0, 1, 1};
        std::vector<float>    m_TexCoords = std::vector<float>(16, 0.5f);
        std::vector<dmGameSystemDDF::SpriteGeometry> m_Geometries = std::vector<dmGameSystemDDF::SpriteGeometry>(2);
        dmGameSystemDDF::TextureSet m_Set;

        SetFixture()
        {
            memset((void*)&m_Anim, 0, sizeof(m_Anim));
            memset((void*)&m_Set, 0, sizeof(m_Set));
            m_Anim.m_Id = "a";
            // The end is exclusive: with the start zeroed above, 0 to 3 covers slots 0, 1 and 2.
            m_Anim.m_End = 3;
        }

        // Attaches the vectors on each call, as a case may have resized them.
        bool Valid()
        {
            m_Set.m_Animations.m_Data = &m_Anim;
            m_Set.m_Animations.m_ArrayCount = 1;
            m_Set.m_FrameIndices.m_Data = m_Frames.data();
            m_Set.m_FrameIndices.m_ArrayCount = (uint32_t)m_Frames.size();
            m_Set.m_TexCoords.m_Data = (uint8_t*)m_TexCoords.data();
            // The coordinates are a byte field, so the count is in bytes: 16 floats x 4 = 64.
            m_Set.m_TexCoords.m_Count = (uint32_t)(m_TexCoords.size() * sizeof(float));
            m_Set.m_Geometries.m_Data = m_Geometries.data();
            m_Set.m_Geometries.m_ArrayCount = (uint32_t)m_Geometries.size();
            return ValidateTextureSet("/s.texturesetc", &m_Set);
        }
    };
}

TEST(TextureSetValidation, AnimationsAndFrameSlotsStayInTheirArrays)
{
    struct Case
    {
        const char* m_Name;
        void (*m_Change)(SetFixture&);
        bool m_Valid;
    };
    // An end of 4 passes the three slots by one. Frame 2 would need floats 16 to 23, but they stop
    // at 15. With one geometry left, frame 1 has none, though slots 1 and 2 still name it.
    const Case cases[] = {
        {"as built", [](SetFixture&) {}, true},
        {"end equals start", [](SetFixture& f) { f.m_Anim.m_Start = 3; }, false},
        {"end before start", [](SetFixture& f) { f.m_Anim.m_Start = 2; f.m_Anim.m_End = 1; }, false},
        {"end beyond the slots", [](SetFixture& f) { f.m_Anim.m_End = 4; }, false},
        {"frame beyond the coordinates", [](SetFixture& f) { f.m_Frames[2] = 2; }, false},
        {"frame beyond the geometries", [](SetFixture& f) { f.m_Geometries.resize(1); }, false},
    };
    for (const Case& c : cases)
    {
        SetFixture f;
        c.m_Change(f);
        CapturedLog log;
        EXPECT_EQ(c.m_Valid, f.Valid()) << c.m_Name;
        // Exactly one mention of the file is expected for a refused set, even where two slots are
        // wrong, so the check must not report every bad slot.
        EXPECT_EQ(c.m_Valid ? 0 : 1, log.Count("/s.texturesetc")) << c.m_Name << ": " << log.Text();
    }
}

// A trimmed frame's polygon is drawn as it stands: indices beyond its
// vertices would draw from other sprites' vertices.
TEST(TextureSetValidation, TrimmedPolygonsIndexTheirOwnVertices)
{
    struct Case
    {
        const char*           m_Name;
        uint32_t              m_TrimMode;
        std::vector<float>    m_Vertices;
        std::vector<uint32_t> m_Indices;
        bool                  m_Valid;
    };
    // The vertices are x, y pairs. Five floats make two and a half vertices, and that row's
    // indices 0 and 1 are in range, so the odd count alone must refuse it. Three vertices allow
    // indices 0 to 2, which makes 3 the first bad one. The untrimmed row has data that would fail
    // both checks and passes because trim mode 0 skips them.
    const Case cases[] = {
        {"triangle", 1, {0, 0, 1, 0, 0, 1}, {0, 1, 2}, true},
        {"untrimmed frames are quads", 0, {0}, {7}, true},
        {"half a vertex", 1, {0, 0, 1, 0, 0}, {0, 1, 0}, false},
        {"index beyond the vertices", 1, {0, 0, 1, 0, 0, 1}, {0, 1, 3}, false},
        {"part of a triangle", 1, {0, 0, 1, 0, 0, 1}, {0, 1}, false},
    };
    for (const Case& c : cases)
    {
        SetFixture f;
        // The geometry needs pointers to data that can be changed, while the cases are const. The
        // copies must live until Valid has run.
        std::vector<float> vertices = c.m_Vertices;
        std::vector<uint32_t> indices = c.m_Indices;
        // Frame 1 is the one changed, which is why the log is searched for "polygon of frame 1".
        dmGameSystemDDF::SpriteGeometry& g = f.m_Geometries[1];
        g.m_TrimMode = c.m_TrimMode;
        g.m_Vertices.m_Data = vertices.data();
        g.m_Vertices.m_ArrayCount = (uint32_t)vertices.size();
        g.m_Indices.m_Data = indices.data();
        g.m_Indices.m_ArrayCount = (uint32_t)indices.size();
        CapturedLog log;
        EXPECT_EQ(c.m_Valid, f.Valid()) << c.m_Name;
        EXPECT_EQ(c.m_Valid ? 0 : 1, log.Count("polygon of frame 1")) << c.m_Name << ": " << log.Text();
    }
}

// A material listing more samplers than there are texture units is refused
// before any unit is bound.
TEST(MaterialValidation, SeventeenSamplersAreRefused)
{
    // One more than the 16 that are supported, so this is the smallest list that must be refused.
    std::vector<dmRenderDDF::MaterialDesc::Sampler> samplers(17);
    memset((void*)samplers.data(), 0, samplers.size() * sizeof(samplers[0]));
    for (auto& s : samplers)
        s.m_Name = "s";
    dmRenderDDF::MaterialDesc desc;
    memset((void*)&desc, 0, sizeof(desc));
    desc.m_Name = "m";
    desc.m_Program = "/p.spc";
    desc.m_Samplers.m_Data = samplers.data();
    desc.m_Samplers.m_ArrayCount = 17;
    dmArray<uint8_t> bytes;
    ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&desc, dmRenderDDF::MaterialDesc::m_DDFDescriptor, bytes));
    void* preload = 0;
    ResourcePreloadParams params;
    // Apart from the name, the buffer and the place for the result, the parameters stay zero, so
    // the refusal has to come from the message itself.
    memset((void*)&params, 0, sizeof(params));
    params.m_Filename = "/m.materialc";
    params.m_Buffer = bytes.Begin();
    params.m_BufferSize = bytes.Size();
    params.m_PreloadData = &preload;
    CapturedLog log;
    EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR, ResMaterialPreload(&params));
    EXPECT_EQ(1, log.Count("Material /m.materialc has 17 samplers, at most 16 are supported."));
    // A refused preload must hand nothing back, as the caller would otherwise have a description
    // to free.
    EXPECT_EQ(nullptr, preload);
}
