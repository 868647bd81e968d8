// The resource module in a running scene: textures and atlases made at run
// time and shown on a sprite (read back from the window), asynchronous
// creation, partial texture updates, the path and parameter rules, buffer
// resources and the queries.

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include "captured_log.h"
#include "gamesys/resources/res_buffer.h"
#include "gamesys/resources/res_textureset.h"
#include "script_scene.h"
#include "temp_path.h"

using gamesystest::Rgb;
using scriptscene::ScriptScene;

namespace
{
    // One RGBA colour per quadrant, in the order in which ExpectQuadrants takes its colours: top
    // left, top right, bottom left, bottom right. The four differ, so an image that is flipped or
    // mirrored moves each colour to another quadrant and fails the pixel checks.
    const uint8_t QUADRANTS[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};

    // A PNG of 8 x 8 pixels in four colours, in a fresh temporary file.
    std::string QuadrantPng()
    {
        // The rename carries the temporary file over to the name ending in .png, so nothing stays
        // behind under the first name, and the PNG is then written to the new one. The caller owns
        // the file and has to remove it.
        const std::string path = MakeTempFile("scriptlibs");
        std::string file = path + ".png";
        rename(path.c_str(), file.c_str());
        scriptscene::WriteQuadrantPng(file.c_str(), 8, 8, QUADRANTS);
        return file;
    }

    // The atlas over the 8 x 8 texture: one geometry, one animation.
#define ATLAS                                                                                                                  \
    "{ texture = tex, geometries = { { vertices = {0, 0, 8, 0, 8, 8, 0, 8}, uvs = {0, 0, 8, 0, 8, 8, 0, 8},"                     \
    " indices = {0, 1, 2, 0, 2, 3} } }, animations = { { id = 'all', width = 8, height = 8, frames = {1} } } }"

    // Quadrant centres of the 32 x 32 sprite around (64, 64).
    void ExpectQuadrants(ScriptScene& scene, const Rgb (&expected)[4])
    {
        // The sprite covers pixels 48 to 79 in both directions, so a quadrant is 16 pixels wide
        // and its centre lies 8 from the middle: 64 - 8 = 56 and 64 + 8 = 72. PixelAt counts y
        // upwards, which is why the top row is read at y = 72.
        EXPECT_EQ(expected[0], scene.PixelAt(56, 72)) << "top left";
        EXPECT_EQ(expected[1], scene.PixelAt(72, 72)) << "top right";
        EXPECT_EQ(expected[2], scene.PixelAt(56, 56)) << "bottom left";
        EXPECT_EQ(expected[3], scene.PixelAt(72, 56)) << "bottom right";
    }

    // The colours of QUADRANTS without their alpha, as PixelAt returns them. Comparison is exact,
    // with no tolerance.
    const Rgb RED = {255, 0, 0}, GREEN = {0, 255, 0}, BLUE = {0, 0, 255}, WHITE = {255, 255, 255};
}

// A PNG read by sys.load_buffer, decoded by image.load_buffer (bottom row
// first, as textures hold their rows), made into a texture and an atlas and set as the sprite's image: the window shows the
// PNG; a tint set on the material then changes what is read back.
TEST(ScriptResource, PixelsFromPngToSprite)
{
    // Made outside the frame and removed after it. An ASSERT that fails inside the lambda returns
    // from the lambda alone, so the removal at the end of the test still runs.
    const std::string png = QuadrantPng();
    graphicstest::RunInFrame([&](dmPlatform::HWindow window) {
        ScriptScene scene(window);
        // The path goes in as a Lua global through the C API instead of being pasted into the
        // chunk, so no character in it can upset the Lua quoting.
        lua_pushstring(scene.L, png.c_str());
        lua_setglobal(scene.L, "png_path");
        // The hook runs for more than one object, so the id check confines the work to the runner,
        // and made, set before the work starts, keeps it to a single attempt. tex has to be
        // assigned before the ATLAS text, which refers to it by that name. The texture format
        // follows what the decoder reports, since the pixel buffer holds three or four bytes per
        // pixel accordingly.
        scene.Lua("test_update = function(self)"
                  "  if go.get_id() ~= hash('/runner') or made then return end"
                  "  made = true"
                  "  local file = sys.load_buffer(png_path)"
                  "  local img = image.load_buffer(buffer.get_bytes(file), { flip_vertically = true })"
                  "  local format = img.type == 'rgb' and graphics.TEXTURE_FORMAT_RGB or graphics.TEXTURE_FORMAT_RGBA"
                  "  tex = resource.create_texture('/made/quad.texturec', { type = graphics.TEXTURE_TYPE_2D,"
                  "    format = format, width = img.width, height = img.height }, img.buffer)"
                  "  atlas = resource.create_atlas('/made/quad.texturesetc', " ATLAS ")"
                  "  go.set('#sprite', 'image', atlas)"
                  " end");
        // atlas is assigned one statement before go.set, within the same callback, so once it is
        // seen the sprite has been given its image too. The two further frames let the sprite be
        // drawn with it before pixels are read.
        ASSERT_TRUE(scene.FramesUntil("atlas"));
        scene.Frame();
        scene.Frame();
        ExpectQuadrants(scene, {RED, GREEN, BLUE, WHITE});
        // The tint (0, 1, 1, 1) multiplies each pixel and so removes red: red turns black, green
        // and blue stay as they are, and white becomes (0, 255, 255). This hook has no once-only
        // guard; setting the same constant again on a later frame changes nothing.
        scene.Lua("test_update = function(self) if go.get_id() == hash('/runner') then"
                  "  material.set_constants(go.get('#sprite', 'material'), {tint = {value = vmath.vector4(0, 1, 1, 1)}}) end end");
        scene.Frame();
        scene.Frame();
        ExpectQuadrants(scene, {Rgb{0, 0, 0}, GREEN, BLUE, Rgb{0, 255, 255}});
    });
    remove(png.c_str());
}

