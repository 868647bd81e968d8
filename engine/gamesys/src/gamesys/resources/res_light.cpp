// The light resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_light.h"

#include <string.h>

#include "ddf/ddf.h"
#include "dlib/enum_names.h"
#include "dlib/log.h"
#include "resource/resource.h"

// Declared here because the header does not declare it; the definition at the end of the file is
// at global scope, outside dmGameSystem.
void ResourceTypeLight();

namespace dmGameSystem
{
    using dmStructDDF::Value;

    // A result added to LightParseResult needs an entry here too, or the log cannot show its name.
    static const dmEnumName LIGHT_PARSE_RESULT_NAMES[] = {
        DM_ENUM_NAME(LIGHT_PARSE_RESULT_OK),
        DM_ENUM_NAME(LIGHT_PARSE_RESULT_KEY_NOT_FOUND),
        DM_ENUM_NAME(LIGHT_PARSE_RESULT_INVALID_TYPE),
    };

    const char* LightParseResultToString(LightParseResult result)
    {
        return dmEnumNameOf(LIGHT_PARSE_RESULT_NAMES, result, "LIGHT_PARSE_RESULT_UNKNOWN");
    }

    // Compared with m_KindOneOfIndex before the matching member of a Value is read. They mirror
    // the numbering of that message, so they must change together with it.
    static const int32_t VALUE_NUMBER = 2;
    static const int32_t VALUE_LIST = 6;

    // The first field of that name, or null.
    static const Value* FindField(const dmGameSystemDDF::Data* data, const char* key)
    {
        const dmStructDDF::Struct& s = data->m_Data;
        // A linear scan that stops at the first match, so with duplicate keys the earlier field
        // wins.
        for (uint32_t i = 0; i < s.m_Fields.m_ArrayCount; ++i)
        {
            if (strcmp(s.m_Fields.m_Data[i].m_Key, key) == 0)
                return s.m_Fields.m_Data[i].m_Value;
        }
        return 0;
    }

    // Logs and hands the result straight back, so that a caller can report and return in one
    // statement.
    static LightParseResult Fail(const char* key, LightParseResult result)
    {
        dmLogError("Error parsing light data for %s: error=%s", key, LightParseResultToString(result));
        return result;
    }

    // A number field into out; log_key names it in the error.
    static LightParseResult ReadNumber(const dmGameSystemDDF::Data* data, const char* key, const char* log_key, float* out)
    {
        // The two names differ where the log should show the light type: the key "range" of a
        // point light is reported as "point.range". The output is written only on success.
        const Value* v = FindField(data, key);
        if (!v)
            return Fail(log_key, LIGHT_PARSE_RESULT_KEY_NOT_FOUND);
        if (v->m_KindOneOfIndex != VALUE_NUMBER)
            return Fail(log_key, LIGHT_PARSE_RESULT_INVALID_TYPE);
        *out = (float)v->m_Number;
        return LIGHT_PARSE_RESULT_OK;
    }

    // The position of a name in NAMES is cast to the light type, so the array must keep the order
    // of dmRender::LightType, and the loop bound of 4 must follow its length. The scan does not
    // stop at a match, so the last known tag wins: "spot_light" followed by "point_light" gives a
    // point light. With no known tag the result is also a point light.
    static dmRender::LightType TypeFromTags(const dmGameSystemDDF::Data* data)
    {
        static const char* const NAMES[] = {"directional_light", "point_light", "spot_light", "ambient_light"};
        dmRender::LightType type = dmRender::LIGHT_TYPE_POINT;
        for (uint32_t i = 0; i < data->m_Tags.m_ArrayCount; ++i)
        {
            for (uint32_t t = 0; t < 4; ++t)
            {
                if (strcmp(data->m_Tags.m_Data[i], NAMES[t]) == 0)
                    type = (dmRender::LightType)t;
            }
        }
        return type;
    }

