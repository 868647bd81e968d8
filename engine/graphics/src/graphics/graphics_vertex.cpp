// Vertex stream declarations, their hashes and attribute values. Main thread.

#include "graphics/graphics.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"

namespace dmGraphics
{
    // Keeps vertex stream declarations and packs attribute values into interleaved vertex bytes.
    // WriteAttributes adds up the sizes of the attributes it will write, then for each one
    // ResolveSource picks a stream, the attribute's own values or a default, and the value is
    // either copied as floats or reshaped and converted by WriteConverted. The order of the
    // attributes matters twice: it sets their offsets, and a channel counter per semantic gives
    // the next attribute of the same semantic the next stream channel. The size checked here is
    // the unit that HashVertexDeclaration hashes as raw bytes.
    static_assert(sizeof(VertexDeclaration::Stream) == 24, "vertex declaration streams are 24 bytes");

    static const uint32_t STREAM_DECLARATION_GROWTH = 8;

    const float g_SourceDataDefaultMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float g_SourceDataDefaultVector[4] = {1, 1, 1, 1};
    const float g_SourceDataDefaultVectorOneAsW[4] = {0, 0, 0, 1};
    const float g_SourceDataDefaultVectorEmpty[4] = {0, 0, 0, 0};

    // Relies on Type listing the same types in the same order with values one lower, so a change
    // to either enum has to be matched in the other.
    Type GetGraphicsType(VertexAttribute::DataType data_type)
    {
        dmAssertMsg(data_type >= VertexAttribute::DATA_TYPE_BYTE && data_type <= VertexAttribute::DATA_TYPE_FLOAT,
                    "0 && \"Unsupported dmGraphics::VertexAttribute::DataType\"");
        return (Type)(data_type - 1);
    }

    uint32_t GetVertexAttributeDataTypeSize(VertexAttribute::DataType data_type)
    {
        switch (data_type)
        {
        case VertexAttribute::DATA_TYPE_BYTE:
        case VertexAttribute::DATA_TYPE_UNSIGNED_BYTE:  return 1;
        case VertexAttribute::DATA_TYPE_SHORT:
        case VertexAttribute::DATA_TYPE_UNSIGNED_SHORT: return 2;
        case VertexAttribute::DATA_TYPE_INT:
        case VertexAttribute::DATA_TYPE_UNSIGNED_INT:
        case VertexAttribute::DATA_TYPE_FLOAT:          return 4;
        default:                                        return 0;
        }
    }

    // A mat2 and a vec4 both count 4, so code that treats matrices differently asks MatrixSize as
    // well. An unknown shape gives 0, and IsWritten leaves such an attribute out.
    uint32_t VectorTypeToElementCount(VertexAttribute::VectorType vector_type)
    {
        switch (vector_type)
        {
        case VertexAttribute::VECTOR_TYPE_SCALAR: return 1;
        case VertexAttribute::VECTOR_TYPE_VEC2:   return 2;
        case VertexAttribute::VECTOR_TYPE_VEC3:   return 3;
        case VertexAttribute::VECTOR_TYPE_VEC4:   return 4;
        case VertexAttribute::VECTOR_TYPE_MAT2:   return 4;
        case VertexAttribute::VECTOR_TYPE_MAT3:   return 9;
        case VertexAttribute::VECTOR_TYPE_MAT4:   return 16;
        default:                                  return 0;
        }
    }

    // Rows (and columns) of a matrix type, 0 for the other shapes.
    static uint32_t MatrixSize(VertexAttribute::VectorType vector_type)
    {
        switch (vector_type)
        {
        case VertexAttribute::VECTOR_TYPE_MAT2: return 2;
        case VertexAttribute::VECTOR_TYPE_MAT3: return 3;
        case VertexAttribute::VECTOR_TYPE_MAT4: return 4;
        default:                                return 0;
        }
    }

    // Hands out the attribute's own binary buffer without copying, so the pointer is good only as
    // long as that buffer. Any other kind of value gives null and 0.
    void GetAttributeValues(const VertexAttribute& attribute, const uint8_t** data, uint32_t* data_size)
    {
        if (attribute.m_ValuesOneOfIndex == 10)
        {
            *data = attribute.m_BinaryValues.m_Data;
            *data_size = attribute.m_BinaryValues.m_Count;
            return;
        }
        *data = 0;
        *data_size = 0;
    }

