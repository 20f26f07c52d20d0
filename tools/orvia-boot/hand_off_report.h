// The report of orvia-boot boot on what the kernel is handed: described as
// one JSON document after the simulated machine entered the kernel, and that
// document printed as text.
#ifndef ORVIA_BOOT_HAND_OFF_REPORT_H
#define ORVIA_BOOT_HAND_OFF_REPORT_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "checks/HandOffMemory.h"
#include "firmware/KernelEntry.h"
#include "firmware/Machine.h"
#include "support/Errors.h"

namespace orvia_boot
{

// The report's objects keep their members in the order they are described
// in: kernel_args in the record's own order, as the kernel reads it.
using report_json = nlohmann::ordered_json;

// "0x" and the value in hexadecimal, as the report shows addresses.
std::string hex(uint64 value);
// Each byte as two hexadecimal digits, the separator between them.
std::string hex_bytes(const uint8* data, size_t size, const char* separator);

// The kernel file the loader opened last, with the bytes it read from the
// disk, and what became of loading and relocating it.
struct LoadedKernel {
    bool opened = false;
    std::string path;
    std::vector<uint8> file;
    status_t status = STATUS_NO_INIT;
};

// kernel_args, the images, the settings, the processors, the entry state and
// the checks with their verdict, as the report's members: those of every
// kernel against the file that was loaded, and the test kernel's own ones
// when that file is the test kernel of this build.
report_json describe_hand_off(sim::Machine& machine, const sim::KernelEntry& entry,
                              const LoadedKernel& kernel);

// The boot-volume message of `size` bytes at a kernel address, field by field,
// or the reason it cannot be read.
report_json describe_boot_volume_message(const test_kernel::HandOffMemory& memory, uint64 address,
                                         uint32 size);

// The mapped ranges of the page tables at `pageTable` with their flags.
report_json describe_page_tables(sim::Machine& machine, uint64 pageTable);

// The boot phases ended so far, with the figures of the log's "boot time:"
// lines.
report_json describe_boot_phases();

// The most memory the loader used at once: its heap's high-water mark and the
// pages it held from the firmware, by type, with what it held at the end.
report_json describe_peak_memory();

// The memory asked for, what the simulated machine backs of it, and what its
// memory map only describes, above 4 GiB.
report_json describe_memory(uint64 requested, uint64 backed, uint64 describedAbove4G);

// The whole report (outcome, hand-off, screen, log) as text on the standard
// output.
void print_report(const report_json& report);

} // namespace orvia_boot

#endif
