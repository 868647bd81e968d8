/*
 * Checks that the generated manifest and reload messages keep the names, field numbers, types,
 * offsets and defaults that these tests spell out. Layout tests build a table of expected fields
 * per record and hand it to a shared checker, which compares the table with the runtime descriptor
 * and with the compiled struct, so the two cannot drift apart unnoticed. Default values and nested
 * message links are looked up by field name instead. The last test fills the type registry and
 * then finds the same descriptors again through their name hashes.
 */
#include <stddef.h>
#include <string.h>

#include <gtest/gtest.h>

#include "ddf/ddf.h"
#include "dlib/hash.h"
#include "resource/liveupdate_ddf.h"
#include "resource/resource_ddf.h"

namespace
{
    // Linear search by exact name. A miss records a non-fatal failure and falls back to the first
    // field, so callers can dereference the result without a null check; this needs a descriptor
    // with at least one field.
    const dmDDF::FieldDescriptor* Field(const dmDDF::Descriptor* desc, const char* name)
    {
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            if (strcmp(desc->m_Fields[i].m_Name, name) == 0)
                return &desc->m_Fields[i];
        }
        ADD_FAILURE() << "no field " << name << " in " << desc->m_Name;
        return &desc->m_Fields[0];
    }

    // One expected row. The offset is held twice: as a literal and as the compiler's own value for
    // the struct member.
    struct FieldCase
    {
        const char* m_Name;
        uint32_t    m_Number;
        uint32_t    m_Label;
        uint32_t    m_Type;
        uint32_t    m_Offset;
        size_t      m_RecordOffset; // offsetof in the generated record
    };

    // Rows are matched to descriptor fields by position, so a table must follow the descriptor's
    // field order. The count is passed by hand and has to equal the number of rows, since the loop
    // indexes the table with it.
    void ExpectFields(const dmDDF::Descriptor* desc, const char* name, uint32_t size, size_t record_size,
                      const FieldCase* fields, uint32_t count)
    {
        SCOPED_TRACE(name);
        EXPECT_STREQ(name, desc->m_Name);
        EXPECT_EQ(dmHashString64(name), desc->m_NameHash);
        EXPECT_EQ(size, desc->m_Size);
        EXPECT_EQ(size, record_size);
        // Fatal, because a shorter descriptor would be read past its end in the loop. It leaves
        // just this helper; the calling test carries on with its next record.
        ASSERT_EQ(count, desc->m_FieldCount);
        for (uint32_t i = 0; i < count; ++i)
        {
            const dmDDF::FieldDescriptor* f = &desc->m_Fields[i];
            SCOPED_TRACE(fields[i].m_Name);
            EXPECT_STREQ(fields[i].m_Name, f->m_Name);
            EXPECT_EQ(fields[i].m_Number, f->m_Number);
            EXPECT_EQ(fields[i].m_Label, f->m_Label);
            EXPECT_EQ(fields[i].m_Type, f->m_Type);
            EXPECT_EQ(fields[i].m_Offset, f->m_Offset);
            EXPECT_EQ(fields[i].m_Offset, fields[i].m_RecordOffset);
        }
    }
}

// The type is used as written, so it must be visible at the point of use, while label and type
// constants get their dmDDF prefix here.
#define FIELD(T, member, name, number, label, type, offset) \
    {name, number, dmDDF::label, dmDDF::type, offset, offsetof(T, member)}

