#include "package_kit/PackageFileHeapReader.h"

#include <new>
#include <stdlib.h>

namespace VPackageKit
{
namespace VFPKG
{
namespace VPrivate
{

// The chunk size table is read in pieces that fill one chunk-sized buffer.
static const size_t kTableEntriesPerRead = PackageFileHeapAccessorBase::kChunkSize / 2;

PackageFileHeapReader::PackageFileHeapReader(VErrorOutput* errorOutput, VPositionIO* file,
                                             off_t heapOffset, off_t compressedHeapSize,
                                             uint64 uncompressedHeapSize,
                                             DecompressionAlgorithmOwner* compressionAlgorithm)
    : PackageFileHeapAccessorBase(errorOutput, file, heapOffset, compressionAlgorithm)
{
    fCompressedHeapSize = (uint64)compressedHeapSize;
    fUncompressedHeapSize = uncompressedHeapSize;
}

status_t PackageFileHeapReader::Init()
{
    if (fUncompressedHeapSize == 0) {
        if (fCompressedHeapSize != 0) {
            fErrorOutput->PrintError("Invalid total compressed heap size (!= 0, empty heap)\n");
            return STATUS_BAD_DATA;
        }
        return STATUS_OK;
    }

    size_t chunkCount = ChunkCount();
    if (fCompressionAlgorithm == nullptr) {
        if (fCompressedHeapSize != fUncompressedHeapSize) {
            fErrorOutput->PrintError("Compressed and uncompressed heap sizes (%lu vs. %lu) don't "
                                     "match for uncompressed heap.\n",
                                     (unsigned long)fCompressedHeapSize,
                                     (unsigned long)fUncompressedHeapSize);
            return STATUS_BAD_DATA;
        }
        return fOffsets.InitUncompressedChunksOffsets(chunkCount) ? STATUS_OK : STATUS_NO_MEMORY;
    }

    // The table has a 2-byte entry for each chunk but the last, whose size follows from the heap
    // end. A heap of 150000 bytes has 3 chunks and a 4-byte table. The count is at least 1 here,
    // since an empty heap has returned above.
    uint64 tableSize = 2 * ((uint64)chunkCount - 1);
    if (tableSize >= fCompressedHeapSize) {
        fErrorOutput->PrintError("Invalid total compressed heap size (%lu, uncompressed %lu)\n",
                                 (unsigned long)fCompressedHeapSize,
                                 (unsigned long)fUncompressedHeapSize);
        return STATUS_BAD_DATA;
    }
    // The table follows the chunks, so from here on this size is both the end of the last chunk
    // and the heap offset of the table.
    fCompressedHeapSize -= tableSize;

    status_t status = _ReadChunkSizeTable(chunkCount);
    if (status != STATUS_OK)
        return status;

    uint64 last = fOffsets[chunkCount - 1];
    uint64 lastUncompressedSize = fUncompressedHeapSize - (uint64)(chunkCount - 1) * kChunkSize;
    // The first test keeps the subtractions after it from wrapping. With 150000 bytes in 3 chunks
    // the last one holds 150000 - 131072 = 18928; a start of 80000 and 95000 stored bytes give
    // 15000, which passes.
    if (fCompressedHeapSize <= last || fCompressedHeapSize - last > kChunkSize ||
        fCompressedHeapSize - last > lastUncompressedSize) {
        fErrorOutput->PrintError("Invalid total compressed heap size (%lu, uncompressed: %lu, "
                                 "last chunk offset: %lu)\n",
                                 (unsigned long)fCompressedHeapSize,
                                 (unsigned long)fUncompressedHeapSize, (unsigned long)last);
        return STATUS_BAD_DATA;
    }
    return STATUS_OK;
}

status_t PackageFileHeapReader::_ReadChunkSizeTable(size_t chunkCount)
{
    // No larger than the table: a small package's fits the loader's heap,
    // where a chunk-sized buffer would be firmware pages, which cost time to
    // take and to give back.
    size_t entryCount = chunkCount - 1;
    if (entryCount == 0)
        return STATUS_OK;
    size_t bufferEntries = entryCount < kTableEntriesPerRead ? entryCount : kTableEntriesPerRead;
    uint16* buffer = (uint16*)malloc(bufferEntries * 2);
    if (buffer == nullptr)
        return STATUS_NO_MEMORY;

    status_t status = STATUS_OK;
    uint64 tableOffset = fCompressedHeapSize;
    for (size_t baseIndex = 0; baseIndex < entryCount;) {
        size_t count = entryCount - baseIndex;
        if (count > kTableEntriesPerRead)
            count = kTableEntriesPerRead;
        status = ReadFileData(tableOffset + 2 * (uint64)baseIndex, buffer, count * 2);
        if (status != STATUS_OK)
            break;
        if (!fOffsets.InitChunksOffsets(chunkCount, baseIndex, buffer, count)) {
            status = STATUS_NO_MEMORY;
            break;
        }
        baseIndex += count;
    }

    free(buffer);
    return status;
}

PackageFileHeapReader* PackageFileHeapReader::Clone() const
{
    // The size passed on no longer counts the table, so Init() on the clone would take it off
    // twice. File, error output and algorithm are shared by pointer.
    PackageFileHeapReader* clone = new (std::nothrow)
        PackageFileHeapReader(fErrorOutput, fFile, fHeapOffset, (off_t)fCompressedHeapSize,
                              fUncompressedHeapSize, fCompressionAlgorithm);
    if (clone == nullptr)
        return nullptr;
    if (!clone->fOffsets.Init(ChunkCount(), fOffsets)) {
        delete clone;
        return nullptr;
    }
    return clone;
}

status_t PackageFileHeapReader::ReadAndDecompressChunk(size_t chunkIndex,
                                                       void* uncompressedDataBuffer)
{
    uint64 start = fOffsets[chunkIndex];
    size_t compressedSize;
    size_t uncompressedSize;
    // True when a further chunk starts inside the heap. For 131072 bytes, chunk 1 compares 131072
    // < 131072, so it is the last one and spans the full 65536 bytes.
    if ((uint64)(chunkIndex + 1) * kChunkSize < fUncompressedHeapSize) {
        compressedSize = (size_t)(fOffsets[chunkIndex + 1] - start);
        uncompressedSize = kChunkSize;
    } else {
        compressedSize = (size_t)(fCompressedHeapSize - start);
        uncompressedSize = (size_t)(fUncompressedHeapSize - (uint64)chunkIndex * kChunkSize);
    }
    return ReadAndDecompressChunkData(start, compressedSize, uncompressedSize,
                                      uncompressedDataBuffer);
}

} // namespace VPrivate
} // namespace VFPKG
} // namespace VPackageKit
