// Throughput of the loader's own memcpy, memmove and memset (its C library
// built freestanding, under prefixed names) by size and by the misalignment
// of source and destination, beside the string instructions for comparison.
#include <benchmark/benchmark.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

extern "C" {
void* orvia_libc_memcpy(void* destination, const void* source, size_t length);
void* orvia_libc_memmove(void* destination, const void* source, size_t length);
void* orvia_libc_memset(void* destination, int value, size_t length);
}

namespace
{

const size_t kLargest = 1 << 20;
// Room for the misalignment and for a moved copy that overlaps its source.
const size_t kArena = 2 * kLargest + 4096;

uint8_t* arena(int which)
{
    static uint8_t* sArenas[2] = {(uint8_t*)aligned_alloc(4096, kArena),
                                  (uint8_t*)aligned_alloc(4096, kArena)};
    return sArenas[which];
}

void rep_movsb(void* destination, const void* source, size_t length)
{
    asm volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(length) : : "memory");
}

void rep_movsq(void* destination, const void* source, size_t length)
{
    size_t words = length / 8;
    asm volatile("rep movsq" : "+D"(destination), "+S"(source), "+c"(words) : : "memory");
    size_t rest = length % 8;
    asm volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(rest) : : "memory");
}

// Arguments: length, source misalignment, destination misalignment.
template <typename Copy>
void copy_between_buffers(benchmark::State& state, Copy copy)
{
    const size_t length = state.range(0);
    uint8_t* source = arena(0) + state.range(1);
    uint8_t* destination = arena(1) + state.range(2);
    for (auto _ : state) {
        copy(destination, source, length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * length);
}

// An overlapping move up by a few bytes: the backward copy.
void BM_MemmoveUp(benchmark::State& state)
{
    const size_t length = state.range(0);
    uint8_t* source = arena(0) + state.range(1);
    uint8_t* destination = source + 8 + state.range(2);
    for (auto _ : state) {
        orvia_libc_memmove(destination, source, length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * length);
}

void BM_Memset(benchmark::State& state)
{
    const size_t length = state.range(0);
    uint8_t* destination = arena(1) + state.range(2);
    for (auto _ : state) {
        orvia_libc_memset(destination, 0x5a, length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * length);
}

void sizes_and_alignments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"length", "source", "destination"});
    for (int64_t length : {7l, 40l, 256l, 4096l, 40960l, (int64_t)kLargest}) {
        for (auto [source, destination] : {std::pair{0, 0}, {0, 3}, {5, 0}, {1, 6}})
            benchmark->Args({length, source, destination});
    }
}

BENCHMARK_CAPTURE(copy_between_buffers, memcpy, orvia_libc_memcpy)->Apply(sizes_and_alignments);
BENCHMARK_CAPTURE(copy_between_buffers, rep_movsb, rep_movsb)->Apply(sizes_and_alignments);
BENCHMARK_CAPTURE(copy_between_buffers, rep_movsq, rep_movsq)->Apply(sizes_and_alignments);
BENCHMARK(BM_MemmoveUp)->Apply(sizes_and_alignments);
BENCHMARK(BM_Memset)->Apply(sizes_and_alignments);

} // namespace

BENCHMARK_MAIN();
