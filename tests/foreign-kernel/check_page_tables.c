/* The kernel's page tables, walked as the processor walks them: the
 * physical window at slot 510 and the identity map at slot 0 share one
 * table of 2 MiB pages covering all memory; slot 511 holds the kernel's
 * space, one page directory from the kernel base, 4 KiB pages; nothing else
 * is mapped. */
#include "checks.h"
#include "paging.h"
#include "report.h"

/* Follows the live page tables from the top-level table down and reports entries that differ from
   the expected layout. check_page_tables judges the top level and hands slots 510 and 511 to
   check_window and check_kernel_space, which return counts for the closing summary. table_entry
   guards each step down from there, so a lower table is read only after the entry naming it has
   passed. Entries hold physical addresses, which table_at turns into pointers. */
#define TABLE_FLAGS 0x7ULL
#define WINDOW_PAGE_FLAGS 0x183ULL
#define KERNEL_PAGE_FLAGS 0x103ULL
#define WINDOW_SLOT 510
#define KERNEL_SLOT 511
#define KERNEL_DIRECTORY_SLOT 510

/* The flags of an entry, without what the processor sets as it goes. */
static uint64_t flags_of(uint64_t entry)
{
    /* What is left is compared for equality, so an extra flag fails as much as a missing one. */
    return entry & ~ENTRY_ADDRESS & ~ENTRY_ACCESSED_DIRTY;
}

static int table_allocated(const struct kernel_args* args, uint64_t physical)
{
    /* The count is tested first, so that a record claiming more than 32 ranges fails here instead
       of sending inside_ranges past the array. */
    return args->physical_allocated_count <= MAX_PHYSICAL_ALLOCATED_RANGE &&
           inside_ranges(args->physical_allocated, args->physical_allocated_count, physical,
                         PAGE_SIZE);
}

static int table_entry(const struct kernel_args* args, const char* what, uint64_t entry)
{
    /* An empty entry fails here as well, since 0 is not 0x7, and && then skips the second test.
       Callers follow the address only when both tests passed. */
    return expect(flags_of(entry) == TABLE_FLAGS, "%s: entry %x, not a table with flags 0x7", what,
                  entry) &&
           expect(table_allocated(args, entry & ENTRY_ADDRESS),
                  "%s: table at %x is not in physical_allocated", what, entry & ENTRY_ADDRESS);
}

static uint64_t highest_memory_end(const struct kernel_args* args)
{
    uint64_t highest = 0;
    /* The ranges need no order, as the largest end wins. The second limit keeps a count above 32
       inside the array; with no ranges the result is 0. */
    for (uint32_t i = 0; i < args->physical_memory_count && i < MAX_PHYSICAL_MEMORY_RANGE; i++) {
        uint64_t end = args->physical_memory[i].start + args->physical_memory[i].size;
        if (end > highest)
            highest = end;
    }
    return highest;
}

/* Returns the number of GiB mapped. */
static uint64_t check_window(const struct kernel_args* args, uint64_t pointerTable)
{
    const uint64_t* pdpt = table_at(pointerTable);
    uint64_t gigabytes = 0;
    /* The used entries must be contiguous from 0, so their number is also the GiB covered. The
       bound of 512 ends the count when the table is full. */
    while (gigabytes < 512 && pdpt[gigabytes] != 0)
        gigabytes++;
    for (uint64_t i = gigabytes; i < 512; i++)
        expect(pdpt[i] == 0, "window: entry %u after the first empty one", i);
    expect(gigabytes >= 4, "window: %u GiB, below 4 GiB", gigabytes);
    /* Memory ending at 0x140000000 needs 5 entries; 4 would reach only 0x100000000. */
    expect(gigabytes * GIGABYTE >= highest_memory_end(args),
           "window: %u GiB do not cover memory up to %x", gigabytes, highest_memory_end(args));
    for (uint64_t i = 0; i < gigabytes; i++) {
        if (!table_entry(args, "window directory", pdpt[i]))
            continue;
        const uint64_t* directory = table_at(pdpt[i] & ENTRY_ADDRESS);
        for (uint64_t j = 0; j < 512; j++) {
            /* The address an entry must hold follows from its position alone: entry 3 of directory
               1 has to map 0x40000000 + 0x600000 = 0x40600000. */
            uint64_t physical = i * GIGABYTE + j * LARGE_PAGE_SIZE;
            expect((directory[j] & ENTRY_ADDRESS) == physical &&
                       flags_of(directory[j]) == WINDOW_PAGE_FLAGS,
                   "window: %x maps as %x", physical, directory[j]);
        }
    }
    return gigabytes;
}

