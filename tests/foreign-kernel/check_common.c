/*
 * Answers whether addresses from kernel_args may be used: inside recorded ranges, mapped, or
 * backed by allocated physical pages. The helpers return a truth value, or a length for text, and
 * leave reporting to the caller.
 */
#include "checks.h"
#include "paging.h"

int inside_ranges(const struct address_range* ranges, uint32_t count, uint64_t address,
                  uint64_t size)
{
    for (uint32_t i = 0; i < count; i++) {
        uint64_t start = ranges[i].start, end = ranges[i].start + ranges[i].size;
        /* Comparing with end - address avoids address + size, which could wrap. */
        if (address >= start && address <= end && size <= end - address)
            return 1;
    }
    return 0;
}

int in_kernel_args_memory(const struct kernel_args* args, uint64_t address, uint64_t size)
{
    uint32_t count = args->kernel_args_range_count;
    if (count > MAX_KERNEL_ARGS_RANGE)
        return 0;
    return inside_ranges(args->kernel_args_ranges, count, address, size) && mapped(address, size);
}

int physically_allocated(const struct kernel_args* args, uint64_t address, uint64_t size)
{
    uint32_t count = args->physical_allocated_count;
    if (count > MAX_PHYSICAL_ALLOCATED_RANGE || size == 0)
        return 0;
    uint64_t physical;
    /* Neighbouring virtual pages may have scattered physical ones, so each page is translated
       separately. */
    for (uint64_t page = address & ~(PAGE_SIZE - 1); page < address + size; page += PAGE_SIZE) {
        if (!translate(page, &physical) ||
            !inside_ranges(args->physical_allocated, count, physical & ~(PAGE_SIZE - 1), PAGE_SIZE))
            return 0;
    }
    return 1;
}

long mapped_text(uint64_t address, unsigned long limit)
{
    for (unsigned long length = 0; length < limit; length++) {
        /* Mapping is tested at the first byte and at page starts, before the byte is read. */
        if ((length == 0 || ((address + length) & (PAGE_SIZE - 1)) == 0) &&
            !mapped(address + length, 1))
            return -1;
        if (((const char*)address)[length] == '\0')
            return (long)length;
    }
    return -1;
}
