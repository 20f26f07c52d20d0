// The checks of an OFS superblock over its bytes; no device is read.
#ifndef OFS_SUPER_BLOCK_H
#define OFS_SUPER_BLOCK_H

#include "loader/file_systems/ofs/ofs_disk.h"

namespace OFS
{

// Whether the superblock describes a volume the loader can read: magics,
// byte order, block and inode size, allocation groups and block count.
bool is_valid_super_block(const ofs_super_block& superBlock);

} // namespace OFS

#endif
