#include <gtest/gtest.h>

#include <cstring>

#include "ProcessorTestSupport.h"
#include "firmware/Machine.h"
#include "loader/kernel_args.h"
#include "loader/preloaded_image.h"
#include "loader/safemode.h"
#include "platform/efi/acpi.h"
#include "platform/efi/arch/x86_64/cpu.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/mmu.h"
#include "platform/efi/smp.h"
#include "platform/efi/timer.h"
#include "support/PanicText.h"

namespace
{

const uint64_t kEntry = 0xffffffff80001000ULL;

// What the entry point does before the boot core, and a kernel record as
// the ELF loader leaves it.
void start_machine()
{
    clear_kernel_args();
    acpi_init();
    timer_init();
    smp_init();
    auto* kernel = (preloaded_elf64_image*)kernel_args_malloc(sizeof(preloaded_elf64_image), 8);
    memset((void*)kernel, 0, sizeof(*kernel));
    kernel->elf_class = ELFCLASS64;
    kernel->elf_header.e_entry = kEntry;
    kernel->text_region.start = 0xffffffff80000000ULL;
    kernel->text_region.size = 0x3000;
    kernel->data_region.start = 0xffffffff80003000ULL;
    kernel->data_region.size = 0x1000;
    gKernelArgs.kernel_image = kernel;
}

sim::KernelEntry hand_off()
{
    try {
        platform_start_kernel();
    } catch (const sim::KernelEntered& entered) {
        return entered.boot_cpu;
    }
    ADD_FAILURE() << "platform_start_kernel came back";
    return {};
}

uint64_t stack_top(uint32_t cpu)
{
    return gKernelArgs.cpu_kernel_stacks[cpu].start + gKernelArgs.cpu_kernel_stacks[cpu].size;
}

} // namespace

