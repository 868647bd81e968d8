// Render targets of the OpenGL ES adapter: offscreen framebuffers with up
// to four colour textures and depth/stencil storage, multisampling with a
// resolve on rebind, binding with invalidation of transient contents,
// resizing and deletion. A target the device cannot complete is refused
// with a log line; nothing here stops the program on content.

#include "graphics_opengl_private.h"

#include "dlib/log.h"

// Builds, binds, resizes and frees offscreen framebuffers, each kept as an OpenGLRenderTarget
// record behind an asset handle. Creation fills the record, picks storage kinds, makes the GL
// objects and then allocates and attaches their storage; resizing runs the same allocation on the
// objects that already exist. A multisampled target has two framebuffers: draws go to
// renderbuffers in m_Id, and the next binding call blits the colours into the textures of
// m_IdResolve. Without multisampling the textures sit in m_Id itself. The helpers rebind GL
// freely, so creation and resizing finish by returning to the framebuffer of the context's
// m_CurrentRenderTarget, which binding and deletion keep up to date.
#define GRAPHICS_LOG_DOMAIN "GRAPHICS"

namespace dmGraphics
{
    // UNUSED has to stay zero: a new record is zero-initialised, and slots that get no storage are
    // recognised by that value.
    enum AttachmentType : uint8_t
    {
        ATTACHMENT_TYPE_UNUSED  = 0,
        ATTACHMENT_TYPE_BUFFER  = 1,
        ATTACHMENT_TYPE_TEXTURE = 2,
    };

    // InitRecord writes this into each handle field, because a zeroed field would read as index 0
    // of the handle table. The delete helpers skip fields that hold it.
    static const uint32_t NO_GL_HANDLE = 0xFFFFFFFF;

    // One slot of a target. m_Type decides where the storage is: a renderbuffer is held here,
    // while the handle of a texture is in the matching field of m_Base.
    struct OpenGLRenderTargetAttachment
    {
        uint32_t m_Buffer;   // GL handle-table index of a renderbuffer
        uint8_t  m_Type;     // AttachmentType
        // Set after a successful attach. A renderbuffer is then not attached again, since new
        // storage under the same GL name stays attached; textures are attached again regardless.
        uint8_t  m_Attached;
    };

    // Owns the GL objects and textures it refers to. It may be partly filled while a target is
    // being built, so DestroyRenderTarget has to accept a record at any stage after InitRecord.
    struct OpenGLRenderTarget
    {
        RenderTarget                 m_Base; // first: the front end reads it
        // Added to GL_TEXTURE_CUBE_MAP_POSITIVE_X, so it must stay within 0 to 5. It is zero at
        // creation and changes when a cube target is bound for a face.
        uint32_t                     m_TextureFace;
        OpenGLRenderTargetAttachment m_ColorAttachments[MAX_BUFFER_COLOR_ATTACHMENTS];
        OpenGLRenderTargetAttachment m_DepthAttachment;
        OpenGLRenderTargetAttachment m_StencilAttachment;
        // Used when both depth and stencil are requested; the two separate slots above then stay
        // UNUSED.
        OpenGLRenderTargetAttachment m_DepthStencilAttachment;
        // The buffers asked for at creation. HasColor, HasDepth and HasStencil read it, and it
        // does not change after InitRecord.
        uint32_t                     m_BufferTypeFlags;
        // GL handle-table indices; NO_GL_HANDLE when not created.
        uint32_t                     m_Id;        // drawing framebuffer
        uint32_t                     m_IdResolve; // texture framebuffer with multisampling
        // Indexed like the colour attachments; positions without a colour buffer keep
        // NO_GL_HANDLE.
        uint32_t                     m_MultisampleColorBuffers[MAX_BUFFER_COLOR_ATTACHMENTS];
        uint32_t                     m_MultisampleDepthBuffer;
        uint32_t                     m_MultisampleStencilBuffer;
        // Filled when the target has both depth and stencil, in which case the two separate
        // handles above keep NO_GL_HANDLE.
        uint32_t                     m_MultisampleDepthStencilBuffer;
    };

    // Sample counts 0 and 1 both mean a single framebuffer without a resolve.
    static bool IsMultisampled(const OpenGLRenderTarget* rt)
    {
        return rt->m_Base.m_SampleCount >= 2;
    }

    // Relies on the colour bits being consecutive: i = 2 tests BUFFER_TYPE_COLOR0_BIT shifted left
    // by two.
    static bool HasColor(const OpenGLRenderTarget* rt, uint32_t i)
    {
        return (rt->m_BufferTypeFlags & (BUFFER_TYPE_COLOR0_BIT << i)) != 0;
    }

    static bool HasDepth(const OpenGLRenderTarget* rt)
    {
        return (rt->m_BufferTypeFlags & BUFFER_TYPE_DEPTH_BIT) != 0;
    }

    static bool HasStencil(const OpenGLRenderTarget* rt)
    {
        return (rt->m_BufferTypeFlags & BUFFER_TYPE_STENCIL_BIT) != 0;
    }

    // The framebuffer that holds the textures.
    static uint32_t TextureFramebuffer(const OpenGLRenderTarget* rt)
    {
        // With multisampling m_Id holds renderbuffers, so attaching textures there would replace
        // the buffers being drawn to.
        return IsMultisampled(rt) ? rt->m_IdResolve : rt->m_Id;
    }

    static OpenGLRenderTarget* GetRenderTarget(OpenGLContext* context, HRenderTarget render_target)
    {
        // Handle 0 stands for the window, so it gives null without a lookup. Callers that must
        // tell the window from a bad handle have to test the handle itself.
        if (!render_target)
            return 0;
        ScopedAssetLock lock(context);
        return (OpenGLRenderTarget*)GetAssetFromContainer(context, render_target, ASSET_TYPE_RENDER_TARGET);
    }

    // Uses the first GL object of the texture. When the lookup finds nothing the result is 0,
    // which GL takes as detaching whatever is at the attachment point.
    static GLuint GetTextureGLName(OpenGLContext* context, HTexture texture)
    {
        ScopedAssetLock lock(context);
        OpenGLTexture* tex = (OpenGLTexture*)GetAssetFromContainer(context, texture, ASSET_TYPE_TEXTURE);
        return tex ? GetGLHandle(context, tex->m_TextureIds[0]) : 0;
    }

    static GLenum GetDepthBufferFormat(OpenGLContext* context)
    {
        // Every setting other than 16 bits gets 24-bit depth.
        return context->m_DepthBufferBits == 16 ? GL_DEPTH_COMPONENT16 : GL_DEPTH_COMPONENT24;
    }

