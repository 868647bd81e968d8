// The resource Lua module: resources created at run time (textures, atlases,
// buffers, sound data), their release, and the per-frame step that ends
// asynchronous texture uploads.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_resource.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

// Turns Lua calls into engine resources: a creating function checks its path and arguments, has
// the resource factory build the resource, records the path hash in the calling object's
// collection and returns that hash. The collection's record is what later lets release give the
// resource back. Asynchronous textures take a longer path: a one-pixel placeholder is registered
// at once, a request tracks the full-size upload, the graphics callback marks the request
// completed, and the update step swaps the texture in and calls the script. Factory, graphics
// context and pending requests live in one global module, so registration must run before the
// functions are used, and finalising clears what has completed.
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
#include "gameobject/gameobject.h"
#include "gamesys/buffer_ddf.h"
#include "gamesys/gamesys_script.h"
#include "gamesys/resources/res_buffer.h"
#include "gamesys/resources/res_texture.h"
#include "gamesys/scripts/script_buffer.h"
#include "gamesys/scripts/script_libs.h"
#include "gamesys/scripts/script_resource_private.h"
#include "gamesys/texture_image.h"
#include "script/script.h"

namespace dmGameSystem
{
    // Shared by the functions below. ScriptResourceRegister sets the factory and graphics context;
    // they are used without a check, so registration has to come first.
    ResourceModule g_ResourceModule;

    // Passed to Allocate when the request container is full, so that a series of uploads does not
    // grow it once per request.
    static const uint32_t TEXTURE_REQUEST_GROWTH = 16;

    // Table attribute readers.

    static int WrongType(lua_State* L, const char* name, const char* expected)
    {
        // The offending value must be on top of the stack, since its type is read from index -1.
        // luaL_error does not return, so callers need no branch of their own after this call.
        return luaL_error(L, "Wrong type for table attribute '%s'. Expected %s, got %s", name, expected, luaL_typename(L, -1));
    }

    // Reads the value on top of the stack and leaves it there; the Get functions below push and
    // pop it. Only a real boolean passes, so 0 or "false" raises instead of counting as true by
    // Lua's rules.
    bool CheckTableBoolean(lua_State* L, const char* name)
    {
        if (!lua_isboolean(L, -1))
            WrongType(L, name, "boolean");
        return lua_toboolean(L, -1) != 0;
    }

    lua_Number CheckTableNumber(lua_State* L, const char* name)
    {
        // lua_isnumber also accepts a string that converts to a number, so "16" passes here and
        // comes back as 16.
        if (!lua_isnumber(L, -1))
            WrongType(L, name, "number");
        return lua_tonumber(L, -1);
    }

    // Tests the type first so that a missing or wrong value is reported by attribute name;
    // CheckInteger then does the conversion as a 64-bit integer.
    lua_Integer CheckTableInteger(lua_State* L, const char* name)
    {
        if (!lua_isnumber(L, -1))
            WrongType(L, name, "integer");
        return dmScript::CheckInteger<int64_t>(L, -1, name);
    }

    // Only nil selects the default. An explicit false is kept, and a value of another type raises
    // rather than falling back.
    bool GetTableBoolean(lua_State* L, int index, const char* name, bool def)
    {
        lua_getfield(L, index, name);
        const bool v = lua_isnil(L, -1) ? def : CheckTableBoolean(L, name);
        lua_pop(L, 1);
        return v;
    }

    lua_Number GetTableNumber(lua_State* L, int index, const char* name, lua_Number def)
    {
        // The index is used before anything is pushed, so a relative index works as well as an
        // absolute one.
        lua_getfield(L, index, name);
        const lua_Number v = lua_isnil(L, -1) ? def : CheckTableNumber(L, name);
        lua_pop(L, 1);
        return v;
    }

    // An absent field gives 'def' without any range check on it; limits on the result are the
    // caller's to enforce.
    lua_Integer GetTableInteger(lua_State* L, int index, const char* name, lua_Integer def)
    {
        lua_getfield(L, index, name);
        const lua_Integer v = lua_isnil(L, -1) ? def : CheckTableInteger(L, name);
        lua_pop(L, 1);
        return v;
    }

    // Has no default: an absent field arrives as nil, fails the number test in CheckTableInteger
    // and raises with "got nil" in the text.
    lua_Integer GetRequiredInteger(lua_State* L, int index, const char* name)
    {
        lua_getfield(L, index, name);
        const lua_Integer v = CheckTableInteger(L, name);
        lua_pop(L, 1);
        return v;
    }

    // Path rule of every creating function: an accepted extension and a
    // path no loaded resource has. Returns the canonical path's hash.
    static HashValue64 PreCreateResources(lua_State* L, const char* path, const char* const* extensions, uint32_t count,
                                          char* canonical, uint32_t canonical_size)
    {
        // The path may have no extension. The loop condition tests the pointer before it is used,
        // so such a path ends in the error below.
        const char* ext = dmResource::GetExtFromPath(path);
        bool accepted = false;
        for (uint32_t i = 0; ext && i < count; ++i)
            accepted = accepted || strcasecmp(ext + (ext[0] == '.' ? 1 : 0), extensions[i]) == 0;
        if (!accepted)
        {
            // Built in a local buffer and passed through "%s", so a percent sign in the script's
            // path is not taken as a format directive.
            char message[1024];
            dmSnPrintf(message, sizeof(message), "Unable to create resource, path '%s' must have any of the following extensions: ", path);
            for (uint32_t i = 0; i < count; ++i)
                dmStrlCat(message, extensions[i], sizeof(message));
            luaL_error(L, "%s", message);
        }
        // Lookup and hash use the canonical form, so two spellings that canonicalise to the same
        // path are seen as the same resource. Callers must create the resource under this form for
        // the returned hash to find it.
        dmResource::GetCanonicalPath(path, canonical, canonical_size);
        const HashValue64 hash = dmHashString64(canonical);
        if (dmResource::FindByHash(g_ResourceModule.m_Factory, hash))
            luaL_error(L, "Unable to create resource, a resource is already registered at path '%s'", path);
        return hash;
    }

