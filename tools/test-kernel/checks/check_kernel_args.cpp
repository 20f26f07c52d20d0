// The record itself: size and version, counts within their arrays, the
// reserved gaps zero, and the fields the hand-off fixes.
#include "checks/HandOff.h"

namespace test_kernel
{

static bool is_zero(const uint8* bytes, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

// Stops at the first broken rule, so this check reports at most one failure, and the closing note
// appears only when all the rules held.
void check_kernel_args(const HandOff& handOff, Check& check)
{
    const kernel_args& args = handOff.args;
    // Has to come first: without a successful read the fields of args say nothing about what the
    // kernel was handed.
    if (!handOff.argsRead) {
        check.Fail("kernel_args at %#llx cannot be read",
                   (unsigned long long)handOff.state.kernelArgs);
        return;
    }
    if (handOff.state.cpuIndex != 0) {
        check.Fail("entered on processor index %u, not 0", handOff.state.cpuIndex);
        return;
    }

    // The record comes in two lengths: up to the microcode field, or the full structure when
    // microcode is passed. The field counts only if args_size reaches past it. A full-size record
    // with a zero microcode address therefore leaves hasMicrocode false, is held to the short
    // length and fails.
    bool hasMicrocode = args.args_size == sizeof(kernel_args) && args.microcode.Get() != 0;
    if (args.args_size != (hasMicrocode ? sizeof(kernel_args) : offsetof(kernel_args, microcode))) {
        check.Fail("args_size %u with microcode %#llx", args.args_size,
                   (unsigned long long)args.microcode.Get());
        return;
    }
    // The size field is looked at only when the record is long enough to hold it; in a short
    // record its content does not matter.
    if (hasMicrocode && args.microcode_size == 0) {
        check.Fail("microcode without a size");
        return;
    }
    if (args.args_version != CURRENT_KERNEL_ARGS_VERSION) {
        check.Fail("args_version %u", args.args_version);
        return;
    }
    if (args.num_cpus < 1 || args.num_cpus > MAX_BOOT_CPUS) {
        check.Fail("num_cpus %u", args.num_cpus);
        return;
    }

    struct Count {
        const char* name;
        uint32 count;
        uint32 max;
    };
    // The limits are tested on countsAsRead rather than on the count fields of args. The order of
    // its four elements must match the names and maxima in the table below.
    const uint32* read = handOff.countsAsRead;
    const Count counts[] = {
        {"physical_memory_count", read[0], MAX_PHYSICAL_MEMORY_RANGE},
        {"physical_allocated_count", read[1], MAX_PHYSICAL_ALLOCATED_RANGE},
        {"virtual_allocated_count", read[2], MAX_VIRTUAL_ALLOCATED_RANGE},
        {"kernel_args_range_count", read[3], MAX_KERNEL_ARGS_RANGE},
    };
    // A count equal to its maximum is a full array and passes; only a larger one fails.
    for (const Count& count : counts) {
        if (count.count > count.max) {
            check.Fail("%s %u above %u", count.name, count.count, count.max);
            return;
        }
    }

    struct Gap {
        const char* name;
        const uint8* bytes;
        size_t size;
    };
    // Each gap is labelled with the hexadecimal suffix of its field, so a failure message leads
    // straight to the member. A reserved field added to the record needs a row here to be checked.
    const Gap gaps[] = {
        {"0xba2", args.reserved_ba2, sizeof(args.reserved_ba2)},
        {"0xbae", args.reserved_bae, sizeof(args.reserved_bae)},
        {"0xbbf", args.reserved_bbf, sizeof(args.reserved_bbf)},
        {"0xbd8", args.reserved_bd8, sizeof(args.reserved_bd8)},
        {"0xbe2", args.reserved_be2, sizeof(args.reserved_be2)},
        {"0xc10", args.reserved_c10, sizeof(args.reserved_c10)},
        {"0xc5c", args.reserved_c5c, sizeof(args.reserved_c5c)},
    };
    for (const Gap& gap : gaps) {
        if (!is_zero(gap.bytes, gap.size)) {
            check.Fail("reserved bytes at %s are not zero", gap.name);
            return;
        }
    }

    // The loader's serial line is in legacy mode once the firmware is gone.
    if (args.serial_ports[0] != 0x3f8 || args.serial_ports[1] != 0 || args.serial_ports[2] != 0 ||
        args.serial_ports[3] != 0) {
        check.Fail("serial_ports %#x %#x %#x %#x", args.serial_ports[0], args.serial_ports[1],
                   args.serial_ports[2], args.serial_ports[3]);
        return;
    }
    if (args.debug_syslog_enabled != 0) {
        check.Fail("debug_syslog_enabled is %u after the log was handed over",
                   args.debug_syslog_enabled);
        return;
    }
    check.Note("size %u, version %u, %u processor(s)", args.args_size, args.args_version,
               args.num_cpus);
}

} // namespace test_kernel
