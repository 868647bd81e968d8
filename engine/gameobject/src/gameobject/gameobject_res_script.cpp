// The "scriptc" and "luac" resource types. Created and recreated on the main thread.

#include <string.h>

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/log.h"

#undef DLIB_LOG_DOMAIN
#define DLIB_LOG_DOMAIN "GAMEOBJECT"

#include "ddf/ddf.h"
#include "script/lua_ddf.h"

#include "gameobject/gameobject_private.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_script_private.h"

// The "scriptc" (game-object script) and "luac" (plain Lua module) resource
// types. Both are LuaModule messages.

namespace dmGameObject
{
    // Both script types decode through here, so the Lua source is patched on creation and on
    // recreation alike, before anything else sees it. The message returned belongs to the caller,
    // who frees it with FreeMessage; null means the bytes could not be decoded.
    static dmLuaDDF::LuaModule* DecodeModule(const void* buffer, uint32_t size)
    {
        dmLuaDDF::LuaModule* module = 0;
        if (dmDDF::LoadMessage(buffer, size, dmLuaDDF::LuaModule::m_DDFDescriptor, (void**)&module) != dmDDF::DDF_RESULT_OK)
            return 0;
        PatchLuaBytecode(&module->m_Source);
        return module;
    }

    // A script module whose property declarations point past their values
    // is refused here, before any instance reads them.
    static dmLuaDDF::LuaModule* DecodeScriptModule(const void* buffer, uint32_t size, const char* path)
    {
        dmLuaDDF::LuaModule* module = DecodeModule(buffer, size);
        if (module && !PropertyDeclarationsValid(&module->m_Properties))
        {
            dmLogError("The property declarations of the script %s are damaged.", path);
            dmDDF::FreeMessage(module);
            return 0;
        }
        return module;
    }

    static uint32_t SourceSize(const dmLuaDDF::LuaModule* module)
    {
        return module->m_Source.m_Script.m_Count;
    }

    // The size reported for a resource, leaving out the script source: a 1000-byte file with 700
    // bytes of source counts as 300. The comparison guards the unsigned subtraction, as 100 - 120
    // would wrap to 4294967276 instead of giving 0.
    static uint32_t ResourceSize(uint32_t file_size, const dmLuaDDF::LuaModule* module)
    {
        const uint32_t script = SourceSize(module);
        return file_size > script ? file_size - script : 0;
    }

    // Used by both ScriptCreate and ScriptRecreate. The loaded resources end up in out, and the
    // caller has to see that they are unloaded with UnloadPropertyResources.
    static int32_t LoadModulePropertyResources(HResourceFactory factory, const dmLuaDDF::LuaModule* module,
                                               dmArray<void*>& out)
    {
        return LoadPropertyResources(factory, (const char**)module->m_PropertyResources.m_Data,
                                     module->m_PropertyResources.m_ArrayCount, out);
    }

    // "scriptc"

    static ResourceResult ScriptPreload(const ResourcePreloadParams* params)
    {
        // Damaged property declarations are refused already at this point, so ScriptCreate
        // receives only modules that passed the check and does not repeat it.
        dmLuaDDF::LuaModule* module = DecodeScriptModule(params->m_Buffer, params->m_BufferSize, params->m_Filename);
        if (!module)
            return dmResource::RESULT_FORMAT_ERROR;
        for (uint32_t i = 0; i < module->m_Resources.m_ArrayCount; ++i)
            dmResource::PreloadHint(params->m_HintInfo, module->m_Resources.m_Data[i]);
        // These are the resources that ScriptCreate loads itself through
        // LoadModulePropertyResources; the hints let them be loaded ahead. After this the module
        // travels as preload data and ScriptCreate is responsible for it.
        for (uint32_t i = 0; i < module->m_PropertyResources.m_ArrayCount; ++i)
            dmResource::PreloadHint(params->m_HintInfo, module->m_PropertyResources.m_Data[i]);
        *params->m_PreloadData = module;
        return dmResource::RESULT_OK;
    }

