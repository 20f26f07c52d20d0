// What the loader takes of memory: the pages it holds from the firmware, by
// memory type, and the most it held at once, counted where pages are
// allocated and freed; together with the heap's high-water mark for the log
// and the boot report.
#ifndef PLATFORM_EFI_MEMORY_USAGE_H
#define PLATFORM_EFI_MEMORY_USAGE_H

#include "platform/efi/uefi/memory.h"
#include "support/SupportDefs.h"

struct firmware_page_usage {
    efi_memory_type type;
    // Held now, and the most held at once.
    uint64 pages;
    uint64 peak_pages;
};

void memory_usage_pages_taken(efi_memory_type type, uint64 pages);
void memory_usage_pages_given_back(efi_memory_type type, uint64 pages);

// The types pages were ever taken of, in type order; returns how many.
int memory_usage_get_pages(firmware_page_usage usage[EfiMaxMemoryType]);
// The most pages of all types held at once.
uint64 memory_usage_peak_pages();
// The memory type as the log names it ("loader data").
const char* memory_usage_type_name(efi_memory_type type);

// One log line: the heap's high-water mark and the firmware's pages.
void memory_usage_print();

#endif
