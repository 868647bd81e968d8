// Resource types of the render pipeline: "render_scriptc" (a render
// script), "renderc" (a render prototype: the script, the named render
// resources it may use and the one instance the engine runs) and
// "display_profilesc" (named screen profiles).
#define DLIB_LOG_DOMAIN "ENGINE"

#include "engine/engine_render.h"

#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gameobject/gameobject_script.h"
#include "render/display_profiles.h"
#include "render/render_ddf.h"
#include "script/lua_ddf.h"

namespace dmEngine
{
    // "render_scriptc"

    static dmLuaDDF::LuaModule* LoadModule(dmRender::HRenderContext render_context, HResourceFactory factory,
                                           const void* buffer, uint32_t size)
    {
        dmLuaDDF::LuaModule* module = 0;
        if (dmDDF::LoadMessage(buffer, size, dmLuaDDF::LuaModule::m_DDFDescriptor, (void**)&module) != dmDDF::DDF_RESULT_OK)
            return 0;
        // Works on the source inside the loaded message, so it has to happen before a caller hands
        // that source to a render script.
        dmGameObject::PatchLuaBytecode(&module->m_Source);
        if (!dmGameObject::RegisterSubModules(factory, dmRender::GetScriptContext(render_context), module))
        {
            // No caller sees the message after a failure, so it is freed here.
            dmDDF::FreeMessage(module);
            return 0;
        }
        // On success the caller owns the message and must free it, once the script is built and
        // the size is read.
        return module;
    }

    // Counts what the file holds besides the script text: a file of 1000 bytes with 700 bytes of
    // script gives 300. The comparison guards the unsigned subtraction, which would wrap to a huge
    // number if the text were the larger.
    static uint32_t ScriptResourceSize(uint32_t file_size, const dmLuaDDF::LuaModule* module)
    {
        const uint32_t text = module->m_Source.m_Script.m_Count;
        return file_size > text ? file_size - text : 0;
    }

    // Builds a render script from the file's Lua module. The descriptor is filled in only after
    // every step has succeeded, and a module that fails to load or compile into a script is
    // reported as a format error.
    static dmResource::Result RenderScriptCreate(const ResourceCreateParams* params)
    {
        dmRender::HRenderContext render_context = (dmRender::HRenderContext)params->m_Context;
        dmLuaDDF::LuaModule* module = LoadModule(render_context, params->m_Factory, params->m_Buffer, params->m_BufferSize);
        if (!module)
            return dmResource::RESULT_FORMAT_ERROR;
        dmRender::HRenderScript script = dmRender::NewRenderScript(render_context, &module->m_Source);
        // Has to be read before the message is freed, because the length of the script text is
        // stored in it.
        const uint32_t size = ScriptResourceSize(params->m_FileSize, module);
        dmDDF::FreeMessage(module);
        if (!script)
            return dmResource::RESULT_FORMAT_ERROR;
        ResourceDescriptorSetResource(params->m_Resource, script);
        ResourceDescriptorSetResourceSize(params->m_Resource, size);
        return dmResource::RESULT_OK;
    }

    static dmResource::Result RenderScriptDestroy(const ResourceDestroyParams* params)
    {
        dmRender::DeleteRenderScript((dmRender::HRenderContext)params->m_Context,
                                     (dmRender::HRenderScript)ResourceDescriptorGetResource(params->m_Resource));
        return dmResource::RESULT_OK;
    }

    // Reloads into the existing script object, so the pointers that prototypes and their instances
    // hold stay good. A file that can't be loaded is turned down before the script is touched.
    static dmResource::Result RenderScriptRecreate(const ResourceRecreateParams* params)
    {
        dmRender::HRenderContext render_context = (dmRender::HRenderContext)params->m_Context;
        dmLuaDDF::LuaModule* module = LoadModule(render_context, params->m_Factory, params->m_Buffer, params->m_BufferSize);
        if (!module)
            return dmResource::RESULT_FORMAT_ERROR;
        dmRender::HRenderScript script = (dmRender::HRenderScript)ResourceDescriptorGetResource(params->m_Resource);
        const bool ok = dmRender::ReloadRenderScript(render_context, script, &module->m_Source);
        const uint32_t size = ScriptResourceSize(params->m_FileSize, module);
        dmDDF::FreeMessage(module);
        if (!ok)
            return dmResource::RESULT_FORMAT_ERROR;
        // Reached only after a successful reload, so a failed one keeps the old size.
        ResourceDescriptorSetResourceSize(params->m_Resource, size);
        return dmResource::RESULT_OK;
    }

