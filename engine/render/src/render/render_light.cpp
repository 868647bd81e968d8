// Lights and the light buffer: prototypes in a handle container, instances
// in fixed slots, and the std140 "LightBuffer" rebuilt from the lights
// submitted this frame.
#include "render/render_light.h"

#include <string.h>

#include <algorithm>

#include "dlib/dm_assert.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "RENDER"

#include "render/render_private.h"

namespace dmRender
{
    using namespace dmVMath;

    // CheckLightBufferBinding finds the buffer and its array by these two hashes, so a shader has
    // to use exactly these names.
    HashValue64 LIGHT_BUFFER_TYPE = dmHashString64("LightBuffer");
    HashValue64 LIGHT_MEMBER_TYPE = dmHashString64("lights");

    // Compared with a squared distance, so it stands for a change of about 0.0001 in length.
    static const float    UNCHANGED_EPSILON = 9.99999905e-9f;

    LightPrototypeParams::LightPrototypeParams()
    : m_Type(LIGHT_TYPE_POINT)
    , m_Color(1.0f, 1.0f, 1.0f, 1.0f)
    , m_Intensity(1.0f)
    , m_Range(10.0f)
    , m_InnerConeAngle(0.0f)
    , m_OuterConeAngle(0.7853982f)
    {
    }

    // Leaves m_Handle alone, so a prototype can be given new parameters while instances keep
    // referring to it.
    static void CopyParams(LightPrototype* prototype, const LightPrototypeParams& params)
    {
        prototype->m_Color = params.m_Color;
        prototype->m_Type = params.m_Type;
        prototype->m_Intensity = params.m_Intensity;
        prototype->m_Range = params.m_Range;
        prototype->m_InnerConeAngle = params.m_InnerConeAngle;
        prototype->m_OuterConeAngle = params.m_OuterConeAngle;
    }

    HLightPrototype NewLightPrototype(HRenderContext render_context, const LightPrototypeParams& params)
    {
        dmOpaqueHandleContainer<LightPrototype>& prototypes = render_context->m_LightPrototypes;
        if (prototypes.Full())
            prototypes.Allocate(32);
        LightPrototype* prototype = new LightPrototype();
        CopyParams(prototype, params);
        // The prototype remembers its own handle because FinalizeLightData walks the container by
        // index and needs a handle to release each entry.
        prototype->m_Handle = prototypes.Put(prototype);
        return prototype->m_Handle;
    }

    // Changes the prototype only. The record of an existing instance takes the new values when
    // SetLightInstance next builds it. An unknown handle is ignored.
    void SetLightPrototype(HRenderContext render_context, HLightPrototype handle, const LightPrototypeParams& params)
    {
        LightPrototype* prototype = render_context->m_LightPrototypes.Get(handle);
        if (prototype)
            CopyParams(prototype, params);
    }

    void DeleteLightPrototype(HRenderContext render_context, HLightPrototype handle)
    {
        LightPrototype* prototype = render_context->m_LightPrototypes.Get(handle);
        if (!prototype)
            return;
        // Released before the delete, so the container never holds a pointer to freed memory.
        render_context->m_LightPrototypes.Release(handle);
        delete prototype;
    }

    static void DeleteLightUniformBuffer(HRenderContext render_context)
    {
        if (render_context->m_LightUniformBuffer)
            dmGraphics::DeleteUniformBuffer(render_context->m_GraphicsContext, render_context->m_LightUniformBuffer);
        // Null makes ApplyLightBufferForBinding create a new buffer the next time one is needed.
        render_context->m_LightUniformBuffer = 0;
    }

