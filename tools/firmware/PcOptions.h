// What the simulated PC is made of beyond the firmware: its processors and
// interrupt controllers, its timers and its ACPI tables.
#ifndef FIRMWARE_PC_OPTIONS_H
#define FIRMWARE_PC_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace sim
{

struct ProcessorEntry {
    uint8_t apic_id;
    bool enabled = true;
};

struct PcOptions {
    uint64_t tsc_hz = 2400000000ULL;
    // The local APIC timer's input clock (before its divider).
    uint64_t apic_timer_hz = 1000000000ULL;
    // System-management interrupts: before each listed read of the
    // time-stamp counter (counted from 0), the processor is away this long.
    std::vector<unsigned> smi_before_tsc_reads;
    uint64_t smi_nanoseconds = 500000;
    // The interval timer's clock is gated off, as chipsets may do to save
    // power: channel 2 takes its count but never counts it down.
    bool pit_clock_gated = false;
    std::string cpu_vendor = "GenuineIntel";
    // CPUID leaf 1 EAX: family 6, model 0x9e, stepping 0xa.
    uint32_t cpu_signature = 0x000906ea;
    bool apic_feature = true;
    // CPUID leaf 1 ECX bit 21, leaf 7 EBX bits 7 and 20.
    bool x2apic_feature = false;
    bool smep_feature = false;
    bool smap_feature = false;
    // In MADT order; the first is the processor that runs the loader.
    std::vector<ProcessorEntry> processors = {{0}};
    // This many STARTUP messages that reach a waiting processor are lost, as
    // an emulated processor on a busy host now and then misses them: the
    // processor keeps waiting.
    unsigned lost_startups = 0;
    // This many INITs to a processor are followed at once by a STARTUP left
    // pending from the firmware's own wake-up, as an emulated processor on a
    // busy host now and then takes one: it runs the firmware's code, no
    // longer waits, and ignores STARTUPs until the next INIT.
    unsigned inits_with_stale_startup = 0;
    std::vector<uint32_t> io_apics = {0xfec00000};
    uint32_t local_apic_address = 0xfee00000;
    // ACPI tables in the configuration table (RSDP revision 0: RSDT only;
    // 2: XSDT as well).
    bool acpi = true;
    uint8_t rsdp_revision = 2;
    bool madt = true;
    bool hpet = true;
    uint64_t hpet_address = 0xfed00000;
    // Offers the set_os protocol of Apple firmware.
    bool set_os = false;
    uint64_t set_os_version = 1;
};

} // namespace sim

#endif
