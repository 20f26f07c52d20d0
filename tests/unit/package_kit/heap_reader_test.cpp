#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ReaderHarness.h"
#include "package_kit/PackageFileHeapReader.h"
#include "support/MallocIO.h"
#include "support/ZlibCompressionAlgorithm.h"

using namespace VPackageKit::VFPKG;
using namespace VPackageKit::VFPKG::VPrivate;

namespace
{

const size_t kChunk = 65536;

DecompressionAlgorithmOwner* zlib_owner()
{
    return DecompressionAlgorithmOwner::Create(new VZlibCompressionAlgorithm,
                                               new VZlibDecompressionParameters);
}

std::vector<uint8> deflate(const uint8* data, size_t size)
{
    uLongf length = compressBound(size);
    std::vector<uint8> out(length);
    EXPECT_EQ(compress2(out.data(), &length, data, size, 6), Z_OK);
    out.resize(length);
    return out;
}

void put_be16(std::vector<uint8>& out, uint16 value)
{
    out.push_back(value >> 8);
    out.push_back(value & 0xff);
}

// A zlib heap of `content`; chunks listed in `storeRaw` are stored as they are.
std::vector<uint8> zlib_heap(const std::vector<uint8>& content, std::vector<size_t> storeRaw = {})
{
    std::vector<uint8> heap, table;
    for (size_t offset = 0, index = 0; offset < content.size(); offset += kChunk, index++) {
        size_t size = std::min(kChunk, content.size() - offset);
        std::vector<uint8> chunk = deflate(content.data() + offset, size);
        if (std::find(storeRaw.begin(), storeRaw.end(), index) != storeRaw.end())
            chunk.assign(content.begin() + offset, content.begin() + offset + size);
        heap.insert(heap.end(), chunk.begin(), chunk.end());
        if (offset + size < content.size())
            put_be16(table, (uint16)(chunk.size() - 1));
    }
    heap.insert(heap.end(), table.begin(), table.end());
    return heap;
}

std::vector<uint8> pattern(size_t size)
{
    std::vector<uint8> data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = (uint8)((i / 3) ^ (i >> 11));
    return data;
}

struct Heap {
    Heap(const std::vector<uint8>& stored, uint64 uncompressedSize, bool compressed)
        : bytes(stored), io((const void*)bytes.data(), bytes.size())
    {
        DecompressionAlgorithmOwner* owner = compressed ? zlib_owner() : nullptr;
        reader = new PackageFileHeapReader(&errors, &io, 0, (off_t)bytes.size(), uncompressedSize,
                                           owner);
        if (owner != nullptr)
            owner->ReleaseReference();
    }
    ~Heap() { delete reader; }

    std::vector<uint8> bytes;
    VMemoryIO io;
    harness::StringErrorOutput errors;
    PackageFileHeapReader* reader;
};

TEST(HeapReader, ReadsAcrossChunksOfEveryKind)
{
    std::vector<uint8> content = pattern(3 * kChunk + 1234);
    // Chunk 1 is stored as it is: its table entry is 0xffff.
    Heap heap(zlib_heap(content, {1}), content.size(), true);
    ASSERT_EQ(heap.reader->Init(), STATUS_OK) << heap.errors.messages;
    EXPECT_EQ(heap.reader->Offsets()[2] - heap.reader->Offsets()[1], kChunk);

    std::vector<uint8> out(content.size());
    ASSERT_EQ(heap.reader->ReadData(0, out.data(), out.size()), STATUS_OK);
    EXPECT_EQ(out, content);

    // 10 bytes from 5 before a chunk boundary; then a read ending at the end.
    std::vector<uint8> piece(10);
    ASSERT_EQ(heap.reader->ReadData(kChunk - 5, piece.data(), 10), STATUS_OK);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), content.begin() + kChunk - 5));
    EXPECT_EQ(heap.reader->ReadData(content.size() - 10, piece.data(), 10), STATUS_OK);
    EXPECT_EQ(heap.reader->ReadData(content.size() - 9, piece.data(), 10), STATUS_BAD_VALUE);
    EXPECT_EQ(heap.reader->ReadData(-1, piece.data(), 1), STATUS_BAD_VALUE);

    PackageFileHeapReader* clone = heap.reader->Clone();
    ASSERT_NE(clone, nullptr);
    std::fill(out.begin(), out.end(), 0);
    VMallocIO sink;
    ASSERT_EQ(clone->ReadDataToOutput(0, content.size(), &sink), STATUS_OK);
    EXPECT_EQ(memcmp(sink.Buffer(), content.data(), content.size()), 0);
    delete clone;
}

