// The resource module's functions that read or replace loaded resources:
// raw data, atlases, textures, sounds, buffers and the texture,
// render-target and text-metric queries.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include <stdlib.h>
#include <string.h>

// Lua entry points here check their arguments, find a resource by path in the module's factory,
// and then push a description of it or change its content. Whole-content replacement goes through
// SetContent and textures through SetTextureResource, both wrapped in KeepingInstance because a
// swap can run other scripts. Resource_SetBuffer instead edits the buffer resource directly and
// has to keep its reference count right. The texture and render target queries also take a numeric
// handle. The factory and graphics context come from g_ResourceModule, which must be filled in
// before these functions are called.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "ddf/ddf.h"
#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/hash.h"
#include "dlib/log.h"
#include "font/text_layout.h"
#include "gamesys/resources/res_buffer.h"
#include "gamesys/resources/res_font.h"
#include "gamesys/resources/res_render_target.h"
#include "gamesys/resources/res_texture.h"
#include "gamesys/resources/res_textureset.h"
#include "gamesys/scripts/script_buffer.h"
#include "gamesys/scripts/script_libs.h"
#include "gamesys/scripts/script_resource_private.h"
#include "gamesys/texture_image.h"
#include "render/font_map.h"
#include "script/script.h"

namespace dmGameSystem
{
    static HResourceFactory Factory()
    {
        return g_ResourceModule.m_Factory;
    }

    // The replacement may run other scripts (the init and final of rebuilt
    // objects); the caller's instance stays current.
    template <typename F> static dmResource::Result KeepingInstance(lua_State* L, F replace)
    {
        const int kept = KeepInstance(L);
        // The result is held until the instance is restored, so callers such as Resource_Set
        // report an error with their own instance current again.
        const dmResource::Result r = replace();
        RestoreInstance(L, kept);
        return r;
    }

    // Replaces the whole content of a loaded resource from memory. The bytes stay the caller's:
    // Resource_SetAtlas passes a local array that is gone once it returns, and Resource_SetSound
    // passes the inside of a Lua string.
    static dmResource::Result SetContent(lua_State* L, HashValue64 path_hash, void* bytes, uint32_t size)
    {
        return KeepingInstance(L, [&] { return dmResource::SetResource(Factory(), path_hash, bytes, size); });
    }

    // Lua: set(path, buffer). The buffer's bytes are taken as the new content in whatever format
    // the resource type itself loads; nothing here looks into them.
    static int Resource_Set(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const HashValue64 path_hash = dmScript::CheckHashOrString(L, 1);
        const dmBuffer::HBuffer buffer = UnpackLuaBuffer(dmScript::CheckBuffer(L, 2));
        void* bytes = 0;
        uint32_t size = 0;
        dmBuffer::GetBytes(buffer, &bytes, &size);
        dmResource::Result r = SetContent(L, path_hash, bytes, size);
        if (r != dmResource::RESULT_OK)
            return ReportPathError(L, r, path_hash);
        return 0;
    }

    // Lua: load(path). The path must be a string, not a hash, because GetRaw fetches by path; the
    // hash is computed just for the error report.
    static int Resource_Load(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const char* path = luaL_checkstring(L, 1);
        void* raw = 0;
        uint32_t size = 0;
        dmResource::Result r = dmResource::GetRaw(Factory(), path, &raw, &size);
        if (r != dmResource::RESULT_OK)
            return ReportPathError(L, r, dmHashString64(path));
        dmBuffer::HBuffer buffer = 0;
        const dmBuffer::Result br = NewDataBuffer(raw, size, 1, &buffer);
        // The new buffer does not depend on the raw block, so the block is freed ahead of the
        // error check and both outcomes release it.
        free(raw);
        if (br != dmBuffer::RESULT_OK)
            return DM_LUA_ERROR("resource.load: failed creating a buffer of %u bytes: %s", size, dmBuffer::GetResultString(br));
        // OWNER_LUA marks the buffer as belonging to the script's object. No resource stands
        // behind it, unlike the one pushed by Resource_GetBuffer.
        dmScript::PushBuffer(L, dmScript::LuaHBuffer(buffer, dmScript::OWNER_LUA));
        return 1;
    }

