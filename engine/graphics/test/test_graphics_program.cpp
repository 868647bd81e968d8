// Shader reflection: std140 layout, layout hashes, the binding table, the
// walk over uniform leaves and the choice of shader variants.

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

#include "assert_regex.h"
#include "captured_log.h"
#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"
#include "graphics_test_util.h"
#include "shader_desc_builder.h"

using namespace dmGraphics;
using namespace graphicstest;

// Builds small reflection records by hand, passes them to the graphics module and compares the
// offsets, sizes, hashes, binding slots and shader picks that come back with literal numbers. The
// layout tests work on bare type arrays, where UpdateShaderTypesOffsets writes member offsets
// before sizes and hashes are read. The program tests go through a fixture that turns a reflection
// into the program's own metadata, then fills the binding table from it, and only then walks or
// destroys the program. The variant test needs no program; it swaps an entry in the global adapter
// function table and puts the table back at the end.
typedef ShaderDesc SD;

namespace
{
    // Zeroing first leaves the offset at 0 and the type-index flag off, so the member counts as a
    // basic type until Struct changes that. A count of 0 means a single value, not an empty array:
    // a VEC3 made this way still takes 12 bytes. The name pointer is kept as is, so callers pass
    // literals.
    ShaderResourceMember Plain(const char* name, SD::ShaderDataType type, uint32_t count = 0)
    {
        ShaderResourceMember member;
        memset(&member, 0, sizeof(member));
        member.m_Name = (char*)name;
        member.m_NameHash = dmHashString64(name);
        member.m_Type.m_ShaderType = type;
        member.m_ElementCount = count;
        return member;
    }

    // The type index refers to a position in the same array of type infos that is later handed to
    // the layout functions, so the order of that array matters.
    ShaderResourceMember Struct(const char* name, uint32_t type_index, uint32_t count = 0)
    {
        ShaderResourceMember member = Plain(name, SD::SHADER_TYPE_UNKNOWN, count);
        member.m_Type.m_TypeIndex = type_index;
        member.m_Type.m_UseTypeIndex = true;
        return member;
    }

    // Points into the vector instead of copying it. Offsets computed later land in the caller's
    // members, and later edits to the vector show through the type info. The vector must outlive
    // the result and must not be resized.
    ShaderResourceTypeInfo TypeInfo(const char* name, std::vector<ShaderResourceMember>& members)
    {
        ShaderResourceTypeInfo info;
        info.m_Name = (char*)name;
        info.m_NameHash = dmHashString64(name);
        info.m_Members = members.data();
        info.m_MemberCount = (uint32_t)members.size();
        return info;
    }

    // Gathers the offsets into a vector so that a whole layout is compared in one expectation, and
    // a failure prints the full list.
    std::vector<uint32_t> Offsets(const ShaderResourceTypeInfo& type)
    {
        std::vector<uint32_t> offsets;
        for (uint32_t i = 0; i < type.m_MemberCount; ++i)
            offsets.push_back(type.m_Members[i].m_Offset);
        return offsets;
    }
}

