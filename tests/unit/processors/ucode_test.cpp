/*
 * Runs the loader's microcode step on a simulated PC and checks what it logs and what it leaves in
 * the global kernel arguments. Each case sets the processor's vendor and signature, builds a
 * volume with at most one microcode file and opens it as the boot volume before
 * platform_load_ucode() runs. The log shows which file was looked for, the kernel arguments
 * whether its contents were kept.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ProcessorTestSupport.h"
#include "firmware/Machine.h"
#include "loader/BootVolume.h"
#include "support/OfsTreeVolume.h"

namespace
{

const char kDirectory[] = "system/data/firmware/intel-ucode/";

struct UcodeCase {
    const char* name;
    std::string vendor;
    // The file name is family, model and stepping in hex: 0x000906ea has family 6, model e with
    // extended model 9, and stepping a, so 06-9e-0a. In 0x00100f43 the extended family 1 is added
    // to f, giving 10-04-03. For family 5 in 0x00ff0532 both extensions are ignored: 05-03-02.
    uint32_t signature;
    // The file on the volume; empty: none.
    std::string file;
    // The file the loader looks for; null: it looks for none.
    const char* looked_up;
    bool loaded;
    const char* message;
};

class Microcode : public testing::TestWithParam<UcodeCase>
{
};

} // namespace

TEST_P(Microcode, IsReadForTheProcessorsSignature)
{
    const UcodeCase& test = GetParam();
    sim::MachineOptions options;
    options.pc.cpu_vendor = test.vendor;
    options.pc.cpu_signature = test.signature;
    sim::Machine machine(options);
    // The arguments are global, so a result stored by an earlier case must not count here.
    clear_kernel_args();
    const std::string contents(3000, 'u');
    test::TempDir dir;
    test::OfsTreeVolume::Tree tree = {{"system/kernel_x86_64", "k"}};
    if (!test.file.empty())
        tree[kDirectory + test.file] = contents;
    test::OfsTreeVolume volume(dir, tree);
    ASSERT_NE(volume.Root(), nullptr);
    BootVolume bootVolume;
    ASSERT_EQ(bootVolume.SetTo(volume.Root()), STATUS_OK);

    platform_load_ucode(bootVolume);

    std::string log = test::loader_log();
    if (test.looked_up != nullptr)
        EXPECT_NE(log.find(std::string("ucode_load: ") + kDirectory + test.looked_up + "\n"),
                  std::string::npos)
            << log;
    else
        EXPECT_EQ(log.find("ucode_load"), std::string::npos) << log;
    if (test.message != nullptr)
        EXPECT_NE(log.find(test.message), std::string::npos) << log;
    if (test.loaded) {
        // Stops the case on a wrong size, since memcmp() reads that many bytes through the
        // pointer.
        ASSERT_EQ(gKernelArgs.microcode_size, contents.size());
        EXPECT_EQ(memcmp(gKernelArgs.microcode.Pointer(), contents.data(), contents.size()), 0);
    } else {
        EXPECT_EQ(gKernelArgs.microcode_size, 0u);
        EXPECT_EQ(gKernelArgs.microcode.Pointer(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Microcode,
    testing::Values(UcodeCase{"ExtendedModelOfFamilySix", "GenuineIntel", 0x000906ea, "06-9e-0a",
                              "06-9e-0a", true, "ucode_load: microcode file read in memory\n"},
                    UcodeCase{"ExtendedFamilyOfFamilyFifteen", "GenuineIntel", 0x00100f43,
                              "10-04-03", "10-04-03", true, nullptr},
                    UcodeCase{"NoExtensionsForOtherFamilies", "GenuineIntel", 0x00ff0532,
                              "05-03-02", "05-03-02", true, nullptr},
                    UcodeCase{"MissingFile", "GenuineIntel", 0x000906ea, "", "06-9e-0a", false,
                              "ucode_load: couldn't find microcode\n"},
                    UcodeCase{"OtherVendorsLookForNothing", "AuthenticAMD", 0x00a20f10, "06-9e-0a",
                              nullptr, false, nullptr}),
    [](const testing::TestParamInfo<UcodeCase>& info) { return info.param.name; });
