#ifndef DM_SCRIPT_PRIVATE_H
#define DM_SCRIPT_PRIVATE_H

#include "script/script.h"

#include "dlib/array.h"
#include "dlib/hashtable.h"

// Internals shared by the script runtime's sources (and its tests).
namespace dmScript
{
    struct Context
    {
        void*                     m_ConfigFile;
        void*                     m_ResourceFactory;
        void*                     m_GraphicsContext;
        // hash -> reference of the interned value in the anchor table
        dmHashTable64<int>        m_HashInstances;
        dmArray<ScriptExtension*> m_ScriptExtensions;
        lua_State*                m_LuaState;
        uint32_t*                 m_RandomSeed;
        int                       m_ContextTableRef;  // anchor table of interned hashes
        int                       m_ContextWeakTableRef;
    };

    struct ScriptWorld
    {
        Context* m_Context;
        int      m_WorldContextTableRef;
    };

    // Engine modules registered by Initialize.
    void InitializeHash(lua_State* L);
    void InitializeURL(lua_State* L);
    void InitializeVmath(lua_State* L);
    void InitializeOutput(lua_State* L);  // print and pprint
    bool InitializeRandom(lua_State* L, Context* context);

    // luaL_typerror that also takes relative indices.
    int TypeError(lua_State* L, int index, const char* expected);

    // Raw access to tables under integer keys that are 32-bit hashes.
    void RawGetHashKey(lua_State* L, int table_index, uint32_t key);
    void RawSetHashKey(lua_State* L, int table_index, uint32_t key);

    // The next id GenerateUniqueScriptId counts up from.
    void SetUniqueScriptIdCounter(int32_t value);

    // The profiler scope name, built whether or not the profiler collects.
    char* BuildProfilerString(lua_State* L, int function_index, const char* default_script, const char* default_function,
                              const char* text, char* buffer, uint32_t size);
}

#endif
