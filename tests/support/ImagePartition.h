// A disk-image file as one partition over the whole image, for mounting a
// file system module directly.
#ifndef TESTS_SUPPORT_IMAGE_PARTITION_H
#define TESTS_SUPPORT_IMAGE_PARTITION_H

#include <string>
#include <vector>

#include "host/ImageDevice.h"
#include "loader/partitions.h"

namespace test
{

class ImagePartition
{
public:
    explicit ImagePartition(const std::string& path, bool writable = false);
    ~ImagePartition();
    ImagePartition(const ImagePartition&) = delete;
    ImagePartition& operator=(const ImagePartition&) = delete;

    boot::Partition* Get() const { return fPartition; }

private:
    ImageDevice* fDevice;
    int fFD;
    boot::Partition* fPartition;
};

// Reads a whole file through the loader's VFS, starting at `directory`;
// fails the current test when it cannot be opened or read.
std::vector<unsigned char> read_node_file(Directory* directory, const char* path);

} // namespace test

#endif
