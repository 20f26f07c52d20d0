// A hand-off read the way the loader itself sees it, for host runs of the
// checks over what the loader made before any page tables exist: kernel
// addresses through the platform's own translation, and the checks' lines
// collected by name.
#ifndef TEST_KERNEL_HOST_LOADER_MEMORY_H
#define TEST_KERNEL_HOST_LOADER_MEMORY_H

#include <string.h>

#include <algorithm>
#include <map>
#include <string>

#include "checks/HandOffChecks.h"
#include "loader/platform.h"

namespace test_kernel
{

class LoaderMemory : public HandOffMemory
{
public:
    bool Read(uint64 address, void* buffer, size_t size) const override
    {
        uint8* out = (uint8*)buffer;
        while (size > 0) {
            void* loader;
            if (platform_kernel_address_to_bootloader_address(address, &loader) != STATUS_OK)
                return false;
            size_t chunk = std::min(size, (size_t)(4096 - address % 4096));
            memcpy(out, loader, chunk);
            out += chunk;
            address += chunk;
            size -= chunk;
        }
        return true;
    }
};

// Each check's line: "ok: ..." or "FAILED: ...".
class CheckResults : public CheckReport
{
public:
    void Report(const char* check, bool passed, const char* detail) override
    {
        results[check] = std::string(passed ? "ok: " : "FAILED: ") + detail;
    }
    std::map<std::string, std::string> results;
};

} // namespace test_kernel

#endif
