/*
 * Checks the phrase segmenter in three ways: against a reference parser run by node, by the model
 * chosen for a language tag, and with a hand-built model for the keys at the ends of a text. The
 * first check is a chain: catalogue bytes become translations, then distinct lines, which go as
 * JSON strings into a temporary file that the node script is pointed at, and its printed output is
 * parsed back into lists of starts. Sentences and lists are paired by index, so their order and
 * count must survive the whole trip. It reads installed gettext catalogues and relies on POSIX
 * popen and unlink.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "data_file.h"
#include "dlib/array.h"
#include "font/text_layout.h"
#include "font/text_phrase.h"
#include "font/text_phrase_key.h"
#include "temp_path.h"

namespace
{
    // Copies the decoded array into a std::vector, which can be compared, sliced with iterators
    // and kept in a std::set, as the code below does.
    std::vector<uint32_t> Codepoints(const std::string& utf8)
    {
        dmArray<uint32_t> decoded;
        TextToCodePoints(utf8.c_str(), decoded);
        return std::vector<uint32_t>(decoded.Begin(), decoded.End());
    }

    // The translated strings of a gettext message catalogue, the header
    // left out. Empty when the file cannot be read.
    std::vector<std::string> CatalogueTranslations(const std::string& path)
    {
        std::vector<uint8_t> bytes = ReadBytes(path.c_str());
        std::vector<std::string> out;
        // Copies the four bytes because a string table may start at an unaligned offset. The value
        // is read in the host's byte order and without a bounds check, so the code below tests the
        // range before it calls this.
        auto word = [&bytes](size_t at) -> uint32_t
        {
            uint32_t v;
            memcpy(&v, &bytes[at], 4);
            return v;
        };
        // The size test has to come first: the header words read here and below end at byte 16 + 4
        // = 20. A catalogue of the opposite byte order shows a different magic number and gives an
        // empty list.
        if (bytes.size() < 20 || word(0) != 0x950412de)
            return out;
        const uint32_t count = word(8), originals = word(12), translations = word(16);
        for (uint32_t i = 0; i < count; ++i)
        {
            // A table entry is a length and an offset, 8 bytes in all: with a table at 100, entry
            // 2 ends at 100 + 16 + 8 = 124. The sum is widened to 64 bits so that a large table
            // offset cannot wrap round and pass. Later entries lie further on, so the first that
            // does not fit ends the loop.
            if ((uint64_t)translations + 8 * i + 8 > bytes.size() || (uint64_t)originals + 8 * i + 8 > bytes.size())
                break;
            const uint32_t original_length = word(originals + 8 * i);
            const uint32_t length = word(translations + 8 * i), offset = word(translations + 8 * i + 4);
            // The header is the entry whose original string is empty. A string that runs past the
            // file skips just its own entry, since the next one has an offset of its own.
            if (original_length == 0 || (uint64_t)offset + length > bytes.size())
                continue;
            // Built from the stored length, not up to a terminator, so the NUL bytes between
            // plural forms stay in for Sentences to split on.
            out.emplace_back((const char*)&bytes[offset], length);
        }
        return out;
    }

    // A script name other than "thai" accepts the ideographs, and "ja" adds hiragana and katakana:
    // U+3042 counts for "ja" but not for "han", U+6F22 for both.
    bool InScript(uint32_t c, const std::string& script)
    {
        if (script == "thai")
            return c >= 0x0E00 && c <= 0x0E7F;
        const bool han = (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF);
        return han || (script == "ja" && c >= 0x3040 && c <= 0x30FF);
    }

    // Every line of the catalogue's translations (plural forms and lines
    // apart) that holds a character of the script, within the Basic
    // Multilingual Plane (where UTF-16 offsets are code-point offsets), with
    // its ends.
    std::vector<std::vector<uint32_t>> Sentences(const std::string& catalogue, const std::string& script)
    {
        // Keeps out repeats while out holds the order of first sight. Repeats are common: for a
        // line of three characters or fewer, the line, its head and its tail are all equal.
        std::set<std::vector<uint32_t>> seen;
        std::vector<std::vector<uint32_t>> out;
        for (const std::string& translation : CatalogueTranslations(catalogue))
        {
            std::string text = translation;
            // Codepoints reads a C string and would stop at a NUL, losing the plural forms after
            // the first.
            for (char& c : text)
                c = c == '\0' ? '\n' : c;
            size_t start = 0;
            // A text that ends in a newline gives one more, empty piece, which the length test
            // drops. For "ab\ncd" the pieces start at 0 and 3, then start becomes 6, past the size
            // 5, and the loop ends.
            while (start <= text.size())
            {
                size_t end = text.find('\n', start);
                end = end == std::string::npos ? text.size() : end;
                std::vector<uint32_t> line = Codepoints(text.substr(start, end - start));
                start = end + 1;
                bool bmp = true, script_seen = false;
                for (uint32_t c : line)
                {
                    bmp = bmp && c < 0x10000;
                    script_seen = script_seen || InScript(c, script);
                }
                // A line of one character has no inner position where a phrase could start. The
                // script is tested on the whole line, so a head or tail may go out without such a
                // character.
                if (!bmp || !script_seen || line.size() < 2)
                    continue;
                // The line, and its first and last three characters, where
                // the features reach past the text's ends.
                std::vector<uint32_t> head(line.begin(), line.begin() + (line.size() < 3 ? line.size() : 3));
                std::vector<uint32_t> tail(line.end() - (line.size() < 3 ? line.size() : 3), line.end());
                for (const std::vector<uint32_t>* s : {&line, &head, &tail})
                    if (seen.insert(*s).second)
                        out.push_back(*s);
            }
        }
        return out;
    }

    // Writes UTF-8 by hand in at most three bytes, so the code points must lie below 0x10000,
    // which Sentences ensures. U+0E01 becomes E0 B8 81.
    std::string JsonString(const std::vector<uint32_t>& text)
    {
        std::string out = "\"";
        for (uint32_t c : text)
        {
            char buffer[8];
            if (c == '"' || c == '\\')
            {
                out += '\\';
                out += (char)c;
            }
            else if (c < 0x20)
            {
                // Escaping control characters keeps a sentence on one line of the input file. The
                // six characters and the terminator take seven of the buffer's eight bytes.
                snprintf(buffer, sizeof(buffer), "\\u%04x", c);
                out += buffer;
            }
            else if (c < 0x80)
                out += (char)c;
            else if (c < 0x800)
            {
                out += (char)(0xC0 | (c >> 6));
                out += (char)(0x80 | (c & 0x3F));
            }
            else
            {
                out += (char)(0xE0 | (c >> 12));
                out += (char)(0x80 | ((c >> 6) & 0x3F));
                out += (char)(0x80 | (c & 0x3F));
            }
        }
        return out + "\"";
    }

    // The package's own parser's phrase starts for each sentence, one list
    // per sentence; empty when node could not be run.
    std::vector<std::vector<uint32_t>> OracleStarts(const char* model, const std::vector<std::vector<uint32_t>>& sentences)
    {
        const std::string path = MakeTempFile("phrase_sentences");
        std::vector<std::vector<uint32_t>> out;
        FILE* file = path.empty() ? 0 : fopen(path.c_str(), "wb");
        if (!file)
            return out;
        std::string input;
        for (const std::vector<uint32_t>& s : sentences)
            input += JsonString(s) + "\n";
        bool written = fwrite(input.data(), 1, input.size(), file) == input.size();
        // Closing flushes the buffered text, so it must come before the child process opens the
        // file.
        fclose(file);
        std::string command =
            std::string("'") + VK_NODE + "' '" + VK_PHRASE_ORACLE + "' '" + VK_PHRASE_PACKAGE_DIR + "' " + model + " " + path;
        FILE* pipe = written ? popen(command.c_str(), "r") : 0;
        if (pipe)
        {
            std::string line;
            int c;
            while ((c = fgetc(pipe)) != EOF)
            {
                // A list counts once its newline arrives. An empty line still adds an empty list,
                // which keeps the lists in step with the sentences.
                if (c != '\n')
                {
                    line += (char)c;
                    continue;
                }
                std::vector<uint32_t> starts;
                // strtoul stops at the character after the digits and one separator is stepped
                // over, so "0,3,5" gives 0, 3 and 5. At the end of the line p lands on the
                // terminator.
                for (const char* p = line.c_str(); *p;)
                {
                    char* end;
                    starts.push_back((uint32_t)strtoul(p, &end, 10));
                    p = *end ? end + 1 : end;
                }
                out.push_back(starts);
                line.clear();
            }
            // A failing exit status discards lists already read, so the caller's count check fails
            // instead of comparing partial output.
            if (pclose(pipe) != 0)
                out.clear();
        }
        unlink(path.c_str());
        return out;
    }

    // Turns per-character flags into ascending indices, the form OracleStarts returns: flags 1 0 0
    // 1 become 0 and 3.
    std::vector<uint32_t> SegmenterStarts(const TextPhraseModel* model, const std::vector<uint32_t>& text)
    {
        std::vector<uint8_t> starts(text.size());
        TextPhraseStarts(model, text.data(), (uint32_t)text.size(), starts.data());
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < starts.size(); ++i)
            if (starts[i])
                out.push_back(i);
        return out;
    }

    // Puts a bar before each start, for failure messages: "abcd" with starts 0 and 2 shows as
    // "|ab|cd". The starts must ascend, because next moves on only when its position is met.
    std::string Shown(const std::vector<uint32_t>& text, const std::vector<uint32_t>& starts)
    {
        std::vector<uint32_t> marked;
        size_t next = 0;
        for (uint32_t i = 0; i < text.size(); ++i)
        {
            if (next < starts.size() && starts[next] == i)
            {
                marked.push_back('|');
                ++next;
            }
            marked.push_back(text[i]);
        }
        return JsonString(marked);
    }
}

// Every model against the package's own parser run by node, on the lines of
// the Japanese, Chinese and Thai message catalogues of dpkg: every phrase
// start must be the same.
TEST(TextPhrase, StartsEqualThePackagesOwnParser)
{
    struct Case
    {
        const char* m_Model;
        const char* m_Locale;
        const char* m_Script;
    };
    const Case cases[] = {
        {"ja", "ja", "ja"}, {"ja_knbc", "ja", "ja"}, {"zh-hans", "zh_CN", "han"}, {"zh-hant", "zh_TW", "han"}, {"th", "th", "thai"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Model);
        const TextPhraseModel* model = TextPhraseModelByName(c.m_Model);
        ASSERT_TRUE(model);
        const std::string catalogue = std::string("/usr/share/locale/") + c.m_Locale + "/LC_MESSAGES/dpkg.mo";
        std::vector<std::vector<uint32_t>> sentences = Sentences(catalogue, c.m_Script);
        // Without a floor, a missing catalogue would give no sentences and the comparison would
        // pass with nothing compared.
        ASSERT_GE(sentences.size(), 200u) << catalogue << " (of the package dpkg) gives too few sentences";
        std::vector<std::vector<uint32_t>> expected = OracleStarts(c.m_Model, sentences);
        // The loop below indexes expected by sentence, so the sizes must agree first.
        ASSERT_EQ(sentences.size(), expected.size()) << "node did not run the package's parser: " << VK_NODE;
        uint32_t differ = 0, starts = 0;
        for (size_t i = 0; i < sentences.size(); ++i)
        {
            std::vector<uint32_t> got = SegmenterStarts(model, sentences[i]);
            starts += (uint32_t)got.size();
            // Counts each mismatch but prints the first five; the increment runs only when the
            // lists differ.
            if (got != expected[i] && ++differ <= 5)
                ADD_FAILURE() << "expected " << Shown(sentences[i], expected[i]) << "\n     got " << Shown(sentences[i], got);
        }
        EXPECT_EQ(0u, differ) << "of " << sentences.size() << " sentences";
        // One start per sentence would make the two numbers equal and fail, so some sentences must
        // really be divided.
        EXPECT_GT(starts, sentences.size()) << "the sentences have phrases to find";
    }
}

// A script subtag outranks the region: "zh-Hans-TW" gives zh-hans although "zh-TW" gives zh-hant.
// "jam" and "zha" check that a shared prefix is not taken for the language. Models are compared by
// pointer, so both lookups must return the same object.
TEST(TextPhrase, LanguageChoosesTheModel)
{
    struct Case
    {
        const char* m_Language;
        const char* m_Model; // null: none
    };
    const Case cases[] = {
        {"ja", "ja"},
        {"ja-JP", "ja"},
        {"ja_JP", "ja"},
        {"JA", "ja"},
        {"zh", "zh-hans"},
        {"zh-CN", "zh-hans"},
        {"zh-Hans-TW", "zh-hans"},
        {"zh-SG", "zh-hans"},
        {"zh-Hant", "zh-hant"},
        {"zh-Hant-CN", "zh-hant"},
        {"zh-TW", "zh-hant"},
        {"zh_HK", "zh-hant"},
        {"zh-MO", "zh-hant"},
        {"th", "th"},
        {"th-TH", "th"},
        {"en", 0},
        {"jam", 0},
        {"ko", 0},
        {"", 0},
        {"zha", 0},
    };
    for (const Case& c : cases)
    {
        const TextPhraseModel* model = TextPhraseModelForLanguage(c.m_Language);
        EXPECT_EQ(c.m_Model ? TextPhraseModelByName(c.m_Model) : 0, model) << c.m_Language;
    }
    EXPECT_EQ(0, TextPhraseModelForLanguage(0));
}

// Features that reach past either end of the text keep the characters
// inside it: a triple at the first position is one character, at the last
// two (as the package's parser reads them; the catalogues' lines rarely
// decide on such keys).
TEST(TextPhrase, FeaturesAtTheEndsKeepTheCharactersInside)
{
    const uint32_t a[] = {'a'}, bc[] = {'b', 'c'};
    // Tables of two slots, one key each.
    uint64_t a_keys[2] = {0, 0}, bc_keys[2] = {0, 0};
    // The key goes where TextPhraseSlot puts it, so the test does not depend on which of the two
    // slots that is; the other keeps key 0. Both slots weigh 100, so the score is the same either
    // way.
    a_keys[TextPhraseSlot(TextPhraseKey(a, 1), 1)] = TextPhraseKey(a, 1);
    bc_keys[TextPhraseSlot(TextPhraseKey(bc, 2), 1)] = TextPhraseKey(bc, 2);
    const int16_t strong[] = {100, 100};
    TextPhraseModel model;
    // Clears the remaining tables, so the two filled below are the ones that carry weights.
    memset(&model, 0, sizeof(model));
    model.m_Name = "edges";
    model.m_TotalWeight = 99; // with -1 elsewhere
    model.m_Tables[TEXT_PHRASE_TW1] = {a_keys, strong, 1, 1};
    model.m_Tables[TEXT_PHRASE_TW4] = {bc_keys, strong, 1, 1};
    const uint32_t ab[] = {'a', 'b'}, abc[] = {'x', 'b', 'c'}, xabc[] = {'x', 'a', 'b', 'c', 'd'};
    uint8_t starts[5];
    TextPhraseStarts(&model, ab, 2, starts);
    EXPECT_EQ(1, starts[1]); // TW1 at 1 is "a"
    TextPhraseStarts(&model, abc, 3, starts);
    EXPECT_EQ(1, starts[1]); // TW4 at 1 is "bc"
    EXPECT_EQ(0, starts[2]);
    // Here "a" and "bc" have neighbours on both sides: at 2, for example, TW4 reads "bcd", which
    // is not the stored key "bc".
    TextPhraseStarts(&model, xabc, 5, starts);
    for (uint32_t i = 1; i < 5; ++i)
        EXPECT_EQ(0, starts[i]) << i; // inside the text the keys are triples
}