// create_texture_async answers with a placeholder at once and calls back
// on a later frame with the handle it returned; set_texture with only "x"
// writes at (x, 0) of page 0.
TEST(ScriptResource, AsyncTextureAndPartialUpdate)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ScriptScene scene(window);
        // The buffer has 64 elements of 4 bytes, 256 values counted from 1, so i % 4 == 1 is red
        // and i % 4 == 0 is alpha: 64 opaque red pixels. early and placeholder are taken straight
        // after the call, in the same callback, to catch the state before the request is answered.
        // frame gets its starting value here because the next hook adds to it.
        scene.Lua("test_update = function(self)"
                  "  if go.get_id() ~= hash('/runner') or path then return end"
                  "  local pixels = buffer.create(64, { {name = 'rgba', type = buffer.VALUE_TYPE_UINT8, count = 4} })"
                  "  local s = buffer.get_stream(pixels, 'rgba')"
                  "  for i = 1, 256 do s[i] = (i % 4 == 1 or i % 4 == 0) and 255 or 0 end"
                  "  path, request = resource.create_texture_async('/made/async.texturec', { type = graphics.TEXTURE_TYPE_2D,"
                  "    format = graphics.TEXTURE_FORMAT_RGBA, width = 8, height = 8 }, pixels, function(self, id, result)"
                  "      answered = { id = id, path = result.path, frame = frame } end)"
                  "  early = answered ~= nil"
                  "  placeholder = resource.get_texture_info(path).width"
                  "  frame = 0 "
                  " end");
        ASSERT_TRUE(scene.FramesUntil("path"));
        // Read in the callback that made the request, the path already names a texture, but one
        // that is 1 pixel wide and not yet the requested 8.
        EXPECT_EQ("1", scene.Global("placeholder"));
        // Replaces the creating hook with one that just counts, so the frames that follow do
        // nothing that could bring the answer about except run. The limit of 20 turns an answer
        // that never comes into a failure instead of an endless wait.
        scene.Lua("test_update = function(self) frame = frame + 1 end");
        ASSERT_TRUE(scene.FramesUntil("answered", 20));
        // The request handle is split into its low and high 16 bits: the low part has to be below
        // 16 and the high part at least 1. For example 65537 gives 1 and 1 and passes, while a
        // bare counter value such as 1 gives a high part of 0 and fails.
        scene.Lua("ok = answered.id == request and answered.path == path and not early"
                  " and (request % 65536) < 16 and math.floor(request / 65536) >= 1");
        EXPECT_EQ("true", scene.Global("ok"));
        // path is still set from the first hook, so info takes over as the once-only guard. tex is
        // assigned because ATLAS reads that name. The green buffer holds 4 pixels, 16 values, with
        // i % 4 == 2 for green and i % 4 == 0 for alpha. The update comes after the sprite has its
        // image, so it changes a texture that is already in use.
        scene.Lua("test_update = function(self)"
                  "  if go.get_id() ~= hash('/runner') or info then return end"
                  "  info = resource.get_texture_info(path)"
                  "  tex = path"
                  "  atlas = resource.create_atlas('/made/async.texturesetc', " ATLAS ")"
                  "  go.set('#sprite', 'image', atlas)"
                  "  local green = buffer.create(4, { {name = 'rgba', type = buffer.VALUE_TYPE_UINT8, count = 4} })"
                  "  local g = buffer.get_stream(green, 'rgba')"
                  "  for i = 1, 16 do g[i] = (i % 4 == 2 or i % 4 == 0) and 255 or 0 end"
                  "  resource.set_texture(path, { type = graphics.TEXTURE_TYPE_2D, format = graphics.TEXTURE_FORMAT_RGBA,"
                  "    width = 2, height = 2, x = 4 }, green)"
                  " end");
        ASSERT_TRUE(scene.FramesUntil("info"));
        // The lambda runs only when info exists, so the chunk never indexes a nil value. Without
        // info the left branch yields an empty string, which fails the comparison with a readable
        // message.
        EXPECT_EQ("8 8 1", scene.Global("info") == "nil" ? "" : [&] {
            scene.Lua("info_text = info.width .. ' ' .. info.height .. ' ' .. info.mipmaps");
            return scene.Global("info_text");
        }());
        // Frames drawn after the partial update, so that the window shows the green block when the
        // pixels are read.
        scene.Frame();
        scene.Frame();
        // The sprite's texels (x, y) with y from the top of the texture: the
        // 2 x 2 green block lands on texels 4..5 of the first two rows.
        uint32_t green = 0, red = 0;
        // Walks the 32 x 32 pixels of the sprite, 48 to 79 in each direction, and nothing of the
        // background around it.
        for (int32_t y = 48; y < 80; ++y)
            for (int32_t x = 48; x < 80; ++x)
            {
                const Rgb p = scene.PixelAt(x, y);
                green += p == GREEN;
                red += p == RED;
            }
        // A texel covers 4 x 4 = 16 pixels. The block's 4 texels give 64 green pixels and the
        // other 60 texels give 960 red ones, together the whole 1024. A pixel blended at the
        // block's border, or a block of the wrong size, would therefore upset at least one of the
        // two counts.
        EXPECT_EQ(4u * 16u, green);
        EXPECT_EQ(60u * 16u, red);
        // Texels x 4..5 of the rows at one edge of the image.
        const bool top = scene.PixelAt(4 * 4 + 48 + 2, 79) == GREEN;
        // x = 4 * 4 + 48 + 2 = 66 lies inside texel 4, which spans pixels 64 to 67. Rows 79 and 48
        // are the sprite's uppermost and lowest.
        const bool bottom = scene.PixelAt(4 * 4 + 48 + 2, 48) == GREEN;
        // Exactly one edge has to be green: the block touches an edge of the image and does not
        // reach the opposite one. Which of the two it is stays open here.
        EXPECT_TRUE(top != bottom);
    });
}

