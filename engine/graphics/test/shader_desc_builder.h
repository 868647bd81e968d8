/*
 * Collects shader variants and reflection records in vectors and exposes them as one shader
 * description made of pointers and counts. A test adds types, blocks, textures and shaders to a
 * Desc, then calls Build, which has Fill connect the reflection before the shader list is
 * attached. Blocks and struct members refer to types by index, so the order of the AddType calls
 * matters. The description borrows the vectors' memory, and names and sources are kept as
 * pointers, so the Desc and those strings must outlive its use.
 */
#ifndef GRAPHICS_TEST_SHADER_DESC_BUILDER_H
#define GRAPHICS_TEST_SHADER_DESC_BUILDER_H

// Builds shader descriptions in memory, as the content pipeline would
// store them: stage variants with their sources and a reflection of
// uniform blocks, textures and types.

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

#include "dlib/hash.h"
#include "graphics/graphics.h"

namespace graphicstest
{
    typedef dmGraphics::ShaderDesc SD;

    // Reflection records as a shader description carries them: uniform and
    // storage blocks, textures and the types of block members.
    struct ReflectionRecords
    {
        SD::ResourceMember Member(const char* name, SD::ShaderDataType type, uint32_t offset = 0, uint32_t count = 0)
        {
            SD::ResourceMember m;
            // Clears the fields not set below, so a record carries no stray values into the
            // reflection.
            memset(&m, 0, sizeof(m));
            m.m_Name = name;
            m.m_NameHash = dmHashString64(name);
            m.m_Type.m_ShaderType = type;
            m.m_Offset = offset;
            m.m_ElementCount = count;
            return m;
        }

        // 'type_index' is the position of the AddType call: the first type added is 0, the second
        // 1. Nothing here checks that the type exists.
        SD::ResourceMember StructMember(const char* name, uint32_t type_index, uint32_t offset = 0)
        {
            SD::ResourceMember m = Member(name, SD::SHADER_TYPE_UNKNOWN, offset);
            m.m_Type.m_TypeIndex = type_index;
            m.m_Type.m_UseTypeIndex = true;
            return m;
        }

        void AddType(const char* name, std::vector<SD::ResourceMember> members)
        {
            // m_Members and m_Types grow together, so entry i of one belongs to entry i of the
            // other. The type's member pointer stays null until Fill, as later additions may still
            // move the records.
            m_Members.push_back(members);
            SD::ResourceTypeInfo info;
            memset(&info, 0, sizeof(info));
            info.m_Name = name;
            info.m_NameHash = dmHashString64(name);
            m_Types.push_back(info);
        }

        // Blocks and textures share this record; by default it is visible to both the vertex and
        // the fragment stage.
        SD::ResourceBinding Binding(const char* name, uint32_t set, uint32_t binding,
                                    uint32_t stage_flags = dmGraphics::SHADER_STAGE_FLAG_VERTEX | dmGraphics::SHADER_STAGE_FLAG_FRAGMENT)
        {
            SD::ResourceBinding b;
            memset(&b, 0, sizeof(b));
            b.m_Name = name;
            b.m_NameHash = dmHashString64(name);
            b.m_Set = set;
            b.m_Binding = binding;
            b.m_StageFlags = stage_flags;
            return b;
        }

        // Points the reflection at the records, which must stay as they are
        // while it is read.
        void Fill(SD::ShaderReflection* r)
        {
            for (size_t i = 0; i < m_Types.size(); ++i)
            {
                // Set anew on each call, so records added since the last Fill are picked up and
                // pointers to moved storage are replaced.
                m_Types[i].m_Members.m_Data = m_Members[i].data();
                m_Types[i].m_Members.m_ArrayCount = (uint32_t)m_Members[i].size();
            }
            r->m_UniformBuffers.m_Data = m_UniformBuffers.data();
            r->m_UniformBuffers.m_ArrayCount = (uint32_t)m_UniformBuffers.size();
            r->m_StorageBuffers.m_Data = m_StorageBuffers.data();
            r->m_StorageBuffers.m_ArrayCount = (uint32_t)m_StorageBuffers.size();
            r->m_Textures.m_Data = m_Textures.data();
            r->m_Textures.m_ArrayCount = (uint32_t)m_Textures.size();
            r->m_Types.m_Data = m_Types.data();
            r->m_Types.m_ArrayCount = (uint32_t)m_Types.size();
        }

