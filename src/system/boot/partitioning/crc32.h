// CRC-32 of IEEE 802.3, as GUID partition tables use it.
#ifndef PARTITIONING_CRC32_H
#define PARTITIONING_CRC32_H

#include "support/SupportDefs.h"

// previous: the CRC of the bytes before these, so that data can be summed
// piece by piece; 0 to start. A length of 0 gives previous.
uint32 crc32(const uint8* data, size_t length, uint32 previous = 0);

#endif
