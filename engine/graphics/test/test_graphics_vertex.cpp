// Vertex stream declarations, vertex declarations and the attribute writer:
// element conversions, source selection, shape conversions and defaults.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include "assert_regex.h"
#include "graphics/graphics.h"

using namespace dmGraphics;

typedef VertexAttribute VA;

TEST(VertexAttribute, ConversionFromFloat)
{
    // m_Stored is 64 bits wide so that the limits of both signed and unsigned 32-bit types fit in
    // it.
    struct Case
    {
        VA::DataType m_Type;
        float        m_Value;
        int64_t      m_Stored;
    };
    // Values outside the range of the type are clamped to the nearest limit, and the fraction is
    // dropped. So 300 becomes 255 as an unsigned byte, and 127.5 becomes 127.
    const Case cases[] = {
        {VA::DATA_TYPE_UNSIGNED_BYTE, 300.0f, 255},
        {VA::DATA_TYPE_UNSIGNED_BYTE, -5.0f, 0},
        {VA::DATA_TYPE_UNSIGNED_BYTE, 7.9f, 7},
        {VA::DATA_TYPE_BYTE, -200.0f, -128},
        {VA::DATA_TYPE_BYTE, 127.5f, 127},
        {VA::DATA_TYPE_BYTE, -3.7f, -3}, // toward zero
        {VA::DATA_TYPE_SHORT, 40000.0f, 32767},
        {VA::DATA_TYPE_SHORT, -40000.0f, -32768},
        {VA::DATA_TYPE_UNSIGNED_SHORT, -1.0f, 0},
        {VA::DATA_TYPE_UNSIGNED_SHORT, 70000.0f, 65535},
        {VA::DATA_TYPE_INT, 3.0e9f, 2147483647},
        {VA::DATA_TYPE_INT, -3.0e9f, -2147483648LL},
        {VA::DATA_TYPE_UNSIGNED_INT, 5.0e9f, 4294967295LL},
        {VA::DATA_TYPE_UNSIGNED_INT, -1.0f, 0},
        {VA::DATA_TYPE_UNSIGNED_INT, 123456.0f, 123456},
    };
    for (const Case& c : cases)
    {
        uint8_t buffer[8] = {0};
        uint8_t* end = WriteVertexAttributeFromFloat(buffer, c.m_Value, c.m_Type);
        // The writer returns the position after the element, which lets calls be chained over a
        // buffer.
        ASSERT_EQ(buffer + GetVertexAttributeDataTypeSize(c.m_Type), end);
        int64_t stored = 0;
        // Reads the element back in its own type, so that the sign is extended correctly into
        // stored.
        switch (c.m_Type)
        {
        case VA::DATA_TYPE_BYTE:           stored = *(int8_t*)buffer; break;
        case VA::DATA_TYPE_UNSIGNED_BYTE:  stored = *(uint8_t*)buffer; break;
        case VA::DATA_TYPE_SHORT:          stored = *(int16_t*)buffer; break;
        case VA::DATA_TYPE_UNSIGNED_SHORT: stored = *(uint16_t*)buffer; break;
        case VA::DATA_TYPE_INT:            stored = *(int32_t*)buffer; break;
        case VA::DATA_TYPE_UNSIGNED_INT:   stored = *(uint32_t*)buffer; break;
        default: break;
        }
        EXPECT_EQ(c.m_Stored, stored) << c.m_Type << " " << c.m_Value;
        // Compares as floats because large integers are not exact there: 2147483647 becomes
        // 2147483648 on both sides.
        EXPECT_FLOAT_EQ((float)c.m_Stored, VertexAttributeDataTypeToFloat(c.m_Type, buffer));
    }

    uint8_t buffer[4];
    EXPECT_EQ(buffer + 4, WriteVertexAttributeFromFloat(buffer, -2.5f, VA::DATA_TYPE_FLOAT));
    EXPECT_EQ(-2.5f, VertexAttributeDataTypeToFloat(VA::DATA_TYPE_FLOAT, buffer));
    // A type that the writer does not know gives null, and the reader gives 0.
    EXPECT_EQ(nullptr, WriteVertexAttributeFromFloat(buffer, 1.0f, (VA::DataType)0));
    EXPECT_EQ(0.0f, VertexAttributeDataTypeToFloat((VA::DataType)9, buffer));
}

