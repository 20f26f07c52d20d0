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

// hostFormat is what the host is asked for; it differs from format only
// where the host's own output is known to be wrong.
template <typename Value>
void compare(size_t bufferSize, const char* format, Value value, const char* hostFormat = nullptr)
{
    char ours[128];
    char host[128];
    memset(ours, 'X', sizeof(ours));
    memset(host, 'X', sizeof(host));
    const int ourLength = orvia_libc_snprintf(ours, bufferSize, format, value);
    const int hostLength =
        snprintf(host, bufferSize, hostFormat != nullptr ? hostFormat : format, value);
    if (ourLength != hostLength || memcmp(ours, host, sizeof(ours)) != 0) {
        fprintf(stderr, "format \"%s\" size %zu: \"%s\" vs \"%s\"\n", format, bufferSize, ours,
                host);
        abort();
    }
}

// "%#.Pg" is "%#.(P-1)e" when the exponent X of that form is below -4 or
// not below P, and "%#.(P-1-X)f" otherwise (P 0 counts as 1).
std::string alternate_g_as_e_or_f(const std::string& flagsAndWidth, int precision, double value)
{
    const int digits = precision == 0 ? 1 : precision;
    char scientific[64];
    snprintf(scientific, sizeof(scientific), "%.*e", digits - 1, value);
    const char* exponent = strchr(scientific, 'e');
    if (exponent == nullptr) // infinity or NaN
        return flagsAndWidth + "." + std::to_string(precision) + "g";
    const int x = atoi(exponent + 1);
    if (x < -4 || x >= digits)
        return flagsAndWidth + "." + std::to_string(digits - 1) + "e";
    return flagsAndWidth + "." + std::to_string(digits - 1 - x) + "f";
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
    const std::string flagsAndWidth = format;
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
        if (flags & 8) {
            // The host keeps too few digits of "%#g" when rounding reaches
            // the next power of ten (999.9 as "%#.3g" gives "1.e+03"): ask
            // it for the "%#e" or "%#f" form that the C rule chooses.
            const std::string hostFormat =
                alternate_g_as_e_or_f(flagsAndWidth, (flags & 64) ? precision % 40 : 6, value);
            compare(bufferSize, format.c_str(), value, hostFormat.c_str());
        } else {
            compare(bufferSize, format.c_str(), value);
        }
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
