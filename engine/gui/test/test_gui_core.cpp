/*
 * Checks the parts of the GUI scene other than animation: result names, safe area, node handles,
 * dynamic textures, layers, fonts, node order, properties, clones and custom nodes. Fixture tests
 * work on a ready scene, create nodes mainly with Box and compare return codes, read-back values
 * and log text. A captured log keeps its messages, so a check that one is absent has to come
 * before the call that logs it. Tests that need other scene parameters delete the scene, change
 * m_SceneParams and build a new one. Textures created by the scene appear in g_Textures, the
 * newest at the back.
 */
#include "gui_fixture.h"

// Codes without a name get a fallback text, so a bad value can still be printed.
TEST(GuiResult, LiteralsAndUnknown)
{
    EXPECT_STREQ("RESULT_OK", dmGui::GetResultLiteral(dmGui::RESULT_OK));
    EXPECT_STREQ("RESULT_WRONG_TYPE", dmGui::GetResultLiteral(dmGui::RESULT_WRONG_TYPE));
    EXPECT_STREQ("<unknown dmGui::Result>", dmGui::GetResultLiteral((dmGui::Result)-3));
    EXPECT_STREQ("<unknown dmGui::Result>", dmGui::GetResultLiteral((dmGui::Result)-11));
}

// Case does not matter. Null gives none silently, while an empty string gives none with a warning.
TEST(GuiSafeArea, ParseModes)
{
    CapturedLog log;
    EXPECT_EQ(dmGui::SAFE_AREA_LONG, dmGui::ParseSafeAreaMode("LONG"));
    EXPECT_EQ(dmGui::SAFE_AREA_LONG, dmGui::ParseSafeAreaMode("Long"));
    EXPECT_EQ(dmGui::SAFE_AREA_LONG, dmGui::ParseSafeAreaMode("long"));
    EXPECT_EQ(dmGui::SAFE_AREA_BOTH, dmGui::ParseSafeAreaMode("both"));
    EXPECT_EQ(dmGui::SAFE_AREA_NONE, dmGui::ParseSafeAreaMode(0));
    EXPECT_FALSE(log.Contains("Unknown gui.safe_area_mode"));
    EXPECT_EQ(dmGui::SAFE_AREA_NONE, dmGui::ParseSafeAreaMode(""));
    EXPECT_TRUE(log.Contains("WARNING:GUI: Unknown gui.safe_area_mode '', defaulting to 'none'"));
}

// Insets come off the screen size, and the offset is the left and bottom inset. On 1000 x 500 LONG
// trims the width, 1000 - 40 - 30 = 930, with x offset 40. On 500 x 1000 the long side is the
// height, 1000 - 10 - 20 = 970, with y offset 20. SHORT trims the other side, and BOTH trims the
// two.
TEST_F(GuiTest, SafeAreaRectangles)
{
    struct Case { uint32_t w, h; int32_t l, t, r, b; dmGui::SafeAreaMode mode; uint32_t ew, eh; float ox, oy; };
    const Case cases[] = {
        {1000, 500, 40, 10, 30, 20, dmGui::SAFE_AREA_LONG, 930, 500, 40, 0},
        {500, 1000, 40, 10, 30, 20, dmGui::SAFE_AREA_LONG, 500, 970, 0, 20},
        {1000, 500, 40, 10, 30, 20, dmGui::SAFE_AREA_SHORT, 1000, 470, 0, 20},
        {1000, 500, 40, 10, 30, 20, dmGui::SAFE_AREA_BOTH, 930, 470, 40, 20},
        {100, 50, 80, 40, 80, 40, dmGui::SAFE_AREA_BOTH, 0, 0, 80, 40},
    };
    // In the last case the insets exceed the screen, 80 + 80 against 100 and 40 + 40 against 50.
    // The size has to stop at 0, where an unsigned subtraction would wrap.
    for (const Case& c : cases)
    {
        dmGui::SetPhysicalResolution(m_Context, c.w, c.h);
        dmGui::UpdateSafeAreaAdjust(m_Context, c.mode, c.w, c.h, c.l, c.t, c.r, c.b);
        uint32_t w, h;
        float ox, oy;
        dmGui::GetSafeArea(m_Scene, &w, &h, &ox, &oy);
        EXPECT_EQ(c.ew, w) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(c.eh, h) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(c.ox, ox);
        EXPECT_EQ(c.oy, oy);
    }
    dmGui::SetPhysicalResolution(m_Context, 1000, 500);
    dmGui::UpdateSafeAreaAdjust(m_Context, dmGui::SAFE_AREA_NONE, 1000, 500, 40, 10, 30, 20);
    uint32_t w, h;
    float ox, oy;
    dmGui::GetSafeArea(m_Scene, &w, &h, &ox, &oy);
    EXPECT_EQ(1000u, w);
    EXPECT_EQ(0.0f, ox);
}

