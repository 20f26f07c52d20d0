// What the kernel was handed, as facts a script can compare with the loader's
// report of the same boot on the simulated machine. Read as the checks read
// it: through the kernel's page tables, trusting no pointer.
#include <stdarg.h>
#include <stdio.h>

#include "checks/HandOff.h"
#include "partitioning/crc32.h"

namespace test_kernel
{

namespace
{

// The longest message the kernel reads, as check_boot_volume takes it.
constexpr int32 kMaxMessageSize = 4096;
// Also sizes the hex buffer in message_facts: two digits per byte and a terminator, 65 characters.
constexpr uint32 kMessageBytesPerLine = 32;
// A longer settings text is taken to be garbage rather than summed.
constexpr uint32 kMaxSettingsSize = 16 << 20;

// Declared apart from the definition to carry the attribute, which lets the compiler check the
// arguments against the format.
void fact(FactReport& report, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A fact is one line of at most 399 characters; vsnprintf cuts off anything longer and still
// terminates it.
void fact(FactReport& report, const char* format, ...)
{
    char line[400];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    report.Fact(line);
}

// Reports one image and passes back the address of the following one. next is zeroed first, so an
// image that cannot be read ends the caller's walk after its own fact line.
void image_fact(const HandOff& handOff, const char* kind, uint64 address, uint64* next,
                FactReport& report)
{
    *next = 0;
    preloaded_elf64_image image;
    char name[256];
    if (!handOff.Read(address, &image) ||
        !handOff.ReadString(image.name.Get(), name, sizeof(name))) {
        fact(report, "handed %s unreadable at 0x%llx", kind, (unsigned long long)address);
        return;
    }
    // The name comes last because it is the only part of free length: if the line is cut, the
    // numbers before it stay whole.
    fact(report,
         "handed %s text 0x%llx 0x%llx data 0x%llx 0x%llx entry 0x%llx dynamic 0x%llx 0x%llx "
         "symbols %u name %s",
         kind, (unsigned long long)image.text_region.start,
         (unsigned long long)image.text_region.size, (unsigned long long)image.data_region.start,
         (unsigned long long)image.data_region.size, (unsigned long long)image.elf_header.e_entry,
         (unsigned long long)image.dynamic_section.start,
         (unsigned long long)image.dynamic_section.size, image.debug_symbol_count, name);
    *next = image.next.Get();
}

// Sums up one settings text instead of printing it, so a script can compare it by size and
// checksum. As in image_fact, next stays 0 on failure and the walk ends there.
void settings_fact(const HandOff& handOff, uint64 address, uint64* next, FactReport& report)
{
    *next = 0;
    driver_settings_entry entry;
    if (!handOff.Read(address, &entry)) {
        fact(report, "handed settings unreadable at 0x%llx", (unsigned long long)address);
        return;
    }
    // Nothing has verified the entry on this path, so a terminator is forced before the name is
    // printed.
    entry.name[sizeof(entry.name) - 1] = '\0';
    if (entry.size > kMaxSettingsSize) {
        fact(report, "handed settings unreadable text of %u bytes of %s", entry.size, entry.name);
        return;
    }
    uint32 crc = 0;
    uint8 chunk[256];
    // Reads in pieces of up to 256 bytes and carries the checksum from one to the next: 600 bytes
    // are taken as 256, 256 and 88. An empty text reads nothing and reports a checksum of 0.
    for (uint32 done = 0; done < entry.size;) {
        uint32 size = entry.size - done < sizeof(chunk) ? entry.size - done : sizeof(chunk);
        if (!handOff.memory.Read(entry.buffer.Get() + done, chunk, size)) {
            fact(report, "handed settings unreadable text of %s", entry.name);
            return;
        }
        crc = crc32(chunk, size, crc);
        done += size;
    }
    fact(report, "handed settings size %u crc32 0x%x name %s", entry.size, crc, entry.name);
    *next = entry.next.Get();
}

void message_facts(const HandOff& handOff, FactReport& report)
{
    uint64 address = handOff.args.boot_volume_message.Get();
    int32 size = handOff.args.boot_volume_message_size;
    // Reported before the range test, so a missing message or an absurd size still leaves a line
    // to compare.
    fact(report, "handed boot-volume-message size %d", size);
    if (size <= 0 || size > kMaxMessageSize)
        return;
    for (int32 offset = 0; offset < size; offset += kMessageBytesPerLine) {
        uint8 bytes[kMessageBytesPerLine];
        // The last line may be shorter: 70 bytes give lines of 32, 32 and 6 at offsets 0x0, 0x20
        // and 0x40.
        uint32 count =
            (uint32)(size - offset) < kMessageBytesPerLine ? size - offset : kMessageBytesPerLine;
        if (!handOff.memory.Read(address + offset, bytes, count)) {
            fact(report, "handed boot-volume-message unreadable at 0x%x", offset);
            return;
        }
        static const char kDigits[] = "0123456789abcdef";
        char hex[2 * kMessageBytesPerLine + 1];
        for (uint32 i = 0; i < count; i++) {
            // High digit first, so the byte 0x3f becomes "3f" and the line reads in memory order.
            hex[2 * i] = kDigits[bytes[i] >> 4];
            hex[2 * i + 1] = kDigits[bytes[i] & 0xf];
        }
        hex[2 * count] = '\0';
        fact(report, "handed boot-volume-message at 0x%x %s", offset, hex);
    }
}

} // namespace

void report_hand_off_facts(const HandOffMemory& memory, const HandOffState& state,
                           FactReport& report)
{
    // Facts are reported and not judged, so the expectations that HandOff takes are left empty.
    const HandOffExpectations none = {};
    HandOff handOff{memory, state, none, {}, false, {}};
    handOff.ReadArgs();
    const kernel_args& args = handOff.args;
    if (!handOff.argsRead) {
        fact(report, "handed kernel_args unreadable at 0x%llx",
             (unsigned long long)state.kernelArgs);
        return;
    }
    fact(report, "handed args_size %u args_version %u", args.args_size, args.args_version);
    fact(report, "handed cpus %u", args.num_cpus);
    // num_cpus is reported as found but not trusted as an index: the second bound keeps the loop
    // inside the arrays.
    for (uint32 i = 0; i < args.num_cpus && i < MAX_BOOT_CPUS; i++) {
        fact(report, "handed cpu %u apic %u stack 0x%llx 0x%llx", i, args.cpu_apic_id[i],
             (unsigned long long)args.cpu_kernel_stacks[i].start,
             (unsigned long long)args.cpu_kernel_stacks[i].size);
    }

    // Needs no initial value, as image_fact and settings_fact set it on every path before the
    // loops read it.
    uint64 next;
    if (args.kernel_image.Get() != 0)
        image_fact(handOff, "kernel", args.kernel_image.Get(), &next, report);
    uint32 count = 0;
    // The count stops a list that loops back on itself. Here the walk just ends at the limit,
    // where check_driver_settings reports a failure.
    for (uint64 address = args.preloaded_images.Get(); address != 0 && count < kMaxListLength;
         address = next, count++)
        image_fact(handOff, "module", address, &next, report);
    // Starts again so that the settings list gets the full limit, however many modules there were.
    count = 0;
    for (uint64 address = args.driver_settings_list.Get(); address != 0 && count < kMaxListLength;
         address = next, count++)
        settings_fact(handOff, address, &next, report);
    message_facts(handOff, report);
}

} // namespace test_kernel
