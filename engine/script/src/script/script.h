#ifndef DM_SCRIPT_H
#define DM_SCRIPT_H

// The script runtime's interface: contexts, instances, user types, callbacks and helpers.
// Main thread.

#include <stddef.h>
#include <stdint.h>

#include <limits>
#include <type_traits>

extern "C"
{
#include <lua.h>
#include <lauxlib.h>
#include <lualib.h>
}

#include "dlib/hash_types.h"
#include "dlib/message.h"
#include "dlib/vmath.h"
#include "script/script_fields.h"

namespace dmDDF
{
    struct Descriptor;
}

namespace dmLuaDDF
{
    struct LuaSource;
}

// The script runtime: one Lua state per context, the instance protocol,
// user types, stored callbacks, protected calls and the engine's value types
// (hash, url, vector math). Everything here runs on the main thread.
namespace dmScript
{
    typedef struct Context* HContext;
    typedef struct ScriptWorld* HScriptWorld;

    // Reference value meaning "no reference" (luaL_ref's LUA_NOREF).
    const int NO_REF = LUA_NOREF;

    enum Result : int32_t
    {
        RESULT_OK                    = 0,
        RESULT_LUA_ERROR             = -1,
        RESULT_MODULE_NOT_LOADED     = -3,
        RESULT_MODULE_NAME_COLLISION = -4,
    };

    const char* ResultToString(Result result);

    // -- Context --

    struct ContextParams
    {
        ContextParams() : m_ConfigFile(0), m_ResourceFactory(0), m_GraphicsContext(0) {}
        void* m_ConfigFile;       // project settings; may be null
        void* m_ResourceFactory;  // resource factory; may be null
        void* m_GraphicsContext;  // graphics context; may be null
    };

    // Per-context, per-world and per-instance hooks; null slots are skipped.
    // The registrant owns the record and keeps it alive past the context.
    struct ScriptExtension
    {
        void (*Initialize)(HContext context);
        void (*Update)(HContext context);
        void (*Finalize)(HContext context);
        void (*NewScriptWorld)(HScriptWorld world);
        void (*DeleteScriptWorld)(HScriptWorld world);
        void (*UpdateScriptWorld)(HScriptWorld world, float dt);
        void (*FixedUpdateScriptWorld)(HScriptWorld world, float dt);
        void (*InitializeScriptInstance)(HScriptWorld world);
        void (*FinalizeScriptInstance)(HScriptWorld world);
    };

    HContext NewContext(const ContextParams& params);
    void DeleteContext(HContext context);
    void Initialize(HContext context);
    void Update(HContext context);
    void Finalize(HContext context);
    void RegisterScriptExtension(HContext context, ScriptExtension* extension);

    lua_State* GetLuaState(HContext context);
    HContext GetScriptContext(lua_State* L);
    lua_State* GetMainThread(lua_State* L);
    void* GetConfigFile(HContext context);
    void* GetResourceFactory(HContext context);
    void* GetGraphicsContext(HContext context);

    // Pops the top value into the globals under name and under the integer
    // key of the name's 32-bit hash; returns that hash.
    uint32_t SetGlobal(lua_State* L, const char* name);
    // Pushes the globals value under the integer key id.
    void GetGlobal(lua_State* L, uint32_t id);

    // -- Registry references, counted process-wide --

    extern int32_t g_LuaReferenceCount;

    int Ref(lua_State* L, int table_index);
    void Unref(lua_State* L, int table_index, int reference);
    int32_t GetLuaRefCount();
    void ClearLuaRefCount();
    // Kilobytes in use by the Lua state.
    uint32_t GetLuaGCCount(lua_State* L);

    // -- Script worlds --

