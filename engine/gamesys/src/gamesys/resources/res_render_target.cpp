// The render target resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_render_target.h"

#include <stdio.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "render/render.h"
#include "render/render_ddf.h"

namespace dmGameSystem
{
    using dmRenderDDF::RenderTargetDesc;
    using namespace dmGraphics;

    // What MakeParams derives from a description. NewTarget passes the flags and creation record
    // to the graphics layer, and CreateAttachments uses the colour count and m_DepthTexture to
    // decide which textures to publish.
    struct RenderTargetParams
    {
        RenderTargetCreationParams m_Creation;
        // One bit for each attachment the target has; colour bits come from
        // GetBufferTypeFromIndex, and depth and stencil are set together.
        uint32_t                   m_BufferTypeFlags;
        uint32_t                   m_ColorCount;
        // True only when there is a depth attachment and its description asks for texture storage.
        // Otherwise no depth texture resource is made.
        bool                       m_DepthTexture;
    };

    // Largest side that survives the cast to uint16_t in SetSize; 65536 would become 0 there.
    static const uint32_t MAX_SIDE = 0xFFFF;

    // Must be checked on the 32-bit values from the description before SetSize narrows them.
    static bool FitsSide(uint32_t width, uint32_t height)
    {
        return width <= MAX_SIDE && height <= MAX_SIDE;
    }

    // Fills the creation and parameter records of one attachment with the same size, as a single
    // layer with one mip level. Width and height must already have passed FitsSide.
    static void SetSize(TextureCreationParams* creation, TextureParams* params, uint32_t width, uint32_t height, TextureFormat format)
    {
        creation->m_Width = creation->m_OriginalWidth = (uint16_t)width;
        creation->m_Height = creation->m_OriginalHeight = (uint16_t)height;
        creation->m_Depth = 1;
        creation->m_MipMapCount = 1;
        params->m_Width = (uint16_t)width;
        params->m_Height = (uint16_t)height;
        params->m_Depth = 1;
        params->m_Format = format;
    }

    // The graphics creation record of a description; false when it cannot be made.
    static bool MakeParams(const char* path, const RenderTargetDesc* desc, RenderTargetParams* out)
    {
        out->m_BufferTypeFlags = 0;
        out->m_ColorCount = desc->m_ColorAttachments.m_ArrayCount;
        out->m_DepthTexture = false;
        // Checked before the loop below, which indexes fixed arrays in the creation record by
        // attachment number.
        if (out->m_ColorCount > MAX_BUFFER_COLOR_ATTACHMENTS)
        {
            dmLogError("Render target %s has %u color attachments, at most %u are supported.", path, out->m_ColorCount,
                       MAX_BUFFER_COLOR_ATTACHMENTS);
            return false;
        }
        RenderTargetCreationParams& p = out->m_Creation;
        // Counts of 0 and 1 both become 1, meaning one sample per pixel; 4 stays 4.
        p.m_SampleCount = desc->m_SampleCount > 1 ? desc->m_SampleCount : 1;
        if (!TextureImageToTextureType(desc->m_Type, &p.m_TextureType))
        {
            dmLogError("Render target %s has an unsupported texture type (%d).", path, (int)desc->m_Type);
            return false;
        }
        for (uint32_t i = 0; i < out->m_ColorCount; ++i)
        {
            const RenderTargetDesc::ColorAttachment& a = desc->m_ColorAttachments.m_Data[i];
            TextureFormat format;
            // The format is converted only if the size fits, and is used below only after the
            // conversion succeeded. One bad attachment refuses the whole target.
            if (!FitsSide(a.m_Width, a.m_Height) || !TextureImageToTextureFormat(a.m_Format, &format))
            {
                dmLogError("Render target %s: color attachment %u has an unsupported size or format.", path, i);
                return false;
            }
            out->m_BufferTypeFlags |= (uint32_t)GetBufferTypeFromIndex(i);
            SetSize(&p.m_ColorBufferCreationParams[i], &p.m_ColorBufferParams[i], a.m_Width, a.m_Height, format);
            p.m_ColorBufferLoadOps[i] = 0;
            p.m_ColorBufferStoreOps[i] = 2;
        }
        const RenderTargetDesc::DepthStencilAttachment& d = desc->m_DepthStencilAttachment;
        // A zero width or height means the target has neither depth nor stencil, and the
        // description is still valid.
        if (d.m_Width && d.m_Height)
        {
            if (!FitsSide(d.m_Width, d.m_Height))
            {
                dmLogError("Render target %s: the depth-stencil attachment is too large.", path);
                return false;
            }
            // Depth and stencil come as a pair of the same size; the description has no way to ask
            // for just one of them.
            out->m_BufferTypeFlags |= BUFFER_TYPE_DEPTH_BIT | BUFFER_TYPE_STENCIL_BIT;
            SetSize(&p.m_DepthBufferCreationParams, &p.m_DepthBufferParams, d.m_Width, d.m_Height, TEXTURE_FORMAT_DEPTH);
            SetSize(&p.m_StencilBufferCreationParams, &p.m_StencilBufferParams, d.m_Width, d.m_Height, TEXTURE_FORMAT_STENCIL);
            p.m_DepthTexture = d.m_TextureStorage;
            // Only depth can be kept as a texture, so no stencil texture resource is published.
            p.m_StencilTexture = 0;
            out->m_DepthTexture = d.m_TextureStorage;
        }
        return true;
    }

