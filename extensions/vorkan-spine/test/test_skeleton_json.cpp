/*
 * Checks the JSON parser by itself and then the skeleton reader built on it. Text fragments for
 * bones, a mesh and a skin are joined into whole documents, read through a fixture that keeps the
 * last result, and compared with expected fields or error messages. A new read through the fixture
 * frees the data of the one before. The last test brings its own attachment loader to see what the
 * reader does when an attachment is refused.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "spine/Animation.h"
#include "spine/Constraints.h"
#include "spine/Json.h"
#include "spine/SkeletonJsonAnimation.h"
#include "test_texture_set.h"

TEST(JsonDocument, LookupsAndValues)
{
    Json* root = Json_create(" {\"scaleX\": 2.5, \"flag\": true, \"text\": \"a\\u00e9\\n\", \"list\": [1, 2, 3], \"none\": null}");
    ASSERT_TRUE(root);
    // Keys match without regard to case.
    EXPECT_FLOAT_EQ(2.5f, Json_getFloat(root, "SCALEX", 0));
    EXPECT_EQ(1, Json_getInt(root, "flag", 0));
    // The default of 7 stands in for an absent key, not for a value of the wrong type: a string
    // reads as the number 0.
    EXPECT_EQ(0, Json_getInt(root, "text", 7));
    EXPECT_STREQ("a\xc3\xa9\n", Json_getString(root, "text", 0));
    EXPECT_EQ(Json_String, Json_getItem(root, "text")->type);
    Json* list = Json_getItem(root, "list");
    EXPECT_EQ(3, list->size);
    // An index past the end gives null, while a negative one gives the first item.
    EXPECT_FALSE(Json_getItemAtIndex(list, 4));
    EXPECT_EQ(1, Json_getItemAtIndex(list, -1)->valueInt);
    const char* fallback = "fallback";
    // Compares pointers: the fallback itself is returned, not a copy. A key that is present with
    // the value null gives a null string instead of the fallback.
    EXPECT_EQ(fallback, Json_getString(root, "absent", fallback));
    EXPECT_FALSE(Json_getString(root, "none", fallback));
    Json_dispose(root);
}

TEST(JsonDocument, MalformedTextReportsWhereItStopped)
{
    // The error text is the rest of the input from where parsing stopped. Text that simply ends,
    // such as "[1, 2", leaves an empty rest, while an unclosed string points back to its opening
    // quote.
    struct Case { const char* text; const char* rest; } cases[] = {
        {"{\"a\": [1, 2,, 3]}", ", 3]}"}, {"{\"a\" 1}", "1}"}, {"[1, 2", ""}, {"\"open", "\"open"}, {"tru", "tru"},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(Json_create(c.text)) << c.text;
        EXPECT_STREQ(c.rest, Json_getError()) << c.text;
    }
    // Nesting deeper than the parser allows fails instead of exhausting the stack.
    std::string deep(100000, '[');
    EXPECT_FALSE(Json_create(deep.c_str()));
}

class JsonReader : public ::testing::Test
{
protected:
    JsonReader() : m_Atlas(RichImages()) { m_Reader = spSkeletonJson_createWithLoader(&m_Atlas.loader->super); }
    ~JsonReader() override
    {
        // Frees the data before the reader; m_Atlas, being a member, goes after both.
        if (m_Data)
            spSkeletonData_dispose(m_Data);
        spSkeletonJson_dispose(m_Reader);
    }
    spSkeletonData* Read(const std::string& text)
    {
        // Replaces the previous result, so a pointer taken from an earlier read must not be used
        // after this call.
        if (m_Data)
            spSkeletonData_dispose(m_Data);
        m_Data = spSkeletonJson_readSkeletonData(m_Reader, text.c_str());
        return m_Data;
    }
    // Gives "" when the reader has no error, so success and failure can be checked with the same
    // comparison.
    std::string Error() const { return m_Reader->error ? m_Reader->error : ""; }

    TestLoader m_Atlas;
    spSkeletonJson* m_Reader;
    spSkeletonData* m_Data = 0;
};

// A bare key without outer braces, so that tests can add further keys around it. Root is bone 0
// and hand is bone 1.
static const char* BONES = "\"bones\": [{\"name\": \"root\"}, {\"name\": \"hand\", \"parent\": \"root\"}]";

TEST_F(JsonReader, HeaderAndVersion)
{
    // Without a "skeleton" block there is no version to check, and the reference scale stays 0.
    spSkeletonData* data = Read(std::string("{") + BONES + "}");
    ASSERT_TRUE(data) << Error();
    EXPECT_FALSE(data->version);
    EXPECT_EQ(0, data->referenceScale);
    // Once the block exists a version is required: an empty block is refused and reported as
    // version 0.
    struct Case { const char* skeleton; const char* error; } cases[] = {
        {"{\"spine\": \"4.1.17\"}", "Skeleton version 4.1.17 does not match runtime version 4.2"},
        {"{}", "Skeleton version 0 does not match runtime version 4.2"},
        {"{\"spine\": \"4.2.5\", \"hash\": \"ab\"}", ""},
    };
    for (const Case& c : cases)
    {
        Read(std::string("{\"skeleton\": ") + c.skeleton + ", " + BONES + "}");
        EXPECT_EQ(c.error, Error()) << c.skeleton;
    }
    // m_Data still holds the result of the last case, the accepted one. Its block gives no
    // reference scale, so the default of 100 applies.
    EXPECT_STREQ("ab", m_Data->hash);
    EXPECT_EQ(100, m_Data->referenceScale);
}

TEST_F(JsonReader, ConstraintDefaults)
{
    // "MIXX" again relies on keys ignoring case.
    ASSERT_TRUE(Read(std::string("{") + BONES +
                     ", \"transform\": [{\"name\": \"t\", \"bones\": [\"hand\"], \"target\": \"root\", \"MIXX\": 0.5}]"
                     ", \"physics\": [{\"name\": \"p\", \"bone\": \"hand\", \"mass\": 4, \"fps\": 30},"
                     "                {\"name\": \"still\", \"bone\": \"root\", \"fps\": 0}]}")) << Error();
    const spTransformConstraintData* t = m_Data->transformConstraints[0];
    // mixY falls back to mixX, so it becomes 0.5, while the scale mixes keep their default of 1.
    EXPECT_EQ(0.5f, t->mixY);
    EXPECT_EQ(1, t->mixScaleY);
    // Mass is stored as its inverse, 1 / 4, and fps as the length of a step, 1 / 30 of a second.
    EXPECT_EQ(0.25f, m_Data->physicsConstraints[0]->massInverse);
    EXPECT_FLOAT_EQ(1 / 30.0f, m_Data->physicsConstraints[0]->step);
    // A physics fps of 0 loads; the pose update then takes no physics steps and still ends.
    spSkeleton* skeleton = spSkeleton_create(m_Data);
    // Half a second has to pass first, so that the update below has time to consume.
    spSkeleton_update(skeleton, 0.5f);
    spSkeleton_updateWorldTransform(skeleton, SP_PHYSICS_UPDATE);
    EXPECT_EQ(0, skeleton->bones[0]->worldX);
    // The skeleton refers to m_Data, so it's freed here, before the fixture frees the data.
    spSkeleton_dispose(skeleton);
}

TEST_F(JsonReader, Colours)
{
    spColor colour;
    // The last argument says whether an alpha pair is expected. When it is and the text ends after
    // six digits, alpha becomes -1; when it isn't, alpha is 1.
    toColor2(&colour, "ff0000", 1);
    EXPECT_EQ(1, colour.r);
    EXPECT_EQ(0, colour.g);
    EXPECT_EQ(-1, colour.a);
    // "zz" is not hexadecimal, so that channel alone becomes -1.
    toColor2(&colour, "ffzz00", 0);
    EXPECT_EQ(-1, colour.g);
    EXPECT_EQ(1, colour.a);
    // The stored colour is clamped: a missing alpha pair stores 0.
    ASSERT_TRUE(Read(std::string("{") + BONES + ", \"slots\": [{\"name\": \"s\", \"bone\": \"hand\", \"color\": \"ff0000\"}]}"));
    EXPECT_EQ(1, m_Data->slots[0]->color.r);
    EXPECT_EQ(0, m_Data->slots[0]->color.a);
}

static std::string WithSkin(const char* attachments, const char* animations = "{}")
{
    // Both arguments go in as raw JSON objects, braces included. They can refer to the slot "s"
    // and the bones root and hand.
    return std::string("{") + BONES + ", \"slots\": [{\"name\": \"s\", \"bone\": \"hand\"}]"
           ", \"skins\": [{\"name\": \"default\", \"attachments\": {\"s\": " + attachments + "}}]"
           ", \"animations\": " + animations + "}";
}

// Three vertices with as many position numbers as uv numbers, six, which marks the mesh as
// unweighted.
static const char* MESH = "\"body\": {\"type\": \"mesh\", \"uvs\": [0, 0, 1, 0, 1, 1], \"vertices\": [0, 0, 4, 0, 4, 4],"
                          " \"triangles\": [0, 1, 2], \"hull\": 3}";

TEST_F(JsonReader, LinkedMeshesAndWeightedVertices)
{
    // "copy" has a parent instead of vertices of its own, and its path names the image to use. The
    // box has one vertex but five numbers, not two, so it is read as weighted: one bone, index 0,
    // x 10, y 20, weight 1.
    std::string attachments = std::string("{") + MESH + ", \"copy\": {\"type\": \"mesh\", \"path\": \"body\", \"parent\": \"body\"}"
                              ", \"box\": {\"type\": \"boundingbox\", \"vertexCount\": 1, \"vertices\": [1, 0, 10, 20, 1]}}";
    m_Reader->scale = 2;
    ASSERT_TRUE(Read(WithSkin(attachments.c_str()))) << Error();
    const spMeshAttachment* copy = (const spMeshAttachment*)spSkin_getAttachment(m_Data->defaultSkin, 0, "copy");
    ASSERT_TRUE(copy && copy->parentMesh);
    // The linked mesh has no triangles in the text; the three come from its parent.
    EXPECT_EQ(3, copy->trianglesCount);
    const spVertexAttachment* box = (const spVertexAttachment*)spSkin_getAttachment(m_Data->defaultSkin, 0, "box");
    EXPECT_EQ(std::vector<int>({1, 0}), std::vector<int>(box->bones, box->bones + box->bonesCount));
    // Scale 2 doubles x and y to 20 and 40 and leaves the weight at 1.
    EXPECT_EQ(std::vector<float>({20, 40, 1}), std::vector<float>(box->vertices, box->vertices + box->verticesCount));
}

TEST_F(JsonReader, TimelineKeys)
{
    // The curve has four numbers per channel, x first and then y. The first key omits y, which
    // reads as 0. The empty physics name addresses the physics constraints as a whole rather than
    // one of them.
    const char* animations =
        "{\"a\": {\"bones\": {\"hand\": {\"translate\": [{\"time\": 0, \"x\": 1, \"curve\": [0.25, 1, 0.75, 2, 0.25, 3, 0.75, 4]},"
        "                                              {\"time\": 1, \"x\": 2, \"y\": 5}]}},"
        "          \"physics\": {\"\": {\"wind\": [{\"time\": 0, \"value\": 1}]}}}}";
    m_Reader->scale = 2;
    ASSERT_TRUE(Read(WithSkin("{}", animations))) << Error();
    const spAnimation* a = m_Data->animations[0];
    // One translate timeline and one wind timeline, in that order.
    ASSERT_EQ(2, a->timelines->size);
    // Two Bezier segments, one per channel, their cy numbers scaled and their cx not.
    const spCurveTimeline* translate = (const spCurveTimeline*)a->timelines->items[0];
    // Room for four Bezier curves, two keys times two channels, on bone 1. The curve arrays are
    // compared whole, so their sizes have to agree as well.
    spTranslateTimeline* expected = spTranslateTimeline_create(2, 4, 1);
    spCurveTimeline2_setFrame(&expected->super, 0, 0, 2, 0);
    spCurveTimeline2_setFrame(&expected->super, 1, 1, 4, 10);
    // The x channel runs from 2 to 4, the scaled values of 1 and 2; the y channel below runs from
    // 0 to 10.
    spTimeline_setBezier(&expected->super.super, 0, 0, 0, 0, 2, 0.25f, 1 * 2, 0.75f, 2 * 2, 1, 4);
    spTimeline_setBezier(&expected->super.super, 1, 0, 1, 0, 0, 0.25f, 3 * 2, 0.75f, 4 * 2, 1, 10);
    EXPECT_EQ(std::vector<float>(expected->super.super.frames->items, expected->super.super.frames->items + 6),
              std::vector<float>(translate->super.frames->items, translate->super.frames->items + 6));
    const spFloatArray* want = expected->super.curves;
    EXPECT_EQ(std::vector<float>(want->items, want->items + want->size),
              std::vector<float>(translate->curves->items, translate->curves->items + translate->curves->size));
    spTimeline_dispose(&expected->super.super);
    const spIndexedCurveTimeline* wind = (const spIndexedCurveTimeline*)a->timelines->items[1];
    // An index of -1 is how the empty name is stored.
    EXPECT_EQ(-1, wind->index);
}

TEST_F(JsonReader, FailuresNameTheirCause)
{
    // Text is a std::string because WithSkin returns a temporary. A path of 6 vertices needs 6 / 3
    // = 2 lengths and gets one. The weighted box names bone 9 of 2. The deform starts at 5 and
    // brings 2 numbers, reaching 7 where the mesh has 6. The unclosed document stops at the end of
    // the text, so nothing follows the colon in its message.
    struct Case { std::string text; const char* error; } cases[] = {
        {"{\"slots\": []}", "Missing required key: bones"},
        {"{\"bones\": [{\"name\": \"a\", \"parent\": \"b\"}]}", "Parent bone not found: b"},
        {WithSkin("{}", "{\"walk\": {\"slots\": {\"nope\": {}}}}"), "Animation broken: walk"},
        {WithSkin("{\"box\": {\"type\": \"boundingbox\", \"vertexCount\": 2}}"), "Missing required key: vertices"},
        {WithSkin("{\"p\": {\"type\": \"path\", \"vertexCount\": 6, \"vertices\": [0,0,0,0,0,0,0,0,0,0,0,0], \"lengths\": [1]}}"),
         "Too few \"lengths\""},
        {WithSkin("{\"box\": {\"type\": \"boundingbox\", \"vertexCount\": 2, \"vertices\": [1, 9, 0, 0, 1, 1, 0, 0, 0, 1]}}"),
         "Invalid weighted \"vertices\""},
        {WithSkin("{\"x\": {\"type\": \"spline\"}}"), "Unknown attachment type: spline"},
        {WithSkin("{\"head\": {\"path\": \"missing\"}}"), "Region not found: missing"},
        {WithSkin((std::string("{") + MESH + "}").c_str(),
                  "{\"d\": {\"attachments\": {\"default\": {\"s\": {\"body\": {\"deform\": [{\"offset\": 5, \"vertices\": [1, 2]}]}}}}}}"),
         "Animation broken: d"},
        {"{\"bones\": [", "Invalid skeleton JSON: "},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(Read(c.text)) << c.text;
        EXPECT_EQ(c.error, Error()) << c.text;
    }
    // Surplus lengths are ignored.
    EXPECT_TRUE(Read(WithSkin("{\"p\": {\"type\": \"path\", \"closed\": true, \"vertexCount\": 3, \"vertices\": [0,0,0,0,0,0], \"lengths\": [1, 2, 3]}}")))
        << Error();
}

// A loader that refuses the attachment named "skip" without giving a reason.
static spAttachment* RefuseSkip(spAttachmentLoader* self, spSkin* skin, spAttachmentType type, const char* name,
                                const char* path, spSequence* sequence)
{
    // Returning null without setting an error tells the reader to leave this attachment out and go
    // on, unlike the missing region above, which fails the read.
    if (!strcmp(name, "skip"))
        return 0;
    // The type isn't looked at, so the document may ask for point attachments alone.
    return &spPointAttachment_create(name)->super;
}

static void DisposeRefusing(spAttachmentLoader* self)
{
    // Undoes _spAttachmentLoader_init and does not itself free the loader struct.
    _spAttachmentLoader_deinit(self);
}

TEST(JsonReaderLoader, ARefusalWithoutReasonDropsJustThatAttachment)
{
    spAttachmentLoader* loader = SP_NEW(spAttachmentLoader);
    // The two zeros are the optional hooks for configuring and disposing of attachments.
    _spAttachmentLoader_init(loader, DisposeRefusing, RefuseSkip, 0, 0);
    spSkeletonJson* reader = spSkeletonJson_createWithLoader(loader);
    spSkeletonData* data = spSkeletonJson_readSkeletonData(
        reader, WithSkin("{\"skip\": {\"type\": \"point\"}, \"keep\": {\"type\": \"point\"}}").c_str());
    ASSERT_TRUE(data) << reader->error;
    EXPECT_FALSE(spSkin_getAttachment(data->defaultSkin, 0, "skip"));
    EXPECT_TRUE(spSkin_getAttachment(data->defaultSkin, 0, "keep"));
    // Data first, then the reader, then the loader, so the loader outlasts both of its users.
    spSkeletonData_dispose(data);
    spSkeletonJson_dispose(reader);
    spAttachmentLoader_dispose(loader);
}