    HScriptWorld NewScriptWorld(HContext context);
    void DeleteScriptWorld(HScriptWorld world);
    HContext GetScriptWorldContext(HScriptWorld world);
    void UpdateScriptWorld(HScriptWorld world, float dt);
    void FixedUpdateScriptWorld(HScriptWorld world, float dt);
    void InitializeInstance(HScriptWorld world);
    void FinalizeInstance(HScriptWorld world);
    // Stack: key, value on top. Stores value under key in the world's table; pops both.
    void SetScriptWorldContextValue(HScriptWorld world);
    // Replaces the key on top of the stack by the world table's value under it.
    void GetScriptWorldContextValue(HScriptWorld world);

    // -- Misc --

    // Process-wide ids for script instances; never -1 (the invalid id).
    int32_t GenerateUniqueScriptId();
    bool CheckBoolean(lua_State* L, int index);

    // Counts, sizes, indices, coordinates and enumeration values read from
    // Lua: the number must be whole and within [min, max] as the 64-bit value
    // it is before a caller narrows it.
    enum IntegerCheck
    {
        INTEGER_OK,
        INTEGER_NOT_WHOLE,    // NaN, an infinity or a fraction
        INTEGER_OUT_OF_RANGE,
    };
    IntegerCheck ToIntegerInRange(lua_Number value, int64_t min, int64_t max, int64_t* out);
    // The number at index within [min, max], or a Lua error: an argument error
    // when name is null, else one naming the value (a table field, say).
    int64_t CheckIntegerInRange(lua_State* L, int index, int64_t min, int64_t max, const char* name = 0);
    // CheckIntegerInRange over the whole range of T.
    template <typename T> T CheckInteger(lua_State* L, int index, const char* name = 0)
    {
        static_assert(std::numeric_limits<T>::is_integer && (sizeof(T) < 8 || std::numeric_limits<T>::is_signed),
                      "a 64-bit unsigned range does not fit the check");
        return (T)CheckIntegerInRange(L, index, (int64_t)std::numeric_limits<T>::min(), (int64_t)std::numeric_limits<T>::max(), name);
    }

    // Stack-balance guard: at the end of its scope the top must equal the
    // top at construction plus diff.
    class LuaStackCheck
    {
    public:
        LuaStackCheck(lua_State* L, int diff, const char* filename, int linenumber);
        ~LuaStackCheck();
        // Raises a Lua error "<where>message"; the top must be back at the
        // top recorded at construction. Never returns.
        int Error(const char* format, ...) __attribute__((format(printf, 2, 3)));

        lua_State*  m_L;
        const char* m_Filename;
        int         m_Linenumber;
        int         m_Top;
        int         m_Diff;
        bool        m_Finished;
    private:
        void Verify(int expected_top);
        LuaStackCheck(const LuaStackCheck&) = delete;
        LuaStackCheck& operator=(const LuaStackCheck&) = delete;
    };

#define DM_LUA_STACK_CHECK(_L_, _diff_) dmScript::LuaStackCheck _DM_LuaStackCheck(_L_, _diff_, __FILE__, __LINE__)
#define DM_LUA_ERROR(_fmt_, ...) _DM_LuaStackCheck.Error(_fmt_, ##__VA_ARGS__)

    // -- User types and the instance protocol --

    extern const uint32_t SCRIPT_METATABLE_TYPE_HASH_KEY;

    extern const char* META_TABLE_GET_URL;
    extern const char* META_TABLE_RESOLVE_PATH;
    extern const char* META_TABLE_IS_VALID;
    extern const char* META_GET_INSTANCE_CONTEXT_TABLE_REF;
    extern const char* META_GET_UNIQUE_SCRIPT_ID;
    extern const char* META_GET_INSTANCE_DATA_TABLE_REF;
    extern const char* META_TABLE_GET_USER_DATA;

