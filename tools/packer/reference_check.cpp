// The references of packed files, checked against the engine's reference
// fields.

#include "reference_check.h"

#include <stdio.h>

#include <fstream>
#include <sstream>

#include <google/protobuf/message.h>

#include "resource/reference_fields.h"

namespace packer
{
    namespace pb = google::protobuf;

    static void Collect(const pb::Message& message, const std::string& prefix, std::vector<FieldValue>* out)
    {
        const pb::Reflection* reflection = message.GetReflection();
        std::vector<const pb::FieldDescriptor*> fields;
        reflection->ListFields(message, &fields);
        for (const pb::FieldDescriptor* field : fields)
        {
            const std::string name = prefix + field->name();
            const bool repeated = field->is_repeated();
            const int count = repeated ? reflection->FieldSize(message, field) : 1;
            for (int i = 0; i < count; ++i)
            {
                if (field->type() == pb::FieldDescriptor::TYPE_STRING)
                    out->push_back(
                        {name, repeated ? reflection->GetRepeatedString(message, field, i) : reflection->GetString(message, field)});
                else if (field->type() == pb::FieldDescriptor::TYPE_MESSAGE)
                    Collect(repeated ? reflection->GetRepeatedMessage(message, field, i) : reflection->GetMessage(message, field),
                            name + ".", out);
            }
        }
    }

    void CollectFieldValues(const pb::Message& message, std::vector<FieldValue>* out)
    {
        Collect(message, "", out);
    }

    static std::string Trim(const std::string& text)
    {
        const size_t begin = text.find_first_not_of(" \t\r");
        if (begin == std::string::npos)
            return "";
        return text.substr(begin, text.find_last_not_of(" \t\r") + 1 - begin);
    }

    void CollectSettingValues(const std::string& text, std::vector<FieldValue>* out)
    {
        std::istringstream lines(text);
        std::string line, section;
        while (std::getline(lines, line))
        {
            line = Trim(line);
            if (line.empty() || line[0] == '#' || line[0] == ';')
                continue;
            if (line[0] == '[')
            {
                section = Trim(line.substr(1, line.find(']') - 1));
                continue;
            }
            const size_t equals = line.find('=');
            if (equals != std::string::npos)
                out->push_back({section + "." + Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))});
        }
    }

    static std::string ExtensionOf(const std::string& url)
    {
        const size_t slash = url.rfind('/');
        const size_t dot = url.rfind('.');
        return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : url.substr(dot + 1);
    }

    bool CheckReferences(const std::vector<ReferencingFile>& files, const std::set<std::string>& urls)
    {
        bool ok = true;
        for (const ReferencingFile& file : files)
        {
            const std::string owner = ExtensionOf(file.m_Url);
            for (const FieldValue& value : file.m_Fields)
            {
                if (!urls.count(value.m_Value))
                    continue;
                const dmResource::ReferenceField* row = dmResource::FindReferenceField(owner.c_str(), value.m_Field.c_str());
                if (!row || dmResource::ReferenceAccepts(row, value.m_Value.c_str()))
                    continue;
                char line[1024];
                dmResource::FormatReferenceRefusal(row, file.m_Url.c_str(), value.m_Value.c_str(), line, sizeof(line));
                fprintf(stderr, "packer: %s\n", line);
                ok = false;
            }
        }
        return ok;
    }

    bool WriteReferenceList(const std::string& path, const std::vector<ReferencingFile>& files, const std::set<std::string>& urls)
    {
        std::ofstream out(path, std::ios::trunc);
        for (const ReferencingFile& file : files)
        {
            for (const FieldValue& value : file.m_Fields)
            {
                if (urls.count(value.m_Value))
                    out << file.m_Url << ' ' << value.m_Field << ' ' << value.m_Value << '\n';
            }
        }
        out.close();
        if (!out)
        {
            fprintf(stderr, "packer: cannot write %s\n", path.c_str());
            return false;
        }
        return true;
    }
}
