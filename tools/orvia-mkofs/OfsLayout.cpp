/*
 * Hands out block runs from a cursor that only moves forward and spends them on data streams:
 * direct runs first, then those listed in one indirect array, last the equal runs behind two
 * levels of arrays. plan_stream takes data and arrays from the same allocator, so the order of
 * calls decides where things lie. build_tree works apart from that: it packs sorted names into
 * leaves, stacks inner levels that refer to children by index, and swaps the indexes for byte
 * offsets once every node has its place.
 */
#include "OfsLayout.h"

#include <algorithm>
#include <cstring>

namespace mkofs
{

namespace
{

// A run's length is stored in 16 bits; 65536 would be stored as 0.
const uint64_t kMaxRunLength = 0xffff;
// Blocks of the indirect array and of each double-indirect run.
const uint64_t kIndirectBlocks = 4;

// The data blocks of a double-indirect range whose arrays and runs are all n
// blocks long.
uint64_t double_indirect_blocks(uint64_t n, uint64_t runsPerBlock)
{
    // With 2048-byte blocks and 8-byte runs, runsPerBlock is 256. n = 4 then gives 1024 runs per
    // array and 1024 * 1024 * 4 = 4194304 blocks, or 8 GiB. Doubling n multiplies this by eight.
    uint64_t perArray = n * runsPerBlock;
    return perArray * perArray * n;
}

// Key text is padded to 8 bytes; each key then costs a 2-byte end and an 8-byte value. This must
// match what write_node lays out, since build_tree uses it to tell when a node is full.
size_t node_used_size(size_t keyBytes, size_t keyCount)
{
    return ROUND_UP(sizeof(OFS::bplustree_node) + keyBytes, 8) + 10 * keyCount;
}

} // namespace

// The blocks before `firstFree` count as used from the start. They are not set in fMarked; IsUsed
// covers them by comparison.
BlockAllocator::BlockAllocator(uint64_t numBlocks, uint32_t agShift, uint64_t firstFree,
                               bool fragment)
    : fNumBlocks(numBlocks), fAgShift(agShift), fFirstFree(firstFree), fNext(firstFree),
      fUsed(firstFree), fFragment(fragment), fMarked(numBlocks, false)
{
}

// Throws NoSpace when the cursor reaches the volume's end. Without `exact` the run may be shorter
// than asked, so callers must look at its length.
OFS::block_run BlockAllocator::Take(uint64_t maxLength, bool exact)
{
    uint64_t groupSize = (uint64_t)1 << fAgShift;
    maxLength = std::min(maxLength, kMaxRunLength);
    while (true) {
        if (fNext >= fNumBlocks)
            throw NoSpace();
        // With groups of 256 blocks and the cursor at 250, a request for 10 gets 6 blocks, and the
        // next run starts group 1. An exact request for 10 skips to block 256 instead.
        uint64_t groupEnd = std::min((fNext / groupSize + 1) * groupSize, fNumBlocks);
        uint64_t room = groupEnd - fNext;
        if (exact && room < maxLength) {
            // The skipped blocks are neither marked nor counted, so bitmap and used count agree
            // that they are free.
            fNext = groupEnd;
            continue;
        }
        uint64_t length = std::min(maxLength, room);
        OFS::block_run run;
        run.allocation_group = (int32_t)(fNext >> fAgShift);
        // Fits 16 bits as long as a group has at most 65536 blocks, that is, fAgShift is at most
        // 16.
        run.start = (uint16_t)(fNext & (groupSize - 1));
        run.length = (uint16_t)length;
        for (uint64_t i = 0; i < length; i++)
            fMarked[fNext + i] = true;
        fNext += length;
        fUsed += length;
        return run;
    }
}

OFS::block_run BlockAllocator::TakeData(uint64_t maxLength)
{
    OFS::block_run run = Take(fFragment ? 1 : maxLength, false);
    // Steps over one block without marking it, so runs cannot join up: 10, 12, 14.
    if (fFragment)
        fNext++;
    return run;
}

OFS::block_run BlockAllocator::TakeFixed(uint64_t length)
{
    OFS::block_run run = Take(length, true);
    if (fFragment)
        fNext++;
    return run;
}

// The order is the file's order; a writer can go through the runs with one running file position.
std::vector<OFS::block_run> StreamLayout::DataRuns() const
{
    std::vector<OFS::block_run> runs = direct;
    runs.insert(runs.end(), indirectRuns.begin(), indirectRuns.end());
    runs.insert(runs.end(), doubleIndirectRuns.begin(), doubleIndirectRuns.end());
    return runs;
}

StreamLayout plan_stream(BlockAllocator& allocator, uint64_t size, uint32_t blockSize,
                         bool fragment)
{
    StreamLayout layout;
    // Rounded up: 5000 bytes in 2048-byte blocks need 3. An empty stream needs none and returns
    // below with no runs.
    uint64_t remaining = (size + blockSize - 1) / blockSize;
    uint64_t runsPerBlock = blockSize / sizeof(OFS::block_run);

    // Counts whole blocks, so a range's end can lie beyond the file's size.
    auto covered = [blockSize](const std::vector<OFS::block_run>& runs) {
        int64_t bytes = 0;
        for (const OFS::block_run& run : runs)
            bytes += (int64_t)run.length * blockSize;
        return bytes;
    };

    while (remaining > 0 && layout.direct.size() < OFS_NUM_DIRECT_BLOCKS) {
        layout.direct.push_back(allocator.TakeData(remaining));
        remaining -= layout.direct.back().length;
    }
    layout.maxDirect = covered(layout.direct);
    if (remaining == 0)
        return layout;

    uint64_t indirectBlocks = fragment ? 1 : kIndirectBlocks;
    // Exact, because the layout keeps a single run for the whole array.
    layout.indirect = allocator.Take(indirectBlocks, true);
    while (remaining > 0 && layout.indirectRuns.size() < indirectBlocks * runsPerBlock) {
        layout.indirectRuns.push_back(allocator.TakeData(remaining));
        remaining -= layout.indirectRuns.back().length;
    }
    layout.maxIndirect = layout.maxDirect + covered(layout.indirectRuns);
    if (remaining == 0)
        return layout;

    // Every array and every data run here is n blocks long: the reader finds
    // a position by arithmetic, not by walking. n grows from its smallest
    // value until the range holds the rest of the file.
    uint64_t n = fragment ? 1 : kIndirectBlocks;
    while (double_indirect_blocks(n, runsPerBlock) < remaining) {
        n *= 2;
        if (n > kMaxRunLength)
            throw std::runtime_error("file too large for its data stream");
    }
    uint64_t perArray = n * runsPerBlock;
    layout.doubleIndirect = allocator.Take(n, true);
    while (remaining > 0) {
        // A second-level array is taken just before the first data run it lists, one for each
        // perArray runs.
        if (layout.doubleIndirectRuns.size() % perArray == 0)
            layout.secondLevel.push_back(allocator.Take(n, true));
        // The last run is full length too: 10 remaining blocks with n = 4 take 3 runs, 12 blocks.
        layout.doubleIndirectRuns.push_back(allocator.TakeFixed(n));
        remaining -= std::min(remaining, n);
    }
    layout.maxDoubleIndirect =
        layout.maxIndirect + (int64_t)(layout.doubleIndirectRuns.size() * n * blockSize);
    return layout;
}

namespace
{

// While the tree is built, an inner node's item values and overflow are indexes into the level
// below. Leaf values are final from the start.
struct TreeNode {
    std::vector<std::pair<std::string, int64_t>> items;
    int64_t overflow = OFS_BPLUSTREE_NULL;
    std::string maxKey;
    int64_t offset = 0;
};

void write_node(uint8_t* out, const TreeNode& node, int64_t left, int64_t right)
{
    OFS::bplustree_node header;
    header.left_link = left;
    header.right_link = right;
    header.overflow_link = node.overflow;
    header.all_key_count = (uint16_t)node.items.size();
    size_t keyBytes = 0;
    for (auto& item : node.items)
        keyBytes += item.first.size();
    header.all_key_length = (uint16_t)keyBytes;
    memcpy(out, &header, sizeof(header));

    size_t position = sizeof(header);
    for (auto& item : node.items) {
        memcpy(out + position, item.first.data(), item.first.size());
        position += item.first.size();
    }
    size_t ends = ROUND_UP(sizeof(header) + keyBytes, 8);
    size_t values = ends + 2 * node.items.size();
    // Ends are running totals: keys ".", ".." and "bin" give 1, 3 and 6.
    uint16_t end = 0;
    for (size_t i = 0; i < node.items.size(); i++) {
        end += (uint16_t)node.items[i].first.size();
        memcpy(out + ends + 2 * i, &end, 2);
        memcpy(out + values + 8 * i, &node.items[i].second, 8);
    }
}

} // namespace

std::vector<uint8_t> build_tree(const std::vector<std::pair<std::string, int64_t>>& entries,
                                uint32_t nodeSize)
{
    // Leaves, packed front to back.
    std::vector<std::vector<TreeNode>> levels(1);
    size_t keyBytes = 0;
    for (auto& entry : entries) {
        std::vector<TreeNode>& leaves = levels[0];
        // keyBytes belongs to the last leaf only and restarts with each new one.
        if (leaves.empty() || node_used_size(keyBytes + entry.first.size(),
                                             leaves.back().items.size() + 1) > nodeSize) {
            leaves.emplace_back();
            keyBytes = 0;
        }
        leaves.back().items.push_back(entry);
        leaves.back().maxKey = entry.first;
        keyBytes += entry.first.size();
    }
    // No entries still give one empty leaf, so that there is a root to point to.
    if (levels[0].empty())
        levels[0].emplace_back();

    // Inner levels: a node's keys are the largest keys of all but its last
    // child; the last child is the overflow link.
    while (levels.back().size() > 1) {
        const std::vector<TreeNode>& children = levels.back();
        std::vector<TreeNode> parents;
        size_t bytes = 0;
        for (size_t i = 0; i < children.size(); i++) {
            if (!parents.empty()) {
                TreeNode& parent = parents.back();
                // The former last child becomes a keyed item and child i takes over the overflow
                // link. Leaves ending in "c", "f" and "k" give items c and f, with the third leaf
                // as overflow.
                size_t added = children[parent.overflow].maxKey.size();
                if (node_used_size(bytes + added, parent.items.size() + 1) <= nodeSize) {
                    parent.items.emplace_back(children[parent.overflow].maxKey, parent.overflow);
                    bytes += added;
                    parent.overflow = i;
                    parent.maxKey = children[i].maxKey;
                    continue;
                }
            }
            parents.emplace_back();
            parents.back().overflow = i;
            parents.back().maxKey = children[i].maxKey;
            bytes = 0;
        }
        // May move the storage that `children` refers to, so `children` must not be used after
        // this.
        levels.push_back(std::move(parents));
    }

    // Offsets: the header's slot first, then the root level down to the
    // leaves; inner nodes refer to children by index until now.
    int64_t offset = nodeSize;
    // With 1024-byte nodes, a root over two leaves lies at 1024, the leaves at 2048 and 3072.
    for (size_t level = levels.size(); level-- > 0;) {
        for (TreeNode& node : levels[level]) {
            node.offset = offset;
            offset += nodeSize;
        }
    }
    // Starts at 1: leaves hold no child indexes.
    for (size_t level = 1; level < levels.size(); level++) {
        for (TreeNode& node : levels[level]) {
            for (auto& item : node.items)
                item.second = levels[level - 1][item.second].offset;
            node.overflow = levels[level - 1][node.overflow].offset;
        }
    }

    std::vector<uint8_t> bytes(offset, 0);
    OFS::bplustree_header header{};
    header.magic = OFS_BPLUSTREE_MAGIC;
    header.node_size = nodeSize;
    header.max_number_of_levels = (uint32_t)levels.size();
    header.data_type = OFS::OFS_BPLUSTREE_STRING_TYPE;
    header.root_node_pointer = levels.back()[0].offset;
    header.free_node_pointer = OFS_BPLUSTREE_NULL;
    header.maximum_size = offset;
    memcpy(bytes.data(), &header, sizeof(header));
    for (auto& level : levels) {
        for (size_t i = 0; i < level.size(); i++) {
            int64_t left = i > 0 ? level[i - 1].offset : OFS_BPLUSTREE_NULL;
            int64_t right = i + 1 < level.size() ? level[i + 1].offset : OFS_BPLUSTREE_NULL;
            write_node(bytes.data() + level[i].offset, level[i], left, right);
        }
    }
    return bytes;
}

} // namespace mkofs
