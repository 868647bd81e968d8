// The OpenGL ES adapter on Mesa, headless: installation, context creation
// with the asynchronous-upload self-test, uploads on the job worker read
// back through a framebuffer, deferred deletion, clears, and the refusal of
// sizes the device cannot hold. Every test runs inside one frame of the
// application shell, with the window layer's GL context current.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string.h>
#include <vector>

#include "captured_log.h"
#include "dlib/dmtime.h"
#include "dlib/job_thread.h"
#include "graphics/graphics.h"
#include "graphics/graphics_adapter.h"
#include "graphics/opengl/graphics_opengl_private.h"
#include "graphics_test_util.h"
#include "opengl_frame.h"

using namespace dmGraphics;
using namespace graphicstest;

namespace
{
    // Starts one worker and no more. WorkerGate can then hold up the whole queue with a single
    // job, and DrainWorker can conclude from one job's start that the earlier ones are done.
    JobContext* NewJobs()
    {
        JobSystemParams params = {"gfxjob", 1};
        return JobSystemCreate(&params);
    }

    // Holds the one job worker until released, so queued work stays queued.
    struct WorkerGate
    {
        // Set by the test thread to let the worker go; atomic because the worker polls it.
        std::atomic<int> m_Open{0};
        // Set by the worker when it reaches the gate, which is how Close knows that the queue is
        // blocked.
        std::atomic<int> m_Entered{0};
        // Optional second way to open, evaluated on the worker, for a test whose own thread is
        // busy inside a call and cannot set m_Open.
        std::function<bool()> m_OpenWhen;

        // The job body, run on the worker. It reports its arrival before it starts to wait,
        // otherwise Close would wait for a worker that is waiting for the test. The passes are
        // counted, so a test that never opens the gate ends with a failure and not a hang.
        static int32_t Process(JobContext*, HJob, void* context, void*)
        {
            WorkerGate* gate = (WorkerGate*)context;
            gate->m_Entered.store(1);
            for (int i = 0; i < 100000 && !gate->m_Open.load(); ++i)
            {
                // The function is tested before it is called, since calling an empty std::function
                // throws.
                if (gate->m_OpenWhen && gate->m_OpenWhen())
                    break;
                dmTime::Sleep(100);
            }
            return 0;
        }

        // Queues the gate and returns once the worker is inside it, so what is pushed afterwards
        // cannot start until the gate opens. The job holds a plain pointer to the gate, which
        // therefore has to outlive the job.
        void Close(JobContext* jobs)
        {
            // Passing this here is what Process receives as its context.
            JobDesc desc = {Process, 0, this, 0};
            JobSystemPushJob(jobs, JobSystemCreateJob(jobs, &desc));
            for (int i = 0; i < 100000 && !m_Entered.load(); ++i)
                dmTime::Sleep(100);
        }
    };

    // Waits until every job pushed so far has been processed.
    void DrainWorker(JobContext* jobs)
    {
        // The marker is opened in advance, so its job does not wait. It is last in the queue of a
        // single worker, so its arrival shows that the jobs ahead of it have been processed.
        WorkerGate marker;
        marker.m_Open.store(1);
        marker.Close(jobs);
        JobSystemUpdate(jobs, 0);
    }

    // Updates the job system from the calling thread before each look at the condition, so a
    // completion delivered by an update is seen in the same pass. Returns false when the passes
    // run out, which callers turn into a test failure.
    template <typename Condition>
    bool PumpUntil(JobContext* jobs, Condition condition)
    {
        for (int i = 0; i < 100000; ++i)
        {
            JobSystemUpdate(jobs, 0);
            if (condition())
                return true;
            dmTime::Sleep(100);
        }
        return false;
    }

    // Records which textures were completed and in what order. Comparing the list with a
    // one-element vector therefore checks the handle and also that the callback came exactly once.
    // It is passed as plain user data and must live until the callback has run.
    struct Completions
    {
        std::vector<HTexture> m_Textures;
        static void Callback(HTexture texture, void* user_data)
        {
            ((Completions*)user_data)->m_Textures.push_back(texture);
        }
    };

    // Fields other than the size keep their defaults. The result is 0 when the adapter refuses the
    // size, so tests that go on to use the texture rely on a small one.
    HTexture New2DTexture(HContext context, uint16_t width, uint16_t height)
    {
        TextureCreationParams params;
        params.m_Width = width;
        params.m_Height = height;
        return NewTexture(context, params);
    }

