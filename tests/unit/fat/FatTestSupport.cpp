/*
 * Builds FAT32 images with mkfs.fat and mtools, mounts them through the loader's FAT module and
 * edits their raw bytes. FatImage takes the volume's geometry from the boot sector once and turns
 * cluster numbers into file offsets. Its reads and writes open the image anew each time, so one
 * object also sees what a tool or a mount changed in between. Entries built by short_entry and
 * long_name_entries are plain bytes that a test stores with FatImage::Write. Failed reads, writes
 * and mounts are reported as test failures without stopping the test.
 */
#include "FatTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>

extern file_system_module_info gFATFileSystemModule;

namespace fat_test
{

namespace
{

// Assembles a little-endian number of at most 4 bytes independently of the host's byte order: the
// bytes 00 02 give 0x0200, which is 512.
uint32_t get_le(const Bytes& bytes, size_t offset, size_t width)
{
    uint32_t value = 0;
    for (size_t i = 0; i < width; i++)
        value |= (uint32_t)bytes[offset + i] << (8 * i);
    return value;
}

void put_le(Bytes& bytes, size_t offset, size_t width, uint32_t value)
{
    for (size_t i = 0; i < width; i++)
        bytes[offset + i] = (unsigned char)(value >> (8 * i));
}

// Rotates the 8-bit sum right by one and adds the next of the 11 name bytes, dropping the carry. A
// sum of 0x01 becomes 0x80 before the addition. Long-name entries carry the result to show which
// short entry they belong to.
uint8_t short_name_checksum(const Bytes& shortEntry)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < 11; i++)
        sum = (uint8_t)(((sum & 1) << 7) + (sum >> 1) + shortEntry[i]);
    return sum;
}

} // namespace

