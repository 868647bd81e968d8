// Exact signed-distance glyphs per second at 32 and 64 px, over the Latin
// letters and digits of a TrueType and a CFF font; paragraph layout of a
// 2,000-character text of mixed scripts against shaping it alone; the phrase
// segmenter's cost per 1,000 characters of each model, and the paragraph
// kit's layout of Japanese text with and without its phrase model.

#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

#include "dlib/sys.h"
#include "dlib/array.h"
#include "font/font.h"
#include "font/text_kit.h"
#include "font/text_layout.h"
#include "font/text_phrase.h"

namespace
{
    // The first benchmark argument indexes this array, and the label in BM_SDFGlyphs assumes this
    // order. The layout and shaping benchmarks both use entry 0.
    const char* FONTS[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/opentype/freefont/FreeSans.otf"};

    // Asks for the size, then loads exactly that much. A missing file, a failed load or a short
    // read all give an empty vector; callers then notice through the null font and skip.
    std::vector<uint8_t> ReadFile(const char* path)
    {
        uint32_t size = 0, read = 0;
        std::vector<uint8_t> bytes;
        if (dmSys::ResourceSize(path, &size) == dmSys::SYS_RESULT_OK)
        {
            bytes.resize(size);
            if (dmSys::LoadResource(path, bytes.data(), size, &read) != dmSys::SYS_RESULT_OK || read != size)
                bytes.clear();
        }
        return bytes;
    }

    // Renders one glyph per round, cycling through letters and digits, so the result is an average
    // over the whole set and not the cost of one shape.
    void BM_SDFGlyphs(benchmark::State& state)
    {
        const char* path = FONTS[state.range(0)];
        std::vector<uint8_t> bytes = ReadFile(path);
        // The byte vector is declared first and stays in scope until after FontDestroy, so the
        // font data remains valid for as long as the font is used.
        Font* font = FontLoadFromMemory(path, bytes.data(), (uint32_t)bytes.size(), false);
        if (!font)
        {
            state.SkipWithError("font missing");
            return;
        }
        std::vector<uint32_t> glyphs;
        // Resolves the 26 + 26 + 10 = 62 indices beforehand, which keeps the character lookup out
        // of the timed loop.
        for (const char* c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"; *c; ++c)
            glyphs.push_back(FontGetGlyphIndex(font, (uint32_t)*c));
        FontGlyphOptions options = {FontGetScaleFromSize(font, (float)state.range(1)), FONT_GLYPH_OPTION_IMAGE, 3.0f, 191};
        size_t next = 0;
        for (auto _ : state)
        {
            FontGlyph glyph;
            FontGetGlyphByIndex(font, glyphs[next], &options, &glyph);
            benchmark::DoNotOptimize(glyph.m_Data);
            // Freed inside the loop, so the measured cost includes the release and memory stays
            // level.
            FontFreeGlyph(font, &glyph);
            next = (next + 1) % glyphs.size();
        }
        state.SetItemsProcessed(state.iterations());
        state.SetLabel(state.range(0) == 0 ? "DejaVuSans glyf" : "FreeSans CFF");
        FontDestroy(font);
    }
}

BENCHMARK(BM_SDFGlyphs)->ArgNames({"font", "px"})->Args({0, 32})->Args({0, 64})->Args({1, 32})->Args({1, 64});

namespace
{
    // Latin, Arabic and Hebrew sentences repeated to 2,000 code points.
    std::vector<uint32_t> MixedText()
    {
        // The Arabic and Hebrew words stand inside a left-to-right sentence, so layout has to
        // handle changes of direction and script. A hex escape takes in every hex digit that
        // follows it, so each must be followed by another escape or a character such as the space
        // here.
        const char* sentence = "The quick brown fox \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D jumps over 42 dogs. ";
        dmArray<uint32_t> one;
        TextToCodePoints(sentence, one);
        std::vector<uint32_t> text;
        // The index wraps around the sentence, so the text ends at exactly 2,000 code points,
        // possibly in the middle of a word. The sentence must not be empty, or the remainder would
        // divide by zero.
        while (text.size() < 2000)
            text.push_back(one[text.size() % one.Size()]);
        return text;
    }

    // Times creating and releasing a whole layout. It uses the same font and text as
    // BM_HarfBuzzShapeOnly, so the difference between the two is what layout costs on top of
    // shaping.
    void BM_ParagraphLayout(benchmark::State& state)
    {
        std::vector<uint8_t> bytes = ReadFile(FONTS[0]);
        Font* font = FontLoadFromMemory(FONTS[0], bytes.data(), (uint32_t)bytes.size(), false);
        if (!font)
        {
            state.SkipWithError("font missing");
            return;
        }
        FontCollection* collection = FontCollectionCreate();
        FontCollectionAddFont(collection, font);
        std::vector<uint32_t> text = MixedText();
        TextLayoutSettings settings = {};
        settings.m_Size = 24.0f;
        settings.m_Width = 600.0f;
        settings.m_Leading = 1.0f;
        // Without this flag the width of 600 would not be used for wrapping, and the benchmark
        // would measure a different job.
        settings.m_Flags = TEXT_LAYOUT_LINEBREAK;
        for (auto _ : state)
        {
            TextLayout* layout = 0;
            TextLayoutCreate(collection, text.data(), (uint32_t)text.size(), &settings, &layout);
            benchmark::DoNotOptimize(layout);
            TextLayoutRelease(layout);
        }
        state.SetItemsProcessed(state.iterations() * (int64_t)text.size());
        // The collection refers to the font, so it is destroyed first.
        FontCollectionDestroy(collection);
        FontDestroy(font);
    }

    void BM_HarfBuzzShapeOnly(benchmark::State& state)
    {
        std::vector<uint8_t> bytes = ReadFile(FONTS[0]);
        Font* font = FontLoadFromMemory(FONTS[0], bytes.data(), (uint32_t)bytes.size(), false);
        if (!font)
        {
            state.SkipWithError("font missing");
            return;
        }
        std::vector<uint32_t> text = MixedText();
        hb_buffer_t* buffer = hb_buffer_create();
        for (auto _ : state)
        {
            // Shaping replaces the code points in the buffer with glyphs, so each round clears it
            // and fills it again. One buffer serves all rounds, which avoids creating one each
            // time.
            hb_buffer_reset(buffer);
            hb_buffer_add_utf32(buffer, text.data(), (int)text.size(), 0, (int)text.size());
            // Takes the script from the first character that has one, here the Latin T, and
            // derives the direction from it. The whole mixed text is therefore shaped as one
            // left-to-right run, with no splitting by script or direction. The reset clears these
            // properties, so they are needed again each round.
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(FontGetHarfbuzzFontFromTTF(font), buffer, 0, 0);
            benchmark::DoNotOptimize(hb_buffer_get_length(buffer));
        }
        state.SetItemsProcessed(state.iterations() * (int64_t)text.size());
        hb_buffer_destroy(buffer);
        FontDestroy(font);
    }
}

BENCHMARK(BM_ParagraphLayout);
BENCHMARK(BM_HarfBuzzShapeOnly);

namespace
{
    // A text of the model's language repeated to count code points.
    std::vector<uint32_t> Repeated(const char* sentence, size_t count)
    {
        dmArray<uint32_t> one;
        TextToCodePoints(sentence, one);
        std::vector<uint32_t> text;
        while (text.size() < count)
            text.push_back(one[text.size() % one.Size()]);
        return text;
    }

    // Pairs a model name with a sentence in its language. The name is both the lookup key for
    // TextPhraseModelByName and part of the label.
    struct PhraseSample
    {
        const char* m_Model;
        const char* m_Sentence;
    };
    // The Japanese: "I always called him Sensei. So here too I write only
    // Sensei, and do not reveal his real name."
    const PhraseSample PHRASE_SAMPLES[] = {
        {"ja", "\xE7\xA7\x81\xE3\x81\xAF\xE3\x81\x9D\xE3\x81\xAE\xE4\xBA\xBA\xE3\x82\x92\xE5\xB8\xB8\xE3\x81\xAB\xE5\x85\x88\xE7\x94\x9F"
               "\xE3\x81\xA8\xE5\x91\xBC\xE3\x82\x93\xE3\x81\xA7\xE3\x81\x84\xE3\x81\x9F\xE3\x80\x82\xE3\x81\xA0\xE3\x81\x8B\xE3\x82\x89"
               "\xE3\x81\x93\xE3\x81\x93\xE3\x81\xA7\xE3\x82\x82\xE3\x81\x9F\xE3\x81\xA0\xE5\x85\x88\xE7\x94\x9F\xE3\x81\xA8\xE6\x9B\xB8"
               "\xE3\x81\x8F\xE3\x81\xA0\xE3\x81\x91\xE3\x81\xA7\xE6\x9C\xAC\xE5\x90\x8D\xE3\x81\xAF\xE6\x89\x93\xE3\x81\xA1\xE6\x98\x8E"
               "\xE3\x81\x91\xE3\x81\xAA\xE3\x81\x84\xE3\x80\x82"},
        {"ja_knbc", "\xE7\xA7\x81\xE3\x81\xAF\xE3\x81\x9D\xE3\x81\xAE\xE4\xBA\xBA\xE3\x82\x92\xE5\xB8\xB8\xE3\x81\xAB\xE5\x85\x88\xE7\x94"
                    "\x9F\xE3\x81\xA8\xE5\x91\xBC\xE3\x82\x93\xE3\x81\xA7\xE3\x81\x84\xE3\x81\x9F\xE3\x80\x82\xE3\x81\xA0\xE3\x81\x8B\xE3"
                    "\x82\x89\xE3\x81\x93\xE3\x81\x93\xE3\x81\xA7\xE3\x82\x82\xE3\x81\x9F\xE3\x81\xA0\xE5\x85\x88\xE7\x94\x9F\xE3\x81\xA8"
                    "\xE6\x9B\xB8\xE3\x81\x8F\xE3\x81\xA0\xE3\x81\x91\xE3\x81\xA7\xE6\x9C\xAC\xE5\x90\x8D\xE3\x81\xAF\xE6\x89\x93\xE3\x81"
                    "\xA1\xE6\x98\x8E\xE3\x81\x91\xE3\x81\xAA\xE3\x81\x84\xE3\x80\x82"},
        {"zh-hans", "\xE6\x88\x91\xE4\xBB\xAC\xE7\x9A\x84\xE7\x9B\xAE\xE6\xA0\x87\xE6\x98\xAF\xE8\xAE\xA9\xE6\xAF\x8F\xE4\xB8\xAA\xE4\xBA"
                    "\xBA\xE9\x83\xBD\xE8\x83\xBD\xE6\x96\xB9\xE4\xBE\xBF\xE5\x9C\xB0\xE4\xBD\xBF\xE7\x94\xA8\xE8\xBF\x99\xE4\xB8\xAA\xE8"
                    "\xBD\xAF\xE4\xBB\xB6\xEF\xBC\x8C\xE5\xB9\xB6\xE4\xB8\x94\xE5\x9C\xA8\xE4\xBB\xBB\xE4\xBD\x95\xE5\x9C\xB0\xE6\x96\xB9"
                    "\xE9\x83\xBD\xE8\x83\xBD\xE8\x8E\xB7\xE5\xBE\x97\xE5\xB8\xAE\xE5\x8A\xA9\xE3\x80\x82"},
        {"zh-hant", "\xE6\x88\x91\xE5\x80\x91\xE7\x9A\x84\xE7\x9B\xAE\xE6\xA8\x99\xE6\x98\xAF\xE8\xAE\x93\xE6\xAF\x8F\xE5\x80\x8B\xE4\xBA"
                    "\xBA\xE9\x83\xBD\xE8\x83\xBD\xE6\x96\xB9\xE4\xBE\xBF\xE5\x9C\xB0\xE4\xBD\xBF\xE7\x94\xA8\xE9\x80\x99\xE5\x80\x8B\xE8"
                    "\xBB\x9F\xE9\xAB\x94\xEF\xBC\x8C\xE4\xB8\xA6\xE4\xB8\x94\xE5\x9C\xA8\xE4\xBB\xBB\xE4\xBD\x95\xE5\x9C\xB0\xE6\x96\xB9"
                    "\xE9\x83\xBD\xE8\x83\xBD\xE7\x8D\xB2\xE5\xBE\x97\xE5\xB9\xAB\xE5\x8A\xA9\xE3\x80\x82"},
        {"th", "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2\xE0\xB9\x80\xE0\xB8\x9B\xE0\xB9\x87"
               "\xE0\xB8\x99\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB8\x97\xE0\xB8\xB5\xE0\xB9\x88\xE0\xB9\x84\xE0\xB8\xA1"
               "\xE0\xB9\x88\xE0\xB8\xA1\xE0\xB8\xB5\xE0\xB8\x81\xE0\xB8\xB2\xE0\xB8\xA3\xE0\xB9\x80\xE0\xB8\xA7\xE0\xB9\x89\xE0\xB8\x99"
               "\xE0\xB8\xA7\xE0\xB8\xA3\xE0\xB8\xA3\xE0\xB8\x84\xE0\xB8\xA3\xE0\xB8\xB0\xE0\xB8\xAB\xE0\xB8\xA7\xE0\xB9\x88\xE0\xB8\xB2"
               "\xE0\xB8\x87\xE0\xB8\x84\xE0\xB8\xB3 "
               "\xE0\xB8\x97\xE0\xB8\xB3\xE0\xB9\x83\xE0\xB8\xAB\xE0\xB9\x89\xE0\xB8\x81\xE0\xB8\xB2\xE0\xB8\xA3\xE0\xB8\x95\xE0\xB8\xB1"
               "\xE0\xB8\x94\xE0\xB8\x84\xE0\xB8\xB3\xE0\xB9\x80\xE0\xB8\x9B\xE0\xB9\x87\xE0\xB8\x99\xE0\xB9\x80\xE0\xB8\xA3\xE0\xB8\xB7"
               "\xE0\xB9\x88\xE0\xB8\xAD\xE0\xB8\x87\xE0\xB8\xAA\xE0\xB8\xB3\xE0\xB8\x84\xE0\xB8\xB1\xE0\xB8\x8D "},
    };

    // Phrase starts of 1,000 characters; the label gives the model's tables
    // in bytes.
    void BM_PhraseStarts(benchmark::State& state)
    {
        // The argument indexes the samples directly, so the registered range has to match the
        // array.
        const PhraseSample& sample = PHRASE_SAMPLES[state.range(0)];
        const TextPhraseModel* model = TextPhraseModelByName(sample.m_Model);
        // Exactly 1,000 code points, so one round is the unit that the per_1000_chars counter
        // reports.
        std::vector<uint32_t> text = Repeated(sample.m_Sentence, 1000);
        // One output byte for each code point, allocated once and overwritten every round.
        std::vector<uint8_t> starts(text.size());
        for (auto _ : state)
        {
            TextPhraseStarts(model, text.data(), (uint32_t)text.size(), starts.data());
            benchmark::DoNotOptimize(starts.data());
        }
        // The rate flag divides the rounds by the elapsed time and the invert flag turns that
        // over, giving seconds per round. For example, 2,000 rounds in 0.1 s give 20,000 per
        // second, shown as 50 microseconds.
        state.counters["per_1000_chars"] =
            benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.SetLabel(std::string(sample.m_Model) + ", tables " + std::to_string(TextPhraseModelSize(model)) + " bytes");
    }

    // The paragraph kit over 2,000 characters of Japanese wrapped at 600
    // px: tagged "ja" (phrase breaks) and untagged (libunibreak's alone).
    void BM_KitLayoutJapanese(benchmark::State& state)
    {
        const char* path = "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf";
        std::vector<uint8_t> bytes = ReadFile(path);
        Font* font = FontLoadFromMemory(path, bytes.data(), (uint32_t)bytes.size(), false);
        if (!font)
        {
            state.SkipWithError("font missing");
            return;
        }
        skb_font_collection_t* kit = skb_font_collection_create();
        // The kit receives the HarfBuzz font that belongs to font, so the kit is destroyed before
        // the font at the end.
        skb_font_collection_add_hb_font(kit, path, FontGetHarfbuzzFontFromTTF(font), 0, 0);
        std::vector<uint32_t> text = Repeated(PHRASE_SAMPLES[0].m_Sentence, 2000);
        // One array serves two places: entries 0 and 1, size and wrapping, apply to the whole
        // layout, while entry 2, the language, goes to the text run. Changing the order means
        // changing the offsets and counts below.
        skb_attribute_t base[3];
        // Each entry sets its kind and one value field; clearing first keeps the remaining fields
        // from holding stack garbage.
        memset(base, 0, sizeof(base));
        base[0].m_Kind = SKB_ATTRIBUTE_FONT_SIZE;
        base[0].m_Number = 24.0f;
        base[1].m_Kind = SKB_ATTRIBUTE_TEXT_WRAP;
        base[1].m_Value = 1;
        base[2].m_Kind = SKB_ATTRIBUTE_LANG;
        base[2].m_Lang = state.range(0) ? "ja" : "";
        // The parameters and the run point into base and text, so both must stay alive and in
        // place for as long as layouts are created.
        skb_layout_params_t params = {kit, 600.0f, -1.0f, {base, 2}};
        skb_content_run_t run = skb_content_run_make_utf32(text.data(), (uint32_t)text.size(), {base + 2, 1}, 1);
        for (auto _ : state)
        {
            skb_layout_t* layout = skb_layout_create_from_runs(&params, &run, 1);
            // Reading the line count gives the optimiser a result it has to keep.
            benchmark::DoNotOptimize(skb_layout_get_lines_count(layout));
            skb_layout_destroy(layout);
        }
        state.SetItemsProcessed(state.iterations() * (int64_t)text.size());
        state.SetLabel(state.range(0) ? "phrase breaks (ja)" : "libunibreak alone");
        skb_font_collection_destroy(kit);
        FontDestroy(font);
    }
}

// The range is inclusive, giving 0 to 4 for the five samples; adding a sample means raising the
// upper end.
BENCHMARK(BM_PhraseStarts)->ArgName("model")->DenseRange(0, 4);
BENCHMARK(BM_KitLayoutJapanese)->ArgName("phrases")->Arg(0)->Arg(1);