TEST(VertexAttribute, TypesAndSizes)
{
    EXPECT_EQ(TYPE_BYTE, GetGraphicsType(VA::DATA_TYPE_BYTE));
    EXPECT_EQ(TYPE_FLOAT, GetGraphicsType(VA::DATA_TYPE_FLOAT));
    EXPECT_EQ(TYPE_UNSIGNED_SHORT, GetGraphicsType(VA::DATA_TYPE_UNSIGNED_SHORT));
    // The index is the Type value. The zeros at 9 to 11 are values without a size, and the last
    // one checks the value after the end of the table's known types.
    const uint32_t sizes[] = {1, 1, 2, 2, 4, 4, 4, 16, 64, 0, 0, 0, 8, 12, 32, 48, 0};
    for (uint32_t t = 0; t < sizeof(sizes) / sizeof(sizes[0]); ++t)
        EXPECT_EQ(sizes[t], GetTypeSize((Type)t)) << t;
    // Indexed by VectorType. The count 4 appears twice because a vec4 and a 2x2 matrix both have
    // four elements, so the count alone does not identify the shape.
    const uint32_t counts[] = {0, 1, 2, 3, 4, 4, 9, 16, 0};
    for (uint32_t v = 0; v < sizeof(counts) / sizeof(counts[0]); ++v)
        EXPECT_EQ(counts[v], VectorTypeToElementCount((VA::VectorType)v)) << v;
}

TEST(VertexAttributeDeathTest, UnsupportedDataType)
{
    // An unsupported type is a programming error here and asserts, in contrast to the float
    // conversions, which return null or 0.
    EXPECT_DEATH(GetGraphicsType((VA::DataType)8), AssertRegex("0 && \"Unsupported dmGraphics::VertexAttribute::DataType\""));
}

namespace
{
    // Zeroing the record leaves m_ValuePtr null and the component count 0, so the attribute has no
    // value of its own. A test that wants one sets the pointer, vector type and count afterwards.
    VertexAttributeInfo Info(VA::SemanticType semantic, VA::VectorType vector_type, VA::DataType data_type = VA::DATA_TYPE_FLOAT)
    {
        VertexAttributeInfo info;
        memset(&info, 0, sizeof(info));
        info.m_SemanticType = semantic;
        info.m_VectorType = vector_type;
        info.m_DataType = data_type;
        info.m_StepFunction = VA::VERTEX_STEP_FUNCTION_VERTEX;
        info.m_CoordinateSpace = VA::COORDINATE_SPACE_LOCAL;
        return info;
    }

    // Holds the attribute records and the parameters that point at them, so that a test needs to
    // connect just the source streams before it writes.
    struct Writer
    {
        Writer(std::vector<VertexAttributeInfo> infos) : m_Infos(infos)
        {
            // The parameters point into this object's own members. Copying a Writer, or growing
            // m_Infos later, would leave them pointing at other storage.
            m_AttributeInfos.m_Infos = m_Infos.data();
            m_AttributeInfos.m_NumInfos = (uint32_t)m_Infos.size();
            m_Params.m_VertexAttributeInfos = &m_AttributeInfos;
        }

        // Stores the pointer to the channel array without copying it, so the array and its data
        // must outlive the write. With shared set, one value serves the whole range of vertices.
        static void SetStream(WriteAttributeStreamDesc& stream, const float** channels, uint8_t count, VA::VectorType type, bool shared = false)
        {
            stream.m_Data = channels;
            stream.m_StreamCount = count;
            stream.m_VectorType = type;
            stream.m_IsGlobalData = shared;
        }

