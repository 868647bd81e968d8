// Lights: the data of "lightc" files (type from the last light tag,
// colour, intensity, range and cone keys), the light that follows its
// game object with the smallest absolute scale, and a reload that changes
// the light in place, each read back from the GPU's light buffer.

#include <gtest/gtest.h>

#include <string>

#include "captured_log.h"
#include "light_buffer.h"
#include "world_fixture.h"

#include "ddf/ddf.h"
#include "extension/context_registry.h"
#include "gamesys/data_ddf.h"
#include "gamesys/resources/res_light.h"
#include "render/render_light.h"

// Checks lights at two depths. The parser is called directly on Data records built in memory, and
// its result, parameters and log lines are compared with a table. Whole worlds are then built with
// the light resource and component types registered: one test reads only what the light count
// setting logs, the other loads a collection, steps it and compares the numbers in the GPU buffer.
// That last test moves the object, replaces the resource's bytes and steps again before its second
// reading, since the buffer is looked at only after a step.
void ResourceTypeLight();
void ComponentTypeLight();

using namespace gamesystest;
using namespace dmGameSystem;

namespace
{
    // Parses data with the tags and fields (one number, or a list).
    dmRender::LightPrototypeParams Parse(const std::vector<const char*>& tags,
                                         const std::vector<std::pair<const char*, std::vector<double>>>& fields,
                                         LightParseResult* out_result)
    {
        // The records built here point at one another: entries to values, values to list records,
        // list records to the numbers in lists. All four vectors therefore get their full size now
        // and must not grow later, as a reallocation would leave those pointers dangling. They
        // also have to outlive the ParseLightData call.
        std::vector<dmStructDDF::Value> values(fields.size());
        std::vector<std::vector<dmStructDDF::Value>> lists(fields.size());
        std::vector<dmStructDDF::ListValue> list_records(fields.size());
        std::vector<dmStructDDF::Struct::FieldsEntry> entries(fields.size());
        for (size_t i = 0; i < fields.size(); ++i)
        {
            memset((void*)&values[i], 0, sizeof(values[i]));
            const std::vector<double>& v = fields[i].second;
            // The element count picks the kind: {"intensity", {2}} becomes the number 2, while
            // {"color", {1, 1}} becomes a list of two. An empty vector becomes an empty list, and
            // a list of exactly one number cannot be expressed.
            if (v.size() == 1)
            {
                // The index says which member of the value is in use, so the two are set together:
                // 2 goes with m_Number and 6 with m_List.
                values[i].m_KindOneOfIndex = 2;
                values[i].m_Number = v[0];
            }
            else
            {
                lists[i].resize(v.size());
                for (size_t k = 0; k < v.size(); ++k)
                {
                    memset((void*)&lists[i][k], 0, sizeof(lists[i][k]));
                    lists[i][k].m_KindOneOfIndex = 2;
                    lists[i][k].m_Number = v[k];
                }
                memset((void*)&list_records[i], 0, sizeof(list_records[i]));
                // Taken only after the resize above, which may move the numbers.
                list_records[i].m_Values.m_Data = lists[i].data();
                list_records[i].m_Values.m_ArrayCount = (uint32_t)v.size();
                values[i].m_KindOneOfIndex = 6;
                values[i].m_List = &list_records[i];
            }
            memset((void*)&entries[i], 0, sizeof(entries[i]));
            entries[i].m_Key = fields[i].first;
            entries[i].m_Value = &values[i];
        }
        dmGameSystemDDF::Data data;
        memset((void*)&data, 0, sizeof(data));
        // The cast drops the const of the caller's vector, which the record's pointer type does
        // not accept. With no tags the count is 0, and the cases below then expect a point light.
        data.m_Tags.m_Data = (const char**)tags.data();
        data.m_Tags.m_ArrayCount = (uint32_t)tags.size();
        data.m_Data.m_Fields.m_Data = entries.data();
        data.m_Data.m_Fields.m_ArrayCount = (uint32_t)entries.size();
        dmRender::LightPrototypeParams params;
        *out_result = ParseLightData(&data, &params);
        return params;
    }
}

