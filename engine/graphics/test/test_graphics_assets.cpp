// Asset handles and the front-end checks on textures and render targets,
// over a recording adapter and hand-made record heads; and the table of
// pending asynchronous uploads.

#include <gtest/gtest.h>
#include <string.h>
#include <vector>

#include "assert_regex.h"
#include "captured_log.h"
#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"
#include "graphics_test_util.h"

using namespace dmGraphics;
using namespace graphicstest;

namespace
{
    // Adds nothing to GraphicsContext: the front-end functions under test read just this common
    // head, so no real device context is needed.
    struct TestContext : GraphicsContext
    {
    };

    // The context of the running test. SetUp sets it and TearDown clears it; TestGetContext hands
    // it to front-end calls that take no context.
    TestContext* g_TestContext = 0;

    // What reached the adapter, in call order. A call refused by the front end leaves no entry, so
    // the tests compare these lists to tell refused calls from forwarded ones.
    struct Recorded
    {
        std::vector<RenderTargetCreationParams> m_NewRenderTargets;
        std::vector<uint32_t>                   m_NewRenderTargetFlags;
        std::vector<uint32_t>                   m_BoundFaces;
        // Width and height alternate, two entries per call.
        std::vector<uint32_t>                   m_Sizes;
    } g_Recorded;

    // Takes the parameters by value and stores a copy, so they can be inspected after the call.
    // The result 77 marks a handle that came from the adapter, as opposed to the 0 of a refused
    // request.
    HRenderTarget RecordNewRenderTarget(HContext, uint32_t flags, const RenderTargetCreationParams params)
    {
        g_Recorded.m_NewRenderTargets.push_back(params);
        g_Recorded.m_NewRenderTargetFlags.push_back(flags);
        return 77;
    }

    void RecordSetRenderTarget(HContext, HRenderTarget, const RenderTargetBindingParams& params)
    {
        g_Recorded.m_BoundFaces.push_back(params.m_Face);
    }

    void RecordSetRenderTargetSize(HContext, HRenderTarget, uint32_t width, uint32_t height)
    {
        g_Recorded.m_Sizes.push_back(width);
        g_Recorded.m_Sizes.push_back(height);
    }

    // Just the three recorded functions are set. The rest stay null, so a test that reaches
    // another adapter function through this table needs a recorder for it first.
    GraphicsAdapterFunctionTable RecordingTable()
    {
        GraphicsAdapterFunctionTable table;
        memset(&table, 0, sizeof(table));
        table.m_NewRenderTarget = RecordNewRenderTarget;
        table.m_SetRenderTarget = RecordSetRenderTarget;
        table.m_SetRenderTargetSize = RecordSetRenderTargetSize;
        return table;
    }

    bool Supported() { return true; }
    HContext TestGetContext() { return g_TestContext; }

    // Static because the registry keeps the pointer beyond the test that registered it.
    GraphicsAdapter g_TestAdapter;

    // Shares one installed adapter among its tests, as installation happens once per process, but
    // gives each test a new context and an empty record.
    class Assets : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // Remembers the result across fixtures. If installation fails, the flag stays false
            // and the next test tries again.
            static bool installed = false;
            if (!installed)
            {
                // The family has to be set before InstallAdapter, which looks for the adapter by
                // it.
                g_TestAdapter.m_AdapterFamily = ADAPTER_FAMILY_VENDOR;
                RegisterGraphicsAdapter(&g_TestAdapter, Supported, RecordingTable, TestGetContext, 0);
                installed = InstallAdapter(ADAPTER_FAMILY_VENDOR);
            }
            ASSERT_TRUE(installed);
            m_Context = new TestContext();
            // These limits decide which sizes are refused below: 4096 is the largest side, so 8192
            // and 5000 are too large.
            m_Context->m_ContextLimits.m_MaxTextureSize2D = 4096;
            m_Context->m_ContextLimits.m_MaxFramebufferWidth = 4096;
            m_Context->m_ContextLimits.m_MaxFramebufferHeight = 4096;
            g_TestContext = m_Context;
            // Starts from empty lists, since the tests compare exact counts and contents.
            g_Recorded = Recorded();
        }

        void TearDown() override
        {
            // Cleared before the delete, so that TestGetContext cannot hand out a deleted context.
            g_TestContext = 0;
            delete m_Context;
        }

        // Stores the pointer and gives a handle for it. The texture remains the test's own and has
        // to be deleted there.
        HTexture AddTexture(Texture* texture)
        {
            return InsertAsset(m_Context, texture, ASSET_TYPE_TEXTURE);
        }

        HRenderTarget AddRenderTarget(RenderTarget* render_target)
        {
            return InsertAsset(m_Context, render_target, ASSET_TYPE_RENDER_TARGET);
        }

        // Frees the slot and makes the handle stale, but does not delete the object behind it.
        void Release(HAssetHandle handle)
        {
            ReleaseAsset(m_Context, handle);
        }

        TestContext* m_Context;
    };

    // Gives the fields different values, so that a getter reading the wrong field shows up: an 8 x
    // 4 texture has the original size 16 x 8, 3 mipmaps, 6 pages and a resource size of 1234.
    Texture* MakeTexture(uint16_t width, uint16_t height)
    {
        Texture* texture = new Texture();
        texture->m_Type = TEXTURE_TYPE_2D;
        texture->m_Width = width;
        texture->m_Height = height;
        texture->m_Depth = 1;
        texture->m_OriginalWidth = width * 2;
        texture->m_OriginalHeight = height * 2;
        texture->m_MipMapCount = 3;
        texture->m_PageCount = 6;
        texture->m_UsageHintFlags = TEXTURE_USAGE_FLAG_SAMPLE | TEXTURE_USAGE_FLAG_COLOR;
        texture->m_NumTextureIds = 1;
        texture->m_ResourceSize = 1234;
        // Zero means no upload is pending, which the status query reports as TEXTURE_STATUS_OK.
        texture->m_DataState.store(0);
        return texture;
    }
}

