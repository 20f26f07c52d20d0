// Writes a package's heap into the file as it comes: cut into 64 KiB chunks
// that are compressed one by one as they fill (a chunk that does not shrink
// is stored as it is), then, for a compressed heap, the big-endian table of
// the stored size of every chunk but the last. Holds one chunk at a time.
#ifndef ORVIA_FPKG_PACKAGE_HEAP_WRITER_H
#define ORVIA_FPKG_PACKAGE_HEAP_WRITER_H

#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PackageWriter.h"

namespace fpkg
{

class PackageHeapWriter
{
public:
    // Writes to `fd` from its current position; `path` names it in errors.
    // Throws std::runtime_error when the compressor cannot be set up.
    PackageHeapWriter(int fd, const std::string& path, const WriterOptions& options);
    ~PackageHeapWriter();
    PackageHeapWriter(const PackageHeapWriter&) = delete;
    PackageHeapWriter& operator=(const PackageHeapWriter&) = delete;

    // Throw std::runtime_error when writing or compressing fails.
    void Append(const uint8_t* data, size_t size);
    // The last chunk and the size table; nothing may be appended after it.
    void Finish();

    uint64_t UncompressedSize() const { return fUncompressed; }
    uint64_t StoredSize() const { return fStored; }

private:
    // A full chunk, with its entry in the size table.
    void _StoreChunk();
    // The chunk, compressed or as it is, emptied; returns the bytes written.
    size_t _WriteChunk();
    // The compressed chunk; empty when compression does not make it smaller.
    const std::vector<uint8_t>& _Compress();
    void _Write(const uint8_t* data, size_t size);

    int fFd;
    std::string fPath;
    const WriterOptions& fOptions;
    ZSTD_CCtx* fZstd = nullptr;
    std::vector<uint8_t> fChunk;
    std::vector<uint8_t> fCompressed;
    std::vector<uint8_t> fSizeTable;
    uint64_t fUncompressed = 0;
    uint64_t fStored = 0;
};

} // namespace fpkg

#endif
