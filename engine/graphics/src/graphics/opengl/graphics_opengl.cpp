// The OpenGL ES adapter: context, handles, extensions and the auxiliary upload context.
// Main thread; texture uploads run on a job thread with the auxiliary context.

#include "graphics_opengl_private.h"

#include <stdlib.h>
#include <string.h>

#include "dlib/dstrings.h"
#include "dlib/job_thread.h"
#include "dlib/log.h"
#include "dlib/profile.h"
#include "dlib/dmtime.h"

// Passed as the domain with every LogInternal call below, so the adapter's messages can be told
// apart from those of other modules.
#define GRAPHICS_LOG_DOMAIN "GRAPHICS"

#ifndef GL_COMPRESSED_RGBA_ASTC_4x4_KHR
// Fallback for GL headers that lack the ASTC enums. ProbeCompressedFormats compares the driver's
// format list with this value.
#define GL_COMPRESSED_RGBA_ASTC_4x4_KHR 0x93B0
#endif

namespace dmGraphics
{
    // The single live context. OpenGLNewContext refuses to create another while this is set, and
    // OpenGLDeleteContext clears it as its last step, so a context can be created again
    // afterwards.
    OpenGLContext* g_Context = 0;

    // These entry points are null until OpenGLNewContext looks them up. They live outside the
    // context, so a later context reuses those already found. One that neither the extension nor
    // the core lookup finds stays null.
    PFNGLINVALIDATEFRAMEBUFFERPROC          PFN_glInvalidateFramebuffer = 0;
    PFNGLDRAWBUFFERSPROC                    PFN_glDrawBuffers = 0;
    PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC PFN_glRenderbufferStorageMultisample = 0;
    PFNGLBLITFRAMEBUFFERPROC                PFN_glBlitFramebuffer = 0;
    PFNGLREADBUFFERPROC                     PFN_glReadBuffer = 0;

    // Static storage, so it starts zeroed. The initializer object near the end sets its family,
    // and RegisterOpenGLAdapter hands its address to the registry.
    static GraphicsAdapter g_opengl_adapter;

    // Starting size of the handle table. When it is full it grows in steps of GL_HANDLES_GROWTH:
    // the 1025th live handle takes it from 1024 to 1056 slots.
    static const uint32_t GL_HANDLES_CAPACITY      = 1024;
    static const uint32_t GL_HANDLES_FREE_CAPACITY = 256;
    static const uint32_t GL_HANDLES_GROWTH        = 32;
    // Becomes m_MaxElementVertices as it stands, 1048576; the driver is not asked for it.
    static const uint32_t MAX_ELEMENT_VERTICES     = 1024 * 1024;
    // A multiple of 3 and 6: whole triangles and quads.
    static const uint32_t SOFTWARE_TRIANGLE_LIST_PIECE = 510;
    static const uint32_t EXTENSIONS_GROWTH        = 4;

    // -- Verification --

