// Loading of wire-format messages into flat records, with defaults and size checks. Any thread.

#include <stdlib.h>
#include <string.h>

#include "dlib/dm_assert.h"
#define DLIB_LOG_DOMAIN "DDF"
#include "dlib/log.h"

#include "ddf.h"
#include "ddf_inputbuffer.h"
#include "ddf_loadcontext.h"
#include "ddf_message.h"

namespace dmDDF
{
    // The low three bits of a field key. The group markers 3 and 4 have no entry, so SkipField
    // refuses them as a format error.
    enum WireType
    {
        WIRE_VARINT           = 0,
        WIRE_FIXED64          = 1,
        WIRE_LENGTH_DELIMITED = 2,
        WIRE_FIXED32          = 5,
    };

    // Tries slot number - 1 first, which hits at once when the fields are numbered 1, 2, 3 and so
    // on; otherwise it searches the whole table, so the fields need not be sorted. An unknown
    // number gives null and leaves *index_out unset.
    static const FieldDescriptor* FindField(const Descriptor* desc, uint32_t number, uint32_t* index_out)
    {
        uint32_t index = number - 1;
        if (number <= desc->m_FieldCount && desc->m_Fields[index].m_Number == number)
        {
            *index_out = index;
            return &desc->m_Fields[index];
        }
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            if (desc->m_Fields[i].m_Number == number)
            {
                *index_out = i;
                return &desc->m_Fields[i];
            }
        }
        return 0;
    }

    static Result ReadKey(InputBuffer* input, uint32_t* number, uint32_t* wire_type)
    {
        uint32_t key;
        // A key below 8 would mean field number 0, which is not valid. Key 18 splits into number 2
        // (18 >> 3) and wire type 2 (18 & 7).
        if (!input->ReadVarInt32(&key) || key < 8)
            return DDF_RESULT_FORMAT_ERROR;
        *number = key >> 3;
        *wire_type = key & 7;
        return DDF_RESULT_OK;
    }

    // Steps over one value by its wire type alone, without a descriptor. Unknown fields are passed
    // over this way in both walks, and the counting walk also uses it for known fields that are
    // not messages.
    static Result SkipField(InputBuffer* input, uint32_t wire_type)
    {
        uint64_t value;
        uint32_t length;
        switch (wire_type)
        {
        case WIRE_VARINT:
            return input->ReadVarInt64(&value) ? DDF_RESULT_OK : DDF_RESULT_FORMAT_ERROR;
        case WIRE_FIXED64:
            return input->Skip(8) ? DDF_RESULT_OK : DDF_RESULT_FORMAT_ERROR;
        case WIRE_LENGTH_DELIMITED:
            return input->ReadVarInt32(&length) && input->Skip(length) ? DDF_RESULT_OK : DDF_RESULT_FORMAT_ERROR;
        case WIRE_FIXED32:
            return input->Skip(4) ? DDF_RESULT_OK : DDF_RESULT_FORMAT_ERROR;
        default:
            return DDF_RESULT_FORMAT_ERROR;
        }
    }

    // Gives the nested message a reader that ends where the message ends, so its fields cannot run
    // into the parent's bytes. The parent's reader is already past it and can go on with the next
    // key.
    static Result ReadSubMessage(InputBuffer* input, uint32_t wire_type, InputBuffer* sub)
    {
        uint32_t length;
        if (wire_type != WIRE_LENGTH_DELIMITED || !input->ReadVarInt32(&length) || !input->Split(length, sub))
            return DDF_RESULT_FORMAT_ERROR;
        return DDF_RESULT_OK;
    }

    // Counting walk: adds up, per repeated field and message occurrence, how
    // many elements the input holds, so that the load pass can allocate each
    // element array once.
    static Result CalculateRepeated(LoadContext* context, InputBuffer* input, const Descriptor* desc, uint32_t depth)
    {
        // The root has depth 0, so depth 128 is still accepted and 129 is refused. This bounds the
        // recursion for input that nests messages without end.
        if (depth > DDF_MAX_NESTING_DEPTH)
            return DDF_RESULT_FORMAT_ERROR;
        // The offset identifies this message occurrence. DoLoadMessage calls Tell at the same
        // point of its own walk and so finds the same counts.
        const uint32_t message_offset = input->Tell();
        uint32_t run_number = 0;
        uint32_t run_length = 0;
        while (!input->Eof())
        {
            uint32_t number, wire_type, index;
            Result r = ReadKey(input, &number, &wire_type);
            if (r != DDF_RESULT_OK)
                return r;
            const FieldDescriptor* field = FindField(desc, number, &index);
            if (!field)
            {
                r = SkipField(input, wire_type);
                if (r != DDF_RESULT_OK)
                    return r;
                continue;
            }
            if (field->m_Label == LABEL_REPEATED)
            {
                // Counts are gathered in runs so that neighbouring elements cost one table update.
                // Repeated fields arriving as 1, 1, 2, 1 add 2 to field 1, then 1 to field 2, then
                // 1 to field 1, giving 3 and 1. A field that is not repeated does not end a run.
                if (number != run_number)
                {
                    if (run_length > 0)
                        context->IncreaseArrayCount(message_offset, run_number, run_length);
                    run_number = number;
                    run_length = 0;
                }
                ++run_length;
            }
            if (field->m_Type == TYPE_MESSAGE)
            {
                InputBuffer sub;
                r = ReadSubMessage(input, wire_type, &sub);
                if (r == DDF_RESULT_OK)
                    r = CalculateRepeated(context, &sub, field->m_MessageDescriptor, depth + 1);
            }
            else
            {
                r = SkipField(input, wire_type);
            }
            if (r != DDF_RESULT_OK)
                return r;
        }
        // The last run has no following field to flush it, so it is added here.
        if (run_length > 0)
            context->IncreaseArrayCount(message_offset, run_number, run_length);
        return DDF_RESULT_OK;
    }

    static Result DoLoadMessage(LoadContext* context, InputBuffer* input, const Descriptor* desc, Message* message, uint32_t depth);

    // Copies the text into the block and adds a NUL, since the input has none. In a dry run the
    // allocation only adds to the usage and returns null, so nothing is copied and the stored word
    // is 0.
    static void StoreText(LoadContext* context, Message* message, const FieldDescriptor* field, const char* text, uint32_t length)
    {
        char* copy = context->AllocString(length);
        if (copy)
        {
            memcpy(copy, text, length);
            copy[length] = '\0';
        }
        if (field->m_Label == LABEL_REPEATED)
            message->AddPointer(field, context->Word(copy));
        else
            message->SetPointer(field, context->Word(copy));
    }

    // The nested record lives in one of three places: the next element of a repeated field's
    // array, a separate slot reached by pointer for a dynamic field, or inside the parent record.
    // Each case ends in DoLoadMessage one level deeper, on the range cut out for the nested
    // message.
    static Result ReadMessageField(LoadContext* context, InputBuffer* input, uint32_t wire_type, const FieldDescriptor* field,
                                   Message* message, uint32_t depth)
    {
        const Descriptor* nested_desc = field->m_MessageDescriptor;
        dmAssert(nested_desc);
        InputBuffer sub;
        Result r = ReadSubMessage(input, wire_type, &sub);
        if (r != DDF_RESULT_OK)
            return r;

        if (field->m_Label == LABEL_REPEATED)
        {
            Message nested = message->AddMessage(field);
            return DoLoadMessage(context, &sub, nested_desc, &nested, depth + 1);
        }
        if (!field->m_FullyDefined)
        {
            // Every occurrence of a dynamic field gets its own slot: the dry run
            // reserves them in the order the writing pass hands them out.
            if (context->IsDryRun())
            {
                // The slot must be reserved before the recursion, because the writing pass also
                // takes its slot before going deeper. If A holds B and C follows A, both passes go
                // A, B, C.
                uint32_t size = nested_desc->m_Size + (field->m_OneOfIndex ? 4 : 0);
                if (!context->AddDynamicMessageSize(size))
                    return DDF_RESULT_INTERNAL_ERROR;
                // There is no memory yet, but the nested fields must still be walked so that their
                // texts, arrays and further dynamic records are measured.
                Message nested(nested_desc, 0, 0, true);
                return DoLoadMessage(context, &sub, nested_desc, &nested, depth + 1);
            }
            // Null means that more slots were asked for than the dry run reserved.
            char* slot = context->NextDynamicMessage();
            if (!slot)
                return DDF_RESULT_FORMAT_ERROR;
            // A later occurrence of the field replaces this pointer; the earlier slot stays in the
            // block, unreferenced, until the whole block is freed.
            message->SetPointer(field, context->Word(slot));
            Message nested(nested_desc, slot, slot + nested_desc->m_Size, false);
            return DoLoadMessage(context, &sub, nested_desc, &nested, depth + 1);
        }
        // The record is embedded in the parent, so a second occurrence is loaded into the same
        // memory as the first.
        Message nested = message->SubMessage(field);
        return DoLoadMessage(context, &sub, nested_desc, &nested, depth + 1);
    }

    // Decodes one value whose key has been read. Scalars are gathered in value and stored at the
    // end; texts, blobs and messages store themselves and return early. The wire type must match
    // the field type, so a repeated scalar needs one key per element and a packed run is a format
    // error.
    static Result ReadField(LoadContext* context, InputBuffer* input, uint32_t wire_type, const FieldDescriptor* field,
                            Message* message, uint32_t depth)
    {
        const bool repeated = field->m_Label == LABEL_REPEATED;
        // Eight bytes hold the largest scalar; size tells how many of them are used and is set by
        // each scalar case.
        uint8_t value[8];
        uint32_t size = 0;
        switch (field->m_Type)
        {
        case TYPE_DOUBLE:
        {
            uint64_t v;
            if (wire_type != WIRE_FIXED64 || !input->ReadFixed64(&v))
                return DDF_RESULT_FORMAT_ERROR;
            memcpy(value, &v, size = 8);
            break;
        }
        case TYPE_FLOAT:
        {
            uint32_t v;
            if (wire_type != WIRE_FIXED32 || !input->ReadFixed32(&v))
                return DDF_RESULT_FORMAT_ERROR;
            memcpy(value, &v, size = 4);
            break;
        }
        case TYPE_INT64:
        case TYPE_UINT64:
        {
            uint64_t v;
            if (wire_type != WIRE_VARINT || !input->ReadVarInt64(&v))
                return DDF_RESULT_FORMAT_ERROR;
            memcpy(value, &v, size = 8);
            break;
        }
        case TYPE_INT32:
        case TYPE_UINT32:
        case TYPE_ENUM:
        {
            uint32_t v;
            // A negative int32 arrives as a ten-byte varint. Keeping the low 32 bits restores it:
            // -1 becomes 0xFFFFFFFF.
            if (wire_type != WIRE_VARINT || !input->ReadVarInt32(&v))
                return DDF_RESULT_FORMAT_ERROR;
            memcpy(value, &v, size = 4);
            break;
        }
        case TYPE_BOOL:
        {
            uint64_t v;
            // Read as 64 bits so that a bit set above the low 32 still counts as true. The slot
            // gets exactly 0 or 1, so an input of 2 is stored as 1.
            if (wire_type != WIRE_VARINT || !input->ReadVarInt64(&v))
                return DDF_RESULT_FORMAT_ERROR;
            value[0] = v != 0 ? 1 : 0;
            size = 1;
            break;
        }
        case TYPE_STRING:
        {
            uint32_t length;
            const char* text;
            if (wire_type != WIRE_LENGTH_DELIMITED || !input->ReadVarInt32(&length) || !input->Read(length, &text))
                return DDF_RESULT_FORMAT_ERROR;
            // The text still points into the input here; StoreText makes the copy that lets the
            // message outlive the caller's buffer.
            StoreText(context, message, field, text, length);
            return DDF_RESULT_OK;
        }
        case TYPE_BYTES:
        {
            dmAssert(field->m_Label != LABEL_REPEATED);
            uint32_t length;
            const char* data;
            if (wire_type != WIRE_LENGTH_DELIMITED || !input->ReadVarInt32(&length) || !input->Read(length, &data))
                return DDF_RESULT_FORMAT_ERROR;
            // A second occurrence replaces the first, as for every single field.
            char* copy = context->AllocBytes(length);
            if (copy)
                memcpy(copy, data, length);
            // The length is stored with the blob because there is no terminator and the data may
            // contain zero bytes.
            message->SetBytes(field, context->Word(copy), length);
            return DDF_RESULT_OK;
        }
        case TYPE_MESSAGE:
            return ReadMessageField(context, input, wire_type, field, message, depth);
        default:
            dmAssert(false);
            return DDF_RESULT_INTERNAL_ERROR;
        }

        if (repeated)
            message->AddScalar(field, value, size);
        else
            message->SetScalar(field, value, size);
        return DDF_RESULT_OK;
    }

    // Whether the message type from refers, through its message fields, to
    // the type target (or is it).
    static bool LeadsTo(const Descriptor* from, const Descriptor* target, const Descriptor** visited, uint32_t* visited_count,
                        uint32_t max_visited)
    {
        // Tested before the visited list, so a type that refers directly to itself is reported at
        // once.
        if (from == target)
            return true;
        // A type already on the list has been searched or is being searched now, so going into it
        // again can add nothing. This also ends the walk on loops that do not pass through target.
        for (uint32_t i = 0; i < *visited_count; ++i)
        {
            if (visited[i] == from)
                return false;
        }
        if (*visited_count == max_visited)
            return true; // too tangled to tell: treat as a cycle
        // Entered before its fields are followed; otherwise two types referring to each other
        // would recurse without end.
        visited[(*visited_count)++] = from;
        for (uint32_t i = 0; i < from->m_FieldCount; ++i)
        {
            const FieldDescriptor* f = &from->m_Fields[i];
            if (f->m_Type == TYPE_MESSAGE && LeadsTo(f->m_MessageDescriptor, target, visited, visited_count, max_visited))
                return true;
        }
        return false;
    }

    // Each question starts with an empty visited list. The list holds 256 types on the stack, and
    // running out of room counts as a cycle, which costs a default but cannot cause endless
    // recursion.
    static bool IsCyclic(const Descriptor* from, const Descriptor* target)
    {
        const uint32_t max_visited = 256;
        const Descriptor* visited[max_visited];
        uint32_t visited_count = 0;
        return LeadsTo(from, target, visited, &visited_count, max_visited);
    }

    static void DoLoadDefaultField(LoadContext* context, Message* message, const FieldDescriptor* field);

    // Fills the defaults of an embedded message that the input left out. One-of, cyclic and
    // required fields are passed over with a warning, and repeated fields silently; they keep what
    // the record already holds. DoLoadDefaultField calls back here for messages inside this one.
    static void LoadNestedDefaults(LoadContext* context, Message* nested, const Descriptor* desc)
    {
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const FieldDescriptor* f = &desc->m_Fields[i];
            if (f->m_OneOfIndex)
                dmLogWarning("Default values for 'oneof' fields are not supported for field %s.%s", desc->m_Name, f->m_Name);
            else if (f->m_Type == TYPE_MESSAGE && IsCyclic(f->m_MessageDescriptor, desc))
                dmLogWarning("Default values for field %s.%s is not supported, cyclic dependencies found", desc->m_Name, f->m_Name);
            else if (f->m_Label == LABEL_REQUIRED)
                dmLogWarning("Invalid message type. Required field (%s) in an optional message.", f->m_Name);
            else if (f->m_Label != LABEL_REPEATED)
                DoLoadDefaultField(context, nested, f);
        }
    }

    // Applies the default of one absent field. It has to run in the dry run as well, because a
    // default text takes room in the block; a field without a default is left as it is.
    static void DoLoadDefaultField(LoadContext* context, Message* message, const FieldDescriptor* field)
    {
        switch (field->m_Type)
        {
        case TYPE_BYTES:
            if (field->m_DefaultValue)
                dmLogWarning("Default values for 'bytes' is not supported");
            return;
        case TYPE_STRING:
            if (field->m_DefaultValue)
                StoreText(context, message, field, field->m_DefaultValue, (uint32_t)strlen(field->m_DefaultValue));
            return;
        case TYPE_MESSAGE:
        {
            // An absent dynamic field stays null: its slot is a pointer, not a
            // record that defaults could be written into.
            if (!field->m_FullyDefined)
                return;
            Message nested = message->SubMessage(field);
            // The record exists inside its parent even when the input has no such message, so its
            // own fields still need their defaults.
            LoadNestedDefaults(context, &nested, field->m_MessageDescriptor);
            return;
        }
        default:
            // For scalars m_DefaultValue points to the raw bytes of the value, not to its text
            // form. An int32 default is the 4 bytes copied into the slot.
            if (field->m_DefaultValue)
                message->SetScalar(field, field->m_DefaultValue, ScalarTypeSize(field->m_Type));
            return;
        }
    }

    // Load pass: fills one record from its range of the input.
    static Result DoLoadMessage(LoadContext* context, InputBuffer* input, const Descriptor* desc, Message* message, uint32_t depth)
    {
        if (depth > DDF_MAX_NESTING_DEPTH)
            return DDF_RESULT_FORMAT_ERROR;
        const uint32_t message_offset = input->Tell();
        const uint32_t field_count = desc->m_FieldCount;

        // Room left in each repeated field's element array.
        uint32_t room[DDF_MAX_FIELDS];
        // One bit per field index, set when the field occurs in the input: index 10 is bit 2 of
        // byte 1.
        uint8_t seen[DDF_MAX_FIELDS / 8] = {0};

        for (uint32_t i = 0; i < field_count; ++i)
        {
            const FieldDescriptor* field = &desc->m_Fields[i];
            if (field->m_Label != LABEL_REPEATED)
                continue;
            uint32_t field_index = i;
            dmAssert(field_index < DDF_MAX_FIELDS);
            // The count comes from CalculateRepeated, which must have walked the same input
            // before. It is 0 for a field without elements.
            room[i] = context->GetArrayCount(message_offset, field->m_Number);
            // Arrays are reserved before any field is read, so elements may arrive interleaved
            // with other fields and still land in one contiguous array.
            message->SetRepeatedBuffer(field, context->AllocRepeated(field, room[i]));
        }

        while (!input->Eof())
        {
            uint32_t number, wire_type, field_index;
            Result r = ReadKey(input, &number, &wire_type);
            if (r != DDF_RESULT_OK)
                return r;
            const FieldDescriptor* field = FindField(desc, number, &field_index);
            if (!field)
            {
                r = SkipField(input, wire_type);
                if (r != DDF_RESULT_OK)
                    return r;
                continue;
            }
            dmAssert(field_index < DDF_MAX_FIELDS);
            // Marked by index, not by field number, because the loop over absent fields below goes
            // by index.
            seen[field_index / 8] |= (uint8_t)(1 << (field_index % 8));

            if (field->m_Label == LABEL_REPEATED)
            {
                // Stops an element from being written past the end of its array should the input
                // hold more than were counted.
                if (room[field_index] == 0)
                    return DDF_RESULT_FORMAT_ERROR;
                --room[field_index];
            }
            if (field->m_OneOfIndex)
                message->SelectOneOf(field);
            r = ReadField(context, input, wire_type, field, message, depth);
            if (r != DDF_RESULT_OK)
                return r;
            // Reached only after the value was read in full; a failed read has already returned.
            if (field->m_OneOfIndex)
                message->SetOneOfIndex(field);
        }

        // Handles the fields that did not occur. One-of fields are left out, as an unset group is
        // valid and has no default; repeated fields match neither branch and stay empty.
        for (uint32_t i = 0; i < field_count; ++i)
        {
            const FieldDescriptor* field = &desc->m_Fields[i];
            if (field->m_OneOfIndex || (i < DDF_MAX_FIELDS && (seen[i / 8] & (1 << (i % 8)))))
                continue;
            if (field->m_Label == LABEL_OPTIONAL)
            {
                DoLoadDefaultField(context, message, field);
            }
            else if (field->m_Label == LABEL_REQUIRED)
            {
                dmLogWarning("Missing required field %s.%s", desc->m_Name, field->m_Name);
                // For a record that is not of fixed layout the dry run already ends here, before a
                // block is allocated.
                return DDF_RESULT_MISSING_REQUIRED;
            }
        }

        // Element arrays are set as real addresses while elements are being added, unlike texts,
        // which go through Word at once. They can become offsets only after the last element; each
        // nested record does this at the end of its own load.
        if (context->GetOptions() & DDF_OPTION_OFFSET_POINTERS)
            message->OffsetRepeatedBuffers(context->GetStart());
        return DDF_RESULT_OK;
    }

    // Tells whether the record, including embedded messages, needs no memory beyond m_Size. One
    // text, blob, repeated field or dynamic record at any level makes the answer false.
    static bool IsFixedLayout(const Descriptor* desc)
    {
        if (desc->m_ContainsDynamicFields)
            return false;
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const FieldDescriptor* f = &desc->m_Fields[i];
            if (f->m_Label == LABEL_REPEATED || f->m_Type == TYPE_STRING || f->m_Type == TYPE_BYTES)
                return false;
            if (f->m_Type == TYPE_MESSAGE && !IsFixedLayout(f->m_MessageDescriptor))
                return false;
        }
        return true;
    }

    // The zero fill matters: a field that is neither in the input nor given a default then reads
    // as 0 or null. Returns null when the allocation fails; the block is released with free.
    static char* AllocBlock(uint64_t size)
    {
        void* block = 0;
        if (posix_memalign(&block, 16, (size_t)size) != 0)
            return 0;
        memset(block, 0, (size_t)size);
        return (char*)block;
    }

    // The plain form stores real pointers and does not report the block size.
    Result LoadMessage(const void* buffer, uint32_t buffer_size, const Descriptor* desc, void** out_message)
    {
        return LoadMessage(buffer, buffer_size, desc, out_message, 0, 0);
    }

    // A fixed-layout record is loaded in a single pass. Otherwise the input is walked three times:
    // to count repeated elements, to measure the block in a dry run, and to write. The last two
    // run the same DoLoadMessage and must make the same allocations in the same order. On failure
    // *out_message is null and *size is 0.
    Result LoadMessage(const void* buffer, uint32_t buffer_size, const Descriptor* desc, void** out_message,
                       uint32_t options, uint32_t* size)
    {
        dmAssert(buffer);
        dmAssert(desc);
        dmAssert(out_message);
        *out_message = 0;
        if (size)
            *size = 0;
        // Only the major revision decides; the minor one is not compared.
        if (desc->m_MajorRevision != 1)
            return DDF_RESULT_VERSION_MISMATCH;

        const char* input_start = (const char*)buffer;

        if (IsFixedLayout(desc))
        {
            // An empty record still gets one byte, since an allocation of size 0 may give null,
            // which would look like a failure. The reported size stays 0.
            const uint32_t block_size = desc->m_Size > 0 ? desc->m_Size : 1;
            char* block = AllocBlock(block_size);
            if (!block)
                return DDF_RESULT_INTERNAL_ERROR;
            LoadContext context(block, block_size, false, options);
            // The record is the first allocation and so sits at the start of the block. That is
            // why the block's address can be returned as the message and later given to free.
            Message message = context.AllocMessage(desc);
            InputBuffer input(input_start, buffer_size);
            Result r = DoLoadMessage(&context, &input, desc, &message, 0);
            if (r != DDF_RESULT_OK)
            {
                free(block);
                return r;
            }
            *out_message = block;
            if (size)
                *size = desc->m_Size;
            return DDF_RESULT_OK;
        }

        // Sizing: count the elements of repeated fields, then run the load
        // pass without memory to measure the block.
        LoadContext context(0, 0, true, options);
        // Takes the root record's share first, as the writing pass does; otherwise the measured
        // size and the later positions would differ.
        Message dry = context.AllocMessage(desc);
        InputBuffer counting(input_start, buffer_size);
        // Must come before the dry run, which asks for the counts to size each array. Every walk
        // uses up its reader, so each gets a new one.
        Result r = CalculateRepeated(&context, &counting, desc, 0);
        if (r != DDF_RESULT_OK)
            return r;
        InputBuffer dry_input(input_start, buffer_size);
        r = DoLoadMessage(&context, &dry_input, desc, &dry, 0);
        if (r != DDF_RESULT_OK)
            return r;

        // Dynamic records follow the main part, and rounding up keeps them 16-byte aligned: a
        // usage of 100 gives (100 + 15) & ~15 = 112.
        const uint64_t main_size = (context.GetMemoryUsage() + 15) & ~(uint64_t)15;
        const uint64_t block_size = main_size + context.GetDynamicSize();
        // Also catches a dry run that overflowed, as its usage then stays just above the limit.
        if (block_size > LoadContext::MAX_BLOCK_SIZE)
            return DDF_RESULT_INTERNAL_ERROR;
        char* block = AllocBlock(block_size);
        if (!block)
            return DDF_RESULT_INTERNAL_ERROR;

        // Switches the same context to writing. The array counts and slot offsets from the dry run
        // are kept, so a new context would not do.
        context.SetMemoryBuffer(block, (uint32_t)main_size);
        Message message = context.AllocMessage(desc);
        InputBuffer input(input_start, buffer_size);
        r = DoLoadMessage(&context, &input, desc, &message, 0);
        if (r != DDF_RESULT_OK)
        {
            // One free is enough even for a half-loaded message, because everything it refers to
            // lies in this block.
            free(block);
            return r;
        }
        *out_message = block;
        // Covers the dynamic records too, not just the main part.
        if (size)
            *size = (uint32_t)block_size;
        return DDF_RESULT_OK;
    }

    // Releases the whole block, so message must be the pointer from LoadMessage and not a nested
    // record. Null is refused by the assert.
    void FreeMessage(void* message)
    {
        dmAssert(message);
        free(message);
    }
}
