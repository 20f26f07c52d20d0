// The header in front of a gzip member's deflate data and the trailer after it.
#ifndef FILE_SYSTEMS_TARFS_GZIP_HEADER_H
#define FILE_SYSTEMS_TARFS_GZIP_HEADER_H

#include <zlib.h>

#include "support/SupportDefs.h"

namespace TarFS
{

// Accepts a gzip header at the stream's input and moves the input past it;
// the whole header must lie within the input.
bool skip_gzip_header(z_stream* stream);

const uInt kGzipTrailerSize = 8;

// Whether the trailer's CRC-32 and length (modulo 2^32) are those of the
// inflated data; prints what disagrees.
bool gzip_trailer_matches(const uint8* trailer, const uint8* data, size_t size);

} // namespace TarFS

#endif
