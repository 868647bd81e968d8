// Resolves arbitrary bytes as a record written by someone else (a message
// payload), with its size. The first byte picks the type. A record that is
// accepted must be readable in full: saving it touches every text, blob,
// array and nested record it points at.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "ddf/ddf_struct.h"
#include "test_ddf.h"

static const dmDDF::Descriptor* const DESCRIPTORS[] = {
    dmStructDDF::Value::m_DDFDescriptor,  dmTestDDF::Holder::m_DDFDescriptor,    dmTestDDF::Nested::m_DDFDescriptor,
    dmTestDDF::Repeated::m_DDFDescriptor, dmTestDDF::Tree::m_DDFDescriptor,      dmTestDDF::Unordered::m_DDFDescriptor,
    dmTestDDF::Choice::m_DDFDescriptor,   dmTestDDF::Required::m_DDFDescriptor,
};
static const uint32_t DESCRIPTOR_COUNT = sizeof(DESCRIPTORS) / sizeof(DESCRIPTORS[0]);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0xffffu)
        return 0;
    const dmDDF::Descriptor* desc = DESCRIPTORS[data[0] % DESCRIPTOR_COUNT];
    uint32_t record_size = (uint32_t)(size - 1);
    // Exactly the record's bytes, so that any read past them is caught.
    void* record = malloc(record_size ? record_size : 1);
    memcpy(record, data + 1, record_size);
    if (dmDDF::ResolvePointers(desc, record, record_size))
    {
        dmArray<uint8_t> saved;
        dmDDF::SaveMessageToArray(record, desc, saved);
    }
    free(record);
    return 0;
}
