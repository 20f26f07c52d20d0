/* The kernel's address space as the processor sees it: the page tables are
 * walked in software before anything the loader points to is read, so that
 * a wrong pointer is a failed check instead of a fault. */
#ifndef FOREIGN_PAGING_H
#define FOREIGN_PAGING_H

#include <stdint.h>

#define PAGE_SIZE 4096ULL
#define LARGE_PAGE_SIZE (2ULL << 20)
#define GIGABYTE (1ULL << 30)
#define KERNEL_BASE 0xffffffff80000000ULL
#define PHYSICAL_WINDOW 0xffffff0000000000ULL
#define ENTRY_ADDRESS 0x000ffffffffff000ULL
/* Set by the processor as it uses an entry. */
#define ENTRY_ACCESSED_DIRTY 0x60ULL

/* The entries of the table at a physical address, read through the window. */
static inline const uint64_t* table_at(uint64_t physical)
{
    return (const uint64_t*)(PHYSICAL_WINDOW + physical);
}

static inline uint64_t round_up(uint64_t value, uint64_t unit)
{
    return (value + unit - 1) / unit * unit;
}

/* 1 with the physical address of a virtual one when it is mapped. */
int translate(uint64_t address, uint64_t* physical);
/* 1 when every page of [address, address + size) is mapped (size 0: the
 * page of address). */
int mapped(uint64_t address, uint64_t size);
/* The kernel's top-level table, from CR3. */
uint64_t top_level_table(void);

#endif
