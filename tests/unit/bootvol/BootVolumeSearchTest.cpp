// The boot-volume search of orvia-boot volume on disks partitioned by
// sgdisk, sfdisk and fdisk, with OFS volumes placed into their partitions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace
{

using nlohmann::json;

const char* const kNativeType = "8F3A2C71-5D4E-4B09-A6C3-1E7D2B9F0A54";
const char* const kEspType = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";

// Every disk has two partitions at these byte offsets, whatever its sector
// size.
const int64_t kOffsets[] = {1 << 20, 37 << 20};
const int64_t kSizes[] = {36 << 20, 16 << 20};

enum Content { EMPTY, FAT, PLAIN, NO_SYSTEM, SYSTEM_LINK, PACKAGES_LINK, TAR };

struct Slot {
    bool native;
    Content content;
};

class BootVolumeSearchTest : public ::testing::Test
{
protected:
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

    // A disk of the table kind ("gpt" or "dos") and sector size with the two
    // slots filled.
    std::string MakeDisk(const std::string& table, int sectorSize, const Slot (&slots)[2])
    {
        std::string image = fDir / (table + std::to_string(sectorSize) + ".img");
        EXPECT_TRUE(test::run("rm -f " + image + " && truncate -s 64M " + image));
        std::string type[2];
        for (int i = 0; i < 2; i++) {
            if (table == "gpt")
                type[i] = slots[i].native           ? kNativeType
                          : slots[i].content == FAT ? kEspType
                                                    : "0FC63DAF-8483-4772-8E79-3D69D8477DE4";
            else
                type[i] = slots[i].native ? "eb" : slots[i].content == FAT ? "c" : "83";
        }
        int64_t start[2], count[2];
        for (int i = 0; i < 2; i++) {
            start[i] = kOffsets[i] / sectorSize;
            count[i] = kSizes[i] / sectorSize;
        }
        if (sectorSize == 512) {
            std::string script = "label: " + table + "\n";
            for (int i = 0; i < 2; i++)
                script += "start=" + std::to_string(start[i]) +
                          ", size=" + std::to_string(count[i]) + ", type=" + type[i] + "\n";
            EXPECT_TRUE(test::run("printf '" + script + "' | sfdisk " + image + " >/dev/null"));
        } else {
            // fdisk writes tables for other sector sizes into image files.
            std::string script = table == "gpt" ? "g\\n" : "o\\n";
            for (int i = 0; i < 2; i++) {
                script += table == "gpt" ? "n\\n" + std::to_string(i + 1) + "\\n"
                                         : "n\\np\\n" + std::to_string(i + 1) + "\\n";
                script += std::to_string(start[i]) + "\\n+" + std::to_string(count[i] - 1) + "\\n";
            }
            for (int i = 0; i < 2; i++)
                script += "t\\n" + std::to_string(i + 1) + "\\n" + type[i] + "\\n";
            script += "w\\n";
            EXPECT_TRUE(test::run("printf '" + script + "' | LC_ALL=C fdisk -b 4096 " + image +
                                  " >/dev/null 2>&1"));
        }
        for (int i = 0; i < 2; i++)
            Fill(image, i, slots[i].content);
        return image;
    }

    void Fill(const std::string& image, int slot, Content content)
    {
        std::string offset = std::to_string(kOffsets[slot]);
        std::string tree;
        switch (content) {
        case EMPTY:
            return;
        case FAT:
            EXPECT_TRUE(test::run("mkfs.fat -F 32 --offset " +
                                  std::to_string(kOffsets[slot] / 512) + " " + image + " " +
                                  std::to_string(kSizes[slot] / 1024) + " >/dev/null 2>&1"));
            return;
        case TAR:
            EXPECT_TRUE(test::run(
                "dd if=" + fDir / "plain.tgz" + " of=" + image +
                " bs=512 conv=notrunc status=none seek=" + std::to_string(kOffsets[slot] / 512)));
            return;
        case PLAIN:
            tree = "plain";
            break;
        case NO_SYSTEM:
            tree = "nosystem";
            break;
        case SYSTEM_LINK:
            tree = "systemlink";
            break;
        case PACKAGES_LINK:
            tree = "packageslink";
            break;
        }
        EXPECT_TRUE(test::run(test::tool_path("orvia-mkofs") + " -o " + image + " --offset " +
                              offset + " --size " + std::to_string(kSizes[slot]) + " --name Orvia" +
                              std::to_string(slot) + " " + fDir / tree));
    }

    json Volume(const std::string& images, int sectorSize)
    {
        std::string output;
        EXPECT_TRUE(test::run(test::tool_path("orvia-boot") + " volume --json --block-size " +
                                  std::to_string(sectorSize) + " " + images + " || true",
                              &output));
        return json::parse(output);
    }

    test::TempDir fDir;
};

// The outcome of each candidate, in the order tried.
std::vector<std::string> outcomes(const json& report)
{
    std::vector<std::string> result;
    for (const json& candidate : report["candidates"]) {
        std::string outcome = candidate["outcome"];
        if (candidate.contains("reason"))
            outcome += ": " + candidate["reason"].get<std::string>();
        result.push_back(outcome);
    }
    return result;
}

TEST_F(BootVolumeSearchTest, CandidatesAndChoice)
{
    const std::string kNotFound = "not bootable: No such file or directory";
    struct {
        const char* what;
        const char* table;
        int sectorSize;
        Slot slots[2];
        std::vector<std::string> outcomes;
        int chosen; // slot of the boot volume, -1 for none
    } cases[] = {
        // The system partition is no candidate on a GUID table.
        {"plain", "gpt", 512, {{false, FAT}, {true, PLAIN}}, {"chosen"}, 1},
        {"no system directory", "gpt", 512, {{false, FAT}, {true, NO_SYSTEM}}, {kNotFound}, -1},
        {"system link", "gpt", 512, {{false, FAT}, {true, SYSTEM_LINK}}, {"chosen"}, 1},
        {"packages link",
         "gpt",
         512,
         {{false, FAT}, {true, PACKAGES_LINK}},
         {"not bootable: General system error"},
         -1},
        {"first without file system",
         "gpt",
         512,
         {{true, EMPTY}, {true, PLAIN}},
         {"no file system: No such file or directory", "chosen"},
         1},
        // Every PC-map partition that fits is a candidate.
        {"pc map", "dos", 512, {{false, FAT}, {true, PLAIN}}, {kNotFound, "chosen"}, 1},
        {"gpt 4096", "gpt", 4096, {{false, FAT}, {true, PLAIN}}, {"chosen"}, 1},
        {"pc map 4096",
         "dos",
         4096,
         {{false, EMPTY}, {true, PLAIN}},
         {"no file system: No such file or directory", "chosen"},
         1},
        // A boot image at the start of a native partition.
        {"tar in native partition", "gpt", 512, {{false, EMPTY}, {true, TAR}}, {"chosen"}, 1},
    };
    for (auto& c : cases) {
        std::string image = MakeDisk(c.table, c.sectorSize, c.slots);
        json report = Volume(image, c.sectorSize);
        EXPECT_EQ(outcomes(report), c.outcomes) << c.what;
        ASSERT_EQ(report["found"], c.chosen >= 0) << c.what;
        if (c.chosen < 0)
            continue;
        EXPECT_EQ(report["device"], image) << c.what;
        EXPECT_EQ(report["partition_offset"], kOffsets[c.chosen]) << c.what;
        EXPECT_EQ(report["packaged"], false) << c.what;
        json expectedMessage = json::array(
            {{{"name", "partition offset"}, {"type", "LLNG"}, {"value", kOffsets[c.chosen]}},
             {{"name", "boot method"}, {"type", "LONG"}, {"value", 0}}});
        EXPECT_EQ(report["message"], expectedMessage) << c.what;
    }
}

TEST_F(BootVolumeSearchTest, BootPathsAndTheBootLink)
{
    std::string image = MakeDisk("gpt", 512, {{false, FAT}, {true, SYSTEM_LINK}});
    const std::string tool = test::tool_path("orvia-boot");
    std::string output;
    ASSERT_TRUE(test::run(tool + " cat --boot " + image + " system/kernel_x86_64", &output));
    EXPECT_EQ(output, "KERNEL");
    // "system" alone is a name on the volume's root: here the link.
    ASSERT_TRUE(test::run(tool + " stat --boot " + image + " system", &output));
    EXPECT_NE(output.find("type: symlink\n"), std::string::npos) << output;
    // The link "boot" reaches the boot volume; the root lists volumes only.
    ASSERT_TRUE(test::run(tool + " cat " + image + " /boot/real/kernel_x86_64", &output));
    EXPECT_EQ(output, "KERNEL");
    ASSERT_TRUE(test::run(tool + " ls " + image + " /", &output));
    EXPECT_EQ(output, "Orvia1\nUNKNOWN\n");
}

TEST_F(BootVolumeSearchTest, OnlyTheFirstImageIsSearched)
{
    std::string empty = fDir / "empty.img";
    ASSERT_TRUE(test::run("truncate -s 4M " + empty));
    std::string image = MakeDisk("gpt", 512, {{false, FAT}, {true, PLAIN}});
    json report = Volume(empty + " " + image, 512);
    EXPECT_EQ(report["found"], false);
    // The whole unpartitioned disk was the only candidate.
    EXPECT_EQ(outcomes(report),
              std::vector<std::string>{"no file system: No such file or directory"});
    // The mount pass still mounts the second disk's volumes.
    std::string output;
    ASSERT_TRUE(test::run(test::tool_path("orvia-boot") + " cat " + empty + " " + image +
                              " /Orvia1/system/kernel_x86_64",
                          &output));
    EXPECT_EQ(output, "KERNEL");
}

TEST_F(BootVolumeSearchTest, MountPassTriesTarAfterOfsAndFat)
{
    std::string image = MakeDisk("gpt", 512, {{false, FAT}, {false, TAR}});
    std::string output;
    ASSERT_TRUE(test::run(test::tool_path("orvia-boot") + " probe --json " + image, &output));
    json partitions = json::parse(output)[0]["partitions"];
    ASSERT_EQ(partitions.size(), 2u);
    EXPECT_EQ(partitions[1]["content_type"], "TAR Filesystem");
    EXPECT_EQ(partitions[1]["volume"], "Boot from CD-ROM");
    ASSERT_TRUE(test::run(test::tool_path("orvia-boot") + " cat " + image +
                              " '/Boot from CD-ROM/system/kernel_x86_64'",
                          &output));
    EXPECT_EQ(output, "KERNEL");
}

} // namespace
