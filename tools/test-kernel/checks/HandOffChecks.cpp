/*
 * Runs the table of checks over one HandOff record and reports a line for each. The record is
 * filled once by ReadArgs before the first check, and the checks share it read-only, each writing
 * its outcome into a fresh Check. The helpers here give them strings and page mappings read
 * through the same HandOffMemory, so a bad address becomes a failed read.
 */
#include "checks/HandOffChecks.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "checks/HandOff.h"

namespace test_kernel
{

namespace
{

struct CheckEntry {
    const char* name;
    void (*function)(const HandOff& handOff, Check& check);
};

// The table's order is the order of running and reporting, and its length sets kCheckCount, so a
// new check needs only a row here.
const CheckEntry kChecks[] = {
    {"kernel arguments", check_kernel_args},
    {"debug log", check_debug_log},
    {"kernel image", check_kernel_image},
    {"modules", check_modules},
    {"physical memory", check_physical_memory},
    {"allocated ranges", check_allocated_ranges},
    {"handed-over memory", check_handed_over_memory},
    {"driver settings", check_driver_settings},
    {"boot volume", check_boot_volume},
    {"frame buffer", check_frame_buffer},
    {"page tables", check_page_tables},
    {"stacks", check_stacks},
    {"processors", check_processors},
};

constexpr uint32 kEntryCount = sizeof(kChecks) / sizeof(kChecks[0]);

uint32 min(uint32 a, uint32 b)
{
    return a < b ? a : b;
}

// Lets walk_page_tables, which asks for physical addresses, read the tables through the kernel's
// window: physical 0x1000 is read at kPhysicalWindow + 0x1000.
bool read_window_entry(const void* context, uint64 physical, uint64* entry)
{
    return ((const HandOffMemory*)context)->Read(kPhysicalWindow + physical, entry, sizeof(*entry));
}

} // namespace

const uint32 kCheckCount = kEntryCount;

// Reads byte by byte, so a string that ends just before an unmapped page is still read. size must
// be at least 1. A string that is too long is cut and terminated but returns false; after a failed
// read the buffer has no terminator.
bool HandOff::ReadString(uint64 address, char* buffer, size_t size) const
{
    for (size_t i = 0; i < size; i++) {
        if (!memory.Read(address + i, buffer + i, 1))
            return false;
        if (buffer[i] == '\0')
            return true;
    }
    buffer[size - 1] = '\0';
    return false;
}

bool HandOff::Translate(uint64 address, PageMapping* mapping) const
{
    return walk_page_tables(read_window_entry, &memory, state.pageTable, address, mapping);
}

// Keeps the first failure and ignores later ones. The result is always false, so that a bool
// helper can fail and return in one statement.
bool Check::Fail(const char* format, ...)
{
    if (!fFailed) {
        fFailed = true;
        va_list args;
        va_start(args, format);
        vsnprintf(fDetail, sizeof(fDetail), format, args);
        va_end(args);
    }
    return false;
}

// A later note replaces an earlier one, but never the reason for a failure.
void Check::Note(const char* format, ...)
{
    if (fFailed)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(fDetail, sizeof(fDetail), format, args);
    va_end(args);
}

void HandOff::ReadArgs()
{
    uint32 size = 0;
    // The record's first four bytes give its size, which is checked before it bounds the copy into
    // args. A shorter record leaves the tail as the caller initialized it, which is zero.
    if (memory.Read(state.kernelArgs, &size, sizeof(size)) && size >= 8 &&
        size <= sizeof(kernel_args)) {
        argsRead = memory.Read(state.kernelArgs, &args, size);
    }
    // Saved before the counts are cut, so that a check can still see that the loader wrote more
    // ranges than an array holds.
    countsAsRead[0] = args.physical_memory_count;
    countsAsRead[1] = args.physical_allocated_count;
    countsAsRead[2] = args.virtual_allocated_count;
    countsAsRead[3] = args.kernel_args_range_count;
    args.physical_memory_count = min(args.physical_memory_count, MAX_PHYSICAL_MEMORY_RANGE);
    args.physical_allocated_count =
        min(args.physical_allocated_count, MAX_PHYSICAL_ALLOCATED_RANGE);
    args.virtual_allocated_count = min(args.virtual_allocated_count, MAX_VIRTUAL_ALLOCATED_RANGE);
    args.kernel_args_range_count = min(args.kernel_args_range_count, MAX_KERNEL_ARGS_RANGE);
}

bool run_hand_off_checks(const HandOffMemory& memory, const HandOffState& state,
                         const HandOffExpectations& expected, CheckReport& report)
{
    // 3.7 KiB on the stack: the kernel's 20 KiB stack has room for it.
    HandOff handOff{memory, state, expected, {}, false, {}};
    handOff.ReadArgs();

    bool passed = true;
    for (const CheckEntry& entry : kChecks) {
        Check check;
        // Without the record only its own check can say more than that.
        if (handOff.argsRead || entry.function == check_kernel_args)
            entry.function(handOff, check);
        else
            check.Fail("no kernel_args");
        // A failure doesn't end the loop: the remaining checks still run and report.
        passed &= !check.Failed();
        report.Report(entry.name, !check.Failed(), check.Detail());
    }
    return passed;
}

} // namespace test_kernel
