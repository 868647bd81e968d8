// Saving of flat records as wire-format messages. Any thread.

#include <string.h>

#include "dlib/dm_assert.h"

#include "ddf.h"
#include "ddf_message.h"
#include "ddf_outputstream.h"

namespace dmDDF
{
    // Walks a record by its descriptor and writes it as a wire-format message. ForEachElement
    // drives two passes: one adds up encoded sizes, the other writes. Nested messages need both,
    // because their length goes out before their content. The two passes must agree byte for byte,
    // so a change in WriteElement needs its match in ElementSizeOnWire. Records must hold real
    // pointers: one that stores offsets has to go through ResolvePointers first.
    enum WireType
    {
        WIRE_VARINT           = 0,
        WIRE_FIXED64          = 1,
        WIRE_LENGTH_DELIMITED = 2,
        WIRE_FIXED32          = 5,
    };

    // Sizes are added up in 64 bits and compared with this limit, because lengths are handed on as
    // 32-bit values.
    static const uint64_t MAX_MESSAGE_SIZE = 0xffffffffu;

    // Copies the bytes out, so p needs no particular alignment for T.
    template <typename T>
    static T Read(const char* p)
    {
        T value;
        memcpy(&value, p, sizeof(value));
        return value;
    }

    // Calls visit(field, element) for every element the encoding holds, in
    // descriptor order: every single field (one-of members only when set) and
    // each element of repeated fields.
    template <typename Visit>
    static Result ForEachElement(const char* record, const Descriptor* desc, Visit visit)
    {
        for (uint32_t i = 0; i < desc->m_FieldCount; ++i)
        {
            const FieldDescriptor* field = &desc->m_Fields[i];
            if (field->m_OneOfIndex)
            {
                // The selector byte holds the number of the member that is set. The others are
                // skipped because their shared slot holds a value of another type.
                uint8_t selected = (uint8_t)record[desc->m_OneOfDataOffsets[field->m_OneOfIndex - 1]];
                if (selected != (uint8_t)field->m_Number)
                    continue;
            }
            const char* slot = record + field->m_Offset;
            Result r = DDF_RESULT_OK;
            if (field->m_Label == LABEL_REPEATED)
            {
                // A bytes value needs a pointer and a length, and ElementSize has no case for such
                // a pair.
                dmAssert(field->m_Type != TYPE_BYTES);
                const char* array = Read<const char*>(slot);
                const uint32_t count = Read<uint32_t>(slot + sizeof(void*));
                const uint32_t element_size = ElementSize(field);
                // The first result other than OK ends the loop, and the check after it ends the
                // whole walk.
                for (uint32_t e = 0; e < count && r == DDF_RESULT_OK; ++e)
                    r = visit(field, array + (size_t)e * element_size);
            }
            else
            {
                r = visit(field, slot);
            }
            if (r != DDF_RESULT_OK)
                return r;
        }
        return DDF_RESULT_OK;
    }

    // The nested record of a message element, or null for an absent dynamic field.
    static const char* NestedRecord(const FieldDescriptor* field, const char* element)
    {
        // Only a single field can hold a pointer here. Elements of a repeated field are whole
        // records in the array, so the flag must not be consulted for them.
        if (field->m_Label != LABEL_REPEATED && !field->m_FullyDefined)
            return Read<const char*>(element);
        return element;
    }

    static Result MessageSize(const char* record, const Descriptor* desc, uint64_t* size_out);