    // "renderc"

    static const char* Extension(const char* path)
    {
        // The text after the last dot counts: "/main/sky.materialc" gives "materialc". A path
        // without a dot gives an empty string, which matches none of the extensions tested here.
        const char* dot = strrchr(path, '.');
        return dot ? dot + 1 : "";
    }

    static bool ResourcePathExtensionIs(const char* path, const char* extension)
    {
        return strcmp(Extension(path), extension) == 0;
    }

    // Judges by the path alone, with an exact and case-sensitive comparison, and doesn't look at
    // the resource. AcquirePrototype turns the invalid type into a load failure.
    dmRender::RenderResourceType ResourcePathToRenderResourceType(const char* path)
    {
        if (ResourcePathExtensionIs(path, "materialc"))
            return dmRender::RENDER_RESOURCE_TYPE_MATERIAL;
        if (ResourcePathExtensionIs(path, "render_targetc"))
            return dmRender::RENDER_RESOURCE_TYPE_RENDER_TARGET;
        if (ResourcePathExtensionIs(path, "computec"))
            return dmRender::RENDER_RESOURCE_TYPE_COMPUTE;
        return dmRender::RENDER_RESOURCE_TYPE_INVALID;
    }

    static void ReleaseRenderResources(dmResource::HFactory factory, dmArray<void*>& resources)
    {
        for (uint32_t i = 0; i < resources.Size(); ++i)
            dmResource::Release(factory, resources[i]);
        // Emptying the array forgets the released pointers, so a second call can't release them
        // twice.
        resources.SetSize(0);
    }