TEST(Std140, OffsetsAndSizes)
{
    struct Case
    {
        const char*                       m_Name;
        std::vector<ShaderResourceMember> m_Members;
        std::vector<uint32_t>             m_Offsets;
        uint32_t                          m_Size;
    };
    // Sizes are rounded up to 16. A float followed by a vec3 puts the vec3 at 16, ends at 28 and
    // gives 32, while a vec3 followed by a float packs the float at 12 and gives 16. Array
    // elements are padded to 16 bytes too, so four floats take 64. The sampler moves the offset up
    // to 16 but adds no bytes, which is why the uint after it is also at 16.
    std::vector<Case> cases = {
        {"vec3 then float", {Plain("a", SD::SHADER_TYPE_VEC3), Plain("b", SD::SHADER_TYPE_FLOAT)}, {0, 12}, 16},
        {"float then vec3", {Plain("a", SD::SHADER_TYPE_FLOAT), Plain("b", SD::SHADER_TYPE_VEC3)}, {0, 16}, 32},
        {"float array", {Plain("a", SD::SHADER_TYPE_FLOAT, 4)}, {0}, 64},
        {"float then vec2", {Plain("a", SD::SHADER_TYPE_FLOAT), Plain("b", SD::SHADER_TYPE_VEC2), Plain("c", SD::SHADER_TYPE_INT)}, {0, 8, 16}, 32},
        {"matrices", {Plain("a", SD::SHADER_TYPE_FLOAT), Plain("b", SD::SHADER_TYPE_MAT3), Plain("c", SD::SHADER_TYPE_MAT4), Plain("d", SD::SHADER_TYPE_MAT2X2)}, {0, 16, 64, 128}, 160},
        // std140 pads matrix columns to vec4: mat2 32 bytes, mat3 48.
        {"mat3 then float", {Plain("m", SD::SHADER_TYPE_MAT3), Plain("f", SD::SHADER_TYPE_FLOAT)}, {0, 48}, 64},
        {"mat2 then float", {Plain("m", SD::SHADER_TYPE_MAT2), Plain("f", SD::SHADER_TYPE_FLOAT)}, {0, 32}, 48},
        {"sampler has no size", {Plain("a", SD::SHADER_TYPE_UINT), Plain("s", SD::SHADER_TYPE_SAMPLER2D), Plain("b", SD::SHADER_TYPE_UINT)}, {0, 16, 16}, 32},
        {"empty", {}, {}, 0},
    };
    for (Case& c : cases)
    {
        // The type info refers to the case's own members, so the loop takes the cases by non-const
        // reference and the offsets are written into them.
        ShaderResourceTypeInfo type = TypeInfo("t", c.m_Members);
        UpdateShaderTypesOffsets(&type, 1);
        EXPECT_EQ(c.m_Offsets, Offsets(type)) << c.m_Name;
        EXPECT_EQ(c.m_Size, GetUniformBufferTypeSize(0, &type, 1)) << c.m_Name;
    }
}

TEST(Std140, NestedStructures)
{
    // The light buffer: a vec4 and an array of structures of four vec4.
    std::vector<ShaderResourceMember> root = {Plain("count", SD::SHADER_TYPE_VEC4), Struct("lights", 1, 8)};
    std::vector<ShaderResourceMember> light = {Plain("position", SD::SHADER_TYPE_VEC4), Plain("color", SD::SHADER_TYPE_VEC4),
                                               Plain("direction", SD::SHADER_TYPE_VEC4), Plain("params", SD::SHADER_TYPE_VEC4)};
    ShaderResourceTypeInfo types[] = {TypeInfo("LightBuffer", root), TypeInfo("Light", light)};
    // Both types go in together, since the root can only be sized through the entry its member's
    // type index points to.
    UpdateShaderTypesOffsets(types, 2);
    EXPECT_EQ((std::vector<uint32_t>{0, 16}), Offsets(types[0]));
    EXPECT_EQ((std::vector<uint32_t>{0, 16, 32, 48}), Offsets(types[1]));
    // The array starts at 16 after the vec4, and eight elements of 64 bytes follow, giving 528.
    EXPECT_EQ(16u + 8 * 64, GetUniformBufferTypeSize(0, types, 2));
    EXPECT_EQ(64u, GetUniformBufferTypeSize(1, types, 2));

    // A small structure after a float is aligned to 16 and rounded to 16.
    std::vector<ShaderResourceMember> outer = {Plain("f", SD::SHADER_TYPE_FLOAT), Struct("s", 1), Plain("g", SD::SHADER_TYPE_FLOAT)};
    std::vector<ShaderResourceMember> inner = {Plain("x", SD::SHADER_TYPE_FLOAT)};
    ShaderResourceTypeInfo nested[] = {TypeInfo("Outer", outer), TypeInfo("Inner", inner)};
    UpdateShaderTypesOffsets(nested, 2);
    // The inner float needs 4 bytes, but its structure starts at 16 and occupies 16, so the next
    // float lands at 32. The end at 36 is then rounded up to 48.
    EXPECT_EQ((std::vector<uint32_t>{0, 16, 32}), Offsets(nested[0]));
    EXPECT_EQ(48u, GetUniformBufferTypeSize(0, nested, 2));
}

