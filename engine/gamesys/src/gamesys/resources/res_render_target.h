#ifndef DM_GAMESYS_RES_RENDER_TARGET_H
#define DM_GAMESYS_RES_RENDER_TARGET_H

// The "render_targetc" resource: an off-screen render target whose
// attachments are also texture resources ("<path>_color_<i>.texturec",
// "<path>_depth.texturec") that borrow the target's textures.

#include "dlib/hash.h"
#include "gamesys/resources/res_texture.h"
#include "graphics/graphics.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct RenderTargetResource
    {
        TextureResource*        m_ColorAttachmentResources[dmGraphics::MAX_BUFFER_COLOR_ATTACHMENTS];
        TextureResource*        m_DepthAttachmentResource;
        HashValue64             m_ColorAttachmentPathHashes[dmGraphics::MAX_BUFFER_COLOR_ATTACHMENTS];
        HashValue64             m_DepthAttachmentPathHash;
        dmGraphics::HRenderTarget m_RenderTarget;
    };

    // The texture drawn for a slot that holds a texture or a render target:
    // the target's first colour attachment as it is now (a recreate makes
    // new attachments), else the texture.
    inline TextureResource* HeldTexture(TextureResource* texture, const RenderTargetResource* render_target)
    {
        return render_target ? render_target->m_ColorAttachmentResources[0] : texture;
    }

    dmResource::Result ResRenderTargetPreload(const ResourcePreloadParams* params);
    dmResource::Result ResRenderTargetCreate(const ResourceCreateParams* params);
    dmResource::Result ResRenderTargetDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResRenderTargetRecreate(const ResourceRecreateParams* params);
}

#endif
