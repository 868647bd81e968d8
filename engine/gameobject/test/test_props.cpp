/*
 * Tests property values on three levels: the packed container block that holds typed entries, the
 * layered lookup that asks several property sets in turn, and access to the transform and
 * component properties of a spawned instance. The container tests share one helper that fills a
 * container through a builder and one that checks its contents after copying, serialising or
 * merging. A builder is sized by its counts before the first push and turned into a container at
 * the end. The tests destroy their containers themselves, except where a property set with a free
 * callback has taken one over.
 */
#include <string.h>

#include "gameobject_test_util.h"

#include "script/properties_ddf.h"

using namespace got;
using dmVMath::Quat;
using dmVMath::Vector3;
using dmVMath::Vector4;

// Containers and lookups work with 64-bit name hashes, so ids are hashed here once per use.
static uint64_t H(const char* text)
{
    return dmHashString64(text);
}

// One entry of every kind a container holds.
static HPropertyContainer MakeFullContainer()
{
    // The counts fix the size of the block before the first push, so each push below needs its
    // matching count here. The string sizes are in bytes and include the terminator: 8 for
    // "#sprite" and 6 for "hello".
    PropertyContainerBuilderParams params;
    params.m_NumberCount = 1;
    params.m_HashCount = 1;
    params.m_URLStringCount = 1;
    params.m_URLStringSize = (uint32_t)strlen("#sprite") + 1;
    params.m_URLCount = 1;
    params.m_Vector3Count = 1;
    params.m_Vector4Count = 1;
    params.m_QuatCount = 1;
    params.m_BoolCount = 1;
    params.m_StringCount = 1;
    params.m_StringSize = (uint32_t)strlen("hello") + 1;
    HPropertyContainerBuilder builder = PropertyContainerCreateBuilder(params);
    const float v3[3] = {1.0f, 2.0f, 3.0f};
    const float v4[4] = {4.0f, 5.0f, 6.0f, 7.0f};
    // A rotation of 90 degrees about z: the sine and cosine of 45 degrees in the z and w elements.
    const float q[4] = {0.0f, 0.0f, 0.70710677f, 0.70710677f};
    dmMessage::URL url = {1, 0, 2, 3};
    // The push order becomes the entry order, and other tests rely on the resulting indices: the
    // URL text is entry 5 and the plain text entry 8.
    PropertyContainerPushFloat(builder, H("number"), 0.1f);
    PropertyContainerPushBool(builder, H("flag"), true);
    PropertyContainerPushHash(builder, H("hash"), H("value"));
    PropertyContainerPushVector3(builder, H("v3"), v3);
    PropertyContainerPushURL(builder, H("url"), url);
    PropertyContainerPushURLString(builder, H("url_text"), "#sprite");
    PropertyContainerPushVector4(builder, H("v4"), v4);
    PropertyContainerPushQuat(builder, H("quat"), q);
    // The length 5 leaves out the terminator, while m_StringSize above counts it.
    PropertyContainerPushText(builder, H("text"), "hello", 5);
    return PropertyContainerCreate(builder);
}

// Goes through the same callback that a property set uses, with the container passed as its user
// data. The plain kinds read back with a null properties handle, hence the default; a URL text is
// read with a real one, which supplies the owner to resolve against.
static PropertyResult Read(const PropertyContainer* container, const char* id, PropertyVar& out, HProperties properties = 0)
{
    return PropertyContainerGetPropertyCallback(properties, (uintptr_t)container, H(id), out);
}

// Every entry except the URL text reads back as pushed.
static void ExpectFullContents(const PropertyContainer* container)
{
    // One variable serves all the reads, so a failed read could leave the previous value in place;
    // the fatal asserts stop before such a value is compared. They leave only this helper, and the
    // calling test goes on.
    PropertyVar var;
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, "number", var));
    EXPECT_EQ(PROPERTY_TYPE_NUMBER, var.m_Type);
    // Narrowed to 32-bit float precision.
    EXPECT_EQ((double)0.1f, var.m_Number);
    // 0.1f widened to double differs from 0.1 by about 1.5e-9, so the two checks together show
    // that the value went through a float.
    EXPECT_NE(0.1, var.m_Number);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, "flag", var));
    EXPECT_EQ(PROPERTY_TYPE_BOOLEAN, var.m_Type);
    EXPECT_TRUE(var.m_Bool);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, "hash", var));
    EXPECT_EQ(H("value"), var.m_Hash);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, "v3", var));
    EXPECT_EQ(PROPERTY_TYPE_VECTOR3, var.m_Type);
    EXPECT_EQ(3.0f, var.m_V4[2]);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, "url", var));
    EXPECT_EQ(PROPERTY_TYPE_URL, var.m_Type);
    EXPECT_EQ(1u, var.m_URL.m_Socket);
    EXPECT_EQ(3u, var.m_URL.m_Fragment);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, "v4", var));
    EXPECT_EQ(PROPERTY_TYPE_VECTOR4, var.m_Type);
    EXPECT_EQ(7.0f, var.m_V4[3]);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, "quat", var));
    EXPECT_EQ(PROPERTY_TYPE_QUAT, var.m_Type);
    EXPECT_EQ(0.70710677f, var.m_V4[3]);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(container, "text", var));
    EXPECT_EQ(PROPERTY_TYPE_CHAR_ARRAY, var.m_Type);
    EXPECT_STREQ("hello", var.m_String);
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, Read(container, "missing", var));
}