// Each light type needs its own keys, reported under the type's name; the
// last light tag decides the type.
TEST(LightData, TypesAndTheirKeys)
{
    // Three channels and no alpha, so the cases using it also show that a missing alpha becomes 1.
    const std::vector<double> rgb = {1, 0.5, 0.25};
    // m_Error is 0 where nothing may be logged. m_Type is compared for failed parses too: the spot
    // light lacking its outer cone angle must still come back as LIGHT_TYPE_SPOT, so the type has
    // to be settled before a missing key ends the parse.
    struct Case
    {
        std::vector<const char*> m_Tags;
        std::vector<std::pair<const char*, std::vector<double>>> m_Fields;
        LightParseResult m_Result;
        dmRender::LightType m_Type;
        const char* m_Error;
    } cases[] = {
        {{"spot_light", "point_light"}, {{"color", rgb}, {"intensity", {2}}, {"range", {5}}}, LIGHT_PARSE_RESULT_OK, dmRender::LIGHT_TYPE_POINT, 0},
        {{"other"}, {{"color", rgb}, {"intensity", {2}}, {"range", {5}}}, LIGHT_PARSE_RESULT_OK, dmRender::LIGHT_TYPE_POINT, 0},
        {{"directional_light"}, {{"color", rgb}, {"intensity", {2}}}, LIGHT_PARSE_RESULT_OK, dmRender::LIGHT_TYPE_DIRECTIONAL, 0},
        {{"point_light", "ambient_light"}, {{"color", {1, 1, 1, 0.5}}, {"intensity", {1}}}, LIGHT_PARSE_RESULT_OK, dmRender::LIGHT_TYPE_AMBIENT, 0},
        {{}, {{"color", {1, 1}}, {"intensity", {1}}}, LIGHT_PARSE_RESULT_INVALID_TYPE, dmRender::LIGHT_TYPE_POINT,
         "Error parsing light data for color: error=LIGHT_PARSE_RESULT_INVALID_TYPE"},
        {{}, {{"intensity", {1}}}, LIGHT_PARSE_RESULT_KEY_NOT_FOUND, dmRender::LIGHT_TYPE_POINT,
         "Error parsing light data for color: error=LIGHT_PARSE_RESULT_KEY_NOT_FOUND"},
        {{}, {{"color", rgb}}, LIGHT_PARSE_RESULT_KEY_NOT_FOUND, dmRender::LIGHT_TYPE_POINT,
         "Error parsing light data for intensity: error=LIGHT_PARSE_RESULT_KEY_NOT_FOUND"},
        {{}, {{"color", rgb}, {"intensity", {1}}}, LIGHT_PARSE_RESULT_KEY_NOT_FOUND, dmRender::LIGHT_TYPE_POINT,
         "Error parsing light data for point.range: error=LIGHT_PARSE_RESULT_KEY_NOT_FOUND"},
        {{"spot_light"}, {{"color", rgb}, {"intensity", {1}}, {"range", {2}}, {"inner_cone_angle", {0.1}}}, LIGHT_PARSE_RESULT_KEY_NOT_FOUND,
         dmRender::LIGHT_TYPE_SPOT, "Error parsing light data for spot.outer_cone_angle: error=LIGHT_PARSE_RESULT_KEY_NOT_FOUND"},
    };
    for (const Case& c : cases)
    {
        // Opened before the parse and new for each case, so the count of 1 below cannot include an
        // earlier case's line.
        CapturedLog log;
        LightParseResult result;
        dmRender::LightPrototypeParams params = Parse(c.m_Tags, c.m_Fields, &result);
        EXPECT_EQ(c.m_Result, result) << c.m_Fields.size();
        EXPECT_EQ(c.m_Type, params.m_Type);
        if (c.m_Error)
            EXPECT_EQ(1, log.Count(c.m_Error)) << log.Text();
        else
            EXPECT_EQ(0u, log.Text().size()) << log.Text();
        // Relies on the successful cases listing color first. Four numbers must keep their own
        // alpha, 0.5 in the ambient case, and three must give 1. Failed cases are left out, as one
        // of them has no color at all.
        if (result == LIGHT_PARSE_RESULT_OK)
            EXPECT_EQ(c.m_Fields[0].second.size() == 4 ? 0.5f : 1.0f, params.m_Color.getW());
    }
}