    static int Resource_SetAtlas(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const HashValue64 path_hash = dmScript::CheckHashOrString(L, 1);
        // Called for its check alone: a path that is not a loaded texture set raises before any
        // table data is encoded.
        CheckResource(L, Factory(), path_hash, "texturesetc");
        dmArray<uint8_t> bytes;
        EncodeAtlasFromLua(L, Factory(), &bytes);
        dmResource::Result r = SetContent(L, path_hash, bytes.Begin(), bytes.Size());
        if (r != dmResource::RESULT_OK)
            return ReportPathError(L, r, path_hash);
        return 0;
    }

    static int Resource_GetAtlas(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const HashValue64 path_hash = dmScript::CheckHashOrString(L, 1);
        TextureSetResource* atlas = (TextureSetResource*)CheckResource(L, Factory(), path_hash, "texturesetc");
        dmAssert(atlas->m_TextureSet);
        // The atlas resource may have no texture, in which case PushAtlas gets handle 0 instead of
        // a read through a null pointer.
        PushAtlas(L, atlas->m_TextureSet, atlas->m_Texture ? atlas->m_Texture->m_Texture : 0);
        return 1;
    }

    // An integer field, -1 when absent.
    static lua_Integer OptionalInteger(lua_State* L, const char* name)
    {
        // Reads the table at index 2, which fits the argument order of Resource_SetTexture. The -1
        // lets that function tell an absent offset from an explicit 0.
        return GetTableInteger(L, 2, name, -1);
    }

    // Lua: set_texture(path, table, buffer). Sizes and offsets are kept as lua_Integer until their
    // ranges are checked and are narrowed to 16 or 8 bits only when the parameters are filled in.
    // Narrowing first would let a width of 65537 pass as 1.
    static int Resource_SetTexture(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const HashValue64 path_hash = dmScript::CheckHashOrString(L, 1);
        luaL_checktype(L, 2, LUA_TTABLE);
        const int32_t type = (int32_t)GetRequiredInteger(L, 2, "type");
        const int32_t format = (int32_t)GetRequiredInteger(L, 2, "format");
        const lua_Integer width = GetRequiredInteger(L, 2, "width");
        const lua_Integer height = GetRequiredInteger(L, 2, "height");
        const lua_Integer depth = GetTableInteger(L, 2, "depth", 1);
        // The mip level is limited to the low 15 bits, since bit 15 is used further down as the
        // partial-update flag. An input of 0x8003 becomes level 3 and cannot set the flag by
        // itself.
        const uint16_t mipmap = (uint16_t)(GetTableInteger(L, 2, "mipmap", 0) & 0x7fff);
        const lua_Integer page = OptionalInteger(L, "page");
        const lua_Integer x = OptionalInteger(L, "x"), y = OptionalInteger(L, "y"), z = OptionalInteger(L, "z");
        CheckTextureTypeAndFormat(L, "set", type, format);
        const uint32_t compression = (uint32_t)GetTableInteger(L, 2, "compression_type", 0);
        const dmBuffer::HBuffer buffer = UnpackLuaBuffer(dmScript::CheckBuffer(L, 3));
        void* bytes = 0;
        uint32_t size = 0;
        dmBuffer::GetBytes(buffer, &bytes, &size);
        if (width < 1 || height < 1 || depth < 1 || width > 0xffff || height > 0xffff || depth > 0xffff)
            return DM_LUA_ERROR("Unable to set texture, width, height and depth must be between 1 and 65535");

        // The data must hold the region it claims; the region must lie in the
        // texture (the texture resource checks it against its level size).
        if (compression == 0)
        {
            // The size of one slice is multiplied by the depth, and by 6 for the faces of a cube
            // map. If a slice takes 16 bytes and depth is 1, a cube map needs 96 bytes and a 2D
            // texture 16. A larger buffer is accepted. Compressed data skips this test, as its
            // size does not follow from the dimensions.
            const uint64_t need = dmGraphics::GetTextureFormatDataSize((dmGraphics::TextureFormat)format, (uint32_t)width, (uint32_t)height) *
                                  (uint64_t)depth * (type == dmGraphics::TEXTURE_TYPE_CUBE_MAP ? 6u : 1u);
            if (size < need)
            {
                char message[256];
                dmSnPrintf(message, sizeof(message), "Unable to set texture, buffer contains %u bytes but %llu bytes are required.", size,
                           (unsigned long long)need);
                return DM_LUA_ERROR("%s", message);
            }
        }
        // Giving any one of x, y, z or page makes the update partial, even when the value is 0,
        // and the ones left out become 0. So {x = 0} is a partial update at the origin of page 0,
        // while a table with none of them is not partial. Negative values count as absent, which
        // is why the next test looks only at upper limits.
        const bool partial = x >= 0 || y >= 0 || z >= 0 || page >= 0;
        if (x > 0xffff || y > 0xffff || z > 0xffff || page > 0xff)
            return DM_LUA_ERROR("Unable to set texture, x, y, z or page is out of range");

        SetTextureResourceParams p;
        p.m_PathHash = path_hash;
        p.m_TextureType = (dmGraphics::TextureType)type;
        p.m_TextureFormat = (dmGraphics::TextureFormat)format;
        p.m_CompressionType = compression;
        p.m_Data = bytes;
        p.m_DataSize = size;
        p.m_Width = (uint16_t)width;
        p.m_Height = (uint16_t)height;
        p.m_Depth = (uint16_t)depth;
        p.m_X = (uint16_t)(x > 0 ? x : 0);
        p.m_Y = (uint16_t)(y > 0 ? y : 0);
        p.m_Z = (uint16_t)(z > 0 ? z : 0);
        p.m_Page = (uint8_t)(page > 0 ? page : 0);
        // The partial flag travels in bit 15 beside the level, as well as in m_SubUpdate: level 2
        // is sent as 0x8002 for a partial update and as 0x0002 otherwise.
        p.m_MipMap = (uint16_t)(mipmap | (partial ? 0x8000 : 0));
        p.m_SubUpdate = partial ? 1 : 0;
        // The data pointer is borrowed from the buffer at argument 3. That object stays on this
        // function's Lua stack, so it is not collected while the texture is being set.
        dmResource::Result r = KeepingInstance(L, [&] { return SetTextureResource(Factory(), p); });
        if (r != dmResource::RESULT_OK)
            return ReportPathError(L, r, path_hash);
        return 0;
    }

