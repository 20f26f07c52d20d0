/*
 * Builds small package files in memory, damages or varies them, and checks the statuses, messages
 * and callbacks that the package reader gives for them. Most tests start from good_package(),
 * replace an attribute stream or a header value, call Build() and hand the bytes to a Reading,
 * whose handler log and error text are then compared. The attribute streams are written by hand as
 * trees: an attribute made with children stays open until its own kEnd, and one more kEnd closes
 * the section. The last tests replace the memory file with IO objects and mounted files that fail
 * in chosen ways.
 */
#include <gtest/gtest.h>

#include <errno.h>

#include <functional>

#include "support/RawPackage.h"
#include "ReaderHarness.h"
#include "loader/RootFileSystem.h"
#include "unit/vfs/MemoryTree.h"

using namespace raw;
using harness::Reading;
using namespace VPackageKit::VFPKG;
using namespace VPackageKit::VFPKG::VPrivate;

namespace
{

// The length matters: good_package() refers to these bytes as 20 bytes at heap offset 0.
const std::string kFileData = "0123456789abcdefghij";

// lib/ (a directory named through the string table) holding "a" (20 bytes in
// the heap) and "b" (2 inline bytes and a file attribute).
Package good_package()
{
    // In the stream below, the four kEnd at the end close "note", "b", "lib" and the section, in
    // that order; "a" is closed by its own kEnd before "b" begins. String index 0 of the table is
    // "lib". Inside "note", attribute 12 sets the type 7 that the log shows later, and the inline
    // byte is its value.
    Package package;
    package.fileData.assign(kFileData.begin(), kFileData.end());
    package.toc.strings = {"lib"};
    package.toc.attributes = table_attribute(0, 0, true) + uint_attribute(1, 1) +
                             string_attribute(0, "a", true) + heap_data(20, 0) + kEnd +
                             string_attribute(0, "b", true) + inline_data({'h', 'i'}) +
                             string_attribute(11, "note", true) + uint_attribute(12, 7, 2) +
                             inline_data({'x'}) + kEnd + kEnd + kEnd + kEnd;
    package.attributes.attributes = string_attribute(15, "pkg") + kEnd;
    return package;
}

// Covers the whole path for a valid file: order of callbacks, default mode, heap data and inline
// data.
TEST(PackageReader, ReadsEntriesInTheirOrder)
{
    Reading reading(good_package().Build());
    ASSERT_EQ(reading.Parse(), STATUS_OK) << reading.errors.messages;
    // Package attributes are reported before the entries. A directory's "done" comes only after
    // those of its children, while an entry's own attributes come between its "entry" and "done"
    // lines.
    std::vector<std::string> expected = {"package 0",   "entry lib",
                                         "entry lib/a", "done lib/a",
                                         "entry lib/b", "attribute lib/b note type 7 size 1",
                                         "done lib/b",  "done lib"};
    EXPECT_EQ(reading.handler.log, expected);
    EXPECT_STREQ(reading.handler.values[0].string, "pkg");
    ASSERT_EQ(reading.handler.entries.size(), 3u);
    // "lib" carries only its file type and no permissions, so 0755 is the default for directories.
    EXPECT_EQ(reading.handler.entries[0].mode, 040755u);
    // The two entries take different routes: "a" is fetched from the heap, "b" has its bytes
    // within the attribute stream.
    EXPECT_EQ(reading.Data(reading.handler.entries[1]), kFileData);
    EXPECT_EQ(reading.Data(reading.handler.entries[2]), "hi");
    EXPECT_EQ(reading.errors.messages, "");
}

// One way to spoil the good package. A change to the Package happens before Build(), which then
// lays out the file around it; a change to the Bytes happens afterwards, so a header field can
// contradict the real layout.
struct BadCase {
    const char* name;
    std::function<void(Package&)> changePackage;
    std::function<void(Bytes&)> changeFile;
    status_t status;
    // Compared as a prefix of the reported text, so it may stop before a number that depends on
    // the layout.
    std::string message;
};

// Takes a std::string so that embedded zero bytes survive, provided the caller passes the length
// explicitly.
Bytes string_bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Runs the cases through a full Parse, since some faults show up in Init and others only when the
// attributes are walked.
TEST(PackageReader, RejectsDamagedFilesWithTheirMessages)
{
    // Some expected messages contain the file size. Those cases patch fields in place without
    // changing the length, so the size of the undamaged file holds for them.
    uint64_t goodSize = good_package().Build().size();
    auto none = [](Package&) {};
    auto same = [](Bytes&) {};
    // Replaces the whole TOC stream and adds the kEnd that closes the section. A case therefore
    // writes only the kEnd of the entries it opens.
    auto toc = [](Bytes attributes) {
        return [attributes](Package& package) { package.toc.attributes = attributes + kEnd; };
    };
    // The same for the package attributes; the TOC stays good, so the error can only come from
    // this section.
    auto packageAttributes = [](Bytes attributes) {
        return
            [attributes](Package& package) { package.attributes.attributes = attributes + kEnd; };
    };
    // The size cases miss their limit by one. With a header of 80 bytes the file has room for a
    // heap of size - 80, so size - 79 is one byte too many; an attributes section of size - 80 + 1
    // likewise exceeds the heap by one. A header size of 79 is one below the smallest accepted,
    // and 9 inline bytes are one above the most.
    BadCase cases[] = {
        {"magic", none, [](Bytes& f) { f[0] = 'x'; }, STATUS_BAD_DATA,
         "Error: Invalid package file: Invalid magic\n"},
        {"version", none, [](Bytes& f) { set_be(f, kVersion, 1, 2); }, STATUS_MISMATCHED_VALUES,
         "Error: Invalid/unsupported package file version (1)\n"},
        {"total size", none, [](Bytes& f) { set_be(f, kTotalSize, f.size() + 1, 8); },
         STATUS_BAD_DATA,
         "Error: Invalid package file: Total size in header (" + std::to_string(goodSize + 1) +
             ") doesn't agree with total file size (" + std::to_string(goodSize) + ")\n"},
        {"header size 79", none, [](Bytes& f) { set_be(f, kHeaderSize, 79, 2); }, STATUS_BAD_DATA,
         "Error: Invalid package file: Invalid header size (79)\n"},
        {"heap larger than file", none,
         [](Bytes& f) { set_be(f, kHeapCompressed, f.size() - 79, 8); }, STATUS_BAD_DATA,
         "Error: Invalid package file: Heap size in header (" + std::to_string(goodSize - 79) +
             ") doesn't agree with total file size (" + std::to_string(goodSize) +
             ") and heap offset (80)\n"},
        {"compression", none, [](Bytes& f) { set_be(f, kCompression, 3, 2); }, STATUS_BAD_DATA,
         "Error: Invalid heap compression\n"},
        {"section larger than the heap", none,
         [](Bytes& f) { set_be(f, kAttributesLength, f.size() - 80 + 1, 4); }, STATUS_BAD_DATA,
         "Error: package file package attributes section size is " +
             std::to_string(goodSize - 80 + 1) +
             " bytes. This is greater than the available space\n"},
        {"strings count without strings",
         [](Package& p) {
             // The header now claims one string in a subsection of one byte. That byte is already
             // needed for the zero that ends the list, so no string can fit.
             p.toc.stringsCount = 1;
             p.toc.stringsLength = 1;
         },
         same, STATUS_BAD_DATA,
         "Error: strings subsection description of package file TOC section is invalid (1 "
         "strings, length: 1, section length: "},
        {"strings without terminator",
         [](Package& p) {
             // The explicit length 4 keeps the zero after "lib". That zero ends the string, but
             // the further zero that ends the list is absent.
             p.toc.rawStrings = string_bytes(std::string("lib\0", 4));
             p.toc.stringsCount = 1;
         },
         same, STATUS_BAD_DATA, "Error: Malformed TOC strings section\n"},
        {"strings with excess bytes",
         [](Package& p) {
             // Of these 7 bytes, 4 are "lib" with its zero and the fifth ends the list; "xy"
             // remains, which gives the 2 excess bytes in the message.
             p.toc.rawStrings = string_bytes(std::string("lib\0\0xy", 7));
             p.toc.stringsCount = 1;
         },
         same, STATUS_BAD_DATA, "Error: 2 excess bytes in TOC strings section\n"},
        {"more strings than counted",
         [](Package& p) {
             // Both strings are written, but the header count is forced to 1, so the reader meets
             // the second one after the count is used up.
             p.toc.strings = {"lib", "two"};
             p.toc.stringsCount = 1;
         },
         same, STATUS_BAD_DATA,
         "Error: Invalid TOC strings section: More strings (2) than specified in the header "
         "(1)\n"},
        {"string index out of bounds", toc(table_attribute(0, 1, true) + kEnd), same,
         STATUS_BAD_DATA, "Error: Invalid TOC section: string reference (1) out of bounds (1)\n"},
        {"inline data of 9 bytes",
         toc(string_attribute(0, "f", true) + inline_data(Bytes(9, 'z')) + kEnd), same,
         STATUS_BAD_DATA, "Error: Invalid TOC section: inline data too long\n"},
        {"heap reference past the end",
         toc(string_attribute(0, "f", true) + heap_data(21, 1000) + kEnd), same, STATUS_BAD_DATA,
         "Error: Invalid TOC section: invalid data reference\n"},
        {"type mismatch", toc(string_attribute(0, "f", true) + string_attribute(1, "x") + kEnd),
         same, STATUS_BAD_DATA,
         "Error: Invalid TOC section: unexpected type 3 for attribute id 1 (expected 2)!\n"},
        {"attribute type 5", toc(tag(0, 5, 0, false)), same, STATUS_BAD_DATA,
         "Error: Invalid TOC section: attribute type 5 not supported!\n"},
        {"id 56 at minor version 1", packageAttributes(string_attribute(56, "new")), same,
         STATUS_BAD_DATA,
         "Error: Invalid package attributes section: attribute id 56 not supported!\n"},
        {"entry name ..", toc(string_attribute(0, "..", true) + kEnd), same, STATUS_BAD_DATA,
         "Error: Invalid package: Invalid entry name: \"..\"\n"},
        {"entry name .", toc(string_attribute(0, ".", true) + kEnd), same, STATUS_BAD_DATA,
         "Error: Invalid package: Invalid entry name: \".\"\n"},
        {"empty entry name", toc(string_attribute(0, "", true) + kEnd), same, STATUS_BAD_DATA,
         "Error: Invalid package: Invalid entry name: \"\"\n"},
        {"entry name with slash", toc(string_attribute(0, "a/b", true) + kEnd), same,
         STATUS_BAD_DATA, "Error: Invalid package: Invalid entry name: \"a/b\"\n"},
        {"file type 3", toc(string_attribute(0, "f", true) + uint_attribute(1, 3) + kEnd), same,
         STATUS_BAD_DATA, "Error: Invalid file type for package entry (3)\n"},
        {"string encoding 2", toc(tag(0, 3, 2, true) + kEnd), same, STATUS_BAD_DATA,
         "Error: Invalid TOC section: invalid string encoding (2)\n"},
        {"raw encoding 2",
         toc(string_attribute(0, "f", true) + tag(13, 4, 2, false) + Bytes{1} + kEnd), same,
         STATUS_BAD_DATA, "Error: Invalid TOC section: invalid raw encoding (2)\n"},
        {"excess bytes after the last tag", [](Package& p) { p.toc.attributes.push_back(0); }, same,
         STATUS_BAD_DATA, "Error: 1 excess byte(s) in TOC section\n"},
        {"excess bytes in package attributes",
         [](Package& p) { p.attributes.attributes.push_back(0); }, same, STATUS_BAD_DATA,
         "Error: 1 excess byte(s) in package attributes section\n"},
        {"no final tag", [](Package& p) { p.toc.attributes.pop_back(); }, same, STATUS_BAD_DATA,
         "_ReadSectionBuffer(1): read beyond TOC end\n"},
        {"string beyond the end",
         [](Package& p) { p.toc.attributes = tag(0, 3, 0, false) + string_bytes("abc"); }, same,
         STATUS_BAD_DATA, "_ReadString(): string extends beyond TOC end\n"},
        {"architecture 11", packageAttributes(uint_attribute(21, 11)), same, STATUS_BAD_DATA,
         "Error: Invalid package attribute section: Invalid package architecture 11 "
         "encountered\n"},
        {"unknown package attribute", packageAttributes(string_attribute(3, "root")), same,
         STATUS_BAD_DATA,
         "Error: Invalid package attribute section: unexpected package attribute id 3 "
         "encountered\n"},
        {"resolvable operator 6",
         packageAttributes(string_attribute(29, "lib", true) + uint_attribute(34, 6) + kEnd), same,
         STATUS_BAD_DATA,
         "Error: Invalid package attribute section: invalid package resolvable operator 6 "
         "encountered\n"},
        {"update type 3",
         packageAttributes(string_attribute(42, "etc/x", true) + uint_attribute(44, 3) + kEnd),
         same, STATUS_BAD_DATA,
         "Error: Invalid package attribute section: invalid global settings file update type 3 "
         "encountered\n"},
        {"child below a file",
         toc(string_attribute(0, "f", true) + string_attribute(0, "x", true) + kEnd + kEnd), same,
         STATUS_BAD_DATA,
         "Error: Invalid package: Entry \"f\" has child entries but is not a directory\n"},
        {"child below a link",
         toc(string_attribute(0, "s", true) + uint_attribute(1, 2) +
             string_attribute(14, "/tmp/outside") + string_attribute(0, "evil", true) + kEnd +
             kEnd),
         same, STATUS_BAD_DATA,
         "Error: Invalid package: Entry \"s\" has child entries but is not a directory\n"},
        {"version child in a user",
         packageAttributes(string_attribute(46, "u", true) + string_attribute(23, "1") + kEnd),
         same, STATUS_BAD_DATA,
         "Error: Invalid package attribute section: unexpected package attribute id 23 "
         "encountered when parsing user settings file info\n"},
    };
    for (const BadCase& c : cases) {
        // Each case starts from a fresh package, so no damage carries over to the next.
        Package package = good_package();
        c.changePackage(package);
        Bytes file = package.Build();
        // Has to come before Reading is constructed, because Reading works on its own copy of the
        // bytes.
        c.changeFile(file);
        Reading reading(file);
        EXPECT_EQ(reading.Parse(), c.status) << c.name << ": " << reading.errors.messages;
        // If less text was reported than expected, substr returns all of it and the comparison
        // still fails.
        EXPECT_EQ(reading.errors.messages.substr(0, c.message.size()), c.message) << c.name;
    }
}

// The same version change prints a message in the table above, where Init gets no flags; here the
// status stays and the text is dropped.
TEST(PackageReader, VersionMismatchIsQuietWithFlagBit0)
{
    Bytes file = good_package().Build();
    set_be(file, kVersion, 1, 2);
    Reading reading(file);
    EXPECT_EQ(reading.Init(1), STATUS_MISMATCHED_VALUES);
    EXPECT_EQ(reading.errors.messages, "");
}

// A handler must get a "done" for every entry it was told about, even when parsing fails halfway.
TEST(PackageReader, ErrorsUnwindBegunEntries)
{
    // "d" is a valid directory and the file type 3 of "f" inside it is not; the three closing kEnd
    // belong to "f", "d" and the section.
    Package package = good_package();
    package.toc.attributes = string_attribute(0, "d", true) + uint_attribute(1, 1) +
                             string_attribute(0, "f", true) + uint_attribute(1, 3) + kEnd + kEnd +
                             kEnd;
    Reading reading(package.Build());
    EXPECT_EQ(reading.Parse(), STATUS_BAD_DATA);
    // "f" has not been announced when its type is rejected, so its "entry" line follows "error".
    // Unwinding then closes the entries from the innermost outwards. A handler must therefore
    // expect further callbacks after HandleErrorOccurred.
    std::vector<std::string> expected = {"package 0", "entry d",  "error",
                                         "entry d/f", "done d/f", "done d"};
    EXPECT_EQ(reading.handler.log, expected);
}

// Heap references count from the start of the heap, so offset 0 must still find the file data when
// the heap begins at 96 and not at 80.
TEST(PackageReader, HeaderSize96MovesTheHeap)
{
    Package package = good_package();
    package.headerSize = 96;
    Reading reading(package.Build());
    ASSERT_EQ(reading.Parse(), STATUS_OK) << reading.errors.messages;
    EXPECT_EQ(reading.Data(reading.handler.entries[1]), kFileData);
}

TEST(PackageReader, StringSubsectionForms)
{
    // A subsection without strings may be a lone terminating zero or nothing at all. Claiming one
    // string within that single byte is invalid.
    struct {
        int64_t length;
        int64_t count;
        Bytes raw;
        bool valid;
    } cases[] = {{1, 0, {0}, true}, {0, 0, {}, true}, {1, 1, {0}, false}};
    for (const auto& c : cases) {
        Package package = good_package();
        package.attributes.rawStrings = c.raw;
        package.attributes.stringsLength = c.length;
        package.attributes.stringsCount = c.count;
        Reading reading(package.Build());
        EXPECT_EQ(reading.Parse() == STATUS_OK, c.valid)
            << c.length << "/" << c.count << " " << reading.errors.messages;
    }
}

// Checks which attributes produce callbacks and how mode and time values are reduced.
TEST(PackageReader, EntryAttributeEdges)
{
    Package package = good_package();
    // An entry without children makes no entry; permissions keep the type.
    package.toc.attributes = string_attribute(0, "ghost") + string_attribute(0, "d", true) +
                             uint_attribute(1, 1) + uint_attribute(2, 0107777, 1) +
                             uint_attribute(6, 0x1'2345'6789, 3) + string_attribute(0, "l", true) +
                             uint_attribute(1, 2) + string_attribute(14, "../x") + kEnd +
                             string_attribute(11, "bare") + kEnd + kEnd;
    // "ghost" is written without children and is missing from the results, which leaves "d" and
    // "l" as the two entries.
    Reading reading(package.Build());
    ASSERT_EQ(reading.Parse(), STATUS_OK) << reading.errors.messages;
    ASSERT_EQ(reading.handler.entries.size(), 2u);
    EXPECT_EQ(reading.handler.entries[0].path, "d");
    // Only the low 12 bits of the permissions count: 0107777 gives 07777, and the directory type
    // 040000 is added. The excess bit 0100000 must not reach the file type.
    EXPECT_EQ(reading.handler.entries[0].mode, 047777u);
    // The stored time 0x123456789 needs 33 bits; the recorded field keeps the lower 32,
    // 0x23456789.
    EXPECT_EQ(reading.handler.entries[0].mtime, 0x23456789u);
    // The link has no permissions of its own and gets 0777 with the link type 0120000.
    EXPECT_EQ(reading.handler.entries[1].mode, 0120777u);
    EXPECT_EQ(reading.handler.entries[1].symlink, "../x");
    EXPECT_EQ(reading.handler.log.back(), "done d");
    // Unlike an entry, a file attribute without children is still reported, with type 0 and no
    // data. It follows "l" in the stream, so it comes just before its directory is done.
    EXPECT_EQ(reading.handler.log[reading.handler.log.size() - 2],
              "attribute d bare type 0 size 0");
}

TEST(PackageReader, InlineAndHeapDataLimits)
{
    Package package = good_package();
    // 8 inline bytes, and a heap reference ending exactly at the heap's end.
    Bytes probe = package.Build();
    // The heap is what follows the 80-byte header. This first value only seeds the loop, since the
    // new attributes change the size again.
    uint64_t heapSize = probe.size() - 80;
    // The reference needs the heap size, and the heap contains the reference. The first pass finds
    // the size with the new attributes in place; the second writes the offset from that size and
    // measures again.
    for (int pass = 0; pass < 2; pass++) {
        package.toc.attributes = string_attribute(0, "i", true) + inline_data(Bytes(8, 'q')) +
                                 kEnd + string_attribute(0, "h", true) +
                                 heap_data(4, heapSize - 4) + kEnd + kEnd;
        heapSize = package.Build().size() - 80;
    }
    Reading reading(package.Build());
    ASSERT_EQ(reading.Parse(), STATUS_OK) << reading.errors.messages;
    ASSERT_EQ(reading.handler.entries.size(), 2u);
    // Eight bytes are the most that inline data may hold; the table of damaged files has the
    // refusal of nine.
    EXPECT_EQ(reading.Data(reading.handler.entries[0]), "qqqqqqqq");
    // Confirms that the two passes settled: the 4 referenced bytes end exactly at the final heap
    // size. Otherwise the test would not reach the limit it is meant for.
    EXPECT_EQ(reading.handler.entries[1].data.Offset() + 4, heapSize);
}

// The same kinds of unknown attributes that are errors at minor version 1 in the table above must
// be let through when the file declares a newer minor version.
TEST(PackageReader, NewerMinorVersionsPassUnknownIds)
{
    Package package = good_package();
    package.minorVersion = 2;
    package.attributes.attributes =
        string_attribute(56, "new") + string_attribute(3, "unknown to the handler") +
        string_attribute(46, "u", true) + string_attribute(23, "ignored") +
        string_attribute(50, "g1") + kEnd + kEnd;
    Reading reading(package.Build());
    ASSERT_EQ(reading.Parse(), STATUS_OK) << reading.errors.messages;
    ASSERT_GE(reading.handler.values.size(), 3u);
    // Attributes the reader cannot interpret still reach the handler, marked with the enum's count
    // in place of a real id.
    EXPECT_EQ(reading.handler.values[0].attributeID, VPackageKit::PACKAGE_INFO_ENUM_COUNT);
    EXPECT_EQ(reading.handler.values[1].attributeID, VPackageKit::PACKAGE_INFO_ENUM_COUNT);
    EXPECT_EQ(reading.handler.values[2].attributeID, VPackageKit::PACKAGE_INFO_USERS);
    // The child with id 23 is dropped without disturbing the user, whose group after it is still
    // read. Index 2 matches values[2], as the handler stores one group list per value.
    EXPECT_EQ(reading.handler.userGroups[2], std::vector<std::string>{"g1"});
}

// Many groups of one user must arrive together in one value, in file order, and not as several
// values.
TEST(PackageReader, UserGroupsGrowPastEight)
{
    Package package = good_package();
    // The groups are written without children, so a single kEnd after them closes the user.
    Bytes groups;
    for (int i = 0; i < 20; i++)
        groups = groups + string_attribute(50, "group" + std::to_string(i));
    package.attributes.attributes = string_attribute(46, "u", true) + groups + kEnd + kEnd;
    Reading reading(package.Build());
    ASSERT_EQ(reading.Parse(), STATUS_OK) << reading.errors.messages;
    ASSERT_EQ(reading.handler.userGroups.size(), 1u);
    ASSERT_EQ(reading.handler.userGroups[0].size(), 20u);
    // The last name shows that the later groups were kept along with their count.
    EXPECT_EQ(reading.handler.userGroups[0][19], "group19");
}

// The low-level walk: every attribute with its parent's token.
class LowLevelRecorder : public VLowLevelPackageContentHandler
{
public:
    // Setting handle asks the reader to walk the attributes of this section.
    status_t HandleSectionStart(VFPKGPackageSectionID section, bool& handle) override
    {
        log.push_back("start " + std::to_string(section));
        handle = true;
        return STATUS_OK;
    }
    status_t HandleSectionEnd(VFPKGPackageSectionID section) override
    {
        log.push_back("end " + std::to_string(section));
        return STATUS_OK;
    }
    status_t HandleAttribute(VFPKGAttributeID id, const VPackageAttributeValue& value, void* parent,
                             void*& token) override
    {
        // Tokens start at 1, so a parent printed as 0 means an attribute at the top of its
        // section. The reader hands this value back as the parent of the children and again when
        // the attribute is done, which is how the log shows the nesting.
        token = (void*)(uintptr_t)++fNext;
        log.push_back(std::string(AttributeNameForID(id)) + " " +
                      std::to_string((uintptr_t)parent) + "->" + std::to_string(fNext));
        return STATUS_OK;
    }
    status_t HandleAttributeDone(VFPKGAttributeID id, const VPackageAttributeValue&, void*,
                                 void* token) override
    {
        log.push_back("done " + std::to_string((uintptr_t)token));
        return STATUS_OK;
    }
    void HandleErrorOccurred() override { log.push_back("error"); }

