#ifndef DM_RENDER_LIGHT_H
#define DM_RENDER_LIGHT_H

// Light prototypes and instances, and the uniform buffer "LightBuffer"
// that shaders read them from.

#include <stdint.h>

#include "render/render.h"

namespace dmRender
{
    typedef uint32_t HLightPrototype;
    typedef uint32_t HLightInstance;

    enum LightType
    {
        LIGHT_TYPE_DIRECTIONAL = 0,
        LIGHT_TYPE_POINT       = 1,
        LIGHT_TYPE_SPOT        = 2,
        LIGHT_TYPE_AMBIENT     = 3,
    };

    struct LightPrototypeParams
    {
        LightPrototypeParams();

        LightType        m_Type;
        dmVMath::Vector4 m_Color;
        float            m_Intensity;
        float            m_Range;
        float            m_InnerConeAngle; // radians
        float            m_OuterConeAngle;
    };

    // One entry of the buffer's "lights" array.
    struct LightData
    {
        float m_Position[4];
        float m_Color[4];
        float m_DirectionRange[4];
        float m_Params[4]; // type, intensity, inner cone, outer cone
    };

    extern HashValue64 LIGHT_BUFFER_TYPE;
    extern HashValue64 LIGHT_MEMBER_TYPE;

    HLightPrototype NewLightPrototype(HRenderContext render_context, const LightPrototypeParams& params);
    void SetLightPrototype(HRenderContext render_context, HLightPrototype prototype, const LightPrototypeParams& params);
    void DeleteLightPrototype(HRenderContext render_context, HLightPrototype prototype);

    // No light instance may exist.
    // The most lights a render context holds (slots are 16-bit).
    const uint32_t MAX_LIGHT_COUNT = 0xFFFF;
    void SetLightBufferCount(HRenderContext render_context, uint32_t max_lights);

    HLightInstance NewLightInstance(HRenderContext render_context, HLightPrototype prototype);
    void SetLightInstance(HRenderContext render_context, HLightInstance instance, const dmVMath::Point3& position,
                          const dmVMath::Quat& rotation, float scale);
    void SubmitLightInstance(HRenderContext render_context, HLightInstance instance);
    void DeleteLightInstance(HRenderContext render_context, HLightInstance instance);
    void InvalidateLightBuffer(HRenderContext render_context);

    void GetProgramLightBufferBinding(HRenderContext render_context, dmGraphics::HProgram program, bool* out_has_buffer,
                                      uint16_t* out_set, uint16_t* out_binding, uint16_t* out_light_count);
    void ApplyMaterialProgramLightBuffers(HRenderContext render_context, HMaterial material);
    void ApplyComputeProgramLightBuffers(HRenderContext render_context, HComputeProgram compute_program);
    void FinalizeLightData(HRenderContext render_context);

    uint32_t GetMaxLightCount(HRenderContext render_context);
    uint32_t GetLightBufferLayout(uint32_t max_lights, uint32_t* out_size, uint32_t* out_light_info_offset,
                                  uint32_t* out_lights_offset);

    // Clears the submitted flags and marks the buffer stale (frame start).
    void ResetSubmittedLights(HRenderContext render_context);
    // The uniform buffer of the lights, 0 before the first light-aware draw.
    dmGraphics::HUniformBuffer GetLightUniformBuffer(HRenderContext render_context);
}

#endif
