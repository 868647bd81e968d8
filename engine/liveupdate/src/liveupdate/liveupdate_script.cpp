// The liveupdate Lua table.
#define DLIB_LOG_DOMAIN "LIVEUPDATE"

#include <stdio.h>

#include "dlib/hash.h"
#include "dlib/log.h"
#include "dlib/mutex.h"
#include "dlib/uri.h"
#include "resource/resource.h"
#include "resource/resource_mounts.h"
#include "resource/resource_provider.h"
#include "script/script.h"
#include "liveupdate/liveupdate.h"

namespace dmLiveUpdate
{
    static HResourceFactory g_ScriptFactory = 0;

    static bool IsReservedName(HashValue64 name_hash)
    {
        return name_hash == dmHashString64("_base") || name_hash == dmHashString64("_builtin");
    }

    // Lua's formatter has no 64-bit integers: the hash is formatted first.
    static int ReservedNameError(dmScript::LuaStackCheck& check, const char* format, HashValue64 name_hash)
    {
        char message[64];
        snprintf(message, sizeof(message), format, (unsigned long long)name_hash);
        return check.Error("%s", message);
    }

    struct MountEntry
    {
        HashValue64 m_NameHash;
        int32_t m_Priority;
        dmURI::Parts m_Uri;
    };

    // Copies up to capacity mounts under the mounts' lock into entries
    // (*copied of them) and returns how many there are. Nothing here can
    // raise a Lua error, so the lock is always released (no unwinding runs
    // destructors).
    static uint32_t CopyMounts(dmResourceMounts::HContext mounts, MountEntry* entries, uint32_t capacity, uint32_t* copied)
    {
        DM_MUTEX_SCOPED_LOCK(dmResourceMounts::GetMutex(mounts));
        const uint32_t count = dmResourceMounts::GetNumMounts(mounts);
        uint32_t n = 0;
        for (uint32_t i = 0; i < count && n < capacity; ++i)
        {
            dmResourceMounts::SGetMountResult mount;
            if (dmResourceMounts::GetMountByIndex(mounts, i, &mount) != dmResource::RESULT_OK)
                continue;
            MountEntry* entry = &entries[n++];
            entry->m_NameHash = mount.m_NameHash;
            entry->m_Priority = mount.m_Priority;
            dmResourceProvider::GetUri(mount.m_Mount, &entry->m_Uri);
        }
        *copied = n;
        return count;
    }

