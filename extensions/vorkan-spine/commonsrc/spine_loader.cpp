// Skeleton loading with the engine's atlas attachment loader. Main thread.

#include "spine_loader.h"

#include <new>

#include <string.h>

#include <dlib/hash.h>
#include <dlib/log.h>
#include <gamesys/texture_set_ddf.h>

#include "spine/SkeletonReader.h"

#undef DLIB_LOG_DOMAIN
// Turns an engine texture set into atlas regions and reads skeletons whose attachments point at
// those regions. CreateRegions makes the array, CreateAttachmentLoader indexes it by hashed
// animation id, and the read functions pass that loader to the JSON or binary reader, which calls
// back to create attachments. Attachments keep pointers into the region array, so it must outlive
// the skeleton data. Failures end up as text in the loader's error1 and in the log.
#define DLIB_LOG_DOMAIN "SPINEEXT"

// Returns a pointer into the loader's region array, or 0 for a null path or an id the texture set
// does not have.
static spTextureRegion* FindRegion(spVorkanAtlasAttachmentLoader* self, const char* path)
{
    const uint32_t* index = path ? self->regionLookup.Get(dmHashString64(path)) : 0;
    return index ? &self->regions[*index].super : 0;
}

// Fills the sequence's regions by building each frame's path and looking it up. It returns 0 at
// the first missing frame, leaving the later entries unset.
static int LoadSequence(spVorkanAtlasAttachmentLoader* self, const char* basePath, spSequence* sequence)
{
    // Room for the base path, the padded digits and any int the frame number can be.
    char* path = SP_MALLOC(char, strlen(basePath) + sequence->digits + 16);
    int ok = 1;
    for (int i = 0; i < sequence->regionsCount; ++i)
    {
        spSequence_getPath(sequence, basePath, i, path);
        spTextureRegion* region = FindRegion(self, path);
        sequence->regions[i] = region;
        if (!region)
        {
            ok = 0;
            break;
        }
        region->rendererObject = region;
    }
    SP_FREE(path);
    return ok;
}

// Binds a region or mesh to its image; returns 0 with the loader error set.
static int BindImage(spVorkanAtlasAttachmentLoader* self, const char* path, spSequence* sequence,
                     const char* sequenceError, void** rendererObject, spTextureRegion** region)
{
    // With a sequence, the images are stored in the sequence itself, and the attachment's own
    // region and rendererObject are left untouched.
    if (sequence)
    {
        if (LoadSequence(self, path, sequence))
            return 1;
        _spAttachmentLoader_setError(&self->super, sequenceError, path);
        return 0;
    }
    spTextureRegion* found = FindRegion(self, path);
    if (!found)
    {
        _spAttachmentLoader_setError(&self->super, "Region not found: ", path);
        return 0;
    }
    *rendererObject = found;
    *region = found;
    return 1;
}

spAttachment* spVorkanAtlasAttachmentLoader_createAttachment(spAttachmentLoader* loader, spSkin* skin,
                                                             spAttachmentType type, const char* name,
                                                             const char* path, spSequence* sequence)
{
    // The cast works because super is the first member of the loader struct.
    spVorkanAtlasAttachmentLoader* self = (spVorkanAtlasAttachmentLoader*)loader;
    switch (type)
    {
    case SP_ATTACHMENT_REGION:
    {
        spRegionAttachment* attachment = spRegionAttachment_create(name);
        if (!BindImage(self, path, sequence, "Couldn't load sequence for region attachment: ",
                       &attachment->rendererObject, &attachment->region))
        {
            // The half-built attachment is not returned, so it is disposed here; the error text
            // stays on the loader.
            spAttachment_dispose(&attachment->super);
            return 0;
        }
        // BindImage sets attachment->region only when there is no sequence, so only then is there
        // a region to compute corners and UVs from.
        if (!sequence)
            spRegionAttachment_updateRegion(attachment);
        return &attachment->super;
    }
    case SP_ATTACHMENT_MESH:
    case SP_ATTACHMENT_LINKED_MESH:
    {
        spMeshAttachment* attachment = spMeshAttachment_create(name);
        if (!BindImage(self, path, sequence, "Couldn't load sequence for mesh attachment: ",
                       &attachment->rendererObject, &attachment->region))
        {
            spAttachment_dispose(&attachment->super.super);
            return 0;
        }
        return &attachment->super.super;
    }
    // These types have no image, so path and sequence play no part.
    case SP_ATTACHMENT_BOUNDING_BOX: return &spBoundingBoxAttachment_create(name)->super.super;
    case SP_ATTACHMENT_PATH: return &spPathAttachment_create(name)->super.super;
    case SP_ATTACHMENT_POINT: return &spPointAttachment_create(name)->super;
    case SP_ATTACHMENT_CLIPPING: return &spClippingAttachment_create(name)->super.super;
    default:
        _spAttachmentLoader_setUnknownTypeError(loader, type);
        return 0;
    }
}