    // Records the resource in the calling object's collection, which Resource_Release later
    // requires. Call it only after creation succeeded; it raises when the caller has no game
    // object instance.
    static void AddDynamicResource(lua_State* L, HashValue64 path_hash)
    {
        dmGameObject::AddDynamicResourceHash(dmGameObject::GetCollection(CheckGoInstance(L)), path_hash);
    }

    // Covers both the sampled and the image variant, as both need the context's 3D texture
    // feature.
    static bool Is3D(dmGraphics::TextureType type)
    {
        return type == dmGraphics::TEXTURE_TYPE_3D || type == dmGraphics::TEXTURE_TYPE_IMAGE_3D;
    }

    // Bytes an upload of that format, size, depth and layers needs.
    static uint64_t UploadSize(dmGraphics::TextureFormat format, uint32_t width, uint32_t height, uint32_t depth, uint32_t layers)
    {
        // A depth or layer count of 0 counts as 1, so an unset field does not make the result
        // zero.
        return dmGraphics::GetTextureFormatDataSize(format, width, height) * (depth ? depth : 1) * (layers ? layers : 1);
    }

    // Layers of one level: pages, or six faces per page for a cube map.
    static uint32_t LayerCount(const CreateTextureResourceParams& p)
    {
        // Two pages of a cube map give 12 layers, while two pages of another type give 2. A page
        // count of 0 counts as one page.
        return (p.m_Type == dmGraphics::TEXTURE_TYPE_CUBE_MAP ? 6u : 1u) * (p.m_LayerCount ? p.m_LayerCount : 1u);
    }

    // Bytes of every level of the texture's layers, uncompressed.
    static uint64_t TextureBytes(const CreateTextureResourceParams& p)
    {
        // Sums the levels by halving both sides and holding each at 1 once it would reach 0. An 8
        // x 2 texture with four levels is counted as 8 x 2, 4 x 1, 2 x 1 and 1 x 1; at 4 bytes per
        // pixel that is 64 + 16 + 8 + 4 = 92 bytes.
        uint64_t bytes = 0;
        uint32_t w = p.m_Width, h = p.m_Height;
        for (uint32_t level = 0; level < p.m_MaxMipMaps; ++level, w >>= 1, h >>= 1)
            bytes += UploadSize(p.m_Format, w ? w : 1, h ? h : 1, p.m_Depth, LayerCount(p));
        return bytes;
    }

    // The text is formatted first because luaL_error understands only a few directives, and
    // neither %u nor %llu is among them in standard Lua. Does not return.
    static void RaiseTooFewBytes(lua_State* L, const char* what, uint32_t have, uint64_t need)
    {
        char message[256];
        dmSnPrintf(message, sizeof(message), "Unable to %s, buffer contains %u bytes but %llu bytes are required.", what, have,
                   (unsigned long long)need);
        luaL_error(L, "%s", message);
    }

    // Type and format checks shared with set_texture; raises with 'verb'
    // ("create" or "set") in the texts that name it.
    void CheckTextureTypeAndFormat(lua_State* L, const char* verb, int32_t type, int32_t format)
    {
        // The unsigned cast lets one comparison reject both ends of the range: -1 becomes
        // 4294967295 and fails like any value that is too large.
        if ((uint32_t)type > dmGraphics::TEXTURE_TYPE_IMAGE_3D)
            luaL_error(L, "Unable to %s texture, unsupported texture type '%s'.", verb,
                       dmGraphics::GetTextureTypeLiteral((dmGraphics::TextureType)type));
        if (Is3D((dmGraphics::TextureType)type) &&
            !dmGraphics::IsContextFeatureSupported(g_ResourceModule.m_GraphicsContext, dmGraphics::CONTEXT_FEATURE_3D_TEXTURES))
            luaL_error(L, "Unable to create texture, 3D textures are not supported on this graphics context.");
        // The range test comes first, so the graphics context is only asked about formats inside
        // the enum.
        if ((uint32_t)format >= dmGraphics::TEXTURE_FORMAT_COUNT ||
            !dmGraphics::IsTextureFormatSupportedForType(g_ResourceModule.m_GraphicsContext, (dmGraphics::TextureType)type,
                                                         (dmGraphics::TextureFormat)format))
            luaL_error(L, "Unable to set texture, unsupported texture format '%s'.",
                       dmGraphics::GetTextureFormatLiteral((dmGraphics::TextureFormat)format));
    }

    // m_Params.m_Path points into m_Path of the same object. The struct therefore has to stay
    // where it is and outlive the use of its parameters; a copy would still point at the first
    // object's path.
    struct TextureArguments
    {
        CreateTextureResourceParams m_Params;
        char                        m_Path[1024];
        int                         m_BufferIndex; // 0 without a buffer
    };

