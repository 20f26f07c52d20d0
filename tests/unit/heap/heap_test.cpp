#include <string.h>

#include "HeapFixture.h"

namespace
{

TEST_F(HeapTest, InitLeavesOneFreeChunkMinusTheBucketTable)
{
    // 262144 - 8 - 520 = 261616 bytes. The first 8 are the free chunk's own header, the rest the
    // bucket table with its header.
    EXPECT_EQ(fInitialAvailable, kRegionSize - 8 - (512 + 8));
}

TEST_F(HeapTest, SmallestChunkIs32Bytes)
{
    // Requests of 1 and 24 bytes both get 24 usable bytes plus the header, which is the 32-byte
    // distance to the second block.
    uint8* first = (uint8*)heap::malloc(1);
    uint8* second = (uint8*)heap::malloc(24);
    EXPECT_EQ(first, fFirst);
    EXPECT_EQ(second, first + 32);
    EXPECT_EQ(heap_available(), fInitialAvailable - 64);
}

TEST_F(HeapTest, HighWaterMarkIsTheMostInUseAtOnce)
{
    const uint64 size = kRegionSize;
    // The bucket table is in use from the start.
    uint64 start = size - fInitialAvailable;
    EXPECT_EQ(heap_get_usage().high_water_mark, start);
    void* first = heap::malloc(1000);
    void* second = heap::malloc(2000);
    heap::free(first);
    heap::free(heap::malloc(500));
    heap::free(second);
    // Each block with its size field.
    EXPECT_EQ(heap_get_usage().high_water_mark, start + 1008 + 2008);
    EXPECT_EQ(heap_get_usage().size, size);

    ASSERT_EQ(heap::init_region(fRegion, fRegion + size / 2), STATUS_OK);
    EXPECT_EQ(heap_get_usage().high_water_mark, start);
    EXPECT_EQ(heap_get_usage().size, size / 2);
}

TEST_F(HeapTest, ZeroBytesYieldNull)
{
    EXPECT_EQ(heap::malloc(0), nullptr);
    EXPECT_EQ(heap_available(), fInitialAvailable);
}

TEST_F(HeapTest, SizesThatCannotBeRoundedFail)
{
    EXPECT_EQ(heap::malloc(SIZE_MAX), nullptr);
    // The smallest size that fails to round: adding 7 wraps around to 0. Unchecked, a huge request
    // would turn into a tiny one.
    EXPECT_EQ(heap::malloc(SIZE_MAX - 6), nullptr);
    EXPECT_EQ(heap_available(), fInitialAvailable);
}

// A free chunk of 128 usable bytes between two allocated blocks; best fit
// takes it for every request up to 128.
struct FitCase {
    size_t request;
    // Whether the unused end becomes a free chunk of its own. Otherwise the block keeps it as
    // slack.
    bool split;
};

TEST_F(HeapTest, ChunkIsSplitOnlyWhenTheRestIsAChunk)
{
    // The rest must hold a header and 24 usable bytes. A request of 104 leaves 128 - 104 = 24, too
    // little; 96 leaves 32, just enough.
    const FitCase cases[] = {
        {104, false}, // slack 24
        {97, false},  // rounds to 104
        {96, true},   // slack 32: a 24-byte chunk remains
        {8, true},
    };
    for (const FitCase& test : cases) {
        SCOPED_TRACE(test.request);
        ASSERT_EQ(heap::init_region(fRegion, fRegion + kRegionSize), STATUS_OK);
        void* hole = heap::malloc(128);
        // Without this block the freed hole would merge with the space behind it and be far larger
        // than 128 bytes.
        void* guard = heap::malloc(8);
        heap::free(hole);
        uint32 before = heap_available();

        void* block = heap::malloc(test.request);
        EXPECT_EQ(block, hole);
        // Repeats the heap's rounding: at least 24 bytes, then up to a multiple of 8, so 97
        // becomes 104 and 8 becomes 24.
        size_t rounded = ROUND_UP(test.request < 24 ? 24 : test.request, 8);
        // Unsplit, all 128 bytes leave the free space. Split at 96, the loss is 96 plus 8 for the
        // new header, and 24 remain.
        EXPECT_EQ(heap_available(), before - (test.split ? rounded + 8 : 128));
        // After a split the remainder is the best fit for a small request.
        void* next = heap::malloc(8);
        if (test.split)
            EXPECT_EQ(next, (uint8*)hole + rounded + 8);
        else
            EXPECT_GT(next, guard);
    }
}

TEST_F(HeapTest, EqualSizesTakeTheLowestAddress)
{
    void* low = heap::malloc(64);
    heap::malloc(8);
    void* high = heap::malloc(64);
    heap::malloc(8);
    // The higher chunk is freed first, so a heap that served chunks in the order of their freeing
    // would fail here.
    heap::free(high);
    heap::free(low);
    EXPECT_EQ(heap::malloc(64), low);
    EXPECT_EQ(heap::malloc(64), high);
}

TEST_F(HeapTest, BestFitPrefersTheSmallestSufficientChunk)
{
    void* big = heap::malloc(256);
    heap::malloc(8);
    void* small = heap::malloc(48);
    heap::malloc(8);
    heap::free(big);
    heap::free(small);
    // The larger chunk has the lower address, so this shows that size decides before address does.
    EXPECT_EQ(heap::malloc(40), small);
    EXPECT_EQ(heap::malloc(200), big);
}

TEST_F(HeapTest, FreeJoinsWithBothNeighbours)
{
    // The orders cover joining on both sides at once, joining the chunk behind and then the one
    // before, and joining from the top down.
    const int orders[][3] = {{0, 2, 1}, {1, 0, 2}, {2, 1, 0}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order[0] * 100 + order[1] * 10 + order[2]);
        ASSERT_EQ(heap::init_region(fRegion, fRegion + kRegionSize), STATUS_OK);
        void* blocks[3] = {heap::malloc(64), heap::malloc(64), heap::malloc(64)};
        // Keeps the third block apart from the free rest of the region, so the joined chunk has a
        // known size.
        heap::malloc(8);
        uint32 used = heap_available();
        for (int index : order)
            heap::free(blocks[index]);
        // Three chunks of 72 bytes become one of 216 (208 usable).
        EXPECT_EQ(heap_available(), used + 216 - 8);
        // Separate chunks would have added just 3 * 64 = 192 bytes, and none could hold 208.
        // Getting the first address back proves there is a single chunk.
        EXPECT_EQ(heap::malloc(208), blocks[0]);
    }
}