    // Sized formats for the multisampled colour buffers. OpenGL ES requires the two sides of a
    // multisample resolve to have the same format, so an entry here must agree with what the
    // texture of that format is stored as.
    static GLenum GetOpenGLRenderbufferFormat(OpenGLContext* context, TextureFormat format)
    {
        switch (format)
        {
        case TEXTURE_FORMAT_LUMINANCE:       return GL_R8;
        case TEXTURE_FORMAT_LUMINANCE_ALPHA: return GL_RG8;
        case TEXTURE_FORMAT_RGB:             return GL_RGB8;
        case TEXTURE_FORMAT_RGBA:            return GL_RGBA8;
        // Shares the RGBA case because core OpenGL ES has no sized BGRA renderbuffer format.
        case TEXTURE_FORMAT_BGRA8U:          return GL_RGBA8;
        case TEXTURE_FORMAT_RGB_16BPP:       return GL_RGB565;
        case TEXTURE_FORMAT_RGBA_16BPP:      return GL_RGBA4;
        case TEXTURE_FORMAT_DEPTH:           return GetDepthBufferFormat(context);
        case TEXTURE_FORMAT_RGB16F:          return GL_RGB16F;
        case TEXTURE_FORMAT_RGB32F:          return GL_RGB32F;
        case TEXTURE_FORMAT_RGBA16F:         return GL_RGBA16F;
        case TEXTURE_FORMAT_RGBA32F:         return GL_RGBA32F;
        case TEXTURE_FORMAT_R16F:            return GL_R16F;
        case TEXTURE_FORMAT_RG16F:           return GL_RG16F;
        case TEXTURE_FORMAT_R32F:            return GL_R32F;
        case TEXTURE_FORMAT_RG32F:           return GL_RG32F;
        case TEXTURE_FORMAT_STENCIL:
        case TEXTURE_FORMAT_RGBA32UI:
        case TEXTURE_FORMAT_R32UI:
            dmAssertMsg(0, "Unsupported renderbuffer format");
            return 0;
        default:
            return 0; // compressed formats
        }
    }

    // Formats a texture-backed attachment can be uploaded with.
    static bool IsAttachmentTextureFormat(TextureFormat format)
    {
        // Both tests depend on the order of the TextureFormat enum: a value inserted between
        // either pair of ends is accepted without any change here.
        return (format >= TEXTURE_FORMAT_LUMINANCE && format <= TEXTURE_FORMAT_DEPTH) ||
               (format >= TEXTURE_FORMAT_RGB16F && format <= TEXTURE_FORMAT_RG32F);
    }

    static const char* GetFramebufferStatusName(GLenum status)
    {
        switch (status)
        {
        case GL_FRAMEBUFFER_UNDEFINED:                     return "GL_FRAMEBUFFER_UNDEFINED";
        case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:         return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
        case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
        case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS:         return "GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS";
        case GL_FRAMEBUFFER_UNSUPPORTED:                   return "GL_FRAMEBUFFER_UNSUPPORTED";
        case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE:        return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
        // Null makes LogFrameBufferError print the raw value in hexadecimal instead of a name.
        default:                                           return 0;
        }
    }

