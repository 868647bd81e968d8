// The material Lua module (extension "ScriptMaterial"): the samplers,
// constants, bound textures and vertex attributes of a material resource,
// read and changed on the shared resource.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_material.h"

#include <string.h>

// Backs the Lua table "material" with two groups of functions. Samplers, constants and textures go
// to the shared Program routines, which reach the material through the callbacks in
// MATERIAL_ACCESS, while vertex attributes are read and written here. An attribute change starts
// from what the material holds now, overlays the fields the script gave, encodes the values as
// bytes and hands the result to dmRender. The functions share g_MaterialModule, so
// ScriptMaterialRegister has to store the resource factory there before scripts call them, and
// ScriptMaterialFinalize clears it again.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/dm_assert.h"
#include "extension/extension.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/scripts/script_libs.h"
#include "gamesys/scripts/script_program.h"
#include "graphics/graphics_vertex.h"
#include "script/script.h"

namespace dmGameSystem
{
    using namespace dmVMath;
    typedef dmGraphics::VertexAttribute VA;

    // The cast restores the real type first, and the return then converts it to
    // ProgramTextureSlots. Casting the void pointer straight to ProgramTextureSlots would skip any
    // pointer adjustment that conversion needs.
    static ProgramTextureSlots* MaterialSlots(void* resource) { return (MaterialResource*)resource; }
    // Yields the handle that the callbacks below take as "m". They cast it back to HMaterial, so
    // they must be given this value and not the resource pointer.
    static void* MaterialProgram(void* resource) { return ((MaterialResource*)resource)->m_Material; }
    static dmRender::HRenderContext MaterialRenderContext(void* m) { return dmRender::GetMaterialRenderContext((dmRender::HMaterial)m); }
    static dmRender::Sampler* MaterialSampler(void* m, uint32_t unit) { return dmRender::GetMaterialSampler((dmRender::HMaterial)m, unit); }
    static int32_t MaterialSamplerUnit(void* m, HashValue64 name) { return dmRender::GetMaterialSamplerUnit((dmRender::HMaterial)m, name); }
    static uint32_t MaterialConstantCount(void* m) { return dmRender::GetMaterialConstantCount((dmRender::HMaterial)m); }

    static bool MaterialSetSampler(void* m, HashValue64 name, uint32_t unit, dmGraphics::TextureWrap u, dmGraphics::TextureWrap v,
                                   dmGraphics::TextureWrap w, dmGraphics::TextureFilter min_filter, dmGraphics::TextureFilter mag_filter,
                                   float max_anisotropy)
    {
        return dmRender::SetMaterialSampler((dmRender::HMaterial)m, name, unit, u, v, w, min_filter, mag_filter, max_anisotropy);
    }

    static bool MaterialConstantName(void* m, uint32_t index, HashValue64* out)
    {
        return dmRender::GetMaterialConstantNameHash((dmRender::HMaterial)m, index, out);
    }

    static bool MaterialConstant(void* m, HashValue64 name, dmRender::HConstant* out)
    {
        return dmRender::GetMaterialProgramConstant((dmRender::HMaterial)m, name, out);
    }

    static void MaterialSetConstant(void* m, HashValue64 name, const Vector4* values, uint32_t count)
    {
        dmRender::SetMaterialProgramConstant((dmRender::HMaterial)m, name, values, count);
    }

    static void MaterialSetConstantType(void* m, HashValue64 name, dmRender::ConstantType type)
    {
        dmRender::SetMaterialProgramConstantType((dmRender::HMaterial)m, name, type);
    }

    // The initializers are positional, so their order has to follow the fields of ProgramAccess.
    // The compiler catches a swap between callbacks of different signatures, but not one between
    // two that share a signature.
    static const ProgramAccess MATERIAL_ACCESS = {
        "materialc", "Material", true, MaterialSlots, MaterialProgram, MaterialRenderContext, MaterialSampler,
        MaterialSamplerUnit, MaterialSetSampler, MaterialConstantCount, MaterialConstantName, MaterialConstant,
        MaterialSetConstant, MaterialSetConstantType,
    };

    // The factory stays null until ScriptMaterialRegister fills it in. The object is not const for
    // that reason, and one instance serves every Lua state the module is registered in.
    static ProgramModule g_MaterialModule = {&MATERIAL_ACCESS, 0};

