// Parameters of the compression algorithms. Only the decompressing ones are
// used by the loader; the compressing ones keep their settings for callers.
#ifndef SUPPORT_COMPRESSION_PARAMETERS_H
#define SUPPORT_COMPRESSION_PARAMETERS_H

#include "support/SupportDefs.h"

class VCompressionParameters
{
public:
    virtual ~VCompressionParameters();
};

class VDecompressionParameters
{
public:
    virtual ~VDecompressionParameters();
};

// Stream buffers are kept between 1 KiB and 1 MiB.
size_t clamp_compression_buffer_size(size_t size);

// The buffer size every parameter class carries.
class VCompressionBufferSize
{
public:
    size_t BufferSize() const { return fBufferSize; }
    void SetBufferSize(size_t size) { fBufferSize = clamp_compression_buffer_size(size); }

private:
    size_t fBufferSize = 4096;
};

class VZlibCompressionParameters : public VCompressionParameters, public VCompressionBufferSize
{
public:
    explicit VZlibCompressionParameters(int compressionLevel) : fCompressionLevel(compressionLevel)
    {
    }

    int CompressionLevel() const { return fCompressionLevel; }
    void SetCompressionLevel(int level) { fCompressionLevel = level; }
    bool IsGzipFormat() const { return fGzipFormat; }
    void SetGzipFormat(bool gzipFormat) { fGzipFormat = gzipFormat; }

private:
    int fCompressionLevel;
    bool fGzipFormat = false;
};

class VZlibDecompressionParameters : public VDecompressionParameters, public VCompressionBufferSize
{
};

class VZstdCompressionParameters : public VCompressionParameters, public VCompressionBufferSize
{
public:
    explicit VZstdCompressionParameters(int compressionLevel) : fCompressionLevel(compressionLevel)
    {
    }

    int CompressionLevel() const { return fCompressionLevel; }
    void SetCompressionLevel(int level) { fCompressionLevel = level; }

private:
    int fCompressionLevel;
};

class VZstdDecompressionParameters : public VDecompressionParameters, public VCompressionBufferSize
{
};

#endif
