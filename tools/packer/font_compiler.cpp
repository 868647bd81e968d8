#include "font_compiler.h"

namespace packer
{
    namespace pb = google::protobuf;

    static bool EndsWith(const std::string& text, const std::string& suffix)
    {
        return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

    bool FontDescToFontMap(const pb::Message& desc, pb::Message* map, std::string* error)
    {
        const pb::Reflection* in = desc.GetReflection();
        const pb::Reflection* out = map->GetReflection();
        const pb::Descriptor* map_type = map->GetDescriptor();
        const pb::Descriptor* desc_type = desc.GetDescriptor();
        if (in->FieldSize(desc, desc_type->FindFieldByName("styles")) > 0)
        {
            *error = "styles are not supported";
            return false;
        }
        const std::string font = in->GetString(desc, desc_type->FindFieldByName("font"));
        if (!EndsWith(font, ".ttf") && !EndsWith(font, ".otf"))
        {
            *error = "font \"" + font + "\" is not a .ttf or .otf file";
            return false;
        }
        const pb::FieldDescriptor* format = desc_type->FindFieldByName("output_format");
        if (in->GetEnumValue(desc, format) != 1)
        {
            *error = "only distance-field fonts (output_format: TYPE_DISTANCE_FIELD) are supported";
            return false;
        }
        std::vector<const pb::FieldDescriptor*> fields;
        in->ListFields(desc, &fields);
        for (const pb::FieldDescriptor* field : fields)
        {
            const pb::FieldDescriptor* target = map_type->FindFieldByName(field->name());
            if (!target || field->is_repeated() || target->type() != field->type())
                continue;
            switch (field->cpp_type())
            {
            case pb::FieldDescriptor::CPPTYPE_STRING: out->SetString(map, target, in->GetString(desc, field)); break;
            case pb::FieldDescriptor::CPPTYPE_UINT32: out->SetUInt32(map, target, in->GetUInt32(desc, field)); break;
            case pb::FieldDescriptor::CPPTYPE_FLOAT: out->SetFloat(map, target, in->GetFloat(desc, field)); break;
            case pb::FieldDescriptor::CPPTYPE_BOOL: out->SetBool(map, target, in->GetBool(desc, field)); break;
            case pb::FieldDescriptor::CPPTYPE_ENUM: out->SetEnumValue(map, target, in->GetEnumValue(desc, field)); break;
            default: break;
            }
        }
        const std::string characters =
            in->GetString(desc, desc_type->FindFieldByName("characters")) + in->GetString(desc, desc_type->FindFieldByName("extra_characters"));
        out->SetString(map, map_type->FindFieldByName("characters"), characters);
        return true;
    }
}
