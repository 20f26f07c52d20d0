/*
 * Checks the functions that keep a list of address ranges in a plain array with a count and a
 * maximum. Each test fills a small array, runs one function on it and compares the used entries,
 * order included, because inserting and removing do not sort. Insertion and removal share a
 * signature and one table-driven helper; full arrays get tests of their own, where a failure may
 * or may not have changed the array.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "loader/address_ranges.h"
#include "support/Errors.h"

namespace
{

// An array with its count and limit, in the form the functions take. They change ranges and count
// directly.
struct Ranges {
    // Takes at most 8 initial ranges and a capacity of at most 8, the length of the array. A
    // smaller capacity makes the array full early.
    Ranges(std::initializer_list<address_range> initial, uint32 capacity = 8) : max(capacity)
    {
        for (const address_range& range : initial)
            ranges[count++] = range;
    }

    // Copies the used entries as pairs of start and size, so that a whole array can be compared at
    // once. Entries past count are left out, whatever a removal left in them.
    std::vector<std::pair<uint64, uint64>> List() const
    {
        std::vector<std::pair<uint64, uint64>> list;
        for (uint32 i = 0; i < count; i++)
            list.push_back({ranges[i].start, ranges[i].size});
        return list;
    }

    address_range ranges[8] = {};
    uint32 count = 0;
    uint32 max;
};

typedef std::vector<std::pair<uint64, uint64>> List;

// One insertion or removal: the array before, the range, the array after.
struct RangeCase {
    const char* what;
    // The lists live as long as the array of cases they initialise, so the loop can still read
    // them.
    std::initializer_list<address_range> before;
    uint64 start;
    uint64 size;
    List after;
};

// Fits both insert_address_range and remove_address_range, which lets one helper run either table.
typedef status_t (*RangeOperation)(address_range* ranges, uint32* _numRanges, uint32 maxRanges,
                                   uint64 start, uint64 size);

// Count is deduced from the table, so adding a case needs no other change. Each case starts from a
// new array with room for 8 ranges, and success is expected throughout.
template <size_t Count>
void expect_cases(RangeOperation operation, const RangeCase (&cases)[Count])
{
    for (const RangeCase& test : cases) {
        SCOPED_TRACE(test.what);
        Ranges ranges(test.before);
        EXPECT_EQ(operation(ranges.ranges, &ranges.count, ranges.max, test.start, test.size),
                  STATUS_OK);
        EXPECT_EQ(ranges.List(), test.after);
    }
}

TEST(AddressRanges, Insert)
{
    // Start and size are rounded to 0x1000 separately: 0x1800 goes down to 0x1000 while the size
    // 0x1000 stays, so the entry ends at 0x2000. Ranges that touch are merged like those that
    // overlap. The merged range takes the place of the first entry it absorbed and the others drop
    // out, as in the bridging case, where 0x9000 moves up to second place.
    const RangeCase cases[] = {
        {"into an empty array", {}, 0x5000, 0x1000, {{0x5000, 0x1000}}},
        {"touching below", {{0x2000, 0x1000}}, 0x1000, 0x1000, {{0x1000, 0x2000}}},
        {"touching above", {{0x2000, 0x1000}}, 0x3000, 0x1000, {{0x2000, 0x2000}}},
        {"overlapping", {{0x2000, 0x2000}}, 0x3000, 0x3000, {{0x2000, 0x4000}}},
        {"contained", {{0x2000, 0x4000}}, 0x3000, 0x1000, {{0x2000, 0x4000}}},
        {"independent rounding", {}, 0x1800, 0x1000, {{0x1000, 0x1000}}},
        {"size rounded up", {}, 0x1000, 0x1001, {{0x1000, 0x2000}}},
        {"appended unsorted",
         {{0x8000, 0x1000}},
         0x1000,
         0x1000,
         {{0x8000, 0x1000}, {0x1000, 0x1000}}},
        {"bridging two",
         {{0x1000, 0x1000}, {0x9000, 0x1000}, {0x3000, 0x1000}},
         0x2000,
         0x1000,
         {{0x1000, 0x3000}, {0x9000, 0x1000}}},
        {"swallowing three",
         {{0x9000, 0x1000}, {0x2000, 0x1000}, {0x4000, 0x1000}, {0x6000, 0x1000}},
         0x1000,
         0x6000,
         {{0x9000, 0x1000}, {0x1000, 0x6000}}},
        {"later range widened down onto an earlier one",
         {{0x1000, 0x1000}, {0x3000, 0x1000}},
         0x2000,
         0x2000,
         {{0x1000, 0x3000}}},
    };
    expect_cases(insert_address_range, cases);
}

TEST(AddressRanges, InsertIntoAFullArray)
{
    Ranges ranges({{0x1000, 0x1000}, {0x3000, 0x1000}}, 2);
    // The new range touches neither entry and would need a third, so the call fails and leaves the
    // array as it was.
    EXPECT_EQ(insert_address_range(ranges.ranges, &ranges.count, ranges.max, 0x8000, 0x1000),
              STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(ranges.List(), (List{{0x1000, 0x1000}, {0x3000, 0x1000}}));
    // Merging needs no new entry.
    EXPECT_EQ(insert_address_range(ranges.ranges, &ranges.count, ranges.max, 0x2000, 0x1000),
              STATUS_OK);
    EXPECT_EQ(ranges.List(), (List{{0x1000, 0x3000}}));
}

TEST(AddressRanges, Remove)
{
    // Unlike an insertion, a removal rounds both ends outward: 0x2800 to 0x3800 becomes 0x2000 to
    // 0x4000. Removing 0x2000 to 0x7000 across three ranges cuts the end of the first, drops the
    // second and cuts the start of the third. Parts of the request that no range covers are
    // ignored.
    const RangeCase cases[] = {
        {"exactly", {{0x1000, 0x2000}}, 0x1000, 0x2000, {}},
        {"the middle", {{0x1000, 0x4000}}, 0x2000, 0x1000, {{0x1000, 0x1000}, {0x3000, 0x2000}}},
        {"the head", {{0x1000, 0x4000}}, 0x1000, 0x1000, {{0x2000, 0x3000}}},
        {"the tail", {{0x1000, 0x4000}}, 0x4000, 0x2000, {{0x1000, 0x3000}}},
        {"across ranges",
         {{0x1000, 0x2000}, {0x4000, 0x1000}, {0x6000, 0x2000}},
         0x2000,
         0x5000,
         {{0x1000, 0x1000}, {0x7000, 0x1000}}},
        {"rounded outward",
         {{0x1000, 0x4000}},
         0x2800,
         0x1000,
         {{0x1000, 0x1000}, {0x4000, 0x1000}}},
        {"nothing there", {{0x1000, 0x1000}}, 0x5000, 0x1000, {{0x1000, 0x1000}}},
    };
    expect_cases(remove_address_range, cases);
}

TEST(AddressRanges, SplitInAFullArrayFailsAfterCutting)
{
    Ranges ranges({{0x1000, 0x4000}}, 1);
    // Cutting 0x2000 to 0x3000 leaves two pieces and room for one. The lower piece is kept and the
    // upper, 0x3000 to 0x5000, is lost, so a caller must not take this error to mean that nothing
    // changed.
    EXPECT_EQ(remove_address_range(ranges.ranges, &ranges.count, ranges.max, 0x2000, 0x1000),
              STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(ranges.List(), (List{{0x1000, 0x1000}}));
}

struct FreeRangeCase {
    std::initializer_list<address_range> ranges;
    // The lowest address that may be returned; the search goes upwards from here.
    uint64 base;
    uint64 size;
    bool found;
    // Has no meaning when found is false.
    uint64 foundBase;
};

TEST(AddressRanges, GetFreeAddressRange)
{
    // A range may end exactly where the next begins, so 0x1000 bytes fit at 0, while one byte more
    // pushes the result to 0x2000. The base is not rounded: 0x1800 comes back as it is. The two
    // cases near UINT64_MAX have no answer, because the end of the range, or the address after the
    // occupied one, would wrap around.
    const FreeRangeCase cases[] = {
        {{}, 0x1800, 0x100, true, 0x1800},
        {{{0x1000, 0x1000}}, 0x1800, 0x100, true, 0x2000},
        {{{0x1000, 0x1000}}, 0x0, 0x1000, true, 0x0},
        {{{0x1000, 0x1000}}, 0x0, 0x1001, true, 0x2000},
        // Moving past the second range runs into the first again.
        {{{0x3000, 0x1000}, {0x1000, 0x2000}}, 0x1000, 0x800, true, 0x4000},
        {{{0x1000, 0x1000}}, UINT64_MAX - 0x10, 0x100, false, 0},
        {{{UINT64_MAX - 0xfff, 0x1000}}, UINT64_MAX - 0x1fff, 0x1001, false, 0},
        // Empty ranges are in nobody's way.
        {{{0x0, 0x0}}, 0x0, 0x1000, true, 0x0},
    };
    for (const FreeRangeCase& test : cases) {
        SCOPED_TRACE(test.base);
        Ranges ranges(test.ranges);
        // No case expects this value, so a result that was not written shows up.
        uint64 found = 0xdead;
        EXPECT_EQ(get_free_address_range(ranges.ranges, ranges.count, test.base, test.size, &found),
                  test.found);
        if (test.found)
            EXPECT_EQ(found, test.foundBase);
    }
}

struct CoveredCase {
    uint64 base;
    uint64 size;
    bool covered;
};

TEST(AddressRanges, IsAddressRangeCovered)
{
    // Out of order on purpose: 0x1000 to 0x3000 and 0x3000 to 0x4000 touch, but the upper one
    // comes first in the array.
    Ranges ranges({{0x3000, 0x1000}, {0x1000, 0x2000}, {0x8000, 0x1000}});
    // Ends are exclusive: 0x8fff with one byte is covered, with two it is not. An empty range
    // counts as covered at 0x8000, where an entry begins, but not at 0x9000, where it ends.
    const CoveredCase cases[] = {
        {0x1000, 0x1000, true},  {0x1800, 0x2800, true}, // across two touching ranges
        {0x1000, 0x3001, false}, {0x4000, 0x1, false},   {0x8fff, 0x1, true},
        {0x8fff, 0x2, false},    {0x8000, 0x0, true},    {0x9000, 0x0, false},
    };
    for (const CoveredCase& test : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << test.base << " " << test.size);
        EXPECT_EQ(is_address_range_covered(ranges.ranges, ranges.count, test.base, test.size),
                  test.covered);
    }
}

TEST(AddressRanges, TotalAndSort)
{
    Ranges ranges({{0x5000, 0x1000}, {0x1000, 0x2000}, {0x3000, 0x10}, {0x1000, 0x7}});
    // 0x1000 + 0x2000 + 0x10 + 0x7. Sizes are added as they stand, without rounding, and the two
    // ranges at 0x1000 both count although they overlap.
    EXPECT_EQ(total_address_ranges_size(ranges.ranges, ranges.count), 0x3017u);
    sort_address_ranges(ranges.ranges, ranges.count);
    // Equal starts keep their order.
    EXPECT_EQ(ranges.List(),
              (List{{0x1000, 0x2000}, {0x1000, 0x7}, {0x3000, 0x10}, {0x5000, 0x1000}}));

    Ranges single({{0x5000, 0x1000}});
    sort_address_ranges(single.ranges, 1);
    // With a count of 0 the array may be null.
    sort_address_ranges(nullptr, 0);
    EXPECT_EQ(single.List(), (List{{0x5000, 0x1000}}));
}

} // namespace
