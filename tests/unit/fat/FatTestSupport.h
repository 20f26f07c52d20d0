// FAT32 volumes made by the real tools for the FAT tests, and the raw edits
// (directory entries, FAT entries) that the tools cannot be asked to make.
#ifndef TESTS_UNIT_FAT_FAT_TEST_SUPPORT_H
#define TESTS_UNIT_FAT_FAT_TEST_SUPPORT_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/ImagePartition.h"
#include "support/TestSupport.h"

namespace fat_test
{

using Bytes = std::vector<unsigned char>;

// Deterministic contents that differ from block to block.
Bytes pattern(size_t size, unsigned seed);

// A FAT32 volume with 512-byte clusters, so that small files span clusters.
std::string make_fat32(const test::TempDir& dir, int megabytes = 40);

// Runs an mtools command. mtools converts file names with the locale's
// character set, so it is given a UTF-8 locale whatever the caller has.
bool mtools(const std::string& command, std::string* output = nullptr);

// Stores `data` as `target` (a path on the volume) with mcopy.
void put_file(const test::TempDir& dir, const std::string& image, const std::string& target,
              const Bytes& data);

// The free cluster count of the FS information sector.
uint32_t free_count(const std::string& image);

// The names a directory lists.
std::set<std::string> list(Directory* directory);

// The volume on an image, mounted by the loader's FAT module.
struct Mounted {
    explicit Mounted(const std::string& image, bool writable = false);
    ~Mounted();
    test::ImagePartition partition;
    Directory* root = nullptr;
};

// A 32-byte short-name entry: `name` holds the 11 blank-padded characters
// of name and extension; `caseFlags` is byte 12.
Bytes short_entry(const char* name, uint8_t attributes, uint32_t firstCluster, uint32_t size,
                  uint8_t caseFlags = 0);

// The long-name entries of `units` for `shortEntry`, in the order they are
// stored on disk (last piece first).
Bytes long_name_entries(const std::u16string& units, const Bytes& shortEntry);

// Geometry and raw access to a FAT32 image file.
class FatImage
{
public:
    explicit FatImage(const std::string& path);

    uint32_t ClusterSize() const { return fClusterSize; }
    uint32_t RootCluster() const { return fRootCluster; }
    // Valid clusters are 2 to this + 1.
    uint32_t DataClusterCount() const { return fDataClusterCount; }
    uint64_t ClusterOffset(uint32_t cluster) const;

    uint32_t FatEntry(uint32_t cluster) const;
    // The lowest cluster whose FAT entry is 0.
    uint32_t FirstFreeCluster() const;
    // Sets the entry in every FAT copy.
    void SetFatEntry(uint32_t cluster, uint32_t value);

    // Offset of the short entry named `name` (11 characters) in the first
    // cluster of the directory at `cluster`; 0 when it is not there.
    uint64_t FindEntry(uint32_t cluster, const char* name) const;
    // The first cluster that the entry at `entryOffset` names.
    uint32_t EntryCluster(uint64_t entryOffset) const;

    Bytes Read(uint64_t offset, size_t length) const;
    void Write(uint64_t offset, const Bytes& bytes);

private:
    std::string fPath;
    uint32_t fSectorSize;
    uint32_t fClusterSize;
    uint32_t fReservedSectors;
    uint32_t fFatCount;
    uint32_t fSectorsPerFat;
    uint32_t fRootCluster;
    uint32_t fDataClusterCount;
};

} // namespace fat_test

#endif