    // Sets the number of slots and rebuilds every per-slot array to match. No instance may be
    // alive, since all slots are handed back to the free pool and their versions restart.
    void SetLightBufferCount(HRenderContext render_context, uint32_t max_lights)
    {
        dmAssertMsg(render_context, "render_context");
        // Equal sizes mean that each slot is free. This holds before the first call too, when both
        // arrays are empty.
        dmAssertMsg(render_context->m_RenderLightsIndices.Size() == render_context->m_RenderLights.Size(),
                    "render_context->m_RenderLightsIndices.Size() == 0");
        // The size and layout of the buffer follow from the light count, so the old one cannot be
        // kept.
        DeleteLightUniformBuffer(render_context);
        if (max_lights > MAX_LIGHT_COUNT)
        {
            dmLogWarning("The max light count is limited to %u; clamping the requested value %u.", MAX_LIGHT_COUNT, max_lights);
            max_lights = MAX_LIGHT_COUNT;
        }
        render_context->m_MaxLightCount = (uint16_t)max_lights;
        render_context->m_LightInfoOffset = 0;
        render_context->m_LightsOffset = 0;
        render_context->m_LightBufferStale = 1;
        memset(render_context->m_AmbientSum, 0, sizeof(render_context->m_AmbientSum));

        dmArray<uint16_t>& free_slots = render_context->m_RenderLightsIndices;
        free_slots.SetCapacity(max_lights);
        free_slots.SetSize(max_lights);
        render_context->m_RenderLights.SetCapacity(max_lights);
        render_context->m_RenderLights.SetSize(max_lights);
        for (uint32_t i = 0; i < max_lights; ++i)
        {
            free_slots[i] = (uint16_t)i;
            // Version 0 is a start value that no handle carries: NewLightInstance raises it to 1
            // before the slot is first used.
            render_context->m_RenderLights[i] = LightInstance{0, (uint16_t)i, 0};
        }
        // One record per slot, so that a commit writes the slot's own record.
        render_context->m_LightData.SetCapacity(max_lights);
        render_context->m_LightData.SetSize(max_lights);
        if (max_lights)
            memset(render_context->m_LightData.Begin(), 0, sizeof(LightData) * max_lights);
        // Room for each slot at once, so the pushes during an upload never need to grow the array.
        render_context->m_LightUpload.SetCapacity(max_lights);
        render_context->m_LightUpload.SetSize(0);
        render_context->m_LightSubmitted.SetCapacity(max_lights);
        render_context->m_LightSubmitted.SetSize(max_lights);
        if (max_lights)
            memset(render_context->m_LightSubmitted.Begin(), 0, max_lights);
    }

    // Splits a handle into its slot, the low 16 bits, and its version, the high 16 bits.
    // 0x00030005 is slot 5 in version 3. Returns null for a zero handle, a slot out of range, a
    // free slot or a version that has moved on.
    static LightInstance* GetLightInstance(HRenderContext render_context, HLightInstance handle)
    {
        const uint32_t slot = handle & 0xFFFF;
        if (handle == 0 || slot >= render_context->m_RenderLights.Size())
            return 0;
        LightInstance* light = &render_context->m_RenderLights[slot];
        // A zero prototype marks a free slot. The version rejects handles from an earlier use of a
        // slot that has since been taken again.
        if (light->m_Prototype == 0 || light->m_Version != (uint16_t)(handle >> 16))
            return 0;
        return light;
    }

    // The record a commit of the light would write; false when its prototype is gone.
    static bool MakeLightData(HRenderContext render_context, const LightInstance* light, const Point3& position,
                              const Vector3& direction, float scale, LightData* out)
    {
        const LightPrototype* prototype = render_context->m_LightPrototypes.Get(light->m_Prototype);
        if (!prototype)
            return false;
        // Fields that a light type does not use are written as zero, so a change in them makes no
        // difference to SetLightInstance. Scale affects the range alone: a point light with range
        // 10 and scale 2 gets 20, while a directional light gets 0.
        const bool directed = prototype->m_Type == LIGHT_TYPE_DIRECTIONAL || prototype->m_Type == LIGHT_TYPE_SPOT;
        const bool ranged = prototype->m_Type == LIGHT_TYPE_POINT || prototype->m_Type == LIGHT_TYPE_SPOT;
        const bool spot = prototype->m_Type == LIGHT_TYPE_SPOT;
        const LightData data = {
            {position.getX(), position.getY(), position.getZ(), 1.0f},
            {prototype->m_Color.getX(), prototype->m_Color.getY(), prototype->m_Color.getZ(), prototype->m_Color.getW()},
            {directed ? direction.getX() : 0.0f, directed ? direction.getY() : 0.0f, directed ? direction.getZ() : 0.0f,
             ranged ? prototype->m_Range * scale : 0.0f},
            {(float)prototype->m_Type, prototype->m_Intensity, spot ? prototype->m_InnerConeAngle : 0.0f,
             spot ? prototype->m_OuterConeAngle : 0.0f},
        };
        *out = data;
        return true;
    }

