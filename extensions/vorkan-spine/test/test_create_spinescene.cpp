// resource.create_spinescene from a game script: JSON and binary skeleton
// bytes become scenes over an intermediate data resource, and each
// argument rule fails with its message, leaving nothing loaded behind.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "skeleton_writer.h"
#include "spine/SkeletonData.h"
#include "spine_model_scene.h"

using spinescene::SpineScene;

namespace
{
    // Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
    // string.
    std::string ReadText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void SetGlobal(lua_State* L, const char* name, const void* bytes, size_t size)
    {
        // The explicit size keeps zero bytes inside binary data from ending the Lua string early.
        lua_pushlstring(L, (const char*)bytes, size);
        lua_setglobal(L, name);
    }

    // The scene at path (a reference is taken and dropped again).
    std::string SceneSkeletonPath(HResourceFactory factory, const char* path, int* animations)
    {
        dmSpine::SpineSceneResource* scene = 0;
        // On failure animations keeps the caller's value, and the returned text matches no path.
        if (dmResource::Get(factory, path, (void**)&scene) != dmResource::RESULT_OK)
            return "(not loaded)";
        // Copied before the release below, which may free the scene and its description with it.
        std::string out = scene->m_Desc->m_SpineJson;
        *animations = scene->m_Skeleton ? scene->m_Skeleton->animationsCount : -1;
        dmResource::Release(factory, scene);
        return out;
    }
}

TEST(CreateSpineScene, JsonAndBinaryData)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window);
        const std::string json = ReadText(std::string(VK_SPINE_CONTENT) + "/spine/arm.spinejson");
        std::vector<uint8_t> binary;
        std::string error;
        // The binary comes from the same JSON text, so both scenes must show the same number of
        // animations.
        ASSERT_EQ(dmSkeletonWriter::RESULT_OK, dmSkeletonWriter::JsonToBinary(json.c_str(), &binary, &error)) << error;
        SetGlobal(scene.L, "json_text", json.data(), json.size());
        SetGlobal(scene.L, "skel_bytes", binary.data(), binary.size());
        // The pieces join into one line of Lua, so each starts with a space to keep statements
        // apart. The function runs again on later frames; the check of made stops it from creating
        // the scenes twice. The last call reuses a path that is taken, and again keeps its error.
        scene.Lua("test_update = function(self)"
                  "  if made then return end"
                  "  local atlas = '/spine/arm.texturesetc'"
                  "  j = resource.create_spinescene('/made/j.spinescenec', {spine_data = json_text, atlas_path = atlas})"
                  "  b = resource.create_spinescene('/made/b.spinescenec', {spine_data = skel_bytes, atlas_path = atlas})"
                  "  local ok, err = pcall(resource.create_spinescene, '/made/j.spinescenec', {spine_data = json_text, atlas_path = atlas})"
                  "  again = err"
                  "  made = j == hash('/made/j.spinescenec') and b == hash('/made/b.spinescenec')"
                  " end");
        ASSERT_TRUE(scene.FramesUntil("made"));
        EXPECT_EQ("true", scene.Global("made"));
        EXPECT_NE(std::string::npos,
                  scene.Global("again").find("Unable to create resource, a resource is already loaded at path '/made/j.spinescenec'"))
            << scene.Global("again");

        int animations = 0;
        // The kind of data decides the name of the skeleton file: JSON text adds .spinejsonc to
        // the whole scene path, binary data adds .skelc.
        EXPECT_EQ("/made/j.spinescenec.spinejsonc", SceneSkeletonPath(scene.m_Factory, "/made/j.spinescenec", &animations));
        EXPECT_EQ(2, animations);
        EXPECT_EQ("/made/b.spinescenec.skelc", SceneSkeletonPath(scene.m_Factory, "/made/b.spinescenec", &animations));
        EXPECT_EQ(2, animations);
        // The skeleton bytes are read once and not kept.
        EXPECT_EQ(nullptr, dmResource::FindByHash(scene.m_Factory, dmHashString64("/made/j.spinescenec.spinejsonc")));
        EXPECT_EQ(nullptr, dmResource::FindByHash(scene.m_Factory, dmHashString64("/made/b.spinescenec.skelc")));
    });
}