TEST_F(GuiTest, SceneWithOwnSafeAreaModeKeepsItOnResize)
{
    dmGui::SetPhysicalResolution(m_Context, 1000, 500);
    dmGui::UpdateSafeAreaAdjust(m_Context, dmGui::SAFE_AREA_NONE, 1000, 500, 40, 10, 30, 20);
    dmGui::SetSceneSafeAreaMode(m_Scene, dmGui::SAFE_AREA_LONG);
    uint32_t w, h;
    float ox, oy;
    dmGui::GetSafeArea(m_Scene, &w, &h, &ox, &oy);
    EXPECT_EQ(930u, w);
    // The resolution alone does not recompute the safe area, so 930 stands until the insets for
    // the new screen arrive.
    dmGui::SetPhysicalResolution(m_Context, 500, 1000);
    dmGui::GetSafeArea(m_Scene, &w, &h, &ox, &oy);
    EXPECT_EQ(930u, w);
    // NONE is passed for the context, yet the scene keeps LONG, which now trims the height: 1000 -
    // 10 - 20 = 970.
    dmGui::UpdateSafeAreaAdjust(m_Context, dmGui::SAFE_AREA_NONE, 500, 1000, 40, 10, 30, 20);
    dmGui::GetSafeArea(m_Scene, &w, &h, &ox, &oy);
    EXPECT_EQ(500u, w);
    EXPECT_EQ(970u, h);
    EXPECT_EQ(20.0f, oy);
}

// A handle holds the slot in its low 16 bits and a part above them that changes on reuse, so an
// old handle is told apart from the new node in the same slot.
TEST_F(GuiTest, NodePoolExhaustionAndReuse)
{
    CapturedLog log;
    std::vector<dmGui::HNode> nodes;
    for (uint32_t i = 0; i < m_SceneParams.m_MaxNodes; ++i)
    {
        nodes.push_back(Box(0, 0, 1, 1));
        ASSERT_NE(0u, nodes.back());
    }
    EXPECT_EQ(0u, Box(0, 0, 1, 1));
    EXPECT_TRUE(log.Contains("Could not create the node since the buffer is full (64)."));
    dmGui::HNode old = nodes[10];
    // In a full pool this is the one free slot, so the next Box has to land in it.
    dmGui::DeleteNode(m_Scene, old);
    EXPECT_FALSE(dmGui::IsNodeValid(m_Scene, old));
    dmGui::HNode reused = Box(0, 0, 1, 1);
    EXPECT_EQ(old & 0xFFFF, reused & 0xFFFF);
    EXPECT_NE(old, reused);
    EXPECT_TRUE(dmGui::IsNodeValid(m_Scene, reused));
    EXPECT_FALSE(dmGui::IsNodeValid(m_Scene, old));
}

