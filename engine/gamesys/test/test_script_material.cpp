// The material and compute Lua modules over packed programs with three
// samplers: result keys, sampler, constant and texture changes with their
// references, type checks, vertex attributes, and a drawn sprite that
// follows its material's attribute.

#include <gtest/gtest.h>

#include <string>

#include "gamesys/resources/res_compute.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/scripts/script_material.h"
#include "gamesys/texture_image.h"
#include "render/render_compute.h"
#include "world_fixture.h"

using namespace gamesystest;

namespace
{
    const char* MATERIAL = "/materials/units.materialc";
    const char* COMPUTE = "/materials/units.computec";

    // A world with the material and compute modules registered on its Lua state and both files
    // loaded. The tests change the resources through Lua chunks and then read the result from the
    // C++ side, through m_Material and m_Compute.
    struct MaterialScene : World
    {
        lua_State*                      L;
        // Each pointer stands for one reference, which the destructor releases. A test that
        // releases them itself has to get them again before it ends.
        dmGameSystem::MaterialResource* m_Material = 0;
        dmGameSystem::ComputeResource*  m_Compute = 0;

        explicit MaterialScene(dmPlatform::HWindow window)
        : World(window)
        {
            L = dmScript::GetLuaState(m_Script);
            dmGameSystem::ScriptMaterialRegister(L, m_Factory);
            dmGameSystem::ScriptComputeRegister(L, m_Factory);
            // Compute support is switched on before the compute program is loaded further down.
            SetComputeSupport(m_Graphics, true);
            void* resource = 0;
            // EXPECT is used because a gtest ASSERT returns from the function, which a constructor
            // does not allow.
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, MATERIAL, &resource));
            m_Material = (dmGameSystem::MaterialResource*)resource;
            EXPECT_EQ(dmResource::RESULT_OK, dmResource::Get(m_Factory, COMPUTE, &resource));
            m_Compute = (dmGameSystem::ComputeResource*)resource;
        }

        ~MaterialScene()
        {
            // The derived destructor runs before that of World, so the factory is still there to
            // take the references back.
            dmResource::Release(m_Factory, m_Material);
            dmResource::Release(m_Factory, m_Compute);
            dmGameSystem::ScriptMaterialFinalize();
            dmGameSystem::ScriptComputeFinalize();
        }

        // The tests read a chunk's outcome as text: its return value, "" when it returns nothing,
        // or "error: " and the message when it raises.
        std::string Run(const std::string& chunk) { return RunChunk(L, chunk); }

        // Gives 0 for a path that is not loaded, so a test can also see that the last reference
        // has gone.
        uint32_t RefCount(const char* path)
        {
            HResourceDescriptor rd = dmResource::FindByHash(m_Factory, dmHashString64(path));
            return rd ? rd->m_ReferenceCount : 0;
        }

        // A sampler at a unit the file leaves empty: tex_c at unit 2.
        void PlaceThirdSampler()
        {
            const dmGraphics::TextureWrap clamp = dmGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
            const dmGraphics::TextureFilter nearest = dmGraphics::TEXTURE_FILTER_NEAREST;
            // Unit 2 is chosen so that unit 1 stays empty between two used ones; the tests of keys
            // and slots depend on that gap. A failed ASSERT leaves only this helper, not the test
            // that called it.
            ASSERT_TRUE(dmRender::SetMaterialSampler(m_Material->m_Material, dmHashString64("tex_c"), 2, clamp, clamp, clamp, nearest,
                                                     nearest, 1.0f));
            ASSERT_TRUE(dmRender::SetComputeProgramSampler(m_Compute->m_Program, dmHashString64("tex_c"), 2, clamp, clamp, clamp,
                                                           nearest, nearest, 1.0f));
        }
    };

    // Keys of a result table, in order, with the names of the entries.
    const char* KEYS = "local function keys(t) local out = {} for k, v in pairs(t) do out[#out + 1] = k end "
                       "table.sort(out) for i, k in ipairs(out) do out[i] = k .. '=' .. hash_to_hex(t[k].name or hash('')) end "
                       "return table.concat(out, ',') end ";

    // Gives the same form as hash_to_hex in Lua, sixteen digits padded with zeros, so that C++
    // expectations can be compared with chunk output as strings.
    std::string Hex(const char* text)
    {
        char hex[17];
        snprintf(hex, sizeof(hex), "%016llx", (unsigned long long)dmHashString64(text));
        return hex;
    }
}

