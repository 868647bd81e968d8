// The component script modules' life cycle and the helpers they share.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_libs.h"

#include <stdio.h>
#include <string.h>

// Starts, updates and stops the component script modules in a fixed order, passes window events on
// to them, and holds the code they share. The shared helpers check a resource's type before giving
// out its pointer, keep the current script instance across nested script runs, and convert
// textures, samplers, constants and vertex attributes to and from Lua tables. Most work on the
// table at the top of the Lua stack and leave it there, so that a caller can chain them. Render
// constant values travel as units of one Vector4 each, with a matrix taking four.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "gamesys/scripts/script_buffer.h"
#include "gamesys/scripts/script_collection_proxy.h"
#include "gamesys/scripts/script_factory.h"
#include "gamesys/scripts/script_label.h"
#include "gamesys/scripts/script_physics.h"
#include "gamesys/scripts/script_resource.h"
#include "gamesys/scripts/script_sound.h"
#include "gamesys/scripts/script_sprite.h"
#include "gamesys/scripts/script_sys_gamesys.h"
#include "gamesys/scripts/script_window.h"
#include "script/script.h"

namespace dmGameSystem
{
    using namespace dmVMath;

    // The modules of this list register here once they exist; the engine
    // host calls these three from the start on.
    bool InitializeScriptLibs(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        // Every Register call must leave the stack as it found it; the assert at the end checks
        // them all at once.
        const int top = lua_gettop(L);
        (void)top;
        ScriptBufferRegister(context);
        ScriptLabelRegister(context);
        ScriptPhysicsRegister(context);
        ScriptFactoryRegister(context);
        ScriptCollectionFactoryRegister(context);
        ScriptSpriteRegister(context);
        ScriptSoundRegister(context);
        ScriptResourceRegister(context);
        ScriptWindowRegister(context);
        ScriptCollectionProxyRegister(context);
        ScriptSysGameSysRegister(context);
        dmAssert(top == lua_gettop(L));
        return true;
    }

    // Only these two modules have work to do each frame.
    void UpdateScriptLibs(const ScriptLibContext& context)
    {
        ScriptSysGameSysUpdate(context);
        ScriptResourceUpdate(context);
    }

    // Modules with nothing to release have no call here. Buffer, the first to register, is the
    // last to be finalised.
    void FinalizeScriptLibs(const ScriptLibContext& context)
    {
        ScriptPhysicsFinalize(context);
        ScriptWindowFinalize(context);
        ScriptLabelFinalize(context);
        ScriptCollectionProxyFinalize(context);
        ScriptResourceFinalize(context);
        ScriptSysGameSysFinalize(context);
        ScriptBufferFinalize(context);
    }

    void OnWindowCreated(int32_t width, int32_t height)
    {
        ScriptWindowOnWindowCreated(width, height);
    }

    void OnWindowResized(int32_t width, int32_t height)
    {
        ScriptWindowOnWindowResized(width, height);
    }

    void OnWindowIconify(bool iconified)
    {
        ScriptWindowOnWindowIconify(iconified);
    }

    // Focus is the one window event that two modules receive: window first, then sound.
    void OnWindowFocus(bool focused)
    {
        ScriptWindowOnWindowFocus(focused);
        ScriptSoundOnWindowFocus(focused);
    }

    // The function list must end in a {0, 0} entry. With a constant_count of 0 the constants
    // pointer is not read and may be null, as the label module passes it.
    void RegisterScriptModule(lua_State* L, const char* name, const luaL_Reg* functions, const ScriptConstant* constants,
                              uint32_t constant_count)
    {
        DM_LUA_STACK_CHECK(L, 0);
        luaL_register(L, name, functions);
        for (uint32_t i = 0; i < constant_count; ++i)
        {
            dmScript::SetField(L, constants[i].m_Name, constants[i].m_Value);
        }
        // luaL_register left the module table on the stack for the loop above; this drops it.
        lua_pop(L, 1);
    }

    // Parks the current instance in the Lua registry, which also keeps it from being collected.
    // The number returned must go to RestoreInstance once, or the reference stays for good.
    int KeepInstance(lua_State* L)
    {
        dmScript::GetInstance(L);
        return dmScript::Ref(L, LUA_REGISTRYINDEX);
    }