// The creators' path rules and parameter checks.
TEST(ScriptResource, CreationRules)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ScriptScene scene(window);
        // Captured before the hook is installed, because the mipmap message checked further down
        // is logged while the script runs.
        CapturedLog log;
        // try appends one entry per call, and expected[] is matched by position, so a new try
        // needs its entry at the same place there. The table t is shared and changed between
        // calls, with fields that would disturb a later case set back to nil. '/made/t.texturec'
        // is created outside try: it supplies the duplicate, which is recognised despite the
        // doubled slash, and it is the texture the atlas cases refer to.
        scene.Lua("test_update = function(self)"
                  "  if go.get_id() ~= hash('/runner') or results then return end"
                  "  results = {}"
                  "  local function try(f, ...) local ok, err = pcall(f, ...) table.insert(results, ok and 'ok' or err) end"
                  "  local t = { type = graphics.TEXTURE_TYPE_2D, format = graphics.TEXTURE_FORMAT_RGBA, width = 256, height = 256 }"
                  "  try(resource.create_texture, '/made/CAPS.TEXTUREC', t)"
                  "  resource.create_texture('/made/t.texturec', t)"
                  "  try(resource.create_texture, '/made//t.texturec', t)"
                  "  try(resource.create_texture, '/made/a.png', t)"
                  "  t.max_mipmaps = 20 try(resource.create_texture, '/made/mips.texturec', t) t.max_mipmaps = nil"
                  "  mips = resource.get_texture_info('/made/mips.texturec').mipmaps"
                  "  t.page_count = 256 try(resource.create_texture, '/made/pages.texturec', t) t.page_count = nil"
                  "  t.width = 'wide' try(resource.create_texture, '/made/w.texturec', t) t.width = 4"
                  "  t.type = graphics.TEXTURE_TYPE_CUBE_MAP t.compression_type = 3"
                  "  try(resource.create_texture, '/made/cube.texturec', t, buffer.create(1, { {name = 'd', type = 0, count = 1} }))"
                  "  t.type = graphics.TEXTURE_TYPE_2D t.compression_type = nil t.height = 4"
                  "  try(resource.create_texture, '/made/short.texturec', t, buffer.create(15, { {name = 'd', type = 0, count = 4} }))"
                  "  try(resource.create_sound_data, '/made/s.mp3', { data = 'x' })"
                  "  try(resource.release, '/made/never.texturec')"
                  "  try(resource.create_atlas, '/made/bad.texturesetc', { texture = '/made/t.texturec', geometries = {"
                  "    { vertices = {0, 0, 64, 0, 64, 32}, uvs = {0, 0, 64, 0, 64, 32}, indices = {0, 1, 3} } },"
                  "    animations = { { id = 'a', width = 1, height = 1, frames = {1} } } })"
                  "  try(resource.create_atlas, '/made/bad.texturesetc', { texture = '/made/t.texturec', geometries = {"
                  "    { vertices = {0, 0, 64, 0, 64, 32}, uvs = {0, 0, 64, 0}, indices = {0, 1, 2} } },"
                  "    animations = { { id = 'a', width = 1, height = 1, frames = {1} } } })"
                  "  try(resource.create_atlas, '/made/bad.texturesetc', { texture = '/made/t.texturec', geometries = {"
                  "    { vertices = {0, 0, 0, 0, 0, 0}, uvs = {0, 0, 0, 0, 0, 0}, indices = {0, 1, 2} } },"
                  "    animations = { { id = 'a', width = 1, height = 1, frames = {1} } } })"
                  "  try(resource.create_atlas, '/made/bad.texturesetc', { texture = '/made/t.texturec', geometries = {"
                  "    { vertices = {0, 0, 64, 0, 64, 32}, uvs = {0, 0, 64, 0, 64, 32}, indices = {0, 1, 2} } },"
                  "    animations = { { id = 'a', width = 1, height = 1, frames = {2} } } })"
                  "  try(resource.create_atlas, '/made/tri.texturesetc', { texture = '/made/t.texturec', geometries = {"
                  "    { vertices = {0, 0, 64, 0, 64, 32}, uvs = {0, 0, 64, 0, 64, 32}, indices = {0, 1, 2} } },"
                  "    animations = { { id = 'a', width = 1, height = 1, frame_start = 1, frame_end = 2 } } })"
                  "  tri = resource.get_atlas('/made/tri.texturesetc')"
                  " end");
        // tri is the last global the hook sets, while results exists from its start. Waiting for
        // tri means that the whole list has been run, and a call outside try that raises leaves
        // tri nil and stops the test here.
        ASSERT_TRUE(scene.FramesUntil("tri"));
        // The capitalised extension passes the path rule; the factory then
        // knows no type of that name.
        const char* expected[] = {
            "The resource was not updated",
            "a resource is already registered at path '/made//t.texturec'",
            "path '/made/a.png' must have any of the following extensions: texturec",
            "ok",
            "Unable to create texture, 256 pages of 1 layers exceed the 255 layers a texture can have",
            "Wrong type for table attribute 'width'. Expected integer, got string",
            "but this is currently not supported.",
            "Unable to create texture, buffer contains 60 bytes but 64 bytes are required.",
            "must have any of the following extensions: wavoggopuswavcoggcopusc",
            "Could not release resource: /made/never.texturec",
            "Index 3 of geometry [1] is outside its 3 vertices",
            "Geometry [1] has 4 uv values for 6 vertex values",
            "Geometry [1] has a width or height of 0",
            "Invalid frame in animation [1], index 2 is outside of geometry bounds 1..1",
            "ok",
        };
        // Each entry is looked for as a part of the message, so only the telling words need to be
        // listed. The 60 bytes in the short-buffer case are 15 elements of 4, against 4 x 4 pixels
        // of 4 bytes = 64.
        for (uint32_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i)
        {
            // Lua counts from 1, hence i + 1. A missing entry gives a null string, which is tested
            // before strstr sees it. got points to memory that Lua owns, so it is used before the
            // pop, which takes both the entry and the table off the stack.
            lua_getglobal(scene.L, "results");
            lua_rawgeti(scene.L, -1, (int)i + 1);
            const char* got = lua_tostring(scene.L, -1);
            EXPECT_TRUE(got && strstr(got, expected[i])) << i << ": " << (got ? got : "nil");
            lua_pop(scene.L, 2);
        }
        // Halving 256 down to 1 gives 256, 128, 64, 32, 16, 8, 4, 2, 1: nine levels. Asking for 20
        // is therefore cut down to 9 with a log line, and the creation itself still succeeds.
        EXPECT_EQ("9", scene.Global("mips"));
        EXPECT_TRUE(log.Contains("Max mipmaps 20 requested for texture /made/mips.texturec, but max mipmaps supported for size (256, 256) is 9"))
            << log.Text();
        // Vertices (0, 0), (64, 0), (64, 32) over a 64 x 32 geometry, read back in pixels; frames count from 1.
        scene.Lua("local g = tri.geometries[1] tri_text = table.concat(g.vertices, ' ') .. ' ' .. g.width .. 'x' .. g.height"
                  " .. ' ' .. table.concat(tri.animations[1].frames, ' ')");
        // The animation was given frame_start = 1 and frame_end = 2 and comes back as the single
        // frame 1, so frame_end is one past the last frame. The size 64x32 is the extent of the
        // vertices, not the size of the 256 x 256 texture.
        EXPECT_EQ("0 0 64 0 64 32 64x32 1", scene.Global("tri_text"));
        // get_atlas answers in pixels, so the stored form is read from the resource itself.
        HResourceDescriptor rd = dmResource::FindByHash(scene.m_Factory, dmHashString64("/made/tri.texturesetc"));
        ASSERT_NE(nullptr, rd);
        const dmGameSystemDDF::SpriteGeometry& g =
            ((dmGameSystem::TextureSetResource*)ResourceDescriptorGetResource(rd))->m_TextureSet->m_Geometries.m_Data[0];
        // Stored positions run from -0.5 to 0.5 around the centre with y turned upwards: x / 64 -
        // 0.5 and 0.5 - y / 32. So (0, 0) becomes (-0.5, 0.5), (64, 0) becomes (0.5, 0.5) and (64,
        // 32) becomes (0.5, -0.5).
        const float normalised[6] = {-0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f};
        for (uint32_t i = 0; i < 6; ++i)
            EXPECT_FLOAT_EQ(normalised[i], g.m_Vertices.m_Data[i]) << i;
    });
}

