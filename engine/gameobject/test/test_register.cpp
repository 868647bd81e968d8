/*
 * Tests the register of component types: adding, finding and sorting types, the default capacities
 * for new collections, and the list of descriptors from which types are created and destroyed. The
 * fixture provides a register that starts out empty, so a type's index follows from the order in
 * which a test registers it. Resource types are mostly made-up handles, while the descriptor test
 * uses real ones from the factory. Descriptors are linked globally, and therefore live outside the
 * test.
 */
#include "gameobject_test_util.h"

#include "dlib/configfile.h"

using namespace got;

class RegisterTest : public GameObjectTest
{
};

// Exists to be set as an update function; the registration that uses it is refused.
static UpdateResult NoUpdate(const ComponentsUpdateParams&, ComponentsUpdateResult&)
{
    return UPDATE_RESULT_OK;
}

TEST_F(RegisterTest, RegistrationRefusals)
{
    ComponentType type;
    type.m_Name = "first";
    // An arbitrary handle that serves as the key for finding and comparing types.
    type.m_ResourceType = (HResourceType)0x10;
    EXPECT_EQ(RESULT_OK, RegisterComponentType(m_Register, type));
    EXPECT_EQ(dmHashString64("first"), GetComponentType(m_Register, 0)->m_NameHash);

    // Same resource type.
    type.m_Name = "again";
    // The names differ, so it is the resource type that makes this a duplicate.
    EXPECT_EQ(RESULT_ALREADY_REGISTERED, RegisterComponentType(m_Register, type));
    EXPECT_EQ(1u, GetNumComponentTypes(m_Register));

    // An update without an AddToUpdate.
    CapturedLog log;
    ComponentType updating;
    updating.m_Name = "updater";
    updating.m_ResourceType = (HResourceType)0x20;
    ComponentTypeSetUpdateFn(&updating, NoUpdate);
    EXPECT_EQ(RESULT_INVALID_OPERATION, RegisterComponentType(m_Register, updating));
    EXPECT_EQ(1, log.Count("Registering an Update/FixedUpdate/LateUpdate function for 'updater' requires the registration of an AddToUpdate function."));
    EXPECT_EQ(1u, GetNumComponentTypes(m_Register));

    // At most 255 types.
    for (uintptr_t i = 1; i < MAX_COMPONENT_TYPES; ++i)
    {
        ComponentType t;
        t.m_Name = "many";
        t.m_ResourceType = (HResourceType)(0x1000 + i);
        ASSERT_EQ(RESULT_OK, RegisterComponentType(m_Register, t));
    }
    ComponentType last;
    last.m_ResourceType = (HResourceType)0x30;
    EXPECT_EQ(RESULT_OUT_OF_RESOURCES, RegisterComponentType(m_Register, last));
    EXPECT_EQ(255u, GetNumComponentTypes(m_Register));

    uint32_t index = 0;
    EXPECT_EQ(GetComponentType(m_Register, 7), FindComponentType(m_Register, (HResourceType)0x1007, &index));
    EXPECT_EQ(7u, index);
    EXPECT_EQ(0, FindComponentType(m_Register, (HResourceType)0x30, &index));
}

TEST_F(RegisterTest, SortingByPriority)
{
    // The third type starts with the lowest priority, 0, and is moved to the highest before
    // sorting.
    const uint16_t prios[] = {250, 200, 0, 200};
    for (uintptr_t i = 0; i < 4; ++i)
    {
        ComponentType t;
        t.m_ResourceType = (HResourceType)(i + 1);
        ComponentTypeSetPrio(&t, prios[i]);
        RegisterComponentType(m_Register, t);
    }
    EXPECT_EQ(RESULT_RESOURCE_TYPE_NOT_FOUND, SetUpdateOrderPrio(m_Register, (HResourceType)99, 1));
    // Handles are the index plus one, so this is the type at index 2. Without the change it would
    // be sorted to the front.
    EXPECT_EQ(RESULT_OK, SetUpdateOrderPrio(m_Register, (HResourceType)3, 65535));
    SortComponentTypes(m_Register);
    // Lower values come first: 200, 200, 250, 65535. The types 1 and 3 share a priority, and
    // either may lead.
    EXPECT_TRUE(m_Register->m_ComponentTypesOrder[0] == 1 || m_Register->m_ComponentTypesOrder[0] == 3);
    EXPECT_EQ(0u, m_Register->m_ComponentTypesOrder[2]);
    EXPECT_EQ(2u, m_Register->m_ComponentTypesOrder[3]);
}