    // Gives tag plus payload, including the length prefix where there is one. Field 1 with the
    // text "abc" takes 1 + 1 + 3 = 5 bytes. The tag is measured without its wire type, which fills
    // the three low bits and cannot change the length.
    static Result ElementSizeOnWire(const FieldDescriptor* field, const char* element, uint64_t* size)
    {
        uint64_t value = 0;
        switch (field->m_Type)
        {
        case TYPE_DOUBLE: value = 8; break;
        case TYPE_FLOAT:  value = 4; break;
        case TYPE_BOOL:   value = 1; break;
        case TYPE_INT64:
        case TYPE_UINT64: value = VarIntSize(Read<uint64_t>(element)); break;
        // Sign-extended as in WriteVarInt32SignExtended, so a negative value counts ten bytes.
        case TYPE_INT32:  value = VarIntSize((uint64_t)(int64_t)Read<int32_t>(element)); break;
        case TYPE_UINT32:
        case TYPE_ENUM:   value = VarIntSize(Read<uint32_t>(element)); break;
        case TYPE_STRING:
        {
            const char* text = Read<const char*>(element);
            // A null text counts as empty, which matches WriteString: a tag and a zero length are
            // still written.
            uint64_t length = text ? strlen(text) : 0;
            value = VarIntSize(length) + length;
            break;
        }
        case TYPE_BYTES:
        {
            uint64_t length = Read<uint32_t>(element + sizeof(void*));
            value = VarIntSize(length) + length;
            break;
        }
        case TYPE_MESSAGE:
        {
            const char* nested = NestedRecord(field, element);
            // An absent record adds nothing, not even a tag, just as SaveNested writes nothing for
            // it.
            if (!nested)
            {
                *size = 0;
                return DDF_RESULT_OK;
            }
            Result r = MessageSize(nested, field->m_MessageDescriptor, &value);
            if (r != DDF_RESULT_OK)
                return r;
            // The prefix is measured from the content size alone: 200 bytes of content need a
            // 2-byte prefix, giving 202 before the tag.
            value += VarIntSize(value);
            break;
        }
        default:
            dmAssert(false);
        }
        *size = VarIntSize((uint64_t)field->m_Number << 3) + value;
        return DDF_RESULT_OK;
    }

    // Calls itself through ElementSizeOnWire for nested records, so the limit holds at each level
    // of nesting.
    static Result MessageSize(const char* record, const Descriptor* desc, uint64_t* size_out)
    {
        uint64_t total = 0;
        Result r = ForEachElement(record, desc, [&total](const FieldDescriptor* field, const char* element) {
            uint64_t size;
            Result r = ElementSizeOnWire(field, element, &size);
            if (r != DDF_RESULT_OK)
                return r;
            total += size;
            // Checked after each element, so the walk stops as soon as the limit is passed.
            return total > MAX_MESSAGE_SIZE ? DDF_RESULT_INTERNAL_ERROR : DDF_RESULT_OK;
        });
        *size_out = total;
        return r;
    }

    // On failure the size is set to 0, so a partial total never reaches the caller.
    Result CalculateMessageSize(const void* message, const Descriptor* desc, uint32_t* size)
    {
        uint64_t total = 0;
        Result r = MessageSize((const char*)message, desc, &total);
        *size = r == DDF_RESULT_OK ? (uint32_t)total : 0;
        return r;
    }

    static Result SaveRecord(OutputStream* stream, const char* record, const Descriptor* desc);

    // The content is walked once here to get its length and again to write it. A record that is
    // nested deeper is therefore measured again at each level above it.
    static Result SaveNested(OutputStream* stream, const FieldDescriptor* field, const char* element)
    {
        const char* nested = NestedRecord(field, element);
        if (!nested)
            return DDF_RESULT_OK;
        uint64_t size;
        Result r = MessageSize(nested, field->m_MessageDescriptor, &size);
        if (r != DDF_RESULT_OK)
            return r;
        // MessageSize has succeeded, so the size is within the 32-bit limit and the cast loses
        // nothing.
        if (!stream->WriteTag(field->m_Number, WIRE_LENGTH_DELIMITED) || !stream->WriteVarInt32((uint32_t)size))
            return DDF_RESULT_IO_ERROR;
        return SaveRecord(stream, nested, field->m_MessageDescriptor);
    }