    void GetAttributeValues(const VertexAttributeInfo& info, const uint8_t** data, uint32_t* data_size)
    {
        *data = info.m_ValuePtr;
        *data_size = info.m_ValuePtr ? info.m_ValueComponentCount * GetVertexAttributeDataTypeSize(info.m_DataType) : 0;
    }

    // -- Stream declarations --

    HVertexStreamDeclaration NewVertexStreamDeclaration(HContext context)
    {
        return NewVertexStreamDeclaration(context, VertexAttribute::VERTEX_STEP_FUNCTION_VERTEX);
    }

    HVertexStreamDeclaration NewVertexStreamDeclaration(HContext context, VertexAttribute::StepFunction step_function)
    {
        VertexStreamDeclaration* declaration = new VertexStreamDeclaration();
        declaration->m_Streams.SetCapacity(STREAM_DECLARATION_GROWTH);
        declaration->m_StepFunction = step_function;
        return declaration;
    }

    void AddVertexStream(HVertexStreamDeclaration stream_declaration, const char* name, uint32_t size, Type type, bool normalize)
    {
        AddVertexStream(stream_declaration, dmHashString64(name), size, type, normalize);
    }

    void AddVertexStream(HVertexStreamDeclaration stream_declaration, HashValue64 name_hash, uint32_t size, Type type, bool normalize)
    {
        dmArray<VertexStream>& streams = stream_declaration->m_Streams;
        if (streams.Full())
            streams.OffsetCapacity(STREAM_DECLARATION_GROWTH);
        VertexStream stream;
        stream.m_NameHash = name_hash;
        // The index is the number of streams added before, so the order of the calls numbers them
        // from 0.
        stream.m_Stream = streams.Size();
        stream.m_Size = size;
        stream.m_Type = type;
        stream.m_Normalize = normalize;
        streams.Push(stream);
    }

    void DeleteVertexStreamDeclaration(HVertexStreamDeclaration stream_declaration)
    {
        delete stream_declaration;
    }

    // -- Vertex declarations (records and stream arrays come from malloc) --

    void DeleteVertexDeclaration(HVertexDeclaration vertex_declaration)
    {
        if (!vertex_declaration)
            return;
        free(vertex_declaration->m_Streams);
        free(vertex_declaration);
    }

    // Adds the stream records to a running hash that the caller starts and finishes. Offsets are
    // part of a record, so SetStreamOffset changes the result; the stride is not included. Every
    // byte counts, so equal declarations hash alike only if any padding matches too.
    void HashVertexDeclaration(HashState32* state, HVertexDeclaration vertex_declaration)
    {
        dmHashUpdateBuffer32(state, vertex_declaration->m_Streams,
                             vertex_declaration->m_StreamCount * (uint32_t)sizeof(VertexDeclaration::Stream));
    }

    // Changes the offset alone and leaves m_Stride as it was; an index past the last stream
    // changes nothing and returns false.
    bool SetStreamOffset(HVertexDeclaration vertex_declaration, uint32_t stream_index, uint16_t offset)
    {
        if (stream_index >= vertex_declaration->m_StreamCount)
            return false;
        vertex_declaration->m_Streams[stream_index].m_Offset = offset;
        return true;
    }

    uint32_t GetVertexDeclarationStride(HVertexDeclaration vertex_declaration)
    {
        return vertex_declaration ? vertex_declaration->m_Stride : 0;
    }

    uint32_t GetVertexDeclarationStreamCount(HVertexDeclaration vertex_declaration)
    {
        return vertex_declaration ? vertex_declaration->m_StreamCount : 0;
    }

    // -- Element conversion --

    template <typename T>
    static uint8_t* StoreClamped(uint8_t* out, double value, double low, double high)
    {
        // NaN fails both comparisons below and would reach the cast, which is undefined for it in
        // integer types, so it becomes 0 first.
        if (isnan(value))
            value = 0.0;
        // Clamping comes before the cast because converting an out-of-range value to an integer is
        // undefined. The limits are doubles since 4294967295 has no exact float. For uint8_t, 300
        // gives 255 and 2.9 is cut to 2.
        value = value < low ? low : (value > high ? high : value);
        T stored = (T)value;
        // Copied as bytes because a position in packed vertex data need not be aligned for T.
        memcpy(out, &stored, sizeof(T));
        return out + sizeof(T);
    }

