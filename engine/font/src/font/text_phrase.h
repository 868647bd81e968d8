#ifndef DM_TEXT_PHRASE_H
#define DM_TEXT_PHRASE_H

#include <stdint.h>

// Phrase boundaries of Japanese, Chinese and Thai text, from phrase models:
// weights of the characters, pairs and triples around each position. The
// tables are generated at build time from the models' package.

enum TextPhraseFeature
{
    // Characters at the offsets -3 .. +2 from the position.
    TEXT_PHRASE_UW1,
    TEXT_PHRASE_UW2,
    TEXT_PHRASE_UW3,
    TEXT_PHRASE_UW4,
    TEXT_PHRASE_UW5,
    TEXT_PHRASE_UW6,
    // Pairs starting at -2, -1 and 0.
    TEXT_PHRASE_BW1,
    TEXT_PHRASE_BW2,
    TEXT_PHRASE_BW3,
    // Triples starting at -3 .. 0.
    TEXT_PHRASE_TW1,
    TEXT_PHRASE_TW2,
    TEXT_PHRASE_TW3,
    TEXT_PHRASE_TW4,
    TEXT_PHRASE_FEATURE_COUNT,
};

// An open-addressed table of keys (TextPhraseKey, 0 in empty slots) and
// their weights, mask + 1 slots; no slots when the model has no such feature.
struct TextPhraseTable
{
    const uint64_t* m_Keys;
    const int16_t* m_Weights;
    uint32_t m_Mask;
    uint32_t m_Count; // keys held
};

struct TextPhraseModel
{
    const char* m_Name;
    int64_t m_TotalWeight; // every weight of the model added up
    TextPhraseTable m_Tables[TEXT_PHRASE_FEATURE_COUNT];
};

extern const TextPhraseModel TEXT_PHRASE_MODELS[];
extern const uint32_t TEXT_PHRASE_MODEL_COUNT;

// "ja", "ja_knbc", "zh-hans", "zh-hant" or "th"; null for another name.
const TextPhraseModel* TextPhraseModelByName(const char* name);
// The model of a BCP-47 language: ja for ja*, zh-hant for zh-Hant*, zh-TW,
// zh-HK and zh-MO, zh-hans for every other zh*, th for th*; else null.
const TextPhraseModel* TextPhraseModelForLanguage(const char* language);

// starts[i] = 1 where a phrase starts at text[i] (i > 0), else 0. A phrase
// starts where -1/2 of the total weight plus the weights of the features the
// model holds around the position is above 0.
void TextPhraseStarts(const TextPhraseModel* model, const uint32_t* text, uint32_t count, uint8_t* starts);

// Bytes the model's tables take in the program.
uint32_t TextPhraseModelSize(const TextPhraseModel* model);

#endif
