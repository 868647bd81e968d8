#ifndef DM_GAMESYS_COMP_LABEL_H
#define DM_GAMESYS_COMP_LABEL_H

// The label component "labelc": text laid out with a font resource and
// drawn by the font renderer in a box around the component's pivot, with
// hover and click reports over the links of its layout.

#include <stdint.h>

#include "dlib/object_pool.h"
#include "font/text_layout.h"
#include "gameobject/gameobject.h"
#include "gamesys/comp_private.h"
#include "gamesys/gamesys.h"
#include "gamesys/resources/res_font.h"
#include "gamesys/resources/res_label.h"
#include "render/font_renderer.h"

namespace dmGameSystem
{
    static const uint32_t LABEL_OBJECT_NONE = 0xFFFFFFFF;

    enum LabelFlags : uint16_t
    {
        LABEL_ENABLED          = 1 << 0,
        LABEL_ADDED_TO_UPDATE  = 1 << 1,
        LABEL_TEXT_OWNED       = 1 << 2,
        LABEL_BATCH_KEY_STALE  = 1 << 3,
        LABEL_LINE_BREAK       = 1 << 4,
        LABEL_LAYOUT_STALE     = 1 << 5,
    };

    struct LabelComponent
    {
        dmGameObject::HInstance m_Instance;
        dmVMath::Point3         m_Position;
        dmVMath::Quat           m_Rotation;
        dmVMath::Vector3        m_Size;
        dmVMath::Vector3        m_Scale;
        dmVMath::Vector4        m_Color;
        dmVMath::Vector4        m_OutlineColor;
        dmVMath::Vector4        m_ShadowColor;
        dmVMath::Matrix4        m_World;
        uint32_t                m_Pivot;
        uint32_t                m_BatchKey;
        LabelResource*          m_Resource;
        CompRenderConstants*    m_RenderConstants;
        MaterialResource*       m_Material; // overrides, null when unset
        FontResource*           m_Font;
        float                   m_Leading;
        float                   m_Tracking;
        const char*             m_Text;
        TextLayout*             m_TextLayout;
        uint32_t                m_FontVersion;
        uint32_t                m_HoveredObject;
        uint32_t                m_PressedObject;
        uint16_t                m_ComponentIndex;
        uint16_t                m_Flags;
    };

    struct LabelWorld
    {
        dmObjectPool<LabelComponent> m_Components;
        LabelContext*                m_Context;
    };

    void FillLabelComponentType(dmGameObject::ComponentType* type);

    const char* CompLabelGetText(const LabelComponent* component);
    // Laid out first when stale; null when there is nothing to lay out.
    TextLayout* CompLabelGetTextLayout(LabelComponent* component);
    void CompLabelGetLayoutObjectPosition(const LabelComponent* component, TextLayout* layout, const TextLayoutObject* object,
                                          float* x, float* y);

    // Shared with input handling.
    FontResource* GetLabelFont(const LabelComponent* component);
    void FillDrawParams(LabelComponent* component, dmRender::DrawTextParams* params);
    void ResetLayout(LabelComponent* component);
    dmGameObject::InputResult CompLabelOnInput(const dmGameObject::ComponentOnInputParams& params);
}

#endif
