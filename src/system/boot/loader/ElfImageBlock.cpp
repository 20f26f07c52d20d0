/*
 * Works out the span that covers an image's text and data and translates kernel addresses into
 * loader addresses, asking the platform once for the block's start.
 */
#include "loader/ElfImageBlock.h"

#include "loader/debug.h"
#include "loader/platform.h"

ElfRegionSpan::ElfRegionSpan(const elf_region& a, const elf_region& b)
{
    uint64 aEnd = a.start + a.size;
    uint64 bEnd = b.start + b.size;
    start = a.start < b.start ? a.start : b.start;
    size = (aEnd > bEnd ? aEnd : bEnd) - start;
}

ElfImageBlock::ElfImageBlock(const preloaded_elf64_image* image)
{
    ElfRegionSpan span(image->text_region, image->data_region);
    fStart = span.start;
    fSize = span.size;
    fLoaderStart = (addr_t)elf_loader_address(fStart);
}

bool ElfImageBlock::ContainsLoaderAddress(const void* address, uint64 length) const
{
    // The subtraction wraps for an address below the block, hence the separate test against the
    // start. Comparing length with what is left avoids a sum that could overflow.
    addr_t offset = (addr_t)address - fLoaderStart;
    return (addr_t)address >= fLoaderStart && offset <= fSize && length <= fSize - offset;
}

void* elf_loader_address(uint64 kernelAddress)
{
    void* address = nullptr;
    if (platform_kernel_address_to_bootloader_address(kernelAddress, &address) != STATUS_OK)
        panic("Couldn't convert address %#lx", (unsigned long)kernelAddress);
    return address;
}
