// The one block of memory that holds a loaded image's text and data. Every
// address that the image's own tables name must lie inside it: the loader
// never writes, or reads image tables, outside the block it reserved.
#ifndef LOADER_ELF_IMAGE_BLOCK_H
#define LOADER_ELF_IMAGE_BLOCK_H

#include "loader/preloaded_image.h"

// From the lower region's start to the higher region's end.
struct ElfRegionSpan {
    ElfRegionSpan(const elf_region& a, const elf_region& b);

    uint64 start;
    uint64 size;
};

class ElfImageBlock
{
public:
    explicit ElfImageBlock(const preloaded_elf64_image* image);

    uint64 Start() const { return fStart; }
    uint64 Size() const { return fSize; }

    // Whether [address, address + length) of kernel addresses lies inside.
    bool Contains(uint64 address, uint64 length) const
    {
        return address >= fStart && address - fStart <= fSize &&
               length <= fSize - (address - fStart);
    }
    // The same for a loader address.
    bool ContainsLoaderAddress(const void* address, uint64 length) const;
    // The loader address of a kernel address that Contains accepted, the
    // block's end included (an empty table may sit there): the platform
    // knows only the addresses of the block's bytes.
    void* LoaderAddress(uint64 kernelAddress) const
    {
        return (void*)(fLoaderStart + (addr_t)(kernelAddress - fStart));
    }

private:
    uint64 fStart;
    uint64 fSize;
    addr_t fLoaderStart;
};

// The loader address of a kernel address inside a loaded image; the image's
// block is known to the platform, so a failure is fatal.
void* elf_loader_address(uint64 kernelAddress);

#endif
