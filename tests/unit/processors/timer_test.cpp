#include <gtest/gtest.h>

#include "ProcessorTestSupport.h"
#include "firmware/Machine.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/timer.h"

namespace
{

class TscCalibration : public testing::TestWithParam<uint64_t>
{
};

} // namespace

TEST_P(TscCalibration, MeasuresTheCounterAgainstTheIntervalTimer)
{
    uint64_t hz = GetParam();
    sim::MachineOptions options;
    options.pc.tsc_hz = hz;
    sim::Machine machine(options);
    clear_kernel_args();

    uint64_t before = machine.Hardware().Nanoseconds();
    calculate_cpu_conversion_factor();
    double milliseconds = (machine.Hardware().Nanoseconds() - before) / 1e6;

    EXPECT_NEAR((double)gKernelArgs.cpu_clock_speed, (double)hz, hz * 0.001);
    double factor = 1e6 * 4294967296.0 / hz;
    EXPECT_NEAR((double)gTimeConversionFactor, factor, factor * 0.001);
    EXPECT_EQ(gKernelArgs.time_conversion_factor, gTimeConversionFactor);
    // A steady clock agrees at the first attempt.
    EXPECT_EQ(test::loader_log().find("samples for TSC calibration"), std::string::npos);
    // All three rates come from one countdown of 0x7f00 timer counts, after
    // an untimed first pass of 0x100.
    EXPECT_GT(milliseconds, 27.2);
    EXPECT_LT(milliseconds, 28.0);

    // The gate was opened with the speaker off and is closed again.
    std::vector<uint8_t> gateWrites;
    for (const sim::PortWrite& write : machine.Ports().PortWrites()) {
        if (write.port == 0x61)
            gateWrites.push_back(write.value);
    }
    ASSERT_EQ(gateWrites.size(), 2u);
    EXPECT_EQ(gateWrites[0] & 0x03, 0x01);
    EXPECT_EQ(gateWrites[1] & 0x01, 0x00);
}

INSTANTIATE_TEST_SUITE_P(Rates, TscCalibration,
                         testing::Values(1000000000ULL, 2400000000ULL, 3700000000ULL));

// An interval timer that does not count (its clock gated off) is noticed
// within a fraction of a second instead of being waited for without end, and
// the counter is timed against the firmware's stall.
TEST(TscCalibration, ATimerThatDoesNotCountGivesWayToTheFirmwaresStall)
{
    sim::MachineOptions options;
    options.pc.tsc_hz = 3700000000ULL;
    options.pc.pit_clock_gated = true;
    sim::Machine machine(options);
    clear_kernel_args();

    uint64_t before = machine.Hardware().Nanoseconds();
    calculate_cpu_conversion_factor();
    double milliseconds = (machine.Hardware().Nanoseconds() - before) / 1e6;

    EXPECT_NE(test::loader_log().find(
                  "timer: the interval timer does not count, timing against the firmware\n"),
              std::string::npos)
        << test::loader_log();
    EXPECT_NEAR((double)gKernelArgs.cpu_clock_speed, 3.7e9, 3.7e6);
    double factor = 1e6 * 4294967296.0 / 3.7e9;
    EXPECT_NEAR((double)gTimeConversionFactor, factor, factor * 0.001);
    EXPECT_LT(milliseconds, 300);
}

TEST(SystemTime, FollowsTheSimulatedClockAndSpinWaitsLongEnough)
{
    sim::Machine machine;
    calculate_cpu_conversion_factor();

    bigtime_t before = system_time();
    uint64_t nanosecondsBefore = machine.Hardware().Nanoseconds();
    spin(2500);
    bigtime_t waited = system_time() - before;
    double elapsed = (machine.Hardware().Nanoseconds() - nanosecondsBefore) / 1000.0;

    EXPECT_GE(waited, 2500);
    EXPECT_LT(waited, 2600);
    EXPECT_NEAR((double)waited, elapsed, elapsed * 0.002);
    // Firmware time counts as well.
    bigtime_t beforeStall = system_time();
    kBootServices->Stall(1000000);
    EXPECT_NEAR((double)(system_time() - beforeStall), 1e6, 1e3);
}

// A system-management interrupt between a timer read and the counter read
// after it makes the rates of that countdown disagree: the countdown is
// repeated, and the result is as exact as without it.
TEST(TscCalibration, RepeatsACountdownThatAnInterruptSpoiled)
{
    struct Case {
        unsigned read;
        // Null: nothing is repeated.
        const char* line;
    };
    // The untimed first pass reads the counter 4 times (reads 0 to 3); then
    // the countdown reads it at its start and when the high byte has fallen
    // to the quick, the medium and the slow threshold: reads 4 to 7.
    for (const Case& test : {Case{0, nullptr}, Case{3, nullptr},
                             Case{4, "needed 2 quick samples for TSC calibration\n"},
                             Case{5, "needed 2 quick samples for TSC calibration\n"},
                             Case{6, "needed 2 quick samples for TSC calibration\n"},
                             Case{7, "needed 2 slow samples for TSC calibration\n"}}) {
        SCOPED_TRACE(testing::Message() << "interrupt before read " << test.read);
        sim::MachineOptions options;
        options.pc.smi_before_tsc_reads = {test.read};
        sim::Machine machine(options);
        clear_kernel_args();

        calculate_cpu_conversion_factor();

        if (test.line != nullptr) {
            EXPECT_NE(test::loader_log().find(test.line), std::string::npos) << test::loader_log();
        }
        EXPECT_EQ(count_of(test::loader_log(), "samples for TSC calibration"),
                  test.line != nullptr ? 1u : 0u);
        EXPECT_NEAR((double)gKernelArgs.cpu_clock_speed, 2.4e9, 2.4e6);
    }
}
