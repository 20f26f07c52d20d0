// The time base: the time-stamp counter calibrated against the PC interval
// timer, and the high-precision event timer's address for the kernel.
#ifndef PLATFORM_EFI_TIMER_H
#define PLATFORM_EFI_TIMER_H

#include "support/SupportDefs.h"

// Microseconds per time-stamp-counter tick, a 32.32 fixed-point fraction.
extern uint32 gTimeConversionFactor;

// Microseconds since the counter started, by gTimeConversionFactor.
bigtime_t system_time();
// Busy-waits until system_time has advanced by at least `microseconds`.
void spin(bigtime_t microseconds);

// Measures the counter's rate: gTimeConversionFactor, and cpu_clock_speed
// and time_conversion_factor of kernel_args.
void calculate_cpu_conversion_factor();
// The event timer's address from ACPI (hpet_physical, hpet).
void hpet_init();
// Calibrates the time base, then finds the event timer.
void timer_init();

#endif
