/*
 * Steps through a firmware memory map by the descriptor size the firmware reports, not by the size
 * of the structure. The count comes first, as the entry functions do not check the index they are
 * given. Descriptors are read as copies, so a change to the map has to go through the setter.
 */
#include "platform/efi/memory_map.h"

#include <string.h>

#include "loader/debug.h"

size_t memory_map_count(size_t mapSize, size_t descriptorSize)
{
    if (descriptorSize < sizeof(efi_memory_descriptor)) {
        dprintf("efi: memory map descriptor size %lu is too small\n",
                (unsigned long)descriptorSize);
        return 0;
    }
    // A partial descriptor at the end is not counted.
    return mapSize / descriptorSize;
}

efi_memory_descriptor memory_map_entry(const efi_memory_descriptor* map, size_t descriptorSize,
                                       size_t index)
{
    efi_memory_descriptor descriptor;
    // Copying bytes works at any alignment, where a structure pointer into the map might not.
    memcpy(&descriptor, (const uint8*)map + index * descriptorSize, sizeof(descriptor));
    return descriptor;
}

void memory_map_set_virtual_start(efi_memory_descriptor* map, size_t descriptorSize, size_t index,
                                  uint64 virtualStart)
{
    memcpy((uint8*)map + index * descriptorSize + offsetof(efi_memory_descriptor, VirtualStart),
           &virtualStart, sizeof(virtualStart));
}

uint64 memory_descriptor_end(const efi_memory_descriptor& descriptor)
{
    // Dividing the room left above the start avoids a product that could wrap.
    uint64 room = ~(uint64)0 - descriptor.PhysicalStart;
    if (descriptor.NumberOfPages > room / EFI_PAGE_SIZE)
        return ~(uint64)0;
    return descriptor.PhysicalStart + descriptor.NumberOfPages * EFI_PAGE_SIZE;
}
