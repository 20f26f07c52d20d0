// gzip-compressed tar archives, made by GNU tar or by hand, mounted through
// the loader.
#include <gtest/gtest.h>

#include <string.h>

#include "firmware/Machine.h"
#include "loader/file_systems/tarfs/TarFS.h"
#include "loader/partitions.h"
#include "support/ImagePartition.h"
#include "support/LoaderLog.h"
#include "support/TestSupport.h"

// Mounting calls this module directly, so no search over other file systems can hide its status.
extern file_system_module_info gTarFileSystemModule;

namespace
{

using Bytes = std::vector<unsigned char>;
using test::log_contains;

// Byte i is i * 37 + seed modulo 256, so seed 1 gives 1, 38, 75. Two seeds used here differ at
// each position, which exposes one file's data returned for another.
Bytes pattern(size_t size, unsigned seed)
{
    Bytes data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = (unsigned char)((i * 37 + seed) & 0xff);
    return data;
}

// Compresses the archive and places it at `offset` of a partition image.
std::string make_partition(const test::TempDir& dir, const std::string& tarFile, off_t offset)
{
    std::string image = dir / "partition.img";
    test::run("gzip -c " + tarFile + " > " + tarFile + ".gz");
    // The first truncate makes `offset` zero bytes, the append puts the gzip stream right behind
    // them, and the last truncate rounds the size up to a multiple of 2048. The reader therefore
    // meets zero padding after the gzip trailer.
    test::run("truncate -s " + std::to_string(offset) + " " + image + " && cat " + tarFile +
              ".gz >> " + image + " && truncate -s %2048 " + image);
    return image;
}

// One header block of a hand-made archive; the checksum is not read.
void add_header(Bytes& archive, const std::string& name, char type, size_t size,
                const char* magic = "ustar")
{
    Bytes block(512, 0);
    // A name of 100 bytes fills the field and leaves no terminating NUL; a longer one is cut.
    memcpy(block.data(), name.data(), std::min<size_t>(name.size(), 100));
    // Eleven octal digits and the NUL fill the 12-byte size field: 600 becomes 00000001130.
    snprintf((char*)block.data() + 124, 12, "%011zo", size);
    block[156] = (unsigned char)type;
    memcpy(block.data() + 257, magic, strlen(magic) + 1);
    archive.insert(archive.end(), block.begin(), block.end());
}

// Header and data, padded with zeros to whole 512-byte blocks: 600 bytes of data take 1024. Empty
// data adds nothing after the header.
void add_file(Bytes& archive, const std::string& name, const Bytes& data)
{
    add_header(archive, name, '0', data.size());
    archive.insert(archive.end(), data.begin(), data.end());
    archive.resize((archive.size() + 511) / 512 * 512, 0);
}

std::string write_archive(const test::TempDir& dir, Bytes archive)
{
    // Two zero blocks end a tar archive. The parameter is a copy, so the caller's archive stays
    // without them.
    archive.resize(archive.size() + 1024, 0);
    std::string path = dir / "archive.tar";
    test::write_file(path, archive.data(), archive.size());
    return path;
}

// A partition image mounted for the life of the object. Tests look at `status` before using
// `root`, which starts as null and is released only if the mount set it.
struct Mounted {
    explicit Mounted(const std::string& image) : partition(image)
    {
        status = gTarFileSystemModule.get_file_system(partition.Get(), &root);
    }
    // This body runs before the members are destroyed, so the root goes while its partition still
    // exists.
    ~Mounted()
    {
        if (root != nullptr)
            root->Release();
    }
    test::ImagePartition partition;
    Directory* root = nullptr;
    status_t status;
};

struct TarCase {
    const char* format;
    // Where the gzip stream starts in the partition, in bytes; 0x60000 puts 384 KiB of zeros
    // before it.
    off_t offset;
};

class TarFromGnuTar : public testing::TestWithParam<TarCase>
{
};

TEST_P(TarFromGnuTar, ReadsFilesDirectoriesAndLinks)
{
    // Declared before the volume and thus destroyed after it.
    sim::Machine machine;
    test::TempDir dir;
    std::string tree = dir / "tree";
    test::run("mkdir -p " + tree + "/system/add-ons/kernel " + tree + "/home");
    // The sizes cover the block edges: 70000 bytes need 137 blocks with the last one partly
    // filled, 512 fill one exactly, 5 leave most of one as padding, and the empty file has no data
    // block.
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"system/kernel_x86_64", pattern(70000, 1)},
        {"system/add-ons/kernel/empty", {}},
        {"system/add-ons/kernel/block", pattern(512, 2)},
        {"home/notes.txt", pattern(5, 3)},
    };
    for (const auto& [name, data] : files)
        test::write_file(tree + "/" + name, data.data(), data.size());
    test::run("ln -s ../system/kernel_x86_64 " + tree + "/home/kernel");
    std::string tarFile = dir / "boot.tar";
    // Archiving "." makes tar store names such as "./system/kernel_x86_64", while the lookups
    // below leave out the "./".
    test::run(std::string("tar --format=") + GetParam().format + " -cf " + tarFile + " -C " + tree +
              " .");

    Mounted volume(make_partition(dir, tarFile, GetParam().offset));
    ASSERT_EQ(volume.status, STATUS_OK);
    for (const auto& [name, data] : files)
        EXPECT_EQ(test::read_node_file(volume.root, name.c_str()), data) << name;

    char name[64];
    EXPECT_EQ(volume.root->GetName(name, sizeof(name)), STATUS_OK);
    EXPECT_STREQ(name, "Boot from CD-ROM");
    // Five bytes hold "Boot" and the NUL: a name that does not fit is cut, still terminated, and
    // reported.
    EXPECT_EQ(volume.root->GetName(name, 5), STATUS_BUFFER_OVERFLOW);
    EXPECT_STREQ(name, "Boot");

    Node* link = volume.root->Lookup("home", false);
    ASSERT_NE(link, nullptr);
    // `link` is the directory "home"; the symbolic link itself is `kernel`. Passing false keeps
    // the lookup from following it, so its own type and target can be checked.
    Node* kernel = static_cast<Directory*>(link)->Lookup("kernel", false);
    link->Release();
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel->Type(), S_IFLNK);
    char target[64];
    // The target has 23 characters, so it needs 24 bytes with its NUL and just misses fitting.
    EXPECT_EQ(kernel->ReadLink(target, 23), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(kernel->ReadLink(target, sizeof(target)), STATUS_OK);
    EXPECT_STREQ(target, "../system/kernel_x86_64");
    kernel->Release();
    // The link is followed relative to its directory.
    EXPECT_EQ(test::read_node_file(volume.root, "home/kernel"), pattern(70000, 1));

    // The root is its own parent. This lookup yields a reference besides the one Mounted releases,
    // so it is given back here.
    Node* parent = volume.root->Lookup("..", false);
    EXPECT_EQ(parent, volume.root);
    parent->Release();
}