    // Describes one upload to mip level 0 unless the caller changes it. The pixel pointer is
    // stored as it is, so the caller's buffer has to stay alive for as long as the params refer to
    // it. size counts the bytes of one slice, which for a cube map is one face.
    TextureParams Upload(TextureFormat format, uint16_t width, uint16_t height, const void* data, uint32_t size)
    {
        TextureParams params;
        params.m_Format = format;
        params.m_Width = width;
        params.m_Height = height;
        params.m_Data = data;
        params.m_DataSize = size;
        params.m_MinFilter = TEXTURE_FILTER_NEAREST;
        params.m_MagFilter = TEXTURE_FILTER_NEAREST;
        return params;
    }

    // Steps by 7 modulo 256; as 7 is odd, no value repeats within 256 bytes, so a shifted or
    // swapped row shows up in a comparison. Seed 3 gives 3, 10, 17 and so on, and another seed
    // gives data that can be told apart from it.
    std::vector<uint8_t> Pattern(uint32_t count, uint8_t seed)
    {
        std::vector<uint8_t> bytes(count);
        for (uint32_t i = 0; i < count; ++i)
            bytes[i] = (uint8_t)(seed + i * 7);
        return bytes;
    }
}

// Follows one context from installation to deletion and compares what it reports with GL itself
// where GL can be asked.
TEST(OpenGL, InstallsAndCreatesTheContext)
{
    RunInFrame([](dmPlatform::HWindow window) {
        EXPECT_TRUE(Contains(InstallLog(), "Installed graphics device 'ADAPTER_FAMILY_OPENGL'"));
        EXPECT_EQ(ADAPTER_FAMILY_OPENGL, GetInstalledAdapterFamily());

        JobContext* jobs = NewJobs();
        // Capturing starts before the creation, because the self-test and the device information
        // are logged during it.
        CapturedLog log;
        // The second flag is what asks for the device and feature lines looked for in the text
        // below.
        HContext context = NewGLContext(window, jobs, CONTEXT_PARAMS_FLAG_VERIFY_GRAPHICS_CALLS | CONTEXT_PARAMS_FLAG_PRINT_DEVICE_INFO);
        std::string text = log.Text();
        ASSERT_NE(nullptr, context);
        OpenGLContext* gl = (OpenGLContext*)context;

        // The self-test passed: uploads stay on the worker, with both locks.
        EXPECT_TRUE(gl->m_AsyncProcessingSupport);
        // The locks go with worker uploads: WithoutAJobContextUploadsRunHere expects both to be
        // null.
        EXPECT_NE(nullptr, gl->m_AssetHandleContainerMutex);
        EXPECT_NE(nullptr, gl->m_GLHandlesMutex);
        EXPECT_FALSE(Contains(text, "Fallback to single thread processing"));
        EXPECT_TRUE(Contains(text, "Device: OpenGL"));
        EXPECT_TRUE(Contains(text, "  CONTEXT_FEATURE_TEXTURE_ARRAY"));

        EXPECT_EQ(nullptr, NewGLContext(window, jobs)); // one context at a time
        // The refused second creation must leave the first context installed.
        EXPECT_EQ(context, (HContext)g_Context);

        uint16_t major = 0, minor = 0;
        GetAdapterVersion(context, &major, &minor);
        EXPECT_EQ(3, major);
        GLint max_size = 0;
        // Asked from GL directly, so the adapter's two ways of reporting the limit are held to the
        // driver's value and not to a constant.
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
        EXPECT_EQ((uint32_t)max_size, GetMaxTextureSize(context));
        GraphicsContextLimits limits;
        GetGraphicsContextLimits(context, &limits);
        EXPECT_EQ((uint32_t)max_size, limits.m_MaxTextureSize2D);
        EXPECT_GT(limits.m_MaxTextureArrayLayers, 0u);
        EXPECT_GT(limits.m_MaxUniformBufferRange, 0u);

        EXPECT_TRUE(IsTextureFormatSupported(context, TEXTURE_FORMAT_RGB_ETC1));
        EXPECT_TRUE(IsTextureFormatSupported(context, TEXTURE_FORMAT_RG32F));
        EXPECT_TRUE(IsTextureFormatSupported(context, TEXTURE_FORMAT_RGBA_ETC2)); // from the compressed-format list
        EXPECT_FALSE(IsTextureFormatSupported(context, TEXTURE_FORMAT_STENCIL));
        EXPECT_TRUE(IsContextFeatureSupported(context, CONTEXT_FEATURE_VSYNC));
        EXPECT_TRUE(IsContextFeatureSupported(context, CONTEXT_FEATURE_TEXTURE_ARRAY));
        EXPECT_TRUE(IsContextFeatureSupported(context, CONTEXT_FEATURE_BC_ARRAY_TEXTURES));
        EXPECT_FALSE(IsContextFeatureSupported(context, CONTEXT_FEATURE_COMPUTE_SHADER));
        TextureFilter min_filter, mag_filter;
        GetDefaultTextureFilters(context, min_filter, mag_filter);
        EXPECT_EQ(TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST, min_filter);
        EXPECT_EQ(0u, GetDisplayDpi(context));

        // Extensions: exact names only.
        ASSERT_GT(GetNumSupportedExtensions(context), 1u);
        const char* first = GetSupportedExtension(context, 0);
        EXPECT_TRUE(g_functions.m_IsExtensionSupported(context, first));
        // Two real names joined by a space would be found by a plain substring search in a
        // space-separated list. Only a comparison of whole names refuses it.
        std::string two = std::string(first) + " " + GetSupportedExtension(context, 1);
        EXPECT_FALSE(g_functions.m_IsExtensionSupported(context, two.c_str()));
        // An empty string is a substring of any text, so it needs its own refusal.
        EXPECT_FALSE(g_functions.m_IsExtensionSupported(context, ""));
        EXPECT_FALSE(g_functions.m_IsExtensionSupported(context, "GL_no_such_extension"));

        // The context goes before the job system, as its deletion may still have to deal with
        // queued uploads; the tests below keep the same order.
        DeleteContext(context);
        EXPECT_EQ(nullptr, g_Context);
        JobSystemDestroy(jobs);
    });
}

