// A tar partition (a gzip stream at offset 0) mounted and walked.
#include <memory>
#include <stdint.h>

#include "FileSystemFuzzing.h"
#include "firmware/Machine.h"

extern file_system_module_info gTarFileSystemModule;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The inflated archive's region stays allocated with a mounted volume,
    // so a fresh machine follows every successful mount.
    static std::unique_ptr<sim::Machine> machine;
    if (machine == nullptr)
        machine = std::make_unique<sim::Machine>();
    if (size > (1 << 20))
        return 0;
    fuzzing::MemoryPartition disk(data, size, size);
    Directory* root = nullptr;
    if (gTarFileSystemModule.get_file_system(disk.partition, &root) != STATUS_OK)
        return 0;
    fuzzing::walk(root, 0);
    root->Release();
    machine.reset();
    return 0;
}
