// A FAT image mounted and walked, then written to: a new file that grows
// across clusters, and the walk again.
#include <stdint.h>

#include "FileSystemFuzzing.h"
#include "loader/file_systems/fat/BootSector.h"

extern file_system_module_info gFATFileSystemModule;

// The input is the start of a 2 MiB partition; the rest reads as zeros.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t kPartitionSize = 2 << 20;
    if (size < 512 || size > kPartitionSize)
        return 0;
    fuzzing::MemoryPartition disk(data, size, kPartitionSize);
    gFATFileSystemModule.identify_file_system(disk.partition);
    Directory* root = nullptr;
    if (gFATFileSystemModule.get_file_system(disk.partition, &root) != STATUS_OK)
        return 0;
    // The check over the boot sector's bytes alone agrees with the mount.
    FATFS::boot_sector sector;
    memcpy(&sector, data, sizeof(sector));
    FATFS::Geometry geometry;
    if (FATFS::read_boot_sector(sector, kPartitionSize, &geometry) != STATUS_OK)
        __builtin_trap();
    fuzzing::walk(root, 0);

    Node* file = nullptr;
    if (root->CreateFile("FUZZ.TXT", 0644, &file) == STATUS_OK) {
        uint8_t text[1500];
        memset(text, 'f', sizeof(text));
        file->WriteAt(nullptr, 0, text, 700);
        file->WriteAt(nullptr, 700, text, sizeof(text));
        file->Release();
    }
    fuzzing::walk(root, 0);
    root->Release();
    return 0;
}