// The window's GL context outlives the graphics context (an engine reboot
// draws with it again): what creation made in it goes with the deletion.
TEST(OpenGL, DeletionGivesItsGLNamesBackToTheWindowContext)
{
    RunInFrame([](dmPlatform::HWindow window) {
        HContext context = NewGLContext(window);
        ASSERT_NE(nullptr, context);
        OpenGLContext* gl = (OpenGLContext*)context;
        // The GL name is copied out first, since gl must not be read once the context has been
        // deleted.
        GLuint vertex_array = GetGLHandle(gl, gl->m_VertexArrayHandle);
        // Without the bind the next check would fail: GL does not count a generated name as a
        // vertex array until it has been bound once.
        glBindVertexArray(vertex_array); // as the first draw does
        EXPECT_TRUE(glIsVertexArray(vertex_array));
        DeleteContext(context);
        // The window's GL context is still current here, so GL can be asked about the name after
        // the graphics context has gone.
        EXPECT_FALSE(glIsVertexArray(vertex_array));
    });
}

// Takes a texture through its normal life: queued upload, completion, readback, deletion on the
// worker.
TEST(OpenGL, AsynchronousUploadReadsBackExactly)
{
    RunInFrame([](dmPlatform::HWindow window) {
        JobContext* jobs = NewJobs();
        HContext context = NewGLContext(window, jobs);
        ASSERT_NE(nullptr, context);

        HTexture texture = New2DTexture(context, 4, 4);
        ASSERT_EQ(ASSET_TYPE_TEXTURE, GetAssetType(texture));
        // 4 x 4 pixels of 4 bytes, hence the 64 passed as the size.
        const std::vector<uint8_t> pixels = Pattern(4 * 4 * 4, 3);
        Completions completions;
        // OK here says that the upload was accepted. That it has finished is known from the
        // callback, which the next line waits for.
        EXPECT_EQ(TEXTURE_RESULT_OK, SetTextureAsync(context, texture, Upload(TEXTURE_FORMAT_RGBA, 4, 4, pixels.data(), 64),
                                                     Completions::Callback, &completions));
        ASSERT_TRUE(PumpUntil(jobs, [&] { return !completions.m_Textures.empty(); }));
        EXPECT_EQ((std::vector<HTexture>{texture}), completions.m_Textures);
        EXPECT_EQ((uint32_t)TEXTURE_STATUS_OK, GetTextureStatusFlags(context, texture));
        EXPECT_EQ(4, GetTextureWidth(context, texture));
        EXPECT_EQ(1, GetTextureMipmapCount(context, texture));
        // 64 bytes of pixels plus a fixed 160 per texture; TwoMipLevelsPendTogether shows that the
        // 160 is not added again for a second level.
        EXPECT_EQ(64u + 160u, GetTextureResourceSize(context, texture));

        // Read back from the GL texture itself, so a completion without the actual transfer would
        // be noticed.
        EXPECT_EQ(pixels, ReadTexture(TextureGLName(texture), 4, 4));

        DeleteTexture(context, texture);
        // The deletion also runs on the worker, so the handle is certain to be invalid only after
        // the queue has drained.
        DrainWorker(jobs);
        EXPECT_FALSE(IsAssetHandleValid(context, texture));
        DeleteTexture(context, texture); // already gone: nothing happens

        DeleteContext(context);
        JobSystemDestroy(jobs);
    });
}

