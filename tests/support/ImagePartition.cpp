/*
 * Opens a disk image as a device in the loader's VFS and wraps the descriptor in a partition over
 * the whole image; a helper reads files through that VFS.
 */
#include "support/ImagePartition.h"

#include <gtest/gtest.h>

namespace test
{

ImagePartition::ImagePartition(const std::string& path, bool writable)
    : fDevice(new ImageDevice(path.c_str(), 512, writable)), fFD(-1), fPartition(nullptr)
{
    EXPECT_EQ(fDevice->InitCheck(), STATUS_OK) << path;
    fFD = boot::open_node(fDevice, O_RDWR);
    EXPECT_GE(fFD, 0);
    fPartition = new boot::Partition(fFD);
    fPartition->block_size = 512;
    fPartition->size = fDevice->Size();
}

ImagePartition::~ImagePartition()
{
    // Released in reverse order of creation: the partition was built on fFD, and fFD was opened on
    // the device.
    fPartition->Release();
    boot::close(fFD);
    fDevice->Release();
}

std::vector<unsigned char> read_node_file(Directory* directory, const char* path)
{
    std::vector<unsigned char> data;
    int fd = boot::open_from(directory, path, O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0)
        return data;
    unsigned char buffer[3000];
    ssize_t got;
    while ((got = boot::read(fd, buffer, sizeof(buffer))) > 0)
        data.insert(data.end(), buffer, buffer + got);
    // Zero means end of file; a negative result also ends the loop and fails here.
    EXPECT_EQ(got, 0) << path;
    boot::close(fd);
    return data;
}

} // namespace test
