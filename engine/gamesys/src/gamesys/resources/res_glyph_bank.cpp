// The glyph bank resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_glyph_bank.h"

#include "ddf/ddf.h"
#include "dlib/log.h"

namespace dmGameSystem
{
    // The pointer survives a reload, because ResGlyphBankRecreate swaps the message and provider
    // and leaves m_Font alone. It is valid until ResGlyphBankDestroy.
    Font* GetFont(GlyphBankResource* resource)
    {
        return resource->m_Font;
    }

    // Gives the current message. After a reload an earlier pointer can still be read, since the
    // old message moves to m_Retired, but it shows the old glyphs.
    dmFontDDF::GlyphBank* GetGlyphBank(GlyphBankResource* resource)
    {
        return resource->m_DDF;
    }

    // The caller owns the returned message and must free it with dmDDF::FreeMessage. Null means
    // the buffer could not be decoded.
    static dmFontDDF::GlyphBank* LoadBank(const void* buffer, uint32_t size)
    {
        dmFontDDF::GlyphBank* bank = 0;
        if (dmDDF::LoadMessage(buffer, size, dmFontDDF::GlyphBank::m_DDFDescriptor, (void**)&bank) != dmDDF::DDF_RESULT_OK)
            return 0;
        return bank;
    }

    // Only decodes. The message travels through m_PreloadData to ResGlyphBankCreate, which takes
    // ownership of it.
    dmResource::Result ResGlyphBankPreload(const ResourcePreloadParams* params)
    {
        dmFontDDF::GlyphBank* bank = LoadBank(params->m_Buffer, params->m_BufferSize);
        if (!bank)
            return dmResource::RESULT_FORMAT_ERROR;
        *params->m_PreloadData = bank;
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResGlyphBankCreate(const ResourceCreateParams* params)
    {
        GlyphBankResource* resource = new GlyphBankResource();
        resource->m_DDF = (dmFontDDF::GlyphBank*)params->m_PreloadData;
        // The font is given the address of the provider inside the resource, so the provider must
        // live as long as the font and cannot be a local variable.
        if (FontGlyphBankProviderFromMessage(resource->m_DDF, &resource->m_Provider))
            resource->m_Font = FontCreateGlyphBank(params->m_Filename, &resource->m_Provider);
        // Catches both failures: the resource starts zeroed, so m_Font is also null when the
        // provider was rejected and no font was attempted.
        if (!resource->m_Font)
        {
            dmDDF::FreeMessage(resource->m_DDF);
            delete resource;
            return dmResource::RESULT_OUT_OF_MEMORY;
        }
        ResourceDescriptorSetResource(params->m_Resource, resource);
        ResourceDescriptorSetResourceSize(params->m_Resource, FontGetResourceSize(resource->m_Font));
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResGlyphBankDestroy(const ResourceDestroyParams* params)
    {
        GlyphBankResource* resource = (GlyphBankResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The font goes first, as it reads through the provider, which lies over the message freed
        // next.
        FontDestroy(resource->m_Font);
        dmDDF::FreeMessage(resource->m_DDF);
        for (uint32_t i = 0; i < resource->m_Retired.Size(); ++i)
            dmDDF::FreeMessage(resource->m_Retired[i]);
        delete resource;
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResGlyphBankRecreate(const ResourceRecreateParams* params)
    {
        dmFontDDF::GlyphBank* bank = LoadBank(params->m_Buffer, params->m_BufferSize);
        FontGlyphBankProvider provider;
        // All checks come before the live resource is touched, so a bad reload leaves the old
        // glyphs in use.
        if (!bank || !FontGlyphBankProviderFromMessage(bank, &provider))
        {
            if (bank)
                dmDDF::FreeMessage(bank);
            return dmResource::RESULT_FORMAT_ERROR;
        }
        GlyphBankResource* resource = (GlyphBankResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The font keeps reading through the provider, now over the new
        // message; the old one stays for the glyphs that still borrow from it.
        if (resource->m_Retired.Full())
            resource->m_Retired.OffsetCapacity(4);
        resource->m_Retired.Push(resource->m_DDF);
        // Overwritten in place, since the font holds this address.
        resource->m_Provider = provider;
        resource->m_DDF = bank;
        ResourceDescriptorSetResourceSize(params->m_Resource, FontGetResourceSize(resource->m_Font));
        return dmResource::RESULT_OK;
    }
}
