#ifndef DM_GAMESYS_RES_COLLECTION_PROXY_H
#define DM_GAMESYS_RES_COLLECTION_PROXY_H

// The "collectionproxyc" resource: which collection a proxy loads.

#include "dlib/hash.h"
#include "gamesys/collection_proxy_ddf.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct CollectionProxyResource
    {
        dmCollectionProxyDDF::CollectionProxyDesc* m_DDF;
        HashValue64                                m_UrlHash; // the resource's own path
        char* m_Path;                                         // the same as text
    };

    dmResource::Result ResCollectionProxyCreate(const ResourceCreateParams* params);
    dmResource::Result ResCollectionProxyDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResCollectionProxyRecreate(const ResourceRecreateParams* params);
}

#endif
