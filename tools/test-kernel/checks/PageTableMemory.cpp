/*
 * Translates virtual addresses by walking the four page-table levels in software, and builds
 * memory reads on top of that. The walk gets its table entries through a callback, so the same
 * code serves tables read from physical memory or through a mapped window. PageTableMemory::Read
 * translates afresh for each page it touches and passes the pieces to the physical memory.
 */
#include "checks/HandOffMemory.h"

namespace test_kernel
{

bool walk_page_tables(PageTableReader reader, const void* context, uint64 pageTable, uint64 address,
                      PageMapping* mapping, uint64* unmapped)
{
    uint64 hole = 0;
    if (unmapped == nullptr)
        unmapped = &hole;
    *unmapped = 0;
    // Bits 63..47 must all equal bit 47.
    uint64 high = address >> 47;
    if (high != 0 && high != 0x1FFFF)
        return false;

    uint64 table = pageTable & PAGE_ADDRESS_MASK;
    uint64 allowed = PAGE_WRITABLE | PAGE_USER;
    uint64 denied = 0;
    for (int level = 3; level >= 0; level--) {
        // Shifts run 39, 30, 21, 12 from the top level down; each level takes nine address bits as
        // an index to 8-byte entries.
        uint32 shift = 12 + 9 * level;
        uint64 pageSize = 1ULL << shift;
        uint64 entry;
        if (!reader(context, table + ((address >> shift) & 0x1FF) * 8, &entry) ||
            (entry & PAGE_PRESENT) == 0) {
            *unmapped = pageSize;
            return false;
        }
        // Permissions gather over the levels: one entry without the writable or user bit removes
        // it for good, and one no-execute bit is enough to set it.
        allowed &= entry;
        denied |= entry & PAGE_NO_EXECUTE;
        // Large pages exist at the page-directory and the PDPT levels.
        if (level == 0 || ((level == 1 || level == 2) && (entry & PAGE_LARGE) != 0)) {
            // The mask also drops entry bits below the page size, which aren't address bits in a
            // large page. For a 2 MiB page at 0x40000000, an address with offset 0x1234 gives
            // 0x40001234.
            mapping->physical =
                (entry & PAGE_ADDRESS_MASK & ~(pageSize - 1)) + (address & (pageSize - 1));
            mapping->pageSize = pageSize;
            mapping->entry = entry;
            mapping->access =
                (entry & ~(PAGE_WRITABLE | PAGE_USER | PAGE_NO_EXECUTE) & 0xFFF) | allowed | denied;
            return true;
        }
        table = entry & PAGE_ADDRESS_MASK;
    }
    return false;
}

static bool read_physical_entry(const void* context, uint64 physical, uint64* entry)
{
    return ((const PhysicalMemory*)context)->Read(physical, entry, sizeof(*entry));
}

bool PageTableMemory::Read(uint64 address, void* buffer, size_t size) const
{
    uint8* out = (uint8*)buffer;
    while (size > 0) {
        PageMapping mapping;
        if (!walk_page_tables(read_physical_entry, &fPhysical, fPageTable, address, &mapping))
            return false;
        // Neighbouring virtual pages may lie apart physically, so no piece crosses a page end.
        // With 4 KiB pages, 0x20 bytes at 0x1FF0 become 0x10 bytes there and 0x10 at 0x2000.
        uint64 inPage = mapping.pageSize - (address & (mapping.pageSize - 1));
        size_t chunk = size < inPage ? size : (size_t)inPage;
        if (!fPhysical.Read(mapping.physical, out, chunk))
            return false;
        out += chunk;
        address += chunk;
        size -= chunk;
        // An access that runs past the top of the address space is not there.
        if (size > 0 && address == 0)
            return false;
    }
    return true;
}

} // namespace test_kernel