TEST(LayoutHash, EqualLayoutsMatch)
{
    std::vector<ShaderResourceMember> a_root = {Plain("v", SD::SHADER_TYPE_VEC4), Struct("s", 1)};
    std::vector<ShaderResourceMember> a_inner = {Plain("x", SD::SHADER_TYPE_FLOAT)};
    // The copies give b members of its own, so changing b below leaves a, and the hash taken from
    // it, untouched.
    std::vector<ShaderResourceMember> b_root = a_root, b_inner = a_inner;
    ShaderResourceTypeInfo a[] = {TypeInfo("Buffer", a_root), TypeInfo("Inner", a_inner)};
    ShaderResourceTypeInfo b[] = {TypeInfo("Buffer", b_root), TypeInfo("Inner", b_inner)};
    // Offsets are part of the hash, so both sides get theirs before hashing.
    UpdateShaderTypesOffsets(a, 2);
    UpdateShaderTypesOffsets(b, 2);
    const uint32_t hash = GetUniformBufferLayout(0, a, 2);
    EXPECT_EQ(hash, GetUniformBufferLayout(0, b, 2));

    // A different structure type name changes the hash.
    b[1].m_NameHash = dmHashString64("Other");
    EXPECT_NE(hash, GetUniformBufferLayout(0, b, 2));
    // A changed field is put back before the next one is touched, so a differing hash has one
    // possible cause at a time.
    b[1].m_NameHash = a[1].m_NameHash;
    // So do a member's type, offset and element count.
    b_inner[0].m_Type.m_ShaderType = SD::SHADER_TYPE_INT;
    EXPECT_NE(hash, GetUniformBufferLayout(0, b, 2));
    b_inner[0].m_Type.m_ShaderType = SD::SHADER_TYPE_FLOAT;
    // The offset is set by hand and UpdateShaderTypesOffsets is not run again, as that would
    // compute it anew and undo the change.
    b_root[1].m_Offset = 32;
    EXPECT_NE(hash, GetUniformBufferLayout(0, b, 2));
    b_root[1].m_Offset = a_root[1].m_Offset;
    b_root[0].m_ElementCount = 2;
    EXPECT_NE(hash, GetUniformBufferLayout(0, b, 2));

    // Equal hashes are not enough: the first size must also be at least the second. 64 and 32 both
    // satisfy a need of 32, and 16 does not. The last case has ample size but another hash.
    EXPECT_TRUE(IsUniformBufferLayoutCompatible(hash, 64, hash, 32));
    EXPECT_TRUE(IsUniformBufferLayoutCompatible(hash, 32, hash, 32));
    EXPECT_FALSE(IsUniformBufferLayoutCompatible(hash, 16, hash, 32));
    EXPECT_FALSE(IsUniformBufferLayoutCompatible(hash, 64, hash + 1, 32));
}

// Two separate range checks are covered: the root index given by the caller, 1 with one type, and
// an index found inside a member, 5 with one type.
TEST(LayoutHashDeathTest, TypeIndicesOutOfRange)
{
    std::vector<ShaderResourceMember> members = {Struct("s", 5)};
    ShaderResourceTypeInfo type = TypeInfo("Buffer", members);
    EXPECT_DEATH(GetUniformBufferLayout(1, &type, 1), AssertRegex("root_type_index < num_types"));
    EXPECT_DEATH(GetUniformBufferLayout(0, &type, 1), AssertRegex("type_index < num_types"));
}

namespace
{
    // Reflection records with blocks and textures as bindings of their own.
    struct Reflection : ReflectionRecords
    {
        // The type index selects among the types added with AddType, counted in the order they
        // were added. The block size is stated by the caller and not derived from the members, so
        // a test can pick a size such as 20 that is no multiple of 16.
        SD::ResourceBinding Buffer(const char* name, const char* instance, uint32_t type_index, uint32_t set, uint32_t binding,
                                   uint32_t block_size, uint32_t stage_flags = SHADER_STAGE_FLAG_VERTEX)
        {
            SD::ResourceBinding b = Binding(name, set, binding, stage_flags);
            b.m_InstanceName = instance;
            b.m_Type.m_TypeIndex = type_index;
            b.m_Type.m_UseTypeIndex = true;
            b.m_BlockSize = block_size;
            return b;
        }

        SD::ResourceBinding Texture(const char* name, uint32_t set, uint32_t binding, uint32_t stage_flags = SHADER_STAGE_FLAG_FRAGMENT)
        {
            SD::ResourceBinding b = Binding(name, set, binding, stage_flags);
            b.m_Type.m_ShaderType = SD::SHADER_TYPE_SAMPLER2D;
            return b;
        }

        // Clears the record before filling it, so it can be called again after the lists change,
        // but anything set directly on the returned record is lost then. The pointer refers to a
        // field of this object and is valid only as long as the object is.
        SD::ShaderReflection* Build()
        {
            memset(&m_Reflection, 0, sizeof(m_Reflection));
            Fill(&m_Reflection);
            return &m_Reflection;
        }

