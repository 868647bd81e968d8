// The gui functions over a scene's named resources (textures, materials,
// fonts, layers), its dynamic textures, layouts, screen coordinates, the
// on-screen keyboard and the safe-area mode.
#include "gui/gui_script_private.h"

#include <string.h>

#include "dlib/dstrings.h"
#include "dlib/log.h"

namespace dmGui
{
    using namespace dmVMath;

    static const char* HashText(HashValue64 hash)
    {
        return dmHashReverseSafe64(hash);
    }

    static int LuaGetTexture(lua_State* L)
    {
        // The macro's number is the net change of the Lua stack that the function has to leave,
        // here the one pushed hash, so it must be kept in step with the pushes.
        DM_LUA_STACK_CHECK(L, 1);
        HNode node = LuaCheckNode(L, 1);
        dmScript::PushHash(L, GetNodeTextureId(LuaCheckScene(L), node));
        return 1;
    }

    // Takes the texture by name or by hash. The type of the argument chooses between two
    // SetNodeTexture overloads, and a result other than RESULT_OK becomes a Lua error that shows
    // the texture.
    static int LuaSetTexture(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        HNode node = LuaCheckNode(L, 1);
        HScene scene = LuaCheckScene(L);
        // lua_isstring is also true for numbers, so 12 is looked up as the name "12". Only values
        // that are neither strings nor numbers get to CheckHash.
        if (lua_isstring(L, 2))
        {
            const char* name = lua_tostring(L, 2);
            if (SetNodeTexture(scene, node, name) != RESULT_OK)
                return DM_LUA_ERROR("Texture '%s' is not specified in scene", name);
            return 0;
        }
        HashValue64 id = dmScript::CheckHash(L, 2);
        if (SetNodeTexture(scene, node, id) != RESULT_OK)
            return DM_LUA_ERROR("Texture '%s' is not specified in scene", HashText(id));
        return 0;
    }

    // Arguments of new_texture and set_texture_data, which take the same list in the same order.
    struct TextureArguments
    {
        HashValue64 m_Id;
        uint32_t    m_Width;
        uint32_t    m_Height;
        int32_t     m_ImageType;
        int32_t     m_Compression;
        bool        m_Flip;
        // Points into the Lua string at index 5 and owns nothing. It must not be kept after the
        // call, as it holds only while Lua keeps that string.
        const char* m_Data;
        size_t      m_Size;
    };

    // Reads id, width, height, format, data and the optional flip from indices 1 to 6. A bad
    // argument raises a Lua error from here, so the callers see only a filled struct.
    static TextureArguments CheckTextureArguments(lua_State* L)
    {
        TextureArguments a;
        a.m_Id = dmScript::CheckHashOrString(L, 1);
        a.m_Width = dmScript::CheckInteger<uint32_t>(L, 2);
        a.m_Height = dmScript::CheckInteger<uint32_t>(L, 3);
        const char* format = luaL_checkstring(L, 4);
        // The length comes from Lua and not from a terminator, so zero bytes inside the pixel data
        // are kept.
        a.m_Data = luaL_checklstring(L, 5, &a.m_Size);
        // The script's flag is stored inverted: left out gives m_Flip true, false gives true, and
        // true gives false.
        a.m_Flip = true;
        if (lua_gettop(L) >= 6)
        {
            // An explicit nil still counts in lua_gettop and fails this check; to get the default,
            // the argument has to be left out.
            luaL_checktype(L, 6, LUA_TBOOLEAN);
            a.m_Flip = !lua_toboolean(L, 6);
        }
        struct Format
        {
            const char* m_Name;
            int32_t     m_ImageType;
            int32_t     m_Compression;
        };
        // A new format needs a row here. "rgba" and "astc" share image type 1 and differ only in
        // the compression value, 0 against 1.
        static const Format FORMATS[] = {{"rgb", 0, 0}, {"rgba", 1, 0}, {"l", 2, 0}, {"astc", 1, 1}};
        for (const Format& f : FORMATS)
        {
            if (strcmp(format, f.m_Name) == 0)
            {
                a.m_ImageType = f.m_ImageType;
                a.m_Compression = f.m_Compression;
                return a;
            }
        }
        // luaL_error does not return, so a struct whose image type and compression were never set
        // cannot reach a caller.
        luaL_error(L, "unsupported texture format '%s'", format);
        return a; // not reached
    }

