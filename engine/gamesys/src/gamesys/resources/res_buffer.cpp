// The buffer resource type. Preloaded on the load thread, created on the main thread.

#define DLIB_LOG_DOMAIN "GAMESYS"

#include "gamesys/resources/res_buffer.h"

#include "ddf/ddf.h"
#include "dlib/array.h"
#include "dlib/log.h"

#include <string.h>

namespace dmGameSystem
{
    using dmBufferDDF::BufferDesc;
    using dmBufferDDF::StreamDesc;

    // Values of the stream's source array for its value type.
    static uint32_t SourceCount(const StreamDesc& s)
    {
        // The message keeps its values in separate arrays by signedness and width, so UINT8,
        // UINT16 and UINT32 all count m_Ui. CopyValue has to read the same array for each type,
        // because FillStream checks its index against this count. A type not listed counts as
        // empty.
        switch (s.m_ValueType)
        {
        case dmBufferDDF::VALUE_TYPE_UINT8:
        case dmBufferDDF::VALUE_TYPE_UINT16:
        case dmBufferDDF::VALUE_TYPE_UINT32: return s.m_Ui.m_ArrayCount;
        case dmBufferDDF::VALUE_TYPE_UINT64: return s.m_Ui64.m_ArrayCount;
        case dmBufferDDF::VALUE_TYPE_INT8:
        case dmBufferDDF::VALUE_TYPE_INT16:
        case dmBufferDDF::VALUE_TYPE_INT32: return s.m_I.m_ArrayCount;
        case dmBufferDDF::VALUE_TYPE_INT64: return s.m_I64.m_ArrayCount;
        case dmBufferDDF::VALUE_TYPE_FLOAT32: return s.m_F.m_ArrayCount;
        default: return 0;
        }
    }

    // Writes source value i into dst; narrower types keep the low bits.
    static bool CopyValue(const StreamDesc& s, uint32_t i, void* dst)
    {
        // The index is not checked here: i must be below SourceCount(s). As an example of the
        // narrowing, a source value of 300 in a UINT8 stream is stored as 300 - 256 = 44.
        switch (s.m_ValueType)
        {
        case dmBufferDDF::VALUE_TYPE_UINT8: *(uint8_t*)dst = (uint8_t)s.m_Ui.m_Data[i]; return true;
        case dmBufferDDF::VALUE_TYPE_UINT16: *(uint16_t*)dst = (uint16_t)s.m_Ui.m_Data[i]; return true;
        case dmBufferDDF::VALUE_TYPE_UINT32: *(uint32_t*)dst = s.m_Ui.m_Data[i]; return true;
        case dmBufferDDF::VALUE_TYPE_UINT64: *(uint64_t*)dst = s.m_Ui64.m_Data[i]; return true;
        case dmBufferDDF::VALUE_TYPE_INT8: *(int8_t*)dst = (int8_t)s.m_I.m_Data[i]; return true;
        case dmBufferDDF::VALUE_TYPE_INT16: *(int16_t*)dst = (int16_t)s.m_I.m_Data[i]; return true;
        case dmBufferDDF::VALUE_TYPE_INT32: *(int32_t*)dst = s.m_I.m_Data[i]; return true;
        case dmBufferDDF::VALUE_TYPE_INT64: *(int64_t*)dst = s.m_I64.m_Data[i]; return true;
        case dmBufferDDF::VALUE_TYPE_FLOAT32: *(float*)dst = s.m_F.m_Data[i]; return true;
        default: return false;
        }
    }

    // Streams that cannot be declared fail the build instead of the program.
    static bool CheckStreams(const BufferDesc* desc)
    {
        const uint32_t n = desc->m_Streams.m_ArrayCount;
        if (n > dmBuffer::MAX_STREAM_COUNT)
        {
            dmLogError("Unable to create buffer: %u streams, at most %u are supported.", n, dmBuffer::MAX_STREAM_COUNT);
            return false;
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            const StreamDesc& s = desc->m_Streams.m_Data[i];
            // The cast to unsigned turns a negative value type into a large number, so one
            // comparison bounds both ends. A value count of zero must be refused because
            // BuildBuffer divides by it.
            if (s.m_ValueCount == 0 || s.m_ValueCount > dmBuffer::MAX_VALUE_COUNT || (uint32_t)s.m_ValueType > dmBufferDDF::VALUE_TYPE_FLOAT32)
            {
                dmLogError("Unable to create buffer: stream '%s' has value type %d and %u values per element.", s.m_Name,
                           (int)s.m_ValueType, s.m_ValueCount);
                return false;
            }
            // Streams are found by name: a second one of a name would be filled through the first.
            for (uint32_t j = 0; j < i; ++j)
            {
                if (desc->m_Streams.m_Data[j].m_NameHash == s.m_NameHash)
                {
                    dmLogError("Unable to create buffer: stream '%s' is declared twice.", s.m_Name);
                    return false;
                }
            }
        }
        return true;
    }

