// The label component: layout, transforms, drawing, messages and properties.
// Pointer input over inline objects is in comp_label_input.cpp.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/components/comp_label.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "dlib/transform.h"
#include "gameobject/gameobject_traversal.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/label_ddf.h"
#include "gamesys/resources/res_material.h"

namespace dmGameSystem
{
    using namespace dmVMath;
    using dmGameSystemDDF::LabelDesc;

    static const HashValue64 MSG_ENABLE = dmHashString64("enable");
    static const HashValue64 MSG_DISABLE = dmHashString64("disable");
    static const HashValue64 MSG_SET_TEXT = dmHashString64("set_text");

    const PropVector3 LABEL_PROP_SCALE = MakePropVector3("scale", false);
    const PropVector3 LABEL_PROP_SIZE = MakePropVector3("size", false);
    const PropVector4 LABEL_PROP_COLOR = MakePropVector4("color", false);
    const PropVector4 LABEL_PROP_OUTLINE = MakePropVector4("outline", false);
    const PropVector4 LABEL_PROP_SHADOW = MakePropVector4("shadow", false);
    const HashValue64 LABEL_PROP_LEADING = dmHashString64("leading");
    const HashValue64 LABEL_PROP_TRACKING = dmHashString64("tracking");
    const HashValue64 LABEL_PROP_LINE_BREAK = dmHashString64("line_break");
    const HashValue64 LABEL_PROP_TEXT = dmHashString64("text");

    // Lower-left corner of the box in box units, and the renderer's alignment.
    struct PivotLayout
    {
        float    m_X, m_Y;
        uint32_t m_Align, m_VAlign;
    };

    static const PivotLayout PIVOTS[] = {
        {-0.5f, -0.5f, 1, 1}, // centre
        {-0.5f, -1.0f, 1, 0}, // n
        {-1.0f, -1.0f, 2, 0}, // ne
        {-1.0f, -0.5f, 2, 1}, // e
        {-1.0f, 0.0f, 2, 2},  // se
        {-0.5f, 0.0f, 1, 2},  // s
        {0.0f, 0.0f, 0, 2},   // sw
        {0.0f, -0.5f, 0, 1},  // w
        {0.0f, -1.0f, 0, 0},  // nw
    };
    static const uint32_t PIVOT_COUNT = sizeof(PIVOTS) / sizeof(PIVOTS[0]);

    static Vector4 ToVector4(const dmMath::Vector4One& v)
    {
        return Vector4(v.m_X, v.m_Y, v.m_Z, v.m_W);
    }

    static Vector4 ToVector4(const dmMath::Vector4WOne& v)
    {
        return Vector4(v.m_X, v.m_Y, v.m_Z, v.m_W);
    }

    FontResource* GetLabelFont(const LabelComponent* component)
    {
        return component->m_Font ? component->m_Font : component->m_Resource->m_Font;
    }

    static MaterialResource* GetMaterial(const LabelComponent* component)
    {
        return component->m_Material ? component->m_Material : component->m_Resource->m_Material;
    }

    const char* CompLabelGetText(const LabelComponent* component)
    {
        return component->m_Text;
    }

    static void FreeOwnedText(LabelComponent* component)
    {
        if (component->m_Flags & LABEL_TEXT_OWNED)
            free((void*)component->m_Text);
        component->m_Text = 0;
        component->m_Flags &= ~LABEL_TEXT_OWNED;
    }

    void ResetLayout(LabelComponent* component)
    {
        if (component->m_TextLayout)
            TextLayoutRelease(component->m_TextLayout);
        component->m_TextLayout = 0;
        component->m_Flags |= LABEL_LAYOUT_STALE;
        component->m_FontVersion = 0;
        component->m_HoveredObject = LABEL_OBJECT_NONE;
        component->m_PressedObject = LABEL_OBJECT_NONE;
    }

    static void SetText(LabelComponent* component, const char* text)
    {
        FreeOwnedText(component);
        component->m_Text = strdup(text ? text : "");
        component->m_Flags |= LABEL_TEXT_OWNED;
        ResetLayout(component);
    }

