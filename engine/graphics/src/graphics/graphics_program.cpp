// Shader programs: reflection, resource bindings and uniform layouts. Main thread.

#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"

#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/log.h"

#define GRAPHICS_LOG_DOMAIN "GRAPHICS"

namespace dmGraphics
{
    // -- Variant selection --

    static ShaderDesc::Shader* SelectShader(HContext context, ShaderDesc* ddf, ShaderDesc::ShaderType stage, bool prefer_array_variant)
    {
        // Remembers the first usable shader of the other variant kind, so a stage that has no
        // preferred variant still gets a shader.
        ShaderDesc::Shader* fallback = 0;
        for (uint32_t i = 0; i < ddf->m_Shaders.m_ArrayCount; ++i)
        {
            ShaderDesc::Shader* shader = &ddf->m_Shaders.m_Data[i];
            if (shader->m_ShaderType != stage || !g_functions.m_IsShaderLanguageSupported(context, shader->m_Language, stage))
                continue;
            // The first match in description order wins, so the order of shaders in the
            // description decides between several supported languages.
            if (shader->m_VariantTextureArray == prefer_array_variant)
                return shader;
            if (!fallback)
                fallback = shader;
        }
        return fallback;
    }

    // Looks for a compute shader first and takes it alone; otherwise it needs both a vertex and a
    // fragment shader. The outputs are cleared up front, so a false result leaves all three null,
    // even if one of the two graphics stages was found. The results point into ddf and are valid
    // only as long as it is.
    bool GetShaderProgram(HContext context, ShaderDesc* ddf, ShaderDesc::Shader** out_vertex, ShaderDesc::Shader** out_fragment, ShaderDesc::Shader** out_compute)
    {
        *out_vertex = 0;
        *out_fragment = 0;
        *out_compute = 0;
        // SelectShader calls through this slot without a check, so a missing function has to be
        // caught here.
        if (!g_functions.m_IsShaderLanguageSupported)
            return false;

        // Variants that emulate texture arrays serve devices without them.
        const bool prefer_array_variant = !IsContextFeatureSupported(context, CONTEXT_FEATURE_TEXTURE_ARRAY);
        ShaderDesc::Shader* compute = SelectShader(context, ddf, ShaderDesc::SHADER_TYPE_COMPUTE, prefer_array_variant);
        if (compute)
        {
            *out_compute = compute;
            // Vertex and fragment stay null here, which is how a caller recognises a compute
            // program.
            return true;
        }
        ShaderDesc::Shader* vertex = SelectShader(context, ddf, ShaderDesc::SHADER_TYPE_VERTEX, prefer_array_variant);
        ShaderDesc::Shader* fragment = SelectShader(context, ddf, ShaderDesc::SHADER_TYPE_FRAGMENT, prefer_array_variant);
        if (!vertex || !fragment)
            return false;
        *out_vertex = vertex;
        *out_fragment = fragment;
        return true;
    }

    // -- Shader meta --

    static char* CopyText(const char* text)
    {
        // strdup must not be given null, and a missing name stays null so that later checks can
        // tell it from an empty one. The copy is released with free.
        return text ? strdup(text) : 0;
    }

    // Copies only the field that m_UseTypeIndex selects: an index into the type list for a struct,
    // a shader data type otherwise. Readers must test the flag before reading either.
    static ShaderResourceType CopyType(const ShaderDesc::ResourceType& type)
    {
        ShaderResourceType out;
        out.m_UseTypeIndex = type.m_UseTypeIndex;
        if (type.m_UseTypeIndex)
            out.m_TypeIndex = type.m_TypeIndex;
        else
            out.m_ShaderType = type.m_ShaderType;
        return out;
    }