namespace
{
    // A world with the light types registered that can also read its first light back. It owns the
    // program and material used for that.
    struct LightScene : World
    {
        explicit LightScene(dmPlatform::HWindow window)
        : World(window, WorldOptions().With({ResourceTypeLight, ComponentTypeLight}))
        {
        }

        // This body runs before World's destructor, so the render and graphics contexts still
        // exist here. The material goes first because it was made from the program. Both handles
        // are 0 if GpuLight was not called.
        ~LightScene()
        {
            if (m_Material)
                dmRender::DeleteMaterial(m_Render, m_Material);
            if (m_Program)
                dmGraphics::DeleteProgram(m_Graphics, m_Program);
        }

        // The submitted light as the GPU holds it: a light-aware material
        // applies the light buffer, which is then read back.
        dmRender::LightData GpuLight()
        {
            // Made on the first call and kept, so a second reading in the same scene reuses the
            // program and material.
            if (!m_Program)
            {
                m_Program = rendertest::LightProgram(m_Graphics, m_Desc, 4);
                m_Material = dmRender::NewMaterial(m_Render, m_Program);
            }
            dmRender::ApplyMaterialProgramLightBuffers(m_Render, m_Material);
            uint32_t size = 0, info = 0, lights = 0;
            // The size is asked for the most lights the context can hold, not for the number
            // present. Offsets are in bytes while the buffer is read as floats, hence the
            // divisions by 4: a byte offset of 32 would be index 8.
            dmRender::GetLightBufferLayout(dmRender::GetMaxLightCount(m_Render), &size, &info, &lights);
            const std::vector<float> buffer = rendertest::ReadLightBuffer(m_Graphics, m_Render, size);
            // An EXPECT because gtest's ASSERT macros need a function returning void. On a
            // mismatch the function carries on and returns whatever the first slot holds.
            EXPECT_EQ(1.0f, buffer[info / 4 + 3]) << "one light in the buffer";
            dmRender::LightData light;
            memcpy(&light, &buffer[lights / 4], sizeof(light));
            return light;
        }

        graphicstest::Desc   m_Desc;
        dmGraphics::HProgram m_Program = 0;
        dmRender::HMaterial  m_Material = 0;
    };
}

// A light count outside 0..65535 is named in one line: above it the most
// a render context holds is used, below it none.
TEST(LightComponent, CountOutsideItsBoundIsNamed)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            // The bad values sit directly beside the bounds, -1 under 0 and 65536 over 65535.
            // m_Line is 0 where no message is expected.
            const struct
            {
                const char* m_Value;
                const char* m_Line;
            } cases[] = {
                {"64", 0},
                {"-1", "The project setting 'light.max_count' (-1) is below 0; using 0"},
                {"65536", "The project setting 'light.max_count' (65536) is above 65535, the most lights a render context holds; "
                          "using 65535"},
            };
            for (const auto& c : cases)
            {
                // Must exist before the World, whose construction is the only thing here that can
                // log the line; no collection is loaded or stepped.
                CapturedLog log;
                WorldOptions options = WorldOptions().With({ResourceTypeLight, ComponentTypeLight});
                options.m_Settings = std::string("[light]\nmax_count = ") + c.m_Value + "\n";
                World scene(window, options);
                // Without an expected line the setting's name is searched for instead and must
                // occur 0 times, so any differently worded complaint about it fails as well.
                EXPECT_EQ(c.m_Line ? 1 : 0, log.Count(c.m_Line ? c.m_Line : "light.max_count")) << c.m_Value << "\n" << log.Text();
            }
        });
}

