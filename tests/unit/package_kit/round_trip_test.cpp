// Packages written by orvia-fpkg, read back through the loader's reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "ReaderHarness.h"
#include "package_kit/PackageDataReader.h"
#include "support/RawPackage.h"
#include "support/TestSupport.h"

using harness::Reading;
using namespace VPackageKit::VFPKG;

namespace
{

// Turns the bytes into a string, zero bytes included, so that they can be compared with the
// reader's data or searched for a message.
std::string file_text(const std::string& path)
{
    std::vector<unsigned char> data = test::read_file(path);
    return std::string(data.begin(), data.end());
}

// Empty, inline (up to 8 bytes) and 9-byte files, a multi-chunk text, an
// incompressible file, a deep tree, a symbolic link, odd permissions and
// a fixed modification time.
void make_tree(const test::TempDir& dir)
{
    std::string src = dir / "src";
    // Modes and times are set after everything is created. ASSERT_TRUE can be used here only
    // because the function returns void. The text has 228894 bytes, which spans four chunks of
    // 65536.
    ASSERT_TRUE(test::run("mkdir -p " + src + "/a/b/c/d/e/f/g/h/i/j/k/l && cd " + src +
                          " && : > empty && printf 12345678 > eight && printf 123456789 > nine"
                          " && seq 1 40000 > a/text && head -c 200000 /dev/urandom > a/random"
                          " && echo deep > a/b/c/d/e/f/g/h/i/j/k/l/leaf"
                          " && ln -s a/text link && chmod 0750 a/b && chmod 0600 nine"
                          " && touch -h -d '2001-02-03 04:05:06' eight"));
}

// The parameter is the text put after --compression, so the same tree is checked once for each
// value listed below.
class RoundTrip : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RoundTrip, EveryEntryAndByteReadsBack)
{
    test::TempDir dir;
    make_tree(dir);
    std::string package = dir / "p.fpkg";
    ASSERT_TRUE(test::run(test::tool_path("orvia-fpkg") + " create -o " + package + " " +
                          GetParam() + " --name test " + (dir / "src")));
    Reading reading(test::read_file(package));
    ASSERT_EQ(reading.Parse(), STATUS_OK) << reading.errors.messages;

    std::map<std::string, harness::RecordedEntry> entries;
    for (const auto& entry : reading.handler.entries)
        entries[entry.path] = entry;
    ASSERT_EQ(entries.size(), 19u);
    for (const auto& [path, entry] : entries) {
        std::string source = dir / ("src/" + path);
        struct stat st;
        ASSERT_EQ(lstat(source.c_str(), &st), 0) << path;
        EXPECT_EQ(entry.mode, (uint32)st.st_mode) << path;
        EXPECT_EQ(entry.mtime, (uint32)st.st_mtime) << path;
        if (S_ISREG(st.st_mode))
            EXPECT_EQ(reading.Data(entry), file_text(source)) << path;
    }
    EXPECT_EQ(entries["link"].symlink, "a/text");
    EXPECT_TRUE(entries["eight"].data.IsEncodedInline());
    EXPECT_FALSE(entries["nine"].data.IsEncodedInline());
    EXPECT_EQ(entries["empty"].data.Size(), 0u);
    EXPECT_EQ(entries["a/b"].mode, 040750u);
}

INSTANTIATE_TEST_SUITE_P(CompressionsAndHeapOrders, RoundTrip,
                         ::testing::Values("--compression none", "--compression zlib",
                                           "--compression zstd",
                                           "--compression zlib --heap-order reverse",
                                           "--compression zstd --heap-order shuffled"));

