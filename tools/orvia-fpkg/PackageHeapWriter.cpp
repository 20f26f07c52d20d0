#include "PackageHeapWriter.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "host/PendingFile.h"
#include "package_kit/FPKGDefs.h"

using namespace VPackageKit::VFPKG;

namespace fpkg
{

PackageHeapWriter::PackageHeapWriter(int fd, const std::string& path, const WriterOptions& options)
    : fFd(fd), fPath(path), fOptions(options)
{
    fChunk.reserve(kFPKGChunkSize);
    if (options.compression != FPKG_COMPRESSION_ZSTD)
        return;
    fZstd = ZSTD_createCCtx();
    int level = options.level < 0 ? ZSTD_CLEVEL_DEFAULT : options.level;
    if (fZstd == nullptr ||
        ZSTD_isError(ZSTD_CCtx_setParameter(fZstd, ZSTD_c_compressionLevel, level)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(fZstd, ZSTD_c_checksumFlag, 1))) {
        ZSTD_freeCCtx(fZstd);
        throw std::runtime_error("zstd compression failed");
    }
}

PackageHeapWriter::~PackageHeapWriter()
{
    ZSTD_freeCCtx(fZstd);
}

void PackageHeapWriter::Append(const uint8_t* data, size_t size)
{
    fUncompressed += size;
    if (fOptions.compression == FPKG_COMPRESSION_NONE) {
        _Write(data, size);
        return;
    }
    while (size > 0) {
        size_t part = std::min(size, kFPKGChunkSize - fChunk.size());
        fChunk.insert(fChunk.end(), data, data + part);
        data += part;
        size -= part;
        // A full chunk waits for more data: only the last one has no entry
        // in the size table.
        if (size > 0 && fChunk.size() == kFPKGChunkSize)
            _StoreChunk();
    }
}

void PackageHeapWriter::Finish()
{
    if (fOptions.compression == FPKG_COMPRESSION_NONE)
        return;
    if (!fChunk.empty())
        _WriteChunk();
    _Write(fSizeTable.data(), fSizeTable.size());
}

void PackageHeapWriter::_StoreChunk()
{
    size_t storedSize = _WriteChunk();
    for (int shift = 8; shift >= 0; shift -= 8)
        fSizeTable.push_back((uint8_t)((storedSize - 1) >> shift));
}

size_t PackageHeapWriter::_WriteChunk()
{
    const std::vector<uint8_t>& compressed = _Compress();
    const std::vector<uint8_t>& stored = compressed.empty() ? fChunk : compressed;
    _Write(stored.data(), stored.size());
    size_t storedSize = stored.size();
    fChunk.clear();
    return storedSize;
}

const std::vector<uint8_t>& PackageHeapWriter::_Compress()
{
    const uint8_t* data = fChunk.data();
    size_t size = fChunk.size();
    if (fOptions.compression == FPKG_COMPRESSION_ZLIB) {
        uLongf length = compressBound(size);
        fCompressed.resize(length);
        int level = fOptions.level < 0 ? Z_DEFAULT_COMPRESSION : fOptions.level;
        if (compress2(fCompressed.data(), &length, data, size, level) != Z_OK)
            throw std::runtime_error("zlib compression failed");
        fCompressed.resize(length);
    } else {
        fCompressed.resize(ZSTD_compressBound(size));
        size_t length = ZSTD_compress2(fZstd, fCompressed.data(), fCompressed.size(), data, size);
        if (ZSTD_isError(length))
            throw std::runtime_error("zstd compression failed");
        fCompressed.resize(length);
    }
    if (fCompressed.size() >= size)
        fCompressed.clear();
    return fCompressed;
}

void PackageHeapWriter::_Write(const uint8_t* data, size_t size)
{
    fStored += size;
    if (!host::write_all(fFd, data, size))
        throw std::runtime_error("cannot write \"" + fPath + "\": " + std::strerror(errno));
}

} // namespace fpkg
