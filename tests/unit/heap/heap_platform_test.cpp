// The parts of the heap that need the platform: page regions for large
// blocks, the panics of free and realloc, the log lines.
#include <string.h>

#include <string>

#include "HeapFixture.h"
#include "firmware/Machine.h"

namespace
{

// Adds a simulated machine to the plain heap fixture, so that blocks too large for the region have
// pages to come from and panics and log lines have a screen and a serial port to appear on.
class HeapPlatformTest : public HeapTest
{
protected:
    void SetUp() override
    {
        // The platform starts before the heap is set up, so it is there for the heap from its
        // first call.
        fMachine.StartPlatform();
        HeapTest::SetUp();
    }

    // Runs the call, which must panic with the message on the screen.
    template <typename Call>
    void ExpectPanic(Call call, const std::string& message)
    {
        // A panic ends in this exception, which hands control back to the test while the screen
        // can still be read.
        EXPECT_THROW(call(), sim::MachineHalted);
        std::string screen = fMachine.Console().Text();
        EXPECT_NE(screen.find("*** PANIC ***"), std::string::npos) << screen;
        EXPECT_NE(screen.find(message), std::string::npos) << screen;
    }

    // Builds the expected text from the loader's own format. Both arguments are passed each time;
    // a format that uses just the pointer ignores the value.
    std::string Format(const char* format, const void* pointer, size_t value)
    {
        char text[128];
        snprintf(text, sizeof(text), format, pointer, value);
        return text;
    }

    sim::Machine fMachine;
};

TEST_F(HeapPlatformTest, HeapInitTakesTheRegionFromThePlatform)
{
    stage2_args args = {};
    // Replaces the fixture's region by one from the platform, which is why the block below lies in
    // the machine's memory and outside fRegion.
    ASSERT_EQ(heap_init(&args), STATUS_OK);
    void* block = heap::malloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(InHeap(block));
    EXPECT_TRUE(fMachine.Memory().Contains((addr_t)block, 100));
    heap::free(block);
    heap_release(&args);
    EXPECT_EQ(heap::malloc(100), nullptr);
}

TEST_F(HeapPlatformTest, BlocksAbove16376BytesArePageRegions)
{
    uint32 available = heap_available();
    void* inHeap = heap::malloc(16376);
    // One byte past the limit moves the block out of the heap; just its record stays there.
    void* large = heap::malloc(16377);
    EXPECT_TRUE(InHeap(inHeap));
    ASSERT_NE(large, nullptr);
    EXPECT_FALSE(InHeap(large));
    EXPECT_EQ((addr_t)large % 4096, 0u);
    // 16384 + 8 for the block, 24 + 8 for the record of the large one.
    EXPECT_EQ(heap_available(), available - 16384 - 32);

    memset(large, 0xaa, 16377);
    heap::free(large);
    heap::free(inHeap);
    // The full amount is back, so freeing the large block also freed its record.
    EXPECT_EQ(heap_available(), available);
}

TEST_F(HeapPlatformTest, ReallocOfALargeBlockUsesItsRecordedSize)
{
    uint8* large = (uint8*)heap::malloc(20000);
    ASSERT_NE(large, nullptr);
    for (int i = 0; i < 20000; i++)
        large[i] = (uint8)(i * 7);

    // 20000 bytes recorded: in place down to 6667, moved below.
    EXPECT_EQ(heap::realloc(large, 6667), large);
    // 20000 / 3 is 6666 when rounded down, so this is the largest size that moves. It is below the
    // page region limit, and the new block comes from the heap.
    uint8* moved = (uint8*)heap::realloc(large, 6666);
    ASSERT_NE(moved, large);
    EXPECT_TRUE(InHeap(moved));
    for (int i = 0; i < 6666; i++)
        ASSERT_EQ(moved[i], (uint8)(i * 7));
    heap::free(moved);
}

TEST_F(HeapPlatformTest, DoubleFreePanics)
{
    void* block = heap::malloc(64);
    // Keeps the freed chunk from joining the free space behind it. It stays on the list with its
    // 64 bytes, the size the panic has to name.
    heap::malloc(8);
    heap::free(block);
    void* chunk = (uint8*)block - 8;
    ExpectPanic([&] { heap::free(block); },
                Format("invalid chunk in free list (%p (%zu)), or double free", chunk, 64));
}

TEST_F(HeapPlatformTest, ClobberedSizePanics)
{
    uint8* block = (uint8*)heap::malloc(64);
    // The header before a block counts its own 8 bytes, so the message shows 0x100000. That is 1
    // MiB, more than the region of 256 KiB can hold.
    uint64 size = 0x100008;
    memcpy(block - 8, &size, sizeof(size));
    ExpectPanic([&] { heap::free(block); },
                Format("freed chunk %p clobbered (%#zx)!", block - 8, 0x100000));
}

TEST_F(HeapPlatformTest, UnknownLargeBlocksPanic)
{
    static uint8 outside[64];
    // An address outside the region is taken for a large block, and no record matches it.
    ExpectPanic([&] { heap::free(outside + 8); },
                Format("free_large(%p): unknown allocation!", outside + 8, 0));
}

TEST_F(HeapPlatformTest, ReallocOfAnUnknownBlockPanics)
{
    static uint8 outside[64];
    ExpectPanic([&] { heap::realloc(outside + 8, 100); },
                Format("realloc(%p, %zu): unknown allocation!", outside + 8, 100));
}

TEST_F(HeapPlatformTest, StatisticsTrackTheHighestUsage)
{
    uint32 available = heap_available();
    // Each block takes 1000 + 8 bytes, so the peak is 2016 above the start. After both are freed,
    // 100 bytes round up to 104 and take 8 more for the header; the peak must not fall with them.
    void* first = heap::malloc(1000);
    void* second = heap::malloc(1000);
    heap::free(first);
    heap::free(second);
    heap::malloc(100);
    heap_print_statistics();

    size_t baseUsage = kRegionSize - available;
    char expected[128];
    snprintf(expected, sizeof(expected), "maximum boot loader heap usage: %zu, currently used: %zu",
             baseUsage + 2016, baseUsage + 104 + 8);
    EXPECT_NE(fMachine.Serial().find(expected), std::string::npos) << fMachine.Serial();
}

TEST_F(HeapPlatformTest, OutOfMemoryIsLogged)
{
    // 16000 bytes stay below the page region limit, so the requests use up the region. The call
    // that fails and ends the loop writes the log line.
    while (heap::malloc(16000) != nullptr) {
    }
    char expected[128];
    snprintf(expected, sizeof(expected),
             "malloc(): Out of memory allocating a block of 16000 bytes, only %ld left!",
             (long)heap_available());
    EXPECT_NE(fMachine.Serial().find(expected), std::string::npos) << fMachine.Serial();
}

} // namespace
