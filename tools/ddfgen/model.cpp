// Lays out the record of each message: dynamic fields, offsets, size and
// alignment.

#include "model.h"

#include <algorithm>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/unknown_field_set.h>

namespace ddfgen
{
    // Integer division drops the remainder, so adding align - 1 first lifts a value to the next
    // multiple: 13 with align 8 gives 20 / 8 * 8 = 16, while 16 stays 16. The alignment must not
    // be zero.
    static uint32_t RoundUp(uint32_t value, uint32_t align)
    {
        return (value + align - 1) / align * align;
    }

    // Nested messages come out before the message that encloses them, including the entry messages
    // protobuf creates for map fields.
    static void PostOrder(const pb::Descriptor* message, std::vector<const pb::Descriptor*>* out)
    {
        for (int i = 0; i < message->nested_type_count(); ++i)
            PostOrder(message->nested_type(i), out);
        out->push_back(message);
    }

    // Top-level messages keep their file order, each preceded by its nested ones: A containing B,
    // followed by D, gives B, A, D. The cycle walks start from messages in this order, so it
    // influences which fields become dynamic.
    std::vector<const pb::Descriptor*> Model::Messages(const pb::FileDescriptor* file)
    {
        std::vector<const pb::Descriptor*> out;
        for (int i = 0; i < file->message_type_count(); ++i)
            PostOrder(file->message_type(i), &out);
        return out;
    }

    // The option is looked up by number among the unknown fields, where protobuf keeps custom
    // options that are not linked in as extensions. If it occurs more than once the last value
    // wins, and 0 means it was not given.
    uint32_t RecordAlignOption(const pb::Descriptor* message)
    {
        const pb::MessageOptions& options = message->options();
        const pb::UnknownFieldSet& unknown = options.GetReflection()->GetUnknownFields(options);
        uint32_t align = 0;
        for (int i = 0; i < unknown.field_count(); ++i)
        {
            const pb::UnknownField& f = unknown.field(i);
            if (f.number() == RECORD_ALIGN_OPTION && f.type() == pb::UnknownField::TYPE_VARINT)
                align = (uint32_t)f.varint();
        }
        return align;
    }

    static bool CheckMessage(const pb::Descriptor* message, std::string* error)
    {
        if (message->field_count() > MAX_FIELDS)
        {
            *error = "message " + message->full_name() + ": more than 128 fields";
            return false;
        }
        // The "real" count leaves out the synthetic one-ofs protobuf makes for proto3 optional
        // fields, which are laid out here as ordinary fields.
        if (message->real_oneof_decl_count() > MAX_ONEOFS)
        {
            *error = "message " + message->full_name() + ": more than 127 one-of groups";
            return false;
        }
        uint32_t align = RecordAlignOption(message);
        // Clearing the lowest set bit leaves zero only for 0 and powers of two: 16 & 15 is 0 and
        // passes, 12 & 11 is 8 and is refused. Zero, meaning no option, therefore passes as well.
        if (align & (align - 1))
        {
            *error = "message " + message->full_name() + ": record alignment must be a power of two";
            return false;
        }
        for (int i = 0; i < message->field_count(); ++i)
        {
            const pb::FieldDescriptor* f = message->field(i);
            const std::string where = "field " + f->full_name() + ": ";
            switch (f->type())
            {
            case pb::FieldDescriptor::TYPE_GROUP:
            case pb::FieldDescriptor::TYPE_FIXED32:
            case pb::FieldDescriptor::TYPE_FIXED64:
            case pb::FieldDescriptor::TYPE_SFIXED32:
            case pb::FieldDescriptor::TYPE_SFIXED64:
            case pb::FieldDescriptor::TYPE_SINT32:
            case pb::FieldDescriptor::TYPE_SINT64:
                *error = where + "type " + f->type_name() + " is not supported";
                return false;
            default:
                break;
            }
            if (f->number() > MAX_FIELD_NUMBER)
            {
                *error = where + "field number above 4194303";
                return false;
            }
            if (f->is_repeated() && f->type() == pb::FieldDescriptor::TYPE_BYTES)
            {
                *error = where + "repeated bytes fields are not supported";
                return false;
            }
            // In proto3 repeated numeric fields are packed by default, so this also refuses fields
            // that carry no packed option at all.
            if (f->is_packed())
            {
                *error = where + "packed repeated fields are not supported (declare it [packed = false])";
                return false;
            }
            const pb::OneofDescriptor* oneof = f->real_containing_oneof();
            if (oneof && f->number() > 255)
            {
                // The record keeps the number of the member that is set in one byte.
                *error = where + "one-of members need field numbers below 256";
                return false;
            }
        }
        return true;
    }