// A handle holds the slot index in bits 0 to 15, a version in bits 16 to 31 and the asset type
// from bit 32 up: 1 for a texture, 2 for a render target. The cases spoil one part at a time and
// expect the getters to answer 0 instead of failing.
TEST_F(Assets, HandleValidation)
{
    Texture* first = MakeTexture(8, 4);
    HTexture stale = AddTexture(first);
    Release(stale);
    Texture* texture = MakeTexture(8, 4);
    HTexture valid = AddTexture(texture); // takes the released slot with a new version
    // Same index but a different handle: the version is what tells the new texture from the
    // released one in the same slot.
    ASSERT_EQ(stale & 0xFFFF, valid & 0xFFFF);
    ASSERT_NE(stale, valid);

    // Index and version without the type, so that the cases can put another type in front of a
    // live slot.
    const uint64_t low = valid & 0xFFFFFFFFULL;
    struct Case
    {
        const char* m_Name;
        uint64_t    m_Handle;
        bool        m_Valid;
    };
    const Case cases[] = {
        {"valid", valid, true},
        {"zero", 0, false},
        {"stale version", stale, false},
        {"type bits 3", (3ULL << 32) | low, false},
        {"type none", low, false},
        {"render-target type", (2ULL << 32) | low, false},
        {"2^53", 1ULL << 53, false},
        {"2^53 with a live slot", (1ULL << 53) | (1ULL << 32) | low, false},
        {"above 2^53", ~0ULL, false},
        {"low bits zero", 1ULL << 32, false},
        {"low bits all set", (1ULL << 32) | 0xFFFFFFFFULL, false},
        {"index beyond capacity", (1ULL << 32) | (low & 0xFFFF0000ULL) | 0x1234, false},
        {"empty slot", (1ULL << 32) | (low & 0xFFFF0000ULL) | 3, false},
    };
    for (const Case& c : cases)
    {
        // Validity is judged for the type written in the handle, so the type is checked as well
        // before the handle counts as a texture.
        const bool texture_type = GetAssetType(c.m_Handle) == ASSET_TYPE_TEXTURE;
        EXPECT_EQ(c.m_Valid, IsAssetHandleValid(m_Context, c.m_Handle) && texture_type) << c.m_Name;
        // An invalid handle reads as width 0 and size 0, so callers get a harmless value and no
        // assertion.
        EXPECT_EQ(c.m_Valid ? 8 : 0, GetTextureWidth(m_Context, c.m_Handle)) << c.m_Name;
        EXPECT_EQ(c.m_Valid ? 1234u : 0u, GetTextureResourceSize(m_Context, c.m_Handle)) << c.m_Name;
        EXPECT_EQ(0u, GetRenderTargetSampleCount(m_Context, c.m_Handle)) << c.m_Name; // never a render target
    }

    EXPECT_EQ(TEXTURE_TYPE_2D, GetTextureType(m_Context, valid));
    EXPECT_EQ(4, GetTextureHeight(m_Context, valid));
    EXPECT_EQ(1, GetTextureDepth(m_Context, valid));
    EXPECT_EQ(16, GetOriginalTextureWidth(m_Context, valid));
    EXPECT_EQ(8, GetOriginalTextureHeight(m_Context, valid));
    EXPECT_EQ(3, GetTextureMipmapCount(m_Context, valid));
    EXPECT_EQ(TEXTURE_USAGE_FLAG_SAMPLE | TEXTURE_USAGE_FLAG_COLOR, GetTextureUsageHintFlags(m_Context, valid));
    EXPECT_EQ(6, GetTexturePageCount(valid)); // through the installed adapter's context
    EXPECT_EQ(0, GetTexturePageCount(stale));

    // The count is returned in 8 bits and stops at the maximum: 300 gives 255, not the 44 that
    // cutting off the upper bits would leave.
    texture->m_NumTextureIds = 300;
    EXPECT_EQ(255, GetNumTextureHandles(m_Context, valid));
    EXPECT_EQ((uint32_t)TEXTURE_STATUS_OK, GetTextureStatusFlags(m_Context, valid));
    // A non-zero state, here bit 5, turns the status into pending.
    texture->m_DataState.store(1u << 5);
    EXPECT_EQ((uint32_t)TEXTURE_STATUS_DATA_PENDING, GetTextureStatusFlags(m_Context, valid));

    // The test owns both textures. The second is still registered, so no lookup may follow its
    // deletion.
    delete first;
    delete texture;
}

