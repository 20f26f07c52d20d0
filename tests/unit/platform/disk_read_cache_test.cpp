// The disk read cache: the bytes of every read, which stretches it asks the
// disk for, eviction, the disk's short last stretch, and failed reads that
// fail no more than the blocks asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "firmware/Machine.h"
#include "platform/efi/DiskReadCache.h"

namespace
{

const size_t kStretch = DiskReadCache::kStretchSize;

struct FakeDisk {
    std::vector<uint8_t> bytes;
    uint32_t blockSize;
    // (position, size) of every read the cache made.
    std::vector<std::pair<uint64_t, size_t>> reads;
    // Of every read: whether it was a read ahead.
    std::vector<bool> ahead;
    // Byte positions of blocks that never read.
    std::vector<uint64_t> bad;

    FakeDisk(size_t size, uint32_t block) : bytes(size), blockSize(block)
    {
        for (size_t i = 0; i < size; i++)
            bytes[i] = (uint8_t)(i * 7 + i / 4096);
    }

    static status_t Read(void* context, uint64 position, void* buffer, size_t size, bool ahead)
    {
        FakeDisk& disk = *(FakeDisk*)context;
        EXPECT_EQ((uintptr_t)buffer % 4096, 0u);
        EXPECT_EQ(position % disk.blockSize, 0u);
        EXPECT_LE(position + size, disk.bytes.size());
        disk.reads.push_back({position, size});
        disk.ahead.push_back(ahead);
        for (uint64_t block : disk.bad) {
            if (block - position < size) {
                memset(buffer, 0xee, size);
                return STATUS_DEVICE_READ_ERROR;
            }
        }
        memcpy(buffer, disk.bytes.data() + position, size);
        return STATUS_OK;
    }

    ::testing::AssertionResult ReadMatches(DiskReadCache& cache, uint64_t position, size_t size)
    {
        std::vector<uint8_t> buffer(size + 2, 0xcc);
        if (cache.Read(position, buffer.data() + 1, size) != STATUS_OK)
            return ::testing::AssertionFailure() << "read failed";
        if (memcmp(buffer.data() + 1, bytes.data() + position, size) != 0)
            return ::testing::AssertionFailure() << "wrong bytes";
        if (buffer.front() != 0xcc || buffer.back() != 0xcc)
            return ::testing::AssertionFailure() << "wrote outside the buffer";
        return ::testing::AssertionSuccess();
    }
};

// The slots' pages come from the firmware.
class DiskReadCacheTest : public ::testing::Test
{
protected:
    sim::Machine fMachine;
};

} // namespace

TEST_F(DiskReadCacheTest, ReadsAskForWholeStretchesOnceAndReadAheadWhenStreaming)
{
    const size_t ahead = DiskReadCache::kReadAhead;
    FakeDisk disk(16 * kStretch + 1000, 512);
    DiskReadCache cache(FakeDisk::Read, &disk, 512, disk.bytes.size());
    typedef std::pair<uint64_t, size_t> Request;
    struct {
        uint64_t position;
        size_t size;
        std::vector<Request> requests;
    } cases[] = {
        // Stretch 3 alone: nothing before it is held.
        {3 * kStretch + 100, 1, {{3 * kStretch, kStretch}}},
        {4 * kStretch - 1, 1, {}},
        {3 * kStretch, kStretch, {}},
        // Across into stretch 4, right after a held one: a read ahead.
        {4 * kStretch - 10, 20, {{4 * kStretch, ahead * kStretch}}},
        {4 * kStretch, ahead * kStretch, {}},
        // Stretch 10 alone, then the read ahead after it ends with the disk.
        {10 * kStretch + 5, 5, {{10 * kStretch, kStretch}}},
        {11 * kStretch, 4 * kStretch, {{11 * kStretch, ahead * kStretch}}},
        {15 * kStretch - 1, kStretch + 1000 + 1, {{15 * kStretch, kStretch + 1000}}},
    };
    for (auto& read : cases) {
        SCOPED_TRACE(testing::Message() << read.position << "+" << read.size);
        disk.reads.clear();
        EXPECT_TRUE(disk.ReadMatches(cache, read.position, read.size));
        EXPECT_EQ(disk.reads, read.requests);
    }
}

