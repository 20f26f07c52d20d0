// FAT volumes made by the real tools, read and written through the loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string.h>

#include "FatTestSupport.h"

// Declared here as well because one test calls the module's hooks directly, to see how a partition
// is rated without mounting it.
extern file_system_module_info gFATFileSystemModule;

namespace
{

using namespace fat_test;

// The tools do all the writing before the mount, and the loader then has to find each file by path
// and return the same bytes. The volume is mounted read-only.
TEST(FAT, ReadsWhatTheToolsWrote)
{
    test::TempDir dir;
    std::string image = make_fat32(dir);
    mtools("mmd -i " + image + " ::Nested ::Nested/Deeper");

    // A hole left by a deleted file makes the last file fragmented.
    put_file(dir, image, "FILLER1.BIN", pattern(1500, 1));
    put_file(dir, image, "GAP.BIN", pattern(2048, 2));
    put_file(dir, image, "FILLER2.BIN", pattern(700, 3));
    mtools("mdel -i " + image + " ::GAP.BIN");

    // The sizes cover a file without clusters, one that fills a cluster exactly and a long chain:
    // 300000 bytes take 586 clusters, more than the 128 entries of one FAT sector. The
    // 47-character name needs four long-name entries, and the snowman name needs conversion from
    // UTF-16 to UTF-8.
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"empty.txt", {}},
        {"one cluster.bin", pattern(512, 4)},
        {"fragmented.bin", pattern(9000, 5)},
        {"A long file name that needs several pieces.text", pattern(100, 6)},
        {"Snow \xe2\x98\x83 and \xc3\xa9t\xc3\xa9.txt", pattern(33, 7)},
        {"Nested/Deeper/many clusters.bin", pattern(300000, 8)},
        {"README.TXT", pattern(10, 9)},
    };
    for (const auto& [name, data] : files)
        put_file(dir, image, name, data);

    Mounted volume(image);
    ASSERT_NE(volume.root, nullptr);
    for (const auto& [name, data] : files)
        EXPECT_EQ(test::read_node_file(volume.root, name.c_str()), data) << name;

    std::set<std::string> names = list(volume.root);
    EXPECT_TRUE(names.count("Snow \xe2\x98\x83 and \xc3\xa9t\xc3\xa9.txt"));
    EXPECT_TRUE(names.count("A long file name that needs several pieces.text"));
    EXPECT_TRUE(names.count("Nested"));
    EXPECT_FALSE(names.count("ORVIA")) << "the volume label is no entry";

    // Lookup ignores case, in both directions.
    EXPECT_EQ(test::read_node_file(volume.root, "readme.txt"), pattern(10, 9));
    EXPECT_EQ(test::read_node_file(volume.root, "nested/DEEPER/Many Clusters.BIN"),
              pattern(300000, 8));
    // ".." of a first-level directory leads back to the root.
    EXPECT_EQ(test::read_node_file(volume.root, "Nested/../README.TXT"), pattern(10, 9));

    // Lookup hands out a reference that the caller gives back with Release, which is why the node
    // is released after the checks.
    Node* nested = volume.root->Lookup("Nested", false);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->Type(), S_IFDIR);
    EXPECT_FALSE(static_cast<Directory*>(nested)->IsEmpty());
    nested->Release();
    EXPECT_EQ(volume.root->Lookup("missing.txt", false), nullptr);
}

TEST(FAT, ShortNamesListInTheCaseTheirFlagsGive)
{
    // mtools stores these without long names, with case flags in byte 12.
    struct Case {
        const char* name;
        const char* stored;
        // Bit 0x08 shows the base name in lower case and 0x10 the extension, so 0x18 means both.
        // The stored name is upper case in either case.
        uint8_t flags;
    };
    const Case cases[] = {
        {"lower.txt", "LOWER   TXT", 0x18}, {"base.TXT", "BASE    TXT", 0x08},
        {"EXT.txt", "EXT     TXT", 0x10},   {"UPPER.TXT", "UPPER   TXT", 0x00},
        {"noext", "NOEXT      ", 0x08},
    };
    test::TempDir dir;
    std::string image = make_fat32(dir);
    std::set<std::string> expected;
    for (const Case& c : cases) {
        // The flags also serve as the seed of the contents.
        put_file(dir, image, c.name, pattern(10, c.flags));
        expected.insert(c.name);
    }
    FatImage fat(image);
    for (const Case& c : cases) {
        uint64_t offset = fat.FindEntry(fat.RootCluster(), c.stored);
        ASSERT_NE(offset, 0u) << c.name;
        // Confirms the precondition: byte 12 of the entry really holds the flags that this case is
        // about.
        EXPECT_EQ(fat.Read(offset + 12, 1)[0], c.flags) << c.name;
        // The entry just before must not be a long-name entry, which has the attribute 0x0f;
        // otherwise the listing could take its case from there. The volume label precedes the
        // first file, so there is an entry to read.
        EXPECT_NE(fat.Read(offset - 32, 32)[11], 0x0f) << c.name << " has a long name";
    }

    Mounted volume(image);
    ASSERT_NE(volume.root, nullptr);
    // The sets must be equal, so an extra name such as the volume label would fail here too.
    EXPECT_EQ(list(volume.root), expected);
    for (const Case& c : cases)
        EXPECT_EQ(test::read_node_file(volume.root, c.name), pattern(10, c.flags)) << c.name;
}