TEST(PropertyContainer, EmptyBlocks)
{
    // Default parameters ask for no entries, which leaves just the 72 byte header. The layout test
    // finds the id array at that same offset.
    PropertyContainerBuilderParams params;
    HPropertyContainer empty = PropertyContainerCreate(PropertyContainerCreateBuilder(params));
    EXPECT_EQ(72u, empty->m_MemSize);
    EXPECT_EQ(0u, empty->m_Count);
    PropertyContainerDestroy(empty);

    // A request below the header size is raised to it, 10 to 72, so the header fields fit even in
    // the smallest block.
    HPropertyContainer small = PropertyContainerAllocateWithSize(10);
    EXPECT_EQ(72u, small->m_MemSize);
    PropertyContainerDestroy(small);
    PropertyVar var;
    // A null container is an ordinary miss for the reader, not an error of its own.
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, Read(0, "x", var));
}

TEST(PropertyContainer, LayoutFollowsTheCounts)
{
    // With 9 entries the offsets are: ids at 72, positions at 144, text lengths at 180 and kinds
    // at 216. Ids take 8 bytes each, the other three arrays 4 bytes each, which is where the
    // factors 8, 12, 16 and 20 come from.
    HPropertyContainer c = MakeFullContainer();
    const uint8_t* base = (const uint8_t*)c;
    const uint32_t n = 9;
    EXPECT_EQ(n, c->m_Count);
    EXPECT_EQ(base + 72, (const uint8_t*)c->m_Ids);
    EXPECT_EQ(base + 72 + 8 * n, (const uint8_t*)c->m_Positions);
    EXPECT_EQ(base + 72 + 12 * n, (const uint8_t*)c->m_TextLengths);
    EXPECT_EQ(base + 72 + 16 * n, (const uint8_t*)c->m_Kinds);
    // The kinds end at 72 + 20 * 9 = 252, and the 64-bit hashes need a multiple of 8, so they
    // start at 256. The single hash puts the floats at 264.
    EXPECT_EQ(base + ((72 + 20 * n + 7) & ~7u), (const uint8_t*)c->m_Hashes);
    EXPECT_EQ((const uint8_t*)c->m_Hashes + 8, (const uint8_t*)c->m_Floats);
    // 1 + 3 + 4 + 4 floats, then the URLs at a multiple of 8.
    EXPECT_EQ(((uintptr_t)(c->m_Floats + 12) + 7) & ~(uintptr_t)7, (uintptr_t)c->m_URLs);
    // Twelve floats end at 264 + 48 = 312, already a multiple of 8, and one URL takes 32 bytes, so
    // the characters start at 344. They hold one byte for the boolean, 8 for the URL text and 6
    // for the text, without padding behind them: 344 + 15 = 359 bytes in all.
    EXPECT_EQ((const uint8_t*)c->m_URLs + 32, (const uint8_t*)c->m_Characters);
    EXPECT_EQ((uint32_t)((const uint8_t*)c->m_Characters - base) + 1 + 8 + 6, c->m_MemSize);
    // Entry 8 is the text "hello"; its stored length leaves out the terminator.
    EXPECT_EQ(5u, c->m_TextLengths[8]);
    EXPECT_EQ(PROPERTY_CONTAINER_KIND_URL_STRING, c->m_Kinds[5]);
    PropertyContainerDestroy(c);
}

TEST(PropertyContainer, SerialiseIntoALargerBlockAndCopy)
{
    HPropertyContainer original = MakeFullContainer();
    // Three spare bytes: one in front for the odd offset and two behind. The size passed below,
    // m_MemSize + 2, therefore ends exactly at the end of the vector.
    std::vector<uint8_t> buffer(original->m_MemSize + 3);
    // An odd offset: the serialised form needs no alignment.
    PropertyContainerSerialize(original, buffer.data() + 1, original->m_MemSize + 2);
    // The original is gone before anything is read back, so the target has to find its arrays
    // inside its own block and not through pointers taken over from the original.
    PropertyContainerDestroy(original);

    HPropertyContainer target = PropertyContainerAllocateWithSize((uint32_t)buffer.size() + 64);
    // The serialised header carries the smaller size of the original. The target has to keep its
    // own, since that is the size of the memory it really has.
    const uint32_t target_size = target->m_MemSize;
    PropertyContainerDeserialize(buffer.data() + 1, (uint32_t)buffer.size() - 1, target);
    EXPECT_EQ(target_size, target->m_MemSize);
    ExpectFullContents(target);

    // The source is a block with unused room at its end, and it is destroyed before the check, so
    // the copy must not point into it.
    HPropertyContainer copy = PropertyContainerCopy(target);
    PropertyContainerDestroy(target);
    ExpectFullContents(copy);
    PropertyContainerDestroy(copy);
}