TEST_F(GuiTest, DynamicTextures)
{
    CapturedLog log;
    uint8_t rgba[32] = {0};
    HashValue64 t = dmHashString64("t");
    // 4 x 2 pixels at 4 bytes need 32, so this is one byte short.
    EXPECT_EQ(dmGui::RESULT_INVAL_ERROR, dmGui::NewDynamicTexture(m_Scene, t, 4, 2, 1, 0, false, rgba, 31));
    EXPECT_TRUE(log.Contains("Invalid image buffer size. Expected 32, got 31"));
    // Sizes past 32 bits print whole and unsigned.
    EXPECT_EQ(dmGui::RESULT_INVAL_ERROR, dmGui::NewDynamicTexture(m_Scene, t, 100000, 100000, 1, 0, false, rgba, 31));
    EXPECT_TRUE(log.Contains("Invalid image buffer size. Expected 40000000000, got 31"));
    // This size does not fit a signed 32-bit number. The array has just 32 bytes, so the call has
    // to be refused before the data is read.
    EXPECT_EQ(dmGui::RESULT_INVAL_ERROR, dmGui::NewDynamicTexture(m_Scene, t, 4, 2, 1, 0, false, rgba, 3000000000u));
    EXPECT_TRUE(log.Contains("Invalid image buffer size. Expected 32, got 3000000000"));
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::NewDynamicTexture(m_Scene, t, 4, 2, 1, 0, false, rgba, 32));
    EXPECT_EQ(dmGui::RESULT_TEXTURE_ALREADY_EXISTS, dmGui::NewDynamicTexture(m_Scene, t, 4, 2, 1, 0, false, rgba, 32));
    ASSERT_EQ(1u, g_Textures.size());

    // Flipped LUMINANCE_ALPHA 3 x 2: rows of 6 bytes swapped.
    const uint8_t la[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    HashValue64 f = dmHashString64("f");
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::NewDynamicTexture(m_Scene, f, 3, 2, 3, 0, true, la, 12));
    const uint8_t flipped[12] = {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, memcmp(flipped, g_Textures.back()->m_Data.data(), 12));

    // Setting data checks the unflipped size as creation does.
    EXPECT_EQ(dmGui::RESULT_INVAL_ERROR, dmGui::SetDynamicTextureData(m_Scene, t, 4, 2, 1, 0, false, rgba, 16));
    // An unknown name is an invalid argument when setting data, whereas deleting one reports a
    // missing resource.
    EXPECT_EQ(dmGui::RESULT_INVAL_ERROR, dmGui::SetDynamicTextureData(m_Scene, dmHashString64("none"), 4, 2, 1, 0, false, rgba, 32));
    EXPECT_EQ(dmGui::RESULT_OK, dmGui::SetDynamicTextureData(m_Scene, t, 2, 2, 1, 0, false, rgba, 16));
    EXPECT_EQ(2u, g_Textures[0]->m_Width);

    // ASTC: header 4x4 blocks, 8 x 8 pixels needs 4 blocks of 16 bytes.
    uint8_t astc[16 + 64] = {0x13, 0xAB, 0xA1, 0x5C, 4, 4, 1, 8, 0, 0, 8, 0, 0, 1, 0, 0};
    HashValue64 a = dmHashString64("a");
    // Width and height can be 0 because the header supplies them. The size, 16 + 48, is one block
    // short.
    EXPECT_EQ(dmGui::RESULT_INVAL_ERROR, dmGui::NewDynamicTexture(m_Scene, a, 0, 0, 1, 1, false, astc, 16 + 48));
    EXPECT_EQ(dmGui::RESULT_INVAL_ERROR, dmGui::NewDynamicTexture(m_Scene, a, 0, 0, 1, 1, false, rgba, 32));
    EXPECT_TRUE(log.Contains("Invalid image data. Expected astc format"));
    // A flip request on compressed data logs a message but does not fail the call.
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::NewDynamicTexture(m_Scene, a, 0, 0, 1, 1, true, astc, sizeof(astc)));
    EXPECT_EQ(8u, g_Textures.back()->m_Width);
    EXPECT_TRUE(log.Contains("Flipping a compressed texture is not supported! 'a'"));
    EXPECT_EQ(dmGui::RESULT_INVAL_ERROR, dmGui::SetDynamicTextureData(m_Scene, a, 0, 0, 1, 1, false, astc, 20));

    EXPECT_EQ(dmGui::RESULT_INVAL_ERROR, dmGui::NewDynamicTexture(m_Scene, dmHashString64("c"), 1, 1, 1, 7, false, rgba, 4));
    EXPECT_TRUE(log.Contains("Invalid image compression type. 7"));
}

