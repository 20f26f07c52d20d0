// Packaged boot volumes laid out by hand: system packages written by
// orvia-fpkg, an activated-packages list and an old state directory. The
// states, the system package of each, --state, --block and damaged packages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BootDisk.h"
#include "support/TestSupport.h"

namespace
{

using nlohmann::json;

// The display name expected below is this one without "state_" and with the remaining underscore
// as a space: "2021-05-01 12:00:00".
const char* const kOldState = "state_2021-05-01_12:00:00";

// The fixture builds one packaged tree with a latest and an old state, plus an unpackaged tree to
// fall back on. Tests may change the tree before they call MakeDisk, which copies it into the
// image as it is at that moment.
class PackagedVolumeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Two packages of the system: the latest and one of the old state.
        std::string packages = fDir / "volume/system/packages";
        std::string old = packages + "/administrative/" + kOldState;
        std::string fpkg =
            test::tool_path("orvia-fpkg") + " create --compression zstd --name orvia";
        // The three kernels differ in content, so the output tells which was read: KERNEL2 from
        // the latest package, KERNEL1 from the old state, KERNEL0 from the plain tree. The
        // directories must exist before orvia-fpkg writes into them. The old state keeps its
        // package and its own activated-packages list in its directory under administrative.
        ASSERT_TRUE(test::run(
            "cd " + fDir.Path() + " && mkdir -p latest/add-ons/kernel/boot oldstate '" + old +
            "' plain/system && printf KERNEL2 > latest/kernel_x86_64 && printf m1 > "
            "latest/add-ons/kernel/boot/m1 && printf m2 > latest/add-ons/kernel/boot/m2 && "
            "printf KERNEL1 > oldstate/kernel_x86_64 && printf KERNEL0 > plain/system/kernel_x86_64"
            " && " +
            fpkg + " -o " + packages + "/orvia-2.fpkg latest && " + fpkg + " -o '" + old +
            "/orvia-1.fpkg' oldstate && printf 'orvia-2.fpkg\\n' > " + packages +
            "/administrative/activated-packages && printf 'orvia-1.fpkg\\n' > '" + old +
            "/activated-packages'"));
    }

    // Both slots are native, so both are candidates and the first bootable one wins. Every call
    // replaces the same disk.img.
    std::string MakeDisk(const std::string& first, const std::string& second)
    {
        std::string image = fDir / "disk.img";
        EXPECT_TRUE(test::make_boot_disk(image, "gpt", 512, {{true, first}, {true, second}}));
        return image;
    }

    std::string Run(const std::string& arguments)
    {
        std::string output;
        EXPECT_TRUE(test::run(test::tool_path("orvia-boot") + " " + arguments, &output))
            << arguments;
        return output;
    }

    test::TempDir fDir;
};

TEST_F(PackagedVolumeTest, StatesSystemPackagesAndMessage)
{
    std::string image = MakeDisk("", fDir / "volume");
    std::string oldPackage = std::string("administrative/") + kOldState + "/orvia-1.fpkg";
    json states = json::array({{{"name", ""},
                                {"display_name", "Latest state"},
                                {"system_package", "orvia-2.fpkg"},
                                {"in_use", true},
                                {"bootable", true},
                                {"kernel", "system/kernel_x86_64"}},
                               {{"name", kOldState},
                                {"display_name", "2021-05-01 12:00:00"},
                                {"system_package", oldPackage},
                                {"in_use", false},
                                {"bootable", true},
                                {"kernel", "system/kernel_x86_64"}}});
    json offset = {
        {"name", "partition offset"}, {"type", "LLNG"}, {"value", test::kSlotOffsets[1]}};
    json packaged = {{"name", "packaged"}, {"type", "BOOL"}, {"value", true}};
    json method = {{"name", "boot method"}, {"type", "LONG"}, {"value", 0}};

    json report = test::boot_volume_report(image);
    ASSERT_EQ(report["found"], true);
    EXPECT_EQ(report["packaged"], true);
    EXPECT_EQ(report["states"], states);
    EXPECT_EQ(report["system_package"], "orvia-2.fpkg");
    // No "packages state" for the latest state.
    EXPECT_EQ(report["message"], json::array({offset, packaged, method}));

    report = test::boot_volume_report(image, std::string("--state ") + kOldState);
    states[0]["in_use"] = false;
    states[1]["in_use"] = true;
    EXPECT_EQ(report["states"], states);
    EXPECT_EQ(report["system_package"], oldPackage);
    json state = {{"name", "packages state"}, {"type", "CSTR"}, {"value", kOldState}};
    EXPECT_EQ(report["message"], json::array({offset, packaged, state, method}));
}