    // A Lua C function receives nothing but the state, so these wrappers exist to supply the
    // module to the shared routines.
    static int Material_GetSamplers(lua_State* L) { return ProgramGetSamplers(L, g_MaterialModule); }
    static int Material_GetConstants(lua_State* L) { return ProgramGetConstants(L, g_MaterialModule); }
    static int Material_GetTextures(lua_State* L) { return ProgramGetTextures(L, g_MaterialModule); }
    static int Material_SetSamplers(lua_State* L) { return ProgramSetSamplers(L, g_MaterialModule); }
    static int Material_SetConstants(lua_State* L) { return ProgramSetConstants(L, g_MaterialModule); }
    static int Material_SetTextures(lua_State* L) { return ProgramSetTextures(L, g_MaterialModule); }

    // Resolves argument 1 of the running Lua function, so it is usable only while that argument is
    // still at stack index 1. The handle belongs to the resource and is not released by the
    // callers here.
    static dmRender::HMaterial CheckMaterial(lua_State* L)
    {
        return ((MaterialResource*)CheckProgramResource(L, g_MaterialModule, 1))->m_Material;
    }

    // A default coordinate space reports the space of the material's vertices.
    static VA::CoordinateSpace ReportedSpace(dmRender::HMaterial material, VA::CoordinateSpace space)
    {
        // An explicit space is passed through unchanged, so scripts see the default value replaced
        // but any other setting as it was stored.
        if (space != VA::COORDINATE_SPACE_DEFAULT)
            return space;
        // Any vertex space other than local is reported as world.
        return dmRender::GetMaterialVertexSpace(material) == dmRenderDDF::MaterialDesc::VERTEX_SPACE_LOCAL ? VA::COORDINATE_SPACE_LOCAL
                                                                                                          : VA::COORDINATE_SPACE_WORLD;
    }