// A dynamic and a static texture may share a name, and the dynamic one wins while it exists.
// Deleting it has to switch the node back to the static one, or the node would keep a pointer to a
// deleted texture.
TEST_F(GuiTest, DeletingADynamicTextureShowsTheStaticOneAgain)
{
    uint8_t rgba[4] = {0};
    HashValue64 t = dmHashString64("t");
    int static_texture = 0;
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::AddTexture(m_Scene, t, &static_texture, dmGui::NODE_TEXTURE_TYPE_TEXTURE, 8, 8));
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::NewDynamicTexture(m_Scene, t, 1, 1, 1, 0, false, rgba, 4));
    dmGui::HNode node = Box(0, 0, 1, 1);
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::SetNodeTexture(m_Scene, node, t));
    EXPECT_EQ(g_Textures[0], dmGui::GetNodeTexture(m_Scene, node, 0));
    EXPECT_EQ(dmGui::RESULT_OK, dmGui::DeleteDynamicTexture(m_Scene, t));
    EXPECT_EQ(&static_texture, dmGui::GetNodeTexture(m_Scene, node, 0));
    EXPECT_TRUE(g_Textures.empty());
    EXPECT_EQ(dmGui::RESULT_RESOURCE_NOT_FOUND, dmGui::DeleteDynamicTexture(m_Scene, t));
}

// With no room for dynamic textures the calls must still fail by return code. The data size is
// right, 1 x 1 at 4 bytes, so the missing room causes the refusal; deleting and setting answer as
// for an unknown name.
TEST_F(GuiTest, NoDynamicTextureTable)
{
    DeleteScene();
    m_SceneParams.m_MaxDynamicTextures = 0;
    m_Scene = dmGui::NewScene(m_Context, &m_SceneParams);
    uint8_t rgba[4] = {0};
    EXPECT_EQ(dmGui::RESULT_OUT_OF_RESOURCES, dmGui::NewDynamicTexture(m_Scene, 1, 1, 1, 1, 0, false, rgba, 4));
    EXPECT_EQ(dmGui::RESULT_RESOURCE_NOT_FOUND, dmGui::DeleteDynamicTexture(m_Scene, 1));
    EXPECT_EQ(dmGui::RESULT_INVAL_ERROR, dmGui::SetDynamicTextureData(m_Scene, 1, 1, 1, 1, 0, false, rgba, 4));
}

TEST_F(GuiTest, LayersFontsAndClearing)
{
    dmGui::HNode node = Box(0, 0, 1, 1);
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::AddLayer(m_Scene, "a"));
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::AddLayer(m_Scene, "b"));
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::SetNodeLayer(m_Scene, node, "a"));
    EXPECT_EQ(1, dmGui::GetNodeLayerIndex(m_Scene, node));
    // The indices so far are 1 and 2, so the repeated name gets 3. The node moves along without a
    // new SetNodeLayer call.
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::AddLayer(m_Scene, "a"));
    EXPECT_EQ(3, dmGui::GetNodeLayerIndex(m_Scene, node)) << "adding a name again gives it a new index";
    EXPECT_EQ(dmGui::RESULT_RESOURCE_NOT_FOUND, dmGui::SetNodeLayer(m_Scene, node, "c"));

    int font_a = 0, font_b = 0;
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::AddFont(m_Scene, dmHashString64("fa"), &font_a, dmHashString64("/a.fontc")));
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::AddFont(m_Scene, dmHashString64("fb"), &font_b, dmHashString64("/b.fontc")));
    EXPECT_EQ(&font_a, dmGui::GetDefaultFont(m_Scene));
    EXPECT_EQ(dmHashString64("/b.fontc"), dmGui::GetFontPath(m_Scene, dmHashString64("fb")));
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::SetNodeFont(m_Scene, node, "fb"));
    // The node still refers to fb and the scene has a default, so clearing must reset both; a kept
    // pointer could reach a font that is gone.
    dmGui::ClearFonts(m_Scene);
    EXPECT_EQ(0, dmGui::GetDefaultFont(m_Scene)) << "a cleared default font is never handed out";
    EXPECT_EQ(0, dmGui::GetNodeFont(m_Scene, node));
    EXPECT_EQ(0u, dmGui::GetFontPath(m_Scene, dmHashString64("fb")));
}