TEST_F(DiskReadCacheTest, AReadAheadStopsBeforeAHeldStretch)
{
    FakeDisk disk(8 * kStretch, 512);
    DiskReadCache cache(FakeDisk::Read, &disk, 512, disk.bytes.size());
    // Stretches 1 and 4 alone; 2 follows the held 1 and reads ahead only to
    // the held 4.
    ASSERT_TRUE(disk.ReadMatches(cache, kStretch, 1));
    ASSERT_TRUE(disk.ReadMatches(cache, 4 * kStretch, 1));
    ASSERT_TRUE(disk.ReadMatches(cache, 2 * kStretch - 1, 2));
    ASSERT_TRUE(disk.ReadMatches(cache, 3 * kStretch, 2 * kStretch));
    typedef std::pair<uint64_t, size_t> Request;
    EXPECT_EQ(disk.reads,
              (std::vector<Request>{
                  {kStretch, kStretch}, {4 * kStretch, kStretch}, {2 * kStretch, 2 * kStretch}}));
}

TEST_F(DiskReadCacheTest, HeldBytesAreCopiedFromEitherEndWithoutReading)
{
    FakeDisk disk(8 * kStretch, 512);
    DiskReadCache cache(FakeDisk::Read, &disk, 512, disk.bytes.size());
    // Stretches 2 and 5 held, each read alone.
    ASSERT_TRUE(disk.ReadMatches(cache, 2 * kStretch + 10, 1));
    ASSERT_TRUE(disk.ReadMatches(cache, 5 * kStretch + 10, 1));
    disk.reads.clear();

    // Range, and the bytes each end copies: (offset in the range, count).
    struct {
        uint64_t position;
        size_t size;
        size_t head;
        size_t tail;
    } cases[] = {
        {2 * kStretch + 512, 4 * kStretch - 512, kStretch - 512, kStretch},
        {2 * kStretch, 100, 100, 100},
        {kStretch, 2 * kStretch, 0, kStretch},
        {3 * kStretch, 2 * kStretch, 0, 0},
        {5 * kStretch + 512, 2 * kStretch, kStretch - 512, 0},
    };
    for (auto& range : cases) {
        SCOPED_TRACE(testing::Message() << range.position << "+" << range.size);
        std::vector<uint8_t> buffer(range.size, 0xcc);
        EXPECT_EQ(cache.CopyHeldHead(range.position, buffer.data(), range.size), range.head);
        EXPECT_EQ(memcmp(buffer.data(), disk.bytes.data() + range.position, range.head), 0);
        std::fill(buffer.begin(), buffer.end(), 0xcc);
        EXPECT_EQ(cache.CopyHeldTail(range.position, buffer.data(), range.size), range.tail);
        size_t from = range.size - range.tail;
        EXPECT_EQ(
            memcmp(buffer.data() + from, disk.bytes.data() + range.position + from, range.tail), 0);
        // Nothing before the tail's bytes is written.
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + from,
                                [](uint8_t byte) { return byte == 0xcc; }));
    }
    EXPECT_TRUE(disk.reads.empty());
}

TEST_F(DiskReadCacheTest, TheLeastRecentlyUsedSlotMakesRoom)
{
    // Every other stretch, so that no read is taken for streaming.
    const int count = DiskReadCache::kSlotCount;
    FakeDisk disk(2 * (count + 2) * kStretch, 4096);
    uint64_t freePages = fMachine.Memory().FreePageCount();
    auto cache = std::make_unique<DiskReadCache>(FakeDisk::Read, &disk, 4096, disk.bytes.size());
    for (int i = 0; i < count; i++)
        ASSERT_TRUE(disk.ReadMatches(*cache, 2 * i * kStretch + 8, 8));
    ASSERT_EQ(disk.reads.size(), (size_t)count);

    // Stretch 0 is used again, so stretch 2 is the one to go.
    ASSERT_TRUE(disk.ReadMatches(*cache, 16, 8));
    ASSERT_TRUE(disk.ReadMatches(*cache, 2 * count * kStretch, 8));
    EXPECT_EQ(disk.reads.size(), (size_t)count + 1);
    EXPECT_TRUE(disk.ReadMatches(*cache, 0, 8));
    EXPECT_EQ(disk.reads.size(), (size_t)count + 1);
    EXPECT_TRUE(disk.ReadMatches(*cache, 2 * kStretch, 8));
    ASSERT_EQ(disk.reads.size(), (size_t)count + 2);
    EXPECT_EQ(disk.reads.back(), std::make_pair((uint64_t)2 * kStretch, kStretch));

    // Every slot's pages go back to the firmware with the cache.
    EXPECT_LT(fMachine.Memory().FreePageCount(), freePages);
    cache.reset();
    EXPECT_EQ(fMachine.Memory().FreePageCount(), freePages);
}

