// Data-definition messages pushed to and read from Lua tables. Main thread.

#define DLIB_LOG_DOMAIN "SCRIPT"

#include "script/script_private.h"

#include "ddf/ddf.h"

#include "dlib/dm_assert.h"
#include "dlib/hash.h"
#include "dlib/hashtable.h"

#include <string.h>

namespace dmScript
{
    // Converts messages between Lua tables and binary records laid out by a descriptor. Writing
    // starts in CheckDDF, which zeroes the buffer and hands a shared RecordWriter down through
    // FillRecord and WriteValue; texts and arrays go behind the fixed part and are referred to by
    // offsets from the buffer start. Reading starts in PushDDF, which uses a registered decoder if
    // there is one and otherwise walks the fields with PushRecord and PushValue. Both directions
    // tell the math types apart from plain nested messages by the descriptor's name hash.
    const HashValue64 DDF_TYPE_NAME_HASH_POINT3 = dmHashString64("point3");
    const HashValue64 DDF_TYPE_NAME_HASH_VECTOR3 = dmHashString64("vector3");
    const HashValue64 DDF_TYPE_NAME_HASH_VECTOR4 = dmHashString64("vector4");
    const HashValue64 DDF_TYPE_NAME_HASH_QUAT = dmHashString64("quat");
    const HashValue64 DDF_TYPE_NAME_HASH_MATRIX4 = dmHashString64("matrix4");
    const HashValue64 DDF_TYPE_NAME_HASH_LUAREF = dmHashString64("lua_ref");

    struct DecoderEntry
    {
        MessageDecoder m_Decoder;
        bool           m_ReadsNativePointers;
    };

    // Decoders by descriptor address.
    static dmHashTable<uintptr_t, DecoderEntry> g_Decoders;

    // The key is the descriptor's address, so the same descriptor object has to be passed here and
    // to PushDDF; an equal copy elsewhere would not be found.
    void RegisterDDFDecoder(const dmDDF::Descriptor* descriptor, MessageDecoder decoder, bool reads_native_pointers)
    {
        if (g_Decoders.Full())
        {
            // Grows in steps of 128 and keeps the table about 80 percent loaded: from 0 entries
            // the capacity becomes 128 and the table size 12800 / 80 = 160.
            uint32_t capacity = g_Decoders.Size() + 128;
            g_Decoders.SetCapacity(capacity * 100 / 80, capacity);
        }
        g_Decoders.Put((uintptr_t)descriptor, DecoderEntry{decoder, reads_native_pointers});
    }

    // A descriptor without a decoder gives false, since the generic reader can follow offsets as
    // well as pointers.
    bool IsNativeOnlyMessage(const dmDDF::Descriptor* descriptor)
    {
        const DecoderEntry* entry = g_Decoders.Get((uintptr_t)descriptor);
        return entry && entry->m_ReadsNativePointers;
    }

    // A repeated field in a record: the element array (pointer or offset)
    // and the element count.
    struct RepeatedField
    {
        uintptr_t m_Data;
        uint32_t  m_Count;
    };

    // Writing: the record start, the cursor for texts and element arrays
    // after the fixed part, and the end of the buffer.
    struct RecordWriter
    {
        // Offsets are measured from here at every nesting depth, and never from the start of a
        // nested record.
        char* m_Start;
        // Only moves forward. Whoever reserves space advances it before anything else is written,
        // so texts and arrays can't overlap.
        char* m_Cursor;
        char* m_End;
    };

    static inline uintptr_t OffsetOf(const RecordWriter* w, const char* p)
    {
        return (uintptr_t)(p - w->m_Start);
    }

    // Copies length bytes of text and a terminating zero to the cursor and
    // stores their offset in slot.
    static void WriteText(lua_State* L, RecordWriter* w, char* slot, const char* text, size_t length)
    {
        // The extra byte is for the terminating zero. The cursor never passes the end, so the
        // difference can't go negative and wrap in the cast.
        if ((size_t)(w->m_End - w->m_Cursor) < length + 1)
            luaL_error(L, "Message data doesn't fit");
        memcpy(w->m_Cursor, text, length);
        w->m_Cursor[length] = 0;
        // Taken before the cursor moves. With a fixed part of 24 bytes and the text "hi" first,
        // the slot gets 24 and the cursor goes from 24 to 27, which is why arrays must align it
        // again.
        uintptr_t offset = OffsetOf(w, w->m_Cursor);
        memcpy(slot, &offset, sizeof(offset));
        w->m_Cursor += length + 1;
    }

