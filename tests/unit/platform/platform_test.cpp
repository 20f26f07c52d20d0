#include <gtest/gtest.h>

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
