/*
 * Handles the gzip wrapping around the deflate data, which zlib is set up to leave alone.
 * skip_gzip_header moves a stream's input to the first deflate byte before inflating starts, and
 * gzip_trailer_matches compares the finished output with the recorded checksum and length.
 */
#include "gzip_header.h"

#include "loader/debug.h"
#include "support/ByteReading.h"
#include "support/SupportDefs.h"

namespace TarFS
{

namespace
{

// Bits of the flags byte; each announces an optional part of the header.
enum {
    kHeaderCRC = 0x02,
    kExtraField = 0x04,
    kName = 0x08,
    kComment = 0x10,
};

const uInt kFixedHeaderSize = 10;

// Moves past a zero-terminated field; false when it does not end in the data.
bool skip_string(const uint8* data, uInt size, uInt* offset)
{
    while (*offset < size && data[*offset] != 0)
        (*offset)++;
    if (*offset >= size)
        return false;
    (*offset)++;
    return true;
}

} // namespace

// The optional parts are skipped in the order in which they are stored. The stream is changed only
// on success.
bool skip_gzip_header(z_stream* stream)
{
    const uint8* data = stream->next_in;
    uInt size = stream->avail_in;
    if (size < kFixedHeaderSize || data[0] != 0x1f || data[1] != 0x8b)
        return false;

    uint8 flags = data[3];
    uInt offset = kFixedHeaderSize;
    if ((flags & kExtraField) != 0) {
        // Both length bytes must be present before they are read.
        if (offset + 2 > size)
            return false;
        // The length is little-endian and does not count its own two bytes: 4 and 1 mean 260,
        // which moves the offset from 10 to 272.
        offset += 2 + (data[10] | (data[11] << 8));
        if (offset > size)
            return false;
    }
    if ((flags & kName) != 0 && !skip_string(data, size, &offset))
        return false;
    if ((flags & kComment) != 0 && !skip_string(data, size, &offset))
        return false;
    if ((flags & kHeaderCRC) != 0)
        offset += 2;
    // Catches a header checksum that runs past the input, and also requires at least one byte of
    // deflate data.
    if (offset >= size)
        return false;

    stream->next_in += offset;
    stream->avail_in -= offset;
    return true;
}

bool gzip_trailer_matches(const uint8* trailer, const uint8* data, size_t size)
{
    // The inner call returns the initial value of the checksum.
    uint32 crc = (uint32)crc32(crc32(0, nullptr, 0), data, (uInt)size);
    uint32 expectedCRC = read_le32(trailer);
    uint32 expectedSize = read_le32(trailer + 4);
    // The trailer stores the length in 32 bits, so the size is reduced to the same width.
    if (crc == expectedCRC && (uint32)size == expectedSize)
        return true;
    dprintf("tarfs: archive damaged: CRC-32 %08x and length %u inflated, the gzip trailer says "
            "%08x and %u\n",
            crc, (uint32)size, expectedCRC, expectedSize);
    return false;
}

} // namespace TarFS