    // Takes the lowest free slot and returns its handle, or 0 when the prototype is unknown or all
    // slots are in use. The new light is not drawn until SubmitLightInstance marks it.
    HLightInstance NewLightInstance(HRenderContext render_context, HLightPrototype prototype)
    {
        dmArray<uint16_t>& free_slots = render_context->m_RenderLightsIndices;
        if (!render_context->m_LightPrototypes.Get(prototype) || free_slots.Empty())
            return 0;
        const uint16_t slot = free_slots[0];
        // Shifts the rest down instead of swapping in the last entry, which keeps the pool
        // ascending: from 2, 5, 7 slot 2 is taken and 5, 7 remain.
        memmove(free_slots.Begin(), free_slots.Begin() + 1, (free_slots.Size() - 1) * sizeof(uint16_t));
        free_slots.Pop();
        LightInstance* light = &render_context->m_RenderLights[slot];
        light->m_Prototype = prototype;
        light->m_Slot = slot;
        // Runs from 1 to 65534 and then starts at 1 again. Skipping 0 keeps the handle of slot 0
        // from being 0, which means failure.
        light->m_Version = light->m_Version < 65534 ? (uint16_t)(light->m_Version + 1) : (uint16_t)1;
        // Replaces whatever an earlier light left in the slot, with a light at the origin that
        // faces down negative Z at scale 1.
        MakeLightData(render_context, light, Point3(0.0f), Vector3(0.0f, 0.0f, -1.0f), 1.0f, &render_context->m_LightData[slot]);
        render_context->m_LightBufferStale = 1;
        return ((uint32_t)light->m_Version << 16) | slot;
    }

    // Squared distance of two groups of four floats; no root is taken, so the limit it is compared
    // with is squared as well.
    static float GroupDistance(const float a[4], const float b[4])
    {
        float sum = 0.0f;
        for (int i = 0; i < 4; ++i)
            sum += (a[i] - b[i]) * (a[i] - b[i]);
        return sum;
    }

    // Builds the light's record from its prototype and the given transform, and stores it only if
    // it differs noticeably from the one in the slot. A dead handle or a deleted prototype leaves
    // the old record in place.
    void SetLightInstance(HRenderContext render_context, HLightInstance handle, const Point3& position, const Quat& rotation,
                          float scale)
    {
        LightInstance* light = GetLightInstance(render_context, handle);
        if (!light)
            return;
        // Keeps the scaled range from going below zero.
        if (scale < 0.0f)
            scale = 0.0f;
        const Vector3 direction = rotate(rotation, Vector3(0.0f, 0.0f, -1.0f));
        LightData next;
        if (!MakeLightData(render_context, light, position, direction, scale, &next))
            return;
        LightData& current = render_context->m_LightData[light->m_Slot];
        // The comparison is with the stored record, not with the last call, so a slow drift adds
        // up until it passes the limit and is then written. Returning here leaves the stale flag
        // as it was, which saves an upload for lights that stand still.
        if (GroupDistance(next.m_Position, current.m_Position) <= UNCHANGED_EPSILON &&
            GroupDistance(next.m_Color, current.m_Color) <= UNCHANGED_EPSILON &&
            GroupDistance(next.m_DirectionRange, current.m_DirectionRange) <= UNCHANGED_EPSILON &&
            GroupDistance(next.m_Params, current.m_Params) <= UNCHANGED_EPSILON)
            return;
        current = next;
        render_context->m_LightBufferStale = 1;
    }