    // Handles everything except messages, which SaveRecord sends to SaveNested. The tag goes out
    // first, and && skips the value if the tag was refused.
    static bool WriteElement(OutputStream* stream, const FieldDescriptor* field, const char* element)
    {
        const uint32_t number = field->m_Number;
        switch (field->m_Type)
        {
        case TYPE_DOUBLE:
            return stream->WriteTag(number, WIRE_FIXED64) && stream->WriteDouble(Read<double>(element));
        case TYPE_FLOAT:
            return stream->WriteTag(number, WIRE_FIXED32) && stream->WriteFloat(Read<float>(element));
        case TYPE_INT64:
        case TYPE_UINT64:
            // Signed values are read as unsigned with the same bits, so a negative int64 takes ten
            // bytes.
            return stream->WriteTag(number, WIRE_VARINT) && stream->WriteVarInt64(Read<uint64_t>(element));
        case TYPE_INT32:
            return stream->WriteTag(number, WIRE_VARINT) && stream->WriteVarInt32SignExtended(Read<int32_t>(element));
        case TYPE_BOOL:
            return stream->WriteTag(number, WIRE_VARINT) && stream->WriteBool(Read<uint8_t>(element));
        case TYPE_UINT32:
        case TYPE_ENUM:
            return stream->WriteTag(number, WIRE_VARINT) && stream->WriteVarInt32(Read<uint32_t>(element));
        case TYPE_STRING:
            return stream->WriteTag(number, WIRE_LENGTH_DELIMITED) && stream->WriteString(Read<const char*>(element));
        case TYPE_BYTES:
        {
            const uint32_t size = Read<uint32_t>(element + sizeof(void*));
            return stream->WriteTag(number, WIRE_LENGTH_DELIMITED) && stream->WriteVarInt32(size) &&
                   stream->Write(Read<const char*>(element), size);
        }
        default:
            dmAssert(false);
            return false;
        }
    }

    // A refused write becomes DDF_RESULT_IO_ERROR and ends the walk; bytes already handed over are
    // not taken back.
    static Result SaveRecord(OutputStream* stream, const char* record, const Descriptor* desc)
    {
        return ForEachElement(record, desc, [stream](const FieldDescriptor* field, const char* element) {
            if (field->m_Type == TYPE_MESSAGE)
                return SaveNested(stream, field, element);
            return WriteElement(stream, field, element) ? DDF_RESULT_OK : DDF_RESULT_IO_ERROR;
        });
    }

    // The top-level message gets neither tag nor length, so whoever stores it must keep its size.
    Result DoSaveMessage(const void* message, const Descriptor* desc, void* context, SaveFunction save_function)
    {
        OutputStream stream(save_function, context);
        return SaveRecord(&stream, (const char*)message, desc);
    }

    // Save function that appends to the dmArray passed as context. The array does not grow by
    // itself on a push, so room is made first.
    static bool ArraySaveFunction(void* context, const void* buffer, uint32_t buffer_size)
    {
        dmArray<uint8_t>* array = (dmArray<uint8_t>*)context;
        if (array->Remaining() < buffer_size)
        {
            const uint64_t needed = (uint64_t)array->Size() + buffer_size;
            if (needed > 0xffffffffu)
                return false;
            const uint64_t capacity = array->Capacity();
            // Growing by half keeps reallocations rare over many small writes. A full array of
            // 1024 goes to 1536, or straight to 5000 if that much is needed.
            uint64_t grown = capacity < 1024 ? 1024 : capacity + capacity / 2;
            if (grown < needed)
                grown = needed;
            // Growing by half can pass the 32-bit range even when the needed size does not, so the
            // capacity is capped; needed was checked above and still fits.
            if (grown > 0xffffffffu)
                grown = 0xffffffffu;
            array->SetCapacity((uint32_t)grown);
        }
        // Empty texts and blobs arrive with length 0, and the pointer of an empty blob may be
        // null, so nothing is pushed for them.
        if (buffer_size > 0)
            array->PushArray((const uint8_t*)buffer, buffer_size);
        return true;
    }

    // Replaces the array's content. If saving fails, the array keeps what was written up to then,
    // so check the result before using it.
    Result SaveMessageToArray(const void* message, const Descriptor* desc, dmArray<uint8_t>& array)
    {
        array.SetSize(0);
        return DoSaveMessage(message, desc, &array, ArraySaveFunction);
    }
}
