// The loader's number parsing and formatted output against the host's C
// library: the first byte picks strtol/strtoul on the rest as text, or one
// conversion built from the input (flags, width, precision, length, type and
// value) formatted into a buffer of a size from the input.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../tests/unit/libc/PrefixedLibc.h"

namespace
{

#pragma clang diagnostic ignored "-Wformat-nonliteral"

void check_parsing(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const int bases[] = {0, 2, 8, 10, 16, 36};
    const int base = bases[data[0] % 6];
    const std::string text((const char*)data + 1, size - 1);

    char* ourEnd;
    char* hostEnd;
    orvia_libc_errno = 0;
    errno = 0;
    const long ours = orvia_libc_strtol(text.c_str(), &ourEnd, base);
    const long host = strtol(text.c_str(), &hostEnd, base);
    if (ours != host || ourEnd - text.c_str() != hostEnd - text.c_str() ||
        (orvia_libc_errno == ERANGE) != (errno == ERANGE))
        abort();

    orvia_libc_errno = 0;
    errno = 0;
    const unsigned long ourUnsigned = orvia_libc_strtoul(text.c_str(), &ourEnd, base);
    const unsigned long hostUnsigned = strtoul(text.c_str(), &hostEnd, base);
    if (ourUnsigned != hostUnsigned || ourEnd - text.c_str() != hostEnd - text.c_str() ||
        (orvia_libc_errno == ERANGE) != (errno == ERANGE))
        abort();
}

template <typename Value>
void compare(size_t bufferSize, const char* format, Value value)
{
    char ours[128];
    char host[128];
    memset(ours, 'X', sizeof(ours));
    memset(host, 'X', sizeof(host));
    const int ourLength = orvia_libc_snprintf(ours, bufferSize, format, value);
    const int hostLength = snprintf(host, bufferSize, format, value);
    if (ourLength != hostLength || memcmp(ours, host, sizeof(ours)) != 0) {
        fprintf(stderr, "format \"%s\" size %zu: \"%s\" vs \"%s\"\n", format, bufferSize, ours,
                host);
        abort();
    }
}

void check_formatting(const uint8_t* data, size_t size)
{
    if (size < 13)
        return;
    const uint8_t flags = data[0];
    const uint8_t width = data[1];
    const uint8_t precision = data[2];
    const char type = "diuxXocg"[data[3] % 8];
    const char* lengths[] = {"", "hh", "h", "l", "ll", "z"};
    const char* length = type == 'c' || type == 'g' ? "" : lengths[data[3] / 8 % 6];
    const size_t bufferSize = data[4] % 129;
    uint64_t bits;
    memcpy(&bits, data + 5, sizeof(bits));

    std::string format = "%";
    if (flags & 1)
        format += '-';
    if (flags & 2)
        format += '+';
    if (flags & 4)
        format += ' ';
    // The alternate form is defined for o, x, X and g only, zero padding not for c.
    if ((flags & 8) && strchr("oxXg", type) != NULL)
        format += '#';
    if ((flags & 16) && type != 'c')
        format += '0';
    if (flags & 32)
        format += std::to_string(width % 100);
    if (flags & 64)
        format += "." + std::to_string(precision % 40);
    format += length;
    format += type;

    switch (type) {
    case 'c':
        compare(bufferSize, format.c_str(), (int)(bits & 0x7f) | 1);
        break;
    case 'g': {
        double value;
        memcpy(&value, &bits, sizeof(value));
        compare(bufferSize, format.c_str(), value);
        break;
    }
    default:
        if (length[0] == 'l' || length[0] == 'z')
            compare(bufferSize, format.c_str(), bits);
        else
            compare(bufferSize, format.c_str(), (unsigned)bits);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] & 1)
        check_parsing(data + 1, size - 1);
    else
        check_formatting(data + 1, size - 1);
    return 0;
}
