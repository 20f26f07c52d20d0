/*
 * Runs quirks_init against a simulated firmware that may offer the Apple set_os protocol, then
 * checks the log and the calls the protocol received. The version is announced before the vendor,
 * and a failed call ends the sequence.
 */
#include <gtest/gtest.h>

#include "ProcessorTestSupport.h"
#include "firmware/Machine.h"
#include "platform/efi/efi_platform.h"

namespace
{

// With present false there is no protocol object, so the calls are not compared.
struct QuirkCase {
    const char* name;
    bool present;
    uint64_t version;
    bool fail;
    std::vector<std::string> calls;
    bool failureLogged;
};

class AppleQuirk : public testing::TestWithParam<QuirkCase>
{
};

} // namespace

TEST_P(AppleQuirk, TellsTheFirmwareItsOwnSystemBoots)
{
    const QuirkCase& test = GetParam();
    sim::MachineOptions options;
    options.pc.set_os = test.present;
    options.pc.set_os_version = test.version;
    sim::Machine machine(options);
    // Failure has to be armed before quirks_init makes its calls.
    if (machine.SetOs() != nullptr)
        machine.SetOs()->FailCalls(test.fail);

    quirks_init();

    std::string log = test::loader_log();
    EXPECT_EQ(log.find("Located Apple set_os protocol, applying EFI Apple Quirks...\n") !=
                  std::string::npos,
              test.present);
    EXPECT_EQ(log.find("quirks_fake_apple: unable to set os version!\n") != std::string::npos,
              test.failureLogged);
    if (machine.SetOs() != nullptr)
        EXPECT_EQ(machine.SetOs()->Calls(), test.calls);
}

// Version 0 skips the version call. FailedVendor still expects the "unable to set os version"
// line, because a failed vendor call logs the same text.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppleQuirk,
    testing::Values(
        QuirkCase{"Absent", false, 1, false, {}, false},
        QuirkCase{"VersionThenVendor",
                  true,
                  1,
                  false,
                  {"version: Mac OS X 10.9", "vendor: Apple Inc."},
                  false},
        QuirkCase{"VersionZeroOnlyVendor", true, 0, false, {"vendor: Apple Inc."}, false},
        QuirkCase{"FailedVersionSkipsVendor", true, 1, true, {"version: Mac OS X 10.9"}, true},
        QuirkCase{"FailedVendor", true, 0, true, {"vendor: Apple Inc."}, true}),
    [](const testing::TestParamInfo<QuirkCase>& info) { return info.param.name; });