INSTANTIATE_TEST_SUITE_P(Formats, TarFromGnuTar,
                         testing::Values(TarCase{"ustar", 0}, TarCase{"gnu", 0},
                                         TarCase{"ustar", 0x60000}, TarCase{"gnu", 0x60000}));

TEST(TarFS, BuildsTheTreeFromHandMadeHeaders)
{
    sim::Machine machine;
    test::TempDir dir;
    Bytes archive;
    // No entry for "a" or "a/b" comes first, so both directories have to be created from the
    // file's path.
    add_file(archive, "a/b/c", pattern(600, 1));
    add_header(archive, "a/", '5', 0);
    // Repeated slashes count as one: this is read back as "a/b/d", beside "c".
    add_file(archive, "a//b//d", pattern(3, 2));
    add_file(archive, "old", pattern(7, 3));
    // A name that fills its whole field.
    add_file(archive, std::string(100, 'n'), pattern(9, 4));
    // A single zero block already ends the archive, so the well-formed entry behind it must stay
    // invisible.
    archive.resize(archive.size() + 512, 0);
    add_file(archive, "after-the-end", pattern(1, 5));

    Mounted volume(make_partition(dir, write_archive(dir, archive), 0));
    ASSERT_EQ(volume.status, STATUS_OK);
    EXPECT_EQ(test::read_node_file(volume.root, "a/b/c"), pattern(600, 1));
    EXPECT_EQ(test::read_node_file(volume.root, "a/b/d"), pattern(3, 2));
    EXPECT_EQ(test::read_node_file(volume.root, std::string(100, 'n').c_str()), pattern(9, 4));
    EXPECT_EQ(volume.root->Lookup("after-the-end", false), nullptr);
    EXPECT_EQ(volume.root->Lookup("OLD", false), nullptr) << "lookups are case-sensitive";

    // One "a" only: the explicit directory entry reused the implicit one.
    void* cookie;
    ASSERT_EQ(volume.root->Open(&cookie, O_RDONLY), STATUS_OK);
    std::vector<std::string> names;
    char name[128];
    while (volume.root->GetNextEntry(cookie, name, sizeof(name)) == STATUS_OK)
        names.push_back(name);
    volume.root->Close(cookie);
    // The order is that of the archive, not of the alphabet, which would put the name of n's
    // before "old".
    EXPECT_EQ(names, (std::vector<std::string>{"a", "old", std::string(100, 'n')}));
}