    // Builds an array with one table per attribute of the material's program, in the order
    // dmRender lists them. The field names match those Material_SetVertexAttributes accepts, so an
    // entry can be changed and passed back.
    static int Material_GetVertexAttributes(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmRender::HMaterial material = CheckMaterial(L);
        const dmGraphics::VertexAttributeInfo* infos = 0;
        uint32_t count = 0;
        dmRender::GetMaterialProgramVertexAttributeInfos(material, &infos, &count);
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            const dmGraphics::VertexAttributeInfo& info = infos[i];
            dmRender::MaterialProgramAttributeInfo own;
            // The material's own value bytes, or null if the lookup finds none.
            // PushVertexAttribute is called either way and receives the null.
            const uint8_t* value = dmRender::GetMaterialProgramAttributeInfo(material, info.m_NameHash, &own) ? own.m_ValuePtr : 0;
            lua_newtable(L);
            dmScript::PushHash(L, info.m_NameHash);
            // Index -2 is the entry table, because the hash just pushed lies above it. The call
            // pops the hash, which puts the entry back on top for the next field.
            lua_setfield(L, -2, "name");
            PushVertexAttribute(L, info, value);
            lua_setfield(L, -2, "value");
            dmScript::SetField(L, "normalize", info.m_Normalize);
            dmScript::SetField(L, "data_type", info.m_DataType);
            dmScript::SetField(L, "coordinate_space", ReportedSpace(material, info.m_CoordinateSpace));
            dmScript::SetField(L, "semantic_type", info.m_SemanticType);
            // Lua arrays start at 1, so attribute 0 is stored at index 1. This also pops the entry
            // and leaves the result table on top.
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    // The largest accepted value is a 4x4 matrix, which has 16 elements. This limit sizes m_Values
    // and goes together with the 64-byte block in SetVertexAttribute, which holds 16 values of
    // four bytes; raising one means raising the other.
    static const uint32_t MAX_ATTRIBUTE_VALUES = 16;

    // Values given for an attribute: their count and vector type.
    struct AttributeValues
    {
        // Only the first m_Count entries are filled in; the rest are left uninitialized.
        float           m_Values[MAX_ATTRIBUTE_VALUES];
        uint32_t        m_Count;
        VA::VectorType  m_VectorType;
    };

    // Derives the type from the number of values alone, except that four is ambiguous: it stays a
    // 2x2 matrix if the attribute is one already and otherwise means a four-component vector. For
    // counts outside the cases it raises a Lua error.
    static VA::VectorType VectorTypeForCount(lua_State* L, uint32_t count, VA::VectorType current, const char* name)
    {
        switch (count)
        {
        case 1: return VA::VECTOR_TYPE_SCALAR;
        case 2: return VA::VECTOR_TYPE_VEC2;
        case 3: return VA::VECTOR_TYPE_VEC3;
        case 4: return current == VA::VECTOR_TYPE_MAT2 ? VA::VECTOR_TYPE_MAT2 : VA::VECTOR_TYPE_VEC4;
        case 9: return VA::VECTOR_TYPE_MAT3;
        case 16: return VA::VECTOR_TYPE_MAT4;
        default:
            // Tells two mistakes apart: 17 values are too many, while 0, 5 or 12 are within the
            // limit but match no type.
            if (count > MAX_ATTRIBUTE_VALUES)
                luaL_error(L, "Too many values in vertex attribute '%s'", name);
            luaL_error(L, "Unsupported number of values in vertex attribute '%s'", name);
            // Not reached, because luaL_error does not return; it gives the function a value on
            // this path for the compiler.
            return current;
        }
    }

    // Reads the value on top of the stack.
    static void ReadAttributeValues(lua_State* L, VA::VectorType current, const char* name, AttributeValues* out)
    {
        // The script math types are tried before the plain table and the number. A vector4 always
        // gives VEC4, even for a 2x2 matrix attribute; only a table of four numbers keeps MAT2.
        if (Vector4* v = dmScript::ToVector4(L, -1))
        {
            for (uint32_t i = 0; i < 4; ++i)
                out->m_Values[i] = v->getElem(i);
            out->m_Count = 4;
            out->m_VectorType = VA::VECTOR_TYPE_VEC4;
        }
        else if (Vector3* v3 = dmScript::ToVector3(L, -1))
        {
            for (uint32_t i = 0; i < 3; ++i)
                out->m_Values[i] = v3->getElem(i);
            out->m_Count = 3;
            out->m_VectorType = VA::VECTOR_TYPE_VEC3;
        }
        else if (Matrix4* m = dmScript::ToMatrix4(L, -1))
        {
            // Stores the matrix column by column: the element in column 3, row 1 goes to index 3 *
            // 4 + 1 = 13.
            for (uint32_t c = 0; c < 4; ++c)
                for (uint32_t r = 0; r < 4; ++r)
                    out->m_Values[c * 4 + r] = m->getElem(c, r);
            out->m_Count = 16;
            out->m_VectorType = VA::VECTOR_TYPE_MAT4;
        }
        else if (lua_istable(L, -1))
        {
            const uint32_t count = (uint32_t)lua_objlen(L, -1);
            // Has to run before the loop, since its error on an unsupported count is what keeps
            // the writes below inside m_Values.
            out->m_VectorType = VectorTypeForCount(L, count, current, name);
            for (uint32_t i = 0; i < count; ++i)
            {
                lua_rawgeti(L, -1, (int)i + 1);
                // A hole or a non-numeric element raises a Lua error here. The error leaves
                // through Lua, so nothing that needs cleaning up may be held at this point.
                out->m_Values[i] = (float)luaL_checknumber(L, -1);
                lua_pop(L, 1);
            }
            out->m_Count = count;
        }
        else
        {
            // Everything else must be a number; a boolean, for example, raises a Lua error.
            out->m_Values[0] = (float)luaL_checknumber(L, -1);
            out->m_Count = 1;
            out->m_VectorType = VA::VECTOR_TYPE_SCALAR;
        }
    }

    // The values the material holds now, for a change that gives none.
    static void CurrentAttributeValues(const dmGraphics::VertexAttributeInfo& info, const uint8_t* bytes, AttributeValues* out)
    {
        // The count is clamped to the size of m_Values, as it comes from the attribute and not
        // from a checked script argument.
        uint32_t count = dmGraphics::VectorTypeToElementCount(info.m_VectorType);
        count = count < MAX_ATTRIBUTE_VALUES ? count : MAX_ATTRIBUTE_VALUES;
        const uint32_t size = dmGraphics::GetVertexAttributeDataTypeSize(info.m_DataType);
        // Decodes with the type the bytes are stored in now, so a script that changes only
        // data_type has its values converted to the new type. With a two-byte type, element 3 is
        // read from byte 6. Without stored bytes the values become zero.
        for (uint32_t i = 0; i < count; ++i)
            out->m_Values[i] = bytes ? dmGraphics::VertexAttributeDataTypeToFloat(info.m_DataType, bytes + i * size) : 0.0f;
        out->m_Count = count;
        out->m_VectorType = info.m_VectorType;
    }

    // Reads a field of the table on top of the stack and leaves the stack as it was. A missing
    // field keeps what the caller put in *out, which is how unspecified settings retain their
    // current value.
    template <typename T> static void ReadOptionalInteger(lua_State* L, const char* key, T* out)
    {
        lua_getfield(L, -1, key);
        if (!lua_isnil(L, -1))
            *out = (T)dmScript::CheckInteger<int32_t>(L, -1, key);
        lua_pop(L, 1);
    }

    // The attribute of the pair on top of the stack (key, entry) to the material.
    static void SetVertexAttribute(lua_State* L, dmRender::HMaterial material)
    {
        // Two table forms are accepted: an array whose entries carry a "name" field, and a table
        // keyed by attribute name or hash. The key type decides which one applies. The stack must
        // end as it began, because the caller's lua_next continues from the same key.
        HashValue64 name_hash = 0;
        if (lua_type(L, -2) == LUA_TNUMBER)
        {
            // Checked before the name is read, since indexing a non-table would raise a less
            // helpful Lua error.
            if (!lua_istable(L, -1))
                luaL_error(L, "Vertex attribute %d must be a table", (int)lua_tointeger(L, -2));
            lua_getfield(L, -1, "name");
            name_hash = dmScript::CheckHashOrString(L, -1);
            lua_pop(L, 1);
        }
        else
        {
            name_hash = dmScript::CheckHashOrString(L, -2);
        }
        const char* name = dmHashReverseSafe64(name_hash);
        dmRender::MaterialProgramAttributeInfo current;
        // A lookup that succeeds but describes an attribute with another name hash also counts as
        // not found, so the change cannot land on a different attribute.
        if (!dmRender::GetMaterialProgramAttributeInfo(material, name_hash, &current) || current.m_AttributeNameHash != name_hash)
            luaL_error(L, "Material attribute '%s' not found", name);
        if (!lua_istable(L, -1))
            luaL_error(L, "The value for vertex attribute '%s' must be a table", name);
        const dmGraphics::VertexAttributeInfo& info = *current.m_Attribute;

        VA attribute;
        // Fields that are not assigned below stay zero.
        memset((void*)&attribute, 0, sizeof(attribute));
        attribute.m_Name = "";
        attribute.m_NameHash = name_hash;
        attribute.m_SemanticType = info.m_SemanticType;
        attribute.m_ElementCount = (int32_t)info.m_ElementCount;
        attribute.m_Normalize = info.m_Normalize;
        attribute.m_DataType = info.m_DataType;
        attribute.m_CoordinateSpace = info.m_CoordinateSpace;
        attribute.m_StepFunction = info.m_StepFunction;
        // The vector type and element count copied here are provisional; both are replaced once
        // the values are known.
        attribute.m_VectorType = info.m_VectorType;

        AttributeValues values;
        lua_getfield(L, -1, "value");
        if (lua_isnil(L, -1))
            CurrentAttributeValues(info, current.m_ValuePtr, &values);
        else
            ReadAttributeValues(L, info.m_VectorType, name, &values);
        lua_pop(L, 1);
        // The type follows the values, so giving three numbers for a four-component attribute
        // turns it into VEC3.
        attribute.m_VectorType = values.m_VectorType;

        lua_getfield(L, -1, "normalize");
        // Testing for nil separates a missing field from an explicit false, which switches
        // normalization off. As usual in Lua, the number 0 counts as true.
        if (!lua_isnil(L, -1))
            attribute.m_Normalize = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
        ReadOptionalInteger(L, "data_type", &attribute.m_DataType);
        ReadOptionalInteger(L, "coordinate_space", &attribute.m_CoordinateSpace);
        ReadOptionalInteger(L, "semantic_type", &attribute.m_SemanticType);

        // The values in the data type's size; a type without a size stores none.
        uint8_t block[64];
        memset(block, 0, sizeof(block));
        // Uses the data type after the script's override, so it has to come after the optional
        // fields are read.
        const uint32_t size = dmGraphics::GetVertexAttributeDataTypeSize(attribute.m_DataType);
        uint8_t* write = block;
        // Each write returns the position for the next one, which packs the values without gaps.
        for (uint32_t i = 0; size && i < values.m_Count; ++i)
            write = dmGraphics::WriteVertexAttributeFromFloat(write, values.m_Values[i], attribute.m_DataType);
        attribute.m_ElementCount = (int32_t)values.m_Count;
        attribute.m_ValuesOneOfIndex = 10;
        // The data points into this function's stack frame, so the attribute is valid only until
        // the function returns. The count is in bytes: three values of a four-byte type give 12.
        attribute.m_BinaryValues.m_Data = block;
        attribute.m_BinaryValues.m_Count = values.m_Count * size;
        dmRender::SetMaterialProgramAttributes(material, &attribute, 1);
    }

    // The fields of an attribute's table.
    static const char* const ATTRIBUTE_FIELDS[] = {
        "name", "value", "normalize", "data_type", "coordinate_space", "semantic_type", 0,
    };

    // Applies the entries one at a time. An error in a later entry leaves the earlier ones changed
    // on the material.
    static int Material_SetVertexAttributes(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Read once, before the material is resolved: an __index of the
        // table could replace or release it.
        dmScript::CopyArgumentTable(L, 2, ATTRIBUTE_FIELDS);
        // Puts the copy in place of the script's table, so the loop below never touches the
        // original.
        lua_replace(L, 2);
        dmRender::HMaterial material = CheckMaterial(L);
        lua_pushnil(L);
        while (lua_next(L, 2))
        {
            SetVertexAttribute(L, material);
            // Drops the entry but keeps the key, which lua_next needs to find the following pair.
            lua_pop(L, 1);
        }
        return 0;
    }

    static const luaL_Reg MATERIAL_FUNCTIONS[] = {
        {"get_vertex_attributes", Material_GetVertexAttributes},
        {"get_samplers", Material_GetSamplers},
        {"get_constants", Material_GetConstants},
        {"get_textures", Material_GetTextures},
        {"set_vertex_attributes", Material_SetVertexAttributes},
        {"set_samplers", Material_SetSamplers},
        {"set_constants", Material_SetConstants},
        {"set_textures", Material_SetTextures},
        {0, 0},
    };

    // The position of a name is the number scripts receive, so USER is 0 and TIME is 10. The order
    // must match dmRender::ConstantType; a new name inserted in the middle shifts all those after
    // it.
    static const char* CONSTANT_TYPE_NAMES[] = {
        "CONSTANT_TYPE_USER", "CONSTANT_TYPE_VIEWPROJ", "CONSTANT_TYPE_WORLD", "CONSTANT_TYPE_TEXTURE",
        "CONSTANT_TYPE_VIEW", "CONSTANT_TYPE_PROJECTION", "CONSTANT_TYPE_NORMAL", "CONSTANT_TYPE_WORLDVIEW",
        "CONSTANT_TYPE_WORLDVIEWPROJ", "CONSTANT_TYPE_USER_MATRIX4", "CONSTANT_TYPE_TIME", "CONSTANT_TYPE_WORLD_INVERSE",
        "CONSTANT_TYPE_VIEW_INVERSE", "CONSTANT_TYPE_PROJECTION_INVERSE", "CONSTANT_TYPE_VIEWPROJ_INVERSE",
        "CONSTANT_TYPE_WORLDVIEW_INVERSE", "CONSTANT_TYPE_WORLDVIEWPROJ_INVERSE", "CONSTANT_TYPE_USER_COLOR",
    };

    void ScriptMaterialRegister(lua_State* L, HResourceFactory factory)
    {
        DM_LUA_STACK_CHECK(L, 0);
        g_MaterialModule.m_Factory = factory;
        // Leaves the module table on the stack, where the loop adds the constants to it. The final
        // pop restores the balance that the stack check demands.
        luaL_register(L, "material", MATERIAL_FUNCTIONS);
        for (uint32_t i = 0; i < sizeof(CONSTANT_TYPE_NAMES) / sizeof(CONSTANT_TYPE_NAMES[0]); ++i)
            dmScript::SetField(L, CONSTANT_TYPE_NAMES[i], (lua_Integer)i);
        lua_pop(L, 1);
    }

    void ScriptMaterialFinalize()
    {
        // Only the factory is dropped; the Lua table itself stays registered.
        g_MaterialModule.m_Factory = 0;
    }

    static ExtensionResult ScriptMaterialInitialize(ExtensionParams* params)
    {
        ScriptMaterialRegister(params->m_L, params->m_ResourceFactory);
        return EXTENSION_RESULT_OK;
    }

    static ExtensionResult ScriptMaterialFinalizeExtension(ExtensionParams*)
    {
        ScriptMaterialFinalize();
        return EXTENSION_RESULT_OK;
    }
}

// Static storage keeps the descriptor's memory in place after ScriptMaterialExt returns.
static ExtensionDescBuffer g_ScriptMaterialDesc;

void ScriptMaterialExt()
{
    ExtensionRegister(&g_ScriptMaterialDesc, sizeof(g_ScriptMaterialDesc), "ScriptMaterial", 0, 0, dmGameSystem::ScriptMaterialInitialize,
                      dmGameSystem::ScriptMaterialFinalizeExtension, 0, 0);
}