// Samplers in units 0 and 2: material keys them by unit (1, 3), compute
// consecutively (1, 2); the entries are the units' samplers.
TEST(ScriptMaterial, GetSamplersKeys)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        MaterialScene scene(window);
        scene.PlaceThirdSampler();
        const std::string a = Hex("tex_a"), c = Hex("tex_c");
        // The material's key is the unit plus one, so units 0 and 2 give 1 and 3 and key 2 is
        // missing. Lua's ipairs would stop at that gap, which is why the helper walks the table
        // with pairs and sorts the keys.
        EXPECT_EQ("1=" + a + ",3=" + c, scene.Run(std::string(KEYS) + "return keys(material.get_samplers('" + MATERIAL + "'))"));
        // The path is given as a hash here and as a string above; the modules take both.
        EXPECT_EQ("1=" + a + ",2=" + c, scene.Run(std::string(KEYS) + "return keys(compute.get_samplers(hash('" + COMPUTE + "')))"));
        // These are the first sampler's settings as the file has them. v_wrap 3 and min_filter 1
        // are the values that the next test finds as REPEAT and NEAREST on the resource.
        EXPECT_EQ("1:3:2:1:2:0", scene.Run(std::string("local s = material.get_samplers('") + MATERIAL +
                                                  "')[1] return s.u_wrap .. ':' .. s.v_wrap .. ':' .. s.max_anisotropy .. ':' "
                                                  ".. s.min_filter .. ':' .. s.mag_filter .. ':' .. s.type"));
    });
}

// set_samplers overwrites only the parameters given, on the shared
// resource; an unknown sampler name raises with the kind of resource.
TEST(ScriptMaterial, SetSamplers)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        MaterialScene scene(window);
        // Only u_wrap and max_anisotropy are given: they go from 1 to 3 and from 2 to 4. The wrap
        // in v and the min filter must come out as they were in the file.
        EXPECT_EQ("", scene.Run(std::string("material.set_samplers('") + MATERIAL + "', {tex_a = {u_wrap = 3, max_anisotropy = 4}})"));
        // The sampler is read from the render material itself and not through get_samplers, so the
        // check does not depend on the module's own getter.
        const dmRender::Sampler* s = dmRender::GetMaterialSampler(scene.m_Material->m_Material, 0);
        EXPECT_EQ(dmGraphics::TEXTURE_WRAP_REPEAT, s->m_UWrap);
        EXPECT_EQ(dmGraphics::TEXTURE_WRAP_REPEAT, s->m_VWrap);
        EXPECT_EQ(dmGraphics::TEXTURE_FILTER_NEAREST, s->m_MinFilter);
        EXPECT_FLOAT_EQ(4.0f, s->m_MaxAnisotropy);

        // A sampler may be named by a string or by a hash, and the message shows the readable name
        // for both. In the fourth case the table is empty, so the error can come only from the
        // resource's type.
        const struct { const char* chunk; const char* error; } cases[] = {
            {"material.set_samplers('/materials/units.materialc', {nope = {}})", "error: Material sampler 'nope' not found"},
            {"compute.set_samplers('/materials/units.computec', {[hash('nope')] = {}})", "error: Compute program sampler 'nope' not found"},
            {"material.set_samplers('/materials/units.materialc', {tex_a = 1})", "error: The value for sampler 'tex_a' must be a table"},
            {"material.set_samplers('/materials/units.computec', {})", "error: Resource /materials/units.computec is not of type materialc."},
            {"compute.get_samplers('/materials/none.computec')", "error: Could not get computec type resource: /materials/none.computec"},
        };
        for (const auto& c : cases)
            EXPECT_EQ(c.error, scene.Run(c.chunk)) << c.chunk;
    });
}

