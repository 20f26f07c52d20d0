// On-disk structures of the native file system: superblock, inode, data
// stream and B+tree. All integers are little-endian, like both of our targets.
#ifndef OFS_DISK_H
#define OFS_DISK_H

#include <stddef.h>

#include "support/SupportDefs.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the OFS code reads integers in place");

namespace OFS
{

struct block_run {
    int32 allocation_group;
    uint16 start;
    uint16 length;

    bool IsZero() const { return allocation_group == 0 && start == 0 && length == 0; }
    bool operator==(const block_run& other) const
    {
        return allocation_group == other.allocation_group && start == other.start &&
               length == other.length;
    }
};
static_assert(sizeof(block_run) == 8);

#define OFS_SUPER_BLOCK_OFFSET 512
#define OFS_SUPER_BLOCK_MAGIC1 0x4f465331
#define OFS_SUPER_BLOCK_MAGIC2 0xdd121031
#define OFS_SUPER_BLOCK_MAGIC3 0x15b6830e
#define OFS_BYTE_ORDER_NATIVE 0x42494745
#define OFS_VOLUME_NAME_LENGTH 32

// Block sizes the loader accepts: one block is the unit of every buffer it
// allocates, and eight bytes per run must fit a block many times.
#define OFS_MIN_BLOCK_SHIFT 9
#define OFS_MAX_BLOCK_SHIFT 16

struct ofs_super_block {
    char name[OFS_VOLUME_NAME_LENGTH];
    uint32 magic1;
    uint32 fs_byte_order;
    uint32 block_size;
    uint32 block_shift;
    int64 num_blocks;
    int64 used_blocks;
    int32 inode_size;
    uint32 magic2;
    int32 blocks_per_ag;
    int32 ag_shift;
    int32 num_ags;
    uint8 unused1[28];
    uint32 magic3;
    block_run root_dir;
    uint8 unused2[388];
};
static_assert(sizeof(ofs_super_block) == 512);
static_assert(offsetof(ofs_super_block, magic1) == 32);
static_assert(offsetof(ofs_super_block, fs_byte_order) == 36);
static_assert(offsetof(ofs_super_block, block_size) == 40);
static_assert(offsetof(ofs_super_block, block_shift) == 44);
static_assert(offsetof(ofs_super_block, num_blocks) == 48);
static_assert(offsetof(ofs_super_block, inode_size) == 64);
static_assert(offsetof(ofs_super_block, magic2) == 68);
static_assert(offsetof(ofs_super_block, blocks_per_ag) == 72);
static_assert(offsetof(ofs_super_block, ag_shift) == 76);
static_assert(offsetof(ofs_super_block, num_ags) == 80);
static_assert(offsetof(ofs_super_block, magic3) == 112);
static_assert(offsetof(ofs_super_block, root_dir) == 116);

#define OFS_NUM_DIRECT_BLOCKS 12

struct data_stream {
    block_run direct[OFS_NUM_DIRECT_BLOCKS];
    int64 max_direct_range;
    block_run indirect;
    int64 max_indirect_range;
    block_run double_indirect;
    int64 max_double_indirect_range;
    int64 size;
};
static_assert(sizeof(data_stream) == 144);

#define OFS_INODE_MAGIC 0x3bbe0ad9
#define OFS_INODE_PREFIX_SIZE 232
#define OFS_SHORT_SYMLINK_SIZE 144

// inode flags
#define OFS_INODE_IN_USE 0x01
#define OFS_INODE_REFUSED 0x20
#define OFS_INODE_LONG_SYMLINK 0x40

// mode bits beyond the POSIX file type
#define OFS_S_INDEX_DIR 0x04000000
#define OFS_S_ATTR_DIR 0x08000000
#define OFS_S_ATTR 0x10000000
#define OFS_S_DIRECTORY_KIND 0x20000000
#define OFS_S_ALLOW_DUPS 0x00080000
#define OFS_S_INDEX_TYPES 0x07e40000
#define OFS_S_STR_INDEX 0x01000000
#define OFS_S_INT_INDEX 0x02000000
#define OFS_S_UINT_INDEX 0x04000000
#define OFS_S_LONG_LONG_INDEX 0x00200000
#define OFS_S_ULONG_LONG_INDEX 0x00400000
#define OFS_S_FLOAT_INDEX 0x00800000
#define OFS_S_DOUBLE_INDEX 0x00040000

// The on-disk inode up to the small-data region; the loader keeps only this.
struct ofs_inode {
    uint32 magic1;
    block_run inode_num;
    int32 uid;
    int32 gid;
    uint32 mode;
    uint32 flags;
    uint8 times[16];
    block_run parent;
    block_run attributes;
    uint32 type;
    int32 inode_size;
    uint32 etc;
    union {
        data_stream data;
        char short_symlink[OFS_SHORT_SYMLINK_SIZE];
    };
    uint8 pad[16];
};
static_assert(sizeof(ofs_inode) == OFS_INODE_PREFIX_SIZE);
static_assert(offsetof(ofs_inode, inode_num) == 4);
static_assert(offsetof(ofs_inode, mode) == 20);
static_assert(offsetof(ofs_inode, flags) == 24);
static_assert(offsetof(ofs_inode, parent) == 44);
static_assert(offsetof(ofs_inode, attributes) == 52);
static_assert(offsetof(ofs_inode, inode_size) == 64);
static_assert(offsetof(ofs_inode, data) == 72);
static_assert(offsetof(ofs_inode, data.max_direct_range) == 168);
static_assert(offsetof(ofs_inode, data.indirect) == 176);
static_assert(offsetof(ofs_inode, data.max_indirect_range) == 184);
static_assert(offsetof(ofs_inode, data.double_indirect) == 192);
static_assert(offsetof(ofs_inode, data.max_double_indirect_range) == 200);
static_assert(offsetof(ofs_inode, data.size) == 208);

// Small-data items follow the prefix: type, name size, data size, the name,
// and the data three bytes after the name.
struct small_data {
    uint32 type;
    uint16 name_size;
    uint16 data_size;
};
static_assert(sizeof(small_data) == 8);
#define OFS_SMALL_DATA_NAME_ITEM 0x13
#define OFS_SMALL_DATA_DATA_GAP 3
#define OFS_SMALL_DATA_ITEM_OVERHEAD 12

#define OFS_BPLUSTREE_MAGIC 0x69f6c2e8
#define OFS_BPLUSTREE_NULL -1LL
#define OFS_BPLUSTREE_MAX_KEY_LENGTH 256

struct bplustree_header {
    uint32 magic;
    uint32 node_size;
    uint32 max_number_of_levels;
    uint32 data_type;
    int64 root_node_pointer;
    int64 free_node_pointer;
    int64 maximum_size;

