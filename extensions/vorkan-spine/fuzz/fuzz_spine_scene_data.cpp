// Skeleton bytes as a spine scene made by a script reads them: the data
// kind test picks the reader, which runs against an atlas of the seed's
// images.
#include <stddef.h>
#include <stdint.h>

#include "../test/test_texture_set.h"
#include "res_spine.h"
#include "spine/SkeletonData.h"
#include "spine_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestLoader* atlas = new TestLoader(RichImages());
    const char* path = dmSpine::IsJsonData(data, (uint32_t)size) ? "/made/a.spinescenec.spinejsonc" : "/made/a.spinescenec.skelc";
    spSkeletonData* skeleton = dmSpine::ReadSkeletonData(atlas->loader, path, data, (uint32_t)size);
    if (skeleton)
        spSkeletonData_dispose(skeleton);
    return 0;
}
