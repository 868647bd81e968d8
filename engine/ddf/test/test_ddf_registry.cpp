/*
 * Compares the descriptor data that message types carry with literal expectations, then checks the
 * registry that finds descriptors by name hash. The descriptor tests read static data only: names,
 * sizes, offsets, one-of groups, dynamic fields and defaults, mostly fetched by name through
 * Field. The registry tests call RegisterAllTypes before any lookup and share the global list that
 * starts at g_FirstDescriptor. The short names checked first matter to the later tests, because
 * their hashes are the lookup keys and two types can share one.
 */
#include <string.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "ddf/ddf.h"
#include "ddf/ddf_math.h"
#include "ddf/ddf_struct.h"
#include "dlib/hash.h"
#include "test_ddf.h"
#include "test_ddf_registry.h"
#include "test_ddf_registry_other.h"

// Linear search by name. A missing name records a failure without stopping the test and falls back
// to the first field, so callers can dereference the result without a null check. The descriptor
// must therefore have at least one field.
static const dmDDF::FieldDescriptor* Field(const dmDDF::Descriptor* desc, const char* name)
{
    for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
    {
        if (strcmp(desc->m_Fields[i].m_Name, name) == 0)
            return &desc->m_Fields[i];
    }
    ADD_FAILURE() << "no field " << name << " in " << desc->m_Name;
    return &desc->m_Fields[0];
}

TEST(Descriptors, ShortNamesOfTypeNames)
{
    using namespace dmTestRegistryDDF;
    // A run of capitals stays one word until a capital followed by a lower-case letter:
    // ParticleFXDesc gives particle, fx, desc. A digit stays with the word before it, and an
    // existing underscore is not doubled. Nested types keep just their innermost name, so
    // Alpha::Property is plain "property" and can collide with others.
    const std::pair<const dmDDF::Descriptor*, const char*> cases[] = {
        {RunScript::m_DDFDescriptor, "run_script"},
        {GamepadModifier_t::m_DDFDescriptor, "gamepad_modifier_t"},
        {ComponenTypeDesc::m_DDFDescriptor, "componen_type_desc"},
        {ParticleFXDesc::m_DDFDescriptor, "particle_fx_desc"},
        {HLSLResourceMapping::m_DDFDescriptor, "hlsl_resource_mapping"},
        {dmMath::Vector4WOne::m_DDFDescriptor, "vector4_w_one"},
        {Alpha::Property::m_DDFDescriptor, "property"},
        {dmStructDDF::Struct::FieldsEntry::m_DDFDescriptor, "fields_entry"},
        {dmStructDDF::ListValue::m_DDFDescriptor, "list_value"},
    };
    for (const auto& c : cases)
    {
        EXPECT_STREQ(c.second, c.first->m_Name);
        // The hash covers the short name, not the C++ type name.
        EXPECT_EQ(dmHashString64(c.second), c.first->m_NameHash) << c.second;
        EXPECT_EQ(1, c.first->m_MajorRevision);
        EXPECT_EQ(0, c.first->m_MinorRevision);
    }
    EXPECT_EQ(dmHashString64("run_script"), RunScript::m_DDFHash);
    EXPECT_EQ(dmHashString64("value"), dmStructDDF::Value::m_DDFHash);
}