    // The table is built from a copy taken under the lock: pushing can
    // raise (a finalizer, the context closing) and must not hold it.
    static int LiveUpdate_GetMounts(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        dmResourceMounts::HContext mounts = g_ScriptFactory ? dmResource::GetMountsContext(g_ScriptFactory) : 0;
        if (!mounts)
        {
            lua_newtable(L);
            return 1;
        }
        uint32_t count = 0;
        const uint32_t capacity = CopyMounts(mounts, 0, 0, &count);
        MountEntry* entries = (MountEntry*)lua_newuserdata(L, capacity * sizeof(MountEntry) + 1);
        CopyMounts(mounts, entries, capacity, &count);
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            const MountEntry& mount = entries[i];
            lua_createtable(L, 0, 3);
            dmScript::SetField(L, "priority", mount.m_Priority);
            dmScript::PushHash(L, mount.m_NameHash);
            lua_setfield(L, -2, "name");
            if (mount.m_Uri.m_Location[0])
                lua_pushfstring(L, "%s:%s/%s", mount.m_Uri.m_Scheme, mount.m_Uri.m_Location, mount.m_Uri.m_Path);
            else
                lua_pushfstring(L, "%s:%s", mount.m_Uri.m_Scheme, mount.m_Uri.m_Path);
            lua_setfield(L, -2, "uri");
            lua_rawseti(L, -2, (int)i + 1);
        }
        lua_remove(L, -2);
        return 1;
    }

    struct ScriptCallbackArguments
    {
        HashValue64 m_NameHash;
        const char* m_Uri;
        Result      m_Result;
    };

    struct MountResult
    {
        HashValue64 m_Name;
        const char* m_Uri;
        Result m_Result;
    };

    static void PushMountResult(lua_State* L, void* user_data)
    {
        const MountResult* done = (const MountResult*)user_data;
        dmScript::PushHash(L, done->m_Name);
        lua_pushstring(L, done->m_Uri);
        lua_pushinteger(L, done->m_Result);
    }

    // Main thread: callback(self, name, uri, result), then the stored
    // callback is released.
    static void ScriptAddMountCallback(HashValue64 name_hash, const char* uri, Result result, void* context)
    {
        dmScript::LuaCallbackInfo* callback = (dmScript::LuaCallbackInfo*)context;
        if (!dmScript::IsCallbackValid(callback))
        {
            dmScript::DestroyCallback(callback);
            return;
        }
        MountResult done = {name_hash, uri, result};
        bool set_up = false;
        dmScript::InvokeCallback(callback, PushMountResult, &done, &set_up);
        if (!set_up)
            dmLogError("Failed to setup callback");
        dmScript::DestroyCallback(callback);
    }

    static int LiveUpdate_AddMount(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HashValue64 name_hash = dmScript::CheckHashOrString(L, 1);
        const char* uri = luaL_checkstring(L, 2);
        const int64_t priority = dmScript::CheckIntegerInRange(L, 3, INT64_MIN, INT32_MAX);
        luaL_checktype(L, 4, LUA_TFUNCTION);
        if (priority < 0)
            return DM_LUA_ERROR("Priority needs to be a positive number: %f", (double)priority);
        if (IsReservedName(name_hash))
            return ReservedNameError(_DM_LuaStackCheck, "Cannot add reserved mount: %016llx", name_hash);

        dmScript::LuaCallbackInfo* callback = dmScript::CreateCallback(L, 4);
        Result result = RESULT_INVAL;
        if (callback)
        {
            result = AddMountAsync(name_hash, uri, priority, ScriptAddMountCallback, callback);
            if (result != RESULT_OK)
                dmScript::DestroyCallback(callback);
        }
        if (result != RESULT_OK)
        {
            char shown[2200];
            dmURI::MaskForLog(uri, shown, sizeof(shown));
            dmLogError("The liveupdate mount %016llx - '%s' was not stored: %s", (unsigned long long)name_hash, shown,
                       ResultToString(result));
        }
        lua_pushinteger(L, result);
        return 1;
    }

    static int LiveUpdate_RemoveMount(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        HashValue64 name_hash = dmScript::CheckHashOrString(L, 1);
        if (IsReservedName(name_hash))
            return ReservedNameError(_DM_LuaStackCheck, "Cannot remove reserved mount: %016llx", name_hash);
        lua_pushinteger(L, RemoveMountSync(name_hash));
        return 1;
    }

    static int LiveUpdate_IsBuiltWithExcludedFiles(lua_State* L)
    {
        lua_pushboolean(L, IsBuiltWithExcludedFiles());
        return 1;
    }

    static const luaL_Reg LIVEUPDATE_FUNCTIONS[] =
    {
        {"get_mounts", LiveUpdate_GetMounts},
        {"add_mount", LiveUpdate_AddMount},
        {"remove_mount", LiveUpdate_RemoveMount},
        {"is_built_with_excluded_files", LiveUpdate_IsBuiltWithExcludedFiles},
        {0, 0},
    };

    static const Result RESULTS[] =
    {
        RESULT_OK, RESULT_INVALID_HEADER, RESULT_MEM_ERROR, RESULT_INVALID_RESOURCE, RESULT_VERSION_MISMATCH,
        RESULT_ENGINE_VERSION_MISMATCH, RESULT_SIGNATURE_MISMATCH, RESULT_SCHEME_MISMATCH,
        RESULT_BUNDLED_RESOURCE_MISMATCH, RESULT_FORMAT_ERROR, RESULT_IO_ERROR, RESULT_INVAL,
        RESULT_NOT_INITIALIZED, RESULT_UNKNOWN,
    };

    void ScriptInit(lua_State* L, ResourceFactory* factory)
    {
        DM_LUA_STACK_CHECK(L, 0);
        g_ScriptFactory = factory;
        luaL_register(L, "liveupdate", LIVEUPDATE_FUNCTIONS);
        for (Result result : RESULTS)
        {
            char name[64];
            snprintf(name, sizeof(name), "LIVEUPDATE_%s", ResultToString(result));
            dmScript::SetField(L, name, result);
        }
        lua_pop(L, 1);
    }
}
