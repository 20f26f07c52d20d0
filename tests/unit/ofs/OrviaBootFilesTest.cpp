// orvia-boot ls, cat and stat on OFS volumes, alone and inside a GUID
// partition table.
#include "OfsTestSupport.h"

using namespace ofs_test;

namespace
{

class OrviaBootFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        source = temp / "source";
        data = pattern(200000, 9);
        make_file(source, "dir/data.bin", data);
        make_file(source, "dir/b", "");
        make_link(source, "dir/link", "data.bin");
        image = temp / "volume.ofs";
        // Fragmenting with 200000 bytes of data makes the file need more than its direct runs if
        // runs are short.
        ASSERT_TRUE(test::run(test::tool_path("orvia-mkofs") + " -o " + image +
                              " --fragment --name Files " + source));
    }

    // Returns standard output and error together, with a last line holding the exit status. Tests
    // that compare the whole string therefore check that nothing else was printed and that the
    // tool succeeded.
    std::string Boot(const std::string& arguments)
    {
        std::string output;
        test::run(test::tool_path("orvia-boot") + " " + arguments + " 2>&1; echo rc=$?", &output);
        return output;
    }

    test::TempDir temp;
    std::string source, data, image;
};

TEST_F(OrviaBootFiles, ListCatAndStat)
{
    // The volume's name is the first path component, and entries come in name order with the dot
    // entries included.
    EXPECT_EQ(Boot("ls " + image + " /Files/dir"), ".\n..\nb\ndata.bin\nlink\nrc=0\n");
    EXPECT_EQ(Boot("ls " + image + " /"), "Files\nrc=0\n");

    std::string copy = temp / "copy";
    // The output goes to a file without the status line, because the contents are binary and must
    // match byte for byte. The path names the link, so cat has to follow it to reach data.bin.
    ASSERT_TRUE(
        test::run(test::tool_path("orvia-boot") + " cat " + image + " /Files/dir/link > " + copy));
    std::vector<unsigned char> bytes = test::read_file(copy);
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == data);

    // Unlike cat, stat describes the link itself.
    std::string stat = Boot("stat " + image + " /Files/dir/link");
    EXPECT_NE(stat.find("type: symlink\n"), std::string::npos) << stat;
    EXPECT_NE(stat.find("target: data.bin\n"), std::string::npos) << stat;
    stat = Boot("stat " + image + " /Files/dir/data.bin");
    EXPECT_NE(stat.find("type: file\nsize: 200000\n"), std::string::npos) << stat;
    EXPECT_NE(stat.find("node: "), std::string::npos) << stat;
}

TEST_F(OrviaBootFiles, StatShowsWholeLinkTargetsOrSaysTheyWereCut)
{
    std::string tree = temp / "links";
    std::string target(3000, 't');
    make_link(tree, "long", target);
    // A target longer than stat shows: a file's inode turned into a link
    // whose target is the file's data.
    make_file(tree, "huge", std::string(100000, 'h'));
    std::vector<uint8_t> bytes = make_image(temp, tree, "--name Links");
    ASSERT_FALSE(bytes.empty());
    {
        // The mount only serves to find the inode. It holds its own copy, so the changes below go
        // into bytes and then into the file written afterwards.
        Mounted mounted(bytes);
        Node* huge = mounted.Find("huge");
        ASSERT_NE(huge, nullptr);
        size_t inode = inode_offset(mounted, huge);
        huge->Release();
        // Replaces the file type in the top four mode bits with 0xa000, a symbolic link, and keeps
        // the permission bits.
        put<uint32_t>(bytes, inode + 20, (get<uint32_t>(bytes, inode + 20) & ~0xf000u) | 0xa000);
        // Flag 0x40 says the target is in the stream. Without it the runs in the inode would be
        // taken for the target's text.
        put<uint32_t>(bytes, inode + 24, get<uint32_t>(bytes, inode + 24) | 0x40);
    }
    std::string links = temp / "links.ofs";
    test::write_file(links, bytes.data(), bytes.size());

    std::string stat = Boot("stat " + links + " /Links/long");
    EXPECT_NE(stat.find("size: 3000\ntarget: " + target + "\nrc=0\n"), std::string::npos) << stat;
    stat = Boot("stat " + links + " /Links/huge");
    // The size line still gives the full 100000 bytes, while the target stops at 65535 and the
    // extra line says so.
    EXPECT_NE(stat.find("size: 100000\ntarget: " + std::string(65535, 'h') +
                        "\ntarget cut after 65535 bytes\nrc=0\n"),
              std::string::npos)
        << stat.substr(0, 200);
}

TEST_F(OrviaBootFiles, ErrorsPrintTheStatusAndFail)
{
    std::string output = Boot("cat " + image + " /Files/dir/missing");
    EXPECT_NE(output.find(boot::strerror(STATUS_ENTRY_NOT_FOUND)), std::string::npos) << output;
    EXPECT_NE(output.find("rc=1"), std::string::npos) << output;
    // The path exists but names a file, so the status differs from that of a missing entry.
    output = Boot("ls " + image + " /Files/dir/b");
    EXPECT_NE(output.find(boot::strerror(STATUS_NOT_A_DIRECTORY)), std::string::npos) << output;
    EXPECT_NE(output.find("rc=1"), std::string::npos) << output;
}

TEST_F(OrviaBootFiles, VolumeWrittenIntoAPartition)
{
    if (system("command -v sgdisk >/dev/null") != 0)
        GTEST_SKIP() << "sgdisk is not installed";
    std::string disk = temp / "disk.img";
    // The partition starts at sector 2048, which is byte 2048 * 512 = 1048576 and thus the offset
    // passed to orvia-mkofs below. Its 4 MiB length matches --size in the same way.
    ASSERT_TRUE(
        test::run("truncate -s 8M " + disk + " && sgdisk -n 1:2048:+4M " + disk + " >/dev/null"));
    ASSERT_TRUE(test::run(test::tool_path("orvia-mkofs") + " -o " + disk +
                          " --offset 1048576 --size 4M --name Part " + source));
    // Writing at an offset must leave the rest of the disk in place, so the file keeps its 8 MiB.
    EXPECT_EQ(test::read_file(disk).size(), 8u << 20);
    // No offset is passed here, so the tool has to find the volume through the partition table.
    EXPECT_EQ(Boot("ls " + disk + " /Part/dir"), ".\n..\nb\ndata.bin\nlink\nrc=0\n");
}

} // namespace
