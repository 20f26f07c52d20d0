// The disk read cache: the bytes of every read, which stretches it asks the
// disk for, eviction, the disk's short last stretch and failed reads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/efi/DiskReadCache.h"

namespace
{

const size_t kStretch = DiskReadCache::kStretchSize;

struct FakeDisk {
    std::vector<uint8_t> bytes;
    uint32_t blockSize;
    // (position, size) of every read the cache made.
    std::vector<std::pair<uint64_t, size_t>> reads;
    int failures = 0;

    FakeDisk(size_t size, uint32_t block) : bytes(size), blockSize(block)
    {
        for (size_t i = 0; i < size; i++)
            bytes[i] = (uint8_t)(i * 7 + i / 4096);
    }

    static bool Read(void* context, uint64 position, void* buffer, size_t size)
    {
        FakeDisk& disk = *(FakeDisk*)context;
        EXPECT_EQ((uintptr_t)buffer % DiskReadCache::kBufferAlignment, 0u);
        EXPECT_EQ(position % disk.blockSize, 0u);
        EXPECT_LE(position + size, disk.bytes.size());
        disk.reads.push_back({position, size});
        if (disk.failures > 0) {
            disk.failures--;
            memset(buffer, 0xee, size);
            return false;
        }
        memcpy(buffer, disk.bytes.data() + position, size);
        return true;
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

} // namespace

TEST(DiskReadCache, ReadsAskForWholeStretchesOnce)
{
    FakeDisk disk(8 * kStretch, 512);
    DiskReadCache cache(FakeDisk::Read, &disk, 512, disk.bytes.size());
    struct {
        uint64_t position;
        size_t size;
        size_t readsAfter;
    } cases[] = {
        {100, 1, 1},                         // the first stretch
        {kStretch - 1, 1, 1},                // its last byte: held
        {0, kStretch, 1},                    // all of it
        {kStretch - 10, 20, 2},              // across into the second
        {3 * kStretch - 1, kStretch + 2, 5}, // the end of the third to the start of the fifth
        {kStretch + 5, 3 * kStretch, 5},     // all held by now
    };
    for (auto& read : cases) {
        SCOPED_TRACE(testing::Message() << read.position << "+" << read.size);
        EXPECT_TRUE(disk.ReadMatches(cache, read.position, read.size));
        EXPECT_EQ(disk.reads.size(), read.readsAfter);
    }
    for (auto& read : disk.reads) {
        EXPECT_EQ(read.first % kStretch, 0u);
        EXPECT_EQ(read.second, kStretch);
    }
}

TEST(DiskReadCache, TheLeastRecentlyUsedStretchMakesRoom)
{
    const int count = DiskReadCache::kStretchCount;
    FakeDisk disk((count + 2) * kStretch, 4096);
    DiskReadCache cache(FakeDisk::Read, &disk, 4096, disk.bytes.size());
    for (int i = 0; i < count; i++)
        ASSERT_TRUE(disk.ReadMatches(cache, i * kStretch + 8, 8));
    ASSERT_EQ(disk.reads.size(), (size_t)count);

    // Stretch 0 is used again, so stretch 1 is the one to go.
    ASSERT_TRUE(disk.ReadMatches(cache, 16, 8));
    ASSERT_TRUE(disk.ReadMatches(cache, count * kStretch, 8));
    EXPECT_EQ(disk.reads.size(), (size_t)count + 1);
    EXPECT_TRUE(disk.ReadMatches(cache, 0, 8));
    EXPECT_EQ(disk.reads.size(), (size_t)count + 1);
    EXPECT_TRUE(disk.ReadMatches(cache, kStretch, 8));
    ASSERT_EQ(disk.reads.size(), (size_t)count + 2);
    EXPECT_EQ(disk.reads.back().first, kStretch);
}

TEST(DiskReadCache, StretchesAreWholeBlocksAndTheLastEndsWithTheDisk)
{
    // 3000-byte blocks: a stretch is the most whole blocks that fit.
    const uint32_t block = 3000;
    const size_t stretch = kStretch - kStretch % block;
    FakeDisk disk(2 * stretch + 5 * block, block);
    DiskReadCache cache(FakeDisk::Read, &disk, block, disk.bytes.size());
    EXPECT_TRUE(disk.ReadMatches(cache, stretch - 3, 6));
    EXPECT_TRUE(disk.ReadMatches(cache, disk.bytes.size() - 1, 1));
    ASSERT_EQ(disk.reads.size(), 3u);
    EXPECT_EQ(disk.reads[0], std::make_pair((uint64_t)0, stretch));
    EXPECT_EQ(disk.reads[1], std::make_pair((uint64_t)stretch, stretch));
    EXPECT_EQ(disk.reads[2], std::make_pair((uint64_t)2 * stretch, (size_t)5 * block));
}

TEST(DiskReadCache, AFailedReadIsNotKept)
{
    FakeDisk disk(4 * kStretch, 512);
    DiskReadCache cache(FakeDisk::Read, &disk, 512, disk.bytes.size());
    disk.failures = 1;
    std::vector<uint8_t> buffer(16);
    EXPECT_EQ(cache.Read(kStretch + 4, buffer.data(), buffer.size()), STATUS_ERROR);
    // The next read asks the disk again and gets the real bytes.
    EXPECT_TRUE(disk.ReadMatches(cache, kStretch + 4, 16));
    EXPECT_EQ(disk.reads.size(), 2u);

    // A read across two stretches fails when the second does, and the first
    // stays good.
    disk.failures = 0;
    ASSERT_TRUE(disk.ReadMatches(cache, 2 * kStretch, 4));
    disk.failures = 1;
    EXPECT_EQ(cache.Read(3 * kStretch - 2, buffer.data(), 4), STATUS_ERROR);
    EXPECT_TRUE(disk.ReadMatches(cache, 3 * kStretch - 2, 4));
    EXPECT_EQ(disk.reads.size(), 5u);
}
