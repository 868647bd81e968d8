// Inflates arbitrary bytes as gzip or zlib input, and checks that deflating
// them inflates back to the same bytes.
#include "dlib/zlib.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

// Checked in every build type.
#define CHECK(cond) do { if (!(cond)) abort(); } while (0)

namespace
{
    const uint32_t MAX_OUTPUT = 16 * 1024 * 1024;
    const uint32_t CHUNK_SIZE = 16 * 1024;

    // Receives the output of one inflate or deflate call. With m_Keep false only the length
    // matters, and m_Data grows by zero bytes instead of the output.
    struct Sink
    {
        std::string m_Data;
        bool        m_Keep;
    };

    bool Write(void* context, const void* data, uint32_t size)
    {
        Sink* sink = (Sink*)context;
        CHECK(size > 0 && size <= CHUNK_SIZE);
        // Returning false stops the stream, which is how input that expands past MAX_OUTPUT ends,
        // with RESULT_WRITE_ERROR.
        if (sink->m_Data.size() + size > MAX_OUTPUT)
            return false;
        if (sink->m_Keep)
            sink->m_Data.append((const char*)data, size);
        else
            sink->m_Data.resize(sink->m_Data.size() + size);
        return true;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The zlib wrappers take 32-bit sizes, so a larger input would be cut short by the casts.
    if (size > 0xffffffffu)
        return 0;
    Sink sink = {std::string(), false};
    dmZlib::Result r = dmZlib::InflateBuffer(data, (uint32_t)size, &sink, Write);
    CHECK(r == dmZlib::RESULT_OK || r == dmZlib::RESULT_DATA_ERROR || r == dmZlib::RESULT_WRITE_ERROR);

    // Maps the first byte to levels 0 to 9, for example 0x78 (120) to 0 and 0x1f (31) to 1; empty
    // input uses 6.
    int level = size > 0 ? data[0] % 10 : 6;
    Sink deflated = {std::string(), true};
    CHECK(dmZlib::DeflateBuffer(data, (uint32_t)size, level, &deflated, Write) == dmZlib::RESULT_OK);
    Sink inflated = {std::string(), true};
    CHECK(dmZlib::InflateBuffer(deflated.m_Data.data(), (uint32_t)deflated.m_Data.size(), &inflated, Write) == dmZlib::RESULT_OK);
    // The size test comes first so that memcmp never reads past the shorter buffer.
    CHECK(inflated.m_Data.size() == size && (size == 0 || memcmp(inflated.m_Data.data(), data, size) == 0));
    return 0;
}