TEST(HeapReader, UncompressedHeap)
{
    std::vector<uint8> content = pattern(2 * kChunk + 7);
    Heap heap(content, content.size(), false);
    ASSERT_EQ(heap.reader->Init(), STATUS_OK);
    std::vector<uint8> out(57); // to the very end
    ASSERT_EQ(heap.reader->ReadData(2 * kChunk - 50, out.data(), out.size()), STATUS_OK);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin() + 2 * kChunk - 50));

    Heap mismatch(content, content.size() + 1, false);
    EXPECT_EQ(mismatch.reader->Init(), STATUS_BAD_DATA);
    EXPECT_EQ(mismatch.errors.messages,
              "Compressed and uncompressed heap sizes (131079 vs. 131080) don't match for "
              "uncompressed heap.\n");
}

TEST(HeapReader, RejectsInconsistentSizes)
{
    std::vector<uint8> content = pattern(kChunk + 10);
    std::vector<uint8> good = zlib_heap(content);
    struct {
        const char* name;
        std::vector<uint8> stored;
        uint64 uncompressed;
        std::string message;
    } cases[] = {
        {"empty heap with bytes",
         {1},
         0,
         "Invalid total compressed heap size (!= 0, empty heap)\n"},
        {"table as large as the heap",
         {1, 2, 3, 4},
         3 * kChunk,
         "Invalid total compressed heap size (4, uncompressed 196608)\n"},
        {"last chunk larger than its content", std::vector<uint8>(20, 0), 10,
         "Invalid total compressed heap size (20, uncompressed: 10, last chunk offset: 0)\n"},
        {"table past the chunk area",
         {0, 0, 0xff, 0xff},
         kChunk + 1,
         "Invalid total compressed heap size (2, uncompressed: 65537, last chunk offset: "
         "65536)\n"},
    };
    for (const auto& c : cases) {
        Heap heap(c.stored, c.uncompressed, true);
        EXPECT_EQ(heap.reader->Init(), STATUS_BAD_DATA) << c.name;
        EXPECT_EQ(heap.errors.messages, c.message) << c.name;
    }
    Heap empty({}, 0, true);
    EXPECT_EQ(empty.reader->Init(), STATUS_OK);
}

TEST(HeapReader, ShortChunkIsASizeMismatch)
{
    // One chunk of 1000 bytes whose stored data inflates to 999.
    std::vector<uint8> content = pattern(999);
    Heap heap(deflate(content.data(), content.size()), 1000, true);
    ASSERT_EQ(heap.reader->Init(), STATUS_OK) << heap.errors.messages;
    std::vector<uint8> out(1000);
    EXPECT_EQ(heap.reader->ReadData(0, out.data(), out.size()), STATUS_ERROR);
    EXPECT_EQ(heap.errors.messages, "Failed to decompress chunk data: size mismatch\n");
}

TEST(HeapReader, DamagedChunkReportsTheStatus)
{
    std::vector<uint8> content = pattern(5000);
    std::vector<uint8> stored = deflate(content.data(), content.size());
    stored[stored.size() / 2] ^= 0xff;
    stored[stored.size() / 2 + 1] ^= 0xff;
    Heap heap(stored, content.size(), true);
    ASSERT_EQ(heap.reader->Init(), STATUS_OK);
    std::vector<uint8> out(content.size());
    EXPECT_NE(heap.reader->ReadData(0, out.data(), out.size()), STATUS_OK);
    EXPECT_EQ(heap.errors.messages.rfind("Failed to decompress chunk data: ", 0), 0u)
        << heap.errors.messages;
}

// Counts the reads that reach the file and the bytes they ask for; fails the
// next one when told to.
class CountingIO : public VMemoryIO
{
public:
    using VMemoryIO::VMemoryIO;
    ssize_t ReadAt(off_t position, void* buffer, size_t size) override
    {
        reads++;
        largestRead = std::max(largestRead, size);
        bytesRead += size;
        positions.push_back(position);
        if (failNext) {
            failNext = false;
            return STATUS_IO_ERROR;
        }
        return VMemoryIO::ReadAt(position, buffer, size);
    }
    int reads = 0;
    size_t largestRead = 0;
    size_t bytesRead = 0;
    std::vector<off_t> positions;
    bool failNext = false;
};

