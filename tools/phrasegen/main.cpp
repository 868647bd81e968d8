// The phrase-table generator: turns the phrase models of the unpacked
// package (module/data/models/NAME.js, each "export const model = {...};")
// into one C++ source of open-addressed key and weight tables for the font library,
// and writes the package's licence notice beside it.
//
//   phrase-tables --package DIR --output FILE.cpp --notice FILE NAME...

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "font/text_phrase_key.h"
#include "json.h"

namespace
{
    // The feature groups in the order of the font library's tables.
    const char* GROUPS[] = {"UW1", "UW2", "UW3", "UW4", "UW5", "UW6", "BW1", "BW2", "BW3", "TW1", "TW2", "TW3", "TW4"};
    const size_t GROUP_COUNT = sizeof(GROUPS) / sizeof(GROUPS[0]);

    struct Entry
    {
        uint64_t m_Key;
        int32_t  m_Weight;
    };

    struct Model
    {
        std::string        m_Name;
        std::vector<Entry> m_Groups[GROUP_COUNT];
        int64_t            m_Total = 0;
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
        size_t pos = prefix.size();
        JsonValue root;
        std::string error;
        if (!JsonParse(text, &pos, &root, &error))
            return Refuse(path, error + " at byte " + std::to_string(pos));
        if (root.m_Kind != JsonValue::OBJECT)
            return Refuse(path, "the model is not an object");
        while (pos < text.size() && isspace((unsigned char)text[pos]))
            ++pos;
        if (pos >= text.size() || text[pos] != ';')
            return Refuse(path, "the model object is not followed by \";\"");
        for (const auto& group : root.m_Members)
        {
            const std::string name = Utf8(group.first);
            size_t g = 0;
            while (g < GROUP_COUNT && name != GROUPS[g])
                ++g;
            if (g == GROUP_COUNT)
                return Refuse(path, "unknown feature group \"" + name + "\"");
            if (!model->m_Groups[g].empty())
                return Refuse(path, "feature group " + name + " appears twice");
            if (group.second.m_Kind != JsonValue::OBJECT)
                return Refuse(path, "feature group " + name + " is not an object");
            for (const auto& feature : group.second.m_Members)
            {
                const std::u32string& key = feature.first;
                const JsonValue& weight = feature.second;
                const std::string shown = name + " \"" + Utf8(key) + "\"";
                if (key.empty() || key.size() > TEXT_PHRASE_KEY_MAX_LENGTH)
                    return Refuse(path, shown + ": a key of " + std::to_string(key.size()) + " characters (1 to 3 are read)");
                if (weight.m_Kind != JsonValue::NUMBER || !weight.m_Integer || weight.m_Number < -32768.0 || weight.m_Number > 32767.0)
                    return Refuse(path, shown + ": the weight is not an integer from -32768 to 32767");
                std::vector<uint32_t> codepoints(key.begin(), key.end());
                Entry e = {TextPhraseKey(codepoints.data(), (uint32_t)codepoints.size()), (int32_t)weight.m_Number};
                model->m_Groups[g].push_back(e);
                model->m_Total += e.m_Weight;
            }
            std::sort(model->m_Groups[g].begin(), model->m_Groups[g].end(),
                      [](const Entry& a, const Entry& b) { return a.m_Key < b.m_Key; });
            for (size_t i = 1; i < model->m_Groups[g].size(); ++i)
                if (model->m_Groups[g][i].m_Key == model->m_Groups[g][i - 1].m_Key)
                    return Refuse(path, "feature group " + name + " holds a key twice");
        }
        return true;
    }

    // Slots for the group's keys: a power of two, at most three quarters full.
    uint32_t SlotCount(size_t keys)
    {
        uint32_t slots = 4;
        while (slots * 3 < keys * 4)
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
        JsonValue root;
        size_t pos = 0;
        std::string error;
        if (!JsonParse(text, &pos, &root, &error))
            return Refuse(manifest, error + " at byte " + std::to_string(pos));
        const JsonValue* name = root.Member("name");
        const JsonValue* version = root.Member("version");
        const JsonValue* license = root.Member("license");
        const JsonValue* author = root.Member("author");
        if (!name || !version || !license || name->m_Kind != JsonValue::STRING || version->m_Kind != JsonValue::STRING ||
            license->m_Kind != JsonValue::STRING)
            return Refuse(manifest, "has no name, version or licence");
        if (Utf8(license->m_String) != "Apache-2.0")
            return Refuse(manifest, "is licensed under " + Utf8(license->m_String) + ", not Apache-2.0");
        const std::string source = package + "/src/index.ts";
        std::string code;
        if (!ReadFile(source, &code))
            return Refuse(source, "cannot be read");
        size_t start = code.find("/**\n * @license");
        size_t end = start == std::string::npos ? start : code.find("*/", start);
        if (end == std::string::npos)
            return Refuse(source, "has no licence comment");
        std::ostringstream notice;
        notice << "The phrase tables beside this file are generated from the models of the npm package " << Utf8(name->m_String)
               << " " << Utf8(version->m_String);
        if (author && author->m_Kind == JsonValue::STRING)
            notice << " by " << Utf8(author->m_String);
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
