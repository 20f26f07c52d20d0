// The reader of a package file's heap: validates the heap's sizes, loads the
// chunk size table and maps chunk indices to stored chunks.
#ifndef PACKAGE_KIT_PACKAGE_FILE_HEAP_READER_H
#define PACKAGE_KIT_PACKAGE_FILE_HEAP_READER_H

#include "package_kit/PackageFileHeapAccessorBase.h"

namespace VPackageKit
{
namespace VFPKG
{
namespace VPrivate
{

class PackageFileHeapReader : public PackageFileHeapAccessorBase
{
public:
    PackageFileHeapReader(VErrorOutput* errorOutput, VPositionIO* file, off_t heapOffset,
                          off_t compressedHeapSize, uint64 uncompressedHeapSize,
                          DecompressionAlgorithmOwner* compressionAlgorithm);

    status_t Init();
    // A reader of the same heap with its own copy of the chunk table; null
    // when memory runs out.
    PackageFileHeapReader* Clone() const;

    const OffsetArray& Offsets() const { return fOffsets; }

protected:
    status_t ReadAndDecompressChunk(size_t chunkIndex, void* uncompressedDataBuffer) override;

private:
    status_t _ReadChunkSizeTable(size_t chunkCount);

    OffsetArray fOffsets;
};

} // namespace VPrivate
} // namespace VFPKG
} // namespace VPackageKit

#endif