// Page counts: a texture has at most 255 layers (six per page of a cube
// map); more is refused before anything is created, by both creators.
// Argument tables whose metatable answers a field, and meanwhile releases
// the texture the table names, or answers another value the next time: the
// table is read once, before the texture is resolved, so the release makes
// the texture missing and the second answer is never seen. As a control, a
// metatable that only answers fields makes the atlas.
TEST(ScriptResource, AtlasArgumentsThroughMetatables)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            ScriptScene scene(window);
            // args leaves animations out of the table itself, so reading that field calls __index
            // and runs on_animations in the middle of create_atlas. In the first case that call
            // releases the texture; in the second it hands out a frame table whose frame_end is 3
            // on the first read and 9000 afterwards. The two geometries cover the left and right
            // halves of the 64 x 32 texture, so 9000 would lie far outside them.
            scene.Lua(
                "test_update = function(self)"
                "  if go.get_id() ~= hash('/runner') or results then return end"
                "  results = {}"
                "  local function try(...) local ok, err = pcall(...) results[#results + 1] = ok and 'ok' or tostring(err) end"
                "  local t = { type = graphics.TEXTURE_TYPE_2D, format = graphics.TEXTURE_FORMAT_RGBA, width = 64, height = 32 }"
                "  local function args(texture, on_animations)"
                "    return setmetatable({ texture = texture, geometries = {"
                "      { vertices = {0, 0, 32, 0, 32, 32, 0, 32}, uvs = {0, 0, 32, 0, 32, 32, 0, 32}, indices = {0, 1, 2, 0, 2, 3} },"
                "      { vertices = {0, 0, 32, 0, 32, 32, 0, 32}, uvs = {32, 0, 64, 0, 64, 32, 32, 32}, indices = {0, 1, 2, 0, 2, 3} } } },"
                "      { __index = function(_, k) if k == 'animations' then return on_animations() end end })"
                "  end"
                "  local released = resource.create_texture('/made/released.texturec', t)"
                "  try(resource.create_atlas, '/made/released.texturesetc', args(released, function()"
                "    resource.release(released)"
                "    return { { id = 'a', width = 32, height = 32, frame_start = 1, frame_end = 3 } } end))"
                "  local kept = resource.create_texture('/made/kept.texturec', t)"
                "  local reads = 0"
                "  local frame = setmetatable({ id = 'a', width = 32, height = 32, frame_start = 1 },"
                "    { __index = function(_, k) if k == 'frame_end' then reads = reads + 1 return reads == 1 and 3 or 9000 end end })"
                "  try(resource.create_atlas, '/made/kept.texturesetc', args(kept, function() return { frame } end))"
                "  frames = #resource.get_atlas('/made/kept.texturesetc').animations[1].frames"
                "  frame_end_reads = reads"
                " end");
            // frame_end_reads is assigned last, after both attempts and the query of the finished
            // atlas. results would be too early a sign, as it is set before the first attempt.
            ASSERT_TRUE(scene.FramesUntil("frame_end_reads"));
            lua_getglobal(scene.L, "results");
            lua_rawgeti(scene.L, -1, 1);
            // The message has to name the released texture, which shows that the creation failed
            // on looking it up and not on some other field.
            EXPECT_NE(std::string::npos, std::string(lua_tostring(scene.L, -1)).find("/made/released.texturec"))
                << lua_tostring(scene.L, -1);
            // The first entry is still on the stack above the table, so the table is now at -2.
            // The pop of 3 below removes both entries and the table.
            lua_rawgeti(scene.L, -2, 2);
            EXPECT_STREQ("ok", lua_tostring(scene.L, -1));
            lua_pop(scene.L, 3);
            // frame_start 1 and frame_end 3, with the end not included, give frames 1 and 2.
            // Together with the single read this shows that the value used is the first answer.
            EXPECT_EQ("2", scene.Global("frames"));
            EXPECT_EQ("1", scene.Global("frame_end_reads"));
        });
}

