/*
 * Checks the serial output on both of its paths, the firmware's serial protocol and, after
 * serial_switch_to_legacy, direct writes to the UART ports. Text passes the enabled flag first,
 * then the line end conversion, then whichever path is active. machine.Serial() collects the bytes
 * of both paths in one string, so a case can follow text across the switch.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "firmware/Machine.h"
#include "loader/debug.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "platform/efi/serial.h"

TEST(Serial, InitSetsTheLineParameters)
{
    sim::Machine machine;
    // Every value differs from the one expected below, so serial_init must have set them all.
    machine.SerialPort().SetAttributes(9600, 16, 5, EvenParity, 7, TwoStopBits);
    serial_init();
    const efi_serial_io_mode& mode = machine.SerialPort().Mode();
    EXPECT_EQ(mode.BaudRate, 115200u);
    EXPECT_EQ(mode.Parity, (uint32)NoParity);
    EXPECT_EQ(mode.DataBits, 8u);
    EXPECT_EQ(mode.StopBits, (uint32)OneStopBit);
    // Zero asks for the firmware's default.
    EXPECT_EQ(mode.ReceiveFifoDepth, 1u);
    EXPECT_EQ(mode.Timeout, 1000000u);
}

namespace
{

struct LineCase {
    std::string input;
    std::string sent;
};

class SerialLineEnds : public testing::TestWithParam<LineCase>
{
};

} // namespace

// Carriage returns in the input are dropped and one is put before each line feed. That is why
// "\r\n" does not become "\r\r\n" and "\r\r" sends nothing.
TEST_P(SerialLineEnds, LineFeedBecomesCarriageReturnLineFeed)
{
    sim::Machine machine;
    machine.StartPlatform();
    serial_puts(GetParam().input.data(), GetParam().input.size());
    EXPECT_EQ(machine.Serial(), GetParam().sent);
}

// The last case needs its explicit length, as the literal alone would end at the zero byte.
// serial_puts goes by length too and sends that byte.
INSTANTIATE_TEST_SUITE_P(Cases, SerialLineEnds,
                         testing::Values(LineCase{"a\nb", "a\r\nb"}, LineCase{"a\r\nb", "a\r\nb"},
                                         LineCase{"\r\r", ""}, LineCase{"\n\n", "\r\n\r\n"},
                                         LineCase{std::string("a\0b", 3), std::string("a\0b", 3)}));

TEST(Serial, NothingGoesOutUntilEnabled)
{
    sim::Machine machine;
    // Sets the line up but does not enable it: "early" is dropped, not held back for later.
    serial_init();
    serial_puts("early", 5);
    serial_enable();
    serial_puts("late", 4);
    serial_disable();
    serial_puts("off", 3);
    EXPECT_EQ(machine.Serial(), "late");
}

TEST(Serial, WithoutAFirmwareProtocolOnlyTheLogKeepsText)
{
    sim::Machine machine({.serial = false});
    machine.StartPlatform();
    dprintf("kept\n");
    EXPECT_EQ(machine.Serial(), "");
    EXPECT_STREQ(platform_debug_get_log_buffer(NULL), "kept\n");
}

TEST(Serial, LegacySwitchProgramsTheUartAndSendsThere)
{
    sim::Machine machine;
    machine.StartPlatform();
    // Filled with ones, so the three zero entries below must have been written by the switch.
    memset(gKernelArgs.serial_ports, 0xff, sizeof(gKernelArgs.serial_ports));
    dprintf("efi\n");

    serial_switch_to_legacy();
    const uint16 ports[4] = {0x3f8, 0, 0, 0};
    EXPECT_EQ(memcmp(gKernelArgs.serial_ports, ports, sizeof(ports)), 0);
    // On a 16550 UART, 0x80 in the line control register (base + 3) turns the first two ports into
    // the baud divisor, here 1. Writing 0x03 last selects 8 data bits and turns them back into
    // data ports, so the order matters.
    std::vector<sim::PortWrite> programmed = {
        {0x3fb, 0x80}, {0x3f8, 0x01}, {0x3f9, 0x00}, {0x3fb, 0x03}};
    EXPECT_EQ(machine.Ports().PortWrites(), programmed);

    // Each byte waits for the transmit register, pausing while it is busy.
    machine.Ports().SetTransmitterBusyReads(2);
    dprintf("uart\n");
    EXPECT_EQ(machine.Serial(), "efi\r\nuart\r\n");
    // "uart\n" is five characters but six bytes with the added carriage return.
    EXPECT_EQ(machine.Ports().PortWrites().size(), programmed.size() + 6);
    EXPECT_EQ(machine.Ports().PortWrites()[4], (sim::PortWrite{0x3f8, 'u'}));
    // The first byte finds the register empty; the five after it wait twice.
    EXPECT_EQ(machine.Ports().Pauses(), 10u);

    // The enabled flag still rules the legacy path.
    serial_disable();
    dprintf("off");
    EXPECT_EQ(machine.Serial(), "efi\r\nuart\r\n");
    // gKernelArgs outlives the machine, so the ports are cleared for later tests.
    memset(gKernelArgs.serial_ports, 0, sizeof(gKernelArgs.serial_ports));
}
