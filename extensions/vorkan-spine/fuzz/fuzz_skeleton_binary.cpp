// Two binary skeletons as a spine scene reads them and its owners use
// them: posed, changed and drawn, the second replacing the first.
#include "spine_fuzz_drive.h"

static const char* BinaryPath(const uint8_t*, uint32_t)
{
    return "/fuzz/a.skelc";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return spinefuzz::Run(BinaryPath, data, size);
}