TEST(CreateSpineScene, ArgumentRules)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        SpineScene scene(window);
        const std::string json = ReadText(std::string(VK_SPINE_CONTENT) + "/spine/arm.spinejson");
        SetGlobal(scene.L, "json_text", json.data(), json.size());
        // results is set before the first call, so the calls run in one frame only. try appends
        // either 'ok' or the error text, which keeps the entries in call order.
        scene.Lua("test_update = function(self)"
                  "  if results then return end"
                  "  results = {}"
                  "  local function try(...) local ok, err = pcall(resource.create_spinescene, ...) table.insert(results, ok and 'ok' or err) end"
                  "  local atlas = '/spine/arm.texturesetc'"
                  "  try('/made/x.png', {spine_data = json_text, atlas_path = atlas})"
                  "  try('made/x.spinescenec', {spine_data = json_text, atlas_path = atlas})"
                  "  try('/made/x.spinescenec', {atlas_path = atlas})"
                  "  try('/made/x.spinescenec', {spine_data = 5, atlas_path = atlas})"
                  "  try('/made/x.spinescenec', {spine_data = json_text, atlas_path = 5})"
                  "  try('/made/x.spinescenec', {spine_data = json_text, atlas_path = 'spine/arm.texturesetc'})"
                  "  try('/made/x.spinescenec', {spine_data = json_text, atlas_path = '/spine/none.texturesetc'})"
                  "  try('/made/x.spinescenec', {spine_data = '{\"bones\": [ {\"parent\": \"x\"} ]}', atlas_path = atlas})"
                  "  try('/' .. string.rep('a', 2024) .. '.spinescenec', {spine_data = json_text, atlas_path = atlas})"
                  "  try('/made/x.spinescenec', {spine_data = json_text, atlas_path = atlas})"
                  " end");
        ASSERT_TRUE(scene.FramesUntil("results"));
        // One entry for each try call, in the same order. The eighth passes the argument checks
        // and fails in loading, because its bone names a parent that does not exist. The ninth has
        // a scene path of 1 + 2024 + 12 = 2037 characters, which fits, but .spinejsonc makes it
        // 2048, one too many. The last reuses the path of earlier failures and succeeds, so they
        // left nothing in its way.
        const char* expected[] = {
            "Unable to create resource, path '/made/x.png' must have extension .spinescenec",
            "'path' must be an absolute resource path starting with '/'",
            "Missing required field 'spine_data'",
            "Expected 'string' for 'spine_data'",
            "Expected 'string' for 'atlas_path'",
            "'atlas_path' must be an absolute resource path starting with '/'",
            "'atlas_path' must reference a valid atlas resource (.texturesetc)",
            "Failed to load spinescene resource '/made/x.spinescenec' (error -1)",
            "is longer than 2047 characters",
            "ok",
        };
        for (uint32_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i)
        {
            lua_getglobal(scene.L, "results");
            // Lua tables count from 1. A missing entry reads as nil and becomes "(none)", which
            // fails the search below instead of crashing.
            lua_rawgeti(scene.L, -1, (int)i + 1);
            const std::string got = lua_isstring(scene.L, -1) ? lua_tostring(scene.L, -1) : "(none)";
            // Takes both the entry and the table off, so the stack does not grow with each pass.
            lua_pop(scene.L, 2);
            EXPECT_NE(std::string::npos, got.find(expected[i])) << i << ": " << got;
        }
        // Failed calls leave no file or resource at the paths they used.
        EXPECT_EQ(nullptr, dmResource::FindByHash(scene.m_Factory, dmHashString64("/made/x.spinescenec.spinejsonc")));
    });
}