    // Returns the position after the element, or null for an unknown type. Values are not scaled:
    // 1.0 written as an unsigned byte is 1, not 255.
    uint8_t* WriteVertexAttributeFromFloat(uint8_t* out, float value, VertexAttribute::DataType type)
    {
        switch (type)
        {
        case VertexAttribute::DATA_TYPE_BYTE:           return StoreClamped<int8_t>(out, value, -128.0, 127.0);
        case VertexAttribute::DATA_TYPE_UNSIGNED_BYTE:  return StoreClamped<uint8_t>(out, value, 0.0, 255.0);
        case VertexAttribute::DATA_TYPE_SHORT:          return StoreClamped<int16_t>(out, value, -32768.0, 32767.0);
        case VertexAttribute::DATA_TYPE_UNSIGNED_SHORT: return StoreClamped<uint16_t>(out, value, 0.0, 65535.0);
        case VertexAttribute::DATA_TYPE_INT:            return StoreClamped<int32_t>(out, value, -2147483648.0, 2147483647.0);
        case VertexAttribute::DATA_TYPE_UNSIGNED_INT:   return StoreClamped<uint32_t>(out, value, 0.0, 4294967295.0);
        case VertexAttribute::DATA_TYPE_FLOAT:
            memcpy(out, &value, sizeof(float));
            return out + sizeof(float);
        default:
            return 0;
        }
    }

    template <typename T>
    static float Load(const uint8_t* value)
    {
        T loaded;
        memcpy(&loaded, value, sizeof(T));
        // A 32-bit integer beyond 2^24 can be rounded here: 16777217 becomes 16777216.
        return (float)loaded;
    }

    float VertexAttributeDataTypeToFloat(VertexAttribute::DataType type, const uint8_t* value)
    {
        switch (type)
        {
        case VertexAttribute::DATA_TYPE_BYTE:           return Load<int8_t>(value);
        case VertexAttribute::DATA_TYPE_UNSIGNED_BYTE:  return Load<uint8_t>(value);
        case VertexAttribute::DATA_TYPE_SHORT:          return Load<int16_t>(value);
        case VertexAttribute::DATA_TYPE_UNSIGNED_SHORT: return Load<uint16_t>(value);
        case VertexAttribute::DATA_TYPE_INT:            return Load<int32_t>(value);
        case VertexAttribute::DATA_TYPE_UNSIGNED_INT:   return Load<uint32_t>(value);
        case VertexAttribute::DATA_TYPE_FLOAT:          return Load<float>(value);
        default:                                        return 0.0f;
        }
    }

    // -- Attribute writer --

    struct SourceData
    {
        const uint8_t*              m_Data;
        VertexAttribute::VectorType m_VectorType;
        VertexAttribute::DataType   m_DataType;
    };

    // Writes source element 'index' as one destination element.
    static uint8_t* WriteElement(uint8_t* out, const SourceData& src, uint32_t index, VertexAttribute::DataType dst_type)
    {
        const uint32_t src_size = GetVertexAttributeDataTypeSize(src.m_DataType);
        const uint8_t* element = src.m_Data + index * src_size;
        // Equal types are copied as bytes, which keeps large integers exact where the way through
        // float would round them.
        if (src.m_DataType == dst_type)
        {
            memcpy(out, element, src_size);
            return out + src_size;
        }
        return WriteVertexAttributeFromFloat(out, VertexAttributeDataTypeToFloat(src.m_DataType, element), dst_type);
    }

    static uint8_t* WriteZeros(uint8_t* out, uint32_t count, uint32_t element_size)
    {
        memset(out, 0, count * element_size);
        return out + count * element_size;
    }

    // What an attribute gets with neither a stream nor values of its own: (0, 0, 0, 1) for a
    // position or tangent, ones for a color, zeros for the rest.
    static const float* DefaultVector(VertexAttribute::SemanticType semantic)
    {
        switch (semantic)
        {
        case VertexAttribute::SEMANTIC_TYPE_POSITION:
        case VertexAttribute::SEMANTIC_TYPE_TANGENT: return g_SourceDataDefaultVectorOneAsW;
        case VertexAttribute::SEMANTIC_TYPE_COLOR:   return g_SourceDataDefaultVector;
        default:                                     return g_SourceDataDefaultVectorEmpty;
        }
    }

