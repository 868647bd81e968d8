// A reload of an "animationspropsc" file replaces the entries inside the
// same resource record, so components that hold it read the new ones; a
// damaged file fails with FORMAT_ERROR and keeps the old entries.

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "animations_props.h"
#include "ddf/ddf.h"
#include "dlib/hash.h"
#include "resource/resource.h"

// Declared by hand, as animations_props.h does not offer it.
void ResourceTypeAnimationsPropsExt();

namespace
{
    // Builds the bytes of a resource file by encoding a message. The message points into types,
    // which is a parameter by value and so lives until the encoding is done.
    std::vector<uint8_t> File(const char* char_id, std::vector<const char*> types)
    {
        dmGameSystemDDF::AnimationsPropsDesc desc;
        // Zeroes the lists that are not set below, so that they are encoded as empty and not read
        // from random memory.
        memset((void*)&desc, 0, sizeof(desc));
        desc.m_CharId = char_id;
        desc.m_BundleId = "b";
        desc.m_AnimType.m_Data = types.data();
        desc.m_AnimType.m_ArrayCount = (uint32_t)types.size();
        dmArray<uint8_t> bytes;
        EXPECT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&desc, dmGameSystemDDF::AnimationsPropsDesc::m_DDFDescriptor, bytes));
        return std::vector<uint8_t>(bytes.Begin(), bytes.End());
    }
}

TEST(AnimationsPropsResource, ReloadReplacesTheEntriesInPlace)
{
    // Must come before RegisterTypes, which sets up the registered types for this factory.
    ResourceTypeAnimationsPropsExt();
    dmResource::NewFactoryParams params;
    dmResource::SetDefaultNewFactoryParams(&params);
    HResourceFactory factory = dmResource::NewFactory(&params, "file:/tmp");
    ASSERT_NE(nullptr, factory);
    dmHashTable64<void*> contexts;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::RegisterTypes(factory, &contexts));

    std::vector<uint8_t> first = File("hero", {"idle"});
    void* resource = 0;
    ASSERT_EQ(dmResource::RESULT_OK, dmResource::CreateResource(factory, "/hero.animationspropsc", first.data(), (uint32_t)first.size(), &resource));
    // Held across the reloads the way a component holds it. It is not fetched again, so the checks
    // below pass only if the record itself was updated.
    dmAnimationsProps::AnimationsPropsResource* record = (dmAnimationsProps::AnimationsPropsResource*)resource;
    ASSERT_EQ(1u, record->m_DDF->m_AnimType.m_ArrayCount);

    // One entry more than the first file, so the count shows which message is in the record.
    std::vector<uint8_t> second = File("hero", {"idle", "walk"});
    EXPECT_EQ(dmResource::RESULT_OK, dmResource::SetResource(factory, dmHashString64("/hero.animationspropsc"), second.data(), (uint32_t)second.size()));
    ASSERT_EQ(2u, record->m_DDF->m_AnimType.m_ArrayCount);
    EXPECT_STREQ("walk", record->m_DDF->m_AnimType.m_Data[1]);

    // Two bytes that do not decode as the message. They are tried both as a reload and as a first
    // load.
    uint8_t damaged[] = {0x0a, 0x7f};
    EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR, dmResource::SetResource(factory, dmHashString64("/hero.animationspropsc"), damaged, sizeof(damaged)));
    // Still the two entries of the second file: the failed reload did not touch the record.
    EXPECT_EQ(2u, record->m_DDF->m_AnimType.m_ArrayCount);
    EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR, dmResource::CreateResource(factory, "/bad.animationspropsc", damaged, sizeof(damaged), &resource));

    // Released through record and not resource, because the failed create above was given the
    // address of resource. The resource goes before its types, and the factory last.
    dmResource::Release(factory, record);
    dmResource::DeregisterTypes(factory, &contexts);
    dmResource::DeleteFactory(factory);
}
