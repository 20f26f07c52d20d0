// Reading the firmware's memory map: descriptors lie the reported descriptor
// size apart, which may exceed the structure and need not keep it aligned.
#ifndef PLATFORM_EFI_MEMORY_MAP_H
#define PLATFORM_EFI_MEMORY_MAP_H

#include "platform/efi/uefi/memory.h"
#include "support/SupportDefs.h"

// The number of descriptors; 0 (and a log line) for a descriptor size too
// small to hold one, since such descriptors would run past the map.
size_t memory_map_count(size_t mapSize, size_t descriptorSize);
efi_memory_descriptor memory_map_entry(const efi_memory_descriptor* map, size_t descriptorSize,
                                       size_t index);
void memory_map_set_virtual_start(efi_memory_descriptor* map, size_t descriptorSize, size_t index,
                                  uint64 virtualStart);
// The end of a descriptor's memory, held at the top of the address space
// when the page count would carry past it.
uint64 memory_descriptor_end(const efi_memory_descriptor& descriptor);

#endif
