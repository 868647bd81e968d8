#ifndef DM_GAMESYS_BUFFER_FIXTURE_H
#define DM_GAMESYS_BUFFER_FIXTURE_H

// What buffer tests share: the buffer registry the engine makes at start
// (one per test program) and encoded buffer files of one float stream.

#include <gtest/gtest.h>
#include <string.h>

#include "ddf/ddf.h"
#include "dlib/array.h"
#include "dlib/buffer.h"
#include "dlib/hash.h"
#include "gamesys/buffer_ddf.h"

namespace bufferfixture
{
    struct BufferRegistry : ::testing::Environment
    {
        void SetUp() override { dmBuffer::NewContext(); }
        void TearDown() override { dmBuffer::DeleteContext(); }
    };
    inline ::testing::Environment* const g_BufferRegistry = ::testing::AddGlobalTestEnvironment(new BufferRegistry);

    // A buffer file of one float stream with value_count values per element.
    inline void FloatStreamFile(const char* name, uint32_t value_count, float* values, uint32_t count, dmArray<uint8_t>& out)
    {
        dmBufferDDF::StreamDesc stream;
        memset(&stream, 0, sizeof(stream));
        stream.m_Name = name;
        stream.m_NameHash = dmHashString64(name);
        stream.m_ValueType = dmBufferDDF::VALUE_TYPE_FLOAT32;
        stream.m_ValueCount = value_count;
        stream.m_F.m_Data = values;
        stream.m_F.m_ArrayCount = count;
        dmBufferDDF::BufferDesc desc;
        desc.m_Streams.m_Data = &stream;
        desc.m_Streams.m_ArrayCount = 1;
        dmDDF::SaveMessageToArray(&desc, dmBufferDDF::BufferDesc::m_DDFDescriptor, out);
    }
}

#endif
