/*
 * Checks where dprintf text goes: into a fixed-size log buffer and, while the serial line is
 * enabled, out of the simulated serial port. The cases write through dprintf, then compare the
 * stored log with machine.Serial(), because the two part ways once the buffer is full or the line
 * is off. Building a sim::Machine empties the log, so a case starts clean without clearing it. The
 * last case follows the log into gKernelArgs, which is global and has to be zeroed by hand.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "firmware/Machine.h"
#include "loader/debug.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/serial.h"
#include "support/LoaderLog.h"

namespace
{

const size_t kLogSize = 16384;

} // namespace

TEST(DebugLog, ReportsItsCapacityEvenWhenEmpty)
{
    sim::Machine machine;
    size_t size = 0;
    const char* buffer = platform_debug_get_log_buffer(&size);
    EXPECT_EQ(size, kLogSize);
    EXPECT_EQ(buffer[0], '\0');
    // The size pointer is optional: with NULL the call still returns the same buffer.
    EXPECT_EQ(platform_debug_get_log_buffer(NULL), buffer);
}

TEST(DebugLog, StoresWholeMessagesOnlyButSendsAll)
{
    sim::Machine machine;
    machine.StartPlatform();

    // 500 stays below the 511-character cut, so a filler is stored whole. The loop stops at 32
    // fillers, used = 16000, which leaves room = 384; even the 385-byte message is then too short
    // to be cut.
    std::string filler(500, 'f');
    size_t used = 0;
    while (used + filler.size() <= kLogSize - 100) {
        dprintf("%s", filler.c_str());
        used += filler.size();
    }
    size_t room = kLogSize - used;
    std::string exact(room, 'e');
    std::string tooLong(room + 1, 't');

    // One byte too many: not stored at all, yet sent.
    dprintf("%s", tooLong.c_str());
    EXPECT_EQ(test::loader_log().size(), used);
    EXPECT_EQ(machine.Serial().substr(machine.Serial().size() - tooLong.size()), tooLong);

    // Exactly the room left: stored, filling the buffer to the last byte.
    dprintf("%s", exact.c_str());
    EXPECT_EQ(test::loader_log().size(), kLogSize);
    EXPECT_EQ(test::loader_log().substr(used), exact);

    dprintf("x");
    EXPECT_EQ(test::loader_log().size(), kLogSize);
    EXPECT_EQ(machine.Serial().back(), 'x');
}

TEST(DebugLog, LongMessagesAreCutAt511Characters)
{
    sim::Machine machine;
    machine.StartPlatform();
    std::string text(700, 'a');
    // The cut comes after formatting and before both outputs, so the '!' at position 701 reaches
    // neither of them.
    dprintf("%s!", text.c_str());
    EXPECT_EQ(test::loader_log(), std::string(511, 'a'));
    EXPECT_EQ(machine.Serial(), std::string(511, 'a'));
}

TEST(DebugLog, EmptyMessageChangesNothing)
{
    sim::Machine machine;
    machine.StartPlatform();
    dprintf("%s", "");
    EXPECT_EQ(test::loader_log(), "");
    EXPECT_EQ(machine.Serial(), "");
}

TEST(DebugLog, FillsWithTheSerialLineOff)
{
    sim::Machine machine;
    machine.StartPlatform();
    // Has to follow StartPlatform, which leaves the line enabled.
    serial_disable();
    dprintf("quiet %d\n", 1);
    EXPECT_EQ(test::loader_log(), "quiet 1\n");
    EXPECT_EQ(machine.Serial(), "");
    EXPECT_EQ(machine.Console().Text(), "");
}

TEST(DebugLog, WorksWithoutAMachine)
{
    {
        // Built and destroyed first, so the log is empty and no machine exists when dprintf runs.
        sim::Machine machine;
    }
    dprintf("alone\n");
    EXPECT_EQ(test::loader_log(), "alone\n");
    sim::Machine fresh;
    EXPECT_EQ(test::loader_log(), "");
}

TEST(DebugLog, CleanupHandsTheLogToTheKernel)
{
    sim::Machine machine;
    machine.StartPlatform();
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
    gKernelArgs.debug_syslog_enabled = 1;
    dprintf("first\n");
    dprintf("second\n");

    debug_cleanup();
    // Copies: the fields are unaligned in the packed record.
    uint8 syslogEnabled = gKernelArgs.debug_syslog_enabled;
    uint32 logSize = gKernelArgs.debug_log_size;
    EXPECT_EQ(syslogEnabled, 0);
    ASSERT_NE(gKernelArgs.debug_log.Pointer(), nullptr);
    // 6 bytes of "first\n" and 7 of "second\n"; no terminator is counted.
    EXPECT_EQ(logSize, 13u);
    EXPECT_EQ(std::string(gKernelArgs.debug_log.Pointer(), 13), "first\nsecond\n");
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
}
