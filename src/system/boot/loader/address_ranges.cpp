// Operations on the address-range arrays of the kernel arguments.
#include "loader/address_ranges.h"

#include "support/Errors.h"

namespace
{

const uint64 kPageSize = 4096;

// The end is exclusive: the first address after the range.
uint64 range_end(const address_range& range)
{
    return range.start + range.size;
}

// Closes the gap and keeps the order. The following range now sits at index, so a caller that is
// looping must adjust its own index.
void remove_range_at(address_range* ranges, uint32* _numRanges, uint32 index)
{
    uint32 count = *_numRanges;
    for (uint32 i = index + 1; i < count; i++)
        ranges[i - 1] = ranges[i];
    *_numRanges = count - 1;
}

// Whether [start, end) overlaps or touches the range.
bool overlaps_or_touches(const address_range& range, uint64 start, uint64 end)
{
    // Inclusive comparisons on exclusive ends make neighbours count: [0x1000, 0x2000) touches
    // [0x2000, 0x3000).
    return range.start <= end && range_end(range) >= start;
}

} // namespace

status_t insert_address_range(address_range* ranges, uint32* _numRanges, uint32 maxRanges,
                              uint64 start, uint64 size)
{
    uint32 numRanges = *_numRanges;

    start = ROUND_DOWN(start, kPageSize);
    size = ROUND_UP(size, kPageSize);
    uint64 end = start + size;

    for (uint32 i = 0; i < numRanges; i++) {
        address_range& range = ranges[i];
        if (!overlaps_or_touches(range, start, end))
            continue;
        if (start >= range.start && end <= range_end(range))
            return STATUS_OK;

        // Widen it to the union, then fold in whatever else it reaches now.
        uint64 newStart = start < range.start ? start : range.start;
        uint64 newEnd = end > range_end(range) ? end : range_end(range);
        // With [0x1000, 0x2000) and [0x3000, 0x4000) present, inserting [0x2000, 0x3000) first
        // widens entry 0 to 0x3000, then absorbs entry 1, leaving the single range [0x1000,
        // 0x4000).
        for (uint32 j = 0; j < numRanges;) {
            if (j == i || !overlaps_or_touches(ranges[j], newStart, newEnd)) {
                j++;
                continue;
            }
            if (ranges[j].start < newStart)
                newStart = ranges[j].start;
            if (range_end(ranges[j]) > newEnd)
                newEnd = range_end(ranges[j]);
            remove_range_at(ranges, &numRanges, j);
            // The entry being widened has moved down one slot, and i must follow it.
            if (j < i)
                i--;
            // Earlier ranges may touch the grown union now: look again.
            j = 0;
        }
        // Written through ranges[i], because the reference taken above still names the slot from
        // before the removals.
        ranges[i].start = newStart;
        ranges[i].size = newEnd - newStart;
        *_numRanges = numRanges;
        return STATUS_OK;
    }

    // Checked only after the search for a merge, so a full array still accepts whatever widens an
    // existing range.
    if (numRanges >= maxRanges)
        return STATUS_ENTRY_NOT_FOUND;

    ranges[numRanges].start = start;
    ranges[numRanges].size = size;
    *_numRanges = numRanges + 1;
    return STATUS_OK;
}