// Counts the chunks it inflates.
class CountingZlib : public VZlibCompressionAlgorithm
{
public:
    status_t DecompressBuffer(const void* input, size_t inputSize, void* output, size_t outputSize,
                              size_t& uncompressedSize,
                              const VDecompressionParameters* parameters) override
    {
        decompressions++;
        return VZlibCompressionAlgorithm::DecompressBuffer(input, inputSize, output, outputSize,
                                                           uncompressedSize, parameters);
    }
    int decompressions = 0;
};

std::vector<uint8> behind(size_t prefix, const std::vector<uint8>& heap)
{
    std::vector<uint8> file(prefix, 0xaa);
    file.insert(file.end(), heap.begin(), heap.end());
    return file;
}

// A zlib heap of `content` `heapOffset` bytes into a file, read through
// counters.
struct CountedHeap {
    CountedHeap(const std::vector<uint8>& content, std::vector<size_t> storeRaw = {},
                size_t heapOffset = 0)
        : bytes(behind(heapOffset, zlib_heap(content, storeRaw))),
          io((const void*)bytes.data(), bytes.size()), zlib(new CountingZlib)
    {
        DecompressionAlgorithmOwner* owner =
            DecompressionAlgorithmOwner::Create(zlib, new VZlibDecompressionParameters);
        reader =
            new PackageFileHeapReader(&errors, &io, (off_t)heapOffset,
                                      (off_t)(bytes.size() - heapOffset), content.size(), owner);
        owner->ReleaseReference();
        EXPECT_EQ(reader->Init(), STATUS_OK) << errors.messages;
        io.reads = 0;
        io.positions.clear();
    }
    ~CountedHeap() { delete reader; }

    std::vector<uint8> bytes;
    CountingIO io;
    harness::StringErrorOutput errors;
    CountingZlib* zlib;
    PackageFileHeapReader* reader;
};

bool reads_back(PackageFileHeapAccessorBase* reader, const std::vector<uint8>& content,
                size_t offset, size_t size)
{
    std::vector<uint8> out(size);
    return reader->ReadData((off_t)offset, out.data(), size) == STATUS_OK &&
           std::equal(out.begin(), out.end(), content.begin() + offset);
}

TEST(HeapReader, DecompressesEachChunkOnceForSmallReads)
{
    std::vector<uint8> content = pattern(3 * kChunk);
    CountedHeap heap(content);
    for (size_t offset = 0; offset < kChunk; offset += 64)
        ASSERT_TRUE(reads_back(heap.reader, content, offset, 64)) << offset;
    EXPECT_EQ(heap.zlib->decompressions, 1);
    // Across the boundary: chunk 0 from the cache, chunk 1 decompressed.
    EXPECT_TRUE(reads_back(heap.reader, content, kChunk - 5, 10));
    EXPECT_TRUE(reads_back(heap.reader, content, kChunk + 100, 64));
    EXPECT_EQ(heap.zlib->decompressions, 2);
    // The whole small heap came in one read.
    EXPECT_EQ(heap.io.reads, 1);

    // A clone keeps its own chunk: reading through it leaves ours in place.
    PackageFileHeapReader* clone = heap.reader->Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(reads_back(clone, content, 0, 64));
    delete clone;
    EXPECT_TRUE(reads_back(heap.reader, content, kChunk + 300, 64));
    EXPECT_EQ(heap.zlib->decompressions, 3);
}

TEST(HeapReader, DamagedChunkFailsEveryTime)
{
    std::vector<uint8> content = pattern(3 * kChunk);
    CountedHeap heap(content);
    // Damage chunk 2 before anything is read; chunks 0 and 1 stay whole.
    size_t damaged = (size_t)heap.reader->Offsets()[2] + 20;
    heap.bytes[damaged] ^= 0xff;
    heap.bytes[damaged + 1] ^= 0xff;
    EXPECT_TRUE(reads_back(heap.reader, content, kChunk + 100, 64));
    // Its half-filled buffer is never taken for the chunk.
    for (int attempt = 0; attempt < 2; attempt++) {
        std::vector<uint8> piece(64);
        EXPECT_NE(heap.reader->ReadData(2 * kChunk + 64, piece.data(), 64), STATUS_OK) << attempt;
    }
    EXPECT_EQ(heap.zlib->decompressions, 3);
    EXPECT_EQ(heap.errors.messages.rfind("Failed to decompress chunk data: ", 0), 0u)
        << heap.errors.messages;
    // The failures took the other cache entry: chunk 1 is still there.
    EXPECT_TRUE(reads_back(heap.reader, content, kChunk + 200, 64));
    EXPECT_EQ(heap.zlib->decompressions, 3);
}

