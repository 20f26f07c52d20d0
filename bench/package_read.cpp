// Reading every byte of a 64 MiB package heap through the heap reader,
// against decompressing the same chunks with plain library calls; and reading
// a file of the heap in the small pieces an ELF loader asks for.
#include <benchmark/benchmark.h>

#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <random>
#include <vector>

#include "package_kit/PackageFileHeapReader.h"
#include "support/MemoryIO.h"
#include "support/ZlibCompressionAlgorithm.h"
#include "support/ZstdCompressionAlgorithm.h"

using namespace VPackageKit::VFPKG;
using namespace VPackageKit::VFPKG::VPrivate;

namespace
{

// The unit in which the heap is compressed; kHeapSize is a multiple of it, 1024 chunks exactly.
// store() relies on that, as it compresses a full kChunk from every offset.
const size_t kChunk = 65536;
const size_t kHeapSize = 64 << 20;

class QuietOutput : public VErrorOutput
{
public:
    void PrintErrorVarArgs(const char*, va_list) override {}
};

// Reports each write as complete, so the reader carries on as if the data had been stored. The
// cost of a real destination stays out of the measurement.
class DiscardingIO : public VDataIO
{
public:
    ssize_t Write(const void* buffer, size_t size) override
    {
        benchmark::DoNotOptimize(buffer);
        return (ssize_t)size;
    }
};

// A heap as a package stores it: chunks back to back, then the size table.
struct StoredHeap {
    std::vector<uint8_t> bytes;
    // Chunk i occupies the bytes from starts[i] up to starts[i + 1], so there is one more entry
    // than there are chunks.
    std::vector<size_t> starts; // of every chunk, plus the end of the last
};

// Text-like data that compresses about as well as program files do.
std::vector<uint8_t> make_content()
{
    std::vector<uint8_t> content(kHeapSize);
    // The fixed seed gives the same content, and so the same compressed sizes, in every run.
    std::mt19937 random(42);
    const char* words[] = {"load ", "kernel ", "module ", "0x1f ", "symbol\n", "page ", "; "};
    size_t i = 0;
    while (i < content.size()) {
        // About one draw in eight yields a noise byte, the others a whole word. The bound in the
        // word loop cuts the last word off where the buffer ends.
        if (random() % 8 == 0) {
            content[i++] = (uint8_t)random();
            continue;
        }
        for (const char* c = words[random() % 7]; *c != '\0' && i < content.size(); c++)
            content[i++] = (uint8_t)*c;
    }
    return content;
}

// Compresses each chunk on its own, so that any of them can be decompressed without the ones
// before it, and collects the size table on the side until all chunks are in place.
StoredHeap store(const std::vector<uint8_t>& content, bool zstd)
{
    StoredHeap heap;
    std::vector<uint8_t> table;
    // Large enough for the worst case of either library, so the compressed chunk fits even when
    // the data does not shrink.
    std::vector<uint8_t> chunk(std::max<size_t>(compressBound(kChunk), ZSTD_compressBound(kChunk)));
    for (size_t offset = 0; offset < content.size(); offset += kChunk) {
        size_t length;
        if (zstd) {
            length = ZSTD_compress(chunk.data(), chunk.size(), content.data() + offset, kChunk, 3);
        } else {
            // compress2() takes the room available and returns the size used in this variable, so
            // it starts from the full capacity for each chunk.
            uLongf zlibLength = chunk.size();
            compress2(chunk.data(), &zlibLength, content.data() + offset, kChunk, 6);
            length = zlibLength;
        }
        heap.starts.push_back(heap.bytes.size());
        heap.bytes.insert(heap.bytes.end(), chunk.begin(), chunk.begin() + length);
        // Sizes are stored less one, high byte first, so that 65536 still fits in 16 bits: a chunk
        // of 20000 bytes is stored as 19999, the bytes 0x4e 0x1f. The last chunk has no entry,
        // since its size is what the others and the table leave over. For 1024 chunks the table
        // takes 2046 bytes.
        if (offset + kChunk < content.size()) {
            table.push_back((uint8_t)((length - 1) >> 8));
            table.push_back((uint8_t)(length - 1));
        }
    }
    // Recorded before the table is appended, so that the last chunk ends where the table begins.
    heap.starts.push_back(heap.bytes.size());
    heap.bytes.insert(heap.bytes.end(), table.begin(), table.end());
    return heap;
}

const StoredHeap& stored_heap(bool zstd)
{
    // The content must be initialised first, because both heaps are compressed from it. The first
    // call builds both, whichever is asked for.
    static std::vector<uint8_t> content = make_content();
    static StoredHeap zstdHeap = store(content, true);
    static StoredHeap zlibHeap = store(content, false);
    return zstd ? zstdHeap : zlibHeap;
}

DecompressionAlgorithmOwner* create_owner(bool zstd)
{
    return zstd ? DecompressionAlgorithmOwner::Create(new VZstdCompressionAlgorithm,
                                                      new VZstdDecompressionParameters)
                : DecompressionAlgorithmOwner::Create(new VZlibCompressionAlgorithm,
                                                      new VZlibDecompressionParameters);
}

// A heap reader over the stored heap, initialised.
struct OpenHeap {
    explicit OpenHeap(bool zstd)
        : heap(stored_heap(zstd)), file((const void*)heap.bytes.data(), heap.bytes.size()),
          owner(create_owner(zstd)),
          reader(&output, &file, 0, (off_t)heap.bytes.size(), kHeapSize, owner)
    {
        // Gives up the reference from create_owner() once the reader has been constructed with the
        // owner.
        owner->ReleaseReference();
    }

