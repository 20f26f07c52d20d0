#include "loader/file_systems/ofs/SuperBlock.h"

#include "loader/debug.h"

namespace OFS
{

bool is_valid_super_block(const ofs_super_block& sb)
{
    if (sb.magic1 != OFS_SUPER_BLOCK_MAGIC1 || sb.magic2 != OFS_SUPER_BLOCK_MAGIC2 ||
        sb.magic3 != OFS_SUPER_BLOCK_MAGIC3 || (int32)sb.block_size != sb.inode_size ||
        sb.fs_byte_order != OFS_BYTE_ORDER_NATIVE)
        return false;
    // Beyond these shifts the block size could not be a buffer's size, and
    // the shifts below would leave 64-bit arithmetic.
    if (sb.block_shift < OFS_MIN_BLOCK_SHIFT || sb.block_shift > OFS_MAX_BLOCK_SHIFT) {
        dprintf("ofs: unsupported block shift %u\n", sb.block_shift);
        return false;
    }
    if ((1U << sb.block_shift) != sb.block_size || sb.num_ags <= 0 || sb.ag_shift <= 0 ||
        sb.blocks_per_ag <= 0 || sb.num_blocks <= 9)
        return false;
    if (sb.ag_shift > 31) {
        dprintf("ofs: unsupported allocation group shift %d\n", sb.ag_shift);
        return false;
    }
    int64 groupSize = (int64)1 << sb.ag_shift;
    int64 rounded;
    if (__builtin_add_overflow(sb.num_blocks, groupSize - 1, &rounded)) {
        dprintf("ofs: block count %lld out of range\n", (long long)sb.num_blocks);
        return false;
    }
    return sb.num_ags == rounded / groupSize;
}

} // namespace OFS
