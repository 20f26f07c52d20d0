// The header in front of a gzip member's deflate data.
#ifndef FILE_SYSTEMS_TARFS_GZIP_HEADER_H
#define FILE_SYSTEMS_TARFS_GZIP_HEADER_H

#include <zlib.h>

namespace TarFS
{

// Accepts a gzip header at the stream's input and moves the input past it;
// the whole header must lie within the input.
bool skip_gzip_header(z_stream* stream);

} // namespace TarFS

#endif