    // Returns 0 for anything that isn't a plain scalar, texts and messages included; callers treat
    // that as an unsupported type.
    static uint32_t ScalarSize(uint32_t type)
    {
        switch (type)
        {
            case dmDDF::TYPE_FLOAT:
            case dmDDF::TYPE_INT32:
            case dmDDF::TYPE_UINT32:
            case dmDDF::TYPE_ENUM:   return 4;
            case dmDDF::TYPE_UINT64: return 8;
            case dmDDF::TYPE_BOOL:   return 1;
        }
        return 0;
    }

    // Distance between two elements of a repeated field. A text element takes just an offset slot,
    // with its characters elsewhere in the buffer, while a message element lies inline with its
    // full fixed size.
    static uint32_t ElementSize(lua_State* L, const dmDDF::FieldDescriptor* f)
    {
        switch (f->m_Type)
        {
            case dmDDF::TYPE_STRING:  return sizeof(uintptr_t);
            case dmDDF::TYPE_MESSAGE: return f->m_MessageDescriptor->m_Size;
        }
        uint32_t size = ScalarSize(f->m_Type);
        if (size == 0)
            luaL_error(L, "Unsupported type %d in field %s", (int)f->m_Type, f->m_Name);
        return size;
    }

    static void FillRecord(lua_State* L, const dmDDF::Descriptor* d, char* record, RecordWriter* w, int table);

    // Converts the Lua value at index into the slot of field f.
    static void WriteValue(lua_State* L, const dmDDF::FieldDescriptor* f, char* slot, RecordWriter* w, int index)
    {
        switch (f->m_Type)
        {
            case dmDDF::TYPE_FLOAT:
            {
                float v = (float)luaL_checknumber(L, index);
                memcpy(slot, &v, sizeof(v));
                break;
            }
            case dmDDF::TYPE_UINT64:
            {
                // 64-bit fields travel as hash values in both directions; a Lua number is a double
                // and holds integers exactly only up to 2^53.
                HashValue64 v = CheckHash(L, index);
                memcpy(slot, &v, sizeof(v));
                break;
            }
            case dmDDF::TYPE_INT32:
            case dmDDF::TYPE_UINT32:
            case dmDDF::TYPE_ENUM:
            {
                // Signed and unsigned 32-bit fields share the slot.
                int32_t v = (int32_t)CheckIntegerInRange(L, index, INT32_MIN, UINT32_MAX, f->m_Name);
                memcpy(slot, &v, sizeof(v));
                break;
            }
            case dmDDF::TYPE_BOOL:
                *(bool*)slot = lua_toboolean(L, index) != 0;
                break;
            case dmDDF::TYPE_STRING:
            {
                size_t length = 0;
                // A number is accepted too, and Lua converts it to a string in place. That changes
                // only the copy on the stack, as callers pass a value they have just pushed, so
                // the user's table keeps its number.
                const char* text = luaL_checklstring(L, index, &length);
                WriteText(L, w, slot, text, length);
                break;
            }
            case dmDDF::TYPE_MESSAGE:
            {
                HashValue64 type = f->m_MessageDescriptor->m_NameHash;
                if (type == DDF_TYPE_NAME_HASH_VECTOR3 || type == DDF_TYPE_NAME_HASH_POINT3)
                {
                    dmVMath::Vector3* v = CheckVector3(L, index);
                    // Exactly three floats, 12 bytes, go into the slot. Copying the whole vector
                    // object could also copy its padding and overwrite the field that follows.
                    float xyz[3] = {v->getX(), v->getY(), v->getZ()};
                    memcpy(slot, xyz, sizeof(xyz));
                }
                else if (type == DDF_TYPE_NAME_HASH_VECTOR4)
                    memcpy(slot, CheckVector4(L, index), sizeof(dmVMath::Vector4));
                else if (type == DDF_TYPE_NAME_HASH_QUAT)
                    memcpy(slot, CheckQuat(L, index), sizeof(dmVMath::Quat));
                else if (type == DDF_TYPE_NAME_HASH_MATRIX4)
                    memcpy(slot, CheckMatrix4(L, index), sizeof(dmVMath::Matrix4));
                else
                    FillRecord(L, f->m_MessageDescriptor, slot, w, index);
                break;
            }
            default:
                luaL_error(L, "Unsupported type %d in field %s", (int)f->m_Type, f->m_Name);
        }
    }