TEST(PropertyContainer, SizeAssertions)
{
    HPropertyContainer c = MakeFullContainer();
    std::vector<uint8_t> buffer(c->m_MemSize);
    // EXPECT_DEATH runs its statement in a child process. The container and the buffer of the test
    // itself stay as they were and can be used afterwards.
    EXPECT_DEATH(PropertyContainerSerialize(c, buffer.data(), c->m_MemSize - 1), AssertRegex("buffer_size >= container->m_MemSize"));
    PropertyContainerSerialize(c, buffer.data(), c->m_MemSize);

    // One byte short on each side in turn. In the first call both the buffer and the target are
    // too small, and the buffer check fires first; the second call passes the full buffer, so only
    // the target is left to fail.
    HPropertyContainer small = PropertyContainerAllocateWithSize(c->m_MemSize - 1);
    EXPECT_DEATH(PropertyContainerDeserialize(buffer.data(), c->m_MemSize - 1, small), AssertRegex("original->m_MemSize <= buffer_size"));
    EXPECT_DEATH(PropertyContainerDeserialize(buffer.data(), c->m_MemSize, small), AssertRegex("out->m_MemSize >= original->m_MemSize"));
    PropertyContainerDestroy(small);
    PropertyContainerDestroy(c);

    // Pushing beyond the counts stops before writing past the block.
    PropertyContainerBuilderParams params;
    // Two numbers make room for two entries and two floats. A vector3 needs three floats, so the
    // push stops at the float check, 0 + 3 > 2, although an entry is still free.
    params.m_NumberCount = 2;
    HPropertyContainerBuilder builder = PropertyContainerCreateBuilder(params);
    const float v3[3] = {0, 0, 0};
    EXPECT_DEATH(PropertyContainerPushVector3(builder, 1, v3), AssertRegex("builder->m_FloatOffset + count <= float capacity"));
    PropertyContainerPushFloat(builder, 1, 1.0f);
    PropertyContainerPushFloat(builder, 2, 2.0f);
    // Both entries are in use now. The entry check comes before the float check, so its message is
    // the one seen.
    EXPECT_DEATH(PropertyContainerPushFloat(builder, 3, 3.0f),
                 AssertRegex("builder->m_EntryOffset < builder->m_PropertyContainer->m_Count"));
    // The pushes that died did so in child processes, so this builder holds just the two numbers.
    // It is turned into a container because that is what can be destroyed.
    PropertyContainerDestroy(PropertyContainerCreate(builder));
}

// Builds a container of numbers alone. The order of the list becomes the entry order, which the
// merge test depends on.
static HPropertyContainer Numbers(const std::vector<std::pair<const char*, float>>& entries)
{
    PropertyContainerBuilderParams params;
    params.m_NumberCount = (uint32_t)entries.size();
    HPropertyContainerBuilder builder = PropertyContainerCreateBuilder(params);
    for (auto& e : entries)
        PropertyContainerPushFloat(builder, H(e.first), e.second);
    return PropertyContainerCreate(builder);
}

TEST(PropertyContainer, MergeOrder)
{
    // The overrides come first, in their own order, followed by the base entries that they do not
    // replace: b and c, then a. The shared id b appears once, with 3 from the overrides instead of
    // 2 from the base.
    HPropertyContainer base = Numbers({{"a", 1.0f}, {"b", 2.0f}});
    HPropertyContainer overrides = Numbers({{"b", 3.0f}, {"c", 4.0f}});
    HPropertyContainer merged = PropertyContainerMerge(base, overrides);
    ASSERT_EQ(3u, merged->m_Count);
    const uint64_t ids[] = {H("b"), H("c"), H("a")};
    const float values[] = {3.0f, 4.0f, 1.0f};
    for (uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(ids[i], merged->m_Ids[i]);
        // A value is found through the entry's position, not its index: positions are offsets into
        // the float array, and a vector would take several floats there.
        EXPECT_EQ(values[i], merged->m_Floats[merged->m_Positions[i]]);
    }
    // A merge builds a new block and leaves its inputs alone: b is still 2 in the base.
    EXPECT_EQ(2u, base->m_Count);
    EXPECT_EQ(2.0f, base->m_Floats[base->m_Positions[1]]);

    // Every kind survives a merge.
    HPropertyContainer full = MakeFullContainer();
    // Here the small container plays the overrides. No ids are shared, so 2 + 9 = 11 entries
    // result, and the two in front move the URL text from index 5 to 7.
    HPropertyContainer all = PropertyContainerMerge(full, base);
    EXPECT_EQ(11u, all->m_Count);
    ExpectFullContents(all);
    EXPECT_EQ(PROPERTY_CONTAINER_KIND_URL_STRING, all->m_Kinds[7]);
    // The merged containers own their contents, so the five are destroyed one by one, in whatever
    // order.
    for (HPropertyContainer c : {base, overrides, merged, full, all})
        PropertyContainerDestroy(c);
}