// set_constants changes the values only, or with a type the type too; an
// unknown constant raises. get_constants lists the program's constants.
TEST(ScriptMaterial, SetConstants)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        MaterialScene scene(window);
        // The constant is looked up again after the changes to the material, so the checks read
        // what the material holds now and not an earlier handle.
        auto tint = [&](dmRender::HConstant* out) {
            return dmRender::GetMaterialProgramConstant(scene.m_Material->m_Material, dmHashString64("tint"), out);
        };
        dmRender::HConstant constant = 0;
        ASSERT_TRUE(tint(&constant));
        // The file's own y value, read before anything is changed. 0.25 is exact in binary, so its
        // text form is exact too.
        EXPECT_EQ("0.25", scene.Run(std::string("for _, c in pairs(material.get_constants('") + MATERIAL +
                                     "')) do if c.name == hash('tint') then return tostring(c.value.y) end end"));

        // There is no type in the entry, so the constant has to stay CONSTANT_TYPE_USER while its
        // value changes.
        EXPECT_EQ("", scene.Run(std::string("material.set_constants('") + MATERIAL + "', {tint = {value = vmath.vector4(1, 0, 0, 1)}})"));
        ASSERT_TRUE(tint(&constant));
        uint32_t count = 0;
        const dmVMath::Vector4* values = dmRender::GetConstantValues(constant, &count);
        ASSERT_EQ(1u, count);
        EXPECT_FLOAT_EQ(1.0f, values[0].getX());
        EXPECT_FLOAT_EQ(0.0f, values[0].getY());
        EXPECT_EQ(dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER, dmRender::GetConstantType(constant));

        // The reverse case: a type without a value. The x of 1 set above must survive the change
        // of type.
        EXPECT_EQ("", scene.Run(std::string("material.set_constants('") + MATERIAL +
                                "', {tint = {type = material.CONSTANT_TYPE_USER_COLOR}})"));
        ASSERT_TRUE(tint(&constant));
        EXPECT_EQ(dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER_COLOR, dmRender::GetConstantType(constant));
        EXPECT_FLOAT_EQ(1.0f, dmRender::GetConstantValues(constant, &count)[0].getX());

        // The compute module follows the same path on its own program; z is checked because it is
        // the component that tells this value from the one given to the material.
        EXPECT_EQ("", scene.Run(std::string("compute.set_constants('") + COMPUTE + "', {tint = {value = vmath.vector4(0, 0, 1, 1)}})"));
        ASSERT_TRUE(dmRender::GetComputeProgramConstant(scene.m_Compute->m_Program, dmHashString64("tint"), &constant));
        EXPECT_FLOAT_EQ(1.0f, dmRender::GetConstantValues(constant, &count)[0].getZ());

        // The entries are empty, yet the name is still looked up: an unknown constant raises even
        // when there is nothing to set.
        EXPECT_EQ("error: Material constant 'shade' not found", scene.Run(std::string("material.set_constants('") + MATERIAL + "', {shade = {}})"));
        EXPECT_EQ("error: Compute program constant 'shade' not found", scene.Run(std::string("compute.set_constants('") + COMPUTE + "', {shade = {}})"));
        EXPECT_EQ("17:9", scene.Run("return material.CONSTANT_TYPE_USER_COLOR .. ':' .. material.CONSTANT_TYPE_USER_MATRIX4"));
    });
}