    // The descriptor holds a default as raw bytes of the field's own type, or as zero-terminated
    // text for strings. Messages can't have one here: their scalar size is 0, which ends in the
    // error.
    static void WriteDefault(lua_State* L, const dmDDF::FieldDescriptor* f, char* slot, RecordWriter* w)
    {
        if (f->m_Type == dmDDF::TYPE_STRING)
        {
            WriteText(L, w, slot, f->m_DefaultValue, strlen(f->m_DefaultValue));
            return;
        }
        uint32_t size = ScalarSize(f->m_Type);
        if (size == 0)
            luaL_error(L, "Unsupported type %d for default value in field %s", (int)f->m_Type, f->m_Name);
        memcpy(slot, f->m_DefaultValue, size);
    }

    static void WriteDefaults(lua_State* L, const dmDDF::Descriptor* d, char* record, RecordWriter* w);

    // The value of an absent optional field without a default.
    static void WriteUnity(lua_State* L, const dmDDF::FieldDescriptor* f, char* slot, RecordWriter* w)
    {
        switch (f->m_Type)
        {
            case dmDDF::TYPE_STRING:
                WriteText(L, w, slot, "", 0);
                return;
            case dmDDF::TYPE_MESSAGE:
                WriteDefaults(L, f->m_MessageDescriptor, slot, w);
                return;
        }
        uint32_t size = ScalarSize(f->m_Type);
        if (size == 0)
            luaL_error(L, "Unsupported type %d for unity value in field %s", (int)f->m_Type, f->m_Name);
        memset(slot, 0, size);
    }

    // An absent nested message: its fields' defaults, nested messages
    // included; texts without a default are empty (never offset 0, which
    // would read the record itself), anything else stays 0.
    static void WriteDefaults(lua_State* L, const dmDDF::Descriptor* d, char* record, RecordWriter* w)
    {
        for (uint32_t i = 0; i < d->m_FieldCount; ++i)
        {
            const dmDDF::FieldDescriptor* f = &d->m_Fields[i];
            char* slot = record + f->m_Offset;
            // The slot stays zero from the memset in CheckDDF. The reader sees a count of 0,
            // doesn't touch the data pointer and yields an empty table.
            if (f->m_Label == dmDDF::LABEL_REPEATED)
                continue;
            if (f->m_DefaultValue)
                WriteDefault(L, f, slot, w);
            else if (f->m_Type == dmDDF::TYPE_MESSAGE)
                WriteDefaults(L, f->m_MessageDescriptor, slot, w);
            else if (f->m_Type == dmDDF::TYPE_STRING)
                WriteText(L, w, slot, "", 0);
        }
    }

    static void FillRecord(lua_State* L, const dmDDF::Descriptor* d, char* record, RecordWriter* w, int table)
    {
        // The table index must be absolute, because the pushes below would shift what a negative
        // one refers to. CheckDDF converts the caller's index, and nested calls get theirs from
        // lua_gettop.
        luaL_checktype(L, table, LUA_TTABLE);
        // Each nesting level keeps up to two values on the stack, the field's value and the
        // current array element, so the room has to be requested again at each level.
        luaL_checkstack(L, 3, "message nested too deeply");
        for (uint32_t i = 0; i < d->m_FieldCount; ++i)
        {
            const dmDDF::FieldDescriptor* f = &d->m_Fields[i];
            char* slot = record + f->m_Offset;
            lua_pushstring(L, f->m_Name);
            // Raw access: metatables are ignored, so a field supplied through __index counts as
            // absent.
            lua_rawget(L, table);
            int value = lua_gettop(L);
            if (!lua_isnil(L, value))
            {
                if (f->m_Label == dmDDF::LABEL_REPEATED)
                {
                    luaL_checktype(L, value, LUA_TTABLE);
                    uint32_t element_size = ElementSize(L, f);
                    uint32_t count = (uint32_t)lua_objlen(L, value);
                    // Rounds the address up to a multiple of 16, as preceding texts can leave the
                    // cursor anywhere: an address ending in 0x14 becomes 0x20, and one ending in
                    // 0x20 stays.
                    uintptr_t aligned = ((uintptr_t)w->m_Cursor + 15) & ~(uintptr_t)15;
                    // The first test must come first, since rounding up may pass the end and the
                    // subtraction would then wrap to a huge value. The product is taken in 64
                    // bits: 0x40000000 elements of 8 bytes would be 0 in 32 bits.
                    if (aligned > (uintptr_t)w->m_End || (uint64_t)count * element_size > (uint64_t)((uintptr_t)w->m_End - aligned))
                        luaL_error(L, "Message too large.");
                    char* elements = (char*)aligned;
                    RepeatedField repeated = {OffsetOf(w, elements), count};
                    // Pointer and count are copied separately so that the struct's trailing
                    // padding isn't written. PushRecord reads the same layout back.
                    memcpy(slot, &repeated.m_Data, sizeof(repeated.m_Data));
                    memcpy(slot + sizeof(uintptr_t), &repeated.m_Count, sizeof(repeated.m_Count));
                    // The whole array is reserved before its elements are filled, so that their
                    // own texts and nested arrays land behind it and not inside it.
                    w->m_Cursor = elements + (size_t)count * element_size;
                    for (uint32_t e = 0; e < count; ++e)
                    {
                        lua_rawgeti(L, value, (int)e + 1);
                        WriteValue(L, f, elements + (size_t)e * element_size, w, lua_gettop(L));
                        lua_pop(L, 1);
                    }
                }
                else
                {
                    WriteValue(L, f, slot, w, value);
                }
            }
            else
            {
                // Repeated fields fail here as well as required ones: an empty list has to be
                // given as an empty table, not left out.
                if (f->m_Label != dmDDF::LABEL_OPTIONAL)
                    luaL_error(L, "Field %s not specified in table", f->m_Name);
                if (f->m_DefaultValue)
                    WriteDefault(L, f, slot, w);
                else
                    WriteUnity(L, f, slot, w);
            }
            lua_pop(L, 1);
        }
    }