TEST_F(GuiTest, HierarchyOrderAndRecursion)
{
    dmGui::HNode a = Box(0, 0, 1, 1), b = Box(0, 0, 1, 1), c = Box(0, 0, 1, 1);
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::SetNodeParent(m_Scene, b, a, false));
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::SetNodeParent(m_Scene, c, b, false));
    // c is below a through b, so this would close a loop and a walk up the parents would not end.
    // A refused call leaves the tree as it was.
    EXPECT_EQ(dmGui::RESULT_INF_RECURSION, dmGui::SetNodeParent(m_Scene, a, c, false));
    EXPECT_EQ(dmGui::RESULT_INF_RECURSION, dmGui::SetNodeParent(m_Scene, a, a, false));
    EXPECT_EQ(b, dmGui::GetNodeParent(m_Scene, c));
    // Node 0 stands for the root level here, and as a result it marks the end of a sibling list.
    EXPECT_EQ(a, dmGui::GetFirstChildNode(m_Scene, 0));
    EXPECT_EQ(0u, dmGui::GetNextNode(m_Scene, a));

    dmGui::HNode d = Box(0, 0, 1, 1);
    // With 0 as the other node, below means the front of the root list and above its end.
    dmGui::MoveNodeBelow(m_Scene, d, 0);
    EXPECT_EQ(d, dmGui::GetFirstChildNode(m_Scene, 0));
    dmGui::MoveNodeAbove(m_Scene, c, 0);
    EXPECT_EQ(0u, dmGui::GetNodeParent(m_Scene, c));
    EXPECT_EQ(0u, dmGui::GetFirstChildNode(m_Scene, b));
    std::vector<dmGui::HNode> roots;
    for (dmGui::HNode n = dmGui::GetFirstChildNode(m_Scene, 0); n; n = dmGui::GetNextNode(m_Scene, n))
        roots.push_back(n);
    EXPECT_EQ((std::vector<dmGui::HNode>{d, a, c}), roots);
}

// Rotation can be written as a quaternion or as Euler degrees, and each form has to show in the
// other: a quarter turn around z reads as 90, and writing 90 gives back the same z and w.
TEST_F(GuiTest, PropertiesEulerAndClone)
{
    dmGui::HNode n = Box(0, 0, 1, 1);
    dmVMath::Quat q = dmVMath::Quat::rotationZ(3.14159265f * 0.5f);
    dmGui::SetNodeProperty(m_Scene, n, dmGui::PROPERTY_ROTATION, dmVMath::Vector4(q));
    dmVMath::Vector4 euler = dmGui::GetNodeProperty(m_Scene, n, dmGui::PROPERTY_EULER);
    EXPECT_NEAR(90.0f, euler.getZ(), 1e-3f);
    EXPECT_EQ(0.0f, euler.getX());
    dmGui::SetNodeProperty(m_Scene, n, dmGui::PROPERTY_EULER, dmVMath::Vector4(0, 0, 90, 0));
    dmVMath::Vector4 r = dmGui::GetNodeProperty(m_Scene, n, dmGui::PROPERTY_ROTATION);
    EXPECT_NEAR(q.getZ(), r.getZ(), 1e-5f);
    EXPECT_NEAR(q.getW(), r.getW(), 1e-5f);
    dmGui::SetNodeAlpha(m_Scene, n, 0.5f);
    // Reading a single component puts its value in both x and w of the result.
    dmVMath::Vector4 w = dmGui::GetNodePropertyHash(m_Scene, n, dmHashString64("color.w"));
    EXPECT_EQ(0.5f, w.getX());
    EXPECT_EQ(0.5f, w.getW());

    dmGui::SetNodeText(m_Scene, n, "hello");
    dmGui::HNode clone = 0;
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::CloneNode(m_Scene, n, &clone));
    // Different pointers mean the clone has its own text, which is why it outlives the source
    // below.
    EXPECT_NE(dmGui::GetNodeText(m_Scene, n), dmGui::GetNodeText(m_Scene, clone));
    dmGui::DeleteNode(m_Scene, n);
    EXPECT_STREQ("hello", dmGui::GetNodeText(m_Scene, clone));
}

