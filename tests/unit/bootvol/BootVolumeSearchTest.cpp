// The boot-volume search of orvia-boot volume on disks partitioned by
// sfdisk and fdisk, with OFS volumes placed into their partitions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BootDisk.h"
#include "host/HostVolumes.h"
#include "loader/RootFileSystem.h"
#include "support/TestSupport.h"

namespace
{

using nlohmann::json;
using test::kSlotOffsets;

// Each test builds its own source trees and disks in a temporary directory, and most then run the
// orvia-boot tool on them. Only the last test opens the image inside the test process, to look at
// the partition objects themselves.
class BootVolumeSearchTest : public ::testing::Test
{
protected:
    // "plain" is the bootable tree, "nosystem" lacks the system directory, "systemlink" has a
    // symlink in its place, and "packageslink" has a real system directory whose packages entry is
    // a symlink. The archive is packed with -C plain, so its paths start at system/ just as on a
    // volume's root.
    void SetUp() override
    {
        // The trees the volumes are made of.
        ASSERT_TRUE(test::run(
            "cd " + fDir.Path() +
            " && mkdir -p plain/system/add-ons/kernel/boot nosystem/other"
            " systemlink/real packageslink/system packageslink/pk"
            " && printf KERNEL > plain/system/kernel_x86_64"
            " && printf mod > plain/system/add-ons/kernel/boot/m1"
            " && printf KERNEL > systemlink/real/kernel_x86_64 && ln -s real systemlink/system"
            " && printf KERNEL > packageslink/system/kernel_x86_64"
            " && printf x > packageslink/pk/orvia.fpkg && ln -s ../pk packageslink/system/packages"
            " && tar --format=gnu -czf plain.tgz -C plain system"));
    }

    std::string Tree(const char* name) { return fDir / name; }
    // The slash binds tighter than the plus, so the path is joined first and "raw:" put in front,
    // which makes fill copy the archive byte for byte.
    std::string Archive() { return "raw:" + fDir / "plain.tgz"; }

    // The name comes from table and sector size, such as gpt4096.img. A second disk of the same
    // kind replaces the first, so a test must be done with one before it makes the next.
    std::string MakeDisk(const std::string& table, int sectorSize, const test::Slot (&slots)[2])
    {
        std::string image = fDir / (table + std::to_string(sectorSize) + ".img");
        EXPECT_TRUE(test::make_boot_disk(image, table, sectorSize, slots));
        return image;
    }