TEST_F(Assets, HandlesUnderTheAssetLock)
{
    // With a lock (asynchronous uploads) lookups take and release it.
    m_Context->m_AssetHandleContainerMutex = dmMutex::New();
    Texture* texture = MakeTexture(2, 2);
    HTexture handle = AddTexture(texture);
    EXPECT_TRUE(IsAssetHandleValid(m_Context, handle));
    EXPECT_EQ(2, GetTextureWidth(m_Context, handle));
    // TryLock does not wait, so the check itself cannot block. Its success takes the mutex, which
    // must be unlocked before it is deleted.
    EXPECT_TRUE(dmMutex::TryLock(m_Context->m_AssetHandleContainerMutex));
    dmMutex::Unlock(m_Context->m_AssetHandleContainerMutex);
    dmMutex::Delete(m_Context->m_AssetHandleContainerMutex);
    // The context lives on until TearDown and must not keep a pointer to a deleted mutex.
    m_Context->m_AssetHandleContainerMutex = 0;
    delete texture;
}

// Reads a hand-filled render target through its handle: the texture, size, sample count and type
// per attachment, then what the queries answer for a wrong type and a released handle.
TEST_F(Assets, RenderTargetQueries)
{
    RenderTarget* rt = new RenderTarget();
    // These are arbitrary numbers, not registered textures: the query returns the stored handle
    // without looking it up.
    rt->m_ColorAttachmentTextures[0] = 101;
    rt->m_ColorAttachmentTextures[1] = 102;
    // Set for colour 1 alone. Where a resolve texture exists the query prefers it, giving 202 and
    // not 102; colour 0 has none and gives its attachment, 101.
    rt->m_ColorAttachmentResolveTextures[1] = 202;
    rt->m_DepthStencilAttachmentTexture = 300;
    rt->m_StencilAttachmentTexture = 301;
    rt->m_ColorTextureParams[0].m_Width = 64;
    rt->m_ColorTextureParams[0].m_Height = 32;
    rt->m_DepthStencilTextureParams.m_Width = 16;
    rt->m_DepthStencilTextureParams.m_Height = 8;
    rt->m_StencilTextureParams.m_Width = 4;
    rt->m_StencilTextureParams.m_Height = 2;
    // Zero stands for no multisampling and is reported as 1 sample below.
    rt->m_SampleCount = 0;
    rt->m_TextureType = TEXTURE_TYPE_CUBE_MAP;
    HRenderTarget handle = AddRenderTarget(rt);

    EXPECT_EQ(101u, GetRenderTargetTexture(m_Context, handle, BUFFER_TYPE_COLOR0_BIT));
    EXPECT_EQ(202u, GetRenderTargetTexture(m_Context, handle, BUFFER_TYPE_COLOR1_BIT)); // second texture wins
    EXPECT_EQ(0u, GetRenderTargetTexture(m_Context, handle, BUFFER_TYPE_COLOR2_BIT));
    EXPECT_EQ(300u, GetRenderTargetTexture(m_Context, handle, BUFFER_TYPE_DEPTH_BIT)); // combined
    EXPECT_EQ(301u, GetRenderTargetTexture(m_Context, handle, BUFFER_TYPE_STENCIL_BIT));
    // The query takes a single buffer type. A mask of two names no attachment and gives 0.
    EXPECT_EQ(0u, GetRenderTargetTexture(m_Context, handle, (BufferType)(BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT)));

    // Starting from 9, a value found in no attachment, shows that the query writes both outputs.
    uint32_t w = 9, h = 9;
    GetRenderTargetSize(m_Context, handle, BUFFER_TYPE_COLOR0_BIT, w, h);
    EXPECT_EQ(64u, w);
    EXPECT_EQ(32u, h);
    GetRenderTargetSize(m_Context, handle, BUFFER_TYPE_DEPTH_BIT, w, h);
    EXPECT_EQ(16u, w);
    EXPECT_EQ(8u, h);
    GetRenderTargetSize(m_Context, handle, BUFFER_TYPE_STENCIL_BIT, w, h);
    EXPECT_EQ(4u, w);
    EXPECT_EQ(2u, h);
    // 64 is the bit after the six buffer types. The query still writes its outputs, setting both
    // to 0.
    GetRenderTargetSize(m_Context, handle, (BufferType)64, w, h);
    EXPECT_EQ(0u, w);
    EXPECT_EQ(0u, h);

    EXPECT_EQ(1u, GetRenderTargetSampleCount(m_Context, handle));
    EXPECT_EQ(TEXTURE_TYPE_CUBE_MAP, GetRenderTargetTextureType(m_Context, handle));

    // A render-target handle names no texture, and the reverse.
    const HTexture as_texture = (handle & 0xFFFFFFFFULL) | (1ULL << 32);
    // The low 32 bits name a live slot, but the object there was stored as a render target, so the
    // handle fails as a texture while the original still works.
    EXPECT_FALSE(IsAssetHandleValid(m_Context, as_texture));
    EXPECT_EQ(0, GetTextureWidth(m_Context, as_texture));
    EXPECT_TRUE(IsAssetHandleValid(m_Context, handle));

    Release(handle);
    GetRenderTargetSize(m_Context, handle, BUFFER_TYPE_COLOR0_BIT, w, h);
    EXPECT_EQ(0u, w);
    // A stale handle yields the default type 2D, although the object still exists and says
    // cubemap.
    EXPECT_EQ(TEXTURE_TYPE_2D, GetRenderTargetTextureType(m_Context, handle));
    delete rt;
}