    bool Model::Build(const pb::FileDescriptor* file, std::string* error)
    {
        // The dynamic fields must be final before any layout starts. Layout recurses through
        // inline records and caches its results, so an unbroken cycle would recurse without end,
        // and a field marked later would leave a stale size behind.
        if (!Prepare(file, error))
            return false;
        for (const pb::Descriptor* m : Messages(file))
            Layout(m);
        return true;
    }

    bool Model::Prepare(const pb::FileDescriptor* file, std::string* error)
    {
        if (m_Prepared.count(file))
            return true;
        // Recorded before the imports are visited, so a file reached along several import paths is
        // processed once.
        m_Prepared.insert(file);
        // Imports cannot be cyclic, so neither can references across files:
        // every cycle lies inside one file.
        for (int i = 0; i < file->dependency_count(); ++i)
        {
            if (!Prepare(file->dependency(i), error))
                return false;
        }
        // The descriptor.proto that files import to declare custom options has packed fields
        // itself, which CheckMessage would refuse. The file's own imports have already been
        // prepared at this point.
        if (file->package() == "google.protobuf")
            return true;
        for (const pb::Descriptor* m : Messages(file))
        {
            if (!CheckMessage(m, error))
                return false;
        }
        // The order matters: the first walk also follows repeated fields and chooses by position
        // in the cycle, and the second only handles what is still inline afterwards.
        MarkCycles(file);
        BreakInlineCycles(file);
        return true;
    }

    // Depth-first over the message fields of the file, in message order. When
    // a field closes a cycle that has no dynamic field yet, the first
    // non-repeated field along that cycle becomes dynamic.
    void Model::MarkCycles(const pb::FileDescriptor* file)
    {
        // Gray messages are on the current path and black ones are finished; a message missing
        // from the map counts as white.
        enum Color { WHITE, GRAY, BLACK };
        std::map<const pb::Descriptor*, Color> color;
        std::vector<const pb::Descriptor*> nodes;
        // Runs parallel to nodes: edges[i] is the field that leads from nodes[i] to nodes[i + 1].
        // Inside Visit there is thus one node more than there are edges.
        std::vector<const pb::FieldDescriptor*> edges;

        struct Walk
        {
            Model* m_Model;
            const pb::FileDescriptor* m_File;
            std::map<const pb::Descriptor*, Color>& m_Color;
            std::vector<const pb::Descriptor*>& m_Nodes;
            std::vector<const pb::FieldDescriptor*>& m_Edges;

            void Visit(const pb::Descriptor* d)
            {
                m_Color[d] = GRAY;
                m_Nodes.push_back(d);
                for (int i = 0; i < d->field_count(); ++i)
                {
                    const pb::FieldDescriptor* f = d->field(i);
                    if (f->type() != pb::FieldDescriptor::TYPE_MESSAGE || m_Model->m_Dynamic.count(f))
                        continue;
                    const pb::Descriptor* t = f->message_type();
                    // Only fields inside this file are followed, so the choice of dynamic fields
                    // depends on this file alone. A separate run for an importing file reaches the
                    // same choice, and with it the same record sizes.
                    if (t->file() != m_File)
                        continue;
                    Color c = m_Color.count(t) ? m_Color[t] : WHITE;
                    if (c == GRAY)
                    {
                        size_t j = 0;
                        while (m_Nodes[j] != t)
                            ++j;
                        // The cycle starts at the edge leaving t and ends with f. With the path A,
                        // B, C and a field of C that refers to B, j is 1 and the cycle holds the
                        // edge from B to C followed by f. For a message that refers to itself it
                        // holds f alone.
                        std::vector<const pb::FieldDescriptor*> cycle(m_Edges.begin() + j, m_Edges.end());
                        cycle.push_back(f);
                        bool broken = false;
                        for (const pb::FieldDescriptor* e : cycle)
                            broken |= m_Model->m_Dynamic.count(e) != 0;
                        // An edge still on the path may have been marked by an earlier field. If
                        // A.b leads to B, and B has two fields of type A, the first one makes A.b
                        // dynamic and the second finds its cycle already broken.
                        if (broken)
                            continue;
                        for (const pb::FieldDescriptor* e : cycle)
                        {
                            // Repeated fields are passed over because their slot has a fixed size
                            // anyway. A cycle of a repeated and a singular field still gets the
                            // singular one marked, although no inline cycle exists; leaving
                            // repeated fields out of the walk would change record layouts.
                            if (!e->is_repeated())
                            {
                                m_Model->m_Dynamic.insert(e);
                                break;
                            }
                        }
                    }
                    else if (c == WHITE)
                    {
                        m_Edges.push_back(f);
                        Visit(t);
                        m_Edges.pop_back();
                    }
                }
                m_Nodes.pop_back();
                m_Color[d] = BLACK;
            }
        };

        Walk walk = {this, file, color, nodes, edges};
        for (const pb::Descriptor* m : Messages(file))
        {
            // Only Visit adds entries to the map, so presence means the message was already
            // walked.
            if (!color.count(m))
                walk.Visit(m);
        }
    }