// set_textures into an empty slot takes a reference and counts up to the
// highest bound slot; the same texture again changes nothing, another one
// releases the first; the material's release gives every reference back.
TEST(ScriptMaterial, SetTexturesReferencesAndSlots)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        MaterialScene scene(window);
        scene.PlaceThirdSampler();
        const char* FOUR = "/atlas/four.texturec";
        const char* TWO = "/atlas/two.texturec";
        void* held = 0;
        // This extra reference keeps the texture loaded for the whole test, so its count can be
        // compared after the material has let go of it.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, FOUR, &held));
        // The checks compare against these starting counts and not fixed numbers, because the
        // loaded files already hold references of their own.
        const uint32_t four = scene.RefCount(FOUR), two = scene.RefCount(TWO);

        const std::string set_c = std::string("material.set_textures('") + MATERIAL + "', {tex_c = '" + FOUR + "'})";
        EXPECT_EQ("", scene.Run(set_c));
        EXPECT_EQ(four + 1, scene.RefCount(FOUR));
        // The count is the highest bound slot plus one: slot 2 gives 3, although slot 1 is empty.
        // Code that walks the textures must therefore expect empty slots below the count.
        EXPECT_EQ(3u, scene.m_Material->m_NumTextures);
        // The chunk is kept as a string of key, path hash and type per texture, sorted because
        // pairs has no fixed order.
        const std::string listed = std::string("local out = {} for k, t in pairs(material.get_textures('") + MATERIAL +
                                   "')) do out[#out + 1] = k .. '=' .. hash_to_hex(t.path) .. ':' .. t.type end "
                                   "table.sort(out) return table.concat(out, ',')";
        EXPECT_EQ("1=" + Hex(TWO) + ":0,3=" + Hex(FOUR) + ":0", scene.Run(listed));

        // The same texture in the same slot: a reference taken for the call has to be given back,
        // or the count would grow with each repeat.
        EXPECT_EQ("", scene.Run(set_c));
        EXPECT_EQ(four + 1, scene.RefCount(FOUR));
        // Slot 2 changes from one texture to the other, so the first loses the reference it gained
        // and the second gains one. The texture is named by its hash this time.
        EXPECT_EQ("", scene.Run(std::string("material.set_textures('") + MATERIAL + "', {tex_c = hash('" + TWO + "')})"));
        EXPECT_EQ(four, scene.RefCount(FOUR));
        EXPECT_EQ(two + 1, scene.RefCount(TWO));

        // Compute keys its textures consecutively.
        EXPECT_EQ("", scene.Run(std::string("compute.set_textures('") + COMPUTE + "', {tex_c = '" + FOUR + "'})"));
        // Slots 0 and 2 are bound here as well, but the compute module numbers what it finds, so
        // the keys are 1 and 2 and not 1 and 3.
        EXPECT_EQ("1,2", scene.Run(std::string("local out = {} for k in pairs(compute.get_textures('") + COMPUTE +
                                   "')) do out[#out + 1] = k end table.sort(out) return table.concat(out, ',')"));

        // Both resources are released by hand so that the counts can be checked while the factory
        // still exists.
        dmResource::Release(scene.m_Factory, scene.m_Material);
        dmResource::Release(scene.m_Factory, scene.m_Compute);
        EXPECT_EQ(0u, scene.RefCount(MATERIAL));
        EXPECT_EQ(four, scene.RefCount(FOUR));
        // The starting count held one reference from each file, and tex_c added a third. Releasing
        // the files drops all three, which leaves two less than at the start.
        EXPECT_EQ(two - 2, scene.RefCount(TWO)); // the two files' own references are gone too
        void* resource = 0;
        // Both files are loaded again because the scene's destructor releases m_Material and
        // m_Compute; with the old pointers it would release them a second time.
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, MATERIAL, &resource));
        scene.m_Material = (dmGameSystem::MaterialResource*)resource;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, COMPUTE, &resource));
        scene.m_Compute = (dmGameSystem::ComputeResource*)resource;
        dmResource::Release(scene.m_Factory, held);
    });
}

