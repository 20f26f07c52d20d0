// Trees written by orvia-mkofs read back exactly through the OFS reader and
// the VFS calls, at every block size, laid out in whole and in small runs.
#include <filesystem>
#include <map>
#include <set>

#include "OfsTestSupport.h"

using namespace ofs_test;

namespace
{

// One combination of parameters; the whole suite runs once for each.
struct Layout {
    uint32_t blockSize;
    bool fragment;
};

class RoundTrip : public ::testing::TestWithParam<Layout>
{
protected:
    void SetUp() override
    {
        uint32_t bs = GetParam().blockSize;
        source = temp / "source";
        contents["empty"] = "";
        // Exactly one block, so the file ends on a block boundary.
        contents["one.bin"] = pattern(bs, 1);
        // Past the direct runs and a one-block indirect array: the
        // double-indirect range when fragmenting.
        contents["huge.bin"] = pattern(12 * bs + (bs / 8) * bs + 5 * bs + 123, 2);
        contents["several.bin"] = pattern(3 * 1024 * 1024 + 17, 3);
        // Sizes run from 0 to 299 bytes, and a different seed for each file makes a mix-up between
        // neighbours show.
        for (int i = 0; i < 300; i++)
            contents["many/n" + std::to_string(i)] = pattern(i, 100 + i);
        // The first letter repeats after 26 names, and the number at the end keeps them distinct.
        // Keys this long fill tree nodes quickly.
        for (int i = 0; i < 120; i++)
            contents["long/" + std::string(200, 'a' + i % 26) + std::to_string(i)] = "x";
        std::string deep;
        for (int i = 0; i < 20; i++)
            deep += "d" + std::to_string(i) + "/";
        contents[deep + "leaf.txt"] = "deep";
        // The longest name that fits, with its terminator, into the 256-byte buffers used when
        // reading back.
        contents[std::string(255, 'N')] = "long name";
        contents["grüße-файл-日本.txt"] = "non-ascii";
        for (auto& [path, data] : contents)
            make_file(source, path, data);
        std::filesystem::create_directories(source + "/emptydir");
        // The target is 1 + 132 + 10 = 143 bytes, the longest that fits in the inode with its
        // terminator. Repeated slashes count as one, so it still resolves to one.bin in the parent
        // directory.
        links["links/short"] = "." + std::string(132, '/') + "../one.bin";
        // The same path padded to 1 + 589 + 10 = 600 bytes, too long for the inode.
        links["links/long"] = "." + std::string(589, '/') + "../one.bin";
        links["links/across"] = "../many/n42";
        for (auto& [path, target] : links)
            make_link(source, path, target);

        std::string options = "--block-size " + std::to_string(bs) + " --name RoundTrip";
        if (GetParam().fragment)
            options += " --fragment";
        image = make_image(temp, source, options);
        ASSERT_FALSE(image.empty());
    }