    // True when the nested record is stored within its parent, which is exactly when SlotOf asks
    // Layout for the nested size. The two conditions have to stay in step.
    bool Model::IsInline(const pb::FieldDescriptor* f) const
    {
        return f->type() == pb::FieldDescriptor::TYPE_MESSAGE && !f->is_repeated() && !m_Dynamic.count(f);
    }

    // Records hold inline nested records, so the inline references must not
    // form a cycle. The walk above breaks every cycle it meets; this one
    // makes sure no other remains.
    void Model::BreakInlineCycles(const pb::FileDescriptor* file)
    {
        const std::vector<const pb::Descriptor*> messages = Messages(file);
        // Each pass finds one field that closes an inline cycle, marks it and starts afresh with
        // empty colors. For example, A has fields b and c of types B and C, B has a C, and C has
        // an A. MarkCycles makes A.b dynamic and then skips A.c because C is black, so the cycle
        // through A.c and C.a remains; the first pass here marks C.a.
        for (;;)
        {
            enum Color { WHITE, GRAY, BLACK };
            std::map<const pb::Descriptor*, Color> color;
            const pb::FieldDescriptor* back = 0;

            struct Walk
            {
                const Model* m_Model;
                const pb::FileDescriptor* m_File;
                std::map<const pb::Descriptor*, Color>& m_Color;
                // A reference to the caller's pointer, so that setting it stops the field loops of
                // all active Visit calls and the loop over the messages.
                const pb::FieldDescriptor*& m_Back;

                void Visit(const pb::Descriptor* d)
                {
                    m_Color[d] = GRAY;
                    for (int i = 0; i < d->field_count() && !m_Back; ++i)
                    {
                        const pb::FieldDescriptor* f = d->field(i);
                        if (!m_Model->IsInline(f) || f->message_type()->file() != m_File)
                            continue;
                        const pb::Descriptor* t = f->message_type();
                        Color c = m_Color.count(t) ? m_Color[t] : WHITE;
                        if (c == GRAY)
                            m_Back = f;
                        else if (c == WHITE)
                            Visit(t);
                    }
                    m_Color[d] = BLACK;
                }
            };

            Walk walk = {this, file, color, back};
            for (const pb::Descriptor* m : messages)
            {
                if (!color.count(m) && !back)
                    walk.Visit(m);
            }
            // A complete depth-first walk meets a gray message if there is any cycle, so a pass
            // that finds none proves the inline references acyclic.
            if (!back)
                return;
            // The field was inline and hence not yet in the set. Every pass therefore adds a new
            // one, and the loop ends.
            m_Dynamic.insert(back);
        }
    }

    // Gives the space a field takes in the record. Repeated fields are handled first, so a
    // repeated message never needs the layout of its element type.
    void Model::SlotOf(const pb::FieldDescriptor* f, uint32_t* size, uint32_t* align)
    {
        if (f->is_repeated())
        {
            *size = 16;
            *align = 8;
            return;
        }
        switch (f->type())
        {
        case pb::FieldDescriptor::TYPE_MESSAGE:
            if (m_Dynamic.count(f))
            {
                *size = 8;
                *align = 8;
            }
            else
            {
                // Layout and SlotOf call each other here, to the depth of the inline nesting. This
                // ends only because Prepare has removed the inline cycles.
                const MessageInfo& nested = Layout(f->message_type());
                *size = nested.m_Size;
                *align = nested.m_Align;
            }
            return;
        case pb::FieldDescriptor::TYPE_BYTES:
            *size = 16;
            *align = 8;
            return;
        case pb::FieldDescriptor::TYPE_STRING:
        case pb::FieldDescriptor::TYPE_DOUBLE:
        case pb::FieldDescriptor::TYPE_INT64:
        case pb::FieldDescriptor::TYPE_UINT64:
            *size = 8;
            *align = 8;
            return;
        case pb::FieldDescriptor::TYPE_BOOL:
            *size = 1;
            *align = 1;
            return;
        // A newly supported type that is not 4 bytes wide needs a case of its own: fixed64, which
        // CheckMessage refuses, would get 4 bytes here.
        default: // float, int32, uint32, enum
            *size = 4;
            *align = 4;
            return;
        }
    }