TEST(TarFS, RejectsWhatItCannotPresent)
{
    struct Case {
        const char* what;
        Bytes archive;
        std::string message;
    };
    std::vector<Case> cases;
    // In tar these stand for a hard link, character and block devices, a FIFO, the two pax headers
    // and GNU's long name.
    for (char type : {'1', '3', '4', '6', 'x', 'g', 'L'}) {
        Bytes archive;
        add_header(archive, "entry", type, 0);
        char message[64];
        // The type appears as number and character: '1' gives "49 ('1')".
        snprintf(message, sizeof(message), "tarfs: unsupported file type: %d ('%c')", type, type);
        cases.push_back({"unsupported type", archive, message});
    }
    {
        Bytes archive;
        add_header(archive, "bad", '0', 0, "pax  ");
        cases.push_back({"bad magic", archive, "Bad tar header magic in block 0."});
    }
    {
        Bytes archive;
        // The header claims 1 MiB, but the archive is only 1536 bytes long: this block and the two
        // zero blocks at its end.
        add_header(archive, "huge", '0', 1u << 20);
        cases.push_back({"size past the archive", archive, "runs past the end of the archive"});
    }
    {
        Bytes archive;
        add_file(archive, "f", pattern(1, 1));
        add_file(archive, "f/g", pattern(1, 2));
        // The empty message means that only the status and the null root are checked.
        cases.push_back({"file used as directory", archive, ""});
    }

    for (const Case& c : cases) {
        sim::Machine machine;
        test::TempDir dir;
        Mounted volume(make_partition(dir, write_archive(dir, c.archive), 0));
        EXPECT_EQ(volume.status, STATUS_ERROR) << c.what;
        EXPECT_EQ(volume.root, nullptr);
        if (!c.message.empty())
            EXPECT_TRUE(log_contains(c.message.c_str())) << c.what << ": " << c.message;
    }
}

// What GNU tar itself writes for a hard link and for a name longer than a
// header holds is refused as it comes, with the type in the message.
TEST(TarFS, RejectsHardLinksAndLongNamesFromGnuTar)
{
    // Longer than the 100 bytes of the name field, so GNU tar writes an 'L' entry ahead of the
    // file's own.
    const std::string longName(120, 'n');
    const struct {
        const char* what;
        std::string make;
        const char* message;
    } cases[] = {
        {"hard link", "printf x > tree/a && ln tree/a tree/b", "unsupported file type: 49 ('1')"},
        {"long name", "printf x > tree/" + longName, "unsupported file type: 76 ('L')"},
    };
    for (const auto& c : cases) {
        sim::Machine machine;
        test::TempDir dir;
        test::run("cd " + dir.Path() + " && mkdir tree && " + c.make);
        std::string tarFile = dir / "boot.tar";
        test::run("tar --format=gnu -cf " + tarFile + " -C " + dir / "tree" + " .");
        Mounted volume(make_partition(dir, tarFile, 0));
        EXPECT_EQ(volume.status, STATUS_ERROR) << c.what;
        EXPECT_TRUE(log_contains(c.message)) << c.what;
    }
}