    // Members are initialised in the order they are declared here, not in that of the initialiser
    // list. The reader must stay last: it is built from the file, the output and the owner, and is
    // destroyed before them.
    const StoredHeap& heap;
    VMemoryIO file;
    QuietOutput output;
    DecompressionAlgorithmOwner* owner;
    PackageFileHeapReader reader;
};

void read_through_heap_reader(benchmark::State& state, bool zstd)
{
    OpenHeap open(zstd);
    PackageFileHeapReader& reader = open.reader;
    if (reader.Init() != STATUS_OK) {
        state.SkipWithError("heap reader Init failed");
        return;
    }
    DiscardingIO sink;
    // Files are read in pieces of 1 MiB, as a loader reading a module would.
    const size_t kPiece = 1 << 20;
    for (auto _ : state) {
        // Makes 64 reads, each covering 16 whole chunks, so no chunk is needed by two reads of the
        // same pass.
        for (size_t offset = 0; offset < kHeapSize; offset += kPiece) {
            if (reader.ReadDataToOutput((off_t)offset, kPiece, &sink) != STATUS_OK) {
                state.SkipWithError("read failed");
                return;
            }
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kHeapSize);
}

void decompress_plainly(benchmark::State& state, bool zstd)
{
    const StoredHeap& heap = stored_heap(zstd);
    std::vector<uint8_t> out(kChunk);
    for (auto _ : state) {
        // The last entry of starts is only an end, so the loop stops one short of it; the size
        // table behind the chunks is never read. Every chunk goes to the same output buffer.
        for (size_t i = 0; i + 1 < heap.starts.size(); i++) {
            const uint8_t* in = heap.bytes.data() + heap.starts[i];
            size_t inSize = heap.starts[i + 1] - heap.starts[i];
            if (zstd) {
                benchmark::DoNotOptimize(ZSTD_decompress(out.data(), kChunk, in, inSize));
            } else {
                // uncompress() replaces the capacity with the size produced, so it is set anew for
                // each chunk.
                uLongf length = kChunk;
                benchmark::DoNotOptimize(uncompress(out.data(), &length, in, inSize));
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kHeapSize);
}

void BM_HeapReader_zstd(benchmark::State& state)
{
    read_through_heap_reader(state, true);
}
void BM_PlainZstd(benchmark::State& state)
{
    decompress_plainly(state, true);
}
void BM_HeapReader_zlib(benchmark::State& state)
{
    read_through_heap_reader(state, false);
}
void BM_PlainZlib(benchmark::State& state)
{
    decompress_plainly(state, false);
}

// The reads an ELF loader makes of a 2 MiB kernel file, at most 1024 of them:
// state.range(0) is the piece size, read in order from the file's start; 0
// means 512 scattered 64-byte reads (symbols, section headers).
void BM_SmallReads(benchmark::State& state)
{
    OpenHeap open(state.range(1) != 0);
    if (open.reader.Init() != STATUS_OK) {
        state.SkipWithError("heap reader Init failed");
        return;
    }
    // Puts the file 1000 bytes into the fourth chunk, so some pieces straddle two chunks. The
    // 4096-byte piece at file offset 61440 starts at heap offset 259048 and runs past the chunk
    // end at 262144.
    const size_t kFileOffset = 3 * kChunk + 1000; // files rarely start on a chunk
    const size_t kFileSize = 2 << 20;
    size_t piece = (size_t)state.range(0);
    std::vector<size_t> offsets;
    if (piece != 0) {
        // Pieces of 4096 bytes cover the whole file in 512 reads. Pieces of 64 bytes hit the limit
        // of 1024 reads and cover only its first 64 KiB.
        for (size_t offset = 0; offset + piece <= kFileSize && offsets.size() < 1024;
             offset += piece)
            offsets.push_back(offset);
    } else {
        piece = 64;
        std::mt19937 random(7);
        // The modulus keeps the whole piece inside the file. The offsets are drawn before the
        // timed loop, so each iteration repeats the same ones.
        for (int i = 0; i < 512; i++)
            offsets.push_back(random() % (kFileSize - piece));
    }
    // Must hold the largest piece size registered below, which is 4096.
    uint8_t buffer[4096];
    for (auto _ : state) {
        for (size_t offset : offsets) {
            if (open.reader.ReadData((off_t)(kFileOffset + offset), buffer, piece) != STATUS_OK) {
                state.SkipWithError("read failed");
                return;
            }
            benchmark::DoNotOptimize(buffer);
        }
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * offsets.size() * piece));
    state.counters["reads"] = (double)offsets.size();
}

// Runs all six combinations of the three piece sizes with zstd (1) and zlib (0).
BENCHMARK(BM_SmallReads)
    ->ArgNames({"piece", "zstd"})
    ->ArgsProduct({{64, 4096, 0}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeapReader_zstd)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PlainZstd)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_HeapReader_zlib)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_PlainZlib)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace

BENCHMARK_MAIN();