        SD::ShaderReflection m_Reflection;
    };

    // Holds one program with the tables that filling writes to. A test describes its resources in
    // m_Reflection first and calls Bind afterwards, because changes made after Bind do not reach
    // the program.
    struct ProgramFixture : public testing::Test
    {
        void SetUp() override
        {
            m_Program = new Program();
            memset(m_Descs, 0, sizeof(m_Descs));
            memset(&m_Info, 0, sizeof(m_Info));
        }

        // DestroyProgram clears the contents but does not free the object, hence the separate
        // delete. It also runs after a test that has already destroyed the program, so a second
        // call on an emptied program has to work.
        void TearDown() override
        {
            DestroyProgram(m_Program);
            delete m_Program;
        }

        // The metadata must come first: filling receives no reflection, only the program that now
        // holds the copy. Filling reports the set and binding limits through m_Info, so they are
        // copied into the program here. Both are one past the highest used index, not the index
        // itself.
        void Bind(uint32_t alignment)
        {
            CreateShaderMeta(m_Reflection.Build(), m_Program);
            FillProgramResourceBindings(m_Program, m_Descs, alignment, m_Info);
            m_Program->m_MaxSet = (uint8_t)m_Info.m_MaxSet;
            m_Program->m_MaxBinding = (uint8_t)m_Info.m_MaxBinding;
        }

        HProgram Handle() { return (HProgram)(uintptr_t)m_Program; }

        Reflection                  m_Reflection;
        Program*                    m_Program;
        ResourceBindingDesc         m_Descs[MAX_SET_COUNT][MAX_BINDINGS_PER_SET_COUNT];
        ProgramResourceBindingsInfo m_Info;
    };

    // Flattened record of one callback from IterateUniforms. The strings are copies, so a leaf
    // does not depend on the name pointers staying valid after the callback returns.
    struct Leaf
    {
        std::string m_Name, m_Binding, m_Instance;
        uint32_t    m_Offset;
        bool        m_Member;
        bool operator==(const Leaf& o) const
        {
            return m_Name == o.m_Name && m_Binding == o.m_Binding && m_Instance == o.m_Instance && m_Offset == o.m_Offset && m_Member == o.m_Member;
        }
    };

    // Lets GoogleTest print readable leaves when two lists differ.
    std::ostream& operator<<(std::ostream& os, const Leaf& leaf)
    {
        return os << leaf.m_Name << "/" << leaf.m_Binding << "/" << leaf.m_Instance << "/" << leaf.m_Offset << "/" << leaf.m_Member;
    }

    // The walk hands over the offset of the enclosing structure, and the member's own offset is
    // added here. For light.power that is 16 + 16 = 32. Textures arrive without a member, which
    // leaves the base offset alone and records m_Member as false. A missing instance name becomes
    // an empty string, since a std::string cannot be built from null.
    void CollectLeaf(const char* name, const char* binding_name, const ShaderResourceMember* member, uint32_t base_offset,
                     const char* instance_name, ProgramResourceBinding*, void* user_data)
    {
        std::vector<Leaf>* leaves = (std::vector<Leaf>*)user_data;
        leaves->push_back({name, binding_name, instance_name ? instance_name : "",
                           base_offset + (member ? member->m_Offset : 0), member != 0});
    }
}

