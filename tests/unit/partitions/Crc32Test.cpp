// The CRC-32 of GUID partition tables, whole and summed piece by piece.
#include <gtest/gtest.h>

#include <string.h>

#include "partitioning/crc32.h"

namespace
{

TEST(Crc32Test, PiecesSumToTheWhole)
{
    const uint8* data = (const uint8*)"123456789";
    // The standard check value of this CRC.
    EXPECT_EQ(crc32(data, 9), 0xcbf43926u);
    for (size_t split = 0; split <= 9; split++)
        EXPECT_EQ(crc32(data + split, 9 - split, crc32(data, split)), 0xcbf43926u) << split;
    EXPECT_EQ(crc32(data, 0), 0u);
    EXPECT_EQ(crc32(data, 0, 0x12345678), 0x12345678u);
}

} // namespace