    // Marks the light for the buffer. The mark lasts until ResetSubmittedLights or the deletion of
    // the light, and repeated calls in between change nothing.
    void SubmitLightInstance(HRenderContext render_context, HLightInstance handle)
    {
        LightInstance* light = GetLightInstance(render_context, handle);
        if (!light)
            return;
        uint8_t& submitted = render_context->m_LightSubmitted[light->m_Slot];
        // Only the first submission changes the set of lights, so later ones do not force a
        // rebuild.
        if (!submitted)
            render_context->m_LightBufferStale = 1;
        submitted = 1;
    }

    // Returns the slot to the pool and clears its mark. The version stays, so that the next
    // NewLightInstance on this slot raises it and old handles stop matching.
    void DeleteLightInstance(HRenderContext render_context, HLightInstance handle)
    {
        LightInstance* light = GetLightInstance(render_context, handle);
        if (!light)
            return;
        // The pool stays in slot order: the lowest free slot is taken first.
        dmArray<uint16_t>& free_slots = render_context->m_RenderLightsIndices;
        // Fits without growing, since the pool has capacity for every slot and this one was taken
        // out of it.
        free_slots.Push(light->m_Slot);
        std::sort(free_slots.Begin(), free_slots.End());
        render_context->m_LightSubmitted[light->m_Slot] = 0;
        light->m_Prototype = 0;
        render_context->m_LightBufferStale = 1;
    }

    // Forces the contents to be written again at the next use; the buffer object itself is kept.
    void InvalidateLightBuffer(HRenderContext render_context)
    {
        render_context->m_LightBufferStale = 1;
    }

    // Clears all marks, so a light has to be submitted again to appear in the next rebuild. The
    // records stay, and lights that have not moved need no new SetLightInstance.
    void ResetSubmittedLights(HRenderContext render_context)
    {
        if (!render_context->m_LightSubmitted.Empty())
            memset(render_context->m_LightSubmitted.Begin(), 0, render_context->m_LightSubmitted.Size());
        render_context->m_LightBufferStale = 1;
    }

    dmGraphics::HUniformBuffer GetLightUniformBuffer(HRenderContext render_context)
    {
        return render_context->m_LightUniformBuffer;
    }

    // Deletes the buffer and all prototypes that are still alive. It runs over the capacity, not a
    // count, because live entries may lie anywhere between free ones.
    void FinalizeLightData(HRenderContext render_context)
    {
        DeleteLightUniformBuffer(render_context);
        render_context->m_LightBufferStale = 1;
        dmOpaqueHandleContainer<LightPrototype>& prototypes = render_context->m_LightPrototypes;
        for (uint32_t i = 0; i < prototypes.Capacity(); ++i)
        {
            LightPrototype* prototype = prototypes.GetByIndex(i);
            if (prototype)
            {
                // The handle is read from the prototype, so the release has to come before the
                // delete.
                prototypes.Release(prototype->m_Handle);
                delete prototype;
            }
        }
    }

    // Layouts

    static const dmGraphics::ShaderDesc::ShaderDataType VEC4 = dmGraphics::ShaderDesc::SHADER_TYPE_VEC4;

    // Describes a single vec4. The name is not copied, so it must outlive the member; the callers
    // here pass string literals. Zeroing first leaves m_UseTypeIndex false and the offset at 0
    // until LayOut runs.
    static dmGraphics::ShaderResourceMember Vec4Member(const char* name)
    {
        dmGraphics::ShaderResourceMember m;
        memset(&m, 0, sizeof(m));
        m.m_Name = (char*)name;
        m.m_NameHash = dmHashString64(name);
        m.m_Type.m_ShaderType = VEC4;
        m.m_ElementCount = 1;
        return m;
    }

    // Lays out 'types' (the buffer type first) and returns its layout hash and size.
    static uint32_t LayOut(dmGraphics::ShaderResourceTypeInfo* types, uint32_t count, uint32_t* out_size)
    {
        // Writes the offsets into the members themselves. The size and the hash are taken after
        // it, and GetLightBufferLayout reads the member offsets from its own arrays once this has
        // run.
        dmGraphics::UpdateShaderTypesOffsets(types, count);
        if (out_size)
            *out_size = dmGraphics::GetUniformBufferTypeSize(0, types, count);
        return dmGraphics::GetUniformBufferLayout(0, types, count);
    }

