#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ProcessorTestSupport.h"
#include "firmware/Machine.h"
#include "platform/efi/acpi.h"
#include "platform/efi/smp.h"

namespace
{

// One table layout and the record expected from it. Either function may be null to leave the
// defaults alone, and a null message skips the log check.
struct MadtCase {
    const char* name;
    std::function<void(sim::MachineOptions&)> configure;
    // Applied to the installed interrupt-controller table, whose checksum is
    // then made valid again.
    std::function<void(uint8_t* madt)> spoil;
    // In table order, which is also the processor index order.
    std::vector<uint32_t> apic_ids;
    // Zero means no local APIC is expected, which also turns off the version check in the test
    // body.
    uint32_t apic_physical;
    uint32_t ioapic_physical;
    const char* message;
};

class MadtEnumeration : public testing::TestWithParam<MadtCase>
{
};

const uint32_t kApic = 0xfee00000;
const uint32_t kIoApic = 0xfec00000;
// The first entry follows the 44 bytes of header and local APIC address.
const size_t kFirstEntry = 44;

} // namespace

TEST_P(MadtEnumeration, ListsTheEnabledProcessors)
{
    const MadtCase& test = GetParam();
    sim::MachineOptions options;
    if (test.configure)
        test.configure(options);
    // The options must be complete here, because the machine is built from them. Spoiling has to
    // wait until the table exists, but must come before acpi_init and the walk.
    sim::Machine machine(options);
    clear_kernel_args();
    if (test.spoil) {
        test.spoil(machine.Acpi().madt);
        sim::fix_acpi_checksum(machine.Acpi().madt);
    }
    acpi_init();

    arch_smp_init();

    // Taking num_cpus entries makes the one comparison cover the count, the ids and their order.
    std::vector<uint32_t> ids(gKernelArgs.cpu_apic_id,
                              gKernelArgs.cpu_apic_id + gKernelArgs.num_cpus);
    EXPECT_EQ(ids, test.apic_ids);
    for (uint32_t i = 0; i < gKernelArgs.num_cpus && test.apic_physical != 0; i++)
        EXPECT_EQ(gKernelArgs.cpu_apic_version[i], 0x10u);
    EXPECT_EQ(gKernelArgs.apic_physical, test.apic_physical);
    EXPECT_EQ(gKernelArgs.ioapic_physical, test.ioapic_physical);
    if (test.message != nullptr)
        EXPECT_NE(test::loader_log().find(test.message), std::string::npos) << test::loader_log();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MadtEnumeration,
    testing::Values(MadtCase{"FourProcessors",
                             [](sim::MachineOptions& o) { o.pc.processors = processors(4); },
                             nullptr,
                             {0, 2, 4, 6},
                             kApic,
                             kIoApic,
                             nullptr},
                    MadtCase{"DisabledProcessorsAreLeftOut",
                             [](sim::MachineOptions& o) {
                                 o.pc.processors = {{0}, {1, false}, {5}};
                             },
                             nullptr,
                             {0, 5},
                             kApic,
                             kIoApic,
                             nullptr},
                    MadtCase{"SeventyTwoProcessorsGiveSixtyFourAndTheRestAreNamed",
                             [](sim::MachineOptions& o) {
                                 o.pc.processors.clear();
                                 for (int i = 0; i < 72; i++)
                                     o.pc.processors.push_back({(uint8_t)i, i != 3});
                             },
                             nullptr,
                             [] {
                                 std::vector<uint32_t> ids;
                                 for (uint32_t i = 0; i < 65; i++) {
                                     if (i != 3)
                                         ids.push_back(i);
                                 }
                                 return ids;
                             }(),
                             kApic, kIoApic,
                             "smp: 64 processors\n"
                             "smp: 7 more processors ignored, at most 64 are started\n"},
                    MadtCase{"FirstIoApicCounts",
                             [](sim::MachineOptions& o) {
                                 o.pc.io_apics = {0xfec01000, 0xfec02000};
                             },
                             nullptr,
                             {0},
                             kApic,
                             0xfec01000,
                             nullptr},
                    MadtCase{"WithoutTableOneProcessorAndNoControllers",
                             [](sim::MachineOptions& o) {
                                 o.pc.madt = false;
                                 o.pc.processors = processors(4);
                             },
                             nullptr,
                             {0},
                             0,
                             0,
                             nullptr},
                    MadtCase{"WithoutEnabledProcessorsNoControllers",
                             [](sim::MachineOptions& o) {
                                 o.pc.processors = {{0, false}};
                             },
                             nullptr,
                             {0},
                             0,
                             0,
                             nullptr},
                    MadtCase{"EntryOfLengthZeroEndsTheWalk",
                             [](sim::MachineOptions& o) { o.pc.processors = processors(3); },
                             [](uint8_t* madt) { madt[kFirstEntry + 8 + 1] = 0; },
                             {0},
                             kApic,
                             0,
                             "smp: bad MADT entry (type 0, length 0) at offset 52\n"},
                    MadtCase{"EntryRunningPastTheTableEndsTheWalk",
                             [](sim::MachineOptions& o) { o.pc.processors = processors(2); },
                             [](uint8_t* madt) { madt[kFirstEntry + 16 + 1] = 200; },
                             {0, 2},
                             kApic,
                             0,
                             "smp: bad MADT entry (type 1, length 200) at offset 60\n"},
                    MadtCase{"ProcessorEntryTooShortIsSkipped",
                             [](sim::MachineOptions& o) { o.pc.processors = processors(1); },
                             [](uint8_t* madt) {
                                 // Shrink the first processor entry to 2 bytes: the walk
                                 // then reads its remainder as an entry of type 0,
                                 // length 0 (its APIC id) and stops.
                                 madt[kFirstEntry + 1] = 2;
                             },
                             {0},
                             0,
                             0,
                             "smp: bad MADT entry"}),
    [](const testing::TestParamInfo<MadtCase>& info) { return info.param.name; });

// The table and four processors are present, so only the absent feature can explain the single
// processor. The parameterized suite is registered with the prefix "Cases/", which lets this plain
// test use the same name.
TEST(MadtEnumeration, WithoutTheApicFeatureNothingIsLookedAt)
{
    sim::MachineOptions options;
    options.pc.apic_feature = false;
    options.pc.processors = processors(4);
    sim::Machine machine(options);
    clear_kernel_args();
    acpi_init();

    arch_smp_init();

    EXPECT_EQ(gKernelArgs.num_cpus, 1u);
    EXPECT_EQ(gKernelArgs.apic_physical, 0u);
    EXPECT_EQ(test::loader_log().find("searching"), std::string::npos);
}

TEST(CurrentCpu, IsTheIndexOfTheRunningProcessorsApicId)
{
    sim::MachineOptions options;
    options.pc.processors = {{6}, {2}, {4}};
    sim::Machine machine(options);
    clear_kernel_args();
    // With the record still cleared, the answer is index 0.
    EXPECT_EQ(smp_get_current_cpu(), 0u);
    acpi_init();
    smp_init();

    // The loader runs on the processor listed first here, with APIC id 6;
    // the table order puts it at index 0. Swap to see the lookup at work.
    std::swap(gKernelArgs.cpu_apic_id[0], gKernelArgs.cpu_apic_id[2]);
    // The ids are now 4, 2, 6, so the running processor's id 6 is found at index 2; a fixed answer
    // of 0 would fail.
    EXPECT_EQ(smp_get_current_cpu(), 2u);
}
