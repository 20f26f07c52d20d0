/*
 * Answers whether and where a virtual address is mapped by walking the four levels of page tables
 * from CR3, reading each table through the physical window, which therefore has to be mapped
 * already.
 */
#include "paging.h"

#include "machine.h"

#define PRESENT 0x1ULL
#define LARGE 0x80ULL

uint64_t top_level_table(void)
{
    return read_cr3() & ENTRY_ADDRESS;
}

static int canonical(uint64_t address)
{
    /* Bits 47 to 63 have to be equal, and 17 set bits are 0x1ffff. */
    uint64_t high = address >> 47;
    return high == 0 || high == 0x1ffff;
}

int translate(uint64_t address, uint64_t* physical)
{
    if (!canonical(address))
        return 0;
    uint64_t table = top_level_table();
    /* Levels from the top: 512 GiB, 1 GiB, 2 MiB and 4 KiB per entry. */
    for (int shift = 39; shift >= 12; shift -= 9) {
        uint64_t entry = table_at(table)[(address >> shift) & 511];
        if (!(entry & PRESENT))
            return 0;
        uint64_t span = 1ULL << shift;
        /* Bit 7 marks a large page only at the 1 GiB and 2 MiB levels, so it is ignored elsewhere. */
        if (shift == 12 || ((shift == 30 || shift == 21) && (entry & LARGE))) {
            *physical = (entry & ENTRY_ADDRESS & ~(span - 1)) + (address & (span - 1));
            return 1;
        }
        table = entry & ENTRY_ADDRESS;
    }
    return 0;
}

int mapped(uint64_t address, uint64_t size)
{
    uint64_t physical;
    uint64_t last = size == 0 ? address : address + size - 1;
    /* A range that wraps past the top of the address space is refused. */
    if (last < address)
        return 0;
    for (uint64_t page = address & ~(PAGE_SIZE - 1);; page += PAGE_SIZE) {
        if (!translate(page, &physical))
            return 0;
        /* Comparing the distance avoids computing an end address, which would overflow for a range
           reaching the last page. */
        if (last - page < PAGE_SIZE)
            return 1;
    }
}
