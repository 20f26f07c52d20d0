// Sizes on the command lines of the host tools.
#ifndef HOST_BYTE_COUNT_H
#define HOST_BYTE_COUNT_H

#include <cstdint>
#include <string>

// "64M", "1G", "4096": a byte count with an optional binary suffix (K, M, G
// in either case). False for anything else and for counts beyond 64 bits.
bool parse_byte_count(const std::string& text, uint64_t& bytes);

// A size for people: "512 bytes", "1.5 KiB", "34 MiB", "2.0 GiB" (binary
// units, one decimal below 10 of the unit).
std::string human_byte_count(uint64_t bytes);

#endif
