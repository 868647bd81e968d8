// Writes the generated header and source of one definition file.

#include "emit.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <set>

#include "dlib/hash.h"
#include "naming.h"

namespace ddfgen
{
    static std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static std::string Format(const char* format, ...)
    {
        char buffer[1024];
        va_list args;
        va_start(args, format);
        vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
        return buffer;
    }

    static std::string Replace(std::string text, const std::string& from, const std::string& to)
    {
        for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
            text.replace(pos, from.size(), to);
        return text;
    }

    static std::string StripProto(const std::string& name)
    {
        const std::string ext = ".proto";
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
            return name.substr(0, name.size() - ext.size());
        return name;
    }

    std::string HeaderPath(const pb::FileDescriptor* file)
    {
        return StripProto(file->name()) + ".h";
    }

    std::string SourcePath(const pb::FileDescriptor* file)
    {
        return StripProto(file->name()) + ".cpp";
    }

    static std::string Namespace(const pb::FileDescriptor* file)
    {
        return Replace(file->package(), ".", "::");
    }

    // Records and enums are declared at namespace scope under their nested
    // name joined with "_" (GlyphBank.Glyph is GlyphBank_Glyph); the parent
    // re-exports the nested name (GlyphBank::Glyph).
    template <typename D>
    static std::string FlatName(const D* d)
    {
        const std::string& package = d->file()->package();
        std::string name = package.empty() ? d->full_name() : d->full_name().substr(package.size() + 1);
        return Replace(name, ".", "_");
    }

    template <typename D>
    static std::string Qualified(const D* d)
    {
        std::string ns = Namespace(d->file());
        return ns.empty() ? "::" + FlatName(d) : "::" + ns + "::" + FlatName(d);
    }

    static std::string DescriptorName(const pb::Descriptor* d)
    {
        return FlatName(d) + "_DESCRIPTOR";
    }

    static std::string QualifiedDescriptor(const pb::Descriptor* d)
    {
        std::string ns = Namespace(d->file());
        return ns.empty() ? "::" + DescriptorName(d) : "::" + ns + "::" + DescriptorName(d);
    }

    static uint64_t NameHash(const std::string& name)
    {
        return dmHashBufferNoReverse64(name.data(), (uint32_t)name.size());
    }

    static bool IsIncluded(const pb::FileDescriptor* dep)
    {
        return dep->package() != "google.protobuf" && (dep->message_type_count() > 0 || dep->enum_type_count() > 0);
    }

    static std::string ElementType(const FieldInfo& fi)
    {
        const pb::FieldDescriptor* f = fi.m_Field;
        switch (f->type())
        {
        case pb::FieldDescriptor::TYPE_DOUBLE:  return "double";
        case pb::FieldDescriptor::TYPE_FLOAT:   return "float";
        case pb::FieldDescriptor::TYPE_INT64:   return "int64_t";
        case pb::FieldDescriptor::TYPE_UINT64:  return "uint64_t";
        case pb::FieldDescriptor::TYPE_INT32:   return "int32_t";
        case pb::FieldDescriptor::TYPE_UINT32:  return "uint32_t";
        case pb::FieldDescriptor::TYPE_BOOL:    return "bool";
        case pb::FieldDescriptor::TYPE_ENUM:    return Qualified(f->enum_type());
        case pb::FieldDescriptor::TYPE_STRING:  return "const char*";
        case pb::FieldDescriptor::TYPE_BYTES:   return "struct { uint8_t* m_Data; uint32_t m_Count; }";
        case pb::FieldDescriptor::TYPE_MESSAGE: return Qualified(f->message_type()) + (fi.m_Dynamic ? "*" : "");
        default:                                return "";
        }
    }

    static std::string MemberDecl(const FieldInfo& fi)
    {
        const std::string member = MemberName(fi.m_Field->name());
        if (fi.m_Field->is_repeated())
            return "struct { " + ElementType(fi) + "* m_Data; uint32_t m_ArrayCount; } " + member + ";";
        return ElementType(fi) + " " + member + ";";
    }

    static std::string OneOfMember(const pb::OneofDescriptor* oneof)
    {
        return MemberName(oneof->name()) + "OneOfIndex";
    }

    static void CollectEnums(const pb::Descriptor* d, std::vector<const pb::EnumDescriptor*>* out)
    {
        for (int i = 0; i < d->enum_type_count(); ++i)
            out->push_back(d->enum_type(i));
        for (int i = 0; i < d->nested_type_count(); ++i)
            CollectEnums(d->nested_type(i), out);
    }

    static std::string EnumValueName(const pb::EnumValueDescriptor* v)
    {
        const pb::Descriptor* parent = v->type()->containing_type();
        return parent ? FlatName(parent) + "_" + v->name() : v->name();
    }

