// The heap reader over arbitrary chunk tables. Input: one byte of
// compression (0 none, 1 zlib, 2 zstd), eight bytes of uncompressed size
// (little-endian), then the stored heap.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "PackageFuzzSupport.h"
#include "package_kit/PackageFileHeapReader.h"
#include "support/MemoryIO.h"
#include "support/ZlibCompressionAlgorithm.h"
#include "support/ZstdCompressionAlgorithm.h"

using namespace VPackageKit::VFPKG;
using namespace VPackageKit::VFPKG::VPrivate;

namespace
{

DecompressionAlgorithmOwner* owner_for(uint8_t compression)
{
    switch (compression % 3) {
    case 1:
        return DecompressionAlgorithmOwner::Create(new VZlibCompressionAlgorithm,
                                                   new VZlibDecompressionParameters);
    case 2:
        return DecompressionAlgorithmOwner::Create(new VZstdCompressionAlgorithm,
                                                   new VZstdDecompressionParameters);
    default:
        return nullptr;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 9)
        return 0;
    uint64_t uncompressedSize;
    memcpy(&uncompressedSize, bytes + 1, sizeof(uncompressedSize));
    // Sizes beyond what a small input can describe only make reads fail
    // slowly; keep them to 64 MiB.
    uncompressedSize &= (1 << 26) - 1;
    VMemoryIO file((const void*)(bytes + 9), size - 9);
    QuietOutput output;
    DecompressionAlgorithmOwner* owner = owner_for(bytes[0]);
    PackageFileHeapReader reader(&output, &file, 0, (off_t)(size - 9), uncompressedSize, owner);
    if (owner != nullptr)
        owner->ReleaseReference();
    if (reader.Init() != STATUS_OK)
        return 0;

    DiscardingIO sink;
    reader.ReadDataToOutput(0, (size_t)uncompressedSize, &sink);
    PackageFileHeapReader* clone = reader.Clone();
    if (clone != nullptr) {
        // An unaligned range through the copy of the chunk table.
        uint64_t offset = uncompressedSize / 3;
        clone->ReadDataToOutput((off_t)offset, (size_t)(uncompressedSize - offset) / 2, &sink);
        delete clone;
    }
    return 0;
}