// A file whose first sampler has no texture still lists the second's.
TEST(ScriptMaterial, GetTexturesAfterAnEmptySlot)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        MaterialScene scene(window);
        void* gap = 0;
        ASSERT_EQ(dmResource::RESULT_OK, dmResource::Get(scene.m_Factory, "/materials/gap.materialc", &gap));
        // The second sampler sits in unit 1 and so has key 2. The walk over the slots has to pass
        // the empty first one and not end there.
        EXPECT_EQ("2=" + Hex("/atlas/four.texturec"),
                  scene.Run("local out = {} for k, t in pairs(material.get_textures('/materials/gap.materialc')) do "
                            "out[#out + 1] = k .. '=' .. hash_to_hex(t.path) end return table.concat(out, ',')"));
        dmResource::Release(scene.m_Factory, gap);
    });
}

// A texture of another type than the sampler's raises naming both types
// and binds nothing; unknown samplers and textures raise too.
TEST(ScriptMaterial, SetTexturesChecksTypes)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        MaterialScene scene(window);
        // A cube map is made at run time to serve as a texture of the wrong type. Both type fields
        // have to say cube, one for the graphics texture and one for the image, and the faces are
        // square.
        dmGameSystem::CreateTextureResourceParams params;
        params.m_Path = "/cube.texturec";
        params.m_PathHash = dmHashString64(params.m_Path);
        params.m_Collection = 1;
        params.m_Type = dmGraphics::TEXTURE_TYPE_CUBE_MAP;
        params.m_TextureType = dmGraphics::TextureImage::TYPE_CUBEMAP;
        params.m_Width = params.m_Height = 4;
        void* cube = 0;
        ASSERT_EQ(dmResource::RESULT_OK, dmGameSystem::CreateTextureResource(scene.m_Factory, params, &cube));
        // The count is taken after the test's own reference exists, so a reference left behind by
        // a rejected bind would show as a difference.
        const uint32_t refs = scene.RefCount("/cube.texturec");

        // The first two cases find both the sampler and the texture and fail on the type alone.
        // The last two fail earlier, one on the sampler's name and one on the texture's path.
        const struct { const char* chunk; const char* error; } cases[] = {
            {"material.set_textures('/materials/units.materialc', {tex_a = '/cube.texturec'})",
             "error: Texture type mismatch. Can't bind a TEXTURE_TYPE_CUBE_MAP texture to a TEXTURE_TYPE_2D sampler"},
            {"compute.set_textures('/materials/units.computec', {tex_a = '/cube.texturec'})",
             "error: Texture type mismatch. Can't bind a TEXTURE_TYPE_CUBE_MAP texture to a TEXTURE_TYPE_2D sampler"},
            {"material.set_textures('/materials/units.materialc', {nope = '/atlas/four.texturec'})", "error: Material sampler 'nope' not found"},
            {"material.set_textures('/materials/units.materialc', {tex_a = '/atlas/none.texturec'})",
             "error: Could not get texturec type resource: /atlas/none.texturec"},
        };
        for (const auto& c : cases)
            EXPECT_EQ(c.error, scene.Run(c.chunk)) << c.chunk;
        EXPECT_EQ(refs, scene.RefCount("/cube.texturec"));
        // Slot 0 must still name the texture from the file: the type is checked before the old
        // texture is replaced.
        EXPECT_EQ(dmHashString64("/atlas/two.texturec"), scene.m_Material->m_TextureResourcePaths[0]);
        dmResource::Release(scene.m_Factory, cube);
    });
}

// Attributes as the material holds them: a 2x2 matrix as four numbers, a
// default coordinate space reported as the material's local space.
TEST(ScriptMaterial, GetVertexAttributes)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        MaterialScene scene(window);
        // The two names are looked up by hash and other attributes are passed over, so the leading
        // count covers these two only. The value's Lua type decides how it is printed: a table is
        // joined, a vector is written by component.
        const std::string chunk = std::string("local names = {[hash('glow_color')] = 'glow_color', [hash('tint_attr')] = 'tint_attr'} "
                                              "local list = material.get_vertex_attributes('") + MATERIAL + "') local out = {} "
                                  "for i, a in ipairs(list) do local v = a.value local name = names[a.name] if name then "
                                  "local text = type(v) == 'table' and table.concat(v, ',') or (v.x .. ',' .. v.y .. ',' .. v.z .. ',' .. v.w) "
                                  "out[#out + 1] = name .. ':' .. text .. ':' .. a.coordinate_space .. ':' .. a.data_type .. ':' .. tostring(a.normalize) "
                                  "end end table.sort(out) return #out .. '|' .. table.concat(out, '|')";
        EXPECT_EQ("2|glow_color:1,2,3,4:1:7:false|tint_attr:0.5,0.25,0,1:2:7:false", scene.Run(chunk));
    });
}

