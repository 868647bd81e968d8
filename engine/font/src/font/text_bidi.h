#ifndef DM_TEXT_BIDI_H
#define DM_TEXT_BIDI_H

#include <stdint.h>

// Paragraph levels of the bidirectional algorithm (over FriBidi) and script
// runs (over HarfBuzz's Unicode data) of UTF-32 text.

enum SBScript : uint32_t
{
    SBScriptNil = 0,
    SBScriptZINH = 1,  // Inherited
    SBScriptZYYY = 2,  // Common
    SBScriptZZZZ = 3,  // Unknown
    SBScriptARAB = 4,
    SBScriptARMN = 5,
    SBScriptBENG = 6,
    SBScriptBOPO = 7,
    SBScriptCYRL = 8,
    SBScriptDEVA = 9,
    SBScriptETHI = 10,
    SBScriptGEOR = 11,
    SBScriptGREK = 12,
    SBScriptGUJR = 13,
    SBScriptGURU = 14,
    SBScriptHANG = 15,
    SBScriptHANI = 16,
    SBScriptHEBR = 17,
    SBScriptHIRA = 18,
    SBScriptKNDA = 19,
    SBScriptKANA = 20,
    SBScriptLATN = 21,
    SBScriptKHMR = 22,
    SBScriptLAOO = 23,
    SBScriptMLYM = 24,
    SBScriptMYMR = 25,
    SBScriptORYA = 26,
    SBScriptSINH = 27,
    SBScriptTAML = 28,
    SBScriptTELU = 29,
    SBScriptTHAI = 30,
    SBScriptTIBT = 31,
    SBScriptOther = 32,
};

const uint8_t SBLevelDefaultLTR = 254;

struct SBAlgorithm;
struct SBParagraph;
struct SBScriptLocator;

struct SBScriptAgent
{
    uint32_t offset;
    uint32_t length;
    uint32_t script;  // SBScript
};

SBAlgorithm* SBAlgorithmCreate(const uint32_t* text, uint32_t count);
void         SBAlgorithmRelease(SBAlgorithm* algorithm);
// A paragraph of the text at offset; base level 254 picks the direction of
// the first strong character, left to right without one.
SBParagraph* SBAlgorithmCreateParagraph(SBAlgorithm* algorithm, uint32_t offset, uint32_t length, uint8_t base_level);
uint8_t      SBParagraphGetBaseLevel(const SBParagraph* paragraph);
void         SBParagraphRelease(SBParagraph* paragraph);

SBScriptLocator*     SBScriptLocatorCreate();
void                 SBScriptLocatorRelease(SBScriptLocator* locator);
void                 SBScriptLocatorLoadCodepoints(SBScriptLocator* locator, const uint32_t* text, uint32_t length);
bool                 SBScriptLocatorMoveNext(SBScriptLocator* locator);
const SBScriptAgent* SBScriptLocatorGetAgent(const SBScriptLocator* locator);

#endif