// Reads of parts and of runs of whole chunks, into memory and to an output:
// the bytes, and the last two chunks read cached for the reads after them.
TEST(HeapReader, DecompressionsAcrossReads)
{
    std::vector<uint8> content = pattern(6 * kChunk + 500);
    // The short last chunk does not shrink: it is stored as it is.
    CountedHeap heap(content, {6});
    struct {
        size_t offset;
        size_t size;
        int decompressions; // new ones
    } cases[] = {
        {100, 3 * kChunk, 4},              // 0 cached, 1 and 2 direct, 3 cached
        {3 * kChunk + 100, 100, 0},        // the rest of 3
        {kChunk + 7, 10, 1},               // 1 went direct: decompressed again
        {kChunk, 3 * kChunk, 1},           // 1 and 3 from the cache, 2 direct
        {3 * kChunk, kChunk, 0},           // exactly the cached chunk
        {4 * kChunk, 2 * kChunk + 500, 2}, // 4 and 5 direct, the stored 6 cached
        {6 * kChunk + 499, 1, 0},
        // Two chunks in turn, as a file's end and the next one's start: both
        // stay cached. Chunk 1 still is: going back to it made room.
        {kChunk + 5, 10, 0},
        {2 * kChunk + 5, 10, 1},
        {kChunk + 20, 10, 0},
        {2 * kChunk + 20, 10, 0},
    };
    for (const auto& c : cases) {
        int before = heap.zlib->decompressions;
        EXPECT_TRUE(reads_back(heap.reader, content, c.offset, c.size)) << c.offset;
        EXPECT_EQ(heap.zlib->decompressions - before, c.decompressions) << c.offset;
    }
    // The same through an output, which always takes the cache.
    VMallocIO sink;
    ASSERT_EQ(heap.reader->ReadDataToOutput(0, content.size(), &sink), STATUS_OK);
    EXPECT_EQ(memcmp(sink.Buffer(), content.data(), content.size()), 0);
}

TEST(HeapReader, ReadsAheadInLargeRequests)
{
    // Stored as they are but for chunk 3: more than one read-ahead of stored
    // bytes, with a chunk across the end of the first.
    const size_t chunks = 24;
    std::vector<size_t> raw;
    for (size_t i = 0; i < chunks; i++) {
        if (i != 3)
            raw.push_back(i);
    }
    std::vector<uint8> content = pattern(chunks * kChunk);
    CountedHeap heap(content, raw);
    ASSERT_GT(heap.bytes.size(), PackageFileHeapAccessorBase::kReadAheadSize);
    ASSERT_NE(heap.reader->Offsets()[16] % PackageFileHeapAccessorBase::kReadAheadSize, 0u);

    EXPECT_TRUE(reads_back(heap.reader, content, 0, content.size()));
    EXPECT_EQ(heap.io.reads, 2);
    EXPECT_EQ(heap.io.largestRead, PackageFileHeapAccessorBase::kReadAheadSize);
    EXPECT_EQ(heap.zlib->decompressions, 1);
    // All of it is in the window now: no more reads.
    EXPECT_TRUE(reads_back(heap.reader, content, 20 * kChunk + 3, 2 * kChunk));
    EXPECT_EQ(heap.io.reads, 2);

    // A failed read reports its status and leaves nothing behind.
    CountedHeap failing(content, raw);
    failing.io.failNext = true;
    std::vector<uint8> piece(64);
    EXPECT_EQ(failing.reader->ReadData(100, piece.data(), piece.size()), STATUS_IO_ERROR);
    EXPECT_EQ(failing.errors.messages.rfind("ReadFileData(", 0), 0u) << failing.errors.messages;
    EXPECT_TRUE(reads_back(failing.reader, content, 100, 64));
    EXPECT_EQ(failing.io.reads, 2);
}

// A heap that starts anywhere in its file is read ahead from aligned file
// positions, never from before the heap.
TEST(HeapReader, ReadsAheadFromAlignedPositions)
{
    const size_t chunks = 24;
    std::vector<size_t> raw;
    for (size_t i = 0; i < chunks; i++)
        raw.push_back(i);
    std::vector<uint8> content = pattern(chunks * kChunk);
    const size_t kAlignment = PackageFileHeapAccessorBase::kReadAlignment;
    const size_t heapOffset = 1000;
    CountedHeap heap(content, raw, heapOffset);

    // Chunk 5 first: its window starts on the aligned position before it.
    EXPECT_TRUE(reads_back(heap.reader, content, 5 * kChunk + 10, 100));
    // Chunk 0 lies before that window; aligning would start it before the heap.
    EXPECT_TRUE(reads_back(heap.reader, content, 20, 100));
    std::vector<off_t> expected = {(off_t)((heapOffset + 5 * kChunk) / kAlignment * kAlignment),
                                   (off_t)heapOffset};
    EXPECT_EQ(heap.io.positions, expected);
}

