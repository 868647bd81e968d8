// Game archives as a game mounts them: a manifest, an index and a data
// file are written as one game and a factory is opened over it; every
// resource the manifest names is got through the factory (the archive's
// read, inflate and decrypt), read in part, its dependencies walked, and
// reloaded in place from the archive. The input is a pair: the manifest,
// then a pair of the index and the data file.

#include <stdint.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "dlib/dlib.h"
#include "dlib/log.h"
#include "resource/liveupdate_ddf.h"
#include "resource/resource.h"
#include "resource/resource_manifest.h"
#include "resource/resource_provider.h"

#include "fuzz_factory.h"
#include "fuzz_pair.h"

namespace
{
    // A resource is its bytes' sum.
    ResourceResult SumCreate(const ResourceCreateParams* params)
    {
        // Summing reads every byte the factory hands over, so a wrong buffer size shows up as a
        // bad read. Bytes 1, 2 and 255 give 258; an empty buffer still gets an allocated sum of 0.
        uint64_t* sum = new uint64_t(0);
        for (uint32_t i = 0; i < params->m_BufferSize; ++i)
            *sum += ((const uint8_t*)params->m_Buffer)[i];
        ResourceDescriptorSetResource(params->m_Resource, sum);
        return dmResource::RESULT_OK;
    }

    ResourceResult SumDestroy(const ResourceDestroyParams* params)
    {
        // The cast back to uint64_t matches the new in SumCreate; deleting through a void pointer
        // would be undefined.
        delete (uint64_t*)ResourceDescriptorGetResource(params->m_Resource);
        return dmResource::RESULT_OK;
    }

    ResourceResult SumRecreate(const ResourceRecreateParams* params)
    {
        // Recomputes into the existing allocation, so the pointer that Use got before the reload
        // still refers to the resource afterwards.
        uint64_t* sum = (uint64_t*)ResourceDescriptorGetResource(params->m_Resource);
        *sum = 0;
        for (uint32_t i = 0; i < params->m_BufferSize; ++i)
            *sum += ((const uint8_t*)params->m_Buffer)[i];
        return dmResource::RESULT_OK;
    }

    // The context is the address of the counter in Use, so it must point to a uint32_t that
    // outlives the GetDependencies call.
    void CountDependency(void* context, const dmResource::SGetDependenciesResult*)
    {
        ++*(uint32_t*)context;
    }

    void Use(HResourceFactory factory, const char* url)
    {
        const char* ext = dmResource::GetExtFromPath(url);
        HResourceType type = 0;
        // The manifest decides which extensions occur, so a type is registered the first time its
        // extension turns up; later URLs with that extension find it. The URL is given up only if
        // both lookup and registration fail.
        if (!ext || (dmResource::GetTypeFromExtension(factory, ext, &type) != dmResource::RESULT_OK &&
                     dmResource::RegisterType(factory, ext, 0, 0, SumCreate, 0, SumDestroy, SumRecreate) != dmResource::RESULT_OK))
            return;
        void* resource = 0;
        if (dmResource::Get(factory, url, &resource) == dmResource::RESULT_OK)
        {
            HResourceDescriptor descriptor = 0;
            // Reloading happens between Get and Release, while the reference is still held, so
            // there is a live resource for SumRecreate to update.
            dmResource::ReloadResource(factory, url, &descriptor);
            dmResource::Release(factory, resource);
        }
        dmArray<char> buffer;
        uint32_t file_size = 0, buffer_size = 0;
        // The partial read and the dependency walk run even when Get failed, so a URL that can't
        // be created still reaches both.
        dmResource::LoadResourceToBufferWithOffset(factory, url, 0, 3, 64, &file_size, &buffer_size, buffer);
        dmResource::SGetDependenciesParams params;
        memset(&params, 0, sizeof(params));
        params.m_UrlHash = dmHashString64(url);
        params.m_Recursive = 1;
        uint32_t count = 0;
        dmResource::GetDependencies(factory, &params, CountDependency, &count);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = (dLib::SetDebugMode(false), dmLogSetLevel(LOG_SEVERITY_FATAL), true);
    (void)quiet;
    static FuzzFolder* folder = new FuzzFolder();
    FuzzPair outer, archive;
    // The input nests two pairs: the outer gives the manifest, and its second part splits into
    // index and data. Parts that start at the same address are turned down.
    if (!SplitFuzzPair(data, size, &outer) || outer.m_First == outer.m_Second ||
        !SplitFuzzPair(outer.m_Second, outer.m_SecondSize, &archive) || archive.m_First == archive.m_Second)
        return 0;
    if (!folder->Write("game.dmanifest", outer.m_First, outer.m_FirstSize) ||
        !folder->Write("game.arci", archive.m_First, archive.m_FirstSize) ||
        !folder->Write("game.arcd", archive.m_Second, archive.m_SecondSize))
        return 0;

    dmResource::NewFactoryParams params;
    dmResource::SetDefaultNewFactoryParams(&params);
    params.m_MaxResources = 64;
    params.m_Flags = dmResource::RESOURCE_FACTORY_FLAGS_RELOAD_SUPPORT;
    // The URI ends in the stem shared by the three files written above, without an extension, so
    // these names have to change together.
    const std::string uri = std::string("archive:") + folder->m_Dir + "/game";
    HResourceFactory factory = dmResource::NewFactory(&params, uri.c_str());
    if (!factory)
        return 0;
    dmResource::Manifest* manifest = 0;
    dmResourceProvider::HArchive base = dmResource::GetBaseArchive(factory);
    // The factory can exist without a base archive or a parsed manifest, so each pointer is tested
    // before the next is followed.
    if (base && dmResourceProvider::GetManifest(base, &manifest) == dmResourceProvider::RESULT_OK && manifest && manifest->m_DDFData)
    {
        const dmLiveUpdateDDF::ManifestData* entries = manifest->m_DDFData;
        // Caps the work for one input: 5 entries are all visited, 100 entries stop after 32.
        const uint32_t count = entries->m_Resources.m_ArrayCount < 32 ? entries->m_Resources.m_ArrayCount : 32;
        for (uint32_t i = 0; i < count; ++i)
        {
            const char* url = entries->m_Resources.m_Data[i].m_Url;
            if (url && url[0] == '/')
                Use(factory, url);
        }
    }
    // Comes last because the loop still uses the factory and the URLs held by the manifest it
    // provided.
    dmResource::DeleteFactory(factory);
    return 0;
}
