// The fpkg package file format: header, attribute ids, types and encodings.
#ifndef PACKAGE_KIT_FPKG_DEFS_H
#define PACKAGE_KIT_FPKG_DEFS_H

#include <stddef.h>

#include "support/SupportDefs.h"

namespace VPackageKit
{
namespace VFPKG
{

// This is a host-order number, so the header's big-endian magic must be converted before it is
// compared with it.
enum : uint32 {
    FPKG_MAGIC = 0x66706b67, // "fpkg"
};

enum : uint16 {
    FPKG_VERSION = 2,
    FPKG_MINOR_VERSION = 1,
    // Must equal the size of fpkg_header, which an assertion below holds at 80.
    FPKG_HEADER_SIZE = 80,
};

enum : uint16 {
    FPKG_COMPRESSION_NONE = 0,
    FPKG_COMPRESSION_ZLIB = 1,
    FPKG_COMPRESSION_ZSTD = 2,
};

// The heap is cut into chunks of this size, each compressed on its own.
static const size_t kFPKGChunkSize = 64 * 1024;
// Raw data of at most this size is stored in the TOC itself.
static const size_t kFPKGMaxInlineDataSize = 8;

enum VFPKGPackageSectionID {
    FPKG_PACKAGE_SECTION_TOC = 2,
    FPKG_PACKAGE_SECTION_PACKAGE_ATTRIBUTES = 3,
};

// A tag has three bits for the type, so a new type must not exceed 7. The count follows the last
// type without a value of its own and moves along when one is added.
enum : uint8 {
    FPKG_ATTRIBUTE_TYPE_INVALID = 0,
    FPKG_ATTRIBUTE_TYPE_INT = 1,
    FPKG_ATTRIBUTE_TYPE_UINT = 2,
    FPKG_ATTRIBUTE_TYPE_STRING = 3,
    FPKG_ATTRIBUTE_TYPE_RAW = 4,
    FPKG_ATTRIBUTE_TYPE_ENUM_COUNT,
};

// The numbers repeat because an encoding has a meaning only together with the attribute's type: 1
// is a 16-bit integer, a string from the table or raw data in the heap. For integers the width in
// bytes is 1 shifted left by the encoding, so 3 gives 8 bytes.
enum : uint8 {
    FPKG_ATTRIBUTE_ENCODING_INT_8_BIT = 0,
    FPKG_ATTRIBUTE_ENCODING_INT_16_BIT = 1,
    FPKG_ATTRIBUTE_ENCODING_INT_32_BIT = 2,
    FPKG_ATTRIBUTE_ENCODING_INT_64_BIT = 3,
    FPKG_ATTRIBUTE_ENCODING_STRING_INLINE = 0,
    FPKG_ATTRIBUTE_ENCODING_STRING_TABLE = 1,
    FPKG_ATTRIBUTE_ENCODING_RAW_INLINE = 0,
    FPKG_ATTRIBUTE_ENCODING_RAW_HEAP = 1,
};

// These numbers are stored in package files, so existing ids must keep their values. A tag leaves
// seven bits for the id, which caps new ones at 127.
enum VFPKGAttributeID : uint8 {
    FPKG_ATTRIBUTE_ID_DIRECTORY_ENTRY = 0,
    FPKG_ATTRIBUTE_ID_FILE_TYPE = 1,
    FPKG_ATTRIBUTE_ID_FILE_PERMISSIONS = 2,
    FPKG_ATTRIBUTE_ID_FILE_USER = 3,
    FPKG_ATTRIBUTE_ID_FILE_GROUP = 4,
    FPKG_ATTRIBUTE_ID_FILE_ATIME = 5,
    FPKG_ATTRIBUTE_ID_FILE_MTIME = 6,
    FPKG_ATTRIBUTE_ID_FILE_CRTIME = 7,
    FPKG_ATTRIBUTE_ID_FILE_ATIME_NANOS = 8,
    FPKG_ATTRIBUTE_ID_FILE_MTIME_NANOS = 9,
    FPKG_ATTRIBUTE_ID_FILE_CRTIME_NANOS = 10,
    FPKG_ATTRIBUTE_ID_FILE_ATTRIBUTE = 11,
    FPKG_ATTRIBUTE_ID_FILE_ATTRIBUTE_TYPE = 12,
    FPKG_ATTRIBUTE_ID_DATA = 13,
    FPKG_ATTRIBUTE_ID_SYMLINK_PATH = 14,
    FPKG_ATTRIBUTE_ID_PACKAGE_NAME = 15,
    FPKG_ATTRIBUTE_ID_PACKAGE_SUMMARY = 16,
    FPKG_ATTRIBUTE_ID_PACKAGE_DESCRIPTION = 17,
    FPKG_ATTRIBUTE_ID_PACKAGE_VENDOR = 18,
    FPKG_ATTRIBUTE_ID_PACKAGE_PACKAGER = 19,
    FPKG_ATTRIBUTE_ID_PACKAGE_FLAGS = 20,
    FPKG_ATTRIBUTE_ID_PACKAGE_ARCHITECTURE = 21,
    FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_MAJOR = 22,
    FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_MINOR = 23,
    FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_MICRO = 24,
    FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_REVISION = 25,
    FPKG_ATTRIBUTE_ID_PACKAGE_COPYRIGHT = 26,
    FPKG_ATTRIBUTE_ID_PACKAGE_LICENSE = 27,
    FPKG_ATTRIBUTE_ID_PACKAGE_PROVIDES = 28,
    // This id and the next three must stay consecutive and in this order: the package attribute
    // handler maps them to info ids by their distance from this one.
    FPKG_ATTRIBUTE_ID_PACKAGE_REQUIRES = 29,
    FPKG_ATTRIBUTE_ID_PACKAGE_SUPPLEMENTS = 30,
    FPKG_ATTRIBUTE_ID_PACKAGE_CONFLICTS = 31,
    FPKG_ATTRIBUTE_ID_PACKAGE_FRESHENS = 32,
    FPKG_ATTRIBUTE_ID_PACKAGE_REPLACES = 33,
    FPKG_ATTRIBUTE_ID_PACKAGE_RESOLVABLE_OPERATOR = 34,
    FPKG_ATTRIBUTE_ID_PACKAGE_CHECKSUM = 35,
    FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_PRE_RELEASE = 36,
    FPKG_ATTRIBUTE_ID_PACKAGE_PROVIDES_COMPATIBLE = 37,
    FPKG_ATTRIBUTE_ID_PACKAGE_URL = 38,
    FPKG_ATTRIBUTE_ID_PACKAGE_SOURCE_URL = 39,
    FPKG_ATTRIBUTE_ID_PACKAGE_INSTALL_PATH = 40,
    FPKG_ATTRIBUTE_ID_PACKAGE_BASE_PACKAGE = 41,
    FPKG_ATTRIBUTE_ID_PACKAGE_GLOBAL_WRITABLE_FILE = 42,
    FPKG_ATTRIBUTE_ID_PACKAGE_USER_SETTINGS_FILE = 43,
    FPKG_ATTRIBUTE_ID_PACKAGE_WRITABLE_FILE_UPDATE_TYPE = 44,
    FPKG_ATTRIBUTE_ID_PACKAGE_SETTINGS_FILE_TEMPLATE = 45,
    FPKG_ATTRIBUTE_ID_PACKAGE_USER = 46,
    FPKG_ATTRIBUTE_ID_PACKAGE_USER_REAL_NAME = 47,
    FPKG_ATTRIBUTE_ID_PACKAGE_USER_HOME = 48,
    FPKG_ATTRIBUTE_ID_PACKAGE_USER_SHELL = 49,
    FPKG_ATTRIBUTE_ID_PACKAGE_USER_GROUP = 50,
    FPKG_ATTRIBUTE_ID_PACKAGE_GROUP = 51,
    FPKG_ATTRIBUTE_ID_PACKAGE_POST_INSTALL_SCRIPT = 52,
    FPKG_ATTRIBUTE_ID_PACKAGE_IS_WRITABLE_DIRECTORY = 53,
    FPKG_ATTRIBUTE_ID_PACKAGE = 54,
    FPKG_ATTRIBUTE_ID_PACKAGE_PRE_UNINSTALL_SCRIPT = 55,
    // Written out by hand, so it has to be raised along with each id added at the end.
    FPKG_ATTRIBUTE_ID_ENUM_COUNT = 56,
};

// The file types of "file:type".
enum : uint8 {
    FPKG_FILE_TYPE_FILE = 0,
    FPKG_FILE_TYPE_DIRECTORY = 1,
    FPKG_FILE_TYPE_SYMLINK = 2,
};

// An attribute's tag: id, type, children flag and encoding, plus one so that
// 0 can end a list.
static inline uint64 fpkg_attribute_tag(uint8 id, uint8 type, uint8 encoding, bool hasChildren)
{
    // The id fills bits 0 to 6, the type bits 7 to 9, the children flag bit 10, and the encoding
    // starts at bit 11. Heap data (id 13, raw type 4, encoding 1) without children gives 2048 +
    // 512 + 13 + 1 = 2574. A decoder has to subtract the one before it takes the bits apart.
    return (((uint64)encoding << 11) | ((uint64)(hasChildren ? 1 : 0) << 10) | ((uint64)type << 7) |
            id) +
           1;
}

// The bytes are swapped unconditionally, which fits a little-endian host: a header size stored as
// 00 50 loads as 0x5000 and becomes 0x0050, which is 80. The overloads pick the width from the
// field's type, so a field should be passed without a cast.
static inline uint16 fpkg_from_big_endian(uint16 value)
{
    return __builtin_bswap16(value);
}
static inline uint32 fpkg_from_big_endian(uint32 value)
{
    return __builtin_bswap32(value);
}
static inline uint64 fpkg_from_big_endian(uint64 value)
{
    return __builtin_bswap64(value);
}

namespace VPrivate
{

// The header as it is on disk: every field big-endian.
struct fpkg_header {
    uint32 magic;
    uint16 header_size;
    uint16 version;
    uint64 total_size;
    uint16 minor_version;
    uint16 heap_compression;
    uint32 heap_chunk_size;
    uint64 heap_size_compressed;
    uint64 heap_size_uncompressed;
    uint32 attributes_length;
    uint32 attributes_strings_length;
    uint32 attributes_strings_count;
    // These four bytes put toc_length at offset 56, a multiple of eight.
    uint32 reserved1;
    uint64 toc_length;
    uint64 toc_strings_length;
    uint64 toc_strings_count;
} B_PACKED;

// The assertions pin the layout to the file format, so that a field added, resized or moved by
// mistake stops the build instead of shifting all that follows it.
static_assert(sizeof(fpkg_header) == 80);
static_assert(offsetof(fpkg_header, total_size) == 8);
static_assert(offsetof(fpkg_header, minor_version) == 16);
static_assert(offsetof(fpkg_header, heap_chunk_size) == 20);
static_assert(offsetof(fpkg_header, heap_size_compressed) == 24);
static_assert(offsetof(fpkg_header, attributes_length) == 40);
static_assert(offsetof(fpkg_header, reserved1) == 52);
static_assert(offsetof(fpkg_header, toc_length) == 56);
static_assert(offsetof(fpkg_header, toc_strings_count) == 72);

} // namespace VPrivate
} // namespace VFPKG
} // namespace VPackageKit

#endif