    static void CopyBindings(dmArray<ShaderResourceBinding>& out, const ShaderDesc::ResourceBinding* bindings, uint32_t count,
                             ShaderResourceBindingFamily family)
    {
        out.SetCapacity(count);
        out.SetSize(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            const ShaderDesc::ResourceBinding& src = bindings[i];
            ShaderResourceBinding& dst = out[i];
            // The array does not clear the entries exposed by SetSize, so fields not assigned
            // below would otherwise hold leftover bytes.
            memset(&dst, 0, sizeof(dst));
            dst.m_Name = CopyText(src.m_Name);
            dst.m_NameHash = src.m_NameHash;
            dst.m_InstanceName = CopyText(src.m_InstanceName);
            dst.m_InstanceNameHash = src.m_InstanceNameHash;
            dst.m_Type = CopyType(src.m_Type);
            dst.m_BindingFamily = family;
            dst.m_BlockSize = (uint16_t)src.m_BlockSize; // shares storage with the sampler texture index
            dst.m_Set = (uint16_t)src.m_Set;
            dst.m_Binding = (uint16_t)src.m_Binding;
            // Raises a count of 0 to 1, so a plain resource and an array of one look alike: 0 and
            // 1 both give 1, and 4 stays 4.
            dst.m_ElementCount = (uint16_t)(src.m_ElementCount > 1 ? src.m_ElementCount : 1);
            dst.m_StageFlags = (uint8_t)src.m_StageFlags;
            dst.m_AccessFlags = (uint8_t)src.m_ResourceAccessFlags;
        }
    }

    // Makes a deep copy of the reflection, names included, so the program keeps no pointer into
    // ddf. The meta must be empty beforehand, as DestroyProgram leaves it, because old names are
    // overwritten here and not freed.
    void CreateShaderMeta(ShaderDesc::ShaderReflection* ddf, Program* program)
    {
        ShaderMeta& meta = program->m_ShaderMeta;
        CopyBindings(meta.m_UniformBuffers, ddf->m_UniformBuffers.m_Data, ddf->m_UniformBuffers.m_ArrayCount, BINDING_FAMILY_UNIFORM_BUFFER);
        CopyBindings(meta.m_StorageBuffers, ddf->m_StorageBuffers.m_Data, ddf->m_StorageBuffers.m_ArrayCount, BINDING_FAMILY_STORAGE_BUFFER);
        CopyBindings(meta.m_Textures, ddf->m_Textures.m_Data, ddf->m_Textures.m_ArrayCount, BINDING_FAMILY_TEXTURE);
        CopyBindings(meta.m_Inputs, ddf->m_Inputs.m_Data, ddf->m_Inputs.m_ArrayCount, BINDING_FAMILY_GENERIC);

        // Types keep their order and position, since bindings and struct members refer to them by
        // index.
        const uint32_t type_count = ddf->m_Types.m_ArrayCount;
        meta.m_TypeInfos.SetCapacity(type_count);
        meta.m_TypeInfos.SetSize(type_count);
        for (uint32_t i = 0; i < type_count; ++i)
        {
            const ShaderDesc::ResourceTypeInfo& src = ddf->m_Types.m_Data[i];
            ShaderResourceTypeInfo& dst = meta.m_TypeInfos[i];
            dst.m_Name = CopyText(src.m_Name);
            dst.m_NameHash = src.m_NameHash;
            dst.m_MemberCount = src.m_Members.m_ArrayCount;
            // A type without members gets a null array, which the loop below and DestroyShaderMeta
            // handle because both are bounded by m_MemberCount.
            dst.m_Members = dst.m_MemberCount ? (ShaderResourceMember*)calloc(dst.m_MemberCount, sizeof(ShaderResourceMember)) : 0;
            for (uint32_t m = 0; m < dst.m_MemberCount; ++m)
            {
                const ShaderDesc::ResourceMember& src_member = src.m_Members.m_Data[m];
                ShaderResourceMember& dst_member = dst.m_Members[m];
                dst_member.m_Name = CopyText(src_member.m_Name);
                dst_member.m_NameHash = src_member.m_NameHash;
                dst_member.m_Type = CopyType(src_member.m_Type);
                dst_member.m_ElementCount = src_member.m_ElementCount;
                dst_member.m_Offset = src_member.m_Offset;
            }
        }
    }

    // Releases the strings made by CopyText; free accepts the null left by a missing name. The
    // strings must go before the array, which holds the only pointers to them.
    static void FreeBindings(dmArray<ShaderResourceBinding>& bindings)
    {
        for (uint32_t i = 0; i < bindings.Size(); ++i)
        {
            free(bindings[i].m_Name);
            free(bindings[i].m_InstanceName);
        }
        bindings.SetCapacity(0);
    }