namespace
{
    // The URL of the reader. Its numbers differ from those of the URL stored in the container, so
    // a result shows which of the two it came from.
    dmMessage::URL g_OwnURL = {10, 0, 20, 30};

    void OwnURL(lua_State*, dmMessage::URL* url)
    {
        *url = g_OwnURL;
    }

    // "#fragment" relative to the owner; anything else fails.
    int32_t ResolveFragment(lua_State*, const char* text, dmMessage::URL* out, const dmMessage::URL* default_url)
    {
        // Any result other than 0 counts as a failure. An empty text ends up here too, since its
        // first character is the terminator.
        if (text[0] != '#')
            return -5;
        // Only the fragment comes from the text. With the owner above, "#sprite" gives socket 10,
        // path 20 and the hash of "sprite", without the '#'.
        out->m_Socket = default_url->m_Socket;
        out->m_Path = default_url->m_Path;
        out->m_Fragment = dmHashString64(text + 1);
        return 0;
    }
}

TEST(PropertyContainer, URLTextsResolveAgainstTheReader)
{
    HPropertyContainer c = MakeFullContainer();
    NewPropertiesParams params;
    // Resolving needs two parts: this callback, which belongs to the properties and names the
    // owner, and the resolver, which is installed globally further down.
    params.m_GetURLCallback = OwnURL;
    HProperties properties = NewProperties(params);

    PropertyVar var;
    // Without the script runtime's resolution the text cannot be resolved.
    EXPECT_EQ(PROPERTY_RESULT_INVALID_FORMAT, Read(c, "url_text", var, properties));

    // Cleared first, so that the resolver is the one function set.
    ExternalFunctions ext = {};
    ext.m_ResolveURL = ResolveFragment;
    SetExternalFunctions(ext);
    ASSERT_EQ(PROPERTY_RESULT_OK, Read(c, "url_text", var, properties));
    EXPECT_EQ(PROPERTY_TYPE_URL, var.m_Type);
    EXPECT_EQ(10u, var.m_URL.m_Socket);
    EXPECT_EQ(20u, var.m_URL.m_Path);
    EXPECT_EQ(H("sprite"), var.m_URL.m_Fragment);

    // A text that does not resolve.
    PropertyContainerBuilderParams bad_params;
    bad_params.m_URLStringCount = 1;
    // Three characters and the terminator. The text does not begin with '#', so the resolver
    // returns -5, which the reader reports as an invalid format.
    bad_params.m_URLStringSize = 4;
    HPropertyContainerBuilder builder = PropertyContainerCreateBuilder(bad_params);
    PropertyContainerPushURLString(builder, H("bad"), "a:b");
    HPropertyContainer bad = PropertyContainerCreate(builder);
    EXPECT_EQ(PROPERTY_RESULT_INVALID_FORMAT, Read(bad, "bad", var, properties));

    // The external functions outlive this test. Left in place, the resolver would also serve the
    // tests that run later in the same process.
    SetExternalFunctions(ExternalFunctions());
    DeleteProperties(properties);
    PropertyContainerDestroy(bad);
    PropertyContainerDestroy(c);
}

