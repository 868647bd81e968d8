// Loads arbitrary bytes as one of several message types. The first byte
// picks the type and the load options. A message that loads must save,
// measure and load again, and its saved form must be stable.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ddf/ddf.h"
#include "ddf/ddf_struct.h"
#include "test_ddf.h"

// Sends each input through load, save, measure and reload, and aborts as soon as two steps
// disagree. The order of this table decides which type a first byte selects, so changing it gives
// stored inputs another meaning.
static const dmDDF::Descriptor* const DESCRIPTORS[] = {
    dmStructDDF::Value::m_DDFDescriptor,  dmTestDDF::Holder::m_DDFDescriptor,    dmTestDDF::Nested::m_DDFDescriptor,
    dmTestDDF::Repeated::m_DDFDescriptor, dmTestDDF::Tree::m_DDFDescriptor,      dmTestDDF::Unordered::m_DDFDescriptor,
    dmTestDDF::Choice::m_DDFDescriptor,   dmTestDDF::Scalars::m_DDFDescriptor,   dmTestDDF::Defaults::m_DDFDescriptor,
    dmTestDDF::Top::m_DDFDescriptor,      dmStructDDF::Struct::m_DDFDescriptor,
};
static const uint32_t DESCRIPTOR_COUNT = sizeof(DESCRIPTORS) / sizeof(DESCRIPTORS[0]);

static void Check(bool condition)
{
    // An abort, unlike an assert, also works in builds with NDEBUG, and the fuzzer records it as a
    // crash.
    if (!condition)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0xffffffffu)
        return 0;
    const dmDDF::Descriptor* desc = DESCRIPTORS[data[0] % DESCRIPTOR_COUNT];
    // With 11 types, byte 14 gives type 3 and 14 / 11 = 1, so offsets; byte 25 gives type 3 and 2,
    // so plain pointers.
    const uint32_t options = (data[0] / DESCRIPTOR_COUNT) & 1 ? dmDDF::DDF_OPTION_OFFSET_POINTERS : 0;

    void* message = 0;
    uint32_t message_size = 0;
    dmDDF::Result r = dmDDF::LoadMessage(data + 1, (uint32_t)(size - 1), desc, &message, options, &message_size);
    if (r != dmDDF::DDF_RESULT_OK)
    {
        Check(message == 0);
        return 0;
    }
    Check(message != 0 && message_size >= desc->m_Size);
    // Offsets must become pointers before the message is saved, as saving follows them.
    if (options)
        dmDDF::ResolvePointers(desc, message);

    dmArray<uint8_t> saved;
    Check(dmDDF::SaveMessageToArray(message, desc, saved) == dmDDF::DDF_RESULT_OK);
    uint32_t measured = 0;
    Check(dmDDF::CalculateMessageSize(message, desc, &measured) == dmDDF::DDF_RESULT_OK && measured == saved.Size());
    dmDDF::FreeMessage(message);

    void* reloaded = 0;
    // An empty array may have no storage, so the loader gets a valid pointer with size 0.
    const void* saved_bytes = saved.Empty() ? (const void*)"" : (const void*)saved.Begin();
    Check(dmDDF::LoadMessage(saved_bytes, saved.Size(), desc, &reloaded) == dmDDF::DDF_RESULT_OK);
    dmArray<uint8_t> again;
    Check(dmDDF::SaveMessageToArray(reloaded, desc, again) == dmDDF::DDF_RESULT_OK);
    // Compared with the first save, not the input, since different bytes can encode the same
    // message.
    Check(again.Size() == saved.Size() && (saved.Empty() || memcmp(again.Begin(), saved.Begin(), saved.Size()) == 0));
    dmDDF::FreeMessage(reloaded);
    return 0;
}
