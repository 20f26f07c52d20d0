// The boot's phases, timed: each phase boundary stamps the clock once, and
// the log shows one line per phase with its duration and the time since the
// loader was entered.
#ifndef LOADER_BOOT_PHASES_H
#define LOADER_BOOT_PHASES_H

#include "support/SupportDefs.h"

// In boot order; a phase runs from the end of the one that ended before it.
enum boot_phase {
    BOOT_PHASE_CONSOLE,
    BOOT_PHASE_ENTRY,
    BOOT_PHASE_HEAP,
    BOOT_PHASE_DEVICES,
    BOOT_PHASE_BOOT_VOLUME,
    // What is left of the boot-key window once the work before is done.
    BOOT_PHASE_BOOT_KEYS,
    BOOT_PHASE_BOOT_MENU,
    BOOT_PHASE_SETTINGS,
    BOOT_PHASE_KERNEL,
    BOOT_PHASE_MODULES,
    BOOT_PHASE_MICROCODE,
    BOOT_PHASE_KERNEL_ARGUMENTS,
    BOOT_PHASE_PAGE_TABLES,
    BOOT_PHASE_EXIT_BOOT_SERVICES,
    BOOT_PHASE_OTHER_PROCESSORS,
    BOOT_PHASE_KERNEL_ENTRY,
    BOOT_PHASE_COUNT
};

// Stamps the loader's entry, where the first phase begins.
void boot_phases_start();
// Stamps the end of a phase; a phase ended again keeps its last stamp.
void boot_phase_end(boot_phase phase);
// Logs the phases ended since the last call, one line each.
void boot_phases_print();

// One ended phase as the log shows it.
struct boot_phase_time {
    boot_phase phase;
    const char* name;
    bigtime_t duration;
    // From the loader's entry to the phase's end.
    bigtime_t since_start;
};

// The phases ended so far, in the order they ended; returns how many were
// stored.
int boot_phases_get_times(boot_phase_time times[BOOT_PHASE_COUNT]);

#endif