    static void LogFrameBufferError(GLenum status)
    {
        const char* name = GetFramebufferStatusName(status);
        if (name)
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "gl error %d: %s", (int)status, name);
        else
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "gl error 0x%08x: <unknown>", (unsigned)status);
    }

    // The bound GL_FRAMEBUFFER is complete; otherwise logged.
    static bool IsFramebufferComplete()
    {
        // GL returns 0 here when the query itself fails. That is not GL_FRAMEBUFFER_COMPLETE
        // either, so it is logged as unknown and reported as a failure.
        const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status == GL_FRAMEBUFFER_COMPLETE)
            return true;
        LogFrameBufferError(status);
        return false;
    }

    // Storage allocation fails on content (sizes, formats, sample counts
    // the device refuses): such an error is logged and reported, never fatal.
    static bool TakeStorageError(const char* function, int line)
    {
        GLenum error = glGetError();
        if (error == GL_NO_ERROR)
            return false;
        LogGLError(error, function, line);
        // GL may hold more than one error flag. Any left over would be picked up by the next
        // CHECK_GL_ERROR or STORAGE_FAILED and blamed on the wrong call.
        while (glGetError() != GL_NO_ERROR)
        {
        }
        return true;
    }

    // A macro, so that the function name and line in the log are those of the allocating code and
    // not of TakeStorageError. It consumes the error, so a second use for the same call would
    // report success.
    #define STORAGE_FAILED() TakeStorageError(__FUNCTION__, __LINE__)

    // Errors left by earlier calls are not this target's.
    static void ClearGLErrors()
    {
        // Run before building or reallocating; otherwise the first STORAGE_FAILED would take an
        // old error for a refusal and give up a good target.
        while (glGetError() != GL_NO_ERROR)
        {
        }
    }

    // Takes a handle-table index, not a GL name. GL_FRAMEBUFFER sets both the read and the draw
    // binding, while the resolve passes the two separate targets.
    static void BindFramebuffer(OpenGLContext* context, GLenum target, uint32_t handle_index)
    {
        glBindFramebuffer(target, GetGLHandle(context, handle_index));
        CHECK_GL_ERROR(context);
    }

    static void BindWindowFramebuffer(OpenGLContext* context)
    {
        // The platform layer is asked for the name because the window's framebuffer is not object
        // 0 on every platform.
        glBindFramebuffer(GL_FRAMEBUFFER, dmPlatform::OpenGLGetDefaultFramebufferId());
        CHECK_GL_ERROR(context);
    }

    // Puts GL back on the framebuffer of the bound render target.
    static void RebindCurrent(OpenGLContext* context)
    {
        // A current handle of 0, or one that no longer resolves, falls back to the window.
        // Multisampled targets come back on m_Id, where draws go, not on the resolve framebuffer.
        OpenGLRenderTarget* current = GetRenderTarget(context, context->m_CurrentRenderTarget);
        if (current)
            BindFramebuffer(context, GL_FRAMEBUFFER, current->m_Id);
        else
            BindWindowFramebuffer(context);
    }

    // Returns the index under which the new name was registered. The caller must store it in the
    // record, or nothing will free the object.
    static uint32_t NewGLFramebuffer(OpenGLContext* context)
    {
        GLuint name = 0;
        glGenFramebuffers(1, &name);
        CHECK_GL_ERROR(context);
        return AddNewGLHandle(context, name);
    }

    // Creates the name only; storage comes later from the Apply functions, so that resizing can
    // allocate again under the same name.
    static uint32_t NewGLRenderbuffer(OpenGLContext* context)
    {
        GLuint name = 0;
        glGenRenderbuffers(1, &name);
        CHECK_GL_ERROR(context);
        return AddNewGLHandle(context, name);
    }

    // Takes the field by pointer so it can be reset to NO_GL_HANDLE. A second call, or a call for
    // an object that was never created, then does nothing.
    static void DeleteGLFramebuffer(OpenGLContext* context, uint32_t* handle_index)
    {
        if (*handle_index == NO_GL_HANDLE)
            return;
        // The name has to be read before CleanupGLHandle gives up the table entry.
        GLuint name = GetGLHandle(context, *handle_index);
        glDeleteFramebuffers(1, &name);
        CHECK_GL_ERROR(context);
        CleanupGLHandle(context, *handle_index);
        *handle_index = NO_GL_HANDLE;
    }

    // Follows the same rule as DeleteGLFramebuffer: the field is reset, so repeated calls are
    // harmless.
    static void DeleteGLRenderbuffer(OpenGLContext* context, uint32_t* handle_index)
    {
        if (*handle_index == NO_GL_HANDLE)
            return;
        GLuint name = GetGLHandle(context, *handle_index);
        glDeleteRenderbuffers(1, &name);
        CHECK_GL_ERROR(context);
        CleanupGLHandle(context, *handle_index);
        *handle_index = NO_GL_HANDLE;
    }

    // -- Attachments --

    static bool CreateRenderTargetAttachment(OpenGLContext* context, OpenGLRenderTargetAttachment& attachment, AttachmentType type,
                                             TextureParams& upload_params, const TextureCreationParams& creation_params, HTexture* out_texture)
    {
        if (type == ATTACHMENT_TYPE_BUFFER)
        {
            attachment.m_Buffer = NewGLRenderbuffer(context);
        }
        else
        {
            dmAssertMsg(out_texture, "texture");
            *out_texture = NewTexture(context, creation_params);
            // The zero handle left behind is skipped by DeleteRenderTargetAttachment, so the
            // caller can destroy the record as it stands.
            if (!*out_texture)
                return false;
        }
        attachment.m_Type = type;
        // The parameters stay in the record and are used again at each resize. Clearing the data
        // pointer makes uploads allocate empty storage instead of reading memory that belonged to
        // the creating caller.
        upload_params.m_Data = 0;
        upload_params.m_DataSize = 0;
        return true;
    }

    static bool AttachRenderTargetAttachment(OpenGLContext* context, OpenGLRenderTarget* rt, OpenGLRenderTargetAttachment& attachment,
                                             HTexture texture, GLenum attachment_point, uint32_t cube_face)
    {
        if (attachment.m_Type == ATTACHMENT_TYPE_BUFFER)
        {
            // Renderbuffers keep their attachment when their storage is reallocated, so a resize
            // has nothing to do here.
            if (attachment.m_Attached)
                return true;
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment_point, GL_RENDERBUFFER, GetGLHandle(context, attachment.m_Buffer));
        }
        else
        {
            // The six cube face targets are consecutive in GL: face 2 gives
            // GL_TEXTURE_CUBE_MAP_POSITIVE_X + 2, which is the positive Y face. Targets that are
            // not cube maps ignore the face.
            const GLenum target = rt->m_Base.m_TextureType == TEXTURE_TYPE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + cube_face : GL_TEXTURE_2D;
            glFramebufferTexture2D(GL_FRAMEBUFFER, attachment_point, target, GetTextureGLName(context, texture), 0);
        }
        CHECK_GL_ERROR(context);
        // Checking after each attachment stops at the first one the device refuses, so the logged
        // status belongs to that one.
        if (!IsFramebufferComplete())
            return false;
        attachment.m_Attached = 1;
        return true;
    }

    // Allocates the storage of every texture and renderbuffer at the sizes
    // of the upload parameters and attaches them to the bound framebuffer.
    static bool ApplyRenderTargetAttachments(OpenGLContext* context, OpenGLRenderTarget* rt)
    {
        RenderTarget& base = rt->m_Base;
        for (uint32_t i = 0; i < MAX_BUFFER_COLOR_ATTACHMENTS; ++i)
        {
            if (rt->m_ColorAttachments[i].m_Type != ATTACHMENT_TYPE_TEXTURE)
                continue;
            // Storage comes before attaching, since a texture without an image would make the
            // completeness check fail.
            if (SetTexture(context, base.m_ColorAttachmentTextures[i], base.m_ColorTextureParams[i]) != TEXTURE_RESULT_OK)
                return false;
            if (!AttachRenderTargetAttachment(context, rt, rt->m_ColorAttachments[i], base.m_ColorAttachmentTextures[i], GL_COLOR_ATTACHMENT0 + i, rt->m_TextureFace))
                return false;
        }

        const TextureParams& ds = base.m_DepthStencilTextureParams;
        OpenGLRenderTargetAttachment& depth_stencil = rt->m_DepthStencilAttachment;
        if (depth_stencil.m_Type == ATTACHMENT_TYPE_TEXTURE)
        {
            const bool cube = base.m_TextureType == TEXTURE_TYPE_CUBE_MAP;
            const GLenum target = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
            glBindTexture(target, GetTextureGLName(context, base.m_DepthStencilAttachmentTexture));
            CHECK_GL_ERROR(context);
            // All six faces get storage although one is attached at a time. BindsComplete later
            // switches faces by attaching alone and allocates nothing.
            for (uint32_t face = 0; face < (cube ? 6u : 1u); ++face)
            {
                // The packed format is fixed, so the format in the parameters plays no part for
                // this texture. The null pointer allocates without uploading.
                glTexImage2D(cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, ds.m_Width, ds.m_Height,
                             0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 0);
            }
            // The result is kept so that the texture is unbound on failure too, and so that the
            // error is read before another GL call can add its own.
            const bool failed = STORAGE_FAILED();
            glBindTexture(target, 0);
            if (failed)
                return false;
            if (!AttachRenderTargetAttachment(context, rt, depth_stencil, base.m_DepthStencilAttachmentTexture, GL_DEPTH_STENCIL_ATTACHMENT, rt->m_TextureFace))
                return false;
        }
        else if (depth_stencil.m_Type == ATTACHMENT_TYPE_BUFFER)
        {
            glBindRenderbuffer(GL_RENDERBUFFER, GetGLHandle(context, depth_stencil.m_Buffer));
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, ds.m_Width, ds.m_Height);
            // The order of the test matters: attaching is skipped when the storage was refused.
            // The last argument, the cube face, has no meaning for a renderbuffer.
            if (STORAGE_FAILED() || !AttachRenderTargetAttachment(context, rt, depth_stencil, 0, GL_DEPTH_STENCIL_ATTACHMENT, 0))
                return false;
        }
        else
        {
            // Depth and stencil are handled separately from here on. ChooseDepthStencilStorage
            // fills the packed slot when both are present, so at most one of the two slots below
            // is in use.
            dmAssertMsg(depth_stencil.m_Type == ATTACHMENT_TYPE_UNUSED, "Unsupported attachment type");
            OpenGLRenderTargetAttachment& depth = rt->m_DepthAttachment;
            if (depth.m_Type == ATTACHMENT_TYPE_TEXTURE)
            {
                if (SetTexture(context, base.m_DepthAttachmentTexture, base.m_DepthTextureParams) != TEXTURE_RESULT_OK ||
                    !AttachRenderTargetAttachment(context, rt, depth, base.m_DepthAttachmentTexture, GL_DEPTH_ATTACHMENT, rt->m_TextureFace))
                    return false;
            }
            else if (depth.m_Type == ATTACHMENT_TYPE_BUFFER)
            {
                glBindRenderbuffer(GL_RENDERBUFFER, GetGLHandle(context, depth.m_Buffer));
                glRenderbufferStorage(GL_RENDERBUFFER, GetDepthBufferFormat(context), base.m_DepthTextureParams.m_Width, base.m_DepthTextureParams.m_Height);
                if (STORAGE_FAILED() || !AttachRenderTargetAttachment(context, rt, depth, 0, GL_DEPTH_ATTACHMENT, 0))
                    return false;
            }
            OpenGLRenderTargetAttachment& stencil = rt->m_StencilAttachment;
            // There is no texture case because ChooseDepthStencilStorage gives a lone stencil a
            // renderbuffer whatever was requested.
            if (stencil.m_Type == ATTACHMENT_TYPE_BUFFER)
            {
                glBindRenderbuffer(GL_RENDERBUFFER, GetGLHandle(context, stencil.m_Buffer));
                glRenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, base.m_StencilTextureParams.m_Width, base.m_StencilTextureParams.m_Height);
                if (STORAGE_FAILED() || !AttachRenderTargetAttachment(context, rt, stencil, 0, GL_STENCIL_ATTACHMENT, 0))
                    return false;
            }
        }
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        CHECK_GL_ERROR(context);
        return true;
    }

    // Gives the renderbuffer new storage under its existing name. Its attachment to the
    // framebuffer stays valid, which is why resizing calls this without attaching again; the old
    // contents are lost.
    static bool StoreMultisampleRenderbuffer(OpenGLContext* context, uint32_t handle_index, uint32_t samples, GLenum format, uint32_t width, uint32_t height)
    {
        glBindRenderbuffer(GL_RENDERBUFFER, GetGLHandle(context, handle_index));
        PFN_glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, width, height);
        return !STORAGE_FAILED();
    }

    static uint32_t CreateMultisampleRenderbuffer(OpenGLContext* context, uint32_t samples, GLenum format, uint32_t width, uint32_t height,
                                                  GLenum attachment_point, bool* ok)
    {
        const uint32_t handle_index = NewGLRenderbuffer(context);
        // The index is returned even when the storage is refused, so that the caller records it
        // and DestroyRenderTarget can free the object. Failure is reported through 'ok', which is
        // left untouched on success.
        if (!StoreMultisampleRenderbuffer(context, handle_index, samples, format, width, height))
        {
            *ok = false;
            return handle_index;
        }
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, attachment_point, GL_RENDERBUFFER, GetGLHandle(context, handle_index));
        CHECK_GL_ERROR(context);
        return handle_index;
    }

    // The multisample buffers of the drawing framebuffer, created or (with
    // 'create' false) reallocated at the sizes of the upload parameters.
    static bool ApplyMultisampleBuffers(OpenGLContext* context, OpenGLRenderTarget* rt, bool create)
    {
        const RenderTarget& base = rt->m_Base;
        const uint32_t samples = base.m_SampleCount;
        bool ok = true;
        // The loop ends at the first refusal; the positions after it keep NO_GL_HANDLE during
        // creation.
        for (uint32_t i = 0; i < MAX_BUFFER_COLOR_ATTACHMENTS && ok; ++i)
        {
            if (!HasColor(rt, i))
                continue;
            const TextureParams& p = base.m_ColorTextureParams[i];
            const GLenum format = GetOpenGLRenderbufferFormat(context, p.m_Format);
            // Creating attaches to the bound framebuffer, so m_Id must be bound before this
            // function is called.
            if (create)
                rt->m_MultisampleColorBuffers[i] = CreateMultisampleRenderbuffer(context, samples, format, p.m_Width, p.m_Height, GL_COLOR_ATTACHMENT0 + i, &ok);
            else
                ok = StoreMultisampleRenderbuffer(context, rt->m_MultisampleColorBuffers[i], samples, format, p.m_Width, p.m_Height);
        }
        // Depth with stencil shares one packed renderbuffer. The branches below serve a target
        // with just one of the two.
        if (ok && HasDepth(rt) && HasStencil(rt))
        {
            const TextureParams& p = base.m_DepthStencilTextureParams;
            if (create)
            {
                rt->m_MultisampleDepthStencilBuffer = CreateMultisampleRenderbuffer(context, samples, GL_DEPTH24_STENCIL8, p.m_Width, p.m_Height, GL_DEPTH_ATTACHMENT, &ok);
                if (ok)
                {
                    // CreateMultisampleRenderbuffer attached the packed buffer as depth; the same
                    // buffer is attached here a second time as stencil.
                    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, GetGLHandle(context, rt->m_MultisampleDepthStencilBuffer));
                    CHECK_GL_ERROR(context);
                }
            }
            else
            {
                ok = StoreMultisampleRenderbuffer(context, rt->m_MultisampleDepthStencilBuffer, samples, GL_DEPTH24_STENCIL8, p.m_Width, p.m_Height);
            }
        }
        else if (ok && HasDepth(rt))
        {
            const TextureParams& p = base.m_DepthTextureParams;
            const GLenum format = GetDepthBufferFormat(context);
            if (create)
                rt->m_MultisampleDepthBuffer = CreateMultisampleRenderbuffer(context, samples, format, p.m_Width, p.m_Height, GL_DEPTH_ATTACHMENT, &ok);
            else
                ok = StoreMultisampleRenderbuffer(context, rt->m_MultisampleDepthBuffer, samples, format, p.m_Width, p.m_Height);
        }
        else if (ok && HasStencil(rt))
        {
            const TextureParams& p = base.m_StencilTextureParams;
            if (create)
                rt->m_MultisampleStencilBuffer = CreateMultisampleRenderbuffer(context, samples, GL_STENCIL_INDEX8, p.m_Width, p.m_Height, GL_STENCIL_ATTACHMENT, &ok);
            else
                ok = StoreMultisampleRenderbuffer(context, rt->m_MultisampleStencilBuffer, samples, GL_STENCIL_INDEX8, p.m_Width, p.m_Height);
        }
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        CHECK_GL_ERROR(context);
        // Completeness is tested once, after all buffers are in place, and skipped when a storage
        // call has already failed and been logged.
        return ok && IsFramebufferComplete();
    }

    static void DeleteRenderTargetAttachment(OpenGLContext* context, OpenGLRenderTargetAttachment& attachment, HTexture* texture)
    {
        if (attachment.m_Type == ATTACHMENT_TYPE_BUFFER)
            DeleteGLRenderbuffer(context, &attachment.m_Buffer);
        else if (*texture)
            DeleteTexture(context, *texture);
        *texture = 0;
        // With the type and the texture handle cleared, a second call finds nothing to delete.
        attachment.m_Type = ATTACHMENT_TYPE_UNUSED;
        attachment.m_Attached = 0;
    }

    // Frees every GL object and texture a target holds, and the record.
    static void DestroyRenderTarget(OpenGLContext* context, OpenGLRenderTarget* rt)
    {
        RenderTarget& base = rt->m_Base;
        // Framebuffers go first, so that none is left referring to deleted textures or
        // renderbuffers. The remaining calls skip whatever was not created, which lets a
        // half-built target be freed the same way as a finished one.
        DeleteGLFramebuffer(context, &rt->m_Id);
        DeleteGLFramebuffer(context, &rt->m_IdResolve);
        for (uint32_t i = 0; i < MAX_BUFFER_COLOR_ATTACHMENTS; ++i)
            DeleteGLRenderbuffer(context, &rt->m_MultisampleColorBuffers[i]);
        DeleteGLRenderbuffer(context, &rt->m_MultisampleDepthStencilBuffer);
        DeleteGLRenderbuffer(context, &rt->m_MultisampleDepthBuffer);
        DeleteGLRenderbuffer(context, &rt->m_MultisampleStencilBuffer);
        for (uint32_t i = 0; i < MAX_BUFFER_COLOR_ATTACHMENTS; ++i)
            DeleteRenderTargetAttachment(context, rt->m_ColorAttachments[i], &base.m_ColorAttachmentTextures[i]);
        DeleteRenderTargetAttachment(context, rt->m_DepthStencilAttachment, &base.m_DepthStencilAttachmentTexture);
        DeleteRenderTargetAttachment(context, rt->m_DepthAttachment, &base.m_DepthAttachmentTexture);
        DeleteRenderTargetAttachment(context, rt->m_StencilAttachment, &base.m_StencilAttachmentTexture);
        delete rt;
    }

    // -- Creation --

    static uint32_t GetSupportedSampleCounts(OpenGLContext* context, TextureType type)
    {
        // Multisampling needs renderbuffer storage with samples plus the blit, read-buffer and
        // draw-buffer calls of the resolve. If one is absent, or the target is a cube map, the
        // mask offers one sample only.
        if (type == TEXTURE_TYPE_CUBE_MAP || !PFN_glRenderbufferStorageMultisample || !PFN_glBlitFramebuffer || !PFN_glReadBuffer || !PFN_glDrawBuffers)
            return 1;
        GLint max_samples = 1;
        glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
        CHECK_GL_ERROR(context);
        uint32_t mask = 0;
        // Each power of two up to the limit sets the bit of its own value: a limit of 4 gives 1 |
        // 2 | 4 = 7, and a limit of 6 gives 7 as well. The test against zero ends the loop if the
        // shift runs out of bits.
        for (uint32_t count = 1; count <= (uint32_t)max_samples && count != 0; count <<= 1)
            mask |= count;
        return mask;
    }

    // The limit is asked from GL at each call; creation and resizing both go through here.
    static uint32_t GetMaxRenderbufferSize(OpenGLContext* context)
    {
        GLint size = 0;
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &size);
        CHECK_GL_ERROR(context);
        return (uint32_t)size;
    }

    // Renderbuffers back multisampling and non-texture depth and stencil;
    // the device's renderbuffer limit applies to them.
    static bool AreRenderbufferSizesSupported(OpenGLContext* context, const OpenGLRenderTarget* rt)
    {
        const RenderTarget& base = rt->m_Base;
        const uint32_t max_size = GetMaxRenderbufferSize(context);
        // Up to seven entries can be collected: four colours, packed depth/stencil, depth and
        // stencil.
        const TextureParams* sizes[MAX_BUFFER_TYPE_COUNT + 1];
        uint32_t count = 0;
        if (IsMultisampled(rt))
        {
            // Colours count only with multisampling; otherwise they are stored in textures alone
            // and this limit does not concern them.
            for (uint32_t i = 0; i < MAX_BUFFER_COLOR_ATTACHMENTS; ++i)
                if (HasColor(rt, i))
                    sizes[count++] = &base.m_ColorTextureParams[i];
        }
        if (rt->m_DepthStencilAttachment.m_Type == ATTACHMENT_TYPE_BUFFER || (IsMultisampled(rt) && HasDepth(rt) && HasStencil(rt)))
            sizes[count++] = &base.m_DepthStencilTextureParams;
        if (rt->m_DepthAttachment.m_Type == ATTACHMENT_TYPE_BUFFER || (IsMultisampled(rt) && HasDepth(rt)))
            sizes[count++] = &base.m_DepthTextureParams;
        if (HasStencil(rt))
            sizes[count++] = &base.m_StencilTextureParams;
        for (uint32_t i = 0; i < count; ++i)
        {
            // The limit itself is allowed: with a maximum of 4096, a size of 4096 x 4096 passes
            // and 4097 x 16 is refused.
            if (sizes[i]->m_Width > max_size || sizes[i]->m_Height > max_size)
            {
                LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Render target size %u x %u exceeds the device maximum of %u x %u.",
                            sizes[i]->m_Width, sizes[i]->m_Height, max_size, max_size);
                return false;
            }
        }
        return true;
    }

    static bool CheckAttachmentFormat(const char* attachment, TextureFormat format)
    {
        // Refusing the format here turns an unusable one into a log line before
        // GetOpenGLRenderbufferFormat, which asserts on some formats, can be reached.
        if (IsAttachmentTextureFormat(format))
            return true;
        LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Render target %s format %s is not supported.", attachment,
                    GetTextureFormatLiteral(format));
        return false;
    }

    // Storage kinds of the depth and stencil slots, with the warnings.
    static void ChooseDepthStencilStorage(OpenGLRenderTarget* rt, const RenderTargetCreationParams& p)
    {
        const bool depth = HasDepth(rt);
        const bool stencil = HasStencil(rt);
        if (stencil && p.m_StencilTexture)
            LogInternal(LOG_SEVERITY_WARNING, GRAPHICS_LOG_DOMAIN, "Stencil textures are not supported on the OpenGL adapter, defaulting to render buffer.");
        // Packed storage cannot be split between a texture and a renderbuffer, so one kind has to
        // serve both.
        if (depth && stencil && p.m_DepthTexture != p.m_StencilTexture)
        {
            LogInternal(LOG_SEVERITY_WARNING, GRAPHICS_LOG_DOMAIN,
                        "Creating a RenderTarget with different backing storage (depth: %s != stencil: %s), defaulting to the depth buffer type for both.",
                        p.m_DepthTexture ? "texture" : "buffer", p.m_StencilTexture ? "texture" : "buffer");
        }
        // The depth request decides for the pair: a depth texture with a stencil buffer gives one
        // packed texture, and a depth buffer with a stencil texture gives one packed renderbuffer.
        // A lone stencil does not use this value.
        const AttachmentType depth_type = p.m_DepthTexture ? ATTACHMENT_TYPE_TEXTURE : ATTACHMENT_TYPE_BUFFER;
        if (depth && stencil)
            rt->m_DepthStencilAttachment.m_Type = depth_type;
        else if (depth)
            rt->m_DepthAttachment.m_Type = depth_type;
        else if (stencil)
            rt->m_StencilAttachment.m_Type = ATTACHMENT_TYPE_BUFFER;
    }

    static bool CreateAttachments(OpenGLContext* context, OpenGLRenderTarget* rt, const RenderTargetCreationParams& p)
    {
        RenderTarget& base = rt->m_Base;
        // Colours are textures even with multisampling, where they are the destination of the
        // resolve.
        for (uint32_t i = 0; i < MAX_BUFFER_COLOR_ATTACHMENTS; ++i)
        {
            if (HasColor(rt, i) && !CreateRenderTargetAttachment(context, rt->m_ColorAttachments[i], ATTACHMENT_TYPE_TEXTURE, base.m_ColorTextureParams[i],
                                                                  p.m_ColorBufferCreationParams[i], &base.m_ColorAttachmentTextures[i]))
                return false;
        }
        // The four arrays run in parallel: entry i of each belongs to the same slot. A new slot
        // needs an entry in all four and a higher loop bound.
        OpenGLRenderTargetAttachment* slots[] = {&rt->m_DepthStencilAttachment, &rt->m_DepthAttachment, &rt->m_StencilAttachment};
        TextureParams* params[] = {&base.m_DepthStencilTextureParams, &base.m_DepthTextureParams, &base.m_StencilTextureParams};
        const TextureCreationParams* creation[] = {HasDepth(rt) ? &p.m_DepthBufferCreationParams : &p.m_StencilBufferCreationParams,
                                                   &p.m_DepthBufferCreationParams, &p.m_StencilBufferCreationParams};
        HTexture* textures[] = {&base.m_DepthStencilAttachmentTexture, &base.m_DepthAttachmentTexture, &base.m_StencilAttachmentTexture};
        for (uint32_t i = 0; i < 3; ++i)
        {
            const AttachmentType type = (AttachmentType)slots[i]->m_Type;
            // The types were set by ChooseDepthStencilStorage, which must therefore run first.
            if (type != ATTACHMENT_TYPE_UNUSED && !CreateRenderTargetAttachment(context, *slots[i], type, *params[i], *creation[i], textures[i]))
                return false;
        }
        return true;
    }

    static void InitRecord(OpenGLRenderTarget* rt, uint32_t flags, const RenderTargetCreationParams& p)
    {
        // Must come before anything that can fail: DestroyRenderTarget tells created handles from
        // missing ones by the NO_GL_HANDLE values written here.
        rt->m_BufferTypeFlags = flags;
        for (uint32_t i = 0; i < MAX_BUFFER_COLOR_ATTACHMENTS; ++i)
        {
            rt->m_Base.m_ColorTextureParams[i] = p.m_ColorBufferParams[i];
            rt->m_MultisampleColorBuffers[i] = NO_GL_HANDLE;
            rt->m_ColorAttachments[i].m_Buffer = NO_GL_HANDLE;
        }
        rt->m_Base.m_DepthTextureParams = p.m_DepthBufferParams;
        rt->m_Base.m_StencilTextureParams = p.m_StencilBufferParams;
        // Packed storage has a single size, taken from the depth parameters when depth is present;
        // a different stencil size is then not used for it.
        rt->m_Base.m_DepthStencilTextureParams = (flags & BUFFER_TYPE_DEPTH_BIT) ? p.m_DepthBufferParams : p.m_StencilBufferParams;
        rt->m_DepthAttachment.m_Buffer = NO_GL_HANDLE;
        rt->m_StencilAttachment.m_Buffer = NO_GL_HANDLE;
        rt->m_DepthStencilAttachment.m_Buffer = NO_GL_HANDLE;
        rt->m_Id = NO_GL_HANDLE;
        rt->m_IdResolve = NO_GL_HANDLE;
        rt->m_MultisampleDepthBuffer = NO_GL_HANDLE;
        rt->m_MultisampleStencilBuffer = NO_GL_HANDLE;
        rt->m_MultisampleDepthStencilBuffer = NO_GL_HANDLE;
        rt->m_Base.m_TextureType = p.m_TextureType;
    }

    static bool BuildRenderTarget(OpenGLContext* context, OpenGLRenderTarget* rt, const RenderTargetCreationParams& p)
    {
        // Errors must be drained before the first storage call, since each refusal below is
        // detected through glGetError.
        ClearGLErrors();
        const uint32_t supported = GetSupportedSampleCounts(context, p.m_TextureType);
        // Settled before the storage and size checks, because IsMultisampled decides which buffers
        // they have to consider.
        rt->m_Base.m_SampleCount = ConformRenderTargetSampleCount(p.m_SampleCount, supported, "OpenGL");

        for (uint32_t i = 0; i < MAX_BUFFER_COLOR_ATTACHMENTS; ++i)
        {
            if (HasColor(rt, i) && !CheckAttachmentFormat("colour", rt->m_Base.m_ColorTextureParams[i].m_Format))
                return false;
        }
        ChooseDepthStencilStorage(rt, p);
        // Looks at the separate depth slot alone. A packed depth/stencil texture is allocated with
        // a fixed format, so its requested format needs no check.
        const bool depth_texture = rt->m_DepthAttachment.m_Type == ATTACHMENT_TYPE_TEXTURE;
        if (depth_texture && !CheckAttachmentFormat("depth", rt->m_Base.m_DepthTextureParams.m_Format))
            return false;
        // Together with the format checks this runs before any GL object exists, so a refusal up
        // to here leaves nothing in GL to free.
        if (!AreRenderbufferSizesSupported(context, rt))
            return false;

        // The framebuffer with the textures is built first in both cases; with multisampling it
        // becomes the resolve destination and a second one follows for drawing.
        const uint32_t first = NewGLFramebuffer(context);
        if (IsMultisampled(rt))
            rt->m_IdResolve = first;
        else
            rt->m_Id = first;
        BindFramebuffer(context, GL_FRAMEBUFFER, first);

        // The order is fixed: objects are created, then given storage and attached to the
        // framebuffer bound above. A false result leaves the partly built record to the caller.
        if (!CreateAttachments(context, rt, p) || !ApplyRenderTargetAttachments(context, rt) || !IsFramebufferComplete())
            return false;

        if (IsMultisampled(rt))
        {
            // Stored in the record before anything can fail, so that DestroyRenderTarget will find
            // it.
            rt->m_Id = NewGLFramebuffer(context);
            BindFramebuffer(context, GL_FRAMEBUFFER, rt->m_Id);
            if (!ApplyMultisampleBuffers(context, rt, true))
                return false;
        }
        return true;
    }

    HRenderTarget OpenGLNewRenderTarget(HContext _context, uint32_t buffer_type_flags, const RenderTargetCreationParams params)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        OpenGLRenderTarget* rt = new OpenGLRenderTarget();
        InitRecord(rt, buffer_type_flags, params);

        // The result is kept instead of acted on at once, because GL must return to the current
        // target whether or not the build worked.
        const bool built = BuildRenderTarget(context, rt, params);
        RebindCurrent(context);
        if (!built)
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Unable to create render target: the device cannot complete its framebuffer.");
            // Runs after RebindCurrent, so the framebuffers being deleted are no longer bound.
            DestroyRenderTarget(context, rt);
            return 0;
        }
        // The container refers to the record from here on. If it returns no handle, nobody could
        // reach the record again, so it is freed at once.
        const HRenderTarget handle = InsertAsset(context, rt, ASSET_TYPE_RENDER_TARGET);
        if (!handle)
            DestroyRenderTarget(context, rt);
        return handle;
    }

    // -- Deletion --

    void OpenGLDeleteRenderTarget(HContext _context, HRenderTarget render_target)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        OpenGLRenderTarget* rt = GetRenderTarget(context, render_target);
        if (!rt)
            return;
        // The handle is given up before the record is freed, so a lookup cannot return a pointer
        // to deleted memory.
        ReleaseAsset(context, render_target);
        const bool bound = context->m_CurrentRenderTarget == render_target;
        DestroyRenderTarget(context, rt);
        if (bound)
        {
            context->m_CurrentRenderTarget = 0;
            // The flags described the deleted target. If kept, the next OpenGLSetRenderTarget
            // would apply them to the window and could drop its colours.
            context->m_TransientBufferTypes = 0;
            // Deleting a bound framebuffer makes GL fall back to object 0, which is not the
            // window's framebuffer on every platform.
            BindWindowFramebuffer(context);
        }
    }

    // -- Binding --

    static void ResolveRenderTarget(OpenGLContext* context, OpenGLRenderTarget* rt)
    {
        // Blits are clipped by the scissor test; the resolve covers the
        // whole target whatever the draws were clipped to.
        const bool scissored = context->m_PipelineState.m_ScissorEnabled;
        // The pipeline state in the context tells whether the test is on, which saves a GL query.
        // It is switched back on after the blits only if it was on before.
        if (scissored)
            glDisable(GL_SCISSOR_TEST);
        BindFramebuffer(context, GL_READ_FRAMEBUFFER, rt->m_Id);
        BindFramebuffer(context, GL_DRAW_FRAMEBUFFER, rt->m_IdResolve);
        for (uint32_t i = 0; i < MAX_BUFFER_COLOR_ATTACHMENTS; ++i)
        {
            if (!HasColor(rt, i))
                continue;
            // Entry i of the draw-buffer list may only name attachment i.
            GLenum buffers[MAX_BUFFER_COLOR_ATTACHMENTS];
            // Each colour gets its own blit, with earlier positions masked: for i = 2 the list is
            // GL_NONE, GL_NONE, GL_COLOR_ATTACHMENT2 with a length of 3.
            for (uint32_t j = 0; j < i; ++j)
                buffers[j] = GL_NONE;
            buffers[i] = GL_COLOR_ATTACHMENT0 + i;
            const TextureParams& p = rt->m_Base.m_ColorTextureParams[i];
            PFN_glReadBuffer(GL_COLOR_ATTACHMENT0 + i);
            PFN_glDrawBuffers(i + 1, buffers);
            // OpenGL ES requires identical source and destination rectangles when resolving
            // samples. The mask names colour alone, so multisampled depth and stencil do not reach
            // the textures.
            PFN_glBlitFramebuffer(0, 0, p.m_Width, p.m_Height, 0, 0, p.m_Width, p.m_Height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            CHECK_GL_ERROR(context);
        }
        if (scissored)
            glEnable(GL_SCISSOR_TEST);
        // Restores both the read and draw bindings to the drawing framebuffer, on which
        // InvalidateTransientBuffers works next.
        BindFramebuffer(context, GL_FRAMEBUFFER, rt->m_Id);
    }

    // Contents of the last binding that need not survive it. Depth and
    // stencil share packed storage and are kept; of the colours only
    // attachment 0 is dropped.
    static void InvalidateTransientBuffers(OpenGLContext* context, bool window_bound)
    {
        // Invalidation is a hint that saves memory traffic, so nothing is lost where the function
        // is absent.
        if (!PFN_glInvalidateFramebuffer || context->m_TransientBufferTypes == 0)
            return;
        GLenum attachments[1];
        GLsizei count = 0;
        if (context->m_TransientBufferTypes & BUFFER_TYPE_COLOR0_BIT)
        {
            // The window system's framebuffer names its colour buffer GL_COLOR.
            const bool system_framebuffer = window_bound && dmPlatform::OpenGLGetDefaultFramebufferId() == 0;
            attachments[count++] = system_framebuffer ? GL_COLOR : GL_COLOR_ATTACHMENT0;
        }
        // Acts on the bound framebuffer, so the outgoing one must still be bound. The count is 0
        // when the flags name just depth or stencil, and the call then drops nothing.
        PFN_glInvalidateFramebuffer(GL_FRAMEBUFFER, count, attachments);
        CHECK_GL_ERROR(context);
    }

    // Attaches the target's textures for its current cube face.
    static bool AttachCubeFace(OpenGLContext* context, OpenGLRenderTarget* rt)
    {
        dmAssertMsg(rt->m_Base.m_TextureType == TEXTURE_TYPE_CUBE_MAP, "rt->m_Base.m_TextureType == TEXTURE_TYPE_CUBE_MAP");
        RenderTarget& base = rt->m_Base;
        for (uint32_t i = 0; i < MAX_BUFFER_COLOR_ATTACHMENTS; ++i)
        {
            // Renderbuffers are left alone because they have no faces; the same depth buffer
            // serves whichever face is attached.
            if (rt->m_ColorAttachments[i].m_Type == ATTACHMENT_TYPE_TEXTURE &&
                !AttachRenderTargetAttachment(context, rt, rt->m_ColorAttachments[i], base.m_ColorAttachmentTextures[i], GL_COLOR_ATTACHMENT0 + i, rt->m_TextureFace))
                return false;
        }
        // At most one of the packed and separate depth slots is in use, so the first match can
        // return.
        if (rt->m_DepthStencilAttachment.m_Type == ATTACHMENT_TYPE_TEXTURE)
            return AttachRenderTargetAttachment(context, rt, rt->m_DepthStencilAttachment, base.m_DepthStencilAttachmentTexture, GL_DEPTH_STENCIL_ATTACHMENT, rt->m_TextureFace);
        if (rt->m_DepthAttachment.m_Type == ATTACHMENT_TYPE_TEXTURE)
            return AttachRenderTargetAttachment(context, rt, rt->m_DepthAttachment, base.m_DepthAttachmentTexture, GL_DEPTH_ATTACHMENT, rt->m_TextureFace);
        return true;
    }

    static void SetDrawBuffers(OpenGLContext* context, const OpenGLRenderTarget* rt)
    {
        // Draw buffers are state of the bound framebuffer, so the caller must bind the target
        // before calling this.
        if (!PFN_glDrawBuffers)
            return;
        GLenum buffers[MAX_BUFFER_COLOR_ATTACHMENTS];
        uint32_t textured = 0;
        uint32_t count = 0;
        for (uint32_t i = 0; i < MAX_BUFFER_COLOR_ATTACHMENTS; ++i)
        {
            const bool has_texture = rt->m_Base.m_ColorAttachmentTextures[i] != 0;
            buffers[i] = has_texture ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
            if (has_texture)
            {
                ++textured;
                // One past the last used position. With textures at 0 and 2 the count is 3 and the
                // list reads attachment 0, GL_NONE, attachment 2, so shader outputs keep their
                // attachment numbers.
                count = i + 1;
            }
        }
        if (textured >= 2)
        {
            PFN_glDrawBuffers(count, buffers);
            CHECK_GL_ERROR(context);
        }
    }

    // Binds the target's drawing framebuffer (a cube map for the face) and
    // tells whether it is complete.
    static bool BindsComplete(OpenGLContext* context, OpenGLRenderTarget* rt, uint32_t face)
    {
        if (rt->m_Base.m_TextureType == TEXTURE_TYPE_CUBE_MAP)
        {
            // Faces are switched on the framebuffer that holds the textures, which need not be the
            // one bound for drawing below.
            BindFramebuffer(context, GL_FRAMEBUFFER, TextureFramebuffer(rt));
            rt->m_TextureFace = face;
            if (!AttachCubeFace(context, rt))
                return false;
        }
        // On return the target's framebuffer stays bound, whatever the result; the caller has to
        // put back the one it wants.
        BindFramebuffer(context, GL_FRAMEBUFFER, rt->m_Id);
        return IsFramebufferComplete();
    }

    void OpenGLSetRenderTarget(HContext _context, HRenderTarget render_target, const RenderTargetBindingParams& params)
    {
        DM_PROFILE("OpenGLSetRenderTarget");
        OpenGLContext* context = (OpenGLContext*)_context;
        OpenGLRenderTarget* next = GetRenderTarget(context, render_target);
        // Handle 0 is a valid request for the window, so only a nonzero handle without a target is
        // refused, and the current binding stays.
        if (render_target && !next)
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Unable to bind render target %llu: it is not a render target.",
                        (unsigned long long)render_target);
            return;
        }

        // A target that cannot be completed is refused before the bound one
        // is resolved or its transient contents dropped.
        if (next && !BindsComplete(context, next, params.m_Face))
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Unable to bind render target %llu: its framebuffer is incomplete.",
                        (unsigned long long)render_target);
            RebindCurrent(context);
            return;
        }
        // The check left the new framebuffer bound. The outgoing one has to be back, because the
        // invalidation below acts on whatever is bound.
        RebindCurrent(context);

        OpenGLRenderTarget* current = GetRenderTarget(context, context->m_CurrentRenderTarget);
        // The resolve comes before the invalidation: once colour attachment 0 is dropped its
        // samples are undefined, and the textures would receive garbage.
        if (current && IsMultisampled(current))
            ResolveRenderTarget(context, current);
        InvalidateTransientBuffers(context, current == 0);
        // Replaced only after the old flags were used. The new ones take effect when this binding
        // is left in turn.
        context->m_TransientBufferTypes = params.m_TransientBufferTypes;

        if (!next)
        {
            BindWindowFramebuffer(context);
            context->m_CurrentRenderTarget = 0;
            // The result is not needed: an incomplete window framebuffer is logged, and there is
            // nothing else to fall back to.
            IsFramebufferComplete();
            return;
        }
        BindFramebuffer(context, GL_FRAMEBUFFER, next->m_Id);
        SetDrawBuffers(context, next);
        context->m_CurrentRenderTarget = render_target;
    }

    // -- Resizing --

    static void SetAttachmentSizes(OpenGLRenderTarget* rt, uint32_t width, uint32_t height)
    {
        RenderTarget& base = rt->m_Base;
        // Covers the slots that are not in use as well; they are never allocated, so their sizes
        // have no effect.
        TextureParams* params[] = {&base.m_ColorTextureParams[0], &base.m_ColorTextureParams[1], &base.m_ColorTextureParams[2],
                                   &base.m_ColorTextureParams[3], &base.m_DepthTextureParams, &base.m_StencilTextureParams,
                                   &base.m_DepthStencilTextureParams};
        for (TextureParams* p : params)
        {
            p->m_Width = (uint16_t)width;
            p->m_Height = (uint16_t)height;
        }
    }

    static bool ReallocateRenderTarget(OpenGLContext* context, OpenGLRenderTarget* rt)
    {
        ClearGLErrors();
        // The texture framebuffer comes first, as at creation, because
        // ApplyRenderTargetAttachments attaches to whatever is bound.
        BindFramebuffer(context, GL_FRAMEBUFFER, TextureFramebuffer(rt));
        if (!ApplyRenderTargetAttachments(context, rt) || !IsFramebufferComplete())
            return false;
        if (IsMultisampled(rt))
        {
            BindFramebuffer(context, GL_FRAMEBUFFER, rt->m_Id);
            // Passing false gives the existing renderbuffers new storage instead of creating more;
            // m_Id keeps its attachments.
            return ApplyMultisampleBuffers(context, rt, false);
        }
        return true;
    }

    void OpenGLSetRenderTargetSize(HContext _context, HRenderTarget render_target, uint32_t width, uint32_t height)
    {
        OpenGLContext* context = (OpenGLContext*)_context;
        OpenGLRenderTarget* rt = GetRenderTarget(context, render_target);
        if (!rt)
            return;

        // A copy of the whole front-end part, so that the sizes can be put back if the device
        // refuses the new ones.
        const RenderTarget saved = rt->m_Base;
        SetAttachmentSizes(rt, width, height);
        // Runs before any GL storage is touched, so restoring the record is enough to undo the
        // request.
        if (!AreRenderbufferSizesSupported(context, rt))
        {
            rt->m_Base = saved;
            return;
        }
        if (!ReallocateRenderTarget(context, rt))
        {
            LogInternal(LOG_SEVERITY_ERROR, GRAPHICS_LOG_DOMAIN, "Unable to resize render target %llu to %u x %u; it keeps its size.",
                        (unsigned long long)render_target, width, height);
            rt->m_Base = saved;
            // Some storage may already have the new size when a later buffer is refused. A second
            // pass at the old sizes brings them back in line; the former contents are not
            // recovered.
            ReallocateRenderTarget(context, rt);
        }
        // Reallocation left this target's framebuffer bound, even when another target or the
        // window is current.
        RebindCurrent(context);
    }
}
