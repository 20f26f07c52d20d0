// The report of orvia-boot boot on what the kernel is handed: described as
// one JSON document after the simulated machine entered the kernel, and that
// document printed as text.
#ifndef ORVIA_BOOT_HAND_OFF_REPORT_H
#define ORVIA_BOOT_HAND_OFF_REPORT_H

#include <nlohmann/json.hpp>

#include "firmware/KernelEntry.h"
#include "firmware/Machine.h"

namespace orvia_boot
{

// kernel_args, the images, the settings, the processors, the entry state and
// the test kernel's checks with their verdict, as the report's members.
nlohmann::json describe_hand_off(sim::Machine& machine, const sim::KernelEntry& entry);

// The whole report (outcome, hand-off, screen, log) as text on the standard
// output.
void print_report(const nlohmann::json& report);

} // namespace orvia_boot

#endif