    void LogGLError(GLenum error, const char* function, int line)
    {
        // Names the GL error codes listed here; others still log their number with a placeholder
        // name. The number is printed in decimal while GL headers give hex, so
        // GL_INVALID_OPERATION (0x0502) shows as 1282.
        const char* name;
        switch (error)
        {
        case GL_INVALID_ENUM:                  name = "GL_INVALID_ENUM"; break;
        case GL_INVALID_VALUE:                 name = "GL_INVALID_VALUE"; break;
        case GL_INVALID_OPERATION:             name = "GL_INVALID_OPERATION"; break;
        case GL_OUT_OF_MEMORY:                 name = "GL_OUT_OF_MEMORY"; break;
        case GL_INVALID_FRAMEBUFFER_OPERATION: name = "GL_INVALID_FRAMEBUFFER_OPERATION"; break;
        default:                               name = "<unknown-gl-error>"; break;
        }
        LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "%s(%d): gl error %d: %s\n", function, line, (int)error, name);
    }

    void DrainGLErrors(OpenGLContext* context)
    {
        // With verification off, pending errors are left in GL, which avoids a glGetError round
        // trip to the driver.
        if (!context->m_VerifyGraphicsCalls)
            return;
        // GL may hold several error flags at once and glGetError returns and clears one per call,
        // so it is called until none remain. Otherwise an error from a tolerated query would be
        // blamed on the next checked call.
        while (glGetError() != GL_NO_ERROR)
        {
        }
    }

    // -- GL handle table --

    uint32_t AddNewGLHandle(OpenGLContext* context, GLuint name)
    {
        // The table is shared by the main thread and the upload job thread. The mutex exists only
        // while asynchronous processing is in use; null means a single thread, and no locking is
        // done.
        if (context->m_GLHandlesMutex)
            dmMutex::Lock(context->m_GLHandlesMutex);
        uint32_t index;
        if (!context->m_GLHandlesFreeList.Empty())
        {
            // Freed slots are reused last in, first out: if slots 3 and then 7 were released, the
            // next handle gets 7. An index must therefore not be kept after CleanupGLHandle, since
            // it may soon name another object.
            index = context->m_GLHandlesFreeList.Back();
            context->m_GLHandlesFreeList.Pop();
            context->m_GLHandles[index] = name;
        }
        else
        {
            if (context->m_GLHandles.Full())
                context->m_GLHandles.OffsetCapacity(GL_HANDLES_GROWTH);
            // The index is the old size, so the first handle is 0. Zero is a valid index and
            // cannot stand for "no handle"; it is the stored GL name that is 0 when a slot is
            // empty.
            index = context->m_GLHandles.Size();
            context->m_GLHandles.Push(name);
        }
        if (context->m_GLHandlesMutex)
            dmMutex::Unlock(context->m_GLHandlesMutex);
        return index;
    }

    GLuint GetGLHandle(OpenGLContext* context, uint32_t index)
    {
        if (context->m_GLHandlesMutex)
            dmMutex::Lock(context->m_GLHandlesMutex);
        // Callers keep indices rather than GL names and resolve them here at the time of use, so a
        // name can be replaced or zeroed in one place. The index must come from AddNewGLHandle.
        GLuint name = context->m_GLHandles[index];
        if (context->m_GLHandlesMutex)
            dmMutex::Unlock(context->m_GLHandlesMutex);
        return name;
    }

    void CleanupGLHandle(OpenGLContext* context, uint32_t index)
    {
        if (context->m_GLHandlesMutex)
            dmMutex::Lock(context->m_GLHandlesMutex);
        // Only the table entry is released. The GL object itself is not deleted here, so the
        // caller needs the name from GetGLHandle before this call if it still has to delete it.
        context->m_GLHandles[index] = 0;
        if (context->m_GLHandlesFreeList.Full())
            context->m_GLHandlesFreeList.OffsetCapacity(GL_HANDLES_GROWTH);
        // Each index may be released only once. Pushed twice, it would be handed out to two owners
        // that then share one slot.
        context->m_GLHandlesFreeList.Push(index);
        if (context->m_GLHandlesMutex)
            dmMutex::Unlock(context->m_GLHandlesMutex);
    }

    static void OpenGLInvalidateGraphicsHandles(HContext _context)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        if (context->m_GLHandlesMutex)
            dmMutex::Lock(context->m_GLHandlesMutex);
        // Zeroes the names but keeps the slots and the free list, so indices held elsewhere remain
        // in range and resolve to 0. No GL delete calls are made for the old names.
        for (uint32_t i = 0; i < context->m_GLHandles.Size(); ++i)
            context->m_GLHandles[i] = 0;
        if (context->m_GLHandlesMutex)
            dmMutex::Unlock(context->m_GLHandlesMutex);
    }

    // -- Extensions --

    static bool OpenGLIsExtensionSupported(HContext _context, const char* extension)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        // The list holds single names without spaces, so a null, empty or space-separated argument
        // can't match and is turned down before the search.
        if (extension == 0 || extension[0] == 0 || strchr(extension, ' '))
            return false;
        for (uint32_t i = 0; i < context->m_Extensions.Size(); ++i)
        {
            // Whole names are compared. A substring search would accept a name that is merely the
            // start of a longer one.
            if (strcmp(context->m_Extensions[i], extension) == 0)
                return true;
        }
        return false;
    }

    static uint32_t OpenGLGetNumSupportedExtensions(HContext context)
    {
        return ((OpenGLContext*)context)->m_Extensions.Size();
    }

    static const char* OpenGLGetSupportedExtension(HContext context, uint32_t index)
    {
        // The index must be below OpenGLGetNumSupportedExtensions. The returned text belongs to
        // the context and is gone after FreeExtensions, so callers that need it longer must copy
        // it.
        return ((OpenGLContext*)context)->m_Extensions[index];
    }

    static void SplitExtensions(OpenGLContext* context, const char* extensions)
    {
        // GL owns the string it returned and the tokenizer writes terminators into its input, so a
        // private copy is split instead.
        context->m_ExtensionsString = strdup(extensions);
        char* save = 0;
        for (char* token = dmStrTok(context->m_ExtensionsString, " ", &save); token; token = dmStrTok(0, " ", &save))
        {
            if (context->m_Extensions.Full())
                context->m_Extensions.OffsetCapacity(EXTENSIONS_GROWTH);
            // Tokens point into the copied string rather than owning memory. m_ExtensionsString
            // must therefore live as long as m_Extensions is read.
            context->m_Extensions.Push(token);
        }
    }

    static void FreeExtensions(OpenGLContext* context)
    {
        // The array is emptied first because its entries point into the string freed next.
        // Clearing the pointer afterwards lets OpenGLDeleteContext free it again without harm, and
        // extension queries then find nothing.
        context->m_Extensions.SetCapacity(0);
        free(context->m_ExtensionsString);
        context->m_ExtensionsString = 0;
    }

    static bool HasAnyExtension(OpenGLContext* context, const char* const* names, uint32_t count)
    {
        // Stops at the first match. Used where one capability is announced under different names
        // by native drivers and by WebGL.
        for (uint32_t i = 0; i < count; ++i)
        {
            if (OpenGLIsExtensionSupported(context, names[i]))
                return true;
        }
        return false;
    }

    // An extension's entry point under the ARB, EXT or OES prefixes, else
    // the core entry point.
    static void* GetExtProcAddress(const char* function_name, const char* extension_name, const char* core_name, OpenGLContext* context)
    {
        static const char* prefixes[] = {"GL_ARB_", "GL_EXT_", "GL_OES_"};
        static const char* postfixes[] = {"ARB", "EXT", "OES"};
        // For glDiscardFramebuffer with discard_framebuffer, a driver listing
        // GL_EXT_discard_framebuffer leads to a lookup of glDiscardFramebufferEXT. Prefix and
        // postfix share an index, so the two arrays must keep the same order.
        if (extension_name)
        {
            for (uint32_t i = 0; i < 3; ++i)
            {
                char name[256];
                dmSnPrintf(name, sizeof(name), "%s%s", prefixes[i], extension_name);
                // An entry point is asked for only when its extension is listed, because some
                // platforms return a non-null address even for functions the driver does not
                // support.
                if (!OpenGLIsExtensionSupported(context, name))
                    continue;
                dmSnPrintf(name, sizeof(name), "%s%s", function_name, postfixes[i]);
                void* address = dmPlatform::GetProcAddress(context->m_Window, name);
                // A listed extension whose function can't be resolved does not end the search; the
                // next prefix is tried, and after the last one the core name.
                if (address)
                    return address;
            }
        }
        return core_name ? dmPlatform::GetProcAddress(context->m_Window, core_name) : 0;
    }

    // -- Asynchronous processing --

    static int32_t AuxContextJob(JobContext*, HJob, void* job_context, void* data)
    {
        OpenGLContext* context = (OpenGLContext*)job_context;
        // The flag is raised before the job is pushed, so finding it clear would mean the job was
        // started by something other than AcquireAuxContextOnThread.
        dmAssert(context->m_AuxContextJobPending.load());
        // The job's data is used as a flag, not as a pointer to read: non-null acquires the
        // context, null releases it.
        if (data)
            context->m_AuxContext = dmPlatform::AcquireAuxContext(context->m_Window);
        else
            dmPlatform::UnacquireAuxContext(context->m_Window, context->m_AuxContext);
        // Cleared last. The thread waiting in AcquireAuxContextOnThread goes on as soon as it sees
        // zero, and m_AuxContext must have been written by then.
        context->m_AuxContextJobPending.store(0);
        return 0;
    }

    // Makes the auxiliary context current on (or releases it from) the one
    // job worker, and waits for it.
    static void AcquireAuxContextOnThread(OpenGLContext* context, bool acquire)
    {
        // Without platform support or a job system there is no worker to hold a context.
        // AsyncInitialize relies on this when it calls here before it has checked for a job
        // context.
        if (!context->m_AsyncProcessingSupport || !context->m_JobContext)
            return;
        // A GL context is current on one thread at a time. With several workers, the acquire, the
        // uploads and the release could land on different threads, and uploads would run without a
        // context.
        dmAssertMsg(JobSystemGetWorkerCount(context->m_JobContext) == 1,
                    "JobSystemGetWorkerCount(context->m_JobContext) == 1");
        // Must come before the push, or a quick worker could clear the flag first and the loop
        // below would then wait forever.
        context->m_AuxContextJobPending.store(1);
        JobDesc desc = {AuxContextJob, 0, context, acquire ? (void*)1 : (void*)0};
        HJob job = JobSystemCreateJob(context->m_JobContext, &desc);
        JobSystemPushJob(context->m_JobContext, job);
        // The wait makes the call synchronous: on return the worker has made the context current,
        // or let go of it.
        while (context->m_AuxContextJobPending.load())
            dmTime::Sleep(100);
    }

    // Uploads a 2x2 texture on the worker and reads it back here.
    static bool ValidateAsyncJobProcessing(OpenGLContext* context)
    {
        // Goes through the same public calls as real textures, so the test covers the handle
        // table, the asset container and the upload job together.
        TextureCreationParams creation;
        creation.m_Type = TEXTURE_TYPE_2D;
        creation.m_Width = 2;
        creation.m_Height = 2;
        creation.m_LayerCount = 1;
        creation.m_MipMapCount = 1;
        creation.m_UsageHintBits = TEXTURE_USAGE_FLAG_SAMPLE;
        HTexture texture = NewTexture(context, creation);
        dmAssertMsg(ASSET_TYPE_TEXTURE == GetAssetType(texture), "ASSET_TYPE_TEXTURE == GetAssetType(texture_handle)");

        const uint8_t written[16] = {0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
        TextureParams params;
        params.m_Format = TEXTURE_FORMAT_RGBA;
        params.m_Width = 2;
        params.m_Height = 2;
        params.m_Data = written;
        params.m_DataSize = sizeof(written);
        SetTextureAsync(context, texture, params, 0, 0);
        // The pixels are compared only after the worker has finished; reading earlier would report
        // a mismatch on a driver that works well.
        while (GetTextureStatusFlags(context, texture) & TEXTURE_STATUS_DATA_PENDING)
            dmTime::Sleep(100);

        // Zero-filled so that an incomplete framebuffer, where glReadPixels is skipped, leaves
        // data that differs from what was written and the check fails.
        uint8_t read[16] = {0};
        OpenGLTexture* tex;
        {
            // Held only for the lookup in the asset container. The block ends before GetGLHandle
            // takes the handle table's own mutex, so the two locks are not nested here.
            ScopedAssetLock lock(context);
            tex = (OpenGLTexture*)GetAssetFromContainer(context, texture, ASSET_TYPE_TEXTURE);
        }
        GLuint name = GetGLHandle(context, tex->m_TextureIds[0]);
        glBindTexture(GL_TEXTURE_2D, name);
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        // GL ES has no call to read a texture back directly, so the texture is attached to a
        // temporary framebuffer and read through glReadPixels.
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
        GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status == GL_FRAMEBUFFER_COMPLETE)
        {
            int32_t viewport[4];
            // The probe needs a 2x2 viewport, while the context already carries the window-sized
            // one. It is saved and put back so that GL and m_ViewportRect still agree afterwards.
            memcpy(viewport, context->m_ViewportRect, sizeof(viewport));
            glViewport(0, 0, 2, 2);
            glReadPixels(0, 0, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, read);
            glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
            memcpy(context->m_ViewportRect, viewport, sizeof(viewport));
        }
        else
        {
            LogInternal(LOG_SEVERITY_DEBUG, GRAPHICS_LOG_DOMAIN, "ValidateAsyncJobProcessing glCheckFramebufferStatus failed (%d)", (int)status);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        // The platform is asked for the id because the default framebuffer is not number 0
        // everywhere. It is bound again before the temporary one is deleted.
        glBindFramebuffer(GL_FRAMEBUFFER, dmPlatform::OpenGLGetDefaultFramebufferId());
        glDeleteFramebuffers(1, &framebuffer);
        DeleteTexture(context, texture);

        // All 16 bytes must match exactly. A mismatch is logged at debug level only, since the
        // caller can fall back to uploads on the main thread.
        if (memcmp(read, written, sizeof(written)) != 0)
        {
            LogInternal(LOG_SEVERITY_DEBUG, GRAPHICS_LOG_DOMAIN,
                        "ValidateAsyncJobProcessing cpu<->gpu data check failed. Unable to verify async texture access integrity.");
            return false;
        }
        return true;
    }

    static void AsyncInitialize(OpenGLContext* context)
    {
        // Support starts as what the window offers and is withdrawn below if there is no job
        // system or the test upload fails. By the end, the flag and the two mutexes agree: both
        // present or both absent.
        context->m_AsyncProcessingSupport = dmPlatform::GetWindowStateParam(context->m_Window, dmPlatform::WINDOW_STATE_AUX_CONTEXT) != 0;
        if (!context->m_AsyncProcessingSupport)
            return;

        // The worker needs its context before the validation below pushes the first upload job to
        // it.
        AcquireAuxContextOnThread(context, true);
        InitializeSetTextureAsyncState(context->m_SetTextureAsyncState);
        // Created before validation because the test upload already touches the handle table and
        // the asset container from two threads.
        context->m_GLHandlesMutex = dmMutex::New();
        context->m_AssetHandleContainerMutex = dmMutex::New();

        if (!context->m_JobContext)
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN,
                        "AsyncInitialize: Platform has async support but no job thread. Fallback to single thread processing.");
            // There is nothing to release in this branch: without a job context, the acquire above
            // returned without doing anything.
            context->m_AsyncProcessingSupport = 0;
        }
        else if (!ValidateAsyncJobProcessing(context))
        {
            LogInternal(LOG_SEVERITY_DEBUG, GRAPHICS_LOG_DOMAIN,
                        "AsyncInitialize: Failed to verify async job processing. Fallback to single thread processing.");
            // Waits for the validation's jobs and frees the worker's context.
            AcquireAuxContextOnThread(context, false);
            // Cleared only after the release, because AcquireAuxContextOnThread does nothing once
            // the flag is off and the worker would keep the context.
            context->m_AsyncProcessingSupport = 0;
        }

        if (context->m_AsyncProcessingSupport)
            return;
        // Reached only on fallback. The worker no longer uses the tables, so the mutexes can go;
        // the null pointers then switch the table functions to running without locks.
        dmMutex::Delete(context->m_GLHandlesMutex);
        dmMutex::Delete(context->m_AssetHandleContainerMutex);
        context->m_GLHandlesMutex = 0;
        context->m_AssetHandleContainerMutex = 0;
    }

    // -- Context --

    static void SetFormat(OpenGLContext* context, TextureFormat format)
    {
        // One bit per format, at the position of its enum value: value 5 sets bit 32. The 64-bit
        // constant matters, as shifting a plain int would fail for values above 31. Setting a
        // format twice is harmless.
        context->m_TextureFormatSupport |= 1ULL << format;
    }

    static void SetFeature(OpenGLContext* context, ContextFeature feature, bool available)
    {
        // Only ever adds a bit; an unavailable feature leaves the mask as it was.
        if (available)
            context->m_ContextFeatures |= 1u << feature;
    }

    static void QueryInt(OpenGLContext* context, GLenum name, uint32_t* out)
    {
        // Starts at 0 because GL writes nothing when it rejects a query, so an unknown limit is
        // reported as 0 rather than as stray memory.
        GLint value = 0;
        glGetIntegerv(name, &value);
        // An unsupported query is tolerated here, so its error is cleared before the next
        // CHECK_GL_ERROR could report it.
        DrainGLErrors(context);
        *out = (uint32_t)value;
    }

    static void ProbeExtensions(OpenGLContext* context, bool* astc)
    {
        // Each list gathers the names under which one compression family is announced, natively or
        // on the web. The counts passed to HasAnyExtension below must be kept equal to the list
        // lengths.
        static const char* pvrtc[] = {"GL_IMG_texture_compression_pvrtc", "WEBGL_compressed_texture_pvrtc"};
        static const char* etc2[] = {"GL_ARB_ES3_compatibility"};
        static const char* s3tc[] = {"GL_EXT_texture_compression_s3tc", "WEBGL_compressed_texture_s3tc"};
        static const char* rgtc[] = {"GL_ARB_texture_compression_rgtc", "GL_EXT_texture_compression_rgtc", "EXT_texture_compression_rgtc"};
        static const char* bptc[] = {"GL_ARB_texture_compression_bptc", "GL_EXT_texture_compression_bptc", "EXT_texture_compression_bptc"};
        static const char* astc_names[] = {"GL_KHR_texture_compression_astc_ldr", "GL_OES_texture_compression_astc",
                                           "OES_texture_compression_astc", "WEBGL_compressed_texture_astc"};
        if (HasAnyExtension(context, pvrtc, 2))
        {
            SetFormat(context, TEXTURE_FORMAT_RGB_PVRTC_2BPPV1);
            SetFormat(context, TEXTURE_FORMAT_RGB_PVRTC_4BPPV1);
            SetFormat(context, TEXTURE_FORMAT_RGBA_PVRTC_2BPPV1);
            SetFormat(context, TEXTURE_FORMAT_RGBA_PVRTC_4BPPV1);
        }
        if (HasAnyExtension(context, etc2, 1))
            SetFormat(context, TEXTURE_FORMAT_RGBA_ETC2);
        if (HasAnyExtension(context, s3tc, 2))
        {
            SetFormat(context, TEXTURE_FORMAT_RGB_BC1);
            SetFormat(context, TEXTURE_FORMAT_RGBA_BC3);
        }
        if (HasAnyExtension(context, rgtc, 3))
        {
            SetFormat(context, TEXTURE_FORMAT_R_BC4);
            SetFormat(context, TEXTURE_FORMAT_RG_BC5);
        }
        if (HasAnyExtension(context, bptc, 3))
            SetFormat(context, TEXTURE_FORMAT_RGBA_BC7);
        *astc = HasAnyExtension(context, astc_names, 4);

        static const TextureFormat float_formats[] = {
            TEXTURE_FORMAT_RGB16F, TEXTURE_FORMAT_RGB32F, TEXTURE_FORMAT_RGBA16F, TEXTURE_FORMAT_RGBA32F,
            TEXTURE_FORMAT_R16F,   TEXTURE_FORMAT_RG16F,  TEXTURE_FORMAT_R32F,    TEXTURE_FORMAT_RG32F,
        };
        // The half and full float formats are marked as supported without asking the driver.
        for (TextureFormat format : float_formats)
            SetFormat(context, format);
        context->m_InstancingSupport = 1;
        // ETC2 decoders also read ETC1 data. ProbeCompressedFormats uses this flag to add the ETC1
        // format, so it has to run after this function.
        context->m_IsETC2DecodesETC1 = 1;
    }

    static void ProbeCompressedFormats(OpenGLContext* context, bool* astc)
    {
        // Second source of format support, next to the extension names: the driver's own list of
        // compressed formats. A count of 0, also kept when the query fails, skips the list.
        GLint count = 0;
        glGetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &count);
        if (count > 0)
        {
            GLint* formats = (GLint*)malloc(sizeof(GLint) * count);
            glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, formats);
            for (GLint i = 0; i < count; ++i)
            {
                switch (formats[i])
                {
                case GL_COMPRESSED_R11_EAC:             SetFormat(context, TEXTURE_FORMAT_R_ETC2); break;
                case GL_COMPRESSED_RG11_EAC:            SetFormat(context, TEXTURE_FORMAT_RG_ETC2); break;
                case GL_COMPRESSED_RGBA8_ETC2_EAC:      SetFormat(context, TEXTURE_FORMAT_RGBA_ETC2); break;
                // ASTC may be found here or through an extension name. Both set the same flag, and
                // the formats are enabled once below.
                case GL_COMPRESSED_RGBA_ASTC_4x4_KHR:   *astc = true; break;
                default: break;
                }
            }
            free(formats);
        }
        if (context->m_IsETC2DecodesETC1)
            SetFormat(context, TEXTURE_FORMAT_RGB_ETC1);
        if (*astc)
        {
            context->m_ASTCSupport = 1;
            context->m_ASTCArrayTextureSupport = 1;
            SetFormat(context, TEXTURE_FORMAT_RGBA_ASTC_4X4);
            // The 4x4 block size stands for the whole family. The loop depends on the enum keeping
            // the sizes from 5x4 to 12x12 next to each other; a format inserted between them would
            // be marked as supported too.
            for (int32_t f = TEXTURE_FORMAT_RGBA_ASTC_5X4; f <= TEXTURE_FORMAT_RGBA_ASTC_12X12; ++f)
                SetFormat(context, (TextureFormat)f);
        }
    }

    static void QueryLimits(OpenGLContext* context)
    {
        GraphicsContextLimits& limits = context->m_ContextLimits;
        // Limits that are not filled in below read as 0.
        memset(&limits, 0, sizeof(limits));
        // Taken from the context rather than queried again, so m_MaxTextureSize must be set before
        // this function is called.
        limits.m_MaxTextureSize2D = context->m_MaxTextureSize;
        QueryInt(context, GL_MAX_TEXTURE_IMAGE_UNITS, &limits.m_MaxSamplersPerStage);
        // GL gives one number for texture units, which is used for both textures and samplers.
        // Vertex buffers likewise take the attribute count below.
        limits.m_MaxTexturesPerStage = limits.m_MaxSamplersPerStage;
        QueryInt(context, GL_MAX_VERTEX_ATTRIBS, &limits.m_MaxVertexAttributes);
        limits.m_MaxVertexBuffers = limits.m_MaxVertexAttributes;
        QueryInt(context, GL_MAX_3D_TEXTURE_SIZE, &limits.m_MaxTextureSize3D);
        QueryInt(context, GL_MAX_CUBE_MAP_TEXTURE_SIZE, &limits.m_MaxTextureSizeCube);
        QueryInt(context, GL_MAX_ARRAY_TEXTURE_LAYERS, &limits.m_MaxTextureArrayLayers);
        // This query returns two values, width and height, so it can't go through QueryInt, which
        // has room for one.
        GLint dims[2] = {0, 0};
        glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
        DrainGLErrors(context);
        limits.m_MaxFramebufferWidth = (uint32_t)dims[0];
        limits.m_MaxFramebufferHeight = (uint32_t)dims[1];
        QueryInt(context, GL_MAX_COLOR_ATTACHMENTS, &limits.m_MaxColorAttachments);
        GLint64 block_size = 0;
        // Read through the 64-bit query, which suits the 64-bit range field it is stored in.
        glGetInteger64v(GL_MAX_UNIFORM_BLOCK_SIZE, &block_size);
        DrainGLErrors(context);
        limits.m_MaxUniformBufferRange = (uint64_t)block_size;
    }

    static void PrintDeviceInfo(OpenGLContext* context)
    {
        LogInternal(LOG_SEVERITY_INFO, GRAPHICS_LOG_DOMAIN, "Device: OpenGL");
        LogInternal(LOG_SEVERITY_INFO, GRAPHICS_LOG_DOMAIN, "Renderer: %s", (const char*)glGetString(GL_RENDERER));
        LogInternal(LOG_SEVERITY_INFO, GRAPHICS_LOG_DOMAIN, "Version: %s", (const char*)glGetString(GL_VERSION));
        LogInternal(LOG_SEVERITY_INFO, GRAPHICS_LOG_DOMAIN, "Vendor: %s", (const char*)glGetString(GL_VENDOR));
        LogInternal(LOG_SEVERITY_INFO, GRAPHICS_LOG_DOMAIN, "Extensions:");
        for (uint32_t i = 0; i < context->m_Extensions.Size(); ++i)
            LogInternal(LOG_SEVERITY_INFO, GRAPHICS_LOG_DOMAIN, "  %s", context->m_Extensions[i]);
        LogInternal(LOG_SEVERITY_INFO, GRAPHICS_LOG_DOMAIN, "Context features:");
        LogInternal(LOG_SEVERITY_INFO, GRAPHICS_LOG_DOMAIN, "  %s", "CONTEXT_FEATURE_MULTI_TARGET_RENDERING");
        LogInternal(LOG_SEVERITY_INFO, GRAPHICS_LOG_DOMAIN, "  %s", "CONTEXT_FEATURE_TEXTURE_ARRAY");
    }

    static HContext OpenGLNewContext(const ContextParams& params)
    {
        // One context at a time; a second request gets null and leaves the existing context
        // untouched.
        if (g_Context)
            return 0;

        OpenGLContext* context = new OpenGLContext();
        context->m_Window = params.m_Window;
        context->m_JobContext = params.m_JobContext;
        // A filter value of 0 means the caller made no choice, and linear filtering is used.
        context->m_DefaultTextureMinFilter = params.m_DefaultTextureMinFilter ? params.m_DefaultTextureMinFilter : TEXTURE_FILTER_LINEAR;
        context->m_DefaultTextureMagFilter = params.m_DefaultTextureMagFilter ? params.m_DefaultTextureMagFilter : TEXTURE_FILTER_LINEAR;
        context->m_Width = params.m_Width;
        context->m_Height = params.m_Height;
        context->m_VerifyGraphicsCalls = (params.m_Flags & CONTEXT_PARAMS_FLAG_VERIFY_GRAPHICS_CALLS) != 0;
        context->m_PrintDeviceInfo = (params.m_Flags & CONTEXT_PARAMS_FLAG_PRINT_DEVICE_INFO) != 0;
        // The GL calls from here on need the window's GL context, so the window has to be open
        // already.
        dmAssert(dmPlatform::GetWindowStateParam(context->m_Window, dmPlatform::WINDOW_STATE_OPENED));
        for (int32_t f = TEXTURE_FORMAT_LUMINANCE; f <= TEXTURE_FORMAT_RGBA_16BPP; ++f)
            SetFormat(context, (TextureFormat)f);
        // 16-bit indices are the baseline; the 32-bit bit is added further down when an extension
        // announces it.
        context->m_IndexBufferFormatSupport = 1u << INDEXBUFFER_FORMAT_16;
        context->m_GLHandles.SetCapacity(GL_HANDLES_CAPACITY);
        context->m_GLHandlesFreeList.SetCapacity(GL_HANDLES_FREE_CAPACITY);
        // Viewport, scissor and requested scissor all start as the whole window, in the order x,
        // y, width, height.
        const int32_t rect[4] = {0, 0, (int32_t)params.m_Width, (int32_t)params.m_Height};
        memcpy(context->m_ViewportRect, rect, sizeof(rect));
        memcpy(context->m_ScissorRect, rect, sizeof(rect));
        memcpy(context->m_RequestedScissorRect, rect, sizeof(rect));
        context->m_ModificationVersion = 1;
        g_Context = context;

        // The applied copy starts as what GL holds at creation; the default
        // state is sent once, so the copy mirrors GL from here on.
        context->m_PipelineState = GetGLInitialPipelineState();
        // State changes are collected in the requested copy and sent by ApplyPipelineState, which
        // OpenGLClear also calls before it clears.
        context->m_RequestedPipelineState = GetDefaultPipelineState();
        ApplyPipelineState(context);

        // The list has to be split before the entry point lookups and probes below, since they all
        // search m_Extensions.
        const char* extensions = (const char*)glGetString(GL_EXTENSIONS);
        dmAssertMsg(extensions, "extensions");
        SplitExtensions(context, extensions);

        // Each lookup is skipped when an earlier context has already found the function. The name
        // with an extension prefix is tried before the core one.
        if (!PFN_glInvalidateFramebuffer)
            PFN_glInvalidateFramebuffer = (PFNGLINVALIDATEFRAMEBUFFERPROC)GetExtProcAddress("glDiscardFramebuffer", "discard_framebuffer", "glInvalidateFramebuffer", context);
        if (!PFN_glDrawBuffers)
            PFN_glDrawBuffers = (PFNGLDRAWBUFFERSPROC)GetExtProcAddress("glDrawBuffers", "draw_buffers", "glDrawBuffers", context);
        if (!PFN_glRenderbufferStorageMultisample)
            PFN_glRenderbufferStorageMultisample = (PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC)GetExtProcAddress("glRenderbufferStorageMultisample", "framebuffer_multisample", "glRenderbufferStorageMultisample", context);
        if (!PFN_glBlitFramebuffer)
            PFN_glBlitFramebuffer = (PFNGLBLITFRAMEBUFFERPROC)GetExtProcAddress("glBlitFramebuffer", "framebuffer_blit", "glBlitFramebuffer", context);
        if (!PFN_glReadBuffer)
            PFN_glReadBuffer = (PFNGLREADBUFFERPROC)GetExtProcAddress("glReadBuffer", "", "glReadBuffer", context);

        // Passed through both probes in this order, so the second sees what the first found and
        // can enable the ASTC formats for either source.
        bool astc = false;
        ProbeExtensions(context, &astc);
        ProbeCompressedFormats(context, &astc);

        GLint depth_bits = 0;
        glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
        // GL versions that dropped GL_DEPTH_BITS answer with GL_INVALID_ENUM, and 24 bits are then
        // assumed. glGetError is called directly, not through the verification helpers, so this
        // works with verification off as well.
        context->m_DepthBufferBits = glGetError() == GL_INVALID_ENUM ? 24 : (uint32_t)depth_bits;

        // Stays at 1024 if the query writes nothing.
        GLint max_texture_size = 1024;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture_size);
        context->m_MaxTextureSize = (uint32_t)max_texture_size;
        DrainGLErrors(context);
        context->m_MaxElementVertices = MAX_ELEMENT_VERTICES;
        const char* renderer = (const char*)glGetString(GL_RENDERER);
        // These are Mesa's CPU renderers. Only for them is the piece size set: 510 vertices make
        // 170 triangles, or 85 quads of 6 vertices, so no primitive is cut in two.
        if (renderer && (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe")))
            context->m_TriangleListPiece = SOFTWARE_TRIANGLE_LIST_PIECE;

        if (OpenGLIsExtensionSupported(context, "GL_EXT_texture_filter_anisotropic"))
        {
            context->m_AnisotropySupport = 1;
            // The maximum may be queried only when the extension exists; without it the enum is an
            // error.
            glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &context->m_MaxAnisotropy);
        }
        if (OpenGLIsExtensionSupported(context, "GL_OES_element_index_uint") || OpenGLIsExtensionSupported(context, "OES_element_index_uint"))
            context->m_IndexBufferFormatSupport |= 1u << INDEXBUFFER_FORMAT_32;
        context->m_TextureArraySupport = 1;
        context->m_MultiTargetRenderingSupport = 1;
        context->m_3DTextureSupport = 1;
        context->m_BlendEquationMinMaxSupport = 1;

        // Must follow the m_MaxTextureSize query above, which it copies into the limits.
        QueryLimits(context);

        // The feature mask is derived from the support fields, so every probe that sets one of
        // them has to run before this point.
        SetFeature(context, CONTEXT_FEATURE_MULTI_TARGET_RENDERING, context->m_MultiTargetRenderingSupport);
        SetFeature(context, CONTEXT_FEATURE_TEXTURE_ARRAY, context->m_TextureArraySupport);
        SetFeature(context, CONTEXT_FEATURE_INSTANCING, context->m_InstancingSupport);
        SetFeature(context, CONTEXT_FEATURE_3D_TEXTURES, context->m_3DTextureSupport);
        SetFeature(context, CONTEXT_FEATURE_BLEND_EQUATION_MIN_MAX, context->m_BlendEquationMinMaxSupport);
        SetFeature(context, CONTEXT_FEATURE_BC_ARRAY_TEXTURES, true);
        SetFeature(context, CONTEXT_FEATURE_ASTC_ARRAY_TEXTURES, context->m_ASTCArrayTextureSupport);

        GLint major = 0, minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        context->m_AdapterVersionMajor = (uint16_t)major;
        context->m_AdapterVersionMinor = (uint16_t)minor;

        if (context->m_PrintDeviceInfo)
            PrintDeviceInfo(context);

        // Comes this late because validation creates and uploads a real texture through the
        // context, which needs the formats, limits and pipeline state in place.
        AsyncInitialize(context);

        GLuint vertex_array = 0;
        glGenVertexArrays(1, &vertex_array);
        CHECK_GL_ERROR(context);
        // Kept as a table index like other GL names. OpenGLDeleteContext resolves it again to
        // delete the array.
        context->m_VertexArrayHandle = AddNewGLHandle(context, vertex_array);
        SetSwapInterval(context, params.m_SwapInterval);
        return context;
    }

    static void OpenGLDeleteContext(HContext _context)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        if (!context)
            return;
        // Set before the worker is asked to let go of its context, so that jobs still queued can
        // see that the context is going away.
        context->m_DeleteContextRequested.store(1);
        // Blocks until the release job has run on the single worker. It must come before the
        // mutexes and the context are deleted, since the worker uses both.
        AcquireAuxContextOnThread(context, false);
        // Every upload job has run by now; run their completions while the
        // context they refer to still exists.
        if (context->m_JobContext && context->m_SetTextureAsyncState.m_Mutex)
            JobSystemUpdate(context->m_JobContext, 0);
        ResetSetTextureAsyncState(context->m_SetTextureAsyncState);
        // The window's GL context outlives this one (a reboot draws with it
        // again), so the names made in NewContext go back to it here.
        GLuint vertex_array = GetGLHandle(context, context->m_VertexArrayHandle);
        glDeleteVertexArrays(1, &vertex_array);
        // A fence is left over when the last flip was not followed by another OpenGLBeginFrame.
        if (context->m_FrameFence)
            glDeleteSync(context->m_FrameFence);
        // Deleted only after the GetGLHandle call above, which still locks it.
        if (context->m_GLHandlesMutex)
            dmMutex::Delete(context->m_GLHandlesMutex);
        if (context->m_AssetHandleContainerMutex)
            dmMutex::Delete(context->m_AssetHandleContainerMutex);
        // Null when OpenGLCloseWindow has already freed the string; free accepts that.
        free(context->m_ExtensionsString);
        delete context;
        g_Context = 0;
    }

    // Nothing to do: per-context resources are released in OpenGLDeleteContext.
    static void OpenGLFinalize()
    {
    }

    static bool IsWindowOpen(OpenGLContext* context)
    {
        return dmPlatform::GetWindowStateParam(context->m_Window, dmPlatform::WINDOW_STATE_OPENED) != 0;
    }

    static void OpenGLCloseWindow(HContext _context)
    {
        dmAssertMsg(_context, "OpenGLCloseWindow: context");
        OpenGLContext* context = (OpenGLContext*)_context;
        if (!IsWindowOpen(context))
            return;
        // Needs the GL context, so it happens while the window is still open. OpenGLFlip makes the
        // same call once per frame with false.
        PostDeleteTextures(context, true);
        context->m_Width = 0;
        context->m_Height = 0;
        FreeExtensions(context);
    }

    static HWindow OpenGLGetWindow(HContext context)
    {
        dmAssertMsg(context, "OpenGLGetWindow: context");
        return context->m_Window;
    }

    static uint32_t OpenGLGetDisplayDpi(HContext context)
    {
        dmAssertMsg(context, "OpenGLGetDisplayDpi: context");
        return 0;
    }

    static void OpenGLSetWindowSize(HContext _context, uint32_t width, uint32_t height)
    {
        dmAssertMsg(_context, "OpenGLSetWindowSize: context");
        OpenGLContext* context = (OpenGLContext*)_context;
        // Without an open window the request is dropped and the stored size stays as it was.
        if (!IsWindowOpen(context))
            return;
        context->m_Width = width;
        context->m_Height = height;
        dmPlatform::SetWindowSize(context->m_Window, width, height);
    }

    static void OpenGLResizeWindow(HContext _context, uint32_t width, uint32_t height)
    {
        dmAssertMsg(_context, "OpenGLResizeWindow: context");
        OpenGLContext* context = (OpenGLContext*)_context;
        // Unlike OpenGLSetWindowSize, this leaves m_Width and m_Height alone and only asks the
        // platform for the new size.
        if (IsWindowOpen(context))
            dmPlatform::SetWindowSize(context->m_Window, width, height);
    }

    // The frame before draws while this one updates; this one's drawing
    // starts once that is done. A driver that renders on the CPU then
    // reuses that frame's command memory rather than holding two frames.
    static void WaitForPreviousFrame(OpenGLContext* context)
    {
        // Null before the first flip, and when no flip has happened since the last wait.
        if (!context->m_FrameFence)
            return;
        const GLuint64 one_second = 1000000000ull;
        // The flush bit makes sure the fence itself has been sent to the GPU; otherwise the wait
        // could run its full length for a command still sitting in the queue. The timeout is in
        // nanoseconds, so one second at most. The result is not examined: after a timeout the
        // frame simply goes on.
        glClientWaitSync(context->m_FrameFence, GL_SYNC_FLUSH_COMMANDS_BIT, one_second);
        glDeleteSync(context->m_FrameFence);
        context->m_FrameFence = 0;
        CHECK_GL_ERROR(context);
    }

    static void OpenGLBeginFrame(HContext _context)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        WaitForPreviousFrame(context);
        // Each frame starts on the window's framebuffer, whatever target the previous frame left
        // bound.
        glBindFramebuffer(GL_FRAMEBUFFER, dmPlatform::OpenGLGetDefaultFramebufferId());
        CHECK_GL_ERROR(context);
    }

    static void OpenGLFlip(HContext _context)
    {
        DM_PROFILE("OpenGLFlip");
        OpenGLContext* context = (OpenGLContext*)_context;
        PostDeleteTextures(context, false);
        // Drops a fence nobody waited for, as when two flips happen without OpenGLBeginFrame
        // between them. At most one fence exists at a time.
        if (context->m_FrameFence)
            glDeleteSync(context->m_FrameFence);
        // Placed after the frame's drawing commands, so it signals when the GPU has finished them.
        // The next OpenGLBeginFrame waits on it.
        context->m_FrameFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        dmPlatform::SwapBuffers(context->m_Window);
        CHECK_GL_ERROR(context);
    }

    static void OpenGLClear(HContext _context, uint32_t flags, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha, float depth, uint32_t stencil)
    {
        DM_PROFILE("OpenGLClear");
        dmAssertMsg(_context, "OpenGLClear: context");
        OpenGLContext* context = (OpenGLContext*)_context;
        // glClear obeys the scissor and the color, depth and stencil masks, so pending state must
        // reach GL first or the clear would use the old settings.
        ApplyPipelineState(context);

        // Maps bytes to the 0 to 1 range: 255 gives 1.0 and 128 about 0.502.
        glClearColor(red / 255.0f, green / 255.0f, blue / 255.0f, alpha / 255.0f);
        CHECK_GL_ERROR(context);
        glClearDepthf(depth);
        CHECK_GL_ERROR(context);
        glClearStencil((GLint)stencil);
        CHECK_GL_ERROR(context);

        GLbitfield bits = 0;
        // Only the first color buffer's flag is translated, along with depth and stencil.
        if (flags & BUFFER_TYPE_COLOR0_BIT)
            bits |= GL_COLOR_BUFFER_BIT;
        if (flags & BUFFER_TYPE_DEPTH_BIT)
            bits |= GL_DEPTH_BUFFER_BIT;
        if (flags & BUFFER_TYPE_STENCIL_BIT)
            bits |= GL_STENCIL_BUFFER_BIT;
        // With none of the three flags set, the clear values are still updated but nothing is
        // cleared.
        if (bits)
        {
            glClear(bits);
            CHECK_GL_ERROR(context);
        }
    }

    static void OpenGLSetViewport(HContext _context, int32_t x, int32_t y, int32_t width, int32_t height)
    {
        dmAssertMsg(_context, "OpenGLSetViewport: context");
        OpenGLContext* context = (OpenGLContext*)_context;
        glViewport(x, y, width, height);
        CHECK_GL_ERROR(context);
        // Kept on the CPU so that OpenGLGetViewport and the upload validation can read the
        // rectangle without a GL query.
        context->m_ViewportRect[0] = x;
        context->m_ViewportRect[1] = y;
        context->m_ViewportRect[2] = width;
        context->m_ViewportRect[3] = height;
    }

    static void OpenGLGetViewport(HContext _context, int32_t* x, int32_t* y, uint32_t* width, uint32_t* height)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        *x = context->m_ViewportRect[0];
        *y = context->m_ViewportRect[1];
        *width = (uint32_t)context->m_ViewportRect[2];
        *height = (uint32_t)context->m_ViewportRect[3];
    }

    static void OpenGLRunApplicationLoop(void* user_data, WindowStepMethod step_method, WindowIsRunning is_running)
    {
        // The condition is tested before every step, so an application that is not running at the
        // start makes no step at all.
        while (is_running(user_data))
            step_method(user_data);
    }

    static HContext OpenGLGetContext()
    {
        return g_Context;
    }

    static bool OpenGLIsSupported()
    {
        return true;
    }

    static GraphicsAdapterFunctionTable OpenGLRegisterFunctionTable()
    {
        GraphicsAdapterFunctionTable table;
        // Entries that are not assigned here or by the Fill functions stay null instead of holding
        // stray addresses.
        memset(&table, 0, sizeof(table));
        table.m_NewContext = OpenGLNewContext;
        table.m_DeleteContext = OpenGLDeleteContext;
        table.m_Finalize = OpenGLFinalize;
        table.m_CloseWindow = OpenGLCloseWindow;
        table.m_GetWindow = OpenGLGetWindow;
        table.m_GetDisplayDpi = OpenGLGetDisplayDpi;
        table.m_SetWindowSize = OpenGLSetWindowSize;
        table.m_ResizeWindow = OpenGLResizeWindow;
        table.m_BeginFrame = OpenGLBeginFrame;
        table.m_Flip = OpenGLFlip;
        table.m_Clear = OpenGLClear;
        table.m_SetViewport = OpenGLSetViewport;
        table.m_NewTexture = OpenGLNewTexture;
        table.m_DeleteTexture = OpenGLDeleteTexture;
        table.m_SetTexture = OpenGLSetTexture;
        table.m_SetTextureAsync = OpenGLSetTextureAsync;
        table.m_SetTextureParams = OpenGLSetTextureParams;
        table.m_EnableTexture = OpenGLEnableTexture;
        table.m_DisableTexture = OpenGLDisableTexture;
        table.m_GetMaxTextureSize = OpenGLGetMaxTextureSize;
        table.m_RunApplicationLoop = OpenGLRunApplicationLoop;
        table.m_GetTextureHandle = OpenGLGetTextureHandle;
        table.m_IsExtensionSupported = OpenGLIsExtensionSupported;
        table.m_GetNumSupportedExtensions = OpenGLGetNumSupportedExtensions;
        table.m_GetSupportedExtension = OpenGLGetSupportedExtension;
        table.m_InvalidateGraphicsHandles = OpenGLInvalidateGraphicsHandles;
        table.m_GetViewport = OpenGLGetViewport;
        table.m_NewRenderTarget = OpenGLNewRenderTarget;
        table.m_DeleteRenderTarget = OpenGLDeleteRenderTarget;
        table.m_SetRenderTarget = OpenGLSetRenderTarget;
        table.m_SetRenderTargetSize = OpenGLSetRenderTargetSize;
        table.m_EnableState = OpenGLEnableState;
        table.m_DisableState = OpenGLDisableState;
        table.m_SetBlendFunc = OpenGLSetBlendFunc;
        table.m_SetBlendFuncSeparate = OpenGLSetBlendFuncSeparate;
        table.m_SetBlendEquationSeparate = OpenGLSetBlendEquationSeparate;
        table.m_SetColorMask = OpenGLSetColorMask;
        table.m_SetDepthMask = OpenGLSetDepthMask;
        table.m_SetDepthFunc = OpenGLSetDepthFunc;
        table.m_SetScissor = OpenGLSetScissor;
        table.m_SetStencilMask = OpenGLSetStencilMask;
        table.m_SetStencilFunc = OpenGLSetStencilFunc;
        table.m_SetStencilFuncSeparate = OpenGLSetStencilFuncSeparate;
        table.m_SetStencilOp = OpenGLSetStencilOp;
        table.m_SetStencilOpSeparate = OpenGLSetStencilOpSeparate;
        table.m_SetCullFace = OpenGLSetCullFace;
        table.m_SetFaceWinding = OpenGLSetFaceWinding;
        table.m_SetPolygonOffset = OpenGLSetPolygonOffset;
        table.m_GetPipelineState = OpenGLGetPipelineState;
        table.m_DrawElements = OpenGLDrawElements;
        table.m_Draw = OpenGLDraw;
        table.m_ReadPixels = OpenGLReadPixels;
        // Buffers, programs and uniforms add their own entries through the reference. They have to
        // come after the memset, which would wipe them.
        FillBufferFunctions(table);
        FillProgramFunctions(table);
        FillUniformFunctions(table);
        return table;
    }

    // The global object's constructor runs during static initialization, so the family is set
    // before main starts. It only touches g_opengl_adapter, which is defined earlier in this same
    // source file and therefore already exists.
    struct OpenGLAdapterInitializer
    {
        OpenGLAdapterInitializer()
        {
            g_opengl_adapter.m_AdapterFamily = ADAPTER_FAMILY_OPENGL;
        }
    } g_OpenGLAdapterInitializer;

    static void RegisterOpenGLAdapter()
    {
        // Passes the functions themselves, so the registry can check for support, fetch the table
        // and get the current context when it needs them. No context is created here.
        RegisterGraphicsAdapter(&g_opengl_adapter, OpenGLIsSupported, OpenGLRegisterFunctionTable, OpenGLGetContext, 2);
    }
}

// Declared outside the namespace as the entry point for callers. The static object above only sets
// the family; the adapter is registered when this function is called.
void GraphicsAdapterOpenGL()
{
    dmGraphics::RegisterOpenGLAdapter();
}