    static std::string QualifiedValue(const pb::EnumValueDescriptor* v)
    {
        std::string ns = Namespace(v->file());
        return ns.empty() ? "::" + EnumValueName(v) : "::" + ns + "::" + EnumValueName(v);
    }

    static void EmitEnum(std::string& out, const pb::EnumDescriptor* e)
    {
        out += "    enum " + FlatName(e) + " : int32_t\n    {\n";
        for (int i = 0; i < e->value_count(); ++i)
            out += Format("        %s = %d,\n", EnumValueName(e->value(i)).c_str(), e->value(i)->number());
        out += "    };\n\n";
    }

    static void EmitStruct(std::string& out, const pb::Descriptor* d, const Model& model)
    {
        const MessageInfo& info = model.Get(d);
        out += "    struct ";
        if (info.m_ExplicitAlign > 1)
            out += Format("alignas(%u) ", info.m_ExplicitAlign);
        out += FlatName(d) + "\n    {\n";

        bool aliases = false;
        for (int i = 0; i < d->nested_type_count(); ++i)
        {
            out += "        typedef " + Qualified(d->nested_type(i)) + " " + d->nested_type(i)->name() + ";\n";
            aliases = true;
        }
        for (int i = 0; i < d->enum_type_count(); ++i)
        {
            const pb::EnumDescriptor* e = d->enum_type(i);
            out += "        typedef " + Qualified(e) + " " + e->name() + ";\n";
            for (int j = 0; j < e->value_count(); ++j)
            {
                out += "        static constexpr " + Qualified(e) + " " + e->value(j)->name() + " = " +
                       QualifiedValue(e->value(j)) + ";\n";
            }
            aliases = true;
        }
        if (aliases)
            out += "\n";

        for (size_t i = 0; i < info.m_Fields.size();)
        {
            const FieldInfo& fi = info.m_Fields[i];
            if (fi.m_OneOfIndex == 0)
            {
                out += "        " + MemberDecl(fi) + "\n";
                ++i;
                continue;
            }
            out += "        union\n        {\n";
            for (; i < info.m_Fields.size() && info.m_Fields[i].m_OneOfIndex == fi.m_OneOfIndex; ++i)
                out += "            " + MemberDecl(info.m_Fields[i]) + "\n";
            out += "        };\n";
            out += "        uint8_t " + OneOfMember(info.m_OneOfs[fi.m_OneOfIndex - 1].m_OneOf) + ";\n";
        }
        if (!info.m_Fields.empty())
            out += "\n";
        out += "        static dmDDF::Descriptor* m_DDFDescriptor;\n";
        out += Format("        static constexpr uint64_t m_DDFHash = 0x%016llxULL;\n",
                      (unsigned long long)NameHash(ShortName(d->name())));
        out += "    };\n\n";
    }

    // Inline nested records of the same file come before the records that
    // hold them; everything else needs only the forward declarations.
    static void Order(const pb::Descriptor* d, const Model& model, std::set<const pb::Descriptor*>* done,
                      std::vector<const pb::Descriptor*>* out)
    {
        if (!done->insert(d).second)
            return;
        for (const FieldInfo& fi : model.Get(d).m_Fields)
        {
            const pb::FieldDescriptor* f = fi.m_Field;
            if (f->type() == pb::FieldDescriptor::TYPE_MESSAGE && !f->is_repeated() && !fi.m_Dynamic &&
                f->message_type()->file() == d->file())
                Order(f->message_type(), model, done, out);
        }
        out->push_back(d);
    }

    static std::string Guard(const std::string& path)
    {
        std::string guard = "DDF_GEN_" + Identifier(path);
        for (char& c : guard)
            c = (char)toupper((unsigned char)c);
        return guard;
    }

    static void OpenNamespace(std::string& out, const pb::FileDescriptor* file)
    {
        if (!file->package().empty())
            out += "namespace " + Namespace(file) + "\n{\n";
    }

    static void CloseNamespace(std::string& out, const pb::FileDescriptor* file)
    {
        if (!file->package().empty())
            out += "}\n";
    }