TEST_F(HeapTest, FreeOfTheLastBlockRestoresTheRegion)
{
    void* blocks[10];
    for (void*& block : blocks)
        block = heap::malloc(100);
    // No block separates the last one from the free rest, so freeing it closes the final gap.
    for (void* block : blocks)
        heap::free(block);
    EXPECT_EQ(heap_available(), fInitialAvailable);
    EXPECT_EQ(heap::malloc(16376), fFirst);
}

TEST_F(HeapTest, OutOfMemoryInSmallBlocks)
{
    // Fill the region with blocks of 16376 bytes until it is exhausted.
    int count = 0;
    while (heap::malloc(16376) != nullptr)
        count++;
    // Each block takes 16376 + 8 = 16384 bytes. 261616 / 16384 gives 15 blocks and leaves 15856
    // bytes, too few for another.
    EXPECT_EQ(count, (int)(fInitialAvailable / 16384));
    EXPECT_LT(heap_available(), 16376u);
}

TEST_F(HeapTest, NoSingleChunkLargeEnough)
{
    void* blocks[64];
    int count = 0;
    while (count < 64 && (blocks[count] = heap::malloc(4000)) != nullptr)
        count++;
    // Every second block stays allocated, so no two freed chunks touch. The last block is among
    // those kept and shields the rest of the region, 261616 - 64 * 4008 = 5104 bytes, which is
    // also too small for the request.
    for (int i = 0; i < count; i += 2)
        heap::free(blocks[i]);
    // Plenty free in total, but only in 4000-byte pieces.
    ASSERT_GT(heap_available(), 8000u);
    EXPECT_EQ(heap::malloc(8000), nullptr);
}

