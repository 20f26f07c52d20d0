#include "TargetExtent.h"

#include <stdexcept>
#include <vector>

#include "host/ImageDevice.h"
#include "loader/RootFileSystem.h"
#include "loader/partitions.h"

namespace mkofs
{

namespace
{

const uint64_t kSectorSize = 512;

struct TablePartition {
    int32 number;
    uint64_t offset;
    uint64_t size;
    bool holdsTable; // an extended partition: its records lie inside it
};

// The partitions of the image's table, read in blocks of `blockSize` bytes
// by the loader's partitioning modules; none when they find no table.
std::vector<TablePartition> table_partitions(const std::string& image, uint32 blockSize)
{
    if (gRoot == nullptr && vfs_init(nullptr) != STATUS_OK)
        throw std::runtime_error("cannot start the loader's file system layer");
    ImageDevice* device = new ImageDevice(image.c_str(), blockSize);
    if (device->InitCheck() != STATUS_OK) {
        std::string error = device->Error();
        device->Release();
        throw std::runtime_error(error.empty() ? image + ": cannot be opened" : error);
    }
    add_partitions_for(device, false, true);
    std::vector<TablePartition> partitions;
    Node* node = gPartitions.First();
    while (node != nullptr) {
        boot::Partition* partition = static_cast<boot::Partition*>(node);
        node = NodeList::GetNext(node);
        if (boot::get_node_from(partition->FD()) != device)
            continue;
        if (partition->Index() >= 0)
            partitions.push_back({partition->Index() + 1, (uint64_t)partition->offset,
                                  (uint64_t)partition->size, partition->IsPartitioningSystem()});
        gPartitions.Remove(partition);
        partition->Release();
    }
    device->Release();
    return partitions;
}

std::string describe(const std::vector<TablePartition>& partitions)
{
    std::string text;
    for (const TablePartition& partition : partitions) {
        if (partition.holdsTable)
            continue;
        text += std::string(text.empty() ? "" : "; ") + "partition " +
                std::to_string(partition.number) + " at " + std::to_string(partition.offset) +
                ", " + std::to_string(partition.size) + " bytes";
    }
    return text;
}

} // namespace

uint64_t target_extent(const std::string& image, uint64_t offset, uint64_t size)
{
    // A PC map does not say its sector size: the table is read both ways,
    // and the offset must be a partition's start in one of them.
    std::vector<TablePartition> listed;
    for (uint32 blockSize : {512u, 4096u}) {
        std::vector<TablePartition> partitions = table_partitions(image, blockSize);
        for (const TablePartition& partition : partitions) {
            if (partition.offset != offset || partition.holdsTable)
                continue;
            if (size > partition.size)
                throw std::runtime_error(
                    "a volume of " + std::to_string(size) + " bytes does not fit in partition " +
                    std::to_string(partition.number) + " of " + image + " (" +
                    std::to_string(partition.size) + " bytes at " + std::to_string(offset) + ")");
            return size != 0 ? size : partition.size;
        }
        if (listed.empty())
            listed = partitions;
    }
    if (!listed.empty())
        throw std::runtime_error("--offset " + std::to_string(offset) +
                                 " is not where a partition of " + image + " starts (" +
                                 describe(listed) + ")");

    if (offset % kSectorSize != 0)
        throw std::runtime_error("--offset " + std::to_string(offset) + " is not a multiple of " +
                                 std::to_string(kSectorSize) + " bytes");
    FILE* file = fopen(image.c_str(), "rb");
    if (file == nullptr || fseeko(file, 0, SEEK_END) != 0)
        throw std::runtime_error("cannot open " + image);
    uint64_t end = (uint64_t)ftello(file);
    fclose(file);
    if (end <= offset)
        throw std::runtime_error(image + " ends before the offset");
    return size != 0 ? size : end - offset;
}

} // namespace mkofs
