/*
 * Declares the label resource, which owns its parsed description and holds a reference to the
 * material and the font; preload parses, create acquires the references, destroy returns them and
 * recreate replaces the contents at the same address.
 */
#ifndef DM_GAMESYS_RES_LABEL_H
#define DM_GAMESYS_RES_LABEL_H

// The "labelc" resource: a label description with its material and font.

#include "gamesys/label_ddf.h"
#include "resource/resource.h"

namespace dmGameSystem
{
    struct MaterialResource;
    struct FontResource;

    struct LabelResource
    {
        dmGameSystemDDF::LabelDesc* m_DDF = 0;
        MaterialResource*           m_Material = 0;
        FontResource*               m_Font = 0;
    };

    dmResource::Result ResLabelPreload(const ResourcePreloadParams* params);
    dmResource::Result ResLabelCreate(const ResourceCreateParams* params);
    dmResource::Result ResLabelDestroy(const ResourceDestroyParams* params);
    dmResource::Result ResLabelRecreate(const ResourceRecreateParams* params);
}

#endif