// Six files of 100 bytes in two directories: where the heap holds each, in
// the order the table of contents lists them, for each --heap-order.
TEST(PackageLayout, HeapHoldsTheFilesInTheOrderAsked)
{
    test::TempDir dir;
    ASSERT_TRUE(test::run("mkdir -p " + (dir / "src/d") + " && cd " + (dir / "src") +
                          " && for f in a b c d/e d/f g; do head -c 100 /dev/urandom > $f; done"));
    std::map<std::string, std::vector<uint64_t>> offsets;
    for (const char* order : {"listed", "reverse", "shuffled"}) {
        std::string package = dir / (std::string(order) + ".fpkg");
        ASSERT_TRUE(test::run(test::tool_path("orvia-fpkg") + " create -q -o " + package +
                              " --heap-order " + order + " " + (dir / "src")));
        Reading reading(test::read_file(package));
        ASSERT_EQ(reading.Parse(), STATUS_OK) << reading.errors.messages;
        for (const auto& entry : reading.handler.entries) {
            if (S_ISREG(entry.mode)) {
                offsets[order].push_back(entry.data.Offset());
                EXPECT_EQ(reading.Data(entry), file_text(dir / ("src/" + entry.path)))
                    << order << ": " << entry.path;
            }
        }
    }
    const std::vector<uint64_t> listed = {0, 100, 200, 300, 400, 500};
    EXPECT_EQ(offsets["listed"], listed);
    EXPECT_EQ(offsets["reverse"], std::vector<uint64_t>(listed.rbegin(), listed.rend()));
    std::vector<uint64_t> shuffled = offsets["shuffled"];
    EXPECT_NE(shuffled, listed);
    EXPECT_NE(shuffled, offsets["reverse"]);
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, listed) << "every file in the heap once";

    // The same tree is shuffled the same way again.
    ASSERT_TRUE(test::run(test::tool_path("orvia-fpkg") + " create -q -o " + (dir / "again.fpkg") +
                          " --heap-order shuffled " + (dir / "src") + " && cmp " +
                          (dir / "shuffled.fpkg") + " " + (dir / "again.fpkg")));
}

TEST(PackageLayout, HeaderAndChunksFollowTheFormat)
{
    test::TempDir dir;
    // Both files together hold 268894 bytes, enough for several chunks, and one of them can't be
    // compressed, so both ways of storing a chunk occur.
    ASSERT_TRUE(test::run("mkdir " + (dir / "src") + " && head -c 100000 /dev/urandom > " +
                          (dir / "src/random") + " && seq 1 30000 > " + (dir / "src/text")));
    std::string package = dir / "p.fpkg";
    ASSERT_TRUE(test::run(test::tool_path("orvia-fpkg") + " create -o " + package +
                          " --compression zlib " + (dir / "src")));
    std::vector<unsigned char> file = test::read_file(package);
    // Reads a big-endian number of up to eight bytes: 00 50 gives 80.
    auto be = [&](size_t offset, int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; i++)
            value = value << 8 | file[offset + i];
        return value;
    };
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "fpkg");
    EXPECT_EQ(be(raw::kHeaderSize, 2), 80u);
    EXPECT_EQ(be(raw::kVersion, 2), 2u);
    EXPECT_EQ(be(raw::kTotalSize, 8), file.size());
    EXPECT_EQ(be(raw::kMinorVersion, 2), 1u);
    EXPECT_EQ(be(raw::kCompression, 2), 1u);
    EXPECT_EQ(be(raw::kChunkSize, 4), 65536u);
    // The heap fills everything behind the 80-byte header, its chunk size table included.
    EXPECT_EQ(be(raw::kHeapCompressed, 8), file.size() - 80);
    EXPECT_EQ(be(52, 4), 0u);
    uint64_t uncompressed = be(raw::kHeapUncompressed, 8);
    // Rounds up, so a partly filled last chunk counts: 65537 bytes make two chunks.
    uint64_t chunks = (uncompressed + 65535) / 65536;
    // The table leaves out the last chunk, so three chunks are the fewest that give the two
    // entries read below.
    ASSERT_GE(chunks, 3u);

    // The chunk size table closes the heap; chunk 0 holds random bytes and
    // is stored as it is (entry 0xffff), chunk 1 (text) is compressed.
    size_t table = file.size() - 2 * (chunks - 1);
    // An entry is the chunk's stored size less one, which lets a full 65536 fit in 16 bits as
    // 0xffff.
    EXPECT_EQ(be(table, 2), 0xffffu);
    // Chunk 1 starts with the last 34464 random bytes, and the text behind them is enough to bring
    // it under full size.
    EXPECT_LT(be(table + 2, 2), 0xffffu);
    // Adds up every chunk but the last, whose size is whatever remains before the table. The two
    // checks after the loop require that rest to be at least 1 byte and at most 65536.
    uint64_t stored = 0;
    for (uint64_t i = 0; i + 1 < chunks; i++)
        stored += be(table + 2 * i, 2) + 1;
    EXPECT_LT(stored, table - 80);
    EXPECT_LE(table - 80 - stored, 65536u); // the last chunk

    // The section lengths add up inside the uncompressed heap.
    EXPECT_LT(be(raw::kTOCLength, 8) + be(raw::kAttributesLength, 4), uncompressed);
}

