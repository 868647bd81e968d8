// Reads arbitrary text as a JSON skeleton against an atlas of the seed's images.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../test/test_texture_set.h"
#include "spine/SkeletonReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TestLoader* atlas = new TestLoader(RichImages());
    char* text = (char*)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = 0;
    spSkeletonJson* reader = spSkeletonJson_createWithLoader(&atlas->loader->super);
    spSkeletonData* skeleton = spSkeletonJson_readSkeletonData(reader, text);
    if (skeleton)
        spSkeletonData_dispose(skeleton);
    spSkeletonJson_dispose(reader);
    free(text);
    return 0;
}
