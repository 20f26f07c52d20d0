#include "package_kit/PackageFileHeapAccessorBase.h"

#include <stdlib.h>
#include <string.h>

namespace VPackageKit
{
namespace VFPKG
{
namespace VPrivate
{

// Null stands for a heap of at most one chunk, which needs no table. Otherwise word 0 holds not a
// start but the index of the first chunk whose start takes two words, or 0 if there is none.
PackageFileHeapAccessorBase::OffsetArray::OffsetArray() : fOffsets(nullptr) {}

PackageFileHeapAccessorBase::OffsetArray::~OffsetArray()
{
    free(fOffsets);
}

// Chunks from firstWideChunk on take two words, the others one: 10 chunks with the first wide one
// at 7 need 2 * 10 - 7 = 13 words.
size_t PackageFileHeapAccessorBase::OffsetArray::_WordCount(size_t totalChunkCount,
                                                            size_t firstWideChunk)
{
    return firstWideChunk == 0 ? totalChunkCount : 2 * totalChunkCount - firstWideChunk;
}

// The index must be at least 1, since word 0 is the header.
void PackageFileHeapAccessorBase::OffsetArray::_Store(size_t index, uint64 start)
{
    if (fOffsets[0] == 0 || index < fOffsets[0]) {
        fOffsets[index] = (uint32)start;
        return;
    }
    // With the first wide chunk at 7, chunk 7 uses words 7 and 8, and chunk 8 uses words 9 and 10,
    // low half first.
    size_t word = 2 * index - fOffsets[0];
    fOffsets[word] = (uint32)start;
    fOffsets[word + 1] = (uint32)(start >> 32);
}

bool PackageFileHeapAccessorBase::OffsetArray::InitUncompressedChunksOffsets(size_t totalChunkCount)
{
    if (totalChunkCount <= 1)
        return true;
    // Chunk 65536 is the first to start at 4 GiB.
    const size_t kFirstWideChunk = 65536;
    // With exactly 65536 chunks the last index is 65535, which still starts below 4 GiB, so one
    // word each is enough.
    size_t firstWide = totalChunkCount > kFirstWideChunk ? kFirstWideChunk : 0;
    fOffsets = (uint32*)calloc(_WordCount(totalChunkCount, firstWide), sizeof(uint32));
    if (fOffsets == nullptr)
        return false;
    // Must be set before the loop, because _Store reads it to choose the layout.
    fOffsets[0] = (uint32)firstWide;
    for (size_t i = 1; i < totalChunkCount; i++)
        _Store(i, (uint64)i * kChunkSize);
    return true;
}

// Can be called in batches: each continues from the start of chunk baseIndex, which an earlier
// batch must have stored unless it is 0. A size yields the start of the following chunk, so
// baseIndex + chunkCount must stay below totalChunkCount.
bool PackageFileHeapAccessorBase::OffsetArray::InitChunksOffsets(size_t totalChunkCount,
                                                                 size_t baseIndex,
                                                                 const uint16* chunkSizes,
                                                                 size_t chunkCount)
{
    if (totalChunkCount <= 1)
        return true;
    if (fOffsets == nullptr) {
        // Zeroed memory leaves word 0 at 0, so the table begins with one word per chunk.
        fOffsets = (uint32*)calloc(totalChunkCount, sizeof(uint32));
        if (fOffsets == nullptr)
            return false;
    }
    uint64 start = (*this)[baseIndex];
    for (size_t k = 0; k < chunkCount; k++) {
        size_t index = baseIndex + 1 + k;
        // Sizes are stored less one, so that 65536 fits 16 bits: a stored 99 means 100 bytes.
        start += (uint64)fpkg_from_big_endian(chunkSizes[k]) + 1;
        if (start > 0xffffffffu && fOffsets[0] == 0) {
            // The first start beyond 32 bits: switch to word pairs from here.
            uint32* wide = (uint32*)calloc(_WordCount(totalChunkCount, index), sizeof(uint32));
            if (wide == nullptr)
                return false;
            // One-word starts have the same place in both layouts. Word 0 is skipped because it
            // gets its new meaning on the next line.
            memcpy(wide + 1, fOffsets + 1, (index - 1) * sizeof(uint32));
            wide[0] = (uint32)index;
            free(fOffsets);
            fOffsets = wide;
        }
        _Store(index, start);
    }
    return true;
}

// Copies a table; totalChunkCount must be the count `other` was built with, as the size to copy is
// worked out from it.
bool PackageFileHeapAccessorBase::OffsetArray::Init(size_t totalChunkCount,
                                                    const OffsetArray& other)
{
    if (other.fOffsets == nullptr)
        return true;
    size_t size = _WordCount(totalChunkCount, other.fOffsets[0]) * sizeof(uint32);
    fOffsets = (uint32*)malloc(size);
    if (fOffsets == nullptr)
        return false;
    memcpy(fOffsets, other.fOffsets, size);
    return true;
}

PackageFileHeapAccessorBase::PackageFileHeapAccessorBase(
    VErrorOutput* errorOutput, VPositionIO* file, off_t heapOffset,
    DecompressionAlgorithmOwner* compressionAlgorithm)
    : fErrorOutput(errorOutput), fFile(file), fHeapOffset(heapOffset), fCompressedHeapSize(0),
      fUncompressedHeapSize(0), fCompressionAlgorithm(compressionAlgorithm),
      fCachedChunkCount(0), fChunkRoom{2, 0}, fWindowCount(0), fWindowCapacity(0), fWindowLimit(1),
      fLastWindow(nullptr), fLastWindowEnd(0), fClock(0)
{
    if (fCompressionAlgorithm != nullptr)
        fCompressionAlgorithm->AcquireReference();
}

PackageFileHeapAccessorBase::~PackageFileHeapAccessorBase()
{
    if (fCompressionAlgorithm != nullptr)
        fCompressionAlgorithm->ReleaseReference();
    for (size_t i = 0; i < fCachedChunkCount; i++)
        free(fCachedChunks[i].buffer);
    for (size_t i = 0; i < fWindowCount; i++)
        free(fWindows[i].bytes);
}

void PackageFileHeapAccessorBase::ChunkRoom::NoteMiss(size_t chunkIndex)
{
    if (chunkIndex < lastMiss && limit < kMostCachedChunks)
        limit = 2 * limit < kMostCachedChunks ? 2 * limit : kMostCachedChunks;
    lastMiss = chunkIndex;
}

template <typename Entry>
Entry* PackageFileHeapAccessorBase::_EntryToFill(Entry* entries, size_t& count, size_t limit,
                                                 size_t bytes, uint8* Entry::*buffer)
{
    if (count < limit) {
        uint8* allocated = (uint8*)malloc(bytes);
        if (allocated != nullptr) {
            Entry& entry = entries[count++];
            entry.*buffer = allocated;
            entry.lastUse = 0;
            return &entry;
        }
    }
    if (count == 0)
        return nullptr;
    Entry* oldest = &entries[0];
    for (size_t i = 1; i < count; i++) {
        if (entries[i].lastUse < oldest->lastUse)
            oldest = &entries[i];
    }
    return oldest;
}

status_t PackageFileHeapAccessorBase::ReadData(off_t offset, void* buffer, size_t size)
{
    return _Read(offset, size, (uint8*)buffer, nullptr);
}

status_t PackageFileHeapAccessorBase::ReadDataToOutput(off_t offset, size_t size, VDataIO* output)
{
    return _Read(offset, size, nullptr, output);
}

status_t PackageFileHeapAccessorBase::_Read(off_t offset, size_t size, uint8* buffer,
                                            VDataIO* output)
{
    if (size == 0)
        return STATUS_OK;
    if (!is_range_within(offset, size, fUncompressedHeapSize))
        return STATUS_BAD_VALUE;

    size_t chunkIndex = (size_t)((uint64)offset / kChunkSize);
    size_t inChunkOffset = (size_t)((uint64)offset % kChunkSize);
    size_t lastChunkIndex = (size_t)(((uint64)offset + size - 1) / kChunkSize);
    size_t remaining = size;
    while (remaining > 0) {
        size_t toWrite = kChunkSize - inChunkOffset;
        if (toWrite > remaining)
            toWrite = remaining;
        status_t status;
        // The last chunk goes through the cache: the next read most often
        // continues in it (the rest of a file, the file after it).
        if (buffer != nullptr && toWrite == kChunkSize && chunkIndex != lastChunkIndex &&
            _FindChunk(chunkIndex) == nullptr) {
            status = ReadAndDecompressChunk(chunkIndex, buffer);
        } else {
            const uint8* chunk;
            status = _LoadChunk(chunkIndex, chunk);
            if (status != STATUS_OK)
                return status;
            const uint8* bytes = chunk + inChunkOffset;
            if (buffer != nullptr)
                memcpy(buffer, bytes, toWrite);
            else
                status = output->WriteExactly(bytes, toWrite);
        }
        if (status != STATUS_OK)
            return status;
        if (buffer != nullptr)
            buffer += toWrite;
        remaining -= toWrite;
        chunkIndex++;
        inChunkOffset = 0;
    }
    return STATUS_OK;
}

PackageFileHeapAccessorBase::CachedChunk* PackageFileHeapAccessorBase::_FindChunk(size_t chunkIndex)
{
    for (size_t i = 0; i < fCachedChunkCount; i++) {
        if (fCachedChunks[i].index == chunkIndex)
            return &fCachedChunks[i];
    }
    return nullptr;
}

status_t PackageFileHeapAccessorBase::_LoadChunk(size_t chunkIndex, const uint8*& bytes)
{
    CachedChunk* cached = _FindChunk(chunkIndex);
    if (cached == nullptr) {
        fChunkRoom.NoteMiss(chunkIndex);
        cached = _EntryToFill(fCachedChunks, fCachedChunkCount, fChunkRoom.limit, kChunkSize,
                              &CachedChunk::buffer);
        if (cached == nullptr)
            return STATUS_NO_MEMORY;
        // A failed read may leave part of a chunk in the buffer, which is
        // replaced first then.
        cached->index = kNoChunk;
        status_t status = ReadAndDecompressChunk(chunkIndex, cached->buffer);
        if (status != STATUS_OK) {
            cached->lastUse = 0;
            return status;
        }
        cached->index = chunkIndex;
    }
    cached->lastUse = ++fClock;
    bytes = cached->buffer;
    return STATUS_OK;
}

status_t PackageFileHeapAccessorBase::_StoredBytes(uint64 offset, size_t size, const uint8*& bytes)
{
    for (size_t i = 0; i < fWindowCount; i++) {
        Window& window = fWindows[i];
        if (offset >= window.start && size <= window.size &&
            offset - window.start <= window.size - size) {
            window.lastUse = ++fClock;
            bytes = window.bytes + (offset - window.start);
            return STATUS_OK;
        }
    }
    if (offset > fCompressedHeapSize || size > fCompressedHeapSize - offset) {
        fErrorOutput->PrintError("Stored chunk (%lu, %zu) beyond the heap (%lu)\n",
                                 (unsigned long)offset, size, (unsigned long)fCompressedHeapSize);
        return STATUS_BAD_DATA;
    }
    if (fWindowCount == 0) {
        // No larger than the heap and the alignment: small packages need no
        // megabyte.
        fWindowCapacity = kReadAheadSize;
        if (fWindowCapacity > fCompressedHeapSize + kReadAlignment)
            fWindowCapacity = (size_t)fCompressedHeapSize + kReadAlignment;
    }
    // A miss at the end of the window read last reads on into that window:
    // reading front to back takes no more. A miss anywhere else says that the
    // heap is not read in its order, and the windows take all their room.
    bool onward =
        fLastWindow != nullptr && offset <= fLastWindowEnd && offset + kChunkSize >= fLastWindowEnd;
    if (fLastWindow != nullptr && !onward)
        fWindowLimit = kMostWindows;
    // The heap's start may lie on any position in the file: the window never
    // starts before it.
    uint64 misalignment = ((uint64)fHeapOffset + offset) % kReadAlignment;
    uint64 start = misalignment <= offset ? offset - misalignment : 0;
    // Up to the next window's start at most, so that files read in another
    // order than they lie in the heap read each stretch of it once.
    uint64 end = start + fWindowCapacity;
    if (end > fCompressedHeapSize)
        end = fCompressedHeapSize;
    for (size_t i = 0; i < fWindowCount; i++) {
        const Window& other = fWindows[i];
        if (other.size > 0 && other.start > start && other.start < end)
            end = other.start < offset + size ? offset + size : other.start;
    }
    size_t length = (size_t)(end - start);

    size_t count = fWindowCount;
    Window* window =
        onward ? fLastWindow
               : _EntryToFill(fWindows, fWindowCount, fWindowLimit, length, &Window::bytes);
    if (window == nullptr)
        return STATUS_NO_MEMORY;
    // A failed read leaves the window's bytes undefined.
    window->size = 0;
    if (fWindowCount > count) {
        window->capacity = length;
    } else if (window->capacity < length) {
        free(window->bytes);
        window->bytes = (uint8*)malloc(length);
        window->capacity = window->bytes != nullptr ? length : 0;
        if (window->bytes == nullptr) {
            window->lastUse = 0;
            return STATUS_NO_MEMORY;
        }
    }
    status_t status = ReadFileData(start, window->bytes, length);
    if (status != STATUS_OK) {
        window->lastUse = 0;
        return status;
    }
    window->start = start;
    window->size = length;
    fLastWindowEnd = start + length;
    fLastWindow = window;
    window->lastUse = ++fClock;
    bytes = window->bytes + (offset - start);
    return STATUS_OK;
}

status_t PackageFileHeapAccessorBase::ReadAndDecompressChunkData(uint64 offset,
                                                                 size_t compressedSize,
                                                                 size_t uncompressedSize,
                                                                 void* uncompressedDataBuffer)
{
    const uint8* stored;
    status_t status = _StoredBytes(offset, compressedSize, stored);
    if (status != STATUS_OK)
        return status;
    // Equal sizes are the sole mark of a chunk stored uncompressed, so a compressed chunk must
    // differ in size from its content.
    if (compressedSize == uncompressedSize) {
        memcpy(uncompressedDataBuffer, stored, compressedSize);
        return STATUS_OK;
    }
    return DecompressChunkData(stored, compressedSize, uncompressedDataBuffer, uncompressedSize);
}

status_t PackageFileHeapAccessorBase::DecompressChunkData(const void* compressedDataBuffer,
                                                          size_t compressedSize,
                                                          void* uncompressedDataBuffer,
                                                          size_t uncompressedSize)
{
    size_t actualSize = 0;
    status_t status = fCompressionAlgorithm->Algorithm()->DecompressBuffer(
        compressedDataBuffer, compressedSize, uncompressedDataBuffer, uncompressedSize, actualSize,
        fCompressionAlgorithm->GetParameters());
    if (status != STATUS_OK) {
        fErrorOutput->PrintError("Failed to decompress chunk data: %s\n", boot::strerror(status));
        return status;
    }
    // A short result would leave the end of the buffer unwritten, so it counts as an error even
    // though the algorithm reported success.
    if (actualSize != uncompressedSize) {
        fErrorOutput->PrintError("Failed to decompress chunk data: size mismatch\n");
        return STATUS_ERROR;
    }
    return STATUS_OK;
}

// The offset counts from the start of the stored heap; fHeapOffset turns it into a file position.
// A failure is both printed and returned.
status_t PackageFileHeapAccessorBase::ReadFileData(uint64 offset, void* buffer, size_t size)
{
    status_t status = fFile->ReadAtExactly(fHeapOffset + (off_t)offset, buffer, size);
    if (status != STATUS_OK) {
        fErrorOutput->PrintError("ReadFileData(%lu, %p, %zu) failed to read data: %s\n",
                                 (unsigned long)offset, buffer, size, boot::strerror(status));
    }
    return status;
}

} // namespace VPrivate
} // namespace VFPKG
} // namespace VPackageKit
