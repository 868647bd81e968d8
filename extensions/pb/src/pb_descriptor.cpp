// FileDescriptorSet bytes read into types.
#include <string.h>

#include "pb_state.h"
#include "pb_wire.h"

namespace dmPb
{
    namespace
    {
        // Caps how deep ReadMessage may recurse, so input with endless nesting fails to load
        // instead of exhausting the call stack. Skip gets the same limit.
        const int MAX_NESTING = 64;

        // Indexed by the type number stored in a field descriptor. Those numbers start at 1, so
        // the empty slot 0 keeps the rest aligned: 1 is double, 18 is sint64. Order matters here,
        // since TypeName and TypeByName both rely on it.
        const char* const TYPE_NAMES[] = {"",       "double", "float",   "int64",   "uint64", "int32", "fixed64",
                                          "fixed32", "bool",   "string",  "group",   "message", "bytes", "uint32",
                                          "enum",   "sfixed32", "sfixed64", "sint32", "sint64"};
        const int32_t TYPE_COUNT = sizeof(TYPE_NAMES) / sizeof(TYPE_NAMES[0]);

        // Calls field(number, wire_type, slice) for each field of a message;
        // the callback reads the value. False on broken bytes.
        template <typename F>
        bool EachField(Slice* in, F field)
        {
            while (!in->AtEnd())
            {
                // A tag packs the field number above three bits of wire type: 26 gives number 3
                // (26 >> 3) and wire type 2 (26 & 7). Number 0 and numbers above 2^29 - 1 are not
                // legal in protobuf, and the check also makes the cast to 32 bits lossless.
                uint64_t tag = 0;
                if (!in->ReadVarint(&tag) || (tag >> 3) == 0 || (tag >> 3) > 0x1fffffff)
                    return false;
                // The callback has to consume exactly the value, even for fields it ignores, or
                // the next round would take value bytes for a tag.
                if (!field((uint32_t)(tag >> 3), (uint32_t)(tag & 7), in))
                    return false;
            }
            return true;
        }

        // Replaces what out held, so when a field occurs twice the last one wins, as protobuf asks
        // for singular fields.
        bool ReadString(uint32_t wire_type, Slice* in, std::string* out)
        {
            Slice part;
            if (wire_type != WIRE_BYTES || !in->ReadBytes(&part))
                return false;
            out->assign((const char*)part.m_Data, part.m_Size);
            return true;
        }

        bool ReadInt(uint32_t wire_type, Slice* in, int32_t* out)
        {
            // Negative int32 values travel as varints sign-extended to 64 bits, so keeping the low
            // 32 bits restores them: 0xFFFFFFFFFFFFFFFF becomes -1.
            uint64_t value = 0;
            if (wire_type != WIRE_VARINT || !in->ReadVarint(&value))
                return false;
            *out = (int32_t)value;
            return true;
        }

        // The bool at field number of an options message; present tells
        // whether it was there.
        bool ReadOptionFlag(uint32_t wire_type, Slice* in, uint32_t number, bool* flag, bool* present)
        {
            Slice part;
            if (wire_type != WIRE_BYTES || !in->ReadBytes(&part))
                return false;
            // Both outputs stay untouched when the option is missing, so the caller's initial
            // values count. That lets ReadField tell an explicit false from no option at all.
            return EachField(&part, [&](uint32_t n, uint32_t w, Slice* s) {
                if (n == number && w == WIRE_VARINT)
                {
                    uint64_t v = 0;
                    if (!s->ReadVarint(&v))
                        return false;
                    *flag = v != 0;
                    *present = true;
                    return true;
                }
                return s->Skip(w, MAX_NESTING);
            });
        }

        // Names carry a leading dot: an empty scope gives ".Msg", scope ".pkg" gives ".pkg.Msg".
        // FindType builds its keys in the same form.
        std::string Qualify(const std::string& scope, const std::string& name)
        {
            return scope + "." + name;
        }

