#ifndef DM_GRAPHICS_PROGRAM_H
#define DM_GRAPHICS_PROGRAM_H

// Shader program reflection: the binding table by descriptor set and
// binding, std140 layouts of uniform-buffer types, layout hashes and the
// walk over uniform leaves.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hash.h"

namespace dmGraphics
{
    static const uint32_t MAX_SET_COUNT              = 4;
    static const uint32_t MAX_BINDINGS_PER_SET_COUNT = 32;

    enum ShaderStageFlag : uint8_t
    {
        SHADER_STAGE_FLAG_VERTEX   = 1,
        SHADER_STAGE_FLAG_FRAGMENT = 2,
        SHADER_STAGE_FLAG_COMPUTE  = 4,
    };

    enum ShaderResourceBindingFamily : int32_t
    {
        BINDING_FAMILY_GENERIC        = 0, // vertex inputs
        BINDING_FAMILY_UNIFORM_BUFFER = 1,
        BINDING_FAMILY_STORAGE_BUFFER = 2,
        BINDING_FAMILY_TEXTURE        = 3,
    };

    // A plain data type, or the index of a structure type.
    struct ShaderResourceType
    {
        union
        {
            ShaderDesc::ShaderDataType m_ShaderType;
            uint32_t                   m_TypeIndex;
        };
        bool m_UseTypeIndex;
    };

    struct ShaderResourceBinding
    {
        char*                       m_Name;
        HashValue64                 m_NameHash;
        char*                       m_InstanceName; // null when absent
        HashValue64                 m_InstanceNameHash;
        ShaderResourceType          m_Type;
        ShaderResourceBindingFamily m_BindingFamily;
        union
        {
            uint16_t m_BlockSize;
            uint16_t m_SamplerTextureIndex;
        };
        uint16_t                    m_Set;
        uint16_t                    m_Binding;
        uint16_t                    m_ElementCount; // at least 1
        uint8_t                     m_StageFlags;
        uint8_t                     m_AccessFlags;
    };

    struct ShaderResourceMember
    {
        char*              m_Name;
        HashValue64        m_NameHash;
        ShaderResourceType m_Type;
        uint32_t           m_ElementCount;
        uint32_t           m_Offset;
    };

    struct ShaderResourceTypeInfo
    {
        char*                 m_Name;
        HashValue64           m_NameHash;
        ShaderResourceMember* m_Members;
        uint32_t              m_MemberCount;
    };

    struct ShaderMeta
    {
        dmArray<ShaderResourceBinding>  m_UniformBuffers;
        dmArray<ShaderResourceBinding>  m_StorageBuffers;
        dmArray<ShaderResourceBinding>  m_Textures;
        dmArray<ShaderResourceBinding>  m_Inputs;
        dmArray<ShaderResourceTypeInfo> m_TypeInfos;
    };

    // One slot of a program's binding table.
    struct ProgramResourceBinding
    {
        ShaderResourceBinding*           m_Res;        // null: empty slot
        dmArray<ShaderResourceTypeInfo>* m_TypeInfos;
        uint32_t*                        m_LayoutHash; // uniform buffers
        union
        {
            uint32_t m_DataOffset;        // uniform buffers
            uint32_t m_StorageBufferUnit; // storage buffers
            uint32_t m_TextureUnit;       // textures
        };
        uint8_t                          m_StageFlags;
    };

    // An active uniform of the adapter's program; owns its name.
    struct Uniform
    {
        char*            m_Name;
        HashValue64      m_NameHash;
        HUniformLocation m_Location;
        Type             m_Type;
        uint32_t         m_Count;
    };

    // The front-end part at the start of every adapter program record.
    struct Program
    {
        ProgramResourceBinding m_ResourceBindings[MAX_SET_COUNT][MAX_BINDINGS_PER_SET_COUNT];
        ShaderMeta             m_ShaderMeta;
        dmArray<Uniform>       m_Uniforms;
        dmArray<uint32_t>      m_UniformBufferLayouts;
        uint8_t                m_MaxSet;     // highest set + 1
        uint8_t                m_MaxBinding; // highest binding + 1
    };

    // Slots already filled while binding a program.
    struct ResourceBindingDesc
    {
        uint16_t m_Binding;
        uint8_t  m_Taken;
    };

    struct ProgramResourceBindingsInfo
    {
        uint32_t m_UniformBufferCount;
        uint32_t m_StorageBufferCount;
        uint32_t m_TextureCount;
        uint32_t m_UniformDataSize;
        uint32_t m_UniformDataSizeAligned;
        uint32_t m_MaxSet;
        uint32_t m_MaxBinding;
    };

    // Chooses the variants of each stage whose language the installed
    // adapter supports: compute alone, else vertex and fragment.
    bool GetShaderProgram(HContext context, ShaderDesc* ddf, ShaderDesc::Shader** out_vertex, ShaderDesc::Shader** out_fragment, ShaderDesc::Shader** out_compute);

    // Copies the reflection's uniform buffers, storage buffers, textures,
    // inputs and types (outputs are not kept).
    void CreateShaderMeta(ShaderDesc::ShaderReflection* ddf, Program* program);
    // Builds the binding table; slots taken in 'bindings' are skipped.
    void FillProgramResourceBindings(Program* program, ResourceBindingDesc bindings[MAX_SET_COUNT][MAX_BINDINGS_PER_SET_COUNT], uint32_t ubo_alignment, ProgramResourceBindingsInfo& info);
    // Frees the uniforms, layouts, binding table and shader meta.
    void DestroyProgram(Program* program);

    typedef void (*IterateProgramResourceBindingsFn)(uint32_t set, uint32_t binding, const ShaderResourceTypeInfo* type_infos, uint32_t type_info_count, uint32_t type_index, const uint32_t* layout_hash, void* user_data);
    void IterateProgramResourceBindings(HProgram program, ShaderResourceBindingFamily family, IterateProgramResourceBindingsFn callback, void* user_data);

    // One call per uniform leaf: the dotted name, the binding's name, the
    // member (null for storage buffers and textures), the offset of the
    // enclosing structure, the instance name and the slot.
    typedef void (*IterateUniformsFn)(const char* name, const char* binding_name, const ShaderResourceMember* member, uint32_t base_offset, const char* instance_name, ProgramResourceBinding* binding, void* user_data);
    void IterateUniforms(HProgram program, bool prefix_instance_name, IterateUniformsFn callback, void* user_data);

    uint32_t GetUniformBufferLayout(uint32_t root_type_index, const ShaderResourceTypeInfo* types, uint32_t num_types);
    bool IsUniformBufferLayoutCompatible(uint32_t layout_hash_a, uint32_t size_a, uint32_t layout_hash_b, uint32_t size_b);
    // Lays out type 0 and every structure it uses under std140, writing
    // the member offsets.
    void UpdateShaderTypesOffsets(ShaderResourceTypeInfo* types, uint32_t num_types);
    // Bytes of a root type under std140.
    uint32_t GetUniformBufferTypeSize(uint32_t root_type_index, const ShaderResourceTypeInfo* types, uint32_t num_types);

    uint32_t GetUniformCount(HProgram program);
    void GetUniform(HProgram program, uint32_t index, Uniform* uniform);
}

#endif