// Runs seven page counts through both creators, 14 attempts in total, and records for each the
// outcome and whether a texture can be queried at its path afterwards. A refused attempt has to
// leave nothing at the path.
TEST(ScriptResource, PageCountsPastTheLayerLimit)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ScriptScene scene(window);
        // The limit is tested from both sides: 43 x 6 = 258 layers are too many and 42 x 6 = 252
        // fit, as 256 single layers are too many and 255 fit. 2^32 + 1 would turn into an
        // acceptable 1 if it were cut to 32 bits before the check, and -1 into a huge count if it
        // were read as unsigned. The _async suffix gives the two creators separate paths, so the
        // second does not meet the first one's texture.
        scene.Lua("cases = {"
                  "  { 'cube43', graphics.TEXTURE_TYPE_CUBE_MAP, 43, 'Unable to create texture, 43 pages of 6 layers exceed the 255 layers' },"
                  "  { 'cube42', graphics.TEXTURE_TYPE_CUBE_MAP, 42, 'ok' },"
                  "  { 'array256', graphics.TEXTURE_TYPE_2D_ARRAY, 256, '256 pages of 1 layers exceed' },"
                  "  { 'array2p32', graphics.TEXTURE_TYPE_2D_ARRAY, 2^32 + 1, 'exceed the 255 layers' },"
                  "  { 'array255', graphics.TEXTURE_TYPE_2D_ARRAY, 255, 'ok' },"
                  "  { 'none', graphics.TEXTURE_TYPE_2D_ARRAY, 0, 'page count must be larger than 0' },"
                  "  { 'negative', graphics.TEXTURE_TYPE_CUBE_MAP, -1, 'page count must be larger than 0' },"
                  "}"
                  "test_update = function(self)"
                  "  if go.get_id() ~= hash('/runner') or results then return end"
                  "  results = {}"
                  "  for _, c in ipairs(cases) do"
                  "    local t = { type = c[2], format = graphics.TEXTURE_FORMAT_RGBA, width = 64, height = 64, page_count = c[3] }"
                  "    for _, async in ipairs({false, true}) do"
                  "      local path = '/made/' .. c[1] .. (async and '_async' or '') .. '.texturec'"
                  "      local ok, err"
                  "      if async then ok, err = pcall(resource.create_texture_async, path, t, nil, function() end)"
                  "      else ok, err = pcall(resource.create_texture, path, t) end"
                  "      local made = pcall(resource.get_texture_info, path)"
                  "      table.insert(results, { path = path, expected = c[4], got = ok and 'ok' or err, made = made })"
                  "    end"
                  "  end"
                  " end");
        ASSERT_TRUE(scene.FramesUntil("results"));
        // Lets the accepted asynchronous requests run on for some frames before the scene ends.
        // The outcomes checked below were already recorded in the hook.
        for (int i = 0; i < 3; ++i)
            scene.Frame();
        // The fourth argument of string.find turns patterns off, so the expected text is matched
        // literally. Failures are joined into one string, so a single run reports each attempt
        // that went wrong. count goes with it because an empty results table would also give an
        // empty list of failures.
        scene.Lua("failures = {} for _, r in ipairs(results) do"
                  "  if not string.find(r.got, r.expected, 1, true) or r.made ~= (r.expected == 'ok') then"
                  "    table.insert(failures, r.path .. ': ' .. r.got .. ' made ' .. tostring(r.made)) end end"
                  " failures = table.concat(failures, '; ') count = #results");
        EXPECT_EQ("14", scene.Global("count"));
        EXPECT_EQ("", scene.Global("failures"));
    });
}

