#ifndef DM_SCRIPT_PRIVATE_H
#define DM_SCRIPT_PRIVATE_H

// The script context's internal records. Main thread.

#include "script/script.h"

#include "dlib/array.h"
#include "dlib/hashtable.h"

// Internals shared by the script runtime's sources (and its tests).
namespace dmScript
{
    // The context of L, for what needs its tables and seed cell; raises
    // "the script context is closing" once the context is finalized (the
    // finalizers that run while the state closes).
    Context* CheckOpenScriptContext(lua_State* L);
    // Makes the functions of the protected calls (kept in the registry) at
    // start-up, so that no call needs to allocate them later, when the
    // collector may run finalizers that raise.
    void KeepCallFunctions(lua_State* L);
    // Keeps the string of a static text in the registry under the text's
    // address (at start-up); pushing it then allocates nothing.
    void KeepText(lua_State* L, const char* text);
    void PushKeptText(lua_State* L, const char* text);
    // Pushes the field name of the table at index, read raw and without a
    // step of the collector (pushing the name as a string takes one, which
    // may run a finalizer that raises): for the engine's metatables.
    void RawGetName(lua_State* L, int index, const char* name);
    // The frame lookup of tracebacks (lua_getstack); tests count its calls.
    extern int (*g_TracebackGetStack)(lua_State* L, int level, lua_Debug* ar);
    // The states InterruptScripts stops (at most 8 at once).
    void AddInterruptibleState(lua_State* L);
    void RemoveInterruptibleState(lua_State* L);
    // Drops what SetInstance remembers of a state that is being closed.
    void ForgetInstance(lua_State* L);
    // Called when a state closes: its metatables are no longer known types.
    void ForgetUserTypes();

    // A registered Lua module (what `require` finds by name).
    struct Module
    {
        char*    m_Script;      // copy of the loadable bytes
        uint32_t m_ScriptSize;
        char*    m_Name;
        void*    m_Resource;    // released through the factory with the module; may be null
        char*    m_Filename;
    };

    // What the context knows of an interned hash value.
    struct HashEntry
    {
        uint32_t m_Slot; // its slot in the ring of recent values (1-based), 0 when not anchored
        bool m_OwnsText; // hash() recorded its reverse text, which goes with the value
    };

    struct Context
    {
        void*                     m_ConfigFile;
        void*                     m_ResourceFactory;
        void*                     m_GraphicsContext;
        // hash -> the interned value's entry (the value is in the weak table)
        dmHashTable64<HashEntry> m_HashInstances;
        dmHashTable64<Module>     m_Modules;       // module name hash -> module
        dmHashTable64<HashValue64> m_PathToModule; // resource path hash -> module name hash
        dmArray<ScriptExtension*> m_ScriptExtensions;
        lua_State*                m_LuaState;
        uint32_t*                 m_RandomSeed;
        int m_ContextTableRef; // anchor table: the ring of recent hash values
        int                       m_ContextWeakTableRef;
        uint32_t m_HashRingNext; // the ring's next slot, 0-based
        uint32_t m_HashPeak;     // most interned values since the weak table was made
    };

    struct ScriptWorld
    {
        Context* m_Context;
        int      m_WorldContextTableRef;
    };

    // Engine modules registered by Initialize.
    void InitializeHash(lua_State* L);
    void InitializeURL(lua_State* L);
    void InitializeMsg(lua_State* L);  // the url type and the msg module
    void InitializeJson(lua_State* L);
    void InitializeZlib(lua_State* L);
    void InitializeSys(lua_State* L);
    void InitializeModule(lua_State* L);  // the `require` loader
    // Frees every module record and releases its resource.
    void ClearModules(HContext context);
    void InitializeVmath(lua_State* L);
    void InitializeOutput(lua_State* L);  // print and pprint
    bool InitializeRandom(lua_State* L, Context* context);

    // The table reader's trace: the last SIZE characters of a running
    // description of what was read, shown in its error messages.
    struct PushTableLogger
    {
        static const uint32_t SIZE = 128;
        PushTableLogger() : m_BufferStart(0), m_BufferSize(0), m_Size(0), m_Cursor(0) { m_Log[SIZE] = 0; }
        char        m_Log[SIZE + 1];
        const char* m_BufferStart;  // just behind the header
        uint32_t    m_BufferSize;   // image size minus the header
        uint32_t    m_Size;         // characters held, at most SIZE
        uint32_t    m_Cursor;       // 0 to SIZE - 1
    };

    void PushTableLogFormat(PushTableLogger& logger, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void PushTableLogString(PushTableLogger& logger, const char* text);
    // Writes the held characters, oldest first, into a zeroed buffer.
    void PushTableLogPrint(const PushTableLogger& logger, char out[PushTableLogger::SIZE + 1]);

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