// A long name that does not fit is replaced by the short name as a whole, not cut off.
TEST(FAT, LongNameTooLongForUTF8FallsBackToShortName)
{
    // The name buffer holds 255 bytes of UTF-8; each \u00e9 takes two.
    struct Case {
        std::u16string units;
        std::string listed;
    };
    const std::string e127 = [] {
        std::string text;
        for (int i = 0; i < 127; i++)
            text += "\xc3\xa9";
        return text;
    }();
    // 127 * 2 + 1 = 255 bytes just fit, while 128 * 2 = 256 are one too many. The third case has
    // 130 units, which fill ten pieces exactly, so its long name is stored without a terminating
    // 0.
    const Case cases[] = {
        {std::u16string(127, u'\u00e9') + u"a", e127 + "a"},
        {std::u16string(128, u'\u00e9'), "LONGNAME.BIN"},
        {std::u16string(130, u'\u00e9'), "LONGNAME.BIN"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        std::string image = make_fat32(dir);
        put_file(dir, image, "LONGNAME.BIN", pattern(40, 1));
        // The long name goes in front of the short entry that mcopy wrote.
        FatImage fat(image);
        uint64_t offset = fat.FindEntry(fat.RootCluster(), "LONGNAMEBIN");
        ASSERT_NE(offset, 0u);
        Bytes entries = fat.Read(offset, 32);
        Bytes longName = long_name_entries(c.units, entries);
        // Everything has to stay in the root's first cluster. Ten pieces and the short entry take
        // 352 bytes, and the volume label in front another 32, so 384 of the 512 bytes are used.
        ASSERT_LE(offset + longName.size() + 32, fat.ClusterOffset(fat.RootCluster()) + 512);
        // The long name is written where the short entry was, and the short entry moves behind it.
        // The file is the last one in the directory, so no other entry is overwritten.
        entries.insert(entries.begin(), longName.begin(), longName.end());
        fat.Write(offset, entries);
        // Lets fsck.fat judge the entries made by hand before the loader sees them.
        test::run("fsck.fat -n " + image + " >/dev/null");

        Mounted volume(image);
        ASSERT_NE(volume.root, nullptr);
        std::set<std::string> names = list(volume.root);
        // Exactly one name may appear: the long and the short form must not both be listed.
        ASSERT_EQ(names.size(), 1u) << c.units.size();
        EXPECT_EQ(*names.begin(), c.listed) << c.units.size();
        EXPECT_EQ(test::read_node_file(volume.root, c.listed.c_str()), pattern(40, 1));
    }
}

// Identification has to give 0.0 for a FAT16 volume and for every FAT32 boot sector with one
// damaged field.
TEST(FAT, OtherVolumesAreNotMounted)
{
    test::TempDir dir;
    std::string fat16 = dir / "fat16.img";
    test::run("truncate -s 20M " + fat16 + " && mkfs.fat -F 16 " + fat16 + " >/dev/null");
    {
        test::ImagePartition partition(fat16);
        EXPECT_EQ(gFATFileSystemModule.identify_file_system(partition.Get()), 0.0f);
        Directory* root = nullptr;
        // Mounting is refused as well when a caller skips identification.
        EXPECT_EQ(gFATFileSystemModule.get_file_system(partition.Get(), &root), STATUS_ERROR);
    }

    // Each case damages one field of a good FAT32 boot sector.
    struct Patch {
        const char* what;
        size_t offset;
        Bytes bytes;
    };
    // Multi-byte fields are little-endian: {0x00, 0x03} is 0x0300, or 768, which is no power of
    // two. The large values, such as 0x0fffffff sectors for each FAT, exceed what a 40 MB image
    // can hold.
    const Patch patches[] = {
        {"NTFS OEM name", 3, {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '}},
        {"HPFS OEM name", 3, {'H', 'P', 'F', 'S', ' ', ' ', ' ', ' '}},
        {"no signature, media 0xf8", 510, {0, 0}},
        {"sector size 768", 11, {0x00, 0x03}},
        {"3 sectors per cluster", 13, {3}},
        {"no FAT", 16, {0}},
        {"media 0x12", 21, {0x12}},
        {"FATs larger than the volume", 36, {0xff, 0xff, 0xff, 0x0f}},
        {"root beyond the data clusters", 44, {0xff, 0xff, 0xff, 0x0f}},
        {"no FS information sector", 48, {0, 0}},
        {"volume larger than the partition", 32, {0xff, 0xff, 0xff, 0x7f}},
    };
    std::string good = make_fat32(dir);
    {
        test::ImagePartition partition(good);
        // The undamaged volume is recognised, so a 0.0 below is due to the patch alone.
        EXPECT_EQ(gFATFileSystemModule.identify_file_system(partition.Get()), 0.8f);
    }
    for (const Patch& patch : patches) {
        std::string image = dir / "patched.img";
        // Each case starts from a fresh copy, so damage does not add up.
        test::run("cp " + good + " " + image);
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp((std::streamoff)patch.offset);
        file.write((const char*)patch.bytes.data(), (std::streamsize)patch.bytes.size());
        // Closing flushes the patch to the file before the partition is opened on it.
        file.close();

        test::ImagePartition partition(image);
        EXPECT_EQ(gFATFileSystemModule.identify_file_system(partition.Get()), 0.0f) << patch.what;
    }
}

// The loader creates a file, writes it in pieces and overwrites its middle. The result is then
// checked by the loader, the free count, fsck.fat and mtype.
TEST(FAT, CreatesAndWritesFilesThatFsckAccepts)
{
    test::TempDir dir;
    std::string image = make_fat32(dir);
    // Taken before the mount, as the base for the cluster count at the end.
    uint32_t freeBefore = free_count(image);
    Bytes data = pattern(1300, 3); // three 512-byte clusters
    {
        Mounted volume(image, true);
        ASSERT_NE(volume.root, nullptr);
        Node* node = nullptr;
        EXPECT_EQ(volume.root->CreateFile("syslog00.txt", 0644, &node), STATUS_UNSUPPORTED);
        // In order: a base of more than 8 characters, an extension of more than 3, two dots, an
        // empty base, and a character that short names do not allow.
        for (const char* bad : {"TOOLONGNAME.TXT", "A.TEXT", "A.B.C", ".TXT", "SYS|LOG"})
            EXPECT_EQ(volume.root->CreateFile(bad, 0644, &node), STATUS_UNSUPPORTED) << bad;
        ASSERT_EQ(volume.root->CreateFile("SYSLOG00.TXT", 0644, &node), STATUS_OK);
        EXPECT_EQ(node->Size(), 0);
        // Written in pieces that cross block and cluster boundaries.
        size_t done = 0;
        // The pieces cover bytes 0 to 99, 100 to 799 and 800 to 1299, so the second crosses the
        // cluster boundary at 512 and the third the one at 1024.
        for (size_t piece : {100u, 700u, 500u}) {
            ASSERT_EQ(node->WriteAt(nullptr, (off_t)done, data.data() + done, piece),
                      (ssize_t)piece);
            done += piece;
        }
        EXPECT_EQ(node->Size(), 1300);
        node->Release();
        Node* again = nullptr;
        EXPECT_EQ(volume.root->CreateFile("SYSLOG00.TXT", 0644, &again), STATUS_FILE_EXISTS);
        // The same lower-case name was STATUS_UNSUPPORTED before the file existed. Now the
        // existing entry, found without regard to case, decides the result.
        EXPECT_EQ(volume.root->CreateFile("syslog00.txt", 0644, &again), STATUS_FILE_EXISTS);

        // Read back through a fresh lookup.
        EXPECT_EQ(test::read_node_file(volume.root, "syslog00.txt"), data);

        // Overwriting in the middle neither grows the file nor allocates.
        Node* file = volume.root->Lookup("SYSLOG00.TXT", false);
        ASSERT_NE(file, nullptr);
        Bytes middle(600, 0xab);
        // Bytes 400 to 999 lie in the first two clusters, both already allocated. The expected
        // data gets the same change below, for the comparison with mtype.
        ASSERT_EQ(file->WriteAt(nullptr, 400, middle.data(), middle.size()), 600);
        std::copy(middle.begin(), middle.end(), data.begin() + 400);
        EXPECT_EQ(file->Size(), 1300);
        file->Release();
    }
    // 1300 bytes take three clusters. The directory entry went into the root's existing cluster,
    // and the overwrite must not have taken any more.
    EXPECT_EQ(free_count(image), freeBefore - 3);
    test::run("fsck.fat -n " + image);
    std::string shown;
    mtools("mtype -i " + image + " ::SYSLOG00.TXT", &shown);
    EXPECT_EQ(Bytes(shown.begin(), shown.end()), data);
}

// The directory's block was read before the file's entry was written behind
// it; the write of whole blocks alone passes no block cache that could hold
// it. The next lookup must read the entry as written.
TEST(FAT, AnEntryIsReadAsItWasLastWritten)
{
    test::TempDir dir;
    std::string image = make_fat32(dir);
    Mounted volume(image, true);
    ASSERT_NE(volume.root, nullptr);
    Node* node = nullptr;
    ASSERT_EQ(volume.root->CreateFile("SYSLOG00.TXT", 0644, &node), STATUS_OK);
    Node* looked = volume.root->Lookup("SYSLOG00.TXT", false);
    ASSERT_NE(looked, nullptr);
    EXPECT_EQ(looked->Size(), 0);
    looked->Release();

    Bytes block(512, 'b');
    ASSERT_EQ(node->WriteAt(nullptr, 0, block.data(), block.size()), 512);
    node->Release();
    EXPECT_EQ(test::read_node_file(volume.root, "SYSLOG00.TXT"), block);
}

// A new entry is normally followed by an end marker. The sixteenth entry of a cluster occupies
// bytes 480 to 511, so a marker behind it would land in the first byte of the next cluster on the
// disk, which may belong to something else.
TEST(FAT, EntryThatFillsADirectoryClusterWritesNoEndMarker)
{
    test::TempDir dir;
    std::string image = make_fat32(dir);
    mtools("mmd -i " + image + " ::LOGS");
    // "." and ".." take 2 of the 16 entries of the directory's one cluster.
    {
        Mounted volume(image, true);
        ASSERT_NE(volume.root, nullptr);
        Node* logs = volume.root->Lookup("LOGS", false);
        ASSERT_NE(logs, nullptr);
        Directory* directory = static_cast<Directory*>(logs);
        // 14 files and the two dot entries make 16. The files stay empty and need no clusters of
        // their own.
        for (int i = 0; i < 14; i++) {
            char name[16];
            snprintf(name, sizeof(name), "SYSLOG%02d.TXT", i);
            Node* node = nullptr;
            ASSERT_EQ(directory->CreateFile(name, 0644, &node), STATUS_OK) << name;
            node->Release();
        }
        logs->Release();
    }
    // Taken while the directory is full but still has one cluster, so the difference later counts
    // only what the fifteenth file needs.
    uint32_t freeWhenFull = free_count(image);
    test::run("fsck.fat -n " + image);
    std::string listing;
    mtools("mdir -b -i " + image + " ::LOGS", &listing);
    // SYSLOG13.TXT has the last slot, so the tool must read the cluster to its very end to find
    // it.
    EXPECT_NE(listing.find("SYSLOG13.TXT"), std::string::npos);
    {
        // A new mount has to recognise the full directory from the disk alone, with nothing
        // remembered from the first one.
        Mounted volume(image, true);
        Node* logs = volume.root->Lookup("LOGS", false);
        ASSERT_NE(logs, nullptr);
        Node* node = nullptr;
        ASSERT_EQ(static_cast<Directory*>(logs)->CreateFile("SYSLOG14.TXT", 0644, &node),
                  STATUS_OK);
        Bytes text = pattern(20, 1);
        EXPECT_EQ(node->WriteAt(nullptr, 0, text.data(), text.size()), 20);
        node->Release();
        logs->Release();
    }
    // The fifteenth entry needed a second directory cluster, its data a third.
    EXPECT_EQ(free_count(image), freeWhenFull - 2);
    test::run("fsck.fat -n " + image);
    std::string shown;
    mtools("mtype -i " + image + " ::LOGS/SYSLOG14.TXT", &shown);
    EXPECT_EQ(Bytes(shown.begin(), shown.end()), pattern(20, 1));
}

// A cluster added to a directory must be zeroed, because old contents would be read as entries.
// Clearing must not reach beyond it either, which matters when a device block is larger than a
// cluster: 2048 bytes cover four clusters.
TEST(FAT, NewDirectoryClusterIsClearedBeforeUse)
{
    // With 2048-byte device blocks a 512-byte cluster shares its block.
    for (int blockSize : {512, 2048}) {
        SCOPED_TRACE(blockSize);
        test::TempDir dir;
        std::string image = make_fat32(dir);
        mtools("mmd -i " + image + " ::LOGS");
        put_file(dir, image, "DATA.BIN", pattern(512, 1));
        // Created before the loader writes, yet still usable afterwards: it keeps only the
        // geometry, and each FAT or cluster read goes back to the file.
        FatImage fat(image);
        uint32_t logsCluster = fat.EntryCluster(fat.FindEntry(fat.RootCluster(), "LOGS       "));
        uint32_t dataCluster = fat.EntryCluster(fat.FindEntry(fat.RootCluster(), "DATA    BIN"));

        // The free cluster that LOGS grows into, and the one after it, still
        // hold entries of an old directory: files sharing DATA.BIN's cluster
        // under names that LOGS gets.
        uint32_t grown = fat.FirstFreeCluster();
        Bytes old;
        // 32 entries are 1024 bytes, two clusters' worth. The names repeat after 16, so both
        // clusters hold SYSLOG00 to SYSLOG15.
        for (int i = 0; i < 32; i++) {
            char name[12];
            // Eleven characters without a dot, the stored form of the name; the twelfth byte of
            // the array is the terminator.
            snprintf(name, sizeof(name), "SYSLOG%02dTXT", i % 16);
            Bytes entry = short_entry(name, 0x20, dataCluster, 512);
            old.insert(old.end(), entry.begin(), entry.end());
        }
        fat.Write(fat.ClusterOffset(grown), old);

        // "." and ".." and 14 files fill the first cluster; the 15th needs
        // another.
        std::string tool = test::tool_path("orvia-boot") + " put --block-size " +
                           std::to_string(blockSize) + " " + image;
        for (int i = 0; i < 15; i++) {
            char name[16];
            snprintf(name, sizeof(name), "SYSLOG%02d.TXT", i);
            // Each file is added by a separate run of the tool. The input is empty, so the files
            // take no clusters and the prepared one stays free until the directory needs it.
            test::run(tool + " /UNKNOWN/LOGS/" + name + " </dev/null");
        }
        ASSERT_EQ(fat.FatEntry(logsCluster), grown);
        // The first 32 bytes hold the entry of SYSLOG14.TXT, the fifteenth file; the other 480
        // must be 0.
        EXPECT_EQ(fat.Read(fat.ClusterOffset(grown) + 32, fat.ClusterSize() - 32),
                  Bytes(fat.ClusterSize() - 32, 0));
        // Only the cluster itself was cleared.
        EXPECT_EQ(fat.Read(fat.ClusterOffset(grown + 1), 32),
                  Bytes(old.begin() + 512, old.begin() + 544));
        test::run("fsck.fat -n " + image);
        std::string listing;
        mtools("mdir -b -i " + image + " ::LOGS", &listing);
        // One line for each file: old entries that survived would add lines.
        EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 15) << listing;
    }
}

} // namespace

namespace
{

// Goes through the command-line tool instead of the classes: put stores standard input as a file,
// and cat prints it again. The path begins with /UNKNOWN although the volume was formatted with
// the label ORVIA.
TEST(FAT, PutCommandWritesThroughTheLoader)
{
    test::TempDir dir;
    std::string image = make_fat32(dir);
    // 5000 bytes need ten clusters, so the data does not fit in a single one.
    Bytes data = pattern(5000, 2);
    std::string input = dir / "input";
    test::write_file(input, data.data(), data.size());
    std::string tool = test::tool_path("orvia-boot");
    test::run(tool + " put " + image + " /UNKNOWN/BOOTLOG.TXT < " + input);
    test::run("fsck.fat -n " + image);
    std::string shown;
    mtools("mtype -i " + image + " ::BOOTLOG.TXT", &shown);
    EXPECT_EQ(Bytes(shown.begin(), shown.end()), data);
    // Reading accepts the name in lower case, while creating a file under such a name is refused
    // below.
    test::run(tool + " cat " + image + " /UNKNOWN/bootlog.txt", &shown);
    EXPECT_EQ(Bytes(shown.begin(), shown.end()), data);
    // Names that are no plain upper-case 8.3 name cannot be created.
    EXPECT_NE(
        system(
            (tool + " put " + image + " /UNKNOWN/lower.txt < " + input + " 2>/dev/null").c_str()),
        0);
}

} // namespace