        bool ReadField(Slice* in, Field* field, bool proto3)
        {
            // The packed option may arrive before the label or the type, so it is only noted here
            // and resolved once the whole descriptor has been read.
            bool has_packed = false, packed = false;
            bool ok = EachField(in, [&](uint32_t n, uint32_t w, Slice* s) {
                switch (n)
                {
                case 1: return ReadString(w, s, &field->m_Name);
                case 3: return ReadInt(w, s, &field->m_Number);
                case 4: return ReadInt(w, s, &field->m_Label);
                case 5: return ReadInt(w, s, &field->m_Type);
                case 6: return ReadString(w, s, &field->m_TypeName);
                case 7: return ReadString(w, s, &field->m_DefaultValue);
                case 8: return ReadOptionFlag(w, s, 2, &packed, &has_packed);
                default: return s->Skip(w, MAX_NESTING);
                }
            });
            // Name, number and type are required. The upper bound on the type keeps it a valid
            // index into TYPE_NAMES.
            if (!ok || field->m_Name.empty() || field->m_Number <= 0 || field->m_Type <= 0 || field->m_Type >= TYPE_COUNT)
                return false;
            // Enums count as scalar here, because they are varints on the wire and can be packed.
            const bool scalar = field->m_Type != TYPE_STRING && field->m_Type != TYPE_BYTES &&
                                field->m_Type != TYPE_MESSAGE && field->m_Type != TYPE_GROUP;
            // An explicit option beats the syntax default. A repeated int32 without the option is
            // packed in proto3 and unpacked otherwise; with packed=false it is unpacked in both.
            field->m_Packed = field->m_Label == LABEL_REPEATED && scalar && (has_packed ? packed : proto3);
            return true;
        }

        bool ReadEnum(State* state, Slice* in, const std::string& scope)
        {
            Type type;
            type.m_IsEnum = true;
            bool ok = EachField(in, [&](uint32_t n, uint32_t w, Slice* s) {
                if (n == 1)
                    return ReadString(w, s, &type.m_Basename);
                if (n != 2)
                    return s->Skip(w, MAX_NESTING);
                Slice part;
                if (w != WIRE_BYTES || !s->ReadBytes(&part))
                    return false;
                std::string name;
                int32_t number = 0;
                if (!EachField(&part, [&](uint32_t vn, uint32_t vw, Slice* vs) {
                        if (vn == 1)
                            return ReadString(vw, vs, &name);
                        if (vn == 2)
                            return ReadInt(vw, vs, &number);
                        return vs->Skip(vw, MAX_NESTING);
                    }))
                    return false;
                // Has to run before the value is stored below, since the empty map is what marks
                // the first value in declaration order.
                if (type.m_EnumValues.empty())
                    type.m_FirstEnumName = name;
                type.m_EnumValues[name] = number;
                // Unlike the assignment above, insert leaves an existing entry alone. With aliases
                // A = 1 and B = 1, both names map to 1, but number 1 keeps the name A.
                type.m_EnumNames.insert(std::make_pair(number, name));
                return true;
            });
            if (!ok || type.m_Basename.empty())
                return false;
            type.m_Name = Qualify(scope, type.m_Basename);
            state->m_Types[type.m_Name] = type;
            return true;
        }

        bool ReadMessage(State* state, Slice* in, const std::string& scope, bool proto3, int depth)
        {
            // Top-level messages start at depth 0, so depth 64 is the last one accepted.
            if (depth > MAX_NESTING)
                return false;
            Type type;
            bool map_option = false;
            // Submessages are set aside as slices because fields may come in any order: nested
            // types need this message's full name as their scope, and that is known only after the
            // whole message has been walked.
            std::vector<Slice> nested, enums, fields;
            bool ok = EachField(in, [&](uint32_t n, uint32_t w, Slice* s) {
                Slice part;
                switch (n)
                {
                case 1: return ReadString(w, s, &type.m_Basename);
                case 2: if (w != WIRE_BYTES || !s->ReadBytes(&part)) return false; fields.push_back(part); return true;
                case 3: if (w != WIRE_BYTES || !s->ReadBytes(&part)) return false; nested.push_back(part); return true;
                case 4: if (w != WIRE_BYTES || !s->ReadBytes(&part)) return false; enums.push_back(part); return true;
                case 7: return ReadOptionFlag(w, s, 7, &type.m_IsMap, &map_option);
                default: return s->Skip(w, MAX_NESTING);
                }
            });
            if (!ok || type.m_Basename.empty())
                return false;
            type.m_Name = Qualify(scope, type.m_Basename);
            for (Slice& f : fields)
            {
                Field field;
                if (!ReadField(&f, &field, proto3))
                    return false;
                // Taken before push_back, so the size is the index the new field is about to get.
                // An index, unlike a pointer, survives both the growth of m_Fields and the copy of
                // type into the state.
                type.m_ByNumber[field.m_Number] = type.m_Fields.size();
                type.m_Fields.push_back(field);
            }
            for (Slice& e : enums)
                if (!ReadEnum(state, &e, type.m_Name))
                    return false;
            for (Slice& m : nested)
                if (!ReadMessage(state, &m, type.m_Name, proto3, depth + 1))
                    return false;
            // Nested types are already in the state by now, and they stay there if a later part
            // fails. Field type names are kept as text and not looked up, so types may refer to
            // others that are read later.
            state->m_Types[type.m_Name] = type;
            return true;
        }