// Releases only the base part. The region array and texture set are borrowed and stay with their
// owners.
static void DisposeLoader(spAttachmentLoader* loader)
{
    _spAttachmentLoader_deinit(loader);
}

namespace dmSpine
{
    spAtlasRegion* CreateRegions(const dmGameSystemDDF::TextureSet* textureSet)
    {
        uint32_t count = textureSet->m_Animations.m_ArrayCount;
        // The parentheses zero the regions, and an empty texture set still gets one element, so
        // the result can be released with delete[] in either case.
        spAtlasRegion* regions = new spAtlasRegion[count ? count : 1]();
        const float* coords = (const float*)textureSet->m_TexCoords.m_Data;
        // The count is in bytes and a frame has four corners of two floats, or 32 bytes: 64 bytes
        // make 2 frames.
        uint32_t frames = textureSet->m_TexCoords.m_Count / (8 * sizeof(float));
        for (uint32_t i = 0; i < count; ++i)
        {
            const dmGameSystemDDF::TextureSetAnimation& animation = textureSet->m_Animations.m_Data[i];
            spTextureRegion& region = regions[i].super;
            region.width = region.untrimmedWidth = (int)animation.m_Width;
            region.height = region.untrimmedHeight = (int)animation.m_Height;
            // A start frame outside the coordinates leaves an empty region.
            if (animation.m_Start >= frames)
                continue;
            // Only the animation's first frame is used; the region describes a single image.
            const float* f = coords + animation.m_Start * 8;
            // In an upright quad the first and last corners share their v. Corners (0,0), (0,1),
            // (1,1), (1,0) have f[1] = f[7] = 0 and give u 0, v 1, u2 1, v2 0. If the two differ,
            // the image is stored turned by 90 degrees and other corners supply the bounds.
            if (f[1] != f[7])
            {
                region.degrees = 90;
                region.u = f[2];
                region.v = f[7];
                region.u2 = f[6];
                region.v2 = f[3];
            }
            else
            {
                region.u = f[0];
                region.v = f[5];
                region.u2 = f[4];
                region.v2 = f[1];
            }
        }
        return regions;
    }

    // The table stores positions in the texture set's animation list and uses them to index
    // regions, so both arguments must describe the same texture set. Neither is copied.
    spVorkanAtlasAttachmentLoader* CreateAttachmentLoader(const dmGameSystemDDF::TextureSet* textureSet,
                                                          spAtlasRegion* regions)
    {
        // Runtime allocation (the base dispose frees it), with the lookup table constructed in place.
        spVorkanAtlasAttachmentLoader* self = new (SP_NEW(spVorkanAtlasAttachmentLoader)) spVorkanAtlasAttachmentLoader();
        // Must follow the construction above, which clears the fields that this call sets.
        _spAttachmentLoader_init(&self->super, DisposeLoader, spVorkanAtlasAttachmentLoader_createAttachment, 0, 0);
        self->regions = regions;
        self->textureSet = textureSet;
        uint32_t count = textureSet->m_Animations.m_ArrayCount;
        if (count)
        {
            // The first argument is the number of buckets and the second the number of entries: 10
            // animations get 6 buckets and room for 10.
            self->regionLookup.SetCapacity(count / 2 + 1, count);
            for (uint32_t i = 0; i < count; ++i)
                self->regionLookup.Put(dmHashString64(textureSet->m_Animations.m_Data[i].m_Id), i);
        }
        return self;
    }

