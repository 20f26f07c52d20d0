/*
 * Both functions fetch the platform's log buffer afresh on each call and stay within its reported
 * size, needing no terminating NUL.
 */
#include "support/LoaderLog.h"

#include <cstring>

#include "loader/platform.h"

namespace test
{

std::string loader_log()
{
    size_t size = 0;
    const char* buffer = platform_debug_get_log_buffer(&size);
    return std::string(buffer, strnlen(buffer, size));
}

bool log_contains(const char* text)
{
    size_t size = 0;
    const char* log = platform_debug_get_log_buffer(&size);
    return memmem(log, size, text, strlen(text)) != nullptr;
}

} // namespace test