    // Validates the arguments shared by both texture functions and fills 'out' from them. It
    // creates nothing, so raising from here leaves no resource behind. Order matters within it:
    // ranges are checked on the wide integers before they are narrowed to the 16-bit and 8-bit
    // fields at the end.
    static void CheckCreateTextureResourceParams(lua_State* L, TextureArguments* out)
    {
        static const char* const EXTENSIONS[] = {"texturec"};
        const char* path = luaL_checkstring(L, 1);
        CreateTextureResourceParams& p = out->m_Params;
        // Done before the table is read, so a bad or occupied path is reported ahead of mistakes
        // in the attributes.
        p.m_PathHash = PreCreateResources(L, path, EXTENSIONS, 1, out->m_Path, sizeof(out->m_Path));
        p.m_Path = out->m_Path;
        luaL_checktype(L, 2, LUA_TTABLE);
        const int32_t type = (int32_t)GetRequiredInteger(L, 2, "type");
        const int32_t format = (int32_t)GetRequiredInteger(L, 2, "format");
        const lua_Integer width = GetRequiredInteger(L, 2, "width");
        const lua_Integer height = GetRequiredInteger(L, 2, "height");
        const lua_Integer depth = GetTableInteger(L, 2, "depth", 1);
        // Left at 0 the count becomes a single level further down. It is not const because a
        // request beyond the possible number of levels is lowered.
        lua_Integer max_mipmaps = GetTableInteger(L, 2, "max_mipmaps", 0);
        const lua_Integer flags = GetTableInteger(L, 2, "flags", dmGraphics::TEXTURE_USAGE_FLAG_SAMPLE);
        const lua_Integer page_count = GetTableInteger(L, 2, "page_count", 1);
        if (width < 1 || height < 1 || depth < 1 || page_count < 1)
            luaL_error(L, "Unable to create texture, width, height, depth and page count must be larger than 0");
        // These sizes are stored in 16-bit fields. Without the limit a width of 65537 would
        // silently become 1.
        if (width > 0xffff || height > 0xffff || depth > 0xffff)
            luaL_error(L, "Unable to create texture, width, height and depth must be at most 65535");
        CheckTextureTypeAndFormat(L, "create", type, format);
        const lua_Integer faces = type == dmGraphics::TEXTURE_TYPE_CUBE_MAP ? 6 : 1;
        // Dividing the limit instead of multiplying the page count avoids overflow for a huge
        // count. For a cube map the division by 6 also rounds down to whole cubes, so no page can
        // end up with part of its faces.
        if (page_count > MAX_TEXTURE_LAYERS / faces)
        {
            char message[128];
            dmSnPrintf(message, sizeof(message), "Unable to create texture, %lld pages of %d layers exceed the %u layers a texture can have",
                       (long long)page_count, (int)faces, MAX_TEXTURE_LAYERS);
            luaL_error(L, "%s", message);
        }
        uint32_t compression = (uint32_t)GetTableInteger(L, 2, "compression_type", 0);
        // A nil third argument means no buffer, which lets create_texture_async be called without
        // one while its callback stays at argument 4.
        out->m_BufferIndex = (lua_gettop(L) > 2 && !lua_isnil(L, 3)) ? 3 : 0;
        dmBuffer::HBuffer buffer = out->m_BufferIndex ? UnpackLuaBuffer(dmScript::CheckBuffer(L, 3)) : 0;

        // The chain of levels is as long as the larger side needs: for 256 x 64 it is counted from
        // 256, the shorter side staying at 1 once it gets there.
        const uint32_t largest = dmGraphics::GetMipmapCount((uint16_t)(width > height ? width : height));
        if (max_mipmaps > (lua_Integer)largest)
        {
            dmLogWarning("Max mipmaps %d requested for texture %s, but max mipmaps supported for size (%d, %d) is %d", (int)max_mipmaps,
                         path, (int)width, (int)height, (int)largest);
            max_mipmaps = largest;
        }
        // Compression describes the buffer's contents, so it has no meaning without one. Resetting
        // it before the next check also means that a cube map without a buffer gets this warning
        // and goes on, instead of raising there.
        if (!buffer && compression != 0)
        {
            dmLogWarning("Compression type %d requested for textures %s, but no buffer was supplied. This is not supported, "
                         "COMPRESSION_TYPE_DEFAULT will be used",
                         (int)compression, path);
            compression = 0;
        }
        // The image type is the coarser classification the texture resource works with. A
        // compressed buffer is refused for cube maps and 2D arrays, so only the other types can
        // reach the resource code with a compression type other than 0.
        const dmGraphics::TextureImage::Type image_type = GraphicsTextureTypeToImageType((dmGraphics::TextureType)type);
        if ((image_type == dmGraphics::TextureImage::TYPE_CUBEMAP || image_type == dmGraphics::TextureImage::TYPE_2D_ARRAY) && compression != 0)
            luaL_error(L, "Compression type %d requested for texture %s with type '%s', but this is currently not supported.", (int)compression,
                       path, dmGraphics::GetTextureTypeLiteral((dmGraphics::TextureType)type));

        // Raises when the caller has no game object instance. Doing it here, before anything is
        // allocated, means the same lookup in AddDynamicResource cannot be the first to fail after
        // the resource exists.
        p.m_Collection = dmGameObject::GetCollection(CheckGoInstance(L));
        p.m_Type = (dmGraphics::TextureType)type;
        p.m_Format = (dmGraphics::TextureFormat)format;
        p.m_TextureType = image_type;
        p.m_TextureFormat = (dmGraphics::TextureImage::TextureFormat)GraphicsTextureFormatToImageFormat(p.m_Format);
        p.m_CompressionType = compression;
        p.m_Buffer = buffer;
        p.m_Width = (uint16_t)width;
        p.m_Height = (uint16_t)height;
        p.m_Depth = (uint16_t)depth;
        // At least one level, whatever was asked: both the default 0 and a negative count become
        // 1. TextureBytes relies on this, as it would return 0 for no levels.
        p.m_MaxMipMaps = (uint16_t)(max_mipmaps > 1 ? max_mipmaps : 1);
        p.m_UsageFlags = (uint16_t)flags;
        p.m_LayerCount = (uint8_t)page_count;
        // Buffer and upload sizes are held in 32 bits. Checking the 64-bit sum here lets later
        // code narrow a part of it, such as the size of one layer, without losing bits.
        const uint64_t bytes = TextureBytes(p);
        if (bytes > UINT32_MAX)
        {
            char message[256];
            dmSnPrintf(message, sizeof(message), "Unable to create texture, its %llu bytes of pixels exceed %u",
                       (unsigned long long)bytes, UINT32_MAX);
            luaL_error(L, "%s", message);
        }
    }

    // An uncompressed buffer must hold every level the texture gets.
    static void CheckBufferHoldsTexture(lua_State* L, const CreateTextureResourceParams& p)
    {
        // The size of compressed data does not follow from width, height and format, so only
        // uncompressed buffers can be measured this way.
        if (!p.m_Buffer || p.m_CompressionType != 0)
            return;
        void* bytes = 0;
        uint32_t size = 0;
        dmBuffer::GetBytes(p.m_Buffer, &bytes, &size);
        const uint64_t need = TextureBytes(p);
        // A larger buffer is accepted; only missing bytes are an error.
        if (size < need)
            RaiseTooFewBytes(L, "create texture", size, need);
    }