    static void ApplyDescription(LabelComponent* component)
    {
        const LabelDesc* desc = component->m_Resource->m_DDF;
        FreeOwnedText(component);
        component->m_Size = Vector3(desc->m_Size.m_X, desc->m_Size.m_Y, desc->m_Size.m_Z);
        component->m_Color = ToVector4(desc->m_Color);
        component->m_OutlineColor = ToVector4(desc->m_Outline);
        component->m_ShadowColor = ToVector4(desc->m_Shadow);
        component->m_Pivot = desc->m_Pivot;
        component->m_Leading = desc->m_Leading;
        component->m_Tracking = desc->m_Tracking;
        component->m_Text = desc->m_Text;
        component->m_Flags = (uint16_t)(desc->m_LineBreak ? component->m_Flags | LABEL_LINE_BREAK : component->m_Flags & ~LABEL_LINE_BREAK);
        component->m_Flags |= LABEL_BATCH_KEY_STALE | LABEL_LAYOUT_STALE;
    }

    // Code points of the text being laid out, kept per thread for their capacity.
    static thread_local dmArray<uint32_t> t_CodePoints;

    static bool ResolveLabelLayoutObject(void*, TextLayoutObject*)
    {
        return true;
    }

    TextLayout* CompLabelGetTextLayout(LabelComponent* component)
    {
        FontResource* font = GetLabelFont(component);
        if (component->m_TextLayout && !(component->m_Flags & LABEL_LAYOUT_STALE) && font &&
            ResFontGetVersion(font) == component->m_FontVersion)
            return component->m_TextLayout;
        ResetLayout(component);
        dmRender::HFontMap font_map = font ? ResFontGetHandle(font) : 0;
        if (!font_map || !component->m_Text)
            return 0;
        TextLayoutSettings settings;
        memset(&settings, 0, sizeof(settings));
        settings.m_Size = dmRender::GetFontMapSize(font_map);
        settings.m_Width = component->m_Size.getX();
        settings.m_Leading = component->m_Leading;
        settings.m_Tracking = component->m_Tracking;
        settings.m_Style = component->m_Resource->m_DDF->m_StyleHash;
        settings.m_Padding = dmRender::GetFontMapPadding(font_map);
        settings.m_Flags = TEXT_LAYOUT_BASE_STYLE;
        if (component->m_Flags & LABEL_LINE_BREAK)
            settings.m_Flags |= TEXT_LAYOUT_LINEBREAK;
        if (dmRender::GetFontMapMonospaced(font_map))
            settings.m_Flags |= TEXT_LAYOUT_MONOSPACE;
        settings.m_ObjectResolver = ResolveLabelLayoutObject;
        FontCollection* collection = dmRender::GetFontCollection(font_map);
        TextLayout* layout = 0;
        Markup* markup = 0;
        MarkupError error;
        if (MarkupCreate(component->m_Text, (uint32_t)strlen(component->m_Text), &markup, &error) != MARKUP_RESULT_OK ||
            TextLayoutCreateMarkup(collection, markup, &settings, &layout) != TEXT_LAYOUT_RESULT_OK)
        {
            if (layout)
                TextLayoutRelease(layout);
            layout = 0;
            dmArray<uint32_t>& codepoints = t_CodePoints;
            TextToCodePoints(component->m_Text, codepoints);
            if (TextLayoutCreate(collection, codepoints.Begin(), codepoints.Size(), &settings, &layout) != TEXT_LAYOUT_RESULT_OK)
                layout = 0;
        }
        if (!layout)
            return 0;
        component->m_TextLayout = layout;
        component->m_FontVersion = ResFontGetVersion(font);
        component->m_Flags &= ~LABEL_LAYOUT_STALE;
        return layout;
    }

    void CompLabelGetLayoutObjectPosition(const LabelComponent* component, TextLayout* layout, const TextLayoutObject* object,
                                          float* x, float* y)
    {
        static const float FX[] = {0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f};
        static const float FY[] = {0.5f, 1.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.5f, 1.0f};
        const uint32_t p = component->m_Pivot < PIVOT_COUNT ? component->m_Pivot : 0;
        TextLayoutGetObjectPositionLocal(layout, object, component->m_Size.getX(), FX[p], FY[p], x, y);
    }

