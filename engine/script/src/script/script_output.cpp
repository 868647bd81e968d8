// print, pprint, math.random and Lua tracebacks. Main thread.

#define DLIB_LOG_DOMAIN "SCRIPT"

#include "script/script_private.h"

#include "dlib/dm_assert.h"
#include "dlib/dstrings.h"
#include "dlib/hashtable.h"
#include "dlib/log.h"
#include "dlib/pprint.h"
#include "dlib/profile.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace dmScript
{
    // Formats script output into fixed character buffers and supplies scripts with random numbers.
    // print and pprint turn values into text through the state's global tostring and log one
    // finished text per call; pprint walks tables in a protected call, so its set of open tables
    // is released when something raises. math.random and math.randomseed share a seed cell that
    // InitializeRandom allocates and hangs on the context, so it must run before either is used.
    // The traceback and profiler functions read lua_Debug records and write into a buffer owned by
    // the caller.
    static const char TOSTRING_ERROR[] = "'tostring' must return a string to 'print'";

    // Calls tostring (at tostring_index) on the value at index and leaves
    // the text on the stack.
    static const char* ToString(lua_State* L, int tostring_index, int index)
    {
        // tostring gets a copy and lua_tostring reads its result. Applied directly to a numeric
        // key, lua_tostring would turn the key into a string in place and upset the lua_next walk
        // in PPrintTable.
        lua_pushvalue(L, tostring_index);
        lua_pushvalue(L, index);
        lua_call(L, 1, 1);
        const char* text = lua_tostring(L, -1);
        // A number is accepted as a result too, since lua_tostring converts it; nil, a boolean or
        // a table raises. The text belongs to the string on the stack, so callers use it before
        // they pop it.
        if (!text)
            luaL_error(L, "%s", TOSTRING_ERROR);
        return text;
    }

    static int Print(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        CheckNativeStack(L); // tostring runs the arguments' __tostring
        // Counted before tostring is pushed, which then sits at n + 1: index 3 for two arguments.
        int n = lua_gettop(L);
        lua_getglobal(L, "tostring");
        int tostring_index = n + 1;
        char buffer[dmLog::MAX_LINE_BUFFER];
        buffer[0] = 0;
        for (int i = 1; i <= n; ++i)
        {
            const char* text = ToString(L, tostring_index, i);
            if (i > 1)
                dmStrlCat(buffer, "\t", sizeof(buffer));
            // Text that no longer fits is cut off, but tostring still runs for the remaining
            // arguments.
            dmStrlCat(buffer, text, sizeof(buffer));
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
        dmLogUserDebug("%s", buffer);
        return 0;
    }

    typedef dmHashTable<uintptr_t, bool> TableSet;

    // One record serves all levels of a pprint. m_Visited holds the addresses of the tables being
    // printed right now, m_ToString the stack index of tostring.
    struct PPrintState
    {
        dmPPrint::Printer* m_Printer;
        TableSet*          m_Visited;
        int                m_ToString;
    };

    // Leaves the stack as it found it; index must be absolute, because pushes follow. A table is
    // in the visited set just while its fields are printed: with t.self = t the inner t prints as
    // { ... }, while one table under two keys of t is printed twice.
    static void PPrintTable(lua_State* L, PPrintState* state, int index)
    {
        // One level needs four slots: key, value, and the function and argument that ToString
        // pushes.
        luaL_checkstack(L, 4, "too deeply nested table");
        dmPPrint::Printer* printer = state->m_Printer;
        const void* table = lua_topointer(L, index);
        uintptr_t key = (uintptr_t)table;
        if (state->m_Visited->Get(key))
        {
            printer->Printf("{ ... } --[[%p]]", table);
            return;
        }
        lua_pushnil(L);
        // For an empty table lua_next has popped the nil key already, so returning here keeps the
        // stack balanced.
        if (!lua_next(L, index))
        {
            printer->Printf("{ } --[[%p]]", table);
            return;
        }
        // Capacity 0 grows to 20 entries (first argument 20 / 3 = 6), and 20 grows to 60.
        if (state->m_Visited->Full())
        {
            uint32_t capacity = 2 * state->m_Visited->Capacity() + 20;
            state->m_Visited->SetCapacity(capacity / 3, capacity);
        }
        state->m_Visited->Put(key, true);
        printer->Printf("{ --[[%p]]", table);
        printer->Indent(2);
        printer->Printf("\n");
        bool first = true;
        do
        {
            // stack: key, value
            if (!first)
                printer->Printf(",\n");
            first = false;
            // An absolute index, still right after ToString pushes its result; the key is one
            // below.
            int value = lua_gettop(L);
            printer->Printf("%s = ", ToString(L, state->m_ToString, value - 1));
            lua_pop(L, 1);
            if (lua_type(L, value) == LUA_TTABLE)
                PPrintTable(L, state, value);
            else if (lua_type(L, value) == LUA_TSTRING)
                printer->Printf("\"%s\"", lua_tostring(L, value));
            else
            {
                printer->Printf("%s", ToString(L, state->m_ToString, value));
                lua_pop(L, 1);
            }
            // Drops the value and keeps the key, from which lua_next goes on. The last lua_next
            // pops that key as well.
            lua_pop(L, 1);
        } while (lua_next(L, index));
        printer->Indent(-2);
        printer->Printf("\n");
        printer->Printf("}");
        state->m_Visited->Erase(key);
    }

    // Runs protected: (state, arguments...).
    static int PPrintArguments(lua_State* L)
    {
        // For two arguments the stack is state, a, b, tostring: n is 2, the arguments start at
        // index 2 and m_ToString is 4.
        PPrintState* state = (PPrintState*)lua_touserdata(L, 1);
        int n = lua_gettop(L) - 1;
        lua_getglobal(L, "tostring");
        state->m_ToString = lua_gettop(L);
        dmPPrint::Printer* printer = state->m_Printer;
        for (int i = 1; i <= n; ++i)
        {
            int index = i + 1;
            if (i > 1)
                state->m_Visited->Clear();
            if (lua_type(L, index) == LUA_TTABLE)
            {
                // Later arguments already start on a new line after the ",\n" below.
                if (i == 1)
                    printer->Printf("\n");
                PPrintTable(L, state, index);
            }
            else
            {
                printer->Printf("%s", ToString(L, state->m_ToString, index));
                lua_pop(L, 1);
            }
            if (i < n)
                printer->Printf(",\n");
        }
        return 0;
    }

    // Prints through a protected call and logs the buffer only if that succeeds; after an error
    // nothing is logged and the message is raised again.
    static int PPrint(lua_State* L)
    {
        CheckNativeStack(L);
        char buffer[dmLog::MAX_LINE_BUFFER];
        dmPPrint::Printer printer(buffer, sizeof(buffer));
        int status;
        {
            // The set is freed before an error is raised past this frame.
            TableSet visited;
            PPrintState state = {&printer, &visited, 0};
            lua_pushcfunction(L, PPrintArguments);
            lua_insert(L, 1);
            lua_pushlightuserdata(L, &state);
            lua_insert(L, 2);
            // Function, state and two arguments make a top of 4, hence 3 call arguments. The call
            // consumes them all and leaves nothing, or just the error message.
            status = lua_pcall(L, lua_gettop(L) - 1, 0, 0);
        }
        if (status != 0)
            return lua_error(L);
        dmLogUserDebug("%s", buffer);
        return 0;
    }

    // Replaces the base library's print, so that library must be opened before.
    // CheckNativeStackInModules wraps functions inside module tables, not plain globals, which is
    // why Print and PPrint check the native stack themselves.
    void InitializeOutput(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        lua_register(L, "print", Print);
        lua_register(L, "pprint", PPrint);
    }

    // Random numbers: a linear congruential generator over the context's seed.

    static uint32_t* GetSeed(lua_State* L)
    {
        Context* context = CheckOpenScriptContext(L);
        dmAssertMsg(context->m_RandomSeed, "math.random used without a seed cell");
        return context->m_RandomSeed;
    }

    // Unsigned arithmetic wraps modulo 2^32, as the generator needs. NextSeed(0) is 2531011.
    static inline uint32_t NextSeed(uint32_t seed)
    {
        return seed * 214013u + 2531011u;
    }

    // The seed advances before the arguments are checked, so a call that raises uses up a number
    // too.
    static int Random(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 1);
        uint32_t* seed = GetSeed(L);
        *seed = NextSeed(*seed);
        // Bits 16 to 30 of the seed, as a fraction from 0 to 32767 / 32768. The first call after
        // start-up finds 7719 there, so r is about 0.2356.
        double r = (double)((*seed >> 16) & 32767) / 32768.0;
        switch (lua_gettop(L))
        {
            case 0:
                lua_pushnumber(L, r);
                break;
            case 1:
            {
                int32_t m = CheckInteger<int32_t>(L, 1);
                luaL_argcheck(L, 1 <= m, 1, "interval is empty");
                // r stays below 1, so the result is 1 to m. With r = 0.2356 and m = 6, floor(1.41)
                // + 1 gives 2.
                lua_pushnumber(L, floor(r * m) + 1);
                break;
            }
            case 2:
            {
                int32_t m = CheckInteger<int32_t>(L, 1);
                int32_t n = CheckInteger<int32_t>(L, 2);
                luaL_argcheck(L, m <= n, 2, "interval is empty");
                int32_t range = (int32_t)((uint32_t)n - (uint32_t)m + 1u);
                // Both ends are included: for 10 and 20 the range is 11, and r = 0.2356 gives
                // floor(2.59) + 10 = 12.
                lua_pushnumber(L, floor(r * range) + m);
                break;
            }
            default:
                return DM_LUA_ERROR("wrong number of arguments");
        }
        return 1;
    }

    static int RandomSeed(lua_State* L)
    {
        DM_LUA_STACK_CHECK(L, 0);
        // Just the low 32 bits count, so negative seeds work. The argument is read first, so a bad
        // one leaves the seed alone. randomseed(0) restores the start-up sequence.
        uint32_t x = (uint32_t)luaL_checkinteger(L, 1);
        *GetSeed(L) = NextSeed(x);
        return 0;
    }

    // Swaps the two functions into the existing math table, so the math library must be open;
    // otherwise it returns false and the context gets no seed cell.
    bool InitializeRandom(lua_State* L, Context* context)
    {
        DM_LUA_STACK_CHECK(L, 0);
        lua_getglobal(L, "math");
        if (!lua_istable(L, -1))
        {
            lua_pop(L, 1);
            return false;
        }
        uint32_t* seed = (uint32_t*)malloc(sizeof(uint32_t));
        dmAssert(seed);
        *seed = NextSeed(0);
        context->m_RandomSeed = seed;
        lua_pushcfunction(L, Random);
        lua_setfield(L, -2, "random");
        lua_pushcfunction(L, RandomSeed);
        lua_setfield(L, -2, "randomseed");
        lua_pop(L, 1);
        return true;
    }

    // Tracebacks

    static const char TRUNCATED[] = "  ... (traceback truncated)\n";
    static const uint32_t RESERVE = sizeof(TRUNCATED) - 1;  // 28
    // Level numbers that decide how much of a deep stack is shown from the top and from the
    // bottom.
    static const int LEVELS1 = 12;
    static const int LEVELS2 = 10;

    // Appends to a buffer of fixed size. After each piece that fits, more than RESERVE bytes are
    // left, so the marker and its terminator still fit.
    struct TracebackWriter
    {
        char*       m_Cursor;
        uint32_t    m_Left;  // bytes left, terminator included
        bool        m_Stopped;

        // Writes one piece whole, keeping the reserve; otherwise the
        // truncation marker, after which nothing more is written.
        void Write(const char* format, ...) __attribute__((format(printf, 2, 3)))
        {
            if (m_Stopped)
                return;
            if (m_Left > RESERVE)
            {
                va_list args;
                va_start(args, format);
                // With 128 bytes left the limit is 100, so a piece may have up to 99 characters,
                // leaving 29: the marker's 28 and the terminator.
                int n = vsnprintf(m_Cursor, m_Left - RESERVE, format, args);
                va_end(args);
                if (n >= 0 && (uint32_t)n < m_Left - RESERVE)
                {
                    m_Cursor += n;
                    m_Left -= (uint32_t)n;
                    return;
                }
            }
            // Starts at the cursor and so overwrites a piece that was cut. In a buffer smaller
            // than 29 bytes the marker itself is cut.
            dmStrlCpy(m_Cursor, TRUNCATED, m_Left);
            m_Stopped = true;
        }
    };

    int (*g_TracebackGetStack)(lua_State* L, int level, lua_Debug* ar) = lua_getstack;

    // The deepest level of L1's stack, given one that exists. Each lookup
    // walks from the top, so the depth is found by doubling and halving:
    // about 2 log d lookups in place of d.
    static int DeepestLevel(lua_State* L1, int known)
    {
        lua_Debug ar;
        // With known = 23 and 30 the deepest, 24, 25 and 27 exist and 31 does not; halving between
        // 27 and 31 tries 29 and 30 and returns 30.
        int low = known;
        int step = 1;
        while (g_TracebackGetStack(L1, known + step, &ar))
        {
            low = known + step;
            step *= 2;
        }
        int high = known + step; // no frame there
        // low has a frame and high has none, throughout the loop.
        while (high - low > 1)
        {
            const int middle = low + (high - low) / 2;
            if (g_TracebackGetStack(L1, middle, &ar))
                low = middle;
            else
                high = middle;
        }
        return low;
    }

    // Takes its arguments from the Lua stack like debug.traceback: an optional thread, a message
    // and a level. The message is checked but not written; the text starts with header. The buffer
    // stays empty if the message is no string or number, or if no frame exists at the level.
    void WriteLuaTraceback(lua_State* L, const char* header, char* buffer, uint32_t size)
    {
        if (size == 0)
            return;
        buffer[0] = 0;

        int arg = 0;
        lua_State* L1 = L;
        if (lua_isthread(L, 1))
        {
            arg = 1;
            L1 = lua_tothread(L, 1);
        }
        int level;
        if (lua_isnumber(L, arg + 2))
        {
            level = CheckInteger<int32_t>(L, arg + 2);
            lua_remove(L, arg + 2);
        }
        else
        {
            // On its own stack, level 0 is the running function itself and is skipped; another
            // thread is shown from its top.
            level = (L == L1) ? 1 : 0;
        }
        if (lua_gettop(L) > arg && !lua_isstring(L, arg + 1))
            return;

        lua_Debug ar;
        if (!g_TracebackGetStack(L1, level, &ar))
            return;

        TracebackWriter writer = {buffer, size, false};
        writer.Write("%s", header);
        bool first_part = true;
        while (!writer.m_Stopped && g_TracebackGetStack(L1, level++, &ar))
        {
            // level is already one past the frame in ar. From level 1, frames 1 to 11 are printed;
            // at frame 12, level is 13 and frame 23 is looked up. If it exists and 30 is the
            // deepest, level becomes 21 and frames 21 to 30 follow. If not, frame 12 is fetched
            // again and printing goes on.
            if (level > LEVELS1 && first_part)
            {
                first_part = false;
                if (!g_TracebackGetStack(L1, level + LEVELS2, &ar))
                {
                    --level;  // few enough levels: keep going
                }
                else
                {
                    writer.Write("  ...\n");
                    // The last LEVELS2 levels follow.
                    level = DeepestLevel(L1, level + LEVELS2) + 1 - LEVELS2;
                }
                continue;
            }
            if (!lua_getinfo(L1, "Sln", &ar))
                continue;
            if (ar.name)
                writer.Write("  %s:%d: in function %s\n", ar.short_src, ar.currentline, ar.name);
            else if (*ar.what == 'C' || *ar.what == 't')
                writer.Write("  %s:%d: ?\n", ar.short_src, ar.currentline);
            else if (*ar.what == 'm')
                writer.Write("  %s:%d: in main chunk\n", ar.short_src, ar.currentline);
            else
                writer.Write("  %s:%d: in function <%s:%d>\n", ar.short_src, ar.currentline, ar.short_src, ar.linedefined);
        }
    }

    // Profiler scope names

    char* BuildProfilerString(lua_State* L, int function_index, const char* default_script, const char* default_function,
                              const char* text, char* buffer, uint32_t size)
    {
        const char* function_part = default_function ? default_function : "";
        const char* script_part = default_script ? default_script : "";
        // Declared at this level because function_part may point into it until the final format.
        char line[32];
        if (function_index != 0)
        {
            lua_Debug ar;
            bool described = false;
            if (lua_isfunction(L, function_index))
            {
                // The ">" form of lua_getinfo pops this copy. It describes a function value, not a
                // call, so there is no name to find and "l(line)" is used.
                lua_pushvalue(L, function_index);
                described = lua_getinfo(L, ">Sn", &ar) != 0;
            }
            if (described)
            {
                if (ar.name)
                {
                    function_part = ar.name;
                }
                else
                {
                    dmSnPrintf(line, sizeof(line), "l(%d)", ar.linedefined);
                    function_part = line;
                }
                script_part = ar.source && ar.source[0] ? ar.source + 1 : "";
            }
            else
            {
                function_part = "<unknown>";
            }
        }
        if (text)
            dmSnPrintf(buffer, size, "%s[%s]@%s", function_part, text, script_part);
        else
            dmSnPrintf(buffer, size, "%s@%s", function_part, script_part);
        return buffer;
    }

    // Returns null and leaves the buffer unwritten while the profiler is not initialized.
    char* GetProfilerString(lua_State* L, int function_index, const char* default_script, const char* default_function,
                            const char* text, char* buffer, uint32_t size)
    {
        if (!ProfileIsInitialized())
            return 0;
        return BuildProfilerString(L, function_index, default_script, default_function, text, buffer, size);
    }
}
