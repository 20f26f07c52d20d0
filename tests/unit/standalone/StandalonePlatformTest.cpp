// The core's hooks in a program that runs no machine.
#include <gtest/gtest.h>

#include <string.h>

#include "loader/platform.h"

TEST(StandalonePlatform, RegionsAreWritableHostPagesUntilFreed)
{
    void* address = nullptr;
    const size_t size = 3 * 4096 + 100;
    ASSERT_EQ(platform_allocate_region(&address, size, B_READ_AREA | B_WRITE_AREA, false),
              STATUS_OK);
    ASSERT_NE(address, nullptr);
    memset(address, 0xa5, size);
    EXPECT_EQ(static_cast<unsigned char*>(address)[size - 1], 0xa5);
    EXPECT_EQ(platform_free_region(address, size), STATUS_OK);
}

TEST(StandalonePlatform, RefusesAnAddressOfTheCallersChoice)
{
    void* address = reinterpret_cast<void*>(0x80000000);
    EXPECT_EQ(platform_allocate_region(&address, 4096, B_READ_AREA | B_WRITE_AREA, true),
              STATUS_NOT_ALLOWED);
    EXPECT_EQ(address, reinterpret_cast<void*>(0x80000000));
}

TEST(StandalonePlatform, FreeingWhatIsNoRegionFails)
{
    // munmap refuses an address that is not page-aligned.
    alignas(4096) static char page[8192];
    EXPECT_EQ(platform_free_region(page + 1, 4096), STATUS_BAD_VALUE);
}