        // The four spare floats keep a small overrun inside the vector, where the end pointer
        // check reports it. The filler -99 makes an element that was not written stand out in the
        // comparison.
        std::vector<float> WriteFloats(uint32_t first, uint32_t count, uint32_t floats)
        {
            std::vector<float> out(floats + 4, -99.0f);
            uint8_t* end = WriteAttributes((uint8_t*)out.data(), first, count, m_Params);
            EXPECT_EQ((uint8_t*)(out.data() + floats), end);
            out.resize(floats);
            return out;
        }

        std::vector<VertexAttributeInfo> m_Infos;
        VertexAttributeInfos             m_AttributeInfos;
        WriteAttributeParams             m_Params;
    };
}

TEST(WriteAttributes, PositionsWidenWithOneAsW)
{
    const float positions[] = {1, 2, 3, 4, 5, 6};
    const float* channels[] = {positions};
    Writer writer({Info(VA::SEMANTIC_TYPE_POSITION, VA::VECTOR_TYPE_VEC4)});
    Writer::SetStream(writer.m_Params.m_LocalPositions, channels, 1, VA::VECTOR_TYPE_VEC3);
    // Each vertex takes three floats from the source and fills the missing fourth with 1.
    EXPECT_EQ((std::vector<float>{1, 2, 3, 1, 4, 5, 6, 1}), writer.WriteFloats(0, 2, 8));
    // Starting at a later source vertex.
    EXPECT_EQ((std::vector<float>{4, 5, 6, 1}), writer.WriteFloats(1, 1, 4));
}

TEST(WriteAttributes, WorldPositionsAndNarrowing)
{
    const float local[] = {1, 1, 1};
    const float world[] = {7, 8, 9};
    const float* local_channels[] = {local};
    const float* world_channels[] = {world};
    VertexAttributeInfo world_info = Info(VA::SEMANTIC_TYPE_POSITION, VA::VECTOR_TYPE_VEC2);
    world_info.m_CoordinateSpace = VA::COORDINATE_SPACE_WORLD;
    // World and local positions count their channels separately.
    Writer writer({world_info, Info(VA::SEMANTIC_TYPE_POSITION, VA::VECTOR_TYPE_VEC3)});
    Writer::SetStream(writer.m_Params.m_LocalPositions, local_channels, 1, VA::VECTOR_TYPE_VEC3);
    Writer::SetStream(writer.m_Params.m_WorldPositions, world_channels, 1, VA::VECTOR_TYPE_VEC3);
    // The vec2 attribute drops the 9 of the world position. The local attribute follows directly
    // and reads channel 0 of its own stream.
    EXPECT_EQ((std::vector<float>{7, 8, 1, 1, 1}), writer.WriteFloats(0, 1, 5));
}

TEST(WriteAttributes, DefaultsWithoutSources)
{
    Writer writer({Info(VA::SEMANTIC_TYPE_COLOR, VA::VECTOR_TYPE_VEC4), Info(VA::SEMANTIC_TYPE_NORMAL, VA::VECTOR_TYPE_VEC3),
                   Info(VA::SEMANTIC_TYPE_POSITION, VA::VECTOR_TYPE_VEC4), Info(VA::SEMANTIC_TYPE_TANGENT, VA::VECTOR_TYPE_VEC4),
                   Info(VA::SEMANTIC_TYPE_WORLD_MATRIX, VA::VECTOR_TYPE_MAT2)});
    // In order: white for the colour, zeros for the normal, zeros with a last 1 for position and
    // tangent, and the identity for the matrix. That makes 4 + 3 + 4 + 4 + 4 = 19 floats.
    EXPECT_EQ((std::vector<float>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1}), writer.WriteFloats(0, 1, 19));
}