// Holds an upload back while its texture is deleted, to show that the deletion is put off until
// the upload has landed.
TEST(OpenGL, DeletionWaitsForThePendingUpload)
{
    RunInFrame([](dmPlatform::HWindow window) {
        JobContext* jobs = NewJobs();
        HContext context = NewGLContext(window, jobs);
        ASSERT_NE(nullptr, context);

        HTexture texture = New2DTexture(context, 4, 4);
        const std::vector<uint8_t> pixels = Pattern(64, 11);
        Completions completions;
        WorkerGate gate;
        // The gate closes before the upload is queued; otherwise the worker could finish first and
        // the pending status below would depend on timing.
        gate.Close(jobs);
        SetTextureAsync(context, texture, Upload(TEXTURE_FORMAT_RGBA, 4, 4, pixels.data(), 64), Completions::Callback, &completions);
        EXPECT_EQ((uint32_t)TEXTURE_STATUS_DATA_PENDING, GetTextureStatusFlags(context, texture));

        // With an upload pending, this puts the texture on the list of deferred deletions and does
        // not release it.
        DeleteTexture(context, texture);
        Flip(context); // still pending: the deletion keeps waiting
        EXPECT_TRUE(IsAssetHandleValid(context, texture));
        // Still the single entry: the flip looked at the list and kept the texture.
        EXPECT_EQ(1u, ((OpenGLContext*)context)->m_SetTextureAsyncState.m_PostDeleteTextures.Size());

        gate.m_Open.store(1);
        // Finishing the upload does not delete the texture. The deferred list is taken up again by
        // a flip, and none happens between here and the readback.
        ASSERT_TRUE(PumpUntil(jobs, [&] { return !completions.m_Textures.empty(); }));
        EXPECT_EQ((uint32_t)TEXTURE_STATUS_OK, GetTextureStatusFlags(context, texture));
        // The upload reached the texture before it was deleted.
        EXPECT_EQ(pixels, ReadTexture(TextureGLName(texture), 4, 4));
        EXPECT_TRUE(IsAssetHandleValid(context, texture));

        Flip(context); // idle now: deleted on the worker
        // The flip hands the deletion to the worker, so the handle is checked only after the queue
        // has run dry.
        DrainWorker(jobs);
        EXPECT_FALSE(IsAssetHandleValid(context, texture));
        EXPECT_EQ(0u, ((OpenGLContext*)context)->m_SetTextureAsyncState.m_PostDeleteTextures.Size());

        DeleteContext(context);
        JobSystemDestroy(jobs);
    });
}

// Both uploads are queued behind a closed gate, so their pending states have to exist side by side
// without one overwriting the other.
TEST(OpenGL, TwoMipLevelsPendTogether)
{
    RunInFrame([](dmPlatform::HWindow window) {
        JobContext* jobs = NewJobs();
        HContext context = NewGLContext(window, jobs);
        ASSERT_NE(nullptr, context);
        HTexture texture = New2DTexture(context, 4, 4);
        // Level 1 of a 4 x 4 texture is 2 x 2, hence 16 bytes.
        const std::vector<uint8_t> level0 = Pattern(64, 1), level1 = Pattern(16, 2);
        WorkerGate gate;
        gate.Close(jobs);
        TextureParams p0 = Upload(TEXTURE_FORMAT_RGBA, 4, 4, level0.data(), 64);
        TextureParams p1 = Upload(TEXTURE_FORMAT_RGBA, 2, 2, level1.data(), 16);
        p1.m_MipMap = 1;
        // Null callback and user data are accepted; the test follows the texture's status instead.
        SetTextureAsync(context, texture, p0, 0, 0);
        SetTextureAsync(context, texture, p1, 0, 0);
        // One bit per pending level: 1 << 0 for level 0 and 1 << 1 for level 1 make 3. A single
        // flag would be cleared by the first upload to finish.
        EXPECT_EQ(3u, ((OpenGLTexture*)GetAssetFromContainer(context, texture, ASSET_TYPE_TEXTURE))->m_DataState.load());
        gate.m_Open.store(1);
        // There is no callback to wait for, so draining the queue is what marks both uploads as
        // done.
        DrainWorker(jobs);
        EXPECT_EQ((uint32_t)TEXTURE_STATUS_OK, GetTextureStatusFlags(context, texture));
        EXPECT_EQ(2, GetTextureMipmapCount(context, texture));
        // Both levels count, 64 + 16, with the fixed 160 added once: 240.
        EXPECT_EQ(64u + 16u + 160u, GetTextureResourceSize(context, texture));
        DeleteTexture(context, texture);
        DrainWorker(jobs);
        DeleteContext(context);
        JobSystemDestroy(jobs);
    });
}

