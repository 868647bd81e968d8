// GUI nodes: cloning, with a running flipbook animation. Main thread.

#include <stdlib.h>
#include <string.h>

#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "gui/gui_private.h"

namespace dmGui
{
    // Shared by all scenes, so clones made in different scenes get different ids too, until the
    // counter wraps.
    static uint32_t g_CloneCounter = 0;

    static void CloneFlipbook(HScene scene, InternalNode* source, HNode clone);

    // Copies one node without its children. The clone becomes the last root node, whatever parent
    // the source has.
    Result CloneNode(HScene scene, HNode node, HNode* out_node)
    {
        // The index is kept across AllocateSlot and the source fetched again from it, so no
        // pointer into m_Nodes is held while the slots change.
        uint16_t source_index = GetNode(scene, node)->m_Index;
        InternalNode* out = AllocateSlot(scene);
        if (!out)
            return RESULT_OUT_OF_RESOURCES;
        InternalNode* source = &scene->m_Nodes[source_index];
        // The plain copy also duplicates pointers the source owns. The lines below clear or
        // replace them, as otherwise both nodes would free the same memory or release one layout
        // reference twice.
        out->m_Node = source->m_Node;
        Node& copy = out->m_Node;
        if (copy.m_CustomType != 0)
            scene->m_NodeUpdates = 1;
        copy.m_ResetPoint = 0;
        copy.m_HasResetPoint = 0;
        copy.m_TextLayout = 0;
        copy.m_ParticleInstance = 0;
        copy.m_Text = source->m_Node.m_Text ? strdup(source->m_Node.m_Text) : 0;
        copy.m_CustomProperties = CopyCustomProperties(source->m_Node.m_CustomProperties, source->m_Node.m_CustomPropertyCount);

        char id[32];
        // The longest id, "__node4294967295", takes 17 bytes with its terminator, so it fits.
        dmSnPrintf(id, sizeof(id), "__node%u", g_CloneCounter++);
        out->m_Id = dmHashBufferNoReverse64(id, (uint32_t)strlen(id));
        const NewSceneParams& cb = scene->m_Callbacks;
        if (source->m_Node.m_RenderConstants && cb.m_CloneRenderConstantsCallback)
        {
            copy.m_RenderConstants = cb.m_CloneRenderConstantsCallback(source->m_Node.m_RenderConstants);
        }
        else
        {
            copy.m_RenderConstants = 0;
            copy.m_RenderConstantsHash = 0;
        }
        out->m_Version = NextVersion(scene);
        HNode handle = GetNodeHandle(out);
        if (copy.m_CustomType != 0 && cb.m_CloneCustomNodeCallback)
            copy.m_CustomData = cb.m_CloneCustomNodeCallback(cb.m_CreateCustomNodeCallbackContext, scene, handle, copy.m_CustomType,
                                                             source->m_Node.m_CustomData);
        LinkLast(scene, INVALID_INDEX, out);
        // A flipbook that fails to start does not fail the clone.
        if (source->m_Node.m_FlipbookAnimId != 0)
            CloneFlipbook(scene, source, handle);
        *out_node = handle;
        return RESULT_OK;
    }

    // Matches by the address of the node's cursor, which tells apart nodes playing the same
    // animation.
    static Animation* FindCursorAnimation(HScene scene, Node& node)
    {
        for (uint32_t i = 0; i < scene->m_Animations.Size(); ++i)
        {
            if (scene->m_Animations[i].m_Value == &node.m_FlipbookCursor)
                return &scene->m_Animations[i];
        }
        return 0;
    }

    static void CloneFlipbook(HScene scene, InternalNode* source, HNode clone)
    {
        Node& src = source->m_Node;
        Animation* running = FindCursorAnimation(scene, src);
        float cursor = src.m_FlipbookCursor;
        bool backward = src.m_FlipbookAnim.m_Playback == PLAYBACK_ONCE_BACKWARD || src.m_FlipbookAnim.m_Playback == PLAYBACK_LOOP_BACKWARD;
        // The offset counts from the start of playback, and backward playback starts at cursor 1:
        // a cursor of 0.25 means offset 0.75.
        float offset = backward ? 1.0f - cursor : cursor;
        // Everything needed is copied out now, since starting the clone's animation may move the
        // entries in m_Animations and leave this pointer stale.
        float rate = running ? running->m_PlaybackRate : 1.0f;
        float elapsed = running ? running->m_Elapsed : 0.0f;
        uint8_t backwards_bit = running ? (running->m_Flags & ANIM_BACKWARDS) : 0;
        bool was_running = running != 0;
        if (PlayNodeFlipbookAnim(scene, clone, src.m_FlipbookAnimId, offset, rate, 0, 0, 0) != RESULT_OK || !was_running)
            return;
        Node& copy = GetNode(scene, clone)->m_Node;
        Animation* anim = FindCursorAnimation(scene, copy);
        if (anim)
        {
            anim->m_Elapsed = elapsed;
            // Takes over only the direction bit, so a source on its way back continues that way in
            // the clone.
            anim->m_Flags = (anim->m_Flags & ~ANIM_BACKWARDS) | backwards_bit;
        }
        // Sets the exact cursor in place of the one derived from the offset.
        copy.m_FlipbookCursor = cursor;
    }
}
