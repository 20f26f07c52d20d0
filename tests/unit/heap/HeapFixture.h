// A heap over a region of the test's own, set up afresh for every test.
#ifndef TESTS_UNIT_HEAP_HEAP_FIXTURE_H
#define TESTS_UNIT_HEAP_HEAP_FIXTURE_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include "loader/heap.h"
#include "support/Errors.h"

class HeapTest : public ::testing::Test
{
protected:
    static const size_t kRegionSize = 256 * 1024;

    void SetUp() override
    {
        fRegion = (uint8*)aligned_alloc(4096, kRegionSize);
        ASSERT_NE(fRegion, nullptr);
        ASSERT_EQ(heap::init_region(fRegion, fRegion + kRegionSize), STATUS_OK);
        // The bucket table of large allocations takes the first 512 bytes.
        fFirst = fRegion + 8 + 512 + 8;
        fInitialAvailable = heap_available();
    }

    void TearDown() override { ::free(fRegion); }

    bool InHeap(void* address) const
    {
        return (uint8*)address >= fRegion && (uint8*)address < fRegion + kRegionSize;
    }

    uint8* fRegion = nullptr;
    uint8* fFirst = nullptr;
    uint32 fInitialAvailable = 0;
};

#endif