// Custom properties: kept sorted as copies, found by key, replaced whole,
// deep-copied by clones; refusals keep the old set.
TEST_F(GuiTest, CustomPropertiesStoredFoundAndCloned)
{
    dmGui::HNode n = Box(0, 0, 10, 10);
    char text[] = "hero";
    dmGui::CustomProperty given[3];
    memset(given, 0, sizeof(given));
    given[0].m_Key = dmHashString64("z");
    given[0].m_Type = dmGui::CUSTOM_PROPERTY_TYPE_STRING;
    given[0].m_String = text;
    given[1].m_Key = dmHashString64("a");
    given[1].m_Type = dmGui::CUSTOM_PROPERTY_TYPE_NUMBER;
    given[1].m_Number = 2.5f;
    given[2].m_Key = dmHashString64("q");
    given[2].m_Type = dmGui::CUSTOM_PROPERTY_TYPE_QUAT;
    given[2].m_Vector[3] = 1.0f;
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::SetNodeCustomProperties(m_Scene, n, given, 3));
    text[0] = 'X'; // the node keeps its own copy

    dmGui::CustomProperty p;
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::GetNodeCustomProperty(m_Scene, n, dmHashString64("z"), &p));
    EXPECT_STREQ("hero", p.m_String);
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::GetNodeCustomProperty(m_Scene, n, dmHashString64("a"), &p));
    EXPECT_EQ(dmGui::CUSTOM_PROPERTY_TYPE_NUMBER, p.m_Type);
    EXPECT_EQ(2.5f, p.m_Number);
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::GetNodeCustomProperty(m_Scene, n, dmHashString64("q"), &p));
    EXPECT_EQ(1.0f, p.m_Vector[3]);
    EXPECT_EQ(dmGui::RESULT_RESOURCE_NOT_FOUND, dmGui::GetNodeCustomProperty(m_Scene, n, dmHashString64("b"), &p));

    dmGui::HNode clone = 0;
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::CloneNode(m_Scene, n, &clone));
    // Refusals leave the set as it was.
    dmGui::CustomProperty url = given[1];
    url.m_Type = (dmGui::CustomPropertyType)4;
    EXPECT_EQ(dmGui::RESULT_WRONG_TYPE, dmGui::SetNodeCustomProperties(m_Scene, n, &url, 1));
    // One entry over the limit, so the whole set is refused rather than cut to fit.
    std::vector<dmGui::CustomProperty> many(dmGui::MAX_CUSTOM_PROPERTY_COUNT + 1, given[1]);
    EXPECT_EQ(dmGui::RESULT_OUT_OF_RESOURCES, dmGui::SetNodeCustomProperties(m_Scene, n, many.data(), (uint32_t)many.size()));
    EXPECT_EQ(3u, dmGui::GetNodeCustomPropertyCount(m_Scene, n));

    ASSERT_EQ(dmGui::RESULT_OK, dmGui::SetNodeCustomProperties(m_Scene, n, 0, 0));
    EXPECT_EQ(dmGui::RESULT_RESOURCE_NOT_FOUND, dmGui::GetNodeCustomProperty(m_Scene, n, dmHashString64("z"), &p));
    dmGui::DeleteNode(m_Scene, n);
    // The source has been cleared and deleted by now, so the clone can answer only from its own
    // copy of the list and the string.
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::GetNodeCustomProperty(m_Scene, clone, dmHashString64("z"), &p));
    EXPECT_STREQ("hero", p.m_String);
    EXPECT_EQ(3u, dmGui::GetNodeCustomPropertyCount(m_Scene, clone));
}

