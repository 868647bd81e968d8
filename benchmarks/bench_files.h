#ifndef BENCH_FILES_H
#define BENCH_FILES_H

// Files the benchmarks write into their temporary folders: bytes, messages
// saved as the packer saves them, and game objects of a few components.

#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "ddf/ddf.h"
#include "dlib/array.h"
#include "gameobject/gameobject_ddf.h"

inline bool WriteBenchFile(const std::string& path, const void* data, size_t size)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = fwrite(data, 1, size, file) == size;
    return fclose(file) == 0 && ok;
}

inline bool WriteBenchMessage(const std::string& path, const void* message, const dmDDF::Descriptor* descriptor)
{
    dmArray<uint8_t> bytes;
    dmDDF::SaveMessageToArray(message, descriptor, bytes);
    return WriteBenchFile(path, bytes.Begin(), bytes.Size());
}

struct BenchComponent
{
    const char* m_Id;
    const char* m_Path;
};

// A game object of the components, each at the origin, unrotated, unscaled.
inline bool WriteBenchPrototype(const std::string& path, std::initializer_list<BenchComponent> components)
{
    std::vector<dmGameObjectDDF::ComponentDesc> descs(components.size());
    memset((void*)descs.data(), 0, sizeof(descs[0]) * descs.size());
    size_t i = 0;
    for (const BenchComponent& c : components)
    {
        descs[i].m_Id = c.m_Id;
        descs[i].m_Component = c.m_Path;
        descs[i].m_Rotation.m_W = 1.0f;
        descs[i].m_Scale.m_X = descs[i].m_Scale.m_Y = descs[i].m_Scale.m_Z = 1.0f;
        ++i;
    }
    dmGameObjectDDF::PrototypeDesc prototype;
    memset((void*)&prototype, 0, sizeof(prototype));
    prototype.m_Components.m_Data = descs.data();
    prototype.m_Components.m_ArrayCount = (uint32_t)descs.size();
    return WriteBenchMessage(path, &prototype, dmGameObjectDDF::PrototypeDesc::m_DDFDescriptor);
}

#endif