    // Compares one directory of the volume with the source, recursively.
    void Compare(const std::string& hostPath, Directory* directory, ino_t parent)
    {
        // The host iterator leaves out the dot entries, but the volume's directory lists them.
        std::vector<std::string> expected = {".", ".."};
        for (auto& entry : std::filesystem::directory_iterator(hostPath))
            expected.push_back(entry.path().filename().string());
        // The list read from the volume is not sorted, so the comparison also checks that the
        // directory gives its names in byte order.
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(list(directory), expected) << hostPath;
        EXPECT_EQ(directory->IsEmpty(), expected.size() == 2) << hostPath;

        for (const std::string& name : expected) {
            Node* node = directory->Lookup(name.c_str(), false);
            ASSERT_NE(node, nullptr) << hostPath << "/" << name;
            if (name == "." || name == "..") {
                // The root's parent is passed as its own inode number, so the dot-dot entry of the
                // root must lead back to the root.
                EXPECT_EQ(node->Inode(), name == "." ? directory->Inode() : parent);
                node->Release();
                continue;
            }
            std::string path = hostPath + "/" + name;
            char nodeName[256];
            EXPECT_EQ(node->GetName(nodeName, sizeof(nodeName)), STATUS_OK);
            EXPECT_EQ(nodeName, name);
            // Tested before is_directory, which follows links and would judge the target instead.
            if (std::filesystem::is_symlink(path)) {
                EXPECT_EQ(node->Type(), S_IFLNK);
                char target[1024];
                ASSERT_EQ(node->ReadLink(target, sizeof(target)), STATUS_OK);
                EXPECT_EQ(target, std::filesystem::read_symlink(path).string());
            } else if (std::filesystem::is_directory(path)) {
                EXPECT_EQ(node->Type(), S_IFDIR);
                // The cast relies on the node being a directory. This directory's inode number
                // goes along as the parent expected one level down.
                Compare(path, static_cast<Directory*>(node), directory->Inode());
            } else {
                EXPECT_EQ(node->Type(), S_IFREG);
                std::vector<unsigned char> data = test::read_file(path);
                ASSERT_EQ(node->Size(), (off_t)data.size()) << path;
                EXPECT_TRUE(read_all(node) == std::string(data.begin(), data.end())) << path;
            }
            // Lookup hands over a reference that is given back here, after the recursion has
            // finished with the node.
            node->Release();
        }
    }

    test::TempDir temp;
    std::string source;
    std::map<std::string, std::string> contents;
    std::map<std::string, std::string> links;
    std::vector<uint8_t> image;
};

TEST_P(RoundTrip, EveryNodeReadsBackLikeTheSource)
{
    Mounted mounted(image);
    ASSERT_EQ(mounted.Volume().InitCheck(), STATUS_OK);
    char name[32];
    ASSERT_EQ(mounted.Root()->GetName(name, sizeof(name)), STATUS_OK);
    EXPECT_STREQ(name, "RoundTrip");
    Compare(source, mounted.Root(), mounted.Root()->Inode());
}

TEST_P(RoundTrip, DescriptorReadsInOddPiecesAndLinksResolveAcrossDirectories)
{
    Mounted mounted(image);
    ASSERT_EQ(mounted.Volume().InitCheck(), STATUS_OK);
    for (const char* path : {"huge.bin", "several.bin"}) {
        int fd = boot::open_from(mounted.Root(), path, O_RDONLY);
        ASSERT_GE(fd, 0) << path;
        std::string data;
        // 7777 is not a multiple of a block size, so reads start at changing offsets and cross
        // block boundaries. With 1 KiB blocks the second one starts 609 bytes into block 7.
        char piece[7777];
        ssize_t bytes;
        while ((bytes = boot::read(fd, piece, sizeof(piece))) > 0)
            data.append(piece, bytes);
        // The loop also stops on a negative error code, so this tells a proper end of file from a
        // failed read.
        EXPECT_EQ(bytes, 0);
        EXPECT_TRUE(data == contents[path]) << path;
        boot::close(fd);
    }

    // A link's relative target starts from the directory holding the link, so these paths leave
    // links and enter the root or a sibling directory.
    std::map<std::string, std::string> resolved = {{"links/short", contents["one.bin"]},
                                                   {"links/long", contents["one.bin"]},
                                                   {"links/across", contents["many/n42"]}};
    for (auto& [path, data] : resolved) {
        Node* node = mounted.Find(path);
        ASSERT_NE(node, nullptr) << path;
        EXPECT_EQ(node->Type(), S_IFREG);
        EXPECT_TRUE(read_all(node) == data) << path;
        node->Release();
    }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, RoundTrip,
                         ::testing::Values(Layout{1024, false}, Layout{2048, false},
                                           Layout{4096, false}, Layout{8192, false},
                                           Layout{1024, true}, Layout{2048, true},
                                           Layout{4096, true}, Layout{8192, true}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             // The test name must be unique and made of letters and digits, so the
                             // two parameters are joined without a separator.
                             return "Blocks" + std::to_string(info.param.blockSize) +
                                    (info.param.fragment ? "Fragmented" : "");
                         });

} // namespace