TEST(WriteAttributes, MatrixShapes)
{
    const float m3[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    float m4[16];
    for (int i = 0; i < 16; ++i)
        m4[i] = (float)(i + 1);
    const float* m3_channels[] = {m3};
    const float* m4_channels[] = {m4};

    // A 4x4 attribute fed a 3x3 stream: top-left, rest of the identity.
    Writer grow({Info(VA::SEMANTIC_TYPE_WORLD_MATRIX, VA::VECTOR_TYPE_MAT4)});
    Writer::SetStream(grow.m_Params.m_WorldMatrix, m3_channels, 1, VA::VECTOR_TYPE_MAT3, true);
    // Matrices are stored column by column, so a 0 goes after each group of three and the fourth
    // column is 0, 0, 0, 1.
    EXPECT_EQ((std::vector<float>{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1}), grow.WriteFloats(0, 1, 16));

    // A 3x3 attribute fed a 4x4 stream: the top-left 3x3, column by column.
    Writer shrink({Info(VA::SEMANTIC_TYPE_NORMAL_MATRIX, VA::VECTOR_TYPE_MAT3)});
    Writer::SetStream(shrink.m_Params.m_NormalMatrix, m4_channels, 1, VA::VECTOR_TYPE_MAT4, true);
    // Takes the first three of the four floats in each source column, which skips 4 and 8. Copying
    // nine floats in a row would give a wrong matrix.
    EXPECT_EQ((std::vector<float>{1, 2, 3, 5, 6, 7, 9, 10, 11}), shrink.WriteFloats(0, 1, 9));

    // The shared value serves every vertex.
    EXPECT_EQ((std::vector<float>{1, 2, 3, 5, 6, 7, 9, 10, 11, 1, 2, 3, 5, 6, 7, 9, 10, 11}), shrink.WriteFloats(0, 2, 18));

    // A scalar value on the diagonal.
    const float scalar = 2.5f;
    VertexAttributeInfo info = Info(VA::SEMANTIC_TYPE_NONE, VA::VECTOR_TYPE_MAT2);
    // No stream is connected in this writer, so the attribute's own value is the source.
    info.m_ValuePtr = (const uint8_t*)&scalar;
    info.m_ValueVectorType = VA::VECTOR_TYPE_SCALAR;
    info.m_ValueComponentCount = 1;
    Writer diagonal({info});
    EXPECT_EQ((std::vector<float>{2.5f, 0, 0, 2.5f}), diagonal.WriteFloats(0, 1, 4));
}

TEST(WriteAttributes, ChannelsPerSemantic)
{
    const float uv0[] = {0.1f, 0.2f};
    const float uv1[] = {0.3f, 0.4f};
    const float* channels[] = {uv0, uv1};
    const float own[] = {9, 8};
    VertexAttributeInfo third = Info(VA::SEMANTIC_TYPE_TEXCOORD, VA::VECTOR_TYPE_VEC2);
    third.m_ValuePtr = (const uint8_t*)own;
    third.m_ValueVectorType = VA::VECTOR_TYPE_VEC2;
    third.m_ValueComponentCount = 2;
    Writer writer({Info(VA::SEMANTIC_TYPE_TEXCOORD, VA::VECTOR_TYPE_VEC2), Info(VA::SEMANTIC_TYPE_TEXCOORD, VA::VECTOR_TYPE_VEC2), third});
    Writer::SetStream(writer.m_Params.m_TexCoords, channels, 2, VA::VECTOR_TYPE_VEC2);
    // The first two attributes take channels 0 and 1 in order of appearance. The third finds no
    // channel 2 and falls back to its own value.
    EXPECT_EQ((std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 9, 8}), writer.WriteFloats(0, 1, 6));
}

