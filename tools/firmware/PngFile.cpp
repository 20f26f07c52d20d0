/*
 * Builds a whole PNG file in memory and writes it out in one go. The rows are first joined and
 * compressed, then wrapped with the header and end marker as chunks, each with its length and
 * checksum.
 */
#include "firmware/PngFile.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace sim
{

namespace
{

// Most significant byte first, as PNG requires: 0x0102 becomes 00 00 01 02.
void put32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((char)(value >> shift));
}

void put_chunk(std::string& out, const char type[4], const std::string& data)
{
    // The length counts the data alone, while the checksum also covers the four type bytes.
    put32(out, (uint32_t)data.size());
    std::string body(type, 4);
    body += data;
    out += body;
    put32(out, (uint32_t)crc32(0, (const Bytef*)body.data(), (uInt)body.size()));
}

} // namespace

void write_png(const std::string& path, uint32_t width, uint32_t height,
               const std::vector<uint8_t>& rgb)
{
    if (rgb.size() != (size_t)width * height * 3)
        throw std::runtime_error("png: pixel data does not match the size");

    // Every row starts with filter type 0 (none).
    std::string raw;
    // Each row takes one extra byte for its filter type, so a 2 x 2 picture needs 14 bytes.
    raw.reserve((size_t)height * (width * 3 + 1));
    for (uint32_t y = 0; y < height; y++) {
        raw.push_back(0);
        raw.append((const char*)rgb.data() + (size_t)y * width * 3, (size_t)width * 3);
    }
    // compressBound gives the worst case; compress2 then replaces packedSize with the true length,
    // to which the string is cut.
    uLongf packedSize = compressBound((uLong)raw.size());
    std::string packed(packedSize, '\0');
    if (compress2((Bytef*)packed.data(), &packedSize, (const Bytef*)raw.data(), (uLong)raw.size(),
                  Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("png: compression failed");
    packed.resize(packedSize);

    std::string header;
    put32(header, width);
    put32(header, height);
    header +=
        std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace

    std::string file("\x89PNG\r\n\x1a\n", 8);
    put_chunk(file, "IHDR", header);
    put_chunk(file, "IDAT", packed);
    put_chunk(file, "IEND", "");

    std::ofstream stream(path, std::ios::binary);
    stream.write(file.data(), (std::streamsize)file.size());
    if (!stream.flush())
        throw std::runtime_error("png: cannot write " + path);
}

} // namespace sim
