#include <gtest/gtest.h>

#include <regex>

#include "ProcessorTestSupport.h"
#include "firmware/Machine.h"
#include "loader/boot_phases.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/timer.h"

namespace
{

struct logged_phase {
    std::string name;
    double duration;
    double at;
};

std::vector<logged_phase> logged_phases(const std::string& log)
{
    std::vector<logged_phase> phases;
    // The lazy name group leaves the padding to the spaces after it, so names compare without
    // trailing blanks.
    std::regex line("boot time: (.+?) +([0-9]+\\.[0-9]{3}) ms, at +([0-9]+\\.[0-9]{3}) ms\n");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        phases.push_back({(*it)[1], std::stod((*it)[2]), std::stod((*it)[3])});
    return phases;
}

} // namespace

TEST(BootPhases, LogEachEndedPhaseWithItsDurationAndTheTimeSinceEntry)
{
    sim::Machine machine;
    // The entry is stamped before the time base is calibrated, as on the
    // machine; the calibration itself then belongs to the first phase.
    boot_phases_start();
    kBootServices->Stall(300000);
    boot_phase_end(BOOT_PHASE_CONSOLE);
    calculate_cpu_conversion_factor();
    boot_phase_end(BOOT_PHASE_ENTRY);
    kBootServices->Stall(2500);
    boot_phase_end(BOOT_PHASE_HEAP);
    // Devices are never stamped: the volume's phase runs from the heap's end.
    kBootServices->Stall(40000);
    boot_phase_end(BOOT_PHASE_BOOT_VOLUME);
    boot_phases_print();

    std::vector<logged_phase> phases = logged_phases(test::loader_log());
    ASSERT_EQ(phases.size(), 4u);
    EXPECT_EQ(phases[0].name, "console");
    EXPECT_NEAR(phases[0].duration, 300.0, 0.5);
    EXPECT_EQ(phases[1].name, "entry");
    EXPECT_EQ(phases[2].name, "heap");
    EXPECT_NEAR(phases[2].duration, 2.5, 0.05);
    EXPECT_EQ(phases[3].name, "boot volume and package mount");
    EXPECT_NEAR(phases[3].duration, 40.0, 0.05);
    double sum = 0;
    for (const logged_phase& phase : phases)
        sum += phase.duration;
    EXPECT_NEAR(phases[3].at, sum, 0.005);
}

TEST(BootPhases, ASecondSummaryShowsOnlyThePhasesEndedSince)
{
    sim::Machine machine;
    calculate_cpu_conversion_factor();
    boot_phases_start();
    boot_phase_end(BOOT_PHASE_KERNEL);
    boot_phases_print();
    kBootServices->Stall(7000);
    boot_phase_end(BOOT_PHASE_EXIT_BOOT_SERVICES);
    boot_phases_print();
    // Nothing ended since the last summary, so this one must add no line; a repeat would break the
    // count of two.
    boot_phases_print();

    std::vector<logged_phase> phases = logged_phases(test::loader_log());
    ASSERT_EQ(phases.size(), 2u);
    EXPECT_EQ(phases[0].name, "kernel");
    EXPECT_EQ(phases[1].name, "ExitBootServices");
    EXPECT_NEAR(phases[1].duration, 7.0, 0.05);
    EXPECT_NEAR(phases[1].at, phases[0].at + phases[1].duration, 0.005);
}