    bool IsValid() const;
};
static_assert(sizeof(bplustree_header) == 40);
static_assert(offsetof(bplustree_header, root_node_pointer) == 16);
static_assert(offsetof(bplustree_header, maximum_size) == 32);

// key type indices of the header
enum {
    OFS_BPLUSTREE_STRING_TYPE = 0,
    OFS_BPLUSTREE_INT32_TYPE,
    OFS_BPLUSTREE_UINT32_TYPE,
    OFS_BPLUSTREE_INT64_TYPE,
    OFS_BPLUSTREE_UINT64_TYPE,
    OFS_BPLUSTREE_FLOAT_TYPE,
    OFS_BPLUSTREE_DOUBLE_TYPE,
    OFS_BPLUSTREE_MAX_TYPE = OFS_BPLUSTREE_DOUBLE_TYPE
};

// type codes that compareKeys works on
#define OFS_STRING_TYPE 0x43535452
#define OFS_INT32_TYPE 0x4c4f4e47
#define OFS_UINT32_TYPE 0x554c4e47
#define OFS_INT64_TYPE 0x4c4c4e47
#define OFS_UINT64_TYPE 0x554c4c47
#define OFS_FLOAT_TYPE 0x464c4f54
#define OFS_DOUBLE_TYPE 0x44424c45
#define OFS_MIME_STRING_TYPE 0x4d494d53

// duplicate references in leaf values
#define OFS_DUPLICATE_NODE 2
#define OFS_DUPLICATE_FRAGMENT 3
#define OFS_NUM_FRAGMENT_VALUES 7
inline int32 bplustree_link_type(int64 value)
{
    return (int32)((uint64)value >> 62);
}
inline int64 bplustree_duplicate_offset(int64 value)
{
    return value & 0x3ffffffffffffc00LL;
}
inline uint32 bplustree_fragment_index(int64 value)
{
    return (uint32)(value & 0x3ff);
}

// A tree node; its keys, key ends and values follow this header.
struct B_PACKED bplustree_node {
    int64 left_link;
    int64 right_link;
    int64 overflow_link;
    uint16 all_key_count;
    uint16 all_key_length;

    uint32 KeyEndsOffset() const { return ROUND_UP(sizeof(bplustree_node) + all_key_length, 8); }
    uint32 ValuesOffset() const { return KeyEndsOffset() + 2 * (uint32)all_key_count; }
    // Bytes that the keys, their ends and the values take.
    uint32 UsedSize() const { return KeyEndsOffset() + 10 * (uint32)all_key_count; }
    bool IsLeaf() const { return overflow_link == OFS_BPLUSTREE_NULL; }

    uint16 KeyEnd(int32 index) const;
    int64 ValueAt(int32 index) const;
    // The key's bytes, or null when the key lies outside the key area.
    const uint8* KeyAt(int32 index, uint16* length) const;
};
static_assert(sizeof(bplustree_node) == 28);
static_assert(offsetof(bplustree_node, all_key_count) == 24);

} // namespace OFS

#endif