Bytes pattern(size_t size, unsigned seed)
{
    Bytes data(size);
    // The i >> 9 term makes blocks differ: 131 * 512 is a multiple of 256, so without it every
    // 512-byte block would be the same. With seed 1, byte 0 is 7 and byte 512 is 8. Blocks that
    // are 256 apart are equal again.
    for (size_t i = 0; i < size; i++)
        data[i] = (unsigned char)((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return data;
}

// The default of 40 MB gives 81920 sectors, enough for the 65525 clusters that FAT32 needs at one
// sector each. The file name is fixed, so a directory holds one such image at a time.
std::string make_fat32(const test::TempDir& dir, int megabytes)
{
    std::string image = dir / "fat.img";
    test::run("truncate -s " + std::to_string(megabytes) + "M " + image);
    test::run("mkfs.fat -F 32 -s 1 -S 512 -n ORVIA " + image + " >/dev/null");
    return image;
}

bool mtools(const std::string& command, std::string* output)
{
    return test::run("LC_ALL=C.UTF-8 " + command, output);
}

void put_file(const test::TempDir& dir, const std::string& image, const std::string& target,
              const Bytes& data)
{
    // The host file is reused by every call, and -o lets mcopy replace an existing target without
    // asking.
    std::string host = dir / "payload";
    test::write_file(host, data.data(), data.size());
    mtools("mcopy -o -i " + image + " " + host + " '::" + target + "'");
}

uint32_t free_count(const std::string& image)
{
    std::ifstream file(image, std::ios::binary);
    // Sector 1 is taken to be the information sector; the count is at its byte 488. It is a stored
    // number, not a scan of the FAT, so tests that compare it also check that the writer keeps it
    // current.
    file.seekg(512 + 488);
    uint32_t count = 0;
    file.read((char*)&count, sizeof(count));
    return count;
}

std::set<std::string> list(Directory* directory)
{
    std::set<std::string> names;
    void* cookie;
    EXPECT_EQ(directory->Open(&cookie, O_RDONLY), STATUS_OK);
    char name[256];
    // The loop stops at the first status other than STATUS_OK, and the set merges names that are
    // listed twice.
    while (directory->GetNextEntry(cookie, name, sizeof(name)) == STATUS_OK)
        names.insert(name);
    directory->Close(cookie);
    return names;
}

Mounted::Mounted(const std::string& image, bool writable) : partition(image, writable)
{
    // A constructor cannot use the ASSERT macros, which return from the function, so tests check
    // `root` themselves after mounting.
    EXPECT_EQ(gFATFileSystemModule.get_file_system(partition.Get(), &root), STATUS_OK);
}

Mounted::~Mounted()
{
    // The destructor's body runs before the members are destroyed, so the root is released while
    // the partition still exists.
    if (root != nullptr)
        root->Release();
}

Bytes short_entry(const char* name, uint8_t attributes, uint32_t firstCluster, uint32_t size,
                  uint8_t caseFlags)
{
    Bytes entry(32, 0);
    memcpy(entry.data(), name, 11);
    entry[11] = attributes;
    entry[12] = caseFlags;
    // The cluster number is stored in two halves: 0x00012345 puts 0x0001 at byte 20 and 0x2345 at
    // byte 26.
    put_le(entry, 20, 2, firstCluster >> 16);
    put_le(entry, 26, 2, firstCluster & 0xffff);
    put_le(entry, 28, 4, size);
    return entry;
}

Bytes long_name_entries(const std::u16string& units, const Bytes& shortEntry)
{
    // The 13 UTF-16 units of a piece go around the fields at bytes 11 to 13 and 26 to 27.
    static const size_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // Rounds up: 128 units give 140 / 13 = 10 pieces. The last holds 11 units, the 0 and one
    // 0xffff. With 130 units the tenth piece is full and no 0 is stored.
    size_t pieces = (units.size() + 12) / 13;
    Bytes entries;
    for (size_t piece = pieces; piece-- > 0;) {
        Bytes entry(32, 0);
        // Pieces are numbered from 1, and the last one, stored first, also has 0x40 set: 0x4a for
        // ten pieces.
        entry[0] = (unsigned char)((piece + 1) | (piece + 1 == pieces ? 0x40 : 0));
        entry[11] = 0x0f;
        entry[13] = short_name_checksum(shortEntry);
        for (size_t i = 0; i < 13; i++) {
            size_t at = piece * 13 + i;
            // A name that ends inside a piece has a 0 unit, then 0xffff padding.
            uint32_t unit = at < units.size() ? units[at] : at == units.size() ? 0 : 0xffff;
            put_le(entry, kUnitOffsets[i], 2, unit);
        }
        entries.insert(entries.end(), entry.begin(), entry.end());
    }
    return entries;
}

FatImage::FatImage(const std::string& path) : fPath(path)
{
    Bytes boot = Read(0, 512);
    fSectorSize = get_le(boot, 11, 2);
    fClusterSize = fSectorSize * boot[13];
    fReservedSectors = get_le(boot, 14, 2);
    fFatCount = boot[16];
    fSectorsPerFat = get_le(boot, 36, 4);
    fRootCluster = get_le(boot, 44, 4);
    // What the reserved sectors and all FAT copies leave is data; the division below drops a tail
    // too short for a cluster.
    uint32_t dataSectors = get_le(boot, 32, 4) - fReservedSectors - fFatCount * fSectorsPerFat;
    fDataClusterCount = dataSectors / boot[13];
}

uint64_t FatImage::ClusterOffset(uint32_t cluster) const
{
    // The data area begins with cluster 2, so cluster 2 maps to firstData itself. Smaller numbers
    // would wrap in the unsigned subtraction.
    uint64_t firstData = (uint64_t)(fReservedSectors + fFatCount * fSectorsPerFat) * fSectorSize;
    return firstData + (uint64_t)(cluster - 2) * fClusterSize;
}

uint32_t FatImage::FatEntry(uint32_t cluster) const
{
    Bytes entry = Read((uint64_t)fReservedSectors * fSectorSize + cluster * 4, 4);
    // A FAT32 entry has 28 significant bits; the upper four are masked off, so an end mark reads
    // as 0x0fffffff.
    return get_le(entry, 0, 4) & 0x0fffffff;
}

uint32_t FatImage::FirstFreeCluster() const
{
    uint32_t cluster = 2;
    // When no entry is 0 the result is the data cluster count + 2, one past the last valid
    // cluster.
    while (cluster < fDataClusterCount + 2 && FatEntry(cluster) != 0)
        cluster++;
    return cluster;
}

void FatImage::SetFatEntry(uint32_t cluster, uint32_t value)
{
    Bytes entry(4);
    put_le(entry, 0, 4, value);
    // The copies are kept equal, but the free count in the information sector is not adjusted.
    for (uint32_t copy = 0; copy < fFatCount; copy++)
        Write((uint64_t)(fReservedSectors + copy * fSectorsPerFat) * fSectorSize + cluster * 4,
              entry);
}

uint64_t FatImage::FindEntry(uint32_t cluster, const char* name) const
{
    uint64_t start = ClusterOffset(cluster);
    Bytes entries = Read(start, fClusterSize);
    for (size_t at = 0; at + 32 <= entries.size(); at += 32) {
        if (memcmp(entries.data() + at, name, 11) == 0)
            return start + at;
    }
    // 0 can stand for "not found" because the boot sector lies at offset 0.
    return 0;
}

uint32_t FatImage::EntryCluster(uint64_t entryOffset) const
{
    Bytes entry = Read(entryOffset, 32);
    return get_le(entry, 20, 2) << 16 | get_le(entry, 26, 2);
}

Bytes FatImage::Read(uint64_t offset, size_t length) const
{
    Bytes bytes(length);
    std::ifstream file(fPath, std::ios::binary);
    file.seekg((std::streamoff)offset);
    file.read((char*)bytes.data(), (std::streamsize)length);
    EXPECT_TRUE(file) << "cannot read " << length << " bytes at " << offset << " of " << fPath;
    return bytes;
}

void FatImage::Write(uint64_t offset, const Bytes& bytes)
{
    // Opening for both input and output keeps the existing contents; output alone would truncate
    // the image.
    std::fstream file(fPath, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((std::streamoff)offset);
    file.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    EXPECT_TRUE(file) << "cannot write at " << offset << " of " << fPath;
}

} // namespace fat_test