    // Asked when a source has fewer than four components; for other semantics, such as normals,
    // the missing w stays 0.
    static bool WidensWithOneAsW(VertexAttribute::SemanticType semantic)
    {
        return semantic == VertexAttribute::SEMANTIC_TYPE_POSITION || semantic == VertexAttribute::SEMANTIC_TYPE_COLOR ||
               semantic == VertexAttribute::SEMANTIC_TYPE_TANGENT;
    }

    // The per-vertex source of channel 'channel' of a stream, if present.
    static bool GetStreamSource(const WriteAttributeStreamDesc& stream, uint32_t channel, uint32_t vertex, SourceData* src)
    {
        // On false src is left untouched, so ResolveSource can go on to the attribute's own
        // values.
        if (stream.m_Data == 0 || channel >= stream.m_StreamCount || stream.m_Data[channel] == 0)
            return false;
        const uint32_t components = VectorTypeToElementCount(stream.m_VectorType);
        // Counts floats, not bytes: vertex 5 of a vec3 stream starts at float 15. Global data has
        // one value for all vertices.
        const uint32_t element = stream.m_IsGlobalData ? 0 : vertex * components;
        src->m_Data = (const uint8_t*)(stream.m_Data[channel] + element);
        src->m_VectorType = stream.m_VectorType;
        src->m_DataType = VertexAttribute::DATA_TYPE_FLOAT;
        return true;
    }

    // Reshapes one source value to the attribute's vector type and converts its elements on the
    // way. A scalar is spread, two matrices are matched by column and row, and other pairs go
    // element by element.
    static uint8_t* WriteConverted(uint8_t* out, const VertexAttributeInfo& info, SourceData src)
    {
        const uint32_t dst_count = VectorTypeToElementCount(info.m_VectorType);
        const uint32_t dst_size = GetVertexAttributeDataTypeSize(info.m_DataType);
        const uint32_t dst_matrix = MatrixSize(info.m_VectorType);
        const uint32_t src_matrix = MatrixSize(src.m_VectorType);
        uint32_t src_count = VectorTypeToElementCount(src.m_VectorType);
        uint8_t* const end = out + dst_count * dst_size;

        // A scalar 2 becomes 2, 2, 2 in a vec3 and 2, 0, 0, 2 in a mat2.
        if (src_count == 1)
        {
            if (dst_matrix)
            {
                for (uint32_t c = 0; c < dst_matrix; ++c)
                    for (uint32_t r = 0; r < dst_matrix; ++r)
                        out = r == c ? WriteElement(out, src, 0, info.m_DataType) : WriteZeros(out, 1, dst_size);
            }
            else
            {
                for (uint32_t i = 0; i < dst_count; ++i)
                    out = WriteElement(out, src, 0, info.m_DataType);
            }
            return end;
        }

        if (src_matrix && dst_matrix)
        {
            // A larger target is filled up like an identity matrix: a mat3 going into a mat4 gets
            // 1 in the last corner and 0 in the rest of the new row and column.
            for (uint32_t c = 0; c < dst_matrix; ++c)
            {
                for (uint32_t r = 0; r < dst_matrix; ++r)
                {
                    // Source columns keep the source's length: from a mat4 to a mat3, column 1 row
                    // 2 is element 1 * 4 + 2 = 6, where a flat copy would take element 5.
                    if (c < src_matrix && r < src_matrix)
                        out = WriteElement(out, src, c * src_matrix + r, info.m_DataType);
                    else if (r == c)
                        out = WriteVertexAttributeFromFloat(out, 1.0f, info.m_DataType);
                    else
                        out = WriteZeros(out, 1, dst_size);
                }
            }
            return end;
        }

        // Widened in the source's element type: missing components 0, w 1.
        uint8_t widened[4 * sizeof(float)];
        // A vec2 position (5, 6) going into a vec4 becomes (5, 6, 0, 1). The 16-byte buffer holds
        // four elements of the widest type and is declared outside this block because src still
        // points to it in the copy loop below.
        if (dst_count >= 4 && src_count < dst_count && src_count < 4 && WidensWithOneAsW(info.m_SemanticType))
        {
            const uint32_t src_size = GetVertexAttributeDataTypeSize(src.m_DataType);
            memset(widened, 0, sizeof(widened));
            memcpy(widened, src.m_Data, src_count * src_size);
            WriteVertexAttributeFromFloat(widened + 3 * src_size, 1.0f, src.m_DataType);
            src.m_Data = widened;
            src_count = 4;
        }

        // Surplus source components are dropped and missing ones become 0: a vec4 into a vec2
        // keeps two, a vec2 into a vec3 gets a zero z.
        const uint32_t copied = src_count < dst_count ? src_count : dst_count;
        for (uint32_t i = 0; i < copied; ++i)
            out = WriteElement(out, src, i, info.m_DataType);
        WriteZeros(out, dst_count - copied, dst_size);
        return end;
    }

