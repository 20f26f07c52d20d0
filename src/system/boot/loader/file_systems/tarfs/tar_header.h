// The 512-byte header block of a ustar or old GNU tar archive.
#ifndef FILE_SYSTEMS_TARFS_TAR_HEADER_H
#define FILE_SYSTEMS_TARFS_TAR_HEADER_H

#include <stddef.h>

#include "support/SupportDefs.h"

namespace TarFS
{

// Lays a packed struct over one 512-byte archive header, so that a raw block can be read by field
// name, and checks the layout at compile time.
#define TAR_BLOCK_SIZE 512
#define TAR_NAME_LENGTH 100

struct tar_header {
    char name[TAR_NAME_LENGTH];
    char mode[8];
    char uid[8];
    char gid[8];
    char size[12];
    char modification_time[12];
    char checksum[8];
    char type;
    char link_name[TAR_NAME_LENGTH];
    char magic[6];
    char version[2];
    char user_name[32];
    char group_name[32];
    char device_major[8];
    char device_minor[8];
    char prefix[155];
    char padding[12];
} B_PACKED;

static_assert(sizeof(tar_header) == TAR_BLOCK_SIZE);
// The fields before size take 100 + 3 * 8 = 124 bytes; these assertions catch a field that was
// resized or moved.
static_assert(offsetof(tar_header, size) == 124);
static_assert(offsetof(tar_header, type) == 156);
static_assert(offsetof(tar_header, link_name) == 157);
static_assert(offsetof(tar_header, magic) == 257);
static_assert(offsetof(tar_header, prefix) == 345);

} // namespace TarFS

#endif