    // Returns the bytes used, fixed part plus texts and arrays. For a fixed size of 16 and one
    // text "abc" that is 16 + 4 = 20. Errors leave through luaL_error, with the buffer possibly
    // half filled.
    uint32_t CheckDDF(lua_State* L, const dmDDF::Descriptor* descriptor, char* buffer, uint32_t size, int index)
    {
        // Pseudo-indices such as the registry lie at or below LUA_REGISTRYINDEX and must stay as
        // they are. With three values on the stack, -1 becomes 3.
        if (index < 0 && index > LUA_REGISTRYINDEX)
            index = lua_gettop(L) + index + 1;
        if (size < descriptor->m_Size)
            luaL_error(L, "sizeof(%s) > %d", descriptor->m_Name, (int)size);
        DM_LUA_STACK_CHECK(L, 0);
        // Later steps rely on this: WriteDefaults skips repeated fields and scalars without a
        // default, expecting zeros there.
        memset(buffer, 0, size);
        RecordWriter w = {buffer, buffer + descriptor->m_Size, buffer + size};
        FillRecord(L, descriptor, buffer, &w, index);
        return (uint32_t)(w.m_Cursor - buffer);
    }

    // Reading

    static void PushRecord(lua_State* L, const dmDDF::Descriptor* d, const char* record, const char* base);

    static void PushValue(lua_State* L, const dmDDF::FieldDescriptor* f, const char* slot, const char* base)
    {
        switch (f->m_Type)
        {
            case dmDDF::TYPE_FLOAT:
            {
                float v;
                memcpy(&v, slot, sizeof(v));
                lua_pushnumber(L, v);
                break;
            }
            case dmDDF::TYPE_UINT64:
            {
                HashValue64 v;
                memcpy(&v, slot, sizeof(v));
                PushHash(L, v);
                break;
            }
            case dmDDF::TYPE_INT32:
            case dmDDF::TYPE_UINT32:
            case dmDDF::TYPE_ENUM:
            {
                int32_t v;
                memcpy(&v, slot, sizeof(v));
                lua_pushinteger(L, v);
                break;
            }
            case dmDDF::TYPE_BOOL:
                lua_pushboolean(L, *(const bool*)slot);
                break;
            case dmDDF::TYPE_STRING:
            {
                uintptr_t p;
                memcpy(&p, slot, sizeof(p));
                // a null text pointer in a record in memory reads as empty
                lua_pushstring(L, (base || p) ? (const char*)((uintptr_t)base + p) : "");
                break;
            }
            case dmDDF::TYPE_MESSAGE:
            {
                HashValue64 type = f->m_MessageDescriptor->m_NameHash;
                if (type == DDF_TYPE_NAME_HASH_VECTOR3 || type == DDF_TYPE_NAME_HASH_POINT3)
                {
                    float xyz[3];
                    memcpy(xyz, slot, sizeof(xyz));
                    PushVector3(L, dmVMath::Vector3(xyz[0], xyz[1], xyz[2]));
                }
                else if (type == DDF_TYPE_NAME_HASH_VECTOR4)
                {
                    // Goes through a local because the slot need not have the alignment the math
                    // class asks for.
                    dmVMath::Vector4 v;
                    memcpy(&v, slot, sizeof(v));
                    PushVector4(L, v);
                }
                else if (type == DDF_TYPE_NAME_HASH_QUAT)
                {
                    dmVMath::Quat q;
                    memcpy(&q, slot, sizeof(q));
                    PushQuat(L, q);
                }
                else if (type == DDF_TYPE_NAME_HASH_MATRIX4)
                {
                    dmVMath::Matrix4 m;
                    memcpy(&m, slot, sizeof(m));
                    PushMatrix4(L, m);
                }
                else if (type == DDF_TYPE_NAME_HASH_LUAREF)
                {
                    // The second number finds a table in the Lua registry and the first finds the
                    // value inside that table. A first number of 0 means no reference and reads as
                    // nil.
                    int32_t refs[2];
                    memcpy(refs, slot, sizeof(refs));
                    if (refs[0] == 0)
                    {
                        lua_pushnil(L);
                        break;
                    }
                    lua_rawgeti(L, LUA_REGISTRYINDEX, refs[1]);
                    if (lua_istable(L, -1))
                        lua_rawgeti(L, -1, refs[0]);
                    else
                        lua_pushnil(L);
                    // Drops the registry value from beneath the result, so this case also leaves
                    // exactly one value, as the callers' table stores expect.
                    lua_remove(L, -2);
                }
                else
                {
                    PushRecord(L, f->m_MessageDescriptor, slot, base);
                }
                break;
            }
            default:
                luaL_error(L, "Unsupported type %d in field %s", (int)f->m_Type, f->m_Name);
        }
    }