    // Creates the texture and its resource within the call. The two checks run first because they
    // raise, and the collection learns of the path only once the factory has succeeded.
    static int Resource_CreateTexture(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        TextureArguments args;
        CheckCreateTextureResourceParams(L, &args);
        CheckBufferHoldsTexture(L, args.m_Params);
        void* resource = 0;
        dmResource::Result r = CreateTextureResource(g_ResourceModule.m_Factory, args.m_Params, &resource);
        if (r != dmResource::RESULT_OK)
            return ReportPathError(L, r, args.m_Params.m_PathHash);
        AddDynamicResource(L, args.m_Params.m_PathHash);
        dmScript::PushHash(L, args.m_Params.m_PathHash);
        return 1;
    }

    // Runs when the graphics side has finished the upload. It touches neither Lua nor the resource
    // and only marks the request; ScriptResourceUpdate does the rest in the engine's own update
    // step.
    static void HandleRequestCompleted(dmGraphics::HTexture texture, void* user_data)
    {
        TextureRequest* request = (TextureRequest*)user_data;
        // Stored before the flag, because the update step takes the flag as the sign that the
        // texture can be used.
        request->m_Texture = texture;
        request->m_Completed = 1;
    }

    // The bytes of the texture's buffer (none without one); raises when an
    // uncompressed buffer holds too few.
    static void CheckAsyncTextureBuffer(lua_State* L, const CreateTextureResourceParams& p, bool transcoded, uint64_t full_size,
                                        void** buffer_bytes, uint32_t* buffer_size)
    {
        // The caller's null pointer and zero size stay as they are, which SetUploadData never
        // reads without a buffer.
        if (!p.m_Buffer)
            return;
        dmBuffer::GetBytes(p.m_Buffer, buffer_bytes, buffer_size);
        // The size asked for here covers the first level only, unlike CheckBufferHoldsTexture,
        // which adds up all levels. Data that is compressed or will be transcoded cannot be
        // measured by its dimensions and is passed over.
        if (!transcoded && p.m_CompressionType == 0 && *buffer_size < full_size)
        {
            if (p.m_Type == dmGraphics::TEXTURE_TYPE_CUBE_MAP)
            {
                char message[256];
                dmSnPrintf(message, sizeof(message),
                           "Unable to create cubemap texture, buffer contains %u bytes but %llu bytes are required.", *buffer_size,
                           (unsigned long long)full_size);
                luaL_error(L, "%s", message);
            }
            RaiseTooFewBytes(L, "create texture", *buffer_size, full_size);
        }
    }

    // The resource that stands for the texture until its upload ends: one
    // uncompressed pixel.
    static dmResource::Result CreatePlaceholderTexture(const CreateTextureResourceParams& p, void** resource)
    {
        // Path, collection, type, format, usage and layers carry over from the request, so the
        // resource has its final identity from the start. What depended on the full size or the
        // buffer is reset below.
        CreateTextureResourceParams placeholder = p;
        placeholder.m_CompressionType = 0;
        placeholder.m_Buffer = 0;
        placeholder.m_Width = 1;
        placeholder.m_Height = 1;
        // A 1 x 1 texture has no smaller level, so the requested count cannot apply to it.
        placeholder.m_MaxMipMaps = 1;
        return CreateTextureResource(g_ResourceModule.m_Factory, placeholder, resource);
    }

    // The texture the upload fills, at its full size.
    static dmGraphics::HTexture NewUploadTexture(const CreateTextureResourceParams& p)
    {
        // This texture is separate from the placeholder's, which the resource keeps showing while
        // the upload runs. No resource owns it until FinishRequest hands it over, so a path that
        // gives up before then must delete it.
        dmGraphics::TextureCreationParams cp;
        cp.m_Type = p.m_Type;
        cp.m_Width = p.m_Width;
        cp.m_Height = p.m_Height;
        cp.m_Depth = 1;
        cp.m_MipMapCount = 1;
        cp.m_LayerCount = p.m_LayerCount;
        cp.m_UsageHintBits = (uint8_t)p.m_UsageFlags;
        return dmGraphics::NewTexture(g_ResourceModule.m_GraphicsContext, cp);
    }

    // The request the upload's completion is found by, with the callback at
    // argument 4.
    static TextureRequest* NewTextureRequest(lua_State* L, const CreateTextureResourceParams& p, void* resource, void* zero_block)
    {
        // The container finds requests by handle and by index; the request itself is a separate
        // heap object. Its address stays the same when the container grows, which matters because
        // the graphics side holds it as user data.
        dmOpaqueHandleContainer<TextureRequest>& requests = g_ResourceModule.m_TextureRequests;
        if (requests.Full())
            requests.Allocate(TEXTURE_REQUEST_GROWTH);
        TextureRequest* request = new TextureRequest();
        request->m_PathHash = p.m_PathHash;
        // The caller may be a coroutine that is collected before the upload ends. The main thread
        // lives as long as the Lua state, so it is the one kept for dropping the buffer reference
        // later.
        request->m_MainThread = dmScript::GetMainThread(L);
        request->m_Callback = dmScript::CreateCallback(L, 4);
        // FinishRequest compares this pointer with what is then registered at the path before it
        // uses it, because the resource may have been released in the meantime.
        request->m_Resource = (TextureResource*)resource;
        // Null when a buffer was given, else the zeroed pixels. Ownership passes to the request,
        // which frees the block when it ends.
        request->m_Data = zero_block;
        request->m_Buffer = p.m_Buffer;
        request->m_Texture = 0;
        // Means that no buffer is held. The finishing code tests for this value before it drops
        // the reference.
        request->m_BufferRef = LUA_NOREF;
        request->m_Completed = 0;
        // Kept in the request because the handle serves twice: to release the slot, and as the
        // identifier that the script and its callback receive.
        request->m_Handle = requests.Put(request);
        return request;
    }

    // A request whose upload never started goes entirely.
    static void DeleteUnstartedRequest(lua_State* L, TextureRequest* request)
    {
        // Leaves m_Data alone, which is null on this path: a buffer was given, so there is no zero
        // block, and TranscodeUploadData has already freed its output. The caller deletes the
        // upload texture.
        dmScript::Unref(L, LUA_REGISTRYINDEX, request->m_BufferRef);
        if (request->m_Callback)
            dmScript::DestroyCallback(request->m_Callback);
        g_ResourceModule.m_TextureRequests.Release(request->m_Handle);
        delete request;
    }

