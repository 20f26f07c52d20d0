// CRC-32 of IEEE 802.3, as GUID partition tables use it.
#ifndef PARTITIONING_CRC32_H
#define PARTITIONING_CRC32_H

#include "support/SupportDefs.h"

// A length of 0 gives 0.
uint32 crc32(const uint8* data, size_t length);

#endif