    static void ReHash(LabelComponent* component)
    {
        HashState32 state;
        dmHashInit32(&state, false);
        const dmRender::HMaterial material = GetMaterial(component)->m_Material;
        const FontResource* font = GetLabelFont(component);
        const LabelDesc* desc = component->m_Resource->m_DDF;
        const uint32_t blend_mode = desc->m_BlendMode;
        dmHashUpdateBuffer32(&state, &material, sizeof(material));
        dmHashUpdateBuffer32(&state, &font, sizeof(font));
        dmHashUpdateBuffer32(&state, &blend_mode, sizeof(blend_mode));
        dmHashUpdateBuffer32(&state, &desc->m_Color, 16);
        dmHashUpdateBuffer32(&state, &desc->m_Outline, 16);
        dmHashUpdateBuffer32(&state, &desc->m_Shadow, 16);
        if (component->m_RenderConstants)
            HashRenderConstants(component->m_RenderConstants, &state);
        component->m_BatchKey = dmHashFinal32(&state);
        component->m_Flags &= ~LABEL_BATCH_KEY_STALE;
    }

    static bool IsUpdated(const LabelComponent& c)
    {
        return (c.m_Flags & (LABEL_ENABLED | LABEL_ADDED_TO_UPDATE)) == (LABEL_ENABLED | LABEL_ADDED_TO_UPDATE);
    }

