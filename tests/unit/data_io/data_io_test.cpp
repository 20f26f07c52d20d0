/*
 * Tests the position-based I/O classes on small in-memory buffers and checks the limits on
 * compression buffer sizes. A vector-backed stub that moves a few bytes per call drives the
 * inherited exact-transfer and size calls, so their loops have to run several rounds. The memory
 * and malloc classes are then called directly for bounds, growth and error codes. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>
#include <vector>

#include "support/CompressionParameters.h"
#include "support/MallocIO.h"
#include "support/MemoryIO.h"

namespace
{

// Hands out at most `piece` bytes per call, to exercise the exact loops.
class TrickleIO : public VPositionIO
{
public:
    TrickleIO(std::vector<uint8> data, size_t piece) : fData(std::move(data)), fPiece(piece) {}

    ssize_t ReadAt(off_t position, void* buffer, size_t size) override
    {
        // The sign check must come first: cast to size_t, -1 becomes a huge position and would be
        // reported as end of data.
        if (position < 0)
            return STATUS_BAD_VALUE;
        if ((size_t)position >= fData.size())
            return 0;
        // Reading 100 bytes from position 100 of 140 in pieces of 7 reaches position 135, where
        // the 5 bytes left are the smallest limit. The check above keeps the subtraction from
        // wrapping.
        size = std::min({size, fPiece, fData.size() - (size_t)position});
        memcpy(buffer, fData.data() + position, size);
        return (ssize_t)size;
    }
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override
    {
        // Accepts up to one piece but stores nothing, so fData keeps its contents and only the
        // returned count matters.
        return fFailWrites ? STATUS_IO_ERROR : (ssize_t)std::min(size, fPiece);
    }
    off_t Seek(off_t position, uint32 mode) override
    {
        if (mode == SEEK_MODE_SET)
            fPosition = position;
        else if (mode == SEEK_MODE_CURRENT)
            fPosition += position;
        else if (mode == SEEK_MODE_END)
            fPosition = (off_t)fData.size() + position;
        return fPosition;
    }
    off_t Position() const override { return fPosition; }

    bool fFailWrites = false;

private:
    std::vector<uint8> fData;
    size_t fPiece;
    off_t fPosition = 0;
};

// Since 7 is odd, the values repeat only after 256 bytes. The buffers here are shorter, so a piece
// copied to the wrong offset shows up.
std::vector<uint8> bytes(size_t count)
{
    std::vector<uint8> data(count);
    for (size_t i = 0; i < count; i++)
        data[i] = (uint8)(i * 7 + 1);
    return data;
}

TEST(ExactTransfers, ReadAtExactlyCollectsPiecesAndReportsAShortEnd)
{
    std::vector<uint8> data = bytes(140);
    TrickleIO io(data, 7);
    std::vector<uint8> buffer(100);
    size_t count = 0;
    EXPECT_EQ(io.ReadAtExactly(0, buffer.data(), 100, &count), STATUS_OK);
    EXPECT_EQ(count, 100u);
    EXPECT_EQ(buffer, std::vector<uint8>(data.begin(), data.begin() + 100));

    // 100 bytes starting 40 bytes before the end.
    EXPECT_EQ(io.ReadAtExactly(100, buffer.data(), 100, &count), STATUS_PARTIAL_READ);
    EXPECT_EQ(count, 40u);
    EXPECT_EQ(io.ReadAtExactly(100, buffer.data(), 0, &count), STATUS_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(io.ReadAtExactly(-1, buffer.data(), 10, nullptr), STATUS_BAD_VALUE);
}

TEST(ExactTransfers, SequentialReadsAdvanceAndWritesPassErrorsOn)
{
    TrickleIO io(bytes(30), 4);
    std::vector<uint8> buffer(32);
    size_t count = 0;
    ASSERT_EQ(io.ReadExactly(buffer.data(), 10, &count), STATUS_OK);
    EXPECT_EQ(io.Position(), 10);
    // From position 10 of 30 only 20 bytes remain. The next read starts at the end and still
    // counts as partial, with a count of 0.
    ASSERT_EQ(io.ReadExactly(buffer.data(), 25, &count), STATUS_PARTIAL_READ);
    EXPECT_EQ(count, 20u);
    EXPECT_EQ(io.ReadExactly(buffer.data(), 1, &count), STATUS_PARTIAL_READ);
    EXPECT_EQ(count, 0u);

    // Nine bytes need three rounds here: 4, 4 and 1.
    EXPECT_EQ(io.WriteAtExactly(0, buffer.data(), 9, &count), STATUS_OK);
    EXPECT_EQ(count, 9u);
    io.fFailWrites = true;
    EXPECT_EQ(io.WriteExactly(buffer.data(), 9, &count), STATUS_IO_ERROR);
    EXPECT_EQ(count, 0u);
}

TEST(PositionIO, GetSizeRestoresThePosition)
{
    TrickleIO io(bytes(77), 8);
    // Starting away from 0 proves that the old position comes back, not just the start.
    io.Seek(5, SEEK_MODE_SET);
    off_t size = 0;
    EXPECT_EQ(io.GetSize(&size), STATUS_OK);
    EXPECT_EQ(size, 77);
    EXPECT_EQ(io.Position(), 5);
    EXPECT_EQ(io.GetSize(nullptr), STATUS_BAD_VALUE);
    EXPECT_EQ(io.SetSize(3), STATUS_ERROR);
}

TEST(MemoryIO, ReadOnlyAndBounds)
{
    const char text[] = "0123456789";
    // An object made from a const pointer refuses writes, even one of zero bytes.
    VMemoryIO readOnly((const void*)text, 10);
    char buffer[16] = {};
    EXPECT_EQ(readOnly.WriteAt(0, "x", 0), STATUS_NOT_ALLOWED);
    EXPECT_EQ(readOnly.SetSize(1), STATUS_NOT_ALLOWED);
    EXPECT_EQ(readOnly.ReadAt(10, buffer, 4), 0);
    EXPECT_EQ(readOnly.ReadAt(8, buffer, 4), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(readOnly.ReadAt(-1, buffer, 4), STATUS_BAD_VALUE);
    EXPECT_EQ(readOnly.ReadAt(0, nullptr, 4), STATUS_BAD_VALUE);

    // Seeks may go anywhere; positioned calls then reject negative ones.
    EXPECT_EQ(readOnly.Seek(-3, SEEK_MODE_END), 7);
    EXPECT_EQ(readOnly.Seek(-20, SEEK_MODE_CURRENT), -13);
    // 9 is no seek mode, so the position stays at 7 - 20 = -13 and the following read fails.
    EXPECT_EQ(readOnly.Seek(4, 9), -13);
    EXPECT_EQ(readOnly.Read(buffer, 1), STATUS_BAD_VALUE);
}

TEST(MemoryIO, WritesStayInsideTheCapacity)
{
    char storage[8];
    VMemoryIO io((void*)storage, sizeof(storage));
    // Shrinking the size to 2 keeps the capacity of 8: the write at 6 stores two of four bytes and
    // raises the size to 8.
    ASSERT_EQ(io.SetSize(2), STATUS_OK);
    EXPECT_EQ(io.WriteAt(6, "abcd", 4), 2);
    off_t size;
    ASSERT_EQ(io.GetSize(&size), STATUS_OK);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(io.WriteAt(8, "z", 1), 0);
    EXPECT_EQ(io.SetSize(9), STATUS_ERROR);
    EXPECT_EQ(std::string(storage + 6, 2), "ab");
}

TEST(MallocIO, GrowsInBlocksAndZeroesNewSpace)
{
    VMallocIO io;
    io.SetBlockSize(0); // counts as 1
    // Two bytes at offset 5 of an empty object give length 7, and the gap of five bytes must read
    // as zeros.
    EXPECT_EQ(io.WriteAt(5, "xy", 2), 2);
    ASSERT_EQ(io.BufferLength(), 7u);
    EXPECT_EQ(memcmp(io.Buffer(), "\0\0\0\0\0xy", 7), 0);

    io.SetBlockSize(256);
    ASSERT_EQ(io.SetSize(300), STATUS_OK);
    EXPECT_EQ(io.BufferLength(), 300u);
    EXPECT_EQ(((const uint8*)io.Buffer())[299], 0);
    // The positioned write above did not move the current position, so this one starts at 0.
    EXPECT_EQ(io.Write("abc", 3), 3);
    char buffer[3];
    EXPECT_EQ(io.ReadAt(0, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(io.ReadAt(300, buffer, 3), 0);
    ASSERT_EQ(io.SetSize(0), STATUS_OK);
    EXPECT_EQ(io.Buffer(), nullptr);
    EXPECT_EQ(io.WriteAt(-1, "a", 1), STATUS_BAD_VALUE);
}

TEST(CompressionParameters, BufferSizesAreClamped)
{
    struct Case {
        size_t requested;
        // Requests are held between 1024 bytes and 1 MiB: 100 is raised to 1024, 5000 passes
        // unchanged, and 4 MiB comes down to 1 MiB.
        size_t expected;
    } cases[] = {{100, 1024}, {1024, 1024}, {5000, 5000}, {4 << 20, 1 << 20}};
    for (const Case& c : cases) {
        VZlibDecompressionParameters zlib;
        VZstdCompressionParameters zstd(3);
        EXPECT_EQ(zlib.BufferSize(), 4096u);
        zlib.SetBufferSize(c.requested);
        zstd.SetBufferSize(c.requested);
        EXPECT_EQ(zlib.BufferSize(), c.expected);
        EXPECT_EQ(zstd.BufferSize(), c.expected);
    }
}

} // namespace
