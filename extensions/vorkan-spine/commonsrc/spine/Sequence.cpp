// Attachment sequences: region frames chosen by index. Main thread.

#include "Attachment.h"
#include "Skeleton.h"

#include <stdio.h>
#include <string.h>

// Holds a numbered run of texture regions and puts the one chosen by a slot's index into a region
// or mesh attachment. Creation sizes the array and leaves its entries null for the caller to fill;
// applying a null entry leaves the attachment as it was. Each sequence, copies included, takes the
// next value of this counter as its id.
static int g_NextSequenceId = 0;

spSequence* spSequence_create(int numRegions)
{
    spSequence* self = SP_NEW(spSequence);
    self->id = g_NextSequenceId++;
    self->regionsCount = numRegions > 0 ? numRegions : 0;
    self->regions = SP_CALLOC(spTextureRegion*, self->regionsCount);
    return self;
}

// The copy has its own array but shares the regions it points to, which dispose does not free.
spSequence* spSequence_copy(const spSequence* self)
{
    spSequence* copy = spSequence_create(self->regionsCount);
    memcpy(copy->regions, self->regions, sizeof(spTextureRegion*) * self->regionsCount);
    copy->start = self->start;
    copy->digits = self->digits;
    copy->setupIndex = self->setupIndex;
    return copy;
}

void spSequence_dispose(spSequence* self)
{
    SP_FREE(self->regions);
    SP_FREE(self);
}

void spSequence_apply(spSequence* self, spSlot* slot, spAttachment* attachment)
{
    if (self->regionsCount == 0)
        return;
    // A slot index of -1 stands for no chosen frame and falls back to the setup frame.
    int index = slot->sequenceIndex == -1 ? self->setupIndex : slot->sequenceIndex;
    // Out-of-range indices from data or timelines are clamped at both ends.
    if (index < 0)
        index = 0;
    if (index >= self->regionsCount)
        index = self->regionsCount - 1;
    spTextureRegion* region = self->regions[index];
    if (!region)
        return;
    if (attachment->type == SP_ATTACHMENT_REGION)
    {
        spRegionAttachment* regionAttachment = (spRegionAttachment*)attachment;
        // The attachment is updated only when its region really changes.
        if (regionAttachment->region != region)
        {
            regionAttachment->rendererObject = region;
            regionAttachment->region = region;
            spRegionAttachment_updateRegion(regionAttachment);
        }
    }
    else if (attachment->type == SP_ATTACHMENT_MESH)
    {
        spMeshAttachment* mesh = (spMeshAttachment*)attachment;
        if (mesh->region != region)
        {
            mesh->rendererObject = region;
            mesh->region = region;
            spMeshAttachment_updateRegion(mesh);
        }
    }
}

// Pads the frame number with zeros: base "run", digits 2, start 1 and index 3 give "run04".
void spSequence_getPath(const spSequence* self, const char* basePath, int index, char* path)
{
    sprintf(path, "%s%0*d", basePath, self->digits, self->start + index);
}
