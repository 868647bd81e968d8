#ifndef DM_GAMESYS_RES_BUFFER_H
#define DM_GAMESYS_RES_BUFFER_H

// The "bufferc" resource: a typed multi-stream buffer built from the file's
// values; a reload rebuilds it under the same object with a new content
// version.

#include <stdint.h>

#include "dlib/buffer.h"
#include "dlib/hash.h"
#include "gamesys/buffer_ddf.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct BufferResource
    {
        dmBufferDDF::BufferDesc* m_BufferDDF;
        dmBuffer::HBuffer        m_Buffer;
        HashValue64              m_NameHash;
        uint32_t                 m_ElementCount;
        uint32_t                 m_Stride;
        uint32_t                 m_Version;
    };

    // Builds resource->m_Buffer from resource->m_BufferDDF (create, reload
    // and the fuzz target); false with the reason logged.
    bool BuildBuffer(BufferResource* resource);

    dmResource::Result ResBufferPreload(const ResourcePreloadParams* params);
    dmResource::Result ResBufferCreate(const ResourceCreateParams* params);
    dmResource::Result ResBufferDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResBufferRecreate(const ResourceRecreateParams* params);
}

#endif
