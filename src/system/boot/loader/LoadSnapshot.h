// What loading a kernel and its modules changes outside the heap's own
// blocks: the kernel's record (its images, settings list and ranges), the
// kernel-argument allocator, the platform's regions and kernel addresses,
// where the modules came from, whether their symbols are loaded and why a
// kernel failed. Taken before a load that may be given up, before any kernel
// was tried; restored, it gives the load up as if it had not happened.
#ifndef LOADER_LOAD_SNAPSHOT_H
#define LOADER_LOAD_SNAPSHOT_H

#include "loader/kernel_args.h"
#include "loader/platform.h"

class LoadSnapshot
{
public:
    LoadSnapshot() = default;
    ~LoadSnapshot() { delete fArgs; }
    LoadSnapshot(const LoadSnapshot&) = delete;
    LoadSnapshot& operator=(const LoadSnapshot&) = delete;

    status_t Take();
    bool IsTaken() const { return fArgs != nullptr; }
    // Once only: the snapshot is gone afterwards.
    void Restore();

private:
    kernel_args* fArgs = nullptr;
    KernelArgsAllocator fAllocator;
    platform_region_mark fRegions = {};
    const void* fModuleSources = nullptr;
    bool fSymbolsWanted = false;
};

#endif
