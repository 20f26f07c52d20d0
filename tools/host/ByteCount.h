// Sizes on the command lines of the host tools.
#ifndef HOST_BYTE_COUNT_H
#define HOST_BYTE_COUNT_H

#include <cstdint>
#include <string>

// "64M", "1G", "4096": a byte count with an optional binary suffix (K, M, G
// in either case). False for anything else and for counts beyond 64 bits.
bool parse_byte_count(const std::string& text, uint64_t& bytes);

#endif