/* Returns the number of kernel pages mapped. */
static uint64_t check_kernel_space(const struct kernel_args* args, uint64_t pointerTable)
{
    const uint64_t* pdpt = table_at(pointerTable);
    for (uint64_t i = 0; i < 512; i++) {
        if (i != KERNEL_DIRECTORY_SLOT)
            expect(pdpt[i] == 0, "kernel space: slot %u of its pointer table is used", i);
    }
    if (!table_entry(args, "kernel directory", pdpt[KERNEL_DIRECTORY_SLOT]))
        return 0;
    const uint64_t* directory = table_at(pdpt[KERNEL_DIRECTORY_SLOT] & ENTRY_ADDRESS);
    /* The first virtual range is taken as the full extent of the kernel's mappings; whatever lies
       beyond its end must be unmapped. */
    uint64_t end = args->virtual_allocated[0].start + args->virtual_allocated[0].size;
    /* The comparison keeps the unsigned subtraction from wrapping when the range ends at or below
       the base. A range ending 0x300000 above the base gives 768 pages: slots 0 and 1 need tables,
       slot 2 onwards must be empty, and so must entries 256 to 511 of slot 1. */
    uint64_t pages = end > KERNEL_BASE ? (end - KERNEL_BASE) / PAGE_SIZE : 0;
    uint64_t present = 0;
    for (uint64_t slot = 0; slot < 512; slot++) {
        if (slot * 512 >= pages) {
            expect(directory[slot] == 0, "kernel space: directory slot %u beyond %x", slot, end);
            continue;
        }
        if (!table_entry(args, "kernel page table", directory[slot]))
            continue;
        const uint64_t* table = table_at(directory[slot] & ENTRY_ADDRESS);
        for (uint64_t i = 0; i < 512; i++) {
            uint64_t page = slot * 512 + i;
            uint64_t address = KERNEL_BASE + page * PAGE_SIZE;
            /* A hole below the end is accepted and just not counted, so the result can be smaller
               than pages. */
            if (table[i] == 0)
                continue;
            if (!expect(page < pages, "kernel space: %x beyond %x is mapped", address, end))
                continue;
            expect(flags_of(table[i]) == KERNEL_PAGE_FLAGS, "kernel space: %x maps as %x", address,
                   table[i]);
            present++;
        }
    }
    return present;
}

void check_page_tables(const struct kernel_args* args)
{
    check_begin("page tables");
    uint64_t top = top_level_table();
    uint64_t physical = 0;
    /* The record's field has 32 bits, so a top-level table at or above 4 GiB can't match. */
    expect(top == args->page_directory_physical, "CR3 holds %x, page_directory_physical is %x", top,
           (uint64_t)args->page_directory_physical);
    expect(translate(args->page_directory_virtual, &physical) && physical == top,
           "page_directory_virtual %x maps to %x, not to %x", args->page_directory_virtual,
           physical, top);
    expect(table_allocated(args, top), "the top-level table is not in physical_allocated");

    const uint64_t* pml4 = table_at(top);
    /* Slot 0 is left out because the identity map uses it; it is compared with the window's slot
       below. */
    for (int i = 1; i < 512; i++) {
        if (i != WINDOW_SLOT && i != KERNEL_SLOT)
            expect(pml4[i] == 0, "top-level slot %u is used: %x", (uint64_t)i, pml4[i]);
    }
    /* The identity map of the first stage is the window's own table. */
    expect((pml4[0] & ENTRY_ADDRESS) == (pml4[WINDOW_SLOT] & ENTRY_ADDRESS),
           "slot 0 (%x) and slot 510 (%x) differ", pml4[0], pml4[WINDOW_SLOT]);
    uint64_t gigabytes = 0, pages = 0;
    /* Both entries are checked for their flags, but the table is walked once, through the window's
       slot. If either fails, the count stays 0. */
    if (table_entry(args, "identity slot", pml4[0]) &&
        table_entry(args, "window slot", pml4[WINDOW_SLOT]))
        gigabytes = check_window(args, pml4[WINDOW_SLOT] & ENTRY_ADDRESS);
    if (table_entry(args, "kernel slot", pml4[KERNEL_SLOT]))
        pages = check_kernel_space(args, pml4[KERNEL_SLOT] & ENTRY_ADDRESS);
    check_end("top level at %x, %u GiB in the window and at 0, %u kernel pages", top, gigabytes,
              pages);
}
