// Material vertex attributes as sprite properties, drawn headless.

#include <gtest/gtest.h>

#include "world_fixture.h"

using namespace gamesystest;

namespace
{
    const Rgb RED = {255, 0, 0}, GREEN = {0, 255, 0}, BLUE = {0, 0, 255};
}

// A vertex attribute of the material written per sprite: the first write
// gives the sprite its own values (the other sprite keeps the material's),
// an element write keeps the other elements, a sprite description's own
// value is drawn and read back, and all still draw as one render object.
TEST(SpriteRender, AttributeValuesPerSprite)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            World scene(window);
            scene.LoadMain("/main/glow.collectionc");
            scene.Step(0.0f);
            const Rgb initial = BLUE; // the material's own value
            EXPECT_EQ(initial, scene.PixelAt(300, 100));
            EXPECT_EQ(initial, scene.PixelAt(100, 100));
            EXPECT_EQ(GREEN, scene.PixelAt(500, 100)); // the description's value
            dmGameObject::HInstance instance = scene.Instance("/green");
            auto set = [&](const char* name, const dmGameObject::PropertyVar& value) {
                return dmGameObject::SetProperty(instance, dmHashString64("sprite"), dmHashString64(name), dmGameObject::PropertyOptions(),
                                                 value);
            };
            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, set("glow_color.x", dmGameObject::PropertyVar(1.0f)));
            scene.Step(0.0f);
            EXPECT_EQ((Rgb{255, 255, 0}), scene.PixelAt(500, 100));

            instance = scene.Instance("/left");
            auto get = [&](const char* name)
            {
                dmGameObject::PropertyDesc desc;
                EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK,
                          dmGameObject::GetProperty(instance, dmHashString64("sprite"), dmHashString64(name),
                                                    dmGameObject::PropertyOptions(), desc));
                return desc.m_Variant;
            };

            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, set("glow_color", dmGameObject::PropertyVar(Vector4(1.0f, 0.0f, 0.0f, 1.0f))));
            EXPECT_NE(dmGameSystem::INVALID_DYNAMIC_ATTRIBUTE_INDEX, scene.Sprite("/left")->m_AttributeIndex);
            scene.Step(0.0f);
            EXPECT_EQ(RED, scene.PixelAt(100, 100));
            EXPECT_EQ(initial, scene.PixelAt(300, 100));
            EXPECT_EQ(1u, scene.m_RenderObjects);

            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_OK, set("glow_color.y", dmGameObject::PropertyVar(1.0f)));
            scene.Step(0.0f);
            EXPECT_EQ((Rgb{255, 255, 0}), scene.PixelAt(100, 100));
            const dmGameObject::PropertyVar value = get("glow_color");
            ASSERT_EQ(dmGameObject::PROPERTY_TYPE_VECTOR4, value.m_Type);
            EXPECT_FLOAT_EQ(1.0f, value.m_V4[0]);
            EXPECT_FLOAT_EQ(1.0f, value.m_V4[1]);
            EXPECT_FLOAT_EQ(0.0f, value.m_V4[2]);
            EXPECT_FLOAT_EQ(1.0f, (float)get("glow_color.x").m_Number);

            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_UNSUPPORTED_TYPE, set("glow_color", dmGameObject::PropertyVar(dmHashString64("red"))));
            EXPECT_EQ(dmGameObject::PROPERTY_RESULT_NOT_FOUND, set("no_such_attribute", dmGameObject::PropertyVar(1.0f)));
        });
}
