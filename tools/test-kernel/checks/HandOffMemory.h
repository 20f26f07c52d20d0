// How the checks see memory: bytes at a kernel virtual address. The test
// kernel and the host both read it through the kernel's page tables
// (PageTableMemory), so an address that the tables do not map fails a read
// instead of faulting; only the physical reads beneath differ.
#ifndef TEST_KERNEL_HAND_OFF_MEMORY_H
#define TEST_KERNEL_HAND_OFF_MEMORY_H

#include "support/SupportDefs.h"

namespace test_kernel
{

// Where all physical memory is mapped a second time for the kernel.
constexpr uint64 kPhysicalWindow = 0xFFFFFF0000000000ULL;

class HandOffMemory
{
public:
    // False when any byte of [address, address + size) is not there.
    virtual bool Read(uint64 address, void* buffer, size_t size) const = 0;

protected:
    ~HandOffMemory() = default;
};

class PhysicalMemory
{
public:
    virtual bool Read(uint64 address, void* buffer, size_t size) const = 0;

protected:
    ~PhysicalMemory() = default;
};

// Page-table entry bits the checks look at.
enum : uint64 {
    PAGE_PRESENT = 0x1,
    PAGE_WRITABLE = 0x2,
    PAGE_USER = 0x4,
    PAGE_WRITE_THROUGH = 0x8,
    PAGE_CACHE_DISABLE = 0x10,
    PAGE_LARGE = 0x80,
    PAGE_GLOBAL = 0x100,
    PAGE_NO_EXECUTE = 1ULL << 63,
    PAGE_ADDRESS_MASK = 0x000FFFFFFFFFF000ULL,
};

struct PageMapping {
    uint64 physical;
    // 4096, 2 MiB or 1 GiB.
    uint64 pageSize;
    // The entry that maps the page, address bits included.
    uint64 entry;
    // The entry's flags as the processor applies them: writable and user
    // only where every level allows it, no-execute where any level sets it.
    uint64 access;
};

// Reads one 8-byte entry of a table at a physical address.
typedef bool (*PageTableReader)(const void* context, uint64 physical, uint64* entry);

// The four-level walk the processor does; false when the address is not
// mapped or a table cannot be read. A non-canonical address is not mapped.
// When false, `unmapped` (if given) is the size of the aligned span around
// the address that the same missing entry leaves unmapped (0 for a
// non-canonical address), so that a walk over an address range steps over
// holes entry by entry.
bool walk_page_tables(PageTableReader reader, const void* context, uint64 pageTable, uint64 address,
                      PageMapping* mapping, uint64* unmapped = nullptr);

class PageTableMemory : public HandOffMemory
{
public:
    PageTableMemory(const PhysicalMemory& physical, uint64 pageTable)
        : fPhysical(physical), fPageTable(pageTable)
    {
    }

    bool Read(uint64 address, void* buffer, size_t size) const override;

private:
    const PhysicalMemory& fPhysical;
    uint64 fPageTable;
};

} // namespace test_kernel

#endif