TEST_F(RegisterTest, CollectionCapacityRange)
{
    EXPECT_EQ(DEFAULT_COLLECTION_CAPACITY, GetCollectionDefaultCapacity(m_Register));
    // The valid range is 1 to 1048576, both ends included. A refused value must leave the capacity
    // as it was, which is why the expected value moves only on success.
    struct { uint32_t m_Value; Result m_Result; } cases[] = {
        {0, RESULT_INVALID_OPERATION}, {1048577, RESULT_INVALID_OPERATION}, {1, RESULT_OK}, {1048576, RESULT_OK}};
    uint32_t expected = DEFAULT_COLLECTION_CAPACITY;
    for (auto& c : cases)
    {
        EXPECT_EQ(c.m_Result, SetCollectionDefaultCapacity(m_Register, c.m_Value)) << c.m_Value;
        if (c.m_Result == RESULT_OK)
            expected = c.m_Value;
        EXPECT_EQ(expected, GetCollectionDefaultCapacity(m_Register));
    }
}

TEST_F(RegisterTest, OneRegisterAtATime)
{
    // The fixture has a register already, so a second one stops at the assertion. These statements
    // die in a child process and leave the fixture's register usable.
    EXPECT_DEATH(NewRegister(), AssertRegex("g_Register == 0"));
    // Neither null nor the current register, so it is the comparison with the global that fails.
    EXPECT_DEATH(DeleteRegister((HRegister)0x8), AssertRegex("regist != 0 && regist == g_Register"));
    EXPECT_DEATH(SetCollectionDefaultCapacity(0, 1), AssertRegex("regist != 0x0"));
}

namespace
{
    std::vector<std::string> g_DescriptorCalls;

    Result CreateWithUserData(const ComponentTypeCreateCtx* ctx, ComponentType* type)
    {
        // Records the type's index at the time of the call, which the test compares with the final
        // order.
        g_DescriptorCalls.push_back(std::string("create ") + type->m_Name + " " + std::to_string(type->m_TypeIndex));
        return RESULT_OK;
    }

    Result CreateWithoutUserData(const ComponentTypeCreateCtx* ctx, ComponentType* type)
    {
        g_DescriptorCalls.push_back(std::string("create ") + type->m_Name + " " + std::to_string(type->m_TypeIndex));
        // What a create function changes on the type has to show up in the registered type, which
        // the test checks through both settings.
        ComponentTypeSetHasUserData(type, false);
        ComponentTypeSetPrio(type, 7);
        return RESULT_OK;
    }

    Result DestroyFailing(const ComponentTypeCreateCtx* ctx, ComponentType* type)
    {
        // The failure is deliberate: the walk over the descriptors has to go on and still report
        // success.
        g_DescriptorCalls.push_back(std::string("destroy ") + type->m_Name);
        return RESULT_UNKNOWN_ERROR;
    }

    // Static storage, because the global list refers to the descriptors beyond the registration
    // call and also writes the type index back into them.
    ComponentTypeDescriptor g_DescA, g_DescB, g_DescUnknown;
}

