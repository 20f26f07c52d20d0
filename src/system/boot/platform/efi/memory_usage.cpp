#include "platform/efi/memory_usage.h"

#include <stdio.h>

#include "loader/boot_state.h"
#include "loader/debug.h"
#include "loader/heap.h"

namespace
{

const char* const kTypeNames[EfiMaxMemoryType] = {
    "reserved",           "loader code",      "loader data",  "boot services code",
    "boot services data", "runtime code",     "runtime data", "conventional",
    "unusable",           "ACPI reclaimable", "ACPI NVS",     "memory-mapped I/O",
    "I/O port space",     "PAL code",         "persistent",   "unaccepted",
};

// The loader asks only for standard types; anything else counts as reserved.
struct type_record {
    uint64 pages;
    uint64 peak_pages;
    bool taken;
};

struct usage_state {
    type_record types[EfiMaxMemoryType];
    uint64 pages;
    uint64 peak_pages;
};

BootState<usage_state> sUsage;

type_record& record_of(efi_memory_type type)
{
    return sUsage->types[type < EfiMaxMemoryType ? type : EfiReservedMemoryType];
}

} // namespace

void memory_usage_pages_taken(efi_memory_type type, uint64 pages)
{
    type_record& record = record_of(type);
    record.taken = true;
    record.pages += pages;
    if (record.pages > record.peak_pages)
        record.peak_pages = record.pages;
    sUsage->pages += pages;
    if (sUsage->pages > sUsage->peak_pages)
        sUsage->peak_pages = sUsage->pages;
}

void memory_usage_pages_given_back(efi_memory_type type, uint64 pages)
{
    // The firmware accepted the pages back, so they were counted when taken.
    type_record& record = record_of(type);
    record.pages -= pages < record.pages ? pages : record.pages;
    sUsage->pages -= pages < sUsage->pages ? pages : sUsage->pages;
}

int memory_usage_get_pages(firmware_page_usage usage[EfiMaxMemoryType])
{
    int count = 0;
    for (uint32 type = 0; type < EfiMaxMemoryType; type++) {
        const type_record& record = sUsage->types[type];
        if (record.taken)
            usage[count++] = {(efi_memory_type)type, record.pages, record.peak_pages};
    }
    return count;
}

uint64 memory_usage_peak_pages()
{
    return sUsage->peak_pages;
}

const char* memory_usage_type_name(efi_memory_type type)
{
    return kTypeNames[type < EfiMaxMemoryType ? type : EfiReservedMemoryType];
}

void memory_usage_print()
{
    heap_usage heap = heap_get_usage();
    char types[256] = "";
    size_t length = 0;
    firmware_page_usage usage[EfiMaxMemoryType];
    int count = memory_usage_get_pages(usage);
    for (int i = 0; i < count && length < sizeof(types); i++) {
        length += snprintf(types + length, sizeof(types) - length, ", %s %lu (%lu held now)",
                           memory_usage_type_name(usage[i].type),
                           (unsigned long)usage[i].peak_pages, (unsigned long)usage[i].pages);
    }
    dprintf("memory: heap high-water mark %lu of %lu bytes; firmware pages at most %lu at "
            "once%s\n",
            (unsigned long)heap.high_water_mark, (unsigned long)heap.size,
            (unsigned long)sUsage->peak_pages, types);
}