TEST(PropertyContainer, FromDeclarations)
{
    // An entry carries an id and an index, not a value. The index points into one of three shared
    // arrays: floats for numbers, vectors and booleans, hashes for hashes, and strings for URLs
    // and texts.
    dmPropertiesDDF::PropertyDeclarationEntry numbers[1] = {};
    numbers[0].m_Key = "speed";
    numbers[0].m_Id = H("speed");
    numbers[0].m_Index = 4;
    dmPropertiesDDF::PropertyDeclarationEntry vectors[1] = {};
    vectors[0].m_Id = H("dir");
    vectors[0].m_Index = 0;
    dmPropertiesDDF::PropertyDeclarationEntry bools[1] = {};
    bools[0].m_Id = H("on");
    bools[0].m_Index = 3;
    dmPropertiesDDF::PropertyDeclarationEntry hashes[1] = {};
    hashes[0].m_Id = H("tag");
    hashes[0].m_Index = 1;
    dmPropertiesDDF::PropertyDeclarationEntry urls[1] = {};
    urls[0].m_Id = H("target");
    urls[0].m_Index = 0;
    dmPropertiesDDF::PropertyDeclarationEntry texts[1] = {};
    texts[0].m_Id = H("label");
    texts[0].m_Index = 1;
    // Longer than the text: cut at its end.
    texts[0].m_ValueLength = 100;

    // The number takes index 4, which is 9.5. The vector starts at index 0 and takes three values,
    // 1, 2 and 3. The boolean takes index 3, where 1.0 reads as true.
    float float_values[] = {1.0f, 2.0f, 3.0f, 1.0f, 9.5f};
    uint64_t hash_values[] = {0, H("enemy")};
    // The URL uses string 0 and the label string 1.
    const char* string_values[] = {"#gun", "title"};

    dmPropertiesDDF::PropertyDeclarations decl = {};
    decl.m_NumberEntries.m_Data = numbers;
    decl.m_NumberEntries.m_ArrayCount = 1;
    decl.m_Vector3Entries.m_Data = vectors;
    decl.m_Vector3Entries.m_ArrayCount = 1;
    decl.m_BoolEntries.m_Data = bools;
    decl.m_BoolEntries.m_ArrayCount = 1;
    decl.m_HashEntries.m_Data = hashes;
    decl.m_HashEntries.m_ArrayCount = 1;
    decl.m_UrlEntries.m_Data = urls;
    decl.m_UrlEntries.m_ArrayCount = 1;
    decl.m_TextEntries.m_Data = texts;
    decl.m_TextEntries.m_ArrayCount = 1;
    decl.m_FloatValues.m_Data = float_values;
    decl.m_FloatValues.m_ArrayCount = 5;
    decl.m_HashValues.m_Data = hash_values;
    decl.m_HashValues.m_ArrayCount = 2;
    decl.m_StringValues.m_Data = string_values;
    decl.m_StringValues.m_ArrayCount = 2;

    HPropertyContainer c = PropertyContainerCreateFromDDF(&decl);
    // Numbers, vector3s, vector4s, quaternions, booleans, hashes, URLs, texts.
    const uint64_t order[] = {H("speed"), H("dir"), H("on"), H("tag"), H("target"), H("label")};
    // The asserts below index up to entry 5, so a wrong count has to end the test here.
    ASSERT_EQ(6u, c->m_Count);
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(order[i], c->m_Ids[i]);
    PropertyVar var;
    Read(c, "speed", var);
    EXPECT_EQ(9.5, var.m_Number);
    Read(c, "dir", var);
    EXPECT_EQ(3.0f, var.m_V4[2]);
    Read(c, "on", var);
    EXPECT_TRUE(var.m_Bool);
    Read(c, "tag", var);
    EXPECT_EQ(H("enemy"), var.m_Hash);
    // A declared URL is stored as its text and not resolved while the container is built, because
    // the owner is known only to a reader.
    EXPECT_EQ(PROPERTY_CONTAINER_KIND_URL_STRING, c->m_Kinds[4]);
    Read(c, "label", var);
    EXPECT_STREQ("title", var.m_String);
    // The declared length of 100 is reduced to the 5 characters of "title".
    EXPECT_EQ(5u, c->m_TextLengths[5]);
    PropertyContainerDestroy(c);

    // The declarations point at this array, so the change takes effect without setting them up
    // again. Five floats allow the indices 0 to 4, which makes 5 the first one outside.
    numbers[0].m_Index = 5;
    EXPECT_DEATH(PropertyContainerCreateFromDDF(&decl), AssertRegex("index < float_values count"));
}

namespace
{
    // User data for a property set that knows a single property. The flag lets the test see that
    // the free callback ran. The objects live on the test's stack and have to outlive the
    // properties that point at them.
    struct Layer
    {
        uint64_t m_Id;
        float    m_Value;
        bool     m_Released;
    };

    PropertyResult ReadLayer(const HProperties, uintptr_t user_data, uint64_t id, PropertyVar& out)
    {
        Layer* layer = (Layer*)user_data;
        // Not found is what makes the lookup go on to the next layer.
        if (layer->m_Id != id)
            return PROPERTY_RESULT_NOT_FOUND;
        out = PropertyVar(layer->m_Value);
        return PROPERTY_RESULT_OK;
    }

    void ReleaseLayer(uintptr_t user_data)
    {
        ((Layer*)user_data)->m_Released = true;
    }
}

TEST(Properties, LayersInOrder)
{
    Layer instance = {H("speed"), 1.0f, false};
    Layer prototype = {H("speed"), 2.0f, false};
    HPropertyContainer defaults = Numbers({{"speed", 3.0f}, {"size", 4.0f}});

    // The layers are set in a different order from the one they are searched in, so the results
    // below follow from the layer constants and not from the order of these calls.
    HProperties properties = NewProperties(NewPropertiesParams());
    PropertySet set;
    set.m_GetPropertyCallback = ReadLayer;
    set.m_FreeUserDataCallback = ReleaseLayer;
    set.m_UserData = (uintptr_t)&prototype;
    SetPropertySet(properties, PROPERTY_LAYER_PROTOTYPE, set);
    // The same struct is changed and passed again for the second layer. This works because the
    // first call has taken its own copy.
    set.m_UserData = (uintptr_t)&instance;
    SetPropertySet(properties, PROPERTY_LAYER_INSTANCE, set);
    PropertySet container_set;
    container_set.m_GetPropertyCallback = PropertyContainerGetPropertyCallback;
    // With this callback the properties take over the container, so the test does not destroy it
    // itself.
    container_set.m_FreeUserDataCallback = PropertyContainerDestroyCallback;
    container_set.m_UserData = (uintptr_t)defaults;
    SetPropertySet(properties, PROPERTY_LAYER_DEFAULT, container_set);

    PropertyVar var;
    // All three layers know the speed, and the 1 of the instance wins over 2 and 3. The size is
    // unknown to the first two layers and comes from the defaults.
    EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(properties, H("speed"), var));
    EXPECT_EQ(1.0, var.m_Number);
    EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(properties, H("size"), var));
    EXPECT_EQ(4.0, var.m_Number);

    // Turned on before the id is hashed, since only then can the text be recorded and the log
    // print the name.
    dmHashEnableReverseHash(true);
    const uint64_t missing = H("missing");
    CapturedLog log;
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, GetProperty(properties, missing, var));
    // The shorter pattern matches whatever the id is, so a count of 1 shows that one failed lookup
    // across three layers is logged once, not once per layer.
    EXPECT_EQ(1, log.Count("The property with id '"));
    EXPECT_EQ(1, log.Count("The property with id 'missing' could not be found."));

    DeleteProperties(properties);
    // Deleting the properties runs the free callback of each layer. A null handle is accepted as
    // well.
    EXPECT_TRUE(instance.m_Released);
    EXPECT_TRUE(prototype.m_Released);
    DeleteProperties(0);
}

