// Slots: attachment and setup pose. Main thread.

#include "Skeleton.h"
#include "Attachment.h"

// Holds what a slot currently shows: colour, attachment, deform and sequence position. Creation
// ends by applying the setup pose, which reaches the skeleton through the bone, so the bone must
// already be linked to it. The slot owns its dark colour and deform buffer but not its attachment.
spSlot* spSlot_create(spSlotData* data, spBone* bone)
{
    spSlot* self = SP_NEW(spSlot);
    self->data = data;
    self->bone = bone;
    self->color = {1, 1, 1, 1};
    if (data->darkColor)
        self->darkColor = SP_NEW(spColor);
    self->sequenceIndex = -1;
    spSlot_setToSetupPose(self);
    return self;
}

void spSlot_dispose(spSlot* self)
{
    SP_FREE(self->deform);
    SP_FREE(self->darkColor);
    SP_FREE(self);
}

static spAttachment* TimelineAttachmentOf(const spAttachment* attachment)
{
    return attachment && spAttachment_isVertexAttachment(attachment)
               ? ((const spVertexAttachment*)attachment)->timelineAttachment
               : 0;
}

void spSlot_setAttachment(spSlot* self, spAttachment* attachment)
{
    if (attachment == self->attachment)
        return;
    // Deform values survive a switch between attachments that share a timeline attachment, since
    // the same deform timeline drives both.
    spAttachment* oldTimeline = TimelineAttachmentOf(self->attachment);
    if (!oldTimeline || oldTimeline != TimelineAttachmentOf(attachment))
        self->deformCount = 0;
    self->attachment = attachment;
    self->sequenceIndex = -1;
}

void spSlot_setToSetupPose(spSlot* self)
{
    spColor_setFromColor(&self->color, &self->data->color);
    if (self->darkColor && self->data->darkColor)
        spColor_setFromColor(self->darkColor, self->data->darkColor);
    if (!self->data->attachmentName)
    {
        spSlot_setAttachment(self, 0);
        return;
    }
    spAttachment* attachment =
        spSkeleton_getAttachmentForSlotIndex(self->bone->skeleton, self->data->index, self->data->attachmentName);
    // Clearing the field first defeats the early return in spSlot_setAttachment, so an unchanged
    // attachment still gets its deform and sequence reset.
    self->attachment = 0;
    spSlot_setAttachment(self, attachment);
}