// Uses sparse sets and bindings so that a slot's position, its data offset and its unit number
// cannot be mistaken for one another.
TEST_F(ProgramFixture, BindingTable)
{
    m_Reflection.AddType("Globals", {m_Reflection.Member("view", SD::SHADER_TYPE_MAT4, 0)});
    m_Reflection.AddType("Extra", {m_Reflection.Member("tint", SD::SHADER_TYPE_VEC4, 0)});
    m_Reflection.m_UniformBuffers = {m_Reflection.Buffer("globals", "g", 0, 0, 0, 64, SHADER_STAGE_FLAG_VERTEX),
                                     m_Reflection.Buffer("extra", "e", 1, 1, 2, 20, SHADER_STAGE_FLAG_FRAGMENT),
                                     // Same slot as "globals" from another stage: the first wins.
                                     m_Reflection.Buffer("globals_again", "", 0, 0, 0, 64, SHADER_STAGE_FLAG_FRAGMENT)};
    m_Reflection.m_StorageBuffers = {m_Reflection.Binding("particles", 2, 1, SHADER_STAGE_FLAG_COMPUTE)};
    m_Reflection.m_Textures = {m_Reflection.Texture("albedo", 0, 3), m_Reflection.Texture("normal", 0, 5)};
    Bind(256);

    EXPECT_EQ(2u, m_Info.m_UniformBufferCount);
    EXPECT_EQ(1u, m_Info.m_StorageBufferCount);
    EXPECT_EQ(2u, m_Info.m_TextureCount);
    // The unaligned total is 64 + 20 = 84. With an alignment of 256 the blocks are rounded up one
    // by one before summing, so 256 + 256 = 512. The repeated block on slot 0/0 adds to neither
    // total nor to the buffer count.
    EXPECT_EQ(84u, m_Info.m_UniformDataSize);
    EXPECT_EQ(512u, m_Info.m_UniformDataSizeAligned);
    // Limits are exclusive: the highest set is 2 and the highest binding is 5.
    EXPECT_EQ(3u, m_Info.m_MaxSet);
    EXPECT_EQ(6u, m_Info.m_MaxBinding);

    const ProgramResourceBinding& globals = m_Program->m_ResourceBindings[0][0];
    ASSERT_NE(nullptr, globals.m_Res);
    EXPECT_STREQ("globals", globals.m_Res->m_Name);
    // The stage flags of the skipped duplicate are not merged into the slot.
    EXPECT_EQ(SHADER_STAGE_FLAG_VERTEX, globals.m_StageFlags);
    EXPECT_EQ(0u, globals.m_DataOffset);
    // Data offsets follow the unaligned sizes, so the second block starts right after the first
    // one's 64 bytes.
    EXPECT_EQ(64u, m_Program->m_ResourceBindings[1][2].m_DataOffset);
    ASSERT_EQ(2u, m_Program->m_UniformBufferLayouts.Size());
    // The slot holds a pointer into the program's layout array, not a copy of the hash.
    // Reallocating that array after filling would leave the pointer dangling.
    EXPECT_EQ(&m_Program->m_UniformBufferLayouts[1], m_Program->m_ResourceBindings[1][2].m_LayoutHash);
    EXPECT_EQ(GetUniformBufferLayout(1, m_Program->m_ShaderMeta.m_TypeInfos.Begin(), 2), *m_Program->m_ResourceBindings[1][2].m_LayoutHash);
    // Units are counted per resource kind, not taken from binding numbers: the storage buffer
    // starts at 0 again, and textures on bindings 3 and 5 get units 0 and 1.
    EXPECT_EQ(0u, m_Program->m_ResourceBindings[2][1].m_StorageBufferUnit);
    EXPECT_EQ(0u, m_Program->m_ResourceBindings[0][3].m_TextureUnit);
    EXPECT_EQ(1u, m_Program->m_ResourceBindings[0][5].m_TextureUnit);
    EXPECT_TRUE(m_Descs[0][3].m_Taken);
    EXPECT_EQ(3, m_Descs[0][3].m_Binding);

    // Packs set, binding and type index into decimal digits: 0/0 with type 0 gives 0, and 1/2 with
    // type 1 gives 121. The callback is a plain function pointer, so the lambda captures nothing
    // and reaches the vector through the user pointer.
    std::vector<uint32_t> visited;
    IterateProgramResourceBindings(Handle(), BINDING_FAMILY_UNIFORM_BUFFER,
        [](uint32_t set, uint32_t binding, const ShaderResourceTypeInfo* types, uint32_t count, uint32_t type_index, const uint32_t* layout, void* user) {
            ((std::vector<uint32_t>*)user)->push_back(set * 100 + binding * 10 + type_index);
            EXPECT_EQ(2u, count);
            EXPECT_NE(nullptr, layout);
        },
        &visited);
    EXPECT_EQ((std::vector<uint32_t>{0, 121}), visited);
}

// The texture sits on a higher binding than the buffer, so the binding limit of 4 has to come from
// the texture.
TEST_F(ProgramFixture, UniformBufferAndTextureCounts)
{
    m_Reflection.AddType("Block", {m_Reflection.Member("v", SD::SHADER_TYPE_VEC4, 0)});
    m_Reflection.m_UniformBuffers = {m_Reflection.Buffer("block", "", 0, 0, 0, 16)};
    m_Reflection.m_Textures = {m_Reflection.Texture("tex", 0, 3)};
    Bind(0);
    EXPECT_EQ(1u, m_Info.m_MaxSet);
    EXPECT_EQ(4u, m_Info.m_MaxBinding);
    EXPECT_EQ(0u, m_Info.m_UniformDataSizeAligned); // no alignment, no aligned size
}

