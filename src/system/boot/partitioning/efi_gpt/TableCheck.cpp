#include "partitioning/efi_gpt/TableCheck.h"

#include "partitioning/crc32.h"

namespace
{

bool crc_matches(const gpt_table_header& header)
{
    gpt_table_header copy = header;
    copy.header_crc = 0;
    return crc32((const uint8*)&copy, sizeof(copy)) == header.header_crc;
}

// Entries are read as whole records at a stride of the entry size: anything
// but a multiple of 128 misplaces them, and the format allows only powers
// of two.
bool is_valid_entry_size(uint32 size)
{
    return size >= sizeof(gpt_partition_entry) && (size & (size - 1)) == 0;
}

const char* array_refusal(const gpt_table_header& header, uint64 lastBlock, uint32 blockSize)
{
    uint64 arraySize = gpt_entry_array_size(header);
    if (arraySize > kMaxEntryArraySize)
        return "entry array too large";
    uint64 blocks = (arraySize + blockSize - 1) / blockSize;
    uint64 first = header.entries_block;
    if (first > lastBlock || blocks > lastBlock - first + 1)
        return "entry array beyond the disk";
    if (blocks > 0 && first <= header.last_usable_block &&
        first + blocks - 1 >= header.first_usable_block)
        return "entry array inside the usable blocks";
    return nullptr;
}

} // namespace

uint64 gpt_entry_array_size(const gpt_table_header& header)
{
    return (uint64)header.entry_count * header.entry_size;
}

const char* gpt_header_refusal(const void* bytes, size_t size, uint64 block, uint64 lastBlock,
                               uint32 blockSize)
{
    gpt_table_header header;
    if (size < sizeof(header) || blockSize == 0)
        return "too short";
    memcpy(&header, bytes, sizeof(header));

    if (memcmp(header.signature, EFI_PARTITION_SIGNATURE, sizeof(header.signature)) != 0)
        return "no signature";
    if (!crc_matches(header))
        return "header CRC mismatch";
    if (header.absolute_block != block)
        return "not the header of its block";
    if (header.first_usable_block > header.last_usable_block)
        return "last usable block before the first";
    if (!is_valid_entry_size(header.entry_size))
        return "entry size not 128 x 2^n";
    return array_refusal(header, lastBlock, blockSize);
}

bool gpt_entries_match(const gpt_table_header& header, const uint8* entries, uint64 size)
{
    return size == gpt_entry_array_size(header) && crc32(entries, size) == header.entries_crc;
}