TEST(Properties, PropertyResources)
{
    TestFactory factory(0);
    factory.Write("a.texturec", "");
    factory.Write("b.texturec", "");
    const char* good[] = {"/a.texturec", "/b.texturec"};
    dmArray<void*> resources;
    EXPECT_EQ(0, LoadPropertyResources(factory.m_Factory, good, 2, resources));
    EXPECT_EQ(2u, resources.Size());
    // The live count follows the resources that the factory has handed out and not yet got back,
    // so it must match the two loaded and return to 0.
    EXPECT_EQ(2, factory.m_LiveCounted);
    UnloadPropertyResources(factory.m_Factory, resources);
    EXPECT_EQ(0, factory.m_LiveCounted);
    // Unloading gives up the memory of the array too, not just its elements.
    EXPECT_EQ(0u, resources.Capacity());

    // The failing path sits in the middle, so one resource has already been loaded when the error
    // occurs. It has to be released again, and the caller gets an empty array, which leaves
    // nothing to unload.
    const char* bad[] = {"/a.texturec", "/missing.texturec", "/b.texturec"};
    CapturedLog log;
    const int32_t result = LoadPropertyResources(factory.m_Factory, bad, 3, resources);
    EXPECT_EQ(dmResource::RESULT_RESOURCE_NOT_FOUND, result);
    EXPECT_EQ(1, log.Count("Could not load property resource '/missing.texturec' (" + std::to_string(result) + ")"));
    EXPECT_EQ(0, factory.m_LiveCounted);
    EXPECT_EQ(0u, resources.Size());
}

// Instance property access.
class PropertyAccessTest : public GameObjectTest
{
protected:
    void SetUp() override
    {
        GameObjectTest::SetUp();
        // The first type, index 0, gets no property functions, and "props" at index 1 gets both.
        // The prototype below picks its component types by these indices, so the order of
        // registration matters.
        AddType("fake");
        m_Types.emplace_back(new FakeType("props", &m_Log));
        ComponentType props = m_Types.back()->MakeComponentType(60);
        ComponentTypeSetGetPropertyFn(&props, GetComponentProperty);
        ComponentTypeSetSetPropertyFn(&props, SetComponentProperty);
        RegisterComponentType(m_Register, props);
        MakeCollection();
        m_Instance = Spawn(MakePrototype({{"plain", 0}, {"props", 1}}), "/go");
        m_Handle = Handle(m_Instance);
    }

    // Knows one property and returns a fixed value. The number of options is passed back as the
    // array length, so that a test can see that the options arrived.
    static PropertyResult GetComponentProperty(const ComponentGetPropertyParams& params, PropertyDesc& out)
    {
        if (params.m_PropertyId != H("tint"))
            return PROPERTY_RESULT_NOT_FOUND;
        out.m_Variant = PropertyVar(Vector4(1.0f, 0.5f, 0.25f, 1.0f));
        out.m_ArrayLength = params.m_Options.m_OptionsCount;
        return PROPERTY_RESULT_OK;
    }

    // Checks the type alone and stores nothing, so a later read still gives the fixed colour.
    static PropertyResult SetComponentProperty(const ComponentSetPropertyParams& params)
    {
        return params.m_Value.m_Type == PROPERTY_TYPE_VECTOR4 ? PROPERTY_RESULT_OK : PROPERTY_RESULT_TYPE_MISMATCH;
    }

    // A component id of 0 addresses the instance itself, which is where the transform properties
    // are found.
    PropertyResult Get(const char* name, PropertyDesc& out, uint64_t component = 0)
    {
        return GetProperty(m_Handle, component, H(name), PropertyOptions(), out);
    }

    PropertyResult Set(const char* name, const PropertyVar& value, uint64_t component = 0)
    {
        return SetProperty(m_Handle, component, H(name), PropertyOptions(), value);
    }

    Instance* m_Instance;
    HInstance m_Handle;
};

