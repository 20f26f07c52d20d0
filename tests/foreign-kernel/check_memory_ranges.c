/* The address-range lists: within their capacity, page-aligned where they
 * hold pages, sorted and disjoint where the loader sorts them, and meaning
 * what they say: the memory the kernel must keep is reported as allocated. */
#include "checks.h"
#include "paging.h"
#include "report.h"

/* Checks the lists of address ranges, first each by itself and then against one another. A common
   helper tests capacity, page alignment and overlap, and adds up the sizes for the report. The
   physical lists come first, because the argument blocks and the CPU stacks are then looked up
   among the allocated pages. Loops over a reported count are also bounded by the array's capacity,
   so a bad count is reported without reading past the array. */
#define MEMORY_FLOOR 0x100000ULL
#define MEMORY_LIMIT 0x8000000000ULL
/* The lowest end that check_virtual accepts for the kernel's virtual range. */
#define FIRST_FREE_KERNEL_ADDRESS 0xffffffff82000000ULL
#define CPU_STACK_SIZE 0x5000ULL

/* Checks one list; returns its total size. */
static uint64_t check_list(const char* name, const struct address_range* ranges, uint32_t count,
                           uint32_t max, int sorted)
{
    uint64_t total = 0;
    /* Returns before any entry is read, since a count above the capacity would lead outside the
       array. */
    if (!expect(count <= max, "%s: count %u above %u", name, (uint64_t)count, (uint64_t)max))
        return 0;
    for (uint32_t i = 0; i < count; i++) {
        uint64_t start = ranges[i].start, size = ranges[i].size;
        /* The last condition refuses a range whose end wraps past the top of the address space,
           which would defeat the comparisons below. */
        expect(size != 0 && start % PAGE_SIZE == 0 && size % PAGE_SIZE == 0 && start + size > start,
               "%s[%u]: %x size %x", name, (uint64_t)i, start, size);
        /* In a sorted list, comparing neighbours is enough to show that no two ranges overlap.
           Ranges that touch are accepted. */
        if (sorted && i > 0) {
            expect(ranges[i - 1].start + ranges[i - 1].size <= start,
                   "%s[%u] at %x is not above the end of the one before", name, (uint64_t)i, start);
        }
        /* Without an order, each range has to be compared with every earlier one. The !sorted in
           the condition skips the loop for sorted lists. */
        for (uint32_t j = 0; j < i && !sorted; j++) {
            uint64_t other = ranges[j].start, otherEnd = ranges[j].start + ranges[j].size;
            expect(start + size <= other || start >= otherEnd, "%s[%u] overlaps %s[%u]", name,
                   (uint64_t)i, name, (uint64_t)j);
        }
        total += size;
    }
    return total;
}

static void check_physical(const struct kernel_args* args)
{
    check_begin("physical_memory");
    uint64_t total = check_list("physical_memory", args->physical_memory,
                                args->physical_memory_count, MAX_PHYSICAL_MEMORY_RANGE, 1);
    for (uint32_t i = 0; i < args->physical_memory_count && i < MAX_PHYSICAL_MEMORY_RANGE; i++) {
        const struct address_range* range = &args->physical_memory[i];
        /* The upper bound applies to the end, so a range may reach 512 GiB exactly. */
        expect(range->start >= MEMORY_FLOOR && range->start + range->size <= MEMORY_LIMIT,
               "[%u] %x size %x outside 1 MiB to 512 GiB", (uint64_t)i, range->start, range->size);
    }
    expect(args->physical_memory_count > 0, "no usable memory");
    /* Ignored memory is a byte total of whole pages, not an address. */
    expect(args->ignored_physical_memory % PAGE_SIZE == 0, "ignored_physical_memory %x",
           args->ignored_physical_memory);
    check_end("%u ranges, %u MiB usable, %u KiB ignored", (uint64_t)args->physical_memory_count,
              total >> 20, args->ignored_physical_memory >> 10);

    check_begin("physical_allocated");
    total = check_list("physical_allocated", args->physical_allocated,
                       args->physical_allocated_count, MAX_PHYSICAL_ALLOCATED_RANGE, 1);
    for (uint32_t i = 0; i < args->physical_allocated_count && i < MAX_PHYSICAL_ALLOCATED_RANGE;
         i++) {
        const struct address_range* range = &args->physical_allocated[i];
        /* The count is tested first because inside_ranges is given it as it stands and must not be
           led past the array. */
        expect(args->physical_memory_count <= MAX_PHYSICAL_MEMORY_RANGE &&
                   inside_ranges(args->physical_memory, args->physical_memory_count, range->start,
                                 range->size),
               "[%u] %x size %x is not usable memory", (uint64_t)i, range->start, range->size);
    }
    check_end("%u ranges, %u KiB", (uint64_t)args->physical_allocated_count, total >> 10);
}