    // The asset handle a number names; 0 (never valid) for one that is not whole.
    static dmGraphics::HAssetHandle AssetHandleOfNumber(lua_State* L, int index)
    {
        int64_t handle = 0;
        // Lua numbers are floating point, so the value is tested before the cast. Both 2.5 and -1
        // give 0, which the callers then reject through IsAssetHandleValid.
        return dmScript::ToIntegerInRange(lua_tonumber(L, index), 0, INT64_MAX, &handle) == dmScript::INTEGER_OK
                   ? (dmGraphics::HAssetHandle)handle
                   : 0;
    }

    // The texture handle of a number or a "texturec" path; raises otherwise.
    static dmGraphics::HTexture CheckTextureHandle(lua_State* L, int index)
    {
        dmGraphics::HContext g = g_ResourceModule.m_GraphicsContext;
        if (lua_type(L, index) == LUA_TNUMBER)
        {
            const dmGraphics::HAssetHandle handle = AssetHandleOfNumber(L, index);
            // luaL_error does not return, so whatever gets past this is a valid asset. It need not
            // be a texture, because a number can also name a render target;
            // Resource_GetTextureInfo tests the asset type for that reason.
            if (!dmGraphics::IsAssetHandleValid(g, handle))
                luaL_error(L, "Texture handle is not valid.");
            return handle;
        }
        const HashValue64 path_hash = dmScript::CheckHashOrString(L, index);
        TextureResource* texture = (TextureResource*)CheckResource(L, Factory(), path_hash, "texturec");
        if (!dmGraphics::IsAssetHandleValid(g, texture->m_Texture))
            luaL_error(L, "Texture '%s' is not a valid texture handle.", dmHashReverseSafe64(path_hash));
        return texture->m_Texture;
    }

    static int Resource_GetTextureInfo(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const dmGraphics::HTexture texture = CheckTextureHandle(L, 1);
        if (dmGraphics::GetAssetType(texture) != dmGraphics::ASSET_TYPE_TEXTURE)
            return DM_LUA_ERROR("Asset handle is not a texture");
        lua_newtable(L);
        PushTextureInfo(L, g_ResourceModule.m_GraphicsContext, texture, 0);
        return 1;
    }