    // base: the record start when pointers are offsets, else null.
    static void PushRecord(lua_State* L, const dmDDF::Descriptor* d, const char* record, const char* base)
    {
        // Four slots cover the deepest case at one level: the record's table, an element array,
        // the registry table of a Lua reference and the value taken from it.
        luaL_checkstack(L, 4, "message nested too deeply");
        lua_createtable(L, 0, d->m_FieldCount);
        for (uint32_t i = 0; i < d->m_FieldCount; ++i)
        {
            const dmDDF::FieldDescriptor* f = &d->m_Fields[i];
            const char* slot = record + f->m_Offset;
            if (f->m_Label == dmDDF::LABEL_REPEATED)
            {
                RepeatedField repeated;
                memcpy(&repeated.m_Data, slot, sizeof(repeated.m_Data));
                memcpy(&repeated.m_Count, slot + sizeof(uintptr_t), sizeof(repeated.m_Count));
                lua_createtable(L, (int)repeated.m_Count, 0);
                if (repeated.m_Count > 0)
                {
                    uint32_t stride = f->m_Type == dmDDF::TYPE_MESSAGE ? f->m_MessageDescriptor->m_Size : ElementSize(L, f);
                    // With a base, a stored 32 means 32 bytes into the outermost record. With a
                    // null base the sum is the stored pointer itself, so one expression serves
                    // both forms.
                    const char* elements = (const char*)((uintptr_t)base + repeated.m_Data);
                    for (uint32_t e = 0; e < repeated.m_Count; ++e)
                    {
                        PushValue(L, f, elements + (size_t)e * stride, base);
                        lua_rawseti(L, -2, (int)e + 1);
                    }
                }
            }
            else
            {
                PushValue(L, f, slot, base);
            }
            // Pops the value. A nil from an unset Lua reference simply leaves the key out of the
            // table.
            lua_setfield(L, -2, f->m_Name);
        }
    }

    // Skips the decoder lookup. A decoder that wants the generic table for its own descriptor can
    // call this, whereas PushDDF would find the same decoder again and recurse.
    void PushDDFNoDecoder(lua_State* L, const dmDDF::Descriptor* descriptor, const char* record, bool pointers_are_offsets)
    {
        DM_LUA_STACK_CHECK(L, 1);
        PushRecord(L, descriptor, record, pointers_are_offsets ? record : 0);
    }

    // Decoders are looked up for the outermost descriptor only; PushRecord converts nested
    // messages field by field even if their type has one.
    void PushDDF(lua_State* L, const dmDDF::Descriptor* descriptor, const char* record, bool pointers_are_offsets)
    {
        const DecoderEntry* entry = g_Decoders.Get((uintptr_t)descriptor);
        if (!entry)
        {
            PushDDFNoDecoder(L, descriptor, record, pointers_are_offsets);
            return;
        }
        int top = lua_gettop(L);
        Result result = entry->m_Decoder(L, descriptor, record);
        if (result != RESULT_OK)
        {
            // A failed decoder may have left values behind, so the stack is restored before the
            // error is raised.
            lua_settop(L, top);
            luaL_error(L, "Failed to decode %s message (%d)", descriptor->m_Name, (int)result);
        }
        dmAssertMsg(lua_gettop(L) == top + 1, "a message decoder pushes exactly one value");
    }
}