struct ReallocCase {
    size_t oldRequest;
    size_t newSize;
    // Whether realloc returns a different address from the one it was given.
    bool moves;
};

// A block moves down when the new size is at most a third of its usable size: 128 / 3 is 42, so 42
// moves and 43 stays. Blocks with less than 128 usable bytes stay in place however small the new
// size is.
TEST_F(HeapTest, ReallocMovesOnlyToGrowOrToShrinkToAThird)
{
    const ReallocCase cases[] = {
        {24, 25, true},                      // growing always moves
        {24, 8, false},                      // small blocks never shrink
        {120, 8, false},                     // 120 usable bytes: at most 127
        {128, 42, true},                     // 128 / 3
        {128, 43, false},  {304, 101, true}, // 304 / 3
        {304, 102, false}, {304, 304, false},
    };
    for (const ReallocCase& test : cases) {
        SCOPED_TRACE(testing::Message() << test.oldRequest << " -> " << test.newSize);
        ASSERT_EQ(heap::init_region(fRegion, fRegion + kRegionSize), STATUS_OK);
        uint8* block = (uint8*)heap::malloc(test.oldRequest);
        for (size_t i = 0; i < test.oldRequest; i++)
            block[i] = (uint8)i;

        uint8* result = (uint8*)heap::realloc(block, test.newSize);
        // Must come first, since a null result also differs from the block and would pass for a
        // move.
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result != block, test.moves);
        // Just the bytes common to both sizes are promised; a grown block's tail has no defined
        // content.
        size_t kept = test.newSize < test.oldRequest ? test.newSize : test.oldRequest;
        for (size_t i = 0; i < kept; i++)
            ASSERT_EQ(result[i], (uint8)i);
    }
}

TEST_F(HeapTest, ReallocOfNullAndToZero)
{
    void* block = heap::realloc(nullptr, 40);
    EXPECT_EQ(block, fFirst);
    // Size zero frees the block and returns null, so null is not a failure here and the old
    // pointer is dead.
    EXPECT_EQ(heap::realloc(block, 0), nullptr);
    EXPECT_EQ(heap_available(), fInitialAvailable);
}

TEST_F(HeapTest, FailedReallocKeepsTheBlock)
{
    uint8* block = (uint8*)heap::malloc(64);
    memset(block, 0x5a, 64);
    // Uses up the region until not even 1000 bytes can be had, so the larger request below is sure
    // to fail.
    while (heap::malloc(1000) != nullptr) {
    }
    uint32 available = heap_available();
    ASSERT_LT(available, 1000u);

    // On failure the old block still belongs to the caller, with its content and its place in the
    // accounting unchanged.
    EXPECT_EQ(heap::realloc(block, 2000), nullptr);
    EXPECT_EQ(block[63], 0x5a);
    EXPECT_EQ(heap_available(), available);
}

TEST_F(HeapTest, CallocClearsAndChecksTheProduct)
{
    uint8* dirty = (uint8*)heap::malloc(64);
    // Leaves non-zero bytes behind for calloc to clear.
    memset(dirty, 0xff, 64);
    heap::free(dirty);

    uint8* block = (uint8*)heap::calloc(8, 8);
    // Has to be the same memory, or the zeros might just be those of a region never written.
    ASSERT_EQ(block, dirty);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(block[i], 0);

    EXPECT_EQ(heap::calloc(SIZE_MAX / 2 + 1, 2), nullptr);
    // This product wraps around to 1, so without a check calloc would hand out a tiny block as if
    // it were huge.
    EXPECT_EQ(heap::calloc(SIZE_MAX, SIZE_MAX), nullptr);
    EXPECT_EQ(heap::calloc(0, 8), nullptr);
}

} // namespace