TEST_F(ProgramFixture, BindingsOutsideTheTableAreSkipped)
{
    // Set 4 and binding 32 are each the first value past the table, while set 3 with binding 31 is
    // its last slot.
    m_Reflection.m_Textures = {m_Reflection.Texture("far", 4, 0), m_Reflection.Texture("wide", 0, 32), m_Reflection.Texture("ok", 3, 31)};
    // The capture has to be in place before Bind, which is where the messages are written.
    CapturedLog log;
    Bind(0);
    std::string text = log.Text();
    EXPECT_TRUE(Contains(text, "Shader resource 'far' uses set 4 binding 0"));
    EXPECT_TRUE(Contains(text, "Shader resource 'wide' uses set 0 binding 32"));
    // Skipped resources are left out of the counts as well as the limits: 4 and 32 come from the
    // accepted texture alone.
    EXPECT_EQ(1u, m_Info.m_TextureCount);
    EXPECT_EQ(4u, m_Info.m_MaxSet);
    EXPECT_EQ(32u, m_Info.m_MaxBinding);
}

// Covers a structure nested in a block, so names and offsets have to be built up over two levels.
TEST_F(ProgramFixture, UniformLeaves)
{
    m_Reflection.AddType("Frame", {m_Reflection.Member("time", SD::SHADER_TYPE_FLOAT, 0), m_Reflection.StructMember("light", 1, 16),
                                   m_Reflection.Member("scale", SD::SHADER_TYPE_VEC2, 48)});
    m_Reflection.AddType("Light", {m_Reflection.Member("color", SD::SHADER_TYPE_VEC4, 0), m_Reflection.Member("power", SD::SHADER_TYPE_FLOAT, 16)});
    m_Reflection.m_UniformBuffers = {m_Reflection.Buffer("frame_block", "frame", 0, 0, 1, 64)};
    m_Reflection.m_Textures = {m_Reflection.Texture("albedo", 0, 0)};
    Bind(0);

    std::vector<Leaf> leaves;
    IterateUniforms(Handle(), true, CollectLeaf, &leaves);
    // Leaves come in binding order, with the texture on 0 ahead of the block on 1. The nested
    // structure gives no leaf of its own, only a name prefix and a base offset of 16 for its
    // members.
    EXPECT_EQ((std::vector<Leaf>{{"albedo", "albedo", "", 0, false},
                                 {"frame.time", "frame_block", "frame", 0, true},
                                 {"frame.light.color", "frame_block", "frame", 16, true},
                                 {"frame.light.power", "frame_block", "frame", 32, true},
                                 {"frame.scale", "frame_block", "frame", 48, true}}),
              leaves);

    leaves.clear();
    // With the flag off the instance name is dropped from the front, but the path through nested
    // structures stays, so "frame.light.power" becomes "light.power". The order and number of
    // leaves do not change.
    IterateUniforms(Handle(), false, CollectLeaf, &leaves);
    ASSERT_EQ(5u, leaves.size());
    EXPECT_EQ("time", leaves[1].m_Name);
    EXPECT_EQ("light.power", leaves[3].m_Name);
}

TEST_F(ProgramFixture, DestroyClearsEverything)
{
    m_Reflection.AddType("Block", {m_Reflection.Member("v", SD::SHADER_TYPE_VEC4, 0)});
    m_Reflection.m_UniformBuffers = {m_Reflection.Buffer("block", "b", 0, 1, 1, 16)};
    Bind(0);
    m_Program->m_Uniforms.SetCapacity(1);
    // Adds a uniform by hand. The count of 1 afterwards shows that Bind put none in the list
    // itself.
    m_Program->m_Uniforms.Push({strdup("b.v"), dmHashString64("b.v"), 3, TYPE_FLOAT_VEC4, 1});
    EXPECT_EQ(1u, GetUniformCount(Handle()));
    Uniform uniform;
    GetUniform(Handle(), 0, &uniform);
    EXPECT_STREQ("b.v", uniform.m_Name);
    EXPECT_EQ(3, uniform.m_Location);

    // The Program object stays allocated after this call, so its fields can still be read below.
    DestroyProgram(m_Program);
    EXPECT_EQ(0u, GetUniformCount(Handle()));
    EXPECT_EQ(nullptr, m_Program->m_ResourceBindings[1][1].m_Res);
    EXPECT_EQ(0, m_Program->m_MaxSet);
    EXPECT_EQ(0u, m_Program->m_ShaderMeta.m_UniformBuffers.Size());
    EXPECT_EQ(0u, m_Program->m_ShaderMeta.m_TypeInfos.Size());
    EXPECT_EQ(0u, m_Program->m_UniformBufferLayouts.Size());
}