TEST(Descriptors, RecordLayout)
{
    struct Case
    {
        const dmDDF::Descriptor* m_Desc;
        uint32_t                 m_Size;
    };
    // Value is a 16-byte union plus the member byte at 16, padded to 24. Transform is three
    // 16-byte parts, and Matrix4 is sixteen floats. Types without fields still have size 1, as C++
    // gives every complete object type a nonzero size.
    const Case sizes[] = {
        {dmStructDDF::Value::m_DDFDescriptor, 24},  {dmStructDDF::Struct::FieldsEntry::m_DDFDescriptor, 16},
        {dmStructDDF::Struct::m_DDFDescriptor, 16}, {dmStructDDF::ListValue::m_DDFDescriptor, 16},
        {dmMath::Point3::m_DDFDescriptor, 16},      {dmMath::Quat::m_DDFDescriptor, 16},
        {dmMath::Transform::m_DDFDescriptor, 48},   {dmMath::Matrix4::m_DDFDescriptor, 64},
        {dmTestDDF::Empty::m_DDFDescriptor, 1},     {dmTestRegistryDDF::HideWindow::m_DDFDescriptor, 1},
    };
    for (const Case& c : sizes)
        EXPECT_EQ(c.m_Size, c.m_Desc->m_Size) << c.m_Desc->m_Name;

    // This alignment is why the parts of a transform lie 16 bytes apart although three floats need
    // just 12.
    EXPECT_EQ(16u, alignof(dmMath::Vector3));
    const dmDDF::Descriptor* transform = dmMath::Transform::m_DDFDescriptor;
    EXPECT_EQ(0u, Field(transform, "rotation")->m_Offset);
    EXPECT_EQ(16u, Field(transform, "translation")->m_Offset);
    EXPECT_EQ(32u, Field(transform, "scale")->m_Offset);
    // The last of sixteen floats: 15 * 4 = 60.
    EXPECT_EQ(60u, Field(dmMath::Matrix4::m_DDFDescriptor, "m33")->m_Offset);

    // One-of group: a union at 0 and the member byte after it.
    const dmDDF::Descriptor* value = dmStructDDF::Value::m_DDFDescriptor;
    // Stops the test here on a mismatch, since the next check reads element 0.
    ASSERT_EQ(1, value->m_OneOfDataOffsetsCount);
    EXPECT_EQ(16u, value->m_OneOfDataOffsets[0]);
    for (uint32_t i = 0; i < value->m_FieldCount; ++i)
    {
        EXPECT_EQ(0u, value->m_Fields[i].m_Offset);
        // Group indices start at 1, which leaves 0 for fields outside any group, such as "before"
        // below.
        EXPECT_EQ(1, value->m_Fields[i].m_OneOfIndex);
    }
    EXPECT_EQ(0, Field(dmTestDDF::Choice::m_DDFDescriptor, "before")->m_OneOfIndex);
    EXPECT_EQ(offsetof(dmTestDDF::Choice, m_ValueOneOfIndex), dmTestDDF::Choice::m_DDFDescriptor->m_OneOfDataOffsets[0]);
}

// A record cannot hold itself by value, so each cycle is broken at one field that is not fully
// defined.
TEST(Descriptors, CyclesGetOneDynamicFieldEach)
{
    using namespace dmStructDDF;
    EXPECT_TRUE(Value::m_DDFDescriptor->m_ContainsDynamicFields);
    EXPECT_TRUE(Struct::FieldsEntry::m_DDFDescriptor->m_ContainsDynamicFields);
    // The flag describes a type's own fields. Struct, ListValue and Holder reach Value, which has
    // a dynamic field, yet stay false.
    EXPECT_FALSE(Struct::m_DDFDescriptor->m_ContainsDynamicFields);
    EXPECT_FALSE(ListValue::m_DDFDescriptor->m_ContainsDynamicFields);
    EXPECT_FALSE(dmTestDDF::Holder::m_DDFDescriptor->m_ContainsDynamicFields);
    EXPECT_FALSE(dmTestDDF::Middle::m_DDFDescriptor->m_ContainsDynamicFields);
    EXPECT_TRUE(dmTestDDF::Tree::m_DDFDescriptor->m_ContainsDynamicFields);

    // Exactly the list of a value and the value of a structure entry.
    std::map<std::string, bool> fully_defined;
    for (const dmDDF::Descriptor* d : {Value::m_DDFDescriptor, Struct::FieldsEntry::m_DDFDescriptor, Struct::m_DDFDescriptor,
                                       ListValue::m_DDFDescriptor})
    {
        for (uint32_t i = 0; i < d->m_FieldCount; ++i)
            fully_defined[std::string(d->m_Name) + "." + d->m_Fields[i].m_Name] = d->m_Fields[i].m_FullyDefined;
    }
    // The left side is false just for the two fields that break the cycles, so any extra or
    // missing dynamic field fails under its own name.
    for (const auto& f : fully_defined)
        EXPECT_EQ(f.first != "value.list" && f.first != "fields_entry.value", f.second) << f.first;
    EXPECT_EQ(0, Field(dmTestDDF::Tree::m_DDFDescriptor, "child")->m_FullyDefined);
    // A repeated field of the same type needs no special treatment, because its elements are
    // stored outside the record.
    EXPECT_EQ(1, Field(dmTestDDF::Tree::m_DDFDescriptor, "children")->m_FullyDefined);
}