    std::string GenerateHeader(const pb::FileDescriptor* file, const Model& model)
    {
        const std::vector<const pb::Descriptor*> messages = Model::Messages(file);
        const std::string guard = Guard(HeaderPath(file));

        std::string out;
        out += "// Generated from " + file->name() + " by the descriptor generator. Do not edit.\n";
        out += "#ifndef " + guard + "\n#define " + guard + "\n\n";
        out += "#include <stdint.h>\n\n#include \"ddf/ddf.h\"\n";
        for (int i = 0; i < file->dependency_count(); ++i)
        {
            if (IsIncluded(file->dependency(i)))
                out += "#include \"" + HeaderPath(file->dependency(i)) + "\"\n";
        }
        out += "\n";
        OpenNamespace(out, file);

        for (const pb::Descriptor* d : messages)
            out += "    struct " + FlatName(d) + ";\n";
        if (!messages.empty())
            out += "\n";

        std::vector<const pb::EnumDescriptor*> enums;
        for (int i = 0; i < file->enum_type_count(); ++i)
            enums.push_back(file->enum_type(i));
        for (int i = 0; i < file->message_type_count(); ++i)
            CollectEnums(file->message_type(i), &enums);
        for (const pb::EnumDescriptor* e : enums)
            EmitEnum(out, e);

        std::set<const pb::Descriptor*> done;
        std::vector<const pb::Descriptor*> ordered;
        for (const pb::Descriptor* d : messages)
            Order(d, model, &done, &ordered);
        for (const pb::Descriptor* d : ordered)
            EmitStruct(out, d, model);

        for (const pb::Descriptor* d : messages)
            out += "    extern dmDDF::Descriptor " + DescriptorName(d) + ";\n";
        CloseNamespace(out, file);
        out += "\n#endif\n";
        return out;
    }

    static std::string Escape(const std::string& text)
    {
        std::string out;
        for (unsigned char c : text)
        {
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?')
                out += (char)c;
            else
                out += Format("\\%03o", c);
        }
        return out;
    }

    static std::string Bytes(const void* data, size_t size)
    {
        std::string out;
        for (size_t i = 0; i < size; ++i)
            out += Format("%s0x%02x", i ? ", " : "", ((const unsigned char*)data)[i]);
        return out;
    }

    // The default value of a field as a definition, or "" when it has none.
    // Texts always have one (an absent proto default is ""); scalars only
    // when the definition declares it.
    static std::string DefaultDefinition(const pb::FieldDescriptor* f, const std::string& symbol)
    {
        if (f->is_repeated() || f->type() == pb::FieldDescriptor::TYPE_MESSAGE)
            return "";
        if (f->type() == pb::FieldDescriptor::TYPE_STRING)
            return "    static const char " + symbol + "[] = \"" + Escape(f->default_value_string()) + "\";\n";
        if (!f->has_default_value())
            return "";
        if (f->type() == pb::FieldDescriptor::TYPE_BYTES)
            return "    static const char " + symbol + "[] = \"" + Escape(f->default_value_string()) + "\";\n";

        unsigned char bytes[8];
        size_t size = 0;
        switch (f->type())
        {
        case pb::FieldDescriptor::TYPE_DOUBLE: { double v = f->default_value_double(); memcpy(bytes, &v, size = 8); break; }
        case pb::FieldDescriptor::TYPE_FLOAT:  { float v = f->default_value_float(); memcpy(bytes, &v, size = 4); break; }
        case pb::FieldDescriptor::TYPE_INT64:  { int64_t v = f->default_value_int64(); memcpy(bytes, &v, size = 8); break; }
        case pb::FieldDescriptor::TYPE_UINT64: { uint64_t v = f->default_value_uint64(); memcpy(bytes, &v, size = 8); break; }
        case pb::FieldDescriptor::TYPE_INT32:  { int32_t v = f->default_value_int32(); memcpy(bytes, &v, size = 4); break; }
        case pb::FieldDescriptor::TYPE_UINT32: { uint32_t v = f->default_value_uint32(); memcpy(bytes, &v, size = 4); break; }
        case pb::FieldDescriptor::TYPE_ENUM:   { int32_t v = f->default_value_enum()->number(); memcpy(bytes, &v, size = 4); break; }
        case pb::FieldDescriptor::TYPE_BOOL:   { bytes[0] = f->default_value_bool() ? 1 : 0; size = 1; break; }
        default: return "";
        }
        return "    static const unsigned char " + symbol + "[] = { " + Bytes(bytes, size) + " };\n";
    }