namespace
{
    // Builds square attachments from two edge lengths. Unequal lengths break the equal-size rule.
    // The type and layer count of each attachment are left out, since filling them in is the front
    // end's task.
    RenderTargetCreationParams CubeParams(uint16_t color, uint16_t depth)
    {
        RenderTargetCreationParams params;
        params.m_TextureType = TEXTURE_TYPE_CUBE_MAP;
        params.m_ColorBufferParams[0].m_Width = color;
        params.m_ColorBufferParams[0].m_Height = color;
        params.m_DepthBufferParams.m_Width = depth;
        params.m_DepthBufferParams.m_Height = depth;
        return params;
    }
}

// Follows requests through NewRenderTarget: bad ones return 0 and log, and must not reach the
// recorder; good ones return its 77.
TEST_F(Assets, NewRenderTargetChecks)
{
    const uint32_t color_depth = BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT;
    {
        CapturedLog log;
        // Both attachments are square, 256 and 128, so it is the difference between them that is
        // refused.
        EXPECT_EQ(0u, NewRenderTarget(m_Context, color_depth, CubeParams(256, 128)));
        EXPECT_TRUE(Contains(log.Text(), "Cubemap render target attachments must be non-zero, square, and equally sized."));
    }
    {
        CapturedLog log;
        RenderTargetCreationParams params = CubeParams(256, 256);
        // Makes colour 256 x 128. Depth is not requested here, so the missing squareness alone
        // causes the refusal.
        params.m_ColorBufferParams[0].m_Height = 128;
        EXPECT_EQ(0u, NewRenderTarget(m_Context, BUFFER_TYPE_COLOR0_BIT, params));
        EXPECT_TRUE(Contains(log.Text(), "Cubemap render target attachments"));
    }
    EXPECT_TRUE(g_Recorded.m_NewRenderTargets.empty());

    EXPECT_EQ(77u, NewRenderTarget(m_Context, color_depth, CubeParams(256, 256)));
    ASSERT_EQ(1u, g_Recorded.m_NewRenderTargets.size());
    // A reference into the vector, valid until the next recorded call adds an element. The refused
    // requests below add none; a successful one placed before the last use of cube could leave it
    // dangling.
    const RenderTargetCreationParams& cube = g_Recorded.m_NewRenderTargets[0];
    EXPECT_EQ(TEXTURE_TYPE_CUBE_MAP, cube.m_ColorBufferCreationParams[0].m_Type);
    // Six layers, one per cube face. CubeParams did not set them, so they were added on the way to
    // the adapter.
    EXPECT_EQ(6, cube.m_ColorBufferCreationParams[0].m_LayerCount);
    EXPECT_EQ(6, cube.m_ColorBufferParams[0].m_LayerCount);
    EXPECT_EQ(TEXTURE_TYPE_CUBE_MAP, cube.m_DepthBufferCreationParams.m_Type);
    EXPECT_EQ(6, cube.m_DepthBufferParams.m_LayerCount);
    // Only attachments named in the flags are turned into cubemaps; colour 1 and stencil keep
    // their default.
    EXPECT_EQ(TEXTURE_TYPE_2D, cube.m_ColorBufferCreationParams[1].m_Type); // not requested
    EXPECT_EQ(TEXTURE_TYPE_2D, cube.m_StencilBufferCreationParams.m_Type);

    // Unsupported types.
    for (int32_t type : {(int32_t)TEXTURE_TYPE_2D_ARRAY, (int32_t)TEXTURE_TYPE_IMAGE_2D, (int32_t)TEXTURE_TYPE_3D})
    {
        CapturedLog log;
        RenderTargetCreationParams params;
        params.m_TextureType = (TextureType)type;
        EXPECT_EQ(0u, NewRenderTarget(m_Context, BUFFER_TYPE_COLOR0_BIT, params));
        // Built from the literal function, because a type without a literal, such as
        // TEXTURE_TYPE_3D, appears in the message as the placeholder.
        std::string expected = std::string("Render target texture type ") + GetTextureTypeLiteral((TextureType)type) + " is not supported.";
        EXPECT_TRUE(Contains(log.Text(), expected)) << type;
    }

    // Larger than the device takes: refused, not passed on.
    {
        CapturedLog log;
        RenderTargetCreationParams params;
        // One side over the limit is enough: 8192 exceeds 4096 while 16 does not.
        params.m_ColorBufferParams[0].m_Width = 8192;
        params.m_ColorBufferParams[0].m_Height = 16;
        EXPECT_EQ(0u, NewRenderTarget(m_Context, BUFFER_TYPE_COLOR0_BIT, params));
        EXPECT_TRUE(Contains(log.Text(), "Render target size 8192 x 16 exceeds the device maximum of 4096 x 4096."));
    }
    EXPECT_EQ(1u, g_Recorded.m_NewRenderTargets.size());

    // A 2D render target is passed on unchanged.
    RenderTargetCreationParams params;
    params.m_ColorBufferParams[0].m_Width = 100;
    params.m_ColorBufferParams[0].m_Height = 50;
    EXPECT_EQ(77u, NewRenderTarget(m_Context, BUFFER_TYPE_COLOR0_BIT, params));
    ASSERT_EQ(2u, g_Recorded.m_NewRenderTargets.size());
    // Compares raw bytes, so a layer count or type filled in as for a cubemap would be noticed.
    EXPECT_EQ(0, memcmp(&params, &g_Recorded.m_NewRenderTargets[1], sizeof(params)));
}