    // Registers methods as the global table name and meta as the metatable
    // name in the registry, tagged with the type hash; returns the hash.
    uint32_t RegisterUserType(lua_State* L, const char* name, const luaL_Reg methods[], const luaL_Reg meta[]);
    uint32_t SetUserType(lua_State* L, int index, const char* name);
    uint32_t GetUserType(lua_State* L, int index);
    // Pushes a new metatable for one value of the registered user type name:
    // a copy of the type's metatable whose fields the value may override.
    // Type checks know it as the type but never remember it, as it is
    // collected with its value.
    void PushOwnMetatable(lua_State* L, const char* name);
    void* ToUserType(lua_State* L, int index, uint32_t type_hash);
    void* CheckUserType(lua_State* L, int index, uint32_t type_hash, const char* message);

    void GetInstance(lua_State* L);
    void SetInstance(lua_State* L);
    // Counts the calls of SetInstance: while it stays, so does every
    // state's current instance.
    uint64_t GetInstanceGeneration();
    uintptr_t GetInstanceId(lua_State* L);
    bool IsInstanceValid(lua_State* L);
    bool GetURL(lua_State* L, dmMessage::URL* url);
    bool ResolvePath(lua_State* L, const char* path, uint32_t path_size, HashValue64* out_hash);

    bool SetInstanceContextValue(lua_State* L);
    void GetInstanceContextValue(lua_State* L);
    int RefInInstance(lua_State* L);
    void UnrefInInstance(lua_State* L, int reference);
    void ResolveInInstance(lua_State* L, int reference);

    // The `types` module (types.is_vector, ..., types.is_url).
    void InitializeTypes(lua_State* L);

    // -- Stored callbacks and protected calls --

    struct LuaCallbackInfo;

    LuaCallbackInfo* CreateCallback(lua_State* L, int index);
    bool IsCallbackValid(LuaCallbackInfo* info);
    lua_State* GetCallbackLuaContext(LuaCallbackInfo* info);
    bool SetupCallback(LuaCallbackInfo* info);
    void TeardownCallback(LuaCallbackInfo* info);
    // Sets the callback up, pushes its arguments with push_arguments (may be
    // 0) and calls it, all in one protected call. True when it ran without
    // error; *set_up (when given) says whether the setup succeeded.
    bool InvokeCallback(LuaCallbackInfo* info, void (*push_arguments)(lua_State* L, void* user_data), void* user_data, bool* set_up = 0);
    void DestroyCallback(LuaCallbackInfo* info);

    // Calls the function below its nargs arguments with the traceback error
    // handler; errors are logged and passed to debug.__error_handler. Near
    // the end of the native stack it calls nothing and fails with "C stack
    // overflow".
    int PCall(lua_State* L, int nargs, int nresults);

    // -- Interrupts --

    // Stops the Lua code running now, from a signal handler (async-signal-
    // safe): until ResumeScripts, Lua code of every open script context
    // raises "interrupted at FILE:LINE" every few instructions, so that a
    // script stuck in a loop ends its frame.
    void InterruptScripts();
    // Lets Lua code run again; main thread, between frames.
    void ResumeScripts();

    // -- Native stack --

