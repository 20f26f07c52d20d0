// The loader's hooks in a host program that runs no machine: the image tools
// and the tests of the file systems and support classes. Such a program has
// no reader for the loader's debug log, and its regions are host pages.
// Programs that run the loader on the simulated machine link the EFI
// platform's hooks instead.
#include <sys/mman.h>

#include "loader/debug.h"
#include "loader/platform.h"

void dprintf(const char* format, ...) {}

// No kernel is loaded here, so no caller has an address of its own to ask for.
status_t platform_allocate_region(void** _address, size_t size, uint8 protection, bool exactAddress)
{
    if (exactAddress)
        return STATUS_NOT_ALLOWED;
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        return STATUS_NO_MEMORY;
    *_address = address;
    return STATUS_OK;
}

status_t platform_free_region(void* address, size_t size)
{
    return munmap(address, size) == 0 ? STATUS_OK : STATUS_BAD_VALUE;
}
