// JSON text from files written by other programs: reading never fails
// unsafely, and what was read writes out and reads back the same.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "foundation/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NSJSONValue value;
    std::string error;
    if (!NSJSONSerializationRead((const char*)data, size, true, &value, &error))
        return 0;
    std::string once = NSJSONSerializationWrite(value);
    NSJSONValue again;
    if (!NSJSONSerializationRead(once.data(), once.size(), true, &again, &error))
        abort();
    if (NSJSONSerializationWrite(again) != once)
        abort();
    return 0;
}