    uint32_t GetMaxLightCount(HRenderContext render_context)
    {
        return render_context->m_MaxLightCount;
    }

    // Describes the built-in buffer for the given number of lights and returns its layout hash;
    // each output may be null. Under std140 light_info lies at 0, lights at 16, and a light of
    // four vec4 takes 64 bytes, so 8 lights need 16 + 8 * 64 = 528 bytes.
    uint32_t GetLightBufferLayout(uint32_t max_lights, uint32_t* out_size, uint32_t* out_light_info_offset,
                                  uint32_t* out_lights_offset)
    {
        dmGraphics::ShaderResourceMember buffer_members[2] = {Vec4Member("light_info"), Vec4Member("lights")};
        // Turns the second member from a vec4 into an array of types[1], the Light struct.
        buffer_members[1].m_Type.m_TypeIndex = 1;
        buffer_members[1].m_Type.m_UseTypeIndex = true;
        buffer_members[1].m_ElementCount = max_lights;
        dmGraphics::ShaderResourceMember light_members[4] = {Vec4Member("position"), Vec4Member("color"),
                                                             Vec4Member("direction_range"), Vec4Member("params")};
        dmGraphics::ShaderResourceTypeInfo types[2] = {
            {(char*)"LightBuffer", LIGHT_BUFFER_TYPE, buffer_members, 2},
            {(char*)"Light", dmHashString64("Light"), light_members, 4},
        };
        const uint32_t layout = LayOut(types, 2, out_size);
        if (out_light_info_offset)
            *out_light_info_offset = buffer_members[0].m_Offset;
        if (out_lights_offset)
            *out_lights_offset = buffer_members[1].m_Offset;
        return layout;
    }

    // Passed through the binding iteration as user data: the context goes in, the other fields
    // come out and are meaningful only when m_Found is set.
    struct LightBufferSearch
    {
        HRenderContext m_Context;
        bool           m_Found;
        uint16_t       m_Set;
        uint16_t       m_Binding;
        uint16_t       m_LightCount;
    };

    // Separate bits, so that WarnOnce can remember all of them in one integer.
    enum LightBufferWarning
    {
        WARNING_NO_LIGHTS_ARRAY = 1,
        WARNING_TOO_MANY_LIGHTS = 2,
        WARNING_WRONG_LAYOUT    = 4,
    };

    // Prints each kind of warning once for the whole process, so later programs with the same
    // problem stay silent.
    static void WarnOnce(LightBufferWarning warning, const char* text)
    {
        static uint32_t printed = 0;
        if (printed & warning)
            return;
        printed |= warning;
        dmLogWarning("%s", text);
    }

    // The program's buffer type with the lights array cut to one element,
    // laid out like the built-in one; false when it cannot be that layout.
    static bool GetShaderLightBufferLayout(const dmGraphics::ShaderResourceTypeInfo* type_infos, uint32_t type_count,
                                           const dmGraphics::ShaderResourceTypeInfo& root, uint32_t* out_layout)
    {
        dmArray<dmGraphics::ShaderResourceMember> root_members;
        root_members.SetCapacity(root.m_MemberCount);
        const dmGraphics::ShaderResourceTypeInfo* light_type = 0;
        for (uint32_t i = 0; i < root.m_MemberCount; ++i)
        {
            // A copy, because the index and count are changed below and the program's own type
            // data must stay as it is.
            dmGraphics::ShaderResourceMember m = root.m_Members[i];
            if (m.m_Type.m_UseTypeIndex)
            {
                // The lights array is the one member that may be a struct; another struct would
                // need a third entry in the types below.
                if (m.m_NameHash != LIGHT_MEMBER_TYPE || m.m_Type.m_TypeIndex >= type_count)
                    return false;
                light_type = &type_infos[m.m_Type.m_TypeIndex];
                // The index pointed into the program's type list and now has to point into the
                // local pair, where the light type comes second.
                m.m_Type.m_TypeIndex = 1;
                // With the length cut to one, shaders with 4 or 16 lights give the same hash and
                // can be compared with a single built-in layout.
                m.m_ElementCount = 1;
            }
            root_members.Push(m);
        }
        // Also reached when lights is declared as plain vectors instead of a struct.
        if (!light_type)
            return false;
        dmArray<dmGraphics::ShaderResourceMember> light_members;
        light_members.SetCapacity(light_type->m_MemberCount);
        for (uint32_t i = 0; i < light_type->m_MemberCount; ++i)
        {
            // A nested struct would carry an index into the program's list, which has no meaning
            // in the local pair.
            if (light_type->m_Members[i].m_Type.m_UseTypeIndex)
                return false;
            light_members.Push(light_type->m_Members[i]);
        }
        dmGraphics::ShaderResourceTypeInfo types[2] = {
            {root.m_Name, root.m_NameHash, root_members.Begin(), root_members.Size()},
            {light_type->m_Name, light_type->m_NameHash, light_members.Begin(), light_members.Size()},
        };
        *out_layout = LayOut(types, 2, 0);
        return true;
    }

