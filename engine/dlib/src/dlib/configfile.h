#ifndef DM_CONFIGFILE_H
#define DM_CONFIGFILE_H

#include <stdint.h>

// Project settings: an INI-like text of "[section]" headers and
// "key = value" lines, stored as text under the 64-bit hash of the full key
// "section.key". Settings are immutable once loaded.
struct ConfigFile;
typedef struct ConfigFile* HConfigFile;

namespace dmConfigFile
{
    typedef HConfigFile HConfig;

    enum Result : int32_t
    {
        RESULT_OK                  = 0,
        RESULT_SOURCE_NOT_READABLE = -1,  // file cannot be opened or read, HTTP request failed
        RESULT_LITERAL_TOO_LONG    = -2,  // a section name or key too long
        RESULT_SYNTAX_ERROR        = -3,
        RESULT_UNEXPECTED_EOF      = -4,  // short file read
        RESULT_UNSUPPORTED_SOURCE  = -5,  // file missing, unknown URI scheme
    };

    const char* ResultToString(Result result);

    // Loads settings from a plain path, a "file:" URI or an http/https URL.
    // Arguments of the form "--config=section.key=value" override the
    // source's values or add keys; of several for one key the first wins.
    // *config is set to null first and holds the settings only on success.
    Result Load(const char* source, int argc, const char** argv, HConfig* config);

    // Parses settings text already in memory; name is the source named in
    // parse messages. The overrides and results are those of Load.
    Result LoadFromBuffer(const char* name, const char* buffer, uint32_t size, int argc, const char** argv, HConfig* config);

    // Null allowed.
    void Delete(HConfig config);

    // Who reads a key: the engine and its extensions, or the game's scripts.
    // Every read marks the key as read; an engine read marks its section as
    // one the engine reads (any thread).
    enum Reader
    {
        READER_ENGINE,
        READER_GAME,
    };

    // The stored text (owned by the settings) or default_value.
    const char* GetString(HConfig config, const char* key, const char* default_value, Reader reader = READER_ENGINE);
    // The whole text parsed as a base-10 int32 or float; a text that does not
    // convert entirely warns and gives default_value.
    int32_t GetInt(HConfig config, const char* key, int32_t default_value, Reader reader = READER_ENGINE);
    float GetFloat(HConfig config, const char* key, float default_value, Reader reader = READER_ENGINE);

    // Once per settings: a warning "NAME sets KEY, which nothing reads" for
    // each key of the file not read so far in a section the engine reads
    // (the game's own sections stay silent), and "NAME has the section
    // [SECTION], which nothing reads: did you mean [READ]?" for a section
    // nothing read that is one or two letters from one the engine asked
    // for. Main thread.
    void WarnUnread(HConfig config, const char* name);

    // The most a count setting that sizes a pool or table may ask for.
    const uint32_t MAX_COUNT = 1u << 24;

    // A count setting (GetInt) within least..most; a value outside warns,
    // naming the setting, and gives default_value.
    uint32_t GetCount(HConfig config, const char* key, uint32_t default_value, uint32_t most, uint32_t least = 0);
    // The refusing form, for a reader that refuses a count outside
    // least..most in its own words: *read is the value read (GetInt) and the
    // answer says whether it lies within; it logs nothing itself.
    bool GetCount(HConfig config, const char* key, uint32_t default_value, uint32_t most, uint32_t least, int32_t* read);

    // A float setting (GetFloat) within least..most; a value outside, or
    // not a number, warns, naming the setting, and gives default_value.
    float GetFloat(HConfig config, const char* key, float default_value, float least, float most);

    // Settings hooks see every loaded settings object and may answer reads
    // in place of the stored values: a callback that returns true supplies
    // *out. Any callback may be null. The record must outlive its
    // registration.
    struct Hook
    {
        Hook* m_Next;
        void (*m_Create)(HConfig config);
        void (*m_Destroy)(HConfig config);
        bool (*m_GetString)(HConfig config, const char* key, const char* result, const char** out);
        bool (*m_GetInt)(HConfig config, const char* key, int32_t result, int32_t* out);
        bool (*m_GetFloat)(HConfig config, const char* key, float result, float* out);
    };

    // Newest hook first. Not locked: register before settings are loaded.
    void RegisterHook(Hook* hook);
    void UnregisterHook(Hook* hook);
}

// The settings getters for native extensions.
extern "C"
{
    const char* ConfigFileGetString(HConfigFile config, const char* key, const char* default_value);
    int32_t ConfigFileGetInt(HConfigFile config, const char* key, int32_t default_value);
    float ConfigFileGetFloat(HConfigFile config, const char* key, float default_value);
}

#endif
