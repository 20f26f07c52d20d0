#include <stdio.h>

#include "loader/user_menu.h"

void size_to_string(int64 size, char* buffer, size_t bufferSize)
{
    static const char* const kPrefixes[] = {"K", "M", "G", "T", "P", ""};

    if (size < 1024) {
        snprintf(buffer, bufferSize, "%lld B", (long long)size);
        return;
    }

    // Each step below keeps the value at most 0xfffff in units of the
    // prefix before, so that three digits of it are left for the decimals.
    uint64 value = size;
    int32 index = 0;
    while (value > 0xfffff && kPrefixes[index + 1][0] != '\0') {
        value = (value + 512) / 1024;
        index++;
    }

    uint64 integer = value / 1024;
    uint64 remainder = value % 1024;
    uint64 decimals = 0;
    if (value < 10240)
        decimals = (remainder * 1000 + 5) / 1024 / 10;
    else if (value < 102400)
        decimals = (remainder * 1000 + 50) / 1024 / 100;

    if (decimals == 0) {
        snprintf(buffer, bufferSize, "%llu %sB", (unsigned long long)integer, kPrefixes[index]);
    } else {
        snprintf(buffer, bufferSize, value < 10240 ? "%llu.%02llu %sB" : "%llu.%llu %sB",
                 (unsigned long long)integer, (unsigned long long)decimals, kPrefixes[index]);
    }
}