    // Copies one stream from the message into the buffer, finding the destination by name hash.
    // The source is packed element after element while the destination follows the buffer's
    // stride, so the two positions are computed separately.
    static bool FillStream(dmBuffer::HBuffer buffer, const StreamDesc& s)
    {
        uint8_t* data = 0;
        uint32_t count = 0, components = 0, stride = 0;
        if (dmBuffer::GetStream(buffer, s.m_NameHash, (void**)&data, &count, &components, &stride) != dmBuffer::RESULT_OK)
        {
            dmLogError("Could not get raw bytes from buffer resource.");
            return false;
        }
        const uint32_t value_size = dmBuffer::GetSizeForValueType((dmBuffer::ValueType)s.m_ValueType);
        const uint32_t source_count = SourceCount(s);
        for (uint32_t e = 0; e < count; ++e)
        {
            for (uint32_t c = 0; c < components; ++c)
            {
                // The stride counts values, not bytes, so it is scaled by value_size together with
                // c. For floats with 3 components and a stride of 8, component 1 of element 2 goes
                // to byte (2 * 8 + 1) * 4 = 68 and comes from source value 2 * 3 + 1 = 7.
                uint8_t* dst = data + ((size_t)e * stride + c) * value_size;
                const uint32_t i = e * components + c;
                // Reached when this stream is shorter than the longest one, which sets the element
                // count. Each absent value is zeroed and logged, but the build still succeeds.
                if (i >= source_count)
                {
                    memset(dst, 0, value_size);
                    dmLogError("Trying to get stream data outside of input DDF array.");
                }
                else if (!CopyValue(s, i, dst))
                {
                    dmLogError("Could not build stream data of unknown type.");
                    return false;
                }
            }
        }
        return true;
    }

    // Validates the whole message before anything is allocated, then creates the buffer and fills
    // it stream by stream. After a failure m_Buffer may hold a partly filled buffer, which the
    // caller has to destroy. The message stays the caller's in either case.
    bool BuildBuffer(BufferResource* resource)
    {
        const BufferDesc* desc = resource->m_BufferDDF;
        if (!CheckStreams(desc))
            return false;
        const uint32_t n = desc->m_Streams.m_ArrayCount;
        dmArray<dmBuffer::StreamDeclaration> declarations;
        declarations.SetCapacity(n ? n : 1);
        uint32_t element_count = 0;
        for (uint32_t i = 0; i < n; ++i)
        {
            const StreamDesc& s = desc->m_Streams.m_Data[i];
            // The value type is cast straight across, so both enums must number their types alike.
            // CheckStreams has bounded the value count before it is narrowed to 8 bits here.
            dmBuffer::StreamDeclaration d = {s.m_NameHash, (dmBuffer::ValueType)s.m_ValueType, (uint8_t)s.m_ValueCount, 0};
            declarations.Push(d);
            // Only whole elements count: 10 values at 3 per element give 3. The longest stream
            // decides, so if another stream has 4 elements, this one is read up to index 11, and
            // indices 10 and 11 are zero-filled.
            const uint32_t elements = SourceCount(s) / s.m_ValueCount;
            if (elements > element_count)
                element_count = elements;
        }
        resource->m_ElementCount = element_count;
        resource->m_Stride = 0;
        if (n == 0)
            return true; // nothing to hold: no buffer
        const dmBuffer::Result r = dmBuffer::Create(element_count, declarations.Begin(), n, &resource->m_Buffer);
        if (r != dmBuffer::RESULT_OK)
        {
            // Callers run DestroyBuffer after a failure, so the handle must be null when nothing
            // was created.
            resource->m_Buffer = 0;
            dmLogError("Unable to create buffer (%d)", (int)r);
            return false;
        }
        for (uint32_t i = 0; i < n; ++i)
        {
            if (!FillStream(resource->m_Buffer, desc->m_Streams.m_Data[i]))
                return false;
        }
        resource->m_Stride = dmBuffer::GetStructSize(resource->m_Buffer);
        return true;
    }

