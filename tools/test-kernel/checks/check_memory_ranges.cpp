// The range arrays of kernel_args: physical memory, what is allocated of it,
// the kernel address space in use, and the memory of the arguments.
#include <string.h>

#include "checks/HandOff.h"

namespace test_kernel
{

namespace
{

constexpr uint64 kLowMemoryFloor = 0x100000;
constexpr uint64 kMemoryLimit = 0x8000000000ULL;
constexpr uint64 kLargePage = 0x200000;
constexpr uint64 k4GiB = 0x100000000ULL;
// The longest settings text the loader loads.
constexpr uint32 kMaxSettingsText = 32767;

// Ranges are half open, so two that merely touch do not overlap: 0x1000+0x1000 and 0x2000+0x1000
// give false. The sums must not wrap, which well_formed_range establishes for both sides
// beforehand.
bool overlap(const address_range& a, const address_range& b)
{
    return a.start < b.start + b.size && b.start < a.start + a.size;
}

bool well_formed_range(const char* what, uint32 index, const address_range& range, Check& check)
{
    // The last condition catches an end that wraps past 64 bits. A range ending exactly at the top
    // wraps to 0 and is refused too, so code that runs after this test can add start and size
    // freely.
    if (range.size == 0 || range.start % kPageSize != 0 || range.size % kPageSize != 0 ||
        range.start + range.size < range.start)
        return check.Fail("%s %u: %#llx+%#llx", what, index, (unsigned long long)range.start,
                          (unsigned long long)range.size);
    return true;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Whether a line of the text sets "4gb_memory_limit" to a value the loader
// takes for true, as the safe-mode menu and a kernel settings file write it.
bool text_limits_memory(const char* text, uint32 size)
{
    static const char kKey[] = "4gb_memory_limit";
    static const char* const kTrue[] = {"true", "yes", "on", "enable", "enabled", "1"};
    for (uint32 at = 0; at < size;) {
        while (at < size && is_blank(text[at]))
            at++;
        if (size - at >= sizeof(kKey) && memcmp(text + at, kKey, sizeof(kKey) - 1) == 0 &&
            is_blank(text[at + sizeof(kKey) - 1])) {
            uint32 value = at + sizeof(kKey);
            while (value < size && is_blank(text[value]))
                value++;
            uint32 end = value;
            while (end < size && !is_blank(text[end]) && text[end] != '\n' && text[end] != ';')
                end++;
            for (const char* word : kTrue) {
                if (strlen(word) == end - value && memcmp(text + value, word, end - value) == 0)
                    return true;
            }
        }
        while (at < size && text[at] != '\n')
            at++;
        at++;
    }
    return false;
}

// Whether the kernel's or the safe-mode settings ask the loader to leave out
// the memory above 4 GiB. Entries the settings check refuses count as none.
bool memory_limited_to_4gb(const HandOff& handOff)
{
    static char text[kMaxSettingsText];
    uint64 address = handOff.args.driver_settings_list.Get();
    for (uint32 count = 0; address != 0 && count < kMaxListLength; count++) {
        driver_settings_entry entry;
        if (!handOff.Read(address, &entry))
            return false;
        entry.name[sizeof(entry.name) - 1] = '\0';
        if ((strcmp(entry.name, "kernel") == 0 || strcmp(entry.name, "/safemode/") == 0) &&
            entry.size <= sizeof(text) &&
            handOff.memory.Read(entry.buffer.Get(), text, entry.size) &&
            text_limits_memory(text, entry.size))
            return true;
        address = entry.next.Get();
    }
    return false;
}

} // namespace

bool ranges_cover(const address_range* ranges, uint32 count, uint64 start, uint64 size)
{
    // The arrays are checked to hold no overlaps, so a covered piece lies in
    // one range and the rest is covered from its end on.
    while (true) {
        // Scans from the beginning for each piece, so the array need not be sorted. The
        // containment test subtracts instead of adding start and size, so it cannot wrap. If no
        // range holds the current start, there is a hole and the answer is false.
        uint32 i = 0;
        while (i < count && !(ranges[i].start <= start && start - ranges[i].start < ranges[i].size))
            i++;
        if (i == count)
            return false;
        // What the found range still holds from start on, at least one byte, so size shrinks each
        // round and the loop ends. With ranges 0x1000+0x1000 and 0x2000+0x2000, asking for
        // 0x1800+0x1000 leaves 0x800 in the first; the search goes on at 0x2000 for the other
        // 0x800 and succeeds in the second.
        uint64 left = ranges[i].size - (start - ranges[i].start);
        if (left >= size)
            return true;
        start += left;
        size -= left;
    }
}

// Requires ascending order without overlap. Neighbours may touch: 0x101000 may follow
// 0x100000+0x1000. An empty array passes, so callers that need at least one range test the count
// themselves.
bool ranges_well_formed(const char* what, const address_range* ranges, uint32 count, Check& check)
{
    for (uint32 i = 0; i < count; i++) {
        if (!well_formed_range(what, i, ranges[i], check))
            return false;
        // The previous range passed well_formed_range in the round before, so its end cannot have
        // wrapped here.
        if (i > 0 && ranges[i].start < ranges[i - 1].start + ranges[i - 1].size)
            return check.Fail("%s %u at %#llx is not above %u", what, i,
                              (unsigned long long)ranges[i].start, i - 1);
    }
    return true;
}

void check_physical_memory(const HandOff& handOff, Check& check)
{
    const kernel_args& args = handOff.args;
    if (args.physical_memory_count == 0) {
        check.Fail("no physical memory");
        return;
    }
    if (!ranges_well_formed("physical_memory", args.physical_memory, args.physical_memory_count,
                            check))
        return;
    bool limited = memory_limited_to_4gb(handOff);
    uint64 total = 0;
    for (uint32 i = 0; i < args.physical_memory_count; i++) {
        const address_range& range = args.physical_memory[i];
        if (range.start < kLowMemoryFloor || range.start + range.size > kMemoryLimit) {
            check.Fail("physical_memory %u: %#llx+%#llx outside [1 MiB, 512 GiB)", i,
                       (unsigned long long)range.start, (unsigned long long)range.size);
            return;
        }
        if (limited && range.start + range.size > k4GiB) {
            check.Fail("physical_memory %u: %#llx+%#llx beyond 4 GiB, which the settings ask "
                       "to ignore",
                       i, (unsigned long long)range.start, (unsigned long long)range.size);
            return;
        }
        total += range.size;
    }
    check.Note("%u ranges, %llu MiB, %llu MiB ignored%s", args.physical_memory_count,
               (unsigned long long)(total >> 20),
               (unsigned long long)(args.ignored_physical_memory >> 20),
               limited ? ", limited to 4 GiB" : "");
}

void check_allocated_ranges(const HandOff& handOff, Check& check)
{
    const kernel_args& args = handOff.args;
    if (!ranges_well_formed("physical_allocated", args.physical_allocated,
                            args.physical_allocated_count, check) ||
        !ranges_well_formed("virtual_allocated", args.virtual_allocated,
                            args.virtual_allocated_count, check))
        return;
    for (uint32 i = 0; i < args.physical_allocated_count; i++) {
        const address_range& range = args.physical_allocated[i];
        // An allocation may run across several physical ranges as long as they touch; a single
        // missing page between them fails it.
        if (!ranges_cover(args.physical_memory, args.physical_memory_count, range.start,
                          range.size)) {
            check.Fail("physical_allocated %u: %#llx+%#llx is not in physical memory", i,
                       (unsigned long long)range.start, (unsigned long long)range.size);
            return;
        }
    }
    if (args.virtual_allocated_count == 0) {
        check.Fail("no virtual_allocated range");
        return;
    }
    if (args.virtual_end % kLargePage != 0) {
        check.Fail("virtual_end %#llx is not a multiple of 2 MiB",
                   (unsigned long long)args.virtual_end);
        return;
    }
    // The upper bound is virtual_end itself, so a range may end exactly there but not reach beyond
    // it.
    for (uint32 i = 0; i < args.virtual_allocated_count; i++) {
        const address_range& range = args.virtual_allocated[i];
        if (range.start < kKernelBase || range.start + range.size > args.virtual_end ||
            range.start + range.size < range.start) {
            check.Fail("virtual_allocated %u: %#llx+%#llx outside [%#llx, virtual_end %#llx)", i,
                       (unsigned long long)range.start, (unsigned long long)range.size,
                       (unsigned long long)kKernelBase, (unsigned long long)args.virtual_end);
            return;
        }
    }
    // These ranges need not be sorted, unlike the two arrays above, so each is tested on its own
    // and then against all earlier ones. Those have already passed well_formed_range, as overlap
    // needs.
    for (uint32 i = 0; i < args.kernel_args_range_count; i++) {
        const address_range& range = args.kernel_args_ranges[i];
        if (!well_formed_range("kernel_args_ranges", i, range, check))
            return;
        for (uint32 j = 0; j < i; j++) {
            if (overlap(range, args.kernel_args_ranges[j])) {
                check.Fail("kernel_args_ranges %u and %u overlap", j, i);
                return;
            }
        }
        // The kernel reaches its arguments by virtual address, so their memory must lie in address
        // space recorded as in use.
        if (!ranges_cover(args.virtual_allocated, args.virtual_allocated_count, range.start,
                          range.size)) {
            check.Fail("kernel_args_ranges %u: %#llx+%#llx is not in virtual_allocated", i,
                       (unsigned long long)range.start, (unsigned long long)range.size);
            return;
        }
    }
    check.Note("%u physical, %u virtual, %u kernel_args ranges", args.physical_allocated_count,
               args.virtual_allocated_count, args.kernel_args_range_count);
}

} // namespace test_kernel
