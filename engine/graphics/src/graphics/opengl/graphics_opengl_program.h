#ifndef DM_GRAPHICS_OPENGL_PROGRAM_H
#define DM_GRAPHICS_OPENGL_PROGRAM_H

// The OpenGL ES adapter's buffers, shaders, programs with their uniform
// blocks, and caller-owned uniform and storage buffers.

#include <stdint.h>

#include "graphics_opengl_private.h"

namespace dmGraphics
{
    // Vertex and index buffers.
    struct OpenGLBuffer
    {
        uint32_t m_Size;
        uint32_t m_Handle; // GL handle-table index
    };

    struct OpenGLShader
    {
        uint32_t             m_Handle; // GL handle-table index
        ShaderDesc::Language m_Language;
        uint8_t              m_Stage;  // 1 vertex, 2 fragment
    };

    struct OpenGLAttribute
    {
        HashValue64 m_NameHash;
        int32_t     m_Location;
        GLint       m_Count;
        GLenum      m_Type;
    };

    // A uniform block of a program with its CPU copy, at the position of
    // its GL block index. Positions GL does not report stay zeroed.
    struct OpenGLUniformBlock
    {
        GLint*                  m_Indices;  // active uniform indices
        GLint*                  m_Offsets;  // byte offset of each
        uint32_t*               m_Room;     // bytes from each offset to the next member
        ProgramResourceBinding* m_Binding;  // the program's slot of the block
        uint8_t*                m_Data;     // CPU copy
        uint32_t                m_Handle;   // the block's own GL buffer
        uint32_t                m_BindingPoint;
        uint32_t                m_Size;
        uint32_t                m_UniformCount;
        uint8_t                 m_ResourceBinding;
        uint8_t                 m_Set   : 7;
        uint8_t                 m_Dirty : 1;
    };

    struct OpenGLProgram : Program
    {
        OpenGLShader*               m_VertexShader;
        OpenGLShader*               m_FragmentShader;
        OpenGLShader*               m_ComputeShader; // never set on this adapter
        uint32_t                    m_Handle;        // GL handle-table index
        ShaderDesc::Language        m_Language;
        dmArray<OpenGLAttribute>    m_Attributes;
        dmArray<OpenGLUniformBlock> m_UniformBlocks;
        dmArray<uint32_t>           m_StorageBufferBindings;
    };

    // Head of the caller-owned uniform buffer; binding and set are 255
    // while unbound.
    struct UniformBuffer
    {
        uint32_t m_LayoutHash;
        uint32_t m_Size;
        uint8_t  m_Binding;
        uint8_t  m_Set;
    };

    struct OpenGLUniformBuffer
    {
        UniformBuffer m_BaseUniformBuffer;
        uint32_t      m_Handle; // GL handle-table index
    };

    struct OpenGLStorageBuffer
    {
        uint32_t m_Size;
        uint32_t m_Handle;
    };

    static const uint64_t UNIFORM_BLOCK_LOCATION_BIT = 1ull << 32;

    static inline HUniformLocation MakeBlockLocation(uint32_t block, uint32_t member)
    {
        return (HUniformLocation)(UNIFORM_BLOCK_LOCATION_BIT | ((uint64_t)member << 16) | block);
    }

    static inline bool IsBlockLocation(HUniformLocation location)
    {
        return ((uint64_t)location & UNIFORM_BLOCK_LOCATION_BIT) != 0;
    }

    // Engine data type of a GL type; all ones when unknown.
    Type GetGraphicsType(GLenum type);

    // The block list of a linked program, each block with its own GL
    // buffer bound to binding points 0, 1, 2 ...
    void BuildUniformBlocks(OpenGLContext* context, OpenGLProgram* program);
    // Frees every block's CPU copy and GL buffer and empties the list.
    void ReleaseUniformBlocks(OpenGLContext* context, OpenGLProgram* program);
}

#endif
