/*
 * Computes a CRC-32 byte by byte through a 256-entry table that is built at compile time.
 */
#include "partitioning/crc32.h"

namespace
{

// The table of the reflected polynomial, built by the compiler.
struct CrcTable {
    uint32 entries[256];

    constexpr CrcTable() : entries()
    {
        for (uint32 i = 0; i < 256; i++) {
            uint32 value = i;
            for (int bit = 0; bit < 8; bit++)
                value = (value & 1) != 0 ? (value >> 1) ^ 0xedb88320 : value >> 1;
            entries[i] = value;
        }
    }
};

constexpr CrcTable kCrcTable;

} // namespace

uint32 crc32(const uint8* data, size_t length, uint32 previous)
{
    // Undoes the closing inversion of the call before, so that pieces chain; 0 starts the register
    // at all ones.
    uint32 crc = ~previous;
    for (size_t i = 0; i < length; i++)
        crc = kCrcTable.entries[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}
