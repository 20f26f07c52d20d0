/*
 * Tests the way log bytes take to the pager: out of a ring buffer or a flat log, through a text
 * source, and into screen lines. Looking at a ring's pieces leaves it as it is, while
 * read_from_buffer() consumes and moves the header's start and count. The text sources are read by
 * offset and consume nothing, so the same bytes can be read again. next_line() reports how many
 * source bytes it used, and its caller adds that to the offset until the result is 0.
 */
#include "loader/ring_buffer.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "loader/pager.h"
#include "unit/pager/Ring.h"

namespace
{

using test::Ring;

// The pieces are not zero-terminated, so the length has to come from the vector.
std::string piece(const boot::iovec& vec)
{
    return std::string(static_cast<const char*>(vec.iov_base), vec.iov_len);
}

TEST(RingBuffer, GetVecsDescribesOneOrTwoPieces)
{
    boot::iovec vecs[2];

    Ring empty(8, 3, "");
    EXPECT_EQ(ring_buffer_get_vecs(empty.Header(), vecs), 0);

    // Ends exactly at the end of the data area: still one piece.
    Ring toEnd(8, 5, "xyz");
    ASSERT_EQ(ring_buffer_get_vecs(toEnd.Header(), vecs), 1);
    EXPECT_EQ(piece(vecs[0]), "xyz");
    // The vectors point into the ring's own data area; nothing is copied.
    EXPECT_EQ(vecs[0].iov_base, toEnd.Header()->buffer + 5);

    // Positions 6 and 7 hold "ab", and "cde" continues at 0 to 2.
    Ring wrapped(8, 6, "abcde");
    ASSERT_EQ(ring_buffer_get_vecs(wrapped.Header(), vecs), 2);
    EXPECT_EQ(piece(vecs[0]), "ab");
    EXPECT_EQ(piece(vecs[1]), "cde");
    EXPECT_EQ(vecs[1].iov_base, wrapped.Header()->buffer);
    EXPECT_EQ(ring_buffer_readable(wrapped.Header()), 5u);
}

TEST(RingBuffer, ReadFromBufferConsumesAcrossTheWrap)
{
    Ring ring(8, 6, "abcde");
    char data[8] = {};
    EXPECT_EQ(read_from_buffer(ring.Header(), (uint8*)data, 3, false), 3);
    EXPECT_EQ(std::string(data, 3), "abc");
    // The start wraps with the data: (6 + 3) % 8 = 1, with 5 - 3 = 2 bytes left.
    EXPECT_EQ(ring.Header()->first, 1);
    EXPECT_EQ(ring.Header()->in, 2);

    // Asking for more than is stored gives what there is.
    EXPECT_EQ(read_from_buffer(ring.Header(), (uint8*)data, 8, false), 2);
    EXPECT_EQ(std::string(data, 2), "de");
    EXPECT_EQ(ring.Header()->in, 0);
    EXPECT_EQ(read_from_buffer(ring.Header(), (uint8*)data, 8, false), 0);
}

TEST(RingBuffer, InconsistentHeadersReadAsEmpty)
{
    struct Case {
        int32 first, in, size;
    } cases[] = {
        {0, 4, 0},  // no data area
        {8, 1, 8},  // oldest byte outside the data area
        {-1, 1, 8}, // negative start
        {0, 9, 8},  // more stored than fits
        {0, -1, 8}, // negative count
    };
    for (const Case& c : cases) {
        // The ring is built valid, with 8 real data bytes, and its header is overwritten
        // afterwards, because the constructor takes the count from the text and could not produce
        // these values.
        Ring ring(8, 0, "");
        ring.Header()->first = c.first;
        ring.Header()->in = c.in;
        ring.Header()->size = c.size;
        boot::iovec vecs[2];
        char data[16];
        EXPECT_EQ(ring_buffer_readable(ring.Header()), 0u) << c.first << " " << c.in;
        EXPECT_EQ(ring_buffer_get_vecs(ring.Header(), vecs), 0);
        EXPECT_EQ(read_from_buffer(ring.Header(), (uint8*)data, sizeof(data), false), 0);

        // The source is created after the header was changed, so it has to cope with the bad
        // values itself.
        PreviousSyslogTextSource source(ring.Header());
        EXPECT_EQ(source.BytesAvailable(), 0u);
        EXPECT_EQ(source.Read(0, data, sizeof(data)), 0u);
    }
}

TEST(PreviousSyslogTextSource, ReadsAtOffsetsPastThePhysicalEnd)
{
    // "012" lies at positions 5 to 7 and "3456" at 0 to 3.
    Ring ring(8, 5, "0123456");
    PreviousSyslogTextSource source(ring.Header());
    EXPECT_EQ(source.BytesAvailable(), 7u);

    char data[16] = {};
    // Offset 4 is physical position 9 - 8 = 1: bytes from the start of the data area.
    ASSERT_EQ(source.Read(4, data, sizeof(data)), 3u);
    EXPECT_EQ(std::string(data, 3), "456");
    // A read that crosses the end is split.
    ASSERT_EQ(source.Read(1, data, 4), 4u);
    // "12" comes from positions 6 and 7, "34" from 0 and 1.
    EXPECT_EQ(std::string(data, 4), "1234");
    // An offset equal to the length is the end of the text and no error.
    EXPECT_EQ(source.Read(7, data, 4), 0u);
    EXPECT_EQ(source.Read(0, data, 0), 0u);
}

TEST(DebugLogTextSource, ReadsUpToItsLength)
{
    const char log[] = "first\nsecond\n";
    // 13 leaves out the terminator of the array, which is 14 bytes long.
    DebugLogTextSource source(log, 13);
    EXPECT_EQ(source.BytesAvailable(), 13u);
    char data[16] = {};
    ASSERT_EQ(source.Read(6, data, sizeof(data)), 7u);
    EXPECT_EQ(std::string(data, 7), "second\n");
    EXPECT_EQ(source.Read(13, data, sizeof(data)), 0u);
    // Far past the end, an unsigned 13 - 100 would wrap to a huge count, so the offset must be
    // compared before subtracting.
    EXPECT_EQ(source.Read(100, data, sizeof(data)), 0u);
}

// `consumed` counts source bytes including a newline, so it can be larger than the length of
// `line`.
struct LineCase {
    const char* name;
    std::string text;
    int32 width;
    size_t consumed;
    const char* line;
};

TEST(NextLine, SplitsCleansAndConsumes)
{
    // A newline right after a full line belongs to that line: "abc\n" at width 3 consumes 4 bytes,
    // otherwise an empty screen line would follow. Replaced characters stay one for one, so
    // columns and byte counts agree.
    const LineCase cases[] = {
        {"newline consumed", "ab\ncd", 80, 3, "ab"},
        {"no newline", "abcdefgh", 80, 8, "abcdefgh"},
        {"split at width", "abcdefgh", 3, 3, "abc"},
        {"newline right at the width", "abc\n", 3, 4, "abc"},
        {"empty line", "\nx", 80, 1, ""},
        {"zero bytes as blanks", std::string("a\0b\n", 4), 80, 4, "a b"},
        {"controls as dots", "a\tb\x01\x7f\xff\n", 80, 7, "a.b..."},
        {"at the end", "", 80, 0, ""},
    };
    for (const LineCase& c : cases) {
        DebugLogTextSource source(c.text.data(), c.text.size());
        char buffer[256];
        size_t consumed = next_line(source, 0, c.width, buffer);
        EXPECT_EQ(consumed, c.consumed) << c.name;
        // A result of 0 means the end of the text; the buffer is not looked at then.
        if (consumed > 0)
            EXPECT_STREQ(buffer, c.line) << c.name;
    }
}

TEST(NextLine, LongLinesContinueOnTheNextScreenLine)
{
    std::string text(300, 'x');
    text += "\nend\n";
    DebugLogTextSource source(text.data(), text.size());
    char buffer[256];
    std::vector<std::string> lines;
    uint64 offset = 0;
    // The offset goes 120, 240, 301, 305: the third call takes the remaining 60 characters and
    // their newline.
    while (size_t consumed = next_line(source, offset, 120, buffer)) {
        lines.push_back(buffer);
        offset += consumed;
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::string(120, 'x'));
    EXPECT_EQ(lines[1], std::string(120, 'x'));
    EXPECT_EQ(lines[2], std::string(60, 'x'));
    EXPECT_EQ(lines[3], "end");
    EXPECT_EQ(offset, text.size());
}

} // namespace