    // The caller owns the returned message and releases it with FreeMessage; null means the bytes
    // did not parse.
    static BufferDesc* LoadDesc(const void* buffer, uint32_t size)
    {
        BufferDesc* desc = 0;
        if (dmDDF::LoadMessage(buffer, size, BufferDesc::m_DDFDescriptor, (void**)&desc) != dmDDF::DDF_RESULT_OK)
            return 0;
        return desc;
    }

    // Clears the handle afterwards, so a second call, or a record without a buffer, does nothing.
    static void DestroyBuffer(BufferResource* resource)
    {
        if (resource->m_Buffer)
            dmBuffer::Destroy(resource->m_Buffer);
        resource->m_Buffer = 0;
    }

    // Only parses, leaving the buffer itself to create. The message is handed on through
    // m_PreloadData, and ResBufferCreate becomes its owner.
    dmResource::Result ResBufferPreload(const ResourcePreloadParams* params)
    {
        BufferDesc* desc = LoadDesc(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_DDF_ERROR;
        *params->m_PreloadData = desc;
        return dmResource::RESULT_OK;
    }

    // Takes over the preloaded message: it lives in the record until destroy or a reload, or is
    // freed here if the build fails.
    dmResource::Result ResBufferCreate(const ResourceCreateParams* params)
    {
        BufferResource* resource = new BufferResource();
        memset(resource, 0, sizeof(*resource));
        resource->m_BufferDDF = (BufferDesc*)params->m_PreloadData;
        resource->m_NameHash = ResourceDescriptorGetNameHash(params->m_Resource);
        if (!BuildBuffer(resource))
        {
            DestroyBuffer(resource);
            dmDDF::FreeMessage(resource->m_BufferDDF);
            delete resource;
            return dmResource::RESULT_INVALID_DATA;
        }
        // Without streams there is no buffer to ask, and the version stays at the 0 set by memset.
        if (resource->m_Buffer)
            dmBuffer::GetContentVersion(resource->m_Buffer, &resource->m_Version);
        ResourceDescriptorSetResource(params->m_Resource, resource);
        return dmResource::RESULT_OK;
    }

    dmResource::Result ResBufferDestroy(const ResourceDestroyParams* params)
    {
        BufferResource* resource = (BufferResource*)ResourceDescriptorGetResource(params->m_Resource);
        dmDDF::FreeMessage(resource->m_BufferDDF);
        DestroyBuffer(resource);
        delete resource;
        return dmResource::RESULT_OK;
    }

    // Builds the new buffer first: a failed reload keeps the old one.
    dmResource::Result ResBufferRecreate(const ResourceRecreateParams* params)
    {
        BufferDesc* desc = LoadDesc(params->m_Buffer, params->m_BufferSize);
        if (!desc)
            return dmResource::RESULT_DDF_ERROR;
        BufferResource* resource = (BufferResource*)ResourceDescriptorGetResource(params->m_Resource);
        // The copy carries over the fields that a build does not set, such as m_NameHash. Its
        // m_Buffer is cleared below so that cleaning up a failed build cannot destroy the live
        // buffer.
        BufferResource next = *resource;
        next.m_BufferDDF = desc;
        next.m_Buffer = 0;
        if (!BuildBuffer(&next))
        {
            DestroyBuffer(&next);
            dmDDF::FreeMessage(desc);
            return dmResource::RESULT_INVALID_DATA;
        }
        // Users compare the buffer handle and its version with what they built from.
        if (next.m_Buffer)
        {
            // The update has to come before the read, or m_Version would hold the number from
            // before it.
            dmBuffer::UpdateContentVersion(next.m_Buffer);
            dmBuffer::GetContentVersion(next.m_Buffer, &next.m_Version);
        }
        // The old message and buffer go only now that the new build has succeeded. The assignment
        // then moves ownership from next into the object, so next must not be released.
        dmDDF::FreeMessage(resource->m_BufferDDF);
        DestroyBuffer(resource);
        *resource = next;
        return dmResource::RESULT_OK;
    }
}
