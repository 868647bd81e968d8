#ifndef DM_GAMESYS_SCRIPT_RESOURCE_PRIVATE_H
#define DM_GAMESYS_SCRIPT_RESOURCE_PRIVATE_H

// What the files of the resource module share: the module record, the
// table attribute readers and the atlas description.

#include <stdint.h>

#include "dlib/opaque_handle_container.h"
#include "gamesys/texture_set_ddf.h"
#include "graphics/graphics.h"
#include "resource/resource.h"

struct lua_State;

namespace dmScript
{
    struct LuaCallbackInfo;
}

namespace dmGameSystem
{
    struct TextureResource;

    struct TextureRequest
    {
        HashValue64                m_PathHash;
        lua_State*                 m_MainThread;
        dmScript::LuaCallbackInfo* m_Callback;
        TextureResource*           m_Resource;
        void*                      m_Data;         // owned: the zero block or the transcoded data
        uint32_t                   m_Buffer;
        dmGraphics::HTexture       m_Texture;      // written on completion
        int                        m_BufferRef;
        HOpaqueHandle              m_Handle;
        uint8_t                    m_Completed : 1;
    };

    struct ResourceModule
    {
        HResourceFactory                        m_Factory;
        dmGraphics::HContext                    m_GraphicsContext;
        dmOpaqueHandleContainer<TextureRequest> m_TextureRequests;
    };

    extern ResourceModule g_ResourceModule;

    // Readers of the value on top of the stack for a named table attribute;
    // a value of another type raises "Wrong type for table attribute".
    bool CheckTableBoolean(lua_State* L, const char* name);
    lua_Number CheckTableNumber(lua_State* L, const char* name);
    lua_Integer CheckTableInteger(lua_State* L, const char* name);
    // The field of the table at index, or def when absent (nil).
    bool GetTableBoolean(lua_State* L, int index, const char* name, bool def);
    lua_Number GetTableNumber(lua_State* L, int index, const char* name, lua_Number def);
    lua_Integer GetTableInteger(lua_State* L, int index, const char* name, lua_Integer def);
    // A required integer field; absent raises the wrong-type error.
    lua_Integer GetRequiredInteger(lua_State* L, int index, const char* name);

    struct AtlasCounts
    {
        uint32_t m_Geometries;
        uint32_t m_Animations;
        uint32_t m_Frames;
    };

    // Checks the atlas table at index; raises on any fault.
    AtlasCounts CheckAtlasArguments(lua_State* L, int index);
    // Builds the texture set from the checked table; FreeTextureSet frees it.
    void MakeTextureSetFromLua(lua_State* L, int index, HashValue64 texture_path, dmGraphics::HTexture texture,
                               const AtlasCounts& counts, dmGameSystemDDF::TextureSet* out);
    void FreeTextureSet(dmGameSystemDDF::TextureSet* set);
    // The atlas table at index 2 over its "texture", checked and encoded as
    // the bytes of a texture-set resource; raises on any fault.
    void EncodeAtlasFromLua(lua_State* L, HResourceFactory factory, dmArray<uint8_t>* bytes);
    // Pushes the atlas table of a texture set over its texture.
    void PushAtlas(lua_State* L, const dmGameSystemDDF::TextureSet* set, dmGraphics::HTexture texture);

    // Raises for a texture type or format the graphics context cannot take;
    // verb ("create" or "set") goes into the unsupported-type text.
    void CheckTextureTypeAndFormat(lua_State* L, const char* verb, int32_t type, int32_t format);

    void RegisterResourceChangeFunctions(lua_State* L);
}

#endif
