// Lua sources: loading, the module table behind `require`, and reloading.

#define DLIB_LOG_DOMAIN "SCRIPT"

#include "script/script_private.h"
#include "script/lua_source_ddf.h"

#include "dlib/hash.h"
#include "dlib/log.h"
#include "resource/resource.h"

#include <stdlib.h>
#include <string.h>

namespace dmScript
{
    // Compiles Lua sources, keeps the registered modules and runs scripts and reloads. Compiling
    // goes through LoadBuffer, which leaves exactly one value on the stack: the chunk or an error
    // message. AddModule stores a private copy of a module's bytes under its name hash and maps
    // the path hash to that name; LoadModule finds modules by name for `require`, ReloadModule by
    // path. LoadScriptFunctions runs a script's chunk and moves the global functions it defined
    // into registry references.
    static const uint32_t MODULE_TABLE_BUCKETS = 127;
    static const uint32_t MODULE_TABLE_GROWTH = 128;

    // The bytes Lua loads: the bytecode when there is any, else the text.
    static void GetLoadableBytes(const dmLuaDDF::LuaSource* source, const char** bytes, uint32_t* size)
    {
        if (source->m_Bytecode.m_Count != 0)
        {
            *bytes = (const char*)source->m_Bytecode.m_Data;
            *size = source->m_Bytecode.m_Count;
        }
        else
        {
            *bytes = (const char*)source->m_Script.m_Data;
            *size = source->m_Script.m_Count;
        }
    }

    // Carries the arguments into LoadProtected and the compile status back out, since the
    // protected function gets just this one pointer.
    struct Load
    {
        const char* m_Bytes;
        uint32_t m_Size;
        const char* m_Name;
        int m_Status;
    };

    // Returns the chunk or the compile error. Runs protected: the load
    // steps the collector once it has compiled, which may run a finalizer.
    static int LoadProtected(lua_State* L)
    {
        Load* load = (Load*)lua_touserdata(L, 1);
        load->m_Status = luaL_loadbuffer(L, load->m_Bytes, load->m_Size, load->m_Name);
        return 1;
    }

    // The error text of a load that could not run (kept at start-up:
    // making it then could fail the same way).
    static const char LOAD_FAILED[] = "not enough memory to load the chunk";

    // luaL_loadbuffer in a protected step: pushes the chunk (0) or the error
    // message.
    static int LoadBuffer(lua_State* L, const char* bytes, uint32_t size, const char* name)
    {
        // A compile error does not make the protected step fail: the step returns 0 and m_Status
        // holds the non-zero result, with the message on the stack. The branch below is for a step
        // that was itself stopped by an error.
        Load load = {bytes, size, name, LUA_ERRRUN};
        if (PCallStep(L, LoadProtected, &load, 1) == 0)
            return load.m_Status;
        // Swaps the error value for the kept text, so the caller still finds one string on top.
        lua_pop(L, 1);
        PushKeptText(L, LOAD_FAILED);
        return LUA_ERRMEM;
    }

    int LuaLoad(lua_State* L, dmLuaDDF::LuaSource* source)
    {
        const char* bytes;
        uint32_t size;
        GetLoadableBytes(source, &bytes, &size);
        return LoadBuffer(L, bytes, size, source->m_Filename);
    }

    // The arguments and result of the two protected functions below. m_Taken turns true only when
    // the whole list of names was gone through.
    struct GlobalFunctions
    {
        const char* m_FileName;
        const char* const* m_Names;
        uint32_t m_Count;
        int* m_References;
        bool m_Strict;
        bool m_Taken;
    };

    // Takes the global functions of the names into registry references,
    // with raw reads: a globals table may have an __index that raises for
    // names it does not know. Runs protected.
    static int TakeFunctionsProtected(lua_State* L)
    {
        GlobalFunctions* f = (GlobalFunctions*)lua_touserdata(L, 1);
        for (uint32_t i = 0; i < f->m_Count; ++i)
        {
            // taken by an attempt a finalizer stopped
            if (f->m_References[i] != LUA_NOREF)
                continue;
            lua_pushstring(L, f->m_Names[i]);
            lua_rawget(L, LUA_GLOBALSINDEX);
            if (lua_isfunction(L, -1))
            {
                // The reference goes straight into the caller's array, so that a repeated run
                // skips this name and a rollback can find it.
                f->m_References[i] = Ref(L, LUA_REGISTRYINDEX);
                continue;
            }
            if (!lua_isnil(L, -1))
            {
                // A global that is neither nil nor a function ends a strict run with m_Taken still
                // false, which makes TakeGlobalFunctions give back the references already taken.
                // Otherwise it is a warning and the entry stays LUA_NOREF, as it does for a name
                // that is not defined.
                if (f->m_Strict)
                {
                    dmLogError("The global name '%s' in '%s' must be a function.", f->m_Names[i], f->m_FileName);
                    lua_pop(L, 1);
                    return 0;
                }
                dmLogWarning("'%s' is not a function (%s)", f->m_Names[i], f->m_FileName);
            }
            lua_pop(L, 1);
        }
        f->m_Taken = true;
        return 0;
    }