    // What the upload writes: the buffer's bytes, kept by a reference to the
    // buffer at argument 3 until the upload ends, or else the zero block.
    static void SetUploadData(lua_State* L, const CreateTextureResourceParams& p, bool transcoded, uint64_t layer_size, void* buffer_bytes,
                              uint32_t buffer_size, TextureRequest* request, dmGraphics::TextureParams* out)
    {
        dmGraphics::TextureParams& tp = *out;
        tp.m_Format = p.m_Format;
        tp.m_Width = p.m_Width;
        tp.m_Height = p.m_Height;
        tp.m_Depth = 1;
        tp.m_LayerCount = p.m_LayerCount;
        if (p.m_Buffer)
        {
            tp.m_Data = buffer_bytes;
            // For a cube map the size stands for one face while the data holds them all. With 64 x
            // 64 faces at 4 bytes per pixel the size is 16384, and the buffer has at least 98304
            // bytes.
            tp.m_DataSize = p.m_Type == dmGraphics::TEXTURE_TYPE_CUBE_MAP && !transcoded ? (uint32_t)layer_size : buffer_size;
            // Pushes a copy for Ref to take, so argument 3 keeps its place. Without the reference
            // the script could drop the buffer, and its bytes could be collected while the upload
            // still reads them.
            lua_pushvalue(L, 3);
            request->m_BufferRef = dmScript::Ref(L, LUA_REGISTRYINDEX);
        }
        else
        {
            // The block belongs to the request and is freed only after the upload has completed,
            // so the pointer stays valid until then.
            tp.m_Data = request->m_Data;
            tp.m_DataSize = (uint32_t)layer_size;
        }
    }

    // The buffer transcoded to a format the graphics context takes; the
    // request owns the result. False when it cannot be transcoded.
    static bool TranscodeUploadData(const char* path, const CreateTextureResourceParams& p, void* buffer_bytes, TextureRequest* request,
                                    dmGraphics::TextureParams* tp)
    {
        // The target depends on what this context supports for the format, size and type, so the
        // same buffer can end in different formats on different devices.
        const dmGraphics::TextureFormat target = dmGraphics::GetSupportedCompressionFormatForType(
            g_ResourceModule.m_GraphicsContext, p.m_Format, p.m_Width, p.m_Height, p.m_Type);
        // A temporary description of the source data for the transcoder. It is destroyed before
        // the result is looked at, so success and failure both release it.
        dmGraphics::TextureImage image;
        MakeTextureImage(p, &image);
        uint8_t* transcoded_data = 0;
        uint32_t transcoded_size = 0, levels = 1;
        const bool ok = dmGraphics::Transcode(path, image.m_Alternatives.m_Data, image.m_Count, (const uint8_t*)buffer_bytes, target,
                                              &transcoded_data, &transcoded_size, &levels);
        DestroyTextureImage(image, false);
        if (!ok)
        {
            // On failure the output is freed here and the request is not given it, which leaves a
            // single owner at each point.
            free(transcoded_data);
            return false;
        }
        // Replaces what SetUploadData took from the buffer: format, data and size. Width, height
        // and layers stay. m_Data was null before, as a buffer rules out the zero block, so
        // nothing is lost by the assignment.
        request->m_Data = transcoded_data;
        tp->m_Format = target;
        tp->m_Data = transcoded_data;
        tp->m_DataSize = transcoded_size;
        return true;
    }

    // Registers a placeholder under the path and starts the real upload beside it. The script gets
    // the path hash and the request handle at once; its callback comes from a later
    // ScriptResourceUpdate.
    static int Resource_CreateTextureAsync(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 2);
        TextureArguments args;
        CheckCreateTextureResourceParams(L, &args);
        CreateTextureResourceParams& p = args.m_Params;
        const bool transcoded = dmGraphics::IsFormatTranscoded((dmGraphics::TextureImage::CompressionType)p.m_CompressionType);
        // The size of one layer of the first level. The full size multiplies it by layers and
        // depth: for a cube map with one page, six times the layer size.
        const uint64_t layer_size = dmGraphics::GetTextureFormatDataSize(p.m_Format, p.m_Width, p.m_Height);
        const uint64_t full_size = layer_size * LayerCount(p) * (p.m_Depth ? p.m_Depth : 1);

        void* buffer_bytes = 0;
        uint32_t buffer_size = 0;
        CheckAsyncTextureBuffer(L, p, transcoded, full_size, &buffer_bytes, &buffer_size);
        // The callback is mandatory here and is tested before anything is allocated, since raising
        // later would leak.
        if (!lua_isfunction(L, 4))
            luaL_typerror(L, 4, "function");

        // Everything that can raise is checked; from here on allocations are tracked.
        void* zero_block = p.m_Buffer ? 0 : calloc(1, (size_t)full_size);
        void* resource = 0;
        dmResource::Result r = CreatePlaceholderTexture(p, &resource);
        if (r != dmResource::RESULT_OK)
        {
            // The zero block has no request to own it yet, so it is freed by hand.
            free(zero_block);
            return ReportPathError(L, r, p.m_PathHash);
        }
        AddDynamicResource(L, p.m_PathHash);