    WriteAttributeParams::WriteAttributeParams()
    {
        // Null stream pointers and zero counts make GetStreamSource report no data, so a caller
        // fills in only the streams it has. m_VertexAttributeInfos has to be set, since
        // WriteAttributes reads through it.
        memset((void*)this, 0, sizeof(*this));
    }

    // The stream feeding an attribute and the counter of its channels, or
    // null for one that takes its own values or the defaults.
    static const WriteAttributeStreamDesc* AttributeStream(const VertexAttributeInfo& info, const WriteAttributeParams& params,
                                                           uint32_t* channels, uint32_t** channel)
    {
        *channel = 0;
        if (info.m_SemanticType > VertexAttribute::SEMANTIC_TYPE_MORPH_TARGET_WEIGHTS)
        {
            dmAssertMsg(false, "false && \"Unknown semantic type\"");
            return 0;
        }
        *channel = &channels[info.m_SemanticType];
        switch (info.m_SemanticType)
        {
        case VertexAttribute::SEMANTIC_TYPE_POSITION:
            // Only world space takes the world stream; every other coordinate space is served from
            // the local positions.
            if (info.m_CoordinateSpace != VertexAttribute::COORDINATE_SPACE_WORLD)
                return &params.m_LocalPositions;
            // World positions count in slot 0.
            *channel = &channels[0];
            return &params.m_WorldPositions;
        case VertexAttribute::SEMANTIC_TYPE_TEXCOORD:             return &params.m_TexCoords;
        case VertexAttribute::SEMANTIC_TYPE_PAGE_INDEX:           return &params.m_PageIndices;
        case VertexAttribute::SEMANTIC_TYPE_COLOR:                return &params.m_Colors;
        case VertexAttribute::SEMANTIC_TYPE_NORMAL:               return &params.m_Normals;
        case VertexAttribute::SEMANTIC_TYPE_TANGENT:              return &params.m_Tangents;
        case VertexAttribute::SEMANTIC_TYPE_WORLD_MATRIX:         return &params.m_WorldMatrix;
        case VertexAttribute::SEMANTIC_TYPE_NORMAL_MATRIX:        return &params.m_NormalMatrix;
        case VertexAttribute::SEMANTIC_TYPE_TEXTURE_TRANSFORM_2D: return &params.m_TextureTransform2D;
        case VertexAttribute::SEMANTIC_TYPE_MORPH_TARGET_WEIGHTS: return &params.m_MorphTargetWeights;
        default:                                                  return 0;
        }
    }

    static bool IsWritten(const VertexAttributeInfo& info, const WriteAttributeParams& params)
    {
        // WriteAttributes asks this both when summing sizes and when writing; the two answers have
        // to agree, or the offsets would no longer match the vertex size.
        return info.m_StepFunction == params.m_StepFunction && VectorTypeToElementCount(info.m_VectorType) != 0;
    }

    static uint32_t AttributeSize(const VertexAttributeInfo& info)
    {
        return VectorTypeToElementCount(info.m_VectorType) * GetVertexAttributeDataTypeSize(info.m_DataType);
    }

    // The source of vertex 'vertex' and the floats between the sources of
    // two vertices (0 for data shared by all).
    static SourceData ResolveSource(const VertexAttributeInfo& info, const WriteAttributeParams& params, uint32_t* channels,
                                    uint32_t vertex, uint32_t* step)
    {
        *step = 0;
        // A null m_Data means that no source has been found yet; the steps below try the stream,
        // the own values and the defaults in that order.
        SourceData src = {0, info.m_ValueVectorType, info.m_DataType};
        uint32_t* channel = 0;
        const WriteAttributeStreamDesc* stream = AttributeStream(info, params, channels, &channel);
        // The counter moves on even if the channel turns out to be empty, so a second texcoord
        // attribute reads channel 1 whether or not channel 0 has data. The step stays 0 for global
        // data, own values and defaults, which repeats one value for all vertices.
        if (stream && GetStreamSource(*stream, (*channel)++, vertex, &src) && !stream->m_IsGlobalData)
            *step = VectorTypeToElementCount(stream->m_VectorType);
        if (src.m_Data == 0 && info.m_ValuePtr)
        {
            src.m_Data = info.m_ValuePtr;
            src.m_VectorType = info.m_ValueVectorType;
            src.m_DataType = info.m_DataType;
        }
        if (src.m_Data == 0)
        {
            const bool matrix = MatrixSize(info.m_VectorType) != 0;
            src.m_Data = (const uint8_t*)(matrix ? g_SourceDataDefaultMatrix : DefaultVector(info.m_SemanticType));
            src.m_VectorType = matrix ? VertexAttribute::VECTOR_TYPE_MAT4 : VertexAttribute::VECTOR_TYPE_VEC4;
            src.m_DataType = VertexAttribute::DATA_TYPE_FLOAT;
        }
        return src;
    }