// Damage that inflating alone does not notice: a byte of a stored deflate
// block, or the trailer's CRC-32 or length. The archive holds incompressible
// data, so that deflate stores most of it as it is.
TEST(TarFS, TrailerMismatchRefusesTheArchive)
{
    Bytes random(200000);
    // Xorshift generator: the fixed seed gives the same bytes on each run, and it must not be 0,
    // which the shifts would never leave.
    uint32_t state = 12345;
    for (unsigned char& byte : random) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = (unsigned char)state;
    }
    const struct {
        const char* what;
        // Counted from the end of the gzip stream, whose last eight bytes are the CRC-32 and then
        // the length: 8 hits the first byte of the one, 4 that of the other. SIZE_MAX damages
        // nothing, as a control.
        size_t fromEnd; // 0: the middle of the archive
        const char* message;
    } damages[] = {
        {"nothing", SIZE_MAX, nullptr},
        {"stored data", 0, "tarfs: archive damaged: CRC-32 "},
        {"CRC-32", 8, "tarfs: archive damaged: CRC-32 "},
        {"length", 4, "tarfs: archive damaged: CRC-32 "},
    };
    for (off_t offset : {(off_t)0, (off_t)0x60000}) {
        for (const auto& damage : damages) {
            SCOPED_TRACE(std::string(damage.what) + " at " + std::to_string(offset));
            sim::Machine machine;
            test::TempDir dir;
            test::run("mkdir " + (dir / "tree"));
            test::write_file(dir / "tree/random", random.data(), random.size());
            test::run("tar --format=ustar -cf - -C " + (dir / "tree") + " . | gzip -n > " +
                      (dir / "boot.tgz"));
            // The damage is done before any padding is added, so that distances from the end still
            // count from the gzip trailer.
            Bytes archive = test::read_file(dir / "boot.tgz");
            if (damage.fromEnd == 0)
                archive[archive.size() / 2] ^= 0x40;
            else if (damage.fromEnd != SIZE_MAX)
                archive[archive.size() - damage.fromEnd] ^= 0x01;
            Bytes image(offset, 0);
            image.insert(image.end(), archive.begin(), archive.end());
            // Rounds up to whole 2048-byte blocks, as make_partition() does: 2049 would become
            // 4096.
            image.resize((image.size() + 2047) / 2048 * 2048, 0);
            test::write_file(dir / "image", image.data(), image.size());

            Mounted volume(dir / "image");
            if (damage.message == nullptr) {
                ASSERT_EQ(volume.status, STATUS_OK);
                EXPECT_EQ(test::read_node_file(volume.root, "random"), random);
            } else {
                EXPECT_EQ(volume.status, STATUS_ERROR);
                EXPECT_TRUE(log_contains(damage.message));
            }
        }
    }
}

TEST(TarFS, FailsWithoutGzipOrWhenTooLarge)
{
    sim::Machine machine;
    test::TempDir dir;
    Bytes archive;
    add_file(archive, "file", pattern(10, 1));
    std::string plain = dir / "plain.img";
    // Written as it is, without gzip, so a valid tar header alone is not enough to mount.
    test::write_file(plain, archive.data(), archive.size());
    EXPECT_EQ(Mounted(plain).status, STATUS_ERROR);

    // 10 MiB of data do not fit into the 9 MiB the archive is inflated into.
    Bytes big;
    // Equal bytes compress to a small image, so it is the inflated size, 10485760 against 9437184,
    // that is too large.
    add_file(big, "big", Bytes(10 << 20, 0x5a));
    EXPECT_EQ(Mounted(make_partition(dir, write_archive(dir, big), 0)).status, STATUS_ERROR);
}

TEST(TarFS, TakesWhatFitsTheRegionItIsGiven)
{
    sim::Machine machine;
    test::TempDir dir;
    Bytes archive;
    add_file(archive, "file", pattern(100 << 10, 2));
    test::ImagePartition partition(make_partition(dir, write_archive(dir, archive), 0));
    Directory* root = nullptr;
    EXPECT_EQ(tarfs_mount(partition.Get(), 100 << 10, &root), STATUS_ERROR);
    ASSERT_EQ(tarfs_mount(partition.Get(), 128 << 10, &root), STATUS_OK);
    Node* file = root->Lookup("file", false);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Size(), 100 << 10);
    file->Release();
    root->Release();
}

} // namespace
