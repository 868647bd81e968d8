// What the GUI component shows outwards: input handed to its scene after
// tracking links inside laid-out texts, the component properties, the
// cached text layouts of text nodes, and scene inspection.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_gui_private.h"

#include <string.h>

#include "dlib/log.h"
#include "font/markup.h"
#include "font/text_layout.h"
#include "gameobject/gameobject_traversal.h"
#include "gamesys/comp_private.h"
#include "gamesys/components/text_links.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_font.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_textureset.h"
#include "render/font_map.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    // Compared with the type of a layout object, so that hit tests and style changes touch links
    // and no other embedded objects.
    static const HashValue64 TAG_LINK = dmHashString64("link");
    // Styles put on a link's layout object while the pointer is over it or presses it. Style 0
    // takes them off again.
    static const HashValue64 STYLE_HOVER = dmHashString64("link:hover");
    static const HashValue64 STYLE_ACTIVE = dmHashString64("link:active");
    static const HashValue64 PROP_MATERIAL_ID = dmHashString64("material");
    static const HashValue64 PROP_MATERIALS_ID = dmHashString64("materials");
    static const HashValue64 PROP_FONTS_ID = dmHashString64("fonts");
    static const HashValue64 PROP_TEXTURES_ID = dmHashString64("textures");
    // Resource types accepted when a property is set. CompGuiSetProperty passes exactly one of
    // them, so a font cannot end up under a texture key.
    static const HashValue64 EXT_MATERIAL = dmHashString64("materialc");
    static const HashValue64 EXT_FONT = dmHashString64("fontc");
    static const HashValue64 EXT_TEXTURE_SET = dmHashString64("texturesetc");

    // Text layouts

    static bool ResolveGuiLayoutObject(void*, TextLayoutObject*)
    {
        // Accepts each embedded object as it is and changes none of its fields, so the layout goes
        // on with what the markup gave.
        return true;
    }

    // Tries the text as markup first. If parsing or layout fails, the same string is laid out
    // again as plain code points with the same settings, so text that is not valid markup still
    // shows, tags included. Returns 0 only when the plain attempt fails too. The caller owns the
    // returned reference.
    static TextLayout* CreateLayout(dmRender::HFontMap font_map, const char* text, float width, bool line_break, float leading,
                                    float tracking, HashValue64 style)
    {
        TextLayoutSettings settings;
        // Settings not assigned below must read as zero.
        memset(&settings, 0, sizeof(settings));
        settings.m_Size = dmRender::GetFontMapSize(font_map);
        settings.m_Width = width;
        settings.m_Leading = leading;
        settings.m_Tracking = tracking;
        settings.m_Style = style;
        settings.m_Padding = dmRender::GetFontMapPadding(font_map);
        settings.m_Flags = TEXT_LAYOUT_BASE_STYLE;
        if (line_break)
            settings.m_Flags |= TEXT_LAYOUT_LINEBREAK;
        if (dmRender::GetFontMapMonospaced(font_map))
            settings.m_Flags |= TEXT_LAYOUT_MONOSPACE;
        settings.m_ObjectResolver = ResolveGuiLayoutObject;
        FontCollection* collection = dmRender::GetFontCollection(font_map);
        TextLayout* layout = 0;
        Markup* markup = 0;
        MarkupError error;
        const bool ok = MarkupCreate(text, (uint32_t)strlen(text), &markup, &error) == MARKUP_RESULT_OK &&
                        TextLayoutCreateMarkup(collection, markup, &settings, &layout) == TEXT_LAYOUT_RESULT_OK;
        if (ok)
            return layout;
        // A failed markup layout may still have left an object behind. It is released before the
        // plain attempt reuses the pointer.
        if (layout)
            TextLayoutRelease(layout);
        layout = 0;
        dmArray<uint32_t> codepoints;
        TextToCodePoints(text, codepoints);
        if (TextLayoutCreate(collection, codepoints.Begin(), codepoints.Size(), &settings, &layout) != TEXT_LAYOUT_RESULT_OK)
            return 0;
        return layout;
    }

    // Linear search by node handle. The returned pointer goes into the array, so it holds only
    // until the array grows or an entry is erased. Callers that mean to erase pass index, others
    // pass 0.
    static GuiNodeTextLayout* FindTextLayout(GuiComponent* c, dmGui::HNode node, uint32_t* index)
    {
        for (uint32_t i = 0; i < c->m_TextLayouts.Size(); ++i)
        {
            if (c->m_TextLayouts[i].m_Node == node)
            {
                if (index)
                    *index = i;
                return &c->m_TextLayouts[i];
            }
        }
        return 0;
    }

    // Drops the cached layout of one node and takes it off the node, so that the next request
    // builds a new one. Does nothing without an entry. Unlike ForgetFontTextLayouts it does not
    // test whether the node is still valid, so call it while the node exists.
    void ForgetNodeTextLayout(GuiComponent* c, dmGui::HNode node)
    {
        uint32_t index = 0;
        GuiNodeTextLayout* entry = FindTextLayout(c, node, &index);
        if (!entry)
            return;
        if (entry->m_Layout)
            TextLayoutRelease(entry->m_Layout);
        // The last entry moves into this place, so entry must not be used after this line.
        c->m_TextLayouts.EraseSwap(index);
        dmGui::SetNodeTextLayout(c->m_Scene, node, 0);
    }

    // Releases the cache's references and empties the array but keeps its capacity. Layout
    // pointers already set on nodes are not reset here, in contrast to the two Forget functions.
    void ClearTextLayouts(GuiComponent* c)
    {
        for (uint32_t i = 0; i < c->m_TextLayouts.Size(); ++i)
        {
            if (c->m_TextLayouts[i].m_Layout)
                TextLayoutRelease(c->m_TextLayouts[i].m_Layout);
        }
        c->m_TextLayouts.SetSize(0);
    }

    void ForgetFontTextLayouts(GuiComponent* c, FontResource* font)
    {
        // The index moves on only past entries that stay, because EraseSwap puts the last entry
        // into the freed place. With fonts F, G, F and F to forget: place 0 is erased and the
        // third entry moves in, that one is erased and G moves in, G stays, and the loop ends at
        // size 1.
        for (uint32_t i = 0; i < c->m_TextLayouts.Size();)
        {
            GuiNodeTextLayout& entry = c->m_TextLayouts[i];
            if (entry.m_Font != font)
            {
                ++i;
                continue;
            }
            if (entry.m_Layout)
                TextLayoutRelease(entry.m_Layout);
            // An entry can outlive its node, and only a live node has a pointer to reset.
            if (dmGui::IsNodeValid(c->m_Scene, entry.m_Node))
                dmGui::SetNodeTextLayout(c->m_Scene, entry.m_Node, 0);
            c->m_TextLayouts.EraseSwap(i);
        }
    }

    // One cached layout per node, rebuilt when a compared value differs. The returned pointer is
    // borrowed, since the reference belongs to the cache entry. Whoever keeps it beyond the call
    // has to raise m_RefCount, as HitTestGuiLayoutObjects does. Returns 0 when the font has no
    // font map.
    TextLayout* GetOrCreateNodeTextLayout(GuiComponent* c, dmGui::HNode node, FontResource* font, const char* text, float width,
                                          bool line_break, float leading, float tracking)
    {
        dmRender::HFontMap font_map = font ? ResFontGetHandle(font) : 0;
        if (!font_map)
            return 0;
        // The entry keeps a hash in place of a copy of the text, which makes comparing it a single
        // integer test.
        const uint32_t text_hash = dmHashBufferNoReverse32(text, (uint32_t)strlen(text));
        GuiNodeTextLayout* entry = FindTextLayout(c, node, 0);
        // The font version catches a font reloaded under the same resource pointer. Floats are
        // compared exactly, as they come straight from the node and an unchanged node gives the
        // same bits. A layout that failed is cached as 0 too, so it is not tried again until one
        // of these values changes.
        if (entry && dmGui::IsNodeValid(c->m_Scene, node) && entry->m_Font == font && entry->m_FontVersion == ResFontGetVersion(font) &&
            entry->m_TextHash == text_hash && entry->m_Width == width && entry->m_LineBreak == line_break && entry->m_Leading == leading &&
            entry->m_Tracking == tracking)
            return entry->m_Layout;
        TextLayout* layout = CreateLayout(font_map, text, width, line_break, leading, tracking, dmGui::GetNodeTextStyle(c->m_Scene, node));
        if (!entry)
        {
            if (c->m_TextLayouts.Full())
                c->m_TextLayouts.OffsetCapacity(16);
            // The new slot holds no meaningful values yet. That is why its m_Layout is not
            // released, and why each field has to be written here or below.
            c->m_TextLayouts.SetSize(c->m_TextLayouts.Size() + 1);
            entry = &c->m_TextLayouts.Back();
            entry->m_Node = node;
        }
        else if (entry->m_Layout)
        {
            // Gives up the cache's reference only. A hover or active target still pointing at the
            // old layout has its own and keeps it alive.
            TextLayoutRelease(entry->m_Layout);
        }
        entry->m_Layout = layout;
        entry->m_Font = font;
        entry->m_FontVersion = ResFontGetVersion(font);
        entry->m_TextHash = text_hash;
        entry->m_Width = width;
        entry->m_LineBreak = line_break;
        entry->m_Leading = leading;
        entry->m_Tracking = tracking;
        dmGui::SetNodeTextLayout(c->m_Scene, node, layout);
        return layout;
    }

    // Brings the layout of a text node up to date; the result is read from the node, so the return
    // value is dropped. The scene's user data must be the GuiComponent. The arguments match those
    // of the hit test, so both find the same cache entry instead of rebuilding it in turns.
    void PrepareGuiNodeTextLayout(dmGui::HScene scene, dmGui::HNode node)
    {
        if (dmGui::GetNodeType(scene, node) != dmGui::NODE_TYPE_TEXT)
            return;
        GuiComponent* c = (GuiComponent*)dmGui::GetSceneUserData(scene);
        const char* text = dmGui::GetNodeText(scene, node);
        GetOrCreateNodeTextLayout(c, node, (FontResource*)dmGui::GetNodeFont(scene, node), text ? text : "",
                                  dmGui::GetNodeSize(scene, node).getX(), dmGui::GetNodeLineBreak(scene, node),
                                  dmGui::GetNodeTextLeading(scene, node), dmGui::GetNodeTextTracking(scene, node));
    }

    // Link targets

    static bool SameTarget(const GuiLayoutObjectTarget& a, const GuiLayoutObjectTarget& b)
    {
        // The font version counts too, so the same link after a font reload is a new target. Two
        // zeroed targets are equal, so moving over empty space is no change.
        return a.m_Layout == b.m_Layout && a.m_Font == b.m_Font && a.m_ObjectId == b.m_ObjectId && a.m_FontVersion == b.m_FontVersion;
    }

    // Zeroing after the release makes m_Layout the test for an empty target and lets a target be
    // dropped twice without a second release.
    static void DropTarget(GuiLayoutObjectTarget& t)
    {
        if (t.m_Layout)
            TextLayoutRelease(t.m_Layout);
        memset(&t, 0, sizeof(t));
    }

    // The returned pointer goes into the layout's own array and lasts no longer than the layout.
    // Returns 0 for an unknown id.
    static const TextLayoutObject* FindObject(TextLayout* layout, uint64_t id)
    {
        const TextLayoutObject* objects = TextLayoutGetObjects(layout);
        for (uint32_t i = 0; i < TextLayoutGetObjectCount(layout); ++i)
        {
            if (objects[i].m_Id == id)
                return &objects[i];
        }
        return 0;
    }

    // Leaves the layout alone when the target is empty, when the font has changed version since
    // the target was taken, or when the object is not a link. Callers can therefore pass zeroed or
    // outdated targets without testing them.
    static void SetGuiLayoutObjectStyle(const GuiLayoutObjectTarget& t, HashValue64 style)
    {
        if (!t.m_Layout || !t.m_Font || ResFontGetVersion(t.m_Font) != t.m_FontVersion || t.m_ObjectId == 0)
            return;
        const TextLayoutObject* object = FindObject(t.m_Layout, t.m_ObjectId);
        if (object && object->m_Type == TAG_LINK)
            TextLayoutSetObjectStyle(t.m_Layout, t.m_ObjectId, style);
    }

    // Styles are taken off first, because DropTarget wipes the layout and id needed to find the
    // object. No unhover message is sent from here.
    void ClearLinkTargets(GuiComponent* c)
    {
        SetGuiLayoutObjectStyle(c->m_HoverTarget, 0);
        SetGuiLayoutObjectStyle(c->m_ActiveTarget, 0);
        DropTarget(c->m_HoverTarget);
        DropTarget(c->m_ActiveTarget);
    }

    // Row is the node's pivot, in the same nine-entry order as PIVOT_NAMES. The first column is
    // cast to the horizontal alignment, the second to the vertical one.
    static const uint8_t PIVOT_ALIGN[9][2] = {{1, 1}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}};

    // Walks the node tree depth first, with parent 0 standing for the roots, and keeps the best
    // link under the point. The caller must zero out and layer before the first call, as they
    // carry the best hit through the recursion. A found target owns one reference, which the
    // caller has to drop.
    static void HitTestGuiLayoutObjects(GuiComponent* c, dmGui::HNode parent, float x, float y, GuiLayoutObjectTarget* out,
                                        uint16_t* layer)
    {
        dmGui::HScene scene = c->m_Scene;
        for (dmGui::HNode node = dmGui::GetFirstChildNode(scene, parent); node; node = dmGui::GetNextNode(scene, node))
        {
            // Skips the whole subtree. Testing the node's own flag is enough, since a disabled
            // ancestor has already ended the walk above it. A node that is merely invisible or
            // holds no text still has its children visited.
            if (!dmGui::IsNodeEnabled(scene, node, false))
                continue;
            FontResource* font = (FontResource*)dmGui::GetNodeFont(scene, node);
            dmRender::HFontMap font_map = font ? ResFontGetHandle(font) : 0;
            Point3 local;
            // The conversion comes last because it is the costlier test, and local is read only
            // when it succeeds.
            if (dmGui::GetNodeType(scene, node) == dmGui::NODE_TYPE_TEXT && dmGui::GetNodeVisible(scene, node) && font_map &&
                dmGui::ScreenToNodeRenderPosition(scene, node, x, y, &local))
            {
                const char* text = dmGui::GetNodeText(scene, node);
                const Vector3 size = dmGui::GetNodeSize(scene, node);
                TextLayout* layout = GetOrCreateNodeTextLayout(c, node, font, text ? text : "", size.getX(), dmGui::GetNodeLineBreak(scene, node),
                                                               dmGui::GetNodeTextLeading(scene, node), dmGui::GetNodeTextTracking(scene, node));
                if (layout)
                {
                    const uint32_t pivot = dmGui::GetNodePivot(scene, node);
                    TextLayoutHitTestParams params;
                    memset(&params, 0, sizeof(params));
                    params.m_Type = TAG_LINK;
                    params.m_X = local.getX();
                    params.m_Y = local.getY();
                    params.m_BoxWidth = size.getX();
                    params.m_BoxHeight = size.getY();
                    params.m_FontSize = dmRender::GetFontMapSize(font_map);
                    params.m_Padding = dmRender::GetFontMapMonospaced(font_map) ? (float)dmRender::GetFontMapPadding(font_map) : 0.0f;
                    // A pivot outside the table falls back to row 0, which keeps the index in
                    // bounds.
                    params.m_HorizontalAlign = (TextHorizontalAlign)PIVOT_ALIGN[pivot < 9 ? pivot : 0][0];
                    params.m_VerticalAlign = (TextVerticalAlign)PIVOT_ALIGN[pivot < 9 ? pivot : 0][1];
                    const int32_t hit = TextLayoutHitTestObject(layout, params);
                    const uint16_t node_layer = dmGui::GetNodeLayerIndex(scene, node);
                    // A higher layer wins, and on equal layers the node visited later wins. With
                    // hits on layers 2, 1 and 2 in that order, the first is taken, the second
                    // refused and the third replaces the first.
                    if (hit >= 0 && (!out->m_Layout || node_layer >= *layer))
                    {
                        if (out->m_Layout)
                            TextLayoutRelease(out->m_Layout);
                        // The cache may release this layout as soon as the node's text or font
                        // changes, so the target takes its own reference.
                        ++layout->m_RefCount;
                        out->m_Layout = layout;
                        out->m_Font = font;
                        out->m_ObjectId = TextLayoutGetObjects(layout)[hit].m_Id;
                        out->m_FontVersion = ResFontGetVersion(font);
                        *layer = node_layer;
                    }
                }
            }
            HitTestGuiLayoutObjects(c, node, x, y, out, layer);
        }
    }

    // Builds a message in local memory: header, then T, then the link source with its closing
    // zero. Sends nothing if the object is no longer in the layout. The layout is read before the
    // dispatch and not after it, so a handler may change the scene.
    template <typename T> static void SendLinkMessage(GuiComponent* c, TextLayout* layout, uint64_t object_id)
    {
        const TextLayoutObject* object = FindObject(layout, object_id);
        if (!object)
            return;
        char src[512];
        CopyLinkSource(layout, *object, src, sizeof(src));
        const uint32_t src_length = (uint32_t)strlen(src) + 1;
        const uint32_t size = (uint32_t)sizeof(dmMessage::Message) + (uint32_t)sizeof(T) + src_length;
        dmArray<uint8_t> storage;
        // The 16 spare bytes leave room to move the start up to a 16-byte boundary. A block at
        // 0x1008 gives 0x1017, masked to 0x1010, so 8 of them are used.
        storage.SetCapacity(size + 16);
        storage.SetSize(size + 16);
        uint8_t* aligned = (uint8_t*)(((uintptr_t)storage.Begin() + 15) & ~(uintptr_t)15);
        dmMessage::Message* m = (dmMessage::Message*)aligned;
        memset(m, 0, sizeof(dmMessage::Message));
        m->m_Id = T::m_DDFDescriptor->m_NameHash;
        m->m_Descriptor = (uintptr_t)T::m_DDFDescriptor;
        m->m_DataSize = (uint32_t)sizeof(T) + src_length;
        T* payload = (T*)m->m_Data;
        payload->m_Id = object->m_Id;
        payload->m_Type = object->m_Type;
        // A string in a packed message is stored as its offset from the start of the data, not as
        // an address. With a T of 24 bytes and the source "abc", the offset is 24 and m_DataSize
        // is 28.
        payload->m_Src = (const char*)(uintptr_t)sizeof(T);
        memcpy(m->m_Data + sizeof(T), src, src_length);
        // The message lies in storage, which is freed on return, so it is dispatched directly and
        // not posted to a queue.
        dmGui::DispatchMessage(c->m_Scene, m);
    }

    // Compares the link under the pointer with the hovered and the pressed one, and sends the
    // hover and click messages. hit, the hover target and the active target each own a reference:
    // pressing a newly hovered link takes three, and the drop at the end leaves two besides the
    // cache's.
    static void TrackLinks(GuiComponent* c, const dmGameObject::InputAction* action)
    {
        GuiLayoutObjectTarget hit;
        memset(&hit, 0, sizeof(hit));
        uint16_t layer = 0;
        HitTestGuiLayoutObjects(c, 0, action->m_X, action->m_Y, &hit, &layer);
        if (!SameTarget(hit, c->m_HoverTarget))
        {
            // The plain copy takes over the reference of the hover target, which is overwritten
            // next. It keeps the old layout alive until its unhover message has gone out.
            GuiLayoutObjectTarget old = c->m_HoverTarget;
            SetGuiLayoutObjectStyle(old, 0);
            c->m_HoverTarget = hit;
            if (hit.m_Layout)
                ++hit.m_Layout->m_RefCount;
            SetGuiLayoutObjectStyle(c->m_HoverTarget, STYLE_HOVER);
            // Unhovered goes out before hovered, and both after the component's state has changed,
            // so a handler runs against the new hover target.
            if (old.m_Layout)
                SendLinkMessage<dmGuiDDF::TextObjectUnhovered>(c, old.m_Layout, old.m_ObjectId);
            // Tests the component's target again instead of hit: if the dispatch above led to the
            // targets being cleared, no hover message follows.
            if (c->m_HoverTarget.m_Layout)
                SendLinkMessage<dmGuiDDF::TextObjectHovered>(c, c->m_HoverTarget.m_Layout, c->m_HoverTarget.m_ObjectId);
            DropTarget(old);
        }
        // A press replaces whatever link was active before, without a click for that one.
        if (hit.m_Layout && action->m_Pressed)
        {
            SetGuiLayoutObjectStyle(c->m_ActiveTarget, 0);
            DropTarget(c->m_ActiveTarget);
            c->m_ActiveTarget = hit;
            ++hit.m_Layout->m_RefCount;
            SetGuiLayoutObjectStyle(c->m_ActiveTarget, STYLE_ACTIVE);
        }
        else if (c->m_ActiveTarget.m_Layout)
        {
            GuiLayoutObjectTarget& active = c->m_ActiveTarget;
            const bool held = !action->m_Released;
            // Leaving the link cancels the press for good: coming back with the button still down
            // and releasing there gives no click, since only a new press sets the active target. A
            // rebuilt layout also counts as leaving, because the pointers differ.
            if (hit.m_Layout != active.m_Layout || hit.m_ObjectId != active.m_ObjectId || hit.m_Font != active.m_Font)
            {
                // Off the pressed link: it is no longer pressed, whatever happens next.
                SetGuiLayoutObjectStyle(active, 0);
                DropTarget(active);
            }
            else if (!held)
            {
                // Released on the link it was pressed on. The pointer is still over it, so it goes
                // back to the hover style and not to none.
                SetGuiLayoutObjectStyle(active, STYLE_HOVER);
                SendLinkMessage<dmGuiDDF::TextObjectClicked>(c, active.m_Layout, active.m_ObjectId);
                DropTarget(active);
            }
        }
        // Gives back the reference from the hit test. The hover and active targets have taken
        // their own.
        DropTarget(hit);
    }

    // Translates the game object's input action into the GUI's own form and reports whether the
    // scene consumed it. A disabled component ignores input and leaves its link targets as they
    // are.
    dmGameObject::InputResult CompGuiOnInput(const dmGameObject::ComponentOnInputParams& params)
    {
        GuiComponent* c = (GuiComponent*)*params.m_UserData;
        if (!c->m_Enabled)
            return dmGameObject::INPUT_RESULT_IGNORED;
        const dmGameObject::InputAction* a = params.m_InputAction;
        // Only actions with a position can point at a link. This runs before the dispatch below,
        // so link messages reach the scene ahead of the input itself, and they do not count as
        // consuming it.
        if (a->m_PositionSet)
            TrackLinks(c, a);

        dmGui::InputAction g;
        g.m_ActionId = a->m_ActionId;
        g.m_Value = a->m_Value;
        g.m_Flags = 0;
        // Separate booleans become bits of one word. The bits also tell the receiver which of the
        // values copied below carry meaning, such as the position or the acceleration.
        if (a->m_Pressed) g.m_Flags |= dmGui::INPUT_PRESSED;
        if (a->m_Released) g.m_Flags |= dmGui::INPUT_RELEASED;
        if (a->m_Repeated) g.m_Flags |= dmGui::INPUT_REPEATED;
        if (a->m_PositionSet) g.m_Flags |= dmGui::INPUT_POSITION_VALID;
        if (a->m_AccelerationSet) g.m_Flags |= dmGui::INPUT_ACCELERATION_VALID;
        if (a->m_IsGamepad) g.m_Flags |= dmGui::INPUT_GAMEPAD_VALID;
        if (a->m_GamepadUnknown) g.m_Flags |= dmGui::INPUT_GAMEPAD_UNKNOWN;
        if (a->m_HasGamepadPacket) g.m_Flags |= dmGui::INPUT_GAMEPAD_PACKET;
        if (a->m_HasText) g.m_Flags |= dmGui::INPUT_TEXT_ACTION;
        g.m_X = a->m_X;
        g.m_Y = a->m_Y;
        g.m_DX = a->m_DX;
        g.m_DY = a->m_DY;
        g.m_ScreenX = a->m_ScreenX;
        g.m_ScreenY = a->m_ScreenY;
        g.m_ScreenDX = a->m_ScreenDX;
        g.m_ScreenDY = a->m_ScreenDY;
        g.m_AccX = a->m_AccX;
        g.m_AccY = a->m_AccY;
        g.m_AccZ = a->m_AccZ;
        g.m_GamepadIndex = a->m_GamepadIndex;
        g.m_UserId = a->m_UserId;
        if (a->m_HasGamepadPacket)
            g.m_GamepadPacket = a->m_GamepadPacket;
        // m_Count has two meanings: bytes of text when the action has text or reports a connected
        // gamepad, and the number of touches otherwise.
        if (a->m_HasText || a->m_GamepadConnected)
        {
            // Text that does not fit with a byte to spare is left out whole, not cut. With a
            // 64-byte buffer, 63 bytes are copied, while 64 or a negative count give 0.
            const uint32_t n = a->m_Count > 0 && (uint32_t)a->m_Count < sizeof(g.m_Text) ? (uint32_t)a->m_Count : 0;
            memcpy(g.m_Text, a->m_Text, n);
            g.m_TextCount = n;
        }
        else if (!a->m_HasGamepadPacket)
        {
            // Touches beyond the GUI's array are left out. A negative count survives the clamp but
            // is stored as 0, and the signed loop then does not run.
            const int32_t touches = a->m_Count < (int32_t)dmGui::MAX_TOUCH_COUNT ? a->m_Count : (int32_t)dmGui::MAX_TOUCH_COUNT;
            g.m_TouchCount = touches > 0 ? touches : 0;
            for (int32_t i = 0; i < touches; ++i)
            {
                const dmGameObject::InputAction::Touch& t = a->m_Touch[i];
                dmGui::Touch& o = g.m_Touch[i];
                // The GUI's touch record is narrower than the source, so positions and deltas are
                // cut to 16-bit integers.
                o.m_TapCount = (uint16_t)t.m_TapCount;
                o.m_Phase = (int32_t)t.m_Phase;
                o.m_X = (int16_t)t.m_X;
                o.m_Y = (int16_t)t.m_Y;
                o.m_ScreenX = (int16_t)t.m_ScreenX;
                o.m_ScreenY = (int16_t)t.m_ScreenY;
                o.m_DX = (int16_t)t.m_DX;
                o.m_DY = (int16_t)t.m_DY;
                o.m_ScreenDX = (int16_t)t.m_ScreenDX;
                o.m_ScreenDY = (int16_t)t.m_ScreenDY;
                o.m_Id = (int16_t)t.m_Id;
            }
        }
        bool consumed = false;
        if (dmGui::DispatchInput(c->m_Scene, &g, 1, &consumed) != dmGui::RESULT_OK)
            return dmGameObject::INPUT_RESULT_UNKNOWN_ERROR;
        return consumed ? dmGameObject::INPUT_RESULT_CONSUMED : dmGameObject::INPUT_RESULT_IGNORED;
    }

    // Properties

    static dmGameObject::PropertyResult OptionsKey(const dmGameObject::PropertyOptions* options, HashValue64* key)
    {
        // Reads the first option as the key that picks an entry of a keyed property. Missing
        // options and a failed lookup both come back as PROPERTY_RESULT_INVALID_KEY, and key is
        // then left unwritten.
        uint64_t k = 0;
        if (!options || dmGameObject::GetPropertyOptionsKey(options, 0, &k) != dmGameObject::PROPERTY_RESULT_OK)
            return dmGameObject::PROPERTY_RESULT_INVALID_KEY;
        *key = k;
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    dmGameObject::PropertyResult CompGuiGetProperty(const dmGameObject::ComponentGetPropertyParams& params, dmGameObject::PropertyDesc& out)
    {
        GuiComponent* c = (GuiComponent*)*params.m_UserData;
        HResourceFactory factory = c->m_World->m_Context->m_Factory;
        const HashValue64 id = params.m_PropertyId;
        // A material set through the property takes precedence over the one from the component's
        // resource.
        if (id == PROP_MATERIAL_ID)
            return GetResourceProperty(factory, c->m_Material ? c->m_Material : c->m_Resource->m_Material, out);
        if (id == PROP_MATERIALS_ID || id == PROP_FONTS_ID || id == PROP_TEXTURES_ID)
        {
            HashValue64 key = 0;
            dmGameObject::PropertyResult r = OptionsKey(&params.m_Options, &key);
            if (r != dmGameObject::PROPERTY_RESULT_OK)
                return r;
            // Tells the caller that the value is one entry of a keyed property, not the property
            // as a whole.
            out.m_IsHashTable = 1;
            void* resource = id == PROP_MATERIALS_ID ? dmGui::GetMaterial(c->m_Scene, key)
                             : id == PROP_FONTS_ID   ? dmGui::GetFont(c->m_Scene, key)
                                                     : dmGui::GetTexture(c->m_Scene, key);
            return GetResourceProperty(factory, resource, out);
        }
        if (CompGuiGetPropertyFn hook = FindCompGuiGetPropertyFn(id))
            return hook(c->m_Scene, params, out);
        return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
    }

    // The single material is handled on the component's own slot. Keyed resources are acquired
    // first and then added to the scene under their key, and the component keeps the reference for
    // as long as the scene may use it.
    dmGameObject::PropertyResult CompGuiSetProperty(const dmGameObject::ComponentSetPropertyParams& params)
    {
        GuiComponent* c = (GuiComponent*)*params.m_UserData;
        HResourceFactory factory = c->m_World->m_Context->m_Factory;
        const HashValue64 id = params.m_PropertyId;
        if (id == PROP_MATERIAL_ID)
            return SetResourceProperty(factory, params.m_Value, &EXT_MATERIAL, 1, (void**)&c->m_Material);
        if (id != PROP_MATERIALS_ID && id != PROP_FONTS_ID && id != PROP_TEXTURES_ID)
        {
            if (CompGuiSetPropertyFn hook = FindCompGuiSetPropertyFn(id))
                return hook(c->m_Scene, params);
            return dmGameObject::PROPERTY_RESULT_NOT_FOUND;
        }
        HashValue64 key = 0;
        dmGameObject::PropertyResult r = OptionsKey(&params.m_Options, &key);
        if (r != dmGameObject::PROPERTY_RESULT_OK)
            return r;
        const HashValue64* ext = id == PROP_FONTS_ID ? &EXT_FONT : id == PROP_TEXTURES_ID ? &EXT_TEXTURE_SET : &EXT_MATERIAL;
        // Starts at 0, so there is no earlier resource to replace. From here on the function owns
        // the reference and has to release it or store it.
        void* resource = 0;
        r = SetResourceProperty(factory, params.m_Value, ext, 1, &resource);
        if (r != dmGameObject::PROPERTY_RESULT_OK)
            return r;
        dmGui::Result gr;
        if (id == PROP_FONTS_ID)
        {
            gr = dmGui::AddFont(c->m_Scene, key, resource, params.m_Value.m_Hash);
            if (gr != dmGui::RESULT_OK)
                dmLogError("Unable to set font `%s` property in component `%s`", dmHashReverseSafe64(key), c->m_Resource->m_Path);
        }
        else if (id == PROP_TEXTURES_ID)
        {
            // The cast relies on EXT_TEXTURE_SET having been the only type accepted above.
            TextureSetResource* set = (TextureSetResource*)resource;
            dmGraphics::HContext graphics = dmRender::GetGraphicsContext(c->m_World->m_Context->m_RenderContext);
            gr = dmGui::AddDynamicTexture(c->m_Scene, key, set, dmGui::NODE_TEXTURE_TYPE_TEXTURE_SET,
                                          dmGraphics::GetOriginalTextureWidth(graphics, set->m_Texture->m_Texture),
                                          dmGraphics::GetOriginalTextureHeight(graphics, set->m_Texture->m_Texture));
            if (gr != dmGui::RESULT_OK)
                dmLogError("Unable to add texture '%s' to scene (%d)", dmHashReverseSafe64(key), (int)gr);
        }
        else
        {
            gr = dmGui::AddMaterial(c->m_Scene, key, resource);
            if (gr != dmGui::RESULT_OK)
                dmLogError("Unable to add material '%s' to scene (%d)", dmHashReverseSafe64(key), (int)gr);
            else
                dmGui::AssignMaterials(c->m_Scene);
        }
        // Shared by the three branches, which have logged their own message. The scene did not
        // take the resource, so the reference is given back, and each scene error is reported as
        // an invalid key.
        if (gr != dmGui::RESULT_OK)
        {
            dmResource::Release(factory, resource);
            return dmGameObject::PROPERTY_RESULT_INVALID_KEY;
        }
        // Push does not grow the array by itself. Setting the same key again adds another entry,
        // and the earlier resource stays held as well.
        if (c->m_PropertyResources.Full())
            c->m_PropertyResources.OffsetCapacity(8);
        c->m_PropertyResources.Push(resource);
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    // Scene inspection

    // Node nodes keep their component's records (prototype record, user
    // data word), so the traversal still finds the component they belong to.
    static GuiComponent* NodeComponent(const dmGameObject::SceneNode* node)
    {
        return (GuiComponent*)(uintptr_t)node->m_ComponentData;
    }

    // m_NextChild runs one step ahead of the node returned. For children A and B, the first call
    // returns A and stores B, the second returns B and stores 0, and the third returns false.
    static bool IterChildrenNext(dmGameObject::SceneNodeIterator* it)
    {
        GuiComponent* c = NodeComponent(&it->m_Parent);
        dmGui::HNode next = (dmGui::HNode)it->m_NextChild.m_Node;
        if (!next)
            return false;
        // Copying the parent carries its component records over to the child. Only the type and
        // the node handle differ.
        it->m_Node = it->m_Parent;
        it->m_Node.m_Type = dmGameObject::SCENE_NODE_TYPE_SUBCOMPONENT;
        it->m_Node.m_Node = next;
        it->m_NextChild.m_Node = dmGui::GetNextNode(c->m_Scene, next);
        return true;
    }

    void CompGuiIterChildren(dmGameObject::SceneNodeIterator* it, dmGameObject::SceneNode* node)
    {
        GuiComponent* c = NodeComponent(node);
        it->m_Parent = *node;
        it->m_NextChild = *node;
        // m_Node means a GUI node only on a subcomponent. For the component itself, parent 0 makes
        // the walk start at the root nodes.
        const dmGui::HNode parent = node->m_Type == dmGameObject::SCENE_NODE_TYPE_SUBCOMPONENT ? (dmGui::HNode)node->m_Node : 0;
        it->m_NextChild.m_Node = dmGui::GetFirstChildNode(c->m_Scene, parent);
        it->m_FnIterateNext = IterChildrenNext;
    }

    // Indexed by the node type number. A new type needs its name at the matching place and a
    // higher bound in IterPropertiesNext, which tests against 7.
    static const char* NODE_TYPE_NAMES[] = {"gui_node_box",  "gui_node_text",       "gui_node_pie",   "gui_node_template",
                                            "gui_node_spine", "gui_node_particlefx", "gui_node_custom"};
    static const char* PIVOT_NAMES[] = {"PIVOT_CENTER", "PIVOT_N",  "PIVOT_NE", "PIVOT_E", "PIVOT_SE",
                                        "PIVOT_S",      "PIVOT_SW", "PIVOT_W",  "PIVOT_NW"};

    struct VectorProperty
    {
        const char*     m_Name;
        dmGui::Property m_Property;
    };

    // The order here is the order in which the iterator reports them, starting at index 4.
    static const VectorProperty VECTOR_PROPERTIES[] = {
        {"position", dmGui::PROPERTY_POSITION}, {"rotation", dmGui::PROPERTY_ROTATION}, {"euler", dmGui::PROPERTY_EULER},
        {"scale", dmGui::PROPERTY_SCALE},       {"color", dmGui::PROPERTY_COLOR},       {"size", dmGui::PROPERTY_SIZE},
        {"outline", dmGui::PROPERTY_OUTLINE},   {"shadow", dmGui::PROPERTY_SHADOW},     {"slice9", dmGui::PROPERTY_SLICE9},
        {"pie_params", dmGui::PROPERTY_PIE_PARAMS}, {"text_params", dmGui::PROPERTY_TEXT_PARAMS}};

    // Eleven entries make PROPERTY_COUNT 4 + 11 + 4 + 1 + 1 = 21: the vectors take 4 to 14, the
    // world values 15 to 18, enabled 19 and text 20. A further vector moves the later ones by
    // itself, as the branches below use the same sum.
    static const uint32_t VECTOR_COUNT = sizeof(VECTOR_PROPERTIES) / sizeof(VECTOR_PROPERTIES[0]);
    // type, custom_type, id, pivot, the vectors, world position/rotation/scale/size, enabled, text
    static const uint32_t PROPERTY_COUNT = 4 + VECTOR_COUNT + 4 + 1 + 1;

    // Each call turns the running index into one property, written into the iterator's single
    // record, so a caller has to use or copy a value before asking for the next. A node that
    // stands for the component itself has no properties here.
    static bool IterPropertiesNext(dmGameObject::SceneNodePropertyIterator* it)
    {
        dmGameObject::SceneNode* node = it->m_Node;
        if (!node || node->m_Type != dmGameObject::SCENE_NODE_TYPE_SUBCOMPONENT)
            return false;
        GuiComponent* c = NodeComponent(node);
        dmGui::HScene scene = c->m_Scene;
        const dmGui::HNode n = (dmGui::HNode)node->m_Node;
        const uint32_t index = (uint32_t)it->m_Next++;
        const uint32_t type = dmGui::GetNodeType(scene, n);
        dmGameObject::SceneNodeProperty& p = it->m_Property;
        // Text comes last so that other node types can simply end one step earlier, after enabled,
        // without leaving a gap in the sequence.
        if (index >= PROPERTY_COUNT || (index == PROPERTY_COUNT - 1 && type != dmGui::NODE_TYPE_TEXT))
            return false;
        p.m_NameHash = 0;
        if (index == 0)
        {
            p.m_NameHash = dmHashString64("type");
            p.m_Type = dmGameObject::SCENE_NODE_PROPERTY_TYPE_HASH;
            p.m_Value.m_Hash = dmHashString64(type < 7 ? NODE_TYPE_NAMES[type] : "");
        }
        else if (index == 1)
        {
            // The node keeps only a 32-bit hash of its custom type, while the property wants a
            // 64-bit one. The name is therefore looked up and hashed again, which works only if
            // the reverse lookup knows it.
            const char* name = (const char*)dmHashReverse32(dmGui::GetNodeCustomType(scene, n), 0);
            p.m_NameHash = dmHashString64("custom_type");
            p.m_Type = dmGameObject::SCENE_NODE_PROPERTY_TYPE_HASH;
            p.m_Value.m_Hash = dmHashString64(name ? name : "");
        }
        else if (index == 2)
        {
            p.m_NameHash = dmHashString64("id");
            p.m_Type = dmGameObject::SCENE_NODE_PROPERTY_TYPE_HASH;
            p.m_Value.m_Hash = dmGui::GetNodeId(scene, n);
        }
        else if (index == 3)
        {
            const uint32_t pivot = dmGui::GetNodePivot(scene, n);
            p.m_NameHash = dmHashString64("pivot");
            p.m_Type = dmGameObject::SCENE_NODE_PROPERTY_TYPE_HASH;
            p.m_Value.m_Hash = dmHashString64(pivot < 9 ? PIVOT_NAMES[pivot] : "");
        }
        else if (index < 4 + VECTOR_COUNT)
        {
            const VectorProperty& v = VECTOR_PROPERTIES[index - 4];
            SetNodePropertyV4(p, v.m_Name, dmGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR4, dmGui::GetNodeProperty(scene, n, v.m_Property));
        }
        else if (index < 4 + VECTOR_COUNT + 4)
        {
            const Matrix4 world = dmGui::GetNodeWorldTransform(scene, n);
            // The length of a column is the scale along that axis, so the sign is lost: a scale of
            // -2 reads as 2. A width of 100 with a first column of length 2 gives a world width of
            // 200.
            const Vector3 scale(length(world.getCol0().getXYZ()), length(world.getCol1().getXYZ()), length(world.getCol2().getXYZ()));
            // Counts from the first world value: index 17 gives 17 - 4 - 11 = 2, the world scale.
            const uint32_t k = index - 4 - VECTOR_COUNT;
            if (k == 0)
                SetNodePropertyV4(p, "world_position", dmGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR3, world.getCol3());
            else if (k == 1)
            {
                // Dividing the scale out of the columns leaves the rotation, which is what the
                // conversion to a quaternion expects.
                Matrix3 m(normalize(world.getCol0().getXYZ()), normalize(world.getCol1().getXYZ()), normalize(world.getCol2().getXYZ()));
                const Quat q(m);
                SetNodePropertyV4(p, "world_rotation", dmGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR4,
                                  Vector4(q.getX(), q.getY(), q.getZ(), q.getW()));
            }
            else if (k == 2)
                SetNodePropertyV4(p, "world_scale", dmGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR3, Vector4(scale, 0.0f));
            else
                SetNodePropertyV4(p, "world_size", dmGameObject::SCENE_NODE_PROPERTY_TYPE_VECTOR3,
                                  Vector4(mulPerElem(dmGui::GetNodeSize(scene, n), scale), 0.0f));
        }
        else if (index == 4 + VECTOR_COUNT + 4)
        {
            p.m_NameHash = dmHashString64("enabled");
            p.m_Type = dmGameObject::SCENE_NODE_PROPERTY_TYPE_BOOLEAN;
            // The node's own flag. A node under a disabled parent can still report true.
            p.m_Value.m_Bool = dmGui::IsNodeEnabled(scene, n, false);
        }
        else
        {
            p.m_NameHash = dmHashString64("text");
            p.m_Type = dmGameObject::SCENE_NODE_PROPERTY_TYPE_TEXT;
            // Points at the node's text without copying it, so it lasts only until that text
            // changes or the node goes.
            p.m_Value.m_Text = dmGui::GetNodeText(scene, n);
        }
        return true;
    }

    // Keeps the pointer to node, whereas CompGuiIterChildren copies the record, so node has to
    // outlive the iteration.
    void CompGuiIterProperties(dmGameObject::SceneNodePropertyIterator* it, dmGameObject::SceneNode* node)
    {
        it->m_Node = node;
        it->m_Next = 0;
        it->m_FnIterateNext = IterPropertiesNext;
    }
}
