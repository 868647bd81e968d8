// The samplers, constants and bound textures of a material or compute
// program resource as the material and compute modules read and change them.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_program.h"

// Lets scripts read and change the samplers, constants and textures of a program resource, with
// one implementation shared by several Lua modules. What differs between them sits in
// ProgramAccess: the file extension, the name used in errors, how results are keyed and the
// functions that reach the program. The getters collect entries into a new table through
// StoreEntry. The setters walk the table in argument 2 and apply it entry by entry, so an error in
// a later entry leaves the earlier ones applied.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "gamesys/resources/res_texture.h"
#include "gamesys/scripts/script_libs.h"
#include "script/script.h"

namespace dmGameSystem
{
    // Resolves the path or hash at the index. The module's extension goes along, so the resource
    // is looked up as the kind the module handles.
    void* CheckProgramResource(lua_State* L, ProgramModule& module, int index)
    {
        const HashValue64 path_hash = dmScript::CheckHashOrString(L, index);
        return CheckResource(L, module.m_Factory, path_hash, module.m_Access->m_Extension);
    }

    // Stores the table on top of the stack as the next result entry.
    static void StoreEntry(lua_State* L, const ProgramAccess& access, uint32_t slot, int* next_key)
    {
        // With slots 0 and 2 in use, keying by slot gives keys 1 and 3, while the running counter
        // gives 1 and 2. The counter moves only in the second mode, and lua_rawseti pops the
        // entry.
        lua_rawseti(L, -2, access.m_KeyBySlot ? (int)slot + 1 : (*next_key)++);
    }