    std::vector<std::string> log;

private:
    uintptr_t fNext = 0;
};

// Calls Init and ParseContent separately, because Reading::Parse would use the recording handler
// for entries.
TEST(PackageReader, LowLevelWalk)
{
    Package package = good_package();
    package.toc.attributes = string_attribute(0, "d", true) + uint_attribute(1, 1) + kEnd + kEnd;
    Reading reading(package.Build());
    ASSERT_EQ(reading.Init(), STATUS_OK);
    LowLevelRecorder recorder;
    ASSERT_EQ(reading.reader.ParseContent(&recorder), STATUS_OK) << reading.errors.messages;
    // Section 3, the package attributes, is walked before section 2, the TOC. The token counter
    // runs on across both: the directory gets 2, and its file type names 2 as parent and gets 3.
    // Children are done before their parent, so 3 is closed before 2.
    std::vector<std::string> expected = {
        "start 3",        "package:name 0->1", "done 1", "end 3",  "start 2",
        "dir:entry 0->2", "file:type 2->3",    "done 3", "done 2", "end 2"};
    EXPECT_EQ(recorder.log, expected);
    EXPECT_EQ(VLowLevelPackageContentHandler::AttributeNameForID(55),
              std::string("package:pre-uninstall-script"));
    // 55 is the last id with a name; beyond it the lookup gives null, not an empty string.
    EXPECT_EQ(VLowLevelPackageContentHandler::AttributeNameForID(56), nullptr);
}

// A file whose size nobody can tell.
class SizelessIO : public VMemoryIO
{
public:
    using VMemoryIO::VMemoryIO;
    // Stands for files such as streams, where the size in the header has nothing to be compared
    // with.
    status_t GetSize(off_t*) override { return STATUS_OPERATION_NOT_SUPPORTED; }
};

TEST(PackageReader, FileSizes)
{
    Bytes file = good_package().Build();
    // The same kind of mismatch is rejected in the table of damaged files, where the size can be
    // asked for.
    set_be(file, kTotalSize, file.size() + 1000, 8); // not checked when unknown
    harness::StringErrorOutput errors;
    PackageReaderImpl reader(&errors);
    SizelessIO sizeless((const void*)file.data(), file.size());
    EXPECT_EQ(reader.Init(&sizeless, false, 0), STATUS_OK) << errors.messages;

    // One byte less than the header. The bytes are zero and hold no valid magic, so the message
    // also shows that the length is checked first.
    Bytes shortFile(79, 0);
    Reading reading(shortFile);
    EXPECT_EQ(reading.Init(), STATUS_BAD_DATA);
    EXPECT_EQ(reading.errors.messages,
              "Error: Invalid package file: Length shorter than header!\n");
}

// A file that cannot be opened, or whose every read fails.
class UnreadableFile : public test::MemoryFile
{
public:
    // The 100 bytes are more than a header needs, so the length is not what makes Init fail; that
    // leaves the read error to be reported.
    explicit UnreadableFile(status_t openStatus)
        : MemoryFile(std::string(100, 0)), fOpenStatus(openStatus)
    {
    }
    status_t Open(void** cookie, int mode) override
    {
        // The refusal comes before the base class opens anything, so there is no cookie to clean
        // up in that case.
        return fOpenStatus == STATUS_OK ? MemoryFile::Open(cookie, mode) : fOpenStatus;
    }
    ssize_t ReadAt(void*, off_t, void*, size_t) override { return STATUS_IO_ERROR; }

private:
    status_t fOpenStatus;
};

// Each failure must come back with the status of the file system itself, for a path as well as for
// a descriptor, and no descriptor may stay open.
TEST(PackageReader, InitReportsTheFilesOwnError)
{
    // The root is shared by the whole process, so it is set up only if nothing did so before.
    if (gRoot == nullptr)
        ASSERT_EQ(vfs_init(nullptr), STATUS_OK);
    auto* directory = new test::MemoryDirectory(1);
    directory->Add("denied", new UnreadableFile(STATUS_PERMISSION_DENIED));
    directory->Add("broken", new UnreadableFile(STATUS_OK));
    ASSERT_EQ(gRoot->AddLink("packages", directory), STATUS_OK);

    const struct {
        const char* path;
        status_t status;
    } cases[] = {
        {"/packages/missing", STATUS_ENTRY_NOT_FOUND},
        {"/packages/denied", STATUS_PERMISSION_DENIED},
        {"/packages/broken", STATUS_IO_ERROR},
    };
    for (const auto& c : cases) {
        harness::StringErrorOutput errors;
        PackageReaderImpl reader(&errors);
        // Cleared so that a value left by the previous case cannot pass for this one's status.
        errno = 0;
        EXPECT_EQ(reader.Init(c.path, 0), c.status) << c.path;
        // "broken" opens without trouble and fails only on reading, so the message about opening
        // does not apply to it.
        if (c.status != STATUS_IO_ERROR) {
            EXPECT_EQ(errors.messages, std::string("Error: Failed to open package file \"") +
                                           c.path + "\": " + boot::strerror(c.status) + "\n");
        }
    }

    // A descriptor that an open left negative, and one whose reads fail.
    const struct {
        int fd;
        // The initializers run in order: the failed open comes first and sets errno, and the
        // successful one after it does not clear it. The errno check below depends on this order.
        status_t status;
    } descriptors[] = {
        {boot::open("/packages/missing", O_RDONLY), STATUS_BAD_FILE_DESCRIPTOR},
        {boot::open("/packages/broken", O_RDONLY), STATUS_IO_ERROR},
    };
    EXPECT_EQ(descriptors[0].fd, -1);
    EXPECT_EQ(errno, STATUS_ENTRY_NOT_FOUND);
    for (const auto& c : descriptors) {
        harness::StringErrorOutput errors;
        PackageReaderImpl reader(&errors);
        // With true the reader takes over the descriptor and closes it when it goes out of scope
        // at the end of each round.
        EXPECT_EQ(reader.Init(c.fd, true, 0), c.status) << c.fd << ": " << errors.messages;
    }
    // All readers are gone by now, so every slot has to be empty, including those used by path
    // above. A descriptor that another test in the same process left open would fail here too.
    for (int fd = 0; fd < MAX_VFS_DESCRIPTORS; fd++)
        EXPECT_EQ(boot::get_node_from(fd), nullptr) << "descriptor " << fd << " left open";
}

} // namespace