TEST(HandOff, EntersTheKernelWithEveryProcessorOnItsOwnStack)
{
    sim::MachineOptions options;
    options.pc.processors = processors(4);
    // The firmware changes the map once more: ExitBootServices must retry.
    options.exit_map_changes = 1;
    sim::Machine machine(options);
    machine.StartPlatform();
    start_machine();

    sim::KernelEntry boot = hand_off();

    std::string log = test::loader_log();
    ASSERT_EQ(gKernelArgs.num_cpus, 4u);
    EXPECT_TRUE(machine.GetFirmware().BootServicesExited());
    EXPECT_EQ(boot.entry, kEntry);
    // The record as the kernel finds it, in the loader's image pages.
    void* image = machine.GetFirmware().LoadedImage().ImageBase;
    EXPECT_EQ(boot.kernel_args, (uint64_t)(uintptr_t)image);
    EXPECT_EQ(memcmp(image, &gKernelArgs, sizeof(kernel_args)), 0);
    EXPECT_EQ(boot.cpu_index, 0u);
    EXPECT_EQ(boot.stack_top, stack_top(0));
    EXPECT_EQ(boot.flags, 0x2u);
    EXPECT_EQ(boot.gdt_limit, 0x2f);
    EXPECT_EQ(boot.gdt_base, (uint64_t)gLongGDTR.base);
    char pml4Line[64];
    snprintf(pml4Line, sizeof(pml4Line), "Final PML4 at %#lx\n", (unsigned long)boot.page_table);
    EXPECT_NE(log.find(pml4Line), std::string::npos) << log;
    for (const char* line :
         {"kernel:\n", "  text: 0xffffffff80000000, 0x3000\n",
          "  data: 0xffffffff80003000, 0x1000\n", "  entry: 0xffffffff80001000\n",
          "Kernel stack at 0xffffffff", "System provided memory map:\n",
          "Calling ExitBootServices. So long, EFI!\n", "Switched to legacy serial output\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // The other processors in order, each with its index, stack and the
    // kernel's page tables and GDT.
    const std::vector<sim::StartedProcessor>& started = machine.Hardware().Started();
    ASSERT_EQ(started.size(), 3u);
    for (uint32_t i = 1; i < 4; i++) {
        const sim::StartedProcessor& cpu = started[i - 1];
        SCOPED_TRACE(i);
        EXPECT_EQ(cpu.apic_id, i * 2);
        EXPECT_EQ(cpu.entry.cpu_index, i);
        EXPECT_EQ(cpu.entry.entry, kEntry);
        EXPECT_EQ(cpu.entry.kernel_args, boot.kernel_args);
        EXPECT_EQ(cpu.entry.page_table, boot.page_table);
        EXPECT_EQ(cpu.kernel_gdt_register, (uint32_t)(uintptr_t)&gLongGDTR);
        EXPECT_EQ(cpu.entry.stack_top, stack_top(i));
        EXPECT_EQ((uint64_t)gKernelArgs.cpu_kernel_stacks[i].size, 0x5000u);
        EXPECT_GE((uint64_t)gKernelArgs.cpu_kernel_stacks[i].start, 0xffffffff80000000ULL);
    }

    // INIT assert and de-assert, then two STARTUPs at vector 9, per
    // processor, one after the other.
    std::vector<sim::InterruptCommand> expected;
    for (uint32_t id : {2u, 4u, 6u}) {
        expected.push_back({id << 24, 0xc500});
        expected.push_back({id << 24, 0x8500});
        expected.push_back({id << 24, 0x8609});
        expected.push_back({id << 24, 0x8609});
    }
    EXPECT_EQ(machine.Hardware().InterruptCommands(), expected);

    // The APIC timer runs at 1 GHz in the simulated machine.
    EXPECT_NEAR((double)gKernelArgs.apic_time_conversion_factor, 1e9, 1e7);
    // The local APIC's page got a kernel address.
    void* apic = nullptr;
    EXPECT_EQ(platform_kernel_address_to_bootloader_address(gKernelArgs.apic.Get(), &apic),
              STATUS_OK);
    EXPECT_EQ(apic, (void*)0xfee00000);
}

// The argument block of the last processor started and the trampoline's
// copy, byte for byte.
TEST(HandOff, TrampolineAndArgumentBlock)
{
    sim::MachineOptions options;
    options.pc.processors = processors(2);
    sim::Machine machine(options);
    start_machine();
    hand_off();

    const uint8_t* low = machine.Hardware().LowMemory();
    size_t size = smp_trampoline_end - smp_trampoline;
    size_t slot = smp_trampoline_args_slot - smp_trampoline;
    EXPECT_EQ(memcmp(low + 0x9000, smp_trampoline, slot), 0);
    // The argument block's address, then what CR0 and CR4 are loaded with:
    // the boot processor's CR0, and PAE, global pages and SSE.
    uint32_t slots[3];
    ASSERT_EQ(slot + sizeof(slots), size);
    memcpy(slots, low + 0x9000 + slot, sizeof(slots));
    EXPECT_EQ(slots[0], 0x8000u);
    EXPECT_EQ(slots[1], 0x80010021u);
    EXPECT_EQ(slots[2], 0x6a0u);
    EXPECT_EQ(machine.Hardware().Started()[0].cr0, 0x80010031u);
    EXPECT_EQ(machine.Hardware().Started()[0].cr4, 0x6a0u);

    std::vector<uint8_t> block(low + 0x8000, low + 0x8000 + 0x56);
    std::vector<uint8_t> expected;
    auto put = [&](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; i++)
            expected.push_back((uint8_t)(value >> (8 * i)));
    };
    put(0x9000, 4);
    put(0x8038, 4);
    put(machine.Hardware().Started()[0].entry.page_table, 4);
    put((uintptr_t)&gLongGDTR, 4);
    put(kEntry, 8);
    put((uintptr_t)&gKernelArgs, 8);
    put(1, 8);
    put(stack_top(1), 8);
    // The started processor cleared the sentinel.
    put(0, 8);
    put(0x17, 2);
    put(0x803e, 4);
    put(0, 8);
    put(0x00cf9a000000ffffULL, 8);
    put(0x00cf92000000ffffULL, 8);
    EXPECT_EQ(block, expected);
}

TEST(HandOff, SafeModeOptionsKeepOneProcessor)
{
    for (const char* option : {"disable_smp true", "disable_apic true"}) {
        SCOPED_TRACE(option);
        sim::MachineOptions options;
        options.pc.processors = processors(4);
        sim::Machine machine(options);
        start_machine();
        ASSERT_EQ(add_safe_mode_settings(option), STATUS_OK);

        hand_off();

        EXPECT_EQ(gKernelArgs.num_cpus, 1u);
        EXPECT_TRUE(machine.Hardware().Started().empty());
        EXPECT_TRUE(machine.Hardware().InterruptCommands().empty());
        bool apicOff = strstr(option, "apic") != nullptr;
        EXPECT_EQ(gKernelArgs.apic_physical, apicOff ? 0u : 0xfee00000u);
        EXPECT_EQ(gKernelArgs.apic_time_conversion_factor == 0, apicOff);
    }
}

// The APIC timer counts while the hand-off goes on: its rate is exact to a
// hundredth of a percent, and the wait only makes up what is missing of a
// millisecond. A timer that ran out measured nothing.
TEST(ApicTimerCalibration, CountsWhileTheHandOffGoesOn)
{
    struct Case {
        uint64_t tsc_hz;
        uint64_t apic_timer_hz;
        uint64_t hand_off_microseconds;
        bool runs_out;
    };
    for (const Case& test : {Case{2400000000ULL, 1000000000ULL, 0, false},
                             Case{3700000000ULL, 100000000ULL, 400, false},
                             Case{1000000000ULL, 25000000ULL, 3000, false},
                             Case{2400000000ULL, 1000000000ULL, 5000000, true}}) {
        SCOPED_TRACE(testing::Message()
                     << test.tsc_hz << " Hz counter, " << test.apic_timer_hz << " Hz timer, "
                     << test.hand_off_microseconds << " us in between");
        sim::MachineOptions options;
        options.pc.tsc_hz = test.tsc_hz;
        options.pc.apic_timer_hz = test.apic_timer_hz;
        sim::Machine machine(options);
        start_machine();

        smp_init_other_cpus();
        kBootServices->Stall(test.hand_off_microseconds);
        uint64_t before = machine.Hardware().Nanoseconds();
        smp_finish_apic_timer_calibration();
        double waited = (machine.Hardware().Nanoseconds() - before) / 1e3;

        if (test.runs_out) {
            EXPECT_EQ(gKernelArgs.apic_time_conversion_factor, 0u);
            EXPECT_NE(test::loader_log().find("smp: the APIC timer could not be calibrated\n"),
                      std::string::npos);
            continue;
        }
        EXPECT_NEAR((double)gKernelArgs.apic_time_conversion_factor, (double)test.apic_timer_hz,
                    test.apic_timer_hz * 1e-4);
        double missing =
            test.hand_off_microseconds < 1000 ? 1000.0 - test.hand_off_microseconds : 0;
        EXPECT_NEAR(waited, missing, 20);
    }
}

// The start-up code and its arguments are written below 1 MiB only when
// there are processors to start.
TEST(HandOff, ALoneProcessorLeavesTheStartUpPagesAlone)
{
    for (const char* settings : {"", "disable_smp true"}) {
        SCOPED_TRACE(settings);
        sim::MachineOptions options;
        options.pc.processors = processors(*settings != 0 ? 4 : 1);
        sim::Machine machine(options);
        start_machine();
        if (*settings != 0)
            ASSERT_EQ(add_safe_mode_settings(settings), STATUS_OK);
        uint8_t* pages = machine.Hardware().LowMemory() + 0x8000;
        memset(pages, 0xa5, 0x2000);

        hand_off();

        EXPECT_EQ(gKernelArgs.num_cpus, 1u);
        std::vector<uint8_t> expected(0x2000, 0xa5);
        EXPECT_EQ(std::vector<uint8_t>(pages, pages + 0x2000), expected);
    }
}

TEST(HandOff, WithoutMadtOneProcessorAndNoInterruptControllers)
{
    sim::MachineOptions options;
    options.pc.madt = false;
    sim::Machine machine(options);
    start_machine();
    sim::KernelEntry boot = hand_off();

    EXPECT_EQ(gKernelArgs.num_cpus, 1u);
    EXPECT_EQ(gKernelArgs.apic_physical, 0u);
    EXPECT_EQ((uint64_t)gKernelArgs.apic.Get(), 0u);
    EXPECT_EQ(boot.stack_top, stack_top(0));
}

TEST(HandOff, UnknownKernelClassPanics)
{
    sim::Machine machine;
    machine.StartPlatform();
    start_machine();
    ((preloaded_image*)gKernelArgs.kernel_image.Pointer())->elf_class = 7;
    try {
        platform_start_kernel();
        FAIL() << "no panic";
    } catch (const sim::KernelEntered&) {
        FAIL() << "entered the kernel";
    } catch (const sim::MachineHalted&) {
    }
    EXPECT_NE(machine.Console().Text().find("Unknown kernel format! Not 32-bit or 64-bit!"),
              std::string::npos);
}

// Memory that runs out before the hand-off: the stacks' allocations stop
// with their messages on the screen.
TEST(HandOff, NoMemoryForTheStacksIsFatal)
{
    const struct {
        int processors;
        const char* message;
    } kCases[] = {
        {4, "Unable to allocate AP stack"},
        {1, "Unabled to allocate a stack"},
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(test.message);
        sim::MachineOptions options;
        options.pc.processors = processors(test.processors);
        sim::Machine machine(options);
        start_machine();
        efi_physical_address address;
        ASSERT_EQ(machine.Memory().AllocatePages(AllocateAnyPages, EfiBootServicesData,
                                                 machine.Memory().FreePageCount(), &address),
                  EFI_SUCCESS);
        EXPECT_NE(test::panic_text(machine, [] { platform_start_kernel(); }).find(test.message),
                  std::string::npos);
    }
}

TEST(Hpet, AddressFromTheTableMappedForTheKernel)
{
    sim::MachineOptions options;
    options.pc.hpet_address = 0xfed40000;
    sim::Machine machine(options);
    clear_kernel_args();
    acpi_init();
    hpet_init();
    EXPECT_EQ(gKernelArgs.hpet_physical, 0xfed40000u);
    EXPECT_EQ((uint64_t)gKernelArgs.hpet.Get(), 0xfed40000u);
    bool recorded = false;
    for (uint32_t i = 0; i < gKernelArgs.physical_allocated_count; i++)
        recorded |= gKernelArgs.physical_allocated[i].start == 0xfed40000u;
    EXPECT_TRUE(recorded);
}

TEST(Hpet, NoneWithoutTable)
{
    sim::MachineOptions options;
    options.pc.hpet = false;
    sim::Machine machine(options);
    clear_kernel_args();
    acpi_init();
    hpet_init();
    EXPECT_EQ(gKernelArgs.hpet_physical, 0u);
    EXPECT_EQ((uint64_t)gKernelArgs.hpet.Get(), 0u);
}

// A processor that does not start from the first attempt: the loader sends
// INIT and STARTUP again and it starts; failing every attempt, it is left
// out. Its STARTUPs can be lost while it waits, or it can take a STARTUP the
// firmware left pending as soon as INIT resets it, run elsewhere and ignore
// the loader's until the next INIT: every attempt begins with INIT.
TEST(HandOff, ProcessorThatDoesNotStartIsStartedAgain)
{
    const struct {
        unsigned lostStartups;
        unsigned staleStartupInits;
        uint32_t cpus;
        size_t commands;
    } kCases[] = {
        {2, 0, 2, 8},  // the first attempt's two STARTUPs lost
        {4, 0, 2, 12}, // two attempts'
        {6, 0, 1, 14}, // all three, then INIT back to waiting
        {0, 1, 2, 8},  // the first INIT followed by a stale STARTUP
        {0, 2, 2, 12}, // two
        {0, 3, 1, 14}, // every attempt's
    };
    for (const auto& test : kCases) {
        SCOPED_TRACE(testing::Message()
                     << "lost " << test.lostStartups << ", stale " << test.staleStartupInits);
        sim::MachineOptions options;
        options.pc.processors = processors(2);
        options.pc.lost_startups = test.lostStartups;
        options.pc.inits_with_stale_startup = test.staleStartupInits;
        sim::Machine machine(options);
        machine.StartPlatform();
        start_machine();

        hand_off();

        EXPECT_EQ(gKernelArgs.num_cpus, test.cpus);
        EXPECT_EQ(machine.Hardware().Started().size(), test.cpus - 1);
        const std::vector<sim::InterruptCommand>& commands = machine.Hardware().InterruptCommands();
        ASSERT_EQ(commands.size(), test.commands);
        for (size_t i = 0; i + 2 <= commands.size(); i += 4) {
            EXPECT_EQ(commands[i].low, 0xc500u) << i;
            EXPECT_EQ(commands[i + 1].low, 0x8500u) << i;
        }
        EXPECT_NE(test::loader_log().find("smp: processor 1 (APIC id 2) did not start, sending "
                                          "INIT and STARTUP again\n"),
                  std::string::npos);
        EXPECT_EQ(gKernelArgs.cpu_kernel_stacks[1].size != 0, test.cpus == 2);
    }
}

// A table that lists a processor the machine does not have: the loader
// gives up on it after three attempts, puts it back to waiting and boots
// with the processors before it; the ones after it are not started, and the
// record holds no stack, APIC id or version for any processor left out.
TEST(HandOff, ProcessorThatNeverStartsIsLeftOut)
{
    for (uint32_t missing : {1u, 2u}) {
        SCOPED_TRACE(missing);
        sim::MachineOptions options;
        options.pc.processors = processors(4);
        sim::Machine machine(options);
        machine.Acpi().madt[44 + 8 * missing + 3] = 9;
        sim::fix_acpi_checksum(machine.Acpi().madt);
        machine.StartPlatform();
        start_machine();
        ASSERT_EQ(gKernelArgs.num_cpus, 4u);

        sim::KernelEntry boot = hand_off();

        EXPECT_EQ(boot.cpu_index, 0u);
        EXPECT_EQ(gKernelArgs.num_cpus, missing);
        EXPECT_EQ(machine.Hardware().Started().size(), missing - 1);
        char line[80];
        snprintf(line, sizeof(line),
                 "smp: processor %u (APIC id 9) did not start, booting with %u\n", missing,
                 missing);
        EXPECT_NE(test::loader_log().find(line), std::string::npos);
        std::vector<sim::InterruptCommand> expected;
        for (uint32_t i = 1; i < missing; i++) {
            for (uint32_t low : {0xc500u, 0x8500u, 0x8609u, 0x8609u})
                expected.push_back({(i * 2) << 24, low});
        }
        // Three attempts, then INIT back to waiting.
        for (int attempt = 0; attempt < 3; attempt++) {
            for (uint32_t low : {0xc500u, 0x8500u, 0x8609u, 0x8609u})
                expected.push_back({9u << 24, low});
        }
        for (uint32_t low : {0xc500u, 0x8500u})
            expected.push_back({9u << 24, low});
        EXPECT_EQ(machine.Hardware().InterruptCommands(), expected);

        for (uint32_t i = 0; i < 4; i++) {
            SCOPED_TRACE(i);
            bool kept = i < missing;
            EXPECT_EQ(uint64_t(gKernelArgs.cpu_kernel_stacks[i].size), kept ? 0x5000u : 0u);
            EXPECT_EQ(uint64_t(gKernelArgs.cpu_kernel_stacks[i].start) != 0, kept);
            EXPECT_EQ(uint32_t(gKernelArgs.cpu_apic_id[i]), kept ? i * 2 : 0u);
            EXPECT_EQ(uint32_t(gKernelArgs.cpu_apic_version[i]), kept ? 0x10u : 0u);
        }
        if (missing > 1)
            EXPECT_EQ(machine.Hardware().Started()[0].entry.stack_top, stack_top(1));
    }
}
