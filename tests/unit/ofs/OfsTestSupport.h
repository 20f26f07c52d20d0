// Building OFS images with orvia-mkofs, patching them, and mounting them
// from memory for the OFS tests.
#ifndef TESTS_UNIT_OFS_OFS_TEST_SUPPORT_H
#define TESTS_UNIT_OFS_OFS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loader/file_systems/ofs/Directory.h"
#include "loader/file_systems/ofs/File.h"
#include "support/TestSupport.h"

namespace ofs_test
{

// Deterministic file contents that differ from block to block.
std::string pattern(size_t size, uint32_t seed);

// Creates a file (and its parent directories) below `root`.
void make_file(const std::string& root, const std::string& path, const std::string& data);
void make_link(const std::string& root, const std::string& path, const std::string& target);

// Runs orvia-mkofs on `source` and returns the image's bytes.
std::vector<uint8_t> make_image(const test::TempDir& temp, const std::string& source,
                                const std::string& options);

template <typename T>
T get(const std::vector<uint8_t>& image, size_t offset)
{
    T value;
    memcpy(&value, image.data() + offset, sizeof(T));
    return value;
}

template <typename T>
void put(std::vector<uint8_t>& image, size_t offset, T value)
{
    memcpy(image.data() + offset, &value, sizeof(T));
}

// An image mounted from memory; the bytes may be patched before mounting.
class Mounted
{
public:
    explicit Mounted(const std::vector<uint8_t>& image);
    ~Mounted();

    OFS::Volume& Volume() { return *fVolume; }
    OFS::Directory* Root() { return fVolume->Root(); }
    // Resolves a path below the root, links followed; null when it fails.
    Node* Find(const std::string& path, status_t* status = nullptr);

private:
    std::vector<uint8_t> fImage;
    MemoryDisk* fDisk;
    OFS::Volume* fVolume;
};

// Every name of a directory, in the order the directory gives them.
std::vector<std::string> list(Directory* directory, status_t* endStatus = nullptr);

// Reads a whole node through ReadAt.
std::string read_all(Node* node);

// Byte position of a node's inode in its image.
size_t inode_offset(Mounted& mounted, Node* node);

// Byte position of a stream position of a node, from its direct runs only.
size_t direct_position(const std::vector<uint8_t>& image, size_t inode, uint32_t blockSize,
                       uint32_t agShift, off_t position);

} // namespace ofs_test

#endif