TEST(Descriptors, FieldsInDeclarationOrderWithTheirDefaults)
{
    const dmDDF::Descriptor* u = dmTestDDF::Unordered::m_DDFDescriptor;
    // Field 4 follows 6, so a position in m_Fields cannot be derived from the field number.
    const uint32_t numbers[] = {1, 2, 3, 5, 6, 4, 16, 1000, 100000};
    ASSERT_EQ(sizeof(numbers) / sizeof(numbers[0]), u->m_FieldCount);
    for (uint32_t i = 0; i < u->m_FieldCount; ++i)
        EXPECT_EQ(numbers[i], u->m_Fields[i].m_Number);
    EXPECT_EQ(dmDDF::TYPE_BYTES, Field(u, "bytecode_64")->m_Type);
    EXPECT_EQ(dmDDF::LABEL_REQUIRED, Field(u, "filename")->m_Label);
    EXPECT_EQ(dmDDF::LABEL_REPEATED, Field(u, "far_texts")->m_Label);
    // No default is a null pointer, which differs from the empty string default of "filename".
    EXPECT_EQ(nullptr, Field(u, "script")->m_DefaultValue);
    EXPECT_STREQ("", Field(u, "filename")->m_DefaultValue);

    const dmDDF::Descriptor* d = dmTestDDF::Defaults::m_DDFDescriptor;
    int32_t i32;
    // The default is kept as raw bytes, so it is copied out instead of being read through a cast
    // pointer.
    memcpy(&i32, Field(d, "i32")->m_DefaultValue, 4);
    EXPECT_EQ(-7, i32);
    EXPECT_EQ(nullptr, Field(d, "plain")->m_DefaultValue);
    // A message field has no default of its own, just the link to the descriptor of its type.
    EXPECT_EQ(nullptr, Field(d, "scale")->m_DefaultValue);
    EXPECT_EQ(dmMath::Vector3One::m_DDFDescriptor, Field(d, "scale")->m_MessageDescriptor);
    EXPECT_EQ(nullptr, Field(d, "i32")->m_MessageDescriptor);
}

TEST(Descriptors, ScalarTypeSizes)
{
    // Pairs of type number and size in bytes.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 8}, {2, 4}, {3, 8},  {4, 8},  {5, 4},  {6, 8},  {7, 4},
                                                   {8, 1}, {13, 4}, {14, 4}, {15, 4}, {16, 8}, {17, 4}, {18, 8}};
    for (const auto& s : sizes)
        EXPECT_EQ(s.second, dmDDF::ScalarTypeSize(s.first)) << s.first;
    // The failed assertion ends the process, so gtest runs the call in a child and matches its
    // error output.
    EXPECT_DEATH(dmDDF::ScalarTypeSize(dmDDF::TYPE_STRING), "Assertion failed: Not a scalar type ");
}

TEST(Registry, LooksUpRegisteredTypesByNameHash)
{
    dmDDF::RegisterAllTypes();
    EXPECT_EQ(dmTestRegistryDDF::RunScript::m_DDFDescriptor, dmDDF::GetDescriptorFromHash(dmHashString64("run_script")));
    EXPECT_EQ(nullptr, dmDDF::GetDescriptorFromHash(dmHashString64("RunScript")));
    // A hash that belongs to no type answers null.
    EXPECT_EQ(nullptr, dmDDF::GetDescriptorFromHash(0));
    EXPECT_EQ(dmStructDDF::Value::m_DDFDescriptor, dmDDF::GetDescriptorFromHash(dmStructDDF::Value::m_DDFHash));
}

TEST(Registry, SharedNamesAnswerTheTypeRegisteredLast)
{
    dmDDF::RegisterAllTypes();
    // Within one unit the later message wins.
    const dmDDF::Descriptor* property = dmDDF::GetDescriptorFromHash(dmHashString64("property"));
    EXPECT_NE(dmTestRegistryDDF::Alpha::Property::m_DDFDescriptor, property);

    // In general: the first of its name in the list, which runs from the
    // most recently registered descriptor.
    std::map<std::string, const dmDDF::Descriptor*> first;
    uint32_t count = 0;
    // insert keeps the value already present, so the map holds the descriptor nearest the head for
    // each name.
    for (const dmDDF::Descriptor* d = dmDDF::g_FirstDescriptor; d; d = d->m_NextDescriptor, ++count)
        first.insert(std::make_pair(std::string(d->m_Name), d));
    // Keeps the loop below from passing on an empty or nearly empty list.
    EXPECT_GE(count, 30u);
    for (const auto& f : first)
        EXPECT_EQ(f.second, dmDDF::GetDescriptorFromHash(dmHashString64(f.first.c_str()))) << f.first;

    // These two come from different units, whose registration order is not fixed, so either may
    // win.
    const dmDDF::Descriptor* beta = dmTestRegistryDDF::Beta::Property::m_DDFDescriptor;
    const dmDDF::Descriptor* other = dmTestOtherDDF::Property::m_DDFDescriptor;
    EXPECT_TRUE(property == beta || property == other);

    // Building the table again gives the same answers.
    dmDDF::RegisterAllTypes();
    EXPECT_EQ(property, dmDDF::GetDescriptorFromHash(dmHashString64("property")));
}
