// The phrase-table generator: turns the phrase models of the unpacked
// package (module/data/models/NAME.js, each "export const model = {...};")
// into one C++ source of open-addressed key and weight tables for the font library,
// and writes the package's licence notice beside it.
//
//   phrase-tables --package DIR --output FILE.cpp --notice FILE NAME...

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dlib/utf8.h"
#include "font/text_phrase_key.h"
#include "foundation/json.h"

namespace
{
    // The feature groups in the order of the font library's tables.
    const char* GROUPS[] = {"UW1", "UW2", "UW3", "UW4", "UW5", "UW6", "BW1", "BW2", "BW3", "TW1", "TW2", "TW3", "TW4"};
    const size_t GROUP_COUNT = sizeof(GROUPS) / sizeof(GROUPS[0]);

    struct Entry
    {
        uint64_t m_Key;
        int32_t m_Weight;
    };

    struct Model
    {
        std::string m_Name;
        std::vector<Entry> m_Groups[GROUP_COUNT];
        int64_t m_Total = 0;
    };

    bool ReadFile(const std::string& path, std::string* out)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        std::stringstream s;
        s << in.rdbuf();
        *out = s.str();
        return true;
    }

    bool Refuse(const std::string& path, const std::string& why)
    {
        fprintf(stderr, "phrase-tables: %s: %s\n", path.c_str(), why.c_str());
        return false;
    }

    // The code points of a UTF-8 key; false for one holding U+0000.
    bool Codepoints(const std::string& key, std::vector<uint32_t>* out)
    {
        const char* cursor = key.c_str();
        while (uint32_t c = dmUtf8::NextChar(&cursor))
            out->push_back(c);
        return cursor == key.c_str() + key.size();
    }

    std::string Identifier(const std::string& name)
    {
        std::string id = name;
        for (char& c : id)
            if (!isalnum((unsigned char)c))
                c = '_';
        return id;
    }

    bool ReadModel(const std::string& path, Model* model)
    {
        std::string text;
        if (!ReadFile(path, &text))
            return Refuse(path, "cannot be read");
        const std::string prefix = "export const model = ";
        if (text.compare(0, prefix.size(), prefix) != 0)
            return Refuse(path, "does not start with \"" + prefix + "\"");
        // The object ends at the file's last closing brace, before its ";".
        const size_t end = text.rfind('}');
        size_t after = end == std::string::npos ? end : text.find_first_not_of(" \t\r\n", end + 1);
        if (end == std::string::npos || end < prefix.size() || after == std::string::npos || text[after] != ';')
            return Refuse(path, "the model object is not closed by \"};\"");
        NSJSONValue root;
        std::string error;
        if (!NSJSONSerializationRead(text.data() + prefix.size(), end + 1 - prefix.size(), false, &root, &error))
            return Refuse(path, error);
        if (!root.IsDictionary())
            return Refuse(path, "the model is not an object");
        for (const auto& group : root.GetMembers())
        {
            const std::string& name = group.first;
            size_t g = 0;
            while (g < GROUP_COUNT && name != GROUPS[g])
                ++g;
            if (g == GROUP_COUNT)
                return Refuse(path, "unknown feature group \"" + name + "\"");
            if (!model->m_Groups[g].empty())
                return Refuse(path, "feature group " + name + " appears twice");
            if (!group.second.IsDictionary())
                return Refuse(path, "feature group " + name + " is not an object");
            for (const auto& feature : group.second.GetMembers())
            {
                const NSJSONValue& weight = feature.second;
                const std::string shown = name + " \"" + feature.first + "\"";
                std::vector<uint32_t> key;
                if (!Codepoints(feature.first, &key))
                    return Refuse(path, shown + ": a key holding U+0000");
                if (key.empty() || key.size() > TEXT_PHRASE_KEY_MAX_LENGTH)
                    return Refuse(path, shown + ": a key of " + std::to_string(key.size()) + " characters (1 to 3 are read)");
                const double w = weight.AsNumber();
                if (weight.GetType() != NSJSONValue::TYPE_NUMBER || w != (double)(int32_t)w || w < -32768.0 || w > 32767.0)
                    return Refuse(path, shown + ": the weight is not an integer from -32768 to 32767");
                Entry e = {TextPhraseKey(key.data(), (uint32_t)key.size()), (int32_t)w};
                model->m_Groups[g].push_back(e);
                model->m_Total += e.m_Weight;
            }
        }
        return true;
    }

    // Slots for the group's keys: a power of two, at most half full (a miss
    // then probes 2.5 slots on average).
    uint32_t SlotCount(size_t keys)
    {
        uint32_t slots = 4;
        while (slots < keys * 2)
            slots *= 2;
        return slots;
    }

    // The group's keys in their slots (TextPhraseSlot, then the next free).
    std::vector<Entry> Slotted(const std::vector<Entry>& keys)
    {
        std::vector<Entry> slots(SlotCount(keys.size()), Entry{0, 0});
        const uint32_t mask = (uint32_t)slots.size() - 1;
        for (const Entry& e : keys)
        {
            uint32_t slot = TextPhraseSlot(e.m_Key, mask);
            while (slots[slot].m_Key)
                slot = (slot + 1) & mask;
            slots[slot] = e;
        }
        return slots;
    }

    void WriteModel(std::ostream& out, const Model& model)
    {
        const std::string id = Identifier(model.m_Name);
        for (size_t g = 0; g < GROUP_COUNT; ++g)
        {
            if (model.m_Groups[g].empty())
                continue;
            const std::vector<Entry> entries = Slotted(model.m_Groups[g]);
            out << "    const uint64_t " << id << "_" << GROUPS[g] << "_KEYS[] = {";
            for (size_t i = 0; i < entries.size(); ++i)
                out << (i % 6 ? " " : "\n        ") << "0x" << std::hex << entries[i].m_Key << std::dec << "ull,";
            out << "\n    };\n";
            out << "    const int16_t " << id << "_" << GROUPS[g] << "_WEIGHTS[] = {";
            for (size_t i = 0; i < entries.size(); ++i)
                out << (i % 12 ? " " : "\n        ") << entries[i].m_Weight << ",";
            out << "\n    };\n";
        }
    }

    void WriteModelRecord(std::ostream& out, const Model& model)
    {
        const std::string id = Identifier(model.m_Name);
        out << "    {\"" << model.m_Name << "\", " << model.m_Total << ", {";
        for (size_t g = 0; g < GROUP_COUNT; ++g)
        {
            if (model.m_Groups[g].empty())
                out << "\n        {0, 0, 0, 0},";
            else
                out << "\n        {" << id << "_" << GROUPS[g] << "_KEYS, " << id << "_" << GROUPS[g] << "_WEIGHTS, "
                    << SlotCount(model.m_Groups[g].size()) - 1 << ", " << model.m_Groups[g].size() << "},";
        }
        out << "\n    }},\n";
    }

    // The package's name, version and licence, and the licence comment of its
    // sources, which the notice repeats.
    bool NoticeText(const std::string& package, const std::vector<Model>& models, std::string* text_out)
    {
        std::string text;
        const std::string manifest = package + "/package.json";
        if (!ReadFile(manifest, &text))
            return Refuse(manifest, "cannot be read");
        NSJSONValue root;
        std::string error;
        if (!NSJSONSerializationRead(text.data(), text.size(), false, &root, &error))
            return Refuse(manifest, error);
        const NSJSONValue* name = root.Find("name");
        const NSJSONValue* version = root.Find("version");
        const NSJSONValue* license = root.Find("license");
        const NSJSONValue* author = root.Find("author");
        if (!name || !version || !license || !name->IsString() || !version->IsString() || !license->IsString())
            return Refuse(manifest, "has no name, version or licence");
        if (license->AsString() != "Apache-2.0")
            return Refuse(manifest, "is licensed under " + license->AsString() + ", not Apache-2.0");
        const std::string source = package + "/src/index.ts";
        std::string code;
        if (!ReadFile(source, &code))
            return Refuse(source, "cannot be read");
        size_t start = code.find("/**\n * @license");
        size_t end = start == std::string::npos ? start : code.find("*/", start);
        if (end == std::string::npos)
            return Refuse(source, "has no licence comment");
        std::ostringstream notice;
        notice << "The phrase tables beside this file are generated from the models of the npm package " << name->AsString() << " "
               << version->AsString();
        if (author && author->IsString())
            notice << " by " << author->AsString();
        notice << " (module/data/models:";
        for (const Model& m : models)
            notice << " " << m.m_Name << ".js";
        notice << "), licensed under the Apache License, Version 2.0\n(SPDX: Apache-2.0; the licence's text on Debian: "
                  "/usr/share/common-licenses/Apache-2.0). The package's licence notice:\n\n";
        std::istringstream lines(code.substr(start + 4, end - start - 4));
        std::string line;
        while (std::getline(lines, line))
        {
            size_t s = line.find_first_not_of(" ");
            if (s != std::string::npos && line[s] == '*')
                line = line.substr(s + 1);
            if (!line.empty() && line[0] == ' ')
                line = line.substr(1);
            if (line == "@license")
                continue;
            notice << line << "\n";
        }
        *text_out = notice.str();
        return true;
    }

    bool WriteFile(const std::string& path, const std::string& text)
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
        out.close();
        return (bool)out || Refuse(path, "cannot be written");
    }
}

