// The TTF font resource type. Main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_glyph_bank.h"

#include "dlib/log.h"

namespace dmGameSystem
{
    // Gives the current font, which a reload replaces. A pointer kept from before the reload stays
    // valid until the resource is destroyed.
    Font* GetFont(TTFResource* resource)
    {
        return resource->m_Font;
    }

    // The cast drops const because the loader takes a plain pointer. Callers must test for 0.
    static Font* LoadFont(const char* path, const void* buffer, uint32_t size)
    {
        return FontLoadFromMemory(path, (void*)buffer, size, true);
    }

    static dmResource::Result TTF_Create(const ResourceCreateParams* params)
    {
        // Loaded before the resource is allocated, so a failure has nothing to clean up.
        Font* font = LoadFont(params->m_Filename, params->m_Buffer, params->m_BufferSize);
        if (!font)
        {
            dmLogError("Failed to load font from '%s'", params->m_Filename);
            return dmResource::RESULT_INVALID_DATA;
        }
        TTFResource* resource = new TTFResource();
        resource->m_Font = font;
        ResourceDescriptorSetResource(params->m_Resource, resource);
        ResourceDescriptorSetResourceSize(params->m_Resource, FontGetResourceSize(font));
        return dmResource::RESULT_OK;
    }

    static dmResource::Result TTF_Destroy(const ResourceDestroyParams* params)
    {
        TTFResource* resource = (TTFResource*)ResourceDescriptorGetResource(params->m_Resource);
        // A font is either retired or current, so the loop and the call after it destroy each font
        // once.
        for (uint32_t i = 0; i < resource->m_Retired.Size(); ++i)
            FontDestroy(resource->m_Retired[i]);
        FontDestroy(resource->m_Font);
        delete resource;
        return dmResource::RESULT_OK;
    }

    // The old font stays alive with the resource: font collections and
    // glyph jobs may still use it until they are rebuilt.
    static dmResource::Result TTF_Recreate(const ResourceRecreateParams* params)
    {
        // A file that does not load returns before the resource is touched, and the old font stays
        // current.
        Font* font = LoadFont(params->m_Filename, params->m_Buffer, params->m_BufferSize);
        if (!font)
        {
            dmLogError("Failed to reload font from '%s'", params->m_Filename);
            return dmResource::RESULT_INVALID_DATA;
        }
        TTFResource* resource = (TTFResource*)ResourceDescriptorGetResource(params->m_Resource);
        // Push needs a free slot, so a full array first grows by four, enough for four reloads.
        if (resource->m_Retired.Full())
            resource->m_Retired.OffsetCapacity(4);
        resource->m_Retired.Push(resource->m_Font);
        resource->m_Font = font;
        // Reports the new font alone; retired fonts are not added.
        ResourceDescriptorSetResourceSize(params->m_Resource, FontGetResourceSize(font));
        return dmResource::RESULT_OK;
    }

    // There is no context and no preload step, so the font is parsed in TTF_Create.
    static ResourceResult ResourceTypeTTF_Register(HResourceTypeContext ctx, HResourceType type)
    {
        return dmResource::SetupType(ctx, type, 0, 0, TTF_Create, 0, TTF_Destroy, TTF_Recreate);
    }

    static ResourceResult ResourceTypeTTF_Deregister(HResourceTypeContext, HResourceType)
    {
        return dmResource::RESULT_OK;
    }

    // The two extensions are registered separately, so each has storage of its own.
    alignas(16) static uint8_t g_TTFTypeStorage[128];
    alignas(16) static uint8_t g_OTFTypeStorage[128];
}

// "ttf" and "otf" files share the same functions and differ in nothing but the extension.
void ResourceTypeTTF()
{
    ResourceRegisterTypeCreatorDesc(dmGameSystem::g_TTFTypeStorage, sizeof(dmGameSystem::g_TTFTypeStorage), "ttf",
                                    dmGameSystem::ResourceTypeTTF_Register, dmGameSystem::ResourceTypeTTF_Deregister);
    ResourceRegisterTypeCreatorDesc(dmGameSystem::g_OTFTypeStorage, sizeof(dmGameSystem::g_OTFTypeStorage), "otf",
                                    dmGameSystem::ResourceTypeTTF_Register, dmGameSystem::ResourceTypeTTF_Deregister);
}