TEST_F(PropertyAccessTest, TransformProperties)
{
    const char* names[] = {"position", "position.x", "position.y", "position.z", "rotation", "rotation.x", "rotation.y",
                           "rotation.z", "rotation.w", "euler", "euler.x", "euler.y", "euler.z", "scale", "scale.x",
                           "scale.y", "scale.z", "scale.xy"};
    for (const char* name : names)
        EXPECT_TRUE(IsGameObjectTransformProperty(H(name))) << name;
    EXPECT_FALSE(IsGameObjectTransformProperty(H("tint")));

    PropertyDesc desc;
    // Cleared so that the flag shows the effect of the next writes. A write refused for its type
    // must not mark the transforms as changed.
    m_Collection->m_DirtyTransforms = 0;
    EXPECT_EQ(PROPERTY_RESULT_TYPE_MISMATCH, Set("position", PropertyVar(1.0f)));
    EXPECT_FALSE(m_Collection->m_DirtyTransforms);
    EXPECT_EQ(PROPERTY_RESULT_OK, Set("position", PropertyVar(Vector3(1.0f, 2.0f, 3.0f))));
    EXPECT_TRUE(m_Collection->m_DirtyTransforms);
    // Writing one element leaves its neighbours alone; the vector read next has 5 in y.
    EXPECT_EQ(PROPERTY_RESULT_OK, Set("position.y", PropertyVar(5.0f)));
    EXPECT_EQ(PROPERTY_RESULT_OK, Get("position", desc));
    EXPECT_EQ(PROPERTY_TYPE_VECTOR3, desc.m_Variant.m_Type);
    EXPECT_EQ(5.0f, desc.m_Variant.m_V4[1]);
    EXPECT_EQ(H("position.z"), desc.m_ElementIds[2]);
    // Writes through the value pointer reach the instance.
    desc.m_ValuePtr[0] = 8.0f;
    EXPECT_EQ(8.0f, GetPosition(m_Instance).getX());

    // A single number sets the scale on all three axes, which is why z reads 2.
    EXPECT_EQ(PROPERTY_RESULT_OK, Set("scale", PropertyVar(2.0f)));
    EXPECT_EQ(2.0f, GetScale(m_Instance).getZ());
    EXPECT_EQ(PROPERTY_RESULT_OK, Set("scale", PropertyVar(Vector3(2.0f, 3.0f, 4.0f))));
    // The pair is read as a vector3 whose third element is filled with 1 and has no id. The real z
    // scale, 4, does not show in it.
    EXPECT_EQ(PROPERTY_RESULT_OK, Get("scale.xy", desc));
    EXPECT_EQ(2.0f, desc.m_Variant.m_V4[0]);
    EXPECT_EQ(3.0f, desc.m_Variant.m_V4[1]);
    EXPECT_EQ(1.0f, desc.m_Variant.m_V4[2]);
    EXPECT_EQ(0u, desc.m_ElementIds[2]);
    // A single number written to the pair sets x and y to 5 and leaves z at 4.
    EXPECT_EQ(PROPERTY_RESULT_OK, Set("scale.xy", PropertyVar(5.0f)));
    EXPECT_EQ(PROPERTY_RESULT_OK, Get("scale.y", desc));
    EXPECT_EQ(5.0, desc.m_Variant.m_Number);
    EXPECT_EQ(4.0f, GetScale(m_Instance).getZ());

    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, Get("unknown", desc));
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, Set("unknown", PropertyVar(1.0f)));
}

TEST_F(PropertyAccessTest, EulerAndRotationStayInStep)
{
    PropertyDesc desc;
    // 90 degrees about z gives the quaternion (0, 0, 0.707, 0.707), the sine and cosine of half
    // the angle.
    EXPECT_EQ(PROPERTY_RESULT_OK, Set("euler.z", PropertyVar(90.0f)));
    EXPECT_EQ(PROPERTY_RESULT_OK, Get("rotation", desc));
    EXPECT_EQ(PROPERTY_TYPE_QUAT, desc.m_Variant.m_Type);
    EXPECT_NEAR(0.70710677f, desc.m_Variant.m_V4[2], 1e-3f);
    EXPECT_NEAR(0.70710677f, desc.m_Variant.m_V4[3], 1e-3f);

    // A rotation write: the angles are derived from it when read.
    EXPECT_EQ(PROPERTY_RESULT_TYPE_MISMATCH, Set("rotation", PropertyVar(Vector4(0, 0, 0, 1))));
    // 0.5235988 radians are 30 degrees. The z angle must read 0 afterwards, which shows that the
    // 90 written earlier is no longer in use.
    EXPECT_EQ(PROPERTY_RESULT_OK, Set("rotation", PropertyVar(Quat::rotationX(0.5235988f))));
    EXPECT_EQ(PROPERTY_RESULT_OK, Get("euler", desc));
    EXPECT_NEAR(30.0f, desc.m_Variant.m_V4[0], 1e-3f);
    EXPECT_NEAR(0.0f, desc.m_Variant.m_V4[2], 1e-3f);

    // A pending Euler write (through the value pointer, as animations do)
    // is what a rotation read sees.
    EXPECT_EQ(PROPERTY_RESULT_OK, Get("euler.y", desc));
    *desc.m_ValuePtr = 90.0f;
    EXPECT_EQ(PROPERTY_RESULT_OK, Get("euler.y", desc));
    EXPECT_EQ(90.0, desc.m_Variant.m_Number);
    EXPECT_EQ(PROPERTY_RESULT_OK, Get("rotation.y", desc));
    // With 30 degrees about x still present, the y element is sin 45 * cos 15, about 0.68. A
    // rotation that had missed the write of the y angle would give about 0.
    EXPECT_GT(desc.m_Variant.m_Number, 0.6);
}

