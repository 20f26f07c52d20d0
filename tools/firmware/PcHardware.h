// The PC hardware around the processor that the hand-off talks to: the
// time-stamp counter and the interval timer's channel 2 (both driven by one
// clock that also follows the firmware's), CPUID, the local APIC with its
// timer and interrupt-command register, the memory below 1 MiB, and the other
// processors, which run the trampoline when started.
#ifndef FIRMWARE_PC_HARDWARE_H
#define FIRMWARE_PC_HARDWARE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/KernelEntry.h"
#include "firmware/PcOptions.h"

namespace sim
{

struct InterruptCommand {
    uint32_t high;
    uint32_t low;

    bool operator==(const InterruptCommand&) const = default;
};

// A processor other than the first, as the trampoline leaves it.
struct StartedProcessor {
    uint8_t apic_id;
    // gdt_limit and gdt_base only where the GDT register's 32-bit address
    // is simulated memory.
    KernelEntry entry;
    // The 32-bit address of the loader's GDT register from the block.
    uint32_t kernel_gdt_register;
    // Control registers 0 and 4 as the trampoline leaves them.
    uint64_t cr0;
    uint64_t cr4;
};

class PcHardware
{
public:
    static constexpr uint64_t kLowMemorySize = 0x100000;

    void Reset(const PcOptions& options);
    const PcOptions& Options() const { return fOptions; }

    // Nanoseconds since power-on: the firmware's clock plus the processor's
    // own time in busy loops.
    uint64_t Nanoseconds() const;
    void Spend(uint64_t nanoseconds);

    uint64_t ReadTsc();
    void Cpuid(uint32_t leaf, uint32_t registers[4]) const;

    bool HandlesPort(uint16_t port) const;
    uint8_t ReadPort(uint16_t port);
    void WritePort(uint16_t port, uint8_t value);

    uint32_t ReadMmio(uint64_t address);
    void WriteMmio(uint64_t address, uint32_t value);
    void* IdentityAddress(uint64_t address, uint64_t size);
    // The loader's static data is the host program's; on a PC it lies in
    // the loader's image, where the firmware loaded it. What the kernel is
    // pointed at there, the kernel_args record, gets its physical address
    // in the image's pages and is placed there at the kernel's entry, so
    // that the kernel reads it through its page tables.
    uint64_t LoaderDataAddress(uint64_t address) const;
    void PlaceLoaderData() const;

    const std::vector<InterruptCommand>& InterruptCommands() const { return fCommands; }
    const std::vector<StartedProcessor>& Started() const { return fStarted; }
    // Register writes of the local APIC other than the interrupt command.
    uint32_t ApicRegister(uint32_t offset) const;

    uint8_t* LowMemory() { return fLowMemory.data(); }

private:
    uint16_t _PitCount() const;
    uint32_t _ApicTimerCount() const;
    void _InterruptCommand(uint32_t low);
    void _RunTrampoline(uint8_t apicId, uint8_t vector);
    void _Activity();

    PcOptions fOptions;
    uint64_t fCpuNanoseconds = 0;
    uint64_t fLastActivity = 0;
    unsigned fTscReads = 0;
    std::vector<uint8_t> fLowMemory;

    // Channel 2 of the interval timer.
    uint8_t fGate = 0;
    uint8_t fPitMode = 0;
    bool fPitLowNext = true;
    bool fPitReadHigh = false;
    uint16_t fPitReload = 0;
    uint8_t fPitLowByte = 0;
    uint64_t fPitStart = 0;
    bool fPitCounting = false;
    std::optional<uint16_t> fPitLatch;

    // The local APIC.
    uint32_t fApic[0x400 / 4] = {};
    uint64_t fApicTimerStart = 0;
    std::vector<InterruptCommand> fCommands;
    // Processors that received INIT and wait for STARTUP.
    std::vector<uint8_t> fWaiting;
    unsigned fLostStartups = 0;
    unsigned fStaleStartupInits = 0;
    std::vector<StartedProcessor> fStarted;
};

PcHardware& pc_hardware();

} // namespace sim

#endif