// Reloads the material file: a new material replaces the one its resource held.
static int ReloadMaterial(lua_State* L)
{
    // The factory comes in as the closure's first upvalue, because a Lua C function has no other
    // link to the scene. The resource stays at its address and only the material inside it is
    // replaced, so scene.m_Material can still be used afterwards.
    dmResource::ReloadResource((dmResource::HFactory)lua_touserdata(L, lua_upvalueindex(1)), MATERIAL, 0);
    return 0;
}

// set_vertex_attributes: the vector type follows the value given ({1, 2,
// 3, 4} stays a 2x2 matrix only on a 2x2 matrix), fields without a value
// keep the values, the other attributes keep theirs; bad counts and names raise.
TEST(ScriptMaterial, SetVertexAttributes)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        MaterialScene scene(window);
        // The call is left open on purpose: each use appends its table of entries and the closing
        // parenthesis.
        const std::string set = std::string("material.set_vertex_attributes('") + MATERIAL + "', ";
        // The lookup goes through the resource on each call, so it also finds the new material
        // after a reload. The result holds pointers to the attribute and its values, so the checks
        // ask again after a change and do not keep an old one.
        auto info = [&](const char* name) {
            dmRender::MaterialProgramAttributeInfo out;
            EXPECT_TRUE(dmRender::GetMaterialProgramAttributeInfo(scene.m_Material->m_Material, dmHashString64(name), &out));
            return out;
        };
        // Values are printed as whole hundredths, so 0.25 becomes 25 and 5 becomes 500. The cast
        // cuts off the rest, which is harmless for the exact fractions used here. n must not
        // exceed the number of floats stored.
        auto floats = [](const dmRender::MaterialProgramAttributeInfo& i, uint32_t n) {
            std::string out;
            for (uint32_t k = 0; k < n; ++k)
                out += (k ? "," : "") + std::to_string((int)(((const float*)i.m_ValuePtr)[k] * 100));
            return out;
        };

        // Both attributes get a table of four numbers. The one that is a 2x2 matrix already keeps
        // that type, while the other becomes a four-component vector.
        EXPECT_EQ("", scene.Run(set + "{glow_color = {value = {5, 6, 7, 8}}, tint_attr = {value = {1, 2, 3, 4}}})"));
        EXPECT_EQ(dmGraphics::VertexAttribute::VECTOR_TYPE_MAT2, info("glow_color").m_Attribute->m_VectorType);
        EXPECT_EQ(dmGraphics::VertexAttribute::VECTOR_TYPE_VEC4, info("tint_attr").m_Attribute->m_VectorType);
        EXPECT_EQ("500,600,700,800", floats(info("glow_color"), 4));
        EXPECT_EQ("100,200,300,400", floats(info("tint_attr"), 4));

        // A number key names the attribute by its entry's "name".
        EXPECT_EQ("", scene.Run(set + "{{name = 'tint_attr', value = vmath.vector3(0.5, 0.25, 1), normalize = true}})"));
        // The three-component value changes the type from VEC4 to VEC3, so only three floats are
        // read back from here on.
        EXPECT_EQ(dmGraphics::VertexAttribute::VECTOR_TYPE_VEC3, info("tint_attr").m_Attribute->m_VectorType);
        EXPECT_TRUE(info("tint_attr").m_Attribute->m_Normalize);
        EXPECT_EQ("50,25,100", floats(info("tint_attr"), 3));
        EXPECT_EQ("500,600,700,800", floats(info("glow_color"), 4));

        // Only the flag is given, so the type and the three values set before have to stay.
        EXPECT_EQ("", scene.Run(set + "{tint_attr = {normalize = false}})"));
        EXPECT_FALSE(info("tint_attr").m_Attribute->m_Normalize);
        EXPECT_EQ("50,25,100", floats(info("tint_attr"), 3));

        // Five numbers and none at all match no vector or matrix size. Seventeen are more than the
        // sixteen of a 4x4 matrix and get their own message. The last two cases fail on the name
        // and on the entry itself.
        const struct { const char* entries; const char* error; } cases[] = {
            {"{glow_color = {value = {1, 2, 3, 4, 5}}}", "error: Unsupported number of values in vertex attribute 'glow_color'"},
            {"{glow_color = {value = {}}}", "error: Unsupported number of values in vertex attribute 'glow_color'"},
            {"{glow_color = {value = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}}}",
             "error: Too many values in vertex attribute 'glow_color'"},
            {"{position_x = {value = 1}}", "error: Material attribute 'position_x' not found"},
            {"{glow_color = 1}", "error: The value for vertex attribute 'glow_color' must be a table"},
        };
        for (const auto& c : cases)
            EXPECT_EQ(c.error, scene.Run(set + c.entries + ")")) << c.entries;
        // None of the rejected calls may have written part of its values: the numbers from the
        // first call are still there.
        EXPECT_EQ("500,600,700,800", floats(info("glow_color"), 4));

        // An entry whose value comes through its metatable, which meanwhile
        // replaces the material: the table is read before the material is
        // resolved, so the new material gets the value.
        lua_pushlightuserdata(scene.L, scene.m_Factory);
        // The closure takes the factory pointer off the stack and keeps it as upvalue 1, where
        // ReloadMaterial reads it.
        lua_pushcclosure(scene.L, ReloadMaterial, 1);
        lua_setglobal(scene.L, "reload_material");
        // The entry is empty, so reading a field calls __index, and only the key 'value' triggers
        // the reload before the four numbers are returned. The reload thus happens in the middle
        // of the call that is setting the attribute.
        EXPECT_EQ("", scene.Run("entry = setmetatable({}, {__index = function(_, k) if k == 'value' then "
                                "reload_material() return {9, 8, 7, 6} end end}) " +
                                set + "{glow_color = entry})"));
        // The material is looked up anew, so these numbers come from the one the reload made. A
        // write to the replaced material would not be seen here.
        EXPECT_EQ("900,800,700,600", floats(info("glow_color"), 4));
    });
}

