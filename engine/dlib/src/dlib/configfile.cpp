// The project-settings reader: sections, keys, overrides and hooks. Main thread.

#include "configfile.h"

#include "array.h"
#include "dm_assert.h"
#include "hash.h"
#include "http_client.h"
#include "log.h"
#include "sys.h"
#include "uri.h"
#include "dlib/enum_names.h"

#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>

namespace dmConfigFile
{
    // Parses settings text into a flat table of hashed keys and answers typed reads from it. Load
    // picks the source and hands the bytes to LoadFromBuffer, which parses into a temporary
    // Context, adds command-line options, copies the result into a ConfigFile and then runs the
    // create hooks. After that the entries and values do not change; reads go through Find, which
    // marks what was asked for, and then through the hooks, which may replace the answer.
    // WarnUnread uses those marks and so belongs after the reads.
    static const uint32_t NO_KEY = 0xffffffff;

    struct Entry
    {
        // Hash of the whole "section.key" text. Lookups compare only this, never the text.
        HashValue64 m_KeyHash;
        // Offset and not pointer, because the value array may move while it grows during parsing.
        uint32_t    m_ValueOffset;
        uint32_t m_KeyOffset; // of the key text in the values; NO_KEY for a key only an option gives
        uint32_t m_Section;   // index in the sections
    };

    // Section names compared for a misspelling; longer ones are never
    // suggested nor warned about.
    static const uint32_t MAX_SUGGESTED_SECTION = 31;

    struct Section
    {
        // Must equal SectionHash of any key in the section, which is how a read finds it.
        HashValue64 m_NameHash;
        uint8_t m_Read; // the engine or an extension read a key of it
        char m_Name[MAX_SUGGESTED_SECTION + 1]; // empty when longer
    };

    // A section the engine or an extension asked for, in the file or not.
    struct AskedSection
    {
        // Entries are unique by this hash; NoteAsked sees to that.
        HashValue64 m_NameHash;
        char m_Name[MAX_SUGGESTED_SECTION + 1];
    };
}

// What a handle points to. Entries, values, index and section names are fixed once loading ends;
// the read marks are set atomically and m_Asked under its lock, so that reads may come from
// several threads.
struct ConfigFile
{
    // In order of appearance, options last; m_Read runs parallel to it.
    dmArray<dmConfigFile::Entry> m_Entries;
    dmArray<char>                m_StringBuffer;  // values, NUL-terminated back to back
    dmArray<uint32_t> m_Index;                    // open addressing by key hash: entry index + 1, 0 free
    dmArray<dmConfigFile::Section> m_Sections;    // of the file's keys
    dmArray<uint8_t> m_Read;                      // per entry: some read asked for it (any thread)
    dmArray<dmConfigFile::AskedSection> m_Asked;  // under m_AskedLock
    std::mutex m_AskedLock;
    // Makes WarnUnread report once per config.
    bool m_WarnedUnread;
};

namespace dmConfigFile
{
    static const char     CONFIG_OPTION[] = "--config=";
    static const uint32_t MAX_SECTION_LENGTH = 511;
    static const uint32_t MAX_KEY_LENGTH = 1023;

    // Newest first, linked through the hooks themselves; nothing is allocated for the list.
    static Hook* g_Hooks = 0x0;

    static const dmEnumName RESULT_NAMES[] = {
        DM_ENUM_NAME(RESULT_OK),           DM_ENUM_NAME(RESULT_SOURCE_NOT_READABLE), DM_ENUM_NAME(RESULT_LITERAL_TOO_LONG),
        DM_ENUM_NAME(RESULT_SYNTAX_ERROR), DM_ENUM_NAME(RESULT_UNEXPECTED_EOF),      DM_ENUM_NAME(RESULT_UNSUPPORTED_SOURCE),
    };

    const char* ResultToString(Result result)
    {
        return dmEnumNameOf(RESULT_NAMES, result, "RESULT_UNDEFINED");
    }

    // The hook must stay alive until it is unregistered, and must not be registered twice: a hook
    // already at the head would point to itself and every walk would go round for ever. The newest
    // hook is asked first.
    void RegisterHook(Hook* hook)
    {
        hook->m_Next = g_Hooks;
        g_Hooks = hook;
    }

    void UnregisterHook(Hook* hook)
    {
        // Walks the links and not the hooks, so that removing the head needs no special case. A
        // hook that is not in the list is ignored.
        for (Hook** link = &g_Hooks; *link; link = &(*link)->m_Next)
        {
            if (*link == hook)
            {
                *link = hook->m_Next;
                return;
            }
        }
    }

