#ifndef DM_TEXT_LAYOUT_SKRIBIDI_H
#define DM_TEXT_LAYOUT_SKRIBIDI_H

// Script runs and paragraph segmentation of the text layout. Any thread.

#include <stdint.h>

#include "dlib/array.h"
#include "font/text_layout.h"

struct SBScriptLocator;

// A stretch of one script with its BCP-47 language.
struct TextLayoutRun
{
    uint32_t    m_Start;
    uint32_t    m_Length;
    uint32_t    m_Script;  // SBScript
    const char* m_Language;
};

// The device language, else the locale's language.
const char* GetSystemLanguage();

// Paragraphs and script runs; separators get runs of their own.
void TextLayoutSegmentRuns(const uint32_t* codepoints, uint32_t count, const char* language, dmArray<TextLayoutRun>& runs,
                           dmArray<TextParagraph>& paragraphs);
// Appends the paragraph's script runs with languages; returns its language.
const char* SegmentParagraph(const uint32_t* codepoints, uint32_t start, uint32_t length, const char* language, SBScriptLocator* locator,
                             dmArray<TextLayoutRun>& runs);

TextLayoutResult TextLayoutSkribidiCreate(FontCollection* collection, uint32_t* codepoints, uint32_t count, TextLayoutSettings* settings,
                                          TextLayout** out);
TextLayoutResult TextLayoutSkribidiCreateWithObjects(FontCollection* collection, uint32_t* codepoints, uint32_t count,
                                                     TextLayoutSettings* settings, const TextLayoutObject* objects, uint32_t object_count,
                                                     TextLayout** out);
TextLayoutResult TextLayoutSkribidiCreateMarkup(FontCollection* collection, Markup* markup, TextLayoutSettings* settings, TextLayout** out);

#endif
