// resource.create_spinescene(path, {spine_data = ..., atlas_path = ...}):
// a spine scene built from skeleton bytes (JSON or binary) and a loaded
// atlas, owned by the calling script's collection.
#include <string.h>

#include <ddf/ddf.h>
#include <dlib/dstrings.h>
#include <dlib/hash.h>
#include <gameobject/gameobject.h>
#include <gamesys/gamesys_script.h>
#include <resource/resource.h>
#include <script/script.h>

// Registers the Lua function create_spinescene and keeps the resource factory it works with. A
// call checks its arguments, then CreateScene puts the skeleton bytes into the factory as an
// in-memory file, serializes a small description that names this file and the atlas, and loads the
// scene from that. CreateState records what was registered on the way, and CleanUp takes these
// temporary parts out again after success and failure alike. The loaded scene stays, and its
// reference passes to the collection. RegisterResourceScript has to run first, since it sets the
// factory.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "res_spine.h"
#include "spine_resource_script.h"

namespace dmSpine
{
    static HResourceFactory g_Factory = 0;

    static const char SCENE_EXT[] = ".spinescenec";
    static const uint32_t INTERMEDIATE_PATH_MAX = 2047;

    static bool IsSpace(uint8_t c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    // Looks no further than the first key: an optional byte order mark, an opening brace, a quoted
    // key and a colon, with white space allowed between them. Data starting with {"skeleton":
    // passes; an empty object {} fails because it has no key, and so does empty data.
    bool IsJsonData(const uint8_t* bytes, uint32_t size)
    {
        uint32_t i = 0;
        if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
            i = 3;
        while (i < size && IsSpace(bytes[i]))
            ++i;
        if (i >= size || bytes[i++] != '{')
            return false;
        while (i < size && IsSpace(bytes[i]))
            ++i;
        if (i >= size || bytes[i++] != '"')
            return false;
        for (;;)
        {
            // A raw control byte cannot stand in a JSON string, so binary data that happens to
            // begin with a brace and a quote is usually turned down here.
            if (i >= size || bytes[i] < 0x20)
                return false;
            // An escape covers two bytes, so an escaped quote does not end the key. A backslash as
            // the last byte moves i past size, which the check at the top of the loop answers with
            // false.
            if (bytes[i] == '\\')
                i += 2;
            else if (bytes[i++] == '"')
                break;
        }
        while (i < size && IsSpace(bytes[i]))
            ++i;
        return i < size && bytes[i] == ':';
    }

    static bool StartsWithSlash(const char* path)
    {
        return path[0] == '/';
    }

    // The in-memory files point into Lua strings: they never outlive the call.
    struct CreateState
    {
        const char* m_Path;
        char        m_Intermediate[INTERMEDIATE_PATH_MAX + 1];
        void*       m_Data;
        bool        m_IntermediateFile;
        bool        m_SceneFile;
    };

    // Undoes just what the state says this call did, so a file registered by someone else under
    // the same name is left alone when CreateScene stops early. The fields are reset, which makes
    // a second call do nothing.
    static void CleanUp(CreateState* s)
    {
        if (s->m_Data)
            dmResource::Release(g_Factory, s->m_Data);
        if (s->m_IntermediateFile)
            dmResource::RemoveFile(g_Factory, s->m_Intermediate);
        if (s->m_SceneFile)
            dmResource::RemoveFile(g_Factory, s->m_Path);
        s->m_Data = 0;
        s->m_IntermediateFile = false;
        s->m_SceneFile = false;
    }

    // Builds the scene; on failure the message is in error and nothing of
    // the call is left loaded.
    static bool CreateScene(CreateState* s, const uint8_t* bytes, uint32_t size, const char* atlas_path, void** scene,
                            char* error, uint32_t error_size)
    {
        // The extension selects the resource type that parses the bytes. It is appended to the
        // whole scene path: "/hero.spinescenec" with JSON data becomes
        // "/hero.spinescenec.spinejsonc".
        const char* ext = IsJsonData(bytes, size) ? ".spinejsonc" : ".skelc";
        // Keeps the name from being cut short in m_Intermediate, which has one byte more for the
        // terminator. JSON adds 11 characters, so the scene path may have up to 2036.
        if (strlen(s->m_Path) + strlen(ext) > INTERMEDIATE_PATH_MAX)
        {
            dmSnPrintf(error, error_size, "Unable to create resource, the intermediate path of '%s' is longer than %u characters",
                       s->m_Path, INTERMEDIATE_PATH_MAX);
            return false;
        }
        dmSnPrintf(s->m_Intermediate, sizeof(s->m_Intermediate), "%s%s", s->m_Path, ext);
        // The result is ignored, so it does not matter whether such a file existed. A resource
        // still loaded under the name is a different case, and the lookup below refuses it.
        dmResource::RemoveFile(g_Factory, s->m_Intermediate);
        if (dmResource::FindByHash(g_Factory, dmHashString64(s->m_Intermediate)))
        {
            dmSnPrintf(error, error_size, "Unable to create resource, a resource is already registered at path '%s'", s->m_Intermediate);
            return false;
        }
        dmResource::Result r = ResourceAddFile(g_Factory, s->m_Intermediate, size, bytes);
        if (r != dmResource::RESULT_OK)
        {
            dmSnPrintf(error, error_size, "Failed to add intermediate Spine data resource '%s' (error %d)", s->m_Intermediate, r);
            return false;
        }
        s->m_IntermediateFile = true;
        // Loading the data on its own first gives broken skeleton data its own message. The
        // reference is held until CleanUp, so the data is still loaded while the scene is being
        // built.
        r = dmResource::Get(g_Factory, s->m_Intermediate, &s->m_Data);
        if (r != dmResource::RESULT_OK)
        {
            s->m_Data = 0;
            dmSnPrintf(error, error_size, "Failed to load intermediate Spine data resource '%s' (error %d)", s->m_Intermediate, r);
            return false;
        }

        void* atlas = 0;
        // This is just a check, so that a bad atlas is reported by its field name; the reference
        // goes back at once, and the scene gets the atlas by its path.
        if (dmResource::GetWithExt(g_Factory, atlas_path, "texturesetc", &atlas) != dmResource::RESULT_OK)
        {
            dmSnPrintf(error, error_size, "'atlas_path' must reference a valid atlas resource (%s)", ".texturesetc");
            return false;
        }
        dmResource::Release(g_Factory, atlas);

        dmGameSystemDDF::SpineSceneDesc desc;
        memset((void*)&desc, 0, sizeof(desc));
        desc.m_SpineJson = s->m_Intermediate;
        desc.m_Atlas = atlas_path;
        desc.m_SampleRate = 0.0f;
        dmArray<uint8_t> encoded;
        if (dmDDF::SaveMessageToArray(&desc, dmGameSystemDDF::SpineSceneDesc::m_DDFDescriptor, encoded) != dmDDF::DDF_RESULT_OK)
        {
            dmSnPrintf(error, error_size, "Failed to serialize SpineSceneDesc");
            return false;
        }
        r = ResourceAddFile(g_Factory, s->m_Path, encoded.Size(), encoded.Begin());
        if (r != dmResource::RESULT_OK)
        {
            dmSnPrintf(error, error_size, "Failed to add spinescene resource '%s' (error %d)", s->m_Path, r);
            return false;
        }
        s->m_SceneFile = true;
        r = dmResource::Get(g_Factory, s->m_Path, scene);
        if (r != dmResource::RESULT_OK)
        {
            dmSnPrintf(error, error_size, "Failed to load spinescene resource '%s' (error %d)", s->m_Path, r);
            return false;
        }
        return true;
    }

    // Reads a string field of the argument table at stack index 2. A missing field gives null
    // unless it is required; a value of another type, numbers included, raises a Lua error, which
    // does not return here.
    static const char* GetOptionalString(lua_State* L, const char* field, bool required)
    {
        lua_getfield(L, 2, field);
        const char* value = 0;
        if (lua_isnil(L, -1))
        {
            if (required)
                luaL_error(L, "Missing required field '%s'", field);
        }
        else if (lua_type(L, -1) != LUA_TSTRING)
        {
            luaL_error(L, "Expected 'string' for '%s'", field);
        }
        else
        {
            value = lua_tostring(L, -1);
        }
        lua_pop(L, 1); // the string stays alive: the table holds it
        return value;
    }

    static int CreateSpineScene(lua_State* L)
    {
        if (!g_Factory)
            return luaL_error(L, "Spine resource module not initialized");
        const char* path = luaL_checkstring(L, 1);
        const size_t path_length = strlen(path);
        const size_t ext_length = strlen(SCENE_EXT);
        // The length test comes first so that the pointer cannot start before the string. For
        // "/hero.spinescenec", 17 characters long, the comparison starts at 17 - 12 = 5.
        if (path_length < ext_length || strcmp(path + path_length - ext_length, SCENE_EXT) != 0)
            return luaL_error(L, "Unable to create resource, path '%s' must have extension %s", path, SCENE_EXT);
        if (!StartsWithSlash(path))
            return luaL_error(L, "'path' must be an absolute resource path starting with '/'");
        dmResource::RemoveFile(g_Factory, path);
        if (dmResource::FindByHash(g_Factory, dmHashString64(path)))
            return luaL_error(L, "Unable to create resource, a resource is already loaded at path '%s'", path);

        luaL_checktype(L, 2, LUA_TTABLE);
        lua_getfield(L, 2, "spine_data");
        const bool has_data = !lua_isnil(L, -1);
        const bool data_is_string = lua_type(L, -1) == LUA_TSTRING;
        size_t size = 0;
        const uint8_t* bytes = data_is_string ? (const uint8_t*)lua_tolstring(L, -1, &size) : 0;
        lua_pop(L, 1);
        if (!has_data)
            return luaL_error(L, "Missing required field 'spine_data'");
        if (!data_is_string)
            return luaL_error(L, "Expected 'string' for 'spine_data'");
        // Read as optional so that a missing field and a path without the leading slash end in the
        // same message below.
        const char* atlas_path = GetOptionalString(L, "atlas_path", false);
        if (!atlas_path || !StartsWithSlash(atlas_path))
            return luaL_error(L, "'atlas_path' must be an absolute resource path starting with '/'");

        // The calling instance is looked up before CreateScene, while a Lua error would still
        // leave nothing registered to undo.
        dmGameObject::HCollection collection = dmGameObject::GetCollection(dmGameSystem::CheckGoInstance(L));
        CreateState state = {path, {0}, 0, false, false};
        void* scene = 0;
        // Has room for an intermediate path of full length plus the text around it.
        char error[2300];
        const bool ok = CreateScene(&state, bytes, (uint32_t)size, atlas_path, &scene, error, sizeof(error));
        // Has to come before the error is raised, because luaL_error jumps out of this function.
        CleanUp(&state);
        if (!ok)
            return luaL_error(L, "%s", error);
        HashValue64 path_hash = 0;
        dmResource::GetPath(g_Factory, scene, &path_hash);
        // The reference that CreateScene took on the scene is not released here; the collection
        // holds it from now on under this hash.
        dmGameObject::AddDynamicResourceHash(collection, path_hash);
        dmScript::PushHash(L, path_hash);
        return 1;
    }

    void RegisterResourceScript(lua_State* L, HResourceFactory factory)
    {
        static const luaL_Reg FUNCTIONS[] = {{"create_spinescene", CreateSpineScene}, {0, 0}};
        g_Factory = factory;
        // Adds to the table "resource" if it already exists and leaves it on the stack, hence the
        // pop.
        luaL_register(L, "resource", FUNCTIONS);
        lua_pop(L, 1);
    }

    void FinalizeResourceScript()
    {
        // From here on create_spinescene raises an error instead of using the factory.
        g_Factory = 0;
    }
}
