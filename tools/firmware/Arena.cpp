#include "firmware/Arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sim
{

namespace
{

// Firmware does not clear the pages it hands out: they hold whatever was
// there before, which this pattern stands for.
const uint8_t kStaleByte = 0xa5;
const uint64_t kPage = EFI_PAGE_SIZE;
const uint64_t kConventionalLowPages = 0xa0000 / kPage;

// The arena is a row of private mappings of one file that holds the stale
// pattern. Discarding a range (MADV_DONTNEED) brings the pattern back at the
// cost of the pages written since, not of the whole range: a machine that
// allocates a large region and touches a little of it, as every tarfs mount
// and every boot does, does not pay for the rest.
const size_t kPatternSize = 4 << 20;

int pattern_file()
{
    static int sFile = -1;
    if (sFile >= 0)
        return sFile;
    int file = memfd_create("sim-arena-stale-pages", MFD_CLOEXEC);
    if (file < 0 || ftruncate(file, kPatternSize) != 0)
        throw std::runtime_error("sim: cannot create the arena's page pattern");
    void* bytes = mmap(nullptr, kPatternSize, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (bytes == MAP_FAILED)
        throw std::runtime_error("sim: cannot fill the arena's page pattern");
    memset(bytes, kStaleByte, kPatternSize);
    munmap(bytes, kPatternSize);
    sFile = file;
    return sFile;
}

// The mapping outlives machines: mapping and unmapping a fixed address for
// every test would be slow, so it is only restored to the pattern in between.
void* sMapping = nullptr;
// May exceed the current arena's size, since a larger mapping is reused for a smaller arena.
size_t sMappedSize = 0;

void restore_pattern(uint64_t address, size_t size)
{
    madvise((void*)(uintptr_t)address, size, MADV_DONTNEED);
}

void map_arena(size_t size)
{
    if (sMapping != nullptr && sMappedSize >= size) {
        restore_pattern(Arena::kBase, sMappedSize);
        return;
    }
    if (sMapping != nullptr)
        munmap(sMapping, sMappedSize);

    int file = pattern_file();
    sMapping = mmap((void*)Arena::kBase, size, PROT_NONE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    if (sMapping == MAP_FAILED || sMapping != (void*)Arena::kBase) {
        sMapping = nullptr;
        sMappedSize = 0;
        throw std::runtime_error("sim: cannot map the physical memory arena at 0x40000000");
    }
    sMappedSize = size;
    for (size_t offset = 0; offset < size; offset += kPatternSize) {
        void* at = (uint8_t*)sMapping + offset;
        size_t length = std::min(kPatternSize, size - offset);
        if (mmap(at, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED | MAP_NORESERVE, file,
                 0) != at)
            throw std::runtime_error("sim: cannot map the physical memory arena's pages");
    }
}

} // namespace

Arena::Arena(size_t size)
{
    size = (size + kPage - 1) / kPage * kPage;
    if (size == 0 || size > kMaxSize)
        throw std::invalid_argument("sim: arena size out of range");
    map_arena(size);
    fPageTypes.assign(size / kPage, EfiConventionalMemory);
    fLowPageTypes.assign(kConventionalLowPages, EfiConventionalMemory);
}

Arena::~Arena()
{
    restore_pattern(kBase, sMappedSize);
}

bool Arena::Contains(uint64_t address, uint64_t size) const
{
    // Compares distances instead of computing address + size, which could wrap round for large
    // values.
    return address >= kBase && address - kBase <= Size() && size <= Size() - (address - kBase);
}

bool Arena::_IsFree(uint64_t firstPage, uint64_t pages) const
{
    for (uint64_t i = firstPage; i < firstPage + pages; i++) {
        if (fPageTypes[i] != EfiConventionalMemory)
            return false;
    }
    return true;
}

void Arena::_Mark(uint64_t firstPage, uint64_t pages, uint32_t type)
{
    std::fill_n(fPageTypes.begin() + firstPage, pages, type);
    fMapKey++;
}

void Arena::_Allocate(uint64_t firstPage, uint64_t pages, uint32_t type)
{
    _Mark(firstPage, pages, type);
    restore_pattern(kBase + firstPage * kPage, pages * kPage);
}

// The machine's own memory backs the low pages: their bytes stay as they are.
bool Arena::_AllocateLow(uint64_t address, uint64_t pages, uint32_t type)
{
    uint64_t first = address / kPage;
    if (first + pages > fLowPageTypes.size())
        return false;
    auto run = fLowPageTypes.begin() + first;
    if (std::any_of(run, run + pages, [](uint32_t t) { return t != EfiConventionalMemory; }))
        return false;
    std::fill_n(run, pages, type);
    fMapKey++;
    return true;
}

// The types a caller may allocate: the firmware's own below
// EfiMaxMemoryType (free memory and the two that only hardware has apart),
// and those of the platform maker and of operating systems from 0x70000000.
bool Arena::_IsAllocatableType(uint32_t type)
{
    if (type >= kFirstOemMemoryType)
        return true;
    return type < EfiMaxMemoryType && type != EfiConventionalMemory &&
           type != EfiPersistentMemory && type != EfiUnacceptedMemoryType;
}

efi_status Arena::AllocatePages(efi_allocate_type type, efi_memory_type memoryType, uint64_t pages,
                                efi_physical_address* address)
{
    if (address == nullptr || pages == 0 || !_IsAllocatableType((uint32_t)memoryType))
        return EFI_INVALID_PARAMETER;
    uint64_t totalPages = fPageTypes.size();
    if (pages > totalPages)
        return EFI_OUT_OF_RESOURCES;

    if (type == AllocateAddress) {
        // No pages start there: not a parameter error but pages not found.
        if (*address % kPage != 0)
            return EFI_NOT_FOUND;
        if (*address < kConventionalLowPages * kPage)
            return _AllocateLow(*address, pages, memoryType) ? EFI_SUCCESS : EFI_NOT_FOUND;
        if (!Contains(*address, pages * kPage))
            return EFI_NOT_FOUND;
        uint64_t first = (*address - kBase) / kPage;
        if (!_IsFree(first, pages))
            return EFI_NOT_FOUND;
        _Allocate(first, pages, memoryType);
        return EFI_SUCCESS;
    }

    // Like real firmware, hand out the highest free run first.
    uint64_t limit = totalPages;
    if (type == AllocateMaxAddress) {
        if (*address < kBase)
            return EFI_NOT_FOUND;
        limit = std::min(totalPages, (*address - kBase + 1) / kPage);
    } else if (type != AllocateAnyPages) {
        return EFI_INVALID_PARAMETER;
    }

    uint64_t runEnd = limit;
    for (uint64_t page = limit; page-- > 0;) {
        if (fPageTypes[page] != EfiConventionalMemory) {
            runEnd = page;
            continue;
        }
        if (runEnd - page == pages) {
            _Allocate(page, pages, memoryType);
            *address = kBase + page * kPage;
            return EFI_SUCCESS;
        }
    }
    return EFI_OUT_OF_RESOURCES;
}

efi_status Arena::FreePages(efi_physical_address address, uint64_t pages)
{
    if (address % kPage != 0 || pages == 0)
        return EFI_INVALID_PARAMETER;
    if (pages > fPageTypes.size() || !Contains(address, pages * kPage))
        return EFI_NOT_FOUND;
    uint64_t first = (address - kBase) / kPage;
    // All pages are checked before any is changed, so a failed call leaves the map and its key as
    // they were. Part of an allocation may be freed, as only the page types are looked at.
    for (uint64_t i = first; i < first + pages; i++) {
        if (fPageTypes[i] == EfiConventionalMemory)
            return EFI_NOT_FOUND;
    }
    _Mark(first, pages, EfiConventionalMemory);
    return EFI_SUCCESS;
}

std::vector<efi_memory_descriptor> Arena::MemoryMap() const
{
    std::vector<efi_memory_descriptor> map;
    auto add = [&](uint32_t type, uint64_t start, uint64_t pages, uint64_t attributes) {
        map.push_back({type, start, 0, pages, attributes});
    };

    // The first 640 KiB, page 0 included, are memory as on a PC (the
    // machine's low memory backs them); as there, nothing below 1 MiB is
    // handed out but what is asked for by its address.
    for (uint64_t start = 0, page = 1; page <= fLowPageTypes.size(); page++) {
        if (page < fLowPageTypes.size() && fLowPageTypes[page] == fLowPageTypes[start])
            continue;
        add(fLowPageTypes[start], start * kPage, page - start, EFI_MEMORY_WB);
        start = page;
    }
    add(EfiRuntimeServicesCode, kBase - 0x200000, 0x100, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME);
    add(EfiRuntimeServicesData, kBase - 0x100000, 0x100, EFI_MEMORY_WB | EFI_MEMORY_RUNTIME);

    uint64_t runStart = 0;
    for (uint64_t page = 1; page <= fPageTypes.size(); page++) {
        if (page < fPageTypes.size() && fPageTypes[page] == fPageTypes[runStart])
            continue;
        add(fPageTypes[runStart], kBase + runStart * kPage, page - runStart, EFI_MEMORY_WB);
        runStart = page;
    }

    add(EfiMemoryMappedIO, 0xfec00000, 1, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
    add(EfiMemoryMappedIO, 0xfee00000, 1, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
    return map;
}

uint64_t Arena::FreePageCount() const
{
    uint64_t count = 0;
    for (uint32_t type : fPageTypes)
        count += type == EfiConventionalMemory;
    return count;
}

} // namespace sim
