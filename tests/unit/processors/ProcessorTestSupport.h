// Shared by the tests of the time base, ACPI and the processors.
#ifndef TESTS_UNIT_PROCESSORS_PROCESSOR_TEST_SUPPORT_H
#define TESTS_UNIT_PROCESSORS_PROCESSOR_TEST_SUPPORT_H

#include <cstring>
#include <string>
#include <vector>

#include "firmware/PcOptions.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "support/LoaderLog.h"

// count processors with the APIC ids 0, 2, 4, ...
inline std::vector<sim::ProcessorEntry> processors(int count)
{
    std::vector<sim::ProcessorEntry> list;
    for (int i = 0; i < count; i++)
        list.push_back({(uint8_t)(i * 2)});
    return list;
}

inline size_t count_of(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        count++;
    return count;
}

// kernel_args as the loader starts with them.
inline void clear_kernel_args()
{
    memset((void*)&gKernelArgs, 0, sizeof(gKernelArgs));
    gKernelArgs.num_cpus = 1;
}

#endif