    // Records the bounds of the calling thread's stack (the thread that runs
    // Lua); Initialize does.
    void ReadNativeStackBounds();
    // Raises "C stack overflow" when little of the native stack is left. An
    // engine function that scripts call and that runs Lua before it returns
    // (a callback, an init, a metamethod of its arguments) checks first, so
    // that a script re-entering it without end meets a Lua error (see
    // CheckNativeStackInModules).
    void CheckNativeStack(lua_State* L);
    // Whether the native stack is nearer its end than CheckNativeStack
    // allows, by half: calls from engine code fail instead of running Lua.
    bool NativeStackNearEnd();
    // Makes every C function of the engine's Lua modules (the global tables
    // and their tables, Lua's own libraries aside) check first, once they
    // are all registered: any of them may run Lua of its arguments or
    // callbacks before it returns.
    void CheckNativeStackInModules(lua_State* L);
    // For many calls in a row: PushErrorHandler once, then PCallWithHandler
    // with the handler's absolute stack index for each call (same errors as
    // PCall), then pop the handler.
    void PushErrorHandler(lua_State* L);
    int PCallWithHandler(lua_State* L, int nargs, int nresults, int handler_index);
    // Calls function with user_data (a light userdata, its one argument) in
    // a protected call, with the errors and results of PCall; engine code
    // that pushes values or reads tables a script can change runs this
    // way, as any allocation may run a finalizer that raises.
    int PCallFunction(lua_State* L, lua_CFunction function, void* user_data, int nresults = 0);
    // Calls push(L, user_data), which pushes a function and its arguments
    // and returns their count (negative: nothing to call), and then that
    // function, all in one protected call with the errors of PCall. The
    // results are left as PCall leaves them (nresults of them on success).
    int PCallPushed(lua_State* L, int (*push)(lua_State* L, void* user_data), void* user_data, int nresults);
    // PCallFunction for a step that allocates engine values and can start
    // over (the making of a script world's or instance's tables): a
    // finalizer that raises in it is reported and the step runs again; the
    // last attempt runs with the collector held. Fails only when memory
    // runs out, and then leaves nresults nils (nresults >= 0).
    int PCallStep(lua_State* L, lua_CFunction function, void* user_data, int nresults);
    // lua_newuserdata (zeroed) and lua_newtable as such steps, for engine
    // code that makes values outside a call from Lua. NewUserData returns
    // the block (0, with nil pushed, when memory runs out).
    void* NewUserData(lua_State* L, size_t size);
    void NewTable(lua_State* L);
    // As PCallPushed with no results, for callers that log a call's error
    // in their own words: the function runs with no handler and its error
    // text goes to on_error (inside the protected call); errors of the
    // pushes are reported as PCall reports them. 0 when the call ran
    // without error.
    int PCallPushedQuiet(lua_State* L, int (*push)(lua_State* L, void* user_data), void (*on_error)(const char* text, void* user_data),
                         void* user_data);

    // -- Output and tracebacks --

    void WriteLuaTraceback(lua_State* L, const char* header, char* buffer, uint32_t size);
    char* GetProfilerString(lua_State* L, int function_index, const char* default_script, const char* default_function,
                            const char* text, char* buffer, uint32_t size);

    // -- Hashes --

    extern uint32_t SCRIPT_HASH_TYPE_HASH;

    void PushHash(lua_State* L, HashValue64 hash);
    void ReleaseHash(lua_State* L, HashValue64 hash);
    bool IsHash(lua_State* L, int index);
    HashValue64* ToHash(lua_State* L, int index);
    // A word kept beside the hash in each hash value (0 when made): what a
    // caller last resolved the hash to. Every holder of the hash shares the
    // value, so readers check the word before trusting it.
    uint64_t* HashMemo(HashValue64* hash);
    HashValue64 CheckHash(lua_State* L, int index);
    HashValue64 CheckHashOrString(lua_State* L, int index);
    const char* GetStringFromHashOrString(lua_State* L, int index, char* buffer, uint32_t size);

    // -- URLs --

    extern uint32_t SCRIPT_URL_TYPE_HASH;

    void PushURL(lua_State* L, const dmMessage::URL& url);
    // The arguments of an on_message callback: the message id, its data as a
    // table (decoded from its message type, unpacked, or empty) and the
    // sender's URL.
    void PushMessageArgs(lua_State* L, const dmMessage::Message* message);
    bool IsURL(lua_State* L, int index);
    dmMessage::URL* CheckURL(lua_State* L, int index);
    const char* UrlToString(const dmMessage::URL* url, char* buffer, uint32_t size);