// Checks which bind and resize calls pass the front end, using one flat and one cubemap render
// target, then compares the recorder's lists with the accepted calls.
TEST_F(Assets, RenderTargetBindingAndSize)
{
    RenderTarget* flat = new RenderTarget();
    flat->m_TextureType = TEXTURE_TYPE_2D;
    RenderTarget* cube = new RenderTarget();
    cube->m_TextureType = TEXTURE_TYPE_CUBE_MAP;
    HRenderTarget flat_handle = AddRenderTarget(flat);
    HRenderTarget cube_handle = AddRenderTarget(cube);

    RenderTargetBindingParams binding;
    SetRenderTarget(m_Context, 0, binding); // face 0 on the window
    // The same binding is reused, so face 2 also applies to the window and the flat target below,
    // where it is refused.
    binding.m_Face = 2;
    SetRenderTarget(m_Context, cube_handle, binding);
    {
        CapturedLog log;
        SetRenderTarget(m_Context, 0, binding);
        SetRenderTarget(m_Context, flat_handle, binding);
        // Faces run from 0 to 5, so 6 is the first invalid one even on a cubemap.
        binding.m_Face = 6;
        SetRenderTarget(m_Context, cube_handle, binding);
        std::string text = log.Text();
        EXPECT_TRUE(Contains(text, "A cubemap face can only be selected on a cubemap render target."));
        EXPECT_TRUE(Contains(text, "Invalid cubemap render-target face: 6."));
    }
    // Five binds were made, and the two accepted ones arrive with faces 0 and 2.
    EXPECT_EQ((std::vector<uint32_t>{0, 2}), g_Recorded.m_BoundFaces);

    SetRenderTargetSize(m_Context, cube_handle, 64, 64);
    SetRenderTargetSize(m_Context, flat_handle, 64, 32);
    {
        CapturedLog log;
        SetRenderTargetSize(m_Context, cube_handle, 64, 32);
        SetRenderTargetSize(m_Context, flat_handle, 5000, 32);
        std::string text = log.Text();
        EXPECT_TRUE(Contains(text, "Cubemap render target dimensions must be square."));
        EXPECT_TRUE(Contains(text, "Render target size 5000 x 32 exceeds the device maximum"));
    }
    // Two accepted calls, 64 x 64 and 64 x 32. The second size is fine for the flat target and
    // refused for the cubemap.
    EXPECT_EQ((std::vector<uint32_t>{64, 64, 64, 32}), g_Recorded.m_Sizes);
    delete flat;
    delete cube;
}