    // Floats written as they are: no conversion, no matrix reshaping, no widening.
    static bool IsPlainCopy(const VertexAttributeInfo& info, const SourceData& src)
    {
        // With these conditions met the first bytes of the source are already the result, as when
        // a vec4 feeds a vec3. A scalar source is left to WriteConverted, which spreads it over
        // the components.
        return src.m_DataType == VertexAttribute::DATA_TYPE_FLOAT && info.m_DataType == VertexAttribute::DATA_TYPE_FLOAT &&
               !MatrixSize(src.m_VectorType) && !MatrixSize(info.m_VectorType) &&
               VectorTypeToElementCount(src.m_VectorType) >= VectorTypeToElementCount(info.m_VectorType) &&
               VectorTypeToElementCount(src.m_VectorType) > 1;
    }

    static inline void CopyFloats(uint8_t* out, const uint8_t* src, uint32_t size)
    {
        // Constant sizes let the compiler replace memcpy by a few moves inside the per-vertex
        // loop.
        switch (size)
        {
        case 8:  memcpy(out, src, 8); break;
        case 12: memcpy(out, src, 12); break;
        case 16: memcpy(out, src, 16); break;
        default: memcpy(out, src, size); break;
        }
    }

    // Written attribute by attribute: each one's source is resolved once and
    // then stepped through the vertices.
    uint8_t* WriteAttributes(uint8_t* out, uint32_t first, uint32_t vertex_count, const WriteAttributeParams& params)
    {
        const VertexAttributeInfos* infos = params.m_VertexAttributeInfos;
        // The full vertex size is the stride between vertices, so it must be known before the
        // first attribute is written. A float vec3 and a float vec2 give 12 + 8 = 20 bytes with
        // offsets 0 and 12; the vec2 of vertex 2 lands at 2 * 20 + 12 = 52.
        uint32_t vertex_size = 0;
        for (uint32_t i = 0; i < infos->m_NumInfos; ++i)
            vertex_size += IsWritten(infos->m_Infos[i], params) ? AttributeSize(infos->m_Infos[i]) : 0;
        // Channel counters per semantic.
        uint32_t channels[VertexAttribute::SEMANTIC_TYPE_MORPH_TARGET_WEIGHTS + 1] = {};
        uint32_t offset = 0;
        for (uint32_t i = 0; i < infos->m_NumInfos; ++i)
        {
            const VertexAttributeInfo& info = infos->m_Infos[i];
            if (!IsWritten(info, params))
                continue;
            uint32_t step = 0;
            // first selects the starting vertex in the source streams only; the output begins at
            // out in any case.
            const SourceData src = ResolveSource(info, params, channels, first, &step);
            const uint32_t size = AttributeSize(info);
            const uint32_t step_bytes = step * (uint32_t)sizeof(float);
            uint8_t* dst = out + offset;
            if (IsPlainCopy(info, src))
            {
                const uint8_t* s = src.m_Data;
                for (uint32_t v = 0; v < vertex_count; ++v, dst += vertex_size, s += step_bytes)
                    CopyFloats(dst, s, size);
            }
            else
            {
                SourceData s = src;
                // WriteConverted gets the source by value, so widening one vertex does not disturb
                // the pointer stepped here.
                for (uint32_t v = 0; v < vertex_count; ++v, dst += vertex_size, s.m_Data += step_bytes)
                    WriteConverted(dst, info, s);
            }
            offset += size;
        }
        // The product is taken in 64 bits so that a large vertex count does not wrap; the result
        // is the first byte after the last vertex.
        return out + (uint64_t)vertex_count * vertex_size;
    }
}