    static void DestroyShaderMeta(ShaderMeta& meta)
    {
        FreeBindings(meta.m_UniformBuffers);
        FreeBindings(meta.m_StorageBuffers);
        FreeBindings(meta.m_Textures);
        FreeBindings(meta.m_Inputs);
        for (uint32_t i = 0; i < meta.m_TypeInfos.Size(); ++i)
        {
            // Works from the inside out: member names, then the member array, then the type name,
            // since each step needs memory that the next one releases.
            ShaderResourceTypeInfo& info = meta.m_TypeInfos[i];
            for (uint32_t m = 0; m < info.m_MemberCount; ++m)
                free(info.m_Members[m].m_Name);
            free(info.m_Members);
            free(info.m_Name);
        }
        meta.m_TypeInfos.SetCapacity(0);
    }

    // Releases what the program owns but not the Program itself, and leaves it empty. Repeating
    // the call is harmless because the arrays then have size 0.
    void DestroyProgram(Program* program)
    {
        for (uint32_t i = 0; i < program->m_Uniforms.Size(); ++i)
            free(program->m_Uniforms[i].m_Name);
        program->m_Uniforms.SetCapacity(0);
        program->m_UniformBufferLayouts.SetCapacity(0);
        // Slots point into the shader meta and the layout array, so they are cleared along with
        // that memory to leave no dangling pointers behind.
        memset((void*)program->m_ResourceBindings, 0, sizeof(program->m_ResourceBindings));
        program->m_MaxSet = 0;
        program->m_MaxBinding = 0;
        DestroyShaderMeta(program->m_ShaderMeta);
    }

    // -- Binding table --

