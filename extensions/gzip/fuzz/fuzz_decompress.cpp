// gzip members from outside: any bytes must give output or an error.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "gzip_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string out, error;
    if (!dmGzip::Decompress((const char*)data, size, &out, &error) && error.empty())
        __builtin_trap();
    return 0;
}
