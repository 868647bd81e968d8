// Buffer files as the buffer resource reads and builds them: every stream
// of a built buffer is read back to its last value.

#include <stdint.h>
#include <stddef.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/log.h"
#include "gamesys/resources/res_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = false;
    if (!initialized)
    {
        dmLogSetLevel(LOG_SEVERITY_FATAL);
        dmBuffer::NewContext();
        initialized = true;
    }
    dmGameSystem::BufferResource resource;
    memset(&resource, 0, sizeof(resource));
    if (dmDDF::LoadMessage(data, (uint32_t)size, dmBufferDDF::BufferDesc::m_DDFDescriptor, (void**)&resource.m_BufferDDF) !=
        dmDDF::DDF_RESULT_OK)
        return 0;
    if (dmGameSystem::BuildBuffer(&resource) && resource.m_Buffer)
    {
        void* bytes = 0;
        uint32_t byte_count = 0;
        dmBuffer::GetBytes(resource.m_Buffer, &bytes, &byte_count);
        uint64_t sum = 0;
        for (uint32_t i = 0; i < byte_count; ++i)
            sum += ((const uint8_t*)bytes)[i];
        (void)sum;
    }
    if (resource.m_Buffer)
        dmBuffer::Destroy(resource.m_Buffer);
    dmDDF::FreeMessage(resource.m_BufferDDF);
    return 0;
}