        // Order from here on: the texture, the request that will own the data, then the upload
        // parameters, which need both the request and the buffer's bytes. Transcoding comes last
        // because it overwrites some of those parameters.
        dmGraphics::HTexture texture = NewUploadTexture(p);
        TextureRequest* request = NewTextureRequest(L, p, resource, zero_block);
        dmGraphics::TextureParams tp;
        SetUploadData(L, p, transcoded, layer_size, buffer_bytes, buffer_size, request, &tp);
        if (transcoded && p.m_Buffer && !TranscodeUploadData(args.m_Path, p, buffer_bytes, request, &tp))
        {
            // The placeholder resource stays with the collection like any
            // created resource.
            dmGraphics::DeleteTexture(g_ResourceModule.m_GraphicsContext, texture);
            // Also drops the reference to the buffer that SetUploadData has just taken.
            DeleteUnstartedRequest(L, request);
            return DM_LUA_ERROR("Unable to transcode texture data");
        }
        // From this call on the request belongs to the upload. The callback only marks it, and
        // deletion waits for the update or finalise step, so reading its handle below is still
        // valid.
        dmGraphics::SetTextureAsync(g_ResourceModule.m_GraphicsContext, texture, tp, HandleRequestCompleted, request);
        dmScript::PushHash(L, p.m_PathHash);
        lua_pushnumber(L, request->m_Handle);
        return 2;
    }

    // Supplies the callback's arguments: the handle that create_texture_async returned, by which a
    // script can tell several uploads apart, and a table with the path hash.
    static void PushRequestResult(lua_State* L, void* user_data)
    {
        TextureRequest* request = (TextureRequest*)user_data;
        lua_pushnumber(L, request->m_Handle);
        lua_newtable(L);
        dmScript::PushHash(L, request->m_PathHash);
        lua_setfield(L, -2, "path");
    }

    // Ends one completed request: hands the texture to the resource or deletes it, tells the
    // script, and frees what the request held. It must not run before completion, because the
    // upload may still be reading the data and the buffer.
    static void FinishRequest(TextureRequest* request)
    {
        dmGraphics::HContext g = g_ResourceModule.m_GraphicsContext;
        HResourceDescriptor rd = dmResource::FindByHash(g_ResourceModule.m_Factory, request->m_PathHash);
        // The path alone is not enough: the resource may have been released and another created
        // there. The pointer has to match too, or the texture would go into a resource that did
        // not ask for it.
        if (rd && ResourceDescriptorGetResource(rd) == request->m_Resource)
        {
            TextureResource* resource = request->m_Resource;
            // This is normally the placeholder's texture. It is deleted here because the
            // resource's only pointer to it is overwritten next.
            if (resource->m_Texture)
                dmGraphics::DeleteTexture(g, resource->m_Texture);
            resource->m_Texture = request->m_Texture;
            // The resource still carries the placeholder's size of 1 x 1, so the dimensions and
            // the accounted size are taken from the new texture.
            resource->m_OriginalWidth = dmGraphics::GetOriginalTextureWidth(g, request->m_Texture);
            resource->m_OriginalHeight = dmGraphics::GetOriginalTextureHeight(g, request->m_Texture);
            ResourceDescriptorSetResourceSize(rd, dmGraphics::GetTextureResourceSize(g, request->m_Texture));
            // Comes after the swap, so a script that uses the resource in its callback finds the
            // finished texture. A callback that is no longer valid is skipped, while the texture
            // stays in place.
            if (dmScript::IsCallbackValid(request->m_Callback))
            {
                lua_State* L = dmScript::GetCallbackLuaContext(request->m_Callback);
                const int top = lua_gettop(L);
                (void)top;
                if (!dmScript::InvokeCallback(request->m_Callback, PushRequestResult, request))
                    dmLogError("Failed to setup resource.create_texture_async callback (has the calling script been destroyed?)");
                dmAssert(top == lua_gettop(L));
            }
        }
        else
        {
            // The resource was released before the upload ended: its
            // record may be gone, so only the new texture is freed.
            dmGraphics::DeleteTexture(g, request->m_Texture);
        }
        // Outside the branches above, because the callback has to be destroyed even when it was
        // never called.
        if (request->m_Callback)
            dmScript::DestroyCallback(request->m_Callback);
        free(request->m_Data);
        if (request->m_BufferRef != LUA_NOREF)
            dmScript::Unref(request->m_MainThread, LUA_REGISTRYINDEX, request->m_BufferRef);
        // The slot is released before the record is deleted, since the handle is read from that
        // record.
        g_ResourceModule.m_TextureRequests.Release(request->m_Handle);
        delete request;
    }

    // Delivers completed uploads, once per update. Requests still in flight are left for a later
    // pass.
    void ScriptResourceUpdate(const ScriptLibContext&)
    {
        dmOpaqueHandleContainer<TextureRequest>& requests = g_ResourceModule.m_TextureRequests;
        // The capacity is read again on each pass: a callback may start another asynchronous
        // texture, and that can grow the container during the loop.
        for (uint32_t i = 0; i < requests.Capacity(); ++i)
        {
            TextureRequest* request = requests.GetByIndex(i);
            if (request && request->m_Completed)
                FinishRequest(request);
        }
    }

    // Encodes the Lua description into the serialised form that the factory loads, so the atlas
    // goes through the same creation path as one loaded from data.
    static int Resource_CreateAtlas(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        static const char* const EXTENSIONS[] = {"texturesetc"};
        char canonical[1024];
        const HashValue64 path_hash = PreCreateResources(L, luaL_checkstring(L, 1), EXTENSIONS, 1, canonical, sizeof(canonical));
        dmArray<uint8_t> bytes;
        EncodeAtlasFromLua(L, g_ResourceModule.m_Factory, &bytes);
        dmGameObject::HCollection collection = dmGameObject::GetCollection(CheckGoInstance(L));
        void* resource = 0;
        dmResource::Result r = dmResource::CreateResource(g_ResourceModule.m_Factory, canonical, bytes.Begin(), bytes.Size(), &resource);
        if (r != dmResource::RESULT_OK)
            return ReportPathError(L, r, path_hash);
        // The collection was looked up before creation, so nothing after CreateResource has to
        // check for a game object instance.
        dmGameObject::AddDynamicResourceHash(collection, path_hash);
        dmScript::PushHash(L, path_hash);
        return 1;
    }

    // Wraps a script buffer in a buffer resource. The factory creates resources from serialised
    // data, so a tiny placeholder is created first and its buffer is then exchanged for the real
    // one. By default the script's buffer is handed over, and afterwards the Lua object refers to
    // the new resource.
    static int Resource_CreateBuffer(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        static const char* const EXTENSIONS[] = {"bufferc"};
        char canonical[1024];
        const char* path = luaL_checkstring(L, 1);
        const HashValue64 path_hash = PreCreateResources(L, path, EXTENSIONS, 1, canonical, sizeof(canonical));
        // Read once: the copy holds the buffer, and no code of the script
        // runs once its bytes are taken.
        static const char* const FIELDS[] = {"buffer", "transfer_ownership", 0};
        dmScript::CopyArgumentTable(L, 2, FIELDS);
        lua_replace(L, 2);
        lua_getfield(L, 2, "buffer");
        dmScript::LuaHBuffer* luabuf = dmScript::CheckBuffer(L, -1);
        lua_pop(L, 1);
        // Absent means true, so a script that wants to keep an independent buffer has to pass
        // false.
        const bool transfer = GetTableBoolean(L, 2, "transfer_ownership", true);
        dmGameObject::HCollection collection = dmGameObject::GetCollection(CheckGoInstance(L));

        dmBuffer::HBuffer handle = UnpackLuaBuffer(luabuf);
        // A buffer held by a resource, or one that stays the script's, is cloned.
        const bool clone = luabuf->m_Owner == dmScript::OWNER_RES || !transfer;
        // Only a buffer that no resource holds, with transfer on, moves without a copy. With
        // transfer off the script goes on using its own; a buffer held by a resource must stay
        // intact for that resource.
        if (clone)
        {
            dmBuffer::HBuffer copy = 0;
            dmBuffer::Result br = dmBuffer::Clone(handle, &copy);
            if (br != dmBuffer::RESULT_OK)
            {
                char source[1024];
                dmSnPrintf(source, sizeof(source), "%s", dmHashReverseSafe64(luabuf->m_BufferResPathHash));
                return DM_LUA_ERROR("Unable to create buffer resource '%s' from buffer resource '%s': %s (%d).", path, source,
                                    dmBuffer::GetResultString(br), (int)br);
            }
            handle = copy;
        }

        // A placeholder description of one stream and one element.
        dmBufferDDF::StreamDesc stream;
        // Zeroed first so that the fields not set below are empty when the message is saved.
        memset(&stream, 0, sizeof(stream));
        uint32_t one = 0;
        stream.m_Name = "placeholder";
        stream.m_NameHash = dmHashString64("placeholder");
        stream.m_ValueType = dmBufferDDF::VALUE_TYPE_UINT8;
        stream.m_ValueCount = 1;
        // One value to go with one stream of one component: the smallest content that describes a
        // whole element.
        stream.m_Ui.m_Data = &one;
        stream.m_Ui.m_ArrayCount = 1;
        dmBufferDDF::BufferDesc desc;
        memset(&desc, 0, sizeof(desc));
        desc.m_Streams.m_Data = &stream;
        desc.m_Streams.m_ArrayCount = 1;
        dmArray<uint8_t> bytes;
        const dmDDF::Result saved = dmDDF::SaveMessageToArray(&desc, dmBufferDDF::BufferDesc::m_DDFDescriptor, bytes);
        dmAssert(saved == dmDDF::DDF_RESULT_OK);
        (void)saved;
        void* resource = 0;
        dmResource::Result r = dmResource::CreateResource(g_ResourceModule.m_Factory, canonical, bytes.Begin(), bytes.Size(), &resource);
        if (r != dmResource::RESULT_OK)
        {
            // Only the clone belongs to this function. A handle that was not cloned is still the
            // Lua object's, and destroying it would leave the script with a dead buffer.
            if (clone)
                dmBuffer::Destroy(handle);
            return ReportPathError(L, r, path_hash);
        }
        BufferResource* buffer_resource = (BufferResource*)resource;
        // The placeholder buffer made by the factory has no other use. It is destroyed before its
        // pointer is overwritten.
        dmBuffer::Destroy(buffer_resource->m_Buffer);
        buffer_resource->m_Buffer = handle;
        buffer_resource->m_NameHash = path_hash;
        // Stride, element count and version still describe the placeholder, so they are read again
        // from the buffer now in place.
        buffer_resource->m_Stride = dmBuffer::GetStructSize(handle);
        dmBuffer::GetCount(handle, &buffer_resource->m_ElementCount);
        dmBuffer::GetContentVersion(handle, &buffer_resource->m_Version);

        if (transfer)
        {
            // The Lua object held a reference to its former resource. That reference is given
            // back, as the object is about to point at the new one.
            if (luabuf->m_Owner == dmScript::OWNER_RES)
            {
                if (BufferResource* old = luabuf->m_BufferRes)
                    dmResource::Release(g_ResourceModule.m_Factory, old);
            }
            // The Lua object needs a reference of its own beside the one from creation. Otherwise
            // resource.release could destroy the buffer while the script still holds the object.
            dmResource::IncRef(g_ResourceModule.m_Factory, resource);
            *luabuf = dmScript::LuaHBuffer(g_ResourceModule.m_Factory, buffer_resource);
        }
        dmGameObject::AddDynamicResourceHash(collection, path_hash);
        dmScript::PushHash(L, path_hash);
        return 1;
    }

    // Creates sound data from a buffer or a string, either whole or as the first part of a larger
    // file. The bytes are read in place, so their Lua value stays on the stack until the factory
    // has returned.
    static int Resource_CreateSoundData(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        static const char* const EXTENSIONS[] = {"wav", "ogg", "opus", "wavc", "oggc", "opusc"};
        char canonical[1024];
        const char* path = luaL_checkstring(L, 1);
        const HashValue64 path_hash = PreCreateResources(L, path, EXTENSIONS, 6, canonical, sizeof(canonical));
        // Cannot be null here: PreCreateResources has already raised for a path without an
        // accepted extension.
        const char* ext = dmResource::GetExtFromPath(path);
        char type_ext[32];
        dmSnPrintf(type_ext, sizeof(type_ext), "%s", ext + (ext[0] == '.' ? 1 : 0));
        const size_t len = strlen(type_ext);
        if (len && type_ext[len - 1] != 'c' && len + 1 < sizeof(type_ext))
            dmStrlCat(type_ext, "c", sizeof(type_ext));
        for (char* c = type_ext; *c; ++c)
            *c = (char)tolower(*c);
        // The type is looked up and passed on explicitly because the path's extension need not be
        // the type's name: a path ending in "wav" is created with the type "wavc".
        HResourceType type = 0;
        dmResource::Result r = dmResource::GetTypeFromExtension(g_ResourceModule.m_Factory, type_ext, &type);
        if (r != dmResource::RESULT_OK)
            return DM_LUA_ERROR("Failed to find resource type '%s': %s %d", type_ext, dmResource::ResultToString(r), (int)r);
        // Read once: the copy holds the data, and no code of the script
        // runs once its bytes are taken.
        static const char* const FIELDS[] = {"data", "partial", "filesize", 0};
        dmScript::CopyArgumentTable(L, 2, FIELDS);
        lua_replace(L, 2);
        const void* data = 0;
        uint32_t size = 0;
        lua_getfield(L, 2, "data");
        // ToBuffer gives null for another type instead of raising, so a string can be tried next.
        if (dmScript::LuaHBuffer* luabuf = dmScript::ToBuffer(L, -1))
        {
            void* bytes = 0;
            dmBuffer::GetBytes(UnpackLuaBuffer(luabuf), &bytes, &size);
            data = bytes;
        }
        else if (lua_type(L, -1) == LUA_TSTRING)
        {
            // The length comes from Lua and not from a terminator, so zero bytes inside the sound
            // data are kept. The exact type test above also keeps a number from being converted to
            // text and taken as data.
            size_t length = 0;
            data = lua_tolstring(L, -1, &length);
            size = (uint32_t)length;
        }
        else
        {
            lua_pop(L, 1);
            return DM_LUA_ERROR("The field must be using either a buffer or a string.");
        }
        const bool partial = GetTableBoolean(L, 2, "partial", false);
        // Without "partial" the file is exactly the data given. With it the script must state the
        // full size, since that cannot be derived from the first part.
        lua_Integer file_size = size;
        if (partial)
            file_size = GetRequiredInteger(L, 2, "filesize");
        // The full size may equal the data but not be less: 4096 bytes with a "filesize" of 1000
        // raises, as does a negative size. The upper bound is there because the factory receives
        // the size as 32 bits.
        if (file_size < (lua_Integer)size || file_size > (lua_Integer)UINT32_MAX)
        {
            lua_pop(L, 1);
            return DM_LUA_ERROR("The \"filesize\" %d is smaller than the data's %u bytes", (int)file_size, size);
        }
        // Checked before anything is created, so a failure leaves no resource behind.
        dmGameObject::HCollection collection = dmGameObject::GetCollection(CheckGoInstance(L));
        void* resource = 0;
        r = dmResource::CreateResourcePartial(g_ResourceModule.m_Factory, type, canonical, (void*)data, size, (uint32_t)file_size, &resource);
        // Popped only now, since the pointer passed above reads straight from this value.
        lua_pop(L, 1);
        if (r != dmResource::RESULT_OK)
            return ReportPathError(L, r, path_hash);
        dmGameObject::AddDynamicResourceHash(collection, path_hash);
        dmScript::PushHash(L, path_hash);
        return 1;
    }

    // Gives back the reference a collection holds for a resource made by one of the creating
    // functions. The memory goes when no other reference is left, for example that of a Lua buffer
    // object.
    static int Resource_Release(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const HashValue64 path_hash = dmScript::CheckHashOrString(L, 1);
        const dmGameObject::HCollection collection = dmGameObject::GetCollection(CheckGoInstance(L));
        // Only what a script created is a script's to give back, and only
        // once: the reference that some collection holds for it.
        HResourceDescriptor rd = dmResource::FindByHash(g_ResourceModule.m_Factory, path_hash);
        // The lookup comes first, so the collection's record is left untouched when nothing is
        // registered at the path. A second release finds the record gone and raises instead of
        // dropping a reference that belongs to someone else.
        if (!rd || !dmGameObject::RemoveDynamicResourceHash(collection, path_hash))
        {
            char text[1024];
            return DM_LUA_ERROR("Could not release resource: %s", dmScript::GetStringFromHashOrString(L, 1, text, sizeof(text)));
        }
        dmResource::Release(g_ResourceModule.m_Factory, ResourceDescriptorGetResource(rd));
        return 0;
    }

    // The pair of zeros ends the list for luaL_register.
    static const luaL_Reg RESOURCE_CREATE_FUNCTIONS[] = {
        {"create_texture", Resource_CreateTexture},
        {"create_texture_async", Resource_CreateTextureAsync},
        {"create_atlas", Resource_CreateAtlas},
        {"create_buffer", Resource_CreateBuffer},
        {"create_sound_data", Resource_CreateSoundData},
        {"release", Resource_Release},
        {0, 0},
    };

    void ScriptResourceRegister(const ScriptLibContext& context)
    {
        lua_State* L = context.m_LuaState;
        const int top = lua_gettop(L);
        (void)top;
        // Leaves the module table on the stack, where RegisterResourceChangeFunctions finds it to
        // add its own functions. The pop afterwards restores the height that the assertion checks.
        luaL_register(L, "resource", RESOURCE_CREATE_FUNCTIONS);
        RegisterResourceChangeFunctions(L);
        lua_pop(L, 1);
        g_ResourceModule.m_Factory = context.m_Factory;
        g_ResourceModule.m_GraphicsContext = context.m_GraphicsContext;
        dmAssert(top == lua_gettop(L));
    }

    // Completed requests not yet delivered are dropped without their
    // callbacks; an upload still running keeps its record, which its
    // completion writes to.
    void ScriptResourceFinalize(const ScriptLibContext&)
    {
        dmOpaqueHandleContainer<TextureRequest>& requests = g_ResourceModule.m_TextureRequests;
        for (uint32_t i = 0; i < requests.Capacity(); ++i)
        {
            TextureRequest* request = requests.GetByIndex(i);
            if (!request || !request->m_Completed)
                continue;
            // The texture was never handed to its resource, so the request is its only owner and
            // it must be deleted here.
            if (request->m_Texture)
                dmGraphics::DeleteTexture(g_ResourceModule.m_GraphicsContext, request->m_Texture);
            if (request->m_Callback)
                dmScript::DestroyCallback(request->m_Callback);
            // Needs a Lua state that is still open, so finalising has to come before the state is
            // closed.
            if (request->m_BufferRef != LUA_NOREF)
                dmScript::Unref(request->m_MainThread, LUA_REGISTRYINDEX, request->m_BufferRef);
            free(request->m_Data);
            requests.Release(request->m_Handle);
            delete request;
        }
    }
}