    int ProgramGetSamplers(lua_State* L, ProgramModule& module)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const ProgramAccess& access = *module.m_Access;
        void* program = access.m_Program(CheckProgramResource(L, module, 1));
        lua_newtable(L);
        int key = 1;
        for (uint32_t unit = 0; unit < MAX_TEXTURE_COUNT; ++unit)
        {
            dmRender::SamplerInfo info;
            const dmRender::Sampler* sampler = access.m_Sampler(program, unit);
            // Empty units, unnamed samplers and samplers without info are skipped, which leaves a
            // gap when results are keyed by slot.
            if (!sampler || !sampler->m_NameHash || !dmRender::GetSamplerInfo(sampler, &info))
                continue;
            lua_newtable(L);
            PushSampler(L, info);
            StoreEntry(L, access, unit, &key);
        }
        return 1;
    }

    int ProgramGetConstants(lua_State* L, ProgramModule& module)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const ProgramAccess& access = *module.m_Access;
        void* program = access.m_Program(CheckProgramResource(L, module, 1));
        lua_newtable(L);
        int key = 1;
        const uint32_t count = access.m_ConstantCount(program);
        for (uint32_t i = 0; i < count; ++i)
        {
            HashValue64 name = 0;
            dmRender::HConstant constant = 0;
            // The order matters: the first call fills in the name that the second looks up. If
            // either fails, the constant is left out.
            if (!access.m_ConstantName(program, i, &name) || !access.m_Constant(program, name, &constant))
                continue;
            lua_newtable(L);
            PushRenderConstant(L, constant);
            StoreEntry(L, access, i, &key);
        }
        return 1;
    }

    int ProgramGetTextures(lua_State* L, ProgramModule& module)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const ProgramAccess& access = *module.m_Access;
        void* resource = CheckProgramResource(L, module, 1);
        const ProgramTextureSlots* slots = access.m_Slots(resource);
        // The graphics context is reached through the program's render context, as the module
        // holds none for this purpose.
        dmGraphics::HContext graphics = dmRender::GetGraphicsContext(access.m_RenderContext(access.m_Program(resource)));
        lua_newtable(L);
        int key = 1;
        // Bounded by the array size as well as by the stored count.
        for (uint32_t slot = 0; slot < slots->m_NumTextures && slot < MAX_TEXTURE_COUNT; ++slot)
        {
            const TextureResource* texture = slots->m_Textures[slot];
            // A slot below the count can still be empty, so each one is tested.
            if (!texture)
                continue;
            lua_newtable(L);
            PushTextureInfo(L, graphics, texture->m_Texture, slots->m_TextureResourcePaths[slot]);
            StoreEntry(L, access, slot, &key);
        }
        return 1;
    }

    // The unit of the sampler named by the key at 'index'; raises when the
    // program has none of that name.
    static uint32_t CheckSamplerUnit(lua_State* L, const ProgramAccess& access, void* program, int index, HashValue64* out_name)
    {
        const HashValue64 name = dmScript::CheckHashOrString(L, index);
        const int32_t unit = access.m_SamplerUnit(program, name);
        // A negative unit means the name was not found. The limit is cast to signed so that the
        // comparison does not turn a negative unit into a large number.
        if (unit < 0 || unit >= (int32_t)MAX_TEXTURE_COUNT)
            luaL_error(L, "%s sampler '%s' not found", access.m_Kind, dmHashReverseSafe64(name));
        *out_name = name;
        return (uint32_t)unit;
    }

    static void CheckEntryTable(lua_State* L, const char* what, HashValue64 name)
    {
        // Expects the entry's value on top of the stack, where lua_next leaves it.
        if (!lua_istable(L, -1))
            luaL_error(L, "The value for %s '%s' must be a table", what, dmHashReverseSafe64(name));
    }

    // The fields of a sampler's and of a constant's table.
    static const char* const SAMPLER_FIELDS[] = {"u_wrap", "v_wrap", "w_wrap", "min_filter", "mag_filter", "max_anisotropy", 0};
    // The closing 0 marks the end, because CopyArgumentTable is given no length.
    static const char* const CONSTANT_FIELDS[] = {"value", "type", 0};

    int ProgramSetSamplers(lua_State* L, ProgramModule& module)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const ProgramAccess& access = *module.m_Access;
        // Read once, before the program is resolved: an __index of the
        // table could replace or release it.
        dmScript::CopyArgumentTable(L, 2, SAMPLER_FIELDS);
        // Puts the copy in the argument's slot, so the loop below walks the copy and the stack is
        // back to its earlier height.
        lua_replace(L, 2);
        void* program = access.m_Program(CheckProgramResource(L, module, 1));
        // A nil key starts the traversal. Each lua_next then leaves the key at -2 and the value at
        // -1.
        lua_pushnil(L);
        while (lua_next(L, 2))
        {
            HashValue64 name = 0;
            const uint32_t unit = CheckSamplerUnit(L, access, program, -2, &name);
            CheckEntryTable(L, "sampler", name);
            const dmRender::Sampler* sampler = access.m_Sampler(program, unit);
            // Starts from the current settings, so a parameter the Lua table does not change is
            // written back as it was.
            dmGraphics::TextureWrap u_wrap = sampler->m_UWrap, v_wrap = sampler->m_VWrap, w_wrap = sampler->m_WWrap;
            dmGraphics::TextureFilter min_filter = sampler->m_MinFilter, mag_filter = sampler->m_MagFilter;
            float max_anisotropy = sampler->m_MaxAnisotropy;
            GetSamplerParametersFromLua(L, &u_wrap, &v_wrap, &w_wrap, &min_filter, &mag_filter, &max_anisotropy);
            access.m_SetSampler(program, name, unit, u_wrap, v_wrap, w_wrap, min_filter, mag_filter, max_anisotropy);
            // Removes the value but keeps the key, which lua_next needs to find the next entry.
            lua_pop(L, 1);
        }
        return 0;
    }

    int ProgramSetConstants(lua_State* L, ProgramModule& module)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const ProgramAccess& access = *module.m_Access;
        // Read once, before the program is resolved: an __index of the
        // table could replace or release it.
        dmScript::CopyArgumentTable(L, 2, CONSTANT_FIELDS);
        lua_replace(L, 2);
        void* program = access.m_Program(CheckProgramResource(L, module, 1));
        lua_pushnil(L);
        while (lua_next(L, 2))
        {
            const HashValue64 name = dmScript::CheckHashOrString(L, -2);
            dmRender::HConstant constant = 0;
            if (!access.m_Constant(program, name, &constant))
                luaL_error(L, "%s constant '%s' not found", access.m_Kind, dmHashReverseSafe64(name));
            CheckEntryTable(L, "constant", name);
            // The buffer belongs to the module and is reused between entries and calls; emptying
            // it keeps the values of the previous constant out of this one.
            module.m_Scratch.SetSize(0);
            const dmRender::ConstantType current = dmRender::GetConstantType(constant);
            // Goes in as the constant's present type and may be changed by the parser, hence the
            // separate copy in current for the comparison below.
            dmRender::ConstantType type = current;
            GetConstantValuesFromLua(L, &type, &module.m_Scratch);
            // An entry that gives no values, for example only a type, leaves the stored ones
            // untouched.
            if (module.m_Scratch.Size())
                access.m_SetConstant(program, name, module.m_Scratch.Begin(), module.m_Scratch.Size());
            // Written only when it differs, and after the values.
            if (type != current)
                access.m_SetConstantType(program, name, type);
            lua_pop(L, 1);
        }
        return 0;
    }

    // Sampler types of separate textures count as their combined counterparts.
    static int32_t CombinedTextureType(int32_t type)
    {
        // Shifts 7 to 10 down to 0 to 3, so 8 becomes 1; other types come back unchanged.
        return type >= 7 && type <= 10 ? type - 7 : type;
    }

    int ProgramSetTextures(lua_State* L, ProgramModule& module)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const ProgramAccess& access = *module.m_Access;
        void* resource = CheckProgramResource(L, module, 1);
        void* program = access.m_Program(resource);
        ProgramTextureSlots* slots = access.m_Slots(resource);
        dmGraphics::HContext graphics = dmRender::GetGraphicsContext(access.m_RenderContext(program));
        // The table is walked directly, without a copy: lua_next does not call metamethods.
        luaL_checktype(L, 2, LUA_TTABLE);
        lua_pushnil(L);
        while (lua_next(L, 2))
        {
            HashValue64 sampler_name = 0;
            const uint32_t unit = CheckSamplerUnit(L, access, program, -2, &sampler_name);
            const HashValue64 texture_path = dmScript::CheckHashOrString(L, -1);
            TextureResource* texture = (TextureResource*)CheckResource(L, module.m_Factory, texture_path, "texturec");
            const dmGraphics::TextureType texture_type = dmGraphics::GetTextureType(graphics, texture->m_Texture);
            const dmGraphics::TextureType sampler_type = access.m_Sampler(program, unit)->m_Type;
            // Checked before the slot is touched, so a mismatch leaves this unit's binding as it
            // was.
            if (CombinedTextureType(sampler_type) != (int32_t)texture_type)
                luaL_error(L, "Texture type mismatch. Can't bind a %s texture to a %s sampler", dmGraphics::GetTextureTypeLiteral(texture_type),
                           dmGraphics::GetTextureTypeLiteral((dmGraphics::TextureType)CombinedTextureType(sampler_type)));

            slots->m_TextureResourcePaths[unit] = texture_path;
            slots->m_SamplerNames[unit] = sampler_name;
            // Binding the same texture again changes no reference count; only the path and sampler
            // name are rewritten.
            if (slots->m_Textures[unit] != texture)
            {
                // The slot holds one reference to its texture: the new one is taken first, then
                // that of the replaced texture is given back.
                dmResource::IncRef(module.m_Factory, texture);
                if (slots->m_Textures[unit])
                    dmResource::Release(module.m_Factory, slots->m_Textures[unit]);
                slots->m_Textures[unit] = texture;
            }
            // Recounted after each entry, as this unit may lie beyond the old count and
            // ProgramGetTextures stops at that number.
            slots->m_NumTextures = CountBoundTextureSlots(slots);
            lua_pop(L, 1);
        }
        return 0;
    }
}