        bool ReadFile(State* state, Slice* in)
        {
            std::string package, syntax;
            // Messages wait until the loop ends because the syntax, field 12, is normally written
            // after them, and it decides the packed default of their fields.
            std::vector<Slice> messages, enums;
            bool ok = EachField(in, [&](uint32_t n, uint32_t w, Slice* s) {
                Slice part;
                switch (n)
                {
                case 2: return ReadString(w, s, &package);
                case 4: if (w != WIRE_BYTES || !s->ReadBytes(&part)) return false; messages.push_back(part); return true;
                case 5: if (w != WIRE_BYTES || !s->ReadBytes(&part)) return false; enums.push_back(part); return true;
                case 12: return ReadString(w, s, &syntax);
                default: return s->Skip(w, MAX_NESTING);
                }
            });
            if (!ok)
                return false;
            // Without a package the scope stays empty, so Qualify does not produce a double dot.
            const std::string scope = package.empty() ? "" : "." + package;
            // A missing syntax field means proto2, so it leaves proto3 false.
            const bool proto3 = syntax == "proto3";
            for (Slice& e : enums)
                if (!ReadEnum(state, &e, scope))
                    return false;
            for (Slice& m : messages)
                if (!ReadMessage(state, &m, scope, proto3, 0))
                    return false;
            return true;
        }
    }

    // Reads one entry at a time and stops at the first broken one. Empty input succeeds with pos
    // 0. On failure, types from earlier entries remain in state.
    bool LoadDescriptorSet(State* state, const void* data, size_t size, size_t* pos)
    {
        Slice in = MakeSlice(data, size);
        bool ok = true;
        while (ok && !in.AtEnd())
        {
            const size_t start = in.m_Pos;
            uint64_t tag = 0;
            Slice file;
            ok = in.ReadVarint(&tag);
            // Field 1 with wire type 2, tag value 10, holds one file; other fields are skipped.
            if (ok && tag == ((1u << 3) | WIRE_BYTES))
                ok = in.ReadBytes(&file) && ReadFile(state, &file);
            else if (ok)
                ok = (tag >> 3) != 0 && in.Skip((uint32_t)(tag & 7), MAX_NESTING);
            // Rewinds to the tag of the entry that failed, so pos tells the caller where that
            // entry begins and not where reading gave up.
            if (!ok)
                in.m_Pos = start;
        }
        *pos = in.m_Pos;
        return ok;
    }

    bool AddNewTypes(State* state, State* from, std::string* clash)
    {
        // Checks every name before inserting anything, so a clash leaves both states as they were.
        for (const auto& entry : from->m_Types)
        {
            if (state->m_Types.count(entry.first))
            {
                *clash = entry.first;
                return false;
            }
        }
        state->m_Types.insert(from->m_Types.begin(), from->m_Types.end());
        from->m_Types.clear();
        return true;
    }

    const Type* FindType(const State* state, const char* name)
    {
        // Accepts "pkg.Msg" and ".pkg.Msg" alike. The result points into the map and stays valid
        // while other types are added, because std::map does not move its elements.
        std::string full = name[0] == '.' ? name : std::string(".") + name;
        std::map<std::string, Type>::const_iterator it = state->m_Types.find(full);
        return it != state->m_Types.end() ? &it->second : 0;
    }

    const Field* FindField(const Type* type, int32_t number)
    {
        std::map<int32_t, size_t>::const_iterator it = type->m_ByNumber.find(number);
        return it != type->m_ByNumber.end() ? &type->m_Fields[it->second] : 0;
    }

    const Field* FindField(const Type* type, const char* name)
    {
        // A linear scan, since only numbers are indexed; if names repeat, the first declared field
        // is returned.
        for (const Field& f : type->m_Fields)
            if (f.m_Name == name)
                return &f;
        return 0;
    }

    const char* TypeName(int32_t type)
    {
        // Number 0 and numbers out of range give an empty string, so callers get a usable pointer
        // either way.
        return type > 0 && type < TYPE_COUNT ? TYPE_NAMES[type] : "";
    }

    int32_t TypeByName(const char* name)
    {
        // Starts at 1 because 0 is the answer for an unknown name.
        for (int32_t t = 1; t < TYPE_COUNT; ++t)
            if (strcmp(TYPE_NAMES[t], name) == 0)
                return t;
        return 0;
    }
}
