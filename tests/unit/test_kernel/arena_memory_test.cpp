#include <gtest/gtest.h>

#include <string.h>

#include "firmware/Machine.h"
#include "host/ArenaMemory.h"

namespace
{

TEST(ArenaMemory, ReadsTheSimulatedMachinesPages)
{
    sim::Machine machine;
    sim::Arena& arena = machine.Memory();
    efi_physical_address page = 0;
    ASSERT_EQ(arena.AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &page), EFI_SUCCESS);
    memcpy((void*)(addr_t)page, "handed over", 12);

    test_kernel::ArenaMemory memory(arena);
    char text[12] = {};
    ASSERT_TRUE(memory.Read(page, text, sizeof(text)));
    EXPECT_STREQ(text, "handed over");
    EXPECT_FALSE(memory.Read(arena.Base() + arena.Size() - 4, text, 8));
    EXPECT_FALSE(memory.Read(arena.Base() - 8, text, 8));

    // The first MiB, page 0 included, is the machine's low memory, mapped
    // as on a PC.
    memcpy(machine.Hardware().LowMemory(), "page zero", 10);
    memcpy(machine.Hardware().LowMemory() + 0xffff8, "lastmib", 8);
    ASSERT_TRUE(memory.Read(0, text, 10));
    EXPECT_STREQ(text, "page zero");
    ASSERT_TRUE(memory.Read(0xffff8, text, 8));
    EXPECT_STREQ(text, "lastmib");
    EXPECT_FALSE(memory.Read(0xffff8, text, 9));
}

} // namespace