    static LightParseResult ReadColor(const dmGameSystemDDF::Data* data, dmVMath::Vector4* out)
    {
        const Value* v = FindField(data, "color");
        if (!v)
            return Fail("color", LIGHT_PARSE_RESULT_KEY_NOT_FOUND);
        // Three components are the minimum. The list pointer is tested as well, because the kind
        // alone does not show that a list is attached.
        if (v->m_KindOneOfIndex != VALUE_LIST || !v->m_List || v->m_List->m_Values.m_ArrayCount < 3)
            return Fail("color", LIGHT_PARSE_RESULT_INVALID_TYPE);
        // Alpha starts at 1 and stays so when the list has three entries: 1, 0.5, 0 becomes (1,
        // 0.5, 0, 1). Entries after the fourth are ignored without an error.
        float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        const uint32_t count = v->m_List->m_Values.m_ArrayCount < 4 ? v->m_List->m_Values.m_ArrayCount : 4;
        for (uint32_t i = 0; i < count; ++i)
        {
            const Value& e = v->m_List->m_Values.m_Data[i];
            // The components gather in a local array, so a wrong element leaves the caller's color
            // untouched.
            if (e.m_KindOneOfIndex != VALUE_NUMBER)
                return Fail("color", LIGHT_PARSE_RESULT_INVALID_TYPE);
            c[i] = (float)e.m_Number;
        }
        *out = dmVMath::Vector4(c[0], c[1], c[2], c[3]);
        return LIGHT_PARSE_RESULT_OK;
    }

    // The type comes first because it decides which keys are required. Color and intensity are
    // needed for each type, a point light adds a range, a spot light adds a range and two cone
    // angles, and directional and ambient lights need nothing more. Reading stops at the first
    // error, and params may then be partly filled, so the caller should discard it.
    LightParseResult ParseLightData(const dmGameSystemDDF::Data* data, dmRender::LightPrototypeParams* params)
    {
        params->m_Type = TypeFromTags(data);
        LightParseResult r = ReadColor(data, &params->m_Color);
        if (r == LIGHT_PARSE_RESULT_OK)
            r = ReadNumber(data, "intensity", "intensity", &params->m_Intensity);
        if (r != LIGHT_PARSE_RESULT_OK)
            return r;
        if (params->m_Type == dmRender::LIGHT_TYPE_POINT)
            return ReadNumber(data, "range", "point.range", &params->m_Range);
        if (params->m_Type == dmRender::LIGHT_TYPE_SPOT)
        {
            r = ReadNumber(data, "range", "spot.range", &params->m_Range);
            // Each read runs only if the one before it succeeded, so only the first bad key is
            // logged and its result is the one returned.
            if (r == LIGHT_PARSE_RESULT_OK)
                r = ReadNumber(data, "inner_cone_angle", "spot.inner_cone_angle", &params->m_InnerConeAngle);
            if (r == LIGHT_PARSE_RESULT_OK)
                r = ReadNumber(data, "outer_cone_angle", "spot.outer_cone_angle", &params->m_OuterConeAngle);
        }
        return r;
    }

    static dmGameSystemDDF::Data* LoadData(const void* buffer, uint32_t size)
    {
        dmGameSystemDDF::Data* data = 0;
        if (dmDDF::LoadMessage(buffer, size, dmGameSystemDDF::Data::m_DDFDescriptor, (void**)&data) != dmDDF::DDF_RESULT_OK)
            return 0;
        return data;
    }

    // The prototype parameters of a file; false when it does not parse.
    static bool LoadParams(const void* buffer, uint32_t size, dmGameSystemDDF::Data* preloaded, dmRender::LightPrototypeParams* out)
    {
        // Takes over the preloaded message when there is one and parses the buffer otherwise, as
        // on a reload. Either way the message is freed below, even when a key is bad, so the
        // caller must not use the preloaded pointer afterwards.
        dmGameSystemDDF::Data* data = preloaded ? preloaded : LoadData(buffer, size);
        if (!data)
            return false;
        const bool ok = ParseLightData(data, out) == LIGHT_PARSE_RESULT_OK;
        dmDDF::FreeMessage(data);
        return ok;
    }

