// GUI scenes: creation, resources, textures and dynamic textures. Main thread.

#include <new>
#include <stdlib.h>
#include <string.h>

#include "dlib/hash.h"
#include "image/image.h"
#include "gui/gui_private.h"

namespace dmGui
{
    const HashValue64 DEFAULT_LAYOUT = dmHashString64("");

    // Fields not set below stay zero, so the callbacks start as null; the texture and resource
    // functions test each one before calling it. The texture, material, font, particle and layer
    // limits become fixed table capacities, and the Add functions return an error instead of
    // raising them.
    void SetDefaultNewSceneParams(NewSceneParams* params)
    {
        memset(params, 0, sizeof(*params));
        params->m_MaxNodes = 512;
        params->m_MaxAnimations = 128;
        params->m_MaxDynamicTextures = 32;
        params->m_MaxTextures = 32;
        params->m_MaxMaterials = 8;
        params->m_MaxFonts = 4;
        params->m_MaxParticlefxs = 128;
        params->m_MaxLayers = 256;
    }

    // The hash slots number about two thirds of the capacity, plus one so that there is at least
    // one: 32 entries get 22 slots and 4 get 3. A capacity of 0 leaves the table unsized, which
    // NewDynamicTexture tests for.
    template <typename T> static void SizeTable(dmHashTable64<T>& table, uint32_t capacity)
    {
        if (capacity > 0)
            table.SetCapacity(capacity * 2 / 3 + 1, capacity);
    }

