// The render prototype resource type. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_render_prototype.h"

#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/comp_private.h"
#include "gamesys/resources/res_compute.h"
#include "gamesys/resources/res_material.h"
#include "gamesys/resources/res_render_target.h"
#include "render/render_ddf.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    // Builds what a render script runs from: the script, one instance of it and the named render
    // resources it can use. AcquirePrototype serves both create and reload; it takes the
    // references first and changes the script and resources of the instance only when all of them
    // are held. Resources, kinds and names are parallel arrays, where one index means one entry.
    // PrototypeReloaded, registered at create and unregistered at destroy, uses them to update the
    // instance when the script or a listed resource is reloaded. A reload of the description fills
    // a temporary prototype that borrows the running instance, then moves its contents into the
    // existing one.
    static void ReleaseRenderResources(HResourceFactory factory, dmArray<void*>& resources)
    {
        for (uint32_t i = 0; i < resources.Size(); ++i)
            dmResource::Release(factory, resources[i]);
        resources.SetSize(0);
    }

    template <typename T> static void CopyArray(dmArray<T>& to, const dmArray<T>& from)
    {
        // dmArray does not grow on a push, so the capacity has to be set first. Only values are
        // copied: for resource pointers no new reference is taken, and the source's references
        // pass to the target.
        to.SetCapacity(from.Size());
        to.SetSize(0);
        to.PushArray(from.Begin(), from.Size());
    }

    // What the render script's modules see of a render resource.
    static uint64_t RenderResourceValue(void* resource, uint32_t kind)
    {
        switch (kind)
        {
        case dmRender::RENDER_RESOURCE_TYPE_MATERIAL:
            return (uint64_t)(uintptr_t)((MaterialResource*)resource)->m_Material;
        case dmRender::RENDER_RESOURCE_TYPE_RENDER_TARGET:
            return (uint64_t)((RenderTargetResource*)resource)->m_RenderTarget;
        // Every kind other than the two above is read as a ComputeResource, so a new kind needs
        // its own case or its pointer is cast to the wrong type.
        default:
            return (uint64_t)(uintptr_t)((ComputeResource*)resource)->m_Program;
        }
    }

    // Fills prototype from the description: the script, the instance (kept
    // when the prototype has one) and the named resources.
    static dmResource::Result AcquirePrototype(HResourceFactory factory, dmRender::HRenderContext render_context, const char* path,
                                               const void* buffer, uint32_t size, RenderScriptPrototype* prototype)
    {
        dmRenderDDF::RenderPrototypeDesc* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, dmRenderDDF::RenderPrototypeDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return dmResource::RESULT_FORMAT_ERROR;
        // From here on the script reference belongs to the prototype, even if a later step fails.
        // Both callers therefore release m_Script themselves on failure, while the render
        // resources are released in this function.
        dmResource::Result r = dmResource::GetReference(factory, path, "script", desc->m_Script, (void**)&prototype->m_Script);
        if (r != dmResource::RESULT_OK)
        {
            // A null script tells the caller's cleanup that there is no reference to return.
            prototype->m_Script = 0;
            dmDDF::FreeMessage(desc);
            return r;
        }
        // Create arrives without an instance and gets one here, along with the script's path hash
        // that PrototypeReloaded compares against. A reload has filled in both beforehand, so the
        // running instance survives.
        if (!prototype->m_Instance)
        {
            dmResource::GetPath(factory, prototype->m_Script, &prototype->m_ScriptNameHash);
            prototype->m_Instance = dmRender::NewRenderScriptInstance(render_context, prototype->m_Script);
        }

        const uint32_t count = desc->m_RenderResources.m_ArrayCount;
        prototype->m_RenderResources.SetCapacity(count);
        dmArray<uint32_t>& kinds = prototype->m_RenderResourceKinds;
        kinds.SetCapacity(count);
        kinds.SetSize(0);
        // Only references are collected in this loop. If the second of three paths fails, the
        // first resource is released below and the instance has not been given any of them.
        for (uint32_t i = 0; i < count && r == dmResource::RESULT_OK; ++i)
        {
            const char* resource_path = desc->m_RenderResources.m_Data[i].m_Path;
            void* resource = 0;
            r = dmResource::GetReference(factory, path, "render_resources.path", resource_path, &resource);
            if (r != dmResource::RESULT_OK)
                break;
            const uint32_t kind = ResourcePathToRenderResourceType(resource_path);
            // The resource and its kind are pushed together, after the lookup succeeded, to keep
            // the two arrays at the same index.
            prototype->m_RenderResources.Push(resource);
            kinds.Push(kind);
        }
        if (r != dmResource::RESULT_OK)
        {
            ReleaseRenderResources(factory, prototype->m_RenderResources);
            dmDDF::FreeMessage(desc);
            return r;
        }
        // A failed reload leaves the running instance as it was.
        dmRender::SetRenderScriptInstanceRenderScript(prototype->m_Instance, prototype->m_Script);
        // Clearing first removes entries that the new description no longer lists.
        dmRender::ClearRenderScriptInstanceRenderResources(prototype->m_Instance);
        dmArray<HashValue64>& names = prototype->m_RenderResourceNames;
        names.SetCapacity(count);
        names.SetSize(0);
        for (uint32_t i = 0; i < count; ++i)
        {
            names.Push(dmHashString64(desc->m_RenderResources.m_Data[i].m_Name));
            // The instance receives the value from RenderResourceValue, a handle or program, and
            // not the resource itself. That is why PrototypeReloaded has to pass it again when the
            // resource changes.
            dmRender::AddRenderScriptInstanceRenderResource(prototype->m_Instance, names[i],
                                                            RenderResourceValue(prototype->m_RenderResources[i], kinds[i]),
                                                            (dmRender::RenderResourceType)kinds[i]);
        }
        dmDDF::FreeMessage(desc);
        return dmResource::RESULT_OK;
    }

    // Is called for reloaded resources in general, so it first has to find out whether this one
    // concerns the prototype: the script is recognised by its name hash, the render resources by
    // their pointer.
    static void PrototypeReloaded(const ResourceReloadedParams* params)
    {
        RenderScriptPrototype* prototype = (RenderScriptPrototype*)params->m_UserData;
        if (ResourceDescriptorGetNameHash(params->m_Resource) == prototype->m_ScriptNameHash)
            dmRender::OnReloadRenderScriptInstance(prototype->m_Instance);
        // A recreated render target has a new handle.
        void* reloaded = ResourceDescriptorGetResource(params->m_Resource);
        for (uint32_t i = 0; i < prototype->m_RenderResources.Size(); ++i)
        {
            // The loop goes on after a match, because one resource can be listed under several
            // names and each of those entries needs the new value.
            if (prototype->m_RenderResources[i] != reloaded)
                continue;
            const uint32_t kind = prototype->m_RenderResourceKinds[i];
            dmRender::AddRenderScriptInstanceRenderResource(prototype->m_Instance, prototype->m_RenderResourceNames[i],
                                                            RenderResourceValue(reloaded, kind), (dmRender::RenderResourceType)kind);
        }
    }

    dmResource::Result ResRenderPrototypeCreate(const ResourceCreateParams* params)
    {
        dmRender::HRenderContext render_context = (dmRender::HRenderContext)params->m_Context;
        RenderScriptPrototype* prototype = new RenderScriptPrototype();
        dmResource::Result r =
            AcquirePrototype(params->m_Factory, render_context, params->m_Filename, params->m_Buffer, params->m_BufferSize, prototype);
        // How far AcquirePrototype got shows in the members: without a script there is no instance
        // either, while a failed render resource leaves both to be cleaned up here.
        if (r != dmResource::RESULT_OK)
        {
            if (prototype->m_Script)
                dmResource::Release(params->m_Factory, prototype->m_Script);
            if (prototype->m_Instance)
                dmRender::DeleteRenderScriptInstance(prototype->m_Instance);
            delete prototype;
            return r;
        }
        // Registered only after success, so the callback cannot see a half-built prototype. The
        // prototype is the user data, so its address must stay the same until destroy unregisters
        // it.
        dmResource::RegisterResourceReloadedCallback(params->m_Factory, PrototypeReloaded, prototype);
        ResourceDescriptorSetResource(params->m_Resource, prototype);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResRenderPrototypeDestroy(const ResourceDestroyParams* params)
    {
        RenderScriptPrototype* prototype = (RenderScriptPrototype*)ResourceDescriptorGetResource(params->m_Resource);
        dmResource::Release(params->m_Factory, prototype->m_Script);
        ReleaseRenderResources(params->m_Factory, prototype->m_RenderResources);
        dmRender::DeleteRenderScriptInstance(prototype->m_Instance);
        // Must come before the delete, or the next reload would call PrototypeReloaded with a
        // dangling pointer. The function and user data are the same pair that create registered.
        dmResource::UnregisterResourceReloadedCallback(params->m_Factory, PrototypeReloaded, prototype);
        delete prototype;
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResRenderPrototypeRecreate(const ResourceRecreateParams* params)
    {
        RenderScriptPrototype* prototype = (RenderScriptPrototype*)ResourceDescriptorGetResource(params->m_Resource);
        RenderScriptPrototype next;
        // The instance is only borrowed. It makes AcquirePrototype skip creating a new one, and it
        // remains the property of the old prototype.
        next.m_Instance = prototype->m_Instance;
        next.m_ScriptNameHash = prototype->m_ScriptNameHash;
        dmResource::Result r = AcquirePrototype(params->m_Factory, (dmRender::HRenderContext)params->m_Context, params->m_Filename,
                                                params->m_Buffer, params->m_BufferSize, &next);
        if (r != dmResource::RESULT_OK)
        {
            // Just the new script is returned. The render resources were already released in
            // AcquirePrototype, and deleting the instance here would take it from the prototype
            // still in use.
            if (next.m_Script)
                dmResource::Release(params->m_Factory, next.m_Script);
            return r;
        }
        // The old references go only after the new ones are held. A material listed both before
        // and after goes from one reference to two and back to one, so it is not unloaded in
        // between.
        dmResource::Release(params->m_Factory, prototype->m_Script);
        ReleaseRenderResources(params->m_Factory, prototype->m_RenderResources);
        // The contents move into the existing prototype instead of replacing it, because the
        // descriptor and the reload callback both keep its address.
        prototype->m_Script = next.m_Script;
        CopyArray(prototype->m_RenderResources, next.m_RenderResources);
        CopyArray(prototype->m_RenderResourceNames, next.m_RenderResourceNames);
        CopyArray(prototype->m_RenderResourceKinds, next.m_RenderResourceKinds);
        return dmResource::RESULT_OK;
    }
}
