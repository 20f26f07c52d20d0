// The partitions the loader publishes for images made by sgdisk and sfdisk,
// compared with what sfdisk itself reports, and damaged images.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace
{

using nlohmann::json;

// The type GUID MakeGPT gives the second partition. The loader is expected to publish it as "Orvia
// File System", while an unknown GUID gives an empty type.
const char* const kNativeType = "8F3A2C71-5D4E-4B09-A6C3-1E7D2B9F0A54";

class ProbeImagesTest : public ::testing::Test
{
protected:
    std::string Image(const char* name) { return fDir / name; }

    // The partitions orvia-boot probe reports for one image. It fails (with
    // the whole device listed) only when it says that it found nothing.
    json Probe(const std::string& image, const std::string& options = "",
               std::string* log = nullptr)
    {
        std::string output;
        std::string logFile = fDir / "log";
        test::run("( " + test::tool_path("orvia-boot") + " probe --json --debug " + options + " " +
                      image + " 2>" + logFile + "; echo $? >" + fDir / "status" + " )",
                  &output);
        if (log != nullptr) {
            auto bytes = test::read_file(logFile);
            log->assign(bytes.begin(), bytes.end());
        }
        json device = json::parse(output)[0];
        auto status = test::read_file(fDir / "status");
        bool nothing = device["notices"].dump().find("no partition table or file system found") !=
                       std::string::npos;
        EXPECT_EQ(std::string(status.begin(), status.end()), nothing ? "1\n" : "0\n") << output;
        return device["partitions"];
    }

    // Offsets and sizes as sfdisk sees them, in bytes.
    json Reference(const std::string& image)
    {
        std::string output;
        EXPECT_TRUE(test::run("sfdisk --json " + image, &output));
        // sfdisk gives start and size in sectors. They stay unconverted here, and ExpectSameLayout
        // multiplies them by 512, so this suits only images partitioned with 512-byte sectors.
        return json::parse(output)["partitiontable"]["partitions"];
    }

    // Lays out three partitions back to back: 2 MiB from sector 2048, 4 MiB from sector 6144 and 1
    // MiB from sector 14336, ending at 8 MiB. Other tests rely on these positions, and the image
    // must be larger than 8 MiB to leave room for the backup table.
    std::string MakeGPT(uint64_t megabytes = 20)
    {
        std::string image = Image("gpt.img");
        // Removing the file first matters where a loop calls this again: truncate alone would keep
        // the old contents, including damage from the previous case.
        test::run("rm -f " + image + " && truncate -s " + std::to_string(megabytes) + "M " + image);
        // A start of 0 lets sgdisk choose the next free aligned sector. The second name holds
        // non-ASCII letters, so it also exercises the UTF-16 to UTF-8 conversion, and the third
        // type is a GUID the loader does not know.
        test::run("sgdisk -n 1:2048:+2M -t 1:EF00 -c 1:'EFI boot' -n 2:0:+4M -t 2:" +
                  std::string(kNativeType) + " -c 2:'Système Ωrvia' -n 3:0:+1M -t " +
                  "3:12345678-1234-1234-1234-123456789ABC " + image + " >/dev/null");
        return image;
    }

    test::TempDir fDir;
};

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" is found twice in "aaa".
size_t count(const std::string& text, const std::string& part)
{
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        found++;
    return found;
}

// Compares by position, so both lists must be in the same order. Callers whose lists differ in
// order or length rearrange or erase elements first.
void ExpectSameLayout(const json& published, const json& reference)
{
    // Guards the indexing below. A failed ASSERT leaves only this helper and not the calling test,
    // which is why callers may check the size again.
    ASSERT_EQ(published.size(), reference.size());
    for (size_t i = 0; i < reference.size(); i++) {
        EXPECT_EQ(published[i]["offset"], reference[i]["start"].get<int64_t>() * 512) << i;
        EXPECT_EQ(published[i]["size"], reference[i]["size"].get<int64_t>() * 512) << i;
        // The number at the end of the tool's device name.
        std::string node = reference[i]["node"];
        // For a node ending in "gpt.img3" the last non-digit is the "g", so the rest is "3". This
        // works because the image names do not end in a digit.
        EXPECT_EQ(published[i]["number"],
                  std::stoi(node.substr(node.find_last_not_of("0123456789") + 1)))
            << i;
    }
}

TEST_F(ProbeImagesTest, GuidTableNamesAndTypes)
{
    std::string image = MakeGPT();
    std::string log;
    json partitions = Probe(image, "", &log);
    ExpectSameLayout(partitions, Reference(image));
    // Needed although the layout was just compared: the helper may have returned early, and the
    // lines below index three elements.
    ASSERT_EQ(partitions.size(), 3u);
    EXPECT_EQ(partitions[0]["type"], "EFI system data");
    EXPECT_EQ(partitions[0]["name"], "EFI boot");
    EXPECT_EQ(partitions[1]["type"], "Orvia File System");
    EXPECT_EQ(partitions[1]["name"], "Système Ωrvia");
    // A type GUID without a known name is published as an empty string, not as the GUID's text.
    EXPECT_EQ(partitions[2]["type"], "");
    // Only the GUID module claims the disk: one priority in the whole log.
    EXPECT_NE(log.find("intel: Found GPT signature, ignoring."), std::string::npos);
    EXPECT_NE(log.find("  priority: 960"), std::string::npos);
    // The PC map module also looks at the disk, since the protective map is there. A second
    // priority line would mean that it had claimed the disk as well.
    EXPECT_EQ(count(log, "  priority: "), 1u) << log;
}

// The command that sets fields of the primary table (see the script) and
// gives it valid CRCs again.
std::string set_primary(const std::string& changes)
{
    return std::string("python3 " ORVIA_SOURCE_DIR "/tests/support/gpt-primary.py IMAGE ") +
           changes;
}

TEST_F(ProbeImagesTest, DamagedGuidTables)
{
    struct {
        std::string damage;
        const char* logLine;
    } cases[] = {
        // The primary header: repaired from the backup, lower priority.
        {"dd if=/dev/zero of=IMAGE bs=512 seek=1 count=1 conv=notrunc", "  priority: 750"},
        // The primary entry array: read from the backup copy.
        {"printf 'x' | dd of=IMAGE bs=1 seek=1030 conv=notrunc", "  priority: 960"},
        // Enlarged after partitioning.
        {"truncate -s 30M IMAGE", "gpt: alternate header not in last block"},
        // Primary headers with valid CRCs and impossible fields: the backup
        // header stands in with its own fields.
        {set_primary("h:84:I:129"), "efi_gpt: header at block 1 refused: entry size not 128 x 2^n"},
        {set_primary("h:84:I:136"), "efi_gpt: header at block 1 refused: entry size not 128 x 2^n"},
        {set_primary("h:84:I:256"),
         "efi_gpt: header at block 1 refused: entry array inside the usable blocks"},
        {set_primary("h:72:Q:70369817919490 h:84:I:640"),
         "efi_gpt: header at block 1 refused: entry size not 128 x 2^n"},
        {set_primary("h:72:Q:70369817919490"),
         "efi_gpt: header at block 1 refused: entry array beyond the disk"},
        {set_primary("h:48:Q:30"),
         "efi_gpt: header at block 1 refused: last usable block before the first"},
    };
    for (auto& c : cases) {
        std::string image = MakeGPT();
        json reference = Reference(image);
        std::string command = c.damage;
        command.replace(command.find("IMAGE"), 5, image);
        ASSERT_TRUE(test::run(command + " 2>/dev/null"));
        std::string log;
        ExpectSameLayout(Probe(image, "", &log), reference);
        EXPECT_NE(log.find(c.logLine), std::string::npos) << c.damage;
    }
}

// At 7 MiB the file ends exactly where the third partition starts (1 + 2 + 4 MiB). The second
// partition ends at that same byte and therefore still fits, so only one entry may be dropped.
TEST_F(ProbeImagesTest, GuidEntryBeyondTheDeviceIsSkipped)
{
    std::string image = MakeGPT();
    json reference = Reference(image);
    // Cut into the third partition: the backup is gone, the primary stands.
    ASSERT_TRUE(test::run("truncate -s 7M " + image));
    std::string log;
    json partitions = Probe(image, "", &log);
    // Drops the third partition from the expectation. The other two must keep their numbers and
    // positions.
    reference.erase(2);
    ExpectSameLayout(partitions, reference);
    EXPECT_NE(log.find("efi_gpt: child partition exceeds existing space"), std::string::npos);
}

TEST_F(ProbeImagesTest, GuidEntryAtBlockZeroIsSkipped)
{
    std::string image = MakeGPT();
    json reference = Reference(image);
    // The first entry starts at block 0; the table stays valid.
    std::string command = set_primary("e:32:Q:0");
    command.replace(command.find("IMAGE"), 5, image);
    ASSERT_TRUE(test::run(command));
    std::string log;
    json partitions = Probe(image, "", &log);
    reference.erase(0);
    ExpectSameLayout(partitions, reference);
    EXPECT_NE(log.find("efi_gpt: child partition starts at 0 (recursive entry)"),
              std::string::npos);
    EXPECT_NE(log.find("  priority: 960"), std::string::npos);
}

TEST_F(ProbeImagesTest, PlainTreeShowsPartitionsAndVolumes)
{
    std::string image = Image("plain.img");
    test::run("truncate -s 40M " + image);
    ASSERT_TRUE(
        test::run("sgdisk -n 1:2048:+34M -t 1:EF00 -c 1:'EFI boot' -n 2:0:+1M -c 2:'Données' " +
                  image + " >/dev/null"));
    ASSERT_TRUE(
        test::run("mkfs.fat -F 32 --offset 2048 -n ORVIAVOL " + image + " 34816 >/dev/null 2>&1"));
    std::string output;
    ASSERT_TRUE(test::run(test::tool_path("orvia-boot") + " probe " + image, &output));
    // Ids come from a global counter.
    output = std::regex_replace(output, std::regex("partition [0-9]+ "), "partition # ");
    EXPECT_EQ(output,
              image + "  size 41943040 (40 MiB)  block size 512\n"
                      "  partition #  number 1  offset 1048576 (1.0 MiB)  size 35651584 (34 MiB)"
                      "  block size 512  flags 0\n"
                      "    type: EFI system data\n"
                      "    name: EFI boot\n"
                      "    content_type: FAT32 Filesystem\n"
                      "    volume: UNKNOWN\n"
                      "    label: ORVIAVOL\n"
                      "  partition #  number 2  offset 36700160 (35 MiB)  size 1048576 (1.0 MiB)"
                      "  block size 512  flags 0\n"
                      "    type: Linux data\n"
                      "    name: Données\n");
}

// Every case starts from four primaries of 4096 sectors at 2048, 6144, 10240 and 14336 on a disk
// of 40960 sectors, then overwrites single entries with values that sfdisk was not asked to
// produce.
TEST_F(ProbeImagesTest, PcMapPrimariesAreTrimmedOrRejected)
{
    // One partition the loader should publish, in 512-byte sectors.
    struct Expected {
        int64_t start;
        int64_t sectors;
        const char* type;
    };
    // New start and length for the primary entry with this index, 0 to 3. Both are packed as
    // unsigned 32-bit numbers, so they must fit that range.
    struct Patch {
        int index;
        int64_t start;
        int64_t sectors;
    };
    // In the first case entry 1 moves to 4096, inside entry 0 (2048 to 6144), which is cut to 2048
    // sectors. In the duplicate case the same cut leaves 0 sectors, and the entry disappears. In
    // the third, 50000 lies past sector 40960 and is cleared, while 14336 + 40000 is shortened to
    // end at 40960. The last falls back to one device of 40960 sectors without a type.
    struct {
        const char* what;
        std::vector<Patch> patches;
        const char* logLine;
        std::vector<Expected> published;
    } cases[] = {
        {"overlap: the lower one is cut",
         {{1, 4096, 4096}},
         "intel: partition at 1048576 overlaps the one at 2097152, trimmed",
         {{2048, 2048, "Linux native"},
          {4096, 4096, "FAT 32-bit, LBA-mapped"},
          {10240, 4096, "Linux native"},
          {14336, 4096, "Linux swap"}}},
        {"exact duplicate: the first is emptied",
         {{1, 2048, 4096}},
         "intel: partition at 1048576 overlaps the one at 1048576, trimmed",
         {{2048, 4096, "FAT 32-bit, LBA-mapped"},
          {10240, 4096, "Linux native"},
          {14336, 4096, "Linux swap"}}},
        {"beyond the end: shortened, or cleared when it starts there",
         {{2, 50000, 4096}, {3, 14336, 40000}},
         "  priority: 810",
         {{2048, 4096, "Linux native"},
          {6144, 4096, "FAT 32-bit, LBA-mapped"},
          {14336, 40960 - 14336, "Linux swap"}}},
        {"covering the master boot record: rejected",
         {{0, 0, 4096}},
         "intel: partition table at 0 is inside a partition or used twice",
         {{0, 40960, ""}}},
    };
    for (auto& c : cases) {
        std::string image = Image("pc.img");
        test::run("rm -f " + image + " && truncate -s 20M " + image);
        ASSERT_TRUE(
            test::run("printf 'label: dos\\n2048,4096,83\\n,4096,0c\\n,4096,83\\n,4096,82\\n' | "
                      "sfdisk " +
                      image + " >/dev/null"));
        // The map's entries start at byte 446 and take 16 bytes each, with start and length at
        // offset 8. Index 1 is thus written at byte 470. The type byte is left alone, which is why
        // the expected types follow the entries.
        for (const Patch& patch : c.patches) {
            ASSERT_TRUE(
                test::run("python3 -c \"import struct,sys; f=open(sys.argv[1],'r+b'); "
                          "f.seek(446+16*int(sys.argv[2])+8); "
                          "f.write(struct.pack('<II',int(sys.argv[3]),int(sys.argv[4])))\" " +
                          image + " " + std::to_string(patch.index) + " " +
                          std::to_string(patch.start) + " " + std::to_string(patch.sectors)));
        }
        std::string log;
        json partitions = Probe(image, "", &log);
        EXPECT_NE(log.find(c.logLine), std::string::npos) << c.what;
        // Stops the whole test, later cases included, before a wrong count leads to indexing past
        // the end.
        ASSERT_EQ(partitions.size(), c.published.size()) << c.what;
        for (size_t i = 0; i < c.published.size(); i++) {
            EXPECT_EQ(partitions[i]["offset"], c.published[i].start * 512) << c.what << " " << i;
            EXPECT_EQ(partitions[i]["size"], c.published[i].sectors * 512) << c.what << " " << i;
            EXPECT_EQ(partitions[i]["type"], c.published[i].type) << c.what << " " << i;
        }
    }
}

// Three primaries, one of them extended, a fourth primary behind it and three logical partitions
// inside it: seven in all.
TEST_F(ProbeImagesTest, PcMapWithLogicalPartitions)
{
    std::string image = Image("pc.img");
    test::run("truncate -s 40M " + image);
    ASSERT_TRUE(test::run("printf 'label: dos\\n2048,4096,83\\n,4096,0c\\n,40000,5\\n,,eb\\n"
                          ",8192,83\\n,8192,82\\n,,99\\n' | sfdisk " +
                          image + " >/dev/null"));
    // The map was written in 512-byte sectors, and the byte offsets must stay the same whatever
    // block size the tool is given. DisksWith4096ByteSectors expects the opposite unit for a map
    // written that way, so the option alone cannot decide how the map is read.
    for (const char* blockSize : {"512", "2048", "4096"}) {
        json partitions = Probe(image, std::string("--block-size ") + blockSize);
        // The extended partition comes before its logical partitions, the
        // fourth primary after them.
        json reference = Reference(image);
        ASSERT_EQ(partitions.size(), 7u) << blockSize;
        // Rearranges the loader's order 1, 2, 3, 5, 6, 7, 4 into sfdisk's order by number, which
        // ExpectSameLayout needs.
        json published = {partitions[0], partitions[1], partitions[2], partitions[6],
                          partitions[3], partitions[4], partitions[5]};
        ExpectSameLayout(published, reference);
        EXPECT_EQ(partitions[2]["type"], "Intel Extended Partition");
        EXPECT_EQ(partitions[2]["content_type"], "Intel Extended Partition");
        EXPECT_EQ(partitions[6]["type"], "Orvia File System");
        // Unlike an unknown GUID, an unknown type byte is published with its value.
        EXPECT_EQ(partitions[5]["type"], "Unrecognized Type 0x99");
        // 131 is the type byte 0x83 in decimal.
        EXPECT_EQ(partitions[0]["parameters"], "type = 131 ; active = 0");
        // rfind with position 0 can match only at the start, so this is a prefix test. Logical
        // partitions use a different parameter format from primaries.
        EXPECT_EQ(partitions[3]["parameters"].get<std::string>().rfind("active false ;\n", 0), 0u);
    }
}

// One descriptor of a PC map or extended record: the table's sector, the
// entry's index there, type, start and size in sectors.
struct Descriptor {
    int64_t table;
    int index;
    int type;
    int64_t start;
    int64_t sectors;
};

// Writes the descriptors, each table with its signature.
bool write_descriptors(const std::string& image, const std::vector<Descriptor>& descriptors)
{
    std::string arguments;
    for (const Descriptor& d : descriptors) {
        for (int64_t value : {d.table, (int64_t)d.index, (int64_t)d.type, d.start, d.sectors})
            arguments += " " + std::to_string(value);
    }
    return test::run("python3 -c \"import struct,sys; f=open(sys.argv[1],'r+b'); "
                     "v=[int(a) for a in sys.argv[2:]]\n"
                     "for i in range(0,len(v),5):\n"
                     " t,n,y,s,c=v[i:i+5]; f.seek(t*512+446+16*n); "
                     "f.write(struct.pack('<4xB3xII',y,s,c)); f.seek(t*512+510); "
                     "f.write(bytes([0x55,0xaa]))\" " +
                     image + arguments);
}

// Bad records of an extended chain: the primaries and the logical
// partitions before the bad record are kept, the rest is left out and said.
TEST_F(ProbeImagesTest, PcMapExtendedChainBreaks)
{
    // Primaries at 2048 and 6144, the extended partition at 10240 with
    // records at 10240, 14336 and 18432 (each with a partition 2048 sectors
    // after it), a primary at 30720.
    const std::vector<Descriptor> layout = {
        {0, 0, 0x83, 2048, 4096},     {0, 1, 0xeb, 6144, 4096},     {0, 2, 0x05, 10240, 20480},
        {0, 3, 0x83, 30720, 4096},    {10240, 0, 0x83, 2048, 2048}, {10240, 1, 0x05, 4096, 2048},
        {14336, 0, 0x83, 2048, 2048}, {14336, 1, 0x05, 8192, 2048}, {18432, 0, 0x83, 2048, 2048},
    };
    struct {
        const char* what;
        std::vector<Descriptor> damage;
        const char* fault;
        // Start sectors of the partitions published, in any order.
        std::vector<int64_t> published;
    } cases[] = {
        {"intact", {}, nullptr, {2048, 6144, 10240, 30720, 12288, 16384, 20480}},
        {"a loop back to the first record",
         {{14336, 1, 0x05, 0, 2048}},
         "extended record at 5242880 was read before",
         {2048, 6144, 10240, 30720, 12288, 16384}},
        {"the extended partition at sector 0",
         {{0, 2, 0x05, 0, 20480}},
         "extended record at 0 is the master boot record",
         {2048, 6144, 0, 30720}},
        {"a second extended partition over the first",
         {{0, 3, 0x0f, 10240, 20480}},
         "extended record at 5242880 was read before",
         {2048, 6144, 10240, 10240, 12288, 16384, 20480}},
        {"a partition beyond the extended partition, over a primary",
         {{14336, 0, 0x83, 2048, 20000}},
         "extended record at 7340032 has a partition outside its extended partition",
         {2048, 6144, 10240, 30720, 12288}},
        {"a partition over the next record",
         {{14336, 0, 0x83, 2048, 4096}},
         "extended record at 9437184 lies inside a partition",
         {2048, 6144, 10240, 30720, 12288, 16384}},
        {"a partition over its own record",
         {{14336, 0, 0x83, 0, 2048}},
         "extended record at 7340032 has a partition over a partition table",
         {2048, 6144, 10240, 30720, 12288}},
        {"a partition over an earlier one",
         {{14336, 1, 0x05, 1024, 2048}, {11264, 0, 0x83, 512, 2048}},
         "extended record at 5767168 has a partition that overlaps another",
         {2048, 6144, 10240, 30720, 12288, 16384}},
        {"a primary over a logical partition: the primary stays whole",
         {{0, 3, 0x83, 21000, 2000}},
         "extended record at 9437184 has a partition that overlaps another",
         {2048, 6144, 10240, 21000, 12288, 16384}},
        {"two partitions in one record",
         {{14336, 2, 0x83, 4096, 1024}},
         "extended record at 7340032 holds two partition entries",
         {2048, 6144, 10240, 30720, 12288}},
        {"a link out of the extended partition",
         {{14336, 1, 0x05, 21000, 2048}},
         "extended record at 15994880 lies outside its extended partition",
         {2048, 6144, 10240, 30720, 12288, 16384}},
    };
    for (auto& c : cases) {
        std::string image = Image("chain.img");
        test::run("rm -f " + image + " && truncate -s 20M " + image);
        std::vector<Descriptor> descriptors = layout;
        descriptors.insert(descriptors.end(), c.damage.begin(), c.damage.end());
        ASSERT_TRUE(write_descriptors(image, descriptors));

        std::string log;
        json partitions = Probe(image, "", &log);
        std::vector<int64_t> offsets;
        for (const json& partition : partitions) {
            offsets.push_back(partition["offset"].get<int64_t>() / 512);
            if (offsets.back() == 30720 || offsets.back() == 21000)
                EXPECT_EQ(partition["size"], (offsets.back() == 30720 ? 4096 : 2000) * 512)
                    << c.what;
        }
        std::vector<int64_t> expected = c.published;
        std::sort(offsets.begin(), offsets.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(offsets, expected) << c.what;

        std::string output;
        ASSERT_TRUE(test::run(test::tool_path("orvia-boot") + " probe " + image, &output));
        if (c.fault == nullptr) {
            EXPECT_EQ(log.find("its logical partitions from there on are left out"),
                      std::string::npos)
                << c.what;
            continue;
        }
        EXPECT_NE(log.find(std::string("intel: ") + c.fault +
                           ": its logical partitions from there on are left out"),
                  std::string::npos)
            << c.what;
        // Said without --debug too.
        std::string record = std::string(c.fault).substr(sizeof("extended record at ") - 1);
        EXPECT_NE(output.find("  note: extended partition record at byte " + record +
                              ": the logical partitions from there on are left out\n"),
                  std::string::npos)
            << c.what << "\n"
            << output;
    }
}

// Distinct records beyond the limit: the chain is cut there.
TEST_F(ProbeImagesTest, PcMapChainCutAtItsLimit)
{
    std::string image = Image("long.img");
    test::run("truncate -s 20M " + image);
    std::vector<Descriptor> descriptors = {{0, 0, 0x05, 2048, 4096}};
    for (int64_t record = 0; record < 130; record++) {
        descriptors.push_back({2048 + 2 * record, 0, 0x83, 1, 1});
        descriptors.push_back({2048 + 2 * record, 1, 0x05, 2 * record + 2, 2});
    }
    ASSERT_TRUE(write_descriptors(image, descriptors));
    std::string log;
    json partitions = Probe(image, "", &log);
    // The extended partition and 128 logical partitions.
    EXPECT_EQ(partitions.size(), 129u);
    EXPECT_NE(log.find("intel: extended chain longer than 128 records"), std::string::npos);
    std::string output;
    ASSERT_TRUE(test::run(test::tool_path("orvia-boot") + " probe " + image, &output));
    EXPECT_NE(output.find("\n  note: extended partition chain cut at its limit of 128 records\n"),
              std::string::npos)
        << output;
}

// (offset, size) in bytes of every partition that fdisk lists for an image
// with 4096-byte sectors, sorted by offset.
std::vector<std::pair<int64_t, int64_t>> FdiskLayout4K(const std::string& image)
{
    std::string output;
    // The C locale keeps the column heading in English, which the sed pattern needs to find the
    // table. The tail command then drops the heading itself, leaving only pairs of numbers.
    EXPECT_TRUE(test::run("LC_ALL=C fdisk -b 4096 -l -o Start,Sectors " + image +
                              " | sed -n '/^ *Start/,$p' | tail -n +2",
                          &output));
    std::vector<std::pair<int64_t, int64_t>> layout;
    std::istringstream lines(output);
    int64_t start, sectors;
    // Ends at the first text that is not a pair of numbers, so a listing in an unexpected format
    // gives a short or empty result and no error here.
    while (lines >> start >> sectors)
        layout.push_back({start * 4096, sectors * 4096});
    std::sort(layout.begin(), layout.end());
    return layout;
}

// Here both the tables and the probe use 4096-byte sectors. In the PC map script the first start
// of 256 is 1 MiB in these units, and an 8 MiB extended partition holds two logical ones.
TEST_F(ProbeImagesTest, DisksWith4096ByteSectors)
{
    struct {
        const char* label;
        const char* fdiskScript;
    } cases[] = {
        {"gpt", "g\\nn\\n1\\n\\n+2M\\nn\\n2\\n\\n+4M\\nw\\n"},
        {"dos", "o\\nn\\np\\n1\\n256\\n+2M\\nn\\np\\n2\\n\\n+2M\\nn\\ne\\n3\\n\\n+8M\\n"
                "n\\nl\\n\\n+2M\\nn\\nl\\n\\n+1M\\nw\\n"},
    };
    for (auto& c : cases) {
        std::string image = Image("4k.img");
        test::run("rm -f " + image + " && truncate -s 40M " + image);
        ASSERT_TRUE(test::run(std::string("printf '") + c.fdiskScript +
                              "' | LC_ALL=C fdisk -b 4096 " + image + " >/dev/null 2>&1"));
        auto reference = FdiskLayout4K(image);
        // Without this, an empty fdisk listing would match an empty probe result and the test
        // would pass without comparing anything.
        ASSERT_GE(reference.size(), 2u) << c.label;

        json partitions = Probe(image, "--block-size 4096");
        std::vector<std::pair<int64_t, int64_t>> published;
        for (const json& partition : partitions) {
            published.push_back({partition["offset"], partition["size"]});
            EXPECT_EQ(partition["block_size"], 4096) << c.label;
        }
        // The loader lists partitions in its own order, so both sides are sorted by offset.
        // Partition numbers are not compared here.
        std::sort(published.begin(), published.end());
        EXPECT_EQ(published, reference) << c.label;
    }
}

// A primary is no whole device: when the mount pass scans it again, the PC
// map module must not read a FAT boot sector as a map of its own.
TEST_F(ProbeImagesTest, FatPrimaryIsMountedNotReadAsMap)
{
    // The second case puts an entry of type 0x83 with start 1 and length 1 at byte 446 of the
    // partition's first sector, where a PC map would keep its first entry.
    struct {
        const char* what;
        const char* mkfs;
        const char* patch;
        const char* contentType;
    } cases[] = {
        // The FAT module mounts FAT32 only: nothing claims this one.
        {"FAT16 primary", "mkfs.fat -F 16", "", ""},
        // 16 bytes that look like a partition entry in the boot code, which
        // FAT ignores.
        {"FAT32 primary with an entry in its boot code", "mkfs.fat -F 32",
         "printf '\\0\\0\\0\\0\\203\\0\\0\\0\\001\\0\\0\\0\\001\\0\\0\\0' | dd of=IMAGE bs=1 "
         "seek=$((2048 * 512 + 446)) conv=notrunc 2>/dev/null",
         "FAT32 Filesystem"},
    };
    for (auto& c : cases) {
        std::string image = Image("fat.img");
        test::run("rm -f " + image + " && truncate -s 80M " + image);
        ASSERT_TRUE(
            test::run("printf 'label: dos\\n2048,,0c\\n' | sfdisk " + image + " >/dev/null"));
        ASSERT_TRUE(
            test::run(std::string(c.mkfs) + " --offset 2048 " + image + " 80000 >/dev/null 2>&1"));
        std::string patch = c.patch;
        // An empty patch must be skipped: find would return npos, and replace would throw.
        if (!patch.empty()) {
            patch.replace(patch.find("IMAGE"), 5, image);
            ASSERT_TRUE(test::run(patch));
        }
        json partitions = Probe(image);
        // Had the boot sector been read as a map, the planted entry could show up as a partition
        // of its own.
        ASSERT_EQ(partitions.size(), 1u) << c.what;
        EXPECT_EQ(partitions[0]["offset"], 2048 * 512) << c.what;
        EXPECT_EQ(partitions[0]["content_type"], c.contentType) << c.what;
    }
}

// A hybrid map (a protective entry beside ordinary ones) in front of a GUID
// table whose primary header is destroyed: the table, repaired from its
// backup, describes the disk, not the map.
TEST_F(ProbeImagesTest, HybridMapInFrontOfDamagedGuidTable)
{
    std::string image = MakeGPT();
    // Puts the first two GUID partitions into the PC map as well, beside the protective entry.
    ASSERT_TRUE(test::run("sgdisk -h 1:2 " + image + " >/dev/null"));
    // Read while the primary header is intact, as the next step zeroes sector 1.
    json reference = Reference(image);
    ASSERT_TRUE(test::run("dd if=/dev/zero of=" + image +
                          " bs=512 seek=1 count=1 conv=notrunc 2>/dev/null"));
    std::string log;
    json partitions = Probe(image, "", &log);
    ExpectSameLayout(partitions, reference);
    EXPECT_EQ(partitions[1]["type"], "Orvia File System");
    EXPECT_NE(log.find("intel: map in front of a GUID partition table, ignoring."),
              std::string::npos);
    // The same lower priority as for a repaired header behind an ordinary protective map.
    EXPECT_NE(log.find("  priority: 750"), std::string::npos);
}

// Every device with partitions holds one of the loader's 64 descriptors and
// every mounted volume another. Images whose partitions hold no volume give
// theirs back; when the table runs out the tool says so and fails.
TEST_F(ProbeImagesTest, ManyImages)
{
    std::string plain = MakeGPT(10);
    std::string fat = Image("fat.img");
    ASSERT_TRUE(test::run("truncate -s 40M " + fat + " && sgdisk -n 1:2048:+36M " + fat +
                          " >/dev/null && mkfs.fat -F 32 --offset 2048 " + fat +
                          " 36864 >/dev/null 2>&1"));
    // 70 plain images exceed the 64 descriptors, so they succeed only if descriptors are given
    // back. The 40 FAT images need two each, 80 in all, and must run out.
    struct {
        std::string image;
        int count;
        const char* ending;
    } cases[] = {
        {plain, 70, "rc=0\n"},
        {fat, 40,
         "orvia-boot: the loader's 64 descriptors ran out: not every partition and volume of "
         "the 40 images could be scanned\nrc=1\n"},
    };
    for (auto& c : cases) {
        std::string images;
        for (int i = 0; i < c.count; i++) {
            std::string copy = Image(("copy" + std::to_string(i) + ".img").c_str());
            ASSERT_TRUE(test::run("cp --sparse=always " + c.image + " " + copy));
            images += " " + copy;
        }
        std::string output;
        // The echo adds the tool's exit status as the last line, where the expected ending looks
        // for it. Error text is merged in to be compared as well.
        test::run(test::tool_path("orvia-boot") + " probe" + images + " 2>&1; echo rc=$?", &output);
        // The character at index 3 is the status digit in "rc=0" and a letter in the long message,
        // so it tells success from failure. Only an image's own line ends right after the block
        // size, since partition lines go on with flags. On failure no image may be listed at all.
        EXPECT_EQ(count(output, "  block size 512\n"), c.ending[3] == '0' ? (size_t)c.count : 0u)
            << output;
        // The subtraction below is unsigned and would wrap around for a shorter output.
        ASSERT_GE(output.size(), strlen(c.ending));
        EXPECT_EQ(output.substr(output.size() - strlen(c.ending)), c.ending) << c.image;
        test::run("rm -f " + Image("copy*.img"));
    }
}

} // namespace