    // Resolves the value at index (URL, string, hash, or nil/none for the
    // current instance's URL) into out; default_out, when given, receives
    // the current instance's URL. Failures raise Lua errors.
    dmMessage::Result ResolveURL(lua_State* L, int index, dmMessage::URL* out, dmMessage::URL* default_out);
    // Resolves "[socket:][path][#fragment]" against default_url; out must
    // have been reset. Answers the parse or socket result instead of raising.
    dmMessage::Result ResolveURL(lua_State* L, const char* text, dmMessage::URL* out, const dmMessage::URL* default_url);

    // -- Vector math values --

    // Kinds indexing TYPE_HASHES.
    enum VmathKind : int32_t
    {
        KIND_VECTOR3 = 0,
        KIND_VECTOR4 = 1,
        KIND_QUAT    = 2,
        KIND_MATRIX4 = 3,
        KIND_VECTOR  = 4,
        KIND_NONE    = 5,
    };

    extern uint32_t TYPE_HASHES[KIND_NONE];

    bool IsVector(lua_State* L, int index);
    bool IsVector3(lua_State* L, int index);
    bool IsVector4(lua_State* L, int index);
    bool IsQuat(lua_State* L, int index);
    bool IsMatrix4(lua_State* L, int index);

    dmVMath::Vector3* ToVector3(lua_State* L, int index);
    dmVMath::Vector4* ToVector4(lua_State* L, int index);
    dmVMath::Quat* ToQuat(lua_State* L, int index);
    dmVMath::Matrix4* ToMatrix4(lua_State* L, int index);

    dmVMath::FloatVector* CheckVector(lua_State* L, int index);
    dmVMath::Vector3* CheckVector3(lua_State* L, int index);
    dmVMath::Vector4* CheckVector4(lua_State* L, int index);
    dmVMath::Quat* CheckQuat(lua_State* L, int index);
    dmVMath::Matrix4* CheckMatrix4(lua_State* L, int index);

    // Classifies the value (vector3, vector4, vector, quat, matrix4), stores
    // its address in out and NaN-tests it; KIND_NONE with an error log otherwise.
    VmathKind CheckUserData(lua_State* L, int index, void** out);

    void PushVector3(lua_State* L, const dmVMath::Vector3& v);
    void PushVector4(lua_State* L, const dmVMath::Vector4& v);
    void PushQuat(lua_State* L, const dmVMath::Quat& q);
    void PushMatrix4(lua_State* L, const dmVMath::Matrix4& m);
    // Pushes a new vector of count floats (zeroed) and returns its record.
    dmVMath::FloatVector* PushVector(lua_State* L, int32_t count);

    // -- Argument tables --

    // Pushes a plain copy of the argument table at index: its own entries
    // (tables copied deep, shared ones once) and the named fields (a
    // null-terminated list) it has only through its metatable's __index,
    // each read once, through the metatable. A call copies its argument
    // table before it resolves what the table names and reads the copy
    // after: no code of the script runs once a resource is resolved, and
    // what is used is what was checked.
    void CopyArgumentTable(lua_State* L, int index, const char* const* fields);

    // -- Lua tables and data-definition records --

    // 64-bit hashes of the names of the nested message types that convert
    // to and from vector math values and Lua references.
    extern const HashValue64 DDF_TYPE_NAME_HASH_POINT3;
    extern const HashValue64 DDF_TYPE_NAME_HASH_VECTOR3;
    extern const HashValue64 DDF_TYPE_NAME_HASH_VECTOR4;
    extern const HashValue64 DDF_TYPE_NAME_HASH_QUAT;
    extern const HashValue64 DDF_TYPE_NAME_HASH_MATRIX4;
    extern const HashValue64 DDF_TYPE_NAME_HASH_LUAREF;

    // Builds the record of descriptor from the Lua table at index into
    // buffer (size bytes, 16-byte aligned): the fixed part, then texts and
    // element arrays, referred to by offsets from the record start. Returns
    // the bytes used; misuse raises a Lua error.
    uint32_t CheckDDF(lua_State* L, const dmDDF::Descriptor* descriptor, char* buffer, uint32_t size, int index);