TEST(ManifestMessages, LayoutOfEveryRecord)
{
    using namespace dmLiveUpdateDDF;
    const FieldCase digest[] = {
        FIELD(HashDigest, m_Data, "data", 1, LABEL_REQUIRED, TYPE_BYTES, 0),
    };
    ExpectFields(HashDigest::m_DDFDescriptor, "hash_digest", 16, sizeof(HashDigest), digest, 1);

    // Three 4-byte enums end at 12, yet the nested message starts at 16, leaving 4 bytes of
    // padding. Its 16 bytes bring the record to 32.
    const FieldCase header[] = {
        FIELD(ManifestHeader, m_ResourceHashAlgorithm, "resource_hash_algorithm", 1, LABEL_REQUIRED, TYPE_ENUM, 0),
        FIELD(ManifestHeader, m_SignatureHashAlgorithm, "signature_hash_algorithm", 2, LABEL_REQUIRED, TYPE_ENUM, 4),
        FIELD(ManifestHeader, m_SignatureSignAlgorithm, "signature_sign_algorithm", 3, LABEL_REQUIRED, TYPE_ENUM, 8),
        FIELD(ManifestHeader, m_ProjectIdentifier, "project_identifier", 4, LABEL_REQUIRED, TYPE_MESSAGE, 16),
    };
    ExpectFields(ManifestHeader::m_DDFDescriptor, "manifest_header", 32, sizeof(ManifestHeader), header, 4);

    // The flags end at 44 and the repeated field begins at 48. A repeated field takes 16 bytes,
    // which gives the total of 64.
    const FieldCase entry[] = {
        FIELD(ResourceEntry, m_Hash, "hash", 1, LABEL_REQUIRED, TYPE_MESSAGE, 0),
        FIELD(ResourceEntry, m_Url, "url", 2, LABEL_REQUIRED, TYPE_STRING, 16),
        FIELD(ResourceEntry, m_UrlHash, "url_hash", 3, LABEL_REQUIRED, TYPE_UINT64, 24),
        FIELD(ResourceEntry, m_Size, "size", 4, LABEL_REQUIRED, TYPE_UINT32, 32),
        FIELD(ResourceEntry, m_CompressedSize, "compressed_size", 5, LABEL_REQUIRED, TYPE_UINT32, 36),
        FIELD(ResourceEntry, m_Flags, "flags", 6, LABEL_REQUIRED, TYPE_UINT32, 40),
        FIELD(ResourceEntry, m_Dependants, "dependants", 7, LABEL_REPEATED, TYPE_UINT64, 48),
    };
    ExpectFields(ResourceEntry::m_DDFDescriptor, "resource_entry", 64, sizeof(ResourceEntry), entry, 7);

    // The bool sits at 64 and needs one byte, but the record size is rounded up to 72.
    const FieldCase data[] = {
        FIELD(ManifestData, m_Header, "header", 1, LABEL_REQUIRED, TYPE_MESSAGE, 0),
        FIELD(ManifestData, m_EngineVersions, "engine_versions", 2, LABEL_REPEATED, TYPE_MESSAGE, 32),
        FIELD(ManifestData, m_Resources, "resources", 3, LABEL_REPEATED, TYPE_MESSAGE, 48),
        FIELD(ManifestData, m_HasExcludedResources, "has_excluded_resources", 4, LABEL_OPTIONAL, TYPE_BOOL, 64),
    };
    ExpectFields(ManifestData::m_DDFDescriptor, "manifest_data", 72, sizeof(ManifestData), data, 4);

    const FieldCase file[] = {
        FIELD(ManifestFile, m_Data, "data", 1, LABEL_REQUIRED, TYPE_BYTES, 0),
        FIELD(ManifestFile, m_Signature, "signature", 2, LABEL_REQUIRED, TYPE_BYTES, 16),
        FIELD(ManifestFile, m_ArchiveIdentifier, "archive_identifier", 3, LABEL_OPTIONAL, TYPE_BYTES, 32),
        FIELD(ManifestFile, m_Version, "version", 4, LABEL_REQUIRED, TYPE_UINT32, 48),
    };
    ExpectFields(ManifestFile::m_DDFDescriptor, "manifest_file", 56, sizeof(ManifestFile), file, 4);

    // Compares addresses, so a nested field must point at the very descriptor of its message type,
    // not at an equal copy.
    EXPECT_EQ(ManifestHeader::m_DDFDescriptor, Field(ManifestData::m_DDFDescriptor, "header")->m_MessageDescriptor);
    EXPECT_EQ(ResourceEntry::m_DDFDescriptor, Field(ManifestData::m_DDFDescriptor, "resources")->m_MessageDescriptor);
    EXPECT_EQ(HashDigest::m_DDFDescriptor, Field(ResourceEntry::m_DDFDescriptor, "hash")->m_MessageDescriptor);
}

