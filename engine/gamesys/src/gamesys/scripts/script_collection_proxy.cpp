// The collectionproxy module: the resources a proxy's collection needs,
// replacing the collection of an excluded proxy, and a load that calls back.
#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/scripts/script_collection_proxy.h"

#include <string.h>

// Each Lua function resolves argument 1 to a proxy component and then takes its own route.
// get_resources asks the resource system for the dependencies of the proxy's collection and
// collects their digests in a table. set_collection checks the path, hands it to the component
// code and turns the returned code into Lua results. load touches no component directly: it stores
// the callback in the calling script's instance and posts a message to the proxy, so the work
// happens when that message is handled. No state is kept here between calls.
extern "C"
{
#include <lauxlib.h>
#include <lua.h>
}

#include "dlib/log.h"
#include "dlib/message.h"
#include "gameobject/gameobject_script.h"
#include "gamesys/components/comp_collection_proxy.h"
#include "gamesys/gamesys_script.h"
#include "resource/resource_util.h"
#include "script/script.h"

namespace dmGameSystem
{
    // These values are compared with the result of CollectionProxySetCollectionPath and also
    // returned to Lua as they are, so they must stay equal to the codes the component code gives.
    // 0 is left for success.
    enum SetCollectionResult
    {
        RESULT_LOADING         = -1,
        RESULT_ALREADY_LOADED  = -2,
        RESULT_NOT_EXCLUDED    = -3,
    };

    // A digest byte takes two hex digits, so 128 characters hold a digest of 64 bytes. The buffer
    // that uses this adds one more for the terminating zero.
    static const uint32_t MAX_DIGEST_TEXT = 128;

    // Carries the Lua state and the next array index through the untyped context pointer of
    // GetDependencies.
    struct Dependencies
    {
        lua_State* m_L;
        int        m_Next;
    };

    // Runs once for each dependency reported and expects the result table on top of the stack. The
    // pushed string moves the table to -2, and lua_rawseti pops the string again, so the table is
    // back on top for the next call.
    static void PushDependency(void* context, const dmResource::SGetDependenciesResult* result)
    {
        Dependencies* deps = (Dependencies*)context;
        char text[MAX_DIGEST_TEXT + 1];
        dmResource::BytesToHexString(result->m_HashDigest, result->m_HashDigestLength, text, sizeof(text));
        lua_pushstring(deps->m_L, text);
        lua_rawseti(deps->m_L, -2, deps->m_Next++);
    }

    // Returns an array of hex digests. The fragment of the URL selects the component index within
    // the instance, and that index together with the instance path finds the collection's path
    // hash in the world.
    static int CollectionProxy_GetResources(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmMessage::URL receiver, sender;
        dmScript::ResolveURL(L, 1, &receiver, &sender);
        dmGameObject::HCollection collection = dmScript::CheckCollection(L);
        dmGameObject::HInstance instance = dmGameObject::GetInstanceFromIdentifier(collection, receiver.m_Path);
        uint16_t index = 0;
        if (!instance || dmGameObject::GetComponentIndex(instance, receiver.m_Fragment, &index) != dmGameObject::RESULT_OK)
            return DM_LUA_ERROR("Unable to find collection proxy component.");
        CollectionProxyWorld* world = 0;
        dmScript::GetComponentFromLua(L, 1, "collectionproxyc", (void**)&world, 0, 0);
        // A zero hash means that the world has no collection path for this instance and index, and
        // is reported with the same error as an unknown component.
        const HashValue64 path = GetCollectionUrlHashFromComponent(world, receiver.m_Path, index);
        if (!path)
            return DM_LUA_ERROR("Unable to find collection proxy component.");
        lua_newtable(L);
        dmResource::SGetDependenciesParams params = {};
        params.m_UrlHash = path;
        // Resources that are already present are listed too, and the collection itself is part of
        // the list next to what it depends on.
        params.m_OnlyMissing = 0;
        params.m_Recursive = 0;
        params.m_IncludeRequestedUrl = 1;
        // Lua arrays start at 1, so the first digest is stored at index 1.
        Dependencies deps = {L, 1};
        dmResource::GetDependencies(world->m_Factory, &params, PushDependency, &deps);
        return 1;
    }

    // Takes the text after the last dot: "/main/level.collectionc" gives "collectionc". A path
    // without a dot gives an empty string, which fails the comparison in set_collection.
    static const char* Extension(const char* path)
    {
        const char* dot = strrchr(path, '.');
        return dot ? dot + 1 : "";
    }