int main(int argc, char** argv)
{
    std::string package, output, notice;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if ((arg == "--package" || arg == "--output" || arg == "--notice") && i + 1 < argc)
            (arg == "--package" ? package : arg == "--output" ? output : notice) = argv[++i];
        else if (arg.compare(0, 2, "--") == 0)
        {
            fprintf(stderr, "phrase-tables: unknown option %s\n", arg.c_str());
            return 2;
        }
        else
            names.push_back(arg);
    }
    if (package.empty() || output.empty() || notice.empty() || names.empty())
    {
        fprintf(stderr, "usage: phrase-tables --package DIR --output FILE.cpp --notice FILE NAME...\n");
        return 2;
    }
    std::vector<Model> models(names.size());
    for (size_t i = 0; i < names.size(); ++i)
    {
        models[i].m_Name = names[i];
        if (!ReadModel(package + "/module/data/models/" + names[i] + ".js", &models[i]))
            return 1;
    }
    std::ostringstream out;
    out << "// Generated by phrase-tables from the package's module/data/models; do not edit.\n"
        << "// The package's licence notice is in the notice file beside this one.\n\n"
        << "#include \"font/text_phrase.h\"\n\nnamespace\n{\n";
    for (const Model& m : models)
        WriteModel(out, m);
    out << "}\n\nconst TextPhraseModel TEXT_PHRASE_MODELS[] = {\n";
    for (const Model& m : models)
        WriteModelRecord(out, m);
    out << "};\nconst uint32_t TEXT_PHRASE_MODEL_COUNT = " << models.size() << ";\n";
    std::string notice_text;
    if (!NoticeText(package, models, &notice_text))
        return 1;
    return WriteFile(output, out.str()) && WriteFile(notice, notice_text) ? 0 : 1;
}
