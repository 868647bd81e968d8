// TTF/OTF files as a game uses them: the first file is got through a
// resource factory as a ttf resource, its glyphs made as a font map makes
// them and a text shaped and laid out over a collection holding it; then
// the live resource is replaced by the second file, as resource.set does,
// and the new font and the retired one (still in the old collection) are
// used again.

#include <stdint.h>
#include <stddef.h>
#include <string.h>

#include "dlib/log.h"
#include "font/font_collection.h"
#include "font/text_layout.h"
#include "gamesys/resources/res_glyph_bank.h"

#include "font_fuzz_glyphs.h"
#include "fuzz_factory.h"
#include "fuzz_pair.h"

void ResourceTypeTTF();

namespace
{
    const char* const PATH = "/fuzz.ttf";

    void Layout(FontCollection* collection)
    {
        static const char TEXT[] = "Quarry tide\nAVAWa 0123 fi \xc3\xa9\xe2\x82\xac \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85";
        dmArray<uint32_t> cps;
        TextToCodePoints(TEXT, cps);
        TextLayoutSettings settings;
        memset(&settings, 0, sizeof(settings));
        settings.m_Size = 24.0f;
        settings.m_Width = 80.0f;
        settings.m_Leading = 1.0f;
        settings.m_Padding = 2;
        settings.m_Flags = TEXT_LAYOUT_LINEBREAK;
        TextLayout* layout = 0;
        if (TextLayoutCreate(collection, cps.Begin(), cps.Size(), &settings, &layout) == TEXT_LAYOUT_RESULT_OK && layout)
            TextLayoutRelease(layout);
    }

    FontCollection* Use(Font* font)
    {
        FuzzReadFont(font);
        FontCollection* collection = FontCollectionCreate();
        FontCollectionAddFont(collection, font);
        Layout(collection);
        return collection;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzFactory* factory = 0;
    if (!factory)
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        factory = new FuzzFactory();
        ResourceTypeTTF();
        dmHashTable64<void*> contexts;
        dmResource::RegisterTypes(factory->m_Factory, &contexts);
    }
    FuzzPair pair;
    if (size > (2u << 20) || !SplitFuzzPair(data, size, &pair) || !factory->Write(PATH + 1, pair.m_First, pair.m_FirstSize))
        return 0;
    void* resource = 0;
    if (dmResource::Get(factory->m_Factory, PATH, &resource) != dmResource::RESULT_OK)
        return 0;
    dmGameSystem::TTFResource* ttf = (dmGameSystem::TTFResource*)resource;
    FontCollection* first = Use(dmGameSystem::GetFont(ttf));
    if (factory->Set(PATH, pair.m_Second, pair.m_SecondSize) == dmResource::RESULT_OK)
    {
        FontCollectionDestroy(Use(dmGameSystem::GetFont(ttf)));
        Layout(first);
    }
    FontCollectionDestroy(first);
    dmResource::Release(factory->m_Factory, resource);
    return 0;
}