TEST(WriteAttributes, StepFunctionAndElementTypes)
{
    // The values tell the conversions apart: as unsigned bytes, 0.5 becomes 0 and 300 becomes 255,
    // so colours are not scaled to the byte range.
    const float colors[] = {1.0f, 0.5f, 300.0f, 2.0f};
    const float* channels[] = {colors};
    VertexAttributeInfo instance = Info(VA::SEMANTIC_TYPE_COLOR, VA::VECTOR_TYPE_VEC4);
    instance.m_StepFunction = VA::VERTEX_STEP_FUNCTION_INSTANCE;
    VertexAttributeInfo bytes = Info(VA::SEMANTIC_TYPE_COLOR, VA::VECTOR_TYPE_VEC3, VA::DATA_TYPE_UNSIGNED_BYTE);
    const int16_t own[] = {-7, 1000};
    VertexAttributeInfo shorts = Info(VA::SEMANTIC_TYPE_BONE_INDICES, VA::VECTOR_TYPE_VEC4, VA::DATA_TYPE_SHORT);
    shorts.m_ValuePtr = (const uint8_t*)own;
    shorts.m_ValueVectorType = VA::VECTOR_TYPE_VEC2;
    shorts.m_ValueComponentCount = 2;

    // The instance attribute takes no room in a per-vertex write, and does
    // not take the colour channel either.
    Writer writer({instance, bytes, shorts});
    Writer::SetStream(writer.m_Params.m_Colors, channels, 1, VA::VECTOR_TYPE_VEC4);
    uint8_t out[16];
    memset(out, 0xCC, sizeof(out));
    uint8_t* end = WriteAttributes(out, 0, 1, writer.m_Params);
    // Three bytes for the colour and four 16-bit values for the bone indices, with no padding
    // between them.
    ASSERT_EQ(out + 3 + 8, end);
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(0, out[1]);
    EXPECT_EQ(255, out[2]);
    int16_t written[4];
    // Uses memcpy because the shorts start at an odd offset, where reading them through an int16_t
    // pointer is not allowed.
    memcpy(written, out + 3, sizeof(written));
    EXPECT_EQ(-7, written[0]);
    EXPECT_EQ(1000, written[1]);
    EXPECT_EQ(0, written[2]); // zero-filled, no widening for bone indices
    EXPECT_EQ(0, written[3]);

    // An instance write takes only the instance attribute.
    writer.m_Params.m_StepFunction = VA::VERTEX_STEP_FUNCTION_INSTANCE;
    float floats[4];
    end = WriteAttributes((uint8_t*)floats, 0, 1, writer.m_Params);
    EXPECT_EQ((uint8_t*)(floats + 4), end);
    // The instance attribute now takes colour channel 0, and as a float the 300 stays as it is.
    EXPECT_EQ(300.0f, floats[2]);
}

TEST(WriteAttributesDeathTest, UnknownSemantic)
{
    // SEMANTIC_TYPE_MORPH_TARGET_WEIGHTS is 13, so 14 is the value right after it.
    Writer writer({Info((VA::SemanticType)14, VA::VECTOR_TYPE_VEC4)});
    uint8_t out[16];
    EXPECT_DEATH(WriteAttributes(out, 0, 1, writer.m_Params), AssertRegex("false && \"Unknown semantic type\""));
}

TEST(VertexStreamDeclaration, StreamsGrowAndKeepTheirIndex)
{
    HVertexStreamDeclaration declaration = NewVertexStreamDeclaration(0, VA::VERTEX_STEP_FUNCTION_INSTANCE);
    EXPECT_EQ(VA::VERTEX_STEP_FUNCTION_INSTANCE, declaration->m_StepFunction);
    // Nine streams are one more than the initial capacity of 8, so the last one forces the array
    // to grow to 16. The entries added before must survive that.
    for (uint32_t i = 0; i < 9; ++i)
        AddVertexStream(declaration, i == 0 ? "position" : "other", 3, TYPE_FLOAT, i % 2 == 1);
    ASSERT_EQ(9u, declaration->m_Streams.Size());
    EXPECT_EQ(16u, declaration->m_Streams.Capacity());
    EXPECT_EQ(dmHashString64("position"), declaration->m_Streams[0].m_NameHash);
    EXPECT_EQ(8u, declaration->m_Streams[8].m_Stream);
    // The loop asks for normalisation on odd indices.
    EXPECT_TRUE(declaration->m_Streams[1].m_Normalize);
    DeleteVertexStreamDeclaration(declaration);
    DeleteVertexStreamDeclaration(0);

    HVertexStreamDeclaration plain = NewVertexStreamDeclaration(0);
    EXPECT_EQ(VA::VERTEX_STEP_FUNCTION_VERTEX, plain->m_StepFunction);
    EXPECT_EQ(8u, plain->m_Streams.Capacity());
    DeleteVertexStreamDeclaration(plain);
}

