// Reading ranges of a package's heap: chunk lookup, reading and decompressing
// chunks, and the compact array of chunk starts.
#ifndef PACKAGE_KIT_PACKAGE_FILE_HEAP_ACCESSOR_BASE_H
#define PACKAGE_KIT_PACKAGE_FILE_HEAP_ACCESSOR_BASE_H

#include "package_kit/DataReader.h"
#include "package_kit/ErrorOutput.h"
#include "package_kit/FPKGDefs.h"
#include "package_kit/GenericCompressionAlgorithmOwner.h"

namespace VPackageKit
{
namespace VFPKG
{
namespace VPrivate
{

class PackageFileHeapAccessorBase : public VAbstractBufferedDataReader
{
public:
    // The start of every chunk in the stored heap. Word 0 is the index F of
    // the first chunk that starts at or beyond 4 GiB (0: none); starts below
    // F are single words, from F on low/high word pairs at 2i - F.
    class OffsetArray
    {
    public:
        OffsetArray();
        ~OffsetArray();

        bool InitUncompressedChunksOffsets(size_t totalChunkCount);
        bool InitChunksOffsets(size_t totalChunkCount, size_t baseIndex, const uint16* chunkSizes,
                               size_t chunkCount);
        bool Init(size_t totalChunkCount, const OffsetArray& other);

        uint64 operator[](size_t index) const
        {
            if (index == 0)
                return 0;
            if (fOffsets[0] == 0 || index < fOffsets[0])
                return fOffsets[index];
            size_t word = 2 * index - fOffsets[0];
            return fOffsets[word] | ((uint64)fOffsets[word + 1] << 32);
        }

    private:
        static size_t _WordCount(size_t totalChunkCount, size_t firstWideChunk);
        void _Store(size_t index, uint64 start);

        uint32* fOffsets;
    };

    PackageFileHeapAccessorBase(VErrorOutput* errorOutput, VPositionIO* file, off_t heapOffset,
                                DecompressionAlgorithmOwner* compressionAlgorithm);
    ~PackageFileHeapAccessorBase() override;

    VErrorOutput* ErrorOutput() const { return fErrorOutput; }
    void SetErrorOutput(VErrorOutput* errorOutput) { fErrorOutput = errorOutput; }
    VPositionIO* File() const { return fFile; }
    // Another file may hold other bytes: the cached chunks and the stored
    // bytes read ahead are dropped.
    void SetFile(VPositionIO* file)
    {
        fFile = file;
        for (CachedChunk& cached : fCachedChunks)
            cached.index = kNoChunk;
        for (Window& window : fWindows)
            window.size = 0;
    }
    off_t HeapOffset() const { return fHeapOffset; }
    off_t CompressedHeapSize() const { return fCompressedHeapSize; }
    uint64 UncompressedHeapSize() const { return fUncompressedHeapSize; }
    size_t ChunkCount() const
    {
        return (size_t)(fUncompressedHeapSize / kChunkSize +
                        (fUncompressedHeapSize % kChunkSize != 0));
    }

    // Whole chunks inside the range are decompressed straight into the
    // buffer; the others go through the cached chunks.
    status_t ReadData(off_t offset, void* buffer, size_t size) override;
    status_t ReadDataToOutput(off_t offset, size_t size, VDataIO* output) override;

    static const size_t kChunkSize = 64 * 1024;
    // Stored bytes are read from the file in requests of up to this size,
    // from the chunk wanted on: each request costs the firmware far more than
    // its bytes do, and files are mostly read front to back.
    static constexpr size_t kReadAheadSize = 1024 * 1024;
    // Such a request starts at a file position of this alignment where the
    // heap allows: the file's blocks then go from the disk straight into the
    // window, not through a bounce buffer for a partial first block.
    static constexpr size_t kReadAlignment = 4096;

protected:
    virtual status_t ReadAndDecompressChunk(size_t chunkIndex, void* uncompressedDataBuffer) = 0;

    status_t ReadAndDecompressChunkData(uint64 offset, size_t compressedSize,
                                        size_t uncompressedSize, void* uncompressedDataBuffer);
    status_t DecompressChunkData(const void* compressedDataBuffer, size_t compressedSize,
                                 void* uncompressedDataBuffer, size_t uncompressedSize);
    status_t ReadFileData(uint64 offset, void* buffer, size_t size);

private:
    static const size_t kNoChunk = ~(size_t)0;

    // The chunks and the windows below are small caches, the entry used
    // longest ago replaced first. They start with the room that files read
    // front to back need. The chunk cache doubles its room whenever a miss
    // goes back before the miss before it (files read in another order than
    // they lie in the heap), up to kMostCachedChunks.
    struct ChunkRoom {
        size_t limit;
        size_t lastMiss;
        void NoteMiss(size_t chunkIndex);
    };
    // Chunks decompressed for reads of parts of them: the loader reads files
    // in pieces, most of them inside the chunk read last or the one before
    // (a file's end and the next file's start, its headers and its tables).
    // The buffers are allocated as the room grows and kept.
    static const size_t kMostCachedChunks = 128;
    struct CachedChunk {
        uint8* buffer;
        // The chunk the buffer holds, or kNoChunk.
        size_t index;
        uint64 lastUse;
    };
    // Stored bytes of the heap read ahead: `size` of them from heap offset
    // `start`, in a buffer of `capacity` bytes, as large as the longest
    // stretch it held. A miss elsewhere than at the end of the window read
    // last gives them all their room at once: windows replaced early would
    // be read again. A miss at its end reads on into that window.
    static const size_t kMostWindows = 16;
    struct Window {
        uint8* bytes;
        size_t capacity;
        uint64 start;
        size_t size;
        uint64 lastUse;
    };

    // Into `buffer` when it is not null, else to `output`.
    status_t _Read(off_t offset, size_t size, uint8* buffer, VDataIO* output);
    // The cached bytes of chunk `chunkIndex`, decompressed only when no
    // cache entry holds them already.
    status_t _LoadChunk(size_t chunkIndex, const uint8*& bytes);
    CachedChunk* _FindChunk(size_t chunkIndex);
    // The stored bytes [offset, offset + size) of the heap, from a window or
    // read into one with the bytes that follow.
    status_t _StoredBytes(uint64 offset, size_t size, const uint8*& bytes);
    // The entry to fill next: a new one while the room allows and there is
    // memory for it, else the one used longest ago; null when there is none.
    template <typename Entry>
    Entry* _EntryToFill(Entry* entries, size_t& count, size_t limit, size_t bytes,
                        uint8* Entry::*buffer);

protected:
    VErrorOutput* fErrorOutput;
    VPositionIO* fFile;
    off_t fHeapOffset;
    uint64 fCompressedHeapSize;
    uint64 fUncompressedHeapSize;
    DecompressionAlgorithmOwner* fCompressionAlgorithm;

private:
    CachedChunk fCachedChunks[kMostCachedChunks];
    size_t fCachedChunkCount;
    ChunkRoom fChunkRoom;
    Window fWindows[kMostWindows];
    size_t fWindowCount;
    // The most bytes one window holds.
    size_t fWindowCapacity;
    size_t fWindowLimit;
    // The window read last, and where it ends.
    Window* fLastWindow;
    uint64 fLastWindowEnd;
    // Counts the uses of entries, for their `lastUse`.
    uint64 fClock;
};

} // namespace VPrivate
} // namespace VFPKG
} // namespace VPackageKit

#endif