    // Lua: get_render_target_info(path or handle). For a number, resource stays null and the
    // attachments are described without their texture paths, since those are stored in the
    // resource and not in the graphics handle.
    static int Resource_GetRenderTargetInfo(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmGraphics::HContext g = g_ResourceModule.m_GraphicsContext;
        RenderTargetResource* resource = 0;
        dmGraphics::HRenderTarget target = 0;
        if (lua_type(L, 1) == LUA_TNUMBER)
        {
            target = AssetHandleOfNumber(L, 1);
            if (!dmGraphics::IsAssetHandleValid(g, target))
                return DM_LUA_ERROR("Render target handle is not valid.");
        }
        else
        {
            const HashValue64 path_hash = dmScript::CheckHashOrString(L, 1);
            resource = (RenderTargetResource*)CheckResource(L, Factory(), path_hash, "render_targetc");
            target = resource->m_RenderTarget;
            if (!dmGraphics::IsAssetHandleValid(g, target))
                return DM_LUA_ERROR("Texture '%s' is not a valid texture handle.", dmHashReverseSafe64(path_hash));
        }
        // Validity alone is not enough, because a number passed by a script may be the handle of a
        // texture.
        if (dmGraphics::GetAssetType(target) != dmGraphics::ASSET_TYPE_RENDER_TARGET)
            return DM_LUA_ERROR("Asset handle is not a render target");
        lua_newtable(L);
        dmScript::SetField(L, "handle", (lua_Number)target);
        dmScript::SetField(L, "sample_count", dmGraphics::GetRenderTargetSampleCount(g, target));
        // The order matters: the four colour buffers come first, so an index below 4 is also the
        // index into m_ColorAttachmentPathHashes. A new entry must not go before or among them.
        static const dmGraphics::BufferType TYPES[] = {
            dmGraphics::BUFFER_TYPE_COLOR0_BIT, dmGraphics::BUFFER_TYPE_COLOR1_BIT, dmGraphics::BUFFER_TYPE_COLOR2_BIT,
            dmGraphics::BUFFER_TYPE_COLOR3_BIT, dmGraphics::BUFFER_TYPE_DEPTH_BIT,  dmGraphics::BUFFER_TYPE_STENCIL_BIT,
        };
        lua_newtable(L);
        int n = 0;
        for (uint32_t i = 0; i < sizeof(TYPES) / sizeof(TYPES[0]); ++i)
        {
            dmGraphics::HTexture texture = dmGraphics::GetRenderTargetTexture(g, target, TYPES[i]);
            if (!texture)
                continue;
            lua_newtable(L);
            PushTextureInfo(L, g, texture, 0);
            dmScript::SetField(L, "buffer_type", TYPES[i]);
            if (resource && i < 4)
            {
                dmScript::PushHash(L, resource->m_ColorAttachmentPathHashes[i]);
                lua_setfield(L, -2, "texture");
            }
            else if (resource && TYPES[i] == dmGraphics::BUFFER_TYPE_DEPTH_BIT)
            {
                // Depth has a single path of its own. A stencil attachment falls through both
                // branches and is listed without a "texture" field.
                dmScript::PushHash(L, resource->m_DepthAttachmentPathHash);
                lua_setfield(L, -2, "texture");
            }
            // n counts the attachments found, not the types tried, so the Lua array has no holes.
            // With only colour 0 and depth present, depth is at i = 4 but is stored at index 2.
            lua_rawseti(L, -2, ++n);
        }
        lua_setfield(L, -2, "attachments");
        return 1;
    }

    // Lua: set_sound(path, data). The data is a Lua string, read with its length so that zero
    // bytes inside it do not cut it short. The pointer stays valid through the call because the
    // string remains at argument 2.
    static int Resource_SetSound(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const HashValue64 path_hash = dmScript::CheckHashOrString(L, 1);
        size_t length = 0;
        const char* data = luaL_checklstring(L, 2, &length);
        dmResource::Result r = SetContent(L, path_hash, (void*)data, (uint32_t)length);
        if (r != dmResource::RESULT_OK)
            return ReportPathError(L, r, path_hash);
        return 0;
    }

    static int Resource_GetBuffer(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const HashValue64 path_hash = dmScript::CheckHashOrString(L, 1);
        BufferResource* resource = (BufferResource*)CheckResource(L, Factory(), path_hash, "bufferc");
        if (!dmBuffer::IsBufferValid(resource->m_Buffer))
            return DM_LUA_ERROR("The buffer handle is invalid");
        // The pushed object refers to the resource and so needs a reference of its own; without it
        // the resource could go away while the script still holds the buffer. It is taken after
        // the validity check, so the error path leaves the count unchanged.
        dmResource::IncRef(Factory(), resource);
        dmScript::PushBuffer(L, dmScript::LuaHBuffer(Factory(), resource));
        return 1;
    }

