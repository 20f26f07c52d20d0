// Loads a mutated ELF image through the VFS, relocates what loads, and gives
// the image's block back. The simulated machine is replaced before its
// memory, the kernel-argument ranges or the kernel address space (1 GiB from
// the kernel base, and kernel addresses are never given back) run out.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "../tests/unit/vfs/MemoryTree.h"
#include "firmware/Machine.h"
#include "loader/ElfImageBlock.h"
#include "loader/elf.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"

namespace
{

// Each input takes a record and maybe symbol tables from kernel-argument
// memory, which is never given back.
const uint64_t kMinFreePages = 16384;
const uint32 kMaxKernelArgsRanges = MAX_KERNEL_ARGS_RANGE - 2;
const uint64_t kMaxKernelSpace = 768 << 20;

sim::Machine* sMachine = nullptr;
uint64_t sKernelSpaceUsed = 0;

void fresh_machine_when_needed()
{
    if (sMachine != nullptr && sMachine->Memory().FreePageCount() >= kMinFreePages &&
        gKernelArgs.kernel_args_range_count < kMaxKernelArgsRanges &&
        sKernelSpaceUsed < kMaxKernelSpace)
        return;
    delete sMachine;
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
    sMachine = new sim::Machine;
    sKernelSpaceUsed = 0;
}

void free_block(preloaded_elf64_image* image)
{
    ElfImageBlock block(image);
    sKernelSpaceUsed += block.Size();
    void* address = nullptr;
    if (platform_kernel_address_to_bootloader_address(block.Start(), &address) == STATUS_OK)
        platform_free_region(address, block.Size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    fresh_machine_when_needed();

    test::MemoryDirectory* directory = new test::MemoryDirectory;
    directory->Add("image",
                   new test::MemoryFile(std::string((const char*)bytes, size), SIZE_MAX, 1));
    int fd = boot::open_from(directory, "image", O_RDONLY, 0);
    preloaded_image* image = nullptr;
    if (fd >= 0 && elf_load_image(fd, &image) == STATUS_OK) {
        elf_relocate_image(image);
        free_block(static_cast<preloaded_elf64_image*>(image));
    }
    boot::close(fd);
    directory->Release();
    return 0;
}