    test::TempDir fDir;
};

TEST_F(BootVolumeSearchTest, CandidatesAndChoice)
{
    const std::string kNotFound = "not bootable: No such file or directory";
    const std::string kNoFileSystem = "no file system: No such file or directory";
    struct {
        const char* what;
        const char* table;
        int sectorSize;
        test::Slot slots[2];
        std::vector<std::string> outcomes;
        int chosen; // slot of the boot volume, -1 for none
    } cases[] = {
        // The system partition is no candidate on a GUID table.
        {"plain", "gpt", 512, {{false, "fat"}, {true, Tree("plain")}}, {"chosen"}, 1},
        {"no system directory",
         "gpt",
         512,
         {{false, "fat"}, {true, Tree("nosystem")}},
         {kNotFound},
         -1},
        {"system link", "gpt", 512, {{false, "fat"}, {true, Tree("systemlink")}}, {"chosen"}, 1},
        // A "packages" link is not followed: the volume is a plain one.
        {"packages link",
         "gpt",
         512,
         {{false, "fat"}, {true, Tree("packageslink")}},
         {"chosen"},
         1},
        {"first without file system",
         "gpt",
         512,
         {{true, ""}, {true, Tree("plain")}},
         {kNoFileSystem, "chosen"},
         1},
        // Every PC-map partition that fits is a candidate.
        {"pc map", "dos", 512, {{false, "fat"}, {true, Tree("plain")}}, {kNotFound, "chosen"}, 1},
        {"gpt 4096", "gpt", 4096, {{false, "fat"}, {true, Tree("plain")}}, {"chosen"}, 1},
        {"pc map 4096",
         "dos",
         4096,
         {{false, ""}, {true, Tree("plain")}},
         {kNoFileSystem, "chosen"},
         1},
        // A boot image at the start of a native partition.
        {"tar in native partition", "gpt", 512, {{false, ""}, {true, Archive()}}, {"chosen"}, 1},
    };
    for (auto& c : cases) {
        std::string image = MakeDisk(c.table, c.sectorSize, c.slots);
        json report =
            test::boot_volume_report(image, "--block-size " + std::to_string(c.sectorSize));
        EXPECT_EQ(test::candidate_outcomes(report), c.outcomes) << c.what;
        ASSERT_EQ(report["found"], c.chosen >= 0) << c.what;
        if (c.chosen < 0)
            continue;
        EXPECT_EQ(report["device"], image) << c.what;
        EXPECT_EQ(report["partition_offset"], kSlotOffsets[c.chosen]) << c.what;
        EXPECT_EQ(report["packaged"], false) << c.what;
        json expectedMessage = json::array(
            {{{"name", "partition offset"}, {"type", "LLNG"}, {"value", kSlotOffsets[c.chosen]}},
             {{"name", "boot method"}, {"type", "LONG"}, {"value", 0}}});
        EXPECT_EQ(report["message"], expectedMessage) << c.what;
    }
}

TEST_F(BootVolumeSearchTest, BootPathsAndTheBootLink)
{
    std::string image = MakeDisk("gpt", 512, {{false, "fat"}, {true, Tree("systemlink")}});
    const std::string tool = test::tool_path("orvia-boot");
    std::string output;
    ASSERT_TRUE(test::run(tool + " cat --boot " + image + " system/kernel_x86_64", &output));
    EXPECT_EQ(output, "KERNEL");
    // "system" alone names the system directory as "system/" does (here the
    // link's target); the link itself is reached from the root.
    ASSERT_TRUE(test::run(tool + " stat --boot " + image + " system", &output));
    EXPECT_NE(output.find("type: directory\n"), std::string::npos) << output;
    // The link "boot" reaches the boot volume; the root lists volumes only,
    // the boot volume first.
    ASSERT_TRUE(test::run(tool + " cat " + image + " /boot/real/kernel_x86_64", &output));
    EXPECT_EQ(output, "KERNEL");
    ASSERT_TRUE(test::run(tool + " ls " + image + " /", &output));
    EXPECT_EQ(output, "Orvia1\nUNKNOWN\n");
}

// A bootable disk given as the second image must not be chosen, but its volumes must still be
// reachable by name.
TEST_F(BootVolumeSearchTest, OnlyTheFirstImageIsSearched)
{
    std::string empty = fDir / "empty.img";
    ASSERT_TRUE(test::run("truncate -s 4M " + empty));
    std::string image = MakeDisk("gpt", 512, {{false, "fat"}, {true, Tree("plain")}});
    json report = test::boot_volume_report(empty + " " + image);
    EXPECT_EQ(report["found"], false);
    // The whole unpartitioned disk was the only candidate.
    EXPECT_EQ(test::candidate_outcomes(report),
              std::vector<std::string>{"no file system: No such file or directory"});
    // The mount pass still mounts the second disk's volumes.
    std::string output;
    // No boot volume was found, so the path starts with the volume name instead of the link
    // "boot".
    ASSERT_TRUE(test::run(test::tool_path("orvia-boot") + " cat " + empty + " " + image +
                              " /Orvia1/system/kernel_x86_64",
                          &output));
    EXPECT_EQ(output, "KERNEL");
}

// Neither slot is native, so on this GUID table the archive is no boot candidate and is reached by
// the mount pass alone.
TEST_F(BootVolumeSearchTest, MountPassTriesTarAfterOfsAndFat)
{
    std::string image = MakeDisk("gpt", 512, {{false, "fat"}, {false, Archive()}});
    std::string output;
    ASSERT_TRUE(test::run(test::tool_path("orvia-boot") + " probe --json " + image, &output));
    json partitions = json::parse(output)[0]["partitions"];
    ASSERT_EQ(partitions.size(), 2u);
    EXPECT_EQ(partitions[1]["content_type"], "TAR Filesystem");
    EXPECT_EQ(partitions[1]["volume"], "Boot from CD-ROM");
    // The inner single quotes keep the volume name, which contains spaces, one shell argument.
    ASSERT_TRUE(test::run(test::tool_path("orvia-boot") + " cat " + image +
                              " '/Boot from CD-ROM/system/kernel_x86_64'",
                          &output));
    EXPECT_EQ(output, "KERNEL");
}

TEST_F(BootVolumeSearchTest, MountPassKeepsTheExtendedPartition)
{
    // The extended partition stays listed after the search; the mount pass
    // neither scans it again nor drops it, and mounts its logical partition
    // once.
    std::string image = fDir / "extended.img";
    // Units are 512-byte sectors. The extended partition runs from 4096 to 104096, and the logical
    // one starts 2048 sectors into it, which leaves room for the table that describes it. Its
    // 73728 sectors are 36 MiB, the 36864 KiB given to mkfs.fat.
    ASSERT_TRUE(test::run(
        "truncate -s 64M " + image + " && printf 'label: dos\\n" +
        "x1 : start=2048, size=2048, type=83\\n" + "x2 : start=4096, size=100000, type=5\\n" +
        "x5 : start=6144, size=73728, type=c\\n' | sfdisk " + image +
        " >/dev/null && mkfs.fat -F 32 --offset 6144 " + image + " 36864 >/dev/null 2>&1"));
    host::HostVolumes volumes;
    ASSERT_EQ(volumes.Open({image}, {}), STATUS_OK);
    std::vector<boot::Partition*> listed = host::HostVolumes::PartitionsOf(volumes.Devices()[0]);
    // Three partitions were made, but x1 was left empty and is no longer listed. What remains is
    // the logical partition, then the extended one.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]->offset, 6144 * 512);
    EXPECT_TRUE(listed[0]->IsFileSystem());
    EXPECT_EQ(listed[1]->offset, 4096 * 512);
    EXPECT_TRUE(listed[1]->IsPartitioningSystem());

    void* cookie;
    ASSERT_EQ(gRoot->Open(&cookie, O_RDONLY), STATUS_OK);
    std::vector<std::string> names;
    char name[256];
    while (gRoot->GetNextEntry(cookie, name, sizeof(name)) == STATUS_OK)
        names.push_back(name);
    gRoot->Close(cookie);
    // A second mount of the logical partition would show up here as a second name.
    EXPECT_EQ(names, std::vector<std::string>{"UNKNOWN"});
}

} // namespace
