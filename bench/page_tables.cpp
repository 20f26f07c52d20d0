// Generation of the kernel's page tables at the hand-off: a kernel image of
// 8 MiB at the kernel base and the given number of 64 KiB regions with kernel
// addresses, from the simulated firmware's memory map.
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "firmware/Machine.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "platform/efi/mmu.h"

namespace
{

void BM_GeneratePageTables(benchmark::State& state)
{
    for (auto _ : state) {
        // Each iteration needs a machine and allocations of its own, so all of the setup is kept
        // off the clock.
        state.PauseTiming();
        {
            sim::Machine machine({.memory_size = 512 << 20});
            // These arguments are global and would otherwise carry the previous iteration's
            // records over to the new machine.
            memset(&gKernelArgs, 0, sizeof(gKernelArgs));
            void* kernel = (void*)0xffffffff80000000ULL;
            platform_allocate_region(&kernel, 8 << 20, 0, false);
            uint64 address;
            platform_bootloader_address_to_kernel_address(kernel, &address);
            for (int64_t i = 0; i < state.range(0); i++) {
                void* region = nullptr;
                platform_allocate_region(&region, 64 << 10, 0, false);
                platform_bootloader_address_to_kernel_address(region, &address);
            }
            efi_uintn size = 0, key, descriptorSize;
            uint32_t version;
            efi_boot_services* services = machine.GetFirmware().BootServices();
            // With a size of 0 this call only reports how much room the map needs. The second call
            // fetches it into a buffer of twice that size, which leaves room for further
            // descriptors.
            services->GetMemoryMap(&size, nullptr, &key, &descriptorSize, &version);
            std::vector<uint8_t> map(size * 2);
            size = map.size();
            services->GetMemoryMap(&size, (efi_memory_descriptor*)map.data(), &key, &descriptorSize,
                                   &version);
            state.ResumeTiming();

            benchmark::DoNotOptimize(arch_mmu_generate_post_efi_page_tables(
                size, (efi_memory_descriptor*)map.data(), descriptorSize, version));
            // Stops the clock before the scope ends, so that tearing down the machine is not
            // counted.
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}

// Even 1000 regions take only 62.5 MiB, which fits the 512 MiB machine beside the 8 MiB kernel.
BENCHMARK(BM_GeneratePageTables)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