    // The reference is given up last, so the instance stays held by the registry until it is
    // current again.
    void RestoreInstance(lua_State* L, int kept)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, kept);
        dmScript::SetInstance(L);
        dmScript::Unref(L, LUA_REGISTRYINDEX, kept);
    }

    // Does not return, since luaL_error raises; the int result only lets callers write "return
    // ReportPathError(...)".
    int ReportPathError(lua_State* L, dmResource::Result result, HashValue64 path_hash)
    {
        // Sixteen hex digits and the zero: a hash of 0x1f prints as 000000000000001f.
        char hex[17];
        snprintf(hex, sizeof(hex), "%016llx", (unsigned long long)path_hash);
        const char* what = result == dmResource::RESULT_RESOURCE_NOT_FOUND ? "The resource was not found"
                           : result == dmResource::RESULT_NOT_SUPPORTED    ? "The resource type does not support this operation"
                                                                           : "The resource was not updated";
        return luaL_error(L, "%s (%d): %s, %s", what, (int)result, hex, dmHashReverseSafe64(path_hash));
    }

    // Looks up a resource that is already in the factory and gives its pointer only if it has the
    // type registered for the extension. The checks run from cheap to specific, each with its own
    // message. The returns after a raised error are not reached.
    void* CheckResource(lua_State* L, HResourceFactory factory, HashValue64 path_hash, const char* extension)
    {
        if (path_hash == 0)
        {
            luaL_error(L, "Could not get %s type resource from zero path hash", extension);
            return 0;
        }
        HResourceDescriptor rd = dmResource::FindByHash(factory, path_hash);
        if (!rd)
        {
            luaL_error(L, "Could not get %s type resource: %s", extension, dmHashReverseSafe64(path_hash));
            return 0;
        }
        HResourceType type = 0;
        dmResource::Result r = dmResource::GetTypeFromExtension(factory, extension, &type);
        if (r != dmResource::RESULT_OK)
        {
            ReportPathError(L, r, path_hash);
            return 0;
        }
        // Callers cast the void pointer to the type they asked for, so without this comparison a
        // path to another kind of resource would be read as the wrong struct.
        if (ResourceDescriptorGetType(rd) != type)
        {
            luaL_error(L, "Resource %s is not of type %s.", dmHashReverseSafe64(path_hash), extension);
            return 0;
        }
        return ResourceDescriptorGetResource(rd);
    }

    // The table is on top at entry; after the push it lies at -2, where setfield finds it.
    static void SetHash(lua_State* L, const char* key, HashValue64 value)
    {
        dmScript::PushHash(L, value);
        lua_setfield(L, -2, key);
    }

    // The caller supplies the table. A zero path_hash means there is no path to report, and the
    // "path" field is then left out.
    void PushTextureInfo(lua_State* L, dmGraphics::HContext g, dmGraphics::HTexture texture, HashValue64 path_hash)
    {
        if (path_hash)
            SetHash(L, "path", path_hash);
        dmScript::SetField(L, "handle", (lua_Number)texture);
        const dmGraphics::TextureType type = dmGraphics::GetTextureType(g, texture);
        dmScript::SetField(L, "width", dmGraphics::GetTextureWidth(g, texture));
        dmScript::SetField(L, "height", dmGraphics::GetTextureHeight(g, texture));
        dmScript::SetField(L, "depth", dmGraphics::GetTextureDepth(g, texture));
        dmScript::SetField(L, "mipmaps", dmGraphics::GetTextureMipmapCount(g, texture));
        dmScript::SetField(L, "type", type);
        dmScript::SetField(L, "flags", dmGraphics::GetTextureUsageHintFlags(g, texture));
        dmScript::SetField(L, "page_count", dmGraphics::GetTexturePageCount(texture));
        // A cube map reports 6, one per face, instead of the depth the graphics layer gives.
        dmScript::SetField(L, "depth", type == dmGraphics::TEXTURE_TYPE_CUBE_MAP ? 6 : dmGraphics::GetTextureDepth(g, texture));
    }

    // Wraps, filters and the type go out as plain enum numbers; GetSamplerParametersFromLua reads
    // the wrap and filter fields back under the same names.
    void PushSampler(lua_State* L, const dmRender::SamplerInfo& s)
    {
        SetHash(L, "name", s.m_NameHash);
        dmScript::SetField(L, "type", s.m_Type);
        dmScript::SetField(L, "u_wrap", s.m_UWrap);
        dmScript::SetField(L, "v_wrap", s.m_VWrap);
        dmScript::SetField(L, "w_wrap", s.m_WWrap);
        dmScript::SetField(L, "min_filter", s.m_MinFilter);
        dmScript::SetField(L, "mag_filter", s.m_MagFilter);
        dmScript::SetField(L, "max_anisotropy", s.m_MaxAnisotropy);
    }

    // A matrix from four units; missing units are zero.
    static Matrix4 MatrixAt(const Vector4* units, uint32_t count, uint32_t first)
    {
        // Each unit is one column. With first 4 and count 6, units 4 and 5 fill the first two
        // columns and the other two become zero.
        Vector4 col[4];
        for (uint32_t i = 0; i < 4; ++i)
            col[i] = first + i < count ? units[first + i] : Vector4(0.0f);
        return Matrix4(col[0], col[1], col[2], col[3]);
    }

    // The shape of "value" depends on type and count: a lone vector or matrix is set directly, two
    // or more become an array. Constants of other types get a name and a type but no "value".
    void PushRenderConstant(lua_State* L, dmRender::HConstant constant)
    {
        SetHash(L, "name", dmRender::GetConstantName(constant));
        const dmRender::ConstantType type = dmRender::GetConstantType(constant);
        dmScript::SetField(L, "type", type);
        uint32_t count = 0;
        const Vector4* values = dmRender::GetConstantValues(constant, &count);
        // Without values the count cannot be relied on; zero makes the code below push a zero
        // vector or matrix instead of reading through null.
        if (!values)
            count = 0;
        if (type == dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER || type == dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER_COLOR)
        {
            if (count < 2)
            {
                dmScript::PushVector4(L, count ? values[0] : Vector4(0.0f));
            }
            else
            {
                lua_createtable(L, (int)count, 0);
                for (uint32_t i = 0; i < count; ++i)
                {
                    dmScript::PushVector4(L, values[i]);
                    lua_rawseti(L, -2, (int)i + 1);
                }
            }
            lua_setfield(L, -2, "value");
        }
        else if (type == dmRenderDDF::MaterialDesc::CONSTANT_TYPE_USER_MATRIX4)
        {
            // Two whole matrices take 8 units, so anything less is reported as a single matrix,
            // padded with zeros if it has under 4 units.
            if (count < 8)
            {
                dmScript::PushMatrix4(L, MatrixAt(values, count, 0));
            }
            else
            {
                // Whole matrices only: 8 units give 2, and so do 10.
                const uint32_t matrices = count / 4;
                lua_createtable(L, (int)matrices, 0);
                for (uint32_t i = 0; i < matrices; ++i)
                {
                    dmScript::PushMatrix4(L, MatrixAt(values, count, i * 4));
                    lua_rawseti(L, -2, (int)i + 1);
                }
            }
            lua_setfield(L, -2, "value");
        }
    }

    // The number of floats in a value of the type. An unknown type counts 0, so
    // PushVertexAttribute then reads no bytes.
    static uint32_t VectorComponents(dmGraphics::VertexAttribute::VectorType type)
    {
        switch (type)
        {
        case dmGraphics::VertexAttribute::VECTOR_TYPE_SCALAR: return 1;
        case dmGraphics::VertexAttribute::VECTOR_TYPE_VEC2: return 2;
        case dmGraphics::VertexAttribute::VECTOR_TYPE_VEC3: return 3;
        case dmGraphics::VertexAttribute::VECTOR_TYPE_VEC4: return 4;
        case dmGraphics::VertexAttribute::VECTOR_TYPE_MAT2: return 4;
        case dmGraphics::VertexAttribute::VECTOR_TYPE_MAT3: return 9;
        case dmGraphics::VertexAttribute::VECTOR_TYPE_MAT4: return 16;
        default: return 0;
        }
    }

    // Pushes a new array; element i goes to Lua index i + 1.
    static void PushNumbers(lua_State* L, const float* v, int count)
    {
        lua_createtable(L, count, 0);
        for (int i = 0; i < count; ++i)
        {
            lua_pushnumber(L, v[i]);
            lua_rawseti(L, -2, i + 1);
        }
    }

    // Values are first converted to floats in a zeroed array of 16, the size of the largest type,
    // and then pushed in the form the vector type calls for. Anything not read stays zero.
    void PushVertexAttribute(lua_State* L, const dmGraphics::VertexAttributeInfo& info, const uint8_t* value_bytes)
    {
        float v[16] = {0};
        const uint8_t* bytes = value_bytes ? value_bytes : info.m_ValuePtr;
        if (bytes)
        {
            // An element count of 0 means it follows from the vector type. The cap of 16 keeps the
            // loop within v: a MAT3 without a count reads 9 floats.
            uint32_t count = info.m_ElementCount ? info.m_ElementCount : VectorComponents(info.m_VectorType);
            count = count < 16 ? count : 16;
            // Also the step between components: with 2-byte data, component 3 is read at byte 6.
            const uint32_t size = dmGraphics::GetVertexAttributeDataTypeSize(info.m_DataType);
            for (uint32_t i = 0; i < count; ++i)
                v[i] = dmGraphics::VertexAttributeDataTypeToFloat(info.m_DataType, bytes + i * size);
        }
        switch (info.m_VectorType)
        {
        case dmGraphics::VertexAttribute::VECTOR_TYPE_SCALAR: lua_pushnumber(L, v[0]); break;
        case dmGraphics::VertexAttribute::VECTOR_TYPE_VEC2:
        // A two-component value is pushed as a Vector3 too; its z is v[2], which is zero when only
        // two floats were read.
        case dmGraphics::VertexAttribute::VECTOR_TYPE_VEC3: dmScript::PushVector3(L, Vector3(v[0], v[1], v[2])); break;
        case dmGraphics::VertexAttribute::VECTOR_TYPE_VEC4: dmScript::PushVector4(L, Vector4(v[0], v[1], v[2], v[3])); break;
        // These two sizes are pushed as flat arrays of 4 and 9 numbers, while a MAT4 becomes a
        // matrix object whose columns are successive groups of four.
        case dmGraphics::VertexAttribute::VECTOR_TYPE_MAT2: PushNumbers(L, v, 4); break;
        case dmGraphics::VertexAttribute::VECTOR_TYPE_MAT3: PushNumbers(L, v, 9); break;
        case dmGraphics::VertexAttribute::VECTOR_TYPE_MAT4:
            dmScript::PushMatrix4(L, Matrix4(Vector4(v[0], v[1], v[2], v[3]), Vector4(v[4], v[5], v[6], v[7]),
                                             Vector4(v[8], v[9], v[10], v[11]), Vector4(v[12], v[13], v[14], v[15])));
            break;
        // The nil keeps the promise of one pushed value where the assert does not stop the
        // program.
        default: dmAssert(false && "Not supported!"); lua_pushnil(L); break;
        }
    }

    // A missing field leaves *out as the caller set it. The value is popped again, so the table is
    // back on top for the next field.
    template <typename T> static void ReadIntegerField(lua_State* L, const char* key, T* out)
    {
        lua_getfield(L, -1, key);
        if (!lua_isnil(L, -1))
            *out = (T)dmScript::CheckInteger<int32_t>(L, -1, key);
        lua_pop(L, 1);
    }

    // The caller must fill every output with its current or default setting first, since only
    // fields present in the table are written.
    void GetSamplerParametersFromLua(lua_State* L, dmGraphics::TextureWrap* u_wrap, dmGraphics::TextureWrap* v_wrap,
                                     dmGraphics::TextureWrap* w_wrap, dmGraphics::TextureFilter* min_filter,
                                     dmGraphics::TextureFilter* mag_filter, float* max_anisotropy)
    {
        ReadIntegerField(L, "u_wrap", u_wrap);
        ReadIntegerField(L, "v_wrap", v_wrap);
        ReadIntegerField(L, "w_wrap", w_wrap);
        ReadIntegerField(L, "min_filter", min_filter);
        ReadIntegerField(L, "mag_filter", mag_filter);
        lua_getfield(L, -1, "max_anisotropy");
        if (!lua_isnil(L, -1))
            *max_anisotropy = (float)luaL_checknumber(L, -1);
        lua_pop(L, 1);
    }

    // Units a value takes: a matrix four, a vector or number one, anything else none.
    static uint32_t UnitCount(lua_State* L, int index)
    {
        // The matrix test gives 4 because WriteUnits stores one unit per column; the two functions
        // must agree on every type.
        if (dmScript::IsMatrix4(L, index))
            return 4;
        // lua_isnumber also accepts a string that reads as a number, and so does the
        // luaL_checknumber in WriteUnits.
        if (dmScript::IsVector4(L, index) || dmScript::IsVector3(L, index) || lua_isnumber(L, index))
            return 1;
        return 0;
    }

    // Writes the value at index from units[at] on; the next free unit.
    static uint32_t WriteUnits(lua_State* L, int index, Vector4* units, uint32_t at)
    {
        // The caller must have made room for the value from at on; nothing here checks the array's
        // end.
        if (Matrix4* m = dmScript::ToMatrix4(L, index))
        {
            for (uint32_t i = 0; i < 4; ++i)
                units[at + i] = m->getCol(i);
            return at + 4;
        }
        // A Vector3 gets a w of 0, and a number goes to x with the rest 0: 0.5 is stored as (0.5,
        // 0, 0, 0). Any other type raises in luaL_checknumber.
        if (Vector4* v = dmScript::ToVector4(L, index))
            units[at] = *v;
        else if (Vector3* v3 = dmScript::ToVector3(L, index))
            units[at] = Vector4(*v3, 0.0f);
        else
            units[at] = Vector4((float)luaL_checknumber(L, index), 0.0f, 0.0f, 0.0f);
        return at + 1;
    }

    // dmArray does not grow on SetSize, so the capacity is raised first. It is not lowered when
    // fewer units are needed.
    static void SizeUnits(dmArray<Vector4>* values, uint32_t count)
    {
        if (values->Capacity() < count)
            values->SetCapacity(count);
        values->SetSize(count);
    }

    // A table value is walked twice, once to count units and once to write them, so the array is
    // sized a single time. A table of a matrix, a vector and a number takes 4 + 1 + 1 = 6 units.
    // Without a "value" field the array is left as it was, while an empty table empties it.
    void GetConstantValuesFromLua(lua_State* L, dmRenderDDF::MaterialDesc::ConstantType* constant_type, dmArray<Vector4>* values)
    {
        const int top = lua_gettop(L);
        lua_getfield(L, -1, "type");
        if (!lua_isnil(L, -1))
            *constant_type = (dmRenderDDF::MaterialDesc::ConstantType)dmScript::CheckInteger<int32_t>(L, -1, "type");
        lua_pop(L, 1);
        lua_getfield(L, -1, "value");
        // An absolute index, since the keys and values pushed during the walks would shift a
        // relative one.
        const int value = lua_gettop(L);
        if (lua_istable(L, value))
        {
            uint32_t count = 0;
            lua_pushnil(L);
            while (lua_next(L, value))
            {
                count += UnitCount(L, -1);
                lua_pop(L, 1);
            }
            SizeUnits(values, count);
            uint32_t at = 0;
            // The table has not changed since the count, so lua_next visits the same entries in
            // the same order and the units fit exactly.
            lua_pushnil(L);
            while (lua_next(L, value))
            {
                // A value counted as none raises the missing-number error here.
                if (at + UnitCount(L, -1) > count || UnitCount(L, -1) == 0)
                    luaL_checknumber(L, -1);
                at = WriteUnits(L, -1, values->Begin(), at);
                lua_pop(L, 1);
            }
        }
        else if (!lua_isnil(L, value))
        {
            // A single value: four units for a matrix, else one, with WriteUnits raising if it is
            // neither vector nor number.
            SizeUnits(values, dmScript::IsMatrix4(L, value) ? 4 : 1);
            WriteUnits(L, value, values->Begin(), 0);
        }
        // Drops the "value" field and leaves the caller's table on top, as it was at entry.
        lua_settop(L, top);
    }
}
