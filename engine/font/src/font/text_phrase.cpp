// Phrase breaking: break points scored from character features against a weight table. Any thread.

#include "font/text_phrase.h"

#include <ctype.h>
#include <string.h>

#include "font/text_phrase_key.h"

namespace
{
    // Where each feature's characters start relative to the position, and
    // how many it takes.
    struct FeatureSpan
    {
        int32_t m_Offset;
        uint32_t m_Length;
    };
    const FeatureSpan FEATURES[TEXT_PHRASE_FEATURE_COUNT] = {
        {-3, 1}, {-2, 1}, {-1, 1}, {0, 1}, {1, 1}, {2, 1}, // UW1-UW6
        {-2, 2}, {-1, 2}, {0, 2},                          // BW1-BW3
        {-3, 3}, {-2, 3}, {-1, 3}, {0, 3},                 // TW1-TW4
    };

    int32_t Weight(const TextPhraseTable& table, uint64_t key)
    {
        for (uint32_t slot = TextPhraseSlot(key, table.m_Mask); table.m_Keys[slot]; slot = (slot + 1) & table.m_Mask)
            if (table.m_Keys[slot] == key)
                return table.m_Weights[slot];
        return 0;
    }

    // The keys of every feature at position i; 0 for one wholly outside the
    // text. Characters outside the text are left out of a feature.
    void FeatureKeys(const uint32_t* text, uint32_t count, uint32_t i, uint64_t* keys)
    {
        if (i >= 3 && i + 3 <= count)
        {
            // Inside the text: the six characters around i, combined as
            // TextPhraseKey combines them.
            uint64_t u[6];
            for (uint32_t k = 0; k < 6; ++k)
                u[k] = (uint64_t)text[i - 3 + k] + 1;
            for (uint32_t k = 0; k < 6; ++k)
                keys[TEXT_PHRASE_UW1 + k] = u[k];
            for (uint32_t k = 0; k < 3; ++k)
                keys[TEXT_PHRASE_BW1 + k] = (u[k + 1] << 21) | u[k + 2];
            for (uint32_t k = 0; k < 4; ++k)
                keys[TEXT_PHRASE_TW1 + k] = (u[k] << 42) | (u[k + 1] << 21) | u[k + 2];
            return;
        }
        for (uint32_t f = 0; f < TEXT_PHRASE_FEATURE_COUNT; ++f)
        {
            int64_t from = (int64_t)i + FEATURES[f].m_Offset;
            int64_t to = from + FEATURES[f].m_Length;
            from = from < 0 ? 0 : from;
            to = to > (int64_t)count ? (int64_t)count : to;
            keys[f] = from < to ? TextPhraseKey(text + from, (uint32_t)(to - from)) : 0;
        }
    }

    // Language subtags compare without case; '_' separates as '-' does.
    bool SubtagsStartWith(const char* language, const char* prefix)
    {
        size_t i = 0;
        for (; prefix[i]; ++i)
        {
            char a = language[i] == '_' ? '-' : (char)tolower((unsigned char)language[i]);
            if (a != prefix[i])
                return false;
        }
        return language[i] == 0 || language[i] == '-' || language[i] == '_';
    }
}

const TextPhraseModel* TextPhraseModelByName(const char* name)
{
    for (uint32_t i = 0; i < TEXT_PHRASE_MODEL_COUNT; ++i)
        if (strcmp(TEXT_PHRASE_MODELS[i].m_Name, name) == 0)
            return &TEXT_PHRASE_MODELS[i];
    return 0;
}

const TextPhraseModel* TextPhraseModelForLanguage(const char* language)
{
    if (!language)
        return 0;
    if (SubtagsStartWith(language, "ja"))
        return TextPhraseModelByName("ja");
    if (SubtagsStartWith(language, "th"))
        return TextPhraseModelByName("th");
    if (!SubtagsStartWith(language, "zh"))
        return 0;
    const bool traditional = SubtagsStartWith(language, "zh-hant") || SubtagsStartWith(language, "zh-tw") ||
                             SubtagsStartWith(language, "zh-hk") || SubtagsStartWith(language, "zh-mo");
    return TextPhraseModelByName(traditional ? "zh-hant" : "zh-hans");
}

void TextPhraseStarts(const TextPhraseModel* model, const uint32_t* text, uint32_t count, uint8_t* starts)
{
    if (count == 0)
        return;
    starts[0] = 0;
    for (uint32_t i = 1; i < count; ++i)
    {
        uint64_t keys[TEXT_PHRASE_FEATURE_COUNT];
        FeatureKeys(text, count, i, keys);
        // Twice the score: -total + 2 x the weights held, in integers.
        int64_t score = -model->m_TotalWeight;
        for (uint32_t f = 0; f < TEXT_PHRASE_FEATURE_COUNT; ++f)
        {
            const TextPhraseTable& table = model->m_Tables[f];
            if (table.m_Count && keys[f])
                score += 2 * (int64_t)Weight(table, keys[f]);
        }
        starts[i] = score > 0 ? 1 : 0;
    }
}

uint32_t TextPhraseModelSize(const TextPhraseModel* model)
{
    uint32_t bytes = sizeof(*model);
    for (uint32_t f = 0; f < TEXT_PHRASE_FEATURE_COUNT; ++f)
        if (model->m_Tables[f].m_Count)
            bytes += (model->m_Tables[f].m_Mask + 1) * (uint32_t)(sizeof(uint64_t) + sizeof(int16_t));
    return bytes;
}