    // Reports a failed creation through its results and not as a Lua error: true and nil on
    // success, false and the numeric Result otherwise.
    static int LuaNewTexture(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 2);
        TextureArguments a = CheckTextureArguments(L);
        Result r = NewDynamicTexture(LuaCheckScene(L), a.m_Id, a.m_Width, a.m_Height, a.m_ImageType, a.m_Compression, a.m_Flip,
                                     a.m_Data, (uint32_t)a.m_Size);
        if (r == RESULT_OK)
        {
            lua_pushboolean(L, 1);
            lua_pushnil(L);
        }
        else
        {
            lua_pushboolean(L, 0);
            lua_pushinteger(L, r);
        }
        return 2;
    }

    // Takes the same arguments as new_texture, but a failure is logged with its code and the
    // script gets only false.
    static int LuaSetTextureData(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        TextureArguments a = CheckTextureArguments(L);
        Result r = SetDynamicTextureData(LuaCheckScene(L), a.m_Id, a.m_Width, a.m_Height, a.m_ImageType, a.m_Compression, a.m_Flip,
                                         a.m_Data, (uint32_t)a.m_Size);
        if (r != RESULT_OK)
            dmLogWarning("Failed to set texture data (%d)", (int)r);
        lua_pushboolean(L, r == RESULT_OK);
        return 1;
    }

    // Unlike the two functions above, a failed delete raises a Lua error.
    static int LuaDeleteTexture(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        HashValue64 id = dmScript::CheckHashOrString(L, 1);
        Result r = DeleteDynamicTexture(LuaCheckScene(L), id);
        if (r != RESULT_OK)
        {
            // Holds a copy of the name for the message; text beyond 127 characters is cut, as
            // dmStrlCpy keeps room for the terminator.
            char text[128];
            dmStrlCpy(text, HashText(id), sizeof(text));
            return DM_LUA_ERROR("failed to delete texture '%s' (result = %d)", text, (int)r);
        }
        return 0;
    }

    static int LuaGetMaterial(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HNode node = LuaCheckNode(L, 1);
        dmScript::PushHash(L, GetNodeMaterialId(LuaCheckScene(L), node));
        return 1;
    }

    static int LuaSetMaterial(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        HNode node = LuaCheckNode(L, 1);
        HashValue64 id = dmScript::CheckHashOrString(L, 2);
        if (SetNodeMaterial(LuaCheckScene(L), node, id) != RESULT_OK)
            return DM_LUA_ERROR("Material '%s' is not specified in scene", HashText(id));
        return 0;
    }

    static int LuaResetMaterial(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        HNode node = LuaCheckNode(L, 1);
        // Uses hash 0 as the id. The cast fixes its type, since a bare 0 is also a null pointer
        // constant.
        SetNodeMaterial(LuaCheckScene(L), node, (HashValue64)0);
        return 0;
    }

    static int LuaGetFont(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HNode node = LuaCheckNode(L, 1);
        dmScript::PushHash(L, GetNodeFontId(LuaCheckScene(L), node));
        return 1;
    }

    static int LuaGetFontResource(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HashValue64 id = dmScript::CheckHashOrString(L, 1);
        HashValue64 path = GetFontPath(LuaCheckScene(L), id);
        // A zero hash from GetFontPath is taken as not found.
        if (!path)
            return DM_LUA_ERROR("Failed to get path hash for resource %s", HashText(id));
        dmScript::PushHash(L, path);
        return 1;
    }

    // Setters by name or by hash with one error text.
    typedef Result (*SetByName)(HScene scene, HNode node, const char* name);
    typedef Result (*SetByHash)(HScene scene, HNode node, HashValue64 id);

    // Common body of set_font and set_layer. It works like LuaSetTexture, with the two setters
    // passed in and "what" put at the front of the error text.
    static int SetNamed(lua_State* L, SetByName by_name, SetByHash by_hash, const char* what)
    {
        DM_LUA_STACK_CHECK(L, 0);
        HNode node = LuaCheckNode(L, 1);
        HScene scene = LuaCheckScene(L);
        if (lua_isstring(L, 2))
        {
            const char* name = lua_tostring(L, 2);
            if (by_name(scene, node, name) != RESULT_OK)
                return DM_LUA_ERROR("%s '%s' is not specified in scene", what, name);
            return 0;
        }
        HashValue64 id = dmScript::CheckHash(L, 2);
        if (by_hash(scene, node, id) != RESULT_OK)
            return DM_LUA_ERROR("%s '%s' is not specified in scene", what, HashText(id));
        return 0;
    }

    static int LuaSetFont(lua_State* L)
    {
        // SetNodeFont is overloaded; the parameter types SetByName and SetByHash each pick the
        // matching overload.
        return SetNamed(L, SetNodeFont, SetNodeFont, "Font");
    }

    static int LuaGetLayer(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HNode node = LuaCheckNode(L, 1);
        dmScript::PushHash(L, GetNodeLayerId(LuaCheckScene(L), node));
        return 1;
    }

    static int LuaSetLayer(lua_State* L)
    {
        return SetNamed(L, SetNodeLayer, SetNodeLayer, "Layer");
    }

    static int LuaGetLayout(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmScript::PushHash(L, GetLayout(LuaCheckScene(L)));
        return 1;
    }

    // Looks the id up among the scene's layouts first. An unknown id gives false; a known one is
    // applied through the callback and gives true.
    static int LuaSetLayout(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HScene scene = LuaCheckScene(L);
        HashValue64 id = dmScript::CheckHashOrString(L, 1);
        bool found = false;
        for (uint16_t i = 0; i < GetLayoutCount(scene) && !found; ++i)
        {
            HashValue64 at = 0;
            found = GetLayoutId(scene, i, at) == RESULT_OK && at == id;
        }
        if (!found)
        {
            lua_pushboolean(L, 0);
            return 1;
        }
        // Tested after the lookup, so a scene without the callback still answers false for an
        // unknown id instead of raising the error.
        if (!scene->m_Callbacks.m_ApplyLayoutCallback)
            return DM_LUA_ERROR("gui.set_layout is unavailable in this context");
        scene->m_Callbacks.m_ApplyLayoutCallback(scene, id);
        lua_pushboolean(L, 1);
        return 1;
    }

    // Builds a table from layout hash to a vector3 of width, height and 0.
    static int LuaGetLayouts(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HScene scene = LuaCheckScene(L);
        lua_newtable(L);
        for (uint16_t i = 0; i < GetLayoutCount(scene); ++i)
        {
            HashValue64 id = 0;
            if (GetLayoutId(scene, i, id) != RESULT_OK)
                continue;
            uint32_t width = 0, height = 0;
            // The default layout takes its size from the scene, the others from the display
            // profile callback. Without that callback they stay in the table as 0 x 0.
            if (id == DEFAULT_LAYOUT)
                GetSceneResolution(scene, width, height);
            else if (scene->m_Callbacks.m_GetDisplayProfileDescCallback)
                scene->m_Callbacks.m_GetDisplayProfileDescCallback(scene, id, &width, &height);
            dmScript::PushHash(L, id);
            dmScript::PushVector3(L, Vector3((float)width, (float)height, 0.0f));
            lua_settable(L, -3);
        }
        return 1;
    }

    static int LuaGetWidth(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        uint32_t width = 0, height = 0;
        GetSceneResolution(LuaCheckScene(L), width, height);
        lua_pushnumber(L, width);
        return 1;
    }

    static int LuaGetHeight(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        uint32_t width = 0, height = 0;
        GetSceneResolution(LuaCheckScene(L), width, height);
        lua_pushnumber(L, height);
        return 1;
    }

    // Accepts a vector4 and drops its w; anything else has to be a vector3, or CheckVector3 raises
    // the error. The result is a copy.
    static Vector3 CheckPosition(lua_State* L, int index)
    {
        if (dmScript::IsVector4(L, index))
            return dmScript::CheckVector4(L, index)->getXYZ();
        return *dmScript::CheckVector3(L, index);
    }

    static int LuaGetScreenPosition(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HNode node = LuaCheckNode(L, 1);
        Matrix4 transform;
        // Flags 0 leave out size and pivot shift, so the translation column is the node's own
        // position after all parent transforms.
        CalculateNodeTransform(LuaCheckScene(L), node, 0, transform);
        dmScript::PushVector3(L, transform.getCol3().getXYZ());
        return 1;
    }

    static int LuaSetScreenPosition(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        HNode node = LuaCheckNode(L, 1);
        const Vector3 p = CheckPosition(L, 2);
        SetScreenPosition(LuaCheckScene(L), node, Point3(p));
        return 0;
    }

    static int LuaScreenToLocal(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HNode node = LuaCheckNode(L, 1);
        const Vector3 p = CheckPosition(L, 2);
        dmScript::PushVector3(L, ScreenToLocalPosition(LuaCheckScene(L), node, p));
        return 1;
    }

    // The result may be null, which the keyboard functions test before they use it.
    static dmHID::HContext HidOf(lua_State* L)
    {
        return LuaCheckScene(L)->m_Context->m_HidContext;
    }

    static int LuaShowKeyboard(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Both arguments are checked before the HID context is looked at, so wrong types raise an
        // error even when that context is null.
        const int type = dmScript::CheckInteger<int32_t>(L, 1);
        luaL_checktype(L, 2, LUA_TBOOLEAN);
        const bool autoclose = lua_toboolean(L, 2) != 0;
        if (dmHID::HContext hid = HidOf(L))
            dmHID::ShowKeyboard(hid, (dmHID::KeyboardType)type, autoclose);
        return 0;
    }

    static int LuaHideKeyboard(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        if (dmHID::HContext hid = HidOf(L))
            dmHID::HideKeyboard(hid);
        return 0;
    }

    static int LuaResetKeyboard(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        if (dmHID::HContext hid = HidOf(L))
            dmHID::ResetKeyboard(hid);
        return 0;
    }

    static int LuaSetSafeAreaMode(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        const lua_Integer mode = luaL_checkinteger(L, 1);
        // The range is tested on the lua_Integer, before the cast, so a value outside the two ends
        // never becomes a SafeAreaMode.
        if (mode < SAFE_AREA_NONE || mode > SAFE_AREA_BOTH)
            return DM_LUA_ERROR("Invalid safe area mode");
        SetSceneSafeAreaMode(LuaCheckScene(L), (SafeAreaMode)mode);
        return 0;
    }

    // Maps the names seen by scripts to the functions above. The pair of zeros ends the list, so
    // new entries go before it.
    const luaL_Reg GUI_RESOURCE_FUNCTIONS[] = {
        {"get_texture", LuaGetTexture},
        {"set_texture", LuaSetTexture},
        {"new_texture", LuaNewTexture},
        {"delete_texture", LuaDeleteTexture},
        {"set_texture_data", LuaSetTextureData},
        {"get_material", LuaGetMaterial},
        {"set_material", LuaSetMaterial},
        {"reset_material", LuaResetMaterial},
        {"get_font", LuaGetFont},
        {"get_font_resource", LuaGetFontResource},
        {"set_font", LuaSetFont},
        {"get_layer", LuaGetLayer},
        {"set_layer", LuaSetLayer},
        {"get_layout", LuaGetLayout},
        {"set_layout", LuaSetLayout},
        {"get_layouts", LuaGetLayouts},
        {"get_width", LuaGetWidth},
        {"get_height", LuaGetHeight},
        {"get_screen_position", LuaGetScreenPosition},
        {"set_screen_position", LuaSetScreenPosition},
        {"screen_to_local", LuaScreenToLocal},
        {"show_keyboard", LuaShowKeyboard},
        {"hide_keyboard", LuaHideKeyboard},
        {"reset_keyboard", LuaResetKeyboard},
        {"set_safe_area_mode", LuaSetSafeAreaMode},
        {0, 0},
    };
}
