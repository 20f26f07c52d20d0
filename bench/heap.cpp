// malloc/free throughput of the loader heap with many live blocks: each
// iteration frees one block picked at random and allocates a new one of a
// random small size in its place.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <random>
#include <vector>

#include "loader/heap.h"

namespace
{

const size_t kRegionSize = 32 * 1024 * 1024;

void BM_MallocFree(benchmark::State& state)
{
    static uint8* sRegion = (uint8*)aligned_alloc(4096, kRegionSize);
    heap::init_region(sRegion, sRegion + kRegionSize);

    std::mt19937 random(1);
    std::uniform_int_distribution<size_t> sizes(8, 512);
    std::vector<void*> blocks(state.range(0));
    for (void*& block : blocks)
        block = heap::malloc(sizes(random));
    // Free every other block so that the free list is as long as it gets
    // in a fragmented heap.
    for (size_t i = 0; i < blocks.size(); i += 2) {
        heap::free(blocks[i]);
        blocks[i] = heap::malloc(sizes(random));
    }

    std::uniform_int_distribution<size_t> pick(0, blocks.size() - 1);
    for (auto _ : state) {
        size_t index = pick(random);
        heap::free(blocks[index]);
        blocks[index] = heap::malloc(sizes(random));
        benchmark::DoNotOptimize(blocks[index]);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

BENCHMARK(BM_MallocFree)->Arg(1000)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