    // Walks all colour slots, not just those in use, so it also works on a record that was only
    // partly filled. That relies on unused slots being 0, which the memset in create and the
    // clearing here ensure. Cleared slots also let a recreate fill the same record again.
    static void ReleaseAttachments(HResourceFactory factory, RenderTargetResource* rt)
    {
        for (uint32_t i = 0; i < MAX_BUFFER_COLOR_ATTACHMENTS; ++i)
        {
            if (rt->m_ColorAttachmentResources[i])
                dmResource::Release(factory, rt->m_ColorAttachmentResources[i]);
            rt->m_ColorAttachmentResources[i] = 0;
            rt->m_ColorAttachmentPathHashes[i] = 0;
        }
        if (rt->m_DepthAttachmentPathHash && rt->m_DepthAttachmentResource)
            dmResource::Release(factory, rt->m_DepthAttachmentResource);
        rt->m_DepthAttachmentResource = 0;
        rt->m_DepthAttachmentPathHash = 0;
    }

    // An empty texture resource under name whose handle is the target's texture.
    static dmResource::Result CreateAttachmentTexture(HResourceFactory factory, HContext graphics, const char* name, HTexture texture,
                                                      TextureResource** out, HashValue64* out_hash)
    {
        // The resource system builds resources from file bytes, so a minimal texture file is made
        // in memory: a 2D image with a count of 1 and everything else zero.
        TextureImage image;
        memset(&image, 0, sizeof(image));
        image.m_Type = TextureImage::TYPE_2D;
        image.m_Count = 1;
        dmArray<uint8_t> message;
        dmDDF::SaveMessageToArray(&image, TextureImage::m_DDFDescriptor, message);
        // A texture file: the message length, the message, no image data.
        dmArray<uint8_t> bytes;
        // Four bytes hold the length in front of the message, so a 10 byte message gives a 14 byte
        // file.
        bytes.SetCapacity(4 + message.Size());
        bytes.SetSize(4 + message.Size());
        const uint32_t length = message.Size();
        memcpy(bytes.Begin(), &length, 4);
        memcpy(bytes.Begin() + 4, message.Begin(), length);
        void* resource = 0;
        // Registers the resource under name, so other resources can fetch the attachment by path
        // like any texture. On failure the outputs are untouched and the caller's slot stays 0.
        dmResource::Result r = dmResource::CreateResource(factory, name, bytes.Begin(), bytes.Size(), &resource);
        if (r != dmResource::RESULT_OK)
            return r;
        TextureResource* t = (TextureResource*)resource;
        // Points the new texture resource at the target's own texture. m_Borrowed marks that the
        // render target, not this resource, owns it.
        t->m_Texture = texture;
        t->m_Borrowed = 1;
        // The size is asked from the graphics layer, as the file built above carries none.
        t->m_OriginalWidth = (uint16_t)GetTextureWidth(graphics, texture);
        t->m_OriginalHeight = (uint16_t)GetTextureHeight(graphics, texture);
        *out = t;
        *out_hash = dmHashString64(name);
        return dmResource::RESULT_OK;
    }

    // Publishes the textures of rt->m_RenderTarget, which must be set already. It stops at the
    // first failure and leaves the attachments made so far in rt, where ReleaseAttachments finds
    // them.
    static dmResource::Result CreateAttachments(HResourceFactory factory, HContext graphics, const char* path, const RenderTargetParams& p,
                                                RenderTargetResource* rt)
    {
        char name[256];
        for (uint32_t i = 0; i < p.m_ColorCount; ++i)
        {
            // For a path of "/main/a.render_targetc", slot 0 becomes
            // "/main/a.render_targetc_color_0.texturec". The name depends only on path and index,
            // so a recreate brings back the same names.
            snprintf(name, sizeof(name), "%s_color_%d.texturec", path, (int)i);
            HTexture texture = GetRenderTargetTexture(graphics, rt->m_RenderTarget, (BufferType)GetBufferTypeFromIndex(i));
            dmResource::Result r = CreateAttachmentTexture(factory, graphics, name, texture, &rt->m_ColorAttachmentResources[i],
                                                           &rt->m_ColorAttachmentPathHashes[i]);
            if (r != dmResource::RESULT_OK)
                return r;
        }
        if (p.m_DepthTexture)
        {
            snprintf(name, sizeof(name), "%s_depth.texturec", path);
            HTexture texture = GetRenderTargetTexture(graphics, rt->m_RenderTarget, BUFFER_TYPE_DEPTH_BIT);
            return CreateAttachmentTexture(factory, graphics, name, texture, &rt->m_DepthAttachmentResource, &rt->m_DepthAttachmentPathHash);
        }
        return dmResource::RESULT_OK;
    }

