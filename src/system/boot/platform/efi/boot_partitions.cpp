#include "platform/efi/boot_partitions.h"

#include <stdlib.h>
#include <string.h>

#include "partitioning/efi_gpt/Header.h"
#include "partitioning/efi_gpt/gpt_known_guids.h"

extern partitioning_system_module_info gEFIPartitionModule;

static const char* const kNativeTypeName = "Orvia File System";

// Whether `size` bytes at `offset` of the device equal `expected`.
static bool device_bytes_equal(int fd, off_t offset, const void* expected, size_t size)
{
    void* buffer = malloc(size);
    if (buffer == nullptr)
        return false;
    bool equal = boot::read_pos(fd, offset, buffer, size) == (ssize_t)size &&
                 memcmp(buffer, expected, size) == 0;
    free(buffer);
    return equal;
}

// A GUID table entry counts only when the device holds the very same table
// header and entry: partitions of other disks' tables never qualify. A table
// read from its backup header is held against the backup, as the primary is
// damaged.
static bool is_native_entry_of(Node* device, const EFI::Header& header, uint32 index)
{
    const gpt_table_header& table = header.DiskHeader();
    if (index >= table.entry_count)
        return false;

    int fd = boot::open_node(device, O_RDONLY);
    if (fd < 0)
        return false;

    uint64 blockSize = header.BlockSize();
    uint64 headerOffset;
    uint64 entriesOffset;
    bool matches = !__builtin_mul_overflow(table.absolute_block, blockSize, &headerOffset) &&
                   headerOffset <= (uint64)INT64_MAX &&
                   !__builtin_mul_overflow(table.entries_block, blockSize, &entriesOffset) &&
                   entriesOffset <= (uint64)INT64_MAX - (uint64)index * table.entry_size &&
                   device_bytes_equal(fd, headerOffset, &table, sizeof(table)) &&
                   device_bytes_equal(fd, entriesOffset + (uint64)index * table.entry_size,
                                      &header.EntryAt(index), sizeof(gpt_partition_entry));
    boot::close(fd);

    if (!matches)
        return false;
    const char* type = get_partition_type(header.EntryAt(index).partition_type);
    return type != nullptr && strcmp(type, kNativeTypeName) == 0;
}

bool is_boot_partition(Node* device, boot::Partition* partition)
{
    if (partition->IsPartitioningSystem())
        return false;

    // The parent itself is usually gone by now; what it held is kept.
    const char* table = partition->ParentContentType();
    if (table == nullptr || strcmp(table, gEFIPartitionModule.pretty_name) != 0) {
        // Subtracting the size, rather than adding it to the offset, keeps huge values from
        // overflowing.
        return partition->offset >= 0 && partition->size >= 0 &&
               partition->offset <= device->Size() - partition->size;
    }

    const EFI::Header* header = (const EFI::Header*)partition->ParentContentCookie();
    if (header == nullptr || header->InitCheck() != STATUS_OK)
        return false;
    // For a GUID table partition the cookie is not a pointer but the entry's index in the table.
    return is_native_entry_of(device, *header, (uint32)(addr_t)partition->cookie);
}

status_t get_boot_partitions(Node* device, NodeList* partitions,
                             boot::PartitionCandidateList* bootPartitions)
{
    bool found = false;
    // The cast below requires every node in the list to be a boot::Partition.
    for (Node* node = partitions->First(); node != nullptr; node = NodeList::GetNext(node)) {
        boot::Partition* partition = static_cast<boot::Partition*>(node);
        if (is_boot_partition(device, partition)) {
            bootPartitions->Add(partition);
            found = true;
        }
    }
    return found ? STATUS_OK : STATUS_ENTRY_NOT_FOUND;
}
