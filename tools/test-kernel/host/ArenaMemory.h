// The simulated machine's physical memory for the hand-off checks: the arena
// that the simulated firmware hands out pages from, and the first MiB.
#ifndef TEST_KERNEL_HOST_ARENA_MEMORY_H
#define TEST_KERNEL_HOST_ARENA_MEMORY_H

#include <string.h>

#include "checks/HandOffMemory.h"
#include "firmware/Arena.h"
#include "firmware/PcHardware.h"

namespace test_kernel
{

class ArenaMemory : public PhysicalMemory
{
public:
    explicit ArenaMemory(const sim::Arena& arena) : fArena(arena) {}

    // The first MiB is the machine's low memory, mapped as on a PC.
    bool Read(uint64 address, void* buffer, size_t size) const override
    {
        const uint64 lowSize = sim::PcHardware::kLowMemorySize;
        if (address < lowSize && size <= lowSize - address) {
            memcpy(buffer, sim::pc_hardware().LowMemory() + address, size);
            return true;
        }
        if (!fArena.Contains(address, size))
            return false;
        memcpy(buffer, (const void*)(addr_t)address, size);
        return true;
    }

private:
    const sim::Arena& fArena;
};

} // namespace test_kernel

#endif
