// The "guic" and "gui_scriptc" resource types: a scene description with
// every resource it names, and a GUI script built from a Lua module. A
// reloaded scene keeps its record's address, so components built on it
// keep pointing at it.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_gui.h"

#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gameobject/gameobject_script.h"
#include "gamesys/resources/res_font.h"
#include "gamesys/resources/res_material.h"
#include "render/material_ddf.h"
#include "script/lua_ddf.h"
#include "resource/reference_fields.h"

namespace dmGameSystem
{
    // The two contexts that the "gui_scriptc" callbacks need, packed together because a resource
    // type carries a single context pointer. ResourceTypeGuiScript_Register allocates it and
    // ResourceTypeGuiScript_Unregister deletes it; the handles inside are only borrowed.
    struct GuiScriptTypeContext
    {
        dmGui::HContext    m_GuiContext;
        dmScript::HContext m_ScriptContext;
    };

    // Edits the decoded nodes in place, so later readers of the description see the adjusted
    // sizes.
    static void FixNodeSizes(dmGuiDDF::NodeDesc* nodes, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            dmGuiDDF::NodeDesc& n = nodes[i];
            if (n.m_SizeMode != dmGuiDDF::NodeDesc::SIZE_MODE_AUTO)
                continue;
            // Each axis is handled alone and only an exact zero is replaced: an auto-sized node of
            // 0 x 64 becomes 1 x 64. A node with another size mode keeps its zero.
            if (n.m_Size.m_X == 0.0f)
                n.m_Size.m_X = 1.0f;
            if (n.m_Size.m_Y == 0.0f)
                n.m_Size.m_Y = 1.0f;
        }
    }

    // Layouts carry node lists of their own, so they need the same pass as the scene's main list.
    void FixAutoSizes(dmGuiDDF::SceneDesc* desc)
    {
        FixNodeSizes(desc->m_Nodes.m_Data, desc->m_Nodes.m_ArrayCount);
        for (uint32_t i = 0; i < desc->m_Layouts.m_ArrayCount; ++i)
            FixNodeSizes(desc->m_Layouts.m_Data[i].m_Nodes.m_Data, desc->m_Layouts.m_Data[i].m_Nodes.m_ArrayCount);
    }

    // Preload and reload both decode here, so neither can miss the size adjustment. The caller
    // owns the result until Acquire stores it in a record; null means the buffer could not be
    // decoded.
    static dmGuiDDF::SceneDesc* DecodeScene(const void* buffer, uint32_t size)
    {
        dmGuiDDF::SceneDesc* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, dmGuiDDF::SceneDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return 0;
        FixAutoSizes(desc);
        return desc;
    }

    // The hash includes the dot: "/ui/main.fontc" is hashed as ".fontc". Code that compares
    // against m_ResourceTypes must hash the dot too. A path with no dot hashes as an empty string.
    static HashValue64 ExtensionHash(const char* path)
    {
        const char* dot = strrchr(path, '.');
        return dmHashString64(dot ? dot : "");
    }

    // Iterate callback for m_Resources, with the factory as its context. It leaves the entry in
    // the table, so the caller must clear the table afterwards.
    static void ReleaseNamed(ResourceFactory* factory, const HashValue64*, void** resource)
    {
        dmResource::Release(factory, *resource);
    }

    // Iterate callback for MoveTable: the context is the destination table, which must already
    // have room for the entry.
    template <typename T> static void PutEntry(dmHashTable64<T>* target, const HashValue64* key, T* value)
    {
        target->Put(*key, *value);
    }

    // Gives back everything a record holds and leaves it empty but allocated. It copes with a
    // half-filled record from a failed Acquire, and a second call on the same record finds nothing
    // to release. ResGuiSceneRecreate relies on both.
    static void Release(HResourceFactory factory, GuiSceneResource* r)
    {
        for (uint32_t i = 0; i < r->m_ParticlePrototypes.Size(); ++i)
            dmResource::Release(factory, r->m_ParticlePrototypes[i]);
        for (uint32_t i = 0; i < r->m_FontMaps.Size(); ++i)
            dmResource::Release(factory, r->m_FontMaps[i]);
        for (uint32_t i = 0; i < r->m_Materials.Size(); ++i)
            dmResource::Release(factory, r->m_Materials[i]);
        for (uint32_t i = 0; i < r->m_GuiTextureSets.Size(); ++i)
            dmResource::Release(factory, r->m_GuiTextureSets[i].m_Resource);
        // The references are dropped while the table still lists them; clearing it first would
        // lose the pointers.
        r->m_Resources.Iterate(ReleaseNamed, factory);
        r->m_Resources.Clear();
        r->m_ResourceTypes.Clear();
        if (r->m_Script)
            dmResource::Release(factory, r->m_Script);
        if (r->m_SceneDesc)
            dmDDF::FreeMessage(r->m_SceneDesc);
        // Pairs with the strdup in Acquire. The path is null when Acquire failed before reaching
        // it, which free accepts.
        free(r->m_Path);
        if (r->m_Material)
            dmResource::Release(factory, r->m_Material);
        // From here on the record is reset, so that it can be refilled by MoveInto or released
        // again without dropping a reference twice.
        r->m_ParticlePrototypes.SetSize(0);
        r->m_FontMaps.SetSize(0);
        r->m_FontMapPaths.SetSize(0);
        r->m_Materials.SetSize(0);
        r->m_GuiTextureSets.SetSize(0);
        r->m_Script = 0;
        r->m_SceneDesc = 0;
        r->m_Path = 0;
        r->m_Material = 0;
    }

    // Fills the record from the description (kept by it); what was acquired
    // before a failure stays in the record for the caller to release.
    static dmResource::Result Acquire(HResourceFactory factory, dmGui::HContext gui_context, dmGuiDDF::SceneDesc* desc,
                                      const char* path, GuiSceneResource* r)
    {
        // Stored before anything can fail, so that the caller's Release also frees the description
        // on each error path.
        r->m_SceneDesc = desc;
        dmResource::Result result = dmResource::GetReference(factory, path, "material", desc->m_Material, (void**)&r->m_Material);
        if (result != dmResource::RESULT_OK)
            return result;
        // The material is already held at this point; returning leaves it in the record for the
        // caller's Release.
        if (dmRender::GetMaterialVertexSpace(r->m_Material->m_Material) != dmRenderDDF::MaterialDesc::VERTEX_SPACE_WORLD)
        {
            dmLogError("Failed to create Gui component. This component only supports materials with the Vertex Space property set "
                       "to 'vertex-space-world'");
            return dmResource::RESULT_NOT_SUPPORTED;
        }
        // A scene may have no script: a null or empty name leaves m_Script null, which Release
        // checks for.
        if (desc->m_Script && desc->m_Script[0])
        {
            result = dmResource::GetReference(factory, path, "script", desc->m_Script, (void**)&r->m_Script);
            if (result != dmResource::RESULT_OK)
                return result;
        }

        const uint32_t resource_count = desc->m_Resources.m_ArrayCount;
        // About three entries per bucket, with at least one bucket: 10 resources give 3 buckets,
        // while 2 or none give 1. Without the minimum, a short list would ask for a table with
        // zero buckets.
        const uint32_t buckets = resource_count / 3 > 0 ? resource_count / 3 : 1;
        r->m_Resources.SetCapacity(buckets, resource_count);
        r->m_ResourceTypes.SetCapacity(buckets, resource_count);
        for (uint32_t i = 0; i < resource_count; ++i)
        {
            const dmGuiDDF::ResourceDesc& d = desc->m_Resources.m_Data[i];
            void* resource = 0;
            result = dmResource::GetReference(factory, path, "resources.path", d.m_Path, &resource);
            if (result != dmResource::RESULT_OK)
                return result;
            // The key is the hash of the name the scene gives the resource, not of its path, so
            // one file may be listed under several names. Each listing then holds its own
            // reference.
            const HashValue64 name = dmHashString64(d.m_Name);
            // A name listed twice keeps the later resource; the earlier is released.
            if (void** earlier = r->m_Resources.Get(name))
                dmResource::Release(factory, *earlier);
            r->m_Resources.Put(name, resource);
            // Shares its key with m_Resources, so a repeated name also ends up with the later
            // resource's extension.
            r->m_ResourceTypes.Put(name, ExtensionHash(d.m_Path));
        }

        // Room for the whole list is reserved up front here and for the arrays below, because Push
        // does not grow a dmArray.
        r->m_ParticlePrototypes.SetCapacity(desc->m_Particlefxs.m_ArrayCount);
        for (uint32_t i = 0; i < desc->m_Particlefxs.m_ArrayCount; ++i)
        {
            dmParticle::HPrototype prototype = 0;
            result = dmResource::GetReference(factory, path, "particlefxs.particlefx", desc->m_Particlefxs.m_Data[i].m_Particlefx,
                                              (void**)&prototype);
            // Each reference is pushed only after it succeeds, so on failure the array holds just
            // the ones that must be released.
            if (result != dmResource::RESULT_OK)
                return result;
            r->m_ParticlePrototypes.Push(prototype);
        }

        r->m_FontMaps.SetCapacity(desc->m_Fonts.m_ArrayCount);
        r->m_FontMapPaths.SetCapacity(desc->m_Fonts.m_ArrayCount);
        for (uint32_t i = 0; i < desc->m_Fonts.m_ArrayCount; ++i)
        {
            FontResource* font = 0;
            result = dmResource::GetReference(factory, path, "fonts.font", desc->m_Fonts.m_Data[i].m_Font, (void**)&font);
            if (result != dmResource::RESULT_OK)
                return result;
            r->m_FontMaps.Push(font);
            // Pushed together with the font, so index i in m_FontMapPaths always describes index i
            // in m_FontMaps. Keep the two pushes paired.
            r->m_FontMapPaths.Push(dmResource::GetCanonicalPathHash(desc->m_Fonts.m_Data[i].m_Font));
        }

        r->m_Materials.SetCapacity(desc->m_Materials.m_ArrayCount);
        for (uint32_t i = 0; i < desc->m_Materials.m_ArrayCount; ++i)
        {
            MaterialResource* material = 0;
            result =
                dmResource::GetReference(factory, path, "materials.material", desc->m_Materials.m_Data[i].m_Material, (void**)&material);
            if (result != dmResource::RESULT_OK)
                return result;
            r->m_Materials.Push(material);
        }

        HResourceType texture_set_type = 0;
        // Looked up once, before the loop, and by extension without a dot, unlike the strings
        // hashed by ExtensionHash.
        result = dmResource::GetTypeFromExtension(factory, "texturesetc", &texture_set_type);
        if (result != dmResource::RESULT_OK)
            return result;
        r->m_GuiTextureSets.SetCapacity(desc->m_Textures.m_ArrayCount);
        for (uint32_t i = 0; i < desc->m_Textures.m_ArrayCount; ++i)
        {
            void* texture = 0;
            result = dmResource::GetReference(factory, path, "textures.texture", desc->m_Textures.m_Data[i].m_Texture, &texture);
            if (result != dmResource::RESULT_OK)
                return result;
            HResourceType type = 0;
            dmResource::GetType(factory, texture, &type);
            // A texture entry may name a texture set or another kind of resource. Both are kept as
            // an untyped pointer, and the flag tells users which cast is right.
            r->m_GuiTextureSets.Push({texture, type == texture_set_type});
        }

        // A copy is needed because on a reload from memory the path is the old record's own
        // m_Path, which is freed once this function has succeeded.
        r->m_Path = strdup(path);
        r->m_GuiContext = gui_context;
        return dmResource::RESULT_OK;
    }

    // An estimate for resource accounting: the file size plus fixed amounts per reference and the
    // record itself. A 1000 byte file with 2 fonts, 3 texture entries and 1 particle effect gives
    // 1000 + 16 + 48 + 8 = 1072, plus the size of the record.
    static uint32_t SceneSize(uint32_t file_size, const GuiSceneResource* r)
    {
        return file_size + 8 * r->m_FontMaps.Size() + 16 * r->m_GuiTextureSets.Size() + 8 * r->m_ParticlePrototypes.Size() +
               (uint32_t)sizeof(GuiSceneResource);
    }

    // Decodes the scene and hints at resources it names, so that loading them can start before
    // ResGuiSceneCreate asks for them. The hints take no references; those come from Acquire. The
    // description is handed on through m_PreloadData.
    static dmResource::Result ResGuiScenePreload(const ResourcePreloadParams* params)
    {
        dmGuiDDF::SceneDesc* desc = DecodeScene(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_FORMAT_ERROR;
        dmResource::PreloadHint(params->m_HintInfo, desc->m_Material);
        // The same test as in Acquire, so no hint is made for an absent script.
        if (desc->m_Script && desc->m_Script[0])
            dmResource::PreloadHint(params->m_HintInfo, desc->m_Script);
        for (uint32_t i = 0; i < desc->m_Fonts.m_ArrayCount; ++i)
            dmResource::PreloadHint(params->m_HintInfo, desc->m_Fonts.m_Data[i].m_Font);
        for (uint32_t i = 0; i < desc->m_Textures.m_ArrayCount; ++i)
            dmResource::PreloadHint(params->m_HintInfo, desc->m_Textures.m_Data[i].m_Texture);
        for (uint32_t i = 0; i < desc->m_Particlefxs.m_ArrayCount; ++i)
            dmResource::PreloadHint(params->m_HintInfo, desc->m_Particlefxs.m_Data[i].m_Particlefx);
        for (uint32_t i = 0; i < desc->m_Resources.m_ArrayCount; ++i)
            dmResource::PreloadHint(params->m_HintInfo, desc->m_Resources.m_Data[i].m_Path);
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    // Takes over the preloaded description: it ends up in the record on success and is freed along
    // with it on failure.
    static dmResource::Result ResGuiSceneCreate(const ResourceCreateParams* params)
    {
        GuiSceneResource* r = new GuiSceneResource();
        dmResource::Result result = Acquire(params->m_Factory, (dmGui::HContext)params->m_Context,
                                            (dmGuiDDF::SceneDesc*)params->m_PreloadData, params->m_Filename, r);
        if (result != dmResource::RESULT_OK)
        {
            // Drops whatever Acquire got hold of before it failed, the description included, so
            // only the bare record is left to delete.
            Release(params->m_Factory, r);
            delete r;
            return result;
        }
        ResourceDescriptorSetResource(params->m_Resource, r);
        ResourceDescriptorSetResourceSize(params->m_Resource, SceneSize(params->m_FileSize, r));
        return dmResource::RESULT_OK;
    }

    static dmResource::Result ResGuiSceneDestroy(const ResourceDestroyParams* params)
    {
        GuiSceneResource* r = (GuiSceneResource*)ResourceDescriptorGetResource(params->m_Resource);
        Release(params->m_Factory, r);
        delete r;
        return dmResource::RESULT_OK;
    }

    // Hands the elements over without touching reference counts. Emptying the source is what
    // transfers ownership: a later Release of that record finds nothing in the array.
    template <typename T> static void MoveArray(dmArray<T>& from, dmArray<T>& to)
    {
        to.SetSize(0);
        to.SetCapacity(from.Size());
        to.PushArray(from.Begin(), from.Size());
        from.SetSize(0);
    }

    // The table counterpart of MoveArray. Entries are copied one by one through PutEntry, then the
    // source is cleared so that each reference has a single owner.
    template <typename T> static void MoveTable(dmHashTable64<T>& from, dmHashTable64<T>& to)
    {
        to.Clear();
        // Sized from the source's capacity with the same three-per-bucket rule and minimum of one
        // as in Acquire, so every entry fits.
        to.SetCapacity(from.Capacity() / 3 > 0 ? from.Capacity() / 3 : 1, from.Capacity());
        from.Iterate(PutEntry<T>, &to);
        from.Clear();
    }

    // Moves all ownership from one record to another while the destination keeps its address. The
    // destination must have been released first, since its plain pointers are overwritten without
    // being freed. A new owning field in the record must be added here, in Acquire and in Release.
    static void MoveInto(GuiSceneResource* from, GuiSceneResource* to)
    {
        to->m_SceneDesc = from->m_SceneDesc;
        to->m_Script = from->m_Script;
        MoveArray(from->m_FontMaps, to->m_FontMaps);
        MoveArray(from->m_FontMapPaths, to->m_FontMapPaths);
        MoveArray(from->m_GuiTextureSets, to->m_GuiTextureSets);
        MoveArray(from->m_ParticlePrototypes, to->m_ParticlePrototypes);
        MoveArray(from->m_Materials, to->m_Materials);
        to->m_Path = from->m_Path;
        to->m_GuiContext = from->m_GuiContext;
        to->m_Material = from->m_Material;
        MoveTable(from->m_Resources, to->m_Resources);
        MoveTable(from->m_ResourceTypes, to->m_ResourceTypes);
        // The moved pointers are cleared so that releasing the source cannot free what the
        // destination now owns.
        from->m_SceneDesc = 0;
        from->m_Script = 0;
        from->m_Path = 0;
        from->m_Material = 0;
    }

    // Builds the new scene in a temporary record and swaps it in only when complete. If decoding
    // or any reference fails, the live record has not been touched and the old scene goes on
    // working.
    static dmResource::Result ResGuiSceneRecreate(const ResourceRecreateParams* params)
    {
        dmGuiDDF::SceneDesc* desc = DecodeScene(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_FORMAT_ERROR;
        GuiSceneResource* r = (GuiSceneResource*)ResourceDescriptorGetResource(params->m_Resource);
        GuiSceneResource fresh{};
        // A replacement from memory has no file name: the scene keeps its path.
        const char* path = params->m_Filename ? params->m_Filename : r->m_Path;
        // The new references are taken while the old ones are still held, so a resource used by
        // both versions never drops to zero references in between.
        dmResource::Result result = Acquire(params->m_Factory, (dmGui::HContext)params->m_Context, desc, path, &fresh);
        if (result != dmResource::RESULT_OK)
        {
            Release(params->m_Factory, &fresh);
            return result;
        }
        // Only now may the old contents go. This also frees r->m_Path, which path may point to, so
        // path must not be used after this line.
        Release(params->m_Factory, r);
        MoveInto(&fresh, r);
        // Everything has been moved out, so this releases no resource; it just leaves the
        // temporary record empty.
        Release(params->m_Factory, &fresh);
        ResourceDescriptorSetResourceSize(params->m_Resource, SceneSize(params->m_FileSize, r));
        return dmResource::RESULT_OK;
    }

    // "gui_scriptc"

    static dmLuaDDF::LuaModule* DecodeModule(const void* buffer, uint32_t size)
    {
        dmLuaDDF::LuaModule* module = 0;
        if (dmDDF::LoadMessage(buffer, size, dmLuaDDF::LuaModule::m_DDFDescriptor, (void**)&module) != dmDDF::DDF_RESULT_OK)
            return 0;
        // Patches the source inside the message, before either ResGuiScriptCreate or
        // ResGuiScriptRecreate hands it to the GUI script.
        dmGameObject::PatchLuaBytecode(&module->m_Source);
        return module;
    }

    // The decoded module goes to ResGuiScriptCreate through m_PreloadData, and that function frees
    // it.
    static dmResource::Result ResGuiScriptPreload(const ResourcePreloadParams* params)
    {
        dmLuaDDF::LuaModule* module = DecodeModule(params->m_Buffer, params->m_BufferSize);
        if (!module)
            return dmResource::RESULT_FORMAT_ERROR;
        // Module names and resource paths are parallel lists; bounding the index by both counts
        // keeps it inside the shorter one if they differ.
        for (uint32_t i = 0; i < module->m_Modules.m_ArrayCount && i < module->m_Resources.m_ArrayCount; ++i)
            dmResource::PreloadHint(params->m_HintInfo, module->m_Resources.m_Data[i]);
        *params->m_PreloadData = module;
        return dmResource::RESULT_OK;
    }

    // The resource is the script handle itself, with no record around it. The module message is
    // needed only during this call and is freed on every path.
    static dmResource::Result ResGuiScriptCreate(const ResourceCreateParams* params)
    {
        GuiScriptTypeContext* context = (GuiScriptTypeContext*)params->m_Context;
        dmLuaDDF::LuaModule* module = (dmLuaDDF::LuaModule*)params->m_PreloadData;
        // Stays in force unless every step succeeds, so a failed submodule registration and a
        // rejected source report the same error.
        dmResource::Result result = dmResource::RESULT_FORMAT_ERROR;
        // Submodules are registered before the source is set, so that they are in place for the
        // script that requires them.
        if (dmGameObject::RegisterSubModules(params->m_Factory, context->m_ScriptContext, module))
        {
            dmGui::HScript script = dmGui::NewScript(context->m_GuiContext);
            if (dmGui::SetScript(script, &module->m_Source) == dmGui::RESULT_OK)
            {
                const uint32_t source = module->m_Source.m_Script.m_Count;
                ResourceDescriptorSetResource(params->m_Resource, script);
                // The source length is taken off the file size: a 5000 byte file with 4200 bytes
                // of source reports 800. Both are unsigned, so without the comparison a source at
                // least as long as the file could wrap round to a huge size.
                ResourceDescriptorSetResourceSize(params->m_Resource, params->m_FileSize > source ? params->m_FileSize - source : 0);
                result = dmResource::RESULT_OK;
            }
            else
            {
                // The script was never attached to the resource descriptor, so nothing else would
                // delete it.
                dmGui::DeleteScript(script);
            }
        }
        dmDDF::FreeMessage(module);
        return result;
    }

    static dmResource::Result ResGuiScriptDestroy(const ResourceDestroyParams* params)
    {
        dmGui::DeleteScript((dmGui::HScript)ResourceDescriptorGetResource(params->m_Resource));
        return dmResource::RESULT_OK;
    }

    // Loads the new source into the existing script, so scenes that hold the handle need not be
    // updated. There is no preload step on this path, hence the decoding here.
    static dmResource::Result ResGuiScriptRecreate(const ResourceRecreateParams* params)
    {
        GuiScriptTypeContext* context = (GuiScriptTypeContext*)params->m_Context;
        dmLuaDDF::LuaModule* module = DecodeModule(params->m_Buffer, params->m_BufferSize);
        if (!module)
            return dmResource::RESULT_FORMAT_ERROR;
        dmGui::HScript script = (dmGui::HScript)ResourceDescriptorGetResource(params->m_Resource);
        dmResource::Result result = dmResource::RESULT_FORMAT_ERROR;
        // The order matters: if the submodules cannot be registered, SetScript is not called and
        // the script keeps its current source.
        if (dmGameObject::RegisterSubModules(params->m_Factory, context->m_ScriptContext, module) &&
            dmGui::SetScript(script, &module->m_Source) == dmGui::RESULT_OK)
            result = dmResource::RESULT_OK;
        dmDDF::FreeMessage(module);
        return result;
    }

    // The scene type uses the GUI context directly as its type context, and Acquire later stores
    // it in each record. A missing context is a setup error and stops at the assert.
    static ResourceResult ResourceTypeGui_Register(HResourceTypeContext ctx, HResourceType type)
    {
        void* gui_context = ResourceTypeContextGetContextByHash(ctx, dmHashString64("guic"));
        dmAssert(gui_context && "the GUI context is registered as 'guic'");
        return dmResource::SetupType(ctx, type, gui_context, ResGuiScenePreload, ResGuiSceneCreate, 0, ResGuiSceneDestroy,
                                     ResGuiSceneRecreate);
    }

    // Needs two contexts: the script context registered under this type's own name and the GUI
    // context registered under "guic". Both must be registered before this type; if either is
    // missing, registration fails with a logged error.
    static ResourceResult ResourceTypeGuiScript_Register(HResourceTypeContext ctx, HResourceType type)
    {
        void* script_context = ResourceTypeContextGetContextByHash(ctx, dmHashString64("gui_scriptc"));
        if (!script_context)
        {
            dmLogError("Missing resource context 'gui_scriptc' when registering resource type 'gui_scriptc'");
            return dmResource::RESULT_INVAL;
        }
        void* gui_context = ResourceTypeContextGetContextByHash(ctx, dmHashString64("guic"));
        if (!gui_context)
        {
            dmLogError("Missing resource context 'guic' when registering resource type 'gui_scriptc'");
            return dmResource::RESULT_INVAL;
        }
        // Allocated only after both lookups have succeeded, so the early returns have nothing to
        // free.
        GuiScriptTypeContext* context = new GuiScriptTypeContext{(dmGui::HContext)gui_context, (dmScript::HContext)script_context};
        return dmResource::SetupType(ctx, type, context, ResGuiScriptPreload, ResGuiScriptCreate, 0, ResGuiScriptDestroy,
                                     ResGuiScriptRecreate);
    }

    // Frees the pair allocated at registration. The GUI and script contexts themselves belong to
    // whoever registered them.
    static ResourceResult ResourceTypeGuiScript_Unregister(HResourceTypeContext, HResourceType type)
    {
        delete (GuiScriptTypeContext*)ResourceTypeGetContext(type);
        return dmResource::RESULT_OK;
    }

    // Static memory for the type descriptors, one block per type because each must stay in place
    // after the registering function returns. The size is passed along with the block.
    alignas(16) static uint8_t g_GuiTypeStorage[128];
    alignas(16) static uint8_t g_GuiScriptTypeStorage[128];
}

// Makes the scene type known under "guic". There is no unregister function, since its context is
// borrowed and nothing was allocated for it.
void ResourceTypeGui()
{
    ResourceRegisterTypeCreatorDesc(dmGameSystem::g_GuiTypeStorage, sizeof(dmGameSystem::g_GuiTypeStorage), "guic",
                                    dmGameSystem::ResourceTypeGui_Register, 0);
}

// Unlike the scene type, this one passes an unregister function, because its registration
// allocates a GuiScriptTypeContext.
void ResourceTypeGuiScript()
{
    ResourceRegisterTypeCreatorDesc(dmGameSystem::g_GuiScriptTypeStorage, sizeof(dmGameSystem::g_GuiScriptTypeStorage), "gui_scriptc",
                                    dmGameSystem::ResourceTypeGuiScript_Register, dmGameSystem::ResourceTypeGuiScript_Unregister);
}