    // Lua: set_buffer(path, buffer, options). With transfer_ownership the resource takes over the
    // script's buffer, and the Lua object is rewritten to refer to the resource. Otherwise the
    // data is copied or cloned and the script keeps its own buffer. Both ways end by refreshing
    // the resource's version and name hash.
    static int Resource_SetBuffer(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const HashValue64 path_hash = dmScript::CheckHashOrString(L, 1);
        dmScript::LuaHBuffer* luabuf = dmScript::CheckBuffer(L, 2);
        const bool transfer = lua_istable(L, 3) ? GetTableBoolean(L, 3, "transfer_ownership", false) : false;
        const dmBuffer::HBuffer source = UnpackLuaBuffer(luabuf);
        BufferResource* resource = (BufferResource*)CheckResource(L, Factory(), path_hash, "bufferc");

        if (transfer)
        {
            // A buffer obtained through get_buffer for this same path is already the one the
            // resource holds. Destroying the old buffer would then destroy the source too, so the
            // swap is skipped.
            if (resource->m_Buffer != source)
            {
                uint32_t count = 0;
                // The count is read before anything changes, so a failure here leaves the resource
                // with its old buffer.
                dmBuffer::Result br = dmBuffer::GetCount(source, &count);
                if (br != dmBuffer::RESULT_OK)
                    return DM_LUA_ERROR("Unable to get buffer size for source buffer: %s (%d).", dmBuffer::GetResultString(br), (int)br);
                dmBuffer::Destroy(resource->m_Buffer);
                resource->m_Buffer = source;
                resource->m_ElementCount = count;
                resource->m_Stride = dmBuffer::GetStructSize(source);
                if (luabuf->m_Owner == dmScript::OWNER_RES && luabuf->m_BufferRes != resource)
                {
                    // The old resource no longer owns the buffer it held.
                    luabuf->m_BufferRes->m_Buffer = 0;
                    // This gives up the reference the Lua object held on its former resource. The
                    // pointer is cleared first, since this may be the last reference and the
                    // buffer now belongs to the new resource.
                    dmResource::Release(Factory(), luabuf->m_BufferRes);
                }
                // The Lua object will refer to this resource and must hold one reference to it. If
                // it already referred to it, that reference carries over, and a second one would
                // keep the resource from ever being freed.
                if (!(luabuf->m_Owner == dmScript::OWNER_RES && luabuf->m_BufferRes == resource))
                    dmResource::IncRef(Factory(), resource);
            }
            *luabuf = dmScript::LuaHBuffer(Factory(), resource);
        }
        else
        {
            uint32_t dst_count = 0, src_count = 0;
            dmBuffer::Result br = dmBuffer::GetCount(resource->m_Buffer, &dst_count);
            if (br != dmBuffer::RESULT_OK)
            {
                char text[1024];
                return DM_LUA_ERROR("Unable to get buffer size for %s: %s (%d).", dmScript::GetStringFromHashOrString(L, 1, text, sizeof(text)),
                                    dmBuffer::GetResultString(br), (int)br);
            }
            br = dmBuffer::GetCount(source, &src_count);
            if (br != dmBuffer::RESULT_OK)
                return DM_LUA_ERROR("Unable to get buffer size for source buffer: %s (%d).", dmBuffer::GetResultString(br), (int)br);
            // With equal counts the data is copied into the existing buffer, so its handle stays
            // the same. Otherwise the buffer is replaced: 4 elements into 4 are copied, while 6
            // into 4 makes a clone and m_ElementCount becomes 6.
            if (dst_count == src_count)
            {
                br = dmBuffer::Copy(resource->m_Buffer, source);
                if (br != dmBuffer::RESULT_OK)
                    return DM_LUA_ERROR("Could not copy data from buffer: %s (%d).", dmBuffer::GetResultString(br), (int)br);
                // The handle does not change after a copy, so the content version is what tells
                // users of the buffer that its data is new.
                dmBuffer::UpdateContentVersion(resource->m_Buffer);
            }
            else
            {
                dmBuffer::HBuffer clone = 0;
                br = dmBuffer::Clone(source, &clone);
                if (br != dmBuffer::RESULT_OK)
                    return DM_LUA_ERROR("Unable to create cloned buffer: %s (%d)", dmBuffer::GetResultString(br), (int)br);
                // The old buffer goes only once the clone exists, so a failed clone leaves the
                // resource as it was.
                dmBuffer::Destroy(resource->m_Buffer);
                resource->m_Buffer = clone;
                resource->m_ElementCount = src_count;
                resource->m_Stride = dmBuffer::GetStructSize(clone);
            }
        }
        // Whichever path ran, the stored version must be that of the buffer now held, so it is
        // read last.
        dmBuffer::GetContentVersion(resource->m_Buffer, &resource->m_Version);
        resource->m_NameHash = path_hash;
        return 0;
    }