TEST(VertexDeclaration, OffsetsStrideAndHash)
{
    // Zeroed memory gives the fields and padding that are not set below a fixed content. The hash
    // is taken over the raw records, so stray bytes would change it.
    VertexDeclaration* declaration = (VertexDeclaration*)calloc(1, sizeof(VertexDeclaration));
    declaration->m_Streams = (VertexDeclaration::Stream*)calloc(2, sizeof(VertexDeclaration::Stream));
    declaration->m_StreamCount = 2;
    declaration->m_Stride = 20;
    declaration->m_Streams[0].m_NameHash = 1;
    declaration->m_Streams[1].m_NameHash = 2;

    EXPECT_TRUE(SetStreamOffset(declaration, 1, 12));
    // With two streams, index 2 is the first one out of range and must be refused.
    EXPECT_FALSE(SetStreamOffset(declaration, 2, 4));
    uint16_t fields[12];
    memcpy(fields, &declaration->m_Streams[1], sizeof(fields));
    // The 64-bit hash fills fields 0 to 3, so field 7 is at byte 14 of the record.
    EXPECT_EQ(12, fields[7]); // the fourth 16-bit field after the hash
    EXPECT_EQ(20u, GetVertexDeclarationStride(declaration));
    EXPECT_EQ(2u, GetVertexDeclarationStreamCount(declaration));
    EXPECT_EQ(0u, GetVertexDeclarationStride(0));
    EXPECT_EQ(0u, GetVertexDeclarationStreamCount(0));

    // The hash covers the stream records, offsets included.
    HashState32 a, b;
    dmHashInit32(&a, false);
    HashVertexDeclaration(&a, declaration);
    dmHashInit32(&b, false);
    // The two records of 24 bytes each, hashed as one block. A change in the layout of Stream
    // changes this number and the field index above.
    dmHashUpdateBuffer32(&b, declaration->m_Streams, 48);
    uint32_t hash = dmHashFinal32(&a);
    EXPECT_EQ(dmHashFinal32(&b), hash);
    SetStreamOffset(declaration, 1, 16);
    dmHashInit32(&a, false);
    HashVertexDeclaration(&a, declaration);
    EXPECT_NE(hash, dmHashFinal32(&a));

    DeleteVertexDeclaration(declaration);
    DeleteVertexDeclaration(0);
}

TEST(VertexAttribute, Values)
{
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    VertexAttribute attribute;
    memset(&attribute, 0, sizeof(attribute));
    // Both outputs start with values that are wrong for an attribute without data, so the checks
    // prove that they were overwritten.
    const uint8_t* data = bytes;
    uint32_t size = 99;
    GetAttributeValues(attribute, &data, &size);
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(0u, size);
    attribute.m_BinaryValues.m_Data = bytes;
    attribute.m_BinaryValues.m_Count = 8;
    attribute.m_ValuesOneOfIndex = 10;
    GetAttributeValues(attribute, &data, &size);
    EXPECT_EQ(bytes, data);
    EXPECT_EQ(8u, size);

    VertexAttributeInfo info = Info(VA::SEMANTIC_TYPE_NONE, VA::VECTOR_TYPE_VEC2, VA::DATA_TYPE_SHORT);
    info.m_ValuePtr = bytes;
    info.m_ValueComponentCount = 3;
    GetAttributeValues(info, &data, &size);
    EXPECT_EQ(bytes, data);
    // The size follows from the component count and the element type: 3 * 2 = 6 bytes. The vec2
    // shape of the attribute would give 4.
    EXPECT_EQ(6u, size);
}