// zstd chunks carry the frame checksum: a chunk whose checksum is damaged
// still decompresses to its full size, and the reader's caller gets an error.
TEST(PackageLayout, ZstdChunksCarryAChecksumThatReadsCheck)
{
    test::TempDir dir;
    ASSERT_TRUE(test::run("mkdir " + (dir / "src") + " && seq 1 40000 > " + (dir / "src/text")));
    std::string package = dir / "p.fpkg";
    ASSERT_TRUE(test::run(test::tool_path("orvia-fpkg") + " create -o " + package +
                          " --compression zstd " + (dir / "src")));
    std::vector<unsigned char> file = test::read_file(package);
    uint64_t uncompressed = 0;
    for (int i = 0; i < 8; i++)
        uncompressed = uncompressed << 8 | file[raw::kHeapUncompressed + i];
    // The table has two bytes for each chunk but the last and ends the file, so its start is found
    // from the end. With four chunks it takes the last six bytes.
    size_t table = file.size() - 2 * ((uncompressed + 65535) / 65536 - 1);
    size_t chunk0Size = (file[table] << 8 | file[table + 1]) + 1;
    // A chunk of full size would be stored as it is, with no zstd frame and no checksum to test.
    ASSERT_LT(chunk0Size, 65536u);
    // Frame magic, then the frame header descriptor with its checksum bit.
    EXPECT_EQ(std::vector<unsigned char>(file.begin() + 80, file.begin() + 84),
              (std::vector<unsigned char>{0x28, 0xb5, 0x2f, 0xfd}));
    EXPECT_NE(file[84] & 0x04, 0);

    // The last byte of chunk 0 (file data only) is its checksum's.
    file[80 + chunk0Size - 1] ^= 0x01;
    Reading reading(file);
    ASSERT_EQ(reading.Parse(), STATUS_OK) << reading.errors.messages;
    ASSERT_EQ(reading.handler.entries.size(), 1u);
    VAbstractBufferedDataReader* dataReader = nullptr;
    VPackageDataReaderFactory factory;
    ASSERT_EQ(factory.CreatePackageDataReader(reading.reader.HeapReader(),
                                              reading.handler.entries[0].data, dataReader),
              STATUS_OK);
    std::string data(reading.handler.entries[0].data.Size(), '\0');
    EXPECT_EQ(dataReader->ReadData(0, data.data(), data.size()), STATUS_BAD_DATA);
    // The factory hands the reader over to its caller, who has to delete it.
    delete dataReader;
    // The whole text is compared, so the failed read must report exactly once and Parse must have
    // reported nothing.
    EXPECT_EQ(reading.errors.messages, std::string("Failed to decompress chunk data: ") +
                                           boot::strerror(STATUS_BAD_DATA) + "\n");
}

