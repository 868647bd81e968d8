// Skeleton bytes as resource.create_spinescene gets them: the data kind
// test picks the reader for each of the two files, then the scene's
// owners pose, change and draw them, the second replacing the first.
#include "res_spine.h"
#include "spine_fuzz_drive.h"

static const char* MadePath(const uint8_t* bytes, uint32_t size)
{
    return dmSpine::IsJsonData(bytes, size) ? "/made/a.spinescenec.spinejsonc" : "/made/a.spinescenec.skelc";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return spinefuzz::Run(MadePath, data, size);
}