    static dmResource::Result ResLightPreload(const ResourcePreloadParams* params)
    {
        // Only the message format is checked here. A missing key such as "color" passes this step
        // and makes ResLightCreate fail with RESULT_FORMAT_ERROR.
        dmGameSystemDDF::Data* data = LoadData(params->m_Buffer, params->m_BufferSize);
        if (!data)
            return dmResource::RESULT_DDF_ERROR;
        *params->m_PreloadData = data;
        return dmResource::RESULT_OK;
    }

    static dmResource::Result ResLightCreate(const ResourceCreateParams* params)
    {
        dmRender::LightPrototypeParams light;
        // Runs before anything is created, so a failure leaves no prototype or resource to undo.
        if (!LoadParams(params->m_Buffer, params->m_BufferSize, (dmGameSystemDDF::Data*)params->m_PreloadData, &light))
            return dmResource::RESULT_FORMAT_ERROR;
        // This is the context that RegisterResourceTypeLight passed to SetupType.
        dmRender::HRenderContext render = (dmRender::HRenderContext)params->m_Context;
        LightResource* resource = new LightResource;
        resource->m_Prototype = dmRender::NewLightPrototype(render, light);
        ResourceDescriptorSetResource(params->m_Resource, resource);
        // The reported size is that of the file, not of the prototype in memory.
        ResourceDescriptorSetResourceSize(params->m_Resource, params->m_BufferSize);
        return dmResource::RESULT_OK;
    }

    static dmResource::Result ResLightDestroy(const ResourceDestroyParams* params)
    {
        LightResource* resource = (LightResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The prototype goes first, since its handle is stored in the struct deleted next.
        dmRender::DeleteLightPrototype((dmRender::HRenderContext)params->m_Context, resource->m_Prototype);
        delete resource;
        return dmResource::RESULT_OK;
    }

    static dmResource::Result ResLightRecreate(const ResourceRecreateParams* params)
    {
        dmRender::LightPrototypeParams light;
        if (!LoadParams(params->m_Buffer, params->m_BufferSize, 0, &light))
            return dmResource::RESULT_FORMAT_ERROR;
        LightResource* resource = (LightResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The handle stays the same, so its holders need no update. Data that fails to parse has
        // returned above and leaves the prototype unchanged.
        dmRender::SetLightPrototype((dmRender::HRenderContext)params->m_Context, resource->m_Prototype, light);
        return dmResource::RESULT_OK;
    }

    static ResourceResult RegisterResourceTypeLight(HResourceTypeContext ctx, HResourceType type)
    {
        // The render context is looked up under the hash of the type's own name, so it must have
        // been added under that name before registration; otherwise the type is refused with
        // RESULT_INVAL.
        void* render = ResourceTypeContextGetContextByHash(ctx, ResourceTypeGetNameHash(type));
        if (!render)
        {
            dmLogError("Missing resource context for 'lightc' when registering resource type 'lightc' "
                       "(add lightc to resource type contexts, e.g. next to fontc)");
            return (ResourceResult)dmResource::RESULT_INVAL;
        }
        return dmResource::SetupType(ctx, type, render, ResLightPreload, ResLightCreate, 0, ResLightDestroy, ResLightRecreate);
    }

    // Registration allocates nothing here and only borrows the render context, so there is nothing
    // to undo.
    static ResourceResult DeregisterResourceTypeLight(HResourceTypeContext, HResourceType)
    {
        return (ResourceResult)dmResource::RESULT_OK;
    }

    // Handed to the registration call as its storage, so it is static and outlives that call.
    alignas(16) static uint8_t g_LightTypeStorage[128];
}

void ResourceTypeLight()
{
    ResourceRegisterTypeCreatorDesc(dmGameSystem::g_LightTypeStorage, sizeof(dmGameSystem::g_LightTypeStorage), "lightc",
                                    dmGameSystem::RegisterResourceTypeLight, dmGameSystem::DeregisterResourceTypeLight);
}