    // The order matters: the fallback region is released while the loader is intact, then the
    // destructor frees the lookup table, and the base dispose frees the memory last. The region
    // array is not freed.
    void Dispose(spVorkanAtlasAttachmentLoader* loader)
    {
        if (loader->fallbackRegion)
            spAtlasRegion_dispose(loader->fallbackRegion);
        spAttachmentLoader* base = &loader->super;
        loader->~spVorkanAtlasAttachmentLoader();
        spAttachmentLoader_dispose(base);
    }

    static void ClearErrors(spAttachmentLoader* loader)
    {
        SP_FREE(loader->error1);
        SP_FREE(loader->error2);
        // Cleared so that the next call does not free the same strings again.
        loader->error1 = loader->error2 = 0;
    }

    // Replaces whatever errors the loader held. The error argument must not be one of the loader's
    // own strings, since those are freed before it is copied.
    static void Fail(spAttachmentLoader* loader, const char* path, const char* error)
    {
        ClearErrors(loader);
        loader->error1 = SP_STRDUP(error);
        dmLogError("Failed to read spine skeleton for %s: %s", path ? path : "", error);
    }

    static spSkeletonData* Finish(spSkeletonReader* reader, spAttachmentLoader* loader, const char* path,
                                  spSkeletonData* data)
    {
        // The message is copied before the reader that holds it is disposed.
        if (!data)
            Fail(loader, path, reader->error ? reader->error : "unknown error");
        spSkeletonBinary_dispose(reader);
        return data;
    }

    // Looks only at the text after the last dot, and case counts: "a.skel" is binary, while
    // "a.skel.json", "a.SKEL" and a null path are read as text.
    static int IsBinaryPath(const char* path)
    {
        const char* dot = path ? strrchr(path, '.') : 0;
        return dot && (!strcmp(dot, ".skel") || !strcmp(dot, ".skelc"));
    }

    spSkeletonData* ReadSkeletonJsonData(spVorkanAtlasAttachmentLoader* loader, const char* path, const char* text)
    {
        ClearErrors(&loader->super);
        spSkeletonJson* reader = spSkeletonJson_createWithLoader(&loader->super);
        return Finish(reader, &loader->super, path, spSkeletonJson_readSkeletonData(reader, text));
    }

    spSkeletonData* ReadSkeletonData(spVorkanAtlasAttachmentLoader* loader, const char* path, const void* bytes,
                                     uint32_t size)
    {
        ClearErrors(&loader->super);
        if (!IsBinaryPath(path))
        {
            // The text need not end in a NUL: read a terminated copy.
            char* text = SP_MALLOC(char, (size_t)size + 1);
            // Empty input skips the copy, so bytes may be null, and the reader then gets an empty
            // string.
            if (size)
                memcpy(text, bytes, size);
            text[size] = 0;
            spSkeletonData* data = ReadSkeletonJsonData(loader, path, text);
            SP_FREE(text);
            return data;
        }
        if (!bytes || size <= 8)
        {
            Fail(&loader->super, path, "binary skeleton is truncated");
            return 0;
        }
        // The binary reader takes the size as an int, and from 2 to the power 31 upwards the cast
        // would not fit.
        if (size >= 0x80000000u)
        {
            Fail(&loader->super, path, "binary skeleton is too large");
            return 0;
        }
        spSkeletonBinary* reader = spSkeletonBinary_createWithLoader(&loader->super);
        return Finish(reader, &loader->super, path,
                      spSkeletonBinary_readSkeletonData(reader, (const unsigned char*)bytes, (int)size));
    }
}