status_t remove_address_range(address_range* ranges, uint32* _numRanges, uint32 maxRanges,
                              uint64 start, uint64 size)
{
    uint32 numRanges = *_numRanges;

    // Both ends round outwards, and the end is computed while start still has its original value:
    // start 0x1800 with size 0x1000 takes out [0x1000, 0x3000).
    uint64 end = ROUND_UP(start + size, kPageSize);
    start = ROUND_DOWN(start, kPageSize);

    for (uint32 i = 0; i < numRanges; i++) {
        address_range& range = ranges[i];
        uint64 rangeStart = range.start;
        uint64 rangeEnd = range_end(range);

        if (rangeStart >= start && rangeEnd <= end) {
            remove_range_at(ranges, &numRanges, i);
            // The next range has moved into this slot. At index 0 the unsigned value wraps, and
            // the loop's increment brings it back to 0.
            i--;
        } else if (rangeStart >= start && rangeStart < end) {
            range.start = end;
            range.size = rangeEnd - end;
        } else if (rangeStart < start && rangeEnd > start && rangeEnd <= end) {
            range.size = start - rangeStart;
        } else if (rangeStart < start && rangeEnd > end) {
            // The cut lies inside the range: taking [0x2000, 0x3000) out of [0x1000, 0x5000) keeps
            // [0x1000, 0x2000) here and inserts [0x3000, 0x5000). The count is stored first
            // because insert_address_range reads it. Returning at once relies on the ranges not
            // overlapping, so that no other one reaches into the cut.
            range.size = start - rangeStart;
            *_numRanges = numRanges;
            return insert_address_range(ranges, _numRanges, maxRanges, end, rangeEnd - end);
        }
    }

    *_numRanges = numRanges;
    return STATUS_OK;
}

bool get_free_address_range(const address_range* ranges, uint32 numRanges, uint64 base, uint64 size,
                            uint64* _rangeBase)
{
    // Uses the last byte instead of an exclusive end, so a block may reach the very top of the
    // address space; a sum that wraps is refused.
    uint64 end = base + size - 1;
    if (end < base)
        return false;

    // Restart from the first range whenever the candidate moves: a range
    // looked at before may lie in its way now.
    for (uint32 i = 0; i < numRanges;) {
        uint64 rangeStart = ranges[i].start;
        uint64 rangeEnd = rangeStart + ranges[i].size - 1;
        // For 0x2000 bytes from 0x1000 with [0x4000, 0x5000) and [0x2000, 0x3000) taken, the
        // second range moves base to 0x3000, then the first, looked at again, moves it to 0x5000.
        // Each move raises base, so the restarts come to an end. Empty ranges block nothing.
        if (rangeStart <= end && rangeEnd >= base && ranges[i].size > 0) {
            base = rangeEnd + 1;
            end = base + size - 1;
            // Base is 0 when the blocking range ended at the last address, which leaves no room
            // above it.
            if (base == 0 || end < base)
                return false;
            i = 0;
            continue;
        }
        i++;
    }

    *_rangeBase = base;
    return true;
}

bool is_address_range_covered(const address_range* ranges, uint32 numRanges, uint64 base,
                              uint64 size)
{
    for (uint32 i = 0; i < numRanges;) {
        const address_range& range = ranges[i];
        // Covers the request piece by piece, in whatever order the ranges are stored. For 0x3000
        // bytes at 0x1000, [0x1000, 0x2000) leaves 0x2000 bytes at 0x2000, which [0x2000, 0x4000)
        // then completes. A size of 0 is covered only if base lies within a range.
        if (range.start <= base && base - range.start < range.size) {
            uint64 rangeEnd = range_end(range);
            if (rangeEnd - base >= size)
                return true;
            size -= rangeEnd - base;
            base = rangeEnd;
            i = 0;
            continue;
        }
        i++;
    }
    return false;
}

uint64 total_address_ranges_size(const address_range* ranges, uint32 numRanges)
{
    // A plain sum: bytes shared by overlapping ranges would count twice.
    uint64 total = 0;
    for (uint32 i = 0; i < numRanges; i++)
        total += ranges[i].size;
    return total;
}

void sort_address_ranges(address_range* ranges, uint32 numRanges)
{
    if (numRanges < 2)
        return;

    bool swapped;
    do {
        swapped = false;
        for (uint32 i = 1; i < numRanges; i++) {
            // The strict comparison keeps equal starts in order and also ends the outer loop; with
            // <=, two equal starts would be swapped forever.
            if (ranges[i].start < ranges[i - 1].start) {
                address_range temp = ranges[i];
                ranges[i] = ranges[i - 1];
                ranges[i - 1] = temp;
                swapped = true;
            }
        }
    } while (swapped);
}