    static void FillBindings(Program* program, dmArray<ShaderResourceBinding>& bindings,
                             ResourceBindingDesc descs[MAX_SET_COUNT][MAX_BINDINGS_PER_SET_COUNT],
                             uint32_t ubo_alignment, ProgramResourceBindingsInfo& info)
    {
        // Slots keep the address of this array and of single bindings, so the meta arrays must not
        // be resized once the table is filled.
        dmArray<ShaderResourceTypeInfo>& type_infos = program->m_ShaderMeta.m_TypeInfos;
        for (uint32_t i = 0; i < bindings.Size(); ++i)
        {
            ShaderResourceBinding& res = bindings[i];
            // Both tables have fixed dimensions, so a resource outside them is logged and left
            // out; indexing with it would write past the end.
            if (res.m_Set >= MAX_SET_COUNT || res.m_Binding >= MAX_BINDINGS_PER_SET_COUNT)
            {
                LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN,
                            "Shader resource '%s' uses set %u binding %u; at most %u sets of %u bindings are supported.",
                            res.m_Name ? res.m_Name : "", res.m_Set, res.m_Binding, MAX_SET_COUNT, MAX_BINDINGS_PER_SET_COUNT);
                continue;
            }
            ResourceBindingDesc& desc = descs[res.m_Set][res.m_Binding];
            // The first resource to claim a set and binding keeps it. A later one is skipped whole
            // and adds nothing to the counts, sizes or stage flags. An entry the caller has
            // already marked as taken is skipped in the same way.
            if (desc.m_Taken)
                continue;
            desc.m_Taken = 1;
            desc.m_Binding = res.m_Binding;

            ProgramResourceBinding& slot = program->m_ResourceBindings[res.m_Set][res.m_Binding];
            slot.m_Res = &res;
            slot.m_TypeInfos = &type_infos;
            slot.m_StageFlags |= res.m_StageFlags;

            switch (res.m_BindingFamily)
            {
            case BINDING_FAMILY_UNIFORM_BUFFER:
                // The type index is used as the root struct of the layout below, so a uniform
                // buffer whose type is not a struct cannot be handled.
                dmAssertMsg(res.m_Type.m_UseTypeIndex, "res.m_Type.m_UseTypeIndex");
                // Offsets are packed without alignment. Blocks of 64 and 20 bytes get offsets 0
                // and 64 and a total of 84, while with an alignment of 256 the aligned total
                // becomes 256 + 256 = 512.
                slot.m_DataOffset = info.m_UniformDataSize;
                program->m_UniformBufferLayouts.Push(GetUniformBufferLayout(res.m_Type.m_TypeIndex, type_infos.Begin(), type_infos.Size()));
                // Taking this address relies on the capacity reserved in
                // FillProgramResourceBindings; growth during a later push would leave earlier
                // slots pointing at freed memory.
                slot.m_LayoutHash = &program->m_UniformBufferLayouts.Back();
                info.m_UniformBufferCount++;
                info.m_UniformDataSize += res.m_BlockSize;
                // Zero means the adapter needs no aligned total, and the test also keeps the
                // division below from dividing by zero.
                if (ubo_alignment)
                    info.m_UniformDataSizeAligned += (res.m_BlockSize + ubo_alignment - 1) / ubo_alignment * ubo_alignment;
                break;
            case BINDING_FAMILY_STORAGE_BUFFER:
                // Units count up from 0 separately for storage buffers and textures: two storage
                // buffers and one texture get storage units 0 and 1 and texture unit 0.
                slot.m_StorageBufferUnit = info.m_StorageBufferCount++;
                break;
            case BINDING_FAMILY_TEXTURE:
                slot.m_TextureUnit = info.m_TextureCount++;
                break;
            default:
                break;
            }

            // Both limits are one past the highest index in use, ready to serve as loop bounds:
            // set 1, binding 3 gives at least 2 and 4. The binding limit is the maximum over all
            // sets, not one per set.
            if (res.m_Set + 1u > info.m_MaxSet)
                info.m_MaxSet = res.m_Set + 1u;
            if (res.m_Binding + 1u > info.m_MaxBinding)
                info.m_MaxBinding = res.m_Binding + 1u;
        }
    }

    // Builds the set and binding table from the meta made by CreateShaderMeta, so that must have
    // run first. Counts and sizes are added to info and not reset here, so the caller passes it
    // zeroed.
    void FillProgramResourceBindings(Program* program, ResourceBindingDesc bindings[MAX_SET_COUNT][MAX_BINDINGS_PER_SET_COUNT], uint32_t ubo_alignment, ProgramResourceBindingsInfo& info)
    {
        ShaderMeta& meta = program->m_ShaderMeta;
        // Slots point at the layouts, so the array never moves once filled.
        program->m_UniformBufferLayouts.SetCapacity(meta.m_UniformBuffers.Size());
        // Drops layouts from an earlier fill. Each uniform buffer pushes at most one layout, so
        // the pushes then fit the reserved capacity.
        program->m_UniformBufferLayouts.SetSize(0);
        // This order settles conflicts: a uniform buffer beats a storage buffer or texture at the
        // same set and binding, and a storage buffer beats a texture.
        FillBindings(program, meta.m_UniformBuffers, bindings, ubo_alignment, info);
        FillBindings(program, meta.m_StorageBuffers, bindings, ubo_alignment, info);
        FillBindings(program, meta.m_Textures, bindings, ubo_alignment, info);
    }

    // Visits the slots of one family in ascending order of set, then binding, whatever order the
    // reflection listed them in.
    void IterateProgramResourceBindings(HProgram program_handle, ShaderResourceBindingFamily family, IterateProgramResourceBindingsFn callback, void* user_data)
    {
        Program* program = (Program*)(uintptr_t)program_handle;
        const dmArray<ShaderResourceTypeInfo>& type_infos = program->m_ShaderMeta.m_TypeInfos;
        for (uint32_t set = 0; set < MAX_SET_COUNT; ++set)
        {
            for (uint32_t binding = 0; binding < MAX_BINDINGS_PER_SET_COUNT; ++binding)
            {
                const ProgramResourceBinding& slot = program->m_ResourceBindings[set][binding];
                if (!slot.m_Res || slot.m_Res->m_BindingFamily != family || slot.m_Res->m_Type.m_TypeIndex >= type_infos.Size())
                    continue;
                // The type array and the layout hash pointer refer to memory the program owns, so
                // a callback must copy what it needs beyond the program's lifetime.
                callback(set, binding, type_infos.Begin(), type_infos.Size(), slot.m_Res->m_Type.m_TypeIndex, slot.m_LayoutHash, user_data);
            }
        }
    }

    // -- Uniform leaves --

    struct UniformWalk
    {
        // One buffer holds the dotted path of the current member. It is extended on the way down,
        // cut back on the way up, and reused from block to block to avoid an allocation per name.
        dmArray<char>               m_Name;
        const ShaderResourceTypeInfo* m_Types;
        uint32_t                    m_NumTypes;
        ProgramResourceBinding*     m_Slot;
        IterateUniformsFn           m_Callback;
        void*                       m_UserData;
    };

    // The name is kept NUL-terminated just past its size.
    static void SetNameLength(dmArray<char>& name, uint32_t length)
    {
        // The capacity must exceed length by at least one byte. The terminator is written through
        // Begin() because its index equals the size and so lies outside the array's own range.
        name.SetSize(length);
        name.Begin()[length] = 0;
    }

    static void AppendName(dmArray<char>& name, const char* text)
    {
        const uint32_t length = (uint32_t)strlen(text);
        const uint32_t needed = name.Size() + length + 1;
        // Grows to at least 128 bytes, then to twice the need: 120 characters plus 10 more need
        // 131 bytes with the terminator, so the capacity becomes 262. Growing can move the buffer,
        // so pointers to the name do not survive an append.
        if (needed > name.Capacity())
            name.SetCapacity(needed < 128 ? 128 : needed * 2);
        memcpy(name.Begin() + name.Size(), text, length);
        SetNameLength(name, name.Size() + length);
    }

    static void WalkMembers(UniformWalk& walk, uint32_t type_index, uint32_t base_offset, uint32_t depth)
    {
        dmAssertMsg(type_index < walk.m_NumTypes, "type_index < num_types");
        // A chain of nested structs without repetition holds at most m_NumTypes types, so depths 0
        // to m_NumTypes - 1 suffice. Going deeper proves a cycle, which would otherwise recurse
        // without end.
        dmAssertMsg(depth < walk.m_NumTypes, "Shader resource types must not contain themselves");
        const ShaderResourceTypeInfo& type = walk.m_Types[type_index];
        // The length of the parent's path, to which the name is cut back after each member.
        const uint32_t name_length = walk.m_Name.Size();
        for (uint32_t i = 0; i < type.m_MemberCount; ++i)
        {
            const ShaderResourceMember& member = type.m_Members[i];
            // The dot separates levels, so a first-level name without an instance prefix does not
            // start with one.
            if (name_length > 0)
                AppendName(walk.m_Name, ".");
            AppendName(walk.m_Name, member.m_Name ? member.m_Name : "");
            if (member.m_Type.m_UseTypeIndex)
            {
                // Offsets add up on the way down: a struct at 32 inside the block passes 32 on to
                // its members.
                WalkMembers(walk, member.m_Type.m_TypeIndex, base_offset + member.m_Offset, depth + 1);
            }
            else
            {
                const ShaderResourceBinding* res = walk.m_Slot->m_Res;
                // base_offset leaves out the member's own offset, so the position in the block is
                // base_offset + member.m_Offset, for example 32 + 16 = 48. An array leaf is
                // reported once with its element count in the member. The name is valid only
                // during the call.
                walk.m_Callback(walk.m_Name.Begin(), res->m_Name, &member, base_offset, res->m_InstanceName, walk.m_Slot, walk.m_UserData);
            }
            SetNameLength(walk.m_Name, name_length);
        }
    }

    // Reports the leaf members of uniform buffers one by one and other resources as a whole. With
    // the prefix, member color of instance light is named light.color; without it, just color.
    void IterateUniforms(HProgram program_handle, bool prefix_instance_name, IterateUniformsFn callback, void* user_data)
    {
        Program* program = (Program*)(uintptr_t)program_handle;
        UniformWalk walk;
        walk.m_Types = program->m_ShaderMeta.m_TypeInfos.Begin();
        walk.m_NumTypes = program->m_ShaderMeta.m_TypeInfos.Size();
        walk.m_Callback = callback;
        walk.m_UserData = user_data;

        for (uint32_t set = 0; set < MAX_SET_COUNT; ++set)
        {
            for (uint32_t binding = 0; binding < MAX_BINDINGS_PER_SET_COUNT; ++binding)
            {
                ProgramResourceBinding& slot = program->m_ResourceBindings[set][binding];
                const ShaderResourceBinding* res = slot.m_Res;
                if (!res)
                    continue;
                if (res->m_BindingFamily != BINDING_FAMILY_UNIFORM_BUFFER)
                {
                    // Resources outside uniform buffers have no member to report, so the callback
                    // must accept a null member and tell the cases apart by it.
                    callback(res->m_Name, res->m_Name, 0, 0, res->m_InstanceName, &slot, user_data);
                    continue;
                }
                walk.m_Slot = &slot;
                walk.m_Name.SetSize(0);
                // Appending nothing still allocates the first 128 bytes and writes the terminator,
                // so the name is a valid empty string before the walk starts.
                AppendName(walk.m_Name, "");
                if (prefix_instance_name && res->m_InstanceName && res->m_InstanceName[0])
                    AppendName(walk.m_Name, res->m_InstanceName);
                WalkMembers(walk, res->m_Type.m_TypeIndex, 0, 0);
            }
        }
    }

    // -- Layouts --

    static void HashType(HashState32* state, uint32_t type_index, const ShaderResourceTypeInfo* types, uint32_t num_types, bool* visited)
    {
        dmAssertMsg(type_index < num_types, "type_index < num_types");
        // Each type is expanded once per hash, which also stops a cycle of types. A second use of
        // a struct still contributes its offset, element count and name hash, added by the caller
        // before this test.
        if (visited[type_index])
            return;
        visited[type_index] = true;
        const ShaderResourceTypeInfo& type = types[type_index];
        for (uint32_t i = 0; i < type.m_MemberCount; ++i)
        {
            const ShaderResourceMember& member = type.m_Members[i];
            const uint8_t is_struct = member.m_Type.m_UseTypeIndex ? 1 : 0;
            // Member names are left out, so blocks that differ only in those hash alike, whereas a
            // moved or resized member changes the result.
            dmHashUpdateBuffer32(state, &member.m_Offset, sizeof(member.m_Offset));
            dmHashUpdateBuffer32(state, &member.m_ElementCount, sizeof(member.m_ElementCount));
            dmHashUpdateBuffer32(state, &is_struct, sizeof(is_struct));
            if (is_struct)
            {
                dmAssertMsg(member.m_Type.m_TypeIndex < num_types, "type_index < num_types");
                // The nested type's name hash stands in for its index, which depends on the order
                // of types in a given shader.
                const HashValue64 name_hash = types[member.m_Type.m_TypeIndex].m_NameHash;
                dmHashUpdateBuffer32(state, &name_hash, sizeof(name_hash));
                HashType(state, member.m_Type.m_TypeIndex, types, num_types, visited);
            }
            else
            {
                // Widened to a fixed 32 bits so the number of bytes hashed does not depend on the
                // size chosen for the enum.
                const uint32_t data_type = (uint32_t)member.m_Type.m_ShaderType;
                dmHashUpdateBuffer32(state, &data_type, sizeof(data_type));
            }
        }
    }

    uint32_t GetUniformBufferLayout(uint32_t root_type_index, const ShaderResourceTypeInfo* types, uint32_t num_types)
    {
        dmAssertMsg(root_type_index < num_types, "root_type_index < num_types");
        // Starts as all false. The assertion above also ensures that num_types is not 0 here.
        bool* visited = (bool*)calloc(num_types, sizeof(bool));
        HashState32 state;
        dmHashInit32(&state, false);
        HashType(&state, root_type_index, types, num_types, visited);
        free(visited);
        return dmHashFinal32(&state);
    }

    // The size test is one-sided: with equal hashes, sizes 256 and 128 are compatible in that
    // order, but 128 and 256 are not.
    bool IsUniformBufferLayoutCompatible(uint32_t layout_hash_a, uint32_t size_a, uint32_t layout_hash_b, uint32_t size_b)
    {
        return layout_hash_a == layout_hash_b && size_a >= size_b;
    }

    // Works for alignments that are not powers of two as well, but not for 0. For example 20 with
    // 16 gives 35 / 16 * 16 = 32.
    static uint32_t RoundUp(uint32_t value, uint32_t alignment)
    {
        return (value + alignment - 1) / alignment * alignment;
    }

    static uint32_t Std140Alignment(const ShaderResourceType& type)
    {
        if (type.m_UseTypeIndex)
            return 16;
        switch (type.m_ShaderType)
        {
        case ShaderDesc::SHADER_TYPE_INT:
        case ShaderDesc::SHADER_TYPE_UINT:
        case ShaderDesc::SHADER_TYPE_FLOAT: return 4;
        case ShaderDesc::SHADER_TYPE_VEC2:  return 8;
        default:                            return 16;
        }
    }

    static uint32_t Std140DataSize(ShaderDesc::ShaderDataType type)
    {
        switch (type)
        {
        case ShaderDesc::SHADER_TYPE_INT:
        case ShaderDesc::SHADER_TYPE_UINT:
        case ShaderDesc::SHADER_TYPE_FLOAT:  return 4;
        case ShaderDesc::SHADER_TYPE_VEC2:   return 8;
        // A vec3 takes 12 bytes though it is aligned to 16, which lets a following float use the
        // last 4 bytes of its row.
        case ShaderDesc::SHADER_TYPE_VEC3:   return 12;
        case ShaderDesc::SHADER_TYPE_VEC4:   return 16;
        // Matrix columns are padded to vec4 strides.
        case ShaderDesc::SHADER_TYPE_MAT2:
        case ShaderDesc::SHADER_TYPE_MAT2X2: return 32;
        case ShaderDesc::SHADER_TYPE_MAT3:
        case ShaderDesc::SHADER_TYPE_MAT3X3: return 48;
        case ShaderDesc::SHADER_TYPE_MAT4:
        case ShaderDesc::SHADER_TYPE_MAT4X4: return 64;
        // Types not listed take no room, so the member after one starts from the same running
        // offset.
        default:                             return 0;
        }
    }

    // Lays out members in order, rounding the running offset up before each. A float, a vec3 and a
    // float land at 0, 16 and 28 and end at 32. With write_offsets the results are stored in this
    // type and in the structs it contains; without it nothing is changed.
    static uint32_t CalculateStd140StructSize(ShaderResourceTypeInfo* types, uint32_t num_types, uint32_t type_index,
                                              bool write_offsets, uint32_t depth)
    {
        dmAssertMsg(type_index < num_types, "type_index < num_types");
        // Stops a type that contains itself, by the same bound on depth as WalkMembers.
        dmAssertMsg(depth < num_types, "Shader resource types must not contain themselves");
        ShaderResourceTypeInfo& type = types[type_index];
        uint32_t offset = 0;
        for (uint32_t i = 0; i < type.m_MemberCount; ++i)
        {
            ShaderResourceMember& member = type.m_Members[i];
            offset = RoundUp(offset, Std140Alignment(member.m_Type));
            if (write_offsets)
                member.m_Offset = offset;
            uint32_t size = member.m_Type.m_UseTypeIndex
                                ? RoundUp(CalculateStd140StructSize(types, num_types, member.m_Type.m_TypeIndex, write_offsets, depth + 1), 16)
                                : Std140DataSize(member.m_Type.m_ShaderType);
            // Array elements are spaced in whole 16-byte rows, so three floats take 48 bytes and
            // not 12.
            if (member.m_ElementCount >= 2)
                size = RoundUp(size, 16) * member.m_ElementCount;
            offset += size;
        }
        // The total is padded to a whole row, so a struct with a single float counts as 16 bytes;
        // one without members counts as 0.
        return type.m_MemberCount ? RoundUp(offset, 16) : 0;
    }

    // Starts at type 0 and follows nested structs from there. Types that type 0 does not reach
    // keep the offsets they had.
    void UpdateShaderTypesOffsets(ShaderResourceTypeInfo* types, uint32_t num_types)
    {
        if (num_types > 0)
            CalculateStd140StructSize(types, num_types, 0, true, 0);
    }

    uint32_t GetUniformBufferTypeSize(uint32_t root_type_index, const ShaderResourceTypeInfo* types, uint32_t num_types)
    {
        // Dropping const is acceptable because write_offsets is false and the types are then only
        // read. Stored offsets play no part; the size is worked out afresh from the member types.
        return CalculateStd140StructSize((ShaderResourceTypeInfo*)types, num_types, root_type_index, false, 0);
    }

    uint32_t GetUniformCount(HProgram program)
    {
        return ((Program*)(uintptr_t)program)->m_Uniforms.Size();
    }

    // The index must be below GetUniformCount. The copied name pointer still belongs to the
    // program and becomes invalid once DestroyProgram frees it.
    void GetUniform(HProgram program, uint32_t index, Uniform* uniform)
    {
        *uniform = ((Program*)(uintptr_t)program)->m_Uniforms[index];
    }
}