    // State of one parse. It is dropped afterwards, and the arrays are copied into a ConfigFile
    // only if the text was good.
    struct Context
    {
        const char*     m_Name;
        char*           m_Text;   // carriage returns removed, one newline appended
        // Apart from SkipWhitespace, the scanning loops do not test m_End: the appended newline is
        // neither a name character nor a blank, so they stop on it at the latest.
        const char*     m_Pos;
        const char*     m_End;
        char            m_Section[MAX_SECTION_LENGTH + 1];
        char            m_Key[MAX_KEY_LENGTH + 1];
        // Advanced only in SkipWhitespace as it passes newlines, so at an error it is the line
        // being parsed.
        int             m_Line;
        int             m_Argc;
        const char**    m_Argv;
        dmArray<Entry>  m_Entries;
        dmArray<char>   m_Values;
        dmArray<uint32_t> m_Index;
        dmArray<Section> m_Sections;
        // Index in m_Sections given to each appended entry.
        uint32_t m_CurrentSection;
    };

    // For "display.width" this hashes "display"; a key without a dot counts as a section name. It
    // relies on dmHashBuffer64 giving the same value as dmHashString64 for the same bytes.
    static HashValue64 SectionHash(const char* key)
    {
        const char* dot = strchr(key, '.');
        return dmHashBuffer64(key, dot ? (uint32_t)(dot - key) : (uint32_t)strlen(key));
    }

    // Returns the size of the array when the hash is absent, so callers compare against that
    // before indexing.
    static uint32_t FindSection(const dmArray<Section>& sections, HashValue64 hash)
    {
        for (uint32_t i = 0; i < sections.Size(); ++i)
        {
            if (sections[i].m_NameHash == hash)
                return i;
        }
        return sections.Size();
    }

    // The slot of index (a power of two in size) holding hash, or the free
    // slot where it goes.
    static uint32_t* IndexSlot(dmArray<uint32_t>& index, const dmArray<Entry>& entries, HashValue64 hash)
    {
        // Works as a remainder only because the size is a power of two: it starts at 256 and
        // doubles.
        const uint32_t mask = index.Size() - 1;
        // Linear probing from a start that mixes both halves of the hash. It ends because at least
        // half the slots are free, which Append keeps true.
        for (uint32_t i = (uint32_t)(hash ^ (hash >> 32)) & mask;; i = (i + 1) & mask)
        {
            uint32_t* slot = &index[i];
            // Slots hold index + 1, so that entry 0 can be told from a free slot.
            if (*slot == 0 || entries[*slot - 1].m_KeyHash == hash)
                return slot;
        }
    }

    // An index of size slots over entries.
    static void BuildIndex(dmArray<uint32_t>* index, const dmArray<Entry>& entries, uint32_t size)
    {
        // Old slots are worthless under a new mask, so all are cleared and each entry is placed
        // again.
        index->SetCapacity(size);
        index->SetSize(size);
        memset(index->Begin(), 0, size * sizeof(uint32_t));
        for (uint32_t i = 0; i < entries.Size(); ++i)
            *IndexSlot(*index, entries, entries[i].m_KeyHash) = i + 1;
    }

    // Room for one more: arrays grow by half their size, so that reading
    // takes time linear in the text.
    template <typename T> static void Reserve(dmArray<T>* array, uint32_t count)
    {
        // An array of 256 with 250 used and 20 needed grows by 128 to 384; if 200 were needed, it
        // would grow by those 200 instead.
        if (array->Remaining() < count)
            array->OffsetCapacity((int32_t)(count > array->Capacity() / 2 ? count : array->Capacity() / 2));
    }