    // Called for each uniform buffer binding of a program. It accepts the first light buffer that
    // has a usable array and the built-in layout; one that fails a check gives a warning and
    // leaves the search open.
    static void CheckLightBufferBinding(uint32_t set, uint32_t binding, const dmGraphics::ShaderResourceTypeInfo* type_infos,
                                        uint32_t type_info_count, uint32_t type_index, const uint32_t* layout_hash, void* user_data)
    {
        (void)layout_hash;
        LightBufferSearch* search = (LightBufferSearch*)user_data;
        const dmGraphics::ShaderResourceTypeInfo& type = type_infos[type_index];
        if (search->m_Found || type.m_NameHash != LIGHT_BUFFER_TYPE)
            return;
        const dmGraphics::ShaderResourceMember* lights = 0;
        for (uint32_t i = 0; i < type.m_MemberCount; ++i)
        {
            if (type.m_Members[i].m_NameHash == LIGHT_MEMBER_TYPE)
                lights = &type.m_Members[i];
        }
        if (!lights || lights->m_ElementCount < 1)
        {
            WarnOnce(WARNING_NO_LIGHTS_ARRAY, "The light buffer must declare a lights array with at least one element.");
            return;
        }
        // The uniform buffer is sized for m_MaxLightCount, so a longer array would reach past its
        // end. A shorter one is accepted.
        if (lights->m_ElementCount > search->m_Context->m_MaxLightCount)
        {
            WarnOnce(WARNING_TOO_MANY_LIGHTS,
                     "The light buffer lights array is larger than the max light count in the project configuration.");
            return;
        }
        uint32_t layout = 0;
        // Both sides are laid out with one light, so the comparison covers names, types and order
        // but not the length.
        if (!GetShaderLightBufferLayout(type_infos, type_info_count, type, &layout) ||
            layout != GetLightBufferLayout(1, 0, 0, 0))
        {
            WarnOnce(WARNING_WRONG_LAYOUT, "The light buffer must use the built-in LightBuffer layout.");
            return;
        }
        search->m_Found = true;
        search->m_Set = (uint16_t)set;
        search->m_Binding = (uint16_t)binding;
        search->m_LightCount = (uint16_t)lights->m_ElementCount;
    }

    // Finds where a program binds the light buffer. When it has no acceptable one, the flag is
    // false and the other outputs are 0.
    void GetProgramLightBufferBinding(HRenderContext render_context, dmGraphics::HProgram program, bool* out_has_buffer,
                                      uint16_t* out_set, uint16_t* out_binding, uint16_t* out_light_count)
    {
        LightBufferSearch search = {render_context, false, 0, 0, 0};
        dmGraphics::IterateProgramResourceBindings(program, dmGraphics::BINDING_FAMILY_UNIFORM_BUFFER, CheckLightBufferBinding,
                                                   &search);
        *out_has_buffer = search.m_Found;
        *out_set = search.m_Set;
        *out_binding = search.m_Binding;
        *out_light_count = search.m_LightCount;
    }

