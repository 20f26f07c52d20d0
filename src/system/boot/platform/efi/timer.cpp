// The time-stamp counter's rate, measured against channel 2 of the PC
// interval timer (1193181 counts per second) with its gate opened through
// port 0x61.
#include "platform/efi/timer.h"

#include "loader/boot_state.h"
#include "loader/debug.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "platform/efi/arch/x86_64/cpu.h"
#include "platform/efi/arch/x86_64/processor.h"
#include "platform/efi/firmware_calls.h"

uint32 gTimeConversionFactor = 0;

namespace
{

const uint16 kPitChannel2 = 0x42;
const uint16 kPitCommand = 0x43;
const uint16 kPitGate = 0x61;
const uint8 kGateOpen = 0x01;
const uint8 kSpeakerOn = 0x02;
// Channel 2, low byte then high byte, mode 0 (interrupt on terminal count).
const uint8 kChannel2Mode0 = 0xb0;
// Latches channel 2's count for reading.
const uint8 kChannel2Latch = 0x80;
const uint64 kPitFrequency = 1193181;
const int kMaxAttempts = 20;
const uint64 kStallMicroseconds = 10000;

struct rate_sample {
    uint64 ticks;
    uint32 counts;
};

uint16 read_channel2()
{
    arch_io_write8(kPitCommand, kChannel2Latch);
    uint8 low = arch_io_read8(kPitChannel2);
    uint8 high = arch_io_read8(kPitChannel2);
    return (uint16)(high << 8 | low);
}

// The thresholds the count's high byte falls to from 0xff for the quick, the
// medium and the slow rate, all timed from the same start.
const uint8 kThresholds[] = {0xe0, 0xc0, 0x80};
// A pass of 0x100 counts (a fifth of a millisecond), not timed: the first run
// of the code is slower (cold caches, or an emulator translating it), which
// would delay the counter's first reading after its count.
const uint8 kWarmUpThresholds[] = {0xfe, 0xfe, 0xfe};
// A counting timer changes its count every 0.84 microseconds, long before
// this many reads of the same count; one whose clock is gated off never does.
const uint32 kMostReadsOfOneCount = 0x10000;

struct countdown_rates {
    rate_sample quick;
    rate_sample medium;
    rate_sample slow;
};

// Reads the count until its high byte lies in [lowest, highest], and the
// counter right after the count that does, with the same steps between the
// two for every reading: false when the count stops changing.
bool wait_for_count(uint8 lowest, uint8 highest, uint16& count, uint64& ticks)
{
    uint16 previous = 0;
    uint32 reads = 0;
    while (true) {
        count = read_channel2();
        if ((count >> 8) >= lowest && (count >> 8) <= highest) {
            ticks = arch_cpu_read_tsc();
            return true;
        }
        reads = count == previous ? reads + 1 : 0;
        if (reads == kMostReadsOfOneCount)
            return false;
        previous = count;
    }
}

// Counter ticks over timer counts while the count's high byte falls from 0xff
// to each of the three thresholds, all in one countdown: the slow rate's run
// includes the other two, so taking them from separate runs would only add
// their time. False when the timer does not count.
bool measure(const uint8 thresholds[3], countdown_rates& rates)
{
    arch_io_write8(kPitCommand, kChannel2Mode0);
    arch_io_write8(kPitChannel2, 0xff);
    arch_io_write8(kPitChannel2, 0xff);

    uint16 startCount;
    uint64 startTicks;
    if (!wait_for_count(0xff, 0xff, startCount, startTicks))
        return false;
    rate_sample* samples[] = {&rates.quick, &rates.medium, &rates.slow};
    for (int i = 0; i < 3; i++) {
        uint16 count;
        uint64 ticks;
        if (!wait_for_count(0, thresholds[i], count, ticks))
            return false;
        *samples[i] = {ticks - startTicks, (uint32)(startCount - count)};
    }
    return true;
}

// Whether two rates agree within 1 %: a.ticks/a.counts over b.ticks/b.counts
// in [0.99, 1.01], compared without division.
bool rates_agree(const rate_sample& a, const rate_sample& b)
{
    unsigned __int128 left = (unsigned __int128)a.ticks * b.counts * 100;
    unsigned __int128 right = (unsigned __int128)b.ticks * a.counts;
    return left >= right * 99 && left <= right * 101;
}

} // namespace

void calculate_cpu_conversion_factor()
{
    uint8 gate = arch_io_read8(kPitGate);
    arch_io_write8(kPitGate, (uint8)((gate & ~kSpeakerOn) | kGateOpen));

    // The quick and medium rates must agree, then the medium and the slow
    // one; a check that fails repeats the countdown.
    countdown_rates rates = {};
    bool counting = measure(kWarmUpThresholds, rates);
    int quickAttempts = 0;
    do {
        counting = counting && measure(kThresholds, rates);
        quickAttempts++;
    } while (counting && !rates_agree(rates.quick, rates.medium) && quickAttempts < kMaxAttempts);

    int slowAttempts = 1;
    while (counting && !rates_agree(rates.medium, rates.slow) && slowAttempts < kMaxAttempts) {
        counting = measure(kThresholds, rates);
        slowAttempts++;
    }
    uint64 ticks = rates.slow.ticks;
    double microseconds = (double)rates.slow.counts * 1000000.0 / (double)kPitFrequency;
    if (counting && quickAttempts > 1)
        dprintf("needed %u quick samples for TSC calibration\n", quickAttempts);
    if (counting && slowAttempts > 1)
        dprintf("needed %u slow samples for TSC calibration\n", slowAttempts);
    if (!counting) {
        // Its clock gated off, or no timer at all: the firmware's stall is
        // kept by some other timer of the machine.
        dprintf("timer: the interval timer does not count, timing against the firmware\n");
        uint64 start = arch_cpu_read_tsc();
        firmware_stall(kStallMicroseconds);
        ticks = arch_cpu_read_tsc() - start;
        microseconds = (double)kStallMicroseconds;
    }

    // A counter that did not move leaves the factor 0 rather than dividing
    // by zero.
    if (ticks != 0 && microseconds > 0) {
        gTimeConversionFactor = (uint32)(microseconds * 4294967296.0 / (double)ticks);
        gKernelArgs.cpu_clock_speed = (uint64)((double)ticks * 1000000.0 / microseconds);
    } else
        dprintf("timer: the time-stamp counter did not advance\n");
    gKernelArgs.time_conversion_factor = gTimeConversionFactor;

    arch_io_write8(kPitGate, (uint8)(arch_io_read8(kPitGate) & ~kGateOpen));
}

uint64 platform_clock_ticks()
{
    return arch_cpu_read_tsc();
}

bigtime_t platform_ticks_to_microseconds(uint64 ticks)
{
    uint64 factor = gTimeConversionFactor;
    return (bigtime_t)((ticks >> 32) * factor + (((ticks & 0xffffffff) * factor) >> 32));
}

bigtime_t system_time()
{
    return platform_ticks_to_microseconds(arch_cpu_read_tsc());
}

void spin(bigtime_t microseconds)
{
    bigtime_t start = system_time();
    while (system_time() - start < microseconds)
        arch_cpu_pause();
}

void timer_init()
{
    calculate_cpu_conversion_factor();
    hpet_init();
}

namespace
{

void reset_state()
{
    gTimeConversionFactor = 0;
}

BootStateReset sStateReset(reset_state);

} // namespace