TEST_F(PropertyAccessTest, ComponentRouting)
{
    PropertyDesc desc;
    // A leftover value that the call has to replace: one option is passed, so the component
    // answers with 1.
    desc.m_ArrayLength = 7;
    PropertyOptions options;
    AddPropertyOptionsIndex(&options, 2);
    EXPECT_EQ(PROPERTY_RESULT_OK, GetProperty(m_Handle, H("props"), H("tint"), options, desc));
    EXPECT_EQ(PROPERTY_TYPE_VECTOR4, desc.m_Variant.m_Type);
    EXPECT_EQ(0.25f, desc.m_Variant.m_V4[2]);
    EXPECT_EQ(1u, desc.m_ArrayLength);
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, Get("other", desc, H("props")));
    EXPECT_EQ(PROPERTY_RESULT_OK, Set("tint", PropertyVar(Vector4(1, 1, 1, 1)), H("props")));
    EXPECT_EQ(PROPERTY_RESULT_TYPE_MISMATCH, Set("tint", PropertyVar(1.0f), H("props")));

    // An unknown component is reported before the property or the type of the value is looked at.
    EXPECT_EQ(PROPERTY_RESULT_COMP_NOT_FOUND, Get("tint", desc, H("nothing")));
    EXPECT_EQ(PROPERTY_RESULT_COMP_NOT_FOUND, Set("tint", PropertyVar(1.0f), H("nothing")));
    // The component exists here, but its type has no property functions, so the property counts as
    // not found.
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, Get("tint", desc, H("plain")));
    EXPECT_EQ(PROPERTY_RESULT_NOT_FOUND, Set("tint", PropertyVar(1.0f), H("plain")));

    // Adding to the upper half of the handle gives one that no longer matches the instance. The
    // null handle and the null instance of the collection overload fail the same way.
    EXPECT_EQ(PROPERTY_RESULT_INVALID_INSTANCE, GetProperty(m_Handle + (1ull << 32), 0, H("position"), PropertyOptions(), desc));
    EXPECT_EQ(PROPERTY_RESULT_INVALID_INSTANCE, SetProperty(0, 0, H("position"), PropertyOptions(), PropertyVar(1.0f)));
    EXPECT_EQ(PROPERTY_RESULT_INVALID_INSTANCE, GetProperty(m_Collection, 0, 0, H("position"), PropertyOptions(), desc));
}

TEST(PropertyOptionsTest, Entries)
{
    // Four entries fit, keys and indices counted together. The fifth is refused for either kind
    // and leaves the count at 4.
    PropertyOptions options;
    EXPECT_TRUE(AddPropertyOptionsKey(&options, H("key")));
    EXPECT_TRUE(AddPropertyOptionsIndex(&options, -3));
    EXPECT_TRUE(AddPropertyOptionsIndex(&options, 1));
    EXPECT_TRUE(AddPropertyOptionsIndex(&options, 2));
    EXPECT_FALSE(AddPropertyOptionsIndex(&options, 5));
    EXPECT_FALSE(AddPropertyOptionsKey(&options, 5));
    EXPECT_EQ(4u, options.m_OptionsCount);

    int32_t index = 0;
    uint64_t key = 0;
    EXPECT_EQ(PROPERTY_RESULT_OK, GetPropertyOptionsIndex(&options, 1, &index));
    EXPECT_EQ(-3, index);
    EXPECT_EQ(PROPERTY_RESULT_TYPE_MISMATCH, GetPropertyOptionsIndex(&options, 0, &index));
    // With four entries the last valid position is 3. Null options are treated like a position
    // outside the range.
    EXPECT_EQ(PROPERTY_RESULT_INVALID_INDEX, GetPropertyOptionsIndex(&options, 4, &index));
    EXPECT_EQ(PROPERTY_RESULT_INVALID_INDEX, GetPropertyOptionsIndex(0, 0, &index));
    EXPECT_EQ(PROPERTY_RESULT_OK, GetPropertyOptionsKey(&options, 0, &key));
    EXPECT_EQ(H("key"), key);
    EXPECT_EQ(PROPERTY_RESULT_TYPE_MISMATCH, GetPropertyOptionsKey(&options, 1, &key));

    // Replaces the key at position 0 with an index, so the kind of the entry changes along with
    // its value. Position 4 is outside and is refused.
    EXPECT_TRUE(SetPropertyOptionsByIndex(&options, 0, 9));
    EXPECT_EQ(PROPERTY_RESULT_OK, GetPropertyOptionsIndex(&options, 0, &index));
    EXPECT_EQ(9, index);
    EXPECT_FALSE(SetPropertyOptionsByIndex(&options, 4, 9));
}
