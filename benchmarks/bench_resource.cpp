// Loading N resources through the factory from a packed archive, against
// reading the same bytes from loose files with plain reads.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "resource/resource.h"

// The larger of the two sizes that each benchmark runs with; the smaller is 16.
static const int RESOURCE_COUNT = 256;

// The resource is a heap copy of the loaded bytes, kept in the descriptor until BytesDestroy frees
// it. This is about the least work a resource type can do, so the factory's own cost dominates.
static ResourceResult BytesCreate(const ResourceCreateParams* params)
{
    void* copy = malloc(params->m_BufferSize);
    memcpy(copy, params->m_Buffer, params->m_BufferSize);
    ResourceDescriptorSetResource(params->m_Resource, copy);
    return dmResource::RESULT_OK;
}

static ResourceResult BytesDestroy(const ResourceDestroyParams* params)
{
    free(ResourceDescriptorGetResource(params->m_Resource));
    return dmResource::RESULT_OK;
}

// Both benchmarks take their names from here and so read the same set: index 3 gives "/res/3.bin".
// The leading slash lets BM_PlainRead put a directory straight in front.
static std::vector<std::string> Paths(int count)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back("/res/" + std::to_string(i) + ".bin");
    return paths;
}

static void BM_ArchiveGet(benchmark::State& state)
{
    int count = (int)state.range(0);
    dmResource::NewFactoryParams params;
    dmResource::SetDefaultNewFactoryParams(&params);
    // The two literals are joined at compile time, so BENCH_RESOURCE_PACK must be defined as a
    // string literal.
    HResourceFactory factory = dmResource::NewFactory(&params, "archive:" BENCH_RESOURCE_PACK);
    if (factory == 0x0)
    {
        state.SkipWithError("no archive");
        return;
    }
    // The type is tied to the extension "bin" that Paths produces, and has to be registered before
    // the first Get.
    dmResource::RegisterType(factory, "bin", 0x0, 0x0, BytesCreate, 0x0, BytesDestroy, 0x0);
    std::vector<std::string> paths = Paths(count);
    std::vector<void*> resources(count);
    int64_t bytes = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < count; ++i)
        {
            if (dmResource::Get(factory, paths[i].c_str(), &resources[i]) != dmResource::RESULT_OK)
            {
                state.SkipWithError("load failed");
                break;
            }
        }
        // Releasing drops the references taken above, so the next iteration loads the resources
        // again instead of finding them still held.
        for (int i = 0; i < count; ++i)
            dmResource::Release(factory, resources[i]);
        // The size is a constant here, not measured, so the throughput holds for resources of
        // 4,100 bytes: 16 of them add 65,600 bytes per iteration.
        bytes += (int64_t)count * 4100;
    }
    state.SetBytesProcessed(bytes);
    dmResource::DeleteFactory(factory);
}
BENCHMARK(BM_ArchiveGet)->Arg(16)->Arg(RESOURCE_COUNT);

static void BM_PlainRead(benchmark::State& state)
{
    int count = (int)state.range(0);
    std::vector<std::string> paths = Paths(count);
    for (std::string& path : paths)
        path = BENCH_RESOURCE_CONTENT + path;
    // A single fread fills this buffer, so a file is read whole only up to 64 KiB.
    std::vector<char> buffer(64 * 1024);
    int64_t bytes = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < count; ++i)
        {
            FILE* file = fopen(paths[i].c_str(), "rb");
            if (file == 0x0)
            {
                state.SkipWithError("missing file");
                break;
            }
            size_t n = fread(buffer.data(), 1, buffer.size(), file);
            fclose(file);
            // Allocating, copying and freeing mirrors BytesCreate and BytesDestroy, which leaves
            // the factory and the archive as the difference between the two benchmarks.
            // DoNotOptimize keeps the compiler from dropping the copy.
            void* copy = malloc(n);
            memcpy(copy, buffer.data(), n);
            benchmark::DoNotOptimize(copy);
            free(copy);
            bytes += (int64_t)n;
        }
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PlainRead)->Arg(16)->Arg(RESOURCE_COUNT);