    static void EmitTables(std::string& out, const pb::Descriptor* d, const Model& model)
    {
        const MessageInfo& info = model.Get(d);
        const std::string flat = FlatName(d);
        const std::string type = Qualified(d);

        out += Format("    static_assert(sizeof(%s) == %u, \"record size of %s\");\n", type.c_str(), info.m_Size, flat.c_str());
        out += Format("    static_assert(alignof(%s) == %u, \"record alignment of %s\");\n", type.c_str(), info.m_Align, flat.c_str());
        for (const FieldInfo& fi : info.m_Fields)
        {
            out += Format("    static_assert(offsetof(%s, %s) == %u, \"offset of %s\");\n", type.c_str(),
                          MemberName(fi.m_Field->name()).c_str(), fi.m_Offset, fi.m_Field->full_name().c_str());
        }
        for (const OneOfInfo& oi : info.m_OneOfs)
        {
            out += Format("    static_assert(offsetof(%s, %s) == %u, \"one-of byte of %s\");\n", type.c_str(),
                          OneOfMember(oi.m_OneOf).c_str(), oi.m_DataOffset, oi.m_OneOf->full_name().c_str());
        }

        std::vector<std::string> defaults;
        for (const FieldInfo& fi : info.m_Fields)
        {
            const std::string symbol = flat + "_" + Identifier(fi.m_Field->name()) + "_DEFAULT";
            const std::string definition = DefaultDefinition(fi.m_Field, symbol);
            out += definition;
            defaults.push_back(definition.empty() ? "0" : "(const char*)" + symbol);
        }

        if (!info.m_Fields.empty())
        {
            out += "    static const dmDDF::FieldDescriptor " + flat + "_FIELDS_DESCRIPTOR[] =\n    {\n";
            for (size_t i = 0; i < info.m_Fields.size(); ++i)
            {
                const FieldInfo& fi = info.m_Fields[i];
                const pb::FieldDescriptor* f = fi.m_Field;
                std::string nested = f->type() == pb::FieldDescriptor::TYPE_MESSAGE ? "&" + QualifiedDescriptor(f->message_type()) : "0";
                out += Format("        { \"%s\", %d, %d, %d, %s, %u, %s, %u, %d },\n", f->name().c_str(), f->number(),
                              (int)f->type(), (int)f->label(), nested.c_str(), fi.m_Offset, defaults[i].c_str(),
                              fi.m_OneOfIndex, fi.m_Dynamic ? 0 : 1);
            }
            out += "    };\n";
        }
        if (!info.m_OneOfs.empty())
        {
            out += "    static const uint32_t " + flat + "_ONEOF_DATA_OFFSETS[] = {";
            for (size_t i = 0; i < info.m_OneOfs.size(); ++i)
                out += Format("%s %u", i ? "," : "", info.m_OneOfs[i].m_DataOffset);
            out += " };\n";
        }
        out += "\n";
    }

    static void EmitDescriptor(std::string& out, const pb::Descriptor* d, const Model& model)
    {
        const MessageInfo& info = model.Get(d);
        const std::string flat = FlatName(d);
        const std::string name = ShortName(d->name());
        out += "    dmDDF::Descriptor " + DescriptorName(d) + " =\n    {\n";
        out += Format("        1, 0, \"%s\", 0x%016llxULL, %u,\n", name.c_str(), (unsigned long long)NameHash(name), info.m_Size);
        out += Format("        %s, %u,\n", info.m_Fields.empty() ? "0" : (flat + "_FIELDS_DESCRIPTOR").c_str(),
                      (unsigned)info.m_Fields.size());
        out += Format("        %s, %u, %d,\n", info.m_OneOfs.empty() ? "0" : (flat + "_ONEOF_DATA_OFFSETS").c_str(),
                      (unsigned)info.m_OneOfs.size(), info.m_HasDynamic ? 1 : 0);
        out += "        0,\n    };\n";
        out += "    dmDDF::Descriptor* " + flat + "::m_DDFDescriptor = &" + DescriptorName(d) + ";\n\n";
    }

    std::string GenerateSource(const pb::FileDescriptor* file, const Model& model)
    {
        const std::vector<const pb::Descriptor*> messages = Model::Messages(file);
        std::string out;
        out += "// Generated from " + file->name() + " by the descriptor generator. Do not edit.\n";
        out += "#include <stddef.h>\n\n#include \"" + HeaderPath(file) + "\"\n\n";
        if (messages.empty())
            return out;

        OpenNamespace(out, file);
        for (const pb::Descriptor* d : messages)
            EmitTables(out, d, model);
        for (const pb::Descriptor* d : messages)
            EmitDescriptor(out, d, model);
        CloseNamespace(out, file);

        const std::string unit = "g_Register_" + Identifier(StripProto(file->name().substr(file->name().rfind('/') + 1)));
        out += "\nstatic dmDDF::Descriptor* " + unit + "_DESCRIPTORS[] =\n{\n";
        for (const pb::Descriptor* d : messages)
            out += "    &" + QualifiedDescriptor(d) + ",\n";
        out += "};\n";
        out += Format("static dmDDF::InternalRegisterDescriptor %s(%s_DESCRIPTORS, %u);\n", unit.c_str(), unit.c_str(),
                      (unsigned)messages.size());
        return out;
    }
}