// Draws nothing but clears, and reads one pixel back after each to see which channels reached the
// surface.
TEST(OpenGL, ClearedSurfaceReadsBackTheClearColour)
{
    RunInFrame([](dmPlatform::HWindow window) {
        JobContext* jobs = NewJobs();
        HContext context = NewGLContext(window, jobs);
        ASSERT_NE(nullptr, context);
        BeginFrame(context);
        SetViewport(context, 0, 0, GetWidth(context), GetHeight(context));

        uint8_t rgba[4] = {0};
        // Red, green, blue and alpha all differ, so swapped channels would be noticed.
        Clear(context, BUFFER_TYPE_COLOR0_BIT | BUFFER_TYPE_DEPTH_BIT, 51, 102, 204, 255, 1.0f, 0);
        glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        EXPECT_EQ(51, rgba[0]);
        EXPECT_EQ(102, rgba[1]);
        EXPECT_EQ(204, rgba[2]);
        EXPECT_EQ(255, rgba[3]);

        // Colour attachments 1-3 alone clear nothing.
        Clear(context, BUFFER_TYPE_COLOR1_BIT | BUFFER_TYPE_COLOR2_BIT | BUFFER_TYPE_COLOR3_BIT, 0, 0, 0, 0, 1.0f, 0);
        // Red would read 0 if the bits of the other attachments had been taken for the main
        // surface.
        glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        EXPECT_EQ(51, rgba[0]);

        // The requested write mask reaches GL before the clear.
        OpenGLContext* gl = (OpenGLContext*)context;
        // Changes the requested state alone. Clear has to bring GL's applied state into line
        // first, or it would write with the old mask.
        gl->m_RequestedPipelineState.m_WriteColorMask = 0x1; // red only
        Clear(context, BUFFER_TYPE_COLOR0_BIT, 255, 255, 255, 255, 1.0f, 0);
        glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        // Red takes the new 255 while green and blue keep the values of the first clear, which
        // shows that the mask was in force during this one.
        EXPECT_EQ(255, rgba[0]);
        EXPECT_EQ(102, rgba[1]);
        EXPECT_EQ(204, rgba[2]);
        // The applied state must record the mask as well, so that a later comparison with the
        // requested state finds them equal.
        EXPECT_EQ(0x1u, (uint32_t)gl->m_PipelineState.m_WriteColorMask);
        // All four channels are enabled again and applied at once, so the red-only mask does not
        // stay behind in the window's GL context.
        gl->m_RequestedPipelineState.m_WriteColorMask = 0xF;
        ApplyPipelineState(gl);
        // GL keeps an error until it is asked for, so this one check covers the calls before it.
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

        Flip(context);
        DeleteContext(context);
        JobSystemDestroy(jobs);
    });
}