    // Sections and keys share this set. A dot is not in it, so the first dot of a stored key is
    // the one ParseEntry puts between section and key.
    static bool IsNameChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }

    static bool IsSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    // Leaves out the newline, so skipping blanks after "=" cannot run into the next line when the
    // value is empty.
    static bool IsBlank(char c)
    {
        return c == ' ' || c == '\t';
    }

    // The option key of "--config=KEY=VALUE" and its value; false without
    // the second "=".
    static bool SplitOption(const char* arg, const char** key, uint32_t* key_length, const char** value)
    {
        const char* k = arg + sizeof(CONFIG_OPTION) - 1;
        // Splits at the first "=" after the prefix, so the value may hold more of them:
        // "--config=a.b=c=d" gives key "a.b" and value "c=d".
        const char* eq = strchr(k, '=');
        if (!eq)
            return false;
        *key = k;
        *key_length = (uint32_t)(eq - k);
        *value = eq + 1;
        return true;
    }

    static bool IsConfigOption(const char* arg)
    {
        // Accepts null, so a null argument is passed over.
        return arg && strncmp(arg, CONFIG_OPTION, sizeof(CONFIG_OPTION) - 1) == 0;
    }

    // The value of the first well-formed option for full_key, or null.
    static const char* FindOverride(const Context* ctx, const char* full_key)
    {
        uint32_t full_length = (uint32_t)strlen(full_key);
        for (int i = 0; i < ctx->m_Argc; ++i)
        {
            const char* key;
            uint32_t key_length;
            const char* value;
            // Lengths are compared first, so "a.b" does not match an option for "a.bc". The
            // returned value points into the argument itself.
            if (IsConfigOption(ctx->m_Argv[i]) && SplitOption(ctx->m_Argv[i], &key, &key_length, &value)
                && key_length == full_length && memcmp(key, full_key, key_length) == 0)
            {
                return value;
            }
        }
        return 0x0;
    }

    // Works on the hash alone, so it serves both text keys and option keys.
    static bool IsStored(Context* ctx, HashValue64 hash)
    {
        return *IndexSlot(ctx->m_Index, ctx->m_Entries, hash) != 0;
    }

    // key: the text of a key of the file, kept for the warning of keys
    // nothing reads; null for an option's.
    static void Append(Context* ctx, HashValue64 hash, const char* key, const char* value, uint32_t length)
    {
        const uint32_t key_length = key ? (uint32_t)strlen(key) + 1 : 0;
        Reserve(&ctx->m_Entries, 1);
        // Makes room for key, value and both terminators at once, so the pushes below cannot run
        // out.
        Reserve(&ctx->m_Values, key_length + length + 1);

        Entry entry;
        entry.m_KeyHash = hash;
        entry.m_KeyOffset = key ? ctx->m_Values.Size() : NO_KEY;
        // For an option this is just the last section of the text; WarnUnread passes over such
        // entries before it looks at the section.
        entry.m_Section = ctx->m_CurrentSection;
        if (key)
            ctx->m_Values.PushArray(key, key_length);
        entry.m_ValueOffset = ctx->m_Values.Size();
        ctx->m_Entries.Push(entry);
        ctx->m_Values.PushArray(value, length);
        ctx->m_Values.Push('\0');
        // At most half the slots used.
        if (ctx->m_Entries.Size() * 2 > ctx->m_Index.Size())
            BuildIndex(&ctx->m_Index, ctx->m_Entries, ctx->m_Index.Size() * 2);
        else
            *IndexSlot(ctx->m_Index, ctx->m_Entries, hash) = ctx->m_Entries.Size();
    }

    // The one place that counts lines. It tests m_End because the final newline is itself
    // whitespace.
    static void SkipWhitespace(Context* ctx)
    {
        while (ctx->m_Pos < ctx->m_End && IsSpace(*ctx->m_Pos))
        {
            if (*ctx->m_Pos == '\n')
                ctx->m_Line++;
            ctx->m_Pos++;
        }
    }

    static void SkipBlanks(Context* ctx)
    {
        while (IsBlank(*ctx->m_Pos))
            ctx->m_Pos++;
    }

    // Leaves the position on the line's newline.
    static void SkipToLineEnd(Context* ctx)
    {
        while (*ctx->m_Pos != '\n')
            ctx->m_Pos++;
    }

    // The result for a character that is not the required delimiter.
    static Result UnexpectedChar(char c)
    {
        // The cast matters where char is signed: the byte would otherwise be -1 and never equal
        // 0xFF.
        return (unsigned char)c == 0xFF ? RESULT_UNEXPECTED_EOF : RESULT_SYNTAX_ERROR;
    }

    // The section of the entries that follow.
    static void EnterSection(Context* ctx, const char* name)
    {
        const HashValue64 hash = dmHashString64(name);
        // A section that appears again in the text gets its first record back, so names stay
        // unique and share one read mark.
        ctx->m_CurrentSection = FindSection(ctx->m_Sections, hash);
        if (ctx->m_CurrentSection == ctx->m_Sections.Size())
        {
            Reserve(&ctx->m_Sections, 1);
            Section section = {hash, 0, {0}};
            // A longer name leaves m_Name empty, which is how WarnMisspeltSections knows to skip
            // it.
            if (strlen(name) <= MAX_SUGGESTED_SECTION)
                strcpy(section.m_Name, name);
            ctx->m_Sections.Push(section);
        }
    }

    // Nothing after "]" is required to be a line end; whatever follows on the line is parsed as
    // the next item.
    static Result ParseSection(Context* ctx)
    {
        ctx->m_Pos++; // '['
        const char* name = ctx->m_Pos;
        while (IsNameChar(*ctx->m_Pos))
        {
            // Tested before stepping on: 511 characters are accepted, a 512th is not, which leaves
            // room for the terminator.
            if ((uint32_t)(ctx->m_Pos - name) == MAX_SECTION_LENGTH)
                return RESULT_LITERAL_TOO_LONG;
            ctx->m_Pos++;
        }
        if (*ctx->m_Pos != ']')
            return UnexpectedChar(*ctx->m_Pos);

        uint32_t length = (uint32_t)(ctx->m_Pos - name);
        memcpy(ctx->m_Section, name, length);
        ctx->m_Section[length] = '\0';
        // An empty name, from "[]", is accepted and goes back to the unnamed section.
        EnterSection(ctx, ctx->m_Section);
        ctx->m_Pos++;
        return RESULT_OK;
    }

    // Builds "section.key" in m_Key, then takes the rest of the line as the value. The newline is
    // left for SkipWhitespace, which counts it.
    static Result ParseEntry(Context* ctx)
    {
        const char* key = ctx->m_Pos;
        while (IsNameChar(*ctx->m_Pos))
            ctx->m_Pos++;
        uint32_t key_length = (uint32_t)(ctx->m_Pos - key);
        uint32_t section_length = (uint32_t)strlen(ctx->m_Section);
        // The 1 is for the dot; the buffer has one more byte for the terminator. Keys ahead of any
        // section header get an empty section name and are stored as ".key".
        if (section_length + 1 + key_length > MAX_KEY_LENGTH)
            return RESULT_LITERAL_TOO_LONG;
        memcpy(ctx->m_Key, ctx->m_Section, section_length);
        ctx->m_Key[section_length] = '.';
        memcpy(ctx->m_Key + section_length + 1, key, key_length);
        ctx->m_Key[section_length + 1 + key_length] = '\0';

        SkipBlanks(ctx);
        if (*ctx->m_Pos != '=')
            return UnexpectedChar(*ctx->m_Pos);
        ctx->m_Pos++;
        SkipBlanks(ctx);

        const char* value = ctx->m_Pos;
        // Blanks before the value are gone, but those behind it stay, as does a "#" or ";" within
        // the line. "a = 5 " gives "5 ", which GetInt then refuses.
        SkipToLineEnd(ctx);
        uint32_t value_length = (uint32_t)(ctx->m_Pos - value);

        // An option replaces the value here rather than later, so the entry keeps its key text and
        // still takes part in the warnings about unread keys.
        const char* option = FindOverride(ctx, ctx->m_Key);
        if (option)
        {
            value = option;
            value_length = (uint32_t)strlen(option);
        }

        HashValue64 hash = dmHashString64(ctx->m_Key);
        // The first occurrence stands; a repeated key is warned about but does not fail the load.
        if (IsStored(ctx, hash))
        {
            dmLogWarning("Config value '%s' specified twice. First value will be used.", ctx->m_Key);
            return RESULT_OK;
        }
        Append(ctx, hash, ctx->m_Key, value, value_length);
        return RESULT_OK;
    }

    static bool AtLineStart(const Context* ctx)
    {
        // The first test keeps the second from reading ahead of the text.
        return ctx->m_Pos == ctx->m_Text || ctx->m_Pos[-1] == '\n';
    }

    // Goes on until the text ends or something fails. Entries read before an error are thrown away
    // with the Context.
    static Result Parse(Context* ctx)
    {
        for (;;)
        {
            SkipWhitespace(ctx);
            if (ctx->m_Pos >= ctx->m_End)
                return RESULT_OK;

            char c = *ctx->m_Pos;
            // A comment mark counts only in the first column. An indented "#" falls through to
            // ParseEntry, which finds neither a name nor "=" and reports a syntax error.
            if ((c == '#' || c == ';') && AtLineStart(ctx))
            {
                SkipToLineEnd(ctx);
                continue;
            }
            Result r = c == '[' ? ParseSection(ctx) : ParseEntry(ctx);
            if (r != RESULT_OK)
                return r;
        }
    }

    // Options for keys the text lacks, in argument order.
    static void AddOptions(Context* ctx)
    {
        for (int i = 0; i < ctx->m_Argc; ++i)
        {
            const char* arg = ctx->m_Argv[i];
            if (!IsConfigOption(arg))
                continue;
            const char* key;
            uint32_t key_length;
            const char* value;
            if (!SplitOption(arg, &key, &key_length, &value))
            {
                dmLogWarning("Invalid config option: %s", arg);
                continue;
            }
            HashValue64 hash = dmHashBuffer64(key, key_length);
            // Keys from the text already have their option's value from ParseEntry, so they are
            // skipped here. The same test makes the first of several options for one key win, as
            // in FindOverride.
            if (!IsStored(ctx, hash))
                Append(ctx, hash, 0x0, value, (uint32_t)strlen(value));
        }
    }

    // The buffer is copied and need not outlive the call. On failure the handle is null and no
    // hook runs.
    Result LoadFromBuffer(const char* name, const char* buffer, uint32_t size, int argc, const char** argv, HConfig* config)
    {
        dmAssert(config);
        *config = 0x0;
        dmAssert(buffer || size == 0);

        Context* ctx = new Context;
        ctx->m_Name = name;
        // The extra byte is for the appended newline.
        ctx->m_Text = (char*)malloc((size_t)size + 1);
        dmAssert(ctx->m_Text);
        uint32_t length = 0;
        for (uint32_t i = 0; i < size; ++i)
        {
            if (buffer[i] != '\r')
                ctx->m_Text[length++] = buffer[i];
        }
        ctx->m_Text[length++] = '\n';
        ctx->m_Pos = ctx->m_Text;
        ctx->m_End = ctx->m_Text + length;
        ctx->m_Section[0] = '\0';
        ctx->m_Line = 1;
        ctx->m_Argc = argv ? argc : 0;
        ctx->m_Argv = argv;
        // Starting sizes: 128 entries fill half of 256 slots, so the 129th makes Append rebuild
        // the index with 512.
        ctx->m_Entries.SetCapacity(128);
        ctx->m_Values.SetCapacity(256);
        // Needed before parsing, since IndexSlot has no case for an index without slots.
        BuildIndex(&ctx->m_Index, ctx->m_Entries, 256);
        // Gives keys ahead of the first header a section record, so m_CurrentSection always names
        // an existing one.
        EnterSection(ctx, "");

        Result r = Parse(ctx);
        if (r == RESULT_OK)
        {
            AddOptions(ctx);

            ConfigFile* c = new ConfigFile;
            // Exact capacities: nothing is added to these arrays after loading, so the slack from
            // parsing is dropped.
            c->m_Entries.SetCapacity(ctx->m_Entries.Size());
            c->m_Entries.PushArray(ctx->m_Entries.Begin(), ctx->m_Entries.Size());
            c->m_StringBuffer.SetCapacity(ctx->m_Values.Size());
            c->m_StringBuffer.PushArray(ctx->m_Values.Begin(), ctx->m_Values.Size());
            c->m_Index.SetCapacity(ctx->m_Index.Size());
            c->m_Index.PushArray(ctx->m_Index.Begin(), ctx->m_Index.Size());
            c->m_Sections.SetCapacity(ctx->m_Sections.Size());
            c->m_Sections.PushArray(ctx->m_Sections.Begin(), ctx->m_Sections.Size());
            c->m_Read.SetCapacity(ctx->m_Entries.Size());
            c->m_Read.SetSize(ctx->m_Entries.Size());
            if (c->m_Read.Size())
                memset(c->m_Read.Begin(), 0, c->m_Read.Size());
            c->m_WarnedUnread = false;
            *config = c;
        }
        else
        {
            char shown[2200];
            // The name is the source as given and may be a URI, so it goes through MaskForLog
            // before it is logged.
            dmURI::MaskForLog(name, shown, sizeof(shown));
            dmLogWarning("Config file parse error in file '%s' at line: %d", shown, ctx->m_Line);
        }

        free(ctx->m_Text);
        delete ctx;

        // Hooks run once the config is complete and the parser's memory is gone, so a create hook
        // can read settings from it.
        if (*config)
        {
            for (Hook* hook = g_Hooks; hook; hook = hook->m_Next)
            {
                if (hook->m_Create)
                    hook->m_Create(*config);
            }
        }
        return r;
    }

    // Reads a regular file whole into a new buffer.
    static Result ReadFile(const char* path, char** data, uint32_t* size)
    {
        FILE* file = fopen(path, "rb");
        if (!file)
            return RESULT_SOURCE_NOT_READABLE;

        struct stat st;
        // Checks the file that was opened rather than the path, and refuses directories and
        // devices. The size limit leaves room in 32 bits for the newline LoadFromBuffer adds.
        if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size >= 0xffffffffu)
        {
            fclose(file);
            return RESULT_SOURCE_NOT_READABLE;
        }

        uint32_t file_size = (uint32_t)st.st_size;
        // malloc(0) may return null, which the assertion would take for a failure; an empty file
        // is valid.
        char* buffer = (char*)malloc(file_size ? file_size : 1);
        dmAssert(buffer);
        size_t read = fread(buffer, 1, file_size, file);
        fclose(file);
        // Fewer bytes than fstat gave means that the file shrank or a read failed; a partial file
        // is not parsed.
        if (read != file_size)
        {
            free(buffer);
            return RESULT_UNEXPECTED_EOF;
        }
        *data = buffer;
        *size = file_size;
        return RESULT_OK;
    }

    // The name is used for messages, the path for opening; they differ for "file" sources. The
    // data is freed whether or not parsing worked.
    static Result LoadFile(const char* name, const char* path, int argc, const char** argv, HConfig* config)
    {
        char* data = 0x0;
        uint32_t size = 0;
        Result r = ReadFile(path, &data, &size);
        if (r != RESULT_OK)
            return r;
        r = LoadFromBuffer(name, data, size, argc, argv, config);
        free(data);
        return r;
    }

    // The body of a GET; bytes of answers other than 200 are left out.
    struct HttpBody
    {
        char*    m_Data;
        uint32_t m_Size;
        uint32_t m_Capacity;
        int      m_Status;
        bool     m_TooLarge;
    };

    static const uint32_t MAX_HTTP_BODY = 0x7fffffff;

    static void HttpContent(dmHttpClient::HResponse, void* user_data, int status, const void* data, uint32_t length,
                            int32_t, uint32_t, uint32_t, uint32_t, const char*)
    {
        HttpBody* body = (HttpBody*)user_data;
        // Noted even for other answers, as LoadHttp decides by the last status seen. If this is
        // never called, the status stays 0 and the load fails.
        body->m_Status = status;
        if (status != 200)
            return;
        // No data and no length: the request starts over.
        if (data == 0x0 && length == 0)
        {
            // Forgets the bytes but keeps the memory for the new attempt.
            body->m_Size = 0;
            return;
        }
        // Written as a subtraction so that the sum cannot wrap; m_Size never exceeds the limit.
        if (length > MAX_HTTP_BODY - body->m_Size)
        {
            body->m_TooLarge = true;
            return;
        }
        if (body->m_Capacity - body->m_Size < length)
        {
            // Grows by half, by 4096 or by the chunk, whichever is most: a first chunk of 1000
            // bytes gives 4096, one of 10000 gives 10000. When growing, capacity and chunk are
            // both at most 0x7fffffff, so their sum fits in 32 bits.
            const uint32_t grow = body->m_Capacity / 2 > 4096 ? body->m_Capacity / 2 : 4096;
            body->m_Capacity += length > grow ? length : grow;
            body->m_Data = (char*)realloc(body->m_Data, body->m_Capacity);
            dmAssert(body->m_Data);
        }
        memcpy(body->m_Data + body->m_Size, data, length);
        body->m_Size += length;
    }

    static void HttpHeader(dmHttpClient::HResponse, void*, int, const char*, const char*)
    {
    }

    static Result LoadHttp(const char* source, const dmURI::Parts* uri, int argc, const char** argv, HConfig* config)
    {
        HttpBody body;
        // Null data with capacity 0 makes the first realloc act as malloc, and lets the free below
        // work when nothing came.
        memset(&body, 0, sizeof(body));
        dmHttpClient::NewParams params;
        dmHttpClient::SetDefaultParams(&params);
        params.m_Userdata = &body;
        params.m_HttpContent = HttpContent;
        params.m_HttpHeader = HttpHeader;
        dmHttpClient::HClient client = dmHttpClient::New(&params, uri, 0x0);
        if (!client)
            return RESULT_SOURCE_NOT_READABLE;
        // An empty path is requested as "/".
        dmHttpClient::Result http = dmHttpClient::Get(client, uri->m_Path[0] ? uri->m_Path : "/");
        // The client can go before parsing, because HttpContent copied the bytes into the body.
        dmHttpClient::Delete(client);

        // Any status but 200 (an error page, a redirect, part of a body) is
        // a failure, not settings.
        Result r = RESULT_SOURCE_NOT_READABLE;
        if (http == dmHttpClient::RESULT_OK && body.m_Status == 200 && !body.m_TooLarge)
            r = LoadFromBuffer(source, body.m_Data, body.m_Size, argc, argv, config);
        free(body.m_Data);
        return r;
    }

    // Chooses the reader by scheme. The handle is null unless the result is RESULT_OK, also when
    // the source could not be read at all.
    Result Load(const char* source, int argc, const char** argv, HConfig* config)
    {
        dmAssert(source);
        dmAssert(config);
        *config = 0x0;

        dmURI::Parts* uri = new dmURI::Parts;
        dmURI::Parse(source, uri);

        Result r;
        // Looks for the scheme in the source text itself, so one that is not written there does
        // not count and the source is taken as a plain path.
        bool has_scheme = strncmp(source, uri->m_Scheme, strlen(uri->m_Scheme)) == 0
                       && source[strlen(uri->m_Scheme)] == ':';
        if (!has_scheme)
        {
            // A missing plain path gives RESULT_UNSUPPORTED_SOURCE, while a missing "file" URI
            // gives RESULT_SOURCE_NOT_READABLE from ReadFile.
            r = dmSys::Exists(source) ? LoadFile(source, source, argc, argv, config) : RESULT_UNSUPPORTED_SOURCE;
        }
        else if (strcmp(uri->m_Scheme, "http") == 0 || strcmp(uri->m_Scheme, "https") == 0)
        {
            r = LoadHttp(source, uri, argc, argv, config);
        }
        else if (strcmp(uri->m_Scheme, "file") == 0)
        {
            r = LoadFile(source, uri->m_Path, argc, argv, config);
        }
        else if (strcmp(uri->m_Scheme, "data") == 0 || strcmp(uri->m_Scheme, "host") == 0)
        {
            r = LoadFile(source, source, argc, argv, config);
        }
        else
        {
            r = RESULT_UNSUPPORTED_SOURCE;
        }
        delete uri;
        return r;
    }

    // Null is ignored. The destroy hooks run first, while the config can still be read; strings
    // returned from it dangle afterwards.
    void Delete(HConfig config)
    {
        if (!config)
            return;
        for (Hook* hook = g_Hooks; hook; hook = hook->m_Next)
        {
            if (hook->m_Destroy)
                hook->m_Destroy(config);
        }
        delete config;
    }

    // Notes the section of key as one the engine reads.
    static void NoteAsked(HConfig config, const char* key, HashValue64 hash)
    {
        const char* dot = strchr(key, '.');
        const size_t length = dot ? (size_t)(dot - key) : strlen(key);
        // Such a name would not fit in AskedSection and is left out, just as long section names in
        // the text are.
        if (length > MAX_SUGGESTED_SECTION)
            return;
        // Reads may come from several threads and the array may move as it grows, so both search
        // and push are under the lock.
        std::lock_guard<std::mutex> lock(config->m_AskedLock);
        for (uint32_t i = 0; i < config->m_Asked.Size(); ++i)
        {
            if (config->m_Asked[i].m_NameHash == hash)
                return;
        }
        AskedSection asked = {hash, {0}};
        // The zeroed array and the length limit of 31 leave a terminator behind the copied name.
        memcpy(asked.m_Name, key, length);
        if (config->m_Asked.Full())
            config->m_Asked.OffsetCapacity(16);
        config->m_Asked.Push(asked);
    }

    // Marks what it found read, and the key's section for an engine read.
    static const char* Find(HConfig config, const char* key, Reader reader)
    {
        // Other readers still mark the entry below, but not the section, so their reads do not
        // turn on the unread-key warnings for it.
        if (reader == READER_ENGINE)
        {
            const HashValue64 hash = SectionHash(key);
            const uint32_t section = FindSection(config->m_Sections, hash);
            // Relaxed order is enough: the mark only goes from 0 to 1 and no other data depends on
            // it.
            if (section < config->m_Sections.Size())
                __atomic_store_n(&config->m_Sections[section].m_Read, 1, __ATOMIC_RELAXED);
            NoteAsked(config, key, hash);
        }
        uint32_t slot = *IndexSlot(config->m_Index, config->m_Entries, dmHashString64(key));
        // Absent keys give null, which callers replace with their default; an entry with an empty
        // value gives "" instead.
        if (!slot)
            return 0x0;
        __atomic_store_n(&config->m_Read[slot - 1], 1, __ATOMIC_RELAXED);
        // Points into the config's own storage and is good until Delete.
        return &config->m_StringBuffer[config->m_Entries[slot - 1].m_ValueOffset];
    }

    // The edit distance of a and b when it is at most 2, else 3.
    static uint32_t NearDistance(const char* a, const char* b)
    {
        const size_t n = strlen(a), m = strlen(b);
        // The distance is at least the difference in length, so these need no table.
        if (n > m + 2 || m > n + 2)
            return 3;
        // Holds the empty prefix and up to 31 letters; both names must respect
        // MAX_SUGGESTED_SECTION.
        uint32_t row[MAX_SUGGESTED_SECTION + 2];
        for (size_t j = 0; j <= m; ++j)
            row[j] = (uint32_t)j;
        for (size_t i = 1; i <= n; ++i)
        {
            // One row is reused: diagonal keeps the old value to the upper left, which the write
            // to row[j - 1] has already replaced. For "ab" against "b" the row goes from 0 1 to 1
            // 1 to 2 1, so the result is 1.
            uint32_t diagonal = row[0];
            row[0] = (uint32_t)i;
            for (size_t j = 1; j <= m; ++j)
            {
                const uint32_t above = row[j];
                uint32_t best = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
                if (above + 1 < best)
                    best = above + 1;
                if (row[j - 1] + 1 < best)
                    best = row[j - 1] + 1;
                row[j] = best;
                diagonal = above;
            }
        }
        return row[m] < 3 ? row[m] : 3;
    }

    // A section of the file that nothing read and that is one or two
    // letters from a section the engine reads is named with that section.
    static void WarnMisspeltSections(HConfig config, const char* name)
    {
        // Held for the whole comparison, as a read on another thread may be adding to m_Asked.
        std::lock_guard<std::mutex> lock(config->m_AskedLock);
        for (uint32_t i = 0; i < config->m_Sections.Size(); ++i)
        {
            const Section& section = config->m_Sections[i];
            // An empty name is either the unnamed section or one too long to compare.
            if (!section.m_Name[0] || __atomic_load_n(&section.m_Read, __ATOMIC_RELAXED))
                continue;
            for (uint32_t j = 0; j < config->m_Asked.Size(); ++j)
            {
                const AskedSection& asked = config->m_Asked[j];
                const uint32_t distance = NearDistance(section.m_Name, asked.m_Name);
                // Distance 0 would suggest the name itself, so it is left out.
                if (distance >= 1 && distance <= 2)
                {
                    dmLogWarning("%s has the section [%s], which nothing reads: did you mean [%s]?", name, section.m_Name, asked.m_Name);
                    // One suggestion per section: the first near match in the order the sections
                    // were asked for.
                    break;
                }
            }
        }
    }

    // Call it once the settings have been read, since whatever is unread at this moment is
    // reported and later calls do nothing.
    void WarnUnread(HConfig config, const char* name)
    {
        if (config->m_WarnedUnread)
            return;
        config->m_WarnedUnread = true;
        WarnMisspeltSections(config, name);
        for (uint32_t i = 0; i < config->m_Entries.Size(); ++i)
        {
            const Entry& entry = config->m_Entries[i];
            // Reports only keys from the text that nobody read, in sections the engine did read. A
            // section unknown to the engine may belong to something else, so its keys are passed
            // over.
            if (entry.m_KeyOffset == NO_KEY || __atomic_load_n(&config->m_Read[i], __ATOMIC_RELAXED) ||
                !__atomic_load_n(&config->m_Sections[entry.m_Section].m_Read, __ATOMIC_RELAXED))
                continue;
            dmLogWarning("%s sets %s, which nothing reads", name, &config->m_StringBuffer[entry.m_KeyOffset]);
        }
    }

    // The result belongs to the config, the caller or a hook, and is not to be freed. A key that
    // is present but empty gives "", not the default.
    const char* GetString(HConfig config, const char* key, const char* default_value, Reader reader)
    {
        const char* text = Find(config, key, reader);
        const char* result = text ? text : default_value;
        for (Hook* hook = g_Hooks; hook; hook = hook->m_Next)
        {
            const char* out;
            // Each hook sees the value found or the default, and the first to return true decides;
            // hooks behind it are not asked.
            if (hook->m_GetString && hook->m_GetString(config, key, result, &out))
                return out;
        }
        return result;
    }

    // Text that is not a whole decimal number gives a warning and the default, which the hooks may
    // still replace.
    int32_t GetInt(HConfig config, const char* key, int32_t default_value, Reader reader)
    {
        int32_t result = default_value;
        const char* text = Find(config, key, reader);
        if (text)
        {
            char* end;
            // strtol sets errno only on failure, so an old ERANGE would otherwise be taken for
            // this call's.
            errno = 0;
            long value = strtol(text, &end, 10);
            // An empty value fails the first test and "12px" the second. The INT32 bounds matter
            // where long has 64 bits and strtol itself accepts larger numbers.
            if (end == text || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
                dmLogWarning("Unable to convert '%s' to int", text);
            else
                result = (int32_t)value;
        }
        for (Hook* hook = g_Hooks; hook; hook = hook->m_Next)
        {
            int32_t out;
            if (hook->m_GetInt && hook->m_GetInt(config, key, result, &out))
                return out;
        }
        return result;
    }

    // Hands out the value read even when it is out of range, so the caller can report it. Both
    // bounds are inclusive, and a default or a hook's answer is tested as well.
    bool GetCount(HConfig config, const char* key, uint32_t default_value, uint32_t most, uint32_t least, int32_t* read)
    {
        *read = GetInt(config, key, (int32_t)default_value);
        // The sign is tested first: -1 cast to unsigned is 4294967295 and could pass a high upper
        // bound.
        return *read >= 0 && (uint32_t)*read >= least && (uint32_t)*read <= most;
    }

    // With bounds 1 to 64, a setting of 0 is logged and the default returned. The default comes
    // back as it is, even if it lies outside the bounds.
    uint32_t GetCount(HConfig config, const char* key, uint32_t default_value, uint32_t most, uint32_t least)
    {
        int32_t read;
        if (GetCount(config, key, default_value, most, least, &read))
            return (uint32_t)read;
        dmLogWarning("The project setting '%s' (%d) is outside %u..%u; using the default", key, (int)read, least, most);
        return default_value;
    }

    // Goes the same way as GetInt, with strtod, which also takes forms such as "1e3" and "inf".
    float GetFloat(HConfig config, const char* key, float default_value, Reader reader)
    {
        float result = default_value;
        const char* text = Find(config, key, reader);
        if (text)
        {
            char* end;
            double value = strtod(text, &end);
            // The range is tested while the value is still a double: 1e39 is finite there but
            // above FLT_MAX, about 3.4e38. An infinity or NaN is let through.
            if (end == text || *end != '\0' || (isfinite(value) && fabs(value) > FLT_MAX))
                dmLogWarning("Unable to convert '%s' to float", text);
            else
                result = (float)value;
        }
        for (Hook* hook = g_Hooks; hook; hook = hook->m_Next)
        {
            float out;
            if (hook->m_GetFloat && hook->m_GetFloat(config, key, result, &out))
                return out;
        }
        return result;
    }

    float GetFloat(HConfig config, const char* key, float default_value, float least, float most)
    {
        const float value = GetFloat(config, key, default_value);
        // NaN fails both comparisons, so it ends in the default too.
        if (value >= least && value <= most)
            return value;
        dmLogWarning("The project setting '%s' (%g) is outside %g..%g; using the default", key, value, least, most);
        return default_value;
    }
}

// The three functions from here on give the same reads under global names; hooks apply to them as
// well, and the reader is the one the namespace functions use by default.
const char* ConfigFileGetString(HConfigFile config, const char* key, const char* default_value)
{
    return dmConfigFile::GetString(config, key, default_value);
}

int32_t ConfigFileGetInt(HConfigFile config, const char* key, int32_t default_value)
{
    return dmConfigFile::GetInt(config, key, default_value);
}

float ConfigFileGetFloat(HConfigFile config, const char* key, float default_value)
{
    return dmConfigFile::GetFloat(config, key, default_value);
}