    // Returns true and nil on success, or false and a result code when the component code refuses.
    // A wrong argument raises instead. A nil or absent second argument passes a null path on.
    static int CollectionProxy_SetCollection(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 2);
        CollectionProxyWorld* world = 0;
        CollectionProxyComponent* component = 0;
        dmMessage::URL url;
        dmScript::GetComponentFromLua(L, 1, "collectionproxyc", (void**)&world, (void**)&component, &url);
        const char* socket = dmMessage::GetSocketName(url.m_Socket);
        socket = socket ? socket : "";
        const char* url_path = dmHashReverseSafe64(url.m_Path);
        const char* url_fragment = dmHashReverseSafe64(url.m_Fragment);
        const char* path = 0;
        if (lua_gettop(L) >= 2 && !lua_isnil(L, 2))
        {
            // The exact type is tested because lua_tostring would also accept a number and convert
            // it in place. Any other type leaves path null, and the error then shows the type
            // name.
            path = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : 0;
            if (!path || strcmp(Extension(path), "collectionc") != 0)
                return DM_LUA_ERROR("Trying to set '%s' as collection to '%s:%s#%s'. Only .collectionc resources are allowed",
                                    path ? path : luaL_typename(L, 2), socket, url_path, url_fragment);
        }
        const int32_t result = CollectionProxySetCollectionPath(world, component, path);
        const char* shown = path ? path : "";
        switch (result)
        {
        case 0:
            lua_pushboolean(L, 1);
            lua_pushnil(L);
            return 2;
        case RESULT_LOADING:
            dmLogError("Cannot set collection `%s` for a collectionproxy '%s:%s#%s' while it's loading", shown, socket, url_path,
                       url_fragment);
            break;
        case RESULT_ALREADY_LOADED:
            dmLogError("Cannot set collection `%s` for the already loaded collectionproxy '%s:%s#%s'", shown, socket, url_path,
                       url_fragment);
            break;
        // Every other nonzero code ends here, RESULT_NOT_EXCLUDED among them, and Lua still
        // receives the code itself.
        default:
            dmLogError("Cannot set collection `%s` for a collectionproxy '%s:%s#%s' which isn't excluded", shown, socket, url_path,
                       url_fragment);
            break;
        }
        lua_pushboolean(L, 0);
        lua_pushinteger(L, result);
        return 2;
    }

    // The callback is argument 3; argument 2 is not read. The function must be called from a game
    // object script, which CheckGoInstance enforces before anything is stored.
    static int CollectionProxy_Load(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CheckGoInstance(L);
        dmMessage::URL receiver, sender;
        dmScript::ResolveURL(L, 1, &receiver, &sender);
        luaL_checktype(L, 3, LUA_TFUNCTION);
        lua_pushvalue(L, 3);
        // The reference is sent with 2 added, so that 5 travels as 7. Lua's LUA_NOREF is -2 and
        // would give 0, which keeps a real callback distinct from a zero word.
        const int ref = dmScript::RefInInstance(L);
        static const HashValue64 id = dmHashString64("async_load_and_init");
        // The proxy reads the callback from the second user word.
        if (dmMessage::Post(&sender, &receiver, id, 0, (uintptr_t)(ref + 2), 0, 0, 0, 0) != dmMessage::MESSAGE_RESULT_OK)
        {
            // No message went out, so the proxy will not take over the reference. It is released
            // through a message to the calling script, whose instance holds it.
            dmGameObject::PostScriptUnrefMessage(&sender, &sender, ref);
            return DM_LUA_ERROR("collectionproxy.load could not post load message");
        }
        return 0;
    }

    static const luaL_Reg COLLECTION_PROXY_FUNCTIONS[] = {
        {"get_resources", CollectionProxy_GetResources},
        {"set_collection", CollectionProxy_SetCollection},
        {"load", CollectionProxy_Load},
        {0, 0},
    };

    // The last argument is the length of the constant array and must grow with it.
    void ScriptCollectionProxyRegister(const ScriptLibContext& context)
    {
        static const ScriptConstant results[] = {
            {"RESULT_LOADING", RESULT_LOADING},
            {"RESULT_ALREADY_LOADED", RESULT_ALREADY_LOADED},
            {"RESULT_NOT_EXCLUDED", RESULT_NOT_EXCLUDED},
        };
        RegisterScriptModule(context.m_LuaState, "collectionproxy", COLLECTION_PROXY_FUNCTIONS, results, 3);
    }

    void ScriptCollectionProxyFinalize(const ScriptLibContext&)
    {
    }
}
