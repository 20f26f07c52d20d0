// Writes pictures of the simulated screen as PNG files (8-bit RGB, one
// zlib stream), so that a person can look at what a test drew.
#ifndef FIRMWARE_PNG_FILE_H
#define FIRMWARE_PNG_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace sim
{

// rgb holds width x height pixels of three bytes, row by row; throws
// std::runtime_error when the file cannot be written.
void write_png(const std::string& path, uint32_t width, uint32_t height,
               const std::vector<uint8_t>& rgb);

} // namespace sim

#endif