    static ResourceResult ScriptCreate(const ResourceCreateParams* params)
    {
        dmScript::HContext context = (dmScript::HContext)params->m_Context;
        dmLuaDDF::LuaModule* module = (dmLuaDDF::LuaModule*)params->m_PreloadData;
        // The sub modules are registered before the script is made, so that they are known when
        // its code asks for them. Until the resource is set at the end, each failure path must
        // free the module itself.
        if (!RegisterSubModules(params->m_Factory, context, module))
        {
            dmDDF::FreeMessage(module);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        HScript script = NewScript(dmScript::GetLuaState(context), module);
        if (!script)
        {
            dmDDF::FreeMessage(module);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        const int32_t result = LoadModulePropertyResources(params->m_Factory, module, script->m_PropertyResources);
        if (result != dmResource::RESULT_OK)
        {
            // DeleteScript does not take the module with it, so the two are released separately,
            // here as in ScriptDestroy.
            DeleteScript(script);
            dmDDF::FreeMessage(module);
            return (ResourceResult)result;
        }
        ResourceDescriptorSetResource(params->m_Resource, script);
        ResourceDescriptorSetResourceSize(params->m_Resource, ResourceSize(params->m_FileSize, module));
        return dmResource::RESULT_OK;
    }

    static ResourceResult ScriptDestroy(const ResourceDestroyParams* params)
    {
        HScript script = (HScript)ResourceDescriptorGetResource(params->m_Resource);
        // The property resources and the module are reached through the script, so DeleteScript
        // has to come last.
        UnloadPropertyResources(params->m_Factory, script->m_PropertyResources);
        dmDDF::FreeMessage(script->m_LuaModule);
        DeleteScript(script);
        return dmResource::RESULT_OK;
    }

    // Puts new code into the existing script: the HScript and its address stay the same, so
    // holders of the resource need not be told. Only the module and the property resources inside
    // it are exchanged.
    static ResourceResult ScriptRecreate(const ResourceRecreateParams* params)
    {
        dmScript::HContext context = (dmScript::HContext)params->m_Context;
        HScript script = (HScript)ResourceDescriptorGetResource(params->m_Resource);
        dmLuaDDF::LuaModule* module = DecodeScriptModule(params->m_Buffer, params->m_BufferSize, params->m_Filename);
        if (!module)
            return dmResource::RESULT_FORMAT_ERROR;
        // Taken before ReloadScript puts the new module in place, since the old one is freed only
        // at the end, once nothing has failed.
        dmLuaDDF::LuaModule* previous = script->m_LuaModule;
        // The order matters as in ScriptCreate, and the || skips ReloadScript when the sub modules
        // could not be registered. On failure only the new module is freed; previous is left
        // alone.
        if (!RegisterSubModules(params->m_Factory, context, module) || !ReloadScript(script, module))
        {
            dmDDF::FreeMessage(module);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        dmArray<void*> resources;
        // The new resources are loaded into a separate list before the old ones are unloaded, so a
        // resource found in both keeps at least one reference and is not dropped and loaded again.
        // If the load fails, the script keeps its old list and the recreate still reports success.
        if (LoadModulePropertyResources(params->m_Factory, module, resources) == dmResource::RESULT_OK)
        {
            UnloadPropertyResources(params->m_Factory, script->m_PropertyResources);
            dmArray<void*>& kept = script->m_PropertyResources;
            kept.SetSize(0);
            // The capacity is set to the exact number first because dmArray does not grow on Push.
            // The pointers move over with their references, so the local list must not unload
            // them.
            kept.SetCapacity(resources.Size());
            for (uint32_t i = 0; i < resources.Size(); ++i)
                kept.Push(resources[i]);
        }
        dmDDF::FreeMessage(previous);
        ResourceDescriptorSetResourceSize(params->m_Resource, ResourceSize(params->m_FileSize, module));
        return dmResource::RESULT_OK;
    }

    // "luac"

    static uint32_t LuaResourceSize(uint32_t file_size, const dmLuaDDF::LuaModule* module)
    {
        // With a 1000-byte file and 700 bytes of source this gives 300 + 8 = 308.
        return ResourceSize(file_size, module) + 8;
    }

    // This type registers no preload callback, so the bytes are decoded here and not taken from
    // preload data. The code is not run at this point; the module is just stored in a cell that
    // owns it.
    static ResourceResult LuaCreate(const ResourceCreateParams* params)
    {
        dmLuaDDF::LuaModule* module = DecodeModule(params->m_Buffer, params->m_BufferSize);
        if (!module)
            return dmResource::RESULT_FORMAT_ERROR;
        LuaScript* cell = new LuaScript;
        cell->m_LuaModule = module;
        ResourceDescriptorSetResource(params->m_Resource, cell);
        ResourceDescriptorSetResourceSize(params->m_Resource, LuaResourceSize(params->m_FileSize, module));
        return dmResource::RESULT_OK;
    }

    // The cell has to outlive its module here, as the module is reached through it.
    static ResourceResult LuaDestroy(const ResourceDestroyParams* params)
    {
        LuaScript* cell = (LuaScript*)ResourceDescriptorGetResource(params->m_Resource);
        dmDDF::FreeMessage(cell->m_LuaModule);
        delete cell;
        return dmResource::RESULT_OK;
    }

    // Decoding comes first, so a damaged file leaves the loaded module as it was. The cell stays
    // in place and only its module is exchanged.
    static ResourceResult LuaRecreate(const ResourceRecreateParams* params)
    {
        dmLuaDDF::LuaModule* module = DecodeModule(params->m_Buffer, params->m_BufferSize);
        if (!module)
            return dmResource::RESULT_FORMAT_ERROR;
        // Unlike "scriptc", whose type context is a single script context, "luac" is registered
        // with an array of them.
        const dmArray<dmScript::HContext>* contexts = (const dmArray<dmScript::HContext>*)params->m_Context;
        const HashValue64 path_hash = ResourceDescriptorGetNameHash(params->m_Resource);
        // Each context is given the new source under the same path hash. With an empty array
        // nothing is reloaded, but the cell below still receives the new module for later use.
        for (uint32_t i = 0; i < contexts->Size(); ++i)
            dmScript::ReloadModule((*contexts)[i], &module->m_Source, path_hash);
        LuaScript* cell = (LuaScript*)ResourceDescriptorGetResource(params->m_Resource);
        dmDDF::FreeMessage(cell->m_LuaModule);
        cell->m_LuaModule = module;
        ResourceDescriptorSetResourceSize(params->m_Resource, LuaResourceSize(params->m_FileSize, module));
        return dmResource::RESULT_OK;
    }

    // Finds the context by the hash of the extension and asserts that it is there, because the
    // callbacks cast and use it without a check of their own.
    static void* TypeContext(HResourceTypeContext ctx, const char* extension)
    {
        void* context = ResourceTypeContextGetContextByHash(ctx, dmHashString64(extension));
        dmAssertMsg(context, "context");
        return context;
    }

    static ResourceResult RegisterScriptType(HResourceTypeContext ctx, HResourceType type)
    {
        return dmResource::SetupType(ctx, type, TypeContext(ctx, "scriptc"), ScriptPreload, ScriptCreate, 0,
                                     ScriptDestroy, ScriptRecreate);
    }

    // The first 0 leaves out the preload callback, which is why LuaCreate and LuaRecreate both
    // decode the buffer themselves.
    static ResourceResult RegisterLuaType(HResourceTypeContext ctx, HResourceType type)
    {
        return dmResource::SetupType(ctx, type, TypeContext(ctx, "luac"), 0, LuaCreate, 0, LuaDestroy, LuaRecreate);
    }

    // Each type needs a block of its own, and a static one: the resource system keeps the creator
    // in it after registration. Sharing one block would let the second type overwrite the first.
    alignas(16) static uint8_t g_ScriptTypeStorage[128];
    alignas(16) static uint8_t g_LuaTypeStorage[128];
}

void ResourceTypeScript()
{
    ResourceRegisterTypeCreatorDesc(dmGameObject::g_ScriptTypeStorage, sizeof(dmGameObject::g_ScriptTypeStorage),
                                    "scriptc", dmGameObject::RegisterScriptType, 0);
}

void ResourceTypeLua()
{
    ResourceRegisterTypeCreatorDesc(dmGameObject::g_LuaTypeStorage, sizeof(dmGameObject::g_LuaTypeStorage), "luac",
                                    dmGameObject::RegisterLuaType, 0);
}