        // AddBlock and AddTexture fill the first and last of these; a storage buffer is a Binding
        // result pushed to m_StorageBuffers directly.
        std::vector<SD::ResourceBinding>             m_UniformBuffers, m_StorageBuffers, m_Textures;
        std::vector<SD::ResourceTypeInfo>            m_Types;
        std::vector<std::vector<SD::ResourceMember>> m_Members;
    };

    // A shader description: variants, names and a reflection.
    struct Desc : ReflectionRecords
    {
        Desc() { memset(&m_Desc, 0, sizeof(m_Desc)); }

        void AddShader(SD::ShaderType stage, const char* source, bool texture_array = false, SD::Language language = SD::LANGUAGE_GLES_SM300)
        {
            SD::Shader shader;
            memset(&shader, 0, sizeof(shader));
            shader.m_Source.m_Data = (uint8_t*)source;
            // The count leaves out the terminating zero: "abc" gives 3.
            shader.m_Source.m_Count = (uint32_t)strlen(source);
            shader.m_ShaderType = stage;
            shader.m_Language = language;
            shader.m_VariantTextureArray = texture_array;
            m_Shaders.push_back(shader);
        }

        // 'size' is stored as given and not worked out from the type's members, so the test must
        // keep the two in step.
        void AddBlock(const char* name, const char* instance, uint32_t type_index, uint32_t set, uint32_t binding, uint32_t size)
        {
            SD::ResourceBinding b = Binding(name, set, binding);
            b.m_InstanceName = instance;
            b.m_Type.m_TypeIndex = type_index;
            b.m_Type.m_UseTypeIndex = true;
            b.m_BlockSize = size;
            m_UniformBuffers.push_back(b);
        }

        void AddTexture(const char* name, uint32_t set, uint32_t binding)
        {
            SD::ResourceBinding b = Binding(name, set, binding);
            b.m_Type.m_ShaderType = SD::SHADER_TYPE_SAMPLER2D;
            m_Textures.push_back(b);
        }

        // The result points into this object. Adding a record afterwards can move a vector's
        // storage, so call Build again before using the description; a copied Desc also needs its
        // own Build, since its pointers still lead to the original's vectors.
        SD* Build()
        {
            Fill(&m_Desc.m_Reflection);
            m_Desc.m_Shaders.m_Data = m_Shaders.data();
            m_Desc.m_Shaders.m_ArrayCount = (uint32_t)m_Shaders.size();
            return &m_Desc;
        }

        SD                      m_Desc;
        std::vector<SD::Shader> m_Shaders;
    };

    // The uniform of a built program by its name.
    inline bool FindUniform(dmGraphics::HProgram program, const char* name, dmGraphics::Uniform* out)
    {
        // 'out' is overwritten by each uniform looked at, so it holds the wanted one only when the
        // result is true.
        for (uint32_t i = 0; i < dmGraphics::GetUniformCount(program); ++i)
        {
            dmGraphics::GetUniform(program, i, out);
            if (strcmp(out->m_Name, name) == 0)
                return true;
        }
        return false;
    }

    inline dmGraphics::HUniformLocation Location(dmGraphics::HProgram program, const char* name)
    {
        dmGraphics::Uniform uniform;
        // EXPECT_TRUE does not stop the test; the name is added to the message to show which
        // lookup failed.
        EXPECT_TRUE(FindUniform(program, name, &uniform)) << name;
        return uniform.m_Location;
    }
}

#endif
