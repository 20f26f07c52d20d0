// Shared by the tests of the time base, ACPI and the processors.
#ifndef TESTS_UNIT_PROCESSORS_PROCESSOR_TEST_SUPPORT_H
#define TESTS_UNIT_PROCESSORS_PROCESSOR_TEST_SUPPORT_H

#include <cstring>
#include <string>

#include "loader/kernel_args.h"
#include "loader/platform.h"

// The loader's debug log so far.
inline std::string log_text()
{
    size_t size = 0;
    const char* buffer = platform_debug_get_log_buffer(&size);
    return std::string(buffer, strnlen(buffer, size));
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