    // The scene lives in Lua userdata, so it can serve as the script instance, and Lua owns its
    // memory. The registry reference keeps it from being collected until DeleteScene. Lua
    // references come first, then the tables, then the first layer and layout that need them, and
    // last the script instance, when the fields are filled in. The Lua stack ends at the height it
    // started with.
    HScene NewScene(HContext context, const NewSceneParams* params)
    {
        lua_State* L = context->m_LuaState;
        int top = lua_gettop(L);
        (void)top;

        Scene* scene = (Scene*)dmScript::NewUserData(L, sizeof(Scene));
        memset((void*)scene, 0, sizeof(Scene));
        new (scene) Scene();
        // Set by hand, because zeroed memory does not mean "no reference": LUA_NOREF is not 0.
        scene->m_InstanceReference = LUA_NOREF;
        scene->m_DataReference = LUA_NOREF;
        scene->m_ContextTableReference = LUA_NOREF;

        if (context->m_Scenes.Full())
            context->m_Scenes.OffsetCapacity(32);
        context->m_Scenes.Push(scene);

        // Ref pops the value it stores, so a copy is pushed and the userdata itself stays on the
        // stack for lua_setmetatable and SetInstance below.
        lua_pushvalue(L, -1);
        scene->m_InstanceReference = dmScript::Ref(L, LUA_REGISTRYINDEX);
        dmScript::NewTable(L);
        scene->m_ContextTableReference = dmScript::Ref(L, LUA_REGISTRYINDEX);
        dmScript::NewTable(L);
        scene->m_DataReference = dmScript::Ref(L, LUA_REGISTRYINDEX);

        scene->m_Context = context;
        scene->m_UserData = params->m_UserData;
        // The whole parameter struct is copied, so the caller's own may go after this call, but
        // what its pointers lead to has to live on.
        scene->m_Callbacks = *params;
        scene->m_AdjustReference = params->m_AdjustReference;
        scene->m_ScriptWorld = params->m_ScriptWorld;

        // Capped at INVALID_INDEX, so the highest node index is one below it and cannot be
        // mistaken for the end of a list.
        uint32_t max_nodes = params->m_MaxNodes > INVALID_INDEX ? INVALID_INDEX : params->m_MaxNodes;
        scene->m_Nodes.SetCapacity(max_nodes);
        // At least one element is asked for, as malloc(0) may return null. All indices start out
        // free, in rising order.
        scene->m_FreeNodeIndices = (uint16_t*)malloc(sizeof(uint16_t) * (max_nodes ? max_nodes : 1));
        scene->m_FreeNodeCapacity = (uint16_t)max_nodes;
        for (uint32_t i = 0; i < max_nodes; ++i)
            scene->m_FreeNodeIndices[i] = (uint16_t)i;
        scene->m_NodeCount = 0;
        scene->m_Animations.SetCapacity(params->m_MaxAnimations);
        scene->m_EndedAnimations.SetCapacity(params->m_MaxAnimations * 2);
        SizeTable(scene->m_Fonts, params->m_MaxFonts);
        scene->m_FontPaths.SetCapacity(8, 8);
        SizeTable(scene->m_Textures, params->m_MaxTextures);
        SizeTable(scene->m_DynamicTextures, params->m_MaxDynamicTextures);
        SizeTable(scene->m_Materials, params->m_MaxMaterials);
        SizeTable(scene->m_Layers, params->m_MaxLayers);
        SizeTable(scene->m_Particlefxs, params->m_MaxParticlefxs);
        scene->m_ParticlefxContext = params->m_ParticlefxContext;
        scene->m_AliveParticlefxs.SetCapacity(params->m_MaxParticlefxInstances);
        scene->m_Layouts.SetCapacity(1);

        scene->m_RenderHead = INVALID_INDEX;
        scene->m_RenderTail = INVALID_INDEX;
        scene->m_NextVersionNumber = 0;
        scene->m_Width = context->m_DefaultProjectWidth;
        scene->m_Height = context->m_DefaultProjectHeight;
        scene->m_AdjustedWidth = context->m_AdjustedWidth;
        scene->m_AdjustedHeight = context->m_AdjustedHeight;
        scene->m_SafeAreaOffsetX = context->m_SafeAreaOffsetX;
        scene->m_SafeAreaOffsetY = context->m_SafeAreaOffsetY;
        scene->m_SafeAreaMode = context->m_SafeAreaMode;
        scene->m_SafeAreaActive = context->m_SafeAreaActive;

        // Needs m_Layers to be sized, and takes one of its places: with m_MaxLayers at 256, 255
        // are left for other names.
        AddLayer(scene, "");
        scene->m_Layouts.Push(DEFAULT_LAYOUT);
        scene->m_LayoutId = DEFAULT_LAYOUT;

        luaL_getmetatable(L, "GuiScriptInstance");
        lua_setmetatable(L, -2);

        dmScript::SetInstance(L);  // pops the userdata
        // Works on the instance that is current, so the scene is set just before and nil is put in
        // its place just after.
        if (scene->m_ScriptWorld)
            dmScript::InitializeInstance(scene->m_ScriptWorld);
        lua_pushnil(L);
        dmScript::SetInstance(L);

        dmAssert(top == lua_gettop(L));
        return scene;
    }

    // Takes the scene down while it is still whole for the script side: the instance is finalized
    // while it is current, then particle effects, nodes and animations go, and only then are the
    // registry references dropped. Dynamic textures are not handed back here, so
    // ClearDynamicTextures has to run before.
    void DeleteScene(HScene scene)
    {
        Context* context = scene->m_Context;
        lua_State* L = context->m_LuaState;
        lua_rawgeti(L, LUA_REGISTRYINDEX, scene->m_InstanceReference);
        dmScript::SetInstance(L);
        if (scene->m_ScriptWorld)
            dmScript::FinalizeInstance(scene->m_ScriptWorld);
        lua_pushnil(L);
        dmScript::SetInstance(L);

        DestroyAllParticlefx(scene);
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            // A free slot has m_Index set to INVALID_INDEX; the loops over m_Nodes use this test
            // to pick the nodes in use.
            if (n->m_Index != INVALID_INDEX)
                FreeNodeMemory(scene, n);
        }
        ClearAnimations(scene);