// Custom nodes counting their updates.
struct CustomUpdates
{
    int m_Updates = 0;

    // Hands out the context as node data. Nothing is allocated per node, so Destroy has nothing to
    // free and Clone can share the pointer.
    static void* Create(void* context, dmGui::HScene, dmGui::HNode, uint32_t) { return context; }
    static void Destroy(void*, dmGui::HScene, dmGui::HNode, uint32_t, void*) {}
    static void* Clone(void*, dmGui::HScene, dmGui::HNode, uint32_t, void* data) { return data; }
    static void Update(void* context, dmGui::HScene, dmGui::HNode, uint32_t, void*, float)
    {
        ((CustomUpdates*)context)->m_Updates++;
    }
};

// Updates without node work skip the node walk; custom nodes, clones of them
// and deletions due that come after quiet updates are still served.
TEST_F(GuiTest, NodeWorkAfterQuietUpdates)
{
    DeleteScene();
    // Has to live as long as custom nodes use it as context; they are deleted before the test
    // ends.
    CustomUpdates custom;
    m_SceneParams.m_CreateCustomNodeCallback = CustomUpdates::Create;
    m_SceneParams.m_DestroyCustomNodeCallback = CustomUpdates::Destroy;
    m_SceneParams.m_CloneCustomNodeCallback = CustomUpdates::Clone;
    m_SceneParams.m_UpdateCustomNodeCallback = CustomUpdates::Update;
    m_SceneParams.m_CreateCustomNodeCallbackContext = &custom;
    m_Scene = dmGui::NewScene(m_Context, &m_SceneParams);
    dmGui::HNode box = Box(0, 0, 1, 1);
    dmGui::UpdateScene(m_Scene, 0.1f);
    dmGui::UpdateScene(m_Scene, 0.1f);

    dmGui::HNode spinner = dmGui::NewNode(m_Scene, dmVMath::Point3(0, 0, 0), dmVMath::Vector3(1, 1, 0), dmGui::NODE_TYPE_CUSTOM, 7);
    // The walk must resume for a custom node made after quiet updates, with one call per update.
    dmGui::UpdateScene(m_Scene, 0.1f);
    dmGui::UpdateScene(m_Scene, 0.1f);
    EXPECT_EQ(2, custom.m_Updates);
    dmGui::HNode clone = 0;
    ASSERT_EQ(dmGui::RESULT_OK, dmGui::CloneNode(m_Scene, spinner, &clone));
    dmGui::DeleteNode(m_Scene, spinner);
    dmGui::UpdateScene(m_Scene, 0.1f);
    EXPECT_EQ(3, custom.m_Updates) << "the clone is a custom node too";

    dmGui::DeleteNode(m_Scene, clone);
    // No custom node is left, so the count stays at 3 and the scene is quiet again before the next
    // kind of work.
    dmGui::UpdateScene(m_Scene, 0.1f);
    dmGui::UpdateScene(m_Scene, 0.1f);
    EXPECT_EQ(3, custom.m_Updates);
    // Only marks the box; the next update deletes it, and would miss it if it still skipped the
    // walk.
    dmGui::SetNodePendingDelete(m_Scene, box);
    dmGui::UpdateScene(m_Scene, 0.1f);
    EXPECT_FALSE(dmGui::IsNodeValid(m_Scene, box));
    EXPECT_EQ(0u, dmGui::GetNodeCount(m_Scene));
}