    // Places fields in declaration order, without reordering to save padding. A uint32, a uint64
    // and a bool land at offsets 0, 8 and 16; the end at 17 is rounded up to a size of 24 with
    // alignment 8. Results are cached, and the returned reference stays valid while other messages
    // are added to the map.
    const MessageInfo& Model::Layout(const pb::Descriptor* message)
    {
        std::map<const pb::Descriptor*, MessageInfo>::iterator it = m_Messages.find(message);
        if (it != m_Messages.end())
            return it->second;

        MessageInfo info;
        info.m_Message = message;
        info.m_ExplicitAlign = RecordAlignOption(message);
        // The option sets a minimum: a field with a stricter alignment still raises it.
        info.m_Align = info.m_ExplicitAlign > 1 ? info.m_ExplicitAlign : 1;
        info.m_HasDynamic = false;

        uint32_t offset = 0;
        const int n = message->field_count();
        for (int i = 0; i < n;)
        {
            const pb::FieldDescriptor* f = message->field(i);
            const pb::OneofDescriptor* oneof = f->real_containing_oneof();
            if (!oneof)
            {
                uint32_t size, align;
                SlotOf(f, &size, &align);
                offset = RoundUp(offset, align);
                // The 0 marks a field outside any one-of group. Both branches append in
                // declaration order, so m_Fields[i] describes message->field(i).
                FieldInfo fi = {f, offset, 0, m_Dynamic.count(f) != 0};
                info.m_Fields.push_back(fi);
                info.m_HasDynamic |= fi.m_Dynamic;
                info.m_Align = std::max(info.m_Align, align);
                offset += size;
                ++i;
                continue;
            }

            // A one-of group: its members share a union, followed by the byte
            // that holds the number of the member that is set.
            int end = i;
            uint32_t union_size = 0, union_align = 1;
            // Relies on protobuf's rule that the members of a one-of are declared consecutively.
            // The field at i is itself a member, so at least one is consumed.
            while (end < n && message->field(end)->real_containing_oneof() == oneof)
            {
                uint32_t size, align;
                SlotOf(message->field(end), &size, &align);
                union_size = std::max(union_size, size);
                union_align = std::max(union_align, align);
                ++end;
            }
            // Padded as a C++ union would be. With a string (size 8, align 8) and an inline record
            // (size 12, align 4) the union takes 16 bytes; if the previous field ended at 4, it
            // starts at 8, its byte is at 24 and the next field may start at 25.
            union_size = RoundUp(union_size, union_align);
            offset = RoundUp(offset, union_align);
            OneOfInfo oi = {oneof, offset, union_size, offset + union_size};
            info.m_OneOfs.push_back(oi);
            for (; i < end; ++i)
            {
                const pb::FieldDescriptor* member = message->field(i);
                // The group was appended just above, so its index counts from 1 and stays distinct
                // from the 0 of ordinary fields. All members share the union's offset.
                FieldInfo fi = {member, offset, (uint32_t)info.m_OneOfs.size(), m_Dynamic.count(member) != 0};
                info.m_Fields.push_back(fi);
                info.m_HasDynamic |= fi.m_Dynamic;
            }
            info.m_Align = std::max(info.m_Align, union_align);
            offset = oi.m_DataOffset + 1;
        }
        // Rounding the size keeps every element aligned when records are stored back to back.
        info.m_Size = RoundUp(offset, info.m_Align);
        // Only a message without fields gets here with 0. It takes its alignment as size, so 1 by
        // default or 16 with an alignment option of 16, in line with C++ objects never having size
        // zero.
        if (info.m_Size == 0)
            info.m_Size = info.m_Align;
        return m_Messages[message] = info;
    }

    // Looks up without computing, and at() throws for a message that was not laid out. Build
    // covers the messages of its file and those reached through inline fields; an imported message
    // used only by repeated or dynamic fields is not among them.
    const MessageInfo& Model::Get(const pb::Descriptor* message) const
    {
        return m_Messages.at(message);
    }
}
