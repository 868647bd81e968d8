#ifndef DM_FUZZ_FACTORY_H
#define DM_FUZZ_FACTORY_H

// Resource factories for fuzz targets that load what they accept the way a
// game does: files are written into a private temporary folder, got through
// a factory by path and replaced in place.

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "dlib/hash.h"
#include "resource/resource.h"
#include "temp_path.h"

// A private temporary folder for the files of one input.
struct FuzzFolder
{
    // Empty when the folder could not be made.
    std::string m_Dir;

    FuzzFolder()
    : m_Dir(MakeTempFolder("fuzz_factory"))
    {
    }

    // Writes the file at the folder's top ("name" without a slash).
    bool Write(const char* name, const uint8_t* data, uint32_t size) const
    {
        if (m_Dir.empty())
            return false;
        const std::string path = m_Dir + "/" + name;
        FILE* file = fopen(path.c_str(), "wb");
        if (!file)
            return false;
        const bool ok = fwrite(data, 1, size, file) == size;
        return fclose(file) == 0 && ok;
    }
};

// A factory over such a folder, with reloads.
struct FuzzFactory : FuzzFolder
{
    HResourceFactory m_Factory;

    FuzzFactory() : m_Factory(0)
    {
        if (m_Dir.empty())
            return;
        dmResource::NewFactoryParams params;
        dmResource::SetDefaultNewFactoryParams(&params);
        params.m_MaxResources = 64;
        params.m_Flags = dmResource::RESOURCE_FACTORY_FLAGS_RELOAD_SUPPORT;
        const std::string uri = "file:" + m_Dir;
        m_Factory = dmResource::NewFactory(&params, uri.c_str());
    }

    // Replaces the content of a live resource, as resource.set does.
    dmResource::Result Set(const char* path, const uint8_t* data, uint32_t size) const
    {
        return dmResource::SetResource(m_Factory, dmHashString64(path), (void*)data, size);
    }
};

#endif
