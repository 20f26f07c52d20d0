#include <gtest/gtest.h>

#include "firmware/Machine.h"
#include "loader/console.h"
#include "loader/debug.h"
#include "loader/platform.h"

TEST(Panic, StopsWithTheMessageOnTheTextScreen)
{
    sim::Machine machine;
    machine.StartPlatform();
    dprintf("before\n");
    std::string serialBefore = machine.Serial();

    EXPECT_THROW(panic("disk %d is gone\n", 3), sim::MachineHalted);

    EXPECT_EQ(machine.Console().Text(), "*** PANIC ***\ndisk 3 is gone");
    // The message stays off the debug outputs.
    EXPECT_EQ(machine.Serial(), serialBefore);
    EXPECT_STREQ(platform_debug_get_log_buffer(NULL), "before\n");
    // It waited a minute of stalls before the machine gave up on it.
    EXPECT_GE(machine.ClockMicroseconds(), 60000000u);
}

TEST(Panic, HaltReasonIsStalled)
{
    sim::Machine machine;
    machine.StartPlatform();
    try {
        panic("x");
        FAIL();
    } catch (const sim::MachineHalted& halted) {
        EXPECT_EQ(halted.reason, "stalled");
    }
}
