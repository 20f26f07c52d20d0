// The test kernel: every processor enters here. The others record their
// arrival and stop; the boot processor waits for them, runs the hand-off
// checks over what it was given, prints one line per check, then the facts
// of the hand-off and the verdict, and ends the machine.
#include "checks/HandOffChecks.h"
#include "checks/TestImages.h"
#include "exceptions.h"
#include "loader/kernel_args.h"
#include "ports.h"
#include "serial.h"

using namespace test_kernel;

#pragma GCC visibility push(hidden)
extern "C" char __text_segment_start[], __text_segment_end[], __data_segment_start[],
    __data_segment_end[], _DYNAMIC[], __dynamic_end[], _start[];
#pragma GCC visibility pop

namespace
{

constexpr uint64 kLinkBase = 0xFFFFFFFF80000000ULL;
// How long the boot processor waits for the others, in time-stamp ticks
// when the loader measured no clock.
constexpr uint64 kArrivalSeconds = 5;
constexpr uint64 kDefaultClock = 2000000000ULL;

ProcessorArrival sArrivals[MAX_BOOT_CPUS];
uint32 sArrivalsClaimed;
uint32 sArrivalsDone;

// Physical memory through the kernel's window onto it, which spans one
// top-level slot (512 GiB).
constexpr uint64 kWindowSize = 0x8000000000ULL;

class WindowMemory : public PhysicalMemory
{
public:
    bool Read(uint64 address, void* buffer, size_t size) const override
    {
        if (address >= kWindowSize || size > kWindowSize - address)
            return false;
        __builtin_memcpy(buffer, (const void*)(addr_t)(kPhysicalWindow + address), size);
        return true;
    }
};

class SerialReport : public CheckReport
{
public:
    void Report(const char* check, bool passed, const char* detail) override
    {
        serial_printf("check %s: %s%s%s\n", check, passed ? "ok" : "FAILED",
                      detail[0] != '\0' ? ": " : "", detail);
    }
};

class SerialFacts : public FactReport
{
public:
    void Fact(const char* line) override { serial_printf("%s\n", line); }
};

void record_arrival(uint64 kernelArgs, uint32 index, uint64 stackPointer)
{
    uint32 slot = __atomic_fetch_add(&sArrivalsClaimed, 1, __ATOMIC_RELAXED);
    if (slot < MAX_BOOT_CPUS)
        sArrivals[slot] = {index, kernelArgs, stackPointer, read_cr0(), read_cr4()};
    __atomic_fetch_add(&sArrivalsDone, 1, __ATOMIC_RELEASE);
}

uint32 wait_for_processors(const HandOffMemory& memory, uint64 kernelArgs)
{
    uint32 cpus = 1;
    uint64 clock = 0;
    memory.Read(kernelArgs + offsetof(kernel_args, num_cpus), &cpus, sizeof(cpus));
    memory.Read(kernelArgs + offsetof(kernel_args, cpu_clock_speed), &clock, sizeof(clock));
    if (clock == 0)
        clock = kDefaultClock;
    uint64 start = read_tsc();
    uint32 done;
    while ((done = __atomic_load_n(&sArrivalsDone, __ATOMIC_ACQUIRE)) + 1 < cpus &&
           read_tsc() - start < kArrivalSeconds * clock)
        asm volatile("pause");
    return done < MAX_BOOT_CPUS ? done : MAX_BOOT_CPUS;
}

ImageFacts own_facts()
{
    // The distance between where the kernel runs and where it was linked:
    // the text segment starts at the link base.
    uint64 delta = (uint64)(addr_t)__text_segment_start - kLinkBase;
    ImageFacts facts = {};
    facts.name = kKernelName;
    facts.textAddress = (addr_t)__text_segment_start - delta;
    facts.textSize = __text_segment_end - __text_segment_start;
    facts.dataAddress = (addr_t)__data_segment_start - delta;
    facts.dataSize = __data_segment_end - __data_segment_start;
    facts.entry = (addr_t)_start - delta;
    facts.dynamicAddress = (addr_t)_DYNAMIC - delta;
    facts.dynamicSize = __dynamic_end - _DYNAMIC;
    facts.textBytes = (const uint8*)__text_segment_start;
    facts.textBytesSize = 64;
    facts.entrySymbol = kKernelEntrySymbol;
    facts.relocationTypes = kKernelRelocationTypes;
    return facts;
}

} // namespace

extern "C" [[noreturn]] void kernel_main(uint64 kernelArgs, uint64 index, uint64 stackPointer)
{
    if (index != 0) {
        record_arrival(kernelArgs, (uint32)index, stackPointer);
        halt_forever();
    }

    serial_init();
    exceptions_init();
    serial_write("test kernel: entered on processor 0\n");

    WindowMemory physical;
    PageTableMemory memory(physical, read_cr3());
    uint32 arrivals = wait_for_processors(memory, kernelArgs);

    HandOffState state = {kernelArgs, (uint32)index, stackPointer, read_cr3(),
                          read_cr0(), read_cr4(),    sArrivals,    arrivals};
    HandOffExpectations expected = {own_facts(), kTestModuleNames, kTestModuleCount,
                                    PACKAGED_UNKNOWN};
    SerialReport report;
    bool passed = run_hand_off_checks(memory, state, expected, report);
    SerialFacts facts;
    report_hand_off_facts(memory, state, facts);
    finish(passed);
}
