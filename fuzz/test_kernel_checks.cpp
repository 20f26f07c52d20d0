// Runs the test kernel's hand-off checks and its report of the facts it was
// handed over arbitrary memory: the input
// appears both at the kernel base, where kernel_args starts, and at the
// physical-memory window, so that page tables (rooted at physical 0) come
// from it too. No input may crash a check or the facts, hang them or make
// them read outside.
#include <stdint.h>
#include <string.h>

#include "checks/HandOffChecks.h"
#include "checks/TestImages.h"

using namespace test_kernel;

namespace
{

constexpr uint64 kKernelBase = 0xFFFFFFFF80000000ULL;

class InputMemory : public HandOffMemory
{
public:
    InputMemory(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

    bool Read(uint64 address, void* buffer, size_t size) const override
    {
        const uint64 bases[] = {kKernelBase, kPhysicalWindow};
        for (uint64 base : bases) {
            if (address >= base && address - base <= fSize && size <= fSize - (address - base)) {
                memcpy(buffer, fData + (address - base), size);
                return true;
            }
        }
        return false;
    }

private:
    const uint8_t* fData;
    size_t fSize;
};

class NoReport : public CheckReport
{
public:
    void Report(const char* check, bool passed, const char* detail) override
    {
        if (check == nullptr || detail == nullptr || strlen(detail) >= 192)
            __builtin_trap();
    }
};

class NoFacts : public FactReport
{
public:
    void Fact(const char* line) override
    {
        if (strncmp(line, "handed ", 7) != 0)
            __builtin_trap();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint8 kText[64] = {};
    InputMemory memory(data, size);
    // Control registers as the loader leaves them.
    const ProcessorArrival arrival = {1, kKernelBase, kKernelBase + 0x7ff8, 0x80010031, 0x6a0};
    HandOffState state = {kKernelBase, 0, kKernelBase + 0x4ff8, 0, 0x80010031, 0x6a0, &arrival, 1};
    HandOffExpectations expected = {};
    expected.kernel = {kKernelName,
                       kKernelBase,
                       0x1000,
                       kKernelBase + 0x1000,
                       0x1000,
                       kKernelBase,
                       kKernelBase + 0x1000,
                       0x100,
                       kText,
                       sizeof(kText),
                       kKernelEntrySymbol,
                       kKernelRelocationTypes};
    expected.moduleNames = kTestModuleNames;
    expected.moduleNameCount = kTestModuleCount;
    expected.packaged = PACKAGED_UNKNOWN;
    NoReport report;
    run_hand_off_checks(memory, state, expected, report);
    NoFacts facts;
    report_hand_off_facts(memory, state, facts);
    return 0;
}