TEST(PackageLayout, PackageAttributesOfEveryKind)
{
    test::TempDir dir;
    ASSERT_TRUE(test::run("mkdir " + (dir / "src")));
    std::string package = dir / "p.fpkg";
    ASSERT_TRUE(test::run(
        test::tool_path("orvia-fpkg") + " create -o " + package +
        " --compression none --name demo --version 1.2.3~beta1-4 --summary 'A demo'"
        " --architecture 4 --vendor V --provides 'demo=1.2.3:1.0' --provides cmd:demo"
        " --requires 'lib >= 2.1' --conflicts old --global-writable-file 'settings/x:2'"
        " --global-writable-file 'var/dir:directory' --user-settings-file 'settings/y:tmpl'"
        " --user 'svc:Service:/home/svc:/bin/sh:users,wheel' --group users " +
        (dir / "src")));
    Reading reading(test::read_file(package));
    ASSERT_EQ(reading.Parse(), STATUS_OK) << reading.errors.messages;
    const auto& values = reading.handler.values;
    // Five single values, two provides, one requires, one conflicts, two writable files, one
    // settings file, one user and one group make 14. They don't come in the order of the command
    // line, where the version precedes the summary, but repeated options of one kind keep theirs.
    ASSERT_EQ(values.size(), 14u);
    using namespace VPackageKit;
    EXPECT_EQ(values[0].attributeID, PACKAGE_INFO_NAME);
    EXPECT_STREQ(values[0].string, "demo");
    EXPECT_EQ(values[1].attributeID, PACKAGE_INFO_SUMMARY);
    EXPECT_EQ(values[2].attributeID, PACKAGE_INFO_VENDOR);
    EXPECT_EQ(values[3].attributeID, PACKAGE_INFO_ARCHITECTURE);
    EXPECT_EQ(values[3].unsignedInt, 4u);
    // ASSERT_EQ on the kind stops the test before fields that belong to another kind are read.
    ASSERT_EQ(values[4].attributeID, PACKAGE_INFO_VERSION);
    EXPECT_STREQ(values[4].version.minor, "2");
    EXPECT_STREQ(values[4].version.preRelease, "beta1");
    EXPECT_EQ(values[4].version.revision, 4u);
    ASSERT_EQ(values[5].attributeID, PACKAGE_INFO_PROVIDES);
    EXPECT_TRUE(values[5].resolvable.haveVersion);
    EXPECT_TRUE(values[5].resolvable.haveCompatibleVersion);
    EXPECT_STREQ(values[5].resolvable.compatibleVersion.major, "1");
    // Without "=" the colon is part of the name; in 'demo=1.2.3:1.0' it separates the compatible
    // version.
    EXPECT_STREQ(values[6].resolvable.name, "cmd:demo");
    EXPECT_FALSE(values[6].resolvable.haveVersion);
    ASSERT_EQ(values[7].attributeID, PACKAGE_INFO_REQUIRES);
    EXPECT_TRUE(values[7].resolvableExpression.haveOpAndVersion);
    // Operators count from 0 in the order < <= == != >= >, so >= is 4.
    EXPECT_EQ(values[7].resolvableExpression.op, 4u);
    EXPECT_STREQ(values[7].resolvableExpression.version.minor, "1");
    EXPECT_EQ(values[8].attributeID, PACKAGE_INFO_CONFLICTS);
    ASSERT_EQ(values[9].attributeID, PACKAGE_INFO_GLOBAL_WRITABLE_FILES);
    EXPECT_EQ(values[9].globalWritableFileInfo.updateType, 2u);
    // The types that can be given are 0 to 2, so 3 can't be mistaken for one of them.
    EXPECT_EQ(values[10].globalWritableFileInfo.updateType, 3u); // none given
    EXPECT_TRUE(values[10].globalWritableFileInfo.isDirectory);
    ASSERT_EQ(values[11].attributeID, PACKAGE_INFO_USER_SETTINGS_FILES);
    EXPECT_STREQ(values[11].userSettingsFileInfo.templatePath, "tmpl");
    ASSERT_EQ(values[12].attributeID, PACKAGE_INFO_USERS);
    EXPECT_STREQ(values[12].user.home, "/home/svc");
    // Groups are recorded apart from the values, under the index of the user they belong to.
    EXPECT_EQ(reading.handler.userGroups[12], (std::vector<std::string>{"users", "wheel"}));
    EXPECT_EQ(values[13].attributeID, PACKAGE_INFO_GROUPS);
}

TEST(PackageTool, VerifyReportsTheReadersMessage)
{
    test::TempDir dir;
    ASSERT_TRUE(test::run("mkdir " + (dir / "src") + " && seq 1 50000 > " + (dir / "src/t")));
    std::string package = dir / "p.fpkg";
    std::string tool = test::tool_path("orvia-fpkg");
    // zlib's checksum makes damaged chunks show.
    ASSERT_TRUE(test::run(tool + " create -o " + package + " --compression zlib " + (dir / "src")));
    std::string output;
    ASSERT_TRUE(test::run(tool + " verify " + package, &output));
    EXPECT_NE(output.find("1 entries, 288894 bytes of data read"), std::string::npos) << output;

    // Damage the first chunk's compressed data.
    std::vector<unsigned char> file = test::read_file(package);
    for (size_t i = 200; i < 260; i++)
        file[i] ^= 0x55;
    test::write_file(package, file.data(), file.size());
    EXPECT_NE(system((tool + " verify " + package + " > " + (dir / "out") + " 2>&1").c_str()), 0);
    EXPECT_NE(file_text(dir / "out").find("Failed to decompress chunk data: "), std::string::npos)
        << file_text(dir / "out");
}

} // namespace
