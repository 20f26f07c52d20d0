// Physical memory of the simulated machine: host memory mapped at a fixed low
// address, so that loader addresses look like physical addresses.
#ifndef FIRMWARE_ARENA_H
#define FIRMWARE_ARENA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/efi/uefi/memory.h"

namespace sim
{

class Arena
{
public:
    // Below AddressSanitizer's shadow memory, which starts at 0x7fff8000.
    static constexpr uint64_t kBase = 0x40000000;
    static constexpr uint64_t kMaxSize = 0x3c000000;

    explicit Arena(size_t size);
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    uint64_t Base() const { return kBase; }
    uint64_t Size() const { return fPageTypes.size() * EFI_PAGE_SIZE; }
    bool Contains(uint64_t address, uint64_t size) const;

    efi_status AllocatePages(efi_allocate_type type, efi_memory_type memoryType, uint64_t pages,
                             efi_physical_address* address);
    efi_status FreePages(efi_physical_address address, uint64_t pages);

    // The firmware's memory map: the arena's runs by type and a few reserved
    // ranges around it, in address order.
    std::vector<efi_memory_descriptor> MemoryMap() const;
    // Changes whenever an allocation changes the map.
    uint64_t MapKey() const { return fMapKey; }

    uint64_t FreePageCount() const;

private:
    static constexpr uint32_t kFirstOemMemoryType = 0x70000000;

    static bool _IsAllocatableType(uint32_t type);
    bool _IsFree(uint64_t firstPage, uint64_t pages) const;
    void _Mark(uint64_t firstPage, uint64_t pages, uint32_t type);
    void _Allocate(uint64_t firstPage, uint64_t pages, uint32_t type);
    bool _AllocateLow(uint64_t address, uint64_t pages, uint32_t type);

    std::vector<uint32_t> fPageTypes;
    // The first 640 KiB, which only an allocation at an address takes, as
    // on a PC.
    std::vector<uint32_t> fLowPageTypes;
    uint64_t fMapKey = 1;
};

} // namespace sim

#endif