TEST_F(RegisterTest, DescriptorRegistration)
{
    // This descriptor has no destroy function, so the destroy walk has nothing to call for it.
    RegisterComponentTypeDescriptor(&g_DescA, "goc", CreateWithUserData, 0);
    RegisterComponentTypeDescriptor(&g_DescB, "texturec", CreateWithoutUserData, DestroyFailing);
    // A second registration of the same descriptor links nothing.
    RegisterComponentTypeDescriptor(&g_DescA, "goc", CreateWithUserData, 0);

    ComponentTypeCreateCtx ctx = {};
    ctx.m_Register = m_Register;
    ctx.m_Factory = Factory()->m_Factory;
    HResourceType goc = 0, texturec = 0;
    dmResource::GetTypeFromExtension(ctx.m_Factory, "goc", &goc);
    dmResource::GetTypeFromExtension(ctx.m_Factory, "texturec", &texturec);

    // Newest registration first.
    ASSERT_EQ(RESULT_OK, CreateRegisteredComponentTypes(&ctx));
    // The later descriptor is created first and gets index 0. Two calls in all show that the
    // repeated registration had no effect.
    EXPECT_EQ((std::vector<std::string>{"create texturec 0", "create goc 1"}), g_DescriptorCalls);
    ComponentType* b = GetComponentType(m_Register, 0);
    ComponentType* a = GetComponentType(m_Register, 1);
    EXPECT_EQ(texturec, b->m_ResourceType);
    EXPECT_EQ(goc, a->m_ResourceType);
    EXPECT_FALSE(b->m_InstanceHasUserData);
    EXPECT_EQ(7u, b->m_UpdateOrderPrio);
    EXPECT_TRUE(a->m_InstanceHasUserData);
    EXPECT_EQ(dmHashString64("goc"), a->m_NameHash);
    EXPECT_EQ(1u, g_DescA.m_TypeIndex);

    // A second run registers nothing new: the duplicate warns and fails.
    CapturedLog log;
    // The walk starts with the newest descriptor again, so "texturec" is the first duplicate met
    // and the one named in the warning.
    EXPECT_EQ(RESULT_ALREADY_REGISTERED, CreateRegisteredComponentTypes(&ctx));
    EXPECT_EQ(1, log.Count("Component type 'texturec' already added!"));

    // The destroy walk reports failures and goes on.
    g_DescriptorCalls.clear();
    EXPECT_EQ(RESULT_OK, DestroyRegisteredComponentTypes(&ctx));
    EXPECT_EQ((std::vector<std::string>{"destroy texturec"}), g_DescriptorCalls);
    EXPECT_EQ(1, log.Count("Failed to destroy component type texturec"));

    // An extension without resource type stops the walk.
    RegisterComponentTypeDescriptor(&g_DescUnknown, "nothing", CreateWithUserData, 0);
    // Being the newest, the unknown descriptor is reached before the two duplicates. That is why
    // this error is returned and not RESULT_ALREADY_REGISTERED.
    EXPECT_EQ(RESULT_UNKNOWN_ERROR, CreateRegisteredComponentTypes(&ctx));
    EXPECT_EQ(1, log.Count(std::string("Unable to get resource type for 'nothing': ") +
                            dmResource::ResultToString(dmResource::RESULT_UNKNOWN_RESOURCE_TYPE)));
}

TEST_F(RegisterTest, ResultNames)
{
    EXPECT_STREQ("RESULT_INVALID_HANDLE", ResultToString(RESULT_INVALID_HANDLE));
    // Values without a name get a fixed text in place of a null pointer.
    EXPECT_STREQ("RESULT_UNDEFINED", ResultToString((Result)-9));
    EXPECT_STREQ("PROPERTY_RESULT_READ_ONLY", PropertyResultToString(PROPERTY_RESULT_READ_ONLY));
    EXPECT_STREQ("PROPERTY_RESULT_UNDEFINED", PropertyResultToString((PropertyResult)5));
}

TEST_F(RegisterTest, CollectionDefaultsFromSettings)
{
    // The cases run in order on one register, so each starts from what the one before left behind.
    // The last two fail and keep 2048 and 4; the stack capacity stays as it was even though those
    // settings do not mention it.
    struct Case
    {
        const char* m_Text;
        Result      m_Result;
        uint32_t    m_Capacity;
        uint32_t    m_StackCapacity;
    } cases[] = {
        {"", RESULT_OK, 1024, 16},
        {"[collection]\nmax_instances = 2048\nmax_input_stack_entries = 4\n", RESULT_OK, 2048, 4},
        {"[collection]\nmax_instances = 0\n", RESULT_INVALID_OPERATION, 2048, 4},
        {"[collection]\nmax_instances = -5\n", RESULT_INVALID_OPERATION, 2048, 4},
    };
    CapturedLog log;
    for (const Case& c : cases)
    {
        HConfigFile config = 0;
        ASSERT_EQ(dmConfigFile::RESULT_OK, dmConfigFile::LoadFromBuffer("game.project", c.m_Text, (uint32_t)strlen(c.m_Text), 0, 0, &config));
        EXPECT_EQ(c.m_Result, SetCollectionDefaultsFromSettings(m_Register, config)) << c.m_Text;
        EXPECT_EQ(c.m_Capacity, GetCollectionDefaultCapacity(m_Register));
        EXPECT_EQ(c.m_StackCapacity, m_Register->m_DefaultInputStackCapacity);
        dmConfigFile::Delete(config);
    }
    // The -7 is the value of RESULT_INVALID_OPERATION. The negative setting is logged with its
    // sign, as it was written.
    EXPECT_EQ(1, log.Count("Failed to set 'collection.max_instances' 0 for collections (-7)"));
    EXPECT_EQ(1, log.Count("Failed to set 'collection.max_instances' -5 for collections (-7)"));

    // New collections take the stack capacity.
    HCollection collection = NewCollection("stack", 0, m_Register, 8, 0);
    EXPECT_EQ(4u, GetCollectionFromHandle(collection)->m_InputFocusStack.Capacity());
}
