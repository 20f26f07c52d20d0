// Random malloc/calloc/realloc/free sequences on a heap region of the fuzzer's
// own, checked against a shadow of the live blocks: blocks never overlap,
// their contents survive, and the free byte count matches what is in use.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>

#include "firmware/Machine.h"
#include "loader/heap.h"
#include "support/Errors.h"

namespace
{

const size_t kRegionSize = 1024 * 1024;

struct Block {
    size_t size;
    uint8 fill;
};

uint8* region()
{
    static uint8* sRegion = (uint8*)aligned_alloc(4096, kRegionSize);
    return sRegion;
}

bool in_region(const void* address)
{
    return (const uint8*)address >= region() && (const uint8*)address < region() + kRegionSize;
}

void check_contents(const uint8* address, const Block& block)
{
    for (size_t i = 0; i < block.size; i++) {
        if (address[i] != (uint8)(block.fill + i))
            __builtin_trap();
    }
}

void fill(uint8* address, Block& block, uint8 value)
{
    block.fill = value;
    for (size_t i = 0; i < block.size; i++)
        address[i] = (uint8)(value + i);
}

// The region is the allocated chunks (the bucket table, the live blocks, a
// record of 32 to 56 bytes for each page-region block) plus the free chunks,
// whose usable bytes are what heap_available() counts. Free chunks never
// touch, so there is at most one more of them than allocated chunks.
void check_available(const std::map<uint8*, Block>& blocks)
{
    size_t allocated = 512 + 8;
    size_t allocatedChunks = 1;
    size_t records = 0;
    for (const auto& [address, block] : blocks) {
        uint64 chunkSize = 32;
        if (in_region(address))
            memcpy(&chunkSize, address - 8, sizeof(chunkSize));
        else
            records++;
        allocated += chunkSize;
        allocatedChunks++;
    }
    size_t available = heap_available();
    if (available > kRegionSize - allocated)
        __builtin_trap();
    size_t unaccounted = kRegionSize - allocated - available;
    if (unaccounted % 8 != 0 || unaccounted > 8 * (allocatedChunks + 1) + 24 * records)
        __builtin_trap();
}

void insert(std::map<uint8*, Block>& blocks, uint8* address, const Block& block)
{
    // The neighbours in address order must end before and start after it.
    auto next = blocks.lower_bound(address);
    if (next != blocks.end() && next->first < address + block.size)
        __builtin_trap();
    if (next != blocks.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second.size > address)
            __builtin_trap();
    }
    blocks[address] = block;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static sim::Machine* sMachine = new sim::Machine();
    (void)sMachine;

    if (heap::init_region(region(), region() + kRegionSize) != STATUS_OK)
        __builtin_trap();
    const uint32 initial = heap_available();

    std::map<uint8*, Block> blocks;
    for (size_t i = 0; i + 3 <= size; i += 3) {
        uint8 operation = data[i] % 4;
        // Mostly small sizes, now and then one for a page region.
        size_t request = data[i + 1] | (data[i + 2] << 8);
        if ((data[i] & 0x80) == 0)
            request &= 0x3ff;
        uint8 value = (uint8)i;

        if (operation <= 1 || blocks.empty()) {
            uint8* address =
                operation == 1 ? (uint8*)heap::calloc(request, 1) : (uint8*)heap::malloc(request);
            if (address == nullptr)
                continue;
            Block block = {request, 0};
            if (operation == 1) {
                for (size_t j = 0; j < request; j++) {
                    if (address[j] != 0)
                        __builtin_trap();
                }
            }
            insert(blocks, address, block);
            fill(address, blocks[address], value);
        } else {
            // The block to work on, picked by the size bytes.
            auto it = blocks.begin();
            std::advance(it, request % blocks.size());
            uint8* address = it->first;
            Block block = it->second;
            check_contents(address, block);
            blocks.erase(it);

            if (operation == 2) {
                heap::free(address);
            } else {
                size_t newSize = (request * 7) & 0x7ff;
                uint8* moved = (uint8*)heap::realloc(address, newSize);
                if (newSize == 0) {
                    if (moved != nullptr)
                        __builtin_trap();
                } else if (moved == nullptr) {
                    // A failed move leaves the old block as it was.
                    blocks[address] = block;
                } else {
                    Block kept = {newSize < block.size ? newSize : block.size, block.fill};
                    check_contents(moved, kept);
                    Block grown = {newSize, 0};
                    insert(blocks, moved, grown);
                    fill(moved, blocks[moved], value);
                }
            }
        }

        check_available(blocks);
    }

    for (const auto& [address, block] : blocks) {
        check_contents(address, block);
        heap::free(address);
    }
    if (heap_available() != initial)
        __builtin_trap();
    return 0;
}
