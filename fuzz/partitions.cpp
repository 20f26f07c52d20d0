// A device image scanned by every partitioning module.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "host/HostPartitionContents.h"
#include "loader/partitions.h"
#include "partitioning/crc32.h"
#include "partitioning/efi_gpt/TableCheck.h"

namespace
{

const uint64 kBlockSize = 512;

// Gives the GUID table header at `block` the CRCs of what it now holds: its
// entry array's, where that lies on the disk, and its own.
void seal_header(std::vector<uint8_t>& disk, uint64 block)
{
    if (disk.size() / kBlockSize <= block)
        return;
    gpt_table_header header;
    memcpy(&header, &disk[block * kBlockSize], sizeof(header));
    uint64 arraySize = gpt_entry_array_size(header);
    if (header.entries_block < disk.size() / kBlockSize &&
        arraySize <= disk.size() - header.entries_block * kBlockSize)
        header.entries_crc = crc32(&disk[header.entries_block * kBlockSize], arraySize);
    header.header_crc = 0;
    header.header_crc = crc32((const uint8*)&header, sizeof(header));
    memcpy(&disk[block * kBlockSize], &header, sizeof(header));
}

// A header the checks accept has its entry array on the disk.
void check_header(const std::vector<uint8_t>& disk, uint64 block, uint64 lastBlock)
{
    const uint8_t* bytes = disk.data() + block * kBlockSize;
    size_t size = disk.size() - block * kBlockSize;
    if (gpt_header_refusal(bytes, size, block, lastBlock, kBlockSize) != nullptr)
        return;
    gpt_table_header header;
    memcpy(&header, bytes, sizeof(header));
    if ((header.entries_block + 1) * kBlockSize > disk.size() ||
        gpt_entry_array_size(header) > disk.size() - header.entries_block * kBlockSize)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> disk(data, data + size);
    uint64 lastBlock = size / kBlockSize - 1;
    // Mutated headers almost never keep their CRCs. The first byte is boot
    // code that no module reads: when it is odd, both headers are sealed, so
    // that the checks behind the CRCs are reached.
    if (size >= 2 * kBlockSize && (disk[0] & 1) != 0) {
        seal_header(disk, 1);
        seal_header(disk, lastBlock);
    }
    if (size >= 2 * kBlockSize) {
        check_header(disk, 1, lastBlock);
        check_header(disk, lastBlock, lastBlock);
    }

    MemoryDisk* device = new MemoryDisk(disk.data(), disk.size(), "fuzz");
    add_partitions_for(device, false);
    // Nothing may survive into the next run: the partitions hold the
    // device's descriptor.
    while (Node* partition = gPartitions.RemoveHead())
        partition->Release();
    release_partition_contents();
    device->Release();
    return 0;
}