    // Creates the buffer on first use, refills it if it is stale, then binds it. Several programs
    // can use it in a frame at the cost of one upload, as long as no light changes in between.
    static void ApplyLightBufferForBinding(HRenderContext render_context, uint32_t set, uint32_t binding)
    {
        dmGraphics::HContext g = render_context->m_GraphicsContext;
        if (!render_context->m_LightUniformBuffer)
        {
            const uint32_t layout = GetLightBufferLayout(render_context->m_MaxLightCount, &render_context->m_LightBufferSize,
                                                         &render_context->m_LightInfoOffset, &render_context->m_LightsOffset);
            render_context->m_LightUniformBuffer = dmGraphics::NewUniformBuffer(g, render_context->m_LightBufferSize, layout);
            // Nothing is bound in this case, and the next call tries again.
            if (!render_context->m_LightUniformBuffer)
                return;
            // A new buffer has no contents yet, so it must be filled even if no light has changed.
            render_context->m_LightBufferStale = 1;
        }
        if (render_context->m_LightBufferStale)
        {
            dmArray<LightData>& upload = render_context->m_LightUpload;
            upload.SetSize(0);
            float ambient[3] = {0.0f, 0.0f, 0.0f};
            for (uint32_t slot = 0; slot < render_context->m_RenderLights.Size(); ++slot)
            {
                // A slot counts only if it is in use and was submitted. The chosen records are
                // packed without gaps, so an index in the shader's array is not a slot number.
                if (!render_context->m_RenderLights[slot].m_Prototype || !render_context->m_LightSubmitted[slot])
                    continue;
                const LightData& data = render_context->m_LightData[slot];
                // Ambient lights are added up into light_info and take no place in the array. A
                // color of 0.5 with intensity 2 adds 1.0 to that channel.
                if ((int)data.m_Params[0] == LIGHT_TYPE_AMBIENT)
                {
                    for (int c = 0; c < 3; ++c)
                        ambient[c] += data.m_Color[c] * data.m_Params[1];
                }
                else
                    upload.Push(data);
            }
            memcpy(render_context->m_AmbientSum, ambient, sizeof(ambient));
            // The fourth value is the number of lights in the array. Entries beyond it are not
            // overwritten and may hold lights of an earlier upload, so a shader has to stop at
            // this count.
            const float light_info[4] = {ambient[0], ambient[1], ambient[2], (float)upload.Size()};
            dmGraphics::SetUniformBuffer(g, render_context->m_LightUniformBuffer, render_context->m_LightInfoOffset,
                                         sizeof(light_info), light_info);
            if (!upload.Empty())
                dmGraphics::SetUniformBuffer(g, render_context->m_LightUniformBuffer, render_context->m_LightsOffset,
                                             upload.Size() * sizeof(LightData), upload.Begin());
            render_context->m_LightBufferStale = 0;
        }
        dmGraphics::EnableUniformBuffer(g, render_context->m_LightUniformBuffer, set, binding);
    }

    // A program without a light buffer gets it disabled, so the binding of the program before does
    // not linger. If no buffer was ever created, there is nothing to disable.
    static void ApplyProgramLightBuffer(HRenderContext render_context, bool has_buffer, uint16_t set, uint16_t binding)
    {
        if (has_buffer)
            ApplyLightBufferForBinding(render_context, set, binding);
        else if (render_context->m_LightUniformBuffer)
            dmGraphics::DisableUniformBuffer(render_context->m_GraphicsContext, render_context->m_LightUniformBuffer);
    }

    void ApplyMaterialProgramLightBuffers(HRenderContext render_context, HMaterial material)
    {
        // The set and binding are stored with the material, so applying it needs no search through
        // the program's bindings.
        ApplyProgramLightBuffer(render_context, material->m_HasLightBuffer, material->m_LightBufferSet,
                                material->m_LightBufferBinding);
    }

    void ApplyComputeProgramLightBuffers(HRenderContext render_context, HComputeProgram compute_program)
    {
        ApplyProgramLightBuffer(render_context, compute_program->m_HasLightBuffer, compute_program->m_LightBufferSet,
                                compute_program->m_LightBufferBinding);
    }
}
