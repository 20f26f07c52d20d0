// The test kernel's checks of what the loader hands over, compiled twice: into
// the test kernel, which runs them on entry, and into a host library, which
// runs them over the loader's hand-off state in simulated memory.
//
// Host use:
//
//     PageTableMemory memory(physical, state.pageTable);   // or any HandOffMemory
//     HandOffExpectations expected = ...;                  // see host/ImageFile.h
//     MyReport report;                                     // collects the lines
//     bool passed = run_hand_off_checks(memory, state, expected, report);
//
// Every check reads the hand-off only through the HandOffMemory, by kernel
// virtual address, as the kernel would find it: pointers in kernel_args are
// kernel addresses, page tables are read through the physical-memory window.
// A check never trusts a pointer: memory that is not there fails the check.
// Each check ends with exactly one Report() call, always in the same order;
// the result is true when all of them passed.
#ifndef TEST_KERNEL_HAND_OFF_CHECKS_H
#define TEST_KERNEL_HAND_OFF_CHECKS_H

#include "checks/HandOffMemory.h"

namespace test_kernel
{

// A processor that entered the kernel other than the boot processor: the
// arguments it was called with, its stack pointer and its control registers
// 0 and 4 at entry.
struct ProcessorArrival {
    uint32 index;
    uint64 kernelArgs;
    uint64 stackPointer;
    uint64 cr0;
    uint64 cr4;
};

// The state in which the kernel was entered. A host caller takes it from
// the simulated hand-off: the arguments and stack top of the final jump, the
// page table it loads, and for the other processors the argument blocks the
// trampoline was given.
struct HandOffState {
    // The first argument of the entry: the address of kernel_args.
    uint64 kernelArgs;
    // The second argument: the index of the entering processor (0).
    uint32 cpuIndex;
    // The stack pointer at the entry's first instruction: the entry is
    // called, so that is the stack top minus the 8 bytes of the return
    // address.
    uint64 stackPointer;
    // The top-level page table the kernel runs on (CR3).
    uint64 pageTable;
    // The boot processor's control registers 0 and 4 at entry.
    uint64 cr0;
    uint64 cr4;
    // Every other processor that arrived, in any order.
    const ProcessorArrival* arrivals;
    uint32 arrivalCount;
};

// What the kernel image was linked as: its executable and writable load
// segments, entry and dynamic section at their link addresses, and the first
// bytes of the executable segment's contents.
struct ImageFacts {
    const char* name;
    uint64 textAddress;
    uint64 textSize;
    uint64 dataAddress;
    uint64 dataSize;
    uint64 entry;
    uint64 dynamicAddress;
    uint64 dynamicSize;
    const uint8* textBytes;
    uint32 textBytesSize;
    // A symbol whose value is the entry, looked up when symbols are loaded.
    const char* entrySymbol;
    // Bit n set: relocation type n must occur in the image.
    uint32 relocationTypes;
};

enum PackagedExpectation : int8 {
    PACKAGED_UNKNOWN = -1,
    PACKAGED_NO = 0,
    PACKAGED_YES = 1,
};

struct HandOffExpectations {
    ImageFacts kernel;
    // Module names that must each be loaded exactly once; others may be too.
    const char* const* moduleNames;
    uint32 moduleNameCount;
    // Whether the boot volume is a packaged installation.
    PackagedExpectation packaged;
};

class CheckReport
{
public:
    // detail: why a check failed, or what it saw when it passed.
    virtual void Report(const char* check, bool passed, const char* detail) = 0;

protected:
    ~CheckReport() = default;
};

// How many checks run, and so how many lines are reported.
extern const uint32 kCheckCount;

bool run_hand_off_checks(const HandOffMemory& memory, const HandOffState& state,
                         const HandOffExpectations& expected, CheckReport& report);

class FactReport
{
public:
    // One line without its line feed.
    virtual void Fact(const char* line) = 0;

protected:
    ~FactReport() = default;
};

// What the kernel was handed, one fact a line, each starting with "handed ",
// for a script to hold against the loader's own report of the same boot:
//
//     handed args_size 3732 args_version 1
//     handed cpus 2
//     handed cpu INDEX apic ID stack START SIZE
//     handed kernel text START SIZE data START SIZE entry ADDRESS
//         dynamic START SIZE symbols COUNT name NAME          (one line)
//     handed module ... (as the kernel, in list order)
//     handed settings size SIZE crc32 CRC name NAME (in list order)
//     handed boot-volume-message size SIZE
//     handed boot-volume-message at OFFSET HEX  (32 bytes a line)
//
// Numbers are hexadecimal with 0x where they are addresses or sizes of
// memory, decimal otherwise; the name is the rest of the line. What cannot
// be read is said as "handed ... unreadable".
void report_hand_off_facts(const HandOffMemory& memory, const HandOffState& state,
                           FactReport& report);

} // namespace test_kernel

#endif
