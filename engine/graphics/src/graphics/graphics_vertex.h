#ifndef DM_GRAPHICS_VERTEX_H
#define DM_GRAPHICS_VERTEX_H

// Vertex stream declarations, the adapter's vertex declarations and the
// writer that fills vertex memory for a material's attributes.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hash.h"

namespace dmGraphics
{
    // Type of the values of one vertex data type (DATA_TYPE_BYTE gives
    // TYPE_BYTE and so on); other values are a fatal assertion.
    Type GetGraphicsType(VertexAttribute::DataType data_type);
    uint32_t GetVertexAttributeDataTypeSize(VertexAttribute::DataType data_type);
    // Number of components of a vector type (0 for unknown values).
    uint32_t VectorTypeToElementCount(VertexAttribute::VectorType vector_type);
    // The binary values of a stored attribute.
    void GetAttributeValues(const VertexAttribute& attribute, const uint8_t** data, uint32_t* data_size);

    struct VertexStream
    {
        HashValue64 m_NameHash;
        uint32_t    m_Stream; // position in the declaration
        uint32_t    m_Size;   // component count
        Type        m_Type;
        bool        m_Normalize;
    };

    struct VertexStreamDeclaration
    {
        dmArray<VertexStream>         m_Streams;
        VertexAttribute::StepFunction m_StepFunction;
    };

    HVertexStreamDeclaration NewVertexStreamDeclaration(HContext context);
    HVertexStreamDeclaration NewVertexStreamDeclaration(HContext context, VertexAttribute::StepFunction step_function);
    void AddVertexStream(HVertexStreamDeclaration stream_declaration, const char* name, uint32_t size, Type type, bool normalize);
    void AddVertexStream(HVertexStreamDeclaration stream_declaration, HashValue64 name_hash, uint32_t size, Type type, bool normalize);
    // Null is ignored.
    void DeleteVertexStreamDeclaration(HVertexStreamDeclaration stream_declaration);

    // The adapter's declaration built from a stream declaration.
    struct VertexDeclaration
    {
        // 24 bytes; the offset is the fourth 16-bit field.
        struct Stream
        {
            HashValue64 m_NameHash;
            int16_t     m_Location; // -1: not used by the bound program
            uint16_t    m_Size;
            uint16_t    m_StreamIndex;
            uint16_t    m_Offset;
            Type        m_Type;
            bool        m_Normalize;
        };

        Stream*  m_Streams;
        uint16_t m_StreamCount;
        uint16_t m_Stride;
        uint32_t m_StepRate;
        // Attribute locations are valid for this program and version.
        HProgram m_BoundForProgram;
        uint32_t m_ModificationVersion;
    };

    // Null is ignored.
    void DeleteVertexDeclaration(HVertexDeclaration vertex_declaration);
    void HashVertexDeclaration(HashState32* state, HVertexDeclaration vertex_declaration);
    // False when the stream index is not below the stream count.
    bool SetStreamOffset(HVertexDeclaration vertex_declaration, uint32_t stream_index, uint16_t offset);
    uint32_t GetVertexDeclarationStride(HVertexDeclaration vertex_declaration);
    uint32_t GetVertexDeclarationStreamCount(HVertexDeclaration vertex_declaration);

    // A material attribute resolved for writing.
    struct VertexAttributeInfo
    {
        HashValue64                      m_NameHash;
        VertexAttribute::SemanticType    m_SemanticType;
        VertexAttribute::DataType        m_DataType;
        VertexAttribute::VectorType      m_VectorType;
        VertexAttribute::StepFunction    m_StepFunction;
        VertexAttribute::CoordinateSpace m_CoordinateSpace;
        uint32_t                         m_ElementCount; // not read by the writer
        const uint8_t*                   m_ValuePtr;     // null: no values of its own
        VertexAttribute::VectorType      m_ValueVectorType;
        uint32_t                         m_ValueComponentCount;
        bool                             m_Normalize;
    };

    struct VertexAttributeInfos
    {
        VertexAttributeInfos() : m_Infos(0), m_NumInfos(0), m_VertexStride(0), m_StructSize(sizeof(*this)) {}

        VertexAttributeInfo* m_Infos;
        uint32_t             m_NumInfos;
        uint32_t             m_VertexStride;
        uint32_t             m_StructSize;
    };

    // The value pointer and its byte count (0 without values).
    void GetAttributeValues(const VertexAttributeInfo& info, const uint8_t** data, uint32_t* data_size);

    // One per-component source: channel k holds float values of the vector
    // type, one per vertex, or one shared by all vertices.
    struct WriteAttributeStreamDesc
    {
        const float**               m_Data;
        VertexAttribute::VectorType m_VectorType;
        uint8_t                     m_StreamCount  : 7;
        uint8_t                     m_IsGlobalData : 1;
    };

    struct WriteAttributeParams
    {
        WriteAttributeParams();

        const VertexAttributeInfos*   m_VertexAttributeInfos;
        WriteAttributeStreamDesc      m_WorldMatrix;
        WriteAttributeStreamDesc      m_NormalMatrix;
        WriteAttributeStreamDesc      m_LocalPositions;
        WriteAttributeStreamDesc      m_WorldPositions;
        WriteAttributeStreamDesc      m_Normals;
        WriteAttributeStreamDesc      m_Tangents;
        WriteAttributeStreamDesc      m_Colors;
        WriteAttributeStreamDesc      m_TexCoords;
        WriteAttributeStreamDesc      m_PageIndices;
        WriteAttributeStreamDesc      m_TextureTransform2D;
        WriteAttributeStreamDesc      m_MorphTargetWeights;
        VertexAttribute::StepFunction m_StepFunction;
    };

    extern const float g_SourceDataDefaultMatrix[16];
    extern const float g_SourceDataDefaultVector[4];
    extern const float g_SourceDataDefaultVectorOneAsW[4];
    extern const float g_SourceDataDefaultVectorEmpty[4];

    // Stores 'value' clamped to the range of the type; the address after
    // the element, or null (nothing written) for an unknown type.
    uint8_t* WriteVertexAttributeFromFloat(uint8_t* out, float value, VertexAttribute::DataType type);
    // One element of the type as a float; 0 for an unknown type.
    float VertexAttributeDataTypeToFloat(VertexAttribute::DataType type, const uint8_t* value);
    // Writes 'vertex_count' vertices starting at source vertex 'first'.
    // Returns the end of the written data.
    uint8_t* WriteAttributes(uint8_t* out, uint32_t first, uint32_t vertex_count, const WriteAttributeParams& params);
}

#endif
