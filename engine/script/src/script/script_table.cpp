// Lua tables to the flat "HDTB" image and back: the writer, its size pass
// and the reader of every image version.

#include "script/script_private.h"

#include "dlib/array.h"
#include "dlib/dm_assert.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace dmScript
{
    // Stored as a native 32-bit integer, so on a little-endian machine the first four bytes of an
    // image read H, D, T, B. PushTable rejects a buffer whose first word differs.
    static const uint32_t TABLE_MAGIC = 0x42544448;  // "HDTB"
    // The version an image gets unless a hash key turns up during the walk. A table with number
    // and string keys alone therefore stays at 4, even though the reader accepts up to 5.
    static const uint32_t TABLE_VERSION_WRITTEN = 4;
    static const uint32_t TABLE_VERSION_HASH_KEYS = 5;
    // Shared by writer, size pass and reader, so a nesting that can be written can also be read.
    // 1000 levels pass and the 1001st raises an error.
    static const uint32_t MAX_TABLE_DEPTH = 1000;
    static const uint32_t MAX_TABLE_ENTRIES = 0xffffffffu;
    // The same limit as a double, so that a key can be range-checked before it is cast to
    // uint32_t; casting an out-of-range double is undefined.
    static const double MAX_INDEX = 4294967295.0;

    // These values are stored in images, so renumbering them would break existing data. 3 and 4
    // equal LUA_TNUMBER and LUA_TSTRING, while 64 and 65 lie outside the range of Lua type codes.
    enum KeyTag
    {
        KEY_TAG_NUMBER          = 3,
        KEY_TAG_STRING          = 4,
        // The sign lives in the tag and the four key bytes hold the magnitude: key -7 is stored as
        // tag 64 followed by 7.
        KEY_TAG_NEGATIVE_NUMBER = 64,
        KEY_TAG_HASH            = 65,
    };

    // Written as one byte in front of the payload and used as index into SUB_TYPE_SIZES,
    // TRACE_WORDS and WHAT. A new subtype needs an entry in all three, in the same order, and must
    // not shift the existing numbers.
    enum UserDataSubType
    {
        SUB_TYPE_VECTOR3 = 0,
        SUB_TYPE_VECTOR4 = 1,
        SUB_TYPE_QUAT    = 2,
        SUB_TYPE_MATRIX4 = 3,
        SUB_TYPE_HASH    = 4,
        SUB_TYPE_URL     = 5,
        SUB_TYPE_COUNT   = 6,
    };

    // Payload bytes by subtype: 3, 4, 4 and 16 floats, then the 8-byte hash and the 32-byte URL.
    // Writer, size pass and reader take their sizes from here. The largest, 64, is what the local
    // float[16] buffers can hold.
    static const uint32_t SUB_TYPE_SIZES[SUB_TYPE_COUNT] = {12, 16, 16, 64, 8, 32};

    // Bytes needed to reach the next multiple of 4. Offset 18 gives 4 - 2 = 2; offset 20 gives 4 -
    // 0 = 4, which the outer mask turns into 0.
    static inline uint32_t PaddingTo4(uintptr_t offset)
    {
        return (uint32_t)((4 - (offset & 3)) & 3);
    }

    // Counts, string lengths and number keys follow strings of any length without padding, so they
    // may sit at odd addresses. Going through memcpy avoids misaligned access; the byte order is
    // the machine's own.
    static inline void WriteU32(char* p, uint32_t v) { memcpy(p, &v, 4); }
    static inline uint32_t ReadU32(const char* p) { uint32_t v; memcpy(&v, p, 4); return v; }
    static inline uint16_t ReadU16(const char* p) { uint16_t v; memcpy(&v, p, 2); return v; }

    // -- Writer and size pass --

    typedef dmArray<const void*> VisitedTables;

    // Frees the visited-table stack, then raises the formatted error: a Lua
    // error leaves without running any clean-up of ours.
    static void __attribute__((format(printf, 3, 4))) WriteError(lua_State* L, VisitedTables* stack, const char* format, ...)
    {
        char message[1024];
        va_list args;
        va_start(args, format);
        // The text may quote a whole string from the table, so it is cut to 1023 characters here
        // rather than overrunning the array.
        vsnprintf(message, sizeof(message), format, args);
        va_end(args);
        stack->SetCapacity(0);
        // Passed through "%s" because the message may hold percent signs that came from the
        // table's own strings.
        luaL_error(L, "%s", message);
    }

    // Enters the table at index: type, depth and recursion checks, then push.
    static const void* EnterTable(lua_State* L, int index, VisitedTables* stack)
    {
        // luaL_checktype raises the usual argument error, but it leaves by a jump too, so the
        // stack's memory has to go first.
        if (lua_type(L, index) != LUA_TTABLE)
        {
            stack->SetCapacity(0);
            luaL_checktype(L, index, LUA_TTABLE);
        }
        // The stack holds just the tables between the root and this one. A table met again below
        // itself is an error, while one shared by two siblings passes and is written out twice.
        const void* table = lua_topointer(L, index);
        for (uint32_t i = 0; i < stack->Size(); ++i)
        {
            if ((*stack)[i] == table)
                WriteError(L, stack, "Save table is recursive!");
        }
        // The recursion test comes first so that a cycle is reported as such and not as excessive
        // depth. The three Lua slots cover the key and value that lua_next keeps on the stack at
        // this level, with one to spare.
        if (stack->Size() >= MAX_TABLE_DEPTH || !lua_checkstack(L, 3))
            WriteError(L, stack, "Table is nested too deeply (%u levels, max is %u)", stack->Size() + 1, MAX_TABLE_DEPTH);
        if (stack->Full())
            stack->OffsetCapacity(8);
        stack->Push(table);
        return table;
    }

    // Tables must be left in the reverse order of entering. The caller hands back the pointer
    // EnterTable gave it, which catches a walk that got out of step.
    static void LeaveTable(VisitedTables* stack, const void* table_data)
    {
        const void* p = stack->Back();
        dmAssertMsg(p == table_data, "p == table_data");
        stack->SetSize(stack->Size() - 1);
    }

    // Coarser than KeyTag: the sign of a number is not settled here, WriteKey picks tag 3 or 64
    // later.
    enum KeyKind
    {
        KEY_NUMBER,
        KEY_STRING,
        KEY_HASH,
    };

    // Expects the layout lua_next leaves, key at -2 and value at -1. Both passes call it, so they
    // reject the same key types with the same message.
    static KeyKind ClassifyKey(lua_State* L, VisitedTables* stack)
    {
        int type = lua_type(L, -2);
        if (type == LUA_TNUMBER)
            return KEY_NUMBER;
        if (type == LUA_TSTRING)
            return KEY_STRING;
        if (IsHash(L, -2))
            return KEY_HASH;
        WriteError(L, stack, "keys in table must be of type number, string or hash (found %s)", lua_typename(L, type));
        // Not reached, since WriteError raises a Lua error; it is there to give the function a
        // return value.
        return KEY_HASH;
    }

    // The subtype of the userdata at index, or SUB_TYPE_COUNT.
    static UserDataSubType ClassifyUserData(lua_State* L, int index)
    {
        if (IsVector3(L, index)) return SUB_TYPE_VECTOR3;
        if (IsVector4(L, index)) return SUB_TYPE_VECTOR4;
        if (IsQuat(L, index))    return SUB_TYPE_QUAT;
        if (IsMatrix4(L, index)) return SUB_TYPE_MATRIX4;
        if (IsHash(L, index))    return SUB_TYPE_HASH;
        if (IsURL(L, index))     return SUB_TYPE_URL;
        return SUB_TYPE_COUNT;
    }

    // Used by both passes, so a userdata that cannot be written already fails while the size is
    // being computed.
    static UserDataSubType CheckValueUserData(lua_State* L, VisitedTables* stack)
    {
        UserDataSubType sub_type = ClassifyUserData(L, -1);
        if (sub_type == SUB_TYPE_COUNT)
            WriteError(L, stack, "unsupported value type in table: %s", "userdata");
        return sub_type;
    }

    // Writes exactly SUB_TYPE_SIZES[sub_type] bytes and does no bounds check; WriteValue has
    // reserved the room and aligned out before calling. Vectors go through their getters into
    // packed floats, so the layout does not depend on the size of the math types in memory.
    static void WriteUserData(lua_State* L, UserDataSubType sub_type, char* out)
    {
        float f[16];
        switch (sub_type)
        {
            case SUB_TYPE_VECTOR3:
            {
                dmVMath::Vector3* v = ToVector3(L, -1);
                f[0] = v->getX(); f[1] = v->getY(); f[2] = v->getZ();
                break;
            }
            case SUB_TYPE_VECTOR4:
            {
                dmVMath::Vector4* v = ToVector4(L, -1);
                f[0] = v->getX(); f[1] = v->getY(); f[2] = v->getZ(); f[3] = v->getW();
                break;
            }
            case SUB_TYPE_QUAT:
            {
                dmVMath::Quat* q = ToQuat(L, -1);
                f[0] = q->getX(); f[1] = q->getY(); f[2] = q->getZ(); f[3] = q->getW();
                break;
            }
            case SUB_TYPE_MATRIX4:
            {
                dmVMath::Matrix4* m = ToMatrix4(L, -1);
                // Column by column: element (c, r) lands at c * 4 + r, so column 1, row 2 is float
                // 6. ReadValue rebuilds the columns from the same positions.
                for (int c = 0; c < 4; ++c)
                    for (int r = 0; r < 4; ++r)
                        f[c * 4 + r] = m->getElem(c, r);
                break;
            }
            case SUB_TYPE_HASH:
                memcpy(out, ToHash(L, -1), 8);
                return;
            case SUB_TYPE_URL:
                memcpy(out, lua_touserdata(L, -1), 32);
                return;
            default:
                dmAssert(false);
        }
        memcpy(out, f, SUB_TYPE_SIZES[sub_type]);
    }

    // State shared by one whole CheckTable call. The recursive calls pass it on unchanged; what
    // differs per level is the output position and the budget.
    struct TableWriter
    {
        lua_State*     m_L;
        // Padding is measured from here and not from the start of a nested record, so that the
        // reader, which measures from the same point, skips the same number of bytes.
        char*          m_Image;   // offset 0 of the image (alignment base)
        VisitedTables* m_Stack;
    };

    // Writes the table record of the table at index into [out, out + budget);
    // returns its length.
    static uint32_t DoCheckTable(TableWriter* w, char* out, uint32_t budget, int index);

    // The string at index as its length and bytes; returns the end of what it
    // wrote.
    static char* WriteText(TableWriter* w, int index, char* out, char* end, uint32_t budget, uint32_t count)
    {
        size_t length = 0;
        // lua_tolstring converts a number in place, which would confuse lua_next if done to a key.
        // Callers come here only for values of type string, so nothing is converted. The explicit
        // length keeps embedded NULs.
        const char* text = lua_tolstring(w->m_L, index, &length);
        if ((size_t)(end - out) < length + 4)
            WriteError(w->m_L, w->m_Stack, "buffer (%u bytes) too small for table, exceeded at '%s' for element #%u", budget, text, count);
        WriteU32(out, (uint32_t)length);
        memcpy(out + 4, text, length);
        return out + 4 + length;
    }

    // The key's tag and bytes after the tags at out; returns the end of what
    // it wrote.
    static char* WriteKey(TableWriter* w, KeyKind key_kind, char* tags, char* out, char* end, uint32_t budget, uint32_t count)
    {
        lua_State* L = w->m_L;
        VisitedTables* stack = w->m_Stack;
        switch (key_kind)
        {
        case KEY_NUMBER:
        {
            double key = lua_tonumber(L, -2);
            // Zero takes the positive tag. The tag slot was reserved by DoCheckTable, so it can be
            // set before the room for the key itself is checked.
            tags[0] = key >= 0 ? KEY_TAG_NUMBER : KEY_TAG_NEGATIVE_NUMBER;
            if (end - out < 4)
                WriteError(L, stack, "table too large");
            // The fraction is dropped: 2.7 is stored as 2, and -2.7 as tag 64 with 2. The test is
            // written as a negated "within range", so infinity fails it, and it has to come before
            // the cast.
            double magnitude = trunc(fabs(key));
            if (!(magnitude <= MAX_INDEX))
                WriteError(L, stack, "index out of bounds, max is %u", MAX_TABLE_ENTRIES);
            WriteU32(out, (uint32_t)magnitude);
            out += 4;
            break;
        }
        case KEY_STRING:
            tags[0] = KEY_TAG_STRING;
            out = WriteText(w, -2, out, end, budget, count);
            break;
        case KEY_HASH:
        {
            // The first hash key anywhere in the tree, nested tables included, lifts the version
            // of the whole image to 5, by patching the header that CheckTable wrote before the
            // walk.
            tags[0] = (char)KEY_TAG_HASH;
            ((TableHeader*)w->m_Image)->m_Version = TABLE_VERSION_HASH_KEYS;
            if (end - out < 8)
                WriteError(L, stack, "buffer (%u bytes) too small for table, exceeded at key (hash) for element #%u", budget, count);
            memcpy(out, ToHash(L, -2), 8);
            out += 8;
            break;
        }
        }
        return out;
    }

    // The value on top of the stack at out; returns the end of what it wrote.
    static char* WriteValue(TableWriter* w, int value_type, char* out, char* end, uint32_t budget, uint32_t count)
    {
        lua_State* L = w->m_L;
        VisitedTables* stack = w->m_Stack;
        bool fits = true;
        switch (value_type)
        {
        case LUA_TBOOLEAN:
            fits = end - out >= 1;
            if (fits)
                *out++ = (char)lua_toboolean(L, -1);
            break;
        case LUA_TNUMBER:
        {
            // Aligns the double to 4, not 8, from the image start. With out at offset 18 the pad
            // is 2 and the number takes 10 bytes in all; both parts must fit before anything is
            // written.
            uint32_t pad = PaddingTo4((uintptr_t)(out - w->m_Image));
            fits = (uint32_t)(end - out) >= pad + 8;
            if (fits)
            {
                // Zeroed so that leftover buffer contents do not end up in the image.
                memset(out, 0, pad);
                out += pad;
                double number = lua_tonumber(L, -1);
                memcpy(out, &number, 8);
                out += 8;
            }
            break;
        }
        case LUA_TSTRING: out = WriteText(w, -1, out, end, budget, count); break;
        // The nested record starts right here without padding and gets what is left of this
        // table's budget, so it cannot write past its parent's end.
        case LUA_TTABLE: out += DoCheckTable(w, out, (uint32_t)(end - out), -1); break;
        case LUA_TUSERDATA:
        {
            UserDataSubType sub_type = CheckValueUserData(L, stack);
            // The padding follows the subtype byte, hence the + 1. With out at offset 18 the
            // payload would start at 19, so one pad byte moves it to 20, and a vector3 takes 1 + 1
            // + 12 = 14 bytes.
            uint32_t pad = PaddingTo4((uintptr_t)(out + 1 - w->m_Image));
            uint32_t size = SUB_TYPE_SIZES[sub_type];
            fits = (uint32_t)(end - out) >= 1 + pad + size;
            if (fits)
            {
                *out++ = (char)sub_type;
                memset(out, 0, pad);
                out += pad;
                WriteUserData(L, sub_type, out);
                out += size;
            }
            break;
        }
        default: WriteError(L, stack, "unsupported value type in table: %s", lua_typename(L, value_type));
        }
        // Shared failure exit of the fixed-size values. Strings and nested tables report their own
        // overflow, with their own budget.
        if (!fits)
            WriteError(L, stack, "buffer (%u bytes) too small for table, exceeded at value (%s) for element #%u", budget,
                       lua_typename(L, value_type), count);
        return out;
    }

    static uint32_t DoCheckTable(TableWriter* w, char* out, uint32_t budget, int index)
    {
        lua_State* L = w->m_L;
        VisitedTables* stack = w->m_Stack;
        // Made absolute because the key and value pushed below would shift a relative index: with
        // five items on the stack, -1 becomes 5 and stays valid through the loop.
        if (index < 0)
            index = lua_gettop(L) + index + 1;
        const void* table = EnterTable(L, index, stack);

        // Room for the entry count, which even an empty table needs. Checking it here keeps out +
        // 4 inside the budget.
        if (budget <= 3)
            WriteError(L, stack, "table too large");
        char* const start = out;
        char* const end = out + budget;
        // lua_next does not tell the number of entries in advance, so the slot is skipped now and
        // filled in after the loop.
        char* count_slot = out;
        out += 4;

        uint32_t count = 0;
        // A nil key makes lua_next start at the first entry. From then on each round must leave
        // the previous key on top, which is why the loop's end pops the value alone.
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            if (count == MAX_TABLE_ENTRIES)
                WriteError(L, stack, "too many values in table, %u is max", MAX_TABLE_ENTRIES);
            KeyKind key_kind = ClassifyKey(L, stack);
            ++count;
            // WriteKey and WriteValue rely on out not being past end; this check covers the two
            // tag bytes that are skipped before they run.
            if (end - out < 2)
                WriteError(L, stack, "buffer (%u bytes) too small for table, exceeded at key for element #%u", budget, count);

            int value_type = lua_type(L, -1);
            char* tags = out;
            out += 2;
            tags[1] = (char)value_type;

            out = WriteKey(w, key_kind, tags, out, end, budget, count);
            out = WriteValue(w, value_type, out, end, budget, count);
            lua_pop(L, 1);
        }

        LeaveTable(stack, table);
        WriteU32(count_slot, count);
        return (uint32_t)(out - start);
    }

    // Returns the image length with the header included. After an error the buffer may hold a
    // partly written image.
    uint32_t CheckTable(lua_State* L, char* buffer, uint32_t buffer_size, int index)
    {
        dmAssertMsg((intptr_t)buffer % 16 == 0, "(intptr_t)buffer % 16 == 0");
        int top = lua_gettop(L);
        // Guards the header write and the subtraction below, which would wrap for a smaller
        // buffer. Whether the root's count fits is left to DoCheckTable.
        if (buffer_size < sizeof(TableHeader) + 1)
        {
            char message[128];
            snprintf(message, sizeof(message), "buffer (%d bytes) too small for header (%zu bytes)", (int)buffer_size, sizeof(TableHeader));
            luaL_error(L, "%s", message);
        }
        if (index < 0)
            index = top + index + 1;

        // Must be filled in before the walk: a hash key changes m_Version to 5 on the way, and
        // writing the header afterwards would undo that.
        TableHeader* header = (TableHeader*)buffer;
        header->m_Magic = TABLE_MAGIC;
        header->m_Version = TABLE_VERSION_WRITTEN;

        // Freed by its destructor on a normal return; on an error WriteError empties it first,
        // because a Lua error may jump past destructors.
        VisitedTables stack;
        TableWriter writer = {L, buffer, &stack};
        uint32_t size = DoCheckTable(&writer, buffer + sizeof(TableHeader), buffer_size - sizeof(TableHeader), index);
        dmAssertMsg(top == lua_gettop(L), "top == lua_gettop(L)");
        return size + sizeof(TableHeader);
    }

    // The record size of the table at index when its record starts at
    // offset base of the image.
    static uint32_t DoCheckTableSize(lua_State* L, int index, uint32_t base, VisitedTables* stack)
    {
        if (index < 0)
            index = lua_gettop(L) + index + 1;
        const void* table = EnterTable(L, index, stack);

        // Mirrors DoCheckTable step by step and has to change together with it. With base 8, the
        // table {[1] = 2.5} has 4 bytes of count and 6 of tags and key; its value would start at
        // offset 18, so 2 pad bytes and 8 for the number make 20.
        uint32_t size = 4;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            switch (ClassifyKey(L, stack))
            {
                // Two tag bytes plus the key: 4 bytes for a number, a 4-byte length and the text
                // for a string, 8 bytes for a hash. lua_objlen is safe on the key because it does
                // not convert it.
                case KEY_NUMBER: size += 6; break;
                case KEY_STRING: size += 6 + (uint32_t)lua_objlen(L, -2); break;
                case KEY_HASH:   size += 10; break;
            }
            int value_type = lua_type(L, -1);
            switch (value_type)
            {
                case LUA_TBOOLEAN:
                    size += 1;
                    break;
                case LUA_TNUMBER:
                    size += PaddingTo4(base + size) + 8;
                    break;
                case LUA_TSTRING:
                    size += 4 + (uint32_t)lua_objlen(L, -1);
                    break;
                case LUA_TTABLE:
                    // base + size is where the nested record will start, so padding inside it
                    // comes out as in the real image.
                    size += DoCheckTableSize(L, -1, base + size, stack);
                    break;
                case LUA_TUSERDATA:
                {
                    UserDataSubType sub_type = CheckValueUserData(L, stack);
                    size += 1 + PaddingTo4(base + size + 1) + SUB_TYPE_SIZES[sub_type];
                    break;
                }
                default:
                    WriteError(L, stack, "unsupported value type in table: %s", lua_typename(L, value_type));
            }
            lua_pop(L, 1);
        }
        LeaveTable(stack, table);
        return size;
    }

    // The result includes the header, like that of CheckTable. Number keys are not range-checked
    // in this pass; an index out of bounds shows up when the table is written.
    uint32_t CheckTableSize(lua_State* L, int index)
    {
        DM_LUA_STACK_CHECK(L, 0);
        VisitedTables stack;
        return sizeof(TableHeader) + DoCheckTableSize(L, index, sizeof(TableHeader), &stack);
    }

    // -- Reader --

    void PushTableLogFormat(PushTableLogger& logger, const char* format, ...)
    {
        // Text longer than the log is cut before it is added; the log could not keep more anyway.
        char scratch[PushTableLogger::SIZE];
        va_list args;
        va_start(args, format);
        vsnprintf(scratch, sizeof(scratch), format, args);
        va_end(args);
        PushTableLogString(logger, scratch);
    }

    void PushTableLogString(PushTableLogger& logger, const char* text)
    {
        // A ring buffer: once SIZE characters are stored, new ones replace the oldest and m_Size
        // stays put. What an error message shows is thus the trace just before the failure.
        for (const char* c = text; *c; ++c)
        {
            logger.m_Log[logger.m_Cursor] = *c;
            logger.m_Cursor = (logger.m_Cursor + 1) % PushTableLogger::SIZE;
            if (logger.m_Size < PushTableLogger::SIZE)
                ++logger.m_Size;
        }
    }

    void PushTableLogPrint(const PushTableLogger& logger, char out[PushTableLogger::SIZE + 1])
    {
        memset(out, 0, PushTableLogger::SIZE + 1);
        // The oldest character lies m_Size places behind the cursor. If SIZE were 8, a full log
        // with cursor 3 would start at (3 + 8 - 8) % 8 = 3, and one with 3 characters and cursor 3
        // at 0.
        uint32_t first = (logger.m_Cursor + PushTableLogger::SIZE - logger.m_Size) % PushTableLogger::SIZE;
        for (uint32_t i = 0; i < logger.m_Size; ++i)
            out[i] = logger.m_Log[(first + i) % PushTableLogger::SIZE];
    }

    // One per PushTable call, handed down unchanged through the recursion. Functions taking a
    // position return the bytes they used, and DoPushTable advances by that amount.
    struct TableReader
    {
        lua_State*       m_L;
        PushTableLogger* m_Logger;
        const char*      m_Image;  // offset 0 of the image (alignment base)
        const char*      m_End;    // end of the image
        // Decides the layout. Version 1 has NUL-terminated strings, later ones a length prefix; 1
        // and 2 have variable-length number keys, later ones 4 bytes and a sign tag; up to 3 the
        // entry count has 16 bits, from 4 on 32.
        uint32_t         m_Version;
    };

    // Raises the outside-the-buffer error: reading `what` needed the bytes up
    // to cursor, beyond end.
    static void ReadOutside(TableReader* r, const char* what, uint32_t count, uint32_t depth, const char* cursor)
    {
        char trace[PushTableLogger::SIZE + 1];
        PushTableLogPrint(*r->m_Logger, trace);
        char message[512];
        // Bytes OOB is end minus cursor and so comes out negative: a cursor 4 bytes too far prints
        // -4.
        snprintf(message, sizeof(message),
                 "Reading outside of buffer after %s element #%d (depth: #%d) [BufStart: %p, Cursor: %p, End: %p, BufSize: %u, Bytes OOB: %d].\n'%s'",
                 what, (int)count, (int)depth, (const void*)r->m_Logger->m_BufferStart, (const void*)cursor, (const void*)r->m_End,
                 r->m_Logger->m_BufferSize, (int)(r->m_End - cursor), trace);
        luaL_error(r->m_L, "%s", message);
    }

    // Checks that size bytes at p lie inside the image.
    static inline void Need(TableReader* r, const char* p, size_t size, const char* what, uint32_t count, uint32_t depth)
    {
        // Skipping padding can carry p past the end before this runs. The pointer comparison comes
        // first because the negative difference would turn into a huge size_t and pass.
        if (p > r->m_End || (size_t)(r->m_End - p) < size)
            ReadOutside(r, what, count, depth, p + size);
    }

    // Pushes the string at p; returns the bytes it occupies.
    static uint32_t LoadTSTRING(TableReader* r, const char* p, const char* what, uint32_t count, uint32_t depth)
    {
        Need(r, p, 4, what, count, depth);
        uint32_t length = ReadU32(p);
        size_t left = (size_t)(r->m_End - p);
        // Need has shown that left is at least 4, so the subtraction cannot wrap. Adding 4 to
        // length instead could, for a length near the 32-bit limit.
        if (left - 4 < length)
        {
            char trace[PushTableLogger::SIZE + 1];
            PushTableLogPrint(*r->m_Logger, trace);
            char message[512];
            snprintf(message, sizeof(message),
                     "Reading outside of buffer at element #%d (string) [value_len=%zu]: wanted to read: %d bytes left: %d [BufStart: %p, BufSize: %zu]\n'%s'",
                     (int)count, (size_t)length, (int)(length + 4), (int)left, (const void*)r->m_Logger->m_BufferStart,
                     (size_t)r->m_Logger->m_BufferSize, trace);
            luaL_error(r->m_L, "%s", message);
        }
        lua_pushlstring(r->m_L, p + 4, length);
        return length + 4;
    }

    // Version 1 strings end with a NUL.
    static uint32_t LoadCString(TableReader* r, const char* p, uint32_t count)
    {
        // The search stops at the end of the image, so a string without its NUL raises an error
        // instead of reading on. The count returned includes the NUL, which is not part of the
        // pushed string.
        size_t left = (size_t)(r->m_End - p);
        const char* nul = (const char*)memchr(p, 0, left);
        if (!nul)
        {
            char trace[PushTableLogger::SIZE + 1];
            PushTableLogPrint(*r->m_Logger, trace);
            char message[512];
            snprintf(message, sizeof(message),
                     "Reading outside of buffer at element #%d (string): wanted to read: %d bytes left: %d [BufStart: %p, BufSize: %zu]\n'%s'",
                     (int)count, (int)(left + 1), (int)left, (const void*)r->m_Logger->m_BufferStart, (size_t)r->m_Logger->m_BufferSize, trace);
            luaL_error(r->m_L, "%s", message);
        }
        lua_pushlstring(r->m_L, p, (size_t)(nul - p));
        return (uint32_t)(nul - p) + 1;
    }

    static uint32_t ReadString(TableReader* r, const char* p, const char* what, uint32_t count, uint32_t depth)
    {
        if (r->m_Version == 1)
            return LoadCString(r, p, count);
        return LoadTSTRING(r, p, what, count, depth);
    }

    // LEB128 key of versions 1-2; returns the bytes read.
    static uint32_t ReadEncodedIndex(TableReader* r, const char* p, uint64_t* out, uint32_t count, uint32_t depth)
    {
        uint64_t value = 0;
        // Seven bits per byte, lowest first, with the top bit meaning that more follow. The bytes
        // 0xAC 0x02 give 44 + (2 << 7) = 300. A sixth byte that still has its top bit set is an
        // error.
        for (uint32_t i = 0; i < 6; ++i)
        {
            Need(r, p + i, 1, "key number", count, depth);
            uint8_t b = (uint8_t)p[i];
            value |= (uint64_t)(b & 0x7f) << (7 * i);
            if ((b & 0x80) == 0)
            {
                *out = value;
                return i + 1;
            }
        }
        luaL_error(r->m_L, "Invalid number encoding");
        return 0;
    }

    // The raw bytes at p as text, up to the end of the image or a NUL.
    static void RawText(const TableReader* r, const char* p, char* out, uint32_t size)
    {
        size_t n = 0;
        while (p + n < r->m_End && p[n] != 0 && n + 1 < size)
        {
            out[n] = p[n];
            ++n;
        }
        out[n] = 0;
    }

    static const char* TypeNameOf(lua_State* L, int type)
    {
        // The type comes from a byte of the image and can be up to 255, whereas lua_typename looks
        // its argument up in a table of the known types.
        if (type < LUA_TNIL || type > LUA_TTHREAD)
            return "unknown";
        return lua_typename(L, type);
    }

    static uint32_t DoPushTable(TableReader* r, const char* start, uint32_t depth);

    // Reads the value of entry (0-based) at p; returns the bytes read.
    static uint32_t ReadValue(TableReader* r, const char* p, int value_type, uint32_t count, uint32_t entry, uint32_t depth)
    {
        lua_State* L = r->m_L;
        PushTableLogger& log = *r->m_Logger;
        const char* const start = p;
        switch (value_type)
        {
            case LUA_TBOOLEAN:
                PushTableLogString(log, "VB");
                Need(r, p, 1, "value bool", count, depth);
                lua_pushboolean(L, *p != 0);
                return 1;
            case LUA_TNUMBER:
            {
                PushTableLogString(log, "VN");
                // Recomputes the writer's padding from the position in the image; the pad bytes
                // are skipped without being looked at. The Need that follows covers a skip past
                // the end.
                p += PaddingTo4((uintptr_t)(p - r->m_Image));
                Need(r, p, 8, "value number", count, depth);
                double number;
                // Copied because the position is aligned to 4, which may not do for a double.
                memcpy(&number, p, 8);
                lua_pushnumber(L, number);
                return (uint32_t)(p + 8 - start);
            }
            case LUA_TSTRING:
                PushTableLogString(log, "VS");
                return ReadString(r, p, "value string", count, depth);
            case LUA_TTABLE:
                Need(r, p, 1, "table", count, depth);
                // DoPushTable leaves one table on the stack, just as the other cases leave one
                // value, so the caller can store it the same way.
                return DoPushTable(r, p, depth + 1);
            case LUA_TUSERDATA:
            {
                PushTableLogString(log, "VU");
                Need(r, p, 1, "descriptor for udata", count, depth);
                uint8_t sub_type = (uint8_t)*p++;
                uint32_t pad = PaddingTo4((uintptr_t)(p - r->m_Image));
                Need(r, p, pad, "descriptor for udata", count, depth);
                p += pad;
                static const char* const TRACE_WORDS[SUB_TYPE_COUNT] = {"V3", "V4", "Q4", "M4", "H", "URL"};
                static const char* const WHAT[SUB_TYPE_COUNT] = {"udata vec3", "udata vec4", "udata quat", "udata mat4", "udata hash", "udata url"};
                // Has to precede the lookups below, which use the byte from the image as an array
                // index.
                if (sub_type >= SUB_TYPE_COUNT)
                {
                    char raw[256];
                    RawText(r, p, raw, sizeof(raw));
                    luaL_error(L, "Table contains invalid UserData subtype (%d) at element #%d: %s", (int)sub_type, (int)entry, raw);
                }
                PushTableLogString(log, TRACE_WORDS[sub_type]);
                Need(r, p, SUB_TYPE_SIZES[sub_type], WHAT[sub_type], count, depth);
                float f[16];
                // Done for hashes and URLs too, whose cases ignore f and copy from p again. The
                // size is at most 64, which fills f exactly.
                memcpy(f, p, SUB_TYPE_SIZES[sub_type]);
                switch (sub_type)
                {
                    case SUB_TYPE_VECTOR3: PushVector3(L, dmVMath::Vector3(f[0], f[1], f[2])); break;
                    case SUB_TYPE_VECTOR4: PushVector4(L, dmVMath::Vector4(f[0], f[1], f[2], f[3])); break;
                    case SUB_TYPE_QUAT:    PushQuat(L, dmVMath::Quat(f[0], f[1], f[2], f[3])); break;
                    case SUB_TYPE_MATRIX4:
                    {
                        dmVMath::Matrix4 m;
                        for (int c = 0; c < 4; ++c)
                            m.setCol(c, dmVMath::Vector4(f[c * 4], f[c * 4 + 1], f[c * 4 + 2], f[c * 4 + 3]));
                        PushMatrix4(L, m);
                        break;
                    }
                    case SUB_TYPE_HASH:
                    {
                        HashValue64 hash;
                        memcpy(&hash, p, 8);
                        PushHash(L, hash);
                        break;
                    }
                    case SUB_TYPE_URL:
                    {
                        dmMessage::URL url;
                        // The bounds check above used the 32 from SUB_TYPE_SIZES while this copy
                        // uses sizeof, so the two must agree if dmMessage::URL ever changes.
                        memcpy(&url, p, sizeof(url));
                        PushURL(L, url);
                        break;
                    }
                }
                return (uint32_t)(p + SUB_TYPE_SIZES[sub_type] - start);
            }
            default:
            {
                char raw[256];
                RawText(r, p, raw, sizeof(raw));
                luaL_error(L, "Table contains invalid value type (%s) at element #%d: %s", TypeNameOf(L, value_type), (int)entry, raw);
                return 0;
            }
        }
    }

    // Reads the key of the entry at p and pushes it; returns the bytes read.
    static uint32_t ReadKey(TableReader* r, const char* p, uint8_t tag, uint32_t count, uint32_t depth)
    {
        lua_State* L = r->m_L;
        PushTableLogger& log = *r->m_Logger;
        switch (tag)
        {
            case KEY_TAG_NUMBER:
            case KEY_TAG_NEGATIVE_NUMBER:
            {
                PushTableLogString(log, "KN");
                // Versions 1 and 2 know no negative keys; tag 64 there leaves the switch and ends
                // in the unknown key error.
                if (r->m_Version <= 2)
                {
                    if (tag != KEY_TAG_NUMBER)
                        break;
                    uint64_t index = 0;
                    uint32_t n = ReadEncodedIndex(r, p, &index, count, depth);
                    lua_pushnumber(L, (lua_Number)index);
                    return n;
                }
                Need(r, p, 4, "key number", count, depth);
                double key = (double)ReadU32(p);
                lua_pushnumber(L, tag == KEY_TAG_NEGATIVE_NUMBER ? -key : key);
                return 4;
            }
            case KEY_TAG_STRING:
                PushTableLogString(log, "KS");
                return ReadString(r, p, "key string", count, depth);
            case KEY_TAG_HASH:
            {
                PushTableLogString(log, "KH");
                Need(r, p, 8, "key hash", count, depth);
                HashValue64 hash;
                memcpy(&hash, p, 8);
                PushHash(L, hash);
                return 8;
            }
        }
        luaL_error(L, "Unknown key type %d", (int)tag);
        return 0;
    }

    // Reads the table record at start and pushes it; returns its length.
    static uint32_t DoPushTable(TableReader* r, const char* start, uint32_t depth)
    {
        lua_State* L = r->m_L;
        // depth is 0 for the root, so the deepest level allowed is 999, which makes the same 1000
        // levels as in the writer. The Lua slots are for the table, a key and a value, plus one to
        // spare.
        if (depth >= MAX_TABLE_DEPTH || !lua_checkstack(L, 4))
            luaL_error(L, "Table is nested too deeply (%d levels, max is %d)", (int)(depth + 1), (int)MAX_TABLE_DEPTH);

        const char* p = start;
        Need(r, p, 2, "table header", 0, depth);
        uint32_t count;
        // The two bytes checked above suffice for the 16-bit count; the 32-bit one needs its own
        // check.
        if (r->m_Version <= 3)
        {
            count = ReadU16(p);
            p += 2;
        }
        else
        {
            if (r->m_End - p < 4)
            {
                char trace[PushTableLogger::SIZE + 1];
                PushTableLogPrint(*r->m_Logger, trace);
                char message[512];
                snprintf(message, sizeof(message),
                         "Reading outside of buffer at before element [BufStart: %p, Cursor: %p, End: %p, BufSize: %zu, Bytes OOB: %d].\n'%s'",
                         (const void*)r->m_Logger->m_BufferStart, (const void*)(p + 4), (const void*)r->m_End,
                         (size_t)r->m_Logger->m_BufferSize, (int)(r->m_End - (p + 4)), trace);
                luaL_error(L, "%s", message);
            }
            count = ReadU32(p);
            p += 4;
        }

        PushTableLogFormat(*r->m_Logger, "{%d|", (int)count);
        // Each entry takes at least 3 bytes: never preallocate beyond what
        // the image can hold.
        uint32_t room = (uint32_t)((r->m_End - p) / 3);
        // The count comes from the image and may be far too large. With 30 bytes left room is 10,
        // so a count of a million reserves 10 slots, and the loop then fails on the missing bytes.
        lua_createtable(L, 0, (int)(count < room ? count : room));

        for (uint32_t i = 0; i < count; ++i)
        {
            Need(r, p, 2, "key-value tags", count, depth);
            uint8_t key_tag = (uint8_t)p[0];
            int value_type = (uint8_t)p[1];
            p += 2;
            p += ReadKey(r, p, key_tag, count, depth);
            p += ReadValue(r, p, value_type, count, i, depth);
            // Stores without calling metamethods and pops key and value, leaving the table on top
            // for the next round. If a key occurs twice the later value stays, as when 1 and 1.5
            // were both written as 1.
            lua_rawset(L, -3);
            if (p > r->m_End)
                ReadOutside(r, "loop end", count, depth, p);
        }
        PushTableLogString(*r->m_Logger, "}");
        return (uint32_t)(p - start);
    }

    uint32_t PushTable(lua_State* L, const char* buffer, uint32_t buffer_size)
    {
        // Weaker than the 16 bytes CheckTable asks for.
        dmAssertMsg((((intptr_t) buffer) & 3) == 0, "(((intptr_t) buffer) & 3) == 0");
        int top = lua_gettop(L);
        char message[256];
        if (buffer_size < sizeof(TableHeader))
        {
            snprintf(message, sizeof(message), "Not enough data to read table header (buffer size: %u, header size: %u)",
                     buffer_size, (uint32_t)sizeof(TableHeader));
            luaL_error(L, "%s", message);
        }
        TableHeader header;
        // The size check has to come before this copy, and the version before any record is read,
        // as it selects the layout.
        memcpy(&header, buffer, sizeof(header));
        if (header.m_Magic != TABLE_MAGIC || header.m_Version < 1 || header.m_Version > TABLE_VERSION_HASH_KEYS)
        {
            // Version 0 is printed if the magic does not match, as the version field then means
            // nothing.
            snprintf(message, sizeof(message), "Unsupported serialized table data: version = 0x%x (current = 0x%x)",
                     header.m_Magic == TABLE_MAGIC ? header.m_Version : 0, TABLE_VERSION_HASH_KEYS);
            luaL_error(L, "%s", message);
        }

        PushTableLogger logger;
        // The logger's start and size leave out the header, so the BufSize in error messages is
        // smaller than buffer_size by that much. The reader's m_Image does include it, which
        // padding depends on.
        logger.m_BufferStart = buffer + sizeof(TableHeader);
        logger.m_BufferSize = buffer_size - sizeof(TableHeader);
        TableReader reader = {L, &logger, buffer, buffer + buffer_size, header.m_Version};
        uint32_t consumed = DoPushTable(&reader, buffer + sizeof(TableHeader), 0);
        dmAssertMsg(top + 1 == lua_gettop(L), "top + 1 == lua_gettop(L)");
        // The length of the root record without the header, unlike the result of CheckTable. The
        // table itself is left on top of the Lua stack.
        return consumed;
    }
}
