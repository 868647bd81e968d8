#ifndef DM_DDF_H
#define DM_DDF_H

// The data-definition message runtime: descriptors, loading, saving and the registry.
// Any thread; descriptors are registered during static initialisation.

#include <stdint.h>

#include "dlib/array.h"
#include "dlib/hash_types.h"

// Data-definition messages: flat in-memory records described by generated
// descriptors, loaded from and saved to the protocol-buffers wire format.

namespace dmDDF
{
    // Field types (the protocol-buffers type numbers).
    enum Type
    {
        TYPE_DOUBLE   = 1,
        TYPE_FLOAT    = 2,
        TYPE_INT64    = 3,
        TYPE_UINT64   = 4,
        TYPE_INT32    = 5,
        TYPE_FIXED64  = 6,
        TYPE_FIXED32  = 7,
        TYPE_BOOL     = 8,
        TYPE_STRING   = 9,
        TYPE_GROUP    = 10,
        TYPE_MESSAGE  = 11,
        TYPE_BYTES    = 12,
        TYPE_UINT32   = 13,
        TYPE_ENUM     = 14,
        TYPE_SFIXED32 = 15,
        TYPE_SFIXED64 = 16,
        TYPE_SINT32   = 17,
        TYPE_SINT64   = 18,
    };

    enum Label
    {
        LABEL_OPTIONAL = 1,
        LABEL_REQUIRED = 2,
        LABEL_REPEATED = 3,
    };

    enum Result
    {
        DDF_RESULT_OK               = 0,
        DDF_RESULT_FORMAT_ERROR     = 2,
        DDF_RESULT_IO_ERROR         = 3,
        DDF_RESULT_VERSION_MISMATCH = 4,
        DDF_RESULT_MISSING_REQUIRED = 5,
        DDF_RESULT_INTERNAL_ERROR   = 1000,
    };

    // Load options (bits).
    enum Options
    {
        // Texts, byte blobs, element arrays and dynamic records are stored as
        // offsets from the start of the block (0 stays null).
        DDF_OPTION_OFFSET_POINTERS = 1 << 0,
    };

    // Most fields a descriptor may have.
    const uint32_t DDF_MAX_FIELDS = 128;

    // Deepest nesting of messages inside messages that a load accepts.
    const uint32_t DDF_MAX_NESTING_DEPTH = 128;

    struct Descriptor;

    struct FieldDescriptor
    {
        const char*       m_Name;
        uint32_t          m_Number : 22;
        uint32_t          m_Type : 6;
        uint32_t          m_Label : 4;
        const Descriptor* m_MessageDescriptor;
        uint32_t          m_Offset;
        const char*       m_DefaultValue;
        uint8_t           m_OneOfIndex : 7;   // 1-based one-of group, 0 for none
        uint8_t           m_FullyDefined : 1; // 0 for a dynamic message field
    };

    struct Descriptor
    {
        uint16_t               m_MajorRevision;
        uint16_t               m_MinorRevision;
        const char*            m_Name;
        HashValue64            m_NameHash;
        uint32_t               m_Size;
        const FieldDescriptor* m_Fields;
        uint8_t                m_FieldCount;
        const uint32_t*        m_OneOfDataOffsets;
        uint8_t                m_OneOfDataOffsetsCount : 7;
        uint8_t                m_ContainsDynamicFields : 1;
        Descriptor*            m_NextDescriptor;
    };

    // Links a generated unit's descriptors into the list of all descriptors;
    // each unit has one static object of this type.
    struct InternalRegisterDescriptor
    {
        InternalRegisterDescriptor(Descriptor** descriptors, uint32_t count);
    };

    // Head of the list of every registered descriptor, most recent first.
    extern Descriptor* g_FirstDescriptor;

    // Indexes the registered descriptors by name hash. Call once at start-up.
    void RegisterAllTypes();

    // The descriptor whose name hashes to hash, or null.
    const Descriptor* GetDescriptorFromHash(HashValue64 hash);

    // Record slot size of a scalar type (fatal for the others).
    uint32_t ScalarTypeSize(uint32_t type);

    const char* ResultToString(Result result);

    // Decodes a wire-format message into one 16-byte aligned block holding the
    // record and everything it refers to. On failure *message is null.
    Result LoadMessage(const void* buffer, uint32_t buffer_size, const Descriptor* desc, void** message);
    Result LoadMessage(const void* buffer, uint32_t buffer_size, const Descriptor* desc, void** message,
                       uint32_t options, uint32_t* size);

    template <typename T>
    Result LoadMessage(const void* buffer, uint32_t buffer_size, T** message)
    {
        return LoadMessage(buffer, buffer_size, T::m_DDFDescriptor, (void**)message);
    }

    void FreeMessage(void* message);

    // Turns the offsets of a record (texts, byte blobs, element arrays and
    // dynamic records, all counted from the start of the record) into
    // pointers, in place.
    void ResolvePointers(const Descriptor* desc, void* message);

    // As above for a record of size bytes that someone else wrote: false,
    // and the record left as it was, when an offset or what it points at
    // (a text and its NUL, a blob, an element array, a record) leaves it.
    bool ResolvePointers(const Descriptor* desc, void* message, uint32_t size);

    // Receives encoded bytes; false refuses them.
    typedef bool (*SaveFunction)(void* context, const void* buffer, uint32_t buffer_size);

    Result DoSaveMessage(const void* message, const Descriptor* desc, void* context, SaveFunction save_function);
    Result SaveMessageToArray(const void* message, const Descriptor* desc, dmArray<uint8_t>& array);
    Result CalculateMessageSize(const void* message, const Descriptor* desc, uint32_t* size);
}

#endif