static void check_virtual(const struct kernel_args* args)
{
    check_begin("virtual_allocated");
    /* Entry 0 is read even if the count is wrong, so that the closing report can show it. */
    const struct address_range* range = &args->virtual_allocated[0];
    uint64_t end = range->start + range->size;
    if (expect(args->virtual_allocated_count == 1, "count %u, not 1",
               (uint64_t)args->virtual_allocated_count)) {
        expect(range->start == KERNEL_BASE, "starts at %x", range->start);
        /* Besides the least end, this asks for whole pages and for a range that is neither empty
           nor wrapped. */
        expect(end >= FIRST_FREE_KERNEL_ADDRESS && end % PAGE_SIZE == 0 && end > range->start,
               "ends at %x", end);
        /* With large pages of 2 MiB, an end at 0xffffffff82345000 gives 0xffffffff82400000; an end
           already on such a boundary stays as it is. */
        expect(args->virtual_end == round_up(end, LARGE_PAGE_SIZE),
               "virtual_end %x for an end at %x", args->virtual_end, end);
    }
    check_end("%x to %x, virtual_end %x", range->start, end, args->virtual_end);

    check_begin("kernel_args_ranges");
    /* The final 0 says that this list has no promised order, so overlaps are looked for pair by
       pair. */
    uint64_t total = check_list("kernel_args_ranges", args->kernel_args_ranges,
                                args->kernel_args_range_count, MAX_KERNEL_ARGS_RANGE, 0);
    expect(args->kernel_args_range_count > 0, "none");
    for (uint32_t i = 0; i < args->kernel_args_range_count && i < MAX_KERNEL_ARGS_RANGE; i++) {
        const struct address_range* block = &args->kernel_args_ranges[i];
        /* The three checks are independent: the block is reserved in the kernel's address space,
           the page tables reach it, and its physical pages are marked as taken. Without the last,
           a kernel could hand out pages that still hold its arguments. */
        expect(inside_ranges(args->virtual_allocated, 1, block->start, block->size),
               "[%u] %x size %x is not in virtual_allocated", (uint64_t)i, block->start,
               block->size);
        expect(mapped(block->start, block->size), "[%u] %x size %x is not mapped", (uint64_t)i,
               block->start, block->size);
        expect(physically_allocated(args, block->start, block->size),
               "[%u] %x size %x is not in physical_allocated", (uint64_t)i, block->start,
               block->size);
    }
    check_end("%u ranges, %u KiB", (uint64_t)args->kernel_args_range_count, total >> 10);
}

static void check_stacks(const struct kernel_args* args)
{
    check_begin("cpu_kernel_stacks");
    uint32_t cpus = args->num_cpus;
    expect(cpus >= 1 && cpus <= MAX_BOOT_CPUS, "num_cpus %u", (uint64_t)cpus);
    /* Runs over the whole array and not just num_cpus, so that slots without a CPU are checked as
       well and a wrong count cannot lead outside it. */
    for (uint32_t i = 0; i < MAX_BOOT_CPUS; i++) {
        const struct address_range* stack = &args->cpu_kernel_stacks[i];
        if (i >= cpus) {
            expect(stack->start == 0 && stack->size == 0, "[%u] set beyond num_cpus", (uint64_t)i);
            continue;
        }
        /* The size must be exact, not just sufficient. */
        expect(stack->size == CPU_STACK_SIZE && stack->start % PAGE_SIZE == 0, "[%u] %x size %x",
               (uint64_t)i, stack->start, stack->size);
        expect(inside_ranges(args->virtual_allocated, 1, stack->start, stack->size) &&
                   mapped(stack->start, stack->size),
               "[%u] %x size %x is not mapped kernel memory", (uint64_t)i, stack->start,
               stack->size);
        expect(physically_allocated(args, stack->start, stack->size),
               "[%u] is not in physical_allocated", (uint64_t)i);
        /* The stacks have no required order, so each is compared with all before it. Two that
           overlapped would let one CPU overwrite another's frames. */
        for (uint32_t j = 0; j < i; j++) {
            const struct address_range* other = &args->cpu_kernel_stacks[j];
            expect(stack->start + stack->size <= other->start ||
                       stack->start >= other->start + other->size,
                   "[%u] overlaps [%u]", (uint64_t)i, (uint64_t)j);
        }
    }
    check_end("%u stacks of %u bytes", (uint64_t)cpus, CPU_STACK_SIZE);
}

/* The physical lists are checked before the two checks that look memory up in physical_allocated,
   so a fault in the list itself is reported first. */
void check_memory_ranges(const struct kernel_args* args)
{
    check_physical(args);
    check_virtual(args);
    check_stacks(args);
}
