// memcpy, memmove and memset of the loader's C library against a byte-by-byte
// reference, over every misalignment of source and destination, the lengths
// around each of their size classes and long ones, with guard bytes around
// the destination.
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "PrefixedLibc.h"

namespace
{

const size_t kGuard = 32;
const uint8_t kGuardByte = 0xee;

std::vector<size_t> lengths()
{
    std::vector<size_t> result;
    for (size_t length = 0; length <= 80; length++)
        result.push_back(length);
    for (size_t length : {95, 96, 97, 127, 128, 129, 255, 256, 257, 1000, 4103})
        result.push_back(length);
    return result;
}

// Distinct bytes that do not repeat with a short period, so that a byte
// copied from the wrong place shows.
std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = (uint8_t)(i * 7 + i / 251 + 1);
    return bytes;
}

// Checks `buffer` against `expected` byte by byte; `what` names the case.
void expect_bytes(const std::vector<uint8_t>& buffer, const std::vector<uint8_t>& expected,
                  const std::string& what)
{
    if (buffer == expected)
        return;
    ASSERT_EQ(buffer.size(), expected.size());
    for (size_t i = 0; i < buffer.size(); i++)
        ASSERT_EQ(buffer[i], expected[i]) << what << ", byte " << i;
}

std::string describe(const char* name, size_t length, size_t from, size_t to)
{
    return std::string(name) + " of " + std::to_string(length) + " bytes from offset " +
           std::to_string(from) + " to " + std::to_string(to);
}

} // namespace

TEST(MemoryCopy, MemcpyEveryAlignmentAndLength)
{
    for (size_t length : lengths()) {
        const std::vector<uint8_t> source = pattern(length + 16);
        // Offsets 0 to 15 from one base: every misalignment, whatever the base's.
        for (size_t from = 0; from < 16; from++) {
            for (size_t to = 0; to < 16; to++) {
                std::vector<uint8_t> buffer(kGuard + 16 + length + kGuard, kGuardByte);
                std::vector<uint8_t> expected = buffer;
                for (size_t i = 0; i < length; i++)
                    expected[kGuard + to + i] = source[from + i];
                void* result =
                    orvia_libc_memcpy(buffer.data() + kGuard + to, source.data() + from, length);
                EXPECT_EQ(result, buffer.data() + kGuard + to);
                expect_bytes(buffer, expected, describe("memcpy", length, from, to));
            }
        }
    }
}

// Moves within one buffer with the destination below and above the source
// by every distance up to a few blocks and by nearly the whole length.
TEST(MemoryCopy, MemmoveOverlappingBothWays)
{
    for (size_t length : lengths()) {
        std::vector<size_t> distances = {31, 32, 33, 63, 64, 65, length + 1};
        for (size_t distance = 1; distance <= 17; distance++)
            distances.push_back(distance);
        if (length > 1)
            distances.push_back(length - 1);
        for (size_t distance : distances) {
            const std::vector<uint8_t> original = pattern(kGuard + 16 + length + distance + kGuard);
            for (size_t misalignment = 0; misalignment < 16; misalignment++) {
                for (bool up : {false, true}) {
                    const size_t low = kGuard + misalignment;
                    const size_t from = up ? low : low + distance;
                    const size_t to = up ? low + distance : low;
                    std::vector<uint8_t> buffer = original;
                    std::vector<uint8_t> expected = original;
                    for (size_t i = 0; i < length; i++)
                        expected[to + i] = original[from + i];
                    void* result =
                        orvia_libc_memmove(buffer.data() + to, buffer.data() + from, length);
                    EXPECT_EQ(result, buffer.data() + to);
                    expect_bytes(buffer, expected, describe("memmove", length, from, to));
                }
            }
        }
    }
}

TEST(MemoryCopy, MemmoveOntoItself)
{
    std::vector<uint8_t> buffer = pattern(300);
    const std::vector<uint8_t> expected = buffer;
    orvia_libc_memmove(buffer.data() + 5, buffer.data() + 5, 290);
    expect_bytes(buffer, expected, "memmove onto itself");
}

TEST(MemoryCopy, MemsetEveryValueAtEveryMisalignment)
{
    struct Case {
        std::vector<size_t> lengths;
        std::vector<int> values;
    };
    std::vector<int> everyValue;
    for (int value = 0; value < 256; value++)
        everyValue.push_back(value);
    // Every byte value over lengths of each size class; every length with a
    // few values (an int beyond a byte is cut to its low byte).
    const Case cases[] = {
        {{1, 5, 12, 20, 50, 130}, everyValue},
        {lengths(), {0, 0x80, 0xff, 0x15a, -1}},
    };
    for (const Case& test : cases) {
        for (size_t length : test.lengths) {
            for (int value : test.values) {
                for (size_t to = 0; to < 16; to++) {
                    std::vector<uint8_t> buffer(kGuard + 16 + length + kGuard, kGuardByte);
                    std::vector<uint8_t> expected = buffer;
                    for (size_t i = 0; i < length; i++)
                        expected[kGuard + to + i] = (uint8_t)value;
                    void* result = orvia_libc_memset(buffer.data() + kGuard + to, value, length);
                    EXPECT_EQ(result, buffer.data() + kGuard + to);
                    expect_bytes(buffer, expected,
                                 "memset of " + std::to_string(length) + " bytes of " +
                                     std::to_string(value) + " at offset " + std::to_string(to));
                }
            }
        }
    }
}