// A material change reaches every component drawing with it: the sprites
// of the glow material turn red, the one with its own value keeps it.
TEST(ScriptMaterial, AttributeChangeIsDrawn)
{
    graphicstest::RunInFrame([](dmPlatform::HWindow window) {
        MaterialScene scene(window);
        scene.LoadMain("/main/glow.collectionc");
        // A step of zero time draws a frame without moving the scene forward; the pixel checks
        // read that frame.
        scene.Step(0.0f);
        EXPECT_EQ((Rgb{0, 0, 255}), scene.PixelAt(100, 100));
        EXPECT_EQ("", scene.Run("material.set_vertex_attributes('/main/glow.materialc', {glow_color = {value = vmath.vector4(1, 0, 0, 1)}})"));
        // The change shows only after another step, since the pixels are still those of the last
        // frame drawn.
        scene.Step(0.0f);
        EXPECT_EQ((Rgb{255, 0, 0}), scene.PixelAt(100, 100));
        EXPECT_EQ((Rgb{255, 0, 0}), scene.PixelAt(300, 100));
        // The sprite with its own glow_color stays green: a component's value takes precedence
        // over the material's, also when the material changes later.
        EXPECT_EQ((Rgb{0, 255, 0}), scene.PixelAt(500, 100));
    });
}
