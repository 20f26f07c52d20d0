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

struct countdown_rates {
    rate_sample quick;
    rate_sample medium;
    rate_sample slow;
};

// Counter ticks over timer counts while the count's high byte falls from 0xff
// to each of the three thresholds, all in one countdown: the slow rate's run
// includes the other two, so taking them from separate runs would only add
// their time.
countdown_rates measure(const uint8 thresholds[3])
{
    arch_io_write8(kPitCommand, kChannel2Mode0);
    arch_io_write8(kPitChannel2, 0xff);
    arch_io_write8(kPitChannel2, 0xff);

    // The counter is read with each count rather than after the loop, so
    // that no branch comes between the two.
    uint16 startCount;
    uint64 startTicks;
    do {
        startCount = read_channel2();
        startTicks = arch_cpu_read_tsc();
    } while ((startCount >> 8) != 0xff);

    countdown_rates rates;
    rate_sample* samples[] = {&rates.quick, &rates.medium, &rates.slow};
    for (int i = 0; i < 3; i++) {
        uint16 count;
        do
            count = read_channel2();
        while ((count >> 8) > thresholds[i]);
        *samples[i] = {arch_cpu_read_tsc() - startTicks, (uint32)(startCount - count)};
    }
    return rates;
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
    countdown_rates rates;
    int quickAttempts = 0;
    measure(kWarmUpThresholds);
    do {
        rates = measure(kThresholds);
        quickAttempts++;
    } while (!rates_agree(rates.quick, rates.medium) && quickAttempts < kMaxAttempts);

    int slowAttempts = 1;
    while (!rates_agree(rates.medium, rates.slow) && slowAttempts < kMaxAttempts) {
        rates = measure(kThresholds);
        slowAttempts++;
    }
    const rate_sample& slow = rates.slow;

    if (quickAttempts > 1)
        dprintf("needed %u quick samples for TSC calibration\n", quickAttempts);
    if (slowAttempts > 1)
        dprintf("needed %u slow samples for TSC calibration\n", slowAttempts);

    // A counter that did not move leaves the factor 0 rather than dividing
    // by zero.
    if (slow.ticks != 0 && slow.counts != 0) {
        // In double precision: the 32.32 numerator does not fit 64 bits.
        double factor = (double)slow.counts * 1000000.0 * 4294967296.0 /
                        ((double)slow.ticks * (double)kPitFrequency);
        gTimeConversionFactor = (uint32)factor;
        gKernelArgs.cpu_clock_speed = slow.ticks * kPitFrequency / slow.counts;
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