// Stops after the metadata step, so the copied fields are checked without any binding table.
TEST_F(ProgramFixture, CopiesTheReflection)
{
    m_Reflection.AddType("Block", {m_Reflection.Member("v", SD::SHADER_TYPE_VEC4, 0)});
    m_Reflection.m_UniformBuffers = {m_Reflection.Buffer("block", "inst", 0, 1, 2, 16, SHADER_STAGE_FLAG_VERTEX | SHADER_STAGE_FLAG_FRAGMENT)};
    SD::ResourceBinding input = m_Reflection.Binding("position", 0, 0, SHADER_STAGE_FLAG_VERTEX);
    input.m_Type.m_ShaderType = SD::SHADER_TYPE_VEC4;
    SD::ShaderReflection* reflection = m_Reflection.Build();
    // Inputs are attached after Build, because Build zeroes the record. They point at a local
    // variable, which has to live until CreateShaderMeta has copied it.
    reflection->m_Inputs.m_Data = &input;
    reflection->m_Inputs.m_ArrayCount = 1;
    CreateShaderMeta(reflection, m_Program);

    const ShaderMeta& meta = m_Program->m_ShaderMeta;
    ASSERT_EQ(1u, meta.m_UniformBuffers.Size());
    const ShaderResourceBinding& ubo = meta.m_UniformBuffers[0];
    EXPECT_NE(m_Reflection.m_UniformBuffers[0].m_Name, ubo.m_Name); // an owned copy
    EXPECT_STREQ("block", ubo.m_Name);
    EXPECT_STREQ("inst", ubo.m_InstanceName);
    EXPECT_EQ(BINDING_FAMILY_UNIFORM_BUFFER, ubo.m_BindingFamily);
    EXPECT_EQ(1, ubo.m_Set);
    EXPECT_EQ(2, ubo.m_Binding);
    EXPECT_EQ(1, ubo.m_ElementCount);
    EXPECT_EQ(16, ubo.m_BlockSize);
    EXPECT_EQ(SHADER_STAGE_FLAG_VERTEX | SHADER_STAGE_FLAG_FRAGMENT, ubo.m_StageFlags);
    ASSERT_EQ(1u, meta.m_Inputs.Size());
    // An input belongs to none of the buffer or texture families. It was given no instance name,
    // and the copy keeps that as null instead of an empty string.
    EXPECT_EQ(BINDING_FAMILY_GENERIC, meta.m_Inputs[0].m_BindingFamily);
    EXPECT_EQ(nullptr, meta.m_Inputs[0].m_InstanceName);
    ASSERT_EQ(1u, meta.m_TypeInfos.Size());
    EXPECT_STREQ("v", meta.m_TypeInfos[0].m_Members[0].m_Name);
}

TEST(ProgramDeathTest, UniformBufferNeedsAStructure)
{
    // The setup is inside the statement because GoogleTest runs it in a child process. The buffer
    // is built normally and then loses its type-index flag, so the assertion is reached when the
    // table is filled.
    EXPECT_DEATH(
        {
            Reflection reflection;
            reflection.m_UniformBuffers = {reflection.Buffer("plain", "", 0, 0, 0, 16)};
            reflection.m_UniformBuffers[0].m_Type.m_UseTypeIndex = false;
            Program* program = new Program();
            ResourceBindingDesc descs[MAX_SET_COUNT][MAX_BINDINGS_PER_SET_COUNT] = {};
            ProgramResourceBindingsInfo info = {};
            CreateShaderMeta(reflection.Build(), program);
            FillProgramResourceBindings(program, descs, 0, info);
        },
        AssertRegex("res.m_Type.m_UseTypeIndex"));
}

