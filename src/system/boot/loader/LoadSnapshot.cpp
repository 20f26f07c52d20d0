#include "loader/LoadSnapshot.h"

#include <string.h>

#include <new>

#include "loader/elf.h"
#include "loader/load_kernel.h"

status_t LoadSnapshot::Take()
{
    fArgs = new (std::nothrow) kernel_args;
    if (fArgs == nullptr)
        return STATUS_NO_MEMORY;
    fRegions = platform_mark_regions();
    memcpy((void*)fArgs, &gKernelArgs, sizeof(kernel_args));
    fAllocator = kernel_args_allocator();
    fModuleSources = elf_module_sources();
    fSymbolsWanted = elf_symbols_wanted();
    return STATUS_OK;
}

void LoadSnapshot::Restore()
{
    platform_release_regions_since(fRegions);
    memcpy((void*)&gKernelArgs, fArgs, sizeof(kernel_args));
    kernel_args_set_allocator(fAllocator);
    elf_forget_module_sources_since(fModuleSources);
    elf_set_symbols_wanted(fSymbolsWanted);
    forget_kernel_load_failure();
    platform_kernel_load_tried(nullptr, -1, STATUS_OK);
    delete fArgs;
    fArgs = nullptr;
}