// The light sits at its object, scaled by the smallest absolute scale
// (2, -0.5, 3 gives 0.5, so range 5 becomes 2.5); a reload of the file
// changes the light without recreating the component.
TEST(LightComponent, FollowsItsObjectAndReloadsInPlace)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        LightScene scene(window);
        scene.LoadMain("/light/lamps.collectionc");
        scene.Step(1.0f / 60.0f);
        dmRender::LightData light = scene.GpuLight();
        EXPECT_EQ(1.0f, light.m_Position[0]);
        EXPECT_EQ(2.0f, light.m_Position[1]);
        EXPECT_EQ(3.0f, light.m_Position[2]);
        EXPECT_EQ(0.5f, light.m_Color[1]);
        EXPECT_EQ(2.5f, light.m_DirectionRange[3]);
        // The buffer holds floats only, so the type is stored as one and the enum is cast for the
        // comparison.
        EXPECT_EQ((float)dmRender::LIGHT_TYPE_POINT, light.m_Params[0]);
        EXPECT_EQ(2.0f, light.m_Params[1]);

        // Moved before the reload and checked after it, so 7 and 9 show that the changed light
        // still follows the same object.
        dmGameObject::SetPosition(scene.Instance("/lamp"), dmVMath::Point3(7, 8, 9));
        // A directional green light of intensity 4.
        dmGameSystemDDF::Data data;
        memset((void*)&data, 0, sizeof(data));
        dmStructDDF::Value channel[3];
        memset((void*)channel, 0, sizeof(channel));
        for (int i = 0; i < 3; ++i)
        {
            channel[i].m_KindOneOfIndex = 2;
            // Gives the colour (0, 1, 0). Green was 0.5 before, so a light left unchanged would
            // fail the check below.
            channel[i].m_Number = i == 1 ? 1.0 : 0.0;
        }
        dmStructDDF::ListValue list;
        list.m_Values.m_Data = channel;
        list.m_Values.m_ArrayCount = 3;
        dmStructDDF::Value color, intensity;
        memset((void*)&color, 0, sizeof(color));
        memset((void*)&intensity, 0, sizeof(intensity));
        color.m_KindOneOfIndex = 6;
        color.m_List = &list;
        intensity.m_KindOneOfIndex = 2;
        intensity.m_Number = 4.0;
        // Two keys are enough, as a directional light needs no range.
        dmStructDDF::Struct::FieldsEntry fields[2] = {};
        fields[0].m_Key = "color";
        fields[0].m_Value = &color;
        fields[1].m_Key = "intensity";
        fields[1].m_Value = &intensity;
        const char* tags[] = {"directional_light"};
        data.m_Tags.m_Data = tags;
        data.m_Tags.m_ArrayCount = 1;
        data.m_Data.m_Fields.m_Data = fields;
        data.m_Data.m_Fields.m_ArrayCount = 2;
        dmArray<uint8_t> bytes;
        // Serialising turns the linked local records into one block of bytes, the form in which
        // SetResource takes a file's new content.
        ASSERT_EQ(dmDDF::DDF_RESULT_OK, dmDDF::SaveMessageToArray(&data, dmGameSystemDDF::Data::m_DDFDescriptor, bytes));
        ASSERT_EQ(dmResource::RESULT_OK,
                  dmResource::SetResource(scene.m_Factory, dmHashString64("/light/lamp.lightc"), bytes.Begin(), bytes.Size()));
        scene.Step(1.0f / 60.0f);
        light = scene.GpuLight();
        EXPECT_EQ(7.0f, light.m_Position[0]);
        EXPECT_EQ(9.0f, light.m_Position[2]);
        EXPECT_EQ(1.0f, light.m_Color[1]);
        EXPECT_EQ(0.0f, light.m_Color[0]);
        EXPECT_EQ(4.0f, light.m_Params[1]);
        EXPECT_EQ((float)dmRender::LIGHT_TYPE_DIRECTIONAL, light.m_Params[0]);

        CapturedLog log;
        uint8_t damaged[] = {0x0a, 0x7f};
        // Bytes that do not parse as light data must be refused with a format error, not accepted
        // as an empty light.
        EXPECT_EQ(dmResource::RESULT_FORMAT_ERROR,
                  dmResource::SetResource(scene.m_Factory, dmHashString64("/light/lamp.lightc"), damaged, sizeof(damaged)));
    });
}