        dmScript::Unref(L, LUA_REGISTRYINDEX, scene->m_InstanceReference);
        dmScript::Unref(L, LUA_REGISTRYINDEX, scene->m_ContextTableReference);
        dmScript::Unref(L, LUA_REGISTRYINDEX, scene->m_DataReference);

        for (uint32_t i = 0; i < context->m_Scenes.Size(); ++i)
        {
            if (context->m_Scenes[i] == scene)
            {
                // EraseSwap fills the gap with the last scene, so the order of m_Scenes is not
                // kept. The loop ends here, as a scene is pushed only once.
                context->m_Scenes.EraseSwap(i);
                break;
            }
        }
        free(scene->m_FreeNodeIndices);
        // Lua owns the memory and frees it when the userdata is collected, so only the destructor
        // runs here. Zeroing the scene and resetting the references leaves no stale pointers
        // behind for a script that still holds the userdata.
        scene->~Scene();
        memset((void*)scene, 0, sizeof(Scene));
        scene->m_InstanceReference = LUA_NOREF;
        scene->m_DataReference = LUA_NOREF;
        scene->m_ContextTableReference = LUA_NOREF;
    }

    int GetSceneInstanceReference(HScene scene)
    {
        return scene->m_InstanceReference;
    }

    // Each call draws a new script id, even when the same script is set again.
    void SetSceneScript(HScene scene, HScript script)
    {
        scene->m_Script = script;
        scene->m_UniqueScriptId = dmScript::GenerateUniqueScriptId();
    }

    HScript GetSceneScript(HScene scene) { return scene->m_Script; }
    void* GetSceneUserData(HScene scene) { return scene->m_UserData; }
    uint16_t GetRenderOrder(HScene scene) { return scene->m_RenderOrder; }
    void SetRenderOrder(HScene scene, uint16_t order) { scene->m_RenderOrder = order; }
    HContext GetSceneContext(HScene scene) { return scene->m_Context; }

    void* GetResource(HScene scene, HashValue64 resource_id, HashValue64 suffix)
    {
        if (!scene->m_Callbacks.m_GetResourceCallback)
            return 0;
        return scene->m_Callbacks.m_GetResourceCallback(scene->m_Callbacks.m_GetResourceCallbackContext, scene, resource_id, suffix);
    }

    // -- Textures --

    static void ShowTextureOnNodes(HScene scene, HashValue64 texture_id, void* texture, uint8_t type)
    {
        // Nodes keep the texture pointer and type beside the id, so a change in a texture table
        // has to be carried over to them. Free slots are passed over, as an old m_TextureId there
        // could still match.
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index == INVALID_INDEX || n->m_Node.m_TextureId != texture_id)
                continue;
            n->m_Node.m_Texture = texture;
            n->m_Node.m_TextureType = type;
            if (type == NODE_TEXTURE_TYPE_TEXTURE_SET)
            {
                // The animation data is brought up to date with the new set first, and the size is
                // taken from the current frame after that.
                UpdateTextureSetAnimData(scene, n);
                if (IsAutoSizedFromTexture(n->m_Node))
                    SizeFromCurrentFrame(n);
            }
        }
    }

    // Nodes that showed the id lose it (flipbook cancelled for texture sets).
    static void HideTextureOnNodes(HScene scene, HashValue64 texture_id)
    {
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index == INVALID_INDEX || n->m_Node.m_TextureId != texture_id)
                continue;
            // The type is read before it is reset below; the other way round no flipbook would be
            // cancelled. m_TextureId is left as it is, so a texture added under the id later shows
            // on the node again.
            if (n->m_Node.m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET)
                CancelNodeFlipbookAnim(scene, GetNodeHandle(n));
            n->m_Node.m_Texture = 0;
            n->m_Node.m_TextureType = NODE_TEXTURE_TYPE_NONE;
        }
    }

    // Replacing an entry works even in a full table; only a new id needs a free place. The image
    // type is stored as -1, since no caller passes one, and the sides are cut to 16 bits.
    static Result PutTexture(dmHashTable64<TextureInfo>& table, HashValue64 id, void* texture, NodeTextureType type,
                             uint32_t width, uint32_t height)
    {
        if (!table.Get(id) && table.Full())
            return RESULT_OUT_OF_RESOURCES;
        TextureInfo info = {texture, (uint8_t)type, -1, (uint16_t)width, (uint16_t)height};
        table.Put(id, info);
        return RESULT_OK;
    }

    Result AddTexture(HScene scene, HashValue64 texture_id, void* texture, NodeTextureType type, uint32_t width, uint32_t height)
    {
        // The table comes first, so that when it is full the nodes keep what they show.
        Result r = PutTexture(scene->m_Textures, texture_id, texture, type, width, height);
        if (r != RESULT_OK)
            return r;
        ShowTextureOnNodes(scene, texture_id, texture, type);
        return RESULT_OK;
    }

    // Carries the new size into the table walk and the matching ids out of it. There can be
    // several, as one texture may be listed under more than one id.
    struct RefreshedTexture
    {
        void* m_Texture;
        uint16_t m_Width;
        uint16_t m_Height;
        dmArray<HashValue64> m_Ids;
    };

    // Matches by texture pointer, not by id, and writes the new size straight into the entry.
    static void CollectRefreshed(RefreshedTexture* refreshed, const HashValue64* id, TextureInfo* info)
    {
        if (info->m_Texture != refreshed->m_Texture)
            return;
        info->m_Width = refreshed->m_Width;
        info->m_Height = refreshed->m_Height;
        if (refreshed->m_Ids.Full())
            refreshed->m_Ids.OffsetCapacity(4);
        refreshed->m_Ids.Push(*id);
    }

    // For a texture that keeps its pointer while its size or contents change. The nodes are
    // updated after the walk over each table, id by id, with the type taken from the entry. A
    // pointer found in neither table changes nothing.
    void RefreshTexture(HScene scene, void* texture, uint32_t width, uint32_t height)
    {
        dmHashTable64<TextureInfo>* tables[] = {&scene->m_Textures, &scene->m_DynamicTextures};
        for (dmHashTable64<TextureInfo>* table : tables)
        {
            RefreshedTexture refreshed;
            refreshed.m_Texture = texture;
            refreshed.m_Width = (uint16_t)width;
            refreshed.m_Height = (uint16_t)height;
            table->Iterate(CollectRefreshed, &refreshed);
            for (uint32_t i = 0; i < refreshed.m_Ids.Size(); ++i)
                ShowTextureOnNodes(scene, refreshed.m_Ids[i], texture, table->Get(refreshed.m_Ids[i])->m_TextureType);
        }
    }

    Result AddDynamicTexture(HScene scene, HashValue64 texture_id, void* texture, NodeTextureType type, uint32_t width, uint32_t height)
    {
        // The old texture goes to the delete callback before its entry is overwritten, since the
        // pointer is lost afterwards. With the id already in the table PutTexture cannot run out
        // of room, so an error return means that no texture was handed back.
        TextureInfo* old = scene->m_DynamicTextures.Get(texture_id);
        if (old && scene->m_Callbacks.m_DeleteTextureResourceCallback)
            scene->m_Callbacks.m_DeleteTextureResourceCallback(scene, texture_id, old->m_Texture);
        Result r = PutTexture(scene->m_DynamicTextures, texture_id, texture, type, width, height);
        if (r != RESULT_OK)
            return r;
        ShowTextureOnNodes(scene, texture_id, texture, type);
        return RESULT_OK;
    }

    // A dynamic texture hides a static one of the same id, and the static one is found again when
    // the dynamic one is deleted.
    void* GetTexture(HScene scene, HashValue64 texture_id)
    {
        TextureInfo* info = scene->m_DynamicTextures.Get(texture_id);
        if (!info)
            info = scene->m_Textures.Get(texture_id);
        return info ? info->m_Texture : 0;
    }

    // Nodes keep their m_TextureId, so AddTexture with the same ids fills them in again. Flipbooks
    // are cancelled before the type that tells them apart is reset.
    void ClearTextures(HScene scene)
    {
        scene->m_Textures.Clear();
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index == INVALID_INDEX)
                continue;
            if (n->m_Node.m_TextureType == NODE_TEXTURE_TYPE_TEXTURE_SET)
                CancelNodeFlipbookAnim(scene, GetNodeHandle(n));
            n->m_Node.m_Texture = 0;
            n->m_Node.m_TextureType = NODE_TEXTURE_TYPE_NONE;
        }
    }

    // An unknown type gives 0. The expected size is then 0 too, and CheckUncompressedSize refuses
    // data of any other size.
    static uint32_t BytesPerPixel(int32_t image_type)
    {
        switch (image_type)
        {
            case dmImage::TYPE_RGB: return 3;
            case dmImage::TYPE_RGBA: return 4;
            case dmImage::TYPE_LUMINANCE: return 1;
            case dmImage::TYPE_LUMINANCE_ALPHA: return 2;
        }
        return 0;
    }

    static const int32_t COMPRESSION_NONE = 0;
    static const int32_t COMPRESSION_ASTC = 1;

    // Reads the size from an ASTC header and checks the data holds every block.
    static Result ReadAstcSize(const void* data, uint32_t data_size, uint32_t* width, uint32_t* height)
    {
        uint32_t bx = 0, by = 0, bz = 0, depth = 0;
        // The zero tests on the block sides also guard the divisions below.
        if (!dmImage::GetAstcDimensions(data, data_size, width, height, &depth) ||
            !dmImage::GetAstcBlockSize(data, data_size, &bx, &by, &bz) || bx == 0 || by == 0 || bz == 0)
        {
            dmLogError("Invalid image data. Expected astc format");
            return RESULT_INVAL_ERROR;
        }
        // Partly covered blocks count as whole ones, and a depth of 0 counts as 1. An image of 100
        // by 50 in blocks of 8 by 8 by 1 has 13 * 7 = 91 blocks, so with the 16-byte header and 16
        // bytes a block at least 1472 bytes are needed. Extra bytes are accepted.
        uint64_t blocks = (uint64_t)((*width + bx - 1) / bx) * ((*height + by - 1) / by) * (((depth ? depth : 1) + bz - 1) / bz);
        if (16 + blocks * 16 > data_size)
        {
            dmLogError("Invalid image data. Expected astc format");
            return RESULT_INVAL_ERROR;
        }
        return RESULT_OK;
    }

    // The size must match exactly, so spare bytes are refused as well; 128 by 64 RGBA needs 32768.
    // The product is formed in 64 bits, as 65536 by 65536 would come out as 0 in 32.
    static Result CheckUncompressedSize(uint32_t width, uint32_t height, int32_t image_type, uint32_t data_size)
    {
        uint64_t expected = (uint64_t)width * height * BytesPerPixel(image_type);
        if (expected != data_size)
        {
            dmLogError("Invalid image buffer size. Expected %llu, got %u", (unsigned long long)expected, data_size);
            return RESULT_INVAL_ERROR;
        }
        return RESULT_OK;
    }

    // A copy with the rows in reverse order, or null with the error logged.
    static Result FlipRows(const void* data, uint32_t data_size, uint32_t width, uint32_t height, int32_t image_type, uint8_t** out)
    {
        uint64_t row = (uint64_t)width * BytesPerPixel(image_type);
        // The copies below read and write height whole rows, so anything but an exact size would
        // run past the buffers or leave bytes unset.
        if (row * height != data_size || data_size == 0)
        {
            dmLogError("Invalid data size when flipping image buffer.");
            return RESULT_DATA_ERROR;
        }
        uint8_t* copy = (uint8_t*)malloc(data_size);
        const uint8_t* src = (const uint8_t*)data;
        // With 3 rows of 8 bytes, row 0 goes to offset 16, row 1 stays at 8 and row 2 goes to 0.
        // The copy belongs to the caller, who frees it.
        for (uint32_t y = 0; y < height; ++y)
            memcpy(copy + (height - 1 - y) * row, src + y * row, row);
        *out = copy;
        return RESULT_OK;
    }

    // Checks the data and sizes it; flips uncompressed rows into *out_flipped when asked.
    static Result PrepareTextureData(HashValue64 texture_id, uint32_t* width, uint32_t* height, int32_t image_type,
                                     int32_t compression, bool flip, const void* data, uint32_t data_size,
                                     uint8_t** out_flipped)
    {
        *out_flipped = 0;
        // The header decides the size here, so the caller's width and height are overwritten, and
        // image_type is not looked at. A wish to flip only leads to a warning, and the data is
        // used as it stands.
        if (compression == COMPRESSION_ASTC)
        {
            if (flip)
                dmLogWarning("Flipping a compressed texture is not supported! '%s'", dmHashReverseSafe64(texture_id));
            return ReadAstcSize(data, data_size, width, height);
        }
        if (compression != COMPRESSION_NONE)
        {
            dmLogError("Invalid image compression type. %d", compression);
            return RESULT_INVAL_ERROR;
        }
        Result r = CheckUncompressedSize(*width, *height, image_type, data_size);
        if (r != RESULT_OK)
            return r;
        if (flip)
            return FlipRows(data, data_size, *width, *height, image_type, out_flipped);
        return RESULT_OK;
    }

    // All checks come first, then the callback makes the texture, and only then do the table and
    // the nodes learn of it, so a failure leaves both as they were. A full table is reported
    // before the id is looked up, so even an id that exists gets RESULT_OUT_OF_RESOURCES then.
    Result NewDynamicTexture(HScene scene, HashValue64 texture_id, uint32_t width, uint32_t height, int32_t image_type,
                             int32_t compression, bool flip, const void* data, uint32_t data_size)
    {
        if (scene->m_DynamicTextures.Capacity() == 0 || scene->m_DynamicTextures.Full())
            return RESULT_OUT_OF_RESOURCES;
        uint8_t* flipped = 0;
        Result r = PrepareTextureData(texture_id, &width, &height, image_type, compression, flip, data, data_size, &flipped);
        // There is no copy to free here, because PrepareTextureData leaves flipped null when it
        // fails.
        if (r != RESULT_OK)
            return r;
        if (scene->m_DynamicTextures.Get(texture_id))
        {
            // The rows may have been flipped already, so the copy has to be freed on this way out
            // too.
            free(flipped);
            return RESULT_TEXTURE_ALREADY_EXISTS;
        }
        if (!data)
            return RESULT_DATA_ERROR;
        void* texture = 0;
        if (scene->m_Callbacks.m_NewTextureResourceCallback)
            texture = scene->m_Callbacks.m_NewTextureResourceCallback(scene, texture_id, width, height, image_type, compression,
                                                                      flipped ? flipped : data, data_size);
        // The copy goes as soon as the callback returns, so the callback must not keep the pixel
        // pointer. Without a callback texture is still null and the call fails below.
        free(flipped);
        if (!texture)
            return RESULT_OUT_OF_RESOURCES;
        TextureInfo info = {texture, NODE_TEXTURE_TYPE_TEXTURE, image_type, (uint16_t)width, (uint16_t)height};
        scene->m_DynamicTextures.Put(texture_id, info);
        // Nodes may name the id before the texture exists; they pick it up here.
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index != INVALID_INDEX && n->m_Node.m_TextureId == texture_id)
            {
                n->m_Node.m_Texture = texture;
                n->m_Node.m_TextureType = NODE_TEXTURE_TYPE_TEXTURE;
            }
        }
        return RESULT_OK;
    }

    // The callback gets the texture while info still points at a live entry, which Erase ends.
    // Nodes with the id then fall back to the static texture of the same id, or lose their texture
    // if there is none.
    Result DeleteDynamicTexture(HScene scene, HashValue64 texture_id)
    {
        TextureInfo* info = scene->m_DynamicTextures.Get(texture_id);
        if (!info)
            return RESULT_RESOURCE_NOT_FOUND;
        if (scene->m_Callbacks.m_DeleteTextureResourceCallback)
            scene->m_Callbacks.m_DeleteTextureResourceCallback(scene, texture_id, info->m_Texture);
        scene->m_DynamicTextures.Erase(texture_id);
        TextureInfo* fallback = scene->m_Textures.Get(texture_id);
        if (fallback)
            ShowTextureOnNodes(scene, texture_id, fallback->m_Texture, fallback->m_TextureType);
        else
            HideTextureOnNodes(scene, texture_id);
        return RESULT_OK;
    }

    // Gives new contents to a dynamic texture that exists; an unknown id is refused, not created.
    // The texture pointer in the entry stays the same, so the nodes need no update, while the
    // entry takes the new image type and size.
    Result SetDynamicTextureData(HScene scene, HashValue64 texture_id, uint32_t width, uint32_t height, int32_t image_type,
                                 int32_t compression, bool flip, const void* data, uint32_t data_size)
    {
        TextureInfo* info = scene->m_DynamicTextures.Get(texture_id);
        if (!info)
            return RESULT_INVAL_ERROR;
        uint8_t* flipped = 0;
        // The flip is masked out for compressed data, so the warning that NewDynamicTexture can
        // cause is not logged on this path.
        Result r = PrepareTextureData(texture_id, &width, &height, image_type, compression, flip && compression == COMPRESSION_NONE,
                                      data, data_size, &flipped);
        if (r != RESULT_OK)
            return r;
        if (!data)
            return RESULT_DATA_ERROR;
        if (scene->m_Callbacks.m_SetTextureResourceCallback)
            scene->m_Callbacks.m_SetTextureResourceCallback(scene, texture_id, width, height, image_type, compression,
                                                            flipped ? flipped : data, data_size);
        free(flipped);
        info->m_ImageType = image_type;
        info->m_Width = (uint16_t)width;
        info->m_Height = (uint16_t)height;
        return RESULT_OK;
    }

    // Called by FinalScene: every dynamic texture goes back through the callback.
    static void DeleteDynamicTextureEntry(HScene* scene, const HashValue64* id, TextureInfo* info)
    {
        if ((*scene)->m_Callbacks.m_DeleteTextureResourceCallback)
            (*scene)->m_Callbacks.m_DeleteTextureResourceCallback(*scene, *id, info->m_Texture);
    }

    // Has to run before DeleteScene, which destroys the table without these callbacks. They are
    // made from inside Iterate, so a delete callback must not add or remove dynamic textures of
    // this scene.
    void ClearDynamicTextures(HScene scene)
    {
        scene->m_DynamicTextures.Iterate(DeleteDynamicTextureEntry, &scene);
        scene->m_DynamicTextures.Clear();
    }

    // -- Fonts, materials, layers --

    Result AddFont(HScene scene, HashValue64 font_id, void* font, HashValue64 path_hash)
    {
        if (!scene->m_Fonts.Get(font_id) && scene->m_Fonts.Full())
            return RESULT_OUT_OF_RESOURCES;
        // The first font added becomes the default and stays it until ClearFonts, whatever is
        // added later.
        if (!scene->m_DefaultFont)
            scene->m_DefaultFont = font;
        // Grows by 8 when full, unlike m_Fonts: giving an id a new font adds another pointer here
        // while the old one stays, so there can be more paths than ids.
        if (scene->m_FontPaths.Full())
            scene->m_FontPaths.SetCapacity(scene->m_FontPaths.Capacity() + 8, scene->m_FontPaths.Capacity() + 8);
        // The key is the font pointer, so a font added under two ids has one path, the last one
        // given.
        scene->m_FontPaths.Put((uintptr_t)font, path_hash);
        scene->m_Fonts.Put(font_id, font);
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index != INVALID_INDEX && n->m_Node.m_FontId == font_id)
                n->m_Node.m_Font = font;
        }
        return RESULT_OK;
    }

    void* GetFont(HScene scene, HashValue64 font_id)
    {
        void** font = scene->m_Fonts.Get(font_id);
        return font ? *font : 0;
    }

    void* GetDefaultFont(HScene scene)
    {
        return scene->m_DefaultFont;
    }

    // Goes from id to font and from font to path; 0 stands for an unknown id as well as for a
    // missing path.
    HashValue64 GetFontPath(HScene scene, HashValue64 font_id)
    {
        void* font = GetFont(scene, font_id);
        if (!font)
            return 0;
        HashValue64* path = scene->m_FontPaths.Get((uintptr_t)font);
        return path ? *path : 0;
    }

    void ClearFonts(HScene scene)
    {
        scene->m_Fonts.Clear();
        scene->m_FontPaths.Clear();
        // The default font was one of the cleared fonts.
        scene->m_DefaultFont = 0;
        // m_FontId stays in the nodes, so AddFont with the same ids gives them their fonts back.
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
            scene->m_Nodes[i].m_Node.m_Font = 0;
    }

    // Unlike AddFont this leaves the nodes alone; AssignMaterials sets their pointers afterwards.
    Result AddMaterial(HScene scene, HashValue64 material_id, void* material)
    {
        if (!scene->m_Materials.Get(material_id) && scene->m_Materials.Full())
            return RESULT_OUT_OF_RESOURCES;
        scene->m_Materials.Put(material_id, material);
        return RESULT_OK;
    }

    void* GetMaterial(HScene scene, HashValue64 material_id)
    {
        void** material = scene->m_Materials.Get(material_id);
        return material ? *material : 0;
    }

    // Looks up each node's material again by its id, so it has to run after the materials are
    // added. An id that is not in the table sets the pointer to null.
    void AssignMaterials(HScene scene)
    {
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            Node& n = scene->m_Nodes[i].m_Node;
            n.m_Material = GetMaterial(scene, n.m_MaterialId);
        }
    }

    Result AddParticlefx(HScene scene, const char* name, dmParticle::HPrototype prototype)
    {
        HashValue64 id = dmHashString64(name);
        if (!scene->m_Particlefxs.Get(id) && scene->m_Particlefxs.Full())
            return RESULT_OUT_OF_RESOURCES;
        scene->m_Particlefxs.Put(id, prototype);
        // Nodes that already name the effect get the new prototype; instances in
        // m_AliveParticlefxs are not touched here.
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index != INVALID_INDEX && n->m_Node.m_ParticlefxId == id)
                n->m_Node.m_ParticlefxPrototype = prototype;
        }
        return RESULT_OK;
    }

    // The index becomes the high part of the render key, so layers draw in the order they are
    // added. Adding a known name again works even in a full table and gives it the next index,
    // which moves it behind the layers added before.
    Result AddLayer(HScene scene, const char* name)
    {
        HashValue64 id = dmHashString64(name);
        if (!scene->m_Layers.Get(id) && scene->m_Layers.Full())
        {
            dmLogError("Max number of layers exhausted (max %d total)", (int)scene->m_Layers.Capacity());
            return RESULT_OUT_OF_RESOURCES;
        }
        uint16_t index = scene->m_NextLayerIndex++;
        scene->m_Layers.Put(id, index);
        // Each node holds a copy of its layer's index, and WalkNodes reads that copy, not the
        // table, so it has to be refreshed here.
        for (uint32_t i = 0; i < scene->m_Nodes.Size(); ++i)
        {
            InternalNode* n = &scene->m_Nodes[i];
            if (n->m_Index != INVALID_INDEX && n->m_Node.m_LayerId == id)
                n->m_Node.m_LayerIndex = index;
        }
        return RESULT_OK;
    }
}
