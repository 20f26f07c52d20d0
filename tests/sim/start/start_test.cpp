// The loader's start on the simulated firmware: efi_main brings up the
// console and the serial line, reads the boot keys, and runs the boot
// sequence, which on a disk without a boot volume ends there.
#include <gtest/gtest.h>

#include <string.h>

#include "firmware/Machine.h"
#include "host/HostPartitionContents.h"
#include "host/HostUserMenu.h"
#include "loader/kernel_args.h"
#include "loader/mounting.h"
#include "loader/platform.h"
#include "platform/efi/start.h"
#include "support/TestSupport.h"

namespace
{

const char kWelcome[] = "Welcome to the Orvia boot loader!\r\n";
const char kDecompression[] =
    "decompression check: zlib inflate ok, zstd decompress ok (40-byte text)\r\n";

status_t fail_menu(BootVolume&, PathBlocklist&)
{
    return STATUS_UNSUPPORTED;
}

// A disk without a boot volume: the boot sequence finds none, the boot menu
// (here one that fails at once) chooses none, and efi_main returns to the
// firmware.
void add_blank_disk(sim::Machine& machine, const test::TempDir& dir)
{
    const std::string image = dir / "blank.img";
    ASSERT_TRUE(test::run("truncate -s 1M " + image));
    machine.GetDisks().Add(sim::DiskOptions{image});
    host::set_user_menu_hook(fail_menu);
}

} // namespace

TEST(Start, BootsToTheWelcomeLineAndReturnsToTheFirmware)
{
    sim::Machine machine;
    test::TempDir dir;
    add_blank_disk(machine, dir);
    memset(&gKernelArgs, 0xff, sizeof(gKernelArgs));
    // The range lists start empty, as in the loaded image; the device
    // ranges of the timers and interrupt controllers go there.
    gKernelArgs.physical_allocated_count = 0;
    gKernelArgs.virtual_allocated_count = 0;
    gKernelArgs.kernel_args_range_count = 0;
    gKernelArgs.physical_memory_count = 0;

    EXPECT_EQ(efi_main(machine.GetFirmware().ImageHandle(), machine.GetFirmware().SystemTable()),
              EFI_SUCCESS);

    const std::string& serial = machine.Serial();
    const size_t welcome = serial.find(kWelcome);
    ASSERT_NE(welcome, std::string::npos) << serial;
    EXPECT_NE(serial.find(kDecompression, welcome), std::string::npos) << serial;

    size_t logSize = 0;
    const char* log = platform_debug_get_log_buffer(&logSize);
    EXPECT_NE(strstr(log, "Welcome to the Orvia boot loader!\n"), nullptr);

    // Copies: the record is packed, its fields cannot be bound to references.
    EXPECT_EQ(uint32(gKernelArgs.num_cpus), 1u);
    EXPECT_EQ(uint32(gKernelArgs.platform_flags), 0u);
    EXPECT_EQ(uint32(gKernelArgs.debug_syslog_enabled), 1u);
    EXPECT_EQ(uint32(gKernelArgs.save_previous_syslog), 1u);
    EXPECT_EQ(platform_boot_options(), 0u);
    // The loader's lists hold the machine's disk; the next boot in this
    // process starts without it.
    mounting_reset_state();
    release_partition_contents();
}

TEST(Start, KeepsTheBootKeyHeldAtStart)
{
    {
        sim::Machine machine;
        test::TempDir dir;
        add_blank_disk(machine, dir);
        machine.Console().PushKey(u' ');

        efi_main(machine.GetFirmware().ImageHandle(), machine.GetFirmware().SystemTable());

        EXPECT_EQ(platform_boot_options(), (uint32)BOOT_OPTION_SHOW_MENU);
        mounting_reset_state();
        release_partition_contents();
    }
    // Every machine starts without them.
    sim::Machine machine;
    EXPECT_EQ(platform_boot_options(), 0u);
}

TEST(Start, StopsWhenTheHeapCannotBeHad)
{
    // Too little memory for the heap's region.
    sim::MachineOptions options;
    options.memory_size = 16 << 20;
    sim::Machine machine(options);

    EXPECT_THROW(efi_main(machine.GetFirmware().ImageHandle(), machine.GetFirmware().SystemTable()),
                 sim::MachineHalted);

    const std::string screen = machine.Console().Text();
    EXPECT_NE(screen.find("*** PANIC ***"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Could not initialize heap!"), std::string::npos) << screen;
    EXPECT_EQ(machine.Serial().find("Welcome"), std::string::npos);
}