    // Pushes the record as a Lua table (or what its registered decoder
    // pushes). pointers_are_offsets: texts and arrays are offsets from the
    // record start rather than pointers.
    void PushDDF(lua_State* L, const dmDDF::Descriptor* descriptor, const char* record, bool pointers_are_offsets);
    void PushDDFNoDecoder(lua_State* L, const dmDDF::Descriptor* descriptor, const char* record, bool pointers_are_offsets);

    // -- Lua sources and modules --

    // Compiles the source's bytecode (or, without any, its text) under its
    // file name; pushes the chunk (0) or the error message (non-zero).
    int LuaLoad(lua_State* L, dmLuaDDF::LuaSource* source);
    // Runs the source with the instance (a registry reference) as the current
    // one and takes its global functions named in names into registry
    // references (LUA_NOREF where absent), clearing those globals. False,
    // with every reference released, when the chunk fails or a name holds
    // something other than a function.
    bool LoadScriptFunctions(lua_State* L, dmLuaDDF::LuaSource* source, int instance_reference,
                             const char* const* names, uint32_t count, int* references);
    // After a script's chunk ran (take) or failed: takes the global functions
    // named in names into registry references (LUA_NOREF where absent) and
    // sets those globals to nil, reading and writing them raw, in protected
    // calls. A name that holds something else than a function: with strict
    // an error and false, otherwise a warning. False releases every taken
    // reference.
    bool TakeGlobalFunctions(lua_State* L, const char* file_name, const char* const* names, uint32_t count, int* references, bool take,
                             bool strict);
    // Registers a module for `require` under name, owning resource (may be
    // null); RESULT_MODULE_NAME_COLLISION when another name has its hash.
    Result AddModule(HContext context, dmLuaDDF::LuaSource* source, const char* name, void* resource, HashValue64 path_hash);
    bool ModuleLoaded(HContext context, HashValue64 path_hash);
    // Replaces the module's bytes and runs them again: RESULT_OK,
    // RESULT_LUA_ERROR, or RESULT_MODULE_NOT_LOADED for an unknown path.
    Result ReloadModule(HContext context, dmLuaDDF::LuaSource* source, HashValue64 path_hash);

    // -- JSON --

    // Decodes length bytes of JSON text and pushes the value: 1. On failure
    // logs the error, leaves the stack unchanged and returns 0.
    int JsonToLua(lua_State* L, const char* text, size_t length);

    // -- Binary table format: a Lua table as a flat "HDTB" image --

    struct TableHeader
    {
        uint32_t m_Magic;    // "HDTB"
        uint32_t m_Version;  // 4, or 5 when the tree holds a hash key; 1-5 are read
    };

    // The exact length CheckTable writes for the table at index, header included.
    uint32_t CheckTableSize(lua_State* L, int index);
    // Writes the table at index into buffer (16-byte aligned); returns the
    // length written, header included. Failures raise Lua errors.
    uint32_t CheckTable(lua_State* L, char* buffer, uint32_t buffer_size, int index);
    // Pushes the table of the image in buffer (4-byte aligned); returns the
    // bytes consumed behind the header. Failures raise Lua errors.
    uint32_t PushTable(lua_State* L, const char* buffer, uint32_t buffer_size);

    // Pushes exactly one value for the record; RESULT_OK on success.
    typedef Result (*MessageDecoder)(lua_State* L, const dmDDF::Descriptor* descriptor, const char* record);
    // A decoder that reads native pointers from the record marks its type as
    // one only the engine posts (msg.post refuses it).
    void RegisterDDFDecoder(const dmDDF::Descriptor* descriptor, MessageDecoder decoder, bool reads_native_pointers = false);
    bool IsNativeOnlyMessage(const dmDDF::Descriptor* descriptor);
}

// Registers the extension "ScriptTypes", which opens the types module on the
// script state when the native extensions are initialised.
void ScriptTypesExt();

#endif