TEST_F(PackagedVolumeTest, BootPathsInsideTheSystemPackage)
{
    std::string image = MakeDisk("", fDir / "volume");
    struct {
        const char* arguments;
        const char* output;
    } cases[] = {
        {"cat --boot IMAGE system/kernel_x86_64", "KERNEL2"},
        {"cat --boot --state STATE IMAGE system/kernel_x86_64", "KERNEL1"},
        {"ls --boot IMAGE system/add-ons/kernel/boot", "m1\nm2\n"},
        {"ls --boot --block add-ons/kernel/boot/m1 IMAGE system/add-ons/kernel/boot", "m2\n"},
        {"ls --boot --block system/add-ons/kernel/boot/m1 IMAGE system/add-ons/kernel/boot",
         "m2\n"},
        // "system" is the system package as "system/" is; the directory on
        // the volume is reached from the root.
        {"ls --boot IMAGE system", "add-ons\nkernel_x86_64\n"},
        {"cat IMAGE /boot/system/packages/administrative/activated-packages", "orvia-2.fpkg\n"},
    };
    for (auto& c : cases) {
        std::string arguments = c.arguments;
        arguments.replace(arguments.find("IMAGE"), 5, image);
        size_t state = arguments.find("STATE");
        if (state != std::string::npos)
            arguments.replace(state, 5, kOldState);
        EXPECT_EQ(Run(arguments), c.output) << c.arguments;
    }
}

// Whatever the damage, the first volume must be turned down with a reason and the plain volume in
// slot 1 chosen in its place.
TEST_F(PackagedVolumeTest, DamagedSystemPackageRejectsTheVolume)
{
    // Byte offsets into the package: the header is big-endian; the heap, one
    // zstd chunk holding the contents and the table of contents, follows it
    // at 80.
    struct {
        const char* what;
        // Python statements on the open package `f`. Truncating to 150 bytes keeps the 80-byte
        // header and 70 bytes of the heap; the write at 100 spoils 16 bytes starting 20 bytes into
        // the heap.
        const char* damage;
    } cases[] = {
        {"truncated", "f.truncate(150)"},
        {"corrupt heap chunk", "f.seek(100); f.write(b'\\xff' * 16)"},
        {"TOC that lies about its length", "f.seek(56); f.write((120).to_bytes(8, 'big'))"},
    };
    for (auto& c : cases) {
        std::string package = fDir / "volume/system/packages/orvia-2.fpkg";
        ASSERT_TRUE(test::run("cp " + package + " " + fDir / "saved.fpkg"));
        // Mode r+b changes the file in place without emptying it. The shell's double quotes leave
        // \xff alone, so Python turns it into a byte.
        ASSERT_TRUE(
            test::run("python3 -c \"f = open('" + package + "', 'r+b'); " + c.damage + "\""));
        // The disk must be made after the damage, because the package is copied into the volume
        // here.
        std::string image = MakeDisk(fDir / "volume", fDir / "plain");
        std::string log = fDir / "log";
        // The redirection rides along after the image name and keeps the debug output out of the
        // JSON on standard output.
        json report = test::boot_volume_report(image + " 2>" + log, "--debug");
        std::vector<std::string> outcomes = test::candidate_outcomes(report);
        ASSERT_EQ(outcomes.size(), 2u) << c.what;
        // The reason depends on the damage, so only the prefix is compared.
        EXPECT_EQ(outcomes[0].rfind("not bootable: ", 0), 0u) << c.what << ": " << outcomes[0];
        EXPECT_EQ(outcomes[1], "chosen") << c.what;
        EXPECT_EQ(report["packaged"], false) << c.what;
        auto bytes = test::read_file(log);
        std::string text(bytes.begin(), bytes.end());
        // The log line shows that the volume failed on its system package and not for some other
        // cause.
        EXPECT_NE(text.find("BootVolume: could not mount the system package: "), std::string::npos)
            << c.what;
        // Put the whole package back, so that the next case starts from an undamaged one.
        ASSERT_TRUE(test::run("mv " + fDir / "saved.fpkg" + " " + package));
    }
}

} // namespace