    static void UpdateTransforms(LabelWorld* world)
    {
        dmArray<LabelComponent>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            LabelComponent* c = &components[i];
            if (!IsUpdated(*c))
                continue;
            float ox = 0.0f, oy = 0.0f;
            if (c->m_Pivot < PIVOT_COUNT)
            {
                ox = PIVOTS[c->m_Pivot].m_X * c->m_Size.getX() * c->m_Scale.getX();
                oy = PIVOTS[c->m_Pivot].m_Y * c->m_Size.getY() * c->m_Scale.getY();
            }
            const Vector3 translation = Vector3(c->m_Position) + rotate(c->m_Rotation, Vector3(ox, oy, 0.0f));
            const Matrix4 local = Matrix4::translation(translation) * Matrix4::rotation(c->m_Rotation);
            Matrix4 w = *dmGameObject::GetWorldMatrix(c->m_Instance) * local;
            w.setCol0(w.getCol0() * c->m_Scale.getX());
            w.setCol1(w.getCol1() * c->m_Scale.getY());
            w.setCol2(w.getCol2() * c->m_Scale.getZ());
            if (!world->m_Context->m_Subpixels)
            {
                const Vector4 t = w.getCol3();
                w.setCol3(Vector4(truncf(t.getX()), truncf(t.getY()), t.getZ(), t.getW()));
            }
            c->m_World = w;
        }
    }

    static bool BlendFactors(uint32_t blend_mode, dmRender::DrawTextParams* params)
    {
        struct Factors
        {
            uint32_t                m_Mode;
            dmGraphics::BlendFactor m_Source;
            dmGraphics::BlendFactor m_Destination;
        };
        static const Factors TABLE[] = {
            {LabelDesc::BLEND_MODE_ALPHA, dmGraphics::BLEND_FACTOR_ONE, dmGraphics::BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
            {LabelDesc::BLEND_MODE_ADD, dmGraphics::BLEND_FACTOR_ONE, dmGraphics::BLEND_FACTOR_ONE},
            {LabelDesc::BLEND_MODE_MULT, dmGraphics::BLEND_FACTOR_DST_COLOR, dmGraphics::BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
            {LabelDesc::BLEND_MODE_SCREEN, dmGraphics::BLEND_FACTOR_ONE_MINUS_DST_COLOR, dmGraphics::BLEND_FACTOR_ONE},
        };
        for (const Factors& f : TABLE)
        {
            if (f.m_Mode == blend_mode)
            {
                params->m_SourceBlendFactor = f.m_Source;
                params->m_DestinationBlendFactor = f.m_Destination;
                return true;
            }
        }
        return false;
    }

    void FillDrawParams(LabelComponent* c, dmRender::DrawTextParams* params)
    {
        params->m_WorldTransform = c->m_World;
        params->m_FaceColor = c->m_Color;
        params->m_OutlineColor = c->m_OutlineColor;
        params->m_ShadowColor = c->m_ShadowColor;
        params->m_TextLayout = CompLabelGetTextLayout(c);
        params->m_Text = params->m_TextLayout ? 0 : c->m_Text;
        params->m_Width = c->m_Size.getX();
        params->m_Height = c->m_Size.getY();
        params->m_Leading = c->m_Leading;
        params->m_Tracking = c->m_Tracking;
        params->m_LineBreak = (c->m_Flags & LABEL_LINE_BREAK) ? 1 : 0;
        if (c->m_Pivot < PIVOT_COUNT)
        {
            params->m_Align = PIVOTS[c->m_Pivot].m_Align;
            params->m_VAlign = PIVOTS[c->m_Pivot].m_VAlign;
        }
        params->m_RenderOrder = 0;
        params->m_StencilTestParamsSet = 0;
        // Drawn with the default blending after the log line.
        const uint32_t blend_mode = c->m_Resource->m_DDF->m_BlendMode;
        if (!BlendFactors(blend_mode, params))
            dmLogError("Label: Unknown blend mode: %d\n", (int)blend_mode);
        params->m_NumRenderConstants = 0;
        if (c->m_RenderConstants)
        {
            const uint32_t n = c->m_RenderConstants->m_Constants.Size();
            const uint32_t count = n < dmRender::MAX_FONT_RENDER_CONSTANTS ? n : dmRender::MAX_FONT_RENDER_CONSTANTS;
            for (uint32_t i = 0; i < count; ++i)
                params->m_RenderConstants[i] = c->m_RenderConstants->m_Constants[i];
            params->m_NumRenderConstants = (uint8_t)count;
        }
    }

    static dmGameObject::CreateResult CompLabelNewWorld(const dmGameObject::ComponentNewWorldParams& params)
    {
        LabelContext* context = (LabelContext*)params.m_Context;
        LabelWorld* world = new LabelWorld();
        const uint32_t capacity = params.m_MaxComponentInstances < context->m_MaxLabelCount ? params.m_MaxComponentInstances
                                                                                            : context->m_MaxLabelCount;
        world->m_Components.SetCapacity(capacity);
        world->m_Context = context;
        context->m_ComponentIndex = params.m_ComponentIndex;
        *params.m_World = world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompLabelDeleteWorld(const dmGameObject::ComponentDeleteWorldParams& params)
    {
        LabelWorld* world = (LabelWorld*)params.m_World;
        dmArray<LabelComponent>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            if (components[i].m_TextLayout)
                TextLayoutRelease(components[i].m_TextLayout);
            FreeOwnedText(&components[i]);
        }
        delete world;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static dmGameObject::CreateResult CompLabelCreate(const dmGameObject::ComponentCreateParams& params)
    {
        LabelWorld* world = (LabelWorld*)params.m_World;
        if (world->m_Components.Full())
        {
            ShowFullBufferError("Label", "label.max_count", (int)world->m_Context->m_MaxLabelCount);
            return (dmGameObject::CreateResult)-1;
        }
        const uint32_t index = world->m_Components.Alloc();
        LabelComponent* c = &world->m_Components.Get(index);
        memset((void*)c, 0, sizeof(*c));
        c->m_Instance = params.m_Instance;
        c->m_Position = params.m_Position;
        c->m_Rotation = params.m_Rotation;
        c->m_Scale = params.m_Scale;
        c->m_ComponentIndex = params.m_ComponentIndex;
        c->m_Resource = (LabelResource*)params.m_Resource;
        c->m_HoveredObject = LABEL_OBJECT_NONE;
        c->m_PressedObject = LABEL_OBJECT_NONE;
        c->m_Flags = LABEL_ENABLED;
        ApplyDescription(c);
        *params.m_UserData = index;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static HResourceFactory FactoryOf(dmGameObject::HInstance instance)
    {
        return dmGameObject::GetFactory(instance);
    }

    static dmGameObject::CreateResult CompLabelDestroy(const dmGameObject::ComponentDestroyParams& params)
    {
        LabelWorld* world = (LabelWorld*)params.m_World;
        const uint32_t index = (uint32_t)*params.m_UserData;
        LabelComponent* c = &world->m_Components.Get(index);
        if (c->m_TextLayout)
            TextLayoutRelease(c->m_TextLayout);
        FreeOwnedText(c);
        HResourceFactory factory = FactoryOf(c->m_Instance);
        if (c->m_Material)
            dmResource::Release(factory, c->m_Material);
        if (c->m_Font)
            dmResource::Release(factory, c->m_Font);
        if (c->m_RenderConstants)
            DestroyRenderConstants(c->m_RenderConstants);
        world->m_Components.Free(index, true);
        return dmGameObject::CREATE_RESULT_OK;
    }

    static LabelComponent* ComponentOf(void* world, uintptr_t* user_data)
    {
        return &((LabelWorld*)world)->m_Components.Get((uint32_t)*user_data);
    }

    static dmGameObject::CreateResult CompLabelAddToUpdate(const dmGameObject::ComponentAddToUpdateParams& params)
    {
        ComponentOf(params.m_World, params.m_UserData)->m_Flags |= LABEL_ADDED_TO_UPDATE;
        return dmGameObject::CREATE_RESULT_OK;
    }

    static void* CompLabelGetComponent(const dmGameObject::ComponentGetParams& params)
    {
        return ComponentOf(params.m_World, params.m_UserData);
    }

    static dmGameObject::UpdateResult CompLabelUpdate(const dmGameObject::ComponentsUpdateParams& params, dmGameObject::ComponentsUpdateResult&)
    {
        LabelWorld* world = (LabelWorld*)params.m_World;
        dmArray<LabelComponent>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            if (!IsUpdated(components[i]) || !components[i].m_TextLayout)
                continue;
            // A layout over a font since replaced (a recreate) is made again.
            FontResource* font = GetLabelFont(&components[i]);
            if (!font || ResFontGetVersion(font) != components[i].m_FontVersion)
                ResetLayout(&components[i]);
            else
                TextLayoutUpdate(components[i].m_TextLayout, params.m_UpdateContext->m_DT);
        }
        return dmGameObject::UPDATE_RESULT_OK;
    }

    static dmGameObject::UpdateResult CompLabelLateUpdate(const dmGameObject::ComponentsUpdateParams& params,
                                                          dmGameObject::ComponentsUpdateResult&)
    {
        UpdateTransforms((LabelWorld*)params.m_World);
        return dmGameObject::UPDATE_RESULT_OK;
    }

    static dmGameObject::UpdateResult CompLabelRender(const dmGameObject::ComponentsRenderParams& params)
    {
        LabelWorld* world = (LabelWorld*)params.m_World;
        dmArray<LabelComponent>& components = world->m_Components.GetRawObjects();
        if (components.Empty())
            return dmGameObject::UPDATE_RESULT_OK;
        UpdateTransforms(world);
        dmRender::HRenderContext render_context = (dmRender::HRenderContext)world->m_Context->m_RenderContext;
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            LabelComponent* c = &components[i];
            if (!IsUpdated(*c))
                continue;
            if ((c->m_Flags & LABEL_BATCH_KEY_STALE) || (c->m_RenderConstants && AreRenderConstantsUpdated(c->m_RenderConstants)))
                ReHash(c);
            dmRender::DrawTextParams params;
            FillDrawParams(c, &params);
            FontResource* font = GetLabelFont(c);
            dmRender::DrawText(render_context, ResFontGetHandle(font), GetMaterial(c)->m_Material, c->m_BatchKey, params);
        }
        dmRender::FlushTexts(render_context, 1, false);
        return dmGameObject::UPDATE_RESULT_OK;
    }

    static dmGameObject::UpdateResult CompLabelOnMessage(const dmGameObject::ComponentOnMessageParams& params)
    {
        LabelComponent* c = ComponentOf(params.m_World, params.m_UserData);
        dmMessage::Message* m = params.m_Message;
        if (m->m_Descriptor && !dmDDF::ResolvePointers((const dmDDF::Descriptor*)m->m_Descriptor, m->m_Data, m->m_DataSize))
        {
            LogMessageError(m, "Malformed message");
            return dmGameObject::UPDATE_RESULT_OK;
        }
        if (m->m_Id == MSG_ENABLE)
            c->m_Flags |= LABEL_ENABLED;
        else if (m->m_Id == MSG_DISABLE)
            c->m_Flags &= ~LABEL_ENABLED;
        else if (m->m_Id == MSG_SET_TEXT && m->m_Descriptor)
            SetText(c, ((const dmGameSystemDDF::SetText*)m->m_Data)->m_Text);
        return dmGameObject::UPDATE_RESULT_OK;
    }

    static void CompLabelOnReload(const dmGameObject::ComponentOnReloadParams& params)
    {
        LabelComponent* c = ComponentOf(params.m_World, params.m_UserData);
        ResetLayout(c);
        ApplyDescription(c);
    }

    static bool GetConstantOverride(void* user_data, HashValue64 id, dmRender::HConstant* out)
    {
        LabelComponent* c = (LabelComponent*)user_data;
        return c->m_RenderConstants && GetRenderConstant(c->m_RenderConstants, id, out);
    }

    static dmGameObject::PropertyResult SetConstantOverride(void* user_data, HashValue64 id, int32_t value_index,
                                                            const uint32_t* element_index, const dmGameObject::PropertyVar& value)
    {
        LabelComponent* c = (LabelComponent*)user_data;
        if (!c->m_RenderConstants)
            c->m_RenderConstants = CreateRenderConstants();
        dmGameObject::PropertyResult r =
            SetRenderConstant(c->m_RenderConstants, GetMaterial(c)->m_Material, id, value_index, element_index, value);
        if (r == dmGameObject::PROPERTY_RESULT_OK)
            c->m_Flags |= LABEL_BATCH_KEY_STALE;
        return r;
    }

    static int32_t OptionIndex(const dmGameObject::PropertyOptions& options)
    {
        int32_t index = 0;
        dmGameObject::GetPropertyOptionsIndex(&options, 0, &index);
        return index;
    }

    static dmGameObject::PropertyResult CompLabelGetProperty(const dmGameObject::ComponentGetPropertyParams& params,
                                                             dmGameObject::PropertyDesc& out)
    {
        LabelComponent* c = ComponentOf(params.m_World, params.m_UserData);
        const HashValue64 id = params.m_PropertyId;
        if (GetProperty(out, id, c->m_Scale, LABEL_PROP_SCALE) == dmGameObject::PROPERTY_RESULT_OK ||
            GetProperty(out, id, c->m_Size, LABEL_PROP_SIZE) == dmGameObject::PROPERTY_RESULT_OK ||
            GetProperty(out, id, c->m_Color, LABEL_PROP_COLOR) == dmGameObject::PROPERTY_RESULT_OK ||
            GetProperty(out, id, c->m_OutlineColor, LABEL_PROP_OUTLINE) == dmGameObject::PROPERTY_RESULT_OK ||
            GetProperty(out, id, c->m_ShadowColor, LABEL_PROP_SHADOW) == dmGameObject::PROPERTY_RESULT_OK)
            return dmGameObject::PROPERTY_RESULT_OK;
        if (id == PROP_MATERIAL)
            return GetResourceProperty(FactoryOf(c->m_Instance), GetMaterial(c), out);
        if (id == PROP_FONT)
            return GetResourceProperty(FactoryOf(c->m_Instance), GetLabelFont(c), out);
        if (id == LABEL_PROP_LEADING)
            out.m_Variant = dmGameObject::PropertyVar(c->m_Leading);
        else if (id == LABEL_PROP_TRACKING)
            out.m_Variant = dmGameObject::PropertyVar(c->m_Tracking);
        else if (id == LABEL_PROP_LINE_BREAK)
            out.m_Variant = dmGameObject::PropertyVar((c->m_Flags & LABEL_LINE_BREAK) != 0);
        else if (id == LABEL_PROP_TEXT)
            out.m_Variant = dmGameObject::PropertyVar(c->m_Text ? c->m_Text : "");
        else
            return GetMaterialConstant(GetMaterial(c)->m_Material, id, OptionIndex(params.m_Options), out, true, GetConstantOverride, c);
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    static dmGameObject::PropertyResult SetNumber(const dmGameObject::PropertyVar& v, float* out, LabelComponent* c)
    {
        if (v.m_Type != dmGameObject::PROPERTY_TYPE_NUMBER)
            return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
        *out = (float)v.m_Number;
        c->m_Flags |= LABEL_LAYOUT_STALE;
        return dmGameObject::PROPERTY_RESULT_OK;
    }

    static dmGameObject::PropertyResult CompLabelSetProperty(const dmGameObject::ComponentSetPropertyParams& params)
    {
        LabelComponent* c = ComponentOf(params.m_World, params.m_UserData);
        const HashValue64 id = params.m_PropertyId;
        const dmGameObject::PropertyVar& v = params.m_Value;
        dmGameObject::PropertyResult r = SetProperty(id, v, c->m_Scale, LABEL_PROP_SCALE);
        if (r != dmGameObject::PROPERTY_RESULT_NOT_FOUND)
            return r;
        r = SetProperty(id, v, c->m_Size, LABEL_PROP_SIZE);
        if (r != dmGameObject::PROPERTY_RESULT_NOT_FOUND)
        {
            if (r == dmGameObject::PROPERTY_RESULT_OK)
                ResetLayout(c);
            return r;
        }
        const PropVector4* colors[] = {&LABEL_PROP_COLOR, &LABEL_PROP_OUTLINE, &LABEL_PROP_SHADOW};
        Vector4* values[] = {&c->m_Color, &c->m_OutlineColor, &c->m_ShadowColor};
        for (uint32_t i = 0; i < 3; ++i)
        {
            r = SetProperty(id, v, *values[i], *colors[i]);
            if (r != dmGameObject::PROPERTY_RESULT_NOT_FOUND)
                return r;
        }
        HResourceFactory factory = FactoryOf(c->m_Instance);
        if (id == PROP_MATERIAL)
        {
            r = SetResourceProperty(factory, v, &MATERIAL_EXT_HASH, 1, (void**)&c->m_Material);
            if (r == dmGameObject::PROPERTY_RESULT_OK)
                c->m_Flags |= LABEL_BATCH_KEY_STALE;
            return r;
        }
        if (id == PROP_FONT)
        {
            r = SetResourceProperty(factory, v, &FONT_EXT_HASH, 1, (void**)&c->m_Font);
            if (r == dmGameObject::PROPERTY_RESULT_OK)
                c->m_Flags |= LABEL_BATCH_KEY_STALE | LABEL_LAYOUT_STALE;
            return r;
        }
        if (id == LABEL_PROP_LEADING)
            return SetNumber(v, &c->m_Leading, c);
        if (id == LABEL_PROP_TRACKING)
            return SetNumber(v, &c->m_Tracking, c);
        if (id == LABEL_PROP_LINE_BREAK)
        {
            if (v.m_Type != dmGameObject::PROPERTY_TYPE_BOOLEAN)
                return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            c->m_Flags = (uint16_t)(v.m_Bool ? c->m_Flags | LABEL_LINE_BREAK : c->m_Flags & ~LABEL_LINE_BREAK);
            c->m_Flags |= LABEL_LAYOUT_STALE;
            return dmGameObject::PROPERTY_RESULT_OK;
        }
        if (id == LABEL_PROP_TEXT)
        {
            if (v.m_Type != dmGameObject::PROPERTY_TYPE_CHAR_ARRAY)
                return dmGameObject::PROPERTY_RESULT_TYPE_MISMATCH;
            SetText(c, v.m_String);
            return dmGameObject::PROPERTY_RESULT_OK;
        }
        return SetMaterialConstant(GetMaterial(c)->m_Material, id, v, OptionIndex(params.m_Options), SetConstantOverride, c);
    }

    // Scene inspection: the component's own properties, then its world transform.
    enum LabelIterProperty
    {
        ITER_POSITION, ITER_ROTATION, ITER_SCALE, ITER_SIZE, ITER_TEXT, ITER_WORLD_POSITION, ITER_WORLD_ROTATION, ITER_WORLD_SCALE,
        ITER_WORLD_SIZE, ITER_ENABLED, ITER_COUNT,
    };

    static bool NextLabelProperty(dmGameObject::SceneNodePropertyIterator* it)
    {
        using namespace dmGameObject;
        const SceneNode* node = it->m_Node;
        if (it->m_Next >= ITER_COUNT)
            return false;
        LabelComponent* c = &((LabelWorld*)node->m_ComponentWorld)->m_Components.Get((uint32_t)node->m_ComponentData);
        const dmTransform::Transform world = dmTransform::ToTransform(c->m_World);
        const Vector3 size(c->m_Size.getX() * c->m_Scale.getX(), c->m_Size.getY() * c->m_Scale.getY(), c->m_Size.getZ());
        SceneNodeProperty& p = it->m_Property;
        const Vector3 ws = world.m_Scale;
        switch (it->m_Next)
        {
        case ITER_POSITION: SetNodePropertyV4(p, "position", SCENE_NODE_PROPERTY_TYPE_VECTOR3, Vector4(Vector3(c->m_Position), 1.0f)); break;
        case ITER_ROTATION: SetNodePropertyV4(p, "rotation", SCENE_NODE_PROPERTY_TYPE_QUAT, Vector4(c->m_Rotation)); break;
        case ITER_SCALE: SetNodePropertyV4(p, "scale", SCENE_NODE_PROPERTY_TYPE_VECTOR3, Vector4(c->m_Scale, 0.0f)); break;
        case ITER_SIZE: SetNodePropertyV4(p, "size", SCENE_NODE_PROPERTY_TYPE_VECTOR3, Vector4(c->m_Size, 0.0f)); break;
        case ITER_TEXT:
            p.m_NameHash = LABEL_PROP_TEXT;
            p.m_Type = SCENE_NODE_PROPERTY_TYPE_TEXT;
            p.m_Value.m_Text = c->m_Text ? c->m_Text : "";
            break;
        case ITER_WORLD_POSITION: SetNodePropertyV4(p, "world_position", SCENE_NODE_PROPERTY_TYPE_VECTOR3, Vector4(world.m_Translation, 1.0f)); break;
        case ITER_WORLD_ROTATION: SetNodePropertyV4(p, "world_rotation", SCENE_NODE_PROPERTY_TYPE_QUAT, Vector4(world.m_Rotation)); break;
        case ITER_WORLD_SCALE:
            SetNodePropertyV4(p, "world_scale", SCENE_NODE_PROPERTY_TYPE_VECTOR3,
                  Vector4(size.getX() ? ws.getX() / size.getX() : 0.0f, size.getY() ? ws.getY() / size.getY() : 0.0f, ws.getZ(), 0.0f));
            break;
        case ITER_WORLD_SIZE: SetNodePropertyV4(p, "world_size", SCENE_NODE_PROPERTY_TYPE_VECTOR3, Vector4(ws, 0.0f)); break;
        case ITER_ENABLED:
            p.m_NameHash = dmHashString64("enabled");
            p.m_Type = SCENE_NODE_PROPERTY_TYPE_BOOLEAN;
            p.m_Value.m_Bool = (c->m_Flags & LABEL_ENABLED) != 0;
            break;
        }
        it->m_Next++;
        return true;
    }

    static void CompLabelIterProperties(dmGameObject::SceneNodePropertyIterator* it, dmGameObject::SceneNode* node)
    {
        it->m_Node = node;
        it->m_Next = 0;
        it->m_FnIterateNext = node->m_Type == dmGameObject::SCENE_NODE_TYPE_COMPONENT && node->m_ComponentWorld ? NextLabelProperty : 0;
    }

    void FillLabelComponentType(dmGameObject::ComponentType* type)
    {
        type->m_NewWorldFunction = CompLabelNewWorld;
        type->m_DeleteWorldFunction = CompLabelDeleteWorld;
        type->m_CreateFunction = CompLabelCreate;
        type->m_DestroyFunction = CompLabelDestroy;
        type->m_AddToUpdateFunction = CompLabelAddToUpdate;
        type->m_GetFunction = CompLabelGetComponent;
        type->m_UpdateFunction = CompLabelUpdate;
        type->m_LateUpdateFunction = CompLabelLateUpdate;
        type->m_RenderFunction = CompLabelRender;
        type->m_OnMessageFunction = CompLabelOnMessage;
        type->m_OnInputFunction = CompLabelOnInput;
        type->m_OnReloadFunction = CompLabelOnReload;
        type->m_GetPropertyFunction = CompLabelGetProperty;
        type->m_SetPropertyFunction = CompLabelSetProperty;
        type->m_IterProperties = CompLabelIterProperties;
    }
}
