// The partitioning module for GUID partition tables.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "loader/debug.h"
#include "loader/partitions.h"
#include "partitioning/efi_gpt/Header.h"
#include "partitioning/efi_gpt/gpt_known_guids.h"
#include "partitioning/efi_gpt/utf8.h"
#include "partitioning/module_std_ops.h"

// Room for the name of a child, terminator included.
static const size_t kNameBufferSize = 32;

static float efi_gpt_identify_partition(int fd, partition_data* partition, void** _cookie)
{
    // Keeps the division below from dividing by zero and the last block from being computed for an
    // empty partition.
    if (partition->block_size == 0 || partition->size <= 0)
        return -1;

    // Rounds down to the block holding the last byte: 1 MiB in 512-byte blocks gives (1048576 - 1)
    // / 512 = 2047.
    EFI::Header* header = new (std::nothrow)
        EFI::Header(fd, (partition->size - 1) / partition->block_size, partition->block_size);
    if (header == nullptr)
        return -1;
    if (header->InitCheck() != STATUS_OK) {
        delete header;
        return -1;
    }

    *_cookie = header;
    // The cookie now owns the header. A table whose primary had to be rebuilt is reported with
    // less confidence than an intact one.
    return header->IsDirty() ? 0.75f : 0.96f;
}

// Whether the entry lies inside the partition and is no loop back to the
// table itself; logs why not.
static bool is_entry_usable(const gpt_partition_entry& entry, const partition_data* partition,
                            uint32 blockSize)
{
    uint64 end;
    // The order of the tests matters little, but each is needed. An end_block of all ones wraps to
    // 0 when 1 is added, so the product does not overflow and only the comparison with 0 catches
    // it. With 512-byte blocks and a size of 1 MiB, end block 2047 gives end = 1048576 and just
    // fits.
    if (entry.end_block < entry.start_block ||
        __builtin_mul_overflow(entry.end_block + 1, (uint64)blockSize, &end) ||
        entry.end_block + 1 == 0 || end > (uint64)partition->size) {
        dprintf("efi_gpt: child partition exceeds existing space (ends at block %lu)\n",
                (unsigned long)entry.end_block);
        return false;
    }
    // A child starting at block 0 would begin where its parent does and could show the same table
    // again.
    if (entry.start_block == 0) {
        dprintf("efi_gpt: child partition starts at 0 (recursive entry)\n");
        return false;
    }
    return true;
}

static status_t efi_gpt_scan_partition(int fd, partition_data* partition, void* cookie)
{
    dprintf("efi_gpt_scan_partition(cookie = %p)\n", cookie);
    EFI::Header* header = (EFI::Header*)cookie;

    partition->status = PARTITION_STATUS_VALID;
    partition->flags |= PARTITION_FLAG_IS_PARTITIONING_SYSTEM;
    partition->content_size = partition->size;
    // Hands the header over to the partition. The identify cookie is the same pointer, and this
    // equality is what keeps efi_gpt_free_identify_partition_cookie from deleting it.
    partition->content_cookie = header;

    uint32 blockSize = header->BlockSize();
    for (uint32 i = 0; i < header->EntryCount(); i++) {
        const gpt_partition_entry& entry = header->EntryAt(i);
        // Unused entries are skipped first, so that only entries in use are checked and logged.
        if (is_empty_guid(entry.partition_type) || !is_entry_usable(entry, partition, blockSize))
            continue;

        // The entry's index is passed on, so skipped entries leave gaps in the numbering.
        // is_entry_usable has bounded both products by the partition's size. Blocks 2048 to 4095
        // of 512 bytes become a child 1 MiB into the parent, 1 MiB long.
        partition_data* child = create_child_partition(
            partition->id, i, partition->offset + entry.start_block * blockSize,
            (entry.end_block - entry.start_block + 1) * blockSize, -1);
        if (child == nullptr) {
            dprintf("efi_gpt: Creating child at index %u failed\n", (unsigned)i);
            return STATUS_ERROR;
        }

        char name[kNameBufferSize];
        // Up to 31 bytes of the name are kept; a longer one is cut at a whole character.
        to_utf8(entry.name, EFI_PARTITION_NAME_LENGTH, name, sizeof(name));
        child->name = strdup(name);
        const char* type = get_partition_type(entry.partition_type);
        child->type = type != nullptr ? strdup(type) : nullptr;
        child->block_size = blockSize;
        // The entry index itself is stored in the pointer, so there is no memory behind it to
        // free.
        child->cookie = (void*)(addr_t)i;
    }
    return STATUS_OK;
}

static void efi_gpt_free_identify_partition_cookie(partition_data* partition, void* cookie)
{
    // After a scan the header lives on as the content cookie; a header that
    // lost to another module is freed here.
    if (cookie != partition->content_cookie)
        delete (EFI::Header*)cookie;
}

static void efi_gpt_free_partition_content_cookie(partition_data* partition)
{
    // The cast back to the real type is needed for the destructor to run and free the entry array.
    delete (EFI::Header*)partition->content_cookie;
}

partitioning_system_module_info gEFIPartitionModule = {
    "partitioning_systems/efi_gpt/v1",
    0,
    partitioning_module_std_ops,
    "gpt",
    "GUID Partition Map",
    0,
    efi_gpt_identify_partition,
    efi_gpt_scan_partition,
    efi_gpt_free_identify_partition_cookie,
    nullptr,
    efi_gpt_free_partition_content_cookie,
};
