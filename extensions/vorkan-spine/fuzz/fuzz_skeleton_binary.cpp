// Reads arbitrary bytes as a binary skeleton against an atlas of the seed's images.
#include <stddef.h>
#include <stdint.h>

#include "../test/test_texture_set.h"
#include "spine/SkeletonReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestLoader* atlas = new TestLoader(RichImages());
    spSkeletonBinary* reader = spSkeletonBinary_createWithLoader(&atlas->loader->super);
    spSkeletonData* skeleton = spSkeletonBinary_readSkeletonData(reader, data, (int)size);
    if (skeleton)
        spSkeletonData_dispose(skeleton);
    spSkeletonBinary_dispose(reader);
    return 0;
}
