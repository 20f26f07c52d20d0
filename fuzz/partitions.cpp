// A device image scanned by every partitioning module.
#include <stddef.h>
#include <stdint.h>

#include "loader/partitions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryDisk* disk = new MemoryDisk(data, size, "fuzz");
    add_partitions_for(disk, false);
    // Nothing may survive into the next run: the partitions hold the
    // device's descriptor.
    while (Node* partition = gPartitions.RemoveHead())
        partition->Release();
    release_partition_contents();
    disk->Release();
    return 0;
}