    // Sets the globals of the names to nil (raw). Runs protected.
    static int ClearFunctionsProtected(lua_State* L)
    {
        GlobalFunctions* f = (GlobalFunctions*)lua_touserdata(L, 1);
        for (uint32_t i = 0; i < f->m_Count; ++i)
        {
            lua_pushstring(L, f->m_Names[i]);
            lua_pushnil(L);
            lua_rawset(L, LUA_GLOBALSINDEX);
        }
        return 0;
    }

    // Moves the named globals into references, all or nothing: on false each entry is LUA_NOREF.
    // The globals are cleared even when take is false, so that functions left by a script that
    // failed are not picked up as those of the next one.
    bool TakeGlobalFunctions(lua_State* L, const char* file_name, const char* const* names, uint32_t count, int* references, bool take,
                             bool strict)
    {
        // Must come before the taking, which skips entries that are not LUA_NOREF.
        for (uint32_t i = 0; i < count; ++i)
            references[i] = LUA_NOREF;
        GlobalFunctions functions = {file_name ? file_name : "", names, count, references, strict, false};
        if (take)
            PCallStep(L, TakeFunctionsProtected, &functions, 0);
        // Comes after the taking: from here on the references keep the functions alive.
        PCallStep(L, ClearFunctionsProtected, &functions, 0);
        if (!functions.m_Taken)
        {
            for (uint32_t i = 0; i < count; ++i)
            {
                if (references[i] != LUA_NOREF)
                    Unref(L, LUA_REGISTRYINDEX, references[i]);
                references[i] = LUA_NOREF;
            }
        }
        return functions.m_Taken;
    }

