#include "loader/load_kernel.h"
#include "loader/boot_state.h"

#include <stdio.h>
#include <string.h>

#include "loader/debug.h"
#include "loader/elf.h"
#include "loader/kernel_args.h"
#include "loader/open_maybe_packaged.h"
#include "loader/platform.h"

namespace
{

struct kernel_path {
    const char* path;
    const char* name;
};

const kernel_path sKernelPaths[] = {
    {"system/kernel_x86", "kernel_x86"},
    {"system/kernel_x86_64", "kernel_x86_64"},
    {nullptr, nullptr},
};

// Loads and relocates the kernel from the open file; the status says which
// step failed, in the log by its text as well.
status_t load_and_relocate(int fd, const kernel_path& kernel)
{
    preloaded_image* image = nullptr;
    status_t status = elf_load_image(fd, &image);
    if (status < STATUS_OK) {
        dprintf("loading kernel failed: %x!\n", (unsigned)status);
        dprintf("kernel %s not loaded: %s\n", kernel.name, boot::strerror(status));
        return status;
    }

    gKernelArgs.kernel_image = image;
    status = elf_relocate_image(image);
    if (status < STATUS_OK) {
        dprintf("relocating kernel failed: %x!\n", (unsigned)status);
        dprintf("kernel %s not relocated: %s\n", kernel.name, boot::strerror(status));
        return status;
    }

    image->name = kernel_args_strdup(kernel.name);
    return STATUS_OK;
}

// The first kernel of the search list that opens: its descriptor, or a
// negative status with `kernel` at the list's end.
int open_kernel(BootVolume& volume, const kernel_path*& kernel)
{
    for (kernel = sKernelPaths; kernel->path != nullptr; kernel++) {
        int fd = open_maybe_packaged(volume, kernel->path, O_RDONLY);
        if (fd >= 0)
            return fd;
    }
    return STATUS_ENTRY_NOT_FOUND;
}

struct load_kernel_state {
    // Why the last kernel that was tried did not load, for the boot menu.
    char failure[128] = "";
};

BootState<load_kernel_state> sLoadKernel;

} // namespace

status_t load_kernel(stage2_args* args, BootVolume& volume)
{
    const kernel_path* kernel;
    int fd = open_kernel(volume, kernel);
    if (fd < 0) {
        strlcpy(sLoadKernel->failure,
                "No kernel (system/kernel_x86 or system/kernel_x86_64) on the boot volume.",
                sizeof(sLoadKernel->failure));
        return STATUS_ENTRY_NOT_FOUND;
    }

    dprintf("load kernel %s...\n", kernel->name);
    elf_init();
    // Relocation works on the loaded memory: the file stays open only so that
    // an observer can read what was loaded.
    status_t status = load_and_relocate(fd, *kernel);
    platform_kernel_load_tried(kernel->path, fd, status);
    boot::close(fd);
    sLoadKernel->failure[0] = '\0';
    if (status < STATUS_OK)
        snprintf(sLoadKernel->failure, sizeof(sLoadKernel->failure),
                 "The kernel %s did not load: %s.", kernel->path, boot::strerror(status));
    return status;
}

const char* kernel_load_failure()
{
    return sLoadKernel->failure[0] != '\0' ? sLoadKernel->failure : nullptr;
}

void forget_kernel_load_failure()
{
    sLoadKernel->failure[0] = '\0';
}

const char* find_kernel(BootVolume& volume)
{
    const kernel_path* kernel;
    int fd = open_kernel(volume, kernel);
    if (fd < 0)
        return nullptr;
    boot::close(fd);
    return kernel->path;
}

bool is_bootable(Directory* volume)
{
    if (volume->IsEmpty())
        return false;

    BootVolume bootVolume;
    return bootVolume.SetTo(volume) == STATUS_OK && find_kernel(bootVolume) != nullptr;
}
