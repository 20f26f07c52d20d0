#include "host/ByteCount.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

bool parse_byte_count(const std::string& text, uint64_t& bytes)
{
    // stoull would itself accept leading spaces and a sign, and would wrap "-1" to a huge count.
    if (text.empty() || !isdigit((unsigned char)text[0]))
        return false;
    size_t used = 0;
    uint64_t value;
    try {
        value = std::stoull(text, &used);
    } catch (const std::exception&) {
        return false;
    }
    std::string suffix = text.substr(used);
    int shift = suffix.empty()                   ? 0
                : suffix == "K" || suffix == "k" ? 10
                : suffix == "M" || suffix == "m" ? 20
                : suffix == "G" || suffix == "g" ? 30
                                                 : -1;
    // Shifting the limit down avoids overflow in the test: 17179869183G fits, 17179869184G does
    // not.
    if (shift < 0 || value > (UINT64_MAX >> shift))
        return false;
    bytes = value << shift;
    return true;
}

std::string human_byte_count(uint64_t bytes)
{
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = bytes / 1024.0;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
        value /= 1024;
        unit++;
    }
    char text[32];
    snprintf(text, sizeof(text), value < 9.95 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
    return text;
}
