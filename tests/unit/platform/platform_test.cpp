/*
 * Checks two loader globals: the processor count that cpu_init sets and the boot options that
 * platform_boot_options reports.
 */
#include <gtest/gtest.h>

#include "firmware/Machine.h"
#include "loader/console.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "platform/efi/efi_platform.h"

TEST(Platform, CpuInitCountsTheBootProcessor)
{
    // A leftover value: counting up from it would give 8, so cpu_init has to overwrite it.
    gKernelArgs.num_cpus = 7;
    EXPECT_EQ(cpu_init(), STATUS_OK);
    uint32 count = gKernelArgs.num_cpus;
    EXPECT_EQ(count, 1u);
}

TEST(Platform, BootOptionsAreThoseFoundAtStart)
{
    {
        sim::Machine machine;
        machine.Console().PushKey(0, SCAN_ESC);
        sBootOptions = console_check_boot_keys();
        EXPECT_EQ(platform_boot_options(), (uint32)BOOT_OPTION_TEXT_CONSOLE);
    }
    // Every machine starts without them.
    sim::Machine machine;
    EXPECT_EQ(platform_boot_options(), 0u);
}