namespace
{
    // Stands in for the adapter's language check and ignores context and stage, so the choice
    // below depends only on a shader's language and its texture array flag.
    bool OnlyGles300(HContext, SD::Language language, SD::ShaderType)
    {
        return language == SD::LANGUAGE_GLES_SM300;
    }

    // Clears the whole shader first, so fields not set here, such as the source data, are zero.
    SD::Shader Variant(SD::ShaderType stage, SD::Language language, bool texture_array)
    {
        SD::Shader shader;
        memset(&shader, 0, sizeof(shader));
        shader.m_ShaderType = stage;
        shader.m_Language = language;
        shader.m_VariantTextureArray = texture_array;
        return shader;
    }
}

TEST(ShaderVariants, ChosenByLanguageStageAndTextureArrays)
{
    // The table is global to the process, so a copy is kept and written back at the end for the
    // tests that follow.
    GraphicsAdapterFunctionTable saved = g_functions;
    g_functions.m_IsShaderLanguageSupported = OnlyGles300;
    GraphicsContext context;
    // Features are bits numbered by the enum value, so the value is shifted into place and not
    // stored directly.
    context.m_ContextFeatures = 1u << CONTEXT_FEATURE_TEXTURE_ARRAY;

    std::vector<SD::Shader> shaders = {
        Variant(SD::SHADER_TYPE_VERTEX, SD::LANGUAGE_SPIRV, false),
        Variant(SD::SHADER_TYPE_VERTEX, SD::LANGUAGE_GLES_SM300, false),
        Variant(SD::SHADER_TYPE_FRAGMENT, SD::LANGUAGE_GLES_SM300, true),
        Variant(SD::SHADER_TYPE_FRAGMENT, SD::LANGUAGE_GLES_SM300, false),
    };
    SD desc;
    memset(&desc, 0, sizeof(desc));
    desc.m_Shaders.m_Data = shaders.data();
    desc.m_Shaders.m_ArrayCount = (uint32_t)shaders.size();

    SD::Shader *vertex, *fragment, *compute;
    ASSERT_TRUE(GetShaderProgram(&context, &desc, &vertex, &fragment, &compute));
    // The SPIR-V shader comes first in the list but is rejected by the language check, so the pick
    // is the second entry. Pointers are compared because the results refer to the entries of the
    // description itself.
    EXPECT_EQ(&shaders[1], vertex);
    EXPECT_EQ(&shaders[3], fragment); // native texture arrays
    EXPECT_EQ(nullptr, compute);

    // Only the feature bit changes, so the same description now yields the fragment shader with
    // the texture array flag set.
    context.m_ContextFeatures = 0;
    ASSERT_TRUE(GetShaderProgram(&context, &desc, &vertex, &fragment, &compute));
    EXPECT_EQ(&shaders[2], fragment); // the emulating variant

    // Removes both fragment shaders. Shrinking a vector does not move its storage, so the data
    // pointer stays valid and only the count needs updating.
    shaders.pop_back();
    shaders.pop_back();
    desc.m_Shaders.m_ArrayCount = 2;
    EXPECT_FALSE(GetShaderProgram(&context, &desc, &vertex, &fragment, &compute)); // no fragment stage
    // The vertex shader was available, yet the output is null: a failed call does not leave a
    // partial result or the pointer from the previous call.
    EXPECT_EQ(nullptr, vertex);

    std::vector<SD::Shader> compute_shaders = {Variant(SD::SHADER_TYPE_COMPUTE, SD::LANGUAGE_GLSL_SM430, false),
                                               Variant(SD::SHADER_TYPE_COMPUTE, SD::LANGUAGE_GLES_SM300, false)};
    desc.m_Shaders.m_Data = compute_shaders.data();
    desc.m_Shaders.m_ArrayCount = 2;
    // A compute shader is enough by itself, with no vertex or fragment stage needed. The GLSL 430
    // entry is passed over for its language, and the other two outputs are null.
    ASSERT_TRUE(GetShaderProgram(&context, &desc, &vertex, &fragment, &compute));
    EXPECT_EQ(&compute_shaders[1], compute);
    EXPECT_EQ(nullptr, vertex);
    EXPECT_EQ(nullptr, fragment);

    // Without a language check in the table no shader is chosen, and the call returns false
    // instead of calling through the null pointer.
    g_functions.m_IsShaderLanguageSupported = 0;
    EXPECT_FALSE(GetShaderProgram(&context, &desc, &vertex, &fragment, &compute));
    g_functions = saved;
}