// Files of 40 KiB read in a shuffled order, each in the pieces the ELF
// loader reads: every chunk is decompressed about once and every stored byte
// read once (150 decompressions of 63 chunks and 100 reads of 1 MiB with two
// cached chunks and one window).
TEST(HeapReader, FilesReadInAnotherOrderThanTheHeapHoldsThem)
{
    const size_t kFile = 40 * 1024;
    const size_t kFiles = 100;
    std::vector<size_t> order(kFiles);
    for (size_t i = 0; i < kFiles; i++)
        order[i] = i * 37 % kFiles;
    auto read_files = [&](PackageFileHeapReader* reader, const std::vector<uint8>& content) {
        for (size_t file : order) {
            size_t start = file * kFile;
            for (auto [offset, size] : {std::pair<size_t, size_t>{0, 64},
                                        {4096, 30 * 1024},
                                        {kFile - 2000, 2000},
                                        {kFile - 6000, 4000}}) {
                if (!reads_back(reader, content, start + offset, size))
                    return false;
            }
        }
        return true;
    };

    std::vector<uint8> content = pattern(kFiles * kFile);
    const size_t chunks = content.size() / kChunk + 1;
    CountedHeap compressed(content);
    EXPECT_TRUE(read_files(compressed.reader, content));
    EXPECT_LE(compressed.zlib->decompressions, (int)(chunks + chunks / 8));

    // Stored as they are: 4 MiB of stored bytes.
    std::vector<uint8> incompressible(kFiles * kFile);
    for (size_t i = 0; i < incompressible.size(); i++)
        incompressible[i] = (uint8)((i * 2654435761u) >> 13);
    std::vector<size_t> raw;
    for (size_t i = 0; i < chunks; i++)
        raw.push_back(i);
    CountedHeap stored(incompressible, raw);
    EXPECT_TRUE(read_files(stored.reader, incompressible));
    // 13.9 MB in 14 reads when each window took 1 MiB from its chunk on.
    EXPECT_EQ(stored.io.bytesRead, stored.bytes.size());
}

// The chunk offset array switches to word pairs at the first start beyond
// 4 GiB, also when the table arrives in pieces.
TEST(HeapReader, OffsetArrayBeyond4GiB)
{
    const size_t kChunks = 65536 + 40;
    std::vector<uint16> entries(kChunks - 1, 0xffff); // every chunk stored: 64 KiB each
    for (size_t piece : {kChunks - 1, (size_t)32768, (size_t)1000}) {
        PackageFileHeapAccessorBase::OffsetArray offsets;
        for (size_t base = 0; base < entries.size(); base += piece) {
            size_t count = std::min(piece, entries.size() - base);
            ASSERT_TRUE(offsets.InitChunksOffsets(kChunks, base, entries.data() + base, count));
        }
        EXPECT_EQ(offsets[0], 0u);
        EXPECT_EQ(offsets[1], kChunk);
        EXPECT_EQ(offsets[65535], 0xffff0000u);
        EXPECT_EQ(offsets[65536], 0x100000000u);
        EXPECT_EQ(offsets[kChunks - 1], (uint64)(kChunks - 1) * kChunk);

        PackageFileHeapAccessorBase::OffsetArray copy;
        ASSERT_TRUE(copy.Init(kChunks, offsets));
        EXPECT_EQ(copy[kChunks - 1], offsets[kChunks - 1]);
    }

    // Mixed sizes: entry 0 means a 1-byte chunk.
    std::vector<uint16> mixed = {0, __builtin_bswap16(9), 0xffff}; // big-endian
    PackageFileHeapAccessorBase::OffsetArray small;
    ASSERT_TRUE(small.InitChunksOffsets(4, 0, mixed.data(), 3));
    EXPECT_EQ(small[1], 1u);
    EXPECT_EQ(small[2], 11u);
    EXPECT_EQ(small[3], 11u + kChunk);

    PackageFileHeapAccessorBase::OffsetArray uncompressed;
    ASSERT_TRUE(uncompressed.InitUncompressedChunksOffsets(kChunks));
    EXPECT_EQ(uncompressed[65535], 0xffff0000u);
    EXPECT_EQ(uncompressed[65537], 0x100010000u);
}

} // namespace