// Goes through the limits one by one: creation, uploads, mip levels, formats, data length,
// sub-updates and handles. Each refusal must return its own result and name its reason in the log.
TEST(OpenGL, SizesTheDeviceCannotHoldAreRefused)
{
    RunInFrame([](dmPlatform::HWindow window) {
        JobContext* jobs = NewJobs();
        HContext context = NewGLContext(window, jobs);
        ASSERT_NE(nullptr, context);
        const uint32_t max_size = GetMaxTextureSize(context);
        // Keeps max_size + 1 within 16 bits; a wrapped value would be small and acceptable, and
        // the refusals below would not be tested.
        ASSERT_LT(max_size, 0xFFFFu);

        {
            CapturedLog log;
            EXPECT_EQ(0u, New2DTexture(context, (uint16_t)(max_size + 1), 4));
            EXPECT_TRUE(Contains(log.Text(), "exceeds the device maximum"));
        }
        {
            CapturedLog log;
            TextureCreationParams params;
            params.m_Type = TEXTURE_TYPE_2D_ARRAY;
            params.m_Width = 4;
            params.m_Height = 4;
            params.m_LayerCount = 255;
            GraphicsContextLimits limits;
            GetGraphicsContextLimits(context, &limits);
            // Many devices hold more than 255 layers. The refusal is checked where the limit is
            // lower, and elsewhere the texture is not created at all.
            if (limits.m_MaxTextureArrayLayers < 255)
            {
                EXPECT_EQ(0u, NewTexture(context, params));
                EXPECT_TRUE(Contains(log.Text(), "Texture layer count 255 exceeds the device maximum"));
            }
        }

        HTexture texture = New2DTexture(context, 4, 4);
        ASSERT_NE(0u, texture);
        const std::vector<uint8_t> pixels = Pattern(64, 5);
        {
            CapturedLog log;
            // No data is given, and the result must still name the size: dimensions are judged
            // before the data.
            EXPECT_EQ(TEXTURE_RESULT_SIZE_NOT_SUPPORTED,
                      SetTexture(context, texture, Upload(TEXTURE_FORMAT_RGBA, (uint16_t)(max_size + 1), 1, 0, 0)));
            EXPECT_TRUE(Contains(log.Text(), "exceeds the device maximum"));
        }
        {
            // Refused before it is queued; the callback still comes, at once.
            CapturedLog log;
            Completions completions;
            EXPECT_EQ(TEXTURE_RESULT_SIZE_NOT_SUPPORTED,
                      SetTextureAsync(context, texture, Upload(TEXTURE_FORMAT_RGBA, 1, (uint16_t)(max_size + 1), 0, 0),
                                      Completions::Callback, &completions));
            // No job system update lies between the call and this check, so the callback must have
            // come on this thread before the call returned.
            EXPECT_EQ((std::vector<HTexture>{texture}), completions.m_Textures);
            // The refused upload must not leave its level marked as pending, or the deletion at
            // the end would wait for an upload that never comes.
            EXPECT_EQ((uint32_t)TEXTURE_STATUS_OK, GetTextureStatusFlags(context, texture));
            EXPECT_TRUE(Contains(log.Text(), "exceeds the device maximum"));
        }
        {
            CapturedLog log;
            TextureParams params = Upload(TEXTURE_FORMAT_RGBA, 1, 1, pixels.data(), 4);
            // A 4 x 4 texture has levels 0 to 2. The data given is enough for one pixel, so the
            // level is what gets refused.
            params.m_MipMap = 100;
            EXPECT_EQ(TEXTURE_RESULT_SIZE_NOT_SUPPORTED, SetTexture(context, texture, params));
            EXPECT_TRUE(Contains(log.Text(), "Texture mip level 100 exceeds the device maximum"));
        }

        // Data shorter than one image of the format, and formats the adapter
        // cannot upload, are refused before GL reads anything.
        struct Refusal
        {
            TextureFormat m_Format;
            uint16_t      m_Width, m_Height;
            // Bytes claimed for one slice. None exceeds the 64 bytes that pixels holds, so each
            // claim is backed by real memory.
            uint32_t      m_Size;
            TextureResult m_Result;
            const char*   m_Log;
        };
        // The needs are 4 * 4 * 4 = 64 bytes, 3 * 3 * 3 = 27 with no row padding, and 16 for one
        // compressed 4 x 4 block; each case falls short. The last two rows carry enough data, so
        // their refusal is about the format.
        const Refusal refusals[] = {
            {TEXTURE_FORMAT_RGBA, 4, 4, 63, TEXTURE_RESULT_DATA_TOO_SHORT, "Texture upload of 4 x 4 TEXTURE_FORMAT_RGBA holds 63 bytes per slice; 64 are needed."},
            {TEXTURE_FORMAT_RGB, 3, 3, 26, TEXTURE_RESULT_DATA_TOO_SHORT, "holds 26 bytes per slice; 27 are needed."},
            {TEXTURE_FORMAT_RGBA_ETC2, 4, 4, 8, TEXTURE_RESULT_DATA_TOO_SHORT, "holds 8 bytes per slice; 16 are needed."},
            {TEXTURE_FORMAT_RGBA32UI, 1, 1, 16, TEXTURE_RESULT_FORMAT_NOT_SUPPORTED, "Texture format TEXTURE_FORMAT_RGBA32UI cannot be uploaded on this device."},
            {TEXTURE_FORMAT_STENCIL, 1, 1, 4, TEXTURE_RESULT_FORMAT_NOT_SUPPORTED, "Texture format TEXTURE_FORMAT_STENCIL cannot be uploaded on this device."},
        };
        for (const Refusal& r : refusals)
        {
            SCOPED_TRACE(r.m_Log);
            CapturedLog log;
            EXPECT_EQ(r.m_Result, SetTexture(context, texture, Upload(r.m_Format, r.m_Width, r.m_Height, pixels.data(), r.m_Size)));
            EXPECT_TRUE(Contains(log.Text(), r.m_Log)) << log.Text();
        }
        {
            // Six faces of 2 x 2 need 16 bytes each.
            TextureCreationParams cube;
            cube.m_Type = TEXTURE_TYPE_CUBE_MAP;
            cube.m_Width = 2;
            cube.m_Height = 2;
            HTexture cube_texture = NewTexture(context, cube);
            // Room for all six faces, although the size passed below names just one.
            const std::vector<uint8_t> faces = Pattern(6 * 16, 1);
            CapturedLog log;
            // 12 bytes are less than the 2 * 2 * 4 = 16 of one face, even though the vector behind
            // them is longer.
            EXPECT_EQ(TEXTURE_RESULT_DATA_TOO_SHORT, SetTexture(context, cube_texture, Upload(TEXTURE_FORMAT_RGBA, 2, 2, faces.data(), 12)));
            EXPECT_EQ(TEXTURE_RESULT_OK, SetTexture(context, cube_texture, Upload(TEXTURE_FORMAT_RGBA, 2, 2, faces.data(), 16)));
            DeleteTexture(context, cube_texture);
        }

        // A sub-update must lie inside the level.
        EXPECT_EQ(TEXTURE_RESULT_OK, SetTexture(context, texture, Upload(TEXTURE_FORMAT_RGBA, 4, 4, pixels.data(), 64)));
        TextureParams sub = Upload(TEXTURE_FORMAT_RGBA, 2, 2, pixels.data(), 16);
        sub.m_SubUpdate = 1;
        // 3 + 2 = 5 passes the right edge of the 4-pixel level.
        sub.m_X = 3;
        {
            CapturedLog log;
            EXPECT_EQ(TEXTURE_RESULT_SIZE_NOT_SUPPORTED, SetTexture(context, texture, sub));
            EXPECT_TRUE(Contains(log.Text(), "Texture sub-update of 2 x 2 at (3, 0) lies outside the 4 x 4 mip level 0."));
        }
        // 2 + 2 = 4 on both axes, which touches the edges and is still inside.
        sub.m_X = 2;
        sub.m_Y = 2;
        EXPECT_EQ(TEXTURE_RESULT_OK, SetTexture(context, texture, sub));

        // A number that names no texture.
        {
            CapturedLog log;
            // A changed number must be looked up and refused, not used as if it led to a texture.
            // The sub-update is the one just accepted, so the handle is the sole difference.
            EXPECT_EQ(TEXTURE_RESULT_INVALID_HANDLE, SetTexture(context, texture + 0x10000, sub));
            EXPECT_TRUE(Contains(log.Text(), "invalid texture handle"));
        }
        // The refusals are made by the adapter itself, so none of the bad arguments may have
        // raised a GL error.
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

        DeleteTexture(context, texture);
        DrainWorker(jobs);
        DeleteContext(context);
        JobSystemDestroy(jobs);
    });
}