    // Runs on the load thread for a preload and inside the callback for a recreate. The caller
    // owns the result, which NewTarget later frees.
    static RenderTargetDesc* LoadDesc(const void* buffer, uint32_t size)
    {
        RenderTargetDesc* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, RenderTargetDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return 0;
        return desc;
    }

    // The target of a description (freed here); 0 when it cannot be made.
    static HRenderTarget NewTarget(HContext graphics, const char* path, RenderTargetDesc* desc, RenderTargetParams* params)
    {
        const bool ok = MakeParams(path, desc, params);
        // Freed whether or not the parameters could be made, so callers must not touch desc after
        // NewTarget. MakeParams has copied the values it needs by then.
        dmDDF::FreeMessage(desc);
        return ok ? NewRenderTarget(graphics, params->m_BufferTypeFlags, params->m_Creation) : 0;
    }

    // The handle is deleted only while the graphics layer still reports it as a render target. It
    // is then cleared, so a second call does nothing.
    static void DeleteTarget(HContext graphics, RenderTargetResource* rt)
    {
        if (rt->m_RenderTarget && GetAssetType(rt->m_RenderTarget) == ASSET_TYPE_RENDER_TARGET)
            DeleteRenderTarget(graphics, rt->m_RenderTarget);
        rt->m_RenderTarget = 0;
    }

    static HContext Graphics(void* render_context)
    {
        return dmRender::GetGraphicsContext((dmRender::HRenderContext)render_context);
    }

    // Only decodes, since creating the target needs the graphics context. The message is handed to
    // ResRenderTargetCreate through m_PreloadData.
    dmResource::Result ResRenderTargetPreload(const ResourcePreloadParams* params)
    {
        RenderTargetDesc* desc = LoadDesc(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_DDF_ERROR;
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResRenderTargetCreate(const ResourceCreateParams* params)
    {
        HContext graphics = Graphics(params->m_Context);
        RenderTargetParams p;
        // Takes over the preloaded description and frees it even on failure, so the early return
        // below leaks nothing.
        HRenderTarget target = NewTarget(graphics, params->m_Filename, (RenderTargetDesc*)params->m_PreloadData, &p);
        if (!target)
            return dmResource::RESULT_FORMAT_ERROR;
        RenderTargetResource* rt = new RenderTargetResource();
        // Zeroed slots and hashes mean "no attachment", which ReleaseAttachments depends on if
        // CreateAttachments fails halfway.
        memset(rt, 0, sizeof(*rt));
        rt->m_RenderTarget = target;
        dmResource::Result r = CreateAttachments(params->m_Factory, graphics, params->m_Filename, p, rt);
        if (r != dmResource::RESULT_OK)
        {
            // The record was never given to the descriptor, so destroy will not run for it and
            // everything made so far is undone here.
            ReleaseAttachments(params->m_Factory, rt);
            DeleteTarget(graphics, rt);
            delete rt;
            return r;
        }
        ResourceDescriptorSetResource(params->m_Resource, rt);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResRenderTargetDestroy(const ResourceDestroyParams* params)
    {
        RenderTargetResource* rt = (RenderTargetResource*)ResourceDescriptorGetResource(params->m_Resource);
        DeleteTarget(Graphics(params->m_Context), rt);
        ReleaseAttachments(params->m_Factory, rt);
        delete rt;
        return dmResource::RESULT_OK;
    }

    // Replaces the contents of the existing record, so pointers to the RenderTargetResource stay
    // valid. Pointers to its attachment textures do not: they are released and made anew, and
    // users must fetch them from the record again.
    dmResource::Result ResRenderTargetRecreate(const ResourceRecreateParams* params)
    {
        RenderTargetDesc* desc = LoadDesc(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_DDF_ERROR;
        HContext graphics = Graphics(params->m_Context);
        RenderTargetParams p;
        // The new target is made before the old one is touched, so a bad description leaves the
        // resource as it was.
        HRenderTarget target = NewTarget(graphics, params->m_Filename, desc, &p);
        if (!target)
            return dmResource::RESULT_FORMAT_ERROR;
        RenderTargetResource* rt = (RenderTargetResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The old attachment resources borrow the old target's textures.
        ReleaseAttachments(params->m_Factory, rt);
        DeleteTarget(graphics, rt);
        rt->m_RenderTarget = target;
        return CreateAttachments(params->m_Factory, graphics, params->m_Filename, p, rt);
    }
}