TEST(ManifestMessages, Defaults)
{
    using namespace dmLiveUpdateDDF;
    struct Case
    {
        const dmDDF::Descriptor* m_Desc;
        const char*              m_Field;
        uint32_t                 m_Size;
        uint32_t                 m_Value;
    };
    const Case cases[] = {
        {ManifestHeader::m_DDFDescriptor, "resource_hash_algorithm", 4, 3},
        {ManifestHeader::m_DDFDescriptor, "signature_hash_algorithm", 4, 3},
        {ManifestHeader::m_DDFDescriptor, "signature_sign_algorithm", 4, 1},
        {ResourceEntry::m_DDFDescriptor, "flags", 4, 0},
        {ManifestData::m_DDFDescriptor, "has_excluded_resources", 1, 0},
        {ManifestFile::m_DDFDescriptor, "version", 4, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Field);
        const char* value = Field(c.m_Desc, c.m_Field)->m_DefaultValue;
        // Guards the copy below from a null source. Being fatal, it ends the whole test, so later
        // cases are not run.
        ASSERT_NE(nullptr, value);
        // Zeroed first because the bool case copies 1 byte and leaves the other three untouched;
        // stale bits there would spoil the comparison.
        uint32_t v = 0;
        memcpy(&v, value, c.m_Size);
        EXPECT_EQ(c.m_Value, v);
    }
    ASSERT_NE(nullptr, Field(ResourceEntry::m_DDFDescriptor, "url")->m_DefaultValue);
    EXPECT_STREQ("", Field(ResourceEntry::m_DDFDescriptor, "url")->m_DefaultValue);
    // These required fields are expected to have no default, shown by a null pointer. Being
    // required does not decide it: flags and version are required too, yet carry a stored 0.
    EXPECT_EQ(nullptr, Field(ResourceEntry::m_DDFDescriptor, "size")->m_DefaultValue);
    EXPECT_EQ(nullptr, Field(ManifestFile::m_DDFDescriptor, "data")->m_DefaultValue);
}

TEST(ResourceMessages, Reload)
{
    const FieldCase fields[] = {
        FIELD(dmResourceDDF::Reload, m_Resources, "resources", 1, LABEL_REPEATED, TYPE_STRING, 0),
    };
    ExpectFields(dmResourceDDF::Reload::m_DDFDescriptor, "reload", 16, sizeof(dmResourceDDF::Reload), fields, 1);
}

TEST(ResourceMessages, RegisteredByName)
{
    // Has to run before the lookups below, which search by hash for what was registered.
    dmDDF::RegisterAllTypes();
    const dmDDF::Descriptor* expected[] = {
        dmResourceDDF::Reload::m_DDFDescriptor,         dmLiveUpdateDDF::HashDigest::m_DDFDescriptor,
        dmLiveUpdateDDF::ManifestHeader::m_DDFDescriptor, dmLiveUpdateDDF::ResourceEntry::m_DDFDescriptor,
        dmLiveUpdateDDF::ManifestData::m_DDFDescriptor, dmLiveUpdateDDF::ManifestFile::m_DDFDescriptor,
    };
    // The hash is computed afresh from each name and the result compared by address. Two messages
    // sharing a name would fail here, as one hash cannot return both descriptors.
    for (const dmDDF::Descriptor* desc : expected)
        EXPECT_EQ(desc, dmDDF::GetDescriptorFromHash(dmHashString64(desc->m_Name))) << desc->m_Name;
}