TEST(OpenGL, OddRowsUploadExactly)
{
    RunInFrame([](dmPlatform::HWindow window) {
        JobContext* jobs = NewJobs();
        HContext context = NewGLContext(window, jobs);
        ASSERT_NE(nullptr, context);
        // 3 RGB pixels make 9-byte rows: the unpack alignment must drop to 1.
        HTexture texture = New2DTexture(context, 3, 3);
        const std::vector<uint8_t> rgb = Pattern(27, 40);
        EXPECT_EQ(TEXTURE_RESULT_OK, SetTexture(context, texture, Upload(TEXTURE_FORMAT_RGB, 3, 3, rgb.data(), 27)));
        // The alignment is state of the whole GL context; left at 1 it would affect later uploads
        // that count on 4.
        GLint alignment = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(4, alignment); // restored
        std::vector<uint8_t> rgba = ReadTexture(TextureGLName(texture), 3, 3);
        // The source has 3 bytes per pixel and the readback 4, hence the two strides. Pixel 3
        // opens the second row at source byte 9; with an alignment of 4 GL would have fetched it
        // from byte 12.
        for (uint32_t i = 0; i < 9; ++i)
        {
            EXPECT_EQ(rgb[i * 3 + 0], rgba[i * 4 + 0]) << i;
            EXPECT_EQ(rgb[i * 3 + 1], rgba[i * 4 + 1]) << i;
            EXPECT_EQ(rgb[i * 3 + 2], rgba[i * 4 + 2]) << i;
            // RGB textures have no alpha, and GL supplies 1.0, read back as 255.
            EXPECT_EQ(255, rgba[i * 4 + 3]) << i;
        }
        DeleteTexture(context, texture);
        DrainWorker(jobs);
        DeleteContext(context);
        JobSystemDestroy(jobs);
    });
}

