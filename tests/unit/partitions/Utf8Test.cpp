// UTF-16 partition names converted to UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "partitioning/efi_gpt/utf8.h"

namespace
{

// Conversion stops at the first zero unit, malformed surrogate or character that does not fit
// whole, and keeps what came before. The length counts UTF-16 units, while the buffer size counts
// bytes, terminator included: "a" and a two-byte character exactly fill 4.
TEST(Utf8Test, ConvertsUntilTheNameOrTheBufferEnds)
{
    const std::vector<uint16> manyAccents(36, 0xe9);
    // Fifteen two-byte characters fill 30 of the 31 usable bytes.
    std::string fifteenAccents;
    for (int i = 0; i < 15; i++)
        fifteenAccents += "\xc3\xa9";
    // In "high surrogate at the end" the matching low half does exist in the array but lies beyond
    // the length, so it must not be used.
    struct {
        const char* what;
        std::vector<uint16> name;
        size_t length;
        size_t bufferSize;
        std::string expected;
    } cases[] = {
        {"ascii", {'E', 'F', 'I', ' ', '1'}, 5, 16, "EFI 1"},
        {"two bytes", {'a', 0xe9}, 2, 16, "a\xc3\xa9"},
        {"three bytes", {0x20ac}, 1, 16, "\xe2\x82\xac"},
        {"surrogate pair", {0xd83d, 0xde00, 'x'}, 3, 16, "\xf0\x9f\x98\x80x"},
        {"zero unit ends the name", {'a', 0, 'b'}, 3, 16, "a"},
        {"length ends the name", {'a', 'b', 'c'}, 2, 16, "ab"},
        {"unpaired high surrogate", {'x', 0xd83d, 'a'}, 3, 16, "x"},
        {"high surrogate at the end", {'x', 0xd83d, 0xde00}, 2, 16, "x"},
        {"unpaired low surrogate", {'x', 0xde00, 'a'}, 3, 16, "x"},
        {"misordered pair", {0xde00, 0xd83d, 'a'}, 3, 16, ""},
        {"exact fit", {'a', 0xe9}, 2, 4, "a\xc3\xa9"},
        {"three bytes do not fit", {'a', 'b', 0x20ac}, 3, 5, "ab"},
        {"four bytes do not fit", {'a', 0xd83d, 0xde00}, 3, 5, "a"},
        {"only the terminator fits", {'a'}, 1, 1, ""},
        {"36 accents in 32 bytes", manyAccents, 36, 32, fifteenAccents},
    };
    for (auto& c : cases) {
        // Exactly the buffer's size, so that a write behind it is caught.
        std::vector<char> buffer(c.bufferSize, '#');
        size_t written = to_utf8(c.name.data(), c.length, buffer.data(), buffer.size());
        // The return value includes the terminator. ASSERT protects the lines below, where a
        // result of 0 would make written - 1 wrap around.
        ASSERT_EQ(written, c.expected.size() + 1) << c.what;
        EXPECT_EQ(std::string(buffer.data(), written - 1), c.expected) << c.what;
        EXPECT_EQ(buffer[written - 1], '\0') << c.what;
        for (size_t i = written; i < buffer.size(); i++)
            EXPECT_EQ(buffer[i], '#') << c.what << " byte " << i;
    }
}

// With size 0 there is no room even for the terminator, so the result is 0, whereas a one-byte
// buffer gives 1.
TEST(Utf8Test, EmptyBufferIsLeftAlone)
{
    const uint16 name[] = {'a'};
    char byte = '#';
    EXPECT_EQ(to_utf8(name, 1, &byte, 0), 0u);
    EXPECT_EQ(byte, '#');
}

} // namespace