// Buffer resources: set_buffer of equal counts copies into the resource's
// buffer, of another count replaces it; a transferred script buffer
// refers to the resource afterwards. Render-target handles are not textures.
TEST(ScriptResource, BuffersAndQueries)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ScriptScene scene(window);
        void* target = 0;
        // Loads the render target so that the script can query it by path. The reference taken
        // here is given back at the end of the test.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/render/target.render_targetc", &target));
        // mine is handed over without a transfer, so writing 9 to it afterwards has to leave the
        // resource's 1 untouched. given leaves transfer_ownership out and is transferred, so
        // writing 8 through it is seen through the resource. handle picks the number out of the
        // buffer's tostring text, which tells whether set_buffer kept the underlying buffer or put
        // another in its place.
        scene.Lua("test_update = function(self)"
                  "  if go.get_id() ~= hash('/runner') or done then return end"
                  "  local function make(n, v) local b = buffer.create(n, { {name = 'v', type = buffer.VALUE_TYPE_UINT8, count = 1} })"
                  "    local s = buffer.get_stream(b, 'v') for i = 1, n do s[i] = v end return b end"
                  "  local mine = make(3, 1)"
                  "  local path = resource.create_buffer('/made/data.bufferc', { buffer = mine, transfer_ownership = false })"
                  "  buffer.get_stream(mine, 'v')[1] = 9"
                  "  kept = buffer.get_stream(resource.get_buffer(path), 'v')[1]"
                  "  local function handle(b) return tostring(b):match('handle = (%d+)') end"
                  "  handle_before = handle(resource.get_buffer(path))"
                  "  resource.set_buffer(path, make(3, 5))"
                  "  handle_same = handle(resource.get_buffer(path)) == handle_before"
                  "  copied = buffer.get_stream(resource.get_buffer(path), 'v')[2]"
                  "  resource.set_buffer(path, make(4, 6))"
                  "  handle_changed = handle(resource.get_buffer(path)) ~= handle_before"
                  "  count = #resource.get_buffer(path)"
                  "  local given = make(2, 7)"
                  "  local path2 = resource.create_buffer('/made/given.bufferc', { buffer = given })"
                  "  buffer.get_stream(given, 'v')[1] = 8"
                  "  shared = buffer.get_stream(resource.get_buffer(path2), 'v')[1]"
                  "  local rt = resource.get_render_target_info('/render/target.render_targetc')"
                  "  attachments = rt.attachments[1].buffer_type .. ' ' .. rt.attachments[2].buffer_type"
                  "  local ok, err = pcall(resource.get_texture_info, rt.handle) not_texture = err"
                  "  ok, err = pcall(resource.get_render_target_info, rt.attachments[1].handle) not_target = err"
                  "  done = true"
                  " end");
        ASSERT_TRUE(scene.FramesUntil("done"));
        EXPECT_EQ("1", scene.Global("kept"));
        // Three elements over three: the values are copied in, so the handle stays and element 2
        // reads 5. Setting four elements afterwards can't reuse the buffer, so the handle differs
        // and the count becomes 4.
        EXPECT_EQ("true", scene.Global("handle_same"));
        EXPECT_EQ("5", scene.Global("copied"));
        EXPECT_EQ("true", scene.Global("handle_changed"));
        EXPECT_EQ("4", scene.Global("count"));
        EXPECT_EQ("8", scene.Global("shared"));
        EXPECT_EQ("1 2", scene.Global("attachments"));
        // The two handles are swapped on purpose: the render target's own handle goes to the
        // texture query and the handle of one of its attachments to the render-target query. Each
        // has to be refused because of its kind, although both are valid handles.
        EXPECT_NE(std::string::npos, scene.Global("not_texture").find("Asset handle is not a texture"));
        EXPECT_NE(std::string::npos, scene.Global("not_target").find("Asset handle is not a render target"));
        dmResource::Release(scene.m_Factory, target);
    });
}

// Raw loads and the text metrics of a loaded font.
TEST(ScriptResource, LoadAndTextMetrics)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        ScriptScene scene(window);
        void* font = 0;
        // The font is loaded and held here for the script to measure with, and released at the
        // end.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/text/hello.fontc", &font));
        // The raw load is checked by comparing its size with the same file read through
        // sys.load_buffer. Measuring needs no exact numbers: with a width of 10 and line breaks
        // on, 'Hello world' breaks at the space, so the result has to be taller and narrower than
        // the single line.
        scene.Lua("test_update = function(self)"
                  "  if go.get_id() ~= hash('/runner') or done then return end"
                  "  local raw = resource.load('/sounds/sine440.oggc')"
                  "  same_size = #raw == #sys.load_buffer('/sounds/sine440.oggc')"
                  "  local ok, err = pcall(resource.load, 'relative/path') relative = err"
                  "  local one = resource.get_text_metrics('/text/hello.fontc', 'Hello world')"
                  "  local wrapped = resource.get_text_metrics('/text/hello.fontc', 'Hello world', { width = 10, line_break = true })"
                  "  metrics = one.width > 0 and one.height > 0 and wrapped.height > one.height and wrapped.width < one.width"
                  "  ok, err = pcall(resource.get_text_metrics, '/text/hello.fontc', 'x', { width = 'wide' }) wrong = err"
                  "  done = true "
                  "end");
        ASSERT_TRUE(scene.FramesUntil("done"));
        EXPECT_EQ("true", scene.Global("same_size"));
        // A path without a leading slash is not completed to an absolute one; the load fails as
        // not found.
        EXPECT_NE(std::string::npos, scene.Global("relative").find("The resource was not found (-3)")) << scene.Global("relative");
        EXPECT_EQ("true", scene.Global("metrics"));
        EXPECT_NE(std::string::npos, scene.Global("wrong").find("Wrong type for table attribute 'width'. Expected number, got string"));
        dmResource::Release(scene.m_Factory, font);
    });
}

