// The partitioning and file-system modules the loader knows, in the order in
// which they are asked (the order breaks ties between equal priorities). Each
// list ends with a null entry that is not counted.
#include "loader/partitions.h"

extern partitioning_system_module_info gEFIPartitionModule;
extern partitioning_system_module_info gIntelPartitionMapModule;
extern partitioning_system_module_info gIntelExtendedPartitionModule;

partitioning_system_module_info* const gPartitionModules[] = {
    &gEFIPartitionModule,
    &gIntelPartitionMapModule,
    &gIntelExtendedPartitionModule,
    nullptr,
};
const int32 gPartitionModuleCount = sizeof(gPartitionModules) / sizeof(gPartitionModules[0]) - 1;

extern file_system_module_info gOFSFileSystemModule;
extern file_system_module_info gFATFileSystemModule;
extern file_system_module_info gTarFileSystemModule;

// The tar module has no identify operation: it is only mounted directly.
file_system_module_info* const gFileSystemModules[] = {
    &gOFSFileSystemModule,
    &gFATFileSystemModule,
    &gTarFileSystemModule,
    nullptr,
};
const int32 gFileSystemModuleCount = sizeof(gFileSystemModules) / sizeof(gFileSystemModules[0]) - 1;
