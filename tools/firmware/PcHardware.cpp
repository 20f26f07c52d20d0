#include "firmware/PcHardware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "firmware/Arena.h"
#include "firmware/Firmware.h"
#include "loader/kernel_args.h"
#include "platform/efi/arch/x86_64/cpu.h"

namespace sim
{

namespace
{

const uint64_t kPitHz = 1193182;
// What the accesses cost: an ISA port access about a microsecond, reading
// the time-stamp counter a few dozen cycles.
const uint64_t kPortNanoseconds = 1000;
const uint64_t kTscNanoseconds = 25;
// Busy-waiting this long without touching any device never ends: nothing
// the loader waits for on the processor takes a second.
const uint64_t kIdleLimit = 1000000000ULL;

const uint16_t kPitChannel2 = 0x42;
const uint16_t kPitCommand = 0x43;
const uint16_t kPitGate = 0x61;
const uint8_t kGateBit = 0x01;
const uint8_t kOut2Bit = 0x20;

const uint32_t kApicIdRegister = 0x020;
const uint32_t kApicVersionRegister = 0x030;
const uint32_t kApicErrorStatus = 0x280;
const uint32_t kApicCommandLow = 0x300;
const uint32_t kApicCommandHigh = 0x310;
const uint32_t kApicInitialCount = 0x380;
const uint32_t kApicCurrentCount = 0x390;
const uint32_t kApicDivide = 0x3e0;
// Integrated APIC, version 0x14, six local vector table entries.
const uint32_t kApicVersion = 0x00050014;

const uint32_t kDeliveryModeMask = 0x700;
const uint32_t kDeliveryInit = 0x500;
const uint32_t kDeliveryStartup = 0x600;
const uint32_t kLevelAssert = 0x4000;
const uint32_t kShorthandMask = 0xc0000;

// Control register 0 after INIT: caches disabled and not written through,
// extension type, which reads as 1 whatever is written.
const uint64_t kInitCR0 = 0x60000010;
const uint64_t kExtensionType = 0x10;
const uint64_t kProtectedMode = 0x1;
const uint64_t kPaging = 0x80000000;
const uint64_t kPhysicalAddressExtension = 0x20;

// Whether the trampoline's instructions at smp_trampoline_load_cr0 are
// "movl slot(%rip), %eax" for its CR0 slot and "movq %rax, %cr0".
bool loads_cr0_from_slot(const uint8_t* code)
{
    size_t at = smp_trampoline_load_cr0 - smp_trampoline;
    int32_t displacement =
        (int32_t)((smp_trampoline_control_registers - smp_trampoline) - (at + 6));
    uint8_t load[9] = {0x8b, 0x05, 0, 0, 0, 0, 0x0f, 0x22, 0xc0};
    memcpy(load + 2, &displacement, sizeof(displacement));
    return memcmp(code + at, load, sizeof(load)) == 0;
}

uint64_t scale(uint64_t value, uint64_t multiplier, uint64_t divisor)
{
    return (uint64_t)((unsigned __int128)value * multiplier / divisor);
}

uint32_t apic_divider(uint32_t configuration)
{
    // The divider code is bits 0, 1 and 3, with bit 2 skipped. 0x3 gives code 3 and divides by 16,
    // 0x8 gives code 4 and divides by 32, and 0xb gives code 7, the special case of 1.
    uint32_t code = (configuration & 0x3) | ((configuration & 0x8) >> 1);
    return code == 7 ? 1 : 2u << code;
}

} // namespace

PcHardware& pc_hardware()
{
    static PcHardware sHardware;
    return sHardware;
}

// Assigning a fresh object clears every counter, latch and record, so the options are stored only
// afterwards; they must not be a reference to this object's own Options(). Pointers into the
// previous low memory end here.
void PcHardware::Reset(const PcOptions& options)
{
    *this = PcHardware();
    fOptions = options;
    fLowMemory.assign(kLowMemorySize, 0);
    // The APIC ID sits in the top byte, so ID 2 reads as 0x02000000.
    fApic[kApicIdRegister / 4] =
        options.processors.empty() ? 0 : (uint32_t)options.processors[0].apic_id << 24;
    fApic[kApicVersionRegister / 4] = kApicVersion;
    // The timer entry starts masked, as after reset.
    fApic[0x320 / 4] = 0x10000;
}

uint64_t PcHardware::Nanoseconds() const
{
    return Firmware::Current().Clock() * 1000 + fCpuNanoseconds;
}

void PcHardware::Spend(uint64_t nanoseconds)
{
    fCpuNanoseconds += nanoseconds;
}

void PcHardware::_Activity()
{
    // Idle time is measured on the processor's own time alone, so time that passes on the
    // firmware's clock does not count towards kIdleLimit.
    fLastActivity = fCpuNanoseconds;
}

uint64_t PcHardware::ReadTsc()
{
    const std::vector<unsigned>& smis = fOptions.smi_before_tsc_reads;
    // The counter advances on each call, listed or not, so the first read after Reset is number 0.
    // The delay is spent before the value is taken and so shows in this very read.
    if (std::find(smis.begin(), smis.end(), fTscReads++) != smis.end())
        Spend(fOptions.smi_nanoseconds);
    Spend(kTscNanoseconds);
    // Only this read checks the limit; BusyLoop adds to the idle time without checking. At 25 ns a
    // read, about 40 million reads with no port or APIC access between them end the run.
    if (fCpuNanoseconds - fLastActivity > kIdleLimit)
        throw MachineHalted{"busy-waiting for something that never happens"};
    return scale(Nanoseconds(), fOptions.tsc_hz, 1000000000);
}

void PcHardware::Cpuid(uint32_t leaf, uint32_t registers[4]) const
{
    std::fill(registers, registers + 4, 0);
    if (leaf == 0) {
        // A vendor name shorter than twelve characters is padded with zero bytes, a longer one is
        // cut.
        char vendor[12] = {};
        memcpy(vendor, fOptions.cpu_vendor.data(),
               std::min<size_t>(12, fOptions.cpu_vendor.size()));
        // The highest basic leaf.
        registers[0] = 7;
        // CPUID returns the name in the order EBX, EDX, ECX: "Genu", "ineI", "ntel".
        memcpy(&registers[1], vendor, 4);
        memcpy(&registers[3], vendor + 4, 4);
        memcpy(&registers[2], vendor + 8, 4);
    } else if (leaf == 1) {
        registers[0] = fOptions.cpu_signature;
        uint32_t apicId = fOptions.processors.empty() ? 0 : fOptions.processors[0].apic_id;
        registers[1] = apicId << 24 | 1 << 16;
        // FPU, TSC, MSR, PAE, CX8, PGE, FXSR, SSE, SSE2; the APIC on request.
        registers[3] = 0x07000171 | 0x2000 | (fOptions.apic_feature ? 1u << 9 : 0);
        registers[2] = fOptions.x2apic_feature ? 1u << 21 : 0;
    } else if (leaf == 7) {
        // Sub-leaf 0: the structured extended features.
        registers[1] =
            (fOptions.smep_feature ? 1u << 7 : 0) | (fOptions.smap_feature ? 1u << 20 : 0);
    }
}

bool PcHardware::HandlesPort(uint16_t port) const
{
    return port == kPitChannel2 || port == kPitCommand || port == kPitGate;
}

uint16_t PcHardware::_PitCount() const
{
    if (!fPitCounting || fOptions.pit_clock_gated)
        return fPitReload;
    uint64_t elapsed = scale(Nanoseconds() - fPitStart, kPitHz, 1000000000);
    // Mode 0 counts on through zero.
    return (uint16_t)(fPitReload - elapsed);
}

uint8_t PcHardware::ReadPort(uint16_t port)
{
    Spend(kPortNanoseconds);
    _Activity();
    if (port == kPitGate) {
        bool terminal = fPitCounting && !fOptions.pit_clock_gated &&
                        scale(Nanoseconds() - fPitStart, kPitHz, 1000000000) >=
                            (fPitReload == 0 ? 0x10000u : fPitReload);
        return (uint8_t)(fGate | (terminal ? kOut2Bit : 0));
    }
    if (port != kPitChannel2)
        return 0xff;
    uint16_t count = fPitLatch ? *fPitLatch : _PitCount();
    uint8_t value = fPitReadHigh ? (uint8_t)(count >> 8) : (uint8_t)count;
    if (fPitReadHigh)
        fPitLatch.reset();
    fPitReadHigh = !fPitReadHigh;
    return value;
}

void PcHardware::WritePort(uint16_t port, uint8_t value)
{
    Spend(kPortNanoseconds);
    _Activity();
    if (port == kPitGate) {
        bool opened = (value & kGateBit) != 0 && (fGate & kGateBit) == 0;
        // The output bit is not stored, since ReadPort works it out each time.
        fGate = value & 0x0f;
        if (opened && fPitCounting)
            fPitStart = Nanoseconds();
        return;
    }
    if (port == kPitCommand) {
        // The top two bits select the channel; commands for channels other than 2 are ignored.
        if ((value >> 6) != 2)
            return;
        // A second latch command before the first is read out keeps the older count.
        if ((value & 0x30) == 0) {
            // Counter latch: the count at this moment is read next.
            if (!fPitLatch)
                fPitLatch = _PitCount();
            fPitReadHigh = false;
            return;
        }
        fPitMode = value;
        fPitLowNext = true;
        fPitReadHigh = false;
        // A new mode stops the count, so the output bit reads clear until both bytes of a new
        // count are in.
        fPitCounting = false;
        fPitLatch.reset();
        return;
    }
    if (port != kPitChannel2)
        return;
    // Low byte, then high byte; counting starts with the high byte.
    if (fPitLowNext) {
        fPitLowByte = value;
        fPitLowNext = false;
        return;
    }
    // Writing 0x9c and then 0x2e loads 0x2e9c, which is 11932.
    fPitReload = (uint16_t)(value << 8 | fPitLowByte);
    fPitLowNext = true;
    // The gate must already be open when the high byte arrives for counting to start.
    fPitCounting = (fGate & kGateBit) != 0;
    fPitStart = Nanoseconds();
}

// Counts down once and stays at 0. With a 1 GHz input and a divider of 16, an initial count of
// 1000 reads 900 after 1600 ns. The divider is applied to the whole elapsed time at each read, so
// it has to be set before the timer starts.
uint32_t PcHardware::_ApicTimerCount() const
{
    uint32_t initial = fApic[kApicInitialCount / 4];
    uint64_t ticks = scale(Nanoseconds() - fApicTimerStart, fOptions.apic_timer_hz, 1000000000) /
                     apic_divider(fApic[kApicDivide / 4]);
    return ticks >= initial ? 0 : (uint32_t)(initial - ticks);
}

uint32_t PcHardware::ApicRegister(uint32_t offset) const
{
    // The mask rounds down to a 16-byte register slot and keeps the index inside the array. The
    // current count is not computed here, unlike in ReadMmio.
    return fApic[(offset & 0x3f0) / 4];
}

uint32_t PcHardware::ReadMmio(uint64_t address)
{
    _Activity();
    uint64_t apic = fOptions.local_apic_address;
    // Registers answer only on 16-byte boundaries in the first 1 KiB; other addresses are treated
    // as memory, and IdentityAddress throws if none is there.
    if (address >= apic && address < apic + 0x400 && (address & 0xf) == 0) {
        uint32_t offset = (uint32_t)(address - apic);
        if (offset == kApicCurrentCount)
            return _ApicTimerCount();
        return fApic[offset / 4];
    }
    return *(uint32_t*)IdentityAddress(address, 4);
}

void PcHardware::WriteMmio(uint64_t address, uint32_t value)
{
    _Activity();
    uint64_t apic = fOptions.local_apic_address;
    if (address >= apic && address < apic + 0x400 && (address & 0xf) == 0) {
        uint32_t offset = (uint32_t)(address - apic);
        switch (offset) {
        case kApicIdRegister:
        case kApicVersionRegister:
        case kApicCurrentCount:
            return;
        // A write of whatever value clears the error status.
        case kApicErrorStatus:
            fApic[offset / 4] = 0;
            return;
        case kApicInitialCount:
            fApic[offset / 4] = value;
            // Writing the initial count is what starts the countdown, and writing it again
            // restarts it.
            fApicTimerStart = Nanoseconds();
            return;
        // Writing the low half sends the command, so the high half with the target must be written
        // before it.
        case kApicCommandLow:
            _InterruptCommand(value);
            return;
        default:
            fApic[offset / 4] = value;
            return;
        }
    }
    *(uint32_t*)IdentityAddress(address, 4) = value;
}

uint64_t PcHardware::LoaderDataAddress(uint64_t address) const
{
    // Only the exact start of the record is translated; an address inside it comes back unchanged.
    if (address != (uint64_t)(uintptr_t)&gKernelArgs)
        return address;
    return (uint64_t)(uintptr_t)Firmware::Current().LoadedImage().ImageBase;
}

void PcHardware::PlaceLoaderData() const
{
    // The record is copied to the start of the image, so it has to fit within the image's pages.
    static_assert(sizeof(kernel_args) <= Firmware::kImagePages * EFI_PAGE_SIZE);
    memcpy((void*)(uintptr_t)LoaderDataAddress((uint64_t)(uintptr_t)&gKernelArgs), &gKernelArgs,
           sizeof(kernel_args));
}

void* PcHardware::IdentityAddress(uint64_t address, uint64_t size)
{
    // Subtracting from the limit avoids an overflow in address + size. The pointer leads into the
    // vector, so its value is not the physical address, unlike for firmware memory below.
    if (address < kLowMemorySize && size <= kLowMemorySize - address)
        return fLowMemory.data() + address;
    if (Firmware::Current().Memory().Contains(address, size))
        return (void*)(uintptr_t)address;
    char text[80];
    snprintf(text, sizeof(text), "sim: access to physical memory that does not exist at %#llx",
             (unsigned long long)address);
    throw std::logic_error(text);
}

void PcHardware::_InterruptCommand(uint32_t low)
{
    // The command is delivered at once: the delivery-status bit stays clear.
    uint32_t high = fApic[kApicCommandHigh / 4];
    // Every command is recorded, even one that the checks below then ignore.
    fCommands.push_back({high, low});
    fApic[kApicCommandLow / 4] = low & ~(uint32_t)0x1000;
    // Commands with a destination shorthand are recorded but start no processor.
    if ((low & kShorthandMask) != 0)
        return;

    uint8_t target = (uint8_t)(high >> 24);
    bool known = false;
    // The search starts at 1 because entry 0 is the processor running the loader. Disabled
    // processors count as unknown.
    for (size_t i = 1; i < fOptions.processors.size(); i++)
        known |= fOptions.processors[i].apic_id == target && fOptions.processors[i].enabled;
    if (!known)
        return;

    uint32_t mode = low & kDeliveryModeMask;
    bool running = std::any_of(fStarted.begin(), fStarted.end(),
                               [&](const StartedProcessor& p) { return p.apic_id == target; });
    // Only the de-assert half of INIT has an effect: 0xc500 changes nothing, 0x8500 makes the
    // target wait. A processor that is already running never waits again.
    if (mode == kDeliveryInit && (low & kLevelAssert) == 0 && !running) {
        // INIT de-assert: the processor now waits for STARTUP, unless it
        // takes a stale one at once.
        auto waiting = std::find(fWaiting.begin(), fWaiting.end(), target);
        // The count covers all processors together, not each one.
        if (fStaleStartupInits < fOptions.inits_with_stale_startup) {
            fStaleStartupInits++;
            if (waiting != fWaiting.end())
                fWaiting.erase(waiting);
        } else if (waiting == fWaiting.end()) {
            fWaiting.push_back(target);
        }
    } else if (mode == kDeliveryStartup) {
        auto waiting = std::find(fWaiting.begin(), fWaiting.end(), target);
        if (waiting == fWaiting.end())
            return;
        // The processor stays in fWaiting, so a repeated STARTUP can still start it.
        if (fLostStartups < fOptions.lost_startups) {
            fLostStartups++;
            return;
        }
        // Leaving the list makes a second STARTUP to the same processor do nothing.
        fWaiting.erase(waiting);
        _RunTrampoline(target, (uint8_t)low);
    }
}

// What the trampoline does, checked against what it reads: the code must be
// the loader's, the argument block must describe the temporary GDT, and the
// processor ends in the kernel with the block's entry, arguments and stack.
void PcHardware::_RunTrampoline(uint8_t apicId, uint8_t vector)
{
    uint64_t code = (uint64_t)vector << 12;
    size_t size = smp_trampoline_end - smp_trampoline;
    size_t argsSlot = smp_trampoline_args_slot - smp_trampoline;
    const uint8_t* copy = (const uint8_t*)IdentityAddress(code, size);
    if (memcmp(copy, smp_trampoline, argsSlot) != 0)
        throw std::logic_error("sim: a processor was started on code that is not the trampoline");

    uint32_t block;
    memcpy(&block, copy + argsSlot, 4);
    const uint8_t* args = (const uint8_t*)IdentityAddress(block, 0x56);
    auto read32 = [&](size_t offset) {
        uint32_t value;
        memcpy(&value, args + offset, 4);
        return value;
    };
    auto read64 = [&](size_t offset) {
        uint64_t value;
        memcpy(&value, args + offset, 8);
        return value;
    };
    uint16_t gdtLimit;
    memcpy(&gdtLimit, args + 0x38, 2);
    if (read32(0x00) != code || read32(0x04) != block + 0x38 || gdtLimit != 0x17 ||
        read32(0x3a) != block + 0x3e || read64(0x3e) != 0 ||
        read64(0x46) != 0x00cf9a000000ffffULL || read64(0x4e) != 0x00cf92000000ffffULL)
        throw std::logic_error("sim: the trampoline's argument block would not reach 32-bit mode");

    StartedProcessor started{};
    started.apic_id = apicId;
    started.kernel_gdt_register = read32(0x0c);
    started.entry.page_table = read32(0x08);
    // The loader's GDT register is read from its 32-bit address, which the
    // host's loader data may lie beyond: the test compares the address then.
    uint32_t gdtRegister = started.kernel_gdt_register;
    if (gdtRegister + 10 <= kLowMemorySize ||
        Firmware::Current().Memory().Contains(gdtRegister, 10)) {
        const uint8_t* image = (const uint8_t*)IdentityAddress(gdtRegister, 10);
        memcpy(&started.entry.gdt_limit, image, 2);
        memcpy(&started.entry.gdt_base, image + 2, 8);
    }
    started.entry.entry = read64(0x10);
    started.entry.kernel_args = LoaderDataAddress(read64(0x18));
    started.entry.cpu_index = read64(0x20);
    started.entry.stack_top = read64(0x28);
    started.entry.flags = 0x2;
    // INIT leaves CR0 with caches off and CR4 clear. The trampoline sets
    // protected mode and paging in that CR0 and loads CR4 from its slot
    // before paging; then, when its instructions there are that load, CR0
    // whole from the other slot.
    uint32_t controlRegisters[2];
    memcpy(controlRegisters, copy + (smp_trampoline_control_registers - smp_trampoline),
           sizeof(controlRegisters));
    started.cr4 = controlRegisters[1];
    if ((started.cr4 & kPhysicalAddressExtension) == 0)
        throw std::logic_error("sim: the trampoline enables paging in long mode without PAE");
    started.cr0 = loads_cr0_from_slot(copy) ? controlRegisters[0] : kInitCR0 | kProtectedMode;
    started.cr0 |= kPaging | kExtensionType;
    fStarted.push_back(started);

    uint64_t zero = 0;
    memcpy((uint8_t*)IdentityAddress(block, 0x56) + 0x30, &zero, 8);
}

} // namespace sim