    // Inline objects get the size they ask for and no offset.
    static bool ResolveTextMetricsObject(void*, TextLayoutObject*)
    {
        return true;
    }

    static int Resource_GetTextMetrics(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        const HashValue64 path_hash = dmScript::CheckHashOrString(L, 1);
        const char* text = luaL_checkstring(L, 2);
        FontResource* font = (FontResource*)CheckResource(L, Factory(), path_hash, "fontc");
        // With no options the text is measured without line breaks, and the width is set so large
        // that ordinary text stays inside it. These values also serve as the defaults for fields
        // missing from the table.
        float width = 100000.0f, leading = 1.0f, tracking = 0.0f;
        bool line_break = false;
        if (lua_gettop(L) >= 3)
        {
            luaL_checktype(L, 3, LUA_TTABLE);
            width = (float)GetTableNumber(L, 3, "width", width);
            leading = (float)GetTableNumber(L, 3, "leading", leading);
            tracking = (float)GetTableNumber(L, 3, "tracking", tracking);
            line_break = GetTableBoolean(L, 3, "line_break", line_break);
        }
        dmRender::HFontMap font_map = ResFontGetHandle(font);
        TextLayoutSettings settings;
        // Settings not assigned below are thereby zero instead of undefined stack contents.
        memset(&settings, 0, sizeof(settings));
        settings.m_Size = dmRender::GetFontMapSize(font_map);
        settings.m_Width = width;
        settings.m_Leading = leading;
        settings.m_Tracking = tracking;
        settings.m_ObjectResolver = ResolveTextMetricsObject;
        settings.m_Flags = (line_break ? TEXT_LAYOUT_LINEBREAK : 0) | (dmRender::GetFontMapMonospaced(font_map) ? TEXT_LAYOUT_MONOSPACE : 0);
        settings.m_Padding = dmRender::GetFontMapPadding(font_map);

        dmRender::TextMetrics metrics;
        memset(&metrics, 0, sizeof(metrics));
        Markup* markup = 0;
        MarkupError error;
        TextLayout* layout = 0;
        // The text is first measured as markup. If it does not parse or cannot be laid out, the
        // other branch measures the plain string with the same settings, so faulty markup still
        // gives metrics and not a Lua error.
        if (MarkupCreate(text, (uint32_t)strlen(text), &markup, &error) == MARKUP_RESULT_OK &&
            TextLayoutCreateMarkup(dmRender::GetFontCollection(font_map), markup, &settings, &layout) == TEXT_LAYOUT_RESULT_OK)
        {
            dmRender::GetTextMetrics(font_map, layout, &metrics);
            TextLayoutRelease(layout);
        }
        else
        {
            // layout starts as null, so there is nothing to release when parsing failed before a
            // layout was tried.
            if (layout)
                TextLayoutRelease(layout);
            dmRender::GetTextMetrics(font_map, text, &settings, &metrics);
        }
        lua_newtable(L);
        const struct { const char* m_Name; float m_Value; } fields[] = {
            {"width", metrics.m_Width}, {"height", metrics.m_Height}, {"max_ascent", metrics.m_MaxAscent}, {"max_descent", metrics.m_MaxDescent},
        };
        for (const auto& f : fields)
        {
            dmScript::SetField(L, f.m_Name, f.m_Value);
        }
        return 1;
    }

    static const luaL_Reg RESOURCE_CHANGE_FUNCTIONS[] = {
        {"set", Resource_Set},
        {"load", Resource_Load},
        {"set_atlas", Resource_SetAtlas},
        {"get_atlas", Resource_GetAtlas},
        {"set_texture", Resource_SetTexture},
        {"get_texture_info", Resource_GetTextureInfo},
        {"get_render_target_info", Resource_GetRenderTargetInfo},
        {"set_sound", Resource_SetSound},
        {"get_buffer", Resource_GetBuffer},
        {"set_buffer", Resource_SetBuffer},
        {"get_text_metrics", Resource_GetTextMetrics},
        {0, 0},
    };

    void RegisterResourceChangeFunctions(lua_State* L)
    {
        // With a null library name, luaL_register adds the functions to the table on top of the
        // stack. The caller must have pushed the module table, which is still there afterwards.
        luaL_register(L, 0, RESOURCE_CHANGE_FUNCTIONS);
    }
}
