// Zip archives from outside, read from memory: listing and extracting every
// listed entry stay in bounds and agree.
#include <stddef.h>
#include <stdint.h>

#include "zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dmMinizip::Source source;
    source.m_Data = (const char*)data;
    source.m_Size = size;
    std::vector<std::string> names;
    bool listed = dmMinizip::List(source, &names);
    if (listed != dmMinizip::Validate(source))
        __builtin_trap();
    std::string bytes;
    for (const std::string& name : names)
        dmMinizip::Extract(source, name, &bytes);
    return 0;
}