// resource.release gives back only what a script made, once: a resource
// loaded from a file (the sprite's atlas, the built-in sprite material)
// and a second release are refused with the could-not-release error; an
// atlas released while a sprite shows it stays alive for the sprite, and
// the texture it names for the atlas, while frames are drawn.
TEST(ScriptResource, ReleaseOnlyWhatScriptsMade)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            ScriptScene scene(window);
            // The file's atlas is tried three times because a refusal that still dropped a
            // reference might go unnoticed after a single call. Outcomes are gathered in the local
            // out and published as results at the very end, so the global serves both as the
            // once-only guard and as the sign that the list is complete. The local tex is what the
            // ATLAS text refers to.
            scene.Lua("test_update = function(self)"
                      "  if go.get_id() ~= hash('/runner') or results then return end"
                      "  local out = {}"
                      "  local function try(f, ...) local ok, err = pcall(f, ...) table.insert(out, ok and 'ok' or err) end"
                      "  for _ = 1, 3 do try(resource.release, '/atlas/four.texturesetc') end"
                      "  try(resource.release, '/builtins/materials/sprite.materialc')"
                      "  local tex = resource.create_texture('/made/r.texturec', { type = graphics.TEXTURE_TYPE_2D,"
                      "    format = graphics.TEXTURE_FORMAT_RGBA, width = 8, height = 8 })"
                      "  local atlas = resource.create_atlas('/made/r.texturesetc', " ATLAS ")"
                      "  go.set('#sprite', 'image', atlas)"
                      "  try(resource.release, atlas)"
                      "  try(resource.release, atlas)"
                      "  try(resource.release, tex)"
                      "  try(resource.release, tex)"
                      "  results = out"
                      " end");
            ASSERT_TRUE(scene.FramesUntil("results"));
            // Draws with the sprite still showing the atlas after the script has given up both the
            // atlas and its texture.
            for (int i = 0; i < 4; ++i)
                scene.Frame();
            // In the order of the calls: three times the file's atlas, the material, then the made
            // atlas twice and its texture twice. "refused" stands for the could-not-release
            // message.
            const char* expected[] = {"refused", "refused", "refused", "refused", "ok", "refused", "ok", "refused"};
            for (uint32_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i)
            {
                // tostring turns a missing entry into "nil", which matches neither outcome, so a
                // list that is too short fails here.
                const std::string got = gamesystest::RunChunk(scene.L, "return tostring(results[" + std::to_string(i + 1) + "])");
                if (std::string(expected[i]) == "ok")
                    EXPECT_EQ("ok", got) << i;
                else
                    EXPECT_NE(std::string::npos, got.find("Could not release resource: ")) << i << ": " << got;
            }
            HResourceFactory factory = scene.m_Factory;
            HResourceDescriptor four = dmResource::FindByHash(factory, dmHashString64("/atlas/four.texturesetc"));
            ASSERT_NE(nullptr, four);
            // Both releases of the made resources answered ok, yet both paths are still
            // registered: the sprite holds the atlas and the atlas holds its texture.
            HResourceDescriptor atlas = dmResource::FindByHash(factory, dmHashString64("/made/r.texturesetc"));
            ASSERT_NE(nullptr, atlas) << "the sprite's atlas was destroyed under it";
            EXPECT_NE(nullptr, dmResource::FindByHash(factory, dmHashString64("/made/r.texturec")));
        });
}

// resource.set of the collection from its own scripts, while the
// collection runs their callbacks (update, on_message in the update and in
// the post-update, on_input, the final of a deleted object, the init of the
// collection that replaces it), is refused: the call raises, one line names
// the file and the collection runs on. Set from no callback, between frames,
// it replaces the collection.
TEST(ScriptResource, CollectionSetFromItsOwnScripts)
{
    // What the test does after installing a row's hooks to make the callback in question run.
    enum Trigger
    {
        FRAMES,      // the hooks alone
        INPUT,       // a "touch" dispatched after one frame
        POST_UPDATE, // "go" posted to the runner, delivered by the post-update
    };
    // One case: the hooks that call SET from a certain callback, and how that callback is reached.
    struct Row
    {
        // Shown in failure traces, and also compared below to pick out the one row that expects a
        // new collection, so renaming that row means changing the comparison too.
        const char* m_Name;
        // Lua: the hooks; SET() tries the set once.
        const char* m_Hooks;
        Trigger m_Trigger;
    };
    // posted keeps a hook from sending or deleting again on later frames. The last row differs
    // from the others: its chunk itself calls resource.set between frames, which is allowed, and
    // the refused attempt is the one made by the init of the collection being created.
    const Row rows[] = {
        {"update", "test_update = function(self) if go.get_id() == hash('/runner') then SET() end end", FRAMES},
        {"on_message in the update",
         "test_update = function(self) if go.get_id() == hash('/runner') and not posted then posted = true msg.post('#', 'go') end end"
         " test_on_message = function(self, id) if id == hash('go') then SET() end end",
         FRAMES},
        {"on_message in the post-update", "test_on_message = function(self, id) if id == hash('go') then SET() end end", POST_UPDATE},
        {"on_input",
         "test_update = function(self) if go.get_id() == hash('/runner') and not posted then"
         "  posted = true msg.post('.', 'acquire_input_focus') end end"
         " test_on_input = function(self, id) if id == hash('touch') then SET() end end",
         INPUT},
        {"final of a deleted object",
         "test_update = function(self) if go.get_id() == hash('/listener') and not posted then posted = true go.delete() end end"
         " test_final = function(self) SET() end",
         FRAMES},
        {"init of the replacement",
         "test_init = function(self) if go.get_id() == hash('/runner') then SET() end end"
         " replaced = pcall(resource.set, PATH, resource.load(PATH))",
         FRAMES},
    };
    const char* path = "/scriptlibs/runner.collectionc";
    // The whole log line, since it is counted below. It has to appear exactly once for the single
    // attempt that SET makes.
    const std::string refusal =
        std::string("Could not recreate the collection ") + path + ": it is running (a script can not replace the collection it runs in)";
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_Name);
        graphicstest::RunInFrame(
            [&](dmPlatform::HWindow window)
            {
                ScriptScene scene(window);
                CapturedLog log;
                // SET acts only while set_ok is nil; without that, an update hook would repeat the
                // attempt frame after frame and the log count would exceed 1. It has to be defined
                // before the hooks are installed, because the last row already needs it while its
                // chunk runs.
                scene.Lua("PATH = '/scriptlibs/runner.collectionc'"
                          " SET = function() if set_ok == nil then"
                          "  set_ok, set_error = pcall(resource.set, PATH, resource.load(PATH)) set_error = tostring(set_error) end end");
                // Taken before the hooks go in, as the last row replaces the collection as soon as
                // its chunk runs.
                const dmGameObject::HCollection before = scene.m_Collection;
                scene.Lua(row.m_Hooks);
                if (row.m_Trigger == INPUT)
                {
                    // The runner asks for input focus by a message from its update, so a frame has
                    // to pass before a touch can reach it.
                    scene.Frame();
                    dmGameObject::InputAction action;
                    action.m_ActionId = dmHashString64("touch");
                    action.m_Value = 1.0f;
                    action.m_Pressed = 1;
                    dmGameObject::DispatchInput(scene.m_Collection, &action, 1);
                }
                else if (row.m_Trigger == POST_UPDATE)
                {
                    // Addresses the runner's script component directly from C++. The messages are
                    // posted between frames and PostUpdate is called by itself, because a full
                    // frame would deliver them in the update instead.
                    dmMessage::URL receiver;
                    dmMessage::ResetURL(&receiver);
                    receiver.m_Socket = dmGameObject::GetMessageSocket(scene.m_Collection);
                    receiver.m_Path = dmHashString64("/runner");
                    receiver.m_Fragment = dmHashString64("script");
                    // The second is still queued when the first's callback sets.
                    for (int i = 0; i < 2; ++i)
                        ASSERT_EQ(dmMessage::MESSAGE_RESULT_OK, dmMessage::Post(&receiver, &receiver, dmHashString64("go"), 0, 0, 0, 0, 0));
                    dmGameObject::PostUpdate(scene.m_Collection);
                }
                // For the input and post-update rows the attempt has already been made by now; the
                // other rows may need frames to reach their callback.
                ASSERT_TRUE(scene.FramesUntil("set_ok", 10)) << log.Text();
                EXPECT_EQ("false", scene.Global("set_ok"));
                EXPECT_NE(std::string::npos, scene.Global("set_error").find("The resource was not updated")) << scene.Global("set_error");
                EXPECT_EQ(1, log.Count(refusal)) << log.Text();
                // Read from the collection resource and not from scene.m_Collection, which keeps
                // the handle it was given until it is changed here and so would hide a
                // replacement.
                const dmGameObject::HCollection now = *(dmGameObject::HCollection*)scene.m_CollectionResource;
                if (std::string(row.m_Name) == "init of the replacement")
                {
                    EXPECT_EQ("true", scene.Global("replaced")) << log.Text();
                    EXPECT_NE(before, now);
                    // The old collection is gone once it has been replaced, so the scene has to be
                    // pointed at the new one before it runs further frames.
                    scene.m_Collection = now;
                }
                else
                {
                    EXPECT_EQ(before, now);
                }
                ASSERT_NE(nullptr, dmGameObject::GetCollectionFromHandle(scene.m_Collection));
                EXPECT_NE(0u, scene.Instance("/runner"));
                // Two frames have to give a count of exactly 2, which shows that the collection
                // still updates the runner, once per frame, after the refusal. Installing this
                // hook also takes the row's own update hook out.
                scene.Lua("test_update = function(self) if go.get_id() == hash('/runner') then frames = (frames or 0) + 1 end end");
                scene.Frame();
                scene.Frame();
                EXPECT_EQ("2", scene.Global("frames"));
                // Clears the hooks so that none of them runs again while the scene is taken down,
                // where the objects' finals would otherwise call test_final.
                scene.Lua("test_init, test_on_message, test_on_input, test_final = nil, nil, nil, nil");
            });
    }
}

