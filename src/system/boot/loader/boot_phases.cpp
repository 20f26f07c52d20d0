// A fixed record of clock readings: stamping takes no memory and no
// conversion, so it can run before the heap and the time base exist.
#include "loader/boot_phases.h"
#include "loader/boot_state.h"

#include "loader/debug.h"
#include "loader/platform.h"

namespace
{

const char* const kPhaseNames[BOOT_PHASE_COUNT] = {
    "console",
    "entry",
    "heap",
    "devices and partitions",
    "boot volume and package mount",
    "boot keys",
    "boot menu",
    "settings",
    "kernel",
    "modules",
    "microcode",
    "kernel arguments",
    "page tables",
    "ExitBootServices",
    "other processors",
    "kernel entry",
};

struct phase_record {
    uint64 ticks;
    bool ended;
};

struct phases_state {
    uint64 startTicks = 0;
    phase_record phases[BOOT_PHASE_COUNT] = {};
    // A bit for each phase logged.
    uint32 printed = 0;
};

static_assert(BOOT_PHASE_COUNT <= 32);

BootState<phases_state> sPhases;

unsigned whole_milliseconds(bigtime_t microseconds)
{
    return (unsigned)(microseconds / 1000);
}

unsigned thousandths(bigtime_t microseconds)
{
    return (unsigned)(microseconds % 1000);
}

} // namespace

void boot_phases_start()
{
    sPhases->startTicks = platform_clock_ticks();
}

void boot_phase_end(boot_phase phase)
{
    sPhases->phases[phase].ticks = platform_clock_ticks();
    sPhases->phases[phase].ended = true;
}

int boot_phases_get_times(boot_phase_time times[BOOT_PHASE_COUNT])
{
    // In the order they ended, which is boot order but for work done ahead
    // (the default choice loaded while the boot keys are still read).
    int order[BOOT_PHASE_COUNT];
    int count = 0;
    for (int i = 0; i < BOOT_PHASE_COUNT; i++) {
        if (!sPhases->phases[i].ended)
            continue;
        int at = count++;
        for (; at > 0 && sPhases->phases[order[at - 1]].ticks > sPhases->phases[i].ticks; at--)
            order[at] = order[at - 1];
        order[at] = i;
    }

    bigtime_t start = platform_ticks_to_microseconds(sPhases->startTicks);
    bigtime_t previous = start;
    for (int i = 0; i < count; i++) {
        const int phase = order[i];
        bigtime_t end = platform_ticks_to_microseconds(sPhases->phases[phase].ticks);
        times[i] = {(boot_phase)phase, kPhaseNames[phase], end > previous ? end - previous : 0,
                    end > start ? end - start : 0};
        previous = end;
    }
    return count;
}

void boot_phases_print()
{
    boot_phase_time times[BOOT_PHASE_COUNT];
    int count = boot_phases_get_times(times);
    for (int i = 0; i < count; i++) {
        const boot_phase_time& time = times[i];
        if ((sPhases->printed & (1u << time.phase)) != 0)
            continue;
        dprintf("boot time: %-30s %5u.%03u ms, at %5u.%03u ms\n", time.name,
                whole_milliseconds(time.duration), thousandths(time.duration),
                whole_milliseconds(time.since_start), thousandths(time.since_start));
        sPhases->printed |= 1u << time.phase;
    }
}
