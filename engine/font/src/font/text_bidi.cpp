// The bidirectional algorithm and script runs over FriBidi. Any thread.

#include "font/text_bidi.h"

#include <vector>

#include <fribidi.h>
#include <hb.h>

// Answers two separate questions about UTF-32 text: the base direction of a paragraph, through
// FriBidi, and where runs of one script begin and end, through HarfBuzz's Unicode data. For the
// first, an algorithm object wraps the text and creates paragraphs that hold just the resulting
// level. For the second, a locator is loaded with text and stepped by SBScriptLocatorMoveNext,
// with the current run read from its agent after each step that returns true. Both keep the
// caller's text pointer without copying, so the text must outlive their use of it.
struct SBAlgorithm
{
    const uint32_t* m_Text;
    uint32_t        m_Count;
};

// Refers to neither the text nor the algorithm, so it stays usable after SBAlgorithmRelease.
struct SBParagraph
{
    uint8_t m_BaseLevel;
};

// m_Next is the index where the next run starts, and m_Agent describes the run found last.
struct SBScriptLocator
{
    const uint32_t* m_Text;
    uint32_t        m_Length;
    uint32_t        m_Next;
    SBScriptAgent   m_Agent;
};

SBAlgorithm* SBAlgorithmCreate(const uint32_t* text, uint32_t count)
{
    return new SBAlgorithm{text, count};
}

void SBAlgorithmRelease(SBAlgorithm* algorithm)
{
    delete algorithm;
}

SBParagraph* SBAlgorithmCreateParagraph(SBAlgorithm* algorithm, uint32_t offset, uint32_t length, uint8_t base_level)
{
    // An explicit level is reduced to its direction: even is left to right, odd is right to left.
    SBParagraph* paragraph = new SBParagraph{(uint8_t)(base_level & 1)};
    if (base_level != SBLevelDefaultLTR || offset >= algorithm->m_Count)
        return paragraph;
    // The offset is known to be below the count here, so the subtraction cannot wrap, whereas
    // offset + length could. With 10 characters, offset 8 and length 5 become length 2.
    if (length > algorithm->m_Count - offset)
        length = algorithm->m_Count - offset;
    std::vector<FriBidiCharType> types(length);
    fribidi_get_bidi_types(algorithm->m_Text + offset, (FriBidiStrIndex)length, types.data());
    FriBidiParType dir = fribidi_get_par_direction(types.data(), (FriBidiStrIndex)length);
    // The first strong character decides; a paragraph without one, such as digits only, is neutral
    // and gets level 0.
    paragraph->m_BaseLevel = FRIBIDI_IS_RTL(dir) ? 1 : 0;
    return paragraph;
}

uint8_t SBParagraphGetBaseLevel(const SBParagraph* paragraph)
{
    return paragraph->m_BaseLevel;
}

void SBParagraphRelease(SBParagraph* paragraph)
{
    delete paragraph;
}

SBScriptLocator* SBScriptLocatorCreate()
{
    // A length of 0 makes SBScriptLocatorMoveNext return false until text is loaded.
    return new SBScriptLocator{0, 0, 0, {0, 0, SBScriptNil}};
}

void SBScriptLocatorRelease(SBScriptLocator* locator)
{
    delete locator;
}

// Resets the position and the run too, so one locator can serve several texts in turn.
void SBScriptLocatorLoadCodepoints(SBScriptLocator* locator, const uint32_t* text, uint32_t length)
{
    locator->m_Text = text;
    locator->m_Length = length;
    locator->m_Next = 0;
    locator->m_Agent = {0, 0, SBScriptNil};
}

static uint32_t ScriptOf(uint32_t c)
{
    switch (hb_unicode_script(hb_unicode_funcs_get_default(), c))
    {
    case HB_SCRIPT_INHERITED: return SBScriptZINH;
    case HB_SCRIPT_COMMON: return SBScriptZYYY;
    case HB_SCRIPT_UNKNOWN: return SBScriptZZZZ;
    case HB_SCRIPT_ARABIC: return SBScriptARAB;
    case HB_SCRIPT_ARMENIAN: return SBScriptARMN;
    case HB_SCRIPT_BENGALI: return SBScriptBENG;
    case HB_SCRIPT_BOPOMOFO: return SBScriptBOPO;
    case HB_SCRIPT_CYRILLIC: return SBScriptCYRL;
    case HB_SCRIPT_DEVANAGARI: return SBScriptDEVA;
    case HB_SCRIPT_ETHIOPIC: return SBScriptETHI;
    case HB_SCRIPT_GEORGIAN: return SBScriptGEOR;
    case HB_SCRIPT_GREEK: return SBScriptGREK;
    case HB_SCRIPT_GUJARATI: return SBScriptGUJR;
    case HB_SCRIPT_GURMUKHI: return SBScriptGURU;
    case HB_SCRIPT_HANGUL: return SBScriptHANG;
    case HB_SCRIPT_HAN: return SBScriptHANI;
    case HB_SCRIPT_HEBREW: return SBScriptHEBR;
    case HB_SCRIPT_HIRAGANA: return SBScriptHIRA;
    case HB_SCRIPT_KANNADA: return SBScriptKNDA;
    case HB_SCRIPT_KATAKANA: return SBScriptKANA;
    case HB_SCRIPT_LATIN: return SBScriptLATN;
    case HB_SCRIPT_KHMER: return SBScriptKHMR;
    case HB_SCRIPT_LAO: return SBScriptLAOO;
    case HB_SCRIPT_MALAYALAM: return SBScriptMLYM;
    case HB_SCRIPT_MYANMAR: return SBScriptMYMR;
    case HB_SCRIPT_ORIYA: return SBScriptORYA;
    case HB_SCRIPT_SINHALA: return SBScriptSINH;
    case HB_SCRIPT_TAMIL: return SBScriptTAML;
    case HB_SCRIPT_TELUGU: return SBScriptTELU;
    case HB_SCRIPT_THAI: return SBScriptTHAI;
    case HB_SCRIPT_TIBETAN: return SBScriptTIBT;
    // Scripts not listed share one value, so neighbouring characters of two such scripts end up in
    // the same run.
    default: return SBScriptOther;
    }
}

static bool IsNeutral(uint32_t script)
{
    return script == SBScriptZINH || script == SBScriptZYYY || script == SBScriptZZZZ;
}

// Runs of one script; common and inherited characters join the run before
// them (or the first real script after them at the start).
bool SBScriptLocatorMoveNext(SBScriptLocator* locator)
{
    const uint32_t start = locator->m_Next;
    if (start >= locator->m_Length)
        return false;
    // Stays common until a real script turns up, so text made up of neutral characters alone comes
    // out as one common run.
    uint32_t script = SBScriptZYYY;
    uint32_t i = start;
    for (; i < locator->m_Length; ++i)
    {
        uint32_t s = ScriptOf(locator->m_Text[i]);
        if (IsNeutral(s))
            continue;
        // The first real script names the run, and a different one ends it. In "ab", a space and
        // two Cyrillic letters, the first run is 0 … 2 as Latin and the next starts at 3.
        if (IsNeutral(script))
            script = s;
        else if (s != script)
            break;
    }
    // The run is never empty: its first character cannot break the loop because script is still
    // neutral then, so each call moves forward.
    locator->m_Agent = {start, i - start, script};
    locator->m_Next = i;
    return true;
}

// Points into the locator, so the next move or load overwrites the run and releasing the locator
// ends its life.
const SBScriptAgent* SBScriptLocatorGetAgent(const SBScriptLocator* locator)
{
    return &locator->m_Agent;
}
