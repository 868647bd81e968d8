// Buffer files as a game uses them: the first file is got through a
// resource factory as a buffer resource, its streams read back and its
// position and normal streams moved into world space as a world-space mesh
// draws them; then the live resource is replaced by the second file, as
// resource.set does, and all of it again. Meshes upload the streams to the
// GL layer, which is not reached.

#include <stdint.h>
#include <stddef.h>
#include <string.h>

#include "dlib/log.h"
#include "gamesys/components/comp_mesh_streams.h"
#include "gamesys/resources/res_buffer.h"

#include "fuzz_factory.h"
#include "fuzz_pair.h"

namespace
{
    const char* const PATH = "/fuzz.bufferc";

    void Draw(const dmGameSystem::BufferResource* resource)
    {
        if (!resource->m_Buffer)
            return;
        void* bytes = 0;
        uint32_t byte_count = 0;
        if (dmBuffer::GetBytes(resource->m_Buffer, &bytes, &byte_count) != dmBuffer::RESULT_OK)
            return;
        uint64_t sum = 0;
        for (uint32_t i = 0; i < byte_count; ++i)
            sum += ((const uint8_t*)bytes)[i];
        (void)sum;
        static uint8_t world[1 << 20];
        if ((uint64_t)resource->m_ElementCount * resource->m_Stride > sizeof(world))
            return;
        memcpy(world, bytes, (size_t)resource->m_ElementCount * resource->m_Stride);
        const dmVMath::Matrix4 transform = dmVMath::Matrix4::rotationZ(0.5f) * dmVMath::Matrix4::scale(dmVMath::Vector3(2.0f));
        dmGameSystem::FillAndApplyStream(resource->m_Buffer, true, transform, dmHashString64("position"), (const uint8_t*)bytes, world);
        dmGameSystem::FillAndApplyStream(resource->m_Buffer, false, transform, dmHashString64("normal"), (const uint8_t*)bytes, world);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzFactory* factory = 0;
    if (!factory)
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        dmBuffer::NewContext();
        factory = new FuzzFactory();
        dmResource::RegisterType(factory->m_Factory, "bufferc", 0, dmGameSystem::ResBufferPreload, dmGameSystem::ResBufferCreate, 0,
                                 dmGameSystem::ResBufferDestroy, dmGameSystem::ResBufferRecreate);
    }
    FuzzPair pair;
    if (!SplitFuzzPair(data, size, &pair) || !factory->Write(PATH + 1, pair.m_First, pair.m_FirstSize))
        return 0;
    void* resource = 0;
    if (dmResource::Get(factory->m_Factory, PATH, &resource) != dmResource::RESULT_OK)
        return 0;
    Draw((const dmGameSystem::BufferResource*)resource);
    factory->Set(PATH, pair.m_Second, pair.m_SecondSize);
    Draw((const dmGameSystem::BufferResource*)resource);
    dmResource::Release(factory->m_Factory, resource);
    return 0;
}
