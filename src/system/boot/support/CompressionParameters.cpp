/*
 * Limits requested stream buffer sizes to a fixed range, so 100 becomes 1024 and 5000 stays, and
 * anchors the parameter classes' virtual destructors.
 */
#include "support/CompressionParameters.h"

static const size_t kMinBufferSize = 1024;
static const size_t kMaxBufferSize = 1024 * 1024;

VCompressionParameters::~VCompressionParameters() {}

VDecompressionParameters::~VDecompressionParameters() {}

size_t clamp_compression_buffer_size(size_t size)
{
    if (size < kMinBufferSize)
        return kMinBufferSize;
    if (size > kMaxBufferSize)
        return kMaxBufferSize;
    return size;
}
