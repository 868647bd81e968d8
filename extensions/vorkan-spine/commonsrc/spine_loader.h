// Skeleton data read against an engine texture set: atlas regions from the
// texture set's animations, the attachment loader that binds attachments
// to them, and the entry points that read binary or JSON skeletons.
#ifndef DM_SPINE_LOADER_H
#define DM_SPINE_LOADER_H

#include <stdint.h>

#include <dlib/hashtable.h>

#include "spine/Attachment.h"

namespace dmGameSystemDDF
{
    struct TextureSet;
}

struct spVorkanAtlasAttachmentLoader
{
    spAttachmentLoader super;
    spAtlasRegion* regions;
    spAtlasRegion* fallbackRegion;
    const dmGameSystemDDF::TextureSet* textureSet;
    dmHashTable<uint64_t, uint32_t> regionLookup;
};

spAttachment* spVorkanAtlasAttachmentLoader_createAttachment(spAttachmentLoader* loader, spSkin* skin,
                                                             spAttachmentType type, const char* name,
                                                             const char* path, spSequence* sequence);

namespace dmSpine
{
    // One region per texture-set animation; the caller frees it with delete[].
    spAtlasRegion* CreateRegions(const dmGameSystemDDF::TextureSet* textureSet);
    spVorkanAtlasAttachmentLoader* CreateAttachmentLoader(const dmGameSystemDDF::TextureSet* textureSet,
                                                          spAtlasRegion* regions);
    void Dispose(spVorkanAtlasAttachmentLoader* loader);

    // Binary for a ".skel" or ".skelc" path, JSON text otherwise. Null on
    // failure, with the reason in the loader's error1 and an error logged.
    spSkeletonData* ReadSkeletonData(spVorkanAtlasAttachmentLoader* loader, const char* path, const void* bytes,
                                     uint32_t size);
    spSkeletonData* ReadSkeletonJsonData(spVorkanAtlasAttachmentLoader* loader, const char* path, const char* text);
}

#endif