uint64 arch_cpu_read_tsc()
{
    return sim::pc_hardware().ReadTsc();
}

void arch_cpu_cpuid(uint32 leaf, cpuid_registers* registers)
{
    uint32_t values[4];
    sim::pc_hardware().Cpuid(leaf, values);
    registers->eax = values[0];
    registers->ebx = values[1];
    registers->ecx = values[2];
    registers->edx = values[3];
}

uint32 arch_mmio_read32(addr_t physicalAddress)
{
    return sim::pc_hardware().ReadMmio(physicalAddress);
}

void arch_mmio_write32(addr_t physicalAddress, uint32 value)
{
    sim::pc_hardware().WriteMmio(physicalAddress, value);
}

void* arch_identity_address(addr_t physicalAddress, size_t size)
{
    return sim::pc_hardware().IdentityAddress(physicalAddress, size);
}

void arch_cpu_enter_kernel(uint64 pageTable, const void* gdtRegister, uint64 entry,
                           uint64 kernelArgs, uint64 stackTop)
{
    sim::KernelEntered entered;
    entered.reason = "kernel entered";
    entered.boot_cpu.page_table = pageTable;
    // A GDT register image is a two-byte limit followed directly by an eight-byte base, so the
    // parts are copied as bytes.
    memcpy(&entered.boot_cpu.gdt_limit, gdtRegister, 2);
    memcpy(&entered.boot_cpu.gdt_base, (const uint8_t*)gdtRegister + 2, 8);
    entered.boot_cpu.entry = entry;
    // The record is copied as late as possible, so the image holds what the loader last wrote to
    // it.
    sim::pc_hardware().PlaceLoaderData();
    entered.boot_cpu.kernel_args = sim::pc_hardware().LoaderDataAddress(kernelArgs);
    entered.boot_cpu.cpu_index = 0;
    entered.boot_cpu.stack_top = stackTop;
    entered.boot_cpu.flags = 0x2;
    // Throwing stands for the jump that does not return; whoever catches it gets the processor's
    // entry state.
    throw entered;
}