    // Fills 'prototype' from the description: the script, the instance (kept
    // when the prototype has one) and the named resources.
    static dmResource::Result AcquirePrototype(dmResource::HFactory factory, dmRender::HRenderContext render_context,
                                               const void* buffer, uint32_t size, RenderScriptPrototype* prototype)
    {
        // On failure the named resources acquired so far are released here, but the script and the
        // instance may be left set in the prototype. Cleaning those up is the caller's part, and
        // create and recreate do it differently.
        dmRenderDDF::RenderPrototypeDesc* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, dmRenderDDF::RenderPrototypeDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_FORMAT_ERROR;
        // Any other resource type would be taken for a render script.
        if (ResourcePathExtensionIs(desc->m_Script, "render_scriptc") == false)
        {
            dmLogError("The script '%s' of a render prototype must be a render script (.render_scriptc).", desc->m_Script);
            dmDDF::FreeMessage(desc);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        dmResource::Result r = dmResource::Get(factory, desc->m_Script, (void**)&prototype->m_Script);
        if (r != dmResource::RESULT_OK)
        {
            // Null tells the caller that there is no script reference to give back.
            prototype->m_Script = 0;
            dmDDF::FreeMessage(desc);
            return r;
        }
        // A reload arrives with the running instance already set. It is switched to the new script
        // and its named resources are cleared, instead of being replaced by a new instance.
        if (prototype->m_Instance)
        {
            dmRender::SetRenderScriptInstanceRenderScript(prototype->m_Instance, prototype->m_Script);
            dmRender::ClearRenderScriptInstanceRenderResources(prototype->m_Instance);
        }
        else
        {
            // PrototypeReloaded later compares this hash with that of each reloaded resource.
            dmResource::GetPath(factory, prototype->m_Script, &prototype->m_ScriptNameHash);
            prototype->m_Instance = dmRender::NewRenderScriptInstance(render_context, prototype->m_Script);
        }

        const uint32_t count = desc->m_RenderResources.m_ArrayCount;
        // Push needs free capacity and doesn't grow the array, so room for every entry is made up
        // front.
        prototype->m_RenderResources.SetCapacity(count);
        for (uint32_t i = 0; i < count && r == dmResource::RESULT_OK; ++i)
        {
            const char* path = desc->m_RenderResources.m_Data[i].m_Path;
            void* resource = 0;
            r = dmResource::Get(factory, path, &resource);
            if (r != dmResource::RESULT_OK)
                break;
            if (ResourcePathToRenderResourceType(path) == dmRender::RENDER_RESOURCE_TYPE_INVALID)
            {
                dmLogError("Resource extension '%s' not supported.", Extension(path));
                // The type is checked after the resource was fetched, and this one isn't in the
                // array yet, so the clean-up below would miss its reference.
                dmResource::Release(factory, resource);
                r = dmResource::RESULT_NOT_SUPPORTED;
                break;
            }
            prototype->m_RenderResources.Push(resource);
        }
        if (r != dmResource::RESULT_OK)
        {
            ReleaseRenderResources(factory, prototype->m_RenderResources);
            dmDDF::FreeMessage(desc);
            return r;
        }
        // Materials, render targets and compute programs are resource types
        // of the game components, not registered in this build, so no
        // entry gets this far yet.
        dmDDF::FreeMessage(desc);
        return dmResource::RESULT_OK;
    }

    // The callback is registered with the factory and not with one resource, so the name hash
    // picks out the reload of this prototype's script; other reloads are ignored.
    static void PrototypeReloaded(const ResourceReloadedParams* params)
    {
        RenderScriptPrototype* prototype = (RenderScriptPrototype*)params->m_UserData;
        if (ResourceDescriptorGetNameHash(params->m_Resource) == prototype->m_ScriptNameHash)
            dmRender::OnReloadRenderScriptInstance(prototype->m_Instance);
    }

    static dmResource::Result RenderPrototypeCreate(const ResourceCreateParams* params)
    {
        dmRender::HRenderContext render_context = (dmRender::HRenderContext)params->m_Context;
        // AcquirePrototype chooses between making and reusing an instance by m_Instance, so a new
        // prototype has to start with it null.
        RenderScriptPrototype* prototype = new RenderScriptPrototype();
        dmResource::Result r = AcquirePrototype(params->m_Factory, render_context, params->m_Buffer, params->m_BufferSize, prototype);
        if (r != dmResource::RESULT_OK)
        {
            // Loading can fail before either of these was obtained, for example on a malformed
            // description, so each is tested by itself.
            if (prototype->m_Script)
                dmResource::Release(params->m_Factory, prototype->m_Script);
            if (prototype->m_Instance)
                dmRender::DeleteRenderScriptInstance(prototype->m_Instance);
            delete prototype;
            return r;
        }
        // Registering comes after the last step that can fail, so the failure path above has no
        // callback to remove before it deletes the prototype.
        dmResource::RegisterResourceReloadedCallback(params->m_Factory, PrototypeReloaded, prototype);
        ResourceDescriptorSetResource(params->m_Resource, prototype);
        return dmResource::RESULT_OK;
    }

    static dmResource::Result RenderPrototypeDestroy(const ResourceDestroyParams* params)
    {
        RenderScriptPrototype* prototype = (RenderScriptPrototype*)ResourceDescriptorGetResource(params->m_Resource);
        dmResource::Release(params->m_Factory, prototype->m_Script);
        ReleaseRenderResources(params->m_Factory, prototype->m_RenderResources);
        dmRender::DeleteRenderScriptInstance(prototype->m_Instance);
        // The function and the prototype pointer must be the same pair that was registered.
        // Removing them before the delete keeps a later reload from calling back with a freed
        // prototype.
        dmResource::UnregisterResourceReloadedCallback(params->m_Factory, PrototypeReloaded, prototype);
        delete prototype;
        return dmResource::RESULT_OK;
    }

    // Acquires the new content into a temporary prototype while the old references are still held,
    // then moves it into the existing one. The prototype's address doesn't change, so the pointer
    // in Engine::m_RenderScript stays good through a reload.
    static dmResource::Result RenderPrototypeRecreate(const ResourceRecreateParams* params)
    {
        RenderScriptPrototype* prototype = (RenderScriptPrototype*)ResourceDescriptorGetResource(params->m_Resource);
        RenderScriptPrototype next;
        // Lending the running instance makes AcquirePrototype take its reuse branch.
        next.m_Instance = prototype->m_Instance;
        next.m_ScriptNameHash = prototype->m_ScriptNameHash;
        dmResource::Result r = AcquirePrototype(params->m_Factory, (dmRender::HRenderContext)params->m_Context, params->m_Buffer,
                                                params->m_BufferSize, &next);
        if (r != dmResource::RESULT_OK)
        {
            if (next.m_Script)
                dmResource::Release(params->m_Factory, next.m_Script);
            // The instance may already have been switched to the new script, so it is pointed back
            // at the old one, whose reference was kept.
            dmRender::SetRenderScriptInstanceRenderScript(prototype->m_Instance, prototype->m_Script);
            return r;
        }
        // Old references are dropped only now that the new ones are held, so a resource used by
        // both versions keeps at least one reference throughout.
        dmResource::Release(params->m_Factory, prototype->m_Script);
        ReleaseRenderResources(params->m_Factory, prototype->m_RenderResources);
        prototype->m_Script = next.m_Script;
        // The release above left the array empty, so its capacity can also shrink, say from five
        // entries to two, without cutting off live ones.
        prototype->m_RenderResources.SetCapacity(next.m_RenderResources.Size());
        for (uint32_t i = 0; i < next.m_RenderResources.Size(); ++i)
            prototype->m_RenderResources.Push(next.m_RenderResources[i]);
        // The script and resource pointers were handed over without taking further references, so
        // next must not release them.
        return dmResource::RESULT_OK;
    }

    // "display_profilesc"

    static dmRender::HDisplayProfiles LoadDisplayProfiles(const void* buffer, uint32_t size, HashValue64 name_hash)
    {
        dmRenderDDF::DisplayProfiles* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, dmRenderDDF::DisplayProfiles::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return 0;
        dmRender::HDisplayProfiles profiles = dmRender::NewDisplayProfiles();
        dmRender::DisplayProfilesParams params = {desc, name_hash};
        dmRender::SetDisplayProfiles(profiles, params);
        // The description is freed as soon as the profiles are set, so nothing may point into it
        // afterwards.
        dmDDF::FreeMessage(desc);
        return profiles;
    }

    // The name hash of the resource is stored with the profiles' parameters, and an unreadable
    // file is reported as a format error.
    static dmResource::Result DisplayProfilesCreate(const ResourceCreateParams* params)
    {
        dmRender::HDisplayProfiles profiles =
            LoadDisplayProfiles(params->m_Buffer, params->m_BufferSize, ResourceDescriptorGetNameHash(params->m_Resource));
        if (!profiles)
            return dmResource::RESULT_FORMAT_ERROR;
        ResourceDescriptorSetResource(params->m_Resource, profiles);
        return dmResource::RESULT_OK;
    }

    static dmResource::Result DisplayProfilesDestroy(const ResourceDestroyParams* params)
    {
        dmRender::DeleteDisplayProfiles((dmRender::HDisplayProfiles)ResourceDescriptorGetResource(params->m_Resource));
        return dmResource::RESULT_OK;
    }

    // Loads the new profiles before deleting the old, so an unreadable file leaves the old ones in
    // use. Unlike RenderScriptRecreate, it puts a new object into the descriptor instead of
    // updating the existing one.
    static dmResource::Result DisplayProfilesRecreate(const ResourceRecreateParams* params)
    {
        dmRender::HDisplayProfiles profiles =
            LoadDisplayProfiles(params->m_Buffer, params->m_BufferSize, ResourceDescriptorGetNameHash(params->m_Resource));
        if (!profiles)
            return dmResource::RESULT_FORMAT_ERROR;
        dmRender::DeleteDisplayProfiles((dmRender::HDisplayProfiles)ResourceDescriptorGetResource(params->m_Resource));
        ResourceDescriptorSetResource(params->m_Resource, profiles);
        return dmResource::RESULT_OK;
    }

    // The render context is registered as each type's context and comes back to the callbacks as
    // m_Context, so it must be created before this call and outlive the resources of these types.
    // Registration stops at the first failure and returns its result, leaving the types before it
    // registered.
    dmResource::Result RegisterRenderResourceTypes(dmResource::HFactory factory, dmRender::HRenderContext render_context)
    {
        dmResource::Result r = dmResource::RegisterType(factory, "render_scriptc", render_context, 0, RenderScriptCreate, 0,
                                                        RenderScriptDestroy, RenderScriptRecreate);
        if (r != dmResource::RESULT_OK)
            return r;
        r = dmResource::RegisterType(factory, "renderc", render_context, 0, RenderPrototypeCreate, 0, RenderPrototypeDestroy,
                                     RenderPrototypeRecreate);
        if (r != dmResource::RESULT_OK)
            return r;
        return dmResource::RegisterType(factory, "display_profilesc", render_context, 0, DisplayProfilesCreate, 0,
                                        DisplayProfilesDestroy, DisplayProfilesRecreate);
    }
}