    // Runs the script's chunk with the given instance as the current one, then takes its
    // functions. Returns false if compiling, running or taking failed; the stack height is the
    // same either way.
    bool LoadScriptFunctions(lua_State* L, dmLuaDDF::LuaSource* source, int instance_reference,
                             const char* const* names, uint32_t count, int* references)
    {
        const int top = lua_gettop(L);
        bool ran = false;
        if (LuaLoad(L, source) != 0)
        {
            dmLogError("Error running script: %s", lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        else
        {
            lua_rawgeti(L, LUA_REGISTRYINDEX, instance_reference);
            SetInstance(L);
            ran = PCall(L, 0, 0) == 0;
            // The instance is reset to nil whether or not the chunk failed.
            lua_pushnil(L);
            SetInstance(L);
        }
        const bool ok = TakeGlobalFunctions(L, source->m_Filename, names, count, references, ran, true);
        dmAssert(top == lua_gettop(L));
        (void)top;
        return ok;
    }

    static char* CopyBytes(const char* bytes, uint32_t size)
    {
        // malloc(0) may return null, which the assert would take for a failed allocation.
        char* copy = (char*)malloc(size ? size : 1);
        dmAssert(copy);
        memcpy(copy, bytes, size);
        return copy;
    }

    static char* CopyText(const char* text)
    {
        char* copy = strdup(text ? text : "");
        dmAssert(copy);
        return copy;
    }

    // Frees what the record owns, not the record itself, which lives in the table. The caller must
    // overwrite or drop it afterwards.
    static void FreeModule(Context* context, Module* module)
    {
        if (module->m_Resource && context->m_ResourceFactory)
            dmResource::Release((dmResource::HFactory)context->m_ResourceFactory, module->m_Resource);
        free(module->m_Script);
        free(module->m_Name);
        free(module->m_Filename);
    }

    template <typename T> static void GrowIfFull(dmHashTable64<T>& table)
    {
        // Called before a Put, which needs a free place. A full table of 128 entries grows to 256;
        // the bucket count stays the same.
        if (table.Full())
            table.SetCapacity(MODULE_TABLE_BUCKETS, table.Capacity() + MODULE_TABLE_GROWTH);
    }

    Result AddModule(HContext context, dmLuaDDF::LuaSource* source, const char* name, void* resource, HashValue64 path_hash)
    {
        HashValue64 name_hash = dmHashString64(name);
        Module* existing = context->m_Modules.Get(name_hash);
        // Two names with one hash cannot share the table. This returns before anything is copied
        // or stored, so the resource stays with the caller.
        if (existing && strcmp(existing->m_Name, name) != 0)
        {
            dmLogError("Lua module name hash collision between '%s' and '%s'", existing->m_Name, name);
            return RESULT_MODULE_NAME_COLLISION;
        }

        const char* bytes;
        uint32_t size;
        GetLoadableBytes(source, &bytes, &size);
        Module module;
        module.m_Script = CopyBytes(bytes, size);
        module.m_ScriptSize = size;
        module.m_Name = CopyText(name);
        module.m_Resource = resource;
        module.m_Filename = CopyText(source->m_Filename);

        if (existing)
        {
            // The new record owns the resource it came with.
            if (existing->m_Resource == resource)
                existing->m_Resource = 0;
            FreeModule(context, existing);
            *existing = module;
        }
        else
        {
            GrowIfFull(context->m_Modules);
            context->m_Modules.Put(name_hash, module);
        }
        GrowIfFull(context->m_PathToModule);
        context->m_PathToModule.Put(path_hash, name_hash);
        return RESULT_OK;
    }

    // Tells whether the path was registered with AddModule, not whether Lua has run the module.
    bool ModuleLoaded(HContext context, HashValue64 path_hash)
    {
        return context->m_PathToModule.Get(path_hash) != 0;
    }

    // Compiles the module's bytes and leaves the chunk on the stack. On a
    // compile error logs it and leaves the message instead (keep_error) or
    // nothing.
    static bool LoadModuleChunk(lua_State* L, const Module* module, const char* chunk_name, bool keep_error)
    {
        if (LoadBuffer(L, module->m_Script, module->m_ScriptSize, chunk_name) == 0)
            return true;
        dmLogError("Error running script: %s", lua_tostring(L, -1));
        if (!keep_error)
            lua_pop(L, 1);
        return false;
    }

    // Replaces the bytes of a registered module and runs them again. The new bytes are stored
    // before compiling, so they stay in the record even when compiling or running fails.
    Result ReloadModule(HContext context, dmLuaDDF::LuaSource* source, HashValue64 path_hash)
    {
        lua_State* L = context->m_LuaState;
        DM_LUA_STACK_CHECK(L, 0);
        HashValue64* name_hash = context->m_PathToModule.Get(path_hash);
        Module* module = name_hash ? context->m_Modules.Get(*name_hash) : 0;
        if (!module)
            return RESULT_MODULE_NOT_LOADED;

        const char* bytes;
        uint32_t size;
        GetLoadableBytes(source, &bytes, &size);
        char* script = (char*)realloc(module->m_Script, size ? size : 1);
        dmAssert(script);
        memcpy(script, bytes, size);
        module->m_Script = script;
        module->m_ScriptSize = size;

        if (!LoadModuleChunk(L, module, module->m_Name, false))
            return RESULT_LUA_ERROR;
        // The height below the chunk, to which the stack returns after the call.
        int top = lua_gettop(L) - 1;
        // The chunk gets the module name as its argument, as it does from `require`.
        lua_pushstring(L, module->m_Name);
        if (PCall(L, 1, LUA_MULTRET) != 0)
            return RESULT_LUA_ERROR;
        // Drops however many results the chunk returned; this function does not put them in
        // package.loaded.
        lua_settop(L, top);
        return RESULT_OK;
    }

    static void FreeModuleEntry(Context* context, const HashValue64*, Module* module)
    {
        FreeModule(context, module);
    }

    void ClearModules(HContext context)
    {
        // The records hold plain pointers, so what they own has to be freed before Clear drops
        // them.
        context->m_Modules.Iterate(FreeModuleEntry, context);
        context->m_Modules.Clear();
    }

    // The engine's `require` loader: registered modules only.
    static int LoadModule(lua_State* L)
    {
        size_t length = 0;
        const char* name = luaL_checklstring(L, 1, &length);
        Context* context = GetScriptContext(L);
        // This key has to equal the one AddModule made from the same name with dmHashString64.
        Module* module = context->m_Modules.Get(dmHashBuffer64(name, (uint32_t)length));
        if (!module)
        {
            // A loader that returns a string has not found the module; `require` adds the text to
            // its own error message.
            lua_pushfstring(L, "\n\tno file '%s'", name);
            return 1;
        }
        if (!LoadModuleChunk(L, module, module->m_Filename, true))
            return luaL_error(L, "error loading module '%s'from file '%s':\n\t%s", name, name, lua_tostring(L, -1));
        return 1;
    }

    void InitializeModule(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Has to be done before the first LoadBuffer call that may need the text.
        KeepText(L, LOAD_FAILED);
        lua_getglobal(L, "package");
        if (lua_istable(L, -1))
        {
            // The new list has one entry, so `require` no longer tries package.preload or the file
            // searchers of standard Lua.
            lua_createtable(L, 1, 0);
            lua_pushcfunction(L, LoadModule);
            lua_rawseti(L, -2, 1);
            lua_setfield(L, -2, "loaders");
        }
        lua_pop(L, 1);
    }
}
