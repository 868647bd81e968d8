#ifndef DDFGEN_MODEL_H
#define DDFGEN_MODEL_H

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

// The record layout of each message: which fields are dynamic, the offset
// of every field and one-of group, the record's size and alignment.

namespace ddfgen
{
    namespace pb = google::protobuf;

    // Most fields a message may have, and the widest field number.
    const int MAX_FIELDS = 128;
    const int MAX_FIELD_NUMBER = (1 << 22) - 1;
    const int MAX_ONEOFS = 127;

    // Field number of the message option that raises a record's alignment.
    const int RECORD_ALIGN_OPTION = 50100;

    struct FieldInfo
    {
        const pb::FieldDescriptor* m_Field;
        uint32_t m_Offset;
        uint32_t m_OneOfIndex; // 1-based one-of group, 0 for none
        bool     m_Dynamic;
    };

    struct OneOfInfo
    {
        const pb::OneofDescriptor* m_OneOf;
        uint32_t m_UnionOffset;
        uint32_t m_UnionSize;
        uint32_t m_DataOffset;
    };

    struct MessageInfo
    {
        const pb::Descriptor*  m_Message;
        std::vector<FieldInfo> m_Fields;
        std::vector<OneOfInfo> m_OneOfs;
        uint32_t m_Size;
        uint32_t m_Align;
        uint32_t m_ExplicitAlign; // from the record-align option, 0 when absent
        bool     m_HasDynamic;
    };

    class Model
    {
    public:
        // Checks the file and everything it imports and lays out their
        // messages. On failure, error names the offending field.
        bool Build(const pb::FileDescriptor* file, std::string* error);

        const MessageInfo& Get(const pb::Descriptor* message) const;

        // The messages of a file, nested types before their parent, in
        // declaration order otherwise.
        static std::vector<const pb::Descriptor*> Messages(const pb::FileDescriptor* file);

    private:
        bool Prepare(const pb::FileDescriptor* file, std::string* error);
        void MarkCycles(const pb::FileDescriptor* file);
        void BreakInlineCycles(const pb::FileDescriptor* file);
        bool IsInline(const pb::FieldDescriptor* field) const;
        const MessageInfo& Layout(const pb::Descriptor* message);
        void SlotOf(const pb::FieldDescriptor* field, uint32_t* size, uint32_t* align);

        std::set<const pb::FileDescriptor*> m_Prepared;
        std::set<const pb::FieldDescriptor*> m_Dynamic;
        std::map<const pb::Descriptor*, MessageInfo> m_Messages;
    };

    // The explicit record alignment of a message (0 when not given).
    uint32_t RecordAlignOption(const pb::Descriptor* message);
}

#endif
