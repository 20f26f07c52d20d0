// orvia-fpkg's commands on good and hostile input: option texts, cat of
// what is not a file, and extraction that must stay inside its directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include <zstd.h>

#include "support/RawPackage.h"
#include "support/TestSupport.h"

using namespace raw;

namespace
{

// Runs orvia-fpkg as a child process and judges it by what a user would see: its exit status, its
// text and the files it leaves. A test makes a temporary tree, gets a package from create or
// builds one byte by byte, then hands a command line to fpkg() and checks the Result it returns.
// Steps that merely prepare a test go through test::run under ASSERT_TRUE, so a failed setup ends
// the test before its real checks. Every test has its own TempDir, so no state passes between
// tests, but the cases of one table share a package path.
struct Result {
    int exitStatus;
    std::string output; // standard output and error
};

// Hands the arguments to a shell as they stand, so quotes in them group words and keep characters
// such as > from being read as redirections. A path with a space would need quotes of its own.
Result fpkg(const std::string& arguments)
{
    Result result;
    FILE* pipe = popen((test::tool_path("orvia-fpkg") + " " + arguments + " 2>&1").c_str(), "r");
    char buffer[4096];
    size_t length;
    // Reads to end of file before pclose, so a long output can't leave the tool blocked on a full
    // pipe.
    while ((length = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        result.output.append(buffer, length);
    int status = pclose(pipe);
    // An end other than a normal exit becomes 128, which differs from the 0 and 1 that tests
    // compare with exactly.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return result;
}

bool exists(const std::string& path)
{
    // lstat looks at the name itself, so a symbolic link counts as existing even when its target
    // doesn't.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(PackageTool, CreateNamesTheOptionAndItsFormOnBadTexts)
{
    // Each message is searched for as a part of the output, so an entry may stop early, as "the
    // revision" does. Numeric cases sit one past the limit: 4294967296 is 2^32, while the next
    // test has 4294967295 accepted as a revision.
    const struct {
        const char* options;
        const char* message;
    } cases[] = {
        {"--architecture 11", "--architecture: Value 11 not in range 0 to 10"},
        {"--flags 256", "--flags: Value 256 not in range 0 to 255"},
        {"--compression zlib --level 10", "--level 10: zlib takes a level from 0 to 9"},
        {"--version 1.2-x", "--version \"1.2-x\": the revision after \"-\" must be a number"},
        {"--version 1-4294967296", "--version \"1-4294967296\": the revision"},
        {"--version 1..2", "--version \"1..2\": a version part is empty; expected "
                           "MAJOR[.MINOR[.MICRO]][~PRE-RELEASE][-REVISION]"},
        {"--version '1~'", "--version \"1~\": the pre-release after \"~\" is empty"},
        {"--provides =1", "--provides \"=1\": the name is empty; expected "
                          "NAME[=VERSION[:COMPATIBLE VERSION]]"},
        {"--provides 'a=1:2:3'", "--provides \"a=1:2:3\": more than two versions"},
        {"--requires 'lib >='", "--requires \"lib >=\": no version after the operator; expected "
                                "NAME[ OP VERSION] with OP one of < <= == != >= >"},
        {"--conflicts '>= 2'", "--conflicts \">= 2\": the name is empty"},
        {"--freshens 'lib = 2'", "--freshens \"lib = 2\": unknown operator"},
        {"--supplements 'a b'", "--supplements \"a b\": the name holds a space"},
        {"--global-writable-file x:keep-old",
         "--global-writable-file \"x:keep-old\": \"keep-old\" is not an update type or "
         "\"directory\" in its place; expected PATH[:UPDATE_TYPE][:directory] with UPDATE_TYPE "
         "0, 1 or 2"},
        {"--global-writable-file x:7", "--global-writable-file \"x:7\": \"7\" is not"},
        {"--global-writable-file x:1:2", "--global-writable-file \"x:1:2\": \"2\" is not"},
        {"--global-writable-file :1", "--global-writable-file \":1\": the path is empty"},
        {"--user-settings-file x:a:b",
         "--user-settings-file \"x:a:b\": \"b\" is not a template or \"directory\""},
        {"--user a:b:c:d:e:f", "--user \"a:b:c:d:e:f\": more than five parts"},
        {"--user 'a::::g,,h'", "--user \"a::::g,,h\": a group name is empty"},
    };
    test::TempDir dir;
    // The source directory stays empty, as only the option text matters here.
    ASSERT_TRUE(test::run("mkdir " + (dir / "src")));
    for (const auto& c : cases) {
        std::string package = dir / "p.fpkg";
        Result result = fpkg("create -o " + package + " " + c.options + " " + (dir / "src"));
        EXPECT_NE(result.exitStatus, 0) << c.options;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        // A refused option must leave no package behind. That also lets all cases share one path:
        // a file left by one would make the later checks fail too.
        EXPECT_FALSE(exists(package)) << c.options;
    }
}

// Edges of the accepted forms give packages that verify reads back.
TEST(PackageTool, WhatCreateAcceptsVerifyAccepts)
{
    // The counterparts of the refused texts: 10 and 255 are the top of their ranges, and
    // 'u::::g,h' has exactly five parts, three of them empty, where six were too many.
    const char* const cases[] = {
        "--architecture 10 --flags 255 --compression zlib --level 9",
        "--version 1.2.3.4~rc-4294967295 --provides 'a=1:0.9' --requires 'b<=2'",
        "--global-writable-file x:2:directory --global-writable-file y:0",
        "--user-settings-file 'x:tmpl:directory' --user 'u::::g,h'",
        // Texts used twice go to the string table, an empty one never.
        "--copyright '' --copyright '' --license L --license L",
    };
    test::TempDir dir;
    ASSERT_TRUE(test::run("mkdir " + (dir / "src")));
    for (const char* options : cases) {
        // The path is the same for each case, so from the second one on create has to succeed with
        // the previous package already there.
        std::string package = dir / "p.fpkg";
        Result created = fpkg("create -o " + package + " " + options + " " + (dir / "src"));
        EXPECT_EQ(created.exitStatus, 0) << options << ": " << created.output;
        Result verified = fpkg("verify " + package);
        EXPECT_EQ(verified.exitStatus, 0) << options << ": " << verified.output;
    }
}

TEST(PackageTool, CatOfSomethingNotAFileFails)
{
    test::TempDir dir;
    // printf writes no newline, so cat of "f" must give exactly the four bytes "data".
    ASSERT_TRUE(test::run("mkdir -p " + (dir / "src/d") + " && printf data > " + (dir / "src/f") +
                          " && ln -s f " + (dir / "src/l")));
    std::string package = dir / "p.fpkg";
    ASSERT_TRUE(
        test::run(test::tool_path("orvia-fpkg") + " create -o " + package + " " + (dir / "src")));
    // Output is compared whole, so an extra warning fails the case too. The link "l" must be
    // refused although its target "f" is a file in the same package.
    const struct {
        const char* path;
        int exitStatus;
        const char* output;
    } cases[] = {
        {"f", 0, "data"},
        {"d", 1, "orvia-fpkg: \"d\" is a directory, not a file\n"},
        {"l", 1, "orvia-fpkg: \"l\" is a symbolic link to \"f\", not a file\n"},
        {"missing", 1, "orvia-fpkg: no entry \"missing\" in the package\n"},
    };
    for (const auto& c : cases) {
        Result result = fpkg("cat " + package + " " + c.path);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.path;
        EXPECT_EQ(result.output, c.output) << c.path;
    }
}

TEST(PackageTool, ExtractWritesTheTreeWithModesAndTimes)
{
    test::TempDir dir;
    std::string src = dir / "src";
    // The touch comes last because adding entries to a directory changes its time. For the same
    // reason extract can match the time of "a" only if nothing is added there after that time is
    // set. The text is 108894 bytes long.
    ASSERT_TRUE(test::run("mkdir -p " + src + "/a/b && seq 1 20000 > " + src + "/a/text" +
                          " && printf 1 > " + src + "/a/b/one && ln -s a/text " + src + "/link" +
                          " && chmod 0600 " + src + "/a/b/one && chmod 0750 " + src + "/a/b" +
                          " && touch -d @981173106 " + src + "/a/text " + src + "/a"));
    std::string package = dir / "p.fpkg";
    std::string tool = test::tool_path("orvia-fpkg");
    ASSERT_TRUE(test::run(tool + " create -o " + package + " " + src));
    ASSERT_TRUE(test::run(tool + " extract " + package + " " + (dir / "out")));
    // Contents, modes and modification times as in the source (a link's own
    // time is not kept).
    std::string listing;
    // diff compares names and contents; stat then prints mode, type and time for src and after it
    // for out. Paths are relative and sorted, so equal trees print the same text twice.
    ASSERT_TRUE(test::run(
        "cd " + dir.Path() + " && diff -r src out && for t in src out; do" +
            " (cd $t && find . -mindepth 1 ! -type l | sort | xargs stat -c '%n %a %F %Y')"
            "; done",
        &listing));
    // With equal trees the middle of the listing is where out begins. The check for "./a" below
    // keeps two empty halves from passing; its 755 relies on a umask of 022.
    size_t half = listing.size() / 2;
    EXPECT_EQ(listing.substr(0, half), listing.substr(half));
    EXPECT_NE(listing.find("./a 755 directory 981173106"), std::string::npos) << listing;
}

// A link entry with a child, a directory entry under the name of a link
// before it, and a file entry under the name of such a link: none may write
// into the directory the link points to.
TEST(PackageTool, ExtractNeverWritesOutsideItsDirectory)
{
    test::TempDir dir;
    std::string outside = dir / "outside";
    ASSERT_TRUE(test::run("mkdir " + outside));
    // Attribute 0 opens an entry by name, attribute 1 makes it a link with 2 or a directory with
    // 1, and 14 holds the link's target. kEnd closes the entry, so whatever follows is its
    // sibling.
    Bytes link = string_attribute(0, "s", true) + uint_attribute(1, 2) +
                 string_attribute(14, outside) + kEnd;
    Bytes evilFile = string_attribute(0, "evil", true) + inline_data({'x'}) + kEnd;
    // These trees are built by hand because a real directory can't hold one name twice or a link
    // with children. In the first case "s" is still open when evilFile is added, which makes it a
    // child. listable tells whether list must accept the package: the last two are readable, so
    // there extract itself has to refuse.
    const struct {
        const char* what;
        Bytes toc;
        bool listable;
    } cases[] = {
        {"child of a link",
         string_attribute(0, "s", true) + uint_attribute(1, 2) + string_attribute(14, outside) +
             evilFile + kEnd,
         false},
        {"directory in a link's place",
         link + string_attribute(0, "s", true) + uint_attribute(1, 1) + evilFile + kEnd, true},
        {"file in a link's place",
         string_attribute(0, "f", true) + uint_attribute(1, 2) +
             string_attribute(14, outside + "/evil") + kEnd + string_attribute(0, "f", true) +
             inline_data({'x'}) + kEnd,
         true},
    };
    for (const auto& c : cases) {
        Package raw;
        // This kEnd closes the whole table of contents, after those that close its entries.
        raw.toc.attributes = c.toc + kEnd;
        raw.attributes.attributes = kEnd;
        Bytes file = raw.Build();
        std::string package = dir / "p.fpkg";
        test::write_file(package, file.data(), file.size());
        std::string target = dir / "target";
        // Clears the previous case's result; rm -rf removes a link itself and doesn't follow it
        // into outside.
        ASSERT_TRUE(test::run("rm -rf " + target));

        EXPECT_EQ(fpkg("list " + package).exitStatus == 0, c.listable) << c.what;
        Result result = fpkg("extract " + package + " " + target);
        EXPECT_NE(result.exitStatus, 0) << c.what;
        EXPECT_NE(result.output, "") << c.what;
        EXPECT_FALSE(exists(outside + "/evil")) << c.what;
        // The check above lets the loop go on after a failure, so a file that did get out is
        // removed lest it fail the next case as well.
        ASSERT_TRUE(test::run("rm -f " + outside + "/evil"));
    }
}

uint64_t be_at(const std::vector<unsigned char>& bytes, size_t offset, int width)
{
    uint64_t value = 0;
    for (int i = 0; i < width; i++)
        value = value << 8 | bytes.at(offset + i);
    return value;
}

// Where damage lands: the first heap chunk's middle, its last four bytes
// (zlib's Adler-32, the zstd frame checksum), or the TOC's first bytes.
enum class Damage { ChunkMiddle, ChunkEnd, TOC };

size_t damage_offset(const std::vector<unsigned char>& package, Damage damage)
{
    size_t heap = be_at(package, kHeaderSize, 2);
    uint64_t compressed = be_at(package, kHeapCompressed, 8);
    uint64_t uncompressed = be_at(package, kHeapUncompressed, 8);
    uint64_t chunks = (uncompressed + 0xffff) / 0x10000;
    bool stored = compressed == uncompressed;
    // The chunk size table (size - 1, 16 bits each) ends the stored heap.
    uint64_t firstSize =
        stored ? 0x10000 : be_at(package, heap + compressed - 2 * (chunks - 1), 2) + 1;
    switch (damage) {
    case Damage::ChunkMiddle:
        return heap + firstSize / 2;
    case Damage::ChunkEnd:
        return heap + firstSize - 4;
    case Damage::TOC:
        // Only in a stored heap are the TOC's bytes where they are read.
        return heap + uncompressed - be_at(package, kAttributesLength, 4) -
               be_at(package, kTOCLength, 8);
    }
    return 0;
}

// verify says what it checked; wherever a checksum exists it is held against
// the data, and extract refuses what it refuses.
TEST(PackageTool, VerifyChecksWhatCarriesAChecksumAndSaysWhatDoesNot)
{
    test::TempDir dir;
    std::string src = dir / "src";
    // Two compressible chunks and one of random bytes, which stays stored.
    ASSERT_TRUE(test::run("mkdir " + src + " && seq 1 30000 > " + src +
                          "/a-text && head -c 65536 " + "/dev/urandom > " + src + "/z-random"));
    const struct {
        const char* compression;
        // Damage::ChunkEnd + 1: none.
        int damage;
        int exitStatus;
        const char* output;
    } cases[] = {
        {"zstd", -1, 0,
         "2 entries, 234430 bytes of data read; 3 compressed chunks checked (zstd "
         "frame checksums); 1 stored chunks carry no checksum\n"},
        {"zlib", -1, 0, "3 compressed chunks checked (zlib Adler-32); 1 stored chunks"},
        {"none", -1, 0, "0 compressed chunks checked; 4 stored chunks carry no checksum\n"},
        {"zstd", (int)Damage::ChunkMiddle, 1, "heap chunk 0 at offset 80: Bad data\n"},
        {"zstd", (int)Damage::ChunkEnd, 1, "heap chunk 0 at offset 80: Bad data\n"},
        {"zlib", (int)Damage::ChunkMiddle, 1, "heap chunk 0 at offset 80: Bad data\n"},
        {"zlib", (int)Damage::ChunkEnd, 1, "heap chunk 0 at offset 80: Bad data\n"},
        // Nothing to hold stored bytes against: said, not claimed.
        {"none", (int)Damage::ChunkMiddle, 0, "0 compressed chunks checked; 4 stored chunks"},
        {"none", (int)Damage::TOC, 1, ""},
    };
    for (const auto& c : cases) {
        std::string package = dir / "p.fpkg";
        std::string what = std::string(c.compression) + " damage " + std::to_string(c.damage);
        ASSERT_EQ(
            fpkg("create -o " + package + " --compression " + c.compression + " " + src).exitStatus,
            0);
        bool damaged = c.damage >= 0;
        if (damaged) {
            std::vector<unsigned char> bytes = test::read_file(package);
            size_t offset = damage_offset(bytes, (Damage)c.damage);
            for (size_t i = offset; i < offset + 4; i++)
                bytes.at(i) ^= 0xa5;
            test::write_file(package, bytes.data(), bytes.size());
        }
        Result verified = fpkg("verify " + package);
        EXPECT_EQ(verified.exitStatus, c.exitStatus) << what << ": " << verified.output;
        EXPECT_NE(verified.output.find(c.output), std::string::npos)
            << what << ": " << verified.output;
        if (damaged && c.exitStatus != 0) {
            ASSERT_TRUE(test::run("rm -rf " + (dir / "out")));
            EXPECT_NE(fpkg("extract " + package + " " + (dir / "out")).exitStatus, 0) << what;
        }
    }
}

// A zstd frame written without its checksum (as other writers may) is
// decompressed but not counted as checked.
TEST(PackageTool, VerifySaysWhichZstdChunksCarryNoChecksum)
{
    test::TempDir dir;
    ASSERT_TRUE(test::run("mkdir " + (dir / "src") + " && seq 1 3000 > " + (dir / "src/text")));
    std::string package = dir / "p.fpkg";
    ASSERT_EQ(fpkg("create -o " + package + " --compression zstd " + (dir / "src")).exitStatus, 0);
    // One chunk, so no chunk size table: the heap is one frame.
    std::vector<unsigned char> bytes = test::read_file(package);
    size_t heap = be_at(bytes, kHeaderSize, 2);
    std::vector<unsigned char> data(be_at(bytes, kHeapUncompressed, 8));
    ASSERT_LT(data.size(), 65536u);
    ASSERT_EQ(ZSTD_decompress(data.data(), data.size(), bytes.data() + heap, bytes.size() - heap),
              data.size());
    std::vector<unsigned char> frame(ZSTD_compressBound(data.size()));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), data.data(), data.size(), 3));
    bytes.resize(heap);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    set_be(bytes, kHeapCompressed, frame.size(), 8);
    set_be(bytes, kTotalSize, bytes.size(), 8);
    test::write_file(package, bytes.data(), bytes.size());

    Result verified = fpkg("verify " + package);
    EXPECT_EQ(verified.exitStatus, 0) << verified.output;
    EXPECT_NE(verified.output.find("; 0 compressed chunks checked; 1 compressed chunks carry no "
                                   "checksum (zstd frames without one); 0 stored chunks carry no "
                                   "checksum\n"),
              std::string::npos)
        << verified.output;
}

} // namespace