// Uploads in progress are kept in a table and named by index. Free indices are handed out in
// rising order at first, and the table grows in steps of 64.
TEST(SetTextureAsyncState, PoolGrowsAndReusesIndices)
{
    SetTextureAsyncState state;
    InitializeSetTextureAsyncState(state);

    TextureParams params;
    params.m_Width = 7;
    // 65 entries, one more than a step holds, so the last push has to grow the table to 128 while
    // the indices continue without a gap.
    for (uint16_t i = 0; i < 65; ++i)
    {
        params.m_MipMap = i % 4;
        EXPECT_EQ(i, PushSetTextureAsyncState(state, 1000 + i, params, 0, (void*)(uintptr_t)i));
    }
    EXPECT_EQ(128u, state.m_Indices.Capacity());
    EXPECT_EQ(128u, state.m_Params.Size());

    // Entry 64 is the first after the growth. Its values follow from the loop: texture 1000 + 64,
    // mipmap 64 % 4 = 0 and the index itself as user data.
    SetTextureAsyncParams entry = GetSetTextureAsyncParams(state, 64);
    EXPECT_EQ(1064u, entry.m_Texture);
    EXPECT_EQ(7, entry.m_Params.m_Width);
    EXPECT_EQ(0, entry.m_Params.m_MipMap);
    EXPECT_EQ((void*)(uintptr_t)64, entry.m_UserData);

    // The last index returned is handed out next.
    ReturnSetTextureAsyncIndex(state, 3);
    ReturnSetTextureAsyncIndex(state, 10);
    EXPECT_EQ(10, PushSetTextureAsyncState(state, 1, params, 0, 0));
    EXPECT_EQ(3, PushSetTextureAsyncState(state, 1, params, 0, 0));

    // Textures waiting for deletion are kept in a list of their own, which also has to grow at the
    // 65th entry.
    for (uint32_t i = 0; i < 65; ++i)
        PushSetTextureAsyncDeleteTexture(state, i);
    EXPECT_EQ(65u, state.m_PostDeleteTextures.Size());
    EXPECT_EQ(128u, state.m_PostDeleteTextures.Capacity());

    // Ends what InitializeSetTextureAsyncState began and leaves the mutex pointer null.
    ResetSetTextureAsyncState(state);
    EXPECT_EQ(nullptr, state.m_Mutex);
}

TEST(SetTextureAsyncStateDeathTest, IndexOutsideTheTable)
{
    SetTextureAsyncState state;
    InitializeSetTextureAsyncState(state);
    PushSetTextureAsyncState(state, 1, TextureParams(), 0, 0);
    // After one push the table has not yet grown to hold index 64; in the test above it took the
    // 65th push. The assertion fires in the child, so the parent still resets its own state.
    EXPECT_DEATH(GetSetTextureAsyncParams(state, 64), AssertRegex("i < Size()"));
    ResetSetTextureAsyncState(state);
}
