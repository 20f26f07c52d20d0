// Checks of GUID partition table structures as they lie in bytes read from
// a disk: nothing here reads, so every refusal can be reached directly.
#ifndef PARTITIONING_EFI_GPT_TABLE_CHECK_H
#define PARTITIONING_EFI_GPT_TABLE_CHECK_H

#include "partitioning/efi_gpt/gpt_disk.h"

// Real tables hold 128 entries of 128 bytes (16 KiB); this leaves room for
// unusual ones while a hostile header cannot make us allocate gigabytes.
static const uint64 kMaxEntryArraySize = 1024 * 1024;

// Why the header in `bytes` (read at `block` of a device whose last block is
// `lastBlock`) cannot be used; null when it can. It must carry the
// signature, its CRC, its own block, entries of 128 x 2^n bytes in an array
// of at most kMaxEntryArraySize bytes that lies on the device outside the
// usable blocks, and a usable range that does not end before it starts.
// Fewer than sizeof(gpt_table_header) bytes are no header.
const char* gpt_header_refusal(const void* bytes, size_t size, uint64 block, uint64 lastBlock,
                               uint32 blockSize);

// The size of the header's entry array in bytes.
uint64 gpt_entry_array_size(const gpt_table_header& header);

// Whether the bytes are the header's entry array: its size and its CRC.
bool gpt_entries_match(const gpt_table_header& header, const uint8* entries, uint64 size);

#endif