// A null job context must lead to a working adapter that uploads, completes and deletes inside
// each call.
TEST(OpenGL, WithoutAJobContextUploadsRunHere)
{
    RunInFrame(
        [](dmPlatform::HWindow window)
        {
            CapturedLog log;
            HContext context = NewGLContext(window, 0);
            std::string text = log.Text();
            ASSERT_NE(nullptr, context);
            EXPECT_TRUE(
                Contains(text, "AsyncInitialize: Platform has async support but no job thread. Fallback to single thread processing."));
            OpenGLContext* gl = (OpenGLContext*)context;
            EXPECT_FALSE(gl->m_AsyncProcessingSupport);
            // With one thread there is nothing to guard, so neither lock is created.
            EXPECT_EQ(nullptr, gl->m_AssetHandleContainerMutex);
            EXPECT_EQ(nullptr, gl->m_GLHandlesMutex);

            HTexture texture = New2DTexture(context, 2, 2);
            const std::vector<uint8_t> pixels = Pattern(16, 9);
            Completions completions;
            SetTextureAsync(context, texture, Upload(TEXTURE_FORMAT_RGBA, 2, 2, pixels.data(), 16), Completions::Callback, &completions);
            EXPECT_EQ((std::vector<HTexture>{texture}), completions.m_Textures); // before returning
            // Neither a drain nor an update comes before the readback, so the pixels have to be in
            // place already.
            EXPECT_EQ(pixels, ReadTexture(TextureGLName(texture), 2, 2));
            DeleteTexture(context, texture); // at once
            EXPECT_FALSE(IsAssetHandleValid(context, texture));
            DeleteContext(context);
        });
}

// Deletes the context while an upload is still queued. The worker must leave the texture alone,
// yet the caller still has to get its callback.
TEST(OpenGL, ContextDeletionSkipsQueuedUploadsAndCompletesThem)
{
    RunInFrame([](dmPlatform::HWindow window) {
        JobContext* jobs = NewJobs();
        HContext context = NewGLContext(window, jobs);
        ASSERT_NE(nullptr, context);
        OpenGLContext* gl = (OpenGLContext*)context;

        HTexture texture = New2DTexture(context, 2, 2);
        // Two contents that differ in each byte, so the readback tells a skipped upload from one
        // that ran.
        const std::vector<uint8_t> zeros(16, 0), pixels = Pattern(16, 100);
        SetTexture(context, texture, Upload(TEXTURE_FORMAT_RGBA, 2, 2, zeros.data(), 16));
        // The name and the record are fetched while the handle can still be looked up, as both are
        // needed after the context has gone.
        const GLuint name = TextureGLName(texture);
        OpenGLTexture* record = (OpenGLTexture*)GetAssetFromContainer(context, texture, ASSET_TYPE_TEXTURE);

        // The worker waits until the deletion has been requested.
        WorkerGate gate;
        // The test thread will be inside DeleteContext and cannot open the gate itself, so the
        // worker watches the deletion flag. The upload is then reached only after the deletion has
        // been requested.
        gate.m_OpenWhen = [gl] { return gl->m_DeleteContextRequested.load() != 0; };
        gate.Close(jobs);
        Completions completions;
        SetTextureAsync(context, texture, Upload(TEXTURE_FORMAT_RGBA, 2, 2, pixels.data(), 16), Completions::Callback, &completions);
        DeleteContext(context);
        // The callback came although the upload was skipped, so a caller waiting to release its
        // data is not left waiting.
        EXPECT_EQ((std::vector<HTexture>{texture}), completions.m_Textures);
        EXPECT_EQ(zeros, ReadTexture(name, 2, 2)); // untouched

        // The texture was never deleted through the adapter, so its GL name and its record are
        // still alive and the test releases them: the id array with free(), the record with
        // delete.
        glDeleteTextures(1, &name);
        free(record->m_TextureIds);
        delete record;
        JobSystemDestroy(jobs);
    });
}