// resource.set of the caller's own script (which the other object runs
// too) or of another object's prototype (rebuilt: its init and final run)
// keeps the caller's instance: go.*, timer.* and msg.url() still answer
// for the caller in the rest of the callback.
TEST(ScriptResource, SetKeepsTheCallersInstance)
{
    // The first is the script the runner itself is executing when it makes the call; the second is
    // the prototype of the other object, which gets rebuilt in the middle of the runner's
    // callback.
    const char* paths[] = {"/scriptlibs/runner.scriptc", "/scriptlibs/listener.goc"};
    for (const char* path : paths)
    {
        SCOPED_TRACE(path);
        graphicstest::RunInFrame(
            [&](dmPlatform::HWindow window)
            {
                ScriptScene scene(window);
                CapturedLog log;
                scene.Lua((std::string("PATH = '") + path + "'").c_str());
                // The checks come after resource.set in the same callback, since that is where a
                // lost instance would show. pcall turns a failing go or timer call into "false"
                // instead of an error that would leave kept unset. If resource.set itself raises,
                // kept stays nil and the wait ends in a failure with the log.
                scene.Lua("test_update = function(self) if go.get_id() == hash('/runner') and kept == nil then"
                          "  resource.set(PATH, resource.load(PATH))"
                          "  local id_ok, id = pcall(go.get_id)"
                          "  local position_ok = pcall(go.get_position)"
                          "  local timer_ok = pcall(timer.delay, 1, false, function() end)"
                          "  kept = tostring(id_ok and id == hash('/runner') and position_ok and timer_ok"
                          "                  and msg.url().path == hash('/runner'))"
                          " end end");
                ASSERT_TRUE(scene.FramesUntil("kept", 5)) << log.Text();
                EXPECT_EQ("true", scene.Global("kept")) << log.Text();
            });
    }
}

// The same from a GUI script setting its own script: gui.* still finds the
// caller's scene.
TEST(ScriptResource, SetOfTheCallersGuiScriptKeepsItsInstance)
{
    graphicstest::RunInFrame(
        [](dmPlatform::HWindow window)
        {
            gamesystest::World scene(window, gamesystest::WorldOptions::Gui());
            // The libraries are registered before the scene is loaded, so the GUI script that
            // comes with it can already find their functions. The same context is handed back to
            // the finalizer at the end.
            dmGameSystem::ScriptLibContext libs = scene.LibContext(window);
            ASSERT_TRUE(dmGameSystem::InitializeScriptLibs(libs));
            ASSERT_EQ(dmResource::RESULT_OK, scene.Load());
            CapturedLog log;
            // An empty string means that the chunk ran without an error. gui.get_node comes after
            // the set on purpose: it needs the current scene, so it would raise if the reload had
            // lost it.
            EXPECT_EQ("", scene.RunInScene("resource.set('/gui/log.gui_scriptc', resource.load('/gui/log.gui_scriptc'))"
                                           " gui.get_node('red')"))
                << log.Text();
            dmGameSystem::FinalizeScriptLibs(libs);
        });
}