TEST_F(DiskReadCacheTest, StretchesAreWholeBlocksAndTheLastEndsWithTheDisk)
{
    // 3000-byte blocks: a stretch is the most whole blocks that fit.
    const uint32_t block = 3000;
    const size_t stretch = kStretch - kStretch % block;
    FakeDisk disk(3 * stretch + 5 * block, block);
    DiskReadCache cache(FakeDisk::Read, &disk, block, disk.bytes.size());
    EXPECT_TRUE(disk.ReadMatches(cache, 2 * stretch - 3, 1));
    EXPECT_TRUE(disk.ReadMatches(cache, 2 * stretch - 3, 6));
    EXPECT_TRUE(disk.ReadMatches(cache, disk.bytes.size() - 1, 1));
    ASSERT_EQ(disk.reads.size(), 2u);
    EXPECT_EQ(disk.reads[0], std::make_pair((uint64_t)stretch, stretch));
    // Stretch 2 follows a held one: read ahead to the end of the disk.
    EXPECT_EQ(disk.reads[1], std::make_pair((uint64_t)2 * stretch, stretch + (size_t)5 * block));

    // The last stretch alone is the disk's last blocks.
    DiskReadCache alone(FakeDisk::Read, &disk, block, disk.bytes.size());
    EXPECT_TRUE(disk.ReadMatches(alone, disk.bytes.size() - 1, 1));
    ASSERT_EQ(disk.reads.size(), 3u);
    EXPECT_EQ(disk.reads[2], std::make_pair((uint64_t)3 * stretch, (size_t)5 * block));
}

TEST_F(DiskReadCacheTest, AFailedReadFailsOnlyTheBlocksAskedFor)
{
    typedef std::pair<uint64_t, size_t> Request;
    const size_t ahead = DiskReadCache::kReadAhead;
    FakeDisk disk(16 * kStretch, 512);
    DiskReadCache cache(FakeDisk::Read, &disk, 512, disk.bytes.size());
    // One bad block in stretch 2, one in stretch 9.
    const uint64_t bad = 2 * kStretch + 3 * 512;
    disk.bad = {bad, 9 * kStretch + 512};
    std::vector<uint8_t> buffer(16);

    struct {
        uint64_t position;
        size_t size;
        status_t status;
        std::vector<Request> requests;
        std::vector<bool> ahead;
    } cases[] = {
        {kStretch, 16, STATUS_OK, {{kStretch, kStretch}}, {true}},
        // Right after a held stretch: the read ahead fails, then the stretch
        // alone, and the block asked for is read on its own.
        {2 * kStretch + 8,
         16,
         STATUS_OK,
         {{2 * kStretch, ahead * kStretch}, {2 * kStretch, kStretch}, {2 * kStretch, 512}},
         {true, true, false}},
        // Across three blocks: each one alone, and the bad one fails.
        {bad - 8,
         520,
         STATUS_DEVICE_READ_ERROR,
         {{2 * kStretch, ahead * kStretch}, {2 * kStretch, kStretch}, {bad - 512, 512}, {bad, 512}},
         {true, true, false, false}},
        // Stretch 3 follows no held one: read alone and kept.
        {3 * kStretch + 4, 16, STATUS_OK, {{3 * kStretch, kStretch}}, {true}},
        {3 * kStretch + 100, 16, STATUS_OK, {}, {}},
        // Stretch 8 reads ahead into the bad stretch 9: it is read alone and
        // kept, and stretch 9 has nothing held.
        {7 * kStretch, 16, STATUS_OK, {{7 * kStretch, kStretch}}, {true}},
        {8 * kStretch,
         16,
         STATUS_OK,
         {{8 * kStretch, ahead * kStretch}, {8 * kStretch, kStretch}},
         {true, true}},
        {8 * kStretch + 1000, 16, STATUS_OK, {}, {}},
        {9 * kStretch + 2 * 512,
         16,
         STATUS_OK,
         {{9 * kStretch, ahead * kStretch}, {9 * kStretch, kStretch}, {9 * kStretch + 1024, 512}},
         {true, true, false}},
    };
    for (auto& read : cases) {
        SCOPED_TRACE(testing::Message() << read.position << "+" << read.size);
        disk.reads.clear();
        disk.ahead.clear();
        if (read.status == STATUS_OK) {
            EXPECT_TRUE(disk.ReadMatches(cache, read.position, read.size));
        } else {
            std::vector<uint8_t> out(read.size);
            EXPECT_EQ(cache.Read(read.position, out.data(), out.size()), read.status);
        }
        EXPECT_EQ(disk.reads, read.requests);
        EXPECT_EQ(disk.ahead, read.ahead);
    }

    // Once the bad block reads again, its stretch is read and kept.
    disk.bad.clear();
    disk.reads.clear();
    EXPECT_TRUE(disk.ReadMatches(cache, bad, 16));
    EXPECT_TRUE(disk.ReadMatches(cache, bad + 4096, 16));
    EXPECT_EQ(disk.reads.size(), 1u);
}
