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
    // The phases before this one have been logged.
    int printed = 0;
};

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
    bigtime_t start = platform_ticks_to_microseconds(sPhases->startTicks);
    bigtime_t previous = start;
    int count = 0;
    for (int i = 0; i < BOOT_PHASE_COUNT; i++) {
        if (!sPhases->phases[i].ended)
            continue;
        bigtime_t end = platform_ticks_to_microseconds(sPhases->phases[i].ticks);
        // A phase stamped again after a later one (a second pass) shows 0.
        times[count] = {(boot_phase)i, kPhaseNames[i], end > previous ? end - previous : 0,
                        end > start ? end - start : 0};
        count++;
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
        if (time.phase < sPhases->printed)
            continue;
        dprintf("boot time: %-30s %5u.%03u ms, at %5u.%03u ms\n", time.name,
                whole_milliseconds(time.duration), thousandths(time.duration),
                whole_milliseconds(time.since_start), thousandths(time.since_start));
        sPhases->printed = time.phase + 1;
    }
}
