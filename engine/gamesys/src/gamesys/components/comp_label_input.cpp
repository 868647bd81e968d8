// Pointer input over the inline objects (links) of a label's layout: hover,
// press and click, reported to the label's game object.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gameobject/gameobject_script.h"
#include "gamesys/components/comp_label.h"
#include "gamesys/components/text_links.h"
#include "gamesys/label_ddf.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    // Compared with an object's m_Type: hit tests ask for this type alone, and StyleLink leaves
    // objects of other types untouched.
    const HashValue64 TAG_LINK = dmHashString64("link");
    const HashValue64 STYLE_LINK_HOVER = dmHashString64("link:hover");
    const HashValue64 STYLE_LINK_ACTIVE = dmHashString64("link:active");

    // Turns an index into an object, or null for a missing layout or an index past the end.
    // LABEL_OBJECT_NONE is the largest uint32_t, so the same range check rejects it; index 3 in a
    // layout of two objects also gives null.
    static const TextLayoutObject* ObjectAt(TextLayout* layout, uint32_t index)
    {
        if (!layout || index >= TextLayoutGetObjectCount(layout))
            return 0;
        return &TextLayoutGetObjects(layout)[index];
    }

    // Restyles a link object; other objects keep their style.
    static void StyleLink(TextLayout* layout, uint32_t index, HashValue64 style)
    {
        const TextLayoutObject* object = ObjectAt(layout, index);
        if (object && object->m_Type == TAG_LINK)
            TextLayoutSetObjectStyle(layout, object->m_Id, style);
    }

    // Sends T, one of the text object messages, from the label component to its own game object.
    // Nothing is sent when the index has no object or the component id cannot be found.
    template <typename T>
    static void PostObjectMessage(LabelComponent* c, TextLayout* layout, uint32_t index)
    {
        const TextLayoutObject* object = ObjectAt(layout, index);
        if (!object)
            return;
        dmMessage::URL sender;
        memset(&sender, 0, sizeof(sender));
        sender.m_Socket = dmGameObject::GetMessageSocket(dmGameObject::GetCollection(c->m_Instance));
        sender.m_Path = dmGameObject::GetIdentifier(c->m_Instance);
        if (dmGameObject::GetComponentId(c->m_Instance, c->m_ComponentIndex, &sender.m_Fragment) != dmGameObject::RESULT_OK)
            return;
        // The receiver differs from the sender in the fragment alone: zero addresses the game
        // object instead of one component.
        dmMessage::URL receiver = sender;
        receiver.m_Fragment = 0;
        char src[1024];
        CopyLinkSource(layout, *object, src, sizeof(src));
        T message;
        memset((void*)&message, 0, sizeof(message));
        message.m_Id = object->m_Id;
        message.m_Type = object->m_Type;
        message.m_Src = src;
        // m_Src points into the stack buffer above, so the message is flattened into bytes before
        // it is posted.
        dmArray<uint8_t> bytes;
        if (dmDDF::SaveMessageToArray(&message, T::m_DDFDescriptor, bytes) != dmDDF::DDF_RESULT_OK)
            return;
        dmGameObject::PostScriptMessage(T::m_DDFDescriptor, bytes.Begin(), bytes.Size(), &sender, &receiver, LUA_NOREF, false);
    }

    // Gives the index of the link under the pointer, or LABEL_OBJECT_NONE. Alignment is taken from
    // the parameters used for drawing, so that the tested boxes match the text on screen.
    static uint32_t HitTest(LabelComponent* c, const dmGameObject::InputAction* action, TextLayout* layout)
    {
        if (!layout)
            return LABEL_OBJECT_NONE;
        dmRender::DrawTextParams draw;
        FillDrawParams(c, &draw);
        // The action position is taken back through the label's world matrix, so the test runs in
        // the label's own unrotated and unscaled space.
        const Vector4 local = inverse(c->m_World) * Vector4(action->m_X, action->m_Y, 0.0f, 1.0f);
        dmRender::HFontMap font_map = ResFontGetHandle(GetLabelFont(c));
        TextLayoutHitTestParams params;
        memset(&params, 0, sizeof(params));
        params.m_Type = TAG_LINK;
        params.m_X = local.getX();
        params.m_Y = local.getY();
        params.m_BoxWidth = c->m_Size.getX();
        params.m_BoxHeight = c->m_Size.getY();
        params.m_FontSize = dmRender::GetFontMapSize(font_map);
        params.m_Padding = dmRender::GetFontMapMonospaced(font_map) ? (float)dmRender::GetFontMapPadding(font_map) : 0.0f;
        params.m_HorizontalAlign = draw.m_Align;
        params.m_VerticalAlign = draw.m_VAlign;
        const int32_t hit = TextLayoutHitTestObject(layout, params);
        // A negative hit becomes the same marker that the hovered and pressed fields use, so the
        // caller can compare them directly.
        return hit < 0 ? LABEL_OBJECT_NONE : (uint32_t)hit;
    }

    // Runs hover first, then press, then release or slide-off, against one hit result. It returns
    // INPUT_RESULT_IGNORED on each path, so the label never claims the input.
    dmGameObject::InputResult CompLabelOnInput(const dmGameObject::ComponentOnInputParams& params)
    {
        LabelContext* context = (LabelContext*)params.m_Context;
        LabelWorld* world = (LabelWorld*)dmGameObject::GetWorld(dmGameObject::GetCollection(params.m_Instance), context->m_ComponentIndex);
        if (!world)
            return dmGameObject::INPUT_RESULT_IGNORED;
        LabelComponent* c = &world->m_Components.Get((uint32_t)*params.m_UserData);
        const dmGameObject::InputAction* action = params.m_InputAction;
        if (!(c->m_Flags & LABEL_ENABLED) || !action->m_PositionSet)
            return dmGameObject::INPUT_RESULT_IGNORED;
        TextLayout* layout = CompLabelGetTextLayout(c);
        const uint32_t hit = HitTest(c, action, layout);
        if (hit != c->m_HoveredObject)
        {
            // The old link is reported left before the new one is reported entered. Without a
            // layout the index is still updated, but nothing is styled or posted.
            if (c->m_HoveredObject != LABEL_OBJECT_NONE && layout)
            {
                StyleLink(layout, c->m_HoveredObject, 0);
                PostObjectMessage<dmGameSystemDDF::TextObjectUnhovered>(c, layout, c->m_HoveredObject);
            }
            c->m_HoveredObject = hit;
            if (hit != LABEL_OBJECT_NONE && layout)
            {
                StyleLink(layout, hit, STYLE_LINK_HOVER);
                PostObjectMessage<dmGameSystemDDF::TextObjectHovered>(c, layout, hit);
            }
        }
        // Comes after the hover step so that the active style replaces the hover style when both
        // happen in one action.
        if (hit != LABEL_OBJECT_NONE && action->m_Pressed)
        {
            c->m_PressedObject = hit;
            StyleLink(layout, hit, STYLE_LINK_ACTIVE);
        }
        const uint32_t pressed = c->m_PressedObject;
        if (pressed == LABEL_OBJECT_NONE)
            return dmGameObject::INPUT_RESULT_IGNORED;
        // A click needs press and release on the same link: pressing 2 and releasing on 2 posts
        // it, while releasing on 5 only clears the style of 2 and the pressed index.
        if (action->m_Released)
        {
            StyleLink(layout, pressed, hit == pressed ? STYLE_LINK_HOVER : 0);
            c->m_PressedObject = LABEL_OBJECT_NONE;
            if (hit == pressed)
                PostObjectMessage<dmGameSystemDDF::TextObjectClicked>(c, layout, pressed);
        }
        else if (pressed != hit)
        {
            // Slid off the pressed object while held.
            StyleLink(layout, pressed, 0);
            c->m_PressedObject = LABEL_OBJECT_NONE;
        }
        return dmGameObject::INPUT_RESULT_IGNORED;
    }
}
